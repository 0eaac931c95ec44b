// Which ruler the held modifiers prepare and how, what a press over a
// ruler's handle becomes, and the entries and states of the rulers' context
// menus, on a canvas whose rulers are shown, hidden or locked at will.
#include <gtest/gtest.h>

#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "toolkit/menu.h"
#include "view/rulerbeh.h"
#include "view/viewrecord.h"

namespace {

bool g_shown[RULER_VIEW_COUNT];
bool g_locked[RULER_VIEW_COUNT];
bool g_ignore_rulers, g_ignore_symmetry, g_grid_host;

template <u32 R> bool shown(Canvas*) { return g_shown[R]; }
template <u32 R> bool locked(Canvas*) { return g_locked[R]; }
template <u32 R> RulerEditOps ops()
{
    RulerEditOps o = {};
    o.shown = shown<R>;
    o.locked = locked<R>;
    return o;
}

struct RulerBehaviour : ::testing::Test {
    Canvas canvas = {};
    ViewRecord view = {};
    RulerRecord own = {}, active = {}, pers = {}, grid = {}, symm = {};
    Layer pers_layer = {}, grid_layer = {}, symm_layer = {};
    void SetUp() override
    {
        for (u32 i = 0; i < RULER_VIEW_COUNT; i++) g_shown[i] = g_locked[i] = false;
        g_ignore_rulers = g_ignore_symmetry = g_grid_host = false;
        ruler_view_shell = {};
        ruler_view_shell.rulers[RULER_VIEW_CANVAS] = ops<RULER_VIEW_CANVAS>();
        ruler_view_shell.rulers[RULER_VIEW_PERS] = ops<RULER_VIEW_PERS>();
        ruler_view_shell.rulers[RULER_VIEW_GRID] = ops<RULER_VIEW_GRID>();
        ruler_view_shell.rulers[RULER_VIEW_SYMM] = ops<RULER_VIEW_SYMM>();
        ruler_view_shell.ruler_ignored = [] { return g_ignore_rulers; };
        ruler_view_shell.symmetry_ignored = [] { return g_ignore_symmetry; };
        ruler_view_shell.snap_grid = [](Canvas*) { return g_grid_host; };
        canvas.canvas_rulers[CANVAS_RULER_SLOT_OWN] = &own;
        canvas.canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] = &active;
        view.canvas = &canvas;
        auto layer = [](Layer& l, RulerRecord& r, u32 type) {
            l.type = type;
            l.ruler = &r;
            r.layer_type = type;
        };
        layer(pers_layer, pers, LAYER_TYPE_PERS);
        layer(grid_layer, grid, LAYER_TYPE_GRID);
        layer(symm_layer, symm, LAYER_TYPE_SYMM);
    }
    void TearDown() override { ruler_view_shell = {}; }
    ToolPointerState prepared(u32 position)
    {
        ToolPointerState s = {};
        s.modifier_position = position;
        ptrstate_prepare_rulers(&view, nullptr, &s, 0);
        return s;
    }
    void make_current(Layer& l) { canvas.current_rulers[l.type - LAYER_TYPE_NGRD] = &l; }
    struct Menu {
        std::vector<u32> ids, states;
    };
    Menu menu(u32 ruler)
    {
        u32 ids[RULER_MENU_MAX], states[RULER_MENU_MAX];
        const u32 n = ruler_menu_entries(&canvas, ruler, ids, states);
        Menu m;
        for (u32 i = 0; i < n; i++) {
            m.ids.push_back(ids[i]);
            m.states.push_back(states[i]);
        }
        return m;
    }
};

constexpr u32 S = MODPOS_SHIFT, C = MODPOS_CTRL, A = MODPOS_ALT;

} // namespace

