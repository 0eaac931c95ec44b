// The control base on real windows: record head and kind lookup, the
// notifications of the default handler, the shared setters, and the drag
// and double-click detectors with the mouse settings they read.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/tests/errlog_fixture.h"
#include "toolkit/control.h"
#include "toolkit/gdi.h"
#include "toolkit/ncpart.h"
#include "toolkit/tests/window_fixture.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

namespace {

struct Note {
    HWND window;
    i32 id;
    UINT code;
    WPARAM wp;
    LPARAM lp;
};
std::vector<Note> notes;

i64 record_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    notes.push_back({w, id, code, wp, lp});
    if (code == WM_APP + 3) throw std::runtime_error("owner failure");
    return data ? *(i64*)data : 0;
}

// A kind with nothing of its own: the head only, plus one field to show the
// record is the kind's size.
struct TestControl {
    ControlRecord head;
    u32 own;
};

LRESULT test_control_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* c, void* data)
{
    if (m == WM_CREATE) {
        auto* t = (const TestControl*)((const CREATESTRUCTW*)lp)->lpCreateParams;
        // The kind tag rides in the template's own field.
        auto* r = (TestControl*)control_create(w, t->own, sizeof(TestControl), &t->head);
        if (!r) return -1;
        r->own = t->own;
        control_notify(&r->head, CTLN_CREATE, 0, 0, c);
        return 0;
    }
    return control_default_proc(w, m, wp, lp, c, (ControlRecord*)data);
}

u32 fake_now;
u32 fake_clock() { return fake_now; }

class Control : public window_test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        notes.clear();
        answer = 0;
        win_set_tick_source(fake_clock);
        fake_now = 100000;
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        win_set_tick_source(nullptr);
        win_set_forced_dpi(0);
    }
    HWND root()
    {
        HWND r = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 20, 20, 300, 200, nullptr, 0,
                            0, L"root");
        return keep(r);
    }
    HWND control(HWND parent, u32 kind, u32 flags = 0, i32 id = 7, ControlCallback cb = record_callback)
    {
        TestControl t{};
        t.head.flags = flags;
        t.head.id = id;
        t.head.callback = cb;
        t.head.callback_data = &answer;
        t.own = kind;
        HWND c = win_create(parent, test_control_handler, &t, nullptr, WS_CHILD | WS_VISIBLE, 0, 5, 5, 60, 30,
                            nullptr, 0, (u32)id, L"control");
        return keep(c);
    }
    std::vector<UINT> codes(HWND w) const
    {
        std::vector<UINT> out;
        for (const Note& n : notes)
            if (n.window == w) out.push_back(n.code);
        return out;
    }
    i64 answer;
};

} // namespace

TEST_F(Control, RecordHeadAndKindLookup)
{
    HWND r = root();
    ASSERT_NE(r, nullptr);
    HWND check = control(r, CONTROL_KIND_CHECK, 0x11, 42);
    ASSERT_NE(check, nullptr);
    ControlRecord* rec = control_get(check, 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->magic, 0x2D75692Du);
    EXPECT_EQ(rec->kind, 0x6368636Bu);
    EXPECT_EQ(rec->window, check);
    EXPECT_EQ(rec->wininfo, win_info(check));
    EXPECT_EQ(rec->style, win_info(check)->style);
    EXPECT_EQ(rec->flags, 0x11u);
    EXPECT_EQ(rec->id, 42);
    EXPECT_EQ(rec->client_rect.left, 0);
    EXPECT_EQ(rec->client_rect.right, 60);
    EXPECT_EQ(rec->client_rect.bottom, 30);
    EXPECT_EQ(((TestControl*)rec)->own, CONTROL_KIND_CHECK);
    EXPECT_EQ(control_get(check, CONTROL_KIND_CHECK), rec);
    EXPECT_EQ(control_get(check, CONTROL_KIND_BUTTON), nullptr);
    // Windows that are no controls: a framework root, a null window, a
    // window of another class.
    EXPECT_EQ(control_get(r, 0), nullptr);
    EXPECT_EQ(control_get(nullptr, 0), nullptr);
    HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(control_get(plain, 0), nullptr);
    DestroyWindow(plain);
    // A template without a callback gets one that answers 0.
    HWND quiet = control(r, CONTROL_KIND_BUTTON, 0, 8, nullptr);
    ASSERT_NE(quiet, nullptr);
    ASSERT_NE(control_get(quiet, 0)->callback, nullptr);
    EXPECT_EQ(SendMessageW(quiet, 1500, 1, 2), 0);
    EXPECT_EQ(win_dlg_item(r, 8), quiet);
}

