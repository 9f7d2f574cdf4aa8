// The creator table of the value converters.
#include "Audio/Converters/ConverterCreators.h"

#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterRatio.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "Core/CObject.h"

namespace qor {

const CCreatorEntry* converterCreatorTable() {
    // A function-local static table, built on the first call. Every call returns the same address,
    // and that address stays valid for the whole program. Each tag appears on exactly one row.
    static const CCreatorEntry table[] = {
        QOR_CREATOR("audio:cvt-real", CAudioParamConverterReal),
        QOR_CREATOR("audio:cvt-text", CAudioParamConverterText),
        QOR_CREATOR("audio:cvt-gain", CAudioParamConverterGain),
        QOR_CREATOR("audio:cvt-freq", CAudioParamConverterFreq),
        QOR_CREATOR("audio:cvt-bw", CAudioParamConverterBW),
        QOR_CREATOR("audio:cvt-ratio", CAudioParamConverterRatio),
        QOR_CREATOR("audio:cvt-time", CAudioParamConverterTime),
        QOR_CREATOR("audio:cvt-enum", CAudioParamConverterEnum),
        QOR_CREATOR_END,
    };
    // The table carries no count. The QOR_CREATOR_END row is the only end marker, so any row added
    // must go before it.
    return table;
}

} // namespace qor
