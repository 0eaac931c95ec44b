// Coverage contexts: the per-thread memory of the sweeps (unit bitmap, unit
// buffers, row records and the block pools behind them), the pool sets that
// contexts of one module share, and the trees of the row records.
#include "raster/vraster_cover.h"

#include <cstring>

#include "foundation/dapool.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "raster/vraster_sweep.h"
#include "raster/vtree.h"

namespace {

const u32 PIECE_BLOCK = 64;
// The band pool also supplies the flag words of a unit, one u32 per pixel row. At the largest
// unit, 32, these take 32 * 4 = 128 bytes and fill the block exactly.
const u32 BAND_BLOCK = 128;

// With 8-byte pointers a RasterPiece is four doubles and four pointers, exactly 64 bytes, so one
// more field breaks this assertion.
static_assert(sizeof(RasterPiece) <= PIECE_BLOCK, "pieces share the 64-byte pool");
static_assert(sizeof(CrossingNode) <= PIECE_BLOCK, "crossings share the 64-byte pool");
static_assert(sizeof(PathNode) <= PIECE_BLOCK, "path nodes share the 64-byte pool");
static_assert(sizeof(BandNode) <= BAND_BLOCK, "bands share the 128-byte pool");

// DA blocks are powers of two of at least 64 bytes.
u32 block_of(u32 n) { return n < 64 ? 64 : n; }

struct BandKey {
    u32 operator()(const BandNode* n) const { return n->top; }
};
struct CrossingKey {
    i32 operator()(const CrossingNode* n) const { return n->x; }
};
struct PathKey {
    u32 operator()(const PathNode* n) const { return n->key; }
};

// Empties every row record by walking its band list. The tree needs no visit of its own because
// the record, root and carry included, is reset afterwards.
void release_rows(CoverageContext* c)
{
    if (!c->rows) return;
    for (i32 i = 0; i < c->unit; i++) {
        RowRecord* row = &c->rows[i];
        for (BandNode* b = row->first_band; b;) {
            // The link is read first because the block belongs to the pool once the band is freed.
            BandNode* next = b->next;
            band_node_free(c, b);
            b = next;
        }
        *row = RowRecord{};
    }
}

// Gives back every unit buffer still held by the last run.
void release_units(CoverageContext* c)
{
    const i32 n = c->run_units < c->capacity ? c->run_units : c->capacity;
    for (i32 u = 0; u < n; u++) {
        // Unit u lives in byte u / 8, bit u % 8: unit 10 is bit 2 of byte 1.
        if (!(c->unit_bitmap[u >> 3] >> (u & 7) & 1)) continue;
        UnitCells* cells = &c->units[u];
        if (cells->lists) {
            // The pieces go back first, since the list block holds the only heads through which
            // they can be reached.
            for (i32 k = 0; k < c->unit * c->unit; k++)
                if (cells->lists[k].first) vraster_free_pieces(c, &cells->lists[k]);
            dapool_free(c->list_pool, cells->lists);
        }
        // Each pointer is tested because an abort inside vraster_touch_unit can leave the bit set
        // with some buffers still null.
        if (cells->flags) dapool_free(c->band_pool, cells->flags);
        if (cells->cells) dapool_free(c->cell_pool, cells->cells);
        *cells = UnitCells{};
        c->unit_bitmap[u >> 3] &= (u8) ~(1u << (u & 7));
    }
    // With no units left in the run, vraster_unit_has_cells answers false for every index and a
    // second release does nothing.
    c->run_units = 0;
}

CoverageContext* context_new(int shift, DA* piece, DA* band, DA* cell, DA* list, bool lists)
{
    // Zeroed memory lets vraster_coverage_destroy take a context that was only partly built.
    CoverageContext* c = (CoverageContext*)mem_alloc_zero(sizeof(CoverageContext));
    if (!c) return nullptr;
    c->shift = shift;
    c->unit = 1 << shift;
    // Refill times cell block size is the same for the two largest units: 128 * 2048 at unit 16
    // and 32 * 8192 at unit 32.
    const u32 refill = c->unit <= 16 ? 128 : 32;
    const u32 cells = (u32)(c->unit * c->unit);
    c->piece_pool = dapool_create(piece, PIECE_BLOCK, refill);
    c->band_pool = dapool_create(band, BAND_BLOCK, refill);
    // The block must hold unit * unit AreaCoverCell records, because vraster_touch_unit clears
    // that many.
    c->cell_pool = dapool_create(cell, block_of(cells * 8), refill);
    bool ok = c->piece_pool && c->band_pool && c->cell_pool;
    if (ok && lists) {
        c->rows = (RowRecord*)mem_alloc_zero((size_t)c->unit * sizeof(RowRecord));
        c->list_pool = dapool_create(list, block_of(cells * 16), refill);
        ok = c->rows && c->list_pool;
    }
    // Destroying through &c also sets c to null, so the return below reports the failure.
    if (!ok) vraster_coverage_destroy(&c);
    return c;
}

} // namespace

