// "ui:last-check-date": a text view that shows when the user last asked for the update check. Its
// "title" is a template ("(last checked on %date%)") in which every "%date%" stands for the date kept
// in the local store's item "last-check-date" ('Mmm d, yyyy'); with no date stored the view shows
// nothing. The event "check" has the child ".url-opener" open the version-check page, records today's
// date and shows it; when the page cannot be opened (no browser opener), the user is shown why and no
// date is recorded. Month names are always English, whatever the host's locale; the stored date is
// shown as it stands, never expanded.
//
// User-interface thread only.
#pragma once

#include <ctime>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CTextView.h"

namespace qor {

class CURLOpener;

class CLastCheckDate : public CTextView {
public:
    CLastCheckDate();
    ~CLastCheckDate() override;

    CError* initChilds() override;

    // "check": opens the version-check page, records today's date and shows it (only when it opened).
    virtual CError* onCheck();

    // Writes "title" from the template and the date (empty without a date).
    CError* updateTitle();

    // The local time as 'Www Mmm dd hh:mm:ss yyyy' and a line feed, English names.
    static CString timeText(const std::tm& time);
    // The date of such a time text ('Mmm d, yyyy'); empty when it is not of that form.
    static CString dateOfTimeText(const CString& text);
    // The clock the check reads; null puts the wall clock back (tests script their own).
    static void setTimeTextSource(CString (*source)());

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    CString dateText;
    CString titleTemplate;
    CTarget<CURLOpener> urlOpener;
};

} // namespace qor
