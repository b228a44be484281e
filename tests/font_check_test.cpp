// The checks on a font's bytes, before stb_truetype reads them: fixtures are
// the test font with one structure corrupted, or a table of a few dozen
// bytes given to the check of its format. Every refusal is the one expected.
#include "font_check_internal.h"
#include "font_file.h"

#include <algorithm>
#include <set>

namespace {

using font_checks::font_bytes;
using font_table = font_checks::font_table;

// Why font_check refuses bytes, or null when it passes them.
const char *refusal_of(const std::vector<uint8_t> &b, int32_t size = -2)
{
    font_safety s;
    ::font_check(b.data(), size == -2 ? (int32_t)b.size() : size, &s);
    return s.refusal;
}

TEST(FontCheck, TheTestFontPasses)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    font_safety s;
    font_check_stats stats;
    ASSERT_TRUE(::font_check(font.data(), (int32_t)font.size(), &s, &stats)) << s.refusal;
    EXPECT_EQ(s.start, 0);
    EXPECT_EQ(s.glyph_ok.size(), (size_t)be16(font, table_at(font, "maxp") + 4));
    EXPECT_EQ(stats.unsafe_glyphs, 0u);
    EXPECT_EQ(stats.cff_ops, 0u);
    EXPECT_FALSE(s.cmap.per_code);
    EXPECT_FALSE(s.cff);
    // Shorter than the directory's header.
    EXPECT_STREQ(refusal_of(font, 11), "the collection's first font lies past the end");
    EXPECT_STREQ(refusal_of(font, -1), "no file");
}

// One corruption of the test font and the refusal it must give.
struct refused_mend {
    const char *what;
    void (*apply)(std::vector<uint8_t> &);
    const char *refusal;
};

// Every subtable record of the font's cmap, to platform p.
void cmap_records_to(std::vector<uint8_t> &b, unsigned int p)
{
    const size_t cmap = table_at(b, "cmap");
    for (unsigned int i = 0, n = be16(b, cmap + 2); i < n; i++)
        put16(b, cmap + 4 + 8 * i, p);
}

TEST(FontCheck, BadDirectoriesAndTablesAreRefused)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    const refused_mend cases[] = {
        {"zero tables", [](std::vector<uint8_t> &b) { b[4] = b[5] = 0; }, "no tables"},
        {"more tables than the file holds", [](std::vector<uint8_t> &b) { b[4] = b[5] = 0xff; },
         "the table directory runs past the end"},
        {"a table past the end",
         [](std::vector<uint8_t> &b) {
             put32(b, record_of(b, "hmtx") + 8, (uint32_t)b.size() - 8);
         },
         "a table past the end of the file"},
        {"a table longer than the file",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "hmtx") + 12, 0x7fffffff); },
         "a table past the end of the file"},
        {"neither a font nor a collection",
         [](std::vector<uint8_t> &b) { memcpy(&b[0], "wOFF", 4); },
         "neither a font nor a font collection"},
        {"a short head", [](std::vector<uint8_t> &b) { put32(b, record_of(b, "head") + 12, 53); },
         "no head table, or a short one"},
        {"no hhea", [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "hhea")], "xxxx", 4); },
         "no hhea table, or a short one"},
        // stb_truetype takes a table at offset 0 for an absent one; maxp absent
        // means 65535 glyphs to it.
        {"maxp at offset 0", [](std::vector<uint8_t> &b) { put32(b, record_of(b, "maxp") + 8, 0); },
         "no maxp table, or a short one"},
        {"no cmap", [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "cmap")], "xxxx", 4); },
         "no cmap table"},
        {"more cmap records than the table holds",
         [](std::vector<uint8_t> &b) { put16(b, table_at(b, "cmap") + 2, 0xffff); },
         "cmap encoding records past the table"},
        {"no Unicode cmap subtable", [](std::vector<uint8_t> &b) { cmap_records_to(b, 2); },
         "no Unicode cmap subtable"},
        {"a cmap subtable stb_truetype cannot read",
         [](std::vector<uint8_t> &b) {
             const size_t cmap = table_at(b, "cmap");
             for (unsigned int i = 0, n = be16(b, cmap + 2); i < n; i++) // format 2 at each
                 put16(b, cmap + be32(b, cmap + 4 + 8 * i + 4), 2);
         },
         "a cmap subtable format stb_truetype cannot read"},
        {"a cmap subtable offset past the end",
         [](std::vector<uint8_t> &b) {
             const size_t cmap = table_at(b, "cmap");
             for (unsigned int i = 0, n = be16(b, cmap + 2); i < n; i++)
                 put32(b, cmap + 4 + 8 * i + 4, 0xfffffff0);
         },
         "the Unicode cmap subtable lies past the table"},
        {"no glyphs", [](std::vector<uint8_t> &b) { put16(b, table_at(b, "maxp") + 4, 0); },
         "no glyphs"},
        {"no long metrics", [](std::vector<uint8_t> &b) { put16(b, table_at(b, "hhea") + 34, 0); },
         "no long horizontal metrics"},
        {"no hmtx", [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "hmtx")], "xxxx", 4); },
         "no hmtx table"},
        {"no glyf", [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "glyf")], "xxxx", 4); },
         "neither glyf nor CFF outlines"},
        {"an indexToLocFormat of 2",
         [](std::vector<uint8_t> &b) { put16(b, table_at(b, "head") + 50, 2); },
         "an indexToLocFormat other than 0 or 1"},
        {"no loca", [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "loca")], "xxxx", 4); },
         "no loca table"},
    };
    for (const refused_mend &m : cases) {
        std::vector<uint8_t> b = font;
        m.apply(b);
        EXPECT_STREQ(refusal_of(b), m.refusal) << m.what;
    }
}

