#include "font.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>
#include <sys/stat.h>
#include <vector>

#include "cache.h"
#include "font_check.h"
#include "font_loaded.h"
#include "util.h"

namespace {

struct font_priv {
    stbtt_fontinfo stb;
    float scale;
    uint8_t *bitmap; // one cell, row stride glyph_max_w
    // The checks kept from load: which glyphs stb_truetype may read, each
    // verdict worked out the first time the glyph is drawn (an unsafe one is
    // drawn as glyph 0, or as nothing when glyph 0 is unsafe too), and the
    // cmap lookups to check one by one, if any.
    font_safety *safety;
    // What stb_truetype may hold at once for one glyph (its user pointer).
    font_stb_budget budget;
};

// The reason the last dump failed, 0 when it succeeded: a failure is said
// when it starts or its reason changes, not again for every new glyph.
int dump_failure;

font_priv *priv_of(const font_atlas *atlas) { return (font_priv *)atlas->priv; }

// Cell pixel (ox, oy) of slot s: column s % 128, row s / 128 of the grid.
void cell_origin(const font_atlas *atlas, unsigned int slot, uint32_t *ox, uint32_t *oy)
{
    uint32_t offset = atlas->glyph_max_w * slot;
    *ox = offset % atlas->width;
    *oy = offset / atlas->width * atlas->glyph_max_h;
}

// The first bytes of a file read to tell a font: a directory of 4,000 tables.
constexpr int32_t head_bytes = 64 << 10;
// A file up to this size costs little more read whole than its head does
// (a second open), so only a larger one is told by its head first.
constexpr off_t read_whole_below = 1 << 20;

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

namespace {

// The font file at path read whole and checked, and stb_truetype started on
// it, with its allocations held to one glyph's budget. False for a file
// with nothing safe to read.
bool read_font(font_atlas *atlas, const char *path)
{
    font_priv *priv = priv_of(atlas);
    // Known to be a font from its header and table directory before the rest
    // is read: a large file of anything else costs its first bytes. What
    // stat cannot tell small and regular is left to read_head, which says
    // what is wrong with it.
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= read_whole_below) {
        const auto head = std::make_unique_for_overwrite<char[]>(head_bytes);
        const int32_t n = read_head(path, head.get(), head_bytes, &atlas->file_size);
        if (font_check_head((const uint8_t *)head.get(), n, atlas->file_size))
            return false;
    }
    dump_file(path, &atlas->file, &atlas->file_size);
    auto *data = (unsigned char *)atlas->file;
    // A collection gives its first font; its tables are checked where that
    // font's directory points.
    delete priv->safety;
    priv->safety = new font_safety;
    font_safety &safety = *priv->safety;
    if (!font_check(data, atlas->file_size, &safety) ||
        !stbtt_InitFont(&priv->stb, data, safety.start) || !font_bound_cff(safety, &priv->stb))
        return false;
    priv->budget = font_stb_budget{font_stb_glyph_bytes};
    priv->stb.userdata = &priv->budget;
    return true;
}

// The scale for pixel height size, and the cell and atlas sizes from the
// font's bounding box at it. False when the font gives no usable scale or
// cell (nothing is set then but what the atlas record shows).
bool size_cells(font_atlas *atlas, int size, float *scale)
{
    font_priv *priv = priv_of(atlas);
    // An ascent at or below the descent gives no scale, or one that turns
    // every glyph upside down (and stb_truetype's rasteriser undefined).
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&priv->stb, &ascent, &descent, &gap);
    if (ascent <= descent)
        return false;
    const float s = stbtt_ScaleForPixelHeight(&priv->stb, (float)size);
    int x0, y0, x1, y1;
    stbtt_GetFontBoundingBox(&priv->stb, &x0, &y0, &x1, &y1);
    // The cell comes from the bounding box alone, in single precision and in
    // this order: the truncated results fix the whole atlas geometry.
    const float depth = (float)-y0 * s;
    if (!(std::fabs(depth) < 2147483648.0f))
        return false; // a size beyond any atlas
    const float d = (float)(int)depth;
    const int64_t cell_w = whole_pixels((x1 * s) - (x0 * s));
    const int64_t cell_h = whole_pixels(((y1 * s) + d) - ((y0 * s) + d));
    if (cell_w <= 0 || cell_h <= 0 || cell_w * cell_h > UINT32_MAX / 512)
        return false;
    atlas->glyph_max_w = (uint32_t)cell_w;
    atlas->glyph_max_h = (uint32_t)cell_h;
    atlas->width = atlas->glyph_max_w * 512 / 4;
    atlas->height = atlas->glyph_max_h * 4;
    *scale = s;
    return true;
}

