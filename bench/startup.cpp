// Start-up to the first frame and peak resident memory of whole processes
// under the X server: the program against the bare SDL2 + GL window, in
// alternating rounds (rounds.h), after a warm-up. Then where the program's
// start-up goes, its steps timed one by one in this process.
//   startup PROGRAM BARE RUN_DIR [ROUNDS]   prints rounds.h's lines
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "files/run_dir.h"
#include "reference/text_reference.h"
#include "ren_internal.h"
#include "rounds.h"
#include "util.h"
#include "x11/xwin.h"
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using clk = rounds_clock;

namespace {

double ms_since(clk::time_point t)
{
    return std::chrono::duration<double, std::milli>(clk::now() - t).count();
}

struct run {
    double first_frame_ms = -1;
    long peak_rss_kib = -1;
};

// Starts prog in dir, waits for its first frame on the screen, closes it.
run measure(Display *d, const char *prog, const fs::path &dir)
{
    run r;
    auto t0 = clk::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !freopen("/dev/null", "w", stdout))
            _exit(127);
        execl(prog, prog, (char *)nullptr);
        _exit(127);
    }
    if (Window w = xwin_find(d, "test render", 20000)) {
        // The bottom-right pixel turns to the clear grey with the first swap.
        for (int i = 0; i < 20000; i++) {
            XImage *img = XGetImage(d, w, 499, 499, 1, 1, AllPlanes, ZPixmap);
            unsigned long p = img ? XGetPixel(img, 0, 0) : 0;
            if (img)
                XDestroyImage(img);
            if (((p >> 16) & 0xff) >= 70 && ((p >> 16) & 0xff) <= 84) {
                r.first_frame_ms = ms_since(t0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        xwin_close(d, w);
    }
    int status;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.peak_rss_kib = ru.ru_maxrss;
    return r;
}

// Where the figures go: standard output as it was at the start; the renderer's
// own printout goes to /dev/null.
FILE *out;

// A step's line: one figure, in ms.
void step(const char *name, double ms) { rounds_print(out, name, rounds_of({ms})); }

// The program's start-up steps, one at a time, as ren_init makes them.
void steps(const fs::path &dir)
{
    fs::current_path(dir);
    auto t = clk::now();
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0); // as the program asks
    SDL_Window *win =
        SDL_CreateWindow("steps", 0, 0, 500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext gl = SDL_GL_CreateContext(win);
    step("step_sdl_and_context_ms", ms_since(t));
    t = clk::now();
    glewInit();
    step("step_glew_ms", ms_since(t));
    t = clk::now();
    font_atlas *font = font_init();
    font_load(font, ren_font_path, ren_font_size);
    step("step_font_load_ms", ms_since(t));
    t = clk::now();
    font_dump(font, ren_atlas_path);
    step("step_png_write_ms", ms_since(t));
    t = clk::now();
    GLuint prog = ren_compile_program(ren_vertex_shader_path, ren_fragment_shader_path);
    glFinish();
    step("step_shader_compile_ms", ms_since(t));
    (void)prog;
    font_free(font);
    SDL_GL_DeleteContext(gl);

    // The whole start-up and the first pass, through the renderer itself.
    t = clk::now();
    if (ren_init(win) != 0) {
        fprintf(stderr, "bench_startup: renderer init error: %s\n", ren_strerror());
        exit(1);
    }
    step("step_ren_init_ms", ms_since(t));
    t = clk::now();
    ren_render_text(demo_text, 0, 0, 100, 100, 12);
    SDL_GL_SwapWindow(win);
    glFinish();
    double first = ms_since(t);
    t = clk::now();
    ren_render_text(demo_text, 0, 0, 100, 100, 12);
    SDL_GL_SwapWindow(win);
    glFinish();
    double second = ms_since(t);
    step("step_first_pass_ms", first);
    step("step_cached_pass_ms", second);
    ren_free();
    SDL_DestroyWindow(win);
    SDL_Quit();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const int rounds = argc > 4 ? atoi(argv[4]) : 7;
    out = fdopen(dup(STDOUT_FILENO), "w");
    if (!out || !freopen("/dev/null", "w", stdout))
        return 1;
    fs::path dir = make_run_dir("bench_startup", argv[3]);
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    measure(d, argv[1], dir); // warm-up: caches, the X server, the driver's files
    measure(d, argv[2], dir);
    // One process a run: a side's "seconds" are its time to the first frame.
    std::vector<double> ours_kib, bare_kib;
    auto process = [&](const char *prog, std::vector<double> &kib) {
        return rounds_side([&, prog](int) {
            const run r = measure(d, prog, dir);
            kib.push_back((double)r.peak_rss_kib);
            return r.first_frame_ms / 1e3;
        });
    };
    rounds_print(out, "startup_ms",
                 rounds_alternate(process(argv[1], ours_kib), 1, process(argv[2], bare_kib), 1,
                                  rounds, 1e3));
    // What /usr/bin/time -v reports as its maximum resident set.
    rounds_print(out, "peak_rss_kib", rounds_paired(ours_kib, bare_kib));
    XCloseDisplay(d);
    steps(dir);
    fs::remove_all(dir);
    return 0;
}
