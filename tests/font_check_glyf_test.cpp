// font_check_glyf.cpp: loca and the glyf outlines, as stbtt__GetGlyfOffset
// and stbtt__GetGlyphShapeTT read them, each glyph the first time its
// verdict is asked for (its components with it). Refused (the whole font):
// an indexToLocFormat other than 0 or 1, no loca. Unsafe (that glyph, and
// every composite holding it; drawn as glyph 0): loca entries past loca,
// decreasing or past glyf, or too few bytes for the glyph's header; a simple
// glyph whose end points do not increase, whose flags or coordinates run past
// it, or with a contour starting off the curve on its last point; a
// composite that contains itself, matches points, nests deeper than 8
// levels, holds more than 2^18 points or takes stb_truetype more than 2^22
// points copied (or component calls worth that), or whose transform may
// take a coordinate beyond 16 bits.
#include "fonts/font_check_fixtures.h"

#include "font.h"
#include "font_check_internal.h"
#include "font_loaded.h"

#include <set>
#include <tuple>
#include <unistd.h>

namespace {

using font_checks::font_bytes;
using font_table = font_checks::font_table;

// The glyphs of b's glyf table that are composites, with their components.
std::vector<std::pair<int, std::vector<int>>> composites(const std::vector<uint8_t> &b)
{
    std::vector<std::pair<int, std::vector<int>>> out;
    for (int g = 0, n = (int)be16(b, table_at(b, "maxp") + 4); g < n; g++) {
        size_t p = glyph_at(b, g);
        if (glyph_at(b, g + 1) == p || (int16_t)be16(b, p) >= 0)
            continue;
        std::vector<int> parts;
        for (unsigned int flags = 0x20; flags & 0x20;) { // more components
            flags = be16(b, p + 10);
            parts.push_back((int)be16(b, p + 12));
            p += 4 + (flags & 1 ? 4 : 2) +
                 (flags & 8      ? 2
                  : flags & 0x40 ? 4
                  : flags & 0x80 ? 8
                                 : 0);
        }
        out.push_back({g, parts});
    }
    return out;
}

// The glyphs given and every composite that holds one of them, however deep.
std::vector<int> with_composites(const std::vector<uint8_t> &b, std::set<int> unsafe)
{
    const auto all = composites(b);
    for (size_t before = 0; before != unsafe.size();) {
        before = unsafe.size();
        for (const auto &[g, parts] : all)
            for (int c : parts)
                if (unsafe.count(c))
                    unsafe.insert(g);
    }
    return {unsafe.begin(), unsafe.end()};
}

// The points of glyph idx of b (a simple glyph): where its flags and its x
// coordinates start, and how many it has.
struct simple_points {
    size_t flags, xs, n;
};
simple_points points_of(const std::vector<uint8_t> &b, int idx)
{
    const size_t g = glyph_at(b, idx);
    const unsigned int contours = be16(b, g);
    EXPECT_GT(contours, 0u) << "glyph " << idx << " is not a simple glyph";
    EXPECT_LT(contours, 0x8000u) << "glyph " << idx << " is not a simple glyph";
    const size_t n = be16(b, g + 10 + 2 * (contours - 1)) + 1;
    const size_t flags = g + 10 + 2 * contours + 2 + be16(b, g + 10 + 2 * contours);
    size_t p = flags;
    for (size_t i = 0; i < n;) {
        const uint8_t fl = b[p++];
        i += 1 + (fl & 8 ? b[p++] : 0);
    }
    return {flags, p, n};
}

// e's first point moved to x = 32752: e alone is safe.
void move_e_far(std::vector<uint8_t> &b)
{
    const simple_points e = points_of(b, glyph_index(b, 'e'));
    ASSERT_EQ(b[e.flags] & 0x12, 0) << "e's first x is not two bytes";
    put16(b, e.xs, 0x7FF0);
}

bool long_loca(const std::vector<uint8_t> &b) { return b[table_at(b, "head") + 51] == 1; }

// Faults of one glyph of the test font: the font passes, and only the glyphs
// concerned are unsafe, with the composites that hold them.
TEST(FontCheckGlyf, GlyphFaultsMakeOnlyThoseGlyphsUnsafe)
{
    const glyph_mend cases[] = {
        {"a loca entry past glyf: glyph 20 ends and 21 starts there",
         [](std::vector<uint8_t> &b) {
             const size_t loca = table_at(b, "loca");
             if (long_loca(b))
                 put32(b, loca + 4 * 21, 0x00ffffff);
             else
                 put16(b, loca + 2 * 21, 0xffff);
         },
         [](const std::vector<uint8_t> &b) {
             return with_composites(b, {20, 21});
         }},
        {"a composite glyph that contains itself",
         [](std::vector<uint8_t> &b) {
             const int e = glyph_index(b, 0xE9);
             const size_t g = glyph_at(b, e);
             ASSERT_EQ(b[g] & 0x80, 0x80) << "é is not a composite glyph";
             put16(b, g + 12, (unsigned int)e); // its first component
         },
         [](const std::vector<uint8_t> &b) { return with_composites(b, {glyph_index(b, 0xE9)}); }},
        {"a simple glyph with more points than it holds",
         [](std::vector<uint8_t> &b) {
             const size_t g = glyph_at(b, glyph_index(b, 'A'));
             const unsigned int contours = be16(b, g);
             ASSERT_GT(contours, 0u);
             b[g + 10 + 2 * (contours - 1)] = 0xff; // the last contour's end point
         },
         [](const std::vector<uint8_t> &b) { return with_composites(b, {glyph_index(b, 'A')}); }},
        // Found by fuzzing.
        {"a simple glyph whose flags fit but whose coordinates run past it",
         [](std::vector<uint8_t> &b) {
             const int at = glyph_index(b, '@');
             const simple_points p = points_of(b, at);
             const size_t end = glyph_at(b, at + 1);
             ASSERT_LE(p.flags + p.n, end);
             ASSERT_GT(p.flags + 5 * p.n, end) << "the coordinates would still fit";
             memset(&b[p.flags], 0, p.n); // every flag "two-byte x and y, no repeat"
         },
         [](const std::vector<uint8_t> &b) { return with_composites(b, {glyph_index(b, '@')}); }},
        {"e's first point at x = 32752, within 16 bits", move_e_far, none},
        // stb_truetype's float to short conversion would be undefined; found
        // by fuzzing.
        {"and é's e component moved by 100, past them",
         [](std::vector<uint8_t> &b) {
             move_e_far(b);
             const size_t c = glyph_at(b, glyph_index(b, 0xE9));
             ASSERT_EQ(be16(b, c + 12), (unsigned int)glyph_index(b, 'e'))
                 << "é's first component is not e";
             ASSERT_EQ(be16(b, c + 10) & 3, 2u) << "é's first component has no byte offsets";
             b[c + 14] = 100;
         },
         [](const std::vector<uint8_t> &b) { return with_composites(b, {glyph_index(b, 0xE9)}); }},
        {"the last glyph's loca entry missing",
         [](std::vector<uint8_t> &b) {
             const size_t rec = record_of(b, "loca");
             put32(b, rec + 12, be32(b, rec + 12) - (long_loca(b) ? 4 : 2));
         },
         [](const std::vector<uint8_t> &b) { return std::vector<int>{glyphs_of(b) - 1}; }},
    };
    expect_unsafe_glyphs(cases);
}

// Glyph outlines for the glyf check: loca (long offsets) and glyf in one
// buffer, loca after 4 bytes (an offset of 0 stands for no table).
struct outlines {
    std::vector<uint8_t> bytes;
    font_table loca, glyf;
    size_t glyphs;
};

outlines outlines_of(const std::vector<std::vector<uint8_t>> &glyphs)
{
    outlines o{std::vector<uint8_t>(4, 0), {}, {}, glyphs.size()};
    o.loca = {4, 4 * (glyphs.size() + 1)};
    uint32_t at = 0;
    push32(o.bytes, at);
    for (const std::vector<uint8_t> &g : glyphs)
        push32(o.bytes, at += (uint32_t)g.size());
    o.glyf = {o.bytes.size(), at};
    for (const std::vector<uint8_t> &g : glyphs)
        o.bytes.insert(o.bytes.end(), g.begin(), g.end());
    return o;
}

// A simple glyph: contours ending at the points given, then the flags and
// coordinates as bytes (no instructions); its box (0, 0) to (1, 1).
std::vector<uint8_t> simple(const std::vector<unsigned int> &ends,
                            const std::vector<uint8_t> &flags_and_coords)
{
    std::vector<uint8_t> out(10);
    put16(out, 0, (unsigned int)ends.size());
    put16(out, 6, 1), put16(out, 8, 1);
    for (unsigned int e : ends)
        out.insert(out.end(), {(uint8_t)(e >> 8), (uint8_t)e});
    out.insert(out.end(), {0, 0});
    out.insert(out.end(), flags_and_coords.begin(), flags_and_coords.end());
    return out;
}

// Three points on the curve, each a byte of x and of y, moving up and right.
const std::vector<uint8_t> triangle = simple({2}, {0x37, 0x37, 0x37, 0, 10, 0, 0, 0, 10});
// One point on the curve at (x, 0): x two bytes, y the same as before.
std::vector<uint8_t> point_at(unsigned int x)
{
    return simple({0}, {0x21, (uint8_t)(x >> 8), (uint8_t)x});
}

// A composite glyph of components {glyph, flags, arguments and transform}.
struct component {
    unsigned int glyph, flags;
    std::vector<uint8_t> tail;
};
constexpr unsigned int xy = 0x0002, words = 0x0001, scale = 0x0008;
std::vector<uint8_t> composite(const std::vector<component> &parts)
{
    std::vector<uint8_t> g;
    push16(g, 0xffff); // numberOfContours -1
    g.resize(10, 0);
    for (size_t i = 0; i < parts.size(); i++) {
        push16(g, parts[i].flags | (i + 1 < parts.size() ? 0x0020 : 0)); // more components
        push16(g, parts[i].glyph);
        g.insert(g.end(), parts[i].tail.begin(), parts[i].tail.end());
    }
    return g;
}
component of(unsigned int glyph) { return {glyph, xy, {0, 0}}; }

struct glyf_case {
    const char *what;
    outlines (*make)();
    std::vector<int> unsafe;
};

// The glyf check on outlines of a few dozen bytes: which glyphs it finds
// unsafe, each fault by itself.
TEST(FontCheckGlyf, OutlinesGlyphByGlyph)
{
    const glyf_case cases[] = {
        {"a triangle, an empty glyph and a composite of both",
         [] {
             return outlines_of({triangle, {}, composite({of(0), of(1)})});
         },
         {}},
        {"contour end points that do not increase",
         [] {
             return outlines_of({simple({2, 1}, {0x37, 0x37, 0x37, 0, 10, 0, 0, 0, 10})});
         },
         {0}},
        {"flags past the glyph", [] { return outlines_of({simple({2}, {0x37})}); }, {0}},
        {"a repeat count past the glyph", [] { return outlines_of({simple({2}, {0x3F})}); }, {0}},
        {"coordinates past the glyph",
         [] {
             return outlines_of({simple({2}, {1, 1, 1, 0, 0})});
         },
         {0}},
        {"a contour that starts off the curve on its last point",
         [] {
             return outlines_of({simple({0}, {0x36, 0, 0})});
         },
         {0}},
        {"a glyph shorter than its header",
         [] {
             return outlines_of({triangle, {0, 1, 0, 0}});
         },
         {1}},
        {"a glyph past glyf",
         [] {
             outlines o = outlines_of({triangle, triangle});
             o.glyf.len -= 1;
             return o;
         },
         {1}},
        {"the last glyph's loca entry missing",
         [] {
             outlines o = outlines_of({triangle, triangle});
             o.loca.len -= 4;
             return o;
         },
         {1}},
        {"a composite that contains itself",
         [] {
             return outlines_of({triangle, composite({of(1)})});
         },
         {1}},
        {"two composites that contain each other",
         [] {
             return outlines_of({triangle, composite({of(2)}), composite({of(1)})});
         },
         {1, 2}},
        {"and a composite of one of them",
         [] {
             return outlines_of({composite({of(2)}), composite({of(2)}), composite({of(1)})});
         },
         {0, 1, 2}},
        // stb_truetype asserts on point matching.
        {"a component placed by matching points",
         [] {
             return outlines_of({triangle, composite({{0, 0, {0, 0}}})});
         },
         {1}},
        {"a component's arguments past the glyph",
         [] {
             return outlines_of({triangle, composite({{0, xy | words, {0, 0}}})});
         },
         {1}},
        {"a component beyond the glyphs, drawn as nothing",
         [] {
             return outlines_of({triangle, composite({of(7)})});
         },
         {}},
        {"composites 8 deep, and one 9 deep",
         [] {
             std::vector<std::vector<uint8_t>> g{triangle};
             for (unsigned int i = 0; i < 9; i++)
                 g.push_back(composite({of(i)}));
             return outlines_of(g);
         },
         {9}},
        {"a component moved within 16 bits",
         [] {
             return outlines_of(
                 {point_at(32000), composite({{0, xy | words, {0x01, 0xF4, 0, 0}}})});
         },
         {}},
        {"a component moved past 16 bits",
         [] {
             return outlines_of(
                 {point_at(32000), composite({{0, xy | words, {0x03, 0xE8, 0, 0}}})});
         },
         {1}},
        {"a component scaled past 16 bits",
         [] {
             return outlines_of(
                 {point_at(20000), composite({{0, xy | scale, {0, 0, 0x7F, 0xFF}}})});
         },
         {1}},
    };
    for (const glyf_case &c : cases) {
        const outlines o = c.make();
        std::shared_ptr<font_checks::glyf_outlines> glyf;
        ASSERT_EQ(font_checks::check_loca(font_bytes{o.bytes.data(), o.bytes.size()}, o.loca,
                                          o.glyf, 1, o.glyphs, &glyf),
                  nullptr)
            << c.what;
        std::vector<int> unsafe;
        uint64_t most_work = 0;
        for (uint32_t g = 0; g < o.glyphs; g++)
            if (!font_checks::glyf_glyph_safe(*glyf, g, &most_work))
                unsafe.push_back((int)g);
        EXPECT_EQ(unsafe, c.unsafe) << c.what;
    }
}

// A loca that cannot be read at all refuses the font, whole or given to the
// check alone.
TEST(FontCheckGlyf, AnUnreadableLocaRefusesTheFont)
{
    const refusal_case cases[] = {
        {"an indexToLocFormat of 2", "an indexToLocFormat other than 0 or 1",
         [](std::vector<uint8_t> &b) { put16(b, table_at(b, "head") + 50, 2); }},
        {"no loca", "no loca table",
         [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "loca")], "xxxx", 4); }},
    };
    expect_refusals(cases);
    const outlines o = outlines_of({triangle});
    std::shared_ptr<font_checks::glyf_outlines> glyf;
    const font_bytes f{o.bytes.data(), o.bytes.size()};
    EXPECT_STREQ(font_checks::check_loca(f, o.loca, o.glyf, 2, 1, &glyf),
                 "an indexToLocFormat other than 0 or 1");
    EXPECT_STREQ(font_checks::check_loca(f, font_table{}, o.glyf, 1, 1, &glyf), "no loca table");
    ASSERT_EQ(font_checks::check_loca(f, o.loca, o.glyf, 1, 1, &glyf), nullptr);
    uint64_t most_work = 0;
    EXPECT_TRUE(font_checks::glyf_glyph_safe(*glyf, 0, &most_work));
}

