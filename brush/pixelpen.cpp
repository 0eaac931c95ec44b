// Pixel and binary pens. Notation: S the dab diameter in whole pixels (at
// least 1), (x, y) the dab centre; a pixel (px, py) is covered when
// (px + 0.5 - x)^2 + (py + 0.5 - y)^2 <= (S / 2)^2.
#include "brush/pixelpen.h"

#include "brush/batch.h"
#include "brush/copy.h"
#include "brush/dabcover.h"
#include "brush/dabshape.h"
#include "brush/engine.h"
#include "brush/pixelstep.h"
#include "brush/tilepass.h"
#include "document/tilegrid.h"
#include "pixel/pixel_format.h"

#include <algorithm>
#include <cmath>

namespace {

// Both tests are needed: a 32 by 32 rectangle at left 16 has the right size but straddles two
// tiles. The mask also works for negative coordinates.
inline bool whole_tile(const Rect& r)
{
    return (r.left & 31) == 0 && (r.top & 31) == 0 && r.right - r.left == 32 && r.bottom - r.top == 32;
}

inline void set_work_rect(BrushWorkRecord* w, const Rect& r)
{
    w->left = r.left;
    w->top = r.top;
    w->right = r.right;
    w->bottom = r.bottom;
}

} // namespace

// Emits at most one dab per call. When the step helper yields no position it returns before
// touching the countdown, the pending list or the previous sample.
void pixel_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                    const StrokeSample* sample)
{
    StrokeSample s = *sample;
    state->spacing_step = 1.0 / 3.0;
    const Vec2 p = {s.x, s.y};
    Vec2 at;
    double S;
    if (stroke->curves.size_on) {
        if (!pixel_step(stroke, state, &p, &at)) return;
        // The minimum size is the share kept at zero pressure: size 10, minimum 0.2 and a size
        // factor of 0.5 give 10 * (0.2 + 0.8 * 0.5) = 6.
        S = state->size * (state->min_size + (1.0 - state->min_size) * s.size);
        if (S > 0.0 && S < 1.0) S = 1.0;
    } else {
        // Fixed sizes step across pixel centres for odd diameters and across
        // pixel corners for even ones, so the disc covers whole pixels.
        const double whole = std::max(std::rint(state->size), 1.0);
        if (!pixel_step_centred(state, &p, ((i32)whole & 1) ? 1u : 0u, &at)) return;
        S = whole;
    }
    // A zero size factor with no minimum would give S = 0; the floor keeps the radius at 0.5 or
    // more, so 1 / r below stays finite.
    S = std::max(S, 1.0);
    // Spacing is a whole number of pixels and at least 1: a fraction of 0.1 at S = 4 gives 0.4,
    // which rounds to 0 and is raised to 1.
    const i32 spacing = std::max((i32)std::rint(dab_spacing_fraction(stroke, S) * S), 1);
    state->countdown = spacing;

    DabNode* dab = dab_node_new(copy, true);
    dab_list_append(pending, dab);
    const double r = S / 2.0;
    dab->centre_x = (float)at.x;
    dab->centre_y = (float)at.y;
    dab->set_d = {0.0f, (float)r, (float)(1.0 / r)};
    dab->size = (float)S;
    dab->size_factor = (float)s.size;
    dab->density_factor = (float)s.density;
    dab->blend_factor = (float)s.blend;
    dab->azimuth = dab->angle = (float)s.azimuth;
    dab->altitude = (float)s.altitude;
    dab->opacity = 1.0f;
    dab->spacing = (float)spacing;
    // Right and bottom are exclusive: centre 10.5 with r = 2.5 gives 8 to 13, five pixels.
    dab->bounds = {dab_floor(at.x - r), dab_floor(at.y - r), dab_ceil(at.x + r), dab_ceil(at.y + r)};
    // The stepped position, not the raw pen position, is remembered as the previous sample.
    s.x = at.x;
    s.y = at.y;
    state->prev_sample = s;
}

// Folds the batch's dabs into one tile in list order. The low two bits of the flags carry the
// coverage state from dab to dab; the upper bits are returned unchanged, and *out is written only
// when a dab reaches the tile.
u32 pixel_tile_paint(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                     u32 flags, u8* out, u64* cover, u64*, u64*)
{
    u32 now = flags & 3;
    for (const DabNode* d = copy->batch_first; d; d = d->batch_next) {
        Rect r;
        if (!rect_intersect(&r, tile, &d->bounds)) continue;
        // A hard disc is full wherever it reaches: the rectangle is wholly
        // inside when its corners are within the outer radius.
        const float R = d->set_d.outer;
        const int cls = dab_cover_class(&r, d->centre_x, d->centre_y, R, R);
        if (!cls) continue;
        set_work_rect(work, r);
        if (cls == 2 && whole_tile(r)) {
            // Full coverage of the whole tile: a solid value stays solid.
            now = coverage_accumulate(work, cover, now, 0, d->amount_now) & 3;
        } else {
            if (cls == 2)
                work_fill_full(work);
            else
                dab_disc_aliased(work, d);
            // Partial coverage differs from pixel to pixel, so the tile must own a coverage block
            // before the dab is accumulated; a tile already in that state skips the call.
            if (now != COVER_OWN) now = stroke->cover_own(stroke, copy, worker, now, cover) & 3;
            now = coverage_accumulate(work, cover, now, DAB_STATE_TILE, d->amount_now) & 3;
        }
        *out = (u8)((*out & ~3u) | now);
    }
    return (flags & ~3u) | now;
}

