// Run-time children: creation from run-time templates, removal, and release on the parent's thread.
#include "ObjectTestSupport.h"

#include "Core/CObjectEventBridge.h"
#include "Platform/Thread.h"

#include <algorithm>

using namespace qor;
using namespace objtest;

namespace {

// An event bridge that queues copies of the posted maps; the test delivers them the way the thread
// owner does: find the listener by full name, drop the event when its id changed, run the handler.
class QueueBridge : public CObjectEventBridge {
public:
    // The owner is the object whose findObject resolves listener names at delivery time; the
    // bridge does not delete it.
    explicit QueueBridge(CObject* owner) : owner(owner) {}
    // Frees copies that were posted but never delivered, since post allocates each copy with new
    // and deliver deletes only the maps it takes off the queue.
    ~QueueBridge() override {
        for (CAttrMap* map : queue)
            delete map;
    }
    // When failing is set it returns an error and queues nothing. Otherwise it queues its own
    // copy, so later changes to the caller's map never reach the delivered event.
    CError* post(CAttrMap* params) override {
        if (failing) return addError(nullptr, S("Test/QueueBridge"), 1, CString::empty(), S("post refused"));
        CAttrMap* copy = new CAttrMap();
        copy->assign(*params);
        queue.push_back(copy);
        return nullptr;
    }
    // Delivers every queued event; returns how many handlers ran.
    int deliver() {
        // Counts only events whose listener still exists under the posted name with the posted id;
        // dropped events are not counted.
        int ran = 0;
        while (!queue.empty()) {
            // The map is taken off the front before its handler runs. A handler that posts again
            // appends behind it, so that event is delivered in the same loop, in order.
            CAttrMap* map = queue.front();
            queue.erase(queue.begin());
            // A name that leads to no object gives null, and the event is dropped.
            CObject* listener = owner->findObject(map->findOrInsertText("listener").getString());
            // The id stored at post time has to match. An object created later under the same
            // name, with another id, does not receive the event; getInt(0) is the value used when
            // the key is absent.
            if (listener && listener->objectId == map->findOrInsertText("listener-id").getInt(0)) {
                // Any error from the handler fails the test through its non-empty text.
                EXPECT_EQ(
                    errorText(listener->runEvent(map->findOrInsertText("listener-proc").getString(), map)),
                    "");
                ++ran;
            }
            // Each dequeued map is deleted, whether or not its handler ran.
            delete map;
        }
        return ran;
    }

    CObject* owner;
    std::vector<CAttrMap*> queue;
    bool failing = false;
};

// Builds two trees. The shared root declares a "timer" template with a="shared". The test root
// declares its own "timer" and "loose" templates and a plain panel.inner, which is the usual
// parent for createChild.
class ChildrenTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        // The shared root is loaded first. Trees that declare no template of their own fall back
        // to its "timer".
        shared = makeSharedRoot();
        Entry sharedRoot("", "");
        sharedRoot.child(templateEntry("timer", "test:recorder", Entry().attr("a", "shared")));
        ASSERT_EQ(errorText(loadInto(shared, sharedRoot)), "");

