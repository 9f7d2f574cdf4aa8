// Object paths: child selection, resolution to objects and to full names, ancestry, and the reporting
// lookups with their error texts.
#include "ObjectTestSupport.h"

using namespace qor;
using namespace objtest;

namespace {

class PathsTest : public ObjectTest {
protected:
    // Every test uses this tree: plugin.modMain.io-params.in-routing and plugin.modMain.hp1 under
    // the root, audio-env of class test:other, and three children all named N, which the tree
    // numbers N, N#1 and N#2. Most paths are resolved from io, whose full name is
    // plugin.modMain.io-params.
    void SetUp() override {
        ObjectTest::SetUp();
        root = makeRoot();
        plugin = add(root, "core:object", "plugin");
        modMain = add(plugin, "core:object", "modMain");
        io = add(modMain, "core:object", "io-params");
        add(io, "core:object", "in-routing");
        add(modMain, "core:object", "hp1");
        add(root, "test:other", "audio-env");
        for (int i = 0; i < 3; ++i)
            add(root, "core:object", "N");
    }
    // Only ResolutionTable calls this. The shared tree holds audio.flt.bypass for the shared::
    // paths.
    void makeShared() {
        CObject* shared = makeSharedRoot();
        CObject* audio = add(shared, "core:object", "audio");
        add(add(audio, "core:object", "flt"), "core:object", "bypass");
    }

