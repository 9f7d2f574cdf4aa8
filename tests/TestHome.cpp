// Makes the test's home folder before main: see TestHome.h.
#include "TestHome.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#ifndef QOR_TEST_HOME_ROOT
#error "QOR_TEST_HOME_ROOT names the folder of the tests' home folders"
#endif

namespace testhome {

namespace {

namespace fs = std::filesystem;

// The variables CTest sets, each a folder below the home folder (tests/CMakeLists.txt sets the same).
struct Variable {
    const char* name;
    const char* below;
};
constexpr Variable kVariables[] = {
    {"XDG_CONFIG_HOME", ".config"},     {"XDG_DATA_HOME", ".local/share"}, {"XDG_CACHE_HOME", ".cache"},
    {"XDG_STATE_HOME", ".local/state"}, {"XDG_CONFIG_DIRS", "etc/xdg"},
};

struct State {
    std::string folder;
    bool namedByCTest = false;
    bool removeAtExit = false;
};

State& state() {
    static State s;
    return s;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "test home: %s\n", what.c_str());
    std::_Exit(3);
}

void removeOwnFolder() {
    std::error_code ec;
    fs::remove_all(state().folder, ec);
    fs::remove(fs::path(state().folder).parent_path(), ec); // the program's folder, when nothing else is in it
}

// Runs before main (and before GoogleTest lists or runs anything).
struct Setup {
    Setup() {
        State& s = state();
        const char* named = std::getenv("QOR_TEST_HOME");
        if (named && named[0] != 0) {
            // Only a folder below the tests' own is ever cleared.
            s.folder = named;
            if (s.folder.rfind(root() + "/", 0) != 0 || s.folder.find("/..") != std::string::npos)
                fail("QOR_TEST_HOME '" + s.folder + "' does not lie below '" + root() + "'");
            s.namedByCTest = std::getenv("QOR_TEST_HOME_BY_HAND") == nullptr;
            // A test program started by a test (a death test's child, a program a test runs) shares
            // the folder its parent made and must not clear it.
            if (std::getenv("QOR_TEST_HOME_READY")) return;
        } else {
            // Started by hand: a folder of this process's own, the variables set as CTest would.
            s.folder = root() + "/" + program_invocation_short_name + "/by-hand-" + std::to_string(getpid());
            s.removeAtExit = true;
            setenv("QOR_TEST_HOME", s.folder.c_str(), 1);
            setenv("QOR_TEST_HOME_BY_HAND", "1", 1);
            setenv("HOME", s.folder.c_str(), 1);
            for (const Variable& v : kVariables)
                setenv(v.name, (s.folder + "/" + v.below).c_str(), 1);
        }
        // Afresh: what an earlier run left is gone.
        std::error_code ec;
        fs::remove_all(s.folder, ec);
        if (ec) fail("cannot clear '" + s.folder + "': " + ec.message());
        fs::create_directories(s.folder, ec);
        if (ec) fail("cannot make '" + s.folder + "': " + ec.message());
        for (const Variable& v : kVariables) {
            const char* value = std::getenv(v.name);
            // Only folders inside the test's home are made; a value from elsewhere is the caller's.
            if (value && std::string(value).rfind(s.folder + "/", 0) == 0) fs::create_directories(value, ec);
            if (ec) fail(std::string("cannot make the folder of ") + v.name + ": " + ec.message());
        }
        setenv("QOR_TEST_HOME_READY", "1", 1);
        if (s.removeAtExit) std::atexit(removeOwnFolder);
    }
};

const Setup g_setup;

} // namespace

std::string folder() {
    return state().folder;
}

bool namedByCTest() {
    return state().namedByCTest;
}

std::string root() {
    return QOR_TEST_HOME_ROOT;
}

} // namespace testhome
