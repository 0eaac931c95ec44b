// One-pixel growing and shrinking of the selection.
#include "filters/morph.h"

#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/session.h"
#include "document/tilework.h"
#include "foundation/mem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/pixtile.h"
#include "history/selection.h"
#include "history/undo.h"
#include "raster/rect.h"

namespace {

constexpr i32 kTile = 32;

// The selection's values over `area` (inside the canvas), read tile by
// tile; 0 where the grid has nothing.
void read_area(const TileGrid* g, const Rect& area, u16* out)
{
    const i32 w = area.right - area.left;
    // The division gives the first tile the area touches: a top of 40 starts at row 1, which
    // covers 32 to 63.
    for (i32 r = area.top / kTile; r * kTile < area.bottom; r++)
        for (i32 c = area.left / kTile; c * kTile < area.right; c++) {
            u64 word = 0;
            const u32 state = pixtile_read(g, c, r, &word);
            const Rect tile = {c * kTile, r * kTile, c * kTile + kTile, r * kTile + kTile};
            Rect part;
            if (!rect_intersect(&part, &tile, &area)) continue;
            // State 1 is a tile with its own block of values and state 2 a tile whose single value
            // sits in the word itself. Whatever else is returned reads as 0.
            const auto* block = state == 1 ? static_cast<const u16*>(pixtile_block(word)) : nullptr;
            for (i32 y = part.top; y < part.bottom; y++)
                for (i32 x = part.left; x < part.right; x++)
                    out[(y - area.top) * w + (x - area.left)] =
                        block ? block[(y - tile.top) * kTile + (x - tile.left)] : state == 2 ? (u16)word : 0;
        }
}

struct MorphJob {
    PixelOpJob base;
    // A copy taken before the first write. The workers change the selection in place, so reading
    // neighbours from the grid would mix old values with new ones.
    const u16* source; // over `area`
    Rect area;
    bool grow;
};

// Runs for each worker on the tile rows that pixop_worker_tiles gives it. The values come from the
// copied source and go only into the part of a tile inside the work rectangle; the tile's other
// pixels stay as they are.
void morph_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = static_cast<MorphJob*>(data);
    auto* w = static_cast<TileWorkRecord*>(arg);
    TileGrid* g = job->base.layer->levels[0];
    const Rect& canvas = job->base.canvas->rect;
    const Rect work = {job->base.left, job->base.top, job->base.right, job->base.bottom};
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    u16 values[kTile * kTile];
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            const Rect tile = {c * kTile, r * kTile, c * kTile + kTile, r * kTile + kTile};
            Rect part;
            if (!rect_intersect(&part, &tile, &work)) continue;
            morph_minmax_3x3(job->source, &job->area, job->area.right - job->area.left, &canvas, &part, job->grow,
                             values);
            auto* block = static_cast<u16*>(pixtile_write(g, c, r, true, 0, w->worker, true));
            if (!block) continue;
            const i32 pw = part.right - part.left;
            // The kernel packs its rows pw values apart while the tile's rows are 32 apart, so the
            // copy goes row by row.
            for (i32 y = part.top; y < part.bottom; y++)
                std::memcpy(block + (y - tile.top) * kTile + (part.left - tile.left),
                            values + (y - part.top) * pw, (size_t)pw * sizeof(u16));
            pixtile_collapse(g, c, r, w->worker);
        }
}

bool history_open(Canvas* c) { return c->history && c->history->open_session; }

struct MorphRun {
    bool grow;
    bool done;
};

void morph_session(Session* s)
{
    auto* run = static_cast<MorphRun*>(s->data);
    run->done = morph_selection_step(static_cast<Canvas*>(s->object), run->grow);
    // A step that had nothing to do also counts as failed here, for instance when there is no
    // selection.
    if (!run->done) s->state |= SESSION_STATE_FAILED;
}

// An aborted step leaves nothing open.
void morph_end(Session* s)
{
    // The step closes its own history session on success and cancels it when the grid cannot be
    // fitted, so an open one here belongs to a step that was cut short.
    auto* c = static_cast<Canvas*>(s->object);
    if (c && history_open(c)) history_cancel_session(c);
}

int morph_run(Canvas* canvas, bool grow)
{
    if (!canvas) return -1;
    // Lives on this stack frame and is reached through the session's data pointer, which is sound
    // only because the session runs synchronously.
    MorphRun run = {grow, false};
    return session_run_sync_modal_default(morph_session, morph_end, nullptr, canvas, &run);
}

} // namespace

