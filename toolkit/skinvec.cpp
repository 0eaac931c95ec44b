// The byte-code interpreter of "VIMG" vector image programs: 64 float
// variables, paths built from them, fills, strokes and gradients in palette
// colours through the UI surface painter, and the composite onto the surface.
//
// Reads stay inside the skin block: the code ends at the block's stored size
// (or 65,536 bytes after its start), an operand cut off by that end stops the
// run, and a gradient stop table must lie wholly inside the block.
#include <cmath>
#include <cstring>

#include "toolkit/painter.h"
#include "toolkit/skin.h"

namespace {

// Values are the byte code's own numbering, so they cannot be renumbered. In the ranges only the
// ends are named: step() derives group and slot from the distance to the first value. Numbers in
// the gaps do nothing.
enum VectorOp : u8 {
    VOP_END = 0,
    VOP_CLEAR = 1,
    VOP_CLEAR_COLOR = 2,
    VOP_COMPOSITE = 3,
    VOP_FILL_ZERO = 8,
    VOP_FILL = 9,
    VOP_STROKE = 10,
    VOP_LINEAR = 11,
    VOP_RADIAL = 12,
    VOP_CONIC = 13,
    VOP_BEGIN = 16,
    VOP_CORNERS = 17,
    VOP_MOVE = 18,
    VOP_CLOSE = 19,
    VOP_LINE = 20,
    VOP_CURVE = 22,
    VOP_ARC = 23,
    VOP_RECT = 24,
    VOP_ELLIPSE = 25,
    VOP_END_SHAPE = 31,
    VOP_SET_M = 128, // 128-130 scaled by fm, 131-133 by fx, 134-136 by fy
    VOP_SUB_Y = 136,
    VOP_SET = 144, // 144-148 immediate, 149-153 referenced
    VOP_DIV_R = 153,
    VOP_ROUND = 160,
    VOP_FLOOR = 161,
    VOP_CEIL = 162,
    VOP_EVEN = 163,
    VOP_ODD = 164,
    VOP_SQRT = 165,
    VOP_HYPOT = 168,
    VOP_MIN = 169,
    VOP_MAX = 170,
};

constexpr int var_count = 64;
constexpr int palette_max = 32;
constexpr u32 code_limit = 65536;

// Named roles of the variables.
enum : int {
    // The numbers matter as ranges: point() reads a variable and its neighbour, and clear() and
    // all_defined() walk from first to last. 16 to 19 hold two points, 20 to 23 two control
    // points, 24 to 26 radii and angle.
    V_X0 = 16,
    V_Y0 = 17,
    V_X1 = 18,
    V_Y1 = 19,
    V_C1X = 20,
    V_C2Y = 23,
    V_RX = 24,
    V_RY = 25,
    V_ANGLE = 26,
    V_BEVEL = 32,
    V_ROUND = 33,
    V_SIDE1 = 34,
    V_SIDE2 = 35,
    // Parameters take 40 to 47, which is why the run accepts at most eight: a ninth would land on
    // V_WIDTH.
    V_PARAMS = 40,
    V_WIDTH = 48,
};

// The state of one run, zeroed at its start, so every variable begins undefined. Path operations
// use up their variables by clearing the def flags, which is how a later operation can tell a
// fresh coordinate from a spent one.
struct Program {
    Surface* s;
    int width, height;
    const u8* block;
    u32 block_size;
    const SkinValueList* main;
    float fx, fy, fm;
    float v[var_count];
    bool def[var_count];
    u32 palette[palette_max];
    u32 palette_count;
    bool corner_defaults;
    float default_bevel, default_round;
    bool fill_pending, stroke_pending;
    u32 header_flags;
};

struct Corner {
    float bevel, roundness;
};

// An undefined variable reads as 0 even though v may still hold its old value, because clear()
// drops only the flag.
float get(const Program* p, int i) { return p->def[i] ? p->v[i] : 0.0f; }

void put(Program* p, int i, float value)
{
    p->v[i] = value;
    p->def[i] = true;
}

void clear(Program* p, int first, int last)
{
    for (int i = first; i <= last; i++) p->def[i] = false;
}

bool all_defined(const Program* p, int first, int last)
{
    for (int i = first; i <= last; i++)
        if (!p->def[i]) return false;
    return true;
}

// Once a shape has been filled or stroked, path operations and further fills are skipped until
// VOP_END_SHAPE. A stroke checks stroke_pending alone, so a fill may be followed by one stroke,
// but not a stroke by a fill.
bool pending(const Program* p) { return p->fill_pending || p->stroke_pending; }

Vec2 point(const Program* p, int x) { return {get(p, x), get(p, x + 1)}; }

// An explicit bevel wins over the shape's defaults, and its roundness is 0 if unset. The line,
// curve, rectangle and close operations clear both variables afterwards, so an explicit corner
// lasts for one of them while the defaults last until VOP_END_SHAPE.
Corner corner(const Program* p)
{
    if (p->def[V_BEVEL]) return {p->v[V_BEVEL], get(p, V_ROUND)};
    if (p->corner_defaults) return {p->default_bevel, p->default_round};
    return {0.0f, 0.0f};
}

// A u32 reference: a defined variable below 64, a main value table entry
// (top byte 2), or 0.
float reference(const Program* p, u32 r)
{
    // The top byte picks the source and the low 24 bits the index: 0x00000010 is variable 16,
    // 0x02000003 is entry 3 of the main table, and 0x00000040 gives 0 because 64 is past the last
    // variable.
    const u32 index = r & 0xFFFFFF;
    if (r < 0x01000000u) return index < var_count ? get(p, (int)index) : 0.0f;
    if (r >> 24 == 2) return p->main && index < p->main->count ? (float)skin_values(p->main)[index] : 0.0f;
    return 0.0f;
}

// Truncation toward zero held to the signed 32-bit range (NaN gives 0).
i32 trunc_i32(float f)
{
    if (!(f == f)) return 0;
    // The bound is 2 to the 31st because a float cannot hold INT32_MAX exactly. The range is
    // tested before the cast, since casting an out-of-range float is undefined.
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return (i32)f;
}

float unary(u8 op, float a)
{
    switch (op) {
    case VOP_ROUND: return std::nearbyint(a); // ties to even in the default rounding mode
    case VOP_FLOOR: return (float)std::floor((double)a);
    case VOP_CEIL: return (float)std::ceil((double)a);
    // Truncation comes first, then the lowest bit is cleared: 5.7 becomes 5 and then 4, while -3.2
    // becomes -3 and then -4. VOP_ODD sets that bit instead, so 4.9 gives 5 and -4.5 gives -3.
    case VOP_EVEN: return (float)(trunc_i32(a) & ~1);
    case VOP_ODD: return (float)(trunc_i32(a) | 1);
    case VOP_SQRT: return (float)std::sqrt((double)a);
    default: return 0.0f;
    }
}

// v = f, v += f, v -= f, v = f v, v = v / f for the five arithmetic slots.
float arith(int slot, float v, float f)
{
    switch (slot) {
    case 0: return f;
    case 1: return v + f;
    case 2: return v - f;
    case 3: return f * v;
    default: return v / f;
    }
}

// Four quarter arcs run from the top point round to it again, by way of the left point when
// direction is non-zero and the right point otherwise; sweep flips along with the order so that
// the arcs bulge outwards. Corners (0, 0) and (10, 6) give centre (5, 3) and radii 5 and 3.
void ellipse(Program* p, u8 direction)
{
    const double x0 = get(p, V_X0), y0 = get(p, V_Y0), x1 = get(p, V_X1), y1 = get(p, V_Y1);
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
    const Vec2 top = {cx, y0}, bottom = {cx, y1}, left = {x0, cy}, right = {x1, cy};
    painter_move_to(p->s, &top);
    const int sweep = direction ? 0 : 1;
    const Vec2* order[4] = {&left, &bottom, &right, &top};
    const Vec2* other[4] = {&right, &bottom, &left, &top};
    for (int i = 0; i < 4; i++) painter_arc_to(p->s, rx, ry, 0.0, 0, sweep, direction ? order[i] : other[i]);
    const Corner c = p->corner_defaults ? Corner{p->default_bevel, p->default_round} : Corner{0.0f, 0.0f};
    painter_close(p->s, c.bevel, c.roundness);
}

// Three sides are drawn as lines and the close supplies the fourth, so all four corners get the
// same bevel and roundness.
void rect(Program* p)
{
    const Corner c = corner(p);
    const double x0 = get(p, V_X0), y0 = get(p, V_Y0), x1 = get(p, V_X1), y1 = get(p, V_Y1);
    const Vec2 a = {x0, y0}, b = {x1, y0}, d = {x1, y1}, e = {x0, y1};
    painter_move_to(p->s, &a);
    painter_line_to(p->s, c.bevel, c.roundness, &b);
    painter_line_to(p->s, c.bevel, c.roundness, &d);
    painter_line_to(p->s, c.bevel, c.roundness, &e);
    painter_close(p->s, c.bevel, c.roundness);
}

void gradient(Program* p, u8 op, u32 offset)
{
    // Set before the table is checked, so a rejected gradient still blocks path operations and
    // other fills until VOP_END_SHAPE.
    p->fill_pending = true;
    // Comparing the remaining size, rather than offset + 4, keeps a huge offset from wrapping
    // round.
    if (offset > p->block_size || p->block_size - offset < 4) return;
    // The count is the low byte of the first word, so one word plus 255 stops is the most that can
    // be copied. With 5 stops the table takes 4 + 20 = 24 bytes.
    u32 stops[1 + 255];
    memcpy(&stops[0], p->block + offset, 4);
    const u32 n = stops[0] & 0xFF;
    if ((p->block_size - offset - 4) / 4 < n) return;
    memcpy(&stops[1], p->block + offset + 4, n * 4);
    Vec2 a = point(p, V_X0), b = point(p, V_X1);
    int kind = op == VOP_LINEAR ? 0 : 1;
    if (op == VOP_CONIC) {
        const double angle = (double)get(p, V_ANGLE) * 2 * M_PI / 360;
        // A conic gradient takes its second point as a direction instead of a position: V_ANGLE is
        // in degrees, so 90 gives about (0, 1).
        b = {std::cos(angle), std::sin(angle)};
        kind = 2;
    }
    const int index = painter_add_gradient(p->s, kind, &a, &b, stops);
    // The third argument tells the painter what the last one is: 1 for a gradient index here, 0
    // for a colour in the plain fills.
    if (index >= 0) painter_fill(p->s, 1, 1, index);
}

// The palette of a SkinPalette (count, then 8-byte entries) inside the block.
void build_palette(Program* p, const u8* palette, const u32* colour_table)
{
    p->palette_count = 0;
    // With any of these missing or outside the block the palette stays empty, and every operation
    // that names a palette colour is then skipped.
    if (!palette || !colour_table || palette < p->block || palette >= p->block + p->block_size) return;
    const u32 room = (u32)(p->block + p->block_size - palette);
    if (room < 4) return;
    u32 n;
    memcpy(&n, palette, 4);
    if (n > palette_max) n = palette_max;
    // Only whole entries that fit are kept: with 44 bytes left, 40 follow the count, so at most 5
    // entries of 8 bytes are read.
    if ((room - 4) / sizeof(SkinPaletteEntry) < n) n = (room - 4) / sizeof(SkinPaletteEntry);
    const bool opaque = (p->header_flags & VIMG_HAS_ALPHA) && !(p->header_flags & VIMG_KEEP_ALPHA);
    for (u32 i = 0; i < n; i++) {
        SkinPaletteEntry e;
        memcpy(&e, palette + 4 + i * sizeof e, sizeof e);
        p->palette[i] = skin_palette_colour(&e, colour_table) | (opaque ? 0xFF000000u : 0u);
    }
    p->palette_count = n;
}

// Operand reader over the code; once an operand runs past the end, every
// later read fails and the run stops.
struct Code {
    const u8* at;
    const u8* end;
    bool cut;
    bool bytes(void* out, u32 n)
    {
        if (cut || (u32)(end - at) < n) {
            cut = true;
            return false;
        }
        memcpy(out, at, n);
        at += n;
        return true;
    }
    u8 byte()
    {
        u8 b = 0;
        bytes(&b, 1);
        return b;
    }
    u32 word()
    {
        u32 w = 0;
        bytes(&w, 4);
        return w;
    }
    float f32()
    {
        float f = 0;
        bytes(&f, 4);
        return f;
    }
};

// Runs one operation. Operands are read before any condition is tested, so a skipped operation
// still leaves the reader at the next op. An unknown op consumes only its own byte.
void step(Program* p, u8 op, Code* c)
{
    Surface* s = p->s;
    if (op >= VOP_SET_M && op <= VOP_SUB_Y) {
        const u8 var = c->byte();
        const float f = c->f32();
        if (c->cut || var >= var_count) return;
        // Three ops per factor: 132 is 4 past the start, giving group 1 and slot 1, so it adds the
        // operand times fx.
        const int group = (op - VOP_SET_M) / 3, slot = (op - VOP_SET_M) % 3;
        const float factor = group == 0 ? p->fm : group == 1 ? p->fx : p->fy;
        put(p, var, arith(slot, get(p, var), f * factor));
        return;
    }
    if (op >= VOP_SET && op <= VOP_DIV_R) {
        const u8 var = c->byte();
        const u32 raw = c->word();
        if (c->cut || var >= var_count) return;
        float f;
        // Both halves share the five arith() slots: 146 subtracts an immediate float and 151
        // subtracts a referenced value, each being slot 2.
        if (op < VOP_SET + 5)
            memcpy(&f, &raw, 4);
        else
            f = reference(p, raw);
        put(p, var, arith((op - VOP_SET) % 5, get(p, var), f));
        return;
    }
    if (op >= VOP_ROUND && op <= VOP_SQRT) {
        const u8 var = c->byte();
        const u32 r = c->word();
        if (!c->cut && var < var_count) put(p, var, unary(op, reference(p, r)));
        return;
    }
    if (op >= VOP_HYPOT && op <= VOP_MAX) {
        const u8 var = c->byte();
        const u32 ra = c->word(), rb = c->word();
        if (c->cut || var >= var_count) return;
        const float a = reference(p, ra), b = reference(p, rb);
        // Both comparisons are false when either side is NaN, so the second operand is then the
        // result.
        float out = op == VOP_MIN ? (a < b ? a : b) : op == VOP_MAX ? (a > b ? a : b) : 0.0f;
        if (op == VOP_HYPOT) out = (float)std::hypot((double)a, (double)b);
        put(p, var, out);
        return;
    }
    switch (op) {
    case VOP_CLEAR: surface_fill_xywh(s, 0, 0, p->width, p->height, 0); break;
    case VOP_CLEAR_COLOR: {
        const u8 k = c->byte();
        if (!c->cut && k < p->palette_count) surface_fill_xywh(s, 0, 0, p->width, p->height, p->palette[k]);
        break;
    }
    case VOP_COMPOSITE: {
        const u8 edges = c->byte();
        u16 strength = 0;
        c->bytes(&strength, 2);
        if (c->cut) break;
        const u32 flags = (p->header_flags & VIMG_KEEP_ALPHA ? PAINTER_KEEP_ALPHA : 0u) | (edges ? PAINTER_EDGES : 0u);
        painter_composite(s, 256, strength, flags);
        break;
    }
    case VOP_FILL_ZERO:
        if (pending(p)) break;
        painter_fill(s, 1, 0, 0);
        p->fill_pending = true;
        break;
    case VOP_FILL: {
        const u8 k = c->byte();
        if (c->cut || k >= p->palette_count || pending(p)) break;
        painter_fill(s, 1, 0, (i32)p->palette[k]);
        p->fill_pending = true;
        break;
    }
    case VOP_STROKE: {
        const u8 k = c->byte();
        if (c->cut || k >= p->palette_count || p->stroke_pending) break;
        painter_stroke(s, get(p, V_SIDE1), get(p, V_SIDE2), (i32)p->palette[k]);
        p->stroke_pending = true;
        clear(p, V_SIDE1, V_SIDE2);
        break;
    }
    case VOP_LINEAR:
    case VOP_RADIAL:
    case VOP_CONIC: {
        const u32 offset = c->word();
        if (c->cut || pending(p)) break;
        // A conic gradient needs only its centre and angle; the other kinds need both points.
        const bool ready = op == VOP_CONIC ? all_defined(p, V_X0, V_Y0) && p->def[V_ANGLE] : all_defined(p, V_X0, V_Y1);
        if (ready) gradient(p, op, offset);
        break;
    }
    case VOP_BEGIN:
        clear(p, V_X0, V_ANGLE);
        clear(p, V_BEVEL, V_SIDE2);
        painter_path_begin(s);
        break;
    case VOP_CORNERS:
        if (p->def[V_BEVEL]) {
            p->corner_defaults = true;
            p->default_bevel = p->v[V_BEVEL];
            p->default_round = get(p, V_ROUND);
        }
        break;
    case VOP_MOVE:
        if (pending(p) || !all_defined(p, V_X0, V_Y0)) break;
        {
            const Vec2 a = point(p, V_X0);
            painter_move_to(s, &a);
        }
        clear(p, V_X0, V_Y0);
        break;
    case VOP_CLOSE:
        if (pending(p)) break;
        {
            const Corner k = corner(p);
            painter_close(s, k.bevel, k.roundness);
        }
        clear(p, V_BEVEL, V_ROUND);
        break;
    case VOP_LINE:
        if (pending(p) || !all_defined(p, V_X1, V_Y1)) break;
        {
            const Corner k = corner(p);
            const Vec2 b = point(p, V_X1);
            painter_line_to(s, k.bevel, k.roundness, &b);
        }
        clear(p, V_X1, V_Y1);
        clear(p, V_BEVEL, V_ROUND);
        break;
    case VOP_CURVE:
        if (pending(p) || !all_defined(p, V_X1, V_C2Y)) break;
        {
            const Corner k = corner(p);
            const Vec2 c1 = point(p, V_C1X), c2 = point(p, V_C1X + 2), end = point(p, V_X1);
            painter_bezier_to(s, k.bevel, k.roundness, &c1, &c2, &end);
        }
        clear(p, V_X1, V_C2Y);
        clear(p, V_BEVEL, V_ROUND);
        break;
    case VOP_ARC: {
        const u8 large = c->byte(), sweep = c->byte();
        // The angle is optional and counts as 0 when unset, but the end point and both radii are
        // required.
        if (c->cut || pending(p) || !all_defined(p, V_X1, V_Y1) || !all_defined(p, V_RX, V_RY)) break;
        const Vec2 end = point(p, V_X1);
        painter_arc_to(s, get(p, V_RX), get(p, V_RY), get(p, V_ANGLE), large, sweep, &end);
        clear(p, V_X1, V_Y1);
        clear(p, V_RX, V_ANGLE);
        break;
    }
    case VOP_RECT:
        if (pending(p) || !all_defined(p, V_X0, V_Y1)) break;
        rect(p);
        clear(p, V_X0, V_Y1);
        clear(p, V_BEVEL, V_ROUND);
        break;
    case VOP_ELLIPSE: {
        const u8 direction = c->byte();
        if (c->cut || pending(p) || !all_defined(p, V_X0, V_Y1)) break;
        ellipse(p, direction);
        clear(p, V_X0, V_Y1);
        break;
    }
    case VOP_END_SHAPE:
        // Dropping the path and both pending flags together reopens path building for the next
        // shape.
        painter_path_discard(s);
        p->fill_pending = p->stroke_pending = false;
        p->corner_defaults = false;
        break;
    default: break;
    }
}

} // namespace

