// Tile grids: creation with the planes a layer type needs, release of the
// tiles to the pools of the workers owning their rows, destruction, level
// sets, and content bounds.
#include "document/tilegrid.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "foundation/dapool.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "document/scaledtexture.h"
#include "pixel/pixel_format.h"

namespace {

// Layer types as far as the grid tells them apart.
enum : u32 {
    LT_SELECTION = 1,
    LT_LAYER_MASK = 2,
    LT_FOLDER = 3,
    LT_RASTER = 4,
    LT_TEXT = 8,
    LT_RULER_FIRST = 9,
    LT_RULER_LAST = 13,
    LT_SCRATCH = 14,
};

inline bool type_has_planes(u32 type) { return type != LT_FOLDER && (type < LT_RULER_FIRST || type > LT_RULER_LAST); }
inline bool type_is_masklike(u32 type) { return type == LT_SELECTION || type == LT_LAYER_MASK || type == LT_RASTER; }

// Planes each layer type carries besides flags and slots.
u32 type_plane_flags(u32 type)
{
    u32 f = 0;
    if (type_is_masklike(type) || type == 6 || type == 7) f |= TILEGRID_KEPT_PLANE;
    if (type >= LT_RASTER && type <= LT_TEXT) f |= TILEGRID_EFFECT_PLANE;
    if (type_is_masklike(type)) f |= TILEGRID_SAVED_FLAGS_PLANE;
    return f;
}

constexpr u32 k_elem_size[TILEGRID_PLANE_COUNT] = {1, 8, 8, 8, 1, 8, 1};
constexpr u32 k_move_flags = TILEGRID_MOVE_TILES | TILEGRID_MOVE_SCALED;

// The plane pointer of each storage index.
void*& plane_ref(TileGrid* g, u32 idx)
{
    switch (idx) {
    case TILEGRID_PLANE_FLAGS: return reinterpret_cast<void*&>(g->flag_plane);
    case TILEGRID_PLANE_SLOTS: return reinterpret_cast<void*&>(g->slot_plane);
    case TILEGRID_PLANE_EFFECT: return reinterpret_cast<void*&>(g->effect_plane);
    case TILEGRID_PLANE_KEPT: return reinterpret_cast<void*&>(g->kept_plane);
    case TILEGRID_PLANE_REFCOUNT: return reinterpret_cast<void*&>(g->refcount_plane);
    case TILEGRID_PLANE_EXTRA: return reinterpret_cast<void*&>(g->extra_plane);
    default: return reinterpret_cast<void*&>(g->saved_flags_plane);
    }
}

// Large grids (a layer reaching the far corners of the working area) keep
// storage only for the rows that hold something: the others point at one
// shared zero row in read-only data, so every reader still sees empty tiles
// with two loads, and a writer that forgot tilegrid_row_need faults at once
// instead of writing into every absent row. Grids wider than the zero row
// stay dense.
constexpr u32 k_zero_row_tiles = 16384;
alignas(64) const u64 k_zero_row[k_zero_row_tiles] = {};
// NEV_GRID_SPARSE=1 in the environment makes every grid sparse (test runs).
u64 g_sparse_min_tiles = getenv("NEV_GRID_SPARSE") ? 0 : TILEGRID_SPARSE_MIN_TILES;
// Rows are added under one lock: workers own whole rows, but a row can be
// asked for by a job and a reader's neighbour pass at once.
SRWLOCK g_row_lock = SRWLOCK_INIT;

inline bool grid_sparse(const TileGrid* g) { return g->sparse_rows != 0; }

// A row table offset by the aligned origin: table[r][c] is the element of
// tile (c, r). Computed on addresses, as the table itself never moves.
void** shifted_table(void** rows, u32 height, i32 left, i32 top, u32 elem)
{
    void** table = (void**)mem_alloc_moderated(height * sizeof(void*));
    if (!table) return nullptr;
    for (u32 i = 0; i < height; i++) {
        const void* row = rows[i] ? rows[i] : (const void*)k_zero_row;
        table[i] = (void*)((uintptr_t)row - (intptr_t)left * elem);
    }
    return (void**)((uintptr_t)table - (intptr_t)top * sizeof(void*));
}

bool plane_alloc(TileGrid* g, u32 idx)
{
    u32 w = (u32)g->aligned_width, h = (u32)g->aligned_height;
    if (w == 0 || h == 0) return true; // nothing to cover: the plane stays absent
    void** rows = grid_sparse(g) ? (void**)mem_alloc_moderated_zero((size_t)h * sizeof(void*))
                                 : rows_alloc_moderated(w, h, k_elem_size[idx]);
    if (!rows) return false;
    void** table = shifted_table(rows, h, g->aligned_left, g->aligned_top, k_elem_size[idx]);
    if (!table) {
        if (grid_sparse(g)) mem_free(rows);
        else rows_free(rows, w, h);
        return false;
    }
    g->plane_storage[idx] = rows;
    plane_ref(g, idx) = table;
    return true;
}

void plane_free(TileGrid* g, u32 idx)
{
    void*& plane = plane_ref(g, idx);
    if (plane) mem_free((void*)((uintptr_t)plane + (intptr_t)g->aligned_top * sizeof(void*)));
    plane = nullptr;
    void** rows = g->plane_storage[idx];
    g->plane_storage[idx] = nullptr;
    if (!rows) return;
    if (!grid_sparse(g)) {
        rows_free(rows, (u32)g->aligned_width, (u32)g->aligned_height);
        return;
    }
    for (i32 i = 0; i < g->aligned_height; i++)
        if (rows[i]) mem_free(rows[i]);
    mem_free(rows);
}

inline i32 floor8(i32 v) { return v & ~7; }
inline i32 ceil8(i32 v) { return (v + 7) & ~7; }

inline u32 worker_count()
{
    u32 n = job_worker_count();
    return n ? n : 1;
}

inline void* block_of(u64 slot) { return (void*)(uintptr_t)slot; }

// A shared block leaves the grid: the last holder frees it, otherwise the
// remaining count moves into its first byte for the history entries.
void drop_counted(const PixelFormat* pf, u32 worker, void* block, u8* count)
{
    if (*count > 1) *(u8*)block = (u8)(*count - 1);
    else pf->tile_free(worker, block);
    *count = 0;
}

// The area common to both grids' bounds; false when they do not meet.
bool common_area(const TileGrid* to, const TileGrid* from, i32* c0, i32* c1, i32* r0, i32* r1)
{
    if (!to->flag_plane || !from->flag_plane) return false;
    *c0 = to->left > from->left ? to->left : from->left;
    *c1 = to->right < from->right ? to->right : from->right;
    *r0 = to->top > from->top ? to->top : from->top;
    *r1 = to->bottom < from->bottom ? to->bottom : from->bottom;
    return *c0 < *c1 && *r0 < *r1;
}

// Gives the new grid storage for every row of the common area that holds
// something in the old one, before anything moves: a failure leaves the old
// grid whole.
bool prepare_common_rows(TileGrid* to, const TileGrid* from)
{
    i32 c0, c1, r0, r1;
    if (!common_area(to, from, &c0, &c1, &r0, &r1)) return true;
    for (i32 r = r0; r < r1; r++)
        if (tilegrid_row_present(from, r) && !tilegrid_row_make(to, r)) return false;
    return true;
}

// Moves every plane's tiles of the area common to both grids and clears them
// in the old grid, so destroying it frees nothing that moved.
void move_common_tiles(TileGrid* to, TileGrid* from)
{
    i32 c0, c1, r0, r1;
    if (!common_area(to, from, &c0, &c1, &r0, &r1)) return;
    for (u32 idx = 0; idx < TILEGRID_PLANE_COUNT; idx++) {
        void* src = plane_ref(from, idx);
        void* dst = plane_ref(to, idx);
        if (!src) continue;
        const size_t bytes = (size_t)(c1 - c0) * k_elem_size[idx];
        for (i32 r = r0; r < r1; r++) {
            if (!tilegrid_row_present(from, r)) continue; // nothing there to move
            u8* s = (u8*)((void**)src)[r] + (intptr_t)c0 * k_elem_size[idx];
            if (dst) memcpy((u8*)((void**)dst)[r] + (intptr_t)c0 * k_elem_size[idx], s, bytes);
            memset(s, 0, bytes);
        }
    }
}

} // namespace

