// File reader and writer on POSIX files in a temporary folder.
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "Core/StreamsTestSupport.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"

using namespace qor;
using namespace streamstest;

// A failed open reports the system error code (2 for a missing file) and the flags it was given,
// and leaves the reader closed with an empty name.
TEST(StreamsFile, OpeningAMissingFileFails) {
    TempFolder dir;
    CFileReader r;
    const std::string missing = dir.file("missing.bin");
    EXPECT_EQ(message(r.open(name(missing), 0)),
              "Unable to open file '" + missing + "' for reading (error 2, flags 0).");
    EXPECT_FALSE(r.isOpen());
    EXPECT_EQ(r.name().length(), 0);

    CFileWriter w;
    const std::string noFolder = dir.file("no/such/folder.bin");
    EXPECT_EQ(message(w.open(name(noFolder), 0, false)),
              "Unable to open file '" + noFolder + "' for rewriting (error 2, flags 0).");
    // Rewriting and appending fail the same way on a missing folder; only the mode word in the
    // message differs.
    EXPECT_EQ(message(w.open(name(noFolder), 0, true)),
              "Unable to open file '" + noFolder + "' for appending (error 2, flags 0).");
    EXPECT_FALSE(w.isOpen());
}

// Rewriting truncates the file, and appending starts the position at the current end. Writes still
// go to the chosen position, so after "cd" at 2 to 3, a write at 0 replaces 'a': "ab" becomes
// "abcd" and then "Abcd".
TEST(StreamsFile, WriteRewriteAppend) {
    TempFolder dir;
    const std::string path = dir.file("data.txt");
    CFileWriter w;
    STREAMS_OK(w.open(name(path), 0, false));
    STREAMS_OK(w.write("hello world", 11));
    STREAMS_OK(w.close());
    EXPECT_EQ(readFile(path), (Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));

    STREAMS_OK(w.open(name(path), 0, false)); // rewriting empties the file
    int64_t size = -1;
    STREAMS_OK(w.getSize(size));
    EXPECT_EQ(size, 0);
    STREAMS_OK(w.write("ab", 2));
    STREAMS_OK(w.close());
    EXPECT_EQ(readFile(path), (Bytes{'a', 'b'}));

    STREAMS_OK(w.open(name(path), 0, true)); // appending writes after the content
    int64_t position = -1;
    STREAMS_OK(w.getPosition(position));
    EXPECT_EQ(position, 2);
    STREAMS_OK(w.write("cd", 2));
    STREAMS_OK(w.setPosition(0));
    STREAMS_OK(w.write("A", 1));
    STREAMS_OK(w.close());
    EXPECT_EQ(readFile(path), (Bytes{'A', 'b', 'c', 'd'}));
}

TEST(StreamsFile, BackslashesBecomeSlashesButMessagesKeepThem) {
    TempFolder dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    writeFile(dir.file("sub/f.txt"), {'x', 'y'});
    const std::string backslashed = dir.path() + "\\sub\\f.txt";
    CFileReader r;
    STREAMS_OK(r.open(name(backslashed), 0));
    // The stored name keeps the caller's backslashes, even though the system opened the path with
    // slashes.
    EXPECT_TRUE(r.name() == name(backslashed));
    uint8_t b[2];
    STREAMS_OK(r.read(b, 2));
    EXPECT_EQ(b[1], 'y');

    const std::string missing = dir.path() + "\\sub\\none.txt";
    CFileReader m;
    EXPECT_EQ(message(m.open(name(missing), 0)),
              "Unable to open file '" + missing + "' for reading (error 2, flags 0).");

    CFileWriter w;
    STREAMS_OK(w.open(name(dir.path() + "\\sub\\g.txt"), 0, false));
    STREAMS_OK(w.write("g", 1));
    STREAMS_OK(w.close());
    EXPECT_EQ(readFile(dir.file("sub/g.txt")), Bytes{'g'});
}

