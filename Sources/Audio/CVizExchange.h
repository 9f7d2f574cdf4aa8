// The user-interface end of the visualisation path (tag "ui:viz-exchange"): registered with the audio
// interface client as its visualisation processor, it polls the audio side for data at "viz-fps",
// holds back records whose time lies ahead of the audio position, hands records to the listeners
// registered for their data name, clears listeners that stopped receiving data (after 0.25 s worth of
// ticks while running), and keeps the export slot names ("export-slot-names-changed").
//
// Everything runs on the user-interface thread; the exchange has no locks.
#pragma once

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"

namespace qor {

class CAudioVizData;

// A consumer of visualisation data.
class CVizListener {
public:
    virtual ~CVizListener() = default;
    // Its data stopped arriving, or the client was cleared.
    virtual void clear() = 0;
    // One record; it stays the exchange's and is deleted when the call returns.
    virtual void deliver(const CString& dataName, const CAudioVizData& record) = 0;
};

class CVizExchange : public CObject, public CAudioInterfaceVizProcessor {
public:
    struct CVizRegistration {
        CVizListener* listener = nullptr;
        int32_t listenId = 0;
        int32_t dataId = 0;
        int32_t subIdFilter = -1;
        int32_t scopeFilter = -1;
        int32_t age = 0;
        bool isCleared = false;
    };
    struct PendingItem {
        CString dataName;
        CAudioVizData* record = nullptr;
    };

    CVizExchange();
    ~CVizExchange() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    CError* init() override;
    CError* deinit() override;
    // One tick: ages the registrations while running, then asks for data.
    virtual CError* onTimer();

    // CAudioInterfaceVizProcessor.
    void startViz() override { isRunning = true; }
    void stopViz() override { isRunning = false; }
    void clearClient() override;
    CError* readVizData(CInputStream& reader) override;
    CError* readExportSlotNames(CInputStream& reader) override;
    double getVizFps() override { return vizFps; }

    // Adds a listener for a data name (the listen request at the audio side is the caller's).
    void addRegistration(const CString& dataName, const CVizRegistration& registration);

    const CMap<int32_t, CString>& exportSlotNames() const { return m_exportSlotNames; }
    int32_t ageLimit() const { return m_ageLimit; }
    int32_t pendingCount() const;

    bool isRunning = false;
    double vizFps = 1.0;

private:
    void deliver(const CString& dataName, const CAudioVizData& record);
    void clearPending();

    CTarget<CAudioInterfaceClient> m_client;
    CMap<int32_t, CString> m_exportSlotNames;
    CMap<CString, CArray<CVizRegistration>> m_registrations;
    int32_t m_ageLimit = 0;
    CMap<double, CArray<PendingItem*>> m_pending; // items owned
};

} // namespace qor
