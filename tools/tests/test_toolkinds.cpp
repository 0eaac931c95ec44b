// Behaviour kinds from tools, buttons and modifiers: every tool type's maps
// through the view's resolution, the Space maps, the scratch pad rules, the
// grace rule, modal operations, refusals in their order, the prepare steps
// with the companion kind, and the start and end of a behaviour drag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "tools/toolkinds.h"
#include "view/behaviour.h"
#include "view/viewrecord.h"

namespace {

// The maps as the tool type table gives them, grouped as it groups them.
struct MapRow {
    std::vector<u32> types;
    u8 left[8];
    u8 right[8];
    u32 companion;
};

const std::vector<MapRow>& expected_maps()
{
    static const std::vector<MapRow> rows = {
        {{1}, {12, 13, 26, 30, 14, 15, 27, 0}, {10}, 0},
        {{2}, {16, 17, 26, 30, 18, 19, 27, 21}, {20}, 0},
        {{3}, {22, 23, 26, 30, 24, 0, 27, 0}, {10}, 0},
        {{4}, {42, 42, 26, 30, 10, 0, 27, 0}, {10}, 0},
        {{5}, {43, 43, 26, 30, 10, 0, 27, 0}, {10}, 43},
        {{6}, {25, 0, 26, 30, 0, 0, 27, 0}, {10}, 0},
        {{7}, {1, 0, 26, 30, 2, 0, 27, 0}, {7, 7, 7, 7, 7, 7, 7, 7}, 0},
        {{8}, {5, 0, 26, 30, 0, 0, 27, 0}, {8, 8, 8, 8, 8, 8, 8, 8}, 0},
        {{9}, {6, 0, 26, 30, 0, 0, 27, 0}, {7, 7, 7, 7, 7, 7, 7, 7}, 0},
        {{10}, {10, 10, 26, 30, 10, 0, 27, 0}, {10}, 0},
        {{11}, {48, 48, 26, 30, 9, 0, 47, 0}, {9}, 0},
        {{12}, {49, 49, 26, 30, 9, 0, 47, 0}, {9}, 0},
        {{25}, {48, 48, 26, 30, 9, 0, 47, 0}, {10}, 0},
        {{26}, {49, 49, 26, 30, 9, 0, 47, 0}, {10}, 0},
        {{13, 14, 16, 17, 18, 20, 21, 22, 23, 24, 27}, {50, 50, 26, 30, 10, 0, 47, 0}, {10}, 0},
        {{15, 28}, {51, 51, 26, 30, 10, 0, 47, 0}, {10}, 0},
        {{19}, {52, 52, 26, 30, 11, 0, 47, 0}, {10}, 0},
        {{29}, {60, 0, 26, 30, 10, 0, 27, 21}, {10}, 0},
        {{30}, {61, 0, 26, 30, 10, 0, 27, 0}, {10}, 0},
        {{31}, {62, 62, 26, 30, 10, 0, 27, 0}, {10}, 0},
        {{32}, {63, 0, 0, 30, 0, 0, 27, 0}, {76}, 63},
        {{33}, {64, 0, 0, 30, 0, 0, 27, 0}, {10}, 63},
        {{34, 39}, {53, 0, 0, 30, 0, 0, 47, 0}, {10}, 63},
        {{35, 40}, {65, 0, 0, 30, 0, 0, 47, 0}, {10}, 63},
        {{44}, {66, 0, 0, 0, 0, 0, 0, 0}, {76}, 63},
        {{36, 41}, {67, 0, 0, 30, 0, 0, 47, 0}, {73}, 63},
        {{37, 38, 42, 43}, {68, 0, 0, 30, 0, 0, 47, 0}, {77}, 63},
        {{46}, {70, 0, 0, 30, 0, 0, 27, 0}, {74}, 63},
        {{47, 48}, {71, 0, 0, 30, 0, 0, 27, 0}, {77}, 63},
        {{49}, {72, 0, 0, 30, 0, 0, 27, 0}, {75}, 63},
        {{0}, {}, {}, 0},
        {{45}, {}, {}, 63},
    };
    return rows;
}

ToolRecord make_tool(u32 type)
{
    ToolRecord t = {};
    t.tool_type = type;
    t.tool_class = (type >= 11 && type <= 28) || (type >= 34 && type <= 43) ? TOOL_CLASS_BRUSH : 0;
    tool_kinds_install(&t);
    return t;
}

// The shell's state the resolution reads.
struct Shell {
    u32 latched = 0;
    bool grace = false;
    bool modal = false;
    u32 modal_left = 0, modal_right = 0;
    int modal_entered = 0;
} g_shell;

class ToolKinds : public testing::Test {
protected:
    void SetUp() override
    {
        g_shell = Shell();
        behaviour_shell = {};
        behaviour_shell.modifiers_latched = [] { return g_shell.latched; };
        behaviour_shell.grace = [] { return g_shell.grace; };
        behaviour_shell.modal_kinds = [](u32* l, u32* r) {
            *l = g_shell.modal_left;
            *r = g_shell.modal_right;
            return g_shell.modal;
        };
        behaviour_shell.modal_enter_requested = [] { g_shell.modal_entered++; };
        behaviour_table = behaviour_records;
        layer.type = LAYER_TYPE_NORM;
        layer.visible = 1;
        canvas.current_layer = &layer;
        canvas.selected_count = 1;
        view.canvas = &canvas;
        tool_behaviour_clear(&view);
    }
    void TearDown() override
    {
        behaviour_shell = {};
        behaviour_table = behaviour_records;
    }
    Layer layer = {};
    Canvas canvas = {};
    ViewRecord view = {};
};

TEST_F(ToolKinds, EveryTypeResolvesItsMapsForEveryPositionAndButton)
{
    // The maps alone: a kind's own resolution (by the tool's options or the
    // selection) is checked with its behaviour.
    static ToolBehaviour maps_only[BEHAVIOUR_COUNT];
    for (u32 k = 0; k < BEHAVIOUR_COUNT; k++) {
        maps_only[k] = behaviour_records[k];
        maps_only[k].resolve = nullptr;
    }
    behaviour_table = maps_only;
    std::vector<bool> seen(TOOL_TYPE_COUNT, false);
    for (const MapRow& row : expected_maps()) {
        for (u32 type : row.types) {
            seen[type] = true;
            ToolRecord t = make_tool(type);
            EXPECT_EQ(t.companion_kind, row.companion) << "type " << type;
            for (u32 pos = 0; pos < 8; pos++) {
                EXPECT_EQ(behaviour_resolve(&t, pos, BUTTON_LEFT, &view), row.left[pos]) << "type " << type << " pos " << pos;
                EXPECT_EQ(behaviour_resolve(&t, pos, BUTTON_RIGHT, &view), row.right[pos]) << "type " << type << " pos " << pos;
                EXPECT_EQ(behaviour_resolve(&t, pos, BUTTON_MIDDLE, &view), 0u) << "type " << type;
                // A press without Space and grace takes the same kinds.
                EXPECT_EQ(behaviour_resolve_press(&view, &t, pos, BUTTON_LEFT), row.left[pos]) << "type " << type;
            }
        }
    }
    for (u32 type = 0; type < TOOL_TYPE_COUNT; type++) EXPECT_TRUE(seen[type]) << "type " << type << " not checked";
    // No map produces the empty kinds 46 and 69.
    for (u32 type = 0; type < TOOL_TYPE_COUNT; type++)
        for (u32 pos = 0; pos < 8; pos++)
            for (u8 k : {tool_kind_maps[type].left[pos], tool_kind_maps[type].right[pos]}) EXPECT_TRUE(k != 46 && k != 69);
}

TEST_F(ToolKinds, SpaceMapsOverrideEveryTool)
{
    const u8 left[8] = {6, 0, 1, 0, 5, 0, 2, 0};
    const u8 right[8] = {7, 0, 7, 0, 8, 0, 7, 0};
    for (u32 type : {1u, 16u, 34u, 45u}) {
        ToolRecord t = make_tool(type);
        for (u32 pos = 0; pos < 8; pos++) {
            EXPECT_EQ(behaviour_resolve_space(&t, pos, BUTTON_LEFT, &view), left[pos]);
            EXPECT_EQ(behaviour_resolve_space(&t, pos, BUTTON_RIGHT, &view), right[pos]);
            EXPECT_EQ(behaviour_resolve_space(&t, pos, BUTTON_MIDDLE, &view), 0u);
            EXPECT_EQ(behaviour_resolve_press(&view, &t, pos | MODPOS_SPACE, BUTTON_LEFT), left[pos]);
        }
    }
    // Space+Ctrl+Alt zooms out, Space+Shift does nothing.
    ToolRecord brush = make_tool(16);
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, MODPOS_SPACE | MODPOS_CTRL | MODPOS_ALT, BUTTON_LEFT), (u32)BK_ZOOM_ALT);
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, MODPOS_SPACE | MODPOS_SHIFT, BUTTON_LEFT), 0u);
}

