// Glyph cache: 512 slots of glyph records, slot n being atlas cell n, found
// by code point through a hash map. A slot is protected while it has been
// filled or found in the current epoch; every 256th use wipes all marks, so a
// new glyph takes the lowest slot not used lately. One process-wide instance;
// the records it hands out stay its own.
#pragma once

#include <cstdint>
#include <cstring>

#include "font_glyph.h"
#include "hash.h"

constexpr unsigned int cache_slots = 512; // slot n is atlas cell n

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

// ---- A run: the cache's state for searches made inline ----
// For the font module's glyph run (font.h), which probes the map and marks
// the slot found as cache_search does, leaving exactly its marks, counter
// and map. The run holds the counter (in a loop, in a register) until
// cache_run_end puts it back: no other cache operation may come between
// cache_run_begin and cache_run_end.
// What the run's holder may touch: bucket and mask only through hm_probe
// (hash.h), slots only to read the record found and its index, marks and
// cycles only through cache_run_mark. The font run is inlined, with hm_probe
// and cache_run_mark, into the loop of its caller, the renderer's text pass
// (ren_text.cpp), which names nothing of the cache itself: a cached glyph
// then costs no call, its run's fields held in the loop's registers
// (docs/performance.md: "instructions per glyph, cached layout").

struct cache_run {
    const hm_entry *bucket;  // the map's, which never move; data is the slot's record
    unsigned int mask;       // the number of buckets less one
    int cycles;              // marks made, modulo 256: the cache's counter, held here
    const font_glyph *slots; // the cache's, slot n at slots + n
    uint64_t *marks;         // usage: slot n is bit n % 64 of word n / 64
};

cache_run cache_run_begin();
void cache_run_end(cache_run run); // by value: a run's record never leaves its loop's registers

// Marks slot x, counting the mark in the run's counter. Uses are counted in
// epochs of 256: at most 256 of the 512 slots can be marked, so one of the
// lowest 257 is always free (the cache hands out no slot above 256), and
// glyphs unused for an epoch give way.
[[gnu::always_inline]] inline void cache_run_mark(cache_run *run, unsigned int x)
{
    run->cycles = (run->cycles + 1) & 255; // modulo 256
    if (run->cycles == 0) [[unlikely]]
        memset(run->marks, 0, cache_slots / 8);
    run->marks[x / 64] |= uint64_t{1} << (x % 64);
}
