// The group and element coverage of one module parameter (tag "audio:param-scope"): whether the process
// follows every channel group ("is-group0") and every element ("is-element0") of the parameter, in place
// of the process definition's own flags. An attribute that is empty or absent is not given.
#pragma once

#include "Core/CObject.h"

namespace qor {

class CAudioParamScopeDef : public CObject {
public:
    CAudioParamScopeDef() = default;
    ~CAudioParamScopeDef() override = default;

    // Reads "param-name" (required, not empty), "is-group0" and "is-element0".
    CError* init() override;

    const CString& paramName() const { return *m_paramName; }
    bool isGroup0Given() const { return m_group0Given; }
    bool group0() const { return m_group0; }
    bool isElement0Given() const { return m_element0Given; }
    bool element0() const { return m_element0; }

    // The flag a given text stands for: "1" and "true" are true, anything else false (case-sensitive).
    static bool flagOf(const CString& text);

private:
    const CString* m_paramName = &CString::empty();
    bool m_group0Given = false;
    bool m_group0 = false;
    bool m_element0Given = false;
    bool m_element0 = false;
};

} // namespace qor
