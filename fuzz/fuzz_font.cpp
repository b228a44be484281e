// font_load and rasterising on mutated fonts: every input is refused or
// loads and rasterises, with no memory error.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>

#include "font.h"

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
    }
    font_free(atlas);
    return 0;
}
