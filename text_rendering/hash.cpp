#include "hash.h"

#include <bit>

#include "util.h"

namespace {

// A removed bucket: no 32-bit code can equal it, and it is not 0, so probes
// go on past it.
constexpr uint64_t tombstone = UINT64_MAX;

// Probes code's path with triangular offsets, which visit every bucket of a
// power-of-two map once in size steps. Returns the bucket holding code, else
// the first reusable bucket on the path (a tombstone before the first empty
// bucket, or that empty bucket), else null when the map has neither.
hm_entry *lookup(hm_ref *hm, unsigned int code)
{
    const unsigned int mask = hm->size - 1;
    hm_entry *reuse = nullptr;
    unsigned int i = hm_hash(code);
    for (unsigned int j = 1; j <= hm->size; i += j, j++) {
        hm_entry *b = &hm->bucket[i & mask];
        if (b->code == code)
            return b;
        if (b->code == 0)
            return reuse ? reuse : b;
        if (b->code == tombstone && !reuse)
            reuse = b;
    }
    return reuse;
}

} // namespace

hm_ref *hm_create(unsigned int size)
{
    if (size == 0 || size > 4096)
        return nullptr;
    size = std::bit_ceil(size);
    auto *hm = (hm_ref *)emalloc(sizeof(hm_ref) + size * sizeof(hm_entry));
    hm->items = 0;
    hm->size = size;
    for (unsigned int i = 0; i < size; i++)
        hm->bucket[i] = hm_entry{0, nullptr};
    return hm;
}

void hm_destroy(hm_ref *hm) { efree(hm); }

hm_entry *hm_search(hm_ref *hm, unsigned int code)
{
    return code ? const_cast<hm_entry *>(hm_probe(hm->bucket, hm->size - 1, code)) : nullptr;
}

hm_entry *hm_insert(hm_ref *hm, hm_entry *entry)
{
    if (entry->code == 0 || entry->code > UINT32_MAX)
        return nullptr;
    hm_entry *b = lookup(hm, (unsigned int)entry->code);
    if (b)
        *b = *entry;
    return b;
}

int hm_remove(hm_ref *hm, unsigned int code)
{
    hm_entry *b = hm_search(hm, code);
    if (!b)
        return -1;
    *b = hm_entry{tombstone, nullptr};
    return 0;
}
