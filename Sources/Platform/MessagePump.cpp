#include "Platform/MessagePump.h"

#include "Platform/Clock.h"
#include "Platform/SystemError.h"
#include "Platform/Thread.h"
#include "Platform/ThreadSlot.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace qor::sys {

namespace {

struct Message {
    WindowHandle window;
    uint32_t msg;
    uint64_t wparam;
    int64_t lparam;
    uint64_t seq; // order of posting within the queue
};

struct Timer {
    WindowHandle window;
    uint32_t id;
    uint32_t elapseMs;
    uint64_t due; // by pumpClock()
};

struct Descriptor {
    int fd;
    PumpCallback callback;
    void* context;
};

// The queue of one thread. `messages` and `timers` are guarded by the registry's mutex;
// `descriptors` is touched by the owning thread only.
struct ThreadQueue {
    uint32_t threadId = 0;
    int wakeFd = -1; // eventfd, readable while something was posted since the last pump
    std::deque<Message> messages;
    uint64_t nextSeq = 0;
    std::vector<Timer> timers;
    std::vector<Descriptor> descriptors;
    bool quitPosted = false; // owning thread only
    int quitCode = 0;

    ~ThreadQueue() {
        if (wakeFd >= 0) close(wakeFd);
    }
    void wake() const {
        const uint64_t one = 1;
        // A full counter (EAGAIN) is still readable, which is all a wake-up needs.
        [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof(one));
    }
};

struct Window {
    WindowProc proc;
    void* userData;
    std::shared_ptr<ThreadQueue> owner;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<WindowHandle, Window> windows;
    std::map<std::u16string, WindowProc> classes;
    std::vector<ThreadQueue*> queues; // every live queue, to wake them when the manual clock moves
    WindowHandle nextHandle = 1;
    uint32_t nextTimerId = 0x10000; // ids handed out for timers armed with id 0
    bool manualClock = false;
    uint64_t manualNow = 0;
};

// Never destroyed: threads may end (and destroy their windows) after static teardown has begun.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// Caller holds the registry mutex.
uint64_t pumpClock(const Registry& reg) {
    return reg.manualClock ? reg.manualNow : tickCount64();
}

void shutdownQueue(const std::shared_ptr<ThreadQueue>& queue) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (auto it = reg.windows.begin(); it != reg.windows.end();) {
        if (it->second.owner == queue) {
            it = reg.windows.erase(it);
        } else {
            ++it;
        }
    }
    queue->messages.clear();
    queue->timers.clear();
    std::erase(reg.queues, queue.get());
}

// A thread's queue is reached through a thread slot, not through a C++ thread_local object: such an
// object's destructor is registered with the C library on the thread's first use (which allocates)
// and would run library code on host threads that outlive the library's last instance. The slot is
// made once and never deleted; its end-of-thread callback destroys the windows the thread still owns.
struct QueueRef {
    std::shared_ptr<ThreadQueue> queue;
};

void threadEnds(void* value) {
    QueueRef* ref = static_cast<QueueRef*>(value);
    shutdownQueue(ref->queue);
    delete ref;
}

// The slot's number; false (with lastError) when the system has no slot left.
bool queueSlot(uint32_t& slot) {
    static uint32_t number = 0;
    static const int made = createThreadSlot(&threadEnds, number);
    if (made != 0) {
        setLastError(made);
        return false;
    }
    slot = number;
    return true;
}

// The calling thread's queue reference; null when it has none (yet).
const QueueRef* threadQueue() {
    uint32_t slot;
    if (!queueSlot(slot)) return nullptr;
    return static_cast<const QueueRef*>(threadSlotValue(slot));
}

// The calling thread's queue, made on first use; null (with lastError) when no wake-up descriptor or
// no slot can be made.
std::shared_ptr<ThreadQueue> currentQueue() {
    if (const QueueRef* ref = threadQueue()) return ref->queue;
    uint32_t slot;
    if (!queueSlot(slot)) return nullptr;
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        setLastError(errno);
        return nullptr;
    }
    auto queue = std::make_shared<ThreadQueue>();
    queue->threadId = currentThreadId();
    queue->wakeFd = fd;
    QueueRef* ref = new QueueRef{queue};
    if (const int code = setThreadSlotValue(slot, ref)) {
        delete ref;
        setLastError(code);
        return nullptr;
    }
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.queues.push_back(queue.get());
    return queue;
}

