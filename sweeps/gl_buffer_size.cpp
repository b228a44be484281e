// The fault in Mesa's software window-system layer alone, without this
// program's code or any race, to report it with: an SDL window sized to
// W x H on the X server, a GL context made current on it (GL sizes its
// buffers then), one clear and one swap. dri_sw_displaytarget_create
// computes a buffer's size as an unsigned 32-bit stride * rows: at
// 32,767 x 32,767 llvmpipe pads the rows to 32,768 and the stride to 131,072
// bytes, the product 2^32 wraps to 0, and the rasteriser writes past the
// block it got (status 139 on Mesa 22.3.6, 25.0.7 and 26.1.6). DEPTH is the
// depth buffer's bits (default 24; 0: none, and then no GL error comes
// before the crash either).
//   build/sweeps/gl_buffer_size W H [DEPTH]     (on an X server: DISPLAY)
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <SDL2/SDL_syswm.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: gl_buffer_size W H [DEPTH]\n");
        return 2;
    }
    const int w = atoi(argv[1]), h = atoi(argv[2]), depth = argc == 4 ? atoi(argv[3]) : 24;
    if (w < 1 || h < 1 || w > 65535 || h > 65535) {
        fprintf(stderr, "gl_buffer_size: W and H from 1 to 65535\n");
        return 2;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "gl_buffer_size: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth);
    // SDL refuses to create a window beyond 16,384 a side; the X server
    // takes up to 65,535.
    SDL_Window *win =
        SDL_CreateWindow("gl_buffer_size", 0, 0, 100, 100, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!win || !SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) {
        fprintf(stderr, "gl_buffer_size: no X11 window: %s\n", SDL_GetError());
        return 1;
    }
    XResizeWindow(info.info.x11.display, info.info.x11.window, (unsigned)w, (unsigned)h);
    XSync(info.info.x11.display, False);
    SDL_GLContext gl = SDL_GL_CreateContext(win);
    if (!gl) {
        fprintf(stderr, "gl_buffer_size: no GL context: %s\n", SDL_GetError());
        return 1;
    }
    printf("GL %s, %s; window %d x %d, depth buffer %d bits\n",
           (const char *)glGetString(GL_VERSION), (const char *)glGetString(GL_RENDERER), w, h,
           depth);
    fflush(stdout);
    glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const GLenum error = glGetError();
    printf("glClear: GL error 0x%x\n", error);
    fflush(stdout);
    SDL_GL_SwapWindow(win);
    glFinish();
    printf("swapped\n");
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
}
