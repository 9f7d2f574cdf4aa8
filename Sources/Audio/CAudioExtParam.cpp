#include "Audio/CAudioExtParam.h"

#include <cmath>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CError.h"

namespace qor {

namespace {

// Components of one element that setNormalized writes without allocating.
constexpr int32_t kMaxComponents = 16;

} // namespace

CAudioExtParam::~CAudioExtParam() {
    // No change may reach a half-destroyed observer, and no hand-over may wait for one.
    detach();
    if (paramCollector && requested.load(std::memory_order_acquire)) paramCollector->applyRequests();
    if (paramCollector && queued.load(std::memory_order_acquire)) paramCollector->handOvers().apply(true);
}

CError* CAudioExtParam::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    normalised.store(0.0, std::memory_order_relaxed);
    hostBridge = nullptr;

    CAudioParamCollector* collector = nullptr;
    if (CError* error = findObjectByAttr(collector, CString("param-collector"), true))
        return passError(error, fullName);
    paramCollector = collector;

    extName = getAttrString(CString("ext-name"));
    if (extName.isEmpty() || extName.length() > kMaxExtNameLength)
        return raiseError(fullName,
                          "@qorstr_CAudioExtParam_attrExtName_LongName Externalized parameter name '%1' is "
                          "too long",
                          extName);

    elementIndex = getAttrInt(CString("element-index"));
    group = getAttrInt(CString("group"));
    param = paramCollector->getParam(getAttrString(CString("param-name")));

    attach(paramCollector->changeHub(), reinterpret_cast<intptr_t>(param));

    CAudioParamLockScope scope(*param, nullptr);
    if (CAudioParamConverter* converter = boundConverter())
        normalised.store(converter->valueToNorm(param->info(), 0, currentValue()), std::memory_order_relaxed);
    return nullptr;
}

CError* CAudioExtParam::deinit() {
    // What the audio thread handed over is written before the parameter is let go (processing has
    // stopped: a request still waiting is handed over here first).
    if (paramCollector && requested.load(std::memory_order_acquire)) paramCollector->applyRequests();
    if (paramCollector && queued.load(std::memory_order_acquire)) paramCollector->handOvers().apply(true);
    detach();
    return CObject::deinit();
}

CAudioParamConverter* CAudioExtParam::boundConverter() const {
    if (!param || !param->info().defined) return nullptr;
    return param->info().converter(0);
}

double CAudioExtParam::currentValue() const {
    // Element `elementIndex` of the group when the group holds it, else its default (element 0 of the
    // default beyond the default's end); 0.0 without a storage format.
    if (!param->currentValues().isFormatSet()) return 0.0;
    return param->currentValues().elementValue(group, elementIndex, 0);
}

double CAudioExtParam::defaultValue() const {
    const double* def = param->currentValues().defaultElement(elementIndex);
    return def ? def[0] : 0.0;
}

void CAudioExtParam::setNormalized(double x) {
    if (!param || !std::isfinite(x)) return;
    x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
    if (paramCollector) {
        if (paramCollector->isAudioThread()) {
            handOver(x);
            return;
        }
        if (!CAudioParamThreadRole::usesLocks() && paramCollector->isRunning()) {
            request(x);
            return;
        }
    }

    // A thread that takes the lock only because processing does not run stays what it was.
    CAudioParamThreadRole::KeepMark keep;
    CAudioParamLockScope scope(*param, nullptr);
    if (!boundConverter()) return;
    if (x == normalised.load(std::memory_order_relaxed)) return;
    normalised.store(x, std::memory_order_relaxed);
    writeLocked(x, scope, CAudioParamSetContext());
}

