// Vector edit operations, path plotting and new shapes. Each pointer edit is
// one operation number chosen by the hover; its drag session binds the
// context to the layer, path and control point by id at the first step (any
// of them may have gone since the hover), records the layer's shapes before
// the first change and after the last, and leaves no history step when
// nothing changed. Selection toggles and rectangle selections record none.
#include "vector/vecedit.h"
#include "vector/vecplot.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "brush/params.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/pixop.h"
#include "history/undo.h"
#include "pixel/tile.h"
#include "tools/tooltypes.h"
#include "vector/copyshapes.h"
#include "vector/vecops_points.h"
#include "vector/vector_compose.h"
#include "vector/vector_history.h"
#include "vector/vector_hover.h"
#include "vector/vector_layer.h"
#include "vector/vector_overlay.h"
#include "vector/vector_record.h"
#include "vector/vecops_paths.h"
#include "view/behaviour.h"
#include "view/viewrecord.h"

namespace {

// ---- operation choice ----

// Rows: part kinds 0..6; columns: modifier position 0..7.
constexpr u8 k_modifier_ops[7][8] = {
    {0, 2, 1, 0, 5, 0, 0, 4},        {6, 14, 10, 25, 12, 15, 16, 24}, {0, 0, 26, 0, 28, 0, 0, 0},
    {7, 14, 11, 23, 13, 22, 34, 24}, {0, 0, 17, 18, 0, 19, 20, 21},   {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 34, 34, 0},
};
// Read by modifier position when the hovered part offers no operation. It differs from row 0 of
// k_modifier_ops in column 0 alone, so the path edit tool still gets operation 1 with no modifier
// held.
constexpr u8 k_fallback_edit[8] = {1, 2, 1, 0, 5, 0, 0, 4};
// As row 0 of k_modifier_ops except for modifier position 3, which gives operation 3 here.
constexpr u8 k_fallback_pressure[8] = {0, 2, 1, 3, 5, 0, 0, 4};

// The path edit tool without a modifier: rows part kinds, columns its mode.
constexpr u8 k_mode_ops[7][11] = {
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},       {6, 10, 12, 14, 15, 22, 23, 24, 25, 16, 34},
    {8, 26, 28, 14, 0, 22, 23, 24, 0, 0, 34}, {7, 11, 13, 14, 0, 22, 23, 24, 0, 0, 34},
    {0, 17, 0, 0, 19, 0, 0, 0, 18, 20, 0},   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 34, 0, 0, 0, 0, 34},
};

// Other tools without a modifier, by part kind 0..6.
const u8* tool_ops(u32 tool_type)
{
    // In these rows a 0 means that the tool has nothing to do on that part kind;
    // vector_edit_op_choose then goes on to its fallback row.
    static constexpr u8 colour[7] = {0, 31, 31, 31, 31, 0, 31};
    static constexpr u8 pressure[7] = {0, 29, 29, 27, 0, 0, 0};
    static constexpr u8 weight[7] = {0, 30, 30, 30, 30, 0, 0};
    static constexpr u8 shape[7] = {0, 32, 32, 32, 32, 0, 0};
    static constexpr u8 bevel[7] = {0, 33, 0, 0, 0, 0, 0};
    switch (tool_type) {
    case TOOL_SHAPECOL: return colour;
    case TOOL_INKPRS: return pressure;
    case TOOL_INKCHG:
    case TOOL_BINKCHG: return weight;
    case TOOL_SHAPECHG: return shape;
    case TOOL_PATHBEVL: return bevel;
    }
    // No row: the operation stays 0 in vector_edit_op_choose, which turns to the fallback there.
    return nullptr;
}

// ---- layer data ----

bool is_vector(const Layer* l) { return l && (l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP); }
// A plain cast that may give null. Code that goes through the result must have tested vector_state
// first, as first_path does and as bind does for the edit operations.
VectorLayerState* state_of(const Layer* l) { return static_cast<VectorLayerState*>(l->vector_state); }
// Null for a layer that has no vector state yet, so loops that start here simply do not run. The
// layer itself must not be null.
Path* first_path(const Layer* l) { return l->vector_state ? static_cast<Path*>(state_of(l)->paths_first) : nullptr; }
ControlPoint* first_ctlpt(const Path* p) { return static_cast<ControlPoint*>(p->ctlpts.first); }

// Searches one path's list from the front. Point ids are looked up within their path, so a point
// is named by path id and point id together.
ControlPoint* find_ctlpt(Path* p, u32 id)
{
    for (ControlPoint* c = first_ctlpt(p); c; c = c->next)
        if (c->id == id) return c;
    return nullptr;
}

// Pressure points are not looked at: a path with nothing but selected pressure points counts as
// unselected here, unlike in layer_has_selection.
bool path_has_selection(const Path* p)
{
    for (const ControlPoint* c = first_ctlpt(p); c; c = c->next)
        if (c->body.selected || c->body.curve_selected) return true;
    return false;
}

// Curves, the layer redrawn (with the tiles of deleted shapes) and the
// views told.
void layer_changed(Canvas* c, Layer* l, Rect* dropped = nullptr)
{
    // Rebuild comes before redraw, since the redraw has to see the new curves and not those from
    // before the edit.
    vector_layer_rebuild(c, l);
    vector_layer_redraw(c, l);
    // A zeroed rectangle fails this test, and so does the inside-out one that clear_fragments
    // starts from when nothing was added to it. Tiles are composed here just when a rectangle was
    // really gathered.
    if (dropped && dropped->left < dropped->right) vector_tiles_compose(c, l, dropped);
    canvas_invalidate_all(c);
    // The path overlay follows the moved points.
    canvas_note_change(c, 4);
    canvas_refresh_views(c);
}

using LayerPathOps = ListOps<offsetof(Path, layer_next)>;
using LayerShapeOps = ListOps<offsetof(Shape, next)>;

// Takes the path off the layer and frees it, with its shape when that loses
// its last path. The layer's fragments must have been cleared: a freed
// shape's fragments would be left in the tile trees.
void delete_path(Layer* l, Path* p)
{
    // The layer state keeps its first and last pointers as separate fields, so they are copied
    // into a ListHead for the list operation and written back after it. Without the write-back,
    // removing the first or last path would leave the state pointing at freed memory.
    VectorLayerState* st = state_of(l);
    ListHead paths = {st->paths_first, st->paths_last};
    LayerPathOps::remove(&paths, p);
    st->paths_first = paths.first, st->paths_last = paths.last;
    // With the id cleared, the next plotting click finds no path to continue and starts a new one.
    if (st->plot_path_id == p->id) st->plot_path_id = 0;
    // The shape is read here because the path that names it is freed before the shape is tested
    // for being empty.
    Shape* s = p->shape;
    ShapePathOps::remove(&s->paths, p);
    path_free(p);
    // Other paths still belong to the shape, so it stays on the layer with them.
    if (s->paths.first) return;
    ListHead shapes = {st->shapes_first, st->shapes_last};
    LayerShapeOps::remove(&shapes, s);
    st->shapes_first = shapes.first, st->shapes_last = shapes.last;
    shape_free(s);
}

// Clears the layer's fragments and gathers into x->dropped the area they covered, for
// layer_changed to compose afterwards. It has to run before delete_path frees a shape.
void clear_fragments(VectorEditContext* x)
{
    // A zeroed rectangle stands for "nothing gathered yet". It is turned inside out so that the
    // first area merged in sets all four edges; left at zero, the result would stretch to the
    // canvas origin. A second call in the same step keeps what the first gathered.
    if (x->dropped.left == 0 && x->dropped.right == 0) x->dropped = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    vector_layer_fragments_clear(x->layer, &x->dropped);
}

// The point on the segment from a to its next point at t.
Vec2 curve_point(const ControlPoint* a, const ControlPoint* b, double t)
{
    // The cubic Bezier formula: at t = 0 it gives a's position, at t = 1 b's, and at t = 0.5 the
    // four points weigh 1/8, 3/8, 3/8 and 1/8. Handles are positions in the same path-relative
    // space as the points, not offsets from them, and so is the result.
    const double u = 1.0 - t;
    const Vec2 p0 = a->body.pos, p1 = a->body.handle_out, p2 = b->body.handle_in, p3 = b->body.pos;
    return {u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
            u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y};
}

