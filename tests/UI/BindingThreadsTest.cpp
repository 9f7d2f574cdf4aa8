// The binding under four threads, with fixed seeds and a watchdog that only turns a hang into a
// failure: the user-interface thread runs a fixed number of seeded rounds of gestures through UI
// parameters and a change group (drags, commits, cancels, bracketed changes, resets, copies to another
// group, group switches, undo) and builds and destroys the editor's binding tree again and again, while
// one host thread automates the same parameters, another switches programs, and the audio thread runs
// blocks. After quiescing: every bridge's copy equals the parameter's storage, every owner's last value
// equals its bridge, no undo step is left pending, the host's edit gestures are balanced, and no
// notification reached a bridge that was gone. Run under the thread sanitizer (the name carries
// "Threads").
#include "BindingSupport.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <set>

using namespace bindtest;
using qor::CString;

namespace {

// A bridge that knows whether it still exists when a notification reaches it.
std::mutex g_liveLock;
std::set<const void*> g_live;
std::atomic<int> g_lateNotifications{0};

class CheckedBridge : public CParamBridge {
public:
    CheckedBridge() {
        std::lock_guard<std::mutex> hold(g_liveLock);
        g_live.insert(this);
    }
    ~CheckedBridge() override {
        std::lock_guard<std::mutex> hold(g_liveLock);
        g_live.erase(this);
    }
    void updateParam(const qor::CAudioParamValueChange& change) override {
        {
            std::lock_guard<std::mutex> hold(g_liveLock);
            if (!g_live.count(this)) ++g_lateNotifications;
        }
        CParamBridge::updateParam(change);
    }
};

// Remembers the last value of element 0 in the UI parameter's group that each update brought.
class LastValueOwner : public Owner {
public:
    qor::CError* updateUIParam(CUIParam* p, int32_t, int32_t) override {
        last[p] = p->getValue(0, -1).v[0];
        return nullptr;
    }
    std::map<CUIParam*, double> last;
};

// Mirrors a parameter's storage from the notifications.
struct Mirror : qor::CParamInterfaceParamListener {
    qor::CError* updateParamInfo(qor::CInputStream& reader) override {
        qor::CAudioParamInfo info;
        return info.load(reader);
    }
    void updateParam(const qor::CAudioParamValueChange& change) override { storage.setValues(change); }
    qor::CAudioParamStorage storage;
};

const qor::CCreatorEntry* threadsTable() {
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:checked-bridge", CheckedBridge),
                                               QOR_CREATOR("test:last-value-owner", LastValueOwner),
                                               QOR_CREATOR_END};
    return table;
}

constexpr int kRounds = 600;

class BindingThreads : public InterfaceTree {
protected:
    void SetUp() override {
        InterfaceTree::SetUp();
        uiRoot->setNotifyServer(new qor::CNotifyServer());
        ui->notifyServer = uiRoot->notifyServer;
        ASSERT_EQ(qor::buildClassRegistry({qor::bindingCreatorTable(), bindingTestCreatorTable(), threadsTable()}),
                  nullptr);
        define("modMain.gain", {{"name", "audio.modMain.gain"},
                                {"visual-name", "Gain"},
                                {"element-size", "1"},
                                {"min-values", "0"},
                                {"max-values", "100"},
                                {"def-values", "1,1,1,1"},
                                {"converter", "real"},
                                {"is-storable", "true"}});
        define("modMain.band", {{"name", "audio.modMain.band"},
                                {"visual-name", "Band"},
                                {"element-size", "1"},
                                {"min-values", "0"},
                                {"max-values", "100"},
                                {"def-values", "2"},
                                {"converter", "real"},
                                {"is-storable", "true"}});
        defineText("modMain.preset-name", "Default");
        qor::CAudioPresetBank bank;
        bank.resize(3);
        for (int i = 0; i < 3; ++i)
            bank.preset(i)->name = S(("QRTG:P" + std::to_string(i)).c_str());
        registerBankResource("BindingThreadsROM.cbf", bank, resource);
        rtg = registry("param-registry", "QRTG", "plugin.modMain",
                       {{"is-master", "true"},
                        {"file", "BindingThreadsROM.cbf"},
                        {"preset-name-param", "plugin.modMain.preset-name"},
                        {"preset-naming", "Master preset"},
                        {"param-undo", "pib"}});
        ASSERT_NE(rtg, nullptr);
        gain = collector->getParam(S("plugin.modMain.gain"));
        band = collector->getParam(S("plugin.modMain.band"));
        defined("plugin.modMain.preset-name");
        collector->bindParams();
        base->recordLockState = false;
        make<qor::CParamInterfaceClientConnectorUni>(ui, "other:param-interface-client-connector-uni", "conn",
                                                     {{"base-connector", "interface-base-connector"}});
        client = make<qor::CAudioInterfaceClient>(ui, "audio:interface-client", "interface-client",
                                                  {{"client-connector", "^conn"}});
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        InterfaceTree::TearDown();
        qor::embeddedResourceMap.erase(S("BindingThreadsROM.cbf"));
    }

