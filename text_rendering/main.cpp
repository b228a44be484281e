// The demo: one resizable window that redraws a fixed string whenever it is
// exposed or changes size (and once when it is first shown), until it is
// closed.
#include <SDL2/SDL.h>
#include <cstdio>

#include "ren.h"

namespace {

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

} // namespace

int main()
{
    // SDL's results go unchecked: a failure here leaves no window, which
    // ren_init reports as "Invalid or NULL arguments".
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    SDL_Window *win =
        SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 500, 500,
                         SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (ren_init(win) != 0) {
        printf("renderer init error: %s\n", ren_strerror());
        return 1;
    }

    const char *str = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";
    SDL_Event e;
    int status = 0;
    bool drawn = false;
    auto draw = [&] {
        ren_render_text(str, 0, 0, 100, 100, 12);
        SDL_GL_SwapWindow(win);
        drawn = true;
    };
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

    ren_free();
    SDL_DestroyWindow(win);
    SDL_Quit();
    return status;
}
