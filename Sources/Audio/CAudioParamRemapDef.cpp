/*
 * Collects pairs of parameter names from a definition object, one pair from the "orig"/"new"
 * attributes and any number from the space-separated "a=b" values of its "content" children, and
 * resolves relative names against a base name. initChilds fills the pair list once the children
 * exist and fails when the list stays empty. The array owns the pairs, and the destructor frees
 * them.
 */
#include "Audio/CAudioParamRemapDef.h"

#include "Core/CError.h"

namespace qor {

CAudioParamRemapDef::~CAudioParamRemapDef() {
    m_pairs.clearOwned();
}

CError* CAudioParamRemapDef::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    const CString& orig = getAttrString(CString("orig"));
    const CString& target = getAttrString(CString("new"));
    // The attribute pair counts only when both attributes are set; one of them alone is ignored
    // without error.
    if (!orig.isEmpty() && !target.isEmpty()) {
        CPair* pair = m_pairs.appendNew();
        pair->orig = orig;
        pair->target = target;
    }
    for (CObject* child : children) {
        if (!child || !child->tag.equalsText("content")) continue;
        const CString& value = child->getAttrString(CString("value"));
        if (value.isEmpty()) continue;
        CStringArray pieces;
        value.split(pieces, ' ', true);
        for (CString* piece : pieces) {
            CStringArray parts;
            // Each piece must split into exactly two parts: "a=b c=d" gives two pairs, while
            // "a=b=c" gives three parts and fails, naming the whole value.
            piece->split(parts, '=', true);
            if (parts.count() != 2)
                return raiseError(
                    fullName,
                    "@qorstr_CAudioParamRemapDef_init_InvalidRemap Invalid remapping string '%1' "
                    "defined.",
                    value);
            CPair* pair = m_pairs.appendNew();
            pair->orig = *parts[0];
            pair->target = *parts[1];
        }
    }
    if (m_pairs.isEmpty())
        return raiseError(fullName,
                          "@qorstr_CAudioParamRemapDef_init_NoRemapsDefined No remappings defined.");
    return nullptr;
}

CString CAudioParamRemapDef::resolveName(const CString& base, const CString& name) {
    // A leading '/' makes the name absolute: "/a.b" gives "a.b", whatever the base.
    if (!name.isEmpty() && name.charAt(0) == '/') return name.mid(1);
    CString resolved = base;
    int32_t start = 0;
    // Each '^' drops the last dotted segment: base "x.y.z" with "^w" gives "x.y.w", and with "^^"
    // gives "x". Once no dot is left the base becomes empty.
    while (start < name.length() && name.charAt(start) == '^') {
        int32_t dot = -1;
        for (int32_t i = resolved.length() - 1; i >= 0; --i) {
            if (resolved.charAt(i) == '.') {
                dot = i;
                break;
            }
        }
        resolved = dot < 0 ? CString() : resolved.mid(0, dot);
        ++start;
    }
    // A name made only of carets, or an empty name, returns what is left of the base.
    if (start >= name.length()) return resolved;
    const CString rest = name.mid(start);
    if (rest.charAt(0) != '.') resolved.appendText(".");
    resolved.append(rest);
    return resolved;
}

} // namespace qor
