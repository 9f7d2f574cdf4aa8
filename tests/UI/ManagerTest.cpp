// The preset manager's subsystem (label "manager"): the file-dialog service in this file, the bank and
// preset files in ManagerFilesCases.cpp, the editing operations, the shared banks and the plug-in
// control in ManagerEditCases.cpp.
//
// File dialogs: requests are adjusted when queued and run one at a time after the asking handler has
// returned; the answers are shaped into the result event; folders are remembered per key; the desktop
// helpers (fake zenity and kdialog scripts on a PATH of their own) get every text as one argument.
#include "ManagerSupport.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace mgrtest;
using qor::CFileDialog;
using qor::CFileDialogRequest;
using qor::CString;

namespace {

// Records the result events it listens to, with their parameters.
class ResultLog : public qor::CObject {
public:
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CObject::registerHandlers(d);
        // Every parameter becomes a string in one map per event. The listener bookkeeping keys and
        // "sender" are skipped, so results can be compared with expected maps that name only the
        // dialog's own keys.
        d->setParamEventHandler(CString("log"), [](qor::CObject* o, qor::CAttrMap* params) -> qor::CError* {
            std::map<std::string, std::string> got;
            for (auto it = params->begin(); it; ++it) {
                const std::string key = it->key.toUtf8();
                if (key == "listener" || key == "listener-id" || key == "listener-proc" || key == "sender") continue;
                got[key] = it->value.getString().toUtf8();
            }
            static_cast<ResultLog*>(o)->results.push_back(got);
            return nullptr;
        });
    }
    // Listens on this object's own name, because the dialog raises the result event on the object
    // that asked for it.
    void follow(const char* event) { listenObject(fullName, CString(event), CString("log")); }
    std::vector<std::map<std::string, std::string>> results;
};

const qor::CCreatorEntry* dialogTestTable() {
    // Registered in Dialogs::SetUp so "test:result-log" can be made by name.
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:result-log", ResultLog), QOR_CREATOR_END};
    return table;
}

using Answer = qor::CScriptedFileChooser::Answer;
using Outcome = qor::CFileChooserOutcome;

Answer chosenAnswer(std::vector<std::string> texts) {
    // A default Answer{}, used in the scripts below, leaves the outcome unset, and no result event
    // follows it.
    Answer a;
    a.outcome = Outcome::chosen;
    a.texts = std::move(texts);
    return a;
}

// Mode 1 is the save mode (zenity is given --save for it). The "cbf" filter becomes the default
// extension once adjustRequest runs.
CFileDialogRequest bankRequest(int32_t mode, const char* name = "") {
    CFileDialogRequest r;
    r.mode = mode;
    r.fileName = CString(name);
    r.filters.findOrInsert(CString("cbf"))->value = CString("Compressed bank files");
    r.resultEvent = CString("on-bank-save");
    return r;
}

class Dialogs : public ManagerTree {
protected:
    void SetUp() override {
        ManagerTree::SetUp();
        // The requester follows "on-bank-save", the result event bankRequest sets, so every
        // delivered answer lands in log->results.
        ASSERT_EQ(qor::buildClassRegistry({dialogTestTable()}), nullptr);
        log = make<ResultLog>(ui, "test:result-log", "requester", {});
        log->follow("on-bank-save");
    }
    ResultLog* log = nullptr;
};

} // namespace

TEST_F(Dialogs, SaveNameIsSanitisedAndOneFileName) {
    struct Case {
        int32_t mode;
        const char* name;
        const char* proposed;
    } cases[] = {
        {1, "Bank: A/B?", "Bank: A B "}, {1, "a|b\\c*d\"e>f<g", "a b c d e f g"}, {1, ".", ""}, {1, "..", ""},
        {0, "a/b", ""},                  {0, "..", ""},                          {0, "x:y?", "x:y?"},
        {1, "$(touch x)", "$(touch x)"},
    };
    for (const Case& c : cases) {
        CFileDialogRequest r = bankRequest(c.mode, c.name);
        CFileDialog::adjustRequest(r);
        // The name is streamed so a failing case shows which input it came from.
        EXPECT_EQ(r.fileName.toUtf8(), c.proposed) << c.name;
        EXPECT_EQ(r.defaultExtension.toUtf8(), "cbf");
    }
}

