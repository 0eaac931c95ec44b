// Popup menus: where a popup goes against its anchor, the keys of a running
// context menu (selection, mnemonics, submenus, disabled items, Esc), the menu
// messages the owner gets, and presses with the mouse: on an item, outside,
// and the pen-made presses that must not close the menu.
#include "toolkit/tests/window_fixture.h"
#include "foundation/msgtab.h"
#include "toolkit/tests/clipboard_text.h"
#include "toolkit/tests/layout_fixture.h"
#include "toolkit/tests/open_popup.h"

#include "foundation/err.h"
#include "toolkit/edit.h"
#include "toolkit/menubar.h"
#include "toolkit/menupopup.h"
#include "toolkit/msgbox.h"
#include "toolkit/win.h"
#include "toolkit/winframe.h"
#include "toolkit/winutil.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

using namespace window_test;

namespace {

struct PlaceCase {
    const char* name;
    RECT anchor;
    i32 w, h;
    u32 placement;
    POINT expected;
};

TEST(MenuPopupPosition, AgainstTheAnchorWithinTheWorkArea)
{
    const RECT work = {0, 0, 1000, 800};
    const PlaceCase cases[] = {
        {"below the point", {300, 100, 300, 100}, 150, 200, 0, {300, 100}},
        {"50 above the bottom: opens upward", {300, 750, 300, 750}, 150, 200, 0, {300, 550}},
        {"near the right edge: ends at the point", {950, 100, 950, 100}, 150, 200, 0, {800, 100}},
        {"submenu right of its item", {100, 100, 250, 120}, 150, 200, MENU_PLACE_RIGHT | MENU_PLACE_TOP, {250, 100}},
        {"submenu without room right: to the left", {800, 100, 950, 120}, 150, 200,
         MENU_PLACE_RIGHT | MENU_PLACE_TOP, {650, 100}},
        {"submenu near the bottom: bottom-aligned", {100, 750, 250, 770}, 150, 200,
         MENU_PLACE_RIGHT | MENU_PLACE_TOP, {250, 570}},
        {"left alone without room left: right of it", {100, 300, 200, 320}, 150, 100, MENU_PLACE_LEFT, {200, 320}},
        {"left alone with room", {500, 300, 600, 320}, 150, 100, MENU_PLACE_LEFT, {350, 320}},
        {"right edge aligned", {500, 300, 600, 320}, 150, 100, MENU_PLACE_RIGHT | MENU_PLACE_LEFT, {450, 320}},
        {"above alone", {500, 300, 600, 320}, 150, 100, MENU_PLACE_ABOVE, {500, 220}},
        {"above the anchor", {500, 300, 600, 320}, 150, 100, MENU_PLACE_TOP | MENU_PLACE_ABOVE, {500, 200}},
        {"above without room: below", {500, 50, 600, 70}, 150, 100, MENU_PLACE_TOP | MENU_PLACE_ABOVE, {500, 70}},
        {"kept inside on the left", {-80, 100, -80, 100}, 150, 100, 0, {0, 100}},
        {"wider than the room right of it: clamped", {900, 100, 900, 100}, 950, 100, 0, {0, 100}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const POINT p = menu_popup_position(&c.anchor, c.w, c.h, &work, c.placement);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
}

TEST(MenuClicks, PenMadeMouseInputIsNoPress)
{
    struct Case {
        UINT message;
        LPARAM extra;
        bool counts;
        UINT as;
    };
    const Case cases[] = {
        {WM_LBUTTONDOWN, 0, true, WM_LBUTTONDOWN},
        {WM_LBUTTONDOWN, (LPARAM)0xFF515700, false, 0},
        {WM_RBUTTONDOWN, (LPARAM)0xFF5157FF, false, 0},
        {WM_MOUSEMOVE, (LPARAM)0xFF515780, false, 0},
        {WM_LBUTTONDOWN, (LPARAM)0xFF515800, true, WM_LBUTTONDOWN},
        {WM_NCRBUTTONDOWN, 0, true, WM_RBUTTONDOWN},
        {WMX_NCLBUTTONDOWN, 0, true, WM_LBUTTONDOWN},
        {WMX_MBUTTONDOWN, 0, true, WM_MBUTTONDOWN},
        {0x0246 /* WM_POINTERDOWN */, 0, true, WM_LBUTTONDOWN},
        {WM_KEYDOWN, (LPARAM)0xFF515700, true, WM_KEYDOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        MSG m{};
        m.message = c.message;
        EXPECT_EQ(win_normalize_click(&m, c.extra), c.counts);
        if (c.counts) {
            EXPECT_EQ(m.message, c.as);
        }
    }
}

// ---- running menus ----

std::vector<UINT> owner_log;
LRESULT owner_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (m) {
    case WM_ENTERMENULOOP:
    case WM_INITMENU:
    case WM_INITMENUPOPUP:
    case WM_UNINITMENUPOPUP:
    case WM_EXITMENULOOP: owner_log.push_back(m); break;
    case WM_COMMAND: owner_log.push_back(0x10000 | LOWORD(wp)); return 0;
    }
    return win_default_proc(w, m, wp, lp);
}

// Steps run on a thread timer (inside the menu loop once it runs); a step
// answering false is tried again on the next tick. With settle, the steps
// send real input (xdotool) and a step runs only once this thread has
// handled what the last one sent (input_settled on two ticks running; after
// 2 s it runs anyway, as after a fixed pause).
struct MenuScript {
    std::vector<std::function<bool()>> steps;
    size_t next = 0;
    int ticks = 0;
    int tick_limit = 150;
    bool settle = false;
    int settled = 0;
    DWORD last_step = 0;
};
MenuScript* menu_script;
void CALLBACK menu_tick(HWND, UINT, UINT_PTR, DWORD)
{
    MenuScript* s = menu_script;
    if (!s) return;
    if (++s->ticks > s->tick_limit) { // never hang: break the loop
        PostMessageW(nullptr, WMX_NCLOOP_BREAK, 0, 0);
        return;
    }
    if (s->next >= s->steps.size()) return;
    if (s->settle) {
        const DWORD now = GetTickCount();
        s->settled = input_settled() ? s->settled + 1 : 0;
        if (!s->last_step) s->last_step = now;
        if (s->settled < 2 && now - s->last_step < 2000) return;
        s->settled = 0;
    }
    if (s->steps[s->next]()) s->next++;
    s->last_step = GetTickCount();
}

// A step that always succeeds: a tick for the popup to show.
bool wait_tick() { return true; }

int run_menu(MenuScript* s, std::function<int()> call)
{
    menu_script = s;
    const UINT_PTR t = SetTimer(nullptr, 0, 20, menu_tick);
    const int r = call();
    KillTimer(nullptr, t);
    menu_script = nullptr;
    return r;
}

class PopupMenus : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        owner = keep(win_create(nullptr, owner_handler, nullptr, nullptr, WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, 100, 100,
                                500, 400, nullptr, 1u << 24, 0, L"menu owner"));
        ASSERT_NE(owner, nullptr);
        SetForegroundWindow(owner);
        pump();
        sub = CreatePopupMenu();
        AppendMenuW(sub, MF_STRING, 201, L"&Date");
        AppendMenuW(sub, MF_STRING, 202, L"&Elder");
        menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 101, L"&Apple");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, 102, L"&Berry");
        AppendMenuW(menu, MF_STRING | MF_GRAYED, 103, L"&Cherry");
        AppendMenuW(menu, MF_POPUP, (UINT_PTR)sub, L"&More");
        AppendMenuW(menu, MF_STRING, 104, L"&Fig");
        owner_log.clear();
    }
    void TearDown() override
    {
        DestroyMenu(menu); // and its submenu
        WindowTest::TearDown();
    }
    // Popup menu windows of this thread that are shown.
    static int popups_shown()
    {
        int n = 0;
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND w, LPARAM p) -> BOOL {
                if (GetPropW(w, MENU_PROPERTY) && IsWindowVisible(w)) ++*(int*)p;
                return TRUE;
            },
            (LPARAM)&n);
        return n;
    }
    int track(MenuScript* s, u32 flags = MENU_RETURN_ID | MENU_NO_POST)
    {
        return run_menu(s, [&] {
            POINT p = {200, 200};
            return menu_track_popup(owner, menu, &p, flags);
        });
    }
    HWND owner = nullptr;
    HMENU menu = nullptr, sub = nullptr;
};

