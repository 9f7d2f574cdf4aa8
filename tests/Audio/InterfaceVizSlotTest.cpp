// The visualisation slot manager and the collector's export path: names and their payload, name
// ownership, tables owned by one instance, export listens that cancel, expiry at 0.75 s, releasing a
// table, slot naming from the group parameters, and export data read once by another instance.
#include "InterfaceSupport.h"

#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlotManager.h"

using namespace iftest;
using qor::CAudioVizSlotManager;
using qor::CAudioVizSlotTable;

namespace {

// The names payload is a count word followed by one entry per name; with two names, slot 3's entry
// comes before slot 12's although slot 12 was named first.
Bytes namesPayload(CAudioVizSlotManager& m) {
    qor::CMemoryWriteBuffer b(2048);
    EXPECT_EQ(m.writeNames(b), nullptr);
    return bytesOf(b);
}

// Builds a heap entry whose time and record time are the same, so that expiry can be checked by
// stamp.
qor::CAudioVizSlotEntry* entryAt(double time) {
    auto* e = new qor::CAudioVizSlotEntry();
    e->time = time;
    e->record = new qor::CAudioVizDataMeter();
    e->record->time = time;
    return e;
}

} // namespace

TEST(InterfaceVizSlots, NamesAndTheirPayload) {
    CAudioVizSlotManager m;
    EXPECT_EQ(namesPayload(m), (Bytes{0, 0, 0, 0}));
    // setSlotName returns true when the name changes.
    EXPECT_TRUE(m.setSlotName(12, S("B"), 1));
    EXPECT_TRUE(m.setSlotName(3, S("A"), 1));
    EXPECT_EQ(namesPayload(m),
              (Bytes{2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'A', 12, 0, 0, 0, 1, 0, 0, 0, 'B'}));
    const int32_t version = m.namesVersion;
    // Naming slot 3 "A" again from key 7 returns false and leaves the version alone, yet the owner
    // still becomes 7.
    EXPECT_FALSE(m.setSlotName(3, S("A"), 7));
    EXPECT_EQ(m.namesVersion, version);
    EXPECT_EQ(m.nameOwners[3], 7);
    // Indices 48 and -1 are refused.
    EXPECT_FALSE(m.setSlotName(48, S("X"), 1));
    EXPECT_FALSE(m.setSlotName(-1, S("X"), 1));

    // A key's names become exactly the map; a second identical call changes nothing.
    qor::CMap<int32_t, qor::CString> names;
    names[5] = S("Five");
    // Key 7 owns slot 3 since the call above, so making its names exactly {5: "Five"} clears slot
    // 3 and sets slot 5.
    EXPECT_TRUE(m.setExportSlotNames(names, 7));
    EXPECT_EQ(m.slotNames[3].toUtf8(), "");
    EXPECT_EQ(m.slotNames[5].toUtf8(), "Five");
    EXPECT_FALSE(m.setExportSlotNames(names, 7));
    // Another key takes the name over.
    qor::CMap<int32_t, qor::CString> other;
    other[5] = S("Mine");
    // Key 8 takes slot 5 over with its own name; an empty map then clears that name, and a second
    // empty map changes nothing.
    EXPECT_TRUE(m.setExportSlotNames(other, 8));
    EXPECT_EQ(m.nameOwners[5], 8);
    EXPECT_TRUE(m.setExportSlotNames(qor::CMap<int32_t, qor::CString>(), 8));
    EXPECT_FALSE(m.setExportSlotNames(qor::CMap<int32_t, qor::CString>(), 8));
}

