// The VST 2.4 binary interface between a host and a plug-in library on x86-64 Linux: the effect
// record the library hands to the host, the dispatcher and host-callback opcodes, time information,
// events, speaker arrangements and the editor rectangle. Every record has the published layout; the
// static_asserts at the end pin each field's offset and each record's size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::vst {

// Declared ahead so that the function-pointer types below can name it. Each entry receives the
// record the host holds, and the plug-in side finds its instance through the record's object
// field.
struct EffectRecord;

// The host callback ("audio master") and the plug-in's entries on the effect record.
using HostCallback = intptr_t (*)(EffectRecord* effect, int32_t opcode, int32_t index, intptr_t value,
                                  void* ptr, float opt);
using DispatcherProc = intptr_t (*)(EffectRecord* effect, int32_t opcode, int32_t index, intptr_t value,
                                    void* ptr, float opt);
using ProcessProc = void (*)(EffectRecord* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void (*)(EffectRecord* effect, double** inputs, double** outputs, int32_t frames);
using SetParameterProc = void (*)(EffectRecord* effect, int32_t index, float value);
using GetParameterProc = float (*)(EffectRecord* effect, int32_t index);

// The single export of a plug-in library.
using PluginEntryProc = EffectRecord* (*)(HostCallback host);

// Packs four characters into one 32-bit value with the first character in the top byte, so
// fourCC('A', 'B', 'C', 'D') is 0x41424344. Each char goes through uint8_t first so that a
// negative char cannot spread sign bits into the higher bytes.
constexpr int32_t fourCC(char a, char b, char c, char d) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

// CEffectBase writes this into the magic field of every record it builds.
constexpr int32_t kEffectMagic = fourCC('V', 's', 't', 'P');
constexpr int32_t kInterfaceVersion = 2400;

// Text buffer sizes in bytes, terminating zero included.
constexpr size_t kProgramNameBytes = 24;
// Through textToHost a buffer of 8 bytes gets at most 7 characters and the terminating zero.
constexpr size_t kParamTextBytes = 8;
constexpr size_t kEffectNameBytes = 32;
constexpr size_t kVendorTextBytes = 64;
constexpr size_t kProductTextBytes = 64;
// The size of SpeakerProperties::name; copyArrangement zeroes the last of these bytes in each
// copied name.
constexpr size_t kSpeakerNameBytes = 64;

// Effect record flags.
enum EffectFlags : int32_t {
    // Raised and cleared only by CEffectBase::setEditor, following whether an editor is attached.
    kFlagHasEditor = 1 << 0,
    // The CEffectBase constructor zeroes all flags, so none of these is set until setFlag raises
    // it.
    kFlagCanReplacing = 1 << 4,
    kFlagProgramChunks = 1 << 5,
    kFlagIsSynth = 1 << 8,
    kFlagNoSoundInStop = 1 << 9,
    kFlagCanDoubleReplacing = 1 << 12,
};

// The pointers are 8 bytes wide and 8-byte aligned, so 4 bytes of padding follow magic and 4 more
// follow flags. No other field needs padding, which the offsets asserted at the end confirm.
struct EffectRecord {
    int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc processAccumulating; // the obsolete adding process entry
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t reserved1;
    intptr_t reserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    // effectOf reads this back in every entry to find the instance, and the CEffectBase destructor
    // clears it.
    void* object; // the plug-in's own instance
    void* user;   // free for the host
    int32_t uniqueId;
    int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    // Fills the record from offset 136 out to its 192 bytes.
    char future[56];
};

// Host to plug-in: dispatcher opcodes.
enum EffectOpcode : int32_t {
    // Numbers missing from this list fall to the default branch of CEffectBase::dispatcher and get
    // 0. So do listed opcodes that neither dispatcher here handles, such as
    // kEffGetInputProperties.
    kEffOpen = 0,
    kEffClose = 1,
    kEffSetProgram = 2,
    kEffGetProgram = 3,
    kEffSetProgramName = 4,
    kEffGetProgramName = 5,
    kEffGetParamLabel = 6,
    kEffGetParamDisplay = 7,
    kEffGetParamName = 8,
    // The rate arrives in opt; CEffectBase ignores it unless it is finite and above zero.
    kEffSetSampleRate = 10,
    // The block size arrives in value, not in opt.
    kEffSetBlockSize = 11,
    // A nonzero value resumes processing and zero suspends it.
    kEffMainsChanged = 12,
    // ptr carries the address of a Rect pointer, which the plug-in points at its own rectangle.
    kEffEditGetRect = 13,
    kEffEditOpen = 14,
    kEffEditClose = 15,
    kEffEditIdle = 19,
    // ptr carries the address of a data pointer. The answer is the chunk size in bytes, or 0 when
    // there is no chunk.
    kEffGetChunk = 23,
    // value carries the size in bytes and ptr the data; a nonzero index is passed on as a flag.
    kEffSetChunk = 24,
    kEffProcessEvents = 25,
    kEffCanBeAutomated = 26,
    kEffString2Parameter = 27,
    kEffGetProgramNameIndexed = 29,
    kEffGetInputProperties = 33,
    kEffGetOutputProperties = 34,
    kEffGetPlugCategory = 35,
    kEffOfflineNotify = 38,
    kEffOfflinePrepare = 39,
    kEffOfflineRun = 40,
    kEffProcessVarIo = 41,
    // The input arrangement travels in value as a pointer and the output arrangement in ptr.
    kEffSetSpeakerArrangement = 42,
    kEffSetBypass = 44,
    kEffGetEffectName = 45,
    kEffGetVendorString = 47,
    kEffGetProductString = 48,
    kEffGetVendorVersion = 49,
    kEffVendorSpecific = 50,
    kEffCanDo = 51,
    kEffGetTailSize = 52,
    kEffGetParameterProperties = 56,
    kEffGetVstVersion = 58,
    // index carries the character, value the virtual key and opt the modifier, as CEffectX builds
    // its KeyCode.
    kEffEditKeyDown = 59,
    kEffEditKeyUp = 60,
    kEffSetEditKnobMode = 61,
    kEffGetMidiProgramName = 62,
    kEffGetCurrentMidiProgram = 63,
    kEffGetMidiProgramCategory = 64,
    kEffHasMidiProgramsChanged = 65,
    kEffGetMidiKeyName = 66,
    kEffBeginSetProgram = 67,
    kEffEndSetProgram = 68,
    // value and ptr each carry the address of an arrangement pointer for the plug-in to fill.
    kEffGetSpeakerArrangement = 69,
    kEffShellGetNextPlugin = 70,
    kEffStartProcess = 71,
    kEffStopProcess = 72,
    kEffSetTotalSampleToProcess = 73,
    kEffSetPanLaw = 74,
    kEffBeginLoadBank = 75,
    kEffBeginLoadProgram = 76,
    // value is one of ProcessPrecision.
    kEffSetProcessPrecision = 77,
    kEffGetNumMidiInputChannels = 78,
    kEffGetNumMidiOutputChannels = 79,
};

// Plug-in to host: host-callback opcodes.
enum HostOpcode : int32_t {
    // index names the parameter and opt carries its new value, as setParameterAutomated sends
    // them.
    kHostAutomate = 0,
    // startEffect sends this with a null effect and builds no instance when the answer is 0.
    kHostVersion = 1,
    kHostCurrentId = 2,
    kHostIdle = 3,
    // value carries a mask of TimeInfoFlags. The answer is a pointer to a TimeInfo cast to an
    // integer, or 0 when there is none.
    kHostGetTime = 7,
    kHostProcessEvents = 8,
    kHostIOChanged = 13,
    kHostSizeWindow = 15,
    kHostGetSampleRate = 16,
    kHostGetBlockSize = 17,
    kHostGetInputLatency = 18,
    kHostGetOutputLatency = 19,
    kHostGetCurrentProcessLevel = 23,
    kHostGetAutomationState = 24,
    // ptr carries a buffer for the host's text; a nonzero answer means the host wrote into it.
    kHostGetVendorString = 32,
    kHostGetProductString = 33,
    kHostGetVendorVersion = 34,
    kHostVendorSpecific = 35,
    // ptr carries the question as text; canHostDo counts only a positive answer as yes.
    kHostCanDo = 37,
    kHostGetLanguage = 38,
    kHostGetDirectory = 41,
    kHostUpdateDisplay = 42,
    kHostBeginEdit = 43,
    kHostEndEdit = 44,
    kHostOpenFileSelector = 45,
    kHostCloseFileSelector = 46,
};

// Answers of kHostGetCurrentProcessLevel.
enum ProcessLevel : int32_t {
    kProcessLevelUnknown = 0,
    kProcessLevelUser = 1,
    kProcessLevelRealtime = 2,
    kProcessLevelPrefetch = 3,
    kProcessLevelOffline = 4,
};

// Answers of kHostGetAutomationState.
enum AutomationState : int32_t {
    kAutomationUnsupported = 0,
    kAutomationOff = 1,
    kAutomationRead = 2,
    kAutomationWrite = 3,
    kAutomationReadWrite = 4,
};

// Sample precision of kEffSetProcessPrecision.
enum ProcessPrecision : int32_t {
    kPrecision32 = 0,
    kPrecision64 = 1,
};

// Plug-in categories of kEffGetPlugCategory.
enum PlugCategory : int32_t {
    kCategoryUnknown = 0,
    kCategoryEffect = 1,
    kCategorySynth = 2,
    kCategoryAnalysis = 3,
    kCategoryMastering = 4,
    kCategorySpacializer = 5,
    kCategoryRoomFx = 6,
    kCategorySurroundFx = 7,
    kCategoryRestoration = 8,
    kCategoryOfflineProcess = 9,
    kCategoryShell = 10,
    kCategoryGenerator = 11,
};

// Time information answered by kHostGetTime; the value of the request is a mask of the flags below.
enum TimeInfoFlags : int32_t {
    kTransportChanged = 1,
    kTransportPlaying = 1 << 1,
    kTransportCycleActive = 1 << 2,
    kTransportRecording = 1 << 3,
    kAutomationWriting = 1 << 6,
    kAutomationReading = 1 << 7,
    kNanosValid = 1 << 8,
    kPpqPosValid = 1 << 9,
    // getTimeInfo clears this bit when the tempo it receives is not finite or not above zero, even
    // if the host set it.
    kTempoValid = 1 << 10,
    kBarsValid = 1 << 11,
    kCyclePosValid = 1 << 12,
    kTimeSigValid = 1 << 13,
    kSmpteValid = 1 << 14,
    kClockValid = 1 << 15,
};

// Eight doubles fill the first 64 bytes and six int32 fields the next 24, giving 88 bytes with no
// padding.
struct TimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    // Holds TimeInfoFlags telling which of the fields above carry meaningful values.
    int32_t flags;
};

