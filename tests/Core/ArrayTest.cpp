// Growth, storage moves and ownership rules of CArray and CPtrArray.
#include "Core/CArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using qor::CArray;
using qor::CPtrArray;

namespace {

// Appends 1..n and checks capacity and storage after each append, and that the elements survive
// every move of the storage.
template <class T, int InlineBytes>
void checkGrowth(const std::vector<int>& capacities, int inlineUpTo) {
    // Starts from an empty array with no storage at all, so the first append must allocate.
    CArray<T, InlineBytes> array;
    EXPECT_EQ(array.count(), 0);
    EXPECT_EQ(array.capacity(), 0);
    EXPECT_EQ(array.data(), nullptr);
    // Appends one element per entry of capacities, then checks the capacity against that entry and
    // every stored element against its fill byte. The elements have to survive each move between
    // inline and heap storage.
    for (size_t i = 0; i < capacities.size(); ++i) {
        SCOPED_TRACE(i + 1);
        T value{};
        // Fills every byte of element i with i + 1 (1 to 16 here), so each element has its own
        // pattern. A slot that is lost or shifted during a move then fails the memcmp below.
        std::memset(&value, int(i + 1), sizeof(T));
        T& stored = array.append(value);
        // append returns a reference to the slot inside the array, not to the argument.
        EXPECT_EQ(&stored, array.at(int(i)));
        EXPECT_EQ(array.count(), int(i + 1));
        EXPECT_EQ(array.capacity(), capacities[i]);
        // inlineUpTo is one more than the largest capacity that still fits inline. For example, 32
        // bytes hold four 8-byte elements, so capacities 1 and 3 stay inline and 7 does not.
        EXPECT_EQ(array.isInline(), array.capacity() <= inlineUpTo);
        for (size_t k = 0; k <= i; ++k) {
            T expected{};
            std::memset(&expected, int(k + 1), sizeof(T));
            EXPECT_EQ(std::memcmp(array.at(int(k)), &expected, sizeof(T)), 0) << "element " << k;
        }
    }
}

struct Record { // the 24-byte record of the 48-byte instance
    void* object;
    int32_t index;
    double value;
};

} // namespace

TEST(Array, GrowthAndStorageMoves) {
    // Sixteen appends. Each time the array is full, the capacity becomes twice the old one plus
    // one: 1, 3, 7, 15, 31.
    const std::vector<int> caps = {1, 3, 3, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15, 15, 31};
    {
        SCOPED_TRACE("8-byte elements: 1 and 3 inline, 7 on the heap");
        checkGrowth<int64_t, 32>(caps, 4);
        checkGrowth<void*, 32>(caps, 4);
    }
    {
        SCOPED_TRACE("4-byte elements: 1, 3 and 7 inline, 15 on the heap");
        checkGrowth<int32_t, 32>(caps, 8);
    }
    {
        SCOPED_TRACE("24-byte records in 48 bytes: 1 inline, 3 on the heap");
        // 48 bytes hold two 24-byte records, so capacity 1 stays inline and the step to 3 moves
        // the records to the heap.
        checkGrowth<Record, 48>(caps, 2);
    }
}

TEST(Array, FourthAppendOfPointersMovesToTheHeap) {
    CArray<void*> array;
    int a, b, c, d;
    array.append(&a);
    array.append(&b);
    array.append(&c);
    EXPECT_TRUE(array.isInline());
    EXPECT_EQ(array.capacity(), 3);
    // The fourth append needs capacity 7, which does not fit the default inline storage. All three
    // earlier pointers must be copied to the new block.
    array.append(&d);
    EXPECT_FALSE(array.isInline());
    EXPECT_EQ(array.capacity(), 7);
    EXPECT_EQ(array[0], &a);
    EXPECT_EQ(array[1], &b);
    EXPECT_EQ(array[2], &c);
    EXPECT_EQ(array[3], &d);
}

TEST(Array, SetCountOfPointersFillsNullAndOnlyLowersTheCount) {
    CArray<int*> array;
    array.setCount(5);
    EXPECT_EQ(array.count(), 5);
    EXPECT_EQ(array.capacity(), 7); // 0 -> 1 -> 3 -> 7
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(array[i], nullptr) << i;
    int x = 0;
    array[1] = &x;
    array[4] = &x;
    array.setCount(2);
    EXPECT_EQ(array.count(), 2);
    EXPECT_EQ(array.capacity(), 7);
    EXPECT_EQ(array[1], &x);
    array.setCount(5); // slots that come back are null again
    // Shrinking the count left slot 1 untouched. Slot 4 was beyond the count, so it is refilled
    // with null rather than keeping &x.
    EXPECT_EQ(array[1], &x);
    EXPECT_EQ(array[4], nullptr);
    // Setting the count it already has changes nothing.
    array.setCount(5);
    EXPECT_EQ(array.count(), 5);
}