bool releaseQueueIfIdle() {
    const QueueRef* ref = threadQueue();
    if (!ref) return true;
    const std::shared_ptr<ThreadQueue> queue = ref->queue;
    if (!queue->descriptors.empty() || queue->quitPosted) return false;
    Registry& reg = registry();
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        if (!queue->timers.empty()) return false;
        for (const auto& [handle, window] : reg.windows)
            if (window.owner == queue) return false;
    }
    // Without a window of the thread no other thread can post to the queue: it is the thread's alone.
    uint32_t slot;
    if (!queueSlot(slot) || setThreadSlotValue(slot, nullptr) != 0) return false;
    delete ref;
    std::lock_guard<std::mutex> lock(reg.mutex);
    queue->messages.clear(); // posted to windows that are gone: never delivered
    std::erase(reg.queues, queue.get());
    return true; // the descriptor closes with the last reference, `queue`
}

WindowHandle makeWindow(WindowProc proc) {
    const std::shared_ptr<ThreadQueue> queue = currentQueue();
    if (!queue) return 0;
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    const WindowHandle handle = reg.nextHandle++;
    reg.windows.emplace(handle, Window{proc, nullptr, queue});
    return handle;
}

// Caller holds the registry mutex. The window when it exists and belongs to the calling thread;
// otherwise null with lastError set.
Window* ownedWindow(Registry& reg, WindowHandle handle) {
    auto it = reg.windows.find(handle);
    if (it == reg.windows.end()) {
        setLastError(kErrorInvalidHandle);
        return nullptr;
    }
    const QueueRef* own = threadQueue();
    if (!own || it->second.owner != own->queue) {
        setLastError(EACCES);
        return nullptr;
    }
    return &it->second;
}

void drainWakeFd(const ThreadQueue& queue) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(queue.wakeFd, &count, sizeof(count));
}

} // namespace

int registerWindowClass(const std::u16string& name, WindowProc proc) {
    if (name.empty() || proc == nullptr) {
        setLastError(EINVAL);
        return EINVAL;
    }
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (!reg.classes.emplace(name, proc).second) {
        setLastError(kErrorClassExists);
        return kErrorClassExists;
    }
    return 0;
}

bool unregisterWindowClass(const std::u16string& name) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (reg.classes.erase(name) == 0) {
        setLastError(ENOENT);
        return false;
    }
    return true;
}

WindowHandle createWindow(const std::u16string& className) {
    WindowProc proc = nullptr;
    {
        Registry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        auto it = reg.classes.find(className);
        if (it != reg.classes.end()) proc = it->second;
    }
    if (proc == nullptr) {
        setLastError(ENOENT);
        return 0;
    }
    return makeWindow(proc);
}

WindowHandle createHiddenWindow(WindowProc proc) {
    if (proc == nullptr) {
        setLastError(EINVAL);
        return 0;
    }
    return makeWindow(proc);
}

bool destroyWindow(WindowHandle window) {
    // The owner reference is dropped after the lock: it may be the last one of an ended thread.
    std::shared_ptr<ThreadQueue> owner;
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.windows.find(window);
    if (it == reg.windows.end()) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    owner = std::move(it->second.owner);
    reg.windows.erase(it);
    std::erase_if(owner->messages, [window](const Message& m) { return m.window == window; });
    std::erase_if(owner->timers, [window](const Timer& t) { return t.window == window; });
    return true;
}

bool isWindow(WindowHandle window) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    return reg.windows.count(window) != 0;
}

uint32_t windowThreadId(WindowHandle window) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.windows.find(window);
    return it == reg.windows.end() ? 0 : it->second.owner->threadId;
}

void setWindowUserData(WindowHandle window, void* data) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.windows.find(window);
    if (it == reg.windows.end()) {
        setLastError(kErrorInvalidHandle);
        return;
    }
    it->second.userData = data;
}

void* windowUserData(WindowHandle window) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.windows.find(window);
    return it == reg.windows.end() ? nullptr : it->second.userData;
}

