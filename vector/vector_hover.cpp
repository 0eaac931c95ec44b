// The path hit test of the hover. Points are tested before segments: a
// control point or handle within reach wins over the segment it lies on, so
// that a press there drags the point and not the curve.
#include "vector/vector_hover.h"

#include <cmath>
#include <cstring>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "document/vecmodel.h"
#include "brush/toolrec.h"
#include "tools/tooltypes.h"
#include "vector/vecedit.h"
#include "vector/vector_layer.h"
#include "view/behaviour.h"
#include "view/viewrecord.h"

namespace {

// Reach of the point and segment tests in view pixels (scaled by the UI
// scale and the zoom into canvas pixels).
constexpr double k_point_reach = 9.0, k_segment_reach = 8.0;
// Limits the halving of one curve in both recursive walks below. Sixteen halvings give up to 65536
// leaves, so a leaf spans a t range of at least 1/65536; a curve too long for that ends in leaves
// wider than a pixel, which are still tested as chords.
constexpr int k_split_depth = 16;
// Hit parts of a path hit (ToolPointerState::hit_part).
constexpr u32 k_part_point = 1, k_part_prspt = 2, k_part_segment = 3, k_part_handle = 4;

// Stores the bit pattern of a double in an integer word. A plain assignment would convert the
// value and cut its fraction, so 0.75 would become 0.
void put_double(u64* word, double v) { std::memcpy(word, &v, sizeof v); }
Vec2 mid(const Vec2& a, const Vec2& b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }
Vec2 diff(const Vec2& to, const Vec2& from) { return {to.x - from.x, to.y - from.y}; }

// Tests one path against the cursor and keeps the nearest hit in best. The testers of successive
// paths share the same best, so hit_distance carries over and a later path has to compete with the
// earlier ones; hit tells whether this path took the lead at least once.
struct Tester {
    const Path* path;
    Vec2 cursor; // in the path's own coordinates
    double tolerance;
    ToolPointerState* best;
    bool hit;

    // Overwrites the whole hit result, so fields of an earlier, farther candidate cannot mix with
    // the new one. The position comes in path coordinates and is moved to the canvas by adding the
    // origin.
    void accept(double d, u32 part, const ControlPoint* cp, u32 sub, const Vec2& at, const Vec2& direction, double t)
    {
        best->hit_distance = d;
        best->hit_source = HIT_PATH;
        best->hit_path_id = path->id;
        best->hit_part = part;
        best->hit_ctlpt_id = cp->id;
        best->hit_sub_id = sub;
        best->hit_curve_type = path->header.curve_type;
        best->hit_point[0] = at.x + path->header.origin_x;
        best->hit_point[1] = at.y + path->header.origin_y;
        put_double(&best->hit_direction[0], direction.x);
        put_double(&best->hit_direction[1], direction.y);
        put_double(&best->hit_t, t);
        hit = true;
    }

    // A later point at the same distance wins (the handles are tested
    // before their own point, which then takes the tie).
    void point(const Vec2& p, u32 part, const ControlPoint* cp, u32 sub, const Vec2& direction)
    {
        const double dx = cursor.x - p.x, dy = cursor.y - p.y;
        // A cheap square test before the root. With a tolerance of 9, offsets of 6 and 8 pass
        // here, but their distance of 10 fails the round test below.
        if (std::fabs(dx) > tolerance || std::fabs(dy) > tolerance) return;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d < tolerance && d <= best->hit_distance) accept(d, part, cp, sub, p, direction, 0.0);
    }

