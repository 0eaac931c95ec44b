// Ruler handles: hit tests, drag geometry and the drag sessions.
#include "rulers/ruler_edit.h"

#include <cmath>
#include <cstring>

#include "document/canvas.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/ruler_guide.h"
#include "document/session.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/undo.h"
#include "rulers/perspective_grid.h"
#include "rulers/ruler_history.h"
#include "view/behaviour.h"
#include "view/rulerbeh.h"
#include "view/stroke.h"

u8 ruler_ignore_flag;
u8 symmetry_ignore_flag;

// History session types of the ruler steps.
#define RULER_HISTORY_VANISHING 80u
#define RULER_HISTORY_GRID 81u
#define RULER_HISTORY_SYMMETRY 82u
#define RULER_HISTORY_CANVAS 84u

struct RulerDragItem {
    SessionItem head;
    RulerRecord record;
    ToolPointerState state;
};

namespace {

double handle_radius(const ToolPointerState* s) { return ptrstate_scale_px(s, RULER_HANDLE_PIXELS) * s->view_factor; }

// Takes the handle when it is within the radius and closer than the best.
void offer(ToolPointerState* s, u32 part, const Vec2* handle, u32 kind, u32 index, u32 mode)
{
    const double d = std::hypot(s->cursor_pos[0] - handle->x, s->cursor_pos[1] - handle->y);
    if (d >= handle_radius(s) || d >= s->hit_distance) return;
    s->hit_distance = d;
    s->hit_source = part;
    s->hit_part = kind;
    s->hit_ctlpt_id = index;
    s->hit_sub_id = 0;
    s->hit_operation = mode;
    s->hit_point[0] = handle->x;
    s->hit_point[1] = handle->y;
}

void offer_point(ToolPointerState* s, u32 part, const RulerRecord* r, u32 i)
{
    const Vec2 p = ruler_from_local(r, &r->points[i]);
    offer(s, part, &p, RULER_HIT_POINT, i, RULER_MODE_POINT);
}

void offer_body(ToolPointerState* s, u32 part, const RulerRecord* r)
{
    const Vec2 o{r->origin_x, r->origin_y};
    offer(s, part, &o, RULER_HIT_BODY, 9, RULER_MODE_MOVE);
}

bool layer_locked(const Layer* l)
{
    return l && (layer_lock_bits(l) & (LAYER_LOCK_ALL | LAYER_LOCK_ALL << LAYER_LOCK_INHERITED_SHIFT));
}

RulerRecord* active_canvas_ruler(Canvas* c) { return c ? c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] : nullptr; }

// The record a ruler's changes go to: the canvas's own canvas ruler, or the
// layer's record.
void update_record(Canvas* c, RulerRecord* r, u32 layer_type)
{
    switch (layer_type) {
    case LAYER_TYPE_PERS: perspective_ruler_update(c, r); break;
    case LAYER_TYPE_GRID: perspective_grid_update(c, r); break;
    case LAYER_TYPE_SYMM: symmetric_ruler_update(c, r); break;
    default: break;
    }
}

void record_history(Canvas* c, Layer* l, RulerRecord* r, bool after)
{
    switch (r->layer_type) {
    case LAYER_TYPE_PERS: layerop_record_vanishing(c, r, l, after); break;
    case LAYER_TYPE_GRID: layerop_record_grid(c, r, l, after); break;
    case LAYER_TYPE_SYMM: layerop_record_symmetry(c, r, l, after); break;
    default: layerop_record_canvas_ruler(c, r, nullptr, r->kind, after); break;
    }
}

u32 history_type(u32 layer_type)
{
    switch (layer_type) {
    case LAYER_TYPE_PERS: return RULER_HISTORY_VANISHING;
    case LAYER_TYPE_GRID: return RULER_HISTORY_GRID;
    case LAYER_TYPE_SYMM: return RULER_HISTORY_SYMMETRY;
    default: return RULER_HISTORY_CANVAS;
    }
}

