// The layout network: node pages, expressions, propagation, the constant pool and the work lists.
#include "UI/CLayoutNetwork.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Core/CError.h"
#include "Core/CSmallBlockAllocator.h"
#include "UI/CViewArea.h"

namespace qor {

namespace {

// The capacity after growing c by c -> 2c + 1 until it holds n, capped at the largest 16-bit count.
int32_t grownCapacity(int32_t capacity, int32_t n) {
    // Held in 64 bits so 2c + 1 cannot overflow before the cap. From 4 with n = 10 the steps are
    // 4, 9, 19, so 19 comes back if under the cap; a capacity of 0 still grows, as 0 becomes 1.
    int64_t c = capacity;
    while (c < n)
        c = 2 * c + 1;
    return c > CLayoutExpression::kMaxWords ? CLayoutExpression::kMaxWords : int32_t(c);
}

float roundHalfAwayFloat(float v) {
    // Halves go away from zero: 2.5 gives 3, and -2.5 gives -floor(3.0) = -3, where floor(v + 0.5)
    // would give -2.
    return v >= 0.0f ? std::floor(v + 0.5f) : -std::floor(0.5f - v);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// CLayoutExpression.

CLayoutExpression::~CLayoutExpression() {
    // Only an out-of-line block came from the small-block allocator; the inline array is part of
    // the object.
    if (m_words != m_inline) CSmallBlockAllocator::release(m_words);
}

// Clamps n to 0..kMaxWords and cuts the count to fit. Up to kInlineWords the words move back
// inline. Above it a fresh block of exactly n words is always allocated and the words copied, even
// when the old block could hold them.
void CLayoutExpression::setCapacity(int32_t n) {
    if (n < 0) n = 0;
    if (n > kMaxWords) n = kMaxWords;
    if (n == m_capacity) return;
    if (m_count > n) m_count = uint16_t(n);
    if (n <= kInlineWords) {
        if (m_words != m_inline) {
            std::memcpy(m_inline, m_words, size_t(m_count) * sizeof(uint16_t));
            CSmallBlockAllocator::release(m_words);
            m_words = m_inline;
        }
    } else {
        auto* block = static_cast<uint16_t*>(CSmallBlockAllocator::allocate(uint64_t(n) * sizeof(uint16_t)));
        std::memcpy(block, m_words, size_t(m_count) * sizeof(uint16_t));
        if (m_words != m_inline) CSmallBlockAllocator::release(m_words);
        m_words = block;
    }
    m_capacity = uint16_t(n);
}

void CLayoutExpression::reserve(int32_t n) {
    if (n <= m_capacity) return;
    setCapacity(grownCapacity(m_capacity, n));
}

void CLayoutExpression::resetCapacity(int32_t n) {
    // Growing, or a size within the inline range, goes through setCapacity, which moves the words.
    if (n <= kInlineWords || n > m_capacity) {
        setCapacity(n);
        return;
    }
    // A smaller capacity above the inline size: the block keeps its larger size.
    if (n > kMaxWords) n = kMaxWords;
    if (m_count > n) m_count = uint16_t(n);
    m_capacity = uint16_t(n);
}

void CLayoutExpression::clear() {
    m_count = 0;
    m_overflowed = false;
    // Afterwards the capacity is 0 with the words inline; the next appends grow it through reserve
    // to 1, then 3, then 7.
    resetCapacity(0);
}

void CLayoutExpression::append(uint16_t word) {
    // At kMaxWords the word is dropped and the expression marked as overflowed, which
    // setExpression later rejects as invalid.
    if (m_count >= kMaxWords) {
        m_overflowed = true;
        return;
    }
    if (m_count >= m_capacity) reserve(m_count + 1);
    m_words[m_count++] = word;
}

void CLayoutExpression::appendExpression(const CLayoutExpression& other) {
    if (other.m_overflowed) m_overflowed = true;
    const int32_t n = other.m_count;
    // All or nothing: if the combined length would pass kMaxWords, none of other's words are
    // appended and only the flag is set. An already overflowed other also marks this one.
    if (int32_t(m_count) + n > kMaxWords) {
        m_overflowed = true;
        return;
    }
    reserve(m_count + n);
    // `other` may be this expression: its words are read from the (possibly moved) storage.
    std::memmove(m_words + m_count, other.m_words, size_t(n) * sizeof(uint16_t));
    m_count = uint16_t(m_count + n);
}

void CLayoutExpression::assign(const CLayoutExpression& other) {
    // Assigning to itself would release its own block before copying from it.
    if (&other == this) return;
    if (m_words != m_inline) {
        CSmallBlockAllocator::release(m_words);
        m_words = m_inline;
    }
    m_count = 0;
    // Reset to the empty inline state first, so setCapacity below allocates a block of exactly
    // other's capacity and copies no old words, the count being 0.
    m_capacity = uint16_t(kInlineWords);
    if (other.m_capacity > kInlineWords) {
        setCapacity(other.m_capacity);
    } else {
        m_capacity = other.m_capacity;
    }
    std::memcpy(m_words, other.m_words, size_t(other.m_count) * sizeof(uint16_t));
    m_count = other.m_count;
    m_overflowed = other.m_overflowed;
}

// ---------------------------------------------------------------------------------------------------
// Pages and records.

CLayoutNetwork::~CLayoutNetwork() {
    // Every record is visited, free ones too. Free and never-used records point at their inline
    // arrays, so only out-of-line blocks are released.
    for (int32_t p = 0; p < m_pageCount; ++p) {
        CLayoutNode* page = m_pages[p];
        for (int32_t i = 0; i < kPageNodes; ++i) {
            CLayoutNode& n = page[i];
            if (n.expr && n.expr != n.exprInline) CSmallBlockAllocator::release(n.expr);
            if (n.dependents && n.dependents != n.dependentsInline)
                CSmallBlockAllocator::release(n.dependents);
        }
        CSmallBlockAllocator::release(page);
        m_pages[p] = nullptr;
    }
    // Open work lists belong to the network. Taken ones are only detached below, so their
    // destructors do not call forgetTaken on a network that is gone.
    for (CLayoutAreaList*& list : m_lists) {
        delete list;
        list = nullptr;
    }
    // Taken lists stay with whoever took them.
    for (CLayoutAreaList* list : m_taken)
        list->takenFrom = nullptr;
    CSmallBlockAllocator::release(m_stack);
}

CLayoutNode* CLayoutNetwork::usedRecord(uint32_t index) const {
    // Out-of-range indexes and kNoNode give null, as does a free record, which has a null owner.
    if (index >= uint32_t(m_nodeCapacity) || index == kNoNode) return nullptr;
    CLayoutNode* n = record(index);
    return n->owner ? n : nullptr;
}

const CLayoutNode* CLayoutNetwork::node(uint32_t index) const {
    return usedRecord(index);
}

float CLayoutNetwork::valueOf(uint32_t index) const {
    const CLayoutNode* n = usedRecord(index);
    // Free or invalid indexes read as 0, not as an error.
    return n ? n->value : 0.0f;
}

bool CLayoutNetwork::addPage() {
    if (m_pageCount >= kMaxPages) return false;
    // Pages are added at the end, so the page number follows from the capacity. allocNode calls
    // this only when the free list is empty, so making the page's first record the free head loses
    // no records.
    const int32_t page = m_nodeCapacity / kPageNodes;
    auto* records =
        static_cast<CLayoutNode*>(CSmallBlockAllocator::allocate(uint64_t(kPageNodes) * sizeof(CLayoutNode)));
    const uint32_t first = uint32_t(page) * kPageNodes;
    for (int32_t i = 0; i < kPageNodes; ++i) {
        CLayoutNode* n = new (records + i) CLayoutNode();
        n->expr = n->exprInline;
        n->dependents = n->dependentsInline;
        n->owner = nullptr;
        // Each record links to the next index, so a new page is handed out in ascending order;
        // nextFree is 16-bit, so every index must fit in 16 bits.
        n->nextFree = uint16_t(first + uint32_t(i) + 1);
    }
    // The last record ends the chain; in the last page that is the one before kNoNode, which is never
    // handed out.
    if (page == kMaxPages - 1) {
        records[kPageNodes - 2].nextFree = kNoNode;
        records[kPageNodes - 1].nextFree = kNoNode;
    } else {
        records[kPageNodes - 1].nextFree = kNoNode;
    }
    m_pages[page] = records;
    m_pageCount = page + 1;
    m_nodeCapacity = m_pageCount * kPageNodes;
    m_freeHead = uint16_t(first);
    return true;
}

uint16_t CLayoutNetwork::allocNode(CViewArea* owner, const float*& value) {
    // With no page left, the caller still gets a readable value (m_zero) and kNoNode, which every
    // lookup here treats as no node.
    if (m_freeHead == kNoNode && !addPage()) {
        debugPrint("Layout network full: no node left (%i nodes)", m_nodeCapacity - 1);
        value = &m_zero;
        return kNoNode;
    }
    // Pops the free-list head, so the record freed last is handed out first. The value pointer
    // stays valid while the node lives, as pages are neither moved nor released before the
    // network's destructor.
    const uint16_t index = m_freeHead;
    CLayoutNode& n = *record(index);
    m_freeHead = n.nextFree;
    n.expr = n.exprInline;
    n.exprCapacity = uint16_t(CLayoutExpression::kInlineWords);
    n.exprLength = 0;
    n.dependents = n.dependentsInline;
    // The inline dependents array holds four entries, the same limit addDependent keeps before
    // moving to a block.
    n.dependentCapacity = 4;
    n.dependentCount = 0;
    n.owner = owner;
    n.nextFree = kNoNode;
    n.value = 0.0f;
    value = &n.value;
    return index;
}

void CLayoutNetwork::releaseExpression(CLayoutNode& n) {
    if (n.expr != n.exprInline) CSmallBlockAllocator::release(n.expr);
    n.expr = n.exprInline;
    n.exprLength = 0;
    // Left at 0 here; allocNode and setExpression set it again before the storage is used.
    n.exprCapacity = 0;
}

void CLayoutNetwork::freeNode(uint32_t index) {
    CLayoutNode* n = usedRecord(index);
    if (!n) return;
    // 1. The readers: each leaves the dependents of all its inputs (so that no stale link can reach it
    // once this index is handed out again), loses its expression and becomes 0, silently.
    if (n->dependentCount > 0) {
        // Copied first because unlinkInputs on each reader removes that reader from this very
        // array.
        CArray<uint16_t> readers;
        for (int32_t i = 0; i < n->dependentCount; ++i)
            readers.append(n->dependents[i]);
        for (uint16_t r : readers) {
            CLayoutNode* reader = usedRecord(r);
            if (!reader) continue;
            unlinkInputs(r, true);
            releaseExpression(*reader);
            // Set directly rather than through setValue, so nothing propagates to the readers' own
            // dependents and no area is queued.
            reader->value = 0.0f;
        }
    }
    // 2-3. Its own inputs, storage and value.
    unlinkInputs(index, true);
    releaseExpression(*n);
    if (n->dependents != n->dependentsInline) CSmallBlockAllocator::release(n->dependents);
    n->dependents = n->dependentsInline;
    n->dependentCount = 0;
    n->dependentCapacity = 0;
    n->value = 0.0f;
    // 4. The next node handed out.
    n->owner = nullptr;
    n->nextFree = m_freeHead;
    // The freed index becomes the free head, so the next allocNode returns it.
    m_freeHead = uint16_t(index);
}

// ---------------------------------------------------------------------------------------------------
// Links.

void CLayoutNetwork::addDependent(CLayoutNode& input, uint16_t reader) {
    // A reader already present is not added twice, so an input read several times by one
    // expression holds one entry. removeDependent then takes that entry out on the first of those
    // reads.
    for (int32_t i = 0; i < input.dependentCount; ++i) {
        if (input.dependents[i] == reader) return;
    }
    if (input.dependentCount >= input.dependentCapacity) {
        // Grows by two entries: inline up to 4, then blocks of 6, 8 and so on, each copied from
        // the old storage.
        const int32_t capacity = input.dependentCapacity + 2;
        if (capacity <= 4) {
            input.dependentCapacity = uint16_t(capacity);
        } else {
            auto* block =
                static_cast<uint16_t*>(CSmallBlockAllocator::allocate(uint64_t(capacity) * sizeof(uint16_t)));
            std::memcpy(block, input.dependents, size_t(input.dependentCount) * sizeof(uint16_t));
            if (input.dependents != input.dependentsInline) CSmallBlockAllocator::release(input.dependents);
            input.dependents = block;
            input.dependentCapacity = uint16_t(capacity);
        }
    }
    input.dependents[input.dependentCount++] = reader;
}

void CLayoutNetwork::removeDependent(CLayoutNode& input, uint16_t reader) {
    for (int32_t i = 0; i < input.dependentCount; ++i) {
        if (input.dependents[i] == reader) {
            // Shifts the later entries down, keeping their order; a reader that is not found is
            // ignored.
            std::memmove(input.dependents + i, input.dependents + i + 1,
                         size_t(input.dependentCount - i - 1) * sizeof(uint16_t));
            --input.dependentCount;
            return;
        }
    }
}

void CLayoutNetwork::unlinkInputs(uint32_t index, bool remove) {
    CLayoutNode* n = usedRecord(index);
    if (!n) return;
    const int32_t length = n->exprLength;
    for (int32_t i = 0; i < length; ++i) {
        // Operand words are consumed together with their operator, so a constant's pool index is
        // never read as an operator code or a node index.
        const uint16_t word = n->expr[i];
        if (word == opConst) {
            ++i;
        } else if (word == opVar && i + 1 < length) {
            const uint16_t operand = n->expr[++i];
            CLayoutNode* input = usedRecord(operand);
            if (!input) continue;
            if (remove) {
                removeDependent(*input, uint16_t(index));
            } else {
                addDependent(*input, uint16_t(index));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Expressions.

int32_t CLayoutNetwork::checkExpression(const uint16_t* words, int32_t count) const {
    // Simulates the stack: constants and variables push one, two-operand operators pop two and
    // push one, opDivOr and opClamp pop three and push one. It returns the largest depth reached,
    // or -1 for an unknown code, a missing or out-of-pool operand, a variable that is neither
    // kNoNode nor a used node, or too few operands. For example, opVar a, opConst k, opAdd, opHalf
    // gives depths 1, 2, 1, 1, so 2.
    int32_t depth = 0;
    int32_t deepest = 0;
    for (int32_t i = 0; i < count; ++i) {
        switch (words[i]) {
        case opConst:
            if (i + 1 >= count || words[i + 1] >= m_constants.count()) return -1;
            ++i;
            ++depth;
            break;
        case opVar:
            if (i + 1 >= count) return -1;
            // kNoNode is accepted as an operand; evaluate reads it as 0.
            if (words[i + 1] != kNoNode && !usedRecord(words[i + 1])) return -1;
            ++i;
            ++depth;
            break;
        case opHalf:
        case opFloor:
        case opRound:
        case opMaxN: // pops its count and at least nothing more: the depth found is an upper bound
            if (depth < 1) return -1;
            break;
        case opDiv:
        case opMax:
        case opMin:
        case opSub:
        case opMul:
        case opAdd:
            if (depth < 2) return -1;
            --depth;
            break;
        case opDivOr:
        case opClamp:
            if (depth < 3) return -1;
            depth -= 2;
            break;
        default:
            return -1;
        }
        if (depth > deepest) deepest = depth;
    }
    return deepest;
}

void CLayoutNetwork::growStack(int32_t depth) {
    // Only grows, and the old contents are not copied, as the stack holds nothing between
    // evaluations.
    if (depth <= m_stackCapacity) return;
    float* stack = static_cast<float*>(CSmallBlockAllocator::allocate(uint64_t(depth) * sizeof(float)));
    CSmallBlockAllocator::release(m_stack);
    m_stack = stack;
    m_stackCapacity = depth;
}

void CLayoutNetwork::reportInvalid(uint32_t index) {
    debugPrint("Invalid layout expression (node %u)", index);
}

void CLayoutNetwork::setExpression(uint32_t index, const CLayoutExpression& expression) {
    // An expression that overflowed or fails the check is reported, and the node keeps its old
    // expression, links and value.
    CLayoutNode* n = usedRecord(index);
    if (!n) return;
    const int32_t count = expression.count();
    const int32_t depth = expression.isOverflowed() ? -1 : checkExpression(expression.words(), count);
    if (depth < 0) {
        reportInvalid(index);
        return;
    }
    // Grown before anything changes, so evaluate below has room for the deepest point.
    growStack(depth);
    // 1. Off the old inputs.
    unlinkInputs(index, true);
    // 2. Storage of exactly the new length.
    if (count <= CLayoutExpression::kInlineWords) {
        if (n->expr != n->exprInline) CSmallBlockAllocator::release(n->expr);
        n->expr = n->exprInline;
    } else if (n->expr == n->exprInline || n->exprCapacity != count) {
        if (n->expr != n->exprInline) CSmallBlockAllocator::release(n->expr);
        n->expr = static_cast<uint16_t*>(CSmallBlockAllocator::allocate(uint64_t(count) * sizeof(uint16_t)));
    }
    n->exprCapacity =
        uint16_t(count > CLayoutExpression::kInlineWords ? count : CLayoutExpression::kInlineWords);
    if (count > 0) std::memcpy(n->expr, expression.words(), size_t(count) * sizeof(uint16_t));
    n->exprLength = uint16_t(count);
    // 3-4. On the new inputs, then the value.
    unlinkInputs(index, false);
    // Evaluated at level 0, so this node's setValue runs at level 1 and each further dependent one
    // level deeper.
    evaluate(index, 0);
}

void CLayoutNetwork::dropExpression(uint32_t index) {
    // The value stays as it was, and later changes of the former inputs no longer reach this node.
    CLayoutNode* n = usedRecord(index);
    if (!n) return;
    unlinkInputs(index, true);
    releaseExpression(*n);
}

void CLayoutNetwork::setConstant(uint32_t index, double value) {
    CLayoutNode* n = usedRecord(index);
    if (!n) return;
    unlinkInputs(index, true);
    releaseExpression(*n);
    // Narrowed to float, then propagated at level 0 unless it lies within kTolerance of the old
    // value.
    setValue(index, float(value), 0);
}

void CLayoutNetwork::evaluate(uint32_t index, int32_t level) {
    CLayoutNode* n = usedRecord(index);
    if (!n) return;
    ++evaluationCount;
    // An empty expression evaluates to 0.
    if (n->exprLength == 0) {
        setValue(index, 0.0f, level + 1);
        return;
    }
    const uint16_t* w = n->expr;
    const int32_t length = n->exprLength;
    float* s = m_stack;
    int32_t top = 0; // entries in use
    for (int32_t i = 0; i < length; ++i) {
        const uint16_t code = w[i];
        if (code == opConst || code == opVar) {
            // Installed expressions were checked: the operand exists and the stack is deep enough.
            const uint16_t operand = w[++i];
            if (top >= m_stackCapacity) {
                reportInvalid(index);
                return;
            }
            if (code == opConst) {
                s[top++] = operand < m_constants.count() ? m_constants[operand] : 0.0f;
            } else {
                const CLayoutNode* input = usedRecord(operand);
                s[top++] = input ? input->value : 0.0f;
            }
            continue;
        }
        // Operands run short only after an opMaxN took more than its count said.
        const int32_t needed = (code == opDivOr || code == opClamp)                                       ? 3
                               : (code == opHalf || code == opFloor || code == opRound || code == opMaxN) ? 1
                                                                                                          : 2;
        if (top < needed) {
            reportInvalid(index);
            return;
        }
        switch (code) {
        case opDiv:
            s[top - 2] = s[top - 2] / s[top - 1];
            --top;
            break;
        case opDivOr: {
            const float a = s[top - 3], b = s[top - 2], c = s[top - 1];
            // Division with a fallback: for a, b, c = 6, 0, 5 the result is 5, since |b| is within
            // kTolerance; for 6, 2, 5 it is 3.
            s[top - 3] = std::fabs(b) > kTolerance ? a / b : c;
            top -= 2;
            break;
        }
        case opHalf:
            s[top - 1] = s[top - 1] * 0.5f;
            break;
        case opFloor:
            s[top - 1] = std::floor(s[top - 1]);
            break;
        case opMax:
            s[top - 2] = s[top - 2] > s[top - 1] ? s[top - 2] : s[top - 1];
            --top;
            break;
        case opMaxN: {
            // The top entry is the count, rounded, and the maximum of that many entries below it
            // replaces them. For the stack 3, 7, 5, 2 the count is 2, and the maximum of 7 and 5
            // leaves 3, 7. A count of 0 pushes 0; a negative, NaN or too large count makes the
            // expression invalid.
            const float nValue = roundHalfAwayFloat(s[top - 1]);
            --top;
            if (!(nValue >= 0.0f) || nValue > float(top)) {
                reportInvalid(index);
                return;
            }
            const int32_t count = int32_t(nValue);
            if (count == 0) {
                s[top++] = 0.0f;
                break;
            }
            float m = -1e20f;
            for (int32_t k = top - count; k < top; ++k)
                m = s[k] > m ? s[k] : m;
            top -= count;
            s[top++] = m;
            break;
        }
        case opMin:
            s[top - 2] = s[top - 2] < s[top - 1] ? s[top - 2] : s[top - 1];
            --top;
            break;
        case opClamp: {
            const float v = s[top - 3], lower = s[top - 2], upper = s[top - 1];
            // Raised to the lower bound, then cut to the upper one, so when lower > upper the
            // upper bound wins: v 1, lower 5, upper 3 gives 3.
            const float raised = v > lower ? v : lower;
            s[top - 3] = upper < raised ? upper : raised;
            top -= 2;
            break;
        }
        case opSub:
            s[top - 2] = s[top - 2] - s[top - 1];
            --top;
            break;
        case opMul:
            s[top - 2] = s[top - 2] * s[top - 1];
            --top;
            break;
        case opAdd:
            s[top - 2] = s[top - 2] + s[top - 1];
            --top;
            break;
        case opRound:
            s[top - 1] = roundHalfAwayFloat(s[top - 1]);
            break;
        default:
            reportInvalid(index);
            return;
        }
    }
    // An expression that leaves anything but exactly one value changes nothing and is not
    // reported.
    if (top != 1) return;
    setValue(index, s[0], level + 1);
}

void CLayoutNetwork::setValue(uint32_t index, float x, int32_t level) {
    CLayoutNode* n = usedRecord(index);
    if (!n) return;
    // A change within kTolerance stops here, which also ends cycles whose values settle. This is
    // tested before the level, so an unchanged value never prints the recursion message.
    if (std::fabs(n->value - x) <= kTolerance) return;
    // Each hop along the dependents adds one level, because evaluate passes level + 1 to setValue.
    // A cycle that keeps changing therefore stops after kMaxLevel hops, without storing the new
    // value.
    if (level > kMaxLevel) {
        debugPrint("Too many recursions (level %i)", level);
        return;
    }
    n->value = x;
    // The dependents array may move while a dependent is evaluated; count and pointer are read anew.
    for (int32_t i = 0; i < n->dependentCount; ++i)
        evaluate(n->dependents[i], level);
    // The owner is queued after its dependents have been evaluated, and only once per list thanks
    // to its serial.
    queue(kChangedList, n->owner);
}

uint16_t CLayoutNetwork::constantIndex(float value) {
    const int32_t count = m_constants.count();
    for (int32_t i = 0; i < count; ++i) {
        // Values within kTolerance share one pool entry, found by a linear search.
        if (std::fabs(m_constants[i] - value) <= kTolerance) return uint16_t(i);
    }
    // Pool indexes are 16-bit operands, and kNoConstant is no index.
    if (count >= kNoConstant) {
        debugPrint("Layout constant pool full (%i constants)", count);
        // kNoConstant used as an operand later fails checkExpression, since the pool never holds
        // more than kNoConstant entries.
        return kNoConstant;
    }
    m_constants.append(value);
    return uint16_t(count);
}

// ---------------------------------------------------------------------------------------------------
// Work lists.

void CLayoutNetwork::queue(ListKind kind, CViewArea* area) {
    if (!area) return;
    CLayoutAreaList*& list = m_lists[kind];
    // Lists are created on first use with a fresh serial. An area stores, per list kind, the
    // serial of the list it is in, which makes the duplicate test below one comparison.
    if (!list) {
        list = new CLayoutAreaList();
        // Serial 0 is skipped on wrap-around, as 0 marks an area that is in no list.
        if (++m_nextSerial == 0) ++m_nextSerial;
        list->serial = m_nextSerial;
    }
    // Already in the current list. An area in a taken list carries an older serial, so it can be
    // queued again in the new one.
    if (area->listSerials[kind] == list->serial) return;
    list->append(area);
    area->listSerials[kind] = list->serial;
}

bool CLayoutNetwork::isQueued(ListKind kind, const CViewArea* area) const {
    const CLayoutAreaList* list = m_lists[kind];
    return list && area && area->listSerials[kind] == list->serial;
}

CLayoutAreaList* CLayoutNetwork::takeList(ListKind kind) {
    // The caller takes ownership of a non-empty list, and the network drops it as open, so the
    // next queue starts a new list. An empty list is deleted and null returned.
    CLayoutAreaList* list = m_lists[kind];
    m_lists[kind] = nullptr;
    if (!list) return nullptr;
    if (list->isEmpty()) {
        delete list;
        return nullptr;
    }
    // Recorded as taken so that forgetArea can clear entries in it and the destructor can detach
    // it.
    m_taken.append(list);
    list->takenFrom = this;
    return list;
}

void CLayoutNetwork::releaseList(CLayoutAreaList* list) {
    // Deleting runs the list's destructor, which takes it off the taken record.
    delete list;
}

void CLayoutNetwork::forgetTaken(CLayoutAreaList* list) {
    for (int32_t i = m_taken.count() - 1; i >= 0; --i) {
        if (m_taken[i] == list) {
            m_taken.removeAt(i);
            return;
        }
    }
}

CLayoutAreaList::~CLayoutAreaList() {
    // takenFrom is null for open lists and after the network has been destroyed.
    if (takenFrom) takenFrom->forgetTaken(this);
}

void CLayoutNetwork::forgetArea(CViewArea* area) {
    for (int32_t k = 0; k < kListKinds; ++k) {
        CLayoutAreaList* list = m_lists[k];
        // The serial shows whether the area is in the open list at all, so lists without it are
        // not scanned.
        if (!list || area->listSerials[k] != list->serial) continue;
        for (int32_t i = 0; i < list->count(); ++i) {
            if ((*list)[i] == area) {
                list->removeAt(i);
                break;
            }
        }
        area->listSerials[k] = 0;
    }
    for (CLayoutAreaList* list : m_taken) {
        for (CViewArea*& entry : *list) {
            // Entries of taken lists are set to null rather than removed, so a taken list may hold
            // nulls.
            if (entry == area) entry = nullptr;
        }
    }
    for (CViewArea** slot : m_watches) {
        // Watched slots that point at the area are cleared, so their holders keep no dangling
        // pointer.
        if (*slot == area) *slot = nullptr;
    }
}

void CLayoutNetwork::addWatch(CViewArea** slot) {
    // A slot may be registered more than once; removeWatch drops only the last registration.
    m_watches.append(slot);
}

void CLayoutNetwork::removeWatch(CViewArea** slot) {
    for (int32_t i = m_watches.count() - 1; i >= 0; --i) {
        if (m_watches[i] == slot) {
            m_watches.removeAt(i);
            return;
        }
    }
}

void queueAreaRelayout(CLayoutNetwork* network, CViewArea* area) {
    if (!network || !area) return;
    // The flag is set even when the area was already in the changed list, where queue adds
    // nothing.
    area->isUpdateForced = true;
    network->queue(CLayoutNetwork::kChangedList, area);
}

void queueAreaContentUpdate(CLayoutNetwork* network, CViewArea* area) {
    if (!network || !area) return;
    area->isContentUpdatePending = true;
    network->queue(CLayoutNetwork::kChangedList, area);
}

void queueAreaUpdate(CLayoutNetwork* network, CViewArea* area) {
    if (!network || !area) return;
    // Queued on the compact-size list with no flag set.
    network->queue(CLayoutNetwork::kCompactSizeList, area);
}

} // namespace qor
