// A file system that talks to X, as some do (a desktop's own, asking the
// user through a window): every directory operation and read passes through
// to a backing directory, and every write first makes a round trip to the X
// server (XSync) on a connection of the file system's own. Run by
// held_server.sh's fuse case:
//   x_round_trip_fs BACKING_DIR MOUNT_POINT
// It serves one request at a time, in the foreground, until unmounted.
#define FUSE_USE_VERSION 31
#include <X11/Xlib.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string backing;
Display *x = nullptr;

std::string real(const char *path) { return backing + path; }

int getattr(const char *path, struct stat *st, fuse_file_info *)
{
    return lstat(real(path).c_str(), st) == 0 ? 0 : -errno;
}

int readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
            fuse_readdir_flags)
{
    DIR *d = opendir(real(path).c_str());
    if (!d)
        return -errno;
    while (dirent *e = ::readdir(d))
        fill(buf, e->d_name, nullptr, 0, (fuse_fill_dir_flags)0);
    closedir(d);
    return 0;
}

int open_file(const char *path, fuse_file_info *fi)
{
    const int fd = open(real(path).c_str(), fi->flags & ~O_TMPFILE);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

int create(const char *path, mode_t mode, fuse_file_info *fi)
{
    if ((fi->flags & O_TMPFILE) == O_TMPFILE)
        return -EOPNOTSUPP;
    const int fd = open(real(path).c_str(), fi->flags, mode);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

int read(const char *, char *buf, size_t size, off_t off, fuse_file_info *fi)
{
    const ssize_t n = pread((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

int write(const char *, const char *buf, size_t size, off_t off, fuse_file_info *fi)
{
    if (x)
        XSync(x, False); // waits while another client holds the server
    const ssize_t n = pwrite((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

int release(const char *, fuse_file_info *fi)
{
    close((int)fi->fh);
    return 0;
}

int fsync_file(const char *, int, fuse_file_info *fi)
{
    return fsync((int)fi->fh) == 0 ? 0 : -errno;
}

int rename_file(const char *from, const char *to, unsigned int flags)
{
    if (flags)
        return -EINVAL;
    return rename(real(from).c_str(), real(to).c_str()) == 0 ? 0 : -errno;
}

int unlink_file(const char *path) { return unlink(real(path).c_str()) == 0 ? 0 : -errno; }

int truncate_file(const char *path, off_t size, fuse_file_info *fi)
{
    const int r = fi ? ftruncate((int)fi->fh, size) : truncate(real(path).c_str(), size);
    return r == 0 ? 0 : -errno;
}

int chmod_file(const char *path, mode_t mode, fuse_file_info *)
{
    return chmod(real(path).c_str(), mode) == 0 ? 0 : -errno;
}

int utimens(const char *path, const timespec tv[2], fuse_file_info *)
{
    return utimensat(AT_FDCWD, real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: x_round_trip_fs BACKING_DIR MOUNT_POINT\n");
        return 2;
    }
    backing = argv[1];
    x = XOpenDisplay(nullptr);
    if (!x) {
        fprintf(stderr, "x_round_trip_fs: cannot open the display\n");
        return 1;
    }
    fuse_operations ops{};
    ops.getattr = getattr;
    ops.readdir = readdir;
    ops.open = open_file;
    ops.create = create;
    ops.read = read;
    ops.write = write;
    ops.release = release;
    ops.fsync = fsync_file;
    ops.rename = rename_file;
    ops.unlink = unlink_file;
    ops.truncate = truncate_file;
    ops.chmod = chmod_file;
    ops.utimens = utimens;
    char *args[] = {argv[0], (char *)"-f", (char *)"-s", argv[2], nullptr};
    return fuse_main(4, args, &ops, nullptr);
}
