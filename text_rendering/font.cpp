#include "font.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>
#include <vector>

#include "cache.h"
#include "util.h"

namespace {

struct font_priv {
    stbtt_fontinfo stb;
    float scale;
    uint8_t *bitmap; // one cell, row stride glyph_max_w
};

font_priv *priv_of(const font_atlas *atlas) { return (font_priv *)atlas->priv; }

// stb_truetype trusts the offsets and counts in a font file. font_check reads
// the same structures first and refuses a file in which any of them would
// lead outside the bytes, so that a truncated or corrupted font is refused
// instead of read out of bounds.
struct font_bytes {
    const uint8_t *p;
    uint64_t len;

    bool has(uint64_t off, uint64_t n) const { return off <= len && n <= len - off; }
    uint32_t u16(uint64_t off) const { return uint32_t{p[off]} << 8 | p[off + 1]; }
    uint32_t u32(uint64_t off) const { return u16(off) << 16 | u16(off + 2); }
};

struct table {
    uint64_t off = 0, len = 0;
};

// The first record with tag, as stb_truetype finds it; offset and length 0
// when absent. stb_truetype takes a table at offset 0 for an absent one too.
table find_table(const font_bytes &f, const char *tag)
{
    const uint32_t n = f.u16(4);
    for (uint32_t i = 0; i < n; i++) {
        uint64_t rec = 12 + 16 * uint64_t{i};
        if (memcmp(f.p + rec, tag, 4) == 0)
            return f.u32(rec + 8) ? table{f.u32(rec + 8), f.u32(rec + 12)} : table{};
    }
    return {};
}

// The cmap subtable stb_truetype picks (the last Unicode one), checked for
// every read its lookup can make.
bool check_cmap(const font_bytes &f, table cmap)
{
    if (cmap.len < 4)
        return false;
    const uint64_t end = cmap.off + cmap.len;
    const uint32_t n = f.u16(cmap.off + 2);
    if (4 + 8 * uint64_t{n} > cmap.len)
        return false;
    uint64_t map = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint64_t rec = cmap.off + 4 + 8 * uint64_t{i};
        uint32_t platform = f.u16(rec), encoding = f.u16(rec + 2);
        if (platform == STBTT_PLATFORM_ID_UNICODE ||
            (platform == STBTT_PLATFORM_ID_MICROSOFT &&
             (encoding == STBTT_MS_EID_UNICODE_BMP || encoding == STBTT_MS_EID_UNICODE_FULL)))
            map = cmap.off + f.u32(rec + 4);
    }
    if (map == 0 || map > UINT32_MAX || map + 4 > end)
        return false;
    auto within = [&](uint64_t off, uint64_t n) {
        return off >= map && off <= end && n <= end - off;
    };

    switch (f.u16(map)) {
    case 0:
        return within(map, std::max<uint32_t>(f.u16(map + 2), 6));
    case 6:
        return within(map, 10) && within(map, 10 + 2 * uint64_t{f.u16(map + 8)});
    case 4: {
        if (!within(map, 14))
            return false;
        const uint32_t segs = f.u16(map + 6) >> 1, range = f.u16(map + 8) >> 1;
        const uint32_t selector = f.u16(map + 10), shift = f.u16(map + 12) >> 1;
        // The binary search must stay among the segment ends.
        if (segs == 0 || range == 0 || selector > 15 || (1u << selector) != range ||
            range + shift > segs)
            return false;
        const uint64_t ends = map + 14, starts = ends + 2 * segs + 2;
        const uint64_t range_offsets = ends + 6 * uint64_t{segs} + 2;
        if (!within(ends, 8 * uint64_t{segs} + 2))
            return false;
        for (uint32_t i = 0; i < segs; i++) {
            uint32_t last = f.u16(ends + 2 * i), start = f.u16(starts + 2 * i);
            uint32_t ro = f.u16(range_offsets + 2 * i);
            if (ro != 0 && start <= last &&
                !within(range_offsets + 2 * i + ro, 2 * (uint64_t{last} - start) + 2))
                return false;
        }
        return true;
    }
    case 12:
    case 13:
        return within(map, 16) && within(map, 16 + 12 * uint64_t{f.u32(map + 12)});
    default:
        return false; // stb_truetype asserts on any other format
    }
}