// ---- drag session ----

struct DragData {
    Canvas* canvas;
    Layer* layer;    // the owning layer, null for the canvas ruler
    RulerRecord* target;
    u8 began;
};

RulerDragItem* newest(Session* s)
{
    RulerDragItem* last = nullptr;
    for (SessionItem* it = (SessionItem*)s->work_items.first; it; it = it->next) last = (RulerDragItem*)it;
    return last;
}

void drag_fail(Session* s, Canvas* c, bool history_open)
{
    if (history_open) history_cancel_session(c);
    s->state |= SESSION_STATE_FAILED;
}

void drag_worker(Session* s)
{
    auto* d = (DragData*)s->data;
    Canvas* c = d->canvas;
    if (s->state & SESSION_STATE_FAILED) return;
    RulerDragItem* item = newest(s);
    if (!item) return;
    const u32 type = item->record.layer_type;
    if (!d->began) {
        if (type) {
            d->layer = canvas_find_layer(c, item->record.owner_layer_id);
            if (!d->layer || d->layer->type != type || !d->layer->ruler || layer_check_modifiable(c, d->layer))
                return drag_fail(s, c, false);
            d->target = d->layer->ruler;
        } else {
            d->target = c->canvas_rulers[CANVAS_RULER_SLOT_OWN];
            if (!d->target) return drag_fail(s, c, false);
        }
        if (!(history_begin_session(c, history_type(type), 0) & HISTORY_BEGIN_OPENED)) return drag_fail(s, c, false);
        // The canvas ruler's undo restores its kind's block: it must hold
        // the place the drag starts from.
        if (!type) canvas_ruler_block_fill(d->target);
        record_history(c, d->layer, d->target, false);
        d->began = 1;
    }
    // A kind changed from the menu meanwhile makes the dragged copy stale.
    if (!type && item->record.kind != d->target->kind) {
        err_app(6, L"Ruler type is incoherent.");
        return drag_fail(s, c, true);
    }
    *d->target = item->record;
    // The canvas ruler's geometry is kept (and undone) in its kind's block.
    if (!type) canvas_ruler_block_save(d->target);
    update_record(c, d->target, type);
    canvas_ruler_rebuild(c);
    canvas_refresh_views(c);
}

void drag_end(Session* s)
{
    auto* d = (DragData*)s->data;
    if ((s->state & SESSION_STATE_FAILED) || !d->began) return;
    record_history(d->canvas, d->layer, d->target, true);
    history_end_session(d->canvas);
}

void drag_abort(Session* s)
{
    auto* d = (DragData*)s->data;
    if (d && d->began) history_cancel_session(d->canvas);
}

int drag_begin(Session** slot, Canvas* canvas, RulerDragItem* first)
{
    DragData d = {canvas, nullptr, nullptr, 0};
    return session_drag_begin(slot, drag_worker, drag_end, drag_abort, nullptr, 0, canvas, &d, sizeof d, first);
}

// ---- the view's services ----

bool canvas_shown(Canvas* c)
{
    const RulerRecord* r = active_canvas_ruler(c);
    return r && r->visible && r->kind >= CANVAS_RULER_STRAIGHT && r->kind <= CANVAS_RULER_VANISHING;
}
// The canvas's own ruler has no layer to lock.
bool canvas_locked(Canvas*) { return false; }

template <u32 Type> bool layer_shown(Canvas* c)
{
    const Layer* l = ruler_current_layer(c, Type);
    return l && l->visible && l->ruler->visible;
}
template <u32 Type> bool layer_ruler_locked(Canvas* c) { return layer_locked(ruler_current_layer(c, Type)); }
template <u32 Type> const RulerRecord* layer_record(Canvas* c)
{
    const Layer* l = ruler_current_layer(c, Type);
    return l ? l->ruler : nullptr;
}
const RulerRecord* canvas_record(Canvas* c) { return active_canvas_ruler(c); }

