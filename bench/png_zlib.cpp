// The atlas image's PNG write (font_dump: stb_image_write's own deflate at
// level 8) against the same encoder with zlib's deflate at the same level:
// the peer is a second stb_image_write, private to this file, whose deflate
// step is zlib's (stb's per-row filters stay).
#include <cstdlib>
#include <zlib.h>

#include "text_bench.h"

namespace {

unsigned char *zlib_compress(unsigned char *data, int len, int *out_len, int level)
{
    uLongf size = compressBound((uLong)len);
    auto *out = (unsigned char *)malloc(size);
    if (out && compress2(out, &size, data, (uLong)len, level) == Z_OK) {
        *out_len = (int)size;
        return out;
    }
    free(out);
    return nullptr;
}

} // namespace

#define STBIW_ZLIB_COMPRESS zlib_compress
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

rounds_side png_ours()
{
    return [](int reps) {
        auto t = rounds_clock::now();
        for (int i = 0; i < reps; i++)
            font_dump(ren.font, "./atlas.png");
        return rounds_seconds_since(t);
    };
}

rounds_side png_zlib()
{
    return [](int reps) {
        const font_atlas *f = ren.font;
        auto t = rounds_clock::now();
        for (int i = 0; i < reps; i++)
            stbi_write_png("./atlas_stb.png", (int)f->width, (int)f->height, 1, f->atlas,
                           (int)f->width);
        return rounds_seconds_since(t);
    };
}

} // namespace

void bench_png(const char *name) { bench_pair(name, 1, png_ours(), png_zlib(), 15); }