    // The editor's binding tree: two bridges, a selector, an owner with UI parameters.
    struct Editor {
        qor::CObject* root = nullptr;
        CParamBridge* gain = nullptr;
        CParamBridge* band = nullptr;
        qor::CParamGroupSelector* selector = nullptr;
        LastValueOwner* owner = nullptr;
        std::vector<CUIParam*> params;
    };
    Editor build() {
        Editor e;
        e.root = make<qor::CObject>(ui, "core:object", "editor", {});
        const std::string base = e.root->fullName.toUtf8();
        e.gain = make<CheckedBridge>(e.root, "test:checked-bridge", "gain-bridge",
                                     {{"interface-client", "ui.interface-client"}, {"param", "plugin.modMain.gain"}});
        e.band = make<CheckedBridge>(e.root, "test:checked-bridge", "band-bridge",
                                     {{"interface-client", "ui.interface-client"}, {"param", "plugin.modMain.band"}});
        e.selector = make<qor::CParamGroupSelector>(e.root, "ui:param-group-selector", "sel",
                                                   {{"interface-client", "ui.interface-client"}});
        e.owner = make<LastValueOwner>(e.root, "test:last-value-owner", "owner", {});
        for (int i = 0; i < 4; ++i)
            e.params.push_back(make<CUIParam>(e.owner, "ui:ui-param", ("gain-" + std::to_string(i)).c_str(),
                                              {{"bridge", base + ".gain-bridge"},
                                               {"element", std::to_string(i)},
                                               {"group-selector", base + ".sel"}}));
        e.params.push_back(make<CUIParam>(e.owner, "ui:ui-param", "band",
                                          {{"bridge", base + ".band-bridge"}, {"group-selector", base + ".sel"}}));
        return e;
    }
    void quiesce() {
        for (int i = 0; i < 4; ++i) {
            collector->flushUpdates(0.0);
            qor::sys::pumpMessages();
        }
    }
    static Values copyRow(const qor::CAudioParamStorage& s, int32_t row) { return rowOf(s, row); }

    Bytes resource;
    qor::CAudioParamRegistry* rtg = nullptr;
    qor::CAudioParam* gain = nullptr;
    qor::CAudioParam* band = nullptr;
    qor::CAudioInterfaceClient* client = nullptr;
};

} // namespace

