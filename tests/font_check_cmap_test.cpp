// font_check_cmap.cpp: the cmap subtable stb_truetype picks (the last Unicode
// encoding record's), format by format, as stbtt_FindGlyphIndex reads it.
// Refused, each with its reason: no cmap, encoding records past the table,
// no Unicode subtable, a subtable or its header past the table, a format 0,
// 6, 12 or 13 subtable longer than the table, and any other format (stb_truetype
// asserts on them). A format 4 subtable is refused for its header alone; one
// whose lookups are not all proven to stay inside has each lookup checked by
// itself, and every lookup it lets through stays inside.
#include "fonts/font_check_fixtures.h"

#include "font_check_internal.h"

namespace {

using font_checks::font_bytes;
using font_table = font_checks::font_table;

// Every subtable record of the font's cmap, to platform p.
void cmap_records_to(std::vector<uint8_t> &b, unsigned int p)
{
    const size_t cmap = table_at(b, "cmap");
    for (unsigned int i = 0, n = be16(b, cmap + 2); i < n; i++)
        put16(b, cmap + 4 + 8 * i, p);
}

// The picked cmap subtable rewritten by `write` to a subtable of `size`
// bytes, the cmap table ending where that subtable ends.
std::vector<uint8_t> with_cmap_subtable(const std::vector<uint8_t> &font, size_t size,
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

// The test font with its cmap corrupted or rewritten, each bound on both
// sides of its limit.
TEST(FontCheckCmap, RefusesWithTheReason)
{
    const refusal_case cases[] = {
        {"no cmap", "no cmap table",
         [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "cmap")], "xxxx", 4); }},
        {"more cmap records than the table holds", "cmap encoding records past the table",
         [](std::vector<uint8_t> &b) { put16(b, table_at(b, "cmap") + 2, 0xffff); }},
        {"no Unicode cmap subtable", "no Unicode cmap subtable",
         [](std::vector<uint8_t> &b) { cmap_records_to(b, 2); }},
        {"a cmap subtable stb_truetype cannot read",
         "a cmap subtable format stb_truetype cannot read",
         [](std::vector<uint8_t> &b) {
             const size_t cmap = table_at(b, "cmap");
             for (unsigned int i = 0, n = be16(b, cmap + 2); i < n; i++) // format 2 at each
                 put16(b, cmap + be32(b, cmap + 4 + 8 * i + 4), 2);
         }},
        {"a cmap subtable offset past the end", "the Unicode cmap subtable lies past the table",
         [](std::vector<uint8_t> &b) {
             const size_t cmap = table_at(b, "cmap");
             for (unsigned int i = 0, n = be16(b, cmap + 2); i < n; i++)
                 put32(b, cmap + 4 + 8 * i + 4, 0xfffffff0);
         }},
        {"a subtable cut inside its format and length",
         "the Unicode cmap subtable lies past the table",
         [](std::vector<uint8_t> &b) {
             b = with_cmap_subtable(b, 3, [](std::vector<uint8_t> &, size_t) {});
         }},
        {"a cmap of 3 bytes", "no cmap table",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "cmap") + 12, 3); }},
        {"a cmap cut inside its last encoding record", "cmap encoding records past the table",
         [](std::vector<uint8_t> &b) {
             const unsigned int n = be16(b, table_at(b, "cmap") + 2);
             put32(b, record_of(b, "cmap") + 12, 4 + 8 * n - 1);
         }},
        {"format 0 filling its table", nullptr,
         [](std::vector<uint8_t> &b) {
             b = with_cmap_subtable(
                 b, 262, [](std::vector<uint8_t> &b, size_t s) { put16(b, s + 2, 262); });
         }},
        {"format 0 a byte longer than its table", "cmap format 0 longer than its table",
         [](std::vector<uint8_t> &b) {
             b = with_cmap_subtable(
                 b, 262, [](std::vector<uint8_t> &b, size_t s) { put16(b, s + 2, 263); });
         }},
        {"format 0 of a short length, the header past the table",
         "cmap format 0 longer than its table",
         [](std::vector<uint8_t> &b) {
             b = with_cmap_subtable(b, 5,
                                    [](std::vector<uint8_t> &b, size_t s) { put16(b, s + 2, 4); });
         }},
        {"format 6 of 3 ids filling its table", nullptr,
         [](std::vector<uint8_t> &b) {
             b = with_cmap_subtable(b, 16, [](std::vector<uint8_t> &b, size_t s) {
                 put16(b, s, 6), put16(b, s + 6, 0x41), put16(b, s + 8, 3);
             });
         }},
        {"format 6 of 4 ids in room for 3", "cmap format 6 longer than its table",
         [](std::vector<uint8_t> &b) {
             b = with_cmap_subtable(b, 16, [](std::vector<uint8_t> &b, size_t s) {
                 put16(b, s, 6), put16(b, s + 6, 0x41), put16(b, s + 8, 4);
             });
         }},
        {"format 12 of 2 groups filling its table", nullptr,
         [](std::vector<uint8_t> &b) {
             b = with_cmap_subtable(b, 40, [](std::vector<uint8_t> &b, size_t s) {
                 put16(b, s, 12), put32(b, s + 12, 2);
             });
         }},
        {"format 12 of 3 groups in room for 2", "cmap format 12 or 13 longer than its table",
         [](std::vector<uint8_t> &b) {
             b = with_cmap_subtable(b, 40, [](std::vector<uint8_t> &b, size_t s) {
                 put16(b, s, 12), put32(b, s + 12, 3);
             });
         }},
        {"format 13 of 2^32 - 1 groups", "cmap format 12 or 13 longer than its table",
         [](std::vector<uint8_t> &b) {
             b = with_cmap_subtable(b, 40, [](std::vector<uint8_t> &b, size_t s) {
                 put16(b, s, 13), put32(b, s + 12, 0xffffffff);
             });
         }},
        {"format 4 cut inside its header", "cmap format 4 header past the table",
         [](std::vector<uint8_t> &b) {
             const size_t sub = only_format4_cmap(b);
             put32(b, record_of(b, "cmap") + 12, (uint32_t)(sub - table_at(b, "cmap") + 13));
         }},
    };
    expect_refusals(cases);
}

