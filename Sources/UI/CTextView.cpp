/*
 * Shows and edits paragraphs of text through an owned CTextWrapper, which stores, lays out and
 * edits the text while the view feeds it attributes, borders and size. init reads settings,
 * creates the wrapper and its clip areas and may join a tab group; initChilds then fills the
 * paragraphs, unless a title is set, from a dynamic list, a value list or manual child items, and
 * "text-source-update" events refill them later. After each content change updateCompactSize
 * publishes the compact size in description units, then updateScrollRatios clamps the scroll
 * offsets and may widen the compact width for a vertical scroller strip. Key, clipboard and timer
 * events act on the wrapper and then refresh the highlight areas.
 */
#include "UI/CTextView.h"

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Other/UIScale.h"
#include "UI/CDynList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "Other/CImageSet.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// Adapts an attribute member to the descriptor's function signature; Line records the registering
// line in the place of any error passed on.
template <CError* (CTextView::*Op)(CAttrValue*), int Line>
CError* attrThunk(CObject* object, CAttrValue* value) {
    return passOnError((static_cast<CTextView*>(object)->*Op)(value), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// Same adaptation for events without parameters.
template <CError* (CTextView::*Op)(), int Line>
CError* eventThunk(CObject* object) {
    return passOnError((static_cast<CTextView*>(object)->*Op)(), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// The first image of a range of the image set object at `path`; `found` false when the set or the
// range does not exist. Nothing goes to the debug log.
CImage* quietImageRange(const CString& path, const char* name, bool& found) {
    // Cleared first so that every early return reports the range as missing.
    found = false;
    CObject* root = CObject::sharedRoot();
    auto* object = root ? dynamic_cast<CImageSetObject*>(root->findObject(path)) : nullptr;
    if (!object || !object->imageSet) return nullptr;
    const CImageRange* range = object->imageSet->findRange(CString(name));
    if (!range) return nullptr;
    found = true;
    return object->imageSet->image(range->first);
}

} // namespace

// The view owns the wrapper; the pointer is cleared after deletion.
CTextView::~CTextView() {
    delete wrapper;
    wrapper = nullptr;
}

// Base view handlers are registered before these; input handlers are added last.
void CTextView::registerHandlers(CClassDescriptor* d) {
    CView::registerHandlers(d);
    d->setAttributeHandler(CString("font-name"), &attrThunk<&CTextView::attrFontName, __LINE__>);
    d->setAttributeHandler(CString("is-paragraph-hoverable"),
                           &attrThunk<&CTextView::attrIsParagraphHoverable, __LINE__>);
    d->setAttributeHandler(CString("is-paragraph-selectable"),
                           &attrThunk<&CTextView::attrIsParagraphSelectable, __LINE__>);
    d->setAttributeHandler(CString("is-text-wrapped"), &attrThunk<&CTextView::attrIsTextWrapped, __LINE__>);
    d->setAttributeHandler(CString("line-height-modifier"),
                           &attrThunk<&CTextView::attrLineHeightModifier, __LINE__>);
    d->setAttributeHandler(CString("max-text-height"), &attrThunk<&CTextView::attrMaxTextHeight, __LINE__>);
    d->setAttributeHandler(CString("paragraph-hover-color"),
                           &attrThunk<&CTextView::attrParagraphHoverColor, __LINE__>);
    d->setAttributeHandler(CString("paragraph-select-color"),
                           &attrThunk<&CTextView::attrParagraphSelectColor, __LINE__>);
    d->setAttributeHandler(CString("paragraph-select-text-color"),
                           &attrThunk<&CTextView::attrParagraphSelectTextColor, __LINE__>);
    d->setAttributeHandler(CString("paragraph-spacing"), &attrThunk<&CTextView::attrParagraphSpacing, __LINE__>);
    d->setAttributeHandler(CString("text-alignment"), &attrThunk<&CTextView::attrTextAlignment, __LINE__>);
    d->setAttributeHandler(CString("text-alignment-v"), &attrThunk<&CTextView::attrTextAlignmentV, __LINE__>);
    d->setAttributeHandler(CString("text-color"), &attrThunk<&CTextView::attrTextColor, __LINE__>);
    d->setAttributeHandler(CString("text-color1"), &attrThunk<&CTextView::attrTextColor1, __LINE__>);
    d->setAttributeHandler(CString("text-color2"), &attrThunk<&CTextView::attrTextColor2, __LINE__>);
    d->setAttributeHandler(CString("title"), &attrThunk<&CTextView::attrTitle, __LINE__>);
    d->setEventHandler(CString("copy"), &eventThunk<&CTextView::onCopy, __LINE__>);
    d->setEventHandler(CString("cursor-timer"), &eventThunk<&CTextView::onCursorTimer, __LINE__>);
    d->setEventHandler(CString("paste"), &eventThunk<&CTextView::onPaste, __LINE__>);
    d->setEventHandler(CString("text-source-update"), &eventThunk<&CTextView::onTextSourceUpdate, __LINE__>);
    registerInputHandlers(d);
}

const CCreatorEntry* CTextView::creatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("ui:textview", CTextView),
        // A paragraph of a description's text ("content"): a plain object that value lists and text
        // views read.
        QOR_CREATOR("ui:textview-p", CObject),
        QOR_CREATOR_END,
    };
    return table;
}

CError* CTextView::init() {
    if (CError* error = CView::init()) return passError(error, fullName);
    disabledParagraphOpacity = getAttrReal(CString("disabled-paragraph-opacity"));
    separator = getAttrString(CString("separator-char"));
    // The text uses the whole clip area; the caret, hover, selected paragraph and each selection
    // entry get clip areas of their own, added below.
    textClipArea = totalClipArea;
    isAcceptEnter = getAttrBool(CString("is-accept-enter"));
    isEditboxOnDblclick = getAttrBool(CString("is-editbox-on-dblclick"));
    // Opening on double click wins: both single-click options are forced off and their attributes
    // are not read.
    if (isEditboxOnDblclick) {
        isEditboxOnSingleclick = isEditboxOnClick = false;
    } else {
        isEditboxOnSingleclick = getAttrBool(CString("is-editbox-on-singleclick"));
        isEditboxOnClick = getAttrBool(CString("is-editbox-on-click"));
    }
    isSelectAllOnFocus = getAttrBool(CString("is-select-all-on-focus"));
    isVirtualKeyboardAllowed = getAttrBool(CString("is-virtual-keyboard-allowed"));
    maxParagraphLength = getAttrInt(CString("max-paragraph-length"));
    tabGroupPath = getAttrString(CString("tab-group"));
    if (!tabGroupPath.isEmpty()) {
        if (CError* error = joinTabGroup()) return error;
    }
    caretClipArea = addClipArea();
    hoverClipArea = addClipArea();
    selectedClipArea = addClipArea();
    for (int32_t& index : selectionClipAreas) index = addClipArea();

    // Any wrapper from an earlier init is released before a fresh one is created and configured.
    delete wrapper;
    wrapper = new CTextWrapper(this);
    wrapper->isPassword = getAttrBool(CString("is-password"));
    wrapper->isReadOnly = getAttrBool(CString("is-read-only"));
    wrapper->setAcceptedChars(getAttrString(CString("accept-chars")));
    wrapper->activePrefix = getAttrString(CString("active-paragraph-prefix"));
    // An active paragraph is queued as dirty once; the loop keeps it from being appended a second
    // time.
    if (wrapper->activeParagraph != -1) {
        bool queued = false;
        for (int32_t index : wrapper->dirtyParagraphs) queued = queued || index == wrapper->activeParagraph;
        if (!queued) wrapper->dirtyParagraphs.append(wrapper->activeParagraph);
    }
    wrapper->allowNoParagraphs = getAttrBool(CString("allow-no-paragraphs"));
    // The flag is also kept on the view, because updateCompactSize and attrIsTextWrapped test it.
    isTextWrapped = getAttrBool(CString("is-text-wrapped"));
    wrapper->setTextWrapped(isTextWrapped);
    wrapper->maxParagraphLength = maxParagraphLength;
    globalSettings.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
    globalSettings.isRequired = true;
    return nullptr;
}

// After this, tabGroupPath holds the list's path instead of the group name.
CError* CTextView::joinTabGroup() {
    // "a.b" names the list ".tab-group-value-list-a--b", a child of the root view.
    CString name("tab-group-value-list-");
    for (int i = 0; i < tabGroupPath.length(); ++i) {
        const uint32_t c = tabGroupPath.charAt(i);
        if (c == '.') {
            name.appendText("--");
        } else {
            name.append(tabGroupPath.mid(i, 1));
        }
    }
    tabGroupPath = CString(".");
    tabGroupPath.append(name);
    // The list is searched and created under the root view, or under this view when it has none.
    CObject* root = rootView ? static_cast<CObject*>(rootView) : this;
    CValueList* list = dynamic_cast<CValueList*>(root->findObject(tabGroupPath));
    if (!list) {
        CObject* created = nullptr;
        if (CError* error = root->createChild(created, getAttrString(CString("value-list-manual-tag")), name, true,
                                              nullptr, nullptr))
            return passError(error, fullName);
        list = dynamic_cast<CValueList*>(created);
        if (!list) {
            return raiseError(fullName,
                              "@qorstr_CTextView_init_FailTabGroupValueList Unable to create tab group value "
                              "list");
        }
    }
    // The view's full name is appended without checking for an earlier entry, and items and titles
    // get the same array; "values-changed" lets the list's listeners see the new member.
    CStringArray members(list->items);
    members.append(fullName);
    list->items = members;
    list->titles = members;
    if (CError* error = list->notify(CString("values-changed"), false)) {
        error = passError(error, list->fullName);
        return passError(error, fullName);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Ready stage and text source.

CError* CTextView::initChilds() {
    // Colour slots 3 to 5 are the same text-colour slots that the attribute handlers below fill.
    if (CError* error = CView::initChilds()) return passError(error, fullName);
    if (colors) {
        colors->setColorName(3, getAttrString(CString("text-color")));
        colors->setColorName(4, getAttrString(CString("text-color1")));
        colors->setColorName(5, getAttrString(CString("text-color2")));
    }
    // A set title suppresses every text source. Otherwise a dynamic list named by "text-source" is
    // tried first, then a value list under the same attribute, then the view's manual items.
    if (getAttrString(CString("title")).isEmpty()) {
        wrapper->clearParagraphs();
        textSourceList.bind(this, CString(), CString(), nullptr, CString("text-source"));
        if (textSourceList.resolve()) {
            parentListId = getAttrInt(CString("dynamic-list-parent-id"));
            parentItem = getAttrInt(CString("dynamic-list-parent-item"));
            // Updates of the list arrive as the "text-source-update" event, which refills the
            // paragraphs.
            textSourceList.listen(CString("dynamic-list-updated"), CString("text-source-update"));
            bool found = false;
            // The sub-list arrow is taken only when the range exists, so the previous arrow is
            // kept otherwise.
            CImage* arrow = quietImageRange(CString("is.button"), "DynListArrow", found);
            if (found) subListArrow = arrow;
            if (CError* error = updateFromTextSource()) return passError(error, fullName);
        } else {
            textSourceValues.bind(this, CString(), CString(), nullptr, CString("text-source"));
            // With "is-text-source-forced", a value list that cannot be found makes the binding
            // required.
            textSourceValues.isRequired = getAttrBool(CString("is-text-source-forced"));
            textSourceValues.listen(CString("values-changed"), CString("text-source-update"));
            if (textSourceValues.resolve()) {
                if (CError* error = updateFromTextSource()) return passError(error, fullName);
            } else {
                CStringArray texts;
                CValueList::collectManualItems(this, texts);
                for (const CString* text : texts) wrapper->addParagraph(text ? *text : CString::empty());
                if (CError* error = updateCompactSize()) return passError(error, fullName);
            }
        }
    }
    // Height for n rows with gaps only between them: n=3, ascent 10, descent 4, spacing 2 gives
    // 3*14+2*2 = 46; its attribute handler then queues a relayout.
    const int32_t n = getAttrInt(CString("max-item-count"));
    if (n > 0) {
        const double h = n * (wrapper->ascent + wrapper->descent) + (n - 1) * wrapper->paragraphSpacing;
        if (CError* error = setAttrReal(CString("max-text-height"), h, true))
            return passError(error, fullName);
    }
    wrapper->setSelectedParagraph(getAttrInt(CString("selected-paragraph")));
    // For one second of render time, every updateCompactSize scrolls the selected paragraph into
    // view, so the selection stays visible while the first layouts settle.
    selectionScrollDeadline = renderTime() + 1.0;
    if (area && area->network) queueAreaUpdate(area->network, area);
    return nullptr;
}

// Cuts the text at the last occurrence of the separator: with "|", "Name|id|x" becomes "Name|id".
// An empty separator or no match leaves the text as it is.
CString CTextView::shapeItemText(const CString& text, int32_t itemIndex, CDynList* list) const {
    CString shaped = text;
    const int sepLength = separator.length();
    if (sepLength > 0) {
        for (int at = text.length() - sepLength; at >= 0; --at) {
            bool match = true;
            for (int j = 0; match && j < sepLength; ++j) match = text.charAt(at + j) == separator.charAt(j);
            if (match) {
                shaped = text.mid(0, at);
                break;
            }
        }
    }
    // Items the list marks as not available get the not-available title form.
    if (list && list->isItemNotAvailable(listId, itemIndex)) shaped = markTitleNA(shaped, false);
    return shaped;
}

CError* CTextView::updateFromTextSource() {
    showsNoItemsTitle = false;
    wrapper->clearParagraphs();
    if (CDynList* list = textSourceList.resolve()) {
        // The child list is chosen by the parent list id and item read in initChilds.
        listId = list->getChildListId(parentListId, parentItem);
        list->getList(listId, itemTexts, false);
        for (int i = 0; i < itemTexts.count(); ++i)
            wrapper->addParagraph(shapeItemText(itemTexts[i] ? *itemTexts[i] : CString::empty(), i, list));
        wrapper->setActiveParagraph(list->getActiveItem(listId));
    } else if (CValueList* values = textSourceValues.resolve()) {
        itemTexts = values->items;
        // A negative value shows every item; k shows item k alone, and an index past the end gives
        // one empty paragraph.
        const int32_t k = getAttrInt(CString("text-source-single-value"));
        if (k < 0) {
            for (int i = 0; i < itemTexts.count(); ++i)
                wrapper->addParagraph(shapeItemText(itemTexts[i] ? *itemTexts[i] : CString::empty(), i, nullptr));
        } else {
            const CString* item = k < itemTexts.count() ? itemTexts[k] : nullptr;
            wrapper->addParagraph(item ? shapeItemText(*item, k, nullptr) : CString());
        }
    }
    wrapper->update();
    // No paragraphs, including when no source resolves, disables the view and shows
    // "no-items-title" as its only paragraph.
    if (wrapper->paragraphCount() == 0) {
        if (CError* error = setAttrInt(CString("is-disabled"), 1, true)) return passError(error, fullName);
        wrapper->addParagraph(getAttrString(CString("no-items-title")));
        showsNoItemsTitle = true;
    } else {
        if (CError* error = setAttrInt(CString("is-disabled"), 0, true)) return passError(error, fullName);
    }
    if (CError* error = updateCompactSize()) return passError(error, fullName);
    updateHighlightAreas();
    invalidate();
    return nullptr;
}

CError* CTextView::onTextSourceUpdate() {
    if (CError* error = updateFromTextSource()) return passError(error, fullName);
    return nullptr;
}

// Clamps the selection into the paragraph range: with 5 paragraphs, -1 becomes 0, 7 becomes 4 and
// 2 stays 2; with none it becomes -1.
CError* CTextView::validateSelectedParagraph(bool raiseEvent) {
    const int32_t old = wrapper->selectedParagraph;
    wrapper->update();
    const int32_t count = wrapper->paragraphCount();
    int32_t index = -1;
    if (count > 0) index = old < 0 ? 0 : (old < count - 1 ? old : count - 1);
    // An unchanged index on a disabled paragraph still goes through the notify and set steps.
    if (index == old && !wrapper->getParagraph(index).isDisabled) return nullptr;
    // Listeners are notified before the new index is set, so during the event the wrapper still
    // holds the old one.
    if (raiseEvent) {
        if (CError* error = notify(CString("selected-paragraph-changed"), false))
            return passError(error, fullName);
    }
    wrapper->setSelectedParagraph(index);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Keys and the clipboard.

CError* CTextView::changeKeyFocus(const CString& viewName, bool isTab) {
    // Without a window the request is dropped; an empty view name is what the callers here send to
    // give up focus.
    CObject* window = findWindowObject();
    if (!window) return nullptr;
    CAttrMap params;
    params.findOrInsertText("key-focus-view").setString(viewName);
    params.findOrInsertText("is-tab").setInt(isTab ? 1 : 0);
    return window->runEvent(CString("change-key-focus"), &params);
}

CError* CTextView::onKeyPress(CAttrMap* params) {
    auto read = [params](const char* name) -> CAttrValue* {
        if (!params) return nullptr;
        auto it = params->find(CString(name));
        return it ? &it->value : nullptr;
    };
    // Missing parameters read as not pressed and key code 0.
    CAttrValue* ctrl = read("is-ctrl");
    CAttrValue* shift = read("is-shift");
    CAttrValue* key = read("keycode");
    const bool isCtrl = ctrl && ctrl->getBool(false);
    const bool isShift = shift && shift->getBool(false);
    const int32_t code = key ? key->getInt(0) : 0;
    if (!wrapper) return nullptr;
    // With "is-accept-enter", Enter ends editing by giving up focus instead of reaching the
    // wrapper.
    if (isAcceptEnter && code == CTextWrapper::kKeyEnter) {
        if (CError* error = changeKeyFocus(CString(), false)) return passError(error, fullName);
        return nullptr;
    }
    // Plain Tab and Shift+Tab move between views; Ctrl+Tab goes to the wrapper.
    if (code == CTextWrapper::kKeyTab && !isCtrl) {
        if (CError* error = tabToNext(isShift)) return passError(error, fullName);
        return nullptr;
    }
    bool dropFocus = false;
    // Any command can change the text, so the size and highlights are refreshed after each; the
    // wrapper may also ask to give up focus.
    wrapper->handleKeyCommand(code, isCtrl, isShift, dropFocus);
    if (CError* error = updateCompactSize()) return passError(error, fullName);
    updateHighlightAreas();
    if (dropFocus) {
        if (CError* error = changeKeyFocus(CString(), false)) return passError(error, fullName);
    }
    return nullptr;
}

CError* CTextView::onCopy() {
    if (!wrapper) return nullptr;
    // Copies the whole text, whatever was selected, and leaves the selection collapsed afterwards.
    wrapper->selectAll(false);
    wrapper->copySelection();
    wrapper->collapseSelection(true);
    updateHighlightAreas();
    return nullptr;
}

CError* CTextView::onCursorTimer() {
    if (wrapper) wrapper->blinkCaret();
    updateHighlightAreas();
    return nullptr;
}

CError* CTextView::onPaste() {
    if (!wrapper) return nullptr;
    // The whole text, with an empty paragraph appended, is selected and deleted before the paste,
    // so the clipboard text replaces the contents.
    wrapper->addParagraph(CString());
    wrapper->selectAll(false);
    wrapper->deleteSelection(true);
    wrapper->pasteClipboard();
    updateHighlightAreas();
    if (CError* error = notifyTextChanged()) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Attributes.

CError* CTextView::attrFontName(CAttrValue* value) {
    const CString& text = textOf(value);
    if (text.isEmpty()) {
        return raiseError(fullName,
                          "@qorstr_CTextView_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    }
    if (text == fontName) return nullptr;
    fontName = text;
    // The name is looked up as an object path; a new font changes the measurements, hence the
    // compact size update.
    const CFontObject* font = dynamic_cast<CFontObject*>(findObject(fontName));
    if (!font) {
        return raiseError(fullName, "@qorstr_CTextView_attrFontName_NoFont Font '%1' not found.", fontName);
    }
    if (CError* error = wrapper->setFontObject(font)) return passError(error, fullName);
    if (CError* error = updateCompactSize()) return passError(error, fullName);
    return nullptr;
}

CError* CTextView::attrTitle(CAttrValue* value) {
    // While the view has focus, or before init creates the wrapper, the title attribute leaves the
    // paragraphs untouched.
    if (hasFocus || !wrapper) return nullptr;
    const CString& text = textOf(value);
    // A single paragraph that already holds this text counts as unchanged.
    if (wrapper->getParagraph(0).text == text && wrapper->paragraphCount() <= 1) return nullptr;
    title = text;
    wrapper->clearParagraphs();
    wrapper->addParagraph(title);
    if (CError* error = updateCompactSize()) return passError(error, fullName);
    invalidate();
    return nullptr;
}

// Slots: 0 hover, 1 selection, 2 selected text, 3 to 5 the text colours.
CError* CTextView::setColorName(int32_t index, CAttrValue* value) {
    if (colors) colors->setColorName(index, textOf(value));
    invalidate();
    return nullptr;
}

CError* CTextView::attrParagraphHoverColor(CAttrValue* value) { return setColorName(0, value); }
CError* CTextView::attrParagraphSelectColor(CAttrValue* value) { return setColorName(1, value); }
CError* CTextView::attrParagraphSelectTextColor(CAttrValue* value) { return setColorName(2, value); }
CError* CTextView::attrTextColor(CAttrValue* value) { return setColorName(3, value); }
CError* CTextView::attrTextColor1(CAttrValue* value) { return setColorName(4, value); }
CError* CTextView::attrTextColor2(CAttrValue* value) { return setColorName(5, value); }

CError* CTextView::attrTextAlignment(CAttrValue* value) {
    const CString& text = textOf(value);
    // Any value other than left, right or justify centres the text.
    int32_t code = CTextWrapper::kCentred;
    if (text.equalsText("left")) code = CTextWrapper::kLeft;
    else if (text.equalsText("right")) code = CTextWrapper::kRight;
    else if (text.equalsText("justify")) code = CTextWrapper::kJustify;
    if (code == wrapper->alignment) return nullptr;
    wrapper->setAlignment(code);
    invalidate();
    return nullptr;
}

CError* CTextView::attrTextAlignmentV(CAttrValue* value) {
    // Only "top" aligns to the top; every other value centres vertically.
    const int32_t code = textOf(value).equalsText("top") ? CTextWrapper::kVerticalTop : CTextWrapper::kVerticalCentred;
    if (code == wrapper->verticalAlignment) return nullptr;
    wrapper->setVerticalAlignment(code);
    invalidate();
    return nullptr;
}

CError* CTextView::attrLineHeightModifier(CAttrValue* value) {
    // Description units become pixels here; with a scale of 2, a modifier of 3 reaches the wrapper
    // as 6.
    wrapper->setLineHeightModifier(realOf(value) * uiScaleFactor());
    return nullptr;
}

CError* CTextView::attrParagraphSpacing(CAttrValue* value) {
    wrapper->setParagraphSpacing(realOf(value) * uiScaleFactor());
    return nullptr;
}

CError* CTextView::attrIsTextWrapped(CAttrValue* value) {
    const bool wrapped = boolOf(value);
    if (wrapped == isTextWrapped) return nullptr;
    isTextWrapped = wrapped;
    wrapper->setTextWrapped(wrapped);
    return nullptr;
}

CError* CTextView::attrIsParagraphHoverable(CAttrValue* value) {
    wrapper->isHoverable = boolOf(value);
    return nullptr;
}

CError* CTextView::attrIsParagraphSelectable(CAttrValue* value) {
    wrapper->isSelectable = boolOf(value);
    return nullptr;
}

CError* CTextView::attrMaxTextHeight(CAttrValue* value) {
    maxTextHeight = realOf(value);
    // The new limit only takes effect through a relayout of the view's area.
    if (area && area->network) queueAreaRelayout(area->network, area);
    return nullptr;
}

CError* CTextView::notifyTextChanged() {
    if (CError* error = notify(CString("text-changed"), false)) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Area, compact size and scrolling.

CError* CTextView::handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) {
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return passError(error, fullName);
    if (!wrapper || !area) return nullptr;
    // The area's inner borders become the wrapper's insets; the wrapper is invalidated only when
    // one of them changed.
    const double insets[4] = {area->value(CViewArea::innerBorderLeft), area->value(CViewArea::innerBorderRight),
                              area->value(CViewArea::innerBorderTop), area->value(CViewArea::innerBorderBottom)};
    double* fields[4] = {&wrapper->insetLeft, &wrapper->insetRight, &wrapper->insetTop, &wrapper->insetBottom};
    bool insetsChanged = false;
    for (int i = 0; i < 4; ++i) {
        if (*fields[i] != insets[i]) {
            *fields[i] = insets[i];
            insetsChanged = true;
        }
    }
    if (insetsChanged) wrapper->invalidate();
    const double oldWidth = wrapper->width, oldHeight = wrapper->height;
    wrapper->setWidth(total.width);
    wrapper->setHeight(total.height);
    // A wrapped text reports its new height after a change of width.
    if ((wrapper->width != oldWidth || wrapper->height != oldHeight) && area->network)
        queueAreaUpdate(area->network, area);
    updateHighlightAreas();
    if (CError* error = finishAreaUpdate()) return passError(error, fullName);
    return nullptr;
}

// Text size in pixels is divided by the scale to give description units: 100 pixels at scale 2
// gives a compact height of 50.
CError* CTextView::updateCompactSize() {
    if (!wrapper) return nullptr;
    double w = 0.0, h = 0.0;
    wrapper->getTextSize(w, h);
    const double scale = uiScaleFactor();
    // Wrapped text takes its width from the layout, so only its height is published.
    if (!isTextWrapped) {
        if (!wrapper->isReadOnly) w += 2.0; // room for the caret
        // A list taller than its room keeps its rows clear of the scroller strip beside them.
        if (reservesScroller) w += shownScrollerWidth();
        if (CError* error = setAttrReal(CString("compact-width"), w / scale, true))
            return passError(error, fullName);
    }
    if (CError* error = setAttrReal(CString("compact-height"), h / scale, true))
        return passError(error, fullName);
    if (CError* error = updateScrollRatios()) return passError(error, fullName);
    wrapper->refreshCaret();
    // Inside the deadline set by initChilds, the selected paragraph is scrolled into view.
    if (selectionScrollDeadline > renderTime()) {
        if (CError* error = scrollToSelectedParagraph()) return passError(error, fullName);
    }
    return nullptr;
}

CError* CTextView::updateScrollRatios() {
    // Only scrollable views with at least one pixel of clip height are handled; a NaN height fails
    // the test as well.
    if (!isScrollable || !area || !(area->clipRect.height >= 1.0)) return nullptr;
    double w = 0.0, h = 0.0;
    wrapper->getTextSize(w, h);
    const double contentW = roundHalfAway(area->value(CViewArea::innerBorderLeft) + w +
                                          area->value(CViewArea::innerBorderRight));
    const double contentH = roundHalfAway(area->value(CViewArea::innerBorderTop) + h +
                                          area->value(CViewArea::innerBorderBottom));
    const double offsetX = getAttrReal(CString("offset-x"));
    const double offsetY = getAttrReal(CString("offset-y"));
    // Visible share of the content: 100 of 400 pixels gives 0.25. Content of 1 pixel or less
    // counts as fully visible, NaN becomes 0, and anything above 0.99 snaps to 1 so a nearly
    // fitting text shows no scroller.
    auto ratioOf = [](double visible, double content) {
        double ratio = content > 1.0 ? visible / content : 1.0;
        if (!(ratio >= 0.0)) ratio = 0.0;
        if (ratio > 0.99) ratio = 1.0;
        return ratio;
    };
    const double ratioX = ratioOf(area->clipRect.width, contentW);
    const double ratioY = ratioOf(area->clipRect.height, contentH);
    // Offsets are clamped before the ratios are written: with ratio 0.25 an offset above 0.75
    // becomes 0.75.
    if (offsetX > 1.0 - ratioX) {
        if (CError* error = setAttrReal(CString("offset-x"), 1.0 - ratioX, true))
            return passError(error, fullName);
    }
    if (offsetY > 1.0 - ratioY) {
        if (CError* error = setAttrReal(CString("offset-y"), 1.0 - ratioY, true))
            return passError(error, fullName);
    }
    if (CError* error = setAttrReal(CString("ratio-x"), ratioX, true)) return passError(error, fullName);
    if (CError* error = setAttrReal(CString("ratio-y"), ratioY, true)) return passError(error, fullName);
    updateScroller();
    // The scroller strip comes or goes: the compact width makes room for it or gives the room back
    // (the height, and so the ratio, of an unwrapped text does not depend on its width).
    const bool reserves = ratioY < 1.0 && !isTextWrapped;
    // The compact width is recomputed as in updateCompactSize, only when the reservation flips, so
    // both methods publish the same width.
    if (reserves != reservesScroller) {
        reservesScroller = reserves;
        double tw = 0.0, th = 0.0;
        wrapper->getTextSize(tw, th);
        if (!wrapper->isReadOnly) tw += 2.0;
        if (reserves) tw += shownScrollerWidth();
        if (CError* error = setAttrReal(CString("compact-width"), tw / uiScaleFactor(), true))
            return passError(error, fullName);
    }
    return nullptr;
}

// Width of the "shown" state of the first vertical scroller strip that has such a state, in
// pixels; 0 when there is none.
double CTextView::shownScrollerWidth() {
    for (int32_t i = 0; i < children.count(); ++i) {
        CObject* strip = children[i];
        if (!dynamic_cast<CView*>(strip) || !strip->getAttrString(CString("placement")).equalsText("scroller-v"))
            continue;
        for (int32_t k = 0; k < strip->children.count(); ++k) {
            CObject* state = strip->children[k];
            if (state->getAttrString(CString("state-name")).equalsText("shown"))
                return state->getAttrReal(CString("width")) * uiScaleFactor();
        }
    }
    return 0.0;
}

CError* CTextView::scrollToSelectedParagraph() {
    const int32_t s = wrapper ? wrapper->selectedParagraph : -1;
    // Nothing happens without a selection or before the area has at least one pixel of height.
    if (s < 0 || !area || !(area->totalRect.height >= 1.0)) return nullptr;
    wrapper->update();
    const double r = area->isScrollable ? area->value(CViewArea::ratioY) : 1.0;
    // A selection past the last paragraph scrolls to the bottom.
    double offset = 1.0 - r;
    if (s < wrapper->paragraphCount()) {
        const double top = wrapper->getParagraph(s).y;
        double next = wrapper->getParagraph(s + 1).y;
        // A paragraph starting at the very top needs no scrolling, so the offset is left as it is.
        if (top <= 1.0) return nullptr;
        // When the following paragraph's y is below 1, the paragraph's own top stands in for it.
        if (next < 1.0) next = top;
        double w = 0.0, h = 0.0;
        wrapper->getTextSize(w, h);
        // Centres the paragraph: top 200, next 220, clip 100 and text height 1000 give
        // (420-100)*0.5/1000 = 0.16, then the offset is clamped to [0, 1-ratio].
        offset = (top + next - area->clipRect.height) * 0.5 / h;
        if (!(offset >= 0.0)) offset = 0.0;
        if (offset > 1.0 - r) offset = 1.0 - r;
    }
    if (CError* error = setAttrReal(CString("offset-y"), offset, true)) return passError(error, fullName);
    updateScroller();
    return nullptr;
}

} // namespace qor
