// Where a font starts and what every lookup reads, as
// stbtt_GetFontOffsetForIndex, stbtt_InitFont and stbtt_GetGlyphHMetrics
// read it: a collection's first font, the table directory, head, hhea, maxp
// and hmtx; then the cmap and the outlines' tables (loca and glyf, or what
// stbtt_InitFont reads of CFF), all at load; each glyph's metrics and outline
// the first time its verdict is asked for. Refused: neither a font nor a collection (or a
// collection of no fonts, of a version stb_truetype does not know, whose first font lies past the
// end), no tables, a directory or a table past the end of the file, a short head, hhea or maxp, no
// glyphs, no long horizontal metrics, no hmtx, and neither glyf nor CFF outlines. Unsafe (that
// glyph): metrics past hmtx.
#include <algorithm>
#include <climits>
#include <cstring>

#include "font_check_internal.h"

namespace font_checks {

namespace {

// The format's offsets, named as the OpenType format names them.
namespace ttc {
constexpr uint64_t version = 4, num_fonts = 8, offsets = 12;
}
namespace sfnt {
constexpr uint64_t num_tables = 4, table_records = 12, table_record_size = 16;
constexpr uint64_t record_offset = 8, record_length = 12; // within a table record
} // namespace sfnt
namespace head {
constexpr uint64_t index_to_loc_format = 50, min_length = 54;
}
namespace hhea {
constexpr uint64_t number_of_h_metrics = 34, min_length = 36;
}
namespace maxp {
constexpr uint64_t num_glyphs = 4, min_length = 6;
}

// The font's offset as stbtt_GetFontOffsetForIndex(data, 0) gives it, read
// within the file: -1 when the file is neither a font nor a collection.
int64_t font_start(const font_bytes &f)
{
    if (f.len < 4)
        return -1;
    auto tag = [&](const char *t) { return memcmp(f.p, t, 4) == 0; };
    if (tag("\x00\x01\x00\x00") || tag("1\0\0\0") || tag("typ1") || tag("OTTO") || tag("true"))
        return 0;
    if (!tag("ttcf") || f.len < ttc::offsets + 4)
        return -1;
    const uint32_t version = f.u32(ttc::version);
    if ((version != 0x00010000 && version != 0x00020000) || (int32_t)f.u32(ttc::num_fonts) <= 0)
        return -1;
    return f.u32(ttc::offsets);
}

// The first record with tag in the directory of the font at start, as
// stb_truetype finds it; offset and length 0 when absent. stb_truetype takes
// a table at offset 0 for an absent one too. Offsets are from the file's
// start, in a collection too.
font_table find_table(const font_bytes &f, uint64_t start, const char *tag)
{
    const uint32_t n = f.u16(start + sfnt::num_tables);
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t rec = start + sfnt::table_records + sfnt::table_record_size * i;
        if (memcmp(f.p + rec, tag, 4) == 0) {
            const uint32_t off = f.u32(rec + sfnt::record_offset);
            return off ? font_table{off, f.u32(rec + sfnt::record_length)} : font_table{};
        }
    }
    return {};
}

// The tables stb_truetype reads for this program.
struct font_tables {
    font_table head, hhea, maxp, hmtx, loca, glyf, cmap, cff;
};

constexpr const char *first_font_past = "the collection's first font lies past the end";
constexpr const char *directory_past = "the table directory runs past the end";

// The directory of the font in f, the first bytes of a file of file_len
// bytes (or all of it): null with the font's start in out and its tables in
// *t, each inside the file; else why not.
const char *read_directory(const font_bytes &f, uint64_t file_len, font_safety *out, font_tables *t)
{
    const int64_t start = font_start(f);
    if (start < 0)
        return "neither a font nor a font collection";
    if (start > INT32_MAX || !f.has((uint64_t)start, sfnt::table_records))
        return first_font_past;
    out->start = (int32_t)start;
    const uint64_t dir = (uint64_t)start;
    const uint32_t ntables = f.u16(dir + sfnt::num_tables);
    if (ntables == 0)
        return "no tables";
    if (!f.has(dir + sfnt::table_records, sfnt::table_record_size * ntables))
        return directory_past;
    *t = {find_table(f, dir, "head"), find_table(f, dir, "hhea"), find_table(f, dir, "maxp"),
          find_table(f, dir, "hmtx"), find_table(f, dir, "loca"), find_table(f, dir, "glyf"),
          find_table(f, dir, "cmap"), find_table(f, dir, "CFF ")};
    for (font_table x : {t->head, t->hhea, t->maxp, t->hmtx, t->loca, t->glyf, t->cmap, t->cff})
        if (!font_bytes{nullptr, file_len}.has(x.off, x.len))
            return "a table past the end of the file";
    return nullptr;
}

} // namespace

