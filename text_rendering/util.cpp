#include "util.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::array<const char *, 16> bit_rep = {
    "0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
    "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111",
};

// What a path that is not a regular file is, for the reason of the refusal.
constexpr std::array<std::pair<mode_t, const char *>, 5> not_regular = {{
    {S_IFDIR, "Is a directory"},
    {S_IFIFO, "Is a FIFO"},
    {S_IFSOCK, "Is a socket"},
    {S_IFCHR, "Is a character device"},
    {S_IFBLK, "Is a block device"},
}};

// Opens path, which must be a regular file, and returns the descriptor with
// the file's length; the length and the length plus one must fit in an
// int32_t, so larger files are refused. The open does not wait: a FIFO
// without a writer (or a device) would otherwise block start-up in open().
int open_regular(const char *path, int32_t *len)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        err(1, "Cannot open file %s", path);
    struct stat st;
    if (fstat(fd, &st) == -1)
        err(1, "Cannot open file %s: fstat() failed", path);
    if (!S_ISREG(st.st_mode)) {
        const char *what = "Not a regular file";
        for (auto [type, reason] : not_regular)
            if ((st.st_mode & S_IFMT) == type)
                what = reason;
        errx(1, "Cannot open file %s: %s", path, what);
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == -1)
        err(1, "Cannot open file %s: fcntl() failed", path);
    if (st.st_size >= INT32_MAX) {
        errno = EFBIG;
        err(1, "File %s is too large (%lld bytes)", path, (long long)st.st_size);
    }
    *len = (int32_t)st.st_size;
    return fd;
}

// Reads len bytes into buf. A failing read() ends the process with its own
// errno; a file that ends early (it shrank since its size was taken) ends it
// with the counts, there being no errno to give.
void read_all(int fd, const char *path, char *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n == -1 && errno == EINTR)
            continue;
        if (n == -1)
            err(1, "fread() returned short stream error: read() of %s failed", path);
        if (n == 0)
            errx(1, "fread() returned short EOF reached: %s ended after %zu of its %zu bytes", path,
                 got, len);
        got += (size_t)n;
    }
}

void close_file(int fd, const char *path)
{
    if (close(fd) != 0)
        err(1, "Error closing file %s", path);
}

// A write beyond the file-size limit then fails with EFBIG instead of
// killing the process; a disposition the process chose is kept.
void ignore_sigxfsz()
{
    static bool done = false;
    struct sigaction sa;
    if (!done && sigaction(SIGXFSZ, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL &&
        !(sa.sa_flags & SA_SIGINFO))
        signal(SIGXFSZ, SIG_IGN);
    done = true;
}

// The directory part of path into dir ("." for a bare name); false when it
// does not fit.
bool dir_of(const char *path, char (&dir)[PATH_MAX])
{
    const char *slash = strrchr(path, '/');
    if (!slash)
        return snprintf(dir, sizeof dir, ".") > 0;
    const size_t n = slash == path ? 1 : (size_t)(slash - path);
    if (n >= sizeof dir)
        return false;
    memcpy(dir, path, n);
    dir[n] = 0;
    return true;
}

// The n-th name of this process's new files beside path; false when it
// does not fit.
bool temp_name(const char *path, int n, char (&tmp)[PATH_MAX])
{
    int len = snprintf(tmp, sizeof tmp, "%s.tmp-%ld-%d", path, (long)getpid(), n);
    return len > 0 && len < (int)sizeof tmp;
}

// Creates a new file of the process's own beside path, named in tmp: it
// never opens an existing file (a FIFO, a symlink or a link to another's
// file), and takes the next name when one is taken. -1 and errno on failure.
int create_named(const char *path, char (&tmp)[PATH_MAX])
{
    for (int n = 0; n < 100; n++) {
        if (!temp_name(path, n, tmp)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the unnamed file fd a name beside path, in tmp: through /proc, or
// where /proc is not mounted, directly (which older kernels allow only with
// CAP_DAC_READ_SEARCH).
int link_unnamed(int fd, const char *path, char (&tmp)[PATH_MAX])
{
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    for (int n = 0; n < 100; n++) {
        if (!temp_name(path, n, tmp))
            return ENAMETOOLONG;
        int r = linkat(AT_FDCWD, proc, AT_FDCWD, tmp, AT_SYMLINK_FOLLOW);
        if (r != 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0)
            r = linkat(fd, "", AT_FDCWD, tmp, AT_EMPTY_PATH);
        if (r == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// Writes all len bytes to fd: 0, or the errno value of the write that failed.
int write_all(int fd, const unsigned char *p, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

// Writes all len bytes to the new file fd and waits for them to reach the
// disk before the file gets its name, so that a power loss leaves the former
// file or the whole new one, never a fragment. A file system that cannot
// sync says EINVAL: nothing to wait for then. 0, or the errno value.
int fill(int fd, const void *data, size_t len)
{
    int e = write_all(fd, (const unsigned char *)data, len);
    if (e == 0 && fsync(fd) != 0 && errno != EINVAL)
        e = errno;
    return e;
}

// Closes fd, keeping the first failure: e, or close's errno.
int close_keeping(int fd, int e) { return close(fd) != 0 && e == 0 ? errno : e; }

// The new file beside path, complete and named tmp: an unnamed one linked in
// once written, or where there are none, or where one cannot be linked in (no
// /proc, and a kernel that links by descriptor for privileged callers only),
// one created under its name. 0, or the errno value of the step that failed;
// nothing is left behind then.
int write_new(const char *path, const char *dir, const void *data, size_t len,
              char (&tmp)[PATH_MAX])
{
    int fd = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Kernels and file systems without unnamed files refuse them so.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    if (fd >= 0) {
        const int written = fill(fd, data, len);
        const int linked = written == 0 ? link_unnamed(fd, path, tmp) : written;
        const int e = close_keeping(fd, linked);
        if (linked == 0 && e != 0)
            unlink(tmp);
        if (written != 0 || (linked != ENOENT && linked != EPERM))
            return e;
    }
    fd = create_named(path, tmp);
    if (fd < 0)
        return errno;
    const int e = close_keeping(fd, fill(fd, data, len));
    if (e != 0)
        unlink(tmp);
    return e;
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

    const int fd = open_regular(path, buf_len);
    const size_t len = (size_t)*buf_len;
    *buf = (char *)emalloc(len + 1);
    memset(*buf, 0, len + 1);
    read_all(fd, path, *buf, len);
    close_file(fd, path);
}

int32_t read_head(const char *path, char *buf, int32_t max, int32_t *file_len)
{
    const int fd = open_regular(path, file_len);
    const int32_t n = std::min(max, *file_len);
    read_all(fd, path, buf, (size_t)n);
    close_file(fd, path);
    return n;
}

int replace_file(const char *path, const void *data, size_t len)
{
    ignore_sigxfsz();
    char dir[PATH_MAX], tmp[PATH_MAX];
    if (!dir_of(path, dir))
        return ENAMETOOLONG;
    int e = write_new(path, dir, data, len, tmp);
    if (e == 0 && rename(tmp, path) != 0) {
        e = errno;
        unlink(tmp);
    }
    return e;
}

void map_file(unsigned char **str, int32_t *size, const char *path)
{
    if (!path) {
        errno = EINVAL;
        err(1, "NULL filename");
    }
    const int fd = open_regular(path, size);
    void *p = mmap(nullptr, (size_t)*size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED)
        err(1, "mmap() failed");
    *str = (unsigned char *)p;
    close_file(fd, path);
}

void print_byte(uint8_t byte) { printf("%s%s", bit_rep[byte >> 4], bit_rep[byte & 0x0f]); }
