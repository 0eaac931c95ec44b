// The option pages of the selection tools in the tool parameter panel: the
// selection and transform page (class 8, the marquee, which also steers a
// running layer transform), the lasso page (class 9: lasso, lasso fill) and
// the wand page (class 10: wand, bucket). Each control writes the current
// tool's block at once (ui/toolparam.h). User-interface thread only.
#pragma once

#include "foundation/base.h"

struct LayoutElement;

// What the pages reach of the program; a null slot does nothing (or, for a
// question, answers no).
struct SelectPageShell {
    bool (*canvas_active)();      // the active view shows a canvas
    bool (*mesh_excluded)();      // the layer state excludes lattice and mesh transforms
    bool (*modal_running)();      // any modal operation runs
    bool (*transform_running)();  // the layer transform is the running modal operation
    bool (*set_mode)(u32 mode);   // the transform switched to mode 1 .. 6
    void (*preview_refresh)(bool dragging); // re-render the transform's preview
    void (*apply_division)(u32 division);   // the transform's mesh re-divided
    void (*pers_drag)(u32 phase);           // SELECT_PERS_* while the transform runs
    int (*division_dialog)(i32* columns, i32* rows); // 1 on OK; null: no "Manual Input"
    u8* keepinkwidf;                        // the main settings' byte
    void (*modal_commit)();                 // the running modal operation ends with commit
    void (*stabilizer_update)();
    void (*selection_display)();            // the active view redraws its selection display
};
extern SelectPageShell select_page_shell;

// Control ids (those with a caption are its text's id).
#define MQ_ID_SELOP_NORMAL 0x20600
#define MQ_ID_SELOP_ADD 0x20601
#define MQ_ID_SELOP_DELETE 0x20602
#define MQ_ID_SELOP_AND 0x20603
#define MQ_ID_TFOP_FREE 0x20294 // .. 0x20299 Mesh
#define MQ_ID_OK 0x2029A
#define MQ_ID_CANCEL 0x2029B
#define MQ_ID_PERS 132127
#define MQ_ID_KEEP_INK_WIDTH 0x2029D
#define MQ_ID_DIVISION 132131
#define MQ_ID_RENDER_OVERWRITE 0x202A0
#define MQ_ID_RENDER_BLEND 0x202A1
#define MQ_ID_HREV 0x202A2 // .. 0x202A5 Rot90CW
#define MQ_ID_SMPL_DRAG 132143
#define MQ_ID_SMPL_PRVW 132145
#define MQ_ID_SMPL_MODE 132147

#define LS_ID_SELOP_NORMAL 0x20605 // .. 0x20608
#define LS_ID_FREEFORM 0x20609
#define LS_ID_POLYGONAL 0x2060A
#define LS_ID_POLY_AND_FREE 0x202AB
#define LS_ID_OK 0x2060B
#define LS_ID_CANCEL 0x2060C
#define LS_ID_ANTI_ALIAS 0x202AC
#define LS_ID_ENCLOSED 0x200A2
#define LS_ID_EXT_LABEL 0x202AD
#define LS_ID_TRANSP 0x2060D
#define LS_ID_TRANSP_FUZZY 0x2060E
#define LS_ID_SIMILAR 0x2060F
#define LS_ID_UNTRANSP 0x20610
#define LS_ID_TTHRES_LABEL 0x202AE
#define LS_ID_TTHRES 132170
#define LS_ID_CTHRES_LABEL 0x202AF
#define LS_ID_REFCOL 132172
#define LS_ID_CTHRES 132173
#define LS_ID_INFLOW 0x202B0
#define LS_ID_GAP_LABEL 0x202B1
#define LS_ID_GAP 132175
#define LS_ID_SRC_LABEL 0x202B2
#define LS_ID_CUR_LAY 0x20611
#define LS_ID_SEL_SRC 0x20612
#define LS_ID_MRG_IMG 0x20613
#define LS_ID_DIL_LABEL 0x202B3
#define LS_ID_DILATION 132180
#define LS_ID_IGNORE_EXI_RGN 0x202B4
#define LS_ID_IGNORE_EXI_COL 0x202B5
#define LS_ID_IGNORE_REGION 0x202B6
// Sections shown or hidden.
#define LS_SEC_OPERATION 132158
#define LS_SEC_TTHRES 132159
#define LS_SEC_CTHRES 132160

#define WN_ID_SELOP_ADD 0x20615
#define WN_ID_SELOP_DELETE 0x20616
#define WN_ID_EXT_LABEL 0x20617
#define WN_ID_TRANSP 0x20618
#define WN_ID_TRANSP_FUZZY 0x20619
#define WN_ID_SIMILAR 0x2061A
#define WN_ID_ALL_SIMILAR 0x2061B
#define WN_ID_UNTRANSP 0x2061C
#define WN_ID_TTHRES_LABEL 0x2061D
#define WN_ID_TTHRES 132210
#define WN_ID_CTHRES_LABEL 0x202B7
#define WN_ID_CTHRES 132212
#define WN_ID_INFLOW 0x2061E
#define WN_ID_GAP_LABEL 0x2061F
#define WN_ID_GAP 132214
#define WN_ID_SRC_LABEL 0x20620
#define WN_ID_CUR_LAY 0x20621
#define WN_ID_SEL_SRC 0x20622
#define WN_ID_MRG_IMG 0x20037
#define WN_ID_DIL_LABEL 0x20623
#define WN_ID_DILATION 132218
#define WN_ID_ANTI_ALIAS 0x20624
#define WN_ID_IGNORE_EXI_RGN 0x20625
#define WN_ID_IGNORE_EXI_COL 0x20626
#define WN_ID_IGNORE_REGION 0x20627
#define WN_SEC_OPERATION 132199
#define WN_SEC_TTHRES 132200
#define WN_SEC_CTHRES 132201

// Texts of the menus.
#define MQ_TEXT_DIVISION_2 0x20631 // .. 0x20634 "5 x 5"
#define MQ_TEXT_DIVISION_MANUAL 0x20635
#define MQ_TEXT_SMPL_DRAG_NEAREST 0x20636
#define MQ_TEXT_SMPL_DRAG_BILINEAR 0x20637
#define MQ_TEXT_SMPL_NAME 0x2036B  // the plain names: 0x2036B + 2 x value
#define MQ_TEXT_SMPL_ITEM 0x2036C  // the menu items: 0x2036C + 2 x value

LayoutElement* select_page_build(LayoutElement* pages, i32 element_id);
void select_page_refresh();
LayoutElement* lasso_page_build(LayoutElement* pages, i32 element_id);
void lasso_page_refresh();
LayoutElement* wand_page_build(LayoutElement* pages, i32 element_id);
void wand_page_refresh();
// The transform modes and the layer commands enabled for the canvas state;
// the layer panel calls it when the state changes.
void select_page_enable();
void lasso_page_enable();
void wand_page_enable();
