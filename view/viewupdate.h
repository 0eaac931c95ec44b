// View updates after canvas changes: the display tiles whose footprint in
// the display level meets changed level tiles are marked, sampled again and
// painted, so that a dab, a fill or a recomposed level shows without
// rendering the whole view. Called with the render lock held (the session
// thread's canvas update, or a synchronous session).
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct ViewRecord;
struct ViewRender;

// Marks (DTILE_CHANGED) the display tiles of the rectangle (tiles) whose
// footprint meets level tiles with a flag of mask; out receives the bounds of
// the marked tiles. True when any was marked.
bool view_mark_changed_tiles(ViewRender* render, Canvas* canvas, const Rect* tiles, u32 mask, Rect* out);
// A changed canvas rectangle (change bit 1), or null for none; lists: the
// overlay lists to rebuild with it.
void view_update_canvas_rect(ViewRecord* view, const Rect* rect, u32 lists);
// A brush stroke's changed rectangle, with how far the pen area moved out
// (left, top, right, bottom; null: none).
void view_update_stroke_rect(ViewRecord* view, const Rect* rect, const Rect* margins);
// A rectangle of display-level pixels whose level was recomposed (change bit 2).
void view_update_level_rect(ViewRecord* view, const Rect* rect, u32 lists);

// Installs the brush engine's link to the active view (paint now, the flush
// lock, the pen mapping and the view factors); removed again.
void view_update_install();
void view_update_remove();
