// The dynamic-list interface that text views read: the base operations, the item cache and its
// look-ups, getList and getItemTitle, and the not-available marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAttrValue.h"
#include "UI/CDynList.h"

using qor::CDynList;
using qor::CString;
using qor::markTitleNA;

namespace {

// A source with fixed titles that records the ids (when given) and counts its builds.
struct Source : CDynList {
    // Appends one title per name and gives only the first ids.size() items a record, so an empty
    // ids vector records nothing; builds counts every call.
    void getItems(int32_t listId, qor::CStringArray& titles) override {
        ++builds;
        for (size_t i = 0; i < names.size(); ++i) {
            titles.append(CString(names[i].c_str()));
            if (i < ids.size()) recordItem(listId, int32_t(i)).itemId = ids[i];
        }
        // Records item 1 for the mark alone, whether or not ids are set, so its itemId is not an
        // id from ids.
        if (markSecond) recordItem(listId, 1).isNotAvailable = true;
    }
    std::vector<std::string> names{"a", "b", "c"};
    std::vector<int32_t> ids;
    bool markSecond = false;
    // The tests compare this count before and after look-ups to tell a cache hit from a rebuild.
    int builds = 0;
};

} // namespace

TEST(TextDynList, BaseOperations) {
    Source s;
    EXPECT_EQ(s.getChildListId(-1, 5), 0);
    EXPECT_EQ(s.getChildListId(0, 0), -1);
    EXPECT_EQ(s.getChildListId(5, 0), -1);
    EXPECT_EQ(s.getActiveItem(0), -1);
    qor::CAttrMap attributes;
    // The map is made non-empty first, so the isEmpty check below shows that getItemAttributes
    // empties it.
    attributes.findOrInsert(CString("x"));
    EXPECT_EQ(s.getItemAttributes(0, 0, attributes), nullptr);
    EXPECT_TRUE(attributes.isEmpty());
}

TEST(TextDynList, CachedLookUps) {
    Source s;
    // Id 7 appears twice: findItemById answers with the first index, 0, and item 3 lies one past
    // the three items.
    s.ids = {7, 3, 7};
    EXPECT_EQ(s.findItemById(0, 7), 0);
    EXPECT_EQ(s.builds, 1);
    EXPECT_EQ(s.findItemById(0, 3), 1);
    EXPECT_EQ(s.findItemById(0, 9), -1);
    EXPECT_EQ(s.getItemId(0, 2), 7);
    EXPECT_EQ(s.getItemId(0, 3), -1);
    EXPECT_EQ(s.builds, 1);
    // Emptying the cache makes the next look-up build again, taking builds from 1 to 2.
    s.itemCache.clear();
    EXPECT_EQ(s.getItemId(0, 1), 3);
    EXPECT_EQ(s.builds, 2);

    // A source that records nothing is built at every look-up, until getList made the entry.
    Source none;
    EXPECT_EQ(none.findItemById(0, 0), -1);
    EXPECT_EQ(none.getItemId(0, 0), -1);
    EXPECT_FALSE(none.isItemNotAvailable(0, 0));
    // Three look-ups, three builds: with no record, nothing is cached between them.
    EXPECT_EQ(none.builds, 3);
    qor::CStringArray titles;
    titles.append(CString("old"));
    none.getList(0, titles, true);
    EXPECT_TRUE(none.mode);
    // The old title is gone: getList replaces the array's contents rather than appending, giving 3
    // titles, not 4.
    ASSERT_EQ(titles.count(), 3);
    EXPECT_EQ(titles[0]->toUtf8(), "a");
    EXPECT_EQ(none.getItemId(0, 0), -1);
    // getList was the fourth build; the look-up after it reuses the entry getList made, though
    // that entry holds no ids.
    EXPECT_EQ(none.builds, 4);

    // A record made only for the mark.
    Source marked;
    marked.markSecond = true;
    EXPECT_TRUE(marked.isItemNotAvailable(0, 1));
    EXPECT_FALSE(marked.isItemNotAvailable(0, 0));
    EXPECT_EQ(marked.getItemId(0, 1), -1);
}

TEST(TextDynList, GetListDropsOnlyItsOwnRecords) {
    Source s;
    s.ids = {1, 2, 3};
    qor::CStringArray titles;
    s.getList(0, titles, false);
    // Lists 0 and 4 keep separate records, so rebuilding list 0 without ids leaves list 4's id 3
    // at item 2.
    s.getList(4, titles, false);
    s.ids = {};
    s.getList(0, titles, false);
    EXPECT_EQ(s.getItemId(0, 0), -1);
    EXPECT_EQ(s.getItemId(4, 2), 3);
}

TEST(TextDynList, ItemTitles) {
    Source s;
    EXPECT_EQ(s.getItemTitle(0, 1, true).toUtf8(), "b");
    EXPECT_TRUE(s.mode);
    // Index -1 and index 3, one past the last of three items, both give an empty title.
    EXPECT_TRUE(s.getItemTitle(0, -1, false).isEmpty());
    EXPECT_TRUE(s.getItemTitle(0, 3, false).isEmpty());
}

TEST(TextDynList, NotAvailableMarker) {
    const struct {
        const char* title;
        bool remove;
        const char* result;
    } rows[] = {
        {"Preset", false, "[N/A]Preset"}, {"[N/A]Preset", false, "[N/A]Preset"},
        {"[N/A]Preset", true, "Preset"},  {"[N/A]", true, ""},
        {"", false, "[N/A]"},             {"[n/a]x", false, "[N/A][n/a]x"},
        {"[N/", false, "[N/A][N/"},       {"Plain", true, "Plain"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const CString title(row.title);
        // Matching is exact and case-sensitive: "[n/a]" and a cut-off "[N/" get the marker added,
        // and removing from an unmarked title leaves it as it is.
        EXPECT_EQ(markTitleNA(title, row.remove).toUtf8(), row.result);
        // markTitleNA returns a new string and leaves its argument unchanged.
        EXPECT_EQ(title.toUtf8(), row.title);
    }
    // 16-bit titles compare by character code too.
    CString wide = CString::fromUtf16(u"[N/A]\u20ac");
    EXPECT_EQ(markTitleNA(wide, true).toUtf16(), std::u16string(u"\u20ac"));
}
