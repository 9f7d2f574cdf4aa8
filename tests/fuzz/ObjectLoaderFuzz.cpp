// Feeds bytes to the description loader as an embedded description, then replays every template body
// it stored by creating a child from it. Nothing may crash or touch memory it should not; malformed
// input must come back as an error.
//
// An input whose first byte is odd is taken as it is. Otherwise the rest of the input is a list of
// (position, value) pairs XORed into a small valid description with nested children and templates, and
// the third byte, when present, cuts the description short; this reaches the node reader quickly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"

using namespace qor;

namespace {

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Strings: 0 "", 1 "core:object", 2 "a", 3 "v", 4 "x{a}", 5 "template", 6 "t", 7 "false", 8 "b".
const std::vector<uint8_t>& seed() {
    static const std::vector<uint8_t> bytes = [] {
        const char* strings[] = {"", "core:object", "a", "v", "x{a}", "template", "t", "false", "b"};
        const uint32_t n = sizeof strings / sizeof strings[0];
        std::vector<uint8_t> pool;
        std::vector<uint32_t> offsets;
        for (const char* s : strings) {
            offsets.push_back(uint32_t(4 * n + pool.size()));
            pool.insert(pool.end(), s, s + std::strlen(s) + 1);
        }
        // A plain child "b" with one attribute and no children, as body and as node.
        std::vector<uint8_t> leaf;
        put16(leaf, 1);
        put16(leaf, 8);
        leaf.push_back(0);
        put16(leaf, 1);
        put16(leaf, 3);
        put16(leaf, 7);
        put16(leaf, 0);
        // The template body: an entry with two attributes and the leaf as its child.
        std::vector<uint8_t> body;
        put16(body, 1);
        put16(body, 0);
        body.push_back(0);
        put16(body, 2);
        put16(body, 3);
        put16(body, 4);
        put16(body, 2);
        put16(body, 6);
        put16(body, 1);
        body.insert(body.end(), leaf.begin(), leaf.end());

        std::vector<uint8_t> out;
        put32(out, n);
        put32(out, uint32_t(4 * n + pool.size()));
        for (uint32_t o : offsets)
            put32(out, o);
        out.insert(out.end(), pool.begin(), pool.end());
        // Root entry: attribute a = "x{a}", children: "a" (with the leaf twice) and template "t".
        put16(out, 0);
        put16(out, 0);
        out.push_back(0);
        put16(out, 1);
        put16(out, 2);
        put16(out, 4);
        put16(out, 2);
        put16(out, 1);
        put16(out, 2);
        out.push_back(0);
        put16(out, 0);
        put16(out, 2);
        out.insert(out.end(), leaf.begin(), leaf.end());
        out.insert(out.end(), leaf.begin(), leaf.end());
        put16(out, 5);
        put16(out, 6);
        out.push_back(1);
        put16(out, 1);
        put32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }();
    return bytes;
}

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    buildClassRegistry(coreCreatorTable());
    // A shared root keeps the loaded objects writable, so that template children can be created.
    CObject* shared = CObject::create(&baseDescriptor());
    shared->initAsRoot();
    CObject::setSharedRoot(shared);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    setUpOnce();

    std::vector<uint8_t> description;
    if (size == 0 || (data[0] & 1)) {
        description.assign(data, data + size);
    } else {
        description = seed();
        for (size_t i = 1; i + 1 < size; i += 2)
            description[data[i] % description.size()] ^= data[i + 1];
        if (size > 2 && data[2] < description.size() && (data[0] & 2)) description.resize(data[2]);
    }
    std::vector<uint8_t> item(4 + description.size());
    const uint32_t n = uint32_t(description.size());
    std::memcpy(item.data(), &n, 4);
    if (n) std::memcpy(item.data() + 4, description.data(), n);
    const CEmbeddedResourceEntry directory[] = {{item.data(), "fuzz-description"}, {nullptr, nullptr}};
    registerEmbeddedResources(directory);

    CObject* root = CObject::create(&baseDescriptor());
    root->initAsRoot();
    delete root->loadFromResource(CString("fuzz-description"), true);

    // Replay the stored bodies (each at most a few times, to keep a run short).
    std::vector<CString> names;
    for (auto& node : root->templates)
        names.push_back(node.key);
    int made = 0;
    for (const CString& name : names) {
        if (++made > 8) break;
        CObject* child = nullptr;
        delete root->createChild(child, name, CString("made"), true, nullptr, nullptr);
    }
    CObject::destroyObject(root);
    return 0;
}
