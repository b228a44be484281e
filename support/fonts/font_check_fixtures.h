// What the font-check tests share: a font's refusal, every glyph's verdict
// forced, tables of refusal cases and of glyph faults, the glyph count, Top
// DICT entries, and the CFF seeds (subsets of Karla and of Noto Sans CJK, a
// CID-keyed font).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "font_check.h"
#include "fonts/font_patch.h"

inline const char *const cff_seeds[] = {SOURCE_DIR "/fuzz/corpus/font/cff_subset.otf",
                                        SOURCE_DIR "/fuzz/corpus/font/cff_cid.otf"};
inline const char *const cff_seed = cff_seeds[0];

// Why font_check refuses b (its first size bytes, when given), or null when
// it passes them.
inline const char *refusal_of(const std::vector<uint8_t> &b, int32_t size = -2)
{
    font_safety s;
    return font_check(b.data(), size == -2 ? (int32_t)b.size() : size, &s) ? nullptr : s.refusal;
}

// Every verdict of b, forced in glyph order: 1 safe, 0 unsafe. Checked in
// a copy that ends where an unreadable page begins, so that a read past its
// end faults in any build, not only where the sanitizers see it.
inline std::vector<uint8_t> verdicts(const std::vector<uint8_t> &b)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t size = (b.size() + page - 1) / page * page + page;
    auto *map =
        (uint8_t *)mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(map, MAP_FAILED);
    if (map == MAP_FAILED)
        return {};
    EXPECT_EQ(mprotect(map + size - page, page, PROT_NONE), 0);
    uint8_t *exact = map + size - page - b.size();
    memcpy(exact, b.data(), b.size());
    font_safety s;
    font_check_stats stats;
    EXPECT_TRUE(font_check(exact, (int32_t)b.size(), &s, &stats)) << s.refusal;
    std::vector<uint8_t> ok = s.glyph_ok;
    s = font_safety{}; // nothing left pointing into the copy
    munmap(map, size);
    return ok;
}

inline int glyphs_of(const std::vector<uint8_t> &b)
{
    return (int)be16(b, table_at(b, "maxp") + 4);
}

// One corruption of the test font (or a font made in its place), and the
// refusal it must give.
struct refusal_case {
    const char *what;
    const char *refusal; // null: the font loads
    void (*mend)(std::vector<uint8_t> &b);
};

template <size_t n> void expect_refusals(const refusal_case (&cases)[n])
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    for (const refusal_case &c : cases) {
        std::vector<uint8_t> b = font;
        c.mend(b);
        const char *why = refusal_of(b);
        if (c.refusal)
            EXPECT_STREQ(why, c.refusal) << c.what;
        else
            EXPECT_EQ(why, nullptr) << c.what << ": " << why;
    }
}

// The glyphs unsafe in a corrupted copy of the test font, which must pass.
inline std::vector<int> unsafe_glyphs(const std::vector<uint8_t> &b)
{
    font_safety s;
    font_check_stats stats;
    EXPECT_TRUE(font_check(b.data(), (int32_t)b.size(), &s, &stats)) << s.refusal;
    std::vector<int> out;
    for (size_t g = 0; g < s.glyph_ok.size(); g++)
        if (!s.glyph_ok[g])
            out.push_back((int)g);
    EXPECT_EQ(out.size(), stats.unsafe_glyphs);
    return out;
}

// One corruption of the test font that it passes, and the glyphs it makes
// unsafe (found in the font before the corruption).
struct glyph_mend {
    const char *what;
    void (*apply)(std::vector<uint8_t> &);
    std::vector<int> (*unsafe)(const std::vector<uint8_t> &font);
};
inline std::vector<int> none(const std::vector<uint8_t> &) { return {}; }

template <size_t n> void expect_unsafe_glyphs(const glyph_mend (&cases)[n])
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    for (const glyph_mend &m : cases) {
        std::vector<uint8_t> b = font;
        m.apply(b);
        EXPECT_EQ(unsafe_glyphs(b), m.unsafe(font)) << m.what;
    }
}

// A Top DICT (or font DICT) entry as the DICT encodes it: an operand of five
// bytes (29 and 32 bits) and the operator.
inline std::vector<uint8_t> dict_entry(uint32_t v, std::vector<uint8_t> op)
{
    std::vector<uint8_t> out = {29, (uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8),
                                (uint8_t)v};
    out.insert(out.end(), op.begin(), op.end());
    return out;
}
