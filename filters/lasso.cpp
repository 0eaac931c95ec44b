// The lasso and the lasso fill: the outline drawn in the view (overlay list
// 7, the rubber band of the polygon in list 14), the press that opens the
// history step and the commit that selects or fills the closed outline.
#include "filters/fill.h"
#include "filters/gradient.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "brush/params.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/session.h"
#include "history/fill.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/selection.h"
#include "history/undo.h"
#include "view/behaviour.h"
#include "view/lasso.h"
#include "view/overlay.h"
#include "view/selbeh.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"

namespace {

constexpr double k_width = 1.3;
constexpr u32 k_colour = 0xE0000000u;
constexpr u32 k_vertex_flag = 0x8000; // a piece that ends at a polygon vertex
// Compared with the last point added, on each axis apart.
constexpr double k_min_move = 0.125;

// One straight stretch of the outline. A piece starts at the last point, so consecutive pieces
// join into a chain.
struct Piece {
    Vec2 a, b;
    bool vertex;
};

// The one lasso in progress (only the active view draws one).
struct LassoState {
    ViewRecord* view;
    std::vector<Piece> pieces;
    // first is where the outline closes; last is where the next piece begins.
    Vec2 first, last;
    bool have_first;
    u32 operation;
    bool fill;    // the lasso fill
    // Set at the end of lasso_begin_work and cleared by fill_lasso_commit; while it is set a
    // second begin is refused.
    bool started; // the history step is open
    Layer* target;
    HistoryAction* action;
} g_lasso;

// Exact comparison is enough here, because a closing piece copies first itself and so ends on the
// identical values.
bool same_point(const Vec2& a, const Vec2& b) { return a.x == b.x && a.y == b.y; }

// Overlay list 7 staged again from the pieces, and merged at once so the
// canvas engine reads the whole outline from the displayed set.
void outline_show(ViewRecord* v)
{
    if (!v || !v->render || !v->render->overlays_staged) return;
    view_render_lock();
    OverlaySet* s = v->render->overlays_staged;
    overlay_clear(s, LASSO_OVERLAY_LIST);
    for (const Piece& p : g_lasso.pieces)
        overlay_add_line(s, LASSO_OVERLAY_LIST, p.a, p.b, k_width, p.vertex ? k_vertex_flag : 0, k_colour);
    // An emptied list still replaces the displayed one.
    overlay_touch(s, LASSO_OVERLAY_LIST);
    view_render_unlock();
    view_redraw(v, 1u << LASSO_OVERLAY_LIST, false, nullptr);
}

void band_clear(ViewRecord* v)
{
    if (!v || !v->render || !v->render->overlays_staged) return;
    view_render_lock();
    overlay_clear(v->render->overlays_staged, SELECT_DRAG_LIST);
    overlay_touch(v->render->overlays_staged, SELECT_DRAG_LIST);
    view_render_unlock();
    view_redraw(v, 1u << SELECT_DRAG_LIST, false, nullptr);
}

// The whole list is staged again for each new piece, so the displayed outline and the pieces agree
// after every call.
void add_piece(ViewRecord* v, const Vec2& to, bool vertex)
{
    g_lasso.pieces.push_back({g_lasso.last, to, vertex});
    g_lasso.last = to;
    outline_show(v);
}

// Leaves started, target and action alone; ending the step is up to fill_lasso_commit.
void outline_clear(ViewRecord* v)
{
    g_lasso.pieces.clear();
    g_lasso.have_first = false;
    outline_show(v);
    band_clear(v);
}

bool polygon_running()
{
    const u32 n = behaviour_modal_number();
    return n == MODAL_LASSO_POLYGON || n == MODAL_LASSO_POLYGON_FREE;
}

// What the commit session needs, filled by fill_lasso_commit on its stack and valid until the
// synchronous call returns.
struct LassoWork {
    u32 operation;
    // 0 makes the session roll the step back instead of painting.
    u32 closed;
    u8 anti_alias;
    // Computed in the session from colour and second, once the target layer is at hand.
    u64 value;
    u32 colour, second;
    // "Select Enclosed Region": the classes' mode, source, threshold and
    // reference colour (0xAARRGGBB).
    u8 enclosed;
    u32 mode, source, refcol;
    i32 threshold;
    i32 dilation; // pixels the enclosed regions grow by
};

// Whether the point lies inside the outline (even-odd over its pieces).
bool inside_outline(double x, double y)
{
    bool in = false;
    for (const Piece& p : g_lasso.pieces) {
        const Vec2 &a = p.a, &b = p.b;
        // Counts an edge when exactly one of its ends lies below y. Level edges drop out, so the
        // division is never by zero, and a corner where the outline passes through y is counted
        // once, not twice.
        if ((a.y > y) == (b.y > y)) continue;
        // Where the edge crosses the row: from (10, 0) to (20, 10) at y = 5 it is 15, so a point
        // at x = 12 toggles and one at x = 17 does not.
        const double cx = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x < cx) in = !in;
    }
    return in;
}

