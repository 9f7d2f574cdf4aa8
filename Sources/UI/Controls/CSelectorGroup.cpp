/*
 * Picks a parameter group with a row of selector buttons whose real titles end in a one-based
 * group number after ';'. Choosing a button sets the bound group selector's zero-based group and
 * retitles an optional label. In turn, the group selector's "group-change" event selects the
 * matching button. A right press on a button temporarily pushes the button at the same position in
 * an opposite selector row, following the pointer out and back in, and a right release there
 * selects that position in the opposite row. Extra mouse buttons step through the row and wrap
 * around at both ends.
 */
#include "UI/Controls/CSelectorGroup.h"

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CTextView.h"

namespace qor {

namespace {

CError* thunkSelectorGroupChange(CObject* object, CAttrMap* params) {
    return passOnError(static_cast<CSelectorGroup*>(object)->onGroupChange(params));
}

// The group number of a title: the integer after its last ';' (the whole text without one); `ok` false
// when that is no integer.
int32_t groupNumber(const CString& realTitle, bool& ok) {
    // E.g. "Strings;4" gives "4" and then 4; "7" with no ';' is parsed whole.
    const CString part = CSelector::valuePart(realTitle, CString(";"));
    ok = false;
    // An empty part gives 0 with ok false.
    if (part.isEmpty()) return 0;
    const int value = part.toInt(0, &ok);
    return ok ? value : 0;
}

} // namespace

CSelectorGroup::~CSelectorGroup() = default;

void CSelectorGroup::registerHandlers(CClassDescriptor* d) {
    registerSelectorHandlers(d);
    d->setParamEventHandler(CString("group-change"), &thunkSelectorGroupChange);
}

CError* CSelectorGroup::initChilds() {
    // The row is built and "active-button" applied before the group bindings below are made.
    if (CError* error = initSelector()) return passError(error, fullName);
    rightPressedIndex = -1;
    groupLabel.bind(this, CString(), CString(), nullptr, CString("group-label"));
    opposite.bind(this, CString(), CString(), nullptr, CString("group-selector-opposite"));
    groupSelector.bind(this, CString(), CString(), nullptr, CString("group-selector"));
    groupSelector.listen(CString("group-change"), CString("group-change"));
    // The button for the selector's current group is selected at start, if a selector resolves.
    if (groupSelector.resolve()) {
        if (CError* error = updateActiveButton()) return passError(error, fullName);
    }
    return nullptr;
}

CError* CSelectorGroup::updateActiveButton() {
    CParamGroupSelector* selector = groupSelector.resolve();
    // With no group selector, nothing is re-selected, including after a rebuild of the row.
    if (!selector) return nullptr;
    if (CError* error = selectGroupButton(selector->currentGroup, false)) return passError(error, fullName);
    return nullptr;
}

CError* CSelectorGroup::selectGroupButton(int32_t group, bool store) {
    // An empty row is deselected and its group is stored.
    if (buttons.isEmpty()) {
        if (CError* error = selectButton(-1, true)) return passError(error, fullName);
        return nullptr;
    }
    for (int32_t i = 0; i < buttons.count(); ++i) {
        bool ok = false;
        const int32_t number = groupNumber(buttons[i]->getAttrString(CString("real-title")), ok);
        // Titles count groups from 1 and the selector from 0, so group 2 matches the title number
        // 3. The 64-bit sum keeps group+1 from overflowing. A title with no number yields 0 and so
        // matches group -1.
        if (int64_t(number) == int64_t(group) + 1) {
            if (CError* error = selectButton(i, store)) return passError(error, fullName);
            return nullptr;
        }
    }
    return nullptr;
}

CError* CSelectorGroup::selectButton(int32_t index, bool store) {
    (void)store; // every change of the active button sets the group, whoever made it
    const int32_t before = activeIndex;
    if (CError* error = selectCommon(index)) return passError(error, fullName);
    // No group is set and no label is changed unless the active button changed.
    if (activeIndex == before) return nullptr;
    if (CParamGroupSelector* selector = groupSelector.resolve()) {
        int32_t group = 0;
        // With no active button the group becomes 0; a title without a number gives -1.
        if (activeIndex >= 0) {
            bool ok = false;
            const int32_t number = groupNumber(buttons[activeIndex]->getAttrString(CString("real-title")), ok);
            group = ok ? number - 1 : -1;
        }
        if (CError* error = selector->setGroup(group)) return passError(error, fullName);
    }
    if (CTextView* label = groupLabel.resolve()) {
        const CString text(activeIndex < 0 ? "No groups" : "Group");
        if (CError* error = label->setAttribute(CString("title"), text, true))
            return passError(error, fullName);
    }
    return nullptr;
}

CSelectorGroup* CSelectorGroup::oppositeSelector() {
    CSelectorGroup* found = opposite.resolve();
    if (found) return found;
    const CString path = getAttrString(CString("group-selector-opposite"));
    if (path.isEmpty()) return nullptr;
    // The warning names this selector when it has a full name.
    if (fullName.isEmpty()) {
        debugPrint("Opposite group selector not found: %s", path.toNarrow().c_str());
    } else {
        debugPrintCtx(fullName, "Opposite group selector not found: %s", path.toNarrow().c_str());
    }
    return nullptr;
}

CError* CSelectorGroup::setOppositeTempPushed(int32_t index, bool pushed) {
    CSelectorGroup* other = oppositeSelector();
    // Positions the opposite row does not have are ignored.
    if (!other || index < 0 || index >= other->buttons.count()) return nullptr;
    if (CError* error = other->buttons[index]->setAttrInt(CString("is-temp-pushed"), pushed ? 1 : 0, true))
        return passError(error, fullName);
    return nullptr;
}

CError* CSelectorGroup::onButtonPressedR(CAttrMap* params) {
    // Remembers the right-pressed button so that exit and enter only toggle that same button.
    rightPressedIndex = indexParam(params, "index");
    if (CError* error = setOppositeTempPushed(rightPressedIndex, true)) return passError(error, fullName);
    return nullptr;
}

CError* CSelectorGroup::onButtonExit(CAttrMap* params) {
    const int32_t index = indexParam(params, "index");
    // Only the right-pressed button toggles the opposite push.
    if (index != rightPressedIndex) return nullptr;
    if (CError* error = setOppositeTempPushed(index, false)) return passError(error, fullName);
    return nullptr;
}

CError* CSelectorGroup::onButtonEnter(CAttrMap* params) {
    const int32_t index = indexParam(params, "index");
    if (index != rightPressedIndex) return nullptr;
    if (CError* error = setOppositeTempPushed(index, true)) return passError(error, fullName);
    return nullptr;
}

CError* CSelectorGroup::onButtonReleasedR(CAttrMap* params) {
    const int32_t index = indexParam(params, "index");
    // Cleared before the opposite row is updated, so later exit or enter events toggle nothing.
    rightPressedIndex = -1;
    if (CError* error = setOppositeTempPushed(index, false)) return passError(error, fullName);
    // A release on a position the opposite row does not have selects nothing there.
    CSelectorGroup* other = oppositeSelector();
    if (!other || index < 0 || index >= other->buttons.count()) return nullptr;
    if (CError* error = other->selectButton(index, true)) return passError(error, fullName);
    return nullptr;
}

CError* CSelectorGroup::onButtonCancelledR(CAttrMap* params) {
    const int32_t index = indexParam(params, "index");
    // A cancel only lifts the temporary push; unlike a release, it selects nothing.
    rightPressedIndex = -1;
    if (CError* error = setOppositeTempPushed(index, false)) return passError(error, fullName);
    return nullptr;
}

CError* CSelectorGroup::onButtonXbutton(CAttrMap* params) {
    const int32_t x = indexParam(params, "xbutton");
    const int32_t count = buttons.count();
    int32_t target = activeIndex;
    // 1 steps forward and 2 steps back; any other value re-selects the current button.
    if (x == 1) {
        target = activeIndex + 1;
    } else if (x == 2) {
        target = activeIndex - 1;
    }
    // Wraps around: with 4 buttons, active 3 and x 1, the target 4 becomes 0; active -1 and x 2
    // gives -2, which becomes 3.
    if (count == 0) {
        target = -1;
    } else if (target < 0) {
        target = count - 1;
    } else if (target >= count) {
        target = 0;
    }
    if (CError* error = selectButton(target, false)) return passError(error, fullName);
    return nullptr;
}

CError* CSelectorGroup::onGroupChange(CAttrMap* params) {
    // The group selector's index selects the button for that group, without storing it.
    if (CError* error = selectGroupButton(indexParam(params, "index"), false))
        return passError(error, fullName);
    return nullptr;
}

} // namespace qor
