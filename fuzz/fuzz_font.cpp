// font_load and rasterising on mutated fonts: every input is refused or
// loads, and then every glyph the checks call safe is rasterised, with no
// memory error and no failed assertion of stb_truetype's; fuzz.sh gives each
// input a time limit, so that a glyph stb_truetype is slow to build or
// rasterise is a finding too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>

#include "font.h"
#include "font_check.h"
#include "font_loaded.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // font_load reads a path: the input is served from memory under one.
    static int fd = memfd_create("font", 0);
    static char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        return 0;
    font_atlas *atlas = font_init();
    // The largest atlas a common GL holds, as the renderer asks.
    if (font_load(atlas, path, 20, 16384) == 0) {
        for (unsigned int cp :
             {0xE9u, 0x416u, 0x4E00u, 0x6C34u, 0xFFFDu, 0xFFFFu, 0x1F600u, 0x10FFFFu})
            font_get_glyph_texture(atlas, cp, nullptr);
        // Every glyph by its index, whether a code reaches it or not, at
        // whatever cell the font gives: the raster check bounds each one.
        uint32_t g = 0;
        while (font_draw_glyph_index(atlas, g) >= 0)
            g++;
    }
    font_free(atlas);
    // The raster check is to foresee every assertion of stb_truetype's
    // rasteriser: one it missed (counted, the glyph then drawn as glyph 0)
    // is a finding.
    if (font_stb_asserts != 0) {
        fprintf(stderr, "stb_truetype failed %llu assertions\n",
                (unsigned long long)font_stb_asserts);
        abort();
    }
    return 0;
}
