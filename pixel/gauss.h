// Recursive Gaussian blur kernels (third-order recursion of van Vliet, Young
// and Verbeek) and their set-up.
//
// A blur is four passes over each 32 x 32 tile: vertical causal (tile ->
// column buffer), vertical anti-causal (column buffer -> plane), horizontal
// causal (plane -> row buffer), horizontal anti-causal (row buffer -> tile).
// Each step computes, per lane, y = ((x c0 + y1 c1) + y2 c2) + y3 c3 in the
// set's precision and shifts y3 = y2, y2 = y1, y1 = y. Values are the 16-bit
// channel values unscaled (1.0 = 16384.0).
//
// Lane groups (one 16-byte vector, two for double colour):
//   mono single: 4 pixels, double: 2 pixels
//   dual single: 2 pixels (V A V A), double: 1 pixel (V A)
//   colour single: 1 pixel (B G R A), double: 1 pixel as (B G) and (R A)
// Vertical passes walk the groups of a tile row; horizontal passes of mono and
// dual group as many neighbouring rows as a group has pixels (one row for
// colour), at one column.
//
// Buffers (16-byte aligned): column buffer and row buffer hold 32 lane
// vectors per group, group after group (indexed by row or column); the plane
// is the tile as floats in row order, one float per channel. The recursion
// state holds y1, y2, y3 per group at a stride of 64 bytes (128 for double
// colour: y1 BG, y1 RA, y2 BG, y2 RA, y3 BG, y3 RA). Coefficients are four
// lane vectors c0..c3 of floats (single set) or doubles (double set).
//
// Kernel arguments: (dst, src, state of group 0, coefficients, s, n). Causal
// passes run s .. s + n - 1, anti-causal passes s down to s - n + 1 (rows for
// vertical, columns for horizontal); n >= 1. The from-solid kernel reads one
// pixel at src.
#pragma once

#include "foundation/base.h"

typedef void (*GaussKernel)(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);

#define GAUSS_DECLARE(fmt, p)                                                                                   \
    void gauss_##fmt##_vc_##p(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);          \
    void gauss_##fmt##_vc_solid_##p(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);    \
    void gauss_##fmt##_va_##p(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);          \
    void gauss_##fmt##_hc_##p(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);          \
    void gauss_##fmt##_ha_##p(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);
GAUSS_DECLARE(mono16, f)
GAUSS_DECLARE(mono16, d)
GAUSS_DECLARE(dual16x2, f)
GAUSS_DECLARE(dual16x2, d)
GAUSS_DECLARE(color16x4, f)
GAUSS_DECLARE(color16x4, d)
#undef GAUSS_DECLARE
void gauss_dual16x2_ha_opaque_f(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);
void gauss_dual16x2_ha_opaque_d(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);
void gauss_color16x4_ha_opaque_f(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);
void gauss_color16x4_ha_opaque_d(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);

// The colour single-precision set with two pixels a 256-bit register (_avx2)
// or four a 512-bit one (_avx512): the planes and tiles of the kernels above,
// bit for bit, but buffers and state laid out by groups of those pixels
// (rows, for the horizontal passes), so one set's kernels only work together.
// They run where gauss_wide_usable() / gauss_wide512_usable() say so.
#define GAUSS_DECLARE_WIDE(p)                                                                                   \
    void gauss_color16x4_vc_f_##p(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);      \
    void gauss_color16x4_vc_solid_f_##p(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n); \
    void gauss_color16x4_va_f_##p(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);      \
    void gauss_color16x4_hc_f_##p(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);      \
    void gauss_color16x4_ha_f_##p(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);      \
    void gauss_color16x4_ha_opaque_f_##p(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n);
GAUSS_DECLARE_WIDE(avx2)
GAUSS_DECLARE_WIDE(avx512)
#undef GAUSS_DECLARE_WIDE
bool gauss_wide_usable();
bool gauss_wide512_usable();

// ---- set-up (used by the Gaussian blur filter) ----

// Coefficients of one level as the kernels read them: c0 = B (the gain),
// c1..c3 = a1..a3, each broadcast over a lane vector.
struct GaussCoefficients {
    alignas(16) float f[4][4];
    alignas(16) double d[4][2];
};

struct GaussKernelSet {
    GaussKernel vc, vc_solid, va, hc, ha; // ha: plain or opaque output
};

struct GaussLevel {
    double sigma;      // radius / 2^level
    u32 margin;        // ceil(3 sigma)
    u32 use_double;    // sigma >= 8 (or not a number)
    GaussCoefficients coef;
    GaussKernelSet kernels;
    u32 state_stride;  // bytes of recursion state per group
    u32 vertical_groups, horizontal_groups;
    u32 tile_bytes;    // of one tile of the format (its plane, a float per channel, is twice that)
};

#define GAUSS_LEVELS 6
struct GaussSetup {
    GaussLevel level[GAUSS_LEVELS];
    u32 start_level; // coarsest level computed first: floor(log2(ceil(r))) - 2, 0..3 opaque, 0..5 otherwise
    u32 opaque;      // the opaque output kernel is installed
};

// Target option bits that ask for the opaque output (preserve-opacity lock on
// the layer itself or inherited).
#define GAUSS_OPTION_OPAQUE 0x11u

// Recursion coefficients for a standard deviation: gain b and a1..a3 of
// y[n] = b x[n] + a1 y[n-1] + a2 y[n-2] + a3 y[n-3] (10 Newton steps for the
// pole scale). Returns the coefficients in out[0..3].
void gauss_recursive_coefficients(double sigma, double out[4]);
// Fills every level for a radius (standard deviation of level 0), the pixel
// format id (0 colour, 1 grey, 2 one-channel) and the target's option bits.
// The one-channel format has no opaque output and always uses the plain one.
void gauss_blur_setup(GaussSetup* setup, double radius, u32 format_id, u32 options);

// ---- threaded drive over a grid of tiles ----

// Scratch of one worker: a recursion state, one buffer per tile of the longer
// side of the grid and a staging buffer (16-byte aligned).
#define GAUSS_STATE_BYTES (32u * 128u)
#define GAUSS_BUFFER_BYTES (32u * 32u * 32u)
size_t gauss_worker_scratch_size(i32 tiles_x, i32 tiles_y);

struct GaussTileGrid {
    void** tiles;  // tiles_x * tiles_y tiles in row order: the input, then the output
    void** planes; // one plane per tile, same order (the vertical result)
    i32 tiles_x, tiles_y;
};

// Blurs the grid at one level on the calling thread and the workers of its
// pool (alone when it has none) as one claimed job: tile columns, then tile
// rows, each taken by whichever runner is free. scratch holds one block of
// gauss_worker_scratch_size bytes per worker (job_worker_count). The result
// does not depend on the worker count.
void gauss_blur_tiles(const GaussLevel* lv, const GaussTileGrid* grid, void** scratch);
// A part of that blur: the tile columns column_first .. column_end - 1, then
// the rows row_first .. row_end - 1 (either range may be empty). Every column
// and row runs whole from a cleared state, so a blur cut into parts (all
// columns before any row) gives the bits of gauss_blur_tiles.
void gauss_blur_part(const GaussLevel* lv, const GaussTileGrid* grid, void** scratch, i32 column_first, i32 column_end,
                     i32 row_first, i32 row_end);
