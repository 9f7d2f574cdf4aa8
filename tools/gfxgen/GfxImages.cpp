// The image sets: every picture is drawn procedurally from its kind (see Gfx/Imagesets/imagesets.txt)
// at each UI scale, with 4 x 4 samples per pixel along the edges of shapes, and encoded as run-length
// layers.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "GfxGen.h"
#include "Core/CString.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"

namespace gfxgen {

namespace {

// One colour of a picture: a shade (two-byte layers use only the first entry) or blue, green, red.
using Color = std::array<double, 3>;
Color shade(double v) {
    return {v, 0, 0};
}
Color rgb(double r, double g, double b) {
    return {b, g, r};
}
Color mixColor(const Color& a, const Color& b, double t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// A shape: an inside test and a bounding box (design coordinates) outside which it never holds. A shape
// made from a plain test has an unbounded box.
struct Inside {
    std::function<bool(double, double)> test;
    double x0 = -1e9, y0 = -1e9, x1 = 1e9, y1 = 1e9;

    Inside() = default;
    template <class F>
    Inside(F f) : test(std::move(f)) {}
    template <class F>
    Inside(F f, double left, double top, double right, double bottom)
        : test(std::move(f)), x0(left), y0(top), x1(right), y1(bottom) {}
    bool operator()(double x, double y) const { return test(x, y); }
};
using Paint = std::function<Color(double, double)>;

// One layer of a picture: colour and alpha per pixel, composited with "over".
struct PicLayer {
    int slot = 0;
    std::vector<Color> color;
    std::vector<double> alpha;
};

// A picture at one scale. Drawing takes design coordinates (the picture's design size); sx and sy map
// them to pixels.
struct Picture {
    int width = 0, height = 0; // pixels
    double sx = 1.0, sy = 1.0; // pixels per design unit
    // Where the picture's top-left pixel lies relative to the position it is drawn at (a centred
    // picture has negative offsets); whole pictures only, frame pieces keep 0.
    int xOffset = 0, yOffset = 0;
    std::vector<PicLayer> layers;

    PicLayer& layer(int slot) {
        for (PicLayer& l : layers)
            if (l.slot == slot) return l;
        const size_t n = size_t(width) * size_t(height);
        layers.push_back({slot, std::vector<Color>(n, Color{0, 0, 0}), std::vector<double>(n, 0.0)});
        return layers.back();
    }

    void over(PicLayer& l, int px, int py, const Color& c, double a) {
        const size_t i = size_t(py) * size_t(width) + size_t(px);
        const double da = l.alpha[i];
        const double na = a + da * (1.0 - a);
        if (na <= 0.0) return;
        for (int k = 0; k < 3; ++k)
            l.color[i][k] = (c[k] * a + l.color[i][k] * da * (1.0 - a)) / na;
        l.alpha[i] = na;
    }

    // Paints `paint` with `opacity` where `inside` holds; edges get the covered share of 4 x 4 samples.
    void fill(int slot, const Inside& inside, const Paint& paint, double opacity = 1.0) {
        PicLayer& l = layer(slot);
        // Only the pixels that touch the shape's box can be hit.
        const int left = int(std::clamp(std::floor(inside.x0 * sx) - 1, 0.0, double(width)));
        const int top = int(std::clamp(std::floor(inside.y0 * sy) - 1, 0.0, double(height)));
        const int right = int(std::clamp(std::ceil(inside.x1 * sx) + 1, 0.0, double(width)));
        const int bottom = int(std::clamp(std::ceil(inside.y1 * sy) + 1, 0.0, double(height)));
        for (int py = top; py < bottom; ++py) {
            for (int px = left; px < right; ++px) {
                int hits = 0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i)
                        if (inside((px + (i + 0.5) / 4) / sx, (py + (j + 0.5) / 4) / sy)) ++hits;
                if (hits > 0) over(l, px, py, paint((px + 0.5) / sx, (py + 0.5) / sy), opacity * hits / 16.0);
            }
        }
    }
    void fill(int slot, const Inside& inside, double value, double opacity = 1.0) {
        fill(
            slot, inside, [value](double, double) { return shade(value); }, opacity);
    }
    // Paints every pixel with a colour and an alpha computed at its centre.
    void paint(int slot, const std::function<std::pair<Color, double>(double, double)>& f) {
        PicLayer& l = layer(slot);
        for (int py = 0; py < height; ++py) {
            for (int px = 0; px < width; ++px) {
                const auto [c, a] = f((px + 0.5) / sx, (py + 0.5) / sy);
                if (a > 0.0) over(l, px, py, c, std::min(a, 1.0));
            }
        }
    }
};

// ---- Shapes (design coordinates).

Inside roundRect(double x0, double y0, double x1, double y1, double r) {
    return {[=](double x, double y) {
                if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
                const double rr = std::max(0.0, std::min(r, std::min(x1 - x0, y1 - y0) / 2));
                const double cx = std::clamp(x, x0 + rr, x1 - rr);
                const double cy = std::clamp(y, y0 + rr, y1 - rr);
                return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rr * rr;
            },
            x0, y0, x1, y1};
}
Inside rect(double x0, double y0, double x1, double y1) {
    return roundRect(x0, y0, x1, y1, 0.0);
}
Inside circle(double cx, double cy, double r) {
    return {[=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }, cx - r,
            cy - r, cx + r, cy + r};
}
Inside minus(Inside a, Inside b) {
    return {[=](double x, double y) { return a(x, y) && !b(x, y); }, a.x0, a.y0, a.x1, a.y1};
}
Inside either(Inside a, Inside b) {
    return {[=](double x, double y) { return a(x, y) || b(x, y); }, std::min(a.x0, b.x0),
            std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
// A thick line with round ends.
Inside capsule(double x0, double y0, double x1, double y1, double thickness) {
    return {[=](double x, double y) {
                const double dx = x1 - x0, dy = y1 - y0;
                const double len2 = dx * dx + dy * dy;
                const double t =
                    len2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.0, 1.0) : 0.0;
                const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
                return ex * ex + ey * ey <= thickness * thickness / 4;
            },
            std::min(x0, x1) - thickness / 2, std::min(y0, y1) - thickness / 2,
            std::max(x0, x1) + thickness / 2, std::max(y0, y1) + thickness / 2};
}
Inside triangle(double x0, double y0, double x1, double y1, double x2, double y2) {
    return {[=](double x, double y) {
                const double a = (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
                const double b = (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1);
                const double c = (x0 - x2) * (y - y2) - (y0 - y2) * (x - x2);
                return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
            },
            std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2})};
}
Paint vertical(double top, double bottom, double y0, double y1) {
    return [=](double, double y) {
        return shade(top + (bottom - top) * std::clamp((y - y0) / (y1 - y0), 0.0, 1.0));
    };
}

// A pseudo-random value in 0..1 for integer coordinates (the same on every build).
double hashNoise(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return double(h & 0xFFFF) / 65535.0;
}

// ---- Kinds.

struct Args {
    int index = 0;
    double w = 0, h = 0; // design size
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
    bool has(const std::string& word) const {
        return std::find(words.begin(), words.end(), word) != words.end();
    }
    std::string word(size_t i) const { return i < words.size() ? words[i] : ""; }
};

void drawArrow(Picture& p, int slot, const std::string& dir, double x0, double y0, double x1, double y1,
               double value) {
    const double mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    if (dir == "left")
        p.fill(slot, triangle(x1, y0, x1, y1, x0, my), value);
    else if (dir == "right")
        p.fill(slot, triangle(x0, y0, x0, y1, x1, my), value);
    else if (dir == "up")
        p.fill(slot, triangle(x0, y1, x1, y1, mx, y0), value);
    else if (dir == "down")
        p.fill(slot, triangle(x0, y0, x1, y0, mx, y1), value);
    else { // updown
        p.fill(slot, triangle(x0, my - 1, x1, my - 1, mx, y0), value);
        p.fill(slot, triangle(x0, my + 1, x1, my + 1, mx, y1), value);
    }
}

// The faces of buttons and captions, cut into the pieces of a stretchable frame: a flat inside (the
// frame view fills its centre with the shade of the bottom-right piece's first pixels, so the inside is
// one shade) with a bevel along the top and bottom edge that runs the same along each edge, so the
// tiled edges join without a seam. Raised faces are lit at the top, pushed ones shaded there.
bool drawFace(Picture& p, const Args& a, std::string& problem) {
    struct Style {
        double inside, top, bottom, outline; // outline < 0: none
    };
    static const std::map<std::string, Style> styles = {
        {"normal", {128, 178, 92, -1}}, {"pushed", {104, 66, 128, -1}},     {"active", {156, 208, 116, -1}},
        {"flat", {128, 168, 128, -1}},  {"real", {128, 188, 82, 40}},      {"realpushed", {100, 58, 124, 40}},
        {"realactive", {152, 212, 110, 40}}};
    const std::string style = a.word(0);
    const auto it = styles.find(style);
    if (it == styles.end()) {
        problem = "unknown face style '" + style + "'";
        return false;
    }
    const Style s = it->second;
    const double w = a.w, h = a.h;
    const double r = std::min(4.0, std::min(w, h) / 3);
    const Inside shell = roundRect(0.5, 0.5, w - 0.5, h - 0.5, r);
    p.fill(0, shell, s.inside);
    // The bevel: two units along the top and the bottom, inside the outline when there is one.
    const double inset = s.outline >= 0 ? 1.5 : 0.5;
    p.fill(
        0, {[=](double x, double y) { return y < inset + 2.0 && shell(x, y); }, 0, 0, w, inset + 2.0}, s.top);
    p.fill(
        0,
        {[=](double x, double y) { return y >= h - inset - 2.0 && shell(x, y); }, 0, h - inset - 2.0, w, h},
        s.bottom);
    if (s.outline >= 0) p.fill(0, minus(shell, roundRect(1.5, 1.5, w - 1.5, h - 1.5, r - 1)), s.outline);
    if (style == "active" || style == "realactive") // a lit line inside the edge
        p.fill(0, minus(roundRect(2, 2, w - 2, h - 2, r - 1.5), roundRect(3, 3, w - 3, h - 3, r - 2)), 225);
    if (a.has("border"))
        p.fill(1, minus(roundRect(0, 0, w, h, r), roundRect(1, 1, w - 1, h - 1, r - 1)), 128);
    if (a.options.count("mark")) { // a two-state switch: the half of its chosen state lit
        const std::string side = a.options.at("mark");
        if (side != "left" && side != "right") {
            problem = "unknown mark '" + side + "'";
            return false;
        }
        const bool right = side == "right";
        const double x0 = right ? w / 2 : inset + 1.0, x1 = right ? w - inset - 1.0 : w / 2;
        const double y0 = inset + 2.0, y1 = h - inset - 2.0;
        p.fill(0, {[=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1 && shell(x, y); }, x0, y0, x1, y1},
               std::min(255.0, s.inside + 40));
    }
    return true;
}

// A panel piece: a border line round a flat inside with a lighter line just inside its top edge.
void drawPanel(Picture& p, const Args& a, double fillShade, double borderShade) {
    const Inside inner = roundRect(1, 1, a.w - 1, a.h - 1, 2);
    p.fill(0, roundRect(0, 0, a.w, a.h, 3), borderShade);
    p.fill(0, inner, fillShade);
    p.fill(
        0, {[=](double x, double y) { return y < 2.0 && inner(x, y); }, 0, 0, a.w, 2.0},
        std::min(255.0, fillShade + 28));
    if (!a.has("raised")) return;
    // A window's own frame: a light rim inside the outline along the top and the left, and a shade along
    // the bottom and the right, so that a window reads apart from the one it lies over.
    const double w = a.w, h = a.h;
    p.fill(0, {[=](double x, double y) { return inner(x, y) && (x < 2.0 || y < 2.0); }, 0, 0, w, h},
           std::min(255.0, fillShade + 70));
    p.fill(0,
           {[=](double x, double y) { return inner(x, y) && x >= 2.0 && y >= 2.0 && (x >= w - 3.0 || y >= h - 3.0); },
            0, 0, w, h},
           fillShade * 0.45);
}

// Drop shadows: opaque in the middle (their colour and the view's opacity set how dark they are) and
// fading out towards the edges. The soft one fades over a quarter of the picture around its box; the
// hard one is the box less 3, moved down and right by 2, with a crisp edge.
void drawShadow(Picture& p, const Args& a, bool hard) {
    const double inset = hard ? 1.0 : std::min(a.w, a.h) / 4;
    const double x0 = inset, y0 = inset, x1 = a.w - (hard ? 3.0 : inset), y1 = a.h - (hard ? 3.0 : inset);
    const double blur = inset;
    p.paint(0, [=](double x, double y) {
        if (hard) {
            x -= 2;
            y -= 2;
        }
        const double dx = std::max({x0 - x, 0.0, x - x1});
        const double dy = std::max({y0 - y, 0.0, y - y1});
        const double d = std::sqrt(dx * dx + dy * dy);
        double alpha;
        if (hard)
            alpha = d <= 0.0 ? 1.0 : std::max(0.0, 1.0 - d * 2);
        else
            alpha = std::pow(std::max(0.0, 1.0 - d / blur), 2.0);
        return std::pair<Color, double>{shade(128), alpha};
    });
}

void drawMouse(Picture& p, const Args& a) {
    const std::string button = a.word(0);
    const double x0 = a.w * 0.22, x1 = a.w * 0.78, y0 = a.h * 0.06, y1 = a.h * 0.94;
    const double r = (x1 - x0) / 2;
    p.fill(0, minus(roundRect(x0, y0, x1, y1, r), roundRect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, r - 1)), 128);
    const double split = y0 + (y1 - y0) * 0.42;
    p.fill(0, rect(x0, split - 0.5, x1, split + 0.5), 128);
    p.fill(0, rect(a.w / 2 - 0.5, y0, a.w / 2 + 0.5, split), 128);
    const Inside shell = roundRect(x0, y0, x1, y1, r);
    if (button == "L" || button == "LD")
        p.fill(
            0, [=](double x, double y) { return shell(x, y) && x < a.w / 2 && y < split; }, 128);
    if (button == "R" || button == "RD")
        p.fill(
            0, [=](double x, double y) { return shell(x, y) && x > a.w / 2 && y < split; }, 128);
    if (button == "LD" || button == "RD") { // a double click: two dots below
        p.fill(0, circle(a.w * 0.4, y1 - 3, 1), 200);
        p.fill(0, circle(a.w * 0.6, y1 - 3, 1), 200);
    }
    if (button == "W") p.fill(0, capsule(a.w / 2, y0 + 2.5, a.w / 2, split - 1.5, 2.2), 200);
}

void drawKey(Picture& p, const Args& a) {
    p.fill(0, minus(roundRect(1, 1, a.w - 1, a.h - 1, 3), roundRect(2, 2, a.w - 2, a.h - 2, 2)), 128);
    const double mx = a.w / 2, my = a.h / 2;
    if (a.word(0) == "ctrl") { // a caret
        p.fill(0, capsule(mx - 3, my + 2, mx, my - 2, 1.3), 128);
        p.fill(0, capsule(mx, my - 2, mx + 3, my + 2, 1.3), 128);
    } else { // a square with looped corners
        p.fill(
            0,
            minus(rect(mx - 2.5, my - 2.5, mx + 2.5, my + 2.5), rect(mx - 1.5, my - 1.5, mx + 1.5, my + 1.5)),
            128);
        for (double dx : {-3.0, 3.0})
            for (double dy : {-3.0, 3.0})
                p.fill(0, minus(circle(mx + dx, my + dy, 1.6), circle(mx + dx, my + dy, 0.7)), 128);
    }
}

// The scroller parts. Vertical ones are 0 to 9, horizontal ones 10 to 19 (the same parts turned): the
// track (0), the thumb's body (1, tiled along the bar), end cap (2), start cap (3), end handle (4) and
// start handle (5), the step buttons next (6), previous (7) and the same pushed (8, 9); 20 and 21 the pan
// handle, released and pushed. The track and the body look the same all along the bar, so their tiles
// join without a seam.
void drawScroller(Picture& p, const Args& a) {
    const int k = a.index;
    const bool horizontal = k >= 10 && k < 20;
    const int part = horizontal ? k - 10 : k;
    const double w = a.w, h = a.h;
    if (k == 20 || k == 21) { // the pan handle: a disc with four arrows
        p.fill(0, circle(w / 2, h / 2, w / 2 - 0.5),
               vertical(k == 20 ? 170 : 110, k == 20 ? 120 : 150, 0, h));
        const double c = w / 2;
        p.fill(0, triangle(c - 2, 4, c + 2, 4, c, 1.5), 230);
        p.fill(0, triangle(c - 2, h - 4, c + 2, h - 4, c, h - 1.5), 230);
        p.fill(0, triangle(4, c - 2, 4, c + 2, 1.5, c), 230);
        p.fill(0, triangle(w - 4, c - 2, w - 4, c + 2, w - 1.5, c), 230);
        return;
    }
    // Coordinates along the bar (u, 0 .. length) and across it (v, 0 .. thickness).
    const double length = horizontal ? w : h, thickness = horizontal ? h : w;
    auto shape = [=](double u0, double v0, double u1, double v1, double r) {
        return horizontal ? roundRect(u0, v0, u1, v1, r) : roundRect(v0, u0, v1, u1, r);
    };
    auto across = [=](double x, double y) { return horizontal ? y : x; };
    if (part == 0) { // the track: a groove with darker lips
        p.fill(0, shape(-1, 1, length + 1, thickness - 1, 0), 70);
        p.fill(0, shape(-1, 1, length + 1, 2, 0), 45);
        p.fill(0, shape(-1, thickness - 2, length + 1, thickness - 1, 0), 95);
        return;
    }
    if (part >= 1 && part <= 5) {
        const double r = thickness / 2 - 1;
        Inside body;
        if (part == 1)
            body = shape(-1, 1, length + 1, thickness - 1, 0);
        else if (part == 2 || part == 4) // rounded at the end
            body = shape(-r - 1, 1, length - 1, thickness - 1, r);
        else // rounded at the start
            body = shape(1, 1, length + r + 1, thickness - 1, r);
        p.fill(0, body, [=](double x, double y) { return shade(165 - 50 * (across(x, y) / thickness)); });
        if (part == 4 || part == 5) { // the resize handles: two grip lines near the rounded end
            for (double at : {0.35, 0.55}) {
                const double u = part == 5 ? length * at : length * (1 - at);
                p.fill(0, shape(u - 0.5, 3, u + 0.5, thickness - 3, 0), 80);
            }
        }
        return;
    }
    // The buttons: next, previous, next pushed, previous pushed.
    const bool pushed = part >= 8;
    const bool next = part == 6 || part == 8;
    p.fill(0, roundRect(0.5, 0.5, w - 0.5, h - 0.5, 2),
           vertical(pushed ? 110 : 170, pushed ? 150 : 120, 0, h));
    const std::string dir = horizontal ? (next ? "right" : "left") : (next ? "down" : "up");
    drawArrow(p, 0, dir, w * 0.3, h * 0.3, w * 0.7, h * 0.7, 230);
}

void drawScreenshot(Picture& p, const Args& a) {
    // A small picture of the equaliser window; the colours and band settings vary per shot.
    static const Color accents[5] = {rgb(232, 163, 60), rgb(74, 168, 232), rgb(124, 208, 74),
                                     rgb(216, 154, 60), rgb(232, 74, 74)};
    const int k = a.index - 1;
    const Color accent = accents[k % 5];
    const Color back = k < 5 ? rgb(43, 45, 48) : rgb(30, 38, 52);
    const Color panel = mixColor(back, rgb(255, 255, 255), 0.08);
    const double w = a.w, h = a.h;
    p.fill(0, rect(0, 0, w, h), [=](double, double y) { return mixColor(panel, back, y / h); });
    p.fill(0, rect(0, 0, w, 10), [=](double, double) { return mixColor(back, rgb(0, 0, 0), 0.4); });
    p.fill(0, rect(4, 3, 40, 7), [=](double, double) { return rgb(220, 220, 220); });
    for (int band = 0; band < 7; ++band) {
        const double x = 14 + band * 20.0;
        const double level = 0.5 + 0.4 * std::sin(0.9 * band + 1.3 * k);
        const double y = 24 + (1.0 - level) * 60;
        p.fill(0, rect(x - 1, 22, x + 1, 86),
               [=](double, double) { return mixColor(back, rgb(0, 0, 0), 0.5); });
        p.fill(0, roundRect(x - 5, y - 3, x + 5, y + 3, 2), [=](double, double) { return accent; });
        p.fill(0, rect(x - 6, 90, x + 6, 95), [=](double, double) { return rgb(150, 150, 150); });
    }
    p.fill(
        0,
        [=](double x, double y) {
            const double cy = 54 - 22 * std::sin(x / w * 6.283 * 0.8 + k) * std::exp(-x / w);
            return std::fabs(y - cy) < 0.8 && x > 4 && x < w - 4;
        },
        [=](double, double) { return mixColor(accent, rgb(255, 255, 255), 0.4); }, 0.8);
}

void drawLogo(Picture& p, const Args& a) {
    const double w = a.w, h = a.h;
    p.fill(0, roundRect(0, 0, w, h, h / 5),
           [=](double, double y) { return mixColor(rgb(60, 62, 68), rgb(22, 23, 26), y / h); });
    // Seven bars of an equaliser and a curve across them.
    for (int i = 0; i < 7; ++i) {
        const double x = w * (0.12 + 0.12 * i);
        const double level = 0.35 + 0.3 * std::sin(i * 1.1);
        p.fill(0, rect(x - w * 0.03, h * (0.85 - level), x + w * 0.03, h * 0.85),
               [=](double, double y) { return mixColor(rgb(250, 190, 80), rgb(200, 90, 30), y / h); });
    }
    p.fill(
        0,
        [=](double x, double y) {
            const double cy = h * (0.5 - 0.2 * std::sin(x / w * 6.283));
            return std::fabs(y - cy) < h * 0.04 && x > w * 0.06 && x < w * 0.94;
        },
        [=](double, double) { return rgb(240, 240, 240); });
}

// ---- The curve editor's pictures. A point picture is drawn with its centre at the point's position:
// its offsets are minus half its pixel size, and the centre lies on the pixel corner there, or half a
// pixel further right (variant bit 0) or down (bit 1), the half-pixel variants the editor picks from.

struct Centre {
    double x, y; // design coordinates
    double radius; // the largest radius (design) that fits every variant
};

Centre centrePicture(Picture& p, int variant) {
    const int cx = p.width / 2, cy = p.height / 2;
    p.xOffset = -cx;
    p.yOffset = -cy;
    const double hx = (variant & 1) ? 0.5 : 0.0, hy = (variant & 2) ? 0.5 : 0.0;
    const double rx = std::min(double(cx), p.width - cx - 0.5) - 0.1;
    const double ry = std::min(double(cy), p.height - cy - 0.5) - 0.1;
    return {(cx + hx) / p.sx, (cy + hy) / p.sy, std::min(rx / p.sx, ry / p.sy)};
}

// A diamond (a square on its corner) of half-diagonal r.
Inside diamond(double cx, double cy, double r) {
    return {[=](double x, double y) { return std::fabs(x - cx) + std::fabs(y - cy) <= r; }, cx - r, cy - r,
            cx + r, cy + r};
}

// A lit knob: a shape shaded from its upper left, with a darker rim and a small gleam; rx and ry are its
// half width and height.
void drawKnob(Picture& p, const Inside& outline, const Inside& inner, double cx, double cy, double rx,
              double ry) {
    p.fill(0, outline, 66);
    p.fill(0, inner, [=](double x, double y) {
        const double d = std::hypot((x - (cx - 0.3 * rx)) / rx, (y - (cy - 0.35 * ry)) / ry);
        return shade(std::clamp(182 - 62 * d, 96.0, 182.0));
    });
    p.fill(0, circle(cx - 0.28 * rx, cy - 0.3 * ry, std::max(0.5, 0.17 * std::min(rx, ry))), 236);
}

// Curve points (role word): "point" a round knob, "anchor" a diamond; "selected" and "anchorselected" the
// marks of selected points and anchors (drawn at half opacity over them), "current" and "anchorcurrent"
// the marks of the current one: a bright line with a dark line inside, so it shows on any colour.
bool drawSurfacePoint(Picture& p, const Args& a, std::string& problem) {
    const Centre c = centrePicture(p, a.index % 10 & 3);
    const double r = c.radius;
    const std::string role = a.word(0);
    if (role == "point") {
        drawKnob(p, circle(c.x, c.y, r), circle(c.x, c.y, r - 1), c.x, c.y, r, r);
    } else if (role == "anchor") {
        drawKnob(p, diamond(c.x, c.y, r), diamond(c.x, c.y, r - 1.4), c.x, c.y, r * 0.7, r * 0.7);
        p.fill(0, diamond(c.x, c.y, std::max(0.8, r * 0.22)), 236);
    } else if (role == "selected") {
        p.fill(0, minus(circle(c.x, c.y, r), circle(c.x, c.y, r - 1.3)), 215);
    } else if (role == "anchorselected") {
        p.fill(0, diamond(c.x, c.y, r), 215);
    } else if (role == "current") {
        p.fill(0, minus(circle(c.x, c.y, r), circle(c.x, c.y, r - 1.6)), 238);
        p.fill(0, minus(circle(c.x, c.y, r - 1.6), circle(c.x, c.y, r - 2.5)), 36);
    } else if (role == "anchorcurrent") {
        p.fill(0, minus(diamond(c.x, c.y, r), diamond(c.x, c.y, r - 2.0)), 238);
        p.fill(0, minus(diamond(c.x, c.y, r - 2.0), diamond(c.x, c.y, r - 3.2)), 36);
    } else {
        problem = "unknown point role '" + role + "'";
        return false;
    }
    return true;
}

// An edge of the selection rectangle, tiled along it: a one-pixel dashed line, light and dark halves.
bool drawSurfaceEdge(Picture& p, const Args& a, std::string& problem) {
    const bool horizontal = a.word(0) == "h";
    if (!horizontal && a.word(0) != "v") {
        problem = "csedge needs h or v";
        return false;
    }
    const double length = horizontal ? a.w : a.h;
    p.paint(0, [=](double x, double y) {
        const double u = horizontal ? x : y;
        return std::pair<Color, double>{shade(u < length / 2 ? 232 : 48), 1.0};
    });
    return true;
}

// The parts of the surface's sliders, for a vertical or a horizontal layer: the knob, the knob of a
// selected slider, the track's start cap, body and end cap, and the knob's shadow. Knob, caps and shadow
// are centred on their position; the body starts at the track's start and runs far enough for any
// track (the editor clips it between the caps). The groove looks the same in caps and body.
bool drawSurfaceSlider(Picture& p, const Args& a, std::string& problem) {
    const std::string direction = a.word(0), part = a.word(1);
    if (direction != "vertical" && direction != "horizontal") {
        problem = "csslider needs vertical or horizontal";
        return false;
    }
    const bool vertical = direction == "vertical";
    const bool body = part == "track";
    Centre c = centrePicture(p, 0);
    if (body) { // the body is centred across the track only
        if (vertical) {
            p.yOffset = 0;
            c.y = 0;
        } else {
            p.xOffset = 0;
            c.x = 0;
        }
    }
    const double groove = 2.0; // half the groove's width
    // The groove from u0 to u1 along the track (rounded where `round`), in design coordinates.
    auto grooveShape = [&](double u0, double u1, double r) {
        return vertical ? roundRect(c.x - groove, u0, c.x + groove, u1, r)
                        : roundRect(u0, c.y - groove, u1, c.y + groove, r);
    };
    auto grooveShade = [=](double x, double y) {
        const double v = (vertical ? x - c.x : y - c.y) / groove; // -1 .. 1 across
        return shade(v < -0.45 ? 70 : (v > 0.45 ? 160 : 118));
    };
    const double far = 1e6;
    if (part == "start") {
        p.fill(0, grooveShape(vertical ? c.y - groove : c.x - groove, far, groove), grooveShade);
    } else if (part == "end") {
        p.fill(0, grooveShape(-far, vertical ? c.y + groove : c.x + groove, groove), grooveShade);
    } else if (body) {
        p.fill(0, grooveShape(-far, far, 0), grooveShade);
    } else if (part == "knob" || part == "selected" || part == "shadow") {
        // A vertical layer's knob is round with a line across the track; a horizontal layer's is a
        // rounded bar standing across its track.
        const double rx = vertical ? c.radius : std::min(c.radius, a.w / 2 - 0.6);
        const double ry = vertical ? c.radius : a.h / 2 - 0.6;
        const double corner = vertical ? c.radius : std::min(rx, 3.0);
        if (part == "shadow") {
            p.paint(0, [=](double x, double y) {
                const double dx = std::max(std::fabs(x - c.x - 0.8) - (rx - corner), 0.0);
                const double dy = std::max(std::fabs(y - c.y - 1.2) - (ry - corner), 0.0);
                const double d = std::hypot(dx, dy) - corner;
                return std::pair<Color, double>{shade(0), std::clamp(0.5 - d / 1.6, 0.0, 1.0)};
            });
            return true;
        }
        const Inside outer = roundRect(c.x - rx, c.y - ry, c.x + rx, c.y + ry, corner);
        const Inside inner =
            roundRect(c.x - rx + 1, c.y - ry + 1, c.x + rx - 1, c.y + ry - 1, std::max(0.0, corner - 1));
        drawKnob(p, outer, inner, c.x, c.y, rx, ry);
        const Inside line = vertical ? rect(c.x - rx + 2, c.y - 0.5, c.x + rx - 2, c.y + 0.5)
                                     : rect(c.x - 0.5, c.y - ry + 2.5, c.x + 0.5, c.y + ry - 2.5);
        p.fill(0, line, 50);
        if (part == "selected") p.fill(0, minus(outer, inner), 240);
    } else {
        problem = "unknown slider part '" + part + "'";
        return false;
    }
    return true;
}

// A ruler's marks: image kind x 8 + side x 2 + outward, the sides top, bottom, left and right, each
// with the mark running into the ruled view (inward) and away from it (outward). The mark is a line one
// pixel wide at every scale, from the ruled view's edge (the point it is drawn at) as long as its kind
// says: minor steps short and fainter, major steps longer, the ends and the zero line the whole picture.
void drawRulerMark(Picture& p, const Args& a) {
    const int kind = a.index / 8, side = a.index % 8 / 2;
    const bool outward = a.index % 2 == 1;
    const bool across = side < 2; // top or bottom: the mark runs up or down
    static const double lengths[3] = {0.3, 0.55, 1.0};
    static const double shades[3] = {140, 150, 200};
    static const double alphas[3] = {0.7, 1.0, 1.0};
    const int along = across ? p.height : p.width;
    const int n = std::clamp(int(std::lround(along * lengths[std::min(kind, 2)])), 1, along);
    // Whether the mark hangs before the point (towards smaller coordinates).
    const bool before = (side == 0 || side == 2) ? outward : !outward;
    const int line = (across ? p.width : p.height) / 2;
    int x0, y0, x1, y1;
    if (across) {
        p.xOffset = -line;
        p.yOffset = before ? -p.height : 0;
        x0 = line, x1 = line + 1;
        y0 = before ? p.height - n : 0, y1 = before ? p.height : n;
    } else {
        p.yOffset = -line;
        p.xOffset = before ? -p.width : 0;
        y0 = line, y1 = line + 1;
        x0 = before ? p.width - n : 0, x1 = before ? p.width : n;
    }
    p.fill(0, rect(x0 / p.sx, y0 / p.sy, x1 / p.sx, y1 / p.sy), shades[std::min(kind, 2)],
           alphas[std::min(kind, 2)]);
}

// The palette selector's icon in the four colours of its scheme: colour slot 0 the scheme's main colour
// (a disc), 1 its outer colour (the rim), 2 its inner colour (the field inside the rim), 3 its text colour
// (two lines of "text" on the field). The active icon has a wider rim.
void drawPalIcon(Picture& p, const Args& a) {
    const double w = a.w, h = a.h;
    const double rim = a.has("active") ? 2.5 : 1.5;
    p.fill(1, minus(roundRect(0.5, 0.5, w - 0.5, h - 0.5, 4), roundRect(rim, rim, w - rim, h - rim, 3)), 128);
    p.fill(2, roundRect(rim, rim, w - rim, h - rim, 3), 128);
    p.fill(0, circle(w * 0.36, h * 0.5, w * 0.2), 128);
    p.fill(3, rect(w * 0.62, h * 0.36, w * 0.8, h * 0.36 + 1.4), 128);
    p.fill(3, rect(w * 0.62, h * 0.56, w * 0.74, h * 0.56 + 1.4), 128);
}

bool drawKind(Picture& p, const std::string& kind, const Args& a, std::string& problem) {
    const double w = a.w, h = a.h;
    if (kind == "face") return drawFace(p, a, problem);
    if (kind == "panel") {
        double fillShade = 0, borderShade = 0;
        if (!parseDouble(a.word(0), fillShade) || !parseDouble(a.word(1), borderShade)) {
            problem = "panel needs <fill shade> <border shade>";
            return false;
        }
        drawPanel(p, a, fillShade, borderShade);
    } else if (kind == "shadow") {
        drawShadow(p, a, a.word(0) == "hard");
    } else if (kind == "arrow") {
        static const std::set<std::string> dirs = {"left", "right", "up", "down", "updown"};
        if (!dirs.count(a.word(0))) {
            problem = "unknown arrow direction '" + a.word(0) + "'";
            return false;
        }
        drawArrow(p, 0, a.word(0), w * 0.2, h * 0.2, w * 0.8, h * 0.8, 128);
    } else if (kind == "lamp") {
        const bool on = a.word(0) == "on";
        const double r = std::min(w, h) / 2 - 0.5;
        p.fill(0, circle(w / 2, h / 2, r), [=](double x, double y) {
            const double d = std::hypot(x - w * 0.42, y - h * 0.4) / r;
            return shade(on ? 235 - 90 * d : 95 - 40 * d);
        });
        p.fill(0, minus(circle(w / 2, h / 2, r + 0.5), circle(w / 2, h / 2, r - 0.5)), 40);
    } else if (kind == "check") {
        const bool pushed = a.has("pushed");
        p.fill(0, roundRect(1, 1, w - 1, h - 1, 2.5), 40);
        p.fill(0, roundRect(2, 2, w - 2, h - 2, 1.5), vertical(pushed ? 100 : 150, pushed ? 135 : 115, 0, h));
    } else if (kind == "tick") {
        p.fill(0,
               either(capsule(w * 0.25, h * 0.52, w * 0.43, h * 0.72, w * 0.15),
                      capsule(w * 0.43, h * 0.72, w * 0.78, h * 0.28, w * 0.15)),
               128);
    } else if (kind == "cross") {
        const bool pushed = a.has("pushed");
        p.fill(0, circle(w / 2, h / 2, std::min(w, h) / 2 - 0.5),
               vertical(pushed ? 100 : 160, pushed ? 140 : 110, 0, h));
        p.fill(0,
               either(capsule(w * 0.33, h * 0.33, w * 0.67, h * 0.67, 1.4),
                      capsule(w * 0.67, h * 0.33, w * 0.33, h * 0.67, 1.4)),
               235);
    } else if (kind == "hr") {
        p.fill(0, rect(0, 0, w, h / 2), 60);
        p.fill(0, rect(0, h / 2, w, h), 200);
    } else if (kind == "mouse") {
        drawMouse(p, a);
    } else if (kind == "key") {
        drawKey(p, a);
    } else if (kind == "dot") {
        p.fill(0, circle(w / 2, h / 2, std::min(w, h) / 2 - 0.5), 128);
    } else if (kind == "swatch") {
        p.fill(0, roundRect(0.5, 0.5, w - 0.5, h - 0.5, 2), 40);
        p.fill(0, roundRect(1.5, 1.5, w - 1.5, h - 1.5, 1), 128);
    } else if (kind == "ruler") {
        drawRulerMark(p, a);
    } else if (kind == "cspoint") {
        return drawSurfacePoint(p, a, problem);
    } else if (kind == "csedge") {
        return drawSurfaceEdge(p, a, problem);
    } else if (kind == "csslider") {
        return drawSurfaceSlider(p, a, problem);
    } else if (kind == "glow") {
        p.paint(0, [=](double x, double y) {
            const double d = std::hypot((x - w / 2) / (w / 2), (y - h / 2) / (h / 2));
            return std::pair<Color, double>{shade(255), 0.8 * std::pow(std::max(0.0, 1.0 - d), 2.0)};
        });
    } else if (kind == "noise") {
        const double sx = p.sx, sy = p.sy;
        p.paint(0, [=](double x, double y) {
            const double n = hashNoise(uint32_t(x * sx), uint32_t(y * sy), uint32_t(std::lround(sx * 100)));
            return std::pair<Color, double>{shade(108 + 40 * n), 1.0};
        });
    } else if (kind == "history") { // undo, list, redo (their order in the undo panel); the active ones brighter
        // Drawn in the symbol slot (the button's text colour), lighter than that colour itself: a
        // disabled button draws its layers in the disabled colour, which then reads as a dim grey
        // beside the working buttons' light sign.
        const int k = (a.index - 1) % 3;
        const double v = a.index > 3 ? 235 : 170;
        if (k == 1) {
            for (double y : {h * 0.3, h * 0.5, h * 0.7})
                p.fill(1, capsule(w * 0.25, y, w * 0.75, y, 1.5), v);
        } else {
            const bool undo = k == 0;
            const double tip = undo ? w * 0.18 : w * 0.82, back = undo ? w * 0.42 : w * 0.58;
            p.fill(1, triangle(tip, h * 0.45, back, h * 0.25, back, h * 0.65), v);
            p.fill(1, capsule(back, h * 0.45, undo ? w * 0.78 : w * 0.22, h * 0.45, 1.6), v);
            p.fill(1,
                   capsule(undo ? w * 0.78 : w * 0.22, h * 0.45, undo ? w * 0.78 : w * 0.22, h * 0.75, 1.6),
                   v);
        }
    } else if (kind == "palicon") {
        drawPalIcon(p, a);
    } else if (kind == "scroller") {
        drawScroller(p, a);
    } else if (kind == "screenshot") {
        drawScreenshot(p, a);
    } else if (kind == "logo") {
        drawLogo(p, a);
    } else {
        problem = "unknown kind '" + kind + "'";
        return false;
    }
    return true;
}

// ---- Encoding.

// Encodes the rectangle (x, y, w, h) of every layer of the picture into the image's layers as the
// variant of `scale`; layer i of the image takes picture layer i.
void encode(qor::CImage& image, const Picture& p, int x, int y, int w, int h, int xOffset, int yOffset,
            double scale, int bytesPerPixel) {
    std::vector<uint8_t> source(size_t(std::max(0, w)) * size_t(std::max(0, h)) * 4);
    for (size_t li = 0; li < p.layers.size(); ++li) {
        const PicLayer& l = p.layers[li];
        while (image.layerCount() <= int(li))
            image.layers.appendNew();
        for (int py = 0; py < h; ++py) {
            for (int px = 0; px < w; ++px) {
                const size_t from = size_t(y + py) * size_t(p.width) + size_t(x + px);
                uint8_t* out = &source[(size_t(py) * size_t(w) + size_t(px)) * 4];
                for (int k = 0; k < 3; ++k)
                    out[k] = uint8_t(std::clamp(std::lround(l.color[from][k]), 0L, 255L));
                if (bytesPerPixel == 2) out[1] = out[2] = 0;
                out[3] = uint8_t(std::clamp(std::lround(l.alpha[from] * 255.0), 0L, 255L));
            }
        }
        qor::CImage::setLayerPixels(image.layer(int(li)), scale, l.slot, source.data(), w, h, 32, xOffset,
                                    yOffset, 0, 0, 0.0, bytesPerPixel, true);
    }
}

struct SetSpec {
    std::string file;
    int bytesPerPixel = 2;
    std::vector<double> scales;
};

Picture makePicture(double designW, double designH, double scale) {
    Picture p;
    p.width = std::max(1, int(std::lround(designW * scale)));
    p.height = std::max(1, int(std::lround(designH * scale)));
    p.sx = p.width / designW;
    p.sy = p.height / designH;
    return p;
}

bool parseSize(const std::string& text, double& w, double& h) {
    const size_t x = text.find('x');
    int iw = 0, ih = 0;
    if (x == std::string::npos || !parseInt(text.substr(0, x), iw) || !parseInt(text.substr(x + 1), ih) ||
        iw < 1 || ih < 1 || iw > 4096 || ih > 4096)
        return false;
    w = iw;
    h = ih;
    return true;
}

// Words after the kind: "key=value" options and plain words.
void parseArgs(const std::vector<std::string>& words, size_t from, Args& a) {
    for (size_t i = from; i < words.size(); ++i) {
        const size_t equals = words[i].find('=');
        if (equals == std::string::npos)
            a.words.push_back(words[i]);
        else
            a.options[words[i].substr(0, equals)] = words[i].substr(equals + 1);
    }
}

bool addImages(qor::CImageSet& set, const SetSpec& spec, const TableLine& line, const std::string& table,
               std::string& message) {
    const auto& w = line.words;
    const bool frame = w[0] == "frame";
    Args a;
    int first = 0, last = 0;
    double corner = 0;
    const std::string& indexes = w.size() > 1 ? w[1] : "";
    const size_t dash = indexes.find('-');
    bool ok = w.size() >= (frame ? 5u : 4u) && parseSize(w[2], a.w, a.h);
    if (ok && dash != std::string::npos && !frame)
        ok = parseInt(indexes.substr(0, dash), first) && parseInt(indexes.substr(dash + 1), last) &&
             last >= first;
    else if (ok)
        ok = parseInt(indexes, first) && (last = first, true);
    if (ok && frame) {
        ok = parseDouble(w[3], corner) && corner >= 1 && corner * 2 < std::min(a.w, a.h);
        last = first + 7;
    }
    ok = ok && first >= 0 && last <= qor::CImageSet::kMaxImageIndex;
    if (!ok) {
        message = where(table, line.number,
                        frame ? "expected: frame <first> <W>x<H> <corner> <kind> ..."
                              : "expected: image <index>[-<last>] <W>x<H> <kind> ...");
        return false;
    }
    const std::string kind = w[frame ? 4 : 3];
    parseArgs(w, frame ? 5 : 4, a);
    std::set<int> keep = {1, 2, 3, 4, 5, 6, 7, 8};
    if (frame && a.options.count("keep")) {
        keep.clear();
        std::string list = a.options["keep"] + ",";
        for (size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos;
             start = comma + 1) {
            int n = 0;
            if (!parseInt(list.substr(start, comma - start), n) || n < 1 || n > 8) {
                message = where(table, line.number, "keep lists pieces 1 to 8");
                return false;
            }
            keep.insert(n);
        }
    }
    for (int index = first; index <= last; ++index) {
        if (frame && !keep.count(index - first + 1)) continue;
        if (set.image(index)) {
            message = where(table, line.number, "image " + std::to_string(index) + " is already there");
            return false;
        }
        set.setImage(index, new qor::CImage());
    }
    for (double scale : spec.scales) {
        std::string problem;
        if (!frame) {
            for (int index = first; index <= last; ++index) {
                a.index = index;
                Picture p = makePicture(a.w, a.h, scale);
                if (!drawKind(p, kind, a, problem)) {
                    message = where(table, line.number, problem);
                    return false;
                }
                encode(*set.image(index), p, 0, 0, p.width, p.height, p.xOffset, p.yOffset, scale,
                       spec.bytesPerPixel);
            }
            continue;
        }
        a.index = first;
        Picture p = makePicture(a.w, a.h, scale);
        if (!drawKind(p, kind, a, problem)) {
            message = where(table, line.number, problem);
            return false;
        }
        const int c = std::max(1, int(std::lround(corner * scale)));
        const int W = p.width, H = p.height;
        // The pieces in the frame view's order (x, y, width, height): bottom, left, right and top edge,
        // then the bottom-left, bottom-right, top-left and top-right corner.
        const int pieces[8][4] = {{c, H - c, W - 2 * c, c},
                                  {0, c, c, H - 2 * c},
                                  {W - c, c, c, H - 2 * c},
                                  {c, 0, W - 2 * c, c},
                                  {0, H - c, c, c},
                                  {W - c, H - c, c, c},
                                  {0, 0, c, c},
                                  {W - c, 0, c, c}};
        for (int k = 0; k < 8; ++k) {
            if (!keep.count(k + 1)) continue;
            encode(*set.image(first + k), p, pieces[k][0], pieces[k][1], pieces[k][2], pieces[k][3], 0, 0,
                   scale, spec.bytesPerPixel);
        }
    }
    return true;
}

} // namespace

