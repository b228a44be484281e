// Font atlas: one grey-scale image of 512 equal cells (4 rows of 128) holding
// rasterised glyphs, and the records that say where each glyph lies and how
// to place it. Cell n is glyph-cache slot n; the atlas owns the font bytes,
// the pixels and a one-cell scratch image. One atlas can be loaded at a time.
#pragma once

#include <cstdint>

#include "cache.h"
#include "font_glyph.h"
#include "hash.h"

struct font_atlas {
    uint32_t width;       // 128 * glyph_max_w
    uint32_t height;      // 4 * glyph_max_h
    uint8_t *atlas;       // width * height coverage bytes, top row first
    uint32_t glyph_max_w; // cell size; glyph_max_h is also the line height
    uint32_t glyph_max_h;
    int32_t size; // pixel height the font was loaded at
    int32_t file_size;
    char *file; // the whole font file
    void *priv; // the module's own state
};

// A new, zeroed atlas record; never null.
font_atlas *font_init();

// Loads the font file at path at pixel height size, sizes and clears the
// atlas, creates the glyph cache and rasterises code points 32 to 126 into
// cells 0 to 94. The file is a TrueType or CFF (OpenType) font, or a
// collection (.ttc), of which the first font is taken. The structures every
// lookup reads are checked at load; each glyph (its metrics, its outline and
// its rasterisation at this size) the first time it is drawn, the verdict
// kept: a glyph that stb_truetype cannot read or rasterise safely, or would
// take more than a few milliseconds or some tens of megabytes to build and
// rasterise, is drawn as glyph 0 (.notdef), and as an empty box with no
// advance when glyph 0 is unsafe too. No glyph reaches stb_truetype
// unchecked. Returns 0; -1 for null arguments, a file with nothing safe to
// read (its directory, metrics, cmap or CFF structures broken), an ascent at
// or below the descent, or a cell of 0 pixels or an atlas beyond 4 GiB; -2,
// with width and height set and nothing allocated, for an atlas wider or
// taller than max_side pixels. A file is read whole only once its first
// 64 KiB show a font's header and directory (else file stays null). A file
// that cannot be read ends the process.
int font_load(font_atlas *atlas, const char *path, int size, uint32_t max_side = UINT32_MAX);

// The record for code, rasterising it into a free cell first when it is not
// cached. *updated (updated may be null) becomes 1 when this call rasterised
// the glyph, else 0. Any code may be asked for: one beyond U+10FFFF is drawn
// as glyph 0 without a cmap lookup. A glyph without an outline leaves its box
// at coverage 0, as stb_truetype's own bitmap of it is. Null for code 0,
// which changes nothing, and when the cache refuses the record. The record
// belongs to the cache: copy it, never free it.
const font_glyph *font_get_glyph_texture(font_atlas *atlas, unsigned int code, int *updated);

// ---- The glyph run: font_get_glyph_texture for a loop over a string ----
// A run finds cached glyphs inline, holding the cache's counter in a register
// (cache.h), and rasterises a glyph the cache lacks at once, without a
// second search. It gives exactly font_get_glyph_texture's records and
// leaves exactly its cache and atlas. No other font or cache operation may
// come between font_run_begin and font_run_end: a caller that runs one between
// two glyphs ends the run first and resumes it after. The caller touches a
// run only through these operations; what they touch of the cache, and why
// they are inline, is the cache run's contract (cache.h).

struct font_run {
    font_atlas *atlas;
    cache_run cache;
};

inline font_run font_run_begin(font_atlas *atlas) { return {atlas, cache_run_begin()}; }
inline void font_run_end(const font_run &run) { cache_run_end(run.cache); }

// The run after font_run_end, once other font or cache operations are done:
// it takes the cache's counter again. The rest of a run stays good while the
// atlas is loaded (the map never moves), and copying only the counter keeps
// the rest in a loop's registers.
inline void font_run_resume(font_run *run) { run->cache.cycles = cache_run_begin().cycles; }

// For font_run_glyph: code's record, rasterised into the cell the cache
// gives, for a code (not 0) the cache does not hold; no search. Null when
// the cache refuses the record. Out of line, so that the cached path needs
// no stack frame for it.
const font_glyph *font_run_miss(font_atlas *atlas, unsigned int code);

// font_get_glyph_texture within a run, for a code that is not 0.
[[gnu::always_inline]] inline const font_glyph *font_run_glyph(font_run *run, unsigned int code,
                                                               int *updated)
{
    cache_run &c = run->cache;
    const hm_entry *e = hm_probe(c.bucket, c.mask, code);
    if (!e) [[unlikely]] {
        font_run_end(*run); // the cache's own operations find a cell for it
        const font_glyph *g = font_run_miss(run->atlas, code);
        font_run_resume(run);
        *updated = 1;
        return g;
    }
    const auto *g = (const font_glyph *)e->data;
    // Never: every bucket the cache fills holds a slot, and a removed one
    // (data null) holds a code no 32-bit code equals.
    if (!g)
        __builtin_unreachable();
    cache_run_mark(&c, (unsigned int)(g - c.slots));
    *updated = 0;
    return g;
}

// Writes the atlas to path as an 8-bit grey PNG (stb_image_write, level 8,
// a filter per row), replacing the file at once through replace_file
// (util.h): path is always absent, its former file or the whole new image,
// whatever fails, and nothing else is written or removed. A failure is said
// on standard error ("PROGRAM: cannot write PATH: REASON") when it starts,
// when its reason changes, and when it comes back after a dump that
// succeeded; never once per glyph. It returns nothing either way: callers
// go on drawing.
void font_dump(const font_atlas *atlas, const char *path);

// Releases everything the atlas owns, the record and the glyph cache's map.
// Returns 0.
int font_free(font_atlas *atlas);
