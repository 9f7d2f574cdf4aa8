// Feeds texts to the readers of the graph's description attributes: the link endpoint ("name/port"),
// the bypass-state range ("[low;high;step]") and the parameter-name resolution. Nothing may crash; an
// accepted endpoint has a port of 0 or more, an accepted range has a positive step and ordered finite
// bounds, and testing values against it stays defined for any double.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Core/CString.h"

using namespace qor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.substr(0, text.find('\0'));
    const CString s(text.c_str());
    switch (mode % 3) {
    case 0: {
        CString name;
        int port = -1;
        if (CAudioProcessLinkDef::parseEndpoint(s, name, port) && port < 0) std::abort();
        break;
    }
    case 1: {
        CBypassStateRange r;
        if (parseBypassStateRange(s, r)) {
            if (!r.isValid || !(r.step > 0.0)) std::abort();
            if (!r.isLowUnbounded && !r.isHighUnbounded && r.high < r.low) std::abort();
            for (double v : {0.0, -1.0, 1e300, -1e300, std::nan(""), 0.005})
                (void)r.contains(v);
        } else if (r.isValid) {
            std::abort();
        }
        break;
    }
    default: {
        const size_t cut = text.find('|');
        const CString name(text.substr(0, cut).c_str());
        const CString base(cut == std::string::npos ? "" : text.substr(cut + 1).c_str());
        const CString full = CAudioProcessDefBase::resolveParamName(name, base);
        if (full.length() > name.length() + base.length() + 1) std::abort();
        break;
    }
    }
    return 0;
}
