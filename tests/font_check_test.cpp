// The checks on a font's bytes, before stb_truetype reads them: fixtures are
// the test font with one structure corrupted.
#include "font_file.h"
#include "font_internal.h"

#include <algorithm>

namespace {

bool font_check(const uint8_t *data, int32_t size)
{
    font_safety s;
    return ::font_check(data, size, &s);
}

TEST(FontCheck, TheTestFontPasses)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    font_safety s;
    font_check_stats stats;
    ASSERT_TRUE(::font_check(font.data(), (int32_t)font.size(), &s, &stats)) << s.refusal;
    EXPECT_EQ(s.start, 0);
    EXPECT_EQ(s.glyph_ok.size(), (size_t)be16(font, table_at(font, "maxp") + 4));
    EXPECT_EQ(stats.unsafe_glyphs, 0u);
    EXPECT_FALSE(s.cmap.per_code);
    EXPECT_FALSE(s.cff);
    EXPECT_FALSE(font_check(font.data(), 11)); // shorter than the directory's header
}

TEST(FontCheck, BadDirectoriesAndTablesAreRefused)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    const font_mend cases[] = {
        // each one refused
        {"zero tables", [](std::vector<uint8_t> &b) { b[4] = b[5] = 0; }},
        {"more tables than the file holds", [](std::vector<uint8_t> &b) { b[4] = b[5] = 0xff; }},
        {"a table past the end",
         [](std::vector<uint8_t> &b) {
             put32(b, record_of(b, "hmtx") + 8, (uint32_t)b.size() - 8);
         }},
        {"a table longer than the file",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "hmtx") + 12, 0x7fffffff); }},
        {"no hmtx", [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "hmtx")], "xxxx", 4); }},
        {"no loca", [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "loca")], "xxxx", 4); }},
        {"no Unicode cmap subtable",
         [](std::vector<uint8_t> &b) {
             size_t cmap = be32(b, record_of(b, "cmap") + 8);
             for (unsigned int i = 0, n = be16(b, cmap + 2); i < n; i++)
                 put16(b, cmap + 4 + 8 * i, 2); // every record to platform 2
         }},
        {"neither a font nor a collection",
         [](std::vector<uint8_t> &b) { memcpy(&b[0], "wOFF", 4); }},
        {"no cmap", [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "cmap")], "xxxx", 4); }},
        // stb_truetype takes a table at offset 0 for an absent one; maxp absent
        // means 65535 glyphs to it.
        {"maxp at offset 0",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "maxp") + 8, 0); }},
        {"no long metrics",
         [](std::vector<uint8_t> &b) {
             size_t hhea = be32(b, record_of(b, "hhea") + 8);
             b[hhea + 34] = b[hhea + 35] = 0;
         }},
        {"a cmap subtable stb_truetype cannot read",
         [](std::vector<uint8_t> &b) {
             size_t cmap = be32(b, record_of(b, "cmap") + 8);
             unsigned int n = b[cmap + 2] << 8 | b[cmap + 3];
             for (unsigned int i = 0; i < n; i++) { // format 2 at every subtable
                 size_t sub = cmap + be32(b, cmap + 4 + 8 * i + 4);
                 b[sub] = 0, b[sub + 1] = 2;
             }
         }},
        {"a cmap subtable offset past the end",
         [](std::vector<uint8_t> &b) {
             size_t cmap = be32(b, record_of(b, "cmap") + 8);
             unsigned int n = b[cmap + 2] << 8 | b[cmap + 3];
             for (unsigned int i = 0; i < n; i++)
                 put32(b, cmap + 4 + 8 * i + 4, 0xfffffff0);
         }},
    };
    for (const font_mend &m : cases) {
        std::vector<uint8_t> b = font;
        m.apply(b);
        font_safety s;
        EXPECT_FALSE(::font_check(b.data(), (int32_t)b.size(), &s)) << m.what;
        EXPECT_NE(s.refusal, nullptr) << m.what;
    }
}

// The glyphs unsafe in a corrupted copy of the test font.
std::vector<int> unsafe_glyphs(const std::vector<uint8_t> &b)
{
    font_safety s;
    font_check_stats stats;
    EXPECT_TRUE(::font_check(b.data(), (int32_t)b.size(), &s, &stats)) << s.refusal;
    std::vector<int> out;
    for (size_t g = 0; g < s.glyph_ok.size(); g++)
        if (!s.glyph_ok[g])
            out.push_back((int)g);
    EXPECT_EQ(out.size(), stats.unsafe_glyphs);
    return out;
}

