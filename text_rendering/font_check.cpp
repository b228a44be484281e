#include "font_check.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stb/stb_truetype.h>
#include <vector>

namespace {

// The format's offsets and flags that the checks read, named as the
// OpenType format names them.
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
// all their points at once: deeper or larger composites are unsafe.
constexpr int max_depth = 8;
constexpr uint32_t max_points = 1 << 18;
} // namespace glyf
namespace cff {
// Top DICT and Private DICT operators stb_truetype reads.
constexpr int charstrings = 17, private_dict = 18, subrs = 19;
constexpr int charstring_type = 0x100 | 6, fd_array = 0x100 | 36, fd_select = 0x100 | 37;
// stb_truetype interprets a charstring with no limit on the work it does
// (subroutines may call each other ten deep, each many times): one glyph
// may take this many operations, the whole font's walk at load this many.
// The most in the 829 CFF fonts of the font sweep: 21,258 in one glyph,
// 37,323,128 in a font (Noto Serif CJK, 65,535 glyphs).
constexpr uint64_t max_glyph_ops = 1 << 18;
constexpr uint64_t max_font_ops = 1 << 27;
// The coordinates stb_truetype stores in a vertex: 16-bit (it converts
// the float pen position to int, truncating, then to short).
constexpr float min_coord = -32769.0f, max_coord = 32768.0f; // both excluded
} // namespace cff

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

// The first record with tag in the directory of the font at start, as
// stb_truetype finds it; offset and length 0 when absent. stb_truetype takes
// a table at offset 0 for an absent one too. Offsets are from the file's
// start, in a collection too.
table find_table(const font_bytes &f, uint64_t start, const char *tag)
{
    const uint32_t n = f.u16(start + sfnt::num_tables);
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t rec = start + sfnt::table_records + sfnt::table_record_size * i;
        if (memcmp(f.p + rec, tag, 4) == 0) {
            const uint32_t off = f.u32(rec + sfnt::record_offset);
            return off ? table{off, f.u32(rec + sfnt::record_length)} : table{};
        }
    }
    return {};
}

// stbtt_FindGlyphIndex on a format 4 subtable at map, every read checked
// against [map, end): true when none leaves it.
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

