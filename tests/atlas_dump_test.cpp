// The atlas image on directories that are not fresh and empty: whatever
// fails, the image is the program's own complete PNG or the one before it,
// nothing else changes, and a failure is said once on standard error.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "files/dir_state.h"
#include "files/write_faults.h"
#include "font.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// How the file system treats unnamed files: as Linux does; refusing them, as
// one without them does; or making them but never linking one in, as a
// kernel does that links by descriptor for privileged callers only, where
// /proc is not mounted. The last two take the named temporary file.
enum class unnamed_files { linked, refused, unlinkable };
unnamed_files unnamed = unnamed_files::linked;
} // namespace

// Every open of the process ends here (the executable's own symbol takes
// precedence over libc's).
extern "C" int open(const char *path, int flags, ...)
{
    using fn = int (*)(const char *, int, ...);
    static fn real = (fn)dlsym(RTLD_NEXT, "open");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    if (unnamed == unnamed_files::refused && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(path, flags, mode);
}

extern "C" int linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath,
                      int flags)
{
    using fn = int (*)(int, const char *, int, const char *, int);
    static fn real = (fn)dlsym(RTLD_NEXT, "linkat");
    if (unnamed == unnamed_files::unlinkable) {
        errno = strncmp(oldpath, "/proc/", 6) == 0 ? ENOENT : EPERM;
        return -1;
    }
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

namespace {

// A temporary root holding the image's directory `work` and a directory
// `outside` with a file other than the program's, which no dump may touch.
// Mounts made in it are undone first.
struct sandbox {
    fs::path root, work, outside;
    std::vector<fs::path> mounts;

    sandbox()
    {
        std::string tmpl = "/tmp/atlas_dump_XXXXXX";
        root = mkdtemp(tmpl.data());
        work = root / "work";
        outside = root / "outside";
        fs::create_directory(work);
        fs::create_directory(outside);
        std::ofstream(outside / "victim") << "someone else's file\n";
    }
    ~sandbox()
    {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
        chmod(work.c_str(), 0755);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path image() const { return work / "atlas.png"; }
};

// What a child process did: its exit status (128 + the signal that ended
// it, -1 when it was still running after 20 s and was killed) and its
// standard error.
struct outcome {
    int status = -1;
    std::string err;
};

// A child process running body, its standard error on a pipe.
struct child {
    pid_t pid;
    int err_fd;
};

child start_child(const std::function<void()> &body)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        body();
        fflush(stderr);
        _exit(0);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    return {pid, fds[0]};
}

outcome finish_child(child c)
{
    outcome o;
    auto read_err = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(c.err_fd, buf, sizeof buf)) > 0)
            o.err.append(buf, (size_t)n);
    };
    for (int i = 0; i < 2000 && o.status == -1; i++) {
        int st;
        if (waitpid(c.pid, &st, WNOHANG) == c.pid)
            o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        else
            std::this_thread::sleep_for(10ms);
        read_err();
    }
    if (o.status == -1) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
    read_err();
    close(c.err_fd);
    return o;
}

outcome in_child(const std::function<void()> &body) { return finish_child(start_child(body)); }

// The line a failed dump of path says, for the reason e.
std::string said(const fs::path &path, int e)
{
    return std::string(program_invocation_short_name) + ": cannot write " + path.string() + ": " +
           strerror(e) + "\n";
}

class AtlasDump : public testing::Test {
  protected:
    font_atlas *atlas = nullptr;
    sandbox sb;
    unsigned int next_code = 0x100;

    void SetUp() override
    {
        atlas = font_init();
        ASSERT_EQ(font_load(atlas, TEST_FONT, 20), 0);
    }
    void TearDown() override { font_free(atlas); }

    void new_glyph() { ASSERT_NE(font_get_glyph_texture(atlas, next_code++, nullptr), nullptr); }
    bool image_is_atlas(const fs::path &image) const
    {
        return png_complete(image, (int)atlas->width, (int)atlas->height, atlas->atlas);
    }
};

// A fault (support/files/write_faults.h), and how the file system treats unnamed
// files.
using fault_case = std::tuple<write_fault, unnamed_files>;

class DumpFault : public AtlasDump, public testing::WithParamInterface<fault_case> {};

