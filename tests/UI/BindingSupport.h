// The fixture of the binding cases: the parameter-interface tree of the interface tests (a small
// registry of test parameters under "audio", the collector, the base connector) with the audio
// interface base and a real audio interface client "ui.interface-client" whose connector records every
// request it passes on; the binding classes; recording owners of UI parameters in manual and declared
// mode; helpers that make bridges, UI parameters and parameters.
#pragma once

#include "Audio/InterfaceSupport.h"
#include "Core/ObjectTestSupport.h"

#include <map>
#include <sstream>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizCollector.h"
#include "Core/CMemoryReader.h"
#include "Core/CNotifyServer.h"
#include "UI/BindingCreators.h"
#include "UI/CDynListColorSwatch.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CStateSwitch.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUndoGroup.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"
#include "UI/CValueListAudio.h"

namespace bindtest {

using namespace iftest;
using qor::CParamBridge;
using qor::CUIParam;
using qor::CUIParamValue;

// A value record with its first components.
inline CUIParamValue makeValue(double v0, double v1 = 0.0) {
    CUIParamValue v;
    v.v[0] = v0;
    v.v[1] = v1;
    return v;
}

// One request as the client sent it: the name and its arguments read as far as a case needs them.
struct Request {
    std::string name;
    Bytes bytes; // the whole message
    // The integers after the name (as many as asked for).
    std::vector<int32_t> ints(int n) const {
        qor::CMemoryReader r(bytes.data(), int32_t(bytes.size()));
        qor::CString s;
        EXPECT_EQ(r.readString(s), nullptr);
        std::vector<int32_t> out;
        for (int i = 0; i < n; ++i) {
            int32_t v = 0;
            EXPECT_EQ(r.readInt(v), nullptr);
            out.push_back(v);
        }
        return out;
    }
    // The text after the name and `skip` integers.
    std::string text(int skip) const {
        qor::CMemoryReader r(bytes.data(), int32_t(bytes.size()));
        qor::CString s;
        EXPECT_EQ(r.readString(s), nullptr);
        for (int i = 0; i < skip; ++i) {
            int32_t v = 0;
            EXPECT_EQ(r.readInt(v), nullptr);
        }
        EXPECT_EQ(r.readString(s), nullptr);
        return s.toUtf8();
    }
    // A "change-param": listener id, undo id, then the value change.
    struct Change {
        int32_t listener = 0;
        int32_t undo = 0;
        int32_t row = 0;
        int32_t first = 0;
        int32_t count = 0;
        bool truncate = false;
        Values values;
    };
    Change change() const {
        Change c;
        qor::CMemoryReader r(bytes.data(), int32_t(bytes.size()));
        qor::CString s;
        EXPECT_EQ(r.readString(s), nullptr);
        EXPECT_EQ(r.readInt(c.listener), nullptr);
        EXPECT_EQ(r.readInt(c.undo), nullptr);
        qor::CAudioParamValueChangeHolder holder;
        qor::CAudioParamValueChange v;
        EXPECT_EQ(qor::CAudioParamStorage::loadValueChange(holder, r, v), nullptr);
        c.row = v.row;
        c.first = v.firstElement;
        c.count = v.elementCount;
        c.truncate = v.truncate;
        for (int32_t i = 0; i < v.elementCount * v.format.esize; ++i)
            c.values.push_back(v.values[i]);
        return c;
    }
};

// The client connector that records each request before the base runs it.
class RecordingConnector : public qor::CParamInterfaceClientConnectorUni {
public:
    bool sendClientData(const qor::CByteBuffer& message) override {
        Request r;
        r.bytes.assign(message.data(), message.data() + message.size());
        qor::CMemoryReader reader(message.data(), int32_t(message.size()));
        qor::CString name;
        if (!reader.readString(name)) r.name = name.toUtf8();
        sent.push_back(r);
        return qor::CParamInterfaceClientConnectorUni::sendClientData(message);
    }
    // The requests of these names (all but the listen/unlisten traffic when empty).
    std::vector<Request> of(std::initializer_list<const char*> names = {}) const {
        std::vector<Request> out;
        for (const Request& r : sent) {
            bool keep = names.size() == 0 ? (r.name != "listen-param" && r.name != "unlisten-param" &&
                                             r.name != "request-undo-history")
                                          : false;
            for (const char* n : names)
                if (r.name == n) keep = true;
            if (keep) out.push_back(r);
        }
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Request& r : of())
            out.push_back(r.name);
        return out;
    }
    std::vector<Request> sent;
};

