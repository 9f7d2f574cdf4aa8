// The plug-in's VST entry as a function of the static library, so that test programs can create
// instances in their own process without loading the module.
#pragma once

#include "Platform/Vst/VstAbi.h"

namespace qor {

// The body of VSTPluginMain: asks the host for its interface version (a host answering 0 gets nothing),
// starts the application on the first call (once per process; a failed start answers null, its text
// on stderr and in the debug log), then creates, initialises and starts an instance. Null when any of
// it fails.
vst::EffectRecord* pluginMain(vst::HostCallback host);

} // namespace qor
