// Tile sampling: the display tiles of a view are filled from one display
// level of the canvas through the view transform, with the filter tap table
// below 400 % and the anti-aliased pixel kernel above, and the render
// operations that sample the tiles needing it. All run under the render lock;
// the work is a job on the lock holder's worker pool.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"
#include "view/viewrender.h"

// Tap table entries: 16, 32 or 64 16-bit words per phase.
enum : i32 { VIEW_TAPS_SMALL = 16, VIEW_TAPS_MEDIUM = 32, VIEW_TAPS_LARGE = 64 };

// Prepares the sampler for the render's current transform copy: the level,
// the sampling state, the kernel (and its tap table) and the render origin.
void view_compose_setup(ViewRender* r);
// Points the sampler at the level the render's transform shows, in the
// render's current level set (none: nothing is sampled).
void view_sampler_take_level(ViewRender* r);
// The sampling state of the render's transform (steps, footprints, walking).
void view_sampler_setup(ViewRender* r);
// Builds the filter tap table for the current steps on the worker pool;
// returns the largest tap count of any phase.
i32 view_footprint_build(ViewRender* r);

// Render operations (render lock held).
void view_render_all(ViewRender* r);
void view_render_tiles(ViewRender* r);
void view_render_marked(ViewRender* r, bool full);
// rect (tiles) is clipped to the render tiles and written back.
void view_render_rect(ViewRender* r, u32 lists, Rect* rect);

// The top bit of the displayed pixel's fourth byte (inside the selection);
// 0 outside the block range or where no block buffer exists.
u32 view_pixel_selected(const ViewRender* r, i32 x, i32 y);

// Test seam: true makes every sampling run top-down whatever the angle.
void view_sample_force_top_down(bool on);
