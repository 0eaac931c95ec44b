// The canvas window list with real view windows under Wine: the list's
// order over the listed canvases, stepping forwards and backwards with
// wrap-around, refusal while a modal operation runs, the area views get and
// where each new one is placed,
// closing one of two views of a canvas from the list, and the view made
// current when the current one closes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "document/canvas.h"
#include "ui/cvwin.h"
#include "view/tests/support/viewtest.h"
#include "view/viewcore.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"
#include "view/viewwin.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"

namespace {

bool g_busy;

void pump(int ms) { viewtest_pump(ms); }

struct CanvasWindows : ::testing::Test {
    std::vector<Canvas*> canvases;
    void SetUp() override
    {
        viewtest_modules_start();
        if (HasFatalFailure()) return;
        view_shell = {};
        view_shell.sessions_flush = [] { return 0; };
        view_shell.ask = [](const wchar_t*, const wchar_t*) { return IDNO; };
        cvwin_install();
        g_busy = false;
        cvwin_busy = [] { return g_busy; };
    }
    void TearDown() override
    {
        for (Canvas* c : canvases) views_destroy_for_canvas(c);
        pump(20);
        cvwin_busy = nullptr;
        cvwin_set_canvas_area(nullptr);
        view_shell = {};
        viewtest_modules_stop();
    }
    ViewRecord* view_of_new_canvas(i32 w, i32 h, u8 floating = 1)
    {
        CanvasCreateParams p = {};
        p.format.width = w;
        p.format.height = h;
        p.format.resolution = 1857713;
        Canvas* c = canvas_create(&p, 0);
        if (!c) return nullptr;
        canvases.push_back(c);
        ViewRecord* v = view_create(c, floating);
        pump(20);
        return v;
    }
};

} // namespace

TEST_F(CanvasWindows, StepsThroughTheListAndRefusesWhileBusy)
{
    ViewRecord* a = view_of_new_canvas(120, 90);
    ViewRecord* b = view_of_new_canvas(100, 80);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ViewRecord* b2 = view_create(b->canvas, 1);
    ASSERT_NE(b2, nullptr);
    pump(20);
    // The list: the canvases in their order, each canvas's views in theirs.
    std::vector<ViewRecord*> listed;
    for (Canvas* c = canvas_list.first; c; c = c->next)
        for (ViewRecord* v = c->views.first; v; v = v->next) listed.push_back(v);
    ASSERT_EQ(listed.size(), 3u);
    for (u32 i = 0; i < 3; i++) EXPECT_EQ(cvwin_nth(i), listed[i]);
    EXPECT_EQ(cvwin_nth(3), nullptr);

    ASSERT_TRUE(cvwin_activate_index(0));
    EXPECT_EQ(view_current(), listed[0]);
    ASSERT_TRUE(cvwin_activate_next());
    EXPECT_EQ(view_current(), listed[1]);
    ASSERT_TRUE(cvwin_activate_next());
    ASSERT_TRUE(cvwin_activate_next());
    EXPECT_EQ(view_current(), listed[0]) << "past the last comes the first";
    ASSERT_TRUE(cvwin_activate_previous());
    EXPECT_EQ(view_current(), listed[2]) << "before the first comes the last";
    pump(20);
    EXPECT_EQ(view_active, listed[2]);

    // A modal operation: nothing changes.
    g_busy = true;
    EXPECT_EQ(cvwin_activate(listed[1]), CVWIN_REFUSED);
    EXPECT_FALSE(cvwin_activate_next());
    EXPECT_FALSE(cvwin_close(listed[1]));
    EXPECT_EQ(view_current(), listed[2]);
    g_busy = false;

    // Closing one of the two views of b from the list: no question, b stays.
    ViewRecord* doomed = b2;
    EXPECT_TRUE(cvwin_close(doomed));
    pump(20);
    EXPECT_EQ(cvwin_nth(2), nullptr);
    EXPECT_EQ(b->canvas->views.first, b);
    EXPECT_EQ(b->canvas->views.last, b);
}

