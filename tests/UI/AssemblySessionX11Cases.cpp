// A scripted session with the built plug-in under a display (cases named X11; Xvfb): the command-line
// host's editor window (the host library in this process, and the vsthost command itself), driven with
// XTest like a user's hand. A band's point is found where the editor draws it: the pictures with the
// band raised and lowered by the same step differ from the flat one in a group of pixels whose top and
// bottom rows are the moved point's picture; its default place lies half-way between. Dragging it up is
// one begin-edit, rising automated values and one end-edit, and the host reads the last value back.
//
// Every case has its own home and XDG folders, and a PATH on which no desktop dialog helper lives, so
// that the file dialogs open the editor's own chooser.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "VstHostEditor.h"
#include "VstHostLib.h"

#ifdef QOR_TESSARIN_GEQ

namespace {

namespace fs = std::filesystem;
namespace vst = qor::vst;
using vsthost::CEditorHost;
using vsthost::CPlugin;
using vsthost::HostEdit;
using vsthost::Picture;

// Where the in-process host puts its window on the screen, and where the pointer waits while pictures
// are taken (off the editor, so that nothing shows the pointer's hover).
constexpr int kHostX = 40, kHostY = 40;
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

// The pixels (x, y) that differ between two pictures of the same size, 8-connected, in the largest
// group (a changed curve is one stroke; a read-out's digits are small groups of their own).
std::vector<std::pair<int, int>> largestChange(const Picture& a, const Picture& b) {
    std::vector<std::pair<int, int>> best;
    if (a.width != b.width || a.height != b.height || a.bgrx.size() != b.bgrx.size()) return best;
    const int w = a.width, h = a.height;
    auto differs = [&](int x, int y) {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
        return a.bgrx[i] != b.bgrx[i] || a.bgrx[i + 1] != b.bgrx[i + 1] || a.bgrx[i + 2] != b.bgrx[i + 2];
    };
    std::vector<uint8_t> seen(size_t(w) * size_t(h), 0);
    std::vector<std::pair<int, int>> group, stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (seen[size_t(y) * size_t(w) + size_t(x)] || !differs(x, y)) continue;
            group.clear();
            stack.assign(1, {x, y});
            seen[size_t(y) * size_t(w) + size_t(x)] = 1;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                group.emplace_back(px, py);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        uint8_t& mark = seen[size_t(ny) * size_t(w) + size_t(nx)];
                        if (mark || !differs(nx, ny)) continue;
                        mark = 1;
                        stack.emplace_back(nx, ny);
                    }
            }
            if (group.size() > best.size()) best = group;
        }
    return best;
}

// The middle of a group's pixels on its top row (top) or its bottom row; y is that row.
Spot edgeOf(const std::vector<std::pair<int, int>>& group, bool top) {
    if (group.empty()) return {};
    int row = group[0].second;
    for (const auto& [x, y] : group)
        row = top ? std::min(row, y) : std::max(row, y);
    int left = 1 << 30, right = -1;
    for (const auto& [x, y] : group)
        if (y == row) left = std::min(left, x), right = std::max(right, x);
    return {(left + right) / 2, row};
}

