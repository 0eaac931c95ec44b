// Display images in plain memory for headless strokes and their benchmark:
// the views own the real images, which the brush library cannot link. One
// 256 x 256 block after another, as the display services address them.
#pragma once

#include <cstdlib>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "foundation/mem.h"

struct PlainImage {
    i32 width, height, blocks_x;
    u32 fill;
    u32* pixels;
};

inline u32* plain_image_block(Image32* image, i32 x, i32 y)
{
    auto* p = (PlainImage*)image;
    if (x < 0 || y < 0 || x >= p->width || y >= p->height) return nullptr;
    return p->pixels + ((size_t)(y >> 8) * (size_t)p->blocks_x + (size_t)(x >> 8)) * 65536u;
}

inline void stroke_images_install()
{
    canvas_hooks.image_create = [](i32 w, i32 h, u32 fill) -> Image32* {
        auto* p = (PlainImage*)mem_alloc_zero(sizeof(PlainImage));
        if (!p) return nullptr;
        p->width = w;
        p->height = h;
        p->blocks_x = (w + 255) >> 8;
        p->fill = fill;
        const size_t n = (size_t)p->blocks_x * (size_t)((h + 255) >> 8) * 65536u;
        p->pixels = (u32*)std::malloc(n * 4); // one piece, larger than the block allocator serves
        if (!p->pixels) {
            mem_free(p);
            return nullptr;
        }
        for (size_t i = 0; i < n; i++) p->pixels[i] = fill;
        return (Image32*)p;
    };
    canvas_hooks.image_release = [](Image32** var) {
        auto* p = (PlainImage*)*var;
        if (!p) return;
        std::free(p->pixels);
        mem_free(p);
        *var = nullptr;
    };
    display_services.image_block = plain_image_block;
    display_services.image_fill = [](const Image32* image) { return ((const PlainImage*)image)->fill; };
}

inline void stroke_images_uninstall()
{
    canvas_hooks.image_create = nullptr;
    canvas_hooks.image_release = nullptr;
    display_services.image_block = nullptr;
    display_services.image_fill = nullptr;
}
