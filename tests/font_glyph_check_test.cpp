// The font checks' bounds, one fixture each, and the per-glyph verdicts:
// worked out the first time they are asked for, kept, and the same in any
// order. Each fixture is the test font (or a CFF seed) with one structure
// corrupted or rebuilt; a refusal is asserted by its reason.
#include "font.h"
#include "font_file.h"
#include "font_internal.h"

#include <algorithm>
#include <sys/mman.h>
#include <tuple>

namespace {

const char *const cff_seed = SOURCE_DIR "/fuzz/corpus/font/cff_subset.otf";

// The refusal of b, or null when it loads.
const char *refusal_of(const std::vector<uint8_t> &b)
{
    font_safety s;
    return font_check(b.data(), (int32_t)b.size(), &s) ? nullptr : s.refusal;
}

// Every verdict of b, forced in glyph order: 1 safe, 0 unsafe. Checked in
// a copy of b's exact size, so that the sanitizers see a read past its end.
std::vector<uint8_t> verdicts(const std::vector<uint8_t> &b)
{
    const std::vector<uint8_t> exact(b);
    font_safety s;
    font_check_stats stats;
    EXPECT_TRUE(font_check(exact.data(), (int32_t)exact.size(), &s, &stats)) << s.refusal;
    return s.glyph_ok;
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

// The picked cmap subtable rewritten by `write` to a subtable of `size`
// bytes, the cmap table ending where that subtable ends.
std::vector<uint8_t> cmap_of(const std::vector<uint8_t> &font, size_t size,
                             void (*write)(std::vector<uint8_t> &, size_t))
{
    std::vector<uint8_t> b = font;
    const size_t sub = picked_cmap_subtable(b), cmap = table_at(b, "cmap");
    EXPECT_LE(sub + size, b.size());
    std::fill(b.begin() + (long)sub, b.begin() + (long)(sub + size), 0);
    write(b, sub);
    put32(b, record_of(b, "cmap") + 12, (uint32_t)(sub - cmap + size));
    return b;
}

struct refusal_case {
    const char *what;
    const char *refusal; // null: the font loads
    std::vector<uint8_t> (*make)(const std::vector<uint8_t> &);
};

template <size_t n> void expect_refusals(const refusal_case (&cases)[n])
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    for (const refusal_case &c : cases) {
        const std::vector<uint8_t> b = c.make(font);
        const char *why = refusal_of(b);
        if (c.refusal)
            EXPECT_STREQ(why, c.refusal) << c.what;
        else
            EXPECT_EQ(why, nullptr) << c.what << ": " << why;
    }
}

// The header tables' and the cmap directory's bounds (the rows that
// BadDirectoriesAndTablesAreRefused holds are not repeated here).
TEST(FontGlyphCheck, HeaderBoundsRefuseWithTheirReason)
{
    const refusal_case cases[] = {
        {"a hhea of 35 bytes", "no hhea table, or a short one",
         [](const std::vector<uint8_t> &f) {
             auto b = f;
             put32(b, record_of(b, "hhea") + 12, 35);
             return b;
         }},
        {"a maxp of 5 bytes", "no maxp table, or a short one",
         [](const std::vector<uint8_t> &f) {
             auto b = f;
             put32(b, record_of(b, "maxp") + 12, 5);
             return b;
         }},
        {"a collection whose first font lies 11 bytes before its end",
         "the collection's first font lies past the end",
         [](const std::vector<uint8_t> &f) {
             auto b = make_collection({f});
             put32(b, 12, (uint32_t)b.size() - 11);
             return b;
         }},
        {"a cmap of 3 bytes", "no cmap table",
         [](const std::vector<uint8_t> &f) {
             auto b = f;
             put32(b, record_of(b, "cmap") + 12, 3);
             return b;
         }},
        {"a cmap cut inside its last encoding record", "cmap encoding records past the table",
         [](const std::vector<uint8_t> &f) {
             auto b = f;
             const unsigned int n = be16(b, table_at(b, "cmap") + 2);
             put32(b, record_of(b, "cmap") + 12, 4 + 8 * n - 1);
             return b;
         }},
    };
    expect_refusals(cases);
}

// The cmap's bounds, format by format, each on both sides of its limit.
TEST(FontGlyphCheck, CmapBoundsRefuseWithTheirReason)
{
    const refusal_case cases[] = {
        {"format 0 filling its table", nullptr,
         [](const std::vector<uint8_t> &f) {
             return cmap_of(f, 262,
                            [](std::vector<uint8_t> &b, size_t s) { put16(b, s + 2, 262); });
         }},
        {"format 0 a byte longer than its table", "cmap format 0 longer than its table",
         [](const std::vector<uint8_t> &f) {
             return cmap_of(f, 262,
                            [](std::vector<uint8_t> &b, size_t s) { put16(b, s + 2, 263); });
         }},
        {"format 0 of a short length, the header past the table",
         "cmap format 0 longer than its table",
         [](const std::vector<uint8_t> &f) {
             return cmap_of(f, 5, [](std::vector<uint8_t> &b, size_t s) { put16(b, s + 2, 4); });
         }},
        {"format 6 of 3 ids filling its table", nullptr,
         [](const std::vector<uint8_t> &f) {
             return cmap_of(f, 16, [](std::vector<uint8_t> &b, size_t s) {
                 put16(b, s, 6), put16(b, s + 6, 0x41), put16(b, s + 8, 3);
             });
         }},
        {"format 6 of 4 ids in room for 3", "cmap format 6 longer than its table",
         [](const std::vector<uint8_t> &f) {
             return cmap_of(f, 16, [](std::vector<uint8_t> &b, size_t s) {
                 put16(b, s, 6), put16(b, s + 6, 0x41), put16(b, s + 8, 4);
             });
         }},
        {"format 12 of 2 groups filling its table", nullptr,
         [](const std::vector<uint8_t> &f) {
             return cmap_of(f, 40, [](std::vector<uint8_t> &b, size_t s) {
                 put16(b, s, 12), put32(b, s + 12, 2);
             });
         }},
        {"format 12 of 3 groups in room for 2", "cmap format 12 or 13 longer than its table",
         [](const std::vector<uint8_t> &f) {
             return cmap_of(f, 40, [](std::vector<uint8_t> &b, size_t s) {
                 put16(b, s, 12), put32(b, s + 12, 3);
             });
         }},
        {"format 13 of 2^32 - 1 groups", "cmap format 12 or 13 longer than its table",
         [](const std::vector<uint8_t> &f) {
             return cmap_of(f, 40, [](std::vector<uint8_t> &b, size_t s) {
                 put16(b, s, 13), put32(b, s + 12, 0xffffffff);
             });
         }},
        {"format 4 cut inside its header", "cmap format 4 header past the table",
         [](const std::vector<uint8_t> &f) {
             auto b = f;
             const size_t sub = only_format4_cmap(b);
             put32(b, record_of(b, "cmap") + 12, (uint32_t)(sub - table_at(b, "cmap") + 13));
             return b;
         }},
    };
    expect_refusals(cases);
}

// Top DICT operators, as the DICT encodes them: an operand of five bytes
// (29 and 32 bits) and the operator.
std::vector<uint8_t> dict_entry(uint32_t v, std::vector<uint8_t> op)
{
    std::vector<uint8_t> out = {29, (uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8),
                                (uint8_t)v};
    out.insert(out.end(), op.begin(), op.end());
    return out;
}

// A CFF table of one glyph whose Top DICT holds `extra` after CharStrings.
std::vector<uint8_t> cff_with_top(const std::vector<uint8_t> &extra)
{
    return cff_table({{14}}, {}, extra);
}

// The one-glyph CFF table with `edit` applied; `at` in it is the
// CharStrings INDEX, `op` its offset's operand in the Top DICT.
std::vector<uint8_t> cff_edited(void (*edit)(std::vector<uint8_t> &t, size_t at, size_t op))
{
    std::vector<uint8_t> t = cff_table({{14}}, {});
    edit(t, be32(t, cff_charstrings_operand), cff_charstrings_operand);
    return t;
}

// The CFF structures stbtt_InitFont reads, each bound on both sides.
TEST(FontGlyphCheck, CffStructuresRefuseWithTheirReason)
{
    const std::vector<uint8_t> seed = read_bytes(cff_seed);
    const unsigned int glyphs = be16(seed, table_at(seed, "maxp") + 4);
    const std::vector<std::vector<uint8_t>> endchars(glyphs, {14});
    struct cff_case {
        const char *what, *refusal;
        std::vector<uint8_t> table;
    } cases[] = {
        {"the fewest structures", nullptr, cff_table(endchars, {})},
        {"a table of 6 bytes", "the CFF header or name INDEX runs past the table",
         [] {
             std::vector<uint8_t> t = cff_table({{14}}, {});
             t.resize(6);
             return t;
         }()},
        {"a name INDEX of offSize 5", "the CFF header or name INDEX runs past the table",
         [] {
             std::vector<uint8_t> t = cff_table({{14}}, {});
             t[4 + 2] = 5;
             return t;
         }()},
        {"a table of its 4-byte header only", "the CFF header or name INDEX runs past the table",
         cff_edited([](std::vector<uint8_t> &t, size_t, size_t) { t.resize(4); })},
        {"a name INDEX of offSize 0", "the CFF header or name INDEX runs past the table",
         cff_edited([](std::vector<uint8_t> &t, size_t, size_t) { t[4 + 2] = 0; })},
        {"a CharStrings INDEX of offSize 0",
         "the CFF CharStrings, FDArray or FDSelect run past the table",
         cff_edited([](std::vector<uint8_t> &t, size_t at, size_t) { t[at + 2] = 0; })},
        {"a CharStrings INDEX of offSize 5",
         "the CFF CharStrings, FDArray or FDSelect run past the table",
         cff_edited([](std::vector<uint8_t> &t, size_t at, size_t) { t[at + 2] = 5; })},
        // The operand's 29 rewritten: a real number (ended by its F
        // nibble), or the reserved byte 255.
        {"a CharStrings operand of a real number",
         "the CFF Top DICT, string INDEX, global or private subroutines run past the table",
         cff_edited([](std::vector<uint8_t> &t, size_t, size_t op) {
             t[op - 1] = 30, t[op] = 0x12, t[op + 1] = 0x34, t[op + 2] = 0x56, t[op + 3] = 0x7f;
         })},
        {"a CharStrings operand of byte 255",
         "the CFF Top DICT, string INDEX, global or private subroutines run past the table",
         cff_edited([](std::vector<uint8_t> &t, size_t, size_t op) { t[op - 1] = 255; })},
        {"charstrings of type 1", "CFF charstrings of a type other than 2",
         cff_with_top(dict_entry(1, {12, 6}))},
        {"a Private DICT past the table",
         "the CFF Top DICT, string INDEX, global or private subroutines run past the table",
         cff_with_top([] {
             std::vector<uint8_t> d = dict_entry(8, {}); // size, then offset
             const std::vector<uint8_t> at = dict_entry(0x10000, {18});
             d.insert(d.end(), at.begin(), at.end());
             return d;
         }())},
        {"an FDArray past the table", "the CFF CharStrings, FDArray or FDSelect run past the table",
         cff_with_top([] {
             std::vector<uint8_t> d = dict_entry(0x10000, {12, 36});
             const std::vector<uint8_t> fds = dict_entry(4, {12, 37});
             d.insert(d.end(), fds.begin(), fds.end());
             return d;
         }())},
        {"an FDArray without FDSelect", "a CID-keyed CFF font without FDSelect",
         cff_with_top(dict_entry(4, {12, 36}))},
        {"CharStrings past the table",
         "the CFF CharStrings, FDArray or FDSelect run past the table",
         [] {
             std::vector<uint8_t> t = cff_table({{14}}, {});
             t[cff_charstrings_operand] = 0x10; // its offset moved on by 2^28
             return t;
         }()},
        {"no CharStrings", "no CFF CharStrings",
         [] {
             std::vector<uint8_t> t = cff_table({{14}}, {});
             const auto at = t.begin() + (long)cff_charstrings_operand;
             std::fill(at, at + 4, 0);
             return t;
         }()},
    };
    for (const cff_case &c : cases) {
        const char *why = refusal_of(with_cff(seed, c.table));
        if (c.refusal)
            EXPECT_STREQ(why, c.refusal) << c.what;
        else
            EXPECT_EQ(why, nullptr) << c.what << ": " << why;
    }
    // A table of 1 GiB, in a file of a little more: no page of it but the
    // seed's is touched.
    const size_t size = (1u << 30) + (1u << 20);
    auto *big = (uint8_t *)mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    std::vector<uint8_t> head = seed;
    ASSERT_LT(head.size(), 1u << 20);
    put32(head, record_of(head, "CFF ") + 8, 1u << 20);
    put32(head, record_of(head, "CFF ") + 12, 1u << 30);
    memcpy(big, head.data(), head.size());
    font_safety s;
    EXPECT_FALSE(font_check(big, (int32_t)size, &s));
    EXPECT_STREQ(s.refusal, "a CFF table of 1 GiB or more");
    munmap(big, size);
}

int glyphs_of(const std::vector<uint8_t> &b) { return (int)be16(b, table_at(b, "maxp") + 4); }

// A simple outline: the contours' end points, no instructions, then `rest`
// (flags and coordinates).
std::vector<uint8_t> simple_bytes(const std::vector<unsigned int> &ends,
                                  const std::vector<uint8_t> &rest)
{
    std::vector<uint8_t> out(10);
    put16(out, 0, (unsigned int)ends.size());
    put16(out, 6, 1), put16(out, 8, 1);
    for (unsigned int e : ends)
        out.insert(out.end(), {(uint8_t)(e >> 8), (uint8_t)e});
    out.insert(out.end(), {0, 0});
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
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
TEST(FontGlyphCheck, OutlineReadsMakeTheirGlyphUnsafe)
{
    const outline_fixture x;
    const auto &font = x.font;
    const int a = x.a, dot = x.dot, last = x.last;
    auto composite = [&](const std::vector<int> &parts) { return x.composite(parts); };
    const outline_case cases[] = {
        // Four points on the curve, all at (0, 0): one flag repeated.
        {"contours ending at points 1 and 3",
         with_outlines(font, {{a, simple_bytes({1, 3}, {0x39, 3})}}), a, true},
        {"contours ending at points 5 and 3",
         with_outlines(font, {{a, simple_bytes({5, 3}, {0x39, 3})}}), a, false},
        // These three at the file's end: a read past the glyph is a read past the file.
        {"1,000 points of one flag, the file's last byte",
         at_the_end(font, a, simple_bytes({999}, {0x31})), a, false},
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
TEST(FontGlyphCheck, OutlineLimitsMakeTheirGlyphUnsafe)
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

// A charstring of `levels` nested global subroutines, each calling the
// one below four times: some 3 x 4^levels operations.
std::vector<uint8_t> subroutine_tree(const std::vector<uint8_t> &seed, int glyph, int levels)
{
    std::vector<std::vector<uint8_t>> subrs{{11}}; // the leaf: return
    for (int i = 1; i <= levels; i++) {
        std::vector<uint8_t> s;
        for (int k = 0; k < 4; k++)
            s.insert(s.end(), {(uint8_t)(139 + i - 1 - 107), 29}); // callgsubr i - 1
        s.push_back(11);
        subrs.push_back(s);
    }
    std::vector<std::vector<uint8_t>> cs(glyphs_of(seed), {14});
    cs[glyph] = {(uint8_t)(139 + levels - 107), 29, 14};
    return with_cff(seed, cff_table(cs, subrs));
}

TEST(FontGlyphCheck, CharstringBoundsMakeTheirGlyphUnsafe)
{
    const std::vector<uint8_t> seed = read_bytes(cff_seed);
    const int g = glyph_index(seed, 'A');
    ASSERT_GT(g, 0);
    auto one = [&](std::vector<uint8_t> charstring) {
        std::vector<std::vector<uint8_t>> cs(glyphs_of(seed), {14});
        cs[g] = std::move(charstring);
        return with_cff(seed, cff_table(cs, {}));
    };
    struct cs_case {
        const char *what;
        std::vector<uint8_t> font;
        bool safe;
    } cases[] = {
        {"a line and endchar", one({139, 139, 21, 149, 139, 5, 14}), true},
        {"a hint mask of its byte", one({139, 139, 1, 19, 0xff, 14}), true},
        {"a hint mask past the charstring", one({139, 139, 1, 19}), false},
        {"a glyph past the CharStrings INDEX",
         with_cff(seed, cff_table(std::vector<std::vector<uint8_t>>(g, {14}), {})), false},
        // stb_truetype forms the glyph's start in int: past INT_MAX it overflows.
        {"a glyph's CharStrings offset of 0x7FFFFFF0",
         [&] {
             std::vector<std::vector<uint8_t>> cs(glyphs_of(seed), {14});
             std::vector<uint8_t> t = cff_table(cs, {});
             put32(t, be32(t, cff_charstrings_operand) + 3 + 4 * (size_t)g, 0x7ffffff0);
             return with_cff(seed, t);
         }(),
         false},
        {"a line beyond 16 bits",
         one({28, 0x7f, 0xff, 28, 0x7f, 0xff, 21, 28, 0x7f, 0xff, 139, 5, 14}), false},
        {"7 levels of subroutines (some 5e4 operations)", subroutine_tree(seed, g, 7), true},
        {"9 levels of subroutines (some 8e5 operations)", subroutine_tree(seed, g, 9), false},
    };
    for (const cs_case &c : cases) {
        const std::vector<uint8_t> v = verdicts(c.font);
        ASSERT_GT(v.size(), (size_t)g) << c.what;
        EXPECT_EQ(v[g], c.safe ? glyph_safe : glyph_unsafe) << c.what;
        EXPECT_EQ(v[0], glyph_safe) << c.what;
    }
}

// The CFF seed made CID-keyed: glyph g calls local subroutine 0 (a return),
// its other glyphs end at once. Its one font DICT's Private DICT has Subrs
// of that one subroutine, in an INDEX of offSize offsize; its FDSelect
// (format 3) is one range from glyph 0 up to `sentinel`.
std::vector<uint8_t> cid_font(const std::vector<uint8_t> &seed, int g, unsigned int sentinel,
                              uint8_t offsize)
{
    std::vector<std::vector<uint8_t>> cs(glyphs_of(seed), {14});
    cs[g] = {139 - 107, 10, 14}; // callsubr -107, subroutine 0 after the bias
    auto table = [&](uint32_t fdarray) {
        std::vector<uint8_t> top = dict_entry(fdarray, {12, 36});
        const std::vector<uint8_t> fdselect = dict_entry(fdarray + 22, {12, 37});
        top.insert(top.end(), fdselect.begin(), fdselect.end());
        return cff_table(cs, {}, top);
    };
    // After the table: the FDArray INDEX (22 bytes), FDSelect (8), the
    // Private DICT (6) and Subrs; the table's size is the same whatever the
    // offsets.
    const uint32_t fdarray = (uint32_t)table(0).size();
    std::vector<uint8_t> t = table(fdarray);
    std::vector<uint8_t> font_dict = dict_entry(6, {}); // the Private DICT's size,
    const std::vector<uint8_t> private_at = dict_entry(fdarray + 30, {18}); // then its offset
    font_dict.insert(font_dict.end(), private_at.begin(), private_at.end());
    EXPECT_EQ(cff_index({font_dict}).size(), 22u);
    std::vector<uint8_t> subrs = cff_index({{11}});
    subrs[2] = offsize;
    for (const std::vector<uint8_t> &part :
         {cff_index({font_dict}),
          std::vector<uint8_t>{3, 0, 1, 0, 0, 0, (uint8_t)(sentinel >> 8), (uint8_t)sentinel},
          dict_entry(6, {19}), subrs})
        t.insert(t.end(), part.begin(), part.end());
    return with_cff(seed, t);
}

// A CID-keyed glyph's local subroutines are its font DICT's: one that
// FDSelect does not cover, or whose Subrs INDEX stb_truetype cannot read,
// is unsafe once it calls one.
TEST(FontGlyphCheck, ACidGlyphsSubroutinesAreItsFontDicts)
{
    const std::vector<uint8_t> seed = read_bytes(cff_seed);
    const int g = glyph_index(seed, 'A');
    ASSERT_GT(g, 0);
    const unsigned int all = (unsigned int)glyphs_of(seed);
    const struct {
        const char *what;
        unsigned int sentinel;
        uint8_t offsize;
        bool safe;
    } cases[] = {
        {"FDSelect covering every glyph", all, 4, true},
        {"FDSelect ending at the glyph", (unsigned int)g, 4, false},
        {"a Subrs INDEX of offSize 5", all, 5, false},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> v = verdicts(cid_font(seed, g, c.sentinel, c.offsize));
        ASSERT_GT(v.size(), (size_t)g) << c.what;
        EXPECT_EQ(v[g], c.safe ? glyph_safe : glyph_unsafe) << c.what;
        EXPECT_EQ(v[0], glyph_safe) << c.what;
    }
}

// stb_truetype's operand stack holds 48: a 49th push ends the glyph, drawn
// empty, before the line past 16 bits that would make it unsafe.
TEST(FontGlyphCheck, AFullOperandStackEndsTheGlyph)
{
    const std::vector<uint8_t> seed = read_bytes(cff_seed);
    const int g = glyph_index(seed, 'A');
    ASSERT_GT(g, 0);
    const struct {
        int operands;
        bool safe, drawn;
    } cases[] = {{48, false, true}, {49, true, false}};
    for (const auto &c : cases) {
        std::vector<uint8_t> charstring(c.operands, 140); // each 1, the last two rmoveto's
        charstring.insert(charstring.end(), {21, 28, 0x7f, 0xff, 28, 0x7f, 0xff, 5, 14});
        std::vector<std::vector<uint8_t>> cs(glyphs_of(seed), {14});
        cs[g] = charstring;
        const std::vector<uint8_t> b = with_cff(seed, cff_table(cs, {}));
        const std::vector<uint8_t> v = verdicts(b);
        ASSERT_GT(v.size(), (size_t)g);
        EXPECT_EQ(v[g], c.safe ? glyph_safe : glyph_unsafe) << c.operands << " operands";
        stbtt_fontinfo info{};
        ASSERT_TRUE(stbtt_InitFont(&info, b.data(), 0));
        stbtt_vertex *vertices = nullptr;
        EXPECT_EQ(stbtt_GetGlyphShape(&info, g, &vertices) > 0, c.drawn)
            << c.operands << " operands";
        stbtt_FreeShape(&info, vertices);
    }
}

// Past 2^27 operations walked in the font, every glyph not yet decided is
// unsafe: 600 glyphs of 2^18 operations each (8 levels of subroutines), the
// font's hmtx long enough for all of them.
TEST(FontGlyphCheck, TheFontsCharstringWorkIsBounded)
{
    const std::vector<uint8_t> seed = read_bytes(cff_seed);
    std::vector<std::vector<uint8_t>> subrs{{11}};
    for (int i = 1; i <= 8; i++) {
        std::vector<uint8_t> s;
        for (int k = 0; k < 4; k++)
            s.insert(s.end(), {(uint8_t)(139 + i - 1 - 107), 29});
        s.push_back(11);
        subrs.push_back(s);
    }
    const unsigned int glyphs = 600;
    std::vector<std::vector<uint8_t>> cs(glyphs, {(uint8_t)(139 + 8 - 107), 29, 14});
    cs[0] = {14};
    std::vector<uint8_t> b = with_cff(seed, cff_table(cs, subrs));
    put16(b, table_at(b, "maxp") + 4, glyphs);
    put16(b, table_at(b, "hhea") + 34, glyphs);
    put32(b, record_of(b, "hmtx") + 8, (uint32_t)b.size());
    put32(b, record_of(b, "hmtx") + 12, 4 * glyphs);
    b.resize(b.size() + 4 * glyphs, 0);

    font_safety s;
    font_check_stats stats;
    ASSERT_TRUE(font_check(b.data(), (int32_t)b.size(), &s, &stats)) << s.refusal;
    EXPECT_EQ(stats.cff_glyph_ops, 1u << 18);
    // Glyph 0 takes one operation; glyphs 1 to 512 bring the walk to 2^27.
    for (unsigned int g = 0; g < glyphs; g++)
        EXPECT_EQ(s.glyph_ok[g], g <= 512 ? glyph_safe : glyph_unsafe) << g;
    EXPECT_EQ(stats.unsafe_glyphs, glyphs - 513);
    // Asked for first, the last glyph finds the bound unspent.
    ASSERT_TRUE(font_check(b.data(), (int32_t)b.size(), &s));
    EXPECT_TRUE(font_glyph_safe(s, glyphs - 1));
}

// The verdicts start unknown, are kept once asked for, and come out the
// same in any order (a component decided first, a chain entered midway).
TEST(FontGlyphCheck, VerdictsAreWorkedOutWhenAskedAndKept)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    const int a = glyph_index(font, 'A'), dot = glyph_index(font, '.');
    const int last = glyphs_of(font) - 1;
    std::vector<std::pair<int, std::vector<uint8_t>>> o;
    for (int i = 0; i < 9; i++) // a chain 9 deep, as above
        o.push_back({last - i, composite_outline(font, a, {i < 8 ? last - i - 1 : dot})});
    o.push_back({a, composite_outline(font, a, std::vector<int>(40000, dot))});
    const std::vector<uint8_t> b = with_outlines(font, o);
    const std::vector<uint8_t> in_order = verdicts(b);

    font_safety s;
    ASSERT_TRUE(font_check(b.data(), (int32_t)b.size(), &s)) << s.refusal;
    EXPECT_FALSE(font_glyph_safe(s, (uint32_t)last)); // the chain's top first, alone
    ASSERT_TRUE(font_check(b.data(), (int32_t)b.size(), &s)) << s.refusal;
    EXPECT_EQ(std::count(s.glyph_ok.begin(), s.glyph_ok.end(), glyph_unknown),
              (long)s.glyph_ok.size());
    EXPECT_FALSE(font_glyph_safe(s, (uint32_t)a));
    EXPECT_EQ(s.glyph_ok[a], glyph_unsafe);
    EXPECT_EQ(std::count(s.glyph_ok.begin(), s.glyph_ok.end(), glyph_unknown),
              (long)s.glyph_ok.size() - 1);
    EXPECT_TRUE(font_glyph_safe(s, (uint32_t)last - 1));  // the chain entered a level down
    for (int g = (int)s.glyph_ok.size() - 1; g >= 0; g--) // then the rest, last first
        font_glyph_safe(s, (uint32_t)g);
    EXPECT_EQ(s.glyph_ok, in_order);
    EXPECT_EQ(in_order[last], glyph_unsafe);
    EXPECT_EQ(in_order[last - 1], glyph_safe);
}

// Drawn through the module: a composite stb_truetype would take seconds to
// build is drawn as glyph 0, and so is a glyph it is a component of.
TEST(FontGlyphCheck, ASlowCompositeIsDrawnAsGlyphZero)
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
TEST(FontGlyphCheck, AGlyphDrawnByItsIndexIsChecked)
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
