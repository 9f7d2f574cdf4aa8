// Application-data stores: where items are read from and in which order, how they are written, the item
// cache, refused item names, damaged files and the notification of bridges.
//
// Every test points the application-data folders into a temporary folder (XDG_CONFIG_HOME,
// XDG_CONFIG_DIRS) and the plug-in's folder likewise; nothing touches the real home folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "Core/CSystem.h"

using namespace qor;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Type tags for load and save; an item is served only for the type it was saved with, as
// CachedItemServesItsTypeOnlyAndSkipsTheDisk shows.
constexpr uint32_t kString = CApplicationData::kTypeString;
constexpr uint32_t kData = CApplicationData::kTypeData;

// One compressed block as a store file holds it.
Bytes block(uint32_t type, const std::string& payload) {
    CByteBuffer data;
    data.assign(payload.data(), static_cast<int32_t>(payload.size()));
    CMemoryWriteBuffer writer(256);
    // Uses the same compressing writer as the store, so files can be compared byte for byte with
    // what save writes.
    CError* error = writer.writeCompressedData(data, type);
    EXPECT_EQ(error, nullptr);
    // The writer's error is owned here; deleting nullptr does nothing.
    delete error;
    CByteBuffer out;
    writer.getData(out, false);
    return Bytes(out.data(), out.data() + out.size());
}

void writeFile(const std::string& path, const Bytes& bytes) {
    // Creates missing parent folders so a file can be placed anywhere in the temporary tree; trunc
    // replaces earlier content.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every regular file below a folder, as paths relative to it, sorted.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ignored;
    // A folder that was never created lists as empty instead of making the iterator throw.
    if (!fs::exists(folder, ignored)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), folder).string());
    // Sorted so comparisons with expected lists do not depend on directory order.
    std::sort(out.begin(), out.end());
    return out;
}

CByteBuffer bufferOf(const std::string& text) {
    CByteBuffer out;
    out.assign(text.data(), static_cast<int32_t>(text.size()));
    return out;
}

std::string textOf(const CByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(buffer.size()));
}

std::string load(CApplicationData& store, const char* name, uint32_t type = kString, bool reload = false) {
    // Starts non-empty so a load that leaves out untouched shows "stale output"; every empty
    // result below therefore means load cleared it.
    CByteBuffer out = bufferOf("stale output");
    store.load(CString(name), out, type, reload);
    return textOf(out);
}

void save(CApplicationData& store, const char* name, const std::string& text, void* source = nullptr,
          uint32_t type = kString) {
    store.save(CString(name), bufferOf(text), source, type);
}

// The embedded defaults of the tests, registered once for the process.
void registerDefaults() {
    // Registration is process-wide, so it happens once even though SetUp runs for every test.
    static bool done = false;
    if (done) return;
    done = true;
    // Static because the registered directory keeps pointers into these bytes and names for the
    // rest of the process.
    static std::vector<Bytes> items;
    static std::vector<std::string> names;
    const std::pair<const char*, const char*> defaults[] = {
        {"AppDataGlobal_order", "embedded global"},
        {"AppDataLocal_order", "embedded local"},
        {"AppDataLocal_damaged", "embedded local"},
        {"AppDataLocal_uncreatable", "embedded local"},
    };
    for (const auto& d : defaults) {
        const Bytes payload = block(kString, d.second);
        // Each item is its block behind the block's length as 4 bytes, low byte first: a 300-byte
        // block gets 0x2C 0x01 0x00 0x00.
        Bytes item = {uint8_t(payload.size()), uint8_t(payload.size() >> 8), uint8_t(payload.size() >> 16),
                      uint8_t(payload.size() >> 24)};
        item.insert(item.end(), payload.begin(), payload.end());
        items.push_back(item);
        names.push_back(d.first);
    }
    static std::vector<CEmbeddedResourceEntry> directory;
    // Filled only after both vectors stop growing, so the pointers taken here stay valid.
    for (size_t i = 0; i < items.size(); ++i)
        directory.push_back({items[i].data(), names[i].c_str()});
    // An entry of two null pointers ends the directory.
    directory.push_back({nullptr, nullptr});
    registerEmbeddedResources(directory.data());
}

struct LogCollector : CDebugLogHook {
    // Installs itself as the debug log hook and removes it on destruction, so only lines logged
    // inside its scope are collected.
    LogCollector() { setDebugLogHook(this); }
    ~LogCollector() override { setDebugLogHook(nullptr); }
    void debugLine(const CString& line) override { lines.push_back(line.toUtf8()); }
    bool contains(const std::string& text) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::vector<std::string> lines;
};

