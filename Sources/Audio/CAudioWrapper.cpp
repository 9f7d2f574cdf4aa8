// The audio wrapper: construction, initialisation, destruction, start, suspend, resume, the host-state
// feeds and the processing of host blocks. Chunks, global parameters, the bridges and the data provider
// are in CAudioWrapperHost.cpp.
#include "Audio/CAudioWrapper.h"

#include <cmath>
#include <cstring>

#include "plugin/Application.h"
#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CZEPRAContext.h"
#include "Audio/CZEPRAContextObject.h"
#include "Audio/Filters/CZEPRARealDFT.h"
#include "Audio/Processes/CModRouting.h"
#include "Core/CApplication.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Other/UIScale.h"
#include "kernels/ZepraGuard.h"

namespace qor {

namespace {

int32_t scaledSize(int32_t size) {
    return static_cast<int32_t>(roundHalfAway(uiScaleFactor() * size));
}

} // namespace

CAudioWrapper::CAudioWrapper() : programChangeBridge(this) {}

CError* CAudioWrapper::init() {
    // 1-3: the application, the instance's root and its "plugin" subtree.
    if (!isApplicationRunning() || !CObject::sharedRoot())
        return raiseError(CString::empty(),
                          "@qorstr_CAudioWrapper_init_NoApp No application object created.");
    if (CError* e = CApplication::initRootObject(nullptr, rootObject, CString())) return passError(e);
    CObject* audio = nullptr;
    if (CError* e = rootObject->findObjectChecked(audio, CString("shared::audio"))) return passError(e);
    const CString pluginTag = audio->getAttrString(CString("plugin-tag"));
    if (CError* e =
            rootObject->createChild(pluginObject, pluginTag, CString("plugin"), true, nullptr, nullptr))
        return passError(e);
    if (CError* e = rootObject->findObjectChecked(pluginObject, CString("plugin"))) return passError(e);
    sidechain = pluginObject->getAttrBool(CString("sidechain"));

    // 4-7: the project's identity.
    if (CError* e = rootObject->findObjectChecked(projectObject, CString("shared::project")))
        return passError(e);
    appName = projectObject->getAttrString(CString("app-name"));
    appVendor = projectObject->getAttrString(CString("app-vendor"));
    if (appName.isEmpty())
        return raiseError(CString::empty(),
                          "@qorstr_CAudioWrapper_init_PluginNameEmpty Plug-in name is empty.");
    if (appVendor.isEmpty())
        return raiseError(CString::empty(),
                          "@qorstr_CAudioWrapper_init_VendorNameEmpty Vendor name is empty.");
    internalChannelCount = projectObject->getAttrInt(CString("plugin-intchannel-count"));
    if (internalChannelCount < 1 || internalChannelCount > kMaxHostChannels)
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioWrapper_init_InvalidIntChannelCount Invalid 'plugin-intchannel-count' "
            "attribute value.");
    groupCount = projectObject->getAttrInt(CString("plugin-group-count"));
    if (groupCount < 1 || groupCount > 8)
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioWrapper_init_InvalidGroupCount Invalid 'plugin-group-count' attribute "
            "value.");
    if (CError* e = acquirePluginCode()) return passError(e);
    if (CError* e = parseVersion()) return passError(e);

    // 8-9: the instance's objects.
    if (CError* e = rootObject->findObjectChecked(zepraContextObject, CString("plugin.zepra-context")))
        return passError(e);
    if (CError* e = rootObject->findObjectChecked(audioEnv, CString("plugin.audio-env"))) return passError(e);
    if (CError* e = rootObject->findObjectChecked(paramCollector, CString("plugin.param-collector")))
        return passError(e);
    if (CError* e = rootObject->findObjectChecked(vizCollector, CString("plugin.viz-collector")))
        return passError(e);
    if (CError* e = rootObject->findObjectChecked(interfaceBase, CString("plugin.interface-base")))
        return passError(e);
    if (CError* e = rootObject->findObjectChecked(extParamList, CString("plugin.ext-param-list")))
        return passError(e);
    if (CError* e = rootObject->findObjectChecked(ccTable, CString("plugin.cctable"))) return passError(e);
    if (CError* e = rootObject->findObjectChecked(paramRegistry, CString("plugin.param-registry")))
        return passError(e);
    if (CError* e = rootObject->findObjectChecked(mainDef, CString("shared::audio.modMain")))
        return passError(e);
    if (CError* e = rootObject->findObjectChecked(outputDef, CString("shared::audio.modOutput")))
        return passError(e);
    zepraContext = zepraContextObject->context();
    delete processEnvironment;
    processEnvironment = new CAudioProcessEnv();
    processEnvironment->audioEnv = audioEnv;
    processEnvironment->context = zepraContext;
    processEnvironment->collector = paramCollector;
    {
        // Nothing is processed yet: changes made now reach the graph's listeners at once.
        sys::ScopedLock locked(audioEnv->lock());
        audioEnv->active = false;
        audioEnv->setSuspended(true);
    }

    // 10-11: host parameters and feeds.
    hostOversamplingModeParam = paramCollector->getParam(CString("plugin.modMain.host-oversampling-mode"));
    hostOfflineParam = paramCollector->getParam(CString("plugin.modMain.host-offline"));
    hostLatencyChangeParam = paramCollector->getParam(CString("plugin.modMain.host-latency-change"));
    bypassParam = paramCollector->getParam(CString("plugin.modMain.bypass-enable"));
    autoOversamplingRtMode = projectObject->getAttrInt(CString("auto-oversampling-rtmode"));
    vizAlwaysActive = projectObject->getAttrBool(CString("is-viz-always-active"));
    useHostBpm = projectObject->getAttrBool(CString("use-host-bpm"));
    if (useHostBpm) {
        hostTempo = -1.0;
        hostBpmParam = paramCollector->getParam(CString("plugin.modMain.host-bpm"));
    }
    useHostRecording = projectObject->getAttrBool(CString("use-host-recording"));
    if (useHostRecording) {
        hostRecording = false;
        hostRecParam = paramCollector->getParam(CString("plugin.modMain.host-rec"));
    }

    CAudioParam* const hostParams[kHostStates] = {hostOversamplingModeParam, hostOfflineParam,
                                                  hostLatencyChangeParam, hostBpmParam, hostRecParam};
    for (int32_t i = 0; i < kHostStates; ++i)
        hostStates[i].bind(hostParams[i], paramCollector);

    // 12-13: the processes.
    const double now = audioEnv->runningTime();
    mainName = CString("plugin.modMain");
    if (CError* e = mainDef->createProcess(mainProcess, mainName, *processEnvironment, now, 0, 0, false,
                                           false, false))
        return passError(e);
    outputName = CString("plugin.modOutput");
    if (CError* e = outputDef->createProcess(outputProcess, outputName, *processEnvironment, now, 0, 0, false,
                                             false, false))
        return passError(e);
    output = dynamic_cast<CModOutput*>(outputProcess);
    if (!output)
        return raiseError(CString::empty(),
                          "@qorstr_CAudioWrapper_init_InvalidOutProcessType Output process object "
                          "'shared::audio.modOutput' is not of required 'CModOutput' type.");

    // 14-16: editor size, window resizing, global parameters.
    windowWidth = scaledSize(projectObject->getAttrInt(CString("window-width")));
    windowHeight = scaledSize(projectObject->getAttrInt(CString("window-height")));
    useWindowResizing = projectObject->getAttrBool(CString("use-window-resizing"));
    if (useWindowResizing) {
        windowSizeParam = paramCollector->getParam(CString("plugin.modMain.main-window-size"));
        updateWindowSize();
        delete winSizeListener;
        winSizeListener = new CWinSizeParamListener(this);
        winSizeListener->attach(paramCollector, reinterpret_cast<intptr_t>(windowSizeParam));
    }
    createGlobalParams();

    // 17: host input and the link to the output.
    hostInputLink = mainProcess->addExternalInput(0, 0, now);
    mainProcess->addLink(outputProcess, 0, 0);

    // 18: external parameters.
    for (int32_t i = 0; i < extParamList->count(); ++i) {
        CAudioExtParam* ext = extParamList->item(i);
        ext->hostBridge = this;
        ext->extIndex = i;
        if (!ext->param) continue;
        // A later external parameter for the same element replaces the earlier one.
        extParamMap.findOrInsert(ext->param)
            ->value.findOrInsert((ext->elementIndex << 8) | ext->group)
            ->value = i;
    }

    // 19-21: host format and global settings.
    inputChannelCount = 1;
    outputChannelCount = 1;
    sidechainInputCount = 0;
    ioFormatChanged = true;
    CString text;
    readSettingString(CGlobalData::instance(), text, CString("oversampling-level"), CString("1"));
    oversamplingLevel = text.toInt(1);
    readSettingString(CGlobalData::instance(), text, CString("force-2ch"), CString("0"));
    force2ch = isSettingOn(text);

    // 22: the real-time oversampling mode.
    const int32_t mode = autoOversamplingRtMode - 1;
    if (mode != hostOversamplingMode) {
        hostOversamplingMode = mode;
        timedChange(hostOversamplingModeParam, mode);
    }
    return nullptr;
}

