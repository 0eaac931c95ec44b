// Stroke set-up: the target layer and its history step at the first step of
// a stroke, then what depends on the target (paint colour, spacing and batch
// constants, the masked-paint kernel, the copies and the hook set).
#include "brush/brushstroke.h"

#include "brush/batch.h"
#include "brush/batchparams.h"
#include "brush/blot.h"
#include "brush/bristlepath.h"
#include "brush/copy.h"
#include "brush/dabshape.h"
#include "brush/effectpen.h"
#include "brush/engine.h"
#include "brush/linework.h"
#include "brush/lwpen.h"
#include "brush/matbind.h"
#include "brush/mixpass.h"
#include "brush/pixelpen.h"
#include "brush/scatter.h"
#include "brush/segment.h"
#include "brush/smudge.h"
#include "brush/stamp.h"
#include "brush/texplane.h"
#include "brush/tilepass.h"
#include "document/canvas.h"
#include "brush/matdata.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/session.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "pixel/pixel_format.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

bool selection_pen(u32 kind)
{
    return kind == KIND_SELECTION_PEN || kind == KIND_SELECTION_ERASER || kind == KIND_BINARY_SELECTION_PEN ||
           kind == KIND_BINARY_SELECTION_ERASER;
}
bool pixel_pen(u32 kind)
{
    return kind == KIND_PIXEL_PEN || (kind >= KIND_BINARY_SELECTION_PEN && kind <= KIND_BINARY_ERASER) ||
           kind == KIND_INK_BINARY_PEN || kind == KIND_INK_BINARY_ERASER;
}

// Blue, green, red, alpha as one pixel of four 16-bit channels.
u64 pixel_of(const u16 c[4]) { return (u64)c[0] | (u64)c[1] << 16 | (u64)c[2] << 32 | (u64)c[3] << 48; }
u16 channel(u64 p, int i) { return (u16)(p >> (16 * i)); }
u16 scaled(u16 v, double f) { return (u16)std::lround(v * f); }

// Edge value of the round form's profiles 0 .. 4.
constexpr double kEdgeValue[5] = {1.0, 0.5, 0.25, 0.08, 0.0};
// Dab spacing of the blot form's profiles.
constexpr double kBlotSpacing[5] = {0.125, 0.0937515, 0.078125, 0.0625, 0.046875};

// The paint colour the kind chooses (before the target's depth).
void choose_paint_colour(BrushStroke* s)
{
    const u32 kind = s->tool_kind;
    const u64 main = pixel_of(s->main_colour), sub = pixel_of(s->sub_colour);
    u64 paint;
    switch (kind) {
    case KIND_SELECTION_PEN:
    case KIND_BINARY_SELECTION_PEN: paint = s->main_opaque ? main : 0; break;
    case KIND_SELECTION_ERASER:
    case KIND_BINARY_SELECTION_ERASER: paint = 0; break;
    default:
        if (s->target_is_mask) {
            // Only the alpha channel of a layer mask is painted: the grey of
            // the colour, or full (inverted) when the colour is transparent.
            u16 a;
            if (s->main_opaque) {
                u32 dual = 0;
                pf_dual16x2.from_color16x4(&dual, &main, 1);
                a = (u16)(dual & 0xFFFF);
                if (s->layer_inverted) a = (u16)(0x4000 - a);
            } else {
                a = s->layer_inverted ? 0x4000 : 0;
            }
            s->main_opaque = a != 0;
            paint = (u64)a << 48;
        } else {
            paint = s->main_opaque ? main : s->alpha_locked ? sub : 0;
        }
        break;
    }
    s->paint_colour = s->paint_colour2 = paint;
}

