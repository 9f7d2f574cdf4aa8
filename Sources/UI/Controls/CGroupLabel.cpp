/*
 * Keeps the label's title equal to the titles of a bound value list. The "audio-routing-change"
 * event is registered for the class. initChilds binds the list, routes its "values-changed" to
 * that event and builds the title once straight away.
 */
#include "UI/Controls/CGroupLabel.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CValueList.h"

namespace qor {

namespace {

CError* thunkAudioRoutingChange(CObject* object) {
    return passOnError(static_cast<CGroupLabel*>(object)->onAudioRoutingChange());
}

} // namespace

CGroupLabel::CGroupLabel() = default;
CGroupLabel::~CGroupLabel() = default;

void CGroupLabel::registerHandlers(CClassDescriptor* d) {
    CTextViewAutoScroll::registerHandlers(d);
    d->setEventHandler(CString("audio-routing-change"), &thunkAudioRoutingChange);
}

CError* CGroupLabel::initChilds() {
    if (CError* error = CTextViewAutoScroll::initChilds()) return passError(error, fullName);
    routingLabels.bind(this, CString(), CString(), nullptr, CString("audio-routing-labels"));
    routingLabels.listen(CString("values-changed"), CString("audio-routing-change"));
    // The title is set now, before any list change arrives.
    if (CError* error = onAudioRoutingChange()) return passError(error, fullName);
    return nullptr;
}

CError* CGroupLabel::onAudioRoutingChange() {
    CString text;
    if (CValueList* list = routingLabels.resolve()) {
        const int32_t n = list->titles.count();
        for (int32_t i = 0; i < n; ++i) {
            if (i > 0) text.appendText(", ");
            // A missing title still leaves its separator, so positions stay aligned.
            if (const CString* title = list->titles[i]) text.append(*title);
        }
    }
    if (text.isEmpty()) text = CString("No active channels");
    // Channel labels are the user's text: set as it stands (mark-up applies, braces are no expression).
    if (CError* error = setAttributePlain(CString("title"), text, true)) return passError(error, fullName);
    return nullptr;
}

} // namespace qor
