// What the shipped descriptions hold for the code that reads them: the oversampling filter switches
// declare their two parameters with ranges and scope, the interface description's root carries the
// change log as the shared description's root does, and the colour-slot template makes a slot that
// names its view's image colours.
#include "AssemblySupport.h"

#include <string>
#include <vector>

#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamScopeDef.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Other/CPalette.h"
#include "UI/CViewColors.h"

namespace asmtest {
namespace {

class AssemblyDescriptions : public AssemblyTest {
protected:
    // The "whatsnew*" children of a root, each as "version|date|text|text...", in tree order.
    static std::vector<std::string> changeLog(qor::CObject* at) {
        std::vector<std::string> out;
        if (!at) return out;
        for (qor::CObject* version : at->children) {
            if (!version->getAttrString(S("name")).matchWildcard(S("whatsnew*"))) continue;
            std::string line = attr(version, "version") + "|" + attr(version, "date");
            for (qor::CObject* change : version->children)
                for (qor::CObject* content : change->children)
                    line += "|" + attr(content, "value");
            out.push_back(line);
        }
        return out;
    }
};

// Parameter 0 "index" chooses the alternative, parameter 1 "count" is the size of an all-pass bank and
// is read from element 0 whatever the switch's own element.
TEST_F(AssemblyDescriptions, TheFilterSwitchesDeclareTheirIndexAndCountWithRangesAndScope) {
    qor::CObject* shared = qor::CObject::sharedRoot();
    ASSERT_NE(shared, nullptr);
    for (const char* name : {"audio.modResamplerFilterSteep", "audio.modResamplerFilterSoft"}) {
        SCOPED_TRACE(name);
        auto* def = dynamic_cast<qor::CAudioProcessDefBase*>(shared->findObject(S(name)));
        ASSERT_NE(def, nullptr);
        struct Expected {
            int slot;
            const char* param;
            double min, max, def, clampedHigh;
            bool element0;
        };
        for (const Expected& e : {Expected{0, "index", 0, 2, 0, 2, false}, Expected{1, "count", 0, 128, 0, 128, true}}) {
            SCOPED_TRACE(e.param);
            auto it = def->paramAllocs.find(e.slot);
            ASSERT_TRUE(it && it->value);
            const qor::CAudioParamAllocDef* alloc = it->value;
            EXPECT_EQ(alloc->paramName().toUtf8(), e.param);
            ASSERT_NE(alloc->paramDef(), nullptr) << "no definition of the parameter";
            const qor::CAudioParamInfo& info = alloc->paramDef()->info();
            EXPECT_EQ(info.minValue(0), e.min);
            EXPECT_EQ(info.maxValue(0), e.max);
            EXPECT_EQ(info.clampValue(0, 1000.0), e.clampedHigh);
            EXPECT_EQ(info.clampValue(0, -5.0), e.min);
            EXPECT_FALSE(info.isGlobal || info.isStorable || info.isPersistent);
            // A process of the switch binds the parameter to storage made from the definition: the
            // default is what it reads before any change.
            qor::CAudioParamStorage storage;
            storage.initFromInfo(info, 0, 3);
            ASSERT_TRUE(storage.isFormatSet());
            const double* value = storage.elementValues(0, 0);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value[0], e.def);
            const qor::CAudioParamScopeDef* scope = alloc->scope();
            if (e.element0) {
                ASSERT_NE(scope, nullptr) << "no scope";
                EXPECT_TRUE(scope->isElement0Given());
                EXPECT_TRUE(scope->element0());
                EXPECT_FALSE(scope->isGroup0Given());
            } else {
                EXPECT_EQ(scope, nullptr);
            }
        }
    }
}

// The interface description's root holds the same change log as the shared root, and the change-log
// window lists every version and change of it, in order.
TEST_F(AssemblyDescriptions, TheInterfaceRootHoldsTheChangeLogTheHistoryWindowShows) {
    const std::vector<std::string> shared = changeLog(qor::CObject::sharedRoot());
    ASSERT_GE(shared.size(), 3u);
    ASSERT_NE(root, nullptr);
    const std::vector<std::string> own = changeLog(root);
    EXPECT_EQ(own, shared);
    qor::CView* window = openFromMain("ui:win-whatsnew");
    ASSERT_NE(window, nullptr);
    std::string shown;
    for (const std::string& p : paragraphs(in(window, "history")))
        shown += p + "\n";
    size_t at = 0;
    for (qor::CObject* version : root->children) {
        if (!version->getAttrString(S("name")).matchWildcard(S("whatsnew*"))) continue;
        const std::string heading = "Version " + attr(version, "version") + ", " + attr(version, "date");
        at = shown.find(heading, at);
        ASSERT_NE(at, std::string::npos) << heading << " not listed in order:\n" << shown;
        for (qor::CObject* change : version->children)
            for (qor::CObject* content : change->children) {
                at = shown.find(attr(content, "value"), at);
                ASSERT_NE(at, std::string::npos) << attr(content, "value") << " not listed in order:\n" << shown;
            }
    }
}

// A slot made from the template names an image colour of its view: relative to the view's colour, a
// palette colour when it starts with "/", the view's colour itself with the template's defaults.
TEST_F(AssemblyDescriptions, AViewColorSlotFromTheTemplateResolvesItsSlotColour) {
    ASSERT_TRUE(root->templates.contains(S("ui:view-color-slot")));
    qor::CView* ab = view("ui.main-window.header.ab");
    if (!ab) ab = namedView(find("ui.main-window"), "ab");
    ASSERT_NE(ab, nullptr);
    ASSERT_EQ(attr(ab, "color"), "ButtonAB");
    ASSERT_NE(ab->colors, nullptr);
    struct Slot {
        std::vector<std::pair<const char*, const char*>> given;
        int index;
        const char* paletteName;
    };
    const Slot slots[] = {
        {{}, 0, "ButtonAB"},
        {{{"slot-index", "1"}, {"color", "Indicator"}}, 1, "ButtonABIndicator"},
        {{{"slot-index", "2"}, {"color", "/Border"}}, 2, "Border"},
    };
    for (const Slot& slot : slots) {
        SCOPED_TRACE(slot.paletteName);
        qor::CAttrMap pending;
        for (const auto& [name, value] : slot.given)
            pending.findOrInsertText(name).setString(S(value));
        qor::CObject* made = nullptr;
        ASSERT_EQ(errorText(ab->createChild(made, S("ui:view-color-slot"), S("slot"), true, &pending, nullptr)), "");
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->tag.toUtf8(), "ui:view-color-slot");
        qor::CViewColors& colors = *ab->colors;
        colors.update();
        ASSERT_NE(colors.palette, nullptr);
        qor::CColor* expected = colors.palette->findColor(S(slot.paletteName), colors.phase);
        ASSERT_NE(expected, nullptr);
        EXPECT_NE(expected, colors.getDefaultColor()) << "the palette has no " << slot.paletteName;
        EXPECT_EQ(colors.getSlotColor(slot.index), expected);
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
