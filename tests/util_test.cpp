#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "util.h"

namespace {

using testing::ExitedWithCode;

std::string temp_file(const std::string &contents)
{
    char path[] = "/tmp/util_test_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, contents.data(), contents.size()), (ssize_t)contents.size());
    close(fd);
    return path;
}

TEST(DumpFile, ReadsWholeFileWithTerminatingZero)
{
    const std::string text("shader\0source", 13);
    std::string path = temp_file(text);
    char *buf = nullptr;
    int32_t len = -1;
    dump_file(path.c_str(), &buf, &len);
    ASSERT_EQ(len, 13);
    EXPECT_EQ(std::string(buf, 13), text);
    EXPECT_EQ(buf[13], '\0');
    efree(buf);

    buf = nullptr;
    dump_file(path.c_str(), &buf, nullptr); // the length may be left out
    EXPECT_EQ(std::string(buf, 13), text);
    efree(buf);
    unlink(path.c_str());
}

TEST(DumpFile, EmptyFileGivesOneZeroByte)
{
    std::string path = temp_file("");
    char *buf = nullptr;
    int32_t len = -1;
    dump_file(path.c_str(), &buf, &len);
    EXPECT_EQ(len, 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf[0], '\0');
    efree(buf);
    unlink(path.c_str());
}

TEST(MapFile, MapsTheBytes)
{
    std::string path = temp_file("mapped bytes");
    unsigned char *p = nullptr;
    int32_t size = 0;
    map_file(&p, &size, path.c_str());
    ASSERT_EQ(size, 12);
    EXPECT_EQ(memcmp(p, "mapped bytes", 12), 0);
    unlink(path.c_str());
}

// Every failure ends the process with status 1 and err's line: the message,
// then the errno description.
TEST(UtilDeathTest, FailuresExitWithMessage)
{
    char *buf;
    int32_t len;
    unsigned char *map;
    std::string empty = temp_file("");
    EXPECT_EXIT(dump_file(nullptr, &buf, &len), ExitedWithCode(1),
                "NULL filename: Invalid argument");
    EXPECT_EXIT(dump_file("x", nullptr, &len), ExitedWithCode(1),
                "No buffer specified: Invalid argument");
    EXPECT_EXIT(dump_file("/nonexistent/file", &buf, &len), ExitedWithCode(1),
                "Cannot open file /nonexistent/file: No such file or directory");
    EXPECT_EXIT(map_file(&map, &len, nullptr), ExitedWithCode(1),
                "NULL filename: Invalid argument");
    EXPECT_EXIT(map_file(&map, &len, "/nonexistent/file"), ExitedWithCode(1),
                "Cannot open file /nonexistent/file: No such file or directory");
    EXPECT_EXIT(map_file(&map, &len, empty.c_str()), ExitedWithCode(1), "mmap\\(\\) failed: ");
    EXPECT_EXIT(emalloc(SIZE_MAX / 2), ExitedWithCode(1),
                "malloc\\(\\) of size [0-9]+: Cannot allocate memory");
    EXPECT_EXIT(ecalloc(SIZE_MAX / 16, 8), ExitedWithCode(1),
                "calloc\\(\\) of size 8, nmemb [0-9]+: Cannot allocate memory");
    unlink(empty.c_str());
}

// Anything but a regular file is refused at once, with the reason, and
// never waited on: a FIFO without a writer blocks a plain open() for ever
// (the alarm ends a child that blocks).
struct refused_case {
    const char *name;
    std::string (*make)(const std::string &dir); // the path to read
    const char *reason;
};

TEST(UtilDeathTest, OnlyRegularFilesAreRead)
{
    const refused_case cases[] = {
        {"directory", [](const std::string &d) { return d; }, "Is a directory"},
        {"FIFO without a writer",
         [](const std::string &d) {
             std::string p = d + "/fifo";
             EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
             return p;
         },
         "Is a FIFO"},
        {"pipe",
         [](const std::string &) {
             int fds[2];
             EXPECT_EQ(pipe(fds), 0);
             return "/proc/self/fd/" + std::to_string(fds[0]);
         },
         "Is a FIFO"},
        {"character device", [](const std::string &) { return std::string("/dev/null"); },
         "Is a character device"},
        {"socket",
         [](const std::string &d) {
             std::string p = d + "/socket";
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             strcpy(a.sun_path, p.c_str());
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             EXPECT_EQ(bind(s, (sockaddr *)&a, sizeof a), 0);
             return p;
         },
         "No such device or address"},
    };
    char tmpl[] = "/tmp/util_test_dir_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    char *buf;
    unsigned char *map;
    int32_t len;
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(dir);
        const std::string message = "Cannot open file " + path + ": " + c.reason + "\n";
        EXPECT_EXIT((alarm(10), dump_file(path.c_str(), &buf, &len)), ExitedWithCode(1), message);
        EXPECT_EXIT((alarm(10), map_file(&map, &len, path.c_str())), ExitedWithCode(1), message);
    }
    std::filesystem::remove_all(dir);
}

