// View, window, interface and option commands through the command table on
// real view windows: the view list's wrap, closing every view and its
// refusal during a modal operation, zoom and scroll commands on the current
// view, the UI scale of every window, the toggles, and Options re-applying
// only what changed (the process priority read back from the system) and
// every preference the engines keep a copy of taking effect at OK.
#include <gtest/gtest.h>

#include <cstring>

#include "app/app.h"
#include "app/cmdview.h"
#include "app/commands.h"
#include "app/notice.h"
#include "app/recent.h"
#include "app/settings.h"
#include "app/tests/ui_pump.h"
#include "app/uitext.h"
#include "document/canvas.h"
#include "document/locks.h"
#include "fileio/canvasjob.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "foundation/wmx.h"
#include "foundation/wsb.h"
#include "history/docstore.h"
#include "pixel/tilepool.h"
#include "toolkit/gdi.h"
#include "toolkit/scrollbar.h"
#include "toolkit/tablet.h"
#include "toolkit/uictx.h"
#include "toolkit/ui.h"
#include "toolkit/win.h"
#include "toolkit/winframe.h"
#include "toolkit/wininfo.h"
#include "app/options.h"
#include "raster/colour_model.h"
#include "ui/panels.h"
#include "view/navigator.h"
#include "view/stroke.h"
#include "view/viewcore.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewwin.h"

namespace {

enum : u32 {
    VIEW_CLOSE_ALL = 0x20181, NRM_ZOOM_OUT = 0x20182, NRM_ZOOM_IN, ZOOM_OUT, ZOOM_IN, ROT_CCW = 0x20187, ROT_CW,
    SCALE100, HOME = 0x2018B, SELECT_2 = 0x2018E, PREV = 0x20198, NEXT, SCROLL_UP, SCROLL_DOWN, SCROLL_LEFT,
    SCROLL_RIGHT,
    SHOW_PANELS = 0x201A7, SHOW_CSR_INFO = 0x201BE, SHOW_VIEW_SB = 0x201B6, UISCALE_AUTO = 0x201C9, UISCALE_100,
    UISCALE_125, HSV_MODE_HSL = 0x201D9, SWATCH_SMALL = 0x201DF, OPTIONS = 0x201E4
};

int window_count()
{
    int n = 0;
    while (view_menu_nth((u32)n)) n++;
    return n;
}

class ViewCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        ASSERT_EQ(gdi_init(), 0);
        ASSERT_EQ(ui_init(), 0);
        job_set_worker_count_exact(2);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(view_module_init(), 0);
        wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), L"en");
        ASSERT_EQ(ui_string_table_init(), 0);
        app_settings_defaults(&app_settings, 4);
        view_shell = {};
        view_shell.sessions_flush = [] { return 0; };
        view_shell.ask = [](const wchar_t*, const wchar_t*) { return IDNO; };
        main = CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                               nullptr);
        app_main_window = main;
        app_state = {};
        for (int i = 0; i < 3; i++) {
            CanvasCreateParams p = {};
            p.format.width = 400 + 40 * i;
            p.format.height = 300;
            p.format.resolution = 1857713;
            Canvas* c = canvas_create(&p, 0);
            ASSERT_NE(c, nullptr);
            views[i] = view_create(c, 1);
            ASSERT_NE(views[i], nullptr);
        }
        ui_pump(50);
        set_current(views[2]);
    }
    void TearDown() override
    {
        options_dialog_run = options_dialog;
        app_state = {};
        SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
        while (ViewRecord* v = view_menu_nth(0)) views_destroy_for_canvas(v->canvas);
        if (notice_state.window) DestroyWindow(notice_state.window);
        if (main) DestroyWindow(main);
        app_main_window = nullptr;
        app_current_canvas = nullptr;
        win_rescale_all(0);
        ui_pump(20);
        view_shell = {};
        ui_string_table_term();
        view_module_term();
        job_pool_stop();
        job_set_worker_count_exact(1);
        ui_exit();
        tilepool_term();
    }
    void set_current(ViewRecord* v)
    {
        view_make_current(v);
        app_current_canvas = v ? v->canvas : nullptr;
    }
    void run(u32 id)
    {
        app_current_canvas = view_active ? view_active->canvas : nullptr;
        command_run(id);
        ui_pump(10);
    }
    HWND main = nullptr;
    ViewRecord* views[3] = {};
};

