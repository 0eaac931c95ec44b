// Rulers edited in a real view with the real pointer and keys: a handle
// answers only while the modifiers its ruler needs are held, a drag moves it
// from the state at the press as one undoable step, a locked layer's ruler
// is left alone, and the context menu shows its entries' states and runs
// the chosen one.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/locks.h"
#include "document/session.h"
#include "foundation/err.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerprops.h"
#include "history/undo.h"
#include "rulers/ruler_edit.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"
#include "toolkit/menu.h"
#include "toolkit/tests/xdo.h"
#include "view/rulerbeh.h"
#include "view/tests/support/sessionview.h"
#include "view/tests/support/viewtest.h"
#include "view/viewxform.h"
#include "view/viewrecord.h"

namespace {

// Every effect of the input is waited for by polling (wait_for).
#define xdo(...) viewtest_xdo(0, __VA_ARGS__)

const u8 k_empty_map[8] = {};
ToolRecord g_tool;

struct MenuSeen {
    std::vector<u32> ids, states;
};
MenuSeen g_menu;
int g_menus_opened;

void probe_menu(HMENU menu)
{
    g_menus_opened++;
    g_menu = {};
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; i++) {
        MENUITEMINFOW mii = {};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE;
        if (!GetMenuItemInfoW(menu, (UINT)i, TRUE, &mii)) continue;
        if (mii.fType & MFT_SEPARATOR) continue;
        g_menu.ids.push_back(mii.wID);
        u32 s = 0;
        if (mii.fState & MFS_GRAYED) s |= MENU_ENTRY_DISABLED;
        if (mii.fState & MFS_CHECKED) s |= MENU_ENTRY_CHECKED;
        if (mii.fType & MFT_RADIOCHECK) s |= MENU_ENTRY_RADIO;
        g_menu.states.push_back(s);
    }
}

u32 key_position()
{
    u32 p = 0;
    if (GetAsyncKeyState(VK_SHIFT) & 0x8000) p |= MODPOS_SHIFT;
    if (GetAsyncKeyState(VK_CONTROL) & 0x8000) p |= MODPOS_CTRL;
    if (GetAsyncKeyState(VK_MENU) & 0x8000) p |= MODPOS_ALT;
    return p;
}

u32 modpos_of(const char* keys)
{
    u32 p = 0;
    if (strstr(keys, "shift")) p |= MODPOS_SHIFT;
    if (strstr(keys, "ctrl")) p |= MODPOS_CTRL;
    if (strstr(keys, "alt")) p |= MODPOS_ALT;
    return p;
}

// A context menu's keys, typed once its popup shows: a thread timer runs in
// the menu's own loop, which holds this thread until the menu closes.
struct MenuChoice {
    const char* keys = nullptr;
    bool then_escape = false; // the keys leave the menu open: Escape ends it
    DWORD started = 0;
    int step = 0;
    bool shown = false, open_after_keys = false, timed_out = false;
};
MenuChoice g_choice;

// A visible popup of this thread other than the view: the menu.
HWND shown_popup(HWND view_window)
{
    struct Find {
        HWND view, found;
    } f = {view_window, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) -> BOOL {
            auto* f = (Find*)p;
            if (w != f->view && IsWindowVisible(w) && (GetWindowLongW(w, GWL_STYLE) & WS_POPUP)) f->found = w;
            return TRUE;
        },
        (LPARAM)&f);
    return f.found;
}
HWND g_menu_view;

void CALLBACK menu_tick(HWND, UINT, UINT_PTR, DWORD)
{
    MenuChoice& c = g_choice;
    if (c.step >= 3) return;
    const bool open = shown_popup(g_menu_view) != nullptr;
    if ((int)(GetTickCount() - c.started) > 10000) {
        // Never hang: a menu still open after 10 s is closed.
        c.timed_out = true;
        c.step = 3;
        if (open) xdo_run("key Escape");
        return;
    }
    if (c.step == 0) {
        if (!open) return;
        c.shown = true;
        xdo_run((std::string("key ") + c.keys).c_str());
        c.step = c.then_escape ? 1 : 3;
    } else if (c.step == 1) {
        // The keys have been handled once a message round has passed: the
        // timer comes after the queued input.
        c.open_after_keys = open;
        c.step = 2;
    } else if (c.step == 2) {
        if (open) xdo_run("key Escape");
        c.step = 3;
    }
}

