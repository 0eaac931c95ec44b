// The path overlay: while a linework tool hovers a linework or shape layer
// the view shows the layer's control points (selected ones marked), the
// selected curves, the handles of Bezier paths, and the hovered path with
// the part a press would act on highlighted.
#include "vector/vector_overlay.h"

#include <cmath>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/vecmodel.h"
#include "tools/tooltypes.h"
#include "vector/vector_layer.h"
#include "view/behaviour.h"
#include "view/overlay.h"
#include "view/viewrecord.h"

namespace {

// Every overlay_add call in this file goes into this one list, and what each call returns is
// gathered in Drawer::bits.
constexpr i32 k_list_paths = 6;
// On the hovered path k_hovered_segment paints the curves that are neither selected nor hit,
// k_hovered_curve the one that is hit, and k_selected_hovered one that is both. The _hot colours
// replace only the inner part of a mark, so a selected outer colour stays visible around them.
constexpr u32 k_hovered_segment = 0xff0060ff, k_hovered_curve = 0xff00a0ff, k_selected_segment = 0xffff0000,
              k_selected_hovered = 0xffff00c0, k_highlight_segment = 0xff00ffff,
              k_handle_line = 0x7f007f00, k_hovered_handle_line = 0xff00ff00, k_point_outer = 0xff0060ff,
              k_selected_outer = 0xffc00000, k_point_inner = 0xff00ff00, k_point_inner_hot = 0xffff0000,
              k_end_inner = 0xffffe000, k_end_inner_hot = 0xffff6000, k_prs_inner = 0xff00e0ff,
              k_prs_inner_hot = 0xffff4040;

// 8-bit coverage images ("PD", width and height, then the rows).
constexpr u8 k_point_image[8 + 25] = {'P', 'D', 0, 0, 5, 0, 5, 0,                                   //
                                      0x00, 0x50, 0x80, 0x50, 0x00, 0x50, 0xff, 0xff, 0xff, 0x50, //
                                      0x80, 0xff, 0xff, 0xff, 0x80, 0x50, 0xff, 0xff, 0xff, 0x50, //
                                      0x00, 0x50, 0x80, 0x50, 0x00};
constexpr u8 k_end_image[8 + 49] = {'P',  'D',  0,    0,    7,    0,    7,    0,    0x00, 0x00, 0x00, 0x80,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xff, 0x80, 0x00, 0x00, 0x00, 0x80,
                                    0xff, 0xff, 0xff, 0x80, 0x00, 0x80, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80,
                                    0x00, 0x80, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x80, 0xff, 0x80,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00};

// Borrows the set and the pointer state, so both must outlive it. The caller fills the first three
// fields by position, so their order matters.
struct Drawer {
    OverlaySet* set;
    const ToolPointerState* state;
    bool pressure_tool;
    u32 bits = 0;

    // Mark sizes and the hovered path's line widths pass through this scaling; plain() gives its
    // line widths as bare numbers.
    double px(double length) const { return ptrstate_scale(state, length); }

    // Points and handles are both stored relative to the path's origin, so a handle needs the same
    // shift as its point: with origin (100, 50), a stored (3, 4) lands at (103, 54). Moving a
    // layer changes the origin, and the marks follow.
    static Vec2 at(const Path* p, const Vec2& v) { return {v.x + p->header.origin_x, v.y + p->header.origin_y}; }

    // Leaves a by its outgoing handle and reaches b by its incoming one. This is used for every
    // curve type, so the handles must hold usable positions even on paths whose handles are not
    // shown.
    void segment(const Path* p, const ControlPoint* a, const ControlPoint* b, double width, u32 colour)
    {
        const Vec2 q[4] = {at(p, a->body.pos), at(p, a->body.handle_out), at(p, b->body.handle_in), at(p, b->body.pos)};
        bits |= overlay_add_polyline(set, k_list_paths, q, 3, width, 0, colour);
    }

    // An open path A, B, C has the ends A and C; closed, it has only A, because C joins up with A
    // again.
    static bool is_end(const Path* p, const ControlPoint* c)
    {
        const auto* first = static_cast<const ControlPoint*>(p->ctlpts.first);
        if (c == first) return true;
        if (p->header.closed) return false;
        // The last committed point: an uncommitted one after it is no point.
        const ControlPoint* n = c->next;
        return !n || n->id == 0;
    }

