// The font checks' own parts, a format to a file: the byte readers, the
// table records, and the entry points by which font_check.cpp, which reads
// the directory and the metrics, hands each format to its own file. Shared by
// the checks' files (font_check*.cpp), their tests, the raster figures
// (sweeps/raster_figures.cpp), which print the raster check's estimate of
// each glyph beside stb_truetype's real cost, and the raster fonts
// (support/fonts/raster_fonts.h), which lead the edge sort to its worst
// orders.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "font_check.h"

namespace font_checks {

// Big-endian reads with bounds the caller has checked.
struct font_bytes {
    const uint8_t *p;
    uint64_t len;

    bool has(uint64_t off, uint64_t n) const { return off <= len && n <= len - off; }
    uint32_t u16(uint64_t off) const { return uint32_t{p[off]} << 8 | p[off + 1]; }
    uint32_t u32(uint64_t off) const { return u16(off) << 16 | u16(off + 2); }
};

// A table's place in the file, from the file's start; 0 and 0 when absent.
struct font_table {
    uint64_t off = 0, len = 0;
};

// font_check_cmap.cpp: the cmap subtable stb_truetype picks (the last
// Unicode one), checked for every read its lookup can make. Null when all
// are safe (or, for a format 4 subtable that is not, when each lookup is to
// be checked: then *out says where), else why not.
const char *check_cmap(const font_bytes &f, font_table cmap, font_cmap_check *out);

// font_check_cmap.cpp: stbtt_FindGlyphIndex on a format 4 subtable at map,
// every read checked against [map, end): true when none leaves it.
bool format4_lookup_safe(const uint8_t *p, uint64_t map, uint64_t end, uint32_t code);

// font_check_glyf.cpp: the outlines in glyf, each glyph's verdict worked
// out when asked for and kept.
struct glyf_outlines;

// font_check_glyf.cpp: loca (in the format head's indexToLocFormat gives)
// and glyf, for glyphs glyphs: null with *out ready to give verdicts, or why
// loca cannot be read at all.
const char *check_loca(const font_bytes &f, font_table loca, font_table glyf, uint32_t format,
                       uint32_t glyphs, std::shared_ptr<glyf_outlines> *out);

// font_check_glyf.cpp: true when stb_truetype reads glyph g's outline (its
// components followed) safely and within the work bound; *most_work then
// rises to the glyph's work if that is more.
bool glyf_glyph_safe(glyf_outlines &o, uint32_t g, uint64_t *most_work);

// stb_truetype's stbtt__buf and its readers, reproduced with their asserts
// and undefined behaviour turned into a flag. A buffer marked `whole` stands
// for the one stb_truetype makes over the CFF table at load, 512 MiB long:
// there a read, seek or range past the table's end is itself the fault.
// The byte readers are here, inline, for the charstring walk; the INDEX and
// DICT readers are in font_check_cff.cpp.
struct cbuf {
    const uint8_t *data = nullptr;
    int cursor = 0, size = 0;
    bool whole = false;
};

struct cff_reader {
    bool bad = false;
    uint64_t ops = 0; // work done, bytes and operations

    uint8_t get8(cbuf &b)
    {
        if (b.cursor >= b.size) {
            bad |= b.whole;
            return 0;
        }
        return b.data[b.cursor++];
    }
    uint8_t peek8(cbuf &b)
    {
        if (b.cursor >= b.size) {
            bad |= b.whole;
            return 0;
        }
        return b.data[b.cursor];
    }
    void seek(cbuf &b, int64_t o)
    {
        if (o > b.size || o < 0) { // stb_truetype asserts, or (whole) leaves the table
            bad = true;
            o = b.size;
        }
        b.cursor = (int)o;
    }
    void skip(cbuf &b, int64_t o) { seek(b, (int64_t)b.cursor + o); }
    uint32_t get(cbuf &b, int n)
    {
        if (n < 1 || n > 4)
            bad = true;
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v = (v << 8) | get8(b);
        return v;
    }
    uint32_t get16(cbuf &b) { return get(b, 2); }
    uint32_t cff_int(cbuf &b)
    {
        const int b0 = get8(b);
        if (b0 >= 32 && b0 <= 246)
            return (uint32_t)(b0 - 139);
        if (b0 >= 247 && b0 <= 250)
            return (uint32_t)((b0 - 247) * 256 + get8(b) + 108);
        if (b0 >= 251 && b0 <= 254)
            return (uint32_t)(-(b0 - 251) * 256 - get8(b) - 108);
        if (b0 == 28)
            return get16(b);
        if (b0 == 29)
            return get(b, 4);
        bad = true; // stb_truetype asserts
        return 0;
    }

