// Following a host's window (the window service's part, on its user-interface thread).
//
// A host may hide the window our editor lives in (unmap it, or a window above it) without closing the
// editor, and stop its idle calls meanwhile: nothing of ours runs then. So a watcher thread with a
// display connection of its own follows the host's windows, from the window the editor was opened in
// up to the top-level one (StructureNotify on each, the chain followed through reparenting), and as
// soon as the editor's window can no longer be seen it withdraws our top-level windows that belong to
// that host (unmaps the popups, withdraws the others from the window manager). It does nothing else: the
// user-interface thread learns of it in its next batch of events (collect) and closes the popups, and
// once the host's window shows again it maps the other windows again, above the host's window.
//
// A top-level window belongs to the host of the window it was opened from (its owner): our child window
// in the host's window, a top-level window of ours that belongs to a host, or one of a host's windows.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <vector>

#include "Platform/Thread.h"

namespace qor::sys::x11 {

class HostWatch {
public:
    HostWatch() = default;
    ~HostWatch(); // stops the watcher
    HostWatch(const HostWatch&) = delete;
    HostWatch& operator=(const HostWatch&) = delete;

    // Our window `child`, made inside the host's window `parent`: the host's windows are followed from
    // `parent` up while the child lives. The first host starts the watcher (false when it cannot: no
    // display connection or thread; nothing is followed then).
    bool addHost(Window child, Window parent);
    // The child went: its host is no longer followed (the last one stops the watcher).
    void removeHost(Window child);
    // The host (our child window in it) a window belongs to: our child itself, a top-level window
    // registered with a host, or a window of a host's chain; 0 for none.
    Window hostOf(Window xid);

    // A top-level window of ours that belongs to `host` (hostOf its owner); popups are closed, not
    // shown again, when the host hides. `skipTaskbar`: the window's _NET_WM_STATE, which a window
    // manager drops when the window is withdrawn, is set again before it is mapped again.
    void addTopLevel(Window xid, Window host, bool popup, bool skipTaskbar);
    void removeTopLevel(Window xid);
    // The service is about to map a top-level window: false when its host is hidden (the window is then
    // kept withdrawn and shown with the host).
    bool mayMap(Window xid);
    // The service unmapped a top-level window itself.
    void unmapped(Window xid);

    // What the user-interface thread does after a batch of events: the popups of hidden hosts to close
    // (each told once), and the windows to map again (their hosts show again), in the order they were
    // shown.
    struct Remap {
        Window xid = 0;
        bool skipTaskbar = false;
    };
    struct Actions {
        std::vector<Window> close;
        std::vector<Remap> map;
    };
    void collect(Actions& actions);

    // Whether the watcher runs (tests).
    bool isWatching() const { return thread.started; }

private:
    struct Host {
        Window child = 0;
        Window parent = 0;
        std::vector<Window> chain; // the host's windows from `parent` up to the root's child
        bool viewable = true;      // as the watcher saw it last
        bool checked = false;      // the watcher has looked at it since it came
    };
    struct TopLevel {
        Window xid = 0;
        Window host = 0;
        bool popup = false;
        bool skipTaskbar = false;
        bool mapped = false;    // the service mapped it (and did not unmap it since)
        bool withdrawn = false; // unmapped because its host hid
        bool told = false;      // a popup of a hidden host that was asked to close
    };

    static void threadEntry(void* self);
    void run();
    bool start();
    void stop();
    void wake();
    // The watcher's part: the chain of a host read afresh and selected; whether its window is viewable.
    void rescan(Host& host);
    void check(Host& host);

    Host* findHost(Window child);
    TopLevel* findTopLevel(Window xid);

    std::mutex mutex; // hosts, tops, the watcher's flags
    std::vector<Host> hosts;
    std::vector<TopLevel> tops;
    bool stopping = false;
    bool rescanDue = false;

    Display* display = nullptr; // the watcher's connection (opened and closed on the service's thread)
    bool lost = false;          // set by Xlib's exit handler on the watcher's thread
    int wakeRead = -1, wakeWrite = -1;
    ThreadHandle thread;
};

} // namespace qor::sys::x11