// Classifies pixels on demand and remembers the answer; cls holds -1 until a pixel is asked for.
// The cache serves all seeds, so overlapping floods do not sample the same pixel again.
struct Classifier {
    FillConfig f;
    std::vector<i16> cls;
    i32 w;
    static u8 at(void* user, size_t i)
    {
        auto* k = static_cast<Classifier*>(user);
        if (k->cls[i] < 0) {
            u64 p = 0;
            fill_sample_pixel(&k->f, (i32)(i % k->w), (i32)(i / k->w), &p);
            k->cls[i] = fill_class_of(&k->f, p);
        }
        return (u8)k->cls[i];
    }
};

// The regions that lie wholly inside the outline, as region values (the
// class + 1) in kept: the outline's pixels (any pixel it touches or whose
// centre lies inside) form the mask; every open pixel of the mask not yet
// tried seeds a region grown by the flow rule over the whole canvas, kept
// when none of its pixels lies outside the mask.
void enclosed_regions(Canvas* c, const LassoWork* w, std::vector<u16>& kept)
{
    const i32 cw = c->width, ch = c->height;
    const size_t n = (size_t)cw * ch;
    kept.assign(n, 0);
    if (g_lasso.pieces.empty()) return;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const Piece& p : g_lasso.pieces)
        for (const Vec2& q : {p.a, p.b}) {
            x0 = std::fmin(x0, q.x), y0 = std::fmin(y0, q.y);
            x1 = std::fmax(x1, q.x), y1 = std::fmax(y1, q.y);
        }
    // The box of the outline with a pixel to spare on each side, clipped to the canvas; an outline
    // wholly off the canvas leaves it empty and keeps nothing.
    const i32 left = std::max(0, (i32)std::floor(x0) - 1), top = std::max(0, (i32)std::floor(y0) - 1);
    const i32 right = std::min(cw, (i32)std::ceil(x1) + 1), bottom = std::min(ch, (i32)std::ceil(y1) + 1);
    if (left >= right || top >= bottom) return;
    std::vector<u8> mask(n, 0);
    for (i32 y = top; y < bottom; y++)
        for (i32 x = left; x < right; x++) mask[(size_t)y * cw + x] = inside_outline(x + 0.5, y + 0.5);
    for (const Piece& p : g_lasso.pieces) {
        // At least four samples per pixel of length, so the traced line has no gaps: a piece 10
        // long gets 41 steps. The added 1 keeps the division by steps valid for a piece of no
        // length.
        const i32 steps = (i32)std::ceil(std::hypot(p.b.x - p.a.x, p.b.y - p.a.y) * 4) + 1;
        for (i32 k = 0; k <= steps; k++) {
            const double t = (double)k / steps;
            const i32 x = (i32)std::floor(p.a.x + t * (p.b.x - p.a.x)), y = (i32)std::floor(p.a.y + t * (p.b.y - p.a.y));
            if (x >= 0 && y >= 0 && x < cw && y < ch) mask[(size_t)y * cw + x] = 1;
        }
    }
    Classifier k = {};
    k.f.canvas = c;
    k.f.mode = w->mode;
    k.f.threshold = w->threshold;
    // A null reference stands for the merged source; otherwise the current layer is sampled.
    k.f.reference = w->source == FILL_SOURCE_MERGED ? nullptr : c->current_layer;
    if (w->mode == FILL_SIMILAR || w->mode == FILL_ALL_SIMILAR) {
        const u32 a = w->refcol >> 24;
        // Colour bytes are multiplied by alpha and stored blue first: 0x80FF0000 has a = 128 and
        // becomes 0, 0, 128, 128.
        k.f.ref[0] = (u8)((w->refcol & 0xFF) * a / 255);
        k.f.ref[1] = (u8)(((w->refcol >> 8) & 0xFF) * a / 255);
        k.f.ref[2] = (u8)(((w->refcol >> 16) & 0xFF) * a / 255);
        k.f.ref[3] = (u8)a;
        k.f.ref_alpha = (u8)a;
    }
    k.cls.assign(n, -1);
    k.w = cw;
    std::vector<u8> tried(n, 0);
    // Scratch for one flood at a time. Only the pixels listed in touched are zeroed afterwards,
    // which spares clearing the whole canvas for each seed.
    std::vector<u16> region(n, 0);
    std::vector<size_t> touched;
    for (i32 sy = top; sy < bottom; sy++)
        for (i32 sx = left; sx < right; sx++) {
            const size_t seed = (size_t)sy * cw + sx;
            // Pixels above the flow threshold are barriers and cannot start a region.
            if (!mask[seed] || tried[seed] || Classifier::at(&k, seed) > FILL_FLOW_THRESHOLD) continue;
            touched.clear();
            fill_flood(cw, ch, seed, Classifier::at, &k, nullptr, region.data(), &touched);
            bool leaks = false;
            // One pixel outside the mask is enough to reject the region, which is why the flood
            // may not be confined to the mask.
            for (size_t p : touched) leaks |= !mask[p];
            for (size_t p : touched) {
                // Region values are class + 1, so subtracting 1 gives the class, and 0 wraps to a
                // huge number that fails the test. Barrier pixels at the rim are not marked, as a
                // neighbouring region may touch them too.
                if (region[p] - 1u <= FILL_FLOW_THRESHOLD) tried[p] = 1;
                // Where two kept regions share a rim pixel, the one found first keeps its value.
                if (!leaks && !kept[p]) kept[p] = region[p];
                region[p] = 0;
            }
        }
}