// A saved name without an extension gets the default one: "/home/u/Banks/Live" becomes path
// "/home/u/Banks/" with "Live.cbf". In multi-select, the first text is the folder and later texts
// are numbered from 1 with a filecount; a single full path is split into folder and name. Mode 2
// keeps the whole text as the path with an empty filename.
TEST_F(Dialogs, ResultShaping) {
    struct Case {
        int32_t mode;
        bool multi;
        std::vector<std::string> texts;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {1, false, {"/home/u/Banks/Live"}, {{"path", "/home/u/Banks/"}, {"filename", "Live.cbf"}, {"extension", "cbf"}}},
        {0, false, {"/b/x.cpf"}, {{"path", "/b/"}, {"filename", "x.cpf"}, {"extension", "cpf"}}},
        // A backslash is a character of the name on this system: kept as it is.
        {0, false, {"/b/a\\b.cbf"}, {{"path", "/b/"}, {"filename", "a\\b.cbf"}, {"extension", "cbf"}}},
        {0, true, {"/P", "a.cpf", "b.cpf"},
         {{"path", "/P/"}, {"filename1", "a.cpf"}, {"extension1", "cpf"}, {"filename2", "b.cpf"},
          {"extension2", "cpf"}, {"filecount", "2"}}},
        {0, true, {"/P/a.cpf"}, {{"path", "/P/"}, {"filename1", "a.cpf"}, {"extension1", "cpf"}, {"filecount", "1"}}},
        {2, false, {"/data/Ü"}, {{"path", "/data/Ü"}, {"filename", ""}, {"extension", ""}}},
    };
    for (const Case& c : cases) {
        CFileDialogRequest r = bankRequest(c.mode);
        r.isMultiSelect = c.multi;
        // An argument set on the request must come through into the result unchanged.
        r.arguments.findOrInsertText("kept").setText("yes");
        CFileDialog::adjustRequest(r);
        qor::CAttrMap params;
        CString path;
        ASSERT_TRUE(CFileDialog::shapeResult(r, c.texts, params, path)) << c.texts[0];
        std::map<std::string, std::string> got;
        for (auto it = params.begin(); it; ++it)
            got[it->key.toUtf8()] = it->value.getString().toUtf8();
        std::map<std::string, std::string> expected = c.expected;
        expected["kept"] = "yes";
        EXPECT_EQ(got, expected) << c.texts[0];
    }
    // No texts, or a single empty text, is refused, so no result event can be built from it.
    qor::CAttrMap params;
    CString path;
    EXPECT_FALSE(CFileDialog::shapeResult(bankRequest(0), {}, params, path));
    EXPECT_FALSE(CFileDialog::shapeResult(bankRequest(0), {""}, params, path));
}

// The three names are queued with ids 1, 2 and 3, so the last queued id equals the count. None
// reaches the chooser until the pump runs. The scripted answers are used in order, and the middle,
// default answer yields no event.
TEST_F(Dialogs, RequestsRunAfterTheHandlerOneAtATimeWithIdsFromOne) {
    chooser.script = {chosenAnswer({"/tmp/A.cbf"}), Answer{}, chosenAnswer({"/tmp/C.cbf"})};
    for (const char* name : {"A", "B", "C"})
        ASSERT_EQ(errorText(CFileDialog::createDialog(log, bankRequest(1, name))), "");
    EXPECT_EQ(CFileDialog::instance().lastQueuedId(), 3);
    // Nothing runs inside the asking handler.
    EXPECT_TRUE(chooser.requests.empty());
    EXPECT_EQ(CFileDialog::instance().pendingCount(), 3);
    pump();
    ASSERT_EQ(chooser.requests.size(), 3u);
    EXPECT_EQ(chooser.requests[0].fileName.toUtf8(), "A");
    EXPECT_EQ(chooser.requests[1].fileName.toUtf8(), "B");
    EXPECT_EQ(chooser.requests[2].fileName.toUtf8(), "C");
    EXPECT_EQ(CFileDialog::instance().pendingCount(), 0);
    // The cancelled second one raised nothing.
    ASSERT_EQ(log->results.size(), 2u);
    EXPECT_EQ(log->results[0]["filename"], "A.cbf");
    EXPECT_EQ(log->results[0]["event-name"], "on-bank-save");
    EXPECT_EQ(log->results[1]["filename"], "C.cbf");
    // A mode that is none of the three is refused when due: no dialog, no event; the next one runs.
    chooser.script = {chosenAnswer({"/tmp/D.cbf"}), chosenAnswer({"/tmp/E.cbf"})};
    // Mode 3 is refused only when its turn comes and it never reaches the chooser, so four
    // requests are recorded. E therefore takes the first scripted answer, which is why the third
    // result's filename is "D.cbf".
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, bankRequest(3, "D"))), "");
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, bankRequest(1, "E"))), "");
    pump();
    ASSERT_EQ(chooser.requests.size(), 4u);
    EXPECT_EQ(chooser.requests[3].fileName.toUtf8(), "E");
    ASSERT_EQ(log->results.size(), 3u);
    EXPECT_EQ(log->results[2]["filename"], "D.cbf"); // the first scripted answer went to E
    EXPECT_EQ(CFileDialog::instance().pendingCount(), 0);
}

