// Error chains and the debug log.
//
// Every operation that can fail returns a CError*; null means success. An error is a list of text
// lines that grows as it travels outwards: the raise site adds a message line and its location line,
// every layer that passes the error on adds its own location line. Whoever holds the pointer owns the
// error; CError::takeText and CSystem::showErrorWindow consume it, logError does not.
//
// Calling pattern of a fallible operation:
//     if (CError* e = inner())
//         return addError(e, "Core/CFoo", __LINE__, fullName());          // pass on, add a location
//     ...
//     return addError(nullptr, "Core/CFoo", __LINE__, CString::empty(),  // raise
//                     "@qorstr_CFoo_bar_Ident Something failed (error %1).", CString::fromInt(code));
#pragma once

#include <cstddef>

#include "Core/CArray.h"
#include "Core/CString.h"

namespace qor {

class CError {
public:
    CError() = default;
    // Deletes the lines from the last to the first, then the object.
    ~CError();
    CError(const CError&) = delete;
    CError& operator=(const CError&) = delete;

    // Errors come from the process heap (malloc), not from the pool, so that an error can still be
    // made and reported when the pool is in trouble. Out of memory aborts with a message.
    static void* operator new(std::size_t size);
    static void operator delete(void* p) noexcept;

    // Empties `out` (its width stays) and, for a non-null error, appends its first line (allLines
    // false) or every line (true), each followed by CR LF; then destroys the error. False when there
    // was no error.
    static bool takeText(CError* error, CString& out, bool allLines);

    // The text lines in the order they were added; each is a heap CString the error deletes.
    CPtrArray<CString> lines;
};

// Returns `previous`, or a new error when it is null, with up to two lines appended:
// - when `message` is not empty, the message line: the template (the text after the first blank when
//   the message starts with "@" and holds a blank, otherwise the whole message) expanded with the five
//   arguments by CString::format ("%1".."%5"; absent arguments expand to nothing);
// - always the location line: "path( line )" or "path( line ) // context".
CError* addError(CError* previous, const CString& path, int line, const CString& context = CString::empty(),
                 const CString& message = CString::empty(), const CString& a1 = CString::empty(),
                 const CString& a2 = CString::empty(), const CString& a3 = CString::empty(),
                 const CString& a4 = CString::empty(), const CString& a5 = CString::empty());

// A place in the sources: as a defaulted parameter, `CSourcePlace where = CSourcePlace::current()` is the
// place of the call (std::source_location's rule; made of the compilers' __builtin_FILE and
// __builtin_LINE, because the standard library this builds with has no std::source_location for clang).
struct CSourcePlace {
    static constexpr CSourcePlace current(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return CSourcePlace{file, line};
    }
    constexpr const char* file_name() const { return file; }
    constexpr int line() const { return lineNumber; }
    const char* file = "";
    int lineNumber = 0;
};

// The location path of a source file as error lines name it: the file's path from the project's root
// (the compiler's name of "/src/geq/Sources/UI/CSectorMap.cpp" gives "Sources/UI/CSectorMap"), without
// its extension. Leading "./" and "../" steps go; an absolute path from another checkout of the project
// starts at its first top folder ("Sources/", "tests/", ...); any other path keeps the rest.
CString errorSourcePath(const char* file);

// The location line of the caller: addError(previous, <the calling file's location path>, <the calling
// line>, context, message, a1..a5). One helper for every source file, so that no file keeps a path or
// a line number of its own:
//     if (CError* e = inner()) return passError(e, fullName());
//     return raiseError(CString::empty(), "@qorstr_CFoo_bar_Ident Something failed (error %1).", code);
CError* passError(CError* previous, const CString& context = CString::empty(),
                  CSourcePlace where = CSourcePlace::current());

// The result of an operation that may have succeeded, passed on: null (success) stays null; an error
// gains a location line as passError adds it. Handler thunks pass the place of the handler's
// registration (the registering file and the table entry's line); other callers their own place.
inline CError* passOnError(CError* result, const CString& context = CString::empty(),
                           CSourcePlace where = CSourcePlace::current()) {
    return result ? passError(result, context, where) : nullptr;
}

struct CErrorMessage {
    // Implicit, so that a message text can stand where a raiseError call takes it; the location is that
    // of the expression naming the message, the raise site.
    CErrorMessage(const char* text, CSourcePlace where = CSourcePlace::current()) : text(text), where(where) {}
    CErrorMessage(const CString& text, CSourcePlace where = CSourcePlace::current()) : text(text), where(where) {}
    CString text;
    CSourcePlace where;
};
// A new error with its message line and the raise site's location line.
CError* raiseError(const CString& context, const CErrorMessage& message, const CString& a1 = CString::empty(),
                   const CString& a2 = CString::empty(), const CString& a3 = CString::empty(),
                   const CString& a4 = CString::empty(), const CString& a5 = CString::empty());

// Writes every line of the error to the debug log, one debug line each (16-bit lines narrowed to their
// low bytes). The error stays with its holder.
void logError(CError* error);
// logError, then frees the error: for callers that have nobody to hand an error to. Null is ignored.
void logAndFree(CError* error);

// Receives every debug line (before the file, if any, is written).
struct CDebugLogHook {
    virtual ~CDebugLogHook();
    virtual void debugLine(const CString& line) = 0;
};

// One line to the debug log: to the hook when one is set, then, when a log path is set, appended to the
// file with "\r\n". The first line written to a file after the path was set deletes the old file, so
// each run starts a new log. The file is opened and closed for every line; file failures are ignored.
// Without hook and path nothing happens. Safe from any thread: lines never mix.
void debugLog(const CString& line);

// printf-style debug lines. The expansion is cut at 1023 bytes; with a non-empty context the line
// becomes "<text> // <context>", cut at 2047 bytes. Pass 16-bit strings narrowed (toNarrow()).
void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debugPrintCtx(const CString& context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Debug-log settings (process-wide). Both are off by default. The environment variable QOR_DEBUG_LOG,
// read once when the log is first used, may give a path for diagnostics. Setting a path (the empty
// text switches the file off) starts a new log: its first line replaces an old file. The hook is not
// owned and must stay alive while it is set.
void setDebugLogHook(CDebugLogHook* hook);
void setDebugLogPath(const char* path);
// The current path (8-bit), the empty string when the file is off.
CString debugLogPath();

} // namespace qor
