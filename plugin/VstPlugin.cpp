#include "plugin/VstPlugin.h"

#include "Audio/VST/CAudioWrapperVST.h"
#include "Core/CError.h"
#include "plugin/Application.h"

namespace qor {

namespace {

vst::CEffectBase* createInstance(vst::HostCallback host) {
    // The start's text has already gone to stderr and the debug log.
    if (CError* error = ensureApplicationStarted()) {
        delete error;
        return nullptr;
    }
    return CAudioWrapperVST::create(host);
}

} // namespace

vst::EffectRecord* pluginMain(vst::HostCallback host) {
    return vst::startEffect(host, &createInstance);
}

} // namespace qor
