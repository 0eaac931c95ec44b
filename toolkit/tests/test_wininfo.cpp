// Framework windows under a real window system: records, classes, styles,
// placement, linking and re-parenting, read back from Windows and the records.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/tests/errlog_fixture.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/tests/window_fixture.h"
#include "toolkit/wininfo.h"

using namespace window_test;

namespace {

// The title bar setting the window system starts with.
const u8 start_titlebar_setting = win_titlebar_setting;
void* create_params_nc = nullptr;
void* create_params = nullptr;
LRESULT precreate_answer = 0;
LRESULT nccreate_answer = 1;

UINT destroy_on = 0; // the handler destroys its window on this message ...
LRESULT destroy_answer = 0; // ... and answers this

LRESULT record_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    seen.push_back({w, m, wp, lp});
    if (m == destroy_on && destroy_on) {
        DestroyWindow(w);
        return destroy_answer;
    }
    switch (m) {
    case WMX_PRECREATE:
        return precreate_answer;
    case WM_NCCREATE:
        create_params_nc = ((CREATESTRUCTW*)lp)->lpCreateParams;
        if (!nccreate_answer) return 0;
        break;
    case WM_CREATE:
        create_params = ((CREATESTRUCTW*)lp)->lpCreateParams;
        break;
    case WM_APP + 7:
        throw std::runtime_error("handler failure");
    }
    return win_default_proc(w, m, wp, lp);
}

class WinInfo : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        precreate_answer = 0;
        nccreate_answer = 1;
        destroy_on = 0;
        win_titlebar_setting = 1;
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        win_titlebar_setting = start_titlebar_setting;
    }
    HWND root(u32 style, i32 x = 10, i32 y = 10, i32 w = 300, i32 h = 200)
    {
        HWND r = win_create(nullptr, record_handler, nullptr, nullptr, style, 0, x, y, w, h, nullptr, 0, 0, L"root");
        return keep(r);
    }
    HWND child(HWND parent, u32 style, u32 id = 5)
    {
        HWND c = win_create(parent, record_handler, nullptr, nullptr, WS_CHILD | WS_VISIBLE | style, 0, 5, 5, 120, 80,
                            nullptr, 0, id, L"child");
        return keep(c);
    }
};

} // namespace

// The border bits become the framework's frame kinds; Windows gets no border
// the skin draws itself.
TEST_F(WinInfo, ChildBorderStylesBecomeFrameKinds)
{
    HWND r = root(WS_POPUP | WS_VISIBLE);
    ASSERT_NE(r, nullptr);
    struct Case {
        u32 style;
        u32 frame_bits;  // 0x8000 / 0x4000 expected in the record
        bool skinned;
        u32 win32_clear; // bits Windows must not hold
    } cases[] = {
        {WS_BORDER | WS_DLGFRAME, WINSTYLE_CAPTION_FRAME, true, WS_BORDER | WS_DLGFRAME},
        {WS_BORDER, WINSTYLE_THIN_BORDER, false, WS_BORDER},
        {WS_DLGFRAME, 0, false, 0},
        {0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        HWND w = child(r, c.style);
        ASSERT_NE(w, nullptr);
        WININFO* info = win_info(w);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->style & (WINSTYLE_CAPTION_FRAME | WINSTYLE_THIN_BORDER), c.frame_bits);
        EXPECT_EQ((info->flags & WINFLAG_SKINNED) != 0, c.skinned);
        const u32 held = (u32)GetWindowLongW(w, GWL_STYLE);
        EXPECT_EQ(held & c.win32_clear, 0u);
        EXPECT_EQ(held & WS_POPUP, 0u);
        // The framework's view keeps the border bits it was given.
        EXPECT_EQ(win_style(w) & (WS_BORDER | WS_DLGFRAME), c.style & (WS_BORDER | WS_DLGFRAME));
        if (c.frame_bits == WINSTYLE_THIN_BORDER) {
            // No Win32 border: only the skin's one-pixel border on each side
            // lies between the window and its client area.
            RECT wr, cr;
            GetWindowRect(w, &wr);
            GetClientRect(w, &cr);
            EXPECT_EQ(cr.right, wr.right - wr.left - 2);
            EXPECT_EQ(cr.bottom, wr.bottom - wr.top - 2);
        }
        EXPECT_EQ(info->tooltip_id, 5u); // the control id
        EXPECT_EQ((u32)GetDlgCtrlID(w), 5u);
    }
}