// read() as dump_file calls it, with a fault injected on demand in a death
// test's child: the next read fails with an errno, or the file shrinks to 3
// bytes first. errno is left stale before each, as other calls leave it.
int read_fault_errno = 0;
const char *read_fault_shrink = nullptr;

extern "C" ssize_t read(int fd, void *buf, size_t n)
{
    static auto real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    if (read_fault_errno) {
        errno = read_fault_errno;
        return -1;
    }
    if (read_fault_shrink) {
        EXPECT_EQ(truncate(read_fault_shrink, 3), 0);
        read_fault_shrink = nullptr;
    }
    return real(fd, buf, n);
}

// Every read failure names the file and the errno of the call that failed,
// and a file that ends early says so with the counts and no stale errno.
TEST(UtilDeathTest, ReadFailuresNameTheFile)
{
    const std::string path = temp_file("twelve bytes");
    const std::string p = path;
    char *buf;
    EXPECT_EXIT((errno = EAGAIN, read_fault_errno = EIO, dump_file(path.c_str(), &buf, nullptr)),
                ExitedWithCode(1), "read\\(\\) of " + p + " failed: Input/output error\n");
    EXPECT_EXIT(
        (errno = EAGAIN, read_fault_shrink = path.c_str(), dump_file(path.c_str(), &buf, nullptr)),
        ExitedWithCode(1),
        "fread\\(\\) returned short EOF reached: " + p + " ended after 3 of its 12 bytes\n");
    unlink(path.c_str());
}

// A sysfs file reports a page as its size but holds a few bytes: the read
// comes up short at the end of the file.
TEST(UtilDeathTest, FileShorterThanItsSizeFailsRead)
{
    const char *path = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not on this machine";
    char *buf;
    EXPECT_EXIT(dump_file(path, &buf, nullptr), ExitedWithCode(1),
                std::string("fread\\(\\) returned short EOF reached: ") + path +
                    " ended after [0-9]+ of its 4096 bytes\n");
}

// A file of INT32_MAX bytes or more does not fit the length type: refused
// before anything is allocated or read.
TEST(UtilDeathTest, HugeFileIsRefused)
{
    std::string path = temp_file("");
    ASSERT_EQ(truncate(path.c_str(), (off_t)INT32_MAX + 10), 0); // sparse: no disk used
    char *buf;
    unsigned char *map;
    int32_t len;
    EXPECT_EXIT(dump_file(path.c_str(), &buf, &len), ExitedWithCode(1), "is too large");
    EXPECT_EXIT(map_file(&map, &len, path.c_str()), ExitedWithCode(1), "is too large");
    unlink(path.c_str());
}

TEST(PrintByte, WritesEightBinaryDigits)
{
    const std::pair<uint8_t, const char *> cases[] = {{0xA5, "10100101"},
                                                      {0, "00000000"},
                                                      {255, "11111111"},
                                                      {1, "00000001"},
                                                      {0x80, "10000000"}};
    for (auto [byte, digits] : cases) {
        testing::internal::CaptureStdout();
        print_byte(byte);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), digits) << int(byte);
    }
}

TEST(Efree, IgnoresNull) { efree(nullptr); }

// A fresh heap gives zeroed pages whoever allocates, so the blocks are made
// dirty first: glibc fills every block malloc hands out with a byte other
// than 0 (M_PERTURB; AddressSanitizer, which ignores it, fills their first
// 4 KiB itself), and each size is freed once before ecalloc asks for it.
TEST(Ecalloc, ZeroesMemoryThatWasUsed)
{
    mallopt(M_PERTURB, 0x5a);
    const std::pair<size_t, size_t> cases[] = {{4, 4}, {1, 1000}, {3, 40000}, {64, 4096}};
    for (auto [nmemb, size] : cases) {
        const size_t bytes = nmemb * size;
        void *dirty = emalloc(bytes);
        memset(dirty, 0xff, bytes);
        efree(dirty);
        auto *p = (unsigned char *)ecalloc(nmemb, size);
        EXPECT_EQ(std::count(p, p + bytes, 0), (long)bytes) << nmemb << " x " << size;
        efree(p);
    }
    mallopt(M_PERTURB, 0);
}

} // namespace