bool CAudioWrapper::isSettingOn(const CString& text) {
    return text.equalsText("1") || text.equalsText("true");
}

CError* CAudioWrapper::acquirePluginCode() {
    const CString& code = projectObject->getAttrString(CString("plugin-code"));
    if (code.length() != 4)
        return raiseError(CString::empty(),
                          "@qorstr_CAudioWrapper_acquirePluginCode_PluginCodeError Invalid plug-in code in "
                          "string '%1'.",
                          code);
    pluginCode = 0;
    for (int i = 0; i < 4; ++i)
        pluginCode = (pluginCode << 8) | (code.charAt(i) & 0xFF);
    return nullptr;
}

bool CAudioWrapper::parseVersionText(const CString& text, int32_t& major, int32_t& minor, int32_t& build) {
    CStringArray pieces;
    text.split(pieces, '.', true);
    if (pieces.count() != 2 && pieces.count() != 3) return false;
    // A piece that is not an integer counts as -1, which fails below.
    int32_t parts[3] = {0, 0, 0};
    for (int32_t i = 0; i < pieces.count(); ++i)
        parts[i] = pieces[i]->toInt(-1);
    major = parts[0];
    minor = parts[1];
    build = parts[2];
    return major >= 0 && minor >= 0 && build >= 0;
}