TEST_F(WinInfo, SkinnedTopLevelReportsCaptionWhileWindowsHoldsPopup)
{
    HWND w = root(WS_OVERLAPPEDWINDOW);
    ASSERT_NE(w, nullptr);
    const u32 held = (u32)GetWindowLongW(w, GWL_STYLE);
    EXPECT_EQ(held & WS_CAPTION, 0u);
    EXPECT_NE(held & WS_POPUP, 0u);
    EXPECT_EQ(win_style(w) & WS_CAPTION, (u32)WS_CAPTION);
    EXPECT_EQ(win_style(w) & WS_POPUP, 0u);
    EXPECT_NE(win_style(w) & WS_THICKFRAME, 0u);
    WININFO* info = win_info(w);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->flags & (WINFLAG_SKINNED | WINFLAG_ROOT), WINFLAG_SKINNED | WINFLAG_ROOT);
    wchar_t cls[64];
    GetClassNameW(w, cls, 64);
    EXPECT_STREQ(cls, UI_ROOT_CLASS);

    // With the title bar setting off a root keeps Windows' own caption.
    win_titlebar_setting = 0;
    HWND plain = root(WS_OVERLAPPEDWINDOW);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ((u32)GetWindowLongW(plain, GWL_STYLE) & WS_CAPTION, (u32)WS_CAPTION);
    EXPECT_EQ(win_info(plain)->flags & WINFLAG_SKINNED, 0u);
    // A menu frame is always skinned and takes the menu class.
    HWND menu = root(WS_POPUP | WINSTYLE_MENU_FRAME);
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(win_info(menu)->flags & WINFLAG_SKINNED, 0u);
    GetClassNameW(menu, cls, 64);
    EXPECT_STREQ(cls, UI_MENU_CLASS);
}

// Styles set later follow the same rules, and the merged view reads back
// what was set.
TEST_F(WinInfo, StyleChangesKeepTheFrameworkView)
{
    HWND r = root(WS_POPUP);
    HWND w = child(r, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(win_modify_style(w, WS_BORDER, 0) & (WINSTYLE_THIN_BORDER | WINSTYLE_CAPTION_FRAME),
              WINSTYLE_THIN_BORDER);
    EXPECT_EQ((u32)GetWindowLongW(w, GWL_STYLE) & WS_BORDER, 0u);
    EXPECT_EQ(win_modify_style(w, WS_DLGFRAME, 0) & (WINSTYLE_THIN_BORDER | WINSTYLE_CAPTION_FRAME),
              WINSTYLE_CAPTION_FRAME);
    EXPECT_EQ(win_style(w) & WS_CAPTION, (u32)WS_CAPTION);
    EXPECT_EQ(win_modify_style(w, 0, WS_CAPTION) & (WINSTYLE_THIN_BORDER | WINSTYLE_CAPTION_FRAME), 0u);
    // Scroll bars are never Windows'; the edges stay with the framework.
    win_modify_style(w, WS_VSCROLL, 0);
    EXPECT_EQ((u32)GetWindowLongW(w, GWL_STYLE) & WS_VSCROLL, 0u);
    EXPECT_NE(win_style(w) & WS_VSCROLL, 0u);
    win_modify_ex_style(w, WS_EX_CLIENTEDGE | WS_EX_TOOLWINDOW, 0);
    EXPECT_EQ((u32)GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0u);
    EXPECT_EQ(win_ex_style(w) & (WS_EX_CLIENTEDGE | WS_EX_TOOLWINDOW), (u32)(WS_EX_CLIENTEDGE | WS_EX_TOOLWINDOW));
    // A window of another class gets plain Windows behaviour.
    HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    win_modify_style(plain, WS_BORDER, 0);
    EXPECT_NE((u32)GetWindowLongW(plain, GWL_STYLE) & WS_BORDER, 0u);
    EXPECT_EQ(win_info(plain), nullptr);
    DestroyWindow(plain);
}

// x = y = 0 means "the top-left of the work area"; CW_USEDEFAULT leaves the
// position to Windows; a placement record wins over both.
TEST_F(WinInfo, InitialPlacement)
{
    RECT old_work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &old_work, 0);
    RECT work = {40, 30, old_work.right, old_work.bottom};
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETWORKAREA, 0, &work, 0));
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &mi);
    HWND w = root(WS_POPUP, 0, 0, 200, 100);
    SystemParametersInfoW(SPI_SETWORKAREA, 0, &old_work, 0);
    ASSERT_NE(w, nullptr);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, mi.rcWork.left);
    EXPECT_EQ(r.top, mi.rcWork.top);
    EXPECT_EQ(r.right - r.left, 200);
    EXPECT_EQ(win_info(w)->placement, WINPLACE_POSITION_DEFAULT);

    HWND given = root(WS_POPUP, 70, 60, 200, 100);
    ASSERT_NE(given, nullptr);
    GetWindowRect(given, &r);
    EXPECT_EQ(r.left, 70);
    EXPECT_EQ(r.top, 60);
    EXPECT_EQ(win_info(given)->placement, 0);

    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    wp.showCmd = SW_SHOWNORMAL;
    wp.rcNormalPosition = {120, 90, 420, 290};
    HWND placed = win_create(nullptr, record_handler, nullptr, nullptr, WS_POPUP, 0, 0, 0, 50, 50, &wp, 0, 0, L"p");
    ASSERT_NE(placed, nullptr);
    made.push_back(placed);
    GetWindowRect(placed, &r);
    EXPECT_EQ(r.left, 120);
    EXPECT_EQ(r.top, 90);
    EXPECT_EQ(r.right, 420);
    EXPECT_EQ(r.bottom, 290);
    EXPECT_EQ(win_info(placed)->placement, WINPLACE_RECORD);

    RECT out;
    EXPECT_EQ(win_place_initial(nullptr, WS_OVERLAPPED, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, &out),
              WINPLACE_SIZE_DEFAULT);
    EXPECT_EQ(win_place_initial(nullptr, WS_OVERLAPPED, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, &out),
              WINPLACE_POSITION_DEFAULT);
    EXPECT_GT(out.right - out.left, 0); // Windows chose a size
}

