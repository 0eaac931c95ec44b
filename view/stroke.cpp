// Brush stroke behaviours: kinds 48 to 53 and 65 share one begin, step and
// end. Samples reach the brush engine as items of its drag session. Along a
// snapping guide the direction is open until the pointer moved far enough:
// the samples wait in the pending queue and are then laid onto the line the
// guide chose. At the end the smoothing filter's lag is pushed out so the
// stroke reaches the release position.
#include "view/stroke.h"

#include <cmath>

#include "brush/brushstroke.h"
#include "brush/pressure.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "history/layerprops.h"
#include "raster/line.h"
#include "toolkit/tabsmooth.h"
#include "view/overlay.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"

// Turns smoothed pen samples into brush input. stroke_begin picks guided or free mode in
// drag_substate, which no step changes, and stroke_step sends each sample to step_guided or
// step_free. drag_state then tells how far the stroke is: 2 begun, 3 direction open, 4 guide being
// applied, 5 running, 6 and 7 laying samples on a knot grid, 9 failed. The queue, the constraint
// and the globals are shared by all strokes, so only one can run at a time, and stroke_end must
// leave them cleared for the next.
StrokeShell stroke_shell;
StrokeQueue stroke_queue;
// Holds the last two pushed points and the last pushed sample. The curved tail takes its direction
// from the two points, the grid line continues from the last one, and the tail's pressure fades
// from the sample's pressure.
StrokeGlobals stroke_globals;
// When set, sees each item before the session gets it, so an item the session then refuses has
// been reported too; the last argument is true for the item that begins a stroke.
void (*stroke_item_probe)(const StrokeInputItem* item, u32 how, bool first);