// The outlines in glyf, read as stb_truetype reads them: every byte a
// simple glyph's points take lies inside the glyph, and composite glyphs
// form no cycle, nest at most 8 deep and expand to at most 2^18 points
// (stb_truetype follows components by recursion, without a limit, and holds
// all their points at once).
struct glyph_table {
    const font_bytes &f;
    uint64_t glyf, loca;
    uint32_t format, glyphs;
    std::vector<uint32_t>
        points; // per glyph: 0 not yet seen, 1 being expanded, else 2 + its points

    uint64_t location(uint32_t g) const
    {
        return format ? uint64_t{f.u32(loca + 4 * uint64_t{g})}
                      : 2 * uint64_t{f.u16(loca + 2 * uint64_t{g})};
    }

    // The points of the simple glyph at p, or -1 when they run past end.
    int simple_points(uint64_t p, uint64_t end, uint32_t contours) const
    {
        if (p + 2 * uint64_t{contours} + 2 > end)
            return -1;
        int64_t last = -1;
        std::vector<uint32_t> starts;
        for (uint32_t c = 0; c < contours; c++) {
            int64_t e = f.u16(p + 2 * c);
            if (e <= last)
                return -1;
            starts.push_back((uint32_t)(last + 1));
            last = e;
        }
        const uint32_t n = (uint32_t)last + 1;
        p += 2 * uint64_t{contours} + 2 + f.u16(p + 2 * uint64_t{contours});
        std::vector<uint8_t> flags(n);
        uint8_t flag = 0, repeat = 0;
        for (uint32_t i = 0; i < n; i++) {
            if (repeat == 0) {
                if (p >= end)
                    return -1;
                flag = f.p[p++];
                if (flag & 8) {
                    if (p >= end)
                        return -1;
                    repeat = f.p[p++];
                }
            } else {
                repeat--;
            }
            flags[i] = flag;
        }
        uint64_t coords = 0;
        for (uint8_t fl : flags)
            coords += (fl & 2 ? 1 : fl & 16 ? 0 : 2) + (fl & 4 ? 1 : fl & 32 ? 0 : 2);
        // A contour that starts off the curve makes stb_truetype read the
        // point after it, which must exist.
        for (uint32_t st : starts)
            if (!(flags[st] & 1) && st + 1 >= n)
                return -1;
        return coords <= end - p ? (int)n : -1;
    }

    // The points glyph g expands to, or -1 when it cannot be read safely.
    int expansions(uint32_t g, int depth)
    {
        if (g >= glyphs)
            return 0; // stb_truetype draws nothing for it
        if (points[g] == 1)
            return -1; // a cycle: g is being expanded already
        if (points[g] > 1)
            return (int)points[g] - 2;
        const uint64_t from = glyf + location(g), end = glyf + location(g + 1);
        int total = 0;
        if (from != end) {
            const int16_t contours = (int16_t)f.u16(from);
            if (contours > 0 && (total = simple_points(from + 10, end, (uint32_t)contours)) < 0)
                return -1;
            if (contours < 0) {
                if (depth >= 8)
                    return -1;
                points[g] = 1;
                for (uint64_t p = from + 10, more = 1; more;) {
                    if (p + 4 > end)
                        return -1;
                    const uint32_t flags = f.u16(p), child = f.u16(p + 2);
                    if (!(flags & 2))
                        return -1; // point matching: stb_truetype asserts
                    p += 4 + (flags & 1 ? 4 : 2) +
                         (flags & 8      ? 2
                          : flags & 0x40 ? 4
                          : flags & 0x80 ? 8
                                         : 0);
                    if (p > end)
                        return -1;
                    int n = expansions(child, depth + 1);
                    if (n < 0 || (total += n) > 1 << 18)
                        return -1;
                    more = flags & 0x20;
                }
            }
        }
        points[g] = (uint32_t)total + 2;
        return total;
    }
};