// Faults of one glyph, or of a table no glyph needs: the font passes, and
// only the glyphs concerned are unsafe (formerly each refused the font).
TEST(FontCheck, GlyphFaultsMakeOnlyThoseGlyphsUnsafe)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    const size_t loca = table_at(font, "loca");
    const bool longs = font[table_at(font, "head") + 51] == 1;
    const int glyphs = (int)be16(font, table_at(font, "maxp") + 4);
    const int a = glyph_index(font, 'A'), e = glyph_index(font, 0xE9);
    {
        std::vector<uint8_t> b = font; // a loca entry past glyf: glyph 20 ends and 21 starts there
        if (longs)
            put32(b, loca + 4 * 21, 0x00ffffff);
        else
            put16(b, loca + 2 * 21, 0xffff);
        const std::vector<int> u = unsafe_glyphs(b);
        EXPECT_TRUE(std::find(u.begin(), u.end(), 20) != u.end());
        EXPECT_TRUE(std::find(u.begin(), u.end(), 21) != u.end());
        for (int g : u) // and composites made of them
            EXPECT_TRUE(g == 20 || g == 21 || (int16_t)be16(b, glyph_at(b, g)) < 0) << g;
    }
    {
        std::vector<uint8_t> b = font; // a composite glyph that contains itself
        size_t g = glyph_at(b, e);
        ASSERT_EQ(b[g] & 0x80, 0x80) << "é is not a composite glyph";
        put16(b, g + 12, (unsigned int)e); // its first component
        EXPECT_EQ(unsafe_glyphs(b), std::vector<int>{e});
    }
    {
        std::vector<uint8_t> b = font; // a simple glyph with more points than it holds
        size_t g = glyph_at(b, a);
        unsigned int contours = be16(b, g);
        ASSERT_GT(contours, 0u);
        b[g + 10 + 2 * (contours - 1)] = 0xff; // the last contour's end point
        const std::vector<int> u = unsafe_glyphs(b);
        ASSERT_FALSE(u.empty());
        EXPECT_EQ(u[0], a);
        for (int g2 : u) // composites that contain A
            EXPECT_TRUE(g2 == a || (int16_t)be16(b, glyph_at(b, g2)) < 0) << g2;
    }
    {
        // A simple glyph whose flags fit but whose coordinates run past it:
        // every flag made "two-byte x and y, no repeat" (found by fuzzing).
        std::vector<uint8_t> b = font;
        const int at = glyph_index(b, '@');
        const size_t g = glyph_at(b, at), end = glyph_at(b, at + 1);
        const unsigned int contours = be16(b, g);
        ASSERT_GT(contours, 0u);
        ASSERT_LT(contours, 0x8000u);
        const size_t n = be16(b, g + 10 + 2 * (contours - 1)) + 1;
        const size_t flags = g + 10 + 2 * contours + 2 + be16(b, g + 10 + 2 * contours);
        ASSERT_LE(flags + n, end);
        ASSERT_GT(flags + n + 4 * n, end) << "the coordinates would still fit";
        memset(&b[flags], 0, n);
        EXPECT_EQ(unsafe_glyphs(b), std::vector<int>{at});
    }
    {
        // A composite whose moved component leaves 16-bit coordinates: e's
        // first point moved to x = 32752 (e alone is safe), and é's e
        // component offset by 100 (stb_truetype's float to short conversion
        // would be undefined; found by fuzzing).
        std::vector<uint8_t> b = font;
        const int e_glyph = glyph_index(b, 'e');
        const size_t g = glyph_at(b, e_glyph);
        const unsigned int contours = be16(b, g);
        ASSERT_GT(contours, 0u);
        ASSERT_LT(contours, 0x8000u);
        const size_t n = be16(b, g + 10 + 2 * (contours - 1)) + 1;
        size_t p = g + 10 + 2 * contours + 2 + be16(b, g + 10 + 2 * contours);
        const uint8_t first = b[p];
        for (size_t i = 0, repeat = 0; i < n;) { // past the flags
            const uint8_t fl = b[p++];
            repeat = fl & 8 ? b[p++] : 0;
            i += 1 + repeat;
        }
        ASSERT_EQ(first & 0x12, 0) << "e's first x is not two bytes";
        put16(b, p, 0x7FF0);
        EXPECT_EQ(unsafe_glyphs(b), std::vector<int>{});
        const size_t c = glyph_at(b, e);
        ASSERT_EQ(be16(b, c + 12), (unsigned int)e_glyph) << "é's first component is not e";
        ASSERT_EQ(be16(b, c + 10) & 3, 2u) << "é's first component has no byte offsets";
        b[c + 14] = 100;
        EXPECT_EQ(unsafe_glyphs(b), std::vector<int>{e});
    }
    {
        std::vector<uint8_t> b = font; // the last glyph's loca entry missing
        put32(b, record_of(b, "loca") + 12, be32(b, record_of(b, "loca") + 12) - (longs ? 4 : 2));
        EXPECT_EQ(unsafe_glyphs(b), std::vector<int>{glyphs - 1});
    }
    {
        std::vector<uint8_t> b = font; // hmtx without the last glyph's lsb
        const size_t hhea = table_at(b, "hhea");
        ASSERT_LT((int)be16(b, hhea + 34), glyphs) << "every glyph has a long metric";
        put32(b, record_of(b, "hmtx") + 12, be32(b, record_of(b, "hmtx") + 12) - 2);
        EXPECT_EQ(unsafe_glyphs(b), std::vector<int>{glyphs - 1});
    }
    {
        std::vector<uint8_t> b = font; // more glyphs than loca and hmtx hold
        put16(b, table_at(b, "maxp") + 4, 0xffff);
        const std::vector<int> u = unsafe_glyphs(b);
        ASSERT_EQ(u.size(), 0xffffu - glyphs);
        EXPECT_EQ(u[0], glyphs);
    }
    {
        std::vector<uint8_t> b = font; // a table stb_truetype never reads, past the end
        put32(b, record_of(b, "name") + 12, 0x7fffffff);
        EXPECT_EQ(unsafe_glyphs(b), std::vector<int>{});
    }
}

