// The longest real text at hand: Article 1 of the Universal Declaration of
// Human Rights in eighteen languages, Latin, Greek, Cyrillic, Armenian and
// Georgian scripts (long_text.txt, every glyph in DejaVu Sans Mono). Its code
// points are more than an epoch leaves unmarked slots for, so every pass
// rasterises some glyphs again: the pass's figures are taken from the second
// pass on.
#include <fstream>
#include <vector>

#include "text_bench.h"

namespace {

int rasterised;
int count_rasterised(const font_glyph *)
{
    rasterised++;
    return 0;
}

} // namespace

void bench_long_text()
{
    if (!bench_wanted("long_text"))
        return;
    std::ifstream in(LONG_TEXT);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> pass_ms;
    for (int i = 0; i < 6; i++) {
        auto t = rounds_clock::now();
        ren_render_text(text.c_str(), 0, 0, 100, 100, 12);
        glFinish();
        pass_ms.push_back(rounds_seconds_since(t) * 1e3);
    }
    const double first_ms = pass_ms[0];
    pass_ms.erase(pass_ms.begin());
    // The same passes without the uploads and PNG writes, counting the
    // glyphs rasterised.
    std::vector<double> layout_ms, counts;
    int glyphs = 0;
    for (int i = 0; i < 6; i++) {
        rasterised = 0;
        auto t = rounds_clock::now();
        ren_layout_text(text.c_str(), 0, 0, count_rasterised);
        layout_ms.push_back(rounds_seconds_since(t) * 1e3);
        counts.push_back(rasterised);
        glyphs = ren.font_stack.idx / 6;
        vtstack_clear(&ren.font_stack);
    }
    bench_report("long_text_glyphs", rounds_of({(double)glyphs}));
    bench_report("long_text_bytes", rounds_of({(double)text.size()}));
    bench_report("long_text_first_pass_ms", rounds_of({first_ms}));
    bench_report("long_text_pass_ms", rounds_of(pass_ms));
    bench_report("long_text_layout_ms", rounds_of(layout_ms));
    bench_report("long_text_rasterised", rounds_of(counts));
}
