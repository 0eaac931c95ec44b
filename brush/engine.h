// Brush engine start and stop: the memory the engine keeps for the program's
// lifetime (per-worker work records, the node pools, the copy tables, a
// scratch dab and the dab raster context) and the brush tool runtime object.
#pragma once

#include "brush/stroke.h"
#include "pixel/bitmask.h"
#include "pixel/brushcov.h"

#define BRUSH_MIX_CACHES 64
// Scratch memory per worker: buffer A holds the work planes and the cache
// records, buffer B the 64 cache slices.
#define BRUSH_BUFFER_A_SIZE (512u << 10)
#define BRUSH_BUFFER_B_SIZE (2u << 20)
#define BRUSH_MIX_SLICE_SIZE 0x4000u

// One cache of colours sampled by the mixing kinds; its head is cleared
// before each batch.
struct BrushMixCache {
    u32 count;
    u32 state;
    u8* slice; // 16 KB of buffer B
};

// The per-worker record of the tile passes. The head is what the coverage
// kernels read (rectangle, coverage buffer, second plane, max plane, paper or
// blot bytes in `texture`, brush-texture bytes in `mask`).
struct BrushWorkRecord : DabTileWork {
    u32 cover_state;       // scratch of the hooks
    u16* extended;         // 16-bit buffer of a blot dab rendered before resampling
    u16* resample;         // resampling scratch
    u8* spare;             // 8 KB, free for the per-form passes
    BrushMixCache* mix;    // BRUSH_MIX_CACHES records in buffer A
    u8* buffer_a;
    u8* buffer_b;
    // The serial (job_pool_serial) of the pool that lent buffer A, 0 when
    // the record owns it. A pool started later may lend buffers at the very
    // addresses of a stopped one's, so only the serial tells whether the
    // buffer, and the cache records in it, are still this record's.
    u64 lent_by;
    CoverageStats mix_sums; // colour sums the mixing kinds sample, per batch
};

// Buffer A layout (bytes). The 8 KB byte buffers also hold the rectangle
// variants of the texture fills (a rectangle up to 8 KB).
#define BRUSH_A_RESAMPLE 0x0u
#define BRUSH_A_EXTENDED 0x8000u  // 32 KB
#define BRUSH_A_PAPER 0x10000u    // 8 KB
#define BRUSH_A_TEXTURE 0x12000u  // 8 KB
#define BRUSH_A_SPARE 0x14000u    // 8 KB
#define BRUSH_A_MAX_PLANE 0x16000u
#define BRUSH_A_SECOND 0x17000u
#define BRUSH_A_COVERAGE 0x18000u
#define BRUSH_A_MIX 0x18800u
// Buffer B past the 64 cache slices: two colour tiles of work space of the
// Effect Pen and the water passes.
#define BRUSH_B_TILE_A 0x100000u
#define BRUSH_B_TILE_B 0x102000u

// A render context like a worker record with its own 8 KB work buffer (the
// brush-tip mask renders through it).
struct DabRaster {
    BrushWorkRecord work;
    u8* buffer;
};

// The brush tool's bound materials (filled by the material binding).
struct BrushToolRuntime {
    u32 form_category, form_id, form_scale;
    i32 form_width, form_height;
    u8 shape_32bit;
    u32 texture_category, texture_id, texture_scale;
    i32 texture_width, texture_height;
    // The darkest and lightest byte of the bound texture: inverting it
    // keeps the texture within that range.
    u8 texture_grey_min, texture_grey_max;
    // The bound materials' data, each held (one reference, dropped through
    // its release callback) so that the item may let go of it meanwhile; a
    // null release borrows the data.
    void* form_data;
    void* texture_data;
    void (*form_release)(void* data);
    void (*texture_release)(void* data);
    ScaledTexture* form_image;
    ScaledTexture* texture_image;
    // Brush shapes and scatter shapes: the asset's stamp tables (stamps per
    // group, stamp index -> group, stamp index -> image), stamp_total entries.
    u32 stamp_total;
    u32 stamp_counts[3];
    u8 stamp_map[15];
    u8 image_index[15];
};

#define BRUSH_COPY_TABLE 40
#define BRUSH_VECTOR_COPIES 64

// The engine's tables, valid between init and term.
extern StrokeCopy* brush_stroke_copies[BRUSH_COPY_TABLE];
extern StrokeCopy* brush_preview_copies[BRUSH_COPY_TABLE];
extern StrokeCopy* brush_vector_copies[BRUSH_VECTOR_COPIES];
extern BrushStroke* brush_vector_strokes[BRUSH_VECTOR_COPIES]; // linework slots (brush/lwrender.h)
extern DabNode* brush_scratch_dab;
extern DabRaster* brush_dab_raster;

// 0, or -1 at the first failure (what was made stays until term).
int brush_engine_init();
void brush_engine_term();
bool brush_engine_started();

// One record per worker of the calling thread's pool (1 without a pool),
// pointing into that worker's buffers; -1 when memory runs out. The old
// records are freed first (engine start).
int brush_work_records_alloc();
void brush_work_records_free();
// At least n records over the calling thread's current pool, before a pass
// with n workers. A record whose buffer A was lent by another pool than the
// current one (stopped since, or replaced) takes the current pool's buffer,
// or one of its own without it, and its cache records start empty; a record
// with a buffer of its own keeps it. Records are changed in place and only
// added, never moved: the argument array and the records a stroke or job
// holds stay where they are. 0, or -1 when memory runs out (what was done
// stays).
int brush_work_records_ready(u32 n);
// The same for the pool of the given serial (job_pool_serial of the calling
// thread, 0 for none), for a caller that has looked at the pool already.
int brush_work_records_ready_for(u32 n, u64 pool_serial);
u32 brush_work_record_count();
BrushWorkRecord* brush_work_record(u32 worker);
// The records as the per-worker argument array of a job.
void** brush_work_record_args();
// Clears the head of every cache record of every worker (before a batch).
void brush_mix_caches_clear();

// The second node pool: 1024-byte blocks for the engine's other small nodes.
void* brush_node_alloc();
void brush_node_free(void* node);

DabRaster* dab_raster_new();
void dab_raster_free(DabRaster** var);

BrushToolRuntime* brush_tool_runtime_new();
// Clears the caller's pointer. The object (and its two retained images) is
// freed through the deferral seam, so that it outlives every stroke that may
// still use the images; without a seam it is freed at once.
void brush_tool_runtime_free(BrushToolRuntime** var);
typedef void (*BrushDeferFn)(void (*work)(void*), void* data);
// The session manager installs its queue here (null: run at once).
void brush_set_defer(BrushDeferFn defer);
