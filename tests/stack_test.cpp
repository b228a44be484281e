/*
 * Checks the growable arrays that collect vertices for drawing, with no GL involved. In each
 * stack, size counts the allocated slots and idx the used ones, so idx is also where the next push
 * lands. Pushing grows the array when it is full, popping and clearing move idx back and keep the
 * storage, and freeing returns the stack to its initial state. Most checks use the text vertices
 * of vtstack; the last test repeats the main ones on vcstack.
 */
#include <gtest/gtest.h>

#include "ren.h"

namespace {

// Four consecutive numbers, so each field is distinct: vt(5) is position 5, 6 and texture
// coordinate 7, 8. With k above 0 no field is 0, which tells a stored vertex from a zeroed slot.
v_text vt(int k) { return v_text{{{k}, {k + 1}}, {{k + 2}, {k + 3}}}; }

bool same(const v_text &a, const v_text &b)
{
    return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.u == b.uv.u && a.uv.v == b.uv.v;
}

TEST(Stack, VertexRecordsAreTheGlLayout)
{
    // Checked at compile time: a vertex is 16 bytes without padding, with uv at byte 8. Attribute
    // offsets and strides given to GL depend on these numbers.
    static_assert(sizeof(vec2_i) == 8 && sizeof(v_text) == 16 && sizeof(v_col) == 16);
    static_assert(offsetof(v_text, pos) == 0 && offsetof(v_text, uv) == 8);
    v_text v = vt(5);
    EXPECT_EQ(v.pos.u, 5); // x and u name the same int
    EXPECT_EQ(v.uv.y, 8);
}

TEST(Stack, GrowsByEightAndZeroesNewSlots)
{
    vtstack s = vtstack_init();
    EXPECT_EQ(s.items, nullptr);
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(s.idx, 0);
    v_text a = vt(1);
    ASSERT_EQ(vtstack_push(&s, &a), 0);
    EXPECT_EQ(s.size, 8);
    EXPECT_EQ(s.idx, 1);
    for (int i = 1; i < 8; i++)
        EXPECT_TRUE(same(s.items[i], v_text{})) << i;
    // The values 2 to 8 fill slots 1 to 7; the push of 9 finds all 8 slots used and grows the
    // array to 16.
    for (int k = 2; k <= 9; k++) {
        v_text e = vt(k);
        ASSERT_EQ(vtstack_push(&s, &e), 0);
    }
    EXPECT_EQ(s.size, 16);
    EXPECT_EQ(s.idx, 9);
    EXPECT_TRUE(same(s.items[9], v_text{}));
    for (int k = 0; k < 9; k++) // oldest first, as the draw uploads them
        EXPECT_TRUE(same(s.items[k], vt(k + 1)));
    vtstack_free(&s);
}

TEST(Stack, PopIsLastInFirstOut)
{
    vtstack s = vtstack_init();
    v_text a = vt(1), b = vt(20);
    vtstack_push(&s, &a);
    vtstack_push(&s, &b);
    EXPECT_TRUE(same(vtstack_pop(&s), b));
    EXPECT_TRUE(same(vtstack_pop(&s), a));
    // Popping an empty stack gives a zero vertex and leaves idx at 0 rather than taking it to -1.
    EXPECT_TRUE(same(vtstack_pop(&s), v_text{}));
    EXPECT_EQ(s.idx, 0);
    EXPECT_EQ(s.size, 8);
    vtstack_free(&s);
}

TEST(Stack, ClearKeepsStorageAndFreeResets)
{
    vtstack s = vtstack_init();
    v_text a = vt(1), b = vt(2);
    vtstack_push(&s, &a);
    // Kept to show that a push after the clear reuses the same array and overwrites slot 0.
    v_text *storage = s.items;
    EXPECT_EQ(vtstack_clear(&s), 0);
    EXPECT_EQ(s.idx, 0);
    EXPECT_EQ(s.size, 8);
    vtstack_push(&s, &b);
    EXPECT_EQ(s.items, storage);
    EXPECT_TRUE(same(s.items[0], b));

    EXPECT_EQ(vtstack_free(&s), 0);
    EXPECT_EQ(s.items, nullptr);
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(s.idx, 0);
    vtstack_push(&s, &a); // a freed stack starts a new array
    EXPECT_EQ(s.size, 8);
    vtstack_free(&s);
}

// Null arguments and growth that cannot be had leave the stack as it was.
TEST(Stack, RefusalsChangeNothing)
{
    vtstack s = vtstack_init();
    v_text a = vt(1);
    vtstack_push(&s, &a);
    // The calls run in order while this array is initialised, all on a stack holding one vertex in
    // 8 slots; the loop just reads their results. The last one asks for 8 + INT32_MAX slots, more
    // than an int can count.
    const struct {
        const char *what;
        int result;
    } cases[] = {
        {"push null element", vtstack_push(&s, nullptr)},
        {"push onto null", vtstack_push(nullptr, &a)},
        {"grow null", vtstack_grow(nullptr, 8)},
        {"clear null", vtstack_clear(nullptr)},
        {"grow by 0", vtstack_grow(&s, 0)},
        {"grow by -8", vtstack_grow(&s, -8)},
        {"grow beyond int", vtstack_grow(&s, INT32_MAX)},
    };
    for (auto c : cases)
        EXPECT_EQ(c.result, -1) << c.what;
    EXPECT_EQ(s.idx, 1);
    EXPECT_EQ(s.size, 8);
    EXPECT_TRUE(same(vtstack_pop(nullptr), v_text{}));
    // Freeing null counts as success, unlike the other calls on null that return a status.
    EXPECT_EQ(vtstack_free(nullptr), 0);
    // An explicit growth is exact, 8 + 3 = 11, and is not rounded up to a multiple of eight.
    EXPECT_EQ(vtstack_grow(&s, 3), 0);
    EXPECT_EQ(s.size, 11);
    vtstack_free(&s);
}

TEST(Stack, ColourInstanceBehavesAlike)
{
    vcstack s = vcstack_init();
    v_col c{{{1}, {2}}, {{3}, {4}}};
    for (int i = 0; i < 9; i++)
        ASSERT_EQ(vcstack_push(&s, &c), 0);
    EXPECT_EQ(s.size, 16);
    EXPECT_EQ(vcstack_pop(&s).col.v, 4);
    EXPECT_EQ(vcstack_clear(&s), 0);
    // Eight elements were left before the clear, so a 4 here would mean that the pop had read an
    // old slot.
    EXPECT_EQ(vcstack_pop(&s).col.v, 0);
    EXPECT_EQ(vcstack_grow(nullptr, 8), -1);
    EXPECT_EQ(vcstack_free(&s), 0);
    EXPECT_EQ(s.items, nullptr);
}

} // namespace