const PixelFormat* pixel_format_for(u32 type, u32 depth)
{
    if (type == LT_SELECTION || type == LT_LAYER_MASK) return &pf_mono16;
    if ((type >= LT_FOLDER && type <= LT_TEXT) || type == LT_SCRATCH)
        return depth == 1 ? &pf_dual16x2 : depth == 2 ? &pf_mono16 : &pf_color16x4;
    return nullptr;
}

TileGrid* tilegrid_create(u32 type, u32 depth, const Rect* rect, u32 flags, u32 level)
{
    TileGrid* g = (TileGrid*)mem_alloc_moderated_zero(sizeof(TileGrid));
    if (!g) return nullptr;
    g->level = level;
    g->format = pixel_format_for(type, depth);
    g->flags = flags & ~k_move_flags;
    if (type < 1 || type > LT_SCRATCH || level >= TILEGRID_LEVELS) {
        err_app(ERRCAT_INVALID_DATA, L"Unknown layer type.");
        tilegrid_destroy(g);
        return nullptr;
    }
    if (!type_has_planes(type)) return g;
    const Rect r = rect ? *rect : Rect{0, 0, 0, 0};
    const i32 s = (i32)level, round = (1 << s) - 1;
    g->left = (r.left >> s) >> 5;
    g->top = (r.top >> s) >> 5;
    g->right = (((r.right + round) >> s) + 31) >> 5;
    g->bottom = (((r.bottom + round) >> s) + 31) >> 5;
    if (g->right < g->left) g->right = g->left;
    if (g->bottom < g->top) g->bottom = g->top;
    g->width = g->right - g->left;
    g->height = g->bottom - g->top;
    g->neg_left = -g->left;
    g->neg_top = -g->top;
    g->render_flags = 1;
    g->aligned_left = floor8(g->left);
    g->aligned_top = floor8(g->top);
    g->aligned_right = ceil8(g->right);
    g->aligned_bottom = ceil8(g->bottom);
    g->aligned_width = g->aligned_right - g->aligned_left;
    g->aligned_height = g->aligned_bottom - g->aligned_top;
    g->neg_aligned_left = -g->aligned_left;
    g->neg_aligned_top = -g->aligned_top;
    // Decided by the level-0 size, so that a layer's reduced levels follow
    // its full-size grid (level 3 of a grid across the working area is still
    // some 600 000 tiles, nearly all empty).
    const u64 l0_columns = (u64)((i64)((r.right + 31) >> 5) - (i64)(r.left >> 5));
    const u64 l0_rows = (u64)((i64)((r.bottom + 31) >> 5) - (i64)(r.top >> 5));
    g->sparse_rows = r.right > r.left && r.bottom > r.top && l0_columns * l0_rows >= g_sparse_min_tiles &&
                     (u32)g->aligned_width <= k_zero_row_tiles;

    bool ok = plane_alloc(g, TILEGRID_PLANE_FLAGS) && plane_alloc(g, TILEGRID_PLANE_SLOTS);
    if (ok && type_is_masklike(type)) {
        static constexpr PfCoverageWrite PixelFormat::*k_level_source[4] = {
            &PixelFormat::coverage_write_1x1, &PixelFormat::coverage_write_2x2,
            &PixelFormat::coverage_write_4x4, &PixelFormat::coverage_write_8x8};
        if (level < 4) g->level_source = g->format->*k_level_source[level];
        if (level == 0 && !(flags & TILEGRID_NO_REFCOUNT)) ok = plane_alloc(g, TILEGRID_PLANE_REFCOUNT);
    }
    g->flags |= type_plane_flags(type);
    if (ok && (g->flags & TILEGRID_KEPT_PLANE)) ok = plane_alloc(g, TILEGRID_PLANE_KEPT);
    if (ok && (g->flags & TILEGRID_EFFECT_PLANE)) ok = plane_alloc(g, TILEGRID_PLANE_EFFECT);
    if (ok && (g->flags & TILEGRID_EXTRA_PLANE)) ok = plane_alloc(g, TILEGRID_PLANE_EXTRA);
    if (ok && (g->flags & TILEGRID_SAVED_FLAGS_PLANE)) ok = plane_alloc(g, TILEGRID_PLANE_SAVED_FLAGS);
    if (!ok) {
        tilegrid_destroy(g);
        return nullptr;
    }
    return g;
}

