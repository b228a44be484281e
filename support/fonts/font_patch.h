// Reading and patching font files in the tests: big-endian fields, table
// records and glyph outlines found as a font's own tables lead to them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <stb/stb_truetype.h>

inline std::vector<uint8_t> read_bytes(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string write_temp(const std::vector<uint8_t> &bytes)
{
    char path[] = "/tmp/font_test_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
    return path;
}

inline uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (24 - 8 * i));
}

// Offset of the table record with tag in the directory.
inline size_t record_of(const std::vector<uint8_t> &b, const char *tag)
{
    unsigned int n = b[4] << 8 | b[5];
    for (size_t rec = 12; rec < 12 + 16 * n; rec += 16)
        if (memcmp(&b[rec], tag, 4) == 0)
            return rec;
    ADD_FAILURE() << "no table " << tag;
    return 0;
}

// Where glyph idx's outline starts in the file.
inline size_t glyph_at(const std::vector<uint8_t> &b, int idx)
{
    size_t head = be32(b, record_of(b, "head") + 8), loca = be32(b, record_of(b, "loca") + 8);
    size_t glyf = be32(b, record_of(b, "glyf") + 8);
    bool longs = b[head + 51] == 1;
    return glyf + (longs ? be32(b, loca + 4 * (size_t)idx)
                         : 2 * (size_t)(b[loca + 2 * idx] << 8 | b[loca + 2 * idx + 1]));
}

inline int glyph_index(const std::vector<uint8_t> &b, unsigned int cp)
{
    stbtt_fontinfo info{};
    stbtt_InitFont(&info, b.data(), 0);
    return stbtt_FindGlyphIndex(&info, (int)cp);
}

inline void put16(std::vector<uint8_t> &b, size_t at, unsigned int v)
{
    b[at] = (uint8_t)(v >> 8), b[at + 1] = (uint8_t)v;
}

inline unsigned int be16(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] << 8 | b[at + 1];
}

// Offset of table tag in the font's file.
inline size_t table_at(const std::vector<uint8_t> &b, const char *tag)
{
    return be32(b, record_of(b, tag) + 8);
}

