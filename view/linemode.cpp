// Line mode (kinds 54 to 59) and the Shift connection: straight lines
// painted with the brush engine. The line's samples are gathered along the
// pointer's way (so the pressure along it is the pen's), smoothed, and laid
// onto the straight line from the start to the end; each pointer move
// replaces the session's pending samples with the new line.
#include <cmath>

#include "brush/brushstroke.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "raster/ravg.h"
#include "view/stroke.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"

// Rebuilds a whole line from gathered samples while the pointer moves. line_step appends to
// line_list, thins it and calls line_emit, which smooths copies in stroke_queue, places them on
// the line in drag_rect and hands them to the session. line_list survives each hand-over, and
// stroke_globals carries the last point and the length so far. drag_state is 2 at the press, 5
// while running and 9 after a failure; line_end must follow to finish the stroke and empty the
// list. shift_connect_preview uses the same session slot with a single provisional item.
StrokeQueue line_list;

namespace {

constexpr u32 k_scatter_type = 21;
constexpr u32 k_smudge_type = 23;
constexpr double k_pixel_pull = 1.0 / 256.0;

// Each item's cumulative length along the pointer's way sits in its
// sample's last spare double.
double& cumulative(StrokeInputItem* it) { return it->sample.unused; }

// Without the shell's hook no tool counts as pixel aligned.
bool pixel_tool(const ToolRecord* t) { return stroke_shell.pixel_aligned && stroke_shell.pixel_aligned(t); }

void list_free()
{
    while (auto* it = (StrokeInputItem*)line_list.items.first) {
        dlist_remove(&line_list.items, it);
        mem_free(it);
    }
    line_list.count = 0;
}

// Drops both the gathered and the queued samples. In state 9 further steps return at once.
void line_fail(ViewRecord* v)
{
    list_free();
    stroke_queue_clear();
    v->drag_state = 9;
}

// On false nothing was added, and the list is as before.
bool append(const PenSample& s)
{
    StrokeInputItem* it = stroke_item_new(&s);
    if (!it) return false;
    dlist_append(&line_list.items, it);
    line_list.count++;
    return true;
}

// Floor keeps this right below zero: 3.2 gives 3.5 and -0.2 gives -0.5.
Vec2 pixel_centre(Vec2 p) { return {std::floor(p.x) + 0.5, std::floor(p.y) + 0.5}; }

// Merges successors that lie less than half a pixel further along the line.
void thin_list(double line_length)
{
    auto* last = (StrokeInputItem*)line_list.items.last;
    const double C = last ? cumulative(last) : 0;
    // A single sample or a pointer that has not moved has no length to divide by, and needs no
    // thinning.
    if (C <= 0) return;
    for (auto* it = (StrokeInputItem*)line_list.items.first; it; it = it->next) {
        while (StrokeInputItem* n = it->next) {
            // The gap along the pointer's way is scaled to the straight line. With a way of 200
            // and a line of 100, samples 0.8 apart lie 0.4 apart on the line and merge.
            if ((cumulative(n) - cumulative(it)) / C * line_length >= 0.5) break;
            // The survivor takes the sample with the higher pressure but the length of the removed
            // one. The list's total length is thus preserved, and the next comparison starts from
            // the new position.
            const double keep = cumulative(n);
            if (n->sample.pressure > it->sample.pressure) it->sample = n->sample;
            cumulative(it) = keep;
            dlist_remove(&line_list.items, n);
            mem_free(n);
            line_list.count--;
        }
    }
}

} // namespace

// The length at which line_step stops previewing the full line and the Shift connection is not
// shown. A missing or non-brush tool gives 0, which no distance is below. Larger brushes get
// shorter limits in most branches.
double line_distance_limit(const ToolRecord* t)
{
    if (!t || t->tool_class != TOOL_CLASS_BRUSH) return 0;
    // A cursize of 10240 gives sqrt(1024) / 32 = 1.
    const double a = std::sqrt(t->brush.cursize * 0.1) / 32;
    const i32 fomcat = (i32)t->brush.fomcat;
    if (t->tool_type == k_scatter_type || fomcat == 3 || fomcat == 4) {
        const double ac = a < 1 ? 1 : a > 2 ? 2 : a;
        const double spc = t->brush.scatspc < 10 ? t->brush.scatspc : 10;
        // Wide spacing allows longer lines and a high count shortens them: spacing 5, count 4 and
        // ac 1 give 1250. Count 20 would give 250, which is raised to 500.
        const double e = spc * 1000 / (t->brush.scatcnt > 1 ? t->brush.scatcnt : 1) / ac;
        return e < 500 ? 500 : e;
    }
    if (t->tool_type == k_smudge_type) return 2000 - 1000 * a;
    if (fomcat == 2) return 2500;
    if (fomcat == -1) return 2000 - 1000 * a;
    // Stays at 10000 until a passes 1, then falls: a = 1.5 gives 7500.
    return 10000 - 5000 * (a - 1 > 0 ? a - 1 : 0);
}

