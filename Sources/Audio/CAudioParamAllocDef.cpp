/*
 * Initializes a parameter allocation from its tag attributes, rejects an empty parameter name, and
 * clears the links that the process definition sets later.
 */
#include "Audio/CAudioParamAllocDef.h"

#include "Core/CError.h"

namespace qor {

CError* CAudioParamAllocDef::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    // Keeps a pointer to the attribute's own string instead of copying it.
    m_paramName = &getAttrString(CString("param-name"));
    if (m_paramName->isEmpty())
        return raiseError(
            fullName, "@qorstr_CAudioParamAllocDef_init_InvalidParamName Invalid parameter name specified.");
    m_index = getAttrInt(CString("index"));
    m_useAllGroups = getAttrBool(CString("use-all-groups"));
    m_useAllElements = getAttrBool(CString("use-all-elements"));
    m_paramDef = nullptr;
    m_scope = nullptr;
    return nullptr;
}

} // namespace qor