// The cleared atlas and scratch cell, for pixel height size at scale s, and
// the glyph checks bound to this scale and cell.
void allocate_atlas(font_atlas *atlas, int size, float s)
{
    font_priv *priv = priv_of(atlas);
    const uint32_t bytes = atlas->glyph_max_w * atlas->glyph_max_h * 512;
    atlas->atlas = (uint8_t *)emalloc(bytes);
    memset(atlas->atlas, 0, bytes);
    priv->scale = s;
    priv->bitmap = (uint8_t *)emalloc(atlas->glyph_max_w * atlas->glyph_max_h);
    atlas->size = size;
    // Each verdict from here on bounds the rasteriser's work at this scale
    // and cell too. Glyph 0 stands in for every unsafe glyph: decided first,
    // so that its verdict never depends on the work other glyphs spent
    // before it.
    font_safety &safety = *priv->safety;
    safety.raster =
        font_raster{&priv->stb, s, (int32_t)atlas->glyph_max_w, (int32_t)atlas->glyph_max_h, true};
    font_glyph_safe(safety, 0);
}

} // namespace

int font_load(font_atlas *atlas, const char *path, int size, uint32_t max_side)
{
    if (!atlas || !path)
        return -1;
    float s = 0;
    if (!read_font(atlas, path) || !size_cells(atlas, size, &s))
        return -1;
    if (atlas->width > max_side || atlas->height > max_side)
        return -2; // nothing allocated for an atlas that cannot be shown
    allocate_atlas(atlas, size, s);

    cache_init();
    for (unsigned int code = 32; code <= 126; code++)
        if (!font_get_glyph_texture(atlas, code, nullptr))
            return -1;
    return 0;
}