void line_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = 2;
    // The press itself places the first sample and opens the session.
    line_step(v);
}

void line_step(ViewRecord* v)
{
    Canvas* c = v->canvas;
    ToolRecord* tool = v->drag_tool;
    if (v->drag_state == 2) {
        Vec2 p = {v->sample_canvas.x, v->sample_canvas.y};
        // Shift or a pixel tool starts the line from a pixel centre; later points are constrained
        // relative to this start.
        if (stroke_shift_held() || pixel_tool(tool)) p = pixel_centre(p);
        v->drag_start[0] = p.x, v->drag_start[1] = p.y;
        v->transform.tool_snapped[0] = p.x, v->transform.tool_snapped[1] = p.y;
        // Start and end coincide, so the line has length 0 at first.
        v->drag_rect[0][0] = v->drag_rect[1][0] = p.x;
        v->drag_rect[0][1] = v->drag_rect[1][1] = p.y;
        PenSample s = v->sample_canvas;
        s.x = p.x, s.y = p.y;
        s.unused = 0;
        if (!append(s)) return line_fail(v);
        BrushStroke* stroke = tool ? brush_stroke_new_deferred(c, tool, &s, 0, 0, 0, stroke_symmetry_guide(c)) : nullptr;
        // The session needs an item of its own, as the one in line_list stays there for the
        // following moves.
        StrokeInputItem* first = stroke ? stroke_item_new(&s) : nullptr;
        if (first) first->provisional = 1;
        if (first && stroke_item_probe) stroke_item_probe(first, STROKE_PROBE_BEGIN, true);
        if (!first || brush_stroke_begin_deferred(&current_drag_session, c, stroke, first) < 0) {
            // A failed begin leaves the item and the stroke with this function, so both are freed
            // before the drag is marked failed.
            if (first) mem_free(first);
            if (stroke) brush_stroke_free(stroke);
            stroke_globals = {};
            return line_fail(v);
        }
        stroke_globals.sample = s;
        stroke_globals.last = p;
        stroke_globals.length = 0;
        v->drag_state = 5;
    } else if (v->drag_state == 5) {
        const Vec2 start = {v->drag_start[0], v->drag_start[1]};
        const Vec2 at = {v->sample_canvas.x, v->sample_canvas.y};
        Vec2 p;
        constrain_direction8(&p, &start, &at, stroke_shift_held());
        v->drag_rect[0][0] = start.x, v->drag_rect[0][1] = start.y;
        v->drag_rect[1][0] = p.x, v->drag_rect[1][1] = p.y;
        v->transform.tool_snapped[0] = p.x, v->transform.tool_snapped[1] = p.y;
        // Reset on each move; line_emit sets it to 2 once the new line has reached the session.
        v->drag_substate = 0;
        PenSample s = v->sample_canvas;
        s.x = p.x, s.y = p.y;
        // Adds the distance between successive end points after the constraint, not between raw
        // pointer positions. line_emit later uses these lengths to spread the samples over the
        // line.
        s.unused = std::hypot(p.x - stroke_globals.last.x, p.y - stroke_globals.last.y) + stroke_globals.length;
        if (!append(s)) return line_fail(v);
        stroke_globals.sample = s;
        stroke_globals.last = p;
        stroke_globals.length = s.unused;
    } else {
        return;
    }
    const double E = std::hypot(v->drag_rect[1][0] - v->drag_rect[0][0], v->drag_rect[1][1] - v->drag_rect[0][1]);
    thin_list(E);
    // From the limit on, the preview shrinks to the start point. The samples stay in line_list, so
    // the line returns when the pointer comes back within range.
    const i32 rc = E >= line_distance_limit(tool) ? line_emit_start_only(v) : line_emit(v, 1);
    if (rc < 0) {
        stroke_globals = {};
        line_fail(v);
    }
}

