// The perspective ruler, colour and brush commands as the menus and keys
// run them: each ruler command changes only the ruler its current layer
// names, as one undoable step; the colour exchange never leaves a colour
// transparent; the density keys set the brush's density.
#include "app/tests/layercmd_fixture.h"

#include <cmath>
#include <cstring>

#include "app/rulercmds.h"
#include "app/toolhooks.h"
#include "brush/params.h"
#include "brush/toolrec.h"
#include "document/ruler_guide.h"
#include "rulers/perspective_grid.h"
#include "rulers/perspective_ruler.h"
#include "rulers/ruler_edit.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"
#include "toolkit/menu.h"
#include "tools/toolcurrent.h"
#include "ui/canvasdialogs.h"
#include "ui/colour.h"
#include "view/rulerbeh.h"

namespace {

struct RulerCommands : LayerCommands {
    Layer* ruler_layer(u32 type, const wchar_t* name, u32 vanishing_points = 3)
    {
        Layer* l = add(nullptr, type, 0, name);
        EXPECT_NE(l, nullptr);
        if (!l || !l->ruler) return nullptr;
        if (type == LAYER_TYPE_PERS || type == LAYER_TYPE_GRID) l->ruler->vanishing_points = vanishing_points;
        canvas_set_current_ruler_layer(c(), type, l);
        return l;
    }
    void make_current(Layer* l) { select({l}, l); }
    RulerRecord* canvas_own() const { return c()->canvas_rulers[CANVAS_RULER_SLOT_OWN]; }
};

} // namespace

// The lock commands: the point locks only with a perspective ruler layer
// current; "Lock All" takes the canvas ruler when it is a vanishing-point
// ruler, whatever layer is current, else the current grid, else the current
// perspective ruler's three points. Each is one step that undo takes back.
TEST_F(RulerCommands, LocksActOnTheRulerTheCurrentLayerNames)
{
    Layer* base = bottom(L"paper");
    Layer* pers = ruler_layer(LAYER_TYPE_PERS, L"pers");
    Layer* grid = ruler_layer(LAYER_TYPE_GRID, L"grid");
    ASSERT_TRUE(pers && grid);
    settle();

    make_current(base);
    u32 before = steps();
    run(0x201E7); // Pers_LockVg
    EXPECT_EQ(pers->ruler->locks[0], 0) << "a normal layer is current";
    EXPECT_EQ(steps(), before);

    make_current(pers);
    run(0x201E8); // Pers_LockVb
    EXPECT_EQ(pers->ruler->locks[1], 1);
    EXPECT_EQ(pers->ruler->locks[0], 0);
    EXPECT_EQ(steps(), before + 1);
    run(0x201EA); // Pers_LockVp: all three
    EXPECT_EQ(pers->ruler->locks[0] + pers->ruler->locks[1] + pers->ruler->locks[2], 3);
    run(0x201EA); // all locked: the toggle unlocks them all
    EXPECT_EQ(pers->ruler->locks[0] + pers->ruler->locks[1] + pers->ruler->locks[2], 0);
    undo();
    EXPECT_EQ(pers->ruler->locks[0] + pers->ruler->locks[1] + pers->ruler->locks[2], 3);
    undo();
    undo();
    EXPECT_EQ(pers->ruler->locks[1], 0);

    // A vanishing-point canvas ruler wins over the current grid.
    make_current(grid);
    canvas_own()->kind = CANVAS_RULER_VANISHING;
    canvas_own()->visible = 1;
    canvas_ruler_rebuild(c());
    run(0x201EA);
    EXPECT_EQ(canvas_own()->blocks[RULER_BLOCK_QUAD].lock, 1);
    EXPECT_EQ(grid->ruler->locks[2], 0);
    canvas_own()->kind = CANVAS_RULER_STRAIGHT;
    canvas_ruler_rebuild(c());
    run(0x201EA);
    EXPECT_EQ(grid->ruler->locks[2], 1);
    EXPECT_EQ(canvas_own()->blocks[RULER_BLOCK_QUAD].lock, 1) << "unchanged";
}

// Alignment and reset of the symmetric ruler, reset of the perspective
// ruler; a fit with no perspective ruler of two points changes nothing.
TEST_F(RulerCommands, AlignResetAndFitOfTheCurrentRuler)
{
    bottom(L"paper");
    Layer* symm = ruler_layer(LAYER_TYPE_SYMM, L"symm");
    Layer* grid = ruler_layer(LAYER_TYPE_GRID, L"grid");
    ASSERT_TRUE(symm && grid);
    settle();
    make_current(symm);
    run(0x201EF); // Pers_PixBoundary
    EXPECT_EQ(symm->ruler->pixel_boundary, 1);
    run(0x201EE); // Pers_PixCenter
    EXPECT_EQ(symm->ruler->pixel_boundary, 0);
    symm->ruler->origin_x = 5;
    symm->ruler->divisions = 7;
    run(0x201F0); // Pers_Reset
    EXPECT_EQ(symm->ruler->origin_x, 64.0) << "back in the middle of the canvas";
    EXPECT_EQ(symm->ruler->divisions, 1);
    EXPECT_EQ(symm->ruler->owner_layer_id, symm->id);
    undo();
    EXPECT_EQ(symm->ruler->divisions, 7);

    make_current(grid);
    const u32 before = steps();
    run(0x201EB); // Pers_FitVg
    EXPECT_EQ(steps(), before);
    grid->ruler->origin_x = 9;
    run(0x201F0);
    EXPECT_EQ(grid->ruler->origin_x, 0.0);
    EXPECT_EQ(grid->ruler->vanishing_points, 3u) << "the reset keeps the grid's kind";
}

