// Rows of the counting program driven through the user interface's parameter binding: an editor side
// (its own tree with an in-process client connector, the audio interface client, parameter bridges and
// UI parameters under a recording owner, a change group and a group selector) is built for each
// instance (with the preset manager's model, whose activations are gestures too), and the test's thread,
// acting as the editor's user-interface thread, makes a gesture while
// the host's audio thread runs blocks. The audio thread's blocks after the gesture are counted (no
// allocation, no lock, no wait, no spin) and the change must be heard within two blocks and settle to
// the output of an instance that was given the same gesture before it started.
//
// Joined to PluginProcessCountingTest.cpp (which includes this file once at its end): the counters, the
// signal and the comparison helpers are that program's.
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/CParamInterfaceUni.h"
#include "Core/CClassRegistry.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Platform/MessagePump.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUndoGroup.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CPresetManagerCore.h"

namespace {

// The owner of the editor side's UI parameters: counts the updates it is told of.
class BindingRowOwner : public qor::CObject, public qor::CUIParamUpdateHandler {
public:
    using qor::CObject::operator new;
    using qor::CObject::operator delete;
    qor::CError* updateUIParam(qor::CUIParam*, int32_t, int32_t) override {
        ++updates;
        return nullptr;
    }
    int updates = 0;
};

// The preset manager's model with a stand-in for its view: the selected rows are set by the test; one
// shared bank holds factory preset 3 (read from the library's factory bank).
class ManagerRowOwner : public qor::CObject, public qor::CPresetManagerViews {
public:
    using qor::CObject::operator new;
    using qor::CObject::operator delete;
    static void registerHandlers(qor::CClassDescriptor* d) { qor::CObject::registerHandlers(d); }
    qor::CError* init() override {
        if (qor::CError* e = qor::CObject::init()) return e;
        return presetCore.init();
    }
    qor::CError* initChilds() override {
        if (qor::CError* e = qor::CObject::initChilds()) return e;
        return presetCore.initChilds();
    }
    qor::CError* deinit() override {
        presetCore.deinit();
        return qor::CObject::deinit();
    }
    bool hasBankList() override { return true; }
    int32_t selectedBankRow() override { return bankRow; }
    int32_t selectedPresetRow() override { return presetRow; }
    bool isPresetListEmpty() override { return false; }
    qor::CString rowText(bool, int32_t) override { return qor::CString(); }
    void revealRow(bool, int32_t) override {}
    qor::CError* runCommand(const qor::CString&) override { return nullptr; }
    qor::CError* beginRename(bool) override { return nullptr; }
    qor::CError* rebuildLists() override { return nullptr; }
    // Activates the preset at the rows, as the manager's "preset-activate" does.
    void activate(int32_t bank, int32_t preset) {
        bankRow = bank;
        presetRow = preset;
        EXPECT_EQ(presetCore.onPresetActivate(), nullptr);
    }

