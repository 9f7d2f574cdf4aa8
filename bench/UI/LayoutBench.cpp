// The layout of a window of 2,000 views (nested docks, rows 32 wide, a scrollable list of 400 items;
// about 50,000 layout nodes):
//   BM_LayoutFirstPass: the first update pass of the freshly built tree (arrangements, rows, compact
//     sizes, notifications);
//   BM_LayoutResize: a root resize (its width and height alternate) and the update pass it needs;
//   BM_LayoutPlainLoop, the reference: every expression of the same network evaluated once, in
//     topological order, by a plain stack loop into a plain array.
// The resize counters tell evaluations per node (of the nodes with an expression) and runs per pass.
// The target is a resize within 5x the plain loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CViewArea.h"
#include "UI/CViewBasePlacement.h"

using namespace qor;

namespace {

// Hooks the views into the layout area: updateLayout runs the update of the view's area when it
// has one and reports no error when it has none. The class descriptor gets the base placement
// handlers first, then a mouse-exit handler.
class BenchView : public CViewBasePlacement {
public:
    CError* updateLayout() override { return area ? area->updateLayout() : nullptr; }
    // Does nothing and returns no error; registering it lets every bench view answer a mouse-exit
    // event.
    static CError* thunkMouseExit(CObject*) { return nullptr; }
    static void registerHandlers(CClassDescriptor* descriptor) {
        CViewBasePlacement::registerHandlers(descriptor);
        descriptor->setEventHandler(CString("mouse-exit"), &thunkMouseExit);
    }
};

// Built once, on the first call, through a function-local static: the registry gets the core
// creators plus "bench:view", and a registry error is logged and aborts. Each window from
// buildWindow hangs under this one root, so destroying a window's root leaves the shared root in
// place for the next build.
CObject* sharedRoot() {
    static CObject* root = [] {
        static const CCreatorEntry table[] = {QOR_CREATOR("bench:view", BenchView), QOR_CREATOR_END};
        if (CError* error = buildClassRegistry({coreCreatorTable(), table})) {
            logAndFree(error);
            std::abort();
        }
        CObject* made = CObject::create(&baseDescriptor());
        made->initAsRoot();
        CObject::setSharedRoot(made);
        return made;
    }();
    return root;
}

using Attrs = std::vector<std::pair<const char*, std::string>>;

// With b left at -1 the one-number form is used, otherwise both numbers joined by an underscore:
// numbered("b", 5) gives "b5", numbered("c", 3, 17) gives "c3_17". Text past 31 characters is cut
// off by snprintf.
std::string numbered(const char* prefix, int a, int b = -1) {
    char text[32];
    if (b < 0) {
        std::snprintf(text, sizeof text, "%s%d", prefix, a);
    } else {
        std::snprintf(text, sizeof text, "%s%d_%d", prefix, a, b);
    }
    return text;
}

// Copies every attribute pair into the map as text and creates a "bench:view" child with that
// name; a creation error is logged and aborts, so the benchmarks never time a half-built tree.
BenchView* add(CObject* parent, const std::string& name, const Attrs& attrs) {
    CAttrMap map;
    for (const auto& [k, v] : attrs)
        map.findOrInsertText(k).setString(CString(v.c_str()));
    BenchView* made = nullptr;
    if (CError* error =
            parent->createChild(made, CString("bench:view"), CString(name.c_str()), false, nullptr, &map)) {
        logAndFree(error);
        std::abort();
    }
    return made;
}

// Views made through addCounted since the last buildWindow; BM_LayoutFirstPass reports it as
// "views".
int g_views = 0;

BenchView* addCounted(CObject* parent, const std::string& name, const Attrs& attrs) {
    ++g_views;
    return add(parent, name, attrs);
}

// The window: a tool bar of 32 buttons at the top, a scrollable list of 400 items at the left, and a
// grid of 40 rows of 32 cells, in the first 20 rows every eighth cell a small panel of four docked parts.
BenchView* buildWindow() {
    // Reset, so the count covers one window only: 1 + 1 + 32 + 1 + 1 + 1 + 400 + 1 + 1280 + 320 =
    // 2,038 views.
    g_views = 0;
    BenchView* root =
        addCounted(sharedRoot(), "root", {{"is-root-view", "true"}, {"width", "1280"}, {"height", "1024"}});
    BenchView* bar = addCounted(root, "bar",
                                {{"placement", "top"},
                                 {"width", "full"},
                                 {"height", "40"},
                                 {"inner-border", "4"},
                                 {"inline-alignment-h", "left"}});
    for (int i = 0; i < 32; ++i)
        addCounted(bar, numbered("b", i),
                   {{"placement", "inline"}, {"width", "32"}, {"height", "full"}, {"outer-border", "L1 R1"}});
    BenchView* side = addCounted(root, "side", {{"placement", "left"}, {"width", "300"}, {"height", "full"}});
    BenchView* list = addCounted(side, "list",
                                 {{"placement", "full"},
                                  {"width", "full"},
                                  {"height", "full"},
                                  {"is-scrollable", "true"},
                                  {"scroller-width", "12"},
                                  {"ratio-y", "0.1"},
                                  {"offset-y", "0.3"}});
    // This "bar" is the list's scroller, a different child from the root's tool bar of the same
    // name.
    addCounted(list, "bar", {{"placement", "scroller-v"}, {"width", "12"}, {"height", "full"}});
    for (int i = 0; i < 400; ++i)
        addCounted(list, numbered("item", i),
                   {{"placement", "top"}, {"width", "full"}, {"height", "20"}, {"outer-border", "B1"}});
    BenchView* grid = addCounted(
        root, "grid", {{"placement", "full"}, {"width", "full"}, {"height", "full"}, {"inner-border", "8"}});
    for (int row = 0; row < 40; ++row) {
        for (int col = 0; col < 32; ++col) {
            const std::string name = numbered("c", row, col);
            Attrs attrs = {
                {"placement", "inline"}, {"width", "balanced"}, {"height", "20"}, {"outer-border", "1"}};
            // The first cell of each row opens a new inline row, which keeps the grid at 40 rows
            // of 32 instead of one long run.
            if (col == 0) attrs.push_back({"is-new-inline-row", "true"});
            BenchView* cell = addCounted(grid, name, attrs);
            // col % 8 == 3 picks columns 3, 11, 19 and 27, so the 20 rows give 80 panels and 320
            // extra views.
            if (col % 8 == 3 && row < 20) {
                addCounted(cell, "t", {{"placement", "top"}, {"width", "full"}, {"height", "3"}});
                addCounted(cell, "l", {{"placement", "left"}, {"width", "2"}, {"height", "full"}});
                addCounted(cell, "r", {{"placement", "right"}, {"width", "2"}, {"height", "full"}});
                addCounted(cell, "f", {{"placement", "full"}, {"width", "full"}, {"height", "full"}});
            }
        }
    }
    return root;
}

void pass(BenchView* root) {
    if (CError* error = root->area->updateLayout()) {
        logAndFree(error);
        std::abort();
    }
}

// The plain reference: the expressions of the network in topological order, each run once.
struct PlainLoop {
    // Filled by the constructor so that every node appears after all the expression nodes it
    // reads.
    std::vector<uint16_t> order; // nodes with an expression, inputs first
    std::vector<float> values;   // by node index
    std::vector<float> constants;
    // A copy of each node's expression words, indexed by node; empty for nodes without an
    // expression.
    std::vector<std::vector<uint16_t>> words;
    // One evaluation stack shared by all expressions; each expression starts again at the bottom.
    std::vector<float> stack;

