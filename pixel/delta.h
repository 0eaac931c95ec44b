// Tile deltas: differences of tiles (or of one-pixel solid values) for the
// history, the saturating re-application with the result clamped to valid
// premultiplied pixels, and the gradient predictor (left + up - up-left) in a
// raw form (history) and a range-limited form (canvas files).
#pragma once

#include "foundation/base.h"

// (out, a, b, one-pixel flag): whole tiles, or with the flag only the first
// pixel, the rest of the 8-byte out slot cleared. out may be a or b.
typedef void (*PfDeltaOp)(void* out, const void* a, const void* b, u32 one_pixel);
// (out tile, tile or pixel, pixel or tile): a - c or c - b for every pixel.
typedef void (*PfDeltaConst)(void* out, const void* a, const void* b);
// (out tile, in tile), distinct tiles.
typedef void (*PfDeltaFilter)(void* out, const void* in);

#define DELTA_DECLARE(fmt)                                                   \
    void pf_##fmt##_delta_sub(void* out, const void* a, const void* b, u32 one_pixel);         \
    void pf_##fmt##_delta_sub_const(void* out, const void* a, const void* c);                  \
    void pf_##fmt##_delta_const_sub(void* out, const void* c, const void* b);                  \
    void pf_##fmt##_delta_add_clamped(void* out, const void* a, const void* b, u32 one_pixel); \
    void pf_##fmt##_delta_sub_clamped(void* out, const void* a, const void* b, u32 one_pixel); \
    void pf_##fmt##_delta_dpcm_encode(void* out, const void* in);                              \
    void pf_##fmt##_delta_dpcm_decode(void* out, const void* in);                              \
    void pf_##fmt##_delta_dpcm_encode_raw(void* out, const void* in);                          \
    void pf_##fmt##_delta_dpcm_decode_raw(void* out, const void* in);

DELTA_DECLARE(color16x4)
DELTA_DECLARE(dual16x2)
DELTA_DECLARE(mono16)
#undef DELTA_DECLARE
