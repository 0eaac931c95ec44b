// Per-tile slot replacement, writable blocks and uniform collapse.
#include "document/tileaccess.h"

#include "document/tilegrid.h"
#include "foundation/err.h"
#include "pixel/pixel_format.h"

namespace {

// Switches a tile's slot between nothing, a solid pixel value and a pointer to a pixel block; the
// state bits of the flag byte tell which. The three slot operations change the slot in place but
// return the flags, so until the caller stores them the old flags misdescribe the slot.
// tile_write_access sets the old content aside in a kept slot first, while
// tile_write_access_discard overwrites or frees it. tile_collapse_uniform turns a finished block
// back into a value.
inline void* block_of(u64 slot) { return (void*)(uintptr_t)slot; }
inline u64 slot_of(void* block) { return (u64)(uintptr_t)block; }
// Zero gets no state bits, so a tile cleared to 0 reads as empty and not as solid.
inline u32 state_of_value(u64 value) { return value ? TILE_SOLID : 0; }

// A private block holding value everywhere. A pre-zeroed block needs no fill
// for 0; one from the primary pool always does.
void* block_filled(const PixelFormat* pf, u32 worker, u64 value)
{
    void* b = pf->tile_take(worker);
    if (b) {
        if (value) pf->fill_tile(b, value);
        return b;
    }
    b = pf->tile_alloc(worker);
    if (!b) err_abort();
    pf->fill_tile(b, value);
    return b;
}

} // namespace

void* tile_block_copied(const PixelFormat* pf, u32 worker, const void* from)
{
    void* b = pf->tile_take(worker);
    // Either pool will do without a fill, since the copy overwrites the block's old content.
    if (!b) b = pf->tile_alloc(worker);
    if (!b) err_abort();
    pf->copy_tile(b, from);
    return b;
}

u32 tile_write_access(u64* slot, u64* kept, u32 flags, bool need_block, u64 value, const PixelFormat* pf, u32 worker)
{
    const bool has_block = (flags & TILE_STATE_MASK) == TILE_BLOCK;
    // Stays 0 for a block too, whose slot is a pointer and must not be compared or filled as a
    // pixel.
    const u64 old_value = (flags & TILE_STATE_MASK) == TILE_SOLID ? *slot : 0;
    const u32 rest = flags & ~TILE_STATE_MASK;
    if (!(flags & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE))) {
        // First touch: the old content is kept exactly once.
        *kept = has_block ? *slot : old_value;
        if (has_block) {
            if (need_block) {
                // The copy carries the same pixels: nothing changed yet.
                *slot = slot_of(tile_block_copied(pf, worker, block_of(*kept)));
                return flags | TILE_KEPT_BLOCK | TILE_LEVELS_DIRTY;
            }
            *slot = value;
            // The old block is not freed here: its pointer now lives in *kept.
            return rest | state_of_value(value) | TILE_KEPT_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY;
        }
        if (need_block) {
            *slot = slot_of(block_filled(pf, worker, old_value));
            return rest | TILE_BLOCK | TILE_KEPT_VALUE | TILE_CHANGED | TILE_LEVELS_DIRTY;
        }
        *slot = value;
        // With a solid 5 overwritten by 5, TILE_KEPT_VALUE is set but TILE_CHANGED is not;
        // overwritten by 0, the tile becomes empty and changed.
        return rest | state_of_value(value) | TILE_KEPT_VALUE | (value != old_value ? TILE_CHANGED : 0) |
               TILE_LEVELS_DIRTY;
    }
    // Touched before in this operation: the slot's block, if any, is private.
    if (has_block) {
        if (need_block) return flags | TILE_LEVELS_DIRTY;
        // Must come before the slot is overwritten, which holds the pointer; the content in *kept
        // is untouched.
        pf->tile_free(worker, block_of(*slot));
        *slot = value;
        return rest | state_of_value(value) | TILE_CHANGED | TILE_LEVELS_DIRTY;
    }
    if (need_block) {
        *slot = slot_of(block_filled(pf, worker, old_value));
        // The kept bit set by the first touch survives in rest, so *kept still describes the
        // content before the operation.
        return rest | TILE_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY;
    }
    *slot = value;
    return rest | state_of_value(value) | (value != old_value ? TILE_CHANGED : 0) | TILE_LEVELS_DIRTY;
}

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
    // Skipped just for a pre-zeroed block standing in for an empty tile.
    if (old || !zeroed) pf->fill_tile(block, old);
    *slot = (u64)(uintptr_t)block;
    return (flags & ~TILE_STATE_MASK) | TILE_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY;
}

u32 tile_collapse_uniform(u32 worker, const PixelFormat* pf, u32 flags, u64* slot)
{
    if ((flags & TILE_STATE_MASK) != TILE_BLOCK) return flags;
    void* block = (void*)(uintptr_t)*slot;
    if (!pf->is_uniform(block, 1024)) return flags;
    // Read before the block goes back to the pool; any pixel would do, as all are equal.
    const u64 v = pf->get_pixel(block, 0);
    pf->tile_free(worker, block);
    *slot = v;
    flags = (flags & ~TILE_STATE_MASK) | TILE_CHANGED;
    return v ? flags | TILE_SOLID : flags;
}