HCURSOR handle_cursor(ViewRecord*, const ToolPointerState* s)
{
    if (s->hit_source < HIT_CANVAS_RULER || s->hit_source > HIT_SYMM_RULER) return nullptr;
    return LoadCursorW(nullptr, s->hit_operation == RULER_MODE_MOVE ? IDC_SIZEALL : IDC_CROSS);
}

// The canvas ruler and the perspective grid refuse a drag without a handle.
bool prepare(RulerRecord*, Canvas*, ToolPointerState* s, const Vec2*)
{
    return s->hit_operation == RULER_MODE_MOVE || s->hit_operation == RULER_MODE_POINT;
}

int compute(RulerRecord* ruler, const RulerRecord* origin, ToolPointerState* s, const Vec2* start, const Vec2* current,
            u32)
{
    return ruler_drag_apply(ruler, origin, s, start, current);
}

// A grid's corner dragged: a plane's second face repeats its first, and a
// grid that no longer builds (a face folded over, a vanishing point within
// its own edges) is refused for the grid as it was at the press.
int grid_compute(RulerRecord* ruler, const RulerRecord* origin, ToolPointerState* s, const Vec2* start,
                 const Vec2* current, u32)
{
    const int rc = ruler_drag_apply(ruler, origin, s, start, current);
    if (rc <= 0 || s->hit_operation != RULER_MODE_POINT) return rc;
    if (ruler->vanishing_points < 3)
        for (i32 i = 0; i < 4; i++) ruler->points[16 + i] = ruler->points[12 + i];
    RulerRecord check = *ruler;
    if (perspective_grid_build(&check) != 0 ||
        (check.vanishing_points >= 3 && perspective_grid_build_box(&check) != 0)) {
        *ruler = *origin;
        return -1;
    }
    return 1;
}

void item_fill_any(RulerDragItem* item, const RulerRecord* r, const ToolPointerState* s)
{
    ruler_drag_item_fill(item, r, s);
}
void item_free(RulerDragItem* item) { mem_free(item); }
int item_push(Session* s, RulerDragItem* item) { return session_drag_push(s, item) ? -1 : 0; }
bool snap_grid(Canvas* c) { return ruler_snap_grid(c) != nullptr; }
bool ruler_ignored() { return ruler_ignore_flag != 0; }
bool symmetry_ignored() { return symmetry_ignore_flag != 0; }
bool stroke_ruler_ignored(Canvas*) { return ruler_ignore_flag != 0; }

void menu_command(Canvas* c, u32 ruler, u32 id)
{
    switch (id) {
    case 0x20163:
    case 0x20164:
    case 0x20165: canvas_ruler_cmd_pivot(c, (i32)(id - 0x20163)); return;
    case 0x20166: canvas_ruler_cmd_lock_pivot(c, -1); return;
    case 0x20167: canvas_ruler_cmd_reset(c); return;
    case 0x201E7:
    case 0x201E8:
    case 0x201E9: perspective_ruler_cmd_lock(c, (i32)(id - 0x201E7), -1); return;
    case 0x201EA:
        if (ruler == RULER_VIEW_CANVAS) canvas_ruler_cmd_lock(c, -1);
        else if (ruler == RULER_VIEW_PERS) perspective_ruler_cmd_lock(c, 3, -1);
        else if (ruler == RULER_VIEW_GRID) perspective_grid_cmd_lock(c, -1);
        return;
    case 0x201EB:
    case 0x201EC:
    case 0x201ED:
        if (ruler == RULER_VIEW_CANVAS) canvas_ruler_cmd_fit(c, (i32)(id - 0x201EB));
        else if (ruler == RULER_VIEW_GRID) perspective_grid_cmd_fit(c, (i32)(id - 0x201EB));
        return;
    case 0x201EE:
    case 0x201EF: symmetric_ruler_cmd_align(c, (i32)(id - 0x201EE)); return;
    case 0x201F0:
        if (ruler == RULER_VIEW_PERS) perspective_ruler_cmd_reset(c);
        else if (ruler == RULER_VIEW_GRID) perspective_grid_cmd_reset(c);
        else if (ruler == RULER_VIEW_SYMM) symmetric_ruler_cmd_reset(c);
        return;
    }
}

} // namespace

