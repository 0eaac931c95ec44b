// The popup menu list, the drop-down and the key capture in real windows
// under Wine: placement against the monitor, the popup loop ended by queued
// keys, clicks and aborts (what stays queued for the windows below), the
// keyboard wrap, the hover reports to the owner, the drop-down clicked again
// while its popup is open (real clicks through the X server), the keys the
// key capture stores, its clear box, and the adders of all three.
#include <gtest/gtest.h>

#include <cwchar>

#include "foundation/wmx.h"
#include "toolkit/dropdown.h"
#include "toolkit/layout_int.h"
#include "toolkit/tests/list_fixture.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/tests/window_fixture.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"

namespace {

TEST(PopupPlace, RightAlignedBelowOrAboveTheAnchor)
{
    const RECT monitor{0, 0, 1024, 768};
    struct Case {
        const char* what;
        RECT anchor;
        i32 width, height;
        RECT placed;
    } cases[] = {
        {"anchor narrower: extends to the left", {500, 100, 540, 120}, 120, 200, {420, 120, 540, 320}},
        {"anchor wider: as wide as the anchor", {500, 100, 700, 120}, 120, 200, {500, 120, 700, 320}},
        {"little room below, under 1/16 above: upwards", {500, 740, 540, 760}, 120, 200, {420, 540, 540, 740}},
        {"upwards, cut to the room above", {500, 100, 540, 766}, 120, 200, {420, 0, 540, 100}},
        {"exactly 1/16: downwards", {500, 32, 540, 766}, 120, 200, {420, 766, 540, 768}},
        {"short below but over 1/16 above: downwards, cut", {500, 600, 540, 620}, 120, 200, {420, 620, 540, 768}},
        {"past the right edge", {1000, 100, 1100, 120}, 300, 50, {724, 120, 1024, 170}},
        {"past the left edge", {0, 100, 50, 120}, 120, 50, {0, 120, 120, 170}},
    };
    for (const Case& c : cases) {
        RECT r;
        listctl_popup_place(&c.anchor, &monitor, c.width, c.height, &r);
        EXPECT_EQ(c.placed.left, r.left) << c.what;
        EXPECT_EQ(c.placed.top, r.top) << c.what;
        EXPECT_EQ(c.placed.right, r.right) << c.what;
        EXPECT_EQ(c.placed.bottom, r.bottom) << c.what;
    }
}

struct Entry {
    MenuListItem item;
};

// The drop-down's owner: logs the hover reports and the presses, and opens
// the popup when asked.
struct DropOwner {
    std::vector<Note> log;
    ListItemList* entries = nullptr;
    i32 value = 0;
    bool open_popup = false;
    MenuListItem* chosen = nullptr;
    i32 opened = 0;
    RECT popup_rect{};
};

BOOL CALLBACK find_popup(HWND w, LPARAM lp)
{
    if (IsWindowVisible(w) && listctl_get(w)) {
        GetWindowRect(w, (RECT*)lp);
        return FALSE;
    }
    return TRUE;
}

i64 drop_callback(HWND w, i32, UINT code, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* o = (DropOwner*)data;
    if (!o) return 0;
    switch (code) {
    case CTLN_MENUHOVER:
        o->log.push_back({code, (i64)wp, lp ? ((MenuListItem*)lp)->value : -1});
        EnumThreadWindows(GetCurrentThreadId(), find_popup, (LPARAM)&o->popup_rect);
        return 0;
    case CTLN_DROPDOWN:
        o->log.push_back({code, 0, 0});
        o->opened++;
        if (o->open_popup) o->chosen = dropdown_popup(w, o->entries, o->value, 0);
        return 0;
    }
    return 0;
}

class Popup : public ListWindow {
protected:
    void SetUp() override
    {
        ListWindow::SetUp();
        // The pointer away from where the popups open, so no hover report
        // comes from the mouse.
        xdo("mousemove 5 5");
        drop = dropdown_create(window, drop_callback, &drop_owner, WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, 60, 24, 9,
                               L"Beta");
        ASSERT_NE(drop, nullptr);
        add(L"Alpha\tCtrl+A", 10, 0);
        add(nullptr, 0, LIST_ITEM_SEPARATOR);
        add(L"Beta", 20, 0);
        add(nullptr, 30, 0); // no text: "<No Name>"
        add(L"Gamma", 40, LIST_ITEM_DISABLED);
        entries_head = ListItemList{};
        for (Entry& e : entries) list_items_append(&entries_head, &e.item.head);
        drop_owner.entries = &entries_head;
    }
    void add(const wchar_t* text, i32 value, u8 flags)
    {
        Entry e{};
        e.item.head.flags = flags;
        e.item.value = value;
        e.item.text = text;
        entries.push_back(e);
    }
    // Takes the first queued message of the kind; false when none.
    bool queued(UINT message, WPARAM* wp = nullptr)
    {
        MSG m;
        if (!PeekMessageW(&m, nullptr, message, message, PM_REMOVE)) return false;
        if (wp) *wp = m.wParam;
        return true;
    }
    MenuListItem* entry(size_t i) { return &entries[i].item; }
    HWND drop = nullptr;
    DropOwner drop_owner;
    std::vector<Entry> entries;
    ListItemList entries_head{};
};

TEST_F(Popup, KeysChooseWrapAndCancel)
{
    struct Case {
        const char* what;
        std::vector<WPARAM> keys;
        i32 value;
        i32 chosen; // entry index, -1 none
        std::vector<Note> hovers;
    } cases[] = {
        {"Escape", {VK_ESCAPE}, 20, -1, {}},
        {"Return without keys: nothing was chosen", {VK_RETURN}, 20, -1, {}},
        {"Down from the last selectable entry wraps", {VK_DOWN, VK_RETURN}, 30, 0, {{CTLN_MENUHOVER, 0, 10}}},
        {"Up from the first wraps to the last selectable", {VK_UP, VK_SPACE}, 10, 3, {{CTLN_MENUHOVER, 3, 30}}},
        {"Down skips the separator", {VK_DOWN, VK_RETURN}, 10, 2, {{CTLN_MENUHOVER, 2, 20}}},
        {"Home", {VK_HOME, VK_RETURN}, 30, 0, {{CTLN_MENUHOVER, 0, 10}}},
        {"End on a disabled entry moves nothing", {VK_END, VK_RETURN}, 10, -1, {}},
        {"Down twice, then Escape", {VK_DOWN, VK_DOWN, VK_ESCAPE}, 10, -1,
         {{CTLN_MENUHOVER, 2, 20}, {CTLN_MENUHOVER, 3, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drop_owner.log.clear();
        for (WPARAM k : c.keys) PostMessageW(window, WM_KEYDOWN, k, 0);
        MenuListItem* got = dropdown_popup(drop, &entries_head, c.value, 0);
        EXPECT_EQ(c.chosen < 0 ? nullptr : entry((size_t)c.chosen), got);
        EXPECT_EQ(show_notes(c.hovers), show_notes(drop_owner.log));
        pump_messages();
    }
}

TEST_F(Popup, TabAndAbortEndItAndStayQueued)
{
    PostMessageW(window, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_EQ(nullptr, dropdown_popup(drop, &entries_head, 20, 0));
    WPARAM wp = 0;
    EXPECT_TRUE(queued(WM_KEYDOWN, &wp)); // the window below still gets the TAB
    EXPECT_EQ((WPARAM)VK_TAB, wp);

    win_abort_popups();
    EXPECT_EQ(nullptr, dropdown_popup(drop, &entries_head, 20, 0));
    EXPECT_TRUE(queued(WMX_ABORTPOPUP)); // posted again for the enclosing loops
    EXPECT_FALSE(queued(WMX_ABORTPOPUP));
}

// The window that holds the drop-down closes while its popup is open (a
// timer of the program's, say): the popup goes with it and its loop ends
// at once, answering nothing, instead of waiting for the next key.
HWND closing_root;

void CALLBACK close_root(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    DestroyWindow(closing_root);
}

TEST_F(Popup, ClosingTheOwnersWindowEndsIt)
{
    closing_root = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP, WS_EX_TOPMOST, 1000, 300, 200, 60, nullptr,
                              0, 0, L"other");
    ASSERT_NE(closing_root, nullptr);
    ShowWindow(closing_root, SW_SHOWNOACTIVATE);
    HWND d = dropdown_create(closing_root, drop_callback, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, 60, 24, 9,
                             L"Beta");
    ASSERT_NE(d, nullptr);
    pump_messages();
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, close_root);
    // Only a loop that missed the closing waits for this.
    escape_sent = false;
    const UINT_PTR backup = SetTimer(nullptr, 0, 12000, escape_later);
    EXPECT_EQ(nullptr, dropdown_popup(d, &entries_head, 20, 0));
    EXPECT_FALSE(escape_sent);
    KillTimer(nullptr, timer);
    KillTimer(nullptr, backup);
    EXPECT_FALSE(IsWindow(closing_root));
    // The other windows the open popup blocked take input again.
    EXPECT_FALSE(win_input_blocked(win_info(window)));
    RECT none{};
    EXPECT_TRUE(EnumThreadWindows(GetCurrentThreadId(), find_popup, (LPARAM)&none)); // no popup left
    pump_messages();
}

TEST_F(Popup, OpensUnderTheAnchorRightAlignedAndMeasuresNoName)
{
    drop_owner.log.clear();
    PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(nullptr, dropdown_popup(drop, &entries_head, 10, 0));
    ASSERT_EQ(1u, drop_owner.log.size());
    RECT anchor;
    GetWindowRect(drop, &anchor);
    const RECT& p = drop_owner.popup_rect;
    EXPECT_EQ(anchor.right, p.right);
    EXPECT_EQ(anchor.bottom - 1, p.top); // the anchor is the drop-down less a pixel at the bottom
    EXPECT_LT(p.left, anchor.left);      // the entries are wider than the 60-pixel drop-down
    // Every entry carries the widest label: here "<No Name>" or "Alpha".
    Surface* s = surface_scratch_horizontal();
    ASSERT_NE(s, nullptr);
    surface_select_font(s, ui()->fonts[0]);
    auto width = [&](const wchar_t* t) {
        Rect r{0, 0, 0, 0};
        surface_calc_text(s, t, (int)wcslen(t), DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT, &r);
        return r.right - r.left;
    };
    const i32 widest = std::max(width(L"<No Name>"), std::max(width(L"Alpha"), width(L"Beta")));
    for (Entry& e : entries) {
        EXPECT_EQ(widest, e.item.label_width);
        EXPECT_EQ(width(L"Ctrl+A"), e.item.accel_width);
    }
    EXPECT_EQ(6, entry(0)->tab);
    EXPECT_EQ(0, entry(3)->tab);
    EXPECT_EQ((i32)0x80030012, entry(1)->head.height_spec);
    EXPECT_EQ((i32)0x8003000A, entry(0)->head.height_spec);
}

TEST_F(Popup, MenuStepOnAList)
{
    HWND l = listctl_create(window, nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, LIST_FLAG_VARHEIGHT, 0, 60,
                            200, 100, 3);
    ASSERT_NE(l, nullptr);
    listctl_set_item_list(l, &entries_head);
    struct Step {
        u32 key;
        bool moved;
        i32 index;
    } steps[] = {{VK_DOWN, true, 0}, {VK_DOWN, true, 2}, {VK_DOWN, true, 3}, {VK_DOWN, true, 0},
                 {VK_UP, true, 3},   {VK_END, false, 3}, {VK_HOME, true, 0}, {VK_LEFT, false, 0}};
    for (const Step& s : steps) {
        i32 index = -1;
        MenuListItem* item = nullptr;
        EXPECT_EQ(s.moved, listctl_menu_step(l, s.key, &index, &item)) << s.key;
        if (s.moved) {
            EXPECT_EQ(s.index, index);
            EXPECT_EQ(entry((size_t)s.index), item);
        }
        EXPECT_EQ(s.index, listctl_get(l)->hot.index);
    }
    DestroyWindow(l);
}

// Posts a key to the thread from inside a popup loop.
bool safety_fired;
VOID CALLBACK post_escape(HWND w, UINT, UINT_PTR id, DWORD)
{
    KillTimer(w, id);
    safety_fired = true;
    PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
}

// Inside the popup loop: finds the popup and clicks the first point of
// entry 2 ("Beta") through the X server.
HWND popup_window;
BOOL CALLBACK find_popup_window(HWND w, LPARAM)
{
    if (IsWindowVisible(w) && listctl_get(w)) {
        popup_window = w;
        return FALSE;
    }
    return TRUE;
}

// Starts xdotool without waiting for it: the input comes while this thread
// runs a popup loop.
bool spawn_xdotool(const char* args) { return xdo_run(args, false); }

// The safety nets' time: only a popup that never closes waits for it, and
// xdotool can start seconds late on a loaded machine.
constexpr UINT k_safety_ms = 30000;

bool popup_open()
{
    popup_window = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), find_popup_window, 0);
    return popup_window != nullptr;
}

// Inside the popup loop, once the popup shows: the rest of a person's input
// (a pause, then a click), sent and with the X server before the loop reads
// on. Waiting for the popup instead of a fixed pause after the first click
// keeps a slow popup from missing the second one.
const char* input_once_open;
bool input_once_open_sent;
VOID CALLBACK send_input_once_open(HWND w, UINT, UINT_PTR id, DWORD)
{
    if (!popup_open() || input_once_open_sent) return;
    KillTimer(w, id);
    input_once_open_sent = xdo_run(input_once_open);
}

VOID CALLBACK click_entry_2(HWND w, UINT, UINT_PTR id, DWORD)
{
    KillTimer(w, id);
    popup_window = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), find_popup_window, 0);
    if (!popup_window) return;
    RECT c;
    GetClientRect(popup_window, &c);
    for (i32 y = 0; y < c.bottom; y++)
        if (listctl_hit_test(popup_window, 10, y, nullptr) == 2) {
            POINT p{10, y + 2};
            ClientToScreen(popup_window, &p);
            char args[96];
            snprintf(args, sizeof args, "mousemove %ld %ld click 1", p.x, p.y);
            spawn_xdotool(args);
            return;
        }
}