// Creation data reaches the handler as lpCreateParams, or becomes user_data
// with style 0x20; the record lives from WM_NCCREATE to WM_NCDESTROY.
TEST_F(WinInfo, CreationDataAndRecordLife)
{
    int data = 7;
    HWND w = win_create(nullptr, record_handler, &data, nullptr, WS_POPUP, 0, 0, 0, 50, 50, nullptr, 0, 0, L"a");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(create_params_nc, &data);
    EXPECT_EQ(create_params, &data);
    EXPECT_EQ(win_user_data(w), nullptr);
    EXPECT_EQ(count_of(w, WMX_PRECREATE), 1);
    HWND u = win_create(nullptr, record_handler, &data, nullptr, WS_POPUP | WINSTYLE_DATA_IS_USER_DATA, 0, 0, 0, 50,
                        50, nullptr, 0, 0, L"b");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(win_user_data(u), &data);
    WININFO* info = win_info(w);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->hwnd, w);
    EXPECT_EQ(info->flags & 0x70u, 0x70u); // all three caption buttons
    EXPECT_EQ(info->filter, &win_input_filter);
    ASSERT_NE(info->ui_context, nullptr);
    EXPECT_EQ(info->ui_context->owner_window, w);
    EXPECT_NE(info->ui_context, ui_default_context());
    DestroyWindow(w);
    DestroyWindow(u);
    EXPECT_EQ(count_of(w, WM_NCDESTROY), 1);
    EXPECT_EQ(win_info(w), nullptr);
    EXPECT_EQ(GetPropW(w, WININFO_PROPERTY), nullptr);

    // Refusals: a negative WMX_PRECREATE, a failed WM_NCCREATE, a parent
    // without a record, and a window made without win_create.
    precreate_answer = -1;
    EXPECT_EQ(win_create(nullptr, record_handler, nullptr, nullptr, WS_POPUP, 0, 0, 0, 50, 50, nullptr, 0, 0, L"c"),
              nullptr);
    precreate_answer = 0;
    nccreate_answer = 0;
    EXPECT_EQ(win_create(nullptr, record_handler, nullptr, nullptr, WS_POPUP, 0, 0, 0, 50, 50, nullptr, 0, 0, L"d"),
              nullptr);
    nccreate_answer = 1;
    HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(win_create(plain, record_handler, nullptr, nullptr, WS_CHILD, 0, 0, 0, 5, 5, nullptr, 0, 1, L"e"),
              nullptr);
    DestroyWindow(plain);
    EXPECT_EQ(CreateWindowExW(0, UI_ROOT_CLASS, L"raw", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr),
              nullptr);
}

