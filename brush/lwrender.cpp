// Linework rendering: the canvas's render queue, the job that converts and
// renders the queued shapes, the set-up of a shape's stroke and copy, and
// the engine's slot tables.
#include "brush/lwrender.h"

#include "brush/copy.h"
#include "brush/engine.h"
#include "brush/matbind.h"
#include "brush/texplane.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/jobcost.h"
#include "foundation/thread.h"
#include "history/pixop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const double vector_edge_profiles[5] = {1.0, 0.5, 0.25, 0.08, 0.0};

static_assert(VECTOR_RENDER_SLOTS == BRUSH_VECTOR_COPIES, "one table slot per queued shape");
static_assert(VECTOR_RENDER_SLOTS >= THREAD_WORKER_MAX, "every worker has a list of new fragments");

namespace {

// The canvas's queue block: the shapes and what they are queued for.
struct VectorQueue {
    Shape* shapes[VECTOR_RENDER_SLOTS];
    Layer* layer;
    u8 render;
};

double unit(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

u32 pool_workers()
{
    const u32 n = job_pool() ? job_worker_count() : 1;
    return std::min<u32>(std::max<u32>(n, 1), VECTOR_RENDER_SLOTS);
}

// The work buffers: the first path and, with symmetry, its copies in order,
// each with the transform of its sector.
void vector_stroke_copies(VectorStroke* vs, StrokeCopy* copy, Shape* shape, Path* path, u32 slot)
{
    const ShapeProperties& p = shape->props;
    const bool symmetric = p.symm_count > 0;
    const bool mirrored = symmetric && p.symm_mirror;
    u32 count = 1;
    if (symmetric) {
        vs->symmetric = 1;
        vs->sym_cx = p.symm_x;
        vs->sym_cy = p.symm_y;
        vs->sym_c0 = cos(-p.symm_angle);
        vs->sym_s0 = sin(-p.symm_angle);
        count = std::min<u32>((u32)p.symm_count * (mirrored ? 2u : 1u), STROKE_COPY_WORK_BUFFERS);
    }
    auto* source = path ? static_cast<Path*>(path->copies.first) : nullptr;
    for (u32 j = 0; j < count; j++) {
        auto* buf = static_cast<VectorWorkBuffer*>(copy->work_buffers[j]);
        memset(buf, 0, sizeof *buf);
        buf->slot = slot;
        buf->chain.worker = slot;
        copy_transform_set(&buf->xform, symmetric ? count : 1, j, symmetric ? p.symm_angle : 0.0, mirrored);
        if (j == 0) {
            buf->path = path;
        } else {
            buf->path = source;
            if (source) source = source->shape_next;
        }
    }
    vs->run.buffer_count = count;
}

// What both kinds of set-up share: the stroke and copy from zero, the
// stroke's fixed values, the scratch dabs and the work buffers.
void setup_common(VectorStroke* vs, StrokeCopy* copy, Shape* shape, Canvas* canvas, Layer* layer, u32 slot)
{
    stroke_materials_release(vs); // a texture view left by a conversion that failed
    memset(static_cast<BrushStroke*>(vs), 0, sizeof(BrushStroke));
    memset(&vs->run, 0, sizeof vs->run);
    vs->slot = slot;
    vs->copy_table[0] = copy;
    vs->copies = vs->copy_table;
    vs->copy_count = 1;
    vs->tool_kind = 0x80000000u; // no tool
    vs->effective_kind = KIND_INK_PEN;
    vs->canvas = canvas;
    vs->layer = layer;
    vs->pixel_format = layer ? layer->pixel_format : nullptr;
    vs->cover_own = dab_cover_own_tile;
    vs->cover_free = dab_cover_free_tile;
    vs->bin_free = tile_bin_free;
    // Smoothing a = 16 (kept as 1 / a, 2 (a - 1) and 1 / (1 - 1 / a)), shape b = 1.5.
    vs->inv_smoothing = 1.0 / 16.0;
    vs->smoothing_span = 30.0;
    vs->smoothing_norm = 16.0 / 15.0;
    vs->shape_b = 1.5;
    const double w = shape->props.width;
    const double size = w > 0.0 ? std::min(w, 5000.0) : 0.0;
    vs->size = size;
    vs->paint_colour = pixop_color_for_depth(layer ? layer->depth : 0, shape->props.color);
    if (canvas) {
        stroke_work_planes_bind(&vs->planes_own, canvas);
        vs->planes = &vs->planes_own;
        vs->canvas_rect = canvas->rect;
    }

    memset(copy, 0, offsetof(StrokeCopy, work_buffers));
    copy->stroke = vs;
    memset(copy->work_buffers[0], 0, STROKE_COPY_WORK_BUFFER_SIZE);
    memset((void*)vs->scratch, 0, sizeof vs->scratch);
    vs->run.prev_dab = &vs->scratch[0];
    vs->run.cur_dab = &vs->scratch[1];
    vs->run.chain.worker = slot;
    copy->shape.size = size;
    auto* path = static_cast<Path*>(shape->paths.first);
    vs->run.single_point = path && path->ctlpts.first == path->ctlpts.last;
    vector_stroke_copies(vs, copy, shape, path, slot);
}

// One queued shape, in its slot.
void convert(Shape* shape, Canvas* canvas, Layer* layer, u32 slot)
{
    VectorStroke* vs = vector_slot_stroke(slot);
    StrokeCopy* copy = vector_slot_copy(slot);
    if (shape->props.pixel_snap) {
        vector_stroke_setup_binary(vs, copy, shape, canvas, layer, slot);
        vector_stroke_dabs_binary(vs, copy, shape);
    } else {
        vector_stroke_setup(vs, copy, shape, canvas, layer, slot);
        vector_stroke_dabs(vs, copy, shape);
    }
}

template <class F> void guarded(volatile i32* failed, F&& f)
{
    try {
        f();
    } catch (const ErrAbort&) {
        *failed = 1;
    }
}

// What the renders of queued shapes measured on this thread; before that,
// what a quiet machine shows per shape and per hand-off.
thread_local JobCosts g_render_costs;
const double k_shape_ns = 20000.0, k_render_handoff_ns = 200000.0;

void flush(Canvas* canvas, VectorQueue* q, Rect* rect)
{
    // The shapes go to the workers only where the measured costs say the
    // hand-off pays: waking the workers costs more than a few small shapes'
    // work, and on a busy machine that makes the whole render slower than
    // inline.
    const u32 workers = pool_workers();
    const double shapes = canvas->linework_queue_count;
    const bool pool = job_costs_hand_off(&g_render_costs, shapes, workers, k_shape_ns, k_render_handoff_ns);
    const u32 n = pool ? workers : 1;
    const i64 start = job_clock_now();
    VectorRenderJob job = {};
    job.canvas = canvas;
    job.layer = q->layer;
    job.render = q->render;
    job.count = canvas->linework_queue_count;
    job.shapes = q->shapes;
    job.runner_slots = (i32)n;
    // A slot's first render touches its fresh stroke, copy and buffers: its
    // time is set-up, many times a shape's (170 ms for 8 shapes against 4 ms
    // once warm), and as a unit cost it would send every later flush to the
    // workers until the next inline run, 256 hand-offs away.
    bool cold = false;
    try {
        for (i32 i = 0; i < job.count; i++) {
            cold = cold || !brush_vector_strokes[i] || !brush_vector_copies[i];
            vector_slot_stroke((u32)i);
            vector_slot_copy((u32)i);
        }
        if (brush_work_records_ready(n) != 0) err_abort();
        if (n == 1)
            vector_render_job(1, 0, &job, brush_work_record(0));
        else
            job_run_claimed(vector_render_job, &job, brush_work_record_args());
        // The copies' chains go back to their slots' pools here, with no
        // runner drawing on them.
        vector_copies_free(canvas);
        if (job.failed) err_abort();
        const double ns = job_clock_ns_since(start);
        if (!cold && pool)
            job_costs_handed_off(&g_render_costs, ns, shapes, n, k_shape_ns);
        else if (!cold)
            job_costs_inline(&g_render_costs, ns, shapes);
    } catch (const ErrAbort&) {
        // The fragments inserted before the failure stay with their shapes;
        // what was still in the canvas's planes and chains goes.
        exception_creanup();
        vector_copies_free(canvas);
        if (job.count > 0 && brush_vector_strokes[0]) {
            VectorStroke* vs = vector_slot_stroke(0);
            vs->workers = n;
            if (vs->planes) stroke_work_planes_clear(vs);
        }
    }
    canvas->linework_queue_count = 0;
    q->layer = nullptr;
    if (rect) rect_union(rect, rect, &canvas->rect);
}

void queue_shape(Canvas* canvas, Layer* layer, Shape* shape, Rect* rect, bool render)
{
    auto* q = static_cast<VectorQueue*>(canvas->linework_queue);
    if (shape) {
        auto* path = static_cast<Path*>(shape->paths.first);
        if (!path || !path->ctlpts.first) return;
        if (!q) {
            q = static_cast<VectorQueue*>(mem_alloc_moderated_zero(sizeof(VectorQueue)));
            if (!q) {
                err_app(ERRCAT_INCOHERENT, L"Out of memory.");
                return;
            }
            canvas->linework_queue = q;
        }
        // One job renders one layer in one mode: a shape of another kind
        // first sends the queued ones on their way.
        if (canvas->linework_queue_count > 0 && (q->layer != layer || q->render != (u8)render))
            flush(canvas, q, nullptr);
        q->layer = layer;
        q->render = (u8)render;
        q->shapes[canvas->linework_queue_count++] = shape;
        if ((u32)canvas->linework_queue_count < pool_workers()) return;
    } else if (!q || canvas->linework_queue_count == 0) {
        if (rect) rect_union(rect, rect, &canvas->rect);
        return;
    }
    flush(canvas, q, rect);
}

} // namespace

// ---------------------------------------------------------------------------

VectorStroke* vector_slot_stroke(u32 slot)
{
    BrushStroke*& s = brush_vector_strokes[slot];
    if (!s) {
        s = static_cast<BrushStroke*>(mem_alloc_zero(sizeof(VectorStroke)));
        if (!s) err_abort();
    }
    return static_cast<VectorStroke*>(s);
}

StrokeCopy* vector_slot_copy(u32 slot)
{
    StrokeCopy*& c = brush_vector_copies[slot];
    if (!c) c = stroke_copy_new();
    return c;
}

void vector_render_hook(Canvas* canvas, Layer* layer, void* shape, Rect* rect)
{
    queue_shape(canvas, layer, static_cast<Shape*>(shape), rect, true);
}

void vector_render_queue(Canvas* canvas, Layer* layer, Shape* shape, Rect* rect)
{
    queue_shape(canvas, layer, shape, rect, true);
}

void vector_render_bounds(Canvas* canvas, Layer* layer, Shape* shape)
{
    queue_shape(canvas, layer, shape, nullptr, false);
}

namespace {

// Counts a claimed item done however its work ended.
struct DoneCount {
    volatile i32* counter;
    ~DoneCount() { __atomic_add_fetch(counter, 1, __ATOMIC_RELEASE); }
};

// The tiles of shape k this runner claims, until none is left. After a
// failure the claims only count down: what is left in the bins goes with
// the planes.
void render_tiles(VectorRenderJob* job, i32 k, i32 runner, BrushWorkRecord* work)
{
    const VectorShapeTiles w = job->walk[k];
    auto* vs = static_cast<VectorStroke*>(brush_vector_strokes[k]);
    for (i32 t; (t = __atomic_fetch_add(&job->next_tile[k], 1, __ATOMIC_ACQ_REL)) < w.tiles;) {
        DoneCount done = {&job->tiles_done[k]};
        if (job->failed) continue;
        guarded(&job->failed, [&] {
            vector_fragment_render_tile((u32)runner, vs, work, job->shapes[k], &job->fresh[runner], w.c0 + t % w.columns,
                                        w.r0 + t / w.columns);
        });
    }
}

// Runner 0 bins shape k (alone: the blocks come from its pool) and opens
// its tiles.
void open_shape(VectorRenderJob* job, i32 k)
{
    VectorShapeTiles& w = job->walk[k];
    w = {};
    if (!job->failed)
        guarded(&job->failed, [&] {
            auto* vs = static_cast<VectorStroke*>(brush_vector_strokes[k]);
            StrokeCopy* copy = brush_vector_copies[k];
            vs->workers = 1;
            vector_points_bin(vs, copy);
            vs->work_rect = copy->batch_rect;
            i32 c0, c1, r0, r1;
            if (copy->batch_rect_valid && vector_fragment_tiles(vs, &c0, &c1, &r0, &r1))
                w = {c0, r0, c1 - c0, (c1 - c0) * (r1 - r0)};
        });
    __atomic_store_n(&job->published, k + 1, __ATOMIC_RELEASE);
}

} // namespace

void vector_render_job(i32, i32 runner, void* data, void* arg)
{
    auto* job = static_cast<VectorRenderJob*>(data);
    auto* work = static_cast<BrushWorkRecord*>(arg);
    for (i32 k; (k = __atomic_fetch_add(&job->next_convert, 1, __ATOMIC_ACQ_REL)) < job->count;) {
        DoneCount done = {&job->converted};
        guarded(&job->failed, [&] { convert(job->shapes[k], job->canvas, job->layer, (u32)k); });
    }
    if (!job->render) return;
    if (runner != 0) {
        for (i32 k = 0; k < job->count; k++) {
            job_wait_at_least(&job->published, k + 1);
            render_tiles(job, k, runner, work);
        }
        return;
    }
    // Whatever stops runner 0 early, every shape is opened (with no tiles
    // once something failed), so that no runner waits for it in vain.
    struct OpenAll {
        VectorRenderJob* job;
        ~OpenAll()
        {
            if (__atomic_load_n(&job->published, __ATOMIC_ACQUIRE) >= job->count) return;
            for (i32 k = job->published; k < job->count; k++) job->walk[k] = {};
            __atomic_store_n(&job->published, job->count, __ATOMIC_RELEASE);
        }
    } open_all = {job};
    job_wait_at_least(&job->converted, job->count);
    for (i32 k = 0; k < job->count; k++) {
        open_shape(job, k);
        render_tiles(job, k, 0, work);
        job_wait_at_least(&job->tiles_done[k], job->walk[k].tiles);
        for (i32 w = 0; w < job->runner_slots && w < VECTOR_RENDER_SLOTS; w++)
            shape_fragments_append(job->shapes[k], &job->fresh[w]);
    }
}

void vector_stroke_setup(VectorStroke* vs, StrokeCopy* copy, Shape* shape, Canvas* canvas, Layer* layer, u32 slot)
{
    setup_common(vs, copy, shape, canvas, layer, slot);
    const ShapeProperties& p = shape->props;
    const double size = vs->size;
    const double t = std::min(std::max(size - 1.0, 0.0) / 31.0, 1.0);
    vs->run.run_limit = (i32)std::lround((1.0 - t) * (1.0 - t) * 8.0 + 4.0);
    vs->density = unit(p.curdens);
    vs->min_density = unit(p.mindens);
    // The layer's own texture plane when the layer applies its paper to
    // linework, read as a brush stroke reads it without the invert flag; on
    // only with some strength.
    vs->texture_strength = unit(p.texval);
    vs->texture_category = 1;
    vs->has_texture = vs->texture_strength > 0.0 && layer && layer->attrs[LAYER_ATTR_ITEX] &&
                      stroke_texture_plane_take(vs, layer, false);
    const u32 profile = std::min<u32>(p.wavno, 4);
    vs->edge_profile = profile;
    const double c = vector_edge_profiles[profile];
    vs->edge_value = c;
    vs->spacing_min = std::max(c - 0.1, 0.0) * 0.12222222 + 0.04;
    vs->spacing_factor = 0.15;
    vs->softness = 1.0 - unit(p.hardness);
    vs->density_amp = unit(p.densamp);
    vs->density_amp_on = vs->density_amp > 0.0;
    vs->size_taper = p.v1dnprsf ? 1 : 0;
    vs->first_gen_preset = p.v1_tool ? 1 : 0;
}

void vector_stroke_setup_binary(VectorStroke* vs, StrokeCopy* copy, Shape* shape, Canvas* canvas, Layer* layer,
                                u32 slot)
{
    setup_common(vs, copy, shape, canvas, layer, slot);
    vs->edge_value = 0.0;
    vs->spacing_min = 0.06;
    vs->spacing_factor = 0.2;
    copy->shape.min_size = 0.0;
}

void vector_copy_free(StrokeCopy* copy)
{
    if (!copy || !copy->stroke) return;
    auto* vs = static_cast<VectorStroke*>(copy->stroke);
    stroke_materials_release(vs);
    VectorRunState& run = vs->run;
    run.prev_dab = run.cur_dab = nullptr;
    point_chunks_free(&run.chain);
    for (u32 j = 0; j < run.buffer_count; j++)
        point_chunks_free(&static_cast<VectorWorkBuffer*>(copy->work_buffers[j])->chain);
}

void vector_copies_free(Canvas* canvas)
{
    const i32 n = std::min(canvas->linework_queue_count, (i32)VECTOR_RENDER_SLOTS);
    for (i32 i = 0; i < n; i++) vector_copy_free(brush_vector_copies[i]);
}