    qor::CPresetManagerCore presetCore{this, this};
    int32_t bankRow = 0;
    int32_t presetRow = 0;
};

const char* const kGainsPath = "plugin.modMain.modTessarinGEQ.geq-gains";
const char* const kGroupingPath = "plugin.modMain.io-params.grouping";
constexpr int kBands = 7;

// The editor side of one instance.
class BindingEditor {
public:
    explicit BindingEditor(CInProcessInstance& plugin) {
        if (!qor::classRegistry().find(qor::CString("test:binding-row-owner"))) {
            static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:binding-row-owner", BindingRowOwner),
                                                       QOR_CREATOR("test:manager-row-owner", ManagerRowOwner),
                                                       QOR_CREATOR_END};
            EXPECT_EQ(qor::buildClassRegistry(table), nullptr);
        }
        qor::CAudioWrapper* wrapper = plugin.wrapper();
        if (!wrapper || !wrapper->rootObject) return;
        m_root = qor::CObject::create(&qor::baseDescriptor());
        m_root->initAsRoot();
        m_root->setNotifyServer(new qor::CNotifyServer());
        EXPECT_EQ(m_root->setAttrPointer(qor::CString("BaseConnectorRootPtr"), wrapper->rootObject, true), nullptr);
        ui = make(m_root, "ui:ui-event-bridge", "ui", {});
        make(ui, "other:param-interface-client-connector-uni", "interface-client-connector",
             {{"base-connector", "plugin.interface-base-connector"}});
        client = dynamic_cast<qor::CAudioInterfaceClient*>(
            make(ui, "audio:interface-client", "interface-client", {{"client-connector", "^interface-client-connector"}}));
        make(ui, "ui:param-bridge", "gains-bridge", {{"interface-client", "ui.interface-client"}, {"param", kGainsPath}});
        make(ui, "ui:param-bridge", "grouping-bridge",
             {{"interface-client", "ui.interface-client"}, {"param", kGroupingPath}});
        selector = dynamic_cast<qor::CParamGroupSelector*>(
            make(ui, "ui:param-group-selector", "sel", {{"interface-client", "ui.interface-client"}}));
        owner = dynamic_cast<BindingRowOwner*>(make(ui, "test:binding-row-owner", "owner", {}));
        if (!owner) return;
        for (int band = 0; band < kBands; ++band)
            bands[band] = dynamic_cast<qor::CUIParam*>(
                make(owner, "ui:ui-param", ("band-" + std::to_string(band)).c_str(),
                     {{"bridge", "ui.gains-bridge"}, {"element", std::to_string(band)}, {"group-selector", "ui.sel"}}));
        grouping = dynamic_cast<qor::CUIParam*>(make(owner, "ui:ui-param", "grouping", {{"bridge", "ui.grouping-bridge"}}));
        manager = dynamic_cast<ManagerRowOwner*>(
            make(ui, "test:manager-row-owner", "manager",
                 {{"interface-client", "ui.interface-client"}, {"param-registry", "plugin.param-registry"}}));
        if (manager) {
            qor::CAudioPresetBank factory;
            EXPECT_EQ(factory.loadFromResource(qor::CString("FactoryROM.cbf")), nullptr);
            auto* shared = new qor::CAudioPresetBank;
            if (factory.count() > 3) {
                auto* preset = new qor::CAudioPreset;
                preset->assign(*factory.preset(3));
                shared->presets.append(preset);
            }
            manager->presetCore.sharedBanks.append(shared);
        }
        if (client) group.start(client);
    }
    ~BindingEditor() {
        qor::sys::pumpMessages();
        qor::CObject::destroyObject(m_root);
        qor::sys::pumpMessages();
    }
    bool valid() const {
        if (!client || !selector || !owner || !grouping || !manager || !manager->presetCore.isListening()) return false;
        for (qor::CUIParam* p : bands)
            if (!p || !p->isActive) return false;
        return true;
    }
    // One step of a drag: every band of the selected group moved, one change group, one named step.
    void drag(double normalised) {
        for (int band = 0; band < kBands; ++band) {
            group.addUIParam(bands[band]);
            qor::CUIParamValue v;
            v.v[0] = normalised + 0.02 * band;
            bands[band]->setNormalisedValue(0, v, -1);
        }
        group.commitNamed(qor::CString("Control point move"));
    }
    void reset() { bands[0]->resetToDefault(-1, true, false, -1, -1); }
    // The selector shows group `g` and the first two channels (the host's pair) play through it.
    void switchGroup(int32_t g) {
        EXPECT_EQ(selector->setGroup(g), nullptr);
        grouping->beginChange(false, -1, nullptr);
        qor::CUIParamValue v;
        v.v[0] = double(g);
        grouping->setValue(0, v, -1);
        grouping->setValue(1, v, -1);
        grouping->endChange();
    }
    void undo() { client->setUndoHistoryPos(client->undoHistoryPosition() - 1); }

