// Per-tile slot replacement, writable blocks and uniform collapse.
#include "document/tileaccess.h"

#include "document/tilegrid.h"
#include "pixel/pixel_format.h"

u32 tile_write_access_discard(u64* slot, u32 flags, bool partial, u64 value, const PixelFormat* pf, u32 worker)
{
    const u32 state = flags & TILE_STATE_MASK;
    if (!partial) {
        if (state == TILE_BLOCK) {
            pf->tile_free(worker, (void*)(uintptr_t)*slot);
            flags |= TILE_CHANGED;
        } else if (*slot != value) {
            flags |= TILE_CHANGED;
        }
        flags &= ~TILE_STATE_MASK;
        *slot = value;
        if (value) flags |= TILE_SOLID;
        return flags | TILE_LEVELS_DIRTY;
    }
    if (state == TILE_BLOCK) return flags | TILE_LEVELS_DIRTY;
    const u64 old = state == TILE_SOLID ? *slot : 0;
    void* block = pf->tile_take(worker);
    bool zeroed = block != nullptr;
    if (!block) block = pf->tile_alloc(worker);
    if (!block) {
        // No memory: the tile shows the constant pixel and the work goes on.
        *slot = pf->constant_pixel;
        return (flags & ~TILE_STATE_MASK) | TILE_SOLID | TILE_LEVELS_DIRTY;
    }
    if (old || !zeroed) pf->fill_tile(block, old);
    *slot = (u64)(uintptr_t)block;
    return (flags & ~TILE_STATE_MASK) | TILE_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY;
}

u32 tile_collapse_uniform(u32 worker, const PixelFormat* pf, u32 flags, u64* slot)
{
    if ((flags & TILE_STATE_MASK) != TILE_BLOCK) return flags;
    void* block = (void*)(uintptr_t)*slot;
    if (!pf->is_uniform(block, 1024)) return flags;
    const u64 v = pf->get_pixel(block, 0);
    pf->tile_free(worker, block);
    *slot = v;
    flags = (flags & ~TILE_STATE_MASK) | TILE_CHANGED;
    return v ? flags | TILE_SOLID : flags;
}
