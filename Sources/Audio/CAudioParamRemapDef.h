// Remappings of a process definition's parameters (tag "audio:param-remap"): pairs of names relative to
// the process, each making the process use the second parameter wherever it would use the first. Pairs
// come from the attributes "orig" and "new" and from the "value" of each child with the tag "content"
// ("a=b c=d"). A process turns every pair into an entry of the collector's remap table while it exists.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

class CAudioParamRemapDef : public CObject {
public:
    struct CPair {
        CString orig;
        CString target;
    };

    CAudioParamRemapDef() = default;
    // The pairs, the last first.
    ~CAudioParamRemapDef() override;

    // Collects the pairs once the children exist; at least one pair is required.
    CError* initChilds() override;

    int32_t pairCount() const { return m_pairs.count(); }
    const CPair& pair(int32_t i) const { return *m_pairs[i]; }

    // A name of a process definition resolved against the process's full name: "/x" is absolute (x);
    // each leading '^' drops the last dotted segment of the base; then an empty rest gives the base, a
    // rest beginning with '.' is appended as it is, any other rest after a '.'.
    static CString resolveName(const CString& base, const CString& name);

private:
    CPtrArray<CPair> m_pairs;
};

} // namespace qor