// The glyphs of b's glyf table that are composites, with their components.
std::vector<std::pair<int, std::vector<int>>> composites(const std::vector<uint8_t> &b)
{
    std::vector<std::pair<int, std::vector<int>>> out;
    for (int g = 0, n = (int)be16(b, table_at(b, "maxp") + 4); g < n; g++) {
        size_t p = glyph_at(b, g);
        if (glyph_at(b, g + 1) == p || (int16_t)be16(b, p) >= 0)
            continue;
        std::vector<int> parts;
        for (unsigned int flags = 0x20; flags & 0x20;) { // more components
            flags = be16(b, p + 10);
            parts.push_back((int)be16(b, p + 12));
            p += 4 + (flags & 1 ? 4 : 2) +
                 (flags & 8      ? 2
                  : flags & 0x40 ? 4
                  : flags & 0x80 ? 8
                                 : 0);
        }
        out.push_back({g, parts});
    }
    return out;
}

// The glyphs given and every composite that holds one of them, however deep.
std::vector<int> with_composites(const std::vector<uint8_t> &b, std::set<int> unsafe)
{
    const auto all = composites(b);
    for (size_t before = 0; before != unsafe.size();) {
        before = unsafe.size();
        for (const auto &[g, parts] : all)
            for (int c : parts)
                if (unsafe.count(c))
                    unsafe.insert(g);
    }
    return {unsafe.begin(), unsafe.end()};
}

// The glyphs unsafe in a corrupted copy of the test font, which must pass.
std::vector<int> unsafe_glyphs(const std::vector<uint8_t> &b)
{
    font_safety s;
    font_check_stats stats;
    EXPECT_TRUE(::font_check(b.data(), (int32_t)b.size(), &s, &stats)) << s.refusal;
    std::vector<int> out;
    for (size_t g = 0; g < s.glyph_ok.size(); g++)
        if (!s.glyph_ok[g])
            out.push_back((int)g);
    EXPECT_EQ(out.size(), stats.unsafe_glyphs);
    return out;
}

// The points of glyph idx of b (a simple glyph): where its flags and its x
// coordinates start, and how many it has.
struct simple_points {
    size_t flags, xs, n;
};
simple_points points_of(const std::vector<uint8_t> &b, int idx)
{
    const size_t g = glyph_at(b, idx);
    const unsigned int contours = be16(b, g);
    EXPECT_GT(contours, 0u) << "glyph " << idx << " is not a simple glyph";
    EXPECT_LT(contours, 0x8000u) << "glyph " << idx << " is not a simple glyph";
    const size_t n = be16(b, g + 10 + 2 * (contours - 1)) + 1;
    const size_t flags = g + 10 + 2 * contours + 2 + be16(b, g + 10 + 2 * contours);
    size_t p = flags;
    for (size_t i = 0; i < n;) {
        const uint8_t fl = b[p++];
        i += 1 + (fl & 8 ? b[p++] : 0);
    }
    return {flags, p, n};
}

// e's first point moved to x = 32752: e alone is safe.
void move_e_far(std::vector<uint8_t> &b)
{
    const simple_points e = points_of(b, glyph_index(b, 'e'));
    ASSERT_EQ(b[e.flags] & 0x12, 0) << "e's first x is not two bytes";
    put16(b, e.xs, 0x7FF0);
}

// One corruption of the test font that it passes, and the glyphs it makes
// unsafe (found in the font before the corruption).
struct glyph_mend {
    const char *what;
    void (*apply)(std::vector<uint8_t> &);
    std::vector<int> (*unsafe)(const std::vector<uint8_t> &font);
};

int glyph_count(const std::vector<uint8_t> &b) { return (int)be16(b, table_at(b, "maxp") + 4); }
bool long_loca(const std::vector<uint8_t> &b) { return b[table_at(b, "head") + 51] == 1; }
std::vector<int> none(const std::vector<uint8_t> &) { return {}; }

