// Draws long texts as a user's program would, several passes each, and checks
// that every glyph on the screen shows its own pixels (support/reference/glyph_check.h).
// Run by sweeps/long_texts.sh under an X server; not part of the test suite.
// The text pass prints each text on standard output; the results go to
// standard error.
//   long_text_sweep FILE ...    prints one line per pass; exits 1 on a wrong glyph,
//                               2 when it cannot start or cannot read a text
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "files/run_dir.h"
#include "reference/glyph_check.h"
#include "ren_internal.h"

int main(int argc, char **argv)
{
    constexpr int width = 1260, height = 1000, passes = 3;
    const fs::path home = fs::current_path(), dir = make_run_dir("long_text_sweep", RUN_DIR);
    fs::current_path(dir);
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_Window *win = SDL_CreateWindow("long text sweep", 0, 0, width, height,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!win || ren_init(win) != 0) {
        fprintf(stderr, "long_text_sweep: cannot start the renderer: %s%s\n", ren_strerror(),
                x_server_hint());
        return 2;
    }
    ren_update_viewport(width, height);
    int grey = -1, failed = 0;
    for (int i = 1; i < argc; i++) {
        std::ifstream in(home / argv[i], std::ios::binary);
        if (!in) { // a text it cannot read is the sweep's failure, not an empty text
            fprintf(stderr, "long_text_sweep: cannot read %s\n", argv[i]);
            failed = 2;
            continue;
        }
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        const std::vector<ucs4_t> cps = drawn_code_points(text);
        const size_t distinct = std::set<ucs4_t>(cps.begin(), cps.end()).size();
        for (int pass = 1; pass <= passes; pass++) {
            draws = uploads = 0;
            drawn.clear();
            const auto start = std::chrono::steady_clock::now();
            ren_render_text(text.c_str(), 0, 0, 100, 100, 12);
            glFinish();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            const frame got = read_back(width, height);
            if (grey < 0)
                grey = got.at(width - 1, height - 1)[0]; // the clear colour, as stored
            const int wrong = count_drawn_wrong(cps, drawn, got, grey, ren.font);
            fprintf(stderr,
                    "%s: %zu glyphs (%zu distinct), pass %d: %d new, %d draw calls, %d drawn "
                    "wrong, %.0f ms\n",
                    argv[i], cps.size(), distinct, pass, uploads, draws, wrong, ms);
            if (wrong && !failed)
                failed = 1;
        }
    }
    ren_free();
    SDL_DestroyWindow(win);
    SDL_Quit();
    fs::current_path(home);
    fs::remove_all(dir);
    return failed;
}
