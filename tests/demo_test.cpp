// The real program under the tests' X server, driven as a user drives it:
// through its window, its terminal and its exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stb/stb_image.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "run_dir.h"
#include "xwin.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string line1 = "rendering text: Ciao Mamma!\n";
const std::string line2 = "prova: òçà°ù§|¬³¼$£ì\n";

// The program in a run directory of its own, its standard output on a
// terminal (so that it comes line by line, as a user sees it) and its
// standard error on a pipe.
struct program {
    fs::path dir;
    pid_t pid = -1;
    int out_fd = -1, err_fd = -1;
    std::string out, err;
    int status = -1;

    explicit program(const char *name)
    {
        dir = make_run_dir(("demo_test_" + std::string(name)).c_str(), RUN_DIR);
    }
    ~program()
    {
        if (pid > 0 && status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    // env: "NAME=value" sets a variable for the program, "NAME" unsets it.
    void start(bool with_display = true, const std::vector<std::string> &env = {})
    {
        int errs[2];
        ASSERT_EQ(pipe(errs), 0);
        termios raw{};
        cfmakeraw(&raw); // no "\r\n" for "\n"
        pid = forkpty(&out_fd, nullptr, &raw, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(errs[1], 2);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            if (!with_display) {
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                setenv("SDL_VIDEODRIVER", "x11", 1);
            }
            for (const std::string &v : env)
                if (size_t eq = v.find('='); eq != std::string::npos)
                    setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
                else
                    unsetenv(v.c_str());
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

    // The exit status, or -1 after 20 s; a signal shows as 128 + its number.
    int wait_exit()
    {
        for (int i = 0; i < 2000 && status == -1; i++) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid)
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else
                std::this_thread::sleep_for(10ms);
        }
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
    const char *out, *err;             // what must appear on each
    std::vector<std::string> env = {}; // as program::start takes it
};

// The sanitizer build preloads its runtime: hide_gl goes after it.
std::string preload_hide_gl()
{
    const char *before = getenv("LD_PRELOAD");
    return "LD_PRELOAD=" + (before ? std::string(before) + " " : "") + HIDE_GL;
}

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

class StartupFailure : public testing::TestWithParam<failure_case> {};

TEST_P(StartupFailure, ReportsAndExitsWithOne)
{
    const failure_case &c = GetParam();
    program p(c.name);
    c.spoil(p.dir);
    p.start(c.display, c.env);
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
                     "renderer init error: Invalid or NULL arguments\n", ""},
        // SDL's own choice with no display at all: its offscreen driver,
        // where nothing would ever show the window.
        failure_case{"no_display_any_driver",
                     [](const fs::path &) {},
                     false,
                     "renderer init error: GLEW Error\n",
                     "",
                     {"SDL_VIDEODRIVER"}},
        // An entry point the renderer calls that the context lacks, on GLX
        // (GLEW reports success) and on EGL (GLEW reports no GLX display).
        failure_case{"missing_entry_point_glx",
                     [](const fs::path &) {},
                     true,
                     "renderer init error: GLEW Error\n",
                     "",
                     {preload_hide_gl(), "TR_HIDE_GL=glUniform2i"}},
        failure_case{"missing_entry_point_egl",
                     [](const fs::path &) {},
                     true,
                     "renderer init error: GLEW Error\n",
                     "",
                     {preload_hide_gl(), "TR_HIDE_GL=glGenBuffers", "SDL_VIDEO_X11_FORCE_EGL=1"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The same program on other displays, held to its frame on X11 ----

// The program's start-up on the tests' X server with env: its frame and the
// redraw lines it printed, then its close button and status.
void run_on_x11(Display *d, const std::vector<std::string> &env, xwin_image *frame,
                std::string *out)
{
    program p("x11");
    p.start(true, env);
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
    EXPECT_EQ(glx_out, line1 + line2);
    EXPECT_EQ(egl_out, glx_out);
    EXPECT_EQ(egl.width, glx.width);
    EXPECT_EQ(egl.height, glx.height);
    EXPECT_EQ(differing(egl, 0, 0, glx), 0);
}

// A weston of the test's own, with its X11 backend on the tests' X server:
// one output window of 800 x 700, and a seat. With xwayland, it starts an
// Xwayland for X clients.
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
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
            unsetenv("LD_PRELOAD"); // the sanitizer build's runtime is not weston's
            execlp("weston", "weston", "--no-config", "--backend=x11-backend.so",
                   "--socket=tr-test", "--width=800", "--height=700", "--idle-time=0",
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

// Shoots the output until want shows in it at a frame of at least
// min_width, for up to 20 s. Returns the frame's place and the pixels of
// want that differ there (want's size squared when it never showed).
frame_place wait_for(Display *d, Window output, const xwin_image &want, int min_width, int *differ)
{
    frame_place at;
    *differ = want.width * want.height;
    for (int i = 0; i < 1000 && *differ != 0; i++) {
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
    xwin_motion(d, w.output, 400, 4); // weston draws the pointer: on its panel, off the window
    std::vector<std::string> env = w.env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    program p("wayland");
    p.start(true, env);

    int differ;
    frame_place at = wait_for(d, w.output, want, c.width, &differ);
    EXPECT_EQ(at.width, c.width) << p.err << w.log();
    EXPECT_EQ(differ, 0) << p.err;
    xwin_image shown;
    ASSERT_TRUE(xwin_shot(d, w.output, &shown));
    int not_grey = 0;
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++)
            if (x >= want.width || y >= want.height)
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
    xwin_motion(d, w.output, 400, 4);
    std::vector<std::string> env = w.env();
    env.push_back("DISPLAY=" + w.xdisplay);
    env.push_back("SDL_VIDEODRIVER");
    program p("xwayland");
    p.start(true, env);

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

} // namespace
