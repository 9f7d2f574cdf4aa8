// The tests' own home folder (tests/TestHome.h): the folders the framework resolves for the user's
// settings lie inside it and not in the home folder of the user who runs the tests, it starts empty, and
// the plug-in reads its stored settings from there (a stored global "force-2ch" of 1 gives a host two
// channels; without it the host gets eight).
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "Core/CApplicationData.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Platform/AppDataFolders.h"
#include "Plugin/PluginInProcess.h"
#include "TestHome.h"
#include "plugin/VstPlugin.h"

namespace {

namespace fs = std::filesystem;
using plugintest::CInProcessInstance;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// True when `path` is `folder` or lies below it (both already without trailing '/').
bool inside(const std::string& path, const std::string& folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The home folder of the user in the password database.
std::string usersHome() {
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(PluginTestHome, EveryFolderOfTheUserLiesInTheTestsOwnHome) {
    const std::string home = variable("HOME");
    ASSERT_EQ(home, testhome::folder());
    EXPECT_TRUE(inside(home, testhome::root())) << home;
    EXPECT_NE(fs::weakly_canonical(home), fs::weakly_canonical(usersHome())) << home;
    EXPECT_TRUE(fs::is_directory(home)) << home;
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_DIRS"}) {
        const std::string value = variable(name);
        EXPECT_TRUE(inside(value, home) && value != home) << name << " = " << value;
        EXPECT_TRUE(fs::is_directory(value)) << name << " = " << value;
    }
    // What the framework resolves for the user's and for all users' settings.
    EXPECT_EQ(qor::sys::userAppDataFolder(), variable("XDG_CONFIG_HOME"));
    EXPECT_TRUE(inside(qor::sys::commonAppDataFolder(), home)) << qor::sys::commonAppDataFolder();
    // Afresh: no file in it yet.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(home, ec))
        EXPECT_TRUE(entry.is_directory()) << entry.path() << " was left by an earlier run";
    EXPECT_FALSE(ec) << ec.message();
}

// Each CTest test has its folder: a case of its own, or in a build that runs whole programs (the
// sanitizer build) the program, whose cases share "whole".
TEST(PluginTestHome, CTestGivesEveryTestAFolderOfItsOwn) {
    if (!testhome::namedByCTest()) GTEST_SKIP() << "started by hand: the folder is the program's own";
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const char* whole = std::getenv("QOR_TEST_WHOLE_PROGRAM");
    const std::string expected =
        testhome::root() + "/plugin_PluginTestHomeTest/" +
        (whole && whole[0] == '1' ? std::string("whole") : std::string(info->test_suite_name()) + "." + info->name());
    EXPECT_EQ(testhome::folder(), expected);
    EXPECT_EQ(variable("HOME"), expected);
    EXPECT_EQ(variable("XDG_CONFIG_HOME"), expected + "/.config");
    EXPECT_EQ(variable("XDG_CONFIG_DIRS"), expected + "/etc/xdg");
}

// Stores a text setting ('dstr') as the framework does.
void storeSetting(qor::CApplicationData& store, const char* name, const char* text) {
    qor::CMemoryWriteBuffer buffer(64);
    ASSERT_EQ(buffer.writeString(qor::CString(text)), nullptr);
    qor::CByteBuffer bytes;
    buffer.getData(bytes, true);
    store.save(qor::CString(name), bytes, nullptr, qor::CApplicationData::kTypeString);
}

TEST(PluginTestHome, ThePlugInReadsItsSettingsFromTheTestsHome) {
    {
        CInProcessInstance plugin(&qor::pluginMain, 44100.0, 256);
        ASSERT_TRUE(plugin.valid());
        EXPECT_EQ(plugin.numInputs(), 8) << "nothing stored in the test's home: a host gets eight channels";
    }
    qor::CGlobalData& store = qor::CGlobalData::instance();
    storeSetting(store, "force-2ch", "1");
    const fs::path file = fs::path(variable("XDG_CONFIG_HOME")) / "Brimsel" / "Audio Plug-Ins" /
                          store.fileNameOf(qor::CString("force-2ch")).toUtf8();
    ASSERT_TRUE(fs::is_regular_file(file)) << file << ": the setting is stored in the test's home";
    store.resetForTesting(); // read from the disk again
    {
        CInProcessInstance plugin(&qor::pluginMain, 44100.0, 256);
        ASSERT_TRUE(plugin.valid());
        EXPECT_EQ(plugin.numInputs(), 2);
        EXPECT_EQ(plugin.numOutputs(), 2);
    }
    fs::remove(file);
    store.resetForTesting();
}

} // namespace