// Lets fill_coverage_planes read the kept regions as coverage; the row stride is the canvas width.
struct KeptCover {
    const std::vector<u16>* kept;
    i32 w;
    bool aa;
    static u16 at(void* user, i32 x, i32 y)
    {
        auto* k = static_cast<KeptCover*>(user);
        return fill_region_coverage((*k->kept)[(size_t)y * k->w + x], k->aa);
    }
};

// The enclosed regions painted into the target: the fill value, or for
// the selection full (empty for subtract) through their coverage.
void enclosed_commit(Canvas* c, Layer* target, LassoWork* w)
{
    std::vector<u16> kept;
    enclosed_regions(c, w, kept);
    // Growing comes after the test for leaks, so it cannot disqualify a region, though the result
    // may reach past the outline.
    if (w->dilation > 0) fill_dilate_region(c->width, c->height, w->dilation, kept.data());
    KeptCover cover = {&kept, c->width, w->anti_alias != 0};
    // On the selection layer 0x4000 is full and 0 empty, so subtracting paints emptiness through
    // the same coverage.
    const u64 value = g_lasso.fill ? w->value : w->operation == SELECT_SUBTRACT ? 0 : 0x4000;
    if (fill_coverage_planes(c, KeptCover::at, &cover)) pixop_fill_coverage(c, target, g_lasso.action, value);
    fill_coverage_planes_reset(c);
}

