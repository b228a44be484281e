// The cmap subtable, as stbtt_FindGlyphIndex reads it: the last Unicode
// encoding record's subtable, format by format. Refused: no cmap, no Unicode
// subtable, a subtable or its header past the table, a format 0, 6, 12 or 13
// subtable longer than the table, and any other format (stb_truetype asserts
// on them). A format 4 subtable is refused for its header alone; a segment
// whose glyph ids lie outside makes each lookup checked by itself.
#include <algorithm>
#include <stb/stb_truetype.h>

#include "font_check_internal.h"

namespace font_checks {

namespace {

// The format's offsets, named as the OpenType format names them.
namespace cmap {
constexpr uint64_t num_tables = 2, encoding_records = 4, encoding_record_size = 8;
constexpr uint64_t record_platform = 0, record_encoding = 2, record_offset = 4;
// Format 0: a byte per code point after a 6-byte header whose length field
// stb_truetype trusts.
constexpr uint64_t f0_length = 2, f0_header = 6;
// Format 4: segments, binary-searched by stb_truetype with its own
// searchRange, entrySelector and rangeShift.
constexpr uint64_t f4_seg_count_x2 = 6, f4_search_range = 8, f4_entry_selector = 10;
constexpr uint64_t f4_range_shift = 12, f4_end_codes = 14;
// Format 6: a trimmed table of entryCount glyph ids.
constexpr uint64_t f6_entry_count = 8, f6_glyph_ids = 10;
// Formats 12 and 13: numGroups groups of 12 bytes.
constexpr uint64_t f12_num_groups = 12, f12_groups = 16, f12_group_size = 12;
} // namespace cmap

// The offset of the subtable stb_truetype picks, 0 when there is none.
uint64_t unicode_subtable(const font_bytes &f, font_table t)
{
    const uint32_t n = f.u16(t.off + cmap::num_tables);
    uint64_t map = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t rec = t.off + cmap::encoding_records + cmap::encoding_record_size * i;
        const uint32_t platform = f.u16(rec + cmap::record_platform);
        const uint32_t encoding = f.u16(rec + cmap::record_encoding);
        if (platform == STBTT_PLATFORM_ID_UNICODE ||
            (platform == STBTT_PLATFORM_ID_MICROSOFT &&
             (encoding == STBTT_MS_EID_UNICODE_BMP || encoding == STBTT_MS_EID_UNICODE_FULL)))
            map = t.off + f.u32(rec + cmap::record_offset);
    }
    return map;
}

// A format 4 subtable at map, in [map, end): true when every lookup is safe,
// that is when the binary search stays among the segment ends and each
// segment's glyph ids lie inside the table. Otherwise (real fonts do this: a
// U+FFFF segment whose idRangeOffset points past the table) each lookup is
// checked by itself.
bool format4_all_safe(const font_bytes &f, uint64_t map, uint64_t end)
{
    auto within = [&](uint64_t off, uint64_t n) {
        return off >= map && off <= end && n <= end - off;
    };
    const uint32_t segs = f.u16(map + cmap::f4_seg_count_x2) >> 1;
    const uint32_t range = f.u16(map + cmap::f4_search_range) >> 1;
    const uint32_t selector = f.u16(map + cmap::f4_entry_selector);
    const uint32_t shift = f.u16(map + cmap::f4_range_shift) >> 1;
    if (!(segs != 0 && range != 0 && selector <= 15 && (1u << selector) == range &&
          range + shift <= segs))
        return false;
    const uint64_t ends = map + cmap::f4_end_codes, starts = ends + 2 * segs + 2;
    const uint64_t range_offsets = ends + 6 * uint64_t{segs} + 2;
    if (!within(ends, 8 * uint64_t{segs} + 2))
        return false;
    for (uint32_t i = 0; i < segs; i++) {
        const uint32_t last = f.u16(ends + 2 * i), start = f.u16(starts + 2 * i);
        const uint32_t ro = f.u16(range_offsets + 2 * i);
        if (ro != 0 && start <= last &&
            !within(range_offsets + 2 * i + ro, 2 * (uint64_t{last} - start) + 2))
            return false;
    }
    return true;
}

} // namespace

