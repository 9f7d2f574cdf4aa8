// Helpers shared by the object-model tests: a tiny writer of compiled descriptions, a recording object
// class with attribute and event handlers, a fixture that builds the class registry, and error text.
#pragma once

#include "TestErrors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "TestStrings.h"

namespace objtest {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------------
// Errors and debug lines.

using qortest::errorMessage;
using qortest::errorText;

// Collects the debug lines while alive.
struct DebugLines : qor::CDebugLogHook {
    DebugLines() { qor::setDebugLogHook(this); }
    ~DebugLines() override { qor::setDebugLogHook(nullptr); }
    void debugLine(const qor::CString& line) override { lines.push_back(line.toUtf8()); }
    std::vector<std::string> lines;
};

// ---------------------------------------------------------------------------------------------------
// Descriptions.

// One entry of a description: tag, name and either a plain node or a stored template body.
struct Entry {
    std::string tag;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Entry> children;
    bool hasBody = false;
    std::string classTag;
    std::vector<Entry> body; // exactly one entry when hasBody

    Entry() = default;
    Entry(std::string t, std::string n) : tag(std::move(t)), name(std::move(n)) {}
    Entry& attr(const std::string& key, const std::string& value) {
        attributes.emplace_back(key, value);
        return *this;
    }
    Entry& child(const Entry& e) {
        children.push_back(e);
        return *this;
    }
};

// A template declaration named `name` whose objects have the class tag `classTag` and the given body
// node (the body entry's tag is the class tag and its name empty, as the compiler writes it).
inline Entry templateEntry(const std::string& name, const std::string& classTag, Entry bodyNode) {
    Entry e("template", name);
    e.hasBody = true;
    e.classTag = classTag;
    bodyNode.tag = classTag;
    bodyNode.name = "";
    e.body.push_back(bodyNode);
    return e;
}

// Writes the compiled form: strings numbered in the order of first use (index 0 the empty string).
class DescriptionWriter {
public:
    Bytes compile(const Entry& root) {
        strings_.clear();
        index_.clear();
        str("");
        Bytes nodes;
        writeEntry(nodes, root);
        Bytes out;
        const uint32_t n = uint32_t(strings_.size());
        Bytes pool;
        std::vector<uint32_t> offsets;
        for (const std::string& s : strings_) {
            offsets.push_back(uint32_t(4 * n + pool.size()));
            pool.insert(pool.end(), s.begin(), s.end());
            pool.push_back(0);
        }
        put32(out, n);
        put32(out, uint32_t(4 * n + pool.size()));
        for (uint32_t o : offsets)
            put32(out, o);
        out.insert(out.end(), pool.begin(), pool.end());
        out.insert(out.end(), nodes.begin(), nodes.end());
        return out;
    }

    uint16_t str(const std::string& s) {
        auto it = index_.find(s);
        if (it != index_.end()) return it->second;
        const uint16_t i = uint16_t(strings_.size());
        strings_.push_back(s);
        index_[s] = i;
        return i;
    }

    static void put16(Bytes& b, uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    static void put32(Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    }

private:
    void writeEntry(Bytes& b, const Entry& e) {
        put16(b, str(e.tag));
        put16(b, str(e.name));
        writeNode(b, e);
    }
    void writeNode(Bytes& b, const Entry& e) {
        if (e.hasBody) {
            b.push_back(1);
            put16(b, str(e.classTag));
            Bytes body;
            writeEntry(body, e.body.at(0));
            put32(b, uint32_t(body.size()));
            b.insert(b.end(), body.begin(), body.end());
            return;
        }
        b.push_back(0);
        put16(b, uint32_t(e.attributes.size()));
        for (const auto& [k, v] : e.attributes) {
            const uint16_t ki = str(k);
            const uint16_t vi = str(v);
            put16(b, ki);
            put16(b, vi);
        }
        put16(b, uint32_t(e.children.size()));
        for (const Entry& c : e.children)
            writeEntry(b, c);
    }

    std::vector<std::string> strings_;
    std::map<std::string, uint16_t> index_;
};

inline Bytes compile(const Entry& root) {
    return DescriptionWriter().compile(root);
}

// Keeps description bytes alive and registered as embedded resources under chosen names. The data
// must outlive every template body read in place from it, so registrations live for the process.
inline void registerDescription(const std::string& name, const Bytes& bytes) {
    static std::deque<std::pair<std::string, Bytes>> keep; // elements never move
    keep.emplace_back(name, Bytes());
    auto& item = keep.back();
    DescriptionWriter::put32(item.second, uint32_t(bytes.size()));
    item.second.insert(item.second.end(), bytes.begin(), bytes.end());
    const qor::CEmbeddedResourceEntry directory[] = {{item.second.data(), item.first.c_str()},
                                                     {nullptr, nullptr}};
    qor::registerEmbeddedResources(directory);
}

// ---------------------------------------------------------------------------------------------------
// A recording object class.

// The process-wide log of what the recording objects did, as "<full name>:<what>".
inline std::vector<std::string>& eventLog() {
    static std::vector<std::string> log;
    return log;
}

inline void logLine(const qor::CObject* o, const std::string& what) {
    eventLog().push_back(o->fullName.toUtf8() + ":" + what);
}

// Records its stages, its destruction and the calls of its handlers. Attribute handlers for "a", "b",
// "c" and "color" record "set <name>=<value>"; "fail" makes its handler fail; the event "ping" records
// and the event "ping-params" records the parameter "x".
class Recorder : public qor::CObject {
public:
    ~Recorder() override { logLine(this, "delete"); }
    qor::CError* init() override {
        logLine(this, "init");
        return CObject::init();
    }
    qor::CError* postInit() override {
        logLine(this, "postInit");
        return CObject::postInit();
    }
    qor::CError* initChilds() override {
        logLine(this, "initChilds");
        if (getAttrBool(qor::CString("fail-initChilds")))
            return qor::addError(nullptr, qor::CString("Test/Recorder"), 1, fullName,
                                 qor::CString("initChilds failed"));
        return CObject::initChilds();
    }
    qor::CError* deinit() override {
        logLine(this, "deinit");
        return CObject::deinit();
    }
    qor::CError* onChildAdded(qor::CObject* child) override {
        logLine(this, "added " + child->getAttrString(qor::CString("name")).toUtf8());
        if (getAttrBool(qor::CString("fail-child-added")))
            return qor::addError(nullptr, qor::CString("Test/Recorder"), 2, fullName,
                                 qor::CString("no children"));
        return nullptr;
    }