// The band point's centre at its flat place, from the pictures with the band at its flat value, raised
// and lowered by the same step: the raised point's picture is the top of what changed, the lowered
// one's the bottom, and the flat place lies half-way between them.
Spot locatePoint(const Picture& flat, const Picture& raised, const Picture& lowered) {
    const Spot top = edgeOf(largestChange(flat, raised), true);
    const Spot bottom = edgeOf(largestChange(flat, lowered), false);
    if (!top.valid() || !bottom.valid() || bottom.y <= top.y || std::abs(top.x - bottom.x) > 3) return {};
    return {(top.x + bottom.x) / 2, (top.y + bottom.y) / 2};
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

// The edits of an edit log's lines up to its first "value" line, and the values read back after them.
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
class CaseEnvironment {
public:
    CaseEnvironment() {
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
    ~CaseEnvironment() {
        for (const auto& [name, value] : m_saved)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
        std::error_code ignored;
        if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
    }
    CaseEnvironment(const CaseEnvironment&) = delete;
    CaseEnvironment& operator=(const CaseEnvironment&) = delete;

    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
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
    void park() { moveTo(kParkX, kParkY); }

private:
    Display* m_display;
};

class AssemblySessionX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        environment = std::make_unique<CaseEnvironment>();
        ASSERT_FALSE(environment->folder().empty());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        hand = std::make_unique<Hand>(display);
        hand->park();
    }
    void TearDown() override {
        if (display) {
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
        }
        host.reset();
        plugin.reset();
        if (display) XCloseDisplay(display);
        environment.reset();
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
        host = CEditorHost::create(*plugin, error, kHostX, kHostY);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_TRUE(host->openEditor());
        frames(5);
    }
    // Host frames: an idle call to the editor (its X events, timers and drawing), a block of audio
    // (the editor's changes reach the audio side as they do in a host that plays), a short wait.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            host->idle();
            processBlock();
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void processBlock() {
        const size_t n = size_t(plugin->blockSize());
        in.assign(size_t(plugin->numInputs()), std::vector<double>(n, 0.0));
        plugin->process(in, out, plugin->blockSize());
    }
    // Frames until the test holds (at most about four seconds).
    bool framesUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 400; ++i) {
            if (done()) return true;
            frames(1);
        }
        return done();
    }
    // The window's picture once two in a row are the same.
    Picture settled() {
        Picture previous, picture;
        frames(2);
        EXPECT_TRUE(host->capture(previous));
        for (int i = 0; i < 300; ++i) {
            frames(2);
            EXPECT_TRUE(host->capture(picture));
            if (picture == previous) return picture;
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
        const Picture flatPicture = pictureWithBand(flat);
        const Picture raised = pictureWithBand(flat + kProbeStep);
        const Picture lowered = pictureWithBand(flat - kProbeStep);
        const Picture again = pictureWithBand(flat);
        EXPECT_TRUE(again == flatPicture) << "the band set back draws as before";
        plugin->clearEdits();
        const Spot spot = locatePoint(flatPicture, raised, lowered);
        if (!spot.valid()) {
            std::string error;
            for (const auto& [name, picture] : {std::pair<const char*, const Picture*>{"flat", &flatPicture},
                                                {"raised", &raised},
                                                {"lowered", &lowered}})
                vsthost::writePng(environment->folder() + "/../qor-session-" + name + ".png", *picture, error);
        }
        return spot;
    }
    // Presses the point, drags it up by `steps` steps of `stepPixels` and releases it; the pointer is
    // parked again.
    void dragUp(Spot at, int steps, int stepPixels) {
        hand->moveTo(kHostX + at.x, kHostY + at.y);
        frames(3);
        hand->button(true);
        frames(3);
        for (int i = 1; i <= steps; ++i) {
            hand->moveTo(kHostX + at.x, kHostY + at.y - i * stepPixels);
            frames(2);
        }
        hand->button(false);
        frames(5);
        hand->park();
        frames(2);
    }

    // The screen's pixels in a rectangle (the pictures of another process's window).
    Picture screen(int x, int y, int width, int height) {
        Picture picture;
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height),
                                  AllPlanes, ZPixmap);
        if (!image) return picture;
        picture.width = width;
        picture.height = height;
        picture.bgrx.assign(size_t(width) * size_t(height) * 4, 0);
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px) {
                const unsigned long pixel = XGetPixel(image, px, py);
                uint8_t* p = &picture.bgrx[(size_t(py) * size_t(width) + size_t(px)) * 4];
                p[0] = uint8_t(pixel & 0xFF);
                p[1] = uint8_t((pixel >> 8) & 0xFF);
                p[2] = uint8_t((pixel >> 16) & 0xFF);
            }
        XDestroyImage(image);
        return picture;
    }

    std::unique_ptr<CaseEnvironment> environment;
    Display* display = nullptr;
    std::unique_ptr<Hand> hand;
    std::unique_ptr<CPlugin> plugin;
    std::unique_ptr<CEditorHost> host;
    std::vector<std::vector<double>> in, out;
};

// A picture of a curve through a band's point, drawn the way a curve editor would: a two-pixel stroke
// of a bell around x0 with the given height, a disc of radius 5 on it at the band, and a read-out's
// small label somewhere else that shows the height.
Picture bellPicture(int x0, int y0, int height) {
    Picture picture;
    picture.width = 200;
    picture.height = 120;
    picture.bgrx.assign(size_t(picture.width) * size_t(picture.height) * 4, 0x20);
    auto put = [&](int x, int y, uint8_t shade) {
        if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
        uint8_t* p = &picture.bgrx[(size_t(y) * size_t(picture.width) + size_t(x)) * 4];
        p[0] = p[1] = p[2] = shade;
    };
    for (int x = 0; x < picture.width; ++x) {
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

TEST(AssemblySession, TheBandPointIsFoundHalfWayBetweenItsRaisedAndLoweredPictures) {
    for (const auto& [x0, y0, step] : {std::tuple{90, 60, 30}, std::tuple{37, 50, 12}, std::tuple{150, 70, 40}}) {
        const Spot found = locatePoint(bellPicture(x0, y0, 0), bellPicture(x0, y0, step), bellPicture(x0, y0, -step));
        EXPECT_EQ(found.x, x0) << x0 << " " << y0;
        EXPECT_EQ(found.y, y0) << x0 << " " << y0;
    }
    // Pictures that do not change show no point.
    const Picture flat = bellPicture(90, 60, 0);
    EXPECT_FALSE(locatePoint(flat, flat, flat).valid());
}

// The host's log of a drag up: one begin-edit, rising values, one end-edit, all of the band; the host
// reads the last value back.
TEST_F(AssemblySessionX11, X11ADraggedBandPointIsOneEditOfRisingValues) {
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
    EXPECT_EQ(plugin->getParameter(kBand), last) << "the host reads the last automated value back";
}

// The same gesture on the vsthost command's editor, in a process of its own: the command writes the calls
// to its edit log as they come and, once the editor is closed, the value it reads back. Its pictures
// (taken with --set and --screenshot) show where the point is.
TEST_F(AssemblySessionX11, X11TheHostCommandLogsTheDragItsEditorReceives) {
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