TEST_F(Popup, ClickingTheOpenDropDownClosesItWithoutReopening)
{
    drop_owner.open_popup = true;
    drop_owner.value = 20;
    SetForegroundWindow(window);
    const POINT corner = screen_point(window, 310, 230);
    ASSERT_TRUE(xdo("mousemove %ld %ld click 1", corner.x, corner.y));
    const POINT p = screen_point(drop, 20, 12);
    // A safety net: an Escape ends a popup that stayed open.
    safety_fired = false;
    SetTimer(window, 77, k_safety_ms, post_escape);
    // The second click comes while this thread is inside the first popup's
    // loop, more than the double-click time after the first.
    input_once_open = "sleep 0.8 click 1";
    input_once_open_sent = false;
    SetTimer(window, 79, 20, send_input_once_open);
    ASSERT_TRUE(xdo("mousemove %ld %ld click 1", p.x, p.y));
    EXPECT_TRUE(pump_until([] { return input_once_open_sent && !popup_open(); }, k_safety_ms + 2000))
        << "the popup never opened or never closed";
    pump_for(120);
    KillTimer(window, 77);
    KillTimer(window, 79);
    EXPECT_TRUE(input_once_open_sent);
    EXPECT_FALSE(safety_fired); // the second click closed the popup, not the safety net
    EXPECT_EQ(1, drop_owner.opened);
    EXPECT_EQ(nullptr, drop_owner.chosen);
    // Closed: another press opens it again (the owner opens nothing now).
    drop_owner.open_popup = false;
    SendMessageW(drop, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 12));
    SendMessageW(drop, WM_LBUTTONUP, 0, MAKELPARAM(20, 12));
    EXPECT_EQ(2, drop_owner.opened);
}