TEST_F(ViewCommands, NextAndPreviousWrapAroundTheCanvasWindows)
{
    ASSERT_EQ(window_count(), 3);
    ASSERT_EQ(view_current(), views[2]);
    run(NEXT);
    EXPECT_EQ(view_current(), views[0]) << "from the last to the first";
    EXPECT_EQ(view_active, views[0]);
    run(NEXT);
    EXPECT_EQ(view_current(), views[1]);
    run(PREV);
    run(PREV);
    EXPECT_EQ(view_current(), views[2]) << "from the first to the last";
    run(SELECT_2);
    EXPECT_EQ(view_current(), views[1]);
    // Without a current window: Next takes the first, Previous the last.
    set_current(nullptr);
    run(NEXT);
    EXPECT_EQ(view_current(), views[0]);
    set_current(nullptr);
    run(PREV);
    EXPECT_EQ(view_current(), views[2]);
}

// Close All chosen during a modal operation (a filter preview, say) reaches
// its handler, which says why nothing closes.
TEST_F(ViewCommands, CloseAllDuringAModalOperationShowsTheNoticeAndClosesNothing)
{
    app_state.modal_op_active = 1;
    run(VIEW_CLOSE_ALL);
    ui_pump(10);
    EXPECT_EQ(window_count(), 3);
    ASSERT_NE(notice_state.window, nullptr) << "the notice is up";
    EXPECT_EQ(GetWindow(notice_state.window, GW_OWNER), main);
    wchar_t text[200] = L"";
    GetWindowTextW(notice_state.window, text, 200);
    EXPECT_STREQ(text, L"This operation is invalid while the transformation mode or the filter mode.");
    app_state.modal_op_active = 0;
    run(VIEW_CLOSE_ALL);
    EXPECT_EQ(window_count(), 0);
    EXPECT_EQ(view_record_count(), 0);
}

TEST_F(ViewCommands, CloseAllStopsAtTheFirstRefusal)
{
    static int asked;
    asked = 0;
    views[1]->canvas->save_state |= CANVAS_SAVE_UNSAVED;
    view_shell.ask = [](const wchar_t*, const wchar_t*) { return ++asked, IDCANCEL; };
    run(VIEW_CLOSE_ALL);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(window_count(), 2) << "the first closed, the second refused, the third kept";
    EXPECT_EQ(view_menu_nth(0), views[1]);
    views[1]->canvas->save_state = 0;
}

TEST_F(ViewCommands, ZoomRotateAndScrollCommandsWorkOnTheCurrentView)
{
    ViewRecord* v = views[2];
    view_set_zoom(v, 45875, nullptr); // 70 %
    run(NRM_ZOOM_OUT);
    EXPECT_EQ(v->transform.zoom, 32768u);
    run(NRM_ZOOM_OUT);
    EXPECT_EQ(v->transform.zoom, 21845u);
    run(NRM_ZOOM_IN);
    EXPECT_EQ(v->transform.zoom, 32768u);
    run(SCALE100);
    EXPECT_EQ(v->transform.zoom, 65536u);
    // At the ends of the table a step further keeps the zoom and the place,
    // whether by command (plain or at the pointer) or by the wheel.
    struct End {
        u32 zoom, id;
        i32 wheel;
    } const ends[] = {{4194304, NRM_ZOOM_IN, 0}, {4194304, ZOOM_IN, 0}, {4194304, 0, 240},
                      {512, NRM_ZOOM_OUT, 0},    {512, ZOOM_OUT, 0},    {512, 0, -240}};
    for (const End& e : ends) {
        view_set_zoom(v, e.zoom, nullptr);
        ui_pump(10);
        const Rect before = v->transform.visible;
        if (e.id) run(e.id);
        else SendMessageW(v->window, WMX_WHEEL, (WPARAM)e.wheel, MAKELPARAM(10, 10));
        ui_pump(10);
        EXPECT_EQ(v->transform.zoom, e.zoom) << std::hex << e.id << std::dec << " wheel " << e.wheel;
        EXPECT_EQ(v->transform.visible.left, before.left) << e.zoom;
        EXPECT_EQ(v->transform.visible.top, before.top) << e.zoom;
    }
    run(SCALE100);
    run(ROT_CW);
    EXPECT_EQ(v->transform.angle, 2048);
    run(ROT_CCW);
    run(ROT_CCW);
    EXPECT_EQ(v->transform.angle, 65536 - 2048);
    run(HOME);
    EXPECT_EQ(v->transform.angle, 0);
    const i32 left = v->transform.visible.left, top = v->transform.visible.top;
    run(SCROLL_RIGHT);
    EXPECT_EQ(v->transform.visible.left, left + 32) << "32 pixels at 100 %";
    run(SCROLL_DOWN);
    EXPECT_EQ(v->transform.visible.top, top + 32);
    run(SCROLL_LEFT);
    run(SCROLL_UP);
    EXPECT_EQ(v->transform.visible.left, left);
    EXPECT_EQ(v->transform.visible.top, top);
    // The other views kept their transforms.
    EXPECT_EQ(views[0]->transform.angle, 0);
    EXPECT_EQ(views[0]->transform.visible.left, -views[0]->client_width / 2);
}

