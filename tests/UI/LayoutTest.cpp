// The layout network on its own: opcodes, tolerance, propagation depth, allocation, the constant pool,
// freeing, and the guards for full networks and malformed expressions. The other cases of the layout
// program are in Layout*Cases.cpp.
#include "LayoutSupport.h"

#include <cstring>

using namespace qor;
using namespace layouttest;

namespace {

// An owner for nodes of a network made by hand: a root area of a network of its own (only its list
// bookkeeping is touched).
struct Owner {
    CViewAreaUpdateHandler handler;
    CViewArea area{&handler, nullptr, false};
};

struct Net {
    CLayoutNetwork net;
    Owner owner;
    uint16_t alloc() {
        const float* value = nullptr;
        return net.allocNode(&owner.area, value);
    }
};

// Evaluates the words in a fresh node of `n` and returns the node's value.
float run(Net& n, std::initializer_list<uint16_t> words) {
    const uint16_t node = n.alloc();
    n.net.setConstant(node, 12345.0); // a value no case produces: "unchanged" shows
    CLayoutExpression e;
    for (uint16_t w : words)
        e.append(w);
    n.net.setExpression(node, e);
    return n.net.valueOf(node);
}

TEST(LayoutNetworkTest, OpcodeTable) {
    Net n;
    // Operands come from input nodes (the pool would merge values within 1e-4 of each other).
    auto in = [&](float v) {
        const uint16_t node = n.alloc();
        n.net.setConstant(node, v);
        return node;
    };
    const uint16_t t1e4 = in(1e-4f), t1e4b = in(1.0001e-4f), t5 = in(5), t10 = in(10), t3 = in(3), t0 = in(0),
                   t2 = in(2), tA = in(-1e30f), tB = in(-1e25f), t25 = in(2.5f), tn25 = in(-2.5f), t7 = in(7);
    struct Case {
        const char* name;
        std::vector<uint16_t> words;
        float expected;
    };
    const std::vector<Case> cases = {
        {"divOr at exactly 1e-4 falls back", {opVar, t7, opVar, t1e4, opVar, t3, opDivOr}, 3.0f},
        {"divOr above 1e-4 divides", {opVar, t7, opVar, t1e4b, opVar, t3, opDivOr}, 7.0f / 1.0001e-4f},
        {"clamp with upper below lower", {opVar, t5, opVar, t10, opVar, t3, opClamp}, 3.0f},
        {"clamp inside", {opVar, t5, opVar, t3, opVar, t10, opClamp}, 5.0f},
        {"maxN of none", {opVar, t0, opMaxN}, 0.0f},
        {"maxN floor -1e20", {opVar, tA, opVar, tB, opVar, t2, opMaxN}, -1e20f},
        {"maxN picks", {opVar, t3, opVar, t7, opVar, t2, opMaxN}, 7.0f},
        {"round 2.5", {opVar, t25, opRound}, 3.0f},
        {"round -2.5", {opVar, tn25, opRound}, -3.0f},
        {"floor -2.5", {opVar, tn25, opFloor}, -3.0f},
        {"half", {opVar, t5, opHalf}, 2.5f},
        {"max", {opVar, t3, opVar, t7, opMax}, 7.0f},
        {"min", {opVar, t3, opVar, t7, opMin}, 3.0f},
        {"sub", {opVar, t3, opVar, t7, opSub}, -4.0f},
        {"mul", {opVar, t3, opVar, t7, opMul}, 21.0f},
        {"add", {opVar, t3, opVar, t7, opAdd}, 10.0f},
        {"div", {opVar, t7, opVar, t2, opDiv}, 3.5f},
        {"constant", {opConst, n.net.constantIndex(6.5f)}, 6.5f},
        {"two entries left: unchanged", {opVar, t3, opVar, t7}, 12345.0f},
    };
    for (const Case& cs : cases) {
        const uint16_t node = n.alloc();
        n.net.setConstant(node, 12345.0);
        CLayoutExpression e;
        for (uint16_t w : cs.words)
            e.append(w);
        n.net.setExpression(node, e);
        EXPECT_FLOAT_EQ(n.net.valueOf(node), cs.expected) << cs.name;
    }
    // A zero divisor gives an infinity.
    EXPECT_TRUE(std::isinf(run(n, {opVar, t7, opVar, t0, opDiv})));
}

TEST(LayoutNetworkTest, SetConstantWithinToleranceDropsTheExpressionAndQueuesNothing) {
    Owner owner;
    CLayoutNetwork& net = *owner.area.network;
    const float* value = nullptr;
    const uint16_t input = net.allocNode(&owner.area, value);
    const uint16_t reader = net.allocNode(&owner.area, value);
    net.setConstant(input, 10.0);
    CLayoutExpression e;
    e.var(input);
    net.setExpression(reader, e);
    ASSERT_FLOAT_EQ(*value, 10.0f);
    delete net.takeList(CLayoutNetwork::kChangedList);
    // 10.00005 is within 1e-4 of 10: the old bits stay, nothing is queued, but the expression goes.
    net.setConstant(reader, 10.00005);
    EXPECT_EQ(*value, 10.0f);
    EXPECT_EQ(net.list(CLayoutNetwork::kChangedList), nullptr);
    EXPECT_EQ(net.node(reader)->exprLength, 0);
    net.setConstant(input, 20.0); // no longer read
    EXPECT_EQ(*value, 10.0f);
    EXPECT_EQ(net.node(input)->dependentCount, 0);
}

// n0 <- n1 <- ... <- n201, each node a copy of the one before.
TEST(LayoutNetworkTest, ChainStopsAtLevel201WithItsDebugLine) {
    Net n;
    std::vector<uint16_t> chain;
    chain.push_back(n.alloc());
    for (int i = 1; i < 202; ++i) {
        chain.push_back(n.alloc());
        CLayoutExpression e;
        e.var(chain[size_t(i) - 1]);
        n.net.setExpression(chain.back(), e);
    }
    {
        DebugLines log;
        n.net.setConstant(chain[0], 5.0);
        EXPECT_FLOAT_EQ(n.net.valueOf(chain[200]), 5.0f);
        EXPECT_FLOAT_EQ(n.net.valueOf(chain[201]), 0.0f);
        EXPECT_EQ(log.lines, std::vector<std::string>{"Too many recursions (level 201)"});
    }
    {
        // Through setExpression the first node is set at level 1: the limit falls one node earlier.
        DebugLines log;
        CLayoutExpression e;
        e.constant(n.net.constantIndex(7.0f));
        n.net.setExpression(chain[0], e);
        EXPECT_FLOAT_EQ(n.net.valueOf(chain[199]), 7.0f);
        EXPECT_FLOAT_EQ(n.net.valueOf(chain[200]), 5.0f);
        EXPECT_EQ(log.lines, std::vector<std::string>{"Too many recursions (level 201)"});
    }
}

TEST(LayoutNetworkTest, AllocationOrderPagesAndReuse) {
    Net n;
    EXPECT_EQ(n.net.pageCount(), 0);
    EXPECT_EQ(n.alloc(), 0);
    EXPECT_EQ(n.alloc(), 1);
    for (int i = 2; i < 512; ++i)
        ASSERT_EQ(n.alloc(), i);
    EXPECT_EQ(n.net.pageCount(), 1);
    EXPECT_EQ(n.alloc(), 512); // the 513th allocation makes the second page
    EXPECT_EQ(n.net.pageCount(), 2);
    EXPECT_EQ(n.net.nodeCapacity(), 1024);
    n.net.freeNode(7);
    n.net.freeNode(300);
    EXPECT_EQ(n.alloc(), 300); // the freed node is the next handed out
    EXPECT_EQ(n.alloc(), 7);
    EXPECT_EQ(n.alloc(), 513);
}

TEST(LayoutNetworkTest, ConstantPoolSharesValuesWithinTolerance) {
    Net n;
    EXPECT_EQ(n.net.constantIndex(0.0f), 0);
    EXPECT_EQ(n.net.constantIndex(0.00005f), 0);
    EXPECT_EQ(n.net.constantIndex(1.0f), 1);
    EXPECT_EQ(n.net.constantIndex(1.00009f), 1);
    EXPECT_EQ(n.net.constantIndex(1.0002f), 2);
    EXPECT_EQ(n.net.constantCount(), 3);
    EXPECT_FLOAT_EQ(n.net.constantAt(2), 1.0002f);
}

TEST(LayoutNetworkTest, FreeingANodeReadByTwoClearsBothReadersWithoutQueueing) {
    Owner a, b;
    CLayoutNetwork& net = *a.area.network;
    const float* value = nullptr;
    const uint16_t input = net.allocNode(&a.area, value);
    const uint16_t other = net.allocNode(&a.area, value);
    const uint16_t r1 = net.allocNode(&b.area, value);
    const uint16_t r2 = net.allocNode(&b.area, value);
    net.setConstant(input, 4.0);
    net.setConstant(other, 1.0);
    CLayoutExpression e;
    e.var(input);
    e.var(other);
    e.op(opAdd);
    net.setExpression(r1, e);
    net.setExpression(r2, e);
    ASSERT_FLOAT_EQ(net.valueOf(r1), 5.0f);
    delete net.takeList(CLayoutNetwork::kChangedList);
    net.freeNode(input);
    EXPECT_EQ(net.valueOf(r1), 0.0f);
    EXPECT_EQ(net.valueOf(r2), 0.0f);
    EXPECT_EQ(net.node(r1)->exprLength, 0);
    EXPECT_EQ(net.node(r2)->exprLength, 0);
    EXPECT_FALSE(net.isQueued(CLayoutNetwork::kChangedList, &b.area));
    // The readers left every input: the other input has no dependents any more.
    EXPECT_EQ(net.node(other)->dependentCount, 0);
}

// A freed node's readers are unlinked from all their inputs: once the index serves again (here as a
// constant), a change of an old input cannot evaluate the old reader to 0.
TEST(LayoutNetworkTest, ReusedIndexKeepsItsConstant) {
    Net n;
    const uint16_t input = n.alloc();
    const uint16_t other = n.alloc();
    const uint16_t reader = n.alloc();
    CLayoutExpression e;
    e.var(input);
    e.var(other);
    e.op(opAdd);
    n.net.setExpression(reader, e);
    n.net.freeNode(input);
    n.net.freeNode(reader);
    EXPECT_EQ(n.alloc(), reader);   // the reader's index serves again ...
    n.net.setConstant(reader, 5.0); // ... as a border, say
    n.net.setConstant(other, 3.0);  // an old input of the freed reader changes
    EXPECT_FLOAT_EQ(n.net.valueOf(reader), 5.0f);
}

TEST(LayoutNetworkTest, MalformedExpressionsLeaveTheNodeUnchanged) {
    Net n;
    const uint16_t k = n.net.constantIndex(2.0f);
    const uint16_t input = n.alloc();
    std::vector<uint16_t> nodes;
    for (int i = 0; i < 9; ++i)
        nodes.push_back(n.alloc());
    const uint16_t freed = n.alloc();
    n.net.freeNode(freed);
    struct Case {
        const char* name;
        std::vector<uint16_t> words;
    };
    const std::vector<Case> cases = {
        {"unknown opcode", {opConst, k, 14}},
        {"missing operand", {opConst}},
        {"constant beyond the pool", {opConst, 99}},
        {"node beyond the network", {opVar, 9999}},
        {"free node", {opVar, freed}},
        {"add short of an operand", {opConst, k, opAdd}},
        {"clamp short of operands", {opConst, k, opConst, k, opClamp}},
        {"maxN counting more than the stack",
         {opConst, k, opConst, k, opConst, n.net.constantIndex(3.0f), opMaxN}},
        {"maxN with a negative count", {opConst, k, opConst, n.net.constantIndex(-1.0f), opMaxN}},
    };
    ASSERT_EQ(cases.size(), nodes.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& cs = cases[i];
        const uint16_t node = nodes[i];
        CLayoutExpression good;
        good.var(input);
        n.net.setExpression(node, good);
        n.net.setConstant(input, 8.0);
        DebugLines log;
        CLayoutExpression e;
        for (uint16_t w : cs.words)
            e.append(w);
        n.net.setExpression(node, e);
        EXPECT_FLOAT_EQ(n.net.valueOf(node), 8.0f) << cs.name;
        EXPECT_TRUE(log.contains("Invalid layout expression")) << cs.name;
        n.net.setConstant(input, 9.0); // the node kept its old expression (those refused at install)
        if (std::strncmp(cs.name, "maxN", 4) != 0) {
            EXPECT_FLOAT_EQ(n.net.valueOf(node), 9.0f) << cs.name;
        }
        n.net.setConstant(input, 0.0);
    }
}

// The stack grows with the deepest expression installed: a row of many children pushes one value per
// child.
TEST(LayoutNetworkTest, StackHoldsTheDeepestExpression) {
    Net n;
    CLayoutExpression e;
    std::vector<uint16_t> inputs;
    for (int i = 0; i < 1000; ++i) {
        inputs.push_back(n.alloc());
        n.net.setConstant(inputs.back(), double(i));
        e.var(inputs.back());
    }
    e.constant(n.net.constantIndex(1000.0f));
    e.op(opMaxN);
    const uint16_t node = n.alloc();
    n.net.setExpression(node, e);
    EXPECT_GE(n.net.stackCapacity(), 1001);
    EXPECT_FLOAT_EQ(n.net.valueOf(node), 999.0f);
    n.net.setConstant(inputs[3], 5000.0);
    EXPECT_FLOAT_EQ(n.net.valueOf(node), 5000.0f);
}

// Past 65,535 nodes an allocation is refused: no node, a shared zero, and every operation ignores it.
TEST(LayoutNetworkTest, FullNetworkRefusesWithTheNoNodeIndex) {
    Net n;
    for (int i = 0; i < 65535; ++i)
        ASSERT_NE(n.alloc(), CLayoutNetwork::kNoNode);
    EXPECT_EQ(n.net.pageCount(), 128);
    DebugLines log;
    const float* value = nullptr;
    EXPECT_EQ(n.net.allocNode(&n.owner.area, value), CLayoutNetwork::kNoNode);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 0.0f);
    EXPECT_TRUE(log.contains("Layout network full"));
    n.net.setConstant(CLayoutNetwork::kNoNode, 5.0);
    CLayoutExpression e;
    e.var(7);
    n.net.setExpression(CLayoutNetwork::kNoNode, e);
    n.net.freeNode(CLayoutNetwork::kNoNode);
    EXPECT_EQ(*value, 0.0f);
    // An expression may read the no-node index: it reads 0.
    CLayoutExpression reads;
    reads.var(CLayoutNetwork::kNoNode);
    reads.constant(n.net.constantIndex(3.0f));
    reads.op(opAdd);
    n.net.setExpression(7, reads);
    EXPECT_FLOAT_EQ(n.net.valueOf(7), 3.0f);
    // A freed node is handed out again.
    n.net.freeNode(100);
    EXPECT_EQ(n.net.allocNode(&n.owner.area, value), 100);
}