// Member by member: the bodies are packed to 4 bytes inside a control point,
// so a pointer to one of their points would be misaligned.
void move_body(ControlPointBody* b, const ControlPointBody& from, double dx, double dy)
{
    b->pos = {from.pos.x + dx, from.pos.y + dy};
    b->handle_in = {from.handle_in.x + dx, from.handle_in.y + dy};
    b->handle_out = {from.handle_out.x + dx, from.handle_out.y + dy};
}

// ---- the edit operations that change paths ----

// Marks the points an operation moves: every selected point of the layer
// when the hovered one is selected, else the hovered one.
void mark_cps(VectorEditContext* x)
{
    // When the hover is on a curve or another part, this is false and the test below fails too, so
    // no point gets marked. VecOp_AddCp counts on that and sets its own mark afterwards.
    const bool all = x->part == VECPART_CTLPT && x->ctlpt->body.selected;
    for (Path* p = first_path(x->layer); p; p = p->layer_next) {
        for (ControlPoint* c = first_ctlpt(p); c; c = c->next) {
            c->mark_moved = all ? c->body.selected : (u8)(c == x->ctlpt && x->part == VECPART_CTLPT);
            // The body is saved for unmarked points too. Steps compute from this copy and the
            // whole drag distance, so repeated steps do not add up rounding errors or count a
            // movement twice.
            c->saved_body = c->body;
        }
    }
}

// The hovered path, or every path with a selection when it has one.
void mark_paths(VectorEditContext* x)
{
    // The hovered path decides: if it has no selection, selected paths elsewhere on the layer are
    // left out and it is taken alone.
    const bool all = path_has_selection(x->path);
    for (Path* p = first_path(x->layer); p; p = p->layer_next) {
        p->scratch_mark = all ? (u8)path_has_selection(p) : (u8)(p == x->path);
        // The saved origin is what VecOp_MovePath adds the drag distance to at each step.
        p->saved_header = p->header;
    }
}

// The shapes an operation changes: the hovered path's, or when it has a
// selection the shape of every path with one.
template <class F> void for_marked_shapes(VectorEditContext* x, F change)
{
    // Needs x->path bound. The change is made to whole shapes, so paths that share a shape with a
    // marked one are affected as well.
    const bool all = path_has_selection(x->path);
    for (Shape* s = static_cast<Shape*>(state_of(x->layer)->shapes_first); s; s = s->next) {
        bool take = !all && s == x->path->shape;
        // The walk stops at the first path with a selection, so a shape with several selected
        // paths is still changed just once.
        for (Path* p = static_cast<Path*>(s->paths.first); all && p && !take; p = p->shape_next)
            take = path_has_selection(p);
        if (take) change(s);
    }
}

// The stroke values from the width to the first-generation mark.
void copy_stroke_values(ShapeProperties* to, const ShapeProperties& from)
{
    // The colours, fillcat, fillmrgf and lineclip are not copied, so a changed line keeps its own
    // colours and fill settings.
    to->width = from.width;
    to->curdens = from.curdens;
    to->mindens = from.mindens;
    to->texval = from.texval;
    to->hardness = from.hardness;
    to->wavno = from.wavno;
    to->densamp = from.densamp;
    // Cleared whatever the source holds; the texture value that counts after the copy is texscr
    // below.
    to->texscr_legacy = 0;
    to->v1dnprsf = from.v1dnprsf;
    to->texscr = from.texscr;
    to->pixel_snap = from.pixel_snap;
    to->v1_tool = from.v1_tool;
}

// Limits a factor to 0..top. edit_step passes 5.0 as the top for widths and 1.0 for densities.
float clamp_factor(double x, double top) { return (float)(x <= 0 ? 0 : x >= top ? top : x); }

// Runs once, after the layer's shapes were recorded, so it may change or free paths straight away.
// Returning false refuses the operation, and edit_step_session then cancels the history step it
// has just opened. An operation whose later steps may turn out to do nothing leaves x->changed
// alone here.
bool edit_begin(VectorEditContext* x)
{
    if (const VecOpCalls* k = vecops_paths_calls(x->operation)) return k->begin(x);
    // A move that never leaves the press is still a step: the paths were
    // taken at the first step.
    switch (x->operation) {
    case VecOp_MoveCps: mark_cps(x); x->changed = 1; return true;
    case VecOp_MovePath: mark_paths(x); x->changed = 1; return true;
    case VecOp_AddCp: {
        // A point on the hovered curve, where the press was, that the drag
        // then moves.
        if (x->part != VECPART_CURVE) return false;
        ControlPoint* next = path_ctlpt_next(x->path, x->ctlpt);
        // Without a next point there is no segment to put the new point on.
        if (!next) return false;
        const Vec2 at = curve_point(x->ctlpt, next, x->t);
        // Width and density go in a straight line between the two ends: widths 1.0 and 2.0 at t =
        // 0.25 give 1.25. The stroke thus keeps roughly its thickness where the point is added.
        const double w = x->ctlpt->body.width + (next->body.width - x->ctlpt->body.width) * x->t;
        const double d = x->ctlpt->body.density + (next->body.density - x->ctlpt->body.density) * x->t;
        // The insert position is the raw list link, not the next point found above. For the list's
        // last point it is null, even where the path closes back to its first point; null is also
        // what plotting passes to add a further point at the end.
        ControlPoint* added = path_add_ctlpt_at(x->path, x->ctlpt->next, &at, w, d);
        // err_abort does not come back: the code after it here and elsewhere uses the pointer
        // without another test.
        if (!added) err_abort();
        mark_cps(x);
        // Done after mark_cps, which saved the new point's body along with the others. From here
        // the drag moves the added point alone, from where it was put on the curve.
        for (ControlPoint* c = first_ctlpt(x->path); c; c = c->next) c->mark_moved = c == added;
        x->changed = 1;
        return true;
    }
    case VecOp_ChangeLine:
        for_marked_shapes(x, [&](Shape* s) {
            copy_stroke_values(&s->props, x->props);
            for (Path* p = static_cast<Path*>(s->paths.first); p; p = p->shape_next) {
                // A path that already has the wanted type keeps its smooth_v2 as it is; just the
                // paths that really change type get it set anew.
                if (p->header.curve_type == x->curve_type) continue;
                p->header.curve_type = x->curve_type;
                p->header.smooth_v2 = x->curve_type == PathType_Normal;
            }
        });
        x->changed = 1;
        return true;
    case VecOp_ChangeColor: {
        // Linework takes the stroke colour; on a shape layer the outline
        // takes the line colour and the fill the fill colour.
        const bool shape_layer = x->layer->type == LAYER_TYPE_SHAP;
        if (shape_layer && x->part != VECPART_CTLPT && x->part != VECPART_CURVE && x->part != VECPART_FILL) return false;
        for_marked_shapes(x, [&](Shape* s) {
            (shape_layer && x->part != VECPART_FILL ? s->props.line_color : s->props.color) = x->props.color;
        });
        x->changed = 1;
        return true;
    }
    // x->changed stays 0 here. edit_step sets it once the factor really moves, so a click without
    // a drag leaves no history step.
    case VecOp_ChangePressure: mark_cps(x); return true;
    // From here to VecOp_HandleExpand the work is done by the vecops_points functions, which also
    // take the steps, the end and the cancelling of the operations they own.
    case VecOp_DeleteCps:
    case VecOp_DeleteCurves:
    case VecOp_DeformPath:
    case VecOp_ToggleAnchor:
    case VecOp_TogglePointed:
    case VecOp_HandleRotateStretch:
    case VecOp_HandleStretch:
    case VecOp_HandleBend:
    case VecOp_HandleDraw:
    case VecOp_HandleExpand: return vecops_points_begin(x);
    case VecOp_DeletePath:
        // The hovered path, or every path with a selection when it has one.
        mark_paths(x);
        // Must come before the loop: delete_path may free shapes, and their fragments would
        // otherwise stay in the tile trees.
        clear_fragments(x);
        for (Path* p = first_path(x->layer), *next; p; p = next) {
            // Read before the delete, which frees p and its link with it.
            next = p->layer_next;
            if (p->scratch_mark) delete_path(x->layer, p);
        }
        x->changed = 1;
        return true;
    }
    // The other operations are not offered here: they refuse.
    return false;
}

