// Per-worker tile work records.
#include "document/tilework.h"

#include <cstring>

#include "foundation/memaligned.h"
#include "pixel/tilepool.h"
#include "raster/vraster_cover.h"

namespace {

// Slots from g_count up are null between calls, because tilework_destroy clears the whole array
// and tilework_create fills it from index 0.
TileWorkRecord* g_records[TILEPOOL_MAX_WORKERS];
void* g_args[TILEPOOL_MAX_WORKERS];
i32 g_count;

constexpr size_t k_tile_bytes = 32 * 32 * 8;

void record_free(TileWorkRecord* r)
{
    if (!r) return;
    mem_aligned_free(r->coverage);
    mem_aligned_free(r->scratch);
    for (void* s : r->level_scratch) mem_aligned_free(s);
    // The destroy call takes the address of a typed pointer, so a local stands in for the void*
    // field; the field keeps its old value, which is harmless as the record goes next.
    auto* ctx = (CoverageContext*)r->raster;
    vraster_coverage_destroy(&ctx);
    mem_aligned_free(r);
}

TileWorkRecord* record_make(u32 worker)
{
    auto* r = (TileWorkRecord*)mem_aligned_alloc_zero(sizeof(TileWorkRecord));
    if (!r) return nullptr;
    r->worker = worker;
    r->target.worker = worker;
    r->target.alpha = 255;
    bool ok = (r->coverage = (u16*)mem_aligned_alloc_zero(32 * 32 * 2)) != nullptr;
    ok = ok && (r->scratch = mem_aligned_alloc_zero(k_tile_bytes)) != nullptr;
    // After a failed allocation the short circuit skips the later ones, and their fields stay null
    // from the zeroed record, so record_free can take a half-built record.
    for (void*& s : r->level_scratch) ok = ok && (s = mem_aligned_alloc_zero(k_tile_bytes)) != nullptr;
    // Coverage of shapes and lassos, one cell per tile.
    ok = ok && (r->raster = vraster_coverage_create(5, false)) != nullptr;
    if (!ok) {
        record_free(r);
        return nullptr;
    }
    return r;
}

} // namespace

int tilework_create(i32 n)
{
    // Runs before the range check, so a rejected n also drops the existing records.
    tilework_destroy();
    if (n < 1 || n > TILEPOOL_MAX_WORKERS) return -1;
    for (i32 i = 0; i < n; i++) {
        if (!(g_records[i] = record_make((u32)i))) {
            tilework_destroy();
            return -1;
        }
        g_args[i] = g_records[i];
        g_count = i + 1;
    }
    return 0;
}

void tilework_destroy()
{
    for (i32 i = 0; i < TILEPOOL_MAX_WORKERS; i++) {
        record_free(g_records[i]);
        g_records[i] = nullptr;
        g_args[i] = nullptr;
    }
    g_count = 0;
}

i32 tilework_count() { return g_count; }
TileWorkRecord* tilework_record(i32 index) { return index >= 0 && index < g_count ? g_records[index] : nullptr; }
// The array is static: its address survives a new tilework_create, but the record pointers in it
// do not.
void** tilework_args() { return g_args; }
