/*
 * Keeps stored tool settings within the choices the option pages offer, and works out from them
 * which controls a page shows or enables. The clamp functions repair a record in place, while the
 * look functions only read a block and return flags. The division and perspective functions write
 * the tool's record and reach the dialog or the running transform only through callbacks passed
 * in.
 */
#include "ui/selectrules.h"

#include "brush/toolrec.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"

namespace {

// Extraction modes.
constexpr u32 k_similar = 2, k_all_similar = 3, k_untransparent = 4;

// The argument is unsigned, so a negative count cast to u32 turns huge and yields 20, while 0
// yields 1.
i32 clamp_count(u32 v) { return v < 1 ? 1 : v > 20 ? 20 : (i32)v; }

} // namespace

// An out-of-range value falls back to 0, not to the nearest limit: a selop of 4 becomes 0, not 3.
void select_page_clamp(ToolRecord* tool)
{
    if (tool->selection.selop > 3) tool->selection.selop = 0;
    if (tool->rendermode > 1) tool->rendermode = 0;
}

void lasso_page_clamp(FillBlock* b)
{
    if (b->selop > 3) b->selop = 0;
    if (b->lasso_mode > 2) b->lasso_mode = 0;
    // The lasso has no "All Similar Color Pixels".
    if (b->extraction == k_all_similar || b->extraction > k_untransparent) b->extraction = 0;
    if (b->source > 2) b->source = 0;
}

void wand_page_clamp(FillBlock* b)
{
    // The wand adds or subtracts; a new selection is not one of its choices.
    if (b->selop == 0 || b->selop > 2) b->selop = 1;
    if (b->extraction > k_untransparent) b->extraction = 0;
    if (b->source > 2) b->source = 0;
}

void zoom_page_clamp(u8* zmode, u8* zdrag)
{
    if (*zmode >= 3) *zmode = 0;
    if (*zdrag >= 3) *zdrag = 0;
}

void dropper_page_clamp(u8* syrmode)
{
    if (*syrmode >= 2) *syrmode = 0;
}

FillPageLook lasso_page_look(u32 type, const FillBlock& b)
{
    const u32 m = b.extraction;
    const bool e = b.enclosedf != 0;
    const bool colour = m == k_similar || m == k_all_similar;
    FillPageLook l{};
    l.operation = type == TOOL_LASSO;
    l.transparency = !colour;
    l.colour = colour;
    l.ignore_existing = type == TOOL_LASSO;
    l.ignore_fill = type == TOOL_LASSOFILL;
    // Mode 4 turns anti-aliasing off only while enclosedf is set; without it the extraction mode
    // has no say here.
    l.anti_alias_on = m != k_untransparent || !e;
    l.extraction_on = e;
    l.ranges_on = e && m != k_untransparent;
    l.inflow_on = e && m == 0;
    l.gap_on = e && m != k_all_similar;
    return l;
}

// Follows the lasso's rules as if enclosedf were always set, so extraction_on is constant.
FillPageLook wand_page_look(u32 type, const FillBlock& b)
{
    const u32 m = b.extraction;
    const bool colour = m == k_similar || m == k_all_similar;
    FillPageLook l{};
    l.operation = type == TOOL_WAND;
    l.transparency = !colour;
    l.colour = colour;
    l.ignore_existing = type == TOOL_WAND;
    l.ignore_fill = type == TOOL_BUCKET;
    l.anti_alias_on = m != k_untransparent;
    l.extraction_on = true;
    l.ranges_on = m != k_untransparent;
    l.inflow_on = m == 0;
    l.gap_on = m != k_all_similar;
    return l;
}

// The low byte holds columns and the next byte rows: 0x0503 gives 3 columns and 5 rows, and 0
// gives 1 x 1.
void select_division_shown(u32 division, i32* columns, i32* rows)
{
    *columns = clamp_count(division & 0xFF);
    *rows = clamp_count(division >> 8 & 0xFF);
}

bool select_division_choose(ToolRecord* tool, u32 picked, int (*dialog)(i32* columns, i32* rows))
{
    u32 value = picked;
    if (picked == SELECT_DIVISION_MANUAL) {
        i32 columns, rows;
        select_division_shown(tool->selection.division, &columns, &rows);
        if (!dialog || dialog(&columns, &rows) != 1) return false;
        value = (u32)clamp_count((u32)rows) << 8 | (u32)clamp_count((u32)columns);
    }
    // Reached only once a choice is final, so a cancelled or null dialog leaves the record
    // unmarked and unchanged.
    tool_mark_modified(tool);
    tool->selection.division = value;
    return true;
}

// Every phase stores the value, limited to 0..100, but only the end phase marks the tool modified.
// The callback runs last, so it finds the new value in the record.
void select_pers_change(ToolRecord* tool, u32 phase, i32 value, bool transform_running, void (*drag)(u32 phase))
{
    if (phase == SELECT_PERS_END) tool_mark_modified(tool);
    tool->selection.pers = (u32)(value < 0 ? 0 : value > 100 ? 100 : value);
    if (transform_running && drag) drag(phase);
}

bool select_drag_warns(const SelectionBlock& b) { return b.smpldrag > b.smplprvw || b.smpldrag > b.smplmode; }

bool select_preview_warns(const SelectionBlock& b) { return b.smplprvw > b.smplmode; }
