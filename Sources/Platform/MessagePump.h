// Per-thread message queues with hidden-window handles.
//
// A window belongs to the thread that created it. Any thread may post a message to it; the message is
// delivered to the window's procedure when the owning thread pumps its queue. Timers of a window are
// delivered through the same pump as kTimerMessage (wparam = timer id). Like system window timers
// they are coalesced: an overdue timer produces one tick, however many periods have passed, and is
// then re-armed one period from that delivery.
//
// Window procedures are called without any lock held: they may create and destroy windows, post
// messages, arm timers and even pump again.
//
// Handles are never reused, so a stale handle is detected safely: posting to it fails with
// lastError() == kErrorInvalidHandle. Messages still queued for a window that is destroyed are
// dropped. When a thread ends, the windows it still owns are destroyed with it.
#pragma once

#include <cstdint>
#include <string>

namespace qor::sys {

using WindowHandle = uint64_t; // 0 = none; never reused
using WindowProc = intptr_t (*)(WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam);

constexpr uint32_t kTimerMessage = 0x0113;
// The shortest timer period; shorter requests are raised to it.
constexpr uint32_t kMinimumTimerPeriodMs = 10;

// Window classes: a name bound to a window procedure.
// 0, or the error (also left in lastError()): kErrorClassExists when the name is taken, EINVAL for an
// empty name or a null procedure.
int registerWindowClass(const std::u16string& name, WindowProc proc);
// False (lastError() ENOENT) when no such class is registered. Windows made from it keep working.
bool unregisterWindowClass(const std::u16string& name);

// A window of a registered class, owned by the calling thread; 0 with lastError() (ENOENT: no such
// class) on failure.
WindowHandle createWindow(const std::u16string& className);
// The same with a procedure of its own instead of a class; 0 with lastError() EINVAL for a null proc.
WindowHandle createHiddenWindow(WindowProc proc);
// Destroys the window, its timers and its queued messages. False with kErrorInvalidHandle when the
// window does not exist. Normally called on the owning thread; when another thread destroys it, a
// message already being handed to the procedure may still arrive.
bool destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);
// The system thread id of the window's owner; 0 when the window does not exist.
uint32_t windowThreadId(WindowHandle window);

// One pointer of user data per window (null initially; null for a window that does not exist).
void setWindowUserData(WindowHandle window, void* data);
void* windowUserData(WindowHandle window);

// Any thread. False with lastError() == kErrorInvalidHandle when the window is gone.
bool postMessage(WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam);
// Owning thread only: calls the window's procedure at once and returns its result. 0 with lastError()
// (kErrorInvalidHandle, EACCES from another thread) when it cannot be called.
intptr_t sendMessage(WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam);
// Default handling of a message the procedure does not handle itself: returns 0.
intptr_t defaultWindowProc(WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam);

// Owning thread only. Arms (or re-arms, when the window already has a timer with that id) a periodic
// timer. An id of 0 gets a fresh non-zero id. Returns the id, or 0 with lastError() (kErrorInvalidHandle,
// EACCES when called from another thread).
uint32_t setTimer(WindowHandle window, uint32_t id, uint32_t elapseMs);
// Owning thread only. False with lastError() when there is no such window (kErrorInvalidHandle), no such
// timer (EINVAL) or the caller is another thread (EACCES). A killed timer delivers no further tick.
bool killTimer(WindowHandle window, uint32_t id);

// Calling thread: delivers the messages queued when it was called, then one tick of every due timer,
// and runs the registered descriptor callbacks; returns how many deliveries were made.
int pumpMessages();
// Pumps; when nothing was delivered, blocks until a message, a timer, a readable registered descriptor
// or the time-out (timeoutMs < 0: no limit) and pumps again. True when something was delivered.
bool waitAndPump(int32_t timeoutMs);

// Manual clock for tests: while on, timers fall due only by advanceManualClock, not by real time.
// Turning it on starts it at the current real tick count.
void setManualClock(bool on);
void advanceManualClock(uint32_t ms);
// The clock the timers fall due by, in milliseconds (64-bit, so it does not wrap): the monotonic tick
// count, or the manual clock while that is on. Any thread.
uint64_t pumpClockMs();

// The calling thread's message loop: postQuitMessage asks it to end with the code (the loop returns
// it); runMessageLoop pumps, waiting, until a quit is posted on its thread, then takes the quit and
// returns its code. A quit posted while no loop runs ends the next one at once.
void postQuitMessage(int code);
int runMessageLoop();
// Whether a quit is posted on the calling thread and not yet taken by a loop (its code in `code`).
bool isQuitPosted(int* code = nullptr);
// How many pump windows the calling thread owns.
int threadWindowCount();
// Frees the calling thread's queue (and its wake-up descriptor) when nothing of the thread uses it any
// more: no window, timer, descriptor or posted quit (messages to windows that are gone are dropped).
// The next use makes a new one. A library whose last object on a host thread goes calls it, so that
// the thread keeps nothing of it. True when the thread has no queue afterwards.
bool releaseIdleThreadQueue();

// Hook for a windowing layer (X11) that feeds the same pump: on the calling thread, every pump runs the
// callback (it returns how many events it handled) and waitAndPump also wakes when fd becomes readable.
using PumpCallback = int (*)(void* context);
bool addPumpDescriptor(int fd, PumpCallback callback, void* context);
bool removePumpDescriptor(int fd);
// Wakes the calling thread's pump: its waitAndPump (the one in progress or the next) pumps once more
// without waiting first, so that work a descriptor callback does on every pump (painting gathered
// damage, events already read from a connection) is not left waiting for the next message.
void wakePump();

} // namespace qor::sys
