// File dialogs for the views: a view fills a CFileDialogRequest and queues it with
// CFileDialog::createDialog. The dialog never runs inside the asking handler: the request becomes a run
// request on the asking thread's message pump, and the dialog starts when that thread pumps next. One
// dialog runs at a time in the process; later requests wait in the order they came. A choice comes back
// as the request's result event, posted to the asking view through its notify server; a dialog that is
// cancelled raises nothing.
//
// The dialog itself is a chooser (CFileChooser): the desktop's file chooser run as a helper program
// ("zenity", else "kdialog", found on PATH when the service starts; started without a shell, each
// argument as it is), else the in-editor chooser the editor provides. A helper that ends with a status
// other than "chosen" (0) or "cancelled" (1), or that cannot be started, hands the request on to the
// in-editor chooser. Tests put a scripted chooser in place of both.
//
// Paths are the system's own UTF-8 text with "/" separators and are handed back exactly as the chooser
// gave them; a chooser answer that the framework string cannot hold unchanged is refused.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/CAttrValue.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CByteBuffer;
class CError;
class CObject;

// What a view asks for. A value: copied whole, both maps deep.
struct CFileDialogRequest {
    static constexpr int32_t kOpen = 0;
    static constexpr int32_t kSave = 1;
    static constexpr int32_t kFolder = 2;

    int32_t mode = kOpen;           // 0 open a file, 1 save a file, 2 choose a folder; others refused
    CString initialFolder = ".";    // "." or empty: the chooser's own choice
    CString fileName;               // proposed name (one file name)
    CString defaultExtension;       // without the dot; filled from the first filter when empty
    CMap<CString, CString> filters; // extension (without the dot) to description, in key order
    bool isMultiSelect = false;
    CString resultEvent; // raised on the requester with the result
    CAttrMap arguments;  // passed through into the result event
    CString folderKey;   // per-user 'adat' item that remembers the last folder; empty: none
    CString askingView;  // full name of the object that asked (set when queued): the in-editor chooser
                         // opens centred over its window
};

// How a chooser ended.
enum class CFileChooserOutcome { chosen, cancelled, failed };

class CFileChooserListener {
public:
    virtual ~CFileChooserListener() = default;
    // The chooser's end, on the thread that started it: the chosen texts (one full path, one folder, or
    // a folder followed by file names) for `chosen`, nothing otherwise.
    virtual void chooserFinished(CFileChooserOutcome outcome, const std::vector<std::string>& texts) = 0;
};

// One way of showing a dialog. The service starts one dialog at a time on a chooser.
class CFileChooser {
public:
    virtual ~CFileChooser() = default;
    // Starts the dialog for the adjusted request; false when it cannot be shown at all. The answer
    // comes through the listener exactly once (possibly before start returns).
    virtual bool start(const CFileDialogRequest& request, CFileChooserListener* listener) = 0;
    // The service goes away while a dialog runs: the listener must not be called any more.
    virtual void abandon() {}
};

// The desktop's chooser as a helper program: zenity or kdialog. The start folder handed to it is always
// absolute (the request's, else the home folder, else "/"), so no argument can read as an option; the
// proposed name is appended to it. Only options that every version of the helper accepts are passed.
class CHelperFileChooser : public CFileChooser {
public:
    enum class Kind { zenity, kdialog };
    // The largest answer read from a helper; the rest is dropped.
    static constexpr std::size_t kMaxOutput = 1 << 20;

    CHelperFileChooser(Kind kind, const std::string& programPath);
    ~CHelperFileChooser() override;

    bool start(const CFileDialogRequest& request, CFileChooserListener* listener) override;
    void abandon() override;

    // The arguments for a request (argv[0] is the program's path).
    std::vector<std::string> arguments(const CFileDialogRequest& request) const;
    // Splits a helper's answer into the chooser texts: one path, or a folder followed by the file names
    // when several files were chosen. False when the answer is empty or not text the framework can hold.
    static bool shapeAnswer(const std::string& output, std::vector<std::string>& texts);

