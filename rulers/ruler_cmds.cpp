// Ruler commands: each one a synchronous session that changes one ruler and
// records it before and after as one history step.
#include <cmath>

#include "document/canvas.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/ruler_guide.h"
#include "document/session.h"
#include "foundation/err.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/undo.h"
#include "raster/angle.h"
#include "rulers/canvas_ruler.h"
#include "rulers/ruler_edit.h"
#include "rulers/ruler_guide.h"
#include "rulers/ruler_history.h"
#include "rulers/perspective_grid.h"
#include "rulers/perspective_ruler.h"
#include "rulers/ruler_layer.h"

namespace {

constexpr double k_quarter_turn = 1.57079632679489661923;

enum : i32 { CODE_RESET = 3, CODE_LOCK = 5, CODE_PIVOT_LOCK = 6, CODE_FIT = 7, CODE_PIVOT = 8, CODE_ALIGN = 4 };

struct RulerCommand {
    u32 layer_type; // 0 the canvas ruler
    i32 code;
    i32 index;
    i32 value;
};

u8 toggled(u8 current, i32 value) { return value < 0 ? (u8)!current : (u8)(value != 0); }

void record(Canvas* c, Layer* l, RulerRecord* r, u32 type, bool after)
{
    switch (type) {
    case LAYER_TYPE_PERS: layerop_record_vanishing(c, r, l, after); break;
    case LAYER_TYPE_GRID: layerop_record_grid(c, r, l, after); break;
    case LAYER_TYPE_SYMM: layerop_record_symmetry(c, r, l, after); break;
    default: layerop_record_canvas_ruler(c, r, nullptr, r->kind, after); break;
    }
}

u32 session_type(u32 type)
{
    return type == LAYER_TYPE_PERS ? 80u : type == LAYER_TYPE_GRID ? 81u : type == LAYER_TYPE_SYMM ? 82u : 84u;
}

// The ellipse kinds' quadrilateral laid on a plane of the current
// perspective ruler (0 green and red axes, 1 blue and red, 2 green and
// blue), in the ruler's frame, and locked; false, the record as it was,
// when there is no such ruler or the corners fold over.
bool fit_plane(RulerRecord* r, const RulerRecord* pers, i32 plane)
{
    if ((r->kind != CANVAS_RULER_ELLIPSE && r->kind != CANVAS_RULER_CONCENTRIC) || !pers || plane < 0 || plane > 2)
        return false;
    // The ruler's derived points as its handles give them.
    RulerRecord w = *pers;
    perspective_ruler_build(&w);
    if (!std::isfinite(w.origin_x) || !std::isfinite(w.origin_y) || !std::isfinite(w.angle)) return false;
    const RulerRecord keep = *r;
    r->origin_x = r->origin_copy_x = w.origin_x;
    r->origin_y = r->origin_copy_y = w.origin_y;
    r->angle = w.angle;
    Vec2* q = r->points;
    if (w.vanishing_points < 2) {
        // One point, at the ruler's origin: a square-ish wall or floor
        // shape around it.
        static constexpr Vec2 shapes[3][4] = {{{-1, -1}, {-0.5, -0.5}, {-0.5, 0.5}, {-1, 1}},
                                               {{1, -1}, {0.5, -0.5}, {0.5, 0.5}, {1, 1}},
                                               {{-1, 1}, {-0.5, 0.5}, {0.5, 0.5}, {1, 1}}};
        for (i32 i = 0; i < 4; i++) q[12 + i] = {shapes[plane][i].x * 200.0, shapes[plane][i].y * 200.0};
    } else {
        for (i32 i = 0; i <= 9; i++) {
            q[i] = w.points[i];
            r->point_flags[i] = w.point_flags[i];
        }
        // A ground corner never comes nearer to the horizon than a tenth of
        // the near corner's distance: it would stretch the shape toward it.
        const Vec2 n = w.points[11];
        auto pulled = [&](i32 i) {
            Vec2 p = w.points[i];
            const double f = 0.1 * n.y;
            if (std::fabs(f) > std::fabs(p.y)) vec2_lerp(&p, &n, &p, (f - n.y) / (p.y - n.y));
            return p;
        };
        const Vec2 left = pulled(9), right = pulled(10);
        // The corners are solved on the ruler's own points (its red point
        // and horizon line), then taken over.
        Vec2* p = w.points;
        p[12] = n;
        if (plane < 2) {
            p[15] = plane == 0 ? left : right;
            ruler_guide_solve(&w, 6, 7, 2, 12, 13);
            ruler_guide_solve(&w, plane == 0 ? 0 : 1, 13, 2, 15, 14);
        } else {
            p[13] = left, p[15] = right;
            ruler_guide_solve(&w, 0, 15, 1, 13, 14);
        }
        for (i32 i = 12; i < 16; i++) q[i] = p[i];
    }
    r->blocks[RULER_BLOCK_QUAD].lock = 1;
    r->locks[2] = 1;
    canvas_ruler_quad_rebuild(r);
    if (!r->valid) {
        *r = keep;
        return false;
    }
    return true;
}

// The change itself; false when the command does not apply (nothing is
// recorded then).
bool apply(Canvas* c, RulerRecord* r, const RulerCommand* cmd)
{
    const RulerRecord* pers = nullptr;
    if (Layer* pl = ruler_current_layer(c, LAYER_TYPE_PERS)) pers = pl->ruler;
    switch (cmd->layer_type) {
    case 0:
        // The canvas ruler is never hosted on a grid here, so only the
        // perspective ruler's presence limits its commands.
        switch (cmd->code) {
        case CODE_RESET: {
            const u32 kind = r->kind;
            const u8 visible = r->visible;
            const u32 group = kind == CANVAS_RULER_STRAIGHT || kind == CANVAS_RULER_PARALLEL ? RULER_BLOCK_LINES
                                                                                             : RULER_BLOCK_QUAD;
            const RulerKindBlock other = r->blocks[group == RULER_BLOCK_LINES ? RULER_BLOCK_QUAD : RULER_BLOCK_LINES];
            const RulerKindBlock transform = r->blocks[RULER_BLOCK_TRANSFORM];
            *r = RulerRecord{};
            r->kind = kind;
            r->visible = visible;
            // The rebuild gives the emptied block its first place again.
            r->blocks[group == RULER_BLOCK_LINES ? RULER_BLOCK_QUAD : RULER_BLOCK_LINES] = other;
            r->blocks[RULER_BLOCK_TRANSFORM] = transform;
            return true;
        }
        case CODE_LOCK:
            r->blocks[RULER_BLOCK_QUAD].lock = toggled(r->blocks[RULER_BLOCK_QUAD].lock, cmd->value);
            return true;
        case CODE_PIVOT_LOCK: {
            // The pivot of the line kinds and of the vanishing point; the
            // ellipse kinds have none (their lock is "Lock All Vanishing
            // Point"), and the line kinds' block is not theirs to change.
            const bool lines = r->kind == CANVAS_RULER_STRAIGHT || r->kind == CANVAS_RULER_PARALLEL;
            if (!lines && r->kind != CANVAS_RULER_VANISHING) return false;
            u8& lock = r->blocks[lines ? RULER_BLOCK_LINES : RULER_BLOCK_QUAD].lock;
            lock = toggled(lock, cmd->value);
            return true;
        }
        case CODE_PIVOT: {
            // Only the line kinds have a pivot to move; green and blue need
            // two vanishing points, red three.
            const i32 i = cmd->index;
            if (r->kind != CANVAS_RULER_STRAIGHT && r->kind != CANVAS_RULER_PARALLEL) return false;
            if (!pers || i < 0 || i > 2 || pers->vanishing_points < 2 || (u32)i >= pers->vanishing_points ||
                pers->point_flags[i] != 1)
                return false;
            // The ruler lies along the perspective ruler's horizon (green,
            // blue) or its vertical (red), pivoted on the point and locked
            // there; a locked pivot moves all the same.
            const Vec2 p = ruler_from_local(pers, &pers->points[i]);
            r->origin_x = r->origin_copy_x = p.x;
            r->origin_y = r->origin_copy_y = p.y;
            r->angle = i == 2 ? angle_wrap(pers->angle + k_quarter_turn) : pers->angle;
            r->blocks[RULER_BLOCK_LINES].lock = 1;
            return true;
        }
        case CODE_FIT: return fit_plane(r, pers, cmd->index);
        default: return false;
        }
    case LAYER_TYPE_PERS:
        if (cmd->code == CODE_RESET) {
            const u32 id = r->owner_layer_id, count = r->vanishing_points;
            *r = RulerRecord{};
            perspective_ruler_init(c, r, id, count);
            return true;
        }
        if (cmd->code == CODE_LOCK) {
            if (cmd->index == 3) {
                // All points: a toggle locks them all unless all are locked.
                bool all = true;
                for (u32 i = 0; i < r->vanishing_points && i < 3; i++) all = all && r->locks[i];
                const u8 v = cmd->value < 0 ? (u8)!all : (u8)(cmd->value != 0);
                for (u32 i = 0; i < 3; i++) r->locks[i] = v;
                return true;
            }
            // A point the ruler does not have (green and blue need two,
            // red three) has nothing to lock: its menu entry is grey.
            if (cmd->index < 0 || cmd->index > 2 || r->vanishing_points < (cmd->index == 2 ? 3u : 2u)) return false;
            r->locks[cmd->index] = toggled(r->locks[cmd->index], cmd->value);
            return true;
        }
        return false;
    case LAYER_TYPE_GRID:
        if (cmd->code == CODE_RESET) {
            const u32 id = r->owner_layer_id, count = r->vanishing_points;
            *r = RulerRecord{};
            perspective_grid_init(c, r, id, count);
            return true;
        }
        if (cmd->code == CODE_LOCK) {
            perspective_grid_set_lock(r, cmd->value);
            return true;
        }
        if (cmd->code == CODE_FIT) {
            // The ruler's derived points as its handles give them, whatever
            // changed them last.
            if (!pers || pers->vanishing_points < 2) return false;
            RulerRecord ruler = *pers;
            perspective_ruler_build(&ruler);
            return perspective_grid_fit_plane(r, &ruler, cmd->index) == 0;
        }
        return false;
    case LAYER_TYPE_SYMM:
        if (cmd->code == CODE_RESET) {
            const u32 id = r->owner_layer_id;
            *r = RulerRecord{};
            symmetric_ruler_init(c, r, id);
            return true;
        }
        if (cmd->code == CODE_ALIGN) {
            r->pixel_boundary = cmd->value ? 1 : 0;
            return true;
        }
        return false;
    }
    return false;
}

void command_worker(Session* s)
{
    Canvas* c = (Canvas*)s->object;
    const auto* cmd = (const RulerCommand*)s->data;
    Layer* l = nullptr;
    RulerRecord* r;
    if (cmd->layer_type) {
        l = ruler_current_layer(c, cmd->layer_type);
        if (!l || layer_check_modifiable(c, l)) {
            s->state |= SESSION_STATE_FAILED;
            return;
        }
        r = l->ruler;
    } else {
        r = c->canvas_rulers[CANVAS_RULER_SLOT_OWN];
        const RulerRecord* active = c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
        if (!r || !active) {
            s->state |= SESSION_STATE_FAILED;
            return;
        }
        if (active->kind != r->kind) {
            err_app(6, L"Ruler type is incoherent.");
            s->state |= SESSION_STATE_FAILED;
            return;
        }
    }
    RulerRecord changed = *r;
    // The canvas ruler's geometry is its kind's block (what the history
    // restores and the active record shows); the record's own origin may
    // still hold a place an undo took back.
    if (!cmd->layer_type) canvas_ruler_block_apply(&changed);
    if (!apply(c, &changed, cmd)) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    // The canvas ruler's changes are kept in its kind's block; a reset
    // leaves the block empty so that the rebuild places the ruler anew.
    if (!cmd->layer_type && cmd->code != CODE_RESET) canvas_ruler_block_save(&changed);
    if (!(history_begin_session(c, session_type(cmd->layer_type), 0) & HISTORY_BEGIN_OPENED)) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    if (!cmd->layer_type) canvas_ruler_block_fill(r);
    record(c, l, r, cmd->layer_type, false);
    *r = changed;
    switch (cmd->layer_type) {
    case LAYER_TYPE_PERS: perspective_ruler_update(c, r); break;
    case LAYER_TYPE_GRID: perspective_grid_update(c, r); break;
    case LAYER_TYPE_SYMM: symmetric_ruler_update(c, r); break;
    default: break;
    }
    record(c, l, r, cmd->layer_type, true);
    history_end_session(c);
    canvas_ruler_rebuild(c);
    canvas_refresh_views(c);
}

struct KindCommand {
    u32 mode; // 0 toggle the display, 1 show the given kind
    u32 kind;
};

// The canvas ruler's kind and display, recorded before and after as one
// "rulsel" step (85).
void kind_worker(Session* s)
{
    Canvas* c = (Canvas*)s->object;
    const auto* cmd = (const KindCommand*)s->data;
    RulerRecord* r = c->canvas_rulers[CANVAS_RULER_SLOT_OWN];
    if (!r || !(history_begin_session(c, 85, 0) & HISTORY_BEGIN_OPENED)) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    layerop_record_ruler_visibility(c, r, nullptr, false);
    if (cmd->mode == 1) {
        r->visible = 1;
        r->kind = cmd->kind;
    } else {
        if (r->kind == CANVAS_RULER_NONE || r->kind > CANVAS_RULER_VANISHING) r->kind = CANVAS_RULER_STRAIGHT;
        r->visible = (u8)!r->visible;
    }
    layerop_record_ruler_visibility(c, r, nullptr, true);
    history_end_session(c);
    canvas_ruler_rebuild(c);
    canvas_refresh_views(c);
}

int run(Canvas* c, u32 type, i32 code, i32 index, i32 value)
{
    if (!c) return -1;
    RulerCommand cmd = {type, code, index, value};
    const int r = session_run_sync_modal_default(command_worker, nullptr, ruler_command_reply, c, &cmd);
    return r < 0 ? -1 : 0;
}

} // namespace

