// font_check_charstring.cpp: a glyph's Type 2 charstring walked as
// stbtt__run_charstring runs it, subroutines followed, on the buffers
// stb_truetype keeps, the first time the glyph's verdict is asked for.
// Unsafe (that glyph, drawn as glyph 0): a seek or skip past a buffer, an
// INDEX offSize outside 1 to 4 or an index beyond its count, a subroutine
// number that is no int, a CID-keyed glyph whose FDSelect names no font DICT
// (or whose local subroutines cannot be read), a coordinate that leaves 16
// bits, more than 2^18 operations in one glyph; past 2^27 operations walked
// in the font, every glyph not yet decided. What stb_truetype itself gives
// up on (a stack underflow, more than 48 operands, subroutines nested more
// than 10 deep, a reserved or unimplemented operator, no endchar) is safe: it
// draws nothing.
#include "fonts/font_check_fixtures.h"

#include "font_check_internal.h"

namespace {

// Charstring numbers: n in -107 to 107 as one byte, any 16-bit value as
// three.
uint8_t small(int n) { return (uint8_t)(139 + n); }
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<uint8_t> times(int n, const std::vector<uint8_t> &b)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < n; i++)
        out = out + b;
    return out;
}
const std::vector<uint8_t> far = {28, 0x7f, 0xff}; // 32767
constexpr uint8_t rlineto = 0x05, rrcurveto = 0x08, callsubr = 0x0A, ret = 0x0B, escape = 0x0C,
                  endchar = 0x0E, hintmask = 0x13, hstem = 0x01, rmoveto = 0x15, callgsubr = 0x1D;
// Global subroutine k, after the bias of fewer than 1,240 subroutines.
uint8_t gsubr(int k) { return small(k - 107); }

// Subroutines 0 to 9, each calling the next `calls` times.
std::vector<std::vector<uint8_t>> nested_calls(int calls)
{
    std::vector<std::vector<uint8_t>> s;
    for (int i = 0; i < 9; i++)
        s.push_back(times(calls, {gsubr(i + 1), callgsubr}) + std::vector<uint8_t>{ret});
    s.push_back({ret});
    return s;
}

struct charstring_case {
    const char *what;
    std::vector<uint8_t> charstring;
    std::vector<std::vector<uint8_t>> gsubrs;
    std::vector<uint8_t> fdselect; // empty for a font that is not CID-keyed
    bool safe;
};

