// "ui:group-label": a read-only, auto-scrolling line that lists the input channels routed to the
// channel group an equaliser panel shows: the titles of the value list named by
// "audio-routing-labels", joined by ", ", or "No active channels" when there are none (or no list).
// The titles are shown as they stand: their mark-up takes effect, but nothing in them is expanded.
//
// User-interface thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/CTextViewAutoScroll.h"

namespace qor {

class CValueList;

class CGroupLabel : public CTextViewAutoScroll {
public:
    CGroupLabel();
    ~CGroupLabel() override;

    CError* initChilds() override;

    // "audio-routing-change": the title from the list's titles.
    virtual CError* onAudioRoutingChange();

    static void registerHandlers(CClassDescriptor* descriptor);

    CTarget<CValueList> routingLabels;
};

} // namespace qor
