// The colour table of a view: colour and slot names resolved per colour state through the palette of
// the window's root view (a palette read from a file, or the dynamic palette "ui.palette"), so that
// drawing reads a colour by index. The tables are rebuilt lazily at the first read after a change.
//
// Also here: the dynamic palette and its colour definitions as far as the lookup reads them.
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Other/CColor.h"

namespace qor {

class CPalette;

// One entry of a colour definition.
struct CDynamicColorEntry {
    CColor* color = nullptr; // not owned
};

// A colour definition of a dynamic palette: entries picked by position, or a fixed colour, or a link to
// another definition.
class CDynamicColor : public CObject {
public:
    CTarget<CDynamicColor> link;
    CPtrArray<CDynamicColorEntry> entries; // owned entries; their colours are not
    CColor* fixedColor = nullptr;          // not owned
};

class CDynamicPalette : public CObject {
public:
    CMap<CString, CDynamicColor*> gradients;     // not owned
    CMap<CString, CDynamicColor*> dynamicColors; // not owned
    CColor defaultColor;
};

// The colour of `name` at position x (0..1) in the dynamic palette; never null. A name in neither map
// writes "Color not found: '%s'" and gives the default colour; so does a definition with neither
// entries nor a fixed colour.
CColor* findPaletteColor(CDynamicPalette* palette, const CString& name, double x);
// Follows the definition's links (at most 64: a longer chain, a cycle, counts as ending there) and picks
// from the last one; null when it has neither entries nor a fixed colour.
CColor* followDynamicColor(CDynamicColor* definition, double x);
// The same without consulting fixed colours.
CColor* followDynamicColorEntry(CDynamicColor* definition, double x);

class CViewColors {
public:
    CViewColors();
    ~CViewColors() = default;
    CViewColors(const CViewColors&) = delete;
    CViewColors& operator=(const CViewColors&) = delete;

    // Names image colour slot `index` (a negative index is refused with a debug line).
    void setSlotName(int32_t index, const CString& name);
    // Names colour `index` (a negative index is refused with a debug line).
    void setColorName(int32_t index, const CString& name);
    // Makes the named colour state the one in force, adding it when new.
    void selectState(const CString& name);
    // Rebuilds the tables when something they depend on changed.
    void update();
    // Colour `index` in the state in force. An index outside 0 .. colour count - 1 (which would read
    // another state's row) gives the default colour with "WRONG COLOR INDEX %i".
    CColor* getColor(int32_t index);
    // Slot `index` in the state in force; the default colour with "WRONG SLOT INDEX %i" outside.
    CColor* getSlotColor(int32_t index);
    // The palette's default colour, else the dynamic palette's, else null.
    CColor* getDefaultColor() const;

    // Fields, in this order.
    CString baseName;
    CArray<CColor*> colorTable;
    CStringArray colorNames;
    CStringArray slotNames;
    CStringArray stateNames;
    int32_t stateIndex = 0;
    CColor* disabledColor = nullptr;
    CColor* disabledTextColor = nullptr;
    CDynamicPalette* dynamicPalette = nullptr; // not owned
    double phase = 0.0;
    bool needsRebuild = true;
    CPalette* palette = nullptr;     // not owned
    CViewColors* rootColors = nullptr; // not owned; the table itself in a root view
    CArray<CColor*> slotTable;

private:
    CColor* lookup(const CString& name) const;
    void fill(CArray<CColor*>& table, const CStringArray& names);
};

} // namespace qor
