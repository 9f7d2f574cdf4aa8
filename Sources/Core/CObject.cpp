// Objects: construction, the class registry's object part, creation of children by tag, naming and
// numbering, the three initialisation stages and destruction.
#include "Core/CObject.h"

#include "Core/CNotifyServer.h"

namespace qor {

namespace {

// The shared root of the process. It is not locked. templateExists and addChild search its
// templates after this object's ancestors, and initChilds makes an object read-only whenever it is
// still null.
CObject* g_sharedRoot = nullptr;

// A function-local static, so the key string is built once, on first use, and not at static
// initialisation time.
const CString& nameKey() {
    static const CString key("name");
    return key;
}

const CString& fullNameKey() {
    static const CString key("full-name");
    return key;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Construction and destruction.

CObject::CObject() = default;

// Descendants copy the root's server pointer, so only a root deletes the server, which the root
// owns. Children are not destroyed here; destroyObject handles them before this runs.
CObject::~CObject() {
    // A root owns the server of its tree.
    if (!parent && notifyServer) {
        delete notifyServer;
        notifyServer = nullptr;
    }
    linksTo.clear();
    linkedBy.clear();
    templates.clear();
    tag = CString();
    listenedEvents.clear();
    childrenByName.clear();
    nameCounters.clear();
    delete templateBody;
    templateBody = nullptr;
    fullName = CString();
    children = CArray<CObject*>();
    deferredAttributes = nullptr;
    attributes.clear();
}

// The order is deinit first, so the object withdraws its registrations and links before its
// subtree goes. Then the children are destroyed, then the object is detached and deleted. An error
// from deinit is logged and dropped, and the teardown continues.
void CObject::destroyObject(CObject* object) {
    if (!object) return;
    if (CError* error = object->deinit()) {
        logError(error);
        delete error;
    }
    // Each child's removeFromParent changes the array: work on a copy, the last child first.
    const CArray<CObject*> copy(object->children);
    // Each recursive call takes copy[i] out of object->children through removeFromParent. So
    // object->children is empty by the time the object itself is detached.
    for (int i = copy.count() - 1; i >= 0; --i)
        destroyObject(copy[i]);
    // The object is detached before delete so that its parent's children, childrenByName and
    // templates never hold the freed pointer. A root is not detached.
    object->removeFromParent();
    delete object;
}

// ---------------------------------------------------------------------------------------------------
// The object part of the class registry.

CObject* CObject::create(CClassDescriptor* descriptor) {
    return createObjectOf<CObject>(descriptor);
}

void CObject::registerHandlers(CClassDescriptor* descriptor) {
    descriptor->setParamEventHandler(CString("release-child-bridged"), &CObject::thunkReleaseChildBridged);
}

CError* CObject::thunkReleaseChildBridged(CObject* object, CAttrMap* params) {
    return passOnError(object->onReleaseChildBridged(params));
}

CError* CObject::registerCreator(const CString& tag, CCreateFunction create, CClassDescriptor* descriptor) {
    CClassRegistry& registry = classRegistry();
    // A duplicate tag is rejected and leaves the first registration in place.
    if (registry.find(tag)) {
        return raiseError(
            CString::empty(),
            CString("@qorstr_CObject_registerCreator Creator for '%1' has already been registered."), tag);
    }
    CClassRegistryEntry& entry = registry.findOrInsert(tag);
    entry.create = create;
    entry.descriptor = descriptor;
    return nullptr;
}

void CObject::bindDescriptor(CClassDescriptor* descriptor) {
    classDescriptor = descriptor;
    // eventHandlers points into the descriptor's own map, so it is valid as long as the descriptor
    // is. A null descriptor gives no handlers.
    eventHandlers = descriptor ? &descriptor->eventHandlers : nullptr;
    deferredAttributes = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Roots and the shared root.

CObject* CObject::sharedRoot() {
    return g_sharedRoot;
}

void CObject::setSharedRoot(CObject* root) {
    g_sharedRoot = root;
}

void CObject::initAsRoot() {
    parent = nullptr;
    root = this;
    bindDescriptor(&baseDescriptor());
    templateObject = nullptr;
    pendingAttributes = nullptr;
}

void CObject::setNotifyServer(CNotifyServer* server) {
    notifyServer = server;
    objectId = server ? server->takeObjectId() : -1;
}

int32_t CObject::getNotifyServerId() const {
    // This has no null check: calling it on an object without a server dereferences null.
    return notifyServer->id;
}

// ---------------------------------------------------------------------------------------------------
// Children by tag.

bool CObject::templateExists(const CString& name) const {
    for (const CObject* object = this; object; object = object->parent) {
        if (object->templates.contains(name)) return true;
    }
    const CObject* shared = g_sharedRoot;
    return shared && shared->templates.contains(name);
}

CError* CObject::addChild(CObject*& child, const CString& tag, const CString& name, bool useTemplates) {
    // 1. A read-only object takes no children.
    if (isReadOnly) {
        return raiseError(
            fullName, CString("@qorstr_CObject_addChild_ReadOnly Error adding child to read-only object."));
    }

    // 2. The template and the class.
    CObject* templ = nullptr;
    if (useTemplates) {
        bool ended = false;
        // The template declared nearest to this object wins. `ended` stops the walk at the first
        // object that declares the tag.
        for (CObject* object = this; object && !ended; object = object->parent) {
            auto it = object->templates.find(tag);
            if (it) {
                templ = it->value;
                ended = true;
            }
        }
        // The shared root is consulted only when no object on the parent chain declares the tag.
        if (!templ && g_sharedRoot) {
            auto it = g_sharedRoot->templates.find(tag);
            if (it) templ = it->value;
        }
        // A template without a body counts as no template, so the tag itself is looked up as a
        // class tag.
        if (templ && !templ->templateBody) templ = nullptr;
    }
    const CString& classTag = templ ? templ->templateBody->tag : tag;
    const CClassRegistryEntry* entry = classRegistry().find(classTag);
    CObject* made = nullptr;
    if (entry && entry->create) made = entry->create(entry->descriptor);
    const bool registered = made != nullptr;
    // This covers a tag with no registry entry and also an entry without a create function. Both
    // give a plain CObject, and `registered` stays false.
    if (!made) {
        made = create(&baseDescriptor());
        // 3. Unknown class tags are worth a debug line, except the two tags that never have a class.
        if (!classTag.equalsText("template") && !classTag.equalsText("content")) {
            debugPrintCtx(fullName, "Creating CObject \"%s\" (tag \"%s\")", name.toNarrow().c_str(),
                          classTag.toNarrow().c_str());
        }
    }

    // 4. Link the child.
    made->parent = this;
    made->notifyServer = notifyServer;
    made->objectId = notifyServer ? notifyServer->takeObjectId() : -1;
    made->root = root;
    // For example, take a template "knob" whose body tag is "ui:slider". If "ui:slider" is
    // registered, the child's tag is "ui:slider". Otherwise the child is a plain CObject tagged
    // "knob".
    made->tag = (templ && registered) ? classTag : tag;
    made->templateObject = templ;
    made->pendingAttributes = nullptr;
    // `child` is set before naming and before onChildAdded. A caller therefore receives the object
    // even when onChildAdded fails, and the child then stays attached.
    child = made;

    // 5-6. Name, number and full name.
    CString finalName;
    nameChild(made, name, finalName);
    // With parent "a" and final name "b#2", the child's full name is "a.b#2". Below a root whose
    // full name is empty, it is just "b#2".
    if (fullName.isEmpty()) {
        made->fullName = finalName;
    } else {
        made->fullName = fullName;
        made->fullName.appendText(".");
        made->fullName.append(finalName);
    }

    // 7. The name attributes are stored directly: no handler, no expression.
    made->attributes.findOrInsert(nameKey()).setString(finalName);
    made->attributes.findOrInsert(fullNameKey()).setString(made->fullName);

    // 8-9. Attach and tell the parent.
    children.append(made);
    if (CError* error = onChildAdded(made)) return passError(error, fullName);
    return nullptr;
}

void CObject::splitChildName(const CString& name, CString& baseName, int32_t& number) {
    const int hash = name.find('#');
    if (hash < 0) {
        baseName = name;
        number = 0;
        return;
    }
    baseName = name.mid(0, hash);
    // Only the first "#" splits the name. "knob#3" gives "knob" and 3, "knob#x" gives "knob" and
    // 0, and "knob" gives "knob" and 0.
    number = name.mid(hash + 1).toInt(0);
}

void CObject::nameChild(CObject* child, const CString& requested, CString& finalName) {
    CString baseName;
    int32_t number = 0;
    splitChildName(requested, baseName, number);

    auto counter = nameCounters.find(baseName);
    // The first use of a base name keeps the requested number and starts the counter there. Later
    // clashes advance the counter, not the requested number. For example, "knob", "knob", "knob"
    // give "knob", "knob#1" and "knob#2".
    if (!counter) {
        nameCounters[baseName] = number;
    } else {
        auto used = childrenByName.find(baseName);
        if (used) {
            while (used->value.contains(number)) {
                // Counters wrap like the 32-bit numbers they hand out.
                counter->value = int32_t(uint32_t(counter->value) + 1u);
                number = counter->value;
            }
        }
    }
    childrenByName[baseName][number] = child;

    finalName = baseName;
    // Number 0 is shown as the bare base name, so "knob#0" is named "knob".
    if (number != 0) {
        finalName.appendText("#");
        finalName.append(CString::fromInt(number));
    }
}

// ---------------------------------------------------------------------------------------------------
// The three stages.

CError* CObject::init() {
    // Template attributes are stored before the pending attributes. State 1 is reached only when
    // both steps succeed.
    if (templateObject) {
        if (CError* error = replayTemplate(true)) return passError(error, fullName);
    }
    if (pendingAttributes && !isReadOnly) {
        if (CError* error = setAttributes(*pendingAttributes, false)) return passError(error, fullName);
    }
    state = 1;
    return nullptr;
}

CError* CObject::postInit() {
    // Deferred handlers run before state 2. The template's children are built after state 2 is
    // set.
    if (!isReadOnly) {
        if (CError* error = runDeferredAttrHandlers()) return passError(error, fullName);
    }
    state = 2;
    if (templateObject) {
        if (CError* error = replayTemplate(false)) return passError(error, fullName);
    }
    return nullptr;
}

CError* CObject::initChilds() {
    state = 3;
    // This is decided once, here. A shared root set later does not make the object writable again.
    isReadOnly = g_sharedRoot == nullptr;
    return nullptr;
}

CError* CObject::onChildAdded(CObject* child) {
    return returnNoError(child);
}

void CObject::onRemoveChild(CObject* child) {
    doNothing(child);
}

} // namespace qor
