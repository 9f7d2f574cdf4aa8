// Clock, thread id, module path, application-data folders and clipboard.
#include "Platform/AppDataFolders.h"
#include "Platform/Clipboard.h"
#include "Platform/Clock.h"
#include "Platform/ModulePath.h"
#include "Platform/Thread.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace qor::sys;

TEST(Clock, MonotonicAndThe32BitCountIsTheLowPart) {
    const uint64_t a64 = tickCount64();
    const uint32_t a32 = tickCount();
    const uint64_t b64 = tickCount64();
    EXPECT_LE(a64, b64);
    // tickCount is read between the two 64-bit reads, so its distance above the low 32 bits of a64
    // cannot exceed b64 - a64. The subtraction is done in uint32 so that wraparound cancels. For
    // example, a64 = 4294967300 (low part 4), a32 = 6 and b64 = 4294967303 give 2 ≤ 3.
    EXPECT_LE(static_cast<uint32_t>(a32 - static_cast<uint32_t>(a64)), b64 - a64);
}

// The id is kept per thread once asked for: it stays the system's on every thread, and the child of a
// fork (another thread of another process) gets its own.
TEST(ThreadId, TheSystemsOnEveryThreadAndInTheChildOfAFork) {
    const uint32_t own = currentThreadId();
    EXPECT_EQ(own, uint32_t(gettid()));
    EXPECT_EQ(currentThreadId(), own);
    uint32_t other = 0, otherSystem = 0;
    std::thread t([&] {
        other = currentThreadId();
        otherSystem = uint32_t(gettid());
    });
    t.join();
    EXPECT_EQ(other, otherSystem);
    EXPECT_NE(other, own);
    // _exit skips atexit handlers and the framework's teardown in the child. Its exit status of 0
    // or 1 carries the child's check back to the parent, which reads it through waitpid.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(currentThreadId() == uint32_t(gettid()) && currentThreadId() != own ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Gives the test an address known to lie in the test executable itself.
int functionInThisProgram() {
    return 42;
}

TEST(ModulePath, AbsolutePathOfTheModuleHoldingAnAddress) {
    const std::string self = modulePathOf(reinterpret_cast<const void*>(&functionInThisProgram));
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self[0], '/');
    // realpath resolves links on both sides, so a path reached through a symlink still compares
    // equal. Both results are malloc'd and freed below.
    char* expected = realpath("/proc/self/exe", nullptr);
    ASSERT_NE(expected, nullptr);
    char* actual = realpath(self.c_str(), nullptr);
    ASSERT_NE(actual, nullptr);
    EXPECT_STREQ(actual, expected);
    std::free(expected);
    std::free(actual);

    // A glibc function is looked up so that the address lies in the shared C library rather than
    // in the executable.
    void* inLibc = dlsym(RTLD_DEFAULT, "gnu_get_libc_version");
    ASSERT_NE(inLibc, nullptr);
    const std::string libc = modulePathOf(inLibc);
    EXPECT_EQ(libc[0], '/');
    EXPECT_NE(libc.find("libc.so"), std::string::npos) << libc;

    // Stack addresses and null belong to no loaded module and give an empty string.
    int onTheStack = 0;
    EXPECT_EQ(modulePathOf(&onTheStack), "");
    EXPECT_EQ(modulePathOf(nullptr), "");
}

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    // The old value is saved before the change. An unset variable leaves old_ empty, so the
    // destructor unsets it again rather than setting it to an empty string.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every use here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AppDataFolders, FromTheEnvironmentWithDefaults) {
    // HOME is fixed so that the defaults built from it are known in advance.
    ScopedEnv home("HOME", "/tmp/qor-home");
    struct Case {
        std::optional<std::string> configHome;
        std::optional<std::string> configDirs;
        const char* user;
        const char* common;
    };
    // Unset or empty variables fall back to HOME/.config and /etc/xdg, and trailing slashes are
    // dropped. A relative path is ignored, so a relative first entry of the list gives way to the
    // next absolute one. Only the first usable entry is returned, and a list made only of empty
    // entries falls back as well.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "/tmp/qor-home/.config", "/etc/xdg"},
        {"", "", "/tmp/qor-home/.config", "/etc/xdg"},
        {"/tmp/qor-cfg", "/tmp/qor-all", "/tmp/qor-cfg", "/tmp/qor-all"},
        {"/tmp/qor-cfg//", "/tmp/qor-all/:/etc/xdg", "/tmp/qor-cfg", "/tmp/qor-all"},
        {"relative/cfg", "relative:/tmp/qor-second", "/tmp/qor-home/.config", "/tmp/qor-second"},
        {std::nullopt, "::", "/tmp/qor-home/.config", "/etc/xdg"},
    };
    for (const Case& c : cases) {
        // These are declared inside the loop, so each case's variables are restored before the
        // next case sets its own.
        ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
        ScopedEnv configDirs("XDG_CONFIG_DIRS", c.configDirs);
        EXPECT_EQ(userAppDataFolder(), c.user) << c.configHome.value_or("(unset)");
        EXPECT_EQ(commonAppDataFolder(), c.common) << c.configDirs.value_or("(unset)");
    }
    // A trailing slash on HOME must not be doubled in the default.
    ScopedEnv trailingHome("HOME", "/tmp/qor-home/");
    ScopedEnv configHome("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(userAppDataFolder(), "/tmp/qor-home/.config");
}

