// font_load and rasterising on mutated fonts: every input is refused or
// loads, and then every glyph the checks call safe is rasterised, with no
// memory error; fuzz.sh gives each input a time limit, so that a glyph
// stb_truetype is slow to build is a finding too.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>

#include "font.h"
#include "font_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // font_load reads a path: the input is served from memory under one.
    static int fd = memfd_create("font", 0);
    static char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        return 0;
    font_atlas *atlas = font_init();
    if (font_load(atlas, path, 20) == 0) {
        for (unsigned int cp :
             {0xE9u, 0x416u, 0x4E00u, 0x6C34u, 0xFFFDu, 0xFFFFu, 0x1F600u, 0x10FFFFu})
            font_get_glyph_texture(atlas, cp, nullptr);
        // Every glyph by its index, whether a code reaches it or not. A cell
        // of many pixels makes each glyph slow by itself (it is cleared and
        // rasterised whole): those fonts are left to the code points above.
        uint32_t g = 0;
        if (atlas->glyph_max_w * atlas->glyph_max_h <= 128 * 128)
            while (font_draw_glyph_index(atlas, g) >= 0)
                g++;
    }
    font_free(atlas);
    return 0;
}