// The format 4 subtable's U+FFFF segment pointing past the cmap: that
// lookup is unsafe, the others are checked one by one and are safe.
TEST(FontCheck, TheFfffSegmentIsCheckedPerCodePoint)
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

TEST(FontCheck, ACollectionIsCheckedAtItsFirstFont)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    std::vector<uint8_t> ttc = make_collection({font});
    font_safety s;
    font_check_stats stats;
    ASSERT_TRUE(::font_check(ttc.data(), (int32_t)ttc.size(), &s, &stats)) << s.refusal;
    EXPECT_EQ(s.start, stbtt_GetFontOffsetForIndex(ttc.data(), 0));
    EXPECT_GT(s.start, 0);
    EXPECT_EQ(stats.unsafe_glyphs, 0u);
    std::vector<uint8_t> b = ttc;
    put32(b, 12, (uint32_t)b.size()); // the first font past the end
    EXPECT_FALSE(::font_check(b.data(), (int32_t)b.size(), &s));
    b = ttc;
    put32(b, 4, 0x00030000); // a version stb_truetype does not know
    EXPECT_FALSE(::font_check(b.data(), (int32_t)b.size(), &s));
    b = ttc;
    put32(b, 8, 0); // no fonts
    EXPECT_FALSE(::font_check(b.data(), (int32_t)b.size(), &s));
    EXPECT_FALSE(font_check(ttc.data(), 15)); // no room for the first offset
}

const char *const cff_seeds[] = {SOURCE_DIR "/fuzz/corpus/font/cff_subset.otf",
                                 SOURCE_DIR "/fuzz/corpus/font/cff_cid.otf"};

// The CFF seeds (subsets of Karla and of Noto Sans CJK, a CID-keyed font):
// every glyph safe, and stb_truetype's buffers bounded by the table.
TEST(FontCheck, CffFontsPassAndTheirBuffersAreBounded)
{
    for (const char *seed : cff_seeds) {
        std::vector<uint8_t> b = read_bytes(seed);
        font_safety s;
        font_check_stats stats;
        ASSERT_TRUE(::font_check(b.data(), (int32_t)b.size(), &s, &stats))
            << seed << ": " << s.refusal;
        EXPECT_TRUE(s.cff);
        EXPECT_EQ(stats.unsafe_glyphs, 0u) << seed;
        EXPECT_GT(stats.cff_ops, 0u);
        stbtt_fontinfo info;
        ASSERT_TRUE(stbtt_InitFont(&info, b.data(), 0));
        EXPECT_EQ(info.cff.size, 512 * 1024 * 1024); // stb_truetype's own
        ASSERT_TRUE(font_bound_cff(s, &info)) << seed;
        EXPECT_EQ((uint64_t)info.cff.size, s.cff_len);
        EXPECT_EQ(info.cff.data, b.data() + table_at(b, "CFF "));
        for (const stbtt__buf *buf :
             {&info.charstrings, &info.gsubrs, &info.subrs, &info.fontdicts, &info.fdselect}) {
            if (buf->size) {
                EXPECT_LE(buf->data + buf->size, info.cff.data + info.cff.size) << seed;
            }
        }
    }
    EXPECT_GT(read_bytes(cff_seeds[1]).size(), 0u);
}

TEST(FontCheck, CffStructureFaultsAreRefused)
{
    const std::vector<uint8_t> font = read_bytes(cff_seeds[0]);
    const size_t cff = table_at(font, "CFF ");
    std::vector<uint8_t> b = font;
    put32(b, record_of(b, "CFF ") + 12, 6); // the INDEXes past the table
    font_safety s;
    EXPECT_FALSE(::font_check(b.data(), (int32_t)b.size(), &s));
    EXPECT_NE(s.refusal, nullptr);
    b = font;
    b[cff + b[cff + 2] + 2] = 5; // the name INDEX's offSize: stb_truetype asserts
    EXPECT_FALSE(::font_check(b.data(), (int32_t)b.size(), &s));
    b = font;
    memcpy(&b[record_of(b, "CFF ")], "xxxx", 4);
    EXPECT_FALSE(::font_check(b.data(), (int32_t)b.size(), &s)); // no outlines at all
    EXPECT_STREQ(s.refusal, "neither glyf nor CFF outlines");
}

} // namespace