// Children link to their parent, root and frame owner; the root's context is
// shared; re-parenting re-links the whole subtree under the new root.
TEST_F(WinInfo, LinkingAndReparenting)
{
    HWND a = root(WS_POPUP);
    HWND b = root(WS_POPUP, 400, 10);
    ASSERT_TRUE(a && b);
    HWND c = child(a, WS_BORDER | WS_DLGFRAME);
    ASSERT_NE(c, nullptr);
    HWND d = child(c, 0);
    HWND e = child(d, 0);
    ASSERT_TRUE(d && e);
    WININFO *ia = win_info(a), *ib = win_info(b), *ic = win_info(c), *id = win_info(d), *ie = win_info(e);
    EXPECT_EQ(ic->root, ia);
    EXPECT_EQ(ic->parent, ia);
    EXPECT_EQ(ic->frame_owner, ic); // caption frame
    EXPECT_EQ(id->frame_owner, ic);
    EXPECT_EQ(ie->frame_owner, ic);
    EXPECT_EQ(ie->parent, id);
    EXPECT_EQ(ie->ui_context, ia->ui_context);
    EXPECT_EQ(ic->flags & WINFLAG_ROOT, 0u);
    EXPECT_EQ(ia->parent, nullptr);
    EXPECT_NE(ia->ui_context, ib->ui_context);

    HWND plain_d = child(a, 0); // a child without caption: its owner is the root
    EXPECT_EQ(win_info(plain_d)->frame_owner, ia);

    seen.clear();
    EXPECT_EQ(win_set_parent(c, b), a);
    EXPECT_EQ(GetParent(c), b);
    for (WININFO* i : {ic, id, ie}) {
        EXPECT_EQ(i->root, ib);
        EXPECT_EQ(i->ui_context, ib->ui_context);
    }
    EXPECT_EQ(ic->parent, ib);
    for (HWND w : {c, d, e}) EXPECT_EQ(count_of(w, WMX_PARENTCHANGED), 1);
    EXPECT_EQ(count_of(a, WMX_PARENTCHANGED), 0);
    // A parent of another class is refused and nothing changes.
    HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(win_set_parent(c, plain), nullptr);
    EXPECT_EQ(GetParent(c), b);
    DestroyWindow(plain);
}

TEST_F(WinInfo, AccessorsAndLevels)
{
    HWND r = root(WS_POPUP);
    HWND c = child(r, 0);
    ASSERT_TRUE(r && c);
    win_set_level(r, 3u << 24 | 0x12);
    EXPECT_EQ(win_next_level(c), 4u << 24 | 0x12);
    EXPECT_EQ(win_info_if_level(r, 0xFF000000u, 3u << 24), win_info(r));
    EXPECT_EQ(win_info_if_level(r, 0xFF000000u, 2u << 24), nullptr);
    int data = 1;
    win_set_user_data(r, &data);
    EXPECT_EQ(win_user_data_if_level(r, 0xFFFF, 0x12), &data);
    EXPECT_EQ(win_user_data_if_level(r, 0xFFFF, 0x13), nullptr);
    win_set_caption_buttons(r, 4);
    EXPECT_EQ(win_info(r)->flags & 0x70u, (u32)WINFLAG_CLOSE_BUTTON);
    win_set_caption_buttons(r, 3);
    EXPECT_EQ(win_info(r)->flags & 0x70u, (u32)(WINFLAG_MINIMISE_BUTTON | WINFLAG_MAXIMISE_BUTTON));
    EXPECT_EQ(win_set_extra_visual_state(c, 1), 0);
    EXPECT_EQ(win_set_extra_visual_state(c, 0), 1);
    int layout = 2;
    win_set_layout(r, &layout);
    EXPECT_EQ(win_root_layout(c), &layout);
    EXPECT_EQ(win_ui_context(c), win_info(r)->ui_context);

    // At dialog level 255 there is no next level: one report, level kept.
    {
        ErrLogScratch log;
        win_set_level(r, 255u << 24);
        EXPECT_EQ(win_next_level(c), 255u << 24);
        int reports = 0;
        for (const std::string& line : log.lines())
            if (line == "!AppError: The dialog next level exceeded the limit.") reports++;
        EXPECT_EQ(reports, 1);
    }
    EXPECT_EQ(win_next_level(nullptr), 2u); // no dialog group

    // Windows without a record: getters 0, setters nothing.
    HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    win_set_user_data(plain, &data);
    win_set_level(plain, 5);
    EXPECT_EQ(win_next_level(plain), 2u);
    EXPECT_EQ(win_user_data(plain), nullptr);
    EXPECT_EQ(win_level(plain), 0u);
    EXPECT_EQ(win_ui_context(plain), ui_default_context());
    EXPECT_EQ(win_send_handler(plain, WM_APP, 0, 0), 0);
    DestroyWindow(plain);
}