CError* CAudioWrapper::parseVersion() {
    const CString& text = projectObject->getAttrString(CString("app-version"));
    if (!parseVersionText(text, versionMajor, versionMinor, versionBuild))
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version specification in "
            "string '%1'.",
            text);
    return nullptr;
}

void CAudioWrapper::createGlobalParams() {
    struct Binding {
        const char* param;
        bool global;
        const char* item;
    };
    static const Binding kBindings[] = {
        {"plugin.modMain.lp-oversampling-enable", false, "lp-oversampling-enable"},
        {"plugin.modMain.meter-rmstime", false, "integration-time"},
        {"plugin.modMain.meter-releasetime", false, "release-time"},
        {"plugin.modMain.meter-peaktime", false, "peak-level-hold-time"},
        {"plugin.modMain.denorm-enable", true, "denorm-enable"},
    };
    for (const Binding& b : kBindings) {
        CGlobalParam* global = globalParams.appendNew();
        CApplicationData* store = b.global ? static_cast<CApplicationData*>(&CGlobalData::instance())
                                           : static_cast<CApplicationData*>(&CLocalData::instance());
        global->bind(paramCollector, CString(b.param), store, CString(b.item));
    }
}

CAudioWrapper::~CAudioWrapper() {
    if (zepraContext) zepraContextFlush(zepraContext);
    // Values written on the audio thread and still waiting go to the parameters now, while the
    // parameters exist and no other thread can take them on; the external parameters stop calling the
    // host first (the host layer above this part is gone already).
    if (extParamList) {
        for (int32_t i = 0; i < extParamList->count(); ++i) {
            if (CAudioExtParam* ext = extParamList->item(i)) ext->hostBridge = nullptr;
        }
    }
    switchFade.detach();
    if (paramCollector) paramCollector->handOvers().apply(true);
    programChangeBridge.detach();
    if (winSizeListener) winSizeListener->detach();
    // The global parameters leave their store items before the parameters go: another instance may
    // save an item on its own thread at any time.
    for (int32_t i = globalParams.count() - 1; i >= 0; --i) {
        globalParams[i]->dataBridge.detach();
        globalParams[i]->detach();
    }
    CAudioProcessBase* main = mainProcess;
    CAudioProcessBase* out = outputProcess;
    mainProcess = nullptr;
    outputProcess = nullptr;
    output = nullptr;
    hostInputLink = nullptr;
    hostInputFormat = nullptr;
    // What the audio thread retired goes first: its processes may name records of the graph's.
    releaseRetired();
    if (main) {
        main->unlinkAll();
        delete main;
    }
    delete out;
    if (rootObject) CObject::destroyObject(rootObject);
    rootObject = nullptr;
    globalParams.clearOwned();
    delete winSizeListener;
    winSizeListener = nullptr;
    delete processEnvironment;
    sys::ScopedLock locked(lock);
    channelLabels.clearOwned();
}

