// font_load against stb_truetype alone doing the same work: reading the
// file, stbtt_InitFont, and rasterising code points 32 to 126 at the same
// pixel height into a cell-sized image. Alternating rounds (rounds.h), the
// order swapped every round, each side calibrated to some 20 ms a round.
//   font_load ROUNDS NAME=PATH...   one line per font, "load/NAME OURS PEER
//                                   RATIO LO HI ROUNDS", in ns per load
//   font_load --only ours|stb REPS PATH   that side alone, for callgrind
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <stb/stb_truetype.h>
#include <string>
#include <vector>

#include "font.h"
#include "rounds.h"
#include "util.h"

namespace {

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

// path loaded reps times by f.
rounds_side loads(void (*f)(const char *), const std::string &path)
{
    return [f, &path](int reps) {
        const auto t = rounds_clock::now();
        for (int i = 0; i < reps; i++)
            f(path.c_str());
        return rounds_seconds_since(t);
    };
}

} // namespace

int main(int argc, char **argv)
{
    // Freed memory kept in the process: glibc gives the heap's top back to
    // the system once it passes 128 KiB, which a font_free does (the file and
    // the atlas) where stb_truetype's side frees less, and every load after
    // it would then fault some 90 pages in again. The program loads once.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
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
        rounds_print(stdout, "load/" + name,
                     rounds_compare(loads(ours, path), loads(stb_alone, path), rounds, 0.02, 1e9));
    }
    return 0;
}