TEST(Array, SetCountGrowsByTheSameRule) {
    struct Case {
        int from;
        int to;
        int capacity;
    };
    // Each case is a starting count, a target count and the expected capacity. For example, 1 ->
    // 100 grows through 3, 7, 15, 31, 63 to 127, the first capacity of the form 2^k - 1 that holds
    // 100. 0 -> 0 allocates nothing.
    const Case cases[] = {{0, 1, 1}, {0, 3, 3}, {0, 4, 7}, {0, 8, 15}, {3, 8, 15}, {1, 100, 127}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        CArray<int64_t> array;
        for (int i = 0; i < c.from; ++i)
            array.append(i);
        array.setCount(c.to);
        EXPECT_EQ(array.count(), c.to);
        EXPECT_EQ(array.capacity(), c.from == 0 && c.to == 0 ? 0 : c.capacity);
        // Only the elements that existed before and are still within the new count are checked.
        for (int i = 0; i < c.from && i < c.to; ++i)
            EXPECT_EQ(array[i], i);
    }
}

TEST(Array, SetCapacityBackIntoTheInlineStorage) {
    CArray<int32_t> array;
    for (int i = 0; i < 9; ++i)
        array.append(i * 11);
    EXPECT_FALSE(array.isInline());
    array.setCount(3);
    // Three elements in capacity 7 take 28 bytes, so they fit inline again and are copied back
    // from the heap.
    array.setCapacity(7);
    EXPECT_TRUE(array.isInline());
    EXPECT_EQ(array.capacity(), 7);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(array[i], i * 11);
    array.setCapacity(7); // already inline: nothing moves
    EXPECT_TRUE(array.isInline());
}

TEST(Array, AppendOfOwnElementWhileGrowing) {
    CArray<int64_t> array;
    for (int i = 0; i < 7; ++i)
        array.append(100 + i);
    // The array is full at 7, so the next append has to move to a capacity-15 block.
    ASSERT_EQ(array.count(), array.capacity());
    array.append(array[0]); // the argument lives in the block that moves
    EXPECT_EQ(array[7], 100);
    // No move happens now (8 of 15), but inserting at 0 shifts the argument's own slot from index
    // 7 to 8. The value must be read before the shift.
    array.insertAt(0, array[7]);
    EXPECT_EQ(array[0], 100);
    EXPECT_EQ(array[8], 100);
}

