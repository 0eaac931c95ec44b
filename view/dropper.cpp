// The colour pick drag session and its reply rules.
#include "view/dropper.h"

#include <cmath>

#include "brush/params.h"
#include "brush/preview.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/sample.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "view/behaviour.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

// Runs one colour pick from press to release as a drag session. The begin functions choose a
// source and note the tool type, then queue a PickItem holding the pointer's pixel. The worker
// samples it, stores a changed pixel in the session's DropperData and posts dropper_reply, which
// applies the colour. Drags share current_drag_session, and progress is kept in the view's
// drag_state. dropper_end has to follow dropper_begin: it ends the session and sends the closing
// notice, also after a failure.
DropperShell dropper_shell;
u32 dropper_reply_count;

namespace {

// State 2 lasts from dropper_begin to its first step, 5 accepts further samples, and 9 makes steps
// do nothing while dropper_end still cleans up.
constexpr u32 k_state_pressed = 2, k_state_running = 5, k_state_failed = 9;
constexpr u32 k_pixel_pen = 19;
// The tool types of the selection pens and erasers.
bool selection_pen(u32 type) { return type == 11 || type == 12 || type == 25 || type == 26; }

// The links must stay the first member: the worker walks SessionItem pointers and casts them back
// to PickItem.
struct PickItem {
    SessionItem links;
    i32 x, y;
};


bool current_is_mask(const Canvas* c) { return c && c->current_layer && c->current_layer->type == LAYER_TYPE_LMSK; }

void refresh(u32 what)
{
    if (dropper_shell.colour_refresh) dropper_shell.colour_refresh(what);
}

// The item at the view's pointer: whole canvas pixels, rounded down so that
// a point just left of or above the canvas stays outside it.
PickItem* item_at(ViewRecord* v)
{
    PickItem* item = (PickItem*)session_item_alloc_zeroed(sizeof(PickItem));
    if (!item) return nullptr;
    // Floor matters below zero: -0.3 gives -1, where a plain cast would give 0 and hit the first
    // pixel.
    item->x = (i32)std::floor(v->sample_canvas.x);
    item->y = (i32)std::floor(v->sample_canvas.y);
    return item;
}

// One sample of the source; false when the source has nothing there.
bool sample(Canvas* c, u32 source, i32 x, i32 y, u64* out)
{
    Layer* layer = c->current_layer;
    switch (source) {
    case DROPPER_LAYER:
        if (!layer || layer->type < LAYER_TYPE_NORM || layer->type > LAYER_TYPE_TEXT) return false;
        return canvas_sample_layer(c, layer, x, y, out) != 0;
    case DROPPER_MASK:
        if (!layer) return false;
        return canvas_sample_mask(c, layer, x, y, out) != 0;
    // This source needs no current layer, unlike the two above.
    case DROPPER_SELECTION:
        if (!c->selection_layer) return false;
        return canvas_sample_alpha(c, c->selection_layer, x, y, out) != 0;
    // Merged and any unlisted source value read the composite.
    default: return canvas_sample_composite(c, x, y, out) != 0;
    }
}

// Applies the sampled pixel by the tool type noted at the start of the drag, not by the tool that
// is current when the reply runs.
void dropper_reply(Session* session, u32)
{
    dropper_reply_count++;
    const DropperData* d = (const DropperData*)session->data;
    Canvas* c = (Canvas*)session->object;
    const u32 alpha = (u32)(d->pixel >> 48);
    // DROPPER_NOTHING carries alpha 0xFFFF and leaves here, before any setting is touched.
    if (alpha > 0x4000) return;
    ToolRecord* tool = behaviour_current_tool();
    const u32 type = d->tool_type;
    // The user may have changed tools since the press, so the selection pens and the pixel pen
    // change settings only while a tool of their type is still current.
    const bool current = tool && tool->tool_type == type;
    if (selection_pen(type)) {
        if (current) {
            // For selection pens the pick is a switch: any coverage gives 0xFF, none gives 0. The
            // colour stays as it is.
            brush_colours_set_drawing_flag(alpha ? 0xFF : 0);
            refresh(0);
        }
    } else if (type == k_pixel_pen && !current) {
        // Another tool is current now: the pen's settings stay as they are.
    } else if (type == k_pixel_pen && tool->brush.binsyrm == 1) {
        // The branch above took the case of no matching current tool, so tool is not null here. On
        // a mask a pixel with alpha 0 still gives a colour; elsewhere alpha 0 leaves the colour
        // and sets the drawing flag.
        if (current_is_mask(c) || alpha) {
            dropper_set_foreground(d->pixel);
        } else {
            brush_colours_set_drawing_flag(0xFF);
            refresh(0);
        }
        // Scales 0..0x4000 to 0..255; the 32 adds just under half a step for rounding. 0x4000
        // gives 4186080 / 16384 = 255, and 0 gives 0.
        tool->brush.opacity = (alpha + 32) * 255 / 16384;
        if (dropper_shell.opacity_changed) dropper_shell.opacity_changed(tool);
    } else if (alpha == 0) {
        brush_colours_set_drawing_flag(0);
        refresh(0);
    } else {
        dropper_set_foreground(d->pixel);
    }
    brush_preview_refresh();
}

void dropper_work(Session* session)
{
    DropperData* d = (DropperData*)session->data;
    Canvas* c = (Canvas*)session->object;
    for (SessionItem* i = (SessionItem*)session->work_items.first; i; i = i->next) {
        const PickItem* item = (const PickItem*)i;
        // Starts from the last pixel, so a sampler that reports success without writing counts as
        // no change.
        u64 pixel = d->pixel;
        if (!sample(c, d->source, item->x, item->y, &pixel) || pixel == d->pixel) continue;
        // Stored before the post, because the reply reads the pixel from the session's data. The
        // first real sample differs from DROPPER_NOTHING and so is posted.
        d->pixel = pixel;
        session_post_reply_wait(session, dropper_reply);
    }
}

} // namespace

