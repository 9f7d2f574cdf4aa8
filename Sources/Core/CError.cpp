#include "Core/CError.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "Platform/CriticalSection.h"
#include "Platform/Process.h"

namespace qor {

// ---------------------------------------------------------------------------------------------------
// Error chain

CError::~CError() {
    // `lines` deletes its strings from the last to the first.
}

void* CError::operator new(std::size_t size) {
    void* p = std::malloc(size);
    if (!p) {
        std::fputs("qor: out of memory while creating an error object\n", stderr);
        std::abort();
    }
    return p;
}

void CError::operator delete(void* p) noexcept {
    std::free(p);
}

bool CError::takeText(CError* error, CString& out, bool allLines) {
    out.resize(0, false);
    if (!error) return false;
    for (CString* line : error->lines) {
        if (line) {
            out.append(*line);
            out.appendText("\r\n");
        }
        if (!allLines) break;
    }
    delete error;
    return true;
}

CString errorSourcePath(const char* file) {
    // The project's root, given by the build (absolute, ending in "/").
#ifdef QOR_PROJECT_ROOT
    static const std::string root = QOR_PROJECT_ROOT;
#else
    static const std::string root;
#endif
    std::string path = file ? file : "";
    if (!root.empty() && path.compare(0, root.size(), root) == 0) path.erase(0, root.size());
    // A compiler cache may name sources relative to the build folder.
    for (;;) {
        if (path.compare(0, 2, "./") == 0)
            path.erase(0, 2);
        else if (path.compare(0, 3, "../") == 0)
            path.erase(0, 3);
        else
            break;
    }
    // An absolute path from another checkout (objects shared through a compiler cache): from the first of
    // the project's top folders on.
    if (!path.empty() && path[0] == '/') {
        static const char* const kTopFolders[] = {"/Sources/", "/tests/", "/fft/", "/kernels/", "/plugin/",
                                                  "/tools/",   "/bench/", "/Gfx/"};
        std::size_t first = std::string::npos;
        for (const char* folder : kTopFolders) first = std::min(first, path.find(folder));
        if (first != std::string::npos) path.erase(0, first + 1);
    }
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
    return CString(path.c_str());
}

CError* passError(CError* previous, const CString& context, CSourcePlace where) {
    return addError(previous, errorSourcePath(where.file_name()), where.line(), context);
}

CError* raiseError(const CString& context, const CErrorMessage& message, const CString& a1, const CString& a2,
                   const CString& a3, const CString& a4, const CString& a5) {
    return addError(nullptr, errorSourcePath(message.where.file_name()), message.where.line(), context, message.text,
                    a1, a2, a3, a4, a5);
}

CError* addError(CError* previous, const CString& path, int line, const CString& context,
                 const CString& message, const CString& a1, const CString& a2, const CString& a3,
                 const CString& a4, const CString& a5) {
    CError* error = previous ? previous : new CError;

    if (!message.isEmpty()) {
        // "@qorstr_Class_method_Ident Template": only the template after the first blank is shown.
        CString templ;
        const int blank = message.charAt(0) == '@' ? message.find(' ') : -1;
        if (blank >= 0)
            templ = message.mid(blank + 1);
        else
            templ = message;
        CStringArray args;
        args.append(a1);
        args.append(a2);
        args.append(a3);
        args.append(a4);
        args.append(a5);
        CString* messageLine = error->lines.appendNew();
        messageLine->assign(templ.format(args));
    }

    CString* location = error->lines.appendNew();
    location->assign(path);
    location->appendText("( ");
    location->append(CString::fromInt(line));
    if (context.isEmpty()) {
        location->appendText(" )");
    } else {
        location->appendText(" ) // ");
        location->append(context);
    }
    return error;
}

void logError(CError* error) {
    if (!error) return;
    for (CString* line : error->lines) {
        if (line) debugPrint("%s", line->toNarrow().c_str());
    }
}

void logAndFree(CError* error) {
    if (!error) return;
    logError(error);
    delete error;
}

// ---------------------------------------------------------------------------------------------------
// Debug log

CDebugLogHook::~CDebugLogHook() = default;

namespace {

// The settings and the formatting buffers of the debug log. One lock guards all of it, so that the
// formatting of a line and its append to the file are one step and lines of several threads never mix
// (the lock is re-entrant, so a hook may write debug lines itself).
struct DebugLogState {
    DebugLogState() {
        // A path for diagnostics; ignored in privileged (set-user-id) processes.
        sys::environmentValue("QOR_DEBUG_LOG", path);
    }

    sys::CriticalSection lock{4000};
    CDebugLogHook* hook = nullptr;
    std::string path;
    bool firstWrite = true; // cleared by the first line written to the file at `path`
    char message[1024];
    char line[2048];
};

// Made at first use and never destroyed: static destructors that run later may still write lines.
DebugLogState& logState() {
    alignas(DebugLogState) static unsigned char storage[sizeof(DebugLogState)];
    static DebugLogState* state = new (storage) DebugLogState();
    return *state;
}

void writeLine(DebugLogState& state, const CString& line) {
    if (state.hook) state.hook->debugLine(line);
    if (state.path.empty()) return;
    if (state.firstWrite) {
        std::remove(state.path.c_str()); // a log that cannot be deleted is appended to
        state.firstWrite = false;
    }
    FILE* file = std::fopen(state.path.c_str(), "ab");
    if (!file) return;
    if (line.isWide()) {
        const std::string narrow = line.toNarrow();
        std::fwrite(narrow.data(), 1, narrow.size(), file);
    } else {
        std::fwrite(line.data8(), 1, static_cast<std::size_t>(line.length()), file);
    }
    std::fwrite("\r\n", 1, 2, file);
    std::fclose(file);
}

void printLine(const CString& context, const char* format, va_list args) {
    DebugLogState& state = logState();
    sys::ScopedLock lock(state.lock);
    if (!format || (!state.hook && state.path.empty())) return;

    // vsnprintf and snprintf never write past the buffer and always terminate it; longer text is cut.
    std::vsnprintf(state.message, sizeof state.message, format, args);
    const char* text = state.message;
    if (!context.isEmpty()) {
        const std::string narrowContext = context.toNarrow();
        std::snprintf(state.line, sizeof state.line, "%s // %s", state.message, narrowContext.c_str());
        text = state.line;
    }
    writeLine(state, CString(text));
}

} // namespace

void debugLog(const CString& line) {
    DebugLogState& state = logState();
    sys::ScopedLock lock(state.lock);
    writeLine(state, line);
}

void debugPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printLine(CString::empty(), format, args);
    va_end(args);
}

void debugPrintCtx(const CString& context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    printLine(context, format, args);
    va_end(args);
}

void setDebugLogHook(CDebugLogHook* hook) {
    DebugLogState& state = logState();
    sys::ScopedLock lock(state.lock);
    state.hook = hook;
}

void setDebugLogPath(const char* path) {
    DebugLogState& state = logState();
    sys::ScopedLock lock(state.lock);
    state.path = path ? path : "";
    state.firstWrite = true;
}

CString debugLogPath() {
    DebugLogState& state = logState();
    sys::ScopedLock lock(state.lock);
    return CString(state.path.c_str());
}

} // namespace qor