    // The cubic piece q over [t0, t1], halved until it is a pixel wide; a
    // leaf is its chord.
    void piece(const Vec2 q[4], double t0, double t1, int depth, const ControlPoint* cp)
    {
        // A cubic lies inside the box around its four control points, so a cursor farther than the
        // tolerance from that box cannot reach the curve and the whole piece is dropped without
        // splitting.
        double x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
        for (int i = 1; i < 4; i++) {
            x0 = std::fmin(x0, q[i].x), x1 = std::fmax(x1, q[i].x);
            y0 = std::fmin(y0, q[i].y), y1 = std::fmax(y1, q[i].y);
        }
        if (cursor.x < x0 - tolerance || cursor.x > x1 + tolerance || cursor.y < y0 - tolerance ||
            cursor.y > y1 + tolerance)
            return;
        if (depth >= 1 && std::fmax(x1 - x0, y1 - y0) > 1.0) {
            // Splits the cubic at its middle by repeated midpoints. For x values 0, 0, 8, 8 this
            // gives a = 0, b = 4, c = 8, then ab = 2, bc = 6 and m = 4, the point both halves
            // share.
            const Vec2 a = mid(q[0], q[1]), b = mid(q[1], q[2]), c = mid(q[2], q[3]);
            const Vec2 ab = mid(a, b), bc = mid(b, c), m = mid(ab, bc);
            const Vec2 first[4] = {q[0], a, ab, m}, second[4] = {m, bc, c, q[3]};
            const double tm = (t0 + t1) * 0.5;
            piece(first, t0, tm, depth - 1, cp);
            piece(second, tm, t1, depth - 1, cp);
            return;
        }
        const Vec2 zero = {0, 0};
        // The leaf's end is tested first, because near a joint the cursor's projection can fall
        // outside both neighbouring chords. It also covers a leaf whose two ends coincide, which
        // has no chord to project on.
        const double de = std::hypot(cursor.x - q[3].x, cursor.y - q[3].y);
        // Strictly nearer, unlike the point test: on a tie the segment found first is kept.
        if (de < tolerance && de < best->hit_distance) {
            accept(de, k_part_segment, cp, 0, q[3], zero, t1);
            return;
        }
        const Vec2 chord = diff(q[3], q[0]);
        const double len2 = chord.x * chord.x + chord.y * chord.y;
        // Guards the division below against a chord of zero length.
        if (len2 <= 0) return;
        const double u = ((cursor.x - q[0].x) * chord.x + (cursor.y - q[0].y) * chord.y) / len2;
        // Written as a negated range so that a NaN is rejected too. The range is half open, as u =
        // 1 is the end already tested.
        if (!(u >= 0 && u < 1)) return;
        const Vec2 foot = {q[0].x + chord.x * u, q[0].y + chord.y * u};
        const double d = std::hypot(cursor.x - foot.x, cursor.y - foot.y);
        // The distance is measured to the foot on the chord, but the stored position and parameter
        // are those of the leaf's end. For a leaf up to a pixel wide the two lie close together.
        if (d < tolerance && d < best->hit_distance) accept(d, k_part_segment, cp, 0, q[3], zero, t1);
    }
};

const Path* first_path(const Layer* layer)
{
    const auto* st = static_cast<const VectorLayerState*>(layer->vector_state);
    return st ? static_cast<const Path*>(st->paths_first) : nullptr;
}

// The pixel selection a mask test reads, with the pixel rectangle of its
// content tiles; null when there is none.
const TileGrid* selection_mask(const Canvas* c, Rect* bounds)
{
    const Layer* sel = c->selection_layer;
    const TileGrid* g = sel ? sel->levels[0] : nullptr;
    // The bounds may be used only when the grid returned is not null.
    return g && tilegrid_bounds(g, bounds) ? g : nullptr;
}

// Floor rather than a cast picks the pixel, since a cast would round -0.5 to 0 instead of -1. The
// bounds are checked while the values are still doubles, so a huge or NaN coordinate is not
// converted to an integer.
bool covered(const TileGrid* g, const Rect& bounds, double x, double y)
{
    const double fx = std::floor(x), fy = std::floor(y);
    if (!(fx >= bounds.left && fx < bounds.right && fy >= bounds.top && fy < bounds.bottom)) return false;
    return tilegrid_read_pixel(g, (i32)fx, (i32)fy) != 0;
}