TEST_F(ViewCommands, UiScaleForcesTheDpiOfEveryWindowAndAutoReturns)
{
    // Two top-level framework windows that follow the DPI (the main frame
    // and a floating panel, say).
    HWND roots[2];
    for (int i = 0; i < 2; i++) {
        roots[i] = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WINSTYLE_FOLLOW_DPI, 0, 20 + 300 * i, 500,
                              200, 100, nullptr, 0, 0, L"root");
        ASSERT_NE(roots[i], nullptr);
        ASSERT_EQ(win_ui_context(roots[i])->dpi, 96);
    }
    run(UISCALE_125);
    EXPECT_EQ(app_settings.cusdpi, 120);
    EXPECT_EQ(win_forced_dpi(), 120);
    for (HWND r : roots) EXPECT_EQ(win_ui_context(r)->dpi, 120);
    run(UISCALE_100);
    EXPECT_EQ(app_settings.cusdpi, 96);
    for (HWND r : roots) EXPECT_EQ(win_ui_context(r)->dpi, 96);
    run(UISCALE_125);
    run(UISCALE_AUTO);
    EXPECT_EQ(app_settings.cusdpi, 0);
    EXPECT_EQ(win_forced_dpi(), 0);
    // Each window's own again: its monitor's.
    for (HWND r : roots) EXPECT_EQ(win_ui_context(r)->dpi, win_monitor_dpi(win_info(r)));
    for (HWND r : roots) DestroyWindow(r);
}

TEST_F(ViewCommands, TogglesFlipTheirOwnByteOnly)
{
    const AppSettings before = app_settings;
    run(SHOW_PANELS);
    EXPECT_EQ(app_settings.panelsv, before.panelsv ? 0 : 1);
    run(SHOW_PANELS);
    const u8 shown = app_cursor_info_shown;
    run(SHOW_CSR_INFO);
    EXPECT_EQ(app_cursor_info_shown, shown ? 0 : 1);
    EXPECT_EQ(std::memcmp(&before, &app_settings, sizeof before), 0) << "no setting byte changed";
    run(SHOW_CSR_INFO);
    // The scroll-bar switch reaches the views' settings.
    run(SHOW_VIEW_SB);
    EXPECT_EQ(view_geometry_settings.scroll_bars, app_settings.viewsbf);
    EXPECT_NE(app_settings.viewsbf, before.viewsbf);
    run(HSV_MODE_HSL);
    EXPECT_EQ(colour_model_current(), 1u);
    EXPECT_EQ(app_settings.hsvmode, 1);
    run(SWATCH_SMALL);
    EXPECT_EQ(swatch_size_current(), 2u);
}

// A model change keeps the colours: the floats of the new model describe
// the same red, green and blue as those of the old one.
TEST_F(ViewCommands, ColourModelCarriesTheColoursOver)
{
    run(HSV_MODE_HSL + 1); // HSV
    ASSERT_EQ(colour_model_current(), 2u);
    AppSettings& s = app_settings;
    s.fghsl_l = 0.5f, s.fghsl_s = 0.8f, s.fghsl_h = 1.5f, s.fghsl_a = 1.0f;
    s.bghsl_l = 0.9f, s.bghsl_s = 0.25f, s.bghsl_h = 4.75f, s.bghsl_a = 1.0f;
    FloatColour fg = {{0.5f, 0.8f, 1.5f, 1.0f}}, bg = {{0.9f, 0.25f, 4.75f, 1.0f}};
    colour_model_hsv_to_rgb(&fg, &fg);
    colour_model_hsv_to_rgb(&bg, &bg);
    run(HSV_MODE_HSL);
    ASSERT_EQ(colour_model_current(), 1u);
    EXPECT_NE(s.fghsl_l, 0.5f) << "the floats are the lightness model's now";
    FloatColour fg_hls = {{s.fghsl_l, s.fghsl_s, s.fghsl_h, s.fghsl_a}};
    FloatColour bg_hls = {{s.bghsl_l, s.bghsl_s, s.bghsl_h, s.bghsl_a}};
    colour_model_hls_to_rgb(&fg_hls, &fg_hls);
    colour_model_hls_to_rgb(&bg_hls, &bg_hls);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(fg_hls.c[i], fg.c[i], 1e-5) << i;
        EXPECT_NEAR(bg_hls.c[i], bg.c[i], 1e-5) << i;
    }
    // A grey keeps its hue through a model change, in both directions.
    s.fghsl_l = 0.4f, s.fghsl_s = 0.0f, s.fghsl_h = 3.5f;
    run(HSV_MODE_HSL + 1);
    EXPECT_FLOAT_EQ(s.fghsl_h, 3.5f);
    EXPECT_FLOAT_EQ(s.fghsl_s, 0.0f);
    EXPECT_NEAR(s.fghsl_l, 0.4f, 1e-6);
    run(HSV_MODE_HSL - 1);
    EXPECT_FLOAT_EQ(s.fghsl_h, 3.5f);
}