// Called with the newest pointer position, also in the session's first step right after
// edit_begin. It sets values from the saved state and the total distance, so it does not matter
// how many pointer positions were skipped between two calls.
void edit_step(VectorEditContext* x)
{
    if (vecops_points_owns(x->operation)) return vecops_points_step(x);
    if (const VecOpCalls* k = vecops_paths_calls(x->operation)) {
        // An operation may have no step of its own; it then does its work at the begin or at the
        // end.
        if (k->step) k->step(x);
        return;
    }
    if (x->operation == VecOp_ChangePressure) {
        // 100 view pixels to the right at scale 1 add 1.0 to the factor.
        double c = (x->view_now[0] - x->view_start[0]) / 100.0 / (x->ui_scale > 0 ? x->ui_scale : 1.0);
        // Dragging 150 view pixels to the right at ui_scale 1 gives c = 1.5, and at ui_scale 2 it
        // gives 0.75. With c = 1.5 a saved width of 1.0 becomes 2.5, while a saved density of 0.4
        // stops at 1.0.
        c = c < -5 ? -5 : c > 5 ? 5 : c;
        for (Path* p = first_path(x->layer); p; p = p->layer_next)
            for (ControlPoint* cp = first_ctlpt(p); cp; cp = cp->next) {
                if (!cp->mark_moved) continue;
                // A pressure_target of 0 changes the width; other values change the density.
                if (x->pressure_target == 0) cp->body.width = clamp_factor(cp->saved_body.width + c, 5.0);
                else cp->body.density = clamp_factor(cp->saved_body.density + c, 1.0);
                // Not taken back later: a drag that ends where it began still leaves a history
                // step once it has been away from there.
                if (c != 0) x->changed = 1;
            }
        return;
    }
    // Operations such as ChangeLine, ChangeColor and DeletePath did everything in edit_begin, so
    // further pointer movement does nothing for them.
    if (x->operation != VecOp_MoveCps && x->operation != VecOp_MovePath && x->operation != VecOp_AddCp) return;
    const double dx = x->delta[0], dy = x->delta[1];
    if (dx != 0 || dy != 0) x->changed = 1;
    for (Path* p = first_path(x->layer); p; p = p->layer_next) {
        if (x->operation == VecOp_MovePath) {
            if (!p->scratch_mark) continue;
            // Points are stored relative to the origin, so moving it carries the whole path along
            // without touching a single point.
            p->header.origin_x = p->saved_header.origin_x + dx;
            p->header.origin_y = p->saved_header.origin_y + dy;
            continue;
        }
        for (ControlPoint* c = first_ctlpt(p); c; c = c->next)
            if (c->mark_moved) move_body(&c->body, c->saved_body, dx, dy);
    }
}

// ---- selection operations (no history) ----

bool inside(const double lo[2], const double hi[2], double x, double y)
{
    // The edges count as inside, so a rectangle without width or height still takes a point that
    // lies exactly on it.
    return x >= lo[0] && x <= hi[0] && y >= lo[1] && y <= hi[1];
}

// Applies the finished rectangle once, from select_end. The selecting operations assign their
// flag, so what lies outside is deselected; VecOp_RectDeselect clears flags inside and leaves the
// rest alone.
void rect_select(VectorEditContext* x)
{
    // The drag may go in either direction on both axes, so the corners are sorted first.
    const double lo[2] = {std::fmin(x->start[0], x->current[0]), std::fmin(x->start[1], x->current[1])};
    const double hi[2] = {std::fmax(x->start[0], x->current[0]), std::fmax(x->start[1], x->current[1])};
    const u32 op = x->operation;
    for (Path* p = first_path(x->layer); p; p = p->layer_next) {
        // The rectangle is in canvas coordinates and the points are relative to their path, hence
        // the origin is added in the tests below.
        const double ox = p->header.origin_x, oy = p->header.origin_y;
        bool any = false;
        // A pass of its own, because VecOp_RectSelPaths has to know whether some point is inside
        // before it sets the flag on the path's first point.
        for (ControlPoint* c = first_ctlpt(p); c; c = c->next) any |= inside(lo, hi, c->body.pos.x + ox, c->body.pos.y + oy);
        for (ControlPoint* c = first_ctlpt(p); c; c = c->next) {
            const bool in = inside(lo, hi, c->body.pos.x + ox, c->body.pos.y + oy);
            const ControlPoint* n = path_ctlpt_next(p, c);
            // A curve is taken when both its end points are inside; where it runs between them is
            // not tested. The flag sits on the point the curve starts from, and the last point of
            // an open path has no curve to flag.
            const bool curve_in = in && n && inside(lo, hi, n->body.pos.x + ox, n->body.pos.y + oy);
            switch (op) {
            case VecOp_RectSelCps: c->body.selected = in; break;
            case VecOp_RectSelCurves: c->body.curve_selected = curve_in; break;
            case VecOp_RectSelPaths: c->body.selected = any; break;
            case VecOp_RectDeselect:
                if (in) c->body.selected = c->body.curve_selected = 0;
                break;
            case VecOp_RectSelPrsCps:
                // A pressure point lies on its control point's curve at its t.
                for (auto* q = static_cast<PressurePoint*>(c->prspts.first); q; q = q->next) {
                    // Without a next point there is no curve to evaluate, so the pressure point is
                    // tested at the control point itself.
                    const Vec2 at = n ? curve_point(c, n, q->body.t) : c->body.pos;
                    q->body.selected = inside(lo, hi, at.x + ox, at.y + oy);
                }
                break;
            }
        }
    }
}

// Uses x->ctlpt untested, so bind must have succeeded first; select_step sees to that.
void toggle(VectorEditContext* x)
{
    switch (x->operation) {
    case VecOp_ToggleCp: x->ctlpt->body.selected ^= 1; break;
    case VecOp_ToggleCurve: x->ctlpt->body.curve_selected ^= 1; break;
    case VecOp_TogglePrsCp:
        // The control point is bound already; sub_id tells which of its pressure points was
        // hovered.
        for (auto* q = static_cast<PressurePoint*>(x->ctlpt->prspts.first); q; q = q->next)
            if (q->id == x->sub_id) q->body.selected ^= 1;
        break;
    }
}

// ---- sessions ----

VectorEditContext* context_of(Session* s) { return *static_cast<VectorEditContext**>(s->data); }

// The newest item's points into the context.
bool take_items(Session* s, VectorEditContext* x)
{
    // Older waiting items are passed over, as the operations work from the press and the newest
    // position, not from the path between them. False means that no position was waiting, and the
    // context keeps its earlier one.
    VectorEditItem* last = nullptr;
    for (SessionItem* it = (SessionItem*)s->work_items.first; it; it = it->next) last = (VectorEditItem*)it;
    if (!last) return false;
    x->view_now[0] = last->view[0], x->view_now[1] = last->view[1];
    x->current[0] = last->point[0], x->current[1] = last->point[1];
    // The distance from the press, not from the previous step.
    x->delta[0] = x->current[0] - x->start[0];
    x->delta[1] = x->current[1] - x->start[1];
    return true;
}

// Ends the work of a session: the step and end functions return at once when they see the flag.
// history_open must be true just when this session opened the history step, otherwise there is
// nothing of its own to cancel.
void fail(Session* s, Canvas* c, bool history_open)
{
    if (history_open) history_cancel_session(c);
    s->state |= SESSION_STATE_FAILED;
}