void tilegrid_release(TileGrid* g)
{
    if (!g) return;
    // Tiles exist only once both the flag and the slot plane were made; a
    // creation that failed between them leaves nothing to walk.
    if (g->flag_plane && g->slot_plane) {
        const PixelFormat* pf = g->format;
        const u32 n = worker_count();
        const bool own_kept = g->kept_plane && !(g->flags & TILEGRID_KEPT_NOT_OWNED);
        for (i32 r = g->top; r < g->bottom; r++) {
            if (!tilegrid_row_present(g, r)) continue; // all zero, and read-only
            const u32 owner = (u32)job_stripe_owner((i32)n, r);
            u8* flags = g->flag_plane[r];
            u64* slots = g->slot_plane[r];
            u8* counts = g->refcount_plane ? g->refcount_plane[r] : nullptr;
            u64* kept = g->kept_plane ? g->kept_plane[r] : nullptr;
            u64* effect = g->effect_plane ? g->effect_plane[r] : nullptr;
            for (i32 c = g->left; c < g->right; c++) {
                const u8 f = flags[c];
                // While a tile is being changed the count belongs to the kept
                // block; the new block in the slot has the grid as only holder.
                const bool count_on_kept = counts && (f & TILE_KEPT_BLOCK);
                if ((f & TILE_STATE_MASK) == TILE_BLOCK) {
                    if (counts && !count_on_kept) drop_counted(pf, owner, block_of(slots[c]), &counts[c]);
                    else pf->tile_free(owner, block_of(slots[c]));
                }
                slots[c] = 0;
                if (kept && (f & TILE_KEPT_BLOCK)) {
                    if (own_kept) {
                        if (count_on_kept) drop_counted(pf, owner, block_of(kept[c]), &counts[c]);
                        else pf->tile_free(owner, block_of(kept[c]));
                    }
                    kept[c] = 0;
                }
                if (counts) counts[c] = 0;
                if (effect && effect[c]) {
                    g->effect_format->tile_free(owner, block_of(effect[c]));
                    effect[c] = 0;
                }
                flags[c] = 0;
            }
        }
    }
    scaled_texture_free(&g->texture);
}

