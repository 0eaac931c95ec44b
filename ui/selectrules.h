// The rules of the selection tools' option pages that need no window: the
// clamps a refresh applies to stored values, which rows the lasso and wand
// pages show and enable for a tool's settings, the division and
// perspective choices of the selection and transform page, and the zoom and
// dropper clamps. The pages (ui/selectpages.cpp, ui/movepages.cpp) apply
// what these return to their controls.
#pragma once

#include "foundation/base.h"

struct FillBlock;
struct SelectionBlock;
struct ToolRecord;

// Refresh clamps: an out-of-range stored value becomes the page's default
// (and is stored so).
void select_page_clamp(ToolRecord* tool); // selop > 3 and rendermode > 1 become 0
void lasso_page_clamp(FillBlock* block);  // selop > 3, lasso mode > 2, extraction 3 or > 4, source > 2 become 0
void wand_page_clamp(FillBlock* block);   // selop 0 or > 2 becomes 1; extraction > 4, source > 2 become 0
void zoom_page_clamp(u8* zmode, u8* zdrag); // 3 or more become 0
void dropper_page_clamp(u8* syrmode);       // 2 or more becomes 0

// Which rows of the lasso (class 9) or wand (class 10) page show and which
// are enabled, for the tool's type and its block.
struct FillPageLook {
    bool operation;     // the operation row (the lasso, the wand)
    bool transparency;  // the transparency range group, else
    bool colour;        // the colour range group
    bool ignore_existing; // "Ignore Existing Selection" (lasso, wand)
    bool ignore_fill;   // "Ignore Painted Parts", "Pass Through Selections" (the fill tools)
    bool anti_alias_on;
    bool extraction_on; // extraction label and radios, source, dilation
    bool ranges_on;     // transparency and colour range rows
    bool inflow_on;     // "Reduce Small Omissions"
    bool gap_on;        // the gap row and the ignore checks
};
FillPageLook lasso_page_look(u32 tool_type, const FillBlock& block);
FillPageLook wand_page_look(u32 tool_type, const FillBlock& block);

// The "Manual Input" item of the division menu.
#define SELECT_DIVISION_MANUAL 0xFFFFu
// The division's columns and rows as the caption shows them (1 to 20).
void select_division_shown(u32 division, i32* columns, i32* rows);
// A choice of the division menu: a preset value is stored as it is;
// "Manual Input" asks the dialog (null: none; 1 on OK with the counts
// changed in place) for the stored counts and stores rows x 256 + columns
// only on OK. A stored division marks the tool; true when stored.
bool select_division_choose(ToolRecord* tool, u32 picked, int (*dialog)(i32* columns, i32* rows));

// Perspective slider phases.
#define SELECT_PERS_BEGIN 0
#define SELECT_PERS_MOVE 1
#define SELECT_PERS_END 2
// Stores pers (0 to 100) for one phase of a slider change: the end marks the
// tool. The transform's drag follows the change only while it runs
// (drag: the phase; null or no transform, the value is only stored).
void select_pers_change(ToolRecord* tool, u32 phase, i32 value, bool transform_running, void (*drag)(u32 phase));

// The resampling drop-downs in the warning colour: dragging above the
// preview or the final, preview above the final.
bool select_drag_warns(const SelectionBlock& block);
bool select_preview_warns(const SelectionBlock& block);
