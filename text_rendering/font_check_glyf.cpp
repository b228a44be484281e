// loca and the glyf outlines, as stbtt__GetGlyfOffset and
// stbtt__GetGlyphShapeTT read them, a glyph the first time its verdict is
// asked for (its components with it, each kept). Refused (the whole font),
// at load: an indexToLocFormat other than 0 or 1, no loca. Unsafe (that glyph,
// drawn as glyph 0): loca entries past loca, decreasing or past glyf, or
// bytes too few for the glyph's header; a simple glyph whose end points do
// not increase, whose flags or coordinates run past the glyph, or with a
// contour starting off the curve on its last point; a composite that
// contains itself, matches points, nests deeper than 8 levels, holds more
// than 2^18 points or takes stb_truetype more than 2^22 points copied (or
// component calls worth that) to build, has an unsafe component, or whose transform may take a
// coordinate beyond 16 bits (stb_truetype converts it from float to short unchecked).
#include <algorithm>
#include <cmath>

#include "font_check_internal.h"

namespace font_checks {

namespace {

// The format's offsets and flags, named as the OpenType format names them.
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
// stb_truetype builds a composite by appending each component's points to a
// copy of all the points so far (and builds a component again each time it
// is used), so its work grows with the square of the components: a glyph's
// work is its points for a simple glyph, and for a composite the sum over
// its components of the component's own work, the points so far and the
// component's points. Measured: 1,447 components of 4 points (4.2e6
// copied) take it 1.2 ms, 4,096 (3.4e7) 10 ms, 40,000 (3.2e9) 21 s, the
// copies slowing as they leave the cache. Each use of a component is a call
// too, worth some 32 points copied (about 10 ns), so that composites nested
// of empty components, which copy nothing, cannot multiply calls unbounded.
// The most in a real font is far below (see the font sweep).
constexpr uint64_t max_work = 1 << 22;
constexpr uint64_t call_work = 32;
} // namespace glyf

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

} // namespace

// The range of the coordinates (x, y and the control point's cx, cy) of the
// vertices stb_truetype makes of a glyph; empty (none()) when it makes none.
// Trivial, so that a font's memo of them is cleared in one go.
struct coord_box {
    int32_t x0, x1, y0, y1;
    static constexpr coord_box none() { return {1, 0, 1, 0}; }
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

// A simple glyph's contours and flags as stb_truetype reads them (kept from
// glyph to glyph, for their storage).
struct simple_glyph {
    std::vector<uint32_t> starts; // each contour's first point
    std::vector<uint8_t> flags;   // one per point
    std::vector<int16_t> xs;      // the x coordinates, when the box is asked for
    uint64_t coords = 0;          // where the x coordinates start
};

// One coordinate's bytes under flag fl: short, same as before, or two bytes.
static uint64_t coord_size(uint8_t fl, uint8_t short_flag, uint8_t same_flag)
{
    return fl & short_flag ? 1 : fl & same_flag ? 0 : 2;
}

// The outlines in glyf, read as stb_truetype reads them, glyph by glyph: a
// glyph is safe when every byte a simple glyph's points take lies inside the
// glyph, and a composite glyph's components are safe, form no cycle, stay
// within the depth, points and work limits, and keep 16-bit coordinates once
// transformed. What is worked out of a glyph is kept for the next one that
// uses it.
struct glyf_outlines {
    font_bytes f;
    uint64_t glyf, glyf_len, loca, loca_entries;
    uint32_t format, glyphs;
    enum : uint8_t { unseen, expanding, safe, unsafe };
    // All zero to start (unseen): built for every glyph of the font at load,
    // as one clear rather than a constructor a glyph.
    struct outline {
        uint8_t state;
        uint8_t height; // composite levels below and including it
        uint32_t points;
        uint32_t work; // stb_truetype's work to build it, in points copied
        bool boxed;    // box worked out (for a simple glyph, once it is a component)
        coord_box box;
    };
    std::vector<outline> memo;
    simple_glyph scratch{};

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

