// The text pass's benchmarks on a real GL context, in one process: the
// harness (the window, the renderer and what the topics share); the topics
// are a file each (text_bench.h lists them).
//   bench_text [--rounds_out=FILE] [--pairs=TEXT]   the figures (those whose
//   names hold TEXT) to FILE, standard error by default, one line each
#include <cstdio>
#include <filesystem>
#include <string>

#include "files/run_dir.h"
#include "reference/text_reference.h"
#include "text_bench.h"

namespace fs = std::filesystem;

const char *const bench_demo = demo_text;
SDL_Window *bench_window;

namespace {

FILE *rounds_out = stderr;
std::string only;

} // namespace

std::string bench_ascii(int n)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        s += (char)(33 + i % 94);
        if (i % 80 == 79)
            s += '\n';
    }
    return s;
}

int bench_no_upload(const font_glyph *) { return 0; }

void bench_warm() { ren_render_text(bench_demo, 0, 0, 100, 100, 12); }

rounds_side bench_gl_timed(std::function<void()> job)
{
    return [job = std::move(job)](int reps) {
        double sum = 0;
        for (int i = 0; i < reps; i++) {
            auto t = rounds_clock::now();
            job();
            sum += rounds_seconds_since(t);
            glFinish();
        }
        return sum;
    };
}

bool bench_wanted(const std::string &name) { return name.find(only) != std::string::npos; }

void bench_report(const std::string &name, const rounds_figure &f)
{
    if (bench_wanted(name))
        rounds_print(rounds_out, name, f);
}

void bench_pair(const std::string &name, double items, const rounds_side &ours,
                const rounds_side &peer, int rounds, double target)
{
    if (bench_wanted(name))
        bench_report(name, rounds_compare(ours, peer, rounds, target, 1e9 / items));
}

void bench_alone(const std::string &name, double items, const rounds_side &side, int rounds,
                 double target)
{
    if (bench_wanted(name))
        bench_report(name, rounds_alone(side, rounds, target, 1e9 / items));
}

namespace {

// The renderer runs in a directory of its own with its files, like the
// program; its heap tracked from start-up to the demo's first pass.
bool start(const fs::path &dir)
{
    fs::current_path(dir);
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0); // as the program asks
    bench_window = SDL_CreateWindow("bench", 0, 0, 500, 500, SDL_WINDOW_OPENGL);
    bench_memory_track(true);
    if (ren_init(bench_window) != 0) {
        fprintf(stderr, "renderer init error: %s\n", ren_strerror());
        return false;
    }
    bench_warm();
    bench_memory_track(false);
    // Said with the figures: what drew them.
    fprintf(rounds_out, "# renderer: %s, OpenGL %s\n", (const char *)glGetString(GL_RENDERER),
            (const char *)glGetString(GL_VERSION));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds_out=", 0) == 0) {
            rounds_out = fopen(arg.substr(13).c_str(), "w");
            if (!rounds_out)
                return 1;
        } else if (arg.rfind("--pairs=", 0) == 0) {
            only = arg.substr(8);
        } else {
            fprintf(stderr, "usage: bench_text [--rounds_out=FILE] [--pairs=TEXT]\n");
            return 2;
        }
    }
    // The pass prints every string: to /dev/null.
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    const fs::path dir = make_run_dir("bench_text", RUN_DIR);
    if (!start(dir))
        return 1;
    // The cached figures first, then the misses, which fill the atlas.
    bench_layout_imgui();
    bench_warm();
    bench_demo_sdl_ttf();
    bench_frame();
    bench_png("png_demo_atlas");
    bench_parts();
    bench_memory();
    bench_long_text();
    bench_miss_freetype();
    bench_png("png_full_atlas");
    fs::remove_all(dir);
    return 0;
}
