// The palette table reader of the graphics generator (the words of Gfx/Palettes/colors.txt), in the
// library qor_gfxgen_palettes so that test programs reach it as the generator does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Other/CPalette.h"

namespace gfxgen {

// The palettes a table makes, in the order of its palettes line: palette i is written as
// "<names[i]>.pal".
struct PaletteSet {
    std::vector<std::string> names;
    std::vector<std::unique_ptr<qor::CPalette>> palettes;
};

// Bounds on the work a table asks for, so that a mistyped one (a gradient of a billion steps, a long
// suffix line times many palettes and lines) is refused with a message instead of running out of
// memory or time. The shipped table needs some 4300 colours and 1600 contrast checks.
struct PaletteLimits {
    // Colours made in all palettes together: per colour line its palettes times its states, and for a
    // gradient times its steps as well.
    size_t colours = size_t(1) << 18;
    // Contrast measurements that keep colours legible: per text colour the fills entries of its
    // background (twice when backgrounds are kept under their text), per such background its own.
    size_t contrastChecks = size_t(1) << 20;
};

// Reads the palette table at `path` and makes its palettes (every colour resolved, text colours kept
// legible on their backgrounds). Returns false with a message ("<path>:<line>: <text>", or
// "<path>: <text>" for the table as a whole) when the table cannot be read, is broken or asks for more
// than `limits`; `out` is then empty.
bool readPalettes(const std::string& path, PaletteSet& out, std::string& message,
                  const PaletteLimits& limits = PaletteLimits());

} // namespace gfxgen