// Nothing is scripted for the first request, so it gets no chosen answer and stores nothing; the
// second therefore starts at ".". A chosen file stores its folder, with a trailing slash, as a
// string item under the request's folder key.
TEST_F(Dialogs, FolderMemory) {
    const std::string banks = files + "Banks";
    std::filesystem::create_directories(banks);
    CFileDialogRequest r = bankRequest(1, "Live");
    r.folderKey = CString("defpath-bank");
    // A cancelled dialog remembers nothing.
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, r)), "");
    pump();
    chooser.script = {chosenAnswer({banks + "/Live.cbf"})};
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, r)), "");
    pump();
    ASSERT_EQ(chooser.requests.size(), 2u);
    EXPECT_EQ(chooser.requests[1].initialFolder.toUtf8(), ".");
    qor::CByteBuffer item;
    qor::CLocalData::instance().load(CString("defpath-bank"), item, qor::CApplicationData::kTypeData, true);
    // The stored item is read back as one string, in the same form the dialog service writes it.
    qor::CMemoryReader reader(item.data(), item.size());
    CString stored;
    ASSERT_EQ(reader.readString(stored), nullptr);
    EXPECT_EQ(stored.toUtf8(), banks + "/");
    // The next request with that key starts there.
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, r)), "");
    pump();
    ASSERT_EQ(chooser.requests.size(), 3u);
    EXPECT_EQ(chooser.requests[2].initialFolder.toUtf8(), banks + "/");
    // A folder that has gone, or an item that cannot be read, is ignored: the dialog still runs.
    std::filesystem::remove_all(banks);
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, r)), "");
    const uint8_t bad[] = {0xff, 0xff, 0xff, 0x7f, 'x'};
    qor::CByteBuffer badItem;
    badItem.setSize(sizeof bad);
    std::memcpy(badItem.data(), bad, sizeof bad);
    qor::CLocalData::instance().save(CString("defpath-bank"), badItem, nullptr, qor::CApplicationData::kTypeData);
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, r)), "");
    pump();
    ASSERT_EQ(chooser.requests.size(), 5u);
    EXPECT_EQ(chooser.requests[3].initialFolder.toUtf8(), ".");
    EXPECT_EQ(chooser.requests[4].initialFolder.toUtf8(), ".");
}

// ---------------------------------------------------------------------------------------------------
// The desktop helpers

namespace {

// A fake helper: records its arguments (NUL-separated) and its folder, prints the answer file, exits with
// the code file's number.
void writeFakeHelper(const std::string& folder, const char* name) {
    // d is the script's own folder (everything before the last slash of $0), so the fake finds its
    // answer and code files wherever it is installed. Arguments are written NUL-separated so texts
    // holding spaces or newlines stay apart.
    const std::string path = folder + "/" + name;
    std::ofstream out(path);
    // Shell built-ins only: PATH holds nothing but the fakes.
    out << "#!/bin/sh\n"
           "d=\"${0%/*}\"\n"
           "printf '%s\\0' \"$@\" > \"$d/argv\"\n"
           "pwd > \"$d/cwd\"\n"
           "while IFS= read -r line; do printf '%s\\n' \"$line\"; done < \"$d/answer\"\n"
           "read -r code < \"$d/code\"\n"
           "exit \"$code\"\n";
    out.close();
    // Owner read, write and execute, so the helper can be started as a program.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::vector<std::string> recordedArgs(const std::string& folder) {
    const std::vector<uint8_t> bytes = readBytes(folder + "/argv");
    std::vector<std::string> out;
    std::string cur;
    // printf ends every argument with a NUL, so each one, including the last, is pushed when its
    // terminator is read.
    for (uint8_t b : bytes) {
        if (b == 0) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(char(b));
        }
    }
    return out;
}

