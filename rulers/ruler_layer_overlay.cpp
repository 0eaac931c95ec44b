// The ruler layers drawn over the views: lists 0 to 2 of the overlay set.
#include "rulers/ruler_layer_overlay.h"

#include <cmath>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "raster/quadmap.h"
#include "rulers/ruler_edit.h"
#include "view/behaviour.h"
#include "view/overlay.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"

namespace {

constexpr u32 k_green = 0xFF00CF00u, k_blue = 0xFF0060FFu, k_red = 0xFFFF0000u, k_black = 0xFF000000u,
              k_orange = 0xFFFF8000u, k_teal = 0xFF00C0A0u;
constexpr u32 k_open_both = OVERLAY_OPEN_START | OVERLAY_OPEN_END;
// Mode bits of the pointer state: the perspective ruler's edit (Ctrl) and
// rotate (Alt), the perspective grid's four modifier modes.
constexpr u32 k_pers_edit = 0x100000u, k_pers_rotate = 0x200000u;
constexpr u32 k_grid_modes[4] = {0x1000000u, 0x2000000u, 0x4000000u, 0x8000000u};

// Every byte of the premultiplied colour times v / 256.
u32 scaled(u32 colour, u32 v)
{
    u32 out = 0;
    for (u32 shift = 0; shift < 32; shift += 8) out |= (((colour >> shift) & 0xFF) * v / 256) << shift;
    return out;
}

RulerFrame frame_of(const RulerRecord* r) { return {r->origin_x, r->origin_y, std::cos(r->angle), std::sin(r->angle)}; }

Vec2 canvas_of(const RulerFrame& f, const Vec2& local)
{
    Vec2 out;
    ruler_frame_from_local(&out, &f, &local);
    return out;
}

// A local direction turned into canvas orientation.
Vec2 turned(const RulerFrame& f, const Vec2& d) { return {d.x * f.cos - d.y * f.sin, d.x * f.sin + d.y * f.cos}; }

// ---- paper grid ----

// One set of parallel lines: index i at start + i x spacing while below end,
// the multiples of `skip` (when not 0) left out, in groups of about 64
// canvas pixels of lines.
struct LineSet {
    bool vertical;
    double spacing, start, end;
    i32 skip;
    u32 colour;
    double min_zoom;
};

u32 add_lines(OverlaySet* set, const LineSet& s, double ra, double rA, double rb, double rB)
{
    constexpr i32 list = PAPER_GRID_OVERLAY_LIST;
    if (!(s.spacing > 0.0)) return 0;
    const double per_group = std::trunc(64.0 / s.spacing);
    const i64 n = per_group > 2.0 ? (i64)per_group : 2;
    i64 bound = 0;
    OverlayItem* group = nullptr;
    u32 bits = 0;
    for (i64 i = 0;; i++) {
        const double p = s.start + (double)i * s.spacing;
        if (!(p < s.end)) break;
        if (s.skip && i % s.skip == 0) continue;
        if (i >= bound) {
            group = overlay_group_new(set, list, s.min_zoom);
            if (!group) return bits;
            bound += n;
        }
        // A line covers one view pixel beside its place whatever the zoom:
        // right of a vertical, below a horizontal.
        if (s.vertical) bits |= overlay_add_band_to(set, list, group, {p, rb}, {p, rB}, -1.0, 0.0, 0, s.colour);
        else bits |= overlay_add_band_to(set, list, group, {ra, p}, {rA, p}, 0.0, 1.0, 0, s.colour);
    }
    return bits;
}

// ---- perspective ruler and grid ----

// The line toward vanishing point j through a local point: from the point
// itself on when it is finite, else unbounded along its direction.
u32 guide_line(OverlaySet* set, i32 list, const RulerRecord* r, const RulerFrame& f, i32 j, const Vec2& through,
               double width, u32 colour)
{
    const Vec2 at = canvas_of(f, through);
    if (r->point_flags[j]) {
        const Vec2 vp = canvas_of(f, r->points[j]);
        return overlay_add_line(set, list, vp, at, width, OVERLAY_OPEN_END, colour);
    }
    const Vec2 d = turned(f, r->points[j]);
    return overlay_add_line(set, list, at, {at.x + d.x, at.y + d.y}, width, k_open_both, colour);
}

u32 segment(OverlaySet* set, i32 list, const RulerFrame& f, const Vec2& a, const Vec2& b, double width, u32 colour)
{
    return overlay_add_line(set, list, canvas_of(f, a), canvas_of(f, b), width, 0, colour);
}

bool hit_handle(const ToolPointerState* s, u32 owner, u32 index)
{
    return s && s->hit_source == owner && s->hit_ctlpt_id == index;
}

// The division lines of a grid's first face through its unit square: the
// green axis at s = i / n (edges P12-P13 and P15-P14), the blue axis at
// t = i / n (edges P12-P15 and P13-P14). The square maps in perspective, so
// equal steps are equal steps in space.
u32 divisions(OverlaySet* set, i32 list, const RulerRecord* r, const RulerFrame& f, i32 axis, u32 colour)
{
    if (!r->valid) return 0;
    const i32 n = r->grid_divisions[axis] < 1 ? 1 : r->grid_divisions[axis] > 100 ? 100 : r->grid_divisions[axis];
    u32 bits = 0;
    for (i32 i = 1; i < n; i++) {
        const double u = (double)i / n;
        const Vec2 st0 = axis == 0 ? Vec2{u, 0.0} : Vec2{0.0, u};
        const Vec2 st1 = axis == 0 ? Vec2{u, 1.0} : Vec2{1.0, u};
        Vec2 a, b;
        if (!quadmap_eval(&r->quad_map, &st0, &a) || !quadmap_eval(&r->quad_map, &st1, &b)) continue;
        bits |= segment(set, list, f, a, b, 0.75, colour);
    }
    return bits;
}

void guide_layers_overlay(ViewRecord* v, OverlaySet* set, const ToolPointerState* state, u32 shown)
{
    Canvas* c = v ? v->canvas : nullptr;
    if (!c || !set) return;
    auto record = [&](u32 type) -> const RulerRecord* {
        const Layer* l = ruler_current_layer(c, type);
        return l ? l->ruler : nullptr;
    };
    const RulerRecord* grid = record(LAYER_TYPE_GRID);
    if (shown & VIEW_GUIDE_PAPER) paper_grid_overlay(set, record(LAYER_TYPE_NGRD), c->width, c->height);
    if (shown & VIEW_GUIDE_PERS) perspective_ruler_overlay(set, record(LAYER_TYPE_PERS), state, grid != nullptr);
    if (shown & VIEW_GUIDE_GRID) perspective_grid_overlay(set, grid, state);
}

} // namespace

