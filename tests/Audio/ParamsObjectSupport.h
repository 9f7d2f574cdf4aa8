// Helpers of the parameter value object tests: infos built field by field, changes, a recording undo
// entry, a stand-in collector that queues (and merges) changes under an audio environment's lock and
// records what it was given, and a host bridge that checks the parameter locks are free when it runs.
#pragma once

#include "TestBytes.h"
#include "TestErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeQueue.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CBridge.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"
#include "TestStrings.h"

namespace objparamtest {

using Values = std::vector<double>;
using Bytes = qortest::Bytes;

// A byte vector built field by field in the stream encodings.
struct B : qortest::ByteBuilder<B> {
    // A numeric storage record (version 1) of the rows.
    B& numericRecord(int32_t esize, const std::vector<Values>& rows) {
        i32(1).i32(esize).i32(0).i32(int32_t(rows.size()));
        for (const Values& row : rows) {
            i32(int32_t(row.size()) / esize);
            for (double v : row)
                f64(v);
        }
        return *this;
    }
};

// Collects the debug lines while alive.
struct DebugLines : qor::CDebugLogHook {
    DebugLines() { qor::setDebugLogHook(this); }
    ~DebugLines() override { qor::setDebugLogHook(nullptr); }
    void debugLine(const qor::CString& line) override { lines.push_back(line.toUtf8()); }
    std::vector<std::string> lines;
};

using qortest::S;

using qortest::errorText;

// A numeric info: esize components with ranges (min, max), and default rows.
inline void makeNumericInfo(qor::CAudioParamInfo& info, const char* name, int32_t esize,
                            std::initializer_list<Values> rows, double minimum = 0.0,
                            double maximum = 100.0) {
    info.defined = false;
    info.name = S(name);
    info.format = qor::CAudioParamFormat();
    info.format.esize = esize;
    info.format.dtype = qor::CAudioParamFormat::kNumbers;
    info.minValues.setCount(0);
    info.maxValues.setCount(0);
    for (int32_t j = 0; j < esize; ++j) {
        info.minValues.append(minimum);
        info.maxValues.append(maximum);
    }
    info.defaultRows.clearOwned();
    for (const Values& row : rows) {
        qor::CAudioParamDefaultRow* r = info.defaultRows.appendNew();
        r->setCount(int32_t(row.size()));
        for (size_t i = 0; i < row.size(); ++i)
            (*r)[int32_t(i)] = row[i];
    }
}

// A string info whose default rows hold the given texts.
inline void makeStringInfo(qor::CAudioParamInfo& info, const char* name,
                           std::initializer_list<std::vector<std::string>> rows) {
    info.defined = false;
    info.name = S(name);
    info.format = qor::CAudioParamFormat();
    info.format.esize = 1;
    info.format.dtype = qor::CAudioParamFormat::kStrings;
    info.minValues.setCount(0);
    info.maxValues.setCount(0);
    info.minValues.append(0.0);
    info.maxValues.append(qor::CAudioParamInfo::kItemRangeMax);
    info.items.clear();
    info.defaultRows.clearOwned();
    for (const auto& row : rows) {
        qor::CAudioParamDefaultRow* r = info.defaultRows.appendNew();
        r->setCount(int32_t(row.size()));
        for (size_t i = 0; i < row.size(); ++i)
            (*r)[int32_t(i)] = double(info.items.addString(S(row[i].c_str())));
    }
}

// A numeric change of one row.
inline qor::CAudioParamValueChange numbers(const qor::CAudioParamFormat& format, int32_t row, int32_t first,
                                           const Values& values, bool truncate = false,
                                           const void* source = nullptr) {
    qor::CAudioParamValueChange change;
    change.row = row;
    change.firstElement = first;
    change.elementCount = format.esize > 0 ? int32_t(values.size()) / format.esize : 0;
    change.truncate = truncate;
    change.source = source;
    change.format = format;
    change.values = values.empty() ? nullptr : values.data();
    return change;
}

// The numbers of a row (length * esize).
inline Values rowOf(const qor::CAudioParamStorage& storage, int32_t row) {
    const double* v = storage.rowValues(row);
    const int32_t n = storage.rowLength(row) * (storage.esize() > 0 ? storage.esize() : 1);
    return v ? Values(v, v + n) : Values();
}

// The texts of a string row.
inline std::vector<std::string> textsOf(const qor::CAudioParamStorage& storage, int32_t row) {
    std::vector<std::string> out;
    const double* v = storage.rowValues(row);
    for (int32_t i = 0; v && i < storage.rowLength(row); ++i)
        out.push_back(storage.items().getString(qor::CAudioParamStorage::itemIndex(v[i])).toUtf8());
    return out;
}

// A change as it was seen: the fields and a copy of its numbers (or texts).
struct Seen {
    int32_t row;
    int32_t first;
    int32_t count;
    bool truncate;
    const void* source;
    int32_t serial;
    Values values;
    std::vector<std::string> texts;
    bool immediate = false;
    double time = 0.0;
};

inline Seen seenOf(const qor::CAudioParamValueChange& c) {
    Seen s{c.row, c.firstElement, c.elementCount, c.truncate, c.source, c.format.infoSerial, {}, {}};
    if (c.values && c.elementCount > 0) {
        if (c.format.dtype == 0) {
            s.values.assign(c.values, c.values + int64_t(c.elementCount) * c.format.esize);
        } else {
            for (int32_t i = 0; i < c.elementCount; ++i)
                s.texts.push_back(
                    c.items ? c.items->getString(qor::CAudioParamStorage::itemIndex(c.values[i])).toUtf8()
                            : "");
        }
    }
    return s;
}

// An undo entry that records every call.
struct RecordingUndo : qor::CAudioParamUndoRecorder {
    struct Call {
        bool before;
        std::string name;
        int32_t row;
        bool empty;
        Values values; // the row as the storage held it at the call
    };
    void recordBefore(const qor::CString& name, int32_t row, const qor::CAudioParamStorage& storage,
                      bool empty) override {
        calls.push_back({true, name.toUtf8(), row, empty, rowOf(storage, row)});
    }
    void recordAfter(const qor::CString& name, int32_t row, const qor::CAudioParamStorage& storage,
                     bool empty) override {
        calls.push_back({false, name.toUtf8(), row, empty, rowOf(storage, row)});
    }
    std::vector<Call> calls;
};

// The collector's part that parameters call: changes are queued (merged while processing runs) into a
// pending queue under the environment's lock, as the collector does; every change is also recorded.
class TestCollector : public qor::CAudioParamCollectorLink {
public:
    ~TestCollector() override { delete pending; }