TEST(Array, InsertAndRemove) {
    CArray<int32_t> array;
    for (int v : {1, 2, 4})
        array.append(v);
    // Trace: {1,2,4} becomes {1,2,3,4}, then inserting 0 at the front gives {0,1,2,3,4}. Inserting
    // at index 5, equal to the count, appends, which gives 0 to 5.
    array.insertAt(2, 3);
    array.insertAt(0, 0);
    array.insertAt(5, 5);
    ASSERT_EQ(array.count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(array[i], i);
    // Removing index 0, then 4, then 1 leaves {1,3,4}: the indexes refer to the array as it is
    // after each removal.
    array.removeAt(0);
    array.removeAt(4);
    array.removeAt(1);
    std::vector<int> rest(array.begin(), array.end());
    EXPECT_EQ(rest, (std::vector<int>{1, 3, 4}));
}

TEST(Array, CopiesAndMovesOwnTheirStorage) {
    // The counts cover an empty array, inline storage, an array that exactly fills the inline
    // storage, and heap storage (capacity 15).
    for (int n : {0, 2, 4, 9}) {
        SCOPED_TRACE(n);
        CArray<int64_t> source;
        for (int i = 0; i < n; ++i)
            source.append(i * 3);
        CArray<int64_t> copy(source);
        ASSERT_EQ(copy.count(), n);
        if (n) {
            EXPECT_NE(copy.data(), source.data());
        }
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(copy[i], i * 3);
        CArray<int64_t> assigned;
        assigned.append(77);
        // Assignment replaces the earlier content (77) and takes the source's count, including
        // when the source is empty.
        assigned = source;
        ASSERT_EQ(assigned.count(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(assigned[i], i * 3);

        CArray<int64_t> moved(std::move(copy));
        // The moved-from array is left empty, with no storage of its own.
        EXPECT_EQ(copy.count(), 0);
        EXPECT_EQ(copy.data(), nullptr);
        ASSERT_EQ(moved.count(), n);
        if (n) {
            // Moving keeps the inline or heap choice consistent with the capacity; four 8-byte
            // elements are the inline limit here.
            EXPECT_EQ(moved.isInline(), moved.capacity() <= 4);
        }
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(moved[i], i * 3);
        moved.append(-1); // the moved storage is usable
        EXPECT_EQ(moved[n], -1);
    }
}

namespace {

// An element that records its deletion and what the owning array looked like at that moment.
struct Tracked {
    // Both statics are shared by every Tracked. Each test sets them before any element can be
    // destroyed, because the destructor dereferences both.
    static std::vector<std::string>* log;
    static const CPtrArray<Tracked>* owner;
    std::string name;
    // Records the name and the owner's count at the moment of deletion, so a test can check the
    // order of deletions and how far the count had dropped.
    ~Tracked() { log->push_back(name + "@" + std::to_string(owner->count())); }
};
std::vector<std::string>* Tracked::log = nullptr;
const CPtrArray<Tracked>* Tracked::owner = nullptr;

} // namespace

TEST(PtrArray, DeletesLastFirstAndSkipsNull) {
    std::vector<std::string> log;
    Tracked::log = &log;
    {
        // Slots 1 and 4 hold null. Destruction walks from the last slot down and deletes only the
        // non-null ones.
        CPtrArray<Tracked> array;
        Tracked::owner = &array;
        array.append(new Tracked{"first"});
        array.append(nullptr);
        array.append(new Tracked{"second"});
        // appendNew creates a default Tracked, appends it and returns the pointer, so its name is
        // set afterwards.
        array.appendNew()->name = "third";
        array.append(nullptr);
        EXPECT_EQ(array.count(), 5);
    }
    // Each destructor saw the array already shortened to the element's own index.
    EXPECT_EQ(log, (std::vector<std::string>{"third@3", "second@2", "first@0"}));
}

TEST(PtrArray, ClearOwnedLeavesAUsableEmptyArray) {
    std::vector<std::string> log;
    Tracked::log = &log;
    CPtrArray<Tracked> array;
    Tracked::owner = &array;
    for (int i = 0; i < 6; ++i)
        array.appendNew()->name = std::to_string(i);
    // Six pointers do not fit inline, so clearOwned also has to release a heap block.
    EXPECT_FALSE(array.isInline());
    array.clearOwned();
    // Each element saw the count lowered to its own index: the last element is deleted first, with
    // count 5.
    EXPECT_EQ(log, (std::vector<std::string>{"5@5", "4@4", "3@3", "2@2", "1@1", "0@0"}));
    EXPECT_EQ(array.count(), 0);
    EXPECT_EQ(array.capacity(), 0);
    EXPECT_EQ(array.data(), nullptr);
    // The released block is not used again.
    log.clear();
    for (int i = 0; i < 6; ++i)
        array.appendNew()->name = "again" + std::to_string(i);
    EXPECT_EQ(array.count(), 6);
    EXPECT_EQ(array[5]->name, "again5");

    // deleteElements keeps the storage.
    const int capacity = array.capacity();
    Tracked** storage = array.data();
    array.deleteElements();
    // The log was cleared before the second round, so these are exactly the six "again" elements.
    EXPECT_EQ(log.size(), 6u);
    EXPECT_EQ(array.count(), 0);
    EXPECT_EQ(array.capacity(), capacity);
    EXPECT_EQ(array.data(), storage);
}

TEST(Array, ArraysAllocatedByThemselvesComeFromThePool) {
    auto* array = new CArray<int32_t>;
    // Twenty appends grow the capacity to 31, so the element block holds 31 int32 values.
    for (int i = 0; i < 20; ++i)
        array->append(i);
#ifndef QOR_POOL_PASSTHROUGH
    // Both the array object created with new and its element block carry the size-class marker of
    // the small-block allocator. The check is left out when QOR_POOL_PASSTHROUGH is defined.
    EXPECT_EQ(qor::CSmallBlockAllocator::markerOf(array),
              qor::CSmallBlockAllocator::sizeClassOf(sizeof(CArray<int32_t>)));
    EXPECT_EQ(qor::CSmallBlockAllocator::markerOf(array->data()),
              qor::CSmallBlockAllocator::sizeClassOf(31 * sizeof(int32_t)));
#endif
    delete array;
}
