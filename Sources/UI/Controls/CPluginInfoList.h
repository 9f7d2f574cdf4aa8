// "ui:plugin-infolist": a view holding a fixed list of entries (text, title and address, read once
// from the children of ".plugins") that publishes the selected one through its attributes
// "current-text", "current-title" and "current-url"; "sel-next" and "sel-prev" step through the list,
// wrapping at both ends. A list without entries fails its initialisation and never steps.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "UI/CView.h"

namespace qor {

class CPluginInfoList : public CView {
public:
    struct CEntry : public CCheckedObject {
        CString text;
        CString title;
        CString url;
    };

    CPluginInfoList();
    ~CPluginInfoList() override;

    CError* initChilds() override;

    // ---- Own handlers, in slot order.
    virtual CError* onSelNext();
    virtual CError* onSelPrev();

    // Moves the selection by `step` entries (wrapping) and publishes the entry.
    CError* select(int32_t step);

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    int32_t currentIndex = 0;
    CPtrArray<CEntry> entries;
};

} // namespace qor
