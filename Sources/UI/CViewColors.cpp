/*
 * Resolves colour names to colours through a dynamic palette whose definitions may link onward,
 * and keeps the per-view colour tables. Naming a colour or slot, or selecting a new state, sets
 * needsRebuild. update then refills both tables from the root table's palettes, and getColor and
 * getSlotColor call update first. Each table holds one row per colour state, so the state in force
 * picks the row and the index picks the column.
 */
#include "UI/CViewColors.h"

#include <cmath>

#include "Core/CError.h"
#include "Other/CPalette.h"

namespace qor {

namespace {

// Caps how many links are followed, so a cycle of links ends instead of looping.
constexpr int kMaxLinks = 64;

// The entry picked at x: x (n - 1) rounded half away from zero; outside the entries, entry 0.
CColor* pickEntry(CDynamicColor* d, double x) {
    const int n = d->entries.count();
    if (n == 0) return nullptr;
    const double position = roundHalfAway(x * double(n - 1));
    int i = 0;
    if (position >= 0.0 && position < double(n)) i = int(position);
    CDynamicColorEntry* entry = d->entries[i];
    return entry ? entry->color : nullptr;
}

// Resolves links until a definition has none, or until the cap is reached. The pick is then made
// from that definition.
CColor* follow(CDynamicColor* d, double x, bool useFixed) {
    for (int i = 0; i < kMaxLinks; ++i) {
        CDynamicColor* next = d->link.resolve();
        if (!next) break;
        d = next;
    }
    if (useFixed && d->fixedColor) return d->fixedColor;
    return pickEntry(d, x);
}

} // namespace

CColor* followDynamicColor(CDynamicColor* definition, double x) {
    return definition ? follow(definition, x, true) : nullptr;
}

CColor* followDynamicColorEntry(CDynamicColor* definition, double x) {
    return definition ? follow(definition, x, false) : nullptr;
}

// Gradients are searched first and never use fixed colours; dynamic colours follow, and they do.
// For a definition with a link, the search continues from its target; without one, the definition
// itself is used.
CColor* findPaletteColor(CDynamicPalette* palette, const CString& name, double x) {
    if (!palette) return nullptr;
    CColor* found = nullptr;
    if (auto it = palette->gradients.find(name); it && it->value) {
        CDynamicColor* d = it->value;
        found = d->link.resolve() ? followDynamicColorEntry(d->link.resolve(), x) : pickEntry(d, x);
        return found ? found : &palette->defaultColor;
    }
    if (auto it = palette->dynamicColors.find(name); it && it->value) {
        CDynamicColor* d = it->value;
        if (d->link.resolve()) {
            found = followDynamicColor(d->link.resolve(), x);
        } else {
            found = d->fixedColor ? d->fixedColor : pickEntry(d, x);
        }
        return found ? found : &palette->defaultColor;
    }
    const CString& own = palette->fullName;
    if (own.isEmpty()) {
        debugPrint("Color not found: '%s'", name.toNarrow().c_str());
    } else {
        debugPrint("Color not found: '%s' // %s", name.toNarrow().c_str(), own.toNarrow().c_str());
    }
    return &palette->defaultColor;
}

// Each list starts with one empty name. State 0 is therefore the unnamed state, whose names get no
// "_" suffix.
CViewColors::CViewColors() {
    stateNames.appendNew();
    colorNames.appendNew();
    slotNames.appendNew();
}

namespace {

// Grows the list with empty names up to the index. Index 3 on a one-name list appends three names
// and marks the table for a rebuild.
void setName(CStringArray& names, int32_t index, const CString& name, bool& dirty, const char* what) {
    if (index < 0) {
        debugPrint("WRONG %s INDEX %i", what, int(index));
        return;
    }
    if (index >= names.count()) {
        while (names.count() <= index)
            names.appendNew();
        dirty = true;
    }
    if (*names[index] != name) {
        names[index]->assign(name);
        dirty = true;
    }
}

} // namespace

void CViewColors::setSlotName(int32_t index, const CString& name) {
    setName(slotNames, index, name, needsRebuild, "SLOT");
}

void CViewColors::setColorName(int32_t index, const CString& name) {
    setName(colorNames, index, name, needsRebuild, "COLOR");
}

// A known state changes only the row in force. A new state is appended and needs a rebuild to get
// its row.
void CViewColors::selectState(const CString& name) {
    for (int i = 0; i < stateNames.count(); ++i) {
        if (*stateNames[i] == name) {
            stateIndex = i;
            return;
        }
    }
    stateNames.append(name);
    stateIndex = stateNames.count() - 1;
    needsRebuild = true;
}

// A file palette, when present, takes precedence over the dynamic palette.
CColor* CViewColors::lookup(const CString& name) const {
    if (palette) return palette->findColor(name, phase);
    return findPaletteColor(dynamicPalette, name, phase);
}

// The entry for state s and name i sits at s * count + i. For example, with 2 states and 3 names,
// state 1 and name 2 sit at 5. Base name "Button" and name "Text" in state "hover" look up
// "ButtonText_hover". "/Text" drops the base name and the slash.
void CViewColors::fill(CArray<CColor*>& table, const CStringArray& names) {
    const int states = stateNames.count(), count = names.count();
    table.setCount(states * count);
    for (int s = 0; s < states; ++s) {
        for (int i = 0; i < count; ++i) {
            const CString& own = *names[i];
            CString full;
            if (own.length() > 0 && own.charAt(0) == '/') {
                full = own.mid(1);
            } else {
                full = baseName;
                full.append(own);
            }
            if (!stateNames[s]->isEmpty()) {
                full.appendText("_");
                full.append(*stateNames[s]);
            }
            table[s * count + i] = lookup(full);
        }
    }
}

// Nothing is done when no name or state changed and the root's palettes are the same ones.
void CViewColors::update() {
    if (!rootColors) {
        debugPrint("RootColors IS NULL");
        return;
    }
    if (!needsRebuild && palette == rootColors->palette && dynamicPalette == rootColors->dynamicPalette) return;
    needsRebuild = false;
    palette = rootColors->palette;
    dynamicPalette = rootColors->dynamicPalette;
    if (!palette && !dynamicPalette) {
        debugPrint("PALETTE IS NULL");
        return;
    }
    fill(colorTable, colorNames);
    fill(slotTable, slotNames);
    // The disabled colours are always read at position 0, and the position in use is then
    // restored.
    const double keep = phase;
    phase = 0.0;
    disabledColor = lookup(CString("Disabled"));
    disabledTextColor = lookup(CString("DisabledText"));
    phase = keep;
}

CColor* CViewColors::getColor(int32_t index) {
    update();
    // Computed in 64 bits, so a large state index times the name count cannot overflow before the
    // bounds check.
    const int64_t position = int64_t(stateIndex) * colorNames.count() + index;
    if (index < 0 || index >= colorNames.count() || position >= colorTable.count()) {
        debugPrint("WRONG COLOR INDEX %i", int(index));
        return getDefaultColor();
    }
    return colorTable[int(position)];
}

CColor* CViewColors::getSlotColor(int32_t index) {
    update();
    const int64_t position = int64_t(stateIndex) * slotNames.count() + index;
    if (index < 0 || index >= slotNames.count() || position >= slotTable.count()) {
        debugPrint("WRONG SLOT INDEX %i", int(index));
        return getDefaultColor();
    }
    return slotTable[int(position)];
}

CColor* CViewColors::getDefaultColor() const {
    if (palette) return palette->defaultColor;
    if (dynamicPalette) return &dynamicPalette->defaultColor;
    return nullptr;
}

} // namespace qor