void lasso_begin_work(Session* s)
{
    auto* c = static_cast<Canvas*>(s->object);
    // The fill paints the current layer, a selection the canvas's selection layer. The paintable
    // check applies to the fill alone.
    Layer* target = g_lasso.fill ? c->current_layer : c->selection_layer;
    if (!target || (g_lasso.fill && layer_check_paintable(c, target))) {
        history_session_fail(s, c);
        return;
    }
    // A selection step opens under a provisional type; the commit changes it to FILL_HIST_LASSO.
    history_begin_session(c, g_lasso.fill ? FILL_HIST_LASSOFIL : FILL_HIST_LSSDESEL, 0);
    HistoryAction* a = history_add_action(c, target, HAT_PAINT);
    if (!g_lasso.fill && g_lasso.operation == SELECT_REPLACE && c->selection_has_content) {
        // Replace drops the old selection while the new outline is drawn.
        pixop_clear_layer(c, target, a);
        history_action_refresh_layer(c, target, a);
        if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(c);
        else selection_update_content(c);
        if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
    }
    g_lasso.target = target;
    g_lasso.action = a;
    // Set last, so that fill_lasso_begin can tell a refused target from an open step.
    g_lasso.started = true;
}

void lasso_commit_work(Session* s)
{
    auto* c = static_cast<Canvas*>(s->object);
    auto* w = static_cast<LassoWork*>(s->data);
    if (!g_lasso.started || !g_lasso.action) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    if (!w->closed) {
        // Rolling back also restores the selection that Replace cleared at the press.
        history_cancel_session(c);
        return;
    }
    Layer* target = g_lasso.target;
    if (g_lasso.fill) {
        // With both words 0 the value stays 0 from the caller's initialisation.
        if (w->colour || w->second) {
            const PixelFillColor colour = {w->colour, w->second};
            pixop_fill_value_for_layer(c, target, &colour, &w->value);
        }
        if (w->enclosed) enclosed_commit(c, target, w);
        else pixop_fill_lasso(c, target, g_lasso.action, w->value, w->anti_alias, LASSO_OVERLAY_LIST);
    } else {
        history_set_session_type(c, FILL_HIST_LASSO);
        if (w->enclosed) enclosed_commit(c, target, w);
        else pixop_select_lasso(c, target, g_lasso.action, w->operation, w->anti_alias, LASSO_OVERLAY_LIST);
    }
    // Completes the action before the step closes; for a selection its state is brought up to date
    // in between, from the finished pixels.
    history_action_finish_pixels(g_lasso.action, c, target);
    if (!g_lasso.fill) {
        if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(c);
        else selection_update_content(c);
    }
    history_close_session(c, c->current_layer ? c->current_layer->id : 0);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

// A rolled back outline is not a failure, so the canvas is refreshed for it too.
void lasso_commit_reply(Session* s, u32)
{
    if (!(s->state & SESSION_STATE_FAILED) && behaviour_shell.canvas_refresh)
        behaviour_shell.canvas_refresh(static_cast<Canvas*>(s->object));
}


} // namespace

bool lasso_in_progress() { return g_lasso.started; }

// Returns the number of pieces; the vertex count is optional and its pointer may be null.
u32 lasso_piece_count(u32* vertex_pieces)
{
    u32 v = 0;
    for (const Piece& p : g_lasso.pieces) v += p.vertex;
    if (vertex_pieces) *vertex_pieces = v;
    return (u32)g_lasso.pieces.size();
}

int fill_lasso_begin(ViewRecord* v, ToolRecord*, u32 operation)
{
    if (!v || !v->canvas || g_lasso.started) return -1;
    // The fields come before the session because lasso_begin_work reads fill and operation to pick
    // the target and the step type.
    g_lasso.view = v;
    // An operation above 3 falls back to 0.
    g_lasso.operation = operation <= 3 ? operation : 0;
    g_lasso.fill = v->behaviour_kind == BK_LASSO_FILL;
    g_lasso.target = nullptr;
    g_lasso.action = nullptr;
    if (session_run_sync_modal_default(lasso_begin_work, history_session_end_cleanup, nullptr, v->canvas, nullptr) != 0)
        return -1;
    return g_lasso.started ? 0 : -1;
}