// The cmap subtable stb_truetype picks (the last Unicode one), checked for
// every read its lookup can make: null when all are safe (or, for a format
// 4 subtable that is not, when each lookup is to be checked), else why not.
const char *check_cmap(const font_bytes &f, table t, font_safety *out)
{
    if (t.len < cmap::encoding_records)
        return "no cmap table";
    const uint64_t end = t.off + t.len;
    const uint32_t n = f.u16(t.off + cmap::num_tables);
    if (cmap::encoding_records + cmap::encoding_record_size * n > t.len)
        return "cmap encoding records past the table";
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
    case 4: {
        if (!within(map, cmap::f4_end_codes))
            return "cmap format 4 header past the table";
        const uint32_t segs = f.u16(map + cmap::f4_seg_count_x2) >> 1;
        const uint32_t range = f.u16(map + cmap::f4_search_range) >> 1;
        const uint32_t selector = f.u16(map + cmap::f4_entry_selector);
        const uint32_t shift = f.u16(map + cmap::f4_range_shift) >> 1;
        // Every lookup safe when the binary search stays among the segment
        // ends and each segment's glyph ids lie inside the table. Otherwise
        // (real fonts do this: a U+FFFF segment whose idRangeOffset points
        // past the table) each lookup is checked by itself.
        bool all = segs != 0 && range != 0 && selector <= 15 && (1u << selector) == range &&
                   range + shift <= segs;
        const uint64_t ends = map + cmap::f4_end_codes, starts = ends + 2 * segs + 2;
        const uint64_t range_offsets = ends + 6 * uint64_t{segs} + 2;
        all = all && within(ends, 8 * uint64_t{segs} + 2);
        for (uint32_t i = 0; all && i < segs; i++) {
            const uint32_t last = f.u16(ends + 2 * i), start = f.u16(starts + 2 * i);
            const uint32_t ro = f.u16(range_offsets + 2 * i);
            if (ro != 0 && start <= last &&
                !within(range_offsets + 2 * i + ro, 2 * (uint64_t{last} - start) + 2))
                all = false;
        }
        if (!all)
            out->cmap = {true, map, end};
        return nullptr;
    }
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

// The range of the coordinates (x, y and the control point's cx, cy) of the
// vertices stb_truetype makes of a glyph; empty when it makes none.
struct coord_box {
    int32_t x0 = 1, x1 = 0, y0 = 1, y1 = 0;
    bool empty() const { return x0 > x1; }
    void add(int32_t x, int32_t y)
    {
        if (empty()) {
            *this = {x, x, y, y};
            return;
        }
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    void add(const coord_box &b)
    {
        if (!b.empty())
            add(b.x0, b.y0), add(b.x1, b.y1);
    }
};

// The outlines in glyf, read as stb_truetype reads them, glyph by glyph: a
// glyph is safe when every byte a simple glyph's points take lies inside the
// glyph, and a composite glyph's components are safe, form no cycle, stay
// within the depth and points limits, and keep 16-bit coordinates once
// transformed (stb_truetype converts them from float to short unchecked).
struct glyph_table {
    const font_bytes &f;
    uint64_t glyf, glyf_len, loca, loca_entries;
    uint32_t format, glyphs;
    enum : uint8_t { unseen, expanding, safe, unsafe };
    struct outline {
        uint8_t state = unseen;
        uint8_t height = 0; // composite levels below and including it
        uint32_t points = 0;
        bool boxed = false; // box worked out (for a simple glyph, once it is a component)
        coord_box box;
    };
    std::vector<outline> memo;

    uint64_t location(uint32_t g) const
    {
        return format ? uint64_t{f.u32(loca + 4 * uint64_t{g})}
                      : 2 * uint64_t{f.u16(loca + 2 * uint64_t{g})};
    }

    // The glyph's bytes lie inside glyf, and hold at least its header.
    bool in_glyf(uint32_t g) const
    {
        if (uint64_t{g} + 1 >= loca_entries)
            return false;
        const uint64_t from = location(g), to = location(g + 1);
        return from <= to && to <= glyf_len && (from == to || to - from >= glyf::header);
    }

    // The points of the simple glyph at p, or -1 when they run past end.
    int64_t simple_points(uint64_t p, uint64_t end, uint32_t contours, coord_box *box) const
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
        if (coords > end - p)
            return -1;
        if (!box)
            return (int64_t)n;
        // The points as stb_truetype stores them (16 bits); every vertex it
        // makes lies on one, between two, or (a control point unused) at 0.
        std::vector<int16_t> xs(n);
        int32_t v = 0;
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t fl = flags[i];
            if (fl & glyf::x_short) {
                const int32_t d = f.p[p++];
                v += fl & glyf::x_same ? d : -d;
            } else if (!(fl & glyf::x_same)) {
                v += (int16_t)f.u16(p);
                p += 2;
            }
            xs[i] = (int16_t)v;
        }
        box->add(0, 0);
        v = 0;
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t fl = flags[i];
            if (fl & glyf::y_short) {
                const int32_t d = f.p[p++];
                v += fl & glyf::y_same ? d : -d;
            } else if (!(fl & glyf::y_same)) {
                v += (int16_t)f.u16(p);
                p += 2;
            }
            box->add(xs[i], (int16_t)v);
        }
        return (int64_t)n;
    }

    // stb_truetype's transform of a component's vertices, whose coordinates
    // lie in child, checked at the box's corners (the transform is linear;
    // a margin of a unit covers float rounding): false when a result may
    // leave 16 bits. Adds the results' range to out.
    bool transform(uint32_t flags, uint64_t at, const coord_box &child, coord_box *out) const
    {
        if (child.empty())
            return true; // no vertices to transform
        float mtx[6] = {1, 0, 0, 1, 0, 0};
        if (flags & glyf::arg_1_and_2_are_words) {
            mtx[4] = (int16_t)f.u16(at), mtx[5] = (int16_t)f.u16(at + 2);
            at += 4;
        } else {
            mtx[4] = (int8_t)f.p[at], mtx[5] = (int8_t)f.p[at + 1];
            at += 2;
        }
        auto f2dot14 = [&](uint64_t o) { return (float)(int16_t)f.u16(o) / 16384.0f; };
        if (flags & glyf::we_have_a_scale) {
            mtx[0] = mtx[3] = f2dot14(at);
        } else if (flags & glyf::we_have_an_x_and_y_scale) {
            mtx[0] = f2dot14(at), mtx[3] = f2dot14(at + 2);
        } else if (flags & glyf::we_have_a_two_by_two) {
            mtx[0] = f2dot14(at), mtx[1] = f2dot14(at + 2);
            mtx[2] = f2dot14(at + 4), mtx[3] = f2dot14(at + 6);
        }
        const float m = std::sqrt(mtx[0] * mtx[0] + mtx[1] * mtx[1]);
        const float n = std::sqrt(mtx[2] * mtx[2] + mtx[3] * mtx[3]);
        for (int32_t x : {child.x0, child.x1})
            for (int32_t y : {child.y0, child.y1}) {
                const float tx = m * (mtx[0] * (float)x + mtx[2] * (float)y + mtx[4]);
                const float ty = n * (mtx[1] * (float)x + mtx[3] * (float)y + mtx[5]);
                if (!(tx > -32767.0f && tx < 32766.0f && ty > -32767.0f && ty < 32766.0f))
                    return false;
                out->add((int32_t)tx - 1, (int32_t)ty - 1);
                out->add((int32_t)tx + 1, (int32_t)ty + 1);
            }
        return true;
    }

    static constexpr int64_t unsafe_glyph = -1, too_deep = -2;

    // The points glyph g expands to; unsafe_glyph when it cannot be read
    // safely; too_deep when it is reached at a depth beyond the limit (which
    // makes the glyph at depth 0 unsafe, and says nothing of g itself).
    int64_t expand(uint32_t g, int depth)
    {
        if (g >= glyphs)
            return 0; // stb_truetype draws nothing for it
        outline &o = memo[g];
        if (o.state == expanding)
            return unsafe_glyph; // a cycle: g is being expanded already
        if (o.state == unsafe)
            return unsafe_glyph;
        if (o.state == safe) {
            if (depth + o.height > glyf::max_depth)
                return too_deep;
            return o.points;
        }
        auto fail = [&] {
            memo[g].state = unsafe;
            return unsafe_glyph;
        };
        if (!in_glyf(g))
            return fail();
        const uint64_t from = glyf + location(g), end = glyf + location(g + 1);
        if (from == end) {
            o = {safe, 0, 0, true, {}};
            return 0;
        }
        const int16_t contours = (int16_t)f.u16(from);
        if (contours >= 0) {
            const int64_t n =
                contours ? simple_points(from + glyf::header, end, (uint32_t)contours, nullptr) : 0;
            if (n < 0)
                return fail();
            o = {safe, 0, (uint32_t)n, contours == 0, {}};
            return n;
        }
        if (depth >= glyf::max_depth)
            return too_deep;
        o.state = expanding;
        uint64_t total = 0;
        int height = 1;
        coord_box box;
        for (uint64_t p = from + glyf::header, more = 1; more;) {
            if (p + 4 > end)
                return fail();
            const uint32_t flags = f.u16(p), child = f.u16(p + 2);
            if (!(flags & glyf::args_are_xy_values))
                return fail(); // point matching: stb_truetype asserts
            const uint64_t args = p + 4;
            p += 4 + component_tail(flags);
            if (p > end)
                return fail();
            const int64_t n = expand(child, depth + 1);
            if (n == too_deep) {
                if (depth == 0)
                    return fail();
                memo[g].state = unseen; // decided when it is reached at a smaller depth
                return too_deep;
            }
            if (n < 0 || (total += (uint64_t)n) > glyf::max_points)
                return fail();
            if (child < glyphs) {
                outline &c = memo[child];
                height = std::max(height, 1 + c.height);
                if (!c.boxed) { // a simple glyph's coordinates, read the first time it is a
                                // component
                    const uint64_t at = glyf + location(child), to = glyf + location(child + 1);
                    simple_points(at + glyf::header, to, f.u16(at), &c.box);
                    c.boxed = true;
                }
                if (!transform(flags, args, c.box, &box))
                    return fail();
            }
            more = flags & glyf::more_components;
        }
        memo[g] = {safe, (uint8_t)height, (uint32_t)total, true, box};
        return (int64_t)total;
    }
};

