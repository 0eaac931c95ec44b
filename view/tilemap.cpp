// Display tile maps: their arrays, the flag grid operations and the relayout
// when a view's geometry changes. Scrolling keeps render space fixed, so a
// relayout moves flags, tiles and blocks between the current and the spare
// map instead of rendering them again.
#include <cstring>
#include <vector>

#include "foundation/mem.h"
#include "view/overlay.h"
#include "view/viewrender.h"

namespace {

// Keeps the tile maps of a view: flat arrays of flag bytes, tile records and block pointers,
// addressed by tile and block coordinates relative to the map's current range. The flag operations
// clip a rectangle to that range and then edit the bytes inside it. view_render_set_geometry lays
// out r->spare for the new transform, moves over what still overlaps from r->map, drops the rest
// and swaps the two maps last. A moved pointer is nulled in the old map, so that one map at a time
// owns a tile or block.
i32 floor16(i32 v) { return v & ~15; }

// Rectangles that do not meet give an inverted result, such as left 6 and right 4. Loops over it
// run zero times, and tilemap_clip tests for it.
Rect intersect(const Rect& a, const Rect& b)
{
    return {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
            a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
}

bool contains(const Rect& r, i32 x, i32 y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

bool same(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Rows are as wide as the capacity, not the range in use, so a range narrower than the capacity
// leaves the end of each row unused.
i32 tile_stride(const DisplayTileMap* m) { return m->cap_x * VIEW_BLOCK_TILES; }

// Calls f(flag byte) over the array-relative rectangle.
template <class F> void each_flag(DisplayTileMap* m, const Rect& rel, F f)
{
    const i32 stride = tile_stride(m);
    for (i32 y = rel.top; y < rel.bottom; y++) {
        u8* row = m->flags + (size_t)y * stride;
        for (i32 x = rel.left; x < rel.right; x++) f(row[x]);
    }
}

// Calls f(flag byte) over the tiles of a (clipped) outside b.
template <class F> void each_ring_flag(DisplayTileMap* m, const Rect* clip, const Rect* a, const Rect* b, F f)
{
    Rect rel;
    if (!tilemap_clip(m, clip, a, &rel)) return;
    const i32 stride = tile_stride(m);
    for (i32 y = rel.top; y < rel.bottom; y++) {
        u8* row = m->flags + (size_t)y * stride;
        // b is in map coordinates while x and y are relative to the array, hence the range origin
        // is added back. An empty b excludes nothing.
        for (i32 x = rel.left; x < rel.right; x++)
            if (!contains(*b, x + m->tiles.left, y + m->tiles.top)) f(row[x]);
    }
}

// Returns every display tile record and zeroes every flag byte and selection
// pointer over the tile range; releases every block entry above 1 (rows from
// the bottom up, blocks from right to left) and zeroes every entry.
void drop_contents(ViewRender* r, DisplayTileMap* m)
{
    // Walks the ranges stored in the map, so they must still describe its contents when this runs.
    for (i32 ty = m->tiles.top; ty < m->tiles.bottom; ty++)
        for (i32 tx = m->tiles.left; tx < m->tiles.right; tx++) {
            const i32 i = tilemap_index(m, tx, ty);
            if (m->tile[i]) display_tile_return(m->tile[i], ty), m->tile[i] = nullptr;
            m->flags[i] = 0;
            m->sel[i] = nullptr;
        }
    for (i32 by = m->blocks.bottom - 1; by >= m->blocks.top; by--)
        for (i32 bx = m->blocks.right - 1; bx >= m->blocks.left; bx--) {
            DisplayBlock** e = tilemap_block_at(m, bx, by);
            // Null and VIEW_BLOCK_OUTSIDE are markers and not blocks, so neither is released.
            if (*e > VIEW_BLOCK_OUTSIDE) display_block_release(r, *e);
            *e = nullptr;
        }
}

struct MapSizes {
    size_t blocks, flags, sel, tile, work;
};

// The sizes follow from the capacity alone. tilemap_free computes them again for view_free, so
// cap_x and cap_y must not change after the allocation. With 16 tiles to a block side, a capacity
// of 2 by 3 gives 6 blocks, 1536 tiles and 48 work lists, one for each tile row.
MapSizes sizes_of(const DisplayTileMap* m)
{
    const size_t blocks = (size_t)m->cap_x * m->cap_y, tiles = blocks * VIEW_BLOCK_TILES * VIEW_BLOCK_TILES;
    return {sizeof(DisplayBlock*) * blocks, tiles, sizeof(u8*) * tiles, sizeof(DisplayTile*) * tiles,
            sizeof(DisplayTileWorkList) * (size_t)m->cap_y * VIEW_BLOCK_TILES};
}

} // namespace

// A capacity below 1 is raised to 1. The new map's ranges are zero, so the flag operations find
// nothing in it until a relayout sets them.
DisplayTileMap* tilemap_new(i32 cols, i32 rows)
{
    if (cols < 1) cols = 1;
    if (rows < 1) rows = 1;
    auto* m = static_cast<DisplayTileMap*>(mem_alloc_zero(sizeof(DisplayTileMap)));
    if (!m) return nullptr;
    m->cap_x = cols;
    m->cap_y = rows;
    const MapSizes z = sizes_of(m);
    m->block = static_cast<DisplayBlock**>(view_alloc_zero(z.blocks));
    m->flags = static_cast<u8*>(view_alloc_zero(z.flags));
    m->sel = static_cast<u8**>(view_alloc_zero(z.sel));
    m->tile = static_cast<DisplayTile**>(view_alloc_zero(z.tile));
    m->work = static_cast<DisplayTileWorkList*>(view_alloc_zero(z.work));
    // tilemap_free also nulls m, so a partly failed allocation returns nullptr.
    if (!m->block || !m->flags || !m->sel || !m->tile || !m->work) tilemap_free(&m);
    return m;
}

void tilemap_free(DisplayTileMap** var)
{
    DisplayTileMap* m = *var;
    if (!m) return;
    // drop_contents reads these four arrays, so a map that was only partly allocated skips it.
    if (m->block && m->flags && m->sel && m->tile) drop_contents(nullptr, m);
    const MapSizes z = sizes_of(m);
    view_free(m->work, z.work);
    view_free(m->tile, z.tile);
    view_free(m->sel, z.sel);
    view_free(m->flags, z.flags);
    view_free(m->block, z.blocks);
    mem_free(m);
    *var = nullptr;
}

bool tilemap_clip(const DisplayTileMap* m, const Rect* clip, const Rect* r, Rect* out)
{
    Rect c = intersect(*r, m->tiles);
    if (clip) c = intersect(c, *clip);
    *out = {c.left - m->tiles.left, c.top - m->tiles.top, c.right - m->tiles.left, c.bottom - m->tiles.top};
    return !rect_is_empty(out);
}

void tilemap_set_flags(DisplayTileMap* m, const Rect* clip, const Rect* r, u8 value)
{
    Rect rel;
    if (tilemap_clip(m, clip, r, &rel)) each_flag(m, rel, [value](u8& f) { f = value; });
}

void tilemap_or_flags(DisplayTileMap* m, const Rect* clip, const Rect* r, u8 bits)
{
    Rect rel;
    if (tilemap_clip(m, clip, r, &rel)) each_flag(m, rel, [bits](u8& f) { f |= bits; });
}

void tilemap_clear_flags(DisplayTileMap* m, const Rect* clip, const Rect* r, u8 bits)
{
    Rect rel;
    if (tilemap_clip(m, clip, r, &rel)) each_flag(m, rel, [bits](u8& f) { f &= (u8)~bits; });
}

void tilemap_replace_flags(DisplayTileMap* m, const Rect* clip, const Rect* r, u8 bits, u8 value)
{
    Rect rel;
    if (tilemap_clip(m, clip, r, &rel))
        each_flag(m, rel, [bits, value](u8& f) {
            // One of the bits being set is enough. With bits 0x04 and value 0x02, a flag of 0x05
            // becomes 0x03, while 0x01 stays as it is.
            if (f & bits) f = (u8)(value | (f & ~bits));
        });
}

void tilemap_or_flags_where(DisplayTileMap* m, const Rect* r, u8 mask, u8 value, u8 bits)
{
    Rect rel;
    if (tilemap_clip(m, nullptr, r, &rel))
        each_flag(m, rel, [=](u8& f) {
            // The masked bits must equal value exactly, so a value with bits outside mask matches
            // no tile.
            if ((f & mask) == value) f |= bits;
        });
}

void tilemap_set_flags_ring(DisplayTileMap* m, const Rect* clip, const Rect* a, const Rect* b, u8 value)
{
    each_ring_flag(m, clip, a, b, [value](u8& f) { f = value; });
}

void tilemap_or_flags_ring(DisplayTileMap* m, const Rect* clip, const Rect* a, const Rect* b, u8 bits)
{
    each_ring_flag(m, clip, a, b, [bits](u8& f) { f |= bits; });
}

// Adds bits to each tile of r that has a test bit itself or in one of its four direct neighbours,
// so a lone flagged tile marks five. Neighbours just outside r are read too and can spread into
// it.
void tilemap_spread_flags(DisplayTileMap* m, const Rect* clip, const Rect* r, u8 test, u8 bits)
{
    // The clip stays one tile inside the tile range, so every neighbour read exists.
    const Rect inner = {m->tiles.left + 1, m->tiles.top + 1, m->tiles.right - 1, m->tiles.bottom - 1};
    const Rect c = clip ? intersect(*clip, inner) : inner;
    Rect rel;
    if (!tilemap_clip(m, &c, r, &rel)) return;
    const i32 stride = tile_stride(m), w = rel.right - rel.left;
    // Tested against the bytes as they were, so the spread does not run on.
    std::vector<u8> hit((size_t)w * (rel.bottom - rel.top));
    for (i32 y = rel.top; y < rel.bottom; y++) {
        const u8* p = m->flags + (size_t)y * stride;
        for (i32 x = rel.left; x < rel.right; x++)
            hit[(size_t)(y - rel.top) * w + (x - rel.left)] =
                ((p[x] | p[x - 1] | p[x + 1] | p[x - stride] | p[x + stride]) & test) != 0;
    }
    for (i32 y = rel.top; y < rel.bottom; y++) {
        u8* p = m->flags + (size_t)y * stride;
        for (i32 x = rel.left; x < rel.right; x++)
            if (hit[(size_t)(y - rel.top) * w + (x - rel.left)]) p[x] |= bits;
    }
}

void view_render_set_geometry(ViewRender* r, i32 mode, const ViewTransform* t)
{
    r->xform = *t;
    const Rect V = t->visible;
    // Left and top round down and right and bottom round up to whole 16-pixel tiles: pixels 5 to
    // 100 become tiles 0 to 7.
    Rect vt = {V.left >> 4, V.top >> 4, (V.right + 15) >> 4, (V.bottom + 15) >> 4};
    // An empty visible area collapses to a zero-width range at its middle, which keeps the ranges
    // below well ordered.
    if (vt.right <= vt.left) vt.left = vt.right = ((V.left + V.right) / 2) >> 4;
    if (vt.bottom <= vt.top) vt.top = vt.bottom = ((V.top + V.bottom) / 2) >> 4;
    const Rect rt = {vt.left - 1, vt.top - 1, vt.right + 1, vt.bottom + 1};
    DisplayTileMap* old = r->map;

    // Mode 0 stores the geometry but keeps the old layout. Hidden parts are wiped on the first
    // such call only; layout_stale then makes the next call in another mode do a full relayout.
    if (mode == 0) {
        old->visible = V;
        if (!r->layout_stale) {
            for (i32 by = old->blocks.top; by < old->blocks.bottom; by++)
                for (i32 bx = old->blocks.left; bx < old->blocks.right; bx++) view_block_wipe_hidden(r, old, bx, by);
            r->screen_valid = 0;
            r->layout_stale = 1;
        }
        return;
    }
    // The same tiles are still needed, so only the visible pixels change and nothing has to move.
    if (mode == 1 && !r->layout_stale && same(old->render_tiles, rt)) {
        old->visible = V;
        return;
    }

    // Widened to whole blocks with room for the one-tile margin: visible tiles 0 to 7 give -16 to
    // 16, which holds the render range -1 to 8.
    const Rect tiles = {floor16(vt.left - 1), floor16(vt.top - 1), floor16(vt.right + 16), floor16(vt.bottom + 16)};
    const Rect blocks = {tiles.left >> 4, tiles.top >> 4, tiles.right >> 4, tiles.bottom >> 4};
    const i32 bw = blocks.right - blocks.left, bh = blocks.bottom - blocks.top;
    if (r->spare->cap_x < bw || r->spare->cap_y < bh) {
        // The larger map is allocated before the spare is freed, so a failed allocation leaves
        // both maps in place.
        DisplayTileMap* grown = tilemap_new(bw, bh);
        if (!grown) return;
        tilemap_free(&r->spare);
        r->spare = grown;
    }
    DisplayTileMap* m = r->spare;
    m->visible = V;
    m->blocks = blocks;
    m->tiles = tiles;
    m->render_tiles = rt;
    m->visible_tiles = vt;
    r->block_tiles = tiles;
    r->visible_tiles = vt;
    r->render_tiles = rt;
    // Cleared after the new ranges are stored, so a thread that reads the cleared flag with
    // acquire order sees them too.
    __atomic_exchange_n(&r->geometry_pending, 0, __ATOMIC_ACQ_REL);

    // These three writes cover the whole range: zero outside the render range, sampling in the
    // margin, and sampling plus a new outline in the visible part.
    tilemap_set_flags_ring(m, nullptr, &tiles, &rt, 0);
    tilemap_set_flags_ring(m, nullptr, &rt, &vt, DTILE_SAMPLE);
    tilemap_set_flags(m, nullptr, &vt, DTILE_SAMPLE | DTILE_OUTLINE_NEW);

    if (mode == 1) {
        // While the layout is stale, only the old visible tiles are carried over, not their
        // margin.
        const Rect src = intersect(r->layout_stale ? old->visible_tiles : old->render_tiles, rt);
        for (i32 ty = src.top; ty < src.bottom; ty++)
            for (i32 tx = src.left; tx < src.right; tx++) {
                const i32 io = tilemap_index(old, tx, ty), in = tilemap_index(m, tx, ty);
                // Replaces the default written above, so a tile that was already up to date is not
                // marked for sampling again.
                m->flags[in] = old->flags[io];
                old->flags[io] = 0;
            }
        // Tiles of the old margin ring that scrolled into view need their outline.
        if (!r->layout_stale) tilemap_or_flags_ring(m, &vt, &old->render_tiles, &old->visible_tiles, DTILE_OUTLINE_NEW);
        for (i32 ty = src.top; ty < src.bottom; ty++)
            for (i32 tx = src.left; tx < src.right; tx++) {
                const i32 io = tilemap_index(old, tx, ty), in = tilemap_index(m, tx, ty);
                m->tile[in] = old->tile[io];
                // Nulled so that drop_contents below does not return a tile the new map now holds.
                old->tile[io] = nullptr;
            }
    }
    r->layout_stale = 0;

    // Blocks move in each mode that gets this far, while tiles and flags move in mode 1 only.
    const Rect both = intersect(old->blocks, blocks);
    for (i32 by = both.top; by < both.bottom; by++)
        for (i32 bx = both.left; bx < both.right; bx++) {
            DisplayBlock** from = tilemap_block_at(old, bx, by);
            *tilemap_block_at(m, bx, by) = *from;
            *from = nullptr;
        }
    // Returns whatever was not moved. It has to come before the ranges are emptied, because it
    // walks them.
    drop_contents(r, old);
    old->visible = old->blocks = old->tiles = old->visible_tiles = old->render_tiles = Rect{};

    view_screen_ensure(r, m, 0);
    view_screen_follow_origin(r, m, mode);
    r->screen_valid = 1;
    for (i32 by = blocks.top; by < blocks.bottom; by++)
        for (i32 bx = blocks.left; bx < blocks.right; bx++) view_block_ensure(r, m, bx, by);
    // The next overlay update takes the whole visible area as the old one.
    if (r->overlays) r->overlays->relayout = 1;
    r->spare = old;
    r->map = m;
}
