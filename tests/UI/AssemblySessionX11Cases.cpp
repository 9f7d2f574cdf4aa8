// A scripted session with the built plug-in under a display (cases named X11; Xvfb): the command-line
// host's editor window (the host's library in this program, and the vsthost command itself), driven
// with XTest like a user's hand while the host logs the automation calls it receives. A band's point
// is found where the editor draws it: with the band raised and then lowered by the same step from the
// host, the point's flat picture is gone from both pictures, the moved point above it in one and below
// it in the other. Dragging it up is one begin-edit, rising automated values and one end-edit, and the
// host reads the last value back. The preset saved through the preset manager and the editor's chooser
// and loaded again after the band was dragged back brings the saved gain back. The other controls are
// found where the same description lays them out in this program (the assembly fixture).
//
// Every case has its own home and XDG folders, and a PATH on which no desktop dialog helper lives, so
// that the file dialogs open the editor's own chooser.
#include "Platform/X11/X11Window.h"
#include "AssemblySupport.h"
#include "AssemblyX11HostSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CViewCommand.h"
#include "VstHostEditor.h"
#include "VstHostLib.h"

#ifdef QOR_TESSARIN_GEQ

namespace {

namespace fs = std::filesystem;
using vsthost::CEditorHost;
using vsthost::CPlugin;
using vsthost::HostEdit;
using vsthost::Picture;
using asmtest::S;
using qortest::errorText;

// Where the in-process host puts its window on the screen, and where the pointer waits while pictures
// are taken (off the editor, so that nothing shows the pointer's hover).
constexpr int kSessionHostX = 40, kSessionHostY = 40;
constexpr int kParkX = 1270, kParkY = 1010;
// The band the session edits: the fourth band of the first channel group ("EQA3").
constexpr int32_t kBand = 3;
constexpr char kBandName[] = "EQA3";
// The steps by which the band is raised and lowered to find its point (normalised, around 0.5).
constexpr float kProbeStep = 0.25f;

struct Spot {
    int x = -1, y = -1;
    bool valid() const { return x >= 0 && y >= 0; }
};

std::ostream& operator<<(std::ostream& out, const Spot& s) {
    return out << "(" << s.x << ", " << s.y << ")";
}

// Which pixels differ between two pictures of the same size (one flag a pixel, row by row).
std::vector<uint8_t> changedPixels(const Picture& a, const Picture& b) {
    std::vector<uint8_t> changed;
    if (a.width != b.width || a.height != b.height || a.bgrx.size() != b.bgrx.size()) return changed;
    changed.resize(size_t(a.width) * size_t(a.height));
    for (size_t i = 0; i < changed.size(); ++i)
        changed[i] = std::memcmp(&a.bgrx[i * 4], &b.bgrx[i * 4], 3) != 0;
    return changed;
}

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1; // inclusive
};

// The bounding boxes of the 8-connected groups of set flags.
std::vector<Box> groupsOf(const std::vector<uint8_t>& flags, int width, int height) {
    std::vector<Box> boxes;
    std::vector<uint8_t> seen(flags.size(), 0);
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = size_t(y) * size_t(width) + size_t(x);
            if (!flags[at] || seen[at]) continue;
            Box box{x, y, x, y};
            seen[at] = 1;
            stack.assign(1, {x, y});
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                box.left = std::min(box.left, px), box.right = std::max(box.right, px);
                box.top = std::min(box.top, py), box.bottom = std::max(box.bottom, py);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                        const size_t n = size_t(ny) * size_t(width) + size_t(nx);
                        if (!flags[n] || seen[n]) continue;
                        seen[n] = 1;
                        stack.emplace_back(nx, ny);
                    }
            }
            boxes.push_back(box);
        }
    return boxes;
}

// Whether a flag is set in the columns left..right, in the rows from top to bottom.
bool anyIn(const std::vector<uint8_t>& flags, int width, int left, int right, int top, int bottom) {
    for (int y = std::max(top, 0); y <= bottom; ++y)
        for (int x = std::max(left, 0); x <= right && x < width; ++x)
            if (size_t(y) * size_t(width) + size_t(x) < flags.size() && flags[size_t(y) * size_t(width) + size_t(x)])
                return true;
    return false;
}

// The band point's centre at its flat place, from the pictures with the band at its flat value, raised
// and lowered by the same step. The point's flat picture is gone from both others: it is a group of
// the pixels that changed both ways, with what changed when raising above it and what changed when
// lowering below it, in its columns (a read-out whose text changes in place has nothing moved above
// and below it). The middle of that group's box is the point's centre.
Spot locatePoint(const Picture& flat, const Picture& raised, const Picture& lowered) {
    const std::vector<uint8_t> up = changedPixels(flat, raised), down = changedPixels(flat, lowered);
    if (up.empty() || down.empty()) return {};
    const int w = flat.width, h = flat.height;
    std::vector<uint8_t> both(up.size());
    for (size_t i = 0; i < both.size(); ++i)
        both[i] = up[i] && down[i];
    constexpr int kLeast = 3; // pixels the point must move at least
    Spot found;
    int foundSize = 0;
    for (const Box& b : groupsOf(both, w, h)) {
        if (!anyIn(up, w, b.left, b.right, 0, b.top - kLeast) || !anyIn(down, w, b.left, b.right, b.bottom + kLeast, h - 1))
            continue;
        const int size = (b.right - b.left + 1) * (b.bottom - b.top + 1);
        if (size > foundSize) {
            foundSize = size;
            found = {(b.left + b.right + 1) / 2, (b.top + b.bottom + 1) / 2};
        }
    }
    return found;
}