// The default handler's notifications, in the order the window's life gives
// them, with the arguments each one carries.
TEST_F(Control, DefaultHandlerNotifiesTheOwner)
{
    HWND r = root();
    HWND c = control(r, CONTROL_KIND_BUTTON, 0, 9);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(codes(c), std::vector<UINT>{CTLN_CREATE});
    notes.clear();
    struct Case {
        UINT message;
        WPARAM wp;
        LPARAM lp;
        UINT code;
        WPARAM want_wp;
        LPARAM want_lp;
    };
    const Case cases[] = {
        {WMX_PARENTCHANGED, 0, 0, CTLN_PARENTCHANGED, 0, 0},
        {WM_SETFOCUS, 11, 12, CTLN_SETFOCUS, 11, 12},
        {WM_KILLFOCUS, 13, 14, CTLN_KILLFOCUS, 13, 14},
        {WMX_NCMOUSEENTER, 3, 99, CTLN_NCMOUSEENTER, 3, 3},
        {WMX_NCMOUSELEAVE, 4, 99, CTLN_NCMOUSELEAVE, 4, 4},
        {WMX_MOUSEENTER, 5, 99, CTLN_MOUSEENTER, 5, 5},
        {WMX_MOUSELEAVE, 6, 99, CTLN_MOUSELEAVE, 6, 6},
        {1280, 21, 22, 1280, 21, 22}, // owner messages pass with their own number
        {1600, 23, 24, 1600, 23, 24},
    };
    for (const Case& k : cases) {
        notes.clear();
        answer = 77;
        const LRESULT got = SendMessageW(c, k.message, k.wp, k.lp);
        ASSERT_EQ(notes.size(), 1u) << k.message;
        EXPECT_EQ(notes[0].code, k.code);
        EXPECT_EQ(notes[0].id, 9);
        EXPECT_EQ(notes[0].wp, k.want_wp);
        EXPECT_EQ(notes[0].lp, k.want_lp);
        // Only the owner messages answer with the owner's result.
        EXPECT_EQ(got, k.message >= 1280 ? 77 : 0) << k.message;
    }
    // Below 1280 and not handled: nothing reaches the owner.
    notes.clear();
    SendMessageW(c, WM_USER + 200, 0, 0);
    SendMessageW(c, WM_TIMER, 1, 0);
    EXPECT_TRUE(notes.empty());
    // Destruction: CTLN_DESTROY, then CTLN_NCDESTROY last; the record is gone.
    DestroyWindow(c);
    EXPECT_EQ(codes(c), (std::vector<UINT>{CTLN_DESTROY, CTLN_NCDESTROY}));
    EXPECT_EQ(control_get(c, 0), nullptr);
}

TEST_F(Control, OwnerExceptionIsLoggedAndAnswersZero)
{
    HWND c = control(root(), CONTROL_KIND_BUTTON);
    ASSERT_NE(c, nullptr);
    ErrLogScratch log;
    answer = 5;
    EXPECT_EQ(SendMessageW(c, WM_APP + 3, 0, 0), 0);
    int reports = 0;
    for (const std::string& line : log.lines())
        if (line.rfind("!Exception(E06D7363)", 0) == 0) reports++;
    EXPECT_EQ(reports, 1);
    // The control goes on answering.
    EXPECT_EQ(SendMessageW(c, WM_APP + 4, 0, 0), 5);
}

TEST_F(Control, SizeKeepsClientRectAndRedrawsOnlyOnChange)
{
    HWND c = control(root(), CONTROL_KIND_BUTTON);
    ASSERT_NE(c, nullptr);
    UpdateWindow(GetParent(c));
    ValidateRect(c, nullptr);
    SendMessageW(c, WM_SIZE, 0, MAKELPARAM(60, 30));
    EXPECT_FALSE(GetUpdateRect(c, nullptr, FALSE));
    MoveWindow(c, 5, 5, 80, 50, FALSE);
    const ControlRecord* rec = control_get(c, 0);
    EXPECT_EQ(rec->client_rect.right, 80);
    EXPECT_EQ(rec->client_rect.bottom, 50);
    EXPECT_TRUE(GetUpdateRect(c, nullptr, FALSE));
    // Signed words: a width beyond 32767 is read as negative.
    SendMessageW(c, WM_SIZE, 0, MAKELPARAM(0xFFFF, 10));
    EXPECT_EQ(rec->client_rect.right, -1);
}

