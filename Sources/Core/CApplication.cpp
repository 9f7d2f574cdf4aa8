// The application start, root objects and the finish.
#include "Core/CApplication.h"

#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"

namespace qor {

namespace {

// Runs init, postInit and initChilds on a bare root; the error carries the line of the failing stage.
CError* initialiseBareRoot(CObject* root) {
    if (CError* error = root->init()) return passError(error);
    if (CError* error = root->postInit()) return passError(error);
    if (CError* error = root->initChilds()) return passError(error);
    return nullptr;
}

} // namespace

const char* const CApplication::kSharedDescription = "SharedData.xml";

CError* CApplication::init(CApplication* application,
                           std::initializer_list<const CCreatorEntry*> creatorTables,
                           const CEmbeddedResourceEntry* resourceDirectory) {
    debugPrint("Initializing application...");
    // A repeated tag stops the start here: nothing further is set up.
    if (CError* error = buildClassRegistry(creatorTables)) return passError(error);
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
        return raiseError(CString::empty(),
                          CString("@qorstr_CApplication_initSharedObject Shared object already exists."));
    }
    CObject* root = new CObject();
    // Shared before it is built: the objects being built can reach the shared tree already, and their
    // initChilds leaves them writable.
    CObject::setSharedRoot(root);
    root->initAsRoot();
    root->setNotifyServer(nullptr);
    if (!name.isEmpty()) {
        if (CError* error = root->loadFromResource(name, true)) return passError(error);
        return nullptr;
    }
    return initialiseBareRoot(root);
}

CError* CApplication::initRootObject(CApplication* application, CObject*& root, const CString& name) {
    (void)application;
    if (!CObject::sharedRoot()) {
        return raiseError(CString::empty(),
                          CString("@qorstr_CApplication_initRootObject No shared object created."));
    }
    CObject* made = new CObject();
    made->initAsRoot();
    made->setNotifyServer(new CNotifyServer());
    CError* error = nullptr;
    if (!name.isEmpty()) {
        if ((error = made->loadFromResource(name, true))) error = passError(error);
    } else {
        error = initialiseBareRoot(made);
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