// Layer, path and point by id; false when any has gone.
bool bind(VectorEditContext* x)
{
    x->layer = canvas_find_layer(x->canvas, x->layer_id);
    // A layer can still exist and yet have become unusable for these operations, so its kind and
    // state are tested along with its presence.
    if (!is_vector(x->layer) || !x->layer->vector_state) return false;
    // The rectangle operations come first in the enumeration and need the layer alone, so path and
    // point stay null for them. Adding operations to the enumeration must keep this order.
    if (x->operation <= VecOp_RectDeselect) return true;
    x->path = vector_layer_find_path(x->layer, x->path_id);
    // A path that has gone gives a null point too, so the one test below covers both.
    x->ctlpt = x->path ? find_ctlpt(x->path, x->ctlpt_id) : nullptr;
    return x->ctlpt != nullptr;
}

void select_step(Session* s)
{
    VectorEditContext* x = context_of(s);
    if (s->state & SESSION_STATE_FAILED) return;
    take_items(s, x);
    // Later steps just move the current corner of the rectangle, which is applied at the end; a
    // toggle must happen once, however many steps the drag has.
    if (x->began) return;
    x->began = 1;
    // Selections and edits never see the plotted path's uncommitted point.
    plot_drop_floating(x->canvas);
    // No history step was opened for a selection, so there is none to cancel.
    if (!bind(x)) return fail(s, x->canvas, false);
    if (x->operation >= VecOp_ToggleCp && x->operation <= VecOp_TogglePrsCp) {
        toggle(x);
        // The overlay shows the point's or curve's new selection.
        canvas_note_change(x->canvas, 4);
        canvas_refresh_views(x->canvas);
    }
}

void select_end(Session* s)
{
    VectorEditContext* x = context_of(s);
    // The layer is null when no step has run, since bind is what sets it.
    if ((s->state & SESSION_STATE_FAILED) || !x->layer) return;
    if (x->operation >= VecOp_RectSelCps && x->operation <= VecOp_RectDeselect) rect_select(x);
    canvas_note_change(x->canvas, 4);
    canvas_refresh_views(x->canvas);
}

// The first step does the preparations in a fixed order: drop the floating point, bind, open the
// history step, record the shapes, begin the operation. The first step then goes on like later
// ones, which move to the newest position and redraw.
void edit_step_session(Session* s)
{
    VectorEditContext* x = context_of(s);
    if (s->state & SESSION_STATE_FAILED) return;
    const bool moved = take_items(s, x);
    if (!x->began) {
        x->began = 1;
        plot_drop_floating(x->canvas);
        // The operation number is tested before bind and before the history step is opened, so a
        // refusal here leaves the document and its history as they were.
        if (x->operation < VecOp_MoveCps || x->operation >= VECOP_COUNT || !bind(x)) return fail(s, x->canvas, false);
        if (!(history_begin_session(x->canvas, HST_PATHEDIT, 0) & HISTORY_BEGIN_OPENED))
            return fail(s, x->canvas, false);
        // History tool ids for these edits are the operation number plus 52: operation 10 is
        // recorded as 62.
        history_set_tool(x->canvas, x->operation + 52);
        // The record from before the change, which has to precede edit_begin because that may
        // already delete or alter paths.
        vector_layer_record(x->canvas, x->layer, false);
        if (!edit_begin(x)) return fail(s, x->canvas, true);
    }
    // Without a new position the begin still counts, and the redraw below shows what it did.
    if (moved) edit_step(x);
    layer_changed(x->canvas, x->layer, &x->dropped);
    // The area is composed by now. Zeroing it lets clear_fragments start afresh in a later step.
    x->dropped = {};
}

// Lets the operation finish first, then decides on the history step: the after-record must hold
// the final shapes, and x->changed may still be set by the operation's end.
void edit_end_session(Session* s)
{
    VectorEditContext* x = context_of(s);
    if (s->state & SESSION_STATE_FAILED) return;
    if (vecops_points_owns(x->operation)) vecops_points_end(x);
    // A plotting click ends here too; its hover operation is not run.
    const VecOpCalls* k = s->worker == edit_step_session ? vecops_paths_calls(x->operation) : nullptr;
    if (k && k->end) {
        k->end(x);
        // The operation's end may have moved or removed curves since the last step, so the layer
        // is redrawn before it is recorded.
        layer_changed(x->canvas, x->layer, &x->dropped);
    }
    if (x->changed) {
        vector_layer_record(x->canvas, x->layer, true);
        history_end_session(x->canvas);
    } else {
        // Nothing changed, so the step opened at the start is dropped together with its
        // before-record.
        history_cancel_session(x->canvas);
    }
    canvas_refresh_views(x->canvas);
}

// Runs when the session breaks off. The points operations get the chance to clean up after
// themselves, then an open history step is cancelled; both tests matter, as the break can come
// before the step was opened.
void edit_fail(Session* s)
{
    VectorEditContext* x = context_of(s);
    if (x && vecops_points_owns(x->operation)) vecops_points_cancel(x);
    if (x && x->began && history_open_session(x->canvas)) history_cancel_session(x->canvas);
}

// The plotting state the user interface keeps in step with each reply.
void edit_reply(Session* s, u32)
{
    VectorEditContext* x = context_of(s);
    if (!x) return;
    // The interface reads its own copy of the plotting layer id, which is brought up to date
    // before the refresh below.
    x->canvas->plot_layer_id_ui = x->canvas->plot_layer_id;
    if (behaviour_shell.canvas_refresh) behaviour_shell.canvas_refresh(x->canvas);
    // The session holds just the pointer, so the context is freed here, as the last use of it. The
    // slot is then nulled, which is what the null tests in edit_fail and above look for.
    mem_free(x);
    *static_cast<VectorEditContext**>(s->data) = nullptr;
}

// ---- plotting ----

void plot_new_path(VectorEditContext* x, const Vec2& at)
{
    // Starts a shape with one path whose first point is the click. Both ids are taken before
    // anything is allocated, so running out of them leaves nothing to free.
    VectorLayerState* st = state_of(x->layer);
    const u32 shape_id = vector_layer_new_shape_id(x->layer);
    const u32 path_id = shape_id ? vector_layer_new_path_id(x->layer) : 0;
    if (!path_id) err_abort(); // ids used up (reported): the click makes nothing
    Shape* shape = shape_new(shape_id, &x->props);
    Path* path = path_new_empty(x->curve_type);
    if (!shape || !path) {
        // Neither object is on the layer yet, so nothing else would free them.
        if (shape) shape_free(shape);
        path_free(path);
        err_abort();
    }
    path->id = path_id;
    // The click becomes the path's origin, which puts the first point at (0, 0) relative to it.
    path->header.origin_x = at.x;
    path->header.origin_y = at.y;
    path->header.closed = x->closed;
    path->header.smooth_v2 = x->curve_type == PathType_Normal;
    shape_add_path(shape, path);
    const Vec2 zero = {0, 0};
    ControlPoint* first = path_add_ctlpt_at(path, nullptr, &zero, 1.0, 1.0);
    // The shape joins the layer before the point is tested, so that an abort below leaves it and
    // its path with an owner.
    vector_layer_append_shape(x->layer, shape);
    if (!first) err_abort();
    first->body.corner = x->line_mode;
    // The layer state remembers the path and the canvas remembers the layer. The next click needs
    // both to go on with this path.
    st->plot_path_id = path->id;
    x->canvas->plot_layer_id = x->layer->id;
    x->path = path;
    x->ctlpt = first;
}