namespace {

constexpr double k_pi = 3.14159265358979323846;
constexpr double k_decide_distance = 10.0; // view pixels before a guide chooses
constexpr double k_direction_sample = 5.0; // view pixels between the two points the guide compares
constexpr u32 k_list_tool = 14;
constexpr u32 k_list_guides = 13;
constexpr u32 k_circle_colour = 0xE0000000u;
constexpr double k_circle_line = 1.3;

Vec2 point_of(const PenSample& s) { return {s.x, s.y}; }


// Reads the latched modifiers, while stroke_shift_held asks for the live ones. Connecting to the
// previous stroke depends on the latched state, the axis lock on the live one.
bool shift_latched() { return (behaviour_modifiers_latched() & MODPOS_SHIFT) != 0; }

bool brush_session_running()
{
    return current_drag_session && current_drag_session->kind == SESSION_KIND_BRUSH_STROKE;
}

bool ruler_ignored(Canvas* c) { return stroke_shell.ruler_ignore && c && stroke_shell.ruler_ignore(c); }

void end_session()
{
    if (current_drag_session) session_drag_end(&current_drag_session);
}

// The constraint mode must go back to 0 here: a leftover mode would make stroke_direction take the
// next guided stroke as decided, and would keep step_free from moving the anchor along with the
// pointer.
void clear_stroke()
{
    stroke_queue_clear();
    stroke_constraint.mode = 0;
    stroke_globals.guide = {};
}

// Runs only after a successful push, so last and previous are points the session accepted. The
// stored sample carries the constrained position, not the pointer's.
void remember(const PenSample& s, const Vec2& p)
{
    stroke_globals.previous = stroke_globals.last;
    stroke_globals.last = p;
    stroke_globals.sample = s;
    stroke_globals.sample.x = p.x;
    stroke_globals.sample.y = p.y;
}

// Pushes an item of the sample placed at p; false when it could not be made
// or the session refused it.
bool push_at(const PenSample& s, const Vec2& p)
{
    // Works on a copy, so the caller's sample keeps its own position. The item belongs to the
    // session once the push returns 0; until then it is freed here.
    PenSample q = s;
    q.x = p.x;
    q.y = p.y;
    StrokeInputItem* it = stroke_item_new(&q);
    if (!it) return false;
    if (stroke_item_probe) stroke_item_probe(it, STROKE_PROBE_PUSH, false);
    if (!current_drag_session || session_drag_push(current_drag_session, it) != 0) {
        mem_free(it);
        return false;
    }
    remember(q, p);
    return true;
}

// Takes ownership of the item in every case: the session has it on success, and it is freed on
// failure. Callers must not touch it afterwards.
bool push_item(StrokeInputItem* it)
{
    const Vec2 p = point_of(it->sample);
    // Copied before the push, because the item is no longer ours once the session has accepted it.
    const PenSample s = it->sample;
    if (stroke_item_probe) stroke_item_probe(it, STROKE_PROBE_PUSH, false);
    if (!current_drag_session || session_drag_push(current_drag_session, it) != 0) {
        mem_free(it);
        return false;
    }
    remember(s, p);
    return true;
}

// The constraint a guide chose: the line through its guide point and start.
void take_guide(const VanishingGuide& g)
{
    stroke_globals.guide = g;
    if (g.kind != 4) return;
    stroke_constraint.mode = 3;
    stroke_constraint.start[0] = g.guide[0], stroke_constraint.start[1] = g.guide[1];
    stroke_constraint.end[0] = g.start[0], stroke_constraint.end[1] = g.start[1];
}

// Leaves the constraint untouched when the callback is unset, finds nothing or returns a guide of
// another kind than 4; the caller then still sees mode 0.
bool choose_guide(ViewRecord* v, bool grid, const Vec2& from, const Vec2& to)
{
    VanishingGuide g = {};
    auto pick = grid ? stroke_shell.grid_direction : stroke_shell.pers_direction;
    if (!pick || !pick(v, &from, &to, &g) || g.kind != 4) return false;
    take_guide(g);
    return true;
}

// The point on the constraint; along an ellipse its parameter angle goes
// into the spare, which the brush follows the ellipse by.
Vec2 project(Canvas* c, const Vec2& p, double* spare = nullptr)
{
    PenSample s = {};
    s.x = p.x, s.y = p.y;
    snap_point_constraint(c, &s);
    // Outside mode 2 the caller's spare keeps its value, so passing the sample's own spare as the
    // target is harmless for line constraints.
    if (spare && stroke_constraint.mode == 2) *spare = s.spare;
    return {s.x, s.y};
}

// A stroke on an ellipse ruler walks the ellipse between its samples.
u8 along_ellipse() { return stroke_constraint.mode == 2 ? 1 : 0; }

double view_zoom(const ViewRecord* v) { return v->transform.scale > 0 ? v->transform.scale : 1.0; }

bool smoothing_flag(const ToolRecord* tool)
{
    return view_drag_level >= 2 &&
           (tool->brush.fomcat == 2 || (stroke_shell.stabilizer_flag && stroke_shell.stabilizer_flag(tool)));
}

// Only marks the stroke and drops the waiting samples. A session that is already running stays
// open until stroke_end sees state 9 and ends it.
void fail(ViewRecord* v)
{
    v->drag_state = 9;
    stroke_queue_clear();
}

// Direction mode 1, state 4: the oldest queued sample starts the stroke on
// the chosen line.
void start_on_guide(ViewRecord* v, const StrokeGuides& g)
{
    Canvas* c = v->canvas;
    StrokeInputItem* first = stroke_queue_take();
    if (!first) return fail(v);
    // Projection comes first and the knot snap second, so the start lies on the chosen line before
    // it is moved to the grid. The moved position is written back to the item, since both the new
    // stroke and its first item are made from it.
    Vec2 p = project(c, point_of(first->sample), &first->sample.spare);
    if (g.grid_type2) snap_point_grid_line(&p, c, &p);
    first->sample.x = p.x, first->sample.y = p.y;
    // Both points start out equal. lay_on_grid_line measures from last, so without this the first
    // stretch would run from the end of an earlier stroke.
    stroke_globals.last = stroke_globals.previous = p;
    BrushStroke* s = brush_stroke_new(c, v->drag_tool, &first->sample, 0, 0, along_ellipse(), g.grid_type2,
                                     stroke_symmetry_guide(c));
    if (s && stroke_item_probe) stroke_item_probe(first, STROKE_PROBE_BEGIN, true);
    if (!s || brush_stroke_begin(&current_drag_session, c, s, first) < 0) {
        // When the begin fails, the stroke and the item are still owned here and both are freed. A
        // null stroke takes the same path.
        if (s) brush_stroke_free(s);
        mem_free(first);
        return fail(v);
    }
    stroke_globals.sample = first->sample;
    v->drag_start[0] = p.x, v->drag_start[1] = p.y;
    v->drag_state = g.grid_type2 ? 6 : 5;
}

// States 6 and 7: the queued samples laid evenly along the guide line from
// the last pushed point to the newest projected point.
void lay_on_grid_line(ViewRecord* v)
{
    Canvas* c = v->canvas;
    // In state 6, the first stretch after the start, points are also snapped to the grid line;
    // from state 7 on the projection alone places them.
    auto place = [&](const Vec2& q) {
        Vec2 p = project(c, q);
        if (v->drag_state == 6) snap_point_grid_line(&p, c, &p);
        return p;
    };
    auto* newest = (StrokeInputItem*)stroke_queue.items.last;
    if (!newest) return;
    const Vec2 end = place(point_of(newest->sample));
    const Vec2 last = stroke_globals.last;
    // About 2.3e-10. If the newest point has not moved from the last pushed one on either axis,
    // the samples stay queued and count towards the next stretch.
    const double eps = std::ldexp(1.0, -32);
    if (std::fabs(end.x - last.x) < eps && std::fabs(end.y - last.y) < eps) return;
    double total = 0;
    Vec2 at = last;
    for (auto* it = (StrokeInputItem*)stroke_queue.items.first; it; it = it->next) {
        const Vec2 p = place(point_of(it->sample));
        total += std::hypot(p.x - at.x, p.y - at.y);
        // Overwrites the spare with the path length so far, which includes movement back and
        // forth. With the last point at 0 and samples projected to 4, 2 and 6, the lengths are 4,
        // 6 and 10.
        it->sample.spare = total; // running length, read back below
        at = p;
    }
    if (total == 0) return;
    v->drag_state = 7;
    while (StrokeInputItem* it = stroke_queue_take()) {
        // Path length becomes an even share of the way to the end point, so the stroke never runs
        // backwards within a stretch. For lengths 4, 6 and 10 and an end 6 away, the samples land
        // at 2.4, 3.6 and 6; the newest gets exactly 1.
        const double f = it->sample.spare / total;
        it->sample.spare = 0;
        const Vec2 p = {last.x + (end.x - last.x) * f, last.y + (end.y - last.y) * f};
        it->sample.x = p.x, it->sample.y = p.y;
        if (!push_item(it)) return fail(v);
    }
}

void push_queue_projected(ViewRecord* v)
{
    while (StrokeInputItem* it = stroke_queue_take()) {
        const Vec2 p = project(v->canvas, point_of(it->sample), &it->sample.spare);
        it->sample.x = p.x, it->sample.y = p.y;
        if (!push_item(it)) return fail(v);
    }
}

// Every call queues the current sample through stroke_direction. While that returns 0 nothing is
// painted and the samples wait.
void step_guided(ViewRecord* v)
{
    StrokeGuides g;
    stroke_guides(v->canvas, &g);
    const i32 rc = stroke_direction(v, g.perspective, g.grid);
    if (rc < 0) {
        v->drag_state = 9;
        return;
    }
    if (rc == 0) return;
    // Not joined to the tests below by an else: start_on_guide uses up only the oldest sample and
    // moves to state 5 or 6, and the rest of the queue is then pushed in the same step.
    if (v->drag_state == 4) start_on_guide(v, g);
    if (v->drag_state == 6 || v->drag_state == 7) lay_on_grid_line(v);
    else if (v->drag_state == 5) push_queue_projected(v);
}

void step_free(ViewRecord* v)
{
    Canvas* c = v->canvas;
    ToolRecord* tool = v->drag_tool;
    const PenSample& s = v->sample_smoothed;
    const Vec2 p = point_of(s);
    if (v->drag_state == 2) {
        // With Shift latched at the press the stroke is made with the connect flag, unless that is
        // switched off; stroke_overlay previews the joining line under a matching condition.
        const u8 connect = shift_latched() && !stroke_shell.disconnf;
        stroke_globals.last = stroke_globals.previous = p;
        stroke_globals.sample = s;
        // If a brush session is already open, no new stroke is made and the following samples are
        // pushed into that one. Otherwise this sample begins the stroke and is not pushed again.
        if (!brush_session_running()) {
            BrushStroke* stroke = tool ? brush_stroke_new(c, tool, &s, connect, smoothing_flag(tool), 0, 0,
                                                          stroke_symmetry_guide(c))
                                       : nullptr;
            StrokeInputItem* first = stroke ? stroke_item_new(&s) : nullptr;
            if (first && stroke_item_probe) stroke_item_probe(first, STROKE_PROBE_BEGIN, true);
            if (!first || brush_stroke_begin(&current_drag_session, c, stroke, first) < 0) {
                if (first) mem_free(first);
                if (stroke) brush_stroke_free(stroke);
                v->drag_state = 9;
                return;
            }
        }
        v->drag_start[0] = p.x, v->drag_start[1] = p.y;
        v->drag_state = 5;
        return;
    }
    if (v->drag_state != 5) return;
    // The anchor follows the pointer until Shift is held or an axis is locked. Pressing Shift in
    // mid-stroke therefore constrains from the last free point, not from where the stroke began.
    if (!stroke_shift_held() && stroke_constraint.mode == 0) v->drag_start[0] = p.x, v->drag_start[1] = p.y;
    const Vec2 anchor = {v->drag_start[0], v->drag_start[1]};
    Vec2 q;
    stroke_shift_constrain(&q, &anchor, &p);
    if (!push_at(s, q)) v->drag_state = 9;
}

// Pushes the tail point m after constraining (mode 0) or projecting it.
bool push_tail(ViewRecord* v, u32 mode, const PenSample& s)
{
    Vec2 p = point_of(s);
    PenSample q = s;
    if (mode == 0) {
        const Vec2 anchor = {v->drag_start[0], v->drag_start[1]};
        stroke_shift_constrain(&p, &anchor, &p);
    } else {
        p = project(v->canvas, p, &q.spare);
    }
    return push_at(q, p);
}

// The difference of two atan2 results can lie outside half a turn: 3 - (-3) = 6 becomes about
// -0.283, the same angle taken the short way round.
double wrap_angle(double a)
{
    while (a > k_pi) a -= 2 * k_pi;
    while (a < -k_pi) a += 2 * k_pi;
    return a;
}

// The curved tail: the arc through the last pushed point that continues the
// stroke's last direction and passes through the smoothed point. False when
// no such circle exists (the straight tail is used then).
bool curved_tail(ViewRecord* v, const PenSample& target, u32 n)
{
    const u32 level = view_drag_level;
    PenSample m;
    tablet_smooth_sample(level, &target, &m);
    const Vec2 anchor = {v->drag_start[0], v->drag_start[1]};
    Vec2 mp = point_of(m);
    stroke_shift_constrain(&mp, &anchor, &mp);
    const Vec2 h = stroke_globals.previous, l = stroke_globals.last;
    // Two points closer than 1e-4 give no usable direction or chord, so the circle is not
    // determined.
    if (std::hypot(l.x - h.x, l.y - h.y) < 1e-4 || std::hypot(mp.x - l.x, mp.y - l.y) < 1e-4) return false;
    // Centre J: on the normal at l and on the bisector of l and m.
    const Vec2 d = {l.x - h.x, l.y - h.y};
    const Vec2 n0 = l, n1 = {l.x - d.y, l.y + d.x};
    const Vec2 mid = {(l.x + mp.x) / 2, (l.y + mp.y) / 2};
    const Vec2 e = {mp.x - l.x, mp.y - l.y};
    const Vec2 b1 = {mid.x - e.y, mid.y + e.x};
    Vec2 J;
    // Example: previous (0,0), last (10,0) and smoothed point (20,10). The normal at last is x =
    // 10 and the bisector is x + y = 20, so the centre is (10,10) with radius 10. When the stroke
    // runs straight on, the two lines are parallel and the straight tail takes over.
    if (!line_intersect(&n0, &n1, &mid, &b1, &J)) return false;
    m.x = mp.x, m.y = mp.y;
    // From here on true is returned even if a push fails, because false would make
    // stroke_flush_tail add a straight tail after the points already laid.
    if (!push_at(m, mp)) return true;
    const double la = std::atan2(l.y - J.y, l.x - J.x);
    PenSample t = m;
    for (u32 i = 0; i < n; i++) {
        tablet_smooth_sample(level, &target, &t);
        Vec2 tp = point_of(t);
        stroke_shift_constrain(&tp, &anchor, &tp);
        // Only the angle of each smoothed point around the centre is used. Rotating the last
        // pushed point by it keeps the tail on the circle however far the filter's output strays
        // from it.
        const double a = wrap_angle(std::atan2(tp.y - J.y, tp.x - J.x) - la);
        const double c = std::cos(a), s = std::sin(a);
        const Vec2 r = {J.x + (l.x - J.x) * c - (l.y - J.y) * s, J.y + (l.x - J.x) * s + (l.y - J.y) * c};
        if (!push_at(t, r)) return true;
    }
    return true;
}

} // namespace

