// Images as rows of 0xAARRGGBB written as PNG files with libpng, for the
// tests that hand files to the program.
#pragma once

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/base.h"

struct Image {
    u32 width = 0, height = 0;
    std::vector<u32> pixels;
};

// RGB when every pixel is opaque, else RGBA with the alpha as it is.
inline bool png_write_file(const std::wstring& path, const Image& im)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    bool alpha = false;
    for (u32 p : im.pixels) alpha |= (p >> 24) != 0xFF;
    png_set_IHDR(png, info, im.width, im.height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const u32 channels = alpha ? 4 : 3;
    std::vector<u8> row(im.width * channels);
    for (u32 y = 0; y < im.height; y++) {
        for (u32 x = 0; x < im.width; x++) {
            const u32 p = im.pixels[y * im.width + x];
            u8* o = &row[channels * x];
            o[0] = (u8)(p >> 16), o[1] = (u8)(p >> 8), o[2] = (u8)p;
            if (alpha) o[3] = (u8)(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return true;
}
