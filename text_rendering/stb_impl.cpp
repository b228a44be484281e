// The one translation unit that compiles stb's implementations, so that
// every build of the project (sanitizers and fuzzing included) instruments them.
#define STB_TRUETYPE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>

// Weak, so that a test that rewrites the atlas image a thousand times and
// never reads it can link a cheap encoder in its place (support/png_unread.cpp).
#pragma weak stbi_write_png_to_mem