bool font_check(const uint8_t *data, int32_t size)
{
    if (size < 12)
        return false;
    const font_bytes f{data, (uint64_t)size};
    const uint32_t ntables = f.u16(4);
    if (ntables == 0 || !f.has(12, 16 * uint64_t{ntables}))
        return false;
    for (uint32_t i = 0; i < ntables; i++) {
        uint64_t rec = 12 + 16 * uint64_t{i};
        if (!f.has(f.u32(rec + 8), f.u32(rec + 12)))
            return false;
    }

    const table head = find_table(f, "head"), hhea = find_table(f, "hhea");
    const table maxp = find_table(f, "maxp"), hmtx = find_table(f, "hmtx");
    const table loca = find_table(f, "loca"), glyf = find_table(f, "glyf");
    if (head.len < 54 || hhea.len < 36 || maxp.len < 6 || !check_cmap(f, find_table(f, "cmap")))
        return false;

    const uint32_t glyphs = f.u16(maxp.off + 4), long_metrics = f.u16(hhea.off + 34);
    if (glyphs == 0 || long_metrics == 0)
        return false;
    const uint32_t longs = std::min(glyphs, long_metrics);
    if (hmtx.len < 4 * uint64_t{longs} + 2 * uint64_t{glyphs - longs})
        return false;

    if (glyf.off == 0)
        return find_table(f, "CFF ").len > 0;
    const uint32_t format = f.u16(head.off + 50);
    if (format > 1 || loca.off == 0 || loca.len < (uint64_t{glyphs} + 1) * (format ? 4 : 2))
        return false;
    glyph_table gt{f, glyf.off, loca.off, format, glyphs, std::vector<uint32_t>(glyphs, 0)};
    for (uint32_t g = 0; g < glyphs; g++) {
        uint64_t from = gt.location(g), to = gt.location(g + 1);
        if (from > to || to > glyf.len || (from != to && to - from < 10))
            return false;
    }
    for (uint32_t g = 0; g < glyphs; g++)
        if (gt.expansions(g, 0) < 0)
            return false;
    return true;
}

// Cell pixel (ox, oy) of slot s: column s % 128, row s / 128 of the grid.
void cell_origin(const font_atlas *atlas, unsigned int slot, uint32_t *ox, uint32_t *oy)
{
    uint32_t offset = atlas->glyph_max_w * slot;
    *ox = offset % atlas->width;
    *oy = offset / atlas->width * atlas->glyph_max_h;
}

// A float pixel size truncated toward zero, or -1 when it is not a usable size.
int64_t whole_pixels(float v) { return v >= 0.0f && v < 2147483648.0f ? (int64_t)(int32_t)v : -1; }

// A float pixel offset truncated toward zero, kept within int (a corrupt font
// can scale a metric far beyond any screen).
int trunc_px(float v) { return v == v ? (int)std::clamp(v, -2147483520.0f, 2147483520.0f) : 0; }

} // namespace

font_atlas *font_init()
{
    auto *atlas = (font_atlas *)emalloc(sizeof(font_atlas));
    memset(atlas, 0, sizeof *atlas);
    atlas->priv = emalloc(sizeof(font_priv));
    memset(atlas->priv, 0, sizeof(font_priv));
    return atlas;
}

int font_load(font_atlas *atlas, const char *path, int size)
{
    if (!atlas || !path)
        return -1;
    font_priv *priv = priv_of(atlas);
    dump_file(path, &atlas->file, &atlas->file_size);
    auto *data = (unsigned char *)atlas->file;
    if (!font_check(data, atlas->file_size) || !stbtt_InitFont(&priv->stb, data, 0))
        return -1;

    const float s = stbtt_ScaleForPixelHeight(&priv->stb, (float)size);
    int x0, y0, x1, y1;
    stbtt_GetFontBoundingBox(&priv->stb, &x0, &y0, &x1, &y1);
    // The cell comes from the bounding box alone, in single precision and in
    // this order: the truncated results fix the whole atlas geometry.
    const float depth = (float)-y0 * s;
    if (!(std::fabs(depth) < 2147483648.0f))
        return -1; // no usable scale: ascent equal to descent, or a size beyond any atlas
    const float d = (float)(int)depth;
    const int64_t cell_w = whole_pixels((x1 * s) - (x0 * s));
    const int64_t cell_h = whole_pixels(((y1 * s) + d) - ((y0 * s) + d));
    if (cell_w <= 0 || cell_h <= 0 || cell_w * cell_h > UINT32_MAX / 512)
        return -1;
    atlas->glyph_max_w = (uint32_t)cell_w;
    atlas->glyph_max_h = (uint32_t)cell_h;

    const uint32_t bytes = atlas->glyph_max_w * atlas->glyph_max_h * 512;
    atlas->atlas = (uint8_t *)emalloc(bytes);
    memset(atlas->atlas, 0, bytes);
    priv->scale = s;
    priv->bitmap = (uint8_t *)emalloc(atlas->glyph_max_w * atlas->glyph_max_h);
    atlas->width = atlas->glyph_max_w * 512 / 4;
    atlas->height = atlas->glyph_max_h * 4;
    atlas->size = size;

    cache_init();
    for (unsigned int code = 32; code <= 126; code++)
        if (!font_get_glyph_texture(atlas, code, nullptr))
            return -1;
    return 0;
}

