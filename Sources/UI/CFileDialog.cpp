/*
 * Queues file dialog requests for the whole process and runs them one at a time, either through a
 * desktop helper program (zenity or kdialog) that is spawned and watched through the message pump,
 * or through a scripted chooser in tests. createDialog adjusts a request, loads its remembered
 * folder, gives it an id and a pump task carrying that id, stores it under m_lock and arms the
 * oldest queued request. When that task runs, runDue picks the test chooser, else the helper, else
 * the in-editor chooser, and startOn starts it with the service as listener. chooserFinished hands
 * a failed helper run on to the in-editor chooser once; otherwise finish drops the entry, posts
 * the result for a choice and arms the next request. The lock is released before any chooser, pump
 * task or notify call.
 */
#include "UI/CFileDialog.h"

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Platform/Files.h"
#include "Platform/MessagePump.h"
#include "Platform/Process.h"
#include "Platform/PumpTask.h"

namespace qor {

namespace {

// Concatenation used for log lines and for numbered result keys such as "filename2".
CString joined(const char* a, const CString& b) {
    CString s(a);
    s.append(b);
    return s;
}

// shapeAnswer converts through this and back, so a line that does not survive the round trip is
// refused.
CString fromUtf8(const std::string& text) {
    CString s;
    s.assignUtf8(text.c_str());
    return s;
}

// The text after the last '.' of a name; empty without one.
CString extensionOf(const CString& name) {
    // Keeps the last dot seen, so "a.tar.gz" gives "gz" and ".bashrc" gives "bashrc".
    int dot = -1;
    for (int i = 0; i < name.length(); ++i)
        if (name.charAt(i) == '.') dot = i;
    return dot < 0 ? CString() : name.mid(dot + 1);
}

// A name completed by the default extension when it has none.
void completeName(const CFileDialogRequest& request, CString& name, CString& ext) {
    // ext always ends up holding the final extension: "report" with default "txt" becomes
    // "report.txt" and ext "txt"; "report.csv" is left alone and ext is "csv".
    ext = extensionOf(name);
    if (ext.isEmpty() && !request.defaultExtension.isEmpty()) {
        ext = request.defaultExtension;
        name.appendText(".");
        name.append(ext);
    }
}

// startFolder returns at least "/", so back() always has a character to read. With "/home/u/docs"
// and "a.txt" this gives "/home/u/docs/a.txt".
std::string joinedStart(const CFileDialogRequest& request) {
    std::string start = CFileDialog::startFolder(request);
    if (start.back() != '/') start += '/';
    // Folder mode hands over the folder alone; any proposed name is left out.
    if (request.mode != CFileDialogRequest::kFolder) start += request.fileName.toUtf8();
    return start;
}

// The filters with the default extension's first (the one a helper shows at the start).
std::vector<std::pair<std::string, std::string>> orderedFilters(const CFileDialogRequest& request) {
    // The map is walked in key order and only the default's pair is moved to the front: filters
    // {csv, txt} with default "txt" give txt, csv.
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = request.filters.begin(); it; ++it) {
        std::pair<std::string, std::string> f{it->key.toUtf8(), it->value.toUtf8()};
        if (it->key == request.defaultExtension)
            out.insert(out.begin(), f);
        else
            out.push_back(f);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Helper chooser

CHelperFileChooser::CHelperFileChooser(Kind kind, const std::string& programPath)
    : m_kind(kind), m_path(programPath) {}

// Kills and reaps a running helper and removes its pump descriptors, so no pump callback reaches
// this object after it is gone.
CHelperFileChooser::~CHelperFileChooser() {
    abandon();
}

std::vector<std::string> CHelperFileChooser::arguments(const CFileDialogRequest& request) const {
    std::vector<std::string> argv{m_path};
    // Several files can only be chosen when opening; save and folder modes ignore isMultiSelect.
    const bool multi = request.mode == CFileDialogRequest::kOpen && request.isMultiSelect;
    const auto filters = orderedFilters(request);
    if (m_kind == Kind::zenity) {
        argv.push_back("--file-selection");
        if (request.mode == CFileDialogRequest::kSave) {
            // An existing file is replaced only after the user agrees (newer versions always ask and
            // accept the option as a no-op).
            argv.push_back("--save");
            argv.push_back("--confirm-overwrite");
        }
        if (request.mode == CFileDialogRequest::kFolder) argv.push_back("--directory");
        if (multi) {
            argv.push_back("--multiple");
            // One path per line, the same shape kdialog's --separate-output gives, so shapeAnswer
            // handles both helpers alike.
            argv.push_back("--separator=\n");
        }
        // Start path and proposed name go in one argument that begins with the option, so neither
        // can be taken for an option.
        argv.push_back("--filename=" + joinedStart(request));
        if (request.mode != CFileDialogRequest::kFolder) {
            for (const auto& [ext, description] : filters) {
                // An empty extension key matches every file. Extension "txt" with description
                // "Text" gives "--file-filter=Text (*.txt) | *.txt".
                const std::string pattern = ext.empty() ? "*" : "*." + ext;
                argv.push_back("--file-filter=" + description + " (" + pattern + ") | " + pattern);
            }
        }
    } else {
        // kdialog has no option like zenity's --confirm-overwrite: its save dialog asks before an
        // existing file is replaced by itself, and an option it does not know would end it with an
        // error (the in-editor chooser would then take over).
        if (multi) {
            argv.push_back("--multiple");
            argv.push_back("--separate-output");
        }
        // The mode picks kdialog's operation; the start path follows as its own argument.
        argv.push_back(request.mode == CFileDialogRequest::kSave     ? "--getsavefilename"
                       : request.mode == CFileDialogRequest::kFolder ? "--getexistingdirectory"
                                                                     : "--getopenfilename");
        argv.push_back(joinedStart(request));
        // kdialog takes every filter in one argument, one "pattern|description" per line, e.g.
        // "*.txt|Text" then "*.csv|CSV".
        if (request.mode != CFileDialogRequest::kFolder && !filters.empty()) {
            std::string filterText;
            for (const auto& [ext, description] : filters) {
                if (!filterText.empty()) filterText += '\n';
                filterText += (ext.empty() ? "*" : "*." + ext) + "|" + description;
            }
            argv.push_back(filterText);
        }
    }
    return argv;
}

// Empty lines are dropped, so a trailing newline or blank output adds nothing; output of only
// newlines yields no lines.
bool CHelperFileChooser::shapeAnswer(const std::string& output, std::vector<std::string>& texts) {
    texts.clear();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        if (end > start) lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    // An answer with no lines is refused; poll then tells a cancel from a failure by the exit
    // status and the raw text.
    if (lines.empty()) return false;
    for (const std::string& line : lines) {
        // A path the framework string would change is refused rather than handed back altered.
        if (line.find('\0') != std::string::npos || fromUtf8(line).toUtf8() != line) return false;
    }
    // A single line is one full path, or the chosen folder, and goes back unchanged.
    if (lines.size() == 1) {
        texts = lines;
        return true;
    }
    // Several files: their folder, then the names.
    const std::size_t slash = lines[0].rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = lines[0].substr(0, slash == 0 ? 1 : slash);
    texts.push_back(folder);
    for (const std::string& line : lines) {
        const std::size_t s = line.rfind('/');
        // Every line, the first included, must lie in that same folder or the whole answer is
        // refused; each contributes its name.
        if (s == std::string::npos || line.substr(0, s == 0 ? 1 : s) != folder) return false;
        texts.push_back(line.substr(s + 1));
    }
    return true;
}

// stop first drops the descriptors and listener left from an earlier run.
bool CHelperFileChooser::start(const CFileDialogRequest& request, CFileChooserListener* listener) {
    stop();
    sys::SpawnedProgram started;
    // A nonzero result means nothing was started and no state has changed; the service treats
    // false as a failed helper.
    if (sys::spawnProgram(arguments(request), true, started) != 0) return false;
    m_listener = listener;
    m_pid = started.pid;
    m_pidfd = started.pidfd;
    m_output = started.output;
    m_outputEnded = false;
    m_text.clear();
    // Both descriptors wake the pump; the callback reads and reaps without waiting.
    sys::addPumpDescriptor(m_output, &CHelperFileChooser::onPump, this);
    // Without a pidfd only the output descriptor wakes the pump, so poll then runs when output
    // arrives or the pipe closes.
    if (m_pidfd >= 0) sys::addPumpDescriptor(m_pidfd, &CHelperFileChooser::onPump, this);
    return true;
}

// Pump trampoline: the registered context is the chooser itself.
int CHelperFileChooser::onPump(void* self) {
    static_cast<CHelperFileChooser*>(self)->poll();
    return 0;
}

// Each wake reads what output is available, capped at kMaxOutput, then tries to reap without
// blocking; a reap result of 0 means the helper still runs and poll waits for the next wake.
void CHelperFileChooser::poll() {
    if (m_pid < 0) return;
    if (m_output >= 0 && !m_outputEnded) {
        // A read error ends reading for good, so a broken pipe is not read again on later wakes.
        if (sys::readAvailable(m_output, m_text, kMaxOutput, m_outputEnded) != 0) m_outputEnded = true;
    }
    int status = 0;
    const int reaped = sys::reapProgram(m_pid, status);
    if (reaped == 0) return;
    // Picks up output written just before the helper exited that the earlier read did not see.
    if (m_output >= 0 && !m_outputEnded) sys::readAvailable(m_output, m_text, kMaxOutput, m_outputEnded);
    // Text and listener are taken out before stop clears the listener, and the listener is called
    // last, after the chooser is back to idle.
    m_pid = -1;
    std::string text;
    text.swap(m_text);
    CFileChooserListener* listener = m_listener;
    stop();
    std::vector<std::string> texts;
    CFileChooserOutcome outcome = CFileChooserOutcome::failed;
    // Status 0 with a usable answer is chosen; status 0 with nothing but newlines is a cancel;
    // status 0 with unusable text, any status other than 0 or 1, or a failed reap is a failure.
    if (reaped > 0 && status == 0) {
        outcome = shapeAnswer(text, texts) ? CFileChooserOutcome::chosen : CFileChooserOutcome::failed;
        if (outcome == CFileChooserOutcome::failed && text.find_first_not_of('\n') == std::string::npos)
            outcome = CFileChooserOutcome::cancelled; // nothing chosen
    } else if (reaped > 0 && status == 1) {
        outcome = CFileChooserOutcome::cancelled;
    }
    if (outcome == CFileChooserOutcome::failed)
        debugLog(joined("File chooser helper failed, status ", CString::fromInt(status)));
    if (listener) listener->chooserFinished(outcome, texts);
}

// Descriptors leave the pump before they are closed, so the pump never waits on a closed
// descriptor; m_pid is not touched here.
void CHelperFileChooser::stop() {
    if (m_output >= 0) sys::removePumpDescriptor(m_output);
    if (m_pidfd >= 0) sys::removePumpDescriptor(m_pidfd);
    sys::closeDescriptor(m_output);
    sys::closeDescriptor(m_pidfd);
    m_listener = nullptr;
}

// Kills the helper and waits for it, so it does not outlive the chooser and no answer comes back
// later.
void CHelperFileChooser::abandon() {
    if (m_pid >= 0) {
        sys::killProgram(m_pid);
        int status = 0;
        sys::waitProgram(m_pid, status);
        m_pid = -1;
    }
    stop();
}

// ---------------------------------------------------------------------------------------------------
// Scripted chooser

bool CScriptedFileChooser::start(const CFileDialogRequest& request, CFileChooserListener* listener) {
    // A refused start records nothing and does not call the listener.
    if (isStartRefused) return false;
    requests.push_back(request);
    // With an empty script the default Answer is used: a cancel with no texts.
    Answer answer;
    if (!script.empty()) {
        answer = script.front();
        script.pop_front();
    }
    // The answer arrives before start returns, which the listener contract allows.
    listener->chooserFinished(answer.outcome, answer.texts);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Service

struct CFileDialog::Entry {
    // Id in m_requests and m_order; never 0, which means nothing is running.
    int32_t id = 0;
    // The adjusted request, with the remembered folder and askingView filled in.
    CFileDialogRequest request;
    CString requester;
    int32_t notifyServerId = 0;
    // Runs onRunTask with the id as context when armed and the requester's thread pumps.
    std::unique_ptr<sys::PumpTask> task; // on the requester's thread
};

CFileDialog& CFileDialog::instance() {
    // Created once and never deleted, so its destructor does not run at process exit.
    static CFileDialog* service = new CFileDialog;
    return *service;
}

CFileDialog::~CFileDialog() {
    // Stops a running chooser from calling back into a service that is going away.
    if (m_runningChooser) m_runningChooser->abandon();
}

CError* CFileDialog::init() {
    std::string path;
    sys::ScopedLock lock(m_lock);
    // A helper dialog that runs keeps its chooser.
    if (m_running != 0 && m_isOnHelper) return nullptr;
    // zenity is preferred; with neither helper present, every dialog goes to the in-editor
    // chooser.
    if (sys::findProgramOnPath("zenity", path))
        m_helper = std::make_unique<CHelperFileChooser>(CHelperFileChooser::Kind::zenity, path);
    else if (sys::findProgramOnPath("kdialog", path))
        m_helper = std::make_unique<CHelperFileChooser>(CHelperFileChooser::Kind::kdialog, path);
    else
        m_helper.reset();
    return nullptr;
}

void CFileDialog::setEditorChooser(CFileChooser* chooser) {
    sys::ScopedLock lock(m_lock);
    m_editorChooser = chooser;
}

CFileChooser* CFileDialog::editorChooser() {
    sys::ScopedLock lock(m_lock);
    return m_editorChooser;
}

// The folder a helper starts in: absolute, so that nothing after it can read as an option.
std::string CFileDialog::startFolder(const CFileDialogRequest& request) {
    // Relative folders, "." and empty all fall back: "." gives $HOME, and an unset or relative
    // HOME gives "/".
    std::string folder = request.initialFolder.toUtf8();
    if (!folder.empty() && folder[0] == '/') return folder;
    std::string home;
    if (sys::environmentValue("HOME", home) && !home.empty() && home[0] == '/') return home;
    return "/";
}

bool CFileDialog::isOneFileName(const CString& name) {
    // "a.txt" passes; "docs/a.txt", "." and ".." do not.
    return !name.isEmpty() && name.find('/') < 0 && !name.equalsText(".") && !name.equalsText("..");
}

CString CFileDialog::completedName(const CFileDialogRequest& request, const CString& name) {
    CString completed(name);
    CString ext;
    completeName(request, completed, ext);
    return completed;
}

void CFileDialog::setChooserForTesting(CFileChooser* chooser) {
    sys::ScopedLock lock(m_lock);
    m_testChooser = chooser;
}

int32_t CFileDialog::pendingCount() {
    sys::ScopedLock lock(m_lock);
    return int32_t(m_requests.size());
}

void CFileDialog::resetForTesting() {
    // Entries are moved out under the lock and destroyed after it is released, together with their
    // pump tasks. A running chooser is not abandoned; its later answer finds m_running at 0 and is
    // ignored.
    std::map<int32_t, std::shared_ptr<Entry>> dropped;
    {
        sys::ScopedLock lock(m_lock);
        dropped.swap(m_requests);
        m_order.clear();
        m_running = 0;
        m_runningChooser = nullptr;
        m_nextId = 1;
    }
}

int32_t CFileDialog::lastQueuedId() {
    sys::ScopedLock lock(m_lock);
    // Ids start at 1, so this is 0 before any request is queued.
    return m_nextId - 1;
}

CError* CFileDialog::readFolderItem(const CByteBuffer& bytes, CString& folder) {
    // The folder item holds one stream string, as sendResult writes it.
    CMemoryReader reader(bytes.data(), bytes.size());
    if (CError* error = reader.readString(folder)) return passError(error);
    return nullptr;
}

void CFileDialog::adjustRequest(CFileDialogRequest& request) {
    CString& name = request.fileName;
    // In save mode each of these characters becomes a space: "a/b?.txt" becomes "a b .txt", which
    // then passes as one file name.
    if (request.mode == CFileDialogRequest::kSave) {
        for (int i = 0; i < name.length(); ++i) {
            const uint32_t c = name.charAt(i);
            if (c == '|' || c == '\\' || c == '/' || c == '*' || c == '"' || c == '>' || c == '<' || c == '?')
                name.replace(i, 1, " ");
        }
    }
    // A proposed name is one file name: never a path, never a step up or in place.
    if (!isOneFileName(name)) name = CString();
    // The first filter in key order becomes the default: filters {csv, txt} give "csv".
    if (request.defaultExtension.isEmpty() && request.filters.count() > 0)
        request.defaultExtension = request.filters.begin()->key;
}

CError* CFileDialog::createDialog(CObject* requester, const CFileDialogRequest& request) {
    // A null requester queues nothing and still returns null.
    if (!requester) return nullptr;
    auto entry = std::make_shared<Entry>();
    entry->request = request;
    adjustRequest(entry->request);
    CFileDialogRequest& adjusted = entry->request;
    if (!adjusted.folderKey.isEmpty()) {
        CByteBuffer data;
        // A stored folder that is empty, unreadable or no longer a folder leaves the request's own
        // initialFolder in place.
        CLocalData::instance().load(adjusted.folderKey, data, CApplicationData::kTypeData, false);
        if (data.size() > 0) {
            CString folder;
            if (CError* error = readFolderItem(data, folder)) {
                // An unreadable remembered folder is forgotten for this dialog, not a failure.
                logAndFree(passError(error, adjusted.folderKey));
            } else if (!sys::isFolder(folder.toUtf8())) {
                debugLog(joined("Remembered folder is gone: ", folder));
            } else {
                adjusted.initialFolder = folder;
            }
        }
    }
    // The result is later posted by this name through the notify server recorded here, so the
    // requester object itself is not kept.
    entry->requester = requester->fullName;
    adjusted.askingView = requester->fullName;
    entry->notifyServerId = requester->getNotifyServerId();
    CFileDialog& self = instance();
    int32_t id = 0;
    {
        sys::ScopedLock lock(self.m_lock);
        // Ids are taken under the lock, so concurrent requests from different threads get
        // distinct, increasing ids.
        id = self.m_nextId++;
    }
    entry->id = id;
    // The task names its request by id, so a late run of it finds nothing rather than a freed entry.
    entry->task = std::make_unique<sys::PumpTask>(&CFileDialog::onRunTask,
                                                  reinterpret_cast<void*>(static_cast<intptr_t>(id)));
    // On failure the entry is dropped before it is stored; its id is used up but never queued.
    if (!entry->task->isValid())
        return raiseError(requester->fullName,
                          "@qorstr_CFileDialog_createDialog_Queue Unable to queue the file dialog.");
    {
        sys::ScopedLock lock(self.m_lock);
        self.m_requests[id] = entry;
        self.m_order.push_back(id);
    }
    // Starts the new request at once only when nothing runs and it is the oldest; otherwise finish
    // arms it later.
    self.armHead();
    return nullptr;
}

// Only the oldest request's task is armed, and only while no dialog runs; arming happens outside
// the lock.
void CFileDialog::armHead() {
    std::shared_ptr<Entry> head;
    {
        sys::ScopedLock lock(m_lock);
        if (m_running != 0 || m_order.empty()) return;
        auto it = m_requests.find(m_order.front());
        if (it == m_requests.end()) return;
        head = it->second;
    }
    if (head->task) head->task->arm();
}

void CFileDialog::onRunTask(void* context) {
    // The context carries the id itself, not a pointer to an entry.
    instance().runDue(static_cast<int32_t>(reinterpret_cast<intptr_t>(context)));
}

void CFileDialog::runDue(int32_t id) {
    CFileChooser* chooser = nullptr;
    {
        sys::ScopedLock lock(m_lock);
        // A task run for an id that is not first in line, or while another dialog runs, does
        // nothing; finish re-arms the head.
        if (m_running != 0 || m_order.empty() || m_order.front() != id) return;
        if (m_requests.find(id) == m_requests.end()) return;
        m_running = id;
        // Chooser order: the test chooser, else the helper, else the in-editor chooser;
        // m_isOnHelper marks the one case that may fall back.
        chooser = m_testChooser;
        m_isOnHelper = false;
        if (!chooser && m_helper) {
            chooser = m_helper.get();
            m_isOnHelper = true;
        }
        if (!chooser) chooser = m_editorChooser;
    }
    startOn(chooser, id);
}

void CFileDialog::startOn(CFileChooser* chooser, int32_t id) {
    std::shared_ptr<Entry> entry;
    {
        sys::ScopedLock lock(m_lock);
        auto it = m_requests.find(id);
        if (it != m_requests.end()) entry = it->second;
        // Recorded so the destructor can abandon the chooser that runs.
        m_runningChooser = chooser;
    }
    if (!entry) return;
    const int32_t mode = entry->request.mode;
    // A bad mode fails through finish directly, so it never falls back to the in-editor chooser.
    if (mode < CFileDialogRequest::kOpen || mode > CFileDialogRequest::kFolder) {
        logAndFree(raiseError(entry->requester,
                              "@qorstr_CFileDialog_handleEvent_InvalidMode Invalid file dialog mode."));
        finish(id, CFileChooserOutcome::failed, {});
        return;
    }
    // Without any chooser the dialog counts as cancelled, so the requester receives nothing.
    if (!chooser) {
        debugLog(joined("No file chooser for the dialog of ", entry->requester));
        finish(id, CFileChooserOutcome::cancelled, {});
        return;
    }
    // A refused start goes through chooserFinished so that a helper that cannot be spawned still
    // falls back to the in-editor chooser.
    if (!chooser->start(entry->request, this)) chooserFinished(CFileChooserOutcome::failed, {});
}

void CFileDialog::chooserFinished(CFileChooserOutcome outcome, const std::vector<std::string>& texts) {
    int32_t id = 0;
    CFileChooser* fallback = nullptr;
    {
        sys::ScopedLock lock(m_lock);
        id = m_running;
        // m_isOnHelper is cleared, so the fallback happens at most once; a failing or missing
        // in-editor chooser ends the request as failed.
        if (outcome == CFileChooserOutcome::failed && m_isOnHelper) {
            m_isOnHelper = false;
            fallback = m_editorChooser;
        }
    }
    // 0 means no dialog is running, e.g. after resetForTesting; such an answer is dropped.
    if (id == 0) return;
    if (fallback) {
        startOn(fallback, id);
        return;
    }
    finish(id, outcome, texts);
}

void CFileDialog::finish(int32_t id, CFileChooserOutcome outcome, const std::vector<std::string>& texts) {
    std::shared_ptr<Entry> entry;
    {
        sys::ScopedLock lock(m_lock);
        auto it = m_requests.find(id);
        if (it != m_requests.end()) {
            entry = it->second;
            m_requests.erase(it);
        }
        std::erase(m_order, id);
        if (m_running == id) {
            m_running = 0;
            m_runningChooser = nullptr;
        }
    }
    // Only a choice is posted; cancelled and failed dialogs raise nothing. Arming afterwards
    // starts the next waiting request.
    if (entry && outcome == CFileChooserOutcome::chosen) sendResult(*entry, texts);
    armHead();
    // The entry (and its task, on this thread) goes last: the task may be the one running now.
}

bool CFileDialog::shapeResult(const CFileDialogRequest& request, const std::vector<std::string>& texts,
                              CAttrMap& params, CString& path) {
    // A missing or empty first text chooses nothing; it also ensures path has a last character to
    // check below.
    if (texts.empty() || texts[0].empty()) return false;
    // Result keys are written over the request's own arguments and replace any with the same name.
    params = request.arguments;
    path = fromUtf8(texts[0]);
    // Several files: texts {"/home/u", "a", "b.csv"} with default "txt" give path "/home/u/",
    // filename1 "a.txt", extension1 "txt", filename2 "b.csv", extension2 "csv" and filecount 2.
    if (texts.size() >= 2) {
        if (path.charAt(path.length() - 1) != '/') path.appendText("/");
        int32_t n = 0;
        for (std::size_t i = 1; i < texts.size(); ++i) {
            CString name = fromUtf8(texts[i]);
            CString ext;
            completeName(request, name, ext);
            ++n;
            const CString number = CString::fromInt(n);
            params.findOrInsert(joined("filename", number)).setString(name);
            params.findOrInsert(joined("extension", number)).setString(ext);
        }
        params.findOrInsertText("filecount").setInt(n);
    } else {
        CString name;
        CString ext;
        // In folder mode the chosen folder stays whole in path and the name and extension are
        // empty.
        if (request.mode != CFileDialogRequest::kFolder) {
            int slash = -1;
            for (int i = 0; i < path.length(); ++i)
                if (path.charAt(i) == '/') slash = i;
            // "/home/u/r" gives path "/home/u/" and name "r", completed to "r.txt"; a text without
            // '/' becomes the name and leaves path empty.
            if (slash < 0) {
                name = path;
                path = CString();
            } else {
                name = path.mid(slash + 1);
                path = path.mid(0, slash + 1);
            }
            if (!name.isEmpty()) completeName(request, name, ext);
        }
        // A multi-select request answered with one file still gets numbered keys and filecount 1,
        // so its receiver reads one shape.
        if (request.isMultiSelect) {
            params.findOrInsertText("filecount").setInt(1);
            params.findOrInsertText("filename1").setString(name);
            params.findOrInsertText("extension1").setString(ext);
        } else {
            params.findOrInsertText("filename").setString(name);
            params.findOrInsertText("extension").setString(ext);
        }
    }
    params.findOrInsertText("path").setString(path);
    return true;
}

void CFileDialog::sendResult(const Entry& entry, const std::vector<std::string>& texts) {
    CAttrMap params;
    CString path;
    if (!shapeResult(entry.request, texts, params, path)) return;
    // The remembered folder is the result path: the containing folder with a trailing slash for
    // files, the chosen folder in folder mode.
    if (!entry.request.folderKey.isEmpty()) {
        CMemoryWriteBuffer buffer;
        // A failed write only skips remembering the folder; the result is still posted.
        if (CError* error = buffer.writeString(path)) {
            logAndFree(error);
        } else {
            CByteBuffer bytes;
            buffer.getData(bytes, true);
            CLocalData::instance().save(entry.request.folderKey, bytes, this, CApplicationData::kTypeData);
        }
    }
    // The result event goes to the requester by name through the notify server recorded when it
    // was queued; any error is logged, not returned.
    logAndFree(
        CNotifyServer::notifyById(entry.notifyServerId, entry.requester, entry.request.resultEvent, &params));
}

} // namespace qor
