// Vector rasteriser: creation, re-targeting, clip, clearing and queries.
#include "raster/vraster.h"

#include <cmath>
#include <cstring>

#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/noop.h"

namespace {

const u32 EDGE_STORE_SECTOR = 4096;

void invert_drawn(VectorRasteriser* r)
{
    // The 32-bit integer extremes, so the casts in vraster_get_drawn_bounds stay in range while
    // nothing is drawn.
    r->drawn[0] = r->drawn[1] = 2147483647.0;
    r->drawn[2] = r->drawn[3] = -2147483648.0;
}

void set_grid(VectorRasteriser* r, i32 left, i32 top, i32 width, i32 height)
{
    r->grid_left = left;
    r->grid_top = top;
    r->grid_width = width;
    r->grid_height = height;
    r->grid_right = left + width;
    r->grid_bottom = top + height;
    // Bytes for one bit per unit column, rounded up to a multiple of 8: width 64 gives 8, width 65
    // gives 16.
    r->bitmap_bytes = ((width + 63) >> 3) & ~7;
}

// One clip side template: origin and start at the first corner, end at the
// second, slope 0 along the side and the limit across it.
void side_template(RasterEdge* e, double x0, double y0, double x1, double y1, u8 axis)
{
    memset(e, 0, sizeof(*e));
    e->origin = e->start = e->geom[0] = {x0, y0};
    e->end = e->geom[1] = {x1, y1};
    const bool vertical = (axis & VR_AXIS_VERTICAL_SIDE) != 0;
    // The limit stands in for the infinite slope across the side.
    e->dxdy = vertical ? 0 : VR_SLOPE_LIMIT;
    e->dydx = vertical ? VR_SLOPE_LIMIT : 0;
    e->axis = axis;
    e->degree = 1;
}

} // namespace

int vraster_module_init() { return 0; }

int vraster_init()
{
    noop_callback();
    return vraster_module_init();
}

void* vraster_store_alloc(VectorRasteriser* r, u32 n) { return memstream_write_ptr(r->store, n); }

VectorRasteriser* vraster_create(const Rect* clip, int shift, bool moderated)
{
    if (shift < 0 || shift > 5) return nullptr;
    VectorRasteriser* r = (VectorRasteriser*)mem_alloc_zero(sizeof(VectorRasteriser));
    if (!r) return nullptr;
    r->shift = shift;
    r->unit = 1 << shift;
    r->mask = r->unit - 1;
    r->store = memstream_create(EDGE_STORE_SECTOR, moderated);
    // Left and top round down and right and bottom round up, so partly covered units count: with
    // shift 3, pixels 5 to 17 become units 0 to 3. The sum is 64-bit because adding the mask can
    // pass the i32 range.
    const i32 left = clip->left >> shift, top = clip->top >> shift;
    const i32 right = (i32)(((i64)clip->right + r->mask) >> shift), bottom = (i32)(((i64)clip->bottom + r->mask) >> shift);
    set_grid(r, left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0);
    // At least one bucket, so an empty clip still gets an array and null means only failure.
    r->buckets = (BucketList*)mem_alloc_zero((size_t)(r->grid_height > 0 ? r->grid_height : 1) * sizeof(BucketList));
    if (!r->store || !r->buckets) {
        vraster_destroy(&r);
        return nullptr;
    }
    // Needs the grid set above, since the clip is cut to it.
    vraster_set_clip(r, clip);
    return r;
}

int vraster_reset(VectorRasteriser* r, const Rect* clip)
{
    const i32 top = clip->top >> r->shift, left = clip->left >> r->shift;
    const i32 bottom = (i32)(((i64)clip->bottom + r->mask) >> r->shift);
    const i32 right = (i32)(((i64)clip->right + r->mask) >> r->shift);
    i32 height = bottom > top ? bottom - top : 0, width = right > left ? right - left : 0;
    // The grid moves to the new corner but does not shrink: a 10 by 8 grid given a 4 by 3 clip
    // stays 10 by 8. The kept bucket array is not emptied here; vraster_clear does that.
    if (height < r->grid_height) {
        height = r->grid_height;
    } else {
        BucketList* b = (BucketList*)mem_alloc_zero((size_t)(height > 0 ? height : 1) * sizeof(BucketList));
        // The old array is freed only after the new one exists, so on this return the rasteriser
        // still holds its former grid and buckets.
        if (!b) return -1;
        mem_free(r->buckets);
        r->buckets = b;
    }
    if (width < r->grid_width) width = r->grid_width;
    set_grid(r, left, top, width, height);
    r->next_path_id = 1;
    r->path_id = 1;
    r->paint = 0;
    r->fill_mode = 0;
    vraster_set_clip(r, clip);
    return 0;
}

