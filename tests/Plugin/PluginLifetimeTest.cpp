// The plug-in libraries in a host's life: loaded, used on several host threads, closed and unloaded
// again and again while the host's threads live on and end later; several instances at once on
// several threads; and what the library file itself tells the loader (one export, no symbols the C
// library would have to keep unique, pinned, thread-local variables in the static block).
#include "VstHostLib.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vsthost;
namespace vst = qor::vst;

namespace {

struct PluginFile {
    const char* name;
    const char* path; // empty when the library is not part of this build
};

const PluginFile kPlugins[] = {
    {"GainFixture", QOR_GAIN_FIXTURE},
    {"LifetimeFixture", QOR_LIFETIME_FIXTURE},
#ifdef QOR_TESSARIN_GEQ
    {"TessarinGEQ", QOR_TESSARIN_GEQ},
#else
    {"TessarinGEQ", ""},
#endif
};

bool fileExists(const char* path) {
    return path[0] != 0 && std::ifstream(path).good();
}

// A host thread: runs the jobs it is given in turn until it is told to end.
class CHostThread {
public:
    CHostThread() : m_thread([this] { loop(); }) {}
    ~CHostThread() { end(); }

    std::future<void> post(std::function<void()> job) {
        auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
        std::future<void> done = task->get_future();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back([task] { (*task)(); });
        }
        m_wake.notify_one();
        return done;
    }
    void run(std::function<void()> job) { post(std::move(job)).get(); }
    void end() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
                if (m_jobs.empty()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_ending = false;
    std::thread m_thread;
};

int threadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

constexpr int32_t kBlock = 256;
constexpr int kBlocks = 24;
constexpr double kRate = 44100.0;

using Channels = std::vector<std::vector<double>>;

// The same stereo test signal for every run: three sines and a little noise from a fixed seed.
Channels testSignal() {
    Channels in(2, std::vector<double>(size_t(kBlock) * kBlocks));
    uint32_t seed = 12345;
    for (size_t i = 0; i < in[0].size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.01;
        const double t = double(i) / kRate;
        in[0][i] = 0.2 * std::sin(2 * M_PI * 97 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t) + noise;
        in[1][i] = 0.2 * std::sin(2 * M_PI * 440 * t) + 0.05 * std::sin(2 * M_PI * 11000 * t) - noise;
    }
    return in;
}

// Setting k of a plug-in: the factory program k when it has four or more programs, else parameter
// values of its own.
void applySetting(CPlugin& plugin, int k) {
    if (plugin.numPrograms() >= 4) {
        plugin.setProgram(k % plugin.numPrograms());
        return;
    }
    for (int32_t p = 0; p < plugin.numParams() && p < 2; ++p)
        plugin.setParameter(p, float(0.15 + 0.2 * k + 0.1 * p));
}

std::unique_ptr<CPlugin> openInstance(const char* path, int setting) {
    std::string error;
    std::unique_ptr<CPlugin> plugin = CPlugin::load(path, error);
    EXPECT_TRUE(plugin) << error;
    if (!plugin) return nullptr;
    plugin->setSampleRate(kRate);
    plugin->setBlockSize(kBlock);
    applySetting(*plugin, setting);
    plugin->resume();
    return plugin;
}

// The whole test signal through the instance, block by block; the output of its first two channels.
Channels render(CPlugin& plugin, const Channels& signal) {
    const size_t frames = signal[0].size();
    Channels in(size_t(plugin.numInputs()), std::vector<double>(kBlock));
    Channels out(size_t(plugin.numOutputs()), std::vector<double>(kBlock));
    Channels result(2, std::vector<double>(frames));
    for (size_t start = 0; start < frames; start += kBlock) {
        for (size_t c = 0; c < in.size(); ++c)
            std::copy_n(signal[c % 2].begin() + long(start), kBlock, in[c].begin());
        plugin.process(in, out, kBlock);
        for (size_t c = 0; c < 2 && c < out.size(); ++c)
            std::copy_n(out[c].begin(), kBlock, result[c].begin() + long(start));
    }
    return result;
}

// The largest difference between two renders of one setting (-120 dBFS). Instances of the plug-in
// seed their anti-denormal noise differently, which shows in the last bits of 32-bit output (two
// instances made one after the other differ by 1 or 2 units in the last place); anything that one
// instance did to another would show far above this.
constexpr double kSameOutput = 1e-6;

double largestDifference(const Channels& a, const Channels& b) {
    double most = 0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
            most = std::fmax(most, std::fabs(a[c][i] - b[c][i]));
    return most;
}

bool allFinite(const Channels& channels) {
    for (const auto& c : channels)
        for (double x : c)
            if (!std::isfinite(x)) return false;
    return true;
}

// What each setting gives on its own: one instance at a time, opened, run and closed on this thread.
std::vector<Channels> rendersAlone(const char* path, const Channels& signal, int settings) {
    std::vector<Channels> renders;
    for (int k = 0; k < settings; ++k) {
        std::unique_ptr<CPlugin> plugin = openInstance(path, k);
        if (!plugin) return {};
        renders.push_back(render(*plugin, signal));
    }
    return renders;
}

class PluginLifetime : public ::testing::TestWithParam<PluginFile> {
protected:
    void SetUp() override {
        if (!fileExists(GetParam().path))
            GTEST_SKIP() << GetParam().name << " is not built yet: nothing to load";
    }
};

// 50 cycles of dlopen, two instances opened on two host threads of the cycle and processing on two
// long-lived host threads, close, dlclose. The cycle's threads end after the library was closed; the
// long-lived ones after the last cycle. Every run gives the output the same setting gives alone, and
// no thread of the plug-in's is left behind.
TEST_P(PluginLifetime, FiftyLoadCyclesWithThreadsThatOutliveEachOne) {
    const char* path = GetParam().path;
    const int threadsBefore = threadCount();
    const Channels signal = testSignal();
    const std::vector<Channels> expected = rendersAlone(path, signal, 2);
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_TRUE(allFinite(expected[0]) && allFinite(expected[1]));
    ASSERT_GT(largestDifference(expected[0], expected[1]), 1e-3) << "the two settings must sound different";

    auto audio = std::make_unique<CHostThread[]>(2);
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto opener = std::make_unique<CHostThread[]>(2);
        std::unique_ptr<CPlugin> instance[2];
        for (int k = 0; k < 2; ++k)
            opener[k].run([&, k] { instance[k] = openInstance(path, k); });
        ASSERT_TRUE(instance[0] && instance[1]);

        Channels output[2];
        std::future<void> done[2];
        for (int k = 0; k < 2; ++k)
            done[k] = audio[k].post([&, k] { output[k] = render(*instance[k], signal); });
        for (auto& d : done)
            d.get();
        for (int k = 0; k < 2; ++k)
            EXPECT_LE(largestDifference(output[k], expected[k]), kSameOutput) << "instance " << k;

        for (int k = 0; k < 2; ++k)
            opener[k].run([&, k] { instance[k].reset(); });
        EXPECT_EQ(dlclose(library), 0) << dlerror();
        // Pinned: the library stays, and the next cycle's dlopen finds it with its state.
        void* still = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(still, nullptr);
        if (still) dlclose(still);
        opener.reset(); // the cycle's host threads end now, after the library was closed
        if (HasFailure()) break;
    }
    audio.reset();
    EXPECT_EQ(threadCount(), threadsBefore);
}

