// Surface sweep: one run of edges (same fill mode and paint value) of a unit
// row becomes exact signed area per pixel, 16.16 fixed point, as two numbers
// per pixel: the area inside it and the cover carried to every pixel on its
// right. The consumer sums, per pixel row from the range's left end,
//   v = carry + area;  carry += cover;  coverage = table[min(|v|, 0xFFFF) >> 6]
// (|v| >= 0x10000 is full coverage), which is the non-zero rule. The run's
// winding mask is not used. Also the coverage transfer curve.
#include <cmath>
#include <cstring>

#include "raster/vraster_sweep.h"

BucketEntry* vraster_sweep_surface(const VectorRasteriser* r, CoverageContext* c, i32 y, i32 x0, i32 x1,
                                   BucketEntry* first, u8* fill_mode, i32* paint)
{
    if (y < r->grid_top || y >= r->grid_bottom) return nullptr;
    x0 = x0 < r->grid_left ? r->grid_left : (x0 > r->grid_right ? r->grid_right : x0);
    x1 = x1 < r->grid_left ? r->grid_left : (x1 > r->grid_right ? r->grid_right : x1);
    if (x1 <= x0) return nullptr;
    if (!vraster_begin_run(r, c, x0, x1, false)) return nullptr;
    if (!first) return nullptr;
    if (vraster_entry_is_rect(first)) return first->next;

    const i32 n = c->run_units, shift = r->shift, unit = r->unit;
    const double ox = (double)((i64)x0 << shift), oy = (double)((i64)r->grid_top << shift);
    const double Y0 = (double)((i64)(y - r->grid_top) << shift);
    const u8 mode = first->edge->fill_mode;
    const i32 value = first->edge->paint;
    BucketEntry* e = first;
    for (; e && !vraster_entry_is_rect(e) && e->edge->fill_mode == mode && e->edge->paint == value; e = e->next) {
        vraster_trace_edge(e->edge, ox, oy, Y0, unit, (i64)n << shift,
                           [&](i64 q, int row, double fx0, double fy0, double fx1, double fy1) {
                               const i32 u = (i32)(q >> shift), j = (i32)(q & (unit - 1));
                               UnitCells* cells = vraster_touch_unit(c, u, false);
                               AreaCoverCell* cell = &cells->cells[row * unit + j];
                               // Z: the piece's height, positive going down.
                               const i32 z = (i32)std::lrint(fy1 * 65536.0) - (i32)std::lrint(fy0 * 65536.0);
                               const i32 ax = (i32)std::lrint(fx0 * 65536.0), bx = (i32)std::lrint(fx1 * 65536.0);
                               cell->cover -= z;
                               const i64 p = (i64)(0x20000 - ax - bx) * (i64)(-z);
                               cell->area += (i32)(p >> 16) >> 1;
                               const u32 bit = 1u << j;
                               if (cell->area != 0 || cell->cover != 0)
                                   cells->flags[row] |= bit;
                               else
                                   cells->flags[row] &= ~bit;
                           });
    }
    vraster_drop_empty_units(c, n);
    if (fill_mode) *fill_mode = mode;
    if (paint) *paint = value;
    return e;
}

void vraster_coverage_curve(u16* table, int strength)
{
    const i32 s = strength < 0 ? 0 : (strength > 256 ? 256 : strength);
    for (i32 i = 0; i < 1024; i++) {
        const i32 v = 16 * i + (((vraster_builtin_curve[i] - 16 * i) * s) >> 8);
        table[i] = (u16)(v < 0 ? 0 : (v > 0x4000 ? 0x4000 : v));
    }
}

void vraster_apply_coverage_curve(u16* values, size_t count, const u16* table)
{
    for (size_t k = 0; k < count; k++) values[k] = values[k] > 0x3FFF ? 0x4000 : table[values[k] >> 4];
}

int vraster_curve_strength_for_colour(double r, double g, double b)
{
    return 256 - (int)std::lrint((0.299 * r + 0.587 * g + 0.114 * b) * 256.0);
}
