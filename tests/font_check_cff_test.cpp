// font_check_cff.cpp: the CFF table as stbtt_InitFont reads it (the header,
// the name, Top DICT, string and global subroutine INDEXes, the Top DICT's
// CharStrings, CharstringType, FDArray and FDSelect, the Private DICT's
// Subrs), on the table's own length. Refused, each with its reason: a table
// of 1 GiB or more, any read, seek or range past the table, an INDEX offSize
// outside 1 to 4, charstrings of a type other than 2, no CharStrings, a
// CID-keyed font without FDSelect. A font that passes has stb_truetype's CFF
// buffers held to the table (font_bound_cff).
#include "fonts/font_check_fixtures.h"

#include "font_check_internal.h"

#include <sys/mman.h>

namespace {

using font_checks::font_bytes;
using font_table = font_checks::font_table;

// The CFF seeds (subsets of Karla and of Noto Sans CJK, a CID-keyed font):
// every glyph safe, and stb_truetype's buffers bounded by the table.
TEST(FontCheckCff, SeedsPassAndTheirBuffersAreBounded)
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
        stbtt_fontinfo info{};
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

// A CFF table of one glyph whose Top DICT holds `extra` after CharStrings.
std::vector<uint8_t> cff_with_top(const std::vector<uint8_t> &extra)
{
    return cff_table({{14}}, {}, extra);
}

// The one-glyph CFF table with `edit` applied; `at` in it is the
// CharStrings INDEX, `op` its offset's operand in the Top DICT.
std::vector<uint8_t> cff_edited(void (*edit)(std::vector<uint8_t> &t, size_t at, size_t op))
{
    std::vector<uint8_t> t = cff_table({{14}}, {});
    edit(t, be32(t, cff_charstrings_operand), cff_charstrings_operand);
    return t;
}

// The CFF structures stbtt_InitFont reads, each bound on both sides.
TEST(FontCheckCff, StructuresRefuseWithTheirReason)
{
    const std::vector<uint8_t> seed = read_bytes(cff_seed);
    const unsigned int glyphs = be16(seed, table_at(seed, "maxp") + 4);
    const std::vector<std::vector<uint8_t>> endchars(glyphs, {14});
    struct cff_case {
        const char *what, *refusal;
        std::vector<uint8_t> table;
    } cases[] = {
        {"the fewest structures", nullptr, cff_table(endchars, {})},
        {"a table of 6 bytes", "the CFF header or name INDEX runs past the table",
         [] {
             std::vector<uint8_t> t = cff_table({{14}}, {});
             t.resize(6);
             return t;
         }()},
        {"a name INDEX of offSize 5", "the CFF header or name INDEX runs past the table",
         [] {
             std::vector<uint8_t> t = cff_table({{14}}, {});
             t[4 + 2] = 5;
             return t;
         }()},
        {"a table of its 4-byte header only", "the CFF header or name INDEX runs past the table",
         cff_edited([](std::vector<uint8_t> &t, size_t, size_t) { t.resize(4); })},
        {"a name INDEX of offSize 0", "the CFF header or name INDEX runs past the table",
         cff_edited([](std::vector<uint8_t> &t, size_t, size_t) { t[4 + 2] = 0; })},
        {"a CharStrings INDEX of offSize 0",
         "the CFF CharStrings, FDArray or FDSelect run past the table",
         cff_edited([](std::vector<uint8_t> &t, size_t at, size_t) { t[at + 2] = 0; })},
        {"a CharStrings INDEX of offSize 5",
         "the CFF CharStrings, FDArray or FDSelect run past the table",
         cff_edited([](std::vector<uint8_t> &t, size_t at, size_t) { t[at + 2] = 5; })},
        // The operand's 29 rewritten: a real number (ended by its F
        // nibble), or the reserved byte 255.
        {"a CharStrings operand of a real number",
         "the CFF Top DICT, string INDEX, global or private subroutines run past the table",
         cff_edited([](std::vector<uint8_t> &t, size_t, size_t op) {
             t[op - 1] = 30, t[op] = 0x12, t[op + 1] = 0x34, t[op + 2] = 0x56, t[op + 3] = 0x7f;
         })},
        {"a CharStrings operand of byte 255",
         "the CFF Top DICT, string INDEX, global or private subroutines run past the table",
         cff_edited([](std::vector<uint8_t> &t, size_t, size_t op) { t[op - 1] = 255; })},
        {"charstrings of type 1", "CFF charstrings of a type other than 2",
         cff_with_top(dict_entry(1, {12, 6}))},
        {"a Private DICT past the table",
         "the CFF Top DICT, string INDEX, global or private subroutines run past the table",
         cff_with_top([] {
             std::vector<uint8_t> d = dict_entry(8, {}); // size, then offset
             const std::vector<uint8_t> at = dict_entry(0x10000, {18});
             d.insert(d.end(), at.begin(), at.end());
             return d;
         }())},
        {"a Private DICT ending a byte past the table",
         "the CFF Top DICT, string INDEX, global or private subroutines run past the table",
         [] {
             auto with_private_at = [](uint32_t at) {
                 std::vector<uint8_t> d = dict_entry(8, {}); // size, then offset
                 const std::vector<uint8_t> off = dict_entry(at, {18});
                 d.insert(d.end(), off.begin(), off.end());
                 return cff_with_top(d);
             };
             return with_private_at((uint32_t)with_private_at(0).size() - 7);
         }()},
        {"an FDArray past the table", "the CFF CharStrings, FDArray or FDSelect run past the table",
         cff_with_top([] {
             std::vector<uint8_t> d = dict_entry(0x10000, {12, 36});
             const std::vector<uint8_t> fds = dict_entry(4, {12, 37});
             d.insert(d.end(), fds.begin(), fds.end());
             return d;
         }())},
        {"an FDArray without FDSelect", "a CID-keyed CFF font without FDSelect",
         cff_with_top(dict_entry(4, {12, 36}))},
        {"CharStrings past the table",
         "the CFF CharStrings, FDArray or FDSelect run past the table",
         [] {
             std::vector<uint8_t> t = cff_table({{14}}, {});
             t[cff_charstrings_operand] = 0x10; // its offset moved on by 2^28
             return t;
         }()},
        {"no CharStrings", "no CFF CharStrings",
         [] {
             std::vector<uint8_t> t = cff_table({{14}}, {});
             const auto at = t.begin() + (long)cff_charstrings_operand;
             std::fill(at, at + 4, 0);
             return t;
         }()},
    };
    for (const cff_case &c : cases) {
        const char *why = refusal_of(with_cff(seed, c.table));
        if (c.refusal)
            EXPECT_STREQ(why, c.refusal) << c.what;
        else
            EXPECT_EQ(why, nullptr) << c.what << ": " << why;
    }
    // A table of 1 GiB, in a file of a little more: no page of it but the
    // seed's is touched.
    const size_t size = (1u << 30) + (1u << 20);
    auto *big = (uint8_t *)mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    std::vector<uint8_t> head = seed;
    ASSERT_LT(head.size(), 1u << 20);
    put32(head, record_of(head, "CFF ") + 8, 1u << 20);
    put32(head, record_of(head, "CFF ") + 12, 1u << 30);
    memcpy(big, head.data(), head.size());
    font_safety s;
    EXPECT_FALSE(font_check(big, (int32_t)size, &s));
    EXPECT_STREQ(s.refusal, "a CFF table of 1 GiB or more");
    munmap(big, size);
    // Given to the check alone: too long for stb_truetype's int offsets,
    // whatever it holds.
    font_safety too_long;
    font_checks::cff_font cf;
    EXPECT_STREQ(font_checks::check_cff(font_bytes{seed.data(), seed.size()},
                                        font_table{0, 0x40000000}, &too_long, &cf),
                 "a CFF table of 1 GiB or more");
}

} // namespace
