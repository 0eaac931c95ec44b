// The brush size drag (kind 47, Ctrl+Alt with a painting tool): the brush
// parameter popup stands next to the pointer while the keys are held, and a
// drag sets the size, shown as a circle and as a number next to it. In the
// relative way the circle keeps its centre and the size follows the
// pointer's distance from it; otherwise the circle spans from the press
// point to the pointer.
#include <cmath>

#include "brush/preview.h"
#include "brush/toolrec.h"
#include "view/caret.h"
#include "view/overlay.h"
#include "view/stroke.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"

namespace {

constexpr u32 k_state_dragging = 5;
constexpr i32 k_list_tool = 14;
constexpr u32 k_circle_colour = 0xE0000000u;
constexpr double k_size_min = 0.1, k_size_max = 5000.0;

ToolRecord* tool_of(ViewRecord* v) { return v->drag_tool ? v->drag_tool : behaviour_current_tool(); }

// The relative way's circle centre (canvas): the pointer sits on the circle's
// lower right edge.
Vec2 relative_centre(ViewRecord* v, const ToolRecord* tool)
{
    const double d = tool->brush.cursize * 0.1 * v->transform.scale;
    const double off = std::sqrt(d * d / 2) / 2;
    const double view_pt[2] = {v->sample_view.x - off, v->sample_view.y - off};
    double c[2];
    view_xform_point_inv_rel(&v->transform, view_pt, c);
    return {c[0], c[1]};
}

void set_size(ToolRecord* tool, double size)
{
    const u32 tenths = (u32)std::lround(size * 10);
    if (stroke_shell.size_set) stroke_shell.size_set(tool, tenths);
    else tool->brush.cursize = tenths;
}

} // namespace

double brush_size_from_distance(double d)
{
    double size = d < 10 ? (double)(i64)(d * 10) * 0.1 : (double)(i64)d;
    if (!(size >= k_size_min)) size = k_size_min;
    if (size > k_size_max) size = k_size_max;
    return size;
}

void brush_size_activate(ToolRecord*, u32, ViewRecord* v)
{
    if (v) {
        if (stroke_shell.quick_popup_open) stroke_shell.quick_popup_open(v);
    } else if (stroke_shell.quick_popup_close) {
        stroke_shell.quick_popup_close();
    }
}

RECT* brush_size_overlay(ViewRecord* v, ToolRecord* tool, ToolPointerState*, u32, RECT*)
{
    if (!v->pointer_inside || !tool || !v->render || !v->render->overlays_staged) return nullptr;
    OverlaySet* set = v->render->overlays_staged;
    overlay_clear(set, k_list_tool);
    if (stroke_shell.relbrszf && v->drag_state != k_state_dragging) {
        overlay_add_dot(set, k_list_tool, relative_centre(v, tool), tool->brush.cursize * 0.1, 1.3,
                        OVERLAY_SIZE_A_CANVAS, k_circle_colour);
    } else if (v->drag_state >= 2 && v->behaviour_kind == BK_BRUSH_SIZE) {
        const Vec2 c = {v->drag_rect[0][0], v->drag_rect[0][1]};
        overlay_add_dot(set, k_list_tool, c, v->work_value, 1.3, OVERLAY_SIZE_A_CANVAS, k_circle_colour);
    }
    return nullptr;
}

void brush_size_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = k_state_dragging;
    ToolRecord* tool = tool_of(v);
    if (stroke_shell.relbrszf && tool) {
        const Vec2 c = relative_centre(v, tool);
        v->drag_start[0] = c.x, v->drag_start[1] = c.y;
    } else {
        v->drag_start[0] = v->sample_canvas.x, v->drag_start[1] = v->sample_canvas.y;
    }
    brush_size_step(v);
}

void brush_size_step(ViewRecord* v)
{
    ToolRecord* tool = tool_of(v);
    if (!tool) return;
    const double sx = v->drag_start[0], sy = v->drag_start[1];
    const double px = v->sample_canvas.x, py = v->sample_canvas.y;
    double centre[2], d;
    if (stroke_shell.relbrszf) {
        centre[0] = sx, centre[1] = sy;
        d = 2 * std::hypot(px - sx, py - sy);
    } else {
        centre[0] = (sx + px) / 2, centre[1] = (sy + py) / 2;
        d = std::hypot(px - sx, py - sy);
    }
    const double size = brush_size_from_distance(d);
    v->work_value = size;
    v->drag_rect[0][0] = centre[0], v->drag_rect[0][1] = centre[1];
    set_size(tool, size);
    brush_preview_refresh();
    view_popup_labelf(v, centre, L"%.1f", size);
}

void brush_size_end(ViewRecord* v)
{
    view_popup_label_close(v);
    if (stroke_shell.size_list_redraw) stroke_shell.size_list_redraw();
}
