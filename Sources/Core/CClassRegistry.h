// The class registry: creation tag -> create function and class descriptor.
//
// Every object is made by tag. A creator table (rows of CCreatorEntry, closed by a row without a create
// function) lists the tags of the framework's classes; the application start enters it row by row into
// the process-wide registry, giving each row a new CClassDescriptor that the row's registration
// function fills with the class's attribute and event handlers by name. From then on the registry, the
// descriptors and the base descriptor are only read, from any thread, without a lock.
//
// Taking part, for a class T derived from CObject:
//   - a registration function `static void registerHandlers(CClassDescriptor* d)` that first calls its
//     base class's registration and then enters its own names (setAttributeHandler, setEventHandler,
//     setParamEventHandler); a class without handlers of its own simply inherits the base's function;
//   - thunks: static functions that call one virtual operation and pass its error on with a location
//     (passOnError, Core/CError.h); a thunk template takes the table entry's __LINE__ and passes on
//     with the registering file and that line, so that each handler's error names its registration;
//   - one row in its subsystem's creator table: QOR_CREATOR("tag", T) (needs Core/CObject.h).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Core/CError.h"
#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qor {

class CObject;
class CError;
class CClassDescriptor;

// Event handlers: without parameters, and with the event's parameter map.
using CEventThunk = CError* (*)(CObject* object);
using CEventParamThunk = CError* (*)(CObject* object, CAttrMap* params);

// A class's create function (allocates and constructs the object, then binds it to the descriptor) and
// its handler-registration function.
using CCreateFunction = CObject* (*)(CClassDescriptor* descriptor);
using CRegisterHandlersFunction = void (*)(CClassDescriptor* descriptor);

struct CEventHandlerRecord {
    CEventThunk handler = nullptr;           // the handler of an event without parameters
    CEventParamThunk paramHandler = nullptr; // the handler of an event with parameters
    bool takesParams = false;                // true: dispatched to paramHandler with the parameter map
};

// One row of a creator table.
struct CCreatorEntry {
    const char* tag;
    CCreateFunction create;
    CRegisterHandlersFunction registerHandlers;
};

// The handlers of one class by name.
class CClassDescriptor : public CCheckedObject {
public:
    CClassDescriptor() = default;
    CClassDescriptor(const CClassDescriptor&) = delete;
    CClassDescriptor& operator=(const CClassDescriptor&) = delete;

    // The record of the event name, created empty when absent.
    CEventHandlerRecord& findOrInsertEventHandler(const CString& name);

    // Entries are made by find-or-insert and then assigned: a name entered again (by a subclass, say)
    // replaces the earlier handler.
    void setAttributeHandler(const CString& name, CAttrHandlerThunk thunk);
    void setEventHandler(const CString& name, CEventThunk handler);           // takesParams false
    void setParamEventHandler(const CString& name, CEventParamThunk handler); // takesParams true

    // The registered thunk of an attribute name, or null.
    CAttrHandlerThunk findAttributeHandler(const CString& name) const;

    CMap<CString, CAttrHandlerThunk> attributeHandlers;
    CMap<CString, CEventHandlerRecord> eventHandlers;
};

struct CClassRegistryEntry {
    CCreateFunction create = nullptr;
    CClassDescriptor* descriptor = nullptr;
};

// Tag -> {create function, descriptor}.
class CClassRegistry : public CCheckedObject {
public:
    // The entry of the tag, created empty when absent.
    CClassRegistryEntry& findOrInsert(const CString& tag);
    // The entry of the tag, or null when the tag is not registered.
    const CClassRegistryEntry* find(const CString& tag) const;
    int count() const { return entries.count(); }
    void clear() { entries.clear(); }

    CMap<CString, CClassRegistryEntry> entries;
};

// The process-wide registry.
CClassRegistry& classRegistry();
// The process-wide descriptors in the order of their creation; deleting them (last first) is part of
// the library's unload.
CPtrArray<CClassDescriptor>& classDescriptors();
// The descriptor of roots and of objects made for unregistered tags: only the CObject registrations.
CClassDescriptor& baseDescriptor();

// Building the registry, the first steps of the application start:
// 1. registers "release-child-bridged" in the base descriptor;
// 2. for each row of each table, in order, up to the first row without a create function: makes a new
//    descriptor (appended to classDescriptors), runs the row's registration function with it and enters
//    the row with CObject::registerCreator.
// A repeated tag returns the registerCreator error at once (the rows before stay registered); the caller
// adds its own location.
CError* buildClassRegistry(std::initializer_list<const CCreatorEntry*> tables);
CError* buildClassRegistry(const CCreatorEntry* table);

// The unload's part (and a fresh start for tests): empties the registry, deletes the descriptors from
// the last to the first and empties the base descriptor. Objects made from the registry must be gone.
void clearClassRegistry();

// The creator table of the object model's own classes ("core:object" and the other tags served by the
// plain object), closed by an empty row.
const CCreatorEntry* coreCreatorTable();

// The shared stubs that serve as default implementations of many operations: the first succeeds and
// the second does nothing, whatever they are given.
template <class... Args>
inline CError* returnNoError(Args&&...) {
    return nullptr;
}
template <class... Args>
inline void doNothing(Args&&...) {}

} // namespace qor

// One creator row for class T with tag `tag`: the generic create function of T (qor::createObjectOf<T>,
// declared in Core/CObject.h) and T's registration function (inherited from its base when T has none).
// Classes whose creation needs more write their row by hand: {tag, &T::create, &T::registerHandlers}.
#define QOR_CREATOR(tag, Class)                                                                              \
    ::qor::CCreatorEntry {                                                                                   \
        tag, &::qor::createObjectOf<Class>, &Class::registerHandlers                                         \
    }
// The row that closes a creator table.
#define QOR_CREATOR_END                                                                                      \
    ::qor::CCreatorEntry {                                                                                   \
        "", nullptr, nullptr                                                                                 \
    }