struct RulerEditView : SessionViewFixture {
    void SetUp() override
    {
        ruler_layer_services_install();
        ruler_history_services_install();
        viewtest_pump_filter = viewtest_take_modifier_keys;
        SessionViewFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(history_tables_init(), 0);
        history_install_canvas_hooks();
        ruler_edit_install();
        ruler_menu_probe = probe_menu;
        g_menus_opened = 0;
        g_tool = {};
        g_tool.tool_type = 1;
        g_tool.left_map = k_empty_map;
        g_tool.right_map = k_empty_map;
        behaviour_shell.current_tool = [] { return &g_tool; };
        behaviour_shell.modifiers_latched = key_position;
        behaviour_shell.modifiers_now = key_position;
        open_view(400, 300, CANVAS_CREATE_LAYER, L"rulers.nev2");
        if (HasFatalFailure()) return;
        canvas->history = history_create(false);
        ASSERT_NE(canvas->history, nullptr);
        canvas->history->canvas = canvas;
    }
    void TearDown() override
    {
        // No key or button stays down for the next test, whatever failed;
        // a menu the release opens is closed.
        if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) xdo("mouseup 1");
        if (view && (GetAsyncKeyState(VK_RBUTTON) & 0x8000)) choose("Escape");
        xdo("keyup ctrl keyup shift keyup alt");
        wait_for([] { return key_position() == 0; });
        viewtest_pump(20);
        session_flush();
        if (CanvasHistory* h = canvas ? canvas->history : nullptr) {
            if (h->open_session) history_session_free(h->open_session, false);
            h->open_session = nullptr;
            history_flush_and_close(h, false);
            history_free(h);
            canvas->history = nullptr;
        }
        SessionViewFixture::TearDown();
        viewtest_pump_filter = nullptr;
        history_tables_term();
        ruler_view_shell = {};
        ruler_menu_probe = nullptr;
        layerop_ruler_services = nullptr;
        layer_ruler_services = nullptr;
    }
    // Pumps messages and session replies until done() holds; false after
    // 10 s. Every effect of real input is waited for this way: the input
    // reaches the view when the loaded machine gets round to it.
    template <class P> static bool wait_for(P done)
    {
        const DWORD start = GetTickCount();
        for (;;) {
            session_drain_replies();
            if (done()) return true;
            if ((int)(GetTickCount() - start) > 10000) return false;
            viewtest_pump(5);
        }
    }
    // A ruler layer of the type made current, through one history step on
    // the session thread.
    Layer* add_ruler(u32 type, u64 option)
    {
        struct Job {
            Canvas* c;
            u32 type;
            u64 option;
            Layer* made;
        } job = {canvas, type, option, nullptr};
        session_run_sync(
            [](Session* s) {
                auto* j = (Job*)s->data;
                LayerNewParams p = {};
                p.type = j->type;
                p.option = j->option;
                history_begin_session(j->c, 20, 0);
                j->made = layerop_create_layer(j->c, j->c->layers.first, &p);
                history_end_session(j->c);
                if (j->made) canvas_set_current_ruler_layer(j->c, j->type, j->made);
            },
            nullptr, nullptr, canvas, &job);
        settle();
        return job.made;
    }
    // Runs what is queued: the sessions (hover hit tests, drag items) end
    // and their replies are applied.
    void settle()
    {
        session_flush();
        session_drain_replies();
        viewtest_pump(5);
        session_flush();
        session_drain_replies();
    }
    // The screen point of a canvas point.
    POINT screen_of(double x, double y)
    {
        const double c[2] = {x, y};
        double q[2];
        view_xform_point_rel(&view->transform, c, q);
        POINT p{(LONG)std::floor(q[0] + view->centre_x), (LONG)std::floor(q[1] + view->centre_y)};
        ClientToScreen(view->window, &p);
        return p;
    }
    // The view has taken the pointer at the screen point.
    bool pointer_at(POINT p) const
    {
        ScreenToClient(view->window, &p);
        return (LONG)std::floor(view->sample_view.x + view->centre_x) == p.x &&
               (LONG)std::floor(view->sample_view.y + view->centre_y) == p.y;
    }
    void keys_down(const char* keys)
    {
        if (!*keys) return;
        ASSERT_TRUE(xdo("keydown %s", keys));
        const u32 want = modpos_of(keys);
        ASSERT_TRUE(wait_for([want] { return key_position() == want; })) << "keys " << keys << " not down";
    }
    void keys_up(const char* keys)
    {
        if (!*keys) return;
        ASSERT_TRUE(xdo("keyup %s", keys));
        ASSERT_TRUE(wait_for([] { return key_position() == 0; })) << "keys " << keys << " not up";
    }
    // Moves the pointer there and waits until the view has it.
    void move(POINT p)
    {
        ASSERT_TRUE(xdo("mousemove %ld %ld", p.x, p.y));
        ASSERT_TRUE(wait_for([&] { return pointer_at(p); })) << "pointer not at " << p.x << "," << p.y;
    }
    // Moves the pressed pointer n steps of (dx, dy) from the point.
    void drag_steps(POINT from, int n, int dx, int dy)
    {
        for (int i = 1; i <= n && !HasFatalFailure(); i++) move(POINT{from.x + dx * i, from.y + dy * i});
    }
    // Hovers over the point with the keys held (xdotool key names): the
    // hover's hit tests have run once this returns.
    void hover(POINT p, const char* keys)
    {
        keys_down(keys);
        if (HasFatalFailure()) return;
        move(POINT{p.x + 3, p.y});
        if (HasFatalFailure()) return;
        const u32 want = modpos_of(keys);
        ASSERT_TRUE(xdo("mousemove %ld %ld", p.x, p.y));
        ASSERT_TRUE(wait_for([&] { return pointer_at(p) && view->ptrstate.modifier_position == want; }));
        settle();
    }
    void press(int button)
    {
        const u32 want = button == 3 ? BUTTON_RIGHT : BUTTON_LEFT;
        ASSERT_TRUE(xdo("mousedown %d", button));
        ASSERT_TRUE(wait_for([&] { return view->pressed_button == want; })) << "press not seen";
    }
    void release(int button)
    {
        ASSERT_TRUE(xdo("mouseup %d", button));
        ASSERT_TRUE(wait_for([&] { return view->pressed_button == 0 && !view->dragging; })) << "release not seen";
        settle();
    }
    // The id of the newest step made: undone steps stay in the list until a
    // new step replaces them, so their count does not show a new step.
    u64 steps() const { return canvas->history ? canvas->history->last_step_id : 0; }
    void undo()
    {
        session_run_sync([](Session* s) { history_undo_step((Canvas*)s->object); }, nullptr, nullptr, canvas,
                         nullptr);
        settle();
    }
    // A straight canvas ruler about (200, 150) whose ends are at x 140 and
    // 260, kept in its block as a drag keeps it.
    RulerRecord* straight_canvas_ruler()
    {
        RulerRecord* own = canvas->canvas_rulers[CANVAS_RULER_SLOT_OWN];
        if (!own) return nullptr;
        own->kind = CANVAS_RULER_STRAIGHT;
        own->visible = 1;
        own->origin_x = own->origin_copy_x = 200;
        own->origin_y = own->origin_copy_y = 150;
        own->points[12] = Vec2{-60, 0};
        own->points[13] = Vec2{60, 0};
        canvas_ruler_block_save(own);
        canvas_ruler_rebuild(canvas);
        return own;
    }
    void show_canvas_ruler(bool shown)
    {
        canvas->canvas_rulers[CANVAS_RULER_SLOT_OWN]->visible = shown;
        canvas_ruler_rebuild(canvas);
    }
    // Releases the right button to open the menu and types the keys once
    // it shows; with then_escape the keys must leave it open and Escape
    // closes it. The menu has been shown and closed when this returns.
    void choose(const char* keys, bool then_escape = false)
    {
        g_choice = {};
        g_choice.keys = keys;
        g_choice.then_escape = then_escape;
        g_choice.started = GetTickCount();
        g_menu_view = view->window;
        const UINT_PTR timer = SetTimer(nullptr, 0, 40, menu_tick);
        const bool sent = xdo("mouseup 3");
        // The view ends the press before its menu runs, in the same
        // message: once the release is seen, the menu has come and gone.
        const bool seen = sent && wait_for([&] { return view->pressed_button == 0 && !view->dragging; });
        // A menu's last key (Escape after a kept-open menu) may be pending.
        if (seen && g_choice.shown) wait_for([] { return g_choice.step >= 3; });
        KillTimer(nullptr, timer);
        ASSERT_TRUE(sent);
        ASSERT_TRUE(seen) << "release not seen";
        settle();
        EXPECT_FALSE(g_choice.timed_out) << "the menu was not closed by " << keys;
        if (then_escape) {
            EXPECT_TRUE(g_choice.open_after_keys) << keys << " closed the menu";
        }
    }
    // Releases the right button where no menu may open: one that opens
    // anyway is closed and the test fails.
    void release_right_no_menu()
    {
        choose("Escape");
        EXPECT_FALSE(g_choice.shown) << "a menu opened";
    }
    // Opens a ruler's context menu with the right button over the point,
    // with the keys that prepare the ruler held for the press, and types
    // the keys that choose an entry once the menu shows.
    void menu_at(POINT at, const char* keys, u32 want_kind, const char* choice, bool then_escape = false)
    {
        hover(at, keys);
        if (HasFatalFailure()) return;
        const int opened_before = g_menus_opened;
        press(3);
        if (HasFatalFailure()) return;
        EXPECT_EQ(view->behaviour_kind, want_kind);
        keys_up(keys);
        if (HasFatalFailure()) return;
        EXPECT_EQ(g_menus_opened, opened_before) << "the menu waits for the release";
        choose(choice, then_escape);
    }
};

} // namespace