Vec2 ruler_from_local(const RulerRecord* r, const Vec2* p)
{
    const double c = std::cos(r->angle), s = std::sin(r->angle);
    return Vec2{r->origin_x + p->x * c - p->y * s, r->origin_y + p->x * s + p->y * c};
}

Vec2 ruler_to_local(const RulerRecord* r, const Vec2* p)
{
    const double c = std::cos(r->angle), s = std::sin(r->angle);
    const double x = p->x - r->origin_x, y = p->y - r->origin_y;
    return Vec2{x * c + y * s, -x * s + y * c};
}

RulerRecord* ruler_snap_grid(Canvas* c)
{
    // A symmetric ruler leaves nothing to snap to; a perspective grid comes
    // before the paper grid, which a perspective ruler overrides.
    if (ruler_current_layer(c, LAYER_TYPE_SYMM)) return nullptr;
    if (Layer* g = ruler_current_layer(c, LAYER_TYPE_GRID)) return g->ruler;
    if (ruler_current_layer(c, LAYER_TYPE_PERS)) return nullptr;
    Layer* p = ruler_current_layer(c, LAYER_TYPE_NGRD);
    return p ? p->ruler : nullptr;
}

Layer* ruler_current_layer(Canvas* c, u32 type)
{
    if (!c || type < LAYER_TYPE_NGRD || type > LAYER_TYPE_SYMM) return nullptr;
    Layer* l = c->current_rulers[type - LAYER_TYPE_NGRD];
    return l && l->type == type && l->ruler ? l : nullptr;
}

void canvas_ruler_hit_test(Canvas* c, ToolPointerState* s)
{
    const RulerRecord* r = active_canvas_ruler(c);
    if (!canvas_shown(c)) return;
    // The line kinds' two ends, the quadrilateral kinds' four corners; the
    // pivot (the frame's origin) moves the whole ruler.
    const u32 corners = r->kind == CANVAS_RULER_STRAIGHT || r->kind == CANVAS_RULER_PARALLEL ? 2
                        : r->kind == CANVAS_RULER_VANISHING                                   ? 0
                                                                                              : 4;
    for (u32 i = 0; i < corners; i++) offer_point(s, HIT_CANVAS_RULER, r, 12 + i);
    offer_body(s, HIT_CANVAS_RULER, r);
}

void perspective_ruler_hit_test(Canvas* c, ToolPointerState* s)
{
    const Layer* l = ruler_current_layer(c, LAYER_TYPE_PERS);
    if (!l) return;
    const RulerRecord* r = l->ruler;
    // The handles are the points the ruler keeps; the vanishing points follow
    // from them. One point has none (only its axes); from two on, the ground
    // quadrilateral's corners. The height handles place the red point, which
    // only three points have (with two it is the vertical, and the handles
    // are not shown); each only while its flag says it can define it (a
    // handle above a corner on the vertical through the origin cannot).
    if (r->vanishing_points < 2) return;
    for (u32 i = 9; i <= 11; i++) offer_point(s, HIT_PERS_RULER, r, i);
    if (r->vanishing_points < 3) return;
    for (u32 i = 12; i <= 13; i++)
        if (r->point_flags[i]) offer_point(s, HIT_PERS_RULER, r, i);
}

void perspective_grid_hit_test(Canvas* c, ToolPointerState* s)
{
    const Layer* l = ruler_current_layer(c, LAYER_TYPE_GRID);
    if (!l || l->ruler->locks[2]) return;
    // Ctrl alone frees the first face's corners: each moves on its own and
    // the vanishing points follow.
    if ((s->modifier_position & (MODPOS_CTRL | MODPOS_ALT)) == MODPOS_CTRL)
        for (u32 i = 12; i <= 15; i++) offer_point(s, HIT_PERS_GRID, l->ruler, i);
    offer_body(s, HIT_PERS_GRID, l->ruler);
}

