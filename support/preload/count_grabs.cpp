// Preloaded into the program: counts its XGrabServer calls, each passed on
// to Xlib, and keeps the count in the file TR_GRAB_COUNT names, written at
// load ("0") and again at each grab, so that the file shows the preload was
// in the program even when it never grabbed.
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

auto real_grab = (int (*)(Display *))dlsym(RTLD_NEXT, "XGrabServer");
int grabs = 0;

void keep_count()
{
    const char *path = getenv("TR_GRAB_COUNT");
    if (FILE *f = path ? fopen(path, "w") : nullptr) {
        fprintf(f, "%d\n", grabs);
        fclose(f);
    }
}

[[maybe_unused]] const bool loaded = (keep_count(), true);

} // namespace

extern "C" int XGrabServer(Display *d)
{
    grabs++;
    keep_count();
    return real_grab(d);
}