TEST_F(Popup, AReleaseOnAnEntryChoosesIt)
{
    drop_owner.open_popup = true;
    drop_owner.value = 10;
    SetForegroundWindow(window);
    const POINT corner = screen_point(window, 310, 230);
    ASSERT_TRUE(xdo("mousemove %ld %ld click 1", corner.x, corner.y));
    safety_fired = false;
    SetTimer(window, 77, k_safety_ms, post_escape);
    SetTimer(window, 78, 300, click_entry_2);
    SendMessageW(drop, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 12)); // the popup runs inside
    SendMessageW(drop, WM_LBUTTONUP, 0, MAKELPARAM(20, 12));
    KillTimer(window, 77);
    EXPECT_FALSE(safety_fired);
    EXPECT_EQ(entry(2), drop_owner.chosen);
    EXPECT_EQ(1, drop_owner.opened);
    bool hovered = false;
    for (const Note& n : drop_owner.log) hovered |= n.code == CTLN_MENUHOVER && n.a == 2 && n.b == 20;
    EXPECT_TRUE(hovered) << show_notes(drop_owner.log);
    pump_for(100);
}

TEST_F(Popup, AClickOutsideEndsItAndReachesTheWindowBelow)
{
    list = listctl_create(window, owner_callback, &owner, WS_CHILD | WS_VISIBLE, 0, 0, 150, 170, 150, 60, 8);
    ASSERT_NE(list, nullptr);
    make_items(3);
    listctl_set_item_pointers(list, pointers.data(), 3);
    drop_owner.open_popup = true;
    drop_owner.value = 20;
    SetForegroundWindow(window);
    const POINT corner = screen_point(window, 310, 230);
    ASSERT_TRUE(xdo("mousemove %ld %ld click 1", corner.x, corner.y));
    owner.log.clear();
    safety_fired = false;
    SetTimer(window, 77, k_safety_ms, post_escape);
    const POINT d = screen_point(drop, 20, 12), l = screen_point(list, 10, 20); // item 1 of the list
    static char then[96];
    snprintf(then, sizeof then, "sleep 0.8 mousemove %ld %ld click 1", l.x, l.y);
    input_once_open = then;
    input_once_open_sent = false;
    SetTimer(window, 79, 20, send_input_once_open);
    ASSERT_TRUE(xdo("mousemove %ld %ld click 1", d.x, d.y));
    EXPECT_TRUE(pump_until([] { return input_once_open_sent && !popup_open(); }, k_safety_ms + 2000))
        << "the popup never opened or never closed";
    pump_for(120);
    KillTimer(window, 77);
    KillTimer(window, 79);
    EXPECT_TRUE(input_once_open_sent);
    EXPECT_FALSE(safety_fired);
    EXPECT_EQ(1, drop_owner.opened);
    EXPECT_EQ(nullptr, drop_owner.chosen);
    // The press that ended the popup also pressed the list's item.
    const std::vector<Note> want = {{CTLN_ITEMCLICK, 1, 0}, {CTLN_ITEMRELEASE, 1, 0}};
    EXPECT_EQ(show_notes(want), show_notes(notes({CTLN_ITEMCLICK, CTLN_ITEMRELEASE})));
}

