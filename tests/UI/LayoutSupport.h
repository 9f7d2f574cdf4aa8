// Trees of test views for the layout cases: a view class on the placement layer that records the
// rectangles its area reports, and a fixture that builds the class registry, a shared root and views
// by name.
#pragma once

#include "Core/ObjectTestSupport.h"
#include "TestErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Other/UIScale.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CViewArea.h"
#include "UI/CViewBasePlacement.h"
#include "TestStrings.h"

namespace layouttest {

using qortest::errorMessage;
using qortest::errorText;

// Collects the debug lines while alive.
struct DebugLines : objtest::DebugLines {
    bool contains(const std::string& part) const {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

using qortest::S;

// A view that lays out and records: every rectangle pair it is told, its "mouse-exit" events and its
// compact-size requests. Hooks let a case act inside a notification.
class TestView : public qor::CViewBasePlacement {
public:
    struct Update {
        qor::CRealRect total;
        qor::CRealRect clip;
    };

    qor::CError* updateLayout() override { return area ? area->updateLayout() : nullptr; }

    qor::CError* handleViewAreaUpdate(const qor::CRealRect& total, const qor::CRealRect& clip) override {
        if (qor::CError* error = CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip)) return error;
        updates.push_back({total, clip});
        if (onUpdate) return onUpdate(this);
        return nullptr;
    }

    qor::CError* updateCompactSize() override {
        ++compactRequests;
        if (onCompact) return onCompact(this);
        return nullptr;
    }

    // A handler that fails on request, to see what the registered thunk adds.
    qor::CError* attrOpacity(qor::CAttrValue* value) override {
        if (failOpacity)
            return qor::addError(nullptr, S("Test/TestView"), 3, qor::CString::empty(), S("no opacity"));
        return CViewBasePlacement::attrOpacity(value);
    }

    qor::CError* attrPlacement(qor::CAttrValue* value) override {
        if (failPlacement) return qor::addError(nullptr, S("Test/TestView"), 4, qor::CString::empty(), S("no placement"));
        return CViewBasePlacement::attrPlacement(value);
    }

    static qor::CError* thunkMouseExit(qor::CObject* object) {
        auto* view = static_cast<TestView*>(object);
        ++view->mouseExits;
        if (view->failMouseExit)
            return qor::addError(nullptr, S("Test/TestView"), 1, view->fullName, S("mouse-exit failed"));
        return nullptr;
    }

    static void registerHandlers(qor::CClassDescriptor* descriptor) {
        CViewBasePlacement::registerHandlers(descriptor);
        descriptor->setEventHandler(S("mouse-exit"), &thunkMouseExit);
    }

    float var(qor::CViewArea::Var v) const { return area->value(v); }
    const qor::CRealRect& total() const { return area->totalRect; }
    const qor::CRealRect& clip() const { return area->clipRect; }

    std::vector<Update> updates;
    int mouseExits = 0;
    bool failMouseExit = false;
    bool failOpacity = false;
    bool failPlacement = false;
    int compactRequests = 0;
    std::function<qor::CError*(TestView*)> onUpdate;
    std::function<qor::CError*(TestView*)> onCompact;
};

inline const qor::CCreatorEntry* layoutTestCreators() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:view", TestView),
        QOR_CREATOR_END,
    };
    return table;
}

using Attrs = std::vector<std::pair<std::string, std::string>>;

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        qor::setUIScaleFactor(1.0);
        qor::clearClassRegistry();
        ASSERT_EQ(qor::buildClassRegistry({qor::coreCreatorTable(), layoutTestCreators()}), nullptr);
        shared_ = qor::CObject::create(&qor::baseDescriptor());
        shared_->initAsRoot();
        qor::CObject::setSharedRoot(shared_);
    }
    void TearDown() override {
        qor::CObject::destroyObject(shared_);
        qor::CObject::setSharedRoot(nullptr);
        qor::clearClassRegistry();
        qor::setUIScaleFactor(1.0);
    }

    // A view named `name` under `parent` (a view, or null for a root view under the shared root),
    // with its attributes applied as a description would apply them.
    TestView* view(qor::CObject* parent, const char* name, const Attrs& attrs = {}) {
        qor::CAttrMap map;
        for (const auto& [k, v] : attrs)
            map.findOrInsertText(k.c_str()).setString(S(v.c_str()));
        if (!parent) map.findOrInsertText("is-root-view").setString(S("true"));
        TestView* made = nullptr;
        qor::CError* error =
            (parent ? parent : shared_)->createChild(made, S("test:view"), S(name), false, nullptr, &map);
        EXPECT_EQ(errorText(error), "") << name;
        views_[name] = made;
        return made;
    }
    TestView* root(const Attrs& attrs = {}) { return view(nullptr, "root", attrs); }
    TestView* at(const std::string& name) { return views_.at(name); }

    // Sets an attribute at once and returns the error text (empty on success).
    static std::string set(qor::CObject* v, const char* name, const char* text) {
        return errorText(v->setAttribute(S(name), S(text), true));
    }
    static std::string pass(TestView* v) { return errorText(v->area->updateLayout()); }

    qor::CObject* shared_ = nullptr;
    std::map<std::string, TestView*> views_;
};

inline bool sameRect(const qor::CRealRect& r, double x, double y, double w, double h) {
    return std::fabs(r.x - x) < 1e-4 && std::fabs(r.y - y) < 1e-4 && std::fabs(r.width - w) < 1e-4 &&
           std::fabs(r.height - h) < 1e-4;
}

inline std::string rectText(const qor::CRealRect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ")";
}

} // namespace layouttest
