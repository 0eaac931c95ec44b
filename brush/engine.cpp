#include "brush/engine.h"

#include "brush/copy.h"
#include "brush/matbind.h"
#include "foundation/err.h"
#include "document/scaledtexture.h"
#include "foundation/dapool.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/thread.h"

#include <cstring>

StrokeCopy* brush_stroke_copies[BRUSH_COPY_TABLE];
StrokeCopy* brush_preview_copies[BRUSH_COPY_TABLE];
StrokeCopy* brush_vector_copies[BRUSH_VECTOR_COPIES];
BrushStroke* brush_vector_strokes[BRUSH_VECTOR_COPIES];
DabNode* brush_scratch_dab;
DabRaster* brush_dab_raster;

namespace {

bool g_started;
DA* g_node_da;
Dapool* g_node_pool;
constexpr u32 NODE_BLOCK = 1024;

// Fixed room for the largest pool: a grown set never moves, so the argument
// array a running job reads and the records strokes hold stay where they are.
BrushWorkRecord* g_records[THREAD_WORKER_MAX];
void* g_record_args[THREAD_WORKER_MAX];
u32 g_record_count;
// The serial of the pool every record was last made ready for (its buffer
// A lent by that pool's worker, or its own; kNoSerial: none, as no pool is
// given it): the next look at the same pool has nothing to do. A pass
// makes one per batch, and the look at each record's lender took half a
// percent of a batch of small dabs.
constexpr u64 kNoSerial = ~u64(0);
u64 g_records_ready_serial = kNoSerial;
BrushDeferFn g_defer;

// Points the record's planes into its buffers.
void work_record_wire(BrushWorkRecord* w)
{
    u8* a = w->buffer_a;
    w->coverage = (u16*)(a + BRUSH_A_COVERAGE);
    w->second = (u16*)(a + BRUSH_A_SECOND);
    w->max_plane = (u16*)(a + BRUSH_A_MAX_PLANE);
    w->texture = a + BRUSH_A_PAPER;
    w->mask = a + BRUSH_A_TEXTURE;
    w->extended = (u16*)(a + BRUSH_A_EXTENDED);
    w->resample = (u16*)(a + BRUSH_A_RESAMPLE);
    w->spare = a + BRUSH_A_SPARE;
    w->mix = (BrushMixCache*)(a + BRUSH_A_MIX);
    static_assert(BRUSH_A_MIX + BRUSH_MIX_CACHES * sizeof(BrushMixCache) <= BRUSH_BUFFER_A_SIZE, "caches fit A");
    for (u32 k = 0; k < BRUSH_MIX_CACHES; k++) {
        w->mix[k] = {};
        w->mix[k].slice = w->buffer_b ? w->buffer_b + 0x400 + BRUSH_MIX_SLICE_SIZE * k : nullptr;
    }
}

void work_record_free(BrushWorkRecord** var)
{
    BrushWorkRecord* w = *var;
    if (!w) return;
    *var = nullptr;
    if (!w->lent_by) mem_free(w->buffer_a);
    mem_free(w->buffer_b);
    mem_free(w);
}

static_assert(0x400 + BRUSH_MIX_SLICE_SIZE * BRUSH_MIX_CACHES <= BRUSH_BUFFER_B_SIZE, "slices fit B");
static_assert(JOB_WORK_BUFFER_SIZE >= BRUSH_BUFFER_A_SIZE, "the pool's work buffer serves as buffer A");

// Gives record i buffer A: worker i's of the calling thread's pool, or one
// of the record's own when that pool has no such worker (or there is no
// pool); -1 when memory runs out, the record unchanged.
int work_record_lend_a(BrushWorkRecord* w, u32 i)
{
    if (u8* lent = (u8*)job_work_buffer((i32)i)) {
        w->buffer_a = lent;
        w->lent_by = job_pool_serial();
        return 0;
    }
    u8* own = (u8*)mem_alloc_zero(BRUSH_BUFFER_A_SIZE);
    if (!own) return -1;
    w->buffer_a = own;
    w->lent_by = 0;
    return 0;
}

// Record i, lent buffer A by worker i of the calling thread's pool when it
// has one; null when memory runs out.
BrushWorkRecord* work_record_make(u32 i)
{
    BrushWorkRecord* w = (BrushWorkRecord*)mem_alloc_zero(sizeof(BrushWorkRecord));
    if (!w) return nullptr;
    if (work_record_lend_a(w, i) != 0) {
        mem_free(w);
        return nullptr;
    }
    w->buffer_b = (u8*)mem_alloc_zero(BRUSH_BUFFER_B_SIZE);
    if (!w->buffer_b) {
        work_record_free(&w);
        return nullptr;
    }
    work_record_wire(w);
    return w;
}

} // namespace

int brush_work_records_alloc()
{
    brush_work_records_free();
    return brush_work_records_ready(job_pool() ? job_worker_count() : 1);
}

void brush_work_records_free()
{
    for (u32 i = 0; i < g_record_count; i++) {
        g_record_args[i] = nullptr;
        work_record_free(&g_records[i]);
    }
    g_record_count = 0;
    g_records_ready_serial = kNoSerial;
}