void hooks_install_pixel(BrushStroke* s)
{
    s->dab_emit = pixel_dab_emit;
    s->batch_prepare = dab_batch_prepare;
    s->batch_bounds = dab_batch_bounds;
    s->tile_touch = dab_tile_touch;
    s->tile_paint = pixel_tile_paint;
}

// Forces an odd whole diameter. With snapping, x = 10.2 and r = 2 become centre 10.5 and diameter
// 5, so the bounds fall exactly on 8 and 13; without it the centre stays and the bounds round
// outward.
void dab_snap_pixel(const BrushStroke* stroke, double x, double y, double r, float position[2], float* radius,
                    Rect* bounds)
{
    double d;
    if (stroke->snap_pixel_centre) {
        x = std::floor(x) + 0.5;
        y = std::floor(y) + 0.5;
        d = (double)((i32)std::ceil(2.0 * r + 1.0) | 1);
    } else {
        d = (double)((i32)std::ceil(2.0 * r) | 1);
    }
    const double h = d / 2.0;
    position[0] = (float)x;
    position[1] = (float)y;
    *radius = (float)h;
    *bounds = {dab_floor(x - h), dab_floor(y - h), dab_ceil(x + h), dab_ceil(y + h)};
}

bool tile_region_uniform(const BrushWorkRecord* w, const TileGrid* g, u64* value)
{
    // The end column and row are exclusive and rounded up: left 30 and right 65 cover columns 0 to
    // 2.
    const i32 c0 = w->left >> 5, c1 = (w->right + 31) >> 5, r0 = w->top >> 5, r1 = (w->bottom + 31) >> 5;
    auto state_at = [&](i32 col, i32 row, u64* slot) -> u32 {
        // Tiles outside the grid count as empty with value 0, so a rectangle may hang over the
        // edge.
        if (col < g->left || col >= g->right || row < g->top || row >= g->bottom) {
            *slot = 0;
            return 0;
        }
        *slot = g->slot_plane[row][col];
        return g->flag_plane[row][col] & TILE_STATE_MASK;
    };
    u64 first = 0;
    const u32 state = state_at(c0, r0, &first);
    // A tile with its own pixel block has no single value to report, so the answer is no even for
    // one tile.
    if (state == TILE_BLOCK) return false;
    for (i32 row = r0; row < r1; row++)
        for (i32 col = c0; col < c1; col++) {
            u64 slot = 0;
            if (state_at(col, row, &slot) != state || (u32)slot != (u32)first) return false;
        }
    *value = state ? (u32)first : 0;
    return true;
}

// Returns 2 with *value set and the buffer untouched, or 1 with the buffer filled in rows of the
// work rectangle's width. Either result works as the mode of work_mul_region, which tests bit 0.
int tile_region_read(const BrushStroke* stroke, const BrushWorkRecord* w, const TileGrid* g, u16* buffer, u64* value)
{
    if (tile_region_uniform(w, g, value)) return 2;
    const i32 width = w->right - w->left;
    // Cleared first so that any pixel the grid read leaves alone counts as 0.
    std::fill(buffer, buffer + (size_t)width * (size_t)(w->bottom - w->top), (u16)0);
    pf_mono16.grid_read(g, 0, &stroke->canvas_rect, w->left, w->top, w->right, w->bottom, buffer, width, 0, 0, 1);
    return 1;
}

void work_mul_region(BrushWorkRecord* w, const Rect* r, u32 mode, const u16* region, u64 value)
{
    const i32 width = r->right - r->left;
    const u32 m0 = (u16)value;
    for (i32 y = r->top; y < r->bottom; y++)
        for (i32 x = r->left; x < r->right; x++) {
            // Coverage is indexed by position within the tile, the region from the corner of r, so
            // r must lie in one tile and match the rectangle the region was read for.
            u16& v = w->coverage[(y & 31) * 32 + (x & 31)];
            const u32 m = (mode & 1) ? region[(ptrdiff_t)(y - r->top) * width + (x - r->left)] : m0;
            // Equals v * m / 0x4000, truncated: 0x4000 leaves v unchanged, and 0x2000 times 0x2000
            // gives 0x1000.
            v = (u16)(((u32)(2 * v) * (2 * m)) >> 16);
        }
}