bool postMessage(WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.windows.find(window);
    if (it == reg.windows.end()) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    ThreadQueue& queue = *it->second.owner;
    queue.messages.push_back(Message{window, msg, wparam, lparam, queue.nextSeq++});
    queue.wake();
    return true;
}

intptr_t sendMessage(WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam) {
    WindowProc proc;
    {
        Registry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        Window* w = ownedWindow(reg, window);
        if (w == nullptr) return 0;
        proc = w->proc;
    }
    return proc(window, msg, wparam, lparam);
}

intptr_t defaultWindowProc(WindowHandle, uint32_t, uint64_t, int64_t) {
    return 0;
}

uint32_t setTimer(WindowHandle window, uint32_t id, uint32_t elapseMs) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    Window* w = ownedWindow(reg, window);
    if (w == nullptr) return 0;
    std::vector<Timer>& timers = w->owner->timers;
    auto find = [&](uint32_t timerId) {
        return std::find_if(timers.begin(), timers.end(),
                            [&](const Timer& t) { return t.window == window && t.id == timerId; });
    };
    if (id == 0) {
        do {
            id = reg.nextTimerId++;
        } while (id == 0 || find(id) != timers.end());
    }
    const uint32_t elapse = std::max(elapseMs, kMinimumTimerPeriodMs);
    const uint64_t due = pumpClock(reg) + elapse;
    auto it = find(id);
    if (it != timers.end()) {
        it->elapseMs = elapse;
        it->due = due;
    } else {
        timers.push_back(Timer{window, id, elapse, due});
    }
    return id;
}

bool killTimer(WindowHandle window, uint32_t id) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    Window* w = ownedWindow(reg, window);
    if (w == nullptr) return false;
    std::vector<Timer>& timers = w->owner->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == timers.end()) {
        setLastError(EINVAL);
        return false;
    }
    timers.erase(it);
    return true;
}

int pumpMessages() {
    // Keeps the queue alive even if a procedure ends up dropping the thread's last reference.
    const QueueRef* own = threadQueue();
    if (!own) return 0;
    const std::shared_ptr<ThreadQueue> queue = own->queue;
    Registry& reg = registry();
    int delivered = 0;
    drainWakeFd(*queue);

    // Descriptor callbacks (a copy: a callback may add or remove descriptors).
    const std::vector<Descriptor> descriptors = queue->descriptors;
    for (const Descriptor& d : descriptors) {
        const bool stillRegistered =
            std::any_of(queue->descriptors.begin(), queue->descriptors.end(), [&](const Descriptor& r) {
                return r.fd == d.fd && r.callback == d.callback && r.context == d.context;
            });
        if (stillRegistered) delivered += std::max(0, d.callback(d.context));
    }

    // Posted messages: those queued now; later ones wait for the next pump, so a procedure that
    // posts to itself cannot keep this call going forever.
    uint64_t end;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        end = queue->nextSeq;
    }
    for (;;) {
        Message m;
        WindowProc proc;
        {
            std::lock_guard<std::mutex> lock(reg.mutex);
            if (queue->messages.empty() || queue->messages.front().seq >= end) break;
            m = queue->messages.front();
            queue->messages.pop_front();
            auto it = reg.windows.find(m.window);
            if (it == reg.windows.end()) continue;
            proc = it->second.proc;
        }
        proc(m.window, m.msg, m.wparam, m.lparam);
        ++delivered;
    }

    // One tick for every timer due now, each re-armed one period from now.
    std::vector<std::pair<WindowHandle, uint32_t>> due;
    uint64_t now;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        now = pumpClock(reg);
        for (const Timer& t : queue->timers) {
            if (t.due <= now) due.emplace_back(t.window, t.id);
        }
    }
    for (const auto& entry : due) {
        const WindowHandle window = entry.first;
        const uint32_t id = entry.second;
        WindowProc proc;
        {
            std::lock_guard<std::mutex> lock(reg.mutex);
            auto t = std::find_if(queue->timers.begin(), queue->timers.end(),
                                  [&](const Timer& x) { return x.window == window && x.id == id; });
            if (t == queue->timers.end() || t->due > now) continue; // killed or re-armed meanwhile
            auto it = reg.windows.find(window);
            if (it == reg.windows.end()) continue;
            t->due = now + t->elapseMs;
            proc = it->second.proc;
        }
        proc(window, kTimerMessage, id, 0);
        ++delivered;
    }
    return delivered;
}

