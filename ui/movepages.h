// The option pages of the tools whose options are the program's own
// settings, not tool parameters: the move page (class 13), the zoom page
// (14) and the dropper page (17); and the pages with nothing to set: the
// new-shape page (11, an empty list while the program has no table of
// vector shapes), the rotate and hand pages (15, 16: one empty row).
// Their handlers write the settings and do not mark the tool.
#pragma once

#include "foundation/base.h"

struct LayoutElement;

// The main settings' fields the pages edit, and what tells the views that
// they changed; the program fills it (a null field: its control does
// nothing).
struct ToolPageSettings {
    u8 *selmovf, *immcutf, *immself;
    i32 *marqdist, *lseldist;
    u8 *zmode, *zdrag;
    i32* zoomdist;
    u8 *enrectzif, *enrectzof, *scrubcurposf, *scrubvertf;
    u8 *syrmode, *syrdragf;
    void (*changed)();
};
extern ToolPageSettings tool_page_settings;

// Control ids (a control with a caption has its text's id).
#define MV_ID_SEL_MOV 0x202B9
#define MV_ID_IMM_CUT 0x202BA
#define MV_ID_IMM_SEL 0x202BB
#define MV_ID_MOV_DIST 132295
#define MV_ID_SEL_DIST 132297
#define ZM_ID_ZOOM_NONE 0x20628
#define ZM_ID_ZOOM_IN 0x20629
#define ZM_ID_ZOOM_OUT 0x2062A
#define ZM_ID_DRAG_NONE 0x2062B
#define ZM_ID_DRAG_RECT 0x2062C
#define ZM_ID_DRAG_SCRUB 0x2062D
#define ZM_ID_DRAG_DIST 132306
#define ZM_ID_EN_RECT_IN 0x2062F
#define ZM_ID_EN_RECT_OUT 0x20630
#define ZM_ID_SCRUB_AT_CUR 0x202C3
#define ZM_ID_SCRUB_VERT 0x202C4
#define ZM_SEC_DIST 132301
#define ZM_SEC_RECT 132302
#define ZM_SEC_SCRUB 132303
#define SR_ID_MODE_MERGED 0x202C6
#define SR_ID_MODE_LAYER 0x202C7
#define SR_ID_PICK_IN_DRAG 0x202C8

LayoutElement* move_page_build(LayoutElement* pages, i32 element_id);
void move_page_refresh();
LayoutElement* zoom_page_build(LayoutElement* pages, i32 element_id);
void zoom_page_refresh();
void zoom_page_groups();
LayoutElement* dropper_page_build(LayoutElement* pages, i32 element_id);
void dropper_page_refresh();
LayoutElement* shape_icon_page_build(LayoutElement* pages, i32 element_id);
LayoutElement* empty_row_page_build(LayoutElement* pages, i32 element_id);
