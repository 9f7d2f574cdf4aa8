/*
 * Builds and runs a row of selector buttons. buildButtons makes one child per title, or per
 * "button-count" when no title list resolves, and gives each a "run-event-params" child that holds
 * its index plus seven view commands. Those commands turn the button's control events into the
 * selector's own events, aimed at the selector's full name. The thunks registered here route those
 * events to the virtual handlers, which read the index back with indexParam. selectCommon sets
 * "is-active" on the button at the chosen index and clears it on all the others, and subclasses
 * give the choice its meaning in selectButton.
 */
#include "UI/Controls/CSelector.h"

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CValueList.h"

namespace qor {

namespace {

// Lets a member handler be stored as a plain function pointer: casts the object to CSelector and
// hands the result to passOnError with the line that instantiated it, which is the registration
// line through __LINE__.
template <CError* (CSelector::*Op)(CAttrValue*), int Line>
CError* attrThunk(CObject* object, CAttrValue* value) {
    return passOnError((static_cast<CSelector*>(object)->*Op)(value), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

template <CError* (CSelector::*Op)(CAttrMap*), int Line>
CError* paramThunk(CObject* object, CAttrMap* params) {
    return passOnError((static_cast<CSelector*>(object)->*Op)(params), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

template <CError* (CSelector::*Op)(), int Line>
CError* eventThunk(CObject* object) {
    return passOnError((static_cast<CSelector*>(object)->*Op)(), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// The seven view commands of a button: the button's control event and the selector's event it runs.
struct CCommandRow {
    const char* name;
    const char* onEvent;
    const char* runEvent;
};
// A left press has no row, so a left-button choice arrives only on release. "cmd-cancel" carries
// the right-button cancel.
const CCommandRow kCommands[] = {
    {"cmd-release", "mouse-release", "button-released"},
    {"cmd-cancel", "mouse-cancel-r", "button-cancelled-r"},
    {"cmd-press-r", "mouse-press-r", "button-pressed-r"},
    {"cmd-release-r", "mouse-release-r", "button-released-r"},
    {"cmd-enter", "mouse-enter", "button-enter"},
    {"cmd-exit", "mouse-exit", "button-exit"},
    {"cmd-xbutton", "mouse-xbutton-release", "button-xbutton"},
};

// Overwrites an existing entry of that name, so the map shared by all buttons in buildButtons can
// be refilled for each one.
void putText(CAttrMap& map, const char* name, const CString& text) {
    map.findOrInsertText(name).setPlainString(text);
}

// Child names are "button" plus the zero-based index, e.g. index 3 gives "button3".
CString buttonName(int32_t index) {
    CString name("button");
    name.append(CString::fromInt(index));
    return name;
}

} // namespace

CSelector::~CSelector() = default;

void CSelector::registerSelectorHandlers(CClassDescriptor* d) {
    // The view's handlers are registered before the selector's own, and the "active-button"
    // attribute is routed to attrActiveButton.
    CView::registerHandlers(d);
    d->setAttributeHandler(CString("active-button"), &attrThunk<&CSelector::attrActiveButton, __LINE__>);
    d->setParamEventHandler(CString("button-released"), &paramThunk<&CSelector::onButtonReleased, __LINE__>);
    d->setParamEventHandler(CString("button-enter"), &paramThunk<&CSelector::onButtonEnter, __LINE__>);
    d->setParamEventHandler(CString("button-exit"), &paramThunk<&CSelector::onButtonExit, __LINE__>);
    d->setParamEventHandler(CString("button-cancelled-r"),
                            &paramThunk<&CSelector::onButtonCancelledR, __LINE__>);
    d->setParamEventHandler(CString("button-pressed-r"), &paramThunk<&CSelector::onButtonPressedR, __LINE__>);
    d->setParamEventHandler(CString("button-released-r"),
                            &paramThunk<&CSelector::onButtonReleasedR, __LINE__>);
    d->setParamEventHandler(CString("button-xbutton"), &paramThunk<&CSelector::onButtonXbutton, __LINE__>);
    d->setEventHandler(CString("rebuild-buttons"), &eventThunk<&CSelector::onRebuildButtons, __LINE__>);
}

int32_t CSelector::indexParam(CAttrMap* params, const char* name) {
    // -1 stands for "no index", so a parameter that really holds -1 cannot be told apart from a
    // missing one.
    if (!params) return -1;
    auto found = params->find(CString(name));
    if (!found) return -1;
    // Integer values are taken directly; any other type is read as text and parsed with base 0.
    if (found->value.type == CAttrValue::kTypeInt) return found->value.getInt(-1);
    const CString text = found->value.getString();
    if (text.isEmpty()) return -1;
    bool ok = false;
    const int value = text.toInt(0, &ok);
    return ok ? value : -1;
}

CString CSelector::valuePart(const CString& text, const CString& separator) {
    const CString head = CValueList::titleOf(text, separator);
    // With no separator in the text the head is the whole text, and the whole text is returned.
    if (head.length() == text.length()) return text;
    // Skips the head and the separator, e.g. a 5-character head and separator ";" give the text
    // from position 6 on.
    return text.mid(head.length() + separator.length());
}

void CSelector::onRemoveChild(CObject* child) {
    for (int i = 0; i < buttons.count(); ++i) {
        if (static_cast<CObject*>(buttons[i]) == child) {
            // The row ends before a button that is gone: the ones after it lose their place.
            buttons.setCount(i);
            break;
        }
    }
    CView::onRemoveChild(child);
}

// ---------------------------------------------------------------------------------------------------
// Stages.

CError* CSelector::initSelector() {
    // The view's own children are initialised before the row is built.
    if (CError* error = CView::initChilds()) return passError(error, fullName);
    separator = getAttrString(CString("separator-char"));
    titleList.bind(this, CString(), CString(), nullptr, CString("button-title-list"));
    // A change of the title list raises "rebuild-buttons" on this selector, so the row follows the
    // list.
    titleList.listen(CString("values-changed"), CString("rebuild-buttons"));
    if (CError* error = buildButtons()) return passError(error, fullName);
    // Applies the declared "active-button" with store false, so the initial choice is not written
    // back as a user choice.
    if (CError* error = selectButton(getAttrInt(CString("active-button")), false))
        return passError(error, fullName);
    return nullptr;
}

CError* CSelector::buildButtons() {
    // 1. The old row goes; the active button's identity text is kept.
    CString previous;
    bool hasPrevious = false;
    // activeIndex itself is left as it is, so after the rebuild the button at the same position
    // becomes active.
    for (int i = 0; i < buttons.count(); ++i) {
        if (i == activeIndex) {
            previous = buttons[i]->getAttrString(CString("real-title"));
            hasPrevious = true;
        }
        buttons[i]->releaseBridged();
    }
    // The array only forgets the released buttons; it does not free them.
    buttons.setCount(0);

    // 2. The count and the titles.
    int32_t n = getAttrInt(CString("button-count"));
    CStringArray titles;
    // A resolved title list overrides "button-count", even when the list is empty, which gives no
    // buttons.
    if (CValueList* list = titleList.resolve()) {
        titles.assign(list->items);
        n = titles.count();
    }
    if (n < 0) n = 0;

    // 3. The attributes every button gets.
    CAttrMap map;
    const CString innerBorder = getAttrString(CString("button-inner-border"));
    if (!innerBorder.isEmpty()) putText(map, "inner-border", innerBorder);
    // One map is reused for every button, so any attribute set here is the same on all of them;
    // only "is-active" is rewritten inside the loop.
    map.findOrInsertText("is-right-click-allowed").setInt(getAttrBool(CString("is-right-click-allowed")) ? 1 : 0);
    putText(map, "placement", CString("left"));
    putText(map, "width", getAttrString(CString("button-width")));
    const CString height = getAttrString(CString("button-height"));
    if (!height.isEmpty()) putText(map, "height", height);
    const CString color = getAttrString(CString("button-color"));
    if (!color.isEmpty()) putText(map, "color", color);

    const CString buttonTag = getAttrString(CString("button-tag"));
    const CString paramsTag = getAttrString(CString("run-event-params-tag"));
    const CString paramTag = getAttrString(CString("param-data-tag"));
    const CString commandTag = getAttrString(CString("view-command-tag"));

    // 4.-5. The buttons, each with its run-event parameters and commands. A build that fails keeps
    // the buttons it made.
    for (int32_t i = 0; i < n; ++i) {
        map.findOrInsertText("is-active").setInt(i == activeIndex ? 1 : 0);
        // Without a list entry, or with a null one, the button gets "?" both as its real title and
        // as its shown title.
        const CString realTitle = i < titles.count() && titles[i] ? *titles[i] : CString("?");
        const CString shown = i < titles.count() ? CValueList::titleOf(realTitle, separator) : CString("?");
        CView* button = nullptr;
        if (CError* error = createChild(button, buttonTag, buttonName(i), true,
                                        &map, nullptr))
            return passError(error, fullName);
        // The button joins the row before its attributes are set, so a failure below still leaves
        // it in buttons.
        buttons.append(button);
        // Titles are data (user-typed group names): set as they stand.
        if (CError* error = button->setAttributePlain(CString("real-title"), realTitle, true))
            return passError(error, fullName);
        if (CError* error = button->setAttributePlain(CString("title"), shown, true))
            return passError(error, fullName);

        CObject* runParams = nullptr;
        if (CError* error = button->createChild(runParams, paramsTag, CString("run-event-params"), true, nullptr,
                                                nullptr))
            return passError(error, fullName);
        CAttrMap paramMap;
        // This "param" child supplies the "index" that the button's run events carry back to the
        // handlers.
        putText(paramMap, "attr", CString("index"));
        paramMap.findOrInsertText("value").setInt(i);
        CObject* param = nullptr;
        if (CError* error = runParams->createChild(param, paramTag, CString("param"), true, &paramMap, nullptr))
            return passError(error, fullName);
        for (const CCommandRow& row : kCommands) {
            CAttrMap commandMap;
            putText(commandMap, "on-event", CString(row.onEvent));
            putText(commandMap, "run-event", CString(row.runEvent));
            // Every command targets this selector by full name and passes the run-event-params
            // child by its full name.
            putText(commandMap, "run-event-target", fullName);
            putText(commandMap, "run-event-params", runParams->fullName);
            if (CString(row.name) == CString("cmd-xbutton"))
                putText(commandMap, "run-event-forward-params", CString("xbutton"));
            CObject* command = nullptr;
            if (CError* error =
                    button->createChild(command, commandTag, CString(row.name), true, &commandMap, nullptr))
                return passError(error, fullName);
        }
    }

    // 6. The new buttons are placed before anything is selected.
    if (CError* error = updateLayout()) return passError(error, fullName);
    // 7.
    if (CError* error = updateActiveButton()) return passError(error, fullName);
    // 8. Another entry at the active position: the first button, as the user's choice.
    if (activeIndex >= 0 && activeIndex < buttons.count() && hasPrevious) {
        CString now = buttons[activeIndex]->getAttrString(CString("real-title"));
        // With a separator, only the value parts are compared, so a retitled entry with the same
        // value keeps its place.
        if (!separator.isEmpty()) {
            previous = valuePart(previous, separator);
            now = valuePart(now, separator);
        }
        if (CString::compare(previous, now) != 0) {
            // Setting -2 stops selectCommon from skipping index 0 when the active index already
            // equals 0, so the new choice is always applied and stored.
            activeIndex = -2;
            if (CError* error = selectButton(0, true)) return passError(error, fullName);
        }
    }
    return nullptr;
}

CError* CSelector::selectCommon(int32_t index) {
    // Choosing the already active index changes nothing.
    if (index == activeIndex) return nullptr;
    // An out-of-range index, e.g. 5 with 3 buttons or -1, leaves activeIndex at -1 and every
    // button inactive.
    activeIndex = -1;
    for (int32_t i = 0; i < buttons.count(); ++i) {
        if (i == index) activeIndex = i;
        if (CError* error = buttons[i]->setAttrInt(CString("is-active"), i == index ? 1 : 0, true))
            return passError(error, fullName);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Operations and handlers.

CError* CSelector::updateActiveButton() {
    // In the base class, this re-selects the current index; selectCommon then returns early, so
    // only the subclass's selectButton does any work.
    return selectButton(activeIndex, false);
}

CError* CSelector::attrActiveButton(CAttrValue* value) {
    // A missing value selects the first button.
    return selectButton(value ? value->getInt(0) : 0, false);
}

CError* CSelector::onButtonEnter(CAttrMap*) {
    return nullptr;
}

CError* CSelector::onButtonExit(CAttrMap*) {
    return nullptr;
}

CError* CSelector::onButtonCancelledR(CAttrMap*) {
    return nullptr;
}

CError* CSelector::onButtonPressedR(CAttrMap*) {
    return nullptr;
}

CError* CSelector::onButtonReleased(CAttrMap* params) {
    // A release without an "index" parameter passes -1, which deselects every button. store is
    // true because this is the user's choice.
    return selectButton(indexParam(params, "index"), true);
}

CError* CSelector::onButtonReleasedR(CAttrMap*) {
    return nullptr;
}

CError* CSelector::onButtonXbutton(CAttrMap*) {
    return nullptr;
}

CError* CSelector::onRebuildButtons() {
    // Bound to the title list's "values-changed" in initSelector.
    return buildButtons();
}

} // namespace qor
