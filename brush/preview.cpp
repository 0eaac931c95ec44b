/*
 * Paints a sample stroke with the current brush and hands the picture to the panel that shows it.
 * brush_preview_render copies the panel state and the tool's parameters into a request and queues
 * it; brush_preview_work then binds form and texture, fills a background, paints, renders the
 * display pixels and posts brush_preview_reply, which presents them. brush_preview_end cleans up
 * the request's stroke and the layers. The session functions share one canvas, whose layers are
 * emptied after each run so that the next starts blank.
 */
#include "brush/preview.h"

#include "brush/matbind.h"

#include "brush/brushstroke.h"
#include "brush/params.h"
#include "brush/pressure.h"
#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/layertiles.h"
#include "document/levels.h"
#include "document/session.h"
#include "foundation/err.h"
#include "foundation/list.h"
#include "foundation/mem.h"
#include "brush/toolrec.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

// With width and height still 0, a request made before a panel fills this in binds the form and
// texture but paints nothing.
BrushPreviewUiState brush_preview_ui_state = {0, 0, 256, 0, 0, 0, {0, 0, 0}, 0.0f, nullptr};
const ToolRecord* (*brush_preview_current_tool)() = nullptr;
u32 brush_preview_requests;

// The x values are evenly spaced, y is 1 - 2x - sin(2 pi x) and the pressure is sin(pi x). At x =
// 0.1 that is 0.8 - 0.587785 = 0.212215 with pressure 0.309017, so the stroke starts and ends at
// zero pressure and is heaviest in the middle.
const BrushPreviewPoint brush_preview_points[BRUSH_PREVIEW_POINTS] = {
    {0.0, 1.0, 0.0},
    {0.1, 0.212215, 0.309017},
    {0.2, -0.351057, 0.587785},
    {0.3, -0.551057, 0.809017},
    {0.4, -0.387785, 0.951057},
    {0.5, -0.0, 1.0},
    {0.6, 0.387785, 0.951057},
    {0.7, 0.551057, 0.809017},
    {0.8, 0.351057, 0.587785},
    {0.9, -0.212215, 0.309017},
    {1.0, -1.0, 0.0},
};