TEST_F(ToolKinds, ScratchPadAllowsOnlyItsKindsAndFallsBackToTheDropper)
{
    canvas.scratch_pad = 1;
    ToolRecord dotpen = make_tool(19), selpen = make_tool(11), inkpen = make_tool(34), brush = make_tool(16);
    EXPECT_EQ(behaviour_resolve_press(&view, &dotpen, MODPOS_ALT, BUTTON_LEFT), (u32)BK_DROPPER_DOT); // picks
    EXPECT_EQ(behaviour_resolve_press(&view, &selpen, MODPOS_ALT, BUTTON_LEFT), 0u); // 9 lacks the pad flag
    EXPECT_EQ(behaviour_resolve_press(&view, &inkpen, 0, BUTTON_LEFT), (u32)BK_DROPPER); // 53 lacks it: picks
    EXPECT_EQ(behaviour_resolve_press(&view, &inkpen, MODPOS_SHIFT, BUTTON_LEFT), 0u);
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, 0, BUTTON_LEFT), (u32)BK_STROKE_BRUSH);
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, MODPOS_CTRL, BUTTON_LEFT), 0u); // 26 not on the pad
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, 0, BUTTON_RIGHT), (u32)BK_DROPPER);
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, MODPOS_ALT, BUTTON_RIGHT), 0u);
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, 0, BUTTON_MIDDLE), 0u);
    // Space still gives the navigation kinds.
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, MODPOS_SPACE, BUTTON_LEFT), (u32)BK_HAND);
    // The pad's picks pass the refusal; its other kinds are refused.
    EXPECT_EQ(behaviour_refusal(&canvas, BK_DROPPER_DOT, behaviour_record(BK_DROPPER_DOT)->flags), 0u);
    EXPECT_EQ(behaviour_refusal(&canvas, BK_DROPPER_SEL, behaviour_record(BK_DROPPER_SEL)->flags), NOTICE_FORBID_SPAD);
}

