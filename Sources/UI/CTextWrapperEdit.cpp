// The editing and selection operations of the text wrapper.
#include "UI/CTextWrapper.h"
#include "UI/CView.h"

namespace qor {

void CTextWrapper::invalidateRow(int index) {
    if (!view) return;
    const CTextParagraph& paragraph = getParagraph(index);
    view->invalidateRect(CRealRect{-4.0, paragraph.y, width + 8.0, paragraph.height + 1.0});
}

bool CTextWrapper::setSelectedParagraph(int index) {
    if (getParagraph(index).isDisabled) {
        index = getParagraph(selectedParagraph).isDisabled ? -1 : selectedParagraph;
    }
    if (!isSelectable || index == selectedParagraph) return false;
    invalidateRow(selectedParagraph);
    selectedParagraph = index;
    invalidateRow(selectedParagraph);
    return true;
}

} // namespace qor