namespace {

// The one key every preview request is queued under.
int preview_key;
// The preview canvas: made on first use, remade larger, kept until freed.
Canvas* preview_canvas;

// Packs a pixel of four 16-bit channels, blue lowest and alpha highest; 0x4000 is a full channel.
inline u64 px4(u64 b, u64 g, u64 r, u64 a) { return b | g << 16 | r << 32 | a << 48; }

// The fully saturated, full-value colour of a hue 0 .. 6 (red at 0).
u64 hue_pixel(double h)
{
    // Callers pass hues shifted by 2 either way, so values outside 0 .. 6 must wrap: a hue of 1
    // less 2 is -1, which becomes 5, magenta.
    h = fmod(h, 6.0);
    if (h < 0) h += 6.0;
    const int sector = (int)h;
    const double f = h - sector;
    const u64 up = (u64)lrint(f * 0x4000), down = (u64)lrint((1 - f) * 0x4000), full = 0x4000;
    switch (sector) {
    case 0: return px4(0, up, full, full);
    case 1: return px4(0, full, down, full);
    case 2: return px4(up, full, 0, full);
    case 3: return px4(full, down, 0, full);
    case 4: return px4(full, 0, up, full);
    default: return px4(down, 0, full, full);
    }
}

bool selection_pen(u32 k) { return k == KIND_SELECTION_PEN || k == KIND_BINARY_SELECTION_PEN; }
bool selection_eraser(u32 k) { return k == KIND_SELECTION_ERASER || k == KIND_BINARY_SELECTION_ERASER; }
bool eraser(u32 k) { return k == KIND_ERASER || k == KIND_BINARY_ERASER; }

// The canvas is reused when it is large enough in both directions, so it may be larger than the
// request, and the code after this works on the request's width and height. A remake takes exactly
// the new size: 300 x 100 followed by a request for 200 x 150 gives 200 x 150.
bool ensure_canvas(i32 width, i32 height)
{
    if (preview_canvas && preview_canvas->format.width >= width && preview_canvas->format.height >= height)
        return true;
    if (preview_canvas) canvas_destroy_light(&preview_canvas);
    CanvasCreateParams p = {};
    p.format.width = width;
    p.format.height = height;
    p.format.background_mode = 33; // opaque, in the background colour
    // The mask drops the top byte and leaves the plain colour 0x808080.
    p.background_color = BRUSH_PREVIEW_BACKGROUND & 0xffffff;
    preview_canvas = canvas_create_light(&p, CANVAS_LIGHT_SELECTION | CANVAS_LIGHT_LAYER);
    if (!preview_canvas) return false;
    // The lock checks of the stroke read the layers' effective visibility.
    canvas_rebuild_composition(preview_canvas);
    return true;
}

// Background fills by kind and mode; the target layer, or null.
Layer* prepare_target(Canvas* c, const BrushPreviewRequest* r, u32 kind)
{
    const i32 w = r->width, h = r->height;
    c->selection_visible = 0;
    if (selection_pen(kind) || selection_eraser(kind)) {
        Layer* sel = c->selection_layer;
        if (!sel) return nullptr;
        // An eraser needs something to remove, so the selection starts out full here, as the layer
        // starts out opaque black for the ordinary erasers below.
        if (selection_eraser(kind)) layer_fill_rect(sel, 0, 0, w, h, 0x4000);
        c->selection_visible = 1;
        return sel;
    }
    Layer* first = (Layer*)c->layers.first;
    if (!first) return nullptr;
    canvas_set_current_layer_raw(c, first);
    if (eraser(kind)) {
        layer_fill_rect(first, 0, 0, w, h, px4(0, 0, 0, 0x4000));
        return first;
    }
    u64 a = 0, b = 0;
    if (r->background == 1) {
        // The two hues lie a third of the colour circle to either side of the current one, so the
        // stroke stands out on both: for red (0) the left is blue (4) and the right green (2).
        a = hue_pixel(r->hue - 2.0);
        b = hue_pixel(r->hue + 2.0);
    } else if (r->background == 2) {
        a = px4(0, 0, 0, 0x4000);
        b = px4(0x1000, 0x1000, 0x1000, 0x4000);
    } else {
        return first;
    }
    // These cases fill the full height. For other kinds the two hues cover only the lower half,
    // and the stroke also shows against the bare canvas above.
    const bool halves = r->background == 2 || kind == KIND_EFFECT_PEN || kind == KIND_SCATTER || kind == KIND_SMUDGE;
    const i32 top = halves ? 0 : h / 2;
    // With an odd width the right part takes the extra column: 101 splits into 50 and 51.
    layer_fill_rect(first, 0, top, w / 2, h, a);
    layer_fill_rect(first, w / 2, top, w, h, b);
    return first;
}

void release_layers(Canvas* c)
{
    for (Layer* l : {(Layer*)c->layers.first, c->selection_layer}) {
        if (!l) continue;
        layer_release_all_tiles(l);
        layer_release_kept_copies(l);
    }
}

// Each item is unlinked before it is freed, since the list runs through the items themselves.
void free_items(ListHead* items)
{
    while (void* it = items->first) {
        dlist_remove(items, it);
        mem_free(it);
    }
}

// Paints the fixed stroke through the engine as one stroke of a drag
// session that has all its samples at once.
void paint_stroke(Canvas* c, BrushPreviewRequest* r)
{
    BrushStroke* s = &r->stroke;
    // This session lives on the stack and is stepped directly, never queued; it only carries the
    // canvas, the stroke and the samples to the stroke functions.
    Session local{};
    local.object = c;
    local.data = s;
    local.state = SESSION_STATE_FIRST_STEP;
    for (const BrushPreviewPoint& p : brush_preview_points) {
        PenSample ps{};
        ps.source = PEN_SOURCE_MOUSE;
        brush_preview_place(r->width, r->height, r->scale, &p, &ps.x, &ps.y);
        ps.pressure = p.pressure;
        StrokeInputItem* it = stroke_item_new(&ps);
        // When an item cannot be made, the samples queued so far are freed and nothing is painted;
        // the caller still renders the background.
        if (!it) {
            free_items(&local.work_items);
            return;
        }
        dlist_append(&local.work_items, it);
    }
    const auto* first = (const StrokeInputItem*)local.work_items.first;
    // The stroke needs its start sample before the first step, so the first point is mapped here
    // as well as being queued.
    if (!stroke_sample_map(s, &first->sample, &s->current_sample)) {
        free_items(&local.work_items);
        return;
    }
    s->start_sample = s->current_sample;
    // There is no layer texture on the preview canvas.
    if (s->has_texture && r->runtime && r->runtime->texture_category == 1) s->has_texture = 0;
    // The preview canvas is never shown in a view: nothing is painted into one.
    auto* const paint_now = brush_view_paint_now;
    // The hook is global, so it must be put back on both ways out, after a normal end and after an
    // exception.
    brush_view_paint_now = nullptr;
    try {
        brush_stroke_step(&local);
        // The first step gets the samples and the first-step flag. Both are cleared before the
        // loop, so the later steps only carry on work the stroke has yielded and do not start it
        // again or feed it the samples twice.
        local.state &= (u16)~SESSION_STATE_FIRST_STEP;
        free_items(&local.work_items);
        while (s->yielded && !(local.state & SESSION_STATE_FAILED)) brush_stroke_step(&local);
        brush_stroke_end(&local);
    } catch (...) {
        brush_view_paint_now = paint_now;
        brush_stroke_teardown(s);
        free_items(&local.work_items);
        throw;
    }
    brush_view_paint_now = paint_now;
    brush_stroke_teardown(s);
}

} // namespace

