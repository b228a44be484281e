// Fixed-capacity open-addressing map from code point to pointer.
// The caller owns what the pointers point at; the map owns only its block,
// the header followed by its buckets. Bucket addresses never change, so a
// bucket returned here stays valid until hm_destroy.
#pragma once

#include <cstdint>

struct hm_entry {
    uint64_t code; // the key, a code point; 0 marks an empty bucket
    void *data;    // the value; never read or freed by the map
};

struct hm_ref {
    uint32_t items;    // 0 at creation; nothing counts in it
    uint32_t size;     // number of buckets, a power of two from 1 to 4096
    hm_entry bucket[]; // size buckets, in the same block as the header
};

// A map of size buckets (rounded up to a power of two), all empty; null for
// 0 or more than 4096 buckets. Exhausted memory ends the process.
hm_ref *hm_create(unsigned int size);

// Releases the map's block; null is ignored. The data pointers are left alone.
void hm_destroy(hm_ref *hm);

// The bucket that holds code, or null when the code is not stored (always
// for code 0).
hm_entry *hm_search(hm_ref *hm, unsigned int code);

// The first bucket of code's probe path. ASCII keeps its own bucket so that
// it never collides with itself; other codes hash multiplicatively by the
// 32-bit golden-ratio constant.
inline unsigned int hm_hash(unsigned int code)
{
    return code < 128 ? code : (unsigned int)(((uint64_t)code * 2654435761u) >> 32);
}

// The probe of a search, over the mask + 1 buckets at bucket (a power of
// two), for a code that is not 0: the bucket that holds code, or null. The
// path is walked with triangular offsets, past removed buckets, up to the
// first empty one or mask + 1 steps; the first step is taken apart, as it
// finds every ASCII code (U+0080 to U+00CD hash onto ASCII's buckets: 6 of
// the demo's 11 further glyphs miss there). Inline so that a hot loop can
// hold bucket and mask in registers.
[[gnu::always_inline]] inline const hm_entry *hm_probe(const hm_entry *bucket, unsigned int mask,
                                                       unsigned int code)
{
    unsigned int i = hm_hash(code);
    const hm_entry *b = &bucket[i & mask];
    if (b->code == code) [[likely]]
        return b;
    for (unsigned int j = 1; j <= mask && b->code != 0; j++) {
        i += j;
        b = &bucket[i & mask];
        if (b->code == code)
            return b;
    }
    return nullptr;
}

// Stores entry->code with entry->data, replacing the data of a code already
// stored in its own bucket, and returns that bucket. Null when the map has no
// bucket left for a new code, or for code 0, which marks empty buckets.
hm_entry *hm_insert(hm_ref *hm, hm_entry *entry);

// Takes code out of the map; its bucket becomes a tombstone that searches
// probe past and inserts reuse. Returns 0, or -1 when code is not stored.
int hm_remove(hm_ref *hm, unsigned int code);
