// A plug-in instance made in this process through the entry function of a statically linked plug-in
// (no library load), with the host side that the fuzz target, the counting and sound tests and the
// benchmark need: the host callback's answers, processing of whole blocks in 32 bit, and the
// instance's parameters by their full names, as the user interface sets them.
#pragma once

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioWrapper.h"
#include "Platform/Vst/VstAbi.h"
#include "Platform/Vst/VstEffect.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plugintest {

namespace vst = qor::vst;

class CInProcessInstance {
public:
    using Entry = vst::EffectRecord* (*)(vst::HostCallback host);

    // Creates and opens an instance, sets the rate and block size; valid() tells whether the plug-in
    // made one.
    CInProcessInstance(Entry entry, double rate, int32_t block) : m_rate(rate), m_block(block) {
        m_effect = entry(&hostCallback);
        if (!m_effect || m_effect->magic != vst::kEffectMagic) {
            m_effect = nullptr;
            return;
        }
        m_effect->user = this;
        dispatch(vst::kEffOpen);
        dispatch(vst::kEffSetSampleRate, 0, 0, nullptr, float(rate));
        dispatch(vst::kEffSetBlockSize, 0, block);
        const int32_t channels = m_effect->numInputs > m_effect->numOutputs ? m_effect->numInputs
                                                                              : m_effect->numOutputs;
        m_in.assign(size_t(channels), std::vector<float>(size_t(block)));
        m_out.assign(size_t(channels), std::vector<float>(size_t(block)));
        for (size_t c = 0; c < m_in.size(); ++c) {
            m_inPointers.push_back(m_in[c].data());
            m_outPointers.push_back(m_out[c].data());
        }
    }
    ~CInProcessInstance() {
        if (!m_effect) return;
        if (m_resumed) suspend();
        dispatch(vst::kEffClose);
    }
    CInProcessInstance(const CInProcessInstance&) = delete;
    CInProcessInstance& operator=(const CInProcessInstance&) = delete;

    bool valid() const { return m_effect != nullptr; }
    vst::EffectRecord* effect() const { return m_effect; }
    int32_t numParams() const { return m_effect->numParams; }
    int32_t numPrograms() const { return m_effect->numPrograms; }
    int32_t numInputs() const { return m_effect->numInputs; }
    int32_t numOutputs() const { return m_effect->numOutputs; }
    double rate() const { return m_rate; }
    int32_t block() const { return m_block; }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f) {
        return m_effect->dispatcher(m_effect, opcode, index, value, ptr, opt);
    }
    void setParameter(int32_t index, float value) { m_effect->setParameter(m_effect, index, value); }
    float getParameter(int32_t index) { return m_effect->getParameter(m_effect, index); }
    void setProgram(int32_t program) { dispatch(vst::kEffSetProgram, 0, program); }
    // What the host answers when asked for its process level (real-time until set); the plug-in asks
    // at resume and before each block.
    void setProcessLevel(int32_t level) { m_processLevel.store(level); }
    void resume() {
        dispatch(vst::kEffMainsChanged, 0, 1);
        m_resumed = true;
    }
    void suspend() {
        dispatch(vst::kEffMainsChanged, 0, 0);
        m_resumed = false;
    }
    // A restart as hosts make one: suspended, the sample rate and block size set (the buffers follow),
    // resumed.
    void restart(double rate, int32_t block) {
        suspend();
        m_rate = rate;
        m_block = block;
        dispatch(vst::kEffSetSampleRate, 0, 0, nullptr, float(rate));
        dispatch(vst::kEffSetBlockSize, 0, block);
        for (size_t c = 0; c < m_in.size(); ++c) {
            m_in[c].assign(size_t(block), 0.0f);
            m_out[c].assign(size_t(block), 0.0f);
            m_inPointers[c] = m_in[c].data();
            m_outPointers[c] = m_out[c].data();
        }
        resume();
    }
    // The state as the host would save it; empty when the plug-in hands out nothing.
    std::vector<uint8_t> chunk(bool preset) {
        void* data = nullptr;
        const intptr_t size = dispatch(vst::kEffGetChunk, preset ? 1 : 0, 0, &data);
        if (!data || size <= 0) return {};
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(bytes, bytes + size);
    }
    intptr_t setChunk(const uint8_t* bytes, size_t size, bool preset) {
        return dispatch(vst::kEffSetChunk, preset ? 1 : 0, intptr_t(size), const_cast<uint8_t*>(bytes));
    }

    // The instance's host-neutral wrapper.
    qor::CAudioWrapper* wrapper() const {
        return dynamic_cast<qor::CAudioWrapper*>(static_cast<vst::CEffectBase*>(m_effect->object));
    }

    // Sets the instance's parameter of that full name ("plugin.modMain.oversampling") as the user
    // interface would; false when the instance has no such parameter.
    bool setNamed(const char* name, double value) {
        qor::CAudioWrapper* wrapper = this->wrapper();
        if (!wrapper || !wrapper->paramCollector) return false;
        qor::CAudioParam* param = wrapper->paramCollector->findParam(qor::CString(name));
        if (!param) return false;
        param->setValue(value, false, 0.0, nullptr);
        return true;
    }

    // The input and output blocks, one per channel of the larger side.
    std::vector<std::vector<float>>& in() { return m_in; }
    std::vector<std::vector<float>>& out() { return m_out; }
    // One block of `frames` (at most the block size) from in() to out().
    void process(int32_t frames) {
        m_time.samplePos += frames;
        m_effect->processReplacing(m_effect, m_inPointers.data(), m_outPointers.data(), frames);
    }
    void process() { process(m_block); }
    // The same block through the instance's own process operation, without the entry's floating-point
    // guard: the thread's floating-point mode stays the caller's for the call.
    void processUnguarded() {
        m_time.samplePos += m_block;
        static_cast<vst::CEffectBase*>(m_effect->object)
            ->processReplacing(m_inPointers.data(), m_outPointers.data(), m_block);
    }

private:
    static intptr_t hostCallback(vst::EffectRecord* effect, int32_t opcode, int32_t, intptr_t, void*, float) {
        CInProcessInstance* self = effect ? static_cast<CInProcessInstance*>(effect->user) : nullptr;
        switch (opcode) {
        case vst::kHostVersion:
            return 2400;
        case vst::kHostGetCurrentProcessLevel:
            return self ? self->m_processLevel.load() : vst::kProcessLevelRealtime;
        case vst::kHostGetSampleRate:
            return self ? intptr_t(self->m_rate) : 0;
        case vst::kHostGetBlockSize:
            return self ? self->m_block : 0;
        case vst::kHostGetTime:
            if (!self) return 0;
            self->m_time.sampleRate = self->m_rate;
            self->m_time.tempo = 120.0;
            self->m_time.timeSigNumerator = 4;
            self->m_time.timeSigDenominator = 4;
            self->m_time.flags = vst::kTempoValid | vst::kTransportPlaying;
            return reinterpret_cast<intptr_t>(&self->m_time);
        case vst::kHostAutomate:
        case vst::kHostIOChanged:
        case vst::kHostUpdateDisplay:
        case vst::kHostBeginEdit:
        case vst::kHostEndEdit:
            return 1;
        default:
            return 0;
        }
    }

    vst::EffectRecord* m_effect = nullptr;
    double m_rate;
    int32_t m_block;
    bool m_resumed = false;
    std::atomic<int32_t> m_processLevel{vst::kProcessLevelRealtime};
    vst::TimeInfo m_time{};
    std::vector<std::vector<float>> m_in, m_out;
    std::vector<float*> m_inPointers, m_outPointers;
};

} // namespace plugintest
