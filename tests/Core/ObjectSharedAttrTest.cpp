// The shared attribute (a store item mirrored in an attribute, updates posted to the owner's thread) and
// the attribute doubler (a value copied to the targets named by paths, looked up at every copy).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/CApplicationData.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CSharedAttribute.h"
#include "Core/CSystem.h"
#include "ObjectTestSupport.h"
#include "Platform/Thread.h"

namespace {

using namespace objtest;
namespace fs = std::filesystem;
using qor::CAttrDoubler;
using qor::CObject;
using qor::CSharedAttribute;

// Queues the posted maps; the test delivers them with pump().
class SharedAttrQueueBridge : public qor::CObjectEventBridge {
public:
    // Keeps a copy of the map in the queue rather than running it, so nothing reaches a mirror
    // until pump() runs; returning no error reports the post as accepted.
    qor::CError* post(qor::CAttrMap* params) override {
        queue.push_back(*params);
        return nullptr;
    }
    std::deque<qor::CAttrMap> queue;
};

class SharedAttrTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        // Registers the creators behind the core:shared-attribute and core:attr-doubler tags so
        // createChild can build them; a non-null result is an error.
        ASSERT_EQ(qor::buildClassRegistry(qor::sharedAttributeCreatorTable()), nullptr);
        // mkdtemp replaces the X's in place, so the array must be writable, and afterwards it
        // holds the real folder name.
        char pattern[] = "/tmp/qor-shared-attr-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // Both store folders and the module folder point into the temporary folder, so items
        // written by storeValue land there and TearDown removes them.
        setenv("XDG_CONFIG_HOME", (folder + "/user").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (folder + "/common").c_str(), 1);
        savedModuleFolder = qor::moduleFolder();
        qor::moduleFolder() = qor::CString((folder + "/module/").c_str());
        // The reset comes after the environment changes, so the stores drop cached items and
        // bridges from earlier tests and work out their folders again.
        qor::CGlobalData::instance().resetForTesting();
        qor::CLocalData::instance().resetForTesting();

        makeSharedRoot(); // objects finish writable only while a shared tree exists
        root = makeRoot();
        // The root stops inheriting its owner thread and takes this thread and the queue bridge,
        // so updates posted for mirrors below it wait in bridge.queue instead of running at once.
        root->inheritsOwnerThread = false;
        root->ownerThreadId = qor::sys::currentThreadId();
        root->ownerEventBridge = &bridge;
    }
    void TearDown() override {
        ObjectTest::TearDown(); // the trees go before the bridge they post to
        qor::CGlobalData::instance().resetForTesting();
        qor::CLocalData::instance().resetForTesting();
        // Restores the module folder for the tests that follow.
        qor::moduleFolder() = savedModuleFolder;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Runs the queued events as the event bridge of the thread would: on the object that still carries
    // the listener's name and id.
    int pump() {
        int delivered = 0;
        // Events posted while one runs are appended and handled by this same loop, so pump()
        // returns only once the queue is empty.
        while (!bridge.queue.empty()) {
            qor::CAttrMap params = bridge.queue.front();
            bridge.queue.pop_front();
            // The listener is found again by name and must still carry the posted id, so an object
            // destroyed since the post, or another one made under its name, gets nothing and is
            // not counted.
            CObject* listener = root->findObject(params.findOrInsertText("listener").getString());
            if (!listener || listener->objectId != params.findOrInsertText("listener-id").getInt(-2))
                continue;
            EXPECT_EQ(
                errorText(listener->runEvent(params.findOrInsertText("listener-proc").getString(), &params)),
                "");
            ++delivered;
        }
        return delivered;
    }

    // A child made by tag with the attributes applied by its init; fails the test on an error.
    template <class T>
    T* make(const char* tag, const char* name, std::vector<std::pair<const char*, const char*>> attrs) {
        T* child = nullptr;
        // A failed creation fails the test but still returns the pointer, which may be nullptr;
        // callers assert on it.
        qor::CError* error = makeChecked(child, tag, name, attrs);
        EXPECT_EQ(errorText(error), "");
        return child;
    }
    template <class T>
    qor::CError* makeChecked(T*& child, const char* tag, const char* name,
                             std::vector<std::pair<const char*, const char*>> attrs) {
        // Each pair becomes a text attribute in the pending map handed to createChild, so the
        // values are in place when the child's init runs.
        qor::CAttrMap pending;
        for (const auto& [key, value] : attrs)
            pending.findOrInsertText(key).setString(S(value));
        return root->createChild(child, S(tag), S(name), false, &pending, nullptr);
    }

    std::string valueOf(CObject* o, const char* attribute = "value") {
        // Reads an attribute as UTF-8 text; "value" is the attribute most mirrors here are told to
        // fill.
        return U(o->getAttrString(S(attribute)));
    }

    SharedAttrQueueBridge bridge;
    CObject* root = nullptr;
    std::string folder;
    qor::CString savedModuleFolder;
};

