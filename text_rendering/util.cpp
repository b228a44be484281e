#include "util.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::array<const char *, 16> bit_rep = {
    "0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
    "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111",
};

// Opens path and returns the stream with its length; the length and the
// length plus one must fit in an int32_t, so larger files are refused.
FILE *open_sized(const char *path, int32_t *len)
{
    FILE *f = fopen(path, "r");
    if (!f)
        err(1, "Cannot open file %s", path);
    off_t end = lseek(fileno(f), 0, SEEK_END);
    if (end == -1)
        err(1, "lseek() failed");
    if (end >= INT32_MAX) {
        errno = EFBIG;
        err(1, "File %s is too large (%lld bytes)", path, (long long)end);
    }
    *len = (int32_t)end;
    return f;
}

} // namespace

void *emalloc(size_t size)
{
    void *p = malloc(size);
    if (!p)
        err(1, "malloc() of size %ld", (long)size);
    return p;
}

void *ecalloc(size_t nmemb, size_t size)
{
    void *p = calloc(nmemb, size);
    if (!p)
        err(1, "calloc() of size %ld, nmemb %ld", (long)size, (long)nmemb);
    return p;
}

void efree(void *ptr)
{
    if (ptr)
        free(ptr);
}

void dump_file(const char *path, char **buf, int32_t *buf_len)
{
    int32_t local_len;
    if (!path) {
        errno = EINVAL;
        err(1, "NULL filename");
    }
    if (!buf) {
        errno = EINVAL;
        err(1, "No buffer specified");
    }
    if (!buf_len)
        buf_len = &local_len;

    FILE *f = open_sized(path, buf_len);
    rewind(f);
    size_t len = (size_t)*buf_len;
    *buf = (char *)emalloc(len + 1);
    memset(*buf, 0, len + 1);
    if (fread(*buf, 1, len, f) != len)
        err(1, "fread() returned short %s",
            ferror(f) ? "stream error"
            : feof(f) ? "EOF reached"
                      : "unknown error");
    if (fclose(f) != 0)
        err(1, "Error closing file");
}

void map_file(unsigned char **str, int32_t *size, const char *path)
{
    if (!path) {
        errno = EINVAL;
        err(1, "NULL filename");
    }
    FILE *f = open_sized(path, size);
    void *p = mmap(nullptr, (size_t)*size, PROT_READ, MAP_PRIVATE, fileno(f), 0);
    if (p == MAP_FAILED)
        err(1, "mmap() failed");
    *str = (unsigned char *)p;
    if (fclose(f) != 0)
        err(1, "Error closing file");
}

void print_byte(uint8_t byte) { printf("%s%s", bit_rep[byte >> 4], bit_rep[byte & 0x0f]); }