// An owner of UI parameters in manual mode: records its calls.
class Owner : public qor::CObject, public qor::CUIParamUpdateHandler {
public:
    using qor::CObject::operator new;
    using qor::CObject::operator delete;
    static std::string nameOf(CUIParam* p) { return p->getAttrString(qor::CString("name")).toUtf8(); }
    void uiParamRegistered(CUIParam* p) override { log.push_back("registered " + nameOf(p)); }
    void uiParamActivated(CUIParam* p) override { log.push_back("active " + nameOf(p)); }
    void uiParamDeactivated(CUIParam* p) override { log.push_back("inactive " + nameOf(p)); }
    qor::CError* updateUIParam(CUIParam* p, int32_t first, int32_t count) override {
        log.push_back("update " + nameOf(p) + " " + std::to_string(first) + "," + std::to_string(count));
        return nullptr;
    }
    // The updates since the last call, without the names.
    std::vector<std::string> updates() {
        std::vector<std::string> out;
        for (const std::string& line : log)
            if (line.rfind("update ", 0) == 0) out.push_back(line.substr(line.rfind(' ') + 1));
        log.clear();
        return out;
    }
    std::vector<std::string> log;
};

// An owner in declared mode that declares ".a" and ".b" (activity-relevant) in its init.
class DeclaredOwner : public Owner {
public:
    qor::CError* init() override {
        if (qor::CError* e = qor::CObject::init()) return e;
        isMissingAllowed = getAttrBool(qor::CString("missing-allowed"));
        declareUIParam(qor::CString(".a"), true);
        declareUIParam(qor::CString(".b"), true);
        return nullptr;
    }
    qor::CError* updateRegisteredUIParam(const qor::CUIParamUpdate& u) override {
        log.push_back("declared " + std::to_string(u.index) + " " + std::to_string(u.firstElement) + "," +
                      std::to_string(u.elementCount));
        return nullptr;
    }
};

// A colour swatch of fixed colours for the routing labels.
class TestSwatch : public qor::CDynListColorSwatch {
public:
    void getList(int32_t, qor::CStringArray& out, int32_t) override {
        out.clearOwned();
        out.append(qor::CString("red"));
        out.append(qor::CString("blue"));
    }
};

// Records the events it is made to listen to (handler "log"): "<event> <index parameter>".
class EventLog : public qor::CObject {
public:
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CObject::registerHandlers(d);
        d->setParamEventHandler(qor::CString("log"), [](qor::CObject* o, qor::CAttrMap* params) -> qor::CError* {
            auto* self = static_cast<EventLog*>(o);
            std::string line = params->findOrInsertText("event-name").getString().toUtf8();
            const qor::CString& index = params->findOrInsertText("index").getString();
            if (!index.isEmpty()) line += " " + index.toUtf8();
            self->lines.push_back(line);
            if (self->onEvent) self->onEvent();
            return nullptr;
        });
    }
    void follow(qor::CObject* sender, const char* event) {
        listenObject(sender->fullName, qor::CString(event), qor::CString("log"));
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    std::vector<std::string> lines;
    std::function<void()> onEvent;
};

inline const qor::CCreatorEntry* bindingTestCreatorTable() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:recording-connector", RecordingConnector), QOR_CREATOR("test:owner", Owner),
        QOR_CREATOR("test:event-log", EventLog),
        QOR_CREATOR("test:declared-owner", DeclaredOwner), QOR_CREATOR("test:swatch", TestSwatch),
        QOR_CREATOR_END};
    return table;
}

// A host whose counts a case may change.
struct Host : qor::CAudioInterfaceDataProvider {
    int32_t getInternalChannelCount() override { return channels; }
    int32_t getGroupCount() override { return groups; }
    int32_t getInputChannelCount() override { return ins; }
    int32_t getOutputChannelCount() override { return outs; }
    int32_t getSideChainInputCount() override { return side; }
    double getSampleRate() override { return 48000.0; }
    void beginParamEdit(qor::CAudioParam*, int32_t, int32_t) override { ++begins; }
    void endParamEdit(qor::CAudioParam*, int32_t, int32_t) override { ++ends; }
    void importChannelLabels() override {}
    int32_t channels = 4;
    int32_t groups = 2;
    int32_t ins = 4;
    int32_t outs = 2;
    int32_t side = 0;
    std::atomic<int> begins{0};
    std::atomic<int> ends{0};
};