void vraster_set_clip(VectorRasteriser* r, const Rect* clip)
{
    if (!r) return;
    // Edges index the buckets from the grid top without a range check, so the
    // clip never reaches outside the grid.
    const i64 gl = (i64)r->grid_left << r->shift, gt = (i64)r->grid_top << r->shift;
    // In 64 bits, because a right edge of 2147483647 rounded up to whole units ends at 2^31
    // pixels.
    const i64 gr = (i64)r->grid_right << r->shift, gb = (i64)r->grid_bottom << r->shift;
    i64 l = clip->left > gl ? clip->left : gl, t = clip->top > gt ? clip->top : gt;
    i64 rr = clip->right < gr ? clip->right : gr, b = clip->bottom < gb ? clip->bottom : gb;
    // A clip wholly beyond the grid collapses to zero size instead of inverting: 30 to 40 against
    // a grid ending at 24 becomes 30 to 30.
    if (rr < l) rr = l;
    if (b < t) b = t;
    r->clip = {(i32)l, (i32)t, (i32)rr, (i32)b};
    const double L = (double)l, T = (double)t, R = (double)rr, B = (double)b;
    // The four sides run round the clip, each starting where the one before ends. Top and left
    // carry VR_AXIS_INSIDE_ABOVE, as their inside lies at larger coordinates; right and bottom do
    // not.
    side_template(&r->clip_sides[0], L, T, R, T, 0x12);
    side_template(&r->clip_sides[1], R, T, R, B, 0x24);
    side_template(&r->clip_sides[2], R, B, L, B, 0x22);
    side_template(&r->clip_sides[3], L, B, L, T, 0x14);
    invert_drawn(r);
}

void vraster_get_clip(const VectorRasteriser* r, Rect* out) { *out = r->clip; }

// Later allocations reuse the store's memory from its start, so the buckets and subpath pointers
// that refer to it must be emptied in the same call. Clip, drawn bounds and path ids are kept.
void vraster_clear(VectorRasteriser* r)
{
    memstream_set_error(r->store, 0);
    memstream_seek(r->store, 0, 0);
    memset(r->buckets, 0, (size_t)r->grid_height * sizeof(BucketList));
    r->first_subpath = r->last_subpath = r->current_subpath = nullptr;
    r->failed = 0;
}

void vraster_destroy(VectorRasteriser** var)
{
    if (!var || !*var) return;
    VectorRasteriser* r = *var;
    *var = nullptr;
    // The members are released before the record that holds their pointers.
    mem_free_opt(r->buckets);
    memstream_destroy(&r->store);
    mem_free(r);
}

bool vraster_failed(const VectorRasteriser* r) { return r->failed != 0; }

void vraster_reset_drawn_bounds(VectorRasteriser* r) { invert_drawn(r); }

// Rounds outwards, so 2.3 to 5.1 becomes 2 to 6. With nothing drawn the result is inverted, left
// greater than right, and callers must test for that.
void vraster_get_drawn_bounds(const VectorRasteriser* r, Rect* out)
{
    *out = {(i32)std::floor(r->drawn[0]), (i32)std::floor(r->drawn[1]), (i32)std::ceil(r->drawn[2]),
            (i32)std::ceil(r->drawn[3])};
}

// Rounds outwards again, to whole units, and an inverted box stays inverted.
void vraster_get_drawn_units(const VectorRasteriser* r, Rect* out)
{
    Rect b;
    vraster_get_drawn_bounds(r, &b);
    *out = {b.left >> r->shift, b.top >> r->shift, (i32)(((i64)b.right + r->mask) >> r->shift),
            (i32)(((i64)b.bottom + r->mask) >> r->shift)};
}

// With path id 5 current and 6 next, this sets next back to 5; vraster_start_path then takes 5
// again and leaves 6 for the path after.
void vraster_continue_path(VectorRasteriser* r) { r->next_path_id = r->path_id; }

void vraster_start_path(VectorRasteriser* r, u8 winding, u8 fill_mode, i32 paint)
{
    r->path_id = r->next_path_id++;
    r->winding = winding;
    r->fill_mode = fill_mode;
    r->paint = paint;
}