struct OptionsRun {
    int result;
    void (*change)();
    int runs;
} g_options;

TEST_F(ViewCommands, OptionsReapplyOnlyWhatChanged)
{
    options_dialog_run = [](HWND) {
        g_options.runs++;
        if (g_options.change) g_options.change();
        return g_options.result;
    };
    ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
    app_settings.priority = 0;
    // Only the priority changes to 2: the high class at once.
    g_options = {1, [] { app_settings.priority = 2; }, 0};
    run(OPTIONS);
    EXPECT_EQ(g_options.runs, 1);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), (DWORD)HIGH_PRIORITY_CLASS);
    // OK without a change re-applies nothing: the class set behind the
    // settings' back stays.
    ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS));
    g_options = {1, nullptr, 0};
    run(OPTIONS);
    EXPECT_EQ(g_options.runs, 1);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), (DWORD)BELOW_NORMAL_PRIORITY_CLASS);
    // Cancel keeps everything, even what the dialog changed.
    g_options = {2, [] { app_settings.priority = 1; }, 0};
    run(OPTIONS);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), (DWORD)BELOW_NORMAL_PRIORITY_CLASS);
    // Back to 0: the normal class.
    app_settings.priority = 2;
    g_options = {1, [] { app_settings.priority = 0; }, 0};
    run(OPTIONS);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), (DWORD)NORMAL_PRIORITY_CLASS);
    // The scroll margin switch re-applies the current view's transform.
    ViewRecord* v = views[2];
    view_home(v, 65536);
    g_options = {1, [] { app_settings.v1vmrgnf = 1; }, 0};
    run(OPTIONS);
    SCROLLINFO si = {sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    ASSERT_TRUE(win_get_scroll_info(v->window, SB_HORZ, &si));
    EXPECT_EQ(si.nMin, -v->transform.canvas_width / 2 - v->client_width);
}