// A short read is an error that still copies the bytes it got and advances the position. Here
// consume(6) leaves 4 bytes, so out gets 6 to 9 and the position ends at 10.
TEST(StreamsFile, ReadingAtAndBeyondTheEnd) {
    TempFolder dir;
    const std::string path = dir.file("ten.bin");
    writeFile(path, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    CFileReader r;
    STREAMS_OK(r.open(name(path), 0));
    int64_t size = 0;
    STREAMS_OK(r.getSize(size));
    EXPECT_EQ(size, 10);
    STREAMS_OK(r.consume(6));
    uint8_t out[10] = {};
    EXPECT_EQ(message(r.read(out, 10)),
              "Unable to read from file '" + path + "' (required 10 bytes, read 4 bytes).");
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[3], 9);
    int64_t position = 0;
    STREAMS_OK(r.getPosition(position));
    EXPECT_EQ(position, 10);

    int32_t count = 5;
    // readStreamed reports the bytes it got in count instead of failing: 0 at the end, and 3 when
    // starting from 7 of 10.
    STREAMS_OK(r.readStreamed(out, count));
    EXPECT_EQ(count, 0);

    STREAMS_OK(r.setPosition(7));
    count = 5;
    STREAMS_OK(r.readStreamed(out, count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(out[0], 7);

    STREAMS_OK(r.consume(100)); // beyond the end is no error ...
    EXPECT_EQ(message(r.read(out, 1)),
              "Unable to read from file '" + path + "' (required 1 bytes, read 0 bytes)."); // ... the read is
    // The position 6 + 4 + 100 = 110 drops by 105 to 5. A further -6 would make it -1, so it fails
    // with EINVAL (22) and the position is kept.
    STREAMS_OK(r.consume(-105));
    STREAMS_OK(r.getPosition(position));
    EXPECT_EQ(position, 5);
    EXPECT_EQ(message(r.consume(-6)),
              "Unable to increment file's '" + path + "' consume position by -6 (error 22).");
    EXPECT_EQ(message(r.setPosition(-1)),
              "Unable to set file's '" + path + "' reading position to -1 (error 22).");
}

TEST(StreamsFile, SixtyFourBitPositionsAndSizes) {
    TempFolder dir;
    const std::string path = dir.file("sparse.bin");
    // 5 × 2^30 + 3 = 5368709123, which a 32-bit signed offset cannot hold. Seeking there and
    // writing one byte leaves a sparse file of that size plus one.
    const int64_t far = (int64_t(5) << 30) + 3; // beyond 32 bits
    CFileWriter w;
    STREAMS_OK(w.open(name(path), 0, false));
    STREAMS_OK(w.setPosition(far));
    STREAMS_OK(w.write("Z", 1));
    int64_t value = 0;
    STREAMS_OK(w.getPosition(value));
    EXPECT_EQ(value, far + 1);
    STREAMS_OK(w.getSize(value));
    EXPECT_EQ(value, far + 1);
    STREAMS_OK(w.close());

    CFileReader r;
    STREAMS_OK(r.open(name(path), 0));
    STREAMS_OK(r.getSize(value));
    EXPECT_EQ(value, far + 1);
    STREAMS_OK(r.setPosition(far));
    uint8_t c = 0;
    STREAMS_OK(r.read(&c, 1));
    EXPECT_EQ(c, 'Z');
}

TEST(StreamsFile, ClosingAndDestroying) {
    TempFolder dir;
    const std::string path = dir.file("c.bin");
    writeFile(path, {1, 2, 3});
    // Counts the process's open descriptors so leaks and double opens show up as a change from
    // this baseline.
    const int before = openDescriptorCount();
    {
        CFileReader r;
        STREAMS_OK(r.close()); // closed: succeeds at once
        STREAMS_OK(r.open(name(path), 0));
        EXPECT_EQ(openDescriptorCount(), before + 1);
        // Opening an already open reader closes the old descriptor first, so the count stays one
        // above the baseline.
        STREAMS_OK(r.open(name(path), 0)); // reopening closes the first file
        EXPECT_EQ(openDescriptorCount(), before + 1);
        STREAMS_OK(r.close());
        EXPECT_EQ(r.name().length(), 0);
        EXPECT_EQ(openDescriptorCount(), before);
        STREAMS_OK(r.close());
        STREAMS_OK(r.open(name(path), 0));
    }
    EXPECT_EQ(openDescriptorCount(), before) << "destroying an open reader closes its file";
    {
        CFileWriter w;
        STREAMS_OK(w.open(name(dir.file("w.bin")), 0, false));
        // A writer reopened on another file, in append mode this time, also holds only one
        // descriptor.
        STREAMS_OK(w.open(name(dir.file("w2.bin")), 0, true));
        EXPECT_EQ(openDescriptorCount(), before + 1);
    }
    EXPECT_EQ(openDescriptorCount(), before);

    // Operations on a closed stream fail with the system's code for a bad handle.
    CFileReader closed;
    uint8_t b;
    // Error 9 is EBADF; the name of a never-opened stream is empty. Reader and writer word the
    // same failures differently.
    EXPECT_EQ(message(closed.read(&b, 1)), "Unable to read from file '' (error 9).");
    CFileWriter closedWriter;
    EXPECT_EQ(message(closedWriter.write(&b, 1)), "Unable to write to file '' (error 9).");
    int64_t v;
    EXPECT_EQ(message(closedWriter.getSize(v)), "Unable to get file size of file '' (error 9).");
    EXPECT_EQ(message(closed.getSize(v)), "Unable to get file's '' size (error 9).");
    EXPECT_EQ(message(closedWriter.setPosition(3)),
              "Unable to set file writing position for file '' (error 9).");
    EXPECT_EQ(message(closedWriter.getPosition(v)),
              "Unable to get file writing position for file '' (error 9).");
    EXPECT_EQ(message(closed.getPosition(v)), "Unable to get file's '' reading position (error 9).");
}

TEST(StreamsFile, FilesAreOpenedCloseOnExec) {
    TempFolder dir;
    writeFile(dir.file("x"), {1});
    CFileReader r;
    STREAMS_OK(r.open(name(dir.file("x")), 0));
    CFileWriter w;
    STREAMS_OK(w.open(name(dir.file("y")), 0, false));
    int closeOnExec = 0;
    // Scans descriptors above the standard three through /proc/self/fd. readlink does not
    // null-terminate, so one byte is held back for the terminator added below.
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64], target[512];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (std::string(target) == dir.file("x") || std::string(target) == dir.file("y")) {
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
            ++closeOnExec;
        }
    }
    // A count of exactly 2 proves that both files were found and that both are close-on-exec.
    EXPECT_EQ(closeOnExec, 2);
}