// An object told about saves of one item through its bridge.
struct Listener {
    struct Bridge : CApplicationDataBridge<Listener> {
        explicit Bridge(Listener* owner) : CApplicationDataBridge<Listener>(owner) {}
        // Detaches when the listener goes, so the store never calls into a destroyed bridge.
        ~Bridge() override { detach(); }
        void onBridgeEvent(const CBridgeEvent* event) override {
            Listener* listener = owner();
            ++listener->heard;
            listener->source = event->source;
            listener->id = event->id;
            // Loading from the notifying store inside the notification is allowed.
            if (listener->store) {
                CByteBuffer out;
                listener->store->load(listener->item, out, kString, false);
                listener->loaded = textOf(out);
            }
        }
    };
    // bridge is declared last, so it is built after store and item exist and destroyed first,
    // detaching while item is still valid.
    Listener(CApplicationData* s, const char* name) : store(s), item(name), bridge(this) {
        // The bridge is attached to this item of this store only; saves of other items or in the
        // other store do not reach it.
        bridge.attachItem(s, item);
    }
    CApplicationData* store;
    CString item;
    int heard = 0;
    void* source = nullptr;
    int64_t id = -1;
    std::string loaded;
    Bridge bridge;
};

class ObjectStore : public ::testing::Test {
protected:
    void SetUp() override {
        registerDefaults();
        char pattern[] = "/tmp/qor-store-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        userBase = root + "/user";
        commonBase = root + "/common";
        moduleBase = root + "/module/";
        fs::create_directories(commonBase);
        fs::create_directories(moduleBase);
        setenv("XDG_CONFIG_HOME", userBase.c_str(), 1);
        // A second, nonexistent entry is kept in XDG_CONFIG_DIRS; loads must work with it present.
        setenv("XDG_CONFIG_DIRS", (commonBase + ":/nonexistent-qor-folder").c_str(), 1);
        savedModuleFolder = moduleFolder();
        moduleFolder() = CString(moduleBase.c_str());
        // The reset follows the environment changes, so the stores work out their folders inside
        // the temporary tree.
        CGlobalData::instance().resetForTesting();
        CLocalData::instance().resetForTesting();
    }
    void TearDown() override {
        CGlobalData::instance().resetForTesting();
        CLocalData::instance().resetForTesting();
        moduleFolder() = savedModuleFolder;
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The global store's folder sits below the base, and the local store's folder one level
    // deeper.
    std::string globalUser() const { return userBase + "/Brimsel/Audio Plug-Ins/"; }
    std::string localUser() const { return globalUser() + "Tessarin GEQ/"; }
    std::string globalCommon() const { return commonBase + "/Brimsel/Audio Plug-Ins/"; }
    std::string localCommon() const { return globalCommon() + "Tessarin GEQ/"; }

    std::string root, userBase, commonBase, moduleBase;
    CString savedModuleFolder;
};

} // namespace

TEST_F(ObjectStore, FoldersFollowTheEnvironment) {
    CLocalData& local = CLocalData::instance();
    // Until the first load the folder is not worked out and reads as empty.
    EXPECT_EQ(local.userFolder().toUtf8(), "");
    load(local, "anything");
    EXPECT_EQ(local.userFolder().toUtf8(), localUser());
    EXPECT_EQ(local.commonFolder().toUtf8(), localCommon());
    load(CGlobalData::instance(), "anything");
    EXPECT_EQ(CGlobalData::instance().userFolder().toUtf8(), globalUser());
    // Each store adds its own prefix to file names, which keeps the two stores' items apart.
    EXPECT_EQ(local.fileNameOf(CString("x")).toUtf8(), "AppDataLocal_x");
    EXPECT_EQ(CGlobalData::instance().fileNameOf(CString("x")).toUtf8(), "AppDataGlobal_x");
    // A load never creates the user's folder.
    EXPECT_FALSE(fs::exists(userBase));
}

