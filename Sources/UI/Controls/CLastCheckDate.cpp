/*
 * Keeps and shows the date of the user's last update check. initChilds binds the required
 * ".url-opener" child, keeps the "title" template, reads the stored date string from the local
 * store and writes the title. onCheck opens the page through that opener; only when the page
 * opened does it format the current time with timeText, cut the date out with dateOfTimeText, save
 * it back under the same store item and rewrite the title. The clock is the host's local time
 * unless setTimeTextSource installed a function; that choice sits in one file-level pointer shared
 * by every instance.
 */
#include "UI/Controls/CLastCheckDate.h"

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "UI/CURLOpener.h"

namespace qor {

namespace {

// Item name for both the load in initChilds and the save in onCheck; a date saved under one name
// is only found again under the same name.
const char* const kItem = "last-check-date";

// Null selects wallClockText; process-wide, so a source set for one instance applies to all of
// them.
CString (*timeSource)() = nullptr;

CError* thunkCheck(CObject* object) {
    return passOnError(static_cast<CLastCheckDate*>(object)->onCheck());
}

// Empty when localtime fails; dateOfTimeText then finds no five pieces and onCheck records
// nothing.
CString wallClockText() {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    return local ? CLastCheckDate::timeText(*local) : CString();
}

// Two digits, or the number with a leading character.
void appendPadded(CString& out, int value, char pad) {
    // Only values below 10 get the pad character: 7 with '0' gives "07", with ' ' gives " 7"; 12
    // is written as it is.
    if (value < 10) {
        const char text[2] = {pad, '\0'};
        out.appendText(text);
    }
    out.append(CString::fromInt(value));
}

} // namespace

CLastCheckDate::CLastCheckDate() = default;
CLastCheckDate::~CLastCheckDate() = default;

void CLastCheckDate::registerHandlers(CClassDescriptor* d) {
    CTextView::registerHandlers(d);
    d->setEventHandler(CString("check"), &thunkCheck);
}

void CLastCheckDate::setTimeTextSource(CString (*source)()) {
    timeSource = source;
}

CString CLastCheckDate::timeText(const std::tm& time) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Weekday and month outside their tables fall back to index 0 ("Sun", "Jan"), so a bad tm
    // never indexes past the arrays.
    CString out(kDays[time.tm_wday >= 0 && time.tm_wday < 7 ? time.tm_wday : 0]);
    out.appendText(" ");
    out.appendText(kMonths[time.tm_mon >= 0 && time.tm_mon < 12 ? time.tm_mon : 0]);
    out.appendText(" ");
    appendPadded(out, time.tm_mday, ' ');
    out.appendText(" ");
    appendPadded(out, time.tm_hour, '0');
    out.appendText(":");
    appendPadded(out, time.tm_min, '0');
    out.appendText(":");
    appendPadded(out, time.tm_sec, '0');
    out.appendText(" ");
    // tm_year counts from 1900, so 124 is written as 2024.
    out.append(CString::fromInt(time.tm_year + 1900));
    out.appendText("\n");
    return out;
}

CString CLastCheckDate::dateOfTimeText(const CString& text) {
    CStringArray pieces;
    text.split(pieces, ' ', true);
    // Exactly five pieces are required: weekday, month, day, time and year; anything else yields
    // an empty date, which onCheck treats as nothing to record.
    if (pieces.count() != 5) return CString();
    CString date(*pieces[1]);
    date.appendText(" ");
    // toInt drops the day's padding, so "05" or "5" both become 5; e.g. "Www Mmm  5 hh:mm:ss yyyy"
    // gives "Mmm 5, yyyy".
    date.append(CString::fromInt(pieces[2]->toInt(0)));
    date.appendText(", ");
    // The year piece still carries timeText's line feed; trim removes it.
    date.append(pieces[4]->trim());
    return date;
}

CError* CLastCheckDate::initChilds() {
    if (CError* error = CTextView::initChilds()) return passError(error, fullName);
    urlOpener.bind(this, CString(".url-opener"), CString(), nullptr, CString());
    urlOpener.isRequired = true;
    // The template is captured before the first updateTitle, because every later title write
    // replaces the attribute it was read from.
    titleTemplate = getAttrString(CString("title"));
    CByteBuffer bytes;
    CLocalData::instance().load(CString(kItem), bytes, CApplicationData::kTypeString, false);
    dateText = CString();
    if (bytes.size() != 0) {
        CMemoryReader reader(bytes.data(), bytes.size());
        // A stored value that cannot be read is logged and treated as no date, so initialisation
        // still succeeds.
        if (CError* error = reader.readString(dateText)) {
            logAndFree(error);
            dateText = CString();
        }
    }
    if (CError* error = updateTitle()) return passError(error, fullName);
    return nullptr;
}

CError* CLastCheckDate::updateTitle() {
    if (dateText.isEmpty()) {
        if (CError* error = setAttributePlain(CString("title"), CString(), true))
            return passError(error, fullName);
        return nullptr;
    }
    CString title;
    const CString marker("%date%");
    const int n = titleTemplate.length();
    int i = 0;
    while (i < n) {
        // The bounds test keeps mid inside the template. The date is inserted and the scan jumps
        // past the marker, so a "%date%" inside the date itself is never expanded.
        if (i + 6 <= n && titleTemplate.mid(i, 6) == marker) {
            title.append(dateText);
            i += 6;
            continue;
        }
        title.append(titleTemplate.mid(i, 1));
        ++i;
    }
    // The template was expanded when it was read; the date is data and stays as it stands.
    if (CError* error = setAttributePlain(CString("title"), title, true)) return passError(error, fullName);
    return nullptr;
}

CError* CLastCheckDate::onCheck() {
    // Only a check that was made is recorded: when the page could not be opened, the user is told so
    // and the date stays as it was.
    CURLOpener* opener = urlOpener.resolve();
    if (!opener) {
        // The failure is shown and the event still succeeds, so the check never surfaces as an
        // event error.
        CURLOpener::showFailure(this, raiseError(fullName, "@qorstr_CLastCheckDate_onCheck_NoOpener The update check has no page to open."));
        return nullptr;
    }
    if (CError* error = opener->openUrl()) {
        CURLOpener::showFailure(this, error);
        return nullptr;
    }
    // When the text is not of the expected form, the stored date stays as it was, but the title is
    // still rewritten below.
    const CString date = dateOfTimeText(timeSource ? timeSource() : wallClockText());
    if (!date.isEmpty()) {
        dateText = date;
        CMemoryWriteBuffer buffer(64);
        // If writing fails, the new date is shown but not stored, so it is lost at the next start.
        if (CError* error = buffer.writeString(dateText)) {
            logAndFree(error);
        } else {
            CByteBuffer bytes;
            buffer.getData(bytes, true);
            CLocalData::instance().save(CString(kItem), bytes, this, CApplicationData::kTypeString);
        }
    }
    if (CError* error = updateTitle()) return passError(error, fullName);
    return nullptr;
}

} // namespace qor
