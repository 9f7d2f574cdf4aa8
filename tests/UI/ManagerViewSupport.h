// The fixture of the preset manager's view cases: the manager fixture's interface tree plus the view
// classes, a font ("fonts", and "shared::font.base" for the editor's popups), the run-time templates of
// the editor's description (every <template> of Gfx/Descriptions/UserInterface.xml, compiled here) and
// a test window template "test-preset-manager": the manager as the root view with its two lists (text
// views fed by the value lists beside them) and plain views for its buttons.
#pragma once

#include "ManagerSupport.h"
#include "TextSupport.h"

#include <fstream>
#include <sstream>

#include "Core/CTimer.h"
#include "Gfx/GfxResources.h"
#include "DescriptionCompiler/DescriptionCompiler.h"
#include "UI/CGlobalSettings.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CViewBaseState.h"
#include "UI/CViewColors.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/ButtonCreators.h"
#include "UI/Controls/SelectorCreators.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/UIResourceCreators.h"

namespace mgrtest {

using qor::CString;
using qor::CTextView;

// Every template element of the editor's description, as a description of its own.
inline std::string editorTemplates() {
    // Reads the whole description file into one string, so the search below can scan it with plain
    // string finds.
    std::ifstream in(QOR_UI_DESCRIPTION);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qor:description>\n";
    // Each pass starts at the next "<template " and copies the element through its closing tag, so
    // the text between templates is dropped.
    for (std::size_t at = text.find("<template "); at != std::string::npos; at = text.find("<template ", at)) {
        const std::size_t end = text.find("</template>", at);
        // An opening tag without a later "</template>" ends the scan, so the output holds only
        // complete elements.
        if (end == std::string::npos) break;
        // The 11 is the length of "</template>", so the copied substring ends just after the
        // closing tag.
        out += text.substr(at, end + 11 - at) + "\n";
        at = end;
    }
    return out + "</qor:description>\n";
}

// Adds the dynamic palette class under its test name to the registry built in SetUp; the table
// stays alive because it is static.
inline const qor::CCreatorEntry* managerViewCreators() {
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:dynamic-palette", qor::CDynamicPalette),
                                               QOR_CREATOR_END};
    return table;
}

