// A block-based delay line on work slots of a processing context, with click-free delay changes.
//
// The ring is a list of blocks of `blockSize` samples, each a work slot allocated on first use. Samples
// move through the line in chunks of at most 256, so the ring needs only delay + 256 samples. A delay
// change on a line that has moved samples crossfades over `crossfadeLength` samples from the signal at
// the old delay to the signal at the new delay (a raised cosine through the ZEPRA_xfade kernel); a
// further change during a fade is queued and fades in when the running fade ends. Ring samples never
// written read as the fill value: the value in the fill slot when the line fills from its slot, else
// the fill constant.
//
// A line set up with feedback has a second tap that reads the ring `feedback delay` samples behind the
// write position and adds its samples, times the feedback gain, to what is written: the ring holds
// w[t] = x[t] + gain * w[t - delay] and the output tap reads w. Its delay and gain change with the same
// crossfades and queueing as the output tap's. No line of this system feeds back today.
//
// The link time shifts use block size 1024 and fade length 512 and fill from the slot; the latency
// uniformer and the decimator use block size 512 with their own fade lengths. Everything runs on the
// thread that owns the context. When the context has no free slot, the chunk concerned passes its
// input through unchanged.
#pragma once

#include "Audio/CZEPRAContext.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace qor {

class CModUtilDelay;

struct CDelayTap {
    CModUtilDelay* ring = nullptr;
    int delay = 0;
    int previousDelay = 0;
    int queuedDelay = -1;
    double gain = 0.0;
    double previousGain = 0.0;
    double queuedGain = -1.0;
    bool crossfading = false;
    CZEPRAContext* rampContext = nullptr;
    int rampSlot = -1; // three doubles: the crossfade state
    int remaining = 0; // samples left in the running fade

    // Counts a chunk of n samples off the running fade; at its end starts the queued change, if any.
    void advanceCrossfade(int n);
    // Starts a fade (after taking over a queued gain).
    void startFade();
};

class CModUtilDelay : public CCheckedObject {
public:
    static constexpr int kChunk = 256;

    CModUtilDelay() = default;
    virtual ~CModUtilDelay();
    // Gives back every work slot the line holds (its ring, fade ramp and fill); the line is empty
    // afterwards and its destructor releases nothing more (a process being retired on the audio thread).
    void releaseSlots();
    CModUtilDelay(const CModUtilDelay&) = delete;
    CModUtilDelay& operator=(const CModUtilDelay&) = delete;

    // Stores the configuration, allocates the one-sample fill slot, points the output tap at the line
    // with delay 0 and gain 0.5, resets and sizes the ring.
    void setup(CZEPRAContext* context, int blockSize, int crossfadeLength, double fillConstant,
               bool fillFromSlot, bool feedback);
    // Drops the content (every ring block released), makes the line fresh and ends running fades at
    // once, their queued delay and gain taking effect.
    void reset();
    // Sets the output tap's delay (samples, negative taken as 0) and gain.
    void setDelay(int delay, double gain);
    // Sets the feedback tap's delay (samples, below 1 taken as 1) and gain; nothing on a line set up
    // without feedback.
    void setFeedback(int delay, double gain);
    // Resizes the ring to n blocks, keeping the blocks in ring order from the write block.
    void setBlockCount(int n);
    // Moves n samples from `input` to `output` (work-slot handles; may be the same).
    void run(int input, int output, int n);
    // run() on a line, as a run plan's live step calls it.
    static void replay(void* line, int input, int output, int n);

    virtual void addMulConst(double constant, int output, int a, int b, int n);
    virtual void addInPlace(int output, int input, int n);

    // Ring blocks needed for the current delays.
    int neededBlockCount() const;
    void resizeRing();

    CZEPRAContext* context = nullptr;
    int blockSize = 1024;
    int crossfadeLength = 512;
    double fillConstant = 0.0;
    CZEPRAContext* fillContext = nullptr;
    int fillSlot = -1;
    bool fillFromSlot = false;
    bool feedback = false; // the feedback tap is in use
    int ringLength = 0;
    bool fresh = true;
    CArray<int, 32> ring; // work-slot handles, -1 = not allocated
    int writeBlock = 0;
    int writeOffset = 0;
    CDelayTap outputTap;
    int outputRead = -1;
    int outputPreviousRead = -1;
    CDelayTap feedbackTap; // delay at least 1
    int feedbackRead = -1;
    int feedbackPreviousRead = -1;

private:
    void move(int input, int output, int n);
    // What setDelay and setFeedback do to their tap.
    void setTap(CDelayTap& tap, int delay, double gain);
    // Ends a running fade of the tap at once, its queued delay and gain taking effect.
    static void endFade(CDelayTap& tap);
    // The handle of the ring sample `delay` samples behind the write position (allocating and filling
    // its block when needed); -1 when no slot is available. `remainder` receives the samples left in
    // that block.
    int readHandle(int delay, int& remainder);
    void releaseRing();
};

} // namespace qor
