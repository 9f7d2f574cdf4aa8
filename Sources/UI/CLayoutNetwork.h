// The network of layout variables of one window.
//
// Every layout variable of every view area of a window is a node of the window's CLayoutNetwork: a
// single-precision value and, optionally, an expression over constants and other nodes. Changing a
// node recomputes at once, depth first, every node whose expression reads it, so the network is
// consistent whenever a call returns; the areas that own changed nodes are gathered in the changed
// list, which the next update pass turns into notifications of their views (CViewArea.h).
//
// Nodes live in pages of 512 records that never move, so a pointer to a node's value stays valid until
// the node is freed. Indexes are 16 bits; kNoNode (0xFFFF) stands for no node. A network holds at most
// 128 pages: past 65,535 nodes an allocation is refused with a debug line and hands out kNoNode with a
// pointer to a shared zero, and every operation ignores kNoNode.
//
// Expressions are words run on a stack: the opcodes below, opConst and opVar followed by an operand.
// An expression is checked when it is installed (known opcodes, operands present, constants and nodes
// that exist, no operation short of operands); one that fails leaves its node unchanged and writes a
// debug line. The stack is sized to the deepest expression installed.
//
// The network also keeps the four work lists of the update pass: areas to rearrange, areas whose
// variables changed, areas whose compact size is to be measured, and areas to redraw. A list is taken
// whole by the pass (or, for the redraw list, by the window's render pass) through takeList, which
// leaves the network without one; what is queued meanwhile goes into a fresh list. The network
// remembers the lists taken and not yet released, so that an area destroyed meanwhile is cleared from
// them (its entry becomes null, and whoever walks the list skips it).
//
// Everything runs on the window's user-interface thread; nothing is locked.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace qor {

class CViewArea;

// Opcodes of layout expressions. a, b, c are the entries below the top (c the top).
enum CLayoutOp : uint16_t {
    opConst = 0,  // operand: constant pool index; pushes the constant
    opDiv = 1,    // a / b
    opDivOr = 2,  // a b c: a / b when abs(b) > 1e-4, else c
    opHalf = 3,   // top x 0.5
    opFloor = 4,  // floor(top)
    opMax = 5,    // max(a, b)
    opMaxN = 6,   // x1 .. xn n: max(-1e20, x1 .. xn); 0 for n = 0
    opMin = 7,    // min(a, b)
    opClamp = 8,  // value lower upper: min(upper, max(lower, value))
    opSub = 9,    // a - b
    opMul = 10,   // a x b
    opAdd = 11,   // a + b
    opRound = 12, // half away from zero
    opVar = 13,   // operand: node index; pushes that node's value
};

// A layout expression under construction: 16-bit words, 12 inside the object and a pool block
// beyond. Capacities grow c -> 2c + 1. An expression cannot hold more than 65,535 words: an append
// beyond marks it overflowed, and the network refuses to install it.
class CLayoutExpression : public CCheckedObject {
public:
    static constexpr int32_t kInlineWords = 12;
    static constexpr int32_t kMaxWords = 0xFFFF;

    CLayoutExpression() = default;
    ~CLayoutExpression();
    CLayoutExpression(const CLayoutExpression& other) : CCheckedObject() { assign(other); }
    CLayoutExpression& operator=(const CLayoutExpression& other) {
        assign(other);
        return *this;
    }

    void append(uint16_t word);
    void appendExpression(const CLayoutExpression& other);
    // Grows the capacity by the growth rule until it is at least n.
    void reserve(int32_t n);
    // Makes the capacity exactly n (inline for 12 or fewer), keeping the words that fit.
    void setCapacity(int32_t n);
    // Sets the capacity to n: a heap block is released and the storage returns inline when n is 12 or
    // less; a smaller capacity is grown to exactly n.
    void resetCapacity(int32_t n);
    // Makes this a copy of the other (count, capacity and words).
    void assign(const CLayoutExpression& other);
    // Count 0, inline storage.
    void clear();