// stb_truetype's stbtt__buf and its readers, reproduced with their asserts
// and undefined behaviour turned into a flag. A buffer marked `whole` stands
// for the one stb_truetype makes over the CFF table at load, 512 MiB long:
// there a read, seek or range past the table's end is itself the fault.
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
    cbuf range(const cbuf &b, int64_t o, int64_t s)
    {
        if (o < 0 || s < 0 || o > b.size || s > b.size - o) {
            bad |= b.whole; // stb_truetype's would lie past the table
            return {};
        }
        return {b.data + o, 0, (int)s, false};
    }
    cbuf get_index(cbuf &b)
    {
        const int start = b.cursor;
        const uint32_t count = get16(b);
        if (count) {
            const int offsize = get8(b);
            if (offsize < 1 || offsize > 4)
                bad = true;
            skip(b, (int64_t)offsize * count);
            skip(b, (int32_t)(get(b, offsize) - 1));
        }
        return range(b, start, b.cursor - start);
    }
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
    void skip_operand(cbuf &b)
    {
        if (peek8(b) == 30) {
            skip(b, 1);
            while (b.cursor < b.size) {
                const int v = get8(b);
                if ((v & 0xF) == 0xF || (v >> 4) == 0xF)
                    break;
            }
        } else {
            cff_int(b);
        }
    }
    cbuf dict_get(cbuf &b, int key)
    {
        seek(b, 0);
        ops += (uint64_t)b.size;
        while (b.cursor < b.size && !bad) {
            const int start = b.cursor;
            while (peek8(b) >= 28 && !bad)
                skip_operand(b);
            const int end = b.cursor;
            int op = get8(b);
            if (op == 12)
                op = get8(b) | 0x100;
            if (op == key)
                return range(b, start, end - start);
        }
        return range(b, 0, 0);
    }
    void dict_get_ints(cbuf &b, int key, int outcount, uint32_t *out)
    {
        cbuf operands = dict_get(b, key);
        for (int i = 0; i < outcount && operands.cursor < operands.size; i++)
            out[i] = cff_int(operands);
    }
    int index_count(cbuf &b)
    {
        seek(b, 0);
        return (int)get16(b);
    }
    cbuf index_get(cbuf b, int i)
    {
        seek(b, 0);
        const int count = (int)get16(b), offsize = get8(b);
        if (i < 0 || i >= count || offsize < 1 || offsize > 4) {
            bad = true; // stb_truetype asserts
            return {};
        }
        skip(b, (int64_t)i * offsize);
        const int start = (int)get(b, offsize), end = (int)get(b, offsize);
        // Formed in int by stb_truetype: overflow is undefined.
        const int64_t at = 2 + (int64_t)(count + 1) * offsize + start, n = (int64_t)end - start;
        if (at > INT_MAX || n < INT_MIN || n > INT_MAX) {
            bad = true;
            return {};
        }
        return range(b, at, n);
    }
    cbuf get_subrs(cbuf cff, cbuf fontdict)
    {
        uint32_t subrsoff = 0, private_loc[2] = {0, 0};
        dict_get_ints(fontdict, cff::private_dict, 2, private_loc);
        if (!private_loc[1] || !private_loc[0])
            return {};
        cbuf pdict = range(cff, (int32_t)private_loc[1], (int32_t)private_loc[0]);
        dict_get_ints(pdict, cff::subrs, 1, &subrsoff);
        if (!subrsoff)
            return {};
        seek(cff, (int32_t)(private_loc[1] + subrsoff));
        return get_index(cff);
    }
};

