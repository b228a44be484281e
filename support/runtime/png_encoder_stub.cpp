// Linked into a test that never reads the atlas image, in place of the PNG
// encoder (which the library defines weak): the image is still written,
// replaced and counted as ever, but holds only the PNG signature. Encoding
// a 2688 x 96 atlas was most of the time of the tests that rewrite it for
// every new glyph.
#include <cstdlib>
#include <cstring>

extern "C" unsigned char *stbi_write_png_to_mem(const unsigned char *, int, int, int, int,
                                                int *out_len)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto *png = (unsigned char *)malloc(sizeof signature);
    if (png) {
        memcpy(png, signature, sizeof signature);
        *out_len = (int)sizeof signature;
    }
    return png;
}