// What the edit log says in lines, for messages.
std::string describe(const std::vector<HostEdit>& edits) {
    std::string text;
    for (const HostEdit& e : edits)
        text += vsthost::formatHostEdit(e) + "\n";
    return text;
}

// The edits of one gesture on one parameter: exactly one begin-edit first, one end-edit last, only
// automated values of that parameter between them, each at least the one before and the last above the
// first (the point went up). Empty when all holds, else what does not.
std::string risingGesture(const std::vector<HostEdit>& edits, int32_t index) {
    if (edits.size() < 3) return "fewer than three calls";
    if (edits.front() != HostEdit{HostEdit::Kind::BeginEdit, index, 0.0f}) return "the first call is no begin-edit";
    if (edits.back() != HostEdit{HostEdit::Kind::EndEdit, index, 0.0f}) return "the last call is no end-edit";
    float previous = -1.0f;
    for (size_t i = 1; i + 1 < edits.size(); ++i) {
        if (edits[i].kind != HostEdit::Kind::Automate || edits[i].index != index)
            return "call " + std::to_string(i) + " is not an automated value of the parameter";
        if (edits[i].value < previous) return "the value falls at call " + std::to_string(i);
        previous = edits[i].value;
    }
    if (!(edits[edits.size() - 2].value > edits[1].value)) return "the values do not rise";
    return "";
}

// The calls an edit log's lines name, and the values it says the host read back at its end.
void parseEditLog(const std::string& text, std::vector<HostEdit>& edits, std::map<int32_t, float>& values) {
    std::istringstream lines(text);
    std::string word;
    while (lines >> word) {
        int32_t index = -1;
        lines >> index;
        if (word == "automate" || word == "value") {
            std::string number;
            lines >> number;
            const float value = std::strtof(number.c_str(), nullptr);
            if (word == "value")
                values[index] = value;
            else
                edits.push_back({HostEdit::Kind::Automate, index, value});
        } else if (word == "begin-edit") {
            edits.push_back({HostEdit::Kind::BeginEdit, index, 0.0f});
        } else if (word == "end-edit") {
            edits.push_back({HostEdit::Kind::EndEdit, index, 0.0f});
        } else {
            ADD_FAILURE() << "unknown line in the edit log: " << word;
            return;
        }
    }
}

std::string shellWord(const std::string& text) {
    return "'" + text + "'"; // the paths here hold no quote
}

// The environment of a case: a home and XDG folders of its own and a PATH of one empty folder (no
// desktop dialog helper); the old values come back at the end.
class SessionEnvironment {
public:
    SessionEnvironment() {
        char pattern[] = "/tmp/qor-session-XXXXXX";
        if (const char* made = mkdtemp(pattern)) m_folder = made;
        if (m_folder.empty()) return;
        const std::vector<std::pair<const char*, std::string>> values = {
            {"HOME", m_folder},
            {"XDG_CONFIG_HOME", m_folder + "/.config"},
            {"XDG_DATA_HOME", m_folder + "/.local/share"},
            {"XDG_CACHE_HOME", m_folder + "/.cache"},
            {"XDG_STATE_HOME", m_folder + "/.local/state"},
            {"XDG_CONFIG_DIRS", m_folder + "/etc/xdg"},
            {"PATH", m_folder + "/bin"},
        };
        for (const auto& [name, value] : values) {
            std::error_code ignored;
            if (std::string(name) != "HOME") fs::create_directories(value, ignored);
            const char* old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name, value.c_str(), 1);
        }
    }
    ~SessionEnvironment() {
        for (const auto& [name, value] : m_saved)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
        std::error_code ignored;
        if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
    }
    SessionEnvironment(const SessionEnvironment&) = delete;
    SessionEnvironment& operator=(const SessionEnvironment&) = delete;

    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// The editor's description laid out in this process on the recording window system (the assembly
// fixture, its own instance of the plug-in): where a control lies in its window, so that the hand finds
// it on the screen. The same description at the same UI scale lays out the same in the built library.
class SessionLayoutProbe : public asmtest::AssemblyTest {
public:
    void TestBody() override {}
    void open() { SetUp(); }
    void close() { TearDown(); }

