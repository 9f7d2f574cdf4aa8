// The delay line's feedback tap: the ring holds w[t] = x[t] + gain * w[t - delay] (never-written samples
// reading as the fill value), the output tap reads w; the ring is long enough for the feedback delay;
// chunks never move more samples than the feedback delay; delay and gain changes crossfade with raised
// cosine weights (a change during a fade is queued); a reset ends the fade at once.
//
// The expected signals are written out sample by sample from those equations, not from the line.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "Audio/CModUtilDelay.h"
#include "GraphSupport.h"

using namespace qor;

namespace {

struct FeedbackOpLog {
    std::vector<int> feedbackCounts; // the counts of the feedback writes (add2mul1c)
    static void observe(void* user, const CZEPRAOp* op) {
        if (op->desc == &zepra::add2mul1c)
            static_cast<FeedbackOpLog*>(user)->feedbackCounts.push_back(op->count);
    }
};

class GraphDelayFeedback : public ::testing::Test {
protected:
    // Runs `input` through the line in pieces of `step` samples, returns the output.
    std::vector<double> feed(CModUtilDelay& line, const std::vector<double>& input, int step) {
        return graphtest::runInChunks(ctx, line, input, step);
    }
    static std::vector<double> signal(int n, int seed = 0) {
        std::vector<double> v(n);
        for (int i = 0; i < n; ++i)
            v[i] = std::sin(0.037 * i + seed) + 0.25 * std::cos(0.0011 * i * i) + 1.0;
        return v;
    }
    // The ring's content w for input x, where `feedbackOf(t, w)` gives the feedback added at sample t.
    static std::vector<double>
    ringOf(const std::vector<double>& x,
           const std::function<double(int, const std::vector<double>&)>& feedbackOf) {
        std::vector<double> w(x.size());
        for (int t = 0; t < int(x.size()); ++t)
            w[t] = x[t] + feedbackOf(t, w);
        return w;
    }
    static double back(const std::vector<double>& w, int t, int d, double fill) {
        return t - d < 0 ? fill : w[t - d];
    }
    CZEPRAContext ctx;
};

TEST_F(GraphDelayFeedback, SteadyTapFollowsTheRecurrence) {
    struct Case {
        int blockSize, outputDelay, feedbackDelay;
        double gain;
        bool fillFromSlot;
        double fill;
        int step, length;
        int blocks; // ring blocks needed: delay + 256 for the output tap, the feedback delay itself
    };
    const std::vector<Case> cases = {
        {1024, 0, 1, 0.5, false, 0.0, 300, 2000, 1},     // one sample back: chunks of one sample
        {512, 100, 300, -0.7, true, 0.25, 333, 3000, 1}, // filled from the slot
        {512, 0, 1024, 0.9, false, 0.0, 1000, 5000, 2},  // the feedback delay is the whole ring
        {512, 0, 1500, 0.6, true, -1.5, 1000, 6000, 3},  // the feedback delay alone sizes the ring
        {1024, 700, 64, 0.3, false, 0.0, 129, 3000, 1},
        {256, 2000, 1300, -0.45, true, 2.0, 700, 8000, 9}, // the output tap sizes the ring
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.blockSize << " output " << c.outputDelay
                                        << " feedback " << c.feedbackDelay);
        CModUtilDelay line;
        line.setup(&ctx, c.blockSize, 512, c.fillFromSlot ? 0.0 : c.fill, c.fillFromSlot, true);
        line.setDelay(c.outputDelay, 0.5);
        line.setFeedback(c.feedbackDelay, c.gain);
        EXPECT_EQ(line.ring.count(), c.blocks);
        EXPECT_EQ(line.ringLength, c.blocks * c.blockSize);
        if (c.fillFromSlot) ctx.samples(line.fillSlot)[0] = c.fill;
        const auto x = signal(c.length, c.feedbackDelay);
        const auto w = ringOf(x, [&](int t, const std::vector<double>& r) {
            return c.gain * back(r, t, c.feedbackDelay, c.fill);
        });
        const auto y = feed(line, x, c.step);
        ASSERT_EQ(y.size(), x.size());
        for (int t = 0; t < c.length; ++t)
            ASSERT_NEAR(y[t], back(w, t, c.outputDelay, c.fill), 1e-9) << t;
    }
    EXPECT_EQ(ctx.usedSlotCount(), 0);
}

TEST_F(GraphDelayFeedback, ChunksNeverPassTheFeedbackDelay) {
    CModUtilDelay line;
    line.setup(&ctx, 1024, 512, 0.0, false, true);
    line.setFeedback(100, 0.5);
    FeedbackOpLog log;
    ctx.setOpObserver(&FeedbackOpLog::observe, &log);
    feed(line, signal(1000), 1000);
    ctx.setOpObserver(nullptr, nullptr);
    EXPECT_EQ(log.feedbackCounts, std::vector<int>(10, 100));
}

