// The one translation unit that compiles stb's implementations, so that
// every build of the project (sanitizers and fuzzing included) instruments them.
#include <cstdlib>
#include <zlib.h>

// The PNG's deflate step is zlib's: the same level (8), several times faster
// than stb_image_write's own compressor. Rows keep stb's per-row filters.
static unsigned char *zlib_compress(unsigned char *data, int len, int *out_len, int level)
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
#define STBIW_ZLIB_COMPRESS zlib_compress

#define STB_TRUETYPE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>
