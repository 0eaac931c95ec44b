// The ruler handle behaviours: which ruler the held modifiers prepare, the
// override of a press over a ruler's handle, the edit drag from a copied
// origin and the rulers' context menus.
#include "view/rulerbeh.h"

#include <cstring>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "document/session.h"
#include "toolkit/menu.h"
#include "toolkit/menupopup.h"
#include "toolkit/wininfo.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"

RulerViewShell ruler_view_shell;
void (*ruler_menu_probe)(HMENU menu);

namespace {

// Per ruler: hit part, edit kind, hit request, and the handle bits for
// Ctrl, Alt, Ctrl+Alt and Shift alone.
struct RulerRow {
    u32 hit_part;
    u32 edit_kind;
    u32 request;
    u32 ctrl, alt, ctrl_alt, shift_alone;
};
constexpr RulerRow k_rows[RULER_VIEW_COUNT] = {
    {HIT_CANVAS_RULER, BK_CANVAS_RULER_EDIT, RULER_HIT_REQUEST_CANVAS, 0x20000, 0x40000, 0, 0x10000},
    {HIT_PERS_RULER, BK_PERS_RULER_EDIT, RULER_HIT_REQUEST_PERS, 0x100000, 0x200000, 0, 0},
    {HIT_PERS_GRID, BK_PERS_GRID_EDIT, RULER_HIT_REQUEST_GRID, 0x2000000, 0x4000000, 0x8000000, 0x1000000},
    {HIT_SYMM_RULER, BK_SYMM_RULER_EDIT, RULER_HIT_REQUEST_SYMM, 0x10000000, 0x20000000, 0, 0},
};

// The order in which the held modifiers prepare the first shown ruler.
constexpr u32 k_prepare_order[RULER_VIEW_COUNT] = {RULER_VIEW_CANVAS, RULER_VIEW_GRID, RULER_VIEW_SYMM,
                                                   RULER_VIEW_PERS};

constexpr u32 k_cancel = 0x20321;

// The record of the canvas's current ruler layer of a type (9 to 12).
const RulerRecord* current_guide(Canvas* c, u32 layer_type)
{
    const Layer* l = c ? c->current_rulers[layer_type - LAYER_TYPE_NGRD] : nullptr;
    return l ? l->ruler : nullptr;
}

u32 ruler_of_kind(u32 kind)
{
    return kind >= BK_CANVAS_RULER_EDIT && kind <= BK_SYMM_RULER_MENU ? (kind - BK_CANVAS_RULER_EDIT) / 2
                                                                      : (u32)RULER_VIEW_COUNT;
}

const RulerEditOps* ops(u32 ruler) { return ruler < RULER_VIEW_COUNT ? &ruler_view_shell.rulers[ruler] : nullptr; }

bool ignored(u32 ruler)
{
    bool (*f)() = ruler == RULER_VIEW_SYMM ? ruler_view_shell.symmetry_ignored : ruler_view_shell.ruler_ignored;
    return f && f();
}

bool editable(Canvas* c, u32 ruler) { return ruler_view_shown(c, ruler) && !ruler_view_locked(c, ruler); }

u32 position_now() { return behaviour_modifiers_latched() & 7; }

Vec2 canvas_sample(const ViewRecord* v) { return Vec2{v->sample_canvas.x, v->sample_canvas.y}; }

// The one drag origin: the ruler as it was when the drag started. The
// ruler being dragged is always computed from it.
RulerRecord g_origin;
RulerRecord g_work;

void fail(ViewRecord* v, RulerDragItem* item)
{
    if (item && ruler_view_shell.item_free) ruler_view_shell.item_free(item);
    v->drag_state = RULER_DRAG_FAILED;
}

// Fills a new item from the working ruler and pushes it; false on failure.
bool push_work(ViewRecord* v)
{
    const RulerViewShell& s = ruler_view_shell;
    RulerDragItem* item = s.item_create ? s.item_create(&g_work, &v->ptrstate) : nullptr;
    if (!item) return false;
    if (s.item_fill) s.item_fill(item, &g_work, &v->ptrstate);
    if (!current_drag_session || !s.item_push || s.item_push(current_drag_session, item) < 0) {
        if (s.item_free) s.item_free(item);
        return false;
    }
    return true;
}

void start_drag(ViewRecord* v, u32 ruler)
{
    const RulerEditOps* o = ops(ruler);
    const RulerRecord* current = o->record ? o->record(v->canvas) : nullptr;
    if (!current) return fail(v, nullptr);
    g_work = *current;
    const Vec2 start{v->drag_start[0], v->drag_start[1]};
    if (o->edit_prepare && !o->edit_prepare(&g_work, v->canvas, &v->ptrstate, &start)) return fail(v, nullptr);
    g_origin = g_work;
    const RulerViewShell& s = ruler_view_shell;
    RulerDragItem* item = s.item_create ? s.item_create(&g_work, &v->ptrstate) : nullptr;
    if (!item) return fail(v, nullptr);
    if (s.item_fill) s.item_fill(item, &g_work, &v->ptrstate);
    if (!o->drag_begin || o->drag_begin(&current_drag_session, v->canvas, item) < 0) return fail(v, item);
    v->drag_state = RULER_DRAG_RUNNING;
}

void move_drag(ViewRecord* v, u32 ruler)
{
    const RulerEditOps* o = ops(ruler);
    const u32 position = position_now();
    const Vec2 now = canvas_sample(v);
    if (ruler == RULER_VIEW_CANVAS && o->reanchor && o->reanchor(&v->ptrstate, &g_origin, position)) {
        v->drag_start[0] = now.x;
        v->drag_start[1] = now.y;
        g_origin = g_work;
    }
    const Vec2 start{v->drag_start[0], v->drag_start[1]};
    if (!o->compute) return;
    // The symmetric ruler's geometry takes no modifiers.
    const int r = o->compute(&g_work, &g_origin, &v->ptrstate, &start, &now, ruler == RULER_VIEW_SYMM ? 0 : position);
    if (r == 0) return;
    if (!push_work(v)) v->drag_state = RULER_DRAG_FAILED;
}

} // namespace

