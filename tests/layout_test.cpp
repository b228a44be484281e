// The text pass's layout against the same layout written the plain way
// (support/reference/layout_check.h): from the same state, the same texts leave the
// same vertex stack, glyph cache, map and atlas, and call back with the same
// new glyphs. No GL: the callback stands in for the pass's upload, emptying
// the stack now and then as the pass's draws in mid-pass do.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cache.h"
#include "reference/layout_check.h"
#include "reference/text_reference.h"

namespace {

// What the callback saw: each new glyph's record and the stack it found,
// which it sometimes empties.
struct call {
    font_glyph g;
    std::vector<v_text> stack;
    bool operator==(const call &o) const
    {
        return !memcmp(&g, &o.g, sizeof g) && stack.size() == o.stack.size() &&
               (stack.empty() ||
                !memcmp(stack.data(), o.stack.data(), stack.size() * sizeof(v_text)));
    }
};
std::vector<call> calls;
int fail_at = -1; // the callback fails at this call

int on_new_glyph(const font_glyph *g)
{
    const vtstack &s = ren.font_stack;
    calls.push_back({*g, std::vector<v_text>(s.items, s.items + s.idx)});
    if ((int)calls.size() == fail_at)
        return -1;
    if (calls.size() % 3 == 0)
        vtstack_clear(&ren.font_stack); // as a draw in mid-pass leaves it
    return 0;
}

struct result {
    int ret;
    layout_state state;
    std::vector<call> calls;
};

// Runs one layout from the state, leaving what it made.
result run(int (*layout)(const char *, int, int, int (*)(const font_glyph *)),
           const std::string &text, int x, int y, const layout_state &from)
{
    layout_restore(from);
    calls.clear();
    const int ret = layout(text.c_str(), x, y, on_new_glyph);
    return {ret, layout_save(), calls};
}

std::string utf8(ucs4_t cp)
{
    uint8_t b[6];
    int n = u8_uctomb(b, cp, 6);
    return std::string((const char *)b, n > 0 ? (size_t)n : 0);
}

// More code points than one epoch leaves unmarked slots for, among ASCII:
// the pass misses, wraps epochs and reuses cells of glyphs laid out earlier.
std::string many_scripts()
{
    std::string s;
    const std::pair<ucs4_t, ucs4_t> ranges[] = {{0x100, 0x17f}, {0x391, 0x3a1}, {0x3b1, 0x3c9},
                                                {0x410, 0x44f}, {0x531, 0x556}, {0x10d0, 0x10fa}};
    int i = 0;
    for (auto [a, b] : ranges)
        for (ucs4_t cp = a; cp <= b; cp++, i++) {
            s += utf8(cp);
            s += (char)('a' + i % 26);
            if (i % 40 == 39)
                s += '\n';
        }
    return s + s; // and again, half of it evicted by then
}

struct text_case {
    const char *name;
    std::string text;
    int x, y;
};

const std::vector<text_case> texts = {
    {"ascii", "Ciao Mamma! The quick brown fox jumps over the lazy dog 0123456789 {}[]~", 0, 0},
    {"demo", demo_text, 3, 7},
    {"mixed scripts", "Ελληνικά русский Հայերեն ქართული Ærø ŁŻŹ € ∑ ✓ 漢字", -40, 1000},
    {"malformed",
     "a\xff"
     "b\xc3"
     "c\xc0\x80"
     "d\xed\xa0\x80"
     "e\xe2\x82"
     "f\xf4\x90\x80\x80"
     "g\x80\xbf",
     0, 0},
    {"controls",
     "\t1\n2\r3\r\n4\x01\x1f\x7f"
     "5\x1b[0m\v\f6\n\n7",
     10, 10},
    {"pen wraps", "WWWW\nWWWW", INT32_MAX - 20, INT32_MIN + 5},
    {"empty", "", 0, 0},
    {"many scripts, epochs wrap", many_scripts(), 0, 0},
};

class Layout : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        ren.font = font_init();
        ASSERT_EQ(font_load(ren.font, TEST_FONT, 20), 0);
        ren.font_stack = vtstack_init();
    }

    // Every text, one after the other, each laid out both ways from the
    // state the one before left; the states go on from the fast side's.
    void all_texts_both_ways()
    {
        for (const auto &t : texts) {
            SCOPED_TRACE(t.name);
            const layout_state from = layout_save();
            const result fast = run(ren_layout_text, t.text, t.x, t.y, from);
            const result plain = run(layout_plain, t.text, t.x, t.y, from);
            EXPECT_EQ(fast.ret, plain.ret);
            EXPECT_TRUE(fast.state == plain.state);
            EXPECT_EQ(fast.state.idx, plain.state.idx);
            EXPECT_EQ(fast.state.size, plain.state.size);
            EXPECT_EQ(fast.state.cycles, plain.state.cycles);
            EXPECT_TRUE(fast.calls == plain.calls)
                << fast.calls.size() << " and " << plain.calls.size() << " calls";
            layout_restore(fast.state);
        }
    }
};

