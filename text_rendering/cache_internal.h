// The glyph cache's state: the record cache.cpp keeps, whole. Shared with
// the layout checks (support/reference/layout_check.h, which the layout test
// and the text fuzzer run), which copy it to run two layouts from one
// state. Everyone else meets the cache through cache.h.
#pragma once

#include <array>
#include <cstdint>

#include "cache.h"
#include "font_glyph.h"
#include "hash.h"

struct cache_state {
    hm_ref *map; // code point to its slot's record
    std::array<font_glyph, cache_slots> slots;
    std::array<uint64_t, cache_slots / 64> marks; // usage: slot n is bit n % 64 of word n / 64
    int cycles;                                   // marks made, modulo 256
};
extern cache_state cache_store; // defined in cache.cpp, the one process-wide cache
