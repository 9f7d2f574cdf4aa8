// The description loader: the compiled layout, the order of the stages, the rule for "false" and empty
// values, templates, failing children, files against embedded data, and malformed input.
#include "ObjectTestSupport.h"

#include "Core/CSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>

using namespace qor;
using namespace objtest;

namespace {

class LoaderTest : public ObjectTest {
protected:
    // Registers the bytes under a new name and loads them below `target`.
    CError* load(CObject* target, const Bytes& bytes, bool initialise = true) {
        const std::string name = "loader-test-" + std::to_string(counter_++);
        registerDescription(name, bytes);
        return target->loadFromResource(S(name.c_str()), initialise);
    }
    // A description whose strings sit at chosen indexes (the rest filled with unused texts), followed by
    // the given node bytes.
    static Bytes withStrings(const std::map<int, std::string>& at, int count, const Bytes& nodes) {
        std::vector<std::string> strings(count);
        for (int i = 1; i < count; ++i)
            strings[i] = "unused-" + std::to_string(i);
        for (const auto& [i, s] : at)
            strings[i] = s;
        Bytes pool;
        Bytes out;
        std::vector<uint32_t> offsets;
        for (const std::string& s : strings) {
            offsets.push_back(uint32_t(4 * count + pool.size()));
            pool.insert(pool.end(), s.begin(), s.end());
            pool.push_back(0);
        }
        DescriptionWriter::put32(out, uint32_t(count));
        DescriptionWriter::put32(out, uint32_t(4 * count + pool.size()));
        for (uint32_t o : offsets)
            DescriptionWriter::put32(out, o);
        out.insert(out.end(), pool.begin(), pool.end());
        out.insert(out.end(), nodes.begin(), nodes.end());
        return out;
    }
    CObject* makeRecorderRoot() {
        // Precondition: the registry holds test:recorder, because find's result is used without a
        // null check. The root is made from the recorder class so that its own stages and
        // attribute sets are logged too. Those are the log lines with nothing before the colon.
        const CClassRegistryEntry* entry = classRegistry().find(S("test:recorder"));
        CObject* root = entry->create(entry->descriptor);
        root->initAsRoot();
        root->bindDescriptor(entry->descriptor);
        trees_.push_back(root);
        return root;
    }

