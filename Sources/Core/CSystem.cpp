#include "Core/CSystem.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "Platform/Files.h"
#include "Platform/ModulePath.h"
#include "Platform/SystemError.h"

namespace qor {

namespace {

const char* const kSupportAddress = "support@brimsel.example";

std::atomic<CErrorPresenter*> currentPresenter{nullptr};

// Any address inside this library: the module path is the path of the module holding it.
const char moduleAnchor = 0;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

int hexDigit(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
}

// Writes the text's lines (split at LF, CR dropped, empty lines skipped) to the debug log.
void logTextLines(const CString& text) {
    CStringArray pieces;
    text.split(pieces, '\n', true);
    for (CString* piece : pieces) {
        if (!piece) continue;
        int length = piece->length();
        while (length > 0 && piece->charAt(length - 1) == '\r')
            --length;
        if (length > 0) debugLog(piece->mid(0, length));
    }
}

} // namespace

void CSystem::presentOnConsole(const CString& title, const CString& notice, const CString& details) {
    std::fprintf(stderr, "%s\n\n%s\n\n%s", title.toUtf8().c_str(), notice.toUtf8().c_str(),
                 details.toUtf8().c_str());
    std::fflush(stderr);
    debugLog(title);
    logTextLines(notice);
    logTextLines(details);
}

CErrorPresenter::~CErrorPresenter() = default;

CString& modulePath() {
    static CString path;
    return path;
}

CString& moduleFolder() {
    static CString folder;
    return folder;
}

bool CSystem::createDirectoryPath(const CString& path) {
    if (path.isEmpty()) return false;
    // The separators are ASCII, so they keep their places in the UTF-8 form of the path.
    const std::string text = path.toUtf8();
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::string prefix;

    // Separators at the very start give one "/" (the root); further ones there are ignored.
    if (i < n && isSeparator(text[i])) {
        prefix = "/";
        while (i < n && isSeparator(text[i]))
            ++i;
    }
    while (i < n) {
        const std::size_t start = i;
        while (i < n && !isSeparator(text[i]))
            ++i;
        prefix.append(text, start, i - start);
        if (sys::makeFolder(prefix) != 0) return false;
        // After a component: the first separator gives "/", a second one another "/", more are ignored.
        if (i < n) {
            prefix += '/';
            ++i;
            if (i < n && isSeparator(text[i])) {
                prefix += '/';
                ++i;
            }
            while (i < n && isSeparator(text[i]))
                ++i;
        }
    }
    return true;
}

bool CSystem::parseGuid(const CString& text, uint8_t out[16]) {
    for (int i = 0; i < 16; ++i)
        out[i] = 0;
    if (text.length() < 36) return false;

    // {position of the digit pair in the text, byte of the GUID it fills}: Data1 (4 bytes), Data2 and
    // Data3 (2 bytes each) are little-endian; the eight bytes of Data4 follow in order.
    static const int pairs[16][2] = {{0, 3},   {2, 2},   {4, 1},   {6, 0},  {9, 5},   {11, 4},
                                     {14, 7},  {16, 6},  {19, 8},  {21, 9}, {24, 10}, {26, 11},
                                     {28, 12}, {30, 13}, {32, 14}, {34, 15}};
    for (const auto& pair : pairs) {
        const int high = hexDigit(text.charAt(pair[0]));
        const int low = hexDigit(text.charAt(pair[0] + 1));
        if (high < 0 || low < 0) return false;
        out[pair[1]] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

CError* CSystem::sendEvent(sys::WindowHandle window, uint32_t msg, int32_t value) {
    if (sys::postMessage(window, msg, 0, static_cast<int64_t>(value))) return nullptr;
    return raiseError(CString::empty(), "@qorstr_CSystem_sendEvent_PostMessage Post message error %1.",
                      CString::fromInt(sys::lastError()));
}

void CSystem::showErrorWindow(CError* error) {
    CString details;
    if (error) {
        logError(error);
        CError::takeText(error, details, true); // every line with CR LF; destroys the error
    } else {
        details.assignText("<no details>");
    }
    const CString title = errorWindowTitle();
    const CString notice = errorNoticeText();
    if (CErrorPresenter* presenter = currentPresenter.load(std::memory_order_acquire))
        presenter->presentError(title, notice, details);
    else
        CSystem::presentOnConsole(title, notice, details);
}

void CSystem::initModulePath() {
    std::string path = sys::modulePathOf(&moduleAnchor);
    if (path.empty()) return;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    CString wide;
    wide.assignUtf8(path.c_str());
    if (!wide.isWide()) wide.widen();
    modulePath().assign(wide);

    const CString& full = modulePath();
    for (int i = full.length() - 1; i >= 0; --i) {
        if (full.charAt(i) == '/') {
            moduleFolder().assign(full.mid(0, i + 1));
            break;
        }
    }
}

void CSystem::setErrorPresenter(CErrorPresenter* presenter) {
    currentPresenter.store(presenter, std::memory_order_release);
}

CErrorPresenter* CSystem::errorPresenter() {
    return currentPresenter.load(std::memory_order_acquire);
}

CString CSystem::errorWindowTitle() {
    return CString("Brimsel Application Message");
}

CString CSystem::errorNoticeText() {
    CString text("An issue has happened when executing Brimsel application.\n\nIf this issue persists please "
                 "contact Brimsel support staff as soon as possible. Please copy the following information "
                 "to the clipboard by selecting its text and pressing Ctrl+Insert, and send it via e-mail "
                 "to ");
    text.appendText(kSupportAddress);
    text.appendText(". Use Shift+Insert to insert information from the clipboard into your e-mail message.");
    return text;
}

} // namespace qor
