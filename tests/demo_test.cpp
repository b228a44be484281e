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
#include <sstream>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <X11/Xutil.h>

#include "dir_state.h"
#include "font_file.h"
#include "round_trips.h"
#include "run_dir.h"
#include "text_reference.h"
#include "write_faults.h"
#include "x_server.h"
#include "xwin.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What each redraw prints.
const std::string redraw_lines = "rendering text: " + std::string(demo_text) + "\n";

// Where the program's standard output goes, and whether it has a display.
enum class out_kind { terminal, closed, pipe, file, full };
enum class display_kind { x, none, none_x11 }; // none_x11: SDL_VIDEODRIVER=x11

// The program in a run directory of its own (or another's, shared), its
// standard error on a pipe and its standard output on a terminal (so that it
// comes line by line, as a user sees it), closed, on a pipe, in the file
// out.txt or on /dev/full. It runs as by hand: without the sanitizer build's
// test environment, if any. It starts in dir / cwd, with the file-size limit
// given; mounts made in dir are undone at the end.
struct program {
    fs::path dir, cwd = ".";
    bool owns_dir = true;
    rlim_t file_size_limit = RLIM_INFINITY;
    bool err_on_terminal = false; // standard error too on the terminal (out_fd), not a pipe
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

    // env: "NAME=value" sets a variable for the program, "NAME" unsets it.
    void start(display_kind display = display_kind::x, out_kind to = out_kind::terminal,
               const std::vector<std::string> &env = {})
    {
        int errs[2], outs[2] = {-1, -1};
        ASSERT_EQ(pipe(errs), 0);
        if (to == out_kind::pipe) {
            ASSERT_EQ(pipe(outs), 0);
        }
        if (to == out_kind::terminal) {
            termios raw{};
            cfmakeraw(&raw); // no "\r\n" for "\n"
            pid = forkpty(&out_fd, nullptr, &raw, nullptr);
        } else {
            pid = fork();
        }
        ASSERT_GE(pid, 0);
        if (pid == 0)
            exec_program(display, to, errs, outs, env);
        close(errs[1]);
        err_fd = errs[0];
        if (to == out_kind::pipe) {
            close(outs[1]);
            out_fd = outs[0];
        }
        if (out_fd != -1)
            fcntl(out_fd, F_SETFL, O_NONBLOCK);
        fcntl(err_fd, F_SETFL, O_NONBLOCK);
    }

    [[noreturn]] void exec_program(display_kind display, out_kind to, const int errs[2],
                                   const int outs[2], const std::vector<std::string> &env)
    {
        if (!err_on_terminal)
            dup2(errs[1], 2);
        int out = -1;
        if (to == out_kind::closed)
            close(1);
        else if (to == out_kind::pipe)
            out = dup(outs[1]);
        else if (to == out_kind::file)
            out = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else if (to == out_kind::full)
            out = open("/dev/full", O_WRONLY);
        if (out != -1)
            dup2(out, 1);
        for (int fd : {errs[0], errs[1], outs[0], outs[1], out})
            if (fd > 2)
                close(fd);
        if (chdir((dir / cwd).c_str()) != 0)
            _exit(127);
        const rlimit size_limit{file_size_limit, file_size_limit};
        setrlimit(RLIMIT_FSIZE, &size_limit);
        for (const char *v : {"LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            unsetenv(v);
        if (display != display_kind::x) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
            if (display == display_kind::none_x11)
                setenv("SDL_VIDEODRIVER", "x11", 1);
        }
        for (const std::string &v : env)
            if (size_t eq = v.find('='); eq != std::string::npos)
                setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
            else
                unsetenv(v.c_str());
        const rlimit no_core{0, 0}; // SIGQUIT's core dump
        setrlimit(RLIMIT_CORE, &no_core);
        signal(SIGPIPE, SIG_DFL);
        execl(PROGRAM, PROGRAM, (char *)nullptr);
        _exit(127);
    }

    // Reads what the program wrote so far, waiting up to `wait`, and on
    // until a redraw's second line when the first has come: on a terminal
    // each line is a write of its own (for 20 s at most).
    void pump(std::chrono::milliseconds wait = 0ms)
    {
        auto until = std::chrono::steady_clock::now() + wait;
        const auto at_most = until + 20s;
        do {
            pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
            poll(fds, 2, 10);
            char buf[4096];
            ssize_t n;
            while (out_fd != -1 && (n = read(out_fd, buf, sizeof buf)) > 0)
                out.append(buf, (size_t)n);
            while ((n = read(err_fd, buf, sizeof buf)) > 0)
                err.append(buf, (size_t)n);
        } while (std::chrono::steady_clock::now() < until ||
                 (mid_redraw() && std::chrono::steady_clock::now() < at_most));
    }
    bool mid_redraw() const
    {
        const size_t first = redraw_lines.find('\n') + 1;
        return out.size() >= first &&
               out.compare(out.size() - first, first, redraw_lines, 0, first) == 0;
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

    bool alive() { return !ended(); }

    // The exit status, or -1 after 20 s; a signal shows as 128 + its number.
    int wait_exit()
    {
        for (int i = 0; i < 2000 && !ended(); i++)
            std::this_thread::sleep_for(10ms);
        pump(100ms);
        return status;
    }
};

// n expose events, paced at about a redraw each.
void exposes(Display *d, Window w, int n)
{
    for (int i = 0; i < n; i++) {
        XClearArea(d, w, 0, 0, 0, 0, True);
        XSync(d, False);
        std::this_thread::sleep_for(1500us);
    }
}

// Each redraw prints its two lines.
void expect_redraw_lines(const std::string &out)
{
    ASSERT_FALSE(out.empty());
    const std::string &pair = redraw_lines;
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

// Every case on an X server of its own, which the program, weston and the
// test's own connection reach through DISPLAY: no other case's window covers
// the program's, so the cases run at once.
class Demo : public testing::Test {
  protected:
    x_server x;
    Display *d = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh tests installs it)";
        setenv("DISPLAY", x.display.c_str(), 1);
        d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr) << "cannot open the test's display " << x.display;
    }
    void TearDown() override
    {
        if (d)
            XCloseDisplay(d);
    }
};

// The program with its window found and its first frame drawn, the frame's
// picture in *first.
Window first_frame(Display *d, program &p, xwin_image *first)
{
    Window w = xwin_find(d, "test render", 20000);
    EXPECT_NE(w, 0u) << p.err;
    if (w == 0)
        return 0;
    EXPECT_TRUE(xwin_wait_frame(d, w, 20000));
    p.pump(300ms);
    EXPECT_TRUE(xwin_shot(d, w, first));
    return w;
}

