// The event bridge on the message pump and its thread-owner object "ui:ui-event-bridge", on one thread:
// creation, queued copies delivered once through the pump with the framework's floating-point mode,
// refused posts, dropped and failing deliveries, and a handler that destroys the bridge's owner.
#include "ObjectTestSupport.h"

#include <functional>

#include "Core/CNotifyServer.h"
#include "Core/CUIEventBridge.h"
#include "Platform/FloatingPoint.h"
#include "Platform/MessagePump.h"
#include "Platform/SystemError.h"
#include "Platform/Thread.h"

using namespace qor;
using namespace objtest;

namespace {

struct Delivery {
    std::string object;
    std::string listener;
    std::string x;
    uint32_t rounding = 0xFFFFFFFF;
};

std::vector<Delivery> g_deliveries;
std::function<void(CObject*)> g_then; // run by "probe" after recording

// "probe" records the object, two parameters and the rounding bits of the floating-point mode it runs
// with, then runs g_then.
class Probe : public CObject {
public:
    static CError* probe(CObject* o, CAttrMap* p) {
        Delivery d;
        d.object = U(o->fullName);
        d.listener = U(p->findOrInsertText("listener").getString());
        d.x = U(p->findOrInsertText("x").getString());
        d.rounding = sys::readMxcsr() & sys::kMxcsrRounding;
        g_deliveries.push_back(d);
        if (g_then) g_then(o);
        return nullptr;
    }
    static void registerHandlers(CClassDescriptor* d) {
        CObject::registerHandlers(d);
        d->setParamEventHandler(S("probe"), &probe);
    }
};

const CCreatorEntry* probeTable() {
    static const CCreatorEntry table[] = {QOR_CREATOR("test:probe", Probe), QOR_CREATOR_END};
    return table;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

class EventBridgeTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        ASSERT_EQ(buildClassRegistry({eventBridgeCreatorTable(), probeTable()}), nullptr);
        makeSharedRoot();
        root = makeRoot();
        root->setNotifyServer(new CNotifyServer());
        ui = static_cast<CStdEventBridge*>(add(root, "ui:ui-event-bridge", "ui"));
        probe = add(ui, "test:probe", "probe");
        g_deliveries.clear();
        g_then = nullptr;
    }
    void TearDown() override {
        g_then = nullptr;
        sys::pumpMessages();
        ObjectTest::TearDown();
    }
    // A map as postEvent would hand it to the bridge for the probe.
    static void addressTo(CAttrMap& map, CObject* o, const char* proc) {
        map.findOrInsertText("listener").setString(o->fullName);
        map.findOrInsertText("listener-id").setInt(o->objectId);
        map.findOrInsertText("listener-proc").setText(proc);
    }

    CObject* root = nullptr;
    CStdEventBridge* ui = nullptr;
    CObject* probe = nullptr;
};

TEST_F(EventBridgeTest, TheCreatorMakesAThreadOwnerWithItsBridge) {
    ASSERT_NE(ui, nullptr);
    CUIEventBridge* bridge = ui->uiEventBridge;
    ASSERT_NE(bridge, nullptr);
    EXPECT_FALSE(ui->inheritsOwnerThread);
    EXPECT_EQ(ui->ownerThreadId, sys::currentThreadId());
    EXPECT_EQ(ui->ownerEventBridge, bridge);
    EXPECT_EQ(bridge->owner, ui);
    EXPECT_EQ(bridge->nextEventNumber, 0);
    EXPECT_TRUE(sys::isWindow(bridge->window));
    EXPECT_EQ(sys::windowThreadId(bridge->window), sys::currentThreadId());
    EXPECT_EQ(sys::windowUserData(bridge->window), bridge);
    EXPECT_TRUE(ui->eventHandlers->contains(S("release-child-bridged")));
    // Destroying the object takes the bridge and its window with it.
    const sys::WindowHandle window = bridge->window;
    CObject::destroyObject(ui);
    ui = nullptr;
    EXPECT_FALSE(sys::isWindow(window));
}

TEST_F(EventBridgeTest, PostKeepsACopyThatThePumpDeliversOnce) {
    CAttrMap map;
    addressTo(map, probe, "probe");
    map.findOrInsertText("x").setText("first");
    ASSERT_EQ(ui->uiEventBridge->post(&map), nullptr);
    map.findOrInsertText("x").setText("changed after the post"); // the copy is not affected
    ASSERT_EQ(ui->uiEventBridge->post(&map), nullptr);
    EXPECT_EQ(ui->uiEventBridge->nextEventNumber, 2);
    EXPECT_EQ(ui->uiEventBridge->queue.count(), 2);
    EXPECT_TRUE(g_deliveries.empty());

    // Delivered with the framework's rounding (to nearest) whatever the pumping thread's mode is.
    const uint32_t saved = sys::readMxcsr();
    sys::writeMxcsr((saved & ~sys::kMxcsrRounding) | 0x6000); // toward zero
    EXPECT_EQ(sys::pumpMessages(), 2);
    const uint32_t after = sys::readMxcsr();
    sys::writeMxcsr(saved);
    EXPECT_EQ(after & sys::kMxcsrRounding, 0x6000u); // restored for the caller
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_deliveries[0].x, "first");
    EXPECT_EQ(g_deliveries[1].x, "changed after the post");
    for (const Delivery& d : g_deliveries) {
        EXPECT_EQ(d.object, "ui.probe");
        EXPECT_EQ(d.rounding, 0u);
    }
    EXPECT_EQ(ui->uiEventBridge->queue.count(), 0);
    // A number already delivered (or never queued) is nothing.
    EXPECT_EQ(ui->uiEventBridge->deliverEvent(0), nullptr);
    EXPECT_EQ(ui->uiEventBridge->deliverEvent(77), nullptr);
    EXPECT_EQ(g_deliveries.size(), 2u);
}