// ---- guides and queue ----

bool stroke_shift_held()
{
    const u32 m = behaviour_shell.modifiers_now ? behaviour_shell.modifiers_now() : 0;
    return (m & MODPOS_SHIFT) != 0;
}

bool stroke_symmetry_guide(Canvas* c)
{
    const Layer* l = c ? canvas_current_ruler_layer(c, LAYER_TYPE_SYMM) : nullptr;
    return l && l->visible;
}

namespace {

// The ruler layer a stroke follows: the grid that snapping uses (the
// perspective grid, else the paper grid while no perspective ruler is
// current; none under a symmetric ruler), else the perspective ruler. A
// hidden layer guides nothing. Null with neither.
const Layer* guide_layer(Canvas* c, bool* grid)
{
    *grid = false;
    const Layer* symm = canvas_current_ruler_layer(c, LAYER_TYPE_SYMM);
    const Layer* pgrid = canvas_current_ruler_layer(c, LAYER_TYPE_GRID);
    const Layer* paper = canvas_current_ruler_layer(c, LAYER_TYPE_NGRD);
    const Layer* pers = canvas_current_ruler_layer(c, LAYER_TYPE_PERS);
    // The choice is made before visibility is tested. A hidden perspective grid therefore does not
    // let the paper grid step in, but a visible perspective ruler can still guide the stroke, even
    // under a symmetric ruler.
    const Layer* g = symm ? nullptr : pgrid ? pgrid : pers ? nullptr : paper;
    if (g && g->visible && g->ruler) {
        *grid = true;
        return g;
    }
    return pers && pers->visible && pers->ruler ? pers : nullptr;
}

} // namespace

