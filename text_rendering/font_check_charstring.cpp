// A glyph's Type 2 charstring, walked as stbtt__run_charstring runs it,
// subroutines followed, on the buffers stb_truetype keeps (bounded by the
// table), the first time the glyph's verdict is asked for. Unsafe (that glyph, drawn as glyph 0): a
// seek or skip past a buffer, an INDEX offSize outside 1 to 4 or an index beyond its count (all
// three assertions of stb_truetype's), a subroutine number that is no int, a CID-keyed glyph whose
// FDSelect names no font DICT, a coordinate that leaves 16 bits, and more
// than 2^18 operations in one glyph; past 2^27 operations walked in the font,
// every glyph not yet decided is unsafe too. What stb_truetype itself gives up on (a stack
// underflow, more than 48 operands, subroutines nested more than 10 deep, a
// reserved or unimplemented operator, no endchar) is safe: it draws nothing.
#include <algorithm>
#include <array>
#include <cmath>

#include "font_check_internal.h"

namespace font_checks {

namespace {

namespace cff {
// stb_truetype interprets a charstring with no limit on the work it does
// (subroutines may call each other ten deep, each many times): one glyph
// may take this many operations, the walks of all the font's glyphs this many.
// The most in the 829 CFF fonts of the font sweep: 21,258 in one glyph,
// 37,323,128 in a font (Noto Serif CJK, 65,535 glyphs).
constexpr uint64_t max_glyph_ops = 1 << 18;
constexpr uint64_t max_font_ops = 1 << 27;
// The coordinates stb_truetype stores in a vertex: 16-bit (it converts
// the float pen position to int, truncating, then to short).
constexpr float min_coord = -32769.0f, max_coord = 32768.0f; // both excluded
// stb_truetype's operand stack and subroutine nesting.
constexpr int max_operands = 48, max_subr_depth = 10;
} // namespace cff

// The operators of one byte, by what they do; the rest of 0 to 31 are
// reserved, and 28 and 32 to 255 push a number.
enum class op_kind : uint8_t { reserved, number, hint, move, line, curve, subr, end, escape };

constexpr std::array<op_kind, 32> op_kinds = [] {
    std::array<op_kind, 32> k{};
    // hstem, vstem, hstemhm, hintmask, cntrmask, vstemhm
    for (int op : {0x01, 0x03, 0x12, 0x13, 0x14, 0x17})
        k[op] = op_kind::hint;
    for (int op : {0x04, 0x15, 0x16}) // vmoveto rmoveto hmoveto
        k[op] = op_kind::move;
    for (int op : {0x05, 0x06, 0x07}) // rlineto hlineto vlineto
        k[op] = op_kind::line;
    for (int op : {0x08, 0x18, 0x19, 0x1A, 0x1B, 0x1E, 0x1F}) // rrcurveto ... hvcurveto
        k[op] = op_kind::curve;
    for (int op : {0x0A, 0x0B, 0x1D}) // callsubr return callgsubr
        k[op] = op_kind::subr;
    k[0x0E] = op_kind::end;    // endchar
    k[0x0C] = op_kind::escape; // two-byte operators
    k[28] = op_kind::number;   // a 16-bit integer
    return k;
}();

// What an operator leaves the walk to do: go on, end the glyph as
// stb_truetype does (safely, drawn or not), or stop at an unsafe read.
enum class step : uint8_t { go, end, unsafe };

// stbtt__run_charstring for one glyph: true when it runs without an
// assertion, undefined behaviour, a coordinate beyond 16 bits or more than
// its share of work. Whether stb_truetype then draws the glyph or gives up
// on it does not matter: either is safe. Closing a shape draws to its first
// point, already checked: it needs no step here.
struct charstring_walk {
    const cff_font &font;
    cff_reader r;
    int glyph = 0;
    float x = 0, y = 0;
    bool out_of_range = false;
    // The interpreter's state (the charstring or subroutine being read is
    // run()'s own: kept there, the compiler holds it in registers).
    float s[cff::max_operands] = {};
    int sp = 0;
    bool in_header = true, has_subrs = false;
    int maskbits = 0;
    cbuf subr_stack[cff::max_subr_depth] = {}, subrs = font.subrs;
    int subr_stack_height = 0;

    static bool fits(float v) { return v > cff::min_coord && v < cff::max_coord; }
    void point(float px, float py) { out_of_range |= !fits(px) || !fits(py); }
    void rmove_to(float dx, float dy)
    {
        x += dx;
        y += dy;
        point(x, y);
    }
    void rline_to(float dx, float dy)
    {
        x += dx;
        y += dy;
        point(x, y);
    }
    void rccurve_to(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3)
    {
        const float cx1 = x + dx1, cy1 = y + dy1, cx2 = cx1 + dx2, cy2 = cy1 + dy2;
        x = cx2 + dx3;
        y = cy2 + dy3;
        point(x, y);
        point(cx1, cy1);
        point(cx2, cy2);
    }