// Spacing, stabiliser and batching constants by kind and form.
void choose_constants(BrushStroke* s)
{
    const u32 kind = s->tool_kind, form = s->form_category, ek = s->effective_kind, mk = s->mixing_kind;
    const u32 prof = std::min(s->edge_profile, 4u);
    double a = 16, b = 1.5, c = 0, d = 1, e = 20, f = 1, g = 1;
    if (pixel_pen(kind)) {
        d = 20, e = 60, f = 0.06, g = 0.2;
    } else if (kind == KIND_SCATTER) {
        b = 1;
    } else if (kind == KIND_SMUDGE) {
        f = 0.25, g = 0.25;
        if (form == FORM_BLOT) c = 1;
        else if (form == FORM_BRISTLE) c = 0.25, b = 1;
        else c = kEdgeValue[prof], b = 1.2;
    } else {
        e = 30;
        const bool mixes = ek == KIND_BRUSH || ek == KIND_WATER || ek == KIND_MARKER || ek == KIND_BLUR;
        switch (form) {
        case FORM_BLOT:
            d = mixes ? 5 : 10;
            if (ek == KIND_MARKER || ek == KIND_EFFECT_PEN)
                f = size_weight_interp(kBlotSpacing[prof], 0.1875, s->size), e = 40, c = 1, a = 4, g = 0.15;
            else
                e = 40, f = kBlotSpacing[prof], g = 0.1875, c = 1;
            break;
        case FORM_BRISTLE: d = 2, e = 50, f = 0.06, g = 0.15, b = 1; break;
        case FORM_SHAPE:
            b = 1;
            d = (ek == KIND_BRUSH || ek == KIND_WATER || ek == KIND_BLUR) ? 5
                : (ek == KIND_MARKER || ek == KIND_EFFECT_PEN)            ? 3
                                                                           : 10;
            break;
        default: {
            c = kEdgeValue[prof];
            g = 0.125;
            static constexpr double plain[5] = {3, 7, 11, 16, 20}, plain_flat[5] = {3, 7, 11, 16, 15};
            static constexpr double edged[5] = {1, 1, 8, 10, 12}, edged_flat[5] = {1, 1, 8, 10, 10};
            if (mk == KIND_BRUSH || mk == KIND_WATER || mk == KIND_BLUR)
                d = (s->flat ? plain_flat : plain)[prof];
            else if (mk == KIND_MARKER || mk == KIND_EFFECT_PEN)
                d = (s->flat ? edged_flat : edged)[prof];
            else
                d = plain[prof];
            e = 4 * d;
            const double G = std::max(c - 0.1, 0.0);
            if (ek == KIND_MARKER || ek == KIND_EFFECT_PEN)
                f = size_weight_interp(c * 0.1015625 + 0.0234375, 0.1875, s->size), a = 4, g = 0.15;
            else if (ek == KIND_INK_PEN)
                f = G * 0.12222222 + 0.04, g = 0.15;
            else
                f = prof == 4 ? (s->flat ? 0.0234375 : 0.05) : G * 0.1041666666666 + 0.03125;
            break;
        }
        }
        if ((kind == KIND_PENCIL || kind == KIND_AIRBRUSH) && s->blend_mode != 0) {
            // Each batch defers part of its dabs' opacity to the next one,
            // which must then reach the tiles this one painted (and the
            // copies of a symmetric stroke keep their deferred parts apart).
            s->fade = 1;
            s->deferred_coverage = 1;
            d = std::max(std::floor(d / 4), 1.0);
        }
    }
    s->inv_smoothing = 1.0 / a;
    s->smoothing_span = (a - 1.0) * 2.0;
    s->smoothing_norm = 1.0 / (1.0 - 1.0 / a);
    s->shape_b = b;
    s->edge_value = c;
    s->spacing_min = f;
    s->spacing_factor = g;
    s->base_batch_size = (u32)d;
    if (s->fixed_batch) s->base_batch_size = std::min(s->base_batch_size, 1u);
    s->flush_threshold = (u32)e;
}