TEST(AppDataFolders, WritableOnlyForAFolderWeMayWriteIn) {
    char templ[] = "/tmp/qor-appdata-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string folder = templ;
    const std::string file = folder + "/file";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    EXPECT_TRUE(isFolderWritable(folder));
    EXPECT_FALSE(isFolderWritable(file));
    EXPECT_FALSE(isFolderWritable(folder + "/missing"));
    EXPECT_FALSE(isFolderWritable(""));
    // 0555 takes away write permission, but root bypasses it, so that check runs only for other
    // users.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    if (geteuid() != 0) { // root may write anywhere
        EXPECT_FALSE(isFolderWritable(folder));
    }
    // Write permission on the folder is restored first, because removing the file inside it needs
    // it.
    chmod(folder.c_str(), 0755);
    std::remove(file.c_str());
    rmdir(folder.c_str());
}

// Counts reads and keeps the last text written. setText reports failure so the test can see that
// the backend's answer is passed through.
class FakeClipboard : public ClipboardBackend {
public:
    bool getText(std::u16string& out) override {
        ++gets;
        out = u"from the fake";
        return true;
    }
    bool setText(const std::u16string& text) override {
        last = text;
        return false;
    }
    int gets = 0;
    std::u16string last;
};

TEST(Clipboard, InProcessStoreAndReplaceableBackend) {
    const std::u16string text = u"Gr\u00fc\u00dfe \u20ac \xd83d\xde00";
    ASSERT_TRUE(clipboardSetText(text));
    std::u16string out = u"stale";
    ASSERT_TRUE(clipboardGetText(out));
    EXPECT_EQ(out, text);

    FakeClipboard fake;
    setClipboardBackend(&fake);
    EXPECT_EQ(clipboardBackend(), &fake);
    EXPECT_FALSE(clipboardSetText(u"to the fake")); // the backend's answer is passed on
    EXPECT_EQ(fake.last, u"to the fake");
    ASSERT_TRUE(clipboardGetText(out));
    EXPECT_EQ(out, u"from the fake");
    EXPECT_EQ(fake.gets, 1);

    // Passing null restores the in-process store. It still holds the text set before the fake was
    // installed, since the fake's write never reached it.
    setClipboardBackend(nullptr); // the in-process store again, with its own text
    ASSERT_TRUE(clipboardGetText(out));
    EXPECT_EQ(out, text);
}

} // namespace
