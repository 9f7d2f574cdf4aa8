// The bank generator qor_bankgen: run again on the committed tables it writes the embedded bytes; a
// broken table stops it with the file and line and leaves no output behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "Gfx/Bank/BankResources.h"
#include "TestErrors.h"
#include "tools/ToolTestSupport.h"

namespace fs = std::filesystem;
using qortest::errorText;

namespace {

// Runs the bank generator as a separate process on table files and checks its exit status, its
// printed output and the files it leaves behind. Each test gets a fresh temporary folder from the
// fixture, and that folder is removed afterwards. The committed tables must regenerate, byte for
// byte, the resources registered from bankResourceDirectory. A table whose oversampling rows are
// moved under "io-params." must give a 12377-byte payload. Broken tables and bad arguments must
// end with status 1 or 2 and one message line, and must leave neither a new output nor a ".tmp"
// file.
const std::string kGenerator = BANK_GENERATOR;
const std::string kTables = BANK_TABLES;

// Reads the whole file as raw bytes; a path that cannot be opened yields an empty string rather
// than an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps every byte, so the line ends of a table reach the generator exactly as
// written.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class BankGenerator : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so pattern then holds the created folder's path; a
        // null result fails the setup.
        char pattern[] = "/tmp/qor-bankgen-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Passes the table path and the output path as the generator's two arguments, each made into
    // one shell word first.
    tooltest::RunResult generate(const std::string& table, const std::string& output) {
        return tooltest::run(kGenerator, tooltest::shellWord(table) + " " + tooltest::shellWord(output));
    }

    std::string folder;
};

TEST_F(BankGenerator, RegeneratingGivesTheEmbeddedBytes) {
    qor::registerEmbeddedResources(qor::bankResourceDirectory());
    // Each table is paired with the name of its embedded resource, and the output file takes that
    // same name, so one string serves both the lookup and the path.
    for (const auto& [table, name] : {std::pair<std::string, std::string>{"FactoryROM.txt", "FactoryROM.cbf"},
                                      {"routing-presets.txt", "AppDataGlobal_routing-presets"}}) {
        SCOPED_TRACE(name);
        const std::string output = folder + "/" + name;
        const tooltest::RunResult result = generate(kTables + "/" + table, output);
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, "");
        // The embedded copy is found under the output's name and must equal the freshly written
        // file byte for byte.
        auto it = qor::embeddedResourceMap.find(qor::CString(name.c_str()));
        ASSERT_TRUE(it);
        const std::string bytes = readFile(output);
        EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(it->value.data), size_t(it->value.size)));
        // A successful run must not leave a temporary file beside the output.
        EXPECT_FALSE(fs::exists(output + ".tmp"));
    }
}

// The published payload size, 12377 bytes, belongs to the table that files the oversampling entry under
// "io-params."; written that way, the generator gives exactly that size.
TEST_F(BankGenerator, OversamplingFiledUnderIoParamsGivesThePublishedPayloadSize) {
    std::string table = readFile(kTables + "/FactoryROM.txt");
    size_t replaced = 0;
    // Each match of "\nnumber " (8 characters) is replaced by "\nnumber io-params.", so "number
    // oversampling 1" becomes "number io-params.oversampling 1"; searching on from at + 1 skips
    // the row just rewritten.
    for (size_t at = table.find("\nnumber oversampling "); at != std::string::npos;
         at = table.find("\nnumber oversampling ", at + 1)) {
        table.replace(at, 8, "\nnumber io-params.");
        ++replaced;
    }
    // Exactly seven rows must be rewritten; any other count stops the test before the generator
    // runs.
    ASSERT_EQ(replaced, 7u);
    const std::string source = folder + "/old.txt";
    writeFile(source, table);
    const tooltest::RunResult result = generate(source, folder + "/old.cbf");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string bytes = readFile(folder + "/old.cbf");
    // The output is read as one compressed block under CAudioPresetBank::kBlockId, and the data it
    // holds must be 12377 bytes long.
    qor::CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    qor::CByteBuffer payload;
    ASSERT_EQ(errorText(reader.readCompressedData(payload, qor::CAudioPresetBank::kBlockId)), "");
    EXPECT_EQ(payload.size(), 12377);
}

