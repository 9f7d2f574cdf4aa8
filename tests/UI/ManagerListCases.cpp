// The preset list of the quick preset selectors: its list tree over the registry's names and the shared
// banks (with routing marks and the invalid list id), the requests of a chosen item, and the re-reading
// of the shared banks when a preset manager stores them.
#include "ManagerSupport.h"

#include <cstring>

#include "UI/CDynListPresets.h"

using namespace mgrtest;
using qor::CDynListPresets;
using qor::CString;

namespace {

// A routing entry whose side-chain row moves channels (the routing then uses the side-chain).
qor::CByteBuffer sidechainEntry() {
    std::vector<uint8_t> b;
    auto i32 = [&](int32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    };
    i32(7);
    for (char c : std::string("audio.x")) b.push_back(uint8_t(c));
    for (int32_t v : {1, 1, 0, 1, 8}) i32(v);
    for (double v : {2.0, 3.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}) {
        uint8_t bytes[8];
        std::memcpy(bytes, &v, 8);
        b.insert(b.end(), bytes, bytes + 8);
    }
    qor::CByteBuffer out;
    out.assign(b.data(), int32_t(b.size()));
    return out;
}

class PresetList : public ManagerTree {
protected:
    CDynListPresets* list(const char* name, Attrs extra = {}) {
        Attrs attrs{{"interface-client", "ui.interface-client"},
                    {"param-registry", "param-registry"},
                    {"store-name", "shared-banks"},
                    {"is-show-banks", "true"}};
        for (const auto& e : extra) {
            auto same = std::find_if(attrs.begin(), attrs.end(), [&e](const auto& a) { return a.first == e.first; });
            if (same != attrs.end()) same->second = e.second;
            else attrs.push_back(e);
        }
        auto* l = make<CDynListPresets>(ui, "ui:dynlist-presets", name, attrs);
        pump();
        return l;
    }
    // Banks A (a0, a1 using the side-chain) and B (b0, b1, b2) stored by a manager.
    TestManager* storeBanks() {
        TestManager* m = manager();
        auto* a = new qor::CAudioPresetBank;
        fillBank(*a, "A", {"a0", "a1"});
        a->preset(1)->entries.findOrInsert(CString("sidechain"))->value = sidechainEntry();
        auto* b = new qor::CAudioPresetBank;
        fillBank(*b, "B", {"b0", "b1", "b2"});
        setBanks(m, {a, b});
        conn->sent.clear();
        return m;
    }
    static std::vector<std::string> items(CDynListPresets* l, int32_t id, std::vector<bool>* unavailable = nullptr) {
        qor::CStringArray titles;
        l->getList(id, titles, false);
        std::vector<std::string> out;
        for (int i = 0; i < titles.count(); ++i) {
            out.push_back(titles[i]->toUtf8());
            if (unavailable) unavailable->push_back(l->isItemNotAvailable(id, i));
        }
        return out;
    }
    std::string activate(CDynListPresets* l, int32_t listId, int32_t index) {
        qor::CAttrMap p;
        p.findOrInsertText("list-id").setInt(listId);
        p.findOrInsertText("index").setInt(index);
        return errorText(l->runEvent(CString("activate-preset"), &p));
    }
};

} // namespace

TEST_F(PresetList, TreeOfBanksAndPresets) {
    storeBanks();
    CDynListPresets* l = list("quick");
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->isListening());
    EXPECT_EQ(items(l, 0), (std::vector<std::string>{"Session Bank", "Factory ROM", "A", "B"}));
    EXPECT_EQ(l->getChildListId(-1, 0), 0);
    EXPECT_EQ(l->getChildListId(0, 3), 4);
    EXPECT_EQ(l->getChildListId(4, 0), -1);
    EXPECT_EQ(items(l, 2), (std::vector<std::string>{"F0", "F1", "F2"}));
    EXPECT_EQ(l->getActiveItem(1), l->currentProgram);
    EXPECT_EQ(l->getActiveItem(2), -1);
    EXPECT_EQ(items(l, 4), (std::vector<std::string>{"b0", "b1", "b2"}));
    // Without the routing check the side-chain preset is listed plainly.
    std::vector<bool> unavailable;
    EXPECT_EQ(items(l, 3, &unavailable), (std::vector<std::string>{"a0", "a1"}));
    EXPECT_EQ(unavailable, (std::vector<bool>{false, false}));
    // A list id naming no bank: one unavailable item; no error.
    unavailable.clear();
    EXPECT_EQ(items(l, 5, &unavailable), std::vector<std::string>{"Invalid list identifier 5"});
    EXPECT_EQ(unavailable, std::vector<bool>{true});

    // The routing selector: flat list of bank 0, routing marks.
    CDynListPresets* routing = list("routing", {{"is-show-banks", "false"}, {"is-check-routing-compatibility", "true"}});
    unavailable.clear();
    EXPECT_EQ(items(routing, 0, &unavailable), (std::vector<std::string>{"a0", "(n/a) a1"}));
    EXPECT_EQ(unavailable, (std::vector<bool>{false, true}));
    EXPECT_TRUE(items(routing, 1).empty());
    EXPECT_EQ(routing->getChildListId(0, 1), -1);
    EXPECT_EQ(routing->getActiveItem(1), -1);

    // Not listening: the registry lists are empty; no item at all: only the two registry rows.
    CDynListPresets* quiet = list("quiet", {{"param-registry", ""}, {"store-name", "nothing-stored"}});
    EXPECT_FALSE(quiet->isListening());
    EXPECT_TRUE(items(quiet, 1).empty());
    EXPECT_TRUE(items(quiet, 2).empty());
    EXPECT_EQ(items(quiet, 0), (std::vector<std::string>{"Session Bank", "Factory ROM"}));
}

