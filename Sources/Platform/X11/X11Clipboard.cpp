#include "Platform/X11/X11Clipboard.h"

#include "Core/StreamSupport.h"
#include "Platform/Clipboard.h"
#include "Platform/MessagePump.h"
#include "Platform/Thread.h"
#include "Platform/X11/X11SelectionText.h"
#include "Platform/X11/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace qor::sys::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// What the text becomes for the targets we answer.
std::string utf8Of(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            continue; // a lone surrogate has no UTF-8 form
        }
        appendUtf8(out, c);
    }
    return out;
}

// Latin-1: one byte a character, '?' for a character above U+00FF (a surrogate pair is one character).
std::string latin1Of(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c <= 0xFF) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
        out.push_back('?');
    }
    return out;
}

// A text read from another program, by the rules of the string's UTF-8 reader (CString::assignUtf8):
// bytes that start no sequence are skipped, a character above U+FFFF keeps its low 16 bits, and the text
// ends at its first NUL or at a sequence cut short. The reader itself grows its string 32 characters at
// a time, too slow for the longest pastes; this one fills a reserved text.
std::u16string textOfUtf8(const unsigned char* data, size_t size) {
    std::u16string out;
    out.reserve(size);
    size_t i = 0;
    while (i < size && data[i] != 0) {
        const int length = streams::utf8SequenceLength(data[i]);
        if (length == 0) {
            ++i;
            continue;
        }
        if (i + static_cast<size_t>(length) > size) break;
        bool cut = false;
        for (int k = 1; k < length && !cut; ++k)
            cut = data[i + static_cast<size_t>(k)] == 0;
        if (cut) break;
        const uint32_t value = streams::utf8Decode(data + i, length);
        i += static_cast<size_t>(length);
        if (value == 0) break;
        const uint32_t unit = streams::storedCharacter(value);
        if (unit != streams::kNoCharacter) out.push_back(static_cast<char16_t>(unit));
    }
    return out;
}

std::u16string textOfLatin1(const unsigned char* data, size_t size) {
    std::u16string out;
    for (size_t i = 0; i < size && data[i] != 0; ++i)
        out.push_back(static_cast<char16_t>(data[i]));
    return out;
}

class X11Clipboard final : public ClipboardBackend {
public:
    bool getText(std::u16string& out) override;
    bool setText(const std::u16string& text) override;

    bool addUser();
    void removeUser();
    int userCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return users;
    }
    uint64_t window() {
        std::lock_guard<std::mutex> lock(mutex);
        return display ? hidden : 0;
    }
    size_t answerLimit() {
        std::lock_guard<std::mutex> lock(mutex);
        return display ? limit : 0;
    }

private:
    // The outcome of one conversion asked of another program.
    enum class Answer { text, refused, failed };

    // Everything below runs under `mutex`.
    bool connect();
    void disconnect();
    int serve();
    void unregisterThread();
    int drain();
    void handle(XEvent& ev);
    void answer(const XSelectionRequestEvent& request);
    template <typename Match>
    bool waitFor(Match match, Clock::time_point deadline, XEvent& found);
    Time serverTime(Clock::time_point deadline);
    Answer convert(Atom target, Clock::time_point deadline, std::u16string& out);
    void forgetForms() {
        encoded = false;
        copyUtf8 = std::string();
        copyLatin1 = std::string();
    }

    static int onPump(void* context) { return static_cast<X11Clipboard*>(context)->serve(); }
    static void onLost(Display*, void* context) { static_cast<X11Clipboard*>(context)->lost = true; }

    struct ThreadUsers {
        uint32_t thread = 0;
        int users = 0;
        bool registered = false; // the connection's descriptor is in that thread's pump
    };

    std::mutex mutex;
    int users = 0;
    std::vector<ThreadUsers> threads;
    Display* display = nullptr;
    bool lost = false; // the connection broke (set by Xlib's exit handler, inside one of our calls)
    Window hidden = 0;
    Atom clipboard = 0, targets = 0, utf8 = 0, incr = 0, transfer = 0, stamp = 0;
    size_t limit = 0;
    bool owning = false;
    Time ownedSince = CurrentTime;
    std::u16string copy; // what we answer while we own the selection
    bool encoded = false; // copyUtf8 and copyLatin1 hold its forms (made at the first request)
    std::string copyUtf8, copyLatin1;
};

