#include <gtest/gtest.h>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "toolkit/gdi.h"
#include "toolkit/surface.h"
#include "toolkit/ui.h"

TEST(Ui, StartsOnceAndStopsOnce)
{
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(gdi_init(), 0);
    FontObject* font = gdi_terminal_font;
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(gdi_init(), 0);
    EXPECT_EQ(gdi_terminal_font, font); // not made twice
    EXPECT_EQ(font->logfont.lfHeight, -13);
    EXPECT_EQ(std::wstring(font->logfont.lfFaceName), L"Terminal");
    ASSERT_EQ(ui_init(), 0);
    EXPECT_EQ(ui_init(), 0);
    // The start made the shared strips and the window-DC surface and measured
    // the default font's ink centre on the horizontal strip.
    ASSERT_NE(surface_scratch_horizontal(), nullptr);
    EXPECT_GE(surface_scratch_horizontal()->height, sys_screen_dpi() * 4 / 3);
    ASSERT_NE(surface_window_dc_surface(), nullptr);
    EXPECT_EQ(surface_window_dc_surface()->kind, SURFACE_WINDOW_DC);
    EXPECT_GT(font->ink_centre, 0.0f);
    EXPECT_LT(font->ink_centre, (float)font->metrics.tmHeight);
    ui_exit();
    EXPECT_EQ(surface_scratch_horizontal(), nullptr);
    EXPECT_EQ(surface_window_dc_surface(), nullptr);
    ui_exit();
    gdi_exit();
    EXPECT_EQ(gdi_terminal_font, nullptr);
    gdi_exit();
}

TEST(Ui, ReportsReachThePopupThroughTheErrorWindow)
{
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(ui_init(), 0);
    HWND main = win_create(nullptr, nullptr, nullptr, nullptr, WS_OVERLAPPEDWINDOW, 0, 0, 0, 400, 300, nullptr, 0,
                           0, L"main");
    ASSERT_NE(main, nullptr);
    err_clear_summary();
    err_set_error_window(main);
    errcore(ERRCAT_FILEIO, L"posted to the window");
    ErrorSummary q;
    err_summary_peek(&q);
    EXPECT_EQ(q.count, 0u); // not queued while a window receives
    EXPECT_EQ(err_popup_handle(), nullptr);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    HWND popup = err_popup_handle();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(GetWindow(popup, GW_OWNER), main);
    // Anchored at the bottom right of the error window's client area.
    RECT pr, cr;
    GetWindowRect(popup, &pr);
    GetClientRect(main, &cr);
    MapWindowPoints(main, nullptr, (POINT*)&cr, 2);
    EXPECT_EQ(pr.right, cr.right);
    EXPECT_EQ(pr.bottom, cr.bottom);
    // Moving the window and re-anchoring follows it.
    MoveWindow(main, 50, 40, 500, 350, TRUE);
    err_popup_reposition();
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    GetWindowRect(popup, &pr);
    GetClientRect(main, &cr);
    MapWindowPoints(main, nullptr, (POINT*)&cr, 2);
    EXPECT_EQ(pr.right, cr.right);
    EXPECT_EQ(pr.bottom, cr.bottom);
    err_set_error_window(nullptr);
    errcore(ERRCAT_FILEIO, L"queued again");
    err_summary_peek(&q);
    EXPECT_EQ(q.count, 1u);
    err_clear_summary();
    DestroyWindow(popup);
    DestroyWindow(main);
    ui_exit();
}