// A cmap table of one encoding record, (platform, encoding), leading to
// the subtable sub right after it.
std::vector<uint8_t> cmap_table(const std::vector<uint8_t> &sub, unsigned int platform = 0,
                                unsigned int encoding = 3)
{
    std::vector<uint8_t> t;
    push16(t, 0); // version
    push16(t, 1); // numTables
    push16(t, platform);
    push16(t, encoding);
    push32(t, 12);
    t.insert(t.end(), sub.begin(), sub.end());
    return t;
}

// A format 0 subtable whose length field says length, holding codes bytes.
std::vector<uint8_t> format0(unsigned int length, size_t codes)
{
    std::vector<uint8_t> s;
    push16(s, 0);
    push16(s, length);
    push16(s, 0); // language
    s.resize(s.size() + codes, 1);
    return s;
}

// A format 6 subtable of entryCount count, holding ids glyph ids.
std::vector<uint8_t> format6(unsigned int count, unsigned int ids)
{
    std::vector<uint8_t> s;
    for (unsigned int v : {6u, 10 + 2 * ids, 0u, 0x41u, count}) // length, language, firstCode
        push16(s, v);
    for (unsigned int i = 0; i < ids; i++)
        push16(s, 1 + i);
    return s;
}

// A format 12 (or 13) subtable of numGroups count, holding groups groups.
std::vector<uint8_t> format12(unsigned int format, uint32_t count, unsigned int groups)
{
    std::vector<uint8_t> s;
    push16(s, format);
    push16(s, 0);
    push32(s, 16 + 12 * groups);
    push32(s, 0); // language
    push32(s, count);
    for (unsigned int i = 0; i < groups; i++)
        for (uint32_t v : {0x41u + 10 * i, 0x41u + 10 * i + 9, 1u})
            push32(s, v);
    return s;
}

// A format 4 subtable of the segments [start, end] (idDelta 1 each), with
// each segment's idRangeOffset and stb_truetype's search fields as given.
struct segment {
    unsigned int start, end, range_offset;
};
std::vector<uint8_t> format4(const std::vector<segment> &segs, unsigned int search_range,
                             unsigned int selector, unsigned int shift)
{
    std::vector<uint8_t> s;
    const unsigned int n = (unsigned int)segs.size();
    for (unsigned int v : {4u, 16 + 8 * n, 0u, 2 * n, search_range, selector, shift})
        push16(s, v);
    for (const segment &g : segs)
        push16(s, g.end);
    push16(s, 0); // reservedPad
    for (const segment &g : segs)
        push16(s, g.start);
    for (size_t i = 0; i < segs.size(); i++)
        push16(s, 1); // idDelta
    for (const segment &g : segs)
        push16(s, g.range_offset);
    return s;
}