// Each view case gets a fresh registry, fonts, styles and both template resources before it
// creates a manager window with window().
class ManagerViewTree : public ManagerTree {
protected:
    void SetUp() override {
        ManagerTree::SetUp();
        // The timer library must be initialised before any timer class is registered or created.
        ASSERT_EQ(errorText(qor::CTimerClass::library().init(qor::windowClassPrefix())), "");
        // A null result means the registry was built; without it no view class named in the
        // templates could be created.
        ASSERT_EQ(qor::buildClassRegistry({qor::CView::creatorTable(), qor::CTextView::creatorTable(),
                                           qor::windowCreatorTable(), qor::uiSettingsCreatorTable(),
                                           qor::timerCreatorTable(), qor::uiResourceCreatorTable(),
                                           qor::buttonCreatorTable(), qor::selectorCreatorTable(),
                                           managerViewCreators()}),
                  nullptr);
        // The fonts: one for the test window, the shared one for the editor's popups.
        makeFonts(uiRoot, "fonts");
        // When no shared root exists yet, the fixture creates one and keeps it in sharedTree, so
        // TearDown removes only a root it made.
        qor::CObject* shared = qor::CObject::sharedRoot();
        if (!shared) {
            sharedTree = qor::CObject::create(&qor::baseDescriptor());
            sharedTree->initAsRoot();
            qor::CObject::setSharedRoot(sharedTree);
            shared = sharedTree;
        }
        // Each lookup first looks for an existing child, so a shared root that outlives a test
        // does not get a second font, palette or image set.
        qor::CObject* font = shared->findChild(CString("font"));
        if (!font) font = make<qor::CObject>(shared, "core:object", "font", {});
        if (!font->findChild(CString("base"))) makeFonts(font, "base");
        // The editor's popups use the library's palette "Default".
        static const bool gfx = [] {
            qor::registerEmbeddedResources(qor::gfxResourceDirectory());
            return true;
        }();
        (void)gfx;
        // The "Default" palette is looked up under "pal" in the shared root, so it is created
        // there when missing.
        qor::CObject* pal = shared->findChild(CString("pal"));
        if (!pal) pal = make<qor::CObject>(shared, "core:object", "pal", {});
        if (!pal->findChild(CString("Default")))
            make<qor::CObject>(pal, "palette", "Default", {{"file", "../../../Gfx/Palettes/Default.pal"}});
        // Every window's blocker draws the library's texture; the dialogs (the chooser and the
        // confirmation, window-drag roots) draw their frames, title rows, fields, buttons and the
        // chooser's scroll bar from the library's image sets, the buttons from the set the editor's style
        // names.
        qor::CObject* is = shared->findChild(CString("is"));
        if (!is) is = make<qor::CObject>(shared, "core:object", "is", {});
        for (const char* set : {"texture", "popup", "frame", "editbox", "buttonreal", "shadow", "shadowhard",
                                "scroller"})
            if (!is->findChild(CString(set)))
                make<qor::CObject>(is, "imageset", set, {{"file", std::string("../../../Gfx/Imagesets/") + set + ".is"}});
        // The editor's style, the global settings and the palette are made under ui on every
        // set-up.
        make<qor::CObject>(ui, "core:object", "style",
                           {{"button-image-set", "shared::is.buttonreal"}, {"is-shadow-hidden", "0"},
                            {"title-frame-spread", "RB2"}, {"scroller-shadow-opacity", "1"}});
        make<qor::CObject>(ui, "ui:global-settings", "global-settings", {});
        make<qor::CObject>(ui, "test:dynamic-palette", "palette", {});
        // The description is compiled and both resources are registered once per process; each
        // case still loads them into its own uiRoot below.
        static const bool registered = [] {
            std::vector<uint8_t> bytes;
            std::string error;
            EXPECT_TRUE(qor::dc::compileDescription(editorTemplates(), "UserInterface.xml", bytes, error)) << error;
            objtest::registerDescription("manager-editor-templates", bytes);
            objtest::Entry templates("", "");
            // The test window template and the in-place editor template are compiled into a second
            // resource, separate from the editor's own templates.
            templates.child(windowTemplate());
            // The in-place editor of the lists: a view with the inner text view "readout".
            templates.child(objtest::templateEntry(
                "test-editbox", "ui:view",
                objtest::Entry().child(objtest::Entry("ui:textview", "readout")
                                           .attr("font-name", "fonts")
                                           .attr("title", "{title}")
                                           .attr("is-focusable", "true")
                                           .attr("is-accept-enter", "true")
                                           .attr("temp-editbox-owner", "{temp-editbox-owner}"))));
            // The name registered here is the one loaded from uiRoot at the end of SetUp.
            objtest::registerDescription("manager-view-templates", objtest::compile(templates));
            return true;
        }();
        (void)registered;
        // Loading both resources makes "test-preset-manager", "test-editbox" and the editor's
        // templates available to createChild by name.
        ASSERT_EQ(errorText(uiRoot->loadFromResource(CString("manager-editor-templates"), false)), "");
        ASSERT_EQ(errorText(uiRoot->loadFromResource(CString("manager-view-templates"), false)), "");
    }
    // The manager tree is taken down first, then the shared root, and only if this fixture created
    // it.
    void TearDown() override {
        ManagerTree::TearDown();
        if (sharedTree) {
            qor::CObject::setSharedRoot(nullptr);
            qor::CObject::destroyObject(sharedTree);
            sharedTree = nullptr;
        }
    }

    // Only the regular style gets a font; setCount sizes the style table, and every other slot is
    // set to null explicitly.
    void makeFonts(qor::CObject* parent, const char* name) {
        auto* fonts = make<qor::CFontObject>(parent, "font", name, {});
        ASSERT_NE(fonts, nullptr);
        fonts->styles.setCount(qor::CFontObject::kStyleCount);
        for (int i = 0; i < qor::CFontObject::kStyleCount; ++i) fonts->styles[i] = nullptr;
        fonts->styles[qor::CFontObject::kRegular] = texttest::makeFont();
    }