// The font with glyph g's outline moved to the last bytes of the file (glyf
// stretched to them).
std::vector<uint8_t> at_the_end(const std::vector<uint8_t> &font, int g,
                                const std::vector<uint8_t> &outline)
{
    std::vector<uint8_t> b = with_outlines(font, {});
    const size_t glyf = table_at(b, "glyf"), loca = table_at(b, "loca");
    put32(b, loca + 4 * (size_t)g, (uint32_t)(b.size() - glyf));
    put32(b, loca + 4 * (size_t)g + 4, (uint32_t)(b.size() - glyf + outline.size()));
    b.insert(b.end(), outline.begin(), outline.end());
    put32(b, record_of(b, "glyf") + 12, (uint32_t)(b.size() - glyf));
    return b;
}

struct outline_case {
    const char *what;
    std::vector<uint8_t> font;
    int glyph;
    bool safe;
};

// The test font with outlines replaced, and the makers of its fixtures.
struct outline_fixture {
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    const int a = glyph_index(font, 'A'), dot = glyph_index(font, '.');
    const int last = glyphs_of(font) - 1;

    std::vector<uint8_t> composite(const std::vector<int> &parts) const
    {
        return composite_outline(font, a, parts);
    }
    // A chain of composites, each of the next, the last of '.': glyph
    // last - i is i levels above '.'.
    std::vector<uint8_t> chain(int levels) const
    {
        std::vector<std::pair<int, std::vector<uint8_t>>> o;
        for (int i = 0; i < levels; i++)
            o.push_back({last - i, composite({i + 1 < levels ? last - i - 1 : dot})});
        return with_outlines(font, o);
    }
    // Each case's glyph safe or unsafe as it says, '.' safe throughout.
    template <size_t n> void expect(const outline_case (&cases)[n]) const
    {
        for (const outline_case &c : cases) {
            const std::vector<uint8_t> v = verdicts(c.font);
            ASSERT_EQ(v.size(), (size_t)glyphs_of(font)) << c.what;
            EXPECT_EQ(v[c.glyph], c.safe ? glyph_safe : glyph_unsafe) << c.what;
            EXPECT_EQ(v[dot], glyph_safe) << c.what;
        }
    }
};