    static qor::CError* onAttr(qor::CObject* o, qor::CAttrValue* v, const char* name) {
        logLine(o, std::string("set ") + name + "=" + v->getString().toUtf8());
        return nullptr;
    }
    static qor::CError* thunkA(qor::CObject* o, qor::CAttrValue* v) { return onAttr(o, v, "a"); }
    static qor::CError* thunkB(qor::CObject* o, qor::CAttrValue* v) { return onAttr(o, v, "b"); }
    static qor::CError* thunkC(qor::CObject* o, qor::CAttrValue* v) { return onAttr(o, v, "c"); }
    static qor::CError* thunkColor(qor::CObject* o, qor::CAttrValue* v) { return onAttr(o, v, "color"); }
    static qor::CError* thunkFail(qor::CObject* o, qor::CAttrValue* v) {
        logLine(o, "set fail=" + v->getString().toUtf8());
        return qor::addError(nullptr, qor::CString("Test/Recorder"), 3, o->fullName,
                             qor::CString("handler of fail failed"));
    }
    static qor::CError* thunkPing(qor::CObject* o) {
        logLine(o, "ping");
        return nullptr;
    }
    static qor::CError* thunkPingParams(qor::CObject* o, qor::CAttrMap* params) {
        logLine(o, "ping-params x=" + params->findOrInsertText("x").getString().toUtf8());
        return nullptr;
    }

    static void registerHandlers(qor::CClassDescriptor* d) {
        CObject::registerHandlers(d);
        d->setAttributeHandler(qor::CString("a"), &thunkA);
        d->setAttributeHandler(qor::CString("b"), &thunkB);
        d->setAttributeHandler(qor::CString("c"), &thunkC);
        d->setAttributeHandler(qor::CString("color"), &thunkColor);
        d->setAttributeHandler(qor::CString("fail"), &thunkFail);
        d->setEventHandler(qor::CString("ping"), &thunkPing);
        d->setParamEventHandler(qor::CString("ping-params"), &thunkPingParams);
    }
};

// A second class, for type checks of the lookups.
class OtherKind : public qor::CObject {};

inline const qor::CCreatorEntry* testCreatorTable() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:recorder", Recorder),
        QOR_CREATOR("test:other", OtherKind),
        QOR_CREATOR_END,
    };
    return table;
}

// Builds the registry from the core and test tables; starts every test without a shared root and with
// an empty log; destroys the registered trees and the registry afterwards.
class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        qor::clearClassRegistry();
        qor::CObject::setSharedRoot(nullptr);
        ASSERT_EQ(qor::buildClassRegistry({qor::coreCreatorTable(), testCreatorTable()}), nullptr);
        eventLog().clear();
    }
    void TearDown() override {
        for (auto it = trees_.rbegin(); it != trees_.rend(); ++it)
            qor::CObject::destroyObject(*it);
        trees_.clear();
        qor::CObject::setSharedRoot(nullptr);
        qor::clearClassRegistry();
        eventLog().clear();
    }

    // A new root (plain object, initAsRoot), destroyed after the test.
    qor::CObject* makeRoot() {
        qor::CObject* root = qor::CObject::create(&qor::baseDescriptor());
        root->initAsRoot();
        trees_.push_back(root);
        return root;
    }
    // A root that becomes the shared root.
    qor::CObject* makeSharedRoot() {
        qor::CObject* root = makeRoot();
        qor::CObject::setSharedRoot(root);
        return root;
    }
    // Adds a child without templates and asserts success.
    qor::CObject* add(qor::CObject* parent, const char* tag, const char* name) {
        qor::CObject* child = nullptr;
        qor::CError* error = parent->addChild(child, qor::CString(tag), qor::CString(name), false);
        EXPECT_EQ(errorText(error), "");
        return child;
    }

    std::vector<qor::CObject*> trees_;
};

using qortest::S;

inline std::string U(const qor::CString& s) {
    return s.toUtf8();
}

} // namespace objtest
