// Feeds bytes to the texts the dynamic lists read: a value-list entry split into its title and item id
// with a separator of zero to three characters, and the not-available marker added and stripped.
// Nothing may crash; the title is a prefix of the entry (the whole entry when the separator does not
// occur); a split whose id is not the entry's index has a value text that reads back as that id;
// marking never marks twice and stripping a marked title gives the title back.
//
// The first byte gives the separator's length (0 to 3) and whether the texts are 16-bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/CString.h"
#include "UI/CDynList.h"
#include "UI/CDynListValueList.h"

using namespace qor;

namespace {

CString textOf(const std::string& bytes, bool wide) {
    if (!wide) return CString(bytes.c_str());
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    return CString::fromUtf16(units.c_str(), int(units.size()));
}

bool startsWith(const CString& text, const CString& head) {
    if (head.length() > text.length()) return false;
    for (int i = 0; i < head.length(); ++i)
        if (text.charAt(i) != head.charAt(i)) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const size_t separatorLength = control & 3;
    const bool wide = (control & 4) != 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (char& c : rest)
        if (c == '\0') c = ' ';
    const size_t unit = wide ? 2 : 1;
    const size_t cut = separatorLength * unit < rest.size() ? separatorLength * unit : rest.size();
    const CString separator = textOf(rest.substr(0, cut), wide);
    const CString entry = textOf(rest.substr(cut), wide);

    CString title;
    int32_t id = 0;
    const int32_t index = int32_t(size);
    CDynListValueList::splitEntry(entry, separator, index, title, id);
    if (!startsWith(entry, title)) std::abort();
    if (title.length() > entry.length()) std::abort();
    if (title.length() == entry.length() && title != entry) std::abort();
    if (id != index) {
        // The id came from the text after the separator.
        const CString value = entry.mid(title.length() + separator.length());
        bool ok = false;
        if (value.toInt(0, &ok) != id || !ok) std::abort();
    }

    const CString marked = markTitleNA(entry, false);
    if (!hasTitleNA(marked)) std::abort();
    if (markTitleNA(marked, false) != marked) std::abort();
    const CString stripped = markTitleNA(marked, true);
    if (hasTitleNA(entry) ? stripped != markTitleNA(entry, true) : stripped != entry) std::abort();
    if (marked.isWide() != entry.isWide() && !entry.isEmpty()) std::abort();
    return 0;
}