// An exception in a handler is logged once and the message answers 0; the
// window keeps working.
TEST_F(WinInfo, HandlerExceptionIsLoggedAndAnswersZero)
{
    HWND w = root(WS_POPUP);
    ASSERT_NE(w, nullptr);
    ErrLogScratch log;
    EXPECT_EQ(SendMessageW(w, WM_APP + 7, 0, 0), 0);
    int reports = 0;
    for (const std::string& line : log.lines())
        if (line.rfind("!Exception(E06D7363)", 0) == 0) reports++;
    EXPECT_EQ(reports, 1);
    seen.clear();
    SendMessageW(w, WM_APP + 8, 3, 4);
    EXPECT_EQ(count_of(w, WM_APP + 8), 1);
}

// A handler may destroy its own window while it is being made: the creation
// fails, the record is freed once (by WM_NCDESTROY) and never touched again.
TEST_F(WinInfo, WindowDestroyedByItsHandlerDuringCreation)
{
    struct Case {
        UINT message;
        LRESULT answer;
    } cases[] = {{WMX_PRECREATE, 0}, {WM_NCCREATE, 0}, {WM_NCCREATE, 1}, {WM_CREATE, 0}};
    // Freed records become inaccessible at once.
    mem_guard_set(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.message << " answered " << c.answer);
        seen.clear();
        destroy_on = c.message;
        destroy_answer = c.answer;
        HWND w = root(WS_POPUP);
        destroy_on = 0;
        EXPECT_EQ(w, nullptr);
        int destroyed = 0;
        for (const Seen& s : seen)
            if (s.message == WM_NCDESTROY) destroyed++;
        EXPECT_EQ(destroyed, 1);
    }
    mem_guard_set(false);
    // The window system goes on making windows.
    EXPECT_NE(root(WS_POPUP), nullptr);
}

// Stopping the window system ends the framework windows still open (they
// would go on drawing with freed skins) and the system starts again after;
// registering the classes once more keeps the first registration working.
TEST_F(WinInfo, StopWithWindowsOpenAndStartAgain)
{
    HWND r = root(WS_POPUP | WS_VISIBLE);
    HWND c = child(r, 0);
    ASSERT_TRUE(r && c);
    seen.clear();
    ui_exit();
    EXPECT_FALSE(IsWindow(r));
    EXPECT_EQ(count_of(c, WM_NCDESTROY), 1);
    EXPECT_EQ(count_of(r, WM_NCDESTROY), 1);
    ASSERT_EQ(ui_init(), 0);
    EXPECT_NE(root(WS_POPUP), nullptr);
    EXPECT_EQ(win_classes_register(), 0);
    EXPECT_NE(root(WS_POPUP), nullptr);
}

// A window made as the main window is (an overlapped window under the
// settings the program starts with) offers the user a caption to move it by
// and a close button: Windows' hit test finds both on its frame.
TEST_F(WinInfo, MainWindowCanBeMovedAndClosed)
{
    win_titlebar_setting = start_titlebar_setting;
    HWND w = win_create(nullptr, record_handler, nullptr, nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, CW_USEDEFAULT,
                        CW_USEDEFAULT, 400, 300, nullptr, 1u << WINLEVEL_DIALOG_SHIFT, 0, L"main");
    ASSERT_NE(w, nullptr);
    made.push_back(w);
    RECT r;
    GetWindowRect(w, &r);
    bool caption = false, close = false;
    for (LONG y = r.top; y < r.top + 64 && y < r.bottom; y += 4)
        for (LONG x = r.left; x < r.right; x += 4) {
            const LRESULT hit = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(x, y));
            caption = caption || hit == HTCAPTION;
            close = close || hit == HTCLOSE;
        }
    EXPECT_TRUE(caption);
    EXPECT_TRUE(close);
}
