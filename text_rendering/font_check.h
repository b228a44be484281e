// The font checks' contract: the checks that let stb_truetype read a font
// file safely (font_check*.cpp, one format to a file) and stb_truetype's
// allocator and assertions (stb_impl.cpp), for font.cpp, which keeps their
// answer, and for what holds the checks to fonts: the font tests (with their
// fixtures, support/fonts/font_check_fixtures.h), the font fuzzer and the
// font, cell and raster sweeps. It declares nothing of font.cpp's
// (font_loaded.h does).
//
// stb_truetype trusts every offset and count in a file; font_check reads the
// same structures first, the way stb_truetype v1.26 (Debian's libstb-dev)
// reads them in stbtt_GetFontOffsetForIndex, stbtt_InitFont (the CFF header,
// INDEXes and DICTs included), stbtt_FindGlyphIndex (the cmap subtable it
// picks), stbtt_GetGlyphHMetrics (hmtx), stbtt__GetGlyfOffset (loca),
// stbtt__GetGlyphShapeTT (each glyf outline, composite components followed)
// and stbtt__run_charstring (each CFF charstring, subroutines followed), and
// answers what of the font can be read without a read outside it, an
// assertion of stb_truetype's or undefined behaviour. The build refuses a
// header whose copied functions differ (cmake/stb_truetype_check.cmake).
//
// The answer has three levels:
//  - the font as a whole, at load: the tables every lookup reads (the
//    directory, head, hhea, maxp, hmtx, the cmap subtable, loca, the CFF
//    structures that stbtt_InitFont reads); a fault there refuses the font
//    (`refusal`);
//  - each glyph (`glyph_ok`), worked out the first time it is asked for
//    (font_glyph_safe) and kept: its metrics, and its outline (components
//    followed) or its charstring (subroutines followed), read safely; an
//    unsafe glyph is drawn as glyph 0, or as nothing when glyph 0 is unsafe
//    too;
//  - each cmap lookup, for a format 4 subtable whose segments are not all
//    readable (the U+FFFF segment of some fonts points past the table):
//    font_cmap_safe says whether the lookup of one code point stays inside.
// A newer stb_truetype may read more: check its readers against these
// before moving to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct stbtt_fontinfo;
namespace font_checks {
struct glyph_checks;
}

// A format 4 cmap subtable whose lookups are not all proven safe at load:
// each one is checked against [map, end) of the file.
struct font_cmap_check {
    bool per_code = false;
    uint64_t map = 0, end = 0;
};

// The atlas a glyph is rasterised into, which bounds stb_truetype's raster
// work on it (font_check_raster.cpp): set by font_load once the cell is
// known. With info null, verdicts bound what stb_truetype reads and builds
// only.
struct font_raster {
    const stbtt_fontinfo *info = nullptr; // its userdata a font_stb_budget, or null
    float scale = 0;
    int32_t cell_w = 0, cell_h = 0;
    // With keep_shape (the atlas's own checks), the outline of the last glyph
    // found safe, an stbtt_vertex array from stbtt_GetGlyphShape, is kept for
    // its draw (which takes it over) rather than built twice, and with an
    // outline of any vertices (kept_n > 0) its pixel box (kept_box: x0, y0,
    // x1, y1, as stbtt_GetGlyphBitmapBoxSubpixel gives it at scale).
    bool keep_shape = false;
    // With exact, every outline is walked as stb_truetype walks it (for the
    // figures); else one that a quick bound shows to be within is not.
    bool exact = false;
    int32_t kept_glyph = -1, kept_n = 0;
    void *kept = nullptr;
    int kept_box[4] = {};
};

// A glyph's verdict in glyph_ok.
enum : uint8_t { glyph_unsafe = 0, glyph_safe = 1, glyph_unknown = 2 };

// What the font module keeps of the checks to load and draw the font. It
// points into the font's bytes: it is good while they are. A copy shares
// what the verdicts read (and the work they have done) with its original.
struct font_safety {
    int32_t start = 0;             // the font's offset: 0, or a collection's first font
    const char *refusal = nullptr; // why no part of the font can be read, or null
    // Per glyph below maxp's numGlyphs: glyph_unknown until its verdict is
    // asked for, then glyph_safe or glyph_unsafe.
    std::vector<uint8_t> glyph_ok;
    std::shared_ptr<font_checks::glyph_checks> glyphs; // what the verdicts read