    CObject* root = nullptr;
    CObject* plugin = nullptr;
    CObject* modMain = nullptr;
    CObject* io = nullptr;
};

// "-" stands for "nothing found".
std::string found(CObject* object) {
    // The root's full name is empty, so finding the root yields "" while finding nothing yields
    // "-".
    return object ? U(object->fullName) : std::string("-");
}

TEST_F(PathsTest, ResolutionTable) {
    makeShared();
    // Traced from io, ^ steps to the parent and each further ^ one level more, so ^^^ is the root
    // and ^^^^ goes past it and finds nothing. Paths without a leading dot or ^ start at the root,
    // / restarts at the root, and shared:: switches to the shared tree, while a single colon is
    // just part of a name. A missing object still resolves to a full name such as plugin.X. N#+k
    // counts forward from N, N#-k counts back from the last (N#-0 is N#2), and out-of-range
    // numbers resolve to the text as given.
    struct Case {
        const char* path;
        const char* object;   // full name of the found object, "-" for none
        const char* resolved; // resolvePath text
    } cases[] = {
        {"", "-", ""},
        {".", "plugin.modMain.io-params", "plugin.modMain.io-params"},
        {"..", "plugin.modMain.io-params", "plugin.modMain.io-params"},
        {"^", "plugin.modMain", "plugin.modMain"},
        {"^^", "plugin", "plugin"},
        {"^hp1", "plugin.modMain.hp1", "plugin.modMain.hp1"},
        {"^.hp1", "plugin.modMain.hp1", "plugin.modMain.hp1"},
        {"^^X", "-", "plugin.X"},
        {"^^^", "", ""},
        {"^^^^", "-", ""},
        {".in-routing", "plugin.modMain.io-params.in-routing", "plugin.modMain.io-params.in-routing"},
        {"plugin.modMain.io-params.in-routing", "plugin.modMain.io-params.in-routing",
         "plugin.modMain.io-params.in-routing"},
        {"/plugin.modMain", "plugin.modMain", "plugin.modMain"},
        {"plugin.modMain.X.Y", "-", "plugin.modMain.X.Y"},
        {"plugin.X.B", "-", "plugin.X.B"},
        {"X", "-", "X"},
        {"X.Y", "-", "X.Y"},
        {"plugin.modMain.", "-", ""},
        {"plugin.modMain..", "plugin.modMain", "plugin.modMain"},
        {"plugin/audio-env", "audio-env", "audio-env"},
        {"plugin^audio-env", "-", ""},
        {"shared::audio.flt.bypass", "audio.flt.bypass", "audio.flt.bypass"},
        {"shared::audio.flt.X", "-", "audio.flt.X"},
        {"shared::", "-", ""},
        {"shared::audio/plugin", "plugin", "plugin"},
        {"shared:audio", "-", "shared:audio"},
        {"N", "N", "N"},
        {"N#1", "N#1", "N#1"},
        {"N#+1", "N#1", "N#1"},
        {"N#+0", "N", "N"},
        {"N#+2", "N#2", "N#2"},
        {"N#+3", "-", "N#+3"},
        {"N#-0", "N#2", "N#2"},
        {"N#-1", "N#1", "N#1"},
        {"N#-2", "N", "N"},
        {"N#-3", "-", "N#-3"},
        {"N#7", "-", "N#7"},
        {"N#0x1", "N#1", "N#1"},
        {"N#x", "N", "N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both lookups are checked on the same path, so they must agree wherever an object exists.
        EXPECT_EQ(found(io->findObject(S(c.path))), c.object);
        EXPECT_EQ(U(io->resolvePath(S(c.path))), c.resolved);
    }
}

TEST_F(PathsTest, PathsFromTheRootAndWithoutSharedTree) {
    // From the root, ^ has nowhere to go. With no shared tree made, every shared:: path finds
    // nothing and resolves to empty.
    struct Case {
        const char* path;
        const char* object;
        const char* resolved;
    } cases[] = {
        {"^", "-", ""},
        {"^X", "-", ""},
        {".", "", ""},
        {"plugin", "plugin", "plugin"},
        {"shared::audio", "-", ""},
        {"shared::", "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(found(root->findObject(S(c.path))), c.object);
        EXPECT_EQ(U(root->resolvePath(S(c.path))), c.resolved);
    }
}

TEST_F(PathsTest, SixteenBitPathsBehaveLikeEightBit) {
    CString path = S("plugin.modMain.hp1");
    // After widen the path holds 16-bit characters, and lookup and resolution must give the same
    // results as for the 8-bit text.
    path.widen();
    ASSERT_TRUE(path.isWide());
    EXPECT_EQ(found(root->findObject(path)), "plugin.modMain.hp1");
    CString missing = S("plugin.X");
    missing.widen();
    EXPECT_EQ(U(root->resolvePath(missing)), "plugin.X");
}

TEST_F(PathsTest, FindChildSelectsByNumber) {
    // findChild accepts a numbered name directly, while empty and unknown names give null.
    EXPECT_EQ(found(root->findChild(S("N#2"))), "N#2");
    EXPECT_EQ(root->findChild(S("missing")), nullptr);
    EXPECT_EQ(root->findChild(S("")), nullptr);
    EXPECT_EQ(found(root->findChild(S("N#"))), "N"); // the number that the name N# registers under
}

TEST_F(PathsTest, AncestryTests) {
    CObject* a = add(root, "core:object", "A");
    CObject* ab = add(a, "core:object", "B");
    CObject* abc = add(a, "core:object", "BC");
    // isDescendantOf matches whole name parts, so A.BC is not under A.B. An object is not its own
    // descendant (A.B against A.B), yet the root counts as a descendant of the empty name, which
    // every object descends from.
    struct Case {
        CObject* object;
        const char* name;
        bool descendant;
        bool selfOrDescendant;
    } cases[] = {
        {ab, "", true, true},       {ab, "A", true, true},    {ab, "A.B", false, true},
        {abc, "A.B", false, false}, {a, "A.B", false, false}, {root, "", true, true},
        {root, "A", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.object->fullName) + " vs " + c.name);
        EXPECT_EQ(c.object->isDescendantOf(S(c.name)), c.descendant);
        EXPECT_EQ(c.object->isSelfOrDescendantOf(S(c.name)), c.selfOrDescendant);
    }
}

TEST_F(PathsTest, FindObjectCheckedResultsAndErrors) {
    CObject* object = nullptr;
    EXPECT_EQ(io->findObjectChecked(object, S("^hp1")), nullptr);
    EXPECT_EQ(found(object), "plugin.modMain.hp1");

    // The out parameter's type selects the class check: an OtherKind pointer accepts only objects
    // of that class, such as audio-env.
    OtherKind* other = nullptr;
    EXPECT_EQ(io->findObjectChecked(other, S("/audio-env")), nullptr);
    EXPECT_EQ(found(other), "audio-env");

    // Not found: out is not written.
    CObject* untouched = plugin;
    std::string text = errorText(io->findObjectChecked(untouched, S("^^X")));
    EXPECT_EQ(untouched, plugin);
    // The message quotes the path as given and its resolved full name, and the frame names the
    // object that searched.
    EXPECT_EQ(text.substr(0, text.find('\n')), "Unable to find object '^^X' ('plugin.X')");
    EXPECT_NE(text.find("\nSources/Core/CObjectPaths( "), std::string::npos);
    EXPECT_NE(text.find(" ) // plugin.modMain.io-params"), std::string::npos);

    // Wrong class: out becomes null.
    other = reinterpret_cast<OtherKind*>(plugin);
    EXPECT_EQ(errorMessage(io->findObjectChecked(other, S("^^"))),
              "Incompatible type of object '^^' ('plugin')");
    EXPECT_EQ(other, nullptr);
}

TEST_F(PathsTest, FindObjectByAttrResultsAndErrors) {
    CObject* sentinel = root;
    // sentinel, the root, shows whether out was written: "=" means untouched and "-" means set to
    // null. Absent or empty values give null, with an error only when required. A target that does
    // not exist gives an error and leaves out as it was. A target of the wrong class sets out to
    // null.
    struct Case {
        const char* value; // null: attribute absent
        bool required;
        bool wantOther; // look for an OtherKind
        const char* message;
        const char* result; // "-": null, "=": unchanged
    } cases[] = {
        {nullptr, false, false, "", "-"},
        {nullptr, true, false, "Object name attribute 'target' cannot be empty.", "-"},
        {"", true, false, "Object name attribute 'target' cannot be empty.", "-"},
        {"^^X", false, false, "Name attribute 'target' refers to a non-existent object '^^X' ('plugin.X')",
         "="},
        {"^hp1", true, false, "", "plugin.modMain.hp1"},
        {"^hp1", true, true,
         "Name attribute 'target' refers to object '^hp1' ('plugin.modMain.hp1') of incompatible type.", "-"},
        {"/audio-env", true, true, "", "audio-env"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        // The attribute is erased each round, so every case starts without it.
        io->attributes.erase(S("target"));
        if (c.value) {
            EXPECT_EQ(io->setAttribute(S("target"), S(c.value), true), nullptr);
        }
        std::string message;
        std::string result;
        if (c.wantOther) {
            OtherKind* out = reinterpret_cast<OtherKind*>(sentinel);
            message = errorMessage(io->findObjectByAttr(out, S("target"), c.required));
            result = out == reinterpret_cast<OtherKind*>(sentinel) ? "=" : found(out);
        } else {
            CObject* out = sentinel;
            message = errorMessage(io->findObjectByAttr(out, S("target"), c.required));
            result = out == sentinel ? "=" : found(out);
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(result, c.result);
    }
    // A value without text form (a pointer) is the empty path.
    ASSERT_EQ(io->setAttrPointer(S("target"), this, true), nullptr);
    CObject* out = sentinel;
    EXPECT_EQ(errorMessage(io->findObjectByAttr(out, S("target"), true)),
              "Object name attribute 'target' cannot be empty.");
    EXPECT_FALSE(io->attributes.contains(S("missing")));
    // Looking up an absent, optional attribute returns no error, and the checks on both sides show
    // that it creates no attribute.
    EXPECT_EQ(io->findObjectByAttr(out, S("missing"), false), nullptr);
    EXPECT_FALSE(io->attributes.contains(S("missing"))); // nothing inserted
}

} // namespace