// The paint colour as a pixel of the target's depth, scaled by the dilution
// (mixing kinds) or the pixel value (Pixel Art Pen) where alpha is free.
void choose_paint_pixel(BrushStroke* s, StrokeCopy* c0)
{
    const u32 kind = s->tool_kind;
    const u64 paint = s->paint_colour;
    const bool unlocked = !s->alpha_locked;
    double factor = 1.0;
    if (unlocked && kind >= KIND_BRUSH && kind <= KIND_MARKER) factor = s->dilution_curve;
    if (unlocked && kind == KIND_PIXEL_PEN) factor = s->pixel_value;
    u64 plain, scaled_pixel;
    switch (s->layer_depth) {
    case LAYER_DEPTH_GREY: {
        u32 dual = 0;
        pf_dual16x2.from_color16x4(&dual, &paint, 1);
        plain = dual;
        scaled_pixel = (u64)scaled((u16)dual, factor) | (u64)scaled((u16)(dual >> 16), factor) << 16;
        break;
    }
    case LAYER_DEPTH_MONO: {
        // Selection values stay within 0 .. 1.0 (0x4000): the pens set the
        // selection fully or clear it.
        u16 a = channel(paint, 3);
        if (kind == KIND_SELECTION_PEN || kind == KIND_BINARY_SELECTION_PEN) a = s->main_opaque ? 0x4000 : 0;
        if (kind == KIND_SELECTION_ERASER || kind == KIND_BINARY_SELECTION_ERASER) a = 0;
        plain = a;
        scaled_pixel = (kind >= KIND_BRUSH && kind <= KIND_PIXEL_PEN) ? scaled(a, factor) : a;
        break;
    }
    default:
        plain = paint;
        scaled_pixel = 0;
        for (int i = 0; i < 4; i++) scaled_pixel |= (u64)scaled(channel(paint, i), factor) << (16 * i);
        break;
    }
    s->paint_pixel = s->paint_pixel_copy = plain;
    c0->carried_colour = plain;
    c0->paint_pixel = scaled_pixel;
    c0->base_colour = plain;
}

// Ring, gate and curve state of a copy at the start of the stroke.
void copy_start(BrushStroke* s, StrokeCopy* c)
{
    c->ring[1] = s->start_sample;
    if (c->sample_hook) c->sample_hook(s, c, &c->ring[1]);
    c->ring[2] = c->last_emitted = c->ring[1];
    c->ring[0] = s->current_sample;
    if (c->sample_hook) c->sample_hook(s, c, &c->ring[0]);
    c->gate.last_x = c->ring[1].x;
    c->gate.last_y = c->ring[1].y;
    c->gate.length = 0;
    c->gate.last_pressure = c->gate.max_pressure = s->current_sample.size;
    c->gate_passed = 0;
    c->flush_position = {c->ring[0].x, c->ring[0].y};
    c->first_segment = 1;
    c->shape.prev_sample = c->ring[1];
    curve_state_reset(c);
}

} // namespace

bool brush_kind_supported(u32 kind, u32 form_category)
{
    if (ink_pen_kind(kind) || ink_eraser_kind(kind)) return form_category == FORM_ROUND;
    if (kind == KIND_SCATTER) return form_category == FORM_SCATTER;
    if (pixel_pen(kind) && kind != KIND_INK_BINARY_PEN && kind != KIND_INK_BINARY_ERASER) return true;
    if (form_category > FORM_SHAPE) return false;
    switch (kind) {
    case KIND_SELECTION_PEN:
    case KIND_SELECTION_ERASER:
    case KIND_PENCIL:
    case KIND_AIRBRUSH:
    case KIND_ERASER:
    case KIND_BRUSH:
    case KIND_WATER:
    case KIND_MARKER:
    case KIND_BLUR:
    case KIND_SMUDGE:
    case KIND_EFFECT_PEN: return true;
    default: return false;
    }
}