TEST_F(ToolKinds, GraceKeepsPaintingAfterAShortcutOnlyAfterABrushDrag)
{
    ToolRecord brush = make_tool(16);
    struct Case {
        bool grace;
        u32 last_kind;
        u32 modifiers;
        u32 expected;
    } const cases[] = {
        {true, BK_STROKE_BRUSH, MODPOS_CTRL, BK_STROKE_BRUSH},  // Ctrl still held after Ctrl+Z: paints
        {false, BK_STROKE_BRUSH, MODPOS_CTRL, BK_MOVE_LAYER_CTRL}, // grace over: moves the layer
        {true, BK_MOVE_LAYER, MODPOS_CTRL, BK_MOVE_LAYER_CTRL},  // the last drag was no brush stroke
        {true, BK_STROKE_BRUSH, MODPOS_CTRL | MODPOS_SPACE, BK_ZOOM_MAIN}, // Space is not touched by grace
        {true, BK_STROKE_SELPEN, MODPOS_ALT, BK_STROKE_BRUSH},
    };
    for (const Case& c : cases) {
        g_shell.grace = c.grace;
        view.last_kind = c.last_kind;
        EXPECT_EQ(behaviour_resolve_press(&view, &brush, c.modifiers, BUTTON_LEFT), c.expected)
            << "grace " << c.grace << " last " << c.last_kind << " modifiers " << c.modifiers;
    }
}

