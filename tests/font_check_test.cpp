// font_check.cpp: where a font starts and what every lookup reads of it, as
// stb_truetype reads them (a collection's first font, the table directory,
// head, hhea, maxp and hmtx), at load; then each glyph's verdict, worked out
// the first time it is asked for, kept, and the same in any order. Refused,
// each with its reason: neither a font nor a collection (a collection of no
// fonts, of a version stb_truetype does not know, or whose first font lies
// past the end), no tables, a directory or a table past the end of the file,
// a short head, hhea or maxp, no glyphs, no long horizontal metrics, no hmtx,
// neither glyf nor CFF outlines. Unsafe (that glyph alone): metrics past
// hmtx. A table no lookup reads may be anything.
#include "fonts/font_check_fixtures.h"

#include <algorithm>

namespace {

TEST(FontCheck, TheTestFontPasses)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    font_safety s;
    font_check_stats stats;
    ASSERT_TRUE(::font_check(font.data(), (int32_t)font.size(), &s, &stats)) << s.refusal;
    EXPECT_EQ(s.start, 0);
    EXPECT_EQ(s.glyph_ok.size(), (size_t)be16(font, table_at(font, "maxp") + 4));
    EXPECT_EQ(stats.unsafe_glyphs, 0u);
    EXPECT_EQ(stats.cff_ops, 0u);
    EXPECT_FALSE(s.cmap.per_code);
    EXPECT_FALSE(s.cff);
    // Shorter than the directory's header.
    EXPECT_STREQ(refusal_of(font, 11), "the collection's first font lies past the end");
    EXPECT_STREQ(refusal_of(font, -1), "no file");
}

TEST(FontCheck, ACollectionIsCheckedAtItsFirstFont)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    const std::vector<uint8_t> ttc = make_collection({font});
    font_safety s;
    font_check_stats stats;
    ASSERT_TRUE(::font_check(ttc.data(), (int32_t)ttc.size(), &s, &stats)) << s.refusal;
    EXPECT_EQ(s.start, stbtt_GetFontOffsetForIndex(ttc.data(), 0));
    EXPECT_GT(s.start, 0);
    EXPECT_EQ(stats.unsafe_glyphs, 0u);
}