void morph_minmax_3x3(const u16* src, const Rect* area, i32 stride, const Rect* inside, const Rect* rect, bool grow,
                      u16* out)
{
    // out(x, y) = max (grow) or min (shrink) of src(x + dx, y + dy) for dx,
    // dy in -1..1, over the neighbours inside both `inside` and `area`.
    Rect limit;
    // Without an overlap the choice of limit does not matter: rect lies inside area, so no pixel
    // counts as seen below and the output is 0.
    if (!rect_intersect(&limit, inside, area)) limit = *area;
    const i32 w = rect->right - rect->left;
    for (i32 y = rect->top; y < rect->bottom; y++)
        for (i32 x = rect->left; x < rect->right; x++) {
            // The start value loses against whatever is read: 0 for the maximum, 0xFFFF for the
            // minimum.
            u16 v = grow ? 0 : 0xFFFF;
            for (i32 ny = y - 1; ny <= y + 1; ny++) {
                if (ny < limit.top || ny >= limit.bottom) continue;
                const u16* row = src + (ny - area->top) * stride;
                for (i32 nx = x - 1; nx <= x + 1; nx++) {
                    if (nx < limit.left || nx >= limit.right) continue;
                    const u16 s = row[nx - area->left];
                    // With a row of 0, 0, 0x4000 and the same rows above and below, growing turns
                    // the middle pixel into 0x4000, while shrinking turns the right one into 0
                    // because of its left neighbour.
                    v = grow ? (s > v ? s : v) : (s < v ? s : v);
                }
            }
            // A pixel outside the canvas is never selected.
            const bool seen = x >= inside->left && x < inside->right && y >= inside->top && y < inside->bottom;
            // A shrink that found no neighbour to read still holds 0xFFFF here and is written as
            // 0.
            out[(y - rect->top) * w + (x - rect->left)] = seen && v != 0xFFFF ? v : 0;
        }
}

bool morph_selection_step(Canvas* c, bool grow)
{
    Layer* sel = c->selection_layer;
    Rect bounds;
    if (!sel || !sel->levels[0] || !tilegrid_bounds(sel->levels[0], &bounds) || !c->selection_has_content)
        return false;
    // The tiles that can change: the selection's own, and for growing the
    // pixels around them; the source reaches one pixel further.
    Rect work = bounds;
    // Shrinking needs no margin, since pixels outside the bounds are already 0 and a minimum
    // cannot raise them.
    if (grow) work = {bounds.left - 1, bounds.top - 1, bounds.right + 1, bounds.bottom + 1};
    if (!rect_intersect(&work, &work, &c->rect)) return false;
    // Growing bounds of 10 to 20 gives a work range of 9 to 21 and a source range of 8 to 22, each
    // cut at the canvas.
    Rect area = {work.left - 1, work.top - 1, work.right + 1, work.bottom + 1};
    rect_intersect(&area, &area, &c->rect);
    const size_t count = (size_t)(area.right - area.left) * (size_t)(area.bottom - area.top);
    // The buffer is obtained and filled before the history session begins, so a failed allocation
    // has no session to cancel.
    auto* source = static_cast<u16*>(mem_alloc_moderated(count * sizeof(u16)));
    if (!source) return false;
    read_area(sel->levels[0], area, source);
    history_begin_session(c, grow ? MORPH_SESSION_GROW_1PX : MORPH_SESSION_SHRINK_1PX, 0);
    // The session is open by now and the guard that frees the buffer is declared only further
    // down, so this path has to undo both by hand.
    if (layer_fit_grid(c, sel, &work) != 0) {
        mem_free(source);
        history_cancel_session(c);
        return false;
    }
    HistoryAction* a = history_add_action(c, sel, HAT_PAINT);
    MorphJob job = {};
    job.base = {work.left, work.top, work.right, work.bottom, 0, c, sel};
    job.source = source;
    job.area = area;
    job.grow = grow;
    // Releases the copy when the function returns, which keeps it alive for the whole pixop_run
    // call.
    struct Free {
        u16* p;
        ~Free() { mem_free(p); }
    } free_source{source};
    pixop_run(&job.base, morph_worker);
    history_action_add_rect(a, c, sel, &work);
    history_action_finish_pixels(a, c, sel);
    // Has to follow the pixel work, because a shrink can leave nothing selected.
    selection_update_content(c);
    canvas_invalidate_all(c);
    c->selection_visible = 1;
    if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(c);
    history_close_session(c, c->current_layer ? c->current_layer->id : 0);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
    return true;
}

int morph_selection_grow_run(Canvas* canvas) { return morph_run(canvas, true); }

int morph_selection_shrink_run(Canvas* canvas) { return morph_run(canvas, false); }