    // The end points, instructions and flags of the simple glyph at p:
    // false when the end points do not increase or the flags run past end.
    bool read_flags(uint64_t p, uint64_t end, uint32_t contours, simple_glyph *s) const
    {
        if (p + 2 * uint64_t{contours} + 2 > end)
            return false;
        s->starts.clear();
        int64_t last = -1;
        for (uint32_t c = 0; c < contours; c++) {
            int64_t e = f.u16(p + 2 * c);
            if (e <= last)
                return false;
            s->starts.push_back((uint32_t)(last + 1));
            last = e;
        }
        const uint32_t n = (uint32_t)last + 1;
        // instructionLength, then the instructions.
        p += 2 * uint64_t{contours} + 2 + f.u16(p + 2 * uint64_t{contours});
        s->flags.assign(n, 0);
        uint8_t flag = 0, repeat = 0;
        for (uint32_t i = 0; i < n; i++) {
            if (repeat == 0) {
                if (p >= end)
                    return false;
                flag = f.p[p++];
                if (flag & glyf::repeat) {
                    if (p >= end)
                        return false;
                    repeat = f.p[p++];
                }
            } else {
                repeat--;
            }
            s->flags[i] = flag;
        }
        s->coords = p;
        return true;
    }

    // Adds the points of s to box as stb_truetype stores them (16 bits);
    // every vertex it makes lies on one, between two, or (a control point
    // unused) at 0.
    void add_points(simple_glyph &s, coord_box *box) const
    {
        const uint32_t n = (uint32_t)s.flags.size();
        uint64_t p = s.coords;
        std::vector<int16_t> &xs = s.xs;
        xs.assign(n, 0);
        int32_t v = 0;
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t fl = s.flags[i];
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
            const uint8_t fl = s.flags[i];
            if (fl & glyf::y_short) {
                const int32_t d = f.p[p++];
                v += fl & glyf::y_same ? d : -d;
            } else if (!(fl & glyf::y_same)) {
                v += (int16_t)f.u16(p);
                p += 2;
            }
            box->add(xs[i], (int16_t)v);
        }
    }

