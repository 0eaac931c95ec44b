// Starts the window system on the layout test skin (layout.skin: spacing
// unit 4, wide unit 6, control height 22, button 24, size grip 14, splitter
// 5, a colour for every state of the control parts) and gives a top-level
// framework window to build layouts in.
#pragma once

#include <gtest/gtest.h>

#include "foundation/mem.h"
#include "layout_skin.h"
#include "toolkit/gdi.h"
#include "toolkit/layout.h"
#include "toolkit/skin.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/wininfo.h"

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
    // A visible top-level window (WS_POPUP: no frame) of the client size.
    HWND make_window(i32 width, i32 height, u32 style = WS_POPUP | WS_VISIBLE)
    {
        window = win_create(nullptr, nullptr, nullptr, nullptr, style, 0, 20, 20, width, height, nullptr, 0, 0,
                            L"layout");
        return window;
    }
    UiContext* ui() { return win_ui_context(window); }
    HWND window = nullptr;
    LayoutContext* layout = nullptr;
};