TEST(LayoutNetworkTest, ExpressionGrowthAndCopies) {
    CLayoutExpression e;
    EXPECT_EQ(e.capacity(), 0);
    std::vector<int> capacities;
    for (int i = 0; i < 20; ++i) {
        e.append(uint16_t(i));
        if (capacities.empty() || capacities.back() != e.capacity()) capacities.push_back(e.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{1, 3, 7, 15, 31}));
    EXPECT_FALSE(e.isInline());
    CLayoutExpression copy(e);
    EXPECT_EQ(copy.count(), 20);
    EXPECT_EQ(copy.words()[19], 19);
    e.appendExpression(e); // an expression appended to itself doubles
    EXPECT_EQ(e.count(), 40);
    EXPECT_EQ(e.words()[39], 19);
    e.clear();
    EXPECT_TRUE(e.isInline());
    EXPECT_EQ(e.count(), 0);
    e.setCapacity(5);
    EXPECT_EQ(e.capacity(), 5);
    EXPECT_TRUE(e.isInline());
    // Beyond 65,535 words an expression is overflowed and refused.
    CLayoutExpression big;
    for (int i = 0; i < 65536; ++i)
        big.append(opConst);
    EXPECT_TRUE(big.isOverflowed());
    Net n;
    const uint16_t node = n.alloc();
    DebugLines log;
    n.net.setExpression(node, big);
    EXPECT_TRUE(log.contains("Invalid layout expression"));
}

