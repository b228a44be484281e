// The raster check (font_check_raster.cpp): glyphs whose outlines read
// safely but would cost stb_truetype's rasteriser too much time or memory at
// the atlas's scale, or trip one of its assertions, are unsafe and drawn as
// glyph 0; real glyphs are not; the memory budget and the assertion count
// that stb_truetype is built with.
#include "font.h"
#include "font_check_internal.h"
#include "font_loaded.h"
#include "fonts/raster_fonts.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <numeric>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

// b loaded at a height of 20 from a file of its own: the atlas, or null
// when font_load refused it (*status then says how).
struct loaded_font {
    std::string path;
    font_atlas *atlas = font_init();
    int status = 0;
    explicit loaded_font(const std::vector<uint8_t> &b, uint32_t max_side = UINT32_MAX)
        : path(write_temp(b))
    {
        status = font_load(atlas, path.c_str(), 20, max_side);
    }
    ~loaded_font()
    {
        font_free(atlas);
        unlink(path.c_str());
    }
    // Whether glyph g is safe, its verdict worked out as a draw does.
    bool safe(uint32_t g) { return font_glyph_safe(font_safety_of(atlas), g); }
};

const std::vector<uint8_t> &test_font()
{
    static const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    return font;
}

// Each crafted 'A' is unsafe by the raster check alone: its outline reads
// safely, the estimate says why, and the cache draws it as glyph 0 (glyph
// 0's own pixels and metrics under 'A'). Each also costs stb_truetype
// tens of milliseconds or more unchecked (sweeps/raster_figures.cpp).
TEST(FontCheckRaster, CostlyGlyphsAreDrawnAsGlyphZero)
{
    const struct {
        const char *what;
        std::vector<uint8_t> font;
    } cases[] = {
        {"64 edges across a cell of 128 x 1024", edges_across_the_cell(test_font(), 64)},
        {"4096 edges across the demo's cell", edges_across_the_cell(test_font(), 4096, true)},
        {"32 curves flattened into 2^16 segments each", curve_flattening(test_font(), 65)},
        {"5,000 strokes in the order that makes the edge sort quadratic",
         strokes_in_order(test_font(), sort_killer_ranks(5000))},
    };
    for (const auto &c : cases) {
        loaded_font f(c.font);
        ASSERT_EQ(f.status, 0) << c.what;
        font_safety &s = font_safety_of(f.atlas);
        const uint32_t a = (uint32_t)glyph_index(c.font, 'A');
        font_safety outlines;
        ASSERT_TRUE(font_check(c.font.data(), (int32_t)c.font.size(), &outlines));
        EXPECT_TRUE(font_glyph_safe(outlines, a)) << c.what << ": its outline is unsafe already";
        const font_checks::raster_cost cost = font_checks::raster_glyph_cost(s.raster, a);
        EXPECT_TRUE(cost.over) << c.what << ": work " << cost.work;
        EXPECT_FALSE(f.safe(a)) << c.what;
        const font_glyph *g = font_get_glyph_texture(f.atlas, 'A', nullptr);
        const font_glyph *notdef = font_get_glyph_texture(f.atlas, 0x10FFFF, nullptr);
        ASSERT_TRUE(g && notdef);
        EXPECT_EQ(std::tie(g->w, g->h, g->a, g->x, g->y),
                  std::tie(notdef->w, notdef->h, notdef->a, notdef->x, notdef->y))
            << c.what;
    }
}

// The figures of every glyph of f, as the verdict works them out, are at
// least those of stb_truetype's own walk of its outline.
void expect_no_less_than_the_walk(font_atlas *f, const char *what)
{
    font_raster exact = font_safety_of(f).raster, verdict = exact;
    exact.keep_shape = verdict.keep_shape = false;
    exact.exact = true;
    for (uint32_t g = 0; g < font_safety_of(f).glyph_ok.size(); g++) {
        const font_checks::raster_cost e = font_checks::raster_glyph_cost(exact, g);
        const font_checks::raster_cost v = font_checks::raster_glyph_cost(verdict, g);
        EXPECT_GE(v.work, e.work) << what << ", glyph " << g;
        EXPECT_GE(v.bytes, e.bytes) << what << ", glyph " << g;
        EXPECT_TRUE(v.over || !e.over) << what << ", glyph " << g;
    }
}

