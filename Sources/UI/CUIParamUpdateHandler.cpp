/*
 * Routes a UI parameter's registration, activity and update reports to its owner. Until
 * `declareUIParam` is first called, the reports go to overridable hooks. After that, each
 * registering UI parameter is matched to a declared path. Every report recomputes the owner's
 * overall activity and may disable the owner's view. Updates reach `updateRegisteredUIParam` with
 * the declaration's index, and only while all relevant declarations are active.
 */
#include "UI/CUIParamUpdateHandler.h"

#include "Core/CObject.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CViewBasePlacement.h"

namespace qor {

namespace {
// Nested activity checks (a refresh that reports back) beyond this depth stop recursing.
constexpr int32_t kMaxCheckDepth = 8;
} // namespace

CUIParamUpdateHandler::~CUIParamUpdateHandler() = default;

// The hooks do nothing by default, so a subclass overrides only the reports it needs.
void CUIParamUpdateHandler::uiParamRegistered(CUIParam*) {}
void CUIParamUpdateHandler::uiParamActivated(CUIParam*) {}
void CUIParamUpdateHandler::uiParamDeactivated(CUIParam*) {}
CError* CUIParamUpdateHandler::updateUIParam(CUIParam*, int32_t, int32_t) { return nullptr; }
CError* CUIParamUpdateHandler::updateRegisteredUIParam(const CUIParamUpdate&) { return nullptr; }

CObject* CUIParamUpdateHandler::ownerObject() {
    // Cross-cast: this is null when the concrete handler is not a CObject, which `registerUIParam`
    // turns into an error.
    return dynamic_cast<CObject*>(this);
}

int32_t CUIParamUpdateHandler::declareUIParam(const CString& name, bool isActivityRelevant) {
    // Once any declaration is made, all later reports use declared mode; nothing switches it back.
    isDeclaredMode = true;
    // Each call takes the next index, so declaring the same name twice makes two entries.
    CDeclaration& d = declarations[nextIndex];
    d.isActivityRelevant = isActivityRelevant;
    d.name = name;
    d.uiParam = nullptr;
    if (isTrace) debugPrint("registerUIParam %i %s", nextIndex, name.toNarrow().c_str());
    return nextIndex++;
}

CUIParam* CUIParamUpdateHandler::declaredUIParam(int32_t index) const {
    auto it = declarations.find(index);
    return it ? it->value.uiParam : nullptr;
}

CError* CUIParamUpdateHandler::registerUIParam(CUIParam* uiParam) {
    if (!isDeclaredMode) {
        uiParamRegistered(uiParam);
        return nullptr;
    }
    CObject* owner = ownerObject();
    if (!owner)
        return raiseError(CString::empty(),
                          "@qorstr_CUIParamUpdateHandler_registerUIParam_NotObject Not an object.");
    for (auto& node : declarations) {
        // The declared name is resolved relative to the owner and compared with the UI parameter's
        // full name. Only the first match is bound; a UI parameter that matches nothing is
        // ignored.
        if (owner->resolvePath(node.value.name) != uiParam->fullName) continue;
        node.value.uiParam = uiParam;
        if (isTrace)
            debugPrint("performRegisterUIParam %i %s %p", node.key, node.value.name.toNarrow().c_str(),
                       static_cast<void*>(uiParam));
        // A new binding may complete the set of relevant parameters, so activity is recomputed
        // right away.
        if (CError* error = checkUIParamActivity()) return passError(error);
        return nullptr;
    }
    if (isTrace) debugPrint("performRegisterUIParam NOT HANDLED %s", uiParam->fullName.toNarrow().c_str());
    return nullptr;
}

void CUIParamUpdateHandler::forgetUIParam(CUIParam* uiParam) {
    // Every declaration bound to this UI parameter is cleared, not only the first.
    for (auto& node : declarations)
        if (node.value.uiParam == uiParam) node.value.uiParam = nullptr;
}

CError* CUIParamUpdateHandler::checkUIParamActivity() {
    // `refreshActivity` can report back through `notifyUIParamActive` and re-enter here. Past
    // eight nested calls, the check returns without touching any state.
    if (m_checkDepth >= kMaxCheckDepth) return nullptr;
    ++m_checkDepth;
    // Stays true unless a relevant declaration is inactive, or is unbound while `isMissingAllowed`
    // is off.
    isAllActive = true;
    for (auto& node : declarations) {
        CDeclaration& d = node.value;
        if (!d.isActivityRelevant) continue;
        if (d.uiParam) {
            if (!d.uiParam->refreshActivity()) {
                isAllActive = false;
                break;
            }
        } else if (!isMissingAllowed) {
            isAllActive = false;
            break;
        }
    }
    CError* result = nullptr;
    if (isDisableOnMissing || isDisableOnInactive) {
        CObject* owner = ownerObject();
        auto* view = dynamic_cast<CViewBasePlacement*>(owner);
        // Starts from the view's current "is-disabled" value; the loop below can only set it to
        // true.
        bool disable = view ? owner->getAttrBool(CString("is-disabled")) : false;
        for (auto& node : declarations) {
            CDeclaration& d = node.value;
            if (!d.isActivityRelevant) continue;
            if (!d.uiParam) {
                if (isMissingAllowed) continue;
                // An unbound declaration disables the view only when `isDisableOnMissing` is set.
                if (isDisableOnMissing) {
                    disable = true;
                    break;
                }
                continue;
            }
            if (isDisableOnInactive && !d.uiParam->refreshActivity()) {
                if (isTrace) {
                    CParamBridge* b = d.uiParam->getBridge();
                    debugPrint("param %s is inactive", b ? b->fullName.toNarrow().c_str() : "");
                }
                disable = true;
                break;
            }
        }
        if (isTrace) debugPrint("checkUIParamActivity active=%i disable=%i", isAllActive ? 1 : 0, disable ? 1 : 0);
        // Without a view, the flags are computed but nothing is applied.
        if (view) {
            if (CError* error = view->setDisabled(disable)) result = passError(error);
        }
    }
    // The depth is decremented on every path that incremented it, because the only later return is
    // this one.
    --m_checkDepth;
    return result;
}

CError* CUIParamUpdateHandler::notifyUIParamActive(CUIParam* uiParam) {
    if (!isDeclaredMode) {
        uiParamActivated(uiParam);
        return nullptr;
    }
    if (CError* error = checkUIParamActivity()) return passError(error);
    return nullptr;
}

CError* CUIParamUpdateHandler::notifyUIParamInactive(CUIParam* uiParam) {
    if (!isDeclaredMode) {
        uiParamDeactivated(uiParam);
        return nullptr;
    }
    if (CError* error = checkUIParamActivity()) return passError(error);
    return nullptr;
}

CError* CUIParamUpdateHandler::handleUIParam(CUIParam* uiParam, int32_t firstElement, int32_t elementCount) {
    if (!isDeclaredMode) {
        if (CError* error = updateUIParam(uiParam, firstElement, elementCount)) return passError(error);
        return nullptr;
    }
    if (CError* error = checkUIParamActivity()) return passError(error);
    if (isTrace) debugPrint("handleUIParam active=%i", isAllActive ? 1 : 0);
    // While any relevant declaration is inactive, the update is dropped, not queued.
    if (!isAllActive) return nullptr;
    for (auto& node : declarations) {
        if (node.value.uiParam != uiParam) continue;
        CUIParamUpdate update;
        update.firstElement = firstElement;
        update.elementCount = elementCount;
        update.uiParam = uiParam;
        // This is the index `declareUIParam` returned, which lets the owner tell which declared
        // value changed.
        update.index = node.key;
        if (CError* error = updateRegisteredUIParam(update)) return passError(error);
        return nullptr;
    }
    return nullptr;
}

} // namespace qor