void tilegrid_drop_block(const PixelFormat* pf, u32 worker, void* block, u8* count)
{
    if (count) drop_counted(pf, worker, block, count);
    else pf->tile_free(worker, block);
}

void tilegrid_destroy(TileGrid* g)
{
    if (!g) return;
    tilegrid_release(g);
    for (u32 i = 0; i < TILEGRID_PLANE_COUNT; i++) plane_free(g, i);
    mem_free(g);
}

int tilegrid_set_create(TileGrid** set, u32 depth, u32 type, const Rect* rect, TileGrid* const* old_set, u32 flags)
{
    Rect r;
    const TileGrid* old0 = old_set ? old_set[0] : nullptr;
    if (rect) r = *rect;
    else if (old0) r = Rect{old0->left * 32, old0->top * 32, old0->right * 32, old0->bottom * 32};
    else return -1;
    TileGrid* made[TILEGRID_LEVELS] = {};
    for (u32 l = 0; l < TILEGRID_LEVELS; l++) {
        const TileGrid* old = old_set ? old_set[l] : nullptr;
        made[l] = tilegrid_create(type, depth, &r, (flags | (old ? old->flags : 0)) & ~k_move_flags, l);
        if (!made[l]) {
            for (TileGrid* g : made) tilegrid_destroy(g);
            return -1;
        }
    }
    for (u32 l = 0; l < TILEGRID_LEVELS; l++) {
        TileGrid* old = old_set ? old_set[l] : nullptr;
        if (old && (flags & TILEGRID_MOVE_TILES) && !prepare_common_rows(made[l], old)) {
            for (TileGrid* g : made) tilegrid_destroy(g);
            return -1;
        }
    }
    for (u32 l = 0; l < TILEGRID_LEVELS; l++) {
        TileGrid* g = made[l];
        TileGrid* old = old_set ? old_set[l] : nullptr;
        set[l] = g;
        if (!old) continue;
        g->effect_format = old->effect_format;
        g->render_settings_changed = old->render_settings_changed;
        g->render_flags = old->render_flags;
        g->effect_source = old->effect_source;
        g->effect_param = old->effect_param;
        g->effect_second = old->effect_second;
        if (flags & TILEGRID_MOVE_TILES) move_common_tiles(g, old);
        if (flags & TILEGRID_MOVE_SCALED) {
            g->texture = old->texture;
            old->texture = nullptr;
        }
    }
    return 0;
}

void tilegrid_set_destroy(TileGrid** set)
{
    for (u32 l = 0; l < TILEGRID_LEVELS; l++) {
        tilegrid_destroy(set[l]);
        set[l] = nullptr;
    }
}