// Whether the cubic piece q (canvas coordinates) passes over a covered
// pixel: halved until a pixel wide, a leaf tested at its chord's middle.
bool piece_touches(const TileGrid* g, const Rect& bounds, const Vec2 q[4], int depth)
{
    double x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
    for (int i = 1; i < 4; i++) {
        x0 = std::fmin(x0, q[i].x), x1 = std::fmax(x1, q[i].x);
        y0 = std::fmin(y0, q[i].y), y1 = std::fmax(y1, q[i].y);
    }
    // A piece wholly outside the content tiles meets no covered pixel.
    if (x1 < bounds.left - 1 || x0 >= bounds.right + 1 || y1 < bounds.top - 1 || y0 >= bounds.bottom + 1) return false;
    if (depth >= 1 && std::fmax(x1 - x0, y1 - y0) > 1.0) {
        const Vec2 a = mid(q[0], q[1]), b = mid(q[1], q[2]), c = mid(q[2], q[3]);
        const Vec2 ab = mid(a, b), bc = mid(b, c), m = mid(ab, bc);
        const Vec2 first[4] = {q[0], a, ab, m}, second[4] = {m, bc, c, q[3]};
        // Stops at the first covered leaf; the second half is walked only when the first finds
        // nothing.
        return piece_touches(g, bounds, first, depth - 1) || piece_touches(g, bounds, second, depth - 1);
    }
    const Vec2 m = mid(q[0], q[3]);
    return covered(g, bounds, m.x, m.y);
}

// Rebuilds the path's summary of selection flags from zero: 1 for a selected control point, 2 for
// a selected curve, 4 for a selected pressure point. A path with a selected point and a selected
// pressure point gets 5. Call it after changing those flags, or the summary goes stale.
void update_marks(Path* p)
{
    u8 m = 0;
    for (const ControlPoint* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) {
        if (cp->body.selected) m |= 1;
        if (cp->body.curve_selected) m |= 2;
        for (auto* pp = static_cast<const PressurePoint*>(cp->prspts.first); pp; pp = pp->next)
            if (pp->body.selected) m |= 4;
    }
    p->marks = m;
}

Path* first_path_of(Canvas* c)
{
    Layer* l = c ? c->current_layer : nullptr;
    if (!l || (l->type != LAYER_TYPE_LIWK && l->type != LAYER_TYPE_SHAP)) return nullptr;
    return const_cast<Path*>(first_path(l));
}

} // namespace

bool vector_paths_hit(const Layer* layer, const ToolPointerState* state, ToolPointerState* out)
{
    if (!layer || (layer->type != LAYER_TYPE_LIWK && layer->type != LAYER_TYPE_SHAP)) return false;
    const double scale = state->ui_scale * state->view_factor;
    // Points and segments compete separately, so a point within reach wins even when a segment is
    // nearer. Both start as copies of the state, which lets the fields no hit sets pass through to
    // out.
    ToolPointerState points = *state, segments = *state;
    ptrstate_reset_hit(&points);
    ptrstate_reset_hit(&segments);
    bool point_hit = false, segment_hit = false;
    for (const Path* p = first_path(layer); p; p = p->layer_next) {
        // Moving the cursor into path coordinates once saves adding the origin to each point
        // tested.
        const Vec2 cursor = {state->cursor_pos[0] - p->header.origin_x, state->cursor_pos[1] - p->header.origin_y};
        Tester pt = {p, cursor, k_point_reach * scale, &points, false};
        Tester sg = {p, cursor, k_segment_reach * scale, &segments, false};
        for (const ControlPoint* a = static_cast<const ControlPoint*>(p->ctlpts.first); a; a = a->next) {
            // A control point with id 0 is not a target, and it neither starts nor ends a segment.
            if (a->id == 0) continue;
            const ControlPointBody& b = a->body;
            if (p->header.curve_type == PathType_CubicBezier) {
                pt.point(b.handle_in, k_part_handle, a, 0, diff(b.handle_in, b.pos));
                pt.point(b.handle_out, k_part_handle, a, 1, diff(b.handle_out, b.pos));
            }
            pt.point(b.pos, k_part_point, a, 0, Vec2{0, 0});
            const ControlPoint* n = path_ctlpt_next(p, a);
            if (!n || n->id == 0) continue;
            // The handles shape the segment whatever the curve type, though they can be hit
            // themselves only on cubic paths.
            const Vec2 q[4] = {b.pos, b.handle_out, n->body.handle_in, n->body.pos};
            // Pressure points lie on the curve at their t.
            for (auto* pp = static_cast<const PressurePoint*>(a->prspts.first); pp; pp = pp->next) {
                // The cubic evaluated at t by its four weights; at t = 0.5 they are 1/8, 3/8, 3/8
                // and 1/8.
                const double t = pp->body.t, u = 1.0 - t;
                const Vec2 at = {u * u * u * q[0].x + 3 * u * u * t * q[1].x + 3 * u * t * t * q[2].x + t * t * t * q[3].x,
                                 u * u * u * q[0].y + 3 * u * u * t * q[1].y + 3 * u * t * t * q[2].y + t * t * t * q[3].y};
                // Reported with the id of the control point that starts the segment and the
                // pressure point's own id as sub id. Being tested after that control point, it
                // wins a tie with it.
                pt.point(at, k_part_prspt, a, pp->id, Vec2{0, 0});
            }
            sg.piece(q, 0.0, 1.0, k_split_depth, a);
        }
        point_hit |= pt.hit;
        segment_hit |= sg.hit;
    }
    if (point_hit) {
        // Point hits store 0 as their parameter, so the value held by the segment result replaces
        // it.
        points.hit_t = segments.hit_t;
        *out = points;
    } else if (segment_hit) {
        *out = segments;
    }
    return point_hit || segment_hit;
}

