// A process with a home folder of its own (its HOME and XDG folders, with settings stored in its local
// application-data store before it starts: "ui-scale" is read once, when the library starts), run
// with a time limit. Used by the main window's screenshot cases (the command-line host, the test
// program run again) and the editor's benchmark (itself run again at each UI scale).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"

extern char** environ;

namespace childhome {

// The XDG variables a home folder sets, each a folder below it (as the tests' own homes have them).
struct HomeVariable {
    const char* name;
    const char* below;
};
inline constexpr HomeVariable kHomeVariables[] = {
    {"XDG_CONFIG_HOME", ".config"},     {"XDG_DATA_HOME", ".local/share"}, {"XDG_CACHE_HOME", ".cache"},
    {"XDG_STATE_HOME", ".local/state"}, {"XDG_CONFIG_DIRS", "etc/xdg"},
};

// A fresh home folder for one process: its HOME and XDG folders are made below `folder` (cleared first).
// False when a folder cannot be made.
inline bool makeHome(const std::string& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    for (const HomeVariable& v : kHomeVariables) {
        std::filesystem::create_directories(folder + "/" + v.below, ec);
        if (ec) return false;
    }
    return true;
}

// This process's environment with HOME and the XDG folders pointing into `home`, plus `extra`
// ("NAME=value" lines, replacing variables of the same name).
inline std::vector<std::string> homeEnvironment(const std::string& home,
                                                const std::vector<std::string>& extra = {}) {
    std::vector<std::string> replaced{"HOME=" + home};
    for (const HomeVariable& v : kHomeVariables)
        replaced.push_back(std::string(v.name) + "=" + home + "/" + v.below);
    replaced.insert(replaced.end(), extra.begin(), extra.end());
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool kept = true;
        for (const std::string& r : replaced)
            kept = kept && r.compare(0, name.size(), name) != 0;
        if (kept) environment.push_back(entry);
    }
    environment.insert(environment.end(), replaced.begin(), replaced.end());
    return environment;
}

// Stores `text` as the text item `name` of the local application-data store of the home folder, as the
// library stores its settings: a store of its own made while the XDG variables name that home (the
// store resolves its folders at its first save), then the variables as they were.
inline void storeLocalText(const std::string& home, const char* name, const std::string& text) {
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved;
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
        const char* value = std::getenv(variable);
        saved.push_back({variable, value != nullptr, value ? value : ""});
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home + "/etc/xdg").c_str(), 1);
    {
        qor::CLocalData store;
        qor::CByteBuffer bytes;
        uint8_t* p = bytes.setSize(int32_t(4 + text.size()));
        const uint32_t n = uint32_t(text.size());
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t(n >> (8 * i));
        for (size_t i = 0; i < text.size(); ++i)
            p[4 + i] = uint8_t(text[i]);
        store.save(qor::CString(name), bytes, nullptr, qor::CApplicationData::kTypeString);
    }
    for (const Saved& s : saved) {
        if (s.had)
            setenv(s.name.c_str(), s.value.c_str(), 1);
        else
            unsetenv(s.name.c_str());
    }
}

// Runs `args[0]` with the arguments and environment given, its output and errors into `logFile` (this
// process's own output when empty); the exit status, or -1 when it could not start, ended by a signal,
// or ran longer than `seconds` (it is then killed by its pid).
inline int runProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                      const std::string& logFile, int seconds = 120) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!logFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a process wrote to its log, for a failure's message.
inline std::string readLog(const std::string& logFile) {
    std::string text;
    if (FILE* f = std::fopen(logFile.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

} // namespace childhome