TEST_F(Control, Setters)
{
    HWND r = root();
    HWND c = control(r, CONTROL_KIND_CHECK, 0x0F);
    ASSERT_NE(c, nullptr);
    // set | (old & ~clear): a bit in both masks ends set.
    EXPECT_EQ(control_set_flags(c, 0x30, 0x21), 0x0Fu);
    EXPECT_EQ(control_get(c, 0)->flags, 0x3Eu);
    EXPECT_EQ(control_set_flags(r, 1, 0), 0u); // not a control
    EXPECT_EQ(control_set_flags(nullptr, 1, 0), 0u);
    control_set_caption_font(c, true);
    EXPECT_EQ(control_get(c, 0)->flags, 0x4000003Eu);
    control_set_caption_font(c, false);
    EXPECT_EQ(control_get(c, 0)->flags, 0x3Eu);
    ValidateRect(c, nullptr);
    control_set_variant(c, 12);
    EXPECT_EQ(control_get(c, 0)->variant, 12u);
    EXPECT_TRUE(GetUpdateRect(c, nullptr, FALSE));
    control_set_text(c, L"abc");
    wchar_t text[16];
    GetWindowTextW(c, text, 16);
    EXPECT_STREQ(text, L"abc");
    control_set_textf(c, L"%d-%s", 12, L"x");
    GetWindowTextW(c, text, 16);
    EXPECT_STREQ(text, L"12-x");
    control_set_textf(c, nullptr);
    GetWindowTextW(c, text, 16);
    EXPECT_STREQ(text, L"12-x");
    // A text of 1500 characters keeps its first 1023.
    const std::wstring longer(1500, L'q');
    control_set_textf(c, L"%s", longer.c_str());
    EXPECT_EQ(GetWindowTextLengthW(c), 1023);
    control_enable(c, false);
    EXPECT_FALSE(IsWindowEnabled(c));
    EXPECT_EQ(control_skin_state(control_visual_state(control_get(c, 0))), 8u);
    control_enable(c, true);
    EXPECT_TRUE(IsWindowEnabled(c));
}

TEST_F(Control, PopupStateGoesToTheKindsSetter)
{
    HWND r = root();
    HWND drop = control(r, CONTROL_KIND_DROPDOWN);
    HWND check = control(r, CONTROL_KIND_CHECK);
    ASSERT_NE(drop, nullptr);
    ASSERT_NE(check, nullptr);
    static u32 state;
    state = 1;
    EXPECT_EQ(control_set_popup_state(drop, 3), 0u); // no setter yet
    control_register_popup_setter(CONTROL_KIND_DROPDOWN, [](HWND, u32 s) {
        const u32 old = state;
        state = s;
        return old;
    });
    EXPECT_EQ(control_set_popup_state(drop, 3), 1u);
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(control_set_popup_state(check, 1), 0u); // another kind
    EXPECT_EQ(state, 3u);
    // Registering for a kind without popups changes nothing.
    control_register_popup_setter(CONTROL_KIND_CHECK, [](HWND, u32) { return 9u; });
    EXPECT_EQ(control_set_popup_state(check, 1), 0u);
    control_register_popup_setter(CONTROL_KIND_DROPDOWN, nullptr);
}

TEST_F(Control, EnableChildrenReachesGrandchildrenAndSparesFlaggedCheckBoxes)
{
    HWND r = root();
    HWND panel = control(r, control_tag('p', 'a', 'n', 'l'));
    ASSERT_NE(panel, nullptr);
    HWND inner = control(panel, CONTROL_KIND_BUTTON);
    HWND grand = control(inner, CONTROL_KIND_BUTTON);
    HWND spared = control(panel, CONTROL_KIND_CHECK, CONTROL_FLAG_KEEP_ENABLED);
    HWND plain_check = control(panel, CONTROL_KIND_CHECK);
    // The flag counts on check boxes only.
    HWND flagged_button = control(panel, CONTROL_KIND_BUTTON, CONTROL_FLAG_KEEP_ENABLED);
    for (HWND w : {inner, grand, spared, plain_check, flagged_button}) ASSERT_NE(w, nullptr);
    control_enable_children(r, false);
    EXPECT_FALSE(IsWindowEnabled(panel));
    EXPECT_FALSE(IsWindowEnabled(inner));
    EXPECT_FALSE(IsWindowEnabled(grand));
    EXPECT_TRUE(IsWindowEnabled(spared));
    EXPECT_FALSE(IsWindowEnabled(plain_check));
    EXPECT_FALSE(IsWindowEnabled(flagged_button));
    EXPECT_TRUE(IsWindowEnabled(r));
    EnableWindow(spared, FALSE);
    control_enable_children(r, true);
    EXPECT_TRUE(IsWindowEnabled(grand));
    EXPECT_FALSE(IsWindowEnabled(spared));
}