// Ends the program through its close button: status 0, and stderr as given.
void expect_clean_close(Display *d, Window w, program &p, const std::string &err = "")
{
    xwin_close(d, w);
    EXPECT_EQ(p.wait_exit(), 0) << p.err;
    EXPECT_EQ(p.err, err);
}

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

    // The close button ends it: status 0 and nothing on standard error, in
    // the sanitizer build too (its leak report would say otherwise).
    expect_clean_close(d, w, p);
}

struct failure_case {
    const char *name;
    void (*spoil)(const fs::path &dir);
    display_kind display;
    const char *out, *err;             // what must appear on each
    std::vector<std::string> env = {}; // as program::start takes it
};

// The program's environment with the GL entry point fn hidden from GLEW,
// plus extra. The sanitizer build's runtime then no longer comes first among
// the libraries, which it checks unless told not to.
std::vector<std::string> hiding_gl(const char *fn, std::vector<std::string> extra = {})
{
    extra.insert(extra.end(),
                 {std::string("LD_PRELOAD=") + HIDE_GL, std::string("TR_HIDE_GL=") + fn,
                  "ASAN_OPTIONS=verify_asan_link_order=0"});
    return extra;
}

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

class StartupFailure : public Demo, public testing::WithParamInterface<failure_case> {};

// Exits with 1 and says why, without waiting for anything (a FIFO's writer).
TEST_P(StartupFailure, ReportsAndExitsWithOne)
{
    const failure_case &c = GetParam();
    program p(c.name);
    c.spoil(p.dir);
    p.start(c.display, out_kind::terminal, c.env);
    EXPECT_EQ(p.wait_exit(), 1) << "stdout: " << p.out << "\nstderr: " << p.err;
    EXPECT_NE(p.out.find(c.out), std::string::npos) << p.out;
    EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
}

void replace_by_fifo(const fs::path &f)
{
    fs::remove(f);
    ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
}

// A bounding box of +-16,000 units: cells of 268 x 268 pixels, an atlas of
// 34,304 x 1,072, beyond llvmpipe's 16,384.
void huge_bounding_box(const fs::path &d)
{
    std::vector<uint8_t> b = read_bytes((d / "monospace.ttf").c_str());
    const size_t head = table_at(b, "head");
    for (size_t field : {36, 38}) // xMin, yMin
        put16(b, head + field, (uint16_t)-16000);
    for (size_t field : {40, 42}) // xMax, yMax
        put16(b, head + field, 16000);
    std::ofstream(d / "monospace.ttf", std::ios::binary).write((const char *)b.data(), b.size());
}

INSTANTIATE_TEST_SUITE_P(
    Demo, StartupFailure,
    testing::Values(
        failure_case{"missing_font", [](const fs::path &d) { fs::remove(d / "monospace.ttf"); },
                     display_kind::x, "",
                     "Cannot open file ./monospace.ttf: No such file or directory\n"},
        failure_case{"font_is_a_directory",
                     [](const fs::path &d) {
                         fs::remove(d / "monospace.ttf");
                         fs::create_directory(d / "monospace.ttf");
                     },
                     display_kind::x, "", "Cannot open file ./monospace.ttf: Is a directory\n"},
        failure_case{"font_is_a_fifo",
                     [](const fs::path &d) { replace_by_fifo(d / "monospace.ttf"); },
                     display_kind::x, "", "Cannot open file ./monospace.ttf: Is a FIFO\n"},
        failure_case{"shader_is_a_fifo",
                     [](const fs::path &d) { replace_by_fifo(d / "font_fragshader.glsl"); },
                     display_kind::x, "", "Cannot open file ./font_fragshader.glsl: Is a FIFO\n"},
        failure_case{"truncated_font",
                     [](const fs::path &d) { fs::resize_file(d / "monospace.ttf", 100000); },
                     display_kind::x, "renderer init error: Font Error\n", ""},
        failure_case{"empty_font",
                     [](const fs::path &d) { fs::resize_file(d / "monospace.ttf", 0); },
                     display_kind::x, "renderer init error: Font Error\n", ""},
        failure_case{"atlas_beyond_gl", huge_bounding_box, display_kind::x,
                     "font atlas of 34304 x 1072 texels, GL_MAX_RECTANGLE_TEXTURE_SIZE 16384\n"
                     "renderer init error: Font atlas too large for the GL's textures\n",
                     ""},
        failure_case{"missing_shader",
                     [](const fs::path &d) { fs::remove(d / "font_fragshader.glsl"); },
                     display_kind::x, "",
                     "Cannot open file ./font_fragshader.glsl: No such file or directory\n"},
        failure_case{"broken_shader",
                     [](const fs::path &d) {
                         std::ofstream(d / "font_vertshader.glsl") << "#version 330\nvoid main() {";
                     },
                     display_kind::x, "renderer init error: Failed to compile shaders\n",
                     "Compile failure in vertex shader:\n"},
        // Garbage after a NUL byte is not ignored.
        failure_case{"nul_in_shader",
                     [](const fs::path &d) {
                         std::ofstream(d / "font_vertshader.glsl", std::ios::app) << '\0' << "((";
                     },
                     display_kind::x, "renderer init error: Failed to compile shaders\n",
                     "Compile failure in vertex shader:\n./font_vertshader.glsl: a NUL byte at "
                     "offset 345\n"},
        failure_case{"no_display", [](const fs::path &) {}, display_kind::none,
                     "renderer init error: GLEW Error\n",
                     "text_rendering: SDL chose the video driver \"offscreen\", which shows no "
                     "window: a display is needed (DISPLAY or WAYLAND_DISPLAY)\n"},
        failure_case{"no_display_x11_driver", [](const fs::path &) {}, display_kind::none_x11,
                     "renderer init error: Invalid or NULL arguments\n",
                     "text_rendering: SDL started no video driver (x11 not available): a display "
                     "is needed (DISPLAY or WAYLAND_DISPLAY)\n"},
        // An entry point the renderer calls that the context lacks, on GLX
        // (GLEW reports success) and on EGL (GLEW reports no GLX display).
        failure_case{"missing_entry_point_glx", [](const fs::path &) {}, display_kind::x,
                     "renderer init error: GLEW Error\n", "", hiding_gl("glUniform2i")},
        failure_case{"missing_entry_point_egl", [](const fs::path &) {}, display_kind::x,
                     "renderer init error: GLEW Error\n", "",
                     hiding_gl("glGenBuffers", {"SDL_VIDEO_X11_FORCE_EGL=1"})}),
    [](const auto &info) { return std::string(info.param.name); });

