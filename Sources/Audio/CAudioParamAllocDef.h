// The slot of one module parameter of a process definition (tag "audio:param-alloc").
//
// A module asks for its parameter number i; the allocation whose "index" is i names the parameter
// ("param-name", relative to the process) that fills the slot. The enclosing process definition links
// the allocation to the parameter definition and the scope definition of the same name once, after its
// children exist; afterwards the allocation is read-only.
#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace qor {

class CAudioParamDef;
class CAudioParamScopeDef;

class CAudioParamAllocDef : public CObject {
public:
    CAudioParamAllocDef() = default;
    ~CAudioParamAllocDef() override = default;

    // Reads "param-name" (required, not empty), "index", "use-all-groups" and "use-all-elements".
    CError* init() override;

    // The parameter's name relative to the process (the attribute's own text).
    const CString& paramName() const { return *m_paramName; }
    int32_t index() const { return m_index; }
    // Read and kept; the binding takes group and element coverage from the process definition and the
    // scope definition instead.
    bool useAllGroups() const { return m_useAllGroups; }
    bool useAllElements() const { return m_useAllElements; }

    // Links set once by the enclosing process definition; null until then.
    CAudioParamDef* paramDef() const { return m_paramDef; }
    void setParamDef(CAudioParamDef* def) { m_paramDef = def; }
    CAudioParamScopeDef* scope() const { return m_scope; }
    void setScope(CAudioParamScopeDef* scope) { m_scope = scope; }

private:
    const CString* m_paramName = &CString::empty();
    int32_t m_index = 0;
    bool m_useAllGroups = false;
    bool m_useAllElements = false;
    CAudioParamDef* m_paramDef = nullptr;
    CAudioParamScopeDef* m_scope = nullptr;
};

} // namespace qor
