// The undo history without a collector to apply its steps: moving the position applies nothing, so
// the position stays where the values are; once a collector is given, the same move undoes the steps.
#include <gtest/gtest.h>

#include "ParamsRegistrySupport.h"

using namespace regtest;
using qor::CAudioParamUndo;
using qor::CAudioParamUndoEntry;

namespace {

class UndoWithoutCollector : public Tree {};

} // namespace

TEST_F(UndoWithoutCollector, PositionStaysUntilStepsCanBeApplied) {
    defineNumbers("modMain.gain", "1");
    qor::CAudioParam* gain = defined("plugin.modMain.gain");
    auto* loose = make<CAudioParamUndo>(root, "test:param-undo", "loose", {{"undo-count-max", "8"}});
    ASSERT_NE(loose, nullptr);
    ASSERT_EQ(loose->collector(), nullptr);
    for (double v : {10.0, 20.0}) {
        auto* entry = new CAudioParamUndoEntry(S("Step"));
        setRow(gain, 0, {v}, entry);
        loose->addEntry(entry);
    }
    ASSERT_NE(loose->history(), nullptr);
    ASSERT_EQ(loose->history()->position, 2);

    struct Move {
        int32_t target;
        int32_t position; // afterwards
        double value;     // of the parameter afterwards
    };
    for (const Move& m : std::vector<Move>{{0, 2, 20.0}, {1, 2, 20.0}}) {
        loose->setHistoryPosition(m.target, true);
        EXPECT_EQ(loose->history()->position, m.position) << m.target;
        EXPECT_EQ(valueOf(gain), m.value) << m.target;
    }
    loose->setCollector(collector);
    loose->setHistoryPosition(0, true);
    EXPECT_EQ(loose->history()->position, 0);
    EXPECT_EQ(valueOf(gain), 1.0);
    loose->setHistoryPosition(2, true);
    EXPECT_EQ(loose->history()->position, 2);
    EXPECT_EQ(valueOf(gain), 20.0);
}
