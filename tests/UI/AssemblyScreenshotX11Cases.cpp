// Pictures of the main window. Under a display (cases named X11): at UI scale 1.0 and 1.5, each in a
// host process of its own (the command-line host with --editor --screenshot) whose home folder holds the
// stored "ui-scale", the window's pixels equal the headless render of the same description at the same
// scale (this program run again in that home folder, see ScreenshotHeadlessPictureForTheHostCase) and
// match the reviewed pictures in tests/UI/Golden (tools/update-goldens.sh regenerates them); at 1.5 the
// images are the 1.25 variants, the nearest there are. Headless: each colour scheme draws the main
// window differently, and switching back restores its pixels.
#include "Platform/X11/X11Window.h"
#include "AssemblySupport.h"
#include "ChildHomeSupport.h"
#include "VstHostEditor.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>

#include "Core/CSharedAttribute.h"
#include "Other/CImage.h"
#include "TestHome.h"
#include "UI/Resources/CImageSetObject.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>

namespace asmtest {
namespace {

// The variable that names where the headless case writes its picture; set only for this program run
// again by the host case.
constexpr const char* kHeadlessPictureVariable = "QOR_ASSEMBLY_HEADLESS_PICTURE";

// Within what the windows' pictures match the reviewed ones: a pixel may be off by 2 in a channel, and a
// few may be off by more (a glyph's edge after a font library update).
constexpr viewstest::GoldenTolerance kGoldenTolerance{2, 16};

// A host's picture as a bitmap (blue, green, red, alpha 255 per pixel).
void toBitmap(const vsthost::Picture& picture, qor::CLinearBitmap& bitmap) {
    delete bitmap.resize(picture.width, picture.height);
    for (int32_t y = 0; y < picture.height; ++y) {
        uint8_t* row = bitmap.pixelRow(y);
        const uint8_t* from = picture.bgrx.data() + size_t(y) * size_t(picture.width) * 4;
        for (int32_t x = 0; x < picture.width; ++x) {
            row[x * 4] = from[x * 4];
            row[x * 4 + 1] = from[x * 4 + 1];
            row[x * 4 + 2] = from[x * 4 + 2];
            row[x * 4 + 3] = 255;
        }
    }
}

// The number of pixels whose colour differs between two pictures of one size (-1 for different sizes).
int64_t differingPixels(const vsthost::Picture& a, const vsthost::Picture& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int64_t n = 0;
    for (size_t i = 0; i + 3 < a.bgrx.size(); i += 4)
        if (a.bgrx[i] != b.bgrx[i] || a.bgrx[i + 1] != b.bgrx[i + 1] || a.bgrx[i + 2] != b.bgrx[i + 2]) ++n;
    return n;
}

// Moves the pointer of the display to its bottom right corner, away from windows placed at the top left.
bool movePointerAway() {
    Display* d = qor::sys::x11::openOwnDisplay();
    if (!d) return false;
    const int screen = DefaultScreen(d);
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, DisplayWidth(d, screen) - 1,
                 DisplayHeight(d, screen) - 1);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

// The number a file starts with (-1 without one).
int readNumber(const std::string& path) {
    int n = -1;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(f, "%d", &n) != 1) n = -1;
        std::fclose(f);
    }
    return n;
}