// The atlas image when its directory fights back (support/write_faults.h),
// in the faults a run directory can hold. A small image stands in for the
// one a former run left; the program draws as ever, says a failed write
// once, and leaves the image complete or as it was.
class DumpFault : public Demo, public testing::WithParamInterface<write_fault> {};

// A one-pixel grey PNG at path.
void previous_image(const fs::path &path)
{
    const uint8_t px = 7;
    ASSERT_TRUE(stbi_write_png(path.c_str(), 1, 1, 1, &px, 1));
}

TEST_P(DumpFault, DrawsOnAndSaysWhyOnce)
{
    const write_fault &c = GetParam();
    if (c.needs_root && geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    program p(c.name);
    previous_image(p.dir / "atlas.png");
    write_site site{p.dir, p.dir / "elsewhere", p.mounts};
    const int reason = c.make(site);
    if (HasFatalFailure())
        return;
    p.cwd = site.dir.lexically_relative(p.dir);
    p.file_size_limit = site.file_size_limit;
    const fs::path image = site.image();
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

// The program needs its run directory, so it is never deleted here.
INSTANTIATE_TEST_SUITE_P(Demo, DumpFault,
                         testing::ValuesIn(write_faults_named(
                             {"fifo_at_old_tmp", "symlink_at_old_tmp", "file_size_limit",
                              "image_is_a_directory", "read_only_directory", "full_tmpfs"})),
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
        auto watch = [&] {
            if (fs::exists(image)) {
                reads++;
                whole += png_complete(image, 2688, 96);
            }
        };
        for (int i = 0; i < 2000 && (a.lines() < 2 || b.lines() < 2); i++) {
            watch();
            a.pump(1ms);
            b.pump(1ms);
        }
        watch(); // both have drawn: the image is there, however slow the watcher was
        EXPECT_GT(reads, 0) << "round " << round;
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

struct output_case {
    const char *name;
    out_kind to;
    const char *err; // all of standard error
};

void PrintTo(const output_case &c, std::ostream *os) { *os << c.name; }

class Output : public Demo, public testing::WithParamInterface<output_case> {};

// The window's life does not depend on standard output: closed (the X
// connection must not take its descriptor), a pipe whose reader quits
// after two lines, a full disk. Hundreds of redraws after that, the window
// is drawn and its close button ends the program.
TEST_P(Output, WindowOutlivesItsOutput)
{
    const output_case &c = GetParam();
    program p(c.name);
    p.start(display_kind::x, c.to);
    xwin_image first;
    Window w = first_frame(d, p, &first);
    ASSERT_NE(w, 0u);
    if (c.to == out_kind::pipe) {
        ASSERT_GE(p.lines_at_least(2), 2u);
        close(p.out_fd);
        p.out_fd = -1;
    }
    exposes(d, w, 300);
    p.pump(500ms);
    ASSERT_TRUE(p.alive()) << p.err;
    EXPECT_TRUE(xwin_wait_frame(d, w, 5000));
    expect_clean_close(d, w, p, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, Output,
    testing::Values(output_case{"closed", out_kind::closed, ""},
                    output_case{"reader_quits", out_kind::pipe, ""},
                    output_case{"disk_full", out_kind::full,
                                "text_rendering: standard output, printing stopped: No space left "
                                "on device\n"}),
    [](const auto &info) { return std::string(info.param.name); });

class KilledBy : public Demo, public testing::WithParamInterface<int> {};

// Stdout in a file, the program ended by a signal (the terminal closed,
// SIGQUIT, a user's): every line printed reaches the file, whole redraws.
TEST_P(KilledBy, PrintedLinesReachTheFile)
{
    const int sig = GetParam();
    program p("signal");
    p.start(display_kind::x, out_kind::file);
    xwin_image first;
    Window w = first_frame(d, p, &first);
    ASSERT_NE(w, 0u);
    // Killed once ten redraws are in the file, however long a loaded machine
    // takes to draw them (exposes that queue up merge, so they are topped
    // up): a program that held its output back never gets there.
    auto file_out = [&] {
        std::ifstream in(p.dir / "out.txt");
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    auto file_lines = [&] {
        const std::string out = file_out();
        return std::count(out.begin(), out.end(), '\n');
    };
    for (int i = 0; i < 2000 && file_lines() < 2 * 10; i++) {
        exposes(d, w, 1);
        std::this_thread::sleep_for(10ms);
    }
    kill(p.pid, sig);
    EXPECT_EQ(p.wait_exit(), 128 + sig);
    const std::string out = file_out();
    expect_redraw_lines(out);
    EXPECT_GE(std::count(out.begin(), out.end(), '\n'), 2 * 10) << out;
}

INSTANTIATE_TEST_SUITE_P(Demo, KilledBy, testing::Values(SIGHUP, SIGQUIT, SIGUSR1),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

struct size_case {
    int width, height; // as given to XResizeWindow
};

void PrintTo(const size_case &c, std::ostream *os) { *os << c.width << "x" << c.height; }

std::string size_name(const testing::TestParamInfo<size_case> &info)
{
    auto side = [](int v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
    return side(info.param.width) + "x" + side(info.param.height);
}

// Waits until the window is w x h and then shows a frame drawn since: two
// more lines printed, the pixels settled. False after 20 s.
bool settled_at(Display *d, Window win, program &p, int w, int h, size_t lines_before,
                xwin_image *shot)
{
    int cw = 0, ch = 0;
    for (int i = 0; i < 1000 && !(xwin_size(d, win, &cw, &ch) && cw == w && ch == h); i++)
        std::this_thread::sleep_for(20ms);
    if (cw != w || ch != h)
        return false;
    if (p.lines_at_least(lines_before + 2) < lines_before + 2)
        return false;
    // A frame of a quarter of a billion pixels takes a while to reach the
    // screen.
    for (int i = 0; i < 200; i++) {
        p.pump(100ms);
        if (xwin_shot(d, win, shot) && is_grey(shot->at(shot->width - 1, shot->height - 1)))
            return true;
    }
    return false;
}

// The text as in the first frame: the same box of ink, the same pixels.
void expect_text_as_first(const xwin_image &first, const xwin_image &now)
{
    const box b = ink(first), nb = ink(now);
    EXPECT_EQ(nb.x0, b.x0);
    EXPECT_EQ(nb.y0, b.y0);
    EXPECT_EQ(nb.x1, b.x1);
    EXPECT_EQ(nb.y1, b.y1);
    int differ = 0;
    for (int y = 0; y < first.height; y++)
        for (int x = 0; x < first.width; x++)
            differ += memcmp(first.at(x, y), now.at(x, y), 3) != 0;
    EXPECT_EQ(differ, 0);
}

class TallWindow : public Demo, public testing::WithParamInterface<size_case> {};

// Taller or wider than GL_MAX_VIEWPORT_DIMS (16,384 on llvmpipe): the text
// keeps its pixel size at the top-left corner.
TEST_P(TallWindow, TextKeepsItsPlace)
{
    const size_case &c = GetParam();
    program p("tall");
    p.start();
    xwin_image first, tall;
    Window w = first_frame(d, p, &first);
    ASSERT_NE(w, 0u);
    const size_t before = p.lines();
    xwin_resize(d, w, c.width, c.height);
    ASSERT_TRUE(settled_at(d, w, p, c.width, c.height, before, &tall)) << p.err;
    expect_text_as_first(first, tall);
    expect_redraw_lines(p.out);
    expect_clean_close(d, w, p);
}

INSTANTIATE_TEST_SUITE_P(Demo, TallWindow,
                         testing::Values(size_case{800, 17000}, size_case{17000, 600},
                                         size_case{800, 20000}),
                         size_name);

class EnormousWindow : public Demo, public testing::WithParamInterface<size_case> {};

// The window's maximum size is GL's largest viewport. Made larger than GL
// can present anyway (no window manager here to keep to the hints; a
// negative size is 65,535), the program neither crashes nor draws at that
// size: it sizes the window back within its maximum and draws it there.
// A window of GL's maximum size takes some 2 GiB between the program's
// buffers and the X server's image of them: the cases that make one run one
// at a time, whatever else runs beside them, so that the suite run in
// parallel stays within the machine's memory. The lock lives in /dev/shm,
// which the suites of several chroots on one machine share.
int maximum_window_lock()
{
    const int fd =
        open("/dev/shm/text_rendering-maximum-window.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    return fd >= 0 ? fd
                   : open("/tmp/text_rendering-maximum-window.lock", O_RDWR | O_CREAT | O_CLOEXEC,
                          0666);
}
struct one_maximum_window {
    int fd = maximum_window_lock();
    one_maximum_window()
    {
        if (fd >= 0)
            flock(fd, LOCK_EX);
    }
    ~one_maximum_window()
    {
        if (fd >= 0)
            close(fd);
    }
};

TEST_P(EnormousWindow, GoesBackWithinItsMaximum)
{
    const one_maximum_window lock;
    const size_case &c = GetParam();
    program p("enormous");
    p.start();
    xwin_image first, back;
    Window w = first_frame(d, p, &first);
    ASSERT_NE(w, 0u);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, w, &hints, &supplied));
    ASSERT_TRUE(hints.flags & PMaxSize);
    EXPECT_GE(hints.max_width, 500);
    EXPECT_GE(hints.max_height, 500);
    const int asked_w = c.width < 0 ? 65535 : c.width, asked_h = c.height < 0 ? 65535 : c.height;
    const size_t before = p.lines();
    xwin_resize(d, w, c.width, c.height);
    ASSERT_TRUE(settled_at(d, w, p, std::min(asked_w, hints.max_width),
                           std::min(asked_h, hints.max_height), before, &back))
        << p.err;
    ASSERT_TRUE(p.alive());
    expect_text_as_first(first, back);
    expect_redraw_lines(p.out);
    expect_clean_close(d, w, p);
}

INSTANTIATE_TEST_SUITE_P(Demo, EnormousWindow,
                         testing::Values(size_case{32767, 32767}, size_case{-1, -1},
                                         size_case{20000, 20000}),
                         size_name);

// ---- The same program on other displays, held to its frame on X11 ----

// The program's start-up on the tests' X server with env: its frame and the
// redraw lines it printed, then its close button and status.
void run_on_x11(Display *d, const std::vector<std::string> &env, xwin_image *frame,
                std::string *out)
{
    program p("x11");
    p.start(display_kind::x, out_kind::terminal, env);
    Window w = xwin_find(d, "test render", 20000);
    ASSERT_NE(w, 0u) << p.err;
    ASSERT_TRUE(xwin_wait_frame(d, w, 20000));
    p.lines_at_least(2);
    p.pump(500ms); // let the start-up redraws settle
    ASSERT_TRUE(xwin_shot(d, w, frame));
    *out = p.out;
    xwin_close(d, w);
    EXPECT_EQ(p.wait_exit(), 0) << p.err;
}

// Pixels of want that differ from img's, want's top-left put at (x, y) of
// img; one that falls outside img differs.
int differing(const xwin_image &img, int x, int y, const xwin_image &want)
{
    int n = 0;
    for (int j = 0; j < want.height; j++)
        for (int i = 0; i < want.width; i++) {
            int ix = x + i, iy = y + j;
            bool inside = ix >= 0 && iy >= 0 && ix < img.width && iy < img.height;
            bool bad = !inside || memcmp(img.at(ix, iy), want.at(i, j), 3) != 0;
            n += bad;
        }
    return n;
}

TEST_F(Demo, ForcedEglDrawsTheGlxFrame)
{
    xwin_image glx, egl;
    std::string glx_out, egl_out;
    ASSERT_NO_FATAL_FAILURE(run_on_x11(d, {}, &glx, &glx_out));
    ASSERT_NO_FATAL_FAILURE(run_on_x11(d, {"SDL_VIDEO_X11_FORCE_EGL=1"}, &egl, &egl_out));
    // One start-up pass on each: the expose after the window is shown.
    EXPECT_EQ(glx_out, redraw_lines);
    EXPECT_EQ(egl_out, glx_out);
    EXPECT_EQ(egl.width, glx.width);
    EXPECT_EQ(egl.height, glx.height);
    EXPECT_EQ(differing(egl, 0, 0, glx), 0);
}

// A weston of the test's own, with its X11 backend on the tests' X server:
// one output window of 800 x 700, and a seat. With xwayland, it starts an
// Xwayland for X clients.
constexpr int output_w = 800, output_h = 700;
struct weston {
    fs::path dir; // its XDG_RUNTIME_DIR and log
    pid_t pid = -1;
    std::string xdisplay; // Xwayland's display, ":N"
    Window output = 0;

    ~weston()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty())
            fs::remove_all(dir);
    }
    std::string log() const
    {
        std::ifstream f(dir / "weston.log");
        return {std::istreambuf_iterator<char>(f), {}};
    }
    // The variables a Wayland client of this weston needs. libdecor finds
    // no plugin (the tests install none): with its cairo plugin, SDL 2.26's
    // frame shows black on weston 10 until the pointer first crosses it, a
    // bare SDL window's as much as the program's.
    std::vector<std::string> env() const
    {
        return {"XDG_RUNTIME_DIR=" + dir.string(), "WAYLAND_DISPLAY=tr-test",
                "LIBDECOR_PLUGIN_DIR=" + dir.string()};
    }

    void start(Display *d, bool xwayland, const char *shell = "desktop-shell.so")
    {
        std::string tmpl = "/tmp/demo_test_weston_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        std::string log_arg = "--log=" + (dir / "weston.log").string();
        std::string shell_arg = "--shell=" + std::string(shell);
        std::string width_arg = "--width=" + std::to_string(output_w);
        std::string height_arg = "--height=" + std::to_string(output_h);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
            unsetenv("LD_PRELOAD"); // the sanitizer build's runtime is not weston's
            execlp("weston", "weston", "--no-config", "--backend=x11-backend.so",
                   "--socket=tr-test", width_arg.c_str(), height_arg.c_str(), "--idle-time=0",
                   shell_arg.c_str(), log_arg.c_str(), xwayland ? "--xwayland" : nullptr,
                   (char *)nullptr);
            _exit(127);
        }
        // Up when its socket is there and, with Xwayland, its log names the
        // display ("xserver listening on display :N").
        const std::string ready = xwayland ? "xserver listening on display " : "";
        for (int i = 0; i < 2000; i++) {
            ASSERT_NE(waitpid(pid, nullptr, WNOHANG), pid)
                << "weston ended (scripts/setup.sh tests installs it):\n"
                << log();
            std::string l = log();
            size_t at = l.find(ready);
            if (fs::exists(dir / "tr-test") && at != std::string::npos) {
                size_t from = at + ready.size();
                xdisplay = xwayland ? l.substr(from, l.find('\n', from) - from) : "";
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(fs::exists(dir / "tr-test")) << log();
        output = xwin_find(d, "Weston Compositor - screen0", 20000);
        ASSERT_NE(output, 0u) << log();
    }
};

// Where a frame lies in the compositor's output: the first row holding a run
// of at least min_width pixels of the clear grey (the row above is the title
// bar), its start and length.
struct frame_place {
    int x = -1, y = -1, width = 0;
};
frame_place find_frame(const xwin_image &img, int min_width)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width;) {
            int run = 0;
            while (x + run < img.width && is_grey(img.at(x + run, y)))
                run++;
            if (run >= min_width)
                return {x, y, run};
            x += run + 1;
        }
    return {};
}

// weston draws the pointer into its output, and a kiosk's window covers
// the whole output: the pointer waits in the output's far corner, which the
// grey check leaves out, where no compared pixel can show it. weston may
// miss the pointer's entering its output while it starts, and then draws
// it at the output's origin, over the frame, whatever motions follow: so
// before every shot the pointer leaves the output and enters it again.
constexpr int pointer_box = 32;
void park_pointer(Display *d, Window output)
{
    xwin_motion(d, output, output_w + 8, output_h + 8);
    xwin_motion(d, output, output_w - 1, output_h - 1);
}
bool under_pointer(int x, int y)
{
    return x >= output_w - pointer_box && y >= output_h - pointer_box;
}

// Shoots the output until want shows in it at a frame of at least
// min_width, for up to 20 s. Returns the frame's place and the pixels of
// want that differ there (want's size squared when it never showed).
frame_place wait_for(Display *d, Window output, const xwin_image &want, int min_width, int *differ)
{
    frame_place at;
    *differ = want.width * want.height;
    for (int i = 0; i < 1000 && *differ != 0; i++) {
        park_pointer(d, output);
        std::this_thread::sleep_for(20ms);
        xwin_image img;
        if (!xwin_shot(d, output, &img))
            continue;
        at = find_frame(img, min_width);
        if (at.width >= min_width)
            *differ = differing(img, at.x, at.y, want);
    }
    return at;
}

struct wayland_case {
    const char *name;
    const char *shell;
    int width, height;            // of the window as weston shows it
    std::vector<std::string> env; // beside the compositor's own
};
void PrintTo(const wayland_case &c, std::ostream *os) { *os << c.name; }

class NativeWayland : public Demo, public testing::WithParamInterface<wayland_case> {};

// The window on weston itself: opaque (the clear's alpha of 0 never shows
// the desktop through), the X11 frame pixel for pixel at its top-left and
// the grey beyond it at the size weston gives it, ended with status 0 when
// the compositor closes.
TEST_P(NativeWayland, ShowsTheX11Frame)
{
    const wayland_case &c = GetParam();
    xwin_image want;
    std::string x11_out;
    ASSERT_NO_FATAL_FAILURE(run_on_x11(d, {}, &want, &x11_out));
    weston w;
    ASSERT_NO_FATAL_FAILURE(w.start(d, false, c.shell));
    park_pointer(d, w.output);
    std::vector<std::string> env = w.env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    program p("wayland");
    p.start(display_kind::x, out_kind::terminal, env);

    int differ;
    frame_place at = wait_for(d, w.output, want, c.width, &differ);
    EXPECT_EQ(at.width, c.width) << p.err << w.log();
    EXPECT_EQ(differ, 0) << p.err;
    xwin_image shown;
    park_pointer(d, w.output);
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(xwin_shot(d, w.output, &shown));
    int not_grey = 0;
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++)
            if ((x >= want.width || y >= want.height) && !under_pointer(at.x + x, at.y + y))
                not_grey += at.x + x >= shown.width || at.y + y >= shown.height ||
                            !is_grey(shown.at(at.x + x, at.y + y));
    EXPECT_EQ(not_grey, 0);
    EXPECT_GE(p.lines_at_least(2), 2u);
    p.pump(500ms);
    expect_redraw_lines(p.out);

    // The compositor goes, as at the end of a session: SDL reports a quit.
    kill(w.pid, SIGTERM);
    waitpid(w.pid, nullptr, 0);
    w.pid = -1;
    EXPECT_EQ(p.wait_exit(), 0) << p.err;
}

INSTANTIATE_TEST_SUITE_P(
    Demo, NativeWayland,
    testing::Values(
        wayland_case{"asked_for", "desktop-shell.so", 500, 500, {"SDL_VIDEODRIVER=wayland"}},
        // A Wayland desktop without Xwayland: SDL falls back to Wayland.
        wayland_case{
            "without_xwayland", "desktop-shell.so", 500, 500, {"SDL_VIDEODRIVER", "DISPLAY"}},
        // weston's kiosk shell gives every window its whole output: the
        // program redraws at the size the compositor set.
        wayland_case{"resized_by_kiosk", "kiosk-shell.so", 800, 700, {"SDL_VIDEODRIVER=wayland"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Through Xwayland, where SDL goes by default on a Wayland desktop that has
// it: the X11 frame in weston's output, ended by WM_DELETE_WINDOW.
TEST_F(Demo, ThroughXwaylandShowsTheX11Frame)
{
    xwin_image want;
    std::string x11_out;
    ASSERT_NO_FATAL_FAILURE(run_on_x11(d, {}, &want, &x11_out));
    weston w;
    ASSERT_NO_FATAL_FAILURE(w.start(d, true));
    park_pointer(d, w.output);
    std::vector<std::string> env = w.env();
    env.push_back("DISPLAY=" + w.xdisplay);
    env.push_back("SDL_VIDEODRIVER");
    program p("xwayland");
    p.start(display_kind::x, out_kind::terminal, env);

    Display *xd = XOpenDisplay(w.xdisplay.c_str());
    ASSERT_NE(xd, nullptr) << w.xdisplay << "\n" << w.log();
    Window win = xwin_find(xd, "test render", 20000); // an X11 window: SDL took X11
    EXPECT_NE(win, 0u) << p.err;
    int differ;
    frame_place at = wait_for(d, w.output, want, want.width, &differ);
    EXPECT_EQ(at.width, want.width) << p.err;
    EXPECT_EQ(differ, 0);
    EXPECT_GE(p.lines_at_least(2), 2u);
    p.pump(500ms);
    expect_redraw_lines(p.out);

    xwin_close(xd, win);
    EXPECT_EQ(p.wait_exit(), 0) << p.err;
    XCloseDisplay(xd);
}

// ---- Any GL context a desktop gives ----

struct context_case {
    const char *name;
    std::vector<std::string> env; // how the context is asked of Mesa
};
void PrintTo(const context_case &c, std::ostream *os) { *os << c.name; }

class Context : public Demo, public testing::WithParamInterface<context_case> {};

// Core profiles (what drivers and layers that offer only those give),
// forward-compatible and older contexts: the default context's frame pixel
// for pixel, no GL error printed, status 0 at the close.
TEST_P(Context, DrawsTheDefaultFrame)
{
    xwin_image want, got;
    std::string want_out, got_out;
    ASSERT_NO_FATAL_FAILURE(run_on_x11(d, {}, &want, &want_out));
    ASSERT_NO_FATAL_FAILURE(run_on_x11(d, GetParam().env, &got, &got_out));
    EXPECT_EQ(got_out, redraw_lines);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(differing(got, 0, 0, want), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, Context,
    testing::Values(context_case{"core_3_3", {"MESA_GL_VERSION_OVERRIDE=3.3FC"}},
                    context_case{"core_4_5", {"MESA_GL_VERSION_OVERRIDE=4.5FC"}},
                    context_case{"core_3_3_egl",
                                 {"MESA_GL_VERSION_OVERRIDE=3.3FC", "SDL_VIDEO_X11_FORCE_EGL=1"}},
                    context_case{"forward_compatible_3_0", {"MESA_GL_VERSION_OVERRIDE=3.0FC"}},
                    context_case{"compatibility_2_1", {"MESA_GL_VERSION_OVERRIDE=2.1"}}),
    [](const auto &info) { return std::string(info.param.name); });

class NoRectangleTextures : public testing::TestWithParam<context_case> {};

// A GL with neither 3.1 nor GL_ARB_texture_rectangle: refused by that
// reason alone, before any GL error.
TEST_P(NoRectangleTextures, RefusedByThatReason)
{
    program p("no_rectangle");
    p.start(display_kind::x, out_kind::terminal, GetParam().env);
    EXPECT_EQ(p.wait_exit(), 1) << p.err;
    EXPECT_EQ(p.out, "renderer init error: The GL has no rectangle textures (neither GL 3.1 nor "
                     "GL_ARB_texture_rectangle)\n");
    // Nothing of the program's on standard error; Mesa's EGL of Debian 14 says
    // there that an X server without DRI3 (Xvfb) gets no acceleration.
    std::string err;
    std::istringstream lines(p.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("libEGL warning: ", 0) != 0)
            err += line + "\n";
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Demo, NoRectangleTextures,
                         testing::Values(
                             // Mesa then offers GL 3.0 at most.
                             context_case{"gl_3_0",
                                          {"MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_rectangle"}},
                             context_case{"gl_2_1",
                                          {"MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_rectangle",
                                           "MESA_GL_VERSION_OVERRIDE=2.1"}},
                             context_case{"gl_3_0_egl",
                                          {"MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_rectangle",
                                           "SDL_VIDEO_X11_FORCE_EGL=1"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// SDL wakes its event wait by a message to its window on a second X
// connection, the close button's message among the events that wake it. The
// server taking that message only after the window's destruction (held back
// until then by a preload; the server may do so by itself) ends nothing
// badly: status 0 and nothing on standard error.
TEST_F(Demo, WakeupAfterTheWindowWent)
{
    program p("late_wakeup");
    const fs::path mark = p.dir / "wakeup_sent_late";
    p.start(display_kind::x, out_kind::terminal,
            {std::string("LD_PRELOAD=") + LATE_WAKEUP, "TR_LATE_WAKEUP_MARK=" + mark.string(),
             "ASAN_OPTIONS=verify_asan_link_order=0"});
    xwin_image first;
    Window w = first_frame(d, p, &first);
    ASSERT_NE(w, 0u);
    expect_clean_close(d, w, p);
    EXPECT_TRUE(fs::exists(mark)) << "no wakeup was held back: the case did not happen";
}

// ---- The desktop is never held: other programs go on while this one draws ----

// Whether a window manager manages the display: some client selects the
// substructure redirection of the root window, which only one may.
bool managed(Display *d)
{
    XWindowAttributes a;
    return XGetWindowAttributes(d, DefaultRootWindow(d), &a) &&
           (a.all_event_masks & SubstructureRedirectMask);
}

// A window manager on the test's X server, ended with the record.
struct window_manager {
    pid_t pid = -1;

    window_manager() = default;
    window_manager(const window_manager &) = delete;
    window_manager &operator=(const window_manager &) = delete;
    ~window_manager()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts name on the display d is connected to and waits, at most 20 s,
    // until it manages it. False when it did not start or ended.
    bool start(Display *d, const char *name)
    {
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd <= 2; fd++)
                dup2(null, fd);
            unsetenv("LD_PRELOAD"); // the sanitizer build's runtime is not the window manager's
            execlp(name, name, (char *)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 2000; i++) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            if (managed(d))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

// The test's X server under the window manager named by the parameter, or
// none ("none").
class Desktop : public Demo, public testing::WithParamInterface<const char *> {
  protected:
    window_manager wm;
    void SetUp() override
    {
        Demo::SetUp();
        if (HasFatalFailure() || strcmp(GetParam(), "none") == 0)
            return;
        ASSERT_TRUE(wm.start(d, GetParam()))
            << GetParam() << " did not start (scripts/setup.sh tests installs it)";
    }
};

// The longest another client may wait for the X server while the program
// starts, draws its first frame and is resized: a few redraws' worth of
// the server's own work, never the program's drawing, disk or terminal.
constexpr double longest_wait_ms = 25;

// The load average of the last minute, for the figures printed.
std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// Another client's round trips through the program's start-up, its first
// frame and resizes: each came back within longest_wait_ms.
void expect_never_held(round_trips &trips)
{
    const round_trip_figures f = trips.figures();
    ASSERT_TRUE(f.connected) << "the round-trip client could not connect";
    ASSERT_GT(f.count, 0);
    EXPECT_LE(f.longest_ms, longest_wait_ms)
        << "another client waited " << f.longest_ms << " ms for the X server"
        << (f.waiting ? " (and still waits)" : "") << ", from " << f.at_ms
        << " ms after the program started";
    printf("[ figures  ] longest round trip %.1f ms at %.0f ms, %ld round trips, load %s\n",
           f.longest_ms, f.at_ms, f.count, load_average().c_str());
}

// The window as a user meets it: its first frame, twenty resizes between
// 500 x 500 and 800 x 600 30 ms apart, drawn again at 500 x 500, then its
// close button: status 0.
void use_and_close(Display *d, program &p)
{
    Window w = xwin_find(d, "test render", 20000);
    ASSERT_NE(w, 0u) << p.err;
    ASSERT_TRUE(xwin_wait_frame(d, w, 20000)) << p.err;
    for (int i = 0; i < 20; i++) {
        xwin_resize(d, w, i % 2 ? 500 : 800, i % 2 ? 500 : 600);
        XSync(d, False);
        std::this_thread::sleep_for(30ms);
    }
    xwin_image shot;
    ASSERT_TRUE(settled_at(d, w, p, 500, 500, 0, &shot)) << p.err;
    xwin_close(d, w);
    EXPECT_EQ(p.wait_exit(), 0) << p.err;
}

// Waits, at most 20 s, until the program stops itself (the preload's
// SIGSTOP at an fsync).
bool stopped(pid_t pid)
{
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (int i = 0; i < 2000; i++) {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        const size_t paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T')
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The preload that slows or stops the program's fsync, with the variables
// given.
std::vector<std::string> fsync_preload(const std::string &setting)
{
    return {std::string("LD_PRELOAD=") + SLOW_FSYNC, setting,
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

TEST_P(Desktop, NeverHeldAsItRuns)
{
    round_trips trips(x.display.c_str());
    program p("held_runs");
    p.start();
    use_and_close(d, p);
    expect_never_held(trips);
}

// Each fsync of the atlas image half a second longer, as on a slow disk:
// other clients do not wait for the disk.
TEST_P(Desktop, NeverHeldOnASlowDisk)
{
    round_trips trips(x.display.c_str());
    program p("held_fsync");
    p.start(display_kind::x, out_kind::terminal, fsync_preload("TR_FSYNC_DELAY_MS=500"));
    use_and_close(d, p);
    expect_never_held(trips);
}

// Stopped for 3 s at the first redraw's atlas write, as a debugger's
// breakpoint stops it: other clients, the debugger's terminal among them, go
// on meanwhile.
TEST_P(Desktop, NeverHeldWhileStopped)
{
    round_trips trips(x.display.c_str());
    program p("held_stop");
    p.start(display_kind::x, out_kind::terminal, fsync_preload("TR_FSYNC_STOP=2"));
    ASSERT_TRUE(stopped(p.pid)) << "the program never stopped at its atlas write\n" << p.err;
    std::this_thread::sleep_for(3s);
    kill(p.pid, SIGCONT);
    use_and_close(d, p);
    expect_never_held(trips);
}

// Standard error on a terminal that the user paused (Ctrl-S) when the first
// redraw's atlas write fails: the warning waits for the terminal, and the
// terminal's keys (the Ctrl-Q that frees it) come through the X server,
// which is not held meanwhile. The write fails by a file-size limit of the
// atlas image start-up wrote, set while the program is stopped at the first
// redraw's write, so that every larger image after it fails.
TEST_P(Desktop, NeverHeldByAPausedTerminal)
{
    round_trips trips(x.display.c_str());
    program p("held_terminal");
    p.err_on_terminal = true;
    p.start(display_kind::x, out_kind::terminal, fsync_preload("TR_FSYNC_STOP=2"));
    ASSERT_TRUE(stopped(p.pid)) << "the program never stopped at its atlas write";
    termios t{};
    ASSERT_EQ(tcgetattr(p.out_fd, &t), 0);
    // The terminal's own flow control, as a user's terminal has it.
    t.c_iflag |= IXON;
    t.c_cc[VSTOP] = 0x13;  // Ctrl-S
    t.c_cc[VSTART] = 0x11; // Ctrl-Q
    ASSERT_EQ(tcsetattr(p.out_fd, TCSANOW, &t), 0);
    ASSERT_EQ(write(p.out_fd, "\x13", 1), 1); // Ctrl-S
    struct stat atlas{};
    ASSERT_EQ(stat((p.dir / "atlas.png").c_str(), &atlas), 0);
    const rlimit limit{(rlim_t)atlas.st_size, (rlim_t)atlas.st_size};
    ASSERT_EQ(prlimit(p.pid, RLIMIT_FSIZE, &limit, nullptr), 0);
    kill(p.pid, SIGCONT);
    p.pump(3s); // paused for a while: nothing comes
    const std::string warning = "cannot write ./atlas.png: File too large";
    ASSERT_EQ(p.out.find(warning), std::string::npos) << "the terminal was not paused\n" << p.out;
    ASSERT_EQ(write(p.out_fd, "\x11", 1), 1); // Ctrl-Q
    p.pump(300ms);
    EXPECT_NE(p.out.find(warning), std::string::npos)
        << "no atlas write failed: the case did not happen\n"
        << p.out;
    use_and_close(d, p);
    expect_never_held(trips);
}

INSTANTIATE_TEST_SUITE_P(Demo, Desktop, testing::Values("none", "openbox"),
                         [](const auto &info) { return std::string(info.param); });

// Resized to 32,767 x 32,767 from the moment its window is mapped, by a client
// that ignores the size hints: the window shows only once its maximum size
// is known and GL has started, so that the program sizes it back to that
// maximum and draws there, rather than GL running out of memory at start-up
// (and crashing in the first swap).
TEST_F(Demo, ResizedTheMomentItShows)
{
    const one_maximum_window lock;
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    program p("early_resize");
    p.start();
    Window w = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!w && std::chrono::steady_clock::now() < until) {
        while (!w && XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            char *name = nullptr;
            if (e.type == MapNotify && XFetchName(d, e.xmap.window, &name) && name) {
                if (strcmp(name, "test render") == 0)
                    w = e.xmap.window;
                XFree(name);
            }
        }
        pollfd x_fd{ConnectionNumber(d), POLLIN, 0};
        poll(&x_fd, 1, 10);
    }
    ASSERT_NE(w, 0u) << "the window was never mapped\n" << p.err;
    XSizeHints hints{};
    long supplied = 0;
    EXPECT_TRUE(XGetWMNormalHints(d, w, &hints, &supplied) && (hints.flags & PMaxSize))
        << "the window showed before its maximum size was set";
    // Again and again for 60 ms or more, so that one resize comes after what SDL
    // does once the window is mapped, and one before GL has started.
    for (int i = 0; i < 60; i++) {
        xwin_resize(d, w, 32767, 32767);
        XSync(d, False);
        std::this_thread::sleep_for(1ms);
    }
    XSelectInput(d, DefaultRootWindow(d), NoEventMask);
    for (int i = 0; i < 2000 && !(hints.flags & PMaxSize) && p.alive(); i++) {
        std::this_thread::sleep_for(10ms);
        XGetWMNormalHints(d, w, &hints, &supplied);
    }
    ASSERT_TRUE(hints.flags & PMaxSize) << "status " << (p.ended() ? p.status : -1) << "\n"
                                        << p.err;
    xwin_image shot;
    if (!settled_at(d, w, p, hints.max_width, hints.max_height, 0, &shot)) {
        int cw = 0, ch = 0;
        xwin_size(d, w, &cw, &ch);
        xwin_close(d, w);
        FAIL() << "not drawn at its maximum size " << hints.max_width << " x " << hints.max_height
               << " but " << cw << " x " << ch << "; status " << p.wait_exit()
               << " after its close button\n"
               << p.err << p.out.substr(0, 400);
    }
    EXPECT_EQ(p.out.find("glError"), std::string::npos) << p.out;
    expect_clean_close(d, w, p);
}

class ResizeRace : public Desktop {};

// A client that ignores the size hints resizes the window while the program
// draws and swaps: between 500 x 500 and 32,767 x 32,767 every 2 ms (SDL's
// last size then lags the server's), then tiny, huge and too-large sizes,
// each synced and 30 ms apart. The program neither crashes nor draws at a
// size it cannot present, and ends at the last size, drawn as its first
// frame was: on a bare server, under a window manager that keeps to the
// maximum size (openbox) and under one that passes such resizes through to
// the window (twm).
TEST_P(ResizeRace, ResizesRacingTheSwap)
{
    const one_maximum_window lock;
    program p("race");
    p.start();
    xwin_image first, last;
    // At once after the first frame, as the start-up's redraws go on.
    Window w = xwin_find(d, "test render", 20000);
    ASSERT_NE(w, 0u) << p.err;
    ASSERT_TRUE(xwin_wait_frame(d, w, 20000));
    ASSERT_TRUE(xwin_shot(d, w, &first));
    auto resize = [&](std::pair<int, int> size, std::chrono::milliseconds pause) {
        xwin_resize(d, w, size.first, size.second);
        XSync(d, False);
        std::this_thread::sleep_for(pause);
    };
    for (int round = 0; round < 100 && p.alive(); round++)
        for (auto size : {std::pair{500, 500}, std::pair{32767, 32767}})
            resize(size, 2ms);
    const std::pair<int, int> sizes[] = {{1, 1},     {2, 1},         {1, 2},         {16384, 16384},
                                         {16385, 1}, {32767, 32767}, {65535, 65535}, {500, 500}};
    for (int round = 0; round < 3 && p.alive(); round++)
        for (auto size : sizes)
            resize(size, 30ms);
    ASSERT_TRUE(p.alive()) << "status " << p.status << "\n" << p.err;
    // The program may still be sizing back a size it read before the last
    // resize (a loaded machine runs it late), which is its due: 500 x 500 is
    // asked again until it holds for a while. A window manager may have
    // moved the window above the screen for a huge size: it comes back
    // where its pixels can be read.
    XMoveWindow(d, w, 0, 0);
    for (int i = 0; i < 20; i++) {
        resize({500, 500}, 300ms);
        int cw = 0, ch = 0;
        if (xwin_size(d, w, &cw, &ch) && cw == 500 && ch == 500)
            break;
    }
    ASSERT_TRUE(settled_at(d, w, p, 500, 500, 0, &last)) << p.err;
    expect_text_as_first(first, last);
    p.pump(300ms);
    EXPECT_EQ(p.out.find("glError"), std::string::npos) << p.out;
    expect_clean_close(d, w, p);
}

INSTANTIATE_TEST_SUITE_P(Demo, ResizeRace, testing::Values("none", "openbox", "twm"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