TEST_F(PresetList, ChosenItemsBecomeRequests) {
    storeBanks();
    CDynListPresets* l = list("quick");
    const int32_t id = int32_t(l->registryListenerId);
    struct Row {
        int32_t listId, index;
        const char* request; // null: nothing is sent
        std::vector<int32_t> ints;
    } rows[] = {
        {0, 1, nullptr, {}},
        {1, 4, "set-current-program", {id, 4}},
        {2, 1, "activate-factory-preset", {id, 1}},
        {4, 2, "activate-preset", {id}},
        {4, 3, nullptr, {}},  // beyond the bank
        {6, 0, nullptr, {}},  // no such bank
        {-1, 0, nullptr, {}}, // a negative list id
        {-7, 2, nullptr, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.listId) + "/" + std::to_string(r.index));
        conn->sent.clear();
        ASSERT_EQ(activate(l, r.listId, r.index), "");
        std::vector<Request> sent = take({"set-current-program", "activate-factory-preset", "activate-preset"});
        if (!r.request) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, r.request);
        EXPECT_EQ(sent[0].ints(int(r.ints.size())), r.ints);
    }
    // The flat list: any list id, bank 0.
    CDynListPresets* flat = list("flat", {{"is-show-banks", "false"}});
    conn->sent.clear();
    ASSERT_EQ(activate(flat, 9, 1), "");
    EXPECT_EQ(take({"activate-preset"}).size(), 1u);
    ASSERT_EQ(activate(flat, 0, 9), "");
    EXPECT_TRUE(take({"activate-preset"}).empty());
    // Not listening: nothing.
    CDynListPresets* quiet = list("quiet", {{"param-registry", ""}});
    ASSERT_EQ(activate(quiet, 1, 0), "");
    ASSERT_EQ(activate(quiet, 3, 0), "");
    EXPECT_TRUE(take().empty());
}

// A manager's save reaches the list through the store's notification; a damaged item read later
// changes nothing.
TEST_F(PresetList, FollowsTheStoredBanks) {
    TestManager* m = storeBanks();
    CDynListPresets* l = list("quick");
    EventLog* log = eventLog();
    log->follow(l, "dynamic-list-updated");
    auto* c = new qor::CAudioPresetBank;
    fillBank(*c, "C", {"c0"});
    m->presetCore.sharedBanks.append(c);
    ASSERT_EQ(m->presetCore.saveSharedBanks(), nullptr);
    pump();
    EXPECT_EQ(items(l, 0), (std::vector<std::string>{"Session Bank", "Factory ROM", "A", "B", "C"}));
    EXPECT_FALSE(log->lines.empty());
    // An item cut short inside its second bank: the list keeps its banks and announces nothing.
    qor::CByteBuffer bytes;
    ASSERT_EQ(CPresetManagerCore::writeBanksItem(m->presetCore.sharedBanks, bytes), nullptr);
    qor::CByteBuffer cut;
    cut.assign(bytes.data(), bytes.size() - 12);
    log->lines.clear();
    qor::CLocalData::instance().save(CString("shared-banks"), cut, m, qor::CApplicationData::kTypePresetList);
    pump();
    EXPECT_EQ(items(l, 0), (std::vector<std::string>{"Session Bank", "Factory ROM", "A", "B", "C"}));
    EXPECT_TRUE(log->lines.empty());
}