// Faults of one glyph, or of a table no glyph needs: the font passes, and
// only the glyphs concerned are unsafe (with the composites that hold them).
TEST(FontCheck, GlyphFaultsMakeOnlyThoseGlyphsUnsafe)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    const glyph_mend cases[] = {
        {"a loca entry past glyf: glyph 20 ends and 21 starts there",
         [](std::vector<uint8_t> &b) {
             const size_t loca = table_at(b, "loca");
             if (long_loca(b))
                 put32(b, loca + 4 * 21, 0x00ffffff);
             else
                 put16(b, loca + 2 * 21, 0xffff);
         },
         [](const std::vector<uint8_t> &b) {
             return with_composites(b, {20, 21});
         }},
        {"a composite glyph that contains itself",
         [](std::vector<uint8_t> &b) {
             const int e = glyph_index(b, 0xE9);
             const size_t g = glyph_at(b, e);
             ASSERT_EQ(b[g] & 0x80, 0x80) << "é is not a composite glyph";
             put16(b, g + 12, (unsigned int)e); // its first component
         },
         [](const std::vector<uint8_t> &b) { return with_composites(b, {glyph_index(b, 0xE9)}); }},
        {"a simple glyph with more points than it holds",
         [](std::vector<uint8_t> &b) {
             const size_t g = glyph_at(b, glyph_index(b, 'A'));
             const unsigned int contours = be16(b, g);
             ASSERT_GT(contours, 0u);
             b[g + 10 + 2 * (contours - 1)] = 0xff; // the last contour's end point
         },
         [](const std::vector<uint8_t> &b) { return with_composites(b, {glyph_index(b, 'A')}); }},
        // Found by fuzzing.
        {"a simple glyph whose flags fit but whose coordinates run past it",
         [](std::vector<uint8_t> &b) {
             const int at = glyph_index(b, '@');
             const simple_points p = points_of(b, at);
             const size_t end = glyph_at(b, at + 1);
             ASSERT_LE(p.flags + p.n, end);
             ASSERT_GT(p.flags + 5 * p.n, end) << "the coordinates would still fit";
             memset(&b[p.flags], 0, p.n); // every flag "two-byte x and y, no repeat"
         },
         [](const std::vector<uint8_t> &b) { return with_composites(b, {glyph_index(b, '@')}); }},
        {"e's first point at x = 32752, within 16 bits", move_e_far, none},
        // stb_truetype's float to short conversion would be undefined; found
        // by fuzzing.
        {"and é's e component moved by 100, past them",
         [](std::vector<uint8_t> &b) {
             move_e_far(b);
             const size_t c = glyph_at(b, glyph_index(b, 0xE9));
             ASSERT_EQ(be16(b, c + 12), (unsigned int)glyph_index(b, 'e'))
                 << "é's first component is not e";
             ASSERT_EQ(be16(b, c + 10) & 3, 2u) << "é's first component has no byte offsets";
             b[c + 14] = 100;
         },
         [](const std::vector<uint8_t> &b) { return with_composites(b, {glyph_index(b, 0xE9)}); }},
        {"the last glyph's loca entry missing",
         [](std::vector<uint8_t> &b) {
             const size_t rec = record_of(b, "loca");
             put32(b, rec + 12, be32(b, rec + 12) - (long_loca(b) ? 4 : 2));
         },
         [](const std::vector<uint8_t> &b) { return std::vector<int>{glyph_count(b) - 1}; }},
        {"hmtx without the last glyph's lsb",
         [](std::vector<uint8_t> &b) {
             ASSERT_LT((int)be16(b, table_at(b, "hhea") + 34), glyph_count(b))
                 << "every glyph has a long metric";
             put32(b, record_of(b, "hmtx") + 12, be32(b, record_of(b, "hmtx") + 12) - 2);
         },
         [](const std::vector<uint8_t> &b) { return std::vector<int>{glyph_count(b) - 1}; }},
        {"more glyphs than loca and hmtx hold",
         [](std::vector<uint8_t> &b) { put16(b, table_at(b, "maxp") + 4, 0xffff); },
         [](const std::vector<uint8_t> &b) {
             std::vector<int> all;
             for (int g = glyph_count(b); g < 0xffff; g++)
                 all.push_back(g);
             return all;
         }},
        {"a table stb_truetype never reads, past the end",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "name") + 12, 0x7fffffff); }, none},
    };
    for (const glyph_mend &m : cases) {
        std::vector<uint8_t> b = font;
        m.apply(b);
        EXPECT_EQ(unsafe_glyphs(b), m.unsafe(font)) << m.what;
    }
}

