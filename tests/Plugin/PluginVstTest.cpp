// The VST 2.4 instance created in-process as a host creates it: identification and host-specific
// adjustments, the small queries, processing in chunks, precision, speaker arrangements, latency
// reports, parameters and programs.
#include "WrapperFixture.h"

#include <cmath>

namespace {

using namespace wrappertest;

class PluginVst : public PluginFixture {};

TEST_F(PluginVst, OpensWithTheProjectsIdentity) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->uniqueId, fourCC('Q', 'R', 'T', 'G'));
    EXPECT_EQ(r->numParams, 2);
    EXPECT_EQ(r->numPrograms, 1);
    EXPECT_EQ(r->numInputs, 8);
    EXPECT_EQ(r->numOutputs, 8);
    EXPECT_EQ(r->flags & kFlagHasEditor, 0) << "no editor yet";
    EXPECT_NE(r->flags & kFlagProgramChunks, 0);
}

} // namespace

namespace {

std::vector<float> ramp(int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = float((i % 1000) - 500) / 1000.0f;
    return v;
}

TEST_F(PluginVst, ABlockOf1300FramesRunsAsChunksOf512And512And276) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    startProcessing(r);
    runFloat(r, ramp(64), 8); // warm-up
    probePasses().clear();
    const std::vector<float> in = ramp(1300);
    const auto out = runFloat(r, in, 8);
    EXPECT_EQ(probePasses(), (std::vector<int>{512, 512, 276}));
    for (int c = 0; c < 8; ++c)
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[size_t(c)][i], in[i]) << "channel " << c << " frame " << i;
}

} // namespace
