// The preset manager's delete question and the editor's own file chooser, under a display (cases named
// X11; Xvfb), in the built plug-in's editor opened by this process's host, driven with XTest like a
// hand: the home and XDG folders are the case's own and PATH holds no desktop dialog helper, so that the
// manager's "Load" opens the editor's chooser. Each window draws the colour scheme's window frame (its
// outline on the scheme's background ramp, darker than the inside, which is the background at the
// shade that colors.txt lists for windows), its buttons are faces of their own (not the background
// with a caption on it), the chooser's name box is a field of its own, and each window follows a drag
// of its title row and of its edge. The chooser leaves the manager's title row in sight. Where a part
// lies in its window is read from the same description laid out in this process (the assembly fixture).
#include "Platform/X11/X11Window.h"
#include "AssemblySupport.h"
#include "AssemblyX11HostSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/CSharedAttribute.h"
#include "Gfx/GfxResources.h"
#include "Other/CColor.h"
#include "Other/CPalette.h"
#include "VstHostEditor.h"
#include "VstHostLib.h"

#ifdef QOR_TESSARIN_GEQ

namespace dialogsx11 {
namespace {

namespace fs = std::filesystem;
using asmtest::S;
using qortest::errorText;

constexpr int kHostX = 40, kHostY = 40;

// A rectangle of a window, in its pixels.
struct Spot {
    int x = -1, y = -1, width = 0, height = 0;
    bool valid() const { return width > 0 && height > 0; }
    int midX() const { return x + width / 2; }
    int midY() const { return y + height / 2; }
};

// Where the parts of the two windows lie, read from the description laid out in this process.
class DialogLayoutProbe : public asmx11::LayoutProbe {
public:
    using asmtest::AssemblyTest::click;
    using asmtest::AssemblyTest::mainOpener;
    using asmtest::AssemblyTest::openFromMain;
    using asmtest::AssemblyTest::rendererOf;
    using asmtest::AssemblyTest::windowOf;

