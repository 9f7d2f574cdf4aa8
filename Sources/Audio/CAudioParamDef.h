// The declaration of one audio parameter in the shared description (tag "audio:param").
//
// init reads the definition's attributes once and builds its parameter info: the shape of the values,
// the behaviour flags, the names, one converter per component with its range, and the default rows.
// Afterwards the definition is read-only, so its info may be read from any thread; parameter value
// objects take copies of it (CAudioParam::setInfo). The definition's own info is never marked defined
// and keeps info serial 0.
//
// Attributes: "element-size" (integer, at least 1), "data-type" ("string", "str" or "1": string items;
// "raw": raw items; anything else: numbers), the flags "is-single-group", "is-single-element",
// "is-persistent" (implies not storable and global), "is-storable" (implies global), "is-global",
// "is-discrete", "is-undo-disabled", the texts "visual-name" and "param-registry", the converter paths
// "converter", "converter2" ... "converter<element-size>", and the texts "min-values", "max-values"
// and "def-values".
#pragma once

#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"

namespace qor {

class CAudioParamDef : public CObject {
public:
    CAudioParamDef() = default;
    ~CAudioParamDef() override;

    // Builds the info from the attributes; every failure carries the definition's name as context.
    CError* init() override;

    const CAudioParamInfo& info() const { return m_info; }

private:
    CAudioParamInfo m_info;
};

} // namespace qor