// A perspective ruler's corner handle: no hit without a modifier, Shift
// alone does not prepare it, Ctrl does; the Ctrl drag moves the point by the
// pointer's whole displacement as one step that undo takes back.
TEST_F(RulerEditView, PerspectiveHandleAnswersCtrlAndDragsAsOneStep)
{
    Layer* l = add_ruler(LAYER_TYPE_PERS, 2);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(canvas->current_rulers[LAYER_TYPE_PERS - LAYER_TYPE_NGRD], l);
    RulerRecord* r = l->ruler;
    r->origin_x = r->origin_copy_x = 100;
    r->origin_y = r->origin_copy_y = 100;
    r->points[9] = Vec2{60, 40}; // canvas (160, 140)
    r->points[10] = Vec2{-60, 40};
    const POINT at = screen_of(160, 140);

    struct Case {
        const char* keys;
        u32 request; // hit request expected in the pointer state
        u32 hit;     // hit source after the hover
    } cases[] = {{"", 0, HIT_NONE}, {"shift", 0, HIT_NONE}, {"ctrl", RULER_HIT_REQUEST_PERS, HIT_PERS_RULER}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.keys);
        hover(at, k.keys);
        EXPECT_EQ(view->ptrstate.hit_flags & 0xF000, k.request);
        EXPECT_EQ(view->ptrstate.hit_source, k.hit);
        if (k.hit == HIT_NONE) keys_up(k.keys);
    }
    // Ctrl stays held: the press edits the point.
    EXPECT_EQ(view->ptrstate.overlay_flags & 0x300000, 0x100000u);
    const double scale = view->transform.inv_scale;
    press(1);
    EXPECT_EQ(view->behaviour_kind, (u32)BK_PERS_RULER_EDIT);
    EXPECT_EQ(view->drag_state, RULER_DRAG_RUNNING);
    drag_steps(at, 4, 5, 3);
    release(1);
    keys_up("ctrl");
    EXPECT_NEAR(r->points[9].x, 60 + 20 * scale, 1e-6);
    EXPECT_NEAR(r->points[9].y, 40 + 12 * scale, 1e-6);
    EXPECT_EQ(r->points[10].x, -60.0) << "only the hit point moves";
    undo();
    EXPECT_EQ(r->points[9].x, 60.0);
    EXPECT_EQ(r->points[9].y, 40.0);
}

