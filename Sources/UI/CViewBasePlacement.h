// The placement layer of every view: its layout area, the attributes that place and size it ("placement",
// the alignments, "is-hidden", borders, spread, scrolling, sizes), its redraw requests, its disabled
// state and its opacities.
//
// The attribute handlers only record codes and install constants or expressions in the area's layout
// network (CViewArea.h); the update pass turns them into rectangles. Number texts are read by hand,
// the same in every locale, and clamped to +-1e7. Keywords compare exactly and case-sensitively.
//
// The class is the first layer of the view class tree. Its second base, CViewAreaUpdateHandler, is how
// the area tells the view where it lies. Operation updateLayout (the view's layout update) has no
// implementation here: the view class gives it.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"

namespace qor {

class CViewBasePlacement : public CObject, public CViewAreaUpdateHandler {
public:
    // Both bases bring the pool's operators; the view uses the object's.
    using CObject::operator new;
    using CObject::operator delete;

    CViewBasePlacement() = default;
    // Deletes the area (the child views and their areas are gone before), the dirty rectangles and,
    // in a root view, the sector map.
    ~CViewBasePlacement() override;

    // The placement layer's part of the view's initialisation: the area (a root view, "is-root-view",
    // makes the window's network and sector map), root and parent views, unclip level, "is-decorative",
    // "is-dynamic", the z-index and the effective opacities.
    CError* init() override;

    // ---- Attribute handlers, in the order of their registration.
    virtual CError* attrAlignmentH(CAttrValue* value);
    virtual CError* attrAlignmentV(CAttrValue* value);
    virtual CError* attrCompactWidth(CAttrValue* value);
    virtual CError* attrCompactHeight(CAttrValue* value);
    virtual CError* attrDrawOpacity(CAttrValue* value);
    virtual CError* attrHint(CAttrValue* value);
    virtual CError* attrInlineAlignmentH(CAttrValue* value);
    virtual CError* attrInlineAlignmentV(CAttrValue* value);
    virtual CError* attrInnerBorder(CAttrValue* value);
    virtual CError* attrIsDisabled(CAttrValue* value);
    virtual CError* attrIsHidden(CAttrValue* value);
    virtual CError* attrIsInlineVertical(CAttrValue* value);
    virtual CError* attrIsNewInlineRow(CAttrValue* value);
    virtual CError* attrIsVisible(CAttrValue* value);
    virtual CError* attrMaxWidth(CAttrValue* value);
    virtual CError* attrMaxHeight(CAttrValue* value);
    virtual CError* attrMinRatioX(CAttrValue* value);
    virtual CError* attrMinRatioY(CAttrValue* value);
    virtual CError* attrMinWidth(CAttrValue* value);
    virtual CError* attrMinHeight(CAttrValue* value);
    virtual CError* attrOffsetX(CAttrValue* value);
    virtual CError* attrOffsetY(CAttrValue* value);
    virtual CError* attrOpacity(CAttrValue* value);
    virtual CError* attrOuterBorder(CAttrValue* value);
    virtual CError* attrPlacement(CAttrValue* value);
    virtual CError* attrRatioX(CAttrValue* value);
    virtual CError* attrRatioY(CAttrValue* value);
    virtual CError* attrScrollerWidth(CAttrValue* value);
    virtual CError* attrScrollerHeight(CAttrValue* value);
    virtual CError* attrSpread(CAttrValue* value);
    virtual CError* attrWidth(CAttrValue* value);
    virtual CError* attrHeight(CAttrValue* value);
    // The view's layout update: brings its window's layout up to date (the view class implements it).
    virtual CError* updateLayout() = 0;

    // ---- Redraw requests, disabled state, opacity.
    // The whole view is to be redrawn.
    void invalidate();
    // Part of the view (view coordinates) is to be redrawn.
    void invalidateRect(const CRealRect& rect);
    // Runs "mouse-exit" on the view when the flag changes, then invalidates it and its child views.
    CError* setDisabled(bool disabled);
    void invalidateChildViews();
    // The own opacity as given (no clamping); a change is passed down and invalidates the view.
    void setOpacity(double value);
    void updateEffectiveOpacity();
    void updateEffectiveDrawOpacity();

    // "release-child-bridged" and the 32 placement attributes.
    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    int32_t lastPrepareFrame = 0;
    CSectorMap* sectorMap = nullptr; // owned; root views only
    CPtrArray<CRealRect> dirtyRects; // window coordinates
    double ownDrawOpacity = 1.0;
    double drawOpacity = 1.0;
    CString hint;
    bool isDecorative = false;
    bool isDisabled = false;
    bool isDynamic = false;
    bool isRedrawPending = false;
    bool isScrollable = false;
    double ownOpacity = 1.0;
    double opacity = 1.0;
    CViewBasePlacement* parentView = nullptr; // not owned; null for a root view
    CViewBasePlacement* rootView = nullptr;   // not owned; the view itself for a root view
    CViewArea* area = nullptr;                // owned
    int32_t zIndex = 0;

private:
    CError* setAlignment(CAttrValue* value, bool inlineAlignment, bool horizontal);
    CError* setSize(CAttrValue* value, bool horizontal);
    CError* setBound(CAttrValue* value, bool horizontal, bool minimum);
    CError* setOwnOpacity(double value, bool draw);
    int32_t defaultZIndex() const;
    void computeZIndex();
};

// True when the view or one of its ancestor views is disabled.
bool isDisabledInChain(const CViewBasePlacement* view);

// The border syntax: blank-separated terms, each an optional prefix of side letters (L, T, R, B in
// either case; none means all four) and '*' (add instead of set) followed by a number. Every output is
// 0 first; a term with another character ends the parse with a debug line naming `view`, keeping what
// was set before.
void parseBorder(const CObject* view, const CString& text, double& left, double& top, double& right,
                 double& bottom, bool roundToInteger, bool applyUiScale);

// The numbers of the size attributes: an optional '-' first, digits, optionally '.' or ',' and digits
// to the end (CString::toReal). Anything else, or a value beyond a double's range, reads as 0 with *ok
// false; the empty text is 0. Results are clamped to +-1e7.
double parseSizeNumber(const CString& text, bool* ok = nullptr);

// The limit of every number read from attribute text.
constexpr double kMaxAttrNumber = 1e7;
// NaN becomes 0, other values are clamped to +-kMaxAttrNumber.
double clampAttrNumber(double value);

} // namespace qor