class Helpers : public Dialogs {
protected:
    void SetUp() override {
        Dialogs::SetUp();
        // PATH is replaced by the fakes' folder, so init finds only the helpers a case writes. The
        // scripted chooser is removed so requests go to the helper, and the editor chooser is kept
        // for the fallback.
        const char* old = std::getenv("PATH");
        oldPath = old ? old : "";
        bin = files + "bin";
        std::filesystem::create_directories(bin);
        ::setenv("PATH", bin.c_str(), 1);
        CFileDialog::instance().setChooserForTesting(nullptr);
        CFileDialog::instance().setEditorChooser(&editor);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath.c_str(), 1);
        CFileDialog::instance().setEditorChooser(nullptr);
        ASSERT_EQ(errorText(CFileDialog::instance().init()), "");
        Dialogs::TearDown();
    }
    void answer(const std::string& text, int code) {
        // Written before each request; the fake prints the answer file and exits with the code it
        // reads.
        std::ofstream(bin + "/answer") << text;
        std::ofstream(bin + "/code") << code;
    }
    // Runs the pump until the requests are done (or 10 s pass).
    void runDialogs() {
        // Waits while requests are pending, up to 10 s. The final pump delivers result events
        // raised after the last request finished.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (CFileDialog::instance().pendingCount() > 0 && std::chrono::steady_clock::now() < end)
            qor::sys::waitAndPump(20);
        pump();
    }
    std::string oldPath;
    std::string bin;
    qor::CScriptedFileChooser editor; // the in-editor chooser's stand-in
};

} // namespace

TEST_F(Helpers, ZenityExitCodesAndArguments) {
    writeFakeHelper(bin, "zenity");
    // Only a zenity fake is in PATH, so init picks the zenity kind.
    ASSERT_EQ(errorText(CFileDialog::instance().init()), "");
    ASSERT_NE(CFileDialog::instance().helperChooser(), nullptr);
    EXPECT_EQ(CFileDialog::instance().helperChooser()->kind(), qor::CHelperFileChooser::Kind::zenity);

    CFileDialogRequest r = bankRequest(1, "Live");
    r.initialFolder = CString(files.c_str());
    // 0: chosen.
    answer(files + "Live.cbf\n", 0);
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, r)), "");
    runDialogs();
    // The start folder and the name without its extension form --filename, and the filter is given
    // as "description (*.ext) | *.ext".
    EXPECT_EQ(recordedArgs(bin), (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                                          "--filename=" + files + "Live",
                                                          "--file-filter=Compressed bank files (*.cbf) | *.cbf"}));
    ASSERT_EQ(log->results.size(), 1u);
    EXPECT_EQ(log->results[0]["path"], files);
    EXPECT_EQ(log->results[0]["filename"], "Live.cbf");
    // 1: cancelled, nothing raised, the in-editor chooser not asked.
    answer("", 1);
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, r)), "");
    runDialogs();
    EXPECT_EQ(log->results.size(), 1u);
    EXPECT_TRUE(editor.requests.empty());
    // 2: the helper failed: the in-editor chooser takes the request.
    answer("", 2);
    editor.script = {chosenAnswer({files + "Other.cbf"})};
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, r)), "");
    runDialogs();
    ASSERT_EQ(editor.requests.size(), 1u);
    // The fallback receives the same request, with the name as adjusted ("Live"), and its answer
    // is delivered as the result.
    EXPECT_EQ(editor.requests[0].fileName.toUtf8(), "Live");
    ASSERT_EQ(log->results.size(), 2u);
    EXPECT_EQ(log->results[1]["filename"], "Other.cbf");
}

// Only saving asks before an existing file is replaced.
TEST_F(Helpers, ZenityConfirmsOverwritingOnlyWhenSaving) {
    // Built directly with a path and only asked for its arguments, so no process runs.
    const qor::CHelperFileChooser zenity(qor::CHelperFileChooser::Kind::zenity, "/usr/bin/zenity");
    for (const int32_t mode : {CFileDialogRequest::kSave, CFileDialogRequest::kOpen, CFileDialogRequest::kFolder}) {
        CFileDialogRequest r = bankRequest(mode, "Live");
        r.initialFolder = CString(files.c_str());
        const std::vector<std::string> args = zenity.arguments(r);
        EXPECT_EQ(std::count(args.begin(), args.end(), "--confirm-overwrite"), mode == CFileDialogRequest::kSave ? 1 : 0)
            << "mode " << mode;
    }
}