int brush_stroke_open_target(Session* session)
{
    Canvas* canvas = (Canvas*)session->object;
    BrushStroke* s = (BrushStroke*)session->data;
    const u32 kind = s->tool_kind;
    Layer* layer = nullptr;
    if (selection_pen(kind)) {
        layer = canvas->selection_layer;
        if (!layer) return -1;
        s->selection = nullptr;
        s->selection_clip = 0;
        s->layer_attr_flags = 0;
        s->effect_margin = 0;
    } else if (ink_pen_kind(kind) || ink_eraser_kind(kind)) {
        // The linework pens paint on the current linework layer; the erasers
        // show their trail on the canvas's scratch layer while the strokes of
        // their target layers are erased.
        Layer* current = canvas->current_layer;
        s->current_layer_id = current ? current->id : 0;
        if (ink_pen_kind(kind)) {
            if (canvas->selected_count >= 2) return -1;
            layer = current;
            if (!layer || layer->type != LAYER_TYPE_LIWK) return -1;
            if (layer_check_paintable(canvas, layer)) return -1;
        } else {
            s->canvas = canvas;
            if (ink_erase_targets(s)) return -1;
            layer = canvas->internal_layer;
            if (!layer || !layer->levels[0]) {
                ink_erase_targets_clear(s);
                return -1;
            }
        }
        s->selection_clip = 0;
        s->selection = nullptr;
        s->layer_attr_flags = 0;
        s->effect_margin = 0;
    } else {
        if (canvas->selected_count >= 2) return -1;
        layer = canvas->current_layer;
        if (!layer || (layer->type != LAYER_TYPE_NORM && layer->type != LAYER_TYPE_LMSK)) return -1;
        if (layer_check_paintable(canvas, layer)) return -1;
        s->selection_clip = canvas->selection_has_content;
        s->selection = s->selection_clip ? canvas->selection_layer : nullptr;
        s->layer_attr_flags = layer->effect_flags;
        s->effect_margin = (layer->effect_flags & 2) ? layer->effect_width : 0;
    }
    s->canvas = canvas;
    s->layer = layer;
    s->layer_type = layer->type;
    s->layer_depth = layer->depth;
    s->pixel_format = layer->levels[0]->format;
    s->session = session;
    s->session_state = session->state;
    s->canvas_rect = canvas->rect;

    StrokeWorkPlanes* planes = (StrokeWorkPlanes*)mem_alloc_zero(sizeof(StrokeWorkPlanes));
    if (!planes) return -1;
    stroke_work_planes_bind(planes, canvas);
    s->bound_planes = s->planes = planes;
    s->target_opened = 1;

    if (canvas->history) {
        history_begin_session(canvas, s->history_session_type, 1);
        history_set_tool(canvas, kind + 1);
        if (s->tool_name[0]) history_set_session_name(canvas, s->tool_name);
        const bool ink = ink_pen_kind(kind) || ink_eraser_kind(kind);
        HistoryAction* a = history_add_action(canvas, layer, ink ? HAT_INKPEN : HAT_BRUSH);
        // Undo puts the canvas's last stroke end back.
        a->fields.pixel.undolastst = (u8)(canvas->stroke_end_flags | 0x80);
        a->fields.pixel.undolastpt[0] = canvas->stroke_end[0];
        a->fields.pixel.undolastpt[1] = canvas->stroke_end[1];
        s->action = a;
    }
    return 0;
}

void hooks_install_round(BrushStroke* s)
{
    s->dab_emit = plain_dab_emit;
    s->batch_prepare = dab_batch_prepare;
    s->batch_bounds = dab_batch_bounds;
    s->tile_touch = s->flat ? dab_tile_touch_two : dab_tile_touch;
    s->tile_paint = s->flat ? round_tile_paint_two : round_tile_paint;
}

void hooks_install_pen(BrushStroke* s)
{
    hooks_install_round(s);
    s->tile_paint = round_tile_paint;
    s->tile_touch = dab_tile_touch;
    s->dab_emit = ink_dab_emit;
}

void hooks_install_pen_eraser(BrushStroke* s)
{
    hooks_install_pen(s);
    s->dab_emit = ink_eraser_dab_emit;
}

