// Application start: the class registry from creator tables, the embedded resources, the shared tree
// built from a description compiled at build time, root objects with their own notification server,
// the failures of each step, and the unload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CNotifyServer.h"
#include "Core/CResourceReader.h"
#include "Core/CSharedAttribute.h"
#include "ObjectTestSupport.h"

// The resource directories generated from tests/Core/data at build time.
extern const qor::CEmbeddedResourceEntry appTestResources[];
extern const qor::CEmbeddedResourceEntry appBrokenSharedResources[];

namespace {

using namespace objtest;
using qor::CApplication;
using qor::CObject;

// What the probes saw: the id of their tree's server (the last probe initialised), and the shared root
// at the moment a probe was deinitialised.
int g_probeServerId = -1;
CObject* g_sharedRootAtDeinit = reinterpret_cast<CObject*>(1);

// Listens to itself in a tree with a server, so that the server has an event entry that shows whether
// the server is still registered.
class AppProbe : public CObject {
public:
    qor::CError* init() override {
        if (notifyServer) {
            g_probeServerId = notifyServer->id;
            listenObject(fullName, S("probe"), S("probe-event"));
        }
        return CObject::init();
    }
    qor::CError* deinit() override {
        g_sharedRootAtDeinit = CObject::sharedRoot();
        return CObject::deinit();
    }
    static qor::CError* thunkProbe(CObject*) { return nullptr; }
    static void registerHandlers(qor::CClassDescriptor* d) {
        CObject::registerHandlers(d);
        d->setEventHandler(S("probe-event"), &thunkProbe);
    }
};

const qor::CCreatorEntry* appCreatorTable() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("app:probe", AppProbe),
        QOR_CREATOR_END,
    };
    return table;
}

// True while a server is registered under the id: such a server fills in "event-name" for an event
// that has an entry ("probe", made by the probe's listening).
bool serverRegistered(int id) {
    qor::CAttrMap params;
    EXPECT_EQ(qor::CNotifyServer::notifyById(id, S("x"), S("probe"), &params), nullptr);
    return params.contains(S("event-name"));
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (qortest::withoutSourceLines(l) == line) return true;
    }
    return false;
}

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        qor::clearClassRegistry();
        CObject::setSharedRoot(nullptr);
        qor::embeddedResourceMap.clear();
        eventLog().clear();
        g_probeServerId = -1;
        app = new CApplication();
    }
    void TearDown() override {
        for (CObject* root : roots)
            CObject::destroyObject(root);
        roots.clear();
        if (app) CApplication::finalize(app);
        CApplication::unload();
        eventLog().clear();
    }
    qor::CError* start(const qor::CEmbeddedResourceEntry* directory) {
        return CApplication::init(app,
                                  {qor::coreCreatorTable(), qor::sharedAttributeCreatorTable(),
                                   testCreatorTable(), appCreatorTable()},
                                  directory);
    }

    CApplication* app = nullptr;
    std::vector<CObject*> roots;
};

void expectIdsOf(CObject* object, int32_t id) {
    EXPECT_EQ(object->objectId, id) << U(object->fullName);
    for (CObject* child : object->children)
        expectIdsOf(child, id);
}