void stroke_guides(Canvas* c, StrokeGuides* out)
{
    *out = {};
    if (!c) return;
    const RulerRecord* ruler = c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
    // A visible canvas ruler outranks the ruler layers: both flags stay false, and
    // stroke_direction takes the direction from that ruler.
    if (ruler && ruler->visible && ruler->kind != CANVAS_RULER_NONE) return;
    bool grid;
    const Layer* g = guide_layer(c, &grid);
    if (!g) return;
    if (grid) {
        out->grid = true;
        out->grid_type2 = g->ruler->snap_mode == SnapMode_Knot;
        return;
    }
    out->perspective = true;
}

bool stroke_snapping_guide(Canvas* c)
{
    if (!c) return false;
    const RulerRecord* ruler = c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
    if (ruler && ruler->visible && ruler->kind != CANVAS_RULER_NONE) return true;
    // Only a guide that a stroke follows holds its direction open: any
    // other ruler layer leaves the stroke free.
    bool grid;
    return guide_layer(c, &grid) != nullptr;
}

bool stroke_guide_active(Canvas* c) { return stroke_snapping_guide(c) || stroke_symmetry_guide(c); }

// On true the queue owns the item. A null item is refused, so the result of stroke_item_new can be
// passed in directly and a failed allocation shows up as false.
bool stroke_queue_add(StrokeInputItem* item)
{
    if (!item) return false;
    // While the direction is open a long hesitation must not grow the queue
    // without bound: the oldest samples go first.
    while (stroke_queue.count >= STROKE_QUEUE_MAX) mem_free(stroke_queue_take());
    dlist_append(&stroke_queue.items, item);
    stroke_queue.count++;
    return true;
}

