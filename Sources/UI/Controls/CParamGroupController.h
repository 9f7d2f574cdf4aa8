// "ui:param-group-controller": copies the parameters of the channel group an editor panel shows into
// another group ("copy-group" with the chosen item's "text", the group after its last ';'), or resets
// them to their defaults ("reset-group"), each time as one named undo step. It follows a group selector
// ("group-selector", event "group-change") and acts on the parameter bridges its children name
// ("bridge"), or those of another controller a child names ("object"). It draws nothing.
//
// Only groups of the plug-in (0 to the interface client's group count - 1) are copied to or followed.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace qor {

class CAudioInterfaceClient;
class CParamBridge;
class CParamGroupSelector;

class CParamGroupController : public CObject {
public:
    CParamGroupController();
    ~CParamGroupController() override;

    CError* initChilds() override;
    // Deletes the bridge references (the last first), then the object's own deinit.
    CError* deinit() override;

    // ---- Own handlers, in slot order.
    virtual CError* onGroupChange(CAttrMap* params);
    virtual CError* onCopyGroup(CAttrMap* params);
    virtual CError* onResetGroup();

    // Whether `group` is a group of the plug-in (a known group count bounds it).
    bool isGroup(int32_t group);

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    CArray<CTarget<CParamBridge>*> bridges; // owned references
    CTarget<CParamGroupSelector> groupSelector;
    CTarget<CAudioInterfaceClient> interfaceClient;
    int32_t currentGroup = 0;

private:
    void deleteBridges();
    // Appends a reference owned by `owner` with the fixed path.
    void addBridge(CObject* owner, const CString& path);
    // The undo step of one copy or reset: every resolving bridge is asked with its id.
    template <class Apply>
    void runStep(CAudioInterfaceClient* client, const CString& name, Apply apply);
};

} // namespace qor