TEST_F(ApplicationTest, StartBuildsRegistryResourcesAndTheCompiledSharedTree) {
    DebugLines debug;
    ASSERT_EQ(errorText(start(appTestResources)), "");
    ASSERT_FALSE(debug.lines.empty());
    EXPECT_EQ(debug.lines.front(), "Initializing application...");
    EXPECT_NE(qor::classRegistry().find(S("core:object")), nullptr);
    EXPECT_NE(qor::classRegistry().find(S("test:recorder")), nullptr);
    EXPECT_NE(qor::classRegistry().find(S("app:probe")), nullptr);
    EXPECT_TRUE(qor::embeddedResourceMap.contains(S("SharedData.xml")));
    EXPECT_TRUE(qor::embeddedResourceMap.contains(S("AppRoot.xml")));

    // The tree of data/AppSharedData.xml.
    CObject* shared = CObject::sharedRoot();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->state, 4); // initialised by the loader
    EXPECT_FALSE(shared->isReadOnly);
    EXPECT_EQ(shared->notifyServer, nullptr);
    std::vector<std::string> names;
    for (CObject* child : shared->children)
        names.push_back(U(child->fullName));
    EXPECT_EQ(names, (std::vector<std::string>{"app:item", "settings", "probe", "ui", "theme"}));
    EXPECT_TRUE(shared->templates.contains(S("app:item")));

    CObject* settings = shared->findObject(S("settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(U(settings->getAttrString(S("version"))), "1.8");
    EXPECT_EQ(U(settings->getAttrString(S("label"))), "v1.8");
    CObject* first = shared->findObject(S("settings.rec"));
    CObject* second = shared->findObject(S("settings.rec#1"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(dynamic_cast<Recorder*>(first), nullptr);
    EXPECT_EQ(first->getAttrInt(S("a")), 1);
    EXPECT_EQ(U(first->getAttrString(S("b"))), "two");
    EXPECT_EQ(second->getAttrInt(S("a")), 2);
    EXPECT_NE(dynamic_cast<AppProbe*>(shared->findObject(S("probe"))), nullptr);
    // The doubler of the description copied its value to both targets.
    EXPECT_NE(dynamic_cast<qor::CAttrDoubler*>(shared->findObject(S("theme"))), nullptr);
    EXPECT_EQ(U(settings->getAttrString(S("theme"))), "dark");
    EXPECT_EQ(U(shared->findObject(S("ui"))->getAttrString(S("theme"))), "dark");
    // No server: every object of the shared tree has id -1, and the probe saw none.
    expectIdsOf(shared, -1);
    EXPECT_EQ(g_probeServerId, -1);

    // The shared tree stays writable and serves its run-time template.
    Recorder* made = nullptr;
    EXPECT_EQ(errorText(shared->findObject(S("ui"))->createChild(made, S("app:item"), S("made"), true,
                                                                 nullptr, nullptr)),
              "");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(U(made->getAttrString(S("a"))), "from-template");
}

TEST_F(ApplicationTest, RepeatedTagFailsTheStartBeforeAnythingElse) {
    DebugLines debug;
    qor::CError* error = CApplication::init(
        app, {qor::coreCreatorTable(), testCreatorTable(), appCreatorTable(), testCreatorTable()},
        appTestResources);
    EXPECT_EQ(qortest::withoutSourceLines(errorText(error)),
              "Creator for 'test:recorder' has already been registered.\n"
              "Sources/Core/CObject( # )\n"
              "Sources/Core/CApplication( # )");
    EXPECT_EQ(qor::embeddedResourceMap.count(), 0);
    EXPECT_EQ(CObject::sharedRoot(), nullptr);
    EXPECT_TRUE(hasLine(debug.lines, "Initializing application..."));

    // The start then finalizes.
    CApplication::finalize(app);
    app = nullptr;
    EXPECT_EQ(debug.lines.back(), "Finalizing application...");
}

TEST_F(ApplicationTest, RepeatedResourceNameKeepsTheLastPayload) {
    ASSERT_EQ(errorText(start(appTestResources)), "");
    qor::CResourceReader reader;
    ASSERT_EQ(errorText(reader.open(S("Dup.txt"))), "");
    EXPECT_TRUE(reader.isEmbedded());
    int64_t size = 0;
    ASSERT_EQ(reader.getSize(size), nullptr);
    ASSERT_EQ(size, 14);
    char text[15] = {};
    ASSERT_EQ(reader.read(text, 14), nullptr);
    EXPECT_EQ(std::string(text), "second payload");
}

TEST_F(ApplicationTest, BrokenSharedDescriptionIsLoggedAndTheStartSucceeds) {
    DebugLines debug;
    ASSERT_EQ(errorText(start(appBrokenSharedResources)), "");
    EXPECT_TRUE(hasLine(debug.lines, "handler of fail failed"));
    EXPECT_TRUE(hasLine(debug.lines, "Sources/Core/CApplication( # )"));
    // The shared root keeps what was built before the failure.
    CObject* shared = CObject::sharedRoot();
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared->findObject(S("probe")), nullptr);
    EXPECT_EQ(shared->findObject(S("never")), nullptr);
    // Roots can still be made.
    CObject* root = nullptr;
    ASSERT_EQ(errorText(CApplication::initRootObject(app, root, S("AppRoot.xml"))), "");
    ASSERT_NE(root, nullptr);
    roots.push_back(root);
}

TEST_F(ApplicationTest, RootObjectHasItsOwnServerAndNumbersFromZero) {
    ASSERT_EQ(errorText(start(appTestResources)), "");
    CObject* root = nullptr;
    ASSERT_EQ(errorText(CApplication::initRootObject(app, root, S("AppRoot.xml"))), "");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->notifyServer, nullptr);
    EXPECT_EQ(root->state, 4); // initialised by the loader
    EXPECT_EQ(root->objectId, 0);
    CObject* probe = root->findObject(S("probe"));
    CObject* rec = root->findObject(S("rec"));
    ASSERT_NE(probe, nullptr);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(probe->objectId, 1);
    EXPECT_EQ(rec->objectId, 2);
    EXPECT_EQ(probe->notifyServer, root->notifyServer);
    EXPECT_EQ(g_probeServerId, root->notifyServer->id);

    // A second root has a server of its own.
    CObject* other = nullptr;
    ASSERT_EQ(errorText(CApplication::initRootObject(app, other, S(""))), "");
    roots.push_back(other);
    ASSERT_NE(other->notifyServer, nullptr);
    EXPECT_NE(other->notifyServer, root->notifyServer);
    EXPECT_EQ(other->objectId, 0);

    // The server lives as long as its root.
    const int id = g_probeServerId;
    EXPECT_TRUE(serverRegistered(id));
    CObject::destroyObject(root);
    EXPECT_FALSE(serverRegistered(id));
}

TEST_F(ApplicationTest, FailingRootLeavesNoRootAndNoServerBehind) {
    ASSERT_EQ(errorText(start(appTestResources)), "");
    CObject* const untouched = reinterpret_cast<CObject*>(0x10);
    CObject* root = untouched;
    const std::string text = errorText(CApplication::initRootObject(app, root, S("AppBroken.xml")));
    EXPECT_EQ(text.substr(0, text.find('\n')), "handler of fail failed");
    EXPECT_EQ(qortest::withoutSourceLines(text.substr(text.rfind('\n') + 1)),
              "Sources/Core/CApplication( # )");
    EXPECT_EQ(root, untouched);
    // The probe was built under the new root's server; the server is gone with the root.
    ASSERT_GT(g_probeServerId, 0);
    EXPECT_FALSE(serverRegistered(g_probeServerId));
    std::vector<std::string> deleted;
    for (const std::string& line : eventLog()) {
        if (line.size() > 7 && line.compare(line.size() - 7, 7, ":delete") == 0) deleted.push_back(line);
    }
    EXPECT_EQ(deleted, (std::vector<std::string>{"bad:delete"}));
}

TEST_F(ApplicationTest, EmptyNamesRunTheThreeStagesOnBareRoots) {
    ASSERT_EQ(qor::buildClassRegistry({qor::coreCreatorTable(), testCreatorTable()}), nullptr);
    ASSERT_EQ(errorText(CApplication::initSharedObject(app, S(""))), "");
    CObject* shared = CObject::sharedRoot();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->state, 3);
    EXPECT_FALSE(shared->isReadOnly);
    EXPECT_EQ(shared->objectId, -1);

    CObject* root = nullptr;
    ASSERT_EQ(errorText(CApplication::initRootObject(app, root, S(""))), "");
    roots.push_back(root);
    EXPECT_EQ(root->state, 3);
    EXPECT_EQ(root->objectId, 0);
    CObject* child = nullptr;
    ASSERT_EQ(errorText(root->addChild(child, S("core:object"), S("c"), false)), "");
    EXPECT_EQ(child->objectId, 1);
}