    // The view of the main window that opens the window of a template: a view command of it toggles
    // that template's popup, or the view names the template itself. Null when none does.
    qor::CView* openerOf(const std::string& templateName) {
        std::vector<qor::CObject*> stack{find("ui.main-window")};
        while (!stack.empty()) {
            qor::CObject* at = stack.back();
            stack.pop_back();
            if (!at) continue;
            if (auto* command = dynamic_cast<qor::CViewCommand*>(at)) {
                const qor::CString params = command->getAttrString(S("run-event-params"));
                qor::CObject* container = params.isEmpty() ? nullptr : command->findObject(params);
                if (command->getAttrString(S("run-event")).toNarrow() == "popup-toggle" && container &&
                    container->getAttrString(S("popup-tag")).toNarrow() == templateName)
                    return command->view;
            } else if (auto* v = dynamic_cast<qor::CView*>(at)) {
                if (v->attributes.find(S("popup-tag")) && v->getAttrString(S("popup-tag")).toNarrow() == templateName)
                    return v;
            }
            for (int32_t i = 0; i < at->children.count(); ++i)
                stack.push_back(at->children[i]);
        }
        return nullptr;
    }
    // Clicks a view as a user would; the root view of the window that opened, or null.
    qor::CView* openBy(qor::CView* opener) {
        const std::vector<qor::CWindowRenderer*> before = renderers();
        EXPECT_EQ(click(opener), "");
        for (qor::CWindowRenderer* r : renderers())
            if (std::find(before.begin(), before.end(), r) == before.end()) return dynamic_cast<qor::CView*>(r->parent);
        return nullptr;
    }
    // Opens a template's window from the main window as the walk of windows does; its root view.
    qor::CView* openTemplate(const std::string& templateName) {
        const std::vector<qor::CWindowRenderer*> before = renderers();
        qor::CAttrMap params;
        params.findOrInsertText("popup-tag").setString(S(templateName));
        params.findOrInsertText("is-popup-toggle-always-create").setInt(1);
        EXPECT_EQ(errorText(view("ui.main-window")->runEvent(S("popup-toggle"), &params)), "");
        settle();
        for (qor::CWindowRenderer* r : renderers())
            if (std::find(before.begin(), before.end(), r) == before.end()) return dynamic_cast<qor::CView*>(r->parent);
        return nullptr;
    }
    // A view below a window's root view by its relative path ("c.presets.buttons.save"), or null.
    static qor::CView* below(qor::CView* rootView, const std::string& path) {
        if (!rootView) return nullptr;
        return dynamic_cast<qor::CView*>(rootView->findObject(S(rootView->fullName.toNarrow() + "." + path)));
    }
    // Whether the main window holds a view made with this tag.
    bool hasViewTagged(const std::string& tag) {
        std::vector<qor::CObject*> stack{find("ui.main-window")};
        while (!stack.empty()) {
            qor::CObject* at = stack.back();
            stack.pop_back();
            if (!at) continue;
            if (dynamic_cast<qor::CView*>(at) && at->tag.toNarrow() == tag) return true;
            for (int32_t i = 0; i < at->children.count(); ++i)
                stack.push_back(at->children[i]);
        }
        return false;
    }
    // The view of a window that closes it (a view command runs "close-window"), or null.
    static qor::CView* closerOf(qor::CView* rootView) {
        std::vector<qor::CObject*> stack{rootView};
        while (!stack.empty()) {
            qor::CObject* at = stack.back();
            stack.pop_back();
            if (!at) continue;
            if (auto* command = dynamic_cast<qor::CViewCommand*>(at))
                if (command->getAttrString(S("run-event")).toNarrow() == "close-window" &&
                    command->getAttrString(S("on-event")).toNarrow() == "mouse-release")
                    return command->view;
            for (int32_t i = 0; i < at->children.count(); ++i)
                stack.push_back(at->children[i]);
        }
        return nullptr;
    }
    // The window's title (as the window system shows it).
    static std::string titleOf(qor::CView* rootView) {
        qor::CWindowRenderer* r = rootView ? rendererOf(rootView) : nullptr;
        return r ? r->getAttrString(S("title")).toNarrow() : std::string();
    }
};

// A place to press: a point of a window, in the window's pixels.
struct Target {
    std::string title; // the window's title; empty for the host's window
    int x = -1, y = -1;
    bool valid() const { return x >= 0 && y >= 0; }
};

Target centreOf(qor::CView* v, const std::string& title) {
    if (!v) return {};
    const qor::CRealRect box = v->viewTotalRect();
    if (box.width <= 0 || box.height <= 0) return {};
    return {title, int(box.x + box.width / 2), int(box.y + box.height / 2)};
}

// The middle of a list's row: the list's lines laid out, the middle of the pixel rows that lie on the
// row's first line.
Target rowOf(qor::CTextView* list, int paragraph, const std::string& title) {
    const qor::CRealRect row = asmtest::listRowRect(list, paragraph);
    if (row.height <= 0) return {};
    return {title, int(row.x + row.width / 2), int(row.y) + int(row.height - 1) / 2};
}

// Where the quick preset list's controls lie: "Preset" in the main window, each bank's row in the list
// that "Preset" opens, and a preset's row (and its name) in the list of each bank's presets, which a
// click on the bank's row opens here.
class QuickListProbe : public SessionLayoutProbe {
public:
    static constexpr int kBanks = 2; // "Session Bank", "Factory ROM"
    Target presetButton, bankRows[kBanks], presetRows[kBanks];
    std::string presetNames[kBanks];

    bool locate(const int32_t presets[kBanks]) {
        qor::CView* opener = view("ui.main-window.header.quick-preset-list");
        if (!opener) return false;
        presetButton = centreOf(opener, "");
        qor::CView* banksRoot = openBy(opener);
        auto* banks = dynamic_cast<qor::CTextView*>(below(banksRoot, "list"));
        qor::CWindowRenderer* window = banksRoot ? rendererOf(banksRoot) : nullptr;
        if (!banks || !window) return false;
        for (int b = 0; b < kBanks; ++b) {
            bankRows[b] = rowOf(banks, b, "");
            if (!bankRows[b].valid()) return false;
            const std::vector<qor::CWindowRenderer*> before = renderers();
            EXPECT_EQ(move(window, bankRows[b].x, bankRows[b].y), "");
            EXPECT_EQ(button(window, bankRows[b].x, bankRows[b].y, 'L', true), "");
            EXPECT_EQ(button(window, bankRows[b].x, bankRows[b].y, 'L', false), "");
            settle();
            qor::CTextView* list = nullptr;
            for (qor::CWindowRenderer* r : renderers())
                if (std::find(before.begin(), before.end(), r) == before.end())
                    list = dynamic_cast<qor::CTextView*>(below(dynamic_cast<qor::CView*>(r->parent), "list"));
            if (!list || presets[b] >= list->itemTexts.count()) return false;
            presetRows[b] = rowOf(list, presets[b], "");
            presetNames[b] = list->itemTexts[presets[b]]->toNarrow();
        }
        return true;
    }
};

