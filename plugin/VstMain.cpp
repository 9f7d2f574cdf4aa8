// The library's only export.
#include "Platform/Vst/VstEffect.h"
#include "plugin/VstPlugin.h"

QOR_VST_EXPORT qor::vst::EffectRecord* VSTPluginMain(qor::vst::HostCallback host) {
    return qor::pluginMain(host);
}