    // Stem hints count the mask's bits; the masks are skipped.
    step hint(int op, cbuf &b)
    {
        if (op == 0x13 || op == 0x14) { // hintmask, cntrmask
            if (in_header)
                maskbits += sp / 2;
            in_header = false;
            r.skip(b, (maskbits + 7) / 8);
        } else {
            maskbits += sp / 2;
        }
        return step::go;
    }

    step move(int op)
    {
        in_header = false;
        if (sp < (op == 0x15 ? 2 : 1))
            return step::end;
        if (op == 0x15) // rmoveto
            rmove_to(s[sp - 2], s[sp - 1]);
        else if (op == 0x04) // vmoveto
            rmove_to(0, s[sp - 1]);
        else // hmoveto
            rmove_to(s[sp - 1], 0);
        return step::go;
    }

    step line(int op)
    {
        if (sp < (op == 0x05 ? 2 : 1))
            return step::end;
        int i = 0;
        if (op == 0x05) { // rlineto
            for (; i + 1 < sp; i += 2)
                rline_to(s[i], s[i + 1]);
            return step::go;
        }
        // hlineto and vlineto: lines alternately horizontal and vertical.
        for (bool horizontal = op == 0x06; i < sp; i++, horizontal = !horizontal)
            horizontal ? rline_to(s[i], 0) : rline_to(0, s[i]);
        return step::go;
    }

    // hvcurveto and vhcurveto: curves that start alternately horizontal
    // and vertical, the last one taking a fifth operand when there is one.
    void alternating_curves(bool vertical)
    {
        for (int i = 0; i + 3 < sp; i += 4, vertical = !vertical) {
            const float last = sp - i == 5 ? s[i + 4] : 0.0f;
            if (vertical)
                rccurve_to(0, s[i], s[i + 1], s[i + 2], s[i + 3], last);
            else
                rccurve_to(s[i], 0, s[i + 1], s[i + 2], last, s[i + 3]);
        }
    }