// ---------------------------------------------------------------------------------------------------
// Start, suspend, resume.

void CAudioWrapper::start() {
    // The convolution engine's FFT set-up pool is made with the context, not where the first
    // linear-phase filter is built (on the audio thread, when it is switched on).
    getRealDFTWorkspace(zepraContext);
    interfaceBase->setDataProvider(this);
    programChangeBridge.attach(paramRegistry, 0);
    paramCollector->bindParams();
    switchFade.attach(paramCollector,
                      paramCollector->getParam(CString("plugin.modMain.lp-oversampling-enable")),
                      paramCollector->getParam(CString("plugin.modMain.oversampling")),
                      hostOversamplingModeParam);
    resume();
    suspend();
    started = true;
}

void CAudioWrapper::resume() {
    {
        sys::ScopedLock locked(audioEnv->lock());
        if (audioEnv->active) return;
        audioEnv->active = true;
        audioEnv->setSuspended(false);
    }
    interfaceBase->sendStartViz(-1);
    if (!vizAlwaysActive) interfaceBase->sendClearClient();
    reconfigure();
    // The graph took the changes delivered by the flush: a fresh start plays at full gain.
    switchFade.settle(audioEnv->runningTime());
    // The flush above ran on this (the host's main) thread; the audio thread is the one that flushes
    // the first real block. From here on host parameter sets of threads that use no locks wait for it.
    paramCollector->clearAudioThread();
    paramCollector->setRunning(true);
    zepraContextFlush(zepraContext);
    // A block that crossfades a module it replaces needs more slots than the blocks before it: as
    // many again as the graph has used at once are sized now (for a whole chunk at least), not on the
    // audio thread.
    zepraContext->reserveSlots(zepraContext->peakUsedSlotCount(), int(kChunkFrames * sizeof(double)));
    // The buffers slots will grow into while audio runs (the blocks of higher oversampling factors,
    // the states of processes adopted there) wait in the context's reserve; the buffers given up so
    // far are freed; links wait for the ports that relink more often than their own spares allow.
    zepraContext->bufferReserve().topUp();
    zepraContext->topUpLinks();
}

void CAudioWrapper::suspend() {
    {
        sys::ScopedLock locked(audioEnv->lock());
        if (!audioEnv->active) return;
        audioEnv->active = false;
    }
    // Requests made until now are handed over by the flush of the reconfiguration; later sets take
    // the parameters' locks.
    paramCollector->setRunning(false);
    // A change of the oversampling chain put off for a fade takes effect in the reconfiguration.
    switchFade.settle(audioEnv->runningTime());
    reconfigure();
    switchFade.settle(audioEnv->runningTime());
    paramCollector->clearAudioThread();
    // Processes the audio thread replaced and retired go now (no preparation may come for a while).
    releaseRetired();
    mainProcess->reset();
    outputProcess->reset();
    {
        // From here on changes reach the graph's listeners at once (no block is processed).
        sys::ScopedLock locked(audioEnv->lock());
        audioEnv->setSuspended(true);
    }
    if (!vizAlwaysActive) interfaceBase->sendStopViz(-1);
    vizCollector->clearData();
    if (vizAlwaysActive) interfaceBase->sendClearClient();
    zepraContextFlush(zepraContext);
}

void CAudioWrapper::releaseRetired() {
    if (paramCollector) paramCollector->freeRetired();
    if (!zepraContext) return;
    zepraContext->freeRetired();
    zepraContext->applyDeferred();
}