// A font collection (`ttcf`, version 1.0) of the given single fonts, in
// this order, each copied whole with its table offsets moved to its place.
inline std::vector<uint8_t> make_collection(const std::vector<std::vector<uint8_t>> &fonts)
{
    std::vector<uint8_t> out(12 + 4 * fonts.size(), 0);
    memcpy(out.data(), "ttcf", 4);
    put32(out, 4, 0x00010000);
    put32(out, 8, (uint32_t)fonts.size());
    for (size_t i = 0; i < fonts.size(); i++) {
        while (out.size() % 4)
            out.push_back(0);
        const size_t at = out.size();
        put32(out, 12 + 4 * i, (uint32_t)at);
        std::vector<uint8_t> f = fonts[i];
        const unsigned int n = be16(f, 4);
        for (size_t rec = 12; rec < 12 + 16 * n; rec += 16)
            put32(f, rec + 8, be32(f, rec + 8) + (uint32_t)at);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Hides every cmap subtable but the format 4 ones from stb_truetype (their
// records move to platform 2, which it does not read), so that it picks the
// format 4 subtable. Returns that subtable's offset in the file.
inline size_t only_format4_cmap(std::vector<uint8_t> &b)
{
    const size_t cmap = table_at(b, "cmap");
    size_t format4 = 0;
    for (unsigned int i = 0, n = be16(b, cmap + 2); i < n; i++) {
        const size_t rec = cmap + 4 + 8 * i, sub = cmap + be32(b, rec + 4);
        if (be16(b, sub) == 4)
            format4 = sub;
        else
            put16(b, rec, 2);
    }
    EXPECT_NE(format4, 0u) << "no format 4 cmap subtable";
    return format4;
}

// Where glyph idx's charstring lies in a CFF font's file, and its length,
// as the CharStrings INDEX of its `CFF ` table gives them.
inline std::pair<size_t, size_t> charstring_of(const std::vector<uint8_t> &b, int idx)
{
    stbtt_fontinfo info{};
    EXPECT_TRUE(stbtt_InitFont(&info, b.data(), 0));
    const uint8_t *index = info.charstrings.data;
    const unsigned int offsize = index[2];
    auto offset = [&](int i) {
        uint32_t v = 0;
        for (unsigned int k = 0; k < offsize; k++)
            v = v << 8 | index[3 + i * offsize + k];
        return v;
    };
    const size_t data = (size_t)(index - b.data()) + 2 + (be16(b, index - b.data()) + 1) * offsize;
    return {data + offset(idx), offset(idx + 1) - offset(idx)};
}

// One corruption of a font's bytes, for a table of cases.
struct font_mend {
    const char *what;
    void (*apply)(std::vector<uint8_t> &);
};

// Big-endian fields appended to bytes being built.
inline void push16(std::vector<uint8_t> &b, unsigned int v)
{
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}

inline void push32(std::vector<uint8_t> &b, uint32_t v)
{
    push16(b, v >> 16);
    push16(b, v & 0xffff);
}

// The font with the outlines of some glyphs replaced ({glyph, outline bytes}
// pairs): glyf and a long-format loca rebuilt at the end of the file, the
// directory and head's indexToLocFormat pointed at them.
inline std::vector<uint8_t>
with_outlines(const std::vector<uint8_t> &font,
              const std::vector<std::pair<int, std::vector<uint8_t>>> &outlines)
{
    std::vector<uint8_t> b = font;
    const unsigned int glyphs = be16(b, table_at(b, "maxp") + 4);
    std::vector<uint8_t> glyf, loca;
    for (unsigned int g = 0; g <= glyphs; g++) {
        loca.resize(loca.size() + 4);
        put32(loca, loca.size() - 4, (uint32_t)glyf.size());
        if (g == glyphs)
            break;
        std::vector<uint8_t> bytes(&font[glyph_at(font, (int)g)],
                                   &font[glyph_at(font, (int)g + 1)]);
        for (const auto &[at, outline] : outlines)
            if (at == (int)g)
                bytes = outline;
        glyf.insert(glyf.end(), bytes.begin(), bytes.end());
        if (glyf.size() % 2)
            glyf.push_back(0);
    }
    for (auto [tag, bytes] : {std::pair{"glyf", &glyf}, std::pair{"loca", &loca}}) {
        while (b.size() % 4)
            b.push_back(0);
        put32(b, record_of(b, tag) + 8, (uint32_t)b.size());
        put32(b, record_of(b, tag) + 12, (uint32_t)bytes->size());
        b.insert(b.end(), bytes->begin(), bytes->end());
    }
    put16(b, table_at(b, "head") + 50, 1);
    return b;
}

// A composite outline: each component is glyph `glyph` moved by (dx, dy)
// as one-byte arguments, and the box copied from the font's glyph `box_of`.
inline std::vector<uint8_t> composite_outline(const std::vector<uint8_t> &font, int box_of,
                                              const std::vector<int> &components)
{
    std::vector<uint8_t> out(10);
    put16(out, 0, 0xffff); // numberOfContours -1
    memcpy(&out[2], &font[glyph_at(font, box_of) + 2], 8);
    for (size_t i = 0; i < components.size(); i++) {
        const unsigned int flags = 0x0002 | (i + 1 < components.size() ? 0x0020 : 0);
        out.insert(out.end(), {(uint8_t)(flags >> 8), (uint8_t)flags, (uint8_t)(components[i] >> 8),
                               (uint8_t)components[i], 1, 1});
    }
    return out;
}

// A simple outline of one contour of n points, all at (0, 0) but the first:
// flags repeated, coordinates all "same as before".
inline std::vector<uint8_t> simple_outline(unsigned int n)
{
    std::vector<uint8_t> out(10);
    put16(out, 0, 1);
    put16(out, 8, 1), put16(out, 6, 1); // a box of one unit
    out.insert(out.end(),
               {(uint8_t)((n - 1) >> 8), (uint8_t)(n - 1), 0, 0}); // end, no instructions
    for (unsigned int left = n; left > 0;) {
        const unsigned int run = std::min(left, 256u);
        out.push_back(0x01 | 0x10 | 0x20 | (run > 1 ? 0x08 : 0)); // on curve, x and y same
        if (run > 1)
            out.push_back((uint8_t)(run - 1));
        left -= run;
    }
    return out;
}

// Where the cmap subtable stb_truetype picks (the last Unicode one) lies.
inline size_t picked_cmap_subtable(const std::vector<uint8_t> &b)
{
    const size_t cmap = table_at(b, "cmap");
    size_t picked = 0;
    for (unsigned int i = 0, n = be16(b, cmap + 2); i < n; i++) {
        const size_t rec = cmap + 4 + 8 * i;
        const unsigned int platform = be16(b, rec), encoding = be16(b, rec + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
            picked = cmap + be32(b, rec + 4);
    }
    EXPECT_NE(picked, 0u) << "no Unicode cmap subtable";
    return picked;
}

// An INDEX of the given objects, with 4-byte offsets.
inline std::vector<uint8_t> cff_index(const std::vector<std::vector<uint8_t>> &objects)
{
    std::vector<uint8_t> out(2);
    put16(out, 0, (unsigned int)objects.size());
    if (objects.empty())
        return out;
    out.push_back(4);
    uint32_t at = 1;
    for (size_t i = 0; i <= objects.size(); i++) {
        out.resize(out.size() + 4);
        put32(out, out.size() - 4, at);
        if (i < objects.size())
            at += (uint32_t)objects[i].size();
    }
    for (const auto &o : objects)
        out.insert(out.end(), o.begin(), o.end());
    return out;
}

// A `CFF ` table of the fewest structures stb_truetype reads: a header, one
// name, a Top DICT of CharStrings (then the bytes of top_extra), no strings,
// the global subroutines and the charstrings given. The CharStrings offset
// is the 32-bit operand at cff_charstrings_operand.
constexpr size_t cff_charstrings_operand = 4 + 12 + 11 + 1; // header, names, Top DICT INDEX
inline std::vector<uint8_t> cff_table(const std::vector<std::vector<uint8_t>> &charstrings,
                                      const std::vector<std::vector<uint8_t>> &gsubrs,
                                      const std::vector<uint8_t> &top_extra = {})
{
    std::vector<uint8_t> out = {1, 0, 4, 4};
    const std::vector<uint8_t> names = cff_index({{'A'}}), strings = cff_index({});
    const std::vector<uint8_t> subrs = cff_index(gsubrs);
    const size_t top_dict_index = 2 + 1 + 8 + 6 + top_extra.size();
    const uint32_t at =
        (uint32_t)(out.size() + names.size() + top_dict_index + strings.size() + subrs.size());
    std::vector<uint8_t> top = {
        29, (uint8_t)(at >> 24), (uint8_t)(at >> 16), (uint8_t)(at >> 8), (uint8_t)at, 17};
    top.insert(top.end(), top_extra.begin(), top_extra.end());
    const std::vector<uint8_t> top_index = cff_index({top});
    for (const auto *part : {&names, &top_index, &strings, &subrs})
        out.insert(out.end(), part->begin(), part->end());
    const std::vector<uint8_t> cs = cff_index(charstrings);
    out.insert(out.end(), cs.begin(), cs.end());
    return out;
}

// The CFF font with its `CFF ` table replaced by table, placed at the end.
inline std::vector<uint8_t> with_cff(const std::vector<uint8_t> &font,
                                     const std::vector<uint8_t> &table)
{
    std::vector<uint8_t> b = font;
    while (b.size() % 4)
        b.push_back(0);
    put32(b, record_of(b, "CFF ") + 8, (uint32_t)b.size());
    put32(b, record_of(b, "CFF ") + 12, (uint32_t)table.size());
    b.insert(b.end(), table.begin(), table.end());
    return b;
}
