// Type 2 charstring interpreter: runs one glyph's program and writes its
// outline as cubic contours in font units. It only draws: stem hints and
// masks are read past, the advance width a charstring may carry is skipped
// (advances come from the metrics tables) and CFF2 blend deltas are dropped,
// so a variable font draws its default instance.
//
// Numbers are integers or 16.16 fixed values. Arithmetic keeps integers
// while both operands are integers and works in 16.16 otherwise:
//   a + b, a - b;  a * b = (A * B) >> 16;  a / b = (A * 65536) / B
// with A, B the operands in 16.16 (an integer i is i * 65536).
//
// Points go into the caller's scratch: a contour starts with a point of kind
// 128 (its move), then 0 for a line's end and 1, 1, 0 for a curve's two
// control points and end. Every position read is checked against the bytes
// being run, and every array write against its limit.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/err.h"
#include "text/cff.h"
#include "text/cff_font.h"

namespace {

const u32 ARG_STACK = 513;
const u32 TRANSIENT = 32;
const u32 CALL_DEPTH = 10;

enum : u8 { ARG_INT = 0, ARG_FIXED = 1 };
enum : u8 { KIND_MOVE = 128, KIND_ON = 0, KIND_CONTROL = 1 };

enum : u32 {
    OP_HSTEM = 1,
    OP_VSTEM = 3,
    OP_VMOVETO = 4,
    OP_RLINETO = 5,
    OP_HLINETO = 6,
    OP_VLINETO = 7,
    OP_RRCURVETO = 8,
    OP_CALLSUBR = 10,
    OP_RETURN = 11,
    OP_ESCAPE = 12,
    OP_ENDCHAR = 14,
    OP_VSINDEX = 15,
    OP_BLEND = 16,
    OP_HSTEMHM = 18,
    OP_HINTMASK = 19,
    OP_CNTRMASK = 20,
    OP_RMOVETO = 21,
    OP_HMOVETO = 22,
    OP_VSTEMHM = 23,
    OP_RCURVELINE = 24,
    OP_RLINECURVE = 25,
    OP_VVCURVETO = 26,
    OP_HHCURVETO = 27,
    OP_SHORTINT = 28,
    OP_CALLGSUBR = 29,
    OP_VHCURVETO = 30,
    OP_HVCURVETO = 31,
    // Two-byte operators: 0x0C00 + second byte.
    OP_AND = 0x0C03,
    OP_OR = 0x0C04,
    OP_NOT = 0x0C05,
    OP_ABS = 0x0C09,
    OP_ADD = 0x0C0A,
    OP_SUB = 0x0C0B,
    OP_DIV = 0x0C0C,
    OP_NEG = 0x0C0E,
    OP_EQ = 0x0C0F,
    OP_DROP = 0x0C12,
    OP_PUT = 0x0C14,
    OP_GET = 0x0C15,
    OP_IFELSE = 0x0C16,
    OP_RANDOM = 0x0C17,
    OP_MUL = 0x0C18,
    OP_SQRT = 0x0C1A,
    OP_DUP = 0x0C1B,
    OP_EXCH = 0x0C1C,
    OP_INDEX = 0x0C1D,
    OP_ROLL = 0x0C1E,
    OP_HFLEX = 0x0C22,
    OP_FLEX = 0x0C23,
    OP_HFLEX1 = 0x0C24,
    OP_FLEX1 = 0x0C25,
};

struct Arg {
    u8 type;
    i32 value;
};

struct Frame {
    const u8* bytes;
    u32 length;
    u32 pos;
};

struct T2 {
    const CffFont* font;
    const CffFontDict* fd;
    Arg stack[ARG_STACK];
    u32 count;
    Arg transient[TRANSIENT];
    Frame calls[CALL_DEPTH];
    u32 depth;
    const u8* cs;
    u32 length;
    u32 pos;
    float x, y;
    float min_x, min_y, max_x, max_y;
    u32 stems;
    u32 regions;
    bool finished;
    // The outline being written.
    GlyphPointCubic* points;
    u16* ends;
    u32 point_count, contour_count;
};

const ErrorCode BAD = CFF_ERR_CORRUPT;

float num(const Arg& a) { return a.type == ARG_INT ? (float)a.value : (float)a.value / 65536.0f; }

// The operand in 16.16.
i64 fixed_of(const Arg& a) { return a.type == ARG_INT ? (i64)a.value * 65536 : (i64)a.value; }

// 32-bit results wrap, as the charstring's own 32-bit arithmetic would.
Arg make(u8 type, i64 v) { return {type, (i32)(u32)(u64)v}; }

ErrorCode push(T2* t, Arg a)
{
    if (t->count >= ARG_STACK) return BAD;
    t->stack[t->count++] = a;
    return 0;
}

ErrorCode add_point(T2* t, u8 kind, float x, float y)
{
    if (t->point_count >= CFF_MAX_POINTS) return BAD;
    GlyphPointCubic* p = t->points + t->point_count++;
    p->flags = kind;
    p->x = x;
    p->y = y;
    if (x < t->min_x) t->min_x = x;
    if (x > t->max_x) t->max_x = x;
    if (y < t->min_y) t->min_y = y;
    if (y > t->max_y) t->max_y = y;
    return 0;
}

// Ends the open contour at the last point so far and starts the next one at
// the moved current point.
ErrorCode t2_moveto(T2* t, float dx, float dy)
{
    if (t->contour_count > 0) t->ends[t->contour_count - 1] = (u16)(t->point_count - 1);
    if (t->contour_count >= CFF_MAX_CONTOURS) return BAD;
    t->contour_count++;
    t->x += dx;
    t->y += dy;
    return add_point(t, KIND_MOVE, t->x, t->y);
}

ErrorCode t2_lineto(T2* t, float dx, float dy)
{
    if (t->contour_count == 0) return BAD; // drawing before the first move
    t->x += dx;
    t->y += dy;
    return add_point(t, KIND_ON, t->x, t->y);
}

ErrorCode t2_curveto(T2* t, float dx1, float dy1, float dx2, float dy2, float dx3, float dy3)
{
    if (t->contour_count == 0) return BAD;
    const float x1 = t->x + dx1, y1 = t->y + dy1;
    const float x2 = x1 + dx2, y2 = y1 + dy2;
    const float x3 = x2 + dx3, y3 = y2 + dy3;
    ErrorCode rc;
    if ((rc = add_point(t, KIND_CONTROL, x1, y1)) || (rc = add_point(t, KIND_CONTROL, x2, y2)) ||
        (rc = add_point(t, KIND_ON, x3, y3)))
        return rc;
    t->x = x3;
    t->y = y3;
    return 0;
}

// flex1's two curves: its last step d6 runs along the axis the first five
// steps moved further along, and the other coordinate returns to the start.
ErrorCode t2_flex1_end(T2* t, const float d[11])
{
    const float sx = t->x, sy = t->y;
    const float dx = d[0] + d[2] + d[4] + d[6] + d[8], dy = d[1] + d[3] + d[5] + d[7] + d[9];
    ErrorCode rc = t2_curveto(t, d[0], d[1], d[2], d[3], d[4], d[5]);
    if (rc) return rc;
    const float ax = t->x, ay = t->y;
    const float x4 = ax + d[6], y4 = ay + d[7], x5 = x4 + d[8], y5 = y4 + d[9];
    float x6, y6;
    if (std::fabs(dx) > std::fabs(dy)) {
        x6 = x5 + d[10];
        y6 = sy;
    } else {
        x6 = sx;
        y6 = y5 + d[10];
    }
    return t2_curveto(t, d[6], d[7], d[8], d[9], x6 - x5, y6 - y5);
}

// The n operands below the top rotate by j places toward the top:
// new[(i + j) mod n] = old[i], i counted from the lowest of them.
void t2_roll(Arg* base, i32 n, i32 j)
{
    if (n <= 0) return;
    j %= n;
    if (j < 0) j += n;
    if (j == 0) return;
    Arg tmp[ARG_STACK];
    for (i32 i = 0; i < n; i++) tmp[(i + j) % n] = base[i];
    memcpy(base, tmp, sizeof(Arg) * (size_t)n);
}

// Stem hints of the operands: an odd count carries the width first.
void take_stems(T2* t) { t->stems += t->count / 2; }

ErrorCode run_operator(T2* t, u32 op, bool* keep);

ErrorCode call(T2* t, const CffIndex* idx)
{
    if (t->count == 0) return BAD;
    const Arg a = t->stack[--t->count];
    const i32 n = a.type == ARG_INT ? a.value : a.value / 65536;
    if (t->depth >= CALL_DEPTH) return BAD;
    const u8* bytes;
    u32 length;
    ErrorCode rc = cff_subr_bytes(t->font, idx, n, &bytes, &length);
    if (rc) return rc;
    t->calls[t->depth++] = {t->cs, t->length, t->pos};
    t->cs = bytes;
    t->length = length;
    t->pos = 0;
    return 0;
}

ErrorCode ret(T2* t)
{
    if (t->depth == 0) return BAD;
    const Frame& f = t->calls[--t->depth];
    t->cs = f.bytes;
    t->length = f.length;
    t->pos = f.pos;
    return 0;
}

// Path operators read their operands from the bottom of the stack.
ErrorCode path_operator(T2* t, u32 op)
{
    const Arg* s = t->stack;
    const u32 n = t->count;
    float d[ARG_STACK];
    for (u32 i = 0; i < n; i++) d[i] = num(s[i]);
    ErrorCode rc = 0;
    u32 i = 0;
    switch (op) {
    case OP_RMOVETO:
        if (n < 2) return BAD;
        i = n == 3 ? 1 : 0;
        return t2_moveto(t, d[i], d[i + 1]);
    case OP_HMOVETO:
    case OP_VMOVETO:
        if (n < 1) return BAD;
        i = n == 2 ? 1 : 0;
        return op == OP_HMOVETO ? t2_moveto(t, d[i], 0) : t2_moveto(t, 0, d[i]);
    case OP_RLINETO:
        if (n < 2) return BAD;
        for (; !rc && i < n; i += 2) rc = i + 2 > n ? BAD : t2_lineto(t, d[i], d[i + 1]);
        return rc;
    case OP_HLINETO:
    case OP_VLINETO: {
        if (n < 1) return BAD;
        bool horizontal = op == OP_HLINETO;
        for (; !rc && i < n; i++, horizontal = !horizontal)
            rc = horizontal ? t2_lineto(t, d[i], 0) : t2_lineto(t, 0, d[i]);
        return rc;
    }
    case OP_RRCURVETO:
        if (n < 6) return BAD;
        for (; !rc && i < n; i += 6)
            rc = i + 6 > n ? BAD : t2_curveto(t, d[i], d[i + 1], d[i + 2], d[i + 3], d[i + 4], d[i + 5]);
        return rc;
    case OP_RCURVELINE:
        if (n < 8) return BAD;
        for (; !rc && n - i >= 8; i += 6) rc = t2_curveto(t, d[i], d[i + 1], d[i + 2], d[i + 3], d[i + 4], d[i + 5]);
        if (rc) return rc;
        return n - i != 2 ? BAD : t2_lineto(t, d[i], d[i + 1]);
    case OP_RLINECURVE:
        if (n < 8) return BAD;
        for (; !rc && n - i >= 8; i += 2) rc = t2_lineto(t, d[i], d[i + 1]);
        if (rc) return rc;
        return n - i != 6 ? BAD : t2_curveto(t, d[i], d[i + 1], d[i + 2], d[i + 3], d[i + 4], d[i + 5]);
    case OP_VVCURVETO:
    case OP_HHCURVETO: {
        // An odd count starts with the first curve's offset across its
        // direction; then four operands per curve.
        if (n < 4) return BAD;
        float across = 0;
        if (n % 2) across = d[i++];
        if ((n - i) % 4) return BAD;
        for (; !rc && i < n; i += 4, across = 0)
            rc = op == OP_HHCURVETO ? t2_curveto(t, d[i], across, d[i + 1], d[i + 2], d[i + 3], 0)
                                    : t2_curveto(t, across, d[i], d[i + 1], d[i + 2], 0, d[i + 3]);
        return rc;
    }
    case OP_VHCURVETO:
    case OP_HVCURVETO: {
        // Curves alternate between starting horizontally and vertically; a
        // fifth operand on the last one is its end's offset along the other
        // axis.
        if (n < 4 || (n % 4 != 0 && n % 4 != 1)) return BAD;
        bool horizontal = op == OP_HVCURVETO;
        for (; !rc && n - i >= 4; i += 4, horizontal = !horizontal) {
            const float last = n - i == 5 ? d[i + 4] : 0;
            rc = horizontal ? t2_curveto(t, d[i], 0, d[i + 1], d[i + 2], last, d[i + 3])
                            : t2_curveto(t, 0, d[i], d[i + 1], d[i + 2], d[i + 3], last);
        }
        return rc;
    }
    case OP_FLEX:
        if (n < 13) return BAD;
        if ((rc = t2_curveto(t, d[0], d[1], d[2], d[3], d[4], d[5]))) return rc;
        return t2_curveto(t, d[6], d[7], d[8], d[9], d[10], d[11]);
    case OP_HFLEX:
        if (n < 7) return BAD;
        if ((rc = t2_curveto(t, d[0], 0, d[1], d[2], d[3], 0))) return rc;
        return t2_curveto(t, d[4], 0, d[5], -d[2], d[6], 0);
    case OP_HFLEX1: {
        if (n < 9) return BAD;
        const float sy = t->y;
        if ((rc = t2_curveto(t, d[0], d[1], d[2], d[3], d[4], 0))) return rc;
        // The second curve's end returns to the starting y.
        return t2_curveto(t, d[5], 0, d[6], d[7], d[8], sy - (t->y + d[7]));
    }
    case OP_FLEX1:
        if (n < 11) return BAD;
        return t2_flex1_end(t, d);
    default: return BAD;
    }
}

ErrorCode need(const T2* t, u32 n) { return t->count < n ? BAD : 0; }

ErrorCode int_operand(const Arg& a, i32* out)
{
    if (a.type != ARG_INT) return BAD;
    *out = a.value;
    return 0;
}

ErrorCode arith_operator(T2* t, u32 op)
{
    Arg* s = t->stack;
    ErrorCode rc;
    switch (op) {
    case OP_AND:
    case OP_OR:
    case OP_EQ: {
        if ((rc = need(t, 2))) return rc;
        const Arg a = s[t->count - 2], b = s[t->count - 1];
        t->count -= 2;
        const bool r = op == OP_AND ? (a.value != 0 && b.value != 0)
                       : op == OP_OR ? (a.value != 0 || b.value != 0)
                                     : a.value == b.value;
        return push(t, {ARG_INT, r ? 1 : 0});
    }
    case OP_NOT:
        if ((rc = need(t, 1))) return rc;
        s[t->count - 1] = {ARG_INT, s[t->count - 1].value == 0 ? 1 : 0};
        return 0;
    case OP_ABS:
    case OP_NEG: {
        if ((rc = need(t, 1))) return rc;
        Arg& a = s[t->count - 1];
        const i64 v = a.value;
        a = make(a.type, op == OP_NEG ? -v : v < 0 ? -v : v);
        return 0;
    }
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV: {
        if ((rc = need(t, 2))) return rc;
        const Arg a = s[t->count - 2], b = s[t->count - 1];
        t->count -= 2;
        if (a.type == ARG_INT && b.type == ARG_INT) {
            const i64 x = a.value, y = b.value;
            if (op == OP_DIV && y == 0) return BAD;
            const i64 r = op == OP_ADD ? x + y : op == OP_SUB ? x - y : op == OP_MUL ? x * y : x / y;
            return push(t, make(ARG_INT, r));
        }
        const __int128 x = fixed_of(a), y = fixed_of(b);
        if (op == OP_DIV && y == 0) return BAD;
        const __int128 r = op == OP_ADD ? x + y : op == OP_SUB ? x - y : op == OP_MUL ? (x * y) >> 16 : (x * 65536) / y;
        return push(t, make(ARG_FIXED, (i64)r));
    }
    case OP_SQRT: {
        if ((rc = need(t, 1))) return rc;
        Arg& a = s[t->count - 1];
        const i64 v = fixed_of(a);
        if (v < 0) return BAD;
        a = make(ARG_FIXED, (i64)std::sqrt((double)v * 65536.0));
        return 0;
    }
    case OP_DROP:
        if ((rc = need(t, 1))) return rc;
        t->count--;
        return 0;
    case OP_PUT: {
        if ((rc = need(t, 2))) return rc;
        i32 i;
        if ((rc = int_operand(s[t->count - 1], &i))) return rc;
        if (i < 0 || i >= (i32)TRANSIENT) return BAD;
        t->transient[i] = s[t->count - 2];
        t->count -= 2;
        return 0;
    }
    case OP_GET: {
        if ((rc = need(t, 1))) return rc;
        i32 i;
        if ((rc = int_operand(s[t->count - 1], &i))) return rc;
        if (i < 0 || i >= (i32)TRANSIENT) return BAD;
        s[t->count - 1] = t->transient[i];
        return 0;
    }
    case OP_IFELSE: {
        if ((rc = need(t, 4))) return rc;
        const Arg* q = s + t->count - 4;
        const Arg r = fixed_of(q[2]) <= fixed_of(q[3]) ? q[0] : q[1];
        t->count -= 4;
        return push(t, r);
    }
    case OP_RANDOM: return push(t, {ARG_FIXED, (rand() & 0x7FFF) * 2 + 2});
    case OP_DUP:
        if ((rc = need(t, 1))) return rc;
        return push(t, s[t->count - 1]);
    case OP_EXCH: {
        if ((rc = need(t, 2))) return rc;
        const Arg a = s[t->count - 1];
        s[t->count - 1] = s[t->count - 2];
        s[t->count - 2] = a;
        return 0;
    }
    case OP_INDEX: {
        if ((rc = need(t, 1))) return rc;
        i32 i;
        if ((rc = int_operand(s[t->count - 1], &i))) return rc;
        t->count--;
        const Arg r = i < 0 || (u32)i >= t->count ? Arg{ARG_INT, 0} : s[t->count - 1 - (u32)i];
        return push(t, r);
    }
    case OP_ROLL: {
        if ((rc = need(t, 2))) return rc;
        i32 n, j;
        if ((rc = int_operand(s[t->count - 2], &n)) || (rc = int_operand(s[t->count - 1], &j))) return rc;
        t->count -= 2;
        if (n > (i32)t->count) return BAD;
        // Logged but carried out, as far as it goes.
        if (n < 0 || (j < 0 ? -(i64)j : (i64)j) >= n) err_sys(BAD);
        if (n > 0 && j != 0) t2_roll(s + t->count - (u32)n, n, j);
        return 0;
    }
    default: return BAD;
    }
}

ErrorCode run_operator(T2* t, u32 op, bool* keep)
{
    *keep = false;
    ErrorCode rc;
    switch (op) {
    case OP_HSTEM:
    case OP_HSTEMHM:
        if (t->count < 2) return BAD;
        take_stems(t);
        return 0;
    case OP_VSTEM:
    case OP_VSTEMHM: take_stems(t); return 0;
    case OP_HINTMASK:
    case OP_CNTRMASK: {
        take_stems(t);
        const u32 bytes = (t->stems + 7) / 8;
        if (bytes > t->length - t->pos) return BAD;
        t->pos += bytes;
        return 0;
    }
    case OP_CALLSUBR:
        *keep = true;
        if (!t->fd || t->fd->subrs.start == 0) return BAD;
        return call(t, &t->fd->subrs);
    case OP_CALLGSUBR: *keep = true; return call(t, &t->font->gsubrs);
    case OP_RETURN: *keep = true; return ret(t);
    case OP_ENDCHAR: t->finished = true; return 0; // one operand is the width; accented forms are not composed
    case OP_VSINDEX: {
        if (t->count < 1) return BAD;
        i32 which;
        if ((rc = int_operand(t->stack[t->count - 1], &which))) return rc;
        u32 regions;
        if (which < 0 || !cff_vstore_regions(t->font, (u32)which, &regions)) return BAD;
        t->regions = regions;
        return 0;
    }
    case OP_BLEND: {
        // n defaults, n x regions deltas, n: the deltas and n go.
        *keep = true;
        if (t->count < 1) return BAD;
        i32 n;
        if ((rc = int_operand(t->stack[t->count - 1], &n))) return rc;
        t->count--;
        const i64 deltas = (i64)n * t->regions;
        if (n < 0 || deltas + n > (i64)t->count) return BAD;
        t->count -= (u32)deltas;
        return 0;
    }
    case OP_RMOVETO:
    case OP_HMOVETO:
    case OP_VMOVETO:
    case OP_RLINETO:
    case OP_HLINETO:
    case OP_VLINETO:
    case OP_RRCURVETO:
    case OP_RCURVELINE:
    case OP_RLINECURVE:
    case OP_VVCURVETO:
    case OP_HHCURVETO:
    case OP_VHCURVETO:
    case OP_HVCURVETO:
    case OP_FLEX:
    case OP_HFLEX:
    case OP_HFLEX1:
    case OP_FLEX1: return path_operator(t, op);
    default:
        if (op > 0x0C00) {
            *keep = true;
            return arith_operator(t, op);
        }
        return BAD; // closepath, hsbw, dotsection and the reserved codes
    }
}

ErrorCode t2_loop(T2* t)
{
    while (!t->finished) {
        if (t->pos >= t->length) {
            if (t->depth == 0) break; // the glyph's own bytes end the outline
            ErrorCode rc = ret(t);    // a subroutine without return
            if (rc) return rc;
            continue;
        }
        const u8* p = t->cs + t->pos;
        const u32 left = t->length - t->pos;
        const u8 b0 = p[0];
        Arg a = {ARG_INT, 0};
        u32 n = 0;
        if (b0 >= 32 && b0 <= 246) {
            a.value = (i32)b0 - 139;
            n = 1;
        } else if (b0 >= 247 && b0 <= 254) {
            if (left < 2) return BAD;
            a.value = b0 <= 250 ? ((i32)b0 - 247) * 256 + p[1] + 108 : -((i32)b0 - 251) * 256 - p[1] - 108;
            n = 2;
        } else if (b0 == OP_SHORTINT) {
            if (left < 3) return BAD;
            a.value = (i16)(u16)((u32)p[1] << 8 | p[2]);
            n = 3;
        } else if (b0 == 255) {
            if (left < 5) return BAD;
            a = {ARG_FIXED, (i32)((u32)p[1] << 24 | (u32)p[2] << 16 | (u32)p[3] << 8 | p[4])};
            n = 5;
        }
        if (n) {
            t->pos += n;
            ErrorCode rc = push(t, a);
            if (rc) return rc;
            continue;
        }
        u32 op = b0;
        t->pos++;
        if (b0 == OP_ESCAPE) {
            if (left < 2) return BAD;
            op = 0x0C00 + p[1];
            t->pos++;
        }
        bool keep;
        ErrorCode rc = run_operator(t, op, &keep);
        if (rc) return rc;
        if (!keep) t->count = 0;
    }
    return 0;
}

i16 bound16(double v) { return (i16)std::fmax(-32768.0, std::fmin(32767.0, v)); }

} // namespace

