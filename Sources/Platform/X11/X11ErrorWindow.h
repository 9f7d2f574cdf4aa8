// The fatal-error notice as a window of its own, on a display connection of its own (the calling thread
// may be any thread, with or without windows of its own).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qor::sys::x11 {

// Opens a top-level window of 600 x 600 pixels, kept above the others and centred on the work area of
// the first monitor, titled `title`, with the notice (wrapped to the window's width) in its upper third
// and the details (one line each, cut at the right edge; the wheel scrolls them) below, and blocks the
// calling thread until the window is closed (the window manager's WM_DELETE_WINDOW, or the window
// destroyed). Texts are UTF-8; the window's core font shows Latin-1, other characters as '?'. False,
// at once, when no display can be opened.
bool runErrorWindow(const std::string& title, const std::string& notice, const std::string& details);

// The lines of `text` wrapped at blanks to at most `width` (as `measure` gives a line's width); a word
// wider than the width stands on a line of its own; "\n" ends a line, "\n\n" leaves an empty one.
std::vector<std::string> wrapText(const std::string& text, int width, const std::function<int(const std::string&)>& measure);

} // namespace qor::sys::x11