    // Orders the nodes by counting, for each expression node, its references to other expression
    // nodes and releasing a node when that count reaches zero. A node that reads the same input
    // twice gets a count of two and is listed twice as a reader, so the counts still meet zero.
    // Nodes in a cycle never reach zero and are left out of order.
    explicit PlainLoop(const CLayoutNetwork& net) {
        const int32_t capacity = net.nodeCapacity();
        values.assign(size_t(capacity), 0.0f);
        words.resize(size_t(capacity));
        for (int32_t i = 0; i < net.constantCount(); ++i)
            constants.push_back(net.constantAt(i));
        std::vector<int32_t> pending(size_t(capacity), 0);
        std::vector<std::vector<uint16_t>> readers;
        readers.resize(size_t(capacity));
        std::vector<uint16_t> ready;
        for (int32_t i = 0; i < capacity; ++i) {
            const CLayoutNode* n = net.node(uint32_t(i));
            if (!n) continue;
            values[size_t(i)] = n->value;
            if (n->exprLength == 0) continue;
            words[size_t(i)].assign(n->expr, n->expr + n->exprLength);
            for (int32_t w = 0; w < n->exprLength; ++w) {
                // The constant and variable opcodes are each followed by an operand word, skipped
                // here so it is not read as an opcode.
                if (n->expr[w] == opConst) {
                    ++w;
                } else if (n->expr[w] == opVar) {
                    const uint16_t input = n->expr[++w];
                    // Inputs without an expression hold fixed values already copied into values,
                    // so they are not waited for.
                    if (net.node(input) && net.node(input)->exprLength > 0) {
                        ++pending[size_t(i)];
                        // Node indices are kept as uint16_t, so the network's capacity must fit in
                        // 16 bits for readers and order to match the nodes.
                        readers[input].push_back(uint16_t(i));
                    }
                }
            }
            if (pending[size_t(i)] == 0) ready.push_back(uint16_t(i));
        }
        // ready is used as a stack, so the order runs depth first, but it stays topological.
        while (!ready.empty()) {
            const uint16_t i = ready.back();
            ready.pop_back();
            order.push_back(i);
            for (uint16_t r : readers[i]) {
                if (--pending[r] == 0) ready.push_back(r);
            }
        }
        // No expression may push more than 4096 values; run does not check the depth.
        stack.resize(4096);
    }

