// Typed references: a non-owning reference from an owner object to an object of class T in the tree.
//
// The target is not held by address but named by a target path: the text of one of the owner's
// attributes (descriptions choose the target) or a fixed path given by the code. Every resolve follows
// the path afresh and checks that the object found is a T; the object found last is remembered only to
// notice a change of target, which runs the change event. The owner listens to the target's events
// through the reference by the target's full name, so the registrations outlive a target that is
// destroyed and made again under that name; binding the reference again moves them to the new name.
//
// Calling pattern: the holder binds (usually in init or initChilds, passing itself as owner), sets
// isRequired where the target must exist, then calls listen for each target event it handles; resolve
// where a missing target is normal, get where it is expected; reset when it gives the target up.
//
// A reference has no lock: it is used on the thread that runs its owner's handlers. It reports no
// errors; diagnostics go to the debug log.
#pragma once

#include <type_traits>

#include "Core/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

// The class check of a reference and its way back to the object. The default suits any T: a run-time
// type conversion to T (none for T = CObject), and back to the object that implements T, which for an
// interface that is not a CObject is a cross conversion that may give null. An interface needing
// another conversion specialises this template.
template <class T>
struct CTargetCast {
    static T* fromObject(CObject* object) {
        if constexpr (std::is_same_v<T, CObject>) {
            return object;
        } else {
            return dynamic_cast<T*>(object);
        }
    }
    static CObject* toObject(T* target) {
        if constexpr (std::is_base_of_v<CObject, T>) {
            return target;
        } else {
            return dynamic_cast<CObject*>(target);
        }
    }
};

template <class T>
class CTarget : public CCheckedObject {
public:
    CTarget() = default;
    CTarget(const CTarget&) = delete;
    CTarget& operator=(const CTarget&) = delete;
    // Withdraws the registrations the reference made.
    virtual ~CTarget() { reset(); }

    // Binds the reference: the target path is the owner's attribute `attributeName` when that is not
    // empty, else `fixed`. The change event (when not empty) runs on `changeObject` (null: the owner) at
    // every bind and whenever a resolution finds another object than before. Recorded target events are
    // moved to the new target's full name. The target is not looked up here.
    void bind(CObject* newOwner, const CString& fixed, const CString& event, CObject* changeObject,
              const CString& attributeName) {
        // Leave the names the registrations were made under (which the attribute may no longer name).
        unregisterAll();
        attrName = attributeName;
        changeEvent = event;
        changeEventObject = changeObject ? changeObject : newOwner;
        isRequired = false;
        cachedTarget = nullptr;
        fixedPath = fixed;
        owner = newOwner;

        const CString path = targetPath();
        targetFullName = owner->resolvePath(path);
        if (!path.isEmpty()) {
            for (auto& node : targetEvents)
                registerEvent(node.key, node.value);
        }
        runChangeEvent();
        requestViewAreaUpdates();
    }

    // Records that the owner handles the target's event `event` with its handler `handler` (replacing a
    // handler recorded earlier for the event) and, for a bound reference with a target path, registers
    // it under the target's full name. "view-area-update" makes every later change of target to an
    // object send that object "request-view-area-updates".
    void listen(const CString& event, const CString& handler) {
        targetEvents[event] = handler;
        if (owner) {
            const CString path = targetPath();
            if (!path.isEmpty()) {
                targetFullName = owner->resolvePath(path);
                unregister(event);
                registerEvent(event, handler);
            }
        }
        if (event.equalsText("view-area-update")) listensViewAreaUpdate = true;
    }

    // The target, looked up afresh, or null. Runs the change when the object found differs from the
    // one found before.
    T* resolve() {
        if (!owner) {
            if (isRequired) reportNotFound(fixedPath);
            return nullptr;
        }
        const CString path = targetPath();
        T* found = CTargetCast<T>::fromObject(owner->findObject(path));
        if (found != cachedTarget) {
            cachedTarget = found;
            onTargetChanged();
        }
        if (isRequired && !cachedTarget) reportNotFound(path);
        return cachedTarget;
    }

    // As resolve, with a null result reported on the debug log.
    T* get() {
        if (T* found = resolve()) return found;
        debugPrint("NULL pointer usage detected!");
        if (owner) debugPrint("Owner: %s", owner->fullName.toNarrow().c_str());
        debugPrint("ObjectName: %s", targetPath().toNarrow().c_str());
        return nullptr;
    }

    // Withdraws the registrations and unbinds the reference.
    void reset() {
        unregisterAll();
        targetFullName = CString();
        attrName = CString();
        changeEvent = CString();
        fixedPath = CString();
        changeEventObject = nullptr;
        cachedTarget = nullptr;
        owner = nullptr;
        isRequired = false;
        listensViewAreaUpdate = false;
        targetEvents.clear();
    }

    // Run by resolve when the target changed: the change event, then "request-view-area-updates" to a
    // new target when the owner listens to its "view-area-update".
    void onTargetChanged() {
        runChangeEvent();
        requestViewAreaUpdates();
    }

    // The target path as it stands now: the owner's attribute, or the fixed path.
    CString targetPath() {
        if (owner && !attrName.isEmpty()) return owner->getAttrString(attrName);
        return fixedPath;
    }

    // ---- Data.
    CString attrName;
    CString changeEvent;
    CObject* changeEventObject = nullptr; // not owned
    bool isRequired = false;
    CString targetFullName;
    T* cachedTarget = nullptr;           // not owned; only compared
    CMap<CString, CString> targetEvents; // target event -> owner's handler
    bool listensViewAreaUpdate = false;
    CString fixedPath;
    CObject* owner = nullptr; // not owned

private:
    // Registers the owner for the event under targetFullName and remembers the name.
    void registerEvent(const CString& event, const CString& handler) {
        owner->listenObject(targetFullName, event, handler);
        registeredUnder[event] = targetFullName;
    }
    // Withdraws the owner's registration for the event made through this reference, if any.
    void unregister(const CString& event) {
        auto it = registeredUnder.find(event);
        if (!it) return;
        const CString sender = it->value;
        registeredUnder.remove(it.node);
        owner->unlistenObject(sender, event);
    }
    void unregisterAll() {
        if (owner) {
            for (auto& node : registeredUnder)
                owner->unlistenObject(node.value, node.key);
        }
        registeredUnder.clear();
    }
    void runChangeEvent() {
        if (changeEvent.isEmpty() || !changeEventObject) return;
        if (CError* error = changeEventObject->runEvent(changeEvent)) {
            logError(error);
            delete error;
        }
    }
    void requestViewAreaUpdates() {
        if (!listensViewAreaUpdate || !cachedTarget) return;
        CObject* object = CTargetCast<T>::toObject(cachedTarget);
        if (!object) return;
        if (CError* error = object->runEvent(CString("request-view-area-updates"))) {
            logError(error);
            delete error;
        }
    }
    void reportNotFound(const CString& path) {
        debugPrint("Target object not found: %s (attr: %s)", path.toNarrow().c_str(),
                   attrName.toNarrow().c_str());
        if (owner) debugPrint("Owner: %s", owner->fullName.toNarrow().c_str());
    }

    // The sender full name under which each event is registered for the owner through this reference.
    CMap<CString, CString> registeredUnder;
};

} // namespace qor