// A perspective grid's corner with Ctrl: the press takes the corner under
// the pointer, the drag moves it alone as one step (the vanishing point of
// its edges follows), and a drag that would fold the face is refused for
// the grid as it was at the press.
TEST_F(RulerEditView, GridCornerDragsFreeWithCtrlAndAFoldIsRefused)
{
    Layer* l = add_ruler(LAYER_TYPE_GRID, 2);
    ASSERT_NE(l, nullptr);
    RulerRecord* r = l->ruler;
    r->origin_x = r->origin_copy_x = 0;
    r->origin_y = r->origin_copy_y = 0;
    const Vec2 square[4] = {{100, 60}, {220, 60}, {220, 180}, {100, 180}};
    for (i32 i = 0; i < 4; i++) r->points[12 + i] = r->points[16 + i] = square[i];
    perspective_grid_update(canvas, r);
    ASSERT_EQ(r->point_flags[0], 0) << "a square's rows are parallel";
    settle();
    const double scale = view->transform.inv_scale;
    const POINT at = screen_of(220, 60);

    struct Case {
        const char* what;
        int dx, dy;   // each of four steps, screen pixels
        bool changes; // the corner follows
    } const cases[] = {{"down: the rows meet to the right", 0, 5, true}, {"left past its neighbour: folds", -40, 0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        move(POINT{at.x - 60, at.y + 50});
        hover(at, "ctrl");
        if (HasFatalFailure()) return;
        EXPECT_EQ(view->ptrstate.hit_source, (u32)HIT_PERS_GRID);
        EXPECT_EQ(view->ptrstate.hit_ctlpt_id, 13u) << "the corner under the pointer is the hit";
        const u64 steps_before = steps();
        press(1);
        EXPECT_EQ(view->behaviour_kind, (u32)BK_PERS_GRID_EDIT);
        drag_steps(at, 4, k.dx, k.dy);
        release(1);
        keys_up("ctrl");
        if (HasFatalFailure()) return;
        EXPECT_EQ(r->points[12].x, 100.0) << "only the hit corner moves";
        EXPECT_EQ(r->points[12].y, 60.0);
        if (!k.changes) {
            EXPECT_EQ(r->points[13].x, 220.0) << "the folded face was refused";
            EXPECT_EQ(r->points[13].y, 60.0);
            EXPECT_EQ(r->valid, 1);
            continue;
        }
        EXPECT_NEAR(r->points[13].x, 220 + 4 * k.dx * scale, 1e-6);
        EXPECT_NEAR(r->points[13].y, 60 + 4 * k.dy * scale, 1e-6);
        ASSERT_EQ(r->point_flags[0], 1) << "the green edges now meet";
        EXPECT_GT(r->points[0].x, 220.0);
        EXPECT_EQ(r->valid, 1);
        EXPECT_EQ(steps(), steps_before + 1);
        undo();
        EXPECT_EQ(r->points[13].x, 220.0);
        EXPECT_EQ(r->points[13].y, 60.0);
        EXPECT_EQ(r->point_flags[0], 0);
    }
}

// A ruler on a locked layer neither highlights, nor edits, nor opens a menu.
TEST_F(RulerEditView, LockedRulerIsLeftAlone)
{
    Layer* l = add_ruler(LAYER_TYPE_SYMM, 0);
    ASSERT_NE(l, nullptr);
    l->lock_bits |= LAYER_LOCK_ALL;
    const RulerRecord before = *l->ruler;
    const POINT at = screen_of(l->ruler->origin_x, l->ruler->origin_y);
    hover(at, "ctrl");
    EXPECT_EQ(view->ptrstate.hit_flags & 0xF000, 0u);
    EXPECT_EQ(view->ptrstate.overlay_flags & 0x30000000, 0u);
    press(1);
    move(POINT{at.x + 30, at.y + 30});
    release(1);
    move(at);
    press(3);
    release_right_no_menu();
    keys_up("ctrl");
    EXPECT_EQ(l->ruler->origin_x, before.origin_x);
    EXPECT_EQ(l->ruler->origin_y, before.origin_y);
    EXPECT_EQ(g_menus_opened, 0);
}

// The symmetric ruler's menu opens at the right button's release with the
// two alignments as radio items, the current one checked; the chosen entry
// runs its command.
TEST_F(RulerEditView, SymmetricRulerMenuShowsAlignmentAndRunsTheChoice)
{
    Layer* l = add_ruler(LAYER_TYPE_SYMM, 0);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->ruler->pixel_boundary, 0);
    const POINT at = screen_of(l->ruler->origin_x, l->ruler->origin_y);
    hover(at, "ctrl");
    ASSERT_EQ(view->ptrstate.hit_source, (u32)HIT_SYMM_RULER);
    press(3);
    EXPECT_EQ(view->behaviour_kind, (u32)BK_SYMM_RULER_MENU);
    keys_up("ctrl");
    EXPECT_EQ(g_menus_opened, 0) << "the menu waits for the release";
    // "Pixel Boundary" is the third entry.
    choose("Down Down Down Return");
    ASSERT_EQ(g_menus_opened, 1);
    const std::vector<u32> ids = {0x20321, 0x201EE, 0x201EF, 0x201F0};
    EXPECT_EQ(g_menu.ids, ids);
    ASSERT_EQ(g_menu.states.size(), 4u);
    EXPECT_EQ(g_menu.states[1], MENU_ENTRY_RADIO | MENU_ENTRY_CHECKED);
    EXPECT_EQ(g_menu.states[2], MENU_ENTRY_RADIO);
    EXPECT_EQ(l->ruler->pixel_boundary, 1);
}

// The canvas ruler: Shift alone is enough; a drag on a line ruler's end
// moves that end, keeps it in the ruler's block (so that a rebuild keeps it)
// and undo takes it back. A kind changed meanwhile makes the drag's copy
// stale: the rest of the drag is refused as incoherent.
TEST_F(RulerEditView, CanvasRulerEndDragsWithShiftAndUndoes)
{
    RulerRecord* own = canvas->canvas_rulers[CANVAS_RULER_SLOT_OWN];
    ASSERT_NE(own, nullptr);
    own->kind = CANVAS_RULER_STRAIGHT;
    own->visible = 1;
    own->origin_x = own->origin_copy_x = 200;
    own->origin_y = own->origin_copy_y = 150;
    own->points[12] = Vec2{-60, 0};
    own->points[13] = Vec2{60, 0};
    canvas_ruler_block_save(own);
    canvas_ruler_rebuild(canvas);
    const POINT at = screen_of(140, 150);
    hover(at, "shift");
    EXPECT_EQ(view->ptrstate.hit_source, (u32)HIT_CANVAS_RULER);
    EXPECT_EQ(view->ptrstate.hit_ctlpt_id, 12u);
    EXPECT_EQ(view->ptrstate.overlay_flags & 0x70000, 0x10000u);
    const double scale = view->transform.inv_scale;
    press(1);
    EXPECT_EQ(view->behaviour_kind, (u32)BK_CANVAS_RULER_EDIT);
    drag_steps(at, 3, -4, 6);
    release(1);
    keys_up("shift");
    const RulerRecord* active = canvas->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
    EXPECT_NEAR(active->points[12].x, -60 - 12 * scale, 1e-6);
    EXPECT_NEAR(active->points[12].y, 18 * scale, 1e-6);
    EXPECT_EQ(active->points[13].x, 60.0);
    canvas_ruler_rebuild(canvas);
    EXPECT_NEAR(active->points[12].x, -60 - 12 * scale, 1e-6) << "kept in the block";
    undo();
    EXPECT_EQ(active->points[12].x, -60.0);
    EXPECT_EQ(active->points[12].y, 0.0);

    // The kind changes under a running drag.
    err_clear_summary();
    hover(at, "shift");
    press(1);
    ASSERT_EQ(view->drag_state, RULER_DRAG_RUNNING);
    session_flush();
    own->kind = CANVAS_RULER_PARALLEL;
    move(POINT{at.x - 10, at.y + 10});
    release(1);
    keys_up("shift");
    ErrorSummary errors;
    err_summary_peek(&errors);
    ASSERT_EQ(errors.count, 1u);
    EXPECT_EQ(errors.category[0], 6);
    own->kind = CANVAS_RULER_STRAIGHT;
    canvas_ruler_rebuild(canvas);
    EXPECT_EQ(active->points[12].x, -60.0) << "the refused drag changed nothing";
    err_clear_summary();
}

