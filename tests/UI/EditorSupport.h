// What the routing and editor cases share: a window of test views placed on the recording native-window
// system, and helpers that raise the window procedure's mouse and key events on a renderer.
#pragma once

#include "WindowsFixture.h"

#include <string>
#include <vector>

#include "UI/CView.h"

namespace edtest {

using namespace wintest;

// The view events of the log without the hover and drawing lines: presses, releases, cancels, moves,
// wheels, focus, keys, auto-clicks and popup closes.
inline std::vector<std::string> controls() {
    std::vector<std::string> found;
    for (const std::string& line : log()) {
        const size_t colon = line.find(':');
        const std::string event = line.substr(colon + 1, line.find(' ', colon) - colon - 1);
        if (event == "mouse-enter" || event == "mouse-exit" || event == "mouse-top-exit" || event == "invalidate" ||
            event == "render" || event.rfind("draw", 0) == 0)
            continue;
        found.push_back(line);
    }
    return found;
}

using Lines = std::vector<std::string>;

class RoutingTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        qor::skipNextMouseMove = false;
        WindowSpec spec;
        spec.name = "main";
        spec.root = {{"rect", "0 0 300 200"}};
        spec.renderer = {{"is-main-window", "true"}};
        spec.views = {
            {"button", {{"rect", "10 10 100 40"}, {"z", "1"}, {"is-focusable", "true"}}},
            {"knob", {{"rect", "150 10 60 60"}, {"z", "1"}, {"is-intercepting", "true"}, {"is-focusable", "true"}}},
            {"text",
             {{"rect", "10 100 100 30"}, {"z", "1"}, {"is-text-view", "true"}, {"is-focusable", "true"}}},
            {"off", {{"rect", "150 100 60 30"}, {"z", "1"}, {"is-disabled", "true"}, {"is-focusable", "true"},
                     {"is-intercepting", "true"}}},
        };
        main = window(spec);
        ASSERT_NE(main, nullptr);
        renderer = main->renderer();
        // A label inside the button that lets presses through, and a decorative mark inside it.
        addView(child("button"), "label", {{"rect", "20 20 30 10"}, {"z", "2"}, {"is-click-through", "true"}});
        addView(child("button"), "mark", {{"rect", "80 20 10 10"}, {"z", "2"}, {"is-decorative", "true"}});
        system.place(renderer->windowHandle, 100, 100);
        ASSERT_EQ(errorText(renderer->updateWindowOrigin()), "");
        log().clear();
    }
    void TearDown() override {
        qor::skipNextMouseMove = false;
        WindowsTest::TearDown();
    }
    qor::CObject* child(const char* name) { return main->findChild(S(name)); }

    // A mouse event at window point (x, y) of the renderer's window (screen pixels on the way).
    static qor::CAttrMap mouseMap(qor::CWindowRenderer* r, double x, double y) {
        qor::CAttrMap map;
        map.findOrInsertText("x").setInt(int32_t(r->actualX + x));
        map.findOrInsertText("y").setInt(int32_t(r->actualY + y));
        map.findOrInsertText("is-alt").setInt(0);
        map.findOrInsertText("is-ctrl").setInt(0);
        map.findOrInsertText("is-shift").setInt(1);
        return map;
    }
    std::string button(qor::CWindowRenderer* r, double x, double y, char b, bool down, int xbutton = 0) {
        qor::CAttrMap map = mouseMap(r, x, y);
        map.findOrInsertText("button").setInt(b);
        map.findOrInsertText("is-button-down").setInt(down ? 1 : 0);
        map.findOrInsertText("is-double-click").setInt(0);
        if (xbutton > 0) {
            map.findOrInsertText("xbutton").setInt(xbutton);
            map.findOrInsertText("is-xbutton1").setInt(xbutton == 1 ? 1 : 0);
            map.findOrInsertText("is-xbutton2").setInt(xbutton == 2 ? 1 : 0);
        }
        return errorText(r->runEvent(S(b == 'X' ? "mouse-xbutton" : "mouse-button"), &map));
    }
    std::string press(double x, double y, char b = 'L') { return button(renderer, x, y, b, true); }
    std::string release(double x, double y, char b = 'L') { return button(renderer, x, y, b, false); }
    std::string move(qor::CWindowRenderer* r, double x, double y, int delta = 0, const char* event = "mouse-move") {
        qor::CAttrMap map = mouseMap(r, x, y);
        map.findOrInsertText("is-button-l").setInt(0);
        map.findOrInsertText("is-button-r").setInt(0);
        if (delta != 0 || std::string(event) == "mouse-wheel") map.findOrInsertText("delta").setInt(delta);
        return errorText(r->runEvent(S(event), &map));
    }
    std::string move(double x, double y) { return move(renderer, x, y); }

    TestRootView* main = nullptr;
    qor::CWindowRenderer* renderer = nullptr;
};

} // namespace edtest