TEST_F(Layout, SameAsPlainFromAFreshCache) { all_texts_both_ways(); }

// A few marks before the epoch's end: the texts wrap it in mid-pass.
TEST_F(Layout, SameAsPlainAcrossAnEpochsEnd)
{
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        while (cache_store.cycles != 250 + i)
            cache_search('a');
        all_texts_both_ways();
    }
}

// Vertices left on the stack (a failed pass's), its room ending inside a
// glyph's six vertices and at them: the growth by 8 happens mid-glyph. Then
// stacks smaller than six vertices.
TEST_F(Layout, SameAsPlainWithTheStackAtEveryRoom)
{
    for (int left = 0; left < 9; left++) {
        SCOPED_TRACE(left);
        vtstack_free(&ren.font_stack);
        vtstack_grow(&ren.font_stack, 40);
        v_text v{{{1}, {2}}, {{3}, {4}}};
        while (ren.font_stack.size - ren.font_stack.idx > left)
            vtstack_push(&ren.font_stack, &v);
        all_texts_both_ways();
    }
    // Stacks with room for fewer than six from the start, as vtstack_grow
    // can make them.
    for (int size = 1; size < 8; size++) {
        SCOPED_TRACE(size);
        vtstack_free(&ren.font_stack);
        vtstack_grow(&ren.font_stack, size);
        all_texts_both_ways();
    }
}

// The callback failing at its nth call ends both passes alike.
TEST_F(Layout, SameAsPlainWhenTheCallbackFails)
{
    for (int n = 1; n < 5; n++) {
        SCOPED_TRACE(n);
        fail_at = n;
        all_texts_both_ways();
    }
    fail_at = -1;
}

// The texts really reach what the cases are for: misses, wraps in mid-pass,
// reused cells, a failure; a test passing on a layout that did none of it
// would say nothing.
TEST_F(Layout, CasesReachMissesWrapsAndFailures)
{
    const layout_state from = layout_save();
    const result r = run(ren_layout_text, texts.back().text, 0, 0, from);
    EXPECT_EQ(r.ret, 0);
    EXPECT_GT(r.calls.size(), 256u);
    EXPECT_GT(r.state.idx, 0);
    std::vector<int> cells;
    for (const auto &c : r.calls)
        cells.push_back(
            (int)(c.g.u / ren.font->glyph_max_w + 128 * (c.g.v / ren.font->glyph_max_h)));
    std::sort(cells.begin(), cells.end());
    EXPECT_NE(std::adjacent_find(cells.begin(), cells.end()), cells.end()) << "no cell reused";
    fail_at = 2;
    const result f = run(ren_layout_text, texts.back().text, 0, 0, from);
    fail_at = -1;
    EXPECT_EQ(f.ret, -1);
    EXPECT_EQ(f.state.idx, 0);
    EXPECT_EQ(f.state.ren_errno, REN_TEXTURE);
}

} // namespace
