// The cache is process-wide state: ctest runs each case in a fresh process.
#include <gtest/gtest.h>

#include <random>

#include "cache.h"
#include "font.h"

namespace {

font_glyph glyph(unsigned int code)
{
    return font_glyph{code, code * 3, code * 5, 7, 9, code % 11, 1, 2};
}

bool same(const font_glyph *a, const font_glyph &b)
{
    return a && a->codepoint == b.codepoint && a->u == b.u && a->v == b.v && a->w == b.w &&
           a->h == b.h && a->a == b.a && a->x == b.x && a->y == b.y;
}

// As the atlas fills it at load: code points 32 to 126 in slots 0 to 94,
// leaving the mark counter at 95.
void fill_ascii()
{
    for (unsigned int code = 32; code <= 126; code++) {
        unsigned int slot = cache_get();
        ASSERT_EQ(slot, code - 32);
        font_glyph g = glyph(code);
        ASSERT_NE(cache_insert(&g, slot), nullptr);
    }
}

// Makes n marks with searches of a cached code point.
void search_n(unsigned int code, int n)
{
    for (int i = 0; i < n; i++)
        ASSERT_NE(cache_search(code), nullptr);
}

class Cache : public testing::Test {
  protected:
    void SetUp() override { cache_init(); }
    void TearDown() override { cache_destroy(); }
};

TEST_F(Cache, FreshCacheIsEmpty)
{
    EXPECT_EQ(cache_get(), 0u);
    for (unsigned int code : {1u, 32u, 65u, 0x10FFFFu})
        EXPECT_EQ(cache_search(code), nullptr);
    EXPECT_EQ(cache_get(), 0u); // a search that finds nothing marks nothing
}

TEST_F(Cache, AsciiFillsTheFirstSlotsInOrder)
{
    fill_ascii();
    EXPECT_EQ(cache_get(), 95u);
    const font_glyph *a = cache_search('A');
    EXPECT_TRUE(same(a, glyph('A')));
    EXPECT_EQ(a, cache_search('A')); // the slot's own record, every time
}

// Marks count from process start; the 256th wipes every mark and then sets
// its own. After the ASCII fill 95 marks were made.
TEST_F(Cache, WipeOnThe256thMarkBySearch)
{
    fill_ascii();
    search_n('A', 256 - 95 - 1);
    EXPECT_EQ(cache_get(), 95u) << "wiped too early";
    search_n('A', 1);
    EXPECT_EQ(cache_get(), 0u);
    // Only 'A' (slot 33) is protected now.
    font_glyph g = glyph(1000);
    EXPECT_EQ(cache_insert(&g, 33), nullptr);
    EXPECT_NE(cache_insert(&g, 34), nullptr); // mark 257

    // The 512th mark, made by slot 0, leaves slot 1 as the lowest free one.
    search_n(' ', 512 - 257 - 1);
    EXPECT_EQ(cache_insert(&g, 34), nullptr);
    search_n(' ', 1);
    EXPECT_EQ(cache_get(), 1u);
    EXPECT_NE(cache_insert(&g, 34), nullptr);
}

TEST_F(Cache, WipeOnThe256thMarkByInsert)
{
    fill_ascii();
    search_n(' ', 256 - 95 - 1);
    font_glyph g = glyph(0x100);
    ASSERT_NE(cache_insert(&g, 95), nullptr); // the 256th mark
    EXPECT_EQ(cache_get(), 0u);
    EXPECT_EQ(cache_insert(&g, 95), nullptr); // still marked after the wipe
}

// At most 256 marks are set, so one of the lowest 257 slots is always free:
// slot 256 is handed out only while slots 0 to 255 are all marked, and its
// mark, the 256th of the epoch, wipes them.
TEST_F(Cache, NoSlotAbove256IsHandedOut)
{
    fill_ascii();
    search_n(' ', 256 - 95); // wipe; slot 0 marked
    for (unsigned int slot = 1; slot <= 255; slot++) {
        ASSERT_EQ(cache_get(), slot);
        font_glyph g = glyph(0x4000 + slot);
        ASSERT_NE(cache_insert(&g, slot), nullptr);
    }
    ASSERT_EQ(cache_get(), 256u);
    font_glyph g = glyph(0x5000);
    ASSERT_NE(cache_insert(&g, 256), nullptr); // the 256th mark: a wipe, then slot 256's
    EXPECT_EQ(cache_get(), 0u);
    EXPECT_TRUE(same(cache_search(0x5000), g));
    EXPECT_TRUE(same(cache_search(0x40FF), glyph(0x40FF)));
}

// Refused inserts, into a marked slot and of code point 0 (which marks the
// map's empty buckets), change nothing and make no mark.
TEST_F(Cache, RefusedInsertsChangeNothing)
{
    fill_ascii();
    font_glyph g = glyph(0x2000);
    EXPECT_EQ(cache_insert(&g, 10), nullptr);
    EXPECT_EQ(cache_search(0x2000), nullptr);
    EXPECT_TRUE(same(cache_search(42), glyph(42))); // slot 10 untouched (one mark, now 96)
    // The refused insert made no mark: the wipe still falls on the 256th.
    search_n(42, 256 - 96 - 1);
    EXPECT_EQ(cache_get(), 95u);
    search_n(42, 1);
    ASSERT_EQ(cache_get(), 0u);

    // Slot 0 is free and still holds the space.
    font_glyph zero = glyph(0);
    EXPECT_EQ(cache_insert(&zero, 0), nullptr);
    EXPECT_TRUE(same(cache_search(' '), glyph(' '))); // mark 1 since the wipe
    search_n(42, 254);
    EXPECT_EQ(cache_get(), 1u); // no wipe yet: the refusal made no mark
    search_n(42, 1);
    EXPECT_EQ(cache_get(), 0u);
}

// After a wipe the lowest slot not used since is handed out; the glyph that
// gives way is no longer found under its own code point.
TEST_F(Cache, ReusedSlotForgetsItsFormerCodePoint)
{
    fill_ascii();
    search_n('#', 256 - 95); // wipe; slot 3 marked
    ASSERT_EQ(cache_get(), 0u);
    font_glyph g = glyph(0xE9);
    ASSERT_NE(cache_insert(&g, 0), nullptr);
    EXPECT_EQ(cache_search(' '), nullptr);
    EXPECT_TRUE(same(cache_search(0xE9), g));
    EXPECT_TRUE(same(cache_search('#'), glyph('#')));
    EXPECT_EQ(cache_get(), 1u);
}

// A code point inserted again leads to its new slot, and keeps leading there
// when its old slot is later given to another glyph.
TEST_F(Cache, ReinsertedCodePointMovesToItsNewSlot)
{
    fill_ascii();
    font_glyph moved = glyph('A');
    moved.u = 12345;
    const font_glyph *in = cache_insert(&moved, 95);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(cache_search('A'), in);
    search_n('A', 256 - 96); // wipe, made by a search of slot 95
    ASSERT_EQ(cache_get(), 0u);
    for (unsigned int slot = 0; slot <= 33; slot++) { // reuse up to 'A''s old slot
        font_glyph g = glyph(0x3000 + slot);
        ASSERT_NE(cache_insert(&g, cache_get()), nullptr);
    }
    EXPECT_TRUE(same(cache_search('A'), moved));
}

// Thousands of distinct code points through the 512 slots, as a long-running
// program meets them: no insert is refused, and a search gives the record of
// that very code point or nothing.
TEST_F(Cache, ManyDistinctCodePointsKeepWorking)
{
    fill_ascii();
    std::mt19937 rng(7);
    std::vector<unsigned int> seen;
    for (unsigned int i = 0; i < 6000; i++) {
        unsigned int code = 0x100 + i * 7;
        font_glyph g = glyph(code);
        unsigned int slot = cache_get();
        ASSERT_LE(slot, 256u); // never above: at most 256 slots are marked
        ASSERT_TRUE(same(cache_insert(&g, slot), g)) << "insert " << i << " refused";
        seen.push_back(code);
        for (int k = 0; k < 3; k++) {
            unsigned int probe = seen[rng() % seen.size()];
            const font_glyph *r = cache_search(probe);
            ASSERT_TRUE(r == nullptr || same(r, glyph(probe))) << probe;
        }
        ASSERT_TRUE(same(cache_search(code), g));
    }
}

} // namespace