// longHorMetric[numberOfHMetrics] (advance, lsb), then an lsb for each glyph
// after them; a glyph past them takes the last advance. A glyph whose
// metrics lie past the table (some fonts' last one) is unsafe.
static bool metrics_in_hmtx(font_table hmtx, uint32_t long_metrics, uint32_t g)
{
    const uint64_t need = g < long_metrics
                              ? 4 * uint64_t{g} + 4
                              : 4 * uint64_t{long_metrics} + 2 * uint64_t{g - long_metrics} + 2;
    return need <= hmtx.len;
}

namespace {

const char *check(const font_bytes &f, font_safety *out)
{
    font_tables t;
    if (const char *why = read_directory(f, f.len, out, &t))
        return why;
    if (t.head.len < head::min_length)
        return "no head table, or a short one";
    if (t.hhea.len < hhea::min_length)
        return "no hhea table, or a short one";
    if (t.maxp.len < maxp::min_length)
        return "no maxp table, or a short one";
    if (const char *why = check_cmap(f, t.cmap, &out->cmap))
        return why;

    const uint32_t glyphs = f.u16(t.maxp.off + maxp::num_glyphs);
    const uint32_t long_metrics = f.u16(t.hhea.off + hhea::number_of_h_metrics);
    if (glyphs == 0)
        return "no glyphs";
    if (long_metrics == 0)
        return "no long horizontal metrics";
    if (t.hmtx.off == 0)
        return "no hmtx table";
    out->glyph_ok.assign(glyphs, glyph_unknown);
    auto checks = std::make_shared<glyph_checks>();
    checks->hmtx = t.hmtx;
    checks->long_metrics = long_metrics;
    if (t.glyf.off == 0) {
        if (t.cff.off == 0)
            return "neither glyf nor CFF outlines";
        if (const char *why = check_cff(f, t.cff, out, &checks->cff))
            return why;
    } else {
        const uint32_t format = f.u16(t.head.off + head::index_to_loc_format);
        if (const char *why = check_loca(f, t.loca, t.glyf, format, glyphs, &checks->glyf))
            return why;
    }
    out->glyphs = std::move(checks);
    return nullptr;
}

} // namespace

} // namespace font_checks

bool font_check(const uint8_t *data, int32_t size, font_safety *out, font_check_stats *stats)
{
    *out = font_safety{};
    if (stats)
        *stats = font_check_stats{};
    out->refusal = size < 0
                       ? "no file"
                       : font_checks::check(font_checks::font_bytes{data, (uint64_t)size}, out);
    if (out->refusal) {
        out->glyph_ok.clear();
        out->glyphs.reset();
        return false;
    }
    if (stats)
        font_check_all(*out, stats);
    return true;
}

const char *font_check_head(const uint8_t *head, int32_t n, int32_t file_len)
{
    font_safety out;
    font_checks::font_tables t;
    const char *why = font_checks::read_directory(font_checks::font_bytes{head, (uint64_t)n},
                                                  (uint64_t)file_len, &out, &t);
    // A directory beyond the first bytes is read with the rest of the file.
    if (n < file_len && (why == font_checks::first_font_past || why == font_checks::directory_past))
        return nullptr;
    return why;
}

bool font_glyph_verdict(font_safety &s, uint32_t g)
{
    font_checks::glyph_checks &c = *s.glyphs;
    // The outline first: a charstring walked spends the font's work bound
    // whatever the metrics say.
    const bool outline = c.glyf
                             ? font_checks::glyf_glyph_safe(*c.glyf, g, &c.glyf_glyph_work)
                             : font_checks::charstring_safe(c.cff, g, &c.cff_ops, &c.cff_glyph_ops);
    // Then what stb_truetype's rasteriser would spend on it, at the atlas's scale.
    const bool ok =
        outline && font_checks::metrics_in_hmtx(c.hmtx, c.long_metrics, g) &&
        (!s.raster.info ||
         font_checks::raster_glyph_safe(s.raster, g, &c.raster_glyph_work, &c.raster_glyph_bytes));
    s.glyph_ok[g] = ok ? glyph_safe : glyph_unsafe;
    return ok;
}

void font_check_all(font_safety &s, font_check_stats *stats)
{
    for (uint32_t g = 0; g < s.glyph_ok.size(); g++)
        font_glyph_safe(s, g);
    if (!stats)
        return;
    stats->unsafe_glyphs = (uint32_t)std::count(s.glyph_ok.begin(), s.glyph_ok.end(), glyph_unsafe);
    stats->cff_ops = s.glyphs->cff_ops;
    stats->cff_glyph_ops = s.glyphs->cff_glyph_ops;
    stats->glyf_glyph_work = s.glyphs->glyf_glyph_work;
    stats->raster_glyph_work = s.glyphs->raster_glyph_work;
    stats->raster_glyph_bytes = s.glyphs->raster_glyph_bytes;
}

bool font_cmap_safe(const font_cmap_check &c, const uint8_t *data, uint32_t code)
{
    return !c.per_code || font_checks::format4_lookup_safe(data, c.map, c.end, code);
}
