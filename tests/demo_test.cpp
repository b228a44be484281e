// The real program under the tests' X server, driven as a user drives it:
// through its window, its terminal and its exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <set>
#include <signal.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "dir_state.h"
#include "run_dir.h"
#include "xwin.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string line1 = "rendering text: Ciao Mamma!\n";
const std::string line2 = "prova: òçà°ù§|¬³¼$£ì\n";

// The program in a run directory of its own (or another's, shared), its
// standard output on a terminal (so that it comes line by line, as a user
// sees it) and its standard error on a pipe. It starts in dir / cwd, with
// the file-size limit given; mounts made in dir are undone at the end.
struct program {
    fs::path dir, cwd = ".";
    bool owns_dir = true;
    rlim_t file_size_limit = RLIM_INFINITY;
    std::vector<fs::path> mounts;
    pid_t pid = -1;
    int out_fd = -1, err_fd = -1;
    std::string out, err;
    int status = -1;

    explicit program(const char *name)
    {
        dir = make_run_dir(("demo_test_" + std::string(name)).c_str(), RUN_DIR);
    }
    explicit program(const fs::path &shared) : dir(shared), owns_dir(false) {}
    ~program()
    {
        if (pid > 0 && status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
        if (owns_dir)
            fs::remove_all(dir);
    }

    void start(bool with_display = true)
    {
        int errs[2];
        ASSERT_EQ(pipe(errs), 0);
        termios raw{};
        cfmakeraw(&raw); // no "\r\n" for "\n"
        pid = forkpty(&out_fd, nullptr, &raw, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(errs[1], 2);
            if (chdir((dir / cwd).c_str()) != 0)
                _exit(127);
            rlimit lim = {file_size_limit, file_size_limit};
            setrlimit(RLIMIT_FSIZE, &lim);
            if (!with_display) {
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                setenv("SDL_VIDEODRIVER", "x11", 1);
            }
            execl(PROGRAM, PROGRAM, (char *)nullptr);
            _exit(127);
        }
        close(errs[1]);
        err_fd = errs[0];
        fcntl(out_fd, F_SETFL, O_NONBLOCK);
        fcntl(err_fd, F_SETFL, O_NONBLOCK);
    }

    // Reads what the program wrote so far, waiting up to `wait`.
    void pump(std::chrono::milliseconds wait = 0ms)
    {
        auto until = std::chrono::steady_clock::now() + wait;
        do {
            pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
            poll(fds, 2, 10);
            char buf[4096];
            ssize_t n;
            while ((n = read(out_fd, buf, sizeof buf)) > 0)
                out.append(buf, (size_t)n);
            while ((n = read(err_fd, buf, sizeof buf)) > 0)
                err.append(buf, (size_t)n);
        } while (std::chrono::steady_clock::now() < until);
    }

    // Reads until the output has at least n lines, or 20 s pass.
    size_t lines_at_least(size_t n)
    {
        for (int i = 0; i < 2000 && lines() < n; i++)
            pump(10ms);
        return lines();
    }
    size_t lines() const { return (size_t)std::count(out.begin(), out.end(), '\n'); }

    // Whether it has ended; status holds its exit status then, a signal
    // showing as 128 + its number.
    bool ended()
    {
        int st;
        if (status == -1 && waitpid(pid, &st, WNOHANG) == pid)
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status != -1;
    }

    // The exit status, or -1 after 20 s.
    int wait_exit()
    {
        for (int i = 0; i < 2000 && !ended(); i++)
            std::this_thread::sleep_for(10ms);
        pump(100ms);
        return status;
    }
};

// Each redraw prints its two lines.
void expect_redraw_lines(const std::string &out)
{
    ASSERT_FALSE(out.empty());
    std::string pair = line1 + line2;
    ASSERT_EQ(out.size() % pair.size(), 0u) << out;
    for (size_t i = 0; i < out.size(); i += pair.size())
        ASSERT_EQ(out.substr(i, pair.size()), pair);
}

bool is_grey(const uint8_t *p) { return p[0] == p[1] && p[1] == p[2] && p[0] >= 75 && p[0] <= 78; }

// The box holding every pixel that is not the clear grey.
struct box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
box ink(const xwin_image &img)
{
    box b;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
            if (!is_grey(img.at(x, y))) {
                b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
            }
    return b;
}

class Demo : public testing::Test {
  protected:
    Display *d = nullptr;
    void SetUp() override
    {
        d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr)
            << "no X server: run this test as scripts/xvfb.sh build/tests/demo_test";
    }
    void TearDown() override { XCloseDisplay(d); }
};