TEST_F(SharedAttrTest, DefaultFirstThenEverySaveReachesEveryMirrorThroughUpdate) {
    // Two mirrors of the same item fill different attributes with different defaults; with nothing
    // stored yet, each starts from its own def-value.
    auto* first =
        make<CSharedAttribute>("core:shared-attribute", "first",
                               {{"attribute", "value"}, {"data-name", "item"}, {"def-value", "dflt"}});
    auto* second =
        make<CSharedAttribute>("core:shared-attribute", "second",
                               {{"attribute", "shown"}, {"data-name", "item"}, {"def-value", "other"}});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(valueOf(first), "dflt");
    EXPECT_EQ(valueOf(second, "shown"), "other");
    // Attaching and reading the defaults posts nothing.
    EXPECT_TRUE(bridge.queue.empty());

    // One save writes the item once and posts one update to each mirror attached to it, two in
    // all.
    second->storeValue(S("hello"));
    // The new value arrives only through the posted "update", the saver's own included.
    EXPECT_EQ(valueOf(first), "dflt");
    EXPECT_EQ(pump(), 2);
    EXPECT_EQ(valueOf(first), "hello");
    EXPECT_EQ(valueOf(second, "shown"), "hello");

    // The item is a stream string in the local store's file.
    qor::CByteBuffer bytes;
    // The final true reads the file again instead of only taking the cached bytes.
    qor::CLocalData::instance().load(S("item"), bytes, qor::CApplicationData::kTypeString, true);
    // 9 bytes: a 4-byte prefix written by the string writer, then the 5 bytes of "hello".
    ASSERT_EQ(bytes.size(), 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 4, 5), "hello");
}

TEST_F(SharedAttrTest, StoredTextIsSetLiterallyAndAnEmptyTextIsNotTheDefault) {
    auto* mirror = make<CSharedAttribute>(
        "core:shared-attribute", "m", {{"attribute", "value"}, {"data-name", "text"}, {"def-value", "dflt"}});
    ASSERT_NE(mirror, nullptr);
    struct Case {
        const char* stored;
        const char* expected;
    };
    // The cases run in turn on the same mirror, so each expectation also shows that the previous
    // value was replaced.
    const Case cases[] = {
        {"{name}", "{name}"},             // an expression in stored text stays text
        {"{*^.m value}", "{*^.m value}"}, // so does a link
        {"", ""},                         // empty text, not "dflt"
        {"plain words", "plain words"},
    };
    for (const Case& c : cases) {
        mirror->storeValue(S(c.stored));
        // Only one mirror is attached to "text", so each save gives exactly one update.
        EXPECT_EQ(pump(), 1);
        EXPECT_EQ(valueOf(mirror), c.expected) << c.stored;
    }
    // Storing text that looks like a link created no link on the mirror.
    EXPECT_TRUE(mirror->linksTo.isEmpty());
}

TEST_F(SharedAttrTest, ItemNameDefaultsToTheNameAndTheTwoStoresAreIndependent) {
    // Both mirrors are named "volume" and give no data-name, so each uses its own name as the
    // item; is-global alone picks the other store.
    auto* local = make<CSharedAttribute>("core:shared-attribute", "volume", {{"attribute", "value"}});
    auto* global = make<CSharedAttribute>("core:shared-attribute", "volume",
                                          {{"attribute", "value"}, {"is-global", "true"}});
    ASSERT_NE(local, nullptr);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(U(local->dataName), "volume");
    EXPECT_EQ(local->store, &qor::CLocalData::instance());
    EXPECT_EQ(global->store, &qor::CGlobalData::instance());
    local->storeValue(S("7"));
    EXPECT_EQ(pump(), 1);
    EXPECT_EQ(local->getAttrInt(S("value")), 7);
    // The save went only to the local store, and the global mirror has no def-value, so it stays
    // empty.
    EXPECT_EQ(valueOf(global), "");
}