    font_cmap_check cmap;
    font_raster raster;

    // CFF fonts: the table, and stb_truetype's buffers as they must be
    // (offsets from the table's start), bounded by the table's length.
    bool cff = false;
    uint64_t cff_off = 0, cff_len = 0;
    struct range {
        int32_t off = 0, size = 0;
    } charstrings, gsubrs, subrs, fontdicts, fdselect;
};

// What the checks found and did over every glyph, for the font sweep and
// the tests.
struct font_check_stats {
    uint32_t unsafe_glyphs = 0;   // how many of glyph_ok are glyph_unsafe
    uint64_t cff_ops = 0;         // charstring operations interpreted by the walks
    uint64_t cff_glyph_ops = 0;   // the most of them one glyph took
    uint64_t glyf_glyph_work = 0; // the most work a glyf glyph takes stb_truetype, in points
    // With a font_raster: the most raster work and bytes of any safe glyph.
    uint64_t raster_glyph_work = 0, raster_glyph_bytes = 0;
};

// stb_truetype's allocator (STBTT_malloc and STBTT_free, stb_impl.cpp).
// With a budget as the font's user pointer, what stb_truetype holds at once
// stays within its limit: an allocation past it fails, which stb_truetype's
// outline, flattening and rasterising paths check (a glyph so refused is
// drawn in part or not at all). With a null one, plain malloc.
struct font_stb_budget {
    uint64_t limit = 0, live = 0, peak = 0;
    uint32_t refused = 0; // allocations refused
};
// One glyph's budget: twice what the raster check lets a glyph take, a
// bound its estimate cannot miss by.
constexpr uint64_t font_stb_glyph_bytes = 64 << 20;
void *font_stb_malloc(size_t n, void *budget);
void font_stb_free(void *p, void *budget);

// stb_truetype's assertions (STBTT_assert) where they are on (Debug builds
// and the fuzzers): a failed one is counted here, not an abort, and the
// glyph that failed it is unsafe from then on (font.cpp draws glyph 0 in its
// place). The raster check foresees the one real outlines were found to
// fail (an edge above the cell's first row).
extern uint64_t font_stb_asserts;
extern const bool font_stb_asserts_on; // whether this build checks them
void font_stb_assert_failed();

// Checks the font in data (size bytes): a single font at offset 0 or the first
// font of a collection. Returns false, with out->refusal set, when nothing
// of it can be read safely; true otherwise, with out filled in and every
// verdict unknown. stats, when not null, forces every glyph's verdict
// (font_check_all) and gets the figures (all zero for a refused font).
bool font_check(const uint8_t *data, int32_t size, font_safety *out,
                font_check_stats *stats = nullptr);

// The first n bytes (head) of a font file of file_len bytes: null when they
// can begin a font, its directory's tables inside the file (or its directory
// lies past them, to be checked with the whole file), else the refusal
// font_check would give. So a large file that is no font is never read whole.
const char *font_check_head(const uint8_t *head, int32_t n, int32_t file_len);

// Works out glyph g's verdict (g below glyph_ok's size), keeps it and
// returns whether the glyph is safe to draw.
bool font_glyph_verdict(font_safety &s, uint32_t g);

// Whether glyph g (below glyph_ok's size) is safe to draw: its verdict,
// worked out the first time it is asked for.
inline bool font_glyph_safe(font_safety &s, uint32_t g)
{
    const uint8_t v = s.glyph_ok[g];
    return v == glyph_unknown ? font_glyph_verdict(s, g) : v == glyph_safe;
}

// Works out every glyph's verdict, in glyph order; stats, when not null,
// gets the figures.
void font_check_all(font_safety &s, font_check_stats *stats);

// True when stbtt_FindGlyphIndex(code) reads only inside the font's cmap.
// Costs nothing for a cmap proven safe at load.
bool font_cmap_safe(const font_cmap_check &c, const uint8_t *data, uint32_t code);

// After stbtt_InitFont on a CFF font: checks that stb_truetype kept the
// buffers the checks worked out, and bounds its CFF buffer and FDSelect by the
// table's length (stb_truetype takes 512 MiB for both). False when they differ.
bool font_bound_cff(const font_safety &s, stbtt_fontinfo *info);