TEST_F(BindingThreads, GesturesAutomationProgramsAndEditorChurn) {
    Watchdog watchdog("binding storm", 300);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, programs{0}, automations{0};
    std::thread audio([&] {
        double time = 0.0;
        while (!stop.load()) {
            collector->flushUpdates(time);
            time += 0.01;
            ++blocks;
            std::this_thread::yield();
        }
    });
    std::thread automation([&] {
        std::mt19937 random(1234);
        while (!stop.load()) {
            if (random() % 2) {
                setRow(gain, int32_t(random() % 2), {double(random() % 100), 1, 2, 3});
            } else {
                setRow(band, int32_t(random() % 2), {double(random() % 100)});
            }
            ++automations;
            std::this_thread::yield();
        }
    });
    std::thread programHost([&] {
        std::mt19937 random(99);
        while (!stop.load()) {
            if (random() % 3) {
                rtg->setProgram(int32_t(random() % 3), nullptr);
            } else {
                rtg->exchangeShadowPreset();
            }
            ++programs;
            std::this_thread::yield();
        }
    });

    // A plain listener of the client beside the binding: what the interface itself delivers.
    Mirror gainMirror;
    client->listenParam(S("plugin.modMain.gain"), &gainMirror);
    std::mt19937 random(42);
    Editor editor = build();
    qor::CUIParamUndoGroup group;
    group.start(client);
    int gestures = 0, rebuilds = 0;
    for (int round = 0; round < kRounds; ++round) {
        CUIParam* p = editor.params[random() % editor.params.size()];
        switch (random() % 9) {
        case 0:
        case 1: { // a drag step through the change group
            const int moves = 1 + int(random() % 3);
            for (int m = 0; m < moves; ++m) {
                CUIParam* q = editor.params[random() % editor.params.size()];
                group.addUIParam(q);
                q->setNormalisedValue(0, makeValue(double(random() % 100) / 100.0), -1);
            }
            switch (random() % 3) {
            case 0:
                group.commit();
                break;
            case 1:
                group.commitNamed(CString("Control point move"));
                break;
            default:
                group.cancel();
                break;
            }
            ++gestures;
            break;
        }
        case 2: // a bracketed single change
            p->beginChange(false, -1, nullptr);
            p->setValue(0, makeValue(double(random() % 100)), -1);
            p->endChange();
            ++gestures;
            break;
        case 3:
            p->resetToDefault(random() % 2 ? 0 : -1, true, false, -1, -1);
            break;
        case 4:
            p->copyToGroup(int32_t(random() % 2));
            break;
        case 5:
            EXPECT_EQ(errorText(editor.selector->setGroup(int32_t(random() % 2))), "");
            break;
        case 6:
            client->setUndoHistoryPos(int32_t(random() % 6));
            break;
        case 7: { // the editor closes and opens again
            group.cancel();
            qor::CObject::destroyObject(editor.root);
            qor::sys::pumpMessages();
            editor = build();
            ++rebuilds;
            break;
        }
        default:
            break;
        }
        qor::sys::pumpMessages();
    }
    // The other threads take part however the machine schedules them: they run on until each has done
    // some work (the watchdog catches a thread that never does).
    while (blocks.load() < 20 || programs.load() < 5 || automations.load() < 5) {
        qor::sys::pumpMessages();
        std::this_thread::yield();
    }
    stop.store(true);
    automation.join();
    programHost.join();
    audio.join();
    quiesce();

    EXPECT_GT(gestures, 50);
    EXPECT_GT(rebuilds, 10);
    EXPECT_GT(blocks.load(), 10);
    EXPECT_GT(programs.load(), 0);
    EXPECT_GT(automations.load(), 0);
    EXPECT_EQ(g_lateNotifications.load(), 0) << "notifications that reached a bridge that was gone";
    // The plain listener reads every row as the parameter does. A program that drops rows reaches
    // listeners as emptied rows, which read the default row as a row the parameter no longer has.
    {
        qor::sys::ScopedLock hold(gain->lock());
        const qor::CAudioParamStorage& s = gain->currentValues();
        const qor::CAudioParamStorage& m = gainMirror.storage;
        const int32_t rows = std::max(s.rowCount(), m.rowCount()) + 1;
        for (int32_t row = 0; row < rows; ++row) {
            const int32_t elements = std::max(s.rowLength(row), m.rowLength(row)) + 1;
            for (int32_t e = 0; e < elements; ++e)
                for (int32_t j = 0; j < s.esize(); ++j)
                    EXPECT_EQ(m.elementValue(row, e, j), s.elementValue(row, e, j))
                        << "row " << row << " element " << e << " component " << j;
        }
    }
    // Listening again on the quiet system brings every bridge the whole state (a bridge given its path
    // again unlistens and listens); from then on its copy must be the parameter's storage.
    for (CParamBridge* b : {editor.gain, editor.band})
        EXPECT_EQ(errorText(b->setAttribute(CString("param"), b->getAttrString(CString("param")), true)), "");
    quiesce();
    // Every bridge's copy is the parameter's storage.
    for (auto [bridge, param] : {std::pair{editor.gain, gain}, std::pair{editor.band, band}}) {
        qor::sys::ScopedLock hold(param->lock());
        const qor::CAudioParamStorage& s = param->currentValues();
        ASSERT_EQ(bridge->valueCopy.rowCount(), s.rowCount());
        for (int32_t row = 0; row < s.rowCount(); ++row)
            EXPECT_EQ(copyRow(bridge->valueCopy, row), copyRow(s, row)) << "row " << row;
    }
    // Every owner's last value is its bridge's.
    for (CUIParam* p : editor.params) {
        ASSERT_TRUE(editor.owner->last.count(p));
        EXPECT_EQ(editor.owner->last[p], p->getValue(0, -1).v[0]) << p->fullName.toUtf8();
    }
    // No step is left pending but the group's open one, which the owner drops on closing.
    for (CParamBridge* b : {editor.gain, editor.band})
        EXPECT_EQ(b->pendingUndoId, -1);
    client->removeUndoData(uint32_t(group.undoId));
    EXPECT_EQ(base->pendingStepCount(), 0);
    // The host's edit gestures are balanced.
    std::map<std::pair<int32_t, int32_t>, int> open;
    int begins = 0;
    bool neverNegative = true;
    for (const auto& e : base->edits) {
        int& n = open[{e.row, e.element}];
        n += e.begin ? 1 : -1;
        if (e.begin) ++begins;
        if (n < 0) neverNegative = false;
    }
    EXPECT_GT(begins, 0);
    EXPECT_TRUE(neverNegative);
    for (const auto& [key, n] : open)
        EXPECT_EQ(n, 0) << "row " << key.first << " element " << key.second;
}
