// Uncompressed BMP files written for the tests that hand pictures to the
// program, and grey noise pictures in them.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/base.h"

namespace {

[[maybe_unused]] void put16(std::vector<u8>& b, u32 v)
{
    b.push_back((u8)v);
    b.push_back((u8)(v >> 8));
}
[[maybe_unused]] void put32(std::vector<u8>& b, u32 v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// An uncompressed bottom-up BMP: 8-bit with a grey palette, or 24-bit;
// rows are given top row first, w x bytes per pixel each.
[[maybe_unused]] bool bmp_write(const std::wstring& path, i32 w, i32 h, u32 bits, const std::vector<u8>& rows)
{
    const u32 bpp = bits / 8, stride = ((u32)w * bpp + 3) & ~3u, palette = bits == 8 ? 1024 : 0;
    const u32 offset = 14 + 40 + palette, size = offset + stride * (u32)h;
    std::vector<u8> b;
    b.push_back('B');
    b.push_back('M');
    put32(b, size);
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, (u32)w);
    put32(b, (u32)h);
    put16(b, 1);
    put16(b, bits);
    put32(b, 0);
    put32(b, stride * (u32)h);
    put32(b, 2834);
    put32(b, 2834);
    put32(b, bits == 8 ? 256 : 0);
    put32(b, 0);
    if (bits == 8)
        for (u32 i = 0; i < 256; i++) put32(b, i * 0x010101u);
    for (i32 y = h - 1; y >= 0; y--) {
        const u8* row = rows.data() + (size_t)y * (size_t)w * bpp;
        b.insert(b.end(), row, row + (size_t)w * bpp);
        b.resize(b.size() + (stride - (u32)w * bpp), 0);
    }
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

[[maybe_unused]] u32 lcg(u32* s)
{
    *s = *s * 1103515245u + 12345u;
    return *s >> 16;
}

// Grey noise, size x size: each pixel another grey.
[[maybe_unused]] bool grey_noise_write(const std::wstring& path, i32 size, u32 seed)
{
    std::vector<u8> px((size_t)size * size);
    for (u8& p : px) p = (u8)lcg(&seed);
    return bmp_write(path, size, size, 8, px);
}

// A folder (made with its parents) of grey noise pictures, name.bmp for each
// name, size x size, seeded from seed on.
[[maybe_unused]] bool noise_folder(const std::wstring& folder, std::initializer_list<const wchar_t*> names, i32 size,
                                   u32 seed)
{
    if (SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr) != 0) return false;
    for (const wchar_t* name : names)
        if (!grey_noise_write(folder + L"\\" + name + L".bmp", size, seed++)) return false;
    return true;
}

} // namespace