TEST_F(Popup, DropDownKeysAskForThePopupUnlessOpen)
{
    struct Case {
        WPARAM key;
        u32 open;
        i32 asks;
    } cases[] = {{VK_SPACE, 0, 1}, {VK_DOWN, 0, 1}, {VK_UP, 0, 1}, {VK_RETURN, 0, 0}, {VK_DOWN, 3, 0}, {VK_DOWN, 1, 0}};
    for (const Case& c : cases) {
        drop_owner.opened = 0;
        EXPECT_EQ(0u, dropdown_set_open(drop, c.open));
        SendMessageW(drop, WM_KEYDOWN, c.key, 0);
        EXPECT_EQ(c.asks, drop_owner.opened) << c.key << " open " << c.open;
        EXPECT_EQ(c.open, dropdown_set_open(drop, 0));
    }
    EXPECT_EQ(0u, control_set_popup_state(drop, 3));
    EXPECT_EQ(3u, control_set_popup_state(drop, 0));
}

class KeyCapture : public ListWindow {};

TEST_F(KeyCapture, StoresTheAcceptedKeysWithTheModifiersHeld)
{
    struct Case {
        const char* what;
        u32 options;
        bool shift, ctrl;
        WPARAM key;
        u32 value;
    } cases[] = {
        {"Return is ignored", 1, false, false, VK_RETURN, 0x241},
        {"Escape is ignored", 1, false, false, VK_ESCAPE, 0x241},
        {"Space is ignored", 1, false, false, VK_SPACE, 0x241},
        {"Shift alone is ignored", 1, true, false, VK_SHIFT, 0x241},
        {"the separator key is ignored", 1, false, false, VK_SEPARATOR, 0x241},
        {"Backspace", 1, false, false, VK_BACK, 0x08},
        {"Delete", 1, false, false, VK_DELETE, 0x2E},
        {"Ctrl+Shift+F5 with modifiers", 1, true, true, VK_F5, 0x374},
        {"Ctrl+Shift+F5 without", 0, true, true, VK_F5, 0x74},
        {"a letter", 1, false, true, 'K', 0x24B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND k = keycap_create(window, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, c.options, 10, 10, 150, 24, 4);
        ASSERT_NE(k, nullptr);
        keycap_set(k, 0x241);
        set_keys(c.shift, c.ctrl);
        SendMessageW(k, WM_KEYDOWN, c.key, 0);
        set_keys(false, false);
        EXPECT_EQ(c.value, keycap_get(k));
        DestroyWindow(k);
    }
    EXPECT_EQ(0u, keycap_get(window));
}

// On the built-in skin, which gives the button box its width.
// From the keyboard, combinations with Alt and the F10 key arrive as system
// keys; they are combinations like any other for a shortcut setting.
TEST_F(KeyCapture, RecordsAltCombinationsAndF10FromTheKeyboard)
{
    HWND k = keycap_create(window, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 1, 10, 10, 150, 24, 4);
    ASSERT_NE(k, nullptr);
    struct Case {
        const char* keys;
        u32 value;
    } cases[] = {
        {"alt+F5", 0x474}, {"F10", 0x79}, {"ctrl+alt+k", 0x64B}, {"shift+F10", 0x179}, {"F5", 0x74},
    };
    // Keys from the X server go to the window that has the X focus: a click
    // on the window's free corner gives it that focus.
    SetForegroundWindow(window);
    const POINT corner = screen_point(window, 310, 230);
    ASSERT_TRUE(xdo("mousemove %ld %ld click 1", corner.x, corner.y));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        keycap_set(k, 0);
        SetForegroundWindow(window);
        SetFocus(k);
        ASSERT_TRUE(xdo("key %s", c.keys));
        pump_until([&] { return keycap_get(k) != 0; }, 3000);
        EXPECT_EQ(c.value, keycap_get(k));
    }
}