void symmetric_ruler_hit_test(Canvas* c, ToolPointerState* s)
{
    const Layer* l = ruler_current_layer(c, LAYER_TYPE_SYMM);
    if (l) offer_body(s, HIT_SYMM_RULER, l->ruler);
}

int ruler_drag_apply(RulerRecord* ruler, const RulerRecord* origin, const ToolPointerState* s, const Vec2* start,
                     const Vec2* current)
{
    *ruler = *origin;
    const double dx = current->x - start->x, dy = current->y - start->y;
    switch (s->hit_operation) {
    case RULER_MODE_MOVE:
        ruler->origin_x += dx;
        ruler->origin_y += dy;
        ruler->origin_copy_x = ruler->origin_x;
        ruler->origin_copy_y = ruler->origin_y;
        break;
    case RULER_MODE_POINT: {
        const u32 i = s->hit_ctlpt_id;
        if (i >= RULER_POINTS) return -1;
        // The displacement turned into the ruler's frame.
        const double c = std::cos(origin->angle), sn = std::sin(origin->angle);
        ruler->points[i].x += dx * c + dy * sn;
        ruler->points[i].y += -dx * sn + dy * c;
        break;
    }
    default: return 0;
    }
    return dx != 0 || dy != 0 ? 1 : 0;
}

RulerDragItem* ruler_drag_item_create(const RulerRecord*, const ToolPointerState*)
{
    // Every item has the same size; ruler_drag_item_fill gives it content.
    return (RulerDragItem*)session_item_alloc_zeroed(sizeof(RulerDragItem));
}

void ruler_drag_item_fill(RulerDragItem* item, const RulerRecord* ruler, const ToolPointerState* state)
{
    item->record = *ruler;
    item->state = *state;
}

void ruler_edit_install()
{
    RulerViewShell& v = ruler_view_shell;
    v.rulers[RULER_VIEW_CANVAS] = {canvas_shown,  canvas_locked, canvas_ruler_hit_test, handle_cursor, canvas_record,
                                   prepare,       nullptr,       compute,               nullptr,       drag_begin};
    v.rulers[RULER_VIEW_PERS] = {layer_shown<LAYER_TYPE_PERS>,
                                 layer_ruler_locked<LAYER_TYPE_PERS>,
                                 perspective_ruler_hit_test,
                                 handle_cursor,
                                 layer_record<LAYER_TYPE_PERS>,
                                 nullptr,
                                 nullptr,
                                 compute,
                                 nullptr,
                                 drag_begin};
    v.rulers[RULER_VIEW_GRID] = {layer_shown<LAYER_TYPE_GRID>,
                                 layer_ruler_locked<LAYER_TYPE_GRID>,
                                 perspective_grid_hit_test,
                                 handle_cursor,
                                 layer_record<LAYER_TYPE_GRID>,
                                 prepare,
                                 nullptr,
                                 grid_compute,
                                 nullptr,
                                 drag_begin};
    v.rulers[RULER_VIEW_SYMM] = {layer_shown<LAYER_TYPE_SYMM>,
                                 layer_ruler_locked<LAYER_TYPE_SYMM>,
                                 symmetric_ruler_hit_test,
                                 handle_cursor,
                                 layer_record<LAYER_TYPE_SYMM>,
                                 nullptr,
                                 nullptr,
                                 compute,
                                 nullptr,
                                 drag_begin};
    v.ruler_ignored = ruler_ignored;
    v.symmetry_ignored = symmetry_ignored;
    v.item_create = ruler_drag_item_create;
    v.item_fill = item_fill_any;
    v.item_free = item_free;
    v.item_push = item_push;
    v.snap_grid = snap_grid;
    v.menu_command = menu_command;
    stroke_shell.ruler_ignore = stroke_ruler_ignored;
}
