// Helpers of the tests that put images on the clipboard, read canvas
// pixels back and run Unix programs (ImageMagick, xclip) from Wine.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "pixel/convert.h"
#include "toolkit/tests/xdo.h"

#include <cwchar>
#include <png.h>
#include <zlib.h>
#include <iterator>

namespace {

// The clipboard as another program fills it: one block of the format.
[[maybe_unused]] void put_on_clipboard(UINT format, const std::vector<u8>& block)
{
    bool open = false;
    for (int i = 0; i < 50 && !(open = OpenClipboard(nullptr)); i++) Sleep(20);
    ASSERT_TRUE(open);
    EmptyClipboard();
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, block.size());
    ASSERT_NE(g, nullptr);
    memcpy(GlobalLock(g), block.data(), block.size());
    GlobalUnlock(g);
    ASSERT_NE(SetClipboardData(format, g), nullptr);
    CloseClipboard();
}

[[maybe_unused]] void clear_clipboard()
{
    for (int i = 0; i < 50 && !OpenClipboard(nullptr); i++) Sleep(20);
    EmptyClipboard();
    CloseClipboard();
}

// A DIB block with a V5 header: bits per pixel, palette (BGRA entries),
// pixels per metre and the rows as stored (bottom-up).
[[maybe_unused]] std::vector<u8> dib_block(i32 width, i32 height, u16 bits, const std::vector<u32>& palette, i32 xppm, i32 yppm,
                          const std::vector<u8>& rows)
{
    BITMAPV5HEADER h = {};
    h.bV5Size = sizeof h;
    h.bV5Width = width;
    h.bV5Height = height;
    h.bV5Planes = 1;
    h.bV5BitCount = bits;
    h.bV5Compression = BI_RGB;
    h.bV5XPelsPerMeter = xppm;
    h.bV5YPelsPerMeter = yppm;
    h.bV5ClrUsed = (DWORD)palette.size();
    std::vector<u8> b(sizeof h + palette.size() * 4 + rows.size());
    memcpy(b.data(), &h, sizeof h);
    if (!palette.empty()) memcpy(b.data() + sizeof h, palette.data(), palette.size() * 4);
    if (!rows.empty()) memcpy(b.data() + sizeof h + palette.size() * 4, rows.data(), rows.size());
    return b;
}

[[maybe_unused]] std::vector<u32> grey_ramp()
{
    std::vector<u32> p(256);
    for (u32 i = 0; i < 256; i++) p[i] = i * 0x010101u;
    return p;
}

// A Unix command line run through the shell, from Wine, and its exit status
// (negative when it could not start or did not end in 30 s). The program may
// be asked for clipboard data meanwhile: its messages are served.
[[maybe_unused]] int run_unix(const std::string& command)
{
    return unix_shell_run(command, 30000, [] {
        for (MSG m; PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    });
}

// Entries of the error log (each begins with "!").
[[maybe_unused]] u32 error_log_entries()
{
    const wchar_t* path = err_log_path();
    if (!path || !*path) return 0;
    err_log_flush();
    std::ifstream in(std::string(path, path + wcslen(path)), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    u32 n = 0;
    for (size_t i = 0; i < all.size(); i++)
        if (all[i] == '!' && (i == 0 || all[i - 1] == '\n' || (i >= 2 && all[i - 2] == '\n' && all[i - 1] == 0))) n++;
    return n;
}

// This test program started again to run only the filter, with the
// environment variable set for it: the other program of a two-process
// test. Null handles when it could not be started.
[[maybe_unused]] PROCESS_INFORMATION start_self(const wchar_t* filter, const wchar_t* variable)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" + filter;
    SetEnvironmentVariableW(variable, L"1");
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) pi = {};
    SetEnvironmentVariableW(variable, nullptr);
    return pi;
}

// "x,y: (...)  #RRGGBB ..." lines of ImageMagick's txt: output as
// ((x, y), 0xRRGGBB).
[[maybe_unused]] std::vector<std::pair<std::pair<int, int>, u32>> magick_txt_pixels(const std::wstring& path)
{
    std::vector<std::pair<std::pair<int, int>, u32>> out;
    std::ifstream in(std::string(path.begin(), path.end()));
    std::string line;
    while (std::getline(in, line)) {
        int x, y;
        char hex[16];
        if (sscanf(line.c_str(), "%d,%d: %*s #%6s", &x, &y, hex) == 3)
            out.push_back({{x, y}, (u32)strtoul(hex, nullptr, 16)});
    }
    return out;
}


// The PNG file of straight BGRA pixels, top row first.
[[maybe_unused]] std::vector<u8> png_of(u32 width, u32 height, const std::vector<u32>& bgra)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t bytes = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &bytes, 0, bgra.data(), 0, nullptr));
    std::vector<u8> out(bytes);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &bytes, 0, bgra.data(), 0, nullptr));
    out.resize(bytes);
    return out;
}

// The PNG with other sizes in its header (and the header's checksum made
// to match), as a crafted file would claim them.
[[maybe_unused]] std::vector<u8> png_claiming(std::vector<u8> png, u32 width, u32 height)
{
    auto put_be = [&](size_t at, u32 v) {
        for (int i = 0; i < 4; i++) png[at + i] = (u8)(v >> (24 - 8 * i));
    };
    put_be(16, width); // signature 8, length 4, "IHDR" 4
    put_be(20, height);
    put_be(29, (u32)crc32(0, png.data() + 12, 17));
    return png;
}

} // namespace