TEST(ControlSkinState, FromVisualBits)
{
    const struct {
        u32 visual, state;
    } cases[] = {
        {0, 8},
        {VISUAL_ACTIVE | VISUAL_FOCUSED | VISUAL_HOT, 8},
        {VISUAL_ENABLED, 0},
        {VISUAL_ENABLED | VISUAL_FOCUSED | VISUAL_HOT, 0},
        {VISUAL_ENABLED | VISUAL_ACTIVE, 0},
        {VISUAL_ENABLED | VISUAL_ACTIVE | VISUAL_HOT, 1},
        {VISUAL_ENABLED | VISUAL_ACTIVE | VISUAL_FOCUSED, 4},
        {VISUAL_ENABLED | VISUAL_ACTIVE | VISUAL_FOCUSED | VISUAL_HOT, 5},
    };
    for (const auto& k : cases) EXPECT_EQ(control_skin_state(k.visual), k.state) << std::hex << k.visual;
}

// The drag threshold is the distance scaled to the window's context: the
// point must leave the open square of that half-side.
TEST_F(Control, DragDetectionThresholdFollowsTheDpi)
{
    struct Case {
        int dpi;
        i32 dx, dy;
        i32 first;
    };
    const Case cases[] = {
        {96, 23, 0, 0},   {96, 0, -23, 0},  {96, 23, 23, 0}, {96, 24, 0, 1},
        {96, 0, -24, 1},  {96, -24, 5, 1},  {192, 47, 0, 0}, {192, 47, -47, 0},
        {192, 48, 0, 1},  {192, 0, 48, 1},  {144, 35, 0, 0}, {144, 36, 0, 1},
    };
    // One root per DPI: making a root prepares the skin for its DPI.
    std::vector<std::pair<int, HWND>> roots;
    for (const Case& k : cases) {
        HWND r = nullptr;
        for (auto& [dpi, w] : roots)
            if (dpi == k.dpi) r = w;
        if (!r) {
            win_set_forced_dpi(k.dpi);
            r = root();
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(win_ui_context(r)->dpi, k.dpi);
            roots.push_back({k.dpi, r});
        }
        DragDetector d;
        drag_detect_begin(&d, r, 100, 200, -1);
        EXPECT_EQ(d.distance, 24 * k.dpi / 96);
        EXPECT_EQ(drag_detect_check(&d, 100 + k.dx, 200 + k.dy), k.first) << k.dpi << " " << k.dx << "," << k.dy;
        // Once it started, every check reports dragging, wherever the point is.
        if (k.first == 1) {
            EXPECT_EQ(drag_detect_check(&d, 100, 200), 2);
            EXPECT_EQ(drag_detect_check(&d, 100, 200), 2);
        } else {
            EXPECT_EQ(d.state, 0);
        }
        drag_detect_reset(&d);
        EXPECT_EQ(d.state, 0);
        EXPECT_EQ(d.window, nullptr);
    }
    // A given distance wins; 0 starts at the first check.
    DragDetector d;
    drag_detect_begin(&d, nullptr, 0, 0, 5);
    EXPECT_EQ(drag_detect_check(&d, 4, 4), 0);
    EXPECT_EQ(drag_detect_check(&d, 5, 0), 1);
    drag_detect_begin(&d, nullptr, 0, 0, 0);
    EXPECT_EQ(drag_detect_check(&d, 0, 0), 1);
    EXPECT_EQ(drag_detect_check(&d, 0, 0), 2);
}

