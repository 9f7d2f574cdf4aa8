// Resource reader over a hand-made directory and the disk fallback, and the data-set base.
#include <sys/stat.h>

#include "Core/StreamsTestSupport.h"
#include "Core/CDataSet.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"

using namespace qor;
using namespace streamstest;

namespace {


// Data items with no alignment: each starts one byte into its array.
const uint8_t kItemA[] = {0xEE, 5, 0, 0, 0, 'a', 'l', 'p', 'h', 'a'};
// Each item has one padding byte, a 4-byte little-endian length, then the data; the directory
// points past the padding, so the registered data starts 5 bytes into the array.
const uint8_t kItemB[] = {0xEE, 3, 0, 0, 0, 'o', 'l', 'd'};
const uint8_t kItemB2[] = {0xEE, 3, 0, 0, 0, 'n', 'e', 'w'};
const uint8_t kItemEmpty[] = {0xEE, 0, 0, 0, 0};

// Registration stops at the null entry, so the row after it is never seen, and the later of the
// two "twice" rows replaces the earlier one.
const CEmbeddedResourceEntry kDirectory[] = {
    {kItemA + 1, "../../../Gfx/Fonts/base.fnt"},
    {kItemB + 1, "twice"},
    {kItemEmpty + 1, "empty"},
    {kItemB2 + 1, "twice"},
    {nullptr, nullptr},
    {kItemA + 1, "after the end"},
};

class StreamsResource : public ::testing::Test {
protected:
    // The global map is cleared and refilled, and moduleFolder() is pointed at a fresh temporary
    // folder with a trailing slash. TearDown restores both so that other tests see neither.
    void SetUp() override {
        embeddedResourceMap.clear();
        registerEmbeddedResources(kDirectory);
        savedFolder = moduleFolder();
        moduleFolder() = name(folder.path() + "/");
    }
    void TearDown() override {
        moduleFolder() = savedFolder;
        embeddedResourceMap.clear();
    }
    TempFolder folder;
    CString savedFolder;
};

} // namespace

TEST_F(StreamsResource, RegistrationFollowsTableOrder) {
    // Four named rows precede the terminator, but the duplicate name leaves three keys.
    EXPECT_EQ(embeddedResourceMap.count(), 3);
    auto twice = embeddedResourceMap.find(CString("twice"));
    ASSERT_TRUE(twice != embeddedResourceMap.end());
    EXPECT_EQ(twice->value.data, kItemB2 + 5) << "a repeated name takes the later entry";
    EXPECT_EQ(twice->value.size, 3);
    EXPECT_FALSE(embeddedResourceMap.contains(CString("after the end")));
    // A null directory registers nothing and leaves the map unchanged.
    registerEmbeddedResources(nullptr);
    EXPECT_EQ(embeddedResourceMap.count(), 3);
}

TEST_F(StreamsResource, EmbeddedNamesAreServedInPlace) {
    CResourceReader r;
    STREAMS_OK(r.open(CString("../../../Gfx/Fonts/base.fnt")));
    EXPECT_TRUE(r.isEmbedded());
    // Embedded data is read in place: the direct pointer is the array address just past the
    // length.
    EXPECT_EQ(r.getDirectData(), kItemA + 5);
    int64_t size = 0, position = -1;
    STREAMS_OK(r.getSize(size));
    STREAMS_OK(r.getPosition(position));
    EXPECT_EQ(size, 5);
    EXPECT_EQ(position, 0);
    char text[5];
    STREAMS_OK(r.read(text, 5));
    EXPECT_EQ(std::string(text, 5), "alpha");
    // Once everything has been read, there is no direct data left.
    EXPECT_EQ(r.getDirectData(), nullptr);
    std::string failure = allLines(r.read(text, 1));
    EXPECT_EQ(failure.rfind("Premature end of memory resource while reading (pos 5, count 1, size 5).", 0),
              0u);
    // The memory reader's message is followed by a Core/CResourceReader entry in the chain.
    EXPECT_NE(failure.find("Core/CResourceReader"), std::string::npos);

    // A 16-bit name compares code by code with the 8-bit key.
    std::u16string wideName = u"empty";
    STREAMS_OK(r.open(CString::fromUtf16(wideName.data(), int(wideName.size()))));
    STREAMS_OK(r.getSize(size));
    EXPECT_EQ(size, 0);
    // A zero-length item opens with size 0 and offers no direct data.
    EXPECT_EQ(r.getDirectData(), nullptr);
}

