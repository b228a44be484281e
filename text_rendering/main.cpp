// The demo: one resizable window that redraws a fixed string whenever it is
// exposed or changes size, until it is closed.
#include <SDL2/SDL.h>
#include <cstdio>

#include "ren.h"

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
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            ren_update_viewport(e.window.data1, e.window.data2);
            [[fallthrough]];
        case SDL_WINDOWEVENT_EXPOSED:
            ren_render_text(str, 0, 0, 100, 100, 12);
            SDL_GL_SwapWindow(win);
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