// Four instances with four settings process at once on four threads; each gives what it gives alone.
TEST_P(PluginLifetime, FourInstancesAtOnceSoundAsEachAlone) {
    const char* path = GetParam().path;
    const Channels signal = testSignal();
    const std::vector<Channels> expected = rendersAlone(path, signal, 4);
    ASSERT_EQ(expected.size(), 4u);
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            ASSERT_GT(largestDifference(expected[a], expected[b]), 1e-3) << "settings " << a << " and " << b;

    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<CPlugin> instance[4];
        for (int k = 0; k < 4; ++k)
            instance[k] = openInstance(path, k);
        Channels output[4];
        std::mutex mutex;
        std::condition_variable go;
        int ready = 0;
        std::vector<std::thread> threads;
        for (int k = 0; k < 4; ++k) {
            threads.emplace_back([&, k] {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ++ready;
                    go.notify_all();
                    go.wait(lock, [&] { return ready == 4; });
                }
                output[k] = render(*instance[k], signal);
            });
        }
        for (auto& t : threads)
            t.join();
        for (int k = 0; k < 4; ++k)
            EXPECT_LE(largestDifference(output[k], expected[k]), kSameOutput) << "round " << round << " setting " << k;
    }
}

// Closing one instance leaves the others running as before.
TEST_P(PluginLifetime, ClosingOneInstanceLeavesTheOthersAlone) {
    const char* path = GetParam().path;
    const Channels signal = testSignal();
    const std::vector<Channels> expected = rendersAlone(path, signal, 2);
    ASSERT_EQ(expected.size(), 2u);
    std::unique_ptr<CPlugin> first = openInstance(path, 0);
    std::unique_ptr<CPlugin> second = openInstance(path, 1);
    ASSERT_TRUE(first && second);
    first.reset();
    EXPECT_LE(largestDifference(render(*second, signal), expected[1]), kSameOutput);
}

// ---------------------------------------------------------------------------------------------------
// What the library file tells the loader.

