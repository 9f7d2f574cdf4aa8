// The interface of every object that owns UI parameters (a further base of controls, ranges, lists,
// selectors, switches and converters). Its UI parameters report to it that they exist, that they became
// usable or unusable, and that elements changed.
//
// Manual mode (the default): every report goes to one of the owner's virtual operations.
// Declared mode (chosen by the first declareUIParam, in the owner's init): registrations are matched
// against the declared relative names; the handler tracks whether every activity-relevant declared UI
// parameter is active, drives the disabled state of an owner that is a view, and passes an update on
// only while all of them are active, with the index of the declaration.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qor {

class CObject;
class CUIParam;

struct CUIParamUpdate {
    int32_t firstElement = 0;
    int32_t elementCount = 0;
    CUIParam* uiParam = nullptr;
    int32_t index = -1;
};

class CUIParamUpdateHandler : public CCheckedObject {
public:
    struct CDeclaration {
        bool isActivityRelevant = false;
        CString name;
        CUIParam* uiParam = nullptr; // not owned
    };

    CUIParamUpdateHandler() = default;
    virtual ~CUIParamUpdateHandler();
    CUIParamUpdateHandler(const CUIParamUpdateHandler&) = delete;
    CUIParamUpdateHandler& operator=(const CUIParamUpdateHandler&) = delete;

    // ---- Owner's slots (manual mode: 1 to 4; declared mode: 5).
    virtual void uiParamRegistered(CUIParam* uiParam);
    virtual void uiParamActivated(CUIParam* uiParam);
    virtual void uiParamDeactivated(CUIParam* uiParam);
    virtual CError* updateUIParam(CUIParam* uiParam, int32_t firstElement, int32_t elementCount);
    virtual CError* updateRegisteredUIParam(const CUIParamUpdate& update);

    // ---- Owner, while it initialises.
    int32_t declareUIParam(const CString& name, bool isActivityRelevant);

    // ---- UI parameters.
    CError* registerUIParam(CUIParam* uiParam);
    CError* notifyUIParamActive(CUIParam* uiParam);
    CError* notifyUIParamInactive(CUIParam* uiParam);
    CError* handleUIParam(CUIParam* uiParam, int32_t firstElement, int32_t elementCount);
    // A UI parameter is going away: its declaration forgets it (it counts as missing from then on).
    void forgetUIParam(CUIParam* uiParam);

    CError* checkUIParamActivity();
    // The UI parameter registered under a declaration index, or null.
    CUIParam* declaredUIParam(int32_t index) const;

    // ---- Members, in order.
    bool isAllActive = false;
    bool isTrace = false;
    bool isDisableOnMissing = true;
    bool isDisableOnInactive = true;
    bool isMissingAllowed = false;
    bool isDeclaredMode = false;
    int32_t nextIndex = 0;
    CMap<int32_t, CDeclaration> declarations;

private:
    CObject* ownerObject();
    int32_t m_checkDepth = 0;
};

} // namespace qor