bool generateImageSets(const std::string& sourceDir, const std::string& outputDir, std::string& message) {
    const std::string table = sourceDir + "/Imagesets/imagesets.txt";
    std::vector<TableLine> lines;
    if (!readTable(table, lines, message)) return false;
    std::unique_ptr<qor::CImageSet> set;
    SetSpec spec;
    auto finish = [&]() {
        if (!set) return true;
        const bool written = writeDataSet(*set, outputDir + "/Imagesets/" + spec.file, message);
        set.reset();
        return written;
    };
    for (const TableLine& line : lines) {
        const auto& w = line.words;
        if (w[0] == "set") {
            if (!finish()) return false;
            spec = SetSpec();
            bool ok = w.size() >= 6 && w[2] == "bpp" && parseInt(w[3], spec.bytesPerPixel) &&
                      w[4] == "scales" &&
                      (spec.bytesPerPixel == 1 || spec.bytesPerPixel == 2 || spec.bytesPerPixel == 4);
            for (size_t i = 5; ok && i < w.size(); ++i) {
                double s = 0;
                ok = parseDouble(w[i], s) && s > 0;
                spec.scales.push_back(s);
            }
            if (!ok) {
                message = where(table, line.number, "expected: set <file> bpp <1|2|4> scales <scale>...");
                return false;
            }
            spec.file = w[1];
            set = std::make_unique<qor::CImageSet>();
            continue;
        }
        if (!set) {
            message = where(table, line.number, "a set line comes first");
            return false;
        }
        if (w[0] == "range") {
            int first = 0, last = 0;
            if ((w.size() != 3 && w.size() != 4) || !parseInt(w[2], first) ||
                !parseInt(w.size() == 4 ? w[3] : w[2], last)) {
                message = where(table, line.number, "expected: range <name> <first> [<last>]");
                return false;
            }
            set->ranges.findOrInsert(qor::CString(w[1].c_str()))->value = {first, last};
        } else if (w[0] == "image" || w[0] == "frame") {
            if (!addImages(*set, spec, line, table, message)) return false;
        } else {
            message = where(table, line.number, "unknown line '" + w[0] + "'");
            return false;
        }
    }
    return finish();
}

} // namespace gfxgen
