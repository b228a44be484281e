// Private to the font module (and its tests and fuzzers): the checks that
// let stb_truetype read a font file safely. stb_truetype trusts every offset
// and count in a file; font_check reads the same structures first, the way
// stb_truetype v1.26 (Debian's libstb-dev) reads them in stbtt_InitFont,
// stbtt_FindGlyphIndex (the cmap subtable it picks), stbtt_GetGlyphHMetrics
// (hmtx), stbtt__GetGlyfOffset (loca) and stbtt__GetGlyphShapeTT (each
// glyf outline, composite components followed), and answers whether any of
// those reads would leave the file. A newer stb_truetype may read more: check
// its readers against these before moving to it.
#pragma once

#include <cstdint>

// True when stb_truetype can read the font at offset 0 of data (size bytes)
// without a read outside it; false for a truncated or corrupted file.
bool font_check(const uint8_t *data, int32_t size);
