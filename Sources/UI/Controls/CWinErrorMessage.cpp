#include "UI/Controls/CWinErrorMessage.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"

namespace qor {

namespace {

CError* thunkCopyToClipboard(CObject* object) {
    return passOnError(static_cast<CWinErrorMessage*>(object)->onCopyToClipboard());
}

} // namespace

void CWinErrorMessage::registerHandlers(CClassDescriptor* d) {
    CView::registerHandlers(d);
    d->setEventHandler(CString("copy-to-clipboard"), &thunkCopyToClipboard);
}

CError* CWinErrorMessage::onCopyToClipboard() {
    getAttrString(CString("title-message")).copyToClipboard();
    return nullptr;
}

} // namespace qor
