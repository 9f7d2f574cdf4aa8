/*
 * Lists the creators of the filter generators and of the array and serial generators with their
 * items. Each row pairs a class tag with the class it makes, and QOR_CREATOR_END closes the list.
 */
#include "Audio/Filters/FilterCreators.h"

#include "Audio/Filters/CAudioFilterBreltGen.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Filters/CAudioFilterSerialGen.h"

namespace qor {

const CCreatorEntry* filterCreatorTable() {
    // The table is a function-local static, built once on the first call. Every call therefore
    // returns the same address, and that pointer stays valid for the life of the program.
    static const CCreatorEntry table[] = {
        QOR_CREATOR("audio:fltgen-bypass", CAudioFilterBypassGen),
        QOR_CREATOR("audio:fltgen-array", CAudioFilterGenArray),
        QOR_CREATOR("audio:fltgen-array-item", CAudioFilterGenArrayItem),
        QOR_CREATOR("audio:fltgen-serial", CAudioFilterSerialGen),
        QOR_CREATOR("audio:fltgen-serial-item", CAudioFilterSerialGenItem),
        QOR_CREATOR("audio:fltgen-rbj", CAudioFilterRBJGen),
        QOR_CREATOR("audio:fltgen-brelt", CAudioFilterBreltGen),
        QOR_CREATOR("audio:fltgen-firlp", CAudioFilterFIRLPGen),
        QOR_CREATOR("audio:fltgen-hbf", CAudioFilterHBFGen),
        QOR_CREATOR("audio:fltgen-lphp1", CAudioFilterLPHP1Gen),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor
