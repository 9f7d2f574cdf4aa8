// The application object: the start of the framework (class registry, embedded resources, shared tree),
// the making of further root objects, and the finish.
//
// The plug-in's start makes one CApplication and calls init once, with the creator tables of every
// subsystem and the library's embedded resource directory; when init fails it calls finalize and refuses
// the load. The audio wrapper and the editor make their roots with initRootObject. The library's unload
// calls finalize when the application object exists, then unload.
//
// init and finalize/unload run on the thread that loads and unloads the library, before and after any
// other use. The registry, the descriptors and the resource map are written only there.
#pragma once

#include <initializer_list>

#include "Core/CCheckedObject.h"
#include "Core/CClassRegistry.h"
#include "Core/CString.h"

namespace qor {

class CError;
class CObject;
struct CEmbeddedResourceEntry;

class CApplication : public CCheckedObject {
public:
    CApplication() = default;
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    // The name of the shared tree's description.
    static const char* const kSharedDescription; // "SharedData.xml"

    // Builds the class registry from the tables (in order; each closed by an empty row), registers the
    // embedded resources of the directory (may be null) and builds the shared tree from
    // "SharedData.xml". A repeated tag returns its error at once: the later rows, the resources and the
    // shared tree are not set up. A failure while building the shared tree is written to the debug log
    // and not passed on; the shared root then keeps what was built.
    static CError* init(CApplication* application, std::initializer_list<const CCreatorEntry*> creatorTables,
                        const CEmbeddedResourceEntry* resourceDirectory);
    // Makes the shared root (set before its tree is built, so that the objects being built reach it)
    // and builds it from the named description, or runs the three stages on the bare root for an empty
    // name. The shared tree has no notification server. After a failure the shared root stays set.
    static CError* initSharedObject(CApplication* application, const CString& name);
    // Makes a root with a notification server of its own and builds it from the named description, or
    // runs the three stages on the bare root for an empty name. On failure the root and its server are
    // destroyed and `root` is not touched.
    static CError* initRootObject(CApplication* application, CObject*& root, const CString& name);
    // Writes "Finalizing application..." and frees the application object (null is ignored).
    static void finalize(CApplication* application);

    // The library's unload, after finalize: clears the shared-root pointer, then destroys the old shared
    // tree, then frees the class registry, the descriptors (last first) and the embedded resource map.
    static void unload();
};

} // namespace qor