int vector_program_run(Surface* s, int width, int height, bool even, const u8* block, const SkinValueList* main,
                       const u32* colour_table, float fx, float fy, const SkinProgramHeader* header,
                       const void* palette, const float* params, int count)
{
    const Rect clip = {0, 0, width, height};
    // From here on every return must go through painter_end().
    if (!painter_begin(s, &clip)) return -1;
    Program p;
    memset(&p, 0, sizeof p);
    p.s = s;
    p.width = width;
    p.height = height;
    p.block = block;
    memcpy(&p.block_size, block + 8, 4);
    p.main = main;
    p.fx = fx;
    p.fy = fy;
    // The smaller scale serves lengths that must not follow one axis alone.
    p.fm = fx < fy ? fx : fy;
    const u8* code = reinterpret_cast<const u8*>(header + 1);
    // Checked before header->flags is read and before room is computed, where a start past the end
    // would wrap to a huge unsigned size.
    if (code > block + p.block_size || reinterpret_cast<const u8*>(header) < block) {
        painter_end(s);
        return 0;
    }
    p.header_flags = header->flags;
    build_palette(&p, static_cast<const u8*>(palette), colour_table);
    const int n = count < 0 ? 0 : count > 8 ? 8 : count;
    for (int i = 0; i < n; i++) put(&p, V_PARAMS + i, params[i]);
    const float w = (float)width, h = (float)height;
    put(&p, V_WIDTH, w);
    put(&p, V_WIDTH + 1, h);
    const float excess = p.fm - 1.0f;
    // How far the scale exceeds 1, capped at 1 but not from below: 1.5 gives 0.5, 3 gives 1 and
    // 0.75 gives -0.25.
    put(&p, 50, excess > 1.0f ? 1.0f : excess);
    put(&p, 51, 0.0f);
    put(&p, 52, 0.0f);
    // With even set, a width of 101 becomes 100, so the half stored in variable 55 is a whole 50.
    const float ew = even ? (float)(width & ~1) : w, eh = even ? (float)(height & ~1) : h;
    put(&p, 53, ew);
    put(&p, 54, eh);
    put(&p, 55, ew * 0.5f);
    put(&p, 56, eh * 0.5f);

    const u32 room = (u32)(block + p.block_size - code);
    Code c = {code, code + (room < code_limit ? room : code_limit), false};
    // There are no jumps and each pass consumes at least one byte, so the loop always ends. A cut
    // operand ends it too, and the result is still 0 with whatever was painted before.
    while (c.at < c.end) {
        const u8 op = *c.at++;
        if (op == VOP_END) break;
        step(&p, op, &c);
        if (c.cut) break;
    }
    painter_end(s);
    return 0;
}