// Three dumps, each after a new glyph, in a child process that has the
// file-size limit: the image is the last atlas or, on failure, what it was;
// the failure is said once; nothing else in the sandbox changed.
TEST_P(DumpFault, KeepsTheImageWholeAndSaysWhyOnce)
{
    const write_fault &f = std::get<0>(GetParam());
    if (f.needs_root && geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    unnamed = std::get<1>(GetParam());
    font_dump(atlas, sb.image().c_str());
    ASSERT_TRUE(image_is_atlas(sb.image()));
    write_site site{sb.work, sb.outside, sb.mounts};
    const int reason = f.make(site);
    if (HasFatalFailure())
        return;
    const fs::path image = site.image();
    const std::string image_rel = image.lexically_relative(sb.root).string();
    const auto before = dir_state(sb.root, image_rel);
    const std::vector<uint8_t> image_before = file_bytes(image);

    outcome o = in_child([&] {
        rlimit lim = {site.file_size_limit, site.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &lim);
        for (int i = 0; i < 3; i++) {
            new_glyph();
            font_dump(atlas, image.c_str());
        }
    });
    for (int i = 0; i < 3; i++)
        new_glyph();

    EXPECT_EQ(o.status, 0) << "the dumping process was killed or hung";
    EXPECT_EQ(dir_state(sb.root, image_rel), before);
    if (reason == 0) {
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(image_is_atlas(image));
    } else {
        EXPECT_EQ(o.err, said(image, reason));
        EXPECT_EQ(file_bytes(image), image_before);
    }
}

std::string fault_case_name(const testing::TestParamInfo<fault_case> &info)
{
    static const char *const mode[] = {"_unnamed", "_named", "_unnamed_unlinkable"};
    return std::string(std::get<0>(info.param).name) + mode[(size_t)std::get<1>(info.param)];
}

// Every fault of the table.
INSTANTIATE_TEST_SUITE_P(AtlasDump, DumpFault,
                         testing::Combine(testing::ValuesIn(write_faults),
                                          testing::Values(unnamed_files::linked,
                                                          unnamed_files::refused,
                                                          unnamed_files::unlinkable)),
                         fault_case_name);

// The image is created as fopen would have created it: 0666 less the umask.
TEST_F(AtlasDump, NewImageTakesTheUmask)
{
    for (mode_t mask : {022, 077, 0}) {
        fs::remove(sb.image());
        mode_t old = umask(mask);
        font_dump(atlas, sb.image().c_str());
        umask(old);
        struct stat st;
        ASSERT_EQ(stat(sb.image().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

// A failure is said when it starts, again when its reason changes, and
// again when it comes back after a dump that succeeded; never per glyph.
TEST_F(AtlasDump, SaysEachNewFailureOnce)
{
    const fs::path img = sb.image();
    outcome o = in_child([&] {
        auto dump = [&] {
            new_glyph();
            font_dump(atlas, img.c_str());
        };
        fs::create_directory(img);
        dump(); // said: a directory is in the way
        dump();
        rlimit small = {4096, RLIM_INFINITY}, none = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &small);
        dump(); // said: the reason changed
        dump();
        setrlimit(RLIMIT_FSIZE, &none);
        fs::remove(img);
        dump(); // written
        dump();
        fs::remove(img);
        fs::create_directory(img);
        dump(); // said again: a new failure after a success
        dump();
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, said(img, EISDIR) + said(img, EFBIG) + said(img, EISDIR));
}

// Two processes rewriting one image: a reader only ever finds a complete
// image, and neither leaves a file behind or meets the other's.
TEST_F(AtlasDump, TwoProcessesRewriteOneImage)
{
    const fs::path img = sb.image();
    font_dump(atlas, img.c_str());
    auto writer = [&](unsigned int first) {
        return [this, first, img] {
            next_code = first;
            for (int i = 0; i < 40; i++) {
                new_glyph();
                font_dump(atlas, img.c_str());
            }
        };
    };
    // Both forked before the reader thread starts: a fork while another
    // thread allocates can leave the child's allocator locked (the
    // sanitizers' allocator, at least).
    const child ca = start_child(writer(0x100)), cb = start_child(writer(0x400));
    std::atomic<bool> done = false;
    std::atomic<int> reads = 0, whole = 0;
    std::thread reader([&] {
        do {
            whole += png_complete(img, (int)atlas->width, (int)atlas->height);
            reads++;
        } while (!done);
    });
    const outcome a = finish_child(ca), b = finish_child(cb);
    done = true;
    reader.join();
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(b.err, "");
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(whole.load(), reads.load());
    EXPECT_TRUE(png_complete(img, (int)atlas->width, (int)atlas->height));
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(sb.work))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"atlas.png"});
}

// A process killed at any moment of its dumps leaves the image complete.
// Where the directory takes unnamed files, whatever else it leaves is a
// complete image too (killed between linking one in and renaming it). Each
// kill waits for the child's first dump, so that it lands inside the dump
// loop however slowly a loaded machine runs the child.
TEST_F(AtlasDump, KillAtAnyMomentLeavesACompleteImage)
{
    const fs::path img = sb.image();
    int probe = open(sb.work.c_str(), O_TMPFILE | O_WRONLY, 0600);
    const bool unnamed = probe >= 0;
    if (probe >= 0)
        close(probe);
    std::mt19937 rng(20);
    int leftovers = 0;
    for (int round = 0; round < 20; round++) {
        int dumped[2];
        ASSERT_EQ(pipe(dumped), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(dumped[0]);
            for (;;) {
                new_glyph();
                font_dump(atlas, img.c_str());
                if (dumped[1] >= 0 && write(dumped[1], "d", 1) == 1) {
                    close(dumped[1]);
                    dumped[1] = -1;
                }
            }
        }
        close(dumped[1]);
        char c;
        ASSERT_EQ(read(dumped[0], &c, 1), 1) << "round " << round << ": the child never dumped";
        close(dumped[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        EXPECT_TRUE(png_complete(img, (int)atlas->width, (int)atlas->height)) << "round " << round;
        for (const auto &e : fs::directory_iterator(sb.work)) {
            if (e.path() == img)
                continue;
            leftovers++;
            if (unnamed) {
                EXPECT_TRUE(png_complete(e.path(), (int)atlas->width, (int)atlas->height))
                    << e.path();
            }
            fs::remove(e.path());
        }
    }
    RecordProperty("leftovers", leftovers);
}

} // namespace
