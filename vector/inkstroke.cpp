#include "vector/inkstroke.h"

#include "brush/linework.h"
#include "brush/lwpen.h"
#include "brush/stroke.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/history.h"
#include "history/history_api.h"
#include "pixel/tile.h"
#include "vector/ellipse_stroke.h"
#include "vector/inkerase.h"
#include "vector/strokefit.h"
#include "vector/vector_compose.h"
#include "vector/vector_history.h"
#include "vector/vector_layer.h"

#include <climits>

namespace {

// The points of one stroke, as the samples the fitting reads; positions
// are offsets from the stroke's linework origin.
struct InkRecorder {
    ListHead samples;
};

void* recorder_new() { return mem_alloc_zero(sizeof(InkRecorder)); }

void recorder_free(void* r)
{
    if (!r) return;
    fit_samples_free(&static_cast<InkRecorder*>(r)->samples);
    mem_free(r);
}

// The extra value is the ellipse angle the brush reached the point at when
// the stroke follows an ellipse ruler.
void* point_add(void* r, double x, double y, double width, double density, double, double extra)
{
    if (!r) return nullptr;
    auto* rec = static_cast<InkRecorder*>(r);
    try {
        FitSample* s = fit_sample_append(&rec->samples, x, y, width, density);
        s->param = extra;
        return s;
    } catch (const ErrAbort&) {
        return nullptr;
    }
}

// The colour of the new shape: the painting colour, as grey on a grey
// canvas; the one-bit modes' linework draws from the layer's own colours.
u64 ink_colour(const Canvas* canvas, const BrushStroke* s)
{
    const u16* c = s->main_colour;
    u64 v = (u64)c[0] | (u64)c[1] << 16 | (u64)c[2] << 32 | (u64)c[3] << 48;
    if (canvas && canvas->format.color_mode > 1) return 0;
    if (canvas && canvas->format.color_mode == 1) pf_color16x4_to_gray(&v, &v, 1);
    return v;
}

// The recorded points become a shape of the layer: the path fitted to
// them, with the tool's settings.
void stroke_commit(Canvas* canvas, Layer* layer, BrushStroke* s)
{
    auto* rec = static_cast<InkRecorder*>(s->linework_recorder);
    if (!rec || !rec->samples.first || !layer || layer->type != LAYER_TYPE_LIWK || !layer->vector_state) return;
    const BrushStroke::LineworkInk& k = s->linework_ink;
    ShapeProperties props = k.props;
    props.color = ink_colour(canvas, s);
    if (s->linework_snapshot.symmetric) {
        props.symm_x = s->linework_snapshot.cx;
        props.symm_y = s->linework_snapshot.cy;
        props.symm_angle = s->linework_snapshot.angle;
        props.symm_count = s->linework_snapshot.divisions;
        props.symm_mirror = s->linework_snapshot.line;
    }
    PathHeader header = {};
    header.origin_x = s->linework_origin_x;
    header.origin_y = s->linework_origin_y;
    header.curve_type = k.path_type;
    // A stroke guided by a ruler follows it closely.
    const double tolerance = s->use_canvas_ruler ? 0.2 : k.correction;
    fit_samples_link(&rec->samples);
    // The ellipse the brush walked (the ring through the press point of a
    // Concentric Ellipse ruler), as the stroke took it at its start.
    const RulerEllipse* ellipse = s->use_canvas_ruler && s->ruler_present ? &s->ruler_ellipse : nullptr;
    if (ellipse) stroke_samples_link_angles(&rec->samples);
    vector_stroke_commit(canvas, layer, &rec->samples, ellipse, s->curve_fit, k.pressure_copy, tolerance, k.anti_hook,
                         &props, &header);
}

// The stroke's own history action names the shape it made (an eraser's,
// zeros), so that the step counts as a change: a stroke that changed
// nothing leaves no step.
void note_in_ink_action(Canvas* canvas, u32 shape_id, u32 path_id)
{
    HistoryAction* a = history_find_action(history_open_session(canvas), HAT_INKPEN);
    if (!a) return;
    SectorMemoryStream* ms = a->payload;
    if (!ms) {
        ms = memstream_create(4096, true);
        if (!ms) err_abort();
        history_action_set_payload(a, ms);
    }
    const u32 ids[2] = {shape_id, path_id};
    if (memstream_write(ms, ids, sizeof ids)) err_abort();
}

// The end of an eraser stroke: the marked strokes cut, with the tool's
// fitting for what is left of them.
void erase_finish(Canvas* canvas, BrushStroke* s)
{
    const BrushStroke::LineworkInk& k = s->linework_ink;
    if (vector_erase_finish(canvas, s->erase_extend, k.pressure_copy, k.correction)) note_in_ink_action(canvas, 0, 0);
}

// Draws the new shape on top of what the layer shows and composes its tiles.
void draw_shape(Canvas* canvas, Layer* layer, Shape* shape)
{
    if (!layer->vector_draw) return;
    Rect rect = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    layer->vector_draw(canvas, layer, shape, &rect);
    layer->vector_draw(canvas, layer, nullptr, &rect);
    vector_tiles_compose(canvas, layer, &rect);
}

void drop_leading_and_trailing_zero_widths(ListHead* samples)
{
    while (samples->first && static_cast<FitSample*>(samples->first)->width == 0.0f) {
        auto* s = static_cast<FitSample*>(FitSampleOps::remove(samples, samples->first));
        ListHead one = {s, s};
        fit_samples_free(&one);
    }
    while (samples->last && static_cast<FitSample*>(samples->last)->width == 0.0f) {
        auto* s = static_cast<FitSample*>(FitSampleOps::remove(samples, samples->last));
        ListHead one = {s, s};
        fit_samples_free(&one);
    }
    if (auto* last = static_cast<FitSample*>(samples->last)) {
        last->dist = 0.0;
        last->span_end = last->pos;
        last->param_end = 0.0;
    }
}

} // namespace