TEST(InterfaceVizSlots, TablesListensExpiryAndRelease) {
    CAudioVizSlotManager m;
    // Owner 1 holds table 4, so owner 2 gets null for it, and index 48 gives null for anyone.
    CAudioVizSlotTable* t = m.acquireTable(4, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(m.acquireTable(4, 2), nullptr);
    EXPECT_EQ(m.acquireTable(48, 2), nullptr);
    // A listen followed by its removal cancels out to a count of 0; two adds then count 2.
    m.addExportListen(4, S("meter"));
    m.removeExportListen(4, S("meter"));
    EXPECT_EQ(t->pendingListens->count(), 0);
    m.addExportListen(4, S("meter"));
    m.addExportListen(4, S("meter"));
    EXPECT_EQ((*t->pendingListens)[S("meter")], 2);
    m.addExportListen(99, S("meter")); // names no slot

    // The test builds the data lists itself, with stamps 9.2, 9.25 and 9.9.
    t->dataLists = new qor::CMap<qor::CString, qor::CAudioVizSlotDataList>();
    qor::CAudioVizSlotDataList& list = (*t->dataLists)[S("meter")];
    for (double time : {9.2, 9.25, 9.9})
        list.append(entryAt(time));
    // At 10.0, 9.2 is 0.8 old and is removed, while 9.25 is exactly 0.75 old and stays, with 9.9;
    // at 11.0 every entry is older than 0.75, so the list empties and newest is null.
    m.expireData(t, 10.0);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.oldest->time, 9.25);
    m.expireData(t, 11.0);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.newest, nullptr);

    (*t->dataLists)[S("meter")].append(entryAt(1.0));
    t->listenerCounts = new qor::CMap<qor::CString, int32_t>();
    (*t->listenerCounts)[S("meter")] = 3;
    // Release frees the table, sets owner to -1 and drops its data lists, but keeps listenerCounts
    // and pendingListens; owner 2 then gets the same table.
    m.releaseTable(t);
    EXPECT_TRUE(t->isFree);
    EXPECT_EQ(t->owner, -1);
    EXPECT_EQ(t->dataLists, nullptr);
    EXPECT_EQ((*t->listenerCounts)[S("meter")], 3);
    EXPECT_EQ((*t->pendingListens)[S("meter")], 2);
    EXPECT_EQ(m.acquireTable(4, 2), t);
}

