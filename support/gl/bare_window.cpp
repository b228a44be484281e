// The smallest program of the same kind: an SDL2 window with a GL context
// that clears and swaps on every expose and resize, printing the same two
// lines per redraw. The benchmarks and the long run compare against it.
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <cstdio>
#include <cstdlib>

int main()
{
    // The program's driver order, so that both start the same driver (SDL 3
    // would otherwise try Wayland first and print why it cannot).
    const char *chosen = getenv("SDL_VIDEODRIVER");
    if (!chosen || !*chosen)
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11,wayland,offscreen", SDL_HINT_OVERRIDE);
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0); // the program's attributes: like buffers
    SDL_Window *win =
        SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 500, 500,
                         SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    SDL_GLContext gl = win ? SDL_GL_CreateContext(win) : nullptr;
    if (!gl)
        return 1;
    glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
    SDL_Event e;
    int w = 500, h = 500;
    while (SDL_WaitEvent(&e) && e.type != SDL_QUIT) {
        if (e.type != SDL_WINDOWEVENT)
            continue;
        if (e.window.event == SDL_WINDOWEVENT_RESIZED ||
            e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            w = e.window.data1;
            h = e.window.data2;
        } else if (e.window.event != SDL_WINDOWEVENT_EXPOSED) {
            continue;
        }
        printf("rendering text: Ciao Mamma!\nprova: \n");
        glViewport(0, 0, w, h);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(win);
    }
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
}