TEST_F(GraphDelayFeedback, SetUpWithFeedbackStartsSilentAndWithoutItIgnoresTheTap) {
    for (bool withFeedback : {true, false}) {
        CModUtilDelay line;
        line.setup(&ctx, 512, 64, 0.0, false, withFeedback);
        EXPECT_EQ(line.feedbackTap.ring, &line);
        EXPECT_EQ(line.feedbackTap.delay, 1);
        EXPECT_EQ(line.feedbackTap.gain, 0.0);
        line.setDelay(10, 0.5);
        const auto x = signal(600);
        if (!withFeedback) line.setFeedback(5, 0.9); // no tap to set: a plain delay
        const auto y = feed(line, x, 200);
        for (int t = 0; t < 600; ++t)
            ASSERT_EQ(y[t], t < 10 ? 0.0 : x[t - 10]) << withFeedback << " " << t;
    }
    EXPECT_EQ(ctx.usedSlotCount(), 0);
}

TEST_F(GraphDelayFeedback, ChangesCrossfadeAndQueue) {
    const double pi = std::numbers::pi;
    const int fade = 512, out = 70;
    auto weight = [&](int k) { return 0.5 - 0.5 * std::cos(pi * k / fade); };
    {
        CModUtilDelay line;
        line.setup(&ctx, 512, fade, 0.0, false, true);
        line.setDelay(out, 0.5);
        line.setFeedback(100, 0.5);
        const auto x = signal(4000, 3);
        // 100 / 0.5, then 300 / 0.8 from sample 1000 with 30 / 0.2 queued behind it, then 400 / 0.6 from
        // sample 2500 (a fade from a delay shorter than a chunk).
        const auto w = ringOf(x, [&](int t, const std::vector<double>& r) {
            auto tap = [&](int d, double g) { return g * back(r, t, d, 0.0); };
            if (t < 1000) return tap(100, 0.5);
            if (t < 1000 + fade) {
                const double c = weight(t - 1000);
                return c * tap(300, 0.8) + (1 - c) * tap(100, 0.5);
            }
            if (t < 1000 + 2 * fade) {
                const double c = weight(t - 1000 - fade);
                return c * tap(30, 0.2) + (1 - c) * tap(300, 0.8);
            }
            if (t < 2500) return tap(30, 0.2);
            if (t < 2500 + fade) {
                const double c = weight(t - 2500);
                return c * tap(400, 0.6) + (1 - c) * tap(30, 0.2);
            }
            return tap(400, 0.6);
        });
        std::vector<double> y;
        auto run = [&](int from, int to) {
            const auto part = feed(line, std::vector<double>(x.begin() + from, x.begin() + to), 250);
            y.insert(y.end(), part.begin(), part.end());
        };
        run(0, 1000);
        line.setFeedback(300, 0.8);
        EXPECT_TRUE(line.feedbackTap.crossfading);
        line.setFeedback(30, 0.2);
        EXPECT_EQ(line.feedbackTap.queuedDelay, 30);
        EXPECT_EQ(line.feedbackTap.queuedGain, 0.2);
        EXPECT_EQ(line.outputTap.delay, out); // the output tap is not touched
        run(1000, 2500);
        EXPECT_FALSE(line.feedbackTap.crossfading);
        EXPECT_EQ(line.feedbackTap.delay, 30);
        line.setFeedback(400, 0.6);
        run(2500, 4000);
        for (int t = 0; t < 4000; ++t)
            ASSERT_NEAR(y[t], back(w, t, out, 0.0), 1e-9) << t;
    }
    EXPECT_EQ(ctx.usedSlotCount(), 0);
}

TEST_F(GraphDelayFeedback, ResetEndsTheFadeAndDropsTheContent) {
    CModUtilDelay line;
    line.setup(&ctx, 512, 512, 0.0, false, true);
    line.setFeedback(100, 0.5);
    feed(line, signal(700), 700);
    line.setFeedback(200, 0.4);
    line.setFeedback(1200, 0.3); // queued: the ring grows for it only when it takes effect
    ASSERT_TRUE(line.feedbackTap.crossfading);
    EXPECT_EQ(line.ring.count(), 1);
    line.reset();
    EXPECT_FALSE(line.feedbackTap.crossfading);
    EXPECT_EQ(line.feedbackTap.delay, 1200);
    EXPECT_EQ(line.feedbackTap.gain, 0.3);
    EXPECT_TRUE(line.fresh);
    EXPECT_EQ(line.ring.count(), 3); // 1200 samples of ring
    const auto x = signal(3000, 7);
    const auto w =
        ringOf(x, [&](int t, const std::vector<double>& r) { return 0.3 * back(r, t, 1200, 0.0); });
    const auto y = feed(line, x, 500);
    for (int t = 0; t < 3000; ++t)
        ASSERT_NEAR(y[t], w[t], 1e-9) << t;
}

} // namespace
