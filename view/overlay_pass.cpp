// The overlay pass of the render operations. Overlay lists and the selection
// outline are scheduled as work entries per tile row; a job then rasterises
// the scheduled lists (one rasteriser per worker at a time), meets at a
// barrier, and each worker takes its own tile rows: it sweeps the coverage
// into the display tiles' planes, computes the outline masks and composes
// every tile whose composition changed over its saved base picture.
#include <cstring>

#include "foundation/dapool.h"
#include "foundation/job.h"
#include "pixel/misc.h"
#include "raster/spanfill.h"
#include "raster/vraster.h"
#include "raster/vraster_cover.h"
#include "view/overlay.h"
#include "view/viewjob.h"
#include "view/viewrender.h"

namespace {

// One block on run_pass's stack, shared by the workers of a pass. The settings are filled in
// before the workers start and the barrier begins at 0.
struct PassJob {
    ViewRender* r;
    Rect rect;          // tiles
    // Flags that make compose_row redraw a tile even if its planes did not change;
    // view_outline_step passes DTILE_OUTLINE to move the dashes.
    u8 bits;            // compose bits
    // False when no list has to be redrawn, or when the scheduled entries belong to the staged
    // set.
    bool rasterise;     // set A's pending entries are rasterised first
    i32 sampled;        // 0 nothing sampled, 1 the tiles flagged 0x10 or 0x80, 2 every tile
    volatile i32 barrier;
};

// One per call of pass_worker. The coverage context is borrowed from the worker's slot and may be
// null; work_planes then removes old planes but draws none.
struct Worker {
    PassJob* job;
    CoverageContext* cov;
};

// Work entries keep this as a plain pointer and pass_worker casts it back, so each scheduled
// function must have exactly this signature.
typedef void (*WorkFn)(Worker& w, i32 ty, const DisplayTileWork& e);

constexpr i64 k_inline_tiles = 256;

// Stand for a tile without selection bits and for a unit without cells, so the routines that read
// them need no null case.
const u16 k_no_bits[16] = {};
const u32 k_no_flags[span_unit] = {};
const AreaCoverCell k_no_cells[span_unit * span_unit] = {};

// Coverage through a straight line: the plane gets exactly the swept area.
const u16* linear_curve()
{
    static u16 table[1024];
    // A local static is initialised once even when several workers arrive together, and the late
    // ones wait until the table is filled.
    static const bool made = [] {
        vraster_coverage_curve(table, 0);
        return true;
    }();
    (void)made;
    return table;
}

// Overlay colours are straight ARGB; planes hold premultiplied colour.
u32 premultiply(u32 argb)
{
    const u32 a = argb >> 24;
    u32 out = a << 24;
    // The loop stops below the alpha byte, which is already in place. Adding 127 rounds to
    // nearest: 0x80FF0000 has alpha 128, red becomes (255 * 128 + 127) / 255 = 128, and the result
    // is 0x80800000.
    for (i32 c = 0; c < 24; c += 8) out |= ((((argb >> c) & 0xFF) * a + 127) / 255) << c;
    return out;
}

// Planes are taken from and returned to the pool of their row's owner, so the ty given when
// freeing must be the one used when allocating.
Dapool* row_pool(i32 ty) { return view_module.tile_pools[view_tile_owner(ty)]; }

// Null means that no record could be had; the map entry then stays null and the callers skip the
// tile.
DisplayTile* tile_ensure(DisplayTileMap* m, i32 tx, i32 ty)
{
    DisplayTile*& t = m->tile[tilemap_index(m, tx, ty)];
    if (!t) t = display_tile_take(ty);
    return t;
}

// A new plane is zeroed together with its mask because drawing blends onto what is there. On
// failure the tile's plane bits are untouched, so they never name a plane that does not exist.
u8* plane_ensure(DisplayTile* t, i32 n, i32 ty)
{
    if (!t->plane[n]) {
        auto* p = static_cast<u8*>(dapool_alloc(row_pool(ty)));
        if (!p) return nullptr;
        std::memset(p, 0, VIEW_TILE_BLOCK_SIZE);
        std::memset(t->plane_mask[n], 0, 32);
        t->plane[n] = p;
    }
    t->planes |= (u16)(1u << n);
    return t->plane[n];
}

// A record taken for a plane the pool could not give holds nothing: it goes
// back at once rather than waiting, empty, for the tile's next composition.
void tile_release_idle(DisplayTileMap* m, i32 tx, i32 ty)
{
    DisplayTile*& t = m->tile[tilemap_index(m, tx, ty)];
    // Bit 15 of planes is the outline, so this test also keeps a record that holds just an
    // outline. A saved base must stay too, as it is needed to restore the picture.
    if (!t || t->planes || t->base_saved) return;
    display_tile_return(t, ty);
    t = nullptr;
}

// Block, mask and bit go together so that they keep agreeing. The record itself stays, even if now
// empty, because compose_row still needs its saved base.
void plane_drop(DisplayTile* t, i32 n, i32 ty)
{
    if (t->plane[n]) dapool_free(row_pool(ty), t->plane[n]);
    t->plane[n] = nullptr;
    std::memset(t->plane_mask[n], 0, 32);
    t->planes &= (u16) ~(1u << n);
}

// Every pixel of the plane that holds something gets its occupancy bit.
void plane_mask_update(DisplayTile* t, i32 n)
{
    // The mask is rebuilt from the pixels rather than added to. A pixel at x = 3 sets 0x0008 in
    // its row's word.
    const u32* p = reinterpret_cast<const u32*>(t->plane[n]);
    u16* mask = reinterpret_cast<u16*>(t->plane_mask[n]);
    for (i32 y = 0; y < VIEW_TILE; y++) {
        u32 bits = 0;
        for (i32 x = 0; x < VIEW_TILE; x++)
            if (p[y * VIEW_TILE + x]) bits |= 1u << x;
        mask[y] = (u16)bits;
    }
}

// A unit the entry does not cover still carries its cover to the right.
bool carry_through(i32 carries[span_unit], const u32* flags, const AreaCoverCell* cells)
{
    bool any = false;
    for (i32 i = 0; i < span_unit; i++) {
        // The flag bits tell which cells hold a value; the others are not read. The sum is made
        // unsigned so that it wraps instead of overflowing a signed integer.
        for (i32 j = 0; j < span_unit; j++)
            if (flags[i] >> j & 1) carries[i] = (i32)((u32)carries[i] + (u32)cells[i * span_unit + j].cover);
        any |= carries[i] != 0;
    }
    return any;
}

// The first flag says that the tile has planes; the second makes compose_row pick it up in this
// pass.
void mark_plane(DisplayTileMap* m, i32 tx, i32 ty) { m->flags[tilemap_index(m, tx, ty)] |= DTILE_PLANES | DTILE_RECOMPOSE; }

// An image entry of the row: an 8-bit coverage image ("PD") tinted with the
// item's colour, or a bitmap ("BM") that only gives the tiles an empty plane.
void image_copy(DisplayTileMap* m, i32 ty, const DisplayTileWork& e, const OverlayItem* it)
{
    const auto* img = static_cast<const u8*>(overlay_image_of(it));
    if (!img) return;
    Rect placed;
    // The rectangle is written into the point when the list is rasterised, so this may run only
    // after that. It is copied as bytes because the storage is declared as doubles.
    std::memcpy(&placed, &it->point[1], sizeof placed);
    const bool coverage = (img[0] | img[1] << 8) == 0x4450;
    const i32 w = placed.right - placed.left;
    const u32 colour = premultiply(it->colour);
    const i32 y0 = ty * VIEW_TILE > placed.top ? ty * VIEW_TILE : placed.top;
    const i32 y1 = (ty + 1) * VIEW_TILE < placed.bottom ? (ty + 1) * VIEW_TILE : placed.bottom;
    if (y1 <= y0) return;
    // The left edge rounds down and the right edge up to whole tiles: pixels 20 to 50 touch tiles
    // 1 to 3, with 4 as the exclusive end.
    const i32 first = placed.left >> 4, end = (placed.right + 15) >> 4;
    for (i32 tx = first > e.x0 ? first : e.x0; tx < (end < e.x1 ? end : e.x1); tx++) {
        DisplayTile* t = tile_ensure(m, tx, ty);
        u8* plane = t ? plane_ensure(t, e.list, ty) : nullptr;
        if (!plane) {
            tile_release_idle(m, tx, ty);
            continue;
        }
        mark_plane(m, tx, ty);
        // A bitmap stops here, after its tile got a plane and was marked.
        if (!coverage) continue;
        const i32 x0 = tx * VIEW_TILE > placed.left ? tx * VIEW_TILE : placed.left;
        const i32 x1 = (tx + 1) * VIEW_TILE < placed.right ? (tx + 1) * VIEW_TILE : placed.right;
        for (i32 y = y0; y < y1; y++) {
            // The coverage bytes start after 8 header bytes, one per pixel, in rows of exactly the
            // placed width without padding.
            const u8* src = img + 8 + (size_t)(y - placed.top) * w;
            u32* dst = reinterpret_cast<u32*>(plane) + (y & 15) * VIEW_TILE;
            for (i32 x = x0; x < x1; x++) {
                const u32 k = src[x - placed.left];
                if (!k) continue;
                u32 s = 0;
                // The colour is already premultiplied, so alpha is scaled by the coverage along
                // with the other three channels.
                for (i32 c = 0; c < 32; c += 8) s |= ((((colour >> c) & 0xFF) * k + 127) / 255) << c;
                const u32 d = dst[x & 15], keep = 255 - (s >> 24);
                u32 o = 0;
                for (i32 c = 0; c < 32; c += 8) {
                    // Source over destination. With source alpha 128 over an opaque pixel, keep is
                    // 127 and the sum is 128 + 127 = 255. The two parts are rounded separately,
                    // hence the limit below.
                    const u32 v = ((s >> c) & 0xFF) + (((d >> c) & 0xFF) * keep + 127) / 255;
                    o |= (v > 255 ? 255 : v) << c;
                }
                dst[x & 15] = o;
            }
        }
        plane_mask_update(t, e.list);
    }
}

// Plane sweep of list n over tiles [x0, x1) of row ty.
void work_planes(Worker& w, i32 ty, const DisplayTileWork& e)
{
    // The list's old planes are dropped first, then whatever the rasteriser holds for this row is
    // drawn. An entry without a rasteriser thus erases the list from its tiles.
    ViewRender* r = w.job->r;
    DisplayTileMap* m = r->map;
    const i32 n = e.list;
    for (i32 tx = e.x0; tx < e.x1; tx++) {
        const i32 i = tilemap_index(m, tx, ty);
        DisplayTile* t = m->tile[i];
        if (!t || !(m->flags[i] & DTILE_PLANES) || !(t->planes & (1u << n))) continue;
        plane_drop(t, n, ty);
        // Set even if nothing is drawn again, since the base picture must come back where the old
        // plane was.
        m->flags[i] |= DTILE_RECOMPOSE;
    }
    // These exits must stay below the loop above; otherwise an emptied list would remain on
    // screen.
    auto* rast = static_cast<VectorRasteriser*>(e.data);
    if (!rast || vraster_failed(rast) || !w.cov || vraster_coverage_prepare(w.cov, rast)) return;
    const u16* curve = linear_curve();
    i32 ux0 = 0, ux1 = 0;
    BucketEntry* b = vraster_row_begin(rast, w.cov, ty, &ux0, &ux1);
    while (b) {
        // Images travel through the rasteriser as rectangle entries tagged with their item. They
        // take their turn among the swept shapes, which keeps the drawing order within the list.
        if (vraster_entry_is_rect(b)) {
            image_copy(m, ty, e, reinterpret_cast<const OverlayItem*>(vraster_entry_tag(b)));
            b = b->next;
            continue;
        }
        u8 mode = 0;
        i32 paint = 0;
        b = vraster_sweep_surface(rast, w.cov, ty, ux0, ux1, b, &mode, &paint);
        const u32 colour = premultiply((u32)paint);
        // One running cover per pixel row, started afresh for each surface so that no shape leaks
        // into the next.
        i32 carries[span_unit] = {};
        bool carry = false;
        for (i32 u = 0; u < ux1 - ux0; u++) {
            const bool has = vraster_unit_has_cells(w.cov, u);
            // A unit without edges still has to be filled when a shape opened to its left and has
            // not closed yet.
            if (!has && !carry) continue;
            const u32* flags = has ? w.cov->units[u].flags : k_no_flags;
            const AreaCoverCell* cells = has ? w.cov->units[u].cells : k_no_cells;
            const i32 tx = ux0 + u;
            // Units outside the entry's columns get no tile, but their cover must still be added,
            // or the tiles to their right would be filled wrongly.
            DisplayTile* t = tx >= e.x0 && tx < e.x1 ? tile_ensure(m, tx, ty) : nullptr;
            u8* plane = t ? plane_ensure(t, n, ty) : nullptr;
            if (!plane) {
                if (t) tile_release_idle(m, tx, ty);
                // Also reached when memory ran out: this tile stays without the shape while the
                // rest of the row is drawn correctly.
                carry = carry_through(carries, flags, cells);
                continue;
            }
            carry = span_fill_unit(reinterpret_cast<u32*>(plane), carries, flags, cells, colour, 256,
                                   has ? (u32)span_unit_has_cells : 0u, VIEW_TILE, curve) != 0;
            plane_mask_update(t, n);
            mark_plane(m, tx, ty);
        }
        // Called once per swept surface, not once per row; image entries pass it by.
        vraster_row_end(rast, w.cov, ux1 - ux0);
    }
}

// A tile beyond the map or without a selection block reads as unselected, so outline_tiles can ask
// for neighbours without checking the edges.
const u16* sel_bits(const DisplayTileMap* m, i32 tx, i32 ty)
{
    if (tx < m->tiles.left || tx >= m->tiles.right || ty < m->tiles.top || ty >= m->tiles.bottom) return k_no_bits;
    const u8* p = m->sel[tilemap_index(m, tx, ty)];
    return p ? reinterpret_cast<const u16*>(p) : k_no_bits;
}

void outline_tiles(Worker& w, i32 ty, const DisplayTileWork& e, bool marked)
{
    DisplayTileMap* m = w.job->r->map;
    for (i32 tx = e.x0; tx < e.x1; tx++) {
        const i32 i = tilemap_index(m, tx, ty);
        if (marked && !(m->flags[i] & DTILE_OUTLINE_NEW)) continue;
        u16 out[16];
        // Whether a border pixel belongs to the outline depends on the pixel across the border, so
        // the four neighbours are read too. They may lie in another worker's rows; the pass does
        // not write selection bits.
        const bool any = outline_block16(out, sel_bits(m, tx, ty), sel_bits(m, tx, ty - 1), sel_bits(m, tx, ty + 1),
                                         sel_bits(m, tx - 1, ty), sel_bits(m, tx + 1, ty)) != 0;
        // A record is created only for a tile that really has an outline; a tile without one
        // merely loses what an existing record held.
        if (any) {
            DisplayTile* t = tile_ensure(m, tx, ty);
            if (!t) continue;
            std::memcpy(t->outline_mask, out, 32);
            t->planes |= 0x8000;
            m->flags[i] |= DTILE_OUTLINE | DTILE_RECOMPOSE;
        } else if (DisplayTile* t = m->tile[i]) {
            t->planes &= 0x7FFF;
            std::memset(t->outline_mask, 0, 32);
            // The redraw flag is set although nothing is left to draw, so that the base picture
            // replaces the old dashes.
            m->flags[i] = (u8)((m->flags[i] | DTILE_RECOMPOSE) & ~DTILE_OUTLINE);
        }
    }
}

// A work entry has no room for the choice between all and marked tiles, so each has its own
// function.
void work_outline_all(Worker& w, i32 ty, const DisplayTileWork& e) { outline_tiles(w, ty, e, false); }
void work_outline_marked(Worker& w, i32 ty, const DisplayTileWork& e) { outline_tiles(w, ty, e, true); }

u8* tile_pixels(const ViewRender* r, DisplayTileMap* m, i32 tx, i32 ty, i32* stride)
{
    DisplayBlock* b = *tilemap_block_at(m, tx >> 4, ty >> 4);
    // Null and the low marker pointers stand for a block without pixels and are caught by one
    // comparison.
    if (b <= VIEW_BLOCK_OUTSIDE) return nullptr;
    i32 s;
    u32* p = view_block_pixels(r, b, &s);
    *stride = s * 4;
    // A block is 16 by 16 tiles and s counts pixels, not bytes. With s = 256, tile column 3 of
    // tile row 2 starts at 2 * 16 * 256 + 3 * 16 = pixel 8240.
    return reinterpret_cast<u8*>(p + (ptrdiff_t)(ty & 15) * VIEW_TILE * s + (tx & 15) * VIEW_TILE);
}

// Composes the tiles of row ty whose composition changed and gives every
// tile with a record its flags again; records left without planes or an
// outline go back to the pool.
void compose_row(const PassJob& job, DisplayTileMap* m, i32 ty, i32 x0, i32 x1)
{
    ViewRender* r = job.r;
    // Tiles sampled in this operation carry 0x10 or 0x80; only then is their
    // saved base out of date. Elsewhere 0x10 only waits for the paint, and
    // the base must come back before the overlays are drawn again.
    const u8 fresh = DTILE_CHANGED | DTILE_SAMPLE;
    // Without sampling, the two fresh flags are masked out even if the job's bits name them. The
    // outline step, for example, tests just the outline and recompose flags.
    const u8 test = (u8)((job.bits | DTILE_RECOMPOSE | (job.sampled ? fresh : 0)) & (job.sampled ? 0xFF : ~fresh));
    for (i32 g = x0; g < x1; g += 16) {
        const i32 end = g + 16 < x1 ? g + 16 : x1;
        u8 any = 0;
        // The flags of 16 tiles are joined first, so a stretch without changes is passed over
        // after one test.
        for (i32 tx = g; tx < end; tx++) any |= m->flags[tilemap_index(m, tx, ty)];
        if (!(any & test)) continue;
        for (i32 tx = g; tx < end; tx++) {
            const i32 i = tilemap_index(m, tx, ty);
            DisplayTile* t = m->tile[i];
            if (!t) continue;
            u8& f = m->flags[i];
            if (f & test) {
                i32 stride;
                u8 cf = f;
                // Only the copy handed to the composer is altered. Adding the flag keeps an
                // outdated base from being copied back; removing both makes the composer restore
                // the base although the tile still waits for its paint.
                if (job.sampled == 2) cf |= DTILE_SAMPLE;
                else if (!job.sampled) cf &= (u8)~fresh;
                if (u8* px = tile_pixels(r, m, tx, ty, &stride)) display_tile_compose(r, t, tx, ty, px, stride, cf);
            }
            const bool planes = (t->planes & 0x7FFF) != 0, outline = (t->planes & 0x8000) != 0;
            if (planes || outline) {
                // The bits of 0x0E are dropped and the plane, outline and saved-base flags are set
                // again from the record, so flags and record agree after each pass.
                f = (u8)((planes ? DTILE_PLANES : 0) | (outline ? DTILE_OUTLINE : 0) | (t->base_saved ? DTILE_BASE_SAVED : 0) |
                         (f & 0xF1));
            } else {
                // Must follow the composition above, because the record owns the base picture that
                // has just been restored.
                display_tile_return(t, ty);
                m->tile[i] = nullptr;
                f &= 0xF1;
            }
        }
    }
}

// Run by each worker with its own index. Rasterising is shared out by entry and the row work by
// tile row, so nothing in the map needs a lock.
void pass_worker(i32 count, i32 index, void* data, void*)
{
    PassJob& job = *static_cast<PassJob*>(data);
    ViewRender* r = job.r;
    DisplayTileMap* m = r->map;
    Worker w = {&job, view_module.slots ? view_module.slots[index % view_module.workers].coverage : nullptr};
    if (job.rasterise) {
        OverlaySet* a = r->overlays;
        // The stride gives each rasteriser to one worker: with three workers, index 1 takes
        // entries 1, 4 and 7.
        for (i32 k = index; k < a->pending_count; k += count) {
            const OverlayPending& p = a->pending[k];
            if (p.rasteriser) overlay_rasterize_list(p.rasteriser, &a->lists[p.list], &r->xform);
        }
        // Every row reads the coverage of every rasteriser that spans it.
        job_barrier(count, &job.barrier);
    }
    const Rect rows = view_rect_clip(job.rect, m->visible_tiles);
    for (i32 ty = rows.top; ty < rows.bottom; ty++) {
        if (!view_job_owns_row(count, index, ty)) continue;
        const DisplayTileWorkList& wl = m->work[ty - m->tiles.top];
        // Entries run in the order they were scheduled, and the row is composed once after the
        // last, when its planes and outline masks are final.
        for (i32 k = 0; k < wl.count; k++) reinterpret_cast<WorkFn>(wl.entries[k].fn)(w, ty, wl.entries[k]);
        compose_row(job, m, ty, rows.left, rows.right);
    }
}

// Adds to the row's fixed array; once it holds VIEW_WORK_ENTRIES, nothing is added and false is
// returned.
bool work_add(DisplayTileMap* m, i32 ty, WorkFn fn, void* data, i32 list, i32 x0, i32 x1)
{
    DisplayTileWorkList& wl = m->work[ty - m->tiles.top];
    if (wl.count >= VIEW_WORK_ENTRIES) return false;
    wl.entries[wl.count++] = DisplayTileWork{reinterpret_cast<void*>(fn), data, list, x0, x1};
    return true;
}

// One plane-sweep entry per row of a pending entry within the visible tiles.
void pending_to_rows(DisplayTileMap* m, const OverlayPending& p)
{
    // A null rasteriser is passed on as it is and makes work_planes only remove planes. The clip
    // keeps the rows within the work lists.
    const Rect c = view_rect_clip(p.tiles, m->visible_tiles);
    for (i32 ty = c.top; ty < c.bottom && c.left < c.right; ty++)
        work_add(m, ty, work_planes, p.rasteriser, p.list, c.left, c.right);
}

// On true the set keeps the rasteriser until its entries are reset; on false it still belongs to
// the caller, who must destroy it.
bool pending_add(OverlaySet* s, const Rect& tiles, VectorRasteriser* rast, i32 list)
{
    if (s->pending_count >= OVERLAY_PENDING_MAX) return false;
    s->pending[s->pending_count++] = OverlayPending{tiles, rast, list};
    return true;
}

void run_pass(ViewRender* r, const Rect& rect, u8 bits, bool rasterise, i32 sampled)
{
    if (!r->map || rect_is_empty(&rect)) return;
    PassJob job = {r, rect, bits, rasterise, sampled, 0};
    // A small area (a brush cursor's move) costs less than waking the
    // workers: this thread takes every row. No job runs meanwhile, so the
    // rows' pools are this thread's to use.
    const Rect c = view_rect_clip(rect, r->map->visible_tiles);
    // The product is taken in 64 bits so that a large area cannot overflow. 16 by 16 tiles still
    // run here, 17 by 16 go to the workers. With a count of 1 the same function takes each row and
    // each rasteriser.
    if ((i64)(c.right - c.left) * (c.bottom - c.top) <= k_inline_tiles) pass_worker(1, 0, &job, nullptr);
    else view_job_run(pass_worker, &job);
}

// Pixels 5 to 33 become tiles 0 to 3, the end being exclusive.
Rect tiles_of_pixels(const Rect& p)
{
    return Rect{p.left >> 4, p.top >> 4, (p.right + 15) >> 4, (p.bottom + 15) >> 4};
}

} // namespace