// ---- pool sets and contexts ----

int vraster_poolset_init(CoveragePoolSet* set, int shift, bool no_lists)
{
    *set = CoveragePoolSet{};
    // A flag word has 32 bits, one per pixel column, so a unit can be at most 1 << 5 = 32 pixels
    // wide.
    if (shift < 0 || shift > 5) return -1;
    set->shift = shift;
    set->unit = 1 << shift;
    const u32 cells = (u32)(set->unit * set->unit);
    set->piece_da = mem_da_create(PIECE_BLOCK, 0, DA_FLAG_MODERATED);
    set->band_da = mem_da_create(BAND_BLOCK, 0, DA_FLAG_MODERATED);
    set->cell_da = mem_da_create(block_of(cells * 8), 0, DA_FLAG_MODERATED | DA_FLAG_PAGES_4M);
    bool ok = set->piece_da && set->band_da && set->cell_da;
    if (ok && !no_lists) {
        // Without lists list_da stays null, and vraster_coverage_create_shared reads that as a
        // request for contexts without lists.
        set->list_da = mem_da_create(block_of(cells * 16), 0, DA_FLAG_MODERATED | DA_FLAG_PAGES_4M);
        ok = set->list_da != nullptr;
    }
    if (!ok) {
        vraster_poolset_term(set);
        return -1;
    }
    return 0;
}

// Contexts made from the set have pools created over these DAs, so they must be destroyed before
// it.
void vraster_poolset_term(CoveragePoolSet* set)
{
    mem_da_destroy(&set->piece_da);
    mem_da_destroy(&set->band_da);
    mem_da_destroy(&set->cell_da);
    mem_da_destroy(&set->list_da);
}

CoverageContext* vraster_coverage_create(int shift, bool no_lists)
{
    if (shift < 0 || shift > 5) return nullptr;
    return context_new(shift, nullptr, nullptr, nullptr, nullptr, !no_lists);
}

CoverageContext* vraster_coverage_create_shared(CoveragePoolSet* set)
{
    if (!set->piece_da || !set->band_da || !set->cell_da) return nullptr;
    return context_new(set->shift, set->piece_da, set->band_da, set->cell_da, set->list_da, set->list_da != nullptr);
}

void vraster_coverage_destroy(CoverageContext** var)
{
    if (!var || !*var) return;
    CoverageContext* c = *var;
    *var = nullptr;
    // A run cut short by an abort still holds blocks.
    if (c->piece_pool && c->band_pool) release_rows(c);
    // The unit records and bitmap are needed to find the blocks, and the pools to take them back,
    // so this precedes all the frees below.
    if (c->unit_bitmap && c->units) release_units(c);
    mem_free_opt(c->unit_bitmap);
    mem_free_opt(c->units);
    mem_free_opt(c->rows);
    dapool_destroy(&c->piece_pool);
    dapool_destroy(&c->band_pool);
    dapool_destroy(&c->cell_pool);
    dapool_destroy(&c->list_pool);
    mem_free(c);
}

int vraster_coverage_prepare(CoverageContext* c, const VectorRasteriser* r)
{
    // The block sizes of the pools were fixed from the shift at creation, so a context cannot
    // serve another unit size.
    if (c->shift != r->shift) return -1;
    if (c->capacity >= r->grid_width && c->unit_bitmap) return 0;
    const i32 width = r->grid_width > 0 ? r->grid_width : 1;
    // Rounds up to whole 8-byte groups: 64 units need 8 bytes, 65 units need 16.
    const i32 bytes = ((width + 63) >> 3) & ~7;
    u8* bitmap = (u8*)mem_alloc_moderated_zero((size_t)bytes);
    UnitCells* units = (UnitCells*)mem_alloc_moderated_zero((size_t)width * sizeof(UnitCells));
    // Both new arrays must exist before the old ones are touched, so a failure leaves the context
    // usable at its former capacity.
    if (!bitmap || !units) {
        mem_free_opt(bitmap);
        mem_free_opt(units);
        return -1;
    }
    if (c->unit_bitmap) release_units(c);
    mem_free_opt(c->unit_bitmap);
    mem_free_opt(c->units);
    c->unit_bitmap = bitmap;
    c->units = units;
    c->capacity = width;
    c->bitmap_bytes = bytes;
    return 0;
}