namespace {

// The grid as the fit leaves it and the history brings it back: frame,
// corners of both faces, vanishing points, centres, validity and lock.
void expect_same_grid(const RulerRecord& a, const RulerRecord& b)
{
    EXPECT_EQ(a.origin_x, b.origin_x);
    EXPECT_EQ(a.origin_y, b.origin_y);
    EXPECT_EQ(a.angle, b.angle);
    for (int i : {0, 1, 2, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}) {
        EXPECT_EQ(a.points[i].x, b.points[i].x) << "P" << i;
        EXPECT_EQ(a.points[i].y, b.points[i].y) << "P" << i;
    }
    for (int i = 0; i < 3; i++) EXPECT_EQ(a.point_flags[i], b.point_flags[i]) << "flag of P" << i;
    EXPECT_EQ(a.valid, b.valid);
    EXPECT_EQ(a.locks[2], b.locks[2]);
}

} // namespace

// Fitting the current grid to the perspective ruler's ground: one step that
// puts the grid's corners on the ruler's far, right, near and left corners
// and locks it; undo brings the grid back as it was and redo the fit. A
// ruler of one point, or of two whose handles make no face, leaves the grid
// alone and makes no step.
TEST_F(RulerCommands, FitLaysTheGridOnTheRulersGround)
{
    bottom(L"paper");
    Layer* pers = ruler_layer(LAYER_TYPE_PERS, L"pers", 2);
    Layer* grid = ruler_layer(LAYER_TYPE_GRID, L"grid", 2);
    ASSERT_TRUE(pers && grid);
    settle();
    RulerRecord* p = pers->ruler;
    perspective_ruler_init(c(), p, pers->id, 2);
    p->origin_x = p->origin_copy_x = 60.5;
    p->origin_y = p->origin_copy_y = 40.5;
    p->angle = 0.2;
    perspective_ruler_update(c(), p);
    make_current(grid);
    const RulerRecord before = *grid->ruler;
    const u32 n = steps();

    p->vanishing_points = 1;
    run(0x201ED); // Pers_FitVr
    EXPECT_EQ(steps(), n) << "one point";
    EXPECT_EQ(memcmp(grid->ruler, &before, sizeof before), 0);
    p->vanishing_points = 2;
    const RulerRecord placed = *p;
    for (int i = 9; i <= 13; i++) p->points[i] = {0, 0};
    run(0x201ED);
    EXPECT_EQ(steps(), n) << "handles at the origin";
    EXPECT_EQ(memcmp(grid->ruler, &before, sizeof before), 0);
    *p = placed;

    run(0x201ED);
    EXPECT_EQ(steps(), n + 1);
    const RulerRecord fitted = *grid->ruler;
    const i32 corner_of[4] = {14, 10, 11, 9}; // far, right, near, left
    for (int i = 0; i < 4; i++) {
        const Vec2 a = ruler_from_local(&fitted, &fitted.points[12 + i]);
        const Vec2 b = ruler_from_local(p, &p->points[corner_of[i]]);
        EXPECT_NEAR(a.x, b.x, 1e-6) << "P" << 12 + i;
        EXPECT_NEAR(a.y, b.y, 1e-6) << "P" << 12 + i;
    }
    EXPECT_EQ(fitted.locks[2], 1);
    EXPECT_EQ(fitted.valid, 1);
    undo();
    expect_same_grid(*grid->ruler, before);
    redo();
    expect_same_grid(*grid->ruler, fitted);
}

