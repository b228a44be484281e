#include "font_check.h"

#include <algorithm>
#include <cstring>
#include <stb/stb_truetype.h>
#include <vector>

namespace {

// The format's offsets and flags that the checks read, named as the
// OpenType specification names them.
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
namespace glyf {
constexpr uint64_t header = 10; // numberOfContours and the box
// Simple glyph flags.
constexpr uint8_t on_curve = 0x01, x_short = 0x02, y_short = 0x04, repeat = 0x08;
constexpr uint8_t x_same = 0x10, y_same = 0x20;
// Composite glyph flags.
constexpr uint32_t arg_1_and_2_are_words = 0x0001, args_are_xy_values = 0x0002;
constexpr uint32_t we_have_a_scale = 0x0008, more_components = 0x0020;
constexpr uint32_t we_have_an_x_and_y_scale = 0x0040, we_have_a_two_by_two = 0x0080;
// stb_truetype follows components by recursion, without a limit, and holds
// all their points at once: deeper or larger composites are refused.
constexpr int max_depth = 8;
constexpr int max_points = 1 << 18;
} // namespace glyf

// Big-endian reads with bounds the caller has checked.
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

uint64_t table_record(uint32_t i) { return sfnt::table_records + sfnt::table_record_size * i; }

// The first record with tag, as stb_truetype finds it; offset and length 0
// when absent. stb_truetype takes a table at offset 0 for an absent one too.
table find_table(const font_bytes &f, const char *tag)
{
    const uint32_t n = f.u16(sfnt::num_tables);
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t rec = table_record(i);
        if (memcmp(f.p + rec, tag, 4) == 0) {
            const uint32_t off = f.u32(rec + sfnt::record_offset);
            return off ? table{off, f.u32(rec + sfnt::record_length)} : table{};
        }
    }
    return {};
}

// The cmap subtable stb_truetype picks (the last Unicode one), checked for
// every read its lookup can make.
bool check_cmap(const font_bytes &f, table t)
{
    if (t.len < cmap::encoding_records)
        return false;
    const uint64_t end = t.off + t.len;
    const uint32_t n = f.u16(t.off + cmap::num_tables);
    if (cmap::encoding_records + cmap::encoding_record_size * n > t.len)
        return false;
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
    if (map == 0 || map > UINT32_MAX || map + 4 > end)
        return false;
    auto within = [&](uint64_t off, uint64_t n) {
        return off >= map && off <= end && n <= end - off;
    };

    switch (f.u16(map)) {
    case 0:
        return within(map, std::max<uint64_t>(f.u16(map + cmap::f0_length), cmap::f0_header));
    case 6:
        return within(map, cmap::f6_glyph_ids) &&
               within(map, cmap::f6_glyph_ids + 2 * uint64_t{f.u16(map + cmap::f6_entry_count)});
    case 4: {
        if (!within(map, cmap::f4_end_codes))
            return false;
        const uint32_t segs = f.u16(map + cmap::f4_seg_count_x2) >> 1;
        const uint32_t range = f.u16(map + cmap::f4_search_range) >> 1;
        const uint32_t selector = f.u16(map + cmap::f4_entry_selector);
        const uint32_t shift = f.u16(map + cmap::f4_range_shift) >> 1;
        // The binary search must stay among the segment ends.
        if (segs == 0 || range == 0 || selector > 15 || (1u << selector) != range ||
            range + shift > segs)
            return false;
        // endCode[segs], a reserved pad, startCode[segs], idDelta[segs],
        // idRangeOffset[segs].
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
    case 12:
    case 13:
        return within(map, cmap::f12_groups) &&
               within(map, cmap::f12_groups +
                               cmap::f12_group_size * uint64_t{f.u32(map + cmap::f12_num_groups)});
    default:
        return false; // stb_truetype asserts on any other format
    }
}

// The bytes a component's arguments and transform take after its flags and
// glyph index.
uint64_t component_tail(uint32_t flags)
{
    const uint64_t args = flags & glyf::arg_1_and_2_are_words ? 4 : 2;
    const uint64_t transform = flags & glyf::we_have_a_scale            ? 2
                               : flags & glyf::we_have_an_x_and_y_scale ? 4
                               : flags & glyf::we_have_a_two_by_two     ? 8
                                                                        : 0;
    return args + transform;
}

// The outlines in glyf, read as stb_truetype reads them: every byte a
// simple glyph's points take lies inside the glyph, and composite glyphs
// form no cycle and stay within the depth and points limits.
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
        // instructionLength, then the instructions.
        p += 2 * uint64_t{contours} + 2 + f.u16(p + 2 * uint64_t{contours});
        std::vector<uint8_t> flags(n);
        uint8_t flag = 0, repeat = 0;
        for (uint32_t i = 0; i < n; i++) {
            if (repeat == 0) {
                if (p >= end)
                    return -1;
                flag = f.p[p++];
                if (flag & glyf::repeat) {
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
            coords += (fl & glyf::x_short  ? 1
                       : fl & glyf::x_same ? 0
                                           : 2) +
                      (fl & glyf::y_short  ? 1
                       : fl & glyf::y_same ? 0
                                           : 2);
        // A contour that starts off the curve makes stb_truetype read the
        // point after it, which must exist.
        for (uint32_t st : starts)
            if (!(flags[st] & glyf::on_curve) && st + 1 >= n)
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
            if (contours > 0 &&
                (total = simple_points(from + glyf::header, end, (uint32_t)contours)) < 0)
                return -1;
            if (contours < 0) {
                if (depth >= glyf::max_depth)
                    return -1;
                points[g] = 1;
                for (uint64_t p = from + glyf::header, more = 1; more;) {
                    if (p + 4 > end)
                        return -1;
                    const uint32_t flags = f.u16(p), child = f.u16(p + 2);
                    if (!(flags & glyf::args_are_xy_values))
                        return -1; // point matching: stb_truetype asserts
                    p += 4 + component_tail(flags);
                    if (p > end)
                        return -1;
                    int n = expansions(child, depth + 1);
                    if (n < 0 || (total += n) > glyf::max_points)
                        return -1;
                    more = flags & glyf::more_components;
                }
            }
        }
        points[g] = (uint32_t)total + 2;
        return total;
    }
};

} // namespace