    // Selection sets the outer colour and size, the hit sets the inner colour, so the two states
    // can show together. A true path end takes precedence over an end_mark set on the same point.
    void point_mark(const Path* p, const ControlPoint* c, bool hot)
    {
        const Vec2 pos = at(p, c->body.pos);
        const bool selected = c->body.selected != 0;
        const bool end = is_end(p, c);
        if (end || c->body.end_mark) {
            // The angle becomes a unit vector that turns the marker along the path; an angle of 0
            // gives (1, 0).
            const double a = ctlpt_direction(c);
            const Vec2 u = {std::cos(a), std::sin(a)};
            const u32 inner = hot ? k_end_inner_hot : k_end_inner;
            const u32 outer = selected ? k_selected_outer : k_point_outer;
            if (end) {
                // The larger outer shape is added before the inner one, which would otherwise be
                // covered.
                bits |= overlay_add_marker8(set, k_list_paths, pos, u, px(selected ? 9 : 8), 0, 0, outer);
                bits |= overlay_add_marker8(set, k_list_paths, pos, u, px(5.5), 0, 0, inner);
            } else {
                bits |= overlay_add_marker7(set, k_list_paths, pos, u, px(selected ? 9.5 : 7.5), 0, 0, outer);
                bits |= overlay_add_marker7(set, k_list_paths, pos, u, px(6), 0, 0, inner);
            }
            return;
        }
        bits |= overlay_add_dot(set, k_list_paths, pos, px(selected ? 7 : 5.8), 0, 0,
                                selected ? k_selected_outer : k_point_outer);
        bits |= overlay_add_dot(set, k_list_paths, pos, px(4.5), 0, 0, hot ? k_point_inner_hot : k_point_inner);
    }

    // The plain form for points neither selected nor hit: it has no variant for either state, and
    // path ends and end_mark points share one image.
    void point_image(const Path* p, const ControlPoint* c)
    {
        const bool end = is_end(p, c) || c->body.end_mark;
        bits |= overlay_add_image(set, k_list_paths, at(p, c->body.pos), end ? k_end_image : k_point_image, 0,
                                  end ? k_end_inner : k_point_inner);
    }

    // Reads the position kept in q->pos, not the parameter body.t, so the positions must have been
    // worked out since the last edit.
    void pressure_marks(const Path* p, const ControlPoint* c, bool hovered)
    {
        for (auto* q = static_cast<const PressurePoint*>(c->prspts.first); q; q = q->next) {
            const Vec2 pos = at(p, q->pos);
            // Pressure point ids are counted separately for each control point, so the control
            // point's id has to match as well.
            const bool hot = hovered && state->hit_part == 2 && state->hit_ctlpt_id == c->id && state->hit_sub_id == q->id;
            const bool sel = q->body.selected != 0;
            // Off the hovered path an unselected point gets just one small dot; a selected one
            // keeps its two-part mark everywhere.
            if (!hovered && !sel) {
                bits |= overlay_add_dot(set, k_list_paths, pos, px(3), 0, 0, k_prs_inner);
                continue;
            }
            bits |= overlay_add_dot(set, k_list_paths, pos, px(sel ? 6 : 5), 0, 0, sel ? k_selected_outer : k_point_outer);
            bits |= overlay_add_dot(set, k_list_paths, pos, px(3.5), 0, 0, hot ? k_prs_inner_hot : k_prs_inner);
        }
    }

    void handle_lines(const Path* p, const ControlPoint* c, double width_in, double width_out, u32 colour_in,
                      u32 colour_out)
    {
        const Vec2 pos = at(p, c->body.pos);
        bits |= overlay_add_line(set, k_list_paths, pos, at(p, c->body.handle_in), width_in, 0, colour_in);
        bits |= overlay_add_line(set, k_list_paths, pos, at(p, c->body.handle_out), width_out, 0, colour_out);
    }

    // Curves come first and points second, so that the marks lie over the lines. Of the curves, a
    // path that is not hovered normally shows just the selected ones.
    void plain(const Path* p, bool highlight)
    {
        const auto* first = static_cast<const ControlPoint*>(p->ctlpts.first);
        // An uncommitted point ends the walk.
        for (const ControlPoint* c = first; c && c->id; c = c->next) {
            const ControlPoint* n = path_ctlpt_next(p, c);
            if (!n || n->id == 0) break;
            // A curve's selection is stored on the control point where the curve starts.
            if (c->body.curve_selected) segment(p, c, n, 1.0, k_selected_segment);
            else if (highlight) segment(p, c, n, 1.0, k_highlight_segment);
        }
        for (const ControlPoint* c = first; c; c = c->next) {
            if (!c->id) continue;
            if (p->header.curve_type == PathType_CubicBezier) handle_lines(p, c, 1.0, 1.0, k_handle_line, k_handle_line);
            if (c->body.selected) point_mark(p, c, false);
            else point_image(p, c);
            if (pressure_tool) pressure_marks(p, c, false);
        }
    }