// Each point lock of the perspective ruler's menu against its command: a
// grey entry (a point the ruler does not have: green and blue need two
// points, red three) is a command that makes no step and locks nothing; the
// others toggle their point's lock as one step.
TEST_F(RulerCommands, PointLocksAreGreyExactlyWhereTheCommandRefuses)
{
    bottom(L"paper");
    Layer* pers = ruler_layer(LAYER_TYPE_PERS, L"pers");
    ASSERT_NE(pers, nullptr);
    settle();
    make_current(pers);
    const bool want_enabled[3][3] = {{false, false, false}, {true, true, false}, {true, true, true}};
    for (u32 count = 1; count <= 3; count++) {
        pers->ruler->vanishing_points = count;
        u32 ids[RULER_MENU_MAX], states[RULER_MENU_MAX];
        const u32 n = ruler_menu_entries(c(), RULER_VIEW_PERS, ids, states);
        for (u32 i = 0; i < 3; i++) {
            SCOPED_TRACE(testing::Message() << count << " points, entry " << i);
            u32 state = ~0u;
            for (u32 e = 0; e < n; e++)
                if (ids[e] == 0x201E7 + i) state = states[e];
            ASSERT_NE(state, ~0u);
            const bool enabled = !(state & MENU_ENTRY_DISABLED);
            EXPECT_EQ(enabled, want_enabled[count - 1][i]);
            const u32 before = steps();
            run(0x201E7 + i);
            EXPECT_EQ(steps() != before, enabled);
            EXPECT_EQ(pers->ruler->locks[i], enabled ? 1 : 0);
            if (enabled) undo();
            EXPECT_EQ(pers->ruler->locks[i], 0);
        }
    }
}

// A box fitted to the green wall of a two-point ruler: its second face is
// built from the fitted height, so undo and redo must bring back both faces
// and the height exactly. The hand-worked box (ruler at the origin, a =
// 200): second face (0, -200/3), (200, -100), (200, 100), (0, 200/3), 0.4 of
// the way to the red point (400, 0). A ruler whose height handle stands
// almost on its red point makes a box that nearly reaches it: the fit of a
// box refuses it (no step, grid as it was), the fit of a plane does not.
TEST_F(RulerCommands, BoxFitUndoRedoAndTooTallABox)
{
    bottom(L"paper");
    Layer* pers = ruler_layer(LAYER_TYPE_PERS, L"pers", 2);
    Layer* grid = ruler_layer(LAYER_TYPE_GRID, L"grid", 3);
    ASSERT_TRUE(pers && grid);
    settle();
    RulerRecord* p = pers->ruler;
    perspective_ruler_init(nullptr, p, pers->id, 2);
    perspective_ruler_update(c(), p);
    RulerRecord* g = grid->ruler;
    perspective_grid_init(nullptr, g, grid->id, 3);
    g->origin_x = g->origin_copy_x = 30;
    perspective_grid_update(c(), g);
    make_current(grid);
    const RulerRecord before = *g;
    const u32 n = steps();

    run(0x201EB); // Pers_FitVg
    ASSERT_EQ(steps(), n + 1);
    const RulerRecord fitted = *g;
    const Vec2 second[4] = {{0, -200.0 / 3}, {200, -100}, {200, 100}, {0, 200.0 / 3}};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(fitted.points[16 + i].x, second[i].x, 1e-6) << "P" << 16 + i;
        EXPECT_NEAR(fitted.points[16 + i].y, second[i].y, 1e-6) << "P" << 16 + i;
    }
    EXPECT_NEAR(fitted.height_fraction, 0.4, 1e-9);
    undo();
    expect_same_grid(*g, before);
    EXPECT_EQ(g->height_fraction, before.height_fraction);
    EXPECT_EQ(g->height_distance, before.height_distance);
    redo();
    expect_same_grid(*g, fitted);
    EXPECT_EQ(g->height_fraction, fitted.height_fraction);

    // A three-point ruler whose left height handle (-5, -900) puts the red
    // point at (0, 100 - 200 x 1000 / 195), just above the handles' level.
    perspective_ruler_init(nullptr, p, pers->id, 3);
    p->points[12] = {-5, -900};
    p->points[13] = {5, -900};
    perspective_ruler_update(c(), p);
    ASSERT_NEAR(p->points[2].y, 100 - 200 * 1000.0 / 195, 1e-6);
    const RulerRecord tall = *g;
    run(0x201ED); // Pers_FitVr, the ground
    EXPECT_EQ(steps(), n + 1);
    EXPECT_EQ(memcmp(g, &tall, sizeof tall), 0);
    g->vanishing_points = 2;
    perspective_grid_update(c(), g);
    run(0x201ED);
    EXPECT_EQ(steps(), n + 2) << "a plane has no height to check";
}

// A locked ruler layer refuses the commands with the lock notice.
TEST_F(RulerCommands, LockedRulerLayerRefuses)
{
    bottom(L"paper");
    Layer* pers = ruler_layer(LAYER_TYPE_PERS, L"pers");
    ASSERT_NE(pers, nullptr);
    settle();
    make_current(pers);
    pers->lock_bits |= LAYER_LOCK_ALL;
    const u32 before = steps();
    run(0x201E7);
    EXPECT_EQ(pers->ruler->locks[0], 0);
    EXPECT_EQ(steps(), before);
    EXPECT_NE(notice(), L"");
}

