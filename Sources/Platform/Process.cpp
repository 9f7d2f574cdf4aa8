/*
 * Starts programs without a shell through posix_spawn, with their standard descriptors bound to
 * /dev/null or to a pipe, and then follows them: readAvailable drains the non-blocking output
 * pipe, reapProgram polls for the end, and killProgram followed by waitProgram ends them for
 * certain. The caller owns the pid, pidfd and output descriptor it gets back, and closes the last
 * two with closeDescriptor. PATH lookups and environment reads go through secure_getenv, so a
 * privileged process sees every variable as unset.
 */
#include "Platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qor::sys {

uint32_t currentProcessId() {
    return static_cast<uint32_t>(::getpid());
}

bool environmentValue(const char* name, std::string& value) {
    // secure_getenv gives null in secure-execution mode, and a null name is also treated as unset.
    const char* text = name ? secure_getenv(name) : nullptr;
    if (!text) return false;
    value = text;
    return true;
}

bool findProgramOnPath(const std::string& name, std::string& path) {
    // A name with '/' is already a path, and an embedded NUL would cut the C string short, so
    // neither is looked up.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    std::string folders;
    if (!environmentValue("PATH", folders)) return false;
    std::size_t start = 0;
    // The test uses <= so that an empty last entry is still visited. For "/bin:" the entries are
    // "/bin" and "", and after the last one start becomes size + 1, which ends the loop.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        // An empty entry would mean the current folder: never searched.
        const std::string folder = folders.substr(start, end - start);
        // Relative entries are skipped as well, not only empty ones, so the result never depends
        // on the current folder.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
            struct stat info {};
            // S_ISREG rules out folders, which access(X_OK) alone would accept.
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                path = candidate;
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

int spawnProgram(const std::vector<std::string>& argv, bool captureOutput, SpawnedProgram& out) {
    out = SpawnedProgram{};
    if (argv.empty() || argv[0].empty()) return EINVAL;
    for (const std::string& a : argv)
        if (a.find('\0') != std::string::npos) return EINVAL;
    int pipeEnds[2] = {-1, -1};
    if (captureOutput) {
        // O_CLOEXEC keeps both pipe ends out of programs that other threads spawn at the same
        // moment.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return errno;
        // Only our end waits for nothing; the program's end stays blocking.
        ::fcntl(pipeEnds[0], F_SETFL, ::fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
    }
    posix_spawn_file_actions_t actions;
    int code = posix_spawn_file_actions_init(&actions);
    if (code != 0) {
        if (captureOutput) {
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
        }
        return code;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (captureOutput) {
        // dup2 clears close-on-exec on descriptor 1 only; the pipe's own descriptors do not reach it.
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // posix_spawn takes non-const char pointers, so they point into these copies, which live until
    // the spawn call returns.
    std::vector<std::string> copies(argv);
    for (std::string& a : copies)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const bool search = argv[0].find('/') == std::string::npos;
    code = search ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                  : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, whether or not the spawn succeeded.
    // Otherwise the reader would never see end of file after the program closes its own end.
    if (captureOutput) ::close(pipeEnds[1]);
    if (code != 0) {
        if (captureOutput) ::close(pipeEnds[0]);
        return code;
    }
    if (captureOutput) out.output = pipeEnds[0];
    out.pid = pid;
    // On failure the system call returns -1, so pidfd is then left as "none".
    out.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return 0;
}

int reapProgram(int32_t pid, int& exitCode) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // With WNOHANG, waitpid returns 0 while the child is still running.
    if (r == 0) return 0;
    if (r != pid) return -1;
    // For example, a program ended by SIGKILL (9) gives 137; any other status gives 255.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
    return 1;
}

int readAvailable(int fd, std::string& text, std::size_t maxBytes, bool& ended) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // With maxBytes 10 and 8 bytes already held, room is 2, so a 100-byte read appends 2.
            // The rest is still read off the pipe so the writer does not block.
            const std::size_t room = text.size() < maxBytes ? maxBytes - text.size() : 0;
            text.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) {
            ended = true;
            return 0;
        }
        if (errno == EINTR) continue;
        // The descriptor is non-blocking, so EAGAIN means it is drained for now.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return errno;
    }
}

int waitProgram(int32_t pid, int& exitCode) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // Without WNOHANG the call blocks, so unlike reapProgram this never returns 0.
    if (r != pid) return -1;
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
    return 1;
}

void killProgram(int32_t pid) {
    if (pid > 0) ::kill(pid, SIGKILL);
}

void closeDescriptor(int& fd) {
    // Setting -1 makes a second call on the same variable do nothing.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace qor::sys