void CAudioWrapper::reconfigure() {
    // The graph passes here on the host's main thread, and may change: the plan starts anew.
    runPlan.clear();
    if (ioFormatChanged) {
        ioFormatChanged = false;
        interfaceBase->sendUpdateIoChannelCounts(-1);
        double rate = 0.0;
        int32_t channels = 0;
        {
            sys::ScopedLock locked(audioEnv->lock());
            rate = audioEnv->sampleRate;
            channels = inputChannelCount;
        }
        hostInputFormat = hostInputLink->openBufferSet(rate);
        for (int32_t i = 0; i < channels && i < kMaxHostChannels; ++i)
            hostInputFormat->addChannel(i, 0, 0);
    }
    vizCollector->applyListenChanges();
    paramCollector->flushUpdates(audioEnv->runningTime());
    for (int32_t i = 0; i < inputChannelCount && i < kMaxHostChannels; ++i) {
        const int slot = zepraContext->acquireSlot(8);
        if (slot < 0) continue;
        zepraContext->samples(slot)[0] = 0.0;
        hostInputFormat->push(i, slot, 1);
    }
    const int32_t latencyBefore = audioEnv->latency.load(std::memory_order_relaxed);
    mainProcess->process();
    while (output->pullInput()) {
        zepraContextFlush(zepraContext);
        output->advanceTime(output->passCount);
        if (output->consumeInputs()) break;
    }
    audioEnv->setRunningTime(audioEnv->runningTime() + 1.0 / audioEnv->sampleRate);
    if (audioEnv->latency.load(std::memory_order_relaxed) != latencyBefore) latencyChanged();
    paramCollector->blockDone();
}

// ---------------------------------------------------------------------------------------------------
// Latency and host-state feeds.

void CAudioWrapper::latencyChanged() {
    latencyReportPending = true;
    latencyParamCleared = false;
    plainChange(hostLatencyChangeParam, 1.0);
}

void CAudioWrapper::clearLatencyChange() {
    if (latencyParamCleared) return;
    latencyReportPending = false;
    latencyParamCleared = true;
    plainChange(hostLatencyChangeParam, 0.0);
}

void CAudioWrapper::timedChange(CAudioParam* param, double value) {
    if (CHostStateParam* state = hostStateOf(param)) state->write(value, true, audioEnv->runningTime(), sourceId());
}

void CAudioWrapper::plainChange(CAudioParam* param, double value) {
    if (CHostStateParam* state = hostStateOf(param)) state->write(value, false, audioEnv->runningTime(), param);
}

CAudioWrapper::CHostStateParam* CAudioWrapper::hostStateOf(CAudioParam* param) {
    if (!param) return nullptr;
    for (CHostStateParam& state : hostStates) {
        if (state.param == param) return &state;
    }
    return nullptr;
}

void CAudioWrapper::CHostStateParam::write(double value, bool immediate, double time, const void* source) {
    if (!param) return;
    if (!collector || !collector->isAudioThread()) {
        param->setValue(value, immediate, time, source);
        return;
    }
    // The info of a bound parameter is written only while the graph is built: no lock to read it.
    const CAudioParamInfo& info = param->info();
    if (!info.defined || info.format.dtype != CAudioParamFormat::kNumbers || info.format.esize != 1) return;
    // Read before the change goes to the audio side: a change another thread queues after this read may
    // reach the audio side after this one, and the applying thread then sends this value again; so it
    // does when the change did not go behind the pending ones (serial -1).
    int64_t serial = param->graphSerial();
    CAudioParamValueChange change =
        CAudioParamValueChange::ofElement(0, 0, info.format, &value, source ? source : param);
    change.truncate = true;
    if (!collector->handOverChange(param, change)) serial = -1;

    m_slot.write(value, serial, source);
    collector->handOvers().queue(this);
}