// The charstring walk on one glyph of a few dozen bytes: what stb_truetype
// gives up on is safe, what would read badly or leave 16 bits is not.
TEST(FontCheckCharstring, GlyphByGlyph)
{
    const std::vector<uint8_t> line = {small(10), small(10), rlineto};
    const charstring_case cases[] = {
        {"a line", line + std::vector<uint8_t>{endchar}, {}, {}, true},
        {"no endchar", line, {}, {}, true},
        {"lines out to 65534", times(2, far + far + std::vector<uint8_t>{rlineto}), {}, {}, false},
        {"a curve's control point at 65534, its end at 32766",
         far + std::vector<uint8_t>{small(0)} + far + std::vector<uint8_t>{small(0)} +
             std::vector<uint8_t>{28, 0x80, 0x00, small(0), rrcurveto},
         {},
         {},
         false},
        {"flex out to 65534",
         far + std::vector<uint8_t>{small(0)} + far + times(10, {small(0)}) +
             std::vector<uint8_t>{escape, 0x23},
         {},
         {},
         false},
        {"a hint mask past the charstring",
         times(20, {small(1)}) + std::vector<uint8_t>{hstem, hintmask},
         {},
         {},
         false},
        {"rmoveto without operands", {rmoveto}, {}, {}, true},
        {"49 operands", times(49, {small(1)}), {}, {}, true},
        {"a reserved operator", {0x00}, {}, {}, true},
        {"a two-byte operator stb_truetype does not implement", {escape, 0x00}, {}, {}, true},
        {"return outside a subroutine", {ret}, {}, {}, true},
        {"a call of a subroutine there is none of", {small(0), callgsubr}, {}, {}, true},
        {"a subroutine's lines out to 65534",
         {gsubr(0), callgsubr, endchar},
         {times(2, far + far + std::vector<uint8_t>{rlineto}) + std::vector<uint8_t>{ret}},
         {},
         false},
        {"a subroutine that calls itself",
         {gsubr(0), callgsubr},
         {{gsubr(0), callgsubr}},
         {},
         true},
        {"subroutines 10 deep, each calling the next twice",
         {gsubr(0), callgsubr, endchar},
         nested_calls(2),
         {},
         true},
        // stb_truetype gives up at the eleventh call, before the lines.
        {"subroutines 11 deep, the last with lines out to 65534",
         {gsubr(0), callgsubr, endchar},
         [] {
             std::vector<std::vector<uint8_t>> s;
             for (int i = 0; i < 10; i++)
                 s.push_back({gsubr(i + 1), callgsubr, ret});
             s.push_back(times(2, far + far + std::vector<uint8_t>{rlineto}) +
                         std::vector<uint8_t>{ret});
             return s;
         }(),
         {},
         true},
        {"a call of the subroutine after the last", {gsubr(1), callgsubr}, {{ret}}, {}, true},
        {"and 8 times: more than a glyph's share of work",
         {gsubr(0), callgsubr, endchar},
         nested_calls(8),
         {},
         false},
        {"a CID-keyed glyph's local subroutines in font DICT 0",
         {small(0), callsubr},
         {},
         {0, 0},
         true},
        // stb_truetype asserts on it.
        {"a CID-keyed glyph whose FDSelect names no font DICT",
         {small(0), callsubr},
         {},
         {0, 5},
         false},
    };
    for (const charstring_case &c : cases) {
        const std::vector<uint8_t> charstrings = cff_index({c.charstring});
        const std::vector<uint8_t> gsubrs = cff_index(c.gsubrs);
        const std::vector<uint8_t> fontdicts = cff_index({{}});
        auto buf = [](const std::vector<uint8_t> &b) {
            return font_checks::cbuf{b.data(), 0, (int)b.size(), false};
        };
        font_checks::cff_font font{};
        font.charstrings = buf(charstrings);
        font.gsubrs = buf(gsubrs);
        if (!c.fdselect.empty()) {
            font.fdselect = buf(c.fdselect);
            font.fontdicts = buf(fontdicts);
        }
        uint64_t font_ops = 0, most = 0;
        EXPECT_EQ(font_checks::charstring_safe(font, 0, &font_ops, &most), c.safe) << c.what;
        EXPECT_GT(font_ops, 0u) << c.what;
    }
}

// Global subroutines 0 to levels, each calling the one below four times
// (subroutine 0 returns at once): some 3 x 4^levels operations from the top.
std::vector<std::vector<uint8_t>> subroutines(int levels)
{
    std::vector<std::vector<uint8_t>> subrs{{11}}; // the leaf: return
    for (int i = 1; i <= levels; i++) {
        std::vector<uint8_t> s;
        for (int k = 0; k < 4; k++)
            s.insert(s.end(), {(uint8_t)(139 + i - 1 - 107), 29}); // callgsubr i - 1
        s.push_back(11);
        subrs.push_back(s);
    }
    return subrs;
}

// A charstring of `levels` nested global subroutines, each calling the
// one below four times: some 3 x 4^levels operations.
std::vector<uint8_t> subroutine_tree(const std::vector<uint8_t> &seed, int glyph, int levels)
{
    std::vector<std::vector<uint8_t>> cs(glyphs_of(seed), {14});
    cs[glyph] = {(uint8_t)(139 + levels - 107), 29, 14};
    return with_cff(seed, cff_table(cs, subroutines(levels)));
}

