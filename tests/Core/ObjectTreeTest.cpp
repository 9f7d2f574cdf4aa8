// Objects: creation by tag, naming and numbering, full names, object ids, the initialisation stages,
// the read-only rule and the destroy order.
#include "ObjectTestSupport.h"

#include "Core/CNotifyServer.h"

using namespace qor;
using namespace objtest;

namespace {

class TreeTest : public ObjectTest {};

// The expected names show the numbering rule: a number of 0 (or text after "#" that is no number)
// asks for the bare name, a free number is used as given, and a taken one falls back to one past
// the highest number so far. For example, "band#3" keeps 3, "band" takes the free bare name, and
// the next "band" gets 3 + 1 = 4. Likewise "m#-2" leaves -1 as the next number.
TEST_F(TreeTest, NumberingOfChildrenSharingABaseName) {
    struct Case {
        std::vector<const char*> requests;
        std::vector<const char*> names;
    } cases[] = {
        {{"p", "p", "p"}, {"p", "p#1", "p#2"}},
        {{"band#3", "band", "band"}, {"band#3", "band", "band#4"}},
        {{"x#abc", "x"}, {"x", "x#1"}}, // text after "#" that is no number asks for 0
        {{"x#", "x#0", "x#2", "x"}, {"x", "x#1", "x#2", "x#3"}},
        {{"n#0x10", "n#$10", "n"}, {"n#16", "n#17", "n"}},
        {{"m#-2", "m", "m"}, {"m#-2", "m", "m#-1"}},
        {{"a", "b", "a#1", "a"}, {"a", "b", "a#1", "a#2"}},
    };
    // Each case gets a fresh root so name counters from one case do not carry into the next.
    for (const Case& c : cases) {
        CObject* root = makeRoot();
        std::vector<std::string> got;
        // The name is read back through the "name" attribute rather than the full name, so only
        // the numbering is compared.
        for (const char* request : c.requests)
            got.push_back(U(add(root, "core:object", request)->getAttrString(S("name"))));
        std::vector<std::string> want(c.names.begin(), c.names.end());
        EXPECT_EQ(got, want) << "first request " << c.requests[0];
    }
}

// The first "p" takes the bare name and the eight after it take 1 to 8, so the counter ends at the
// last number handed out.
TEST_F(TreeTest, NineChildrenRequestedAsPBecomePToP8) {
    CObject* root = makeRoot();
    CObject* whatsnew = add(root, "core:object", "whatsnew");
    for (int i = 0; i < 9; ++i)
        add(whatsnew, "core:object", "p");
    ASSERT_EQ(whatsnew->children.count(), 9);
    EXPECT_EQ(U(whatsnew->children[0]->fullName), "whatsnew.p");
    EXPECT_EQ(U(whatsnew->children[8]->fullName), "whatsnew.p#8");
    // nameCounters is keyed by the base name without its "#" suffix.
    auto counter = whatsnew->nameCounters.find(S("p"));
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->value, 8);
}

// The root's full name is empty, so a top-level child's full name has no leading dot and deeper
// ones join names with dots.
TEST_F(TreeTest, FullNamesAndNameAttributes) {
    CObject* root = makeRoot();
    CObject* plugin = add(root, "core:object", "plugin");
    CObject* mod = add(plugin, "core:object", "modMain");
    CObject* io = add(mod, "core:object", "io-params");
    EXPECT_EQ(U(root->fullName), "");
    EXPECT_EQ(U(plugin->fullName), "plugin");
    EXPECT_EQ(U(io->fullName), "plugin.modMain.io-params");
    EXPECT_EQ(U(io->getAttrString(S("full-name"))), "plugin.modMain.io-params");
    EXPECT_EQ(U(io->getAttrString(S("name"))), "io-params");
    EXPECT_EQ(io->parent, mod);
    EXPECT_EQ(io->root, root);
    EXPECT_EQ(root->root, root);
    EXPECT_EQ(U(io->tag), "core:object");
    // A name that reads as a number is stored as an int and still reads back as its text.
    CObject* twelve = add(root, "core:object", "12");
    // The stored type is checked directly because getAttrString hides it by turning the int back
    // into text.
    EXPECT_EQ(twelve->attributes.find(S("name"))->value.type, CAttrValue::kTypeInt);
    EXPECT_EQ(U(twelve->getAttrString(S("name"))), "12");
}

