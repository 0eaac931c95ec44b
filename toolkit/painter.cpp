// The UI surface painter: a unit-16 rasteriser on a surface and the cell by
// cell composite of its coverage.
#include "toolkit/painter.h"

#include <cstring>

#include "foundation/mem.h"
#include "raster/gradient.h"
#include "raster/vraster_cover.h"
#include "toolkit/surface_int.h"

namespace {

// Draws filled and stroked vector shapes on a 32-bit surface with smooth edges. A caller runs
// painter_begin, builds paths and gives each a paint through painter_stroke or painter_fill, then
// calls painter_composite and finally painter_end. The path calls only feed the surface's
// rasteriser; pixels change in the composite, which sweeps the shapes one row of units at a time.
// Gradients are held in a list on the surface and chosen by index until painter_end frees them.
constexpr int unit_shift = 4;
constexpr int curve_entries = 1024;

// A unit without cells reads only its carries.
const u32 no_flags[span_unit] = {};
const AreaCoverCell no_cells[span_unit * span_unit] = {};

// Null before a successful painter_begin, which turns the path calls below into no-ops.
VectorRasteriser* raster_of(Surface* s) { return s ? s->raster : nullptr; }

u32* unit_pixels(const Surface* s, i32 ux, i32 uy)
{
    // Unit coordinates become pixels by a factor of 16: unit 3, 2 starts at pixel 48, 32.
    return surface_row32(s, uy << unit_shift) + ((intptr_t)ux << unit_shift);
}

// One run of the surface sweep over the units of the row: a unit is painted
// when it has cells or the unit before it left a cover to carry.
void composite_run(Surface* s, i32 y, i32 x0, i32 x1, u32 colour, const Gradient* g, u32 opacity)
{
    CoverageContext* c = s->coverage;
    const i32 stride = s->stride / 4;
    // One carry for each pixel row of a unit, handed from a unit to its right neighbour.
    i32 carries[span_unit] = {};
    bool carry = false;
    float params[span_unit * span_unit];
    u32 colours[span_unit * span_unit];
    for (i32 u = 0; u < x1 - x0; u++) {
        // Coverage units count from the start of the run, while pixels and gradients use x0 + u.
        const bool has = vraster_unit_has_cells(c, u);
        if (!has && !carry) continue;
        const u32* flags = has ? c->units[u].flags : no_flags;
        const AreaCoverCell* cells = has ? c->units[u].cells : no_cells;
        const u32 unit_flags = has ? (u32)span_unit_has_cells : 0u;
        u32* dst = unit_pixels(s, x0 + u, y);
        if (g) {
            // Evaluated at surface pixel positions, so a gradient runs on without seams from one
            // unit to the next.
            g->eval(params, span_unit, span_unit, span_unit, g, (x0 + u) << unit_shift, y << unit_shift);
            gradient_ramp_colours(colours, params, span_unit * span_unit, g->ramp, g->ramp_count);
            // The result tells whether cover is left for the next unit. A wide shape with cells
            // only in units 2 and 7 is painted in 3 to 6 through this, while units 0 and 1 are
            // skipped.
            carry = span_fill_unit_colours(dst, carries, flags, cells, colours, opacity, unit_flags, stride, s->curve);
        } else {
            carry = span_fill_unit(dst, carries, flags, cells, colour, opacity, unit_flags, stride, s->curve);
        }
    }
}

void composite_surface_row(Surface* s, i32 y, i32 x0, i32 x1, u32 opacity, u32 flags)
{
    VectorRasteriser* r = s->raster;
    CoverageContext* c = s->coverage;
    BucketEntry* e = vraster_row_begin(r, c, y, nullptr, nullptr);
    while (e) {
        u8 mode = 0;
        i32 paint = 0;
        // Each sweep gathers one paint's coverage and returns the entry to go on with, so a row
        // with three paints is composited three times, one over the other.
        e = vraster_sweep_surface(r, c, y, x0, x1, e, &mode, &paint);
        if (mode == 0) {
            // Without PAINTER_KEEP_ALPHA the colour is made opaque: 0x00336699 becomes 0xFF336699.
            const u32 colour = (u32)paint | (flags & PAINTER_KEEP_ALPHA ? 0 : 0xFF000000u);
            composite_run(s, y, x0, x1, colour, nullptr, opacity);
        } else if (s->gradients && paint >= 0 && (u32)paint < s->gradients->count) {
            // Here paint is an index into the surface's gradients; one outside the list draws
            // nothing.
            composite_run(s, y, x0, x1, 0, s->gradients->list[paint], opacity);
        }
        vraster_row_end(r, c, x1 - x0);
    }
}

// The exact resolution writes each cell with pieces; a cell without pieces
// after one whose right side is one colour is filled with that colour.
void composite_edges_row(Surface* s, i32 y, i32 x0, i32 x1)
{
    VectorRasteriser* r = s->raster;
    CoverageContext* c = s->coverage;
    const i32 stride = s->stride / 4;
    BucketEntry* e = vraster_row_begin(r, c, y, nullptr, nullptr);
    while (e) {
        e = vraster_sweep_edges(r, c, y, x0, x1, e);
        int state = 0;
        u32 uniform = 0;
        for (i32 u = 0; u < x1 - x0; u++) {
            // State 1 means the last cell ended in one colour, which fills the empty units after
            // it. State 2 means even an empty unit has to be worked out by vraster_cell_colour32,
            // and 0 leaves it as it is.
            if (!vraster_unit_has_cells(c, u) && state != 2) {
                if (state == 1)
                    surface_fill_xywh(s, (x0 + u) << unit_shift, y << unit_shift, span_unit, span_unit, uniform);
                continue;
            }
            state = vraster_cell_colour32(r, c, u, unit_pixels(s, x0 + u, y), stride, &uniform);
        }
        vraster_row_end(r, c, x1 - x0);
        if (e && vraster_entry_is_rect(e)) e = vraster_sweep_edges(r, c, y, x0, x1, e);
    }
}

} // namespace

