/*
 * Implements the preset manager view's side of the model/view pair: initChilds finds the lists and
 * buttons by their attribute paths and routes the lists' events to the manager's own events, and
 * the model queries rows, selections and renames through the CPresetManagerViews methods here.
 * rebuildLists pulls the titles from presetCore into the lists' value lists, clamps the
 * selections, marks the current program and derives each button's disabled state from
 * CPresetManagerButtons::forSelection. presetCore is built with this view as both owner and views,
 * so its initChilds calls back into rebuildLists; that is why the lists and buttons must be found
 * before it runs.
 */
#include "UI/CPresetManager.h"

#include "Core/CError.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"

namespace qor {

namespace {

// Prefixes a dot to an attribute's path before it goes to findObject; for example "lists.banks"
// becomes ".lists.banks".
CString dotted(const CString& path) {
    CString out(".");
    out.append(path);
    return out;
}

} // namespace

void CPresetManager::registerHandlers(CClassDescriptor* descriptor) {
    CView::registerHandlers(descriptor);
    registerPresetManagerEvents<CPresetManager>(descriptor);
}

CError* CPresetManager::init() {
    // The drag view is set up first, then the model; a failure in either stops here and is passed
    // on under this view's name.
    if (CError* error = CWinDrag::init()) return passError(error, fullName);
    if (CError* error = presetCore.init()) return passError(error, fullName);
    return nullptr;
}

// dynamic_cast yields null when nothing is found at the path or the object is not a view; a null
// button is simply skipped by rebuildLists.
CView* CPresetManager::viewAt(const CString& base, const char* name) {
    CString path(base);
    path.appendText(name);
    return dynamic_cast<CView*>(findObject(path));
}

CError* CPresetManager::initChilds() {
    if (CError* error = CView::initChilds()) return passError(error, fullName);
    // An empty path leaves that list null: a missing bank list is allowed, but a missing preset
    // list fails initChilds below.
    const CString bankPath = getAttrString(CString("bank-list-path"));
    const CString presetPath = getAttrString(CString("preset-list-path"));
    bankList = bankPath.isEmpty() ? nullptr : dynamic_cast<CTextView*>(findObject(dotted(bankPath)));
    presetList = presetPath.isEmpty() ? nullptr : dynamic_cast<CTextView*>(findObject(dotted(presetPath)));
    if (!presetList)
        return raiseError(fullName,
                          "@qorstr_CPresetManager_initChilds_NoPresetList No preset list view found.");
    // A selection change in either list raises "preset-update", which rebuilds both lists, so
    // picking a bank refills the preset list.
    if (bankList) {
        listenObject(bankList->fullName, CString("selected-paragraph-changed"), CString("preset-update"));
        listenObject(bankList->fullName, CString("paragraph-text-changed"), CString("bank-rename"));
    }
    listenObject(presetList->fullName, CString("paragraph-dbl-clicked"), CString("preset-activate"));
    listenObject(presetList->fullName, CString("selected-paragraph-changed"), CString("preset-update"));
    listenObject(presetList->fullName, CString("paragraph-text-changed"), CString("preset-rename"));

    // Builds the button prefix, e.g. "bank-row" gives ".bank-row.", to which viewAt appends "add",
    // "delete" and so on.
    CString bankButtons = dotted(getAttrString(CString("bank-buttons-path")));
    bankButtons.appendText(".");
    bankAddButton = viewAt(bankButtons, "add");
    bankDeleteButton = viewAt(bankButtons, "delete");
    bankLoadButton = viewAt(bankButtons, "load");
    bankSaveButton = viewAt(bankButtons, "save");
    CString presetButtons = dotted(getAttrString(CString("preset-buttons-path")));
    presetButtons.appendText(".");
    presetAddButton = viewAt(presetButtons, "add");
    presetDeleteButton = viewAt(presetButtons, "delete");
    presetReplaceButton = viewAt(presetButtons, "replace");
    presetLoadButton = viewAt(presetButtons, "load");
    presetSaveButton = viewAt(presetButtons, "save");
    presetActivateButton = viewAt(presetButtons, "activate");
    presetSetDefaultButton = viewAt(presetButtons, "set-default");

    // Runs last because the model's first rebuild reads the lists and buttons found above.
    if (CError* error = presetCore.initChilds()) return passError(error, fullName);
    return nullptr;
}

// The model goes first: it detaches the store and stops the registry listening while the view is
// still whole.
CError* CPresetManager::deinit() {
    presetCore.deinit();
    return CWinDrag::deinit();
}

// ---------------------------------------------------------------------------------------------------
// The model's questions

int32_t CPresetManager::selectedBankRow() {
    // -1 stands for "no bank list", which the model's selection() maps to the single shared bank.
    return bankList ? bankList->wrapper->selectedParagraph : -1;
}

int32_t CPresetManager::selectedPresetRow() {
    return presetList ? presetList->wrapper->selectedParagraph : -1;
}

bool CPresetManager::isPresetListEmpty() {
    if (!presetList) return true;
    // update() runs first so the paragraph count reflects the latest values; a list showing its
    // no-items title counts as empty because that row is not a preset.
    presetList->wrapper->update();
    return presetList->showsNoItemsTitle || presetList->wrapper->paragraphCount() == 0;
}

// An empty string comes back for a missing list, an out-of-range row or the preset list's no-items
// placeholder, so callers can append it without checks.
CString CPresetManager::rowText(bool bank, int32_t row) {
    CTextView* list = bank ? bankList : presetList;
    if (!list || row < 0 || row >= list->wrapper->paragraphCount()) return CString();
    if (list == presetList && presetList->showsNoItemsTitle) return CString();
    return list->wrapper->getParagraph(row).text;
}

void CPresetManager::revealRow(bool bank, int32_t row) {
    CTextView* list = bank ? bankList : presetList;
    if (!list) return;
    // The row may come with the next rebuild: the number is kept and clamped then.
    list->wrapper->invalidateRow(list->wrapper->selectedParagraph);
    list->wrapper->selectedParagraph = row;
    list->wrapper->invalidateRow(row);
    // Scrolls the new selection into view until one second of render time has passed.
    list->selectionScrollDeadline = renderTime() + 1.0;
    // The redraw is queued only when the list sits in an area that belongs to a layout network.
    if (list->area && list->area->network) queueAreaUpdate(list->area->network, list->area);
}

CError* CPresetManager::runCommand(const CString& event) {
    return CView::runCommand(event, nullptr);
}

CError* CPresetManager::beginRename(bool bank) {
    CTextView* list = bank ? bankList : presetList;
    // Without the list nothing is edited and no error is reported, so the model's rename request
    // just has no effect.
    if (!list) return nullptr;
    return list->beginEdit(-1, false);
}

// ---------------------------------------------------------------------------------------------------
// Rebuild

CError* CPresetManager::putTitles(CValueList* values, const CStringArray& titles) {
    // Items and titles get the same strings; "values-changed" then lets the list view take them.
    values->items.assign(titles);
    values->titles.assign(titles);
    return values->notify(CString("values-changed"), false);
}

// Without a preset list value source nothing is rebuilt. The active-paragraph arrow is cleared
// first and is set again only for the session bank while listening.
CError* CPresetManager::rebuildLists() {
    CValueList* presetValues = presetList ? presetList->textSourceValues.resolve() : nullptr;
    if (!presetValues) return nullptr;
    const CString name = fullName;
    CStringArray titles;
    presetList->wrapper->setActiveParagraph(-1);
    bool markCurrent = false;
    // The defaults describe the case without bank values: the shared bank is taken as selected and
    // nothing is marked.
    bool sharedBankSelected = true;
    bool factorySelected = false;
    CValueList* bankValues = bankList ? bankList->textSourceValues.resolve() : nullptr;
    if (bankValues) {
        CStringArray banks;
        presetCore.bankTitles(banks);
        if (CError* error = putTitles(bankValues, banks)) return passError(error, name);
        // The bank selection is clamped before it is read, so b is a valid row: 0 gives the
        // session presets (and the arrow while listening), 1 the factory presets, 3 the presets of
        // shared bank 1.
        if (CError* error = bankList->validateSelectedParagraph(false)) return passError(error, name);
        const int32_t b = bankList->wrapper->selectedParagraph;
        presetCore.presetTitles(b, titles);
        markCurrent = b == 0 && presetCore.isListening();
        sharedBankSelected = b >= 2;
        factorySelected = b == 1;
    } else {
        // Without bank values only the first shared bank's presets are shown; b falls back to 2
        // when there is no bank list at all.
        presetCore.getPresetTitles(0, titles);
        const int32_t b = bankList ? bankList->wrapper->selectedParagraph : 2;
        sharedBankSelected = b >= 2;
        factorySelected = b == 1;
    }
    if (CError* error = putTitles(presetValues, titles)) return passError(error, name);
    if (CError* error = presetList->validateSelectedParagraph(false)) return passError(error, name);
    // The arrow is placed after the clamp so that it marks currentProgram in the refilled list.
    if (markCurrent) presetList->wrapper->setActiveParagraph(presetCore.currentProgram);

    // A preset counts as selected only when there are real rows and a selection; the no-items
    // title never counts.
    const bool presetSelected = !presetList->showsNoItemsTitle && presetList->wrapper->paragraphCount() > 0 &&
                                presetList->wrapper->selectedParagraph != -1;
    const CPresetManagerButtons disabled =
        CPresetManagerButtons::forSelection(sharedBankSelected, factorySelected, presetSelected);
    const struct {
        CView* button;
        bool isDisabled;
    } states[] = {
        {bankAddButton, false},
        {bankDeleteButton, disabled.bankDelete},
        {bankLoadButton, false},
        {bankSaveButton, false},
        {presetAddButton, disabled.presetAdd},
        {presetDeleteButton, disabled.presetDelete},
        {presetReplaceButton, disabled.presetReplace},
        {presetLoadButton, disabled.presetLoad},
        {presetSaveButton, disabled.presetSave},
        {presetActivateButton, disabled.presetActivate},
        {presetSetDefaultButton, disabled.presetSetDefault},
    };
    // Null buttons are skipped; a failed setDisabled is logged so that the remaining buttons are
    // still updated.
    for (const auto& state : states) {
        if (state.button) logAndFree(state.button->setDisabled(state.isDisabled));
    }

    // The pending flag is cleared before the edit starts, so the rename begins at most once, even
    // if beginEdit fails.
    if (presetCore.isBankRenamePending) {
        presetCore.isBankRenamePending = false;
        if (bankList) {
            if (CError* error = bankList->beginEdit(-1, true)) return passError(error, name);
        }
    }
    if (presetCore.isPresetRenamePending) {
        presetCore.isPresetRenamePending = false;
        if (CError* error = presetList->beginEdit(-1, true)) return passError(error, name);
    }
    return nullptr;
}

} // namespace qor
