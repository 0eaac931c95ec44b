// The straight 8-bit export in two widths: 128-bit registers everywhere,
// 256-bit ones where the processor has them. Both give the same bytes;
// img_color16x4_to_bgra8_straight picks the wide one when it can run.
#pragma once

#include "foundation/base.h"

// One row of width w (any width), 128-bit registers only.
void img_straight_row_narrow(const u16* s, u8* dst, i32 w);
// Arguments as img_color16x4_to_bgra8_straight.
void img_color16x4_to_bgra8_straight_narrow(const void* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride);
// Only where img_export_wide_usable() says so.
void img_color16x4_to_bgra8_straight_wide(const void* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride);
bool img_export_wide_usable();
