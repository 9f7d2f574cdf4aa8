// Prototype: the editor headless, what it holds.
#include <gtest/gtest.h>

#include <cstdio>

#include "Audio/VST/CAudioWrapperVSTEditor.h"
#include "Core/CObject.h"
#include "Plugin/PluginInProcess.h"
#include "UI/CWindowRenderer.h"
#include "UI/WindowsTestSupport.h"
#include "plugin/VstPlugin.h"

using namespace qor;

namespace {

void listTemplates(CObject* o, int depth) {
    for (auto it = o->templates.begin(); it != o->templates.end(); ++it)
        std::printf("%*s%s: template %s\n", depth, "", o->fullName.toUtf8().c_str(), it->key.toUtf8().c_str());
    for (CObject* c : o->children)
        if (depth < 3) listTemplates(c, depth + 1);
}

TEST(AssemblyThreads, Prototype) {
    wintest::FakeWindowSystem recording;
    setWindowSystem(&recording);
    plugintest::CInProcessInstance plugin(&qor::pluginMain, 48000.0, 256);
    ASSERT_TRUE(plugin.valid());
    ASSERT_NE(plugin.dispatch(vst::kEffEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(0x123))), 0);
    for (int i = 0; i < 5; ++i)
        plugin.dispatch(vst::kEffEditIdle);
    auto* editor = dynamic_cast<CAudioWrapperVSTEditor*>(
        static_cast<vst::CEffectBase*>(plugin.effect()->object)->getEditor());
    ASSERT_NE(editor, nullptr);
    CObject* root = editor->userInterfaceRoot();
    ASSERT_NE(root, nullptr);
    listTemplates(root, 0);
    std::printf("renderer %p\n", (void*)editor->mainRenderer());
    plugin.dispatch(vst::kEffEditClose);
    setWindowSystem(nullptr);
}

} // namespace