TEST_F(CanvasWindows, ViewsGetTheCanvasAreaOrTheWorkArea)
{
    RECT work;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    RECT got;
    cvwin_view_area(0, &got);
    EXPECT_EQ(got.right - got.left, work.right - work.left) << "no canvas area: the work area";
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"nev_cvwin_area_test";
    RegisterClassW(&wc);
    HWND area = CreateWindowExW(0, L"nev_cvwin_area_test", L"area", WS_POPUP, 0, 0, 640, 410, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(area, nullptr);
    cvwin_set_canvas_area(area);
    cvwin_view_area(0, &got);
    EXPECT_EQ(got.right - got.left, 640);
    EXPECT_EQ(got.bottom - got.top, 410);
    cvwin_view_area(1, &got);
    EXPECT_EQ(got.right - got.left, work.right - work.left) << "floating views: the work area";
    EXPECT_EQ(view_shell.dock_parent(), area);
    DestroyWindow(area);
}

// Each view opened goes one cascade step (26 pixels at 100 % scale) right of
// and below the one before, from the work area's origin for floating views;
// the eleventh is placed where the first was, and each keeps its own size.
TEST_F(CanvasWindows, NewViewsAreCascadedAndTheEleventhStartsAgain)
{
    RECT work;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    const i32 step = 26 * ui_default_context()->scale / 256;
    for (int n = 0; n < 12; n++) {
        SCOPED_TRACE(n);
        const i32 w = 60 + 7 * n, h = 40 + 5 * n;
        ViewRecord* v = view_of_new_canvas(w, h);
        ASSERT_NE(v, nullptr);
        RECT r, c;
        GetWindowRect(v->window, &r);
        GetClientRect(v->window, &c);
        EXPECT_EQ(r.left - work.left, (n % 10) * step);
        EXPECT_EQ(r.top - work.top, (n % 10) * step);
        EXPECT_GE(c.right, w) << "the view keeps the size its canvas asks for";
    }
}

TEST_F(CanvasWindows, EmptyAndSingleViewLists)
{
    // No view at all: nothing to step to or close.
    EXPECT_EQ(cvwin_nth(0), nullptr);
    EXPECT_FALSE(cvwin_activate_index(0));
    EXPECT_FALSE(cvwin_activate_next());
    EXPECT_FALSE(cvwin_activate_previous());
    EXPECT_EQ(cvwin_activate(nullptr), CVWIN_REFUSED);
    EXPECT_FALSE(cvwin_close(nullptr));
    EXPECT_EQ(view_current(), nullptr);
    // One view: both steps stay on it.
    ViewRecord* a = view_of_new_canvas(90, 70);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(cvwin_activate_next());
    EXPECT_EQ(view_current(), a);
    ASSERT_TRUE(cvwin_activate_previous());
    EXPECT_EQ(view_current(), a);
    EXPECT_FALSE(cvwin_activate_index(1));
    pump(20);
    EXPECT_EQ(view_active, a);
}

namespace {

ViewRecord* g_close_target;

// Another part of the program closes a view while the switch to it runs
// (ending text editing on the canvas left may run a message loop).
void close_target(Canvas*)
{
    ViewRecord* v = g_close_target;
    g_close_target = nullptr;
    if (v && v->event) v->event(v, 4, nullptr, nullptr);
}

} // namespace

// A view closed while it is being made current is neither made current nor
// activated afterwards, and is not sent a close of its own from the list;
// the one current before it is current and active again.
TEST_F(CanvasWindows, ViewClosedDuringItsActivation)
{
    ViewRecord* a = view_of_new_canvas(120, 90);
    ViewRecord* b = view_of_new_canvas(100, 80);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    view_shell.text_edit_end = close_target;
    for (int through_close = 0; through_close < 2; through_close++) {
        SCOPED_TRACE(through_close);
        ViewRecord* b2 = view_create(b->canvas, 1);
        ASSERT_NE(b2, nullptr);
        pump(20);
        ASSERT_TRUE(cvwin_activate_index(0));
        ASSERT_EQ(view_current(), a);
        pump(20);
        g_close_target = b2;
        if (through_close) cvwin_close(b2);
        else cvwin_activate(b2);
        EXPECT_EQ(g_close_target, nullptr);
        pump(20);
        // The view current before it is current and active again.
        EXPECT_EQ(view_current(), a);
        EXPECT_EQ(view_active, a);
        // The list holds a and b only, and stepping works on.
        EXPECT_EQ(cvwin_nth(0), a);
        EXPECT_EQ(cvwin_nth(1), b);
        EXPECT_EQ(cvwin_nth(2), nullptr);
        EXPECT_TRUE(cvwin_activate_index(1));
        EXPECT_EQ(view_current(), b);
        pump(20);
        EXPECT_EQ(view_active, b);
    }
    view_shell.text_edit_end = nullptr;
}

// Closing the current view makes the most recently current view still shown
// current and active at once, whatever the list's order; a minimised one is
// passed over. (No view was current after a close.)
TEST_F(CanvasWindows, ClosingTheCurrentViewMakesTheMostRecentOneCurrent)
{
    ViewRecord* a = view_of_new_canvas(120, 90);
    ViewRecord* b = view_of_new_canvas(100, 80);
    ViewRecord* c = view_of_new_canvas(110, 70);
    ViewRecord* d = view_of_new_canvas(90, 60);
    ASSERT_TRUE(a && b && c && d);
    ASSERT_EQ(cvwin_nth(3), d);
    // Made current in the order d (at its creation), c, a, b.
    for (u32 index : {2u, 0u, 1u}) ASSERT_TRUE(cvwin_activate_index(index));
    pump(20);
    ASSERT_EQ(view_active, b);
    struct Step {
        const char* name;
        ViewRecord* closed;
        ViewRecord* minimised; // before the close, or null
        ViewRecord* current;   // after it
    };
    const Step steps[] = {
        {"b closed: a, not c after it in the list", b, nullptr, a},
        {"a closed, c minimised: d", a, c, d},
    };
    for (const Step& k : steps) {
        SCOPED_TRACE(k.name);
        if (k.minimised) ShowWindow(k.minimised->window, SW_SHOWMINNOACTIVE);
        pump(20);
        ASSERT_EQ(view_current(), k.closed);
        const HWND window = k.closed->window;
        Canvas* gone = k.closed->canvas; // its only view: it goes with it
        ASSERT_TRUE(cvwin_close(k.closed));
        ASSERT_FALSE(IsWindow(window));
        canvases.erase(std::find(canvases.begin(), canvases.end(), gone));
        pump(20);
        EXPECT_EQ(view_current(), k.current);
        EXPECT_EQ(view_active, k.current);
        if (k.current) {
            EXPECT_EQ(k.current->active, 1);
            EXPECT_EQ(view_active_canvas, k.current->canvas);
            EXPECT_EQ(k.current->canvas->active_view, k.current);
        }
    }
}

namespace {

// A main window as the program's: every press in its client area that
// reaches it is discarded.
LRESULT eating_root(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WM_MOUSEACTIVATE) return LOWORD(lp) == HTCLIENT ? MA_ACTIVATEANDEAT : MA_ACTIVATE;
    return win_default_proc(w, m, wp, lp);
}

LRESULT plain(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*) { return win_default_proc(w, m, wp, lp); }

HWND make_window(WindowHandler proc, u32 style, HWND parent, i32 w, i32 h)
{
    return win_create(parent, proc, nullptr, nullptr, style, 0, 0, 0, w, h, nullptr, 0, 0, L"");
}

} // namespace

