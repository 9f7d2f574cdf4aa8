// Files through descriptors: open modes, sharing locks, reading and writing, positions, replacing a
// file, flushing folders, making folders; the process's environment.
#include "Platform/Files.h"
#include "Platform/Process.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace qor::sys;
namespace fs = std::filesystem;

// A fresh folder below /tmp, removed with everything in it at the end of the test.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/qor-files-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        folder = templ;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string at(const std::string& name) const { return folder + "/" + name; }
    void put(const std::string& name, const std::string& content) const {
        std::ofstream(at(name), std::ios::binary) << content;
    }
    std::string content(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string folder;
};

// Reads the whole file through a descriptor from the start.
std::string readAll(FileHandle handle) {
    int64_t position = -1;
    EXPECT_EQ(seekFile(handle, 0, SeekFrom::start, position), 0);
    char buffer[256];
    int64_t done = 0;
    EXPECT_EQ(readFile(handle, buffer, sizeof buffer, done), 0);
    return std::string(buffer, static_cast<size_t>(done));
}

TEST_F(FilesTest, OpenModesCreateKeepOrEmptyTheFile) {
    struct Case {
        FileMode mode;
        bool existing;
        int opened;            // the result of openFile
        std::string afterOpen; // the file's content once open
    };
    const Case cases[] = {
        {FileMode::read, true, 0, "old content"},   {FileMode::read, false, ENOENT, ""},
        {FileMode::rewrite, true, 0, ""},           {FileMode::rewrite, false, 0, ""},
        {FileMode::append, true, 0, "old content"}, {FileMode::append, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " existing " << c.existing);
        std::error_code ignored;
        fs::remove(at("f"), ignored);
        if (c.existing) put("f", "old content");
        FileHandle handle = 12345;
        ASSERT_EQ(openFile(at("f"), c.mode, FileSharing::shared, handle), c.opened);
        if (c.opened != 0) {
            EXPECT_EQ(handle, kNoFile);
            EXPECT_FALSE(fs::exists(at("f")));
            continue;
        }
        int64_t size = -1, position = -1;
        EXPECT_EQ(fileSize(handle, size), 0);
        EXPECT_EQ(size, static_cast<int64_t>(c.afterOpen.size()));
        EXPECT_EQ(seekFile(handle, 0, SeekFrom::current, position), 0);
        EXPECT_EQ(position, 0);
        EXPECT_EQ(content("f"), c.afterOpen);
        // A file opened for reading takes no bytes, a file opened for writing gives none.
        int64_t done = -1;
        char byte = 'x';
        if (c.mode == FileMode::read) {
            EXPECT_NE(writeFile(handle, &byte, 1, done), 0);
        } else {
            EXPECT_NE(readFile(handle, &byte, 1, done), 0);
        }
        EXPECT_EQ(done, 0);
        EXPECT_EQ(closeFile(handle), 0);
        EXPECT_EQ(handle, kNoFile);
    }
}

