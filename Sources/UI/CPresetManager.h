// "ui:preset-manager": the root view of the preset manager windows. It shows two list views, the banks
// ("Session Bank", "Factory ROM", then the user's shared banks) and the presets of the selected bank,
// with rows of buttons under each. Its model (CPresetManagerCore) holds the banks, talks to the audio
// side and reads and writes the files; this view gives the model its lists' selections and row texts,
// rebuilds the lists and the buttons' disabled states from it, and starts the in-place renames.
//
// The list views are text views fed by a value list each ("text-source"); the view finds them by
// "bank-list-path" and "preset-list-path" (the bank list may be missing: the routing presets window has
// none) and its buttons below "bank-buttons-path" and "preset-buttons-path". The buttons that delete,
// replace or set a default open a confirmation window in the description; its confirm event reaches
// the manager as the plain event.
//
// The view is a window-drag view: with the root's "is-window-draggable" a drag on the window's
// background (not on a list or a button) moves the window.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "UI/CPresetManagerCore.h"
#include "UI/Controls/CWinDrag.h"

namespace qor {

class CTextView;
class CValueList;

class CPresetManager : public CWinDrag, public CPresetManagerViews {
public:
    CPresetManager() = default;
    ~CPresetManager() override = default;

    static void registerHandlers(CClassDescriptor* descriptor);

    // The drag view's set-up (the window moves with a drag on the background), then the model's: flags,
    // client, group selector, dialog results.
    CError* init() override;
    // The views and buttons by path, their events, then the model's registry, store and first rebuild.
    // "No preset list view found." without a preset list.
    CError* initChilds() override;
    CError* deinit() override;

    // ---- What the model asks of the view.
    bool hasBankList() override { return bankList != nullptr; }
    int32_t selectedBankRow() override;
    int32_t selectedPresetRow() override;
    bool isPresetListEmpty() override;
    CString rowText(bool bank, int32_t row) override;
    void revealRow(bool bank, int32_t row) override;
    CError* runCommand(const CString& event) override;
    CError* beginRename(bool bank) override;
    // "preset-update": both lists' rows from the model (selections kept, clamped, without raising their
    // events), the arrow on the current program, the buttons' disabled states, a pending rename.
    CError* rebuildLists() override;

    // Puts the titles into a value list and raises its "values-changed".
    static CError* putTitles(CValueList* values, const CStringArray& titles);

    CPresetManagerCore presetCore{this, this};
    CTextView* bankList = nullptr;
    CTextView* presetList = nullptr;
    CView* bankAddButton = nullptr;
    CView* bankDeleteButton = nullptr;
    CView* bankLoadButton = nullptr;
    CView* bankSaveButton = nullptr;
    CView* presetAddButton = nullptr;
    CView* presetDeleteButton = nullptr;
    CView* presetReplaceButton = nullptr;
    CView* presetLoadButton = nullptr;
    CView* presetSaveButton = nullptr;
    CView* presetActivateButton = nullptr;
    CView* presetSetDefaultButton = nullptr;

private:
    CView* viewAt(const CString& base, const char* name);
};

} // namespace qor