// The format 4 subtable's U+FFFF segment pointing past the cmap: that
// lookup is unsafe, the others are checked one by one and are safe.
TEST(FontCheck, TheFfffSegmentIsCheckedPerCodePoint)
{
    std::vector<uint8_t> b = read_bytes(TEST_FONT);
    const size_t sub = only_format4_cmap(b);
    font_safety s;
    ASSERT_TRUE(::font_check(b.data(), (int32_t)b.size(), &s));
    EXPECT_FALSE(s.cmap.per_code);
    const unsigned int segs = be16(b, sub + 6) / 2;
    put16(b, sub + 14 + 6 * segs + 2 + 2 * (segs - 1), 0xFFF0);
    ASSERT_TRUE(::font_check(b.data(), (int32_t)b.size(), &s)) << s.refusal;
    EXPECT_TRUE(s.cmap.per_code);
    EXPECT_FALSE(font_cmap_safe(s.cmap, b.data(), 0xFFFF));
    for (unsigned int cp : {0x20u, 0x41u, 0xE9u, 0x416u, 0xFFFEu, 0x10000u, 0x10FFFFu})
        EXPECT_TRUE(font_cmap_safe(s.cmap, b.data(), cp)) << std::hex << cp;
}

TEST(FontCheck, ACollectionIsCheckedAtItsFirstFont)
{
    const std::vector<uint8_t> font = read_bytes(TEST_FONT);
    const std::vector<uint8_t> ttc = make_collection({font});
    font_safety s;
    font_check_stats stats;
    ASSERT_TRUE(::font_check(ttc.data(), (int32_t)ttc.size(), &s, &stats)) << s.refusal;
    EXPECT_EQ(s.start, stbtt_GetFontOffsetForIndex(ttc.data(), 0));
    EXPECT_GT(s.start, 0);
    EXPECT_EQ(stats.unsafe_glyphs, 0u);
    const refused_mend cases[] = {
        {"the first font past the end",
         [](std::vector<uint8_t> &b) { put32(b, 12, (uint32_t)b.size()); },
         "the collection's first font lies past the end"},
        {"a version stb_truetype does not know",
         [](std::vector<uint8_t> &b) { put32(b, 4, 0x00030000); },
         "neither a font nor a font collection"},
        {"no fonts", [](std::vector<uint8_t> &b) { put32(b, 8, 0); },
         "neither a font nor a font collection"},
        {"no room for the first offset", [](std::vector<uint8_t> &b) { b.resize(15); },
         "neither a font nor a font collection"},
    };
    for (const refused_mend &m : cases) {
        std::vector<uint8_t> b = ttc;
        m.apply(b);
        EXPECT_STREQ(refusal_of(b), m.refusal) << m.what;
    }
}

const char *const cff_seeds[] = {SOURCE_DIR "/fuzz/corpus/font/cff_subset.otf",
                                 SOURCE_DIR "/fuzz/corpus/font/cff_cid.otf"};

// The CFF seeds (subsets of Karla and of Noto Sans CJK, a CID-keyed font):
// every glyph safe, and stb_truetype's buffers bounded by the table.
TEST(FontCheck, CffFontsPassAndTheirBuffersAreBounded)
{
    for (const char *seed : cff_seeds) {
        std::vector<uint8_t> b = read_bytes(seed);
        ASSERT_FALSE(b.empty()) << seed;
        font_safety s;
        font_check_stats stats;
        ASSERT_TRUE(::font_check(b.data(), (int32_t)b.size(), &s, &stats))
            << seed << ": " << s.refusal;
        EXPECT_TRUE(s.cff);
        EXPECT_EQ(stats.unsafe_glyphs, 0u) << seed;
        EXPECT_GT(stats.cff_ops, 0u);
        EXPECT_GT(stats.cff_glyph_ops, 0u);
        EXPECT_LE(stats.cff_glyph_ops, stats.cff_ops);
        stbtt_fontinfo info;
        ASSERT_TRUE(stbtt_InitFont(&info, b.data(), 0));
        EXPECT_EQ(info.cff.size, 512 * 1024 * 1024); // stb_truetype's own
        ASSERT_TRUE(font_bound_cff(s, &info)) << seed;
        EXPECT_EQ((uint64_t)info.cff.size, s.cff_len);
        EXPECT_EQ(info.cff.data, b.data() + table_at(b, "CFF "));
        for (const stbtt__buf *buf :
             {&info.charstrings, &info.gsubrs, &info.subrs, &info.fontdicts, &info.fdselect}) {
            if (buf->size) {
                EXPECT_LE(buf->data + buf->size, info.cff.data + info.cff.size) << seed;
            }
        }
    }
}