// At scale 256 the cap is 400, or 40 pixels, and at 384 it is 600. A scale of 0 or less gives size
// 0. The 64-bit arithmetic keeps the product from overflowing and large unsigned sizes from
// turning negative.
u32 brush_preview_size(u32 cursize, i32 scale)
{
    const i64 cap = (i64)(scale > 0 ? scale : 0) * 400 / 256;
    return (i64)cursize < cap ? cursize : (u32)cap;
}

u32 brush_preview_kind(u32 kind)
{
    switch (kind) {
    case 35: return KIND_ERASER;
    case 39:
    case 41:
    case 42:
    case 43: return KIND_BINARY_PEN;
    case 40: return KIND_BINARY_ERASER;
    case 34:
    case 36:
    case 37:
    case 38: return KIND_PENCIL;
    default: return kind;
    }
}

// The margin and the wave height grow with the scale and are rounded down to whole pixels. At
// scale 256 in a 200 x 60 preview, x runs from 30 to 170 and the first point lands at (30, 34).
void brush_preview_place(i32 width, i32 height, i32 scale, const BrushPreviewPoint* p, double* x, double* y)
{
    const double m = floor(30.0 * scale / 256), k = floor(4.0 * scale / 256), h = floor(height / 2.0);
    *x = (width - 2 * m) * p->x + m;
    *y = k * p->y + h;
}