TEST_F(StreamsResource, OtherLetterCaseIsNotEmbedded) {
    CResourceReader r;
    // Not found in the map, and not a plain name inside the plug-in folder either.
    EXPECT_EQ(message(r.open(CString("../../../Gfx/Fonts/BASE.fnt"))),
              "Resource '../../../Gfx/Fonts/BASE.fnt' is not embedded and cannot be read from outside the "
              "plug-in's folder.");
    EXPECT_FALSE(r.isOpen());
    uint8_t b;
    // A failed open leaves the reader closed, so reads report that nothing is open.
    EXPECT_EQ(message(r.read(&b, 1)), "No resource has been opened.");
    EXPECT_EQ(r.getDirectData(), nullptr);

    const std::string missing = folder.path() + "/TWICE";
    // "TWICE" is a plain name, so it is looked up in the plug-in folder and fails as a missing
    // file.
    EXPECT_EQ(message(r.open(CString("TWICE"))),
              "Unable to open file '" + missing + "' for reading (error 2, flags 0).");
}

TEST_F(StreamsResource, FallbackReadsOnlyFromThePluginFolder) {
    ASSERT_EQ(mkdir((folder.path() + "/res").c_str(), 0700), 0);
    writeFile(folder.file("res/data.bin"), {1, 2, 3});
    CResourceReader r;
    // Backslashes and a leading "./" resolve to the same file under the plug-in folder, and disk
    // files offer no direct data.
    for (const char* plain : {"res/data.bin", "res\\data.bin", "./res/data.bin"}) {
        STREAMS_OK(r.open(CString(plain)));
        EXPECT_FALSE(r.isEmbedded());
        EXPECT_EQ(r.getDirectData(), nullptr);
        int64_t size = 0;
        STREAMS_OK(r.getSize(size));
        EXPECT_EQ(size, 3) << plain;
    }

    // The process's current folder is never consulted.
    TempFolder elsewhere;
    writeFile(elsewhere.file("cwd.bin"), {9});
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    // The working directory is restored before any assertion on the result, so a failure cannot
    // leave the process in the other folder.
    CError* fromCwd = r.open(CString("cwd.bin"));
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(message(fromCwd),
              "Unable to open file '" + folder.path() + "/cwd.bin' for reading (error 2, flags 0).");

    // Absolute names, ".." steps and an unknown folder are refused.
    const std::string refused = "' is not embedded and cannot be read from outside the plug-in's folder.";
    for (const std::string& bad :
         {elsewhere.file("cwd.bin"), std::string("../x.bin"), std::string("res/../../x"),
          std::string("res\\..\\..\\x"), std::string("\\x.bin"), std::string("C:\\x.bin"), std::string("")}) {
        EXPECT_EQ(message(r.open(name(bad))), "Resource '" + bad + refused) << bad;
        EXPECT_FALSE(r.isOpen());
    }
    // With no plug-in folder known, even a valid relative name is refused.
    moduleFolder() = CString();
    EXPECT_EQ(message(r.open(CString("res/data.bin"))), "Resource 'res/data.bin" + refused);
}

TEST_F(StreamsResource, FallbackPathRules) {
    CString path;
    // ".." is refused only as a whole path step, so "b..c" and "..d" pass. The folder gets exactly
    // one separator whether or not it already ends in a slash.
    EXPECT_TRUE(CResourceReader::fallbackPath(CString("a/b..c/..d"), CString("/plug"), path));
    EXPECT_EQ(path.toUtf8(), "/plug/a/b..c/..d");
    EXPECT_TRUE(CResourceReader::fallbackPath(CString("x"), CString("/plug/"), path));
    EXPECT_EQ(path.toUtf8(), "/plug/x");
    EXPECT_FALSE(CResourceReader::fallbackPath(CString(".."), CString("/plug/"), path));
    EXPECT_FALSE(CResourceReader::fallbackPath(CString("a/.."), CString("/plug/"), path));
}

