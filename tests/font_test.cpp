#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_truetype.h>

#include "font.h"
#include "font_file.h"

namespace {

// stb_truetype on its own, to compare the atlas with.
struct reference {
    std::vector<uint8_t> bytes = read_bytes(TEST_FONT);
    stbtt_fontinfo info{};
    float scale = 0;

    reference()
    {
        stbtt_InitFont(&info, bytes.data(), 0);
        scale = stbtt_ScaleForPixelHeight(&info, 20);
    }
    // The glyph of code rasterised into a cell of w x h.
    std::vector<uint8_t> cell(unsigned int code, int w, int h) const
    {
        std::vector<uint8_t> out((size_t)w * h, 0);
        int idx = stbtt_FindGlyphIndex(&info, (int)code);
        stbtt_MakeGlyphBitmapSubpixel(&info, out.data(), w, h, w, scale, scale, 0, 0, idx);
        return out;
    }
    void box(unsigned int code, int *w, int *h) const
    {
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBoxSubpixel(&info, stbtt_FindGlyphIndex(&info, (int)code), scale, scale,
                                        0, 0, &x0, &y0, &x1, &y1);
        *w = x1 - x0;
        *h = y1 - y0;
    }
};

class Font : public testing::Test {
  protected:
    font_atlas *atlas = nullptr;
    reference ref;
    std::string path = TEST_FONT;

    void SetUp() override
    {
        atlas = font_init();
        ASSERT_EQ(font_load(atlas, path.c_str(), 20), 0);
    }
    void TearDown() override { font_free(atlas); }

    uint8_t pixel(uint32_t x, uint32_t y) const { return atlas->atlas[y * atlas->width + x]; }

    // The atlas cell at (u, v) holds exactly stb_truetype's rasterisation of
    // code, clipped to the cell, and zero elsewhere in a cell used once
    // (a reused cell keeps its former glyph's pixels outside the new box).
    void expect_cell(const font_glyph &g, bool first_use = true)
    {
        const int cw = (int)atlas->glyph_max_w, ch = (int)atlas->glyph_max_h;
        std::vector<uint8_t> want = ref.cell(g.codepoint, cw, ch);
        int bad = 0;
        for (int r = 0; r < ch; r++)
            for (int k = 0; k < cw; k++) {
                bool inside = r < (int)g.h && k < (int)g.w;
                if (inside || first_use)
                    bad += pixel(g.u + k, g.v + r) != (inside ? want[r * cw + k] : 0);
            }
        EXPECT_EQ(bad, 0) << "cell of U+" << std::hex << g.codepoint;
    }

