// The text pass on a real context: the pixels it draws, read back from the
// window, against the atlas composited by the fragment stage over the grey.
#include "fonts/font_patch.h"
#include "gl/gl_fixture.h"
#include "reference/glyph_check.h" // the atlas uploads and the draws are counted, the draws read back
#include "reference/text_reference.h"
#include "ren_internal.h"

#include <atomic>
#include <dlfcn.h>
#include <unistr.h>

namespace {
int png_writes; // images renamed onto "./atlas.png"
} // namespace

// The atlas image's writes end here (the executable's own symbol takes
// precedence over libc's), so the tests can count them.
extern "C" int rename(const char *from, const char *to)
{
    using fn = int (*)(const char *, const char *);
    static fn real = (fn)dlsym(RTLD_NEXT, "rename");
    png_writes += strcmp(to, "./atlas.png") == 0;
    return real(from, to);
}

#if !defined(__SANITIZE_ADDRESS__)
#include "runtime/alloc_hooks.h"
#endif

namespace {

struct quad {
    int x, y, w, h; // on screen
    int u, v;       // in the atlas
};

// Where each drawn code point's box lies, by the plain layout.
std::vector<quad> layout(const char *s, int x, int y)
{
    std::vector<quad> out;
    plain_layout(
        s, x, y, ren.font->glyph_max_h,
        [](ucs4_t cp) { return font_get_glyph_texture(ren.font, cp, nullptr); },
        [&](const font_glyph &g, int32_t left, int32_t top) {
            out.push_back({left, top, (int)g.w, (int)g.h, (int)g.u, (int)g.v});
        });
    return out;
}

class TextPass : public Renderer {
  protected:
    int grey = 0;

    void SetUp() override
    {
        Renderer::SetUp();
        if (HasFatalFailure())
            return; // no renderer to draw with
        ASSERT_EQ(render(""), 0);
        grey = read_back(500, 500).at(0, 0)[0]; // the clear colour as stored
        ASSERT_NEAR(grey, 77, 1);
    }

    int render(const char *s, int x = 0, int y = 0)
    {
        testing::internal::CaptureStdout();
        int r = ren_render_text(s, x, y, 100, 100, 12);
        fflush(stdout);
        out = testing::internal::GetCapturedStdout();
        return r;
    }
    std::string out;

    // The light text colour composited quad by quad over the grey, with the
    // atlas coverage as alpha, as the blend stage does.
    frame expected(const std::vector<quad> &quads, int width, int height) const
    {
        frame f{width, height, std::vector<uint8_t>((size_t)width * height * 3, (uint8_t)grey)};
        const font_atlas *a = ren.font;
        for (const quad &q : quads)
            for (int r = 0; r < q.h; r++)
                for (int k = 0; k < q.w; k++) {
                    int px = q.x + k, py = q.y + r;
                    if (px < 0 || py < 0 || px >= width || py >= height)
                        continue;
                    uint8_t *d = &f.rgb[((size_t)py * width + px) * 3];
                    d[0] = d[1] = d[2] = composite(a->atlas[(q.v + r) * a->width + q.u + k], d[0]);
                }
        return f;
    }

    // Pixels of the window that differ from the expected frame by more than
    // rounding.
    int mismatches(const frame &want, const frame &got, std::string *first) const
    {
        int bad = 0;
        for (int y = 0; y < want.height; y++)
            for (int x = 0; x < want.width; x++)
                for (int c = 0; c < 3; c++)
                    if (std::abs(want.at(x, y)[c] - got.at(x, y)[c]) > 1 && bad++ == 0)
                        *first = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") want " +
                                 std::to_string(want.at(x, y)[c]) + " got " +
                                 std::to_string(got.at(x, y)[c]);
        return bad;
    }

    void expect_drawn(const char *s, int x = 0, int y = 0)
    {
        ASSERT_EQ(render(s, x, y), 0);
        frame got = read_back(ren.width, ren.height);
        std::string first;
        EXPECT_EQ(mismatches(expected(layout(s, x, y), ren.width, ren.height), got, &first), 0)
            << "drawing \"" << s << "\" at " << x << "," << y << ": first " << first;
    }

