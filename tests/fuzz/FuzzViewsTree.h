// The shared tree of the view fuzz targets, built once per program: the class registry with the view
// classes and `extra` (which must give "fuzz:dynamic-palette"), a root with a notify server, its object
// "ui" with the window shared data and the dynamic palette "ui.palette".
#pragma once

#include <cstdlib>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"

namespace fuzzsupport {

inline qor::CObject* viewsTree(const qor::CCreatorEntry* extra) {
    using namespace qor;
    static CObject* root = [extra] {
        if (CError* error = buildClassRegistry({coreCreatorTable(), windowCreatorTable(), CView::creatorTable(), extra}))
            std::abort();
        CObject* made = CObject::create(&baseDescriptor());
        made->initAsRoot();
        made->setNotifyServer(new CNotifyServer());
        CObject::setSharedRoot(made);
        CObject* ui = nullptr;
        logAndFree(made->createChild(ui, CString("core:object"), CString("ui"), false, nullptr, nullptr));
        CObject* shared = nullptr;
        logAndFree(ui->createChild(shared, CString("ui:window-shared-data"), CString("window-shared-data"), false,
                                   nullptr, nullptr));
        CObject* palette = nullptr;
        logAndFree(ui->createChild(palette, CString("fuzz:dynamic-palette"), CString("palette"), false, nullptr,
                                   nullptr));
        if (!shared || !palette) std::abort();
        return made;
    }();
    return root;
}

} // namespace fuzzsupport
