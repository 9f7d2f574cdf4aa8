// The application start, root objects and the finish.
#include "Core/CApplication.h"

#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"

namespace qor {

namespace {

const char* const kPath = "Core/CApplication";

// Runs init, postInit and initChilds on a bare root; the error carries the line of the failing stage.
CError* initialiseBareRoot(CObject* root, int initLine, int postInitLine, int initChildsLine) {
    if (CError* error = root->init()) return addError(error, CString(kPath), initLine);
    if (CError* error = root->postInit()) return addError(error, CString(kPath), postInitLine);
    if (CError* error = root->initChilds()) return addError(error, CString(kPath), initChildsLine);
    return nullptr;
}

} // namespace

const char* const CApplication::kSharedDescription = "SharedData.xml";

CError* CApplication::init(CApplication* application,
                           std::initializer_list<const CCreatorEntry*> creatorTables,
                           const CEmbeddedResourceEntry* resourceDirectory) {
    debugPrint("Initializing application...");
    // A repeated tag stops the start here: nothing further is set up.
    if (CError* error = buildClassRegistry(creatorTables)) return addError(error, CString(kPath), 37);
    registerEmbeddedResources(resourceDirectory);
    // The shared tree is a convenience of the descriptions: a failure is reported, not fatal.
    if (CError* error = initSharedObject(application, CString(kSharedDescription))) {
        logError(error);
        delete error;
    }
    return nullptr;
}

CError* CApplication::initSharedObject(CApplication* application, const CString& name) {
    (void)application;
    if (CObject::sharedRoot()) {
        return addError(nullptr, CString(kPath), 78, CString::empty(),
                        CString("@qorstr_CApplication_initSharedObject Shared object already exists."));
    }
    CObject* root = new CObject();
    // Shared before it is built: the objects being built can reach the shared tree already, and their
    // initChilds leaves them writable.
    CObject::setSharedRoot(root);
    root->initAsRoot();
    root->setNotifyServer(nullptr);
    if (!name.isEmpty()) {
        if (CError* error = root->loadFromResource(name, true)) return addError(error, CString(kPath), 88);
        return nullptr;
    }
    return initialiseBareRoot(root, 92, 93, 94);
}

CError* CApplication::initRootObject(CApplication* application, CObject*& root, const CString& name) {
    (void)application;
    if (!CObject::sharedRoot()) {
        return addError(nullptr, CString(kPath), 147, CString::empty(),
                        CString("@qorstr_CApplication_initRootObject No shared object created."));
    }
    CObject* made = new CObject();
    made->initAsRoot();
    made->setNotifyServer(new CNotifyServer());
    CError* error = nullptr;
    if (!name.isEmpty()) {
        if ((error = made->loadFromResource(name, true))) error = addError(error, CString(kPath), 157);
    } else {
        error = initialiseBareRoot(made, 161, 162, 163);
    }
    if (error) {
        // The root owns its server: both go.
        CObject::destroyObject(made);
        return error;
    }
    root = made;
    return nullptr;
}

void CApplication::finalize(CApplication* application) {
    debugPrint("Finalizing application...");
    delete application;
}

void CApplication::unload() {
    CObject* shared = CObject::sharedRoot();
    CObject::setSharedRoot(nullptr);
    CObject::destroyObject(shared);
    clearClassRegistry();
    embeddedResourceMap.clear();
}

} // namespace qor
