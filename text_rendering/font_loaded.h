// Inside a loaded atlas (font.cpp): the checks it keeps and a glyph drawn by
// its index, for what looks past font.h at them: the font tests, the font
// fuzzer and the font sweeps (sweeps/font_sweep.cpp, raster_figures.cpp).
#pragma once

#include <cstdint>

struct font_atlas;  // font.h
struct font_safety; // font_check.h

// The checks a loaded atlas keeps (for the sweeps and the tests).
font_safety &font_safety_of(font_atlas *atlas);

// For the fuzzer: glyph (an index, not a code) drawn into a loaded atlas's
// scratch image as a cache miss draws it, when its verdict is safe. 1 when
// drawn, 0 when unsafe (not drawn), -1 past the font's glyphs or for an
// atlas not loaded.
int font_draw_glyph_index(font_atlas *atlas, uint32_t glyph);
