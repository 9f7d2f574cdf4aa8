#include "UI/Controls/CWinErrorMessage.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"

namespace qor {

namespace {

const char* const kPath = "UI/Controls/CWinErrorMessage";

CError* thunkCopyToClipboard(CObject* object) {
    return thunkResult(static_cast<CWinErrorMessage*>(object)->onCopyToClipboard(), kPath, __LINE__);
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
