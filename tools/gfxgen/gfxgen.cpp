// qor_gfxgen <Gfx source folder> <output folder> <TrueType folder>
//
// Writes the embedded graphics (brush set, palettes, fonts, image sets) from the tables under the
// source folder into <output>/Brushes, <output>/Palettes, <output>/Fonts and <output>/Imagesets. The
// output depends only on the tables, the TrueType faces and the FreeType version: the same inputs give
// the same bytes. Exits 0 on success; otherwise prints a message and exits 1.
#include "GfxGen.h"

#include <cstdio>
#include <filesystem>

namespace {

bool makeFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return !error;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qor_gfxgen <Gfx source folder> <output folder> <TrueType folder>\n");
        return 2;
    }
    const std::string source = argv[1];
    const std::string output = argv[2];
    const std::string fonts = argv[3];
    for (const char* sub : {"", "/Brushes", "/Palettes", "/Fonts", "/Imagesets"}) {
        if (!makeFolder(output + sub)) {
            std::fprintf(stderr, "qor_gfxgen: cannot create '%s%s'\n", output.c_str(), sub);
            return 1;
        }
    }
    std::string message;
    const bool ok = gfxgen::generateBrushes(source, output, message) &&
                    gfxgen::generatePalettes(source, output, message) &&
                    gfxgen::generateFonts(source, output, fonts, message) &&
                    gfxgen::generateImageSets(source, output, message);
    if (!ok) {
        std::fprintf(stderr, "qor_gfxgen: %s\n", message.c_str());
        return 1;
    }
    return 0;
}