// The test font with its collection, directory or a header table corrupted,
// each bound on both sides where it has two.
TEST(FontCheck, RefusesWithTheReason)
{
    const refusal_case cases[] = {
        {"zero tables", "no tables", [](std::vector<uint8_t> &b) { b[4] = b[5] = 0; }},
        {"more tables than the file holds", "the table directory runs past the end",
         [](std::vector<uint8_t> &b) { b[4] = b[5] = 0xff; }},
        {"a table past the end", "a table past the end of the file",
         [](std::vector<uint8_t> &b) {
             put32(b, record_of(b, "hmtx") + 8, (uint32_t)b.size() - 8);
         }},
        {"a table longer than the file", "a table past the end of the file",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "hmtx") + 12, 0x7fffffff); }},
        // Its end, 2^32 + 0x100, is inside the file in 32 bits.
        {"a table whose offset and length wrap", "a table past the end of the file",
         [](std::vector<uint8_t> &b) {
             put32(b, record_of(b, "hmtx") + 8, 0xffffff00);
             put32(b, record_of(b, "hmtx") + 12, 0x200);
         }},
        {"neither a font nor a collection", "neither a font nor a font collection",
         [](std::vector<uint8_t> &b) { memcpy(&b[0], "wOFF", 4); }},
        {"a short head", "no head table, or a short one",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "head") + 12, 53); }},
        {"no hhea", "no hhea table, or a short one",
         [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "hhea")], "xxxx", 4); }},
        // stb_truetype takes a table at offset 0 for an absent one; maxp absent
        // means 65535 glyphs to it.
        {"maxp at offset 0", "no maxp table, or a short one",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "maxp") + 8, 0); }},
        {"no glyphs", "no glyphs",
         [](std::vector<uint8_t> &b) { put16(b, table_at(b, "maxp") + 4, 0); }},
        {"no long metrics", "no long horizontal metrics",
         [](std::vector<uint8_t> &b) { put16(b, table_at(b, "hhea") + 34, 0); }},
        {"no hmtx", "no hmtx table",
         [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "hmtx")], "xxxx", 4); }},
        {"no glyf", "neither glyf nor CFF outlines",
         [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "glyf")], "xxxx", 4); }},
        {"a hhea of 35 bytes", "no hhea table, or a short one",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "hhea") + 12, 35); }},
        {"a maxp of 5 bytes", "no maxp table, or a short one",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "maxp") + 12, 5); }},
        {"a collection whose first font lies 11 bytes before its end",
         "the collection's first font lies past the end",
         [](std::vector<uint8_t> &b) {
             b = make_collection({b});
             put32(b, 12, (uint32_t)b.size() - 11);
         }},
        {"the first font past the end", "the collection's first font lies past the end",
         [](std::vector<uint8_t> &b) {
             b = make_collection({b});
             put32(b, 12, (uint32_t)b.size());
         }},
        {"a version stb_truetype does not know", "neither a font nor a font collection",
         [](std::vector<uint8_t> &b) {
             b = make_collection({b});
             put32(b, 4, 0x00030000);
         }},
        {"no fonts", "neither a font nor a font collection",
         [](std::vector<uint8_t> &b) {
             b = make_collection({b});
             put32(b, 8, 0);
         }},
        {"no room for the first offset", "neither a font nor a font collection",
         [](std::vector<uint8_t> &b) {
             b = make_collection({b});
             b.resize(15);
         }},
        {"a CFF font without its CFF table", "neither glyf nor CFF outlines",
         [](std::vector<uint8_t> &b) {
             b = read_bytes(cff_seed);
             memcpy(&b[record_of(b, "CFF ")], "xxxx", 4);
         }},
    };
    expect_refusals(cases);
}

// Faults of the metrics, or of a table no glyph needs: the font passes, and
// only the glyphs concerned are unsafe.
TEST(FontCheck, MetricFaultsMakeOnlyThoseGlyphsUnsafe)
{
    const glyph_mend cases[] = {
        {"hmtx without the last glyph's lsb",
         [](std::vector<uint8_t> &b) {
             ASSERT_LT((int)be16(b, table_at(b, "hhea") + 34), glyphs_of(b))
                 << "every glyph has a long metric";
             put32(b, record_of(b, "hmtx") + 12, be32(b, record_of(b, "hmtx") + 12) - 2);
         },
         [](const std::vector<uint8_t> &b) { return std::vector<int>{glyphs_of(b) - 1}; }},
        {"hmtx without the last long metric's lsb",
         [](std::vector<uint8_t> &b) {
             put32(b, record_of(b, "hmtx") + 12, 4 * be16(b, table_at(b, "hhea") + 34) - 2);
         },
         [](const std::vector<uint8_t> &b) { // that glyph's, and every short one after it
             std::vector<int> from_it;
             for (int g = (int)be16(b, table_at(b, "hhea") + 34) - 1; g < glyphs_of(b); g++)
                 from_it.push_back(g);
             return from_it;
         }},
        {"more glyphs than loca and hmtx hold",
         [](std::vector<uint8_t> &b) { put16(b, table_at(b, "maxp") + 4, 0xffff); },
         [](const std::vector<uint8_t> &b) {
             std::vector<int> all;
             for (int g = glyphs_of(b); g < 0xffff; g++)
                 all.push_back(g);
             return all;
         }},
        {"a table stb_truetype never reads, past the end",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "name") + 12, 0x7fffffff); }, none},
    };
    expect_unsafe_glyphs(cases);
}

// The verdicts start unknown, are kept once asked for, and come out the
// same in any order (a component decided first, a chain entered midway).
TEST(FontCheck, VerdictsAreWorkedOutWhenAskedAndKept)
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

} // namespace