// Exchange and the transparency switch keep the colour records, their bytes
// and the brush's colours together; an exchange makes both colours paint.
TEST_F(RulerCommands, ColourExchangeAndTransparency)
{
    brush_colours = {{10, 20, 30}, {200, 150, 100}, 1}; // the foreground is transparency
    run(0x201F3); // Color_ExchgFgBg
    const ColourRecords& r = colour_records;
    EXPECT_EQ(r.fg.opacity, 1.0f);
    EXPECT_EQ(r.bg.opacity, 1.0f);
    EXPECT_EQ(r.fg_word, 0xFF6496C8u); // 200, 150, 100, 255 in memory order
    EXPECT_EQ(r.bg_word, 0xFF1E140Au);
    EXPECT_EQ(brush_colours.main[0], 200);
    EXPECT_EQ(brush_colours.sub[2], 30);
    EXPECT_EQ(brush_colours.main_transparent, 0);

    run(0x201F4); // Color_SwitchTrcol
    EXPECT_EQ(r.fg.opacity, 0.0f);
    EXPECT_EQ(r.fg_word >> 24, 0u);
    EXPECT_EQ(brush_colours.main_transparent, 1);
    EXPECT_EQ(brush_colours.main[1], 150) << "the colour itself stays";
    run(0x201F4);
    EXPECT_EQ(r.fg.opacity, 1.0f);
    EXPECT_EQ(r.fg_word >> 24, 255u);
    EXPECT_EQ(brush_colours.main_transparent, 0);

    // The dialog's colour: opacity 255, bytes from the components.
    canvas_dialogs.colour = [](HWND, StringId title, u32, u32* colour) {
        EXPECT_EQ(title, 0x20078u); // "Background Color"
        *colour = 0x00123456;
        return 1;
    };
    run(0x201F2);
    canvas_dialogs.colour = nullptr;
    EXPECT_EQ(r.bg.opacity, 255.0f);
    EXPECT_EQ(r.bg_word, 0xFF563412u);
    EXPECT_EQ(brush_colours.sub[0], 0x12);
    EXPECT_EQ(brush_colours.sub[2], 0x56);
    brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};
}

// The ten density keys give 10 x (id - 0x2020A) to a brush tool and leave
// other tools alone; the switches toggle.
TEST_F(RulerCommands, DensityKeysAndSwitches)
{
    ToolRecord brush = {};
    brush.tool_class = TOOL_CLASS_BRUSH;
    brush.brush.curdens = 70;
    ToolRecord* kept = tool_selection.tool;
    tool_selection.tool = &brush;
    run(0x2020F); // Brush_SetDens050
    EXPECT_EQ(brush.brush.curdens, 50u);
    for (u32 id = 0x2020B; id <= 0x20214; id++) {
        run(id);
        EXPECT_EQ(brush.brush.curdens, 10 * (id - 0x2020A));
    }
    brush.tool_class = TOOL_CLASS_BRUSH + 1;
    run(0x2020B);
    EXPECT_EQ(brush.brush.curdens, 100u) << "not a brush tool";
    // The dot pen takes it as its opacity; the binary and ink erasers have
    // none.
    brush.tool_class = TOOL_CLASS_BRUSH;
    struct Case {
        u32 type, id, density, opacity;
    } cases[] = {{19, 0x20214, 100, 255}, {19, 0x20211, 100, 178}, {26, 0x2020B, 100, 178},
                 {40, 0x2020C, 100, 178}, {3, 0x2020C, 20, 178}};
    brush.brush.opacity = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        brush.tool_type = k.type;
        run(k.id);
        EXPECT_EQ(brush.brush.curdens, k.density);
        EXPECT_EQ(brush.brush.opacity, k.opacity);
    }
    tool_selection.tool = kept;

    // Line mode and ignoring the rulers exclude each other.
    tool_line_mode = ruler_ignore_flag = 0;
    run(0x201FC);
    run(0x201FD);
    EXPECT_EQ(tool_line_mode, 0);
    EXPECT_EQ(ruler_ignore_flag, 1);
    run(0x201FC);
    EXPECT_EQ(tool_line_mode, 1);
    EXPECT_EQ(ruler_ignore_flag, 0);
    for (u32 id : {0x201FCu, 0x201FDu, 0x20208u}) {
        u8* flag = id == 0x201FC ? &tool_line_mode : id == 0x201FD ? &ruler_ignore_flag : &symmetry_ignore_flag;
        *flag = 0;
        run(id);
        EXPECT_EQ(*flag, 1) << id;
        run(id);
        EXPECT_EQ(*flag, 0) << id;
    }
}