bool font_check(const uint8_t *data, int32_t size)
{
    if (size < (int32_t)sfnt::table_records)
        return false;
    const font_bytes f{data, (uint64_t)size};
    const uint32_t ntables = f.u16(sfnt::num_tables);
    if (ntables == 0 || !f.has(sfnt::table_records, sfnt::table_record_size * ntables))
        return false;
    for (uint32_t i = 0; i < ntables; i++) {
        const uint64_t rec = table_record(i);
        if (!f.has(f.u32(rec + sfnt::record_offset), f.u32(rec + sfnt::record_length)))
            return false;
    }

    const table head_t = find_table(f, "head"), hhea_t = find_table(f, "hhea");
    const table maxp_t = find_table(f, "maxp"), hmtx_t = find_table(f, "hmtx");
    const table loca_t = find_table(f, "loca"), glyf_t = find_table(f, "glyf");
    if (head_t.len < head::min_length || hhea_t.len < hhea::min_length ||
        maxp_t.len < maxp::min_length || !check_cmap(f, find_table(f, "cmap")))
        return false;

    const uint32_t glyphs = f.u16(maxp_t.off + maxp::num_glyphs);
    const uint32_t long_metrics = f.u16(hhea_t.off + hhea::number_of_h_metrics);
    if (glyphs == 0 || long_metrics == 0)
        return false;
    // longHorMetric[numberOfHMetrics] (advance, lsb), then an lsb for each
    // glyph after them.
    const uint32_t longs = std::min(glyphs, long_metrics);
    if (hmtx_t.len < 4 * uint64_t{longs} + 2 * uint64_t{glyphs - longs})
        return false;

    if (glyf_t.off == 0)
        return find_table(f, "CFF ").len > 0;
    const uint32_t format = f.u16(head_t.off + head::index_to_loc_format);
    if (format > 1 || loca_t.off == 0 || loca_t.len < (uint64_t{glyphs} + 1) * (format ? 4 : 2))
        return false;
    glyph_table gt{f, glyf_t.off, loca_t.off, format, glyphs, std::vector<uint32_t>(glyphs, 0)};
    for (uint32_t g = 0; g < glyphs; g++) {
        const uint64_t from = gt.location(g), to = gt.location(g + 1);
        if (from > to || to > glyf_t.len || (from != to && to - from < glyf::header))
            return false;
    }
    for (uint32_t g = 0; g < glyphs; g++)
        if (gt.expansions(g, 0) < 0)
            return false;
    return true;
}
