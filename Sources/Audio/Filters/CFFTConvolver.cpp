/*
 * Convolves a signal with a long kernel split into partitions of growing block size, each run
 * through FFT multiplication. plan searches for the partition layout with the lowest table cost
 * and preallocates nodes; build transforms consecutive stretches of kernel taps into per-segment
 * spectra; process primes each partition once and then streams samples through all of them.
 * Spectrum nodes circulate among each partition's pool, frame, output, kernel and accumulator
 * lists.
 */
#include "Audio/Filters/CFFTConvolver.h"

#include "Audio/CAudioRunPlan.h"

#include "kernels/ZepraConv.h"
#include "kernels/ZepraKernels.h"

namespace qor {

// Relative cost of one partition, indexed by order minus kMinOrder; planPartitions adds the entry
// of every partition it uses.
const double CFFTConvolver::kCost[10] = {
    0.002119005,    0.00217909125,    0.00232524140625,  0.00255607734375,   0.00267597421875,
    0.002956078125, 0.00316796484375, 0.004176580078125, 0.0059840771484375, 0.00685213439941406};

// Appends at the tail, so the list is first-in first-out; the node's own link is cleared so it
// cannot drag a former chain along.
void CFFTNodeList::append(CFFTSpectrumNode* node) {
    node->next = nullptr;
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    ++count;
}

CFFTSpectrumNode* CFFTNodeList::pop() {
    CFFTSpectrumNode* node = head;
    if (!node) return nullptr;
    head = node->next;
    if (!head) tail = nullptr;
    node->next = nullptr;
    --count;
    return node;
}

namespace {

void deleteNode(CFFTSpectrumNode* node) {
    if (!node) return;
    // The slot is released only when the node got one, so nodes made during planning are simply
    // deleted.
    if (node->context && node->ref != -1) node->context->releaseSlot(CZEPRAContext::slotOf(node->ref));
    delete node;
}

void deleteList(CFFTNodeList& list) {
    while (CFFTSpectrumNode* n = list.pop())
        deleteNode(n);
}

void releaseRef(CZEPRAContext* context, int32_t& ref) {
    if (context && ref != -1) context->releaseSlot(CZEPRAContext::slotOf(ref));
    ref = -1;
}

} // namespace

// Reuses a pooled node, whose slot stays, or makes a new one; a slot of 2N doubles is acquired
// only once per node, so context must be set before the first take.
CFFTSpectrumNode* CFFTConvolverPart::takeNode() {
    CFFTSpectrumNode* node = pool.pop();
    if (!node) node = new CFFTSpectrumNode();
    // A node made by plan has no slot yet.
    if (node->ref == -1) {
        node->context = context;
        node->ref = context->acquireSlot(2 * blockSize * 8);
    }
    node->written = 0;
    return node;
}

// Runs at plan time without a context: only node objects and a spare DFT setup are made, and slots
// come later in takeNode. E.g. 3 segments fill the pool to 10 nodes.
void CFFTConvolverPart::makeRoom(int order, int segments) {
    // Every node the build takes: frame, output, a kernel and an accumulator per segment, two spares.
    const int nodes = 2 * segments + 4;
    while (pool.count < nodes)
        pool.append(new CFFTSpectrumNode());
    if (!spareSetup) spareSetup = new CZEPRARealDFTSetup();
    blockSize = 1 << order;
}

void CFFTConvolverPart::slotRequests(int order, int segments, int32_t* bytes, int& count) {
    const int N = 1 << order;
    count = 0;
    int32_t specBytes = 0, scratchBytes = 0, workBytes = 0;
    realDFTSizes(order + 1, specBytes, scratchBytes, workBytes);
    bytes[count++] = scratchBytes + 64;
    bytes[count++] = specBytes + 64;
    bytes[count++] = workBytes + 64;
    bytes[count++] = N * 8; // history
    for (int i = 0; i < 3; ++i)
        bytes[count++] = 8; // start, steady, DC sum
    // The request count is 2 * segments + 11 (three DFT sizes, history, three scalars, the nodes),
    // which CFFTConvolver::slotRequests reserves for each partition.
    for (int i = 0; i < 2 * segments + 4; ++i)
        bytes[count++] = 2 * N * 8;
}

bool CFFTConvolverPart::complete() const {
    if (!context || !setup || setup->specRef < 0 || setup->workSlot < 0) return false;
    if (history < 0 || startValue < 0 || steadyValue < 0 || dcSum < 0) return false;
    if (!frame || frame->ref < 0 || !output || output->ref < 0) return false;
    if (kernels.count != segments || accumulators.count != segments) return false;
    for (const CFFTNodeList* list : {&kernels, &accumulators, &pool})
        for (const CFFTSpectrumNode* node = list->head; node; node = node->next)
            if (node->ref < 0) return false;
    return true;
}

void CFFTConvolverPart::giveNode(CFFTSpectrumNode* node) {
    if (node) pool.append(node);
}

CFFTConvolverPart::~CFFTConvolverPart() {
    deleteNode(frame);
    deleteNode(spectrum);
    deleteNode(output);
    deleteList(accumulators);
    deleteList(kernels);
    deleteList(pool);
    releaseRef(context, startValue);
    releaseRef(context, steadyValue);
    releaseRef(context, dcSum);
    releaseRef(context, history);
    if (workspace && setup) workspace->give(setup);
    delete spareSetup;
}

void buildConvolverPartition(CFFTConvolverPart* p, CZEPRAContext* context, int order, int segments,
                             bool first, int option, CFFTKernelCursor& cursor) {
    const int N = 1 << order;
    const int M = 2 * N;
    p->blockSize = N;
    p->context = context;
    p->first = first ? 1 : 0;
    p->option = option;
    p->order = order;
    p->segments = segments;
    p->bins = N + 1;
    p->workspace = getRealDFTWorkspace(context);
    // take may return spareSetup itself; the spare pointer is then cleared so the destructor does
    // not both give it back and delete it.
    p->setup = p->workspace->take(order + 1, p->spareSetup);
    if (p->setup == p->spareSetup) p->spareSetup = nullptr;
    p->history = context->acquireSlot(N * 8);
    // The first partition overwrites the output and later ones add into it, so the output is the
    // sum of all partitions.
    p->outputDesc = first ? &zepra::copy : &zepra::add2i;
    p->startValue = context->acquireSlot(8);
    p->steadyValue = context->acquireSlot(8);
    p->frame = p->takeNode();
    p->output = p->takeNode();
    p->dcSum = context->acquireSlot(8);
    context->run(zepra::fill0, 1, 0.0, {p->dcSum});
    // Kernel taps are scaled by 1/M as they are copied; e.g. N = 64 gives M = 128 and a factor of
    // 1/128.
    const double scale = 1.0 / double(M);
    for (int s = 0; s < segments; ++s) {
        CFFTSpectrumNode* node = p->takeNode(); // 2N doubles
        int filled = 0;
        // The cursor carries over between partitions, so each partition takes the next N *
        // segments taps; pieces with no taps left are stepped over.
        while (filled < N && cursor.piece < cursor.pieceCount) {
            if (cursor.left <= 0) {
                if (++cursor.piece >= cursor.pieceCount) break;
                cursor.ref = cursor.pieces[cursor.piece].ref;
                cursor.left = cursor.pieces[cursor.piece].count;
                continue;
            }
            const int take = cursor.left < N - filled ? cursor.left : N - filled;
            context->run(zepra::mulc, take, scale, {CZEPRAContext::advance(node->ref, filled), cursor.ref});
            filled += take;
            cursor.left -= take;
            cursor.ref = CZEPRAContext::advance(cursor.ref, take);
        }
        if (filled < N)
            context->run(zepra::fill0, N - filled, 0.0, {CZEPRAContext::advance(node->ref, filled)});
        // The second half of each 2N-double node stays zero, padding the N taps to the transform
        // length.
        context->run(zepra::fill0, N, 0.0, {CZEPRAContext::advance(node->ref, N)});
        context->run(zepra::rdftf, 0, 0.0, {node->ref, p->setup->specRef, p->setup->workSlot});
        context->run(zepra::add2i, 1, 0.0, {p->dcSum, node->ref});
        p->kernels.append(node);
        p->accumulators.append(p->takeNode());
    }
    // Two spare nodes: a block end takes one before it gives two back, so passes never allocate.
    CFFTSpectrumNode* spare = p->takeNode();
    p->giveNode(p->takeNode());
    p->giveNode(spare);
    p->started = 1;
}

// Primes the partition once after build by treating the past as a constant equal to the first
// input sample: history is filled with it, and the output with steadyValue, that sample times the
// summed first spectrum values.
void CFFTConvolverPart::beginBlock(int32_t in) {
    if (!started) return;
    const int N = blockSize;
    context->run(zepra::mulc, 1, 1.0 / setup->inverseSize, {startValue, in});
    context->run(zepra::mul2, 1, 0.0, {steadyValue, startValue, dcSum});
    firstBlock = 1;
    countdown = N;
    if (spectrum) {
        giveNode(spectrum);
        spectrum = nullptr;
    }
    context->run(zepra::filld, N, 0.0, {history, in});
    context->run(zepra::filld, N, 0.0, {output->ref, steadyValue});
    for (CFFTSpectrumNode* a = accumulators.head; a; a = a->next)
        a->written = 0;
    started = 0;
}

// Consumes n samples in chunks that never cross a block end; e.g. N = 256, countdown = 100 and n =
// 300 give a chunk of 100 that closes a block, then 200 with countdown left at 56.
void CFFTConvolverPart::runBlock(int32_t in, int32_t out, int32_t n) {
    const int N = blockSize;
    while (n > 0) {
        const int chunk = n < countdown ? n : countdown;
        const int pos = N - countdown;
        context->run(zepra::convacquire, chunk | (order << 24), 1.0,
                     {CZEPRAContext::advance(frame->ref, pos), CZEPRAContext::advance(history, pos), in});
        // The output buffer read here holds what the last block end inverse-transformed, or the
        // steady value before the first block ends; a negative out skips writing.
        if (out >= 0) context->run(*outputDesc, chunk, 0.0, {out, CZEPRAContext::advance(output->ref, pos)});
        if (chunk == countdown) {
            spectrum = frame;
            frame = takeNode();
            context->run(zepra::rdftf, 0, 0.0, {spectrum->ref, setup->specRef, setup->workSlot});
            CFFTSpectrumNode* k = kernels.head;
            // Accumulator i gets the new spectrum times kernel segment i; its first write
            // overwrites and later writes add, as tracked by written.
            for (CFFTSpectrumNode* a = accumulators.head; a && k; a = a->next, k = k->next) {
                if (a->written < bins) {
                    context->run(zepra::convmult, bins | (order << 24), 0.0, {a->ref, spectrum->ref, k->ref});
                    a->written = bins;
                } else {
                    context->run(zepra::convmultadd, bins | (order << 24), 0.0,
                                 {a->ref, spectrum->ref, k->ref});
                }
            }
            if (firstBlock) {
                firstBlock = 0;
                for (CFFTSpectrumNode* a = accumulators.head; a; a = a->next) {
                    // Kernel segments later than this accumulator's position met the constant past.
                    CFFTSpectrumNode* kj = kernels.head;
                    // kj skips as many kernel nodes as there are accumulators before a, so the
                    // additions start one past a's own segment.
                    for (CFFTSpectrumNode* ai = accumulators.head; ai != a; ai = ai->next)
                        kj = kj->next;
                    for (kj = kj ? kj->next : nullptr; kj; kj = kj->next)
                        context->run(zepra::mul2addi, 1, 0.0, {a->ref, startValue, kj->ref});
                }
            }
            giveNode(spectrum);
            spectrum = nullptr;
            giveNode(output);
            // The head accumulator has collected every segment due for this block, so it becomes
            // the output; a fresh node joins at the tail, and each accumulator moves one block
            // nearer.
            output = accumulators.pop();
            CFFTSpectrumNode* fresh = takeNode();
            fresh->written = 0;
            accumulators.append(fresh);
            context->run(zepra::rdfti, 0, 0.0, {output->ref, setup->specRef, setup->workSlot});
            countdown = N;
        } else {
            countdown -= chunk;
        }
        n -= chunk;
        in = CZEPRAContext::advance(in, chunk);
        if (out >= 0) out = CZEPRAContext::advance(out, chunk);
    }
}

void CFFTConvolver::init(CZEPRAContext* context, int32_t blockSize, int32_t option,
                         const CFFTKernelPiece* pieces, int32_t pieceCount) {
    // Only positive piece counts add to the total; without a context the total is 0, so nothing is
    // planned and build clears the parts.
    int64_t total = 0;
    for (int i = 0; i < pieceCount; ++i)
        if (pieces[i].count > 0) total += pieces[i].count;
    plan(blockSize, option, context ? total : 0);
    build(context, option, pieces, pieceCount);
}

void CFFTConvolver::plan(int32_t blockSize, int32_t option, int64_t total) {
    // Every call starts over: old partitions are freed and the plan is emptied, so a zero total
    // leaves no partitions.
    parts.clearOwned();
    bestPlan.setCount(0);
    path.setCount(0);
    if (total <= 0) return;
    if (total > 0x7FFFFFFF) total = 0x7FFFFFFF;
    // The smallest power of two at least the block size, kept within the cost table (32 .. 16384).
    int c = 0;
    while (c < 31 && (int64_t(1) << c) < int64_t(blockSize))
        ++c;
    if (c < kMinOrder) c = kMinOrder;
    if (c > kMaxOrder) c = kMaxOrder;
    bestCost = 1e10;
    orderLimit = blockSize >= 8192 ? 10 : 9;
    if (c - kMinOrder >= orderLimit) orderLimit = c - kMinOrder + 1;
    planPartitions(0.0, int32_t(total), c - kMinOrder, option);
    // bestPlan holds pairs of order index and segment count, one pair per partition, in the order
    // the search chose them.
    for (int i = 0; i + 1 < bestPlan.count(); i += 2)
        parts.appendNew()->makeRoom(bestPlan[i] + kMinOrder, bestPlan[i + 1]);
}

void CFFTConvolver::build(CZEPRAContext* context, int32_t option, const CFFTKernelPiece* pieces,
                          int32_t pieceCount) {
    // Without a context or kernel pieces nothing can be built, so the planned partitions are
    // dropped.
    if (!context || pieceCount <= 0 || parts.count() == 0) {
        parts.clearOwned();
        return;
    }
    CFFTKernelCursor cursor;
    cursor.pieces = pieces;
    cursor.pieceCount = pieceCount;
    cursor.piece = 0;
    cursor.ref = pieces[0].ref;
    cursor.left = pieces[0].count;
    for (int i = 0; i + 1 < bestPlan.count() && i / 2 < parts.count(); i += 2)
        buildConvolverPartition(parts[i / 2], context, bestPlan[i] + kMinOrder, bestPlan[i + 1], i == 0, option,
                                cursor);
}

void CFFTConvolver::slotRequests(CArray<int32_t>& bytes) const {
    for (int i = 0; i + 1 < bestPlan.count(); i += 2) {
        const int segments = bestPlan[i + 1];
        const int at = bytes.count();
        bytes.setCount(at + 2 * segments + 11);
        int count = 0;
        CFFTConvolverPart::slotRequests(bestPlan[i] + kMinOrder, segments, bytes.data() + at, count);
        bytes.setCount(at + count);
    }
}

// Depth-first search: at order index i it tries 2^k - 1 segments of this size before moving to
// order i + k, keeping path as the current prefix and copying it to bestPlan whenever the cost
// beats bestCost. At the last order, or once segments cover all taps, only f = ceil(tapsLeft /
// size) are used.
void CFFTConvolver::planPartitions(double cost, int32_t tapsLeft, int32_t i, int32_t option) {
    path.append(i);
    const int64_t size = int64_t(1) << (i + kMinOrder);
    const int64_t f = (tapsLeft + size - 1) / size;
    if (i == orderLimit - 1) {
        path.append(int32_t(f));
        const double total = cost + kCost[i] + double(f) * kSegmentCost;
        if (total < bestCost) {
            bestCost = total;
            bestPlan = path;
        }
        path.setCount(path.count() - 2);
        return;
    }
    // E.g. size 64 with 1000 taps left: k = 1 uses 1 segment and recurses with 936 taps at size
    // 128, and k = 2 uses 3 and recurses with 808 at size 256; with 100 taps left, k = 2 covers
    // them, so s becomes f = 2.
    for (int k = 1; i + k < orderLimit; ++k) {
        int64_t s = (int64_t(1) << k) - 1;
        const int64_t o = s * size;
        if (o >= tapsLeft) s = f;
        path.append(int32_t(s));
        const double with = cost + kCost[i] + double(s) * kSegmentCost;
        if (o < tapsLeft) {
            planPartitions(with, int32_t(tapsLeft - o), i + k, option);
        } else if (with < bestCost) {
            bestCost = with;
            bestPlan = path;
        }
        path.setCount(path.count() - 1);
    }
    path.setCount(path.count() - 1);
}

void CFFTConvolver::process(int32_t in, int32_t out, int32_t n) {
    // The partitions' positions move on with every pass: a run plan calls the convolver again (a live
    // step).
    CAudioRunPlan* plan = parts.count() > 0 ? parts[0]->context->recorder() : nullptr;
    if (plan) plan->beginLive();
    for (CFFTConvolverPart* p : parts)
        p->beginBlock(in);
    for (CFFTConvolverPart* p : parts)
        p->runBlock(in, out, n);
    if (plan) plan->endLive(&CFFTConvolver::replay, this, in, out, n);
}

bool CFFTConvolver::complete() const {
    for (const CFFTConvolverPart* p : parts)
        if (!p->complete()) return false;
    return true;
}

void CFFTConvolver::replay(void* convolver, int in, int out, int n) {
    static_cast<CFFTConvolver*>(convolver)->process(in, out, n);
}

void CFFTConvolver::restart() {
    for (CFFTConvolverPart* p : parts)
        p->restart();
}

} // namespace qor
