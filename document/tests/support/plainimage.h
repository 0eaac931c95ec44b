// Display images in plain memory for tests and benchmarks below the views
// (headless strokes, file jobs): the views own the real block images, which
// those libraries cannot link. Blocks of 256 x 256 pixels one after another,
// as the display services address them, with a reference count so that
// shared display levels can be checked.
#pragma once

#include <cstdlib>
#include <vector>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "foundation/mem.h"

struct PlainImage {
    i32 width, height, blocks_x;
    u32 fill;
    i32 refs;
    u32* pixels;
};

inline u32* plain_image_block(Image32* image, i32 x, i32 y)
{
    auto* p = (PlainImage*)image;
    if (x < 0 || y < 0 || x >= ((p->width + 255) & ~255) || y >= ((p->height + 255) & ~255)) return nullptr;
    return p->pixels + ((size_t)(y >> 8) * (size_t)p->blocks_x + (size_t)(x >> 8)) * 65536u;
}

inline u32 plain_image_pixel(Image32* image, i32 x, i32 y)
{
    return plain_image_block(image, x, y)[(y & 255) * 256 + (x & 255)];
}

inline i32 plain_image_refs(Image32* image) { return ((PlainImage*)image)->refs; }

// Every pixel of the image's width x height, row after row.
inline std::vector<u32> plain_image_pixels(Image32* image)
{
    auto* p = (PlainImage*)image;
    std::vector<u32> v;
    for (i32 y = 0; y < p->height; y++)
        for (i32 x = 0; x < p->width; x++) v.push_back(plain_image_pixel(image, x, y));
    return v;
}

inline void plain_images_install()
{
    canvas_hooks.image_create = [](i32 w, i32 h, u32 fill) -> Image32* {
        auto* p = (PlainImage*)mem_alloc_zero(sizeof(PlainImage));
        if (!p) return nullptr;
        p->width = w;
        p->height = h;
        p->blocks_x = (w + 255) >> 8;
        p->fill = fill;
        p->refs = 1;
        const size_t n = (size_t)p->blocks_x * (size_t)((h + 255) >> 8) * 65536u;
        p->pixels = (u32*)std::malloc(n * 4);
        if (!p->pixels) {
            mem_free(p);
            return nullptr;
        }
        for (size_t i = 0; i < n; i++) p->pixels[i] = fill;
        return (Image32*)p;
    };
    canvas_hooks.image_retain = [](Image32* image) {
        if (image) ((PlainImage*)image)->refs++;
        return image;
    };
    canvas_hooks.image_release = [](Image32** var) {
        auto* p = (PlainImage*)*var;
        *var = nullptr;
        if (!p || --p->refs > 0) return;
        std::free(p->pixels);
        mem_free(p);
    };
    display_services.image_block = plain_image_block;
    display_services.image_fill = [](const Image32* image) { return ((const PlainImage*)image)->fill; };
}

inline void plain_images_uninstall()
{
    canvas_hooks.image_create = nullptr;
    canvas_hooks.image_retain = nullptr;
    canvas_hooks.image_release = nullptr;
    display_services.image_block = nullptr;
    display_services.image_fill = nullptr;
}