        root = makeRoot();
        Entry treeRoot("", "");
        // Template "timer" is a test:recorder with a="1", b="false", c="" and the children tick
        // and tock. Template "loose" has the tag ui:no-class, v="loose" and the child k.
        treeRoot
            .child(templateEntry("timer", "test:recorder",
                                 Entry()
                                     .attr("a", "1")
                                     .attr("b", "false")
                                     .attr("c", "")
                                     .child(Entry("core:object", "tick").attr("v", "t"))
                                     .child(Entry("test:recorder", "tock"))))
            .child(templateEntry("loose", "ui:no-class",
                                 Entry().attr("v", "loose").child(Entry("core:object", "k"))))
            .child(Entry("core:object", "panel").child(Entry("core:object", "inner")));
        // A failed ASSERT returns from SetUp at once, so the lookups below would not run.
        ASSERT_EQ(errorText(loadInto(root, treeRoot)), "");
        panel = root->findObject(S("panel"));
        inner = root->findObject(S("panel.inner"));
        // Clears the lines logged while the trees were loaded, so each test sees only its own
        // events.
        eventLog().clear();
    }
    // Each call registers the description under a new name (children-test-0, children-test-1, …).
    // The two loads in SetUp therefore never reuse one registry name.
    CError* loadInto(CObject* target, const Entry& description) {
        const std::string name = "children-test-" + std::to_string(counter_++);
        registerDescription(name, compile(description));
        return target->loadFromResource(S(name.c_str()), true);
    }
    // Returns the "name" attribute of each child in the parent's children order, e.g. {"N#1",
    // "N#2"}.
    static std::vector<std::string> childNames(CObject* parent) {
        std::vector<std::string> names;
        for (CObject* child : parent->children)
            names.push_back(U(child->getAttrString(S("name"))));
        return names;
    }

    CObject* shared = nullptr;
    CObject* root = nullptr;
    CObject* panel = nullptr;
    CObject* inner = nullptr;
    int counter_ = 0;
};

TEST_F(ChildrenTest, CreateChildFromATemplate) {
    // pending sets a=60, which beats the template's a="1".
    CAttrMap pending;
    pending.findOrInsertText("a").setInt(60);
    // The template's b="false" and c="" replace b=7 and c=8. d is not in the template, so it keeps
    // 9.
    CAttrMap attrs;
    attrs.findOrInsertText("b").setInt(7);
    attrs.findOrInsertText("c").setInt(8);
    attrs.findOrInsertText("d").setInt(9);
    CObject* child = nullptr;
    // requireTemplate is true. "timer" resolves to the template in root, the nearest ancestor that
    // declares one, rather than the shared root's.
    ASSERT_EQ(errorText(inner->createChild(child, S("timer"), S("t"), true, &pending, &attrs)), "");
    ASSERT_NE(child, nullptr);
    EXPECT_NE(dynamic_cast<Recorder*>(child), nullptr);
    EXPECT_EQ(U(child->tag), "test:recorder");
    EXPECT_EQ(child->templateObject, root->findChild(S("timer")));
    EXPECT_EQ(U(child->fullName), "panel.inner.t");
    EXPECT_EQ(child->getAttrInt(S("a")), 60);                                     // pending wins
    EXPECT_EQ(child->attributes.find(S("b"))->value.type, CAttrValue::kTypeBool); // "false" replaced 7
    EXPECT_EQ(child->attributes.find(S("c"))->value.type, CAttrValue::kTypeNone); // "" replaced 8
    EXPECT_EQ(child->getAttrInt(S("d")), 9);
    EXPECT_EQ(child->state, 3);
    EXPECT_EQ(child->pendingAttributes, nullptr); // the caller's map is not kept
    // A name with a leading dot is looked up below child itself.
    EXPECT_EQ(U(child->findObject(S(".tick"))->getAttrString(S("v"))), "t");
    EXPECT_EQ(child->findObject(S(".tick"))->state, 4);
    // Stages: the attribute handlers run in postInit, the template's children after them.
    EXPECT_EQ(eventLog(), (std::vector<std::string>{
                              "panel.inner.t:init",
                              "panel.inner.t:postInit",
                              "panel.inner.t:set a=60", // queued last, by the template
                              "panel.inner.t:set c=",
                              "panel.inner.t:set b=false",
                              "panel.inner.t:added tick",
                              "panel.inner.t:added tock",
                              "panel.inner.t.tock:init",
                              "panel.inner.t.tock:postInit",
                              "panel.inner.t.tock:initChilds",
                              "panel.inner.t:initChilds",
                          }));
}