TEST_F(ObjectStore, ItemsAreReadFromUserCommonModuleFolderThenEmbeddedDefault) {
    struct Case {
        CApplicationData* store;
        std::string user, common, module, prefix, embedded;
    };
    // Both stores are checked the same way; the local store's module folder is a subfolder, while
    // the global store's module folder is the module folder itself.
    const Case cases[] = {
        {&CGlobalData::instance(), globalUser(), globalCommon(), moduleBase, "AppDataGlobal_",
         "embedded global"},
        {&CLocalData::instance(), localUser(), localCommon(), moduleBase + "Tessarin GEQ/", "AppDataLocal_",
         "embedded local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const std::string file = c.prefix + "order";
        writeFile(c.user + file, block(kString, "from user"));
        writeFile(c.common + file, block(kString, "from common"));
        writeFile(c.module + file, block(kString, "from module"));
        // Unprefixed files are not the item's.
        writeFile(c.user + "order", block(kString, "unprefixed"));
        const std::pair<std::string, std::string> steps[] = {
            {c.user + file, "from user"},
            {c.common + file, "from common"},
            {c.module + file, "from module"},
            {std::string(), c.embedded},
        };
        // Each step clears the cache, loads, then deletes the file that answered, so the next load
        // shows the next source: user, common, module, then embedded.
        for (const auto& step : steps) {
            c.store->resetForTesting();
            EXPECT_EQ(load(*c.store, "order"), step.second);
            if (!step.first.empty()) fs::remove(step.first);
        }
        c.store->resetForTesting();
        // An item with no file and no embedded default loads as empty.
        EXPECT_EQ(load(*c.store, "order-without-default"), "");
    }
}

TEST_F(ObjectStore, UnknownModuleFolderIsSkipped) {
    writeFile(moduleBase + "Tessarin GEQ/AppDataLocal_order", block(kString, "from module"));
    // With an empty module folder that step is skipped, so the module file written above is never
    // read.
    moduleFolder() = CString();
    EXPECT_EQ(load(CLocalData::instance(), "order"), "embedded local");
}

TEST_F(ObjectStore, DefaultsComeFromTheLibraryOnly) {
    // The resource reader would serve a non-embedded name from the plug-in's folder or, relatively, from
    // the current folder; the store takes neither.
    writeFile(moduleBase + "AppDataLocal_stray", block(kString, "module root"));
    const std::string previous = fs::current_path().string();
    // From the module folder a relative read would find the stray file; the empty result shows it
    // is not tried.
    fs::current_path(moduleBase);
    const std::string loaded = load(CLocalData::instance(), "stray");
    // Restored before the check so a failure does not leave later tests in the wrong folder.
    fs::current_path(previous);
    EXPECT_EQ(loaded, "");
}

TEST_F(ObjectStore, MissingItemIsEmptyGetsAnIdAndIsNotCached) {
    CLocalData& local = CLocalData::instance();
    EXPECT_EQ(load(local, "late"), "");
    // Even an item that was not found gets an id, so bridges can attach before it exists.
    EXPECT_GT(local.eventIdOf(CString("late")), 0);
    writeFile(localUser() + "AppDataLocal_late", block(kString, "arrived"));
    // No reload is needed: the miss was not cached, so the next load reads the new file.
    EXPECT_EQ(load(local, "late"), "arrived");
}

TEST_F(ObjectStore, CachedItemServesItsTypeOnlyAndSkipsTheDisk) {
    CLocalData& local = CLocalData::instance();
    writeFile(localUser() + "AppDataLocal_typed", block(kString, "text"));
    EXPECT_EQ(load(local, "typed"), "text");
    fs::remove(localUser() + "AppDataLocal_typed");
    // The cached item is a string, so asking for data gives nothing rather than the string's
    // bytes.
    EXPECT_EQ(load(local, "typed", kData), "");
    // The file is gone, yet the cache still answers for the string type.
    EXPECT_EQ(load(local, "typed"), "text");
}

TEST_F(ObjectStore, ReloadRereadsAndFallsBackToTheCache) {
    CLocalData& local = CLocalData::instance();
    const std::string path = localUser() + "AppDataLocal_reloaded";
    writeFile(path, block(kString, "v1"));
    EXPECT_EQ(load(local, "reloaded"), "v1");
    writeFile(path, block(kString, "v2"));
    // Without reload the cache answers and the changed file is not read.
    EXPECT_EQ(load(local, "reloaded"), "v1");
    EXPECT_EQ(load(local, "reloaded", kString, true), "v2");
    // A failed re-read gives the cached bytes, whatever their type.
    writeFile(path, Bytes{1, 2, 3});
    // Three bytes are not a readable block, so the reload fails and the cached bytes are returned.
    EXPECT_EQ(load(local, "reloaded", kString, true), "v2");
    EXPECT_EQ(load(local, "reloaded", kData, true), "v2");
    fs::remove(path);
    EXPECT_EQ(load(local, "reloaded", kData, true), "v2");
    EXPECT_EQ(load(local, "reloaded"), "v2");
    // Without a cached item a failed reload is empty.
    EXPECT_EQ(load(local, "never-there", kString, true), "");
}

TEST_F(ObjectStore, DamagedFileGivesNothingAndHidesTheSourcesBehindIt) {
    const Bytes good = block(kString, "good payload that is long enough to be compressed");
    auto flipped = [&](size_t at) {
        // A copy of the good block with one byte inverted.
        Bytes b = good;
        b[at] ^= 0xFF;
        return b;
    };
    // A header announcing a huge payload, with a correct check of its size bytes.
    Bytes huge = {'d', 's', 't', 'r', 0xF0, 0xFF, 0xFF, 0x7F};
    {
        // This is Adler-32 of the four size bytes. a is 1 plus their sum. b adds up the running a
        // after each byte, so the initial 1 counts 4 times and the bytes count 4, 3, 2 and 1
        // times; both are taken modulo 65521.
        const uint32_t a = (1 + 0xF0 + 0xFF + 0xFF + 0x7F) % 65521;
        const uint32_t b = (4 * 1 + 4 * 0xF0 + 3 * 0xFF + 2 * 0xFF + 1 * 0x7F) % 65521;
        // b takes the high 16 bits, and the check is stored low byte first.
        const uint32_t adler = b << 16 | a;
        huge.insert(huge.end(),
                    {uint8_t(adler), uint8_t(adler >> 8), uint8_t(adler >> 16), uint8_t(adler >> 24)});
        huge.insert(huge.end(), good.begin() + 12, good.end());
    }
    struct Case {
        const char* what;
        Bytes content;
    };
    // The header is 12 bytes: tag, size and size check. Flipping byte 8 spoils the check, while
    // byte 14 lies in the compressed stream.
    const Case cases[] = {
        {"block of another type", block(kData, "good")},
        {"empty file", Bytes()},
        {"cut after the header", Bytes(good.begin(), good.begin() + 12)},
        {"cut in the stream", Bytes(good.begin(), good.end() - 6)},
        {"bad size check", flipped(8)},
        {"bad compressed data", flipped(14)},
        {"huge announced size", huge},
    };
    CLocalData& local = CLocalData::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        local.resetForTesting();
        writeFile(localUser() + "AppDataLocal_damaged", c.content);
        // A valid common file sits behind the damaged user file.
        writeFile(localCommon() + "AppDataLocal_damaged", block(kString, "common"));
        // Neither the common file nor the embedded default is consulted once a file opened.
        EXPECT_EQ(load(local, "damaged"), "");
        // The cache was reset and the file is damaged, so a reload gives nothing too.
        EXPECT_EQ(load(local, "damaged", kString, true), "");
    }
}