VectorRasteriser* painter_begin(Surface* s, const Rect* clip)
{
    if (!surface_is_dib32(s)) return nullptr;
    // Only whole units are drawn, because a unit is written as a full 16 by 16 block: a width of
    // 100 is cut to 96.
    const i32 w = s->width & ~(span_unit - 1), h = s->height & ~(span_unit - 1);
    auto limit = [](i32 v, i32 hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    Rect c = {0, 0, w, h};
    if (clip) c = {limit(clip->left, w), limit(clip->top, h), limit(clip->right, w), limit(clip->bottom, h)};
    // The curve, coverage and rasteriser are made on first use and kept on the surface for later
    // calls. The rasteriser comes last, so a surface that has one has the other two.
    if (!s->curve && !(s->curve = (u16*)mem_alloc(curve_entries * sizeof(u16)))) return nullptr;
    if (!s->coverage && !(s->coverage = vraster_coverage_create(unit_shift, false))) return nullptr;
    if (!s->raster && !(s->raster = vraster_create(&c, unit_shift, false))) return nullptr;
    if (vraster_reset(s->raster, &c) != 0) return nullptr;
    return s->raster;
}

void painter_end(Surface* s)
{
    if (!raster_of(s)) return;
    vraster_clear(s->raster);
    if (s->gradients) {
        for (u32 i = 0; i < s->gradients->count; i++) gradient_free(&s->gradients->list[i]);
        // The list itself stays for reuse, but indices handed out earlier are no longer valid.
        s->gradients->count = 0;
    }
}

void painter_path_begin(Surface* s)
{
    if (VectorRasteriser* r = raster_of(s)) vraster_path_begin(r);
}

void painter_path_discard(Surface* s)
{
    if (VectorRasteriser* r = raster_of(s)) vraster_path_discard(r);
}

void painter_move_to(Surface* s, const Vec2* p)
{
    if (VectorRasteriser* r = raster_of(s)) vraster_move_to(r, p);
}

void painter_close(Surface* s, float bevel, float roundness)
{
    if (VectorRasteriser* r = raster_of(s)) vraster_close_subpath(r, bevel, roundness);
}

void painter_line_to(Surface* s, float bevel, float roundness, const Vec2* p)
{
    if (VectorRasteriser* r = raster_of(s)) vraster_line_to(r, bevel, roundness, p);
}

void painter_bezier_to(Surface* s, float bevel, float roundness, const Vec2* c1, const Vec2* c2, const Vec2* end)
{
    if (VectorRasteriser* r = raster_of(s)) vraster_bezier_to(r, bevel, roundness, c1, c2, end);
}

void painter_arc_to(Surface* s, double rx, double ry, double rotation, int large_arc, int sweep, const Vec2* end)
{
    if (VectorRasteriser* r = raster_of(s)) vraster_arc_to(r, rx, ry, rotation, large_arc, sweep, end);
}

void painter_stroke(Surface* s, float width1, float width2, i32 paint)
{
    if (VectorRasteriser* r = raster_of(s)) vraster_path_stroke(r, width1, width2, paint);
}

void painter_fill(Surface* s, u8 winding, u8 fill_mode, i32 paint)
{
    if (VectorRasteriser* r = raster_of(s)) vraster_path_fill(r, winding, fill_mode, paint);
}

// The ramp holds the n stop colours made opaque and the last once more.
int painter_add_gradient(Surface* s, int kind, const Vec2* p1, const Vec2* p2, const u32* stops)
{
    if (!s || !stops) return -1;
    if (!s->gradients && !(s->gradients = (PainterGradients*)mem_alloc_zero(sizeof(PainterGradients)))) return -1;
    PainterGradients* list = s->gradients;
    if (list->count >= PAINTER_MAX_GRADIENTS) return -1;
    Gradient* g = gradient_create(kind, p1, p2);
    if (!g) return -1;
    // The low byte of the first word is the number of stops, at most 255; the colours follow from
    // stops[1].
    const u32 n = stops[0] & 0xFF;
    u32* ramp = (u32*)mem_alloc((n + 1) * sizeof(u32));
    if (!ramp) {
        gradient_free(&g);
        return -1;
    }
    for (u32 i = 0; i < n; i++) ramp[i] = stops[1 + i] | 0xFF000000u;
    // The extra entry lets a lookup at the very end read one past the last stop. Stops 0xFF0000
    // and 0x0000FF give 0xFFFF0000, 0xFF0000FF, 0xFF0000FF; with no stops the single entry is 0.
    ramp[n] = n ? ramp[n - 1] : 0;
    g->ramp = ramp;
    g->ramp_count = n;
    list->list[list->count] = g;
    // The index is the paint value for a gradient shape; -1 reports a failure or a full list.
    return (int)list->count++;
}

void painter_composite(Surface* s, u32 opacity, int strength, u32 flags)
{
    VectorRasteriser* r = raster_of(s);
    if (!r || !s->pixels || vraster_coverage_prepare(s->coverage, r) != 0) return;
    Rect b;
    vraster_get_drawn_bounds(r, &b);
    if (b.left >= b.right || b.top >= b.bottom) return;
    vraster_coverage_curve(s->curve, strength > 256 ? 256 : strength);
    Rect units;
    vraster_get_drawn_units(r, &units);
    auto limit = [](i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); };
    // The drawn units may reach past the rasteriser's grid, so both ends are clamped to it, and an
    // empty range ends the work.
    const i32 x0 = limit(units.left, r->grid_left, r->grid_right), x1 = limit(units.right, r->grid_left, r->grid_right);
    if (x1 <= x0) return;
    // The top rounds down and the bottom up, so partly covered rows count: bounds of 20 to 50 give
    // rows 1 to 3, pixels 16 to 63.
    const i32 top = b.top >> unit_shift, bottom = (b.bottom + span_unit - 1) >> unit_shift;
    for (i32 y = top; y < bottom; y++) {
        // The edges variant takes neither opacity nor the other flags; they have no effect there.
        if (flags & PAINTER_EDGES)
            composite_edges_row(s, y, x0, x1);
        else
            composite_surface_row(s, y, x0, x1, opacity, flags);
    }
}