u32 paper_grid_overlay(OverlaySet* set, const RulerRecord* r, i32 width, i32 height)
{
    if (!set || !r) return 0;
    const double a = r->margins[0], A = width - r->margins[2], b = r->margins[1], B = height - r->margins[3];
    if (a >= A || b >= B) return 0;
    // The ends round to whole pixels (ties to even); the lines keep their places.
    const double ra = std::nearbyint(a), rA = std::nearbyint(A), rb = std::nearbyint(b), rB = std::nearbyint(B);
    const double cw = r->cell_size[0], ch = r->cell_size[1];
    const i32 bx = r->bold_every[0], by = r->bold_every[1], ex = r->extra_bold_every[0], ey = r->extra_bold_every[1];
    const double t1 = 4.0 / cw;
    const double bold_x = bx * cw, bold_y = by * ch;
    const double t2 = bx ? 4.0 / bold_x : t1;
    const double bold_h_zoom = bx ? t2 : t1;
    const double extra_x = ex * (bx ? bold_x : cw), extra_y = ey * (by ? bold_y : ch);
    const double t3 = ex ? 4.0 / extra_x : bold_h_zoom;
    u32 bits = 0;
    bits |= add_lines(set, {true, cw, a, A, bx, PAPER_GRID_THIN, t1}, ra, rA, rb, rB);
    bits |= add_lines(set, {false, ch, b, B, by, PAPER_GRID_THIN, t1}, ra, rA, rb, rB);
    if (bx) bits |= add_lines(set, {true, bold_x, a, A, ex, PAPER_GRID_BOLD, t2}, ra, rA, rb, rB);
    if (by) bits |= add_lines(set, {false, bold_y, b, B, ey, PAPER_GRID_BOLD, bold_h_zoom}, ra, rA, rb, rB);
    if (ex) bits |= add_lines(set, {true, extra_x, a, A, 0, PAPER_GRID_EXTRA_BOLD, t3}, ra, rA, rb, rB);
    if (ey) bits |= add_lines(set, {false, extra_y, b, B, 0, PAPER_GRID_EXTRA_BOLD, t3}, ra, rA, rb, rB);
    bits |= overlay_add_rect(set, PAPER_GRID_OVERLAY_LIST, {ra, rb}, {rA, rB}, 1.0, 0, PAPER_GRID_EXTRA_BOLD);
    return bits ? 1u << PAPER_GRID_OVERLAY_LIST : 0;
}

