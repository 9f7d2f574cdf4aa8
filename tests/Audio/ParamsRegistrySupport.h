// Helpers of the collector, registry and undo tests: a shared tree with the audio environment, the
// collector and the undo object made by tag, registries and parameter definitions made from attributes,
// and a recording listener.
#pragma once

#include "ParamsObjectSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Audio/AudioCreators.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPreset.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Core/CApplicationData.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"

namespace regtest {

using namespace objparamtest;
using Attrs = std::vector<std::pair<std::string, std::string>>;

inline bool tableHasTag(const qor::CCreatorEntry* table, const char* tag) {
    for (; table->create; ++table)
        if (std::strcmp(table->tag, tag) == 0) return true;
    return false;
}

// The bytes a memory write buffer holds.
inline Bytes bytesOf(qor::CMemoryWriteBuffer& buffer) {
    qor::CByteBuffer data;
    buffer.getData(data, false);
    return Bytes(data.data(), data.data() + data.size());
}

// Registers the bank as an embedded resource holding one compressed 'abnk' block; `storage` keeps the
// bytes and must outlive the registration.
inline void registerBankResource(const char* name, const qor::CAudioPresetBank& bank, Bytes& storage) {
    qor::CMemoryWriteBuffer record(2048);
    EXPECT_EQ(bank.save(record), nullptr);
    qor::CByteBuffer payload;
    record.getData(payload, false);
    qor::CMemoryWriteBuffer block(2048);
    EXPECT_EQ(block.writeCompressedData(payload, qor::CAudioPresetBank::kBlockId), nullptr);
    storage = bytesOf(block);
    qor::embeddedResourceMap[qor::CString(name)] = {storage.data(), int32_t(storage.size())};
}

// The undo history is the base of the interface base, which has its own tag; the tests make it alone.
inline const qor::CCreatorEntry* undoTestCreatorTable() {
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:param-undo", qor::CAudioParamUndo),
                                               QOR_CREATOR_END};
    return table;
}

// A tree like the instance's: the shared root holds "audio" (definitions), "audio-env",
// "param-collector" and "interface-base" (the undo object).
class Tree : public ::testing::Test {
protected:
    void SetUp() override {
        // The application-data stores read from a folder of this process only.
        configDir = ::testing::TempDir() + "qor-params-" + std::to_string(getpid());
        setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
        qor::CLocalData::instance().resetForTesting();
        qor::CGlobalData::instance().resetForTesting();
        qor::clearClassRegistry();
        qor::CObject::setSharedRoot(nullptr);
        if (tableHasTag(qor::audioCreatorTable(), "audio:cvt-real")) {
            ASSERT_EQ(qor::buildClassRegistry(
                          {qor::coreCreatorTable(), qor::audioCreatorTable(), undoTestCreatorTable()}),
                      nullptr);
        } else {
            ASSERT_EQ(qor::buildClassRegistry({qor::coreCreatorTable(), qor::converterCreatorTable(),
                                               qor::audioCreatorTable(), undoTestCreatorTable()}),
                      nullptr);
        }
        root = qor::CObject::create(&qor::baseDescriptor());
        root->initAsRoot();
        qor::CObject::setSharedRoot(root);
        make<qor::CObject>(root, "audio:cvt-real", "real", {{"decimals", "2"}});
        make<qor::CObject>(root, "audio:cvt-text", "text", {});
        audio = make<qor::CObject>(root, "core:object", "audio", {});
        env = make<qor::CAudioEnv>(root, "audio:audio-env", "audio-env", {});
        collector = make<qor::CAudioParamCollector>(root, "audio:param-collector", "param-collector",
                                                    {{"env", "audio-env"}});
        undo = make<qor::CAudioParamUndo>(root, "test:param-undo", "interface-base",
                                          {{"undo-count-max", "32"}, {"param-collector", "param-collector"}});
    }
    void TearDown() override {
        qor::CObject::destroyObject(root);
        qor::CObject::setSharedRoot(nullptr);
        qor::clearClassRegistry();
        qor::CLocalData::instance().resetForTesting();
        qor::CGlobalData::instance().resetForTesting();
        std::error_code ignored;
        std::filesystem::remove_all(configDir, ignored);
    }

    template <class T>
    T* make(qor::CObject* parent, const char* tag, const char* name, const Attrs& attrs,
            std::string* error = nullptr) {
        qor::CAttrMap pending;
        for (const auto& [key, value] : attrs)
            pending.findOrInsertText(key.c_str()).setText(value.c_str());
        T* child = nullptr;
        const std::string text =
            errorText(parent->createChild(child, S(tag), S(name), false, &pending, nullptr));
        if (error) {
            *error = text;
        } else {
            EXPECT_EQ(text, "") << tag << " " << name;
        }
        return child;
    }