void plot_step(Session* s)
{
    VectorEditContext* x = context_of(s);
    if (s->state & SESSION_STATE_FAILED) return;
    // The first step waits for a position as well, and x->began stays 0 until one has come.
    if (!take_items(s, x)) return;
    Canvas* c = x->canvas;
    if (!x->began) {
        x->began = 1;
        x->layer = canvas_find_layer(c, x->layer_id);
        if (!is_vector(x->layer) || !x->layer->vector_state) return fail(s, c, false);
        // A plot on another layer ends first.
        if (c->plot_layer_id && c->plot_layer_id != x->layer_id) vector_plot_end_now(c);
        if (!(history_begin_session(c, HST_PATHEDIT, 0) & HISTORY_BEGIN_OPENED)) return fail(s, c, false);
        history_set_tool(c, 89);
        vector_layer_record(c, x->layer, false);
        const Vec2 p = {x->start[0], x->start[1]};
        // A path is continued when the canvas has a plotting layer and this layer still holds the
        // remembered path. A cleared id, or a path deleted since, gives null and so a new path.
        Path* path = c->plot_layer_id ? vector_layer_find_path(x->layer, state_of(x->layer)->plot_path_id) : nullptr;
        if (!path) {
            plot_new_path(x, p);
        } else {
            // The point that followed the pointer becomes the click's, put
            // where the click was; after an undo took it away, a new one.
            const Vec2 rel = {p.x - path->header.origin_x, p.y - path->header.origin_y};
            x->path = path;
            if (path->floating_ctlpt) {
                x->ctlpt = plot_commit_floating(path);
                // Both handles go onto the point, so it starts without pulled handles, whatever
                // the floating point had while it followed the pointer.
                if (x->ctlpt) x->ctlpt->body.pos = x->ctlpt->body.handle_in = x->ctlpt->body.handle_out = rel;
            } else {
                x->ctlpt = path_add_ctlpt_at(path, nullptr, &rel, 1.0, 1.0);
            }
            if (!x->ctlpt) err_abort(); // memory or the path's point ids ran out
            x->ctlpt->body.corner = x->line_mode;
        }
        // Keeps the click's position as the centre around which the drag mirrors the handles.
        x->ctlpt->saved_body = x->ctlpt->body;
        x->changed = 1;
    } else if (x->path && x->path->header.curve_type == PathType_CubicBezier && !x->line_mode) {
        // Dragging after the click pulls out symmetric handles.
        ControlPointBody& b = x->ctlpt->body;
        b.handle_out = {x->current[0] - x->path->header.origin_x, x->current[1] - x->path->header.origin_y};
        // The incoming handle is the outgoing one mirrored at the point: with the point at (10,
        // 10) and the pointer at (14, 12), out is (14, 12) and in is (6, 8).
        b.handle_in = {2 * x->ctlpt->saved_body.pos.x - b.handle_out.x, 2 * x->ctlpt->saved_body.pos.y - b.handle_out.y};
    }
    layer_changed(c, x->layer);
}

// The click is recorded (without the uncommitted point, which no record
// holds); then the next point follows the pointer from the click, or from
// where the drag pulled the handles of a cubic Bezier point.
void plot_end_session(Session* s)
{
    // Comes first, since it records the layer and closes the history step; the floating point
    // attached below must not be there yet.
    edit_end_session(s);
    VectorEditContext* x = context_of(s);
    // Without a click that was carried out there is no path for a next point to follow.
    if ((s->state & SESSION_STATE_FAILED) || !x->path || !x->layer) return;
    const bool handles = x->path->header.curve_type == PathType_CubicBezier && !x->line_mode;
    const Vec2 at = handles ? Vec2{x->current[0], x->current[1]} : Vec2{x->start[0], x->start[1]};
    plot_attach_floating(x->path, at, x->line_mode);
    layer_changed(x->canvas, x->layer);
}

// The session's data is the address of the context, not the context itself, so its size is that of
// one pointer. context_of reads it back and edit_reply frees the context.
int drag_begin(Session** slot, Canvas* canvas, VectorEditContext* x, VectorEditItem* item, SessionFn step,
               SessionFn end)
{
    return session_drag_begin(slot, step, end, edit_fail, edit_reply, 0, canvas, &x, sizeof x, item);
}

// ---- new shapes ----

struct TemplatePoint {
    // A point of a shape of half-width 1 and half-height 1 around (0, 0). The handles are
    // positions too, not offsets from pos.
    Vec2 in, pos, out;
};
// 4/3 * (sqrt(2) - 1): with handles of this length a cubic Bezier comes very close to a quarter of
// a unit circle.
constexpr double k_circle = 0.5522847549831;
// Four quarters, starting at y = -1 and going on to x = 1. The out handle of a point and the in
// handle of the following one shape the quarter between them.
constexpr TemplatePoint k_circle_points[4] = {
    {{-k_circle, -1}, {0, -1}, {k_circle, -1}},
    {{1, -k_circle}, {1, 0}, {1, k_circle}},
    {{k_circle, 1}, {0, 1}, {-k_circle, 1}},
    {{-1, k_circle}, {-1, 0}, {-1, -k_circle}},
};
// An equilateral triangle of side 2, so it does not fill the height: in a rectangle 200 by 200 its
// corners lie 86.6 above and below the centre.
constexpr Vec2 k_triangle[3] = {{0, -0.8660254037844}, {1, 0.8660254037844}, {-1, 0.8660254037844}};
constexpr Vec2 k_square[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

// What shape_new_from_rect hands to the session. The rectangle is left, top, right, bottom, and
// template_index is 0 for the circle, 1 for the triangle and 2 for the square.
struct NewShape {
    Canvas* canvas;
    ShapeProperties props;
    i32 rect[4];
    u32 template_index;
};

Path* build_shape_path(const NewShape* n)
{
    const bool circle = n->template_index == 0;
    Path* p = path_new_empty(circle ? PathType_CubicBezier : PathType_Normal);
    if (!p) err_abort();
    // Half the width and half the height, which scale the template. The rectangle {10, 20, 110,
    // 80} gives e = 50, f = 30 and the origin (60, 50), so the circle's first point is (0, -30),
    // on the canvas (60, 20).
    const double e = (n->rect[2] - n->rect[0]) / 2.0, f = (n->rect[3] - n->rect[1]) / 2.0;
    p->header.origin_x = n->rect[0] + e;
    p->header.origin_y = n->rect[1] + f;
    p->header.closed = 1;
    // Not read for the circle, which has its own table; the square's four corners also give the
    // right count for it.
    const Vec2* corners = n->template_index == 1 ? k_triangle : k_square;
    const int count = n->template_index == 1 ? 3 : 4;
    for (int i = 0; i < count; i++) {
        const Vec2 at = circle ? Vec2{e * k_circle_points[i].pos.x, f * k_circle_points[i].pos.y}
                               : Vec2{e * corners[i].x, f * corners[i].y};
        ControlPoint* c = path_add_ctlpt_at(p, nullptr, &at, 0.0, 0.0);
        if (!c) {
            // The path belongs to no shape yet, so it has to be freed here before the abort.
            path_free(p);
            err_abort();
        }
        if (circle) {
            c->body.handle_in = {e * k_circle_points[i].in.x, f * k_circle_points[i].in.y};
            c->body.handle_out = {e * k_circle_points[i].out.x, f * k_circle_points[i].out.y};
        } else {
            c->body.corner = 1;
        }
    }
    return p;
}

void new_shape_work(Session* s)
{
    auto* n = (NewShape*)s->data;
    Canvas* c = n->canvas;
    history_begin_session(c, 2, 0); // the new shape's step type
    LayerNewParams params = {};
    params.type = LAYER_TYPE_SHAP;
    params.has_rect = 1;
    params.rect = c->rect;
    // Above the layer being painted: a current mask is no position in the
    // layer list, and a layer inserted before it would drop the mask's own
    // layer out of the list.
    Layer* l = layerop_create_layer(c, c->current_pixel_layer, &params);
    if (!l) err_abort();
    history_name_from_layer(c, l);
    canvas_set_current_layer(c, l);
    canvas_rebuild_composition(c);
    canvas_recount_selection(c);
    Path* path = build_shape_path(n);
    // A new layer: its first ids, which cannot run out.
    path->id = vector_layer_new_path_id(l);
    const u32 shape_id = vector_layer_new_shape_id(l);
    // An id of 0 means that none was given out. It leads to the same failure as a shape that could
    // not be made, and the path, still without an owner, is freed there.
    Shape* shape = path->id && shape_id ? shape_new(shape_id, &n->props) : nullptr;
    if (!shape) {
        path_free(path);
        err_abort();
    }
    shape_add_path(shape, path);
    vector_layer_append_shape(l, shape);
    // The layer's creation is recorded empty: redo puts it back from that
    // record, and the shape with this one.
    vector_layer_record(c, l, true);
    layer_changed(c, l);
    history_end_session(c);
}

void new_shape_reply(Session* s, u32)
{
    if (behaviour_shell.canvas_refresh) behaviour_shell.canvas_refresh(((NewShape*)s->data)->canvas);
}

// Drops the history step when the work broke off inside it. A path not yet given to a shape was
// already freed where the failure was found.
void new_shape_abort(Session* s)
{
    auto* n = (NewShape*)s->data;
    if (history_open_session(n->canvas)) history_cancel_session(n->canvas);
}

// The colour panel's 8-bit colour as a 16-bit premultiplied opaque colour:
// v becomes (v << 6) + v / 4, plus 1 for 255, so that 255 is exactly 0x4000.
u64 panel_colour(const u8 rgb[3])
{
    // For example 128 gives 8192 + 32 = 8224, and 255 gives 16320 + 63 + 1 = 16384.
    auto ch = [](u8 v) -> u64 { return (u64)((v << 6) + v / 4 + (v == 255 ? 1 : 0)); };
    // Blue sits in the lowest 16 bits, then green, then red, with the opaque alpha 0x4000 on top.
    // Since alpha is full, the premultiplied channels equal the plain ones.
    return ch(rgb[2]) | ch(rgb[1]) << 16 | ch(rgb[0]) << 32 | (u64)0x4000 << 48;
}

void props_from_tool(ShapeProperties* p, Canvas* canvas, const ToolRecord* tool)
{
    *p = {};
    // Colour modes above 1 leave both colours at zero. Without a canvas the panel's colours are
    // taken as they are.
    if (!canvas || canvas->format.color_mode <= 1) {
        p->color = panel_colour(brush_colours.main);
        p->line_color = panel_colour(brush_colours.sub);
        if (canvas && canvas->format.color_mode == 1) {
            pf_color16x4_to_gray(&p->color, &p->color, 1);
            pf_color16x4_to_gray(&p->line_color, &p->line_color, 1);
        }
    }
    // The defaults for a call without a tool, as shape_new_from_rect makes it; the tool's own
    // values replace them below.
    p->width = 1.0f;
    p->curdens = 1.0f;
    if (!tool) return;
    const u32 t = tool->tool_type;
    if (t == TOOL_BINKCHG || t == TOOL_BINKCURV || t == TOOL_BINKLINE) {
        // Binary strokes: the width alone, drawn with hard pixel dabs.
        const u32 size = tool->brush.cursize > 50000 ? 50000 : tool->brush.cursize;
        p->width = (float)(size * 0.1);
        p->curdens = 0;
        p->pixel_snap = 1;
        // The remaining values stay zero from the reset at the top; the brush's own settings for
        // them are not used.
        return;
    }
    const BrushParamBlock& b = tool->brush;
    const float width = (float)b.cursize / 10.0f;
    // Also in tenths: 125 gives 12.5. A size of 0 becomes 0.1, so the width does not vanish, and
    // the upper limit is 5000 as for binary strokes.
    p->width = width < 0.1f ? 0.1f : width > 5000.0f ? 5000.0f : width;
    // This and the four lines after it turn percentages into 0..1, with values over 100 taken as
    // 1.0. texscr further down keeps its whole percentage.
    p->curdens = (float)(b.curdens > 100 ? 100 : b.curdens) / 100.0f;
    p->mindens = (float)(b.mindens > 100 ? 100 : b.mindens) / 100.0f;
    p->hardness = (float)(b.hardness > 100 ? 100 : b.hardness) / 100.0f;
    p->densamp = (float)(b.densamp > 100 ? 100 : b.densamp) / 100.0f;
    p->texval = (float)(b.texval > 100 ? 100 : b.texval) / 100.0f;
    p->wavno = b.wavno > 4 ? 4 : b.wavno;
    p->texscr = (u8)(b.texscr > 100 ? 100 : b.texscr);
    p->v1dnprsf = b.v1dnprsf ? 1 : 0;
    // With other tools the fill and clip settings stay zero, as their record's shape block does
    // not apply.
    if (tool->tool_type == TOOL_PATHPLOT || tool->tool_type == TOOL_PATHLINE || tool->tool_type == TOOL_SHAPECHG) {
        const ShapePathBlock& sp = tool->shapepath;
        p->fillcat = (u8)sp.fillcat;
        p->fillmrgf = sp.fillmrgf;
        p->lineclip = (u8)sp.lineclip;
    }
}

} // namespace