// Each ruler alone, shown and unlocked, under every modifier position: the
// hit request and the handle bits it asks for.
TEST_F(RulerBehaviour, ModifiersPrepareEachRulerByItsRule)
{
    struct Case {
        u32 ruler, position, request, overlay;
    } cases[] = {
        // Canvas ruler: Shift alone is enough; Ctrl+Alt neither hits nor highlights.
        {RULER_VIEW_CANVAS, 0, 0, 0},
        {RULER_VIEW_CANVAS, S, 0x1000, 0x10000},
        {RULER_VIEW_CANVAS, C, 0x1000, 0x20000},
        {RULER_VIEW_CANVAS, C | S, 0x1000, 0x20000},
        {RULER_VIEW_CANVAS, A, 0x1000, 0x40000},
        {RULER_VIEW_CANVAS, C | A, 0, 0},
        // Perspective ruler: Ctrl or Alt alone.
        {RULER_VIEW_PERS, S, 0, 0},
        {RULER_VIEW_PERS, C, 0x2000, 0x100000},
        {RULER_VIEW_PERS, A | S, 0x2000, 0x200000},
        {RULER_VIEW_PERS, C | A, 0, 0},
        // Perspective grid: any modifier, Ctrl+Alt too.
        {RULER_VIEW_GRID, 0, 0, 0},
        {RULER_VIEW_GRID, S, 0x4000, 0x1000000},
        {RULER_VIEW_GRID, C, 0x4000, 0x2000000},
        {RULER_VIEW_GRID, A, 0x4000, 0x4000000},
        {RULER_VIEW_GRID, C | A | S, 0x4000, 0x8000000},
        // Symmetric ruler: Ctrl or Alt alone.
        {RULER_VIEW_SYMM, S, 0, 0},
        {RULER_VIEW_SYMM, C, 0x8000, 0x10000000},
        {RULER_VIEW_SYMM, A, 0x8000, 0x20000000},
        {RULER_VIEW_SYMM, C | A, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "ruler " << k.ruler << " position " << k.position);
        for (u32 i = 0; i < RULER_VIEW_COUNT; i++) g_shown[i] = i == k.ruler;
        const ToolPointerState s = prepared(k.position);
        EXPECT_EQ(s.hit_flags, k.request);
        EXPECT_EQ(s.overlay_flags, k.overlay);
    }
}

// Only the first shown ruler of the order canvas ruler, grid, symmetric,
// perspective is prepared, even when that one is locked or suspended.
TEST_F(RulerBehaviour, OnlyTheFirstShownRulerIsPrepared)
{
    for (bool& s : g_shown) s = true;
    EXPECT_EQ(prepared(C).hit_flags, 0x1000u);
    g_shown[RULER_VIEW_CANVAS] = false;
    EXPECT_EQ(prepared(C).hit_flags, 0x4000u);
    g_shown[RULER_VIEW_GRID] = false;
    EXPECT_EQ(prepared(C).hit_flags, 0x8000u);
    g_shown[RULER_VIEW_SYMM] = false;
    EXPECT_EQ(prepared(C).hit_flags, 0x2000u);
    // A locked first ruler blocks the later ones.
    g_shown[RULER_VIEW_SYMM] = true;
    g_locked[RULER_VIEW_SYMM] = true;
    EXPECT_EQ(prepared(C).hit_flags, 0u);
    // Suspended symmetry stops the symmetric ruler; suspended rulers stop
    // the perspective ruler but not the symmetric one.
    g_locked[RULER_VIEW_SYMM] = false;
    g_ignore_symmetry = true;
    EXPECT_EQ(prepared(C).hit_flags, 0u);
    g_ignore_symmetry = false;
    g_ignore_rulers = true;
    EXPECT_EQ(prepared(C).hit_flags, 0x8000u);
    g_shown[RULER_VIEW_SYMM] = false;
    EXPECT_EQ(prepared(C).hit_flags, 0u);
}