TEST_F(SharedAttrTest, UnreadableItemGivesTheEmptyTextAndIsLogged) {
    qor::CByteBuffer garbage;
    const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0x7F, 'x'};
    garbage.assign(bytes, sizeof(bytes));
    // Raw bytes saved directly, not through the string writer, so the mirror cannot read them as
    // text.
    qor::CLocalData::instance().save(S("broken"), garbage, nullptr, qor::CApplicationData::kTypeString);
    // Collects the debug lines logged while the mirror is created.
    DebugLines debug;
    auto* mirror =
        make<CSharedAttribute>("core:shared-attribute", "b",
                               {{"attribute", "value"}, {"data-name", "broken"}, {"def-value", "dflt"}});
    ASSERT_NE(mirror, nullptr);
    // The unreadable item gives empty text, not the def-value "dflt".
    EXPECT_EQ(valueOf(mirror), "");
    EXPECT_FALSE(debug.lines.empty());
}

TEST_F(SharedAttrTest, MissingAttributeNameFailsWithoutAttaching) {
    CSharedAttribute* mirror = nullptr;
    const std::string text =
        errorText(makeChecked(mirror, "core:shared-attribute", "nameless", {{"data-name", "x"}}));
    // The inner find gives the first newline and the outer one the second, so the substring holds
    // the message and the first frame; withoutSourceLines keeps the frame's line number out of the
    // comparison.
    EXPECT_EQ(qortest::withoutSourceLines(text.substr(0, text.find('\n', text.find('\n') + 1))),
              "No attached attribute name specified.\nSources/Core/CSharedAttribute( # ) // nameless");
    qor::CLocalData& store = qor::CLocalData::instance();
    // Init failed before attaching, so item "x" has no bridge in the local store.
    EXPECT_EQ(store.bridgeCount(store.eventIdOf(S("x"))), 0);
}

TEST_F(SharedAttrTest, DestroyedMirrorLeavesTheStore) {
    auto* gone =
        make<CSharedAttribute>("core:shared-attribute", "gone", {{"attribute", "value"}, {"data-name", "d"}});
    auto* kept =
        make<CSharedAttribute>("core:shared-attribute", "kept", {{"attribute", "value"}, {"data-name", "d"}});
    qor::CLocalData& store = qor::CLocalData::instance();
    // Each mirror of item "d" adds one bridge to the store.
    EXPECT_EQ(store.bridgeCount(store.eventIdOf(S("d"))), 2);
    CObject::destroyObject(gone);
    EXPECT_EQ(store.bridgeCount(store.eventIdOf(S("d"))), 1);
    kept->storeValue(S("v"));
    // Only the surviving mirror's update is queued.
    EXPECT_EQ(bridge.queue.size(), 1u);
    EXPECT_EQ(pump(), 1);
    EXPECT_EQ(valueOf(kept), "v");
}

// ---------------------------------------------------------------------------------------------------
// The doubler.

TEST_F(SharedAttrTest, DoublerCopiesTheValueToEveryTargetInOrder) {
    add(root, "test:recorder", "t1");
    add(root, "test:recorder", "t2");
    // The target list is split on whitespace, so leading, trailing and doubled spaces are ignored;
    // copies follow the listed order, t2 before t1.
    auto* doubler =
        make<CAttrDoubler>("core:attr-doubler", "dbl", {{"target", " ^.t2  ^.t1 "}, {"attr", "color"}});
    ASSERT_NE(doubler, nullptr);
    eventLog().clear();
    // Setting "value" on the doubler is what copies it to "color" on each target.
    ASSERT_EQ(errorText(doubler->setAttribute(S("value"), S("red"), true)), "");
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"t2:set color=red", "t1:set color=red"}));
}