    // Shorthands of the layout code: an opcode, opVar with a node index, opConst with a pool index.
    void op(CLayoutOp code) { append(code); }
    void var(uint32_t node) {
        append(opVar);
        append(uint16_t(node));
    }
    void constant(uint16_t poolIndex) {
        append(opConst);
        append(poolIndex);
    }

    int32_t count() const { return m_count; }
    int32_t capacity() const { return m_capacity; }
    bool isInline() const { return m_words == m_inline; }
    bool isOverflowed() const { return m_overflowed; }
    const uint16_t* words() const { return m_words; }

private:
    uint16_t m_count = 0;
    uint16_t m_inline[kInlineWords] = {};
    uint16_t* m_words = m_inline;
    uint16_t m_capacity = 0; // grows 1, 3, 7, 15, ...; inline while it is 12 or less
    bool m_overflowed = false;
};

// One node. Records are plain data in their page; the network keeps them consistent.
struct CLayoutNode {
    uint16_t exprInline[CLayoutExpression::kInlineWords];
    uint16_t* expr;        // exprInline or a pool block
    uint16_t exprCapacity; // words
    uint16_t exprLength;   // 0: no expression (a constant or an input)
    CViewArea* owner;      // null while the node is free
    uint16_t nextFree;     // while free: the next free index
    float value;
    uint16_t dependentCount;
    uint16_t dependentsInline[4];
    uint16_t* dependents; // dependentsInline or a pool block: the nodes that read this one
    uint16_t dependentCapacity;
};

class CLayoutNetwork;

// A work list of areas. Each list made by a network gets a serial number of its own, by which an area
// knows in O(1) whether it is in the network's current list of that kind. A taken list may simply be
// deleted: it leaves its network's record of taken lists by itself.
class CLayoutAreaList : public CArray<CViewArea*> {
public:
    CLayoutAreaList() = default;
    ~CLayoutAreaList();
    CLayoutAreaList(const CLayoutAreaList&) = delete;
    CLayoutAreaList& operator=(const CLayoutAreaList&) = delete;

    uint32_t serial = 0;
    CLayoutNetwork* takenFrom = nullptr; // while taken
};

class CLayoutNetwork : public CCheckedObject {
public:
    static constexpr uint16_t kNoNode = 0xFFFF;
    static constexpr uint16_t kNoConstant = 0xFFFF;
    static constexpr int32_t kPageNodes = 512;
    static constexpr int32_t kMaxPages = 128;
    static constexpr int32_t kMaxLevel = 200;
    static constexpr float kTolerance = 1e-4f;

    // The four work lists.
    enum ListKind : int32_t {
        kRelayoutList = 0,
        kChangedList = 1,
        kCompactSizeList = 2,
        kRedrawList = 3,
    };
    static constexpr int32_t kListKinds = 4;

    CLayoutNetwork() = default;
    // Releases every page, the lists (current and still taken) and the pool.
    ~CLayoutNetwork();
    CLayoutNetwork(const CLayoutNetwork&) = delete;
    CLayoutNetwork& operator=(const CLayoutNetwork&) = delete;

    // ---- Nodes.

    // A constant 0 owned by `owner`; `value` receives the pointer to its value. kNoNode (and the shared
    // zero) when the network is full.
    uint16_t allocNode(CViewArea* owner, const float*& value);
    // Its readers lose their expressions and become 0 (without propagation or queueing), and are taken
    // off the dependents of all their inputs; the node goes on the free list.
    void freeNode(uint32_t index);
    // Installs a copy of the expression and evaluates it; a malformed expression changes nothing.
    void setExpression(uint32_t index, const CLayoutExpression& expression);
    // Drops the expression and sets the value (converted to float).
    void setConstant(uint32_t index, double value);
    // Drops the expression, keeping the value; nothing is recomputed or queued.
    void dropExpression(uint32_t index);
    void setValue(uint32_t index, float x, int32_t level);
    void evaluate(uint32_t index, int32_t level);
    void unlinkInputs(uint32_t index, bool remove);
    // The pool index of a constant within 1e-4 of the value, appended when there is none; kNoConstant
    // when the pool is full (an expression using it is refused).
    uint16_t constantIndex(float value);