    qor::CObject* ui = nullptr;
    qor::CAudioInterfaceClient* client = nullptr;
    qor::CParamGroupSelector* selector = nullptr;
    BindingRowOwner* owner = nullptr;
    ManagerRowOwner* manager = nullptr;
    qor::CUIParam* bands[kBands] = {};
    qor::CUIParam* grouping = nullptr;
    qor::CUIParamUndoGroup group;

private:
    qor::CObject* make(qor::CObject* parent, const char* tag, const char* name,
                       const std::vector<std::pair<std::string, std::string>>& attrs) {
        if (!parent) return nullptr;
        qor::CAttrMap pending;
        for (const auto& [k, v] : attrs)
            pending.findOrInsertText(k.c_str()).setText(v.c_str());
        qor::CObject* child = nullptr;
        qor::CError* error = parent->createChild(child, qor::CString(tag), qor::CString(name), false, &pending, nullptr);
        qor::CString text;
        if (qor::CError::takeText(error, text, true)) ADD_FAILURE() << tag << " " << name << ": " << text.toUtf8();
        return child;
    }
    qor::CObject* m_root = nullptr;
};

// A gesture of a row.
// The preset manager's activations: a preset of a shared bank, a factory preset, a session program.
enum class Gesture { Drag, DragBack, Reset, GroupSwitch, Undo, ManagerShared, ManagerFactory, ManagerProgram };

struct BindingRow {
    const char* name;
    std::vector<Gesture> before; // made before the start (the first state)
    std::vector<Gesture> steps;  // made while audio runs
    std::vector<Check> checks;
};

std::ostream& operator<<(std::ostream& out, const BindingRow& row) {
    return out << row.name;
}

void makeGesture(BindingEditor& editor, Gesture g) {
    switch (g) {
    case Gesture::Drag:
        editor.drag(0.8);
        break;
    case Gesture::DragBack:
        editor.drag(0.2);
        break;
    case Gesture::Reset:
        editor.reset();
        break;
    case Gesture::GroupSwitch:
        editor.switchGroup(1);
        break;
    case Gesture::Undo:
        editor.undo();
        break;
    case Gesture::ManagerShared:
        editor.manager->activate(2, 0);
        break;
    case Gesture::ManagerFactory:
        editor.manager->activate(1, 5);
        break;
    case Gesture::ManagerProgram:
        editor.manager->activate(0, 2);
        break;
    }
}

// An instance with its editor, given the gestures before it starts.
struct EditedInstance {
    EditedInstance(const std::vector<Gesture>& gestures) {
        plugin = std::make_unique<CInProcessInstance>(&qor::pluginMain, kRate, kBlock);
        if (!plugin->valid()) return;
        editor = std::make_unique<BindingEditor>(*plugin);
        if (!editor->valid()) return;
        for (Gesture g : gestures)
            makeGesture(*editor, g);
        plugin->resume();
        ready = true;
    }
    ~EditedInstance() {
        editor.reset();
        plugin.reset();
    }
    std::unique_ptr<CInProcessInstance> plugin;
    std::unique_ptr<BindingEditor> editor;
    bool ready = false;
};

class PluginBindingCounting : public ::testing::TestWithParam<BindingRow> {};

