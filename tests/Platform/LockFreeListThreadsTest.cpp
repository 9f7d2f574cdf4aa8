// The lock-free list: order, flush, and a many-thread stress over a fixed pool of entries.
#include "Platform/LockFreeList.h"
#include "Platform/Thread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace qor::sys;

// Link comes first, so asNode can cast a popped entry back to its Node. A nonzero holders count at
// pop time means another thread already holds the node. Payload is stamped on pop and checked
// again before the node is pushed back.
struct Node {
    ListEntry link; // first, so a popped entry is the node
    std::atomic<int> holders{0};
    int payload = 0; // written by whoever holds the node
};

// Valid only for entries that were pushed from a Node's link, because link sits at offset zero.
Node* asNode(ListEntry* entry) {
    return reinterpret_cast<Node*>(entry);
}

TEST(LockFreeList, LastInFirstOut) {
    // Checks at build time that the list type has 16-byte alignment.
    static_assert(alignof(LockFreeList) == 16);
    LockFreeList list;
    Node nodes[3];
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.pop(), nullptr);
    EXPECT_EQ(list.flush(), nullptr);
    for (Node& n : nodes)
        list.push(&n.link);
    EXPECT_FALSE(list.isEmpty());
    // Pushes went 0, 1, 2, so pops return the newest first. The re-pushed node 2 comes back before
    // node 0.
    EXPECT_EQ(list.pop(), &nodes[2].link);
    EXPECT_EQ(list.pop(), &nodes[1].link);
    list.push(&nodes[2].link);
    EXPECT_EQ(list.pop(), &nodes[2].link);
    EXPECT_EQ(list.pop(), &nodes[0].link);
    EXPECT_EQ(list.pop(), nullptr);
    EXPECT_TRUE(list.isEmpty());
}

TEST(LockFreeList, FlushTakesTheWholeChain) {
    LockFreeList list;
    Node nodes[4];
    for (Node& n : nodes)
        list.push(&n.link);
    // Flush detaches every entry in one step. The chain runs newest first, so nodes come out as 3,
    // 2, 1, 0 through next.
    ListEntry* chain = list.flush();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.pop(), nullptr);
    std::vector<ListEntry*> order;
    for (ListEntry* e = chain; e != nullptr; e = e->next)
        order.push_back(e);
    ASSERT_EQ(order.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(order[i], &nodes[3 - i].link);
    list.push(&nodes[0].link); // usable again afterwards
    EXPECT_EQ(list.pop(), &nodes[0].link);
}

#if defined(QOR_TSAN_BUILD)
// With QOR_TSAN_BUILD defined, each thread runs a tenth as many rounds.
constexpr int kRounds = 20000;
#else
constexpr int kRounds = 200000;
#endif
constexpr int kThreads = 8;
// Eight threads holding at most three nodes each keep at most 24 of the 64 nodes out of the list
// at once.
constexpr int kNodes = 64;

struct Stress {
    LockFreeList list;
    Node nodes[kNodes];
    std::atomic<int> duplicates{0};
    std::atomic<long long> pops{0};
    std::atomic<long long> pushes{0};
};

struct Worker {
    Stress* stress;
    int index;
};

// Takes up to three nodes at a time, scribbles over them (link included, as pool users overwrite their
// blocks) and gives them back. Thread 0 now and then empties the whole list and pushes it back.
void stressBody(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    Stress& s = *w->stress;
    Node* held[3];
    for (int round = 0; round < kRounds; ++round) {
        // On rounds 0, 997, 1994 and so on, thread 0 takes the whole chain and pushes it back
        // entry by entry. This also reverses the order.
        if (w->index == 0 && round % 997 == 0) {
            ListEntry* chain = s.list.flush();
            while (chain != nullptr) {
                // Next must be read before push, since push rewrites the entry's link.
                ListEntry* next = chain->next;
                s.list.push(chain);
                chain = next;
            }
            continue;
        }
        // Gives a batch size of 1 to 3. For example, thread 2 in round 5 gets 1 + 7 % 3 = 2.
        const int want = 1 + (round + w->index) % 3;
        int count = 0;
        for (; count < want; ++count) {
            ListEntry* e = s.list.pop();
            if (e == nullptr) break;
            s.pops.fetch_add(1, std::memory_order_relaxed);
            Node* n = asNode(e);
            // A previous count other than zero means two threads were handed the same node.
            if (n->holders.fetch_add(1, std::memory_order_relaxed) != 0) s.duplicates.fetch_add(1);
            n->payload = w->index * 1000000 + round;
            // Fills the link with a junk value, so the list cannot rely on whatever a popped
            // entry's next held.
            n->link.next = reinterpret_cast<ListEntry*>(uintptr_t{0xDEADBEEF0});
            held[count] = n;
        }
        // Returns the nodes in the reverse of their pop order.
        for (int i = count; i-- > 0;) {
            Node* n = held[i];
            // A changed payload means another thread wrote the node while this one held it.
            if (n->payload != w->index * 1000000 + round) s.duplicates.fetch_add(1);
            // Holders drops before the push, because once pushed the node may be popped by another
            // thread at once.
            n->holders.fetch_sub(1, std::memory_order_relaxed);
            s.list.push(&n->link);
            s.pushes.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

TEST(LockFreeList, StressKeepsEveryEntryExactlyOnce) {
    auto stress = std::make_unique<Stress>();
    for (Node& n : stress->nodes)
        stress->list.push(&n.link);

    Worker workers[kThreads];
    ThreadHandle threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        workers[i] = Worker{stress.get(), i};
        ASSERT_EQ(startThread(stressBody, &workers[i], threads[i]), 0);
    }
    for (ThreadHandle& t : threads)
        joinThread(t);

    EXPECT_EQ(stress->duplicates.load(), 0);
    // Every popped node was pushed back, so the counts must match.
    EXPECT_EQ(stress->pops.load(), stress->pushes.load());
    EXPECT_GT(stress->pops.load(), 0);

    std::vector<int> seen(kNodes, 0);
    int total = 0;
    // Drains the list after all threads have joined, and counts each node by its index in the
    // pool.
    for (ListEntry* e = stress->list.pop(); e != nullptr; e = stress->list.pop()) {
        const long index = asNode(e) - stress->nodes;
        ASSERT_GE(index, 0);
        ASSERT_LT(index, kNodes);
        ++seen[index];
        ++total;
        // Caps the walk so a cycle stops the test instead of looping forever.
        ASSERT_LE(total, kNodes) << "the list has a cycle or a foreign entry";
    }
    EXPECT_EQ(total, kNodes);
    for (int i = 0; i < kNodes; ++i)
        EXPECT_EQ(seen[i], 1) << "node " << i;
}

} // namespace
