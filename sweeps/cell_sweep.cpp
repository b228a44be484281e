// The driver of sweeps/cell_sweep.sh (not run by ./test.sh): for each font
// file, every code point its cmap maps (and one it lacks, for glyph 0) is laid
// out by the text pass's own layout, and each quad's atlas box is compared
// with the cell it belongs to. A quad whose box reaches past the cell's right
// or bottom edge, or is inverted (right of it left of its left, from a broken
// glyph header), samples pixels of another cell.
//
//   cell_sweep FILE...
//     one line per file: "PATH: cell WxH, quads N, past their cell P
//     (inverted I): U+XXXX WxH ...", or "refused PATH"; then the totals.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistr.h>
#include <vector>

#include <stb/stb_truetype.h>

#include "font_check.h"
#include "ren_internal.h"

namespace {

int no_upload(const font_glyph *) { return 0; }

// The code points that the font's cmap maps to a glyph, as the atlas looks
// them up (the lookups that would read outside the cmap left out), and the
// first code point it lacks, drawn as glyph 0.
std::vector<ucs4_t> mapped_code_points(const font_atlas *atlas)
{
    const auto *data = (const uint8_t *)atlas->file;
    font_safety s;
    stbtt_fontinfo info{};
    std::vector<ucs4_t> cps;
    if (!font_check(data, atlas->file_size, &s) || !stbtt_InitFont(&info, data, s.start))
        return cps;
    bool lacking = false;
    for (ucs4_t cp = 0x20; cp <= 0x10FFFF; cp++) {
        if (cp == 0x7f || (cp >= 0xD800 && cp < 0xE000))
            continue; // a control, or no scalar value: never drawn
        const bool mapped =
            font_cmap_safe(s.cmap, data, cp) && stbtt_FindGlyphIndex(&info, (int)cp) != 0;
        if (mapped || !lacking)
            cps.push_back(cp);
        lacking |= !mapped;
    }
    return cps;
}

struct counts {
    long quads = 0, past = 0, inverted = 0;
};

// Lays out cps 64 at a time and counts the quads that sample outside their
// cell; the first few go to *examples.
counts sweep(const std::vector<ucs4_t> &cps, std::string *examples)
{
    counts c;
    const int cw = (int)ren.font->glyph_max_w, ch = (int)ren.font->glyph_max_h;
    for (size_t at = 0; at < cps.size(); at += 64) {
        std::string s;
        const size_t end = std::min(cps.size(), at + 64);
        for (size_t i = at; i < end; i++) {
            uint8_t b[8];
            s.append((const char *)b, (size_t)u8_uctomb(b, cps[i], sizeof b));
        }
        if (ren_layout_text(s.c_str(), 0, 0, no_upload) != 0 ||
            ren.font_stack.idx != 6 * (int)(end - at)) {
            fprintf(stderr, "layout failed at U+%04X\n", cps[at]);
            vtstack_clear(&ren.font_stack);
            continue;
        }
        for (size_t i = at; i < end; i++) {
            // The sixth vertex is the box's top-left corner, at the cell's
            // top-left texel; the second is its bottom-right.
            const v_text *q = &ren.font_stack.items[6 * (i - at)];
            const vec2_i tl = q[5].uv, br = q[1].uv;
            const int w = br.u - tl.u, h = br.v - tl.v;
            c.quads++;
            if (w >= 0 && h >= 0 && w <= cw && h <= ch)
                continue;
            c.inverted += w < 0 || h < 0;
            if (c.past++ < 6) {
                char e[48];
                snprintf(e, sizeof e, " U+%04X %dx%d", cps[i], w, h);
                *examples += e;
            }
        }
        vtstack_clear(&ren.font_stack);
    }
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    counts all;
    int files = 0, with_past = 0;
    for (int i = 1; i < argc; i++) {
        ren.font = font_init();
        if (font_load(ren.font, argv[i], 20) != 0) {
            printf("refused %s\n", argv[i]);
        } else {
            std::string examples;
            const counts c = sweep(mapped_code_points(ren.font), &examples);
            printf("%s: cell %ux%u, quads %ld, past their cell %ld (inverted %ld)%s\n", argv[i],
                   ren.font->glyph_max_w, ren.font->glyph_max_h, c.quads, c.past, c.inverted,
                   examples.c_str());
            all.quads += c.quads, all.past += c.past, all.inverted += c.inverted;
            files++;
            with_past += c.past > 0;
        }
        font_free(ren.font);
        ren.font = nullptr;
    }
    vtstack_free(&ren.font_stack);
    printf("files %d: quads %ld, past their cell %ld (inverted %ld), in %d files\n", files,
           all.quads, all.past, all.inverted, with_past);
    return 0;
}
