// Serving a text selection to other programs, as the clipboard (X11Clipboard.cpp) and the fatal-error
// window (X11ErrorWindow.cpp) both do: the answer to a SelectionRequest for a selection of ours, and the
// pieces of text handling that goes with it. Internal to the X11 service (Platform/X11).
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qor::sys::x11 {

// Appends the UTF-8 form of a code point (one up to U+10FFFF; the caller leaves out surrogates).
void appendUtf8(std::string& out, uint32_t cp);

// The longest text (in bytes) one ChangeProperty request can carry on the connection: 0 when the
// server's request size leaves no room.
size_t selectionAnswerLimit(Display* display);

// The targets a text selection answers.
struct TextTargets {
    Atom targets = None; // TARGETS
    Atom utf8 = None;    // UTF8_STRING
    Atom text = None;    // TEXT, answered as STRING; None where it is not offered
};

// Answers another program's request for a text selection (or refuses it), and flushes the reply.
// Unless `owned`, every request is refused. TARGETS lists TARGETS, UTF8_STRING, STRING and TEXT (when
// offered); UTF8_STRING gets bytesOf(true), STRING and TEXT get bytesOf(false) (Latin-1) as type STRING;
// a text longer than `limit` bytes and any other target are refused. The requestor's property is the
// one it named, or the target for an old client that named none.
void answerTextRequest(Display* display, const XSelectionRequestEvent& request, const TextTargets& atoms, bool owned,
                       size_t limit, const std::function<const std::string&(bool utf8)>& bytesOf);

} // namespace qor::sys::x11