    // Read access, for the layout code and tests. Null for an index that is not in use.
    const CLayoutNode* node(uint32_t index) const;
    float valueOf(uint32_t index) const;
    bool isInUse(uint32_t index) const { return node(index) != nullptr; }
    int32_t nodeCapacity() const { return m_nodeCapacity; }
    int32_t pageCount() const { return m_pageCount; }
    int32_t constantCount() const { return m_constants.count(); }
    float constantAt(int32_t index) const { return m_constants[index]; }
    int32_t stackCapacity() const { return m_stackCapacity; }

    // ---- Work lists.

    // Appends the area to the network's current list of that kind unless it is there (the list is
    // made when there is none).
    void queue(ListKind kind, CViewArea* area);
    // Whether the area is in the current list of that kind.
    bool isQueued(ListKind kind, const CViewArea* area) const;
    // The current list of that kind, or null.
    const CLayoutAreaList* list(ListKind kind) const { return m_lists[kind]; }
    // Takes the current list (null when there is none or it is empty; an empty list is deleted): the
    // caller walks it, skipping null entries, and hands it back to releaseList.
    CLayoutAreaList* takeList(ListKind kind);
    // Deletes a taken list (the same as deleting it). Null is ignored.
    void releaseList(CLayoutAreaList* list);
    // The area leaves every current list (first occurrence, order kept) and its entries in the taken
    // lists become null. Its watches (below) become null.
    void forgetArea(CViewArea* area);

    // Watches: a slot holding an area pointer that becomes null when that area is destroyed.
    void addWatch(CViewArea** slot);
    void removeWatch(CViewArea** slot);

    // ---- Update passes (CViewArea::runUpdatePass).

    // Passes running on this network (a pass started by a handler inside another counts once more).
    int32_t passDepth = 0;
    // Passes and notifications that hold the network; while any does, the root area's destructor only
    // detaches it, and the last one to let go deletes it.
    int32_t holdCount = 0;
    bool isDetached = false;

    // Diagnostics (benchmarks, tests): evaluations run, and the runs of the last update pass.
    uint64_t evaluationCount = 0;
    int32_t lastPassRuns = 0;

private:
    friend class CLayoutAreaList;
    void forgetTaken(CLayoutAreaList* list);

    CLayoutNode* record(uint32_t index) const { return m_pages[index / kPageNodes] + index % kPageNodes; }
    CLayoutNode* usedRecord(uint32_t index) const;
    bool addPage();
    void releaseExpression(CLayoutNode& n);
    void addDependent(CLayoutNode& input, uint16_t reader);
    void removeDependent(CLayoutNode& input, uint16_t reader);
    // Checks an expression and returns its deepest stack use, or -1 when it is malformed.
    int32_t checkExpression(const uint16_t* words, int32_t count) const;
    void growStack(int32_t depth);
    void reportInvalid(uint32_t index);

    CArray<float> m_constants;
    uint16_t m_freeHead = kNoNode;
    CLayoutAreaList* m_lists[kListKinds] = {};
    uint32_t m_nextSerial = 0;
    float* m_stack = nullptr;
    int32_t m_stackCapacity = 0;
    int32_t m_nodeCapacity = 0;
    int32_t m_pageCount = 0;
    CLayoutNode* m_pages[kMaxPages] = {};
    float m_zero = 0.0f;
    CArray<CLayoutAreaList*> m_taken;
    CArray<CViewArea**> m_watches;
};

// Queues the area for notification with its isUpdateForced flag set: its view gets its rectangles at
// the next update pass even when they did not change.
void queueAreaRelayout(CLayoutNetwork* network, CViewArea* area);
// Queues the area for a content update: its view gets its rectangles at the next update pass even when
// they did not change, and, when they did not and no relayout was queued beside it, redraws only what it
// invalidates itself (its area is neither marked in the sector map nor queued for a whole redraw).
void queueAreaContentUpdate(CLayoutNetwork* network, CViewArea* area);
// Queues the area so that the next update pass asks its view to recompute its compact size.
void queueAreaUpdate(CLayoutNetwork* network, CViewArea* area);

} // namespace qor