TEST_F(ToolKinds, ModalOperationSuppliesTheKindsAndNoCompanionIsPrepared)
{
    ToolRecord pathedit = make_tool(32);
    g_shell.modal = true;
    g_shell.modal_left = BK_TRANSFORM;
    g_shell.modal_right = BK_TRANSFORM_RIGHT;
    EXPECT_EQ(behaviour_resolve(&pathedit, 3, BUTTON_LEFT, &view), (u32)BK_TRANSFORM);
    EXPECT_EQ(behaviour_resolve(&pathedit, 0, BUTTON_RIGHT, &view), (u32)BK_TRANSFORM_RIGHT);
    EXPECT_EQ(behaviour_resolve(&pathedit, 0, BUTTON_MIDDLE, &view), 0u);
    EXPECT_EQ(behaviour_resolve(nullptr, 0, BUTTON_LEFT, &view), (u32)BK_TRANSFORM);
    ToolPointerState st = {};
    ptrstate_prepare(&view, &pathedit, &st, BK_TRANSFORM, 1);
    EXPECT_EQ(st.overlay_flags, 0x4u); // the transform's A only
    EXPECT_EQ(st.hit_flags, 0u);       // not the companion's 0x20
    g_shell.modal = false;
    st = {};
    ptrstate_prepare(&view, &pathedit, &st, BK_MOVE_LAYER_CTRL, 2);
    EXPECT_EQ(st.overlay_flags, 0x4u); // from the companion path edit
    EXPECT_EQ(st.hit_flags, 0x20u);
    st = {};
    ptrstate_prepare(&view, &pathedit, &st, BK_PATH_EDIT, 0); // position 0: no companion
    EXPECT_EQ(st.hit_flags, 0x20u);
    st = {};
    ptrstate_prepare_drag(&view, &pathedit, &st, BK_INK_CURVE, 1, 0);
    EXPECT_EQ(st.overlay_flags, 0x8u); // 68's B; the companion's B is 0
}

TEST_F(ToolKinds, RefusalsComeInTheirOrder)
{
    struct Case {
        u8 pad;
        i32 selected;
        u8 visible;
        u32 type;
        u32 kind;
        u32 expected;
    } const cases[] = {
        {1, 3, 0, LAYER_TYPE_LIWK, BK_STROKE_INKPEN, NOTICE_FORBID_SPAD}, // pad first
        {0, 3, 0, LAYER_TYPE_NORM, BK_STROKE_BRUSH, NOTICE_FORBID_MULSEL},
        {0, 1, 0, LAYER_TYPE_LIWK, BK_STROKE_BRUSH, NOTICE_FORBID_INVISIBLE}, // before the layer type
        {0, 1, 1, LAYER_TYPE_NORM, BK_STROKE_INKPEN, NOTICE_FORBID_PAINT},
        {1, 1, 1, LAYER_TYPE_LIWK, BK_STROKE_BRUSH, NOTICE_FORBID_SPAD}, // pad flag set, type refused
        {0, 1, 1, LAYER_TYPE_NORM, BK_STROKE_BRUSH, 0},
        {0, 5, 0, LAYER_TYPE_NORM, BK_MOVE_LAYER, 0}, // no 0x100 or 0x200
        {0, 1, 1, LAYER_TYPE_NORM, BK_RESERVED_46, NOTICE_FORBID_PAINT},
        {0, 1, 1, LAYER_TYPE_SHAP, BK_RESERVED_69, NOTICE_FORBID_PAINT},
    };
    for (const Case& c : cases) {
        canvas.scratch_pad = c.pad;
        canvas.selected_count = c.selected;
        layer.visible = c.visible;
        layer.type = c.type;
        EXPECT_EQ(behaviour_refusal(&canvas, c.kind, behaviour_record(c.kind)->flags), c.expected) << "kind " << c.kind;
    }
    EXPECT_STREQ(behaviour_refusal_text(NOTICE_FORBID_SPAD), L"This operation does not apply to the scratch pad.");
    EXPECT_STREQ(behaviour_refusal_text(NOTICE_FORBID_MULSEL), L"This operation does not apply to multiple layers.");
    EXPECT_STREQ(behaviour_refusal_text(NOTICE_FORBID_INVISIBLE), L"This operation does not apply to invisible layer.");
    EXPECT_STREQ(behaviour_refusal_text(NOTICE_FORBID_PAINT), L"This operation does not apply to this layer.");
}

// A table whose slots log what runs.
std::vector<std::string> g_log;
ToolBehaviour g_test_table[BEHAVIOUR_COUNT];

