/*
 * Runs a blocking error window on a display connection of its own: a notice wrapped into the upper
 * third, a scrollable details box whose text can be selected, and a close button. runErrorWindow
 * opens and adopts the display, interns the atoms, creates and maps the window, then loops
 * waitForEvent and handle until the window closes or the connection is lost. ErrorWindow holds all
 * the state those steps share: the window's size, which ConfigureNotify updates and every layout
 * method reads; the scroll line; the anchor and caret of the selection; and the text behind each
 * selection it owns. It answers PRIMARY and CLIPBOARD requests, and on closing it asks a running
 * clipboard manager to save the clipboard text.
 */
#include "Platform/X11/X11ErrorWindow.h"

#include "Platform/X11/X11SelectionText.h"
#include "Platform/X11/X11Window.h"
#include "Platform/X11/X11WindowInternal.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qor::sys::x11 {

namespace {

// Both the initial width and height of the window and the size used to centre it; after a
// ConfigureNotify, the layout uses the reported width and height instead.
constexpr int kSize = 600;
constexpr int kMargin = 10;
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 26;
// Stands in for broken UTF-8 and for code points above 0xFFFF when drawing with the wide font.
constexpr char32_t kReplacement = 0xFFFD;
// How long a closing window waits for the clipboard manager to take its text.
constexpr int kManagerWaitMs = 2000;

// UTF-8 to code points; a broken sequence gives U+FFFD for its first byte.
std::u32string decodeUtf8(const std::string& utf8) {
    std::u32string out;
    size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        // Length from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
        // continuation byte or 0xF8 and up gives 0. A sequence cut off by the string's end is
        // replaced too, and only one byte is skipped so the rest is read again.
        const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > utf8.size()) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For C3 A9: 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
        char32_t cp = len == 1 ? b : b & (0x7F >> len);
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cont = static_cast<unsigned char>(utf8[i + k]);
            ok = ok && (cont & 0xC0) == 0x80;
            cp = (cp << 6) | (cont & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), surrogates and values past
        // 0x10FFFF; each continuation byte that follows then fails on its own and adds one more
        // U+FFFD.
        static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string encodeUtf8(const std::u32string& text) {
    std::string out;
    for (char32_t cp : text)
        appendUtf8(out, cp);
    return out;
}

// One byte per code point, so a string keeps its length; anything past 255 becomes '?'.
std::string toLatin1(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text)
        out.push_back(cp < 256 ? static_cast<char>(cp) : '?');
    return out;
}