// The caller owns the returned item. Its links are cleared because it usually goes on to the
// session, and must not still point at items left in the queue.
StrokeInputItem* stroke_queue_take()
{
    auto* it = (StrokeInputItem*)stroke_queue.items.first;
    if (!it) return nullptr;
    dlist_remove(&stroke_queue.items, it);
    it->next = it->prev = nullptr;
    stroke_queue.count--;
    return it;
}

void stroke_queue_clear()
{
    while (StrokeInputItem* it = stroke_queue_take()) mem_free(it);
    stroke_queue.count = 0;
}

// ---- slots ----

u32 stroke_resolve(ToolRecord*, u32 kind, ViewRecord*)
{
    const bool line = stroke_shell.line_mode && stroke_shell.line_mode();
    // Relies on the line kinds being numbered six above their stroke kinds in the same order; the
    // two runs must be kept in step.
    return line && kind >= BK_STROKE_SELPEN && kind <= BK_STROKE_INKPEN ? kind + 6 : kind;
}

namespace {

HCURSOR cursor_of(u32 which)
{
    if (stroke_shell.dotcurf) which = STROKE_CURSOR_DOT;
    return stroke_shell.cursor ? stroke_shell.cursor(which) : nullptr;
}

bool drawing_colour() { return stroke_shell.drawing_colour && stroke_shell.drawing_colour(); }

} // namespace

