// The text pass's layout on arbitrary bytes: decoding, control characters,
// line handling and the pushes, through the same function the pass uses,
// held to the same layout written the plain way.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "reference/layout_check.h"
#include "ren_internal.h"

namespace {
int new_glyphs;
int count_new_glyph(const font_glyph *)
{
    new_glyphs++;
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ren.font = font_init();
    if (font_load(ren.font, FUZZ_FONT, 20) != 0)
        abort();
    return 0;
}

// Input: the pen's start as two 16-bit values, then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const int x = (int16_t)(data[0] | data[1] << 8), y = (int16_t)(data[2] | data[3] << 8);
    const std::string text((const char *)data + 4, size - 4); // a zero byte ends it, as in C
    // The same text laid out the plain way from the same state leaves the
    // same stack, cache, map and atlas, with the same new glyphs.
    const layout_state from = layout_save();
    new_glyphs = 0;
    const int plain_ret = layout_plain(text.c_str(), x, y, count_new_glyph);
    const int plain_new = new_glyphs;
    const layout_state plain = layout_save();
    layout_restore(from);
    new_glyphs = 0;
    if (ren_layout_text(text.c_str(), x, y, count_new_glyph) != 0)
        abort(); // the atlas always gives a glyph
    if (plain_ret != 0 || new_glyphs != plain_new || !(layout_save() == plain))
        abort();
    const vtstack &s = ren.font_stack;
    if (s.idx % 6 != 0 || (size_t)s.idx / 6 > text.size())
        abort(); // six vertices per drawn code point, at most one per byte
    for (int i = 0; i < s.idx; i++)
        if (s.items[i].uv.u < 0 ||
            (uint32_t)s.items[i].uv.u > ren.font->width + ren.font->glyph_max_w ||
            s.items[i].uv.v < 0 ||
            (uint32_t)s.items[i].uv.v > ren.font->height + ren.font->glyph_max_h)
            abort(); // every texel coordinate on (or just past) the atlas
    vtstack_clear(&ren.font_stack);
    return 0;
}