// The CFF buffers stb_truetype keeps.
struct cff_font {
    cbuf cff, charstrings, gsubrs, subrs, fontdicts, fdselect;
};

// stbtt_InitFont's reading of the CFF table t, on the table's own length:
// null with the buffers in *out when every read stays inside the table.
const char *cff_init(const font_bytes &f, table t, cff_font *out)
{
    if (t.len >= 0x40000000)
        return "a CFF table of 1 GiB or more";
    cff_reader r;
    const cbuf cff{f.p + t.off, 0, (int)t.len, true};
    cbuf b = cff;
    r.skip(b, 2);
    r.seek(b, r.get8(b)); // hdrsize
    r.get_index(b);       // name INDEX
    cbuf topdictidx = r.get_index(b);
    if (r.bad)
        return "the CFF header or name INDEX runs past the table";
    cbuf topdict = r.index_get(topdictidx, 0);
    r.get_index(b); // string INDEX
    const cbuf gsubrs = r.get_index(b);
    uint32_t cstype = 2, charstrings = 0, fdarrayoff = 0, fdselectoff = 0;
    r.dict_get_ints(topdict, cff::charstrings, 1, &charstrings);
    r.dict_get_ints(topdict, cff::charstring_type, 1, &cstype);
    r.dict_get_ints(topdict, cff::fd_array, 1, &fdarrayoff);
    r.dict_get_ints(topdict, cff::fd_select, 1, &fdselectoff);
    const cbuf subrs = r.get_subrs(b, topdict);
    if (r.bad)
        return "the CFF Top DICT, string INDEX, global or private subroutines run past the table";
    if (cstype != 2)
        return "CFF charstrings of a type other than 2";
    if (charstrings == 0)
        return "no CFF CharStrings";
    cbuf fontdicts{}, fdselect{};
    if (fdarrayoff) {
        if (!fdselectoff)
            return "a CID-keyed CFF font without FDSelect";
        r.seek(b, (int32_t)fdarrayoff);
        fontdicts = r.get_index(b);
        fdselect = r.range(b, (int32_t)fdselectoff, (int64_t)b.size - (int32_t)fdselectoff);
    }
    r.seek(b, (int32_t)charstrings);
    const cbuf cs = r.get_index(b);
    if (r.bad)
        return "the CFF CharStrings, FDArray or FDSelect run past the table";
    // Past stbtt_InitFont, stb_truetype reads them as ordinary buffers.
    *out = {cff, cs, gsubrs, subrs, fontdicts, fdselect};
    out->cff.whole = false;
    return nullptr;
}