TEST_F(ObjectStore, SaveCreatesTheFolderAndWritesOneBlockNamedWithThePrefix) {
    CLocalData& local = CLocalData::instance();
    // The user folder does not exist before the first save.
    EXPECT_FALSE(fs::exists(userBase));
    save(local, "greeting", "hello, world");
    EXPECT_EQ(filesBelow(userBase),
              std::vector<std::string>{"Brimsel/Audio Plug-Ins/Tessarin GEQ/AppDataLocal_greeting"});
    const Bytes written = readFile(localUser() + "AppDataLocal_greeting");
    // The file is exactly one block as the writer makes it, with no extra framing.
    EXPECT_EQ(written, block(kString, "hello, world"));
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "dstr");
    // Rewritten, never appended; still one file and no temporary left.
    save(local, "greeting", "hi", nullptr, kData);
    // Saving under another type replaces both the block and its type.
    EXPECT_EQ(readFile(localUser() + "AppDataLocal_greeting"), block(kData, "hi"));
    EXPECT_EQ(filesBelow(localUser()), std::vector<std::string>{"AppDataLocal_greeting"});
    // The saved item is read back from the disk by a store that has forgotten it.
    local.resetForTesting();
    // The cache is cleared, so this reads the file, asking for the type the item was last saved
    // with.
    EXPECT_EQ(load(local, "greeting", kData), "hi");

    save(CGlobalData::instance(), "shared", "for every plug-in");
    EXPECT_EQ(readFile(globalUser() + "AppDataGlobal_shared"), block(kString, "for every plug-in"));
}

