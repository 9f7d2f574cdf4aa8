// The configuration object that holds an instance's processing context (tag "audio:zepra-context";
// the per-instance template declares it as "zepra-context"). The context exists from init until the
// object is removed from its parent.
#pragma once

#include "Audio/CZEPRAContext.h"
#include "Core/CObject.h"

namespace qor {

class CZEPRAContextObject : public CObject {
public:
    CZEPRAContextObject() = default;
    ~CZEPRAContextObject() override;

    CError* init() override;
    void removeFromParent() override;

    // Null until init has run.
    CZEPRAContext* context() const { return m_context; }

private:
    CZEPRAContext* m_context = nullptr;
};

} // namespace qor