    // Rounds halves away from zero: 2.5 gives 3, -2.5 gives -3, 0.49 gives 0.
    static float roundHalfAway(float v) { return v >= 0.0f ? std::floor(v + 0.5f) : -std::floor(0.5f - v); }

    // Evaluates each expression once, in order, reading inputs from values as they stand; the
    // topological order makes every input final before it is read.
    void run() {
        float* s = stack.data();
        for (uint16_t i : order) {
            const std::vector<uint16_t>& w = words[i];
            int top = 0;
            for (size_t k = 0; k < w.size(); ++k) {
                switch (w[k]) {
                case opConst:
                    s[top++] = constants[w[++k]];
                    break;
                case opVar:
                    s[top++] = values[w[++k]];
                    break;
                case opDiv:
                    s[top - 2] /= s[top - 1];
                    --top;
                    break;
                case opDivOr:
                    // With the stack [a, b, fallback] the result is a / b when |b| exceeds 1e-4,
                    // else the fallback: [6, 2, 9] gives 3, [6, 0, 9] gives 9.
                    s[top - 3] = std::fabs(s[top - 2]) > 1e-4f ? s[top - 3] / s[top - 2] : s[top - 1];
                    top -= 2;
                    break;
                case opHalf:
                    s[top - 1] *= 0.5f;
                    break;
                case opFloor:
                    s[top - 1] = std::floor(s[top - 1]);
                    break;
                case opMax:
                    s[top - 2] = std::max(s[top - 2], s[top - 1]);
                    --top;
                    break;
                case opMaxN: {
                    // The count sits on top, above its values: [4, 7, 1, 3] reads n = 3, pops 1, 7
                    // and 4, and pushes 7. A count of zero pushes 0.
                    const int n = int(roundHalfAway(s[--top]));
                    float m = n == 0 ? 0.0f : -1e20f;
                    for (int j = 0; j < n; ++j)
                        m = std::max(m, s[--top]);
                    s[top++] = m;
                    break;
                }
                case opMin:
                    s[top - 2] = std::min(s[top - 2], s[top - 1]);
                    --top;
                    break;
                case opClamp:
                    // With the stack [v, lo, hi] the result is min(hi, max(lo, v)): [15, 0, 10]
                    // gives 10.
                    s[top - 3] = std::min(s[top - 1], std::max(s[top - 2], s[top - 3]));
                    top -= 2;
                    break;
                case opSub:
                    s[top - 2] -= s[top - 1];
                    --top;
                    break;
                case opMul:
                    s[top - 2] *= s[top - 1];
                    --top;
                    break;
                case opAdd:
                    s[top - 2] += s[top - 1];
                    --top;
                    break;
                case opRound:
                    s[top - 1] = roundHalfAway(s[top - 1]);
                    break;
                // Unknown opcodes are passed over without touching the stack.
                default:
                    break;
                }
            }
            // Only an expression that leaves exactly one value writes it; otherwise the node keeps
            // its earlier value.
            if (top == 1) values[i] = s[0];
        }
    }
};

int32_t expressionNodes(const CLayoutNetwork& net) {
    int32_t n = 0;
    for (int32_t i = 0; i < net.nodeCapacity(); ++i) {
        const CLayoutNode* node = net.node(uint32_t(i));
        if (node && node->exprLength > 0) ++n;
    }
    return n;
}

int32_t usedNodes(const CLayoutNetwork& net) {
    int32_t n = 0;
    for (int32_t i = 0; i < net.nodeCapacity(); ++i)
        n += net.node(uint32_t(i)) ? 1 : 0;
    return n;
}

// Only the pass is timed: building and destroying the window run while timing is paused. The views
// and nodes counters are written on each iteration with the same values.
void BM_LayoutFirstPass(benchmark::State& state) {
    uint64_t evaluations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BenchView* root = buildWindow();
        const uint64_t before = root->area->network->evaluationCount;
        state.ResumeTiming();
        pass(root);
        state.PauseTiming();
        evaluations += root->area->network->evaluationCount - before;
        state.counters["views"] = double(g_views);
        state.counters["nodes"] = double(usedNodes(*root->area->network));
        CObject::destroyObject(root);
        state.ResumeTiming();
    }
    state.counters["evaluations"] = double(evaluations) / double(state.iterations());
}

