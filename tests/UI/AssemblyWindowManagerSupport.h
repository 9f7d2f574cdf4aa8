// An X server of the test program's own with a window manager on it (Xvfb on a free display, openbox),
// for the cases named WindowManager, and the home, XDG folders, PATH and DISPLAY a case runs with. The
// server and the window manager start at the first case that asks for them and stop (by their process
// ids) when the program ends; without Xvfb or openbox there is none, and the cases skip themselves.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace asmwm {

// A program's path on PATH; empty when there is none.
inline std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        const std::string folder = list.substr(start, end - start);
        if (!folder.empty()) {
            const std::string file = folder + "/" + name;
            if (access(file.c_str(), X_OK) == 0) return file;
        }
        start = end + 1;
    }
    return "";
}

// Starts a program with its output to /dev/null (and fd 3 to `fd3` when given) and the environment
// with DISPLAY set as asked; its process id, or -1.
inline pid_t spawn(const std::vector<std::string>& args, int fd3, const std::string& display) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) environment.emplace_back(*e);
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline void stopProcess(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

// An X server of its own with a window manager on it: Xvfb on a free display (it writes the number it
// took) and openbox, stopped by their process ids when this goes.
class OwnDesktop {
public:
    OwnDesktop() {
        const std::string xvfb = onPath("Xvfb"), openbox = onPath("openbox");
        if (xvfb.empty() || openbox.empty()) {
            why = "these cases need Xvfb and openbox on PATH (tools/packages.sh installs them)";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            why = "no pipe";
            return;
        }
        server = spawn({xvfb, "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, fds[1], "");
        close(fds[1]);
        std::string number;
        for (int i = 0; server > 0 && i < 200 && number.find('\n') == std::string::npos; ++i) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[32];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, size_t(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            why = "Xvfb did not start";
            stopProcess(server);
            return;
        }
        const std::string name = ":" + number.substr(0, number.find('\n'));
        windowManager = spawn({openbox, "--sm-disable"}, -1, name);
        // The window manager is at work once it names its check window on the root window.
        bool managing = false;
        if (Display* d = XOpenDisplay(name.c_str())) {
            const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
            for (int i = 0; i < 200 && !managing && windowManager > 0; ++i) {
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                       &after, &data) == Success &&
                    data) {
                    managing = count == 1;
                    XFree(data);
                }
                if (!managing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            XCloseDisplay(d);
        }
        if (!managing) {
            why = "openbox did not start on " + name;
            stopProcess(windowManager);
            stopProcess(server);
            return;
        }
        display = name;
    }
    ~OwnDesktop() {
        stopProcess(windowManager);
        stopProcess(server);
    }
    OwnDesktop(const OwnDesktop&) = delete;
    OwnDesktop& operator=(const OwnDesktop&) = delete;

    bool ready() const { return !display.empty(); }
    std::string display; // ":N"; empty when there is none
    std::string why;     // why there is none

private:
    pid_t server = -1, windowManager = -1;
};

// The program's own desktop, started at the first case that asks for it and stopped when the program
// ends.
class PrivateDesktop : public OwnDesktop {
public:
    static PrivateDesktop& get() {
        static PrivateDesktop desktop;
        return desktop;
    }

private:
    PrivateDesktop() = default;
};

// A home, XDG folders and a PATH of one empty folder (no desktop dialog helper) of the case's own, and
// DISPLAY naming the private server; the old values come back at the end.
class CaseEnvironment {
public:
    explicit CaseEnvironment(const std::string& display) {
        char pattern[] = "/tmp/qor-hostwin-XXXXXX";
        if (const char* made = mkdtemp(pattern)) folder = made;
        if (folder.empty()) return;
        const std::vector<std::pair<const char*, std::string>> values = {
            {"HOME", folder},
            {"XDG_CONFIG_HOME", folder + "/.config"},
            {"XDG_DATA_HOME", folder + "/.local/share"},
            {"XDG_CACHE_HOME", folder + "/.cache"},
            {"XDG_STATE_HOME", folder + "/.local/state"},
            {"XDG_CONFIG_DIRS", folder + "/etc/xdg"},
            {"PATH", folder + "/bin"},
            {"DISPLAY", display},
        };
        for (const auto& [name, value] : values) {
            std::error_code ignored;
            if (value.rfind(folder, 0) == 0 && value != folder) std::filesystem::create_directories(value, ignored);
            const char* old = std::getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name, value.c_str(), 1);
        }
    }
    ~CaseEnvironment() {
        for (const auto& [name, value] : saved)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    CaseEnvironment(const CaseEnvironment&) = delete;
    CaseEnvironment& operator=(const CaseEnvironment&) = delete;

    std::string folder;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

} // namespace asmwm
