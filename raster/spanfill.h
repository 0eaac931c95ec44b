// The last step of painting a vector shape in its own colour: one 16 × 16
// unit of the surface sweep's area/cover cells becomes coverage, through
// which a colour (or one colour per pixel, for gradients) is composited over
// 32-bit premultiplied destination pixels (bytes B, G, R, A in memory).
#pragma once

#include "foundation/base.h"

constexpr int span_unit = 16;

// One pixel's cell of the surface sweep, 16.16 fixed point (0x10000 is one
// pixel): the signed area inside the pixel and the cover carried to every
// pixel to its right.
struct AreaCoverCell {
    i32 area;
    i32 cover;
};

enum SpanUnitFlags : u32 {
    // The unit has cell buffers; without it only the carries are read.
    span_unit_has_cells = 1,
};

// Row i's coverage starts at carries[i] and runs through the cells whose bit
// is set in flags[i]; the carry is left at the row's end value. A row without
// cells and with a zero carry is not touched. Coverage |v| >> 6 indexes the
// 1024-entry transfer table (0..0x4000), saturating at 0x4000. The colour is
// premultiplied, opacity 0..256 (larger is taken as 256). Returns 1 when some row's carry is non-zero
// afterwards (coverage continues into the next unit), else 0.
int span_fill_unit(u32* dst, i32 carries[span_unit], const u32 flags[span_unit],
                   const AreaCoverCell cells[span_unit * span_unit], u32 colour, u32 opacity, u32 unit_flags,
                   i32 stride, const u16* table);
// The same with 256 colours, row by row, in place of the one colour.
int span_fill_unit_colours(u32* dst, i32 carries[span_unit], const u32 flags[span_unit],
                           const AreaCoverCell cells[span_unit * span_unit], const u32* colours, u32 opacity,
                           u32 unit_flags, i32 stride, const u16* table);
