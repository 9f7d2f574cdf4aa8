/*
 * Reads a link definition's attributes: the required 'src' and 'dst' endpoints, each a process
 * name optionally followed by '/' and a port number, an optional 'state-id' and a space-separated
 * 'bypass-state-id' list. init checks them in that order and returns the first error, so fields
 * read before the failing one keep their new values.
 */
#include "Audio/CAudioProcessLinkDef.h"

#include <string>

#include "Core/CError.h"

namespace qor {

// Parses narrow or wide string storage with the matching parser; ok reports success.
int graphParseInt(const CString& text, bool* ok) {
    if (!text.isWide()) return parseInt(text.data8(), ok);
    return parseIntW(text.data16(), ok);
}

// "proc" gives port 0 and "proc/2" gives port 2. "proc/" and negative or non-numeric ports fail.
// The name may be empty, as in "/2", and init rejects that.
bool CAudioProcessLinkDef::parseEndpoint(const CString& text, CString& name, int& port) {
    const int slash = text.find('/');
    if (slash < 0) {
        name = text;
        port = 0;
        return true;
    }
    name = text.mid(0, slash);
    const CString portText = text.mid(slash + 1);
    bool ok = false;
    port = portText.length() > 0 ? graphParseInt(portText, &ok) : 0;
    return ok && port >= 0;
}

CError* CAudioProcessLinkDef::init() {
    if (CError* e = CObject::init()) return passError(e, fullName);
    const CString src = getAttrString("src");
    if (src.length() == 0)
        return raiseError(fullName, "@qorstr_CAudioProcessLinkDef_init_NoSrc No 'src' attribute defined.");
    const CString dst = getAttrString("dst");
    if (dst.length() == 0)
        return raiseError(fullName, "@qorstr_CAudioProcessLinkDef_init_NoDst No 'dst' attribute defined.");
    CString name;
    int port = 0;
    if (!parseEndpoint(src, name, port))
        return raiseError(
            fullName,
            "@qorstr_CAudioProcessLinkDef_init_SrcPortError Invalid port in the 'src' attribute "
            "value '%1' specified.",
            src);
    srcPort = port;
    srcProcess = name;
    if (name.length() == 0)
        return raiseError(
            fullName,
            "@qorstr_CAudioProcessLinkDef_init_SrcNameError Invalid process in the 'src' attribute "
            "value '%1' specified.",
            src);
    if (!parseEndpoint(dst, name, port))
        return raiseError(
            fullName,
            "@qorstr_CAudioProcessLinkDef_init_DstPortError Invalid port in the 'dst' attribute "
            "value '%1' specified.",
            dst);
    dstPort = port;
    dstProcess = name;
    if (name.length() == 0)
        return raiseError(
            fullName,
            "@qorstr_CAudioProcessLinkDef_init_DstNameError Invalid process in the 'dst' attribute "
            "value '%1' specified.",
            dst);
    // An absent or unparsable state-id leaves stateId as it was; values below -1 are rejected.
    const CString stateText = getAttrString("state-id");
    bool ok = false;
    const int state = graphParseInt(stateText, &ok);
    if (ok) stateId = state;
    if (stateId < -1)
        return raiseError(
            fullName, "@qorstr_CAudioProcessLinkDef_init_StateError Invalid state identifier '%1' specified.",
            stateText);
    CStringArray pieces;
    // Entries that are not numbers or are negative are skipped without error.
    getAttrString("bypass-state-id").split(pieces, ' ', true);
    for (const CString* piece : pieces) {
        bool valid = false;
        const int id = graphParseInt(*piece, &valid);
        if (valid && id >= 0) bypassStateIds.append(id);
    }
    return nullptr;
}

} // namespace qor
