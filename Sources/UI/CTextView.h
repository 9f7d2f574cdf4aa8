// "ui:textview": the view that shows text. Labels, hints, lists, read-outs, popup lists and in-place edit
// fields are text views. Its CTextWrapper holds the paragraphs and lays them out; the view feeds it its
// attributes and the size and inner border of its area, reports the text's compact size to the layout
// and keeps the scroll offsets and ratios of a scrollable view in step with the text.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qor {

class CDynList;
class CGlobalSettings;
class CTextWrapper;
class CValueList;

class CTextView : public CView {
public:
    CTextView() = default;
    ~CTextView() override;

    CError* init() override;
    // The ready stage: colour names, the text source and its change events, the paragraphs, the list
    // height from "max-item-count", the selected paragraph and its scrolling into view.
    CError* initChilds() override;

    // ---- Attribute handlers.
    virtual CError* attrFontName(CAttrValue* value);
    virtual CError* attrIsParagraphHoverable(CAttrValue* value);
    virtual CError* attrIsParagraphSelectable(CAttrValue* value);
    virtual CError* attrIsTextWrapped(CAttrValue* value);
    virtual CError* attrLineHeightModifier(CAttrValue* value);
    virtual CError* attrMaxTextHeight(CAttrValue* value);
    virtual CError* attrParagraphHoverColor(CAttrValue* value);
    virtual CError* attrParagraphSelectColor(CAttrValue* value);
    virtual CError* attrParagraphSelectTextColor(CAttrValue* value);
    virtual CError* attrParagraphSpacing(CAttrValue* value);
    virtual CError* attrTextAlignment(CAttrValue* value);
    virtual CError* attrTextAlignmentV(CAttrValue* value);
    virtual CError* attrTextColor(CAttrValue* value);
    virtual CError* attrTextColor1(CAttrValue* value);
    virtual CError* attrTextColor2(CAttrValue* value);
    virtual CError* attrTitle(CAttrValue* value);
    // "key-press" while the view holds the key focus: the key command on the wrapper, then the compact
    // size; Escape gives up the focus, Enter with "is-accept-enter" ends the edit.
    CError* onKeyPress(CAttrMap* params) override;
    // "copy": the whole text to the clipboard; the caret stays.
    virtual CError* onCopy();
    // "cursor-timer": the caret blinks.
    virtual CError* onCursorTimer();
    // "paste": the clipboard text replaces the whole text (one undo step), then "text-changed".
    virtual CError* onPaste();
    // "text-source-update": rebuilds the paragraphs from the text source.
    virtual CError* onTextSourceUpdate();
    // Raises "text-changed".
    virtual CError* notifyTextChanged();

    // ---- Text source.
    // Rebuilds every paragraph from the dynamic list or the value list; with no paragraph the view is
    // disabled and shows its "no-items-title".
    CError* updateFromTextSource();
    // Brings the selected paragraph back into range (raising "selected-paragraph-changed" first when
    // asked and the selection must change).
    CError* validateSelectedParagraph(bool raiseEvent);
    // An item text as a paragraph: cut before the last separator, marked when the item is not available.
    CString shapeItemText(const CString& text, int32_t itemIndex, CDynList* list) const;