namespace {

// Where each ruler's handle is: the canvas ruler's first end, the
// perspective ruler's point 9, the grid's and the symmetric ruler's origin.
Vec2 handle_of(Canvas* c, u32 ruler)
{
    const RulerRecord* r = nullptr;
    switch (ruler) {
    case RULER_VIEW_CANVAS: r = c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE]; return ruler_from_local(r, &r->points[12]);
    case RULER_VIEW_PERS:
        r = c->current_rulers[LAYER_TYPE_PERS - LAYER_TYPE_NGRD]->ruler;
        return ruler_from_local(r, &r->points[9]);
    case RULER_VIEW_GRID: r = c->current_rulers[LAYER_TYPE_GRID - LAYER_TYPE_NGRD]->ruler; break;
    default: r = c->current_rulers[LAYER_TYPE_SYMM - LAYER_TYPE_NGRD]->ruler; break;
    }
    return Vec2{r->origin_x, r->origin_y};
}

} // namespace

// Each ruler shown alone, under every set of held keys: the hover asks for
// its hit test and highlights its handle only under the keys its ruler
// needs (Shift alone for the canvas ruler and the grid, Ctrl or Alt for the
// perspective and symmetric rulers, Ctrl with Alt for the grid only), and a
// drag from the handle with those keys held moves it as one step; with no
// key held, or other keys, the same press and drag changes nothing.
TEST_F(RulerEditView, EachRulerAnswersOnlyItsKeysAndAPlainPressNeverEdits)
{
    RulerRecord* own = straight_canvas_ruler();
    ASSERT_NE(own, nullptr);
    Layer* grid = add_ruler(LAYER_TYPE_GRID, 3);
    Layer* symm = add_ruler(LAYER_TYPE_SYMM, 0);
    Layer* pers = add_ruler(LAYER_TYPE_PERS, 2);
    ASSERT_TRUE(grid && symm && pers);
    grid->ruler->origin_x = grid->ruler->origin_copy_x = 80;
    grid->ruler->origin_y = grid->ruler->origin_copy_y = 80;
    symm->ruler->origin_x = symm->ruler->origin_copy_x = 300;
    symm->ruler->origin_y = symm->ruler->origin_copy_y = 230;
    pers->ruler->origin_x = pers->ruler->origin_copy_x = 300;
    pers->ruler->origin_y = pers->ruler->origin_copy_y = 60;
    pers->ruler->points[9] = Vec2{40, 40};
    Layer* layer_of[RULER_VIEW_COUNT] = {nullptr, pers, grid, symm};
    const u32 hit_of[RULER_VIEW_COUNT] = {HIT_CANVAS_RULER, HIT_PERS_RULER, HIT_PERS_GRID, HIT_SYMM_RULER};
    const u32 request_of[RULER_VIEW_COUNT] = {RULER_HIT_REQUEST_CANVAS, RULER_HIT_REQUEST_PERS,
                                              RULER_HIT_REQUEST_GRID, RULER_HIT_REQUEST_SYMM};
    const u32 bits_of[RULER_VIEW_COUNT] = {0x70000, 0x300000, 0xF000000, 0x30000000};
    const u32 edit_of[RULER_VIEW_COUNT] = {BK_CANVAS_RULER_EDIT, BK_PERS_RULER_EDIT, BK_PERS_GRID_EDIT,
                                           BK_SYMM_RULER_EDIT};
    struct Case {
        u32 ruler;
        const char* keys;
        u32 highlight; // 0: the ruler does not answer
    } cases[] = {
        {RULER_VIEW_CANVAS, "", 0},          {RULER_VIEW_CANVAS, "shift", 0x10000},
        {RULER_VIEW_CANVAS, "ctrl", 0x20000}, {RULER_VIEW_CANVAS, "alt", 0x40000},
        {RULER_VIEW_CANVAS, "ctrl+alt", 0},  {RULER_VIEW_PERS, "", 0},
        {RULER_VIEW_PERS, "shift", 0},       {RULER_VIEW_PERS, "ctrl", 0x100000},
        {RULER_VIEW_PERS, "alt", 0x200000},  {RULER_VIEW_PERS, "ctrl+alt", 0},
        {RULER_VIEW_GRID, "", 0},            {RULER_VIEW_GRID, "shift", 0x1000000},
        {RULER_VIEW_GRID, "ctrl", 0x2000000}, {RULER_VIEW_GRID, "alt", 0x4000000},
        {RULER_VIEW_GRID, "ctrl+alt", 0x8000000}, {RULER_VIEW_SYMM, "", 0},
        {RULER_VIEW_SYMM, "shift", 0},       {RULER_VIEW_SYMM, "ctrl", 0x10000000},
        {RULER_VIEW_SYMM, "alt", 0x20000000}, {RULER_VIEW_SYMM, "ctrl+alt", 0},
    };
    const double scale = view->transform.inv_scale;
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "ruler " << k.ruler << " keys '" << k.keys << "'");
        show_canvas_ruler(k.ruler == RULER_VIEW_CANVAS);
        for (u32 r = RULER_VIEW_PERS; r < RULER_VIEW_COUNT; r++) layer_of[r]->visible = r == k.ruler;
        settle();
        const Vec2 before = handle_of(canvas, k.ruler);
        const POINT at = screen_of(before.x, before.y);
        // The pointer comes from elsewhere so that the hover is new.
        move(POINT{at.x - 70, at.y - 50});
        hover(at, k.keys);
        if (HasFatalFailure()) return;
        EXPECT_EQ(view->ptrstate.hit_flags & 0xF000, k.highlight ? request_of[k.ruler] : 0u);
        EXPECT_EQ(view->ptrstate.overlay_flags & bits_of[k.ruler], k.highlight);
        EXPECT_EQ(view->ptrstate.hit_source, k.highlight ? hit_of[k.ruler] : (u32)HIT_NONE);
        const u64 steps_before = steps();
        press(1);
        EXPECT_EQ(view->behaviour_kind == edit_of[k.ruler], k.highlight != 0);
        drag_steps(at, 4, 5, 3);
        release(1);
        keys_up(k.keys);
        if (HasFatalFailure()) return;
        const Vec2 after = handle_of(canvas, k.ruler);
        if (k.highlight) {
            EXPECT_NEAR(after.x, before.x + 20 * scale, 1e-6);
            EXPECT_NEAR(after.y, before.y + 12 * scale, 1e-6);
            EXPECT_EQ(steps(), steps_before + 1);
            undo();
            const Vec2 back = handle_of(canvas, k.ruler);
            EXPECT_EQ(back.x, before.x);
            EXPECT_EQ(back.y, before.y);
        } else {
            EXPECT_EQ(after.x, before.x) << "the press did not edit";
            EXPECT_EQ(after.y, before.y);
            EXPECT_EQ(steps(), steps_before);
        }
    }
}

