// The option pages of the gradation tool and of the tools that edit
// linework and shape layers: gradation (class 2), path edit (3), stroke
// colour (4), pressure edit (5), shape change, path plot and path line (6)
// and path bevel (7). Every control writes one field of the tool's block
// through the panel's write-back protocol (ui/toolparam.h). User-interface
// thread only.
#pragma once

#include "foundation/base.h"

struct LayoutElement;
struct ToolRecord;

// Texts that are also the ids of their controls.
enum VectorPageText : i32 {
    GRTXT_FORM = 0x202D4,
    GRTXT_COLOR_MODE = 0x202D5,
    GRCTL_FG2BG = 0x202D6,
    GRCTL_FG2TR = 0x202D7,
    GRCTL_REVERSE = 0x202D8,
    GRCTL_SCURVE = 0x202D9,
    GRCTL_STRAIGHT = 0x20410,
    GRCTL_CIRCLE = 0x20411,
    GRCTL_OK = 0x20412,
    GRCTL_CANCEL = 0x20413,
    PECTL_SELCP = 0x202C9, // the eleven operations follow in value order
    PETXT_REMARK1 = 0x202DA,
    PECTL_SHOW_QUICK_REF = 0x202DB,
    PETXT_REMARK2 = 0x20414,
    PETXT_CAP_SELECT = 0x20415, // then the four key and operation pairs
    PETXT_REF_REMARK1 = 0x2041E,
    PETXT_CAP_HANDLE = 0x2041F, // then the five key and operation pairs
    PETXT_REF_REMARK2 = 0x2042A,
    SCTXT_REMARK = 0x202DC,
    IPCTL_SZPRS = 0x202DD,
    IPCTL_DNPRS = 0x202DE,
    PPTXT_LINE_WIDTH = 0x202DF,
    PPTXT_BEVEL_LENGTH = 0x202E0,
    PPTXT_BEVEL_ROUNDNESS = 0x202E1,
    PPTXT_LINE_CLIP = 0x202E2,
    PPCTL_CLOSE_PATH = 0x202E3,
    PPCTL_FILL_MERGE = 0x202E4,
    PPTXT_PATH_TYPE = 0x202E5,
    PPREM_SHAPECHG = 0x202E6,
    PPREM_FILL_COLOR = 0x203E9,
    PPCTL_SHOW_PATH = 0x203FB,
    PPTXT_FILL_SEL = 0x2042B,
    PPTXT_LINE_SEL = 0x2042C,
    PBTXT_BEVEL_ONOFF = 0x202E7,
    PBCTL_BEVEL_ON = 0x202E8,
    PBCTL_BEVEL_OFF = 0x202E9,
    PBREM_PATH_BEVEL = 0x2042D,
    PBTXT_BEVEL_LENGTH = 0x2042E,
    PBTXT_BEVEL_ROUNDNESS = 0x2042F,
    PBREM_PATH_BEVEL2 = 0x20430,
    // Menu items.
    MENU_FILL_SINGLE = 0x20431,
    MENU_LINE_SOLID = 0x20432,
    MENU_CLIP_INSIDE = 0x20433,
    MENU_CLIP_OUTSIDE = 0x20434,
    MENU_NONE = 0x2030E,
    MENU_CURVE_NORMAL = 0x20100,
    MENU_CURVE_BEZIER = 0x202FB,
    MENU_CURVE_VER1 = 0x202FC,
};

// Controls without a text of their own, and the sections the pages show or
// hide.
enum VectorPageId : i32 {
    VPAGE_ID_FILL_OPEN = 0x21401, // the fill head's open check; its body is the next id
    VPAGE_SEC_FILL_BODY,
    VPAGE_ID_LINE_OPEN,
    VPAGE_SEC_LINE_BODY,
    VPAGE_ID_PATH_OPEN,
    VPAGE_SEC_PATH_BODY,
    VPAGE_ID_FILL_DROP,
    VPAGE_ID_LINE_DROP,
    VPAGE_ID_LINE_WIDTH,
    VPAGE_ID_BEVEL_LENGTH,
    VPAGE_ID_BEVEL_ROUNDNESS,
    VPAGE_ID_CLIP_DROP,
    VPAGE_ID_PATH_TYPE_DROP,
    VPAGE_ID_PB_LENGTH,
    VPAGE_ID_PB_ROUNDNESS,
    VPAGE_SEC_QUICK_REF = 132036,
};

// Builders and refresh functions of the panel's slots 2 to 7 (the stroke
// colour page has nothing to refresh).
LayoutElement* gradation_page_build(LayoutElement* pages, i32 element_id);
LayoutElement* pathedit_page_build(LayoutElement* pages, i32 element_id);
LayoutElement* shapecol_page_build(LayoutElement* pages, i32 element_id);
LayoutElement* inkprs_page_build(LayoutElement* pages, i32 element_id);
LayoutElement* shapeprop_page_build(LayoutElement* pages, i32 element_id);
LayoutElement* bevel_page_build(LayoutElement* pages, i32 element_id);
void gradation_page_refresh();
void pathedit_page_refresh();
void inkprs_page_refresh();
// Also called by the views after a right click sampled a shape or a
// control point into the tool.
void shapeprop_page_refresh();
void bevel_page_refresh();

// Enables the gradation page's OK and Cancel only while a canvas is active
// and the running modal operation is the gradation; called on every canvas
// state change.
void gradation_commit_enable();

// The value clamps the refresh functions apply, without windows: each
// resets an out-of-range field of the tool's block as the page shows it
// and returns whether it changed anything.
bool gradation_clamp(ToolRecord* tool);
bool shapeprop_clamp(ToolRecord* tool);
// The operation radio a stored operation selects (values above 10 select
// the last).
u32 pathedit_shown_operation(u32 operation);
// The menu item text a drop-down of the shape page shows for a value (0
// when the value has none): 0 fill, 1 line, 2 clip, 3 curve type.
i32 shapeprop_caption_text(u32 menu, u32 value);