// ---------------------------------------------------------------------------

u32 vector_edit_op_choose(u32 tool_type, u32 mode, u32 part, u32 modifiers, u8 curve_type, bool* fallback)
{
    // Everything that indexes the tables is limited first: modifiers to 0..7, an unknown part to
    // none, and further down the mode to at most 10. A held modifier takes precedence over the
    // tool and its mode.
    modifiers &= 7;
    if (part > VECPART_FILL) part = VECPART_NONE;
    u32 op = 0;
    if (modifiers) {
        op = k_modifier_ops[part][modifiers];
    } else if (tool_type == TOOL_PATHEDIT) {
        op = k_mode_ops[part][mode > 10 ? 10 : mode];
    } else if (const u8* row = tool_ops(tool_type)) {
        op = row[part];
    }
    // Other tools may reach this operation through a table but do not get it; they go on to the
    // fallback.
    if (op == VecOp_RectSelPrsCps && tool_type != TOOL_INKPRS) op = 0;
    // On cubic Bezier paths the pointed toggle gives way to drawing out handles. A fallback result
    // is not changed in this way, as it is chosen afterwards.
    if (curve_type == PathType_CubicBezier && op == VecOp_TogglePointed) op = VecOp_HandleDraw;
    *fallback = op == 0;
    // For example the path edit tool in mode 3 over part 0 finds 0 in k_mode_ops, takes
    // k_fallback_edit[0] and returns 1 with *fallback set.
    if (op == 0) {
        const u8* row = tool_type == (u32)TOOL_PATHEDIT ? k_fallback_edit
                        : tool_type == (u32)TOOL_INKPRS ? k_fallback_pressure
                                                        : k_modifier_ops[0];
        op = row[modifiers];
    }
    // The fallback had nothing either. The flag is true just when the returned operation is a real
    // one from a fallback row.
    if (op == 0) *fallback = false;
    return op;
}

VectorEditContext* vector_edit_op_new(Canvas* canvas, const double view_point[2], const double canvas_point[2],
                                      const ToolPointerState* state)
{
    auto* x = static_cast<VectorEditContext*>(mem_alloc_zero(sizeof(VectorEditContext)));
    if (!x) return nullptr;
    x->canvas = canvas;
    // The id is kept instead of the pointer, because the layer may be gone by the time the
    // session's first step looks for it.
    x->layer_id = canvas && canvas->current_layer ? canvas->current_layer->id : 0;
    x->tool_type = TOOL_PATHEDIT;
    for (int i = 0; i < 2; i++) {
        x->view_start[i] = x->view_now[i] = view_point ? view_point[i] : 0;
        x->start[i] = x->previous[i] = x->current[i] = canvas_point ? canvas_point[i] : 0;
    }
    if (state) {
        x->operation = state->hit_operation;
        // Without a hit on a path the ids stay 0. vector_layer_find_path finds nothing for 0, so
        // operations that need a path then fail in bind.
        if (state->hit_source == HIT_PATH) {
            x->part = state->hit_part;
            x->path_id = state->hit_path_id;
            x->ctlpt_id = state->hit_ctlpt_id;
            x->sub_id = state->hit_sub_id;
            // The bytes are copied as they are, without the conversion that an assignment between
            // different types would make.
            std::memcpy(&x->t, &state->hit_t, sizeof x->t);
        }
    }
    return x;
}

void vector_edit_op_configure(VectorEditContext* x, ViewRecord* view, const ToolRecord* tool)
{
    if (!x) return;
    x->ui_scale = view ? view->ptrstate.ui_scale : 1.0;
    // Done before the test for a tool, since it also fills in defaults without one.
    props_from_tool(&x->props, x->canvas, tool);
    if (!tool) return;
    x->tool_type = tool->tool_type;
    const u32 t = tool->tool_type;
    // Line tools plot corner points, and dragging after the click pulls out no handles.
    x->line_mode = t == TOOL_INKLINE || t == TOOL_BINKLINE || t == TOOL_PATHLINE;
    const bool shape_tool = t == TOOL_PATHPLOT || t == TOOL_PATHLINE;
    // The shape tools keep their path type in a block of their own; the others have it with the
    // brush.
    const u32 pathtype = shape_tool ? tool->shapepath.pathtype : tool->brush.pathtype;
    // An unknown path type becomes the normal one, so the value fits the byte and names a known
    // type.
    x->curve_type = (u8)(pathtype <= (u32)PathType_Ver1Compati ? pathtype : (u32)PathType_Normal);
    x->closed = shape_tool && tool->shapepath.closef;
    x->pressure_target = tool->inkprs.prstype;
    vecops_paths_configure(x, tool);
}

