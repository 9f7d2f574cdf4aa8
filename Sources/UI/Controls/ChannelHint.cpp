/*
 * Joins the list's item texts and splices the result into each "%s" of the template.
 */
#include "UI/Controls/ChannelHint.h"

#include "UI/CValueList.h"

namespace qor {

CString channelHintText(const CString& hintTemplate, const CValueList& channels) {
    CString joined;
    for (int i = 0; i < channels.items.count(); ++i) {
        if (i > 0) joined.appendText(", ");
        // A null item still gets its separator, which leaves an empty slot between the commas.
        if (channels.items[i]) joined.append(*channels.items[i]);
    }
    if (joined.isEmpty()) joined = CString("N/A");
    CString hintText;
    const int length = hintTemplate.length();
    int from = 0;
    // Stopping at i + 1 < length keeps the pair check in range. For example, "In: %s" with items L
    // and R gives "In: L, R".
    for (int i = 0; i + 1 < length; ++i) {
        if (hintTemplate.charAt(i) == '%' && hintTemplate.charAt(i + 1) == 's') {
            hintText.append(hintTemplate.mid(from, i - from));
            hintText.append(joined);
            from = i + 2;
            ++i;
        }
    }
    // Appends the tail after the last "%s", or the whole template when it has none.
    hintText.append(hintTemplate.mid(from));
    return hintText;
}

} // namespace qor