// inner lies under root, so root's "timer" (a="1") is used. A fresh root declares no templates and
// gets the shared root's (a="shared"). "loose" exists only in the test root.
TEST_F(ChildrenTest, NearestTemplateWinsOverTheSharedRoot) {
    CObject* child = nullptr;
    ASSERT_EQ(inner->createChild(child, S("timer"), S("t"), true, nullptr, nullptr), nullptr);
    EXPECT_EQ(U(child->getAttrString(S("a"))), "1");
    // Another tree sees only the shared root's template.
    CObject* other = makeRoot();
    ASSERT_EQ(other->createChild(child, S("timer"), S("t"), true, nullptr, nullptr), nullptr);
    EXPECT_EQ(U(child->getAttrString(S("a"))), "shared");
    EXPECT_TRUE(other->templateExists(S("timer")));
    EXPECT_FALSE(other->templateExists(S("loose")));
}

// The tag ui:no-class has no registered class, so a plain CObject is built. Its tag becomes the
// template name "loose", and one debug line records the class tag and the parent's full name.
TEST_F(ChildrenTest, TemplateOfAnUnregisteredClassMakesAPlainObject) {
    DebugLines lines;
    CObject* child = nullptr;
    ASSERT_EQ(inner->createChild(child, S("loose"), S("l"), true, nullptr, nullptr), nullptr);
    EXPECT_EQ(typeid(*child), typeid(CObject));
    EXPECT_EQ(U(child->tag), "loose");
    EXPECT_EQ(U(child->getAttrString(S("v"))), "loose");
    EXPECT_NE(child->findChild(S("k")), nullptr);
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0], "Creating CObject \"l\" (tag \"ui:no-class\") // panel.inner");
}

TEST_F(ChildrenTest, CreateChildErrors) {
    // No template of that name, even though the class registry knows the tag.
    CObject* child = reinterpret_cast<CObject*>(uintptr_t(1));
    std::string text =
        errorText(inner->createChild(child, S("test:recorder"), S("x"), true, nullptr, nullptr));
    EXPECT_EQ(text.substr(0, text.find('\n')), "Run-time template 'test:recorder' does not exist.");
    EXPECT_NE(text.find(" ) // panel.inner"), std::string::npos);
    EXPECT_EQ(child, reinterpret_cast<CObject*>(uintptr_t(1)));
    EXPECT_EQ(inner->children.count(), 0);

    // Without requireTemplate a class tag makes an object of the class.
    ASSERT_EQ(inner->createChild(child, S("test:recorder"), S("x"), false, nullptr, nullptr), nullptr);
    EXPECT_NE(dynamic_cast<Recorder*>(child), nullptr);

    // An object of the wrong class is destroyed.
    OtherKind* other = reinterpret_cast<OtherKind*>(uintptr_t(1));
    EXPECT_EQ(errorMessage(inner->createChild(other, S("timer"), S("y"), true, nullptr, nullptr)),
              "Object of invalid class created (child tag 'timer', child name 'y').");
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(inner->findChild(S("y")), nullptr);
    EXPECT_EQ(inner->children.count(), 1);

    // A read-only parent: the child pointer is null and nothing is made.
    inner->isReadOnly = true;
    // Unlike the missing-template case, a read-only parent sets the out-parameter to null.
    child = reinterpret_cast<CObject*>(uintptr_t(1));
    EXPECT_EQ(errorMessage(inner->createChild(child, S("timer"), S("z"), true, nullptr, nullptr)),
              "Error adding child to read-only object.");
    EXPECT_EQ(child, nullptr);
    inner->isReadOnly = false;

    // A failing stage leaves the child attached and in the caller's hands.
    CAttrMap attrs;
    // This attribute makes the recorder's initChilds stage fail. The child stays attached with
    // state 2, not the 3 of a completed creation.
    attrs.findOrInsertText("fail-initChilds").setText("true");
    text = errorText(inner->createChild(child, S("timer"), S("w"), true, nullptr, &attrs));
    EXPECT_EQ(text.substr(0, text.find('\n')), "initChilds failed");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(inner->findChild(S("w")), child);
    EXPECT_EQ(child->state, 2);
}

