// The rasteriser's scanning half: per-thread coverage contexts and the three
// sweeps that turn one unit row's bucket of edges into per-pixel coverage.
//
// Protocol, per rasteriser and context (one context per thread; several
// threads may scan one finished rasteriser at once):
//   vraster_coverage_prepare once after building; then for each unit row y:
//   e = vraster_row_begin(r, ctx, y, &x0, &x1);
//   while (e) { e = vraster_sweep_*(r, ctx, y, x0, x1, e, ...);
//               read the run's units from left to right;
//               vraster_row_end(r, ctx, x1 - x0); }
// A bucket entry that is a caller's rectangle (vraster_entry_is_rect) is
// passed over by every sweep; callers test for it and paint it themselves.
//
// Surface sweep: signed area and cover per pixel, 16.16 (the consumer's
// non-zero reading through a transfer table). Mask sweep: exact 0..0x4000
// coverage under each path's winding mask. Edges sweep: all paths of the row
// at once, resolved to colours (highest path id on top) or to a vector
// layer's fill and stroke colours.
//
// A pool that cannot supply a block raises err_abort; vraster_row_end and
// vraster_coverage_destroy still release everything afterwards.
#pragma once

#include "raster/spanfill.h"
#include "raster/vraster.h"

struct Dapool;
struct DA;
struct VectorLayerStyle;

// The part of an edge inside one pixel, in fractions of the pixel, in the
// edge's own direction.
struct RasterPiece {
    double x0, y0, x1, y1;
    RasterEdge* edge;
    RasterPiece* candidate; // scratch link while pieces are split
    RasterPiece* next;
    RasterPiece* prev;
};

struct PieceList {
    RasterPiece* first;
    RasterPiece* last;
};

struct CrossingNode {
    CrossingNode* left;
    CrossingNode* right;
    CrossingNode* next;
    CrossingNode* prev;
    RasterEdge* edge;
    i16 left_height, right_height;
    i32 x;        // 1/65536 of the pixel width
    i8 direction; // +1 edge going up, -1 going down
};

struct PathNode {
    PathNode* left;
    PathNode* right;
    PathNode* next;
    PathNode* prev;
    u32 colour; // the paint value
    i16 left_height, right_height;
    u32 key; // path id, or paint value >> 2 in the layer resolution
    i32 counters[4];
    u8 slot;
    i8 slot_delta;
    u8 slot_mask;
};

// A horizontal band of a pixel row, from top to the next band's top (or the
// row's end, 0x10000). counters[0] is the winding in the mask resolution;
// all four are the slot counts S1..S4 in the layer resolution.
struct BandNode {
    BandNode* left;
    BandNode* right;
    BandNode* next;
    BandNode* prev;
    i16 left_height, right_height;
    u32 top; // 1/65536 of the pixel row
    i32 counters[4];
    CrossingNode* first_crossing;
    CrossingNode* last_crossing;
    CrossingNode* crossing_root;
    PathNode* first_path;
    PathNode* last_path;
    PathNode* path_root;
};

// Per pixel row of a unit: the bands and the value carried to pixels that
// receive no piece (16-bit coverage, 32-bit colour or 64-bit layer colour).
struct RowRecord {
    BandNode* first_band;
    BandNode* last_band;
    BandNode* band_root;
    u64 carry;
};

// Buffers of one unit of the swept range; all null when the unit received
// nothing. Bit j of flags[i] is set when pixel (j, i) received something.
struct UnitCells {
    u32* flags;
    AreaCoverCell* cells; // unit x unit, row by row (surface sweep)
    PieceList* lists;     // unit x unit (mask and edges sweeps)
};

struct CoveragePoolSet {
    DA* piece_da; // 64-byte blocks
    DA* band_da;  // 128-byte blocks
    DA* cell_da;  // unit^2 x 8 bytes
    DA* list_da;  // unit^2 x 16 bytes; null without piece lists
    i32 shift;
    i32 unit;
};

