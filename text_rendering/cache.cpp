#include "cache.h"

#include <bit>

#include "cache_internal.h"
#include "hash.h"

cache_state cache_store;

namespace {

bool marked(unsigned int x) { return cache_store.marks[x / 64] >> (x % 64) & 1; }

// A mark made as a run makes it, one rule for both; the map is not needed.
void mark(unsigned int x)
{
    cache_run run{nullptr, 0, cache_store.cycles, nullptr, cache_store.marks.data()};
    cache_run_mark(&run, x);
    cache_store.cycles = run.cycles;
}

} // namespace

void cache_init() { cache_store.map = hm_create(cache_slots); }

void cache_destroy()
{
    hm_destroy(cache_store.map);
    cache_store.map = nullptr; // a second destroy, after a load that failed early, is then harmless
}

const font_glyph *cache_search(unsigned int code)
{
    hm_entry *e = hm_search(cache_store.map, code);
    if (!e)
        return nullptr;
    auto *g = (const font_glyph *)e->data;
    mark((unsigned int)(g - cache_store.slots.data()));
    return g;
}

cache_run cache_run_begin()
{
    hm_ref *m = cache_store.map;
    return {m->bucket, m->size - 1, cache_store.cycles, cache_store.slots.data(),
            cache_store.marks.data()};
}

void cache_run_end(cache_run run) { cache_store.cycles = run.cycles; }

unsigned int cache_get()
{
    const auto &marks = cache_store.marks;
    for (unsigned int w = 0; w < marks.size(); w++)
        if (~marks[w])
            return w * 64 + (unsigned int)std::countr_zero(~marks[w]);
    return 0; // unreachable: at most 256 marks are ever set
}

const font_glyph *cache_insert(const font_glyph *g, unsigned int x)
{
    if (marked(x) || g->codepoint == 0)
        return nullptr; // 0 marks the map's empty buckets: refused before anything changes
    mark(x);
    font_glyph *slot = &cache_store.slots[x];
    // The glyph giving way leaves the map, so its code point no longer leads
    // here and the map never holds more codes than there are slots. A code
    // that was since mapped to another slot keeps its entry.
    hm_entry *old = hm_search(cache_store.map, slot->codepoint);
    if (old && old->data == slot)
        hm_remove(cache_store.map, slot->codepoint);
    *slot = *g;
    hm_entry entry{g->codepoint, slot};
    return hm_insert(cache_store.map, &entry) ? slot : nullptr;
}