    // Rasterises new glyphs until the next one would take slot `slot`.
    void fill_up_to(unsigned int slot, unsigned int *next_code)
    {
        for (;;) {
            const font_glyph *g = font_get_glyph_texture(atlas, *next_code, nullptr);
            ASSERT_NE(g, nullptr);
            ++*next_code;
            if (g->u / atlas->glyph_max_w + g->v / atlas->glyph_max_h * 128 == slot - 1)
                return;
        }
    }
};

TEST_F(Font, GeometryOfTheDefaultFont)
{
    // DejaVu Sans Mono at 20 px: cells of 21 x 24 from its bounding box.
    EXPECT_EQ(atlas->glyph_max_w, 21u);
    EXPECT_EQ(atlas->glyph_max_h, 24u);
    EXPECT_EQ(atlas->width, 128 * atlas->glyph_max_w);
    EXPECT_EQ(atlas->height, 4 * atlas->glyph_max_h);
    EXPECT_EQ(atlas->size, 20);
    EXPECT_EQ(atlas->file_size, (int32_t)ref.bytes.size());
}

TEST_F(Font, AsciiLiesInTheFirstCellsAsStbDrawsIt)
{
    for (unsigned int k = 0; k <= 94; k++) {
        int updated = -1;
        const font_glyph *g = font_get_glyph_texture(atlas, 32 + k, &updated);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(updated, 0);
        EXPECT_EQ(g->codepoint, 32 + k);
        EXPECT_EQ(g->u, k * atlas->glyph_max_w);
        EXPECT_EQ(g->v, 0u);
        int w, h;
        ref.box(32 + k, &w, &h);
        EXPECT_EQ(g->w, (uint32_t)w);
        EXPECT_EQ(g->h, (uint32_t)h);
        expect_cell(*g);
    }
    int nonzero = 0;
    for (uint32_t y = 0; y < atlas->height; y++)
        for (uint32_t x = y < atlas->glyph_max_h ? 95 * atlas->glyph_max_w : 0; x < atlas->width;
             x++)
            nonzero += pixel(x, y) != 0;
    EXPECT_EQ(nonzero, 0) << "pixels outside the first 95 cells";
}

TEST_F(Font, SpaceHasNoBoxButAnAdvance)
{
    const font_glyph *g = font_get_glyph_texture(atlas, ' ', nullptr);
    ASSERT_NE(g, nullptr);
    int adv, lsb;
    stbtt_GetCodepointHMetrics(&ref.info, ' ', &adv, &lsb);
    EXPECT_EQ(g->w, 0u);
    EXPECT_EQ(g->h, 0u);
    EXPECT_EQ(g->y, atlas->glyph_max_h);
    EXPECT_EQ(g->a, (uint32_t)(int)(ref.scale * adv));
    expect_cell(*g);
}

TEST_F(Font, NewGlyphsGoToTheNextFreeCell)
{
    int updated = -1;
    const font_glyph *e = font_get_glyph_texture(atlas, 0xE9, &updated);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(e->codepoint, 0xE9u);
    EXPECT_EQ(e->u, 95 * atlas->glyph_max_w);
    EXPECT_EQ(e->v, 0u);
    expect_cell(*e);

    std::vector<uint8_t> before(atlas->atlas, atlas->atlas + atlas->width * atlas->height);
    EXPECT_EQ(font_get_glyph_texture(atlas, 0xE9, &updated), e);
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(memcmp(before.data(), atlas->atlas, before.size()), 0);
}

// A code point the font lacks takes the missing-glyph shape under its own
// code point.
TEST_F(Font, MissingGlyphUnderItsOwnCodePoint)
{
    const unsigned int lacking = 0x10FFFD;
    ASSERT_EQ(stbtt_FindGlyphIndex(&ref.info, (int)lacking), 0);
    const font_glyph *g = font_get_glyph_texture(atlas, lacking, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->codepoint, lacking);
    EXPECT_GT(g->w * g->h, 0u);
    expect_cell(*g);
}

// Code point 0 has no glyph: asking for it changes no cell, no record and no
// mark, so the next new glyph still takes cell 95, and the cell stays empty.
TEST_F(Font, CodePointZeroChangesNothing)
{
    const std::vector<uint8_t> before(atlas->atlas, atlas->atlas + atlas->width * atlas->height);
    int updated = -1;
    EXPECT_EQ(font_get_glyph_texture(atlas, 0, &updated), nullptr);
    EXPECT_EQ(updated, 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), atlas->atlas));
    const font_glyph *g = font_get_glyph_texture(atlas, 0xE9, &updated);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(g->u, 95 * atlas->glyph_max_w);
    EXPECT_EQ(font_get_glyph_texture(atlas, 'A', nullptr)->codepoint, (unsigned int)'A');
}

// The default font at 20 px has no glyph wider than its cell; with the
// bounding box halved, most glyphs are wider and taller than a cell. In the
// last cell of a row such a glyph is clipped at the atlas's right edge, never
// wrapping into the next pixel row, whose first cell is the space's, all
// zero. The cache never hands out more than 256 cells in one epoch, so the
// last cells it reaches are 127 and 255, the ends of the first two rows.
class SmallCellFont : public Font {
  protected:
    void SetUp() override
    {
        std::vector<uint8_t> b = ref.bytes;
        size_t head = be32(b, record_of(b, "head") + 8);
        auto field = [&](size_t at) { return (int16_t)(b[head + at] << 8 | b[head + at + 1]); };
        auto set = [&](size_t at, int v) {
            b[head + at] = (uint8_t)(v >> 8), b[head + at + 1] = (uint8_t)v;
        };
        set(40, field(36) + (field(40) - field(36)) / 2); // xMax
        set(42, field(38) + (field(42) - field(38)) / 2); // yMax
        path = write_temp(b);
        Font::SetUp();
    }
    void TearDown() override
    {
        Font::TearDown();
        unlink(path.c_str());
    }
};

TEST_F(SmallCellFont, OversizedGlyphsAreClippedToTheirCells)
{
    ASSERT_EQ(atlas->glyph_max_w, 10u);
    ASSERT_EQ(atlas->glyph_max_h, 12u);
    // No use of the cache before the fills: slot 255 is reached only when
    // exactly 255 marks precede it.
    unsigned int next = 0x100;
    for (unsigned int slot : {127u, 255u}) {
        fill_up_to(slot, &next);
        const font_glyph *g = font_get_glyph_texture(atlas, slot == 127 ? 0x416 : 0x429, nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->u + atlas->glyph_max_w, atlas->width) << "slot " << slot;
        EXPECT_GT(g->w, atlas->glyph_max_w); // the record keeps the full box
        EXPECT_GT(g->h, atlas->glyph_max_h);
        expect_cell(*g);
    }
    // A wrap from slots 127 and 255 would land in the first cells of the
    // next pixel rows: the space's and that of slot 128 (U+0120).
    expect_cell(*font_get_glyph_texture(atlas, ' ', nullptr));
    const font_glyph *first_of_row = font_get_glyph_texture(atlas, 0x120, nullptr);
    ASSERT_EQ(first_of_row->u, 0u);
    ASSERT_EQ(first_of_row->v, atlas->glyph_max_h);
    expect_cell(*first_of_row);
    expect_cell(*font_get_glyph_texture(atlas, 'W', nullptr)); // clipped at right and bottom
}

// Far more code points than cells over the atlas's life: each request gives
// that very code point's glyph.
TEST_F(Font, ThousandsOfCodePointsEachGetTheirOwnGlyph)
{
    std::vector<unsigned int> codes;
    for (unsigned int cp = 0xA0; cp < 0x10000 && codes.size() < 3000; cp++)
        if (stbtt_FindGlyphIndex(&ref.info, (int)cp) != 0)
            codes.push_back(cp);
    ASSERT_GE(codes.size(), 2000u);
    for (size_t i = 0; i < codes.size(); i++) {
        for (unsigned int cp : {codes[i], codes[i / 2], (unsigned int)('A' + i % 26)}) {
            const font_glyph *g = font_get_glyph_texture(atlas, cp, nullptr);
            ASSERT_NE(g, nullptr) << "refused U+" << std::hex << cp;
            ASSERT_EQ(g->codepoint, cp);
        }
        if (i % 97 == 0)
            expect_cell(*font_get_glyph_texture(atlas, codes[i], nullptr), false);
    }
}

TEST_F(Font, DumpDecodesToTheAtlas)
{
    font_get_glyph_texture(atlas, 0xE7, nullptr);
    std::string path = write_temp({});
    font_dump(atlas, path.c_str());
    int w, h, channels;
    stbi_uc *img = stbi_load(path.c_str(), &w, &h, &channels, 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(w, (int)atlas->width);
    EXPECT_EQ(h, (int)atlas->height);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(memcmp(img, atlas->atlas, (size_t)w * h), 0);
    stbi_image_free(img);
    unlink(path.c_str());
}

// A reader of the image never finds it half written.
TEST_F(Font, DumpReplacesTheImageAtOnce)
{
    std::string path = write_temp({});
    font_dump(atlas, path.c_str());
    std::atomic<bool> done = false;
    std::atomic<int> reads = 0, whole = 0;
    std::thread reader([&] {
        while (!done) {
            int w, h, n;
            stbi_uc *img = stbi_load(path.c_str(), &w, &h, &n, 0);
            reads++;
            whole += img && w == (int)atlas->width && h == (int)atlas->height;
            stbi_image_free(img);
        }
    });
    for (unsigned int cp = 0x100; cp < 0x140; cp++) {
        font_get_glyph_texture(atlas, cp, nullptr);
        font_dump(atlas, path.c_str());
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(whole.load(), reads.load());
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    font_dump(atlas, "/nonexistent-dir/atlas.png"); // cannot be written: nothing happens
    unlink(path.c_str());
}

TEST(FontLoad, NullArgumentsReadNothing)
{
    font_atlas *atlas = font_init();
    EXPECT_EQ(font_load(nullptr, TEST_FONT, 20), -1);
    EXPECT_EQ(font_load(atlas, nullptr, 20), -1);
    EXPECT_EQ(atlas->file, nullptr);
    font_free(atlas);
}

int load(const std::vector<uint8_t> &bytes, int size = 20)
{
    std::string path = write_temp(bytes);
    font_atlas *atlas = font_init();
    int r = font_load(atlas, path.c_str(), size);
    if (r == 0) { // a font that loads must also rasterise
        for (unsigned int cp : {0xE9u, 0x416u, 0x2603u, 0x10FFFDu})
            EXPECT_NE(font_get_glyph_texture(atlas, cp, nullptr), nullptr);
    }
    font_free(atlas);
    unlink(path.c_str());
    return r;
}

// An interrupted copy of the font: every prefix is refused or loads and
// rasterises, never read out of bounds (the sanitizer build checks that).
TEST(BrokenFont, TruncatedCopiesAreRefused)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    std::vector<size_t> lengths;
    for (size_t n = 0; n < 2048; n++)
        lengths.push_back(n);
    for (size_t k = 1; k <= 200; k++)
        lengths.push_back(2048 + (font.size() - 2048) * k / 201);
    lengths.push_back(font.size() - 1);
    int refused = 0, loaded = 0;
    for (size_t n : lengths) {
        int r = load(std::vector<uint8_t>(font.begin(), font.begin() + (long)n));
        (r == 0 ? loaded : refused)++;
    }
    EXPECT_EQ(load(font), 0);
    EXPECT_GT(refused, 0);
    printf("prefixes tried %zu, refused %d, loaded %d\n", lengths.size(), refused, loaded);
}

// Fonts whose tables read safely but give no usable scale or cell.
TEST(BrokenFont, UnusableScalesAreRefused)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    struct mend {
        const char *what;
        void (*apply)(std::vector<uint8_t> &);
    };
    const mend cases[] = {
        {"an ascent equal to the descent (an infinite scale)",
         [](std::vector<uint8_t> &b) {
             size_t hhea = be32(b, record_of(b, "hhea") + 8);
             b[hhea + 6] = b[hhea + 4], b[hhea + 7] = b[hhea + 5];
         }},
        {"a bounding box of zero width",
         [](std::vector<uint8_t> &b) {
             size_t head = be32(b, record_of(b, "head") + 8);
             memcpy(&b[head + 40], &b[head + 36], 2); // xMax = xMin
         }},
    };
    for (const mend &m : cases) {
        std::vector<uint8_t> b = font;
        m.apply(b);
        EXPECT_EQ(load(b), -1) << m.what;
    }
}

TEST(BrokenFont, SizesBeyondTheAtlasAreRefused)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    EXPECT_EQ(load(font, 0), -1);      // cells of 0 pixels
    EXPECT_EQ(load(font, -20), -1);    // negative cells
    EXPECT_EQ(load(font, 100000), -1); // an atlas beyond 4 GiB
    EXPECT_EQ(load(font, 8), 0);
}

} // namespace
