// The fixture of the window host's cases: a class registry with the window host's classes and the test
// views, a tree with the user interface's top objects as the shared root, the recording native-window
// system in place and the pump's manual clock on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CNotifyServer.h"
#include "Core/CTimer.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MessagePump.h"
#include "TestErrors.h"
#include "UI/CGlobalSettings.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "WindowsTestSupport.h"
#include "TestStrings.h"

namespace wintest {

using qortest::errorText;

using qortest::S;

class WindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qor::CError* error = qor::CTimerClass::library().init(qor::windowClassPrefix());
        ASSERT_EQ(errorText(error), "");
    }
    void SetUp() override {
        qor::setWindowSystem(&system);
        qor::clearClassRegistry();
        qor::CObject::setSharedRoot(nullptr);
        ASSERT_EQ(errorText(qor::buildClassRegistry({qor::coreCreatorTable(), qor::eventBridgeCreatorTable(),
                                                     qor::timerCreatorTable(), qor::uiSettingsCreatorTable(),
                                                     qor::windowCreatorTable(), testViewCreatorTable()})),
                  "");
        qor::sys::setManualClock(true);
        tree = qor::CObject::create(&qor::baseDescriptor());
        tree->initAsRoot();
        tree->setNotifyServer(new qor::CNotifyServer());
        qor::CObject::setSharedRoot(tree);
        ui = makeUi(tree);
        shared = dynamic_cast<qor::CWindowSharedData*>(tree->findObject(S("ui.window-shared-data")));
        closer = dynamic_cast<qor::CWindowCloser*>(tree->findObject(S("ui.window-shared-data.window-closer")));
        opener = dynamic_cast<qor::CWindowOpener*>(tree->findObject(S("ui.window-shared-data.window-opener")));
        settings = dynamic_cast<qor::CGlobalSettings*>(tree->findObject(S("ui.global-settings")));
        ASSERT_NE(shared, nullptr);
        ASSERT_NE(closer, nullptr);
        ASSERT_NE(opener, nullptr);
        ASSERT_NE(settings, nullptr);
        log().clear();
        hooks().clear();
    }
    void TearDown() override {
        hooks().clear();
        qor::CObject::destroyObject(tree);
        qor::sys::pumpMessages();
        qor::CObject::setSharedRoot(nullptr);
        qor::clearClassRegistry();
        qor::setWindowSystem(nullptr);
        qor::sys::setManualClock(false);
        log().clear();
    }

    // The manual clock moves on by `ms`; what falls due is delivered, with everything posted.
    void tick(uint32_t ms) {
        qor::sys::advanceManualClock(ms);
        qor::sys::pumpMessages();
    }
    // The render time moves on to the next whole second (the clock is milliseconds: times on whole
    // seconds compare exactly).
    void alignRenderTime(qor::CWindowRenderer* r) {
        ASSERT_EQ(errorText(r->render()), "");
        const auto ms = static_cast<uint64_t>(qor::renderTime() * 1000.0 + 0.5);
        qor::sys::advanceManualClock(uint32_t(1000 - ms % 1000));
        ASSERT_EQ(errorText(r->render()), "");
    }
    TestRootView* window(const WindowSpec& spec) {
        qor::CError* error = nullptr;
        TestRootView* made = makeWindow(ui, spec, &error);
        EXPECT_EQ(errorText(error), "") << spec.name;
        return made;
    }
    TestRootView* window(qor::CObject* parent, const WindowSpec& spec) {
        qor::CError* error = nullptr;
        TestRootView* made = makeWindow(parent, spec, &error);
        EXPECT_EQ(errorText(error), "") << spec.name;
        return made;
    }
    // A standalone main window of the given size.
    TestRootView* mainWindow(const char* name = "main", const char* rect = "0 0 300 200", Attributes root = {}) {
        WindowSpec spec;
        spec.name = name;
        spec.root = {{"rect", rect}, {"window-position-id", "plugin"}};
        for (const auto& a : root)
            spec.root.push_back(a);
        spec.renderer = {{"is-main-window", "true"}, {"is-plugin-vst", "true"}, {"title", name}};
        return window(spec);
    }
    std::vector<std::string> callsWith(const std::string& part) const {
        std::vector<std::string> found;
        for (const std::string& line : system.calls)
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }

    FakeWindowSystem system;
    qor::CObject* tree = nullptr;
    qor::CObject* ui = nullptr;
    qor::CWindowSharedData* shared = nullptr;
    qor::CWindowCloser* closer = nullptr;
    qor::CWindowOpener* opener = nullptr;
    qor::CGlobalSettings* settings = nullptr;
};

} // namespace wintest