// Vanishing-point detection goes to the current grid before the perspective
// ruler; a "detect only" is undone by the next flip; snapping is set and
// ignored on the grid guide, and not at all while a symmetric ruler is
// current.
TEST_F(RulerCommands, DetectionAndSnapOfTheGuides)
{
    bottom(L"paper");
    Layer* pers = ruler_layer(LAYER_TYPE_PERS, L"pers");
    ASSERT_NE(pers, nullptr);
    settle();
    RulerRecord* p = pers->ruler;
    p->detection = 7;
    run(0x201FF); // Brush_DetectVB: blue off
    EXPECT_EQ(p->detection, 5);
    run(0x20201); // Brush_LimitVG: green only
    EXPECT_EQ(p->detection, 1);
    EXPECT_EQ(p->saved_detection, 0x85);
    run(0x20202); // Brush_LimitVB: blue only, the saved mask kept
    EXPECT_EQ(p->detection, 2);
    EXPECT_EQ(p->saved_detection, 0x85);
    run(0x20200); // Brush_DetectVR: the mask from before comes back
    EXPECT_EQ(p->detection, 5);
    EXPECT_EQ(p->saved_detection, 0);
    run(0x20201);
    run(0x20201); // the same "only" again restores
    EXPECT_EQ(p->detection, 5);
    EXPECT_EQ(p->saved_detection, 0);

    Layer* grid = ruler_layer(LAYER_TYPE_GRID, L"grid");
    ASSERT_NE(grid, nullptr);
    settle();
    RulerRecord* g = grid->ruler;
    g->detection = 7;
    g->snap_mode = SnapMode_Knot;
    run(0x201FE);
    EXPECT_EQ(g->detection, 6);
    EXPECT_EQ(p->detection, 5) << "the grid is the guide";
    run(0x20207); // Brush_IgnoreSnap
    EXPECT_EQ(g->snap_mode, SnapMode_None);
    EXPECT_EQ(g->saved_snap_mode, SnapMode_Knot);
    run(0x20207);
    EXPECT_EQ(g->snap_mode, SnapMode_Knot);
    EXPECT_EQ(g->saved_snap_mode, 0);
    run(0x20207);
    run(0x20205); // Brush_SnapLine ends the ignore
    EXPECT_EQ(g->snap_mode, SnapMode_Line);
    EXPECT_EQ(g->saved_snap_mode, 0);

    Layer* symm = ruler_layer(LAYER_TYPE_SYMM, L"symm");
    ASSERT_NE(symm, nullptr);
    run(0x20204); // Brush_SnapNone
    EXPECT_EQ(g->snap_mode, SnapMode_Line) << "no snapping guide with a symmetric ruler";
}

// The canvas ruler's own commands: Show toggles the display (a ruler of no
// kind starts Straight), a kind command shows that kind, the pivot lock
// toggles; each is one step that undo takes back, and the ruler the
// overlays and strokes use follows.
TEST_F(RulerCommands, CanvasRulerShowKindAndLockAreUndoableSteps)
{
    bottom(L"paper");
    settle();
    RulerRecord* own = canvas_own();
    ASSERT_NE(own, nullptr);
    own->kind = CANVAS_RULER_NONE;
    own->visible = 0;
    canvas_ruler_rebuild(c());
    const u32 before = steps();

    run(0x2015D); // Ruler_Show
    EXPECT_EQ(own->kind, (u32)CANVAS_RULER_STRAIGHT);
    EXPECT_EQ(own->visible, 1);
    run(0x2015D);
    EXPECT_EQ(own->visible, 0);
    EXPECT_EQ(own->kind, (u32)CANVAS_RULER_STRAIGHT);
    run(0x20161); // Ruler_ConcentEllipse
    EXPECT_EQ(own->kind, (u32)CANVAS_RULER_CONCENTRIC);
    EXPECT_EQ(own->visible, 1);
    const RulerRecord* active = c()->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->kind, (u32)CANVAS_RULER_CONCENTRIC) << "the rebuilt ruler follows";
    EXPECT_EQ(steps(), before + 3);

    run(0x2015E); // Ruler_Straight
    const u8 lock = own->blocks[RULER_BLOCK_LINES].lock;
    run(0x20166); // Ruler_LockPivot toggles
    EXPECT_EQ(own->blocks[RULER_BLOCK_LINES].lock, (u8)!lock);
    undo();
    EXPECT_EQ(own->blocks[RULER_BLOCK_LINES].lock, lock);
    undo();
    EXPECT_EQ(own->kind, (u32)CANVAS_RULER_CONCENTRIC);
    undo();
    EXPECT_EQ(own->kind, (u32)CANVAS_RULER_STRAIGHT);
    EXPECT_EQ(own->visible, 0);
    undo();
    EXPECT_EQ(own->visible, 1);
    undo();
    EXPECT_EQ(own->visible, 0);
    EXPECT_EQ(own->kind, (u32)CANVAS_RULER_NONE);

    // A pivot move needs a perspective ruler: without one nothing is recorded.
    const u32 now = steps();
    run(0x20163); // Ruler_PivotVg
    EXPECT_EQ(steps(), now);
}