void CAudioExtParam::writeLocked(double x, CAudioParamLockScope& scope, const CAudioParamSetContext& context) {
    CAudioParamConverter* converter = boundConverter();
    if (!converter) return;
    const CAudioParamInfo& info = param->info();
    CAudioParamStorage& current = param->currentValues();
    const CAudioParamFormat& format = current.isFormatSet() ? current.format() : info.format;
    const int32_t esize = format.esize;
    if (esize < 1 || esize > kMaxComponents || format.dtype != CAudioParamFormat::kNumbers || group < 0 ||
        elementIndex < 0)
        return;

    // Component 0 takes the new value; further components keep what the element reads now.
    double values[kMaxComponents];
    values[0] = converter->normToValue(info, 0, x);
    for (int32_t j = 1; j < esize; ++j)
        values[j] = current.isFormatSet() ? current.elementValue(group, elementIndex, j) : 0.0;

    // The value setter fills the elements missing before elementIndex with their defaults, in the same
    // change.
    param->setValues(CAudioParamValueChange::ofElement(group, elementIndex, format, values, this), &scope,
                     context);
}

void CAudioExtParam::request(double x) {
    // No lock on this thread: the info of a bound parameter is written only while the graph is built.
    const CAudioParamInfo& info = param->info();
    if (!info.defined || !info.converter(0)) return;
    // `normalised` holds the latest value requested already, or the value applied when none waits.
    if (x == normalised.load(std::memory_order_relaxed)) return;
    normalised.store(x, std::memory_order_relaxed);
    requestedValue.store(x, std::memory_order_seq_cst);
    paramCollector->request(this);
}

void CAudioExtParam::applyRequest() {
    if (!param || !paramCollector) return;
    sendToAudioSide(requestedValue.load(std::memory_order_seq_cst));
}

void CAudioExtParam::handOver(double x) {
    // No lock on this thread: the info of a bound parameter is written only while the graph is built.
    const CAudioParamInfo& info = param->info();
    CAudioParamConverter* converter = info.defined ? info.converter(0) : nullptr;
    if (!converter) return;
    if (x == normalised.load(std::memory_order_relaxed)) return;
    normalised.store(x, std::memory_order_relaxed);
    sendToAudioSide(x);
}

void CAudioExtParam::sendToAudioSide(double x) {
    const CAudioParamInfo& info = param->info();
    CAudioParamConverter* converter = info.defined ? info.converter(0) : nullptr;
    if (!converter) return;

    // Read before the change goes to the audio side: a change queued by another thread after this
    // read may reach the audio side after this one, and the non-audio side then sends it again. So it
    // does for a change that did not go behind the pending ones (serial -1).
    int64_t serial = param->graphSerial();
    const CAudioParamFormat& format = info.format;
    const int32_t esize = format.esize;
    bool delivered = false;
    if (esize >= 1 && esize <= kMaxComponents && format.dtype == CAudioParamFormat::kNumbers && group >= 0 &&
        elementIndex >= 0) {
        // The change of the element alone: the audio side's storages fill the elements missing before
        // it from their default rows, as the value setter fills them in the current values. Further
        // components keep what the audio side holds; its applied values (this thread's own) tell that
        // only while no change of the parameter is in flight, otherwise the change goes to the audio
        // side from the thread that applies the hand-over.
        const CAudioParamStorage& applied = param->appliedValues;
        if (esize == 1 || (param->inFlight.isEmpty() && applied.isFormatSet() && applied.format() == format)) {
            double values[kMaxComponents];
            values[0] = converter->normToValue(info, 0, x);
            for (int32_t j = 1; j < esize; ++j)
                values[j] = applied.elementValue(group, elementIndex, j);
            // Given to the listeners at once (ahead of what is pending), it is sent again when applied.
            delivered = paramCollector->handOverChange(
                param, CAudioParamValueChange::ofElement(group, elementIndex, format, values, this));
        }
    }
    if (!delivered) serial = -1;

    m_slot.write(x, serial, this);
    paramCollector->handOvers().queue(this);
}

