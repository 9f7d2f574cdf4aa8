// A directory made by the embed tool, as the table and through the resource reader.
#include <cstring>
#include <string>

#include "Core/StreamsTestSupport.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "tools/ToolTestSupport.h"

// Defined in another translation unit; the tests walk it up to an entry whose item is null, so
// that terminator must follow the last entry.
extern const qor::CEmbeddedResourceEntry qorStreamsTestDirectory[];

using namespace qor;
using namespace streamstest;

namespace {

// Reads an input file from STREAMS_EMBED_DATA, the folder the table was built from, so the
// expected bytes are the originals rather than copies kept in the test.
Bytes source(const char* file) {
    return readFile(std::string(STREAMS_EMBED_DATA) + "/" + file);
}

// Each item starts with a 4-byte little-endian length, and the payload follows at item + 4; for
// example, the bytes 05 01 00 00 give 5 + 256 = 261.
uint32_t itemSize(const uint8_t* item) {
    uint8_t b[4];
    std::memcpy(b, item, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// One expected table entry: the embedded name and the data file whose bytes it must hold.
struct Expected {
    const char* name;
    const char* file;
};

// The expected entries in table order: a name with "../" parts, an empty file, one name given
// twice with different files, and a name with quotes, a question mark and a backslash.
const Expected kTable[] = {
    {"hello.txt", "hello.txt"},        {"../../../Gfx/Fonts/test.fnt", "bytes.bin"},
    {"empty.bin", "empty.bin"},        {"twice", "first.txt"},
    {"odd \"name\"?\\x", "hello.txt"}, {"twice", "second.txt"},
};

} // namespace

TEST(StreamsEmbed, TableHoldsEveryFileInOrder) {
    size_t n = 0;
    for (const CEmbeddedResourceEntry* e = qorStreamsTestDirectory; e->item; ++e, ++n) {
        // Asserted before kTable[n] is read, so a table longer than kTable stops the test instead
        // of indexing past the array.
        ASSERT_LT(n, std::size(kTable));
        EXPECT_STREQ(e->name, kTable[n].name);
        const Bytes expected = source(kTable[n].file);
        ASSERT_EQ(itemSize(e->item), expected.size()) << kTable[n].name;
        EXPECT_EQ(Bytes(e->item + 4, e->item + 4 + expected.size()), expected) << kTable[n].name;
    }
    // A shorter table ends the loop early and fails here.
    EXPECT_EQ(n, std::size(kTable));
    // 256 + 10 + 256 = 522 bytes.
    EXPECT_EQ(source("bytes.bin").size(), 256u + 10 + 256) << "the test data holds every byte value";
}

TEST(StreamsEmbed, ResourcesAreServedInPlace) {
    // Cleared first so that entries registered elsewhere do not count; six table entries give five
    // names because the two "twice" entries share one name.
    embeddedResourceMap.clear();
    registerEmbeddedResources(qorStreamsTestDirectory);
    EXPECT_EQ(embeddedResourceMap.count(), 5);
    // Saved and emptied for the opens below, then restored at the end so later tests see the old
    // folder.
    const CString savedFolder = moduleFolder();
    moduleFolder() = CString();

    CResourceReader r;
    STREAMS_OK(r.open(CString("../../../Gfx/Fonts/test.fnt")));
    const uint8_t* item = qorStreamsTestDirectory[1].item;
    // The reader points straight into the table's payload, past the 4-byte length.
    EXPECT_EQ(r.getDirectData(), item + 4) << "no copy";
    const Bytes expected = source("bytes.bin");
    Bytes got(expected.size());
    STREAMS_OK(r.read(got.data(), int32_t(got.size())));
    EXPECT_EQ(got, expected);

    STREAMS_OK(r.open(CString("twice")));
    int64_t size = 0;
    STREAMS_OK(r.getSize(size));
    // Both "twice" entries were registered, and the size is that of the second one.
    EXPECT_EQ(size, int64_t(source("second.txt").size())) << "the later entry wins";

    STREAMS_OK(r.open(CString("empty.bin")));
    STREAMS_OK(r.getSize(size));
    EXPECT_EQ(size, 0);

    STREAMS_OK(r.open(CString("odd \"name\"?\\x")));
    // Entry 4 of the table is the odd name, which has to match byte for byte.
    EXPECT_EQ(r.getDirectData(), qorStreamsTestDirectory[4].item + 4);

    // Another letter case is not the embedded name.
    EXPECT_NE(message(r.open(CString("HELLO.txt"))), "");
    EXPECT_NE(message(r.open(CString("../../../Gfx/Fonts/Test.fnt"))), "");

    moduleFolder() = savedFolder;
    // Left empty so that later tests start without these entries.
    embeddedResourceMap.clear();
}

// The tool reads only regular files of at most 256 MiB and refuses anything else before opening it (a
// pipe would wait for a writer, /dev/zero would fill the memory); the output path must not be a folder
// or the like. Each refusal is a message and exit status 1, and no output is written.
TEST(StreamsEmbed, ToolRefusesInputsAndOutputsThatAreNoRegularFiles) {
    using tooltest::shellWord;
    tooltest::ScratchFolder scratch;
    const std::string out = scratch.file("out.cpp"), folder = scratch.file("folder"),
                      pipe = scratch.file("pipe"), large = scratch.file("large.bin");
    const std::string good = std::string(STREAMS_EMBED_DATA) + "/hello.txt";
    tooltest::makeFolder(folder);
    tooltest::makePipe(pipe);
    // 256 MiB is 268435456 bytes, so this file is one byte over the limit while taking almost no
    // disk room.
    tooltest::makeSparseFile(large, (uint64_t(256) << 20) + 1);

    const struct {
        std::string path;
        const char* reason;
    } inputs[] = {
        {folder, "it is a folder"},
        {"/dev/zero", "it is not a regular file"},
        {pipe, "it is not a regular file"},
        {large, "it is larger than 256 MiB"},
        {scratch.file("missing.bin"), "No such file or directory"},
    };
    // Each case names a good input before the bad one, so even a refusal that comes after one
    // input was read must leave no output file.
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.path);
        const tooltest::RunResult r =
            tooltest::run(QOR_EMBED_PATH, shellWord(out) + " table " + shellWord("good=" + good) + " " +
                                              shellWord("bad=" + input.path));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "qor_embed: cannot read '" + input.path + "': " + input.reason + "\n");
        EXPECT_FALSE(std::filesystem::exists(out));
    }

    const struct {
        std::string path;
        const char* reason;
    } outputs[] = {
        {folder, "it is a folder"},
        {pipe, "it is not a regular file"},
    };
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.path);
        const tooltest::RunResult r =
            tooltest::run(QOR_EMBED_PATH, shellWord(output.path) + " table " + shellWord("good=" + good));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "qor_embed: cannot write '" + output.path + "': " + output.reason + "\n");
    }
    // A refused write must not have replaced or removed the folder.
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // The same files to a regular output: written, then left alone when the text is the same.
    tooltest::RunResult r =
        tooltest::run(QOR_EMBED_PATH, shellWord(out) + " table " + shellWord("good=" + good));
    EXPECT_EQ(r.status, 0) << r.output;
    const Bytes written = readFile(out);
    const std::string text(written.begin(), written.end());
    EXPECT_NE(text.find("const qor::CEmbeddedResourceEntry table[] = {"), std::string::npos) << text;
    // Setting the time to the clock's epoch marks the file; a second run that rewrote it would
    // give it a new time and fail the check below.
    std::filesystem::last_write_time(out, std::filesystem::file_time_type());
    r = tooltest::run(QOR_EMBED_PATH, shellWord(out) + " table " + shellWord("good=" + good));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(std::filesystem::last_write_time(out), std::filesystem::file_time_type());
}