void CAudioWrapper::CHostStateParam::applyHandOver() {
    if (!param) return;
    const CAudioParamHandOverSlot::Value slot = m_slot.read();
    // Queued again while the last round read the slot already: that round wrote this value.
    if (slot.sequence == m_appliedSequence) return;
    m_appliedSequence = slot.sequence;
    CAudioParamLockScope scope(*param, nullptr);
    const CAudioParamStorage& current = param->currentValues();
    if (!current.isFormatSet() || current.dtype() != CAudioParamFormat::kNumbers) return;
    const double value = slot.value;
    CAudioParamValueChange change =
        CAudioParamValueChange::ofElement(0, 0, current.format(), &value, slot.source ? slot.source : param);
    change.truncate = true;
    change.items = &current.items();
    CAudioParamSetContext context;
    context.handedOver = slot.serial;
    param->setValues(change, &scope, context);
}

void CAudioWrapper::setSampleRate(double rate) {
    {
        sys::ScopedLock locked(audioEnv->lock());
        if (rate == audioEnv->sampleRate) return;
        audioEnv->sampleRate = rate;
        ioFormatChanged = true;
    }
    interfaceBase->sendUpdateSampleRate(-1);
}

void CAudioWrapper::setHostTempo(double bpm) {
    // A tempo that is not a finite positive number is not a tempo: it is ignored.
    if (!useHostBpm || !std::isfinite(bpm) || bpm <= 0.0 || bpm == hostTempo) return;
    hostTempo = bpm;
    timedChange(hostBpmParam, bpm);
}

void CAudioWrapper::setHostRecording(bool recording) {
    if (!useHostRecording || recording == hostRecording) return;
    hostRecording = recording;
    timedChange(hostRecParam, recording ? 1.0 : 0.0);
}

int32_t CAudioWrapper::oversamplingModeFor(bool offline, double sampleRate) const {
    if (!offline) return autoOversamplingRtMode - 1;
    int32_t mode = oversamplingLevel;
    if (sampleRate < 72000.0)
        mode = oversamplingLevel + 1;
    else if (sampleRate >= 144000.0)
        mode = oversamplingLevel - 1;
    return mode < 0 ? 0 : (mode > 3 ? 3 : mode);
}

void CAudioWrapper::setHostOffline(bool offline) {
    if (offline != hostOffline) {
        hostOffline = offline;
        timedChange(hostOfflineParam, offline ? 1.0 : 0.0);
    }
    const int32_t mode = oversamplingModeFor(offline, audioEnv->sampleRate);
    if (mode != hostOversamplingMode) {
        hostOversamplingMode = mode;
        timedChange(hostOversamplingModeParam, mode);
    }
}

// ---------------------------------------------------------------------------------------------------
// Processing.

void CAudioWrapper::writeInput(double* samples, const void* const* inputs, int32_t channel, int32_t offset,
                              int32_t frames) {
    const void* source = inputs ? inputs[channel] : nullptr;
    // Samples that are not finite come in as 0 and magnitudes beyond the input peak are limited to
    // it, so no host sample can leave the filters' states unusable.
    if (!source)
        std::memset(samples, 0, sizeof(double) * size_t(frames));
    else if (inputIsDouble)
        zepraCleanInput(samples, static_cast<const double*>(source) + offset, frames);
    else
        zepraCleanInput(samples, static_cast<const float*>(source) + offset, frames);
}

void CAudioWrapper::queueInput(const void* const* inputs, int32_t offset, int32_t frames) {
    const int32_t channels = inputChannelCount < kMaxHostChannels ? inputChannelCount : kMaxHostChannels;
    CAudioRunPlan* plan = zepraContext->recorder();
    for (int32_t i = 0; i < channels; ++i) {
        const int slot = zepraContext->acquireSlot(8 * frames);
        if (slot < 0) continue;
        writeInput(zepraContext->ioSamples(slot), inputs, i, offset, frames);
        if (plan) plan->recordInput(i, slot);
        hostInputFormat->push(i, slot, frames);
    }
}

void CAudioWrapper::silenceOutputs(void* const* outputs, void** shifted, int32_t offset, int32_t frames) {
    const int32_t channels = outputChannelCount < kMaxHostChannels ? outputChannelCount : kMaxHostChannels;
    const size_t sampleBytes = outputIsDouble ? sizeof(double) : sizeof(float);
    for (int32_t c = 0; c < channels; ++c) {
        if (!outputs[c]) continue;
        shifted[c] = static_cast<char*>(outputs[c]) + size_t(offset) * sampleBytes;
        // The graph may deliver fewer frames than the chunk, or nothing for this channel: silence.
        std::memset(shifted[c], 0, size_t(frames) * sampleBytes);
    }
}