void view_overlay_work_reset(ViewRender* r)
{
    if (!r) return;
    DisplayTileMap* m = r->map;
    // The row entries hold plain pointers to the pending rasterisers, so both are emptied
    // together. The staged set's entries are not touched.
    if (m && m->work)
        for (i32 ty = m->visible_tiles.top; ty < m->visible_tiles.bottom; ty++) m->work[ty - m->tiles.top].count = 0;
    if (OverlaySet* a = r->overlays) {
        for (i32 k = 0; k < a->pending_count; k++) vraster_destroy(&a->pending[k].rasteriser);
        a->pending_count = 0;
    }
}

int view_schedule_overlays(ViewRender* r, const Rect* rects, i32 count, u32 lists, bool outline_marked_only,
                           bool empty_entries)
{
    // Whatever an earlier operation left is cleared first, so entries never mix between
    // operations.
    view_overlay_work_reset(r);
    DisplayTileMap* m = r->map;
    OverlaySet* a = r->overlays;
    if (!m || !a) return 0;
    const Rect& vis = m->visible_tiles;
    // Outline entries are added before those of the lists; each row later runs them in that order.
    if ((lists & 0x8000) && r->outline_shown && r->outline_animated) {
        const WorkFn fn = outline_marked_only ? work_outline_marked : work_outline_all;
        for (i32 k = 0; k < count; k++) {
            const Rect c = view_rect_clip(rects[k], vis);
            for (i32 ty = c.top; ty < c.bottom && c.left < c.right; ty++) work_add(m, ty, fn, nullptr, -1, c.left, c.right);
        }
    }
    for (i32 n = 0; n < OVERLAY_LISTS; n++) {
        if (!(lists & (1u << n))) continue;
        if (a->lists[n].first) {
            // Items that follow the view or the pointer may now lie outside the given rectangles,
            // so the list is redrawn over the visible tiles, once instead of per rectangle.
            const bool whole = a->extent[n].view_dependent != 0;
            for (i32 k = 0; k < (whole ? 1 : count); k++) {
                const Rect c = view_rect_clip(whole ? vis : rects[k], vis);
                if (rect_is_empty(&c)) continue;
                // The rasteriser clips in pixels, so tiles 2 to 5 become 32 to 80.
                const Rect clip = {c.left * VIEW_TILE, c.top * VIEW_TILE, c.right * VIEW_TILE, c.bottom * VIEW_TILE};
                VectorRasteriser* rast = vraster_create(&clip, 4, false);
                if (!rast || !pending_add(a, c, rast, n)) {
                    // This rasteriser is not yet in the set, so it is destroyed here; the reset
                    // then frees those added before it and clears the outline entries.
                    vraster_destroy(&rast);
                    view_overlay_work_reset(r);
                    return -1;
                }
            }
        } else if (empty_entries) {
            for (i32 k = 0; k < count; k++) {
                const Rect c = view_rect_clip(rects[k], vis);
                if (!rect_is_empty(&c)) pending_add(a, c, nullptr, n);
            }
        }
    }
    // The sweeps reach the rows only after each needed rasteriser was made, so a failure never
    // leaves half of them scheduled.
    for (i32 k = 0; k < a->pending_count; k++) pending_to_rows(m, a->pending[k]);
    return 0;
}

