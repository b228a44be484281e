// The one translation unit that compiles stb's implementations, so that
// every build of the project (sanitizers and fuzzing included) instruments them.
// stb_truetype allocates through the font module's budget and counts a
// failed assertion there rather than aborting (font_check.h).
#include "font_check.h"
#define STBTT_malloc(x, u) font_stb_malloc(x, u)
#define STBTT_free(x, u) font_stb_free(x, u)
// Where assertions are on (Debug builds, and the fuzzers, which report the
// ones the raster check did not foresee); compiled out as stb's own are
// elsewhere, where they would cost the rasteriser's loops a tenth.
#if !defined(NDEBUG) || defined(TR_STB_ASSERTS)
#define STBTT_assert(x) ((x) ? (void)0 : font_stb_assert_failed())
extern const bool font_stb_asserts_on = true;
#else
#define STBTT_assert(x) ((void)0)
extern const bool font_stb_asserts_on = false;
#endif
#define STB_TRUETYPE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>

// Weak, so that a test that rewrites the atlas image a thousand times and
// never reads it can link a cheap encoder in its place
// (support/runtime/png_encoder_stub.cpp); what the image's callback does
// with the bytes stays the font module's own.
#pragma weak stbi_write_png_to_func