u32 perspective_ruler_overlay(OverlaySet* set, const RulerRecord* r, const ToolPointerState* state, bool current_grid)
{
    constexpr i32 list = PERSPECTIVE_RULER_OVERLAY_LIST;
    if (!set || !r) return 0;
    const u32 modes = state ? state->overlay_flags & (k_pers_edit | k_pers_rotate) : 0;
    // Faint while it cannot be grabbed, fainter still behind a grid.
    const u32 factor = modes ? 192 : current_grid ? 16 : 64;
    const u32 green = scaled(k_green, factor), blue = scaled(k_blue, factor), red = scaled(k_red, factor),
              black = scaled(k_black, factor), orange = scaled(k_orange, factor);
    const RulerFrame f = frame_of(r);
    const Vec2 o = {f.ox, f.oy};
    u32 bits = 0;
    bits |= overlay_add_line(set, list, o, {o.x + f.cos, o.y + f.sin}, 1.0, k_open_both, black);
    bits |= overlay_add_line(set, list, o, {o.x - f.sin, o.y + f.cos}, 1.0, k_open_both, black);
    if (r->vanishing_points < 2) return bits ? 1u << list : 0;
    const Vec2* p = r->points;
    bits |= guide_line(set, list, r, f, 0, p[10], 1.0, green);
    bits |= guide_line(set, list, r, f, 0, p[11], 1.0, green);
    bits |= guide_line(set, list, r, f, 1, p[9], 1.0, blue);
    bits |= guide_line(set, list, r, f, 1, p[11], 1.0, blue);
    if (r->vanishing_points >= 3) {
        bits |= guide_line(set, list, r, f, 2, p[9], 1.0, red);
        bits |= guide_line(set, list, r, f, 2, p[10], 1.0, red);
    }
    if (!(modes & k_pers_edit)) return bits ? 1u << list : 0;
    // The handles: the ground's near edges and its corners, and the height
    // handles of a three-point ruler.
    const double d = state ? ptrstate_scale_px(state, 9) : 9;
    auto marker = [&](u32 i, u32 colour) {
        const u32 cl = hit_handle(state, HIT_PERS_RULER, i) ? orange : colour;
        bits |= overlay_add_dot(set, list, canvas_of(f, p[i]), d, 0, 0, cl);
    };
    if (r->vanishing_points >= 3) {
        if (r->point_flags[12]) bits |= segment(set, list, f, p[9], p[12], 2.0, red), marker(12, red);
        if (r->point_flags[13]) bits |= segment(set, list, f, p[10], p[13], 2.0, red), marker(13, red);
    }
    bits |= segment(set, list, f, p[9], p[11], 2.0, green);
    bits |= segment(set, list, f, p[10], p[11], 2.0, blue);
    marker(9, green);
    marker(10, blue);
    marker(11, green | blue);
    return bits ? 1u << list : 0;
}

u32 perspective_grid_overlay(OverlaySet* set, const RulerRecord* r, const ToolPointerState* state)
{
    constexpr i32 list = PERSPECTIVE_GRID_OVERLAY_LIST;
    if (!set || !r) return 0;
    i32 mode = -1;
    for (i32 i = 0; i < 4 && state; i++)
        if (state->overlay_flags & k_grid_modes[i]) {
            mode = i;
            break;
        }
    const u32 factor = mode >= 0 ? 192 : 96;
    const u32 green = scaled(k_green, factor), blue = scaled(k_blue, factor), red = scaled(k_red, factor);
    const RulerFrame f = frame_of(r);
    const Vec2* p = r->points;
    const bool box = r->vanishing_points >= 3;
    u32 bits = 0;
    // In a mode the divisions stand back behind the edges' guides.
    const u32 division_strength = mode >= 0 ? 128 : 256;
    bits |= divisions(set, list, r, f, 0, scaled(green, division_strength));
    bits |= divisions(set, list, r, f, 1, scaled(blue, division_strength));
    if (box) {
        for (i32 i = 0; i < 4; i++) bits |= segment(set, list, f, p[12 + i], p[16 + i], 0.75, red);
        for (i32 i = 0; i < 4; i++) bits |= segment(set, list, f, p[16 + i], p[16 + (i + 1) % 4], 0.75, red);
    }
    if (mode < 0) {
        bits |= segment(set, list, f, p[12], p[13], 0.75, green);
        bits |= segment(set, list, f, p[15], p[14], 0.75, green);
        bits |= segment(set, list, f, p[13], p[14], 0.75, blue);
        bits |= segment(set, list, f, p[15], p[12], 0.75, blue);
        return bits ? 1u << list : 0;
    }
    // The first face's edges run on toward their vanishing points.
    bits |= guide_line(set, list, r, f, 0, p[12], 0.75, green);
    bits |= guide_line(set, list, r, f, 0, p[15], 0.75, green);
    bits |= guide_line(set, list, r, f, 1, p[13], 0.75, blue);
    bits |= guide_line(set, list, r, f, 1, p[12], 0.75, blue);
    const u32 teal = scaled(k_teal, factor), orange = scaled(k_orange, factor);
    for (u32 i = 12; i <= 15; i++) {
        const u32 colour = hit_handle(state, HIT_PERS_GRID, i) ? orange : teal;
        const Vec2 at = canvas_of(f, p[i]);
        const Vec2 dir = {1.0, 0.0};
        switch (mode) {
        case 0: bits |= overlay_add_marker6(set, list, at, dir, ptrstate_scale_px(state, 9), 0, 0, colour); break;
        case 2: bits |= overlay_add_marker7(set, list, at, dir, ptrstate_scale_px(state, 11), 0, 0, colour); break;
        case 3: bits |= overlay_add_dot(set, list, at, ptrstate_scale_px(state, 13), 0, 0, colour); break;
        default: bits |= overlay_add_dot(set, list, at, ptrstate_scale_px(state, 9), 0, 0, colour); break;
        }
    }
    return bits ? 1u << list : 0;
}

void ruler_layer_overlay_install() { view_input_shell.guide_layers_overlay = guide_layers_overlay; }