HCURSOR stroke_cursor_pen(ViewRecord*, ToolRecord*, ToolPointerState*, u32)
{
    return cursor_of(drawing_colour() ? STROKE_CURSOR_PEN_COLOUR : STROKE_CURSOR_PEN);
}
HCURSOR stroke_cursor_eraser(ViewRecord*, ToolRecord*, ToolPointerState*, u32) { return cursor_of(STROKE_CURSOR_PEN); }
HCURSOR stroke_cursor_selpen(ViewRecord*, ToolRecord*, ToolPointerState*, u32)
{
    return cursor_of(drawing_colour() ? STROKE_CURSOR_SELPEN_COLOUR : STROKE_CURSOR_SELPEN);
}
HCURSOR stroke_cursor_selers(ViewRecord*, ToolRecord*, ToolPointerState*, u32)
{
    return cursor_of(STROKE_CURSOR_SELPEN);
}

void stroke_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = 2;
    // An ignored ruler or the absence of a snapping guide gives the free mode. A symmetry guide
    // alone does not hold the direction open.
    v->drag_substate = stroke_snapping_guide(v->canvas) && !ruler_ignored(v->canvas) ? 1 : 0;
    stroke_step(v);
}

void stroke_step(ViewRecord* v)
{
    if (!v->drag_state) return;
    if (v->drag_substate == 1) step_guided(v);
    else step_free(v);
}

// Queues the current sample, then returns -1 if that failed, 0 while no constraint is ready, and 1
// once the queue may be drained. The calls that move to state 4 still return 0, so the stroke
// starts one step later.
i32 stroke_direction(ViewRecord* v, bool perspective, bool grid)
{
    StrokeInputItem* it = stroke_item_new(&v->sample_smoothed);
    if (!stroke_queue_add(it)) return -1;
    const Vec2 now = point_of(v->sample_smoothed);
    Canvas* c = v->canvas;
    const RulerRecord* ruler = c ? c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] : nullptr;
    const bool ruler_shown = ruler && ruler->visible && ruler->kind != CANVAS_RULER_NONE;
    // A visible canvas ruler fixes the direction at the first sample, so state 3 and its distance
    // test are skipped.
    if (v->drag_state == 2 && ruler_shown) {
        v->drag_state = 4;
        const RulerFrame f = {ruler->origin_x, ruler->origin_y, std::cos(ruler->angle), std::sin(ruler->angle)};
        switch (ruler->kind) {
        case CANVAS_RULER_STRAIGHT:
            // The ruler's line: through its origin along its direction.
            stroke_constraint = {3, {f.ox, f.oy}, {f.ox + f.cos, f.oy + f.sin}};
            break;
        case CANVAS_RULER_CONCENTRIC:
            // The stroke follows the ellipse of the ruler's family through
            // its start.
            if (stroke_shell.ruler_concentric) stroke_shell.ruler_concentric(c, &now);
            stroke_constraint.mode = 2;
            break;
        case CANVAS_RULER_ELLIPSE: stroke_constraint.mode = 2; break;
        case CANVAS_RULER_PARALLEL: {
            const Vec2 dir = {f.cos, f.sin};
            // The ruler gives only the direction and the press gives the position: at angle 0 and
            // a press at (30,40) the line runs through (30,40) and (31,40).
            stroke_constraint = {3, {now.x, now.y}, {now.x + dir.x, now.y + dir.y}};
            break;
        }
        case CANVAS_RULER_VANISHING: {
            // Toward the quadrilateral's diagonal intersection: the pivot of
            // a free ruler.
            Vec2 vp;
            ruler_frame_from_local(&vp, &f, &ruler->points[10]);
            stroke_constraint = {3, {vp.x, vp.y}, {now.x, now.y}};
            break;
        }
        default: break;
        }
        return 0;
    }
    if (v->drag_state == 2) {
        if (perspective || grid) v->drag_state = 3;
        return 0;
    }
    if (v->drag_state == 3) {
        auto* oldest = (StrokeInputItem*)stroke_queue.items.first;
        const double zoom = view_zoom(v);
        const Vec2 o = point_of(oldest->sample);
        // Multiplying by the zoom measures the distance on screen: at zoom 2 a move of 4 canvas
        // units is 8 view pixels and keeps waiting, while 5 units are 10 and decide.
        if (std::hypot(now.x - o.x, now.y - o.y) * zoom < k_decide_distance) return 0;
        v->drag_state = 4;
        StrokeInputItem* from = oldest;
        // Searches back from the newest sample for the nearest one in time that is at least 5 view
        // pixels away. The direction thus reflects the latest movement and not the jitter at the
        // press.
        for (auto* q = (StrokeInputItem*)stroke_queue.items.last; q; q = q->prev) {
            if (std::hypot(now.x - q->sample.x, now.y - q->sample.y) * zoom >= k_direction_sample) {
                from = q;
                break;
            }
        }
        choose_guide(v, grid, point_of(from->sample), now);
        return 0;
    }
    return stroke_constraint.mode != 0 ? 1 : 0;
}

