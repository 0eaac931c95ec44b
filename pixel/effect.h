// Layer edge and paper texture effect kernels of the colour and grey formats.
//
// A kernel writes every pixel of a rectangle of `dst` from the same pixels of
// `src` (a distinct tile) and of the one-channel effect tile `m`: the edge
// intensity (0 none .. 0x4000) or the texture value (0x4000 neutral, below
// darkens, above lightens). `strength` is 0..0x4000. Callers pass whole tiles,
// (32, 32, 0, 0); x and width are multiples of the format's pixels_per_vector.
// Slots 0..4 are the edge effect and 5..9 the texture for effect colour modes
// 0 "norm", 1 "vivd", 2 "deep", 3 "mult", 4 "ver1". The one-channel format
// has none.
#pragma once

#include "foundation/base.h"

typedef void (*PfEffect)(void* dst, const void* src, u32 width, u32 rows, u32 x, u32 y, const u16* m,
                         u32 strength);

#define EFFECT_DECLARE(fmt)                                                                                     \
    void pf_##fmt##_effect_edge_normal(void* dst, const void* src, u32 width, u32 rows, u32 x, u32 y,            \
                                       const u16* m, u32 strength);                                             \
    void pf_##fmt##_effect_edge_vivid(void* dst, const void* src, u32 width, u32 rows, u32 x, u32 y,             \
                                      const u16* m, u32 strength);                                              \
    void pf_##fmt##_effect_edge_deep(void* dst, const void* src, u32 width, u32 rows, u32 x, u32 y,              \
                                     const u16* m, u32 strength);                                               \
    void pf_##fmt##_effect_edge_multiply(void* dst, const void* src, u32 width, u32 rows, u32 x, u32 y,          \
                                         const u16* m, u32 strength);                                           \
    void pf_##fmt##_effect_edge_ver1(void* dst, const void* src, u32 width, u32 rows, u32 x, u32 y,              \
                                     const u16* m, u32 strength);                                               \
    void pf_##fmt##_effect_texture_normal(void* dst, const void* src, u32 width, u32 rows, u32 x, u32 y,         \
                                          const u16* m, u32 strength);                                          \
    void pf_##fmt##_effect_texture_vivid(void* dst, const void* src, u32 width, u32 rows, u32 x, u32 y,          \
                                         const u16* m, u32 strength);                                           \
    void pf_##fmt##_effect_texture_deep(void* dst, const void* src, u32 width, u32 rows, u32 x, u32 y,           \
                                        const u16* m, u32 strength);                                            \
    void pf_##fmt##_effect_texture_multiply(void* dst, const void* src, u32 width, u32 rows, u32 x, u32 y,       \
                                            const u16* m, u32 strength);                                        \
    void pf_##fmt##_effect_texture_ver1(void* dst, const void* src, u32 width, u32 rows, u32 x, u32 y,           \
                                        const u16* m, u32 strength);

EFFECT_DECLARE(color16x4)
EFFECT_DECLARE(dual16x2)
#undef EFFECT_DECLARE

// Four-character effect colour mode tag to mode 0..4 ("norm", "vivd", "deep",
// "mult", "ver1"); any other tag reads as mode 0.
u32 effect_mode_from_tag(const char tag[4]);
