/*
 * Routes clipboard text through one atomic backend pointer. While that pointer is null, a
 * function-local static in-process store serves every read and write. processClipboard reaches
 * that store even after a windowing backend is installed.
 */
#include "Platform/Clipboard.h"

#include <atomic>
#include <mutex>

namespace qor::sys {

namespace {

// The clipboard of this process alone, until a windowing layer installs the system's.
class InProcessClipboard final : public ClipboardBackend {
public:
    bool getText(std::u16string& out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // hasText_ separates "never set" from "set to empty text": after setText(u"") getText
        // returns true with an empty string.
        if (!hasText_) {
            out.clear();
            return false;
        }
        out = text_;
        return true;
    }
    bool setText(const std::u16string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = text;
        hasText_ = true;
        return true;
    }

private:
    std::mutex mutex_;
    std::u16string text_;
    bool hasText_ = false;
};

InProcessClipboard& inProcessClipboard() {
    static InProcessClipboard clipboard;
    return clipboard;
}

std::atomic<ClipboardBackend*> g_backend{nullptr};

} // namespace

void setClipboardBackend(ClipboardBackend* backend) {
    g_backend.store(backend, std::memory_order_release);
}

ClipboardBackend* clipboardBackend() {
    // Acquire pairs with the release in setClipboardBackend, so a backend built before it was
    // installed is seen complete here.
    ClipboardBackend* backend = g_backend.load(std::memory_order_acquire);
    return backend != nullptr ? backend : &inProcessClipboard();
}

ClipboardBackend& processClipboard() {
    return inProcessClipboard();
}

bool clipboardGetText(std::u16string& out) {
    if (clipboardBackend()->getText(out)) return true;
    // Clears `out` so failure gives an empty string whatever the backend left in it.
    out.clear();
    return false;
}

bool clipboardSetText(const std::u16string& text) {
    return clipboardBackend()->setText(text);
}

} // namespace qor::sys