// XTest on a connection of the test's own: the pointer and button 1, as a hand moves them.
class Hand {
public:
    explicit Hand(Display* display) : m_display(display) {}
    void moveTo(int x, int y) {
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XSync(m_display, False);
    }
    void button(bool down) {
        XTestFakeButtonEvent(m_display, 1, down ? True : False, CurrentTime);
        XSync(m_display, False);
    }
    // Types letters, digits, '.', '-' and '_' (shifted where the US layout wants it).
    void type(const std::string& text) {
        for (char c : text) {
            KeySym key = KeySym(c);
            bool shift = false;
            if (c >= 'A' && c <= 'Z') key = KeySym(c - 'A' + 'a'), shift = true;
            else if (c == '_') key = XK_minus, shift = true;
            else if (c == '.') key = XK_period;
            else if (c == '-') key = XK_minus;
            const KeyCode shiftCode = XKeysymToKeycode(m_display, XK_Shift_L), code = XKeysymToKeycode(m_display, key);
            if (shift) XTestFakeKeyEvent(m_display, shiftCode, True, CurrentTime);
            XTestFakeKeyEvent(m_display, code, True, CurrentTime);
            XTestFakeKeyEvent(m_display, code, False, CurrentTime);
            if (shift) XTestFakeKeyEvent(m_display, shiftCode, False, CurrentTime);
            XSync(m_display, False);
        }
    }
    // Control+A: everything typed so far is selected (and the next text replaces it).
    void selectAll() {
        const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L), a = XKeysymToKeycode(m_display, XK_a);
        XTestFakeKeyEvent(m_display, control, True, CurrentTime);
        XTestFakeKeyEvent(m_display, a, True, CurrentTime);
        XTestFakeKeyEvent(m_display, a, False, CurrentTime);
        XTestFakeKeyEvent(m_display, control, False, CurrentTime);
        XSync(m_display, False);
    }
    void park() { moveTo(kParkX, kParkY); }

private:
    Display* m_display;
};

