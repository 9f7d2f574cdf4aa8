/*
 * Keeps, under one mutex, the hosts whose windows are followed and our top-level windows that
 * belong to them, and runs a watcher thread with a display connection of its own that follows each
 * host's chain of windows. The service's thread registers hosts and top levels, asks mayMap before
 * each map, and learns from collect what to close or map again. The watcher reads StructureNotify
 * events, reads a host's chain again when one of its windows is reparented or destroyed, and
 * checks whether the host's window is still viewable, withdrawing its top levels when it is not.
 * addHost starts the watcher with the first host and removeHost stops it with the last; a byte on
 * a pipe wakes the watcher from poll whenever hosts change or it must stop.
 */
#include "Platform/X11/X11HostWatch.h"

#include "Platform/X11/X11Window.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qor::sys::x11 {

namespace {

// Bounds the walk up from a host's parent in rescan, so a chain holds at most 64 windows even if
// the tree queries never reach the root.
constexpr int kMaxDepth = 64;

// Installed as the watcher connection's I/O error exit handler; run checks `lost` after reading
// events and returns.
void onWatcherLost(Display*, void* context) {
    *static_cast<bool*>(context) = true; // the watcher ends; the windows stay as they are
}

} // namespace

HostWatch::~HostWatch() {
    stop();
}

HostWatch::Host* HostWatch::findHost(Window child) {
    for (Host& h : hosts)
        if (h.child == child) return &h;
    return nullptr;
}

HostWatch::TopLevel* HostWatch::findTopLevel(Window xid) {
    for (TopLevel& t : tops)
        if (t.xid == xid) return &t;
    return nullptr;
}

bool HostWatch::addHost(Window child, Window parent) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Adding the same child again only reports whether the watcher runs; the host keeps its
        // first parent.
        if (findHost(child)) return thread.started;
        Host host;
        host.child = child;
        host.parent = parent;
        hosts.push_back(host);
        // The new host has checked false, so the watcher's next pass rescans and checks it.
        rescanDue = true;
    }
    // Done outside the lock, because start takes the non-recursive mutex itself.
    if (thread.started) {
        wake();
        return true;
    }
    return start();
}

void HostWatch::removeHost(Window child) {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::erase_if(hosts, [&](const Host& h) { return h.child == child; });
        // Top levels of the removed host keep their entries but belong to no host, so collect and
        // check pass over them.
        for (TopLevel& t : tops)
            if (t.host == child) t.host = 0;
        last = hosts.empty();
    }
    // Outside the lock, because stop takes the mutex and joins the watcher, which needs the mutex
    // to see that it must stop.
    if (last) stop();
}

// Tries the hosts' own child and parent windows first, then the registered top levels, then every
// window of the hosts' chains; chains are empty while no watcher runs.
Window HostWatch::hostOf(Window xid) {
    std::lock_guard<std::mutex> lock(mutex);
    if (xid == 0) return 0;
    for (const Host& h : hosts)
        if (h.child == xid || h.parent == xid) return h.child;
    if (const TopLevel* t = findTopLevel(xid)) return t->host;
    for (const Host& h : hosts)
        if (std::find(h.chain.begin(), h.chain.end(), xid) != h.chain.end()) return h.child;
    return 0;
}

void HostWatch::addTopLevel(Window xid, Window host, bool popup, bool skipTaskbar) {
    std::lock_guard<std::mutex> lock(mutex);
    if (findTopLevel(xid)) return;
    TopLevel t;
    t.xid = xid;
    t.host = host;
    t.popup = popup;
    t.skipTaskbar = skipTaskbar;
    tops.push_back(t);
}

void HostWatch::removeTopLevel(Window xid) {
    std::lock_guard<std::mutex> lock(mutex);
    std::erase_if(tops, [&](const TopLevel& t) { return t.xid == xid; });
}

