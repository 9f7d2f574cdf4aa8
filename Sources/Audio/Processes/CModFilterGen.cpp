/*
 * Implements the loader the filter modules share. On a unit's first preparation it finds the
 * generator array and makes each module parameter the module does not read itself into a generator
 * parameter, with a value position, a binding and the shared genChanged flag. genParamsReady then
 * holds back every design until each of those bindings has a format.
 */
#include "Audio/Processes/CModFilterGen.h"

#include "Audio/CAudioParamAllocDef.h"
#include "Core/CError.h"

namespace qor {

CModFilterGenModule::~CModFilterGenModule() {
    positions.clear();
}

void CModFilterGenModule::loadGenArray(std::initializer_list<const char*> ownParams) {
    // Runs once per module, so later preparations never append the same parameters to positions,
    // genBindings or genParamCount a second time.
    if (!loaderPending) return;
    loaderPending = false;
    const CString attr("gen-array");
    // On a lookup error genArray is cleared, so the check below writes the missing array to the
    // debug log.
    if (CError* e = definition->findObjectByAttr(genArray, attr, false)) {
        logError(e);
        delete e;
        genArray = nullptr;
    }
    if (!genArray) {
        CString line("The 'gen-array' '");
        line.append(definition->getAttrString(attr));
        line.appendText("' not found in '");
        if (processName) line.append(*processName);
        line.appendText("'.");
        debugLog(line);
    }
    for (auto it = definition->paramAllocs.begin(); it; ++it) {
        const CAudioParamAllocDef* alloc = it->value;
        if (!alloc) continue;
        const CString& n = alloc->paramName();
        bool own = false;
        for (const char* name : ownParams)
            own = own || n == CString(name);
        if (own) continue;
        // The position is the parameter's index among the generator values, counted in the
        // definition's order; the first parameter not in ownParams gets 0.
        positions.findOrInsert(n)->value = genParamCount;
        // A key outside 0..kMaxParams-1 gets no changed flag but still gets a position and a
        // binding.
        if (it->key >= 0 && it->key < kMaxParams) changed[it->key] = &genChanged;
        genBindings.append(nullptr);
        ++genParamCount;
        if (terminal) terminal->regModuleParam(it->key, &genBindings[genBindings.count() - 1]);
    }
}

bool CModFilterGenModule::genParamsReady() const {
    // A single unbound or unformatted parameter blocks every design; with no generator parameters
    // the result is true.
    for (int i = 0; i < genBindings.count(); ++i)
        if (!genBindings[i] || !genBindings[i]->storage.isFormatSet()) return false;
    return true;
}

} // namespace qor
