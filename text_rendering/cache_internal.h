// Private to the glyph cache, shared with the text pass and with the layout
// checks of the tests and the fuzzer (support/layout_check.h): the cache's
// state, and a run of searches made inline for the text pass's loop over
// cached glyphs. A run gives exactly cache_search's results and leaves
// exactly its marks, counter and map; it holds the counter and the map's
// buckets in registers meanwhile, so no other cache operation may come
// between cache_run_begin and cache_run_end.
#pragma once

#include <array>
#include <cstdint>

#include "font.h"
#include "hash.h"

constexpr unsigned int cache_slots = 512; // slot n is atlas cell n

struct cache_state {
    hm_ref *map; // code point to its slot's record
    std::array<font_glyph, cache_slots> slots;
    std::array<uint64_t, cache_slots / 64> marks; // usage: slot n is bit n % 64 of word n / 64
    int cycles;                                   // marks made, modulo 256
};
extern cache_state cache_store; // defined in cache.cpp, the one process-wide cache

// Marks slot x, counting the mark in cycles (the cache's counter, or a
// run's copy of it). Uses are counted in epochs of 256: at most 256 of the
// 512 slots can be marked, so one of the lowest 257 is always free (the
// cache hands out no slot above 256), and glyphs unused for an epoch give way.
[[gnu::always_inline]] inline void cache_mark(int &cycles, unsigned int x)
{
    cycles = (cycles + 1) & 255; // modulo 256
    if (cycles == 0) [[unlikely]]
        cache_store.marks.fill(0);
    cache_store.marks[x / 64] |= uint64_t{1} << (x % 64);
}

struct cache_run {
    const hm_entry *bucket; // the map's, which never move
    unsigned int mask;      // the number of buckets less one
    int cycles;
};

inline cache_run cache_run_begin()
{
    hm_ref *m = cache_store.map;
    return {m->bucket, m->size - 1, cache_store.cycles};
}
inline void cache_run_end(const cache_run &run) { cache_store.cycles = run.cycles; }

// cache_search within a run for a code that is not 0: the record of code,
// its slot marked, or null (nothing changed).
[[gnu::always_inline]] inline const font_glyph *cache_run_search(cache_run *run, unsigned int code)
{
    const hm_entry *e = hm_probe(run->bucket, run->mask, code);
    if (!e) [[unlikely]]
        return nullptr;
    const auto *g = (const font_glyph *)e->data;
    // Never: every bucket the cache fills holds a slot, and a removed one
    // (data null) holds a code no 32-bit code equals.
    if (!g)
        __builtin_unreachable();
    cache_mark(run->cycles, (unsigned int)(g - cache_store.slots.data()));
    return g;
}
