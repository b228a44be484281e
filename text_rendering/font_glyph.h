// The glyph record: where a glyph lies in the font atlas and how to place
// it. The font module makes it (font.h) and the glyph cache stores it whole
// (cache.h); it stands on its own, below both, so that the cache needs
// nothing of the font module.
#pragma once

#include <cstdint>

// One glyph: its atlas cell's top-left pixel (u, v), pixel box w x h, advance
// a, and the offsets from the pen to the box's left edge (x) and from the
// line's top to the box's top edge (y). x and y hold signed values. The box
// is the part of the glyph's that its cell holds: never wider or taller than
// the cell (the cell is truncated from the font's box, a glyph's box rounded
// outward, so a glyph may lose its last column or row), and of width or height
// 0 where a broken glyph header inverts it: a quad of it samples no other cell.
struct font_glyph {
    uint32_t codepoint;
    uint32_t u, v;
    uint32_t w, h;
    uint32_t a;
    uint32_t x, y;
};
