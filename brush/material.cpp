/*
 * Draws a brush tip of a given size and edge setting into a newly allocated 8-bit mask, tile by
 * tile, with the dab coverage routines that work on 32 by 32 pixels.
 */
#include "brush/material.h"

#include "brush/dabcover.h"
#include "brush/engine.h"
#include "foundation/mem.h"
#include "pixel/brushcov.h"

#include <cmath>
#include <cstring>

namespace {

const double tip_edge_values[5] = {1.0, 0.5, 0.25, 0.08, 0.0};

} // namespace

BrushTipMask* brush_tip_mask_new(u32 w, u32 h, u32 k, double s)
{
    if (w > 0xFFFF || h > 0xFFFF || !std::isfinite(s)) return nullptr;
    auto* m = (BrushTipMask*)mem_alloc_zero((size_t)w * h + sizeof(BrushTipMask));
    if (!m) return nullptr;
    m->magic = BRUSH_TIP_MASK_MAGIC;
    m->width = (u16)w;
    m->height = (u16)h;
    if (!w || !h) return m;

    DabParams dab{};
    // The | 1 puts the centre in the middle of a pixel for even sides too: widths 8 and 9 both
    // give 4.5.
    double cx = (double)(w | 1) / 2, cy = (double)(h | 1) / 2;
    bool aliased = k == 5;
    if (aliased) {
        s = fmax(s, 1.0);
        // An even size has its centre on a pixel corner, so the disc covers
        // whole pixel pairs on both sides.
        if ((i64)rint(s) % 2 == 0) {
            cx = (double)(w / 2);
            cy = (double)(h / 2);
        }
        dab.set_d.outer = (float)(s / 2);
    } else {
        const double e = tip_edge_values[k < 5 ? k : 4];
        // For s = 10 and e = 0.25, g is 10.7 and c is 2, so inner is about 3.26, reach 3.85 and
        // outer 7.11. Below g = 2, g is raised to c, which makes inner 0 and reach c.
        double g = (fmin(s, 2.0) - 1) * 0.7 + s, c;
        if (g < 2) {
            c = pow(g / 2, 1.35) + 1;
            g = fmax(g, c);
        } else {
            c = 2;
        }
        const double reach = ((g - c) / 2) * e * 1.7 + c;
        const double inner = (1 - e) * (g - c) / 2;
        dab.k1 = 0;
        dab.k2 = 1;
        dab.set_d.r0 = (float)inner;
        dab.set_d.outer = (float)(inner + reach);
        dab.set_d.fade = (float)(1 / reach);
    }
    dab.centre_x = (float)cx;
    dab.centre_y = (float)cy;

    // A render context of our own: the mask may be drawn from the
    // user-interface thread while strokes use the engine's.
    DabRaster* raster = dab_raster_new();
    if (!raster) {
        mem_free(m);
        return nullptr;
    }
    DabTileWork* work = &raster->work;
    u8* out = brush_tip_mask_pixels(m);
    for (u32 ty = 0; ty < h; ty += 32) {
        for (u32 tx = 0; tx < w; tx += 32) {
            work->left = (i32)tx;
            work->top = (i32)ty;
            // Edge tiles are cut to the mask: at width 40 the second tile spans 32 to 40, while
            // its coverage rows stay 32 apart.
            work->right = (i32)(tx + 32 < w ? tx + 32 : w);
            work->bottom = (i32)(ty + 32 < h ? ty + 32 : h);
            // One raster serves all tiles, so the previous tile's coverage is wiped first.
            memset(work->coverage, 0, 32 * 32 * sizeof(u16));
            if (aliased) dab_disc_aliased(work, &dab);
            else dab_cov_shaped(work, &dab);
            for (i32 y = work->top; y < work->bottom; y++)
                for (i32 x = work->left; x < work->right; x++) {
                    u32 v = work->coverage[(y - work->top) * 32 + (x - work->left)];
                    // Full coverage 0x4000 maps to 255. Without the cap, 0x4100 would give 258 and
                    // wrap to 2 in the byte.
                    if (v > 0x4000) v = 0x4000;
                    out[(size_t)y * w + x] = (u8)((v * 255) >> 14);
                }
        }
    }
    dab_raster_free(&raster);
    return m;
}
