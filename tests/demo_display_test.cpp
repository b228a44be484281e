// The real program on the displays and GL contexts a desktop gives
// (support/demo/program.h, support/demo/weston.h), each held to its frame on
// the tests' X server: EGL forced on X11, weston, mutter and sway natively,
// weston through Xwayland, core, forward-compatible and older contexts, and a GL without
// rectangle textures, refused by that reason alone; and the tests' own X
// server, which never outlives the case that started it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <stb/stb_image.h>

#include "demo/program.h"
#include "demo/weston.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---- The tests' X server ----

// Whether process pid has ended: gone, or a zombie its new parent has not
// reaped yet.
bool process_ended(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t state = line.rfind(')');
    return state == std::string::npos || line.compare(state, 3, ") Z") == 0;
}

// A case that aborts, or crashes, takes its X server with it: no Xvfb is
// left running for good once the suite is over.
TEST(XServer, EndsWithTheProcessThatStartedIt)
{
    for (int sig : {SIGABRT, SIGSEGV, SIGKILL}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t started_by = fork();
        ASSERT_GE(started_by, 0);
        if (started_by == 0) {
            close(fds[0]);
            x_server x;
            const pid_t server = x.start() ? x.pid : -1;
            (void)!write(fds[1], &server, sizeof server);
            signal(sig, SIG_DFL);
            raise(sig); // no destructor runs
            _exit(1);
        }
        close(fds[1]);
        pid_t server = -1;
        ASSERT_EQ(read(fds[0], &server, sizeof server), (ssize_t)sizeof server);
        close(fds[0]);
        ASSERT_GT(server, 0) << "Xvfb did not start";
        int status = 0;
        waitpid(started_by, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        bool ended = false;
        for (int i = 0; i < 500 && !(ended = process_ended(server)); i++)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(ended) << "Xvfb " << server << " outlived the process killed by "
                           << sigabbrev_np(sig);
        if (!ended)
            kill(server, SIGKILL);
    }
}

// ---- The same program on other displays, held to its frame on X11 ----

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

// The window as docs/screenshot.png shows it: the X11 frame, which the
// frame on every other display must match.
xwin_image screenshot()
{
    xwin_image img;
    int n;
    stbi_uc *rgb = stbi_load(SOURCE_DIR "/docs/screenshot.png", &img.width, &img.height, &n, 3);
    if (rgb) {
        img.rgb.assign(rgb, rgb + (size_t)img.width * img.height * 3);
        stbi_image_free(rgb);
    }
    return img;
}

enum class desktop { weston, weston_kiosk, mutter, sway, sway_floating };

struct wayland_case {
    const char *name;
    desktop on;
    bool decorations;             // libdecor's plugin found, as the set-up installs it
    bool title_bar;               // libdecor's, or sway's own, above the text area
    int width, height;            // of the text area as the compositor shows it
    std::vector<std::string> env; // beside the compositor's own
};
void PrintTo(const wayland_case &c, std::ostream *os) { *os << c.name; }

// The case's compositors, one of which it starts.
struct compositors {
    weston w;
    mutter m;
    sway s;
};
compositor &case_compositor(const wayland_case &c, compositors &all)
{
    switch (c.on) {
    case desktop::mutter:
        return all.m;
    case desktop::sway:
    case desktop::sway_floating:
        return all.s;
    default:
        return all.w;
    }
}
bool on_sway(const wayland_case &c)
{
    return c.on == desktop::sway || c.on == desktop::sway_floating;
}

// The case's compositor started on d: empty, or why it cannot run here, for
// the case to skip by. A compositor that does not start fails the case.
std::string start_compositor(Display *d, const wayland_case &c, compositors &all)
{
    if (c.on == desktop::mutter) {
        std::string why = mutter_cannot_nest();
        if (why.empty())
            all.m.start(d);
        return why;
    }
    if (on_sway(c)) {
        std::string why = sway_cannot_run();
        if (why.empty())
            all.s.start(d, c.on == desktop::sway_floating);
        return why;
    }
    all.w.start(d, false, c.on == desktop::weston_kiosk ? "kiosk-shell.so" : "desktop-shell.so");
    return "";
}

// The program's environment on the case's compositor: its display, the
// plugin's directory as the case has it, and the case's own variables.
std::vector<std::string> program_env(const compositor &on, const wayland_case &c)
{
    std::vector<std::string> env = on.env(c.decorations);
    env.insert(env.end(), c.env.begin(), c.env.end());
    return env;
}

class NativeWayland : public Demo, public testing::WithParamInterface<wayland_case> {};

// The window's title bar as drawn for a window that has the focus.
// libdecor's plugin: the row just above the text area near black along the
// area's width (the plugin's 8, 7, 6). sway's own: the title's lower border
// line in sway's focused colour (76, 120, 153) there. Without either, that
// row is the desktop's.
bool active_title_bar(const wayland_case &c, const xwin_image &img, frame_place at, int width)
{
    const bool sway_bar = on_sway(c);
    const int y = at.y - (sway_bar ? 1 : 2);
    if (y < 0)
        return false;
    for (int x = at.x; x < at.x + width && x < img.width; x++) {
        const uint8_t *p = img.at(x, y);
        if (sway_bar ? p[0] != 76 || p[1] != 120 || p[2] != 153
                     : p[0] > 16 || p[1] > 16 || p[2] > 16)
            return false;
    }
    return true;
}

// The window on the compositor itself, shown without any input on a
// desktop: opaque (the clear's alpha of 0
// never shows the desktop through), the window as docs/screenshot.png shows
// it pixel for pixel at its text area's top-left and the grey beyond it at
// the size the compositor gives it, under libdecor's title bar of a focused
// window where its plugin is found, ended with status 0 when the compositor
// closes.
TEST_P(NativeWayland, ShowsTheX11Frame)
{
    const wayland_case &c = GetParam();
    const xwin_image want = screenshot();
    ASSERT_EQ(want.width, 500);
    ASSERT_EQ(want.height, 500);
    // A kiosk's window covers the whole output, pointer and all: the
    // pointer is parked in the corner the checks leave out. On a desktop it
    // never enters the output, so the frame shows without any input.
    const bool kiosk = c.on == desktop::weston_kiosk;
    pointer_off_outputs(d);
    compositors all;
    compositor &on = case_compositor(c, all);
    if (const std::string why = start_compositor(d, c, all); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_FALSE(HasFatalFailure());
    if (kiosk)
        park_pointer(d, on.output);
    program p("wayland");
    p.start(display_kind::x, out_kind::terminal, program_env(on, c));

    int differ;
    frame_place at = wait_for(d, on.output, want, c.width, &differ, kiosk);
    EXPECT_EQ(at.width, c.width) << p.err << on.log();
    EXPECT_EQ(differ, 0) << p.err;
    xwin_image shown;
    if (kiosk) {
        park_pointer(d, on.output);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(xwin_shot(d, on.output, &shown));
    // The focus may come after the first frame shows, and the title bar is
    // drawn as focused with the frame drawn for it: waited for, as a user
    // would see it settle (a nested mutter on a loaded machine took over
    // 10 s to give the focus).
    for (int i = 0; i < 1500 && c.title_bar && !active_title_bar(c, shown, at, c.width); i++) {
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(xwin_shot(d, on.output, &shown));
    }
    int not_grey = 0;
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++)
            if ((x >= want.width || y >= want.height) && !under_pointer(at.x + x, at.y + y))
                not_grey += at.x + x >= shown.width || at.y + y >= shown.height ||
                            !is_grey(shown.at(at.x + x, at.y + y));
    EXPECT_EQ(not_grey, 0);
    EXPECT_EQ(active_title_bar(c, shown, at, c.width), c.title_bar)
        << "text area at " << at.x << ", " << at.y;
    EXPECT_GE(p.lines_at_least(2), 2u);
    p.pump(500ms);
    expect_redraw_lines(p.out);

    // The compositor goes, as at the end of a session: SDL reports a quit.
    on.stop();
    EXPECT_EQ(p.wait_exit(), 0) << p.err;
}

INSTANTIATE_TEST_SUITE_P(
    Demo, NativeWayland,
    testing::Values(
        wayland_case{
            "asked_for", desktop::weston, true, true, 500, 500, {"SDL_VIDEODRIVER=wayland"}},
        // A Wayland desktop without Xwayland: SDL falls back to Wayland.
        wayland_case{"without_xwayland",
                     desktop::weston,
                     true,
                     true,
                     500,
                     500,
                     {"SDL_VIDEODRIVER", "DISPLAY"}},
        // libdecor without a plugin: no title bar, the frame all the same.
        wayland_case{"without_decorations",
                     desktop::weston,
                     false,
                     false,
                     500,
                     500,
                     {"SDL_VIDEODRIVER=wayland"}},
        // weston's kiosk shell gives every window its whole output, which
        // libdecor leaves without a title bar: the program redraws at the
        // size the compositor set.
        wayland_case{"resized_by_kiosk",
                     desktop::weston_kiosk,
                     true,
                     false,
                     800,
                     700,
                     {"SDL_VIDEODRIVER=wayland"}},
        wayland_case{
            "on_mutter", desktop::mutter, true, true, 500, 500, {"SDL_VIDEODRIVER=wayland"}},
        wayland_case{"on_mutter_without_decorations",
                     desktop::mutter,
                     false,
                     false,
                     500,
                     500,
                     {"SDL_VIDEODRIVER=wayland"}},
        // sway tiles the window over its output under a title bar of its
        // own (libdecor asks for the compositor's decorations, which sway
        // gives): the program redraws at the size sway set, the output's
        // less sway's 2-pixel border at the sides and foot and its 25-pixel
        // title bar.
        wayland_case{
            "tiled_by_sway", desktop::sway, true, true, 796, 673, {"SDL_VIDEODRIVER=wayland"}},
        // Floated by a rule of sway's configuration: the window at its own
        // size, under sway's title bar, with or without libdecor's plugin.
        wayland_case{
            "on_sway", desktop::sway_floating, true, true, 500, 500, {"SDL_VIDEODRIVER=wayland"}},
        wayland_case{"on_sway_without_decorations",
                     desktop::sway_floating,
                     false,
                     true,
                     500,
                     500,
                     {"SDL_VIDEODRIVER=wayland"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The maximum size as the compositor last heard it, from the program's
// requests that libwayland traces (WAYLAND_DEBUG=1) on standard error:
// {-1, -1} where it sent none, {0, 0} for none at all.
std::pair<int, int> last_max_size(const std::string &trace)
{
    std::pair<int, int> max{-1, -1};
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(".set_max_size(");
        // libwayland 1.23 names objects interface#id, older ones interface@id.
        if (at != std::string::npos && (line.find("-> xdg_toplevel@") != std::string::npos ||
                                        line.find("-> xdg_toplevel#") != std::string::npos))
            sscanf(line.c_str() + at, ".set_max_size(%d, %d)", &max.first, &max.second);
    }
    return max;
}

class WaylandMaximum : public Demo, public testing::WithParamInterface<wayland_case> {};

// The window's maximum size reaches the compositor as on X11: GL's largest
// viewport, at least the window's own size, where SDL dropped what was set
// while the window was hidden. Under libdecor's title bar the window's
// geometry holds the bar too.
TEST_P(WaylandMaximum, ReachesTheCompositor)
{
    const wayland_case &c = GetParam();
    pointer_off_outputs(d);
    compositors all;
    compositor &on = case_compositor(c, all);
    if (const std::string why = start_compositor(d, c, all); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> env = program_env(on, c);
    env.push_back("WAYLAND_DEBUG=1");
    program p("wayland_maximum");
    p.start(display_kind::x, out_kind::terminal, env);
    EXPECT_GE(p.lines_at_least(2), 2u) << p.err.substr(0, 4000);
    p.pump(500ms);
    on.stop();
    EXPECT_EQ(p.wait_exit(), 0);
    const std::pair<int, int> max = last_max_size(p.err);
    EXPECT_GE(max.first, c.width);
    EXPECT_GE(max.second, c.height);
    // sway's bar is its own, outside the window's geometry.
    if (c.title_bar && !on_sway(c))
        EXPECT_GT(max.second, max.first); // a square viewport, and the bar above it
    else
        EXPECT_EQ(max.second, max.first);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, WaylandMaximum,
    testing::Values(
        wayland_case{"weston", desktop::weston, true, true, 500, 500, {"SDL_VIDEODRIVER=wayland"}},
        wayland_case{"weston_without_decorations",
                     desktop::weston,
                     false,
                     false,
                     500,
                     500,
                     {"SDL_VIDEODRIVER=wayland"}},
        wayland_case{"mutter", desktop::mutter, true, true, 500, 500, {"SDL_VIDEODRIVER=wayland"}},
        wayland_case{"sway", desktop::sway, true, true, 796, 673, {"SDL_VIDEODRIVER=wayland"}}),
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

} // namespace