struct CoverageContext {
    u8* unit_bitmap;   // one bit per unit of the range: the unit has buffers
    UnitCells* units;  // capacity records
    RowRecord* rows;   // unit records; null without piece lists
    i32 capacity;
    Dapool* piece_pool; // RasterPiece, CrossingNode, PathNode
    Dapool* band_pool;  // flag words of a unit, BandNode
    Dapool* cell_pool;
    Dapool* list_pool; // null without piece lists
    i32 run_winding;   // winding mask of the last mask run, sign-extended
    i32 shift, unit;
    i32 run_units;    // units of the range whose buffers are still held
    i32 bitmap_bytes; // size of unit_bitmap
};

// ---- pool sets, contexts and row buffers ----

int vraster_poolset_init(CoveragePoolSet* set, int shift, bool no_lists);
void vraster_poolset_term(CoveragePoolSet* set);
CoverageContext* vraster_coverage_create(int shift, bool no_lists);
CoverageContext* vraster_coverage_create_shared(CoveragePoolSet* set);
void vraster_coverage_destroy(CoverageContext** var);
// Sizes the context's unit arrays for the rasteriser's grid width: 0, or -1
// (the old arrays kept) when memory runs out or the shifts differ.
int vraster_coverage_prepare(CoverageContext* c, const VectorRasteriser* r);
// The row's first bucket entry, or null (failed rasteriser, row outside the
// grid). x0, x1 (either may be null) receive the drawn bounds' unit columns,
// both the grid left when the bounds are empty.
BucketEntry* vraster_row_begin(const VectorRasteriser* r, CoverageContext* c, i32 y, i32* x0, i32* x1);
// Returns every block of the last run to its pool.
void vraster_row_end(const VectorRasteriser* r, CoverageContext* c, i32 count);
// After a surface run: units whose flag words are all 0 lose their buffers.
void vraster_drop_empty_units(CoverageContext* c, i32 count);
void vraster_free_pieces(CoverageContext* c, PieceList* list);
void band_node_free(CoverageContext* c, BandNode* band);

inline bool vraster_unit_has_cells(const CoverageContext* c, i32 u)
{
    return u >= 0 && u < c->run_units && (c->unit_bitmap[u >> 3] >> (u & 7) & 1) != 0;
}

// ---- trees (balanced, with a key-ordered list) ----

// Refuses an equal top (false, the existing band in *successor).
bool band_tree_insert(RowRecord* row, BandNode* band, BandNode** successor);
BandNode* band_tree_remove(RowRecord* row, u32 top);
BandNode* band_tree_find(const RowRecord* row, u32 top);
void band_rotate_left(BandNode** slot);
void band_rotate_right(BandNode** slot);
void band_rebalance(BandNode** slot);
void band_height_left(BandNode* n);
void band_height_right(BandNode* n);
void band_remove_min(BandNode** slot, BandNode** out);
// Equal x goes after the existing ones.
void crossing_tree_insert(BandNode* band, CrossingNode* node);
void crossing_rotate_left(CrossingNode** slot);
void crossing_rotate_right(CrossingNode** slot);
void crossing_rebalance(CrossingNode** slot);
void crossing_height_right(CrossingNode* n);
// Callers search first and insert only absent keys.
void pathnode_tree_insert(BandNode* band, PathNode* node);
PathNode* pathnode_tree_remove(BandNode* band, u32 key);
PathNode* pathnode_tree_find(const BandNode* band, u32 key);
void pathnode_rotate_left(PathNode** slot);
void pathnode_rotate_right(PathNode** slot);
void pathnode_rebalance(PathNode** slot);
void pathnode_height_left(PathNode* n);
void pathnode_height_right(PathNode* n);
void pathnode_remove_min(PathNode** slot, PathNode** out);

// ---- surface sweep and the coverage transfer curve ----

// One run (consecutive edges with the first one's fill mode and paint value)
// into area/cover cells; returns the entry after the run, or null. x0, x1 are
// clamped to the grid. fill_mode and paint may be null.
BucketEntry* vraster_sweep_surface(const VectorRasteriser* r, CoverageContext* c, i32 y, i32 x0, i32 x1,
                                   BucketEntry* first, u8* fill_mode, i32* paint);
