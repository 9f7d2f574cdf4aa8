// CMap and CSet: differential runs against std::map and std::set with the red-black invariants
// checked after every step, and the removal, copy, iteration and key-order rules.
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using qor::CMap;
using qor::CMapNodeBase;
using qor::CMapTree;
using qor::CSet;

namespace {

constexpr int32_t kBlack = CMapNodeBase::kBlack;
constexpr int32_t kRed = CMapNodeBase::kRed;

// Checks the subtree below node; returns its black height (the header counts as one black node).
int checkSubtree(const CMapNodeBase* node, const CMapNodeBase* header, int& nodes, std::string& fault) {
    // The header stands in for every missing child, and returning 1 counts it as a black leaf; a
    // black node with two leaf links therefore has black height 2.
    if (node == header) return 1;
    ++nodes;
    if (node->colour != kBlack && node->colour != kRed) fault = "bad colour";
    for (const CMapNodeBase* child : {node->left, node->right}) {
        if (!child) fault = "null child link";
        // Returning at the first fault keeps a null child from being dereferenced below.
        if (!fault.empty()) return 0;
        if (child == header) continue;
        if (child->parent != node) fault = "child's parent link is wrong";
        // The parent and red-red checks run only on real children; links to the header are
        // skipped.
        if (node->colour == kRed && child->colour == kRed) fault = "red node with a red child";
    }
    if (!fault.empty()) return 0;
    const int left = checkSubtree(node->left, header, nodes, fault);
    const int right = checkSubtree(node->right, header, nodes, fault);
    // Both sides must reach the header through the same number of black nodes; for example, a
    // black node with two red children gets 1 from each child and returns 2.
    if (fault.empty() && left != right) fault = "unequal black heights";
    // A red node adds nothing to the height it passes up, and a black node adds one.
    return left + (node->colour == kBlack ? 1 : 0);
}

// Every structural rule of the tree; keys are checked for strict order through the given walk.
template <class Tree>
void checkTree(const Tree& tree) {
    const CMapNodeBase* header = tree.header();
    // The header's own left and right links point back at itself, and it is black; only real nodes
    // hang below it.
    ASSERT_EQ(header->left, header) << "header's left link";
    ASSERT_EQ(header->right, header) << "header's right link";
    ASSERT_EQ(header->colour, kBlack) << "header's colour";
    const CMapNodeBase* root = tree.rootNode();
    ASSERT_NE(root, nullptr);
    // In an empty tree the root pointer is the header itself and there is no first node.
    if (tree.count() == 0) {
        ASSERT_EQ(root, header) << "empty map's root is its header";
        ASSERT_EQ(tree.firstNode(), nullptr);
        return;
    }
    ASSERT_NE(root, header);
    // The root's parent is null, not the header, so an upward walk stops at null.
    ASSERT_EQ(root->parent, nullptr) << "root's parent";
    ASSERT_EQ(root->colour, kBlack) << "root's colour";
    int nodes = 0;
    std::string fault;
    checkSubtree(root, header, nodes, fault);
    ASSERT_EQ(fault, "");
    ASSERT_EQ(nodes, tree.count());
    // In-order walk with begin/next: strictly ascending keys, exactly count nodes.
    int walked = 0;
    auto it = tree.begin();
    auto previous = it;
    // An iterator tests true while it holds a node; next moves it to the in-order successor, and
    // the walk ends with a null node.
    for (; it; tree.next(it)) {
        if (walked > 0) {
            // Strictly less rules out duplicate keys as well as any ordering fault.
            ASSERT_LT(previous->key, it->key);
        }
        previous = it;
        ++walked;
    }
    ASSERT_EQ(it.node, nullptr);
    ASSERT_EQ(walked, tree.count());
}

template <class Map, class Reference>
void expectSameContents(const Map& map, const Reference& reference) {
    // ASSERT failures here only return from this helper, so the callers check HasFatalFailure
    // afterwards to stop the test.
    ASSERT_EQ(map.count(), int(reference.size()));
    auto expected = reference.begin();
    for (const auto& node : map) {
        ASSERT_EQ(node.key, expected->first);
        ASSERT_EQ(node.value, expected->second);
        ++expected;
    }
}

// Same shape, colours, keys and values; the copy's missing links point at its own header.
template <class Node>
void expectSameTree(const CMapNodeBase* a, const CMapNodeBase* aHeader, const CMapNodeBase* b,
                    const CMapNodeBase* bHeader) {
    // Every link that reaches the source's header must be matched by a link to the copy's own
    // header in the same place, never to the source's.
    if (a == aHeader) {
        ASSERT_EQ(b, bHeader);
        return;
    }
    ASSERT_NE(b, bHeader);
    // Distinct addresses show that the copy allocated nodes of its own.
    ASSERT_NE(a, b);
    ASSERT_EQ(a->colour, b->colour);
    ASSERT_EQ(static_cast<const Node*>(a)->key, static_cast<const Node*>(b)->key);
    expectSameTree<Node>(a->left, aHeader, b->left, bHeader);
    expectSameTree<Node>(a->right, aHeader, b->right, bHeader);
}

} // namespace

