// A shared-description stand-in for the container, stack and driver tests: stub module definitions
// registered by tag, a tree builder and an instance environment on one processing context.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Audio/AudioCreators.h"
#include "Audio/CAudioProcess.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/GraphCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "GraphSupport.h"

namespace graphtest {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Module definition stubs: a pass-through module, and a node (tag "audio:modNode") that only routes.
class StubModDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess() override { return new StubPass; }
    static int failInit; // >0: that many of the next processes fail their init
};
inline int StubModDef::failInit = 0;

class FailingPass : public StubPass {
public:
    CError* init() override {
        return addError(nullptr, CString("test"), 1, CString::empty(), CString("@x init failed"));
    }
};

class StubFailDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess() override { return new FailingPass; }
};

class StubGainDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess() override { return new StubGain; }
};

class StubNodeDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess() override { return new StubPass; }
};

inline const CCreatorEntry* stubCreatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("test:mod", StubModDef),
        QOR_CREATOR("test:fail", StubFailDef),
        QOR_CREATOR("test:gain", StubGainDef),
        QOR_CREATOR("audio:modNode", StubNodeDef),
        QOR_CREATOR_END,
    };
    return table;
}

// Collects the debug lines while alive.
struct DebugLines : CDebugLogHook {
    DebugLines() { setDebugLogHook(this); }
    ~DebugLines() override { setDebugLogHook(nullptr); }
    void debugLine(const CString& line) override { lines.push_back(line.toUtf8()); }
    int count(const std::string& text) const {
        int n = 0;
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    std::vector<std::string> lines;
};

inline std::string errorLines(CError* error) {
    if (!error) return std::string();
    CString text;
    CError::takeText(error, text, true);
    return text.toUtf8();
}

class GraphTree : public ::testing::Test {
protected:
    void SetUp() override {
        clearClassRegistry();
        CObject::setSharedRoot(nullptr);
        std::vector<const CCreatorEntry*> tables = {coreCreatorTable(), audioCreatorTable(),
                                                    graphCreatorTable(), stubCreatorTable()};
        bool convertersInAudio = false;
        for (const CCreatorEntry* e = audioCreatorTable(); e->create; ++e)
            if (std::string(e->tag) == "audio:cvt-real") convertersInAudio = true;
        if (!convertersInAudio) tables.push_back(converterCreatorTable());
        CError* e = nullptr;
        switch (tables.size()) {
        case 4:
            e = buildClassRegistry({tables[0], tables[1], tables[2], tables[3]});
            break;
        default:
            e = buildClassRegistry({tables[0], tables[1], tables[2], tables[3], tables[4]});
            break;
        }
        ASSERT_EQ(e, nullptr);
        root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CObject::setSharedRoot(root);
        env.context = &ctx;
    }
    void TearDown() override {
        CObject::destroyObject(root);
        CObject::setSharedRoot(nullptr);
        clearClassRegistry();
    }
    // A child made by tag below `parent`, its attributes applied by its init.
    template <class T = CObject>
    T* make(CObject* parent, const char* tag, const char* name, const Attrs& attrs = {}) {
        CAttrMap pending;
        pending.findOrInsertText("name").setText(name);
        for (const auto& [key, value] : attrs)
            pending.findOrInsertText(key.c_str()).setText(value.c_str());
        T* child = nullptr;
        CError* e = parent->createChild(child, CString(tag), CString(name), false, &pending, nullptr);
        EXPECT_EQ(errorLines(e), "") << tag << " " << name;
        return child;
    }
    // Builds a definition subtree: the object is made without running its stages, the children are
    // added, then initChilds runs (as the description loader does).
    CAudioProcessDef* container(CObject* parent, const char* name, const Attrs& attrs,
                                const std::function<void(CAudioProcessDef*)>& fill) {
        auto* d = make<CAudioProcessDef>(parent, "audio:process-def", name, attrs);
        fill(d);
        rebuildTables(d);
        return d;
    }
    // Builds the tables again now that the children exist.
    static void rebuildTables(CAudioProcessDefBase* d) {
        if (auto* c = dynamic_cast<CAudioProcessDef*>(d)) {
            c->childDefs.setCount(0);
            c->bypassStateDefs.setCount(0);
            for (auto it = c->linkDefs.begin(); it; ++it)
                delete it->value;
            c->linkDefs.clear();
        }
        d->moduleParams.clearOwned();
        d->paramAllocs.clear();
        d->remapDefs.setCount(0);
        d->filterDefs.setCount(0);
        d->smoothUpdateIndexes.setCount(0);
        EXPECT_EQ(errorLines(d->initChilds()), "");
    }

    CZEPRAContext ctx;
    CAudioProcessEnv env;
    CObject* root = nullptr;
};

} // namespace graphtest