TEST_F(SharedAttrTest, DoublerLooksItsTargetsUpAtEveryCopy) {
    CObject* t1 = add(root, "test:recorder", "t1");
    add(root, "test:recorder", "t2");
    auto* doubler =
        make<CAttrDoubler>("core:attr-doubler", "dbl", {{"target", "^.t1 ^.t2"}, {"attr", "color"}});
    ASSERT_NE(doubler, nullptr);
    // Destroyed after the doubler was made, so init found both targets.
    CObject::destroyObject(t1);
    eventLog().clear();
    DebugLines debug;
    // A target missing at copy time is skipped with a debug line and the copy still succeeds; at
    // init the same case is an error (see DoublerConfigurationErrors).
    ASSERT_EQ(errorText(doubler->setAttribute(S("value"), S("blue"), true)), "");
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"t2:set color=blue"}));
    EXPECT_EQ(debug.lines, (std::vector<std::string>{"Target object '^.t1' not found. // dbl"}));
    // Made again under the same path: served again.
    add(root, "test:recorder", "t1");
    eventLog().clear();
    ASSERT_EQ(errorText(doubler->setAttribute(S("value"), S("green"), true)), "");
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"t1:set color=green", "t2:set color=green"}));
}

TEST_F(SharedAttrTest, DoublerConfigurationErrors) {
    add(root, "test:recorder", "t1");
    struct Case {
        const char* name;
        const char* target;
        const char* expected; // the first two lines of the error
    };
    // Empty and blank lists give the same error; an unknown target fails init, and only the first
    // one, "^.zz", is named, although "^.yy" is missing too.
    const Case cases[] = {
        {"d1", "", "No target objects specified.\nSources/Core/CSharedAttribute( # ) // d1"},
        {"d2", "   ", "No target objects specified.\nSources/Core/CSharedAttribute( # ) // d2"},
        {"d3", "^.t1 ^.zz ^.yy", "Target object '^.zz' not found.\nSources/Core/CSharedAttribute( # ) // d3"},
    };
    for (const Case& c : cases) {
        CAttrDoubler* doubler = nullptr;
        const std::string text =
            errorText(makeChecked(doubler, "core:attr-doubler", c.name, {{"target", c.target}}));
        // Only the message and the first frame are compared.
        EXPECT_EQ(qortest::withoutSourceLines(text.substr(0, text.find('\n', text.find('\n') + 1))),
                  c.expected)
            << c.target;
    }
}

TEST_F(SharedAttrTest, DoublerStopsAtTheFirstFailingTarget) {
    add(root, "test:recorder", "t1");
    add(root, "test:recorder", "t2");
    auto* doubler =
        make<CAttrDoubler>("core:attr-doubler", "dbl", {{"target", "^.t1 ^.t2"}, {"attr", "fail"}});
    ASSERT_NE(doubler, nullptr);
    eventLog().clear();
    const std::string text = errorText(doubler->setAttribute(S("value"), S("x"), true));
    EXPECT_NE(text.find("handler of fail failed"), std::string::npos);
    const std::string frames = qortest::withoutSourceLines(text) + "\n";
    // The error carries two frames from the doubler's source: one with the doubler's name as
    // context and one without.
    EXPECT_NE(frames.find("\nSources/Core/CSharedAttribute( # ) // dbl\n"), std::string::npos) << text;
    // The value thunk's frame, without context.
    EXPECT_NE(frames.find("\nSources/Core/CSharedAttribute( # )\n"), std::string::npos) << text;
    // t2 was never set: the copy stops at the first target that fails.
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"t1:set fail=x"}));
}

TEST_F(SharedAttrTest, DoublerWithoutAttrChangesNothing) {
    CObject* t1 = add(root, "test:recorder", "t1");
    // No attr is given, so there is nothing to name on the target.
    auto* doubler = make<CAttrDoubler>("core:attr-doubler", "dbl", {{"target", "^.t1"}});
    ASSERT_NE(doubler, nullptr);
    const int before = t1->attributes.count();
    ASSERT_EQ(errorText(doubler->setAttribute(S("value"), S("x"), true)), "");
    // The copy set nothing on the target: its attribute count is unchanged.
    EXPECT_EQ(t1->attributes.count(), before);
}

} // namespace
