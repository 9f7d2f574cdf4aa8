// The multiband process: the runtime process of a definition with "is-multiband".
//
// It splits each input port into frequency bands with sub-processes of the definitions named by
// "multiband-lp" (required), "multiband-hp" and "multiband-pre" (optional), and runs one plain instance
// of its own definition per band (the band's module process, element index = band index). With a
// high-pass definition the split is a cascade (band k takes the low-pass of band k-1's high-pass, the
// last band band k-1's high-pass itself); without one every band takes its own low-pass of the input.
// Every module process is an output process, so destinations sum the bands.
//
// The band count follows "multiband-count-param" (largest count, within the parameter's range and at
// most kMaxBands) and "multiband-freq-param" (ascending crossovers below half the sample rate). Ports are
// added from the first band to the last and removed from the last to the first; port numbers of
// kMaxPorts and above are ignored. A sub-process that could not be made is left out of the wiring.
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CString.h"

namespace qor {

class CAudioParam;
class CAudioProcessDefBase;

struct CAudioBand : CCheckedObject {
    ~CAudioBand();
    int index = 0;
    CArray<uint8_t, 32> portMap;
    CArray<CAudioProcessBase*> pre; // per port number, owned
    CArray<CAudioProcessBase*> lp;
    CArray<CAudioProcessBase*> hp;
    CAudioProcessBase* module = nullptr; // owned
};

class CAudioProcessMB : public CAudioProcessBase {
public:
    static constexpr int kMaxBands = 32;
    static constexpr int kMaxPorts = 64;

    CAudioProcessMB();
    ~CAudioProcessMB() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void unlinkAll() override;
    void unhook() override;

    // The band count the bindings ask for at the current sample rate.
    int wantedBands() const;

    CString lpName, hpName, preName, modName;
    CProcessParamBinding crossovers;
    const void* crossoverParam = nullptr;
    CProcessParamBinding bandCount;
    const void* bandCountParam = nullptr;
    int bandCap = kMaxBands;
    CArray<CAudioProcessBase*> runList;
    CArray<uint8_t, 32> portMap;
    CPtrArray<CAudioBand> bands;
    CAudioProcessDefBase* preDef = nullptr;
    CAudioProcessDefBase* lpDef = nullptr;
    CAudioProcessDefBase* hpDef = nullptr;

private:
    // Removals (additions false) or additions (true) of one band's ports against the map.
    void syncBandPorts(CAudioBand* band, bool isLast, const CArray<uint8_t, 32>& map, bool additions);
    void addBandPort(CAudioBand* band, int port, bool isLast);
    void removeBandPort(CAudioBand* band, int port, bool isLast);
    void setBandCount(int n);
    void tearDown(CAudioBand* band, bool isLast);
    void appendBand(bool isLast);
    CAudioProcessBase* make(CAudioProcessDefBase* def, const CString& name, int element);
    static CAudioProcessBase*& at(CArray<CAudioProcessBase*>& list, int port);
    static void destroy(CAudioProcessBase*& p);
};

} // namespace qor