    // A registry as the shipped description configures one (attributes added or replaced by `extra`).
    qor::CAudioParamRegistry* registry(const char* name, const char* id, const char* hierarchy,
                                       const Attrs& extra, std::string* error = nullptr) {
        Attrs attrs{{"id", id},
                    {"hierarchy", hierarchy},
                    {"def-name-prefix", ""},
                    {"def-name-remap", "plugin=audio"},
                    {"param-undo", "interface-base"},
                    {"param-collector", "param-collector"},
                    {"is-element-enum", "false"},
                    {"store-name", ""}};
        for (const auto& [k, v] : extra) {
            bool replaced = false;
            for (auto& a : attrs)
                if (a.first == k) {
                    a.second = v;
                    replaced = true;
                }
            if (!replaced) attrs.emplace_back(k, v);
        }
        return make<qor::CAudioParamRegistry>(root, "audio:param-registry", name, attrs, error);
    }

    // A definition under "audio" at the dotted path (the parents are made as plain objects).
    qor::CAudioParamDef* define(const std::string& path, const Attrs& attrs) {
        qor::CObject* parent = audio;
        std::string rest = path;
        for (size_t dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.')) {
            const std::string segment = rest.substr(0, dot);
            qor::CObject* child = parent->findChild(S(segment.c_str()));
            if (!child) child = make<qor::CObject>(parent, "core:object", segment.c_str(), {});
            parent = child;
            rest = rest.substr(dot + 1);
        }
        return make<qor::CAudioParamDef>(parent, "audio:param", rest.c_str(), attrs);
    }

    // A storable numeric definition: "def" default values, range 0 to 100.
    qor::CAudioParamDef* defineNumbers(const std::string& path, const char* def, bool storable = true,
                                       bool persistent = false) {
        const std::string name = "audio." + path;
        return define(path, {{"name", name},
                             {"element-size", "1"},
                             {"min-values", "0"},
                             {"max-values", "100"},
                             {"def-values", def},
                             {"converter", "real"},
                             {"is-storable", storable ? "true" : "false"},
                             {"is-persistent", persistent ? "true" : "false"}});
    }
    qor::CAudioParamDef* defineText(const std::string& path, const char* def, bool storable = false) {
        const std::string name = "audio." + path;
        return define(path, {{"name", name},
                             {"element-size", "1"},
                             {"data-type", "string"},
                             {"def-values", def},
                             {"converter", "text"},
                             {"is-storable", storable ? "true" : "false"}});
    }

    // The parameter of a full name, defined from its definition under "audio".
    qor::CAudioParam* defined(const std::string& full) {
        qor::CAudioParam* p = collector->getParam(S(full.c_str()));
        std::string path = "audio" + full.substr(full.find('.'));
        auto* def = dynamic_cast<qor::CAudioParamDef*>(root->findObject(S(path.c_str())));
        EXPECT_NE(def, nullptr) << path;
        if (def) p->setInfo(def->info(), nullptr, qor::CAudioParamSetContext());
        return p;
    }

    std::string configDir;
    qor::CObject* root = nullptr;
    qor::CObject* audio = nullptr;
    qor::CAudioEnv* env = nullptr;
    qor::CAudioParamCollector* collector = nullptr;
    qor::CAudioParamUndo* undo = nullptr;
};

// Group 0, element 0 of a parameter's current values.
inline double valueOf(qor::CAudioParam* p, int32_t group = 0, int32_t element = 0) {
    qor::sys::ScopedLock locked(p->lock());
    return p->currentValues().elementValue(group, element);
}

// Sets group `row` of a numeric parameter through the value setter.
inline void setRow(qor::CAudioParam* p, int32_t row, const Values& values,
                   qor::CAudioParamUndoRecorder* undo = nullptr, qor::CAudioParamChangeQueue* batch = nullptr,
                   const void* source = nullptr) {
    qor::CAudioParamSetContext context;
    context.undo = undo;
    context.batch = batch;
    qor::CAudioParamFormat format;
    {
        qor::sys::ScopedLock locked(p->lock());
        format = p->currentValues().format();
    }
    p->setValues(numbers(format, row, 0, values, true, source), nullptr, context);
}

// A listener: its queue, storage and changed flag.
struct Listener {
    qor::CAudioParamChangeQueue queue;
    qor::CAudioParamStorage storage;
    bool changed = false;
    qor::CAudioParamListenerNode* node = nullptr;

    // What the queue holds: (time, row, first, count, values); the queue is emptied.
    struct Got {
        double time;
        int32_t row;
        int32_t first;
        int32_t count;
        Values values;
    };
    std::vector<Got> take() {
        std::vector<Got> out;
        while (qor::CAudioParamQueueNode* n = queue.first()) {
            const qor::CAudioParamValueChange& c = n->change->change;
            Got g{n->change->time, c.row, c.firstElement, c.elementCount, {}};
            if (c.values) g.values.assign(c.values, c.values + int64_t(c.elementCount) * c.format.esize);
            out.push_back(g);
            queue.unlink(n, nullptr);
        }
        changed = false;
        return out;
    }
};

} // namespace regtest