bool vector_stroke_commit(Canvas* canvas, Layer* layer, ListHead* samples, const RulerEllipse* ellipse, u8 keep_raw,
                          u8 fit_all_pressure, double tolerance, double trim_length, const ShapeProperties* props,
                          const PathHeader* header)
{
    StrokeFitter fitter = {};
    fitter.fit_all_pressure = fit_all_pressure;
    Path* path = nullptr;
    try {
        drop_leading_and_trailing_zero_widths(samples);
        if (!samples->first) return false;
        if (ellipse) {
            path = header->curve_type == PathType_CubicBezier
                       ? ellipse_stroke_to_cubic_path(&fitter, ellipse, samples, header)
                       : ellipse_stroke_to_path(canvas, &fitter, ellipse, samples, header);
        } else {
            if (!keep_raw) stroke_samples_presmooth(samples);
            path = stroke_to_path(canvas, &fitter, samples, 0.0, tolerance, trim_length, header->curve_type, 1);
            if (path) {
                path->header = *header;
                path->header.smooth_v2 = header->curve_type == PathType_Normal ? 1 : 0;
            }
        }
    } catch (const ErrAbort&) {
        stroke_fitter_free(&fitter);
        throw;
    }
    stroke_fitter_free(&fitter);
    if (!path) return false;
    for (auto* cp = static_cast<ControlPoint*>(path->ctlpts.first); cp; cp = cp->next) cp->stroke_sample = nullptr;
    const u32 shape_id = vector_layer_new_shape_id(layer);
    const u32 path_id = shape_id ? vector_layer_new_path_id(layer) : 0;
    if (!path_id) {
        path_free(path);
        return true;
    }
    Shape* shape = nullptr;
    try {
        // The layer as it was before the shape: what undo puts back.
        vector_layer_record(canvas, layer, false);
        shape = shape_new(shape_id, props);
        if (!shape) err_abort();
    } catch (const ErrAbort&) {
        path_free(path);
        throw;
    }
    path->id = path_id;
    shape_add_path(shape, path);
    path_curve_compute(path);
    if (path_symmetry_copies(path)) {
        shape_free(shape);
        err_abort();
    }
    vector_layer_append_shape(layer, shape);
    vector_layer_record(canvas, layer, true);
    note_in_ink_action(canvas, shape_id, path_id);
    draw_shape(canvas, layer, shape);
    return true;
}

void vector_ink_hooks_install()
{
    brush_linework_hooks.recorder_new = recorder_new;
    brush_linework_hooks.recorder_free = recorder_free;
    brush_linework_hooks.point_add = point_add;
    brush_linework_hooks.stroke_commit = stroke_commit;
    brush_linework_hooks.erase_finish = erase_finish;
    brush_linework_hooks.erase_release = vector_erase_release;
    ink_erase_at = vector_erase_dab;
}