    void queueChange(qor::CAudioParam* param, const qor::CAudioParamValueChange& change, bool immediate,
                     double time) override {
        if (record) {
            Seen s = seenOf(change);
            s.immediate = immediate;
            s.time = time;
            seen.push_back(s);
        }
        qor::sys::ScopedLock locked(env.lock());
        if (!pending) pending = new qor::CAudioParamChangeQueue();
        if (!env.isSuspended() && pending->merge(param, change, time)) return;
        qor::CError* error = pending->push(param, change, time);
        EXPECT_EQ(error, nullptr);
        delete error;
    }
    qor::CBridgeBase* changeHub() override { return &hub; }
    qor::CObject* pathOrigin() override { return origin; }

    // Takes the pending queue (null when nothing is pending), as the audio thread does once per block.
    qor::CAudioParamChangeQueue* detach() {
        qor::sys::ScopedLock locked(env.lock());
        qor::CAudioParamChangeQueue* taken = pending;
        pending = nullptr;
        return taken;
    }
    // Adopts a batch or appends its changes (merging while processing runs); the batch stays the
    // caller's unless adopted (then the pointer becomes null).
    void takeBatch(qor::CAudioParamChangeQueue*& batch) {
        qor::sys::ScopedLock locked(env.lock());
        if (!pending) {
            pending = batch;
            batch = nullptr;
            return;
        }
        for (qor::CAudioParamQueueNode* node = batch->first(); node; node = node->next) {
            qor::CAudioParamQueuedChange* q = node->change;
            if (!env.isSuspended() && pending->merge(q->param, q->change, q->time)) continue;
            qor::CError* error = pending->append(q);
            ++appendedFromBatches;
            EXPECT_EQ(error, nullptr);
            delete error;
        }
    }

    qor::CAudioEnv env;
    qor::CBridgeBase hub;
    qor::CObject* origin = nullptr;
    qor::CAudioParamChangeQueue* pending = nullptr;
    bool record = true;
    std::vector<Seen> seen;
    int appendedFromBatches = 0; // batch changes shared with the pending queue (guarded by env's lock)
};

// True when no thread holds the parameter's lock: another thread tries to take it.
inline bool lockIsFree(qor::CAudioParam& param) {
    bool free = false;
    std::thread probe([&] {
        if (param.lock().tryEnter()) {
            free = true;
            param.lock().leave();
        }
    });
    probe.join();
    return free;
}

// A host that checks, at every call, that the watched parameters' locks are free.
struct CheckingHost : qor::CAudioExtParamHostBridge {
    void automateParam(uint32_t index, double value) override {
        calls.push_back({index, value});
        for (qor::CAudioParam* p : watched)
            if (!lockIsFree(*p)) ++callsUnderLock;
    }
    struct Call {
        uint32_t index;
        double value;
    };
    std::vector<Call> calls;
    std::vector<qor::CAudioParam*> watched;
    int callsUnderLock = 0;
};

// An external parameter: observes one parameter through the collector's hub and asks the host to
// automate it, through the scope's deferred calls, with each change's first number.
struct ExternalParam : qor::CBridge {
    ExternalParam(qor::CBridgeBase& hub, qor::CAudioParam& param, CheckingHost& h, uint32_t i)
        : host(h), index(i) {
        attach(&hub, reinterpret_cast<intptr_t>(&param));
    }
    ~ExternalParam() override { detach(); }
    void onBridgeEvent(const qor::CBridgeEvent* event) override {
        const auto* e = static_cast<const qor::CAudioParamChangeEvent*>(event);
        ++events;
        const double v = e->change->values && e->change->elementCount > 0 ? e->change->values[0] : -1.0;
        e->scope->addAutomation(&host, index, v);
    }
    CheckingHost& host;
    uint32_t index;
    int events = 0;
};

} // namespace objparamtest