namespace {

// Two instances exporting through the process-wide manager.
class Export : public InterfaceTree {
protected:
    // The process-wide manager is destroyed before and after each test, so instance keys start
    // again at 1 for a and 2 for b.
    void SetUp() override {
        InterfaceTree::SetUp();
        CAudioVizSlotManager::destroyProcessManager();
        // Export slot and color have eight rows, one per group named G1 to G8; a uses both
        // parameters on the shared env and collector, while b has its own env and collector and
        // only the slot parameter.
        defineEnableViz();
        defineNumbers("modMain.export-slot", "0;0;0;0;0;0;0;0");
        defineNumbers("modMain.export-color", "0;0;0;0;0;0;0;0");
        defineText("modMain.io-params.group-names", "G1,G2,G3,G4,G5,G6,G7,G8");
        defineText("modMain.instance-name", "Tess");
        exportSlot = defined("plugin.modMain.export-slot");
        color = defined("plugin.modMain.export-color");
        defined("plugin.modMain.io-params.group-names");
        instanceName = defined("plugin.modMain.instance-name");
        a = make<qor::CAudioVizCollector>(root, "audio:viz-collector", "viz-a",
                                          {{"env", "audio-env"},
                                           {"param-collector", "param-collector"},
                                           {"export-slot-param", "plugin.modMain.export-slot"},
                                           {"export-color-param", "plugin.modMain.export-color"}});
        envB = make<qor::CAudioEnv>(root, "audio:audio-env", "audio-env-b", {});
        collectorB = make<qor::CAudioParamCollector>(root, "audio:param-collector", "param-collector-b",
                                                     {{"env", "audio-env-b"}});
        b = make<qor::CAudioVizCollector>(root, "audio:viz-collector", "viz-b",
                                          {{"env", "audio-env-b"},
                                           {"param-collector", "param-collector-b"},
                                           {"export-slot-param", "plugin.modMain.export-slot"}});
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override {
        InterfaceTree::TearDown();
        CAudioVizSlotManager::destroyProcessManager();
    }
    // The data groups of a "viz-data" payload: name and record count.
    std::vector<std::string> groups(qor::CAudioVizCollector* c) {
        qor::CMemoryWriteBuffer buffer(2048);
        EXPECT_EQ(c->writeVizData(buffer), nullptr);
        const Bytes bytes = bytesOf(buffer);
        qor::CMemoryReader r(bytes.data(), int32_t(bytes.size()));
        // The payload starts with a double; groups follow, each a count, a name and that many
        // records, and the loop stops on a read error or a count of 0 or less.
        double position = 0;
        EXPECT_EQ(r.readDouble(position), nullptr);
        std::vector<std::string> out;
        int32_t n = 0;
        while (!r.readInt(n) && n > 0) {
            qor::CString name;
            EXPECT_EQ(r.readString(name), nullptr);
            for (int32_t i = 0; i < n; ++i) {
                qor::CAudioVizData* record = nullptr;
                EXPECT_EQ(qor::CAudioVizData::readFromStream(r, record), nullptr);
                delete record;
            }
            out.push_back(name.toUtf8() + " x" + std::to_string(n));
        }
        return out;
    }

    qor::CAudioParam* exportSlot = nullptr;
    qor::CAudioParam* color = nullptr;
    qor::CAudioParam* instanceName = nullptr;
    qor::CAudioVizCollector* a = nullptr;
    qor::CAudioVizCollector* b = nullptr;
    qor::CAudioEnv* envB = nullptr;
    qor::CAudioParamCollector* collectorB = nullptr;
};

} // namespace

TEST_F(Export, KeysAndSlotNaming) {
    ASSERT_NE(a->slotManager(), nullptr);
    // Both collectors share one manager, and keys follow creation order.
    EXPECT_EQ(a->slotManager(), b->slotManager());
    EXPECT_EQ(a->instanceKey(), 1);
    EXPECT_EQ(b->instanceKey(), 2);
    // Groups 0 and 1 both pick slot value 3, which is index 2; the name is built from the instance
    // name, group 1's name G2 and its color 7, and key 1 owns it.
    setRow(exportSlot, 0, {3});
    setRow(exportSlot, 1, {3});
    setRow(color, 1, {7});
    CAudioVizSlotManager* m = a->slotManager();
    EXPECT_EQ(m->slotNames[2].toUtf8(), "3: Tess (G2)|color=7");
    EXPECT_EQ(m->nameOwners[2], 1);
    // Values that name no slot.
    setRow(exportSlot, 0, {0});
    setRow(exportSlot, 1, {49});
    EXPECT_EQ(m->slotNames[2].toUtf8(), "");
    for (int32_t i = 0; i < CAudioVizSlotManager::kSlotCount; ++i)
        EXPECT_TRUE(m->slotNames[i].isEmpty()) << i;
    instanceName->setStringValue(0, 0, S("Other"), nullptr, nullptr, nullptr);
}

TEST_F(Export, ExportDataReachesAnotherInstanceOnceAndExpires) {
    setRow(exportSlot, 0, {5}); // group 0 of instance a exports in slot index 4
    // Applying listen changes makes a hold the table for group 0, and slot value 5 becomes index
    // 4.
    a->applyListenChanges();
    ASSERT_TRUE(a->holdsTable(0));
    EXPECT_EQ(a->groupExportSlot(0), 4);
    // Instance b's client listens to "meter" in slot index 4; a's block counts it and switches on
    // its enable parameter.
    b->listenExport(4, S("meter"));
    // b's listen reaches a's count only when a applies its listen changes.
    a->applyListenChanges();
    EXPECT_EQ(a->listenerCount(S("meter")), 1);
    EXPECT_EQ(valueOf(collector->findParam(S("meter-enable"))), 1.0);

    auto* record = new qor::CAudioVizDataMeter();
    record->time = 1.0;
    a->exportData(0, S("meter"), record, 1);
    // b reads the exported entry once; a second read finds nothing.
    EXPECT_EQ(groups(b), std::vector<std::string>{"meter x1"});
    EXPECT_EQ(groups(b), std::vector<std::string>{});

    // Unread entries disappear 0.75 s of audio time after their stamp.
    auto* late = new qor::CAudioVizDataMeter();
    late->time = 2.0;
    a->exportData(0, S("meter"), late, 1);
    // Running time 2.76 is 0.76 after the 2.0 stamp, more than 0.75, so a's next apply expires the
    // entry before b reads.
    env->setRunningTime(2.76);
    a->applyListenChanges();
    EXPECT_EQ(groups(b), std::vector<std::string>{});

    // Moving the group to another slot gives the listener counts back.
    setRow(exportSlot, 0, {6});
    a->applyListenChanges();
    EXPECT_EQ(a->groupExportSlot(0), 5);
    EXPECT_EQ(a->listenerCount(S("meter")), 0);
    EXPECT_EQ(valueOf(collector->findParam(S("meter-enable"))), 0.0);

    // The names of a's slots are offered through the collector's names payload.
    qor::CMemoryWriteBuffer names(2048);
    EXPECT_EQ(b->writeExportSlotNames(names), nullptr);
    // One name entry: 4 bytes of count, 4 + 4 more, and the 20 characters of "6: Tess
    // (G1)|color=0", 32 bytes in all; b reports a's name because the manager is shared.
    EXPECT_EQ(bytesOf(names).size(), 4u + 4u + 4u + std::string("6: Tess (G1)|color=0").size());
}