// Reads of one glyph's outline past what it holds: that glyph unsafe, its
// sound twin safe.
TEST(FontCheckGlyf, OutlineReadsMakeTheirGlyphUnsafe)
{
    const outline_fixture x;
    const auto &font = x.font;
    const int a = x.a, dot = x.dot, last = x.last;
    auto composite = [&](const std::vector<int> &parts) { return x.composite(parts); };
    const outline_case cases[] = {
        // Four points on the curve, all at (0, 0): one flag repeated.
        {"contours ending at points 1 and 3", with_outlines(font, {{a, simple({1, 3}, {0x39, 3})}}),
         a, true},
        {"contours ending at points 5 and 3", with_outlines(font, {{a, simple({5, 3}, {0x39, 3})}}),
         a, false},
        // These three at the file's end: a read past the glyph is a read past the file.
        {"1,000 points of one flag, the file's last byte",
         at_the_end(font, a, simple({999}, {0x31})), a, false},
        {"one contour, the file ending after its end point",
         at_the_end(font, a,
                    [] {
                        std::vector<uint8_t> o(12);
                        put16(o, 0, 1);
                        return o;
                    }()),
         a, false},
        {"three points, the file ending a byte before their last y",
         at_the_end(font, a,
                    [] {
                        std::vector<uint8_t> o = triangle;
                        o.pop_back();
                        return o;
                    }()),
         a, false},
        {"32,767 contours, the file ending after the first's end point",
         at_the_end(font, last,
                    [] {
                        std::vector<uint8_t> o(12);
                        put16(o, 0, 0x7fff);
                        return o;
                    }()),
         last, false},
        {"a composite whose component's offsets lie past it",
         with_outlines(font, {{a,
                               [&] {
                                   auto o = composite({dot});
                                   o.resize(o.size() - 2); // even: no padding fills it
                                   return o;
                               }()}}),
         a, false},
        {"a composite whose last component says more follow, at the file's end",
         at_the_end(font, a,
                    [&] {
                        auto o = composite({dot});
                        o[11] |= 0x20;
                        return o;
                    }()),
         a, false},
        // A glyph shorter than its header, of no contours: stb_truetype
        // reads its box all the same.
        {"a glyph of 2 bytes, no contours, the file's last bytes",
         at_the_end(font, a, std::vector<uint8_t>(2, 0)), a, false},
        {"a glyph of 9 bytes, no contours, the file's last bytes",
         at_the_end(font, a, std::vector<uint8_t>(9, 0)), a, false},
        {"a glyph of 10 bytes, no contours, the file's last bytes",
         at_the_end(font, a, std::vector<uint8_t>(10, 0)), a, true},
    };
    x.expect(cases);
}