    Kind kind() const { return m_kind; }
    const std::string& programPath() const { return m_path; }

private:
    static int onPump(void* self);
    void poll();
    void stop();

    Kind m_kind;
    std::string m_path;
    CFileChooserListener* m_listener = nullptr;
    int32_t m_pid = -1;
    int m_pidfd = -1;
    int m_output = -1;
    bool m_outputEnded = false;
    std::string m_text;
};

// A chooser that answers from a script, for tests: each start takes the next answer (a cancel when the
// script is empty) and records the request it was given.
class CScriptedFileChooser : public CFileChooser {
public:
    struct Answer {
        CFileChooserOutcome outcome = CFileChooserOutcome::cancelled;
        std::vector<std::string> texts;
    };
    bool start(const CFileDialogRequest& request, CFileChooserListener* listener) override;

    std::deque<Answer> script;
    std::vector<CFileDialogRequest> requests; // as started, oldest first
    bool isStartRefused = false;              // start answers false
};

class CFileDialog : public CFileChooserListener {
public:
    // The process's service.
    static CFileDialog& instance();

    // Looks for the helper choosers on PATH (zenity, else kdialog); nothing else. Returns null.
    CError* init();
    // Queues the request of the view (adjusted: the proposed name made one file name, the default
    // extension, the remembered folder); null when it is queued. Any thread with a message pump.
    static CError* createDialog(CObject* requester, const CFileDialogRequest& request);

    // The remembered folder of a folder item ('adat': one stream string).
    static CError* readFolderItem(const CByteBuffer& bytes, CString& folder);
    // The adjustments createDialog makes (the remembered folder aside).
    static void adjustRequest(CFileDialogRequest& request);
    // The result event's parameters for the texts of a chooser: false when they choose nothing.
    static bool shapeResult(const CFileDialogRequest& request, const std::vector<std::string>& texts,
                            CAttrMap& params, CString& path);

    // The in-editor chooser (not owned; null: none): used without a helper and when a helper fails.
    void setEditorChooser(CFileChooser* chooser);
    CFileChooser* editorChooser();
    // The absolute folder a chooser starts in: the request's when absolute, else the home folder, else
    // "/".
    static std::string startFolder(const CFileDialogRequest& request);
    // True when the text names one file in a folder: not empty, no '/', not "." or "..".
    static bool isOneFileName(const CString& name);
    // A chosen name as the result event names it: completed by the default extension when it has none.
    static CString completedName(const CFileDialogRequest& request, const CString& name);
    // For tests: a chooser used instead of every other (not owned; null restores them).
    void setChooserForTesting(CFileChooser* chooser);
    // The helper found by init (null without one).
    CHelperFileChooser* helperChooser() { return m_helper.get(); }
    // Requests queued or running.
    int32_t pendingCount();
    // For tests: forgets the requests without raising anything; the next id is 1 again.
    void resetForTesting();
    // The id the last queued request took (0 before the first).
    int32_t lastQueuedId();

    void chooserFinished(CFileChooserOutcome outcome, const std::vector<std::string>& texts) override;

    CFileDialog() = default;
    ~CFileDialog() override;
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

private:
    struct Entry;

    static void onRunTask(void* context);
    void runDue(int32_t id);
    void startOn(CFileChooser* chooser, int32_t id);
    void finish(int32_t id, CFileChooserOutcome outcome, const std::vector<std::string>& texts);
    void sendResult(const Entry& entry, const std::vector<std::string>& texts);
    void armHead();

    sys::CriticalSection m_lock{4000}; // guards the fields below
    std::map<int32_t, std::shared_ptr<Entry>> m_requests;
    std::deque<int32_t> m_order; // waiting and running ids, oldest first
    int32_t m_nextId = 1;
    int32_t m_running = 0; // the id whose dialog runs, 0 none
    CFileChooser* m_runningChooser = nullptr;
    bool m_isOnHelper = false;
    std::unique_ptr<CHelperFileChooser> m_helper;
    CFileChooser* m_editorChooser = nullptr;
    CFileChooser* m_testChooser = nullptr;
};

} // namespace qor
