#include "Platform/X11/X11ErrorWindow.h"

#include "Platform/X11/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace qor::sys::x11 {

namespace {

constexpr int kSize = 600;
constexpr int kMargin = 10;

// UTF-8 to the Latin-1 of a core font: characters above 255 (and broken sequences) become '?'.
std::string toLatin1(const std::string& utf8) {
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > utf8.size()) {
            out.push_back('?');
            ++i;
            continue;
        }
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cont = static_cast<unsigned char>(utf8[i + k]);
            ok = ok && (cont & 0xC0) == 0x80;
            cp = (cp << 6) | (cont & 0x3F);
        }
        if (!ok) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.push_back(cp < 256 ? static_cast<char>(cp) : '?');
        i += len;
    }
    return out;
}

// The details' lines: split at LF, CR dropped.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char ch : text) {
        if (ch == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (ch != '\r') {
            line.push_back(ch);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

struct ErrorWindow {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr; // null: the server's default font of the GC
    Atom wmDelete = 0;
    std::string notice, details;
    int width = kSize, height = kSize;
    int firstDetail = 0; // the first details line shown (the wheel scrolls)

    int lineHeight() const {
        if (font) return font->ascent + font->descent + 2;
        return 15;
    }
    int ascent() const { return font ? font->ascent : 11; }
    int measure(const std::string& line) const {
        if (font) return XTextWidth(font, line.data(), int(line.size()));
        return int(line.size()) * 7;
    }

    void draw() {
        XClearWindow(display, window);
        const int third = height / 3;
        // The notice: wrapped to the upper third.
        const int textWidth = std::max(1, width - 2 * kMargin);
        const auto wrapped = wrapText(notice, textWidth, [this](const std::string& s) { return measure(s); });
        int y = kMargin + ascent();
        for (const std::string& line : wrapped) {
            if (y > third - kMargin) break;
            XDrawString(display, window, gc, kMargin, y, line.data(), int(line.size()));
            y += lineHeight();
        }
        // The details box: a frame and the lines from firstDetail.
        const int boxTop = third + kMargin;
        const int boxHeight = height - third - 2 * kMargin;
        XDrawRectangle(display, window, gc, kMargin - 2, boxTop - 2, unsigned(textWidth + 3), unsigned(std::max(1, boxHeight + 3)));
        const std::vector<std::string> lines = splitLines(details);
        XRectangle clip{short(kMargin), short(boxTop), static_cast<unsigned short>(textWidth),
                        static_cast<unsigned short>(std::max(0, boxHeight))};
        XSetClipRectangles(display, gc, 0, 0, &clip, 1, Unsorted);
        y = boxTop + ascent();
        for (size_t i = size_t(std::max(0, firstDetail)); i < lines.size(); ++i) {
            if (y - ascent() > boxTop + boxHeight) break;
            XDrawString(display, window, gc, kMargin, y, lines[i].data(), int(lines[i].size()));
            y += lineHeight();
        }
        XSetClipMask(display, gc, None);
        XFlush(display);
    }
};

} // namespace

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

bool runErrorWindow(const std::string& title, const std::string& notice, const std::string& details) {
    ErrorWindow w;
    w.display = openOwnDisplay();
    if (!w.display) return false;
    Display* d = w.display;
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    w.notice = toLatin1(notice);
    w.details = toLatin1(details);

    std::vector<MonitorArea> areas;
    monitorAreasOf(d, areas);
    const ScreenRect work = areas.empty() ? ScreenRect{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)}
                                          : areas.front().work;
    const int x = (work.x + work.width - kSize) / 2;
    const int y = (work.y + work.height - kSize) / 2;

    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(d, screen);
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask;
    w.window = XCreateWindow(d, root, x, y, kSize, kSize, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask, &attributes);
    XStoreName(d, w.window, toLatin1(title).c_str());
    XChangeProperty(d, w.window, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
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
    w.wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w.window, &w.wmDelete, 1);
    w.gc = XCreateGC(d, w.window, 0, nullptr);
    XSetForeground(d, w.gc, BlackPixel(d, screen));
    w.font = XLoadQueryFont(d, "-*-helvetica-medium-r-normal-*-12-*-*-*-*-*-iso8859-1");
    if (!w.font) w.font = XLoadQueryFont(d, "fixed");
    if (w.font) XSetFont(d, w.gc, w.font->fid);
    XMapWindow(d, w.window);
    XFlush(d);

    bool open = true;
    while (open) {
        XEvent ev;
        XNextEvent(d, &ev);
        switch (ev.type) {
        case Expose:
            if (ev.xexpose.count == 0) w.draw();
            break;
        case ConfigureNotify:
            w.width = ev.xconfigure.width;
            w.height = ev.xconfigure.height;
            break;
        case ButtonPress:
            if (ev.xbutton.button == 4 || ev.xbutton.button == 5) {
                w.firstDetail = std::max(0, w.firstDetail + (ev.xbutton.button == 4 ? -3 : 3));
                w.draw();
            }
            break;
        case ClientMessage:
            if (static_cast<Atom>(ev.xclient.data.l[0]) == w.wmDelete) open = false;
            break;
        case DestroyNotify:
            if (ev.xdestroywindow.window == w.window) {
                w.window = 0;
                open = false;
            }
            break;
        default:
            break;
        }
    }
    if (w.font) XFreeFont(d, w.font);
    XFreeGC(d, w.gc);
    if (w.window) XDestroyWindow(d, w.window);
    XCloseDisplay(d);
    return true;
}

} // namespace qor::sys::x11