TEST_F(Helpers, KdialogWhenNoZenityAndStartFolderAbsolute) {
    writeFakeHelper(bin, "kdialog");
    ASSERT_EQ(errorText(CFileDialog::instance().init()), "");
    ASSERT_NE(CFileDialog::instance().helperChooser(), nullptr);
    EXPECT_EQ(CFileDialog::instance().helperChooser()->kind(), qor::CHelperFileChooser::Kind::kdialog);
    // A name that would read as an option, in a request without a start folder: it follows the home folder.
    CFileDialogRequest r = bankRequest(1, "--help");
    answer(files + "a b.cbf\n", 0);
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, r)), "");
    runDialogs();
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(recordedArgs(bin), (std::vector<std::string>{"--getsavefilename", home + "/--help",
                                                          "*.cbf|Compressed bank files"}));
    ASSERT_EQ(log->results.size(), 1u);
    EXPECT_EQ(log->results[0]["filename"], "a b.cbf");
    // 1 cancels; 2 falls back.
    answer("", 1);
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, r)), "");
    runDialogs();
    EXPECT_TRUE(editor.requests.empty());
    // With an empty editor script, the fallback after exit code 2 produces no result, so the count
    // stays at 1.
    answer("", 2);
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, r)), "");
    runDialogs();
    EXPECT_EQ(editor.requests.size(), 1u);
    EXPECT_EQ(log->results.size(), 1u);
}

TEST_F(Helpers, NoHelperUsesTheEditorChooser) {
    // No fake is written, so init finds no helper and every request goes to the editor chooser.
    ASSERT_EQ(errorText(CFileDialog::instance().init()), "");
    EXPECT_EQ(CFileDialog::instance().helperChooser(), nullptr);
    editor.script = {chosenAnswer({files + "x.cbf"})};
    ASSERT_EQ(errorText(CFileDialog::createDialog(log, bankRequest(0))), "");
    runDialogs();
    EXPECT_EQ(editor.requests.size(), 1u);
    EXPECT_EQ(log->results.size(), 1u);
}

TEST_F(Helpers, ShellTextStaysOneLiteralArgument) {
    writeFakeHelper(bin, "zenity");
    ASSERT_EQ(errorText(CFileDialog::instance().init()), "");
    // The empty prefix makes the proposed file name exactly the bank's name.
    TestManager* m = manager("manager", {{"filename-prefix", ""}});
    qor::CAudioPresetBank* bank = new qor::CAudioPresetBank;
    bank->name = CString("$(touch x)");
    setBanks(m, {bank});
    m->bankRow = 2;
    ASSERT_EQ(errorText(m->runEvent(CString("preset-update"))), "");
    answer("", 1);
    ASSERT_EQ(errorText(m->runEvent(CString("bank-save"))), "");
    runDialogs();
    const std::vector<std::string> args = recordedArgs(bin);
    ASSERT_GE(args.size(), 4u);
    const std::string home = std::getenv("HOME");
    // The fourth argument carries the name unchanged after the home folder.
    EXPECT_EQ(args[3], "--filename=" + home + "/$(touch x)");
    const std::vector<uint8_t> cwdBytes = readBytes(bin + "/cwd");
    ASSERT_FALSE(cwdBytes.empty());
    // The last byte, pwd's newline, is dropped. If "x" exists in none of the helper's working
    // folder, the fakes' folder or the home folder, the command substitution was never run.
    const std::string cwd(cwdBytes.begin(), cwdBytes.end() - 1);
    EXPECT_FALSE(std::filesystem::exists(cwd + "/x"));
    EXPECT_FALSE(std::filesystem::exists(bin + "/x"));
    EXPECT_FALSE(std::filesystem::exists(home + "/x"));
}

TEST_F(Helpers, AnswerTheStringCannotHoldIsRefused) {
    std::vector<std::string> texts;
    // One line gives one text with the full path. Several lines give the shared folder, then each
    // name.
    EXPECT_TRUE(qor::CHelperFileChooser::shapeAnswer("/a/b.cbf\n", texts));
    EXPECT_EQ(texts, std::vector<std::string>{"/a/b.cbf"});
    EXPECT_TRUE(qor::CHelperFileChooser::shapeAnswer("/a/x.cpf\n/a/y.cpf\n", texts));
    EXPECT_EQ(texts, (std::vector<std::string>{"/a", "x.cpf", "y.cpf"}));
    // Invalid UTF-8, an empty answer, or names in different folders are refused instead of being
    // shaped.
    EXPECT_FALSE(qor::CHelperFileChooser::shapeAnswer("/a/\xff.cbf\n", texts)); // not UTF-8
    EXPECT_FALSE(qor::CHelperFileChooser::shapeAnswer("", texts));
    EXPECT_FALSE(qor::CHelperFileChooser::shapeAnswer("/a/x\n/b/y\n", texts)); // two folders
}