void CAudioWrapper::runChunk(void* const* outputs, int32_t offset, int32_t frames) {
    mainProcess->process();
    zepraContextFlush(zepraContext);
    // A host that hands over no output buffers still takes the chunk's output: what the graph made for
    // it is read and dropped, so that the blocks after keep their timing.
    void* shifted[kMaxHostChannels] = {};
    if (outputs) silenceOutputs(outputs, shifted, offset, frames);
    output->readOutput(shifted, frames);
}

void CAudioWrapper::replayChunk(const void* const* inputs, void* const* outputs, int32_t offset, int32_t frames) {
    for (int32_t i = 0; i < runPlan.inputCount(); ++i) {
        const CAudioRunInput& in = runPlan.input(i);
        writeInput(in.samples, inputs, in.channel, offset, frames);
    }
    runPlan.run();
    void* shifted[kMaxHostChannels] = {};
    silenceOutputs(outputs, shifted, offset, frames);
    const bool wide = output->doublePrecision.load(std::memory_order_relaxed);
    const int hostChannels = output->outputChannels.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < runPlan.outputCount(); ++i) {
        const CAudioRunOutput& out = runPlan.output(i);
        CModOutput::copyOut(shifted, wide, hostChannels, out.channel, out.offset, out.samples, out.count);
    }
}

void CAudioWrapper::processBlock(const void* const* inputs, void* const* outputs, int32_t frames) {
    // The change records and queues the flush and the graph's listeners let go wait for the next
    // non-audio thread. Offline rendering may free: it frees them at once, and what waits from before.
    CAudioParamRetiredRecords::Scope retiring(hostOffline ? nullptr : &paramCollector->retiredRecords());
    CAudioParamThreadRole::Processing processing(paramCollector);
    if (hostOffline) paramCollector->freeRetired();
    const int32_t latencyBefore = audioEnv->latency.load(std::memory_order_relaxed);
    // The slots that retired objects gave back while a preparation freed them.
    zepraContext->applyDeferred();
    vizCollector->applyListenChanges();
    paramCollector->flushUpdates(audioEnv->runningTime());
    switchFade.delivered(audioEnv->runningTime(), audioEnv->sampleRate, latencyBefore);
    const int32_t inputChannels = inputChannelCount < kMaxHostChannels ? inputChannelCount : kMaxHostChannels;
    const uint32_t deliveries = paramCollector->deliveries();
    int32_t offset = 0;
    for (int32_t remaining = frames; remaining >= 1;) {
        const int32_t m = remaining < kChunkFrames ? remaining : kChunkFrames;
        // Nor does the plan run over a switch of the oversampling chain that waits for its point.
        if (outputs && useRunPlan && !switchFade.pending() &&
            runPlan.fits(zepraContext, m, inputChannels, deliveries)) {
            replayChunk(inputs, outputs, offset, m);
        } else {
            // Recorded, unless it takes changes: a steady chunk makes the plan for the ones after it.
            const bool record = useRunPlan && !switchFade.pending() && runPlan.worthRecording(deliveries);
            if (record)
                runPlan.begin(zepraContext, m, inputChannels, deliveries);
            else
                runPlan.clear();
            queueInput(inputs, offset, m);
            runChunk(outputs, offset, m);
            if (record) runPlan.end(paramCollector->deliveries());
        }
        remaining -= m;
        offset += m;
    }
    // The host's output channels as the chunks filled them.
    switchFade.apply(outputs, outputChannelCount < kMaxHostChannels ? outputChannelCount : kMaxHostChannels,
                     outputIsDouble, frames, audioEnv->sampleRate,
                     audioEnv->latency.load(std::memory_order_relaxed));
    if (frames > 0) audioEnv->setRunningTime(audioEnv->runningTime() + frames / audioEnv->sampleRate);
    if (audioEnv->latency.load(std::memory_order_relaxed) != latencyBefore) latencyChanged();
    // The graph took the block's changes and asked the worker for what they need.
    paramCollector->blockDone();
}

} // namespace qor