// A press over a handle: left edits, right opens the menu, middle does
// nothing; a hidden or locked ruler keeps the tool's kind.
TEST_F(RulerBehaviour, PressOverAHandleBecomesTheRulersKind)
{
    const u32 tool_kind = BK_STROKE_BRUSH;
    struct Case {
        u32 hit, button;
        bool shown, locked;
        u32 want;
    } cases[] = {
        {HIT_CANVAS_RULER, BUTTON_LEFT, true, false, BK_CANVAS_RULER_EDIT},
        {HIT_CANVAS_RULER, BUTTON_RIGHT, true, false, BK_CANVAS_RULER_MENU},
        {HIT_PERS_RULER, BUTTON_LEFT, true, false, BK_PERS_RULER_EDIT},
        {HIT_PERS_GRID, BUTTON_RIGHT, true, false, BK_PERS_GRID_MENU},
        {HIT_SYMM_RULER, BUTTON_LEFT, true, false, BK_SYMM_RULER_EDIT},
        {HIT_SYMM_RULER, BUTTON_MIDDLE, true, false, 0},
        {HIT_SYMM_RULER, BUTTON_LEFT, true, true, tool_kind},
        {HIT_PERS_GRID, BUTTON_RIGHT, false, false, tool_kind},
        {HIT_TEXT_FRAME, BUTTON_LEFT, true, false, tool_kind},
        {HIT_NONE, BUTTON_MIDDLE, true, false, tool_kind},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "hit " << k.hit << " button " << k.button);
        for (u32 i = 0; i < RULER_VIEW_COUNT; i++) {
            g_shown[i] = k.shown;
            g_locked[i] = k.locked;
        }
        view.ptrstate.hit_source = k.hit;
        EXPECT_EQ(behaviour_ruler_override(&view, k.button, tool_kind), k.want);
    }
}

// A hidden ruler's menu kind does not open a menu: the begin leaves the
// drag state, and a locked layer ruler the same; the canvas ruler has no
// layer lock to refuse it.
TEST_F(RulerBehaviour, MenuBeginsOnlyOnAShownUnlockedRuler)
{
    struct Case {
        u32 kind;
        bool shown, locked;
        u32 state;
    } cases[] = {
        {BK_SYMM_RULER_MENU, true, false, RULER_DRAG_PRESSED}, {BK_SYMM_RULER_MENU, true, true, 1},
        {BK_SYMM_RULER_MENU, false, false, 1},                 {BK_CANVAS_RULER_MENU, true, true, RULER_DRAG_PRESSED},
        {BK_PERS_GRID_MENU, false, false, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        for (u32 i = 0; i < RULER_VIEW_COUNT; i++) {
            g_shown[i] = k.shown;
            g_locked[i] = k.locked;
        }
        view.drag_state = 1;
        ToolBehaviour r = {};
        r.kind = k.kind;
        ruler_menu_begin(&view, &r);
        EXPECT_EQ(view.drag_state, k.state);
    }
}

// The canvas ruler's menus by kind: pivot entries need an enabled, finite
// point of their colour on the perspective ruler (red only with three),
// locked pivot or not, as the pivot command does; a grid host greys the
// pivot and lock entries, the lock entries show the lock; the plane fits,
// which
// are not built, are grey.
TEST_F(RulerBehaviour, CanvasRulerMenuStatesFollowThePerspectiveRuler)
{
    const u32 G = MENU_ENTRY_DISABLED, K = MENU_ENTRY_CHECKED;
    active.kind = CANVAS_RULER_STRAIGHT;
    Menu m = menu(RULER_VIEW_CANVAS);
    EXPECT_EQ(m.ids, (std::vector<u32>{0x20321, 0, 0x20163, 0x20164, 0x20165, 0, 0x20166, 0, 0x20167}));
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, G, G, G, 0, 0, 0, 0})) << "no perspective ruler";

    make_current(pers_layer);
    for (u32 i = 0; i < 3; i++) pers.point_flags[i] = 1;
    pers.vanishing_points = 2;
    pers.detection = 0x7 & ~0x2; // blue is not enabled
    m = menu(RULER_VIEW_CANVAS);
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, 0, G, G, 0, 0, 0, 0})) << "green only";
    pers.vanishing_points = 3;
    pers.detection = 7;
    m = menu(RULER_VIEW_CANVAS);
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, 0, 0, 0, 0, 0, 0, 0}));
    pers.point_flags[2] = 0; // red at infinity: no pivot there
    m = menu(RULER_VIEW_CANVAS);
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, 0, 0, G, 0, 0, 0, 0})) << "red at infinity";
    pers.point_flags[2] = 1;
    active.blocks[RULER_BLOCK_LINES].lock = 1;
    m = menu(RULER_VIEW_CANVAS);
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, 0, 0, 0, 0, K, 0, 0})) << "a locked pivot moves all the same";
    g_grid_host = true;
    m = menu(RULER_VIEW_CANVAS);
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, G, G, G, 0, G, 0, 0})) << "a grid host";
    g_grid_host = false;

    active.kind = CANVAS_RULER_CONCENTRIC;
    active.blocks[RULER_BLOCK_QUAD].lock = 1;
    m = menu(RULER_VIEW_CANVAS);
    EXPECT_EQ(m.ids, (std::vector<u32>{0x20321, 0, 0x201EB, 0x201EC, 0x201ED, 0, 0x201EA, 0, 0x20167}));
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, 0, 0, 0, 0, K, 0, 0})) << "the fits on a perspective ruler";
    g_grid_host = true;
    m = menu(RULER_VIEW_CANVAS);
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, G, G, G, 0, G, 0, 0})) << "an ellipse on a grid host";
    g_grid_host = false;
    canvas.current_rulers[LAYER_TYPE_PERS - LAYER_TYPE_NGRD] = nullptr;
    m = menu(RULER_VIEW_CANVAS);
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, G, G, G, 0, K, 0, 0})) << "no perspective ruler to fit to";

    active.kind = CANVAS_RULER_VANISHING;
    EXPECT_EQ(menu(RULER_VIEW_CANVAS).ids, (std::vector<u32>{0x20321, 0, 0x20167}));
}

