// Built into every executable of the sanitizer build: its default options,
// so that ctest, the tests' own child processes and a hand run agree.
// intercept_tls_get_addr=0: gcc 12's runtime guesses the bounds of a
// dlopened library's thread-local block (Mesa's) from the 16 bytes before
// it when it starts 16 bytes into a page, reads the allocator's chunk header
// there, and its leak check at exit crashes on the range it made up (in
// some runs, as the heap happens to lie). The block is malloc'd
// and reached through the thread's list of its blocks, so leaks are judged
// as before.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1:detect_leaks=1:intercept_tls_get_addr=0";
}

extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }

// Allocations that the GL driver (GLX's and EGL's), D-Bus, the X and
// Wayland libraries and the fonts of libdecor's title bar (fontconfig,
// pango) keep for the life of the process (SDL leaves its Wayland objects
// when the compositor has gone); nothing of the project's own.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:swrast_dri\n"
           "leak:libgallium\n"
           "leak:libLLVM\n"
           "leak:libGLX\n"
           "leak:libGLdispatch\n"
           "leak:libEGL_mesa\n"
           "leak:libwayland-client\n"
           "leak:libdecor\n"
           "leak:libfontconfig\n"
           "leak:libpango\n"
           "leak:libX11\n"
           "leak:libxcb\n"
           "leak:libSDL2\n"
           "leak:libdbus\n";
}

// LeakSanitizer reports at exit and names an allocation's module from the
// addresses it recorded; a library unloaded by then (Mesa's driver goes when
// its display closes) shows as "<unknown module>", which no suppression can
// name, and its allocations become the program's leaks. In this build no
// library is unloaded: dlclose succeeds and leaves it mapped until exit,
// where its destructors run as for any library still loaded.
extern "C" int dlclose(void *) { return 0; }