// The preferences the view, stroke, navigator, file-job, history, lock and
// pen engines keep a copy of: after OK each copy holds the value the dialog
// stored, set and cleared again, with no restart (the wheel kept zooming
// the old way until the program started again).
struct CopiedSetting {
    const char* name;
    void (*set)(AppSettings& s, i32 value);
    i32 (*seen)();
    i32 value, want;      // a value unlike the default and what the engine then holds
    i32 back, back_want;  // and one more
};
const CopiedSetting k_copied[] = {
    {"viewfitwinf", [](AppSettings& s, i32 v) { s.viewfitwinf = (u8)v; }, [] { return (i32)view_shell.fit_exact; }, 1,
     1, 0, 0},
    {"invwheelf", [](AppSettings& s, i32 v) { s.invwheelf = (u8)v; },
     [] { return (i32)view_geometry_settings.invert_wheel; }, 1, 1, 0, 0},
    {"wheelvcenf", [](AppSettings& s, i32 v) { s.wheelvcenf = (u8)v; },
     [] { return (i32)view_geometry_settings.wheel_centre; }, 1, 1, 0, 0},
    {"v1vmrgnf", [](AppSettings& s, i32 v) { s.v1vmrgnf = (u8)v; },
     [] { return (i32)view_geometry_settings.whole_margin; }, 1, 1, 0, 0},
    {"viewminmrgn", [](AppSettings& s, i32 v) { s.viewminmrgn = v; },
     [] { return view_geometry_settings.min_margin; }, 37, 37, 4, 4},
    {"navihideindf", [](AppSettings& s, i32 v) { s.navihideindf = (u8)v; },
     [] { return (i32)navigator_settings.hide_frame; }, 1, 1, 0, 0},
    {"v1tabfltf", [](AppSettings& s, i32 v) { s.v1tabfltf = (u8)v; }, [] { return (i32)view_input_shell.v1tabfltf; },
     1, 1, 0, 0},
    {"delaybcf", [](AppSettings& s, i32 v) { s.delaybcf = (u8)v; }, [] { return (i32)view_input_shell.delaybcf; }, 1,
     1, 0, 0},
    {"relbrszf", [](AppSettings& s, i32 v) { s.relbrszf = (u8)v; }, [] { return (i32)stroke_shell.relbrszf; }, 1, 1,
     0, 0},
    {"disconnf", [](AppSettings& s, i32 v) { s.disconnf = (u8)v; }, [] { return (i32)stroke_shell.disconnf; }, 1, 1,
     0, 0},
    {"disrsthvf", [](AppSettings& s, i32 v) { s.disrsthvf = (u8)v; }, [] { return (i32)stroke_shell.disrsthvf; }, 1,
     1, 0, 0},
    {"savendwait", [](AppSettings& s, i32 v) { s.savendwait = v; },
     [] { return (i32)canvas_job_hooks.save_end_wait; }, 900, 900, 200, 200},
    {"recovhisf", [](AppSettings& s, i32 v) { s.recovhisf = (u8)v; },
     [] { return (i32)canvas_job_hooks.resume_history; }, 0, 0, 1, 1},
    {"evachisf", [](AppSettings& s, i32 v) { s.evachisf = (u8)v; }, [] { return history_settings()->evachisf; }, 0, 0,
     1, 1},
    {"keephisf", [](AppSettings& s, i32 v) { s.keephisf = (u8)v; }, [] { return history_settings()->keephisf; }, 0, 0,
     1, 1},
    {"keepper", [](AppSettings& s, i32 v) { s.keepper = v; }, [] { return history_settings()->keepper; }, 5, 5, 72,
     72},
    {"allowinvisprof", [](AppSettings& s, i32 v) { s.allowinvisprof = (u8)v; },
     [] { return (i32)allow_invisible_processing; }, 1, 1, 0, 0},
    // The pen's minimum pressure as the pressure a half-pressed pen gives
    // (in thousandths): 0.5 at 0 %, none at 50 %, (0.5 - 0.2) / 0.8 at 20 %.
    {"v1minprs", [](AppSettings& s, i32 v) { s.v1minprs = v; },
     [] { return (i32)(tablet_apply_min_pressure(0.5) * 1000 + 0.5); }, 50, 0, 20, 375},
    {"v1relmodef", [](AppSettings& s, i32 v) { s.v1relmodef = (u8)v; },
     [] { return (i32)(tablet_relative_mode_word() & 0xFF); }, 1, 1, 0, 0},
    {"v1relspeed", [](AppSettings& s, i32 v) { s.v1relspeed = v; },
     [] { return (i32)(tablet_relative_mode_word() >> 16); }, 150, 150, 100, 100},
};

const CopiedSetting* g_copied;
i32 g_copied_value;

TEST_F(ViewCommands, OptionsCopiedSettingsTakeEffectAtOk)
{
    options_dialog_run = [](HWND) {
        g_copied->set(app_settings, g_copied_value);
        return 1;
    };
    for (const CopiedSetting& c : k_copied) {
        g_copied = &c;
        g_copied_value = c.value;
        run(OPTIONS);
        EXPECT_EQ(c.seen(), c.want) << c.name << " set to " << c.value;
        g_copied_value = c.back;
        run(OPTIONS);
        EXPECT_EQ(c.seen(), c.back_want) << c.name << " set to " << c.back;
    }
}

} // namespace

namespace {

// Full Screen advances the main frame's state through its three states.
TEST_F(ViewCommands, FullScreenStepsTheMainFrameState)
{
    HWND frame = win_create(nullptr, nullptr, nullptr, nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 10, 10, 500, 400,
                            nullptr, 0, 0, L"frame");
    ASSERT_NE(frame, nullptr);
    app_main_window = frame;
    ASSERT_EQ(win_frame_state(frame) & 0xF, 0u);
    run(0x201A8);
    EXPECT_EQ(win_frame_state(frame) & 0xF, 1u);
    run(0x201A8);
    EXPECT_EQ(win_frame_state(frame) & 0xF, 2u);
    run(0x201A8);
    EXPECT_EQ(win_frame_state(frame) & 0xF, 0u) << "back to the normal frame";
    app_main_window = main;
    DestroyWindow(frame);
}

} // namespace