// With every ruler shown only the first of the order canvas ruler, grid,
// symmetric ruler, perspective ruler answers the held keys: Ctrl over the
// perspective ruler's handle edits it only once the three before it are
// hidden.
TEST_F(RulerEditView, OnlyTheFirstShownRulerAnswers)
{
    straight_canvas_ruler();
    Layer* grid = add_ruler(LAYER_TYPE_GRID, 3);
    Layer* symm = add_ruler(LAYER_TYPE_SYMM, 0);
    Layer* pers = add_ruler(LAYER_TYPE_PERS, 2);
    ASSERT_TRUE(grid && symm && pers);
    grid->ruler->origin_x = grid->ruler->origin_copy_x = 80;
    grid->ruler->origin_y = grid->ruler->origin_copy_y = 80;
    symm->ruler->origin_x = symm->ruler->origin_copy_x = 300;
    symm->ruler->origin_y = symm->ruler->origin_copy_y = 230;
    pers->ruler->origin_x = pers->ruler->origin_copy_x = 300;
    pers->ruler->origin_y = pers->ruler->origin_copy_y = 60;
    pers->ruler->points[9] = Vec2{40, 40};
    settle();
    const POINT at = screen_of(340, 100);
    struct Step {
        const char* hide; // what is hidden before this step
        u32 request;
    } steps_[] = {{"", RULER_HIT_REQUEST_CANVAS},
                  {"canvas ruler", RULER_HIT_REQUEST_GRID},
                  {"grid", RULER_HIT_REQUEST_SYMM},
                  {"symmetric ruler", RULER_HIT_REQUEST_PERS}};
    for (const Step& k : steps_) {
        SCOPED_TRACE(k.hide);
        if (k.request == RULER_HIT_REQUEST_GRID) show_canvas_ruler(false);
        if (k.request == RULER_HIT_REQUEST_SYMM) grid->visible = 0;
        if (k.request == RULER_HIT_REQUEST_PERS) symm->visible = 0;
        settle();
        move(POINT{at.x - 70, at.y - 50});
        hover(at, "ctrl");
        if (HasFatalFailure()) return;
        EXPECT_EQ(view->ptrstate.hit_flags & 0xF000, k.request);
        const bool pers_answers = k.request == RULER_HIT_REQUEST_PERS;
        EXPECT_EQ(view->ptrstate.hit_source, pers_answers ? (u32)HIT_PERS_RULER : (u32)HIT_NONE);
        const u64 steps_before = steps();
        press(1);
        move(POINT{at.x + 10, at.y + 10});
        release(1);
        keys_up("ctrl");
        if (HasFatalFailure()) return;
        EXPECT_EQ(steps(), steps_before + (pers_answers ? 1 : 0));
        EXPECT_EQ(pers->ruler->points[9].x == 40.0, !pers_answers);
    }
}

