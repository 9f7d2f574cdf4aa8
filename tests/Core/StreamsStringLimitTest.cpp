// The stream string's length limit on the writing side: what writeString writes, readString reads back;
// a text whose UTF-8 form the readers would refuse is refused before anything reaches the stream.
#include <string>

#include "Core/StreamsTestSupport.h"
#include "Core/CMemoryReader.h"

using namespace qor;
using namespace streamstest;

namespace {

CString repeated(char16_t unit, int count) {
    const std::u16string units(size_t(count), unit);
    return CString::fromUtf16(units.data(), count);
}

struct LimitCase {
    const char* what;
    CString text;
    int32_t utf8Bytes;
};

} // namespace

TEST(StreamsStringLimit, WhatIsWrittenReadsBackAndLongerTextsAreRefused) {
    const int32_t limit = CInputStream::kMaxStringBytes;
    const LimitCase cases[] = {
        {"ASCII at the limit", repeated(u'a', limit), limit},
        {"three-byte characters at the limit", repeated(u'\u20AC', limit / 3), limit},
        {"ASCII one byte over", repeated(u'a', limit + 1), limit + 1},
        {"three-byte characters one over", repeated(u'\u20AC', limit / 3 + 1), limit + 3},
        {"characters under the limit, bytes over", repeated(u'\u00E9', limit / 2 + 1), limit + 2},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryWriteBuffer buffer;
        // Something written before: a refused string leaves it as it was.
        STREAMS_OK(buffer.writeInt(int32_t(7)));
        CError* error = buffer.writeString(c.text);
        if (c.utf8Bytes > limit) {
            EXPECT_EQ(message(error), "String length " + std::to_string(c.utf8Bytes) +
                                          " too long in writeString() (at most 61440 bytes).");
            EXPECT_EQ(contentOf(buffer), le32(7)) << "nothing of the string is written";
            continue;
        }
        ASSERT_EQ(error, nullptr) << allLines(error);
        const Bytes b = contentOf(buffer);
        ASSERT_EQ(b.size(), size_t(8 + c.utf8Bytes));
        CMemoryReader r(b.data(), int32_t(b.size()));
        int32_t seven = 0;
        STREAMS_OK(r.readInt(seven));
        CString back;
        STREAMS_OK(r.readString(back));
        EXPECT_TRUE(back == c.text);
        EXPECT_EQ(r.position(), int32_t(b.size()));
    }
}