TEST(Map, DifferentialAgainstStdMap) {
    // The fixed seed makes every run repeat the same sequence of operations.
    std::mt19937 random(20240611);
    // A key range of 8 makes almost every step hit an existing key, while 600 mostly grows and
    // shrinks a larger tree.
    for (int keyRange : {8, 64, 600}) {
        SCOPED_TRACE(keyRange);
        CMap<int, int> map;
        std::map<int, int> reference;
        for (int step = 0; step < 6000; ++step) {
            // Keys fall in [-keyRange/2, keyRange/2); with a range of 8 that is -4 through 3.
            const int key = int(random() % unsigned(keyRange)) - keyRange / 2;
            const int value = int(random());
            // Out of seven cases, two insert, one uses findOrInsert, two erase by key, one removes
            // a found node and one only looks up.
            switch (random() % 7) {
            case 0:
            case 1: { // insert or overwrite
                map[key] = value;
                reference[key] = value;
                break;
            }
            case 2: { // findOrInsert keeps an existing value and starts a new one at zero
                const int before = map.count();
                auto* node = map.findOrInsert(key);
                const bool existed = reference.count(key) != 0;
                EXPECT_EQ(map.count(), before + (existed ? 0 : 1));
                EXPECT_EQ(node->value, existed ? reference[key] : 0);
                // The reference takes the node's value, so it records the zero that a new node
                // starts with.
                reference[key] = node->value;
                break;
            }
            case 3:
            case 4: { // erase by key
                // erase returns true only when the key was present, matching std::map::erase
                // returning 1.
                EXPECT_EQ(map.erase(key), reference.erase(key) == 1);
                break;
            }
            case 5: { // remove through a found node
                auto it = map.find(key);
                auto ref = reference.find(key);
                ASSERT_EQ(bool(it), ref != reference.end());
                if (it) {
                    EXPECT_EQ(it->value, ref->second);
                    // remove takes the node pointer directly, with no second key lookup.
                    map.remove(it.node);
                    reference.erase(ref);
                }
                break;
            }
            default: { // lookups only
                EXPECT_EQ(map.contains(key), reference.count(key) == 1);
                const auto& constMap = map;
                // This goes through the const overload of find.
                auto it = constMap.find(key);
                if (it) {
                    EXPECT_EQ(it->value, reference.at(key));
                }
                break;
            }
            }
            checkTree(map);
            // checkTree's ASSERTs only leave the helper, so the fatal-failure check stops the loop
            // here and names the failing step.
            if (::testing::Test::HasFatalFailure()) FAIL() << "after step " << step;
            expectSameContents(map, reference);
            if (::testing::Test::HasFatalFailure()) FAIL() << "after step " << step;
        }
        // clear must leave a tree that passes the empty-tree checks and can be reused.
        map.clear();
        checkTree(map);
        EXPECT_EQ(map.count(), 0);
    }
}

TEST(Set, DifferentialAgainstStdSet) {
    std::mt19937_64 random(77);
    CSet<int64_t> set;
    std::set<int64_t> reference;
    for (int step = 0; step < 5000; ++step) {
        // Keys spread over the whole signed range, many repeats.
        const int64_t key = int64_t(random() % 300) * int64_t(0x0123456789ABCDLL) - (int64_t(150) << 52);
        // Three steps in five insert and two erase, so the set tends to grow.
        if (random() % 5 < 3) {
            set.findOrInsert(key);
            reference.insert(key);
        } else {
            EXPECT_EQ(set.erase(key), reference.erase(key) == 1);
        }
        checkTree(set);
        if (::testing::Test::HasFatalFailure()) FAIL() << "after step " << step;
        ASSERT_EQ(set.count(), int(reference.size()));
        auto expected = reference.begin();
        for (const auto& node : set)
            ASSERT_EQ(node.key, *expected++);
    }
}

