// The rules of the selection, lasso, wand, zoom and dropper option pages
// that a refresh and the handlers apply: stored values out of range come
// back as the page's default, rows show and enable as the tool's settings
// allow, the division dialog's Cancel changes nothing, and the perspective
// reaches the transform only while it runs.
#include "brush/toolrec.h"
#include "tools/tooltypes.h"
#include "ui/selectrules.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The caller owns the record and hands out plain pointers from it. Tests below expect modified to
// be 0 without setting it, so they rely on make_unique value-initialising the record.
std::unique_ptr<ToolRecord> tool_of(u32 type, u32 tool_class)
{
    auto t = std::make_unique<ToolRecord>();
    t->tool_type = type;
    t->tool_class = tool_class;
    return t;
}

} // namespace

TEST(SelectRules, RefreshClampsStoredValuesToThePageDefaults)
{
    // The first four numbers are the stored values and the last four what the page makes of them.
    // Each field is judged by itself, and the two pages differ: extraction 3 becomes 0 on the
    // lasso page but stays on the wand page, and an operation out of range becomes 0 for the lasso
    // but 1 for the wand.
    struct Case {
        const char* what;
        bool wand;
        u32 selop, extraction, source, lasso_mode;
        u32 want_selop, want_extraction, want_source, want_lasso_mode;
    } cases[] = {
        {"lasso keeps the un-transparent region (4)", false, 2, 4, 2, 2, 2, 4, 2, 2},
        {"lasso has no all-similar-pixels mode (3)", false, 0, 3, 0, 0, 0, 0, 0, 0},
        {"lasso beyond the modes", false, 4, 9, 3, 3, 0, 0, 0, 0},
        {"lasso intersect stays", false, 3, 1, 1, 1, 3, 1, 1, 1},
        {"wand: a new selection is shown as add", true, 0, 3, 1, 0, 1, 3, 1, 0},
        {"wand subtract stays", true, 2, 4, 2, 0, 2, 4, 2, 0},
        {"wand intersect becomes add", true, 3, 5, 3, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FillBlock b{};
        b.selop = c.selop, b.extraction = c.extraction, b.source = c.source, b.lasso_mode = c.lasso_mode;
        if (c.wand) wand_page_clamp(&b);
        else lasso_page_clamp(&b);
        EXPECT_EQ(b.selop, c.want_selop);
        EXPECT_EQ(b.extraction, c.want_extraction);
        EXPECT_EQ(b.source, c.want_source);
        EXPECT_EQ(b.lasso_mode, c.want_lasso_mode);
    }

    // The marquee takes operations 0 to 3 and render modes 0 and 1. Each field is tried just past
    // its last value and then on it, so a limit off by one fails here.
    auto mq = tool_of(TOOL_MARQUEE, TOOL_CLASS_MARQUEE);
    mq->selection.selop = 4;
    mq->rendermode = 2;
    select_page_clamp(mq.get());
    EXPECT_EQ(mq->selection.selop, 0u);
    EXPECT_EQ(mq->rendermode, 0u);
    mq->selection.selop = 3;
    mq->rendermode = 1;
    select_page_clamp(mq.get());
    EXPECT_EQ(mq->selection.selop, 3u);
    EXPECT_EQ(mq->rendermode, 1u);

    // The two fields are clamped apart: in the first row mode 5 falls back to 0 while drag 2, the
    // highest one kept, stays.
    const struct {
        u8 zmode, zdrag, want_zmode, want_zdrag;
    } zooms[] = {{5, 2, 0, 2}, {2, 3, 2, 0}, {1, 1, 1, 1}, {255, 0, 0, 0}};
    for (const auto& z : zooms) {
        u8 m = z.zmode, d = z.zdrag;
        zoom_page_clamp(&m, &d);
        // The cast makes a failure print a number; a u8 would be streamed as a character.
        EXPECT_EQ(m, z.want_zmode) << (int)z.zmode;
        EXPECT_EQ(d, z.want_zdrag) << (int)z.zdrag;
    }
    for (u8 v : {0, 1, 2, 7}) {
        u8 m = v;
        dropper_page_clamp(&m);
        EXPECT_EQ(m, v < 2 ? v : 0) << (int)v;
    }
}

TEST(SelectRules, LassoAndWandRowsFollowTheModeAndTheEnclosedCheck)
{
    FillBlock b{};
    // Enclosed off: only anti-aliasing stays usable; the extraction rows,
    // ranges, gap and ignore checks are off.
    b.enclosedf = 0;
    // Mode 3 is left out because the lasso page does not have it. Mode 4 matters most here: it
    // turns anti-aliasing off when the enclosed check is on, but must not do so when it is off.
    for (u32 m : {0u, 1u, 2u, 4u}) {
        SCOPED_TRACE(m);
        b.extraction = m;
        const FillPageLook l = lasso_page_look(TOOL_LASSO, b);
        EXPECT_TRUE(l.anti_alias_on);
        EXPECT_FALSE(l.extraction_on);
        EXPECT_FALSE(l.ranges_on);
        EXPECT_FALSE(l.inflow_on);
        EXPECT_FALSE(l.gap_on);
    }
    b.enclosedf = 1;
    // The transparency and colour columns say which of the two extraction rows the mode belongs
    // to; the others say what is enabled. Inflow is on in mode 0 only, and mode 4 leaves just the
    // gap usable.
    struct Case {
        u32 mode;
        bool transparency, colour, anti_alias, ranges, inflow, gap;
    } lasso[] = {
        {0, true, false, true, true, true, true},
        {1, true, false, true, true, false, true},
        {2, false, true, true, true, false, true},
        {4, true, false, false, false, false, true},
    };
    for (const Case& c : lasso) {
        SCOPED_TRACE(c.mode);
        b.extraction = c.mode;
        const FillPageLook l = lasso_page_look(TOOL_LASSO, b);
        EXPECT_EQ(l.transparency, c.transparency);
        EXPECT_EQ(l.colour, c.colour);
        EXPECT_EQ(l.anti_alias_on, c.anti_alias);
        EXPECT_EQ(l.ranges_on, c.ranges);
        EXPECT_EQ(l.inflow_on, c.inflow);
        EXPECT_EQ(l.gap_on, c.gap);
        EXPECT_TRUE(l.extraction_on);
    }
    // Mode 3 exists for the wand only and is the one mode here that turns the gap off.
    Case wand[] = {
        {0, true, false, true, true, true, true},
        {2, false, true, true, true, false, true},
        {3, false, true, true, true, false, false},
        {4, true, false, false, false, false, true},
    };
    b.enclosedf = 0; // the wand has no enclosed check: it does not matter
    for (const Case& c : wand) {
        SCOPED_TRACE(c.mode);
        b.extraction = c.mode;
        const FillPageLook l = wand_page_look(TOOL_WAND, b);
        EXPECT_EQ(l.transparency, c.transparency);
        EXPECT_EQ(l.colour, c.colour);
        EXPECT_EQ(l.anti_alias_on, c.anti_alias);
        EXPECT_EQ(l.ranges_on, c.ranges);
        EXPECT_EQ(l.inflow_on, c.inflow);
        EXPECT_EQ(l.gap_on, c.gap);
    }
    // Which tool shows which rows.
    EXPECT_TRUE(lasso_page_look(TOOL_LASSO, b).operation);
    // Both tools are given the same block, so the differences in these rows come from the tool
    // type alone. The filling tools lose the operation row and gain the ignore check for fills.
    EXPECT_FALSE(lasso_page_look(TOOL_LASSOFILL, b).operation);
    EXPECT_TRUE(lasso_page_look(TOOL_LASSO, b).ignore_existing);
    EXPECT_FALSE(lasso_page_look(TOOL_LASSO, b).ignore_fill);
    EXPECT_TRUE(lasso_page_look(TOOL_LASSOFILL, b).ignore_fill);
    EXPECT_TRUE(wand_page_look(TOOL_WAND, b).operation);
    EXPECT_FALSE(wand_page_look(TOOL_BUCKET, b).operation);
    EXPECT_FALSE(wand_page_look(TOOL_BUCKET, b).ignore_existing);
    EXPECT_TRUE(wand_page_look(TOOL_BUCKET, b).ignore_fill);
}

namespace {

// The count is never reset; the totals of 1 and 2 expected below hold because only the division
// test passes these dialogs.
int g_dialog_calls;
i32 g_dialog_columns, g_dialog_rows;
// Stands in for the manual dialog. It notes the counts it was opened with before overwriting them,
// so the test can see both what was offered and that the typed 9 by 9 is dropped when the result
// is not 1.
int dialog_cancel(i32* c, i32* r)
{
    g_dialog_calls++;
    g_dialog_columns = *c, g_dialog_rows = *r;
    *c = 9, *r = 9; // typed, then cancelled
    return 2;
}
int dialog_ok(i32* c, i32* r)
{
    g_dialog_calls++;
    *c = 7, *r = 30; // rows beyond 20 are kept at 20
    return 1;
}

std::vector<u32> g_drag_phases;
// The callback receives the phase but no value, which is why the order of storing and calling
// matters in the perspective test.
void drag(u32 phase) { g_drag_phases.push_back(phase); }

} // namespace

TEST(SelectRules, DivisionIsStoredOnlyByAPresetOrTheDialogsOk)
{
    auto t = tool_of(TOOL_MARQUEE, TOOL_CLASS_MARQUEE);
    // Columns are in the low byte and rows in the high byte.
    t->selection.division = 0x0403; // 3 columns, 4 rows
    i32 c, r;
    select_division_shown(t->selection.division, &c, &r);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(r, 4);
    // The low byte is 0 and the high byte 0x19, or 25, so both limits are met in one call. Only
    // the shown counts are limited; the word is passed by value.
    select_division_shown(0x1900, &c, &r);
    EXPECT_EQ(c, 1) << "columns shown at least 1";
    EXPECT_EQ(r, 20) << "rows shown at most 20";

    EXPECT_FALSE(select_division_choose(t.get(), SELECT_DIVISION_MANUAL, dialog_cancel));
    EXPECT_EQ(g_dialog_calls, 1);
    EXPECT_EQ(g_dialog_columns, 3) << "the dialog opens on the stored counts";
    EXPECT_EQ(g_dialog_rows, 4);
    EXPECT_EQ(t->selection.division, 0x0403u) << "Cancel leaves the division";
    EXPECT_EQ(t->modified, 0) << "and the tool unmarked";
    // With no dialog to ask, the manual choice ends like a Cancel: false is returned and the tool
    // stays unmarked.
    EXPECT_FALSE(select_division_choose(t.get(), SELECT_DIVISION_MANUAL, nullptr));
    EXPECT_EQ(t->modified, 0);

    EXPECT_TRUE(select_division_choose(t.get(), SELECT_DIVISION_MANUAL, dialog_ok));
    // The typed 7 columns and 30 rows are stored as 0x1407, the rows cut to 20.
    EXPECT_EQ(t->selection.division, (20u << 8) | 7u);
    EXPECT_EQ(t->modified, 1);
    // Cleared so that the next check sees the mark set by the preset and not the one left by the
    // dialog.
    t->modified = 0;
    // The cancelling dialog is passed on purpose: had the preset asked it, the call count would
    // rise and the division would not be stored.
    EXPECT_TRUE(select_division_choose(t.get(), 0x0505, dialog_cancel));
    EXPECT_EQ(t->selection.division, 0x0505u);
    EXPECT_EQ(t->modified, 1);
    EXPECT_EQ(g_dialog_calls, 2) << "a preset asks no dialog";
}

TEST(SelectRules, PerspectiveReachesTheTransformOnlyWhileItRuns)
{
    auto t = tool_of(TOOL_MARQUEE, TOOL_CLASS_MARQUEE);
    // The log is shared by the whole file, so it must be empty before phases are compared.
    g_drag_phases.clear();
    select_pers_change(t.get(), SELECT_PERS_BEGIN, 10, false, drag);
    select_pers_change(t.get(), SELECT_PERS_MOVE, 40, false, drag);
    EXPECT_EQ(t->modified, 0) << "only the end of a change marks the tool";
    // The value is cut to 100 on storing, and the end marks the tool even when no transform runs.
    select_pers_change(t.get(), SELECT_PERS_END, 140, false, drag);
    EXPECT_TRUE(g_drag_phases.empty()) << "no transform: the value is only stored";
    EXPECT_EQ(t->selection.pers, 100u);
    EXPECT_EQ(t->modified, 1);

    t->modified = 0;
    select_pers_change(t.get(), SELECT_PERS_BEGIN, 5, true, drag);
    select_pers_change(t.get(), SELECT_PERS_MOVE, 25, true, drag);
    EXPECT_EQ(t->selection.pers, 25u) << "stored before the transform's drag moves";
    // While a transform runs, the end is both passed on to it and marks the tool, so the log holds
    // all three phases in order.
    select_pers_change(t.get(), SELECT_PERS_END, 30, true, drag);
    EXPECT_EQ(g_drag_phases, (std::vector<u32>{SELECT_PERS_BEGIN, SELECT_PERS_MOVE, SELECT_PERS_END}));
    EXPECT_EQ(t->selection.pers, 30u);
    EXPECT_EQ(t->modified, 1);
}

// A higher number counts as finer, and equal settings do not warn. The preview is compared with
// the final mode, but the drag with both: drag 1, preview 0, final 2 warns because 1 is above the
// preview, and drag 1, preview 2, final 0 because it is above the final.
TEST(SelectRules, ResamplingWarnsWhenADraftIsFinerThanTheFinal)
{
    const struct {
        u32 drag, preview, final_;
        bool drag_warns, preview_warns;
    } cases[] = {
        {1, 1, 2, false, false}, {1, 0, 2, true, false}, {1, 2, 0, true, true},
        {0, 3, 2, false, true},  {0, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SelectionBlock b{};
        b.smpldrag = c.drag, b.smplprvw = c.preview, b.smplmode = c.final_;
        EXPECT_EQ(select_drag_warns(b), c.drag_warns) << c.drag << c.preview << c.final_;
        EXPECT_EQ(select_preview_warns(b), c.preview_warns) << c.drag << c.preview << c.final_;
    }
}