    // A framed list is a manual value list and a read-only text view that uses it as its text
    // source; the view is set up so a paragraph can be selected, and it shows "<no items>" when it
    // has none. The renameEvent argument and the manager's full name say which event the list runs
    // on which object before it opens "test-editbox" for a rename.
    static objtest::Entry list(const char* renameEvent) {
        using objtest::Entry;
        return Entry("ui:view", "frame")
            .attr("placement", "top")
            .attr("width", "100%")
            .attr("height", "300")
            .child(Entry("ui:value-list-manual", "value-list"))
            .child(Entry("ui:textview", "list")
                       .attr("placement", "full")
                       .attr("width", "100%")
                       .attr("height", "100%")
                       .attr("editbox-popup-tag", "test-editbox")
                       .attr("font-name", "fonts")
                       .attr("text-source", "^value-list")
                       .attr("text-source-single-value", "-1")
                       .attr("is-read-only", "true")
                       .attr("is-paragraph-selectable", "true")
                       .attr("allow-no-paragraphs", "true")
                       .attr("no-items-title", "<no items>")
                       .attr("active-paragraph-prefix", "> ")
                       .attr("editbox-can-rename-event", renameEvent)
                       .attr("editbox-can-rename-target", "{manager-full-name}"));
    }
    // Each name becomes a 20-wide plain view, placed left to right in a row 20 high at the bottom
    // of its column.
    static objtest::Entry buttons(std::initializer_list<const char*> names) {
        objtest::Entry row("ui:view", "buttons");
        row.attr("placement", "bottom").attr("width", "100%").attr("height", "20");
        for (const char* n : names)
            row.child(objtest::Entry("ui:view", n).attr("placement", "left").attr("width", "20").attr("height", "100%"));
        return row;
    }
    // The paths resolve inside this tree: "c.banks.frame.list" is the list in frame, inside banks,
    // inside c, and "c.banks.buttons" is the row holding add, delete, load and save.
    static objtest::Entry windowTemplate() {
        using objtest::Entry;
        Entry body;
        // The "manager-full-name" set here is empty; window() passes "ui." plus the window's name
        // in its place.
        body.attr("is-root-view", "true")
            .attr("interface-client", "ui.interface-client")
            .attr("param-registry", "param-registry")
            .attr("store-name", "shared-banks")
            .attr("defbankname", "Bank")
            .attr("defpresetname", "Preset")
            .attr("filename-prefix", "X_")
            .attr("bank-list-path", "c.banks.frame.list")
            .attr("preset-list-path", "c.presets.frame.list")
            .attr("bank-buttons-path", "c.banks.buttons")
            .attr("preset-buttons-path", "c.presets.buttons")
            .attr("manager-full-name", "");
        // The banks column takes the left half with the bank-can-rename list, and the presets
        // column takes the right half with the preset-can-rename list and seven buttons.
        body.child(Entry("ui:view", "c")
                       .attr("placement", "full")
                       .attr("width", "100%")
                       .attr("height", "100%")
                       .child(Entry("ui:view", "banks")
                                  .attr("placement", "left")
                                  .attr("width", "50%")
                                  .attr("height", "100%")
                                  .child(list("bank-can-rename"))
                                  .child(buttons({"add", "delete", "load", "save"})))
                       .child(Entry("ui:view", "presets")
                                  .attr("placement", "right")
                                  .attr("width", "50%")
                                  .attr("height", "100%")
                                  .child(list("preset-can-rename"))
                                  .child(buttons({"add", "delete", "replace", "load", "save", "activate",
                                                  "set-default"}))));
        // The body becomes a template of class ui:preset-manager named "test-preset-manager",
        // which window() creates by that name.
        return objtest::templateEntry("test-preset-manager", "ui:preset-manager", body);
    }