void tilegrid_set_release(TileGrid** set)
{
    for (u32 l = 0; l < TILEGRID_LEVELS; l++) tilegrid_release(set[l]);
}

void tilegrid_set_replace(TileGrid** set, TileGrid** other)
{
    tilegrid_set_destroy(set);
    for (u32 l = 0; l < TILEGRID_LEVELS; l++) {
        set[l] = other[l];
        other[l] = nullptr;
    }
}

void tilegrid_set_save_flags(TileGrid** set)
{
    for (u32 l = 0; l < TILEGRID_LEVELS; l++) {
        TileGrid* g = set[l];
        if (!g || !g->saved_flags_plane || g->width <= 0) continue;
        for (i32 r = g->top; r < g->bottom; r++)
            if (tilegrid_row_present(g, r))
                memcpy(g->saved_flags_plane[r] + g->left, g->flag_plane[r] + g->left, (size_t)g->width);
    }
}

i32 flagrow_find_first(const u8* row, i32 start, i32 end, u32 mask)
{
    for (i32 i = start; i < end; i++)
        if (row[i] & mask) return i;
    return -1;
}

i32 flagrow_find_last(const u8* row, i32 low, i32 end, u32 mask)
{
    for (i32 i = end - 1; i >= low; i--)
        if (row[i] & mask) return i;
    return -1;
}

bool tilegrid_content_rect(const TileGrid* g, u32 mask, Rect* out)
{
    if (!g || !g->flag_plane) return false;
    const i32 w = g->aligned_width, h = g->aligned_height;
    // Storage row i, column 0 is tile (aligned_left, aligned_top + i).
    auto row = [&](i32 i) { return (const u8*)g->flag_plane[g->aligned_top + i] + g->aligned_left; };
    i32 first = -1, left = 0, right = 0;
    for (i32 i = 0; i < h && first < 0; i++) {
        i32 x = flagrow_find_first(row(i), 0, w, mask);
        if (x >= 0) first = i, left = right = x;
    }
    if (first < 0) return false;
    if (!out) return true;
    i32 last = first;
    for (i32 i = h - 1; i > first; i--) {
        i32 x = flagrow_find_first(row(i), 0, w, mask);
        if (x < 0) continue;
        last = i;
        if (x < left) left = x;
        if (x > right) right = x;
        break;
    }
    for (i32 i = first; i <= last; i++) {
        const u8* p = row(i);
        i32 x = flagrow_find_first(p, 0, left, mask);
        if (x >= 0) left = x;
        x = flagrow_find_last(p, right + 1, w, mask);
        if (x >= 0) right = x;
    }
    *out = Rect{left + g->aligned_left, first + g->aligned_top, right + 1 + g->aligned_left, last + 1 + g->aligned_top};
    return true;
}

bool tilegrid_bounds(const TileGrid* g, Rect* out)
{
    Rect t;
    if (!tilegrid_content_rect(g, TILE_BLOCK | TILE_SOLID, &t)) return false;
    if (out) *out = Rect{t.left * 32, t.top * 32, t.right * 32, t.bottom * 32};
    return true;
}

namespace {

// 2 a solid non-zero tile (full), 1 a block, 0 nothing to look at.
inline int content_state(const TileGrid* g, i32 c, i32 r)
{
    const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
    if (s == TILE_SOLID) return g->slot_plane[r][c] ? 2 : 0;
    return s == TILE_BLOCK ? 1 : 0;
}

// Scans one band of tiles for the extreme line (row or column) with a
// non-zero pixel. Lines are tile-local 0..31; from_low searches upward from 0
// and keeps the least, else downward from 31 and keeps the greatest. Returns
// the line, or -1 when the band has nothing.
template <class Tiles>
i32 band_extreme(const TileGrid* g, Tiles tiles, i32 count, bool from_low, PfHasContent test)
{
    i32 best = from_low ? 32 : -1;
    for (i32 i = 0; i < count; i++) {
        i32 c, r;
        tiles(i, &c, &r);
        const int st = content_state(g, c, r);
        if (st == 2) return from_low ? 0 : 31; // a full tile: the tile edge
        if (st != 1) continue;
        const void* block = block_of(g->slot_plane[r][c]);
        if (from_low) {
            for (i32 l = 0; l < best; l++)
                if (test(block, l)) {
                    best = l;
                    break;
                }
        } else {
            for (i32 l = 31; l > best; l--)
                if (test(block, l)) {
                    best = l;
                    break;
                }
        }
    }
    return from_low ? (best < 32 ? best : -1) : best;
}

} // namespace