u32 ruler_of_hit(u32 hit_source)
{
    return hit_source >= HIT_CANVAS_RULER && hit_source <= HIT_SYMM_RULER ? hit_source - HIT_CANVAS_RULER
                                                                          : (u32)RULER_VIEW_COUNT;
}

bool ruler_view_shown(Canvas* c, u32 ruler)
{
    const RulerEditOps* o = ops(ruler);
    return c && o && o->shown && o->shown(c);
}

bool ruler_view_locked(Canvas* c, u32 ruler)
{
    const RulerEditOps* o = ops(ruler);
    return c && o && o->locked && o->locked(c);
}

u32 ruler_handle_bits(u32 ruler, u32 position)
{
    if (ruler >= RULER_VIEW_COUNT) return 0;
    const RulerRow& r = k_rows[ruler];
    const bool ctrl = position & MODPOS_CTRL, alt = position & MODPOS_ALT;
    if (ctrl && alt) return r.ctrl_alt;
    if (ctrl) return r.ctrl;
    if (alt) return r.alt;
    return position ? r.shift_alone : 0;
}

void ruler_prepare(ViewRecord* v, ToolRecord*, ToolPointerState* state, u32 kind)
{
    const u32 ruler = ruler_of_kind(kind);
    Canvas* c = v ? v->canvas : nullptr;
    if (ruler >= RULER_VIEW_COUNT || !editable(c, ruler) || ignored(ruler)) return;
    const u32 position = state->modifier_position & 7;
    const bool ctrl = position & MODPOS_CTRL, alt = position & MODPOS_ALT;
    bool request;
    switch (ruler) {
    case RULER_VIEW_GRID: request = true; break;
    case RULER_VIEW_CANVAS: request = !(ctrl && alt); break;
    default: request = ctrl != alt; break;
    }
    if (request) state->hit_flags |= k_rows[ruler].request;
    state->overlay_flags |= ruler_handle_bits(ruler, position);
}

u32 ruler_prepare_drag(ViewRecord* v, ToolRecord*, ToolPointerState*, u32 previous)
{
    const u32 ruler = ruler_of_kind(v ? v->behaviour_kind : 0);
    // The handle bits stay highlighted while the handle is dragged.
    return ruler < RULER_VIEW_COUNT && editable(v->canvas, ruler) ? previous : 0;
}

HCURSOR ruler_cursor(ViewRecord* v, ToolRecord*, ToolPointerState* state, u32 kind)
{
    const u32 ruler = ruler_of_kind(kind);
    if (ruler >= RULER_VIEW_COUNT || !editable(v->canvas, ruler)) return nullptr;
    const RulerEditOps* o = ops(ruler);
    return o->cursor ? o->cursor(v, state) : nullptr;
}