    // A manager window under `ui`; null with the error in `error` when its set-up fails.
    qor::CPresetManager* window(const char* name = "pm", Attrs extra = {}, std::string* error = nullptr) {
        // Entries in extra come after the full name and can override it or a template attribute;
        // for example {"bank-list-path", ""} gives a window without a bank list.
        qor::CAttrMap attrs;
        attrs.findOrInsertText("manager-full-name").setString(CString((std::string("ui.") + name).c_str()));
        for (const auto& [k, v] : extra) attrs.findOrInsertText(k.c_str()).setString(CString(v.c_str()));
        qor::CObject* made = nullptr;
        const std::string text = errorText(ui->createChild(made, CString("test-preset-manager"), CString(name),
                                                           true, &attrs, nullptr));
        if (error) *error = text;
        else EXPECT_EQ(text, "");
        pump();
        // Messages are pumped even when creation fails; a child that is not a preset manager also
        // yields null.
        return text.empty() ? dynamic_cast<qor::CPresetManager*>(made) : nullptr;
    }
    // Shared banks Live (A, B, C), Two (D) and Empty.
    qor::CPresetManager* windowWithBanks() {
        // With banks Live, Two and Empty stored, bank row 2 shows Live's A, B and C, row 3 shows
        // D, and row 4 shows "<no items>", after the two rows before them.
        qor::CPresetManager* pm = window();
        if (!pm) return nullptr;
        auto* live = new qor::CAudioPresetBank;
        fillBank(*live, "Live", {"A", "B", "C"});
        auto* two = new qor::CAudioPresetBank;
        fillBank(*two, "Two", {"D"});
        auto* empty = new qor::CAudioPresetBank;
        empty->name = CString("Empty");
        // The shared banks are replaced outright, and saving them notifies the store, so the rows
        // above come from the saved file.
        pm->presetCore.sharedBanks.clearOwned();
        for (qor::CAudioPresetBank* b : {live, two, empty}) pm->presetCore.sharedBanks.append(b);
        EXPECT_EQ(pm->presetCore.saveSharedBanks(), nullptr);
        pump();
        // Messages sent while the window and banks were set up are cleared, so a test sees only
        // what its own steps send.
        conn->sent.clear();
        return pm;
    }
    // Returns the paragraph texts as UTF-8; an empty list shows its "<no items>" title as its one
    // row.
    static std::vector<std::string> rows(CTextView* list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->wrapper->paragraphCount(); ++i) out.push_back(list->wrapper->getParagraph(i).text.toUtf8());
        return out;
    }
    // Selects bank row b and preset row p as clicks would (each selection rebuilds).
    static void select(qor::CPresetManager* pm, int32_t b, int32_t p) {
        // The bank row is set and rebuilt first, because that rebuild refills the preset list for
        // the new bank; the preset row is only set afterward.
        if (pm->bankList) pm->bankList->wrapper->selectedParagraph = b;
        ASSERT_EQ(errorText(pm->runEvent(CString("preset-update"))), "");
        // The second rebuild applies the preset row; rows beyond the list are clamped there, so
        // select(pm, 9, 7) leaves bank row 4.
        pm->presetList->wrapper->selectedParagraph = p;
        ASSERT_EQ(errorText(pm->runEvent(CString("preset-update"))), "");
    }
    // The editor's confirmation window, opened below `opener` with the request's attributes.
    qor::CView* confirmation(qor::CObject* opener, const char* name, Attrs attrs) {
        // The request's attributes go into the child's parameters, and a child that is not a view
        // yields null.
        qor::CAttrMap map;
        for (const auto& [k, v] : attrs) map.findOrInsertText(k.c_str()).setString(CString(v.c_str()));
        qor::CObject* made = nullptr;
        EXPECT_EQ(errorText(opener->createChild(made, CString("ui:win-confirmation"), CString(name), true, &map,
                                                nullptr)),
                  "");
        return dynamic_cast<qor::CView*>(made);
    }
    static std::string titleOf(qor::CObject* window, const char* path) {
        // The path is relative to the window's full name; the title is the view's first row, or
        // "(missing)" when there is no text view at that path.
        auto* view = dynamic_cast<CTextView*>(window->findObject(CString((window->fullName.toUtf8() + "." + path).c_str())));
        return view ? rows(view).at(0) : std::string("(missing)");
    }
    // The view's "mouse-release" commands, as a click's release runs them.
    static std::string release(qor::CObject* window, const char* path) {
        // The command runs with empty parameters; the result is the command's error text, or "no
        // view" and the path when nothing is found.
        auto* view = dynamic_cast<qor::CView*>(window->findObject(CString((window->fullName.toUtf8() + "." + path).c_str())));
        if (!view) return "no view " + std::string(path);
        qor::CAttrMap params;
        return errorText(view->runCommand(CString("mouse-release"), &params));
    }

    // Non-null only while a shared root created by SetUp exists; TearDown clears it after
    // destroying that root.
    qor::CObject* sharedTree = nullptr;
};

} // namespace mgrtest
