/*
 * Runs several generators in turn on one request: each item resolves its generator and reads
 * per-position factors, the serial generator collects its item children in child order, and
 * generate asks each generator with values scaled by that item's factors, so stages follow item
 * order.
 */
#include "Audio/Filters/CAudioFilterSerialGen.h"

#include "Core/CError.h"

namespace qor {

namespace {}

CError* CAudioFilterSerialGenItem::init() {
    if (CError* e = CObject::init()) return passError(e, fullName);
    if (CError* e = findObjectByAttr(generator, CString("fltgen"), true)) return passError(e, fullName);
    CStringArray pieces;
    getAttrString(CString("adjust")).split(pieces, ',', true);
    for (const CString* piece : pieces) {
        double factor = 1.0;
        // A piece that does not parse gives factor 1.0, leaving its value unchanged; dropped empty
        // pieces shift later factors one position left.
        if (!CAudioFilterGen::parseDecimal(*piece, factor)) factor = 1.0;
        adjust.append(factor);
    }
    return nullptr;
}

CError* CAudioFilterSerialGen::initChilds() {
    if (CError* e = CObject::initChilds()) return passError(e, fullName);
    for (CObject* child : children)
        if (auto* item = dynamic_cast<CAudioFilterSerialGenItem*>(child)) items.append(item);
    return nullptr;
}

void CAudioFilterSerialGen::generate(CAudioFilterStageList& stages, double sampleRate, const double* values,
                                     int32_t valueCount, const CFilterNameMap& names,
                                     CZEPRAContext* context) {
    CArray<double> scratch;
    scratch.setCount(valueCount > 0 ? valueCount : 0);
    for (CAudioFilterSerialGenItem* item : items) {
        if (!item->generator) continue;
        // scratch is rebuilt from the original values for each item, so factors never compound:
        // adjust "2,0.5" on values {1000, 3, 4} gives {2000, 1.5, 4}.
        for (int k = 0; k < scratch.count(); ++k)
            scratch[k] = (k < item->adjust.count() ? item->adjust[k] : 1.0) * values[k];
        item->generator->generate(stages, sampleRate, scratch.data(), valueCount, names, context);
    }
}

} // namespace qor
