/*
 * Checks list counts read from a stream against the bytes that remain, so that readers can size a
 * list from its count without allocating for a count the data cannot hold.
 */
#include "Other/RecordCounts.h"

#include <cinttypes>
#include <cstdio>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CString.h"

namespace qor {

namespace {

CString decimal(int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    return CString(text);
}

} // namespace

CError* readListCount(CInputStream& stream, int32_t& count, int32_t minItemBytes) {
    count = 0;
    int32_t value = 0;
    if (CError* error = stream.readInt(value)) return passError(error);
    if (value <= 0) return nullptr;
    // The 64-bit product cannot overflow: 2^31 - 1 items of 12 bytes would wrap an int32. A
    // non-positive minimum makes bytes 0, so every positive count passes.
    const int64_t bytes = int64_t(value) * (minItemBytes > 0 ? minItemBytes : 0);
    int64_t left = 0;
    const bool known = stream.bytesLeft(left);
    const int64_t limit = known ? left : CInputStream::kMaxUnsizedBytes;
    if (bytes > limit)
        return raiseError(
            CString::empty(),
            "@qorstr_readListCount_BeyondEnd Count %1 read from stream exceeds the data left (%2 "
            "bytes).",
            CString::fromInt(value), decimal(limit));
    // count stays 0 on every failure path and is set only once the value is accepted.
    count = value;
    return nullptr;
}

} // namespace qor