TEST_F(EventBridgeTest, ARefusedPostLeavesNoCopyBehind) {
    CUIEventBridge* bridge = ui->uiEventBridge;
    ASSERT_TRUE(sys::destroyWindow(bridge->window));
    CAttrMap map;
    addressTo(map, probe, "probe");
    const std::string text = errorText(bridge->post(&map));
    // The system's message, its location, then the bridge's frame without context.
    const std::string expectedMessage =
        "Post message error " + std::to_string(sys::kErrorInvalidHandle) + ".";
    EXPECT_EQ(text.substr(0, text.find('\n')), expectedMessage);
    const size_t system = text.find("\nSources/Core/CSystem( ");
    const size_t frame = text.find("\nSources/Core/CUIEventBridge( ");
    ASSERT_NE(system, std::string::npos);
    ASSERT_NE(frame, std::string::npos);
    EXPECT_LT(system, frame);
    EXPECT_EQ(text.back(), ')');
    EXPECT_EQ(bridge->queue.count(), 0);
    EXPECT_EQ(bridge->nextEventNumber, 1);

    // postEvent writes the refusal to the debug log and goes on.
    DebugLines lines;
    CAttrMap params;
    probe->postEvent(S("someone"), S("probe"), &params);
    EXPECT_NE(joined(lines.lines).find("Post message error"), std::string::npos);
    EXPECT_EQ(bridge->queue.count(), 0);
    EXPECT_EQ(sys::pumpMessages(), 0);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST_F(EventBridgeTest, DeliveriesForOtherObjectsAreDroppedAndErrorsLogged) {
    CObject* plain = add(ui, "core:object", "plain");
    struct Case {
        const char* what;
        std::function<void(CAttrMap&)> address;
        bool delivered;
        std::string error; // the first line written to the debug log, or empty
    };
    const Case cases[] = {
        {"addressed to the probe", [&](CAttrMap& m) { addressTo(m, probe, "probe"); }, true, ""},
        {"no listener entry", [&](CAttrMap& m) { m.findOrInsertText("listener-proc").setText("probe"); },
         false, ""},
        {"a name that leads nowhere",
         [&](CAttrMap& m) {
             addressTo(m, probe, "probe");
             m.findOrInsertText("listener").setText("ui.nobody");
         },
         false, ""},
        {"another id under the name",
         [&](CAttrMap& m) {
             addressTo(m, probe, "probe");
             m.findOrInsertText("listener-id").setInt(probe->objectId + 100);
         },
         false, ""},
        {"a handler the object does not have", [&](CAttrMap& m) { addressTo(m, plain, "probe"); }, false,
         "Unknown event 'probe'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_deliveries.clear();
        DebugLines lines;
        CAttrMap map;
        c.address(map);
        ASSERT_EQ(ui->uiEventBridge->post(&map), nullptr);
        EXPECT_EQ(sys::pumpMessages(), 1);
        EXPECT_EQ(g_deliveries.size(), c.delivered ? 1u : 0u);
        if (c.error.empty()) {
            EXPECT_TRUE(lines.lines.empty());
        } else {
            // The object's frame, the bridge object's frame and the bridge's own frame.
            ASSERT_EQ(lines.lines.size(), 4u);
            EXPECT_EQ(lines.lines[0], c.error);
            EXPECT_NE(lines.lines[1].find("Sources/Core/CObjectEvents( "), std::string::npos);
            EXPECT_NE(lines.lines[1].find(" ) // ui.plain"), std::string::npos);
            EXPECT_NE(lines.lines[2].find(" ) // ui"), std::string::npos);
            EXPECT_EQ(lines.lines[3].rfind("Sources/Core/CUIEventBridge( ", 0), 0u);
        }
    }
}

TEST_F(EventBridgeTest, AHandlerMayDestroyTheBridgesOwner) {
    // A tree of its own whose thread owner is destroyed by the handler of an event it delivers.
    CObject* other = makeRoot();
    other->setNotifyServer(new CNotifyServer());
    CObject* owner = add(other, "ui:ui-event-bridge", "closing");
    CObject* victim = add(owner, "test:probe", "probe");
    CObject* survivor = add(other, "test:probe", "survivor");
    (void)survivor;
    g_then = [owner](CObject*) {
        g_then = nullptr;
        CObject::destroyObject(owner);
    };
    CAttrMap params;
    victim->postEvent(S("someone"), S("probe"), &params);
    victim->postEvent(S("someone"), S("probe"), &params); // queued behind: dropped with the window
    EXPECT_EQ(sys::pumpMessages(), 1);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(other->findObject(S("closing")), nullptr);
    EXPECT_EQ(sys::pumpMessages(), 0);
}

} // namespace
