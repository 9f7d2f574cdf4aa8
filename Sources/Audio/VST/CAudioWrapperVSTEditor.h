// The editor the VST plug-in hands to its host. Opening it inside one of the host's windows builds the
// whole user interface as a tree of its own from the embedded description "UserInterface.xml", with the
// host's window as the parent of the main window; the host's idle calls then drive the user-interface
// thread and the main window's render pass, and the host's wheel reaches the main window as one wheel
// step. Closing destroys that tree (every window of the user interface goes with it).
//
// On X the host's window handle is an X window id. The editor does its work only in the host's calls:
// a host that never calls idle gets a still editor. Key-down and key-up answer false, so the host keeps
// its shortcuts; keys reach the editor through the X input focus of its windows. While open, the editor
// is a user of the X clipboard (Platform/X11/X11Clipboard.h), which its idle calls serve.
//
// All calls come from the host's user-interface thread.
#pragma once

#include <cstdint>

#include "Platform/Vst/VstEffect.h"

namespace qor {
class CAudioParamCollector;
class CObject;
class CWindowRenderer;
} // namespace qor

class CAudioWrapperVSTEditor : public qor::vst::CEditorBase {
public:
    // The path of the main window's renderer in the user-interface tree.
    static constexpr const char* kRendererPath = "ui.main-window.window-renderer";
    // The text the about box shows for the plug-in technology.
    static constexpr const char* kPluginTech = "VST PlugIn Technology by Steinberg";

    // Closed; `instanceRoot` is the instance's tree (not owned), the size that of the editor.
    CAudioWrapperVSTEditor(qor::vst::CEffectBase* effect, qor::CObject* instanceRoot, int32_t width,
                           int32_t height);
    ~CAudioWrapperVSTEditor() override;

    bool getRect(qor::vst::Rect** rect) override;
    bool open(void* window) override;
    void close() override;
    void idle() override;
    bool onWheel(float distance) override;

    // A new size from the plug-in (the host is asked to follow).
    void setSize(int32_t width, int32_t height);
    // The user-interface tree while open, else null.
    qor::CObject* userInterfaceRoot() const { return uiRoot; }
    // The main window's renderer while open, else null.
    qor::CWindowRenderer* mainRenderer();

    qor::vst::Rect rect{0, 0, 0, 0};
    qor::CObject* instanceRoot = nullptr; // not owned
    // The instance's parameters (not owned; null for an editor without them): each idle applies the
    // values the processing thread handed over, so that the editor hears them.
    qor::CAudioParamCollector* paramCollector = nullptr;
    qor::CObject* uiRoot = nullptr;       // owned while open
    qor::CWindowRenderer* renderer = nullptr;
    bool hasClipboard = false; // a user of the X clipboard while open

private:
    void endClipboard();
};