class KeyCaptureBuiltIn : public window_test::WindowTest {};

TEST_F(KeyCaptureBuiltIn, TheClearBoxStoresNothingAndShowsAnEmptyField)
{
    HWND root = keep(win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP, WS_EX_TOPMOST, 1000, 300, 200, 60,
                                nullptr, 0, 0, L"keys"));
    ASSERT_NE(root, nullptr);
    ShowWindow(root, SW_SHOWNOACTIVATE);
    HWND k = keycap_create(root, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 1, 10, 10, 150, 24, 4);
    ASSERT_NE(k, nullptr);
    const i32 box = skin_part_value_by_id(win_ui_context(k), 0x30004u, 0);
    ASSERT_GT(box, 0) << "the skin gives the button box a width";
    keycap_set(k, 0x374);
    RedrawWindow(k, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const Shot with_text = window_shot(k);
    SendMessageW(k, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150 - box / 2, 12));
    SendMessageW(k, WM_LBUTTONUP, 0, MAKELPARAM(150 - box / 2, 12));
    EXPECT_EQ(0u, keycap_get(k));
    RedrawWindow(k, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const Shot empty = window_shot(k);
    const u32 back = empty.at(2, 2);
    i32 text_pixels = 0, left_over = 0;
    for (i32 y = 0; y < 24; y++)
        for (i32 x = 0; x < 150 - box; x++) {
            text_pixels += with_text.at(x, y) != back;
            left_over += empty.at(x, y) != back;
        }
    EXPECT_GT(text_pixels, 20);
    EXPECT_EQ(0, left_over);
    // A press on the field clears nothing.
    keycap_set(k, 0x41);
    SendMessageW(k, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 12));
    SendMessageW(k, WM_LBUTTONUP, 0, MAKELPARAM(20, 12));
    EXPECT_EQ(0x41u, keycap_get(k));
    DestroyWindow(k);
}