struct cmap_case {
    const char *what;
    std::vector<uint8_t> (*table)();
    const char *refusal;       // or null
    bool per_code;             // each lookup to be checked
    unsigned int unsafe, safe; // code points whose lookups leave the table or not (or 0)
};

// The cmap check on tables of a few dozen bytes: the subtable stb_truetype
// picks, format by format.
TEST(FontCheckCmap, SubtablesFormatByFormat)
{
    const cmap_case cases[] = {
        {"format 0", [] { return cmap_table(format0(262, 256)); }, nullptr, false, 0, 0},
        {"format 0 longer than its table", [] { return cmap_table(format0(262, 100)); },
         "cmap format 0 longer than its table", false, 0, 0},
        {"format 6", [] { return cmap_table(format6(3, 3)); }, nullptr, false, 0, 0},
        {"format 6 with more entries than it holds", [] { return cmap_table(format6(100, 3)); },
         "cmap format 6 longer than its table", false, 0, 0},
        {"format 12", [] { return cmap_table(format12(12, 2, 2), 3, 10); }, nullptr, false, 0, 0},
        {"format 12 with more groups than it holds", [] { return cmap_table(format12(12, 3, 2)); },
         "cmap format 12 or 13 longer than its table", false, 0, 0},
        {"format 13 with 2^32 - 1 groups", [] { return cmap_table(format12(13, 0xffffffff, 1)); },
         "cmap format 12 or 13 longer than its table", false, 0, 0},
        {"format 4",
         [] {
             return cmap_table(format4({{0x41, 0x5A, 0}, {0xFFFF, 0xFFFF, 0}}, 4, 1, 0));
         },
         nullptr, false, 0, 0},
        {"format 4 of no segments", [] { return cmap_table(format4({}, 0, 0, 0)); }, nullptr, true,
         0x41, 0x10000},
        {"format 4 whose U+FFFF segment points past the table",
         [] {
             return cmap_table(format4({{0x41, 0x5A, 0}, {0xFFFF, 0xFFFF, 0x1000}}, 4, 1, 0));
         },
         nullptr, true, 0xFFFF, 0x41},
        // A search range larger than the segments: not proven safe, each
        // lookup checked (these stay inside).
        {"format 4 with a searchRange beyond its segments",
         [] {
             return cmap_table(format4({{0x41, 0x5A, 0}, {0xFFFF, 0xFFFF, 0}}, 8, 2, 0));
         },
         nullptr, true, 0, 0x41},
        {"format 4 with only its first 10 bytes",
         [] {
             std::vector<uint8_t> t = cmap_table(format4({{0xFFFF, 0xFFFF, 0}}, 2, 0, 0));
             t.resize(12 + 10);
             return t;
         },
         "cmap format 4 header past the table", false, 0, 0},
        {"format 2",
         [] {
             return cmap_table({0, 2, 0, 6, 0, 0});
         },
         "a cmap subtable format stb_truetype cannot read", false, 0, 0},
        {"a Microsoft symbol subtable only", [] { return cmap_table(format0(262, 256), 3, 0); },
         "no Unicode cmap subtable", false, 0, 0},
        {"a Macintosh subtable only", [] { return cmap_table(format0(262, 256), 1, 0); },
         "no Unicode cmap subtable", false, 0, 0},
        {"the last Unicode record read: a format 0, then a format 2",
         [] {
             std::vector<uint8_t> t;
             for (unsigned int v : {0u, 2u, 0u, 3u})
                 push16(t, v);
             push32(t, 20);
             push16(t, 3);
             push16(t, 1);
             push32(t, 20 + 262);
             const std::vector<uint8_t> f0 = format0(262, 256);
             t.insert(t.end(), f0.begin(), f0.end());
             for (unsigned int v : {2u, 6u, 0u})
                 push16(t, v);
             return t;
         },
         "a cmap subtable format stb_truetype cannot read", false, 0, 0},
        {"more records than the table holds",
         [] {
             std::vector<uint8_t> t = cmap_table(format0(262, 256));
             put16(t, 2, 40);
             return t;
         },
         "cmap encoding records past the table", false, 0, 0},
        {"a subtable offset past the table",
         [] {
             std::vector<uint8_t> t = cmap_table(format0(262, 256));
             put32(t, 8, 1000);
             return t;
         },
         "the Unicode cmap subtable lies past the table", false, 0, 0},
        {"a table of 2 bytes",
         [] {
             return std::vector<uint8_t>{0, 0};
         },
         "no cmap table", false, 0, 0},
    };
    for (const cmap_case &c : cases) {
        const std::vector<uint8_t> t = c.table();
        font_cmap_check check;
        const char *why = font_checks::check_cmap(font_bytes{t.data(), t.size()},
                                                  font_table{0, t.size()}, &check);
        EXPECT_STREQ(why, c.refusal) << c.what;
        EXPECT_EQ(check.per_code, c.per_code) << c.what;
        if (c.unsafe) {
            EXPECT_FALSE(font_cmap_safe(check, t.data(), c.unsafe)) << c.what;
        }
        if (c.safe) {
            EXPECT_TRUE(font_cmap_safe(check, t.data(), c.safe)) << c.what;
        }
    }
}