TEST(FontCheck, CffStructureFaultsAreRefused)
{
    const std::vector<uint8_t> font = read_bytes(cff_seeds[0]);
    const refused_mend cases[] = {
        {"the INDEXes past the table",
         [](std::vector<uint8_t> &b) { put32(b, record_of(b, "CFF ") + 12, 6); },
         "the CFF header or name INDEX runs past the table"},
        {"the name INDEX's offSize 5: stb_truetype asserts",
         [](std::vector<uint8_t> &b) {
             const size_t cff = table_at(b, "CFF ");
             b[cff + b[cff + 2] + 2] = 5;
         },
         "the CFF header or name INDEX runs past the table"},
        {"no CFF table",
         [](std::vector<uint8_t> &b) { memcpy(&b[record_of(b, "CFF ")], "xxxx", 4); },
         "neither glyf nor CFF outlines"},
    };
    for (const refused_mend &m : cases) {
        std::vector<uint8_t> b = font;
        m.apply(b);
        EXPECT_STREQ(refusal_of(b), m.refusal) << m.what;
    }
    // Too long for stb_truetype's int offsets, whatever it holds.
    font_safety s;
    font_checks::cff_font cf;
    EXPECT_STREQ(font_checks::check_cff(font_bytes{font.data(), font.size()},
                                        font_table{0, 0x40000000}, &s, &cf),
                 "a CFF table of 1 GiB or more");
}

// A cmap table of one encoding record, (platform, encoding), leading to
// the subtable sub right after it.
std::vector<uint8_t> cmap_of(const std::vector<uint8_t> &sub, unsigned int platform = 0,
                             unsigned int encoding = 3)
{
    std::vector<uint8_t> t;
    push16(t, 0); // version
    push16(t, 1); // numTables
    push16(t, platform);
    push16(t, encoding);
    push32(t, 12);
    t.insert(t.end(), sub.begin(), sub.end());
    return t;
}

// A format 0 subtable whose length field says length, holding codes bytes.
std::vector<uint8_t> format0(unsigned int length, size_t codes)
{
    std::vector<uint8_t> s;
    push16(s, 0);
    push16(s, length);
    push16(s, 0); // language
    s.resize(s.size() + codes, 1);
    return s;
}

// A format 6 subtable of entryCount count, holding ids glyph ids.
std::vector<uint8_t> format6(unsigned int count, unsigned int ids)
{
    std::vector<uint8_t> s;
    for (unsigned int v : {6u, 10 + 2 * ids, 0u, 0x41u, count}) // length, language, firstCode
        push16(s, v);
    for (unsigned int i = 0; i < ids; i++)
        push16(s, 1 + i);
    return s;
}

// A format 12 (or 13) subtable of numGroups count, holding groups groups.
std::vector<uint8_t> format12(unsigned int format, uint32_t count, unsigned int groups)
{
    std::vector<uint8_t> s;
    push16(s, format);
    push16(s, 0);
    push32(s, 16 + 12 * groups);
    push32(s, 0); // language
    push32(s, count);
    for (unsigned int i = 0; i < groups; i++)
        for (uint32_t v : {0x41u + 10 * i, 0x41u + 10 * i + 9, 1u})
            push32(s, v);
    return s;
}

// A format 4 subtable of the segments [start, end] (idDelta 1 each), with
// each segment's idRangeOffset and stb_truetype's search fields as given.
struct segment {
    unsigned int start, end, range_offset;
};
std::vector<uint8_t> format4(const std::vector<segment> &segs, unsigned int search_range,
                             unsigned int selector, unsigned int shift)
{
    std::vector<uint8_t> s;
    const unsigned int n = (unsigned int)segs.size();
    for (unsigned int v : {4u, 16 + 8 * n, 0u, 2 * n, search_range, selector, shift})
        push16(s, v);
    for (const segment &g : segs)
        push16(s, g.end);
    push16(s, 0); // reservedPad
    for (const segment &g : segs)
        push16(s, g.start);
    for (size_t i = 0; i < segs.size(); i++)
        push16(s, 1); // idDelta
    for (const segment &g : segs)
        push16(s, g.range_offset);
    return s;
}

struct cmap_case {
    const char *what;
    std::vector<uint8_t> (*table)();
    const char *refusal;       // or null
    bool per_code;             // each lookup to be checked
    unsigned int unsafe, safe; // code points whose lookups leave the table or not (or 0)
};

