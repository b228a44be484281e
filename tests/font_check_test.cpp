// The checks on a font's bytes, before stb_truetype reads them: fixtures are
// the test font with one structure corrupted.
#include "font_check.h"
#include "font_file.h"

namespace {

TEST(FontCheck, TheTestFontPasses)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    EXPECT_TRUE(font_check(font.data(), (int32_t)font.size()));
    EXPECT_FALSE(font_check(font.data(), 11)); // shorter than the directory's header
}

TEST(FontCheck, BadDirectoriesAndTablesAreRefused)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    struct mend {
        const char *what;
        void (*apply)(std::vector<uint8_t> &);
    };
    const mend cases[] = {
        // each one refused
        {"zero tables", [](std::vector<uint8_t> &b) { b[4] = b[5] = 0; }},
        {"more tables than the file holds", [](std::vector<uint8_t> &b) { b[4] = b[5] = 0xff; }},
        {"a table past the end",
         [](std::vector<uint8_t> &b) {
             put32(b, record_of(b, "hmtx") + 8, (uint32_t)b.size() - 8);
         }},
        {"a table longer than the file",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "name") + 12, 0x7fffffff); }},
        {"no cmap", [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "cmap")], "xxxx", 4); }},
        // stb_truetype takes a table at offset 0 for an absent one; maxp absent
        // means 65535 glyphs to it.
        {"maxp at offset 0",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "maxp") + 8, 0); }},
        {"a loca entry past glyf",
         [](std::vector<uint8_t> &b) {
             size_t loca = be32(b, record_of(b, "loca") + 8);
             bool longs = b[be32(b, record_of(b, "head") + 8) + 51] == 1;
             size_t at = loca + (longs ? 4 : 2) * 20;
             if (longs) {
                 put32(b, at, 0x00ffffff);
             } else {
                 b[at] = b[at + 1] = 0xff;
             }
         }},
        {"more glyphs than loca holds",
         [](std::vector<uint8_t> &b) {
             size_t maxp = be32(b, record_of(b, "maxp") + 8);
             b[maxp + 4] = b[maxp + 5] = 0xff;
         }},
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
        {"a composite glyph that contains itself",
         [](std::vector<uint8_t> &b) {
             int e = glyph_index(b, 0xE9);
             size_t g = glyph_at(b, e);
             ASSERT_EQ(b[g] & 0x80, 0x80) << "é is not a composite glyph";
             b[g + 12] = (uint8_t)(e >> 8), b[g + 13] = (uint8_t)e; // first component
         }},
        {"a simple glyph with more points than it holds",
         [](std::vector<uint8_t> &b) {
             size_t g = glyph_at(b, glyph_index(b, 'A'));
             unsigned int contours = b[g] << 8 | b[g + 1];
             ASSERT_GT(contours, 0u);
             b[g + 10 + 2 * (contours - 1)] = 0xff; // the last contour's end point
         }},
    };
    for (const mend &m : cases) {
        std::vector<uint8_t> b = font;
        m.apply(b);
        EXPECT_FALSE(font_check(b.data(), (int32_t)b.size())) << m.what;
    }
}

} // namespace