// The limits on a glyph's outline: contours, point matching, depth, points
// and work, each on both sides.
TEST(FontCheckGlyf, OutlineLimitsMakeTheirGlyphUnsafe)
{
    const outline_fixture x;
    const auto &font = x.font;
    const int a = x.a, dot = x.dot, last = x.last, space = glyph_index(font, ' ');
    auto composite = [&](const std::vector<int> &parts) { return x.composite(parts); };
    auto chain = [&](int levels) { return x.chain(levels); };
    const outline_case cases[] = {
        {"a one-point contour on the curve", with_outlines(font, {{a, simple_outline(1)}}), a,
         true},
        {"a one-point contour off the curve",
         with_outlines(font, {{a,
                               [] {
                                   auto o = simple_outline(1);
                                   o.back() &= (uint8_t)~0x01;
                                   return o;
                               }()}}),
         a, false},
        {"a composite matching points",
         with_outlines(font, {{a,
                               [&] {
                                   auto o = composite({dot});
                                   o[11] &= (uint8_t)~0x02;
                                   return o;
                               }()}}),
         a, false},
        {"composites 8 deep", chain(9), last - 1, true},
        {"composites 9 deep", chain(9), last, false},
        {"4 components of 65,535 points (262,140)",
         with_outlines(font, {{dot, simple_outline(65535)}, {a, composite({dot, dot, dot, dot})}}),
         a, true},
        {"5 components of 65,535 points (327,675)",
         with_outlines(font,
                       {{dot, simple_outline(65535)}, {a, composite({dot, dot, dot, dot, dot})}}),
         a, false},
        {"1,000 components of '.' (2e6 points copied)",
         with_outlines(font, {{a, composite(std::vector<int>(1000, dot))}}), a, true},
        {"40,000 components of '.' (3.2e9 points copied)",
         with_outlines(font, {{a, composite(std::vector<int>(40000, dot))}}), a, false},
        // Empty components copy nothing, but each is a call of stb_truetype's.
        {"2,000 components of ' '",
         with_outlines(font, {{a, composite(std::vector<int>(2000, space))}}), a, true},
        {"3 levels of 2,000 components of ' ' (8e9 calls)",
         with_outlines(font, {{last, composite(std::vector<int>(2000, space))},
                              {last - 1, composite(std::vector<int>(2000, last))},
                              {a, composite(std::vector<int>(2000, last - 1))}}),
         a, false},
    };
    x.expect(cases);
}

