#include "cache.h"

#include <array>
#include <bit>

#include "cache_run.h"
#include "hash.h"

cache_state cache_store;

namespace {

constexpr unsigned int slots = 512;

hm_ref *&hash_table = cache_store.map;
auto &cache_array = cache_store.slots;
auto &bitmap = cache_store.marks; // usage marks
int &cycles = cache_store.cycles;

void set_bit(unsigned int x) { cache_mark(cycles, x); }

bool marked(unsigned int x) { return bitmap[x / 64] >> (x % 64) & 1; }

} // namespace

void cache_init() { hash_table = hm_create(slots); }

void cache_destroy()
{
    hm_destroy(hash_table);
    hash_table = nullptr; // a second destroy, after a load that failed early, is then harmless
}

const font_glyph *cache_search(unsigned int code)
{
    hm_entry *e = hm_search(hash_table, code);
    if (!e)
        return nullptr;
    auto *g = (const font_glyph *)e->data;
    set_bit((unsigned int)(g - cache_array.data()));
    return g;
}

unsigned int cache_get()
{
    for (unsigned int w = 0; w < bitmap.size(); w++)
        if (~bitmap[w])
            return w * 64 + (unsigned int)std::countr_zero(~bitmap[w]);
    return 0; // unreachable: at most 256 marks are ever set
}

const font_glyph *cache_insert(const font_glyph *g, unsigned int x)
{
    if (marked(x) || g->codepoint == 0)
        return nullptr; // 0 marks the map's empty buckets: refused before anything changes
    set_bit(x);
    font_glyph *slot = &cache_array[x];
    // The glyph giving way leaves the map, so its code point no longer leads
    // here and the map never holds more codes than there are slots. A code
    // that was since mapped to another slot keeps its entry.
    hm_entry *old = hm_search(hash_table, slot->codepoint);
    if (old && old->data == slot)
        hm_remove(hash_table, slot->codepoint);
    *slot = *g;
    hm_entry entry{g->codepoint, slot};
    return hm_insert(hash_table, &entry) ? slot : nullptr;
}
