// The part the filter modules share: the generator array named by the definition's "gen-array" and
// the module parameters that reach its generators by name. A module keeps its own parameters (those
// it reads itself) out of the generator's list.
#pragma once

#include <initializer_list>

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Processes/CAudioProcessTerminal.h"

namespace qor {

class CModFilterGenModule : public CAudioModule {
public:
    ~CModFilterGenModule() override;

    // Once per unit: finds the generator array (a missing one is written to the debug log and leaves
    // genArray null) and registers every module parameter of the definition except `ownParams` as a
    // generator parameter, in the definition's order: its position by name, its binding, and its
    // changed flag, which is genChanged.
    void loadGenArray(std::initializer_list<const char*> ownParams);
    // Whether every generator parameter is bound and has a format.
    bool genParamsReady() const;

    bool loaderPending = true;
    CFilterNameMap positions;
    CAudioFilterGenArray* genArray = nullptr;
    int genParamCount = 0;
    CArray<CProcessParamBinding*> genBindings;
    bool genChanged = false;
};

} // namespace qor
