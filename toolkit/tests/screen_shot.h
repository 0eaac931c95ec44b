// The screen's pixels in a rectangle, read back as a user sees them.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "foundation/base.h"

// What a read outside a shot gives: no colour a pixel of a shot has
// (their fourth byte is 0), so a comparison with it fails as well.
inline constexpr u32 k_shot_outside = 0xFF000000u;

// The pixel at (x, y) of a shot of the given size, rows top first. A read
// outside it (a window placed elsewhere than a test thought, a shot that
// could not be taken) fails the test with the place and the size instead of
// reading past the pixels.
inline u32 shot_pixel(const std::vector<u32>& pixels, i32 width, i32 height, i32 x, i32 y)
{
    if (x < 0 || y < 0 || x >= width || y >= height || (size_t)y * width + x >= pixels.size()) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") read outside a shot of " << width << " x " << height
                      << " (" << pixels.size() << " pixels taken)";
        return k_shot_outside;
    }
    return pixels[(size_t)y * width + x] & 0xFFFFFF;
}

// 0x00RRGGBB, rows top first.
struct ScreenShot {
    i32 width = 0, height = 0;
    std::vector<u32> pixels;
    u32 at(i32 x, i32 y) const { return shot_pixel(pixels, width, height, x, y); }
};

inline ScreenShot screen_shot(const RECT& r)
{
    ScreenShot out;
    out.width = r.right - r.left;
    out.height = r.bottom - r.top;
    if (out.width <= 0 || out.height <= 0) return out;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = out.width;
    bi.bmiHeader.biHeight = -out.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (mem && bmp && bits) {
        HGDIOBJ old = SelectObject(mem, bmp);
        BitBlt(mem, 0, 0, out.width, out.height, screen, r.left, r.top, SRCCOPY);
        GdiFlush();
        out.pixels.assign((const u32*)bits, (const u32*)bits + (size_t)out.width * out.height);
        // The fourth byte is no colour the screen shows: under Wine it
        // carries whatever the program's bitmap had there (the views keep
        // their outline bits in it), so pictures that look the same would
        // compare unequal.
        for (u32& p : out.pixels) p &= 0xFFFFFF;
        SelectObject(mem, old);
    }
    if (bmp) DeleteObject(bmp);
    if (mem) DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return out;
}