std::function<bool()> key(HWND* owner, WPARAM k)
{
    return [owner, k] { return PostMessageW(*owner, WM_KEYDOWN, k, 1) != 0; };
}

TEST_F(PopupMenus, KeysChooseNavigateAndCancel)
{
    struct Case {
        const char* name;
        std::vector<WPARAM> keys;
        int result;
    };
    const Case cases[] = {
        {"down selects the first item", {VK_DOWN, VK_RETURN}, 101},
        {"the separator is skipped", {VK_DOWN, VK_DOWN, VK_RETURN}, 102},
        {"up wraps to the last item", {VK_UP, VK_RETURN}, 104},
        {"a mnemonic chooses", {'B'}, 102},
        {"right opens the submenu with its first item", {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_RETURN}, 201},
        {"keys go to the open submenu", {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}, 202},
        {"the submenu's mnemonic opens it", {'M', 'E'}, 202},
        {"a disabled item is not chosen", {'C', VK_ESCAPE}, 0},
        {"esc closes the menu", {VK_ESCAPE}, 0},
        {"esc closes the submenu first", {'M', VK_ESCAPE, 'F'}, 104},
        {"left in a submenu closes it", {'M', VK_LEFT, VK_DOWN, VK_RETURN}, 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuScript s;
        s.steps.push_back(wait_tick); // the popup shows first
        for (WPARAM k : c.keys) s.steps.push_back(key(&owner, k));
        EXPECT_EQ(track(&s), c.result);
        EXPECT_LE(s.ticks, 150);
        EXPECT_EQ(popups_shown(), 0);
        EXPECT_EQ(GetPropW(owner, MENU_CONTEXT_PROPERTY), nullptr);
    }
}

TEST_F(PopupMenus, OwnerGetsTheMenuMessagesAndThePostedCommand)
{
    MenuScript s;
    s.steps = {wait_tick, key(&owner, 'M'), key(&owner, 'D')};
    EXPECT_EQ(track(&s, 0), 0); // without MENU_RETURN_ID: 0, the command posted
    pump();
    const std::vector<UINT> expected = {WM_ENTERMENULOOP,   WM_INITMENU,        WM_INITMENUPOPUP,
                                        WM_INITMENUPOPUP,   WM_UNINITMENUPOPUP, WM_UNINITMENUPOPUP,
                                        WM_EXITMENULOOP,    0x10000 | 201};
    EXPECT_EQ(owner_log, expected);
}

TEST_F(PopupMenus, PopupNearTheBottomOpensUpward)
{
    RECT work;
    win_monitor_rects(owner, nullptr, &work);
    MenuLoop loop{};
    loop.owner = owner;
    const RECT anchor = {300, work.bottom - 50, 300, work.bottom - 50};
    HWND p = keep(menu_popup_create(owner, &loop, WM_COMMAND, 1, &anchor, 0, menu, 0));
    ASSERT_NE(p, nullptr);
    RECT r;
    GetWindowRect(p, &r);
    EXPECT_GT(r.bottom - r.top, 50);
    EXPECT_EQ(r.bottom, anchor.top);
    EXPECT_EQ(r.left, 300);
    // The window was sized for its frame: the items fill the client exactly.
    const MenuRecord* rec = (const MenuRecord*)GetPropW(p, MENU_PROPERTY);
    ASSERT_NE(rec, nullptr);
    RECT c;
    GetClientRect(p, &c);
    EXPECT_EQ(c.right, rec->items.first->rect.right);
    EXPECT_EQ(c.bottom, rec->total_height);
    // Items from a position on; none left gives no window.
    EXPECT_EQ(menu_popup_create(owner, &loop, WM_COMMAND, 1, &anchor, 0, menu, 6), nullptr);
    HMENU empty = CreatePopupMenu();
    EXPECT_EQ(menu_popup_create(owner, &loop, WM_COMMAND, 1, &anchor, 0, empty, 0), nullptr);
    DestroyMenu(empty);
}

// The owner goes while its menu runs (a timer of its own closes it): the
// loop ends at once instead of waiting for a break that can never come.
TEST_F(PopupMenus, OwnerDestroyedWhileTheMenuRunsEndsTheLoop)
{
    MenuScript s;
    s.steps = {wait_tick, [&] { return DestroyWindow(owner) != 0; }};
    EXPECT_EQ(track(&s), 0);
    EXPECT_FALSE(IsWindow(owner));
    EXPECT_LE(s.ticks, 6); // ended well before the never-hang guard
    EXPECT_EQ(popups_shown(), 0);
    EXPECT_EQ(GetCapture(), nullptr);
}

// A context menu opened inside another window's tracking loop (a handler
// that pops a menu while a drag runs): the tracking window loses the capture
// to the menu and its loop is told to end, but that break is not the menu's.
// The menu runs until its item is chosen; the tracking loop ends after it.
std::function<int()> menu_inside_loop;
int menu_inside_result;
LRESULT tracking_filter(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_APP && menu_inside_loop) {
        menu_inside_result = menu_inside_loop();
        return 0;
    }
    return info->loop_filter_save(info, w, m, wp, lp);
}

