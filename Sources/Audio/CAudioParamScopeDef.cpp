/*
 * Reads a required parameter name and two optional flags from a definition object. Each flag keeps
 * whether it was given apart from its value, so an empty or absent attribute is told apart from a
 * false one.
 */
#include "Audio/CAudioParamScopeDef.h"

#include "Core/CError.h"

namespace qor {

bool CAudioParamScopeDef::flagOf(const CString& text) {
    return text.equalsText("1") || text.equalsText("true");
}

CError* CAudioParamScopeDef::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    m_paramName = &getAttrString(CString("param-name"));
    if (m_paramName->isEmpty())
        return raiseError(
            fullName, "@qorstr_CAudioParamScopeDef_init_InvalidParamName Invalid parameter name specified.");
    const CString& group0 = getAttrString(CString("is-group0"));
    m_group0Given = !group0.isEmpty();
    // A given value other than "1" or "true", such as "yes", counts as given but false.
    m_group0 = m_group0Given && flagOf(group0);
    const CString& element0 = getAttrString(CString("is-element0"));
    m_element0Given = !element0.isEmpty();
    m_element0 = m_element0Given && flagOf(element0);
    return nullptr;
}

} // namespace qor