TEST_F(StreamsResource, OpeningAgainDiscardsTheFirstStream) {
    writeFile(folder.file("f.bin"), {1, 2, 3, 4});
    // openDescriptorCount measures file handles, so each step shows whether a file is still open.
    const int before = openDescriptorCount();
    {
        CResourceReader r;
        STREAMS_OK(r.open(CString("f.bin")));
        EXPECT_EQ(openDescriptorCount(), before + 1);
        STREAMS_OK(r.open(CString("twice")));
        // Opening an embedded name closes the file from the previous open, and embedded data holds
        // no descriptor.
        EXPECT_EQ(openDescriptorCount(), before);
        uint8_t b[3];
        STREAMS_OK(r.read(b, 3));
        EXPECT_EQ(b[0], 'n');
        STREAMS_OK(r.open(CString("f.bin")));
    }
    EXPECT_EQ(openDescriptorCount(), before) << "destroying the reader closes its file";
}

namespace {

// A data set of one integer and one string.
class TestSet : public CDataSet {
public:
    // The type tag holds four characters with the first in the low byte.
    uint32_t getType() const override { return 'p' | 'l' << 8 | 't' << 16 | uint32_t('e') << 24; }
    CError* read(CInputStream& s) override {
        CError* e = s.readInt(number);
        if (!e) e = s.readString(text);
        // Read errors get a Test/TestSet entry so the chain shows which data set failed; write
        // returns errors unchanged.
        return e ? addError(e, "Test/TestSet", __LINE__) : nullptr;
    }
    CError* write(COutputStream& s) override {
        CError* e = s.writeInt(number);
        if (!e) e = s.writeString(text);
        return e;
    }
    int32_t number = 0;
    CString text;
};

} // namespace

TEST_F(StreamsResource, DataSetLoad) {
    TestSet source;
    source.number = 42;
    source.text = CString("palette");
    CMemoryWriteBuffer b;
    STREAMS_OK(source.write(b));
    writeFile(folder.file("set.pal"), contentOf(b));

    TestSet loaded;
    STREAMS_OK(loaded.load(CString("set.pal")));
    EXPECT_EQ(loaded.number, 42);
    EXPECT_TRUE(loaded.text == CString("palette"));

    // A failing read: the reader (and its file) is gone afterwards and the chain names the data set.
    Bytes cut = contentOf(b);
    // The stream is 4 bytes for the number, 4 for the count, and 7 for "palette"; cutting 2 bytes
    // leaves 5 of the 7 text bytes.
    cut.resize(cut.size() - 2);
    writeFile(folder.file("cut.pal"), cut);
    const int before = openDescriptorCount();
    TestSet broken;
    std::string text = allLines(broken.load(CString("cut.pal")));
    // Even when loading fails, the file opened for it is closed again.
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(text.rfind("Unable to read from file '" + folder.path() +
                             "/cut.pal' (required 7 bytes, read 5 bytes).",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("Test/TestSet"), std::string::npos);
    EXPECT_NE(text.find("Core/CDataSet"), std::string::npos);
    // The number was read before the string failed, so it keeps its new value.
    EXPECT_EQ(broken.number, 42) << "filled as far as the reader came";

    std::string missing = allLines(broken.load(CString("none.pal")));
    EXPECT_EQ(missing.rfind(
                  "Unable to open file '" + folder.path() + "/none.pal' for reading (error 2, flags 0).", 0),
              0u);
    // A missing file fails in the resource reader, and the data set adds its own entry on top.
    EXPECT_NE(missing.find("Core/CResourceReader"), std::string::npos);
    EXPECT_NE(missing.find("Core/CDataSet"), std::string::npos);
}