TEST(Map, AscendingAndDescendingInsertionStayBalanced) {
    for (bool ascending : {true, false}) {
        CMap<int, int> map;
        // Sorted insertion order would turn an unbalanced binary tree into a chain 1023 deep.
        for (int i = 0; i < 1023; ++i)
            map[ascending ? i : -i] = i;
        checkTree(map);
        // A red-black tree of n nodes is at most 2 log2(n + 1) deep.
        int depth = 0;
        // This is an iterative depth-first walk that carries each node's depth, starting at 1 for
        // the root; header links are skipped and not counted.
        std::vector<std::pair<const CMapNodeBase*, int>> stack = {{map.rootNode(), 1}};
        while (!stack.empty()) {
            auto [node, d] = stack.back();
            stack.pop_back();
            if (node == map.header()) continue;
            depth = std::max(depth, d);
            stack.push_back({node->left, d + 1});
            stack.push_back({node->right, d + 1});
        }
        // With n = 1023, the bound 2 log2(n + 1) is 2 × 10 = 20.
        EXPECT_LE(depth, 20);
        // Removing keys 0, 2, … 1022 takes out 512 of the 1023 nodes, which leaves 511.
        for (int i = 0; i < 1023; i += 2)
            map.erase(ascending ? i : -i);
        checkTree(map);
        EXPECT_EQ(map.count(), 511);
    }
}

TEST(Map, FirstInsertionMakesABlackRoot) {
    CMap<int, int> map;
    auto* node = map.findOrInsert(5);
    EXPECT_EQ(map.count(), 1);
    EXPECT_EQ(map.rootNode(), node);
    EXPECT_EQ(node->colour, kBlack);
    EXPECT_EQ(node->parent, nullptr);
    // A new node's missing children are links to the header, not null.
    EXPECT_EQ(node->left, map.header());
    EXPECT_EQ(node->right, map.header());
    // A new value starts value-initialised, here 0.
    EXPECT_EQ(node->value, 0);
    node->value = 12;
    EXPECT_EQ(map.findOrInsert(5), node); // existing key: same node, count unchanged
    EXPECT_EQ(map.count(), 1);
    EXPECT_EQ(map[5], 12);

    // Removing the last node puts the root back onto the header.
    map.remove(node); // the only node
    EXPECT_EQ(map.count(), 0);
    EXPECT_EQ(map.rootNode(), map.header());
    checkTree(map);
}

TEST(Map, RemovingANodeWithTwoChildrenRelinksItsSuccessor) {
    CMap<int, int> map;
    // Forty keys, 0 through 390 in steps of 10, each holding the value key / 10.
    for (int i = 0; i < 40; ++i)
        map[i * 10] = i;
    // Every node with two children, removed in turn from fresh copies.
    std::vector<int> keys;
    for (const auto& node : map)
        if (node.left != map.header() && node.right != map.header()) keys.push_back(node.key);
    ASSERT_GT(keys.size(), 5u);
    for (int key : keys) {
        SCOPED_TRACE(key);
        CMap<int, int> copy;
        // Each removal starts from a fresh copy of the same 40-node tree.
        copy.assign(map);
        auto* victim = copy.find(key).node;
        auto it = copy.find(key);
        // Calling next on the victim gives its in-order successor, which is the node that takes
        // its place when a node with two children is removed.
        copy.next(it);
        auto* successor = it.node;
        ASSERT_NE(successor, nullptr);
        // The addresses of all nodes except the victim are recorded in key order, to compare after
        // the removal.
        std::vector<const void*> others;
        for (const auto& node : copy)
            if (&node != victim) others.push_back(&node);

        copy.remove(victim);
        checkTree(copy);
        EXPECT_FALSE(copy.contains(key));
        // The successor node itself moved (same address, same key and value) ...
        EXPECT_EQ(copy.find(successor->key).node, successor);
        // The value still equals key / 10, so no key or value was swapped between nodes.
        EXPECT_EQ(successor->value, successor->key / 10);
        // ... and so did every other node: pointers to them stay valid.
        std::vector<const void*> after;
        for (const auto& node : copy)
            after.push_back(&node);
        // The same addresses in the same order show that nodes were relinked, not copied or
        // reallocated.
        EXPECT_EQ(after, others);
    }
}