TEST_F(Demo, RunsAsAUserRunsIt)
{
    program p("run");
    p.start();
    Window w = xwin_find(d, "test render", 20000);
    ASSERT_NE(w, 0u) << p.err;
    ASSERT_TRUE(xwin_wait_frame(d, w, 20000));
    p.lines_at_least(2);
    p.pump(500ms); // let the start-up redraws settle
    expect_redraw_lines(p.out);

    xwin_image first;
    ASSERT_TRUE(xwin_shot(d, w, &first));
    EXPECT_EQ(first.width, 500);
    EXPECT_EQ(first.height, 500);
    // Two lines of text at the top-left corner, light on the grey.
    box b = ink(first);
    EXPECT_LE(b.x0, 3);
    EXPECT_LE(b.y0, 24);
    EXPECT_GT(b.x1, 150);
    EXPECT_LT(b.x1, 500 - 100);
    EXPECT_GT(b.y1, 24);
    EXPECT_LT(b.y1, 60);
    int light = 0;
    for (int y = b.y0; y <= b.y1; y++)
        for (int x = b.x0; x <= b.x1; x++)
            light += first.at(x, y)[0] > 200;
    EXPECT_GT(light, 200);

    // The atlas image holds the ASCII and the demo's eleven further glyphs.
    int aw, ah, an;
    stbi_uc *atlas = stbi_load((p.dir / "atlas.png").c_str(), &aw, &ah, &an, 1);
    ASSERT_NE(atlas, nullptr);
    const int cell = aw / 128;
    auto cell_inked = [&](int slot) {
        for (int y = 0; y < ah / 4; y++)
            for (int x = slot * cell; x < (slot + 1) * cell; x++)
                if (atlas[y * aw + x])
                    return true;
        return false;
    };
    for (int slot = 95; slot < 106; slot++)
        EXPECT_TRUE(cell_inked(slot)) << "cell " << slot;
    EXPECT_FALSE(cell_inked(106));
    stbi_image_free(atlas);

    // Keys, pointer motion and focus changes neither print nor redraw.
    size_t before = p.lines();
    xwin_key(d, "a");
    xwin_key(d, "Return");
    xwin_motion(d, w, 100, 100);
    xwin_motion(d, w, 200, 250);
    xwin_focus(d, w);
    xwin_focus(d, 0);
    p.pump(700ms);
    EXPECT_EQ(p.lines(), before) << p.out.substr(before);

    // A resize redraws at the new size, the text unscaled at the top-left.
    xwin_resize(d, w, 800, 600);
    xwin_image resized;
    for (int i = 0; i < 500 && !(resized.width == 800 && resized.height == 600 &&
                                 is_grey(resized.at(799, 599)));
         i++) {
        std::this_thread::sleep_for(20ms);
        xwin_shot(d, w, &resized);
    }
    ASSERT_EQ(resized.width, 800);
    ASSERT_EQ(resized.height, 600);
    EXPECT_GE(p.lines_at_least(before + 2), before + 2);
    p.pump(300ms);
    expect_redraw_lines(p.out);
    box rb = ink(resized);
    EXPECT_EQ(rb.x0, b.x0);
    EXPECT_EQ(rb.y0, b.y0);
    EXPECT_EQ(rb.x1, b.x1);
    EXPECT_EQ(rb.y1, b.y1);
    int differ = 0;
    for (int y = 0; y < 500; y++)
        for (int x = 0; x < 500; x++)
            differ += memcmp(first.at(x, y), resized.at(x, y), 3) != 0;
    EXPECT_EQ(differ, 0);

    // The close button ends it.
    xwin_close(d, w);
    EXPECT_EQ(p.wait_exit(), 0) << p.err;
    EXPECT_EQ(p.err, "");
}

