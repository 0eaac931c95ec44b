// The resampling engine's arithmetic: how every destination pixel of a
// raster layer whose canvas changes its pixel size is computed from the
// layer's previous content (its kept tile copies), for five interpolation
// modes and the three pixel formats. The work is separable: a vertical pass
// filters source rows into per-column sums kept while the tiles of one
// destination tile row are produced, a horizontal pass filters those sums
// into the pixels. Positions are in 1/4096 source pixel; source pixel k has
// its centre at k x 4096, and output o maps to
//   pos(o) = rint((o + 0.5) x is x 4096) - 2048   (is = old size / new size).
// Kernels run on the workers, one destination tile at a time; they allocate
// nothing and take no lock.
#pragma once

#include "foundation/base.h"

struct ResampleGeometry;
struct TileGrid;

// Interpolation modes (texts SmplMode_Nearest .. SmplMode_Lanczos3). Modes
// 2 to 4 are the filtered modes: one kernel, their filter tables differ.
constexpr u32 RESAMPLE_NEAREST = 0;
constexpr u32 RESAMPLE_BILINEAR = 1;
constexpr u32 RESAMPLE_BICUBIC = 2;
constexpr u32 RESAMPLE_LANCZOS2 = 3;
constexpr u32 RESAMPLE_LANCZOS3 = 4;
constexpr u32 RESAMPLE_MODES = 5;

// The filter of a filtered mode tabulated at x = i / 64, i = 0..255, stored
// single precision, and its support (2 Bicubic and Lanczos 2, 3 Lanczos 3);
// any other mode sets the support to 0 and leaves the table alone.
void resample_filter_table(u32 mode, i32* support, float* table);

// The weights of one block of 32 consecutive outputs (the rows of a
// destination tile row, or the columns of a destination tile); entry o & 31
// for output o. The weights and central flags of the outputs follow one
// another in output order from index 0.
struct ResampleWeightEntry {
    i32 first;  // first tap (source index)
    u32 count;  // taps
    u32 index;  // of the first weight
};
struct ResampleWeightTable {
    ResampleWeightEntry entries[32];
    u32 capacity; // weights room, sized by the run for its widest footprint
    u8* central;  // 1: the tap lies in the filter's central lobe
    float* weights;
};

// (table, filter table, scale s, inverse scale is, half-width h, first
// output, end output); both outputs lie in one block of 32.
typedef void (*ResampleWeightBuilder)(ResampleWeightTable* table, const float* filter, double s, double is, i64 h,
                                      i32 first, i32 end);
void resample_weights_bilinear(ResampleWeightTable* table, const float* filter, double s, double is, i64 h, i32 first,
                               i32 end);
void resample_weights_filtered(ResampleWeightTable* table, const float* filter, double s, double is, i64 h, i32 first,
                               i32 end);

// What a kernel reads and where it writes: the layer's level-0 grid, whose
// saved-flags plane (bit 2: the kept plane's slot is the old block, else it
// is the old solid value) and kept plane hold the content before the run,
// and the destination sub-rectangle within one tile (right and bottom
// exclusive).
struct ResampleSource {
    const TileGrid* grid;
    i32 dx0, dy0, dx1, dy1;
};

// A worker's resampling context: its two weight tables, the vertical weight
// sum of every destination row of the current tile row, and the column
// buffers of the source tile columns in use (value buffer: 32 destination
// rows x 32 source columns x channels; central buffer: 32 x 32 sums), in
// directories indexed by tile column - first_column.
struct ResampleContext {
    ResampleWeightTable rows;
    ResampleWeightTable columns;
    double row_sums[32];
    // row_sums holds the sums of the current destination tile row (set by
    // the vertical pass, cleared by the caller when a tile row begins): the
    // later tiles of the row take them as they are.
    u8 row_sums_held;
    void** values;
    void** centrals;
    i32 first_column, end_column;
    void* large_free; // free lists; a block's first 8 bytes link it
    void* small_free;
    void** blocks;    // every column block of the context (2 x block_count)
    i32 block_count;
    void* tables;     // the weights and flags of both tables
    // A footprint wider than the column buffers is filtered in blocks of
    // source columns that end at part_end (part_on): the horizontal sums of
    // the tile's pixels wait in partial between blocks (channels + 2 sums a
    // pixel: U, N, central), part_tap[X & 31] is the next tap of destination
    // column X (0 before the first block); the first block (part_begin)
    // starts the sums, the last (part_last) writes the pixels.
    void* partial;
    i32 part_end;
    u8 part_on, part_begin, part_last;
    u32 part_tap[32];
};

// (geometry, filter table, source view, worker context, first source column
// not yet filtered in this tile row, the source columns [b, e) the tile
// needs, the destination tile's pixel block). Writes only the pixels of the
// sub-rectangle.
typedef void (*ResampleKernel)(const ResampleGeometry* geometry, const float* filter, const ResampleSource* source,
                               ResampleContext* context, i32 a, i32 b, i32 e, void* tile);

// Kernels by pixel format (0 four channels, 1 two, 2 one) and kind.
constexpr u32 RESAMPLE_KIND_NEAREST = 0;
constexpr u32 RESAMPLE_KIND_BILINEAR = 1;
constexpr u32 RESAMPLE_KIND_BILINEAR_DIRECT = 2;
constexpr u32 RESAMPLE_KIND_FILTERED = 3;
constexpr u32 RESAMPLE_KIND_FILTERED_DIRECT = 4;
constexpr u32 RESAMPLE_KINDS = 5;
extern const ResampleKernel resample_kernels[3 * RESAMPLE_KINDS];
// Builders by index (0 none, 1 bilinear, 2 filtered).
extern const ResampleWeightBuilder resample_builders[3];

// The source position of output o in 1/4096 source pixel.
i32 resample_position(i32 o, double is);
// ceil and floor as the engine computes them (exact for |v| < 2^24). ceil
// is wide: half-widths and footprint ends in 1/4096 pixel reach beyond 2^31.
i64 resample_ceil(double v);
i32 resample_floor(double v);
// The weights room one block of 32 outputs needs with half-width h.
u32 resample_table_capacity(u32 mode, i64 h);