// Writes out last, because push_tail passes the same variable as point and out. Once mode 5 or 6
// is set, the axis stays locked for the rest of the stroke, even after Shift is released.
void stroke_shift_constrain(Vec2* out, const Vec2* anchor, const Vec2* point)
{
    Vec2 p = *point;
    if (stroke_shell.disrsthvf) {
        *out = p;
        return;
    }
    if (stroke_constraint.mode == 5) {
        p.y = anchor->y;
    } else if (stroke_constraint.mode == 6) {
        p.x = anchor->x;
    } else if (stroke_shift_held()) {
        const double a = std::atan2(point->y - anchor->y, point->x - anchor->x);
        // Rounds to the nearest quarter turn; even means horizontal, odd vertical. From anchor
        // (100,100), the point (103,101) gives 0.2, rounds to 0 and becomes (103,100); (101,103)
        // gives about 0.8, rounds to 1 and becomes (100,103).
        const i64 quarter = std::llround(a / (k_pi / 2));
        if (quarter % 2 == 0) {
            p.y = anchor->y;
            // The axis is locked only after more than one unit along it, so the first tiny
            // movement cannot fix the wrong one.
            if (std::fabs(p.x - anchor->x) > 1)
                stroke_constraint = {5, {anchor->x, anchor->y}, {point->x, point->y}};
        } else {
            p.x = anchor->x;
            if (std::fabs(p.y - anchor->y) > 1)
                stroke_constraint = {6, {anchor->x, anchor->y}, {point->x, point->y}};
        }
    }
    *out = p;
}

void stroke_end(ViewRecord* v)
{
    const u32 mode = v->drag_substate;
    if (mode == 1) {
        switch (v->drag_state) {
        case 3: {
            StrokeGuides g;
            stroke_guides(v->canvas, &g);
            auto* oldest = (StrokeInputItem*)stroke_queue.items.first;
            // A knot grid cannot place samples whose direction was never
            // decided: nothing is painted.
            if ((!g.perspective && !g.grid) || g.grid_type2 || !oldest) return clear_stroke();
            v->drag_state = 4;
            // The release forces the decision even if the pointer never moved the full distance,
            // using the whole way from the oldest sample to the current one.
            if (!choose_guide(v, g.grid, point_of(oldest->sample), point_of(v->sample_smoothed)))
                return clear_stroke();
            stroke_step(v);
            break;
        }
        // One more step is needed here: a press released right after its guide was set has only
        // queued samples, and this step starts the stroke and pushes them.
        case 4: stroke_step(v); break;
        case 5: break;
        case 6:
        // Samples on a knot grid are already laid up to their last placed point, so the session
        // ends without a smoothing tail.
        case 7:
        case 9:
            end_session();
            return clear_stroke();
        default: return clear_stroke();
        }
        // The closing step above can itself fail, and then no tail may be pushed.
        if (v->drag_state == 9) {
            end_session();
            return clear_stroke();
        }
    } else if (mode == 0) {
        if (v->drag_state == 9) {
            end_session();
            return clear_stroke();
        }
        if (v->drag_state != 5) return;
    } else {
        return;
    }
    // With equal levels there is no tail to flush, as stroke_flush_tail would return at once, so
    // the current sample is pushed by an ordinary step instead.
    if (view_drag_level == view_hover_level) stroke_step(v);
    else stroke_flush_tail(v, mode);
    end_session();
    clear_stroke();
}