// The cmap check on tables of a few dozen bytes: the subtable stb_truetype
// picks, format by format.
TEST(FontCheck, CmapSubtablesFormatByFormat)
{
    const cmap_case cases[] = {
        {"format 0", [] { return cmap_of(format0(262, 256)); }, nullptr, false, 0, 0},
        {"format 0 longer than its table", [] { return cmap_of(format0(262, 100)); },
         "cmap format 0 longer than its table", false, 0, 0},
        {"format 6", [] { return cmap_of(format6(3, 3)); }, nullptr, false, 0, 0},
        {"format 6 with more entries than it holds", [] { return cmap_of(format6(100, 3)); },
         "cmap format 6 longer than its table", false, 0, 0},
        {"format 12", [] { return cmap_of(format12(12, 2, 2), 3, 10); }, nullptr, false, 0, 0},
        {"format 12 with more groups than it holds", [] { return cmap_of(format12(12, 3, 2)); },
         "cmap format 12 or 13 longer than its table", false, 0, 0},
        {"format 13 with 2^32 - 1 groups", [] { return cmap_of(format12(13, 0xffffffff, 1)); },
         "cmap format 12 or 13 longer than its table", false, 0, 0},
        {"format 4",
         [] {
             return cmap_of(format4({{0x41, 0x5A, 0}, {0xFFFF, 0xFFFF, 0}}, 4, 1, 0));
         },
         nullptr, false, 0, 0},
        {"format 4 of no segments", [] { return cmap_of(format4({}, 0, 0, 0)); }, nullptr, true,
         0x41, 0x10000},
        {"format 4 whose U+FFFF segment points past the table",
         [] {
             return cmap_of(format4({{0x41, 0x5A, 0}, {0xFFFF, 0xFFFF, 0x1000}}, 4, 1, 0));
         },
         nullptr, true, 0xFFFF, 0x41},
        // A search range larger than the segments: not proven safe, each
        // lookup checked (these stay inside).
        {"format 4 with a searchRange beyond its segments",
         [] {
             return cmap_of(format4({{0x41, 0x5A, 0}, {0xFFFF, 0xFFFF, 0}}, 8, 2, 0));
         },
         nullptr, true, 0, 0x41},
        {"format 4 with only its first 10 bytes",
         [] {
             std::vector<uint8_t> t = cmap_of(format4({{0xFFFF, 0xFFFF, 0}}, 2, 0, 0));
             t.resize(12 + 10);
             return t;
         },
         "cmap format 4 header past the table", false, 0, 0},
        {"format 2",
         [] {
             return cmap_of({0, 2, 0, 6, 0, 0});
         },
         "a cmap subtable format stb_truetype cannot read", false, 0, 0},
        {"a Microsoft symbol subtable only", [] { return cmap_of(format0(262, 256), 3, 0); },
         "no Unicode cmap subtable", false, 0, 0},
        {"a Macintosh subtable only", [] { return cmap_of(format0(262, 256), 1, 0); },
         "no Unicode cmap subtable", false, 0, 0},
        {"the last Unicode record read: a format 0, then a format 2",
         [] {
             std::vector<uint8_t> t;
             for (unsigned int v : {0u, 2u, 0u, 3u})
                 push16(t, v);
             push32(t, 20);
             push16(t, 3);
             push16(t, 1);
             push32(t, 20 + 262);
             const std::vector<uint8_t> f0 = format0(262, 256);
             t.insert(t.end(), f0.begin(), f0.end());
             for (unsigned int v : {2u, 6u, 0u})
                 push16(t, v);
             return t;
         },
         "a cmap subtable format stb_truetype cannot read", false, 0, 0},
        {"more records than the table holds",
         [] {
             std::vector<uint8_t> t = cmap_of(format0(262, 256));
             put16(t, 2, 40);
             return t;
         },
         "cmap encoding records past the table", false, 0, 0},
        {"a subtable offset past the table",
         [] {
             std::vector<uint8_t> t = cmap_of(format0(262, 256));
             put32(t, 8, 1000);
             return t;
         },
         "the Unicode cmap subtable lies past the table", false, 0, 0},
        {"a table of 2 bytes",
         [] {
             return std::vector<uint8_t>{0, 0};
         },
         "no cmap table", false, 0, 0},
    };
    for (const cmap_case &c : cases) {
        const std::vector<uint8_t> t = c.table();
        font_cmap_check check;
        const char *why = font_checks::check_cmap(font_bytes{t.data(), t.size()},
                                                  font_table{0, t.size()}, &check);
        EXPECT_STREQ(why, c.refusal) << c.what;
        EXPECT_EQ(check.per_code, c.per_code) << c.what;
        if (c.unsafe) {
            EXPECT_FALSE(font_cmap_safe(check, t.data(), c.unsafe)) << c.what;
        }
        if (c.safe) {
            EXPECT_TRUE(font_cmap_safe(check, t.data(), c.safe)) << c.what;
        }
    }
}