    static Spot spotOf(qor::CView* rootView, const std::string& path) {
        auto* v = rootView ? dynamic_cast<qor::CView*>(
                                 rootView->findObject(S(rootView->fullName.toNarrow() + "." + path)))
                           : nullptr;
        if (!v || !v->area) return {};
        const qor::CRealRect r = v->viewTotalRect();
        return {int(r.x), int(r.y), int(r.width), int(r.height)};
    }
    // The question's button that closes it.
    static qor::CView* closerOf(qor::CView* rootView) {
        return rootView ? dynamic_cast<qor::CView*>(
                              rootView->findObject(S(rootView->fullName.toNarrow() + ".buttons.close")))
                        : nullptr;
    }
    std::string paletteName() {
        auto* scheme = dynamic_cast<qor::CSharedAttribute*>(find("ui.local-data.ui-color-scheme"));
        return scheme ? scheme->getAttrString(S("palette-name")).toNarrow() : std::string();
    }
};

// The case's own home, XDG folders and a PATH of one empty folder; the old values come back at the end.
class OwnFolders {
public:
    OwnFolders() {
        char pattern[] = "/tmp/qor-dialogs-XXXXXX";
        if (const char* made = mkdtemp(pattern)) folder = made;
        if (folder.empty()) return;
        for (const auto& [name, value] :
             std::vector<std::pair<const char*, std::string>>{{"HOME", folder},
                                                              {"XDG_CONFIG_HOME", folder + "/.config"},
                                                              {"XDG_DATA_HOME", folder + "/.local/share"},
                                                              {"XDG_CACHE_HOME", folder + "/.cache"},
                                                              {"XDG_STATE_HOME", folder + "/.local/state"},
                                                              {"XDG_CONFIG_DIRS", folder + "/etc/xdg"},
                                                              {"PATH", folder + "/bin"}}) {
            std::error_code ignored;
            fs::create_directories(value, ignored);
            variables.set(name, value);
        }
    }
    ~OwnFolders() {
        variables.restore();
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
    std::string folder;

private:
    asmx11::Variables variables;
};

// A palette colour at a ramp position (red, green, blue).
struct Rgb {
    int r = -1, g = -1, b = -1;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// The shades the windows fill their inside with, as colors.txt lists them for "Background".
std::vector<int> backgroundFills() {
    const std::string description = QOR_UI_DESCRIPTION; // .../Gfx/Descriptions/UserInterface.xml
    const std::string gfx = description.substr(0, description.rfind("/Descriptions/"));
    std::ifstream in(gfx + "/Palettes/colors.txt");
    std::string line;
    std::vector<int> fills;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first, name;
        words >> first >> name;
        if (first != "fills" || name != "Background") continue;
        for (int n = 0; words >> n;)
            fills.push_back(n);
    }
    return fills;
}

class AssemblyDialogsX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        folders = std::make_unique<OwnFolders>();
        ASSERT_FALSE(folders->folder.empty());
        display = qor::sys::x11::openOwnDisplay();
        ASSERT_NE(display, nullptr);
        park();
    }
    void TearDown() override {
        if (display) asmx11::pressHand(display, false);
        host.reset();
        plugin.reset();
        if (display) XCloseDisplay(display);
        folders.reset();
    }
    void openEditor() {
        std::string error;
        plugin = asmx11::loadPlugin(error);
        ASSERT_NE(plugin, nullptr) << error;
        host = vsthost::CEditorHost::create(*plugin, error, kHostX, kHostY);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_TRUE(host->openEditor());
        frames(5);
    }
    void frames(int n) { asmx11::frames(*host, display, n); }
    bool framesUntil(const std::function<bool()>& done) { return asmx11::framesUntil(*host, display, done); }
    void moveTo(int x, int y) { asmx11::moveHand(display, x, y); }
    void press(bool down) { asmx11::pressHand(display, down); }
    void park() { moveTo(1270, 1010); }
    // A shown top-level window with this title: its place and size on the screen.
    bool windowAt(const std::string& title, Spot& out) {
        const std::optional<asmx11::ShownWindow> w = asmx11::shownNamed(display, title);
        if (w) out = {w->x, w->y, w->width, w->height};
        return w.has_value();
    }
    bool shown(const std::string& title) {
        Spot ignored;
        return windowAt(title, ignored);
    }
    // A click at a point of a window (window pixels).
    void clickIn(const std::string& title, int x, int y) {
        Spot w;
        ASSERT_TRUE(framesUntil([&] { return windowAt(title, w); })) << "no window '" << title << "'";
        moveTo(w.x + x, w.y + y);
        frames(3);
        press(true);
        frames(2);
        press(false);
        frames(5);
    }
    // A hand's drag from a point of a window (window pixels) by (dx, dy) in four steps; the window's
    // place afterwards.
    Spot dragBy(const std::string& title, int x, int y, int dx, int dy) {
        Spot w;
        EXPECT_TRUE(windowAt(title, w));
        moveTo(w.x + x, w.y + y);
        frames(3);
        press(true);
        frames(3);
        for (int step = 1; step <= 4; ++step) {
            moveTo(w.x + x + dx * step / 4, w.y + y + dy * step / 4);
            frames(3);
        }
        press(false);
        frames(8);
        park();
        frames(2);
        Spot after;
        EXPECT_TRUE(windowAt(title, after));
        return after;
    }
    vsthost::Picture pictureOf(const Spot& w) {
        vsthost::Picture picture;
        EXPECT_TRUE(vsthost::captureWindow(display, DefaultRootWindow(display), w.x, w.y, w.width, w.height,
                                           picture));
        return picture;
    }
    // The window's picture once it no longer changes (a window just shown may still be painting or
    // fading in on a slow machine); its place in `w`.
    vsthost::Picture settledPictureOf(const std::string& title, Spot& w) {
        vsthost::Picture last;
        for (int tries = 0; tries < 100; ++tries) {
            frames(3);
            EXPECT_TRUE(windowAt(title, w));
            vsthost::Picture now = pictureOf(w);
            if (tries > 0 && now.width == last.width && now.height == last.height && now.bgrx == last.bgrx) return now;
            last = std::move(now);
        }
        ADD_FAILURE() << "the picture of '" << title << "' kept changing";
        return last;
    }
    static Rgb pixel(const vsthost::Picture& p, int x, int y) {
        if (x < 0 || y < 0 || x >= p.width || y >= p.height) return {};
        const uint8_t* at = &p.bgrx[(size_t(y) * size_t(p.width) + size_t(x)) * 4];
        return {at[2], at[1], at[0]};
    }