class BindingTree : public InterfaceTree {
protected:
    void SetUp() override {
        InterfaceTree::SetUp();
        // The editor's tree raises events: it needs a notification server (shared by its descendants).
        uiRoot->setNotifyServer(new qor::CNotifyServer());
        ui->notifyServer = uiRoot->notifyServer;
        ASSERT_EQ(qor::buildClassRegistry({qor::bindingCreatorTable(), bindingTestCreatorTable()}), nullptr);
        defineEnableViz();
        viz = make<qor::CAudioVizCollector>(root, "audio:viz-collector", "viz-collector",
                                            {{"env", "audio-env"}, {"param-collector", "param-collector"}});
        aib = make<qor::CAudioInterfaceBase>(root, "audio:interface-base", "interface-base-audio",
                                             {{"base-connector", "interface-base-connector"},
                                              {"param-collector", "param-collector"},
                                              {"viz-collector", "viz-collector"},
                                              {"undo-count-max", "64"}});
        ASSERT_NE(aib, nullptr);
        aib->setDataProvider(&host);
    }
    void TearDown() override {
        qor::sys::pumpMessages();
        qor::CObject::destroyObject(uiRoot);
        uiRoot = nullptr;
        qor::sys::pumpMessages();
        if (aib) aib->setDataProvider(nullptr);
        InterfaceTree::TearDown();
    }
    // The editor's client "ui.interface-client" (after the parameters are defined); `groupNames` names
    // the group-names parameter.
    void openEditor(const std::string& groupNames = "") {
        conn = make<RecordingConnector>(ui, "test:recording-connector", "conn",
                                        {{"base-connector", "interface-base-connector"}});
        Attrs attrs{{"client-connector", "^conn"}};
        if (!groupNames.empty()) attrs.push_back({"group-names-param", groupNames});
        client = make<qor::CAudioInterfaceClient>(ui, "audio:interface-client", "interface-client", attrs);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(client->fullName.toUtf8(), "ui.interface-client");
        conn->sent.clear();
    }
    // A numeric parameter "plugin.modMain.<name>" with a visual name.
    qor::CAudioParam* param(const std::string& name, const char* visual, const char* def, bool singleGroup = false,
                            const char* esize = "1", const char* minimum = "0", const char* maximum = "100",
                            const char* converter = "real") {
        define("modMain." + name, {{"name", "audio.modMain." + name},
                                   {"visual-name", visual},
                                   {"element-size", esize},
                                   {"min-values", minimum},
                                   {"max-values", maximum},
                                   {"def-values", def},
                                   {"converter", converter},
                                   {"is-single-group", singleGroup ? "true" : "false"}});
        return defined("plugin.modMain." + name);
    }
    CParamBridge* bridge(const char* name, const std::string& param, qor::CObject* parent = nullptr) {
        return make<CParamBridge>(parent ? parent : ui, "ui:param-bridge", name,
                                  {{"interface-client", "ui.interface-client"}, {"param", param}});
    }
    // Run-time templates declared on `where` (visible from its subtree): "ui:ui-param" and the given ones.
    void declareTemplates(qor::CObject* where, std::vector<objtest::Entry> extra = {}) {
        objtest::Entry node("core:object", where->getAttrString(qor::CString("name")).toUtf8());
        node.child(objtest::templateEntry("ui:ui-param", "ui:ui-param", objtest::Entry()));
        for (const objtest::Entry& e : extra)
            node.child(e);
        static int serial = 0;
        const std::string name = "binding-templates-" + std::to_string(++serial);
        objtest::registerDescription(name, objtest::compile(node));
        EXPECT_EQ(errorText(where->loadFromResource(qor::CString(name.c_str()), false)), "");
    }
    EventLog* eventLog(const char* name = "log") { return make<EventLog>(ui, "test:event-log", name, {}); }
    // A value list below `parent` whose manual items are the texts (paragraph children).
    qor::CValueList* valueList(qor::CObject* parent, const char* name, std::initializer_list<const char*> texts,
                               const Attrs& attrs = {}) {
        auto* list = make<qor::CValueList>(parent, "ui:value-list-manual", name, attrs);
        setItems(list, texts);
        return list;
    }
    void setItems(qor::CValueList* list, std::initializer_list<const char*> texts) {
        while (!list->children.isEmpty())
            qor::CObject::destroyObject(list->children[list->children.count() - 1]);
        int n = 0;
        for (const char* t : texts)
            make<qor::CObject>(list, "ui:textview-p", ("p" + std::to_string(n++)).c_str(), {{"content", t}});
        EXPECT_EQ(errorText(list->runEvent(qor::CString("update-values"))), "");
    }
    static std::vector<std::string> strings(const qor::CStringArray& a) {
        std::vector<std::string> out;
        for (const qor::CString* s : a)
            out.push_back(s->toUtf8());
        return out;
    }
    Owner* owner(const char* name, qor::CObject* parent = nullptr) {
        return make<Owner>(parent ? parent : ui, "test:owner", name, {});
    }
    CUIParam* uiParam(qor::CObject* parent, const char* name, const Attrs& attrs, std::string* error = nullptr) {
        return make<CUIParam>(parent, "ui:ui-param", name, attrs, error);
    }
    // The requests since the last call, then forgets them.
    std::vector<Request> take(std::initializer_list<const char*> names = {}) {
        std::vector<Request> out = conn->of(names);
        conn->sent.clear();
        return out;
    }
    std::vector<std::string> takeNames() {
        std::vector<std::string> out = conn->names();
        conn->sent.clear();
        return out;
    }
    std::vector<std::string> history() {
        std::vector<std::string> out;
        for (const qor::CString* n : client->undoHistoryNames())
            out.push_back(n->toUtf8());
        return out;
    }
    static CUIParamValue value(double v0, double v1 = 0.0) { return makeValue(v0, v1); }

    Host host;
    qor::CAudioVizCollector* viz = nullptr;
    qor::CAudioInterfaceBase* aib = nullptr;
    RecordingConnector* conn = nullptr;
    qor::CAudioInterfaceClient* client = nullptr;
};

} // namespace bindtest
