// The fatal-error notice as a window of its own, on a display connection of its own (the calling thread
// may be any thread, with or without windows of its own).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qor::sys::x11 {

// Opens a top-level window of 600 x 600 pixels, kept above the others and centred on the work area of
// the first monitor, titled `title`, with the notice (wrapped to the window's width) in its upper third,
// the details (one line each, cut at the right edge; the wheel scrolls them) below, and a "Close" button
// under them; blocks the calling thread until the window is closed: by that button, by Escape or Enter
// (the window takes the input focus when it shows, so the keys reach it without a window manager), by
// the window manager's WM_DELETE_WINDOW, or by the window's destruction. False, at once, when no display
// can be opened.
//
// Texts are UTF-8 and drawn with a core font of the ISO 10646 encoding ("-misc-fixed-…-iso10646-1",
// characters above U+FFFF as U+FFFD); only when the server has none, with a Latin-1 font that shows other
// characters as '?'.
//
// The details can be selected with the mouse (a drag, or Ctrl+A for all of them); a selection is offered
// as the PRIMARY selection, and Ctrl+Insert or Ctrl+C offers it as CLIPBOARD, both as UTF8_STRING (lines
// joined by "\n"), STRING (Latin-1, '?' for other characters) and TEXT. The window answers requests for
// them while it is open; when it closes owning CLIPBOARD and a clipboard manager runs, the text is handed
// to the manager (SAVE_TARGETS) so that it can still be pasted afterwards.
bool runErrorWindow(const std::string& title, const std::string& notice, const std::string& details);

// The lines of `text` wrapped at blanks to at most `width` (as `measure` gives a line's width); a word
// wider than the width stands on a line of its own; "\n" ends a line, "\n\n" leaves an empty one.
std::vector<std::string> wrapText(const std::string& text, int width, const std::function<int(const std::string&)>& measure);

} // namespace qor::sys::x11