std::string thisProgram() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// Run by the host case in a process of its own (its home folder holds the "ui-scale" the host reads):
// the main window's picture as the headless editor draws it, written where the variable says.
TEST_F(AssemblyTest, ScreenshotHeadlessPictureForTheHostCase) {
    const char* out = std::getenv(kHeadlessPictureVariable);
    if (!out || !*out) GTEST_SKIP() << "run by the X11 screenshot case, in a process of its own";
    const qor::CLinearBitmap* picture = pixels(main);
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(viewstest::savePng(out, *picture)) << out;
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
    // The widest image of the button set as read at this process's scale, for the host case to
    // compare across scales.
    auto* set = dynamic_cast<qor::CImageSetObject*>(root->findObject(S("shared::is.button")));
    ASSERT_TRUE(set && set->imageSet);
    int32_t widest = 0;
    for (int32_t i = 0; i < set->imageSet->imageCount(); ++i) {
        const qor::CImage* image = set->imageSet->image(i);
        if (image && !image->layers.isEmpty())
            widest = std::max(widest, image->layers[0]->current.pixelWidth);
    }
    FILE* f = std::fopen((std::string(out) + ".images").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%d\n", int(widest));
    std::fclose(f);
}

#if defined(QOR_VSTHOST) && defined(QOR_TESSARIN_GEQ)
TEST(AssemblyScreenshotX11, TheMainWindowAtEachScaleIsItsHeadlessRenderAndMatchesTheReviewedPicture) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
    struct Case {
        const char* stored; // the "ui-scale" text in the host's local store
        double factor;
        const char* golden;
        double images; // the scale of the image variants drawn (the nearest there are)
    };
    const Case cases[] = {
        {"1.0", 1.0, "assembly-main-1.00.png", 1.0},
        {"1.5", 1.5, "assembly-main-1.50.png", 1.25},
    };
    const std::string program = thisProgram();
    ASSERT_FALSE(program.empty());
    vsthost::Picture unscaled;
    int unscaledImageWidth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string home = testhome::folder() + "/screenshot-" + c.stored;
        ASSERT_TRUE(childhome::makeHome(home)) << home;
        childhome::storeLocalText(home, "ui-scale", c.stored);
        ASSERT_TRUE(movePointerAway());

        const std::string windowFile = home + "/window.png", hostLog = home + "/vsthost.log";
        ASSERT_EQ(
            childhome::runProcess({QOR_VSTHOST, QOR_TESSARIN_GEQ, "--editor", "--screenshot", windowFile},
                                  childhome::homeEnvironment(home), hostLog),
            0)
            << childhome::readLog(hostLog);
        const std::string headlessFile = home + "/headless.png", headlessLog = home + "/headless.log";
        ASSERT_EQ(childhome::runProcess(
                      {program, "--gtest_filter=AssemblyTest.ScreenshotHeadlessPictureForTheHostCase"},
                      childhome::homeEnvironment(
                          home, {std::string(kHeadlessPictureVariable) + "=" + headlessFile}),
                      headlessLog),
                  0)
            << childhome::readLog(headlessLog);

        vsthost::Picture window, headless;
        std::string error;
        ASSERT_TRUE(vsthost::readPng(windowFile, window, error)) << error;
        ASSERT_TRUE(vsthost::readPng(headlessFile, headless, error)) << error;
        EXPECT_FALSE(window.isUniform());
        EXPECT_EQ(differingPixels(window, headless), 0)
            << "the window " << windowFile << " and the headless render " << headlessFile;
        // The editor's size follows the scale; the images come in the variant nearest to it.
        const int imageWidth = readNumber(headlessFile + ".images");
        if (c.factor == 1.0) {
            unscaled = window;
            unscaledImageWidth = imageWidth;
        } else if (unscaled.width > 0) {
            EXPECT_NEAR(window.width, unscaled.width * c.factor, 1.0);
            EXPECT_NEAR(window.height, unscaled.height * c.factor, 1.0);
            EXPECT_NEAR(imageWidth, unscaledImageWidth * c.images, 1.0) << "the widest button image";
        }
        qor::CLinearBitmap drawn;
        toBitmap(window, drawn);
        viewstest::expectGolden(drawn, QOR_ASSEMBLY_GOLDEN_DIR, QOR_ASSEMBLY_ACTUAL_DIR, c.golden,
                                kGoldenTolerance);
    }
}
#endif

// Where two pictures of one size differ: the count of differing pixels and their bounding box.
struct PictureDifference {
    int64_t pixels = 0;
    int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
};
PictureDifference compare(const qor::CLinearBitmap& a, const qor::CLinearBitmap& b) {
    PictureDifference d;
    if (a.width != b.width || a.height != b.height) {
        d.pixels = -1;
        return d;
    }
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x)
            if (std::memcmp(a.pixelRow(y) + size_t(x) * 4, b.pixelRow(y) + size_t(x) * 4, 3) != 0) {
                ++d.pixels;
                d.left = std::min(d.left, x);
                d.top = std::min(d.top, y);
                d.right = std::max(d.right, x);
                d.bottom = std::max(d.bottom, y);
            }
    return d;
}
std::ostream& operator<<(std::ostream& out, const PictureDifference& d) {
    return out << d.pixels << " pixels differ, in (" << d.left << ", " << d.top << ") - (" << d.right << ", "
               << d.bottom << ")";
}

TEST_F(AssemblyTest, ScreenshotEachColourSchemeDrawsDifferentlyAndSwitchingBackRestoresThePixels) {
    auto* scheme = dynamic_cast<qor::CSharedAttribute*>(find("ui.local-data.ui-color-scheme"));
    ASSERT_NE(scheme, nullptr);
    const std::string first = scheme->getAttrString(S("palette-name")).toNarrow();
    auto picture = [&](const char* palette, qor::CLinearBitmap& out) {
        scheme->storeValue(S(palette));
        settle();
        const qor::CLinearBitmap* drawn = pixels(main);
        ASSERT_NE(drawn, nullptr);
        out.copyFrom(*drawn);
    };
    qor::CLinearBitmap before;
    picture(first.c_str(), before);
    // The five palettes of Gfx/Palettes/colors.txt.
    const char* palettes[] = {"Default", "Blue", "Green", "Military", "Red"};
    std::vector<qor::CLinearBitmap> drawn(std::size(palettes));
    for (size_t p = 0; p < std::size(palettes); ++p) {
        picture(palettes[p], drawn[p]);
        EXPECT_EQ(scheme->getAttrString(S("palette-name")).toNarrow(), palettes[p]);
        for (size_t i = 0; i < p; ++i)
            EXPECT_NE(compare(drawn[i], drawn[p]).pixels, 0)
                << palettes[i] << " and " << palettes[p] << " draw the same";
    }
    qor::CLinearBitmap after;
    picture(first.c_str(), after);
    const PictureDifference back = compare(before, after);
    EXPECT_EQ(back.pixels, 0) << "back to " << first << ": " << back;
    if (back.pixels != 0) {
        ::mkdir(QOR_ASSEMBLY_ACTUAL_DIR, 0755);
        viewstest::savePng(std::string(QOR_ASSEMBLY_ACTUAL_DIR) + "/scheme-before.png", before);
        viewstest::savePng(std::string(QOR_ASSEMBLY_ACTUAL_DIR) + "/scheme-after.png", after);
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