BucketEntry* vraster_row_begin(const VectorRasteriser* r, CoverageContext* c, i32 y, i32* x0, i32* x1)
{
    release_rows(c);
    if (x0 || x1) {
        Rect b;
        vraster_get_drawn_units(r, &b);
        i32 a = b.left, z = b.right;
        // Equal columns make the caller's x1 - x0 zero. This is done before the row test, so both
        // values are set even when null is returned.
        if (a >= z) a = z = r->grid_left;
        if (x0) *x0 = a;
        if (x1) *x1 = z;
    }
    if (r->failed || y < r->grid_top || y >= r->grid_bottom) return nullptr;
    // Buckets are indexed from the grid's top row: with grid_top 5, row 7 uses buckets[2].
    return r->buckets[y - r->grid_top].first;
}

void vraster_row_end(const VectorRasteriser* r, CoverageContext* c, i32 count)
{
    (void)r;
    // The count can only raise run_units here; a smaller one must not hide units that still hold
    // buffers.
    if (count > c->run_units) c->run_units = count < c->capacity ? count : c->capacity;
    release_rows(c);
    if (c->unit_bitmap) release_units(c);
}

// Expects a finished surface run, as flags and cells are used without a null test. run_units is
// kept, so the remaining units keep their indices.
void vraster_drop_empty_units(CoverageContext* c, i32 count)
{
    if (count > c->capacity) count = c->capacity;
    for (i32 u = 0; u < count; u++) {
        if (!(c->unit_bitmap[u >> 3] >> (u & 7) & 1)) continue;
        UnitCells* cells = &c->units[u];
        bool empty = true;
        for (i32 i = 0; i < c->unit && empty; i++) empty = cells->flags[i] == 0;
        if (!empty) continue;
        dapool_free(c->band_pool, cells->flags);
        dapool_free(c->cell_pool, cells->cells);
        if (cells->lists) dapool_free(c->list_pool, cells->lists);
        *cells = UnitCells{};
        c->unit_bitmap[u >> 3] &= (u8) ~(1u << (u & 7));
    }
}

void vraster_free_pieces(CoverageContext* c, PieceList* list)
{
    for (RasterPiece* p = list->first; p;) {
        RasterPiece* next = p->next;
        dapool_free(c->piece_pool, p);
        p = next;
    }
    list->first = list->last = nullptr;
}

// Does not unlink the band from its row; the caller must remove it from tree and list or reset the
// record, as release_rows does.
void band_node_free(CoverageContext* c, BandNode* band)
{
    vraster_band_clear_crossings(c, band);
    for (PathNode* p = band->first_path; p;) {
        PathNode* next = p->next;
        dapool_free(c->piece_pool, p);
        p = next;
    }
    dapool_free(c->band_pool, band);
}

// ---- run set-up shared by the sweeps ----

void* vraster_take_block(Dapool* pool)
{
    void* b = dapool_alloc(pool);
    if (!b) err_abort();
    return b;
}

bool vraster_begin_run(const VectorRasteriser* r, CoverageContext* c, i32 x0, i32 x1, bool lists)
{
    release_rows(c);
    if (c->unit_bitmap) release_units(c);
    // Asking for lists from a context built without them is a caller's error and aborts, whereas
    // an unprepared context or a different shift only returns false.
    if (lists && !c->list_pool) {
        err_app(ERRCAT_INCOHERENT, L"vraster: a coverage context without piece lists cannot run this sweep.");
        err_abort();
    }
    if (!c->unit_bitmap || c->shift != r->shift) return false;
    const i32 n = x1 - x0;
    // A reversed range counts as empty and a wide one is cut to the arrays, so 9 units clear (9 +
    // 7) >> 3 = 2 bitmap bytes.
    c->run_units = n < 0 ? 0 : (n < c->capacity ? n : c->capacity);
    memset(c->unit_bitmap, 0, (size_t)((c->run_units + 7) >> 3));
    memset(c->units, 0, (size_t)c->run_units * sizeof(UnitCells));
    return true;
}

// Gives a unit its buffers on first touch and returns the same record later. The index is relative
// to the run's start and must lie below run_units, which is not checked here.
UnitCells* vraster_touch_unit(CoverageContext* c, i32 u, bool lists)
{
    UnitCells* cells = &c->units[u];
    if (c->unit_bitmap[u >> 3] >> (u & 7) & 1) return cells;
    // The bit is set before any block is taken, so that release_units finds the unit if an
    // allocation aborts halfway.
    c->unit_bitmap[u >> 3] |= (u8)(1u << (u & 7));
    cells->flags = (u32*)vraster_take_block(c->band_pool);
    memset(cells->flags, 0, (size_t)c->unit * sizeof(u32));
    if (lists) {
        cells->lists = (PieceList*)vraster_take_block(c->list_pool);
        memset(cells->lists, 0, (size_t)c->unit * c->unit * sizeof(PieceList));
    } else {
        cells->cells = (AreaCoverCell*)vraster_take_block(c->cell_pool);
        memset(cells->cells, 0, (size_t)c->unit * c->unit * sizeof(AreaCoverCell));
    }
    return cells;
}

