// Counts of the graphics records (brushes, variants, colours, gradient entries).
#pragma once

#include <cstdint>

namespace qor {

class CError;
class CInputStream;

// Reads a signed 32-bit list count. Zero or negative means an empty list (count 0, success). A positive
// count must leave room for its items, each taking at least `minItemBytes` on the stream: it may not
// exceed what is left of the stream (or, when the stream cannot tell, CInputStream::kMaxUnsizedBytes).
// Such a count is refused before anyone allocates for it.
CError* readListCount(CInputStream& stream, int32_t& count, int32_t minItemBytes);

} // namespace qor
