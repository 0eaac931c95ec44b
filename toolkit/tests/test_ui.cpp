#include <gtest/gtest.h>

#include <string>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/wsb.h"
#include "toolkit/gdi.h"
#include "toolkit/surface.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"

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

namespace {

int fake_x, fake_y;
bool fake_screen(int* x, int* y)
{
    *x = fake_x;
    *y = fake_y;
    return fake_x > 0;
}

} // namespace

// The system DPI is the larger axis of the screen, limited to 96..192; the
// default context is built for it.
TEST(UiStart, SystemDpiFromTheScreen)
{
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(gdi_init(), 0);
    ui_exit();
    const struct {
        int x, y, dpi;
    } cases[] = {{144, 120, 144}, {120, 144, 144}, {240, 240, 192}, {72, 72, 96}, {0, 0, 96}, {96, 97, 97}};
    for (const auto& k : cases) {
        fake_x = k.x;
        fake_y = k.y;
        ui_set_screen_dpi_query(fake_screen);
        ASSERT_EQ(ui_init(), 0) << k.x << "x" << k.y;
        EXPECT_EQ(ui_system_dpi(), k.dpi) << k.x << "x" << k.y;
        ASSERT_NE(ui_default_context(), nullptr);
        EXPECT_EQ(ui_default_context()->dpi, k.dpi);
        EXPECT_EQ(ui_default_context()->scale, k.dpi * 256 / 96);
        ui_exit();
    }
    ui_set_screen_dpi_query(nullptr);
}

// Under Wine with LogPixels set in a prefix of its own (the script sets
// NEV_EXPECT_SYSTEM_DPI): the real screen query gives the system DPI.
TEST(UiStart, SystemDpiOfThisScreen)
{
    wchar_t want[16] = {};
    if (!GetEnvironmentVariableW(L"NEV_EXPECT_SYSTEM_DPI", want, 16)) GTEST_SKIP() << "run by the LogPixels script";
    // What the program's manifest declares: a process that is not DPI aware
    // is shown a 96-DPI screen whatever the setting.
    ASSERT_TRUE(SetProcessDPIAware());
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(gdi_init(), 0);
    ui_exit(); // a start made before the awareness keeps its DPI
    ASSERT_EQ(ui_init(), 0);
    EXPECT_EQ(ui_system_dpi(), _wtoi(want));
    EXPECT_EQ(ui_default_context()->dpi, _wtoi(want));
    HWND w = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP, 0, 0, 0, 50, 50, nullptr, 0, 0, L"w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(win_ui_context(w)->dpi, _wtoi(want));
    DestroyWindow(w);
    ui_exit();
}

// skin.ini of the skin settings folder: any colsel but 0 is the dark scheme,
// a title-bar value above 1 counts as 1.
TEST(UiStart, SkinSettings)
{
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(gdi_init(), 0);
    ui_exit();
    ScratchDir dir;
    wsb_copy(proc_env.skin_settings_folder, PROC_PATH_MAX, dir.path().c_str());
    const std::wstring ini = dir.file(L"skin.ini");
    const u8 start_titlebar = win_titlebar_setting;
    const struct {
        const wchar_t* colsel; // null: absent
        const wchar_t* titlebar;
        u32 scheme;
        u8 titlebar_setting;
    } cases[] = {
        {L"2", L"5", 1, 1}, {L"0", L"0", 0, 0}, {L"1", L"1", 1, 1}, {L"0", L"2", 0, 1}, {nullptr, L"0", 0, 0},
    };
    for (const auto& k : cases) {
        DeleteFileW(ini.c_str());
        if (k.colsel) WritePrivateProfileStringW(L"Skin", L"colsel", k.colsel, ini.c_str());
        WritePrivateProfileStringW(L"Skin", L"titlebar", k.titlebar, ini.c_str());
        ui_set_colour_scheme_value(k.scheme ? 0 : 1); // the opposite, so the start must set it
        ASSERT_EQ(ui_init(), 0);
        EXPECT_EQ(ui_colour_scheme(), k.scheme) << (k.colsel ? k.colsel : L"-");
        EXPECT_EQ(ui_default_context()->colour_scheme, k.scheme);
        EXPECT_EQ(win_titlebar_setting, k.titlebar_setting) << k.titlebar;
        EXPECT_EQ(std::wstring(ui_skin_settings_path), ini);
        ui_exit();
    }
    proc_env.skin_settings_folder[0] = 0;
    ui_set_colour_scheme_value(0);
    win_titlebar_setting = start_titlebar;
}

// Categories reported while no error window exists wait in one queue of at
// most eleven, each with its count.
TEST(UiStart, ErrorCategoriesWaitForTheErrorWindow)
{
    err_set_error_window(nullptr);
    err_clear_categories();
    for (int c = 1; c <= 12; c++) err_queue_category(c);
    err_queue_category(3);
    err_queue_category(12); // still dropped
    ErrorSummary q;
    err_summary_peek(&q);
    ASSERT_EQ(q.count, 11u);
    for (u32 i = 0; i < q.count; i++) {
        EXPECT_EQ(q.category[i], (int)i + 1);
        EXPECT_EQ(q.times[i], i == 2 ? 2u : 1u);
    }
    err_clear_categories();
    err_summary_peek(&q);
    EXPECT_EQ(q.count, 0u);
}
