// Box-sum blur kernels: running sums for a separable box blur that works tile
// by tile (the water and blur brushes). A pass keeps one accumulator per
// column (vertical pass) or per row (horizontal pass); each step adds the pixel
// entering the window, writes the window's average and removes the pixel
// leaving it, so the cost does not depend on the window size.
//
// Pixels are widened to four lanes before summing: colour (B, G, R, A), grey
// (V, V, V, A), one-channel (V, V, V, V). A lane sum adds each value shifted
// right by one bit. The count is the number of pixels in the window with
// content (lane 3 above 0): transparent pixels neither count nor add, so a
// window over opaque pure colours keeps them opaque.
//
// Every average written is marked by setting its lowest bit where that keeps
// the pixel valid: each value is 2 * round(q) + 1, limited to 0x4000 and, on
// colour lanes, to the written alpha. A window without content writes 0.
#pragma once

#include "foundation/base.h"

struct BoxSumAccumulator {
    u32 sum[4]; // lane sums of value >> 1, wrapping modulo 2^32
    u32 count;  // pixels with content
};

// Slots boxsum_columns_add and boxsum_rows_add: add the rectangle (width x
// rows from pixel index start) of `tile` to accumulators acc[column] or
// acc[row] of the rectangle; nothing when add is 0. `unused` is not read.
typedef void (*BoxSumAdd)(u8 add, const void* unused, u32 width, u32 rows, u32 start, BoxSumAccumulator* acc,
                          const void* tile);
// The six slide slots. At every pixel of the rectangle, in row order (column
// kernels) or row by row left to right (row kernels): add the incoming tile's
// pixel when `add`, write the average to dst, remove the outgoing tile's pixel
// when `remove`. A tile whose flag is 0 is not read. `fallback` is a colour
// pixel (B, G, R, A in 16-bit lanes) used by the opaque kernels where the
// window's alpha sum is 0; grey kernels use its R and A, one-channel its A.
typedef void (*BoxSumSlide)(u8 add, u8 remove, u32 width, u32 rows, u32 start, BoxSumAccumulator* acc,
                            const void* incoming, const void* outgoing, u64 fallback, void* dst);

#define BOXSUM_DECLARE(fmt)                                                                                     \
    void pf_##fmt##_boxsum_columns_add(u8 add, const void* unused, u32 width, u32 rows, u32 start,                \
                                       BoxSumAccumulator* acc, const void* tile);                                \
    void pf_##fmt##_boxsum_rows_add(u8 add, const void* unused, u32 width, u32 rows, u32 start,                   \
                                    BoxSumAccumulator* acc, const void* tile);                                   \
    void pf_##fmt##_boxsum_columns_average(u8 add, u8 remove, u32 width, u32 rows, u32 start,                    \
                                           BoxSumAccumulator* acc, const void* incoming, const void* outgoing,   \
                                           u64 fallback, void* dst);                                             \
    void pf_##fmt##_boxsum_columns_average_opaque(u8 add, u8 remove, u32 width, u32 rows, u32 start,             \
                                                  BoxSumAccumulator* acc, const void* incoming,                  \
                                                  const void* outgoing, u64 fallback, void* dst);                \
    void pf_##fmt##_boxsum_columns_average_normalized(u8 add, u8 remove, u32 width, u32 rows, u32 start,         \
                                                      BoxSumAccumulator* acc, const void* incoming,              \
                                                      const void* outgoing, u64 fallback, void* dst);            \
    void pf_##fmt##_boxsum_rows_average(u8 add, u8 remove, u32 width, u32 rows, u32 start,                       \
                                        BoxSumAccumulator* acc, const void* incoming, const void* outgoing,      \
                                        u64 fallback, void* dst);                                                \
    void pf_##fmt##_boxsum_rows_average_opaque(u8 add, u8 remove, u32 width, u32 rows, u32 start,                \
                                               BoxSumAccumulator* acc, const void* incoming,                     \
                                               const void* outgoing, u64 fallback, void* dst);                   \
    void pf_##fmt##_boxsum_rows_average_normalized(u8 add, u8 remove, u32 width, u32 rows, u32 start,            \
                                                   BoxSumAccumulator* acc, const void* incoming,                 \
                                                   const void* outgoing, u64 fallback, void* dst);

BOXSUM_DECLARE(color16x4)
BOXSUM_DECLARE(dual16x2)
BOXSUM_DECLARE(mono16)
#undef BOXSUM_DECLARE
