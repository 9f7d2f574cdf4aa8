// Generator arrays: a selector value picks a generator by position ("audio:fltgen-array" with
// "audio:fltgen-array-item" children, each naming its generator by "fltgen" and its position by
// "index").
#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace qor {

class CAudioFilterGenArrayItem;

class CAudioFilterGenArray : public CObject {
public:
    static constexpr int32_t kMaxIndex = 4095;

    CError* initChilds() override;
    // The generator at `index`; null when the index is negative, beyond the entries or unnamed.
    CAudioFilterGen* getGen(int32_t index) const;

    CArray<CAudioFilterGenArrayItem*> entries;
};

class CAudioFilterGenArrayItem : public CObject {
public:
    CError* init() override;

    CAudioFilterGen* generator = nullptr;
    int32_t index = 0;
};

} // namespace qor
