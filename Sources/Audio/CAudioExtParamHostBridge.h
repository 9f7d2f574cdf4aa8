// The host side of an external (host-visible) parameter: what the host wrapper tells the host when an
// audio parameter that it exposes changes.
//
// Parameter changes are announced under the parameter's lock; the external parameters observing them
// never call the host from there. They append a CAudioParamDeferredCall to the outermost lock scope
// (CAudioParam.h), and the call is made once the thread holds no parameter lock any more.
#pragma once

#include <cstdint>

namespace qor {

class CAudioExtParamHostBridge {
public:
    virtual ~CAudioExtParamHostBridge() = default;

    // The external parameter with that index now has the normalised value (0 to 1).
    virtual void automateParam(uint32_t index, double value) = 0;
    // The user starts and ends a gesture on the external parameter with that index. Hosts that group
    // automation by gesture rely on them; the default does nothing.
    virtual void beginEdit(uint32_t index) { (void)index; }
    virtual void endEdit(uint32_t index) { (void)index; }
};

} // namespace qor