bool X11Clipboard::connect() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false; // nothing to wait for
    display = openOwnDisplay();
    if (!display) return false;
    adoptOwnDisplay(display);
    lost = false;
    XSetIOErrorExitHandler(display, &X11Clipboard::onLost, this);
    const char* names[] = {"CLIPBOARD", "TARGETS", "UTF8_STRING", "INCR", "QOR_CLIPBOARD", "QOR_CLIPBOARD_TIME"};
    Atom atoms[6] = {};
    XInternAtoms(display, const_cast<char**>(names), 6, False, atoms);
    clipboard = atoms[0], targets = atoms[1], utf8 = atoms[2], incr = atoms[3], transfer = atoms[4], stamp = atoms[5];
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    hidden = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                           CWEventMask, &attributes);
    limit = selectionAnswerLimit(display);
    owning = false;
    ownedSince = CurrentTime;
    copy.clear();
    XFlush(display);
    return true;
}

void X11Clipboard::disconnect() {
    if (!lost) {
        if (owning) XSetSelectionOwner(display, clipboard, None, ownedSince);
        XDestroyWindow(display, hidden);
        XSync(display, False); // errors still come while the connection counts as ours
    }
    forgetOwnDisplay(display);
    XCloseDisplay(display);
    display = nullptr;
    hidden = 0;
    owning = false;
    copy = std::u16string();
    forgetForms();
}

bool X11Clipboard::addUser() {
    std::lock_guard<std::mutex> lock(mutex);
    if (users == 0 && !connect()) return false;
    ++users;
    const uint32_t self = currentThreadId();
    auto it = std::find_if(threads.begin(), threads.end(), [&](const ThreadUsers& t) { return t.thread == self; });
    if (it == threads.end()) it = threads.insert(threads.end(), ThreadUsers{self, 0, false});
    if (it->users++ == 0 && !lost) it->registered = addPumpDescriptor(ConnectionNumber(display), &onPump, this);
    if (users == 1 && clipboardBackend() == &processClipboard()) setClipboardBackend(this);
    return true;
}

void X11Clipboard::removeUser() {
    std::lock_guard<std::mutex> lock(mutex);
    const uint32_t self = currentThreadId();
    auto it = std::find_if(threads.begin(), threads.end(), [&](const ThreadUsers& t) { return t.thread == self; });
    if (it == threads.end() || users == 0) return; // not opened on this thread
    if (--it->users == 0) {
        if (it->registered) removePumpDescriptor(ConnectionNumber(display));
        threads.erase(it);
    }
    if (--users > 0) return;
    if (clipboardBackend() == this) setClipboardBackend(nullptr);
    disconnect();
}

void X11Clipboard::unregisterThread() {
    const uint32_t self = currentThreadId();
    for (ThreadUsers& t : threads) {
        if (t.thread == self && t.registered) {
            removePumpDescriptor(ConnectionNumber(display));
            t.registered = false;
        }
    }
}

int X11Clipboard::serve() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!display) return 0;
    const int handled = drain();
    // A broken connection stays readable for ever: it leaves the pump (it closes with the last user).
    if (lost) unregisterThread();
    return handled;
}

int X11Clipboard::drain() {
    int handled = 0;
    while (!lost && XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        handle(ev);
        ++handled;
    }
    return handled;
}

void X11Clipboard::handle(XEvent& ev) {
    if (ev.type == SelectionRequest) {
        answer(ev.xselectionrequest);
    } else if (ev.type == SelectionClear) {
        if (ev.xselectionclear.selection == clipboard && ev.xselectionclear.window == hidden) owning = false;
    }
}

void X11Clipboard::answer(const XSelectionRequestEvent& request) {
    // A request from before we took the selection is for an earlier owner.
    const bool stale = request.time != CurrentTime && ownedSince != CurrentTime && request.time < ownedSince;
    const bool owned = owning && request.selection == clipboard && request.owner == hidden && !stale;
    answerTextRequest(display, request, TextTargets{targets, utf8, None}, owned, limit,
                      [this](bool asUtf8) -> const std::string& {
                          if (!encoded) {
                              copyUtf8 = utf8Of(copy);
                              copyLatin1 = latin1Of(copy);
                              encoded = true;
                          }
                          return asUtf8 ? copyUtf8 : copyLatin1;
                      });
}