namespace {

// A perspective ruler of three finite points at known places, a visible
// Straight canvas ruler, and the ruler's state as its menu shows it.
struct CanvasRulerCommands : RulerCommands {
    Layer* pers = nullptr;
    void SetUp() override
    {
        RulerCommands::SetUp();
        ruler_edit_install();
        bottom(L"paper");
        pers = ruler_layer(LAYER_TYPE_PERS, L"pers");
        ASSERT_NE(pers, nullptr);
        RulerRecord* p = pers->ruler;
        p->origin_x = 40, p->origin_y = 30, p->angle = 0;
        p->points[0] = {10, 5};
        p->points[1] = {-20, 7};
        p->points[2] = {3, -30};
        for (int i = 0; i < 3; i++) p->point_flags[i] = 1;
        settle();
        canvas_own()->kind = CANVAS_RULER_STRAIGHT;
        canvas_own()->visible = 1;
        canvas_ruler_rebuild(c());
    }
    const RulerRecord* shown() const { return c()->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE]; }
    Vec2 pivot() const { return {shown()->origin_x, shown()->origin_y}; }
    Vec2 point(int i) const { return ruler_from_local(pers->ruler, &pers->ruler->points[i]); }
    // The state of an entry of the canvas ruler's menu; ~0 when it has none.
    u32 entry(u32 id)
    {
        u32 ids[RULER_MENU_MAX], states[RULER_MENU_MAX];
        const u32 n = ruler_menu_entries(c(), RULER_VIEW_CANVAS, ids, states);
        for (u32 i = 0; i < n; i++)
            if (ids[i] == id) return states[i];
        return ~0u;
    }
};

::testing::AssertionResult at(Vec2 got, Vec2 want)
{
    if (got.x == want.x && got.y == want.y) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << got.x << ", " << got.y << "), not (" << want.x << ", " << want.y
                                         << ")";
}

} // namespace

// A pivot move and its undo and redo, from a ruler whose kind block never
// held geometry (a new canvas), one a reset emptied, and one that holds it:
// each undo puts the ruler shown back where it was, each redo on the point,
// and "Lock Pivot" after the undo locks it where it stands.
TEST_F(CanvasRulerCommands, UndoAndRedoOfAPivotMoveFromEveryStartingBlock)
{
    const char* starts[] = {"never placed", "after a reset", "after a lock toggled twice"};
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(starts[k]);
        if (k == 1) run(0x20167); // Ruler_Reset
        if (k == 2) {
            run(0x20166);
            run(0x20166);
        }
        const Vec2 was = pivot();
        ASSERT_FALSE(at(was, point(k)));
        const u32 before = steps();
        run(0x20163 + k); // green, blue, red
        EXPECT_TRUE(at(pivot(), point(k)));
        EXPECT_EQ(steps(), before + 1);
        undo();
        EXPECT_TRUE(at(pivot(), was)) << "undo";
        redo();
        EXPECT_TRUE(at(pivot(), point(k))) << "redo";
        undo();
        EXPECT_TRUE(at(pivot(), was)) << "undo after redo";
        run(0x20166); // Ruler_LockPivot
        EXPECT_TRUE(at(pivot(), was)) << "the lock leaves the ruler where it is shown";
        EXPECT_EQ(shown()->blocks[RULER_BLOCK_LINES].lock, 1);
        undo();
        EXPECT_TRUE(at(pivot(), was));
        EXPECT_EQ(shown()->blocks[RULER_BLOCK_LINES].lock, 0);
    }
    // A reset and its undo and redo: the middle of the canvas, then back.
    run(0x20164);
    const Vec2 moved = pivot();
    run(0x20167);
    EXPECT_TRUE(at(pivot(), {64, 48}));
    undo();
    EXPECT_TRUE(at(pivot(), moved));
    redo();
    EXPECT_TRUE(at(pivot(), {64, 48}));
    undo();
    undo();
    run(0x20166); // locked where the undo left it
    EXPECT_FALSE(at(pivot(), moved));
}

// A pivot move lays the ruler along the perspective ruler's horizon (green,
// blue) or its vertical (red: a quarter turn on, wrapped into [-pi, pi]) and
// locks the pivot there; the locked pivot moves on to the next point.
TEST_F(CanvasRulerCommands, PivotTakesThePerspectiveDirectionAndLocks)
{
    pers->ruler->angle = 2.0;
    const double turned = 2.0 + 1.57079632679489661923 - 6.28318530717958647692;
    const double want[3] = {2.0, 2.0, turned};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const u32 before = steps();
        run(0x20163 + (u32)i);
        EXPECT_EQ(steps(), before + 1);
        EXPECT_TRUE(at(pivot(), point(i)));
        EXPECT_NEAR(shown()->angle, want[i], 1e-12);
        EXPECT_EQ(shown()->blocks[RULER_BLOCK_LINES].lock, 1);
    }
    undo();
    EXPECT_TRUE(at(pivot(), point(1)));
    EXPECT_NEAR(shown()->angle, 2.0, 1e-12);
}