TEST_P(PluginBindingCounting, GesturesThroughTheBindingAreHeardWithoutAllocatingOrWaiting) {
    const BindingRow row = GetParam();
    EditedInstance live(row.before);
    ASSERT_TRUE(live.ready);
    // The references: the state before each gesture and after it, each made before its start.
    std::vector<std::unique_ptr<EditedInstance>> states;
    std::vector<Gesture> made = row.before;
    states.push_back(std::make_unique<EditedInstance>(made));
    for (Gesture g : row.steps) {
        made.push_back(g);
        states.push_back(std::make_unique<EditedInstance>(made));
    }
    for (const auto& s : states)
        ASSERT_TRUE(s->ready);

    struct StepResult {
        Counts counts;
        float settledBefore = 0.0f;
        float heard = 0.0f;
        float settledAfter = 0.0f;
    };
    std::vector<StepResult> results(row.steps.size());
    std::atomic<int> requested{-1};
    std::atomic<int> done{-1};
    std::thread audio([&] {
        int round = 0;
        auto block = [&](bool count, int step) {
            fillTones(*live.plugin, round);
            resetCounts();
            t_counting = count;
            live.plugin->process();
            t_counting = false;
            if (step >= 0) {
                Counts& counts = results[size_t(step)].counts;
                counts.allocations += t_allocations;
                counts.locks += t_locks;
                counts.waits += t_waits;
                counts.spins += t_spins;
            }
            for (const auto& s : states) {
                fillTones(*s->plugin, round);
                s->plugin->process();
            }
            ++round;
        };
        for (int i = 0; i < kWarmBlocks; ++i)
            block(false, -1);
        for (size_t step = 0; step < row.steps.size(); ++step) {
            results[step].settledBefore = maxDifference(*live.plugin, *states[step]->plugin);
            requested.store(int(step));
            while (done.load() < int(step))
                std::this_thread::yield();
            for (int i = 0; i < kStepBlocks; ++i) {
                block(true, int(step));
                if (i < 2)
                    results[step].heard =
                        std::max(results[step].heard, maxDifference(*live.plugin, *states[step]->plugin));
            }
            results[step].settledAfter = maxDifference(*live.plugin, *states[step + 1]->plugin);
        }
    });
    for (size_t step = 0; step < row.steps.size(); ++step) {
        while (requested.load() < int(step))
            std::this_thread::yield();
        makeGesture(*live.editor, row.steps[step]);
        done.store(int(step));
    }
    audio.join();
    qor::sys::pumpMessages();
    EXPECT_GT(live.editor->owner->updates, 0) << "the owner heard the changes";

    for (size_t step = 0; step < row.steps.size(); ++step) {
        const StepResult& r = results[step];
        SCOPED_TRACE(::testing::Message() << row.name << ", gesture " << step + 1);
        std::printf("[ counts   ] %s, gesture %zu: %lld allocations, %lld locks, %lld waits, %lld yields or "
                    "spins on the audio thread\n",
                    row.name, step + 1, (long long)r.counts.allocations, (long long)r.counts.locks,
                    (long long)r.counts.waits, (long long)r.counts.spins);
        EXPECT_LT(r.settledBefore, 1e-4f) << "settled in the state before the gesture";
        EXPECT_GT(r.heard, 1e-3f) << "heard within two blocks";
        EXPECT_LT(r.settledAfter, 1e-4f) << "settled in the new state";
        const Check check = step < row.checks.size() ? row.checks[step] : Check::Reported;
        if (check == Check::Reported) continue;
        EXPECT_EQ(r.counts.allocations, 0);
        if (check == Check::Allocations) continue;
        EXPECT_EQ(r.counts.locks, 0);
        EXPECT_EQ(r.counts.waits, 0);
        EXPECT_EQ(r.counts.spins, 0) << "yields or spins";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Binding, PluginBindingCounting,
    ::testing::Values(
        BindingRow{"seven-band drag", {}, {Gesture::Drag, Gesture::DragBack}, {Check::All, Check::All}},
        BindingRow{"reset", {Gesture::Drag}, {Gesture::Reset}, {Check::All}},
        // Regrouping channels rebuilds the group stack on the audio thread, which frees map nodes there:
        // the pool's cache of that thread is made in its first block, so the release takes no lock.
        BindingRow{"group switch", {Gesture::Drag}, {Gesture::GroupSwitch}, {Check::All}},
        BindingRow{"undo", {}, {Gesture::Drag, Gesture::Undo}, {Check::All, Check::All}},
        // The preset manager's activations while audio runs.
        BindingRow{"manager shared then factory preset",
                   {},
                   {Gesture::ManagerShared, Gesture::ManagerFactory},
                   {Check::All, Check::All}},
        BindingRow{"manager session program", {}, {Gesture::ManagerProgram}, {Check::All}}),
    [](const ::testing::TestParamInfo<BindingRow>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

} // namespace
