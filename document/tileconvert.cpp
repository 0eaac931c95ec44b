// Pixel format conversion of level sets.
#include "document/tilegrid.h"
#include "document/tileconvert.h"

#include "foundation/job.h"
#include "pixel/pixel_format.h"

namespace {

// The target format's converter from the source format; null when there is
// no direct one.
PfRowConvert converter(const PixelFormat* to, const PixelFormat* from)
{
    switch (from->format_id) {
    case PF_FORMAT_COLOR16X4: return to->from_color16x4;
    case PF_FORMAT_DUAL16X2: return to->from_dual16;
    default: return to->from_mono16;
    }
}

// Copies every tile of old into g converted; false when a block could not
// be taken (what was converted stays in g for its destruction).
bool convert_grid(TileGrid* g, const TileGrid* old)
{
    const PixelFormat* from = old->format;
    const PixelFormat* to = g->format;
    PfRowConvert conv = converter(to, from);
    if (!conv) return false;
    const u32 n = job_worker_count() ? job_worker_count() : 1;
    for (i32 r = old->top; r < old->bottom; r++)
        for (i32 c = old->left; c < old->right; c++) {
            if (r < g->top || r >= g->bottom || c < g->left || c >= g->right) continue;
            const u8 state = old->flag_plane[r][c] & TILE_STATE_MASK;
            const u64 slot = old->slot_plane[r][c];
            if (state && !tilegrid_row_make(g, r)) return false;
            if (state == TILE_SOLID) {
                u64 value = 0;
                conv(&value, &slot, 1);
                if (value) {
                    g->slot_plane[r][c] = value;
                    g->flag_plane[r][c] = TILE_SOLID;
                }
            } else if (state == TILE_BLOCK) {
                const u32 owner = (u32)job_stripe_owner((i32)n, r);
                void* block = to->tile_alloc(owner);
                if (!block) return false;
                conv(block, (const void*)(uintptr_t)slot, 1024);
                g->slot_plane[r][c] = (u64)(uintptr_t)block;
                g->flag_plane[r][c] = TILE_BLOCK;
                if (g->refcount_plane) g->refcount_plane[r][c] = 1;
            }
        }
    return true;
}

} // namespace

int tilegrid_set_convert_into(TileGrid** out, TileGrid* const* set, u32 type, u32 depth)
{
    const PixelFormat* to = pixel_format_for(type, depth);
    if (!set[0] || !to || !set[0]->format || set[0]->format == to) return 0;
    if (tilegrid_set_create(out, depth, type, nullptr, set, 0) != 0) return -1;
    for (u32 l = 0; l < TILEGRID_LEVELS; l++) {
        if (!set[l] || !out[l]) continue;
        out[l]->effect_format = nullptr; // the render set-up chooses it for the new format
        if (!convert_grid(out[l], set[l])) {
            tilegrid_set_destroy(out);
            return -1;
        }
    }
    return 0;
}

int tilegrid_set_convert(TileGrid** set, u32 type, u32 depth)
{
    TileGrid* made[TILEGRID_LEVELS] = {};
    if (tilegrid_set_convert_into(made, set, type, depth) != 0) return -1;
    if (made[0]) tilegrid_set_replace(set, made);
    return 0;
}
