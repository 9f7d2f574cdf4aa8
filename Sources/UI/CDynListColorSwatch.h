// The kind of object that the routing labels take group colours from ("group-color-swatch"): list 0
// holds one text per colour index, put in front of a group's name. The editor has no such object yet;
// whoever adds group colours derives from this class.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

class CDynListColorSwatch : public CObject {
public:
    // Empties `out` and fills it with the item texts of the list.
    virtual void getList(int32_t listId, CStringArray& out, int32_t mode) = 0;
};

} // namespace qor