    // The window draws the scheme's window frame: the inside is the background at a listed fill shade,
    // the outline a darker shade of the same ramp; and each named part (a button, a field) is drawn
    // apart from the background: most of its pixels are not the background's.
    void expectFramedWindow(const std::string& what, const vsthost::Picture& p,
                            const std::vector<Spot>& parts) {
        SCOPED_TRACE(what);
        // The picture, to look at: where QOR_ASSEMBLY_SHOTS names.
        if (const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS"); shots && *shots) {
            std::string error, name = what;
            std::replace(name.begin(), name.end(), ' ', '-');
            EXPECT_TRUE(vsthost::writePng(std::string(shots) + "/x11-" + name + ".png", p, error)) << error;
        }
        ASSERT_GT(p.width, 40);
        const int midY = p.height / 2;
        const Rgb inside = pixel(p, 3, midY), outline = pixel(p, 0, midY);
        // The editor's light and texture overlays (global switches, which the library keeps for the
        // whole process) may shade the background by a few levels: a pixel counts as a shade of the ramp
        // within a small distance of it, the inside as a listed fill within a few shades of one.
        constexpr int kNear = 12, kShades = 8;
        auto nearestShade = [&](const Rgb& c) {
            int best = -1, bestDistance = kNear + 1;
            for (int shade = 0; shade < 256; ++shade) {
                const Rgb r = ramp(shade);
                const int d = std::abs(r.r - c.r) + std::abs(r.g - c.g) + std::abs(r.b - c.b);
                if (d < bestDistance) best = shade, bestDistance = d;
            }
            return best;
        };
        int insideShade = nearestShade(inside);
        const int outlineShade = nearestShade(outline);
        if (insideShade >= 0 && std::none_of(fills.begin(), fills.end(),
                                             [&](int f) { return std::abs(f - insideShade) <= kShades; }))
            insideShade = -1;
        EXPECT_GE(insideShade, 0) << "the inside " << inside << " is not the scheme's window background "
                                  << ramp(fills.empty() ? 128 : fills.front());
        EXPECT_GE(outlineShade, 0) << "the outline " << outline << " is not on the background's ramp";
        EXPECT_LT(outlineShade, insideShade) << "the outline is not darker than the inside";
        for (const Spot& s : parts) {
            ASSERT_TRUE(s.valid());
            int same = 0, all = 0;
            for (int y = s.y + 2; y < s.y + s.height - 2; ++y)
                for (int x = s.x + 2; x < s.x + s.width - 2; ++x, ++all)
                    same += pixel(p, x, y) == inside;
            EXPECT_LT(same * 4, all) << "the part at " << s.x << "," << s.y << " is the window's background";
        }
    }
    Rgb ramp(int shade) const {
        const uint8_t* t = background ? background->table() : nullptr;
        if (!t) return {};
        return {t[shade], t[256 + shade], t[512 + shade]};
    }
    void loadPalette(const std::string& name) {
        qor::registerEmbeddedResources(qor::gfxResourceDirectory());
        ASSERT_EQ(errorText(palette.load(S("../../../Gfx/Palettes/" + name + ".pal"))), "") << name;
        background =
            palette.colors.contains(S("Background")) ? palette.findColor(S("Background"), 0.0) : nullptr;
        ASSERT_NE(background, nullptr);
        fills = backgroundFills();
        ASSERT_FALSE(fills.empty()) << "colors.txt lists no fills of Background";
    }