    int vertices_uploaded() const
    {
        GLint size = 0;
        glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return size / 16;
    }
};

TEST_F(TextPass, DemoStringIsDrawnFromTheAtlas)
{
    draws = 0;
    expect_drawn(demo_text);
    EXPECT_EQ(draws, 1); // one draw call, though eleven glyphs were new
    EXPECT_EQ(out, std::string("rendering text: ") + demo_text + "\n");
    EXPECT_EQ(vertices_uploaded(), 186); // 31 drawn code points, six vertices each
    std::vector<quad> q = layout(demo_text, 0, 0);
    ASSERT_EQ(q.size(), 31u);
    const font_glyph *p = font_get_glyph_texture(ren.font, 'p', nullptr);
    EXPECT_EQ(q[11].x, (int)p->x); // "prova" starts the second line at x
    EXPECT_EQ(q[11].y, (int)(ren.font->glyph_max_h + p->y));
    EXPECT_EQ(ren.font_stack.idx, 0); // emptied after the draw
}

// The box the pass is given, and one recorded by ren_set_scissor, clip
// nothing: the frame is the same whatever box, GL scissoring to the window.
TEST_F(TextPass, TheGivenBoxChangesNoPixel)
{
    ASSERT_EQ(render(demo_text), 0);
    const frame want = read_back(500, 500);
    const int boxes[][4] = {{0, 0, 0, 0}, {10, 10, 1, 1}, {0, 0, -5, -7}, {400, 400, 9000, 9000}};
    for (const auto &[x, y, w, h] : boxes) {
        ren_set_scissor(x, y, w, h);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ren_render_text(demo_text, 0, 0, w, h, 12), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(read_back(500, 500).rgb, want.rgb) << "box " << w << " x " << h;
        GLint box[4];
        glGetIntegerv(GL_SCISSOR_BOX, box);
        EXPECT_EQ(box[2], 500);
        EXPECT_EQ(box[3], 500);
    }
}

// Strings that must draw exactly as others do, and the layouts under test.
TEST_F(TextPass, LineControlAndControlCharacters)
{
    const struct {
        const char *s, *same_as;
    } cases[] = {
        {"AB\nCD", nullptr},
        {"AB\n\nCD", nullptr},
        {"ABC\rX", nullptr},
        {"A\r\nB", "A\nB"},
        {"A\tB", "AB"},
        {"A\x01\x1f\x7f"
         "B",
         "AB"},
        {"\x1b[31mA", "[31mA"},
        {"A\xc2\x85"
         "B",
         nullptr}, // U+0085 is drawn
    };
    for (auto c : cases) {
        expect_drawn(c.s);
        if (c.same_as) {
            frame a = read_back(500, 500);
            ASSERT_EQ(render(c.same_as), 0);
            EXPECT_TRUE(a.rgb == read_back(500, 500).rgb) << c.s << " vs " << c.same_as;
        }
    }
    std::vector<quad> two = layout("A\n\nB", 0, 0);
    const font_glyph *b = font_get_glyph_texture(ren.font, 'B', nullptr);
    EXPECT_EQ(two[1].y, (int)(2 * ren.font->glyph_max_h + b->y));
    EXPECT_EQ(layout("ABC\rX", 0, 0)[3].x, layout("X", 0, 0)[0].x);
}

TEST_F(TextPass, OffsetsAndEdges)
{
    expect_drawn("Hello", -7, 3); // partly off the left edge
    expect_drawn("Hello", 480, 490);
    expect_drawn("jjj", 10, 10); // j's box starts left of the pen in many fonts
    ASSERT_EQ(render(""), 0);
    EXPECT_EQ(out, "rendering text: \n");
    EXPECT_EQ(vertices_uploaded(), 0);
    frame f = read_back(500, 500);
    EXPECT_TRUE(std::all_of(f.rgb.begin(), f.rgb.end(), [&](uint8_t v) { return v == grey; }));
}

TEST_F(TextPass, NegativeOffsetMovesTheBoxLeft)
{
    // Find a glyph whose left offset is negative, and draw it after a space.
    unsigned int cp = 0;
    for (unsigned int c = 0x100; c < 0x3000 && !cp; c++) {
        const font_glyph *g = font_get_glyph_texture(ren.font, c, nullptr);
        if ((int32_t)g->x < 0 && g->w > 0)
            cp = c;
    }
    ASSERT_NE(cp, 0u) << "no glyph with a negative offset";
    uint8_t s[16] = "A";
    int n = u8_uctomb(s + 1, cp, 8);
    s[1 + n] = 'B';
    const char *str = (const char *)s;
    expect_drawn(str, 40, 40);
    std::vector<quad> q = layout(str, 40, 40);
    const font_glyph *a = font_get_glyph_texture(ren.font, 'A', nullptr);
    const font_glyph *g = font_get_glyph_texture(ren.font, cp, nullptr);
    int pen = 40 + (int)a->x + (int)a->a;
    EXPECT_EQ(q[1].x, pen + (int32_t)g->x);
    EXPECT_LT(q[1].x, pen);
    EXPECT_EQ(q[2].x - (int)font_get_glyph_texture(ren.font, 'B', nullptr)->x,
              pen + (int32_t)g->x + (int)g->a);
}

TEST_F(TextPass, MalformedUtf8IsDrawnAsReplacement)
{
    const char *bad[] = {"A\xff"
                         "B",
                         "A\xc3",
                         "A\xe2\x82"
                         "B",
                         "\xed\xa0\x80", "\xc0\xaf"};
    for (const char *s : bad) {
        expect_drawn(s);
        std::vector<quad> q = layout(s, 0, 0);
        const font_glyph *r = font_get_glyph_texture(ren.font, 0xFFFD, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(
            std::any_of(q.begin(), q.end(),
                        [&](const quad &e) { return e.u == (int)r->u && e.v == (int)r->v; }))
            << "no replacement glyph in \"" << s << "\"";
    }
}

TEST_F(TextPass, NewGlyphsAreUploadedAndDumpedOnceEach)
{
    uploads = png_writes = 0;
    ASSERT_EQ(render(demo_text), 0);
    EXPECT_EQ(uploads, 11);
    EXPECT_EQ(png_writes, 11);
    // The texture holds the whole atlas as it stands.
    std::vector<uint8_t> tex(ren.font->width * ren.font->height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RED, GL_UNSIGNED_BYTE, tex.data());
    EXPECT_EQ(memcmp(tex.data(), ren.font->atlas, tex.size()), 0);

    uploads = png_writes = 0;
    ASSERT_EQ(render(demo_text), 0);
    EXPECT_EQ(uploads, 0);
    EXPECT_EQ(png_writes, 0);
}

// The redraw's glyph work done ahead of its draws: the new glyphs are
// uploaded and written once each and nothing is drawn; the pass after it
// rasterises, uploads and writes nothing and draws the text as a pass alone
// does.
TEST_F(TextPass, PreparedTextLeavesThePassOnlyItsDraws)
{
    uploads = png_writes = draws = 0;
    const frame before = read_back(ren.width, ren.height);
    ASSERT_EQ(ren_prepare_text(demo_text), 0);
    EXPECT_EQ(uploads, 11);
    EXPECT_EQ(png_writes, 11);
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(ren.font_stack.idx, 0);
    std::string first;
    EXPECT_EQ(mismatches(before, read_back(ren.width, ren.height), &first), 0) << first;

    uploads = png_writes = 0;
    expect_drawn(demo_text);
    EXPECT_EQ(uploads, 0);
    EXPECT_EQ(png_writes, 0);
}

TEST_F(TextPass, CachedPassAllocatesNothing)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer owns malloc";
#else
    using namespace alloc_hooks;
    ASSERT_EQ(render(demo_text), 0);
    ASSERT_EQ(render(demo_text), 0); // the stack has its room
    ours = 0;
    counting = true;
    for (int i = 0; i < 100; i++)
        ren_render_text(demo_text, 0, 0, 100, 100, 12);
    counting = false;
    EXPECT_EQ(ours.load(), 0);

    // The count does see the renderer's own: a longer string grows the stack.
    ours = 0;
    counting = true;
    ren_render_text("a longer string than the demo's, with more glyphs to lay out in it", 0, 0, 100,
                    100, 12);
    counting = false;
    EXPECT_GT(ours.load(), 0);
#endif
}

TEST_F(TextPass, ResizedViewportKeepsTextUnscaled)
{
    SDL_SetWindowSize(win, 800, 600);
    // The driver learns the drawable's new size from the X server at a swap.
    for (int i = 0; i < 3; i++) {
        SDL_PumpEvents();
        SDL_GL_SwapWindow(win);
    }
    ren_update_viewport(800, 600);
    expect_drawn(demo_text);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], 800);
    EXPECT_EQ(vp[3], 600);
    glGetIntegerv(GL_SCISSOR_BOX, vp);
    EXPECT_EQ(vp[2], 800);
    EXPECT_EQ(vp[3], 600);
}