void stroke_flush_tail(ViewRecord* v, u32 mode)
{
    const u32 level = view_drag_level;
    if (level == view_hover_level) return;
    const u32 n = tablet_smooth_tail_count(level) + 1;
    PenSample target = v->sample_canvas;
    // A lifted pen ends at no pressure, which lets the tail taper; other sources keep the pressure
    // they had at release.
    if (target.source == PEN_SOURCE_TABLET) target.pressure = 0;
    // The arc is tried only for free strokes at levels above 127. A false return means that it has
    // pushed nothing.
    if (mode == 0 && level > 127 && curved_tail(v, target, n)) return;
    const double p0 = stroke_globals.sample.pressure;
    PenSample s = v->sample_smoothed;
    for (u32 i = 1; i <= n; i++) {
        tablet_smooth_sample(level, &target, &s);
        if (level > 1) {
            // Ease-out towards the release pressure.
            const double h = 1.0 - (double)i / n;
            // With n = 4, a start pressure of 0.8 and a target of 0, the steps give 0.45, 0.2,
            // 0.05 and 0: a fast drop first, then a gentle end exactly on the target.
            s.pressure = (1 - h * h) * (target.pressure - p0) + p0;
        }
        if (!push_tail(v, mode, s)) return;
    }
}

RECT* stroke_overlay(ViewRecord* v, ToolRecord* tool, ToolPointerState* state, u32 kind, RECT* out)
{
    if (!v->pointer_inside || !v->render || !v->render->overlays_staged) return nullptr;
    OverlaySet* set = v->render->overlays_staged;
    Canvas* c = v->canvas;
    // Both lists are rebuilt from empty on every call, so a line or circle that no longer applies
    // disappears without being removed separately.
    overlay_clear(set, k_list_tool);
    overlay_clear(set, k_list_guides);
    const Vec2 pointer = point_of(v->sample_smoothed);
    if (stroke_guide_active(c) && !ruler_ignored(c) && stroke_shell.guide_overlay)
        stroke_shell.guide_overlay(v, set, &pointer);
    const bool line_kind = kind >= BK_LINE_SELPEN && kind <= BK_LINE_INKPEN;
    const Vec2 tool_point = {v->transform.tool_point[0], v->transform.tool_point[1]};
    if (v->drag_substate != 2) {
        if (line_kind && v->dragging && v->drag_state == 5) {
            const Vec2 start = {v->drag_rect[0][0], v->drag_rect[0][1]};
            Vec2 end;
            constrain_direction8(&end, &start, &tool_point, stroke_shift_held());
            overlay_add_line(set, k_list_tool, start, end, k_circle_line, 0, k_circle_colour);
        } else if (shift_latched() && (!stroke_snapping_guide(c) || ruler_ignored(c)) && !stroke_shell.disconnf &&
                   c && c->stroke_end_flags && !v->dragging) {
            const Vec2 end = {c->stroke_end[0], c->stroke_end[1]};
            overlay_add_line(set, k_list_tool, end, tool_point, k_circle_line, 0, k_circle_colour);
        }
    }
    if (stroke_shell.bszcurf && tool) {
        // Sizes are stored in tenths, so 125 means a diameter of 12.5. The scratch pad has a brush
        // size of its own.
        double d = (c && c->scratch_pad ? brush_scratch_pad_size : tool->brush.cursize) * 0.1;
        const bool min_option = stroke_shell.min_size_option && stroke_shell.min_size_option(tool);
        const bool pressure_size = tool->brush.szprsf && brush_pressure_size_switch;
        const u32 flags = OVERLAY_P0_SNAPPED | OVERLAY_SIZE_A_CANVAS;
        const Vec2 zero = {0, 0};
        if (min_option && pressure_size) {
            if (v->pressed_button) {
                d = tool_pressure_size(tool, d, &v->sample_canvas);
            } else {
                // Before the press, the range that pressure can give is shown as two circles: size
                // 12.5 with a minimum of 40 percent draws 12.5 here and 5 below. If they differ by
                // 0.5 or less, only the inner one is drawn.
                const double inner = d * tool->brush.minsize * 0.01;
                if (d - inner > 0.5) overlay_add_dot(set, k_list_tool, zero, d, k_circle_line, flags, k_circle_colour);
                d = inner;
            }
        }
        overlay_add_dot(set, k_list_tool, zero, d, k_circle_line, flags, k_circle_colour);
    }
    return view_drag_extent(v, false, out);
}
