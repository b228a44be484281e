#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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

TEST(UtilDeathTest, UnseekableFileFailsLseek)
{
    char *buf;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    EXPECT_EXIT(dump_file(path.c_str(), &buf, nullptr), ExitedWithCode(1),
                "lseek\\(\\) failed: Illegal seek");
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
                "fread\\(\\) returned short EOF reached");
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

TEST(Efree, IgnoresNull)
{
    efree(nullptr);
    void *p = ecalloc(4, 4);
    EXPECT_EQ(memcmp(p, std::string(16, '\0').data(), 16), 0);
    efree(p);
}

} // namespace
