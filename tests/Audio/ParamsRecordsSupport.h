// Helpers shared by the parameter record tests: byte vectors written field by field, capture of what a
// record writes, error texts, and a shared tree with simple numeric converters.
#pragma once

#include "TestBytes.h"
#include "TestErrors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "TestStrings.h"

namespace paramtest {

using Bytes = qortest::Bytes;

// A byte vector built field by field in the stream encodings.
struct RecordBytes : qortest::ByteBuilder<RecordBytes> {};

// What a writer puts into a memory write buffer, as a byte vector.
template <class F>
Bytes written(F&& write) {
    qor::CMemoryWriteBuffer buffer(2048);
    qor::CError* error = write(buffer);
    EXPECT_EQ(error, nullptr);
    if (error) delete error;
    qor::CByteBuffer out;
    buffer.getData(out, false);
    return Bytes(out.data(), out.data() + out.size());
}

using qortest::errorMessage;
using qortest::errorText;

using qortest::S;

using qortest::U;

// A storage format of the given element size, data type and description serial.
inline qor::CAudioParamFormat fmt(int32_t esize, int32_t dtype = 0, int32_t serial = 1) {
    qor::CAudioParamFormat f;
    f.esize = esize;
    f.dtype = dtype;
    f.infoSerial = serial;
    return f;
}

// A plain decimal converter: strtod over the whole text; "x..." texts are rejected (fallback 0).
class TestConverter : public qor::CAudioParamConverter {
public:
    double textToValue(const qor::CAudioParamInfo& info, int32_t component, const qor::CString& text,
                       bool* ok) override {
        bool accepted = false;
        const double v = parseValue(info, component, text, &accepted);
        if (ok) *ok = accepted;
        return accepted ? info.clampValue(component, v) : info.minValue(component);
    }
    double parseValue(const qor::CAudioParamInfo&, int32_t, const qor::CString& text, bool* ok) override {
        const std::string s = text.toUtf8();
        char* end = nullptr;
        const double v = s.empty() ? 0.0 : std::strtod(s.c_str(), &end);
        const bool accepted = s.empty() || (end && *end == 0);
        if (ok) *ok = accepted;
        return accepted ? v : 0.0;
    }
    qor::CString valueToText(const qor::CAudioParamInfo&, int32_t, double value, const qor::CAudioParamData*,
                             int32_t) override {
        return qor::CString::fromReal(value, 2);
    }
};

inline const qor::CCreatorEntry* testConverterTable() {
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:cvt", TestConverter), QOR_CREATOR_END};
    return table;
}

// A shared tree holding "shared::audio.paramcvt.real" and "...second" (test converters) and
// "...plain" (a plain object, not a converter).
class SharedTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        qor::clearClassRegistry();
        qor::CObject::setSharedRoot(nullptr);
        ASSERT_EQ(qor::buildClassRegistry({qor::coreCreatorTable(), testConverterTable()}), nullptr);
        root_ = qor::CObject::create(&qor::baseDescriptor());
        root_->initAsRoot();
        qor::CObject::setSharedRoot(root_);
        qor::CObject* audio = add(root_, "core:object", "audio");
        qor::CObject* cvt = add(audio, "core:object", "paramcvt");
        add(cvt, "test:cvt", "real");
        add(cvt, "test:cvt", "second");
        add(cvt, "core:object", "plain");
    }
    void TearDown() override {
        qor::CObject::destroyObject(root_);
        qor::CObject::setSharedRoot(nullptr);
        qor::clearClassRegistry();
    }
    qor::CObject* add(qor::CObject* parent, const char* tag, const char* name) {
        qor::CObject* child = nullptr;
        EXPECT_EQ(errorText(parent->addChild(child, S(tag), S(name), false)), "");
        return child;
    }

    qor::CObject* root_ = nullptr;
};

constexpr const char* kRealPath = "shared::audio.paramcvt.real";
constexpr const char* kSecondPath = "shared::audio.paramcvt.second";

} // namespace paramtest
