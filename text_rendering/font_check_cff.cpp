// The CFF table as stbtt_InitFont reads it: the header, the name, Top DICT,
// string and global subroutine INDEXes, the Top DICT's CharStrings,
// CharstringType, FDArray and FDSelect, and the Private DICT's Subrs; and
// the INDEX and DICT readers stbtt__cff_* and stbtt__dict_* that the
// charstring walk shares. Refused: a table of 1 GiB or more, any read, seek
// or range past the table (stb_truetype's buffer over it is 512 MiB long),
// an INDEX offSize outside 1 to 4 or an index beyond its count (it asserts),
// charstrings of a type other than 2, no CharStrings, and a CID-keyed font
// without FDSelect. Past stbtt_InitFont, font_bound_cff holds stb_truetype's
// CFF buffers to the table's length.
#include <climits>
#include <stb/stb_truetype.h>

#include "font_check_internal.h"

namespace font_checks {

namespace {

// Top DICT and Private DICT operators stb_truetype reads.
namespace cff {
constexpr int charstrings = 17, private_dict = 18, subrs = 19;
constexpr int charstring_type = 0x100 | 6, fd_array = 0x100 | 36, fd_select = 0x100 | 37;
} // namespace cff

} // namespace

cbuf cff_reader::range(const cbuf &b, int64_t o, int64_t s)
{
    if (o < 0 || s < 0 || o > b.size || s > b.size - o) {
        bad |= b.whole; // stb_truetype's would lie past the table
        return {};
    }
    return {b.data + o, 0, (int)s, false};
}

cbuf cff_reader::get_index(cbuf &b)
{
    const int start = b.cursor;
    const uint32_t count = get16(b);
    if (count) {
        const int offsize = get8(b);
        if (offsize < 1 || offsize > 4)
            bad = true;
        skip(b, (int64_t)offsize * count);
        skip(b, (int32_t)(get(b, offsize) - 1));
    }
    return range(b, start, b.cursor - start);
}

void cff_reader::skip_operand(cbuf &b)
{
    if (peek8(b) == 30) {
        skip(b, 1);
        while (b.cursor < b.size) {
            const int v = get8(b);
            if ((v & 0xF) == 0xF || (v >> 4) == 0xF)
                break;
        }
    } else {
        cff_int(b);
    }
}

cbuf cff_reader::dict_get(cbuf &b, int key)
{
    seek(b, 0);
    ops += (uint64_t)b.size;
    while (b.cursor < b.size && !bad) {
        const int start = b.cursor;
        while (peek8(b) >= 28 && !bad)
            skip_operand(b);
        const int end = b.cursor;
        int op = get8(b);
        if (op == 12)
            op = get8(b) | 0x100;
        if (op == key)
            return range(b, start, end - start);
    }
    return range(b, 0, 0);
}

void cff_reader::dict_get_ints(cbuf &b, int key, int outcount, uint32_t *out)
{
    cbuf operands = dict_get(b, key);
    for (int i = 0; i < outcount && operands.cursor < operands.size; i++)
        out[i] = cff_int(operands);
}

int cff_reader::index_count(cbuf &b)
{
    seek(b, 0);
    return (int)get16(b);
}

cbuf cff_reader::index_get(cbuf b, int i)
{
    seek(b, 0);
    const int count = (int)get16(b), offsize = get8(b);
    if (i < 0 || i >= count || offsize < 1 || offsize > 4) {
        bad = true; // stb_truetype asserts
        return {};
    }
    skip(b, (int64_t)i * offsize);
    const int start = (int)get(b, offsize), end = (int)get(b, offsize);
    // Formed in int by stb_truetype: overflow is undefined.
    const int64_t at = 2 + (int64_t)(count + 1) * offsize + start, n = (int64_t)end - start;
    if (at > INT_MAX || n < INT_MIN || n > INT_MAX) {
        bad = true;
        return {};
    }
    return range(b, at, n);
}

cbuf cff_reader::get_subrs(cbuf cff, cbuf fontdict)
{
    uint32_t subrsoff = 0, private_loc[2] = {0, 0};
    dict_get_ints(fontdict, cff::private_dict, 2, private_loc);
    if (!private_loc[1] || !private_loc[0])
        return {};
    cbuf pdict = range(cff, (int32_t)private_loc[1], (int32_t)private_loc[0]);
    dict_get_ints(pdict, cff::subrs, 1, &subrsoff);
    if (!subrsoff)
        return {};
    seek(cff, (int32_t)(private_loc[1] + subrsoff));
    return get_index(cff);
}

namespace {

// stbtt_InitFont's reading of the CFF table t, on the table's own length:
// null with the buffers in *out when every read stays inside the table.
const char *cff_init(const font_bytes &f, font_table t, cff_font *out)
{
    if (t.len >= 0x40000000)
        return "a CFF table of 1 GiB or more";
    cff_reader r;
    const cbuf cff{f.p + t.off, 0, (int)t.len, true};
    cbuf b = cff;
    r.skip(b, 2);
    r.seek(b, r.get8(b)); // hdrsize
    r.get_index(b);       // name INDEX
    cbuf topdictidx = r.get_index(b);
    if (r.bad)
        return "the CFF header or name INDEX runs past the table";
    cbuf topdict = r.index_get(topdictidx, 0);
    r.get_index(b); // string INDEX
    const cbuf gsubrs = r.get_index(b);
    uint32_t cstype = 2, charstrings = 0, fdarrayoff = 0, fdselectoff = 0;
    r.dict_get_ints(topdict, cff::charstrings, 1, &charstrings);
    r.dict_get_ints(topdict, cff::charstring_type, 1, &cstype);
    r.dict_get_ints(topdict, cff::fd_array, 1, &fdarrayoff);
    r.dict_get_ints(topdict, cff::fd_select, 1, &fdselectoff);
    const cbuf subrs = r.get_subrs(b, topdict);
    if (r.bad)
        return "the CFF Top DICT, string INDEX, global or private subroutines run past the table";
    if (cstype != 2)
        return "CFF charstrings of a type other than 2";
    if (charstrings == 0)
        return "no CFF CharStrings";
    cbuf fontdicts{}, fdselect{};
    if (fdarrayoff) {
        if (!fdselectoff)
            return "a CID-keyed CFF font without FDSelect";
        r.seek(b, (int32_t)fdarrayoff);
        fontdicts = r.get_index(b);
        fdselect = r.range(b, (int32_t)fdselectoff, (int64_t)b.size - (int32_t)fdselectoff);
    }
    r.seek(b, (int32_t)charstrings);
    const cbuf cs = r.get_index(b);
    if (r.bad)
        return "the CFF CharStrings, FDArray or FDSelect run past the table";
    // Past stbtt_InitFont, stb_truetype reads them as ordinary buffers.
    *out = {cff, cs, gsubrs, subrs, fontdicts, fdselect};
    out->cff.whole = false;
    return nullptr;
}

} // namespace

const char *check_cff(const font_bytes &f, font_table t, font_safety *out, cff_font *cf)
{
    if (const char *why = cff_init(f, t, cf))
        return why;
    auto range_of = [&](const cbuf &b) {
        return font_safety::range{b.data ? (int32_t)(b.data - cf->cff.data) : 0, b.size};
    };
    out->cff = true;
    out->cff_off = t.off;
    out->cff_len = t.len;
    out->charstrings = range_of(cf->charstrings);
    out->gsubrs = range_of(cf->gsubrs);
    out->subrs = range_of(cf->subrs);
    out->fontdicts = range_of(cf->fontdicts);
    out->fdselect = range_of(cf->fdselect);
    return nullptr;
}

} // namespace font_checks

bool font_bound_cff(const font_safety &s, stbtt_fontinfo *info)
{
    if (!s.cff)
        return info->cff.size == 0;
    const uint8_t *cff = info->data + s.cff_off;
    auto same = [&](const stbtt__buf &b, font_safety::range r) {
        return r.size == 0 ? b.size == 0 : b.data == cff + r.off && b.size == r.size;
    };
    if (info->cff.data != cff || !same(info->charstrings, s.charstrings) ||
        !same(info->gsubrs, s.gsubrs) || !same(info->subrs, s.subrs) ||
        !same(info->fontdicts, s.fontdicts))
        return false;
    // stb_truetype's FDSelect runs to its 512 MiB CFF buffer's end.
    if (s.fdselect.size > 0 && info->fdselect.data != cff + s.fdselect.off)
        return false;
    info->cff.size = (int)s.cff_len;
    info->fdselect.size = s.fdselect.size;
    if (s.fdselect.size == 0)
        info->fdselect = stbtt__buf{nullptr, 0, 0};
    return true;
}