// The layer rulers' menus: the perspective ruler's point locks are check
// items only for the points it has; the grid's fits are enabled by a
// perspective ruler of two or three points and grey otherwise; the
// symmetric ruler's alignment is a radio pair.
TEST_F(RulerBehaviour, LayerRulerMenusShowLocksFitsAndAlignment)
{
    const u32 G = MENU_ENTRY_DISABLED, K = MENU_ENTRY_CHECKED, X = MENU_ENTRY_CHECKBOX, R = MENU_ENTRY_RADIO;
    make_current(pers_layer);
    pers.vanishing_points = 1;
    Menu m = menu(RULER_VIEW_PERS);
    EXPECT_EQ(m.ids, (std::vector<u32>{0x20321, 0, 0x201EA, 0x201E7, 0x201E8, 0x201E9, 0, 0x201F0}));
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, 0, G, G, G, 0, 0}));
    pers.vanishing_points = 2;
    pers.locks[1] = 1;
    m = menu(RULER_VIEW_PERS);
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, 0, X, X | K, G, 0, 0}));
    pers.vanishing_points = 3;
    pers.locks[2] = 1;
    m = menu(RULER_VIEW_PERS);
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, 0, X, X | K, X | K, 0, 0}));

    make_current(grid_layer);
    grid.locks[2] = 1;
    pers.vanishing_points = 1;
    m = menu(RULER_VIEW_GRID);
    EXPECT_EQ(m.ids, (std::vector<u32>{0x20321, 0, 0x201EB, 0x201EC, 0x201ED, 0, 0x201EA, 0, 0x201F0}));
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, G, G, G, 0, X | K, 0, 0}));
    // The fits need a perspective ruler of two or three points.
    pers.vanishing_points = 2;
    grid.locks[2] = 0;
    m = menu(RULER_VIEW_GRID);
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, 0, 0, 0, 0, X, 0, 0}));
    pers.vanishing_points = 3;
    EXPECT_EQ(menu(RULER_VIEW_GRID).states, (std::vector<u32>{0, 0, 0, 0, 0, 0, X, 0, 0}));
    canvas.current_rulers[LAYER_TYPE_PERS - LAYER_TYPE_NGRD] = nullptr;
    EXPECT_EQ(menu(RULER_VIEW_GRID).states, (std::vector<u32>{0, 0, G, G, G, 0, X, 0, 0})) << "no perspective ruler";

    make_current(symm_layer);
    m = menu(RULER_VIEW_SYMM);
    EXPECT_EQ(m.ids, (std::vector<u32>{0x20321, 0, 0x201EE, 0x201EF, 0, 0x201F0}));
    EXPECT_EQ(m.states, (std::vector<u32>{0, 0, R | K, R, 0, 0}));
    symm.pixel_boundary = 1;
    EXPECT_EQ(menu(RULER_VIEW_SYMM).states, (std::vector<u32>{0, 0, R, R | K, 0, 0}));
}