TEST(Map, IterationVisitsKeysInOrder) {
    CMap<int, int> empty;
    // An empty map's begin holds a null node and tests false, so the range-for below runs zero
    // times.
    EXPECT_EQ(empty.begin().node, nullptr);
    EXPECT_FALSE(empty.begin());
    EXPECT_FALSE(empty.find(3));
    int visits = 0;
    for (auto& node : empty)
        visits += node.key;
    EXPECT_EQ(visits, 0);

    CMap<int, int> map;
    const int keys[] = {50, -3, 7, 1000, 0, 8, 49};
    for (int k : keys)
        map[k] = k * 2;
    std::vector<int> order;
    auto it = map.begin();
    for (; it.node; map.next(it))
        order.push_back(it->key);
    EXPECT_EQ(it.node, nullptr);
    EXPECT_EQ(order, (std::vector<int>{-3, 0, 7, 8, 49, 50, 1000}));
    // Lookups that fail and the end of an iteration give the same value.
    EXPECT_EQ(map.find(9), map.end());
}

TEST(Map, UnsignedAndPointerKeysCompareAsUnsigned) {
    CMap<uint32_t, int> ids;
    // 0xFFFFFFF0 would sort first if it were compared as a signed value; it is expected last.
    ids[0xFFFFFFF0u] = 1;
    ids[7] = 2;
    ids[0x80000000u] = 3;
    std::vector<uint32_t> order;
    for (const auto& node : ids)
        order.push_back(node.key);
    EXPECT_EQ(order, (std::vector<uint32_t>{7, 0x80000000u, 0xFFFFFFF0u}));

    CSet<const void*> pointers;
    // This address has its top bit set, so a signed comparison would put it before nullptr and
    // low.
    const void* high = reinterpret_cast<const void*>(uintptr_t(0xFFFF800000001000ull));
    const void* low = reinterpret_cast<const void*>(uintptr_t(0x1000));
    pointers.findOrInsert(high);
    pointers.findOrInsert(low);
    pointers.findOrInsert(nullptr);
    std::vector<const void*> seen;
    for (const auto& node : pointers)
        seen.push_back(node.key);
    EXPECT_EQ(seen, (std::vector<const void*>{nullptr, low, high}));
}

TEST(Map, AssignCopiesShapeColoursAndValues) {
    CMap<int, qor::CArray<int>> source;
    std::mt19937 random(5);
    for (int i = 0; i < 300; ++i) {
        // Each key gets key % 9 values, so keys that are multiples of 9 keep empty arrays and skip
        // the buffer check below.
        const int key = int(random() % 1000);
        auto& values = source[key];
        for (int k = 0; k < key % 9; ++k)
            values.append(key + k);
    }
    for (int i = 0; i < 100; ++i)
        source.erase(int(random() % 1000)); // mixed colours
    checkTree(source);

    CMap<int, qor::CArray<int>> copy;
    // This entry must not survive the assign.
    copy[5].append(1); // replaced by the copy
    copy.assign(source);
    checkTree(copy);
    EXPECT_EQ(copy.count(), source.count());
    expectSameTree<CMap<int, qor::CArray<int>>::Node>(source.rootNode(), source.header(), copy.rootNode(),
                                                      copy.header());
    // Values are deep copies.
    for (auto& node : copy) {
        auto& original = source.find(node.key)->value;
        ASSERT_EQ(node.value.count(), original.count());
        for (int k = 0; k < original.count(); ++k)
            EXPECT_EQ(node.value[k], original[k]);
        if (original.count()) {
            // Separate buffers for non-empty arrays show that each value was copied element by
            // element.
            EXPECT_NE(node.value.data(), original.data());
        }
    }
    // Copy construction and self-assignment.
    CMap<int, qor::CArray<int>> constructed(copy);
    expectSameTree<CMap<int, qor::CArray<int>>::Node>(copy.rootNode(), copy.header(), constructed.rootNode(),
                                                      constructed.header());
    // Assigning a map to itself must leave its contents and structure intact.
    constructed.assign(constructed);
    EXPECT_EQ(constructed.count(), copy.count());
    checkTree(constructed);

    // Assigning an empty map empties the target; its root is its own header again.
    CMap<int, qor::CArray<int>> empty;
    copy.assign(empty);
    EXPECT_EQ(copy.count(), 0);
    EXPECT_EQ(copy.rootNode(), copy.header());
    checkTree(copy);
}

namespace {

// A value that counts its constructions and destructions.
struct Counted {
    // alive rises with each construction and falls with each destruction; constructed only ever
    // rises and is not checked by these tests.
    static int alive;
    static int constructed;
    int payload = -1;
    Counted() {
        ++alive;
        ++constructed;
    }
    Counted(const Counted& other) : payload(other.payload) {
        ++alive;
        ++constructed;
    }
    // Assignment creates no object, so it leaves the counts alone.
    Counted& operator=(const Counted&) = default;
    ~Counted() { --alive; }
};
int Counted::alive = 0;
int Counted::constructed = 0;

} // namespace