i32 tilemap_collect_rects(DisplayTileMap* m, const Rect* job, Rect* out, i32 limit)
{
    // Suppose rows 0 and 1 are marked in columns 2 to 5 (end exclusive), and row 2 there and in 6
    // to 8. The first band gives columns 2 to 5, rows 0 to 2; the second stretches that to row 3
    // and adds columns 6 to 8, rows 2 to 3.
    const Rect area = view_rect_clip(*job, m->visible_tiles);
    i32 n = 0;
    i32 band_top = area.top;
    // Rectangles that end at the current band's top, by their columns.
    while (band_top < area.bottom) {
        i32 band_end = band_top + 1;
        auto same_row = [&](i32 a, i32 b) {
            for (i32 tx = area.left; tx < area.right; tx++)
                if ((m->flags[tilemap_index(m, tx, a)] ^ m->flags[tilemap_index(m, tx, b)]) & DTILE_OUTLINE_NEW) return false;
            return true;
        };
        while (band_end < area.bottom && same_row(band_top, band_end)) band_end++;
        for (i32 tx = area.left; tx < area.right;) {
            if (!(m->flags[tilemap_index(m, tx, band_top)] & DTILE_OUTLINE_NEW)) {
                tx++;
                continue;
            }
            i32 end = tx + 1;
            while (end < area.right && (m->flags[tilemap_index(m, end, band_top)] & DTILE_OUTLINE_NEW)) end++;
            // A rectangle is extended only if it ends exactly at this band and has the same
            // columns, so the results never overlap.
            i32 k = 0;
            while (k < n && !(out[k].left == tx && out[k].right == end && out[k].bottom == band_top)) k++;
            if (k < n) {
                out[k].bottom = band_end;
            } else {
                // Stops before writing past out. Rows further down are then not looked at, so a
                // result equal to limit may be incomplete.
                if (n == limit) return n;
                out[n++] = Rect{tx, band_top, end, band_end};
            }
            tx = end;
        }
        band_top = band_end;
    }
    return n;
}