class AssemblySessionX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        environment = std::make_unique<SessionEnvironment>();
        ASSERT_FALSE(environment->folder().empty());
        display = qor::sys::x11::openOwnDisplay();
        ASSERT_NE(display, nullptr);
        hand = std::make_unique<Hand>(display);
        hand->park();
    }
    void TearDown() override {
        if (display) {
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
        }
        stopAudio();
        host.reset();
        plugin.reset();
        if (display) XCloseDisplay(display);
        environment.reset();
    }

    // Skips the case while the editor's description has no curve editor in its main window.
    void requireCurveEditor() {
        SessionLayoutProbe probe;
        probe.open();
        ASSERT_FALSE(HasFatalFailure());
        const bool has = probe.hasViewTagged("ui:control-surface");
        probe.close();
        if (!has) GTEST_SKIP() << "the main window has no curve editor (\"ui:control-surface\") yet";
    }
    // The plug-in in this process's host: loaded (after the environment is set: the library reads its
    // folders as it loads), running, and its editor open in the host's window.
    void openEditor() {
        std::string error;
        plugin = CPlugin::load(QOR_TESSARIN_GEQ, error);
        ASSERT_NE(plugin, nullptr) << error;
        plugin->setSampleRate(48000.0);
        plugin->setBlockSize(256);
        plugin->resume();
        // The host plays: silence through the plug-in on an audio thread of its own, block by block,
        // so that the editor's changes reach the audio side as they do in a host.
        audio = std::thread([this] {
            std::vector<std::vector<double>> in(size_t(plugin->numInputs()), std::vector<double>(256, 0.0)), out;
            while (!stopping.load()) {
                plugin->process(in, out, 256);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        host = CEditorHost::create(*plugin, error, kSessionHostX, kSessionHostY);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_TRUE(host->openEditor());
        frames(5);
    }
    void stopAudio() {
        stopping = true;
        if (audio.joinable()) audio.join();
    }
    // Host frames: an idle call to the editor (its X events, timers and drawing), then a short wait.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            host->idle();
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Frames until the test holds (at most about four seconds).
    bool framesUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 400; ++i) {
            if (done()) return true;
            frames(1);
        }
        return done();
    }
    // The window's picture once it stays the same for three pictures in a row, 50 ms apart (longer
    // than a frame of the editor's own render timer).
    Picture settled() {
        Picture previous, picture;
        frames(5);
        EXPECT_TRUE(host->capture(previous));
        int same = 0;
        for (int i = 0; i < 200; ++i) {
            frames(5);
            EXPECT_TRUE(host->capture(picture));
            same = picture == previous ? same + 1 : 0;
            if (same == 2) return picture;
            previous = std::move(picture);
        }
        ADD_FAILURE() << "the editor's picture did not settle";
        return previous;
    }
    // Sets the band from the host and returns the settled picture.
    Picture pictureWithBand(float value) {
        plugin->setParameter(kBand, value);
        return settled();
    }
    // The band's point in window pixels, found in the pictures; the band is flat again afterwards and
    // the host's edit log empty.
    Spot findBandPoint() {
        hand->park();
        const float flat = plugin->getParameter(kBand);
        // A step the band can go both ways (at the range's ends a smaller one).
        const float step = std::max(0.05f, std::min({kProbeStep, flat - 0.02f, 0.98f - flat}));
        const Picture flatPicture = pictureWithBand(flat);
        const Picture raised = pictureWithBand(flat + step);
        const Picture lowered = pictureWithBand(flat - step);
        pictureWithBand(flat);
        plugin->clearEdits();
        const Spot spot = locatePoint(flatPicture, raised, lowered);
        if (!spot.valid()) {
            // The pictures, to look at.
            std::string error;
            for (const auto& [name, picture] : {std::pair<const char*, const Picture*>{"flat", &flatPicture},
                                                {"raised", &raised},
                                                {"lowered", &lowered}}) {
                const std::string file = (fs::temp_directory_path() / (std::string("qor-session-") + name + ".png")).string();
                if (vsthost::writePng(file, *picture, error)) std::fprintf(stderr, "picture: %s\n", file.c_str());
            }
        }
        return spot;
    }
    // Presses the point, drags it up by `steps` steps of `stepPixels` (down for a negative step) and
    // releases it; the pointer is parked again.
    void dragUp(Spot at, int steps, int stepPixels) {
        hand->moveTo(kSessionHostX + at.x, kSessionHostY + at.y);
        frames(3);
        hand->button(true);
        frames(3);
        for (int i = 1; i <= steps; ++i) {
            hand->moveTo(kSessionHostX + at.x, kSessionHostY + at.y - i * stepPixels);
            frames(2);
        }
        hand->button(false);
        frames(5);
        hand->park();
        frames(2);
    }
    // Where a shown top-level window of the editor with this title is on the screen (the host's window
    // for the empty title); false while there is none.
    bool windowAt(const std::string& title, int& x, int& y) {
        if (title.empty()) {
            x = kSessionHostX, y = kSessionHostY;
            return true;
        }
        const std::optional<asmx11::ShownWindow> w = asmx11::shownNamed(display, title);
        if (w) x = w->x, y = w->y;
        return w.has_value();
    }
    bool windowShown(const std::string& title) {
        int x = 0, y = 0;
        return windowAt(title, x, y);
    }
    // Moves to a target, presses and releases there (a click), and lets the editor answer.
    void pressAt(const Target& target) {
        int x = 0, y = 0;
        ASSERT_TRUE(framesUntil([&] { return windowAt(target.title, x, y); })) << "no window '" << target.title << "'";
        frames(3);
        hand->moveTo(x + target.x, y + target.y);
        frames(3);
        hand->button(true);
        frames(2);
        hand->button(false);
        frames(5);
    }
    // A shown top-level window of the editor (any but the host's window): its place, its kind, the
    // window it is transient for and its place in the stacking order among the shown windows.
    struct ShownWindow {
        Window id = 0;
        int x = 0, y = 0, width = 0, height = 0;
        bool overrideRedirect = false;
        Window transientFor = 0;
        int stack = -1;
    };
    // A window property's first 32-bit value (0 when it has none).
    unsigned long property32(Window w, const char* name) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        unsigned long value = 0;
        if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 1, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data) {
            if (format == 32 && count == 1) value = reinterpret_cast<unsigned long*>(data)[0];
            XFree(data);
        }
        return value;
    }
    bool hasProperty(Window w, const char* name) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 1, False,
                                              AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
                           type != None;
        if (data) XFree(data);
        return found;
    }
    // The client in a window manager's frame (the window below it that carries WM_STATE); the window
    // itself when it is no frame.
    Window clientOf(Window w, int depth = 0) {
        if (hasProperty(w, "WM_STATE")) return w;
        Window rootWindow = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (depth < 3 && XQueryTree(display, w, &rootWindow, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                const Window c = clientOf(children[i], depth + 1);
                if (c != children[i] || hasProperty(c, "WM_STATE")) found = c;
            }
        }
        if (children) XFree(children);
        return found ? found : w;
    }
    // The editor's shown top-level windows (the clients, under a window manager), bottom first;
    // hostStack gets the host window's place in the same order (-1 while it is not shown).
    std::vector<ShownWindow> editorWindows(int* hostStack = nullptr) {
        std::vector<ShownWindow> shown;
        if (hostStack) *hostStack = -1;
        Window rootWindow = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &rootWindow, &parent, &children, &count)) return shown;
        // Windows may go between the query and the questions: their errors mean nothing here.
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        // The window manager's own window, if one runs.
        const Window manager = Window(property32(rootWindow, "_NET_SUPPORTING_WM_CHECK"));
        int stack = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
                attributes.c_class != InputOutput || children[i] == manager)
                continue;
            const int at = stack++;
            const Window client = clientOf(children[i]);
            if (children[i] == Window(host->window()) || client == Window(host->window())) {
                if (hostStack) *hostStack = at;
                continue;
            }
            if (client != children[i] && !XGetWindowAttributes(display, client, &attributes)) continue;
            ShownWindow w;
            w.id = client;
            w.width = attributes.width;
            w.height = attributes.height;
            w.overrideRedirect = attributes.override_redirect;
            w.stack = at;
            Window child = 0;
            XTranslateCoordinates(display, client, rootWindow, 0, 0, &w.x, &w.y, &child);
            if (!XGetTransientForHint(display, client, &w.transientFor)) w.transientFor = 0;
            shown.push_back(w);
        }
        XSync(display, False);
        XSetErrorHandler(previous);
        if (children) XFree(children);
        return shown;
    }
    std::vector<float> values() {
        std::vector<float> out;
        for (int32_t i = 0; i < plugin->numParams(); ++i)
            out.push_back(plugin->getParameter(i));
        return out;
    }
    void clickAtScreen(int x, int y) {
        hand->moveTo(x, y);
        frames(3);
        hand->button(true);
        frames(2);
        hand->button(false);
        frames(3);
    }

    // The names of the preset files in the home folder.
    std::vector<std::string> presetFiles() {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(environment->folder(), ignored))
            if (entry.path().extension() == ".cpf") names.push_back(entry.path().filename().string());
        return names;
    }

    // The screen's pixels in a rectangle (the pictures of another process's window).
    Picture screen(int x, int y, int width, int height) {
        Picture picture;
        EXPECT_TRUE(vsthost::captureWindow(display, DefaultRootWindow(display), x, y, width, height, picture));
        return picture;
    }

    std::unique_ptr<SessionEnvironment> environment;
    Display* display = nullptr;
    std::unique_ptr<Hand> hand;
    std::unique_ptr<CPlugin> plugin;
    std::unique_ptr<CEditorHost> host;
    std::thread audio;
    std::atomic<bool> stopping{false};
};

