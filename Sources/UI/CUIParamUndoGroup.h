// The change group: everything one gesture does to several UI parameters becomes one named undo step.
// The group keeps one pending step open on the audio side, lends its id to the bridges of the members
// the gesture touches, and at the end submits the step under a name built from what really changed
// (or drops it when nothing changed), then opens the next pending step at once.
//
// Members are changed with plain set calls (no beginChange / endChange on them). A plain record held by
// value in its owner; user-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qor {

class CAudioInterfaceClient;
class CUIParam;

class CUIParamUndoGroup {
public:
    CUIParamUndoGroup() = default;
    ~CUIParamUndoGroup();
    CUIParamUndoGroup(const CUIParamUndoGroup&) = delete;
    CUIParamUndoGroup& operator=(const CUIParamUndoGroup&) = delete;

    // Remembers the client and opens the first pending step; returns its id.
    int32_t start(CAudioInterfaceClient* client);
    // Makes the UI parameter a member of the running gesture (once; one without a bridge is ignored).
    void addUIParam(CUIParam* uiParam);
    // A member that goes away leaves the group.
    void removeUIParam(CUIParam* uiParam);
    // Ends the gesture: the next pending step is mergeable.
    void commit();
    // Ends the gesture with a given name: the next pending step is not mergeable.
    void commitNamed(const CString& name);
    // Ends the gesture and drops its step: the next pending step is not mergeable.
    void cancel();
    CString buildUndoName(const CString& givenName);

    // ---- Fields, in order.
    CArray<CUIParam*> uiParams; // not owned
    CAudioInterfaceClient* client = nullptr;
    CMap<CString, CStringArray> changedTitles;
    bool isAllSingleGroup = true;
    int32_t undoId = -1;

private:
    enum class End { Commit, Named, Cancel };
    void end(End kind, const CString& name);
};

} // namespace qor
