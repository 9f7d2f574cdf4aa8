// Helpers of the converter tests: a fixture with the converter classes registered under a shared root,
// converters made by tag with attributes, info records holding explicit component ranges, and the
// golden-vector row types.
#pragma once

#include "TestErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "TestStrings.h"

namespace cvttest {

using Attrs = std::vector<std::pair<std::string, std::string>>;
using Fmt = qor::CAudioParamConverter::TextFormat;

using qortest::S;

using qortest::U;

using qortest::errorText;

// An info record whose components have the given (minimum, maximum) pairs.
struct Ranges {
    Ranges(std::initializer_list<std::pair<double, double>> ends) {
        info.format.esize = int32_t(ends.size());
        for (const auto& [minimum, maximum] : ends) {
            info.minValues.append(minimum);
            info.maxValues.append(maximum);
        }
    }
    Ranges(double minimum, double maximum) : Ranges({{minimum, maximum}}) {}
    qor::CAudioParamInfo info;
};

// The shared root with the converter classes registered; converters are its children.
class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        qor::clearClassRegistry();
        qor::CObject::setSharedRoot(nullptr);
        ASSERT_EQ(qor::buildClassRegistry({qor::coreCreatorTable(), qor::converterCreatorTable()}), nullptr);
        root_ = qor::CObject::create(&qor::baseDescriptor());
        root_->initAsRoot();
        qor::CObject::setSharedRoot(root_);
    }
    void TearDown() override {
        qor::CObject::destroyObject(root_);
        qor::CObject::setSharedRoot(nullptr);
        qor::clearClassRegistry();
    }

    // Creates a converter child by tag with the attributes (applied by its init) and runs its stages;
    // the error of the stages, if any, goes to `error` (consumed when the pointer is null).
    template <class T = qor::CAudioParamConverter>
    T* make(const char* tag, const Attrs& attrs = {}, std::string* error = nullptr) {
        qor::CAttrMap pending;
        for (const auto& [name, value] : attrs)
            pending.findOrInsertText(name.c_str()).setText(value.c_str());
        T* child = nullptr;
        const std::string text =
            errorText(root_->createChild(child, S(tag), S("cvt"), false, &pending, nullptr));
        if (error) {
            *error = text;
        } else {
            EXPECT_EQ(text, "") << tag;
        }
        return child;
    }

    qor::CObject* root_ = nullptr;
};

// The text of a value in each of the four formats.
struct TextRow {
    double value;
    const char* display;
    const char* compact;
    const char* automation;
    const char* precise;
};

inline void expectTexts(qor::CAudioParamConverter* cvt, const qor::CAudioParamInfo& info,
                        const std::vector<TextRow>& rows, int32_t component = 0) {
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(U(cvt->valueToText(info, component, row.value, nullptr, Fmt::Display)), row.display);
        EXPECT_EQ(U(cvt->valueToText(info, component, row.value, nullptr, Fmt::Compact)), row.compact);
        EXPECT_EQ(U(cvt->valueToText(info, component, row.value, nullptr, Fmt::Automation)), row.automation);
        EXPECT_EQ(U(cvt->valueToText(info, component, row.value, nullptr, Fmt::Precise)), row.precise);
    }
}

// A text read by textToValue or parseValue: the value and the ok flag. Values are compared exactly
// unless `tolerance` is given.
struct ReadRow {
    const char* text;
    double value;
    bool ok;
    double tolerance = 0.0;
};

enum class Read { Text, Parse };

inline void expectReads(qor::CAudioParamConverter* cvt, const qor::CAudioParamInfo& info, Read how,
                        const std::vector<ReadRow>& rows, int32_t component = 0) {
    for (const ReadRow& row : rows) {
        SCOPED_TRACE(std::string("text '") + row.text + "'");
        bool ok = !row.ok;
        const qor::CString text = qor::CString(row.text);
        const double v = how == Read::Text ? cvt->textToValue(info, component, text, &ok)
                                           : cvt->parseValue(info, component, text, &ok);
        if (row.tolerance > 0)
            EXPECT_NEAR(v, row.value, row.tolerance);
        else
            EXPECT_EQ(v, row.value);
        EXPECT_EQ(ok, row.ok);
        // Without an ok flag the same value comes back.
        const double again = how == Read::Text ? cvt->textToValue(info, component, text, nullptr)
                                               : cvt->parseValue(info, component, text, nullptr);
        EXPECT_EQ(again, v);
    }
}

// A mapping pair: normalised position and value, each within its tolerance.
struct NormRow {
    double position;
    double value;
    double valueTolerance;
    double positionTolerance;
};

// normToValue(position) ~ value and valueToNorm(value) ~ position.
inline void expectMapping(qor::CAudioParamConverter* cvt, const qor::CAudioParamInfo& info,
                          const std::vector<NormRow>& rows, int32_t component = 0) {
    for (const NormRow& row : rows) {
        SCOPED_TRACE(row.position);
        EXPECT_NEAR(cvt->normToValue(info, component, row.position), row.value, row.valueTolerance);
        EXPECT_NEAR(cvt->valueToNorm(info, component, row.value), row.position, row.positionTolerance);
    }
}

// Whether `line` is a location line of the source `path` (from the project root, without extension):
// "path( N )" with a line number N > 0, followed by " // context" when a context is given.
inline bool isLocationLineOf(const std::string& line, const std::string& path, const std::string& context) {
    const std::string head = path + "( ";
    if (line.compare(0, head.size(), head) != 0) return false;
    std::size_t end = head.size();
    while (end < line.size() && line[end] >= '0' && line[end] <= '9')
        ++end;
    if (end == head.size() || line[head.size()] == '0') return false;
    const std::string tail = context.empty() ? std::string(" )") : " ) // " + context;
    return line.compare(end, std::string::npos, tail) == 0;
}

// The lines of an error text (see errorText), split at "\n".
inline std::vector<std::string> errorLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

} // namespace cvttest