// The window is built and given its first pass before timing. Each iteration flips wide, so the
// passes alternate between 1300 x 1040 and 1280 x 1024 and every one sees a real change. Example:
// 1,000 resizes, 30,000,000 evaluations and 30,000 expression nodes give "evaluations/node" 1.0,
// each expression run once per resize.
void BM_LayoutResize(benchmark::State& state) {
    BenchView* root = buildWindow();
    pass(root);
    CLayoutNetwork& net = *root->area->network;
    const uint64_t before = net.evaluationCount;
    int64_t runs = 0;
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        root->area->setWidth(wide ? 1300 : 1280);
        root->area->setHeight(wide ? 1040 : 1024);
        pass(root);
        runs += net.lastPassRuns;
    }
    const double resizes = double(state.iterations());
    state.counters["evaluations/node"] =
        double(net.evaluationCount - before) / resizes / expressionNodes(net);
    state.counters["runs/resize"] = double(runs) / resizes;
    state.counters["nodes"] = double(usedNodes(net));
    state.counters["expressions"] = double(expressionNodes(net));
    CObject::destroyObject(root);
}

// The loop is built from the network after a first pass, so it starts from laid-out values; each
// iteration runs every ordered expression once over the same values.
void BM_LayoutPlainLoop(benchmark::State& state) {
    BenchView* root = buildWindow();
    pass(root);
    PlainLoop loop(*root->area->network);
    for (auto _ : state) {
        loop.run();
        benchmark::DoNotOptimize(loop.values.data());
        benchmark::ClobberMemory();
    }
    state.counters["expressions"] = double(loop.order.size());
    CObject::destroyObject(root);
}

} // namespace

// Reported in milliseconds, since one pass over about 50,000 nodes takes far longer than a
// microsecond.
BENCHMARK(BM_LayoutFirstPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutResize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutPlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