TEST_F(FilesTest, ReadsWritesAndSeeks) {
    FileHandle handle = kNoFile;
    ASSERT_EQ(openFile(at("f"), FileMode::rewrite, FileSharing::exclusive, handle), 0);
    int64_t done = -1, position = -1, size = -1;
    EXPECT_EQ(writeFile(handle, "0123456789", 10, done), 0);
    EXPECT_EQ(done, 10);
    EXPECT_EQ(writeFile(handle, "", 0, done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(writeFile(handle, "x", -1, done), EINVAL);

    // Beyond the end: allowed, and a write there fills the gap with zero bytes.
    EXPECT_EQ(seekFile(handle, 2, SeekFrom::end, position), 0);
    EXPECT_EQ(position, 12);
    EXPECT_EQ(writeFile(handle, "AB", 2, done), 0);
    EXPECT_EQ(fileSize(handle, size), 0);
    EXPECT_EQ(size, 14);
    EXPECT_EQ(seekFile(handle, -3, SeekFrom::current, position), 0);
    EXPECT_EQ(position, 11);
    // Before the start: refused, and the position stays.
    position = 77;
    EXPECT_EQ(seekFile(handle, -1, SeekFrom::start, position), EINVAL);
    EXPECT_EQ(position, 77);
    EXPECT_EQ(seekFile(handle, 0, SeekFrom::current, position), 0);
    EXPECT_EQ(position, 11);
    EXPECT_EQ(closeFile(handle), 0);
    EXPECT_EQ(content("f"), std::string("0123456789\0\0AB", 14));

    ASSERT_EQ(openFile(at("f"), FileMode::read, FileSharing::shared, handle), 0);
    adviseSequentialReading(handle);
    char buffer[32] = {};
    EXPECT_EQ(seekFile(handle, 8, SeekFrom::start, position), 0);
    // At the end of the file the read stops short without an error.
    EXPECT_EQ(readFile(handle, buffer, sizeof buffer, done), 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(done)), std::string("89\0\0AB", 6));
    EXPECT_EQ(readFile(handle, buffer, sizeof buffer, done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(readFile(handle, buffer, -1, done), EINVAL);
    EXPECT_EQ(closeFile(handle), 0);

    // A closed file is no file any more.
    EXPECT_EQ(closeFile(handle), 0);
    EXPECT_EQ(readFile(handle, buffer, 1, done), EBADF);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(fileSize(handle, size), EBADF);
    EXPECT_EQ(syncFile(handle), EBADF);
}

TEST_F(FilesTest, SharingLocksRefuseConflictingOpeners) {
    put("f", "keep me");
    FileHandle first = kNoFile, second = kNoFile, refused = kNoFile;

    // Shared openers live together; an exclusive one is refused while any of them is open.
    ASSERT_EQ(openFile(at("f"), FileMode::read, FileSharing::shared, first), 0);
    ASSERT_EQ(openFile(at("f"), FileMode::read, FileSharing::shared, second), 0);
    EXPECT_EQ(openFile(at("f"), FileMode::read, FileSharing::exclusive, refused), EWOULDBLOCK);
    // A refused rewrite leaves the content alone: the file is emptied only under the lock.
    refused = 12345;
    EXPECT_EQ(openFile(at("f"), FileMode::rewrite, FileSharing::exclusive, refused), EWOULDBLOCK);
    EXPECT_EQ(refused, kNoFile);
    EXPECT_EQ(content("f"), "keep me");
    EXPECT_EQ(readAll(first), "keep me");
    EXPECT_EQ(closeFile(first), 0);
    EXPECT_EQ(closeFile(second), 0);

    // An exclusive opener keeps out every other opener until it closes.
    ASSERT_EQ(openFile(at("f"), FileMode::append, FileSharing::exclusive, first), 0);
    EXPECT_EQ(openFile(at("f"), FileMode::read, FileSharing::shared, second), EWOULDBLOCK);
    EXPECT_EQ(openFile(at("f"), FileMode::read, FileSharing::exclusive, second), EWOULDBLOCK);
    // The holder may change its own lock.
    EXPECT_EQ(lockFile(first, FileSharing::shared), 0);
    ASSERT_EQ(openFile(at("f"), FileMode::read, FileSharing::shared, second), 0);
    EXPECT_EQ(closeFile(second), 0);
    EXPECT_EQ(closeFile(first), 0);
    ASSERT_EQ(openFile(at("f"), FileMode::read, FileSharing::exclusive, second), 0);
    EXPECT_EQ(closeFile(second), 0);
}

TEST_F(FilesTest, ReplaceIsAllOrNothing) {
    put("target", "old");
    put("new", "new");
    ASSERT_EQ(replaceFile(at("new"), at("target")), 0);
    EXPECT_EQ(content("target"), "new");
    EXPECT_FALSE(fs::exists(at("new")));

    // Failures leave the old file, and the new one stays for the caller to remove.
    EXPECT_EQ(replaceFile(at("missing"), at("target")), ENOENT);
    EXPECT_EQ(content("target"), "new");
    fs::create_directory(at("folder"));
    put("folder/inside", "x");
    put("newer", "newer");
    EXPECT_NE(replaceFile(at("newer"), at("folder")), 0);
    EXPECT_EQ(content("newer"), "newer");
    EXPECT_EQ(content("folder/inside"), "x");
    EXPECT_EQ(replaceFile(at("newer"), at("no-folder/target")), ENOENT);
    EXPECT_EQ(content("newer"), "newer");
    EXPECT_EQ(replaceFile(at("newer") + std::string(1, '\0'), at("target")), EINVAL);
    EXPECT_EQ(content("target"), "new");

    EXPECT_EQ(removeFile(at("newer")), 0);
    EXPECT_FALSE(fs::exists(at("newer")));
    EXPECT_EQ(removeFile(at("newer")), ENOENT);
    EXPECT_NE(removeFile(at("folder")), 0);
}

TEST_F(FilesTest, SyncOfFilesAndFolders) {
    put("f", "data");
    EXPECT_EQ(syncFileAt(at("f")), 0);
    EXPECT_EQ(syncFolder(folder), 0);
    EXPECT_EQ(syncFolder(at("missing")), ENOENT);
    EXPECT_EQ(syncFolder(at("f")), ENOTDIR);
    EXPECT_EQ(syncFileAt(at("missing")), ENOENT);
    EXPECT_EQ(syncFileAt(at("f") + std::string(1, '\0') + "x"), EINVAL);

    FileHandle handle = kNoFile;
    ASSERT_EQ(openFile(at("f"), FileMode::append, FileSharing::shared, handle), 0);
    EXPECT_EQ(syncFile(handle), 0);
    EXPECT_EQ(closeFile(handle), 0);
}

TEST_F(FilesTest, MakeFolder) {
    EXPECT_EQ(makeFolder(at("a")), 0);
    EXPECT_TRUE(fs::is_directory(at("a")));
    EXPECT_EQ(makeFolder(at("a")), 0); // already there
    put("file", "");
    EXPECT_EQ(makeFolder(at("file")), ENOTDIR);
    EXPECT_EQ(makeFolder(at("missing/b")), ENOENT);
    EXPECT_FALSE(fs::exists(at("missing")));
    // The name is not cut at a character 0.
    EXPECT_EQ(makeFolder(at("c") + std::string(1, '\0') + "d"), EINVAL);
    EXPECT_FALSE(fs::exists(at("c")));
}

TEST(Process, IdAndEnvironment) {
    EXPECT_EQ(currentProcessId(), static_cast<uint32_t>(getpid()));

    ASSERT_EQ(setenv("QOR_FILES_TEST_VALUE", "a=b c", 1), 0);
    std::string value = "unchanged";
    EXPECT_TRUE(environmentValue("QOR_FILES_TEST_VALUE", value));
    EXPECT_EQ(value, "a=b c");
    ASSERT_EQ(setenv("QOR_FILES_TEST_VALUE", "", 1), 0);
    EXPECT_TRUE(environmentValue("QOR_FILES_TEST_VALUE", value));
    EXPECT_EQ(value, "");
    ASSERT_EQ(unsetenv("QOR_FILES_TEST_VALUE"), 0);
    value = "unchanged";
    EXPECT_FALSE(environmentValue("QOR_FILES_TEST_VALUE", value));
    EXPECT_EQ(value, "unchanged");
    EXPECT_FALSE(environmentValue(nullptr, value));
}

} // namespace