struct failure_case {
    const char *name;
    void (*spoil)(const fs::path &dir);
    bool display;
    const char *out, *err; // what must appear on each
};

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

class StartupFailure : public testing::TestWithParam<failure_case> {};

TEST_P(StartupFailure, ReportsAndExitsWithOne)
{
    const failure_case &c = GetParam();
    program p(c.name);
    c.spoil(p.dir);
    p.start(c.display);
    EXPECT_EQ(p.wait_exit(), 1) << "stdout: " << p.out << "\nstderr: " << p.err;
    EXPECT_NE(p.out.find(c.out), std::string::npos) << p.out;
    EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(
    Demo, StartupFailure,
    testing::Values(
        failure_case{"missing_font", [](const fs::path &d) { fs::remove(d / "monospace.ttf"); },
                     true, "", "Cannot open file ./monospace.ttf: No such file or directory\n"},
        failure_case{"truncated_font",
                     [](const fs::path &d) { fs::resize_file(d / "monospace.ttf", 100000); }, true,
                     "renderer init error: Font Error\n", ""},
        failure_case{"empty_font",
                     [](const fs::path &d) { fs::resize_file(d / "monospace.ttf", 0); }, true,
                     "renderer init error: Font Error\n", ""},
        failure_case{"missing_shader",
                     [](const fs::path &d) { fs::remove(d / "font_fragshader.glsl"); }, true, "",
                     "Cannot open file ./font_fragshader.glsl: No such file or directory\n"},
        failure_case{"broken_shader",
                     [](const fs::path &d) {
                         std::ofstream(d / "font_vertshader.glsl") << "#version 330\nvoid main() {";
                     },
                     true, "renderer init error: Failed to compile shaders\n",
                     "Compile failure in vertex shader:\n"},
        failure_case{"no_display", [](const fs::path &) {}, false,
                     "renderer init error: Invalid or NULL arguments\n", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The atlas image when its directory fights back. A small image stands in
// for the one a former run left; the program draws as ever, says a failed
// write once, and leaves the image complete or as it was.
struct dump_case {
    const char *name;
    bool needs_root;
    int (*make)(program &p); // the reason the writes must fail with, or 0
};

void PrintTo(const dump_case &c, std::ostream *os) { *os << c.name; }

class DumpFault : public Demo, public testing::WithParamInterface<dump_case> {};

// A one-pixel grey PNG at path.
void previous_image(const fs::path &path)
{
    const uint8_t px = 7;
    ASSERT_TRUE(stbi_write_png(path.c_str(), 1, 1, 1, &px, 1));
}

TEST_P(DumpFault, DrawsOnAndSaysWhyOnce)
{
    const dump_case &c = GetParam();
    if (c.needs_root && geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    program p(c.name);
    previous_image(p.dir / "atlas.png");
    const int reason = c.make(p);
    if (HasFatalFailure())
        return;
    const fs::path image = p.dir / p.cwd / "atlas.png";
    const std::string image_rel = image.lexically_relative(p.dir).lexically_normal().string();
    const auto before = dir_state(p.dir, image_rel);
    const std::vector<uint8_t> image_before = file_bytes(image);

    p.start();
    Window w = xwin_find(d, "test render", 20000);
    ASSERT_NE(w, 0u) << "no window; stderr: " << p.err;
    ASSERT_TRUE(xwin_wait_frame(d, w, 20000));
    p.lines_at_least(2);
    p.pump(300ms);
    expect_redraw_lines(p.out);
    xwin_close(d, w);
    EXPECT_EQ(p.wait_exit(), 0);

    EXPECT_EQ(dir_state(p.dir, image_rel), before);
    if (reason == 0) {
        EXPECT_EQ(p.err, "");
        EXPECT_TRUE(png_complete(image, 2688, 96));
    } else {
        EXPECT_EQ(p.err, std::string("text_rendering: cannot write ./atlas.png: ") +
                             strerror(reason) + "\n");
        EXPECT_EQ(file_bytes(image), image_before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Demo, DumpFault,
    testing::Values(
        dump_case{"fifo_at_old_tmp", false,
                  [](program &p) {
                      EXPECT_EQ(mkfifo((p.dir / "atlas.png.tmp").c_str(), 0644), 0);
                      return 0;
                  }},
        dump_case{"symlink_at_old_tmp", false,
                  [](program &p) {
                      fs::create_directory(p.dir / "elsewhere");
                      std::ofstream(p.dir / "elsewhere" / "victim") << "someone else's file\n";
                      fs::create_symlink(p.dir / "elsewhere" / "victim", p.dir / "atlas.png.tmp");
                      return 0;
                  }},
        dump_case{"file_size_limit", false,
                  [](program &p) {
                      p.file_size_limit = 8192;
                      return EFBIG;
                  }},
        dump_case{"image_is_a_directory", false,
                  [](program &p) {
                      fs::remove(p.dir / "atlas.png");
                      fs::create_directory(p.dir / "atlas.png");
                      return EISDIR;
                  }},
        // Root writes in a directory without write permission, so as root
        // the directory is a read-only mount of itself.
        dump_case{"read_only_directory", false,
                  [](program &p) {
                      if (geteuid() != 0) {
                          chmod(p.dir.c_str(), 0555);
                          return EACCES;
                      }
                      const char *dir = p.dir.c_str();
                      EXPECT_EQ(mount(dir, dir, nullptr, MS_BIND, nullptr), 0) << strerror(errno);
                      p.mounts.push_back(p.dir);
                      EXPECT_EQ(
                          mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                          0)
                          << strerror(errno);
                      return EROFS;
                  }},
        // A full tmpfs holding the former image and links to the font and
        // shaders beside it.
        dump_case{"full_tmpfs", true,
                  [](program &p) {
                      fs::path fsdir = p.dir / "fs";
                      fs::create_directory(fsdir);
                      EXPECT_EQ(mount("tmpfs", fsdir.c_str(), "tmpfs", 0, "size=64k"), 0)
                          << strerror(errno);
                      p.mounts.push_back(fsdir);
                      for (const char *f :
                           {"monospace.ttf", "font_vertshader.glsl", "font_fragshader.glsl"})
                          fs::create_symlink(fs::path("..") / f, fsdir / f);
                      fs::copy_file(p.dir / "atlas.png", fsdir / "atlas.png");
                      std::ofstream fill(fsdir / "filler", std::ios::binary);
                      std::vector<char> page(4096, 'x');
                      for (int i = 0; i < 64 && fill.write(page.data(), page.size()); i++)
                          fill.flush();
                      p.cwd = "fs";
                      return ENOSPC;
                  }}),
    [](const auto &info) { return std::string(info.param.name); });

// Two instances started together in one directory: a watcher only ever
// finds a complete image, both end with status 0 and say nothing, and
// nothing but the image is left beside the font and shaders.
TEST_F(Demo, TwoInstancesInOneDirectory)
{
    for (int round = 0; round < 3; round++) {
        program a("two");
        program b(a.dir);
        const fs::path image = a.dir / "atlas.png";
        a.start();
        b.start();
        int reads = 0, whole = 0;
        for (int i = 0; i < 2000 && (a.lines() < 2 || b.lines() < 2); i++) {
            if (fs::exists(image)) {
                reads++;
                whole += png_complete(image, 2688, 96);
            }
            a.pump(1ms);
            b.pump(1ms);
        }
        EXPECT_GT(reads, 0);
        EXPECT_EQ(whole, reads) << "round " << round;
        for (int closed = 0; closed < 2; closed++) {
            Window w = xwin_find(d, "test render", 20000);
            ASSERT_NE(w, 0u);
            xwin_close(d, w);
            for (int i = 0; i < 2000 && (int)a.ended() + (int)b.ended() <= closed; i++)
                std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(a.wait_exit(), 0) << a.err;
        EXPECT_EQ(b.wait_exit(), 0) << b.err;
        EXPECT_EQ(a.err, "");
        EXPECT_EQ(b.err, "");
        EXPECT_TRUE(png_complete(image, 2688, 96));
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(a.dir))
            names.insert(e.path().filename());
        EXPECT_EQ(names, (std::set<std::string>{"atlas.png", "font_fragshader.glsl",
                                                "font_vertshader.glsl", "monospace.ttf"}))
            << "round " << round;
    }
}

} // namespace
