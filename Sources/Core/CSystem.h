// Small services over the operating system: folder paths, GUID text, posting to a window, the path of
// the plug-in module and the fatal-error window.
#pragma once

#include <cstdint>

#include "Core/CError.h"
#include "Core/CString.h"
#include "Platform/MessagePump.h"

namespace qor {

// Shows the fatal-error notice to the user. The default presenter (used while none is installed)
// writes the notice and the details to stderr and to the debug log; the window host installs the
// windowed form. A presenter may be called from any thread (a failing worker thread shows its error
// itself) and blocks its caller until the user has seen the notice.
class CErrorPresenter {
public:
    virtual ~CErrorPresenter();
    // title: the window title; notice: the fixed notice text; details: the error's lines, each
    // followed by CR LF, or "<no details>".
    virtual void presentError(const CString& title, const CString& notice, const CString& details) = 0;
};

class CSystem {
public:
    // Makes every folder of the path exist, outer first. Components are separated by "\" or "/" (mixed
    // freely); a trailing separator is allowed. An existing folder counts as success. False for an
    // empty path or at the first component that is neither a folder nor can be created (the folders
    // made before stay). The process's current folder is never changed. 16-bit paths are passed to the
    // system as UTF-8.
    static bool createDirectoryPath(const CString& path);

    // Reads "00112233-4455-6677-8899-AABBCCDDEEFF" (the characters at 8, 13, 18 and 23 are skipped,
    // characters after the 36th ignored) into the in-memory GUID layout: Data1 (32-bit) and Data2,
    // Data3 (16-bit) little-endian, then the eight bytes of Data4. The output is zeroed first; false on
    // a text shorter than 36 characters or a non-hexadecimal digit.
    static bool parseGuid(const CString& text, uint8_t out[16]);

    // Posts `msg` with wparam 0 and lparam = value (sign-extended) to the window. Null on success,
    // else "Post message error N." with the platform's error code N.
    static CError* sendEvent(sys::WindowHandle window, uint32_t msg, int32_t value);

    // Consumes the error (may be null): logs its lines, then shows the fatal-error notice with the
    // error's lines as details (or "<no details>") through the current presenter.
    static void showErrorWindow(CError* error);

    // Records the path of the module that holds this library (every "\" turned into "/") in
    // modulePath(), 16-bit, and its folder up to and including the last "/" in moduleFolder(). When the
    // path cannot be found both stay unchanged.
    static void initModulePath();

    // Null restores the default presenter. The presenter is not owned and must outlive its use.
    static void setErrorPresenter(CErrorPresenter* presenter);
    static CErrorPresenter* errorPresenter();

    // The default presenter's form of the notice: title, notice and details to stderr and to the debug
    // log. Windowed presenters fall back on it where no window can be shown.
    static void presentOnConsole(const CString& title, const CString& notice, const CString& details);

    // The texts of the fatal-error notice.
    static CString errorWindowTitle();
    static CString errorNoticeText();
};

// Process-wide module path and folder, empty until CSystem::initModulePath runs.
CString& modulePath();
CString& moduleFolder();

} // namespace qor