// Returns 0 once the session has taken the samples, otherwise -1. preview marks them as
// provisional; line_end passes 0 for the final line.
i32 line_emit(ViewRecord* v, u8 preview)
{
    stroke_queue_clear();
    for (auto* it = (StrokeInputItem*)line_list.items.first; it; it = it->next) {
        // Works on copies, since smoothing overwrites the samples and the session takes the items,
        // while line_list is needed again at the next move.
        StrokeInputItem* q = stroke_item_new(&it->sample);
        if (!q) return -1;
        q->provisional = preview;
        dlist_append(&stroke_queue.items, q);
        stroke_queue.count++;
    }
    ToolRecord* tool = v->drag_tool;
    // The tool's own level goes before the shell's. A level above 127 is replaced by 16, and the
    // result is capped at what the averages can hold; 0 leaves the samples unsmoothed.
    i32 n = tool && tool->stabilizer_level ? tool->stabilizer_level : view_input_shell.tabflt;
    if (n > 127) n = 16;
    if (n > ravg_capacity) n = ravg_capacity;
    auto* first = (StrokeInputItem*)stroke_queue.items.first;
    if (n > 0 && first) {
        // Three running averages settle the samples; n more items built from
        // the last sample let them reach the end point.
        RunningAverage ax = {}, ay = {}, ap = {};
        const bool tablet = first->sample.source == PEN_SOURCE_TABLET;
        // Filling the averages with the first position keeps the start from being drawn towards 0.
        ravg_fill(&ax, n, first->sample.x);
        ravg_fill(&ay, n, first->sample.y);
        // Tablet pressure is averaged up from 0, and the extra items below carry 0 again, so the
        // line tapers at both ends. Other sources keep their pressure.
        ravg_fill(&ap, n, tablet ? 0.0 : first->sample.pressure);
        auto* last = (StrokeInputItem*)stroke_queue.items.last;
        const PenSample end = last->sample;
        for (i32 extra = 0; extra < n; extra++) {
            StrokeInputItem* q = stroke_item_new(&end);
            if (!q) return -1;
            q->provisional = preview;
            if (end.source == PEN_SOURCE_TABLET) q->sample.pressure = 0;
            dlist_append(&stroke_queue.items, q);
            stroke_queue.count++;
        }
        Vec2 prev = {};
        double length = 0;
        bool any = false;
        for (auto* it = (StrokeInputItem*)stroke_queue.items.first; it; it = it->next) {
            ravg_push(&ax, it->sample.x);
            ravg_push(&ay, it->sample.y);
            ravg_push(&ap, it->sample.pressure);
            it->sample.x = ravg_mean(&ax, n), it->sample.y = ravg_mean(&ay, n);
            it->sample.pressure = ravg_mean(&ap, n);
            // The first item has no predecessor, so its length stays 0.
            if (any) length += std::hypot(it->sample.x - prev.x, it->sample.y - prev.y);
            // The lengths are measured anew on the smoothed positions; without smoothing the
            // copied ones stay in use.
            cumulative(it) = length;
            prev = {it->sample.x, it->sample.y};
            any = true;
        }
    }
    Vec2 a = {v->drag_rect[0][0], v->drag_rect[0][1]}, b = {v->drag_rect[1][0], v->drag_rect[1][1]};
    if (pixel_tool(tool)) {
        // Both ends move to pixel centres first, so the pull below is measured from there.
        a = {std::floor(a.x) + 0.5, std::floor(a.y) + 0.5};
        b = {std::floor(b.x) + 0.5, std::floor(b.y) + 0.5};
        // The end stops short of the pixel boundary towards the start, so a
        // pixel pen does not light the next pixel.
        if (b.x != a.x) b.x += b.x > a.x ? -k_pixel_pull : k_pixel_pull;
        // From 2.5 to 7.5 the end becomes 7.49609375.
        if (b.y != a.y) b.y += b.y > a.y ? -k_pixel_pull : k_pixel_pull;
    }
    auto* last = (StrokeInputItem*)stroke_queue.items.last;
    const double o = last ? cumulative(last) : 0;
    for (auto* it = (StrokeInputItem*)stroke_queue.items.first; it; it = it->next) {
        // Each sample's share of the way becomes its share of the line. At length 30 of 120 on a
        // line from x 10 to x 50, f is 0.25 and x is 20. With no length, the samples fall on the
        // start.
        const double f = o > 0 ? cumulative(it) / o : 0;
        it->sample.x = a.x + (b.x - a.x) * f;
        it->sample.y = a.y + (b.y - a.y) * f;
        // The length was needed just for the placement; the session gets the samples with the
        // field cleared.
        it->sample.unused = 0;
    }
    if (stroke_item_probe)
        for (auto* it = (StrokeInputItem*)stroke_queue.items.first; it; it = it->next)
            stroke_item_probe(it, STROKE_PROBE_REPLACE, it == (StrokeInputItem*)stroke_queue.items.first);
    // A missing session counts as a failure, and the items then still belong to the queue and are
    // cleared there.
    const int rc = current_drag_session ? session_drag_replace_list(current_drag_session, &stroke_queue.items) : -1;
    if (rc != 0) {
        stroke_queue_clear();
        return -1;
    }
    // The session owns the items now, so the queue's head is reset without freeing them.
    stroke_queue.items = {};
    stroke_queue.count = 0;
    v->drag_substate = 2;
    return 0;
}

