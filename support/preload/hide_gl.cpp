// Preloaded into the program by the tests: hides the GL entry point named by
// TR_HIDE_GL from GLEW, which looks every one up through
// glXGetProcAddressARB, as a context that lacks it would.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

using proc = void (*)();

extern "C" proc glXGetProcAddressARB(const unsigned char *name)
{
    static auto real = (proc(*)(const unsigned char *))dlsym(RTLD_NEXT, "glXGetProcAddressARB");
    const char *hide = getenv("TR_HIDE_GL");
    if (!real || (hide && strcmp((const char *)name, hide) == 0))
        return nullptr;
    return real(name);
}