// Rounds with the same 8160 (32 * 255) as the opacity: 32 gives 0, 33 gives 1 and 0x4000 gives
// 255. Larger values, such as 0xFFFF with 1020, are cut to 255.
u32 dropper_channel8(u32 v)
{
    const u32 c = (v * 255 + 8160) >> 14;
    return c > 255 ? 255 : c;
}

// Repacks the channels as 0xRRGGBB and ignores alpha: a pixel with red at 0x4000 and the others at
// 0 becomes 0xFF0000.
void dropper_set_foreground(u64 pixel)
{
    const u32 b = dropper_channel8((u32)(pixel & 0xFFFF));
    const u32 g = dropper_channel8((u32)(pixel >> 16 & 0xFFFF));
    const u32 r = dropper_channel8((u32)(pixel >> 32 & 0xFFFF));
    brush_colours_set_main(r << 16 | g << 8 | b);
    refresh(1);
}

// The order decides. A current mask layer comes first, then the selection pens, then the pixel pen
// with its own layer rule; the shell's setting serves the rest. A null view or tool is allowed.
u32 dropper_source(ViewRecord* v, ToolRecord* tool)
{
    const u32 type = tool ? tool->tool_type : 0;
    if (current_is_mask(v ? v->canvas : nullptr)) return selection_pen(type) ? DROPPER_SELECTION : DROPPER_MASK;
    if (selection_pen(type)) return DROPPER_SELECTION;
    if (type == k_pixel_pen && tool->brush.binsyrm == 1) return DROPPER_LAYER;
    return dropper_shell.syrmode;
}

namespace {

// Returns -1 without a view or canvas, without memory, or when the session refuses to begin. In
// the last case the item still belongs to this function and is freed here.
int start(Session** slot, ViewRecord* v, u32 source, u32 tool_type)
{
    if (!v || !v->canvas) return -1;
    DropperData d = {source, tool_type, DROPPER_NOTHING};
    PickItem* item = item_at(v);
    if (!item) return -1;
    if (session_drag_begin(slot, dropper_work, nullptr, nullptr, nullptr, 0, 0x1000u, v->canvas, &d, sizeof d,
                           item) < 0) {
        mem_free(item);
        return -1;
    }
    return 0;
}

} // namespace