TEST_F(Control, DoubleClickDetection)
{
    HWND a = root();
    HWND b = root();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const u32 limit = mouse_settings.double_click_ms;
    struct Case {
        const char* what;
        HWND second_window;
        u32 k1, k2;
        i32 dx, dy;
        u32 delay;
        bool twice;
    };
    const Case cases[] = {
        {"16 px apart", a, 1, 2, 16, -16, 10, true},
        {"17 px across", a, 1, 2, 17, 0, 10, false},
        {"17 px down", a, 1, 2, 0, -17, 10, false},
        {"at the time limit", a, 1, 2, 0, 0, limit, true},
        {"past the time limit", a, 1, 2, 0, 0, limit + 1, false},
        {"another window", b, 1, 2, 0, 0, 10, false},
        {"another first key", a, 3, 2, 0, 0, 10, false},
        {"another second key", a, 1, 3, 0, 0, 10, false},
        {"no window", nullptr, 1, 2, 0, 0, 10, false},
    };
    for (const Case& k : cases) {
        DoubleClickDetector d{};
        EXPECT_FALSE(dblclick_detect(&d, a, 1, 2, 50, 60)) << k.what;
        fake_now += k.delay;
        EXPECT_EQ(dblclick_detect(&d, k.second_window, k.k1, k.k2, 50 + k.dx, 60 + k.dy), k.twice) << k.what;
        fake_now += 1000;
    }
    // A third quick click is not another double click; a fourth is one again.
    DoubleClickDetector d{};
    EXPECT_FALSE(dblclick_detect(&d, a, 1, 0, 5, 5));
    EXPECT_TRUE(dblclick_detect(&d, a, 1, 0, 5, 5));
    EXPECT_FALSE(dblclick_detect(&d, a, 1, 0, 5, 5));
    EXPECT_TRUE(dblclick_detect(&d, a, 1, 0, 5, 5));
    // The tick count wraps: the difference is unsigned.
    fake_now = 0xFFFFFFF0u;
    EXPECT_FALSE(dblclick_detect(&d, a, 1, 0, 5, 5));
    fake_now = 0x10;
    EXPECT_TRUE(dblclick_detect(&d, a, 1, 0, 5, 5));
    // The distance is scaled to the window's context.
    win_set_forced_dpi(192);
    HWND big = root();
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(dblclick_detect(&d, big, 1, 0, 0, 0));
    EXPECT_TRUE(dblclick_detect(&d, big, 1, 0, 32, 32));
    EXPECT_FALSE(dblclick_detect(&d, big, 1, 0, 0, 0));
    EXPECT_FALSE(dblclick_detect(&d, big, 1, 0, 33, 0));
}

// The double-click time comes from the user's mouse settings of this test's
// own Wine prefix; the value is put back as it was.
TEST(MouseSettings, DoubleClickTimeFromTheUserSettings)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Mouse", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    wchar_t saved[64] = {};
    DWORD saved_type = 0, saved_size = sizeof saved;
    const bool had = RegQueryValueExW(key, L"DoubleClickSpeed", nullptr, &saved_type, (BYTE*)saved, &saved_size) ==
                     ERROR_SUCCESS;
    struct Case {
        const wchar_t* value; // null: absent
        DWORD type;
        u32 ms;
    };
    const Case cases[] = {
        {nullptr, REG_SZ, 250}, {L"0", REG_SZ, 250},   {L"400", REG_SZ, 400},
        {L"", REG_SZ, 250},     {L"x", REG_SZ, 250},   {L"600", REG_DWORD, 250},
        // Garbage must not make every later click a double click: a minus
        // sign is no time, and the system's own limit is 5 seconds.
        {L"-5", REG_SZ, 250},   {L"5000", REG_SZ, 5000}, {L"5001", REG_SZ, 5000},
        {L"99999999999", REG_SZ, 5000},
        {L"1000", REG_SZ, 1000},
    };
    for (const Case& k : cases) {
        if (!k.value) {
            RegDeleteValueW(key, L"DoubleClickSpeed");
        } else if (k.type == REG_DWORD) {
            const DWORD v = 600;
            RegSetValueExW(key, L"DoubleClickSpeed", 0, REG_DWORD, (const BYTE*)&v, sizeof v);
        } else {
            RegSetValueExW(key, L"DoubleClickSpeed", 0, REG_SZ, (const BYTE*)k.value,
                           (DWORD)((wcslen(k.value) + 1) * sizeof(wchar_t)));
        }
        mouse_settings_exit();
        mouse_settings_init();
        EXPECT_EQ(mouse_settings.double_click_ms, k.ms) << (k.value ? k.value : L"(absent)");
        EXPECT_EQ(mouse_settings.double_click_distance, 16);
        EXPECT_EQ(mouse_settings.drag_distance, 24);
        EXPECT_NE(mouse_settings.ibeam, nullptr);
    }
    // Started settings are not read again until the stop.
    RegDeleteValueW(key, L"DoubleClickSpeed");
    mouse_settings_init();
    EXPECT_EQ(mouse_settings.double_click_ms, 1000u);
    if (had) RegSetValueExW(key, L"DoubleClickSpeed", 0, saved_type, (const BYTE*)saved, saved_size);
    RegCloseKey(key);
    mouse_settings_exit();
    mouse_settings_init();
}
