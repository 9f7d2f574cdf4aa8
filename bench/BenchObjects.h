// Object trees of the benchmarks: a failed step ends the run (its error logged), and a child made from
// a tag with its attributes.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace qorbench {

inline void require(qor::CError* error) {
    if (error) {
        qor::logError(error);
        delete error;
        std::abort();
    }
}

template <class T>
T* make(qor::CObject* parent, const char* tag, const std::string& name,
        const std::vector<std::pair<std::string, std::string>>& attrs) {
    qor::CAttrMap pending;
    for (const auto& [k, v] : attrs)
        pending.findOrInsertText(k.c_str()).setText(v.c_str());
    T* child = nullptr;
    require(parent->createChild(child, qor::CString(tag), qor::CString(name.c_str()), false, &pending, nullptr));
    return child;
}

} // namespace qorbench