bool waitAndPump(int32_t timeoutMs) {
    const std::shared_ptr<ThreadQueue> queue = currentQueue();
    if (!queue) return false;
    Registry& reg = registry();
    const uint64_t deadline = timeoutMs < 0 ? 0 : tickCount64() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        if (pumpMessages() > 0) return true;
        if (queue->quitPosted) return false; // the thread's loop is to end: no waiting
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const uint64_t now = tickCount64();
            if (now >= deadline) return false;
            waitMs = static_cast<int>(std::min<uint64_t>(deadline - now, 0x7FFFFFFF));
        }
        {
            std::lock_guard<std::mutex> lock(reg.mutex);
            if (!reg.manualClock && !queue->timers.empty()) {
                const uint64_t now = tickCount64();
                uint64_t next = UINT64_MAX;
                for (const Timer& t : queue->timers)
                    next = std::min(next, t.due);
                const int untilTimer =
                    next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, 0x7FFFFFFF));
                if (waitMs < 0 || untilTimer < waitMs) waitMs = untilTimer;
            }
        }
        std::vector<pollfd> fds;
        fds.push_back(pollfd{queue->wakeFd, POLLIN, 0});
        for (const Descriptor& d : queue->descriptors)
            fds.push_back(pollfd{d.fd, POLLIN, 0});
        poll(fds.data(), fds.size(), waitMs); // EINTR and time-outs both lead to another pump
    }
}

void setManualClock(bool on) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (on == reg.manualClock) return;
    reg.manualNow = tickCount64();
    reg.manualClock = on;
    for (ThreadQueue* q : reg.queues)
        q->wake();
}

void advanceManualClock(uint32_t ms) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.manualNow += ms;
    for (ThreadQueue* q : reg.queues)
        q->wake();
}

uint64_t pumpClockMs() {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    return pumpClock(reg);
}

void postQuitMessage(int code) {
    const std::shared_ptr<ThreadQueue> queue = currentQueue();
    if (!queue) return;
    queue->quitPosted = true;
    queue->quitCode = code;
    queue->wake();
}

bool isQuitPosted(int* code) {
    const QueueRef* own = threadQueue();
    if (!own || !own->queue->quitPosted) return false;
    if (code) *code = own->queue->quitCode;
    return true;
}

int runMessageLoop() {
    const std::shared_ptr<ThreadQueue> queue = currentQueue();
    if (!queue) return 0;
    while (!queue->quitPosted)
        waitAndPump(-1);
    queue->quitPosted = false;
    return queue->quitCode;
}

bool releaseIdleThreadQueue() {
    return releaseQueueIfIdle();
}

int threadWindowCount() {
    const QueueRef* own = threadQueue();
    if (!own) return 0;
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    int n = 0;
    for (const auto& entry : reg.windows)
        n += entry.second.owner == own->queue;
    return n;
}

bool addPumpDescriptor(int fd, PumpCallback callback, void* context) {
    if (fd < 0 || callback == nullptr) {
        setLastError(EINVAL);
        return false;
    }
    const std::shared_ptr<ThreadQueue> queue = currentQueue();
    if (!queue) return false;
    for (Descriptor& d : queue->descriptors) {
        if (d.fd == fd) {
            d.callback = callback;
            d.context = context;
            return true;
        }
    }
    queue->descriptors.push_back(Descriptor{fd, callback, context});
    return true;
}

bool removePumpDescriptor(int fd) {
    if (const QueueRef* own = threadQueue()) {
        auto& list = own->queue->descriptors;
        const auto removed = std::erase_if(list, [fd](const Descriptor& d) { return d.fd == fd; });
        if (removed != 0) return true;
    }
    setLastError(ENOENT);
    return false;
}

void wakePump() {
    if (const QueueRef* own = threadQueue()) own->queue->wake();
}

} // namespace qor::sys