// Events of kEffProcessEvents.
enum EventType : int32_t {
    kEventMidi = 1,
    kEventSysEx = 6,
};

// A 16-byte header of four int32 fields and 16 bytes of payload. MidiEvent has the same first four
// fields and the same 32-byte size.
struct Event {
    int32_t type;
    int32_t byteSize; // of the event after these two fields
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

struct MidiEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    // Up to four raw MIDI bytes at offset 24; detune and noteOffVelocity follow at 28 and 29.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// A list of events; the array holds numEvents pointers (declared with two).
struct Events {
    // CEffectX refuses a negative count before the effect sees the list; a positive count may
    // exceed the two declared slots.
    int32_t numEvents;
    // Four bytes of padding after numEvents align this field at offset 8.
    intptr_t reserved;
    // Reading past the second entry has to go through a plain pointer to the array's first
    // element, as copyArrangement does for speakers.
    Event* events[2];
};

// Speaker arrangements: the speaker array holds numChannels entries (declared with eight).
enum SpeakerArrangementType : int32_t {
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    kSpeakerArrMono = 0,
    kSpeakerArrStereo = 1,
};

enum SpeakerType : int32_t {
    // The largest int32_t value, marking a speaker without a given type.
    kSpeakerUndefined = 0x7fffffff,
    kSpeakerMono = 0,
    kSpeakerLeft = 1,
    kSpeakerRight = 2,
};

// Four floats take 16 bytes, the name 64 and the type 4; the 28 reserved bytes bring the record to
// 112.
struct SpeakerProperties {
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[kSpeakerNameBytes];
    int32_t type;
    char future[28];
};

// As declared this is 904 bytes; arrangementBytes sizes heap copies longer than that for more than
// eight channels.
struct SpeakerArrangement {
    int32_t type;
    int32_t numChannels;
    SpeakerProperties speakers[8];
};

// The editor's rectangle in pixels.
struct Rect {
    // Four int16 edges make 8 bytes; the width is right minus left and the height bottom minus
    // top.
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// A key of kEffEditKeyDown and kEffEditKeyUp.
struct KeyCode {
    // An int32 and two bytes make 6 bytes of fields, rounded up to 8 by the 4-byte alignment of
    // this field.
    int32_t character;
    uint8_t virtualKey;
    uint8_t modifier;
};

// Every offset asserted below assumes 8-byte pointers and intptr_t, so a 32-bit build stops here.
static_assert(sizeof(void*) == 8, "the layouts below are those of a 64-bit process");
// Each of these checks fails the build if a field moves, as it would if one were added, removed or
// resized.
static_assert(offsetof(EffectRecord, magic) == 0);
static_assert(offsetof(EffectRecord, dispatcher) == 8);
static_assert(offsetof(EffectRecord, processAccumulating) == 16);
static_assert(offsetof(EffectRecord, setParameter) == 24);
static_assert(offsetof(EffectRecord, getParameter) == 32);
static_assert(offsetof(EffectRecord, numPrograms) == 40);
static_assert(offsetof(EffectRecord, numParams) == 44);
static_assert(offsetof(EffectRecord, numInputs) == 48);
static_assert(offsetof(EffectRecord, numOutputs) == 52);
static_assert(offsetof(EffectRecord, flags) == 56);
static_assert(offsetof(EffectRecord, reserved1) == 64);
static_assert(offsetof(EffectRecord, reserved2) == 72);
static_assert(offsetof(EffectRecord, initialDelay) == 80);
static_assert(offsetof(EffectRecord, realQualities) == 84);
static_assert(offsetof(EffectRecord, offQualities) == 88);
static_assert(offsetof(EffectRecord, ioRatio) == 92);
static_assert(offsetof(EffectRecord, object) == 96);
static_assert(offsetof(EffectRecord, user) == 104);
static_assert(offsetof(EffectRecord, uniqueId) == 112);
static_assert(offsetof(EffectRecord, version) == 116);
static_assert(offsetof(EffectRecord, processReplacing) == 120);
static_assert(offsetof(EffectRecord, processDoubleReplacing) == 128);
static_assert(offsetof(EffectRecord, future) == 136);
// 136 bytes up to the future array plus its 56 bytes.
static_assert(sizeof(EffectRecord) == 192);

static_assert(offsetof(TimeInfo, tempo) == 32);
static_assert(offsetof(TimeInfo, cycleEndPos) == 56);
static_assert(offsetof(TimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(TimeInfo, samplesToNextClock) == 80);
static_assert(offsetof(TimeInfo, flags) == 84);
static_assert(sizeof(TimeInfo) == 88);

// Sixteen bytes of int32 header fields plus the 16 data bytes.
static_assert(sizeof(Event) == 32);
static_assert(offsetof(MidiEvent, noteLength) == 16);
static_assert(offsetof(MidiEvent, midiData) == 24);
static_assert(offsetof(MidiEvent, noteOffVelocity) == 29);
static_assert(sizeof(MidiEvent) == 32);
// The padding after numEvents puts reserved at 8; two 8-byte pointers from offset 16 end the
// record at 32.
static_assert(offsetof(Events, reserved) == 8);
static_assert(offsetof(Events, events) == 16);
static_assert(sizeof(Events) == 32);

static_assert(offsetof(SpeakerProperties, name) == 16);
static_assert(offsetof(SpeakerProperties, type) == 80);
static_assert(sizeof(SpeakerProperties) == 112);
static_assert(offsetof(SpeakerArrangement, speakers) == 8);
// An 8-byte header of type and channel count, then eight speakers of 112 bytes each.
static_assert(sizeof(SpeakerArrangement) == 8 + 8 * 112);

static_assert(sizeof(Rect) == 8);
static_assert(offsetof(KeyCode, virtualKey) == 4);
// Six bytes of fields rounded up to the alignment of character.
static_assert(sizeof(KeyCode) == 8);

} // namespace qor::vst