struct ElfFacts {
    bool read = false;
    std::vector<std::string> exported;  // defined dynamic symbols
    std::vector<std::string> unique;    // dynamic symbols bound STB_GNU_UNIQUE
    uint64_t flags1 = 0;                // DT_FLAGS_1
    int dynamicTlsRelocations = 0;      // R_X86_64_DTPMOD64 of the library's own thread-local variables:
                                        // their block is made at a thread's first use
    int staticTlsRelocations = 0;       // R_X86_64_TPOFF64 of the library's own thread-local variables
};

template <typename T>
bool readAt(const std::vector<char>& bytes, uint64_t offset, T& value) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

ElfFacts readElf(const char* path) {
    ElfFacts facts;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(file ? size_t(file.tellg()) : 0);
    file.seekg(0);
    if (!file.read(bytes.data(), std::streamsize(bytes.size()))) bytes.clear();
    Elf64_Ehdr header;
    if (!readAt(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64)
        return facts;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i)
        if (!readAt(bytes, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) return facts;
    // Whether each dynamic symbol is defined here (relocations name symbols by their index).
    std::vector<bool> definedHere;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM) continue;
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            if (!readAt(bytes, section.sh_offset + at, symbol)) return facts;
            definedHere.push_back(symbol.st_shndx != SHN_UNDEF);
        }
    }
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type == SHT_DYNSYM && section.sh_link < sections.size()) {
            const Elf64_Shdr& strings = sections[section.sh_link];
            for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
                Elf64_Sym symbol;
                if (!readAt(bytes, section.sh_offset + at, symbol)) return facts;
                if (symbol.st_name >= strings.sh_size) continue;
                const std::string name(bytes.data() + strings.sh_offset + symbol.st_name);
                if (ELF64_ST_BIND(symbol.st_info) == STB_GNU_UNIQUE) facts.unique.push_back(name);
                if (symbol.st_shndx != SHN_UNDEF && !name.empty()) facts.exported.push_back(name);
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn entry;
                if (!readAt(bytes, section.sh_offset + at, entry)) return facts;
                if (entry.d_tag == DT_FLAGS_1) facts.flags1 = entry.d_un.d_val;
            }
        } else if (section.sh_type == SHT_RELA) {
            for (uint64_t at = 0; at + sizeof(Elf64_Rela) <= section.sh_size; at += sizeof(Elf64_Rela)) {
                Elf64_Rela relocation;
                if (!readAt(bytes, section.sh_offset + at, relocation)) return facts;
                const uint32_t type = ELF64_R_TYPE(relocation.r_info);
                const uint32_t symbol = ELF64_R_SYM(relocation.r_info);
                // Symbol 0 is the library's own block; a named symbol may be another library's
                // (the C++ run-time's or a sanitizer's thread-locals live in their blocks, not ours).
                const bool ours = symbol == 0 || (symbol < definedHere.size() && definedHere[symbol]);
                if (type == R_X86_64_DTPMOD64 && ours) ++facts.dynamicTlsRelocations;
                if (type == R_X86_64_TPOFF64 && ours) ++facts.staticTlsRelocations;
            }
        }
    }
    facts.read = true;
    return facts;
}

TEST_P(PluginLifetime, TheLibraryExportsOneSymbolAndIsPinned) {
    const ElfFacts facts = readElf(GetParam().path);
    ASSERT_TRUE(facts.read);
    EXPECT_EQ(facts.exported, std::vector<std::string>{"VSTPluginMain"});
    // A unique symbol would make the C library pin the library on its own and share the object with
    // any other library that defines it.
    EXPECT_TRUE(facts.unique.empty()) << facts.unique.front();
    EXPECT_NE(facts.flags1 & DF_1_NODELETE, 0u);
#ifdef NDEBUG
    EXPECT_EQ(facts.dynamicTlsRelocations, 0);
#else
    // Debug builds keep the lock-order checker's per-thread table, too large for the static block: the
    // library's thread-local variables are made at a thread's first use there.
    EXPECT_EQ(facts.staticTlsRelocations, 0);
#endif
}

TEST(PluginLifetimeElf, TheReaderSeesWhatTheLinkerWrote) {
    // This test program's own file: an executable with many defined dynamic symbols of the test
    // framework, not pinned.
    const ElfFacts facts = readElf("/proc/self/exe");
    ASSERT_TRUE(facts.read);
    EXPECT_GT(facts.exported.size(), 1u);
    EXPECT_EQ(facts.flags1 & DF_1_NODELETE, 0u);
    EXPECT_FALSE(readElf("/dev/null").read);
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginLifetime, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<PluginFile>& info) { return info.param.name; });

} // namespace
