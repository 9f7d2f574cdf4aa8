// Other X clients for the clipboard's cases: an owner of CLIPBOARD on a thread and a connection of its own
// (it answers while our side waits), and a reader on the test's thread that pumps our side while it
// waits for an answer.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Platform/X11/X11Window.h"
#include "Platform/MessagePump.h"

namespace cliptest {

// XInternAtom is called with only_if_exists False, so the atom is created on the server when it
// does not exist yet.
inline Atom atomOf(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

// The mode decides only what answer() puts in the reply; each request is counted whatever the
// mode.
enum class OwnerMode {
    both,       // UTF8_STRING and STRING
    stringOnly, // refuses UTF8_STRING
    silent,     // never answers
    incr,       // answers UTF8_STRING with an INCR transfer
};

// Owns CLIPBOARD from a connection and window of its own and answers SelectionRequest events on a
// thread of its own, so our side can wait for it on the test's thread. The counters let a case
// check which targets our paste asked for.
class ForeignOwner {
public:
    ForeignOwner(OwnerMode mode, std::string utf8, std::string latin1)
        : mode(mode), utf8Text(std::move(utf8)), latin1Text(std::move(latin1)) {}
    // stop is set before the join so the loop ends within one 10 ms poll. The display is closed
    // only after the join because the loop uses it.
    ~ForeignOwner() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (display) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
    // Takes the selection; true when it is ours.
    bool start() {
        // When no display opens, nothing is created and the destructor skips the window and
        // display.
        display = qor::sys::x11::openOwnDisplay();
        if (!display) return false;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        clipboard = atomOf(display, "CLIPBOARD");
        utf8 = atomOf(display, "UTF8_STRING");
        targets = atomOf(display, "TARGETS");
        incr = atomOf(display, "INCR");
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        // The sync makes the server apply the ownership before it is read back; the thread starts
        // only once the selection is confirmed ours.
        XSync(display, False);
        if (XGetSelectionOwner(display, clipboard) != window) return false;
        thread = std::thread([this] { loop(); });
        return true;
    }
    // Atomic because the owner's thread increments them while the test's thread reads them.
    std::atomic<int> utf8Requests{0}, stringRequests{0}, otherRequests{0};

private:
    // Drains every pending event, then waits on the connection's descriptor for at most 10 ms, so
    // stop is seen at least that often.
    void loop() {
        while (!stop) {
            while (XPending(display) > 0) {
                XEvent ev;
                XNextEvent(display, &ev);
                if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
            }
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            poll(&p, 1, 10);
        }
    }
    // reply.property stays None, a refusal, unless a branch writes the property. Targets other
    // than UTF8_STRING and STRING, TARGETS included, are therefore refused. stringOnly refuses
    // UTF8_STRING the same way.
    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        auto put = [&](Atom type, const std::string& bytes) {
            XChangeProperty(display, request.requestor, request.property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
            reply.property = request.property;
        };
        if (request.target == utf8) {
            ++utf8Requests;
            // A silent owner returns before XSendEvent, so no SelectionNotify is ever sent.
            if (mode == OwnerMode::silent) return;
            if (mode == OwnerMode::both) put(utf8, utf8Text);
            if (mode == OwnerMode::incr) {
                // Only the INCR property announcing a size is written. No chunk of the text
                // follows it.
                const long size = 1 << 20;
                XChangeProperty(display, request.requestor, request.property, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                reply.property = request.property;
            }
        } else if (request.target == XA_STRING) {
            ++stringRequests;
            if (mode == OwnerMode::silent) return;
            if (mode == OwnerMode::both || mode == OwnerMode::stringOnly) put(XA_STRING, latin1Text);
        } else {
            ++otherRequests;
        }
        // The reply is sent straight to the requestor's window with no event mask. The flush sends
        // it at once instead of leaving it in Xlib's buffer.
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    OwnerMode mode;
    std::string utf8Text, latin1Text;
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, utf8 = 0, targets = 0, incr = 0;
    // Written by the destructor on the test's thread and read by the loop on the owner's thread.
    std::atomic<bool> stop{false};
    std::thread thread;
};

// What a conversion gave the reader.
struct Converted {
    bool answered = false; // a SelectionNotify came
    // Defaults to true, so a conversion that got no answer also counts as refused.
    bool refused = true;   // its property was None
    Atom type = None;
    int format = 0;
    std::string bytes;       // format 8
    std::vector<Atom> atoms; // format 32
};

// open() must succeed before any other member is used; display is null until then.
class ForeignReader {
public:
    ~ForeignReader() {
        if (display) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
    bool open() {
        display = qor::sys::x11::openOwnDisplay();
        if (!display) return false;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        clipboard = atomOf(display, "CLIPBOARD");
        property = atomOf(display, "CLIPTEST_PROPERTY");
        XSync(display, False);
        return true;
    }
    Window owner() {
        // The sync makes earlier requests on this connection reach the server before the owner is
        // asked for.
        XSync(display, False);
        return XGetSelectionOwner(display, clipboard);
    }
    // Asks the owner of CLIPBOARD for the target, pumping the calling thread while it waits (a bound for
    // a failure, generous for sanitizer builds).
    Converted convert(const char* target) {
        Converted result;
        // The property is deleted first so a value left by an earlier conversion cannot be read as
        // this answer.
        XDeleteProperty(display, window, property);
        XConvertSelection(display, clipboard, atomOf(display, target), property, window, CurrentTime);
        XFlush(display);
        XEvent ev;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            // Pumping here lets our clipboard, served by this same thread's pump, answer the
            // request while the reader waits.
            qor::sys::waitAndPump(5);
            if (XCheckTypedWindowEvent(display, window, SelectionNotify, &ev)) {
                result.answered = true;
                break;
            }
        }
        // ev is read only once answered is true, because only then has it been filled.
        if (!result.answered || ev.xselection.property == None) return result;
        result.refused = false;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Reading with delete True removes the property, so the next conversion starts from an
        // empty property.
        XGetWindowProperty(display, window, property, 0, 0x7FFFFFF, True, AnyPropertyType, &result.type,
                           &result.format, &count, &after, &data);
        if (data && result.format == 8) result.bytes.assign(reinterpret_cast<const char*>(data), count);
        if (data && result.format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data); // Xlib keeps 32-bit items as longs
            result.atoms.assign(atoms, atoms + count);
        }
        if (data) XFree(data);
        return result;
    }
    // Ends every ownership of CLIPBOARD.
    void clearOwner() {
        // Setting the owner to None ends whichever client holds CLIPBOARD, including our side.
        XSetSelectionOwner(display, clipboard, None, CurrentTime);
        XSync(display, False);
    }

    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, property = 0;
};

} // namespace cliptest