// Three children named "N" get N, N#1 and N#2. After N is destroyed, findChild("N") finds N#1. A
// new "N" takes the free base name, and the next one gets N#3, not a reused suffix.
TEST_F(ChildrenTest, RemovingChildrenSharingABaseName) {
    CObject* n0 = add(inner, "core:object", "N");
    CObject* n1 = add(inner, "core:object", "N");
    CObject* n2 = add(inner, "core:object", "N");
    CObject::destroyObject(n0);
    EXPECT_EQ(childNames(inner), (std::vector<std::string>{"N#1", "N#2"}));
    EXPECT_EQ(inner->findChild(S("N")), n1);
    EXPECT_EQ(inner->findChild(S("N#-0")), n2);
    EXPECT_EQ(U(add(inner, "core:object", "N")->fullName), "panel.inner.N");
    EXPECT_EQ(U(add(inner, "core:object", "N")->fullName), "panel.inner.N#3");
    CObject::destroyObject(n1);
    CObject::destroyObject(n2);
    EXPECT_EQ(childNames(inner), (std::vector<std::string>{"N", "N#3"}));
}

// Destroying the template child also deletes its entry in root->templates. Lookups from inner then
// fall back to the shared root's "timer". Once "loose" is gone too, root has no templates left.
TEST_F(ChildrenTest, RemovingATemplateChildRemovesItsEntry) {
    CObject* templ = root->findChild(S("timer"));
    ASSERT_TRUE(inner->templateExists(S("timer")));
    CObject::destroyObject(templ);
    EXPECT_FALSE(root->templates.contains(S("timer")));
    // The shared root still declares one.
    EXPECT_TRUE(inner->templateExists(S("timer")));
    CObject::destroyObject(root->findChild(S("loose")));
    EXPECT_FALSE(inner->templateExists(S("loose")));
    EXPECT_TRUE(root->templates.isEmpty());
}

// The template is renamed through its "name" attribute before it is destroyed. The entry under
// "loose" still goes, both from templates and from child lookup.
TEST_F(ChildrenTest, RenamedChildrenLeaveNoRegistrationBehind) {
    // A description may set the "name" attribute itself; removal still finds the registrations.
    CObject* templ = root->findChild(S("loose"));
    ASSERT_EQ(templ->setAttribute(S("name"), S("renamed"), true), nullptr);
    CObject::destroyObject(templ);
    EXPECT_FALSE(root->templates.contains(S("loose")));
    EXPECT_EQ(root->findChild(S("loose")), nullptr);
    EXPECT_FALSE(inner->templateExists(S("loose")));
}

// A root has no parent to leave, and it keeps pointing to itself as root.
TEST_F(ChildrenTest, RemoveFromParentOnARootDoesNothing) {
    CObject* other = makeRoot();
    other->removeFromParent();
    EXPECT_EQ(other->root, other);
}

// ---------------------------------------------------------------------------------------------------
// Release on the thread owner's thread.

class ReleaseTest : public ChildrenTest {
protected:
    // Makes owner a thread owner on the current thread that posts through a QueueBridge.
    // Everything under list then resolves owner as its thread owner.
    void SetUp() override {
        ChildrenTest::SetUp();
        owner = add(root, "core:object", "owner");
        bridge = new QueueBridge(owner);
        // false makes owner its own thread owner instead of taking one from an ancestor.
        owner->inheritsOwnerThread = false;
        owner->ownerThreadId = sys::currentThreadId();
        owner->ownerEventBridge = bridge;
        list = add(owner, "core:object", "list");
    }
    // The bridge is deleted only after the base TearDown has run. Anything that teardown does
    // through owner still finds the bridge alive.
    void TearDown() override {
        ChildrenTest::TearDown();
        delete bridge;
    }

    CObject* owner = nullptr;
    QueueBridge* bridge = nullptr;
    CObject* list = nullptr;
};

