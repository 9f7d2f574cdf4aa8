// The mark-up layout of one paragraph: masking, the active prefix, tags, glyphs and inline images,
// wrapping at blanks and alignment.
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace qor {

namespace {

enum Flag : unsigned { kBold = 1, kItalic = 2, kColor1 = 4, kColor2 = 8, kSuper = 16 };

struct StyleTag {
    const char* name;
    unsigned flag;
    bool on;
};

const StyleTag kStyleTags[] = {
    {"B", kBold, true},     {"/B", kBold, false},     {"I", kItalic, true},   {"/I", kItalic, false},
    {"C1", kColor1, true},  {"/C1", kColor1, false},  {"C2", kColor2, true},  {"/C2", kColor2, false},
    {"SUP", kSuper, true},  {"/SUP", kSuper, false},
};

// A line's height with the modifier. A negative modifier shrinks lines to no less than one pixel: lines
// of no height would share their rounded tops with the next ones, and a place, which names its line by
// that top, could no longer tell them apart.
double withModifier(double height, double modifier) {
    const double h = height + modifier;
    return modifier < 0.0 && !(h >= 1.0) ? 1.0 : h;
}

int fontSlot(unsigned flags) {
    if (flags & kSuper) return CFontObject::kSuperscript;
    const bool bold = flags & kBold, italic = flags & kItalic;
    if (bold && italic) return CFontObject::kBoldItalic;
    if (bold) return CFontObject::kBold;
    if (italic) return CFontObject::kItalic;
    return CFontObject::kRegular;
}

int colorCode(unsigned flags) {
    if (flags & kColor2) return 2;
    if (flags & kColor1) return 1;
    return 0;
}

// An inline image named by the part of an image tag after "IMG=". Found: the set's range exists (its
// first image may be missing: `image` then stays null).
struct ImageRef {
    bool found = false;
    const CImage* image = nullptr;
    CString kind;
    bool isRule = false;
};

ImageRef findImage(const CString& spec) {
    ImageRef ref;
    CStringArray pieces;
    spec.split(pieces, ':', true);
    if (pieces.count() < 1) return ref;
    CStringArray names;
    pieces[0]->split(names, '#', true);
    if (names.count() < 2) return ref;
    const CString& path = *names[0];
    const CString& name = *names[1];
    CObject* root = CObject::sharedRoot();
    auto* object = root ? dynamic_cast<CImageSetObject*>(root->findObject(path)) : nullptr;
    if (!object || !object->imageSet) return ref;
    const CImageRange* range = object->imageSet->findRange(name);
    if (!range) {
        debugPrint("Range not found <%s>", name.toNarrow().c_str());
        return ref;
    }
    ref.found = true;
    ref.image = object->imageSet->image(range->first);
    if (pieces.count() > 1) ref.kind = *pieces[1];
    ref.isRule = path.equalsText("is.button") && name.equalsText("HR");
    return ref;
}

// The layer geometry of an image: nominal height and width (0 without a layer).
void imageSize(const CImage* image, double& w, double& h) {
    const CImageLayer* layer = image ? image->layer(0) : nullptr;
    w = layer ? layer->current.nominalWidth : 0;
    h = layer ? layer->current.nominalHeight : 0;
}

} // namespace

CString CTextWrapper::displayedText(int index) const {
    if (index < 0 || index >= paragraphs.count()) return CString();
    const CString& text = paragraphs[index]->text;
    CString shown;
    if (isPassword) {
        shown.resize(text.length(), false);
        for (int i = 0; i < text.length(); ++i) shown.data8()[i] = '*';
    } else {
        shown = text;
    }
    if (index == activeParagraph && !activePrefix.isEmpty()) {
        CString prefixed(activePrefix);
        prefixed.append(shown);
        return prefixed;
    }
    return shown;
}

void CTextWrapper::layoutParagraph(int index) {
    if (index < 0 || index >= paragraphs.count()) return;
    CTextParagraph* paragraph = paragraphs[index];
    paragraph->imageKinds.clearOwned();
    paragraph->lines.deleteElements();
    lineIndex.clear(); // its entries may name the deleted lines until the positions pass
    positionsDirty = true;

    const double available = width - insetLeft - insetRight;
    if (isWrapped && available < 1.0) return;

    const CString text = displayedText(index);
    const int n = text.length();
    if (n == 0) {
        CTextLine* line = new CTextLine();
        line->height = withModifier(ascent + descent, lineHeightModifier);
        line->paragraphIndex = index;
        switch (alignment) {
        case kCentred: line->x = width * 0.5; break;
        case kRight: line->x = width - 2.0 - insetRight; break;
        default: line->x = insetLeft; break;
        }
        paragraph->lines.append(line);
        return;
    }

    // Working state of the current line. The runs are collected in the wrapper's own storage (no
    // thread-local object: the library may be unloaded while threads it ran on live on).
    CArray<CTextRun, sizeof(CTextRun)>& runs = layoutRuns;
    runs.setCount(0);
    // Storage grown by a very long paragraph is given back once shorter ones follow.
    if (runs.capacity() > 65535 && n < runs.capacity() / 2) runs = CArray<CTextRun, sizeof(CTextRun)>();
    double u = 0.0, o = 0.0, m = 0.0;
    double t = text.equalsText(kRuleText) ? 0.0 : ascent + descent;
    int blanks = 0;
    int lineStart = 0;
    bool isRule = false;
    unsigned flags = 0;
    // Saved at the last blank.
    int lastBlank = -1;
    double savedO = 0.0, savedM = 0.0, savedT = 0.0;
    unsigned savedFlags = 0;
    // The last blank run of the current line (-1: none), so that an overlong line is not searched again
    // for every further character.
    int lastBlankRun = -1;
    // For each index, the first "]" at or after it (-1: none); made at the first "[", so that a text of
    // many "[" is read once, not once per "[".
    CArray<int32_t> closeAfter;

    auto endLine = [&](bool wrapped, int nextStart) {
        CTextLine* line = new CTextLine();
        line->runs = runs;
        line->height = withModifier(t, lineHeightModifier);
        line->firstIndex = lineStart;
        line->paragraphIndex = index;
        line->topExtra = m;
        line->width = o > u ? o : u;
        if (!isRule) {
            switch (alignment) {
            case kLeft: line->x = insetLeft; break;
            case kCentred: line->x = (width - line->width) * 0.5; break;
            case kRight: line->x = width - 2.0 - insetRight - line->width; break;
            case kJustify:
                line->x = insetLeft;
                if (wrapped && blanks > 0) line->spaceExtra = (available - line->width) / blanks;
                break;
            default: break;
            }
        }
        paragraph->lines.append(line);
        runs.setCount(0);
        lastBlankRun = -1;
        isRule = false;
        t = ascent + descent;
        lineStart = nextStart;
        blanks = 0;
        m = o = u = 0.0;
    };

    int next = 0;
    for (int k = 0; next <= n; k = next) {
        uint32_t c = k < n ? text.charAt(k) : 10u;
        if (c == 32) {
            lastBlank = k;
            ++blanks;
            savedO = o;
            savedM = m;
            savedT = t;
            savedFlags = flags;
        }
        next = k + 1;
        bool styleTag = false;
        bool haveImage = false;
        ImageRef image;
        if (c == '[' && next < n) {
            if (closeAfter.isEmpty()) {
                closeAfter.setCount(n + 1);
                closeAfter[n] = -1;
                for (int j = n - 1; j >= 0; --j) closeAfter[j] = text.charAt(j) == ']' ? j : closeAfter[j + 1];
            }
            const int close = closeAfter[next];
            if (close >= 0) {
                const CString name = text.mid(next, close - next);
                bool tag = false;
                for (const StyleTag& style : kStyleTags) {
                    if (name.equalsText(style.name)) {
                        flags = style.on ? (flags | style.flag) : (flags & ~style.flag);
                        styleTag = tag = true;
                        break;
                    }
                }
                if (!tag && name.equalsText("BR")) {
                    c = 10;
                    tag = true;
                }
                if (!tag && name.matchWildcard(CString("IMG=*"))) {
                    image = findImage(name.mid(4));
                    haveImage = tag = image.found;
                }
                if (tag) next = close + 1;
            }
        }

        const CImage* drawn = nullptr;
        double a = 0.0;
        double shift = 0.0;
        int32_t kindIndex = -1;
        bool glyph = false;
        if (haveImage) {
            if (!image.kind.isEmpty()) {
                paragraph->imageKinds.append(image.kind);
                kindIndex = paragraph->imageKinds.count() - 1;
            }
            double w = 0.0, h = 0.0;
            imageSize(image.image, w, h);
            shift = -(capHeight + h) * 0.5;
            if (h > t) {
                t = h;
                m = (capHeight + h) * 0.5 - ascent;
            }
            if (image.isRule) isRule = true;
            if (image.image) {
                drawn = image.image;
                a = isRule ? 0.0 : w;
            }
        } else if (!styleTag && c != 10) {
            const CFont* font = fonts[fontSlot(flags)];
            shift = (flags & kSuper) ? -capHeight * 0.5 : 0.0;
            if (font && c >= 32 && int64_t(c) < font->imageCount()) {
                drawn = font->glyph(int32_t(c));
                if (drawn) {
                    glyph = true;
                    a = font->glyphAdvance(int32_t(c));
                }
            }
        }

        if (!drawn) {
            o = u;
            if (c == 10 && !styleTag && !haveImage) endLine(false, next);
            continue;
        }

        o = u + 1.0 + a;
        u = u + a;
        if (isWrapped && u > available) {
            int breakAt = 0;
            if (c == 32) {
                breakAt = runs.count();
            } else if (lastBlankRun >= 1) {
                breakAt = lastBlankRun;
            }
            if (breakAt > 0 && lastBlank >= lineStart) {
                runs.setCount(breakAt);
                --blanks;
                o = savedO;
                m = savedM;
                t = savedT;
                u = o;
                flags = savedFlags;
                next = lastBlank + 1;
                endLine(true, next);
                continue;
            }
        }
        CTextRun run;
        run.colorCode = colorCode(flags);
        run.image = drawn;
        run.kindIndex = glyph ? -1 : kindIndex;
        run.advance = a;
        run.isGlyph = glyph;
        run.isSpace = c == 32;
        run.textIndex = k;
        run.offsetY = shift + ascent;
        if (run.isSpace) lastBlankRun = runs.count();
        runs.append(run);
    }
}

} // namespace qor
