// Preloaded into the program by the tests: holds back the message that SDL
// sends its own window, on a second X connection, to wake its event wait
// ("_SDL_WAKEUP"), and sends it only once the window is destroyed. The X
// server may take the two connections' requests in that order by itself;
// here it always does. The file named by TR_LATE_WAKEUP_MARK is made when
// the held message has been sent.
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

Display *held_on = nullptr;
Window held_for = 0;
XEvent held;

auto real_send = (Status(*)(Display *, Window, Bool, long, XEvent *))dlsym(RTLD_NEXT, "XSendEvent");
auto real_destroy = (int (*)(Display *, Window))dlsym(RTLD_NEXT, "XDestroyWindow");

} // namespace

extern "C" Status XSendEvent(Display *d, Window w, Bool propagate, long mask, XEvent *e)
{
    if (e->type == ClientMessage &&
        e->xclient.message_type == XInternAtom(d, "_SDL_WAKEUP", True) && !held_on) {
        held_on = d;
        held_for = w;
        held = *e;
        return 1;
    }
    return real_send(d, w, propagate, mask, e);
}

extern "C" int XDestroyWindow(Display *d, Window w)
{
    const int r = real_destroy(d, w);
    if (held_on && w == held_for) {
        XSync(d, False); // the window is gone on the server
        real_send(held_on, held_for, False, NoEventMask, &held);
        XFlush(held_on);
        held_on = nullptr;
        if (const char *mark = getenv("TR_LATE_WAKEUP_MARK"))
            if (FILE *f = fopen(mark, "w"))
                fclose(f);
    }
    return r;
}
