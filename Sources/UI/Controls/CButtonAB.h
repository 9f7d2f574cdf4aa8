// "ui:button-ab": the switch between the plug-in's two working states, A and B. Every mouse release
// flips the state: the new state is written to ".ui-param-ab-state" (0 for A, 1 for B), the plug-in
// control "ui.plugin-control" is asked to exchange the states ("on-ab"), and the state is shown by the
// view state "b-state" on the switch and on its copy button ("copy-button-path") and by the titles of
// ".labels.a" and ".labels.b" (the selected letter bold). A value from the parameter only shows the
// state: it is neither written back nor sent to the plug-in control.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/Controls/CButton.h"

namespace qor {

class CPluginControl;

class CButtonAB : public CButton {
public:
    CButtonAB();
    ~CButtonAB() override;

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onPushedChanged(bool pushed) override;
    CError* updateRegisteredUIParam(const CUIParamUpdate& update) override;

    // "copy-button-ready": the copy button made after the switch takes the current state.
    virtual CError* onCopyButtonReady();

    // Selects A (`isA`) or B; `writeParam` writes the parameter and runs "on-ab" when the state
    // changes. The views follow the state even when "on-ab" fails; its error is returned then.
    CError* setBState(bool isA, bool writeParam);

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    CTarget<CButton> copyButton;
    bool isStateA = true;
    CView* labelsView = nullptr;             // not owned
    CView* labelA = nullptr;                 // not owned
    CView* labelB = nullptr;                 // not owned
    CPluginControl* pluginControl = nullptr; // not owned
    int32_t abStateParamIndex = -1;

private:
    // Steps 3 to 5 of a state change: the view states and the label titles.
    CError* showState();
};

} // namespace qor