// Each lookup in a format 4 subtable not proven safe stays inside the table:
// its first `len` bytes, followed in memory by bytes of 0xFF not its own (a
// read of them would find the code point in no segment). Each case's code
// point's lookup would read past the table.
TEST(FontCheck, Format4LookupsStayInsideTheTable)
{
    // The subtable at 12, its segment ends at 26: 2 segments, 44 bytes.
    const std::vector<segment> segs = {{0x41, 0x5A, 0}, {0xFFFF, 0xFFFF, 0}};
    const struct {
        const char *what;
        void (*edit)(std::vector<uint8_t> &);
        size_t len;
        unsigned int code;
    } cases[] = {
        {"segCountX2 of 100 segments in room for 2",
         [](std::vector<uint8_t> &t) { put16(t, 12 + 6, 200); }, 44, 0x41},
        {"a rangeShift past the table", [](std::vector<uint8_t> &t) { put16(t, 12 + 12, 2000); },
         44, 0x41},
        {"a searchRange of 2^15 - 1 over 15 levels",
         [](std::vector<uint8_t> &t) { put16(t, 12 + 8, 0xFFFE), put16(t, 12 + 10, 15); }, 44, 0},
        {"the table cut before idRangeOffset", [](std::vector<uint8_t> &) {}, 26 + 14, 0x41},
        {"the table cut inside idDelta", [](std::vector<uint8_t> &) {}, 26 + 11, 0x41},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> t = cmap_of(format4(segs, 4, 1, 0));
        ASSERT_EQ(t.size(), 44u);
        c.edit(t);
        t.resize(t.size() + 0x10000, 0xFF);
        font_cmap_check check;
        EXPECT_EQ(
            font_checks::check_cmap(font_bytes{t.data(), c.len}, font_table{0, c.len}, &check),
            nullptr)
            << c.what;
        EXPECT_TRUE(check.per_code) << c.what;
        EXPECT_FALSE(font_cmap_safe(check, t.data(), c.code)) << c.what;
    }
}

// Glyph outlines for the glyf check: loca (long offsets) and glyf in one
// buffer, loca after 4 bytes (an offset of 0 stands for no table).
struct outlines {
    std::vector<uint8_t> bytes;
    font_table loca, glyf;
    size_t glyphs;
};

outlines outlines_of(const std::vector<std::vector<uint8_t>> &glyphs)
{
    outlines o{std::vector<uint8_t>(4, 0), {}, {}, glyphs.size()};
    o.loca = {4, 4 * (glyphs.size() + 1)};
    uint32_t at = 0;
    push32(o.bytes, at);
    for (const std::vector<uint8_t> &g : glyphs)
        push32(o.bytes, at += (uint32_t)g.size());
    o.glyf = {o.bytes.size(), at};
    for (const std::vector<uint8_t> &g : glyphs)
        o.bytes.insert(o.bytes.end(), g.begin(), g.end());
    return o;
}

// A simple glyph: contours ending at the points given, then the flags and
// coordinates as bytes (no instructions).
std::vector<uint8_t> simple(const std::vector<unsigned int> &ends,
                            const std::vector<uint8_t> &flags_and_coords)
{
    std::vector<uint8_t> g;
    push16(g, (unsigned int)ends.size());
    g.resize(10, 0); // the box
    for (unsigned int e : ends)
        push16(g, e);
    push16(g, 0);
    g.insert(g.end(), flags_and_coords.begin(), flags_and_coords.end());
    return g;
}

// Three points on the curve, each a byte of x and of y, moving up and right.
const std::vector<uint8_t> triangle = simple({2}, {0x37, 0x37, 0x37, 0, 10, 0, 0, 0, 10});
// One point on the curve at (x, 0): x two bytes, y the same as before.
std::vector<uint8_t> point_at(unsigned int x)
{
    return simple({0}, {0x21, (uint8_t)(x >> 8), (uint8_t)x});
}

// A composite glyph of components {glyph, flags, arguments and transform}.
struct component {
    unsigned int glyph, flags;
    std::vector<uint8_t> tail;
};
constexpr unsigned int xy = 0x0002, words = 0x0001, scale = 0x0008;
std::vector<uint8_t> composite(const std::vector<component> &parts)
{
    std::vector<uint8_t> g;
    push16(g, 0xffff); // numberOfContours -1
    g.resize(10, 0);
    for (size_t i = 0; i < parts.size(); i++) {
        push16(g, parts[i].flags | (i + 1 < parts.size() ? 0x0020 : 0)); // more components
        push16(g, parts[i].glyph);
        g.insert(g.end(), parts[i].tail.begin(), parts[i].tail.end());
    }
    return g;
}
component of(unsigned int glyph) { return {glyph, xy, {0, 0}}; }

struct glyf_case {
    const char *what;
    outlines (*make)();
    std::vector<int> unsafe;
};

