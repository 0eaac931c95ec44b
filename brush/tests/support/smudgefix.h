// Pieces of the Smudge tests: a premultiplied pattern that differs from
// pixel to pixel, grids filled from a function, straight lines of dab
// centres and a layer of vertical colour bands to smear across.
#pragma once

#include "document/tilegrid.h"
#include "brush/tests/support/passfix.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "pixel/pixel_format.h"

#include <array>
#include <vector>

using Centre = std::array<double, 2>;

inline u16 ch(u64 p, int i) { return (u16)(p >> (16 * i)); }

// A premultiplied pattern that differs from pixel to pixel.
inline u64 pattern(i32 x, i32 y)
{
    const u32 a = 0x2000 + (u32)((x * 97 + y * 61) % 0x2000);
    u16 c[3];
    for (int k = 0; k < 3; k++) c[k] = (u16)((u32)(x * (131 + k * 40) + y * (71 + k * 13) + k * 999) % (a + 1));
    return px4(c[0], c[1], c[2], (u16)a);
}

// Gives every tile of the grid a block with the pixels of f.
template <class F> void fill_grid(TileGrid* g, F f)
{
    for (i32 row = g->top; row < g->bottom; row++)
        for (i32 col = g->left; col < g->right; col++) {
            tilegrid_row_need(g, row);
            u64* b = (u64*)pf_color16x4.tile_alloc(0);
            for (i32 y = 0; y < 32; y++)
                for (i32 x = 0; x < 32; x++) b[y * 32 + x] = f(col * 32 + x, row * 32 + y);
            g->slot_plane[row][col] = (u64)(uintptr_t)b;
            g->flag_plane[row][col] = TILE_BLOCK;
        }
}

// n centres from (x0, y0) in steps of (dx, dy).
inline std::vector<Centre> line(double x0, double y0, double dx, double dy, int n)
{
    std::vector<Centre> out;
    for (int i = 0; i < n; i++) out.push_back({x0 + dx * i, y0 + dy * i});
    return out;
}

// Vertical bands of two colours, 6 pixels wide, over a 256 x 192 layer.
inline void paint_bands(Canvas* c, Layer* layer)
{
    fill_grid(layer->levels[0], [](i32 x, i32 y) {
        const u16 v = (u16)(((x / 6) % 2) ? 0x3800 : 0x0400);
        return px4(v, (u16)(0x4000 - v), (u16)((y * 97) & 0x3fff), 0x4000);
    });
    const Rect all = {0, 0, 256, 192};
    layer_refresh_rect(c, layer, &all);
}
