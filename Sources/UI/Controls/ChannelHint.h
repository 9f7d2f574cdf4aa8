// The hint texts that name the channels of a group: every "%s" of a template replaced, left to right,
// by the item texts of a value list joined with ", " ("N/A" when that is empty). Inserted text is not
// searched again. Channel labels are data: the caller sets the result as it stands.
#pragma once

#include "Core/CString.h"

namespace qor {

class CValueList;

CString channelHintText(const CString& hintTemplate, const CValueList& channels);

} // namespace qor