    // ---- Area.
    // The view's area handling, then the wrapper's width, height and insets from the area.
    CError* handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) override;
    // "compact-width" (unless wrapped) and "compact-height" from the text size, the scroll ratios, and,
    // until the selection scroll deadline, the selected paragraph scrolled into view.
    CError* updateCompactSize() override;
    CError* updateScrollRatios();
    // The width that the vertical scroller strip takes while it is shown (its "shown" state's width,
    // scaled); 0 without one.
    double shownScrollerWidth();
    CError* scrollToSelectedParagraph();

    // ---- Pointer, wheel and focus (CTextViewInput.cpp).
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseTopExit() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMouseReleaseR(CAttrMap* params) override;
    CError* onMouseWheel(CAttrMap* params) override;
    bool isPressedView();
    // "auto-click": the pointer rests on the view; selects the paragraph under it.
    virtual CError* onAutoClick(CAttrMap* params);
    // A pointer position as the window delivers it (relative to the view's laid-out box) in the text's
    // own coordinates, where the wrapper's lines lie: a scrolled view draws its text from its whole
    // (shifted) rectangle, so the shift is added.
    void pointerInText(double& x, double& y) const;
    CError* onFocus(CAttrMap* params) override;
    // Ends an edit: Escape restores the text of the focus time as typed, else "text-changed"; then
    // "editbox-text-changed" with "text" and "is-cancelled".
    CError* onBlur() override;

    // ---- In-place edit box and tab ring (CTextViewEditBox.cpp).
    // Requests an edit box over the paragraph (-1: the selected one) at the next layout pass, or asks
    // the consent target first.
    CError* beginEdit(int32_t paragraph, bool askConsent);
    CError* createEditBox();
    // Closes the open edit box without taking its text.
    void removeEditBox();
    virtual CError* onEditboxTextChanged(CAttrMap* params);
    virtual CError* onEditboxTimer();
    // Starts the edit timer of a click on the selected paragraph (half a second).
    CError* startDelayedEdit();
    // Tab and Shift+Tab: the next member of the tab group that can take the input.
    CError* tabToNext(bool backwards);
    // Leaves the tab group, then the view's removal.
    void removeFromParent() override;
    // The area handler's part after the size: growth up to "max-text-height", a pending edit box and
    // a pending on-screen keyboard.
    CError* finishAreaUpdate();

    // ---- Popup list (CTextViewPopupList.cpp).
    // A click on an item: its selection, the result to the result target or a cascaded popup list.
    CError* onMouseRelease(CAttrMap* params) override;
    CError* openPopupList(int32_t index, bool& opened);
    // Whether the cascaded popup list this view opened is still open.
    bool hasOpenSubPopup();

    // ---- On-screen keyboard (CTextViewKeyboard.cpp).
    CError* openVirtualKeyboard();
    virtual CError* onVirtualKeyboardPress(CAttrMap* params);

    // The handlers of the four parts above.
    static void registerInputHandlers(CClassDescriptor* descriptor);

    bool viewIsTextView() const override { return true; }
    // A read-only list of selectable items lets a left press through below its last item, and
    // everywhere while it shows its "no-items-title": that area holds nothing to click.
    bool viewPassesPressAt(double windowX, double windowY) override;

    // ---- Drawing (CTextViewDraw.cpp).
    // Back to front: the selected and the hovered row, the lines that reach the sector with their
    // sub-list arrows, and the white overlay of the selection and the caret.
    void draw() override;
    // Brings the highlight areas up to date before the view's sectors are drawn.
    bool prepareDraw(int32_t frame) override;
    // Sets the hover, selected-row, selection and caret clip areas from the wrapper.
    void updateHighlightAreas();
    // "" for colour slot 0, else the slot number in brackets ("[2]"): the palette name suffix of an
    // image layer drawn in the colour of an image kind.
    static CString getImageColorSuffix(const CImageLayer& layer);

    static void registerHandlers(CClassDescriptor* descriptor);
    static const CCreatorEntry* creatorTable();

    // ---- Members, in order.
    int32_t textClipArea = 0;
    CTextWrapper* wrapper = nullptr; // owned
    double textOffsetX = 0.0;
    int32_t caretClipArea = 0;
    double disabledParagraphOpacity = 0.0;
    CTarget<CDynList> textSourceList;
    CImage* subListArrow = nullptr; // not owned
    int32_t listId = 0;
    int32_t parentListId = -1;
    int32_t parentItem = 0;
    CString editBoxName;
    int32_t paragraphToEdit = -1;
    CObject* editBoxTimer = nullptr; // a child
    int32_t editedParagraph = -1;
    CString fontName;
    CTarget<CGlobalSettings> globalSettings;
    bool highlightsShown = false;
    int32_t hoverClipArea = 0;
    bool isAcceptEnter = false;
    bool isEditboxOnClick = false;
    bool suppressClickEdit = false;
    // The paragraph that the pointer resting on it selected (-1: none, or a click selected since): a
    // click on it is the first choice of that item, not a second click that cancels.
    int32_t restSelectedParagraph = -1;
    bool isEditboxOnDblclick = false;
    bool isEditboxOnSingleclick = false;
    bool hasFocus = false;
    bool showsNoItemsTitle = false;
    bool isSelectAllOnFocus = false;
    bool isTextWrapped = false;
    bool isVirtualKeyboardAllowed = false;
    double lastTextHeight = 0.0;
    int32_t maxParagraphLength = 0;
    double maxTextHeight = 0.0;
    bool editBoxPending = false;
    bool keyboardPending = false;
    // The compact width holds room for the vertical scroller strip (the text does not fit its height).
    bool reservesScroller = false;
    CString textAtFocus;
    double selectionScrollDeadline = 0.0; // render time until which compact-size updates scroll
    int32_t selectedClipArea = 0;
    int32_t selectionClipAreas[3] = {0, 0, 0};
    CString separator;
    CString tabGroupPath;
    CTarget<CValueList> textSourceValues;
    CStringArray itemTexts;
    CString title;

private:
    // Asks the view's window to give the key focus to the named view (empty: to none).
    CError* changeKeyFocus(const CString& viewName, bool isTab);
    CError* joinTabGroup();
    CError* setColorName(int32_t index, CAttrValue* value);
};

} // namespace qor
