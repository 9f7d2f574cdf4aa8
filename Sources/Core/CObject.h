// The named object of the object tree and base of every configurable unit.
//
// An object is made by tag (a class tag of the class registry, or the name of a run-time template),
// named and numbered by its parent, configured through typed attributes (whose text may hold expressions
// in braces and live links), initialised in three stages, found by path, listened to by full name, and
// finally torn down with its subtree through destroyObject.
//
// Trees take no locks: each tree is built, changed and destroyed on the thread that owns it. The class
// registry and the descriptors are read-only after the application start.
//
// The operations are spread over several sources: CObject.cpp (creation, naming, stages, destruction),
// CObjectPaths.cpp (paths and lookup), CObjectChildren.cpp (run-time children, removal, release),
// CObjectAttributes.cpp (attributes, expressions, links), CObjectLoader.cpp (compiled descriptions) and
// CObjectEvents.cpp (events, listening, thread ownership).
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CCheckedObject.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qor {

class CNotifyServer;
class CObjectEventBridge;
class CObject;

// ---------------------------------------------------------------------------------------------------
// Compiled descriptions (CObjectLoader.cpp).
//
// Layout, all integers little-endian: uint32 N (string count), uint32 S (byte size of the offsets table
// and the string pool), N uint32 offsets counted from byte 8, the pool of NUL-terminated UTF-8 strings,
// then the root entry. An entry is uint16 tag index, uint16 name index and a node; a node is a has-body
// byte and then either (plain) uint16 attribute count, count x {uint16 name, uint16 value}, uint16 child
// count, the child entries; or (template) uint16 class tag index, uint32 body length, the body (a
// complete entry kept unparsed).
//
// Nothing read is trusted: every index, count, length and the nesting depth are checked against the
// string table and the end of the data, and malformed input gives the "malformed description" error.

// The decoded strings of one loaded description, shared by reference count between the load and every
// template body made from it.
class CStringTable : public CCheckedObject {
public:
    CStringTable() = default;
    CStringTable(const CStringTable&) = delete;
    CStringTable& operator=(const CStringTable&) = delete;

    void addRef() { ++refCount; }
    // Drops one reference; the table deletes itself with the last.
    void release();

    // String i, or null when i is not an index of the table.
    const CString* at(uint32_t index) const {
        return index < uint32_t(count) ? strings[int(index)] : nullptr;
    }

    int32_t refCount = 1;
    int32_t count = 0;
    const uint8_t* data = nullptr; // the offsets table when read in place (not owned), else null
    bool isDirect = false;
    CStringArray strings;

private:
    ~CStringTable() = default;
};

// The stored body of a template node; owned by the template object.
class CTemplateBody : public CCheckedObject {
public:
    static constexpr int32_t kInlineBytes = 32;

    // Takes a reference to the table.
    explicit CTemplateBody(CStringTable* table);
    // Drops the reference to the table and frees the copy unless it is the inline storage.
    ~CTemplateBody();
    CTemplateBody(const CTemplateBody&) = delete;
    CTemplateBody& operator=(const CTemplateBody&) = delete;

    // Points at the body in place (direct) or copies it (inline storage up to kInlineBytes).
    void setBytes(const uint8_t* body, int32_t length, bool direct);

    uint8_t inlineStorage[kInlineBytes];
    uint8_t* copy = nullptr; // inlineStorage, a pool block, or null when nothing was copied
    int32_t copySize = 0;
    bool isDirect = false;
    const uint8_t* bytes = nullptr; // the first byte of the body
    int32_t size = 0;               // the byte length of the body (bounds every replay)
    CString tag;                    // the class tag of objects made from the template
    CStringTable* strings = nullptr;
};

// A read position in description bytes: replays of a template body run over the body alone.
struct CDescriptionCursor {
    const uint8_t* begin = nullptr; // offsets in messages count from here
    const uint8_t* pos = nullptr;
    const uint8_t* end = nullptr;
    int32_t depth = 0; // nesting depth of the node being read
};

// The deepest nesting of nodes a description may have.
constexpr int32_t kMaxDescriptionDepth = 256;

// ---------------------------------------------------------------------------------------------------

class CObject : public CCheckedObject {
public:
    // Every map, array and string empty; state 0; inheritsOwnerThread 1; no parent, root, server or
    // template. The create function sets classDescriptor, eventHandlers and deferredAttributes.
    CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // ---- The eleven virtual operations, in this order. Subclasses add theirs after these.

    // Deletes the server of a root, then frees the object's own data; children are not touched (they
    // are destroyed before, by destroyObject).
    virtual ~CObject();
    // Applies the template's attributes, then the pending attributes; state 1.
    virtual CError* init();
    // Runs the deferred attribute handlers; state 2; builds the template's children.
    virtual CError* postInit();
    // State 3; read-only exactly when no shared root exists at that moment. Never fails.
    virtual CError* initChilds();
    // Called by addChild once the child is attached and named; the default succeeds.
    virtual CError* onChildAdded(CObject* child);
    // Takes the child out of children, childrenByName and templates (onRemoveChild first). The child
    // itself is not touched.
    virtual void removeChild(CObject* child);
    // Hook of removeChild; the default does nothing.
    virtual void onRemoveChild(CObject* child);
    // Withdraws the object's listener registrations and live links; always succeeds.
    virtual CError* deinit();
    // The parent's removeChild with this object; a root does nothing. parent is not cleared.
    virtual void removeFromParent();
    // A linked source attribute changed: stores the value under `name` at once (handler and forwarding
    // included).
    virtual CError* onLinkedAttribute(CObject* source, const CString& name, CAttrValue& value);
    // Handler of "release-child-bridged": destroys the object named by "sender" when it still is the
    // object the request was made for. Always succeeds.
    virtual CError* onReleaseChildBridged(CAttrMap* params);

    // ---- Class registry.

    // The create function of the plain object (tags "core:object", "ui:param-data", ...).
    static CObject* create(CClassDescriptor* descriptor);
    // The object's registration: "release-child-bridged" -> thunkReleaseChildBridged (with parameters).
    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkReleaseChildBridged(CObject* object, CAttrMap* params);
    // Enters one creator; fails when the tag is registered already.
    static CError* registerCreator(const CString& tag, CCreateFunction create, CClassDescriptor* descriptor);
    // The part of every create function after construction: classDescriptor, eventHandlers and
    // deferredAttributes.
    void bindDescriptor(CClassDescriptor* descriptor);

    // ---- Tree, naming, stages and destruction (CObject.cpp).

    // Makes the object the root of a new tree (base descriptor, no parent, root itself).
    void initAsRoot();
    // Stores the server; with one, objectId is the server's next object id, else -1.
    void setNotifyServer(CNotifyServer* server);
    // The id of the object's notification server; the object must have one.
    int32_t getNotifyServerId() const;
    // Creates a child by tag (a class tag, or with useTemplates a run-time template visible from here),
    // names and numbers it, attaches it and calls onChildAdded. `child` receives the object as soon as it
    // exists; on a read-only parent nothing is created and `child` is not touched.
    CError* addChild(CObject*& child, const CString& tag, const CString& name, bool useTemplates);
    // A run-time template of that name is declared on this object, an ancestor, or the shared root.
    bool templateExists(const CString& name) const;
    // deinit from the top of the subtree down, deletion from the bottom up; takes the object out of its
    // parent. Null is ignored.
    static void destroyObject(CObject* object);

    // The root of the shared tree, or null.
    static CObject* sharedRoot();
    static void setSharedRoot(CObject* root);

    // A child name's base name (the text before the first "#") and number (the text after it read as
    // an integer; 0 without "#" or when it is not a number).
    static void splitChildName(const CString& name, CString& baseName, int32_t& number);

    // ---- Compiled descriptions (CObjectLoader.cpp).

    // Builds the named description (an embedded resource, else a file) below this object. With
    // initialiseRoot this object's own stages run too.
    CError* loadFromResource(const CString& name, bool initialiseRoot);
    // Reads one node at the cursor and applies it to this object (see the layout above).
    CError* buildNode(CDescriptionCursor& cursor, CStringTable* strings, bool direct, bool initialise,
                      bool skipHeader, bool skipAttributes, bool skipChildren);

    // ---- Paths and lookup (CObjectPaths.cpp). Nothing here reports errors.

    // The direct child that the name selects: N (lowest number), N#n, N#+n, N#-n.
    CObject* findChild(const CString& name) const;
    // The object the path designates, or null.
    CObject* findObject(const CString& path);
    // The full name of the object the path designates or would designate; empty when it leads nowhere.
    CString resolvePath(const CString& path);
    bool isDescendantOf(const CString& fullName) const;
    bool isSelfOrDescendantOf(const CString& fullName) const;
    // Reporting lookups: by path, and by the path held in one of this object's attributes. The found
    // object must be a T.
    template <class T>
    CError* findObjectChecked(T*& out, const CString& path);
    template <class T>
    CError* findObjectByAttr(T*& out, const CString& attributeName, bool required);

    // ---- Run-time children and removal (CObjectChildren.cpp).

    // Creates a child from a run-time template (or a class tag when requireTemplate is false), hands it
    // the pending attributes (applied by its init) and the attributes (set at once), and runs its three
    // stages. Both maps stay the caller's.
    template <class T>
    CError* createChild(T*& child, const CString& tag, const CString& name, bool requireTemplate,
                        CAttrMap* pendingAttributes, CAttrMap* attributes);
    // Takes the child out of childrenByName (nameCounters stay).
    void unregisterChildName(CObject* child);
    // Asks the parent to destroy this object later, on the parent's thread. Never fails; nothing
    // happens without parent or thread owner.
    void releaseBridged();

    // ---- Attributes, expressions and links (CObjectAttributes.cpp).

    // Expands the text, classifies it into the attribute, calls or queues the handler, forwards along
    // live links. Read-only objects and empty names ignore every store.
    CError* setAttribute(const CString& name, const CString& text, bool immediate);
    CError* setAttributeValue(const CString& name, CAttrValue& value, bool immediate);
    // Stores the text as it stands (classified, never expanded: for data such as stored or typed
    // text), runs the handler at once and forwards along live links.
    CError* setAttributeLiterally(const CString& name, const CString& text);
    // Stores text that users typed, pasted or loaded as it stands: never expanded as an expression nor
    // classified as a number or truth word; the handler and the live links then run as for setAttribute.
    CError* setAttributePlain(const CString& name, const CString& text, bool immediate);
    CError* setAttributes(CAttrMap& map, bool runDeferred);
    CError* setAttrInt(const CString& name, int32_t value, bool immediate);
    CError* setAttrReal(const CString& name, double value, bool immediate);
    CError* setAttrPointer(const CString& name, void* value, bool immediate);
    // This object's own attribute only; an absent name gives false, 0, 0.0 or the shared empty string.
    bool getAttrBool(const CString& name);
    int32_t getAttrInt(const CString& name);
    double getAttrReal(const CString& name);
    const CString& getAttrString(const CString& name);

    CError* callAttrHandler(const CString& name, CAttrValue& value, bool immediate);
    CError* runDeferredAttrHandlers();
    CError* forwardLinkedAttribute(const CString& name, CAttrValue& value);
    // The text of a reference ({name}, {@name}, {/path name}); `def` when nothing is found.
    const CString& evalAttrReference(const CString& reference, const CString& name, const CString& def,
                                     bool ownOnly);
    // The text of a link ({*path name}), recording the live link.
    const CString& evalAttrLink(const CString& name, const CString& link);
    // Replaces the expressions in braces of `text` (the last "{" first) for the attribute `name`.
    // `evaluated` tells whether at least one expression was evaluated. Bounded: at most
    // kMaxExpansionSteps expressions and kMaxExpansionLength characters; beyond, expansion stops and
    // the text stays as it stands (with one debug line).
    CString expandExpressions(const CString& text, const CString& name, bool& evaluated);
    static constexpr int32_t kMaxExpansionSteps = 1000;
    static constexpr int32_t kMaxExpansionLength = 65536;

    // ---- Events and listening (CObjectEvents.cpp).
    //
    // Parameter maps stay the caller's; raising and posting write the reserved entries "sender",
    // "event-name", "listener", "listener-id" and "listener-proc" into them.

    // Runs the class's handler of that name on this object (a handler with parameters gets an empty
    // map); "Unknown event '%1'." when the class has none.
    CError* runEvent(const CString& name);
    CError* runEvent(const CString& name, CAttrMap* params);
    // Registers the handler for the event of whatever object bears the sender's full name (replacing
    // an earlier handler of the pair). A handler the class lacks is one debug line and no registration.
    void listenObject(const CString& sender, const CString& event, const CString& handler);
    void unlistenObject(const CString& sender, const CString& event);
    // Raises the event through the tree's server: listeners of the calling thread run before this
    // returns (the first error ends the delivery and comes back), the others are posted to their
    // thread owner's bridge; forcePost posts to every listener. Without a server nothing happens.
    CError* notify(const CString& event, CAttrMap* params, bool forcePost);
    CError* notify(const CString& event, bool forcePost);
    // Any thread: the handler runs later on this object's thread, never inside the call, and only if
    // an object of this full name and id still exists then. Nothing without a thread owner; a refused
    // post is logged.
    void postEvent(const CString& sender, const CString& handler, CAttrMap* params);

    // ---- Data, in this order.

    CClassDescriptor* classDescriptor = nullptr; // not owned
    CAttrMap attributes;
    CAttrValue* deferredAttributes = nullptr;                    // head of the list linked through the values
    CArray<CObject*> children;                                   // creation order; owned
    CObjectEventBridge* ownerEventBridge = nullptr;              // not owned; set on thread owners
    CMap<CString, CEventHandlerRecord>* eventHandlers = nullptr; // inside classDescriptor
    CString fullName;
    int32_t state = 0;
    bool isReadOnly = false;
    CTemplateBody* templateBody = nullptr; // owned; set on run-time templates
    CAttrMap* pendingAttributes = nullptr; // not owned
    CObject* templateObject = nullptr;     // not owned
    CMap<CString, int32_t> nameCounters;
    CMap<CString, CMap<int32_t, CObject*>> childrenByName;
    CMap<CString, CMap<CString, CEventHandlerRecord>> listenedEvents;
    CNotifyServer* notifyServer = nullptr; // owned by a root, shared by its descendants
    CObject* parent = nullptr;
    CObject* root = nullptr;
    int32_t objectId = -1;
    CString tag;
    CMap<CString, CObject*> templates; // the template objects are children, not owned here
    uint32_t ownerThreadId = 0;
    bool inheritsOwnerThread = true;
    CMap<CObject*, CMap<CString, CString>> linkedBy; // linking object -> (our name -> its name)
    CMap<CObject*, int32_t> linksTo;                 // source object -> 0

private:
    // The two literal stores: `plain` keeps the text a string, otherwise it is classified.
    CError* storeAttributeText(const CString& name, const CString& text, bool plain, bool immediate);
    // The steps of createChild shared by every instance of the template.
    CError* missingTemplateError(const CString& tag);
    CError* beginCreateChild(CObject*& made, const CString& tag, const CString& name);
    CError* finishCreateChild(CObject* made, CAttrMap* pendingAttributes, CAttrMap* attributes);
    CError* invalidChildClass(CObject* made, const CString& tag, const CString& name);
    // Lookups of the reporting templates.
    CError* findErrorChecked(const CString& path, bool castError);
    CError* findErrorByAttr(const CString& attributeName, const CString& path, int kind);
    const CString& attributePath(const CString& attributeName);
    // Replays the template body: attributes only (init) or children only (postInit).
    CError* replayTemplate(bool attributesOnly);
    void nameChild(CObject* child, const CString& requested, CString& finalName);
};

// The thread owner of the object: the first object from it up through its parents whose
// inheritsOwnerThread is 0; writes its thread id and event bridge. Null (outs untouched) when none.
CObject* findThreadOwner(CObject* object, uint32_t& threadId, CObjectEventBridge*& bridge);

// The generic create function: a new T bound to the descriptor.
template <class T>
CObject* createObjectOf(CClassDescriptor* descriptor) {
    T* object = new T();
    object->bindDescriptor(descriptor);
    return object;
}

// ---------------------------------------------------------------------------------------------------
// Template members.

template <class T>
CError* CObject::findObjectChecked(T*& out, const CString& path) {
    CObject* found = findObject(path);
    if (!found) return findErrorChecked(path, false);
    T* typed = dynamic_cast<T*>(found);
    out = typed;
    if (!typed) return findErrorChecked(path, true);
    return nullptr;
}

template <class T>
CError* CObject::findObjectByAttr(T*& out, const CString& attributeName, bool required) {
    const CString path = attributePath(attributeName);
    if (path.isEmpty()) {
        out = nullptr;
        return required ? findErrorByAttr(attributeName, path, 0) : nullptr;
    }
    CObject* found = findObject(path);
    if (!found) return findErrorByAttr(attributeName, path, 1);
    T* typed = dynamic_cast<T*>(found);
    out = typed;
    if (!typed) return findErrorByAttr(attributeName, path, 2);
    return nullptr;
}

template <class T>
CError* CObject::createChild(T*& child, const CString& tag, const CString& name, bool requireTemplate,
                             CAttrMap* pendingAttributes, CAttrMap* attributes) {
    if (requireTemplate) {
        if (CError* error = missingTemplateError(tag)) return error;
    }
    child = nullptr;
    CObject* made = nullptr;
    if (CError* error = beginCreateChild(made, tag, name)) return error;
    T* typed = dynamic_cast<T*>(made);
    if (!typed) return invalidChildClass(made, tag, name);
    child = typed;
    return finishCreateChild(made, pendingAttributes, attributes);
}

} // namespace qor