// Drawn through the module: a composite stb_truetype would take seconds to
// build is drawn as glyph 0, and so is a glyph it is a component of.
TEST(FontCheckGlyf, ASlowCompositeIsDrawnAsGlyphZero)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    const int a = glyph_index(font, 'A'), dot = glyph_index(font, '.');
    const int a_acute = glyph_index(font, 0xC1);
    ASSERT_LT((int16_t)be16(font, glyph_at(font, a_acute)), 0) << "Á is not a composite";
    auto records = [](const std::string &path, std::vector<font_glyph> *out) {
        font_atlas *atlas = font_init();
        ASSERT_EQ(font_load(atlas, path.c_str(), 20), 0);
        for (unsigned int code : {0x10FFFFu, 0x41u, 0xC1u})
            out->push_back(*font_get_glyph_texture(atlas, code, nullptr));
        font_free(atlas);
    };
    auto box = [](const font_glyph &g) { return std::tie(g.w, g.h, g.a, g.x, g.y); };
    ASSERT_EQ(glyph_index(font, 0x10FFFF), 0);
    std::vector<font_glyph> plain, slow;
    records(TEST_FONT, &plain);
    const std::string path = write_temp(
        with_outlines(font, {{a, composite_outline(font, a, std::vector<int>(40000, dot))}}));
    records(path, &slow);
    unlink(path.c_str());
    ASSERT_EQ(slow.size(), 3u);
    EXPECT_NE(box(plain[1]), box(plain[0])); // A and Á are not glyph 0's box
    EXPECT_NE(box(plain[2]), box(plain[0]));
    EXPECT_EQ(box(slow[1]), box(slow[0]));
    EXPECT_EQ(box(slow[2]), box(slow[0]));
}

// The fuzzer's hook draws a glyph by its index only when it is safe.
TEST(FontCheckGlyf, AGlyphDrawnByItsIndexIsChecked)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    const int a = glyph_index(font, 'A'), dot = glyph_index(font, '.');
    const int glyphs = glyphs_of(font);
    const std::string path = write_temp(
        with_outlines(font, {{a, composite_outline(font, a, std::vector<int>(40000, dot))}}));
    font_atlas *atlas = font_init();
    EXPECT_EQ(font_draw_glyph_index(atlas, 0), -1); // not loaded
    ASSERT_EQ(font_load(atlas, path.c_str(), 20), 0);
    EXPECT_EQ(font_draw_glyph_index(atlas, (uint32_t)a), 0);
    EXPECT_EQ(font_draw_glyph_index(atlas, (uint32_t)dot), 1);
    EXPECT_EQ(font_draw_glyph_index(atlas, (uint32_t)glyphs - 1), 1);
    EXPECT_EQ(font_draw_glyph_index(atlas, (uint32_t)glyphs), -1);
    font_free(atlas);
    unlink(path.c_str());
}

} // namespace
