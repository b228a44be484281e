// Private to the glyph cache, shared with its tests and with the layout
// checks of the tests and the fuzzer (support/reference/layout_check.h), which copy it
// to run two layouts from one state: the cache's state. Everyone else meets
// it through cache.h (the font module's glyph run included).
#pragma once

#include <array>
#include <cstdint>

#include "cache.h"
#include "font.h"
#include "hash.h"

struct cache_state {
    hm_ref *map; // code point to its slot's record
    std::array<font_glyph, cache_slots> slots;
    std::array<uint64_t, cache_slots / 64> marks; // usage: slot n is bit n % 64 of word n / 64
    int cycles;                                   // marks made, modulo 256
};
extern cache_state cache_store; // defined in cache.cpp, the one process-wide cache
