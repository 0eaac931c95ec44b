// Display images in plain memory for tests and benchmarks below the views
// (headless strokes, file jobs): the views own the real block images, which
// those libraries cannot link. Blocks of 256 x 256 pixels one after another,
// as the display services address them, with a reference count so that
// shared display levels can be checked.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "foundation/mem.h"

struct PlainImage {
    i32 width, height, blocks_x;
    u32 fill;
    i32 refs;
    u32* pixels;
    u8* block_state; // per block: 0 not filled yet, 1 being filled, 2 filled
};

// Sets every pixel of a block to the image's fill. Test files build at -O1,
// which leaves a plain loop scalar (reading the pixel pointer again for
// every store): a white or black image (the common fills) is set bytewise,
// any other (the display levels' grey) with 16-byte stores.
inline void plain_image_fill_block(u32* px, u32 fill)
{
    if ((fill & 0xFF) * 0x01010101u == fill) {
        memset(px, (int)(fill & 0xFF), 65536u * sizeof *px);
        return;
    }
    const __m128i v = _mm_set1_epi32((int)fill);
    for (size_t i = 0; i < 65536u; i += 4) _mm_storeu_si128((__m128i*)(px + i), v);
}

// Each block is filled when it is first addressed, not when the image is
// made: a block nobody reads or writes (most of a display level that an
// export composes apart, at the largest canvas sizes gigabytes) is never
// taken in, while every block anyone sees holds the fill until written.
// Workers may address one block at once: one fills it, the others wait.
inline u32* plain_image_block(Image32* image, i32 x, i32 y)
{
    auto* p = (PlainImage*)image;
    if (x < 0 || y < 0 || x >= ((p->width + 255) & ~255) || y >= ((p->height + 255) & ~255)) return nullptr;
    const size_t index = (size_t)(y >> 8) * (size_t)p->blocks_x + (size_t)(x >> 8);
    u32* block = p->pixels + index * 65536u;
    u8* state = &p->block_state[index];
    if (__atomic_load_n(state, __ATOMIC_ACQUIRE) != 2) {
        u8 expected = 0;
        if (__atomic_compare_exchange_n(state, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            plain_image_fill_block(block, p->fill);
            __atomic_store_n(state, 2, __ATOMIC_RELEASE);
        } else {
            while (__atomic_load_n(state, __ATOMIC_ACQUIRE) != 2) _mm_pause();
        }
    }
    return block;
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

// Freed pixel buffers of large images, kept for the next image of the same
// size: on the test machines the first write to fresh memory costs about
// 3 s a gigabyte, which made a test of two canvases at the largest size
// spend most of its time taking in pages. Every block is filled again when
// first addressed in its new image, and a size not kept frees them all, so
// no more memory stays held than the largest images made before had.
struct PlainImageSpare {
    size_t count;
    u32* pixels;
};
inline std::vector<PlainImageSpare>& plain_image_spares()
{
    static std::vector<PlainImageSpare> spares;
    return spares;
}
inline void plain_image_spares_free()
{
    for (PlainImageSpare& s : plain_image_spares()) std::free(s.pixels);
    plain_image_spares().clear();
}
inline u32* plain_image_pixels_take(size_t count)
{
    std::vector<PlainImageSpare>& spares = plain_image_spares();
    for (size_t i = 0; i < spares.size(); i++)
        if (spares[i].count == count) {
            u32* p = spares[i].pixels;
            spares.erase(spares.begin() + (std::ptrdiff_t)i);
            return p;
        }
    plain_image_spares_free();
    return (u32*)std::malloc(count * 4);
}
inline void plain_image_pixels_give_back(u32* pixels, size_t count)
{
    // Below 64 MB the pages cost little next to the test's own work.
    if (count * 4 < (64u << 20)) std::free(pixels);
    else plain_image_spares().push_back({count, pixels});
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
        const size_t blocks = (size_t)p->blocks_x * (size_t)((h + 255) >> 8);
        p->block_state = (u8*)std::calloc(blocks, 1);
        p->pixels = p->block_state ? plain_image_pixels_take(blocks * 65536u) : nullptr;
        if (!p->pixels) {
            std::free(p->block_state);
            mem_free(p);
            return nullptr;
        }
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
        plain_image_pixels_give_back(p->pixels, (size_t)p->blocks_x * (size_t)((p->height + 255) >> 8) * 65536u);
        std::free(p->block_state);
        mem_free(p);
    };
    display_services.image_block = plain_image_block;
    display_services.image_fill = [](const Image32* image) { return ((const PlainImage*)image)->fill; };
}

inline void plain_images_uninstall()
{
    plain_image_spares_free();
    canvas_hooks.image_create = nullptr;
    canvas_hooks.image_retain = nullptr;
    canvas_hooks.image_release = nullptr;
    display_services.image_block = nullptr;
    display_services.image_fill = nullptr;
}
