// Clipboard text. The default backend is an in-process store; a windowing layer (the X11 selection)
// installs its own backend.
#pragma once

#include <string>

namespace qor::sys {

class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    // False when the clipboard holds no text or cannot be read.
    virtual bool getText(std::u16string& out) = 0;
    virtual bool setText(const std::u16string& text) = 0;
};

// Null restores the in-process store. The backend is not owned and must outlive its use.
void setClipboardBackend(ClipboardBackend* backend);
ClipboardBackend* clipboardBackend();
// The in-process store, installed or not (a windowing layer keeps its copies there too).
ClipboardBackend& processClipboard();

// Through the current backend. getText leaves `out` empty when it fails.
bool clipboardGetText(std::u16string& out);
bool clipboardSetText(const std::u16string& text);

} // namespace qor::sys