void log_begin(ViewRecord* v, const ToolBehaviour* r)
{
    g_log.push_back("begin " + std::to_string(r->kind));
    v->drag_state = r->kind == BK_STROKE_BRUSH ? 5 : 1; // a brush starts; a pick has no effect
}
void log_step(ViewRecord*) { g_log.push_back("step"); }
void log_end(ViewRecord*) { g_log.push_back("end"); }
u32 resolve_to_zero(ToolRecord*, u32 kind, ViewRecord*) { return kind == BK_ZOOM_MAIN ? 0 : kind; }

TEST_F(ToolKinds, SelectAndEndRunTheSlotsOnlyInTheirStates)
{
    for (u32 k = 0; k < BEHAVIOUR_COUNT; k++) g_test_table[k] = behaviour_records[k];
    for (u32 k : {BK_STROKE_BRUSH, BK_DROPPER}) {
        g_test_table[k].begin = log_begin;
        g_test_table[k].step = log_step;
        g_test_table[k].end = log_end;
    }
    g_test_table[BK_ZOOM_MAIN].resolve = resolve_to_zero;
    behaviour_table = g_test_table;
    g_log.clear();

    // A kind above 77 changes nothing.
    view.drag_state = 3;
    view.behaviour_flags = 0x77;
    BehaviourViewFn step = view.drag_step;
    tool_behaviour_select(&view, 78);
    tool_behaviour_select(&view, 0xFFFFFFFFu);
    EXPECT_EQ(view.drag_state, 3u);
    EXPECT_EQ(view.behaviour_flags, 0x77u);
    EXPECT_EQ(view.drag_step, step);
    EXPECT_TRUE(g_log.empty());

    view.behaviour_kind = BK_STROKE_BRUSH;
    tool_behaviour_select(&view, BK_STROKE_BRUSH);
    EXPECT_EQ(view.behaviour_flags, 0x311u);
    EXPECT_EQ(view.drag_state, 5u);
    view.drag_step(&view);
    tool_behaviour_end(&view);
    EXPECT_EQ(view.drag_state, 1u);
    EXPECT_EQ(view.behaviour_flags, 0u);
    tool_behaviour_end(&view); // state 1: the end slot does not run again
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin 50", "step", "end"}));
    EXPECT_EQ(g_shell.modal_entered, 1);

    // A pick that never leaves state 1 ends without its end slot.
    g_log.clear();
    view.behaviour_kind = BK_DROPPER;
    tool_behaviour_select(&view, BK_DROPPER);
    tool_behaviour_end(&view);
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin 10"}));

    // A kind without slots installs the do-nothing step and end.
    view.behaviour_kind = BK_RESERVED_46;
    tool_behaviour_select(&view, BK_RESERVED_46);
    EXPECT_EQ(view.drag_step, behaviour_nothing);
    EXPECT_EQ(view.drag_end, behaviour_nothing);

    // The resolve slot runs for every resolution of its kind.
    ToolRecord zoom = make_tool(7);
    EXPECT_EQ(behaviour_resolve(&zoom, 0, BUTTON_LEFT, &view), 0u);
    EXPECT_EQ(behaviour_resolve_space(&zoom, MODPOS_CTRL, BUTTON_LEFT, &view), 0u);
    EXPECT_EQ(behaviour_resolve(&zoom, MODPOS_ALT, BUTTON_LEFT, &view), (u32)BK_ZOOM_ALT);
}

TEST_F(ToolKinds, HitHelpersScaleByUiAndZoom)
{
    ToolPointerState in = {};
    in.ui_scale = 1.5;
    in.view_factor = 0.5;
    in.hit_source = HIT_PATH;
    in.hit_layer_id = 9;
    in.hit_distance = 3;
    in.kind = 63;
    ToolPointerState out;
    ptrstate_init_hit(&out, &in, 8);
    EXPECT_DOUBLE_EQ(out.hit_tolerance, 6.0);
    EXPECT_EQ(out.hit_distance, HIT_DISTANCE_NONE);
    EXPECT_EQ(out.hit_source, 0u);
    EXPECT_EQ(out.hit_layer_id, 0u);
    EXPECT_EQ(out.kind, 63u);
    EXPECT_EQ(ptrstate_scale_px(&in, 5), 8); // 7.5 rounds to 8
    EXPECT_DOUBLE_EQ(ptrstate_scale(&in, 5), 7.5);
}

} // namespace