TEST_F(ObjectStore, FailedSaveKeepsThePreviousFile) {
    CLocalData& local = CLocalData::instance();
    save(local, "kept", "previous content");
    const std::string path = localUser() + "AppDataLocal_kept";
    const Bytes before = readFile(path);
    ASSERT_FALSE(before.empty());
    Listener listener(&local, "kept");

    // The file size limit stands in for a full disk: the new file cannot be written completely.
    std::string big(65536, '\0');
    // A linear congruential generator fills the 64 KiB with the top byte of each state; such bytes
    // compress poorly, so the file cannot fit under the 4096-byte limit.
    uint32_t x = 12345;
    for (char& c : big) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    save(local, "kept", big, nullptr, kData);
    // The limit and the handler are restored before any check, so a failing expectation cannot
    // leave them in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(filesBelow(localUser()), std::vector<std::string>{"AppDataLocal_kept"});
    // The incomplete write is not announced.
    EXPECT_EQ(listener.heard, 0);
    // The cache holds the new bytes.
    EXPECT_EQ(load(local, "kept", kData), big);
    // The next save that can write replaces the file and is announced.
    save(local, "kept", "after");
    EXPECT_EQ(readFile(path), block(kString, "after"));
    EXPECT_EQ(listener.heard, 1);
}

TEST_F(ObjectStore, UncreatableUserFolderPutsTheStoreOutOfUse) {
    // A regular file stands where a folder should be, so creating the user folder below it fails.
    writeFile(root + "/plain-file", Bytes{1});
    setenv("XDG_CONFIG_HOME", (root + "/plain-file/config").c_str(), 1);
    CLocalData& local = CLocalData::instance();
    local.resetForTesting();
    Listener listener(&local, "uncreatable");
    save(local, "uncreatable", "lost");
    // Failing to create the folder puts the store out of use, and the lost save is not announced.
    EXPECT_TRUE(local.isOutOfUse());
    EXPECT_EQ(listener.heard, 0);
    // Out of use for loads too, embedded defaults included.
    EXPECT_EQ(load(local, "uncreatable"), "");
    // Nothing was written anywhere in the tree.
    EXPECT_EQ(filesBelow(root), std::vector<std::string>{"plain-file"});
}

TEST_F(ObjectStore, EventIdsFollowFirstUseAndAreNeverReassigned) {
    // A separate store with its own prefix, so its ids start from 1.
    CApplicationData store(CString("Brimsel/Test/"), CString(), CString("AppDataTest_"));
    EXPECT_EQ(load(store, "first"), "");
    save(store, "second", "x");
    const CString third("third");
    // getEventId takes the item's address as an intptr_t; a name first seen here gets the next id,
    // 3.
    EXPECT_EQ(store.getEventId(reinterpret_cast<intptr_t>(&third)), 3);
    EXPECT_EQ(store.eventIdOf(CString("first")), 1);
    EXPECT_EQ(store.eventIdOf(CString("second")), 2);
    save(store, "first", "y");
    EXPECT_EQ(store.eventIdOf(CString("first")), 1);
    // An argument of 0 gives id 0.
    EXPECT_EQ(store.getEventId(0), 0);

    // A store out of use gives ids through getEventId only.
    setenv("XDG_CONFIG_HOME", (root + "/plain-file/config").c_str(), 1);
    writeFile(root + "/plain-file", Bytes{1});
    CApplicationData unusable(CString("Brimsel/Test/"), CString(), CString("AppDataTest_"));
    save(unusable, "a", "x");
    load(unusable, "b");
    EXPECT_TRUE(unusable.isOutOfUse());
    // The save of "a" and the load of "b" assigned no ids in the out-of-use store, so "c" gets its
    // first id, 1.
    EXPECT_EQ(unusable.eventIdOf(CString("c")), 1);
}

