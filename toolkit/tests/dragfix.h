// Shared pieces of the drag and drop tests: OLE started for the test
// program, global memory blocks to and from bytes, and a window class of
// the test's own whose window is the drop target.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "foundation/base.h"

class DragfixOle : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr))); }
    void TearDown() override { OleUninitialize(); }
};

inline HGLOBAL dragfix_block(const void* bytes, size_t n)
{
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, n ? n : 1);
    if (g && n) {
        memcpy(GlobalLock(g), bytes, n);
        GlobalUnlock(g);
    }
    return g;
}

inline std::vector<u8> dragfix_bytes(HGLOBAL g)
{
    std::vector<u8> v(GlobalSize(g));
    const void* p = GlobalLock(g);
    if (p && !v.empty()) memcpy(v.data(), p, v.size());
    GlobalUnlock(g);
    return v;
}

// A popup window of the class (registered here) at the rectangle.
inline HWND dragfix_window(const wchar_t* class_name, WNDPROC proc, DWORD style, int x, int y, int w, int h)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    RegisterClassW(&wc);
    return CreateWindowExW(0, class_name, L"drop", WS_POPUP | style, x, y, w, h, nullptr, nullptr, wc.hInstance,
                           nullptr);
}

inline void dragfix_window_end(HWND w, const wchar_t* class_name)
{
    DestroyWindow(w);
    UnregisterClassW(class_name, GetModuleHandleW(nullptr));
}