// Reads and handles events until one matches or the deadline passes; the match is not handled.
template <typename Match>
bool X11Clipboard::waitFor(Match match, Clock::time_point deadline, XEvent& found) {
    for (;;) {
        while (!lost && XPending(display) > 0) {
            XNextEvent(display, &found);
            if (match(found)) return true;
            handle(found);
        }
        if (lost) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

// The server's time now: the time of a change to our own window (CurrentTime when none comes in time).
Time X11Clipboard::serverTime(Clock::time_point deadline) {
    XChangeProperty(display, hidden, stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XFlush(display);
    XEvent ev;
    const bool got = waitFor(
        [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == hidden && e.xproperty.atom == stamp;
        },
        deadline, ev);
    return got ? ev.xproperty.time : CurrentTime;
}

X11Clipboard::Answer X11Clipboard::convert(Atom target, Clock::time_point deadline, std::u16string& out) {
    XDeleteProperty(display, hidden, transfer);
    const Time time = serverTime(deadline);
    XConvertSelection(display, clipboard, target, transfer, hidden, time);
    XFlush(display);
    XEvent ev;
    // The answer to this request: one that a slower owner gives to an earlier one has another target or time.
    const bool got = waitFor(
        [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == hidden && e.xselection.selection == clipboard &&
                   e.xselection.target == target && e.xselection.time == time;
        },
        deadline, ev);
    if (!got) return Answer::failed;
    if (ev.xselection.property == None) return Answer::refused;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, hidden, ev.xselection.property, 0, kClipboardMaxInput / 4, False,
                                          AnyPropertyType, &type, &format, &count, &after, &data);
    XDeleteProperty(display, hidden, ev.xselection.property);
    XFlush(display);
    if (status != Success || !data) {
        if (data) XFree(data);
        return Answer::failed;
    }
    Answer result = Answer::failed; // INCR (a transfer in parts) and unknown types included
    if (format == 8 && type == utf8) {
        out = textOfUtf8(data, count);
        result = Answer::text;
    } else if (format == 8 && type == XA_STRING) {
        out = textOfLatin1(data, count);
        result = Answer::text;
    }
    XFree(data);
    return result;
}

bool X11Clipboard::setText(const std::u16string& text) {
    processClipboard().setText(text); // stays when the last user closes
    std::lock_guard<std::mutex> lock(mutex);
    if (!display || lost) return true;
    drain();
    copy = text;
    forgetForms();
    const Time time = serverTime(Clock::now() + std::chrono::milliseconds(kClipboardWaitMs));
    XSetSelectionOwner(display, clipboard, hidden, time);
    owning = !lost && XGetSelectionOwner(display, clipboard) == hidden;
    ownedSince = time;
    return owning;
}

bool X11Clipboard::getText(std::u16string& out) {
    out.clear();
    std::unique_lock<std::mutex> lock(mutex);
    if (!display || lost) {
        lock.unlock();
        return processClipboard().getText(out);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kClipboardWaitMs);
    drain();
    const Window owner = lost ? None : XGetSelectionOwner(display, clipboard);
    if (owner == hidden && owning) {
        out = copy;
        return true;
    }
    if (owner == None) return false;
    Answer answer = convert(utf8, deadline, out);
    if (answer == Answer::refused) answer = convert(XA_STRING, deadline, out);
    drain(); // what came with the answer
    if (answer != Answer::text) out.clear();
    return answer == Answer::text;
}

X11Clipboard& theClipboard() {
    // Never destroyed: a host thread may still copy while statics go.
    static X11Clipboard* clipboard = new X11Clipboard;
    return *clipboard;
}

} // namespace

bool openClipboardUser() {
    return theClipboard().addUser();
}

void closeClipboardUser() {
    theClipboard().removeUser();
}

int clipboardUserCount() {
    return theClipboard().userCount();
}

uint64_t clipboardWindow() {
    return theClipboard().window();
}

size_t clipboardAnswerLimit() {
    return theClipboard().answerLimit();
}

} // namespace qor::sys::x11