// stbtt__run_charstring for one glyph, on the buffers stb_truetype keeps
// (bounded by the table): true when it runs without an assertion, undefined
// behaviour, a coordinate beyond 16 bits or more than its share of work.
// Whether stb_truetype then draws the glyph or gives up on it (a stack
// underflow, no endchar) does not matter: either is safe.
struct charstring_walk {
    const cff_font &font;
    cff_reader r;
    float x = 0, y = 0, first_x = 0, first_y = 0;
    bool out_of_range = false;

    static bool fits(float v) { return v > cff::min_coord && v < cff::max_coord; }
    void point(float px, float py) { out_of_range |= !fits(px) || !fits(py); }
    void close_shape() {} // draws to (first_x, first_y), already checked
    void rmove_to(float dx, float dy)
    {
        first_x = x = x + dx;
        first_y = y = y + dy;
        point(x, y);
    }
    void rline_to(float dx, float dy)
    {
        x += dx;
        y += dy;
        point(x, y);
    }
    void rccurve_to(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3)
    {
        const float cx1 = x + dx1, cy1 = y + dy1, cx2 = cx1 + dx2, cy2 = cy1 + dy2;
        x = cx2 + dx3;
        y = cy2 + dy3;
        point(x, y);
        point(cx1, cy1);
        point(cx2, cy2);
    }

    cbuf get_subr(cbuf idx, int n)
    {
        const int count = r.index_count(idx);
        const int bias = count >= 33900 ? 32768 : count >= 1240 ? 1131 : 107;
        n += bias;
        if (n < 0 || n >= count)
            return {};
        return r.index_get(idx, n);
    }

    cbuf cid_glyph_subrs(int glyph)
    {
        cbuf fdselect = font.fdselect;
        int fdselector = -1;
        r.seek(fdselect, 0);
        const int fmt = r.get8(fdselect);
        if (fmt == 0) {
            r.skip(fdselect, glyph);
            fdselector = r.get8(fdselect);
        } else if (fmt == 3) {
            const int nranges = (int)r.get16(fdselect);
            int start = (int)r.get16(fdselect);
            for (int i = 0; i < nranges; i++) {
                const int v = r.get8(fdselect), end = (int)r.get16(fdselect);
                r.ops++;
                if (glyph >= start && glyph < end) {
                    fdselector = v;
                    break;
                }
                start = end;
            }
        }
        // stb_truetype goes on with -1 (it forgets to return): an assert.
        return r.get_subrs(font.cff, r.index_get(font.fontdicts, fdselector));
    }

    bool ok() const { return !r.bad && !out_of_range; }

