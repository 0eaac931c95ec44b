// Popup menus: where a popup goes against its anchor, the keys of a running
// context menu (selection, mnemonics, submenus, disabled items, Esc), the menu
// messages the owner gets, and presses with the mouse: on an item, outside,
// and the pen-made presses that must not close the menu.
#include "toolkit/tests/window_fixture.h"

#include "toolkit/menupopup.h"
#include "toolkit/win.h"
#include "toolkit/winutil.h"

#include <functional>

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

// Steps run on a thread timer that the menu loop dispatches.
struct MenuScript {
    std::vector<std::function<void()>> steps;
    size_t next = 0;
    int ticks = 0;
};
MenuScript* menu_script;
void CALLBACK menu_tick(HWND, UINT, UINT_PTR, DWORD)
{
    MenuScript* s = menu_script;
    if (!s) return;
    if (++s->ticks > 150) { // never hang: break the loop
        PostMessageW(nullptr, WMX_NCLOOP_BREAK, 0, 0);
        return;
    }
    if (s->next < s->steps.size()) s->steps[s->next++]();
}

int run_menu(MenuScript* s, std::function<int()> call)
{
    menu_script = s;
    const UINT_PTR t = SetTimer(nullptr, 0, 60, menu_tick);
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

std::function<void()> key(HWND* owner, WPARAM k)
{
    return [owner, k] { PostMessageW(*owner, WM_KEYDOWN, k, 1); };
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
        s.steps.push_back([] {}); // the popup shows first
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
    s.steps = {[] {}, key(&owner, 'M'), key(&owner, 'D')};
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
    s.steps = {[] {}, [&] { DestroyWindow(owner); }};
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
    s.steps = {[] {}, [] {}, key(&owner, 'B')};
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
    s.steps = {[] {}, key(&owner, VK_DOWN), key(&owner, VK_UP), key(&owner, VK_RETURN), key(&owner, 'A'),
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

HWND shown_popup()
{
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) -> BOOL {
            if (GetPropW(w, MENU_PROPERTY) && IsWindowVisible(w)) *(HWND*)p = w;
            return TRUE;
        },
        (LPARAM)&found);
    return found;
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
            [] {},
            [&] { click_at(POINT{500, 450}, c.first_extra); },
            [] {},
            [&] {
                open_after = shown_popup() != nullptr;
                // Then a press on the first item chooses it.
                if (HWND p = shown_popup()) {
                    POINT at = {20, 5};
                    ClientToScreen(p, &at);
                    click_at(at, 0);
                }
            },
        };
        EXPECT_EQ(track(&s), c.result);
        EXPECT_EQ(open_after, c.open_after_first);
        EXPECT_EQ(popups_shown(), 0);
    }
}

} // namespace