// Ids are handed out by the tree's server in creation order, starting at 0 for the root.
TEST_F(TreeTest, ObjectIdsComeFromTheServerOfTheTree) {
    CObject* root = makeRoot();
    CNotifyServer* server = new CNotifyServer();
    root->setNotifyServer(server);
    CObject* a = add(root, "core:object", "a");
    CObject* b = add(a, "core:object", "b");
    EXPECT_EQ(root->objectId, 0);
    EXPECT_EQ(a->objectId, 1);
    EXPECT_EQ(b->objectId, 2);
    EXPECT_EQ(b->notifyServer, server);
    EXPECT_EQ(b->getNotifyServerId(), server->id);
    // Without a server every object has the id -1.
    CObject* other = makeRoot();
    // Clearing the server on a fresh root leaves the root and every child added later with -1.
    other->setNotifyServer(nullptr);
    EXPECT_EQ(other->objectId, -1);
    EXPECT_EQ(add(other, "core:object", "c")->objectId, -1);
}

TEST_F(TreeTest, DestroyingARootDeletesItsServerAndOtherObjectsLeaveItAlone) {
    CObject* root = CObject::create(&baseDescriptor());
    root->initAsRoot();
    CNotifyServer* server = new CNotifyServer();
    // The id is kept before the root is destroyed so the registry can still be queried once the
    // server object is gone.
    const int32_t id = server->id;
    root->setNotifyServer(server);
    CObject* child = add(root, "test:recorder", "child");
    child->listenObject(S("child"), S("ev"), S("ping"));
    CObject::destroyObject(child);
    // The server still works: a raise with no listeners left succeeds.
    CAttrMap params;
    EXPECT_EQ(CNotifyServer::notifyById(id, S("child"), S("ev"), &params), nullptr);
    EXPECT_TRUE(params.contains(S("event-name"))); // the server still exists and touched the map
    CObject::destroyObject(root);
    CAttrMap after;
    // After the root is destroyed, notifyById with the dead id still returns no error but leaves
    // the map untouched.
    EXPECT_EQ(CNotifyServer::notifyById(id, S("child"), S("ev"), &after), nullptr);
    EXPECT_FALSE(after.contains(S("event-name"))); // gone from the registry
}

// Each stage moves state up by one, from 0 to 3. Because a shared root exists, initChilds leaves
// the object writable.
TEST_F(TreeTest, StagesOfADescriptionNodeAndTheirStates) {
    makeSharedRoot();
    CObject* root = makeRoot();
    CObject* obj = add(root, "test:recorder", "obj");
    EXPECT_EQ(obj->state, 0);
    EXPECT_EQ(obj->init(), nullptr);
    EXPECT_EQ(obj->state, 1);
    EXPECT_EQ(obj->postInit(), nullptr);
    EXPECT_EQ(obj->state, 2);
    EXPECT_EQ(obj->initChilds(), nullptr);
    EXPECT_EQ(obj->state, 3);
    EXPECT_FALSE(obj->isReadOnly);
}

