#include <gtest/gtest.h>

#include <memory>

#include "hash.h"

namespace {

struct map_deleter {
    void operator()(hm_ref *hm) const { hm_destroy(hm); }
};
using map_ptr = std::unique_ptr<hm_ref, map_deleter>;

int tag[8]; // addresses to store as data

hm_entry *put(hm_ref *hm, unsigned int code, void *data)
{
    hm_entry e{code, data};
    return hm_insert(hm, &e);
}

size_t index_of(const hm_ref *hm, const hm_entry *b) { return (size_t)(b - hm->bucket); }

TEST(HashMap, CreateBounds)
{
    EXPECT_EQ(hm_create(0), nullptr);
    EXPECT_EQ(hm_create(4097), nullptr);
    const std::pair<unsigned int, unsigned int> sizes[] = {
        {1, 1}, {512, 512}, {4096, 4096}, {300, 512}, {3, 4}};
    for (auto [asked, got] : sizes) {
        map_ptr hm(hm_create(asked));
        ASSERT_NE(hm, nullptr);
        EXPECT_EQ(hm->size, got) << asked;
        EXPECT_EQ(hm->items, 0u);
        for (unsigned int i = 0; i < hm->size; i++)
            ASSERT_TRUE(hm->bucket[i].code == 0 && hm->bucket[i].data == nullptr);
    }
    hm_destroy(nullptr);
}

// Codes below 128 are their own first bucket; others are spread by the hash,
// whose low bits a smaller map keeps: U+10FFFF, the last code point, first
// probes bucket 430 of 4096 and of 512, and bucket 14 of 16.
TEST(HashMap, FirstBucketIsTheHash)
{
    struct first_bucket {
        unsigned int code, size;
        size_t bucket;
    };
    const first_bucket cases[] = {{65, 4096, 65},        {127, 4096, 127},     {128, 4096, 79},
                                  {129, 4096, 79},       {233, 4096, 144},     {1, 4096, 1},
                                  {0x10FFFF, 4096, 430}, {0x10FFFF, 512, 430}, {0x10FFFF, 16, 14}};
    for (auto [code, size, bucket] : cases) {
        map_ptr hm(hm_create(size));
        hm_entry *b = put(hm.get(), code, &tag[0]);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(index_of(hm.get(), b), bucket) << code << " in " << size;
    }
}

TEST(HashMap, CollisionsProbeTriangularOffsets)
{
    map_ptr hm(hm_create(512));
    hm_entry *a = put(hm.get(), 79, &tag[0]);
    hm_entry *b = put(hm.get(), 128, &tag[1]);
    hm_entry *c = put(hm.get(), 129, &tag[2]);
    EXPECT_EQ(index_of(hm.get(), a), 79u);
    EXPECT_EQ(index_of(hm.get(), b), 80u);
    EXPECT_EQ(index_of(hm.get(), c), 82u);
    EXPECT_EQ(hm_search(hm.get(), 79), a);
    EXPECT_EQ(hm_search(hm.get(), 128), b);
    EXPECT_EQ(hm_search(hm.get(), 129), c);
    EXPECT_EQ(c->data, &tag[2]);
}

TEST(HashMap, InsertReplacesInTheSameBucket)
{
    map_ptr hm(hm_create(512));
    EXPECT_EQ(hm_search(hm.get(), 233), nullptr);
    hm_entry *first = put(hm.get(), 233, &tag[0]);
    hm_entry *second = put(hm.get(), 233, &tag[1]);
    EXPECT_EQ(first, second);
    EXPECT_EQ(hm_search(hm.get(), 233)->data, &tag[1]);
}

TEST(HashMap, CodeZeroIsNeverAKey)
{
    map_ptr hm(hm_create(512));
    EXPECT_EQ(put(hm.get(), 0, &tag[0]), nullptr);
    EXPECT_EQ(hm_search(hm.get(), 0), nullptr);
    put(hm.get(), 5, &tag[0]);
    EXPECT_EQ(hm_search(hm.get(), 0), nullptr);
}

// Every bucket holding another code: the probe ends after size steps.
TEST(HashMap, FullMapEndsItsProbe)
{
    map_ptr hm(hm_create(8));
    for (unsigned int code = 1; code <= 8; code++)
        ASSERT_NE(put(hm.get(), code, &tag[code % 8]), nullptr);
    EXPECT_EQ(hm_search(hm.get(), 9), nullptr);
    EXPECT_EQ(put(hm.get(), 9, &tag[0]), nullptr);
    EXPECT_EQ(put(hm.get(), 3, &tag[7])->data, &tag[7]); // a stored code is still replaced
}

// Codes that all start at one bucket (codes below 128 are their own hash)
// fill the map along one probe path: the last of them is found at the path's
// last step. One bucket alike.
TEST(HashMap, ProbeReachesItsLastStep)
{
    for (unsigned int size : {1u, 2u, 8u}) {
        SCOPED_TRACE(size);
        map_ptr hm(hm_create(size));
        for (unsigned int k = 0; k < size; k++)
            ASSERT_NE(put(hm.get(), 1 + k * size, &tag[k % 8]), nullptr);
        for (unsigned int k = 0; k < size; k++) {
            const hm_entry *e = hm_search(hm.get(), 1 + k * size);
            ASSERT_NE(e, nullptr) << "code " << 1 + k * size;
            EXPECT_EQ(e->data, &tag[k % 8]);
        }
        EXPECT_EQ(hm_search(hm.get(), 1 + size * size), nullptr);
    }
}

// Removal leaves a tombstone: codes behind it on the probe path stay
// reachable, and the next insert takes its bucket.
TEST(HashMap, RemoveLeavesATombstone)
{
    map_ptr hm(hm_create(512));
    put(hm.get(), 79, &tag[0]);
    put(hm.get(), 128, &tag[1]);
    hm_entry *c = put(hm.get(), 129, &tag[2]);
    EXPECT_EQ(hm_remove(hm.get(), 128), 0);
    EXPECT_EQ(hm_remove(hm.get(), 128), -1);
    EXPECT_EQ(hm_search(hm.get(), 128), nullptr);
    EXPECT_EQ(hm_search(hm.get(), 129), c);
    hm_entry *again = put(hm.get(), 128, &tag[3]);
    EXPECT_EQ(index_of(hm.get(), again), 80u);
    // A code already stored behind the tombstone is replaced where it is.
    hm_remove(hm.get(), 128);
    EXPECT_EQ(put(hm.get(), 129, &tag[4]), c);
}

TEST(HashMap, FullOfTombstonesStillTakesInserts)
{
    map_ptr hm(hm_create(8));
    for (unsigned int round = 0; round < 50; round++) {
        for (unsigned int k = 1; k <= 8; k++)
            ASSERT_NE(put(hm.get(), round * 8 + k, &tag[k % 8]), nullptr);
        for (unsigned int k = 1; k <= 8; k++) {
            ASSERT_EQ(hm_search(hm.get(), round * 8 + k)->data, &tag[k % 8]);
            ASSERT_EQ(hm_remove(hm.get(), round * 8 + k), 0);
        }
    }
}

} // namespace