// Every glyph of the test font stays safe, with its work and bytes far under
// the bounds and never under what stb_truetype's walk of it costs; so do
// strokes on the cell's last column and its right side, where stb_truetype
// takes its brute-force path; a glyph just under the work bound is safe,
// one just over is not.
TEST(FontCheckRaster, RealGlyphsAndTheBoundsEdge)
{
    {
        loaded_font f(test_font()); // one atlas at a time: the glyph cache is the process's
        ASSERT_EQ(f.status, 0);
        font_check_stats stats;
        font_check_all(font_safety_of(f.atlas), &stats);
        EXPECT_EQ(stats.unsafe_glyphs, 0u);
        EXPECT_GT(stats.raster_glyph_work, 0u);
        EXPECT_LT(stats.raster_glyph_work, (1u << 19) / 8);
        EXPECT_LT(stats.raster_glyph_bytes, (32u << 20) / 32);
        expect_no_less_than_the_walk(f.atlas, "the test font");
    }
    // A scale of 1 (ascent - descent of 20 units) in cells of 21 x 20: a
    // unit is a pixel, and x = 21 is the cell's right side exactly.
    for (int x : {19, 20, 21}) {
        const std::vector<std::tuple<int, int, bool>> stroke = {
            {x, 15, true}, {x, -3, true}, {x - 1, -3, true}, {x - 1, 8, false}, {x - 1, 15, true}};
        const std::vector<uint8_t> b = with_metrics(
            with_outlines(test_font(),
                          {{glyph_index(test_font(), 'A'), outline_of(stroke, 0, -3, x, 15)}}),
            16, -4, 0, -4, 21, 16);
        loaded_font f(b);
        ASSERT_EQ(f.status, 0);
        const std::string what = "a stroke to x = " + std::to_string(x);
        expect_no_less_than_the_walk(f.atlas, what.c_str());
    }

    // Edges across the large cell cost some 131,000 units each (its 1,024
    // rows of 128 pixels), and so does the cell's own pass: 3 points make 2
    // such edges (the closing one is level), under 2^19 in all; 5 make 4, over.
    for (const auto &[points, safe] : {std::pair{3u, true}, std::pair{5u, false}}) {
        const std::vector<uint8_t> b = edges_across_the_cell(test_font(), points);
        loaded_font e(b);
        ASSERT_EQ(e.status, 0);
        EXPECT_EQ(e.safe((uint32_t)glyph_index(b, 'A')), safe) << points << " points";
    }
}

// The edge sort costs what its comparisons cost: 5,000 two-point contours
// whose tops come in the order McIlroy's adversary finds for it take some
// 12 million comparisons (3.5 ms of stb_truetype's, where it was charged
// n log n and called safe) and are unsafe, quick bound or walk; the same
// contours shuffled take some 190,000 and stay safe, by either path alike.
TEST(FontCheckRaster, TheEdgeSortIsChargedItsComparisons)
{
    const std::vector<int> killer = sort_killer_ranks(5000);
    const std::vector<int> shuffled = [&] {
        std::vector<int> v = killer;
        std::shuffle(v.begin(), v.end(), std::mt19937(1));
        return v;
    }();
    for (const auto &[ranks, safe] : {std::pair{&killer, false}, std::pair{&shuffled, true}}) {
        const char *what = safe ? "shuffled" : "the adversary's order";
        const std::vector<uint8_t> b = strokes_in_order(test_font(), *ranks);
        loaded_font f(b);
        ASSERT_EQ(f.status, 0);
        const uint32_t a = (uint32_t)glyph_index(b, 'A');
        font_raster quick = font_safety_of(f.atlas).raster, exact = quick;
        quick.keep_shape = exact.keep_shape = false;
        exact.exact = true;
        for (const font_raster *r : {&quick, &exact}) {
            const font_checks::raster_cost c = font_checks::raster_glyph_cost(*r, a);
            EXPECT_EQ(c.over, !safe) << what << (r->exact ? ", walked" : "") << ": work " << c.work;
            if (safe) { // the sort's comparisons counted: the rest is some 20,000 walked
                EXPECT_GT(c.work, 150000u) << what << (r->exact ? ", walked" : "");
            }
        }
        EXPECT_EQ(f.safe(a), safe) << what;
    }
}

// stb_truetype's edge sort makes no more comparisons than the bound the
// raster check charges without counting them, in any order: sorted,
// reversed, all alike, an organ pipe, shuffled, and McIlroy's adversary, which
// takes it furthest (some n^2 / 8).
TEST(FontCheckRaster, TheEdgeSortStaysWithinItsBound)
{
    for (int n : {1, 2, 12, 13, 14, 40, 200, 2000}) {
        std::vector<std::pair<const char *, std::vector<int>>> orders;
        std::vector<int> v((size_t)n);
        std::iota(v.begin(), v.end(), 0);
        orders.emplace_back("sorted", v);
        orders.emplace_back("reversed", std::vector<int>(v.rbegin(), v.rend()));
        orders.emplace_back("alike", std::vector<int>((size_t)n, 7));
        std::vector<int> pipe = v;
        for (int i = 0; i < n; i++)
            pipe[(size_t)i] = std::min(i, n - 1 - i);
        orders.emplace_back("organ pipe", pipe);
        std::shuffle(v.begin(), v.end(), std::mt19937(n));
        orders.emplace_back("shuffled", v);
        if (n % 2 == 0) {
            std::vector<int> killer;
            for (int r : sort_killer_ranks(n / 2))
                killer.push_back(r), killer.push_back(r);
            orders.emplace_back("the adversary's", killer);
        }
        for (auto &[name, order] : orders) {
            uint64_t count = 0;
            font_checks::stb_sort_edges(
                order.data(), n,
                [&](int a, int b) {
                    count++;
                    return a < b;
                },
                [] { return true; });
            EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << name << ", " << n;
            EXPECT_LE(count, font_checks::stb_sort_most((uint64_t)n)) << name << ", " << n;
        }
    }
}