    step curve(int op)
    {
        int i = 0;
        switch (op) {
        case 0x1F: // hvcurveto
        case 0x1E: // vhcurveto
            if (sp < 4)
                return step::end;
            alternating_curves(op == 0x1E);
            return step::go;
        case 0x08: // rrcurveto
            if (sp < 6)
                return step::end;
            for (; i + 5 < sp; i += 6)
                rccurve_to(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            return step::go;
        case 0x18: // rcurveline
            if (sp < 8)
                return step::end;
            for (; i + 5 < sp - 2; i += 6)
                rccurve_to(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            if (i + 1 >= sp)
                return step::end;
            rline_to(s[i], s[i + 1]);
            return step::go;
        case 0x19: // rlinecurve
            if (sp < 8)
                return step::end;
            for (; i + 1 < sp - 6; i += 2)
                rline_to(s[i], s[i + 1]);
            if (i + 5 >= sp)
                return step::end;
            rccurve_to(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            return step::go;
        default: { // vvcurveto (0x1A), hhcurveto (0x1B)
            if (sp < 4)
                return step::end;
            float f = 0.0f;
            if (sp & 1)
                f = s[i++];
            for (; i + 3 < sp; i += 4, f = 0.0f) {
                if (op == 0x1B)
                    rccurve_to(s[i], f, s[i + 1], s[i + 2], s[i + 3], 0.0f);
                else
                    rccurve_to(f, s[i], s[i + 1], s[i + 2], 0.0f, s[i + 3]);
            }
            return step::go;
        }
        }
    }

    // hflex, flex, hflex1 and flex1: two curves each; any other two-byte
    // operator is one stb_truetype does not implement, and gives up on.
    step flex(int op)
    {
        switch (op) {
        case 0x22: // hflex
            if (sp < 7)
                return step::end;
            rccurve_to(s[0], 0, s[1], s[2], s[3], 0);
            rccurve_to(s[4], 0, s[5], -s[2], s[6], 0);
            return step::go;
        case 0x23: // flex
            if (sp < 13)
                return step::end;
            rccurve_to(s[0], s[1], s[2], s[3], s[4], s[5]);
            rccurve_to(s[6], s[7], s[8], s[9], s[10], s[11]);
            return step::go;
        case 0x24: // hflex1
            if (sp < 9)
                return step::end;
            rccurve_to(s[0], s[1], s[2], s[3], s[4], 0);
            rccurve_to(s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
            return step::go;
        case 0x25: { // flex1
            if (sp < 11)
                return step::end;
            const float dx = s[0] + s[2] + s[4] + s[6] + s[8];
            const float dy = s[1] + s[3] + s[5] + s[7] + s[9];
            float dx6 = s[10], dy6 = s[10];
            if (std::fabs(dx) > std::fabs(dy))
                dy6 = -dy;
            else
                dx6 = -dx;
            rccurve_to(s[0], s[1], s[2], s[3], s[4], s[5]);
            rccurve_to(s[6], s[7], s[8], s[9], dx6, dy6);
            return step::go;
        }
        default:
            return step::end;
        }
    }

    // Subroutine n of INDEX idx, after stb_truetype's bias; empty when
    // there is none.
    cbuf get_subr(cbuf idx, int n)
    {
        const int count = r.index_count(idx);
        const int bias = count >= 33900 ? 32768 : count >= 1240 ? 1131 : 107;
        n += bias;
        if (n < 0 || n >= count)
            return {};
        return r.index_get(idx, n);
    }

    // A CID-keyed glyph's local subroutines: its font DICT's, as FDSelect
    // (format 0 or 3) names it.
    cbuf cid_glyph_subrs()
    {
        cbuf fdselect = font.fdselect;
        int fdselector = -1;
        r.seek(fdselect, 0);
        const int fmt = r.get8(fdselect);
        if (fmt == 0) {
            r.skip(fdselect, glyph);
            fdselector = r.get8(fdselect);
        } else if (fmt == 3) {
            const int nranges = (int)r.get16(fdselect);
            int start = (int)r.get16(fdselect);
            for (int i = 0; i < nranges; i++) {
                const int v = r.get8(fdselect), end = (int)r.get16(fdselect);
                r.ops++;
                if (glyph >= start && glyph < end) {
                    fdselector = v;
                    break;
                }
                start = end;
            }
        }
        // stb_truetype goes on with -1 (it forgets to return): an assert.
        return r.get_subrs(font.cff, r.index_get(font.fontdicts, fdselector));
    }

    // callsubr and callgsubr enter a subroutine, return leaves it.
    step subroutine(int op, cbuf &b)
    {
        if (op == 0x0B) { // return
            if (subr_stack_height <= 0)
                return step::end;
            b = subr_stack[--subr_stack_height];
            return step::go;
        }
        if (op == 0x0A && !has_subrs) { // callsubr: the glyph's local subroutines
            if (font.fdselect.size)
                subrs = cid_glyph_subrs();
            has_subrs = true;
        }
        if (sp < 1)
            return step::end;
        const float fv = s[--sp];
        if (!(fv > -2147483648.0f && fv < 2147483648.0f))
            return step::unsafe; // (int) of it is undefined
        const int v = (int)fv;
        if (subr_stack_height >= cff::max_subr_depth)
            return step::end;
        subr_stack[subr_stack_height++] = b;
        b = get_subr(op == 0x0A ? subrs : font.gsubrs, v);
        if (b.size == 0)
            return step::end;
        b.cursor = 0;
        return step::go;
    }

    // An operand: 28 (16 bits), 255 (16.16 fixed) or 32 to 254.
    step number(int b0, cbuf &b)
    {
        float f;
        if (b0 == 255) {
            f = (float)(int32_t)r.get(b, 4) / 0x10000;
        } else {
            r.skip(b, -1);
            f = (float)(int16_t)r.cff_int(b);
        }
        if (sp >= cff::max_operands)
            return step::end;
        s[sp++] = f;
        return step::go;
    }

    // Operator b0, of kind k.
    step op(op_kind k, int b0, cbuf &b)
    {
        switch (k) {
        case op_kind::number:
            return number(b0, b);
        case op_kind::hint:
            return hint(b0, b);
        case op_kind::move:
            return move(b0);
        case op_kind::line:
            return line(b0);
        case op_kind::curve:
            return curve(b0);
        case op_kind::subr:
            return subroutine(b0, b);
        case op_kind::escape:
            return flex(r.get8(b));
        case op_kind::end:
        case op_kind::reserved:
            break;
        }
        return step::end; // endchar, or a reserved operator: stb_truetype gives up
    }

    bool ok() const { return !r.bad && !out_of_range; }

    bool run()
    {
        cbuf b = r.index_get(font.charstrings, glyph);
        while (b.cursor < b.size) {
            if (r.bad || out_of_range || ++r.ops > cff::max_glyph_ops)
                return false;
            const int b0 = r.get8(b);
            const op_kind k = b0 >= 32 ? op_kind::number : op_kinds[b0];
            const step st = op(k, b0, b);
            if (st != step::go)
                return st == step::end && ok();
            // Numbers stay on the stack, and a subroutine's caller's
            // operands stay for it; every other operator clears them.
            if (k != op_kind::number && k != op_kind::subr)
                sp = 0;
        }
        return ok();
    }
};

} // namespace

bool charstring_safe(const cff_font &font, uint32_t g, uint64_t *font_ops, uint64_t *most)
{
    if (*font_ops > cff::max_font_ops)
        return false;
    charstring_walk w{font, {}, (int)g};
    const bool ok = w.run();
    *font_ops += w.r.ops;
    *most = std::max(*most, w.r.ops);
    return ok;
}

} // namespace font_checks
