#include "cache.h"

#include <bit>

#include "cache_internal.h"
#include "hash.h"

cache_state cache_store;

namespace {

bool marked(unsigned int x) { return cache_store.marks[x / 64] >> (x % 64) & 1; }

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
    cache_mark(cache_store.cycles, (unsigned int)(g - cache_store.slots.data()));
    return g;
}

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
    cache_mark(cache_store.cycles, x);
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