int dropper_session_begin_source(Session** slot, ViewRecord* v, u32 source)
{
    // The source is the caller's, but the current tool still decides what the reply does with the
    // pixel.
    ToolRecord* tool = behaviour_current_tool();
    return start(slot, v, source, tool ? tool->tool_type : 0);
}

int dropper_session_begin(Session** slot, ViewRecord* v, ToolRecord* tool)
{
    // A null tool is noted as type 0, which the reply treats as a plain colour pick.
    return start(slot, v, dropper_source(v, tool), tool ? tool->tool_type : 0);
}

int dropper_push(Session* session, ViewRecord* v)
{
    // Another view's close ends a running drag (its detach cannot run during
    // one): the pick has no session left and stops without a report.
    if (!session) return -1;
    PickItem* item = item_at(v);
    if (!item) return -1;
    // The session takes the item over on success; a refused one is freed here.
    if (session_drag_push(session, item) < 0) {
        mem_free(item);
        return -1;
    }
    return 0;
}

void dropper_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = k_state_pressed;
    // Stepping at once takes the first sample at the press, so a click without any move still
    // picks.
    dropper_step(v);
}

void dropper_step(ViewRecord* v)
{
    if (v->drag_state == k_state_pressed) {
        // The tool recorded for the drag goes before the current one.
        ToolRecord* tool = v->drag_tool ? v->drag_tool : behaviour_current_tool();
        v->drag_state =
            dropper_session_begin(&current_drag_session, v, tool) == 0 ? k_state_running : k_state_failed;
    } else if (v->drag_state == k_state_running && dropper_shell.syrdragf) {
        // Runs when syrdragf is set; otherwise the press gave the drag's one sample. A failed push
        // stops further picking, and the session is closed in dropper_end.
        if (dropper_push(current_drag_session, v) < 0) v->drag_state = k_state_failed;
    }
}

void dropper_end(ViewRecord* v)
{
    // A failed drag passes as well, since its session may have been open before a push failed.
    if (v->drag_state != k_state_running && v->drag_state != k_state_failed) return;
    session_drag_end(&current_drag_session);
    session_flush();
    if (dropper_shell.colour_changed) dropper_shell.colour_changed(0);
}

ViewRecord* view_under_cursor()
{
    POINT p;
    if (!GetCursorPos(&p)) return nullptr;
    ViewRecord* v = view_of_window(WindowFromPoint(p));
    if (!v || v->kind != VIEW_KIND_CANVAS || !v->canvas) return nullptr;
    RECT r;
    // WindowFromPoint also finds the window over its scroll bars and frame, so the point is tested
    // against the client area.
    GetClientRect(v->window, &r);
    ScreenToClient(v->window, &p);
    return PtInRect(&r, p) ? v : nullptr;
}

bool dropper_pick_once(u32 source)
{
    ViewRecord* v = view_under_cursor();
    // The pick borrows the shared session slot, so it is refused while another drag holds it.
    if (!v || current_drag_session) return false;
    POINT p;
    GetCursorPos(&p);
    ScreenToClient(v->window, &p);
    // Must come before the session begins: item_at reads the position stored in the view, not the
    // cursor.
    view_pointer_from_mouse(v, p.x, p.y, 0);
    const int rc = source == (u32)-1 ? dropper_session_begin(&current_drag_session, v, behaviour_current_tool())
                                     : dropper_session_begin_source(&current_drag_session, v, source);
    if (rc < 0) return false;
    // Ending right after the beginning leaves exactly one queued sample.
    session_drag_end(&current_drag_session);
    session_flush();
    if (dropper_shell.colour_changed) dropper_shell.colour_changed(0);
    return true;
}