const char *check_cmap(const font_bytes &f, font_table t, font_cmap_check *out)
{
    if (t.len < cmap::encoding_records)
        return "no cmap table";
    const uint64_t end = t.off + t.len;
    const uint32_t n = f.u16(t.off + cmap::num_tables);
    if (cmap::encoding_records + cmap::encoding_record_size * n > t.len)
        return "cmap encoding records past the table";
    const uint64_t map = unicode_subtable(f, t);
    if (map == 0)
        return "no Unicode cmap subtable";
    if (map > UINT32_MAX || map + 4 > end)
        return "the Unicode cmap subtable lies past the table";
    auto within = [&](uint64_t off, uint64_t n) {
        return off >= map && off <= end && n <= end - off;
    };

    switch (f.u16(map)) {
    case 0:
        return within(map, std::max<uint64_t>(f.u16(map + cmap::f0_length), cmap::f0_header))
                   ? nullptr
                   : "cmap format 0 longer than its table";
    case 6:
        return within(map, cmap::f6_glyph_ids) &&
                       within(map,
                              cmap::f6_glyph_ids + 2 * uint64_t{f.u16(map + cmap::f6_entry_count)})
                   ? nullptr
                   : "cmap format 6 longer than its table";
    case 4:
        if (!within(map, cmap::f4_end_codes))
            return "cmap format 4 header past the table";
        if (!format4_all_safe(f, map, end))
            *out = {true, map, end};
        return nullptr;
    case 12:
    case 13:
        return within(map, cmap::f12_groups) &&
                       within(map,
                              cmap::f12_groups + cmap::f12_group_size *
                                                     uint64_t{f.u32(map + cmap::f12_num_groups)})
                   ? nullptr
                   : "cmap format 12 or 13 longer than its table";
    default:
        return "a cmap subtable format stb_truetype cannot read"; // it asserts on them
    }
}

bool format4_lookup_safe(const uint8_t *p, uint64_t map, uint64_t end, uint32_t code)
{
    const font_bytes f{p, end};
    auto ok = [&](uint64_t off) { return off >= map && off + 2 <= end; };
    if (code > 0xffff)
        return true; // stb_truetype answers 0 without a read
    const uint32_t segs = f.u16(map + cmap::f4_seg_count_x2) >> 1;
    uint32_t range = f.u16(map + cmap::f4_search_range) >> 1;
    uint32_t selector = f.u16(map + cmap::f4_entry_selector);
    const uint32_t shift = f.u16(map + cmap::f4_range_shift) >> 1;
    const uint64_t ends = map + cmap::f4_end_codes;
    uint64_t search = ends;
    if (!ok(search + 2 * shift))
        return false;
    if (code >= f.u16(search + 2 * shift))
        search += 2 * shift;
    search -= 2;
    while (selector) {
        range >>= 1;
        if (!ok(search + 2 * range))
            return false;
        if (code > f.u16(search + 2 * range))
            search += 2 * range;
        --selector;
    }
    search += 2;
    const uint64_t item = (uint16_t)((search - ends) >> 1);
    const uint64_t start_at = ends + 2 * uint64_t{segs} + 2 + 2 * item, last_at = ends + 2 * item;
    if (!ok(start_at) || !ok(last_at))
        return false;
    const uint32_t start = f.u16(start_at), last = f.u16(last_at);
    if (code < start || code > last)
        return true;
    const uint64_t offset_at = ends + 6 * uint64_t{segs} + 2 + 2 * item;
    if (!ok(offset_at))
        return false;
    const uint32_t offset = f.u16(offset_at);
    if (offset == 0)
        return ok(ends + 4 * uint64_t{segs} + 2 + 2 * item);
    return ok(offset + 2 * uint64_t{code - start} + offset_at);
}

} // namespace font_checks
