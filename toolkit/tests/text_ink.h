// A text's real ink, as GDI draws its glyphs with nothing clipped, and the
// check that a label's pixels show that text whole.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base.h"

// Where a text inks: black on white in a bitmap of its own, the text laid
// out in a rectangle wrap_width wide and drawn unclipped.
struct Ink {
    i32 width = 0, height = 0;
    std::vector<u8> on;
    bool at(i32 x, i32 y) const { return on[(size_t)y * width + x] != 0; }
};

inline Ink text_ink(HFONT font, const wchar_t* text, u32 format, i32 wrap_width, i32 width, i32 height)
{
    Ink out;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = dc ? CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (!bmp || !bits) {
        if (bmp) DeleteObject(bmp);
        if (dc) DeleteDC(dc);
        return out;
    }
    HGDIOBJ old_bmp = SelectObject(dc, bmp);
    HGDIOBJ old_font = SelectObject(dc, font);
    memset(bits, 0xFF, (size_t)width * height * 4);
    SetTextColor(dc, 0);
    SetBkMode(dc, TRANSPARENT);
    RECT rc{0, 0, wrap_width, height};
    DrawTextW(dc, text, -1, &rc, format | DT_NOCLIP);
    GdiFlush();
    out.width = width;
    out.height = height;
    out.on.resize((size_t)width * height);
    for (size_t i = 0; i < out.on.size(); i++) out.on[i] = (((const u32*)bits)[i] & 0xFFFFFF) == 0;
    SelectObject(dc, old_font);
    SelectObject(dc, old_bmp);
    DeleteObject(bmp);
    DeleteDC(dc);
    return out;
}

// Whether a label's pixels (a shot of its client area: width, height,
// at(x, y)) show its text whole: the pixels that differ from the paper
// (the top left pixel) are exactly the text laid out at some width no wider
// than the label (a label may keep room after its lines), and none of that
// ink lies outside the label or in its last column, so paper follows the
// last glyph. Empty when so; else what is wrong.
template <class Pixels>
std::string text_shown_whole(const Pixels& shot, const wchar_t* text, HFONT font, u32 format)
{
    const i32 w = shot.width, h = shot.height;
    if (w <= 0 || h <= 0) return "the label has no size";
    const u32 paper = shot.at(0, 0);
    i32 shown_right = -1;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++)
            if (shot.at(x, y) != paper && x > shown_right) shown_right = x;
    if (shown_right < 0) return "the label shows no text";
    std::string fault;
    for (i32 wrap = w; wrap > w - 24 && wrap > 0; wrap--) {
        const Ink ink = text_ink(font, text, format, wrap, w + 64, h + 200);
        if (ink.on.empty()) return "no bitmap for the text's ink";
        bool same = true;
        for (i32 y = 0; y < h && same; y++)
            for (i32 x = 0; x < w && same; x++) same = ink.at(x, y) == (shot.at(x, y) != paper);
        if (!same) continue;
        i32 right = -1, bottom = -1;
        for (i32 y = 0; y < ink.height; y++)
            for (i32 x = 0; x < ink.width; x++)
                if (ink.at(x, y)) right = std::max(right, x), bottom = std::max(bottom, y);
        if (right < w - 1 && bottom < h) return "";
        if (fault.empty())
            fault = "the label (" + std::to_string(w) + " x " + std::to_string(h) +
                    ") shows its text laid out at width " + std::to_string(wrap) + ", whose ink reaches column " +
                    std::to_string(right) + " and row " + std::to_string(bottom);
    }
    if (!fault.empty()) return fault;
    return "the label's pixels are its text laid out at no width up to its own (its ink ends at column " +
           std::to_string(shown_right) + " of " + std::to_string(w) + ")";
}
