// The system clipboard on X: the CLIPBOARD selection, behind the clipboard backend (Platform/Clipboard.h)
// while at least one user interface of the process is open.
//
// The first user opens a display connection of the clipboard's own with a hidden window and installs the
// backend; each further user (another editor of this or another instance) only counts. The connection's
// descriptor joins the message pump of every thread that has a user open, so the pump that drives an
// editor also answers other programs' requests. When the last user closes, the selection is given up,
// the connection closes and the in-process store is the clipboard again; it keeps the last text copied
// here (every copy goes to it as well).
//
// Copy takes the selection and answers TARGETS, UTF8_STRING and STRING (Latin-1, '?' for a character
// above U+00FF); other targets, and texts longer than one request of the server can carry, are refused.
// Paste gives our own copy while we own the selection; otherwise it asks the owner for UTF8_STRING (then
// STRING) and waits at most kClipboardWaitMs for the answer on the clipboard's connection. An incremental
// (INCR) answer is refused, at most kClipboardMaxInput bytes are read, and every failure gives an empty
// text.
//
// Users are opened and closed on the thread whose pump serves them (an editor's host thread); copy and
// paste may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::sys::x11 {

constexpr uint32_t kClipboardWaitMs = 300;
constexpr size_t kClipboardMaxInput = 256 * 1024;

// Adds a user. False when there is no display (the in-process store stays the clipboard; the user
// must not be closed then).
bool openClipboardUser();
// Removes a user opened on the calling thread.
void closeClipboardUser();

// How many users are open (tests).
int clipboardUserCount();
// The hidden window's id while open, else 0 (tests).
uint64_t clipboardWindow();
// The longest text (in bytes of the answered target) one answer carries; 0 while closed (tests).
size_t clipboardAnswerLimit();

} // namespace qor::sys::x11
