// The host side of a plug-in's editor on X: a top-level window of the editor's size on a display
// connection of the host's own, the editor opened inside it, idle calls at the editor's frame rate, the
// plug-in's size-window requests answered by resizing the window, and pictures of the window written as
// PNG files. Used by `vsthost --editor` and by the editor's tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VstHostLib.h"

struct _XDisplay;

namespace vsthost {

// A picture: B,G,R,X rows of width * 4 bytes.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bgrx;
    bool operator==(const Picture& other) const = default;
    // Whether every pixel has the same colour.
    bool isUniform() const;
};

class CEditorHost {
public:
    // A window of the editor's size (getRect) at (x, y) of the display in $DISPLAY, shown. Null with a
    // message in error when the plug-in has no editor or there is no display.
    // By default the window is override-redirect (placed exactly, never framed). `managed`: as a real
    // host's, a top-level client window that a window manager frames (asked at (x, y)), and the editor
    // in a child window of it that fills it.
    static std::unique_ptr<CEditorHost> create(CPlugin& plugin, std::string& error, int32_t x = 0, int32_t y = 0,
                                               bool managed = false);
    ~CEditorHost(); // closes the editor, then the window and the connection
    CEditorHost(const CEditorHost&) = delete;
    CEditorHost& operator=(const CEditorHost&) = delete;

    // Opens the editor in the window; false when the plug-in refuses.
    bool openEditor();
    void closeEditor();
    bool isEditorOpen() const { return editorOpen; }
    // One idle call to the editor, then the host's own window events (a resize asked by the plug-in).
    void idle();
    // `frames` idle calls, one each frame of `frameMs` milliseconds.
    void run(int frames, int frameMs = 33);
    // Idles frame by frame until two pictures in a row are the same (at most maxFrames frames): the
    // editor is idle and the picture does not depend on the machine's speed. False when it never
    // settled (the last picture is in `picture`).
    bool settle(Picture& picture, int maxFrames = 300, int frameMs = 33);
    // The window's pixels now (its children included).
    bool capture(Picture& picture);

    // The window the editor opens in, and the host's top-level window (the same unless managed).
    uint64_t window() const { return win; }
    uint64_t topWindow() const { return top; }
    // The host hides its top-level window (withdraws it from the window manager) and shows it again,
    // as a host may without closing the editor.
    void hideWindow();
    void showWindow();
    _XDisplay* display() const { return dpy; }
    int32_t width() const { return w; }
    int32_t height() const { return h; }
    int resizes() const { return resizeCount; }

private:
    CEditorHost() = default;
    CPlugin* plugin = nullptr;
    _XDisplay* dpy = nullptr;
    uint64_t win = 0;
    uint64_t top = 0;
    int32_t w = 0, h = 0;
    bool editorOpen = false;
    int resizeCount = 0;
};

// The pixels of a rectangle of a window on a display, its children included (the root window gives the
// screen: the pictures of other programs' windows). False when the window cannot be read.
bool captureWindow(_XDisplay* display, uint64_t window, int32_t x, int32_t y, int32_t width, int32_t height,
                   Picture& picture);

// Writes the picture as an 8-bit RGB PNG file (zlib); false with a message on failure.
bool writePng(const std::string& path, const Picture& picture, std::string& error);
// Reads an 8-bit RGB or RGBA PNG file written by writePng or a common encoder (no interlace; at most
// 16M pixels).
bool readPng(const std::string& path, Picture& picture, std::string& error);
// The same from the file's bytes.
bool decodePng(const std::vector<uint8_t>& file, Picture& picture, std::string& error);

} // namespace vsthost
