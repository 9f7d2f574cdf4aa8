#include "Platform/UrlOpen.h"

#include "Platform/MessagePump.h"
#include "Platform/Process.h"
#include "Platform/Thread.h"

#include <cerrno>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qor::sys {

namespace {

struct Child {
    pid_t pid;
    int pidfd;             // -1 when the system has none; on the pump of ownerThread
    uint32_t ownerThread;
    bool reaped;
};

std::mutex& childrenMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::vector<Child>& children() {
    static std::vector<Child>* list = new std::vector<Child>;
    return *list;
}

// Caller holds the mutex. Reaps the ended children. A pidfd is taken off the pump only by the thread
// whose pump it is on (a reaped child's pidfd stays readable, so that thread wakes for it).
void reapLocked() {
    auto& list = children();
    const uint32_t self = currentThreadId();
    for (auto it = list.begin(); it != list.end();) {
        if (!it->reaped) {
            int status = 0;
            const pid_t r = waitpid(it->pid, &status, WNOHANG);
            if (r == it->pid || (r < 0 && errno == ECHILD)) it->reaped = true;
        }
        if (it->reaped && (it->pidfd < 0 || it->ownerThread == self)) {
            if (it->pidfd >= 0) {
                removePumpDescriptor(it->pidfd);
                close(it->pidfd);
            }
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

int onChildEnded(void*) {
    std::lock_guard<std::mutex> lock(childrenMutex());
    const size_t before = children().size();
    reapLocked();
    return static_cast<int>(before - children().size());
}

} // namespace

int openUrlExternally(const std::string& url) {
    std::lock_guard<std::mutex> lock(childrenMutex());
    reapLocked();
    SpawnedProgram started;
    const int code = spawnProgram({"xdg-open", url}, false, started);
    if (code != 0) return code;
    int pidfd = started.pidfd;
    if (pidfd >= 0 && !addPumpDescriptor(pidfd, &onChildEnded, nullptr)) closeDescriptor(pidfd);
    children().push_back(Child{started.pid, pidfd, currentThreadId(), false});
    return 0;
}

int reapUrlOpeners() {
    std::lock_guard<std::mutex> lock(childrenMutex());
    reapLocked();
    int running = 0;
    for (const Child& c : children())
        running += c.reaped ? 0 : 1;
    return running;
}

} // namespace qor::sys
