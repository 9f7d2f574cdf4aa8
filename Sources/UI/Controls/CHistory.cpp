/*
 * Drives an undo-history panel. initChilds finds the four child controls and binds the audio
 * interface client, whose history changes refresh the panel. A refresh fills the list, selects the
 * current position and enables the undo and redo buttons. The buttons and the popup only ask the
 * client for a new position; the panel changes when the next history change arrives.
 */
#include "UI/Controls/CHistory.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CValueList.h"

namespace qor {

namespace {

// The Line parameter gives each handler its own source place in passed-on errors.
template <CError* (CHistory::*Op)(), int Line>
CError* plainThunk(CObject* object) {
    return passOnError((static_cast<CHistory*>(object)->*Op)(), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

} // namespace

CHistory::CHistory() = default;
CHistory::~CHistory() = default;

void CHistory::registerHandlers(CClassDescriptor* d) {
    CView::registerHandlers(d);
    d->setEventHandler(CString("history-change"), &plainThunk<&CHistory::onHistoryChange, __LINE__>);
    d->setEventHandler(CString("redo-clicked"), &plainThunk<&CHistory::onRedoClicked, __LINE__>);
    d->setEventHandler(CString("undo-clicked"), &plainThunk<&CHistory::onUndoClicked, __LINE__>);
}

CError* CHistory::initChilds() {
    if (CError* error = CView::initChilds()) return passError(error, fullName);
    if (CError* error = findObjectChecked(redoButton, CString(".button-redo")))
        return passError(error, fullName);
    if (CError* error = findObjectChecked(selectButton, CString(".button-select")))
        return passError(error, fullName);
    if (CError* error = findObjectChecked(undoButton, CString(".button-undo")))
        return passError(error, fullName);
    if (CError* error = findObjectChecked(historyList, CString(".history-list")))
        return passError(error, fullName);
    // Every (re)binding refreshes the control, the first one included.
    interfaceClient.bind(this, CString(), CString("history-change"), nullptr, CString("interface-client"));
    // interfaceClient is marked as required for this view.
    interfaceClient.isRequired = true;
    interfaceClient.listen(CString("undo-history-changed"), CString("history-change"));
    return nullptr;
}

CError* CHistory::onHistoryChange() {
    // Both the list and the selection button must exist.
    if (!historyList || !selectButton) return nullptr;
    CAudioInterfaceClient* client = interfaceClient.get();
    if (!client) return nullptr;
    // The names are data: they go into the list as they stand.
    historyList->items = client->undoHistoryNames();
    // The titles repeat the names.
    historyList->titles = historyList->items;
    const int32_t position = client->undoHistoryPosition();
    if (CError* error = historyList->notify(CString("values-changed"), false))
        return passError(error, fullName);
    if (CError* error = selectButton->setAttrInt(CString("selected-item"), position, true))
        return passError(error, fullName);
    if (CError* error = updateButtons()) return passError(error, fullName);
    return nullptr;
}

CError* CHistory::updateButtons() {
    if (!historyList || !selectButton || !undoButton || !redoButton) return nullptr;
    // With no items or no selection both buttons are disabled. Otherwise redo is off at the last
    // entry and undo at entry 0. Example: with 5 items, 4 disables redo.
    const int32_t n = historyList->items.count();
    const int32_t s = selectButton->getAttrInt(CString("selected-item"));
    bool redoDisabled = true, undoDisabled = true;
    if (n != 0 && s >= 0) {
        redoDisabled = s + 1 >= n;
        undoDisabled = s == 0;
    }
    if (CError* error = redoButton->setAttrInt(CString("is-disabled"), redoDisabled ? 1 : 0, true))
        return passError(error, fullName);
    if (CError* error = undoButton->setAttrInt(CString("is-disabled"), undoDisabled ? 1 : 0, true))
        return passError(error, fullName);
    return nullptr;
}

int32_t CHistory::selectedPosition() {
    // 0 when there is no selection button.
    return selectButton ? selectButton->getAttrInt(CString("selected-item")) : 0;
}

void CHistory::requestPosition(int32_t position) {
    // The audio side ignores positions outside the history and the current one.
    if (CAudioInterfaceClient* client = interfaceClient.get()) client->setUndoHistoryPos(position);
}

CError* CHistory::onUndoClicked() {
    requestPosition(selectedPosition() - 1);
    return nullptr;
}

CError* CHistory::onRedoClicked() {
    requestPosition(selectedPosition() + 1);
    return nullptr;
}

CError* CHistory::onPopupResult(CAttrMap* params) {
    int32_t index = 0;
    if (params) {
        // A missing "index" asks for position 0.
        if (auto it = params->find(CString("index"))) index = it->value.getInt(0);
    }
    requestPosition(index);
    return nullptr;
}

} // namespace qor