TEST(KeyCaptureKeys, AllowedKeysAndTexts)
{
    struct Allowed {
        u32 vk;
        bool ok;
    } allowed[] = {{8, true},    {9, true},    {13, false},  {27, false},  {32, false},  {33, true},  {40, true},
                   {44, false},  {45, true},   {46, true},   {47, false},  {48, true},   {57, true},  {64, false},
                   {65, true},   {90, true},   {91, false},  {96, true},   {107, true},  {108, false}, {109, true},
                   {135, true},  {136, false}, {186, true},  {192, true},  {193, false}, {219, true},  {222, true},
                   {223, false}, {226, true},  {16, false},  {256, false}, {0x141, false}};
    for (const Allowed& a : allowed) EXPECT_EQ(a.ok, keycap_key_allowed(a.vk)) << a.vk;
    struct Text {
        u32 value;
        const wchar_t* text;
    } texts[] = {{0, L""},
                 {0x74, L"F5"},
                 {0x374, L"Shift + Ctrl +  F5"},
                 {0x441, L"Alt +  A"},
                 {0x708, L"Shift + Ctrl + Alt +  BackSpace"},
                 {0x12E, L"Shift +  Delete"}};
    for (const Text& t : texts) {
        wchar_t out[64];
        key_combo_text(t.value, out, 64);
        EXPECT_STREQ(t.text, out) << t.value;
    }
}