int brush_work_records_ready(u32 n) { return brush_work_records_ready_for(n, job_pool_serial()); }

int brush_work_records_ready_for(u32 n, u64 serial)
{
    if (n < 1) n = 1;
    if (n > THREAD_WORKER_MAX) return -1;
    if (serial != kNoSerial && g_records_ready_serial == serial && n <= g_record_count) return 0;
    g_records_ready_serial = kNoSerial;
    // Buffer A lent by a pool that has been stopped since (or replaced) is
    // freed memory, or, where the new pool was given the same address, that
    // pool's buffer, which other passes have written over: either way the
    // cache records in it are not this record's. Such a record takes its
    // buffer anew in place, so a stroke that holds the record keeps it.
    for (u32 i = 0; i < g_record_count; i++) {
        BrushWorkRecord* w = g_records[i];
        if (!w->lent_by || w->lent_by == serial) continue;
        if (work_record_lend_a(w, i) != 0) return -1;
        work_record_wire(w);
    }
    // Only records are added: the ones there may be in use by a stroke.
    while (g_record_count < n) {
        BrushWorkRecord* w = work_record_make(g_record_count);
        if (!w) return -1;
        g_records[g_record_count] = w;
        g_record_args[g_record_count] = w;
        g_record_count++;
    }
    g_records_ready_serial = serial;
    return 0;
}

u32 brush_work_record_count() { return g_record_count; }
BrushWorkRecord* brush_work_record(u32 worker) { return worker < g_record_count ? g_records[worker] : nullptr; }
void** brush_work_record_args() { return g_record_args; }

void brush_mix_caches_clear()
{
    for (u32 i = 0; i < g_record_count; i++)
        if (g_records[i])
            for (u32 k = 0; k < BRUSH_MIX_CACHES; k++) g_records[i]->mix[k].count = g_records[i]->mix[k].state = 0;
}

void* brush_node_alloc()
{
    void* node = g_node_pool ? dapool_alloc(g_node_pool) : nullptr;
    if (!node) err_abort();
    return node;
}

void brush_node_free(void* node)
{
    if (node) dapool_free(g_node_pool, node);
}

DabRaster* dab_raster_new()
{
    DabRaster* r = (DabRaster*)mem_alloc_zero(sizeof(DabRaster));
    if (!r) return nullptr;
    r->buffer = (u8*)mem_alloc_zero(8192);
    if (!r->buffer) {
        mem_free(r);
        return nullptr;
    }
    r->work.coverage = (u16*)r->buffer;
    r->work.second = (u16*)(r->buffer + 2048);
    r->work.max_plane = (u16*)(r->buffer + 4096);
    r->work.texture = r->buffer + 6144;
    r->work.mask = r->buffer + 7168;
    return r;
}

void dab_raster_free(DabRaster** var)
{
    DabRaster* r = *var;
    if (!r) return;
    *var = nullptr;
    mem_free(r->buffer);
    mem_free(r);
}

int brush_engine_init()
{
    g_started = true;
    if (brush_work_records_alloc() != 0) return -1;
    if (dab_pool_init() != 0) return -1;
    g_node_da = mem_da_create(NODE_BLOCK, 0, DA_FLAG_PAGES_4M | DA_FLAG_MODERATED);
    if (!g_node_da) return -1;
    g_node_pool = dapool_create(g_node_da, NODE_BLOCK, DAPOOL_BATCH);
    if (!g_node_pool) return -1;
    brush_dab_raster = dab_raster_new();
    if (!brush_dab_raster) return -1;
    brush_scratch_dab = dab_node_alloc_zero();
    return 0;
}

void brush_engine_term()
{
    if (!g_started) return;
    g_started = false;
    for (StrokeCopy*& c : brush_preview_copies) stroke_copy_free(&c);
    for (StrokeCopy*& c : brush_stroke_copies) stroke_copy_free(&c);
    for (BrushStroke*& s : brush_vector_strokes) mem_free_clear(&s);
    for (StrokeCopy*& c : brush_vector_copies) stroke_copy_free(&c);
    dab_raster_free(&brush_dab_raster);
    if (brush_scratch_dab) dab_node_free(brush_scratch_dab);
    brush_scratch_dab = nullptr;
    dapool_destroy(&g_node_pool);
    mem_da_destroy(&g_node_da);
    dab_pool_term();
    brush_work_records_free();
}

bool brush_engine_started() { return g_started; }

BrushToolRuntime* brush_tool_runtime_new() { return (BrushToolRuntime*)mem_alloc_zero(sizeof(BrushToolRuntime)); }

namespace {
void runtime_free_work(void* data)
{
    BrushToolRuntime* rt = (BrushToolRuntime*)data;
    stroke_materials_unbind(rt);
    mem_free(rt);
}
} // namespace

void brush_set_defer(BrushDeferFn defer) { g_defer = defer; }

void brush_tool_runtime_free(BrushToolRuntime** var)
{
    BrushToolRuntime* rt = *var;
    if (!rt) return;
    *var = nullptr;
    if (g_defer)
        g_defer(runtime_free_work, rt);
    else
        runtime_free_work(rt);
}
