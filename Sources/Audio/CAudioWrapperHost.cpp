// The audio wrapper's host side: host chunks, global parameters, the window-size and program-change
// bridges and the data-provider operations of the interface base.
#include "Audio/CAudioWrapper.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPreset.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Other/UIScale.h"

namespace qor {

namespace {

// The header getChunk writes as four zero 32-bit integers (4 × 4 = 16 bytes) and setChunk skips
// before reading the compressed block.
constexpr int32_t kChunkHeaderBytes = 16;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Host chunks.

CError* CAudioWrapper::getChunk(CByteBuffer& out, bool isPreset, bool withHeader) {
    // The buffer first receives the uncompressed record, which is taken into out; the same buffer
    // then receives the optional header and the compressed form of out, and those bytes replace
    // out's content.
    CMemoryWriteBuffer buffer(2048);
    CError* error = isPreset ? paramRegistry->acquirePreset(false, -1, -1, buffer)
                             : paramRegistry->acquireBank(false, buffer);
    if (error) return passError(error);
    buffer.getData(out, true);
    // Four zero uint32 values make up the kChunkHeaderBytes that setChunk steps over, so both
    // sides must agree on this count.
    if (withHeader) {
        for (int i = 0; i < 4; ++i)
            if (CError* e = buffer.writeInt(uint32_t(0))) return passError(e);
    }
    // The block id tells a program chunk from a bank chunk; setChunk expects the same id for the
    // same isPreset value.
    if (CError* e =
            buffer.writeCompressedData(out, isPreset ? CAudioPreset::kBlockId : CAudioPresetBank::kBlockId))
        return passError(e);
    buffer.getData(out, true);
    return nullptr;
}

CError* CAudioWrapper::setChunk(const void* data, int32_t size, bool isPreset, bool withHeader) {
    const uint32_t id = isPreset ? CAudioPreset::kBlockId : CAudioPresetBank::kBlockId;
    // A chunk that holds no more than the header carries no state.
    if (withHeader && size <= kChunkHeaderBytes) return nullptr;
    // Without the header, a null pointer or a size of zero or less is an error.
    if (!data || size <= 0)
        return raiseError(CString::empty(), "@qorstr_CAudioWrapper_setChunk_NoData No chunk data given.");
    const auto* bytes = static_cast<const uint8_t*>(data);
    // For example, a 100-byte headed chunk leaves 84 bytes, starting at byte 16, for the block
    // reader.
    if (withHeader) {
        bytes += kChunkHeaderBytes;
        size -= kChunkHeaderBytes;
    }
    // The block reader checks the id, the size checksum, the size limit and the zlib stream, and never
    // reads past the bytes given.
    CMemoryReader reader(bytes, size);
    CByteBuffer record;
    // A chunk whose block id does not match isPreset, such as a bank chunk offered as a program,
    // fails here before the registry is touched.
    if (CError* e = reader.readCompressedData(record, id)) return passError(e);
    CMemoryReader recordReader(record.data(), record.size());
    CError* error = isPreset ? paramRegistry->activatePreset(recordReader, true, -1)
                             : paramRegistry->activateBank(recordReader, true);
    if (error) return passError(error);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Global parameters.

namespace {

// The converter of component 0 of a parameter with a defined value storage, or null; under its lock.
CAudioParamConverter* storageConverter(CAudioParam* param) {
    // Returns null for a null parameter, a storage without a format or an undefined parameter. The
    // caller must hold the parameter's lock because the storage and info are read here.
    if (!param || !param->currentValues().isFormatSet() || !param->info().defined) return nullptr;
    return param->info().converter(0);
}

// Saves a global parameter's text once every parameter lock of the thread is left.
void saveGlobalParam(void* object, void*) {
    // Runs as a deferred callback queued by CGlobalParam::onBridgeEvent. The text is read under
    // the parameter's lock, and the store is written only after that lock is left.
    auto* global = static_cast<CAudioWrapper::CGlobalParam*>(object);
    CAudioParam* param = global->param;
    CString text;
    bool have = false;
    {
        sys::ScopedLock locked(param->lock());
        CAudioParamStorage& current = param->currentValues();
        if (CAudioParamConverter* converter = storageConverter(param)) {
            // An empty storage, with no row or an empty row 0, yields no text, and nothing is
            // saved.
            if (current.rowCount() > 0 && current.rowLength(0) > 0) {
                text = converter->valueToText(param->info(), 0, current.elementValue(0, 0), &current.items(),
                                              CAudioParamConverter::Display);
                have = true;
            }
        }
    }
    if (!have) return;
    // The text is written as a string record, the same form loadText reads back with readString.
    CMemoryWriteBuffer buffer(256);
    if (CError* e = buffer.writeString(text)) {
        logError(e);
        delete e;
        return;
    }
    CByteBuffer bytes;
    buffer.getData(bytes, true);
    // The CGlobalParam is passed as the source, so its own CDataBridge ignores the store event
    // this save raises and does not set the parameter again.
    global->store->save(global->itemName, bytes, global, CApplicationData::kTypeString);
}

} // namespace

// The store item is detached first and then the parameter, so neither source can call back into
// the object while it is being destroyed.
CAudioWrapper::CGlobalParam::~CGlobalParam() {
    dataBridge.detach();
    detach();
}

void CAudioWrapper::CGlobalParam::bind(CAudioParamCollector* collector, const CString& paramName,
                                       CApplicationData* dataStore, const CString& item) {
    store = dataStore;
    itemName = item;
    param = collector->getParam(paramName);
    {
        sys::ScopedLock locked(param->lock());
        // The default text comes from default element 0, or from 0.0 when there is none. It stays
        // empty when the parameter has no storage converter.
        if (CAudioParamConverter* converter = storageConverter(param)) {
            CAudioParamStorage& current = param->currentValues();
            const double* def = current.defaultElement(0);
            defaultText = converter->valueToText(param->info(), 0, def ? def[0] : 0.0, &current.items(),
                                                 CAudioParamConverter::Display);
        }
    }
    // The parameter pointer is the key of the attachment to the collector.
    attach(collector, reinterpret_cast<intptr_t>(param));
    // Applying the stored text with this object as the source makes onBridgeEvent skip the change,
    // so the loaded value is not saved back to the store.
    applyText(loadText());
    // Attaching to the item last means only later saves of the item reach CDataBridge.
    dataBridge.attachItem(store, itemName);
}

CString CAudioWrapper::CGlobalParam::loadText() {
    CByteBuffer payload;
    store->load(itemName, payload, CApplicationData::kTypeString, false);
    // An empty payload counts as no item, so defaultText is returned.
    if (payload.isEmpty()) return defaultText;
    CString text;
    CMemoryReader reader(payload.data(), payload.size());
    // On a read error the error is logged and deleted, and whatever readString left in text is
    // returned.
    if (CError* e = reader.readString(text)) {
        logError(e);
        delete e;
    }
    return text;
}

void CAudioWrapper::CGlobalParam::applyText(const CString& text) {
    double value = 0.0;
    {
        sys::ScopedLock locked(param->lock());
        CAudioParamConverter* converter = storageConverter(param);
        // Only numeric storages are set; a string parameter keeps its value.
        if (!converter || param->currentValues().dtype() != CAudioParamFormat::kNumbers) return;
        bool ok = false;
        value = converter->textToValue(param->info(), 0, text, &ok);
        // Text that does not convert leaves the parameter unchanged.
        if (!ok) return;
    }
    // setValue is called after the lock is left, with this object as the source so the change is
    // not saved back.
    param->setValue(value, false, 0.0, this);
}

void CAudioWrapper::CGlobalParam::onBridgeEvent(const CBridgeEvent* event) {
    const auto* e = static_cast<const CAudioParamChangeEvent*>(event);
    // The object's own changes come from the store, so saving them again would only echo the item.
    if (!e || e->source == this || !param) return;
    // The store is written after the parameter's lock is left: saving notifies the bridges of every
    // other instance, which take their own parameters' locks.
    CAudioParamDeferredCall call;
    call.kind = CAudioParamDeferredCall::kCallback;
    call.callback = &saveGlobalParam;
    call.object = this;
    // Inside a lock scope, the save runs when that scope ends. Otherwise deferOrRun decides
    // whether the save is delayed or runs now.
    if (e->scope)
        e->scope->addDeferredCall(call);
    else
        CAudioParamLockScope::deferOrRun(call);
}

void CAudioWrapper::CGlobalParam::CDataBridge::onBridgeEvent(const CBridgeEvent* event) {
    CGlobalParam* global = owner();
    // Store events from this object's own save are skipped. Every other save reloads the item and
    // applies it to the parameter.
    if (!global || (event && event->source == global) || !global->param) return;
    global->applyText(global->loadText());
}

// ---------------------------------------------------------------------------------------------------
// Window size and program changes.

int32_t CAudioWrapper::sizeWindow(int32_t width, int32_t height) {
    (void)width;
    (void)height;
    // The base answer is 0. The host layer replaces this with the host's result.
    return 0;
}

int32_t CAudioWrapper::updateWindowSize() {
    if (!useWindowResizing || !windowSizeParam) return 0;
    double width = 0.0;
    double height = 0.0;
    {
        sys::ScopedLock locked(windowSizeParam->lock());
        CAudioParamStorage& s = windowSizeParam->currentValues();
        // Width and height come from row 0, elements 0 and 1. A missing element falls back to its
        // default, and the height falls back to default 0 when fewer than two defaults exist.
        if (!s.isFormatSet()) return 0;
        const double* def0 = s.defaultElement(0);
        const double* def1 = s.defaultElementCount() >= 2 ? s.defaultElement(1) : def0;
        const int32_t n = s.rowCount() > 0 ? s.rowLength(0) : 0;
        width = n >= 1 ? s.elementValue(0, 0) : (def0 ? def0[0] : 0.0);
        height = n >= 2 ? s.elementValue(0, 1) : (def1 ? def1[0] : 0.0);
    }
    // For example, a width of 333 at a UI scale of 1.5 gives 499.5, which rounds away from zero to
    // 500 pixels.
    const auto w = static_cast<int32_t>(roundHalfAway(uiScaleFactor() * width));
    const auto h = static_cast<int32_t>(roundHalfAway(uiScaleFactor() * height));
    if (w != windowWidth || h != windowHeight) {
        windowWidth = w;
        windowHeight = h;
        // Before start the new size is only recorded, so the host is not asked for it later unless
        // the size changes again. An unchanged size also returns 1.
        if (started) return sizeWindow(w, h);
    }
    return 1;
}

void CAudioWrapper::CWinSizeParamListener::onBridgeEvent(const CBridgeEvent*) {
    // Every event re-reads the whole parameter; the event's content is not used.
    if (CAudioWrapper* wrapper = owner()) wrapper->updateWindowSize();
}

void CAudioWrapper::CProgramChangeBridge::onBridgeEvent(const CBridgeEvent* event) {
    CAudioWrapper* wrapper = owner();
    // The wrapper's own program changes are skipped, and nothing reaches the host before start has
    // completed.
    if (!wrapper || (event && event->source == wrapper->sourceId()) || !wrapper->started) return;
    wrapper->updateDisplay();
}

// ---------------------------------------------------------------------------------------------------
// Data provider.

int32_t CAudioWrapper::getInputChannelCount() {
    // These counts and the rate change on the audio thread, so each is read under the audio
    // environment's lock.
    sys::ScopedLock locked(audioEnv->lock());
    return inputChannelCount;
}

int32_t CAudioWrapper::getOutputChannelCount() {
    sys::ScopedLock locked(audioEnv->lock());
    return outputChannelCount;
}

int32_t CAudioWrapper::getSideChainInputCount() {
    sys::ScopedLock locked(audioEnv->lock());
    return sidechainInputCount;
}

double CAudioWrapper::getSampleRate() {
    sys::ScopedLock locked(audioEnv->lock());
    return audioEnv->sampleRate;
}

int32_t CAudioWrapper::externalIndexOf(CAudioParam* param, int32_t group, int32_t element) {
    auto keys = extParamMap.find(param);
    if (!keys) return -1;
    // The key packs element and group. For example, element 3 of group 1 gives (3 << 8) | 1 = 769.
    // Keys stay distinct only for groups below 256.
    auto entry = keys->value.find((element << 8) | group);
    return entry ? entry->value : -1;
}

void CAudioWrapper::beginParamEdit(CAudioParam* param, int32_t row, int32_t element) {
    // The interface base's row is looked up as the group of the external index.
    const int32_t index = externalIndexOf(param, row, element);
    if (index >= 0 && started) beginEdit(uint32_t(index));
}

void CAudioWrapper::endParamEdit(CAudioParam* param, int32_t row, int32_t element) {
    const int32_t index = externalIndexOf(param, row, element);
    if (index >= 0 && started) endEdit(uint32_t(index));
}

void CAudioWrapper::importChannelLabels() {
    CAudioParam* p = paramCollector->getParam(CString("plugin.modMain.io-params.in-channel-names"));
    CAudioParamUndoEntry* entry = nullptr;
    {
        // The parameter's lock scope is opened before the wrapper's lock, which keeps the stated
        // lock order.
        CAudioParamLockScope scope(*p, nullptr);
        CAudioParamData items;
        CArray<double> indexes;
        {
            sys::ScopedLock locked(lock);
            const int32_t n = channelLabels.count();
            if (n == 0) return;
            CAudioParamStorage& current = p->currentValues();
            const bool text = current.isFormatSet() && current.dtype() == CAudioParamFormat::kStrings;
            int32_t equal = 0;
            // The comparison runs only for string storages; any other format counts zero equal
            // labels and goes on to the info check below.
            for (int32_t i = 0; text && i < n; ++i) {
                const int32_t item = CAudioParamStorage::itemIndex(current.elementValue(0, i));
                if (current.items().getString(item) == *channelLabels[i]) ++equal;
            }
            // When every label already matches, the function returns and no undo entry is created.
            if (equal == n) return;
            // Each label becomes an item of the change, and indexes holds the item indexes as
            // doubles, one per channel.
            for (int32_t i = 0; i < n; ++i)
                indexes.append(double(items.addString(*channelLabels[i])));
        }
        const CAudioParamInfo& info = p->info();
        // Only a defined string parameter with one value per element accepts the labels; otherwise
        // nothing is changed and no entry is created.
        if (!info.defined || info.format.esize != 1 || info.format.dtype != CAudioParamFormat::kStrings)
            return;
        // The undo entry is filled by setValues through context.undo and is submitted only after
        // the scope closes.
        entry = new CAudioParamUndoEntry(CString("Channel label import"));
        CAudioParamValueChange change;
        change.row = 0;
        change.firstElement = 0;
        change.elementCount = indexes.count();
        // With truncate off, elements beyond the imported labels keep their current values.
        change.truncate = false;
        change.source = sourceId();
        change.format = info.format;
        change.values = indexes.data();
        change.items = &items;
        CAudioParamSetContext context;
        context.undo = entry;
        p->setValues(change, &scope, context);
    }
    // The undo lock comes before any parameter's lock: the entry is submitted once p's lock is left.
    interfaceBase->addEntry(entry);
}

} // namespace qor