    // font_check_cff.cpp
    cbuf range(const cbuf &b, int64_t o, int64_t s);
    cbuf get_index(cbuf &b);
    void skip_operand(cbuf &b);
    cbuf dict_get(cbuf &b, int key);
    void dict_get_ints(cbuf &b, int key, int outcount, uint32_t *out);
    int index_count(cbuf &b);
    cbuf index_get(cbuf b, int i);
    cbuf get_subrs(cbuf cff, cbuf fontdict);
};

// The CFF buffers stb_truetype keeps.
struct cff_font {
    cbuf cff, charstrings, gsubrs, subrs, fontdicts, fdselect;
};

// font_check_cff.cpp: stbtt_InitFont's reading of the CFF table t, on the
// table's own length: null when every read stays inside the table, with the
// buffers stb_truetype keeps in *cf and their bounds in *out; else why not.
const char *check_cff(const font_bytes &f, font_table t, font_safety *out, cff_font *cf);

// font_check_charstring.cpp: glyph g's charstring walked as
// stbtt__run_charstring runs it: true when it runs safely within its share
// of the work. The walk's operations are added to *font_ops (past the whole
// font's bound, no glyph is walked: each is unsafe) and *most rises to them.
bool charstring_safe(const cff_font &font, uint32_t g, uint64_t *font_ops, uint64_t *most);

// font_check_raster.cpp: what stbtt_MakeGlyphBitmapSubpixel would spend
// on glyph g (whose outline is safe to read) at r: its work, the bytes it
// holds at once, whether the walk stopped past the work bound, whether the
// budget refused the outline, and whether an edge lies above the cell's first
// row where stb_truetype asserts; for an outline of any vertices, its pixel
// box at r's scale.
struct raster_cost {
    uint64_t work = 0, bytes = 0;
    bool over = false, refused = false, above = false;
    int box[4] = {};
};
// The outline, when shape is not null, goes to *shape (n vertices in *n),
// else back to stb_truetype.
raster_cost raster_glyph_cost(const font_raster &r, uint32_t g, void **shape = nullptr,
                              int *n = nullptr);

// stbtt__sort_edges step for step: a median-of-3 quicksort that leaves
// runs of 12 or fewer to an insertion sort over the whole array, with
// less(a, b) where stb_truetype compares two edges' tops. It is quadratic
// on some orders, so the raster check counts its comparisons on a glyph's
// tops, asking go() before each partition and each insertion and stopping
// once it is false; the tests lead it to its worst orders.
template <class T, class Less, class Go> void stb_quicksort(T *p, int n, Less &less, Go &go)
{
    while (n > 12 && go()) {
        const int m = n >> 1;
        const bool c01 = less(p[0], p[m]), c12 = less(p[m], p[n - 1]);
        if (c01 != c12) {
            const bool c = less(p[0], p[n - 1]);
            std::swap(p[c == c12 ? 0 : n - 1], p[m]);
        }
        std::swap(p[0], p[m]); // the median of three, where the partition keeps it
        int i = 1, j = n - 1;
        for (;;) {
            while (less(p[i], p[0]))
                ++i;
            while (less(p[0], p[j]))
                --j;
            if (i >= j)
                break;
            std::swap(p[i], p[j]);
            ++i, --j;
        }
        if (j < n - i) {
            stb_quicksort(p, j, less, go);
            p += i, n -= i;
        } else {
            stb_quicksort(p + i, n - i, less, go);
            n = j;
        }
    }
}

template <class T, class Less, class Go> void stb_sort_edges(T *p, int n, Less less, Go go)
{
    stb_quicksort(p, n, less, go);
    for (int i = 1; i < n && go(); ++i) {
        T t = p[i];
        int j = i;
        for (; j > 0 && less(t, p[j - 1]); --j)
            p[j] = p[j - 1];
        p[j] = t;
    }
}

// The most comparisons stb_sort_edges makes on n tops, whatever their
// order. A partition of m > 12 tops makes at most 3 m + 3 (the median of
// three, each index's moves, which stop within the run, and two failed
// comparisons a pass of the loop); its two parts are each smaller than m and
// together at most m, so each level of the recursion, whose depth is under
// n, holds at most n tops in at most n / 13 runs: under 3.25 n^2 in all. The
// insertion sort after it makes at most n (n - 1) / 2.
constexpr uint64_t stb_sort_most(uint64_t n) { return 4 * n * n; }

// font_check_raster.cpp: true when glyph g's raster work and bytes are
// within their bounds and no assertion of stb_truetype's awaits it; *most_work
// and *most_bytes then rise to its figures if they are more.
// With r.keep_shape, a safe glyph's outline is kept in r.
bool raster_glyph_safe(font_raster &r, uint32_t g, uint64_t *most_work, uint64_t *most_bytes);

// What each glyph's verdict reads, kept from load (pointing into the font's
// bytes), and the work the verdicts have done so far.
struct glyph_checks {
    font_table hmtx;
    uint32_t long_metrics = 0;
    std::shared_ptr<glyf_outlines> glyf; // a glyf font's outlines, else null
    cff_font cff;                        // a CFF font's buffers
    uint64_t cff_ops = 0, cff_glyph_ops = 0, glyf_glyph_work = 0;
    uint64_t raster_glyph_work = 0, raster_glyph_bytes = 0;
};

} // namespace font_checks
