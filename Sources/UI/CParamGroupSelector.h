// The parameter group selector (tag "ui:param-group-selector"): the channel group that a part of the
// editor shows. The group is kept valid against the value list "active-groups-list" (an item stands for
// the group after its last ';' minus 1), mirrored into its UI parameter ".ui-param-group" (declared
// mode) and followed from it; "group-change" ("index") tells the followers. A group that is not listed
// is replaced by the first listed one and chosen again as soon as it reappears.
//
// User-interface thread only; `busy` guards against re-entry on that thread.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qor {

class CAudioInterfaceClient;
class CUIParam;
class CValueList;

class CParamGroupSelector : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CParamGroupSelector();
    ~CParamGroupSelector() override;

    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkGroupIndex(CObject* object, CAttrValue* value);
    static CError* thunkUpdateGroupCount(CObject* object);
    static CError* thunkWriteGroup(CObject* object, CAttrMap* params);

    CError* init() override;
    CError* initChilds() override;
    CError* deinit() override;

    virtual CError* attrGroupIndex(CAttrValue* value);
    virtual CError* onUpdateGroupCount();
    // "write-group": writes the current group into the UI parameter when it holds another value (the
    // write-back of a selection made while a notification was delivered).
    CError* writeGroup();

    CError* updateRegisteredUIParam(const CUIParamUpdate& update) override;

    // Requests a group (validated against the list; a negative index is taken as given).
    CError* setGroup(int32_t index);
    // The group an item text stands for, or -1 for none.
    static int32_t itemGroup(const CString& item);

    // UI parameters that follow this selector: told when it goes away.
    void addFollower(CUIParam* follower);
    void removeFollower(CUIParam* follower);

    // ---- Members, in order.
    CTarget<CValueList> activeGroupsList;
    int32_t currentGroup = 0;
    bool busy = false;
    int32_t requestedGroup = 0;
    CTarget<CAudioInterfaceClient> interfaceClient;
    int32_t groupParamIndex = -1;
    CArray<CUIParam*> followers; // not owned

private:
    void detachFollowers();
};

} // namespace qor
