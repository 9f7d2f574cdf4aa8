// The complete editor's main window (the real plug-in's editor opened in this process on the tests'
// recording window system, as the assembly tests open it), at UI scale 1.0 and 1.5:
//   "FullRender": every sector of the main window drawn in one render pass, against one memcpy of the
//   window's pixels (what no render can beat). "ours_us" and "ref_us" per pass and per copy, measured
//   alternately; "ratio" ours over the copy.
//   "BandDragFrame": one frame of a band being dragged: a band's gain moves a step (the host's change of
//   the parameter, as a drag makes it), and the next frame's idle call takes it and redraws the dirty
//   sectors only, against a full render pass of the same window measured alternately. "ours_us" per
//   frame, "ref_us" per full pass, "ratio" ours over the full pass, "dirty" the share of the window's
//   sectors the frame redrew, "dirty_tiles" how many sectors that is per band change and "tiles" the
//   window's sector count.
// The scale is read once, when the library starts: the program runs itself once per scale, each run in
// a home folder of its own whose local store holds that "ui-scale" (the process's label says which).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "UI/AssemblySupport.h"
#include "UI/ChildHomeSupport.h"

using Clock = std::chrono::steady_clock;

namespace {

// The variable that gives a run its scale; the program without it runs itself at each scale.
constexpr const char* kScaleVariable = "QOR_BENCH_ASSEMBLY_SCALE";

double microsSince(Clock::time_point start) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) / 1e3;
}

// The assembly tests' fixture, opened and closed by hand.
class Editor : public asmtest::AssemblyTest {
public:
    void TestBody() override {}
    bool open() {
        SetUp();
        return main && main->sectorMap && pixels(main);
    }
    void close() { TearDown(); }
    qor::CWindowRenderer* window() const { return main; }
    const qor::CLinearBitmap* picture() const { return pixels(main); }
    // Every sector of the main window drawn again in one pass.
    void fullRender() {
        const qor::CLinearBitmap* p = picture();
        main->sectorMap->invalidateRect(qor::CRealRect{0, 0, double(p->width), double(p->height)});
        delete main->render();
    }
    // One frame of the host: the clock moves on by a frame of the render timer (30 a second), the idle
    // call runs what was posted and renders what is dirty.
    void frame() {
        qor::sys::advanceManualClock(34);
        plugin->dispatch(qor::vst::kEffEditIdle);
    }
    // The share of the main window's sectors the passes since the last call redrew (each redrawn
    // sector is invalidated once), and puts what they painted into the picture.
    double redrawnShare() {
        int64_t redrawn = 0;
        for (const std::string& call : system.calls)
            redrawn += call.rfind("invalidate", 0) == 0 ? 1 : 0;
        system.calls.clear();
        paintPending();
        const qor::CSectorMap* map = main->sectorMap;
        return map->columns * map->rows > 0 ? double(redrawn) / double(map->columns * map->rows) : 0.0;
    }
    void setParameter(int32_t index, float value) { plugin->setParameter(index, value); }
};

void BM_FullRender(benchmark::State& state) {
    Editor editor;
    if (!editor.open()) {
        state.SkipWithError("the editor did not open");
        return;
    }
    const qor::CLinearBitmap* picture = editor.picture();
    const size_t bytes = size_t(picture->width) * size_t(picture->height) * 4;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    double ours = 0, ref = 0;
    int64_t n = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        editor.fullRender();
        ours += microsSince(start);
        start = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        ref += microsSince(start);
        ++n;
    }
    state.counters["ours_us"] = ours / double(n);
    state.counters["ref_us"] = ref / double(n);
    state.counters["ratio"] = ref > 0 ? ours / ref : 0.0;
    state.SetLabel(std::to_string(picture->width) + "x" + std::to_string(picture->height));
    editor.close();
}
BENCHMARK(BM_FullRender)->Unit(benchmark::kMicrosecond);

void BM_BandDragFrame(benchmark::State& state) {
    Editor editor;
    if (!editor.open()) {
        state.SkipWithError("the editor did not open");
        return;
    }
    // The fourth band of the first equaliser (host parameter 3, "EQA3"), moved up and down in steps.
    constexpr int32_t kBand = 3;
    double ours = 0, ref = 0, dirty = 0;
    int64_t n = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        editor.fullRender();
        ref += microsSince(start);
        editor.redrawnShare();
        const int step = int(n % 40);
        editor.setParameter(kBand, 0.3f + 0.01f * float(step < 20 ? step : 40 - step));
        start = Clock::now();
        editor.frame();
        ours += microsSince(start);
        dirty += editor.redrawnShare();
        ++n;
    }
    state.counters["ours_us"] = ours / double(n);
    state.counters["ref_us"] = ref / double(n);
    state.counters["ratio"] = ref > 0 ? ours / ref : 0.0;
    state.counters["dirty"] = dirty / double(n);
    const qor::CSectorMap* map = editor.window()->sectorMap;
    const double tiles = double(map->columns * map->rows);
    state.counters["dirty_tiles"] = dirty / double(n) * tiles;
    state.counters["tiles"] = tiles;
    editor.close();
}
BENCHMARK(BM_BandDragFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    const char* scale = std::getenv(kScaleVariable);
    if (!scale) {
        // This program again at each scale, each in a home folder of its own, removed afterwards.
        int failed = 0;
        for (const char* text : {"1.0", "1.5"}) {
            char folder[] = "/tmp/qor-assembly-bench-XXXXXX";
            if (!mkdtemp(folder) || !childhome::makeHome(folder)) {
                std::fprintf(stderr, "no home folder for the run at %s\n", text);
                return 1;
            }
            childhome::storeLocalText(folder, "ui-scale", text);
            std::vector<std::string> args{"/proc/self/exe"};
            for (int i = 1; i < argc; ++i)
                args.push_back(argv[i]);
            std::printf("UI scale %s\n", text);
            std::fflush(stdout);
            const int status = childhome::runProcess(
                args, childhome::homeEnvironment(folder, {std::string(kScaleVariable) + "=" + text}), "",
                3600);
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            if (status != 0) {
                std::fprintf(stderr, "the run at UI scale %s failed (%d)\n", text, status);
                failed = 1;
            }
        }
        return failed;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