namespace {

// A glyph as stb_truetype gives it: its box and metrics, its pixels in the
// scratch image.
struct drawn_glyph {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, adv = 0, lsb = 0;
};

// The columns of the scratch image stb_truetype is to fill for an outline
// of n vertices at scale s, placed off_x to the right: those its points and
// control points reach, a column more for its float arithmetic, at least
// cols and at most the cell's gmw. Every edge then lies left of the last
// column, so stb takes the same path for each as on the whole cell, and the
// columns it fills hold the same pixels; the columns past the outline would
// stay empty.
int columns_reached(const stbtt_vertex *v, int n, float s, int off_x, int cols, int gmw)
{
    int most = 0;
    for (int i = 0; i < n; i++) {
        most = std::max<int>(most, v[i].x);
        if (v[i].type == STBTT_vcurve || v[i].type == STBTT_vcubic)
            most = std::max<int>(most, v[i].cx);
        if (v[i].type == STBTT_vcubic)
            most = std::max<int>(most, v[i].cx1);
    }
    const float right = std::ceil((float)most * s) - (float)off_x + 1;
    return right >= (float)gmw ? gmw : std::max(cols, (int)right);
}

// Glyph idx, whose verdict is safe, drawn into the scratch image; with drawn
// false (glyph 0 unsafe as well), an empty box with no advance, stb_truetype
// not asked. With whole, on the whole cell as stbtt_MakeGlyphBitmapSubpixel
// draws it; else only the rows of its box that the cell holds and the
// columns its outline reaches (columns_reached), since stb's rasteriser goes
// through every pixel of every row it is given, ink or not, and a row's
// pixels never depend on the rows below. False when stb_truetype failed one
// of its assertions on the glyph, which is then unsafe.
bool draw(font_atlas *atlas, int idx, bool drawn, bool whole, drawn_glyph *out)
{
    font_priv *priv = priv_of(atlas);
    const float s = priv->scale;
    const int gmw = (int)atlas->glyph_max_w, gmh = (int)atlas->glyph_max_h;
    drawn_glyph d;
    const uint64_t asserts = font_stb_asserts;
    font_raster &r = priv->safety->raster;
    if (drawn) {
        if (r.kept_glyph == idx && r.kept_n > 0)
            d.x0 = r.kept_box[0], d.y0 = r.kept_box[1], d.x1 = r.kept_box[2], d.y1 = r.kept_box[3];
        else
            stbtt_GetGlyphBitmapBoxSubpixel(&priv->stb, idx, s, s, 0, 0, &d.x0, &d.y0, &d.x1,
                                            &d.y1);
        stbtt_GetGlyphHMetrics(&priv->stb, idx, &d.adv, &d.lsb);
    }
    const int rows = whole ? gmh : std::clamp(d.y1 - d.y0, 0, gmh);
    // stb_truetype writes nothing for a glyph without contours, whose header
    // may still give a box: cleared, the scratch image leaves that box empty
    // rather than showing the previous glyph.
    memset(priv->bitmap, 0, (size_t)gmw * rows);
    if (drawn) {
        // stbtt_MakeGlyphBitmapSubpixel's steps, on the outline the verdict
        // just built when it is this glyph's.
        stbtt_vertex *v = nullptr;
        int n = 0;
        if (r.kept_glyph == idx) {
            v = (stbtt_vertex *)r.kept, n = r.kept_n;
            r.kept = nullptr, r.kept_glyph = -1;
        } else {
            n = stbtt_GetGlyphShape(&priv->stb, idx, &v);
        }
        const int cols =
            whole ? gmw : columns_reached(v, n, s, d.x0, std::clamp(d.x1 - d.x0, 0, gmw), gmw);
        stbtt__bitmap cell{cols, rows, gmw, priv->bitmap};
        if (cols > 0 && rows > 0)
            stbtt_Rasterize(&cell, 0.35f, v, n, s, s, 0, 0, d.x0, d.y0, 1, priv->stb.userdata);
        stbtt_FreeShape(&priv->stb, v);
    }
    *out = d;
    if (font_stb_asserts == asserts)
        return true;
    priv->safety->glyph_ok[(size_t)idx] = glyph_unsafe;
    return false;
}

// Glyph idx drawn, or glyph 0 in its place when stb_truetype found it unsafe
// while drawing it (and nothing when glyph 0 is unsafe too).
drawn_glyph draw_or_stand_in(font_atlas *atlas, int idx)
{
    font_safety &safety = *priv_of(atlas)->safety;
    drawn_glyph d;
    if (draw(atlas, idx, font_glyph_safe(safety, (uint32_t)idx), false, &d))
        return d;
    if (idx != 0 && draw(atlas, 0, font_glyph_safe(safety, 0), false, &d))
        return d;
    draw(atlas, 0, false, false, &d);
    return d;
}

} // namespace