// Each entry of the Straight ruler's menu against its command: an entry
// that is not grey changes the ruler as one step; a grey one is a command
// that refuses (no step, the ruler where it was).
TEST_F(CanvasRulerCommands, PivotEntriesAreGreyExactlyWhereTheCommandRefuses)
{
    struct Case {
        const char* what;
        u32 vanishing_points;
        u8 flags[3];
        u8 pivot_locked;
    } cases[] = {
        {"three points", 3, {1, 1, 1}, 0},
        {"two points: no red", 2, {1, 1, 1}, 0},
        {"one point: none", 1, {1, 1, 1}, 0},
        {"blue at infinity", 3, {1, 0, 1}, 0},
        {"green and red at infinity", 3, {0, 1, 0}, 0},
        {"pivot locked", 3, {1, 1, 1}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        pers->ruler->vanishing_points = k.vanishing_points;
        for (int i = 0; i < 3; i++) pers->ruler->point_flags[i] = k.flags[i];
        pers->ruler->detection = 7;
        if (shown()->blocks[RULER_BLOCK_LINES].lock != k.pivot_locked) run(0x20166);
        ASSERT_EQ(shown()->blocks[RULER_BLOCK_LINES].lock, k.pivot_locked);
        for (u32 i = 0; i < 3; i++) {
            SCOPED_TRACE(testing::Message() << "entry " << i);
            const u32 state = entry(0x20163 + i);
            ASSERT_NE(state, ~0u);
            const bool enabled = !(state & MENU_ENTRY_DISABLED);
            const Vec2 was = pivot();
            const u32 before = steps();
            run(0x20163 + i);
            EXPECT_EQ(steps() != before, enabled);
            if (enabled) {
                EXPECT_TRUE(at(pivot(), point((int)i)));
                undo();
            }
            EXPECT_TRUE(at(pivot(), was));
        }
        // "Lock Pivot" is offered and always toggles, shown as a check.
        const u32 lock = entry(0x20166);
        EXPECT_FALSE(lock & MENU_ENTRY_DISABLED);
        EXPECT_EQ((lock & MENU_ENTRY_CHECKED) != 0, k.pivot_locked != 0);
    }
}

// The pivot moves belong to the line kinds and "Lock Pivot" to the kinds
// with a pivot: run from the main menu on an Ellipse or Concentric Ellipse
// ruler they change nothing, on a Vanishing Point ruler only its own lock,
// and never the Straight ruler the kind's switch brings back. The ellipse
// kinds' menu offers their lock, which toggles, and the fits.
TEST_F(CanvasRulerCommands, LineCommandsChangeNothingOnTheOtherKinds)
{
    run(0x20166);
    run(0x20166); // the Straight ruler's block holds its place, unlocked
    for (u32 kind : {0x2015Fu, 0x20161u, 0x20162u}) { // Ruler_Ellipse, Ruler_ConcentEllipse, Ruler_VanisPoint
        SCOPED_TRACE(kind);
        run(kind);
        const bool vanishing = kind == 0x20162;
        const RulerRecord before = *shown();
        const u32 steps_before = steps();
        for (u32 id : {0x20163u, 0x20164u, 0x20165u, 0x20166u}) run(id);
        EXPECT_EQ(steps(), steps_before + (vanishing ? 1 : 0));
        EXPECT_TRUE(at(pivot(), {before.origin_x, before.origin_y})) << "the ruler stays";
        EXPECT_EQ(shown()->angle, before.angle);
        EXPECT_EQ(memcmp(before.points, shown()->points, sizeof before.points), 0);
        EXPECT_EQ(memcmp(&before.blocks[RULER_BLOCK_LINES], &shown()->blocks[RULER_BLOCK_LINES],
                         sizeof(RulerKindBlock)),
                  0);
        EXPECT_EQ(shown()->blocks[RULER_BLOCK_QUAD].lock, vanishing ? !before.blocks[RULER_BLOCK_QUAD].lock
                                                                    : before.blocks[RULER_BLOCK_QUAD].lock);
        if (vanishing) {
            undo();
            EXPECT_EQ(shown()->blocks[RULER_BLOCK_QUAD].lock, before.blocks[RULER_BLOCK_QUAD].lock);
            continue;
        }
        for (u32 id : {0x201EBu, 0x201ECu, 0x201EDu})
            EXPECT_FALSE(entry(id) & MENU_ENTRY_DISABLED) << "the fit " << id << " is grey with a perspective ruler";
        EXPECT_FALSE(entry(0x201EA) & MENU_ENTRY_DISABLED);
        canvas_ruler_cmd_lock(c(), -1);
        EXPECT_EQ(shown()->blocks[RULER_BLOCK_QUAD].lock, !before.blocks[RULER_BLOCK_QUAD].lock);
        EXPECT_EQ((entry(0x201EA) & MENU_ENTRY_CHECKED) != 0, shown()->blocks[RULER_BLOCK_QUAD].lock != 0);
        EXPECT_TRUE(at(pivot(), {before.origin_x, before.origin_y}));
        undo();
        EXPECT_TRUE(at(pivot(), {before.origin_x, before.origin_y}));
    }
    run(0x2015E); // back to Straight
    EXPECT_EQ(shown()->blocks[RULER_BLOCK_LINES].lock, 0) << "not locked from the other kinds";
    const u32 before = steps();
    run(0x20163);
    EXPECT_EQ(steps(), before + 1) << "its pivot still moves";
    EXPECT_TRUE(at(pivot(), point(0)));
}

// A drag of the whole ruler as the view runs it (the first item the ruler
// as shown, then the moved one), undone and redone, from a block never
// placed and from one a reset emptied: undo puts the ruler back where it
// was shown.
TEST_F(CanvasRulerCommands, UndoOfADragFromAnEmptyBlockPutsTheRulerBack)
{
    const RulerViewShell& s = ruler_view_shell;
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k ? "after a reset" : "never placed");
        if (k) run(0x20167);
        const Vec2 was = pivot();
        ToolPointerState state = {};
        state.hit_operation = RULER_MODE_MOVE;
        RulerRecord origin = *shown(), work = origin;
        RulerDragItem* first = s.item_create(&work, &state);
        ASSERT_NE(first, nullptr);
        s.item_fill(first, &work, &state);
        Session* drag = nullptr;
        const u32 before = steps();
        ASSERT_GE(s.rulers[RULER_VIEW_CANVAS].drag_begin(&drag, c(), first), 0);
        const Vec2 from = was, to = {was.x + 12, was.y - 7};
        ASSERT_EQ(s.rulers[RULER_VIEW_CANVAS].compute(&work, &origin, &state, &from, &to, 0), 1);
        RulerDragItem* moved = s.item_create(&work, &state);
        ASSERT_NE(moved, nullptr);
        s.item_fill(moved, &work, &state);
        ASSERT_GE(s.item_push(drag, moved), 0);
        session_drag_end(&drag);
        session_flush();
        session_drain_replies();
        EXPECT_EQ(steps(), before + 1);
        EXPECT_TRUE(at(pivot(), to));
        undo();
        EXPECT_TRUE(at(pivot(), was)) << "undo";
        redo();
        EXPECT_TRUE(at(pivot(), to)) << "redo";
        undo();
        EXPECT_TRUE(at(pivot(), was));
    }
}