    // Starts at zero in every test, because gtest builds a new fixture for each test.
    int counter_ = 0;
};

TEST_F(LoaderTest, WorkedExampleOfTheWhatsNewEntry) {
    makeSharedRoot();
    // Root entry: tag and name [0], plain node, no attributes, one child: the 39-byte entry.
    const Bytes entry = {0x01, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x17, 0x00, 0x05, 0x00,
                         0x18, 0x00, 0x01, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0x08, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x09, 0x00, 0x19, 0x00, 0x00, 0x00};
    ASSERT_EQ(entry.size(), 39u);
    Bytes nodes = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
    nodes.insert(nodes.end(), entry.begin(), entry.end());
    // withStrings pads the table to 26 entries so that every index the node bytes use is valid.
    // The slots not listed hold unused filler texts.
    const Bytes bytes = withStrings({{0, ""},
                                     {1, "core:object"},
                                     {2, "whatsnew"},
                                     {3, "version"},
                                     {5, "date"},
                                     {7, "p"},
                                     {8, "content"},
                                     {9, "value"},
                                     {23, "1.8"},
                                     {24, "26-aug-2009"},
                                     {25, "Plug-in initial loading time reduced."}},
                                    26, nodes);
    CObject* root = makeRoot();
    DebugLines lines;
    // DebugLines is constructed before the load so it captures any debug output the load writes.
    ASSERT_EQ(errorText(load(root, bytes)), "");
    EXPECT_TRUE(lines.lines.empty()); // "content" has no class and writes no debug line
    CObject* whatsnew = root->findObject(S("whatsnew"));
    ASSERT_NE(whatsnew, nullptr);
    EXPECT_EQ(U(whatsnew->tag), "core:object");
    EXPECT_EQ(U(whatsnew->getAttrString(S("version"))), "1.8");
    EXPECT_EQ(U(whatsnew->getAttrString(S("date"))), "26-aug-2009");
    CObject* content = root->findObject(S("whatsnew.p.content"));
    ASSERT_NE(content, nullptr);
    // The tag content has no registered class, so a plain CObject is made for it.
    EXPECT_EQ(typeid(*content), typeid(CObject));
    EXPECT_EQ(U(content->tag), "content");
    EXPECT_EQ(U(content->getAttrString(S("value"))), "Plug-in initial loading time reduced.");
    // Every object of a completed, initialised load, the root included, is expected to end in
    // state 4.
    EXPECT_EQ(content->state, 4);
    EXPECT_EQ(root->state, 4);
}

TEST_F(LoaderTest, WorkedExampleOfATemplateDeclaration) {
    makeSharedRoot();
    const Bytes decl = {0x01, 0x00, 0x16, 0x00, 0x01, 0x16, 0x00, 0x11, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x02, 0x00, 0x17, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(decl.size(), 28u);
    Bytes nodes = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
    nodes.insert(nodes.end(), decl.begin(), decl.end());
    const Bytes bytes =
        withStrings({{0, ""}, {1, "template"}, {22, "core:timer"}, {23, "fps"}, {24, "interval"}}, 25, nodes);
    CObject* root = makeRoot();
    ASSERT_EQ(errorText(load(root, bytes)), "");
    CObject* decl0 = root->findChild(S("core:timer"));
    ASSERT_NE(decl0, nullptr);
    EXPECT_EQ(U(decl0->tag), "template");
    // The template's body is stored, not built. isDirect is true because the embedded data is
    // pointed to rather than copied; DiskFileGivesTheSameTreeWithCopiedBodies shows the copied
    // case.
    ASSERT_NE(decl0->templateBody, nullptr);
    EXPECT_EQ(U(decl0->templateBody->tag), "core:timer");
    EXPECT_EQ(decl0->templateBody->size, 17);
    EXPECT_TRUE(decl0->templateBody->isDirect);
    EXPECT_EQ(decl0->state, 4);
    // The declaration is also entered in the root's templates map under the template's name, with
    // the declaration object as the value.
    auto entry = root->templates.find(S("core:timer"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value, decl0);
    EXPECT_TRUE(root->templateExists(S("core:timer")));
}

TEST_F(LoaderTest, FalseAndEmptyValuesOnlyChangeAttributesThatExist) {
    makeSharedRoot();
    // Only the exact lower-case "false" and the empty string are special. On an attribute not yet
    // present they create nothing (x, y), while "False" and "FALSE" are stored as ordinary
    // strings.
    Entry root("", "");
    root.child(Entry("core:object", "obj")
                   .attr("x", "false")
                   .attr("y", "")
                   .attr("z", "False")
                   .attr("w", "FALSE")
                   .attr("kept", "1")
                   .attr("kept", "false")
                   .attr("gone", "2")
                   .attr("gone", ""));
    CObject* tree = makeRoot();
    ASSERT_EQ(errorText(load(tree, compile(root))), "");
    CObject* obj = tree->findChild(S("obj"));
    ASSERT_NE(obj, nullptr);
    EXPECT_FALSE(obj->attributes.contains(S("x")));
    EXPECT_FALSE(obj->attributes.contains(S("y")));
    EXPECT_EQ(U(obj->getAttrString(S("z"))), "False");
    EXPECT_EQ(U(obj->getAttrString(S("w"))), "FALSE");
    // kept is first set to 1, so the later "false" turns the existing attribute into a boolean
    // false instead of removing it.
    ASSERT_TRUE(obj->attributes.contains(S("kept")));
    EXPECT_EQ(obj->attributes.find(S("kept"))->value.type, CAttrValue::kTypeBool);
    EXPECT_FALSE(obj->getAttrBool(S("kept")));
    // gone already exists when the empty value arrives, so the key stays with a kTypeNone value
    // rather than being erased.
    ASSERT_TRUE(obj->attributes.contains(S("gone")));
    EXPECT_EQ(obj->attributes.find(S("gone"))->value.type, CAttrValue::kTypeNone);
}

TEST_F(LoaderTest, RootEntryTagAndNameAreIgnored) {
    makeSharedRoot();
    Entry root("ui:ignored", "ignored-name");
    root.attr("title", "Main").child(Entry("core:object", "kid"));
    CObject* tree = makeRoot();
    // Loading below a named child shows that the root entry only contributes attributes and
    // children. holder keeps its own full name, tag and name attribute, gains title, and kid lands
    // beneath it.
    CObject* holder = add(tree, "core:object", "holder");
    ASSERT_EQ(errorText(load(holder, compile(root))), "");
    EXPECT_EQ(U(holder->fullName), "holder");
    EXPECT_EQ(U(holder->tag), "core:object");
    EXPECT_EQ(U(holder->getAttrString(S("name"))), "holder");
    EXPECT_EQ(U(holder->getAttrString(S("title"))), "Main");
    EXPECT_NE(holder->findChild(S("kid")), nullptr);
}

TEST_F(LoaderTest, StagesRunInDescriptionOrder) {
    makeSharedRoot();
    Entry root("", "");
    root.attr("a", "root-a")
        .child(Entry("test:recorder", "A")
                   .attr("a", "x")
                   .attr("b", "y")
                   .child(Entry("test:recorder", "B").attr("c", "z")))
        .child(Entry("test:recorder", "C"));
    CObject* tree = makeRecorderRoot();
    // The log is cleared after the root exists, so only events of the load itself are compared.
    eventLog().clear();
    ASSERT_EQ(errorText(load(tree, compile(root))), "");
    // For each object the expected order is init, then postInit, then its attribute sets, then
    // each child added and processed completely in turn, and initChilds only after the last child.
    // C is added only once A's whole subtree has finished. The expected log has A's b set before
    // its a, so attribute handlers do not fire in the order the entry lists them.
    EXPECT_EQ(eventLog(), (std::vector<std::string>{
                              ":init",         ":postInit",
                              ":set a=root-a", // the root has the recorder's handlers too
                              ":added A",      "A:init",         "A:postInit",   "A:set b=y",
                              "A:set a=x",     "A:added B",      "A.B:init",     "A.B:postInit",
                              "A.B:set c=z",   "A.B:initChilds", "A:initChilds", ":added C",
                              "C:init",        "C:postInit",     "C:initChilds", ":initChilds",
                          }));
    for (const char* path : {"A", "A.B", "C"})
        EXPECT_EQ(tree->findObject(S(path))->state, 4) << path;
    EXPECT_EQ(tree->state, 4);
}

TEST_F(LoaderTest, WithoutInitialisingTheRootKeepsItsState) {
    makeSharedRoot();
    CObject* tree = makeRoot();
    // The root is first taken through init, postInit and initChilds by hand. With initialise false
    // the load must not run these stages again, so the root stays at state 3 while its loaded
    // children still reach 4.
    ASSERT_EQ(tree->init(), nullptr);
    ASSERT_EQ(tree->postInit(), nullptr);
    ASSERT_EQ(tree->initChilds(), nullptr);
    Entry root("", "");
    root.attr("title", "ui").child(Entry("core:object", "ui").child(Entry("core:object", "main")));
    // The root's attributes (title) are still applied even though its own stages are skipped.
    ASSERT_EQ(errorText(load(tree, compile(root), false)), "");
    EXPECT_EQ(tree->state, 3);
    EXPECT_EQ(U(tree->getAttrString(S("title"))), "ui");
    EXPECT_EQ(tree->findObject(S("ui"))->state, 4);
    EXPECT_EQ(tree->findObject(S("ui.main"))->state, 4);
}

TEST_F(LoaderTest, WithoutSharedRootTheLoadedObjectsBecomeReadOnly) {
    Entry root("", "");
    root.child(Entry("core:object", "kid"));
    CObject* tree = makeRoot();
    // makeSharedRoot is not called here, and in that case the loader marks both the loaded child
    // and the target itself read-only.
    ASSERT_EQ(errorText(load(tree, compile(root))), "");
    EXPECT_TRUE(tree->findChild(S("kid"))->isReadOnly);
    EXPECT_TRUE(tree->isReadOnly);
}

TEST_F(LoaderTest, AFailingThirdOfFiveChildren) {
    makeSharedRoot();
    Entry root("", "");
    // Five recorder children each get one inner child. Only c3 is set to fail in initChilds, a
    // stage that runs after its inner child has been created.
    for (int i = 1; i <= 5; ++i) {
        Entry child("test:recorder", "c" + std::to_string(i));
        if (i == 3) child.attr("fail-initChilds", "true");
        child.child(Entry("test:recorder", "inner"));
        root.child(child);
    }
    CObject* tree = makeRecorderRoot();
    eventLog().clear();
    const std::string text = errorText(load(tree, compile(root)));
    // The first line is the recorder's message. Below it are the recorder's place, a loader frame
    // naming c3, and an outer loader frame with no name. Comparing after withoutSourceLines lets
    // the loader's line numbers appear as #.
    EXPECT_EQ(text.substr(0, text.find('\n')), "initChilds failed");
    for (const char* frame : {"Test/Recorder( 1 ) // c3", "Sources/Core/CObjectLoader( # ) // c3",
                              "Sources/Core/CObjectLoader( # )\n"})
        EXPECT_NE(qortest::withoutSourceLines(text).find(frame), std::string::npos) << frame;

    // Rollback touches only the failing child. c1 and c2 stay complete, and c3 is deinitialised
    // and deleted together with inner. Loading then stops, so c4 is never added and the root's
    // initChilds never runs, which leaves the root at state 2.
    ASSERT_EQ(tree->children.count(), 2);
    EXPECT_EQ(U(tree->children[0]->fullName), "c1");
    EXPECT_EQ(U(tree->children[1]->fullName), "c2");
    EXPECT_EQ(tree->children[1]->state, 4);
    EXPECT_EQ(tree->findObject(S("c2.inner"))->state, 4);
    EXPECT_EQ(tree->findChild(S("c3")), nullptr);
    const std::vector<std::string>& log = eventLog();
    auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(has("c3:deinit"));
    EXPECT_TRUE(has("c3.inner:delete"));
    EXPECT_TRUE(has("c3:delete"));
    EXPECT_FALSE(has(":added c4"));
    EXPECT_FALSE(has(":initChilds"));
    EXPECT_EQ(tree->state, 2);
}

TEST_F(LoaderTest, AFailingDeferredHandlerIsLocatedAtPostInit) {
    makeSharedRoot();
    Entry root("", "");
    // The frames show where the fail handler's error arose: CObjectAttributes inside CObject
    // inside the loader, each naming obj, followed by the outer loader frame.
    root.child(Entry("test:recorder", "obj").attr("fail", "now"));
    CObject* tree = makeRoot();
    const std::string text = errorText(load(tree, compile(root)));
    for (const char* frame :
         {"Sources/Core/CObjectAttributes( # ) // obj", "Sources/Core/CObject( # ) // obj",
          "Sources/Core/CObjectLoader( # ) // obj", "Sources/Core/CObjectLoader( # )\n"})
        EXPECT_NE(qortest::withoutSourceLines(text).find(frame), std::string::npos) << frame;
    // The object whose handler failed is not left in the tree.
    EXPECT_EQ(tree->children.count(), 0);
}

TEST_F(LoaderTest, TemplatesAreEnteredUnderTheirFinalNames) {
    makeSharedRoot();
    Entry root("", "");
    // Both declarations use the name x. The second is entered as x#1, the same numbering that
    // several children sharing one name get (N, N#1, N#2).
    root.child(templateEntry("x", "core:object", Entry().attr("v", "1")))
        .child(templateEntry("x", "core:object", Entry().attr("v", "2")));
    CObject* tree = makeRoot();
    ASSERT_EQ(errorText(load(tree, compile(root))), "");
    ASSERT_EQ(tree->templates.count(), 2);
    auto first = tree->templates.find(S("x"));
    auto second = tree->templates.find(S("x#1"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Each map entry points at its declaration object in the tree, in declaration order.
    EXPECT_EQ(first->value, tree->children[0]);
    EXPECT_EQ(second->value, tree->children[1]);
    EXPECT_EQ(first->value->state, 4);
    EXPECT_EQ(U(first->value->tag), "template");
    // The template's own object takes none of the body's attributes: init never ran for it.
    EXPECT_FALSE(first->value->attributes.contains(S("v")));
}

TEST_F(LoaderTest, DiskFileGivesTheSameTreeWithCopiedBodies) {
    makeSharedRoot();
    Entry root("", "");
    // The description covers a plain nested child, a template body small enough for inline
    // storage, and a template with three children whose body needs more than kInlineBytes.
    root.child(Entry("core:object", "a").attr("v", "1").child(Entry("core:object", "b")))
        .child(templateEntry("small", "core:object", Entry().attr("v", "2")))
        .child(templateEntry("large", "core:object",
                             Entry()
                                 .attr("v", "3")
                                 .child(Entry("core:object", "c1"))
                                 .child(Entry("core:object", "c2"))
                                 .child(Entry("core:object", "c3"))));
    const Bytes bytes = compile(root);

    // mkdtemp replaces the XXXXXX in place, so folder afterwards names the new directory.
    char folder[] = "/tmp/objtest-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/disk-description.bin";
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    // moduleFolder is redirected so that the bare resource name resolves to the temporary file. It
    // is restored, and the file and directory removed, before any ASSERT, so a failed load cannot
    // leave later tests pointing at a deleted directory.
    const CString savedFolder = moduleFolder();
    moduleFolder() = S((std::string(folder) + "/").c_str());

    CObject* fromDisk = makeRoot();
    CError* error = fromDisk->loadFromResource(S("disk-description.bin"), true);
    moduleFolder() = savedFolder;
    std::remove(file.c_str());
    rmdir(folder);
    ASSERT_EQ(errorText(error), "");

    CObject* embedded = makeRoot();
    ASSERT_EQ(errorText(load(embedded, bytes)), "");

    for (CObject* tree : {fromDisk, embedded}) {
        EXPECT_EQ(U(tree->findObject(S("a"))->getAttrString(S("v"))), "1");
        EXPECT_NE(tree->findObject(S("a.b")), nullptr);
        EXPECT_EQ(tree->templates.count(), 2);
    }
    // Bodies read from a file are copied out: small ones into inlineStorage, larger ones into
    // separate storage, with bytes pointing at the copy in both cases. Embedded bodies point into
    // the registered data and have no copy, yet their size and bytes match the disk ones.
    CTemplateBody* smallDisk = fromDisk->findChild(S("small"))->templateBody;
    CTemplateBody* largeDisk = fromDisk->findChild(S("large"))->templateBody;
    EXPECT_FALSE(smallDisk->isDirect);
    EXPECT_EQ(smallDisk->copy, smallDisk->inlineStorage);
    EXPECT_EQ(smallDisk->bytes, smallDisk->copy);
    EXPECT_FALSE(largeDisk->isDirect);
    EXPECT_GT(largeDisk->copySize, CTemplateBody::kInlineBytes);
    EXPECT_NE(largeDisk->copy, largeDisk->inlineStorage);
    CTemplateBody* largeEmbedded = embedded->findChild(S("large"))->templateBody;
    EXPECT_TRUE(largeEmbedded->isDirect);
    EXPECT_EQ(largeEmbedded->copy, nullptr);
    EXPECT_EQ(largeEmbedded->size, largeDisk->size);
    EXPECT_EQ(std::memcmp(largeEmbedded->bytes, largeDisk->bytes, size_t(largeDisk->size)), 0);
    // The string table lives on with the bodies: the loader's reference is gone, theirs remain.
    EXPECT_EQ(largeEmbedded->strings->refCount, 2);
    EXPECT_TRUE(largeEmbedded->strings->isDirect);
    EXPECT_FALSE(largeDisk->strings->isDirect);
    EXPECT_EQ(largeDisk->strings->data, nullptr);
}

TEST_F(LoaderTest, MissingResourceIsTheReadersError) {
    CObject* tree = makeRoot();
    // Without any description registered under this name, the reader's failure is passed on with a
    // frame from the loader added.
    const std::string text = errorText(tree->loadFromResource(S("/no/such/description.bin"), true));
    EXPECT_NE(qortest::withoutSourceLines(text).find("Sources/Core/CObjectLoader( # )"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------
// Malformed descriptions.

class MalformedTest : public LoaderTest {
protected:
    // Each check uses a fresh root. The empty `what` used by the truncation test always matches,
    // since finding an empty string returns 0.
    void expectMalformed(const Bytes& bytes, const std::string& what) {
        CObject* tree = makeRoot();
        const std::string text = errorText(load(tree, bytes));
        EXPECT_NE(text.find("malformed description"), std::string::npos) << text;
        EXPECT_NE(text.find(what), std::string::npos) << text;
        EXPECT_NE(qortest::withoutSourceLines(text).find("Sources/Core/CObjectLoader( # )"),
                  std::string::npos)
            << text;
    }
    // A small description that touches each part the loader parses: a root attribute, a nested
    // child, and a template whose body has an attribute and a child. The offsets in Table depend
    // on this shape.
    static Bytes valid() {
        Entry root("", "");
        root.attr("r", "1")
            .child(Entry("core:object", "a").attr("v", "x").child(Entry("core:object", "b")))
            .child(
                templateEntry("t", "core:object", Entry().attr("w", "2").child(Entry("core:object", "c"))));
        return compile(root);
    }
    // Little-endian writes into bytes that already exist; `at` must leave room for the whole
    // value.
    static void put16(Bytes& b, size_t at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    }
    static void put32(Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    }
    // Node data starts after the 8-byte header plus the table size stored in bytes 4 to 7. For
    // example, a size word of 18 puts the root entry at byte 26.
    static size_t nodesAt(const Bytes& b) {
        return 8 + (size_t(b[4]) | size_t(b[5]) << 8 | size_t(b[6]) << 16 | size_t(b[7]) << 24);
    }
};

TEST_F(MalformedTest, EveryTruncationIsAnError) {
    makeSharedRoot();
    const Bytes bytes = valid();
    // Every proper prefix, from the empty one up to one byte short of the whole, must be rejected
    // as malformed rather than read past its end.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        expectMalformed(Bytes(bytes.begin(), bytes.begin() + long(length)), "");
    }
    CObject* tree = makeRoot();
    EXPECT_EQ(errorText(load(tree, bytes)), ""); // the whole is fine
}

TEST_F(MalformedTest, Table) {
    makeSharedRoot();
    const Bytes good = valid();
    const size_t nodes = nodesAt(good);
    // Only the low 16 bits of the string count are read, which is enough for valid()'s small
    // table. count itself is the first index out of range.
    const uint32_t count = uint32_t(good[0]) | uint32_t(good[1]) << 8;
    // The root-entry offsets follow from valid(): four header bytes and a has-body byte come
    // first. The attribute count is at +5, the single attribute's name and value indexes at +7 and
    // +9, the child count at +11, and the first child's tag index at +13. "count beyond the table"
    // asks for 1000 more offsets than the declared size holds. "offset into the offsets" points at
    // 0, which lies inside the offset table. "unterminated pool" overwrites the pool's final NUL.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> mutate;
        const char* what;
    } cases[] = {
        {"huge string count", [](Bytes& b) { put32(b, 0, 0xFFFFFFFFu); }, "string count too large"},
        {"count beyond the table", [&](Bytes& b) { put32(b, 0, count + 1000); }, "string table size"},
        {"table size beyond the end", [](Bytes& b) { put32(b, 4, 0x7FFFFFF0u); }, "truncated string table"},
        {"offset out of range", [&](Bytes& b) { put32(b, 8 + 4, 0xFFFFFF00u); },
         "string offset out of range"},
        {"offset into the offsets", [&](Bytes& b) { put32(b, 8 + 4, 0); }, "string offset out of range"},
        {"unterminated pool", [&](Bytes& b) { b[nodes - 1] = 'x'; }, "unterminated string"},
        {"root attribute name index", [&](Bytes& b) { put16(b, nodes + 7, count); },
         "string index out of range"},
        {"root attribute value index", [&](Bytes& b) { put16(b, nodes + 9, 0xFFFF); },
         "string index out of range"},
        {"huge attribute count", [&](Bytes& b) { put16(b, nodes + 5, 0xFFFF); }, "attributes beyond the end"},
        {"huge child count", [&](Bytes& b) { put16(b, nodes + 11, 0xFFFF); }, "truncated"},
        {"child tag index", [&](Bytes& b) { put16(b, nodes + 13, count + 5); }, "string index out of range"},
    };
    // Each case mutates its own copy of the good bytes, so faults never combine.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        c.mutate(bytes);
        expectMalformed(bytes, c.what);
    }
}

TEST_F(MalformedTest, TemplateBodyLengthAndClassTag) {
    makeSharedRoot();
    Entry root("", "");
    root.child(templateEntry("t", "core:object", Entry().attr("w", "2")));
    const Bytes good = compile(root);
    const size_t decl = nodesAt(good) + 9; // root: 4 header, has-body, 2 attribute count, 2 child count
    {
        Bytes bytes = good;
        put32(bytes, decl + 7, 0xFFFFFFF0u); // body length
        expectMalformed(bytes, "template body beyond the end");
    }
    {
        Bytes bytes = good;
        put16(bytes, decl + 5, 0xFFFF); // class tag index
        expectMalformed(bytes, "string index out of range");
    }
}

TEST_F(MalformedTest, DeepNestingIsRefused) {
    makeSharedRoot();
    Entry innermost("core:object", "n");
    // innermost plus kMaxDescriptionDepth + 10 wrappers makes kMaxDescriptionDepth + 11 levels
    // below the root entry, which is past the limit.
    for (int i = 0; i < kMaxDescriptionDepth + 10; ++i) {
        Entry outer("core:object", "n");
        outer.child(innermost);
        innermost = outer;
    }
    Entry root("", "");
    root.child(innermost);
    expectMalformed(compile(root), "nesting too deep");

    // The deepest allowed nesting loads.
    Entry deep("core:object", "n");
    // deep plus kMaxDescriptionDepth - 1 wrappers makes exactly kMaxDescriptionDepth levels below
    // the root entry, and this must load.
    for (int i = 1; i < kMaxDescriptionDepth; ++i) {
        Entry outer("core:object", "n");
        outer.child(deep);
        deep = outer;
    }
    Entry ok("", "");
    ok.child(deep);
    CObject* tree = makeRoot();
    EXPECT_EQ(errorText(load(tree, compile(ok))), "");
}

TEST_F(MalformedTest, AMalformedTemplateBodyFailsWhenReplayed) {
    makeSharedRoot();
    Entry root("", "");
    root.child(templateEntry("t", "core:object", Entry().attr("w", "2").child(Entry("core:object", "c"))));
    Bytes bytes = compile(root);
    // The body ends with its child count and its one 9-byte child entry: claim more children than the
    // body holds.
    put16(bytes, bytes.size() - 11, 3);
    CObject* tree = makeRoot();
    ASSERT_EQ(errorText(load(tree, bytes)), ""); // bodies are stored unparsed
    CObject* child = nullptr;
    // Creating a child from template t replays the stored body, and only then is the wrong child
    // count found. The error carries a CObject frame naming the object being made.
    const std::string text = errorText(tree->createChild(child, S("t"), S("made"), true, nullptr, nullptr));
    EXPECT_NE(text.find("malformed description"), std::string::npos) << text;
    EXPECT_NE(qortest::withoutSourceLines(text).find("Sources/Core/CObject( # ) // made"), std::string::npos)
        << text;
}

} // namespace