TEST(FontCheckCharstring, BoundsMakeTheirGlyphUnsafe)
{
    const std::vector<uint8_t> seed = read_bytes(cff_seed);
    const int g = glyph_index(seed, 'A');
    ASSERT_GT(g, 0);
    auto one = [&](std::vector<uint8_t> charstring) {
        std::vector<std::vector<uint8_t>> cs(glyphs_of(seed), {14});
        cs[g] = std::move(charstring);
        return with_cff(seed, cff_table(cs, {}));
    };
    struct cs_case {
        const char *what;
        std::vector<uint8_t> font;
        bool safe;
    } cases[] = {
        {"a line and endchar", one({139, 139, 21, 149, 139, 5, 14}), true},
        {"a hint mask of its byte", one({139, 139, 1, 19, 0xff, 14}), true},
        {"a hint mask past the charstring", one({139, 139, 1, 19}), false},
        {"a glyph past the CharStrings INDEX",
         with_cff(seed, cff_table(std::vector<std::vector<uint8_t>>(g, {14}), {})), false},
        // stb_truetype forms the glyph's start in int: past INT_MAX it overflows.
        {"a glyph's CharStrings offset of 0x7FFFFFF0",
         [&] {
             std::vector<std::vector<uint8_t>> cs(glyphs_of(seed), {14});
             std::vector<uint8_t> t = cff_table(cs, {});
             put32(t, be32(t, cff_charstrings_operand) + 3 + 4 * (size_t)g, 0x7ffffff0);
             return with_cff(seed, t);
         }(),
         false},
        {"a line beyond 16 bits",
         one({28, 0x7f, 0xff, 28, 0x7f, 0xff, 21, 28, 0x7f, 0xff, 139, 5, 14}), false},
        {"7 levels of subroutines (some 5e4 operations)", subroutine_tree(seed, g, 7), true},
        {"9 levels of subroutines (some 8e5 operations)", subroutine_tree(seed, g, 9), false},
    };
    for (const cs_case &c : cases) {
        const std::vector<uint8_t> v = verdicts(c.font);
        ASSERT_GT(v.size(), (size_t)g) << c.what;
        EXPECT_EQ(v[g], c.safe ? glyph_safe : glyph_unsafe) << c.what;
        EXPECT_EQ(v[0], glyph_safe) << c.what;
    }
}

// The CFF seed made CID-keyed: glyph g calls local subroutine 0 (a return),
// its other glyphs end at once. Its one font DICT's Private DICT has Subrs
// of that one subroutine, in an INDEX of offSize offsize; its FDSelect
// (format 3) is one range from glyph 0 up to `sentinel`.
std::vector<uint8_t> cid_font(const std::vector<uint8_t> &seed, int g, unsigned int sentinel,
                              uint8_t offsize)
{
    std::vector<std::vector<uint8_t>> cs(glyphs_of(seed), {14});
    cs[g] = {139 - 107, 10, 14}; // callsubr -107, subroutine 0 after the bias
    auto table = [&](uint32_t fdarray) {
        std::vector<uint8_t> top = dict_entry(fdarray, {12, 36});
        const std::vector<uint8_t> fdselect = dict_entry(fdarray + 22, {12, 37});
        top.insert(top.end(), fdselect.begin(), fdselect.end());
        return cff_table(cs, {}, top);
    };
    // After the table: the FDArray INDEX (22 bytes), FDSelect (8), the
    // Private DICT (6) and Subrs; the table's size is the same whatever the
    // offsets.
    const uint32_t fdarray = (uint32_t)table(0).size();
    std::vector<uint8_t> t = table(fdarray);
    std::vector<uint8_t> font_dict = dict_entry(6, {}); // the Private DICT's size,
    const std::vector<uint8_t> private_at = dict_entry(fdarray + 30, {18}); // then its offset
    font_dict.insert(font_dict.end(), private_at.begin(), private_at.end());
    EXPECT_EQ(cff_index({font_dict}).size(), 22u);
    std::vector<uint8_t> subrs = cff_index({{11}});
    subrs[2] = offsize;
    for (const std::vector<uint8_t> &part :
         {cff_index({font_dict}),
          std::vector<uint8_t>{3, 0, 1, 0, 0, 0, (uint8_t)(sentinel >> 8), (uint8_t)sentinel},
          dict_entry(6, {19}), subrs})
        t.insert(t.end(), part.begin(), part.end());
    return with_cff(seed, t);
}