bool tilegrid_exact_bounds(const TileGrid* g, Rect* out)
{
    Rect t;
    if (!tilegrid_content_rect(g, TILE_BLOCK | TILE_SOLID, &t)) return false;
    const PfHasContent rows = g->format->row_has_content, cols = g->format->column_has_content;
    Rect px;
    i32 top_tile = t.top, left_tile = t.left, right_tile = t.right - 1;
    for (;; top_tile++) {
        if (top_tile >= t.bottom) return false; // every block holds zeros
        const i32 ty = top_tile;
        i32 l = band_extreme(g, [&](i32 i, i32* c, i32* r) { *c = t.left + i, *r = ty; }, t.right - t.left, true, rows);
        if (l >= 0) {
            px.top = ty * 32 + l;
            break;
        }
    }
    const i32 nrows = t.bottom - top_tile;
    for (;; left_tile++) {
        const i32 tx = left_tile;
        i32 l = band_extreme(g, [&](i32 i, i32* c, i32* r) { *c = tx, *r = top_tile + i; }, nrows, true, cols);
        if (l >= 0) {
            px.left = tx * 32 + l;
            break;
        }
    }
    for (;; right_tile--) {
        const i32 tx = right_tile;
        i32 l = band_extreme(g, [&](i32 i, i32* c, i32* r) { *c = tx, *r = top_tile + i; }, nrows, false, cols);
        if (l >= 0) {
            px.right = tx * 32 + l + 1;
            break;
        }
    }
    const i32 ncols = right_tile - left_tile + 1;
    for (i32 ty = t.bottom - 1;; ty--) {
        i32 l = band_extreme(g, [&](i32 i, i32* c, i32* r) { *c = left_tile + i, *r = ty; }, ncols, false, rows);
        if (l >= 0) {
            px.bottom = ty * 32 + l + 1;
            break;
        }
    }
    if (out) *out = px;
    return true;
}

namespace {

// Bits per pixel of each DIB source format.
constexpr u32 k_dib_bits[DIB_FMT_COUNT] = {1, 4, 8, 1, 4, 8, 16, 16, 24, 32, 32, 16, 32, 32};

struct ImportJob {
    TileGrid* grid;
    const DibInfo* image;
    const u8* first_row; // the top row of the image
    i64 stride;          // negative for bottom-up images
    DibRowConverter convert;
};

// One worker's tile rows. A block that turns out uniform becomes a solid
// value (or empty) and, cleared again, serves the next tile.
void import_worker(i32 count, i32 index, void* data, void*)
{
    ImportJob* job = (ImportJob*)data;
    TileGrid* g = job->grid;
    const PixelFormat* pf = g->format;
    const DibInfo* im = job->image;
    const u32 worker = (u32)index;
    void* spare = nullptr;
    for (i32 ty = job_stripe_first(count, index, g->top); ty < g->bottom; ty += count) {
        const i32 y0 = ty * 32, h = im->height - y0 < 32 ? im->height - y0 : 32;
        tilegrid_row_need(g, ty);
        for (i32 tx = g->left; tx < g->right; tx++) {
            if (!spare) {
                spare = pf->tile_take(worker);
                if (!spare) {
                    spare = pf->tile_alloc(worker);
                    if (!spare) err_abort();
                    pf->fill_tile(spare, 0);
                }
            }
            const i32 x0 = tx * 32, w = im->width - x0 < 32 ? im->width - x0 : 32;
            const u8* src = job->first_row + y0 * job->stride + (i64)x0 * k_dib_bits[im->format] / 8;
            job->convert(spare, src, w, h, 32, (i32)job->stride, &im->row);
            if (pf->is_uniform(spare, 1024)) {
                const u64 v = pf->get_pixel(spare, 0);
                if (v) {
                    g->flag_plane[ty][tx] = TILE_SOLID;
                    g->slot_plane[ty][tx] = v;
                }
                pf->fill_tile(spare, 0);
            } else {
                g->flag_plane[ty][tx] = TILE_BLOCK;
                g->slot_plane[ty][tx] = (u64)(uintptr_t)spare;
                spare = nullptr;
            }
        }
    }
    if (spare) pf->tile_free(worker, spare);
}

} // namespace