// Replaces the pending samples with one at the start of the line, with the pressure of the latest
// sample. line_list is left alone.
i32 line_emit_start_only(ViewRecord* v)
{
    PenSample s = stroke_globals.sample;
    s.x = v->drag_rect[0][0], s.y = v->drag_rect[0][1];
    s.unused = 0;
    StrokeInputItem* it = stroke_item_new(&s);
    if (!it) return -1;
    it->provisional = 1;
    if (stroke_item_probe) stroke_item_probe(it, STROKE_PROBE_REPLACE, true);
    if (!current_drag_session || session_drag_replace(current_drag_session, it) != 0) {
        mem_free(it);
        return -1;
    }
    return 0;
}

void line_end(ViewRecord* v)
{
    if (v->drag_state == 5) {
        // The length limit of line_step is not applied here, so a line too long for its preview is
        // still emitted in full. This must come before the session ends.
        line_emit(v, 0);
        v->drag_substate = 0;
        if (current_drag_session) session_drag_end(&current_drag_session);
        list_free();
    } else if (v->drag_state == 9) {
        list_free();
        stroke_globals = {};
    }
}

// Shows the line from the last stroke's end to the pointer while Shift alone is held. It is called
// repeatedly: it opens the session, replaces its sample, or ends it once a condition no longer
// holds.
void shift_connect_preview(ViewRecord* v, u32 kind)
{
    Canvas* c = v ? v->canvas : nullptr;
    ToolRecord* tool = behaviour_current_tool();
    const bool brush_kind = (kind >= BK_STROKE_SELPEN && kind <= BK_STROKE_INKPEN) || kind == BK_STROKE_INKERS;
    const Layer* layer = c ? c->current_layer : nullptr;
    // Either of the lock bits 2 and 8 rules the layer out.
    const bool paintable = layer && layer->visible && !(layer->lock_bits & 0xA);
    // A snapping guide rules the connection out unless the shell says that rulers are ignored.
    const bool guide_blocks = c && stroke_snapping_guide(c) &&
                              !(stroke_shell.ruler_ignore && stroke_shell.ruler_ignore(c));
    if (v && !stroke_shell.disconnf && v->pointer_inside && c && c->stroke_end_flags &&
        (behaviour_modifiers_latched() & 0xF) == MODPOS_SHIFT && brush_kind && tool &&
        tool->tool_class == TOOL_CLASS_BRUSH && paintable && !guide_blocks) {
        const double dist = std::hypot(v->sample_smoothed.x - c->stroke_end[0], v->sample_smoothed.y - c->stroke_end[1]);
        if (dist < line_distance_limit(tool)) {
            PenSample s = v->sample_smoothed;
            s.unused = 1.0;
            StrokeInputItem* it = stroke_item_new(&s);
            if (!it) return;
            it->provisional = 1;
            // A preview already running just gets the new end point; a second stroke is not begun.
            if (current_drag_session && current_drag_session->kind == SESSION_KIND_BRUSH_STROKE) {
                if (stroke_item_probe) stroke_item_probe(it, STROKE_PROBE_REPLACE, true);
                // A refused item still belongs to this function.
                if (session_drag_replace(current_drag_session, it) != 0) mem_free(it);
                return;
            }
            const u8 smoothing = view_drag_level >= 2 &&
                                 (tool->brush.fomcat == 2 ||
                                  (stroke_shell.stabilizer_flag && stroke_shell.stabilizer_flag(tool)));
            BrushStroke* stroke = brush_stroke_new_deferred(c, tool, &s, 1, smoothing, 0, stroke_symmetry_guide(c));
            if (stroke && stroke_item_probe) stroke_item_probe(it, STROKE_PROBE_BEGIN, true);
            if (!stroke || brush_stroke_begin_deferred(&current_drag_session, c, stroke, it) < 0) {
                // The failed begin took neither the item nor the stroke, so both are freed here.
                mem_free(it);
                if (stroke) brush_stroke_free(stroke);
            }
            return;
        }
    }
    // Reached when a condition fails or the line is too long. The check of the kind leaves other
    // drags in the shared slot running.
    if (current_drag_session && current_drag_session->kind == SESSION_KIND_BRUSH_STROKE)
        session_drag_end(&current_drag_session);
}