ErrorCode t2_run(const CffFont* font, u32 fd_index, const u8* charstring, u32 length, GlyphOutline* out, u8* scratch,
                 u32 scratch_size, CffBounds* bounds)
{
    out->cubic = 1;
    out->elements = nullptr;
    out->contour_ends = nullptr;
    out->points = nullptr;
    out->element_count = out->contour_count = out->point_count = 0;
    if (bounds) *bounds = {0, 0, 0, 0};
    if (scratch_size < CFF_OUTLINE_SCRATCH) return err_sys(CFF_ERR_TOO_LARGE);
    // Element, contour ends and points, the element 8-byte aligned.
    u8* base = scratch + ((8 - ((uintptr_t)scratch & 7)) & 7);
    GlyphElement* element = (GlyphElement*)base;
    T2 state = {};
    T2* t = &state;
    t->font = font;
    t->fd = fd_index < font->fd_count ? &font->fds[fd_index] : nullptr;
    t->cs = charstring;
    t->length = length;
    t->min_x = t->min_y = 3.402823466e+38f;
    t->max_x = t->max_y = -3.402823466e+38f;
    t->ends = (u16*)(base + 8);
    t->points = (GlyphPointCubic*)(base + 8 + 2 * CFF_MAX_CONTOURS);
    ErrorCode rc = 0;
    if (t->fd) {
        t->regions = t->fd->region_count;
    } else if (font->vstore_offset && !cff_vstore_regions(font, 0, &t->regions)) {
        rc = BAD;
    }
    if (!rc) rc = t2_loop(t);
    if (!rc && t->contour_count > 0) {
        t->ends[t->contour_count - 1] = (u16)(t->point_count - 1);
        *element = {0, 0, (u16)(t->contour_count - 1), 0};
        out->elements = element;
        out->contour_ends = t->ends;
        out->points = t->points;
        out->element_count = 1;
        out->contour_count = (i32)t->contour_count;
        out->point_count = (i32)t->point_count;
        if (bounds)
            *bounds = {bound16(std::floor(t->min_x)), bound16(std::floor(t->min_y)), bound16(std::ceil(t->max_x)),
                       bound16(std::ceil(t->max_y))};
    }
    if (rc == BAD) err_sys(rc);
    return rc;
}
