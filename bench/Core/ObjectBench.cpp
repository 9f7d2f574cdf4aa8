// The object model: loading synthetic descriptions of growing size (nodes per second should stay flat,
// the load being linear in the size), and findObject on a four-segment path against a hash lookup of
// the full name.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"

using namespace qor;

namespace {

// Writes the low 16 bits of v, low byte first; the node records use it for every field, so their
// counts must stay below 65536.
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A description of `groups` x 99 leaves under `groups` group nodes below the root (100 nodes a group):
// each leaf has two attributes.
std::vector<uint8_t> syntheticDescription(int groups) {
    // The header written below is the string count, then 4 * n plus the pool size, then one offset
    // per string, then the NUL-terminated strings. Offsets count from the start of the offset
    // table, so the first string sits at 4 * n.
    const char* strings[] = {"", "core:object", "group", "leaf", "value", "12", "label", "some text"};
    const uint32_t n = sizeof strings / sizeof strings[0];
    std::vector<uint8_t> pool;
    std::vector<uint32_t> offsets;
    for (const char* s : strings) {
        offsets.push_back(uint32_t(4 * n + pool.size()));
        pool.insert(pool.end(), s, s + std::strlen(s) + 1);
    }
    std::vector<uint8_t> out;
    put32(out, n);
    put32(out, uint32_t(4 * n + pool.size()));
    for (uint32_t o : offsets)
        put32(out, o);
    out.insert(out.end(), pool.begin(), pool.end());
    // Node records follow depth first: the root, then each group with its 99 leaves. The value
    // just before a node's children is its child count: groups for the root, 99 for a group and 0
    // for a leaf.
    put16(out, 0);
    put16(out, 0);
    out.push_back(0);
    put16(out, 0);
    put16(out, uint32_t(groups));
    for (int g = 0; g < groups; ++g) {
        put16(out, 1);
        put16(out, 2);
        out.push_back(0);
        put16(out, 0);
        put16(out, 99);
        for (int i = 0; i < 99; ++i) {
            put16(out, 1);
            put16(out, 3);
            out.push_back(0);
            put16(out, 2);
            put16(out, 4);
            put16(out, 5);
            put16(out, 6);
            put16(out, 7);
            put16(out, 0);
        }
    }
    return out;
}

struct Setup {
    Setup() {
        buildClassRegistry(coreCreatorTable());
        CObject* shared = CObject::create(&baseDescriptor());
        shared->initAsRoot();
        CObject::setSharedRoot(shared);
    }
};

// The deques keep every registered block and name alive for the whole run. Because emplace_back on
// a deque never moves existing elements, pointers from earlier calls and the returned reference
// stay valid.
const CString& registerSynthetic(int groups) {
    static Setup setup;
    static std::deque<std::vector<uint8_t>> keep;
    static std::deque<CString> names;
    const std::vector<uint8_t> description = syntheticDescription(groups);
    // The stored block is a 4-byte size in host byte order, followed by the description itself.
    keep.emplace_back(4 + description.size());
    std::vector<uint8_t>& item = keep.back();
    const uint32_t size = uint32_t(description.size());
    std::memcpy(item.data(), &size, 4);
    std::memcpy(item.data() + 4, description.data(), size);
    const std::string name = "bench-" + std::to_string(groups);
    names.emplace_back(name.c_str());
    const CEmbeddedResourceEntry directory[] = {{item.data(), name.c_str()}, {nullptr, nullptr}};
    registerEmbeddedResources(directory);
    return names.back();
}

// Only the load is timed; the teardown of each fresh root runs with timing paused.
void BM_LoadDescription(benchmark::State& state) {
    const int groups = int(state.range(0));
    const CString& name = registerSynthetic(groups);
    for (auto _ : state) {
        CObject* root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CError* error = root->loadFromResource(name, true);
        if (error) state.SkipWithError("load failed");
        delete error;
        state.PauseTiming();
        CObject::destroyObject(root);
        state.ResumeTiming();
    }
    // Counts group nodes and leaves, 100 per group, without the root: 400 groups give 40000 nodes
    // per iteration.
    state.SetItemsProcessed(state.iterations() * int64_t(groups) * 100);
}
BENCHMARK(BM_LoadDescription)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

// A tree of 4 levels with 10 children per node: paths "c3.c7.c1.c5".
struct PathTree {
    // Builds 10 + 100 + 1000 + 10000 = 11110 objects before any timing starts.
    PathTree() {
        static Setup setup;
        root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        build(root, 0);
    }
    ~PathTree() { CObject::destroyObject(root); }
    void build(CObject* parent, int level) {
        if (level == 4) return;
        for (int i = 0; i < 10; ++i) {
            CObject* child = nullptr;
            delete parent->addChild(child, CString("core:object"), CString(std::string("c").append(std::to_string(i)).c_str()),
                                    false);
            // The map is keyed by the full name the object model assigns, as UTF-8.
            byName[child->fullName.toUtf8()] = child;
            build(child, level + 1);
        }
    }
    CObject* root;
    std::unordered_map<std::string, CObject*> byName;
};

void BM_FindObject_FourSegments(benchmark::State& state) {
    PathTree tree;
    const CString path("c3.c7.c1.c5");
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.root->findObject(path));
}
BENCHMARK(BM_FindObject_FourSegments);

void BM_HashLookup_FullName(benchmark::State& state) {
    PathTree tree;
    const std::string path("c3.c7.c1.c5");
    // find is dereferenced unchecked, so this relies on the deepest node's full name being exactly
    // this path.
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.byName.find(path)->second);
}
BENCHMARK(BM_HashLookup_FullName);

} // namespace

BENCHMARK_MAIN();