void (*ruler_command_reply)(Session* session, u32 reply_flags);

int canvas_ruler_cmd_show(Canvas* c)
{
    if (!c) return -1;
    KindCommand cmd = {0, 0};
    return session_run_sync_modal_default(kind_worker, nullptr, ruler_command_reply, c, &cmd) < 0 ? -1 : 0;
}

int canvas_ruler_cmd_kind(Canvas* c, u32 kind)
{
    if (!c || kind < CANVAS_RULER_STRAIGHT || kind > CANVAS_RULER_VANISHING) return -1;
    KindCommand cmd = {1, kind};
    return session_run_sync_modal_default(kind_worker, nullptr, ruler_command_reply, c, &cmd) < 0 ? -1 : 0;
}

int canvas_ruler_cmd_reset(Canvas* c) { return run(c, 0, CODE_RESET, 0, 0); }
int canvas_ruler_cmd_lock(Canvas* c, i32 value) { return run(c, 0, CODE_LOCK, 0, value); }
int canvas_ruler_cmd_lock_pivot(Canvas* c, i32 value) { return run(c, 0, CODE_PIVOT_LOCK, 0, value); }
int canvas_ruler_cmd_pivot(Canvas* c, i32 index) { return run(c, 0, CODE_PIVOT, index, 0); }
int canvas_ruler_cmd_fit(Canvas* c, i32 plane) { return run(c, 0, CODE_FIT, plane, 0); }
int perspective_ruler_cmd_lock(Canvas* c, i32 index, i32 value)
{
    return run(c, LAYER_TYPE_PERS, CODE_LOCK, index, value);
}
int perspective_ruler_cmd_reset(Canvas* c) { return run(c, LAYER_TYPE_PERS, CODE_RESET, 0, 0); }
int perspective_grid_cmd_lock(Canvas* c, i32 value) { return run(c, LAYER_TYPE_GRID, CODE_LOCK, 0, value); }
int perspective_grid_cmd_fit(Canvas* c, i32 plane) { return run(c, LAYER_TYPE_GRID, CODE_FIT, plane, 0); }
int perspective_grid_cmd_reset(Canvas* c) { return run(c, LAYER_TYPE_GRID, CODE_RESET, 0, 0); }
int symmetric_ruler_cmd_align(Canvas* c, i32 mode) { return run(c, LAYER_TYPE_SYMM, CODE_ALIGN, 0, mode); }
int symmetric_ruler_cmd_reset(Canvas* c) { return run(c, LAYER_TYPE_SYMM, CODE_RESET, 0, 0); }
