#include "Audio/CAudioParamAllocDef.h"

#include "Core/CError.h"

namespace qor {

namespace {
constexpr const char* kPath = "Audio/CAudioParamAllocDef";
} // namespace

CError* CAudioParamAllocDef::init() {
    if (CError* error = CObject::init()) return addError(error, kPath, __LINE__, fullName);
    m_paramName = &getAttrString(CString("param-name"));
    if (m_paramName->isEmpty())
        return addError(
            nullptr, kPath, __LINE__, fullName,
            "@qorstr_CAudioParamAllocDef_init_InvalidParamName Invalid parameter name specified.");
    m_index = getAttrInt(CString("index"));
    m_useAllGroups = getAttrBool(CString("use-all-groups"));
    m_useAllElements = getAttrBool(CString("use-all-elements"));
    m_paramDef = nullptr;
    m_scope = nullptr;
    return nullptr;
}

} // namespace qor