// The glyf check on outlines of a few dozen bytes: which glyphs it finds
// unsafe, each fault by itself.
TEST(FontCheck, GlyfOutlinesGlyphByGlyph)
{
    const glyf_case cases[] = {
        {"a triangle, an empty glyph and a composite of both",
         [] {
             return outlines_of({triangle, {}, composite({of(0), of(1)})});
         },
         {}},
        {"contour end points that do not increase",
         [] {
             return outlines_of({simple({2, 1}, {0x37, 0x37, 0x37, 0, 10, 0, 0, 0, 10})});
         },
         {0}},
        {"flags past the glyph", [] { return outlines_of({simple({2}, {0x37})}); }, {0}},
        {"a repeat count past the glyph", [] { return outlines_of({simple({2}, {0x3F})}); }, {0}},
        {"coordinates past the glyph",
         [] {
             return outlines_of({simple({2}, {1, 1, 1, 0, 0})});
         },
         {0}},
        {"a contour that starts off the curve on its last point",
         [] {
             return outlines_of({simple({0}, {0x36, 0, 0})});
         },
         {0}},
        {"a glyph shorter than its header",
         [] {
             return outlines_of({triangle, {0, 1, 0, 0}});
         },
         {1}},
        {"a glyph past glyf",
         [] {
             outlines o = outlines_of({triangle, triangle});
             o.glyf.len -= 1;
             return o;
         },
         {1}},
        {"the last glyph's loca entry missing",
         [] {
             outlines o = outlines_of({triangle, triangle});
             o.loca.len -= 4;
             return o;
         },
         {1}},
        {"a composite that contains itself",
         [] {
             return outlines_of({triangle, composite({of(1)})});
         },
         {1}},
        {"two composites that contain each other",
         [] {
             return outlines_of({triangle, composite({of(2)}), composite({of(1)})});
         },
         {1, 2}},
        {"and a composite of one of them",
         [] {
             return outlines_of({composite({of(2)}), composite({of(2)}), composite({of(1)})});
         },
         {0, 1, 2}},
        // stb_truetype asserts on point matching.
        {"a component placed by matching points",
         [] {
             return outlines_of({triangle, composite({{0, 0, {0, 0}}})});
         },
         {1}},
        {"a component's arguments past the glyph",
         [] {
             return outlines_of({triangle, composite({{0, xy | words, {0, 0}}})});
         },
         {1}},
        {"a component beyond the glyphs, drawn as nothing",
         [] {
             return outlines_of({triangle, composite({of(7)})});
         },
         {}},
        {"composites 8 deep, and one 9 deep",
         [] {
             std::vector<std::vector<uint8_t>> g{triangle};
             for (unsigned int i = 0; i < 9; i++)
                 g.push_back(composite({of(i)}));
             return outlines_of(g);
         },
         {9}},
        {"a component moved within 16 bits",
         [] {
             return outlines_of(
                 {point_at(32000), composite({{0, xy | words, {0x01, 0xF4, 0, 0}}})});
         },
         {}},
        {"a component moved past 16 bits",
         [] {
             return outlines_of(
                 {point_at(32000), composite({{0, xy | words, {0x03, 0xE8, 0, 0}}})});
         },
         {1}},
        {"a component scaled past 16 bits",
         [] {
             return outlines_of(
                 {point_at(20000), composite({{0, xy | scale, {0, 0, 0x7F, 0xFF}}})});
         },
         {1}},
    };
    for (const glyf_case &c : cases) {
        const outlines o = c.make();
        std::shared_ptr<font_checks::glyf_outlines> glyf;
        ASSERT_EQ(font_checks::check_loca(font_bytes{o.bytes.data(), o.bytes.size()}, o.loca,
                                          o.glyf, 1, o.glyphs, &glyf),
                  nullptr)
            << c.what;
        std::vector<int> unsafe;
        uint64_t most_work = 0;
        for (uint32_t g = 0; g < o.glyphs; g++)
            if (!font_checks::glyf_glyph_safe(*glyf, g, &most_work))
                unsafe.push_back((int)g);
        EXPECT_EQ(unsafe, c.unsafe) << c.what;
    }
    const outlines o = outlines_of({triangle});
    std::shared_ptr<font_checks::glyf_outlines> glyf;
    const font_bytes f{o.bytes.data(), o.bytes.size()};
    EXPECT_STREQ(font_checks::check_loca(f, o.loca, o.glyf, 2, 1, &glyf),
                 "an indexToLocFormat other than 0 or 1");
    EXPECT_STREQ(font_checks::check_loca(f, font_table{}, o.glyf, 1, 1, &glyf), "no loca table");
    ASSERT_EQ(font_checks::check_loca(f, o.loca, o.glyf, 1, 1, &glyf), nullptr);
    uint64_t most_work = 0;
    EXPECT_TRUE(font_checks::glyf_glyph_safe(*glyf, 0, &most_work));
}

// A CFF INDEX (offSize 2) of the items given.
std::vector<uint8_t> cff_index(const std::vector<std::vector<uint8_t>> &items)
{
    std::vector<uint8_t> b;
    push16(b, (unsigned int)items.size());
    if (items.empty())
        return b;
    b.push_back(2);
    unsigned int at = 1;
    push16(b, at);
    for (const std::vector<uint8_t> &item : items)
        push16(b, at += (unsigned int)item.size());
    for (const std::vector<uint8_t> &item : items)
        b.insert(b.end(), item.begin(), item.end());
    return b;
}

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
TEST(FontCheck, CharstringsGlyphByGlyph)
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

} // namespace