TEST_F(ObjectStore, ItemNamesThatCouldLeaveTheFolderAreRefused) {
    CString withNul("ab");
    // The second byte is overwritten with NUL, giving a name with an embedded zero.
    withNul.data8()[1] = '\0';
    const CString refused[] = {CString(""),       CString("."),    CString(".."),   CString("../escape"),
                               CString("a/b"),    CString("a\\b"), CString("/abs"), CString("..\\..\\x"),
                               CString("trail/"), withNul};
    CLocalData& local = CLocalData::instance();
    for (const CString& name : refused) {
        SCOPED_TRACE(name.toUtf8());
        // checkItemName returns the refusal as an error, whose text is read next.
        CError* error = CApplicationData::checkItemName(name);
        ASSERT_NE(error, nullptr);
        CString text;
        CError::takeText(error, text, false);
        EXPECT_NE(text.toUtf8().find("Invalid application-data item name"), std::string::npos);

        // A listener on another item shows that a refused save notifies nobody.
        Listener listener(&local, "unrelated");
        LogCollector log;
        // save and load refuse the same names: the save only logs the error, and the load clears
        // the output.
        local.save(name, bufferOf("escaped"), nullptr, kString);
        EXPECT_TRUE(log.contains("Invalid application-data item name"));
        CByteBuffer out = bufferOf("stale");
        local.load(name, out, kString, false);
        EXPECT_TRUE(out.isEmpty());
        EXPECT_EQ(listener.heard, 0);
    }
    // No refused name created a file anywhere in the tree.
    EXPECT_EQ(filesBelow(root), std::vector<std::string>{});

    // Dots inside a name, three dots, spaces and non-ASCII letters are accepted; the reset before
    // each load forces the round trip through the file.
    const CString accepted[] = {CString("a..b"), CString("..."), CString("routing-presets"),
                                CString("Session Bank"), CString::fromUtf16(u"\u00e9t\u00e9\u4e2d")};
    for (const CString& name : accepted) {
        EXPECT_EQ(CApplicationData::checkItemName(name), nullptr) << name.toUtf8();
        local.save(name, bufferOf("kept"), nullptr, kString);
        CByteBuffer out;
        local.resetForTesting();
        local.load(name, out, kString, false);
        EXPECT_EQ(textOf(out), "kept") << name.toUtf8();
    }
}

// A new file whose closing fails may be incomplete: it replaces nothing, and nobody is told of a save.
TEST_F(ObjectStore, FailedCloseKeepsThePreviousFileAndNotifiesNobody) {
    CLocalData& local = CLocalData::instance();
    save(local, "closed", "previous content");
    const std::string path = localUser() + "AppDataLocal_closed";
    const Bytes before = readFile(path);
    ASSERT_FALSE(before.empty());
    Listener listener(&local, "closed");
    LogCollector log;
    // Makes the next close report a failure.
    CApplicationData::failNextCloseForTesting();
    save(local, "closed", "lost at closing");
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(filesBelow(localUser()), std::vector<std::string>{"AppDataLocal_closed"});
    EXPECT_EQ(listener.heard, 0);
    EXPECT_TRUE(log.contains("Injected close failure.")) << "the failure reaches the debug log";
    // The next save closes and is announced.
    save(local, "closed", "after");
    EXPECT_EQ(readFile(path), block(kString, "after"));
    EXPECT_EQ(listener.heard, 1);
}

TEST_F(ObjectStore, SaveNotifiesTheBridgesOfTheItem) {
    CLocalData& local = CLocalData::instance();
    // Listeners on another item and in the other store show that only the saved item of the saving
    // store is told.
    Listener note(&local, "note");
    Listener other(&local, "other-note");
    Listener global(&CGlobalData::instance(), "note");
    // A bridge's event id is the store's id for its item.
    EXPECT_EQ(note.bridge.eventId(), local.eventIdOf(CString("note")));

    int saver = 0;
    // The address given as source comes back in the event unchanged.
    save(local, "note", "first", &saver);
    EXPECT_EQ(note.heard, 1);
    EXPECT_EQ(note.source, &saver);
    EXPECT_EQ(note.id, local.eventIdOf(CString("note")));
    EXPECT_EQ(note.loaded, "first"); // loaded inside the notification
    EXPECT_EQ(other.heard, 0);
    EXPECT_EQ(global.heard, 0);

    // After detach, saves still work but no longer reach the listener.
    note.bridge.detach();
    save(local, "note", "second", &saver);
    EXPECT_EQ(note.heard, 1);
    EXPECT_EQ(load(local, "note"), "second");
}

TEST_F(ObjectStore, DestroyedStoreDetachesItsBridges) {
    auto* store = new CApplicationData(CString("Brimsel/Test/"), CString(), CString("AppDataTest_"));
    Listener listener(store, "item");
    EXPECT_EQ(listener.bridge.base(), store);
    // Cleared so nothing in the Listener uses the store once it is deleted.
    listener.store = nullptr;
    delete store;
    // Deleting the store cleared the bridge's base.
    EXPECT_EQ(listener.bridge.base(), nullptr);
}