// The work lists hold an area once; a taken list no longer belongs to the network.
TEST(LayoutNetworkTest, WorkListsHoldEachAreaOnce) {
    Owner a, b;
    CLayoutNetwork& net = *a.area.network;
    delete net.takeList(CLayoutNetwork::kChangedList);
    net.queue(CLayoutNetwork::kRedrawList, &a.area);
    net.queue(CLayoutNetwork::kRedrawList, &b.area);
    net.queue(CLayoutNetwork::kRedrawList, &a.area);
    ASSERT_NE(net.list(CLayoutNetwork::kRedrawList), nullptr);
    EXPECT_EQ(net.list(CLayoutNetwork::kRedrawList)->count(), 2);
    CLayoutAreaList* taken = net.takeList(CLayoutNetwork::kRedrawList);
    EXPECT_EQ(net.list(CLayoutNetwork::kRedrawList), nullptr);
    net.queue(CLayoutNetwork::kRedrawList, &a.area); // a fresh list takes it again
    EXPECT_EQ(net.list(CLayoutNetwork::kRedrawList)->count(), 1);
    net.forgetArea(&b.area); // an area going away is cleared from the taken list
    EXPECT_EQ((*taken)[1], nullptr);
    net.releaseList(taken);
    EXPECT_EQ(net.takeList(CLayoutNetwork::kCompactSizeList), nullptr);
}

} // namespace
