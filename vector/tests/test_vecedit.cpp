// The operation a press on a linework or shape layer starts, by tool, part
// under the pointer and modifiers; and the context a press makes from the
// hover's result.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/mem.h"
#include "tools/tooltypes.h"
#include "vector/vecedit.h"
#include "view/behaviour.h"

TEST(VectorEditOperation, ChosenByToolPartAndModifiers)
{
    struct Case {
        u32 tool, mode, part, mods;
        u8 curve;
        u32 want;
        bool fallback;
    } cases[] = {
        // Any tool with a modifier: the modifier table.
        {TOOL_INKPEN, 0, VECPART_CTLPT, MODPOS_CTRL, 0, VecOp_MoveCps, false},
        {TOOL_INKPEN, 0, VECPART_CURVE, MODPOS_CTRL, 0, VecOp_AddCp, false},
        {TOOL_SHAPECOL, 0, VECPART_CTLPT, MODPOS_SHIFT | MODPOS_CTRL, 0, VecOp_ConnectCps, false},
        {TOOL_INKPEN, 0, VECPART_CURVE, MODPOS_SHIFT | MODPOS_ALT, 0, VecOp_MovePath, false},
        {TOOL_INKPEN, 0, VECPART_FILL, MODPOS_CTRL | MODPOS_ALT, 0, VecOp_MoveShape, false},
        {TOOL_INKPEN, 0, VECPART_HANDLE, 7, 0, VecOp_HandleExpand, false},
        // The pointed toggle on a cubic path draws handles.
        {TOOL_INKPEN, 0, VECPART_CTLPT, MODPOS_CTRL | MODPOS_ALT, 0, VecOp_TogglePointed, false},
        {TOOL_INKPEN, 0, VECPART_CTLPT, MODPOS_CTRL | MODPOS_ALT, PathType_CubicBezier, VecOp_HandleDraw, false},
        // The path edit tool's mode without a modifier, capped at 10.
        {TOOL_PATHEDIT, 0, VECPART_CTLPT, 0, 0, VecOp_ToggleCp, false},
        {TOOL_PATHEDIT, 2, VECPART_CURVE, 0, 0, VecOp_DeleteCurves, false},
        {TOOL_PATHEDIT, 9, VECPART_CTLPT, 0, PathType_CubicBezier, VecOp_HandleDraw, false},
        {TOOL_PATHEDIT, 200, VECPART_FILL, 0, 0, VecOp_MoveShape, false},
        // Other tools' own tables.
        {TOOL_INKCHG, 0, VECPART_CURVE, 0, 0, VecOp_ChangeLine, false},
        {TOOL_BINKCHG, 0, VECPART_HANDLE, 0, 0, VecOp_ChangeLine, false},
        {TOOL_INKPRS, 0, VECPART_CURVE, 0, 0, VecOp_AddPrsCp, false},
        {TOOL_PATHBEVL, 0, VECPART_CTLPT, 0, 0, VecOp_ChangeBevel, false},
        {TOOL_SHAPECHG, 0, VECPART_PRSPT, 0, 0, VecOp_ChangeShape, false},
        // Nothing found: the rectangle fallbacks by tool.
        {TOOL_PATHEDIT, 3, VECPART_NONE, 0, 0, VecOp_RectSelCps, true},
        {TOOL_PATHEDIT, 0, VECPART_COPY_CURVE, MODPOS_SHIFT, 0, VecOp_RectSelCurves, true},
        {TOOL_INKPRS, 0, VECPART_PRSPT, MODPOS_SHIFT | MODPOS_CTRL, 0, VecOp_RectSelPrsCps, true},
        {TOOL_INKPEN, 0, VECPART_PRSPT, MODPOS_SHIFT | MODPOS_CTRL, 0, VecOp_None, false},
        {TOOL_INKPEN, 0, VECPART_NONE, MODPOS_ALT, 0, VecOp_RectDeselect, false},
        {TOOL_INKPEN, 0, VECPART_NONE, 0, 0, VecOp_None, false},
        {TOOL_INKCHG, 0, VECPART_COPY_CURVE, 0, 0, VecOp_None, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "tool " << k.tool << " mode " << k.mode << " part " << k.part << " mods "
                                          << k.mods);
        bool fallback = !k.fallback;
        EXPECT_EQ(vector_edit_op_choose(k.tool, k.mode, k.part, k.mods, k.curve, &fallback), k.want);
        EXPECT_EQ(fallback, k.fallback);
    }
}

TEST(VectorEditOperation, ContextTakesTheHoverResult)
{
    ASSERT_EQ(mem_init(), 0);
    ToolPointerState s = {};
    s.hit_source = HIT_PATH;
    s.hit_operation = VecOp_AddCp;
    s.hit_part = VECPART_CURVE;
    s.hit_path_id = 10;
    s.hit_ctlpt_id = 3;
    const double t = 0.25;
    std::memcpy(&s.hit_t, &t, sizeof t);
    const double vp[2] = {1, 2}, cp[2] = {30, 40};
    VectorEditContext* x = vector_edit_op_new(nullptr, vp, cp, &s);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->operation, (u32)VecOp_AddCp);
    EXPECT_EQ(x->path_id, 10u);
    EXPECT_EQ(x->ctlpt_id, 3u);
    EXPECT_EQ(x->t, 0.25);
    EXPECT_EQ(x->start[0], 30.0);
    EXPECT_EQ(x->current[1], 40.0);
    EXPECT_EQ(x->tool_type, (u32)TOOL_PATHEDIT);
    mem_free(x);
    // A fallback rectangle carries the operation but no path.
    s.hit_source = HIT_NONE;
    s.hit_operation = VecOp_RectSelCps;
    x = vector_edit_op_new(nullptr, vp, cp, &s);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->operation, (u32)VecOp_RectSelCps);
    EXPECT_EQ(x->path_id, 0u);
    mem_free(x);
}