TEST_F(TreeTest, InitChildsMarksReadOnlyExactlyWhenNoSharedRootExists) {
    CObject* root = makeRoot();
    CObject* without = add(root, "core:object", "without");
    EXPECT_EQ(without->initChilds(), nullptr);
    EXPECT_TRUE(without->isReadOnly);
    makeSharedRoot();
    CObject* with = add(root, "core:object", "with");
    EXPECT_EQ(with->initChilds(), nullptr);
    EXPECT_FALSE(with->isReadOnly);
    // A read-only object takes no children and ignores stores.
    CObject* child = reinterpret_cast<CObject*>(uintptr_t(1));
    EXPECT_EQ(
        qortest::withoutSourceLines(errorText(without->addChild(child, S("core:object"), S("c"), false))),
        "Error adding child to read-only object.\nSources/Core/CObject( # ) // without");
    EXPECT_EQ(child, reinterpret_cast<CObject*>(uintptr_t(1)));
    EXPECT_EQ(without->children.count(), 0);
    // The store is ignored but reported as success, with no error returned.
    EXPECT_EQ(without->setAttribute(S("a"), S("1"), true), nullptr);
    EXPECT_FALSE(without->attributes.contains(S("a")));
    EXPECT_EQ(U(without->getAttrString(S("name"))), "without");
}

TEST_F(TreeTest, FailingOnChildAddedLeavesTheChildAttachedNamedAndCounted) {
    CObject* root = makeRoot();
    CObject* parent = add(root, "test:recorder", "parent");
    // The attribute is set straight on the map so the recorder's onChildAdded handler fails.
    parent->attributes.findOrInsertText("fail-child-added").setText("true");
    CObject* child = nullptr;
    const std::string text = errorText(parent->addChild(child, S("core:object"), S("kid"), false));
    // The error carries the recorder's own frame and then the frame of CObject, the caller.
    EXPECT_EQ(qortest::withoutSourceLines(text),
              "no children\nTest/Recorder( 2 ) // parent\nSources/Core/CObject( # ) // parent");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(parent->children.count(), 1);
    EXPECT_EQ(parent->findChild(S("kid")), child);
    EXPECT_EQ(U(child->fullName), "parent.kid");
}

// Only the parent's record appears, so the handler ran before any attribute of the child was set.
TEST_F(TreeTest, OnChildAddedRunsBeforeTheChildHasItsAttributes) {
    CObject* root = makeRoot();
    CObject* parent = add(root, "test:recorder", "parent");
    add(parent, "core:object", "kid");
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"parent:added kid"}));
}

TEST_F(TreeTest, DestroyRunsDeinitTopDownAndDeletesBottomUp) {
    CObject* root = makeRoot();
    CObject* a = add(root, "test:recorder", "a");
    CObject* b = add(a, "test:recorder", "b");
    add(b, "test:recorder", "d");
    add(a, "test:recorder", "c");
    eventLog().clear();
    CObject::destroyObject(a);
    // The expected order shows children visited in reverse order of addition (c before b). Each
    // object's deinit comes before its subtree, and its delete comes after.
    EXPECT_EQ(eventLog(), (std::vector<std::string>{
                              "a:deinit",
                              "a.c:deinit",
                              "a.c:delete",
                              "a.b:deinit",
                              "a.b.d:deinit",
                              "a.b.d:delete",
                              "a.b:delete",
                              "a:delete",
                          }));
    // The parent's child list and its name index are both emptied.
    EXPECT_EQ(root->children.count(), 0);
    EXPECT_EQ(root->findChild(S("a")), nullptr);
    EXPECT_TRUE(root->childrenByName.isEmpty());
}

TEST_F(TreeTest, DestroyObjectIgnoresNull) {
    CObject* root = makeRoot();
    CObject* a = add(root, "test:recorder", "a");
    eventLog().clear();
    // Collects debug lines while it lives, to show that a null destroy logs nothing.
    DebugLines debug;
    CObject::destroyObject(nullptr);
    // Nothing was deinitialised, deleted, detached or logged.
    EXPECT_TRUE(eventLog().empty());
    EXPECT_TRUE(debug.lines.empty());
    ASSERT_EQ(root->children.count(), 1);
    EXPECT_EQ(root->children[0], a);
    EXPECT_EQ(root->findChild(S("a")), a);
}

} // namespace