TEST_F(KeyCapture, AddersMakeTheControlsWithTheirDefaults)
{
    layout = layout_create(window, nullptr);
    ASSERT_NE(layout, nullptr);
    LayoutElement* root = layout_root(layout);
    ASSERT_NE(root, nullptr);
    LayoutElement* l = layout_add_list(root, 0, 0, 11, nullptr, WS_VSCROLL, LIST_FLAG_VARHEIGHT, 100, 80);
    LayoutElement* d = layout_add_drop(root, 0, 0, 12, nullptr, 0, 0, 100, 0);
    LayoutElement* k = layout_add_key_capture(root, 0, LAYOUT_TABSTOP, 13, nullptr, 0, 1, 100, 0);
    ASSERT_TRUE(l && d && k);
    EXPECT_EQ(LAYOUT_LIST, l->kind);
    EXPECT_EQ(LAYOUT_DROP, d->kind);
    EXPECT_EQ(LAYOUT_KEY_CAPTURE, k->kind);
    ASSERT_NE(listctl_get(l->window), nullptr);
    EXPECT_EQ(1, listctl_get(l->window)->has_vbar);
    EXPECT_EQ((u32)LIST_FLAG_VARHEIGHT, listctl_get(l->window)->head.flags);
    EXPECT_NE(control_get(d->window, CONTROL_KIND_DROPDOWN), nullptr);
    EXPECT_NE(control_get(k->window, CONTROL_KIND_KEYCAP), nullptr);
    EXPECT_EQ((i32)layout->default_metrics[1], d->height_spec);
    EXPECT_EQ((i32)layout->default_metrics[2], k->height_spec);
    EXPECT_EQ(0x30014u, d->inset_part);
    EXPECT_EQ(layout_spec(80), l->height_spec);
    EXPECT_TRUE(win_style(k->window) & WS_TABSTOP);
    EXPECT_EQ(12, GetDlgCtrlID(d->window));
}

} // namespace
