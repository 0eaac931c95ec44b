// The dab record and the per-copy dab lists.
#pragma once

#include "foundation/base.h"
#include "pixel/brushcov.h"
#include "raster/rect.h"

#include <cmath>

// One dab. The head is the record the coverage kernels read (DabParams, with
// the brush meaning of each field given there); the rest is the engine's own.
// Lengths are canvas pixels of level 0, angles radians.
struct DabNode : DabParams {
    Rect bounds;      // outer-radius box, right and bottom exclusive
    Rect edge_bounds; // the same for the edge-ring outer radius
    DabNode* pending_next;
    DabNode* pending_prev; // pending list, later the spine list
    DabNode* batch_next;
    DabNode* secondary_next;
    DabNode* ring_next;
    i32 serial;  // the dab's number within its copy
    float size;  // diameter
    float size_factor, density_factor, blend_factor;
    float altitude, azimuth;
    float spacing_carry;
    float angle;
    float density_amount, opacity, mixing_amount; // fractions of 1
    float fade_start;
    float spacing; // distance to the next dab along the path
    float half_size;
    float direction;
    float turn_value, spread_value;
    float fade_step;
    u8 run_position;
    u8 stamp_index;
    u8 large; // a two-coverage dab of 20 pixels or more
};

struct DabList {
    DabNode* first;
    DabNode* last;
    i32 count;
};

// Floor and ceiling of dab bounds: exact for |v| < 2^24 without a change of
// the rounding mode (truncation of a value moved to one side of 0). Values
// beyond that range (and NaN) are first pinned to its ends, so a bound is
// always a valid integer.
// Comparisons pick what fmax and fmin would (NaN takes the lower end), without
// their library calls: four for each dab's box.
inline double dab_bound_pin(double v)
{
    const double lo = v > -16777215.0 ? v : -16777215.0;
    return lo < 16777215.0 ? lo : 16777215.0;
}
inline i32 dab_floor(double v) { return (i32)(dab_bound_pin(v) + 16777216.0) - 16777216; }
inline i32 dab_ceil(double v) { return (i32)(dab_bound_pin(v) - 16777216.0) + 16777216; }

// The dab pool: dab records come from a block pool kept for the engine's
// lifetime. 0, or -1 when the pool cannot be made.
int dab_pool_init();
void dab_pool_term();
// A record with its list links and amounts cleared, or the whole record
// cleared; an exhausted pool aborts the operation.
DabNode* dab_node_alloc();
DabNode* dab_node_alloc_zero();
void dab_node_free(DabNode* dab);

void dab_list_append(DabList* list, DabNode* dab);
DabNode* dab_list_unlink(DabList* list, DabNode* dab);
// Gives every dab back to the pool.
void dab_list_clear(DabList* list);

struct StrokeCopy;
// Sorts the copy's edge-ring list (ring_next links) by density amount,
// smallest first, keeping the order of equal ones.
void dab_list_sort(StrokeCopy* copy);
// A dab of the copy with the copy's next serial number.
DabNode* dab_node_new(StrokeCopy* copy, bool zeroed);