int brush_preview_render(u8 reload_form, u8 reload_texture)
{
    const ToolRecord* tool = brush_preview_current_tool ? brush_preview_current_tool() : nullptr;
    if (!tool || tool->tool_class != TOOL_CLASS_BRUSH) return -1;
    // The settings are copied into the request here, on the user-interface thread, so the work
    // does not read panel state that may be changing.
    const BrushPreviewUiState& ui = brush_preview_ui_state;
    auto* r = (BrushPreviewRequest*)mem_alloc_zero(sizeof(BrushPreviewRequest));
    if (!r) return -1;
    r->reload_form = reload_form;
    r->reload_texture = reload_texture;
    r->shown = ui.shown;
    r->background = ui.background;
    r->width = ui.width;
    r->height = ui.height;
    r->scale = ui.scale;
    memcpy(r->colours, ui.colours, sizeof r->colours);
    r->hue = ui.hue;
    // Only the pointer goes into the request, so the runtime must still exist when the work binds
    // the form and texture.
    r->runtime = (BrushToolRuntime*)tool->runtime;
    const u32 kind = tool->tool_type;
    // The pixel pens in their pixel mode show the pixels, not the grid.
    r->pixel_grid = ui.pixel_grid && !(kind == KIND_PIXEL_PEN || (kind >= 25 && kind <= 28));
    brush_params_from_tool(&r->stroke, brush_preview_copies, tool, brush_preview_size(tool->brush.cursize, ui.scale),
                           0, 1);
    const u32 shown_as = brush_preview_kind(kind);
    if (shown_as != kind) {
        // A substituted kind is painted on the plain background, whatever the panel asked for.
        r->stroke.tool_kind = r->stroke.effective_kind = shown_as;
        r->background = 0;
    }
    // All view factors are 1, so the stroke does not depend on the zoom of any open view.
    r->stroke.display_scale = r->stroke.view_zoom = r->stroke.view_factor2 = 1.0;
    r->stroke.curve_fit = 1;
    r->stroke.preview = 1;
    // The work posts its reply itself, and waits for it: the preview canvas
    // must not change while the reply copies it.
    const int rc = session_queue_async(brush_preview_work, brush_preview_end, nullptr,
                                       SESSION_KIND_BRUSH_PREVIEW, &preview_key, r, sizeof *r);
    // Freed whether or not the request was queued; the session functions take theirs from
    // session->data.
    mem_free(r);
    if (rc == 0) brush_preview_requests++;
    return rc;
}

int brush_preview_refresh() { return brush_preview_render(0, 0); }

void brush_preview_work(Session* session)
{
    auto* r = (BrushPreviewRequest*)session->data;
    // The option pages ask for a preview after every change, so this is
    // where a changed form or texture gets bound for the strokes too.
    stroke_form_bind(&r->stroke, r->runtime, r->reload_form);
    stroke_texture_bind(&r->stroke, r->runtime, r->reload_texture);
    // This check must stay after the binding: a hidden or empty preview still has to pass on a
    // changed form or texture.
    if (!r->shown || r->width <= 0 || r->height <= 0) return;
    if (!ensure_canvas(r->width, r->height)) err_abort();
    Canvas* c = preview_canvas;
    const u32 kind = r->stroke.tool_kind;
    Layer* target = prepare_target(c, r, kind);
    // No target means no reply either, so the panel is not told to show anything new.
    if (!target) return;
    const Rect area = {0, 0, r->width, r->height};
    layer_refresh_rect(c, target, &area);
    paint_stroke(c, r);
    canvas_mark_level_tiles(c, &area, 0, 224);
    // The display pixels are rendered while the layers still hold the stroke; only then can the
    // tiles be released, ahead of the reply that shows those pixels.
    canvas_render_level0_rect(c, r->width, r->height);
    release_layers(c);
    session_post_reply_wait(session, brush_preview_reply);
}

// Releases the layers again for a run that left the work early, for example through an exception
// while painting, and tears down the stroke even if nothing was painted.
void brush_preview_end(Session* session)
{
    auto* r = (BrushPreviewRequest*)session->data;
    if (preview_canvas) release_layers(preview_canvas);
    if (r) brush_stroke_teardown(&r->stroke);
}

void brush_preview_reply(Session* record, u32)
{
    auto* r = (BrushPreviewRequest*)record->data;
    const BrushPreviewUiState& ui = brush_preview_ui_state;
    // The callback is read from the live state, so a window gone since the request gets no call.
    // The size comes from the request because the canvas may be larger.
    if (preview_canvas && r && ui.present) ui.present(preview_canvas, r->width, r->height);
}

Canvas* brush_preview_canvas() { return preview_canvas; }

int brush_preview_free()
{
    // The canvas is destroyed inside a session, as the preview work also uses it there; with no
    // canvas this does nothing.
    return session_run_sync([](Session*) { if (preview_canvas) canvas_destroy_light(&preview_canvas); }, nullptr,
                            nullptr, nullptr, nullptr);
}
