// The plainest loop the text pass's layout could be: the tests' plain
// layout (support/reference/text_reference.h: one u8_mbtouc a code point)
// with the glyph run and six vtstack_push a glyph, its corners summed field
// by field, no lanes. Timed against ImGui's AddText beside the program's own loop
// (layout_imgui.cpp): the devices of ren_text.cpp's loop stay only while
// this one takes more than half of AddText's time.
#include "reference/text_reference.h"
#include "text_bench.h"

int bench_layout_plain(const char *str, int x, int y, int (*on_new_glyph)(const font_glyph *))
{
    font_run run = font_run_begin(ren.font);
    auto glyph = [&](ucs4_t cp) -> const font_glyph * {
        int updated;
        const font_glyph *g = font_run_glyph(&run, cp, &updated);
        if (updated) {
            font_run_end(run);
            if (!g || on_new_glyph(g) != 0) {
                vtstack_clear(&ren.font_stack);
                ren_errno = g ? REN_TEXTURE : REN_FONT;
                return nullptr;
            }
            font_run_resume(&run);
        }
        return g;
    };
    auto place = [](const font_glyph &g, int32_t l, int32_t t) {
        const auto r = (int32_t)((uint32_t)l + g.w), b = (int32_t)((uint32_t)t + g.h);
        const auto u0 = (int32_t)g.u, u1 = (int32_t)(g.u + g.w);
        const auto v0 = (int32_t)g.v, v1 = (int32_t)(g.v + g.h);
        v_text corner[4] = {{{{l}, {b}}, {{u0}, {v1}}},
                            {{{r}, {b}}, {{u1}, {v1}}},
                            {{{r}, {t}}, {{u1}, {v0}}},
                            {{{l}, {t}}, {{u0}, {v0}}}};
        for (int i : {0, 1, 2, 0, 2, 3})
            vtstack_push(&ren.font_stack, &corner[i]);
    };
    if (plain_layout(str, x, y, ren.font->glyph_max_h, glyph, place) != 0)
        return -1; // the run has ended
    font_run_end(run);
    return 0;
}
