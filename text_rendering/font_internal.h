// Private to the font module (and its tests, fuzzers and the font sweep): the
// checks that let stb_truetype read a font file safely (font_check*.cpp, one
// format to a file). stb_truetype trusts
// every offset and count in a file; font_check reads the same structures
// first, the way stb_truetype v1.26 (Debian's libstb-dev) reads them in
// stbtt_GetFontOffsetForIndex, stbtt_InitFont (the CFF header, INDEXes and
// DICTs included), stbtt_FindGlyphIndex (the cmap subtable it picks),
// stbtt_GetGlyphHMetrics (hmtx), stbtt__GetGlyfOffset (loca),
// stbtt__GetGlyphShapeTT (each glyf outline, composite components followed)
// and stbtt__run_charstring (each CFF charstring, subroutines followed), and
// answers what of the font can be read without a read outside it, an
// assertion of stb_truetype's or undefined behaviour.
//
// The answer has three levels:
//  - the font as a whole: the tables every lookup reads (the directory, head,
//    hhea, maxp, hmtx, the cmap subtable, loca, the CFF structures that
//    stbtt_InitFont reads); a fault there refuses the font (`refusal`);
//  - each glyph (`glyph_ok`): its outline, or its charstring, read safely;
//    an unsafe glyph is drawn as glyph 0, or as nothing when glyph 0 is
//    unsafe too;
//  - each cmap lookup, for a format 4 subtable whose segments are not all
//    readable (the U+FFFF segment of some fonts points past the table):
//    font_cmap_safe says whether the lookup of one code point stays inside.
// A newer stb_truetype may read more: check its readers against these
// before moving to it.
#pragma once

#include <cstdint>
#include <vector>

struct stbtt_fontinfo;

// A format 4 cmap subtable whose lookups are not all proven safe at load:
// each one is checked against [map, end) of the file.
struct font_cmap_check {
    bool per_code = false;
    uint64_t map = 0, end = 0;
};

// What the font module keeps of the checks to load and draw the font.
struct font_safety {
    int32_t start = 0;             // the font's offset: 0, or a collection's first font
    const char *refusal = nullptr; // why no part of the font can be read, or null
    std::vector<uint8_t> glyph_ok; // per glyph below maxp's numGlyphs: 1 when safe to draw

    font_cmap_check cmap;

    // CFF fonts: the table, and stb_truetype's buffers as they must be
    // (offsets from the table's start), bounded by the table's length.
    bool cff = false;
    uint64_t cff_off = 0, cff_len = 0;
    struct range {
        int32_t off = 0, size = 0;
    } charstrings, gsubrs, subrs, fontdicts, fdselect;
};

// What the checks found and did at load, for the font sweep and the tests.
struct font_check_stats {
    uint32_t unsafe_glyphs = 0; // how many of glyph_ok are 0
    uint64_t cff_ops = 0;       // charstring operations interpreted by the walk at load
    uint64_t cff_glyph_ops = 0; // the most of them one glyph took
};

// Checks the font in data (size bytes): a single font at offset 0 or the first
// font of a collection. Returns false, with out->refusal set, when nothing
// of it can be read safely; true otherwise, with out filled in. stats, when
// not null, gets the figures of the check (all zero for a refused font).
bool font_check(const uint8_t *data, int32_t size, font_safety *out,
                font_check_stats *stats = nullptr);

// True when stbtt_FindGlyphIndex(code) reads only inside the font's cmap.
// Costs nothing for a cmap proven safe at load.
bool font_cmap_safe(const font_cmap_check &c, const uint8_t *data, uint32_t code);

// After stbtt_InitFont on a CFF font: checks that stb_truetype kept the
// buffers the checks worked out, and bounds its CFF buffer and FDSelect by the
// table's length (stb_truetype takes 512 MiB for both). False when they differ.
bool font_bound_cff(const font_safety &s, stbtt_fontinfo *info);
