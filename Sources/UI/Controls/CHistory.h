// "ui:history": the undo panel. It mirrors the interface client's copy of the undo history (entry 0
// "Undo history start", then one name per step, and the current position) into its value list
// ".history-list" and the select button's "selected-item", enables Undo and Redo from that position,
// and turns every user action into one request to move the history ("set-undo-history-pos"). The
// buttons and the list follow only once the audio side confirmed the move. It draws nothing itself.
//
// User-interface thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qor {

class CAudioInterfaceClient;
class CValueList;

class CHistory : public CView {
public:
    CHistory();
    ~CHistory() override;

    CError* initChilds() override;
    // "popup-result": moves the history to the chosen entry ("index", 0 when absent).
    CError* onPopupResult(CAttrMap* params) override;

    // ---- Own handlers, in slot order.
    virtual CError* onHistoryChange();
    virtual CError* onRedoClicked();
    virtual CError* onUndoClicked();

    // Undo and Redo enabled from the list and the mirrored position.
    CError* updateButtons();

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    CObject* undoButton = nullptr;    // not owned
    CObject* selectButton = nullptr;  // not owned
    CObject* redoButton = nullptr;    // not owned
    CValueList* historyList = nullptr; // not owned
    CTarget<CAudioInterfaceClient> interfaceClient;

private:
    // The mirrored position: the select button's "selected-item" (0 when missing).
    int32_t selectedPosition();
    void requestPosition(int32_t position);
};

} // namespace qor