    std::unique_ptr<OwnFolders> folders;
    Display* display = nullptr;
    std::unique_ptr<vsthost::CPlugin> plugin;
    std::unique_ptr<vsthost::CEditorHost> host;
    qor::CPalette palette;
    qor::CColor* background = nullptr;
    std::vector<int> fills;
};

TEST_F(AssemblyDialogsX11, X11TheQuestionAndTheChooserWearTheWindowFrameAndMoveByTheirTitleRows) {
    // Where the parts lie, from the same description in this process.
    Spot openManager, managerBank, managerPreset, setDefault, bankLoad;
    Spot qTitle, qConfirm, qClose, cTitle, cOk, cCancel, cName, mTitle;
    std::string managerTitle, paletteName;
    {
        DialogLayoutProbe probe;
        probe.open();
        ASSERT_FALSE(HasFatalFailure());
        paletteName = probe.paletteName();
        qor::CView* opener = probe.mainOpener("ui:win-preset-manager");
        ASSERT_NE(opener, nullptr);
        {
            const qor::CRealRect r = opener->viewTotalRect();
            openManager = {int(r.x), int(r.y), int(r.width), int(r.height)};
        }
        EXPECT_EQ(probe.click(opener), "");
        qor::CView* manager = DialogLayoutProbe::windowOf(opener);
        ASSERT_NE(manager, nullptr);
        managerTitle = DialogLayoutProbe::rendererOf(manager)->getAttrString(S("title")).toNarrow();
        mTitle = DialogLayoutProbe::spotOf(manager, "caption.title");
        setDefault = DialogLayoutProbe::spotOf(manager, "c.presets.buttons.set-default");
        bankLoad = DialogLayoutProbe::spotOf(manager, "c.banks.buttons.load");
        auto* list = dynamic_cast<qor::CTextView*>(
            manager->findObject(S(manager->fullName.toNarrow() + ".c.banks.frame.list")));
        ASSERT_NE(list, nullptr);
        const qor::CRealRect row = asmtest::listRowRect(list, 0);
        managerBank = {int(row.x), int(row.y), int(row.width), int(row.height)};
        // (The session bank's presets are listed once a click chose it.)
        EXPECT_EQ(probe.click(list), "");
        auto* presets = dynamic_cast<qor::CTextView*>(
            manager->findObject(S(manager->fullName.toNarrow() + ".c.presets.frame.list")));
        ASSERT_NE(presets, nullptr);
        const qor::CRealRect presetRow = asmtest::listRowRect(presets, 0);
        managerPreset = {int(presetRow.x), int(presetRow.y), int(presetRow.width), int(presetRow.height)};
        qor::CView* question = probe.openFromMain("ui:win-confirmation");
        qTitle = DialogLayoutProbe::spotOf(question, "caption.title");
        qConfirm = DialogLayoutProbe::spotOf(question, "buttons.confirm");
        qClose = DialogLayoutProbe::spotOf(question, "buttons.close");
        if (question) {
            EXPECT_EQ(probe.click(DialogLayoutProbe::closerOf(question)), "");
        }
        qor::CView* chooser = probe.openFromMain("ui:win-file-chooser");
        cTitle = DialogLayoutProbe::spotOf(chooser, "caption.title");
        cOk = DialogLayoutProbe::spotOf(chooser, "buttons.ok");
        cCancel = DialogLayoutProbe::spotOf(chooser, "buttons.cancel");
        cName = DialogLayoutProbe::spotOf(chooser, "name");
        probe.close();
    }
    const std::pair<const char*, const Spot*> parts[] = {
        {"the manager's opener", &openManager}, {"the first bank", &managerBank},
        {"the first preset", &managerPreset},   {"the preset's set-default", &setDefault},
        {"the bank's load", &bankLoad},         {"the question's confirm", &qConfirm},
        {"the question's cancel", &qClose},     {"the chooser's OK", &cOk},
        {"the chooser's cancel", &cCancel},     {"the chooser's name", &cName},
        {"the manager's title row", &mTitle}};
    for (const auto& [what, s] : parts)
        ASSERT_TRUE(s->valid()) << what << " is not laid out";
    EXPECT_TRUE(qTitle.valid()) << "the question has no title row";
    EXPECT_TRUE(cTitle.valid()) << "the chooser has no title row";
    loadPalette(paletteName);
    if (HasFatalFailure()) return;

    openEditor();
    if (HasFatalFailure()) return;
    moveTo(kHostX + openManager.midX(), kHostY + openManager.midY());
    frames(3);
    press(true);
    frames(2);
    press(false);
    ASSERT_TRUE(framesUntil([&] { return shown(managerTitle); })) << "no window '" << managerTitle << "'";
    clickIn(managerTitle, managerBank.midX(), managerBank.midY());

    // The question of the session bank's first preset's "Set as Default".
    clickIn(managerTitle, managerPreset.midX(), managerPreset.midY());
    clickIn(managerTitle, setDefault.midX(), setDefault.midY());
    const std::string questionTitle = "Set as Default?";
    ASSERT_TRUE(framesUntil([&] { return shown(questionTitle); })) << "the question did not open";
    Spot q;
    const vsthost::Picture question = settledPictureOf(questionTitle, q);
    expectFramedWindow("the question", question, {qConfirm, qClose});
    constexpr int kDx = 37, kDy = 23;
    Spot moved;
    if (qTitle.valid()) {
        moved = dragBy(questionTitle, qTitle.midX(), qTitle.midY(), kDx, kDy);
        EXPECT_EQ(moved.x - q.x, kDx) << "the question did not follow a drag of its title row";
        EXPECT_EQ(moved.y - q.y, kDy);
        q = moved;
    }
    moved = dragBy(questionTitle, 1, q.height / 2, -kDx, kDy);
    EXPECT_EQ(moved.x - q.x, -kDx) << "the question did not follow a drag of its left edge";
    EXPECT_EQ(moved.y - q.y, kDy);
    clickIn(questionTitle, qClose.midX(), qClose.midY());
    ASSERT_TRUE(framesUntil([&] { return !shown(questionTitle); })) << "Cancel left the question open";

    // The chooser of the bank's load.
    clickIn(managerTitle, bankLoad.midX(), bankLoad.midY());
    ASSERT_TRUE(framesUntil([&] { return shown("Open"); })) << "the chooser did not open";
    Spot c, m;
    const vsthost::Picture chooser = settledPictureOf("Open", c);
    ASSERT_TRUE(windowAt(managerTitle, m));
    EXPECT_GE(c.y, m.y + 22) << "the chooser hides the manager's title row";
    EXPECT_GT(c.x, m.x) << "the chooser hides the manager's left side";
    expectFramedWindow("the chooser", chooser, {cOk, cCancel, cName});
    if (const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS"); shots && *shots) {
        std::string error;
        EXPECT_TRUE(vsthost::writePng(std::string(shots) + "/x11-the-chooser-over-the-manager.png",
                                      pictureOf({0, 0, 1000, 700}), error))
            << error;
    }
    if (cTitle.valid()) {
        moved = dragBy("Open", cTitle.midX(), cTitle.midY(), kDx, kDy);
        EXPECT_EQ(moved.x - c.x, kDx) << "the chooser did not follow a drag of its title row";
        EXPECT_EQ(moved.y - c.y, kDy);
        c = moved;
    }
    moved = dragBy("Open", c.width - 2, c.height / 2, -kDx, -kDy);
    EXPECT_EQ(moved.x - c.x, -kDx) << "the chooser did not follow a drag of its right edge";
    EXPECT_EQ(moved.y - c.y, -kDy);
    clickIn("Open", cCancel.midX(), cCancel.midY());
    EXPECT_TRUE(framesUntil([&] { return !shown("Open"); })) << "Cancel left the chooser open";
    ASSERT_TRUE(shown(managerTitle));

    // With the manager dragged into the screen's bottom right corner, the chooser stays on the screen.
    const int screenW = DisplayWidth(display, DefaultScreen(display));
    const int screenH = DisplayHeight(display, DefaultScreen(display));
    ASSERT_TRUE(windowAt(managerTitle, m));
    m = dragBy(managerTitle, mTitle.midX(), mTitle.midY(), screenW - 4 - m.x - m.width,
               screenH - 4 - m.y - m.height);
    ASSERT_EQ(m.x + m.width, screenW - 4) << "the manager did not follow the drag";
    clickIn(managerTitle, bankLoad.midX(), bankLoad.midY());
    ASSERT_TRUE(framesUntil([&] { return shown("Open"); })) << "the chooser did not open again";
    frames(10);
    ASSERT_TRUE(windowAt("Open", c));
    EXPECT_GE(c.x, 0);
    EXPECT_GE(c.y, 0);
    EXPECT_LE(c.x + c.width, screenW) << "the chooser runs off the screen";
    EXPECT_LE(c.y + c.height, screenH) << "the chooser runs off the screen";
    EXPECT_GT(c.x, m.x) << "the chooser hides the manager's left side";
    clickIn("Open", cCancel.midX(), cCancel.midY());
    EXPECT_TRUE(framesUntil([&] { return !shown("Open"); })) << "Cancel left the chooser open";
}

} // namespace
} // namespace dialogsx11

#endif
