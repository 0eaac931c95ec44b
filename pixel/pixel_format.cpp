// The three tile formats: header constants and tile operation tables.
// Slots a format leaves empty stay null; shared slots name one function.
#include "pixel/pixel_format.h"

const PixelFormat pf_color16x4 = {
    .format_id = 0,
    .bytes_per_pixel = 8,
    .channels = 4,
    .pixels_per_vector = 2,
    .bytes_per_tile = 8192,
    .vector_mask = 1,
    .vector_align = 0xFFFFFFFEu,
    .mask_vector_pixels = 8,
    .mask_vector_mask = 7,
    .mask_vector_align = -8,
    .constant_pixel = 0x4000400000000000ull,
};

const PixelFormat pf_dual16x2 = {
    .format_id = 1,
    .bytes_per_pixel = 4,
    .channels = 2,
    .pixels_per_vector = 4,
    .bytes_per_tile = 4096,
    .vector_mask = 3,
    .vector_align = 0xFFFFFFFCu,
    .mask_vector_pixels = 8,
    .mask_vector_mask = 7,
    .mask_vector_align = -8,
    .constant_pixel = 0x40002000ull,
};

const PixelFormat pf_mono16 = {
    .format_id = 2,
    .bytes_per_pixel = 2,
    .channels = 1,
    .pixels_per_vector = 8,
    .bytes_per_tile = 2048,
    .vector_mask = 7,
    .vector_align = 0xFFFFFFF8u,
    .mask_vector_pixels = 8,
    .mask_vector_mask = 7,
    .mask_vector_align = -8,
    .constant_pixel = 0x2000ull,
};