// Expects view_schedule_overlays to have run. It does not empty the work lists afterwards, which
// is left to the caller.
void view_overlay_pass(ViewRender* r, const Rect* job, u8 bits, i32 sampled)
{
    run_pass(r, *job, bits, true, sampled);
}

void view_render_overlays(ViewRender* r, u32 lists, const Rect* rect)
{
    if (!r || !r->map || !r->overlays_shown) return;
    DisplayTileMap* m = r->map;
    const Rect job = view_rect_clip(rect ? *rect : m->visible_tiles, m->visible_tiles);
    if (rect_is_empty(&job)) return;
    // The guards act on each return below, the failed schedule included, and in reverse order:
    // work lists first, then the tile flags.
    TileFlagsToChanged after{m, job};
    OverlayWorkGuard reset{r};
    // Empty entries are requested so that a list cleared since the last pass also loses its
    // planes.
    if (view_schedule_overlays(r, &job, 1, lists, false, true)) return;
    run_pass(r, job, 0, true, 0);
}

void view_overlays_show_all(ViewRender* r)
{
    if (!r || !r->map) return;
    DisplayTileMap* m = r->map;
    TileFlagsClear after{m, 0xE0};
    OverlayWorkGuard reset{r};
    const Rect job = m->visible_tiles;
    if (view_schedule_overlays(r, &job, 1, 0xFFFF, false, false)) return;
    // Both bits are given so that each tile holding planes or an outline is composed, not just
    // those changed by this pass.
    run_pass(r, job, DTILE_PLANES | DTILE_OUTLINE, true, 0);
}