TEST(Map, ValuesAreConstructedEmptyAndDestroyedWithTheirNode) {
    Counted::alive = 0;
    {
        CMap<int, Counted> map;
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(map[i].payload, -1);
        EXPECT_EQ(Counted::alive, 50);
        map.erase(3);
        map.remove(map.find(4).node);
        // One erase by key and one remove by node take 50 down to 48.
        EXPECT_EQ(Counted::alive, 48);
        {
            CMap<int, Counted> copy(map);
            // The copy constructor copies every value, doubling the live count to 96.
            EXPECT_EQ(Counted::alive, 96);
        }
        EXPECT_EQ(Counted::alive, 48);
        map.clear();
        EXPECT_EQ(Counted::alive, 0);
        // These ten values are left in the map on purpose so that its destructor must free them.
        for (int i = 0; i < 10; ++i)
            map[i];
    }
    EXPECT_EQ(Counted::alive, 0); // the destructor deletes the remaining nodes
}

TEST(Map, NestedContainersAsValues) {
    CMap<int64_t, CMap<int, int>> outer;
    CMap<int, CSet<int>> sets;
    for (int i = 0; i < 40; ++i) {
        // outer gets keys 0 to 6; key 3 collects i = 3, 10, 17, 24, 31 and 38, which makes six
        // inner entries.
        outer[i % 7][i] = i;
        sets[i % 5].findOrInsert(i);
    }
    EXPECT_EQ(outer.count(), 7);
    EXPECT_EQ(outer[3].count(), 6);
    checkTree(outer[3]);
    CMap<int64_t, CMap<int, int>> copy;
    copy.assign(outer);
    // Clearing the copy's inner map must leave outer's inner map untouched.
    copy[3].clear();
    EXPECT_EQ(outer[3].count(), 6); // deep
    // Erasing key 0 frees outer's inner map, while the copy's own key 0 still holds i = 0, 7, 14,
    // 21, 28 and 35.
    outer.erase(0);                 // the inner tree goes with its node
    sets.clear();
    EXPECT_EQ(copy[0].count(), 6);
}

TEST(Map, StringKeysCompareAcrossWidths) {
    using qor::CString;
    CMap<CString, int> map;
    CString narrowKey("ab");
    CString wideKey("ab");
    // widen moves the same text into 16-bit storage.
    wideKey.widen();
    ASSERT_TRUE(wideKey.isWide());
    ASSERT_FALSE(narrowKey.isWide());

    auto* node = map.findOrInsert(narrowKey);
    node->value = 1;
    // Keys compare by their characters, not by their storage width.
    EXPECT_EQ(map.findOrInsert(wideKey), node); // same text in 16-bit storage: same node
    EXPECT_EQ(map.find(wideKey).node, node);
    EXPECT_EQ(map.count(), 1);

    // "a" before "ab" (prefix), "B" before "a" (by code), 16-bit characters after all 8-bit ones.
    map[CString("a")] = 2;
    map[CString("B")] = 3;
    CString high = CString::fromUtf16(u"a\u0100");
    map[high] = 4;
    map[CString("a\xff")] = 5;
    std::vector<int> order;
    for (const auto& n : map)
        order.push_back(n.value);
    // By code unit, 'B' (0x42) comes before 'a' (0x61), "a" before "ab", 'b' (0x62) before 0xFF,
    // and 0xFF before 0x100, giving the values 3, 2, 1, 5 and 4.
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 5, 4}));
    checkTree(map);

    // Keys and string values are destroyed with their nodes (the sanitizer build checks the blocks).
    CMap<CString, CString> texts;
    auto keyOf = [](int i) {
        // 7919 mod 1000 is 919, which shares no factor with 1000, so i from 0 to 199 gives 200
        // distinct keys.
        CString key = CString::fromInt(i * 7919 % 1000);
        key.appendText(" a fairly long key that needs a heap block");
        return key;
    };
    for (int i = 0; i < 200; ++i)
        texts[keyOf(i)].assignText("and a value long enough for a heap block as well");
    for (int i = 0; i < 200; i += 2)
        EXPECT_TRUE(texts.erase(keyOf(i)));
    EXPECT_EQ(texts.count(), 100);
    CMap<CString, CString> copy(texts);
    EXPECT_EQ(copy.count(), texts.count());
    checkTree(copy);
}