// A picture of a band's point the way a curve editor draws it: a disc of radius 5 at the band, raised
// by `height` pixels, on a two-pixel stroke of a bell around x0 (with `curve`), and a read-out's small
// label somewhere else that shows the height.
Picture bandPicture(int x0, int y0, int height, bool curve) {
    Picture picture;
    picture.width = 200;
    picture.height = 120;
    picture.bgrx.assign(size_t(picture.width) * size_t(picture.height) * 4, 0x20);
    auto put = [&](int x, int y, uint8_t shade) {
        if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
        uint8_t* p = &picture.bgrx[(size_t(y) * size_t(picture.width) + size_t(x)) * 4];
        p[0] = p[1] = p[2] = shade;
    };
    for (int x = 0; x < picture.width && curve; ++x) {
        const double d = (x - x0) / 18.0;
        const int y = y0 - int(std::lround(height * std::exp(-d * d)));
        put(x, y, 0xC0);
        put(x, y + 1, 0xC0);
    }
    for (int dy = -5; dy <= 5; ++dy)
        for (int dx = -5; dx <= 5; ++dx)
            if (dx * dx + dy * dy <= 25) put(x0 + dx, y0 - height + dy, 0xF0);
    for (int i = 0; i < 3; ++i)
        put(10 + i, 5 + (height > 0 ? 1 : height < 0 ? 2 : 0), 0xFF);
    return picture;
}

TEST(AssemblySession, TheBandPointIsWhereItsFlatPictureLeftForBothProbes) {
    for (const bool curve : {true, false})
        for (const auto& [x0, y0, step] : {std::tuple{90, 60, 30}, std::tuple{37, 50, 12}, std::tuple{150, 70, 40}}) {
            const Spot found = locatePoint(bandPicture(x0, y0, 0, curve), bandPicture(x0, y0, step, curve),
                                           bandPicture(x0, y0, -step, curve));
            EXPECT_EQ(found.x, x0) << x0 << " " << y0 << " " << curve;
            EXPECT_NEAR(found.y, y0, 1) << x0 << " " << y0 << " " << curve;
        }
    // Pictures that do not change, or change in place, show no point.
    const Picture flat = bandPicture(90, 60, 0, true);
    EXPECT_FALSE(locatePoint(flat, flat, flat).valid());
    Picture label = flat;
    for (int x = 120; x < 130; ++x)
        label.bgrx[(size_t(8) * size_t(label.width) + size_t(x)) * 4] = 0x90;
    EXPECT_FALSE(locatePoint(flat, label, label).valid());
}

// The host's log of a drag up: one begin-edit, rising values, one end-edit, all of the band; the host
// reads the last value back.
TEST_F(AssemblySessionX11, X11ADraggedBandPointIsOneEditOfRisingValues) {
    requireCurveEditor();
    if (IsSkipped() || HasFatalFailure()) return;
    openEditor();
    ASSERT_EQ(plugin->paramName(kBand), kBandName);
    const float before = plugin->getParameter(kBand);
    const Spot point = findBandPoint();
    ASSERT_TRUE(point.valid()) << "no band point found in the editor's pictures: " << point;
    dragUp(point, 8, 5);
    const std::vector<HostEdit> edits = plugin->edits();
    EXPECT_EQ(risingGesture(edits, kBand), "") << describe(edits);
    ASSERT_GE(edits.size(), 3u);
    const float last = edits[edits.size() - 2].value;
    EXPECT_GT(last, before);
    EXPECT_TRUE(framesUntil([&] { return plugin->getParameter(kBand) == last; }))
        << "the host reads " << plugin->getParameter(kBand) << ", not the last automated value " << last;
}