void view_overlays_drop_all(ViewRender* r)
{
    if (!r || !r->map) return;
    DisplayTileMap* m = r->map;
    for (i32 ty = m->visible_tiles.top; ty < m->visible_tiles.bottom; ty++)
        for (i32 tx = m->visible_tiles.left; tx < m->visible_tiles.right; tx++) {
            if (!m->tile[tilemap_index(m, tx, ty)]) continue;
            view_tile_drop(r, m, tx, ty);
            m->flags[tilemap_index(m, tx, ty)] |= DTILE_RECOMPOSE;
        }
    tilemap_clear_flags(m, nullptr, &m->render_tiles, 0xE0);
}

void view_outline_step(ViewRender* r)
{
    if (!r || !r->map || !r->overlays_shown) return;
    DisplayTileMap* m = r->map;
    // Only the phase moves. No work is scheduled: the stored outline masks are drawn again at the
    // new phase over the restored base, and existing planes go back on top.
    r->outline_phase++;
    OverlayWorkGuard reset{r};
    run_pass(r, m->visible_tiles, DTILE_OUTLINE, false, 0);
    // Done after the pass, for the paint that follows.
    tilemap_or_flags_where(m, &m->render_tiles, DTILE_OUTLINE, DTILE_OUTLINE, DTILE_CHANGED);
}

void view_overlay_changes_compose(ViewRender* r, const Rect* pixels)
{
    DisplayTileMap* m = r->map;
    OverlaySet* b = r->overlays_staged;
    if (!m || !b) return;
    const Rect job = view_rect_clip(tiles_of_pixels(*pixels), m->visible_tiles);
    TileFlagsToChanged after{m, job};
    OverlayWorkGuard reset{r};
    // The staged set's rasterisers are already filled, hence rasterise is false below. The guard
    // resets only the row lists and set A's entries, so these rasterisers stay with the staged
    // set.
    for (i32 k = 0; k < b->pending_count; k++) pending_to_rows(m, b->pending[k]);
    run_pass(r, job, 0, false, 0);
}

// False means that the set already holds OVERLAY_PENDING_MAX entries and the old planes have not
// been scheduled for removal.
bool view_overlay_pending_add(OverlaySet* s, const Rect* tiles, i32 list)
{
    return pending_add(s, *tiles, nullptr, list);
}
