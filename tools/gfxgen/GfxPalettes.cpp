// The palettes: colour names from the table, each colour a 256-step ramp built from role colours,
// literal colours and state changes (see Gfx/Palettes/colors.txt).
#include <algorithm>
#include <cmath>
#include <memory>

#include "GfxGen.h"
#include "GfxPalettes.h"
#include "Core/CString.h"
#include "Other/CColor.h"
#include "Other/CPalette.h"

namespace gfxgen {

namespace {

// The contrast ratio every text colour keeps to its background.
constexpr double kMinimumTextContrast = 4.5;

struct Rgb {
    double r = 0, g = 0, b = 0;
};

Rgb mix(const Rgb& a, const Rgb& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

bool parseHex(const std::string& text, Rgb& out) {
    if (text.size() != 6) return false;
    unsigned value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + unsigned(digit);
    }
    out = {double(value >> 16), double((value >> 8) & 0xFF), double(value & 0xFF)};
    return true;
}

uint8_t channel(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

struct PaletteTable {
    std::string file;
    std::vector<std::string> palettes;
    std::map<std::string, std::vector<Rgb>> roles; // one colour per palette
};

// One stop of a colour spec for a palette: "#RRGGBB", "<palette>.<role>" or "<role>".
bool resolveStop(const PaletteTable& t, const std::string& stop, size_t palette, Rgb& out) {
    if (!stop.empty() && stop[0] == '#') return parseHex(stop.substr(1), out);
    std::string role = stop;
    const size_t dot = stop.find('.');
    if (dot != std::string::npos) {
        const auto it = std::find(t.palettes.begin(), t.palettes.end(), stop.substr(0, dot));
        if (it == t.palettes.end()) return false;
        palette = size_t(it - t.palettes.begin());
        role = stop.substr(dot + 1);
    }
    const auto found = t.roles.find(role);
    if (found == t.roles.end() || palette >= found->second.size()) return false;
    out = found->second[palette];
    return true;
}

bool resolveSpec(const PaletteTable& t, const std::string& spec, size_t palette, std::vector<Rgb>& stops) {
    stops.clear();
    size_t start = 0;
    while (true) {
        const size_t end = spec.find('>', start);
        Rgb c;
        if (!resolveStop(t, spec.substr(start, end == std::string::npos ? end : end - start), palette, c))
            return false;
        stops.push_back(c);
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// The words of a state suffix: "_ActiveErrorHover" -> Active, Error, Hover.
std::vector<std::string> suffixWords(const std::string& suffix) {
    std::vector<std::string> words;
    for (size_t i = 1; i < suffix.size(); ++i) {
        if (suffix[i] >= 'A' && suffix[i] <= 'Z') words.emplace_back();
        if (!words.empty()) words.back().push_back(suffix[i]);
    }
    return words;
}

bool applyState(const PaletteTable& t, size_t palette, const std::string& word, Rgb& c) {
    const Rgb white{255, 255, 255};
    if (word == "Hover")
        c = mix(c, white, 0.15);
    else if (word == "Hilite")
        c = mix(c, white, 0.3);
    else if (word == "Active")
        c = mix(c, t.roles.at("accent")[palette], 0.45);
    else if (word == "Error")
        c = mix(c, t.roles.at("error")[palette], 0.55);
    else
        return false;
    return true;
}

// A plain colour's ramp: dark shade at 0, the colour at 128, a light tint at 255. A text colour's ramp
// keeps the colour from 128 up: glyphs are drawn in the ramp's last entry, and the text must show its
// own colour there (the symbols drawn in a text colour keep its lower half).
struct Shades {
    Rgb dark, color, light;
    Shades(const Rgb& c, bool isText)
        : dark(mix({0, 0, 0}, c, 0.3)), color(c), light(isText ? c : mix(c, {255, 255, 255}, 0.7)) {}
    Rgb at(int p) const {
        return p <= 128 ? mix(dark, color, p / 128.0) : mix(color, light, (p - 128) / 127.0);
    }
};

void shadeRamp(const Rgb& c, bool isText, uint8_t* table) {
    const Shades shades(c, isText);
    for (int p = 0; p < 256; ++p) {
        const Rgb v = shades.at(p);
        table[p] = channel(v.r);
        table[256 + p] = channel(v.g);
        table[512 + p] = channel(v.b);
    }
}

// The colour at t (0..1) along the stops.
Rgb along(const std::vector<Rgb>& stops, double t) {
    if (stops.size() == 1) return stops[0];
    const double x = std::clamp(t, 0.0, 1.0) * double(stops.size() - 1);
    const size_t i = std::min(size_t(x), stops.size() - 2);
    return mix(stops[i], stops[i + 1], x - double(i));
}

void fillRamp(const std::vector<Rgb>& stops, bool isText, uint8_t* table) {
    if (stops.size() == 1) {
        shadeRamp(stops[0], isText, table);
        return;
    }
    for (int p = 0; p < 256; ++p) {
        const Rgb v = along(stops, p / 255.0);
        table[p] = channel(v.r);
        table[256 + p] = channel(v.g);
        table[512 + p] = channel(v.b);
    }
}

// WCAG relative luminance and contrast ratio of two colours.
double luminance(const Rgb& c) {
    auto linear = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}
double contrast(const Rgb& a, const Rgb& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Entry `position` of a colour's ramp.
Rgb entryOf(const qor::CColor& color, int position) {
    const uint8_t* t = color.table();
    return {double(t[position]), double(t[256 + position]), double(t[512 + position])};
}

// The text colour made legible on every entry of the background's ramp that views fill with: unchanged
// when it stands out from each of them by the ratio `minimum`, else the colour nearest the table's,
// moved step by step towards white or towards black, that does; when none does, the one that stands
// out most from the least distinct fill.
Rgb legibleOnFills(const Rgb& text, const qor::CColor& background, const std::vector<int>& fills,
                   double minimum) {
    auto stored = [](const Rgb& c) {
        return Rgb{double(channel(c.r)), double(channel(c.g)), double(channel(c.b))};
    };
    auto worst = [&](const Rgb& c) {
        double least = 1e9;
        for (int position : fills)
            least = std::min(least, contrast(stored(c), entryOf(background, position)));
        return least;
    };
    if (worst(text) >= minimum) return text;
    Rgb best = stored(text);
    double bestWorst = worst(best);
    for (int step = 1; step <= 20; ++step) {
        Rgb found;
        double foundWorst = -1.0;
        for (const Rgb& target : {Rgb{255, 255, 255}, Rgb{0, 0, 0}}) {
            const Rgb c = stored(mix(text, target, step / 20.0));
            const double w = worst(c);
            if (w > foundWorst) {
                found = c;
                foundWorst = w;
            }
        }
        if (foundWorst >= minimum) return found;
        if (foundWorst > bestWorst) {
            best = found;
            bestWorst = foundWorst;
        }
    }
    return best;
}

// A background made to keep a text legible on every entry of its ramp that views fill with: unchanged
// when the text stands out from each of them by the ratio `minimum`, else the colour nearest the
// table's, moved step by step away from the text (towards black under a light text, towards white under
// a dark one), that keeps it; when none does, the one it stands out most from. The hue stays the
// table's.
Rgb keepingTextLegible(const Rgb& background, const Rgb& text, const std::vector<int>& fills,
                       double minimum) {
    auto stored = [](const Rgb& c) {
        return Rgb{double(channel(c.r)), double(channel(c.g)), double(channel(c.b))};
    };
    const Rgb glyph = stored(text);
    // The ramp's entries at the fill positions only, as shadeRamp stores them.
    auto worst = [&](const Rgb& c) {
        const Shades shades(stored(c), false);
        double least = 1e9;
        for (int position : fills)
            least = std::min(least, contrast(glyph, stored(shades.at(position))));
        return least;
    };
    if (worst(background) >= minimum) return background;
    const Rgb away = luminance(glyph) > luminance(stored(background)) ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    Rgb best = stored(background);
    double bestWorst = worst(best);
    for (int step = 1; step <= 40; ++step) {
        const Rgb c = stored(mix(background, away, step / 40.0));
        const double w = worst(c);
        if (w >= minimum) return c;
        if (w > bestWorst) {
            best = c;
            bestWorst = w;
        }
    }
    return best;
}

// A text colour: one whose name holds "Text" (and every colour marked "on=").
bool isTextColorName(const std::string& name) {
    return name.find("Text") != std::string::npos;
}

void addColor(qor::CPalette& palette, const std::string& name, double opacity,
              const std::vector<Rgb>& stops, bool isText) {
    auto* color = new qor::CColor();
    color->opacity = opacity;
    fillRamp(stops, isText, color->makeOwnTable());
    qor::CColor*& slot = palette.colors.findOrInsert(qor::CString(name.c_str()))->value;
    delete slot;
    slot = color;
}

} // namespace

bool readPalettes(const std::string& path, PaletteSet& out, std::string& message,
                  const PaletteLimits& limits) {
    out.names.clear();
    out.palettes.clear();
    PaletteTable t;
    t.file = path;
    std::vector<TableLine> lines;
    if (!readTable(t.file, lines, message)) return false;
    // The palettes keep names up to a NUL: a word holding one would name another colour.
    for (const TableLine& line : lines) {
        for (const std::string& word : line.words) {
            if (word.find('\0') != std::string::npos) {
                message = where(t.file, line.number, "a NUL character");
                return false;
            }
        }
    }

    // First the palettes and roles; colour lines may come in any order relative to them.
    for (const TableLine& line : lines) {
        const auto& w = line.words;
        if (w[0] == "palettes") {
            // Once: the roles read so far hold a colour per palette of this line.
            if (!t.palettes.empty()) {
                message = where(t.file, line.number, "a second palettes line");
                return false;
            }
            // Each palette is the file "<name>.pal" in the output folder: a name of its own, no folder.
            for (auto name = w.begin() + 1; name != w.end(); ++name) {
                if (name->empty() || name->find('/') != std::string::npos ||
                    std::find(w.begin() + 1, name, *name) != name) {
                    message = where(t.file, line.number, "bad palette name '" + *name + "'");
                    return false;
                }
            }
            t.palettes.assign(w.begin() + 1, w.end());
        } else if (w[0] == "role") {
            if (t.palettes.empty()) {
                message = where(t.file, line.number, "the palettes line comes before the roles");
                return false;
            }
            if (w.size() < 3 || (w.size() != 3 && w.size() != t.palettes.size() + 2)) {
                message = where(t.file, line.number, "a role needs one colour or one per palette");
                return false;
            }
            std::vector<Rgb> colors;
            for (size_t i = 0; i < t.palettes.size(); ++i) {
                Rgb c;
                if (!parseHex(w[w.size() == 3 ? 2 : 2 + i], c)) {
                    message = where(t.file, line.number, "bad colour");
                    return false;
                }
                colors.push_back(c);
            }
            t.roles[w[1]] = colors;
        }
    }
    if (t.palettes.empty() || !t.roles.count("accent") || !t.roles.count("error")) {
        message = t.file + ": needs a palettes line and the roles accent and error";
        return false;
    }

    std::vector<std::unique_ptr<qor::CPalette>> palettes;
    for (size_t i = 0; i < t.palettes.size(); ++i)
        palettes.push_back(std::make_unique<qor::CPalette>());
    std::vector<std::string> suffixes;
    std::vector<Rgb> stops;
    // The ramp entries views fill a background with, by the background's name (128, the colour itself,
    // for a name the table does not list).
    std::map<std::string, std::vector<int>> fills;
    // A colour adjusted against another one it names, once every colour is there: `other` is the
    // background of a text colour ("on=<name>") or the text a background carries ("text=<name>").
    struct Adjusted {
        size_t palette;
        std::string name, other, suffix;
        Rgb color;
        double opacity;
        int line;
    };
    // Text colours kept legible on their background, settled first.
    std::vector<Adjusted> legible;
    // Backgrounds kept under a text of theirs (the text's plain colour reads on every state of the
    // background), settled after the text colours.
    std::vector<Adjusted> keeping;
    size_t made = 0; // colours made, each palette's states (and gradient steps) counted
    for (const TableLine& line : lines) {
        const auto& w = line.words;
        if (w[0] == "palettes" || w[0] == "role") continue;
        if (w[0] == "fills") {
            if (w.size() < 3) {
                message = where(t.file, line.number, "expected: fills <name> <entry> ...");
                return false;
            }
            std::vector<int>& entries = fills[w[1]];
            entries.clear();
            for (size_t i = 2; i < w.size(); ++i) {
                int position = -1;
                if (!parseInt(w[i], position) || position < 0 || position > 255) {
                    message = where(t.file, line.number, "bad ramp entry '" + w[i] + "'");
                    return false;
                }
                entries.push_back(position);
            }
            continue;
        }
        if (w[0] == "suffixes") {
            suffixes.assign(w.begin() + 1, w.end());
            continue;
        }
        const bool gradient = w[0] == "gradient";
        int steps = 0;
        if (gradient && (w.size() < 5 || !parseInt(w[2], steps) || steps < 2)) {
            message = where(t.file, line.number, "expected: gradient <name> <steps> <colour> <suffix>...");
            return false;
        }
        const std::string name = gradient ? w[1] : w[0];
        const std::string spec = gradient ? w[3] : (w.size() > 1 ? w[1] : "");
        const std::vector<std::string> states =
            gradient ? std::vector<std::string>(w.begin() + 4, w.end()) : suffixes;
        if (states.empty()) {
            message = where(t.file, line.number, "no suffixes for '" + name + "'");
            return false;
        }
        const size_t perPalette = states.size() * (gradient ? size_t(steps) : 1);
        if (perPalette > (limits.colours - made) / t.palettes.size()) {
            message = where(t.file, line.number,
                            "more than " + std::to_string(limits.colours) + " colours in all palettes");
            return false;
        }
        made += perPalette * t.palettes.size();
        std::string background, keptText;
        for (size_t p = 0; p < t.palettes.size(); ++p) {
            double opacity = 1.0;
            for (size_t i = gradient ? w.size() : 2; i < w.size(); ++i) {
                const size_t equals = w[i].find('=');
                if (equals != std::string::npos && w[i].substr(0, equals) == "on") {
                    background = w[i].substr(equals + 1);
                    continue;
                }
                if (equals != std::string::npos && w[i].substr(0, equals) == "text") {
                    keptText = w[i].substr(equals + 1);
                    continue;
                }
                double value = 0.0;
                const bool forAll = equals == std::string::npos;
                if (!parseDouble(forAll ? w[i] : w[i].substr(equals + 1), value) || value < 0.0 ||
                    value > 1.0 ||
                    (!forAll && std::find(t.palettes.begin(), t.palettes.end(), w[i].substr(0, equals)) ==
                                    t.palettes.end())) {
                    message = where(t.file, line.number, "bad opacity '" + w[i] + "'");
                    return false;
                }
                if (forAll || w[i].substr(0, equals) == t.palettes[p]) opacity = value;
            }
            if (!resolveSpec(t, spec, p, stops)) {
                message = where(t.file, line.number, "unknown colour '" + spec + "'");
                return false;
            }
            for (const std::string& state : states) {
                const std::string suffix = state == "-" ? "" : state;
                std::vector<Rgb> changed = stops;
                for (const std::string& word : suffixWords(suffix)) {
                    for (Rgb& c : changed) {
                        if (!applyState(t, p, word, c)) {
                            message = where(t.file, line.number, "unknown state '" + word + "'");
                            return false;
                        }
                    }
                }
                if (!gradient) {
                    addColor(*palettes[p], name + suffix, opacity, changed,
                             !background.empty() || isTextColorName(name));
                    if (!background.empty()) {
                        if (changed.size() != 1) {
                            message = where(t.file, line.number, "on= needs a plain colour");
                            return false;
                        }
                        legible.push_back(
                            {p, name + suffix, background, suffix, changed[0], opacity, line.number});
                    }
                    if (!keptText.empty()) {
                        if (changed.size() != 1 || !background.empty()) {
                            message = where(t.file, line.number, "text= needs a plain colour that is no text");
                            return false;
                        }
                        keeping.push_back({p, name + suffix, keptText, suffix, changed[0], opacity, line.number});
                    }
                    continue;
                }
                palettes[p]->gradients.findOrInsert(qor::CString((name + suffix).c_str()))->value = steps;
                for (int k = 0; k < steps; ++k)
                    addColor(*palettes[p], name + suffix + "|" + std::to_string(k), opacity,
                             {along(changed, double(k) / (steps - 1))}, false);
            }
        }
    }
    static const std::vector<int> middle{128};
    auto fillsOf = [&](const std::string& name, const std::string& plain) -> const std::vector<int>& {
        auto listed = fills.find(name);
        if (listed == fills.end()) listed = fills.find(plain);
        return listed == fills.end() ? middle : listed->second;
    };
    // Each text colour is measured at its background's fill positions (once more after backgrounds
    // kept under their text changed), each such background at its own.
    size_t checks = 0;
    for (const Adjusted& l : legible)
        checks += fillsOf(l.other + l.suffix, l.other).size();
    if (!keeping.empty()) checks *= 2;
    for (const Adjusted& k : keeping)
        checks += fillsOf(k.name, k.name.substr(0, k.name.size() - k.suffix.size())).size();
    if (checks > limits.contrastChecks) {
        message = t.file + ": more than " + std::to_string(limits.contrastChecks) +
                  " contrast checks (text colours times their backgrounds' fills entries)";
        return false;
    }
    // A text colour is measured against its background in the same state (the background's plain
    // colour when it has no such state).
    auto settleTexts = [&]() {
        for (const Adjusted& l : legible) {
            const qor::CPalette& palette = *palettes[l.palette];
            auto found = palette.colors.find(qor::CString((l.other + l.suffix).c_str()));
            if (!found) found = palette.colors.find(qor::CString(l.other.c_str()));
            if (!found) {
                message = where(t.file, l.line, "on= names no colour: '" + l.other + "'");
                return false;
            }
            const Rgb c = legibleOnFills(l.color, *found->value, fillsOf(l.other + l.suffix, l.other),
                                         kMinimumTextContrast);
            addColor(*palettes[l.palette], l.name, l.opacity, {c}, true);
        }
        return true;
    };
    if (!settleTexts()) return false;
    // A background that keeps a text of its own: every state of it under the text's plain colour, as
    // the text colours settled it. The texts measured on such a background settle again on its new
    // colours.
    for (const Adjusted& k : keeping) {
        const qor::CPalette& palette = *palettes[k.palette];
        const auto text = palette.colors.find(qor::CString(k.other.c_str()));
        if (!text) {
            message = where(t.file, k.line, "text= names no colour: '" + k.other + "'");
            return false;
        }
        const std::string plain = k.name.substr(0, k.name.size() - k.suffix.size());
        const Rgb c = keepingTextLegible(k.color, entryOf(*text->value, 255), fillsOf(k.name, plain),
                                         kMinimumTextContrast);
        addColor(*palettes[k.palette], k.name, k.opacity, {c}, false);
    }
    if (!keeping.empty() && !settleTexts()) return false;
    out.names = t.palettes;
    out.palettes = std::move(palettes);
    return true;
}

bool generatePalettes(const std::string& sourceDir, const std::string& outputDir, std::string& message) {
    PaletteSet set;
    if (!readPalettes(sourceDir + "/Palettes/colors.txt", set, message)) return false;
    for (size_t p = 0; p < set.names.size(); ++p) {
        if (!writeDataSet(*set.palettes[p], outputDir + "/Palettes/" + set.names[p] + ".pal", message))
            return false;
    }
    return true;
}

} // namespace gfxgen