// The session with the preset manager: the band dragged up, the preset saved to a file through the
// editor's chooser (its proposed name, in the home folder), the band dragged back down, the file loaded
// with "Session Bank" selected: the host sees the saved gain again. The controls are found where the
// same description lays them out in this process.
TEST_F(AssemblySessionX11, X11APresetSavedAndLoadedInTheEditorBringsTheGainBack) {
    Target openManager, closeManager, sessionBank, savePreset, loadPreset, chooserOk, chooserName;
    std::string managerTitle;
    {
        SessionLayoutProbe probe;
        probe.open();
        ASSERT_FALSE(HasFatalFailure());
        qor::CView* opener = probe.openerOf("ui:win-preset-manager");
        if (!opener) {
            probe.close();
            GTEST_SKIP() << "the main window has no control that opens \"ui:win-preset-manager\" yet";
        }
        openManager = centreOf(opener, "");
        qor::CView* manager = probe.openBy(opener);
        ASSERT_NE(manager, nullptr) << "the opener opened no window";
        managerTitle = SessionLayoutProbe::titleOf(manager);
        closeManager = centreOf(SessionLayoutProbe::closerOf(manager), managerTitle);
        sessionBank = rowOf(dynamic_cast<qor::CTextView*>(SessionLayoutProbe::below(manager, "c.banks.frame.list")), 0,
                            managerTitle);
        savePreset = centreOf(SessionLayoutProbe::below(manager, "c.presets.buttons.save"), managerTitle);
        loadPreset = centreOf(SessionLayoutProbe::below(manager, "c.presets.buttons.load"), managerTitle);
        qor::CView* chooser = probe.openTemplate("ui:win-file-chooser");
        chooserOk = centreOf(SessionLayoutProbe::below(chooser, "buttons.ok"), "Save");
        chooserName = centreOf(SessionLayoutProbe::below(chooser, "name"), "Open");
        probe.close();
    }
    ASSERT_FALSE(managerTitle.empty());
    for (const Target* t : {&openManager, &sessionBank, &savePreset, &loadPreset, &chooserOk, &chooserName})
        ASSERT_TRUE(t->valid()) << "a control of the session is not laid out";

    openEditor();
    const Spot point = findBandPoint();
    ASSERT_TRUE(point.valid()) << "no band point found in the editor's pictures: " << point;
    dragUp(point, 8, 5);
    const std::vector<HostEdit> up = plugin->edits();
    ASSERT_EQ(risingGesture(up, kBand), "") << describe(up);
    const float saved = up[up.size() - 2].value;
    ASSERT_GT(saved, 0.5f);
    ASSERT_TRUE(framesUntil([&] { return plugin->getParameter(kBand) == saved; }));

    // The preset manager: "Session Bank", its preset saved under the proposed name.
    pressAt(openManager);
    ASSERT_TRUE(framesUntil([&] { return windowShown(managerTitle); })) << "no window '" << managerTitle << "'";
    pressAt(sessionBank);
    pressAt(savePreset);
    ASSERT_TRUE(framesUntil([&] { return windowShown("Save"); })) << "the chooser did not open to save";
    pressAt(chooserOk);
    ASSERT_TRUE(framesUntil([&] { return presetFiles().size() == 1 && !windowShown("Save"); }))
        << presetFiles().size() << " preset files";
    const std::string file = presetFiles().at(0);
    EXPECT_GT(fs::file_size(environment->folder() + "/" + file), 12u) << "a block of a preset record";
    // The manager goes, so that the band can be dragged again.
    pressAt(closeManager.valid() ? closeManager : openManager);
    ASSERT_TRUE(framesUntil([&] { return !windowShown(managerTitle); }));

    // The band dragged back down: the host sees another value.
    const Spot raised = findBandPoint();
    ASSERT_TRUE(raised.valid()) << "no band point found after the drag";
    EXPECT_LT(raised.y, point.y) << "the point is drawn higher";
    plugin->clearEdits();
    dragUp(raised, 8, -5);
    const std::vector<HostEdit> back = plugin->edits();
    ASSERT_GE(back.size(), 3u) << describe(back);
    EXPECT_EQ(back.front(), (HostEdit{HostEdit::Kind::BeginEdit, kBand, 0.0f}));
    EXPECT_EQ(back.back(), (HostEdit{HostEdit::Kind::EndEdit, kBand, 0.0f}));
    const float moved = back[back.size() - 2].value;
    ASSERT_LT(moved, saved);
    ASSERT_TRUE(framesUntil([&] { return plugin->getParameter(kBand) == moved; }));

    // The file loaded with "Session Bank" selected: the host reads the saved gain.
    pressAt(openManager);
    ASSERT_TRUE(framesUntil([&] { return windowShown(managerTitle); }));
    pressAt(sessionBank);
    pressAt(loadPreset);
    ASSERT_TRUE(framesUntil([&] { return windowShown("Open"); })) << "the chooser did not open to load";
    pressAt(chooserName);
    hand->selectAll();
    hand->type(file);
    frames(5);
    pressAt(Target{"Open", chooserOk.x, chooserOk.y});
    EXPECT_TRUE(framesUntil([&] { return plugin->getParameter(kBand) == saved; }))
        << "the gain is " << plugin->getParameter(kBand) << ", saved " << saved << ", moved to " << moved;
    EXPECT_FALSE(windowShown("Open"));
}