VectorEditItem* vector_edit_item(const double view_point[2], const double canvas_point[2])
{
    // Both coordinates travel with the item: the pressure change measures in view pixels, the
    // other moves in canvas units.
    auto* it = static_cast<VectorEditItem*>(session_item_alloc_zeroed(sizeof(VectorEditItem)));
    if (!it) return nullptr;
    it->view[0] = view_point[0], it->view[1] = view_point[1];
    it->point[0] = canvas_point[0], it->point[1] = canvas_point[1];
    return it;
}

int vector_edit_begin_session(Session** slot, Canvas* canvas, VectorEditContext* x, VectorEditItem* item)
{
    if (!canvas || !x) return -1;
    // Relies on the enumeration's order: the operations in this range change flags alone and get
    // the step and end functions that open no history step.
    const bool select = x->operation >= VecOp_RectSelCps && x->operation <= VecOp_ToggleCpAlt;
    return drag_begin(slot, canvas, x, item, select ? select_step : edit_step_session,
                      select ? select_end : edit_end_session);
}

int vector_plot_begin_session(Session** slot, Canvas* canvas, VectorEditContext* x, VectorEditItem* item)
{
    if (!canvas || !x) return -1;
    return drag_begin(slot, canvas, x, item, plot_step, plot_end_session);
}

namespace {

// Bit 0: a control point is selected, bit 1: a curve, bit 2: a pressure point.
void update_marks(Path* p)
{
    // Counted up from zero, so bits of a selection that has gone disappear. A path with a selected
    // control point and a selected pressure point gets 1 + 4 = 5. It must run after the flags are
    // set.
    u8 m = 0;
    for (ControlPoint* cp = first_ctlpt(p); cp; cp = cp->next) {
        if (cp->body.selected) m |= 1;
        if (cp->body.curve_selected) m |= 2;
        for (auto* pp = static_cast<PressurePoint*>(cp->prspts.first); pp; pp = pp->next)
            if (pp->body.selected) m |= 4;
    }
    p->marks = m;
}

// Select All and Deselect All CPs: flags only, no history; the overlay
// shows the change.
template <bool select> void select_work(Session* s)
{
    auto* c = (Canvas*)s->object;
    // Nothing to select on other layers; this is not treated as a failure.
    if (!is_vector(c->current_layer)) return;
    if (select) vector_select_all(c, c->current_layer);
    else vector_deselect_all(c, c->current_layer);
    canvas_note_change(c, 4);
    canvas_refresh_views(c);
}

// Select CPs in Selection and Select Strokes with Selection: the flags the
// pixel selection covers, and the pixel selection, which has done its work,
// taken away; one step, so that undo brings back both.
template <u32 session_type, void (*mark)(Canvas*)> void select_in_mask_work(Session* s)
{
    auto* c = (Canvas*)s->object;
    Layer* l = c->current_layer;
    Layer* sel = c->selection_layer;
    if (!is_vector(l) || !l->vector_state) return;
    if (!(history_begin_session(c, session_type, 1) & HISTORY_BEGIN_OPENED)) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    // The flags before the change. The matching record after mark is what lets undo and redo
    // switch between the two selections.
    vector_layer_record(c, l, false);
    // Reads the pixel selection, so it has to run before that is cleared below.
    mark(c);
    vector_layer_record(c, l, true);
    if (sel) {
        Rect r;
        // Measured before the clearing, because afterwards the tiles that give the bounds are
        // gone.
        const bool shown = sel->levels[0] && tilegrid_bounds(sel->levels[0], &r);
        // Added to the same open step before the pixels go, and finished after, so that one undo
        // restores the mask with the flags.
        HistoryAction* a = history_add_action(c, sel, HAT_PAINT);
        pixop_clear_layer(c, sel, a);
        history_action_finish_pixels(a, c, sel);
        if (shown) canvas_invalidate_rect(c, &r);
    }
    if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(c);
    history_close_session(c, l->id);
    canvas_note_change(c, 4);
    canvas_refresh_views(c);
}

// Drops the step when the work breaks off, so that flags and mask are not left half recorded.
void select_in_mask_fail(Session* s)
{
    auto* c = (Canvas*)s->object;
    if (c && history_open_session(c)) history_cancel_session(c);
}

} // namespace

void vector_select_all(Canvas*, Layer* layer)
{
    if (!is_vector(layer) || !layer->vector_state) return;
    for (Path* p = first_path(layer); p; p = p->layer_next) {
        for (ControlPoint* cp = first_ctlpt(p); cp; cp = cp->next) {
            // Curve flags are cleared rather than set: the selection is expressed through the
            // points alone.
            cp->body.selected = 1, cp->body.curve_selected = 0;
            for (auto* pp = static_cast<PressurePoint*>(cp->prspts.first); pp; pp = pp->next) pp->body.selected = 1;
        }
        update_marks(p);
    }
}

void vector_deselect_all(Canvas*, Layer* layer)
{
    if (!is_vector(layer) || !layer->vector_state) return;
    for (Path* p = first_path(layer); p; p = p->layer_next) {
        for (ControlPoint* cp = first_ctlpt(p); cp; cp = cp->next) {
            cp->body.selected = cp->body.curve_selected = 0;
            for (auto* pp = static_cast<PressurePoint*>(cp->prspts.first); pp; pp = pp->next) pp->body.selected = 0;
        }
        // The path's summary bits would still show the old selection without this.
        update_marks(p);
    }
}

namespace {

// The history tool id of a nudge of control points ("nudgecp*").
constexpr u32 k_tool_nudge = 89;

// Lives on the caller's stack for the length of a synchronous session, which also writes its
// answer back into it.
struct NudgeData {
    i32 dx, dy;
    bool selected; // the query's answer
};

// Control points, curves or pressure points of the layer are selected.
bool layer_has_selection(Layer* l)
{
    // Unlike the test in nudge_work, this one also accepts selected curves and pressure points, so
    // a layer can have a selection that cannot be nudged.
    if (!is_vector(l) || !l->vector_state) return false;
    for (Path* p = first_path(l); p; p = p->layer_next)
        for (ControlPoint* cp = first_ctlpt(p); cp; cp = cp->next) {
            if (cp->body.selected || cp->body.curve_selected) return true;
            for (auto* pp = static_cast<PressurePoint*>(cp->prspts.first); pp; pp = pp->next)
                if (pp->body.selected) return true;
        }
    return false;
}

void selection_query_work(Session* s)
{
    auto* d = static_cast<NudgeData*>(s->data);
    d->selected = layer_has_selection(static_cast<Canvas*>(s->object)->current_layer);
}

// Every selected control point of the current layer moves by the step, its
// handles with it; one step of history, merged with the nudges before it
// while they move the same points on.
void nudge_work(Session* s)
{
    Canvas* c = static_cast<Canvas*>(s->object);
    const auto* d = static_cast<const NudgeData*>(s->data);
    Layer* l = c->current_layer;
    bool any = false;
    for (Path* p = is_vector(l) && l->vector_state ? first_path(l) : nullptr; p && !any; p = p->layer_next)
        for (ControlPoint* cp = first_ctlpt(p); cp && !any; cp = cp->next) any = cp->body.selected;
    // Curves selected without a control point are not enough. The order matters: a missing or
    // non-vector layer leaves any false, so layer_check_paintable is not reached with it.
    if (!any || layer_check_paintable(c, l)) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    plot_drop_floating(c);
    // The failures up to here happen without an open history step, so they just set the flag.
    if (!(history_begin_session(c, HST_PATHEDIT, 0) & HISTORY_BEGIN_OPENED)) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    history_set_tool(c, k_tool_nudge);
    // Marks the step as one that may be joined with its neighbours. It goes with
    // history_end_nudge_session below, which closes the step in place of the usual
    // history_end_session.
    history_set_mergeable(c, 1);
    vector_layer_record(c, l, false);
    for (Path* p = first_path(l); p; p = p->layer_next)
        for (ControlPoint* cp = first_ctlpt(p); cp; cp = cp->next)
            if (cp->body.selected) {
                const ControlPointBody from = cp->body;
                move_body(&cp->body, from, d->dx, d->dy);
            }
    layer_changed(c, l);
    vector_layer_record(c, l, true);
    history_end_nudge_session(c);
}

// An abort inside the nudge drops its step.
void nudge_abort(Session* s)
{
    Canvas* c = static_cast<Canvas*>(s->object);
    if (c && history_open_session(c)) history_cancel_session(c);
}

} // namespace