std::string utf8(const std::vector<ucs4_t> &cps, int per_line)
{
    std::string s;
    for (size_t i = 0; i < cps.size(); i++) {
        uint8_t b[8];
        s.append((const char *)b, (size_t)u8_uctomb(b, cps[i], 8));
        if (per_line && (i + 1) % per_line == 0)
            s += '\n';
    }
    return s;
}

// n distinct code points beyond ASCII that the font draws with ink.
std::vector<ucs4_t> distinct_glyphs(const own_glyphs &own, size_t n)
{
    std::vector<ucs4_t> cps;
    for (ucs4_t cp = 0xA1; cps.size() < n && cp < 0x3000; cp++)
        if (own.visible(cp))
            cps.push_back(cp);
    EXPECT_EQ(cps.size(), n) << "the font has too few glyphs";
    return cps;
}

class LongText : public TextPass {
  protected:
    // Draws s and compares the box of every quad drawn with its code point's
    // own pixels. Returns the number of glyphs whose box differs.
    int glyphs_drawn_wrong(const std::string &s, int *draw_calls)
    {
        draws = 0;
        drawn.clear();
        EXPECT_EQ(render(s.c_str()), 0);
        *draw_calls = draws;
        const std::vector<ucs4_t> cps = drawn_code_points(s);
        EXPECT_EQ(drawn.size(), cps.size() * 6);
        return count_drawn_wrong(cps, drawn, read_back(ren.width, ren.height), grey, ren.font);
    }
};

