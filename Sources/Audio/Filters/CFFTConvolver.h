// Non-uniformly partitioned FFT convolution at a fixed latency.
//
// For an input x and a kernel h of L taps the output is y[t] = sum_k h[k] x[t - D - k] with D the
// first partition's block size (the smallest power of two at least the pass block size, at least 32
// and at most 16384); x counts as equal to its first sample at every time before the start. A few
// short partitions at the head of the kernel keep the latency, long ones carry the tail; the plan comes
// from an exhaustive search over a per-sample cost model. Every buffer is a work slot and every step an
// op of the processing context.
#pragma once

#include <cstdint>

#include "Audio/CZEPRAContext.h"
#include "Audio/Filters/CZEPRARealDFT.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace qor {

// One piece of a kernel: `count` taps at slot reference `ref` (fewer than 65536 taps per piece).
struct CFFTKernelPiece {
    CZEPRAContext* context;
    int32_t ref;
    int32_t count;
};

struct CFFTSpectrumNode {
    CFFTSpectrumNode* next = nullptr;
    int32_t written = 0; // bins written since the node was (re)used
    CZEPRAContext* context = nullptr;
    int32_t ref = -1; // 2N doubles
};

struct CFFTNodeList {
    int32_t count = 0;
    CFFTSpectrumNode* head = nullptr;
    CFFTSpectrumNode* tail = nullptr;
    void append(CFFTSpectrumNode* node);
    CFFTSpectrumNode* pop();
};

// Walks the pieces of a kernel while partitions take their taps.
struct CFFTKernelCursor {
    const CFFTKernelPiece* pieces = nullptr;
    int32_t pieceCount = 0;
    int32_t piece = 0;
    int32_t ref = -1;
    int32_t left = 0;
};

class CFFTConvolverPart : public CCheckedObject {
public:
    CFFTConvolverPart() = default;
    ~CFFTConvolverPart();
    CFFTConvolverPart(const CFFTConvolverPart&) = delete;
    CFFTConvolverPart& operator=(const CFFTConvolverPart&) = delete;

    // Before each pass: restarts the history from the input's first sample when the started flag is set.
    void beginBlock(int32_t in);
    // Convolves n samples of `in` into `out` (written by the first partition, added by the others).
    // With `out` -1 the partition takes the input and moves on without writing.
    void runBlock(int32_t in, int32_t out, int32_t n);
    // Every work slot the build asked for was had (a partition missing one would leave blocks unwritten).
    bool complete() const;
    // The next pass starts again as if the input had always been its first sample.
    void restart() { started = 1; }

    uint8_t started = 0;
    CZEPRAContext* context = nullptr;
    int32_t option = 1;
    const CZEPRAOpDesc* outputDesc = nullptr;
    int32_t order = 0, blockSize = 0, segments = 0;
    uint8_t first = 0;
    int32_t bins = 0;
    CZEPRARealDFTSetup* setup = nullptr;
    CZEPRARealDFTWorkspace* workspace = nullptr;
    int32_t startValue = -1, steadyValue = -1, dcSum = -1, history = -1;
    CFFTSpectrumNode* frame = nullptr;    // A
    CFFTSpectrumNode* spectrum = nullptr; // X
    CFFTSpectrumNode* output = nullptr;   // B
    int32_t countdown = 0;
    uint8_t firstBlock = 0;
    CFFTNodeList accumulators;
    CFFTNodeList kernels;
    CFFTNodeList pool;

    // Set-up made ahead for the build (null once used or when the pool had one).
    CZEPRARealDFTSetup* spareSetup = nullptr;

    // A pooled node (with a slot taken for it when it has none), or a new one.
    CFFTSpectrumNode* takeNode();
    void giveNode(CFFTSpectrumNode* node);
    // Off the context: the nodes and the set-up record a build of block size 2^order with `segments`
    // segments takes, so that the build (on the audio thread) makes no object.
    void makeRoom(int order, int segments);
    // The byte counts of the slots such a build asks for, in order (at most 2 * segments + 11).
    static void slotRequests(int order, int segments, int32_t* bytes, int& count);
};

// Builds one partition of block size 2^order with `segments` kernel segments taken from the cursor.
void buildConvolverPartition(CFFTConvolverPart* part, CZEPRAContext* context, int order, int segments,
                             bool first, int option, CFFTKernelCursor& cursor);

// A plan replaced on the audio thread is retired to the context (CZEPRARetired).
class CFFTConvolver : public CCheckedObject, public CZEPRARetired {
public:
    static constexpr int kMinOrder = 5;  // 32 samples
    static constexpr int kMaxOrder = 14; // 16384 samples
    static constexpr double kSegmentCost = 0.000994214904606;
    static const double kCost[10];

    CFFTConvolver() = default;
    CFFTConvolver(const CFFTConvolver&) = delete;
    CFFTConvolver& operator=(const CFFTConvolver&) = delete;

    // Plans and builds the partitions for passes of up to `blockSize` samples. An empty kernel gives
    // no partitions.
    void init(CZEPRAContext* context, int32_t blockSize, int32_t option, const CFFTKernelPiece* pieces,
              int32_t pieceCount);
    // init in two steps. plan needs no context (a thread that prepares runs it): the partitions for a
    // kernel of `total` taps, and every object their build takes. build fills them in the context
    // from the kernel's pieces (as many taps as planned); a plan without partitions builds nothing.
    void plan(int32_t blockSize, int32_t option, int64_t total);
    void build(CZEPRAContext* context, int32_t option, const CFFTKernelPiece* pieces, int32_t pieceCount);
    // Appends the byte count of every slot the planned build asks for.
    void slotRequests(CArray<int32_t>& bytes) const;
    void planPartitions(double cost, int32_t tapsLeft, int32_t orderIndex, int32_t option);

    // The delay of the output in samples (the first partition's block size, which passes shorter than
    // 32 samples do not lower); 0 without partitions. Known once planned.
    int32_t latency() const { return parts.count() > 0 ? parts[0]->blockSize : 0; }
    // Every partition got all its work slots (true without partitions).
    bool complete() const;
    // One pass: every partition's beginBlock, then every runBlock.
    void process(int32_t in, int32_t out, int32_t n);
    // process() on a convolver, as a run plan's live step calls it.
    static void replay(void* convolver, int in, int out, int n);
    void restart();

    CPtrArray<CFFTConvolverPart> parts;
    int32_t orderLimit = 9;
    double bestCost = 1e10;
    CArray<int32_t> bestPlan; // pairs (order index, segments)
    CArray<int32_t> path;
};

} // namespace qor