TEST_F(ApplicationTest, RootOperationsCheckTheSharedRoot) {
    ASSERT_EQ(qor::buildClassRegistry(qor::coreCreatorTable()), nullptr);
    CObject* root = nullptr;
    EXPECT_EQ(qortest::withoutSourceLines(errorText(CApplication::initRootObject(app, root, S("")))),
              "No shared object created.\nSources/Core/CApplication( # )");
    EXPECT_EQ(root, nullptr);
    ASSERT_EQ(errorText(CApplication::initSharedObject(app, S(""))), "");
    CObject* shared = CObject::sharedRoot();
    EXPECT_EQ(qortest::withoutSourceLines(errorText(CApplication::initSharedObject(app, S("")))),
              "Shared object already exists.\nSources/Core/CApplication( # )");
    EXPECT_EQ(CObject::sharedRoot(), shared);
}

TEST_F(ApplicationTest, SharedRootIsSetWhileBuildingAndClearedBeforeTheUnloadDestroysIt) {
    ASSERT_EQ(errorText(start(appTestResources)), "");
    CObject* shared = CObject::sharedRoot();
    // The shared tree's objects were built writable: initChilds saw the shared root.
    EXPECT_FALSE(shared->findObject(S("settings.rec"))->isReadOnly);

    CApplication::finalize(app);
    app = nullptr;
    EXPECT_EQ(CObject::sharedRoot(), shared); // finalize frees only the application object
    g_sharedRootAtDeinit = shared;
    CApplication::unload();
    EXPECT_EQ(g_sharedRootAtDeinit, nullptr);
    EXPECT_EQ(CObject::sharedRoot(), nullptr);
    EXPECT_EQ(qor::classRegistry().count(), 0);
    EXPECT_EQ(qor::embeddedResourceMap.count(), 0);
    EXPECT_TRUE(hasLine(eventLog(), "settings.rec:delete"));
}

} // namespace
