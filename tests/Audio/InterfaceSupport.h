// Helpers of the parameter-interface tests: the instance tree of the parameter tests with a base
// connector and an interface base, a user-interface tree (its own root, an event-bridge thread owner)
// with client connectors, a recording client, a recording base and message composition.
#pragma once

#include "ParamsRegistrySupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CParamInterface.h"
#include "Audio/CParamInterfaceBase.h"
#include "Audio/CParamInterfaceClient.h"
#include "Audio/CParamInterfaceUni.h"
#include "Audio/InterfaceCreators.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MessagePump.h"

namespace iftest {

using namespace regtest;

// Aborts the process when a threads scenario has not finished in time: a deadlock becomes a failure.
class Watchdog {
public:
    explicit Watchdog(const char* what, int seconds = 60)
        : m_thread([this, what, seconds] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; })) {
                  std::fprintf(stderr, "watchdog: '%s' did not finish in %d s (deadlock?)\n", what, seconds);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// One message as the client saw it: the event name and the bytes after it.
struct Got {
    std::string name;
    Bytes args;
};

inline Bytes messageBytes(const qor::CByteBuffer& b) {
    return Bytes(b.data(), b.data() + b.size());
}

// Little-endian readers over argument bytes.
struct ArgReader {
    const Bytes& b;
    size_t pos = 0;
    int32_t i32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t(b.at(pos + k)) << (8 * k);
        pos += 4;
        return int32_t(v);
    }
    std::string str() {
        const int32_t n = i32();
        std::string s(b.begin() + long(pos), b.begin() + long(pos) + n);
        pos += size_t(n);
        return s;
    }
    bool atEnd() const { return pos == b.size(); }
};

// The client end: records every notification; "fail" returns an error, "ask" runs g_ask.
class RecordingClient : public qor::CParamInterfaceClient {
public:
    static qor::CError* record(qor::CObject* o) {
        auto* self = static_cast<RecordingClient*>(o);
        qor::CMemoryReader* r = self->messageReader();
        Got got;
        // The reader stands after the name; the name is read again from the start.
        const int32_t pos = r->position();
        qor::CString name;
        EXPECT_EQ(r->setPosition(0), nullptr);
        EXPECT_EQ(r->readString(name), nullptr);
        got.name = name.toUtf8();
        const uint8_t* rest = r->getDirectData();
        const int32_t left = r->size() - pos;
        if (rest) got.args.assign(rest, rest + left);
        EXPECT_EQ(r->setPosition(pos), nullptr);
        self->lastReaderPosition = pos;
        self->received.push_back(got);
        if (self->onReceive) self->onReceive(self);
        return nullptr;
    }
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CParamInterfaceClient::registerHandlers(d);
        for (const char* name : {"update-param", "update-param-info", "update-undo-history",
                                 "update-registry", "registry-data", "viz-data", "note"}) {
            d->setEventHandler(qor::CString(name),
                               [](qor::CObject* o) -> qor::CError* { return RecordingClient::record(o); });
        }
        d->setEventHandler(qor::CString("fail"), [](qor::CObject* o) -> qor::CError* {
            RecordingClient::record(o);
            return qor::addError(nullptr, qor::CString("test"), 1, qor::CString(),
                                 qor::CString("Failed here."));
        });
    }
    std::vector<Got> received;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Got& g : received)
            out.push_back(g.name);
        return out;
    }
    int32_t lastReaderPosition = 0;
    std::function<void(RecordingClient*)> onReceive;
};

// A base that records its edit gestures and whether the request's locks were left when they came.
class RecordingBase : public qor::CParamInterfaceBase {
public:
    struct Edit {
        bool begin;
        int32_t row;
        int32_t element;
        bool locksFree;
        bool operator==(const Edit& o) const {
            return begin == o.begin && row == o.row && element == o.element;
        }
    };
    void beginParamEdit(qor::CAudioParam*, int32_t row, int32_t element) override {
        edits.push_back({true, row, element, recordLockState ? locksFree() : true});
    }
    void endParamEdit(qor::CAudioParam*, int32_t row, int32_t element) override {
        edits.push_back({false, row, element, recordLockState ? locksFree() : true});
    }
    // True when another thread can take the undo lock and the message lock right now.
    bool locksFree() {
        bool free = true;
        std::thread probe([&] {
            if (lock().tryEnter()) {
                lock().leave();
            } else {
                free = false;
            }
            if (messageLock().tryEnter()) {
                messageLock().leave();
            } else {
                free = false;
            }
        });
        probe.join();
        return free;
    }
    std::vector<Edit> edits;
    bool recordLockState = true;
};

inline const qor::CCreatorEntry* interfaceTestCreatorTable() {
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:param-interface-base", RecordingBase),
                                               QOR_CREATOR("test:interface-client", RecordingClient),
                                               QOR_CREATOR_END};
    return table;
}

// The plain client under a test tag (the audio client has the shipped one).
inline const qor::CCreatorEntry* clientTestCreatorTable() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:param-interface-client", qor::CParamInterfaceClient), QOR_CREATOR_END};
    return table;
}