// The quick preset list in the host's window, by hand: "Preset", the pointer resting on a bank's row
// opens that bank's presets beside it (without leaving the row), and a click on a preset makes it the
// host's program (the session preset itself; the factory preset's name and values) and leaves no list
// open. While both lists show, they are windows of one kind above the host's window.
TEST_F(AssemblySessionX11, X11APresetChosenInTheQuickListIsTheHostsProgram) {
    const int32_t presets[QuickListProbe::kBanks] = {2, 3}; // chosen in "Session Bank", in "Factory ROM"
    QuickListProbe probe;
    {
        probe.open();
        ASSERT_FALSE(HasFatalFailure());
        const bool found = probe.locate(presets);
        probe.close();
        ASSERT_TRUE(found) << "the quick preset list or its banks' lists are not laid out";
    }
    openEditor();
    // The values of each program, as the host reads them once it chose the program.
    std::vector<std::vector<float>> programs;
    for (int32_t p = 0; p < 4; ++p) {
        plugin->setProgram(p);
        frames(5);
        programs.push_back(values());
    }
    ASSERT_NE(programs[2], programs[0]);
    ASSERT_NE(programs[3], programs[0]);

    for (int b = 0; b < QuickListProbe::kBanks; ++b) {
        SCOPED_TRACE(b == 0 ? "Session Bank" : "Factory ROM");
        plugin->setProgram(0);
        frames(5);
        ASSERT_EQ(values(), programs[0]);
        clickAtScreen(kSessionHostX + probe.presetButton.x, kSessionHostY + probe.presetButton.y);
        std::vector<ShownWindow> shown;
        ASSERT_TRUE(framesUntil([&] { return (shown = editorWindows()).size() == 1; }))
            << "\"Preset\" shows " << shown.size() << " windows";
        const ShownWindow banks = shown[0];
        hand->moveTo(banks.x + probe.bankRows[b].x, banks.y + probe.bankRows[b].y);
        ASSERT_TRUE(framesUntil([&] { return (shown = editorWindows()).size() == 2; }))
            << "the bank's presets did not open while the pointer rested on its row";
        // Both lists: one kind of window, above the host's.
        int hostStack = -1;
        shown = editorWindows(&hostStack);
        ASSERT_EQ(shown.size(), 2u);
        ASSERT_GE(hostStack, 0);
        for (const ShownWindow& w : shown) {
            EXPECT_EQ(w.overrideRedirect, shown[0].overrideRedirect);
            EXPECT_EQ(w.transientFor, shown[0].transientFor);
            EXPECT_GT(w.stack, hostStack) << "a list lies below the host's window";
        }
        if (!shown[0].overrideRedirect) {
            EXPECT_NE(shown[0].transientFor, Window(0));
        }
        const ShownWindow& list = shown[0].id == banks.id ? shown[1] : shown[0];
        clickAtScreen(list.x + probe.presetRows[b].x, list.y + probe.presetRows[b].y);
        EXPECT_TRUE(framesUntil([&] { return editorWindows().empty(); })) << editorWindows().size() << " windows stay";
        if (b == 0) {
            EXPECT_TRUE(framesUntil([&] { return plugin->program() == presets[b]; }))
                << "the host's program is " << plugin->program();
        } else {
            EXPECT_TRUE(framesUntil([&] { return plugin->programName() == probe.presetNames[b]; }))
                << "the host's program is " << plugin->program() << " \"" << plugin->programName() << "\"";
            EXPECT_EQ(plugin->program(), 0);
        }
        EXPECT_TRUE(framesUntil([&] { return values() == programs[size_t(presets[b])]; }));
        hand->park();
        frames(3);
    }
}

// The same gesture on the vsthost command's editor, in a process of its own: the command writes the calls
// to its edit log as they come and, once the editor is closed, the value it reads back. Its pictures
// (taken with --set and --screenshot) show where the point is.
TEST_F(AssemblySessionX11, X11TheHostCommandLogsTheDragItsEditorReceives) {
    requireCurveEditor();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string folder = environment->folder();
    const std::string host = shellWord(QOR_VSTHOST) + " " + shellWord(QOR_TESSARIN_GEQ);
    Picture pictures[3];
    const float values[3] = {0.5f, 0.5f + kProbeStep, 0.5f - kProbeStep};
    for (int i = 0; i < 3; ++i) {
        const std::string file = folder + "/probe" + std::to_string(i) + ".png";
        const std::string command = host + " --set " + kBandName + "=" + std::to_string(values[i]) +
                                    " --editor --frames 5 --screenshot " + shellWord(file) + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string error;
        ASSERT_TRUE(vsthost::readPng(file, pictures[i], error)) << error;
    }
    const Spot point = locatePoint(pictures[0], pictures[1], pictures[2]);
    ASSERT_TRUE(point.valid()) << "no band point found in the command's pictures: " << point;

    // The session: the command's window is at the screen's corner. Ten seconds of frames leave the
    // hand time for the drag.
    const std::string log = folder + "/edits.log";
    const std::string command = host + " --editor --frames 300 --log-edits " + shellWord(log);
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, child), nullptr);
    EXPECT_EQ(std::string(line), "editor " + std::to_string(pictures[0].width) + "x" +
                                     std::to_string(pictures[0].height) + " open\n");
    // The window shows the editor as its picture did.
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        shown = screen(0, 0, pictures[0].width, pictures[0].height) == pictures[0];
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(shown) << "the command's window does not show the editor's picture";
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(70)); };
    hand->moveTo(point.x, point.y);
    pause();
    hand->button(true);
    pause();
    for (int i = 1; i <= 8; ++i) {
        hand->moveTo(point.x, point.y - 5 * i);
        pause();
    }
    hand->button(false);
    pause();
    hand->park();
    std::string rest;
    while (std::fgets(line, sizeof line, child))
        rest += line;
    const int status = pclose(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rest;
    EXPECT_NE(rest.find("edits logged to " + log), std::string::npos) << rest;

    std::ifstream file(log);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<HostEdit> edits;
    std::map<int32_t, float> readBack;
    parseEditLog(text, edits, readBack);
    EXPECT_EQ(risingGesture(edits, kBand), "") << text;
    ASSERT_GE(edits.size(), 3u) << text;
    EXPECT_GT(edits[1].value, 0.5f) << text;
    EXPECT_EQ(readBack, (std::map<int32_t, float>{{kBand, edits[edits.size() - 2].value}})) << text;
}

} // namespace

#endif // QOR_TESSARIN_GEQ
