// Starts the window system on the layout test skin (layout.skin: spacing
// unit 4, wide unit 6, control height 22, button 24, size grip 14, splitter
// 5, a colour for every state of the control parts) and gives a top-level
// framework window to build layouts in.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/mem.h"
#include "layout_skin.h"
#include "toolkit/gdi.h"
#include "toolkit/surface.h"
#include "toolkit/layout.h"
#include "toolkit/skin.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/wininfo.h"
#include "toolkit/tests/screen_shot.h"
#include "toolkit/tests/window_failure.h"
#include "toolkit/tests/xdo.h"

inline void ui_start_on_layout_skin()
{
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(gdi_init(), 0);
    ui_exit();
    const u8* blocks[SKIN_SLOTS] = {nullptr, nullptr, nullptr, layout_skin};
    ASSERT_NE(skin_set_create_with(0, layout_colours, blocks), nullptr);
    ASSERT_EQ(ui_init(), 0);
}

inline void pump_messages()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Pumps for about ms milliseconds so input from the X server arrives.
inline void pump_for(int ms)
{
    for (int t = 0; t < ms; t += 10) {
        pump_messages();
        Sleep(10);
    }
    pump_messages();
}

// Pumps until done() holds or about ms milliseconds passed; what done() says
// at the end. Input from xdotool has no process to wait on, and under load
// it can arrive well after a fixed pause.
template <typename Done> inline bool pump_until(Done done, int ms)
{
    for (int t = 0; t < ms && !done(); t += 10) {
        pump_messages();
        Sleep(10);
    }
    pump_messages();
    return done();
}

// Pumps until this thread has handled the input that came to it
// (input_settled on two rounds running) or about ms passed; whether it had.
inline bool pump_settled(int ms = 3000)
{
    const DWORD start = GetTickCount();
    for (int settled = 0;;) {
        pump_messages();
        settled = input_settled() ? settled + 1 : 0;
        if (settled >= 2) return true;
        if ((int)(GetTickCount() - start) >= ms) return false;
        Sleep(5);
    }
}

// The same with a format, then pumps until the events are handled.
inline bool xdo(const char* format, ...)
{
    char args[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(args, sizeof args, format, ap);
    va_end(ap);
    if (!xdo_run(args)) return false;
    pump_for(120);
    return true;
}

// Waits until typed keys reach the window: a lone Shift is typed through the
// X server until its press comes to the window or one of its children. Keys
// typed before the X server's focus is on the window go to another one, and
// a click or an activation gives that focus only some time later. False
// when no press came within ms.
inline bool keyboard_reaches(HWND top, int ms)
{
    const DWORD start = GetTickCount();
    do {
        if (!xdo_run("key shift")) return false;
        for (int t = 0; t < 200; t += 10) {
            bool came = false;
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                came |= m.message == WM_KEYDOWN && m.wParam == VK_SHIFT && (m.hwnd == top || IsChild(top, m.hwnd));
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            if (came) {
                pump_for(20); // its release
                return true;
            }
            Sleep(10);
        }
    } while ((int)(GetTickCount() - start) < ms);
    return false;
}

// A thread timer's Escape for a popup loop that a test expects to end
// without it: escape_sent tells whether it had to be posted.
inline bool escape_sent;

inline void CALLBACK escape_later(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    escape_sent = true;
    PostThreadMessageW(GetCurrentThreadId(), WM_KEYDOWN, VK_ESCAPE, 1);
}

// The window's pixels as they are on the screen (0x00RRGGBB, rows top first).
struct Shot {
    i32 width = 0, height = 0;
    std::vector<u32> pixels;
    u32 at(i32 x, i32 y) const { return shot_pixel(pixels, width, height, x, y); }
};

inline Shot window_shot(HWND w)
{
    Shot out;
    RECT r;
    GetClientRect(w, &r);
    out.width = r.right;
    out.height = r.bottom;
    Surface* s = surface_create(SURFACE_DIB, 32, out.width, out.height);
    if (!s) return out;
    HDC dc = GetDC(w);
    BitBlt(s->dc->dc, 0, 0, out.width, out.height, dc, 0, 0, SRCCOPY);
    ReleaseDC(w, dc);
    out.pixels.resize((size_t)out.width * out.height);
    for (i32 y = 0; y < out.height; y++) memcpy(&out.pixels[(size_t)y * out.width], s->pixels + (size_t)y * s->stride, (size_t)out.width * 4);
    surface_destroy(&s);
    return out;
}

inline POINT screen_point(HWND w, i32 x, i32 y)
{
    POINT p{x, y};
    ClientToScreen(w, &p);
    return p;
}

class LayoutWindow : public ::testing::Test {
protected:
    void SetUp() override { ui_start_on_layout_skin(); }
    void TearDown() override
    {
        if (layout) layout_destroy(layout);
        if (window) DestroyWindow(window);
        win_set_forced_dpi(0);
        ui_exit();
    }
    // A visible top-level window (WS_POPUP: no frame) of the client size,
    // topmost and at the right of the screen, away from the windows of other
    // tests that may run beside this one.
    HWND make_window(i32 width, i32 height, u32 style = WS_POPUP | WS_VISIBLE)
    {
        // Shown without taking the activation from a test beside this one.
        window = win_create(nullptr, nullptr, nullptr, nullptr, style & ~(u32)WS_VISIBLE, WS_EX_TOPMOST, 1000, 20, width,
                            height, nullptr, 0, 0, L"layout");
        if (!window) ADD_FAILURE() << "make_window: no window (" << window_failure_reason() << ")";
        if (window && (style & WS_VISIBLE)) ShowWindow(window, SW_SHOWNOACTIVATE);
        return window;
    }
    // make_window, then a real click on its bottom right corner makes it the
    // active window with the pointer resting there.
    HWND make_active_window(i32 width, i32 height)
    {
        if (!make_window(width, height)) return nullptr;
        SetForegroundWindow(window);
        POINT p = screen_point(window, width - 10, height - 10);
        return xdo("mousemove %ld %ld click 1", p.x, p.y) ? window : nullptr;
    }
    UiContext* ui() { return win_ui_context(window); }
    HWND window = nullptr;
    LayoutContext* layout = nullptr;
};