// Starts each pixel row with a single band. Its zeroed top of 0 makes it cover the whole row, with
// no winding, crossings or paths.
void vraster_reset_rows(CoverageContext* c)
{
    if (!c->rows) return;
    release_rows(c);
    for (i32 i = 0; i < c->unit; i++) {
        BandNode* b = (BandNode*)vraster_take_block(c->band_pool);
        memset(b, 0, sizeof(*b));
        RowRecord* row = &c->rows[i];
        BandNode* successor = nullptr;
        band_tree_insert(row, b, &successor);
        fragment_list_link(&row->first_band, &row->last_band, b, successor);
    }
}

// Frees along the list and then drops list and tree together. The band's counters and paths stay
// as they are.
void vraster_band_clear_crossings(CoverageContext* c, BandNode* band)
{
    for (CrossingNode* x = band->first_crossing; x;) {
        CrossingNode* next = x->next;
        dapool_free(c->piece_pool, x);
        x = next;
    }
    band->first_crossing = band->last_crossing = band->crossing_root = nullptr;
}

// ---- trees ----

bool band_tree_insert(RowRecord* row, BandNode* band, BandNode** successor)
{
    *successor = nullptr;
    // Links the tree only; the caller passes the successor to fragment_list_link, as
    // vraster_reset_rows does. The final true refuses equal keys.
    return fragment_insert_at(&row->band_root, band, successor, BandKey(), true);
}
BandNode* band_tree_remove(RowRecord* row, u32 top) { return fragment_remove(&row->band_root, top, BandKey()); }
BandNode* band_tree_find(const RowRecord* row, u32 top) { return fragment_find(row->band_root, top, BandKey()); }
void band_rotate_left(BandNode** slot) { fragment_rotate_left(slot); }
void band_rotate_right(BandNode** slot) { fragment_rotate_right(slot); }
void band_rebalance(BandNode** slot) { fragment_rebalance(slot); }
void band_height_left(BandNode* n) { fragment_height_left(n); }
void band_height_right(BandNode* n) { fragment_height_right(n); }
void band_remove_min(BandNode** slot, BandNode** out) { fragment_remove_min(slot, out); }

void crossing_tree_insert(BandNode* band, CrossingNode* node)
{
    CrossingNode* successor = nullptr;
    // Equal keys are allowed here, so no insertion is refused and the result can be ignored.
    // Inserting 7 between 5 and 9 yields 9 as successor, and the node is linked before it.
    fragment_insert_at(&band->crossing_root, node, &successor, CrossingKey(), false);
    fragment_list_link(&band->first_crossing, &band->last_crossing, node, successor);
}
void crossing_rotate_left(CrossingNode** slot) { fragment_rotate_left(slot); }
void crossing_rotate_right(CrossingNode** slot) { fragment_rotate_right(slot); }
void crossing_rebalance(CrossingNode** slot) { fragment_rebalance(slot); }
void crossing_height_right(CrossingNode* n) { fragment_height_right(n); }

void pathnode_tree_insert(BandNode* band, PathNode* node)
{
    PathNode* successor = nullptr;
    // A refused duplicate enters neither tree nor list, and the caller is not told, so its block
    // would stay with the caller.
    if (fragment_insert_at(&band->path_root, node, &successor, PathKey(), true))
        fragment_list_link(&band->first_path, &band->last_path, node, successor);
}
PathNode* pathnode_tree_remove(BandNode* band, u32 key)
{
    PathNode* n = fragment_remove(&band->path_root, key, PathKey());
    // Tree and list must hold the same nodes. The block is not freed; it passes to the caller, or
    // null is returned when the key is absent.
    if (n) fragment_list_unlink(&band->first_path, &band->last_path, n);
    return n;
}
PathNode* pathnode_tree_find(const BandNode* band, u32 key) { return fragment_find(band->path_root, key, PathKey()); }
void pathnode_rotate_left(PathNode** slot) { fragment_rotate_left(slot); }
void pathnode_rotate_right(PathNode** slot) { fragment_rotate_right(slot); }
void pathnode_rebalance(PathNode** slot) { fragment_rebalance(slot); }
void pathnode_height_left(PathNode* n) { fragment_height_left(n); }
void pathnode_height_right(PathNode* n) { fragment_height_right(n); }
void pathnode_remove_min(PathNode** slot, PathNode** out) { fragment_remove_min(slot, out); }