TileGrid* tilegrid_from_image(DibInfo* image, const u8* data)
{
    if (!image || !data || image->format >= DIB_FMT_COUNT || image->width <= 0 || image->height <= 0 ||
        image->width > (1 << 24) || image->height > (1 << 24))
        return nullptr;
    const DibRowConverter convert = dib_row_converters_color[image->format];
    const i64 row_bytes = ((i64)image->width * k_dib_bits[image->format] + 7) / 8;
    if (!convert || image->stride < row_bytes) return nullptr;
    const Rect r = {0, 0, image->width, image->height};
    TileGrid* g = tilegrid_create(14, 0, &r, 0, 0);
    if (!g) return nullptr;
    // The palette as colour pixels, for the row converters, while the job runs.
    u64 palette[256];
    const void* reader_palette = image->row.palette;
    if (image->palette_count)
        image->row.palette = pf_color16x4_palette_from_bgra8(
            palette, data + image->palette_offset, image->palette_count < 256 ? (i32)image->palette_count : 256);
    ImportJob job = {g, image, data + image->pixel_offset, image->stride, convert};
    if (!image->top_down) {
        job.first_row += (i64)(image->height - 1) * image->stride;
        job.stride = -job.stride;
    }
    try {
        job_run(import_worker, &job, nullptr);
        job_wait();
    } catch (const ErrAbort&) {
        // No half-built grid is left behind; the caller's top level sees the abort.
        image->row.palette = reader_palette;
        tilegrid_destroy(g);
        throw;
    }
    image->row.palette = reader_palette;
    return g;
}

u64 tilegrid_read_pixel(const TileGrid* g, i32 x, i32 y)
{
    if (!g || !g->flag_plane) return 0;
    const i32 c = x >> 5, r = y >> 5;
    if (c < g->left || c >= g->right || r < g->top || r >= g->bottom) return 0;
    const u32 state = g->flag_plane[r][c] & TILE_STATE_MASK;
    if (state == TILE_BLOCK) return g->format->get_pixel(block_of(g->slot_plane[r][c]), (y & 31) * 32 + (x & 31));
    return state == TILE_SOLID ? g->slot_plane[r][c] : 0;
}

// ---- rows of sparse grids ----

void tilegrid_sparse_min_tiles_set(u64 tiles) { g_sparse_min_tiles = tiles; }
u64 tilegrid_sparse_min_tiles() { return g_sparse_min_tiles; }

bool tilegrid_row_make(TileGrid* g, i32 row)
{
    if (!g || !g->flag_plane || row < g->aligned_top || row >= g->aligned_bottom) return false;
    if (tilegrid_row_present(g, row)) return true;
    const i32 i = row - g->aligned_top;
    const u32 w = (u32)g->aligned_width;
    void* made[TILEGRID_PLANE_COUNT] = {};
    bool ok = true;
    AcquireSRWLockExclusive(&g_row_lock);
    if (!tilegrid_row_present(g, row)) {
        for (u32 idx = 0; idx < TILEGRID_PLANE_COUNT && ok; idx++)
            if (g->plane_storage[idx] && plane_ref(g, idx)) ok = (made[idx] = mem_alloc_moderated_zero((size_t)w * k_elem_size[idx])) != nullptr;
        if (ok) {
            // The flag row goes in last: once it is there the row counts as
            // present, with every other plane's row already in place.
            for (u32 idx = TILEGRID_PLANE_COUNT; idx-- > 0;) {
                if (!made[idx]) continue;
                void** table = (void**)plane_ref(g, idx);
                __atomic_store_n(&table[row], (void*)((uintptr_t)made[idx] - (intptr_t)g->aligned_left * k_elem_size[idx]),
                                 __ATOMIC_RELEASE);
                __atomic_store_n(&g->plane_storage[idx][i], made[idx], __ATOMIC_RELEASE);
            }
        } else {
            for (void* m : made) mem_free_opt(m);
        }
    }
    ReleaseSRWLockExclusive(&g_row_lock);
    return ok;
}

void tilegrid_row_need_slow(TileGrid* g, i32 row)
{
    if (!tilegrid_row_make(g, row)) err_abort();
}

bool tilegrid_rows_make(TileGrid* g, i32 top, i32 bottom)
{
    if (!g || !g->flag_plane) return true;
    if (top < g->top) top = g->top;
    if (bottom > g->bottom) bottom = g->bottom;
    for (i32 r = top; r < bottom; r++)
        if (!tilegrid_row_make(g, r)) return false;
    return true;
}