// releaseBridged does not destroy the item itself. It posts a "release-child-bridged" request to
// the parent, list (with list's id), naming the item as sender. The item is destroyed only when
// the request is delivered.
TEST_F(ReleaseTest, TheParentDestroysTheChildWhenTheRequestIsDelivered) {
    CObject* item = add(list, "test:recorder", "item");
    item->releaseBridged();
    ASSERT_EQ(bridge->queue.size(), 1u);
    CAttrMap* request = bridge->queue.front();
    EXPECT_EQ(U(request->findOrInsertText("sender").getString()), "owner.list.item");
    EXPECT_EQ(U(request->findOrInsertText("listener").getString()), "owner.list");
    EXPECT_EQ(request->findOrInsertText("listener-id").getInt(0), list->objectId);
    EXPECT_EQ(U(request->findOrInsertText("listener-proc").getString()), "release-child-bridged");
    EXPECT_EQ(list->findChild(S("item")), item); // still there
    EXPECT_EQ(bridge->deliver(), 1);
    EXPECT_EQ(list->findChild(S("item")), nullptr);
    EXPECT_EQ(eventLog().back(), "owner.list.item:delete");
}

// Both requests reach list (2 handlers ran). By the second one the sender no longer exists, so
// only one delete is logged.
TEST_F(ReleaseTest, TwoRequestsDestroyOnce) {
    CObject* item = add(list, "test:recorder", "item");
    item->releaseBridged();
    item->releaseBridged();
    EXPECT_EQ(bridge->deliver(), 2);
    EXPECT_EQ(std::count(eventLog().begin(), eventLog().end(), "owner.list.item:delete"), 1);
}

// The listener is list, whose id is unchanged, so the request is still delivered (1). The child
// now named owner.list.item has id 42, not 41, and survives.
TEST_F(ReleaseTest, ARequestForAReplacedObjectIsDropped) {
    // Objects of a tree with a server have ids that tell them apart.
    CObject* item = add(list, "test:recorder", "item");
    item->objectId = 41;
    item->releaseBridged();
    CObject::destroyObject(item);
    CObject* replacement = add(list, "test:recorder", "item");
    replacement->objectId = 42;
    ASSERT_EQ(U(replacement->fullName), "owner.list.item");
    EXPECT_EQ(bridge->deliver(), 1);
    EXPECT_EQ(list->findChild(S("item")), replacement);
}

// loner sits under panel, which has no thread owner above it, and root has no parent. Neither call
// posts anything, and loner stays.
TEST_F(ReleaseTest, NothingHappensWithoutThreadOwnerOrParent) {
    CObject* loner = add(panel, "core:object", "loner");
    loner->releaseBridged();
    root->releaseBridged();
    EXPECT_TRUE(bridge->queue.empty());
    EXPECT_EQ(panel->findChild(S("loner")), loner);
}

// The bridge's error is written to the debug log ("post refused" first), and the item is kept.
TEST_F(ReleaseTest, AFailedPostIsLoggedAndDropped) {
    CObject* item = add(list, "core:object", "item");
    bridge->failing = true;
    DebugLines lines;
    item->releaseBridged();
    EXPECT_TRUE(bridge->queue.empty());
    ASSERT_FALSE(lines.lines.empty());
    EXPECT_EQ(lines.lines[0], "post refused");
    EXPECT_EQ(list->findChild(S("item")), item);
}

// The handler is called directly. A sender that names nothing, a map without a sender and a run
// with no map all return no error and remove nothing.
TEST_F(ReleaseTest, ASenderThatNamesNoObjectDoesNothing) {
    CAttrMap params;
    params.findOrInsertText("sender").setText("owner.list.nobody");
    EXPECT_EQ(list->onReleaseChildBridged(&params), nullptr);
    CAttrMap empty;
    EXPECT_EQ(list->onReleaseChildBridged(&empty), nullptr);
    EXPECT_EQ(list->runEvent(S("release-child-bridged")), nullptr);
    EXPECT_EQ(owner->findChild(S("list")), list);
}

} // namespace
