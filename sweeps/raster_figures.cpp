// The raster check's figures (not a test of the suite): the crafted fonts of
// support/fonts/raster_fonts.h written out, each one's cost to stb_truetype alone
// and to font_load, and stb_truetype's time against the check's estimate.
//   raster_figures write DIR        the crafted fonts, as DIR/NAME.ttf
//   raster_figures stb FONT         stb_truetype alone rasterises 'A' into a
//                                   cell (as font_load did before the check):
//                                   its time and the process's peak memory
//   raster_figures load FONT        font_load, then 'A' drawn: each one's time,
//                                   whether 'A' was drawn as glyph 0, peak memory
//   raster_figures calibrate FONT...  every glyph whose outline is safe: the
//                                   estimate's work and stb_truetype's time
//                                   (those of up to 4 bounds' work), and the
//                                   most nanoseconds a unit of work took
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>

#include "font.h"
#include "font_check_internal.h"
#include "font_loaded.h"
#include "fonts/raster_fonts.h"

namespace {

using clk = std::chrono::steady_clock;

double ms_since(clk::time_point t0)
{
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
}

long peak_mib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

void write(const std::vector<uint8_t> &b, const std::string &path)
{
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
    printf("%s: %zu bytes\n", path.c_str(), b.size());
}

int stb_alone(const char *path)
{
    std::vector<uint8_t> b = read_bytes(path);
    font_safety checked; // stb_truetype reads the tables unchecked: only a font's
    if (b.empty() || !font_check(b.data(), (int32_t)b.size(), &checked)) {
        fprintf(stderr, "raster_figures: %s: %s\n", path,
                b.empty() ? "not read, or empty" : checked.refusal);
        return 1;
    }
    stbtt_fontinfo info{};
    if (!stbtt_InitFont(&info, b.data(), 0))
        return 1;
    const float s = stbtt_ScaleForPixelHeight(&info, 20);
    int x0, y0, x1, y1;
    stbtt_GetFontBoundingBox(&info, &x0, &y0, &x1, &y1);
    const int w = (int)(x1 * s - x0 * s), h = (int)(y1 * s - y0 * s);
    std::vector<uint8_t> cell((size_t)w * h);
    const auto t0 = clk::now();
    stbtt_MakeGlyphBitmapSubpixel(&info, cell.data(), w, h, w, s, s, 0, 0,
                                  stbtt_FindGlyphIndex(&info, 'A'));
    printf("stb %s: cell %d x %d, 'A' %.1f ms, peak %ld MiB\n", path, w, h, ms_since(t0),
           peak_mib());
    return 0;
}

int load(const char *path)
{
    const auto t0 = clk::now();
    font_atlas *atlas = font_init();
    const int r = font_load(atlas, path, 20);
    const double load_ms = ms_since(t0);
    if (r != 0) {
        printf("load %s: refused (%d) in %.1f ms, peak %ld MiB\n", path, r, load_ms, peak_mib());
        font_free(atlas);
        return 0;
    }
    // 'A' is among the code points font_load draws: its verdict and time
    // were spent there; drawn again here by its index.
    font_safety &s = font_safety_of(atlas);
    const int g = stbtt_FindGlyphIndex(s.raster.info, 'A');
    const auto t1 = clk::now();
    const int drawn = font_draw_glyph_index(atlas, (uint32_t)g);
    printf("load %s: cell %u x %u, load %.1f ms, 'A' %s, drawn again %.1f ms, peak %ld MiB\n", path,
           atlas->glyph_max_w, atlas->glyph_max_h, load_ms,
           drawn == 1 ? "safe" : "unsafe (drawn as glyph 0)", ms_since(t1), peak_mib());
    font_free(atlas);
    return 0;
}

int calibrate(int n, char **paths)
{
    double worst = 0;
    uint64_t below_all = 0;
    for (int i = 0; i < n; i++) {
        font_atlas *atlas = font_init();
        if (font_load(atlas, paths[i], 20) != 0) {
            printf("%s: refused\n", paths[i]);
            font_free(atlas);
            continue;
        }
        font_safety &loaded = font_safety_of(atlas);
        font_safety outlines; // the verdicts without the raster check
        font_check((const uint8_t *)atlas->file, atlas->file_size, &outlines);
        font_raster r = loaded.raster;
        r.keep_shape = false, r.kept = nullptr, r.kept_glyph = -1;
        r.exact = true; // the walk's own figure for every glyph
        const int cw = r.cell_w, ch = r.cell_h;
        std::vector<uint8_t> cell((size_t)cw * ch);
        uint64_t most = 0, timed = 0, below = 0, walked = 0;
        double most_ns = 0, most_ratio = 0;
        for (uint32_t g = 0; g < outlines.glyph_ok.size(); g++) {
            if (!font_glyph_safe(outlines, g))
                continue;
            const font_checks::raster_cost c = font_checks::raster_glyph_cost(r, g);
            most = std::max(most, c.work);
            font_raster quick = r;
            quick.exact = false;
            const font_checks::raster_cost q = font_checks::raster_glyph_cost(quick, g);
            below += q.work < c.work || q.bytes < c.bytes;
            walked += q.work == c.work;
            if (c.over || c.work > 4 * (1 << 19))
                continue;
            const auto t0 = clk::now();
            stbtt_MakeGlyphBitmapSubpixel(r.info, cell.data(), cw, ch, cw, r.scale, r.scale, 0, 0,
                                          (int)g);
            const double ns = std::chrono::duration<double, std::nano>(clk::now() - t0).count();
            timed++;
            most_ns = std::max(most_ns, ns);
            if (c.work > 10000)
                most_ratio = std::max(most_ratio, ns / (double)c.work);
        }
        worst = std::max(worst, most_ratio);
        printf("%s: cell %d x %d, glyphs timed %llu, most work %llu, slowest %.2f ms, most ns a "
               "unit %.2f, quick bound below the walk %llu, walked anyway %llu\n",
               paths[i], cw, ch, (unsigned long long)timed, (unsigned long long)most, most_ns / 1e6,
               most_ratio, (unsigned long long)below, (unsigned long long)walked);
        below_all += below;
        font_free(atlas);
    }
    printf("most ns a unit of work (glyphs of over 10,000 units): %.2f; glyphs whose quick bound "
           "was below the walk: %llu\n",
           worst, (unsigned long long)below_all);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 3 && strcmp(argv[1], "write") == 0) {
        const std::string dir = argv[2];
        const std::vector<uint8_t> font = read_bytes(TEST_FONT);
        write(edges_across_the_cell(font, 65535), dir + "/edges_large_cell.ttf");
        write(edges_across_the_cell(font, 65535, true), dir + "/edges_demo_cell.ttf");
        // Just under and just over the work bound, to time stb_truetype near it.
        for (unsigned int points : {3u, 4u, 32u})
            write(edges_across_the_cell(font, points),
                  dir + "/edges_" + std::to_string(points) + ".ttf");
        write(curve_flattening(font, 65535), dir + "/curves.ttf");
        for (unsigned int points : {5u, 7u, 41u})
            write(curve_flattening(font, points),
                  dir + "/curves_" + std::to_string(points) + ".ttf");
        // Edges whose sort is quadratic, and the same in orders it handles
        // well: at 15,000 contours (30,000 edges), 11,000 (shuffled, the most
        // still safe) and 5,000.
        for (int contours : {15000, 11000, 5000}) {
            const std::string n = std::to_string(contours);
            const std::vector<int> killer = sort_killer_ranks(contours);
            std::vector<int> sorted(killer.size()), shuffled(killer.size());
            std::iota(sorted.begin(), sorted.end(), 0);
            shuffled = sorted;
            std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
            write(strokes_in_order(font, killer), dir + "/sort_killer_" + n + ".ttf");
            write(strokes_in_order(font, sorted), dir + "/sort_sorted_" + n + ".ttf");
            write(strokes_in_order(font, shuffled), dir + "/sort_shuffled_" + n + ".ttf");
        }
        write(negative_scale(font), dir + "/negative_scale.ttf");
        write(huge_cells(font), dir + "/huge_cells.ttf");
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "stb") == 0)
        return stb_alone(argv[2]);
    if (argc == 3 && strcmp(argv[1], "load") == 0)
        return load(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "calibrate") == 0)
        return calibrate(argc - 2, argv + 2);
    fprintf(stderr, "usage: raster_figures write DIR | stb FONT | load FONT | calibrate FONT...\n");
    return 2;
}
