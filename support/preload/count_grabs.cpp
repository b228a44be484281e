// Preloaded into the program: counts its XGrabServer calls by the object
// that made them, each passed on to Xlib. The file TR_GRAB_COUNT names holds
// the program's own grabs on its first line, and a line "N LIBRARY" for each
// library that grabbed (SDL 3 grabs once at start-up, as sdl2-compat runs
// it on Debian 14); it is written at load and
// again at each grab, so that it shows the preload was in the program even
// when nothing grabbed.
#include <X11/Xlib.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>
#include <unistd.h>

namespace {

auto real_grab = (int (*)(Display *))dlsym(RTLD_NEXT, "XGrabServer");
int program_grabs = 0;
std::map<std::string, int> library_grabs;

void keep_count()
{
    const char *path = getenv("TR_GRAB_COUNT");
    if (FILE *f = path ? fopen(path, "w") : nullptr) {
        fprintf(f, "%d\n", program_grabs);
        for (const auto &[library, n] : library_grabs)
            fprintf(f, "%d %s\n", n, library.c_str());
        fclose(f);
    }
}

[[maybe_unused]] const bool loaded = (keep_count(), true);

// The executable's own path, as the loader names its object.
std::string executable()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, (size_t)n) : std::string();
}

} // namespace

extern "C" int XGrabServer(Display *d)
{
    Dl_info caller{};
    const bool known = dladdr(__builtin_return_address(0), &caller) && caller.dli_fname;
    // The executable's object is named by its path, or by "" in some loaders.
    if (!known || !*caller.dli_fname || executable() == caller.dli_fname)
        program_grabs++;
    else
        library_grabs[caller.dli_fname]++;
    keep_count();
    return real_grab(d);
}