TEST_F(BankGenerator, BrokenTablesStopWithFileAndLine) {
    const std::string head = "block abnk\nbank B\nid QRTG\nprefix audio.modMain.\npreset P\n"; // lines 1-5
    struct Case {
        const char* what;
        std::string table;
        int line;
        std::string message;
    };
    const std::vector<Case> cases{
        {"unknown line", head + "numbr k 1\n", 6, "unknown line 'numbr'"},
        {"not a number", head + "number k 1 x\n", 6, "'x' is not a number"},
        {"not finite", head + "number k nan\n", 6, "'nan' is not a number"},
        {"no values", head + "number k\n", 6, "'number' takes a key and at least one value"},
        {"bad key", head + "number io-params..x 1\n", 6, "'io-params..x' is not a parameter key"},
        {"key twice", head + "number k 1\nnumber j 2\nnumber k 3\n", 8,
         "'k' given twice (first on line 6); the rows of a key follow each other"},
        {"row of another kind", head + "number k 1\ntext k a\n", 7, "'k' is 'number' on line 6, not 'text'"},
        {"decibels out of range", head + "decibels k 9999\n", 6, "'9999' dB is out of range"},
        {"unterminated quote", head + "text k \"open\n", 6, "unterminated quote"},
        {"entry before preset", "block abnk\nbank B\nid QRTG\nnumber k 1\n", 4, "'number' before the first 'preset'"},
        {"preset before id", "block abnk\nbank B\npreset P\n", 3, "'preset' before the bank's 'id'"},
        {"id with colon", "block abnk\nbank B\nid QR:TG\n", 3, "an id holds no ':'"},
        {"preset twice", head + "number k 1\npreset P\n", 7, "preset 'P' given twice in the bank"},
        {"unknown block", "block abcd\n", 1, "unknown block 'abcd' (abnk or alst)"},
        {"second block", "block abnk\nblock alst\n", 2, "a second 'block' line (the first is line 1)"},
        {"no block", "# nothing\nbank B\nid QRTG\npreset P\nnumber k 1\n", 2, "no 'block' line"},
        {"two banks in abnk", head + "number k 1\nbank C\nid QRTG\npreset Q\nnumber k 1\n", 7,
         "an abnk block holds exactly one bank"},
        {"bank without preset", "block alst\nbank B\nid QRIO\n", 2, "bank 'B' holds no preset"},
    };
    // All cases share one output path, and each case rewrites it to "earlier" first, so a leftover
    // from the previous case cannot pass the check.
    const std::string output = folder + "/out.cbf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = folder + "/table.txt";
        writeFile(source, c.table);
        // An earlier output stays exactly as it was; nothing half-written replaces it.
        writeFile(output, "earlier");
        const tooltest::RunResult result = generate(source, output);
        EXPECT_EQ(result.status, 1);
        // The message is a single line: the program name, the source path and the line number
        // joined by colons, then the text.
        EXPECT_EQ(result.output, "qor_bankgen: " + source + ":" + std::to_string(c.line) + ": " + c.message + "\n");
        EXPECT_EQ(readFile(output), "earlier");
        EXPECT_FALSE(fs::exists(output + ".tmp"));
    }
}

TEST_F(BankGenerator, BadArgumentsAndPaths) {
    // Running without arguments gives status 2 and the usage line, which keeps it apart from
    // status 1 for a bad table or path.
    tooltest::RunResult result = tooltest::run(kGenerator, "");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "usage: qor_bankgen <table> <output file>\n");

    result = generate(folder + "/missing.txt", folder + "/out.cbf");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "qor_bankgen: cannot read '" + folder + "/missing.txt'\n");
    // A table that cannot be read leaves no output file at all.
    EXPECT_FALSE(fs::exists(folder + "/out.cbf"));

    // An existing folder given as the output is refused and left in place.
    fs::create_directories(folder + "/out");
    result = generate(kTables + "/routing-presets.txt", folder + "/out");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "qor_bankgen: cannot write '" + folder + "/out': it is a folder\n");
    EXPECT_TRUE(fs::is_directory(folder + "/out"));
}

} // namespace
