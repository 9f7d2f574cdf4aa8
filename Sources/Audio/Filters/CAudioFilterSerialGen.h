// A cascade of generators ("audio:fltgen-serial" with "audio:fltgen-serial-item" children): each item
// names a generator ("fltgen") and factors by value position ("adjust", comma-separated) that scale the
// values before that generator is asked.
#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace qor {

class CAudioFilterSerialGenItem;

class CAudioFilterSerialGen : public CAudioFilterGen {
public:
    CError* initChilds() override;
    void generate(CAudioFilterStageList& stages, double sampleRate, const double* values, int32_t valueCount,
                  const CFilterNameMap& names, CZEPRAContext* context) override;

    CArray<CAudioFilterSerialGenItem*> items;
};

class CAudioFilterSerialGenItem : public CObject {
public:
    CError* init() override;

    CAudioFilterGen* generator = nullptr;
    CArray<double> adjust;
};

} // namespace qor