// The instance tree of the parameter tests plus "interface-base-connector" and the recording base
// "pib", and a user-interface tree whose root points at the instance root.
class InterfaceTree : public Tree {
protected:
    void SetUp() override {
        Tree::SetUp();
        ASSERT_EQ(qor::buildClassRegistry({qor::eventBridgeCreatorTable(), qor::interfaceCreatorTable(),
                                           interfaceTestCreatorTable(), clientTestCreatorTable()}),
                  nullptr);
        connector = make<qor::CParamInterfaceBaseConnectorUni>(
            root, "other:param-interface-base-connector-uni", "interface-base-connector", {});
        base = make<RecordingBase>(root, "test:param-interface-base", "pib",
                                   {{"base-connector", "interface-base-connector"},
                                    {"param-collector", "param-collector"},
                                    {"undo-count-max", "32"}});
        ASSERT_NE(base, nullptr);
        connector->setBase(base);
        uiRoot = qor::CObject::create(&qor::baseDescriptor());
        uiRoot->initAsRoot();
        ASSERT_EQ(uiRoot->setAttrPointer(S("BaseConnectorRootPtr"), root, true), nullptr);
        ui = make<qor::CObject>(uiRoot, "ui:ui-event-bridge", "ui", {});
    }
    void TearDown() override {
        qor::sys::pumpMessages();
        qor::CObject::destroyObject(uiRoot);
        qor::sys::pumpMessages();
        Tree::TearDown();
    }

    // A client connector below "ui" with its recording client attached.
    struct End {
        qor::CParamInterfaceClientConnectorUni* connector = nullptr;
        RecordingClient* client = nullptr;
    };
    End openClient(const char* name = "interface-client-connector") {
        End end;
        end.connector = make<qor::CParamInterfaceClientConnectorUni>(
            ui, "other:param-interface-client-connector-uni", name,
            {{"base-connector", "interface-base-connector"}});
        const std::string clientName = std::string(name) + "-client";
        end.client = make<RecordingClient>(ui, "test:interface-client", clientName.c_str(),
                                           {{"client-connector", std::string("^") + name}});
        // The answer to the client's own "request-undo-history" is not part of what tests look at.
        if (end.client) end.client->received.clear();
        return end;
    }
    void closeClient(End& end) {
        qor::CObject::destroyObject(end.client);
        qor::CObject::destroyObject(end.connector);
        end = End();
    }

    // The definition of the visualisation enable parameter that the visualisation collector installs.
    void defineEnableViz() {
        define("param-enable-viz", {{"name", "audio.param-enable-viz"},
                                    {"element-size", "1"},
                                    {"min-values", "0"},
                                    {"max-values", "1"},
                                    {"def-values", "0"},
                                    {"converter", "real"}});
    }

    qor::CParamInterfaceBaseConnectorUni* connector = nullptr;
    RecordingBase* base = nullptr;
    qor::CObject* uiRoot = nullptr;
    qor::CObject* ui = nullptr;
};

// The interface tree with a one-element "plugin.modMain.gain" (1) and a four-element "plugin.modMain.eq"
// (1, 2, 3, 4) defined, and the client end "a" open.
class GainEqTree : public InterfaceTree {
protected:
    void SetUp() override {
        InterfaceTree::SetUp();
        defineNumbers("modMain.gain", "1");
        defineNumbers("modMain.eq", "1,2,3,4");
        gain = defined("plugin.modMain.gain");
        eq = defined("plugin.modMain.eq");
        a = openClient("a");
    }

    qor::CAudioParam* gain = nullptr;
    qor::CAudioParam* eq = nullptr;
    End a;
};

// A host of two channels in two groups, without a side chain, at a rate that may change from any thread;
// it ignores edit gestures and label imports.
struct StereoProvider : qor::CAudioInterfaceDataProvider {
    int32_t getInternalChannelCount() override { return 2; }
    int32_t getGroupCount() override { return 2; }
    int32_t getInputChannelCount() override { return 2; }
    int32_t getOutputChannelCount() override { return 2; }
    int32_t getSideChainInputCount() override { return 0; }
    double getSampleRate() override { return rate.load(); }
    void beginParamEdit(qor::CAudioParam*, int32_t, int32_t) override {}
    void endParamEdit(qor::CAudioParam*, int32_t, int32_t) override {}
    void importChannelLabels() override {}
    std::atomic<double> rate{44100.0};
};

// A message: the event name, then arguments appended by the caller.
struct Msg {
    explicit Msg(const char* name) : writer(name) {}
    Msg& i(int32_t v) {
        writer.writeInt(v);
        return *this;
    }
    Msg& s(const qor::CString& v) {
        writer.writeString(v);
        return *this;
    }
    Msg& change(const qor::CAudioParamValueChange& c) {
        writer.check(qor::CAudioParamStorage::saveValueChange(c, writer.stream()));
        return *this;
    }
    qor::CByteBuffer take() {
        qor::CByteBuffer out;
        writer.take(out);
        return out;
    }
    qor::CParamInterfaceWriter writer;
};

} // namespace iftest