// The details' lines: split at LF, CR dropped, no empty line after a last line feed.
std::vector<std::u32string> splitLines(const std::u32string& text) {
    // For example, "a\r\nb\n" gives {"a", "b"}, while "a\n\nb" keeps the empty middle line; empty
    // input gives no lines at all.
    std::vector<std::u32string> lines;
    std::u32string line;
    for (char32_t ch : text) {
        if (ch == U'\n') {
            lines.push_back(line);
            line.clear();
        } else if (ch != U'\r') {
            line.push_back(ch);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A place in the details: line and character.
struct TextPos {
    int line = 0;
    int column = 0;
    bool operator==(const TextPos&) const = default;
    // Strict order by line first, then by column; equal places are not before each other.
    bool before(const TextPos& other) const {
        return line < other.line || (line == other.line && column < other.column);
    }
};

struct ErrorWindow {
    Display* display = nullptr;
    bool lost = false; // the connection broke (set by Xlib's exit handler)
    Window window = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr; // null: the server's default font of the GC
    bool wideFont = false;       // the font is indexed by UCS-2 (ISO 10646), else by Latin-1
    Atom wmDelete = 0, primary = 0, clipboard = 0, targets = 0, utf8 = 0, text = 0, manager = 0, saveTargets = 0;
    unsigned long black = 0, white = 0, highlight = 0, buttonFace = 0, buttonShade = 0;
    std::u32string notice;
    std::vector<std::u32string> details;
    int width = kSize, height = kSize;
    int firstDetail = 0; // the first details line shown (the wheel scrolls)
    TextPos anchor, caret; // the selection runs between them
    bool selecting = false;
    bool closePressed = false;
    bool ownsPrimary = false, ownsClipboard = false;
    std::string primaryText, clipboardText; // UTF-8, what each selection we own answers
    Time lastTime = CurrentTime; // of the last user event, for the selections we take
    // Taken from selectionAnswerLimit and passed to every answerTextRequest call.
    size_t answerLimit = 0;

    // Registered as Xlib's exit handler for a broken connection; it only sets the flag, so the
    // loop ends and cleanup sends no requests.
    static void onLost(Display*, void* context) { static_cast<ErrorWindow*>(context)->lost = true; }

    // ---- Text

    std::vector<XChar2b> wideGlyphs(const std::u32string& s) const {
        // Each code point becomes a two-byte big-endian pair: U+20AC gives byte1 0x20 and byte2
        // 0xAC. Code points beyond 0xFFFF cannot be indexed this way, so they turn into U+FFFD.
        std::vector<XChar2b> out(s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            const char32_t cp = s[i] > 0xFFFF ? kReplacement : s[i];
            out[i].byte1 = static_cast<unsigned char>(cp >> 8);
            out[i].byte2 = static_cast<unsigned char>(cp & 0xFF);
        }
        return out;
    }
    // Without a loaded font, the metrics fall back to fixed numbers: a 15-pixel line, an 11-pixel
    // ascent and 7 pixels per character.
    int lineHeight() const { return font ? font->ascent + font->descent + 2 : 15; }
    int ascent() const { return font ? font->ascent : 11; }
    int measure(const std::u32string& s) const {
        if (!font) return int(s.size()) * 7;
        if (wideFont) {
            const std::vector<XChar2b> glyphs = wideGlyphs(s);
            return XTextWidth16(font, glyphs.data(), int(glyphs.size()));
        }
        const std::string latin = toLatin1(s);
        return XTextWidth(font, latin.data(), int(latin.size()));
    }
    void drawText(int x, int y, const std::u32string& s) {
        if (wideFont) {
            const std::vector<XChar2b> glyphs = wideGlyphs(s);
            XDrawString16(display, window, gc, x, y, glyphs.data(), int(glyphs.size()));
        } else {
            const std::string latin = toLatin1(s);
            XDrawString(display, window, gc, x, y, latin.data(), int(latin.size()));
        }
    }

    // ---- Layout

    int third() const { return height / 3; }
    // At 600×600: third is 200, boxTop 210, boxHeight 600 − 200 − 30 − 26 = 344, and the button
    // sits at (500, 564).
    int textWidth() const { return std::max(1, width - 2 * kMargin); }
    int boxTop() const { return third() + kMargin; }
    int boxHeight() const { return std::max(0, height - third() - 3 * kMargin - kButtonHeight); }
    XRectangle closeButton() const {
        return XRectangle{short(width - kMargin - kButtonWidth), short(height - kMargin - kButtonHeight),
                          static_cast<unsigned short>(kButtonWidth), static_cast<unsigned short>(kButtonHeight)};
    }
    bool inCloseButton(int x, int y) const {
        const XRectangle r = closeButton();
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    }
    bool inDetails(int x, int y) const {
        // The area includes the 2-pixel frame drawn around the text, so a press on the frame still
        // starts a selection.
        return x >= kMargin - 2 && x < kMargin + textWidth() + 2 && y >= boxTop() - 2 && y < boxTop() + boxHeight() + 2;
    }
    // The character place nearest to a point of the window (a point beside the box takes the nearest line).
    TextPos placeAt(int x, int y) const {
        TextPos p;
        if (details.empty()) return p;
        // A point above the box gives row −1, the line just before firstDetail; the clamp keeps
        // the line inside the details. Nothing limits x, so a point left of the margin gives
        // column 0 and one right of the text gives the line's end.
        const int row = y < boxTop() ? -1 : (y - boxTop()) / lineHeight();
        p.line = std::clamp(firstDetail + row, 0, int(details.size()) - 1);
        const std::u32string& line = details[size_t(p.line)];
        int left = kMargin;
        p.column = int(line.size());
        // Takes the first character whose midpoint lies right of x. With 7-pixel characters and x
        // = 20, the test fails at 13 and at 20 and holds at 27, so the column is 2.
        for (size_t i = 0; i < line.size(); ++i) {
            const int w = measure(line.substr(i, 1));
            if (x < left + w / 2) {
                p.column = int(i);
                break;
            }
            left += w;
        }
        return p;
    }

    // ---- Selection

    bool hasSelection() const { return !(anchor == caret); }
    std::string selectedText() const {
        if (!hasSelection() || details.empty()) return std::string();
        const TextPos from = anchor.before(caret) ? anchor : caret;
        const TextPos to = anchor.before(caret) ? caret : anchor;
        std::u32string out;
        for (int l = from.line; l <= to.line; ++l) {
            const std::u32string& line = details[size_t(l)];
            const size_t a = l == from.line ? size_t(from.column) : 0;
            const size_t b = l == to.line ? size_t(to.column) : line.size();
            if (b > a) out += line.substr(a, b - a);
            if (l != to.line) out.push_back(U'\n');
        }
        return encodeUtf8(out);
    }
    void selectAll() {
        anchor = TextPos{};
        // Empty details leave both ends at {0,0}, which means no selection.
        caret = details.empty() ? TextPos{} : TextPos{int(details.size()) - 1, int(details.back().size())};
    }
    // Takes the selection with the text; false when the server gave it to someone else.
    bool take(Atom selection, const std::string& utf8Text) {
        // The owner is read back because the server refuses a request whose time is older than the
        // selection's last change. The text is stored even when the request fails.
        XSetSelectionOwner(display, selection, window, lastTime);
        const bool owned = XGetSelectionOwner(display, selection) == window;
        if (selection == primary) {
            ownsPrimary = owned;
            primaryText = utf8Text;
        } else {
            ownsClipboard = owned;
            clipboardText = utf8Text;
        }
        return owned;
    }
    void offerPrimary() {
        if (hasSelection()) take(primary, selectedText());
    }
    void copyToClipboard() {
        if (hasSelection()) take(clipboard, selectedText());
    }
    // Answers another program's request for a selection we own (or refuses it).
    void answer(const XSelectionRequestEvent& request) {
        // Whether the request is refused depends only on whether we own that selection. The
        // Latin-1 copy is made only when a requestor asks for it, and it lives in this scope so
        // the reference the lambda returns stays valid during the call.
        const bool owned = (request.selection == primary && ownsPrimary) || (request.selection == clipboard && ownsClipboard);
        const std::string& source = request.selection == primary ? primaryText : clipboardText;
        std::string latin1;
        answerTextRequest(display, request, TextTargets{targets, utf8, text}, owned, answerLimit,
                          [&](bool asUtf8) -> const std::string& {
                              if (asUtf8) return source;
                              latin1 = toLatin1(decodeUtf8(source));
                              return latin1;
                          });
    }

    // ---- Drawing

    void fill(const XRectangle& r, unsigned long colour) {
        // Other drawing expects a black foreground, so it is restored after each fill.
        XSetForeground(display, gc, colour);
        XFillRectangle(display, window, gc, r.x, r.y, r.width, r.height);
        XSetForeground(display, gc, black);
    }

    void draw() {
        XClearWindow(display, window);
        XSetForeground(display, gc, black);
        // The notice: wrapped to the upper third.
        const auto measureUtf8 = [this](const std::string& s) { return measure(decodeUtf8(s)); };
        const auto wrapped = wrapText(encodeUtf8(notice), textWidth(), measureUtf8);
        int y = kMargin + ascent();
        for (const std::string& line : wrapped) {
            if (y > third() - kMargin) break;
            drawText(kMargin, y, decodeUtf8(line));
            y += lineHeight();
        }
        // The details box: a frame, the selection's ground and the lines from firstDetail.
        const int top = boxTop(), boxH = boxHeight();
        // The frame sits 2 pixels outside the text area. The clip keeps the lines and highlights
        // inside the box, so a partly visible last line is cut; the clip is lifted again before
        // the button is drawn.
        XDrawRectangle(display, window, gc, kMargin - 2, top - 2, unsigned(textWidth() + 3), unsigned(std::max(1, boxH + 3)));
        XRectangle clip{short(kMargin), short(top), static_cast<unsigned short>(textWidth()), static_cast<unsigned short>(boxH)};
        XSetClipRectangles(display, gc, 0, 0, &clip, 1, Unsorted);
        const TextPos from = anchor.before(caret) ? anchor : caret;
        const TextPos to = anchor.before(caret) ? caret : anchor;
        y = top;
        for (size_t i = size_t(std::max(0, firstDetail)); i < details.size(); ++i) {
            if (y > top + boxH) break;
            const std::u32string& line = details[i];
            const int l = int(i);
            if (hasSelection() && l >= from.line && l <= to.line) {
                const size_t a = l == from.line ? size_t(from.column) : 0;
                const size_t b = l == to.line ? size_t(to.column) : line.size();
                // The highlight runs between the widths of the two prefixes; a line lying wholly
                // inside the selection runs from column 0 to its end.
                const int x0 = kMargin + measure(line.substr(0, a));
                // A selected line end shows as a blank's width.
                int x1 = kMargin + measure(line.substr(0, b));
                if (l != to.line) x1 += measure(U" ");
                if (x1 > x0)
                    fill(XRectangle{short(x0), short(y), static_cast<unsigned short>(x1 - x0),
                                    static_cast<unsigned short>(lineHeight())},
                         highlight);
            }
            drawText(kMargin, y + ascent(), line);
            y += lineHeight();
        }
        XSetClipMask(display, gc, None);
        // The close button.
        const XRectangle button = closeButton();
        fill(button, closePressed ? buttonShade : buttonFace);
        XDrawRectangle(display, window, gc, button.x, button.y, unsigned(button.width - 1), unsigned(button.height - 1));
        const std::u32string caption = U"Close";
        // The caption is centred horizontally by its measured width and vertically by the font's
        // full height, with its baseline placed one ascent down.
        const int captionHeight = font ? font->ascent + font->descent : 13;
        drawText(button.x + (button.width - measure(caption)) / 2, button.y + (button.height - captionHeight) / 2 + ascent(),
                 caption);
        XFlush(display);
    }

    // ---- Events

    // Waits at most timeoutMs (-1: no limit) for an event; false when none came or the connection broke.
    bool waitForEvent(int timeoutMs) {
        if (lost) return false;
        // Events that Xlib has already read sit in its buffer, where poll cannot see them, so the
        // queue is checked first. A poll timeout or error returns false.
        if (XPending(display) > 0) return true;
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        // XPending may hit the broken connection and run onLost, so lost is read again after it.
        return !lost && XPending(display) > 0 && !lost;
    }

    // Allocates the named colour in the default colormap; the caller's fallback is used when that
    // fails.
    unsigned long colour(const char* name, unsigned long fallback) {
        XColor exact{}, screen{};
        if (XAllocNamedColor(display, DefaultColormap(display, DefaultScreen(display)), name, &screen, &exact))
            return screen.pixel;
        return fallback;
    }

    // The font: one of the ISO 10646 encoding, else Latin-1, else the server's default.
    void chooseFont() {
        // The ISO 10646 patterns are tried in order, and the first one that loads sets wideFont.
        // After them come a Latin-1 font and then "fixed"; if all fail, font stays null and the
        // GC's default font with the fixed metrics is used.
        static const char* const kWide[] = {
            "-misc-fixed-medium-r-semicondensed--13-*-*-*-*-*-iso10646-1",
            "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1",
            "-*-*-medium-r-normal--13-*-*-*-*-*-iso10646-1",
            "-*-*-medium-r-*--*-*-*-*-*-*-iso10646-1",
        };
        for (const char* name : kWide) {
            if ((font = XLoadQueryFont(display, name))) {
                wideFont = true;
                return;
            }
        }
        font = XLoadQueryFont(display, "-*-helvetica-medium-r-normal-*-12-*-*-*-*-*-iso8859-1");
        if (!font) font = XLoadQueryFont(display, "fixed");
        wideFont = false;
    }

    // Clears open on Escape or Enter, on a release inside the pressed button, on WM_DELETE_WINDOW,
    // or when the window is destroyed. An Expose with count 0 is the last of its series, so the
    // window is redrawn once. ConfigureNotify only records the size for the next draw.
    void handle(XEvent& ev, bool& open) {
        switch (ev.type) {
        case Expose:
            if (ev.xexpose.count == 0) draw();
            break;
        case ConfigureNotify:
            width = ev.xconfigure.width;
            height = ev.xconfigure.height;
            break;
        case MapNotify:
            // Without a window manager nobody gives the window the focus that Escape and Enter need.
            XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
            break;
        case ButtonPress:
            lastTime = ev.xbutton.time;
            // Buttons 4 and 5 are the wheel, and each notch scrolls 3 lines, clamped so that one
            // line stays shown: with 10 lines and firstDetail at 8, one notch down gives 11,
            // clamped to 9.
            if (ev.xbutton.button == 4 || ev.xbutton.button == 5) {
                const int last = std::max(0, int(details.size()) - 1);
                firstDetail = std::clamp(firstDetail + (ev.xbutton.button == 4 ? -3 : 3), 0, last);
                draw();
            } else if (ev.xbutton.button == 1) {
                // A press only marks the button as pressed; the window closes only if the release
                // also lands on it, so dragging off cancels.
                if (inCloseButton(ev.xbutton.x, ev.xbutton.y)) {
                    closePressed = true;
                } else if (inDetails(ev.xbutton.x, ev.xbutton.y)) {
                    // A press in the box starts a new, empty selection at that place.
                    anchor = caret = placeAt(ev.xbutton.x, ev.xbutton.y);
                    selecting = true;
                }
                draw();
            }
            break;
        case MotionNotify:
            if (selecting) {
                lastTime = ev.xmotion.time;
                const TextPos p = placeAt(ev.xmotion.x, ev.xmotion.y);
                if (!(p == caret)) {
                    caret = p;
                    draw();
                }
            }
            break;
        case ButtonRelease:
            // Only button 1 is handled; its release fixes the caret and offers the selection as
            // PRIMARY.
            if (ev.xbutton.button != 1) break;
            lastTime = ev.xbutton.time;
            if (selecting) {
                caret = placeAt(ev.xbutton.x, ev.xbutton.y);
                selecting = false;
                offerPrimary();
                draw();
            }
            if (closePressed) {
                closePressed = false;
                if (inCloseButton(ev.xbutton.x, ev.xbutton.y)) open = false;
                else draw();
            }
            break;
        case KeyPress: {
            lastTime = ev.xkey.time;
            char buffer[16];
            KeySym key = NoSymbol;
            // Only the keysym is used; the characters written to buffer are ignored.
            XLookupString(&ev.xkey, buffer, sizeof buffer, &key, nullptr);
            const bool ctrl = (ev.xkey.state & ControlMask) != 0;
            if (key == XK_Escape || key == XK_Return || key == XK_KP_Enter) {
                open = false;
            } else if (ctrl && (key == XK_Insert || key == XK_KP_Insert || key == XK_c || key == XK_C)) {
                copyToClipboard();
            } else if (ctrl && (key == XK_a || key == XK_A)) {
                selectAll();
                offerPrimary();
                draw();
            }
            break;
        }
        case SelectionRequest:
            answer(ev.xselectionrequest);
            break;
        case SelectionClear:
            // Losing PRIMARY also clears the shown selection, unless a drag is in progress.
            if (ev.xselectionclear.selection == clipboard) ownsClipboard = false;
            if (ev.xselectionclear.selection == primary) {
                // Another program's selection replaces ours: ours no longer shows.
                ownsPrimary = false;
                if (!selecting) {
                    anchor = caret = TextPos{};
                    draw();
                }
            }
            break;
        case ClientMessage:
            // WM_DELETE_WINDOW comes as a client message, because it was registered with
            // XSetWMProtocols.
            if (static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete) open = false;
            break;
        case DestroyNotify:
            if (ev.xdestroywindow.window == window) {
                // Cleared so that handOverClipboard skips the window and cleanup does not destroy
                // it a second time.
                window = 0;
                open = false;
            }
            break;
        default:
            break;
        }
    }

    // A clipboard we own would go with the window: the clipboard manager, when one runs, takes a copy.
    void handOverClipboard() {
        if (!ownsClipboard || lost || !window) return;
        if (XGetSelectionOwner(display, manager) == None) return;
        // Asks the manager for SAVE_TARGETS with no property. While waiting, it answers the
        // manager's requests for our clipboard text, and it stops on the manager's
        // SelectionNotify, a timeout, a lost connection or a destroyed window.
        XConvertSelection(display, manager, saveTargets, None, window, lastTime);
        XFlush(display);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kManagerWaitMs);
        for (;;) {
            // The time left is worked out again on each turn, so answering requests never
            // stretches the 2-second deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitForEvent(int(left.count()))) return;
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
            else if (ev.type == SelectionNotify && ev.xselection.selection == manager) return;
            else if (ev.type == DestroyNotify && ev.xdestroywindow.window == window) {
                window = 0;
                return;
            }
        }
    }
};

} // namespace

// Splits paragraphs at LF and drops CR, then fills lines greedily with words split at spaces; runs
// of spaces collapse, and a word wider than width takes a line of its own without being broken. An
// empty paragraph gives an empty line. With width 50 and 7 pixels per character, "aaa bbb ccc"
// gives "aaa bbb" (49) and then "ccc".
std::vector<std::string> wrapText(const std::string& text, int width, const std::function<int(const std::string&)>& measure) {
    std::vector<std::string> lines;
    std::string paragraph;
    auto wrapParagraph = [&](const std::string& p) {
        std::string line;
        size_t i = 0;
        while (i < p.size()) {
            size_t end = p.find(' ', i);
            if (end == std::string::npos) end = p.size();
            const std::string word = p.substr(i, end - i);
            i = end + 1;
            if (word.empty()) continue;
            const std::string candidate = line.empty() ? word : line + " " + word;
            if (line.empty() || measure(candidate) <= width) {
                line = candidate;
            } else {
                lines.push_back(line);
                line = word;
            }
        }
        lines.push_back(line);
    };
    for (char ch : text) {
        if (ch == '\n') {
            wrapParagraph(paragraph);
            paragraph.clear();
        } else if (ch != '\r') {
            paragraph.push_back(ch);
        }
    }
    if (!paragraph.empty()) wrapParagraph(paragraph);
    return lines;
}

// Blocks until the window closes or its connection breaks; returns false only when no display
// could be opened.
bool runErrorWindow(const std::string& title, const std::string& notice, const std::string& details) {
    ErrorWindow w;
    w.display = openOwnDisplay();
    if (!w.display) return false;
    Display* d = w.display;
    // Its errors (a focus the server refuses, a requestor gone) are dropped, never the process's end.
    adoptOwnDisplay(d);
    // The context is w, which stays alive on this frame until after XCloseDisplay.
    XSetIOErrorExitHandler(d, &ErrorWindow::onLost, &w);
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    w.notice = decodeUtf8(notice);
    w.details = splitLines(decodeUtf8(details));
    const char* names[] = {"WM_DELETE_WINDOW", "PRIMARY", "CLIPBOARD", "TARGETS", "UTF8_STRING", "TEXT",
                           "CLIPBOARD_MANAGER", "SAVE_TARGETS"};
    Atom atoms[8] = {};
    // A single call fetches all eight atoms; the order of names must match the assignments below.
    XInternAtoms(d, const_cast<char**>(names), 8, False, atoms);
    w.wmDelete = atoms[0], w.primary = atoms[1], w.clipboard = atoms[2], w.targets = atoms[3], w.utf8 = atoms[4];
    w.text = atoms[5], w.manager = atoms[6], w.saveTargets = atoms[7];
    w.answerLimit = selectionAnswerLimit(d);

    std::vector<MonitorArea> areas;
    monitorAreasOf(d, areas);
    const ScreenRect work = areas.empty() ? ScreenRect{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)}
                                          : areas.front().work;
    // For a work area of {0, 0, 1920, 1080}, this gives x = 660 and y = 240.
    const int x = (work.x + work.width - kSize) / 2;
    const int y = (work.y + work.height - kSize) / 2;

    w.black = BlackPixel(d, screen);
    w.white = WhitePixel(d, screen);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = w.white;
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                            Button1MotionMask | KeyPressMask;
    w.window = XCreateWindow(d, root, x, y, kSize, kSize, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask, &attributes);
    setLatin1Name(d, w.window, title);
    // The title in UTF-8 alongside the Latin-1 WM_NAME.
    XChangeProperty(d, w.window, XInternAtom(d, "_NET_WM_NAME", False), w.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    setClassHint(d, w.window);
    XWMHints* wmHints = XAllocWMHints();
    if (wmHints) {
        // The input hint asks the window manager to give the window the keyboard focus.
        wmHints->flags = InputHint | StateHint;
        wmHints->input = True;
        wmHints->initial_state = NormalState;
        XSetWMHints(d, w.window, wmHints);
        XFree(wmHints);
    }
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(d, w.window, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&above), 1);
    XSizeHints* hints = XAllocSizeHints();
    if (hints) {
        hints->flags = USPosition | PPosition | USSize | PSize;
        hints->x = x;
        hints->y = y;
        hints->width = hints->height = kSize;
        XSetWMNormalHints(d, w.window, hints);
        XFree(hints);
    }
    XSetWMProtocols(d, w.window, &w.wmDelete, 1);
    w.gc = XCreateGC(d, w.window, 0, nullptr);
    XSetForeground(d, w.gc, w.black);
    // Each colour falls back to white when the named colour cannot be allocated.
    w.highlight = w.colour("#B4D5FE", w.white);
    w.buttonFace = w.colour("#E4E4E4", w.white);
    w.buttonShade = w.colour("#C0C0C0", w.white);
    w.chooseFont();
    if (w.font) XSetFont(d, w.gc, w.font->fid);
    XMapWindow(d, w.window);
    XFlush(d);

    bool open = true;
    while (open && !w.lost) {
        // A wait that returns false with the connection intact (for example, an interrupted poll)
        // just waits again; a lost connection ends the loop through its condition.
        if (!w.waitForEvent(-1)) continue;
        XEvent ev;
        XNextEvent(d, &ev);
        w.handle(ev, open);
    }
    // On a lost connection no request may go out, so only the client-side close is left.
    if (!w.lost) {
        w.handOverClipboard();
        if (w.font) XFreeFont(d, w.font);
        XFreeGC(d, w.gc);
        if (w.window) XDestroyWindow(d, w.window);
        XSync(d, False);
    }
    // Removed before the close, so a display opened later at the same address is not taken as
    // adopted.
    forgetOwnDisplay(d);
    XCloseDisplay(d);
    return true;
}

} // namespace qor::sys::x11
