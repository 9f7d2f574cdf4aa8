/*
 * Builds the table that maps each "audio:" creation tag to its processing-module definition class.
 * The table is a function-local static, so it is built on the first call and every call returns
 * the same pointer. Readers find its end by the QOR_CREATOR_END entry, which must stay last; a new
 * module needs its header included here and an entry before that terminator.
 */
#include "Audio/Processes/ModuleCreators.h"

#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModGain.h"
#include "Audio/Processes/CModHeatCore.h"
#include "Audio/Processes/CModProcessSeq.h"
#include "Audio/Processes/CModRate.h"
#include "Audio/Processes/CModRouting.h"
#include "Core/CObject.h"

namespace qor {

const CCreatorEntry* moduleCreatorTable() {
    // Constant static storage lets the returned pointer stay valid for the whole program, and C++
    // initialises it once even if several threads make the first call together.
    static const CCreatorEntry table[] = {
        QOR_CREATOR("audio:modGain", CModGainDef),
        QOR_CREATOR("audio:modBypass", CModBypassDef),
        QOR_CREATOR("audio:modDenorm", CModDenormDef),
        QOR_CREATOR("audio:modFilterIIR", CModFilterIIRDef),
        QOR_CREATOR("audio:modHeatCore", CModHeatCoreDef),
        QOR_CREATOR("audio:modNode", CModNodeDef),
        QOR_CREATOR("audio:modOutput", CModOutputDef),
        QOR_CREATOR("audio:modRouter", CModRouterDef),
        QOR_CREATOR("audio:modMSCoder", CModMSCoderDef),
        QOR_CREATOR("audio:modInterpolator", CModInterpolatorDef),
        QOR_CREATOR("audio:modDecimator", CModDecimatorDef),
        QOR_CREATOR("audio:modLatencyUniformer", CModLatencyUniformerDef),
        QOR_CREATOR("audio:modFilterFIR", CModFilterFIRDef),
        QOR_CREATOR("audio:modProcessSwitch", CModProcessSwitchDef),
        QOR_CREATOR("audio:modResampler", CModResamplerDef),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor
