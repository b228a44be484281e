#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_truetype.h>

#include "font.h"
#include "font_check.h"
#include "fonts/font_patch.h"
#include "fonts/raster_fonts.h"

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
        int w, h;
        ref.box(g->codepoint, &w, &h);
        EXPECT_GT(w, (int)atlas->glyph_max_w);
        EXPECT_GT(h, (int)atlas->glyph_max_h);
        EXPECT_EQ(g->w, atlas->glyph_max_w); // the record gives the box the cell holds
        EXPECT_EQ(g->h, atlas->glyph_max_h);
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
    // Nothing is left beside the image.
    const std::filesystem::path p(path);
    for (const auto &e : std::filesystem::directory_iterator(p.parent_path()))
        EXPECT_NE(e.path().filename().string().rfind(p.filename().string() + ".", 0), 0u)
            << e.path();
    unlink(path.c_str());
}

// A dump that cannot be written says so on standard error, once while the
// reason lasts.
TEST_F(Font, FailedDumpIsSaidOnce)
{
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++)
        font_dump(atlas, "/nonexistent-dir/atlas.png");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(program_invocation_short_name) +
                  ": cannot write /nonexistent-dir/atlas.png: No such file or directory\n");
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

// Why the font checks refuse bytes, or null when they pass them.
const char *check_refusal(const std::vector<uint8_t> &b)
{
    font_safety s;
    font_check(b.data(), (int32_t)b.size(), &s);
    return s.refusal;
}

// The refusal a prefix of n bytes of the single font b must get: by the
// directory's header, the directory, or the tables stb_truetype reads.
const char *prefix_refusal(const std::vector<uint8_t> &b, size_t n)
{
    if (n < 4)
        return "neither a font nor a font collection";
    if (n < 12)
        return "the collection's first font lies past the end";
    const size_t tables = be16(b, 4);
    if (n < 12 + 16 * tables)
        return "the table directory runs past the end";
    for (size_t rec = 12; rec < 12 + 16 * tables; rec += 16)
        for (const char *tag : {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "cmap", "CFF "})
            if (memcmp(&b[rec], tag, 4) == 0 && be32(b, rec + 8) + be32(b, rec + 12) > n)
                return "a table past the end of the file";
    return nullptr;
}

// An interrupted copy of the font: every prefix is refused for the part it
// cuts, or loads and rasterises, never read out of bounds (the sanitizer
// build checks that).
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
        const std::vector<uint8_t> b(font.begin(), font.begin() + (long)n);
        const char *want = prefix_refusal(font, n);
        EXPECT_STREQ(check_refusal(b), want) << n << " bytes";
        const int r = load(b);
        EXPECT_EQ(r, want ? -1 : 0) << n << " bytes";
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
    const font_mend cases[] = {
        {"an ascent equal to the descent (an infinite scale)",
         [](std::vector<uint8_t> &b) {
             size_t hhea = be32(b, record_of(b, "hhea") + 8);
             b[hhea + 6] = b[hhea + 4], b[hhea + 7] = b[hhea + 5];
         }},
        {"an ascent below the descent (a negative scale), the box upside down",
         [](std::vector<uint8_t> &b) { b = negative_scale(b); }},
        {"a bounding box of zero width",
         [](std::vector<uint8_t> &b) {
             size_t head = be32(b, record_of(b, "head") + 8);
             memcpy(&b[head + 40], &b[head + 36], 2); // xMax = xMin
         }},
    };
    for (const font_mend &m : cases) {
        std::vector<uint8_t> b = font;
        m.apply(b);
        EXPECT_EQ(check_refusal(b), nullptr) << m.what << ": the checks refused it";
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

// Fonts with unsafe parts: each loads, its safe glyphs are stb_truetype's
// own bitmaps, and an unsafe one comes back as glyph 0 (or as an empty box
// with no advance when glyph 0 is unsafe too).
class Fixture {
  public:
    std::vector<uint8_t> bytes; // what stb_truetype is compared on
    int start = 0;
    font_atlas *atlas = nullptr;
    std::string path;

    Fixture(std::vector<uint8_t> b, int font_start = 0) : bytes(std::move(b)), start(font_start)
    {
        path = write_temp(bytes);
        atlas = font_init();
        loaded = font_load(atlas, path.c_str(), 20) == 0;
    }
    ~Fixture()
    {
        font_free(atlas);
        unlink(path.c_str());
    }
    bool loaded = false;

    // code's record holds stb_truetype's own bitmap and metrics of glyph
    // idx (of the reference font ref, this font's bytes by default).
    void expect_glyph(unsigned int code, int idx, const std::vector<uint8_t> *ref = nullptr,
                      int ref_start = -1)
    {
        stbtt_fontinfo info{};
        ASSERT_TRUE(
            stbtt_InitFont(&info, (ref ? ref : &bytes)->data(), ref_start < 0 ? start : ref_start));
        const float s = stbtt_ScaleForPixelHeight(&info, 20);
        const int cw = (int)atlas->glyph_max_w, ch = (int)atlas->glyph_max_h;
        std::vector<uint8_t> want((size_t)cw * ch, 0);
        stbtt_MakeGlyphBitmapSubpixel(&info, want.data(), cw, ch, cw, s, s, 0, 0, idx);
        int x0, y0, x1, y1, adv, lsb;
        stbtt_GetGlyphBitmapBoxSubpixel(&info, idx, s, s, 0, 0, &x0, &y0, &x1, &y1);
        stbtt_GetGlyphHMetrics(&info, idx, &adv, &lsb);
        const font_glyph *g = font_get_glyph_texture(atlas, code, nullptr);
        ASSERT_NE(g, nullptr);
        // The box as the cell holds it.
        EXPECT_EQ(g->w, (uint32_t)std::clamp(x1 - x0, 0, cw)) << "U+" << std::hex << code;
        EXPECT_EQ(g->h, (uint32_t)std::clamp(y1 - y0, 0, ch)) << "U+" << std::hex << code;
        EXPECT_EQ(g->a, (uint32_t)(int)(s * (float)adv)) << "U+" << std::hex << code;
        EXPECT_EQ(g->y, (uint32_t)(ch + y0)) << "U+" << std::hex << code;
        int bad = 0;
        for (int r = 0; r < std::min((int)g->h, ch); r++)
            for (int k = 0; k < std::min((int)g->w, cw); k++)
                bad += atlas->atlas[(g->v + r) * atlas->width + g->u + k] != want[r * cw + k];
        EXPECT_EQ(bad, 0) << "pixels of U+" << std::hex << code << " against glyph " << std::dec
                          << idx;
    }
    void expect_empty(unsigned int code)
    {
        const font_glyph *g = font_get_glyph_texture(atlas, code, nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->w, 0u);
        EXPECT_EQ(g->h, 0u);
        EXPECT_EQ(g->a, 0u);
        EXPECT_EQ(g->x, 0u);
        EXPECT_EQ(g->y, atlas->glyph_max_h);
    }
};

// The last point of glyph idx's last contour moved past the glyph's points.
void break_glyph(std::vector<uint8_t> &b, int idx)
{
    size_t g = glyph_at(b, idx);
    unsigned int contours = be16(b, g);
    ASSERT_GT(contours, 0u) << "glyph " << idx << " is not a simple glyph";
    ASSERT_LT(contours, 0x8000u) << "glyph " << idx << " is not a simple glyph";
    put16(b, g + 10 + 2 * (contours - 1), 0xfff0);
}

const std::vector<unsigned int> some_codes = {'B', 'a', 'g', '0', '@', 0xE9, 0x416, 0x2603};

TEST(UnsafeFont, AGlyphReachedFromTheCmapBecomesGlyphZero)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    std::vector<uint8_t> b = font;
    break_glyph(b, glyph_index(b, 'A'));
    Fixture f(b);
    ASSERT_TRUE(f.loaded);
    f.expect_glyph('A', 0);
    for (unsigned int cp : some_codes)
        f.expect_glyph(cp, glyph_index(font, cp));
}

TEST(UnsafeFont, AnUnsafeGlyphZeroIsAnEmptyBox)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    std::vector<uint8_t> b = font;
    break_glyph(b, 0);
    break_glyph(b, glyph_index(b, 'A'));
    Fixture f(b);
    ASSERT_TRUE(f.loaded);
    f.expect_empty('A');    // unsafe, and glyph 0 too
    f.expect_empty(0x4E00); // no glyph in the font: glyph 0
    for (unsigned int cp : some_codes)
        f.expect_glyph(cp, glyph_index(font, cp));
}

TEST(UnsafeFont, TheFfffSegmentPointingPastTheCmap)
{
    // stb_truetype reads the format 4 subtable; its last segment, U+FFFF,
    // gets an idRangeOffset that leads far past the table.
    std::vector<uint8_t> b = read_bytes(TEST_FONT);
    const size_t sub = only_format4_cmap(b);
    const unsigned int segs = be16(b, sub + 6) / 2;
    ASSERT_EQ(be16(b, sub + 14 + 2 * (segs - 1)), 0xFFFFu);
    put16(b, sub + 14 + 6 * segs + 2 + 2 * (segs - 1), 0xFFF0);
    Fixture f(b);
    ASSERT_TRUE(f.loaded);
    f.expect_glyph(0xFFFF, 0);
    for (unsigned int cp : some_codes)
        f.expect_glyph(cp, glyph_index(b, cp));
}

TEST(UnsafeFont, ACollectionGivesItsFirstFont)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    std::vector<uint8_t> unusable = font; // ascent equal to descent
    const size_t hhea = table_at(unusable, "hhea");
    unusable[hhea + 6] = unusable[hhea + 4], unusable[hhea + 7] = unusable[hhea + 5];
    {
        const std::vector<uint8_t> ttc = make_collection({font, unusable});
        Fixture f(ttc, stbtt_GetFontOffsetForIndex(ttc.data(), 0));
        ASSERT_TRUE(f.loaded);
        EXPECT_GT(f.start, 0);
        for (unsigned int cp : some_codes)
            f.expect_glyph(cp, glyph_index(font, cp), &font, 0);
        f.expect_glyph('A', glyph_index(font, 'A'));
    }
    {
        const std::vector<uint8_t> ttc = make_collection({unusable, font});
        EXPECT_EQ(check_refusal(ttc), nullptr); // refused for its scale alone
        Fixture f(ttc);
        EXPECT_FALSE(f.loaded) << "the second font was taken";
    }
}

// A glyph without contours whose header still gives a box (its cell at
// coverage 0 in stb_truetype's own bitmap), rasterised right after a glyph
// with ink: '@' before 'A' at load, '~' before U+00E9 (é) after it.
TEST(EmptyOutline, LeavesItsBoxEmpty)
{
    const struct {
        const char *what;
        unsigned int code;
        void (*apply)(std::vector<uint8_t> &);
    } cases[] = {
        {"a simple glyph of no contours", 'A',
         [](std::vector<uint8_t> &b) { put16(b, glyph_at(b, glyph_index(b, 'A')), 0); }},
        {"a composite of empty glyphs", 0xE9,
         [](std::vector<uint8_t> &b) {
             size_t c = glyph_at(b, glyph_index(b, 0xE9));
             ASSERT_EQ(be16(b, c), 0xFFFFu) << "é is not a composite";
             for (c += 10;;) { // each component becomes the space, which has no outline
                 const unsigned int flags = be16(b, c);
                 put16(b, c + 2, (unsigned int)glyph_index(b, ' '));
                 c += 4 + (flags & 1 ? 4 : 2) +
                      (flags & 8      ? 2
                       : flags & 0x40 ? 4
                       : flags & 0x80 ? 8
                                      : 0);
                 if (!(flags & 0x20))
                     break;
             }
         }},
    };
    for (const auto &e : cases) {
        std::vector<uint8_t> b = read_bytes(TEST_FONT);
        e.apply(b);
        Fixture f(b);
        ASSERT_TRUE(f.loaded) << e.what;
        const font_glyph *g = font_get_glyph_texture(f.atlas, e.code, nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_GT(g->w * g->h, 0u) << e.what << ": the header's box is empty";
        int inked = 0;
        for (uint32_t r = 0; r < f.atlas->glyph_max_h; r++)
            for (uint32_t k = 0; k < f.atlas->glyph_max_w; k++)
                inked += f.atlas->atlas[(g->v + r) * f.atlas->width + g->u + k] != 0;
        EXPECT_EQ(inked, 0) << e.what << ": pixels with ink in the cell of U+" << std::hex
                            << e.code;
        f.expect_glyph(e.code, glyph_index(b, e.code));
    }
}

// A glyph whose header gives a box narrower or shorter than its outline:
// within the box the atlas holds stb_truetype's own pixels of the glyph
// drawn on the whole cell, though stb is given only the box's rows and the
// columns the outline reaches. Narrowed by 3 to 4 pixels at the right, where
// 'A', 'W' and 'v' cross the box's side in diagonals and 'O' in curves, or
// raised by as much at the bottom.
TEST(DrawnPart, IsTheWholeCellsWithinTheBox)
{
    const struct {
        const char *what;
        size_t field; // in the glyph's header: xMax at 6, yMin at 4
        int units;    // added to it
    } cases[] = {{"narrowed", 6, -420}, {"shortened", 4, 420}};
    for (const auto &e : cases)
        for (unsigned int code : {'A', 'W', 'v', 'O', 'g'}) {
            std::vector<uint8_t> b = read_bytes(TEST_FONT);
            const size_t at = glyph_at(b, glyph_index(b, code)) + e.field;
            put16(b, at, (unsigned int)((int)(int16_t)be16(b, at) + e.units) & 0xFFFF);
            Fixture f(b);
            ASSERT_TRUE(f.loaded) << e.what;
            SCOPED_TRACE(std::string(e.what) + " '" + (char)code + "'");
            f.expect_glyph(code, glyph_index(b, code));
        }
}

// A code beyond Unicode is drawn as glyph 0, with no cmap lookup: with a
// format 0 subtable, stb_truetype would read before it for a code of 2^31 or
// more, taken as a negative int.
TEST(UnsafeFont, CodesBeyondUnicodeAreGlyphZero)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    std::vector<uint8_t> format0 = font; // the first 256 codes' glyphs, one byte each
    const size_t sub = only_format4_cmap(format0);
    put16(format0, sub, 0);
    put16(format0, sub + 2, 262);
    put16(format0, sub + 4, 0);
    for (unsigned int c = 0; c < 256; c++) {
        const int idx = glyph_index(font, c);
        format0[sub + 6 + c] = (uint8_t)(idx < 256 ? idx : 0);
    }
    ASSERT_EQ(glyph_index(format0, 'A'), glyph_index(font, 'A'));
    for (const std::vector<uint8_t> *b : {&font, (const std::vector<uint8_t> *)&format0}) {
        Fixture f(*b);
        ASSERT_TRUE(f.loaded);
        f.expect_glyph(0xE9, glyph_index(font, 0xE9));
        for (unsigned int code : {0x110000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
            f.expect_glyph(code, 0);
            EXPECT_EQ(font_get_glyph_texture(f.atlas, code, nullptr)->codepoint, code);
        }
    }
}

// A CFF font: a subset of Karla (fonts-karla) committed as a fuzzing seed.
const char *const cff_seed = SOURCE_DIR "/fuzz/corpus/font/cff_subset.otf";
const char *const cid_seed = SOURCE_DIR "/fuzz/corpus/font/cff_cid.otf";

int cff_index(const std::vector<uint8_t> &b, unsigned int cp) { return glyph_index(b, cp); }

TEST(CffFont, GlyphsAreStbTruetypesOwn)
{
    for (const char *seed : {cff_seed, cid_seed}) {
        const std::vector<uint8_t> font = read_bytes(seed);
        Fixture f(font);
        ASSERT_TRUE(f.loaded) << seed;
        for (unsigned int cp :
             {0x41u, 0x42u, 0x61u, 0x63u, 0x30u, 0x3Fu, 0xE9u, 0x4E00u, 0x6C34u, 0x2603u})
            f.expect_glyph(cp, cff_index(font, cp));
    }
}

TEST(CffFont, ACharstringLeavingSixteenBitsBecomesGlyphZero)
{
    std::vector<uint8_t> b = read_bytes(cff_seed);
    // The longest charstring of the seed's letters (most call subroutines).
    unsigned int code = 0;
    size_t at = 0, len = 0;
    for (unsigned int cp : {'A', 'B', 'C', 'a', 'b', 'c'}) {
        auto [o, n] = charstring_of(b, cff_index(b, cp));
        if (n > len)
            code = cp, at = o, len = n;
    }
    // rlineto (32767, 32767) twice, from the origin: x and y reach 65534.
    const uint8_t far[] = {28, 0x7f, 0xff, 28, 0x7f, 0xff, 5, 28, 0x7f, 0xff, 28, 0x7f, 0xff, 5};
    ASSERT_GE(len, sizeof far);
    memcpy(&b[at], far, sizeof far);
    Fixture f(b);
    ASSERT_TRUE(f.loaded);
    f.expect_glyph(code, 0);
    for (unsigned int cp : {'A', 'B', 'C', 'a', 'b', 'c'})
        if (cp != code)
            f.expect_glyph(cp, cff_index(b, cp));
}

// 1 to 8 random bytes changed inside the CFF table: each copy is refused,
// for its CFF structures, or loads and draws, never read out of bounds (the
// sanitizer build checks).
TEST(CffFont, CorruptedCffTablesAreRefusedOrDrawn)
{
    const std::set<std::string> cff_refusals = {
        "the CFF header or name INDEX runs past the table",
        "the CFF Top DICT, string INDEX, global or private subroutines run past the table",
        "CFF charstrings of a type other than 2",
        "no CFF CharStrings",
        "a CID-keyed CFF font without FDSelect",
        "the CFF CharStrings, FDArray or FDSelect run past the table",
    };
    for (const char *seed : {cff_seed, cid_seed}) {
        const std::vector<uint8_t> font = read_bytes(seed);
        const size_t off = table_at(font, "CFF "), len = be32(font, record_of(font, "CFF ") + 12);
        std::mt19937 rng(20240601);
        int refused = 0, drawn = 0;
        std::set<std::string> seen;
        for (int t = 0; t < 300; t++) {
            std::vector<uint8_t> b = font;
            for (int k = 0, n = 1 + (int)(rng() % 8); k < n; k++)
                b[off + rng() % len] = (uint8_t)rng();
            const char *why = check_refusal(b);
            EXPECT_EQ(load(b), why ? -1 : 0) << t << ": " << (why ? why : "passed");
            if (why) {
                EXPECT_TRUE(cff_refusals.count(why)) << t << ": " << why;
                seen.insert(why);
            }
            (why ? refused : drawn)++;
        }
        EXPECT_GT(seen.size(), 1u) << seed; // the copies differ in what they break
        printf("%s: 300 corrupted copies, refused %d, drawn %d\n", seed, refused, drawn);
        EXPECT_GT(drawn, 0);
    }
}

} // namespace