// Texts whose pass outlives an epoch of the cache, so that new glyphs take
// cells that glyphs drawn earlier in the same pass still show.
struct long_text {
    const char *name;
    std::string (*make)(const own_glyphs &);
    int first_draws; // draw calls on the first pass, where they are known
};

const long_text long_texts[] = {
    // The wipe falls on the last B; ü then takes the cell of "!".
    {"punctuation_then_155_B_then_letters",
     [](const own_glyphs &) { return "!\"#$%&" + std::string(155, 'B') + "éüöäßñåø"; }, 2},
    {"distinct_400", [](const own_glyphs &o) { return utf8(distinct_glyphs(o, 400), 40); }, 0},
    {"distinct_700_more_than_the_cache_holds",
     [](const own_glyphs &o) { return utf8(distinct_glyphs(o, 700), 40); }, 0},
};

void PrintTo(const long_text &t, std::ostream *os) { *os << t.name; }

class LongTexts : public LongText, public testing::WithParamInterface<long_text> {};

// Every glyph is drawn with its own pixels, on the first pass and on a redraw.
TEST_P(LongTexts, EveryGlyphIsDrawnWithItsOwnPixels)
{
    const long_text &c = GetParam();
    const std::string text = c.make(own_glyphs(ren.font));
    for (int pass = 1; pass <= 2; pass++) {
        int calls = 0;
        EXPECT_EQ(glyphs_drawn_wrong(text, &calls), 0) << "pass " << pass;
        printf("%s, pass %d: %d draw calls\n", c.name, pass, calls);
        if (pass > 1)
            continue;
        EXPECT_GT(calls, 1) << "cells are reused in mid-pass";
        if (c.first_draws) {
            EXPECT_EQ(calls, c.first_draws);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, LongTexts, testing::ValuesIn(long_texts),
                         [](const auto &info) { return std::string(info.param.name); });

// The glyph header of 'A' (its box in font units: xMin, yMin, xMax, yMax).
size_t a_header(const std::vector<uint8_t> &b) { return glyph_at(b, glyph_index(b, 'A')) + 2; }

// Glyph boxes that do not fit their cell, from the test font's 'A' header.
const font_mend unfitting_boxes[] = {
    {"wider_and_taller_than_its_cell",
     [](std::vector<uint8_t> &b) {
         // The font's own box grown by a tenth to the right and below.
         const size_t head = table_at(b, "head"), a = a_header(b);
         const int x0 = (int16_t)be16(b, head + 36), y0 = (int16_t)be16(b, head + 38);
         const int x1 = (int16_t)be16(b, head + 40), y1 = (int16_t)be16(b, head + 42);
         put16(b, a, (uint16_t)x0);
         put16(b, a + 2, (uint16_t)(y0 - (y1 - y0) / 10));
         put16(b, a + 4, (uint16_t)(x1 + (x1 - x0) / 10));
         put16(b, a + 6, (uint16_t)y1);
     }},
    {"inverted_left_and_right",
     [](std::vector<uint8_t> &b) {
         // The font's left and right edges swapped: a box a cell wide, inverted.
         const size_t head = table_at(b, "head"), a = a_header(b);
         put16(b, a, be16(b, head + 40));
         put16(b, a + 4, be16(b, head + 36));
     }},
};

// The renderer started on the test font with one glyph header patched.
class UnfittingBox : public TextPass, public testing::WithParamInterface<font_mend> {
  protected:
    void before_init() override
    {
        std::vector<uint8_t> b = read_bytes("monospace.ttf");
        GetParam().apply(b);
        std::ofstream("monospace.ttf", std::ios::binary).write((const char *)b.data(), b.size());
    }
};

// What is drawn for 'A' is the part of its box that its cell holds: never a
// texel of the neighbouring cells, which hold other glyphs' ink (B to the
// right, @ to the left, a glyph drawn before it below), and nothing for an
// inverted box.
TEST_P(UnfittingBox, DrawsOnlyWhatItsCellHolds)
{
    const own_glyphs own(ren.font);
    const int cw = own.cw, ch = own.ch;
    ASSERT_EQ(render(utf8(distinct_glyphs(own, 100), 0).c_str()), 0); // fills the cells below
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBoxSubpixel(&own.info, stbtt_FindGlyphIndex(&own.info, 'A'), own.scale,
                                    own.scale, 0, 0, &x0, &y0, &x1, &y1);
    const int bw = x1 - x0, bh = y1 - y0;
    ASSERT_TRUE((bw > cw && bh > ch) || bw < 0) << bw << "x" << bh << " in " << cw << "x" << ch;
    // The fixture shows a fault: the box as the header gives it, drawn from
    // the cell's corner, takes in ink of other cells.
    const font_glyph a = *font_get_glyph_texture(ren.font, 'A', nullptr);
    const font_atlas *f = ren.font;
    int foreign = 0;
    for (int r = 0; r < bh; r++)
        for (int k = std::min(bw, 0); k < std::max(bw, 0); k++)
            if (r >= ch || k < 0 || k >= cw)
                foreign += f->atlas[(a.v + r) * f->width + a.u + k] != 0;
    ASSERT_GT(foreign, 0) << "no ink outside the cell: the test would see no fault";

    const int x = 40, y = 40;
    ASSERT_EQ(render("A", x, y), 0);
    const frame got = read_back(ren.width, ren.height);
    frame want{got.width, got.height, std::vector<uint8_t>(got.rgb.size(), (uint8_t)grey)};
    const std::vector<uint8_t> cell = own.cell('A'); // stb_truetype's, clipped to the cell
    for (int r = 0; r < std::clamp(bh, 0, ch); r++)
        for (int k = 0; k < std::clamp(bw, 0, cw); k++) {
            uint8_t *d = &want.rgb[((size_t)(y + (int32_t)a.y + r) * want.width +
                                    (size_t)(x + (int32_t)a.x + k)) *
                                   3];
            d[0] = d[1] = d[2] = composite(cell[(size_t)r * cw + k], (uint8_t)grey);
        }
    std::string first;
    EXPECT_EQ(mismatches(want, got, &first), 0) << "first " << first;
}

INSTANTIATE_TEST_SUITE_P(Boxes, UnfittingBox, testing::ValuesIn(unfitting_boxes),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