    // Works in three passes, curves, handles, then points, so that the points end up on top.
    void hovered(const Path* p)
    {
        // As used here, part 1 is a control point, 2 a pressure point, 3 the curve starting at the
        // control point, and 4 a handle, where sub id 1 means the outgoing one.
        const u32 k = state->hit_part, h = state->hit_ctlpt_id;
        const auto* first = static_cast<const ControlPoint*>(p->ctlpts.first);
        for (const ControlPoint* c = first; c; c = c->next) {
            if (!c->id) continue;
            const ControlPoint* n = path_ctlpt_next(p, c);
            if (!n || n->id == 0) continue;
            const bool hot = k == 3 && h == c->id;
            if (c->body.curve_selected) segment(p, c, n, px(2.5), hot ? k_selected_hovered : k_selected_segment);
            else segment(p, c, n, px(2), hot ? k_hovered_curve : k_hovered_segment);
        }
        for (const ControlPoint* c = first; c; c = c->next) {
            if (!c->id || p->header.curve_type != PathType_CubicBezier) continue;
            if (k == 4 && h == c->id) {
                const bool out = state->hit_sub_id == 1;
                // With sub id 1 the outgoing line gets width 2 and the selected curves' colour,
                // the incoming one width 1 and the ordinary handle colour; otherwise the two swap.
                handle_lines(p, c, px(out ? 1 : 2), px(out ? 2 : 1), out ? k_hovered_handle_line : k_selected_segment,
                             out ? k_selected_segment : k_hovered_handle_line);
                // The hovered handle's end.
                const Vec2 end = at(p, out ? c->body.handle_out : c->body.handle_in);
                bits |= overlay_add_dot(set, k_list_paths, end, px(5), 0, 0, k_selected_segment);
            } else {
                handle_lines(p, c, px(1), px(1), k_hovered_handle_line, k_hovered_handle_line);
            }
        }
        for (const ControlPoint* c = first; c; c = c->next) {
            if (!c->id) continue;
            point_mark(p, c, k == 1 && h == c->id);
            if (pressure_tool) pressure_marks(p, c, true);
        }
    }
};

} // namespace

// Reads the layer without changing it, choosing for each path between the hovered and the plain
// drawing.
u32 path_overlay_draw(ViewRecord* view, OverlaySet* set, const ToolPointerState* state)
{
    if (!view || !view->canvas || !set || !state) return 0;
    const Layer* layer = view->canvas->current_layer;
    // The cast of vector_state further down relies on this check of type and null.
    if (!layer || (layer->type != LAYER_TYPE_LIWK && layer->type != LAYER_TYPE_SHAP) || !layer->vector_state) return 0;
    // Only the view of every path is drawn here; the edited path alone
    // (bit 8) has no record of which path that is.
    if (!(state->overlay_flags & 0x4)) return 0;
    // A copy, so that clearing the hit leaves the caller's state alone. Ids from another hit
    // source could equal a path's id by chance and light up the wrong path.
    ToolPointerState st = *state;
    if (st.hit_source != HIT_PATH) st.hit_path_id = st.hit_ctlpt_id = st.hit_part = st.hit_sub_id = 0;
    const ToolRecord* tool = behaviour_current_tool();
    // With no current tool the pressure marks stay off.
    Drawer d = {set, &st, tool && tool->tool_type == TOOL_INKPRS};
    const auto* vs = static_cast<const VectorLayerState*>(layer->vector_state);
    for (const Path* p = static_cast<const Path*>(vs->paths_first); p; p = p->layer_next) {
        // The test for a nonzero id keeps "no hit" from matching a path, and a hit of part 6
        // leaves its path drawn plain.
        if (st.hit_path_id && p->id == st.hit_path_id && st.hit_part != 6) d.hovered(p);
        else d.plain(p, false);
    }
    return d.bits;
}