bool vector_has_selection(Canvas* canvas)
{
    NudgeData d = {};
    // A session that could not run counts as no selection.
    if (!canvas || session_run_sync(selection_query_work, nullptr, nullptr, canvas, &d) != 0) return false;
    return d.selected;
}

int vector_nudge(Canvas* canvas, i32 dx, i32 dy)
{
    NudgeData d = {dx, dy, false};
    if (!canvas) return -1;
    // The session's nonzero results are folded into -1 for the caller.
    return session_run_sync_modal_default(nudge_work, nudge_abort, nullptr, canvas, &d) != 0 ? -1 : 0;
}

void vector_select_all_cmd(Canvas* canvas)
{
    if (canvas) session_run_sync_modal_default(select_work<true>, nullptr, nullptr, canvas, nullptr);
}

void vector_deselect_all_ctlpts(Canvas* canvas)
{
    if (canvas) session_run_sync(select_work<false>, nullptr, nullptr, canvas, nullptr);
}

void vector_select_cps_in_selection(Canvas* canvas)
{
    if (canvas)
        session_run_sync_modal_default(select_in_mask_work<HST_SELCPMSK, vector_select_points_in_mask>,
                                       select_in_mask_fail, nullptr, canvas, nullptr);
}

void vector_select_strokes_in_selection(Canvas* canvas)
{
    if (canvas)
        session_run_sync_modal_default(select_in_mask_work<HST_SELSTMSK, vector_select_segments_in_mask>,
                                       select_in_mask_fail, nullptr, canvas, nullptr);
}

// These three give the file-local helpers names that other sources can call.
void vector_edit_mark_cps(VectorEditContext* x) { mark_cps(x); }
void vector_edit_clear_fragments(VectorEditContext* x) { clear_fragments(x); }
// Leaves the clearing of the fragments to the caller, who must have done it;
// vector_edit_path_delete does both.
void vector_layer_delete_path(Layer* layer, Path* path) { delete_path(layer, path); }

void vector_edit_path_delete(VectorEditContext* x, Path* p)
{
    // Clearing comes first for the same reason as in VecOp_DeletePath. The covered area is kept in
    // x->dropped, which the session composes at its next redraw.
    clear_fragments(x);
    delete_path(x->layer, p);
}

Path* vector_layer_find_path(Layer* layer, u32 id)
{
    // An id of 0 stands for no path, which lets callers pass a cleared id without a test of their
    // own.
    if (!is_vector(layer) || !id) return nullptr;
    for (Path* p = first_path(layer); p; p = p->layer_next)
        if (p->id == id) return p;
    return nullptr;
}

bool path_props_get(Canvas* canvas, u32 path_id, PathProps* out)
{
    Path* p = canvas ? vector_layer_find_path(canvas->current_layer, path_id) : nullptr;
    // On false the output is left untouched.
    if (!p || !p->shape) return false;
    const ShapeProperties& s = p->shape->props;
    *out = {};
    out->width = s.width;
    out->curdens = s.curdens;
    out->mindens = s.mindens;
    out->texval = s.texval;
    out->hardness = s.hardness;
    out->densamp = s.densamp;
    out->wavno = s.wavno;
    out->texscr = s.texscr;
    out->v1dnprsf = s.v1dnprsf;
    // The curve type and the closed flag come from the path itself, the fill and stroke values
    // from its shape, which other paths may share.
    out->pathtype = p->header.curve_type;
    out->fillcat = s.fillcat;
    out->lineclip = s.lineclip;
    out->fillmrgf = s.fillmrgf;
    out->closef = p->header.closed;
    // A path without an outline block has the defaults.
    const LineProperties none = {1.0f, 1000.0f, 0.0f, 0, 0, 0, 100, {}};
    const LineProperties& line = p->line_props ? *p->line_props : none;
    out->linecat = line.linecat;
    out->linewd = line.linewd;
    out->linemit = line.linemit;
    out->linecap = line.linecap;
    out->linejoin = line.linejoin;
    out->bevellen = line.bevellen;
    out->bevelrnd = line.bevelrnd;
    return true;
}

bool path_point_bevel_get(Canvas* canvas, u32 path_id, u32 ctlpt_id, PointBevel* out)
{
    Path* p = canvas ? vector_layer_find_path(canvas->current_layer, path_id) : nullptr;
    const ControlPoint* c = p ? find_ctlpt(p, ctlpt_id) : nullptr;
    // False means that the path or the point was not found. A point without a bevel block is a
    // success with length and roundness zero.
    if (!c) return false;
    *out = {};
    if (c->bevel) out->length = c->bevel->bevellen, out->roundness = c->bevel->bevelrnd;
    return true;
}

int shape_new_from_rect(Canvas* canvas, const ToolRecord* tool, const i32 rect[4])
{
    if (!canvas) return -1;
    NewShape n = {};
    n.canvas = canvas;
    // The tool is deliberately not passed: a new shape takes the panel's colours and the default
    // width, not the tool's brush.
    props_from_tool(&n.props, canvas, nullptr);
    n.props.fillcat = 1;
    // Four values are copied, so the caller must pass a full rectangle. The copy is unsorted; its
    // corners are expected as left, top, right, bottom.
    std::memcpy(n.rect, rect, sizeof n.rect);
    // The tool's first parameter picks the template; unknown ones the circle.
    const u32 index = tool ? tool->pathedit.operation : 0;
    n.template_index = index < 3 ? index : 0;
    return session_run_sync_modal_default(new_shape_work, new_shape_abort, new_shape_reply, canvas, &n) < 0 ? -1 : 0;
}

void vector_edit_view_install()
{
    // Fills in the table through which the view reaches these functions. Operations and items
    // cross it as untyped pointers, so what op_new and item return is what the other entries must
    // be given.
    ViewVectorEngine& e = view_vector_engine;
    e.op_new = [](Canvas* c, const double vp[2], const double cp[2], const ToolPointerState* s) -> void* {
        return vector_edit_op_new(c, vp, cp, s);
    };
    e.op_configure = [](void* op, ViewRecord* v, const ToolRecord* t) {
        vector_edit_op_configure(static_cast<VectorEditContext*>(op), v, t);
    };
    e.item = [](const double vp[2], const double cp[2]) -> void* { return vector_edit_item(vp, cp); };
    e.edit_begin_session = [](Session** slot, Canvas* c, void* op, void* item) {
        return vector_edit_begin_session(slot, c, static_cast<VectorEditContext*>(op), static_cast<VectorEditItem*>(item));
    };
    e.plot_begin_session = [](Session** slot, Canvas* c, void* op, void* item) {
        return vector_plot_begin_session(slot, c, static_cast<VectorEditContext*>(op), static_cast<VectorEditItem*>(item));
    };
    e.plotting = vector_plotting;
    e.plot_finish = path_plot_end_queue;
    e.plot_follow = plot_follow_pointer;
    e.deselect_all_ctlpts = vector_deselect_all_ctlpts;
    e.path_overlay = path_overlay_draw;
    e.path_props_get = path_props_get;
    e.path_point_bevel_get = path_point_bevel_get;
    e.shape_new_from_rect = shape_new_from_rect;
}
