// The program's own memory: the allocations a redraw of cached text makes
// (none is wanted), the heap its code holds from start-up to the first frame,
// and what that heap is made of: the font file, the atlas, and the atlas
// image's write at its peak. The allocation hooks replace malloc for the
// whole executable.
#include <algorithm>
#include <iterator>

#include "runtime/alloc_hooks.h"
#include "text_bench.h"

namespace {

long held_after_start; // bytes the program's code holds after its first frame

} // namespace

void bench_memory_track(bool on)
{
    alloc_hooks::tracking = on;
    if (!on)
        held_after_start = alloc_hooks::held;
}

void bench_memory()
{
    bench_warm();
    alloc_hooks::ours = alloc_hooks::total = 0;
    alloc_hooks::counting = true;
    for (int i = 0; i < 1000; i++)
        ren_render_text(bench_demo, 0, 0, 100, 100, 12);
    alloc_hooks::counting = false;
    bench_report("redraw_allocations_ours", rounds_of({(double)alloc_hooks::ours}));
    bench_report("redraw_allocations_driver",
                 rounds_of({(double)(alloc_hooks::total - alloc_hooks::ours)}));
    bench_report("own_heap_peak_kib", rounds_of({(double)alloc_hooks::peak / 1024}));
    bench_report("own_heap_held_kib", rounds_of({(double)held_after_start / 1024}));
    // One rewrite of the atlas image tracked alone, from an empty table: the
    // blocks of start-up were left in it untracked.
    std::fill(std::begin(alloc_hooks::blocks), std::end(alloc_hooks::blocks), alloc_hooks::block{});
    alloc_hooks::held = alloc_hooks::peak = 0;
    alloc_hooks::tracking = true;
    font_dump(ren.font, "./atlas.png");
    alloc_hooks::tracking = false;
    bench_report("own_heap_png_kib", rounds_of({(double)alloc_hooks::peak / 1024}));
    bench_report("own_heap_font_file_kib", rounds_of({(double)ren.font->file_size / 1024}));
    bench_report("own_heap_atlas_kib",
                 rounds_of({(double)ren.font->width * ren.font->height / 1024}));
}
