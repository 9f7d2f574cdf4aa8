// Run-time children: creation from run-time templates, removal from the parent's bookkeeping, and the
// release of a child on its parent's thread.
#include "Core/CObject.h"

namespace qor {

namespace {

const CString& childNameKey() {
    static const CString key("name");
    return key;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// createChild<T>.

CError* CObject::missingTemplateError(const CString& tag) {
    if (templateExists(tag)) return nullptr;
    return raiseError(
        fullName, CString("@qorstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist."),
        tag);
}

CError* CObject::beginCreateChild(CObject*& made, const CString& tag, const CString& name) {
    if (CError* error = addChild(made, tag, name, true)) return passError(error, fullName);
    return nullptr;
}

CError* CObject::invalidChildClass(CObject* made, const CString& tag, const CString& name) {
    destroyObject(made);
    return raiseError(
        fullName,
        CString("@qorstr_CObject_createChild_InvalidObjectClass Object of invalid class created (child "
                "tag '%1', child name '%2')."),
        tag, name);
}

CError* CObject::finishCreateChild(CObject* made, CAttrMap* pending, CAttrMap* attributeMap) {
    made->pendingAttributes = pending;
    CError* error = nullptr;
    if (attributeMap) error = made->setAttributes(*attributeMap, false);
    if (!error) error = made->init();
    if (!error) error = made->postInit();
    if (!error) error = made->initChilds();
    // The caller's pending map is only lent for the call: no pointer to it outlives it.
    made->pendingAttributes = nullptr;
    if (error) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Removal.

void CObject::removeFromParent() {
    if (parent) parent->removeChild(this);
}

void CObject::removeChild(CObject* child) {
    onRemoveChild(child);
    for (int i = 0; i < children.count(); ++i) {
        if (children[i] == child) {
            children.removeAt(i);
            break;
        }
    }
    unregisterChildName(child);
    if (child->templateBody) {
        // The entry under the child's name; should the "name" attribute have been changed since, the
        // entry that holds the child, so that no entry is left pointing at it.
        auto it = templates.find(child->getAttrString(childNameKey()));
        if (it && it->value == child) {
            templates.remove(it.node);
        } else {
            for (auto& node : templates) {
                if (node.value == child) {
                    templates.remove(&node);
                    break;
                }
            }
        }
    }
}

void CObject::unregisterChildName(CObject* child) {
    CString baseName;
    int32_t number = 0;
    splitChildName(child->getAttrString(childNameKey()), baseName, number);
    auto byName = childrenByName.find(baseName);
    if (byName) {
        auto entry = byName->value.find(number);
        if (entry && entry->value == child) {
            byName->value.remove(entry.node);
            if (byName->value.isEmpty()) childrenByName.remove(byName.node);
            return;
        }
    }
    // The "name" attribute no longer gives the registration (it was set since): find the child itself,
    // so that no registration is left pointing at it.
    for (auto& outer : childrenByName) {
        for (auto& inner : outer.value) {
            if (inner.value == child) {
                outer.value.remove(&inner);
                if (outer.value.isEmpty()) childrenByName.remove(&outer);
                return;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Release on the parent's thread.

void CObject::releaseBridged() {
    if (!parent) return;
    uint32_t threadId = 0;
    CObjectEventBridge* bridge = nullptr;
    if (!findThreadOwner(parent, threadId, bridge)) return;
    // Besides the full name, the request carries the object's id: an object that takes the same full
    // name before the request is delivered is not the one to destroy.
    CAttrMap request;
    request.findOrInsertText("sender-id").setInt(objectId);
    parent->postEvent(fullName, CString("release-child-bridged"), &request);
}

CError* CObject::onReleaseChildBridged(CAttrMap* params) {
    if (!params) return nullptr;
    const CString sender = params->findOrInsertText("sender").getString();
    CObject* object = findObject(sender);
    if (!object) return nullptr;
    auto id = params->find(CString("sender-id"));
    if (id && id->value.getInt(-1) != object->objectId) return nullptr; // another object by now
    destroyObject(object);
    return nullptr;
}

} // namespace qor