// Rasterises code into the cell the cache gives and stores its record there.
[[gnu::noinline]] const font_glyph *font_run_miss(font_atlas *atlas, unsigned int code)
{
    font_priv *priv = priv_of(atlas);
    const float s = priv->scale;
    const int gmw = (int)atlas->glyph_max_w, gmh = (int)atlas->glyph_max_h;
    // A code beyond Unicode (which stb_truetype would take as a negative int
    // from 2^31 on), a lookup that would read outside the cmap, a cmap entry
    // naming no glyph of the font, and a glyph that cannot be read safely all
    // give glyph 0 (.notdef).
    font_safety &safety = *priv->safety;
    int idx = code <= 0x10FFFF && font_cmap_safe(safety.cmap, priv->stb.data, code)
                  ? stbtt_FindGlyphIndex(&priv->stb, (int)code)
                  : 0;
    if (idx < 0 || (size_t)idx >= safety.glyph_ok.size() || !font_glyph_safe(safety, (uint32_t)idx))
        idx = 0;
    const drawn_glyph d = draw_or_stand_in(atlas, idx);

    // The box as the cell holds it: clipped at the cell's right and bottom
    // edges (the cell is truncated from the font's box, a glyph's box rounded
    // outward), and empty when a broken header inverts it. A quad of the
    // record then samples its own cell and nothing else, at no cost to the
    // cached path.
    const int cols = std::clamp(d.x1 - d.x0, 0, gmw), rows = std::clamp(d.y1 - d.y0, 0, gmh);
    // The baseline lies a whole cell height below the line's top.
    const int advance = trunc_px(s * (float)d.adv), left = trunc_px((float)d.lsb * s);
    const int top = gmh + d.y0;

    const unsigned int slot = cache_get();
    uint32_t ox, oy;
    cell_origin(atlas, slot, &ox, &oy);
    for (int r = 0; r < rows; r++)
        memcpy(&atlas->atlas[(oy + r) * atlas->width + ox], &priv->bitmap[r * gmw], (size_t)cols);

    const auto u32 = [](int v) { return (uint32_t)v; }; // x and y hold signed values
    const font_glyph record{code, ox, oy, u32(cols), u32(rows), u32(advance), u32(left), u32(top)};
    return cache_insert(&record, slot);
}

const font_glyph *font_get_glyph_texture(font_atlas *atlas, unsigned int code, int *updated)
{
    int local;
    if (!updated)
        updated = &local;
    *updated = 0;
    if (code == 0)
        return nullptr; // 0 marks the map's empty buckets: no glyph is kept for it
    if (const font_glyph *g = cache_search(code)) {
        return g;
    }
    *updated = 1;
    return font_run_miss(atlas, code);
}

font_safety &font_safety_of(font_atlas *atlas) { return *priv_of(atlas)->safety; }

int font_draw_glyph_index(font_atlas *atlas, uint32_t glyph)
{
    font_priv *priv = priv_of(atlas);
    if (!priv->bitmap || glyph >= priv->safety->glyph_ok.size())
        return -1; // not loaded, or no such glyph
    if (!font_glyph_safe(*priv->safety, glyph))
        return 0;
    drawn_glyph d;
    return draw(atlas, (int)glyph, true, true, &d) ? 1 : 0;
}

namespace {

// Where an encoded image goes, and what became of it: ENOMEM until the
// encoder hands the image over, which it does whole, in one call.
struct png_out {
    const char *path;
    int error = ENOMEM;
};

void replace_with_png(void *context, void *png, int len)
{
    auto *out = (png_out *)context;
    out->error = replace_file(out->path, png, (size_t)len);
}

} // namespace

void font_dump(const font_atlas *atlas, const char *path)
{
    // Encoded in memory with stbi_write_png's settings, so that the file is
    // replaced in one step rather than written as the encoder goes.
    const int w = (int)atlas->width;
    png_out out{path};
    stbi_write_png_to_func(replace_with_png, &out, w, (int)atlas->height, 1, atlas->atlas, w);
    const int e = out.error;
    if (e != 0 && e != dump_failure) {
        errno = e;
        warn("cannot write %s", path);
    }
    dump_failure = e;
}

int font_free(font_atlas *atlas)
{
    efree(atlas->atlas);
    efree(atlas->file);
    if (atlas->priv) {
        efree(priv_of(atlas)->bitmap);
        if (font_safety *s = priv_of(atlas)->safety)
            stbtt_FreeShape(&priv_of(atlas)->stb, (stbtt_vertex *)s->raster.kept);
        delete priv_of(atlas)->safety;
    }
    efree(atlas->priv);
    efree(atlas);
    cache_destroy();
    return 0;
}
