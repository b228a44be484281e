// Start-up to the first frame and peak resident memory of whole processes
// under the X server: the program against the bare SDL2 + GL window,
// alternating, after a warm-up. Then where the program's start-up goes, its
// steps timed one by one in this process.
//   startup PROGRAM BARE RUN_DIR [PAIRS]   prints "name value" lines
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ren_internal.h"
#include "run_dir.h"
#include "util.h"
#include "xwin.h"
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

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
    r.peak_rss_kib = ru.ru_maxrss; // what /usr/bin/time -v reports as its maximum resident set
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// The program's start-up steps, one at a time, as ren_init makes them.
void steps(const fs::path &dir)
{
    fs::current_path(dir);
    auto t = clk::now();
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_Window *win =
        SDL_CreateWindow("steps", 0, 0, 500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext gl = SDL_GL_CreateContext(win);
    printf("step_sdl_and_context_ms %.3f\n", ms_since(t));
    t = clk::now();
    glewInit();
    printf("step_glew_ms %.3f\n", ms_since(t));
    t = clk::now();
    font_atlas *font = font_init();
    font_load(font, "./monospace.ttf", 20);
    printf("step_font_load_ms %.3f\n", ms_since(t));
    t = clk::now();
    font_dump(font, "./atlas.png");
    printf("step_png_write_ms %.3f\n", ms_since(t));
    t = clk::now();
    GLuint prog = ren_compile_program("./font_vertshader.glsl", "./font_fragshader.glsl");
    glFinish();
    printf("step_shader_compile_ms %.3f\n", ms_since(t));
    (void)prog;
    font_free(font);
    SDL_GL_DeleteContext(gl);

    // The whole start-up and the first pass, through the renderer itself.
    t = clk::now();
    ren_init(win);
    printf("step_ren_init_ms %.3f\n", ms_since(t));
    t = clk::now(); // the passes print their lines too: the figures are the "step_" lines
    ren_render_text("Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì", 0, 0, 100, 100, 12);
    SDL_GL_SwapWindow(win);
    glFinish();
    double first = ms_since(t);
    t = clk::now();
    ren_render_text("Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì", 0, 0, 100, 100, 12);
    SDL_GL_SwapWindow(win);
    glFinish();
    double second = ms_since(t);
    printf("step_first_pass_ms %.3f\n", first);
    printf("step_cached_pass_ms %.3f\n", second);
    ren_free();
    SDL_DestroyWindow(win);
    SDL_Quit();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const int pairs = argc > 4 ? atoi(argv[4]) : 7;
    fs::path dir = make_run_dir("bench_startup", argv[3]);
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    measure(d, argv[1], dir); // warm-up: caches, the X server, the driver's files
    measure(d, argv[2], dir);
    std::vector<double> ours_ms, bare_ms, ours_kib, bare_kib;
    for (int i = 0; i < pairs; i++) {
        run o = measure(d, argv[1], dir), b = measure(d, argv[2], dir);
        ours_ms.push_back(o.first_frame_ms);
        bare_ms.push_back(b.first_frame_ms);
        ours_kib.push_back((double)o.peak_rss_kib);
        bare_kib.push_back((double)b.peak_rss_kib);
    }
    printf("startup_ours_ms %.3f\nstartup_bare_ms %.3f\n", median(ours_ms), median(bare_ms));
    // The spread of the pairs' own ratios: each pair ran one after the other.
    std::vector<double> ratios;
    for (int i = 0; i < pairs; i++)
        ratios.push_back(ours_ms[i] / bare_ms[i]);
    printf("startup_ratio_median %.3f\nstartup_ratio_lo %.3f\nstartup_ratio_hi %.3f\n",
           median(ratios), *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()));
    printf("peak_rss_ours_kib %.0f\npeak_rss_bare_kib %.0f\n", median(ours_kib), median(bare_kib));
    XCloseDisplay(d);
    steps(dir);
    fs::remove_all(dir);
    return 0;
}
