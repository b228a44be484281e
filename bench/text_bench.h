// What the text benchmarks share. bench_text runs them in one process on a
// real GL context (under Xvfb, by bench.sh), one file a peer or topic, each
// offering one function that takes its figures and reports them through
// bench_report. Every figure uses DejaVu Sans Mono at a pixel height of 20:
// stb_truetype and ImGui scale the ascent-to-descent span to 20 px, FreeType
// and SDL_ttf the em.
#pragma once

#include <SDL2/SDL.h>
#include <functional>
#include <string>

#include "ren_internal.h"
#include "rounds.h"

extern const char *const bench_demo; // the demo's string
extern SDL_Window *bench_window;     // 500 x 500, the renderer's

// n printable ASCII glyphs, a line feed after every 80.
std::string bench_ascii(int n);

int bench_no_upload(const font_glyph *); // an on_new_glyph that uploads nothing

// The demo's glyphs cached again, should earlier figures have evicted them.
void bench_warm();

// A job on the context run reps times: the CPU time of its calls, the GPU's
// work finished after each run, outside the timed part.
rounds_side bench_gl_timed(std::function<void()> job);

// Whether the figure is wanted (its name holds bench_text's --pairs text).
bool bench_wanted(const std::string &name);

// The figure's line, to bench_text's --rounds_out file, when it is wanted.
void bench_report(const std::string &name, const rounds_figure &f);

// Ours against the peer in alternating rounds, each side calibrated to
// about target seconds a round; reported per item in ns.
void bench_pair(const std::string &name, double items, const rounds_side &ours,
                const rounds_side &peer, int rounds = 31, double target = 0.01);

// One side alone, the same way.
void bench_alone(const std::string &name, double items, const rounds_side &side, int rounds = 31,
                 double target = 0.01);

// ---- The topics, in the order bench_text takes them ----
// The program's own heap from start-up to the first frame (memory.cpp):
// tracked between the two calls.
void bench_memory_track(bool on);
void bench_layout_imgui(); // cached layout and whole pass against ImGui
// The plainest layout loop (layout_plain.cpp), as ren_layout_text is called.
int bench_layout_plain(const char *str, int x, int y, int (*on_new_glyph)(const font_glyph *));
void bench_demo_sdl_ttf();        // the demo's redraw against SDL_ttf, and its printout
void bench_frame();               // a redraw frame against a static buffer's
void bench_png(const char *name); // the atlas image's PNG write against zlib's deflate
void bench_parts();               // where the pass's time goes, one part at a time
void bench_memory();              // allocations in a redraw, the program's own heap
void bench_long_text();           // the longest real text at hand
void bench_miss_freetype();       // a glyph miss against FreeType's, and its upload
