// The text view cases' fixture: the views' fixture plus the text view, a scripted dynamic list and the
// fixture font.
#pragma once

#include "TextSupport.h"
#include "ViewsSupport.h"

#include <string>
#include <vector>

#include "UI/BindingCreators.h"
#include "UI/CDynListObject.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"

namespace texttest {

// A dynamic list with scripted titles, active item, unavailable items and sub-lists.
class ScriptedList : public qor::CDynListObject {
public:
    void getItems(int32_t listId, qor::CStringArray& titles) override {
        ++builds;
        lastListId = listId;
        for (size_t i = 0; i < names.size(); ++i) {
            titles.append(qor::CString(names[i].c_str()));
            for (int u : unavailable)
                if (u == int(i)) recordItem(listId, int32_t(i)).isNotAvailable = true;
        }
    }
    int32_t getActiveItem(int32_t) override { return active; }
    static void registerHandlers(qor::CClassDescriptor* d) { qor::CObject::registerHandlers(d); }

    std::vector<std::string> names;
    std::vector<int> unavailable;
    int32_t active = -1;
    int builds = 0;
    int32_t lastListId = -99;
};

inline const qor::CCreatorEntry* textTestCreators() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:dynlist", ScriptedList),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace texttest

namespace texttest {

using viewstest::Attrs;

using viewstest::errorText;

// The views' fixture with the text view, binding and dynamic-list test classes and a font family "fonts"
// holding the fixture font, under a root view "top".

class TextView : public viewstest::ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        ASSERT_EQ(errorText(qor::buildClassRegistry({qor::CTextView::creatorTable(), qor::bindingCreatorTable(),
                                                     textTestCreators()})),
                  "");
        fonts = make<qor::CFontObject>(tree, "font", "fonts", {});
        ASSERT_NE(fonts, nullptr);
        fonts->styles.setCount(qor::CFontObject::kStyleCount);
        for (int i = 0; i < qor::CFontObject::kStyleCount; ++i) fonts->styles[i] = nullptr;
        fonts->styles[qor::CFontObject::kRegular] = texttest::makeFont();
        top = root();
        ASSERT_NE(top, nullptr);
    }
    void TearDown() override {
        qor::setUIScaleFactor(1.0);
        ViewsTest::TearDown();
    }
    qor::CTextView* text(const Attrs& attrs, const char* name = "text") {
        Attrs all{{"font-name", "fonts"}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        qor::CTextView* view = make<qor::CTextView>(top, "ui:textview", name, all);
        EXPECT_EQ(lastError, "");
        return view;
    }
    static double real(qor::CObject* o, const char* name) { return o->getAttrReal(S(name)); }

    qor::CFontObject* fonts = nullptr;
    qor::CView* top = nullptr;
};

} // namespace texttest
