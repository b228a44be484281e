// Glyph cache: 512 slots of glyph records, slot n being atlas cell n, found
// by code point through a hash map. A slot is protected while it has been
// filled or found in the current epoch; every 256th use wipes all marks, so a
// new glyph takes the lowest slot not used lately. One process-wide instance;
// the records it hands out stay its own.
#pragma once

#include "font.h"

void cache_init();    // creates the map; slots, marks and counter stay as they are
void cache_destroy(); // releases the map

// The record of code, or null. A found slot is marked as used.
const font_glyph *cache_search(unsigned int code);

// The lowest slot whose mark is clear; there always is one, and it is never
// above 256, since at most 256 marks are set. Changes nothing.
unsigned int cache_get();

// Fills slot x (0 to 511) with a copy of *g, marks it and maps g->codepoint
// to it; the code point the slot held before stops leading to it. Returns the
// slot's record, or null (nothing changed) when slot x is marked or
// g->codepoint is 0.
const font_glyph *cache_insert(const font_glyph *g, unsigned int x);
