// A link definition ("audio:process-link"): one connection inside a container process, from an output
// port of a child (or the container's input, "*") to an input port of a child (or the container's
// output, "*").
//
// Attributes, read once in init:
//   "src", "dst"       required: a process name, optionally "/" and a port number (decimal, or
//                      hexadecimal after "0x", "0X", "#" or "$"); without "/" the port is 0
//   "state-id"         integer, -1 or more (default -1); only state -1 builds links
//   "bypass-state-id"  integers separated by blanks; invalid and negative pieces are skipped
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

class CAudioProcessLinkDef : public CObject {
public:
    CAudioProcessLinkDef() = default;
    ~CAudioProcessLinkDef() override = default;

    CError* init() override;

    // Splits "name/port": false when the port is not an integer or is negative (port text empty after
    // a "/", or holding anything but one integer).
    static bool parseEndpoint(const CString& text, CString& name, int& port);

    int stateId = -1;
    CArray<int> bypassStateIds;
    CString srcProcess;
    int srcPort = 0;
    CString dstProcess;
    int dstPort = 0;
};

// Reads a whole text as an integer (8-bit or 16-bit), as the framework's integer parser does.
int graphParseInt(const CString& text, bool* ok);

} // namespace qor