    // The points of the simple glyph at p, or -1 when they run past end;
    // their range goes to box when it is not null.
    int64_t simple_points(uint64_t p, uint64_t end, uint32_t contours, coord_box *box)
    {
        simple_glyph &s = scratch;
        if (!read_flags(p, end, contours, &s))
            return -1;
        const uint32_t n = (uint32_t)s.flags.size();
        uint64_t coords = 0;
        for (uint8_t fl : s.flags)
            coords += coord_size(fl, glyf::x_short, glyf::x_same) +
                      coord_size(fl, glyf::y_short, glyf::y_same);
        // A contour that starts off the curve makes stb_truetype read the
        // point after it, which must exist.
        for (uint32_t st : s.starts)
            if (!(s.flags[st] & glyf::on_curve) && st + 1 >= n)
                return -1;
        if (coords > end - s.coords)
            return -1;
        if (box)
            add_points(s, box);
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

    static constexpr int64_t unsafe_glyph = -1, too_deep = -2, not_known = -3;

    // What the memo knows of glyph g reached at depth: its points,
    // unsafe_glyph (a cycle when g is being expanded already), too_deep, or
    // not_known when g is still to be expanded.
    int64_t recall(uint32_t g, int depth) const
    {
        const outline &o = memo[g];
        if (o.state == expanding || o.state == unsafe)
            return unsafe_glyph;
        if (o.state == safe)
            return depth + o.height > glyf::max_depth ? too_deep : o.points;
        return not_known;
    }

    int64_t fail(uint32_t g)
    {
        memo[g].state = unsafe;
        return unsafe_glyph;
    }

    // One component of a composite at depth, its flags and glyph index at p:
    // its points (or unsafe_glyph, too_deep); its outline, transformed by
    // the arguments after them, goes into box, its height into *height and
    // its own work is added to *work.
    int64_t component(uint64_t p, int depth, int *height, uint64_t *work, coord_box *box)
    {
        const uint32_t flags = f.u16(p), child = f.u16(p + 2);
        const int64_t n = expand(child, depth + 1);
        if (n < 0 || child >= glyphs)
            return n;
        outline &c = memo[child];
        *height = std::max(*height, 1 + c.height);
        *work += c.work;
        if (!c.boxed) { // a simple glyph's coordinates, read the first time it is a component
            const uint64_t at = glyf + location(child), to = glyf + location(child + 1);
            c.box = coord_box::none();
            simple_points(at + glyf::header, to, f.u16(at), &c.box);
            c.boxed = true;
        }
        return transform(flags, p + 4, c.box, box) ? n : unsafe_glyph;
    }

    // The composite glyph g in [from, end), reached at depth: its
    // components one by one, each read within the glyph.
    int64_t expand_composite(uint32_t g, int depth, uint64_t from, uint64_t end)
    {
        memo[g].state = expanding;
        uint64_t total = 0, work = 0;
        int height = 1;
        coord_box box = coord_box::none();
        for (uint64_t p = from + glyf::header, more = 1; more;) {
            if (p + 4 > end)
                return fail(g);
            const uint32_t flags = f.u16(p);
            if (!(flags & glyf::args_are_xy_values))
                return fail(g); // point matching: stb_truetype asserts
            if (p + 4 + component_tail(flags) > end)
                return fail(g);
            const int64_t n = component(p, depth, &height, &work, &box);
            if (n == too_deep) {
                if (depth == 0)
                    return fail(g);
                memo[g].state = unseen; // decided when it is reached at a smaller depth
                return too_deep;
            }
            if (n < 0)
                return fail(g);
            // The call, the points so far copied, the component's appended.
            work += glyf::call_work + total + (uint64_t)n;
            if ((total += (uint64_t)n) > glyf::max_points || work > glyf::max_work)
                return fail(g);
            p += 4 + component_tail(flags);
            more = flags & glyf::more_components;
        }
        memo[g] = {safe, (uint8_t)height, (uint32_t)total, (uint32_t)work, true, box};
        return (int64_t)total;
    }

    // The points glyph g expands to; unsafe_glyph when it cannot be read
    // safely; too_deep when it is reached at a depth beyond the limit (which
    // makes the glyph at depth 0 unsafe, and says nothing of g itself).
    int64_t expand(uint32_t g, int depth)
    {
        if (g >= glyphs)
            return 0; // stb_truetype draws nothing for it
        if (const int64_t known = recall(g, depth); known != not_known)
            return known;
        if (!in_glyf(g))
            return fail(g);
        const uint64_t from = glyf + location(g), end = glyf + location(g + 1);
        if (from == end) {
            memo[g] = {safe, 0, 0, 0, true, coord_box::none()};
            return 0;
        }
        const int16_t contours = (int16_t)f.u16(from);
        if (contours < 0)
            return depth >= glyf::max_depth ? too_deep : expand_composite(g, depth, from, end);
        const int64_t n =
            contours ? simple_points(from + glyf::header, end, (uint32_t)contours, nullptr) : 0;
        if (n < 0)
            return fail(g);
        memo[g] = {safe, 0, (uint32_t)n, (uint32_t)n, contours == 0, coord_box::none()};
        return n;
    }
};

const char *check_loca(const font_bytes &f, font_table loca, font_table glyf, uint32_t format,
                       uint32_t glyphs, std::shared_ptr<glyf_outlines> *out)
{
    if (format > 1)
        return "an indexToLocFormat other than 0 or 1";
    if (loca.off == 0)
        return "no loca table";
    // A glyph whose loca entries (its start and the next glyph's) lie past
    // the table is unsafe (some fonts lack the last one).
    *out = std::make_shared<glyf_outlines>(
        glyf_outlines{f, glyf.off, glyf.len, loca.off, loca.len / (format ? 4 : 2), format, glyphs,
                      std::vector<glyf_outlines::outline>(glyphs)});
    return nullptr;
}

bool glyf_glyph_safe(glyf_outlines &o, uint32_t g, uint64_t *most_work)
{
    if (o.expand(g, 0) < 0)
        return false;
    *most_work = std::max<uint64_t>(*most_work, o.memo[g].work);
    return true;
}

} // namespace font_checks