TEST(StreamsFile, ExclusiveOpenKeepsOthersOut) {
    TempFolder dir;
    const std::string path = dir.file("locked.bin");
    writeFile(path, {1, 2});
    {
        CFileReader shared1, shared2;
        STREAMS_OK(shared1.open(name(path), 0));
        STREAMS_OK(shared2.open(name(path), 0));
        CFileWriter exclusive;
        // While two readers hold the file with flags 0, the writer opened with flags 1 is refused
        // with EWOULDBLOCK.
        EXPECT_EQ(message(exclusive.open(name(path), 1, false)),
                  "Unable to open file '" + path + "' for rewriting (error " + std::to_string(EWOULDBLOCK) +
                      ", flags 1).");
    }
    // The refused rewrite must not have truncated the file before failing.
    EXPECT_EQ(readFile(path), (Bytes{1, 2})) << "a refused writer leaves the file alone";
    CFileReader exclusive;
    // Conversely, a reader opened with flags 2 makes a later flags-0 open fail until it closes.
    STREAMS_OK(exclusive.open(name(path), 2));
    CFileReader other;
    EXPECT_EQ(message(other.open(name(path), 0)), "Unable to open file '" + path + "' for reading (error " +
                                                      std::to_string(EWOULDBLOCK) + ", flags 0).");
    STREAMS_OK(exclusive.close());
    STREAMS_OK(other.open(name(path), 0));
}

TEST(StreamsFile, WriteFailures) {
    // A device that is always full: nothing is written.
    CFileWriter full;
    STREAMS_OK(full.open(name("/dev/full"), 0, false));
    // /dev/full fails every write with ENOSPC (28).
    EXPECT_EQ(message(full.write("abc", 3)), "Unable to write to file '/dev/full' (error 28).");

    // A write that the system cuts short: the file size limit lets 10 of 20 bytes through.
    TempFolder dir;
    const std::string path = dir.file("limited.bin");
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that passing the size limit makes write fail with EFBIG instead of
    // ending the process.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    CFileWriter w;
    CError* openError = w.open(name(path), 0, false);
    // The writes are done and kept before the limit is restored, so no assertion can return early
    // and leave the process limited.
    CError* writeError = openError ? nullptr : w.write("0123456789abcdefghij", 20);
    CError* againError = openError ? nullptr : w.write("x", 1);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    STREAMS_OK(openError);
    EXPECT_EQ(message(writeError),
              "Unable to write to file '" + path + "' (required 20 bytes, written 10 bytes).");
    // The second write starts at the 10-byte limit, so no byte fits and the system's EFBIG is
    // reported rather than a short write.
    EXPECT_EQ(message(againError),
              "Unable to write to file '" + path + "' (error " + std::to_string(EFBIG) + ").");
    EXPECT_EQ(readFile(path).size(), 10u);
}