// Starts a new outline but does not touch the history step, so one that is already open stays
// open.
void lasso_set_origin(ViewRecord* v, u32 operation)
{
    g_lasso.view = v;
    g_lasso.operation = operation <= 3 ? operation : 0;
    g_lasso.pieces.clear();
    g_lasso.have_first = false;
}

// A later call while an outline exists moves last alone; first keeps the original closing point.
void lasso_path_start(ViewRecord*, const Vec2* p)
{
    g_lasso.last = *p;
    if (!g_lasso.have_first) {
        g_lasso.first = *p;
        g_lasso.have_first = true;
    }
}

void lasso_path_add(ViewRecord* v, u32)
{
    if (!g_lasso.have_first) return;
    const Vec2 p = {v->sample_smoothed.x, v->sample_smoothed.y};
    // Skipped when both axes moved less than an eighth of a pixel. As last stays put, slow
    // movement adds up until it passes: (0.1, 0.1) is dropped, (0.1, 0.2) becomes a piece.
    if (std::fabs(p.x - g_lasso.last.x) < k_min_move && std::fabs(p.y - g_lasso.last.y) < k_min_move) return;
    add_piece(v, p, false);
}

void lasso_path_flush(ViewRecord* v)
{
    if (!g_lasso.have_first) return;
    // Uses sample_canvas where lasso_path_add uses sample_smoothed, so the outline can reach a
    // point the smoothed path has not.
    const Vec2 p = {v->sample_canvas.x, v->sample_canvas.y};
    if (std::fabs(p.x - g_lasso.last.x) < k_min_move && std::fabs(p.y - g_lasso.last.y) < k_min_move) return;
    add_piece(v, p, false);
}

void lasso_path_vertex(ViewRecord* v, const Vec2* p)
{
    if (!g_lasso.have_first) return;
    band_clear(v);
    // A null point closes the outline to its first point.
    const Vec2 to = p ? *p : g_lasso.first;
    // Closing twice adds nothing the second time.
    if (same_point(to, g_lasso.last)) return;
    add_piece(v, to, true);
}

void lasso_path_undo_vertex(ViewRecord* v)
{
    if (g_lasso.pieces.empty()) {
        // With no pieces left to take back, the shell is asked to leave the modal operation.
        if (behaviour_shell.modal_leave) behaviour_shell.modal_leave(2);
        return;
    }
    // Back through the last vertex piece: the freehand pieces after it and
    // the piece itself.
    while (!g_lasso.pieces.empty()) {
        // A copy, since pop_back destroys the element. For a vertex piece followed by two freehand
        // ones, three are removed and last returns to the start of the vertex piece.
        const Piece p = g_lasso.pieces.back();
        g_lasso.pieces.pop_back();
        g_lasso.last = p.a;
        if (p.vertex) break;
    }
    outline_show(v);
    band_clear(v);
}

RECT* lasso_overlay(ViewRecord* v, ToolRecord*, ToolPointerState*, RECT* out)
{
    // The rubber band exists in the polygon modes once there is a first point; otherwise null is
    // returned and nothing is staged.
    if (!polygon_running() || !g_lasso.have_first || !v->render) return nullptr;
    const Vec2 p = {v->sample_smoothed.x, v->sample_smoothed.y};
    view_render_lock();
    overlay_clear(v->render->overlays_staged, SELECT_DRAG_LIST);
    overlay_add_line(v->render->overlays_staged, SELECT_DRAG_LIST, g_lasso.last, p, k_width, 0, k_colour);
    view_render_unlock();
    return view_drag_extent(v, false, out);
}

