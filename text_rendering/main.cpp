// The demo: one resizable window that redraws a fixed string whenever it is
// exposed or changes size (and when it is first shown, and on Wayland when
// its focus changes), until it is closed.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xproto.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "ren.h"

namespace {

// Descriptors 0 to 2 made valid, on /dev/null where closed, before anything
// opens a file: the X connection would otherwise take descriptor 1 and the
// redraw lines go into it. False when /dev/null cannot be opened.
bool std_fds_valid()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            return false;
    return true;
}

// Standard output's writes. A reader may have made the file description it
// shares with the program non-blocking (a terminal or pipe it reads slowly):
// a write that would block then waits until the reader makes room, and is
// made again, instead of failing. Any other failure returns what was
// written, errno telling why.
ssize_t write_out(void *, const char *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(STDOUT_FILENO, buf + done, size - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            if (poll(&out, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        break;
    }
    return (ssize_t)done;
}

// stdout written through write_out, in one buffer that flush_output alone
// empties; the C library's own stream would drop what a failed write left.
void open_output()
{
    const int saved = errno;
    if (FILE *out = fopencookie(nullptr, "w", {nullptr, write_out, nullptr, nullptr}))
        stdout = out;
    errno = saved;
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

// What was printed leaves at once, each redraw's two lines in one write, so
// that a signal ending the program (a closed terminal's SIGHUP) loses none of
// it. A write error (a reader that quit, a full disk) ends the printing, not
// the program: standard output goes to /dev/null from then on, with a word on
// standard error unless the reader merely quit, and said once even where
// /dev/null cannot be had. A reader that is merely slow is waited for.
void flush_output()
{
    static bool stopped = false;
    if (fflush(stdout) == 0 || stopped)
        return;
    stopped = true;
    if (errno != EPIPE)
        warn("standard output, printing stopped");
    const int null = open("/dev/null", O_WRONLY);
    if (null != -1) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    clearerr(stdout);
}

// The displays the environment names that SDL did not show a window on,
// each by its variable: an X display this process cannot open either, a
// Wayland display SDL's driver for it did not take. Empty when none is
// named.
std::string displays_not_opened(const char *driver)
{
    std::string named;
    auto add = [&](const std::string &what) { named += (named.empty() ? "" : ", nor ") + what; };
    const char *x = getenv("DISPLAY"), *wayland = getenv("WAYLAND_DISPLAY");
    if (x && *x && (!driver || strcmp(driver, "x11") != 0)) {
        if (Display *d = XOpenDisplay(x))
            XCloseDisplay(d);
        else
            add(std::string("the X display \"") + x + "\" (DISPLAY)");
    }
    if (wayland && *wayland && (!driver || strcmp(driver, "wayland") != 0))
        add(std::string("the Wayland display \"") + wayland + "\" (WAYLAND_DISPLAY)");
    return named;
}

// Started where SDL finds no display, the driver it falls back to has no GL
// that GLEW can load, there is no driver at all, or the display has no GL
// window for SDL (an X server without GLX, or without a visual GLX draws
// on, or of a depth SDL's video refuses): say so, beside the renderer's
// message, with the display that could not be opened and SDL's own reason.
void explain_no_display(const char *init_error, const char *window_error)
{
    const char *driver = SDL_GetCurrentVideoDriver();
    const std::string named = displays_not_opened(driver);
    const std::string need = named.empty() ? "a display is needed (DISPLAY or WAYLAND_DISPLAY)"
                                           : "SDL could not open " + named;
    const char *x = getenv("DISPLAY");
    // The X display opens, but SDL's video does not start on it (SDL 3
    // refuses an X server of depth 8 at its start), or makes no GL window.
    const bool no_x_window =
        !driver ? named.empty() && x && *x : *window_error && strcmp(driver, "x11") == 0;
    if (no_x_window)
        warnx("SDL could not make a GL window on the X display \"%s\": %s", x ? x : "",
              driver ? window_error : init_error);
    else if (!driver)
        warnx("SDL started no video driver (%s): %s", init_error, need.c_str());
    else if (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)
        warnx("SDL chose the video driver \"%s\", which shows no window: %s", driver, need.c_str());
    else if (*window_error)
        warnx("SDL could not make a GL window on the %s display: %s", driver, window_error);
}

// The window on the X server, where SDL shows it through X11; no display
// elsewhere (Wayland, where the program sizes its buffers itself).
struct x11_window {
    Display *display = nullptr;
    Window window = 0;
};

x11_window x11_of(SDL_Window *win)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11)
        return {};
    return {info.info.x11.display, info.info.x11.window};
}

// The X window's size as the server has it now: false without X, or where
// the server cannot say.
bool x_size(const x11_window &x, unsigned int *w, unsigned int *h)
{
    Window root;
    int at_x, at_y;
    unsigned int border, depth;
    return x.display &&
           XGetGeometry(x.display, x.window, &root, &at_x, &at_y, w, h, &border, &depth);
}

// The window's size as the X server has it now, which is what GL sizes its
// buffers by; SDL's own is that of the last event it read, behind the
// server's while another client resizes the window. SDL's on Wayland.
void window_size(SDL_Window *win, const x11_window &x, int *w, int *h)
{
    SDL_GetWindowSize(win, w, h);
    unsigned int gw, gh;
    if (x_size(x, &gw, &gh)) {
        *w = (int)gw;
        *h = (int)gh;
    }
}

// Made larger than GL can present by a client that ignores the maximum size:
// the window goes back to its maximum size, whose own events redraw it.
void size_back(SDL_Window *win, int w, int h)
{
    int max_w, max_h;
    ren_max_size(&max_w, &max_h);
    SDL_SetWindowSize(win, std::min(w, max_w), std::min(h, max_h));
}

// The largest window GL's context is made at. GL's own limits are known
// only once the context exists, and from then on GL may size its buffers by
// the window: this is the largest viewport drivers give, far below the 2^30
// pixels at which Mesa's software driver's buffer size overflows 32 bits
// (and the driver writes past the buffer it got).
constexpr int start_side_max = 16384;

// A client told of the window by its creation (CreateNotify) may resize it
// while it is still hidden, before its maximum size is set. Such a client
// acts within a millisecond or two, and the rest of SDL's window creation is
// quicker: read at once, the size misses that resize, which then lands while
// GL makes its context. So the size is read start_settle_ms after the
// creation, a small part of GL's start-up. Beyond start_side_max the window
// goes back to the size it was made at, w x h (SDL may size it again, to its
// own record clamped to the maximum size, when that is set: within the bound
// too), and the server is asked again until it has that size (a window
// manager grants the request in its own time; a second or so at most, then
// start-up goes on as it is).
constexpr int start_settle_ms = 20;

void fit_before_gl(const x11_window &x, int w, int h)
{
    if (x.display) {
        XSync(x.display, False);
        usleep(start_settle_ms * 1000);
    }
    for (int tries = 0; x.display && tries < 200; tries++) {
        unsigned int now_w, now_h;
        if (!x_size(x, &now_w, &now_h) || (now_w <= start_side_max && now_h <= start_side_max))
            return;
        XResizeWindow(x.display, x.window, (unsigned int)w, (unsigned int)h);
        XSync(x.display, False);
        usleep(5000);
    }
}

// Draws a frame at the window's size: true, or false when the window is
// larger than GL can present (it is then sized back, and drawn on the events
// that brings) or GL ran out of memory for its buffers.
bool redraw(SDL_Window *win, const x11_window &x, const char *str)
{
    // GL reads the window's size again at the frame's first draw, and nothing
    // holds the X server between that read and this one: a hold there made
    // every other client wait on the driver's buffer work, and on Xwayland it
    // holds no one. So the pass's new glyphs are rasterised, uploaded and
    // written before the size read, and the gap another client's resize can
    // fall into stays about a millisecond (a size GL cannot present landing
    // there can still reach Mesa's software driver's overflow). Without X
    // (Wayland) the program sizes its buffers itself, and the pass does that
    // work itself.
    if (x.display)
        ren_prepare_text(str);
    int w, h;
    window_size(win, x, &w, &h);
    if (!ren_can_present(w, h)) {
        size_back(win, w, h); // the software swap would abort or crash
        return false;
    }
    // The size read now: sizing the window back may bring no size event of
    // its own, SDL having recorded the size already.
    ren_update_viewport(w, h);
    ren_clear_out_of_memory(); // what an earlier frame left is not this one's
    ren_render_text(str, 0, 0, 100, 100, 12);
    flush_output(); // before the swap, which may wait for the display
    if (ren_out_of_memory())
        return false; // no whole frame to show
    SDL_GL_SwapWindow(win);
    return true;
}

// SDL wakes its own event wait by a message to its window, sent on a second
// X connection, also when the close button's message is what woke it. The
// server may take that message after the window's destruction on the first
// connection, and the BadWindow error it then reports, read in SDL_Quit,
// would end the program with status 1 by Xlib's default handler. That error
// alone is ignored. An error while the window and the renderer are made is
// GL's that cannot be had (an indirect GLX context asked of a server that
// allows none, which SDL asks for as it makes the window): start-up's
// failure, said as one, with status 1. Any other goes to Xlib's handler, as
// before.
XErrorHandler xlib_default = nullptr;
bool starting = false;

// The failed request's name, as Xlib's own report gives it: "X_GLXCreateContext
// (GLX 150.3)". An extension's name is asked on a connection of its own, since
// an error handler may send nothing on the one whose error it handles.
std::string request_name(Display *d, const XErrorEvent *e)
{
    char name[128] = "", key[160];
    snprintf(key, sizeof key, "%d", e->request_code);
    if (e->request_code < 128) {
        XGetErrorDatabaseText(d, "XRequest", key, "", name, sizeof name);
        return std::string(*name ? name : "request") + " (" + key + ")";
    }
    std::string extension;
    if (Display *other = XOpenDisplay(DisplayString(d))) {
        int count = 0;
        char **names = XListExtensions(other, &count);
        for (int i = 0; i < count && extension.empty(); i++) {
            int major, event, error;
            if (XQueryExtension(other, names[i], &major, &event, &error) &&
                major == e->request_code)
                extension = names[i];
        }
        XFreeExtensionList(names);
        XCloseDisplay(other);
    }
    snprintf(key, sizeof key, "%s.%d", extension.c_str(), e->minor_code);
    if (!extension.empty())
        XGetErrorDatabaseText(d, "XRequest", key, "", name, sizeof name);
    return std::string(*name ? name : "request") + " (" +
           (extension.empty() ? "" : extension + " ") + std::to_string(e->request_code) + "." +
           std::to_string(e->minor_code) + ")";
}

int x_error(Display *d, XErrorEvent *e)
{
    if (e->error_code == BadWindow && e->request_code == X_SendEvent)
        return 0;
    if (!starting)
        return xlib_default(d, e);
    char text[256] = "";
    XGetErrorText(d, e->error_code, text, sizeof text);
    printf("renderer init error: %s failed: %s\n", request_name(d, e).c_str(), text);
    flush_output();
    exit(1);
}

// Whether an expose or a size change for the window is already queued.
bool expose_queued()
{
    SDL_PumpEvents();
    SDL_Event queued[32];
    int n = SDL_PeepEvents(queued, 32, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; i++) {
        Uint8 ev = queued[i].window.event;
        if (ev == SDL_WINDOWEVENT_EXPOSED || ev == SDL_WINDOWEVENT_SIZE_CHANGED ||
            ev == SDL_WINDOWEVENT_RESIZED)
            return true;
    }
    return false;
}

// SDL 2.32 and sdl2-compat start only their x11 driver for a program that
// links GLEW, taking GLEW for GLX only; this one also runs on EGL (Wayland).
// Unless the user chose a driver, SDL's usual order is asked for, at a
// priority that wins over that guess.
void choose_video_drivers()
{
    const char *chosen = getenv("SDL_VIDEODRIVER");
    if (!chosen || !*chosen)
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11,wayland,offscreen", SDL_HINT_OVERRIDE);
}

// SDL's video, with the program's hints and GL attributes set; SDL's error
// text where it failed to start, empty where it started. Its results go
// unchecked else: a failure here leaves no window, which ren_init reports
// as "Invalid or NULL arguments", and explain_no_display says why.
std::string start_video()
{
    choose_video_drivers();
    const bool video = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    const std::string init_error = video ? "" : SDL_GetError();
    SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    // No depth buffer: the program draws no depth (the test is off), and
    // SDL's default one costs the window's size again in GL's buffers at
    // every resize. Asked before the window, whose visual (X11) or surface
    // (Wayland) the context takes.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    return init_error;
}

// The demo's window, as start-up leaves it to the event loop.
struct demo_window {
    SDL_Window *win = nullptr;
    x11_window x;
    bool wayland = false;
};

// The window made hidden, the renderer started on it, and the window shown
// once its maximum size is set: another client resizing it beyond what GL
// can present before that would leave start-up's GL out of memory, and a
// window manager would have no maximum to keep to. False after saying why
// the renderer did not start.
bool start_window(demo_window *d, const std::string &init_error)
{
    starting = true;
    d->win = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 500,
                              500, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    const std::string window_error = d->win ? "" : SDL_GetError();
    d->x = d->win ? x11_of(d->win) : x11_window{};
    fit_before_gl(d->x, 500, 500);
    const int started = ren_init(d->win);
    starting = false;
    if (started != 0) {
        printf("renderer init error: %s\n", ren_strerror());
        flush_output();
        explain_no_display(init_error.c_str(), window_error.c_str());
        return false;
    }
    int max_w, max_h;
    ren_max_size(&max_w, &max_h);
    SDL_SetWindowMaximumSize(d->win, max_w, max_h);
    SDL_ShowWindow(d->win);
    // SDL's Wayland driver drops a maximum set while the window is hidden,
    // having no toplevel to send it to: set again, it reaches the compositor.
    const char *driver = SDL_GetCurrentVideoDriver();
    d->wayland = driver && strcmp(driver, "wayland") == 0;
    if (d->wayland)
        SDL_SetWindowMaximumSize(d->win, max_w, max_h);
    flush_output();
    return true;
}

// Redraws str on the window's events until the window is closed: the exit
// status, 1 when SDL stops giving events.
int run_events(const demo_window &d, const char *str)
{
    SDL_Event e;
    bool drawn = false;
    auto draw = [&] { drawn = redraw(d.win, d.x, str) || drawn; };
    for (;;) {
        if (!SDL_WaitEvent(&e)) {
            // No event will come: stop rather than spin on a stale one.
            fprintf(stderr, "SDL_WaitEvent failed: %s\n", SDL_GetError());
            return 1;
        }
        if (e.type == SDL_QUIT)
            return 0;
        if (e.type != SDL_WINDOWEVENT)
            continue;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
            // On X11 the expose that waits draws the first frame. On Wayland
            // the compositor maps the window with its first frame, which may
            // come before any expose; and one drawn on an expose may never
            // show (weston, under libdecor's decorations, until the window
            // commits again): so it is drawn here too.
            if ((d.wayland || !drawn) && !expose_queued())
                draw();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // libdecor draws the title bar anew for the window's state, and
            // the compositor shows it with the window's next frame alone.
            if (d.wayland)
                draw();
            break;
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            ren_update_viewport(e.window.data1, e.window.data2);
            [[fallthrough]];
        case SDL_WINDOWEVENT_EXPOSED:
            draw();
            break;
        default:
            break;
        }
    }
}

} // namespace

int main()
{
    if (!std_fds_valid())
        return 1;
    signal(SIGPIPE, SIG_IGN); // a write to a pipe whose reader quit fails with EPIPE
    // Written out by flush_output alone, once a redraw's lines are whole.
    open_output();
    xlib_default = XSetErrorHandler(x_error); // before SDL keeps it as its own fallback

    const std::string init_error = start_video();
    demo_window d;
    if (!start_window(&d, init_error))
        return 1;
    const int status = run_events(d, "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì");

    ren_free();
    SDL_DestroyWindow(d.win);
    SDL_Quit();
    return status;
}
