// View render records: creation and release, the level set, the DPI, the
// plane modes and the outline and overlay switches.
#include "view/viewrender.h"

#include <cstring>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/disp.h"
#include "view/image32.h"
#include "view/overlay.h"
#include "view/viewjob.h"
#include "view/viewsample.h"

namespace {

constexpr i32 k_region_initial = 512;
// The tap builder stages 256 entries of 128 bytes from offset 128 KB, then packs them from the
// start of the table, so the size must stay above 160 KB.
constexpr size_t k_tap_table_size = 256u << 10;

// Outline switch masks.
constexpr u32 k_outline_hidden = 0x10000, k_outline_still = 0x8000;

struct OutlineJob {
    ViewRender* render;
    u32 mask;
};

// Rows of the visible tiles owned by this runner's pools.
void outline_switch_worker(i32 count, i32 index, void* data, void*)
{
    const OutlineJob& job = *static_cast<OutlineJob*>(data);
    DisplayTileMap* m = job.render->map;
    const Rect& v = m->visible_tiles;
    for (i32 ty = v.top; ty < v.bottom; ty++) {
        // A tile record goes back to the pool of its row, so each row is left to the one runner
        // that owns it.
        if (!view_job_owns_row(count, index, ty)) continue;
        for (i32 tx = v.left; tx < v.right; tx++) {
            const i32 i = tilemap_index(m, tx, ty);
            if (job.mask & k_outline_still && m->flags[i] & DTILE_OUTLINE) {
                m->flags[i] &= (u8)~DTILE_OUTLINE;
                if (DisplayTile* t = m->tile[i]) {
                    // Bit 15 is the outline; the lower bits are overlay planes that must survive.
                    // Planes of 0x8004 become 0x0004 and the record stays, while 0x8000 becomes 0
                    // and the tile is dropped, which restores its saved base.
                    t->planes &= 0x7FFF;
                    if (!t->planes) view_tile_drop(job.render, m, tx, ty);
                }
            }
            if (job.mask & k_outline_hidden && m->sel[i]) std::memset(m->sel[i], 0, 32);
        }
    }
    // The loop above reaches visible tiles only. This one clears the bits of whole blocks, 8192
    // bytes each, and here the work is shared out by block row.
    if (job.mask & k_outline_hidden)
        for (i32 by = m->blocks.top; by < m->blocks.bottom; by++) {
            if (!view_job_owns_row(count, index, by)) continue;
            for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) {
                DisplayBlock* b = *tilemap_block_at(m, bx, by);
                // The values 0 and 1 are markers, not blocks, and must not be dereferenced.
                if (b > VIEW_BLOCK_OUTSIDE) std::memset(b->sel, 0, VIEW_BLOCK_TILES * VIEW_BLOCK_TILES * 32);
            }
        }
}

void view_outline_apply(ViewRender* r)
{
    u32 mask = 0;
    if (!r->outline_shown) mask |= k_outline_hidden;
    if (!r->outline_animated) mask |= k_outline_still;
    // With both switches on there is nothing to remove; this function never draws an outline.
    if (!mask || !r->map || rect_is_empty(&r->map->visible_tiles)) return;
    OutlineJob job = {r, mask};
    view_job_run(outline_switch_worker, &job);
}

} // namespace

void view_render_set_dpi(ViewRender* r, i32 dpi)
{
    if (!r || dpi <= 0) return;
    // Both factors are 8.8 fixed point, truncated: 96 gives 256 and 256, 144 gives 384 and 170.
    r->dpi_scale = dpi * 256 / 96;
    r->dpi_inverse = 24576 / dpi;
}

void view_render_set_levels(ViewRender* r, Image32* const* levels)
{
    if (!r) return;
    for (i32 i = 0; i < VIEW_LEVELS; i++) r->levels[i] = levels ? levels[i] : nullptr;
    // The levels handed over before may be freed now: a sampler set up
    // reads the new ones from here on.
    if (r->level_image) view_sampler_take_level(r);
}