void ptrstate_prepare_rulers(ViewRecord* v, ToolRecord* tool, ToolPointerState* state, u32)
{
    if (!v || !v->canvas || behaviour_modal_running() || (state->modifier_position & 7) == 0) return;
    for (u32 ruler : k_prepare_order) {
        if (!ruler_view_shown(v->canvas, ruler)) continue;
        ruler_prepare(v, tool, state, k_rows[ruler].edit_kind);
        return;
    }
}

u32 behaviour_ruler_override(ViewRecord* v, u32 button, u32 kind)
{
    if (!v || behaviour_modal_running()) return kind;
    const u32 ruler = ruler_of_hit(v->ptrstate.hit_source);
    if (ruler >= RULER_VIEW_COUNT || !editable(v->canvas, ruler)) return kind;
    if (button == BUTTON_MIDDLE) return 0;
    return k_rows[ruler].edit_kind + (button == BUTTON_RIGHT ? 1 : 0);
}

void ruler_hover_hit(Canvas* c, ToolPointerState* state)
{
    if (!c) return;
    for (u32 ruler = 0; ruler < RULER_VIEW_COUNT; ruler++) {
        if (!(state->hit_flags & k_rows[ruler].request)) continue;
        const RulerEditOps* o = ops(ruler);
        if (o->hit_test) o->hit_test(c, state);
    }
}

void ruler_edit_begin(ViewRecord* v, const ToolBehaviour* record)
{
    const u32 ruler = ruler_of_kind(record->kind);
    // The canvas ruler belongs to the canvas: only the layer rulers are
    // refused when their layer is locked.
    if (!ruler_view_shown(v->canvas, ruler)) return;
    if (ruler != RULER_VIEW_CANVAS && ruler_view_locked(v->canvas, ruler)) return;
    v->drag_state = RULER_DRAG_PRESSED;
    v->drag_start[0] = v->sample_canvas.x;
    v->drag_start[1] = v->sample_canvas.y;
    ruler_edit_step(v);
}

void ruler_edit_step(ViewRecord* v)
{
    const u32 ruler = ruler_of_kind(v->behaviour_kind);
    if (ruler >= RULER_VIEW_COUNT) return;
    if (v->drag_state == RULER_DRAG_PRESSED) start_drag(v, ruler);
    else if (v->drag_state == RULER_DRAG_RUNNING) move_drag(v, ruler);
}

void ruler_edit_end(ViewRecord* v)
{
    const u32 ruler = ruler_of_kind(v->behaviour_kind);
    if (v->drag_state == RULER_DRAG_RUNNING && (ruler == RULER_VIEW_CANVAS || ruler == RULER_VIEW_GRID)) {
        const RulerEditOps* o = ops(ruler);
        if (o->finish && o->finish(&g_work, v->canvas)) push_work(v);
    }
    if (v->drag_state == RULER_DRAG_RUNNING || v->drag_state == RULER_DRAG_FAILED) session_drag_end(&current_drag_session);
}

void ruler_menu_begin(ViewRecord* v, const ToolBehaviour* record)
{
    const u32 ruler = ruler_of_kind(record->kind);
    if (!ruler_view_shown(v->canvas, ruler)) return;
    if (ruler != RULER_VIEW_CANVAS && ruler_view_locked(v->canvas, ruler)) return;
    v->drag_state = RULER_DRAG_PRESSED;
}

