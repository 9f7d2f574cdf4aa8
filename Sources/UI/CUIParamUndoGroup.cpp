/*
 * Turns one gesture across several UI parameters into a single undo step. `start` opens a pending
 * step on the client and `addUIParam` lends its id to each member's bridge. `end` collects the
 * visual names of the bridges that report a change, grouped by channel-group name. It submits the
 * step under a name built from them, or removes it when nothing changed. It then releases the
 * bridges and opens the next pending step right away.
 */
#include "UI/CUIParamUndoGroup.h"

#include "Audio/CAudioInterfaceClient.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qor {

CUIParamUndoGroup::~CUIParamUndoGroup() = default;

int32_t CUIParamUndoGroup::start(CAudioInterfaceClient* newClient) {
    client = newClient;
    // Without a client the id stays -1, so `end` neither submits nor removes anything, and members
    // are lent -1.
    undoId = client ? int32_t(client->createUndoData(CString(), false, -1)) : -1;
    return undoId;
}

void CUIParamUndoGroup::addUIParam(CUIParam* uiParam) {
    if (!uiParam) return;
    CParamBridge* bridge = uiParam->getBridge();
    if (!bridge) return;
    for (CUIParam* member : uiParams)
        if (member == uiParam) return;
    uiParams.append(uiParam);
    // A single member whose bridge spans several groups is enough to make the undo name carry
    // group suffixes.
    if (!bridge->isSingleGroup()) isAllSingleGroup = false;
    // A bridge that already records into this step (two members on one bridge) keeps it: lending the id
    // again would drop the step with what the gesture has changed so far.
    if (bridge->pendingUndoId == undoId && undoId != -1) return;
    bridge->setUndoId(undoId);
}

void CUIParamUndoGroup::removeUIParam(CUIParam* uiParam) {
    for (int32_t i = 0; i < uiParams.count(); ++i)
        if (uiParams[i] == uiParam) {
            uiParams.removeAt(i);
            return;
        }
}

void CUIParamUndoGroup::commit() {
    end(End::Commit, CString());
}

void CUIParamUndoGroup::commitNamed(const CString& name) {
    end(End::Named, name);
}

void CUIParamUndoGroup::cancel() {
    end(End::Cancel, CString());
}

void CUIParamUndoGroup::end(End kind, const CString& name) {
    // Titles from the previous gesture are cleared first, so a cancel also leaves the map empty.
    changedTitles.clear();
    if (undoId != -1 && client) {
        if (kind != End::Cancel) {
            CString groupName;
            for (CUIParam* member : uiParams) {
                CParamBridge* bridge = member->getBridge();
                if (!bridge || !bridge->isChanged) continue;
                client->getGroupName(groupName, member->groupIndex);
                CStringArray& titles = changedTitles[groupName];
                bool known = false;
                for (const CString* t : titles)
                    if (*t == bridge->info.visualName) known = true;
                if (!known) titles.append(bridge->info.visualName);
            }
        }
        // The step is submitted only if at least one member's bridge reported a change; otherwise
        // it is removed.
        if (!changedTitles.isEmpty()) {
            client->submitUndoData(uint32_t(undoId), buildUndoName(kind == End::Named ? name : CString()));
        } else {
            client->removeUndoData(uint32_t(undoId));
        }
        undoId = -1;
    }
    for (CUIParam* member : uiParams)
        if (CParamBridge* bridge = member->getBridge()) bridge->setUndoId(-1);
    uiParams.setCount(0);
    isAllSingleGroup = true;
    // The next pending step opens at once; only a plain commit makes it mergeable.
    if (client) undoId = int32_t(client->createUndoData(CString(), kind == End::Commit, -1));
}

CString CUIParamUndoGroup::buildUndoName(const CString& givenName) {
    auto first = changedTitles.begin();
    CString out;
    // One title "Volume" gives "Volume change", even when a name is given. The given name is used
    // when there are two or more titles, or no titles at all. With mixed groups, each group name
    // follows, e.g. "Volume change (A) (B)".
    if (!first || first->value.isEmpty() || (!givenName.isEmpty() && first->value.count() > 1)) {
        out = givenName;
    } else {
        out = *first->value[0];
        out.appendText(" change");
    }
    if (!isAllSingleGroup) {
        for (auto& entry : changedTitles) {
            out.appendText(" (");
            out.append(entry.key);
            out.appendText(")");
        }
    }
    return out;
}

} // namespace qor