// A glyph whose box starts at the origin's row, with an edge above that row:
// stb_truetype's rasteriser asserts (z->ey >= scan_y_top), and does not clamp
// the edge as it does for a box starting elsewhere. Unsafe by the check; drawn
// unchecked where assertions are on, the assertion is counted, not an abort.
TEST(FontCheckRaster, AnEdgeAboveTheFirstRowIsUnsafe)
{
    // A roof from 300 to 400 units: above the first row for a box whose top
    // is given as 0, inside one whose top is 400.
    const std::vector<std::tuple<int, int, bool>> points = {
        {100, -500, true}, {100, 300, true}, {250, 400, true}, {400, 300, true}, {400, -500, true}};
    for (const auto &[top, unsafe] : {std::pair{0, true}, std::pair{400, false}}) {
        const std::vector<uint8_t> b = with_outlines(
            test_font(),
            {{glyph_index(test_font(), 'A'), outline_of(points, 100, -500, 400, top)}});
        loaded_font f(b);
        ASSERT_EQ(f.status, 0);
        const uint32_t a = (uint32_t)glyph_index(b, 'A');
        font_safety &s = font_safety_of(f.atlas);
        EXPECT_EQ(font_checks::raster_glyph_cost(s.raster, a).above, unsafe) << "top " << top;
        EXPECT_EQ(f.safe(a), !unsafe) << "top " << top;
        // stb_truetype itself, unchecked.
        const uint64_t before = font_stb_asserts;
        std::vector<uint8_t> cell(f.atlas->glyph_max_w * f.atlas->glyph_max_h);
        stbtt_MakeGlyphBitmapSubpixel(s.raster.info, cell.data(), s.raster.cell_w, s.raster.cell_h,
                                      s.raster.cell_w, s.raster.scale, s.raster.scale, 0, 0,
                                      (int)a);
        EXPECT_EQ(font_stb_asserts > before, unsafe && font_stb_asserts_on) << "top " << top;
    }
}

// The budget: an allocation past the limit fails and is counted, a free
// gives its bytes back, the peak is kept; stb_truetype under a budget too
// small for a glyph's outline draws nothing and holds nothing afterwards.
TEST(FontCheckRaster, TheBudgetHoldsWhatStbTruetypeTakes)
{
    font_stb_budget b{1000};
    void *p = font_stb_malloc(600, &b), *q = font_stb_malloc(600, &b);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(b.refused, 1u);
    font_stb_free(p, &b);
    q = font_stb_malloc(1000, &b);
    EXPECT_NE(q, nullptr);
    EXPECT_EQ(b.live, 1000u);
    EXPECT_EQ(b.peak, 1000u);
    font_stb_free(q, &b);
    EXPECT_EQ(b.live, 0u);

    const std::vector<uint8_t> &font = test_font();
    stbtt_fontinfo info{};
    ASSERT_TRUE(stbtt_InitFont(&info, font.data(), 0));
    font_stb_budget tight{64};
    info.userdata = &tight;
    stbtt_vertex *v = nullptr;
    EXPECT_EQ(stbtt_GetGlyphShape(&info, glyph_index(font, '@'), &v), 0);
    EXPECT_GT(tight.refused, 0u);
    EXPECT_EQ(tight.live, 0u);
    stbtt_FreeShape(&info, v);
}

// An atlas the renderer cannot hold is refused before it is allocated.
TEST(FontCheckRaster, AnAtlasBeyondTheLimitIsNeverAllocated)
{
    {
        loaded_font f(huge_cells(test_font()), 16384);
        EXPECT_EQ(f.status, -2);
        EXPECT_EQ(f.atlas->atlas, nullptr);
        EXPECT_EQ(f.atlas->width, 128u * 1860);
        EXPECT_EQ(f.atlas->height, 4u * 2040);
    }
    loaded_font fits(test_font(), 16384);
    EXPECT_EQ(fits.status, 0);
}

// A file that is no font by its first bytes is refused without being read
// whole: a sparse file of 1 GiB, the loading process's peak memory far below.
TEST(FontCheckRaster, ALargeFileThatIsNoFontIsNotReadWhole)
{
    char path[] = "/tmp/raster_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1 << 30), 0);
    close(fd);
    const pid_t pid = fork();
    if (pid == 0) {
        font_atlas *atlas = font_init();
        const int r = font_load(atlas, path, 20);
        _exit(r == -1 && atlas->file == nullptr ? 0 : 1);
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    unlink(path);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_LT(use.ru_maxrss, 256 << 10) << "KiB at peak";
}

} // namespace
