/*
 * Turns code points into UTF-8, works out how much text one property change can carry, and answers
 * a SelectionRequest by writing the requested form of the text to the requestor's property and
 * sending it a SelectionNotify. answerTextRequest takes its size limit from the caller, normally
 * from selectionAnswerLimit, and takes its bytes, as a reference, from the caller's bytesOf.
 */
#include "Platform/X11/X11SelectionText.h"

#include <X11/Xatom.h>

namespace qor::sys::x11 {

// The code point's range decides the length: U+00E9 is below 0x800 and gives the two bytes C3 A9,
// and U+20AC gives the three bytes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Request sizes are counted in 4-byte units, so a limit of 65535 units gives 65535*4-28 = 262112
// bytes. Without the big-requests extension the core limit is used and the same 28 bytes are
// subtracted; a limit of 7 units or fewer gives 0.
size_t selectionAnswerLimit(Display* display) {
    // A ChangeProperty request with the big-requests length field has 28 bytes of its own.
    long units = XExtendedMaxRequestSize(display);
    if (units <= 0) units = XMaxRequestSize(display);
    return units > 7 ? static_cast<size_t>(units) * 4 - 28 : 0;
}

void answerTextRequest(Display* display, const XSelectionRequestEvent& request, const TextTargets& atoms, bool owned,
                       size_t limit, const std::function<const std::string&(bool utf8)>& bytesOf) {
    // The reply starts refused, with property None, and names the property only once it has been
    // written; the SelectionNotify is sent in every case so the requestor gets an answer.
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    const Atom property = request.property != None ? request.property : request.target; // an old client
    const bool text = atoms.text != None && request.target == atoms.text;
    if (owned) {
        if (request.target == atoms.targets) {
            const Atom list[4] = {atoms.targets, atoms.utf8, XA_STRING, atoms.text};
            // Without a TEXT atom, only the first three entries of the list are written.
            const int count = atoms.text != None ? 4 : 3;
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list), count);
            reply.property = property;
        } else if (request.target == atoms.utf8 || request.target == XA_STRING || text) {
            const bool utf8 = request.target == atoms.utf8;
            const std::string& bytes = bytesOf(utf8);
            // A text over the limit is refused rather than sent in pieces, and the reply keeps
            // property None.
            if (bytes.size() <= limit) {
                XChangeProperty(display, request.requestor, property, utf8 ? atoms.utf8 : XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
                reply.property = property;
            }
        }
    }
    // A requestor that has gone raises an error; the display's owner drops it.
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
}

} // namespace qor::sys::x11
