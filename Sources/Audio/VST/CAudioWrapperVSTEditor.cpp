// The VST editor: its user-interface tree built at open and destroyed at close, idle and wheel.
#include "Audio/VST/CAudioWrapperVSTEditor.h"

#include <algorithm>

#include "Audio/CAudioParamCollector.h"
#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "Platform/MessagePump.h"
#include "Platform/X11/X11Clipboard.h"
#include "UI/CWindowRenderer.h"

using namespace qor;

namespace {

int16_t edge(int32_t v) {
    return int16_t(std::clamp<int32_t>(v, 0, INT16_MAX));
}

void logAndDrop(CError* error) {
    if (!error) return;
    logError(error);
    delete error;
}

} // namespace

CAudioWrapperVSTEditor::CAudioWrapperVSTEditor(vst::CEffectBase* effect, CObject* instance, int32_t width,
                                               int32_t height)
    : vst::CEditorBase(effect), instanceRoot(instance) {
    rect.bottom = edge(height);
    rect.right = edge(width);
}

CAudioWrapperVSTEditor::~CAudioWrapperVSTEditor() {
    if (uiRoot) {
        CObject* tree = uiRoot;
        uiRoot = nullptr;
        renderer = nullptr;
        CObject::destroyObject(tree);
    }
    endClipboard();
}

void CAudioWrapperVSTEditor::endClipboard() {
    if (!hasClipboard) return;
    hasClipboard = false;
    sys::x11::closeClipboardUser();
}

bool CAudioWrapperVSTEditor::getRect(vst::Rect** out) {
    if (out) *out = &rect;
    return true;
}

bool CAudioWrapperVSTEditor::open(void* window) {
    if (uiRoot) return false;
    m_systemWindow = window;
    CObject* root = nullptr;
    if (CError* error = CApplication::initRootObject(nullptr, root, CString())) {
        CSystem::showErrorWindow(error);
        return false;
    }
    uiRoot = root;
    logAndDrop(root->setAttrPointer(CString("BaseConnectorRootPtr"), instanceRoot, true));
    logAndDrop(root->setAttrPointer(CString("ParentWindow"), window, true));
    logAndDrop(root->setAttribute(CString("plugin-tech"), CString(kPluginTech), true));
    if (CError* error = root->loadFromResource(CString("UserInterface.xml"), false)) {
        CSystem::showErrorWindow(error);
        uiRoot = nullptr;
        CObject::destroyObject(root);
        return false;
    }
    renderer = dynamic_cast<CWindowRenderer*>(root->findObject(CString(kRendererPath)));
    if (renderer) {
        // Copy and paste reach other programs while the editor is open (served by this thread's pump).
        hasClipboard = sys::x11::openClipboardUser();
        return true;
    }
    uiRoot = nullptr;
    CObject::destroyObject(root);
    return false;
}

void CAudioWrapperVSTEditor::close() {
    if (!uiRoot) return;
    CObject* tree = uiRoot;
    uiRoot = nullptr;
    renderer = nullptr;
    CObject::destroyObject(tree);
    endClipboard();
}

CWindowRenderer* CAudioWrapperVSTEditor::mainRenderer() {
    // The main window can go while the editor is open (the user interface closed it): looked up anew.
    renderer = uiRoot ? dynamic_cast<CWindowRenderer*>(uiRoot->findObject(CString(kRendererPath))) : nullptr;
    return renderer;
}

void CAudioWrapperVSTEditor::idle() {
    if (!uiRoot) return;
    // Values the host set on the processing thread (or handed to it) wait for a thread that may take the
    // parameters' locks: applied here, so that their change events reach the editor in this idle even
    // when the host never asks for a parameter.
    if (paramCollector) paramCollector->handOvers().apply(false);
    // The user-interface thread's work first: X events, bridged events, timers.
    sys::pumpMessages();
    if (CWindowRenderer* main = mainRenderer()) main->renderIdle();
}

bool CAudioWrapperVSTEditor::onWheel(float distance) {
    CWindowRenderer* main = uiRoot ? mainRenderer() : nullptr;
    if (!main) return false;
    return main->sendMouseWheel(distance < 0.0f);
}

void CAudioWrapperVSTEditor::setSize(int32_t width, int32_t height) {
    rect.right = edge(width);
    rect.bottom = edge(height);
}
