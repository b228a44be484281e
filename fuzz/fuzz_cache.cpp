// Sequences of map and cache operations against plain reference models: the
// same answers for every sequence.
#include <array>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "cache.h"
#include "font.h"
#include "hash.h"

namespace {

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            abort();                                                                               \
    } while (0)

// The glyph cache's slot rules, written out simply.
struct cache_model {
    std::array<font_glyph, 512> slots{};
    std::bitset<512> marks;
    int cycles = 0;
    std::unordered_map<uint32_t, unsigned int> map; // code point to slot

    void mark(unsigned int x)
    {
        cycles = (cycles + 1) % 256;
        if (cycles == 0)
            marks.reset();
        marks.set(x);
    }
    int search(uint32_t code) // the slot, or -1
    {
        auto it = map.find(code);
        if (it == map.end())
            return -1;
        mark(it->second);
        return (int)it->second;
    }
    unsigned int get() const
    {
        unsigned int x = 0;
        while (marks[x])
            x++;
        return x;
    }
    bool insert(const font_glyph &g, unsigned int x)
    {
        if (marks[x])
            return false;
        mark(x);
        auto old = map.find(slots[x].codepoint);
        if (old != map.end() && old->second == x)
            map.erase(old);
        slots[x] = g;
        map[g.codepoint] = x;
        return true;
    }
};

// The cache persists across inputs (it is process-wide), and so does its model.
cache_model model;

struct reader {
    const uint8_t *p, *end;
    bool more() const { return p < end; }
    uint32_t byte() { return p < end ? *p++ : 0; }
    uint32_t u16() { return byte() | byte() << 8; }
};

void run_cache(reader &in)
{
    cache_destroy(); // a fresh map; slots, marks and counter carry on
    cache_init();
    model.map.clear();
    const font_glyph *base = nullptr;
    while (in.more()) {
        const uint32_t op = in.byte() % 3;
        // Few distinct code points, so that they meet again and collide.
        const uint32_t code = 1 + in.u16() % 1200;
        if (op == 0) {
            const font_glyph *g = cache_search(code);
            int x = model.search(code);
            CHECK((g == nullptr) == (x < 0));
            if (g)
                CHECK(g->codepoint == code && memcmp(g, &model.slots[(size_t)x], sizeof *g) == 0);
        } else if (op == 1) {
            CHECK(cache_get() == model.get());
        } else {
            // Mostly the slot cache_get gives, as the atlas does; sometimes any.
            const uint32_t pick = in.byte();
            const unsigned int x = pick < 200 ? cache_get() : pick % 2 ? 0 : in.u16() % 512;
            const font_glyph g{code, pick, x, in.byte(), in.byte(), 1, 2, 3};
            const font_glyph *r = cache_insert(&g, x);
            CHECK((r != nullptr) == model.insert(g, x));
            if (r) {
                CHECK(memcmp(r, &g, sizeof g) == 0);
                if (!base)
                    base = r - x; // the records lie in one array, slot by slot
                CHECK(r == base + x);
            }
        }
    }
}

// The hash map alone, with removal, against std::unordered_map.
void run_map(reader &in)
{
    const unsigned int size = 1u << (in.byte() % 7); // 1 to 64 buckets
    hm_ref *hm = hm_create(size);
    std::unordered_map<uint32_t, uintptr_t> ref;
    while (in.more()) {
        const uint32_t op = in.byte() % 3, code = 1 + in.byte() % 96;
        if (op == 0) {
            hm_entry *b = hm_search(hm, code);
            auto it = ref.find(code);
            CHECK((b == nullptr) == (it == ref.end()));
            if (b)
                CHECK(b->code == code && (uintptr_t)b->data == it->second);
        } else if (op == 1) {
            uintptr_t data = in.byte() + 1;
            hm_entry e{code, (void *)data};
            hm_entry *b = hm_insert(hm, &e);
            // Refused only when every bucket holds another live code.
            const bool fits = ref.count(code) || ref.size() < size;
            CHECK((b != nullptr) == fits);
            if (b) {
                CHECK(b >= hm->bucket && b < hm->bucket + size);
                ref[code] = data;
            }
        } else {
            CHECK((hm_remove(hm, code) == 0) == (ref.erase(code) == 1));
        }
    }
    hm_destroy(hm);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    reader in{data + 1, data + size};
    if (data[0] & 1)
        run_map(in);
    else
        run_cache(in);
    return 0;
}
