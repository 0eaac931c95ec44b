// Rulers edited in a real view with the real pointer and keys: a handle
// answers only while the modifiers its ruler needs are held, a drag moves it
// from the state at the press as one undoable step, a locked layer's ruler
// is left alone, and the context menu shows its entries' states and runs
// the chosen one.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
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
#include "view/rulerbeh.h"
#include "view/tests/support/sessionview.h"
#include "view/viewxform.h"
#include "view/viewrecord.h"

namespace {

#define xdo(...) viewtest_xdo(120, __VA_ARGS__)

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

struct RulerEditView : SessionViewFixture {
    void SetUp() override
    {
        ruler_layer_services_install();
        ruler_history_services_install();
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
        xdo("keyup ctrl keyup shift keyup alt");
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
        history_tables_term();
        ruler_view_shell = {};
        ruler_menu_probe = nullptr;
        layerop_ruler_services = nullptr;
        layer_ruler_services = nullptr;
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
    void settle()
    {
        for (int i = 0; i < 6; i++) {
            session_drain_replies();
            viewtest_pump(15);
        }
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
    // Hovers over the point with the keys held (xdotool key names).
    void hover(POINT p, const char* keys)
    {
        if (*keys) {
            ASSERT_TRUE(xdo("keydown %s", keys));
        }
        ASSERT_TRUE(xdo("mousemove %ld %ld", p.x + 3, p.y));
        ASSERT_TRUE(xdo("mousemove %ld %ld", p.x, p.y));
        settle();
    }
    void undo()
    {
        session_run_sync([](Session* s) { history_undo_step((Canvas*)s->object); }, nullptr, nullptr, canvas,
                         nullptr);
        settle();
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
        if (*k.keys && k.hit == HIT_NONE) {
            ASSERT_TRUE(xdo("keyup %s", k.keys));
        }
    }
    // Ctrl stays held: the press edits the point.
    EXPECT_EQ(view->ptrstate.overlay_flags & 0x300000, 0x100000u);
    const double scale = view->transform.inv_scale;
    ASSERT_TRUE(xdo("mousedown 1"));
    EXPECT_EQ(view->behaviour_kind, (u32)BK_PERS_RULER_EDIT);
    EXPECT_EQ(view->drag_state, RULER_DRAG_RUNNING);
    for (int i = 1; i <= 4; i++) ASSERT_TRUE(xdo("mousemove %ld %ld", at.x + 5 * i, at.y + 3 * i));
    ASSERT_TRUE(xdo("mouseup 1 keyup ctrl"));
    settle();
    EXPECT_NEAR(r->points[9].x, 60 + 20 * scale, 1e-6);
    EXPECT_NEAR(r->points[9].y, 40 + 12 * scale, 1e-6);
    EXPECT_EQ(r->points[10].x, -60.0) << "only the hit point moves";
    undo();
    EXPECT_EQ(r->points[9].x, 60.0);
    EXPECT_EQ(r->points[9].y, 40.0);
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
    ASSERT_TRUE(xdo("mousedown 1 mousemove %ld %ld mouseup 1", at.x + 30, at.y + 30));
    ASSERT_TRUE(xdo("mousemove %ld %ld mousedown 3 mouseup 3", at.x, at.y));
    ASSERT_TRUE(xdo("keyup ctrl"));
    settle();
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
    ASSERT_TRUE(xdo("mousedown 3"));
    EXPECT_EQ(view->behaviour_kind, (u32)BK_SYMM_RULER_MENU);
    EXPECT_EQ(g_menus_opened, 0) << "the menu waits for the release";
    // The menu is modal: the keys that choose "Pixel Boundary" follow the
    // release in the same input run.
    ASSERT_TRUE(xdo("keyup ctrl"));
    ASSERT_TRUE(xdo("mouseup 3 sleep 0.6 key Down Down Down Return"));
    settle();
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
    ASSERT_TRUE(xdo("mousedown 1"));
    EXPECT_EQ(view->behaviour_kind, (u32)BK_CANVAS_RULER_EDIT);
    for (int i = 1; i <= 3; i++) ASSERT_TRUE(xdo("mousemove %ld %ld", at.x - 4 * i, at.y + 6 * i));
    ASSERT_TRUE(xdo("mouseup 1 keyup shift"));
    settle();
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
    ASSERT_TRUE(xdo("mousedown 1"));
    ASSERT_EQ(view->drag_state, RULER_DRAG_RUNNING);
    session_flush();
    own->kind = CANVAS_RULER_PARALLEL;
    ASSERT_TRUE(xdo("mousemove %ld %ld", at.x - 10, at.y + 10));
    ASSERT_TRUE(xdo("mouseup 1 keyup shift"));
    settle();
    ErrorSummary errors;
    err_summary_peek(&errors);
    ASSERT_EQ(errors.count, 1u);
    EXPECT_EQ(errors.category[0], 6);
    own->kind = CANVAS_RULER_STRAIGHT;
    canvas_ruler_rebuild(canvas);
    EXPECT_EQ(active->points[12].x, -60.0) << "the refused drag changed nothing";
    err_clear_summary();
}
