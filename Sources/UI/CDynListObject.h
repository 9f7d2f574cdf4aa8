// The object that carries a dynamic list in the object tree: a CObject that is also a CDynList.
// Listeners hear "dynamic-list-updated" when the content of its lists changed.
#pragma once

#include "Core/CObject.h"
#include "UI/CDynList.h"

namespace qor {

class CDynListObject : public CObject, public CDynList {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CDynListObject() = default;
    ~CDynListObject() override;

    // The list-changed step: drops the cache of every list, then raises "dynamic-list-updated" on the
    // object; an error of a listener comes back with this object's location.
    CError* notifyListUpdated();
};

} // namespace qor
