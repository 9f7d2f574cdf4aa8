// "ui:dynlist-whats-new": the version change history as one flat list of mark-up paragraphs. The history
// is data of the shared tree: every direct child of the shared root whose name matches "whatsnew*" is one
// version ("version", "date"), newest first; each of its children holds one object per change whose
// "value" is the change's text. The list records nothing in its cache and never changes.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "UI/CDynListObject.h"

namespace qor {

class CDynListWhatsNew : public CDynListObject {
public:
    // The horizontal rule between two versions and the marker in front of every change.
    static const char* const kSeparatorItem;
    static const char* const kChangeMarker;

    CDynListWhatsNew();
    ~CDynListWhatsNew() override;

    // Empties `titles`, then appends per version its heading and its changes; the list id is not read.
    void getItems(int32_t listId, CStringArray& titles) override;
};

} // namespace qor