int fill_lasso_commit(ViewRecord* v, u32 closed)
{
    // Without a view the one that began the lasso is used.
    if (!v) v = g_lasso.view;
    if (!v || !v->canvas || !g_lasso.started) {
        // No step is open to commit, but an outline may still be on display and is removed.
        if (v) outline_clear(v);
        return -1;
    }
    // The outline closes back to its first point.
    if (closed && g_lasso.have_first && !same_point(g_lasso.last, g_lasso.first)) add_piece(v, g_lasso.first, true);
    // The engine reads the outline from the displayed set.
    outline_show(v);
    ToolRecord* tool = v->drag_tool ? v->drag_tool : behaviour_current_tool();
    LassoWork w = {};
    w.operation = g_lasso.operation;
    // The closing piece added above counts, so one stroke out and back has two and passes; a press
    // without movement has none and is rolled back.
    w.closed = closed && g_lasso.pieces.size() >= 2 ? 1 : 0;
    w.anti_alias = tool ? tool->fill.aaf : 0;
    if (tool && tool->fill.enclosedf) {
        const FillBlock& b = tool->fill;
        w.enclosed = 1;
        // Values beyond the last known mode become FILL_TRANSPARENT.
        w.mode = b.extraction <= FILL_UNTRANSPARENT ? b.extraction : FILL_TRANSPARENT;
        w.source = b.source == FILL_SOURCE_MERGED ? FILL_SOURCE_MERGED : FILL_SOURCE_CURRENT;
        // Modes up to FILL_TRANSPARENT_FUZZY take tthres, FILL_UNTRANSPARENT uses 0, and the rest
        // take cthres.
        w.threshold = w.mode <= FILL_TRANSPARENT_FUZZY ? (i32)b.tthres : w.mode == FILL_UNTRANSPARENT ? 0 : (i32)b.cthres;
        w.refcol = b.refcol;
        // Capped at 50 pixels: a radius of 80 grows the regions by 50.
        w.dilation = b.dilrad > 50 ? 50 : (i32)b.dilrad;
        if (w.mode == FILL_UNTRANSPARENT) w.anti_alias = 0;
    }
    if (g_lasso.fill) {
        const BrushColours& bc = brush_colours;
        w.colour = fill_colour_word(bc.main, bc.main_transparent != 0);
        w.second = fill_colour_word(bc.sub, false);
    }
    // The outline must survive until this returns: the session reads both the pieces and the
    // displayed overlay list.
    const int r = session_run_sync_modal_default(lasso_commit_work, history_session_end_cleanup, lasso_commit_reply,
                                                 v->canvas, &w);
    // Reset whatever the session returned, so the next press can open a new step.
    g_lasso.started = false;
    g_lasso.action = nullptr;
    g_lasso.target = nullptr;
    outline_clear(v);
    view_tool_refresh(v);
    return r;
}

// ---------------------------------------------------------------------------
// Installation

void fill_engine_install()
{
    canvas_hooks.fill_units_create = fill_units_create;
    canvas_hooks.fill_units_free = fill_units_free;
    ViewFillEngine& e = view_fill_engine;
    e.lasso_prepare = fill_lasso_begin;
    e.lasso_set_origin = lasso_set_origin;
    e.lasso_path_start = lasso_path_start;
    e.lasso_path_add = lasso_path_add;
    e.lasso_path_flush = lasso_path_flush;
    e.lasso_path_vertex = lasso_path_vertex;
    e.lasso_path_undo_vertex = lasso_path_undo_vertex;
    e.lasso_overlay = lasso_overlay;
    e.lasso_commit = fill_lasso_commit;
    e.fill_begin = fill_tool_begin;
    e.fill_push = fill_session_push;
    e.refcol_begin = fill_refcol_pick_begin;
    e.gradient_edit_start = gradient_edit_start;
    e.gradient_hover_pick = gradient_hover_pick;
    e.gradient_handles_save = gradient_handles_save;
    e.gradient_handle_move = gradient_handle_move;
    e.gradient_drag_start = gradient_drag_start;
    e.gradient_update_push = gradient_update_push;
    e.gradient_overlay_draw = gradient_overlay_draw;
}

void fill_engine_uninstall()
{
    canvas_hooks.fill_units_create = nullptr;
    canvas_hooks.fill_units_free = nullptr;
    view_fill_engine = {};
    // Clears the lasso's state as well, so that a later installation does not find started set and
    // refuse its first begin.
    g_lasso.started = false;
    g_lasso.pieces.clear();
    g_lasso.have_first = false;
    g_lasso.view = nullptr;
}
