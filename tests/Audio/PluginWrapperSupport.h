// Helpers of the host-wrapper tests: the parameter tree of the collector tests with the wrapper's own
// classes registered, a converter with a unit label, external parameters made from attributes and a
// bridge that records every change announced on the collector's hub.
#pragma once

#include "ParamsRegistrySupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/WrapperCreators.h"

namespace plugintest {

using namespace regtest;

class WrapperTree : public Tree {
protected:
    void SetUp() override {
        Tree::SetUp();
        ASSERT_EQ(qor::buildClassRegistry(qor::wrapperCreatorTable()), nullptr);
        make<qor::CObject>(root, "audio:cvt-real", "real-db", {{"decimals", "1"}, {"label", "dB"}});
        list = make<qor::CAudioExtParamList>(root, "audio:ext-param-list", "ext-param-list", {});
    }

    // An external parameter in the list (error text in `error` when given, else expected to succeed).
    qor::CAudioExtParam* ext(const char* name, const char* paramName, const char* extName, int element,
                             int group = 0, std::string* error = nullptr) {
        return make<qor::CAudioExtParam>(list, "audio:ext-param", name,
                                         {{"param-collector", "param-collector"},
                                          {"param-name", paramName},
                                          {"ext-name", extName},
                                          {"element-index", std::to_string(element)},
                                          {"group", std::to_string(group)}},
                                         error);
    }

    // A defined numeric parameter "plugin.<path>" (range 0 to 100) with the default row `def`.
    qor::CAudioParam* numbersParam(const std::string& path, const char* def, const char* converter = "real") {
        const std::string name = "audio." + path;
        define(path, {{"name", name},
                      {"element-size", "1"},
                      {"min-values", "0"},
                      {"max-values", "100"},
                      {"def-values", def},
                      {"converter", converter}});
        return defined("plugin." + path);
    }

    qor::CAudioExtParamList* list = nullptr;
};

// Records the changes of one parameter announced on the collector's hub.
struct HubRecorder : qor::CBridge {
    HubRecorder(qor::CBridgeBase* hub, qor::CAudioParam* param) {
        attach(hub, reinterpret_cast<intptr_t>(param));
    }
    ~HubRecorder() override { detach(); }
    void onBridgeEvent(const qor::CBridgeEvent* event) override {
        const auto* e = static_cast<const qor::CAudioParamChangeEvent*>(event);
        seen.push_back(seenOf(*e->change));
    }
    std::vector<Seen> seen;
};

} // namespace plugintest
