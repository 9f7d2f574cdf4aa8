// The preset manager view on real list views: a window of the test description with the two text views
// fed by their value lists and plain views standing in for the buttons. The rebuild's rows, arrow and
// buttons; renaming through the list's edited paragraph; the confirmation window of the editor's
// description asking before a delete.
#include "ManagerViewSupport.h"

using namespace mgrtest;
using qor::CString;
using qor::CTextView;

namespace {

class ManagerView : public ManagerViewTree {};

std::vector<bool> disabledStates(qor::CPresetManager* pm) {
    std::vector<bool> out;
    for (qor::CView* b : {pm->bankDeleteButton, pm->presetAddButton, pm->presetDeleteButton, pm->presetReplaceButton,
                          pm->presetLoadButton, pm->presetSaveButton, pm->presetActivateButton,
                          pm->presetSetDefaultButton})
        out.push_back(b && b->isDisabled);
    return out;
}

} // namespace

TEST_F(ManagerView, SetUpFindsItsViewsAndFailsWithoutAPresetList) {
    qor::CPresetManager* pm = window();
    ASSERT_NE(pm, nullptr);
    ASSERT_NE(pm->bankList, nullptr);
    ASSERT_NE(pm->presetList, nullptr);
    for (qor::CView* b : {pm->bankAddButton, pm->bankDeleteButton, pm->bankLoadButton, pm->bankSaveButton,
                          pm->presetAddButton, pm->presetDeleteButton, pm->presetReplaceButton, pm->presetLoadButton,
                          pm->presetSaveButton, pm->presetActivateButton, pm->presetSetDefaultButton})
        EXPECT_NE(b, nullptr);
    EXPECT_TRUE(pm->presetCore.isListening());
    EXPECT_EQ(rows(pm->bankList), (std::vector<std::string>{"Session Bank", "Factory ROM"}));

    std::string error;
    EXPECT_EQ(window("broken", {{"preset-list-path", "c.nothing"}}, &error), nullptr);
    EXPECT_NE(error.find("No preset list view found."), std::string::npos) << error;
    // Without a bank list the set-up succeeds and the presets are shared bank 0's.
    qor::CPresetManager* routing = window("routing", {{"bank-list-path", ""}});
    ASSERT_NE(routing, nullptr);
    EXPECT_EQ(routing->bankList, nullptr);
}

// The rows of each bank row, the arrow only on the current program, and the buttons' states as the
// table of the selection gives them.
TEST_F(ManagerView, RebuildRowsArrowAndButtons) {
    qor::CPresetManager* pm = windowWithBanks();
    // Session Bank: the registry's program names and the arrow on the current program.
    select(pm, 0, 0);
    ASSERT_GT(rows(pm->presetList).size(), 0u);
    EXPECT_EQ(pm->presetList->wrapper->activeParagraph, pm->presetCore.currentProgram);
    EXPECT_GE(pm->presetCore.currentProgram, 0);
    struct Row {
        int32_t bank, preset;
        std::vector<std::string> presets;
        std::vector<bool> disabled; // bank delete, preset add, delete, replace, load, save, activate, default
    } table[] = {
        {1, 1, {"F0", "F1", "F2"}, {true, true, true, true, true, false, false, false}},
        {2, 2, {"A", "B", "C"}, {false, false, false, false, false, false, false, false}},
        {3, 0, {"D"}, {false, false, false, false, false, false, false, false}},
        {4, 0, {"<no items>"}, {false, false, true, true, false, true, true, true}},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.bank);
        select(pm, r.bank, r.preset);
        EXPECT_EQ(rows(pm->presetList), r.presets);
        EXPECT_EQ(pm->presetList->wrapper->activeParagraph, -1);
        EXPECT_EQ(disabledStates(pm), r.disabled);
        EXPECT_FALSE(pm->bankAddButton->isDisabled);
    }
    // A selection beyond the rows is clamped by the rebuild, without raising another rebuild.
    select(pm, 9, 7);
    EXPECT_EQ(pm->bankList->wrapper->selectedParagraph, 4);
}

// Adding a bank selects the new row and, after the store's notification, opens the in-place editor on
// it; the edited paragraph becomes the bank's name; the same for a preset received from the audio side.
TEST_F(ManagerView, RenameByTheListsEditedParagraph) {
    qor::CPresetManager* pm = windowWithBanks();
    select(pm, 1, 0);
    ASSERT_EQ(errorText(pm->runEvent(CString("bank-add"))), "");
    pump();
    EXPECT_EQ(pm->bankList->wrapper->selectedParagraph, 5);
    EXPECT_EQ(rows(pm->bankList).back(), "Bank");
    EXPECT_TRUE(pm->bankList->editBoxPending);
    EXPECT_FALSE(pm->presetCore.isBankRenamePending);
    // The list's edit ends with a new paragraph text: "paragraph-text-changed" renames the bank.
    qor::CAttrMap typed;
    typed.findOrInsertText("text").setString(CString("{/shared::project app-name} $(touch x)"));
    ASSERT_EQ(errorText(pm->bankList->runEvent(CString("editbox-text-changed"), &typed)), "");
    pump();
    ASSERT_EQ(pm->presetCore.sharedBanks.count(), 4);
    EXPECT_EQ(pm->presetCore.sharedBanks[3]->name.toUtf8(), "{/shared::project app-name} $(touch x)");
    EXPECT_EQ(rows(pm->bankList).back(), "{/shared::project app-name} $(touch x)");

    // A preset of a shared bank: the typed name keeps the registry id.
    select(pm, 2, 1);
    typed.findOrInsertText("text").setString(CString("Verse"));
    ASSERT_EQ(errorText(pm->presetList->runEvent(CString("editbox-text-changed"), &typed)), "");
    pump();
    EXPECT_EQ(pm->presetCore.sharedBanks[0]->preset(1)->name.toUtf8(), "QRTG:Verse");
    EXPECT_EQ(rows(pm->presetList), (std::vector<std::string>{"A", "Verse", "C"}));
    // A Factory ROM preset opens no editor; a shared one does.
    select(pm, 1, 0);
    ASSERT_EQ(errorText(pm->runEvent(CString("preset-can-rename"))), "");
    EXPECT_FALSE(pm->presetList->editBoxPending);
    select(pm, 2, 0);
    ASSERT_EQ(errorText(pm->runEvent(CString("preset-can-rename"))), "");
    EXPECT_TRUE(pm->presetList->editBoxPending);
}