// Each plane fit of an Ellipse and a Concentric Ellipse ruler on the
// three-point perspective ruler: one step that puts the ruler in the
// perspective ruler's frame with its near corner as the first corner,
// locked and valid; the wall fits end on the ruler's left or right corner
// and the ground fit runs from the left corner to the right one. The undo
// brings back the ruler as it was. A Straight ruler refuses every fit.
TEST_F(CanvasRulerCommands, FitLaysTheEllipseOnAPlaneOfThePerspectiveRuler)
{
    RulerRecord built = *pers->ruler;
    perspective_ruler_build(&built);
    const Vec2 near_corner = built.points[11], left = built.points[9], right = built.points[10];
    for (u32 kind : {0x2015Fu, 0x20161u}) { // Ruler_Ellipse, Ruler_ConcentEllipse
        run(kind);
        for (i32 plane = 0; plane < 3; plane++) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << ", plane " << plane);
            const RulerRecord before = *shown();
            const u32 steps_before = steps();
            canvas_ruler_cmd_fit(c(), plane);
            ASSERT_EQ(steps(), steps_before + 1) << "the fit ran no step";
            const RulerRecord* r = shown();
            EXPECT_EQ(r->origin_x, 40.0);
            EXPECT_EQ(r->origin_y, 30.0);
            EXPECT_EQ(r->angle, 0.0);
            EXPECT_EQ(r->valid, 1);
            EXPECT_EQ(r->blocks[RULER_BLOCK_QUAD].lock, 1);
            EXPECT_TRUE(at(r->points[12], near_corner)) << "first corner";
            // The corners the fit takes over unchanged when the ruler's
            // ground corners lie far enough from the horizon.
            auto kept = [&](Vec2 p) { return std::fabs(0.1 * near_corner.y) <= std::fabs(p.y); };
            if (plane == 0 && kept(left)) {
                EXPECT_TRUE(at(r->points[15], left)) << "last corner";
            } else if (plane == 1 && kept(right)) {
                EXPECT_TRUE(at(r->points[15], right)) << "last corner";
            } else if (plane == 2 && kept(left) && kept(right)) {
                EXPECT_TRUE(at(r->points[13], left)) << "second corner";
                EXPECT_TRUE(at(r->points[15], right)) << "last corner";
            }
            undo();
            EXPECT_EQ(shown()->origin_x, before.origin_x);
            EXPECT_EQ(shown()->origin_y, before.origin_y);
            EXPECT_EQ(memcmp(&shown()->points[12], &before.points[12], 4 * sizeof(Vec2)), 0) << "the undo";
            EXPECT_EQ(shown()->blocks[RULER_BLOCK_QUAD].lock, before.blocks[RULER_BLOCK_QUAD].lock);
        }
    }
    run(0x2015E); // Straight
    const u32 steps_before = steps();
    for (i32 plane = 0; plane < 3; plane++) canvas_ruler_cmd_fit(c(), plane);
    EXPECT_EQ(steps(), steps_before) << "a Straight ruler was fitted";
}