void hooks_install_binary_pen_eraser(BrushStroke* s)
{
    hooks_install_pixel(s);
    s->dab_emit = ink_binary_eraser_dab_emit;
}

void brush_stroke_setup(BrushStroke* s, const StrokeInputItem* first)
{
    // 1. Copy 0 afresh.
    StrokeCopy*& c0 = s->copies[0];
    if (!c0) c0 = stroke_copy_new();
    dab_list_clear(&c0->pending);
    dab_list_clear(&c0->spine);
    memset(c0, 0, offsetof(StrokeCopy, work_buffers));
    s->stroke_rect = {0x7fffffff, 0x7fffffff, (i32)0x80000000, (i32)0x80000000};
    s->final_pass = 0;

    // 2. Target flags.
    const u32 kind = s->tool_kind;
    s->alpha_locked = (layer_lock_bits(s->layer) & 0x11) != 0;
    s->target_is_mask = s->layer_type == LAYER_TYPE_LMSK;
    s->layer_inverted = s->layer->inverted != 0;
    if (kind == KIND_ERASER || kind == KIND_BINARY_ERASER) s->main_opaque = 0;

    // Kinds and forms not built here, and bristle or brush-shape forms whose
    // material is missing, paint as round brushes of their kind.
    const auto* rt = (const BrushToolRuntime*)s->tool_runtime;
    const auto* md = rt ? (const MaterialData*)rt->form_data : nullptr;
    const bool no_material = (s->form_category == FORM_BRISTLE && (!md || !md->points || !md->point_count)) ||
                             (s->form_category == FORM_SHAPE && !s->stamp.has_shape);
    if (no_material || !brush_kind_supported(kind, s->form_category)) {
        s->refused_kind = 1;
        if (s->form_category >= FORM_BRISTLE) s->gate_enabled = 0; // only these forms follow the direction
        s->form_category = FORM_ROUND;
    }

    // 3. Paint colour.
    choose_paint_colour(s);

    // 4. The bound blot map and brush texture, or the layer's own texture.
    stroke_materials_take(s);
    blot_invert_choose(s);
    stroke_texture_plane_setup(s);

    // 5. Effective and mixing kind.
    s->effective_kind = kind;
    s->mixing_kind = 0;
    mixing_kinds_choose(s);
    if (kind == KIND_EFFECT_PEN && (s->form_category == FORM_ROUND || s->form_category == FORM_BLOT))
        s->mixing_kind = KIND_EFFECT_PEN;
    s->wavno = std::min(s->edge_profile, 4u);

    // 6. Spacing and batching.
    choose_constants(s);

    // 7. Threads and coverage hooks.
    s->multi_thread = s->form_category == FORM_BRISTLE || s->size >= 30.0;
    s->pass_pool = 0;
    s->extra_threads = s->multi_thread && job_pool() && job_worker_count() >= 2 ? 1 : 0;
    s->cover_own = dab_cover_own_tile;
    s->cover_free = dab_cover_free_tile;
    s->rasterise = brush_rasterise;

    // 8. Kernels: the colour moves toward the paint (slot 0), or keeps the
    // layer's alpha when it is locked (slot 1); Pencil and Air Brush in
    // multiply mode use slots 2 and 3.
    const PixelFormat* P = s->pixel_format;
    const bool unlocked = !s->alpha_locked;
    if ((kind == KIND_PENCIL || kind == KIND_AIRBRUSH) && s->blend_mode == 3)
        s->masked_paint = unlocked ? P->maskpaint_multiply : P->maskpaint_multiply_keep_alpha;
    else
        s->masked_paint = unlocked || !P->maskpaint_color_keep_alpha ? P->maskpaint_color : P->maskpaint_color_keep_alpha;
    s->tile_pass = brush_tile_pass;
    s->tile_composite = brush_tile_composite;

    // 9. The paint pixel.
    choose_paint_pixel(s, c0);
    // Effect Pen and Scatter composite through the effect paint.
    if (kind == KIND_EFFECT_PEN || kind == KIND_SCATTER) effect_pen_setup(s);
    mixing_setup(s);

    // 10. Continuing from the last stroke's end.
    Canvas* canvas = s->canvas;
    if (s->continue_from_last && canvas && (canvas->stroke_end_flags & 1)) {
        StrokeSample& st = s->start_sample;
        st.x = canvas->stroke_end[0];
        st.y = canvas->stroke_end[1];
        if (s->snap_pixel_centre) st.x = std::floor(st.x) + 0.5, st.y = std::floor(st.y) + 0.5;
        st.size = st.density = st.blend = 1.0;
        s->current_sample.size = s->current_sample.density = s->current_sample.blend = 1.0;
    }
    (void)first;

    // 11. Symmetry: a copy per sector, and per mirror image with line symmetry.
    s->copy_count = s->symmetric ? stroke_copy_count(s->sym_divisions, s->sym_line != 0) : 1;

    // 12. Copy 0.
    c0->index = 0;
    c0->stroke = s;
    c0->gate_enabled = s->gate_enabled;
    c0->shape.size = s->size;
    c0->shape.spacing_remainder = 0;
    c0->shape.min_size = s->min_size;
    c0->shape.xform = {1.0, 0.0, 1.0, 0, 0, 0};
    c0->step_hook = s->use_canvas_ruler ? step_canvas_ruler : s->curve_fit ? step_curve_fit : step_straight;
    c0->walk_hook = walk_spacing;
    c0->batch_length = 1;
    c0->adaptive_length = 1;

    // 13, 14. The other copies are clones of copy 0 in their own sectors.
    // Bristle copies paint copy 0's bristles; the forms whose dabs carry
    // random choices replicate copy 0's dabs.
    const bool disable = s->form_category == FORM_BRISTLE;
    const bool replicate = (s->form_category == FORM_SHAPE && !pixel_pen(kind)) || kind == KIND_SCATTER;
    for (u32 i = 0; i < s->copy_count; i++) {
        StrokeCopy*& c = s->copies[i];
        if (i >= 1) {
            if (!c) c = stroke_copy_new();
            dab_list_clear(&c->pending);
            dab_list_clear(&c->spine);
            memcpy(c, c0, offsetof(StrokeCopy, work_buffers));
            c->index = i;
            c->stroke = s;
            c->walk_hook = walk_spacing;
            c->disabled = disable;
            if (replicate) {
                c->gate_enabled = 0;
                c->step_hook = step_replicate;
            }
        }
        if (s->symmetric) {
            c->sample_hook = sample_to_copy;
            copy_transform_set(&c->shape.xform, s->copy_count, i, s->sym_angle, s->sym_line != 0);
        }
        copy_start(s, c);
    }

    // 15. Hooks.
    if (kind == KIND_INK_PEN)
        hooks_install_pen(s);
    else if (kind == KIND_INK_ERASER)
        hooks_install_pen_eraser(s);
    else if (kind == KIND_INK_BINARY_ERASER)
        hooks_install_binary_pen_eraser(s);
    else if (pixel_pen(kind))
        hooks_install_pixel(s);
    else if (kind == KIND_SCATTER)
        scatter_hooks_install(s);
    else if (kind == KIND_SMUDGE)
        hooks_install_smudge(s);
    else if (s->form_category == FORM_BLOT)
        hooks_install_blot(s);
    else if (s->form_category == FORM_BRISTLE)
        hooks_install_bristle(s);
    else if (s->form_category == FORM_SHAPE)
        hooks_install_shape(s);
    else
        hooks_install_round(s);
    // The linework pens record their path from copy 0's first sample on.
    if (ink_pen_kind(kind)) {
        StrokeCopy* c = s->copies[0];
        c->walk_hook = walk_linework;
        linework_recorder_start(s, c);
    }
}
