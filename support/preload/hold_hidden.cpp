// Preloaded into the program: once SDL_CreateWindow has made its window,
// hidden, the program waits until another client has resized it on the
// server (from the size asked), for TR_HOLD_HIDDEN_MS at most, then goes on.
// A client that resizes the window when the server tells of its creation
// (CreateNotify) then always does so before the program reads the size.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace {

using create_fn = SDL_Window *(*)(const char *, int, int, int, int, Uint32);
auto real_create = (create_fn)dlsym(RTLD_NEXT, "SDL_CreateWindow");

bool resized(Display *d, Window win, int w, int h)
{
    Window root;
    int x, y;
    unsigned int gw, gh, border, depth;
    return XGetGeometry(d, win, &root, &x, &y, &gw, &gh, &border, &depth) &&
           ((int)gw != w || (int)gh != h);
}

} // namespace

extern "C" SDL_Window *SDL_CreateWindow(const char *title, int x, int y, int w, int h, Uint32 flags)
{
    SDL_Window *win = real_create(title, x, y, w, h, flags);
    const char *limit = getenv("TR_HOLD_HIDDEN_MS");
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!win || !limit || !SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11)
        return win;
    Display *d = info.info.x11.display;
    for (int ms = 0; ms < atoi(limit) && !resized(d, info.info.x11.window, w, h); ms += 2)
        usleep(2000);
    return win;
}