ViewRender* view_render_create(i32 kind, Image32* const* levels, i32 dpi)
{
    auto* r = static_cast<ViewRender*>(mem_alloc_zero(sizeof(ViewRender)));
    if (!r) return nullptr;
    r->kind = kind;
    view_render_set_dpi(r, dpi);
    // Each allocation is tried only if the one before it succeeded, so testing the last pointer
    // covers the whole chain. The zeroed record lets view_render_free release a partial one.
    r->sampler = static_cast<ViewResampleParams*>(mem_alloc_zero(sizeof(ViewResampleParams)));
    r->taps = r->sampler ? static_cast<u8*>(mem_alloc_zero(k_tap_table_size)) : nullptr;
    r->region = r->taps ? mem_alloc(k_region_initial) : nullptr;
    if (r->region) r->region_capacity = k_region_initial;
    if (r->region) r->map = tilemap_new(1, 1);
    if (r->map) r->spare = tilemap_new(1, 1);
    if (r->spare) r->overlays = overlay_set_new();
    if (r->overlays) r->overlays_staged = overlay_set_new();
    if (!r->overlays_staged) {
        view_render_free(&r);
        return nullptr;
    }
    r->sampler->footprints = r->taps;
    view_render_set_levels(r, levels);
    for (u8& m : r->plane_mode) m = 1;
    r->layout_stale = 1;
    r->geometry_pending = 1;
    return r;
}

// The level images are borrowed and are not released here. The caller's pointer is cleared; a null
// record is accepted, but var itself must be valid.
void view_render_free(ViewRender** var)
{
    ViewRender* r = *var;
    if (!r) return;
    mem_free_clear(&r->taps);
    mem_free_clear(&r->sampler);
    r->region_capacity = 0;
    mem_free_clear(&r->region);
    tilemap_free(&r->map);
    tilemap_free(&r->spare);
    overlay_set_free(&r->overlays);
    overlay_set_free(&r->overlays_staged);
    mem_free(r);
    *var = nullptr;
}

void overlay_set_mode(ViewRender* r, i32 list, i32 mode)
{
    if (!r || list < 0 || list >= VIEW_PLANES) return;
    // Modes other than 1 and 2 are stored as 0.
    r->plane_mode[list] = (u8)(mode == 1 || mode == 2 ? mode : 0);
}

bool view_set_selection_outline(ViewRender* r, u8 shown, u8 active, u8 has_selection)
{
    if (!r) return false;
    // Animation needs all three inputs: shown and active without a selection gives s = 1, a = 0.
    const u8 s = shown ? 1 : 0, a = shown && active && has_selection ? 1 : 0;
    if (s == r->outline_shown && a == r->outline_animated) return false;
    r->outline_shown = s;
    r->outline_animated = a;
    // This only takes away what was switched off. Newly shown selection bits come from the kernel
    // that view_compose_setup chooses by outline_shown.
    view_outline_apply(r);
    return true;
}

void view_set_overlays_shown(ViewRender* r, u8 on)
{
    // Reduced to 0 or 1 so that the comparison with the stored switch holds for any nonzero input.
    on = on ? 1 : 0;
    if (!r || on == r->overlays_shown) return;
    r->overlays_shown = on;
    if (on) {
        view_overlays_show_all(r);
        return;
    }
    // Off: the lists go, and every display tile of the visible area with
    // them, its base restored.
    for (i32 n = 0; n < OVERLAY_LISTS; n++) {
        if (r->overlays) overlay_clear(r->overlays, n);
        if (r->overlays_staged) overlay_clear(r->overlays_staged, n);
    }
    view_overlays_drop_all(r);
}

u8 view_overlays_shown(const ViewRender* r) { return r ? r->overlays_shown : 0; }

u32 view_render_surround(const ViewRender* r)
{
    // Only level 0 is consulted, even when the sampler reads another level.
    return r && r->levels[0] ? r->levels[0]->fill : 0xF0F0F0;
}