// The canvas ruler's menu (Shift alone reaches it): a straight ruler offers
// the pivot entries of the perspective ruler's enabled points and runs the
// chosen one, which moves its pivot onto that point; an entry of a point
// that is not enabled is grey and choosing it runs nothing; "Lock Pivot"
// shows the lock as a check, and a locked pivot still moves.
TEST_F(RulerEditView, CanvasRulerMenuOffersThePivotsOfEnabledPoints)
{
    straight_canvas_ruler();
    Layer* pers = add_ruler(LAYER_TYPE_PERS, 3);
    ASSERT_NE(pers, nullptr);
    RulerRecord* p = pers->ruler;
    p->origin_x = p->origin_copy_x = 300;
    p->origin_y = p->origin_copy_y = 60;
    // Three finite vanishing points, all enabled.
    const Vec2 vp[3] = {{-250, 20}, {80, 10}, {0, 200}};
    for (u32 i = 0; i < 3; i++) {
        p->points[i] = vp[i];
        p->point_flags[i] = 1;
    }
    settle();
    const RulerRecord* active = canvas->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
    const POINT end = screen_of(140, 150);
    const u32 G = MENU_ENTRY_DISABLED, K = MENU_ENTRY_CHECKED;
    const std::vector<u32> ids = {0x20321, 0x20163, 0x20164, 0x20165, 0x20166, 0x20167};

    // Cancel, green, blue: the blue point (380, 70) becomes the pivot.
    u64 before = steps();
    menu_at(end, "shift", BK_CANVAS_RULER_MENU, "Down Down Down Return");
    ASSERT_EQ(g_menus_opened, 1);
    EXPECT_EQ(g_menu.ids, ids);
    EXPECT_EQ(g_menu.states, (std::vector<u32>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(active->origin_x, 380.0);
    EXPECT_EQ(active->origin_y, 70.0);
    EXPECT_EQ(steps(), before + 1);
    undo();
    EXPECT_EQ(active->origin_x, 200.0);

    // Blue disabled and red at infinity: their entries are grey, and
    // Return on blue leaves the menu open until Escape; nothing runs.
    p->detection = 0x5;
    p->point_flags[2] = 0;
    before = steps();
    menu_at(end, "shift", BK_CANVAS_RULER_MENU, "Down Down Down Return", true);
    ASSERT_EQ(g_menus_opened, 2);
    EXPECT_EQ(g_menu.states, (std::vector<u32>{0, 0, G, G, 0, 0}));
    EXPECT_EQ(active->origin_x, 200.0);
    EXPECT_EQ(steps(), before);

    // "Lock Pivot" (the fifth entry) locks it; the next menu shows it
    // checked, and green moves the locked pivot onto the green point
    // (-250, 20) from (300, 60), where it stays locked.
    menu_at(end, "shift", BK_CANVAS_RULER_MENU, "Down Down Down Down Down Return");
    ASSERT_EQ(g_menus_opened, 3);
    EXPECT_EQ(active->blocks[RULER_BLOCK_LINES].lock, 1);
    EXPECT_EQ(active->origin_x, 200.0) << "the lock brought back the undone pivot";
    EXPECT_EQ(active->origin_y, 150.0);
    before = steps();
    menu_at(end, "shift", BK_CANVAS_RULER_MENU, "Down Down Return");
    ASSERT_EQ(g_menus_opened, 4);
    EXPECT_EQ(g_menu.states, (std::vector<u32>{0, 0, G, G, K, 0}));
    EXPECT_EQ(active->origin_x, 50.0);
    EXPECT_EQ(active->origin_y, 80.0);
    EXPECT_EQ(active->blocks[RULER_BLOCK_LINES].lock, 1);
    EXPECT_EQ(steps(), before + 1);
}

// The perspective ruler's menu: the point locks are check items for the
// points the ruler has (red grey with two), and the chosen one toggles
// that point's lock as one step; "Lock All Vanishing Point" locks both.
TEST_F(RulerEditView, PerspectiveRulerMenuLocksThePointsItHas)
{
    Layer* l = add_ruler(LAYER_TYPE_PERS, 2);
    ASSERT_NE(l, nullptr);
    RulerRecord* r = l->ruler;
    r->origin_x = r->origin_copy_x = 100;
    r->origin_y = r->origin_copy_y = 100;
    r->points[9] = Vec2{60, 40};
    settle();
    const POINT at = screen_of(160, 140);
    const u32 G = MENU_ENTRY_DISABLED, K = MENU_ENTRY_CHECKED;
    // Cancel, all, green, blue.
    u64 before = steps();
    menu_at(at, "ctrl", BK_PERS_RULER_MENU, "Down Down Down Down Return");
    ASSERT_EQ(g_menus_opened, 1);
    EXPECT_EQ(g_menu.ids, (std::vector<u32>{0x20321, 0x201EA, 0x201E7, 0x201E8, 0x201E9, 0x201F0}));
    // The probe reads check marks, not the check-item type.
    EXPECT_EQ(g_menu.states, (std::vector<u32>{0, 0, 0, 0, G, 0}));
    EXPECT_EQ(r->locks[1], 1);
    EXPECT_EQ(r->locks[0], 0);
    EXPECT_EQ(steps(), before + 1);
    // Alt reaches it too; "Lock All" locks the green point as well.
    menu_at(at, "alt", BK_PERS_RULER_MENU, "Down Down Return");
    ASSERT_EQ(g_menus_opened, 2);
    EXPECT_EQ(g_menu.states, (std::vector<u32>{0, 0, 0, K, G, 0}));
    EXPECT_EQ(r->locks[0], 1);
    EXPECT_EQ(r->locks[1], 1);
    undo();
    undo();
    EXPECT_EQ(r->locks[0] + r->locks[1], 0);
}

// The grid's menu, reached with Shift alone: the plane fits are grey while
// the perspective ruler has one point, and a grey fit chosen runs nothing;
// with two points they are enabled. "Lock All Vanishing Point" is a check
// item that locks the grid, whose handle then no longer answers. The ground
// fit chosen from the menu lays the grid on the ruler's far, right, near
// and left corners as one step and locks it.
TEST_F(RulerEditView, GridMenuLocksAndFitsTheGrid)
{
    Layer* pers = add_ruler(LAYER_TYPE_PERS, 1);
    Layer* grid = add_ruler(LAYER_TYPE_GRID, 3);
    ASSERT_TRUE(pers && grid);
    pers->ruler->origin_x = pers->ruler->origin_copy_x = 350;
    pers->ruler->origin_y = pers->ruler->origin_copy_y = 250;
    RulerRecord* g = grid->ruler;
    g->origin_x = g->origin_copy_x = 120;
    g->origin_y = g->origin_copy_y = 90;
    settle();
    const POINT at = screen_of(120, 90);
    const u32 G = MENU_ENTRY_DISABLED, K = MENU_ENTRY_CHECKED;
    const std::vector<u32> ids = {0x20321, 0x201EB, 0x201EC, 0x201ED, 0x201EA, 0x201F0};
    // A grey fit chosen runs nothing.
    u64 before = steps();
    menu_at(at, "shift", BK_PERS_GRID_MENU, "Down Down Return", true);
    ASSERT_EQ(g_menus_opened, 1);
    EXPECT_EQ(g_menu.ids, ids);
    EXPECT_EQ(g_menu.states, (std::vector<u32>{0, G, G, G, 0, 0}));
    EXPECT_EQ(steps(), before);

    // A ruler of two points, its handles about (200, 150): the fits are
    // enabled; the lock entry locks the grid.
    RulerRecord* p = pers->ruler;
    perspective_ruler_init(nullptr, p, pers->id, 2);
    p->origin_x = p->origin_copy_x = 200.5;
    p->origin_y = p->origin_copy_y = 100.5;
    perspective_ruler_update(canvas, p);
    menu_at(at, "shift", BK_PERS_GRID_MENU, "Down Down Down Down Down Return");
    ASSERT_EQ(g_menus_opened, 2);
    EXPECT_EQ(g_menu.states, (std::vector<u32>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(g->locks[2], 1);
    EXPECT_EQ(steps(), before + 1);
    // The locked grid's handle no longer answers: no menu, no edit.
    hover(at, "shift");
    EXPECT_EQ(view->ptrstate.hit_source, (u32)HIT_NONE);
    press(3);
    release_right_no_menu();
    keys_up("shift");
    EXPECT_EQ(g_menus_opened, 2);
    undo();
    EXPECT_EQ(g->locks[2], 0);

    // The ground fit (the fourth entry).
    const RulerRecord unfitted = *g;
    menu_at(at, "shift", BK_PERS_GRID_MENU, "Down Down Down Down Return");
    ASSERT_EQ(g_menus_opened, 3);
    EXPECT_EQ(g_menu.states, (std::vector<u32>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(steps(), before + 2);
    EXPECT_EQ(g->locks[2], 1);
    EXPECT_EQ(g->origin_x, 200.5);
    const i32 corner_of[4] = {14, 10, 11, 9}; // far, right, near, left
    for (int i = 0; i < 4; i++) {
        const Vec2 a = ruler_from_local(g, &g->points[12 + i]);
        const Vec2 b = ruler_from_local(p, &p->points[corner_of[i]]);
        EXPECT_NEAR(a.x, b.x, 1e-6) << "P" << 12 + i;
        EXPECT_NEAR(a.y, b.y, 1e-6) << "P" << 12 + i;
    }
    undo();
    EXPECT_EQ(g->origin_x, 120.0);
    EXPECT_EQ(memcmp(&g->points[12], &unfitted.points[12], 4 * sizeof(Vec2)), 0);
    EXPECT_EQ(g->locks[2], 0);
    // Unlocked again, the grid's menu shows its lock unchecked.
    menu_at(at, "shift", BK_PERS_GRID_MENU, "Escape");
    ASSERT_EQ(g_menus_opened, 4);
    EXPECT_EQ(g_menu.states[4] & K, 0u);
}

// An Ellipse canvas ruler's menu (Shift on a corner): with a perspective
// ruler of one point at (300, 60) its three plane fits are offered, and the
// ground fit (the fourth entry) chosen with the keys lays the quadrilateral
// in that ruler's frame on the fixed ground shape, locked, as one step that
// undo takes back.
TEST_F(RulerEditView, EllipseRulerMenuFitsTheRulerToTheGround)
{
    RulerRecord* own = canvas->canvas_rulers[CANVAS_RULER_SLOT_OWN];
    ASSERT_NE(own, nullptr);
    own->kind = CANVAS_RULER_ELLIPSE;
    own->visible = 1;
    own->origin_x = own->origin_copy_x = 200;
    own->origin_y = own->origin_copy_y = 150;
    const Vec2 square[4] = {{-80, -60}, {80, -60}, {80, 60}, {-80, 60}};
    for (u32 i = 0; i < 4; i++) own->points[12 + i] = square[i];
    canvas_ruler_block_save(own);
    canvas_ruler_rebuild(canvas);
    Layer* pers = add_ruler(LAYER_TYPE_PERS, 1);
    ASSERT_NE(pers, nullptr);
    pers->ruler->origin_x = pers->ruler->origin_copy_x = 300;
    pers->ruler->origin_y = pers->ruler->origin_copy_y = 60;
    settle();
    const RulerRecord* active = canvas->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
    const POINT corner = screen_of(120, 90);
    const std::vector<u32> ids = {0x20321, 0x201EB, 0x201EC, 0x201ED, 0x201EA, 0x20167};

    const u64 before = steps();
    menu_at(corner, "shift", BK_CANVAS_RULER_MENU, "Down Down Down Down Return");
    ASSERT_EQ(g_menus_opened, 1);
    EXPECT_EQ(g_menu.ids, ids);
    EXPECT_EQ(g_menu.states, (std::vector<u32>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(active->origin_x, 300.0);
    EXPECT_EQ(active->origin_y, 60.0);
    const Vec2 ground[4] = {{-200, 200}, {-100, 100}, {100, 100}, {200, 200}};
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(active->points[12 + i].x, ground[i].x) << "corner " << i;
        EXPECT_EQ(active->points[12 + i].y, ground[i].y) << "corner " << i;
    }
    EXPECT_EQ(active->blocks[RULER_BLOCK_QUAD].lock, 1);
    EXPECT_EQ(active->valid, 1);
    EXPECT_EQ(active->ellipse.valid, 1) << "no ellipse in the fitted trapezoid";
    undo();
    EXPECT_EQ(active->origin_x, 200.0);
    EXPECT_EQ(active->origin_y, 150.0);
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(active->points[12 + i].x, square[i].x) << "corner " << i << " after undo";
    EXPECT_EQ(active->blocks[RULER_BLOCK_QUAD].lock, 0);
}
