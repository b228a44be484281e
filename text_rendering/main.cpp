// The demo: one resizable window that redraws a fixed string whenever it is
// exposed or changes size (and once when it is first shown), until it is
// closed.
#include <SDL2/SDL.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <fcntl.h>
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

// What was printed leaves at once, each redraw's two lines in one write, so
// that a signal ending the program (a closed terminal's SIGHUP) loses none of
// it. A write error (a reader that quit, a full disk) ends the printing, not
// the program: standard output goes to /dev/null from then on, with a word on
// standard error unless the reader merely quit, and said once even where
// /dev/null cannot be had.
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

// Started where SDL finds no display, the driver it falls back to has no GL
// that GLEW can load, or there is no driver at all: say so, beside the
// renderer's message.
void explain_no_display(const char *init_error)
{
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver)
        warnx("SDL started no video driver (%s): a display is needed (DISPLAY or "
              "WAYLAND_DISPLAY)",
              init_error);
    else if (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)
        warnx("SDL chose the video driver \"%s\", which shows no window: a display is needed "
              "(DISPLAY or WAYLAND_DISPLAY)",
              driver);
}

// Draws a frame at the window's size: true, or false when the window is
// larger than GL can present (it is then sized back, and drawn on the events
// that brings).
bool redraw(SDL_Window *win, const char *str)
{
    int w, h;
    SDL_GetWindowSize(win, &w, &h);
    if (!ren_can_present(w, h)) {
        // Made larger than GL can present by a client that ignores the
        // maximum size: no frame at that size (the software swap would abort
        // or crash), and the window goes back to its maximum size, whose own
        // events redraw it.
        int max_w, max_h;
        ren_max_size(&max_w, &max_h);
        SDL_SetWindowSize(win, std::min(w, max_w), std::min(h, max_h));
        return false;
    }
    // The size SDL has now: sizing the window back may bring no size event
    // of its own, SDL having recorded the size already.
    ren_update_viewport(w, h);
    ren_render_text(str, 0, 0, 100, 100, 12);
    flush_output(); // before the swap, which may wait for the display
    SDL_GL_SwapWindow(win);
    return true;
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

} // namespace

int main()
{
    if (!std_fds_valid())
        return 1;
    signal(SIGPIPE, SIG_IGN); // a write to a pipe whose reader quit fails with EPIPE

    // SDL's results go unchecked but for the video's error text: a failure
    // here leaves no window, which ren_init reports as "Invalid or NULL
    // arguments".
    choose_video_drivers();
    const bool video = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    const std::string init_error = video ? "" : SDL_GetError();
    SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    SDL_Window *win =
        SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 500, 500,
                         SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (ren_init(win) != 0) {
        printf("renderer init error: %s\n", ren_strerror());
        explain_no_display(init_error.c_str());
        return 1;
    }
    int max_w, max_h;
    ren_max_size(&max_w, &max_h);
    SDL_SetWindowMaximumSize(win, max_w, max_h);
    flush_output();

    const char *str = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";
    SDL_Event e;
    int status = 0;
    bool drawn = false;
    auto draw = [&] { drawn = redraw(win, str) || drawn; };
    for (;;) {
        if (!SDL_WaitEvent(&e)) {
            // No event will come: stop rather than spin on a stale one.
            fprintf(stderr, "SDL_WaitEvent failed: %s\n", SDL_GetError());
            status = 1;
            break;
        }
        if (e.type == SDL_QUIT)
            break;
        if (e.type != SDL_WINDOWEVENT)
            continue;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
            // On Wayland no expose comes before the window has a frame, and
            // the compositor maps it only then: the first frame is drawn
            // here, unless an expose already waits (as on X11).
            if (!drawn && !expose_queued())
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

    // On X11, SDL wakes its own wait with an event that a second connection
    // sends to the window, and one may still be on its way to the server.
    // Were the window destroyed first, the server would answer it with an X
    // error, which ends the program with status 1 as SDL closes that
    // connection. Events are let in until none came for 100 ms.
    for (int i = 0; i < 50 && SDL_WaitEventTimeout(&e, 100); i++)
        ;
    ren_free();
    SDL_DestroyWindow(win);
    SDL_Quit();
    return status;
}
