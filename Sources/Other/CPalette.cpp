#include "Other/CPalette.h"

#include <cstdio>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Other/RecordCounts.h"

namespace qor {

namespace {

// The decimal text of a whole number k; beyond the 32-bit range (or for NaN) the double's own digits.
CString stepNumber(double k) {
    if (k >= double(INT32_MIN) && k <= double(INT32_MAX)) return CString::fromInt(int32_t(k));
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", k);
    return CString(text);
}

} // namespace

CPalette::~CPalette() {
    clearColors();
    delete defaultColor;
    defaultColor = nullptr;
}

void CPalette::clearColors() {
    for (auto& node : colors)
        delete node.value;
    colors.clear();
}

CError* CPalette::read(CInputStream& stream) {
    clearColors();
    uint32_t version = 0;
    if (CError* error = stream.readInt(version)) return passError(error);
    if (version != kVersion) return nullptr;

    int32_t colorCount = 0;
    if (CError* error = readListCount(stream, colorCount, kMinColorEntryBytes)) return passError(error);
    CString name;
    for (int32_t i = 0; i < colorCount; ++i) {
        if (CError* error = stream.readString(name)) return passError(error);
        // From an embedded resource the colour refers to its ramps in place; from a file it owns a copy.
        auto* color = new CColor;
        if (CError* error = color->read(stream, false)) {
            delete color;
            return passError(error);
        }
        CColor*& slot = colors[name];
        delete slot;
        slot = color;
    }

    // The colour for names that resolve to nothing. A palette without "Default" keeps the previous one;
    // on its first read it gets opacity 1.0 and a zero table of its own.
    const CColor* found = findColor(CString("Default"), 0.0);
    CColor* nextDefault = nullptr;
    if (found) {
        nextDefault = new CColor(*found);
    } else {
        nextDefault = new CColor;
        nextDefault->makeOwnTable();
    }
    delete defaultColor;
    defaultColor = nextDefault;

    int32_t gradientCount = 0;
    if (CError* error = readListCount(stream, gradientCount, kMinGradientEntryBytes)) return passError(error);
    for (int32_t i = 0; i < gradientCount; ++i) {
        int32_t steps = 0;
        if (CError* error = stream.readString(name)) return passError(error);
        if (CError* error = stream.readInt(steps)) return passError(error);
        gradients[name] = steps;
    }
    return nullptr;
}

CError* CPalette::write(COutputStream& stream) {
    if (CError* error = stream.writeInt(kVersion)) return passError(error);
    if (CError* error = stream.writeInt(uint32_t(colors.count()))) return passError(error);
    for (const auto& node : colors) {
        if (CError* error = stream.writeString(node.key)) return passError(error);
        if (CError* error = node.value->write(stream)) return passError(error);
    }
    if (CError* error = stream.writeInt(uint32_t(gradients.count()))) return passError(error);
    for (const auto& node : gradients) {
        if (CError* error = stream.writeString(node.key)) return passError(error);
        if (CError* error = stream.writeInt(node.value)) return passError(error);
    }
    return nullptr;
}

CColor* CPalette::findColor(const CString& name, double position) const {
    // A gradient step is looked up like any name, and may itself be a gradient. Map keys compare up to
    // a character 0, so a name read with an embedded 0 would match all of its own longer steps: a
    // gradient counts only when its name has the current name's length, and a chain of steps, which
    // passes each gradient entry at most once, is cut after as many steps as there are entries.
    CString current = name;
    for (int32_t steps = 0;; ++steps) {
        auto color = colors.find(current);
        if (color) return color->value;
        auto gradient = steps < gradients.count() ? gradients.find(current) : gradients.end();
        if (gradient && gradient->key.length() != current.length()) gradient = gradients.end();
        if (!gradient) {
            debugPrint("Color not found: '%s'", current.toNarrow().c_str());
            return defaultColor;
        }
        const double k = roundHalfAway(position * (double(gradient->value) - 1.0));
        CString step = current;
        step.appendText("|");
        step.append(stepNumber(k));
        current = step;
        position = 0.0;
    }
}

} // namespace qor