void vector_hover_test(ViewRecord* view, ToolPointerState* state)
{
    if (!view || !view->canvas || !state) return;
    // The operation a press would start: from the tool, what is under the
    // pointer and the held modifiers; with nothing hit, the tool's
    // rectangle operation.
    const ToolRecord* tool = behaviour_current_tool();
    const u32 mode = tool && tool->tool_type == TOOL_PATHEDIT ? tool->pathedit.operation : 0;
    bool fallback = false;
    ToolPointerState hit;
    // The new hit must be strictly nearer, so one already in the state keeps a tie. The local hit
    // is filled only on success, and the order of the conditions keeps it from being read
    // otherwise.
    if (vector_paths_hit(view->canvas->current_layer, state, &hit) && hit.hit_distance < state->hit_distance) {
        hit.hit_operation = vector_edit_op_choose(state->tool_type, mode, hit.hit_part, state->modifier_position,
                                                  (u8)hit.hit_curve_type, &fallback);
        *state = hit;
    } else if (state->hit_source == HIT_NONE) {
        // Reached only while the state holds no hit at all; a hit from another source keeps its
        // operation.
        state->hit_operation =
            vector_edit_op_choose(state->tool_type, mode, VECPART_NONE, state->modifier_position, 0, &fallback);
    }
}

void vector_select_points_in_mask(Canvas* canvas)
{
    Rect bounds;
    Path* paths = first_path_of(canvas);
    const TileGrid* g = paths ? selection_mask(canvas, &bounds) : nullptr;
    if (!g) return;
    for (Path* p = paths; p; p = p->layer_next) {
        // The mask is read in canvas pixels, so the origin is added first: a point at 5.7 in a
        // path with origin 100 reads pixel 105.
        for (ControlPoint* a = static_cast<ControlPoint*>(p->ctlpts.first); a; a = a->next)
            if (a->id && covered(g, bounds, a->body.pos.x + p->header.origin_x, a->body.pos.y + p->header.origin_y))
                a->body.selected = 1;
        update_marks(p);
    }
}

void vector_select_segments_in_mask(Canvas* canvas)
{
    Rect bounds;
    Path* paths = first_path_of(canvas);
    const TileGrid* g = paths ? selection_mask(canvas, &bounds) : nullptr;
    if (!g) return;
    for (Path* p = paths; p; p = p->layer_next) {
        const Vec2 o = {p->header.origin_x, p->header.origin_y};
        // One touched segment is enough to select the whole path, so the walk ends at the first.
        bool touched = false;
        for (const ControlPoint* a = static_cast<const ControlPoint*>(p->ctlpts.first); a && !touched; a = a->next) {
            const ControlPoint* n = path_ctlpt_next(p, a);
            if (!a->id || !n || !n->id) continue;
            const Vec2 q[4] = {{a->body.pos.x + o.x, a->body.pos.y + o.y},
                               {a->body.handle_out.x + o.x, a->body.handle_out.y + o.y},
                               {n->body.handle_in.x + o.x, n->body.handle_in.y + o.y},
                               {n->body.pos.x + o.x, n->body.pos.y + o.y}};
            touched = piece_touches(g, bounds, q, k_split_depth);
        }
        if (!touched) continue;
        // A point without a successor starts no curve, so its flag is left alone.
        for (ControlPoint* a = static_cast<ControlPoint*>(p->ctlpts.first); a; a = a->next)
            if (path_ctlpt_next(p, a)) a->body.curve_selected = 1;
        update_marks(p);
    }
}