// 1024 entries, 0..0x4000: 16 i blended towards the built-in curve by
// strength / 256 (clamped to 0..256).
void vraster_coverage_curve(u16* table, int strength);
// Values above 0x3FFF become 0x4000, others table[v >> 4].
void vraster_apply_coverage_curve(u16* values, size_t count, const u16* table);
// 256 - nearest(256 luma) of components in 0..1: dark colours get the curve.
int vraster_curve_strength_for_colour(double r, double g, double b);
extern const u16 vraster_builtin_curve[1024];

// ---- mask sweep and exact pixel coverage ----

// One run (same fill mode, paint value and winding mask) into per-pixel
// piece lists; x0, x1 as vraster_row_begin gave them.
BucketEntry* vraster_sweep_mask(const VectorRasteriser* r, CoverageContext* c, i32 y, i32 x0, i32 x1,
                                BucketEntry* first, u8* fill_mode, i32* paint);
// Coverage 0..0x4000 of unit u (relative to x0) of the last mask run, row by
// row with the stride in values. Units must be taken from left to right. The
// result says what is carried out of the unit to the right: 0 nothing, 1 the
// same non-zero value in every row (*uniform), 2 rows differ (*uniform 0).
// It does not describe the unit itself: a unit holding an edge can return 0.
int vraster_cell_mask16(const VectorRasteriser* r, CoverageContext* c, i32 u, u16* out, i32 stride, u16* uniform);
void vraster_pixel_bands(CoverageContext* c, RowRecord* row, PieceList* list);
u32 vraster_pixel_mask(CoverageContext* c, RowRecord* row, PieceList* list, i32 mask, u16* carry);
void band_split_at(CoverageContext* c, RowRecord* row, u32 key);
void band_add_crossing(CoverageContext* c, BandNode* band, RasterEdge* edge, i32 x, int direction);

// ---- edges sweep and multi-path resolution ----

// Every edge of the bucket up to the next rectangle entry; returns that entry
// (or null). A first entry that is a rectangle gives the entry after it.
BucketEntry* vraster_sweep_edges(const VectorRasteriser* r, CoverageContext* c, i32 y, i32 x0, i32 x1,
                                 BucketEntry* first);
// Colour resolution: each part of the pixel takes the colour (the paint
// value, premultiplied bytes) of the highest path id covering it.
u32 vraster_pixel_colour(CoverageContext* c, RowRecord* row, PieceList* list, u32* carry);
int vraster_cell_colour32(const VectorRasteriser* r, CoverageContext* c, i32 u, u32* out, i32 stride,
                          u32* uniform);

// One row of the layer state table: (slot kind, mask) per coverage class.
struct LayerSlotState {
    u8 kind;
    i32 mask; // sign-extended
};
// Layer resolution inputs derived from a VectorLayerStyle: per priority
// position the slot tested (1..4) and its colour.
struct LayerPriority {
    u8 slots[4];
    u64 colours[4];
};
void vraster_layer_priority(const VectorLayerStyle* style, LayerPriority* out);
void vraster_layer_state_row(const VectorRasteriser* r, const VectorLayerStyle* style, LayerSlotState out[4]);
u64 vraster_pixel_layer(CoverageContext* c, RowRecord* row, PieceList* list, const u64* colour_table,
                        const LayerSlotState* state_row, const u8* slots, u64* carry);
// Adds the colour of the band's current slot state over a stretch of the
// given width (fraction of the pixel) to sums, weighted by the band weight.
void vraster_accumulate_slot_colour(float sums[4], const BandNode* band, const u64* colour_table, const u8* slots,
                                    float width, float weight);
int vraster_cell_layer64(const VectorRasteriser* r, CoverageContext* c, i32 u, const VectorLayerStyle* style,
                         u64* out, i32 stride, u64* uniform);
// Channels 0 and 1 of the layer colour (the two-channel canvas format).
int vraster_cell_layer32(const VectorRasteriser* r, CoverageContext* c, i32 u, const VectorLayerStyle* style,
                         u32* out, i32 stride, u32* uniform);
