// The base of the selector rows: a view that lays out a row of buttons, one per entry of a title list
// ("button-title-list") or "button-count" of them, keeps at most one of them active and turns the
// buttons' mouse events into events of its own that carry the button's index ("button-released",
// "button-pressed-r" ...). What an index means and what selecting it does is the subclasses' business.
//
// The buttons are children made from the run-time template "button-tag"; the selector talks to them
// only through attributes ("is-active", "title", "real-title") and through view commands it adds to
// each, so any view with those attributes and control events can serve. Titles are data: they are set
// as they stand, never expanded.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qor {

class CValueList;

class CSelector : public CView {
public:
    CSelector() = default;
    ~CSelector() override;

    // A button that goes away leaves the row.
    void onRemoveChild(CObject* child) override;

    // ---- Own operations.
    // Selects the active index again (a subclass with a model selects the model's value).
    virtual CError* updateActiveButton();
    // Makes the button of the index the only active one; `store`: the user chose it and the choice is
    // to be written back. Every subclass runs selectCommon first.
    virtual CError* selectButton(int32_t index, bool store) = 0;
    virtual CError* attrActiveButton(CAttrValue* value);
    virtual CError* onButtonEnter(CAttrMap* params);
    virtual CError* onButtonExit(CAttrMap* params);
    virtual CError* onButtonCancelledR(CAttrMap* params);
    virtual CError* onButtonPressedR(CAttrMap* params);
    virtual CError* onButtonReleased(CAttrMap* params);
    virtual CError* onButtonReleasedR(CAttrMap* params);
    virtual CError* onButtonXbutton(CAttrMap* params);
    virtual CError* onRebuildButtons();

    // The selector's part of initChilds: the view's, the separator, the title list, the row and
    // "active-button".
    CError* initSelector();
    // Builds the row anew (the old buttons are released through the event bridge).
    CError* buildButtons();
    // The common part of selectButton.
    CError* selectCommon(int32_t index);

    // The view's handlers, then the selector's; each subclass's registration runs it first.
    static void registerSelectorHandlers(CClassDescriptor* descriptor);

    // The integer of an event parameter ("index"): decimal, or hexadecimal after "0x", "#" or "$";
    // -1 when absent or no integer.
    static int32_t indexParam(CAttrMap* params, const char* name);
    // The text after the last occurrence of the separator (the whole text without it or when the
    // separator is empty).
    static CString valuePart(const CString& text, const CString& separator);

    // ---- Members, in order.
    int32_t activeIndex = -2;
    CArray<CView*> buttons; // children, not owned
    CTarget<CValueList> titleList;
    CString separator;
};

} // namespace qor