// A CID-keyed glyph's local subroutines are its font DICT's: one that
// FDSelect does not cover, or whose Subrs INDEX stb_truetype cannot read,
// is unsafe once it calls one.
TEST(FontCheckCharstring, ACidGlyphsSubroutinesAreItsFontDicts)
{
    const std::vector<uint8_t> seed = read_bytes(cff_seed);
    const int g = glyph_index(seed, 'A');
    ASSERT_GT(g, 0);
    const unsigned int all = (unsigned int)glyphs_of(seed);
    const struct {
        const char *what;
        unsigned int sentinel;
        uint8_t offsize;
        bool safe;
    } cases[] = {
        {"FDSelect covering every glyph", all, 4, true},
        {"FDSelect ending at the glyph", (unsigned int)g, 4, false},
        {"a Subrs INDEX of offSize 5", all, 5, false},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> v = verdicts(cid_font(seed, g, c.sentinel, c.offsize));
        ASSERT_GT(v.size(), (size_t)g) << c.what;
        EXPECT_EQ(v[g], c.safe ? glyph_safe : glyph_unsafe) << c.what;
        EXPECT_EQ(v[0], glyph_safe) << c.what;
    }
}

// stb_truetype's operand stack holds 48: a 49th push ends the glyph, drawn
// empty, before the line past 16 bits that would make it unsafe.
TEST(FontCheckCharstring, AFullOperandStackEndsTheGlyph)
{
    const std::vector<uint8_t> seed = read_bytes(cff_seed);
    const int g = glyph_index(seed, 'A');
    ASSERT_GT(g, 0);
    const struct {
        int operands;
        bool safe, drawn;
    } cases[] = {{48, false, true}, {49, true, false}};
    for (const auto &c : cases) {
        std::vector<uint8_t> charstring(c.operands, 140); // each 1, the last two rmoveto's
        charstring.insert(charstring.end(), {21, 28, 0x7f, 0xff, 28, 0x7f, 0xff, 5, 14});
        std::vector<std::vector<uint8_t>> cs(glyphs_of(seed), {14});
        cs[g] = charstring;
        const std::vector<uint8_t> b = with_cff(seed, cff_table(cs, {}));
        const std::vector<uint8_t> v = verdicts(b);
        ASSERT_GT(v.size(), (size_t)g);
        EXPECT_EQ(v[g], c.safe ? glyph_safe : glyph_unsafe) << c.operands << " operands";
        stbtt_fontinfo info{};
        ASSERT_TRUE(stbtt_InitFont(&info, b.data(), 0));
        stbtt_vertex *vertices = nullptr;
        EXPECT_EQ(stbtt_GetGlyphShape(&info, g, &vertices) > 0, c.drawn)
            << c.operands << " operands";
        stbtt_FreeShape(&info, vertices);
    }
}

// Past 2^27 operations walked in the font, every glyph not yet decided is
// unsafe: 600 glyphs of 2^18 operations each (8 levels of subroutines), the
// font's hmtx long enough for all of them.
TEST(FontCheckCharstring, TheFontsCharstringWorkIsBounded)
{
    const std::vector<uint8_t> seed = read_bytes(cff_seed);
    const std::vector<std::vector<uint8_t>> subrs = subroutines(8);
    const unsigned int glyphs = 600;
    std::vector<std::vector<uint8_t>> cs(glyphs, {(uint8_t)(139 + 8 - 107), 29, 14});
    cs[0] = {14};
    std::vector<uint8_t> b = with_cff(seed, cff_table(cs, subrs));
    put16(b, table_at(b, "maxp") + 4, glyphs);
    put16(b, table_at(b, "hhea") + 34, glyphs);
    put32(b, record_of(b, "hmtx") + 8, (uint32_t)b.size());
    put32(b, record_of(b, "hmtx") + 12, 4 * glyphs);
    b.resize(b.size() + 4 * glyphs, 0);

    font_safety s;
    font_check_stats stats;
    ASSERT_TRUE(font_check(b.data(), (int32_t)b.size(), &s, &stats)) << s.refusal;
    EXPECT_EQ(stats.cff_glyph_ops, 1u << 18);
    // Glyph 0 takes one operation; glyphs 1 to 512 bring the walk to 2^27.
    for (unsigned int g = 0; g < glyphs; g++)
        EXPECT_EQ(s.glyph_ok[g], g <= 512 ? glyph_safe : glyph_unsafe) << g;
    EXPECT_EQ(stats.unsafe_glyphs, glyphs - 513);
    // Asked for first, the last glyph finds the bound unspent.
    ASSERT_TRUE(font_check(b.data(), (int32_t)b.size(), &s));
    EXPECT_TRUE(font_glyph_safe(s, glyphs - 1));
}

} // namespace