    bool run(int glyph)
    {
        int in_header = 1, maskbits = 0, subr_stack_height = 0, sp = 0, has_subrs = 0;
        float s[48];
        cbuf subr_stack[10], subrs = font.subrs;
        cbuf b = r.index_get(font.charstrings, glyph);
        while (b.cursor < b.size) {
            if (r.bad || out_of_range || ++r.ops > cff::max_glyph_ops)
                return false;
            int i = 0, clear_stack = 1;
            const int b0 = r.get8(b);
            switch (b0) {
            case 0x13: // hintmask
            case 0x14: // cntrmask
                if (in_header)
                    maskbits += (sp / 2);
                in_header = 0;
                r.skip(b, (maskbits + 7) / 8);
                break;
            case 0x01: // hstem
            case 0x03: // vstem
            case 0x12: // hstemhm
            case 0x17: // vstemhm
                maskbits += (sp / 2);
                break;
            case 0x15: // rmoveto
                in_header = 0;
                if (sp < 2)
                    return ok();
                close_shape();
                rmove_to(s[sp - 2], s[sp - 1]);
                break;
            case 0x04: // vmoveto
                in_header = 0;
                if (sp < 1)
                    return ok();
                rmove_to(0, s[sp - 1]);
                break;
            case 0x16: // hmoveto
                in_header = 0;
                if (sp < 1)
                    return ok();
                rmove_to(s[sp - 1], 0);
                break;
            case 0x05: // rlineto
                if (sp < 2)
                    return ok();
                for (; i + 1 < sp; i += 2)
                    rline_to(s[i], s[i + 1]);
                break;
            case 0x07: // vlineto
                if (sp < 1)
                    return ok();
                goto vlineto;
            case 0x06: // hlineto
                if (sp < 1)
                    return ok();
                for (;;) {
                    if (i >= sp)
                        break;
                    rline_to(s[i], 0);
                    i++;
                vlineto:
                    if (i >= sp)
                        break;
                    rline_to(0, s[i]);
                    i++;
                }
                break;
            case 0x1F: // hvcurveto
                if (sp < 4)
                    return ok();
                goto hvcurveto;
            case 0x1E: // vhcurveto
                if (sp < 4)
                    return ok();
                for (;;) {
                    if (i + 3 >= sp)
                        break;
                    rccurve_to(0, s[i], s[i + 1], s[i + 2], s[i + 3],
                               (sp - i == 5) ? s[i + 4] : 0.0f);
                    i += 4;
                hvcurveto:
                    if (i + 3 >= sp)
                        break;
                    rccurve_to(s[i], 0, s[i + 1], s[i + 2], (sp - i == 5) ? s[i + 4] : 0.0f,
                               s[i + 3]);
                    i += 4;
                }
                break;
            case 0x08: // rrcurveto
                if (sp < 6)
                    return ok();
                for (; i + 5 < sp; i += 6)
                    rccurve_to(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                break;
            case 0x18: // rcurveline
                if (sp < 8)
                    return ok();
                for (; i + 5 < sp - 2; i += 6)
                    rccurve_to(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                if (i + 1 >= sp)
                    return ok();
                rline_to(s[i], s[i + 1]);
                break;
            case 0x19: // rlinecurve
                if (sp < 8)
                    return ok();
                for (; i + 1 < sp - 6; i += 2)
                    rline_to(s[i], s[i + 1]);
                if (i + 5 >= sp)
                    return ok();
                rccurve_to(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                break;
            case 0x1A:   // vvcurveto
            case 0x1B: { // hhcurveto
                if (sp < 4)
                    return ok();
                float f = 0.0f;
                if (sp & 1) {
                    f = s[i];
                    i++;
                }
                for (; i + 3 < sp; i += 4) {
                    if (b0 == 0x1B)
                        rccurve_to(s[i], f, s[i + 1], s[i + 2], s[i + 3], 0.0f);
                    else
                        rccurve_to(f, s[i], s[i + 1], s[i + 2], 0.0f, s[i + 3]);
                    f = 0.0f;
                }
                break;
            }
            case 0x0A: // callsubr
                if (!has_subrs) {
                    if (font.fdselect.size)
                        subrs = cid_glyph_subrs(glyph);
                    has_subrs = 1;
                }
                [[fallthrough]];
            case 0x1D: { // callgsubr
                if (sp < 1)
                    return ok();
                const float fv = s[--sp];
                if (!(fv > -2147483648.0f && fv < 2147483648.0f))
                    return false; // (int) of it is undefined
                const int v = (int)fv;
                if (subr_stack_height >= 10)
                    return ok();
                subr_stack[subr_stack_height++] = b;
                b = get_subr(b0 == 0x0A ? subrs : font.gsubrs, v);
                if (b.size == 0)
                    return ok();
                b.cursor = 0;
                clear_stack = 0;
                break;
            }
            case 0x0B: // return
                if (subr_stack_height <= 0)
                    return ok();
                b = subr_stack[--subr_stack_height];
                clear_stack = 0;
                break;
            case 0x0E: // endchar
                close_shape();
                return ok();
            case 0x0C: { // two-byte escape
                const int b1 = r.get8(b);
                switch (b1) {
                case 0x22: // hflex
                    if (sp < 7)
                        return ok();
                    rccurve_to(s[0], 0, s[1], s[2], s[3], 0);
                    rccurve_to(s[4], 0, s[5], -s[2], s[6], 0);
                    break;
                case 0x23: // flex
                    if (sp < 13)
                        return ok();
                    rccurve_to(s[0], s[1], s[2], s[3], s[4], s[5]);
                    rccurve_to(s[6], s[7], s[8], s[9], s[10], s[11]);
                    break;
                case 0x24: // hflex1
                    if (sp < 9)
                        return ok();
                    rccurve_to(s[0], s[1], s[2], s[3], s[4], 0);
                    rccurve_to(s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
                    break;
                case 0x25: { // flex1
                    if (sp < 11)
                        return ok();
                    const float dx = s[0] + s[2] + s[4] + s[6] + s[8];
                    const float dy = s[1] + s[3] + s[5] + s[7] + s[9];
                    float dx6 = s[10], dy6 = s[10];
                    if (std::fabs(dx) > std::fabs(dy))
                        dy6 = -dy;
                    else
                        dx6 = -dx;
                    rccurve_to(s[0], s[1], s[2], s[3], s[4], s[5]);
                    rccurve_to(s[6], s[7], s[8], s[9], dx6, dy6);
                    break;
                }
                default:
                    return ok(); // unimplemented: stb_truetype gives up
                }
                break;
            }
            default: {
                if (b0 != 255 && b0 != 28 && b0 < 32)
                    return ok(); // a reserved operator: stb_truetype gives up
                float f;
                if (b0 == 255) {
                    f = (float)(int32_t)r.get(b, 4) / 0x10000;
                } else {
                    r.skip(b, -1);
                    f = (float)(int16_t)r.cff_int(b);
                }
                if (sp >= 48)
                    return ok();
                s[sp++] = f;
                clear_stack = 0;
                break;
            }
            }
            if (clear_stack)
                sp = 0;
        }
        return ok();
    }
};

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

const char *check(const font_bytes &f, font_safety *out)
{
    const int64_t start = font_start(f);
    if (start < 0)
        return "neither a font nor a font collection";
    if (start > INT32_MAX || !f.has((uint64_t)start, sfnt::table_records))
        return "the collection's first font lies past the end";
    out->start = (int32_t)start;
    const uint64_t dir = (uint64_t)start;
    const uint32_t ntables = f.u16(dir + sfnt::num_tables);
    if (ntables == 0)
        return "no tables";
    if (!f.has(dir + sfnt::table_records, sfnt::table_record_size * ntables))
        return "the table directory runs past the end";

    // The tables stb_truetype reads for this program, each inside the file.
    const table head_t = find_table(f, dir, "head"), hhea_t = find_table(f, dir, "hhea");
    const table maxp_t = find_table(f, dir, "maxp"), hmtx_t = find_table(f, dir, "hmtx");
    const table loca_t = find_table(f, dir, "loca"), glyf_t = find_table(f, dir, "glyf");
    const table cmap_t = find_table(f, dir, "cmap"), cff_t = find_table(f, dir, "CFF ");
    for (table t : {head_t, hhea_t, maxp_t, hmtx_t, loca_t, glyf_t, cmap_t, cff_t})
        if (!f.has(t.off, t.len))
            return "a table past the end of the file";
    if (head_t.len < head::min_length)
        return "no head table, or a short one";
    if (hhea_t.len < hhea::min_length)
        return "no hhea table, or a short one";
    if (maxp_t.len < maxp::min_length)
        return "no maxp table, or a short one";
    if (const char *why = check_cmap(f, cmap_t, out))
        return why;

    const uint32_t glyphs = f.u16(maxp_t.off + maxp::num_glyphs);
    const uint32_t long_metrics = f.u16(hhea_t.off + hhea::number_of_h_metrics);
    if (glyphs == 0)
        return "no glyphs";
    if (long_metrics == 0)
        return "no long horizontal metrics";
    if (hmtx_t.off == 0)
        return "no hmtx table";
    out->glyph_ok.assign(glyphs, 0);

    if (glyf_t.off == 0) {
        if (cff_t.off == 0)
            return "neither glyf nor CFF outlines";
        cff_font cf;
        if (const char *why = cff_init(f, cff_t, &cf))
            return why;
        auto range_of = [&](const cbuf &b) {
            return font_safety::range{b.data ? (int32_t)(b.data - cf.cff.data) : 0, b.size};
        };
        out->cff = true;
        out->cff_off = cff_t.off;
        out->cff_len = cff_t.len;
        out->charstrings = range_of(cf.charstrings);
        out->gsubrs = range_of(cf.gsubrs);
        out->subrs = range_of(cf.subrs);
        out->fontdicts = range_of(cf.fontdicts);
        out->fdselect = range_of(cf.fdselect);
        for (uint32_t g = 0; g < glyphs; g++) {
            if (out->cff_ops > cff::max_font_ops)
                break; // the rest stay unsafe
            charstring_walk w{cf, {}};
            out->glyph_ok[g] = w.run((int)g);
            out->cff_ops += w.r.ops;
            out->cff_glyph_ops = std::max(out->cff_glyph_ops, w.r.ops);
        }
    } else {
        const uint32_t format = f.u16(head_t.off + head::index_to_loc_format);
        if (format > 1)
            return "an indexToLocFormat other than 0 or 1";
        if (loca_t.off == 0)
            return "no loca table";
        // A glyph whose loca entries (its start and the next glyph's) lie
        // past the table is unsafe (some fonts lack the last one).
        glyph_table gt{f,
                       glyf_t.off,
                       glyf_t.len,
                       loca_t.off,
                       loca_t.len / (format ? 4 : 2),
                       format,
                       glyphs,
                       std::vector<glyph_table::outline>(glyphs)};
        for (uint32_t g = 0; g < glyphs; g++)
            out->glyph_ok[g] = gt.expand(g, 0) >= 0;
    }
    // longHorMetric[numberOfHMetrics] (advance, lsb), then an lsb for each
    // glyph after them; a glyph past them takes the last advance. A glyph
    // whose metrics lie past the table (some fonts' last one) is unsafe.
    for (uint32_t g = 0; g < glyphs; g++) {
        const uint64_t need = g < long_metrics
                                  ? 4 * uint64_t{g} + 4
                                  : 4 * uint64_t{long_metrics} + 2 * uint64_t{g - long_metrics} + 2;
        if (need > hmtx_t.len)
            out->glyph_ok[g] = 0;
    }
    out->unsafe_glyphs = (uint32_t)std::count(out->glyph_ok.begin(), out->glyph_ok.end(), 0);
    return nullptr;
}

} // namespace

bool font_check(const uint8_t *data, int32_t size, font_safety *out)
{
    *out = font_safety{};
    out->refusal = size < 0 ? "no file" : check(font_bytes{data, (uint64_t)size}, out);
    return out->refusal == nullptr;
}

bool font_cmap_safe(const font_cmap_check &c, const uint8_t *data, uint32_t code)
{
    return !c.per_code || format4_lookup_safe(data, c.map, c.end, code);
}

bool font_bound_cff(const font_safety &s, stbtt_fontinfo *info)
{
    if (!s.cff)
        return info->cff.size == 0;
    const uint8_t *cff = info->data + s.cff_off;
    auto same = [&](const stbtt__buf &b, font_safety::range r) {
        return r.size == 0 ? b.size == 0 : b.data == cff + r.off && b.size == r.size;
    };
    if (info->cff.data != cff || !same(info->charstrings, s.charstrings) ||
        !same(info->gsubrs, s.gsubrs) || !same(info->subrs, s.subrs) ||
        !same(info->fontdicts, s.fontdicts))
        return false;
    // stb_truetype's FDSelect runs to its 512 MiB CFF buffer's end.
    if (s.fdselect.size > 0 && info->fdselect.data != cff + s.fdselect.off)
        return false;
    info->cff.size = (int)s.cff_len;
    info->fdselect.size = s.fdselect.size;
    if (s.fdselect.size == 0)
        info->fdselect = stbtt__buf{nullptr, 0, 0};
    return true;
}