namespace {

// Rasterises code into the cell the cache gives and stores its record there.
// Kept out of line: the cached path, taken for nearly every glyph drawn,
// then needs no stack frame for it.
[[gnu::noinline]] const font_glyph *rasterise(font_atlas *atlas, unsigned int code)
{
    font_priv *priv = priv_of(atlas);
    const float s = priv->scale;
    const int gmw = (int)atlas->glyph_max_w, gmh = (int)atlas->glyph_max_h;
    int idx = stbtt_FindGlyphIndex(&priv->stb, (int)code);
    if (idx < 0 || idx >= priv->stb.numGlyphs)
        idx = 0; // a cmap entry naming no glyph of the font: the missing glyph

    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBoxSubpixel(&priv->stb, idx, s, s, 0, 0, &x0, &y0, &x1, &y1);
    const int gw = x1 - x0, gh = y1 - y0;
    int adv, lsb;
    stbtt_GetGlyphHMetrics(&priv->stb, idx, &adv, &lsb);
    // The baseline lies a whole cell height below the line's top.
    const int advance = trunc_px(s * (float)adv), left = trunc_px((float)lsb * s), top = gmh + y0;

    stbtt_MakeGlyphBitmapSubpixel(&priv->stb, priv->bitmap, gmw, gmh, gmw, s, s, 0, 0, idx);
    const unsigned int slot = cache_get();
    uint32_t ox, oy;
    cell_origin(atlas, slot, &ox, &oy);
    // A box larger than the cell is clipped to it, never written into the next.
    const int rows = std::min(gh, gmh), cols = std::min(gw, gmw);
    for (int r = 0; r < rows; r++)
        for (int k = 0; k < cols; k++)
            atlas->atlas[(oy + r) * atlas->width + ox + k] = priv->bitmap[r * gmw + k];

    const font_glyph record{
        code, ox, oy, (uint32_t)gw, (uint32_t)gh, (uint32_t)advance, (uint32_t)left, (uint32_t)top};
    return cache_insert(&record, slot);
}

} // namespace

const font_glyph *font_get_glyph_texture(font_atlas *atlas, unsigned int code, int *updated)
{
    int local;
    if (!updated)
        updated = &local;
    if (const font_glyph *g = cache_search(code)) {
        *updated = 0;
        return g;
    }
    *updated = 1;
    return rasterise(atlas, code);
}

void font_dump(const font_atlas *atlas, const char *path)
{
    // Written beside the file and renamed over it, so that a viewer (or a
    // crash mid-write) never leaves half an image at path.
    char tmp[PATH_MAX];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= (int)sizeof tmp)
        return;
    const int w = (int)atlas->width;
    if (!stbi_write_png(tmp, w, (int)atlas->height, 1, atlas->atlas, w) || rename(tmp, path) != 0)
        remove(tmp);
}

int font_free(font_atlas *atlas)
{
    efree(atlas->atlas);
    efree(atlas->file);
    if (atlas->priv)
        efree(priv_of(atlas)->bitmap);
    efree(atlas->priv);
    efree(atlas);
    cache_destroy();
    return 0;
}