// Unregistered windows and windows of no live host may always map. A hidden host keeps the window
// unmapped and marked withdrawn, and collect maps it again once the host is viewable. A map that
// goes ahead clears told, so a popup whose host hides later is asked to close again.
bool HostWatch::mayMap(Window xid) {
    std::lock_guard<std::mutex> lock(mutex);
    TopLevel* t = findTopLevel(xid);
    if (!t) return true;
    const Host* host = t->host ? findHost(t->host) : nullptr;
    if (host && !host->viewable) {
        t->mapped = false;
        t->withdrawn = true;
        return false;
    }
    t->mapped = true;
    t->withdrawn = false;
    t->told = false;
    return true;
}

void HostWatch::unmapped(Window xid) {
    std::lock_guard<std::mutex> lock(mutex);
    if (TopLevel* t = findTopLevel(xid)) {
        t->mapped = false;
        t->withdrawn = false;
    }
}

// The actions list windows in the order of `tops`, that is, the order in which addTopLevel
// registered them.
void HostWatch::collect(Actions& actions) {
    actions.close.clear();
    actions.map.clear();
    std::lock_guard<std::mutex> lock(mutex);
    for (TopLevel& t : tops) {
        const Host* host = t.host ? findHost(t.host) : nullptr;
        if (!host) continue;
        if (t.popup) {
            // A popup of a host that hid (or hid for a moment) closes.
            if (!t.told && (t.withdrawn || (!host->viewable && t.mapped))) {
                t.told = true;
                actions.close.push_back(t.xid);
            }
            continue;
        }
        // A non-popup that check withdrew is listed once its host is viewable again, and is marked
        // mapped here so that it is listed only once.
        if (host->viewable && t.withdrawn) {
            t.withdrawn = false;
            t.mapped = true;
            actions.map.push_back({t.xid, t.skipTaskbar});
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The watcher

bool HostWatch::start() {
    // On any failure nothing opened here stays open; the hosts stay registered but unfollowed.
    if (thread.started) return true;
    display = openOwnDisplay();
    if (!display) return false;
    adoptOwnDisplay(display);
    lost = false;
    XSetIOErrorExitHandler(display, &onWatcherLost, &lost);
    int fds[2] = {-1, -1};
    // Non-blocking, so wake never stalls on a full pipe and run's drain loop ends once the pipe is
    // empty.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        forgetOwnDisplay(display);
        XCloseDisplay(display);
        display = nullptr;
        return false;
    }
    wakeRead = fds[0];
    wakeWrite = fds[1];
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = false;
        rescanDue = true;
    }
    if (startThread(&HostWatch::threadEntry, this, thread) != 0) {
        close(wakeRead);
        close(wakeWrite);
        wakeRead = wakeWrite = -1;
        forgetOwnDisplay(display);
        XCloseDisplay(display);
        display = nullptr;
        return false;
    }
    return true;
}

// The watcher sees `stopping` at the top of its loop and returns; the pipe and connection are
// closed only after the join, because the watcher uses both until then.
void HostWatch::stop() {
    if (!thread.started) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake();
    joinThread(thread);
    thread = ThreadHandle{};
    close(wakeRead);
    close(wakeWrite);
    wakeRead = wakeWrite = -1;
    forgetOwnDisplay(display);
    XCloseDisplay(display);
    display = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    // checked is cleared, so a later start rescans and checks every host.
    for (Host& h : hosts) {
        h.chain.clear();
        h.checked = false;
        h.viewable = true; // nothing is followed: nothing stays withdrawn for it
    }
}

void HostWatch::wake() {
    // There is nothing to wake before start opens the pipe or after stop closes it. A write that
    // fails on a full pipe is dropped, because the watcher then has a byte to read anyway.
    if (wakeWrite < 0) return;
    const char byte = 1;
    while (write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
}

void HostWatch::threadEntry(void* self) {
    static_cast<HostWatch*>(self)->run();
}

// Walks up from the host's parent with XQueryTree and stops at a window whose parent is the root,
// at a failing query, or at 64 windows. For example, a parent P inside a frame F on the root gives
// the chain {P, F}. Windows that left the chain are no longer selected, and each window in it gets
// StructureNotify, which brings the map, unmap, reparent and destroy events that run reads.
void HostWatch::rescan(Host& host) {
    std::vector<Window> chain;
    Window w = host.parent;
    for (int depth = 0; w != 0 && depth < kMaxDepth; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        const Status ok = XQueryTree(display, w, &root, &parent, &children, &count);
        if (children) XFree(children);
        if (!ok) break; // the window went
        chain.push_back(w);
        if (parent == 0 || parent == root) break;
        w = parent;
    }
    for (Window old : host.chain)
        if (std::find(chain.begin(), chain.end(), old) == chain.end()) XSelectInput(display, old, NoEventMask);
    for (Window now : chain)
        XSelectInput(display, now, StructureNotifyMask);
    host.chain = std::move(chain);
}

// Reads only the map state of the host's parent: IsViewable requires every ancestor to be mapped
// too, so a window hidden anywhere up the chain shows here. A failing query, for example when the
// window is gone, counts as hidden.
void HostWatch::check(Host& host) {
    XWindowAttributes attributes{};
    const bool viewable =
        XGetWindowAttributes(display, host.parent, &attributes) != 0 && attributes.map_state == IsViewable;
    host.viewable = viewable;
    host.checked = true;
    if (viewable) return;
    // Hidden: our windows of this host go at once (the host may call us no more until it shows again).
    const int screen = DefaultScreen(display);
    // Only windows the service mapped are hidden, and each one is marked withdrawn so that mayMap
    // and collect know why it went.
    for (TopLevel& t : tops) {
        if (t.host != host.child || !t.mapped) continue;
        if (t.popup) {
            XUnmapWindow(display, t.xid);
        } else {
            XWithdrawWindow(display, t.xid, screen);
        }
        t.mapped = false;
        t.withdrawn = true;
    }
    XFlush(display);
}

// In each pass, under the lock, it returns when stopping and rescans and checks the hosts not yet
// checked. It then reads all pending events without the lock, putting map and unmap windows into
// changed and reparent and destroy windows into moved. Under the lock again, it rescans the hosts
// whose chain saw a move and checks every host whose chain saw either. Finally it sleeps in poll
// on the connection and the wake pipe.
void HostWatch::run() {
    const int fd = ConnectionNumber(display);
    std::vector<Window> changed;
    std::vector<Window> moved;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return;
            if (rescanDue) {
                rescanDue = false;
                for (Host& h : hosts) {
                    if (h.checked) continue;
                    rescan(h);
                    check(h);
                }
            }
        }
        changed.clear();
        moved.clear();
        while (!lost && XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            switch (ev.type) {
            case UnmapNotify:
            case MapNotify:
                changed.push_back(ev.xany.window);
                break;
            case ReparentNotify:
            case DestroyNotify:
                moved.push_back(ev.xany.window);
                break;
            default:
                break;
            }
        }
        if (lost) return;
        if (!changed.empty() || !moved.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            for (Host& h : hosts) {
                auto inChain = [&](const std::vector<Window>& list) {
                    return std::any_of(list.begin(), list.end(), [&](Window w) {
                        return std::find(h.chain.begin(), h.chain.end(), w) != h.chain.end();
                    });
                };
                const bool rechain = inChain(moved);
                if (!rechain && !inChain(changed)) continue;
                if (rechain) rescan(h);
                check(h);
            }
        }
        // Events read by the round trips above wait in Xlib's queue, where poll does not see them.
        if (XEventsQueued(display, QueuedAlready) > 0) continue;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        // A poll error other than an interrupt ends the watcher; its hosts then stay as last
        // checked until stop.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // The wake bytes only make the loop run again; they are drained until read fails on the
        // empty non-blocking pipe.
        if (fds[1].revents & POLLIN) {
            char buffer[64];
            while (read(wakeRead, buffer, sizeof buffer) > 0) {
            }
        }
    }
}

} // namespace qor::sys::x11