// What a press on a docked view answers, by the view's state, the press and
// where it lands; the current view after it. The current view of the active
// main window takes its presses (the main window's own answer discarded
// them: a mouse drag painted nothing); any other press makes the view
// current and is discarded in the client area and on the scroll bars; a
// colour pick in the client area changes nothing; a modal operation and a
// pen contact discard the press.
TEST_F(CanvasWindows, DockedViewsAnswerPresses)
{
    constexpr u32 pointer_down = 0x0246;
    HWND root = make_window(eating_root, WS_POPUP | WS_VISIBLE, nullptr, 700, 500);
    ASSERT_NE(root, nullptr);
    HWND area = make_window(plain, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, root, 700, 500);
    ASSERT_NE(area, nullptr);
    HWND other = make_window(plain, WS_POPUP | WS_VISIBLE, nullptr, 50, 50);
    ASSERT_NE(other, nullptr);
    cvwin_set_canvas_area(area);
    ViewRecord* a = view_of_new_canvas(120, 90, 0);
    ViewRecord* b = view_of_new_canvas(100, 80, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_FALSE(a->floating);
    ASSERT_EQ(GetParent(a->window), area);

    struct Case {
        const char* what;
        bool on_current, root_active, busy;
        u32 hit, message;
        LRESULT answer;
        bool made_current; // the other view is current after the press
    };
    const Case cases[] = {
        {"client press on the current view", true, true, false, HTCLIENT, WM_LBUTTONDOWN, MA_ACTIVATE, false},
        {"the current view of an inactive main window", true, false, false, HTCLIENT, WM_LBUTTONDOWN, MA_ACTIVATEANDEAT, false},
        {"client press on another view", false, true, false, HTCLIENT, WM_LBUTTONDOWN, MA_ACTIVATEANDEAT, true},
        {"scroll bar press on another view", false, true, false, HTVSCROLL, WM_LBUTTONDOWN, MA_ACTIVATEANDEAT, true},
        {"border press on another view", false, true, false, HTBORDER, WM_LBUTTONDOWN, MA_ACTIVATE, true},
        {"colour pick in another view's client area", false, true, false, HTCLIENT, WM_RBUTTONDOWN, MA_NOACTIVATE, false},
        {"colour pick on another view's scroll bar", false, true, false, HTHSCROLL, WM_RBUTTONDOWN, MA_ACTIVATEANDEAT, true},
        {"another view while a modal operation runs", false, true, true, HTCLIENT, WM_LBUTTONDOWN, MA_ACTIVATEANDEAT, false},
        {"pen contact on another view", false, true, false, HTCLIENT, pointer_down, MA_ACTIVATEANDEAT, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(cvwin_activate_index(0));
        ASSERT_EQ(view_current(), a);
        SetForegroundWindow(k.root_active ? root : other);
        SetActiveWindow(k.root_active ? root : other);
        pump(10);
        ASSERT_EQ(GetActiveWindow(), k.root_active ? root : other);
        g_busy = k.busy;
        ViewRecord* target = k.on_current ? a : b;
        const LRESULT got = SendMessageW(target->window, WM_MOUSEACTIVATE, (WPARAM)root, MAKELPARAM(k.hit, k.message));
        g_busy = false;
        EXPECT_EQ(got, k.answer);
        EXPECT_EQ(view_current(), k.made_current ? b : a);
    }
    // A floating view is a top-level window of its own: a press in the
    // client area of one that is not current activates its window (which
    // makes it current) and is discarded.
    cvwin_set_canvas_area(nullptr);
    ViewRecord* floating = view_create(b->canvas, 0);
    ASSERT_NE(floating, nullptr);
    EXPECT_TRUE(floating->floating);
    pump(20);
    ASSERT_TRUE(cvwin_activate_index(0));
    EXPECT_EQ(SendMessageW(floating->window, WM_MOUSEACTIVATE, (WPARAM)floating->window, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
              MA_ACTIVATEANDEAT);
    for (Canvas* c : canvases) views_destroy_for_canvas(c);
    canvases.clear();
    pump(20);
    DestroyWindow(other);
    DestroyWindow(root);
}

namespace {

std::vector<int> g_answers;
std::vector<std::wstring> g_asked;

int answer_next(const wchar_t* text, const wchar_t*)
{
    g_asked.push_back(text);
    if (g_answers.empty()) return IDCANCEL;
    const int a = g_answers.front();
    g_answers.erase(g_answers.begin());
    return a;
}

} // namespace

// Closing all canvas windows (the program's exit) asks about each canvas
// with unsaved work, the current window first; a cancel stops it there and
// leaves that window and the rest open. The scratch pad's view is not a
// canvas window.
TEST_F(CanvasWindows, ClosingAllAsksAboutUnsavedWorkAndStopsAtACancel)
{
    ViewRecord* a = view_of_new_canvas(120, 90);
    ViewRecord* b = view_of_new_canvas(100, 80);
    ViewRecord* c = view_of_new_canvas(80, 60);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    c->canvas->scratch_pad = 1;
    a->canvas->save_state |= CANVAS_SAVE_UNSAVED;
    b->canvas->save_state |= CANVAS_SAVE_UNSAVED;
    ASSERT_TRUE(cvwin_activate_index(1));
    const std::wstring a_name = a->canvas->file_name, b_name = b->canvas->file_name;
    view_shell.ask = answer_next;
    g_asked.clear();
    g_answers = {IDNO, IDCANCEL};
    const Canvas* pad = c->canvas;
    EXPECT_FALSE(cvwin_close_kind(0));
    pump(20);
    ASSERT_EQ(g_asked.size(), 2u);
    EXPECT_EQ(g_asked[0].find(L"\"" + b_name + L"\" is not saved."), 0u);
    EXPECT_EQ(g_asked[1].find(L"\"" + a_name + L"\" is not saved."), 0u);
    // b, current, went first; a refused and stays with the pad.
    std::vector<const Canvas*> listed;
    for (u32 i = 0; ViewRecord* v = cvwin_nth(i); i++) listed.push_back(v->canvas);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], a->canvas);
    EXPECT_EQ(listed[1], pad);

    g_asked.clear();
    g_answers = {IDNO};
    EXPECT_TRUE(cvwin_close_kind(0));
    pump(20);
    EXPECT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(cvwin_nth(0), c) << "only the scratch pad's view is left";
    EXPECT_EQ(cvwin_nth(1), nullptr);
    c->canvas->scratch_pad = 0;
    view_shell.ask = [](const wchar_t*, const wchar_t*) { return IDNO; };
    // The closed canvases are gone: the fixture keeps only the pad's.
    canvases = {c->canvas};
}

namespace {

// A point of the window (screen) whose hit test is the one asked for,
// searched from the top left of the window rectangle.
bool point_hitting(HWND w, LRESULT hit, POINT* out)
{
    RECT r;
    GetWindowRect(w, &r);
    for (i32 y = r.top + 1; y < r.bottom; y += 2)
        for (i32 x = r.left + 40; x < r.right - 40; x += 4)
            if (SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == hit) {
                *out = {x, y};
                return true;
            }
    return false;
}

bool click_at(POINT p, int button = 1)
{
    return viewtest_xdo(150, "mousemove %ld %ld click %d", p.x, p.y, button);
}

} // namespace

// Floating views pressed with the real pointer: a press on the caption of
// one that is not current activates its window and makes it current (its
// window came forward and took the keyboard while another view stayed
// current); while a modal operation runs a press on another one changes
// neither the current view nor the active window; a right press in the
// client area of one that is not current picks without activating it.
TEST_F(CanvasWindows, FloatingViewsBecomeCurrentWithTheirWindow)
{
    ViewRecord* a = view_of_new_canvas(160, 120);
    ViewRecord* b = view_of_new_canvas(160, 120);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(a->floating && b->floating);
    SetWindowPos(a->window, nullptr, 40, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(b->window, nullptr, 420, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(cvwin_activate_index(1));
    SetForegroundWindow(b->window);
    pump(100);
    ASSERT_EQ(view_current(), b);

    POINT caption{}, client{};
    ASSERT_TRUE(point_hitting(a->window, HTCAPTION, &caption)) << "no caption";
    ASSERT_TRUE(point_hitting(a->window, HTCLIENT, &client));
    client.y += 20;
    ASSERT_EQ(WindowFromPoint(caption), a->window);

    ASSERT_TRUE(click_at(client, 3));
    EXPECT_EQ(view_current(), b) << "a right press picked and made the view current";
    EXPECT_NE(GetActiveWindow(), a->window);

    ASSERT_TRUE(click_at(caption));
    EXPECT_EQ(GetActiveWindow(), a->window);
    EXPECT_EQ(view_current(), a) << "the activated floating view is not current";

    POINT other{};
    ASSERT_TRUE(point_hitting(b->window, HTCLIENT, &other));
    other.y += 20;
    g_busy = true;
    ASSERT_TRUE(click_at(other));
    g_busy = false;
    EXPECT_EQ(view_current(), a) << "a press during a modal operation changed the current view";
    EXPECT_NE(GetActiveWindow(), b->window) << "a press during a modal operation activated another view";
}

namespace {

// What another part of the program does while the switch to a view runs
// (ending text editing on the canvas left), by case.
enum class DuringSwitch { same_again, other_then_closed, none_asked, old_closed };
DuringSwitch g_during;
ViewRecord* g_switch_target;
ViewRecord* g_switch_other;
ViewRecord* g_switch_old;
int g_during_calls;
std::vector<ViewRecord*> g_outline_synced;

void during_switch(Canvas*)
{
    if (g_during_calls++) return;
    switch (g_during) {
    case DuringSwitch::same_again: cvwin_make_current(g_switch_target); break;
    case DuringSwitch::other_then_closed:
        cvwin_make_current(g_switch_other);
        g_switch_other->event(g_switch_other, 4, nullptr, nullptr);
        break;
    case DuringSwitch::none_asked: cvwin_make_current(nullptr); break;
    case DuringSwitch::old_closed: g_switch_old->event(g_switch_old, 4, nullptr, nullptr); break;
    }
}

} // namespace

// Requests made while the switch to a view runs are done once it is over,
// and the view switched to ends as a request asks: the same view asked
// again is current, active and shown as current (its overlays on, the
// selection outline synchronised); a request for a view closed before the
// switch ended is dropped and the view switched to is current; a request
// for none leaves none current or active; the old view closed while it is
// left leaves the new one current. Every record is freed at the end.
TEST_F(CanvasWindows, RequestsMadeDuringASwitch)
{
    const i32 records_before = view_record_count();
    struct Case {
        const char* name;
        DuringSwitch during;
        bool target_current; // else none is current
    };
    const Case cases[] = {
        {"the same view asked again", DuringSwitch::same_again, true},
        {"another view asked, then closed", DuringSwitch::other_then_closed, true},
        {"none asked", DuringSwitch::none_asked, false},
        {"the old view closed while it is left", DuringSwitch::old_closed, true},
    };
    view_shell.selection_outline_sync = [](ViewRecord* v) { g_outline_synced.push_back(v); };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ViewRecord* old = view_of_new_canvas(120, 90);
        ViewRecord* target = view_of_new_canvas(100, 80);
        ViewRecord* other = view_of_new_canvas(90, 70);
        ASSERT_TRUE(old && target && other);
        Canvas *old_canvas = old->canvas, *other_canvas = other->canvas;
        ASSERT_TRUE(cvwin_activate(old) == CVWIN_DONE);
        pump(20);
        ASSERT_EQ(view_active, old);
        g_during = k.during;
        g_switch_target = target;
        g_switch_other = other;
        g_switch_old = old;
        g_during_calls = 0;
        g_outline_synced.clear();
        view_shell.text_edit_end = during_switch;
        EXPECT_EQ(cvwin_activate(target), CVWIN_DONE);
        view_shell.text_edit_end = nullptr;
        pump(20);
        EXPECT_GE(g_during_calls, 1);
        if (k.during == DuringSwitch::other_then_closed)
            canvases.erase(std::find(canvases.begin(), canvases.end(), other_canvas));
        if (k.during == DuringSwitch::old_closed) canvases.erase(std::find(canvases.begin(), canvases.end(), old_canvas));
        if (k.target_current) {
            EXPECT_EQ(view_current(), target);
            EXPECT_EQ(view_active, target);
            EXPECT_EQ(target->active, 1);
            ASSERT_NE(target->render, nullptr);
            EXPECT_EQ(view_overlays_shown(target->render), 1) << "the current view's overlays are off";
            EXPECT_NE(std::find(g_outline_synced.begin(), g_outline_synced.end(), target), g_outline_synced.end())
                << "the current view was never told it is current";
        } else {
            EXPECT_EQ(view_current(), nullptr);
            EXPECT_EQ(view_active, nullptr);
            EXPECT_EQ(target->active, 0);
        }
        for (Canvas* c : canvases) views_destroy_for_canvas(c);
        canvases.clear();
        pump(20);
        EXPECT_EQ(view_current(), nullptr);
        EXPECT_EQ(view_record_count(), records_before) << "a view record held past the switch";
    }
    view_shell.selection_outline_sync = nullptr;
}

namespace {

std::vector<ViewRecord*> g_made_current;

} // namespace

// A canvas destroyed with all its views at once (a reopen, the exit) while
// one of them is current: the current view goes over to a view of another
// canvas, and no other view of the dying canvas is made current on the way
// (each such switch renders the view whole and sets its canvas working, for
// a view destroyed right after). Every record is freed at the end.
TEST_F(CanvasWindows, CanvasDestroyedWithSeveralViews)
{
    const i32 records_before = view_record_count();
    struct Case {
        const char* name;
        bool current_first; // the current view first in its canvas's list, else last
    };
    const Case cases[] = {{"the current view first in the list", true}, {"the current view last in the list", false}};
    view_shell.current_changed = [](ViewRecord* v) { g_made_current.push_back(v); };
    // Floating views are owned by the main window, as the program's: the
    // system activates it, not the minimised view, when the active view goes.
    HWND owner = make_window(plain, WS_POPUP | WS_VISIBLE, nullptr, 300, 200);
    ASSERT_NE(owner, nullptr);
    static HWND s_owner;
    s_owner = owner;
    view_shell.float_owner = [] { return s_owner; };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ViewRecord* b = view_of_new_canvas(100, 80);
        ViewRecord* a1 = view_of_new_canvas(120, 90);
        ASSERT_TRUE(a1 && b);
        Canvas *dying = a1->canvas, *kept = b->canvas;
        ViewRecord* a2 = view_create(dying, 1);
        ViewRecord* a3 = view_create(dying, 1);
        ASSERT_TRUE(a2 && a3);
        pump(20);
        // Made current in the order b, then the other two views of the
        // dying canvas, then the one to be current.
        ViewRecord* current = k.current_first ? a1 : a3;
        for (ViewRecord* v : {b, a2, k.current_first ? a3 : a1, current}) ASSERT_EQ(cvwin_activate(v), CVWIN_DONE);
        pump(20);
        ASSERT_EQ(view_active, current);
        g_made_current.clear();
        views_destroy_for_canvas(dying);
        canvases.erase(std::find(canvases.begin(), canvases.end(), dying));
        pump(20);
        ASSERT_EQ(canvas_list.first, kept);
        ASSERT_EQ(canvas_list.first->next, nullptr);
        EXPECT_FALSE(g_made_current.empty());
        for (ViewRecord* v : g_made_current) EXPECT_EQ(v, b) << "a view of the dying canvas made current";
        EXPECT_EQ(view_current(), b);
        EXPECT_EQ(view_active, b);
        EXPECT_EQ(view_active_canvas, kept);
        EXPECT_EQ(kept->active_view, b);
        for (Canvas* c : canvases) views_destroy_for_canvas(c);
        canvases.clear();
        pump(20);
        EXPECT_EQ(view_current(), nullptr);
        EXPECT_EQ(view_record_count(), records_before);
    }
    view_shell.current_changed = nullptr;
    view_shell.float_owner = nullptr;
    DestroyWindow(owner);
}
