// Linked into a test that never reads the atlas image, in place of the PNG
// encoder (which the library defines weak): the font module's callback still
// gets an image, in one call, and writes, replaces and counts it as ever, but
// the image holds only the PNG signature. Encoding a 2688 x 96 atlas was
// most of the time of the tests that rewrite it for every new glyph.
#include <stb/stb_image_write.h>

extern "C" int stbi_write_png_to_func(stbi_write_func *func, void *context, int, int, int,
                                      const void *, int)
{
    static unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    func(context, signature, (int)sizeof signature);
    return 1;
}