// Each lookup in a format 4 subtable not proven safe stays inside the table:
// its first `len` bytes, followed in memory by bytes of 0xFF not its own (a
// read of them would find the code point in no segment). Each case's code
// point's lookup would read past the table.
TEST(FontCheckCmap, Format4LookupsStayInsideTheTable)
{
    // The subtable at 12, its segment ends at 26: 2 segments, 44 bytes.
    const std::vector<segment> segs = {{0x41, 0x5A, 0}, {0xFFFF, 0xFFFF, 0}};
    const struct {
        const char *what;
        void (*edit)(std::vector<uint8_t> &);
        size_t len;
        unsigned int code;
    } cases[] = {
        {"segCountX2 of 100 segments in room for 2",
         [](std::vector<uint8_t> &t) { put16(t, 12 + 6, 200); }, 44, 0x41},
        {"a rangeShift past the table", [](std::vector<uint8_t> &t) { put16(t, 12 + 12, 2000); },
         44, 0x41},
        {"a searchRange of 2^15 - 1 over 15 levels",
         [](std::vector<uint8_t> &t) { put16(t, 12 + 8, 0xFFFE), put16(t, 12 + 10, 15); }, 44, 0},
        {"the table cut before idRangeOffset", [](std::vector<uint8_t> &) {}, 26 + 14, 0x41},
        {"the table cut inside idDelta", [](std::vector<uint8_t> &) {}, 26 + 11, 0x41},
        {"the table cut inside the last idRangeOffset", [](std::vector<uint8_t> &) {}, 43, 0xFFFF},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> t = cmap_table(format4(segs, 4, 1, 0));
        ASSERT_EQ(t.size(), 44u);
        c.edit(t);
        t.resize(t.size() + 0x10000, 0xFF);
        font_cmap_check check;
        EXPECT_EQ(
            font_checks::check_cmap(font_bytes{t.data(), c.len}, font_table{0, c.len}, &check),
            nullptr)
            << c.what;
        EXPECT_TRUE(check.per_code) << c.what;
        EXPECT_FALSE(font_cmap_safe(check, t.data(), c.code)) << c.what;
    }
}

// The format 4 subtable's U+FFFF segment pointing past the cmap: that
// lookup is unsafe, the others are checked one by one and are safe.
TEST(FontCheckCmap, TheFfffSegmentIsCheckedPerCodePoint)
{
    std::vector<uint8_t> b = read_bytes(TEST_FONT);
    const size_t sub = only_format4_cmap(b);
    font_safety s;
    ASSERT_TRUE(::font_check(b.data(), (int32_t)b.size(), &s));
    EXPECT_FALSE(s.cmap.per_code);
    const unsigned int segs = be16(b, sub + 6) / 2;
    put16(b, sub + 14 + 6 * segs + 2 + 2 * (segs - 1), 0xFFF0);
    ASSERT_TRUE(::font_check(b.data(), (int32_t)b.size(), &s)) << s.refusal;
    EXPECT_TRUE(s.cmap.per_code);
    EXPECT_FALSE(font_cmap_safe(s.cmap, b.data(), 0xFFFF));
    for (unsigned int cp : {0x20u, 0x41u, 0xE9u, 0x416u, 0xFFFEu, 0x10000u, 0x10FFFFu})
        EXPECT_TRUE(font_cmap_safe(s.cmap, b.data(), cp)) << std::hex << cp;
}

} // namespace