u32 ruler_menu_entries(Canvas* c, u32 ruler, u32 ids[RULER_MENU_MAX], u32 states[RULER_MENU_MAX])
{
    u32 n = 0;
    auto add = [&](u32 id, u32 state) {
        ids[n] = id;
        states[n] = state;
        n++;
    };
    auto sep = [&]() { add(0, 0); };
    const u32 grey = MENU_ENTRY_DISABLED, check = MENU_ENTRY_CHECKBOX, radio = MENU_ENTRY_RADIO,
              checked = MENU_ENTRY_CHECKED;
    const bool grid = ruler_view_shell.snap_grid && c && ruler_view_shell.snap_grid(c);
    // The canvas's current perspective ruler, whose vanishing points the
    // pivot and fit entries use.
    const RulerRecord* pers = current_guide(c, LAYER_TYPE_PERS);
    add(k_cancel, 0);
    sep();
    switch (ruler) {
    case RULER_VIEW_CANVAS: {
        const RulerRecord* r = c ? c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] : nullptr;
        const u32 kind = r ? r->kind : 0;
        if (kind == CANVAS_RULER_STRAIGHT || kind == CANVAS_RULER_PARALLEL) {
            const bool pivot_locked = r && r->blocks[RULER_BLOCK_LINES].lock;
            for (u32 i = 0; i < 3; i++) {
                // A pivot entry needs the point of its colour enabled: green
                // and blue with two points or more, red with three. The
                // command also refuses a point at infinity: such an entry
                // would run and change nothing. A locked pivot moves (and
                // stays locked).
                const bool present = pers && pers->vanishing_points >= (i == 2 ? 3u : 2u) &&
                                     (pers->detection >> i & 1) && pers->point_flags[i] == 1;
                add(0x20163 + i, grid || !present ? grey : 0);
            }
            sep();
            add(0x20166, grid ? grey : pivot_locked ? checked : 0);
            sep();
            add(0x20167, 0);
        } else if (kind == CANVAS_RULER_ELLIPSE || kind == CANVAS_RULER_CONCENTRIC) {
            // The fits lay the quadrilateral on a plane of the current
            // perspective ruler; a grid host keeps the ruler on its own.
            for (u32 i = 0; i < 3; i++) add(0x201EB + i, grid || !pers ? grey : 0);
            sep();
            const bool locked = r && r->blocks[RULER_BLOCK_QUAD].lock;
            add(0x201EA, grid ? grey : locked ? checked : 0);
            sep();
            add(0x20167, 0);
        } else {
            add(0x20167, 0);
        }
        break;
    }
    case RULER_VIEW_PERS: {
        const RulerRecord* r = pers;
        const u32 count = r ? r->vanishing_points : 0;
        add(0x201EA, 0);
        for (u32 i = 0; i < 3; i++) {
            const bool used = count >= 2 && (i < 2 || count >= 3);
            add(0x201E7 + i, !used ? grey : check | (r->locks[i] ? checked : 0));
        }
        sep();
        add(0x201F0, 0);
        break;
    }
    case RULER_VIEW_GRID: {
        const RulerRecord* g = current_guide(c, LAYER_TYPE_GRID);
        // The grid fits onto the planes of a perspective ruler of two or
        // three points.
        const bool planes = pers && pers->vanishing_points >= 2;
        for (u32 i = 0; i < 3; i++) add(0x201EB + i, planes ? 0 : grey);
        sep();
        add(0x201EA, check | (g && g->locks[2] ? checked : 0));
        sep();
        add(0x201F0, 0);
        break;
    }
    case RULER_VIEW_SYMM: {
        const RulerRecord* s = current_guide(c, LAYER_TYPE_SYMM);
        const u32 align = s && s->pixel_boundary ? 1 : 0;
        add(0x201EE, radio | (align == 0 ? checked : 0));
        add(0x201EF, radio | (align == 1 ? checked : 0));
        sep();
        add(0x201F0, 0);
        break;
    }
    default: n = 0; break;
    }
    return n;
}

void ruler_menu_end(ViewRecord* v)
{
    if (v->drag_state != RULER_DRAG_PRESSED) return;
    const u32 ruler = ruler_of_kind(v->behaviour_kind);
    u32 ids[RULER_MENU_MAX], states[RULER_MENU_MAX];
    const u32 n = ruler_menu_entries(v->canvas, ruler, ids, states);
    if (n == 0) return;
    MenuItemEntry table[RULER_MENU_MAX + 1];
    for (u32 i = 0; i < n; i++)
        table[i] = ids[i] ? MenuItemEntry{states[i], ids[i], 0} : MenuItemEntry{MENU_ENTRY_SEPARATOR, 0, 0};
    table[n] = MenuItemEntry{MENU_ENTRY_END, 0, 0};
    // The canvas ruler's menu belongs to the view window, the layer rulers'
    // to the main window.
    HWND owner = v->window;
    if (ruler != RULER_VIEW_CANVAS && view_input_shell.main_window && view_input_shell.main_window())
        owner = view_input_shell.main_window();
    const WININFO* info = win_info(owner);
    HMENU menu = menu_create(info ? info->ui_context : nullptr, table, nullptr, true);
    if (!menu) return;
    if (ruler_menu_probe) ruler_menu_probe(menu);
    POINT p;
    GetCursorPos(&p);
    const u32 chosen = (u32)menu_track_popup(owner, menu, &p, MENU_NO_POST | MENU_RETURN_ID);
    DestroyMenu(menu);
    if (!chosen || chosen == k_cancel) return;
    // Only the entries of this menu run, and only when they were not grey.
    for (u32 i = 0; i < n; i++)
        if (ids[i] == chosen && !(states[i] & MENU_ENTRY_DISABLED)) {
            if (ruler_view_shell.menu_command && v->canvas) ruler_view_shell.menu_command(v->canvas, ruler, chosen);
            return;
        }
}