TEST_F(PopupMenus, MenuInsideATrackingLoopIgnoresThatLoopsBreak)
{
    HWND tracker = keep(win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 700, 100, 100, 100,
                                   nullptr, 1u << 24, 0, L"tracker"));
    ASSERT_NE(tracker, nullptr);
    MenuScript s;
    s.steps = {wait_tick, wait_tick, key(&owner, 'B')};
    menu_inside_result = -1;
    menu_inside_loop = [&] { return track(&s); };
    PostMessageW(tracker, WM_APP, 0, 0);
    // Never hang: the tracking loop is ended late with 555 should its break be lost.
    SetTimer(tracker, 9, 4000, [](HWND t, UINT, UINT_PTR id, DWORD) {
        KillTimer(t, id);
        win_track_loop_end(t, 555);
    });
    EXPECT_EQ(win_track_loop(win_info(tracker), 1, 0, tracking_filter), 0); // ended by the lost capture
    KillTimer(tracker, 9);
    menu_inside_loop = nullptr;
    EXPECT_EQ(menu_inside_result, 102);
    EXPECT_EQ(popups_shown(), 0);
    EXPECT_EQ(GetCapture(), nullptr);
}

// Menus with nothing to choose: keys walk and press without choosing, Esc
// still ends them.
TEST_F(PopupMenus, MenusOfSeparatorsChooseNothing)
{
    HMENU odd = CreatePopupMenu();
    AppendMenuW(odd, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(odd, MF_SEPARATOR, 0, nullptr);
    MenuScript s;
    s.steps = {wait_tick, key(&owner, VK_DOWN), key(&owner, VK_UP), key(&owner, VK_RETURN), key(&owner, 'A'),
               key(&owner, VK_ESCAPE)};
    const int r = run_menu(&s, [&] {
        POINT p = {200, 200};
        return menu_track_popup(owner, odd, &p, MENU_RETURN_ID | MENU_NO_POST);
    });
    EXPECT_EQ(r, 0);
    EXPECT_LE(s.ticks, 10);
    EXPECT_EQ(popups_shown(), 0);
    DestroyMenu(odd);
}

// Real mouse input, marked as pen input by its extra information or not.
void click_at(POINT p, ULONG_PTR extra)
{
    const i32 sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    INPUT in[3] = {};
    for (INPUT& i : in) {
        i.type = INPUT_MOUSE;
        i.mi.dx = (p.x * 65535 + sw / 2) / (sw - 1);
        i.mi.dy = (p.y * 65535 + sh / 2) / (sh - 1);
        i.mi.dwExtraInfo = extra;
    }
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    SendInput(3, in, sizeof(INPUT));
}

TEST_F(PopupMenus, MousePresses)
{
    struct Case {
        const char* name;
        ULONG_PTR first_extra; // the first press, outside the menu in the owner
        bool open_after_first;
        int result;
    };
    const Case cases[] = {
        {"a press elsewhere in the owner ends it without a command", 0, false, 0},
        {"a pen-made press does not close it", 0xFF515701, true, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool open_after = false;
        MenuScript s;
        s.steps = {
            wait_tick,
            [&] {
                click_at(POINT{500, 450}, c.first_extra);
                return true;
            },
            wait_tick,
            [&] {
                open_after = open_popup() != nullptr;
                // Then a press on the first item chooses it.
                if (HWND p = open_popup()) {
                    POINT at = {20, 5};
                    ClientToScreen(p, &at);
                    click_at(at, 0);
                }
                return true;
            },
        };
        EXPECT_EQ(track(&s), c.result);
        EXPECT_EQ(open_after, c.open_after_first);
        EXPECT_EQ(popups_shown(), 0);
    }
}

} // namespace

// ---- the menu bar, driven by real keys and clicks (xdotool) ----

namespace {

HWND bar_window;
std::vector<std::pair<UINT, WPARAM>> bar_log; // menu messages and commands
std::vector<LPARAM> bar_popup_lparams;        // WM_INITMENUPOPUP lParams

// What the bar's owner does when a menu message comes (once).
enum class OnMessage { nothing, replace_bar, destroy, box };
struct BarChange {
    UINT message = 0;
    OnMessage act = OnMessage::nothing;
};
BarChange bar_change;
int bar_box_answer;

void change_bar(HWND w, UINT m)
{
    if (m == bar_change.message && bar_change.act != OnMessage::nothing) {
        const OnMessage act = bar_change.act;
        bar_change.act = OnMessage::nothing;
        if (act == OnMessage::replace_bar) {
            // A bar whose only menu is another one: the old items are freed.
            HMENU other = CreatePopupMenu();
            AppendMenuW(other, MF_STRING, 901, L"&Zed");
            HMENU bar = CreateMenu();
            AppendMenuW(bar, MF_POPUP, (UINT_PTR)other, L"&Xtra");
            win_set_menu(w, bar);
        } else if (act == OnMessage::box) {
            // A command that asks the user: the box is answered by a real
            // Enter once it shows.
            static bool keyed;
            keyed = false;
            const UINT_PTR t = SetTimer(nullptr, 0, 150, [](HWND, UINT, UINT_PTR, DWORD) {
                HWND b = FindWindowW(nullptr, L"Command box");
                if (!keyed && b && IsWindowVisible(b)) keyed = xdo_run("key Return");
            });
            bar_box_answer = msgbox_error_box(w, L"Asked from a bar command.", L"Command box", MB_OKCANCEL);
            KillTimer(nullptr, t);
        } else {
            DestroyWindow(w);
        }
    }
}

LRESULT bar_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    change_bar(w, m);
    if (!IsWindow(w)) return 0;
    switch (m) {
    case WM_ENTERMENULOOP:
    case WM_INITMENU:
    case WM_UNINITMENUPOPUP:
    case WM_EXITMENULOOP: bar_log.push_back({m, 0}); break;
    case WM_INITMENUPOPUP:
        bar_log.push_back({m, 0});
        bar_popup_lparams.push_back(lp);
        break;
    case WM_COMMAND: bar_log.push_back({m, LOWORD(wp)}); return 0;
    case WM_SYSCOMMAND:
        // The window menu's commands are logged, not carried out.
        if ((wp & 0xFFF0) == SC_CLOSE || (wp & 0xFFF0) == SC_MINIMIZE) {
            bar_log.push_back({m, wp & 0xFFF0});
            return 0;
        }
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

// A menu loop runs for the window: its menu bar's, or a context menu's.
bool tracking()
{
    return bar_window && (GetPropW(bar_window, MENU_PROPERTY) || GetPropW(bar_window, MENU_CONTEXT_PROPERTY));
}

using BarScript = MenuScript;

std::function<bool()> keys(const char* k)
{
    return [k] { return xdo_run((std::string("key ") + k).c_str()); };
}

// The pixels of a rectangle of the window (window coordinates) as shown.
std::vector<u32> window_pixels(HWND w, const Rect& r)
{
    std::vector<u32> out;
    HDC dc = GetWindowDC(w);
    for (i32 y = r.top; y < r.bottom; y++)
        for (i32 x = r.left; x < r.right; x++) out.push_back(GetPixel(dc, x, y));
    ReleaseDC(w, dc);
    return out;
}

// Real keys pressed in turn and the commands they end in.
struct BarKeyCase {
    const char* name;
    std::vector<const char*> keys;
    std::vector<WPARAM> commands;
};

class MenuBar : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        saved_titlebar = win_titlebar_setting;
        win_titlebar_setting = 1;
        HMENU file = CreatePopupMenu();
        AppendMenuW(file, MF_STRING, 301, L"&New");
        AppendMenuW(file, MF_STRING, 302, L"&Open");
        HMENU recent = CreatePopupMenu();
        AppendMenuW(recent, MF_STRING, 303, L"&1 a.nev2");
        AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(file, MF_POPUP, (UINT_PTR)recent, L"&Recent\tCtrl+R");
        HMENU edit = CreatePopupMenu();
        AppendMenuW(edit, MF_STRING, 401, L"Cu&t");
        AppendMenuW(edit, MF_STRING, 402, L"&Copy");
        HMENU bar = CreateMenu();
        AppendMenuW(bar, MF_POPUP, (UINT_PTR)file, L"&File");
        AppendMenuW(bar, MF_POPUP, (UINT_PTR)edit, L"&Edit");
        AppendMenuW(bar, MF_STRING, 501, L"&Help");
        w = keep(win_create(nullptr, bar_handler, nullptr, bar,
                            WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_VISIBLE, 0, 120, 120, 480, 300,
                            nullptr, 0, 0, L"menu bar window"));
        ASSERT_NE(w, nullptr);
        bar_window = w;
        SetForegroundWindow(w);
        pump_settled();
        // A real click makes it the X server's focus window too, so that
        // the keys come to it.
        ASSERT_TRUE(xdo_pointer(screen_point(w, 200, 150), "click 1"));
        SetFocus(w);
        pump_settled();
        ASSERT_TRUE(keyboard_reaches(w, 10000)) << "typed keys do not reach the window";
        bar_log.clear();
        bar_popup_lparams.clear();
        bar_change = {};
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        bar_window = nullptr;
        win_titlebar_setting = saved_titlebar;
    }
    // The bar item of a label, its rectangle in window coordinates.
    Rect item_rect(const wchar_t* label)
    {
        WININFO* info = win_info(w);
        auto* bar = (MenuBarElement*)info->menu_bar;
        const Rect b = info->frame.hot[NC_PART_MENU_BAR - NC_PART_FIRST].rect;
        for (const MenuItemRecord* it = bar->items.first; it; it = it->next)
            if (it->label && wcscmp(it->label, label) == 0)
                return Rect{b.left + it->rect.left, b.top + it->rect.top, b.left + it->rect.right, b.top + it->rect.bottom};
        return Rect{};
    }
    POINT item_centre(const wchar_t* label)
    {
        const Rect r = item_rect(label);
        RECT wr;
        GetWindowRect(w, &wr);
        return POINT{wr.left + (r.left + r.right) / 2, wr.top + (r.top + r.bottom) / 2};
    }
    // Runs the steps, pumping (with translation, for Alt and its letters)
    // until they are done and the tracking ended; then the posted command.
    // A step runs once the input of the last one has been handled (settle):
    // keys sent by one step arrive in order before those of the next (the X
    // server keeps their order), and a step that waits for a state answers
    // false until it holds. The guard breaks a loop after 4500 ticks (45 s
    // at the least): on a loaded machine a whole script (a message box
    // opened by a worker, say) took over 15 s.
    void run(BarScript* s)
    {
        menu_script = s;
        s->tick_limit = 4500;
        s->settle = true;
        const UINT_PTR t = SetTimer(nullptr, 0, 10, menu_tick);
        const DWORD start = GetTickCount();
        while ((s->next < s->steps.size() || tracking()) && GetTickCount() - start < 45000) pump_for(10);
        KillTimer(nullptr, t);
        menu_script = nullptr;
        pump_settled();
        EXPECT_EQ(s->next, s->steps.size());
        EXPECT_FALSE(tracking());
        EXPECT_EQ(open_popup(), nullptr);
    }
    template <size_t N>
    void run_key_cases(const BarKeyCase (&cases)[N])
    {
        for (const BarKeyCase& c : cases) {
            SCOPED_TRACE(c.name);
            bar_log.clear();
            BarScript s;
            for (const char* k : c.keys) s.steps.push_back(keys(k));
            run(&s);
            EXPECT_EQ(commands(), c.commands);
        }
    }
    // A step that clicks the second item of the open menu (File's "Open")
    // with the real pointer; it waits while no menu is open.
    std::function<bool()> click_open_item()
    {
        return [] {
            HWND p = open_popup();
            if (!p) return false;
            const MenuRecord* r = (const MenuRecord*)GetPropW(p, MENU_PROPERTY);
            const MenuItemRecord* open_item = r->items.first->next;
            POINT at = {(open_item->rect.left + open_item->rect.right) / 2,
                        (open_item->rect.top + open_item->rect.bottom) / 2};
            ClientToScreen(p, &at);
            return xdo_pointer(at, "click 1");
        };
    }
    std::vector<WPARAM> commands() const
    {
        std::vector<WPARAM> out;
        for (const auto& e : bar_log)
            if (e.first == WM_COMMAND || e.first == WM_SYSCOMMAND) out.push_back(e.second);
        return out;
    }
    HWND w = nullptr;
    u8 saved_titlebar = 0;
};

TEST_F(MenuBar, AltHighlightsTheFirstItemAndDownOpensIt)
{
    const Rect file = item_rect(L"&File"), edit = item_rect(L"&Edit");
    ASSERT_GT(file.right, file.left);
    const std::vector<u32> file_rest = window_pixels(w, file), edit_rest = window_pixels(w, edit);
    bool file_hot = false, edit_same = false, closed_after_alt = false, first_selected = false, popup_drawn = false;
    BarScript s;
    s.steps = {
        keys("alt"),
        [&] {
            if (!tracking()) return false;
            file_hot = window_pixels(w, file) != file_rest;
            edit_same = window_pixels(w, edit) == edit_rest;
            closed_after_alt = open_popup() == nullptr;
            return true;
        },
        keys("Down"),
        [&] {
            HWND p = open_popup();
            if (!p) return false;
            const MenuRecord* r = (const MenuRecord*)GetPropW(p, MENU_PROPERTY);
            first_selected = r->selected && r->selected->id == 301;
            // The popup is drawn: its items show more than one colour.
            RECT pr;
            GetClientRect(p, &pr);
            const std::vector<u32> px = window_pixels(p, Rect{0, 0, pr.right, pr.bottom});
            popup_drawn = !px.empty() && std::count(px.begin(), px.end(), px[0]) != (long)px.size();
            return true;
        },
        keys("Return"),
    };
    run(&s);
    EXPECT_TRUE(file_hot);
    EXPECT_TRUE(edit_same);
    EXPECT_TRUE(closed_after_alt);
    EXPECT_TRUE(first_selected);
    EXPECT_TRUE(popup_drawn);
    const std::vector<std::pair<UINT, WPARAM>> expected = {
        {WM_ENTERMENULOOP, 0}, {WM_INITMENU, 0}, {WM_INITMENUPOPUP, 0}, {WM_UNINITMENUPOPUP, 0},
        {WM_EXITMENULOOP, 0},  {WM_COMMAND, 301},
    };
    EXPECT_EQ(bar_log, expected);
    // The bar is back at rest.
    EXPECT_EQ(window_pixels(w, file), file_rest);
}

TEST_F(MenuBar, KeysAcrossTheBar)
{
    const BarKeyCase cases[] = {
        {"a mnemonic opens its menu", {"alt+f", "Return"}, {301}},
        {"right moves to the next menu, first item selected", {"alt+f", "Right", "Return"}, {401}},
        {"down in the next menu", {"alt+f", "Right", "Down", "Return"}, {402}},
        {"left moves back", {"alt+e", "Left", "Down", "Return"}, {302}},
        {"left from the first wraps to the last item", {"alt", "Left", "Return"}, {501}},
        {"the open menu's mnemonic", {"alt+e", "c"}, {402}},
        {"a mnemonic marked on a small letter", {"alt+e", "t"}, {401}},
        {"a bar command", {"alt+h"}, {501}},
        {"esc closes the menu, then ends", {"alt+f", "Escape", "Escape"}, {}},
        {"alt ends", {"alt+f", "alt"}, {}},
        {"a letter of no item does not start", {"alt+q"}, {}},
    };
    run_key_cases(cases);
}

TEST_F(MenuBar, ClicksOnTheBar)
{
    struct Case {
        const char* name;
        bool again;           // the second click is on the open item again
        std::vector<WPARAM> commands;
    };
    const Case cases[] = {
        {"clicking the open item closes it and ends", true, {}},
        {"clicking elsewhere in the owner ends without a command", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar_log.clear();
        const POINT file = item_centre(L"&File");
        RECT cr;
        GetClientRect(w, &cr);
        POINT elsewhere = {cr.right / 2, cr.bottom / 2};
        ClientToScreen(w, &elsewhere);
        const POINT second = c.again ? file : elsewhere;
        bool opened = false, closed_at_press = false;
        DWORD press_sent = 0;
        char click1[64], move2[64];
        snprintf(click1, sizeof click1, "mousemove %ld %ld click 1", file.x, file.y);
        snprintf(move2, sizeof move2, "mousemove %ld %ld mousedown 1", second.x, second.y);
        BarScript s;
        s.steps = {
            [&] { return xdo_run(click1); },
            [&] { return opened = open_popup() != nullptr; },
            [&] {
                press_sent = GetTickCount();
                return xdo_run(move2);
            },
            [&] {
                // Wait for the close (up to 3 s) before the release, which
                // must come after the press is handled.
                closed_at_press = open_popup() == nullptr;
                if (!closed_at_press && GetTickCount() - press_sent < 3000) return false;
                return xdo_run("mouseup 1");
            },
        };
        run(&s);
        EXPECT_TRUE(opened);
        EXPECT_TRUE(closed_at_press);
        EXPECT_EQ(commands(), c.commands);
    }
    // A click on an item of the open menu chooses it.
    bar_log.clear();
    const POINT file = item_centre(L"&File");
    char click1[64];
    snprintf(click1, sizeof click1, "mousemove %ld %ld click 1", file.x, file.y);
    BarScript s;
    s.steps = {
        [&] { return xdo_run(click1); },
        click_open_item(),
    };
    run(&s);
    EXPECT_EQ(commands(), std::vector<WPARAM>{302});
}

TEST_F(MenuBar, WindowMenuThroughTheFrameworkPopups)
{
    // Alt+Space opens the system menu in a skinned popup; its commands come
    // as WM_SYSCOMMAND.
    bool system_menu = false;
    BarScript s;
    s.steps = {
        keys("alt+space"),
        [&] {
            HWND p = open_popup();
            if (!p) return false;
            const MenuRecord* r = (const MenuRecord*)GetPropW(p, MENU_PROPERTY);
            system_menu = r->menu == GetSystemMenu(w, FALSE) && r->message == WM_SYSCOMMAND;
            return true;
        },
        keys("c"),
    };
    run(&s);
    EXPECT_TRUE(system_menu);
    ASSERT_FALSE(bar_popup_lparams.empty());
    EXPECT_EQ(bar_popup_lparams[0], 0x10000);
    EXPECT_EQ(commands(), std::vector<WPARAM>{SC_CLOSE});

    // A right click on the caption opens it at the point.
    bar_log.clear();
    WININFO* info = win_info(w);
    RECT wr;
    GetWindowRect(w, &wr);
    const POINT cap = {wr.left + (info->frame.caption_text.left + info->frame.caption_text.right) / 2,
                       wr.top + (info->frame.caption_text.top + info->frame.caption_text.bottom) / 2};
    char click[64];
    snprintf(click, sizeof click, "mousemove %ld %ld click 3", cap.x, cap.y);
    RECT popup_rect{};
    BarScript s2;
    s2.steps = {
        [&] { return xdo_run(click); },
        [&] {
            HWND p = open_popup();
            if (!p) return false;
            GetWindowRect(p, &popup_rect);
            return true;
        },
        keys("Escape"),
    };
    run(&s2);
    EXPECT_EQ(popup_rect.left, cap.x);
    EXPECT_EQ(popup_rect.top, cap.y);
    EXPECT_TRUE(commands().empty());
}

// The edit's context menu as a user meets it: a real right click opens the
// skinned menu at the pointer; a click on an item, or its mnemonic key (Cut
// is "Cu&t"), runs the command on the edit and its clipboard text.
// The bar window with the framework's own texts (the edit menu's labels),
// which a context takes when it is made: the window system restarts after
// they are loaded and again after they are gone.
class EditMenu : public MenuBar {
protected:
    void SetUp() override
    {
        ui_exit();
        ASSERT_EQ(lang_init(L"en"), 0);
        MenuBar::SetUp();
    }
    void TearDown() override
    {
        MenuBar::TearDown();
        ui_exit();
        lang_exit();
    }
};

TEST_F(EditMenu, ContextMenuByRealRightClick)
{
    HWND e = edit_create(w, nullptr, nullptr, WS_CHILD | WS_VISIBLE | 0x4, 0, 0, 10, 10, 200, 24, 7, L"hello world");
    ASSERT_NE(e, nullptr);
    bar_window = e;
    SetFocus(e);
    pump_settled();
    const POINT in_edit = screen_point(e, 40, 12);
    const std::function<bool()> open = [&] { return xdo_pointer(in_edit, "click 3"); };
    auto choose = [](u32 command) -> std::function<bool()> {
        return [command] {
            HWND p = open_popup();
            const MenuRecord* r = p ? (const MenuRecord*)GetPropW(p, MENU_PROPERTY) : nullptr;
            if (!r) return false;
            for (const MenuItemRecord* it = r->items.first; it; it = it->next)
                if (it->id == command) {
                    POINT at = {(it->rect.left + it->rect.right) / 2, (it->rect.top + it->rect.bottom) / 2};
                    ClientToScreen(p, &at);
                    return xdo_pointer(at, "click 1");
                }
            return false;
        };
    };
    auto text = [e] {
        wchar_t t[64];
        GetWindowTextW(e, t, 64);
        return std::wstring(t);
    };

    ASSERT_TRUE(put_clipboard(w, L"before"));
    BarScript copy;
    copy.steps = {open, choose(EDIT_CMD_SELECT_ALL), open, choose(EDIT_CMD_COPY)};
    run(&copy);
    EXPECT_EQ(get_clipboard(), L"hello world");
    EXPECT_EQ(text(), L"hello world");

    ASSERT_TRUE(put_clipboard(w, L"pasted"));
    BarScript paste;
    paste.steps = {open, choose(EDIT_CMD_PASTE)};
    run(&paste);
    EXPECT_EQ(text(), L"pasted"); // over the whole text, still selected

    RECT popup_rect{};
    BarScript cut;
    cut.steps = {open, choose(EDIT_CMD_SELECT_ALL), open,
                 [&] {
                     HWND p = open_popup();
                     if (p) GetWindowRect(p, &popup_rect);
                     return p != nullptr;
                 },
                 keys("t")};
    run(&cut);
    EXPECT_EQ(text(), L"");
    EXPECT_EQ(get_clipboard(), L"pasted");
    // The menu opened at the pointer.
    EXPECT_EQ(popup_rect.left, in_edit.x);
    EXPECT_EQ(popup_rect.top, in_edit.y);
}

// ---- the bar changed or gone while it is tracked ----

class ChangingBar : public MenuBar {
protected:
    void SetUp() override
    {
        MenuBar::SetUp();
        bar_change = {};
    }
    // Starts the tracking as Alt+letter does and pumps until it ended.
    void track_key(wchar_t letter)
    {
        PostMessageW(w, WM_SYSCOMMAND, SC_KEYMENU, letter);
        for (int k = 0; k < 300 && (k < 5 || tracking()); k++) pump_for(10);
        pump_settled();
    }
    size_t count(UINT m) const
    {
        return (size_t)std::count_if(bar_log.begin(), bar_log.end(), [m](const auto& e) { return e.first == m; });
    }
};

TEST_F(ChangingBar, BarReplacedWhileItsMenuOpensEndsTheTracking)
{
    // The owner replaces the bar from the menu messages; the tracking must
    // let go of the freed items: no popup opens for them after the loop was
    // told to end, and nothing is chosen.
    for (UINT m : {(UINT)WM_INITMENU, (UINT)WM_INITMENUPOPUP}) {
        SCOPED_TRACE(m);
        if (!IsWindow(w)) break;
        bar_log.clear();
        bar_change = {m, OnMessage::replace_bar};
        track_key(L'f');
        EXPECT_FALSE(tracking());
        EXPECT_EQ(open_popup(), nullptr);
        // Replaced before anything opened: no menu of the old bar is offered.
        EXPECT_EQ(count(WM_INITMENUPOPUP), m == WM_INITMENU ? 0u : 1u);
        EXPECT_EQ(count(WM_UNINITMENUPOPUP), 0u);
        EXPECT_EQ(count(WM_EXITMENULOOP), 1u);
        EXPECT_TRUE(commands().empty());
        // The new bar works: its menu opens by its own letter.
        bar_log.clear();
        BarScript s;
        s.steps = {[&] { return PostMessageW(w, WM_SYSCOMMAND, SC_KEYMENU, L'x') != 0; },
                   [&] { return open_popup() != nullptr; }, [&] { return PostMessageW(w, WM_KEYDOWN, 'Z', 0) != 0; },
                   [&] { return PostMessageW(w, WM_KEYUP, 'Z', 0) != 0; }};
        run(&s);
        EXPECT_EQ(commands(), std::vector<WPARAM>{901});
        // Back to a bar with a File menu for the next case.
        HMENU file = CreatePopupMenu();
        AppendMenuW(file, MF_STRING, 301, L"&New");
        HMENU bar = CreateMenu();
        AppendMenuW(bar, MF_POPUP, (UINT_PTR)file, L"&File");
        win_set_menu(w, bar);
        pump_settled();
    }
}

TEST_F(ChangingBar, WindowDestroyedWhileABarMenuIsOpen)
{
    // Destroyed by its own menu message, and destroyed from outside while
    // the File menu is shown: the loop ends, no popup stays.
    bar_change = {WM_INITMENUPOPUP, OnMessage::destroy};
    track_key(L'f');
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(open_popup(), nullptr);
    EXPECT_TRUE(commands().empty());
}

TEST_F(MenuBar, WindowDestroyedFromOutsideWhileABarMenuIsOpen)
{
    bool opened = false;
    BarScript s;
    s.steps = {[&] { return PostMessageW(w, WM_SYSCOMMAND, SC_KEYMENU, L'f') != 0; },
               [&] { return opened = open_popup() != nullptr; }, [&] { return DestroyWindow(w) != 0; }};
    menu_script = &s;
    const UINT_PTR t = SetTimer(nullptr, 0, 20, menu_tick);
    for (int k = 0; k < 300 && s.next < s.steps.size(); k++) pump_for(10);
    pump_settled();
    KillTimer(nullptr, t);
    menu_script = nullptr;
    EXPECT_TRUE(opened);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(open_popup(), nullptr);
    EXPECT_TRUE(commands().empty());
}

TEST_F(MenuBar, BarsOfNothingOrOnlyDisabledItems)
{
    // Keys on a bar of no items, and on one whose items are all disabled:
    // nothing is chosen, the loop ends on Esc, and a disabled menu does not
    // open.
    struct Case {
        const char* name;
        bool empty;
        std::vector<WPARAM> keys;
    };
    const Case cases[] = {
        {"no items: Alt, arrows, Enter, Esc", true, {VK_RIGHT, VK_LEFT, VK_DOWN, VK_RETURN, VK_ESCAPE, VK_ESCAPE}},
        {"disabled items: Down, Enter, letters, Esc", false, {VK_DOWN, VK_RETURN, 'A', VK_RIGHT, VK_RETURN, VK_ESCAPE, VK_ESCAPE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HMENU bar = CreateMenu();
        if (!c.empty) {
            HMENU sub = CreatePopupMenu();
            AppendMenuW(sub, MF_STRING, 601, L"&Inside");
            AppendMenuW(bar, MF_POPUP | MF_GRAYED, (UINT_PTR)sub, L"&Apart");
            AppendMenuW(bar, MF_STRING | MF_GRAYED, 602, L"&Bare");
        }
        win_set_menu(w, bar);
        pump_settled();
        bar_log.clear();
        bool any_popup = false;
        BarScript s;
        s.steps.push_back([&] { return PostMessageW(w, WM_SYSCOMMAND, SC_KEYMENU, 0) != 0; });
        for (WPARAM k : c.keys) {
            s.steps.push_back([&, k] {
                any_popup = any_popup || open_popup() != nullptr;
                PostMessageW(w, WM_KEYDOWN, k, 0);
                return PostMessageW(w, WM_KEYUP, k, 0) != 0;
            });
        }
        run(&s);
        EXPECT_FALSE(any_popup);
        if (!c.empty) {
            EXPECT_EQ(
                std::count_if(bar_log.begin(), bar_log.end(), [](const auto& e) { return e.first == WM_INITMENUPOPUP; }),
                0);
        }
        EXPECT_TRUE(commands().empty());
    }
}

// The error core's box raised on the UI thread while a bar menu is open: the
// box runs over the menu, takes the user's key (N, which is also the open
// menu's New) and answers with it; the menu chooses nothing from that key.
HWND shown_box(const wchar_t* caption)
{
    HWND b = FindWindowW(nullptr, caption);
    return b && IsWindowVisible(b) && GetWindowThreadProcessId(b, nullptr) == GetCurrentThreadId() ? b : nullptr;
}

TEST_F(MenuBar, ErrorBoxFromInsideAMenuLoop)
{
    int answer = -1;
    bool box_seen = false, in_menu = false;
    static bool keyed;
    keyed = false;
    BarScript s;
    s.steps = {
        keys("alt+f"),
        [&] { return open_popup() != nullptr; },
        [&] {
            in_menu = tracking();
            // The box's own loop runs inside this step: a timer of its own
            // presses N once the box shows.
            const UINT_PTR t = SetTimer(nullptr, 0, 150, [](HWND, UINT, UINT_PTR, DWORD) {
                if (!keyed && shown_box(L"Menu error box")) keyed = xdo_run("key n");
            });
            MenuScript* saved = menu_script;
            menu_script = nullptr; // the bar's steps wait while the box runs
            answer = err_message_box(w, L"Could not read the recent list.", L"Menu error box", MB_YESNO | MB_ICONHAND);
            menu_script = saved;
            KillTimer(nullptr, t);
            box_seen = keyed;
            return true;
        },
        keys("Escape"),
        keys("Escape"),
    };
    run(&s);
    EXPECT_TRUE(in_menu);
    EXPECT_TRUE(box_seen);
    EXPECT_EQ(answer, IDNO);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(shown_box(L"Menu error box"), nullptr);
}

TEST_F(MenuBar, BarCommandThatAsksTheUserLeavesTheBarWorking)
{
    // Alt+H runs Help, whose handler shows a modal box; after it, Alt+F
    // opens File again (no key state left over from either loop).
    bar_change = {WM_COMMAND, OnMessage::box};
    bar_box_answer = -1;
    BarScript s;
    s.steps = {keys("alt+h"), [&] { return bar_box_answer != -1; }, keys("alt+f"),
               [&] { return open_popup() != nullptr; }, keys("Return")};
    run(&s);
    EXPECT_EQ(bar_box_answer, IDOK);
    EXPECT_EQ(commands(), (std::vector<WPARAM>{501, 301}));
    bar_change = {};
}

TEST_F(MenuBar, AltPressedRepeatedly)
{
    // Each Alt toggles the bar's tracking: an odd count leaves it on, an even
    // one off; no Alt chooses a command on its own.
    for (int n : {2, 3, 6, 7}) {
        SCOPED_TRACE(n);
        bar_log.clear();
        bool open_after = false;
        BarScript s;
        for (int k = 0; k < n; k++) s.steps.push_back(keys("alt"));
        s.steps.push_back(wait_tick);
        s.steps.push_back([&] {
            open_after = tracking();
            return true;
        });
        if (n % 2) s.steps.push_back(keys("Escape"));
        run(&s);
        EXPECT_EQ(open_after, n % 2 == 1);
        EXPECT_TRUE(commands().empty());
        size_t enters = 0;
        for (const auto& e : bar_log) enters += e.first == WM_ENTERMENULOOP;
        EXPECT_EQ(enters, (size_t)(n + 1) / 2);
    }
}

TEST_F(MenuBar, ChevronWhenEveryItemIsHidden)
{
    // A window too narrow for any bar item: the bar shows only the chevron,
    // which holds them all; their letters still reach them through it.
    SetWindowPos(w, nullptr, 0, 0, 40, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump_settled();
    WININFO* info = win_info(w);
    auto* bar = (MenuBarElement*)info->menu_bar;
    int shown = 0;
    const MenuItemRecord* chevron = nullptr;
    for (const MenuItemRecord* it = bar->items.first; it; it = it->next)
        if (!(it->type & MENU_BAR_EXTRA_TYPE)) {
            shown++;
            chevron = it;
        }
    ASSERT_EQ(shown, 1);
    ASSERT_NE(chevron->sub_first, nullptr);
    EXPECT_EQ(chevron->position, 0);
    const BarKeyCase cases[] = {
        {"a hidden menu's letter opens it", {"alt+f", "Return"}, {301}},
        {"a hidden command's letter runs it", {"alt+h"}, {501}},
        {"alt and down open the chevron, its first menu", {"alt", "Down", "Return", "Return"}, {301}},
        {"escape twice ends", {"alt+e", "Escape", "Escape", "Escape"}, {}},
    };
    run_key_cases(cases);
}

namespace {

HWND docked_root; // the bar's window while a test docks a window into it

// A document window that leaves the bar when its restore button there is
// clicked, as the program's maximised views do.
LRESULT docked_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WM_SYSCOMMAND && (wp & 0xFFF0) == SC_RESTORE && docked_root) {
        win_undock_from_menu_bar(docked_root, w, 0, 0);
        return 0;
    }
    return win_default_proc(w, m, wp, lp);
}

size_t differing(const std::vector<u32>& a, const std::vector<u32>& b)
{
    size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (size_t i = 0; i < a.size() && i < b.size(); i++) n += a[i] != b[i];
    return n;
}

} // namespace

// The part of the bar that was lit goes before the pointer leaves it: the
// restore button of a docked window that leaves the bar through that button
// (a real click), or a title of a menu replaced while the pointer rests on
// it. Once the pointer is away, the bar is as the screen showed it at rest
// with its menu, every title drawn. (The lit part's last drawing found
// nothing of its own to draw and put the bar's bare background out over the
// whole bar: the titles were gone until the bar was painted again.)
TEST_F(MenuBar, TheBarKeepsItsTitlesWhenTheLitPartIsGone)
{
    WININFO* info = win_info(w);
    ASSERT_NE(info, nullptr);
    const POINT away = screen_point(w, 200, 150);
    const auto bar_rect = [&] { return info->frame.hot[NC_PART_MENU_BAR - NC_PART_FIRST].rect; };
    // The bar as the window shows it with the pointer away and every part at
    // rest, painted whole.
    const auto bar_at_rest = [&] {
        EXPECT_TRUE(xdo_pointer(away));
        pump_settled();
        RedrawWindow(w, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
        pump_settled();
        return window_pixels(w, bar_rect());
    };
    const struct {
        const char* name;
        bool docked; // else a title replaced
    } cases[] = {{"the docked window's restore button", true}, {"a title of the menu replaced", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<u32> expected;
        if (k.docked) {
            expected = bar_at_rest();
            HWND doc = keep(win_create(w, docked_handler, nullptr, nullptr,
                                       WS_CHILD | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_VISIBLE, 0,
                                       10, 10, 200, 120, nullptr, 0, 0, L"docked"));
            ASSERT_NE(doc, nullptr);
            docked_root = w;
            win_dock_in_menu_bar(w, doc, 0, 0);
            ASSERT_EQ(win_menu_bar_child(w), doc);
            EXPECT_NE(differing(bar_at_rest(), expected), 0u) << "the bar shows no buttons of the docked window";
            const Rect b = bar_rect();
            POINT at = {-1, -1};
            for (i32 y = b.top; y < b.bottom && at.x < 0; y++)
                for (i32 x = b.left; x < b.right && at.x < 0; x++)
                    if (menu_bar_button_hit(info, POINT{x, y}) == MENU_BAR_HIT_RESTORE) at = {x + 3, y + 3};
            ASSERT_GE(at.x, 0) << "no restore button in the bar";
            ASSERT_EQ(menu_bar_button_hit(info, at), MENU_BAR_HIT_RESTORE);
            RECT wr;
            GetWindowRect(w, &wr);
            ASSERT_TRUE(xdo_pointer(POINT{wr.left + at.x, wr.top + at.y}, "click 1"));
            const DWORD start = GetTickCount();
            while (win_menu_bar_child(w) && GetTickCount() - start < 5000) pump_for(10);
            docked_root = nullptr;
            ASSERT_EQ(win_menu_bar_child(w), nullptr) << "the click did not undock the window";
        } else {
            ASSERT_TRUE(xdo_pointer(item_centre(L"&Help")));
            pump_settled();
            ASSERT_EQ(info->nc_track & 0xFF, (u32)NC_PART_MENU_BAR) << "the pointer lights no title";
            HMENU other = CreatePopupMenu();
            AppendMenuW(other, MF_STRING, 901, L"&Zed");
            HMENU menu = CreateMenu();
            AppendMenuW(menu, MF_POPUP, (UINT_PTR)other, L"&Xtra");
            win_set_menu(w, menu);
            // The frames are laid out again without a redraw: the new titles
            // are painted as the one who changed the menu asks.
            RedrawWindow(w, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
            pump_settled();
            ASSERT_EQ(menu_bar_item((MenuBarElement*)info->menu_bar, (i16)(info->nc_track >> 16)), nullptr)
                << "the lit title is still in the bar";
        }
        ASSERT_TRUE(xdo_pointer(away));
        pump_settled();
        const std::vector<u32> shown = window_pixels(w, bar_rect());
        if (expected.empty()) expected = bar_at_rest();
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(differing(shown, expected), 0u) << "the bar is not as it is at rest";
    }
}

TEST_F(MenuBar, WorkerErrorBoxWhileABarMenuIsOpen)
{
    // A worker's error while the user is in a bar menu: the worker gets the
    // system's box on its own thread; the menu stays open and working.
    struct Worker {
        int result = -1;
        DWORD thread = 0;
        HANDLE handle = nullptr;
    } worker;
    DWORD box_thread = 0;
    bool open_with_box = false, open_after = false;
    BarScript s;
    s.steps = {
        keys("alt+f"),
        [&] { return open_popup() != nullptr; },
        [&] {
            worker.handle = CreateThread(
                nullptr, 0,
                [](void* p) -> DWORD {
                    ((Worker*)p)->result =
                        err_message_box(nullptr, L"Worker failed.", L"Worker error box", MB_OK | MB_ICONHAND);
                    return 0;
                },
                &worker, 0, &worker.thread);
            return true;
        },
        [&] {
            HWND box = FindWindowW(L"#32770", L"Worker error box");
            if (!box) return false;
            box_thread = GetWindowThreadProcessId(box, nullptr);
            open_with_box = open_popup() != nullptr && tracking();
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return true;
        },
        [&] { return WaitForSingleObject(worker.handle, 0) == WAIT_OBJECT_0; },
        wait_tick,
        [&] {
            open_after = open_popup() != nullptr && tracking();
            return true;
        },
        // The menu still chooses: a click on "Open". Not keys: the box had the
        // keyboard, and without a window manager the foreground does not
        // always come back to the window after another thread's box (on a
        // loaded machine it went to the desktop window and stayed there),
        // while the pointer reaches the menu either way.
        click_open_item(),
    };
    run(&s);
    ASSERT_NE(worker.handle, nullptr);
    EXPECT_EQ(WaitForSingleObject(worker.handle, 5000), WAIT_OBJECT_0);
    CloseHandle(worker.handle);
    EXPECT_EQ(box_thread, worker.thread);
    EXPECT_TRUE(open_with_box);
    EXPECT_TRUE(open_after);
    EXPECT_EQ(worker.result, IDOK);
    EXPECT_EQ(commands(), std::vector<WPARAM>{302});
}

TEST_F(MenuBar, BarReplacedWhileASubmenuIsShown)
{
    // File > Recent is shown when the program puts in another bar: both
    // popups go, nothing is chosen, and the new bar opens by its letter.
    bool sub_shown = false;
    BarScript s;
    s.steps = {
        keys("alt+f"),
        [&] { return open_popup() != nullptr; },
        keys("r"),
        [&] {
            HWND found = nullptr;
            EnumThreadWindows(
                GetCurrentThreadId(),
                [](HWND p, LPARAM out) -> BOOL {
                    const MenuRecord* r = (const MenuRecord*)GetPropW(p, MENU_PROPERTY);
                    if (r && r->depth == 2 && IsWindowVisible(p)) *(HWND*)out = p;
                    return TRUE;
                },
                (LPARAM)&found);
            if (!found) return false;
            sub_shown = true;
            HMENU other = CreatePopupMenu();
            AppendMenuW(other, MF_STRING, 901, L"&Zed");
            HMENU bar = CreateMenu();
            AppendMenuW(bar, MF_POPUP, (UINT_PTR)other, L"&Xtra");
            win_set_menu(w, bar);
            return true;
        },
        [&] { return !tracking(); },
        keys("Return"),
        keys("alt+x"),
        [&] { return open_popup() != nullptr; },
        keys("z"),
    };
    run(&s);
    EXPECT_TRUE(sub_shown);
    EXPECT_EQ(commands(), std::vector<WPARAM>{901});
}

} // namespace