void CAudioExtParam::applyHandOver() {
    if (!param) return;
    // The audio thread took records of its reserve if the shared list had none: they come back here.
    if (paramCollector) paramCollector->fillAudioRecords();
    const CAudioParamHandOverSlot::Value slot = m_slot.read();
    const double x = slot.value;
    const int64_t serial = slot.serial;
    const uint32_t sequence = slot.sequence;
    // Queued again while the last round read the slot already: that round wrote this value.
    if (sequence == m_appliedSequence) return;
    m_appliedSequence = sequence;
    CAudioParamLockScope scope(*param, nullptr);
    if (!boundConverter()) return;
    CAudioParamSetContext context;
    context.handedOver = serial;
    writeLocked(x, scope, context);
    // A change of the element made meanwhile by another road moved `normalised`; the host's value is
    // the one just written, unless the audio thread has a newer one already (it stores `normalised`
    // before its slot, and sets nothing equal to what `normalised` holds: the exchange fails then).
    // A request still waiting holds the host's latest value in `normalised` already.
    double seen = normalised.load(std::memory_order_relaxed);
    if (seen != x && m_slot.unchangedSince(sequence) && !requested.load(std::memory_order_acquire))
        normalised.compare_exchange_strong(seen, x, std::memory_order_relaxed);
}

void CAudioExtParam::onBridgeEvent(const CBridgeEvent* event) {
    const auto* e = static_cast<const CAudioParamChangeEvent*>(event);
    if (!e || !e->change || !param) return;
    const CAudioParamValueChange& change = *e->change;
    if (!change.isAllRows()) {
        if (change.source == this || change.row != group) return;
        if (elementIndex < change.firstElement ||
            int64_t(elementIndex) > int64_t(change.firstElement) + change.elementCount - 1)
            return;
    }
    // Announced after the parameter's lock was left: the scope takes it to read the values and hands the
    // automation call to the event's collecting scope.
    CAudioParamLockScope scope(*param, e->scope);
    CAudioParamConverter* converter = boundConverter();
    if (!converter) return;
    const double n = converter->valueToNorm(param->info(), 0, currentValue());
    if (n == normalised.load(std::memory_order_relaxed)) return;
    normalised.store(n, std::memory_order_relaxed);
    if (hostBridge) scope.addOrReplaceAutomation(hostBridge, uint32_t(extIndex), n);
}

CString CAudioExtParam::getLabel() {
    if (!param) return CString();
    CAudioParamLockScope scope(*param, nullptr);
    CAudioParamConverter* converter = boundConverter();
    return converter ? converter->label : CString();
}

CString CAudioExtParam::getDisplay() {
    return normalizedToText(normalised.load(std::memory_order_relaxed));
}

CString CAudioExtParam::normalizedToText(double x) {
    if (!param) return CString();
    CAudioParamLockScope scope(*param, nullptr);
    CAudioParamConverter* converter = boundConverter();
    if (!converter) return CString();
    const CAudioParamInfo& info = param->info();
    return converter->valueToText(info, 0, converter->normToValue(info, 0, x),
                                  &param->currentValues().items(), CAudioParamConverter::Automation);
}

double CAudioExtParam::textToNormalized(const CString& text) {
    if (!param) return 0.5;
    CAudioParamLockScope scope(*param, nullptr);
    CAudioParamConverter* converter = boundConverter();
    if (!converter) return 0.5;
    const CAudioParamInfo& info = param->info();
    bool ok = false;
    double value = converter->textToValue(info, 0, text, &ok);
    if (!ok) value = defaultValue();
    return converter->valueToNorm(info, 0, value);
}

// ---------------------------------------------------------------------------------------------------
// The list

CError* CAudioExtParamList::onChildAdded(CObject* child) {
    if (auto* ext = dynamic_cast<CAudioExtParam*>(child)) {
        if (items.count() == items.capacity()) items.setCapacity(2 * items.count() + 1);
        items.append(ext);
    }
    return nullptr;
}

void CAudioExtParamList::onRemoveChild(CObject* child) {
    auto* ext = dynamic_cast<CAudioExtParam*>(child);
    if (!ext) return;
    for (int32_t i = 0; i < items.count(); ++i) {
        if (items[i] == ext) {
            items.removeAt(i);
            return;
        }
    }
}

} // namespace qor
