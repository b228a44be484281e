// font_load against stb_truetype alone doing the same work: reading the
// file, stbtt_InitFont, and rasterising code points 32 to 126 at the same
// pixel height into a cell-sized image. Alternating rounds, after a warm-up.
//   font_load ROUNDS NAME=PATH...   one line per font: "load/NAME ours_ns
//                                   peer_ns ratio lo hi rounds" (medians)
//   font_load --only ours|stb REPS PATH   that side alone, for callgrind
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stb/stb_truetype.h>
#include <string>
#include <vector>

#include "font.h"
#include "util.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr int pixel_height = 20;

void ours(const char *path)
{
    font_atlas *atlas = font_init();
    if (font_load(atlas, path, pixel_height) != 0) {
        fprintf(stderr, "%s: not loaded\n", path);
        exit(1);
    }
    font_free(atlas);
}

// What font_load asks of stb_truetype, without the checks or the atlas.
void stb_alone(const char *path)
{
    char *file;
    int32_t size;
    dump_file(path, &file, &size);
    const auto *data = (const unsigned char *)file;
    stbtt_fontinfo info{};
    if (!stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0)))
        exit(1);
    const float s = stbtt_ScaleForPixelHeight(&info, (float)pixel_height);
    int x0, y0, x1, y1;
    stbtt_GetFontBoundingBox(&info, &x0, &y0, &x1, &y1);
    const int w = (int)(x1 * s - x0 * s), h = (int)(y1 * s - y0 * s);
    std::vector<unsigned char> cell((size_t)w * h);
    for (int code = 32; code <= 126; code++) {
        const int g = stbtt_FindGlyphIndex(&info, code);
        int bx0, by0, bx1, by1, adv, lsb;
        stbtt_GetGlyphBitmapBoxSubpixel(&info, g, s, s, 0, 0, &bx0, &by0, &bx1, &by1);
        stbtt_GetGlyphHMetrics(&info, g, &adv, &lsb);
        memset(cell.data(), 0, cell.size());
        stbtt_MakeGlyphBitmapSubpixel(&info, cell.data(), w, h, w, s, s, 0, 0, g);
    }
    efree(file);
}

double ns_of(void (*f)(const char *), const char *path, int reps)
{
    const auto t0 = clk::now();
    for (int i = 0; i < reps; i++)
        f(path);
    return std::chrono::duration<double, std::nano>(clk::now() - t0).count() / reps;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--only") == 0) {
        const int reps = atoi(argv[3]);
        for (int i = 0; i < reps; i++)
            (strcmp(argv[2], "ours") == 0 ? ours : stb_alone)(argv[4]);
        return 0;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: font_load ROUNDS NAME=PATH...\n");
        return 2;
    }
    const int rounds = atoi(argv[1]);
    for (int a = 2; a < argc; a++) {
        const std::string arg = argv[a];
        const std::string name = arg.substr(0, arg.find('=')), path = arg.substr(arg.find('=') + 1);
        // Repetitions for some 20 ms a side and round.
        const double once = ns_of(stb_alone, path.c_str(), 1) + ns_of(ours, path.c_str(), 1);
        const int reps = std::max(1, (int)(2e7 / std::max(once, 1.0)));
        std::vector<double> o, p, r;
        for (int i = 0; i < rounds; i++) {
            o.push_back(ns_of(ours, path.c_str(), reps));
            p.push_back(ns_of(stb_alone, path.c_str(), reps));
            r.push_back(o.back() / p.back());
        }
        printf("load/%s %.0f %.0f %.3f %.3f %.3f %d\n", name.c_str(), median(o), median(p),
               median(r), *std::min_element(r.begin(), r.end()),
               *std::max_element(r.begin(), r.end()), rounds);
    }
    return 0;
}
