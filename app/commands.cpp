// The main command table and dispatch.
#include "app/toolcmds.h"
#include "app/commands.h"
#include "app/diagcmds.h"
#include "app/rulercmds.h"

#include "app/app.h"
#include "app/canvasfile.h"
#include "app/apptrace.h"
#include "app/clipowner.h"
#include "app/cmdview.h"
#include "app/cvformat.h"
#include "app/editcmds.h"
#include "app/filecmds.h"
#include "app/filtercmds.h"
#include "app/keycfgdlg.h"
#include "app/layercmds.h"
#include "app/layerpanelcmds.h"
#include "app/recent.h"
#include "app/selcmds.h"
#include "app/toolhooks.h"
#include "document/canvas.h"
#include "fileio/clipboard.h"
#include "foundation/msgtab.h"

// Shared by the whole program and filled in from elsewhere. command_invoke_in tests end_path_plot
// and ran for null before it calls them, so a hook that nobody installed is simply skipped.
CommandHooks command_hooks;

namespace {
// These have to stay equal to the ids in the Edit_Undo and Edit_Redo rows of the table.
// command_invoke_in compares against them to leave a running path plot open; with a wrong value
// here, undo would end the plot first instead of taking back its last point.
constexpr u32 k_cmd_undo = 0x200D8, k_cmd_redo = 0x200D9; // Edit_Undo, Edit_Redo
}

// Slots without a handler yet behave as empty slots: their menu item is
// greyed, choosing it by a key does nothing.
const CommandEntry command_table[COMMAND_COUNT] = {
    {0x200AE, 0, 0, nullptr}, // Func_None
    {0x200AF, 0, 0, nullptr}, // Func_Reset
    {0x200B0, 0, 0, nullptr},
    {0x200B1, 0, CMD_MODAL_REFUSED, cmd_file_new}, // File_New
    {0x200B2, 0, CMD_MODAL_REFUSED, cmd_file_command}, // File_Open
    {0x200B3, CMDSTATE_IMAGE, CMD_MODAL_REFUSED, cmd_file_new_from_clipboard}, // File_OpenCB
    {0x200B4, 0, 0, nullptr}, // File_Recent
    {0x200B5, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_file_command}, // File_Save
    {0x200B6, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_file_command}, // File_SaveAs
    {0x200B7, 0, 0, nullptr}, // File_Export
    {0x200B8, 0, 0, cmd_toggle_floview}, // File_Floview
    {0x200B9, 0, 0, cmd_toggle_usefv}, // File_UseFV
    {0x200BA, 0, CMD_MODAL_REFUSED, cmd_file_command}, // File_OpenByFV
    {0x200BB, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_file_command}, // File_SaveByFV
    {0x200BC, 0, CMD_MODAL_REFUSED, cmd_file_command}, // File_Recover
    {0x200BD, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_file_close}, // File_Close
    {0x200BE, 0, CMD_MODAL_REFUSED, cmd_file_quit}, // File_Quit
    {0x200BF, 0, 0, nullptr},
    {0x200C0, 0, 0, nullptr},
    {0x200C1, 0, CMD_MODAL_REFUSED, cmd_file_command}, // recent file 1
    {0x200C2, 0, CMD_MODAL_REFUSED, cmd_file_command}, // recent file 2
    {0x200C3, 0, CMD_MODAL_REFUSED, cmd_file_command}, // recent file 3
    {0x200C4, 0, CMD_MODAL_REFUSED, cmd_file_command}, // recent file 4
    {0x200C5, 0, CMD_MODAL_REFUSED, cmd_file_command}, // recent file 5
    {0x200C6, 0, CMD_MODAL_REFUSED, cmd_file_command}, // recent file 6
    {0x200C7, 0, CMD_MODAL_REFUSED, cmd_file_command}, // recent file 7
    {0x200C8, 0, CMD_MODAL_REFUSED, cmd_file_command}, // recent file 8
    {0x200C9, 0, CMD_MODAL_REFUSED, cmd_file_command}, // recent file 9
    {0x200CA, 0, CMD_MODAL_REFUSED, cmd_file_command}, // recent file 10
    {0x200CB, 0, 0, cmd_recent_clear}, // Recent_Clear
    {0x200CC, 0, 0, nullptr},
    {0x200CD, 0, 0, nullptr},
    {0x200CE, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_file_command}, // Export_Nev2
    {0x200CF, 0, 0, nullptr},
    {0x200D0, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_file_command}, // Export_Psd
    {0x200D1, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_file_command}, // Export_Psb
    {0x200D2, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_file_command}, // Export_Bmp
    {0x200D3, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_file_command}, // Export_Jpg
    {0x200D4, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_file_command}, // Export_Png
    {0x200D5, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_file_command}, // Export_Tga
    {0x200D6, 0, 0, nullptr},
    {0x200D7, 0, 0, nullptr},
    {0x200D8, 0, 0, cmd_edit_undo}, // Edit_Undo
    {0x200D9, 0, 0, cmd_edit_redo}, // Edit_Redo
    {0x200DA, 0, 0, cmd_edit_cut}, // Edit_Cut
    {0x200DB, 0, 0, cmd_edit_copy}, // Edit_Copy
    {0x200DC, 0, 0, cmd_edit_paste}, // Edit_Paste
    {0x200DD, CMDSTATE_CANVAS | CMDSTATE_SELECTION, CMD_MODAL_REFUSED, cmd_edit_copy}, // Edit_CopySelBnds
    {0x200DE, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_edit_paste_keep}, // Edit_PasteNoDesel
    {0x200DF, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_edit_select_all}, // Edit_SelectAll
    {0x200E0, 0, 0, nullptr},
    {0x200E1, 0, CMD_MODAL_REFUSED, cmd_spad_undo}, // scratch pad undo
    {0x200E2, 0, CMD_MODAL_REFUSED, cmd_spad_redo}, // scratch pad redo
    {0x200E3, 0, CMD_MODAL_REFUSED, cmd_spad_erase}, // scratch pad erase
    {0x200E4, 0, 0, nullptr},
    {0x200E5, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_resolution}, // Canvas_ChangeReso
    {0x200E6, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_size}, // Canvas_ChangeSize
    {0x200E7, CMDSTATE_CANVAS | CMDSTATE_SELECTION, CMD_MODAL_REFUSED, cmd_canvas_trim}, // Canvas_Trim
    {0x200E8, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_turn}, // Canvas_Hrev
    {0x200E9, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_turn}, // Canvas_Vrev
    {0x200EA, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_turn}, // Canvas_Rot90CCW
    {0x200EB, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_turn}, // Canvas_Rot90CW
    {0x200EC, 0, 0, nullptr}, // Canvas_Colmode
    {0x200ED, 0, 0, nullptr}, // Canvas_Bgmode
    {0x200EE, 0, 0, nullptr}, // Canvas_EffColor
    {0x200EF, 0, 0, nullptr},
    {0x200F0, 0, 0, nullptr},
    {0x200F1, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_color_mode}, // Cvcom_Rgb
    {0x200F2, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_color_mode}, // Cvcom_Gray
    {0x200F3, 0, 0, nullptr},
    {0x200F4, 0, 0, nullptr},
    {0x200F5, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_background_mode}, // Bgmode_White
    {0x200F6, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_background_mode}, // Bgmode_Black
    {0x200F7, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_background_mode}, // Bgmode_Color
    {0x200F8, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_background_mode}, // Bgmode_TrBritChecker
    {0x200F9, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_background_mode}, // Bgmode_TrDarkChecker
    {0x200FA, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_background_mode}, // Bgmode_TrWhite
    {0x200FB, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_background_mode}, // Bgmode_TrBlack
    {0x200FC, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_background_mode}, // Bgmode_TrColor
    {0x200FD, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_background_color}, // Bgcol_Specify
    {0x200FE, 0, 0, nullptr},
    {0x200FF, 0, 0, nullptr},
    {0x20100, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_effect_color}, // EffColor_Normal
    {0x20101, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_effect_color}, // EffColor_Vivid
    {0x20102, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_effect_color}, // EffColor_Ver1
    {0x20103, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_effect_color}, // EffColor_Deep
    {0x20104, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_effect_color}, // EffColor_Multiply
    {0x20105, 0, 0, nullptr},
    {0x20106, 0, 0, nullptr},
    {0x20107, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_new}, // Layer_NewNrm
    {0x20108, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_new}, // Layer_NewInk
    {0x20109, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_new}, // Layer_NewShp
    {0x2010A, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_new}, // Layer_NewPat
    {0x2010B, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_new_folder}, // Layer_NewFol
    {0x2010C, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_copy}, // Layer_Copy
    {0x2010D, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_delete}, // Layer_Delete
    {0x2010E, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_erase}, // Layer_Erase
    {0x2010F, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_merge}, // Layer_Merge
    {0x20110, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_merge_visible}, // Layer_MergeVisible
    {0x20111, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_flatten}, // Layer_MergeAll
    {0x20112, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_transfer}, // Layer_Transfer
    {0x20113, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_fill}, // Layer_Fill
    {0x20114, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_outline}, // Layer_Outline
    {0x20115, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_lum2opa}, // Layer_Lum2Opa
    {0x20116, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_rasterize}, // Layer_Rasterize
    {0x20117, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_materialize}, // Layer_Materialize
    {0x20118, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_transform}, // Layer_Transform
    {0x20119, CMDSTATE_CANVAS, 0, cmd_layer_turn}, // Layer_Hrev
    {0x2011A, CMDSTATE_CANVAS, 0, cmd_layer_turn}, // Layer_Vrev
    {0x2011B, CMDSTATE_CANVAS, 0, cmd_layer_turn}, // Layer_Rot90CCW
    {0x2011C, CMDSTATE_CANVAS, 0, cmd_layer_turn}, // Layer_Rot90CW
    {0x2011D, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_property}, // Layer_Prop
    {0x2011E, 0, 0, nullptr},
    {0x2011F, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_new}, // Layer_NewNgrid
    {0x20120, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_new}, // Layer_NewVanis1
    {0x20121, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_new}, // Layer_NewVanis2
    {0x20122, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_new}, // Layer_NewVanis3
    {0x20123, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_new}, // Layer_NewPgrid2
    {0x20124, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_new}, // Layer_NewPgrid3
    {0x20125, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_new}, // Layer_NewSymmt
    {0x20126, CMDSTATE_CANVAS, 0, cmd_layer_nudge}, // Layer_NudgeUp
    {0x20127, CMDSTATE_CANVAS, 0, cmd_layer_nudge}, // Layer_NudgeDown
    {0x20128, CMDSTATE_CANVAS, 0, cmd_layer_nudge}, // Layer_NudgeLeft
    {0x20129, CMDSTATE_CANVAS, 0, cmd_layer_nudge}, // Layer_NudgeRight
    {0x2012A, CMDSTATE_CANVAS, 0, cmd_layer_nudge}, // Layer_CutNudgeUp
    {0x2012B, CMDSTATE_CANVAS, 0, cmd_layer_nudge}, // Layer_CutNudgeDown
    {0x2012C, CMDSTATE_CANVAS, 0, cmd_layer_nudge}, // Layer_CutNudgeLeft
    {0x2012D, CMDSTATE_CANVAS, 0, cmd_layer_nudge}, // Layer_CutNudgeRight
    {0x2012E, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_lock}, // Layer_LockPxo
    {0x2012F, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_lock}, // Layer_LockPix
    {0x20130, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_lock}, // Layer_LockMov
    {0x20131, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_lock}, // Layer_LockAll
    {0x20132, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_clip_group}, // Layer_ClipGrp
    {0x20133, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_selection_source}, // Layer_ExtSrc
    {0x20134, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_select}, // make a layer current
    {0x20135, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_select_step}, // Layer_SelectPrev
    {0x20136, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_select_step}, // Layer_SelectNext
    {0x20137, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_select}, // Layer_SelectLaymask
    {0x20138, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_open_folder}, // Layer_OpenFolder
    {0x20139, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_select}, // Layer_SelectBody
    {0x2013A, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_select}, // Layer_SelectMask
    {0x2013B, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_reorder}, // Layer_MovOrdPrev
    {0x2013C, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_reorder}, // Layer_MovOrdNext
    {0x2013D, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_reorder}, // Layer_MovOrdToHead
    {0x2013E, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_reorder}, // Layer_MovOrdToTail
    {0x2013F, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_change_visibility}, // Layer_ChangeVis
    {0x20140, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_show_alone}, // Layer_ShowAlone
    {0x20141, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_marking}, // Layer_Marking
    {0x20142, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_change_visibility}, // Layer_ChangeVisMarked
    {0x20143, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_show_alone}, // Layer_ShowAloneMarked
    {0x20144, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_set_attribute}, // set one attribute of layers
    {0x20145, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_link}, // link with the current layer
    {0x20146, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_ruler_current}, // make a ruler layer current
    {0x20147, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_move}, // move layers in the stack
    {0x20148, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_mask_new}, // LayMask_New
    {0x20149, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_mask_delete}, // delete layer mask
    {0x2014A, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_layer_mask_apply}, // LayMask_Apply
    {0x2014B, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_mask_move}, // move a layer mask to another layer
    {0x2014C, 0, 0, nullptr},
    {0x2014D, CMDSTATE_CANVAS | CMDSTATE_SELECTION, CMD_MODAL_REFUSED, cmd_selection_erase}, // Selection_Erase
    {0x2014E, CMDSTATE_CANVAS | CMDSTATE_SELECTION, CMD_MODAL_REFUSED, cmd_selection_invert}, // Selection_Invert
    {0x2014F, CMDSTATE_CANVAS, 0, cmd_selection_show}, // Selection_Show
    {0x20150, CMDSTATE_CANVAS | CMDSTATE_SELECTION, CMD_MODAL_REFUSED, cmd_selection_dilate}, // Selection_Dilate
    {0x20151, CMDSTATE_CANVAS | CMDSTATE_SELECTION, CMD_MODAL_REFUSED, cmd_selection_erode}, // Selection_Erode
    {0x20152, CMDSTATE_CANVAS | CMDSTATE_SELECTION, CMD_MODAL_REFUSED, cmd_selection_dilate_1px}, // Selection_Dilate1px
    {0x20153, CMDSTATE_CANVAS | CMDSTATE_SELECTION, CMD_MODAL_REFUSED, cmd_selection_erode_1px}, // Selection_Erode1px
    {0x20154, CMDSTATE_CANVAS | CMDSTATE_SELECTION, CMD_MODAL_REFUSED, cmd_select_cps_in_selection}, // Selection_CPs
    {0x20155, CMDSTATE_CANVAS | CMDSTATE_SELECTION, CMD_MODAL_REFUSED, cmd_select_strokes_with_selection}, // Selection_Strokes
    {0x20156, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_deselect_all_cps}, // Selection_DeselAllCPs
    {0x20157, 0, 0, nullptr},
    {0x20158, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pxo_to_selection}, // Layer_Pxo2SelSet
    {0x20159, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pxo_to_selection}, // Layer_Pxo2SelAdd
    {0x2015A, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pxo_to_selection}, // Layer_Pxo2SelDelete
    {0x2015B, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pxo_to_selection}, // Layer_Pxo2SelCull
    {0x2015C, 0, 0, nullptr},
    {0x2015D, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_ruler}, // Ruler_Show
    {0x2015E, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_ruler}, // Ruler_Straight
    {0x2015F, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_ruler}, // Ruler_Ellipse
    {0x20160, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_ruler}, // Ruler_Parallel
    {0x20161, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_ruler}, // Ruler_ConcentEllipse
    {0x20162, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_ruler}, // Ruler_VanisPoint
    {0x20163, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_ruler}, // Ruler_PivotVg
    {0x20164, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_ruler}, // Ruler_PivotVb
    {0x20165, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_ruler}, // Ruler_PivotVr
    {0x20166, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_ruler}, // Ruler_LockPivot
    {0x20167, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_canvas_ruler}, // Ruler_Reset
    {0x20168, 0, 0, nullptr},
    {0x20169, 0, 0, nullptr},
    {0x2016A, 0, 0, nullptr}, // Filter_Color
    {0x2016B, 0, 0, nullptr}, // Filter_Blur
    {0x2016C, 0, 0, nullptr}, // Filter_Sharpen
    {0x2016D, 0, 0, nullptr}, // Filter_Noise
    {0x2016E, 0, 0, nullptr}, // Filter_Pixelate
    {0x2016F, 0, 0, nullptr}, // Filter_Distort
    {0x20170, 0, 0, nullptr}, // Filter_Render
    {0x20171, 0, 0, nullptr}, // Filter_Other
    {0x20172, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_filter_huesat}, // FltColor_HueSat
    {0x20173, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_filter_bricon}, // FltColor_LumCon
    {0x20174, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, nullptr}, // FltColor_Levels
    {0x20175, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, nullptr}, // FltColor_Curves
    {0x20176, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_filter_blur_gauss}, // FltBlur_Gaussian
    {0x20177, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, nullptr}, // FltBlur_Lens
    {0x20178, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, nullptr}, // FltSharpen_Sharpen
    {0x20179, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, nullptr}, // FltSharpen_UnsharpMask
    {0x2017A, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, nullptr}, // FltNoise_AddNoise
    {0x2017B, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, nullptr}, // FltNoise_Median
    {0x2017C, 0, 0, nullptr},
    {0x2017D, 0, 0, nullptr},
    {0x2017E, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_view_new}, // View_New
    {0x2017F, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_view_new}, // View_NewFloating
    {0x20180, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_view}, // View_Close
    {0x20181, 0, 0, cmd_view_close_all}, // View_CloseAll: says why it does nothing during a modal operation
    {0x20182, CMDSTATE_CANVAS, 0, cmd_view}, // View_NrmZoomOut
    {0x20183, CMDSTATE_CANVAS, 0, cmd_view}, // View_NrmZoomIn
    {0x20184, CMDSTATE_CANVAS, 0, cmd_view}, // View_ZoomOut
    {0x20185, CMDSTATE_CANVAS, 0, cmd_view}, // View_ZoomIN
    {0x20186, CMDSTATE_CANVAS, 0, cmd_view}, // View_HRev
    {0x20187, CMDSTATE_CANVAS, 0, cmd_view}, // View_RotCCW
    {0x20188, CMDSTATE_CANVAS, 0, cmd_view}, // View_RotCW
    {0x20189, CMDSTATE_CANVAS, 0, cmd_view}, // View_Scale100
    {0x2018A, CMDSTATE_CANVAS, 0, cmd_view}, // View_ScaleFit
    {0x2018B, CMDSTATE_CANVAS, 0, cmd_view}, // View_Home
    {0x2018C, CMDSTATE_CANVAS, 0, cmd_view}, // View_ResetAngle
    {0x2018D, 0, CMD_MODAL_REFUSED, cmd_view_select}, // select view 1
    {0x2018E, 0, CMD_MODAL_REFUSED, cmd_view_select}, // select view 2
    {0x2018F, 0, CMD_MODAL_REFUSED, cmd_view_select}, // select view 3
    {0x20190, 0, CMD_MODAL_REFUSED, cmd_view_select}, // select view 4
    {0x20191, 0, CMD_MODAL_REFUSED, cmd_view_select}, // select view 5
    {0x20192, 0, CMD_MODAL_REFUSED, cmd_view_select}, // select view 6
    {0x20193, 0, CMD_MODAL_REFUSED, cmd_view_select}, // select view 7
    {0x20194, 0, CMD_MODAL_REFUSED, cmd_view_select}, // select view 8
    {0x20195, 0, CMD_MODAL_REFUSED, cmd_view_select}, // select view 9
    {0x20196, 0, CMD_MODAL_REFUSED, cmd_view_select}, // select view 10
    {0x20197, 0, 0, nullptr},
    {0x20198, 0, CMD_MODAL_REFUSED, cmd_view_cycle}, // View_Prev
    {0x20199, 0, CMD_MODAL_REFUSED, cmd_view_cycle}, // View_Next
    {0x2019A, CMDSTATE_CANVAS, 0, cmd_view}, // View_ScrollUp
    {0x2019B, CMDSTATE_CANVAS, 0, cmd_view}, // View_ScrollDown
    {0x2019C, CMDSTATE_CANVAS, 0, cmd_view}, // View_ScrollLeft
    {0x2019D, CMDSTATE_CANVAS, 0, cmd_view}, // View_ScrollRight
    {0x2019E, 0, 0, nullptr},
    {0x2019F, 0, 0, nullptr}, // Window_Show
    {0x201A0, 0, 0, nullptr}, // Window_Separate
    {0x201A1, 0, 0, nullptr}, // Window_UIScale
    {0x201A2, 0, 0, nullptr}, // Window_Color
    {0x201A3, 0, 0, cmd_single_toggle}, // Window_ShowBszCursor
    {0x201A4, 0, 0, cmd_single_toggle}, // Window_UseDotCursor
    {0x201A5, 0, 0, cmd_single_toggle}, // Window_BrszListMini
    {0x201A6, 0, 0, cmd_single_toggle}, // Window_BrszListUpper
    {0x201A7, 0, 0, cmd_window_toggle}, // Window_ShowPanels
    {0x201A8, 0, 0, cmd_window_toggle}, // Window_FullScreen
    {0x201A9, 0, 0, cmd_window_toggle}, // Window_ShowNaviLayR
    {0x201AA, 0, 0, cmd_window_toggle}, // Window_ShowColToolR
    {0x201AB, 0, 0, nullptr}, // Window_HsvMode
    {0x201AC, 0, 0, nullptr}, // Window_SwatchSize
    {0x201AD, 0, 0, nullptr},
    {0x201AE, 0, 0, nullptr},
    {0x201AF, 0, 0, cmd_window_toggle}, // Window_ShowNavigator
    {0x201B0, 0, 0, cmd_window_toggle}, // Window_ShowLayer
    {0x201B1, 0, 0, cmd_window_toggle}, // Window_ShowColor
    {0x201B2, 0, 0, cmd_window_toggle}, // Window_ShowTool
    {0x201B3, 0, 0, cmd_window_toggle}, // Window_ShowQuickBar
    {0x201B4, 0, 0, cmd_window_toggle}, // Window_ShowViewBar
    {0x201B5, 0, 0, cmd_window_toggle}, // Window_ShowStatusBar
    {0x201B6, 0, 0, cmd_window_toggle}, // Window_ShowViewSB
    {0x201B7, 0, 0, cmd_single_toggle}, // Window_ShowBrushPreview
    {0x201B8, 0, 0, cmd_window_toggle}, // Window_ShowColorCircle
    {0x201B9, 0, 0, cmd_window_toggle}, // Window_ShowRgbSlider
    {0x201BA, 0, 0, cmd_window_toggle}, // Window_ShowHsvSlider
    {0x201BB, 0, 0, cmd_window_toggle}, // Window_ShowColorMixer
    {0x201BC, 0, 0, cmd_window_toggle}, // Window_ShowSwatch
    {0x201BD, 0, 0, cmd_window_toggle}, // Window_ShowScratchPad
    {0x201BE, 0, 0, cmd_window_toggle}, // Window_ShowCsrInfo
    {0x201BF, 0, 0, nullptr},
    {0x201C0, 0, 0, nullptr},
    {0x201C1, 0, 0, cmd_window_toggle}, // Window_SepPanNavi
    {0x201C2, 0, 0, cmd_window_toggle}, // Window_SepPanLayer
    {0x201C3, 0, 0, cmd_window_toggle}, // Window_SepPanColor
    {0x201C4, 0, 0, cmd_window_toggle}, // Window_SepPanTool
    {0x201C5, 0, 0, cmd_window_toggle}, // Window_SepToolList
    {0x201C6, 0, 0, cmd_window_toggle}, // Window_SepBrszList
    {0x201C7, 0, 0, nullptr},
    {0x201C8, 0, 0, nullptr},
    {0x201C9, 0, 0, cmd_ui_scale_auto}, // UIScale_Auto
    {0x201CA, 0, 0, cmd_ui_scale}, // UIScale_100
    {0x201CB, 0, 0, cmd_ui_scale}, // UIScale_125
    {0x201CC, 0, 0, cmd_ui_scale}, // UIScale_150
    {0x201CD, 0, 0, cmd_ui_scale}, // UIScale_200
    {0x201CE, 0, 0, cmd_ui_scale}, // UIScale_250
    {0x201CF, 0, 0, cmd_ui_scale}, // UIScale_300
    {0x201D0, 0, 0, cmd_ui_scale}, // UIScale_350
    {0x201D1, 0, 0, cmd_ui_scale}, // UIScale_400
    {0x201D2, 0, 0, nullptr},
    {0x201D3, 0, 0, nullptr},
    {0x201D4, 0, 0, cmd_window_color}, // WinColor_VHSV
    {0x201D5, 0, 0, cmd_window_color}, // WinColor_HSL
    {0x201D6, 0, 0, nullptr},
    {0x201D7, 0, 0, nullptr},
    {0x201D8, 0, 0, cmd_colour_model}, // HsvMode_VHSV
    {0x201D9, 0, 0, cmd_colour_model}, // HsvMode_HSL
    {0x201DA, 0, 0, cmd_colour_model}, // HsvMode_HSV
    {0x201DB, 0, 0, nullptr},
    {0x201DC, 0, 0, nullptr},
    {0x201DD, 0, 0, cmd_swatch_size}, // SwatchMode_Large
    {0x201DE, 0, 0, cmd_swatch_size}, // SwatchMode_Middle
    {0x201DF, 0, 0, cmd_swatch_size}, // SwatchMode_Small
    {0x201E0, 0, 0, nullptr},
    {0x201E1, 0, 0, nullptr},
    {0x201E2, 0, CMD_MODAL_REFUSED, cmd_asset_manager}, // Other_Asset
    {0x201E3, 0, CMD_MODAL_REFUSED, cmd_key_config}, // Other_KeyConfig
    {0x201E4, 0, CMD_MODAL_REFUSED, cmd_options}, // Other_Option
    {0x201E5, 0, 0, nullptr},
    {0x201E6, 0, 0, nullptr},
    {0x201E7, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pers_lock}, // Pers_LockVg
    {0x201E8, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pers_lock}, // Pers_LockVb
    {0x201E9, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pers_lock}, // Pers_LockVr
    {0x201EA, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pers_lock_all}, // Pers_LockVp
    {0x201EB, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pers_fit}, // Pers_FitVg
    {0x201EC, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pers_fit}, // Pers_FitVb
    {0x201ED, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pers_fit}, // Pers_FitVr
    {0x201EE, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pers_align}, // Pers_PixCenter
    {0x201EF, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pers_align}, // Pers_PixBoundary
    {0x201F0, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pers_reset}, // Pers_Reset
    {0x201F1, 0, 0, cmd_colour_choose}, // Color_ChangeFgcol
    {0x201F2, 0, 0, cmd_colour_choose}, // Color_ChangeBgcol
    {0x201F3, 0, 0, cmd_colour_exchange}, // Color_ExchgFgBg
    {0x201F4, 0, 0, cmd_colour_transparency}, // Color_SwitchTrcol
    {0x201F5, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pick_colour}, // Color_PickNormal
    {0x201F6, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pick_colour_merged}, // Color_PickMrgImg
    {0x201F7, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_pick_colour_layer}, // Color_PickCurLay
    {0x201F8, 0, 0, cmd_tool_settings}, // tool system: initialise the current tool's settings
    {0x201F9, 0, 0, cmd_tool_settings}, // tool system: reserve them
    {0x201FA, 0, 0, cmd_tool_settings}, // tool system: recall the reserved ones
    {0x201FB, 0, 0, cmd_pressure_curve_toggle}, // tool system: the pressure curve panel
    {0x201FC, 0, 0, cmd_line_mode_switch}, // Brush_LineMode
    {0x201FD, 0, 0, cmd_brush_ignore_ruler}, // Brush_IgnoreRuler
    {0x201FE, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_brush_detect}, // Brush_DetectVG
    {0x201FF, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_brush_detect}, // Brush_DetectVB
    {0x20200, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_brush_detect}, // Brush_DetectVR
    {0x20201, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_brush_detect}, // Brush_LimitVG
    {0x20202, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_brush_detect}, // Brush_LimitVB
    {0x20203, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_brush_detect}, // Brush_LimitVR
    {0x20204, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_brush_snap}, // Brush_SnapNone
    {0x20205, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_brush_snap}, // Brush_SnapLine
    {0x20206, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_brush_snap}, // Brush_SnapKnot
    {0x20207, 0, 0, cmd_brush_snap}, // Brush_IgnoreSnap
    {0x20208, 0, 0, cmd_brush_ignore_symmetry}, // Brush_IgnoreSymmt
    {0x20209, 0, 0, cmd_brush_size_pattern}, // Brush_PrevPat
    {0x2020A, 0, 0, cmd_brush_size_pattern}, // Brush_NextPat
    {0x2020B, 0, 0, cmd_brush_density}, // Brush_SetDens010
    {0x2020C, 0, 0, cmd_brush_density}, // Brush_SetDens020
    {0x2020D, 0, 0, cmd_brush_density}, // Brush_SetDens030
    {0x2020E, 0, 0, cmd_brush_density}, // Brush_SetDens040
    {0x2020F, 0, 0, cmd_brush_density}, // Brush_SetDens050
    {0x20210, 0, 0, cmd_brush_density}, // Brush_SetDens060
    {0x20211, 0, 0, cmd_brush_density}, // Brush_SetDens070
    {0x20212, 0, 0, cmd_brush_density}, // Brush_SetDens080
    {0x20213, 0, 0, cmd_brush_density}, // Brush_SetDens090
    {0x20214, 0, 0, cmd_brush_density}, // Brush_SetDens100
    {0x20215, 0, 0, nullptr}, // Brush_SzsclX00p1
    {0x20216, 0, 0, nullptr}, // Brush_SzsclX00p5
    {0x20217, 0, 0, nullptr}, // Brush_SzsclX01p0
    {0x20218, 0, 0, nullptr}, // Brush_SzsclX05p0
    {0x20219, 0, 0, nullptr}, // Brush_SzsclX10p0
    {0x2021A, 0, 0, nullptr}, // Brush_SzsclX20p0
    {0x2021B, 0, 0, nullptr}, // Brush_SzsclX50p0
    {0x2021C, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_path_pick}, // Path_Pick
    {0x2021D, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_vector_data_dump}, // write the shape layers' vector data
    {0x2021E, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, cmd_row_graph}, // diagnostics
    {0x2021F, 0, CMD_MODAL_REFUSED, nullptr},
    {0x20220, CMDSTATE_CANVAS, CMD_MODAL_REFUSED, nullptr},
};

// Only the number of slots is checked, here 0x20220 - 0x200AE + 1 = 371. The order of the rows is
// not: a row left out in the middle moves every later command one slot down, and the array is
// still filled up at its end with a zeroed slot, so the build succeeds. Insert, remove or move a
// row only together with its id, and keep an empty row for an id without a command.
static_assert(sizeof command_table / sizeof command_table[0] == COMMAND_LAST - COMMAND_FIRST + 1,
              "one slot for every id of the range");

// Finds the slot by subtraction alone; the id column of the row is not compared. Edit_Undo,
// 0x200D8, is 0x2A above 0x200AE and so lands in slot 42. An id outside the range gives null,
// which callers have to test unless they have limited the id themselves, as
// menu_enable_command_range does.
const CommandEntry* command_entry(u32 id)
{
    u32 slot = id - COMMAND_FIRST; // ids below the range wrap above it
    // The single unsigned comparison covers both ends: 0x200AD becomes 0xFFFFFFFF and 0x20221
    // becomes 371, and neither is below the count of 371.
    return slot < COMMAND_COUNT ? &command_table[slot] : nullptr;
}

// Builds the conditions of this moment as CMDSTATE_ bits, in the form command_allowed compares
// with the mask of an entry. Nothing is cached, so a result kept for later can be out of date as
// soon as a canvas closes, the selection changes or another program writes to the clipboard.
// Asking Windows which formats are available does not need the clipboard to be opened, so this can
// be called for every menu update without getting in the way of other programs.
u32 command_enable_state()
{
    u32 s = 0;
    if (Canvas* c = app_current_canvas) {
        s |= CMDSTATE_CANVAS;
        // Sits inside the canvas test because the selection belongs to the canvas. The selection
        // bit therefore never appears without the canvas bit, and with no canvas open c is not
        // touched.
        if (c->selection_has_content) s |= CMDSTATE_SELECTION;
    }
    // The clipboard is asked every time: another program may have put an
    // image there without telling us.
    if (app_clipboard.buffer || IsClipboardFormatAvailable(CF_DIBV5) ||
        IsClipboardFormatAvailable(clipboard_png_format()))
        s |= CMDSTATE_IMAGE;
    // The image bit does not depend on a canvas. File_OpenCB asks for this bit alone, so a new
    // canvas can be made from the clipboard while none is open.
    return s;
}

// The result is combined with the flags of an entry by a bitwise and, so the 1 has to be the same
// bit as CMD_MODAL_REFUSED. The flag of app_state is turned into exactly 0 or 1 for that reason;
// another nonzero value could miss the bit or hit a different one.
u32 command_modal_state() { return app_state.modal_op_active ? 1u : 0u; }

// The two columns work in opposite directions: the bits in mask must all be present in state,
// while a bit in flags forbids the command when modal has it too. The handler is not looked at, so
// callers have to test it separately. The menus and command_invoke_in both decide here, which
// keeps a greyed item and a refused key in step.
bool command_allowed(const CommandEntry* e, u32 state, u32 modal)
{
    // Selection_Invert needs canvas and selection: with only a canvas open, mask & state leaves
    // the canvas bit, which differs from the mask, and the command is refused. Comparing with the
    // mask rather than with zero is what makes every bit required. A mask of 0 passes in any
    // state, and flags of 0, as on View_ZoomIN, let the command run during a modal operation.
    return (e->mask & state) == e->mask && (e->flags & modal) == 0;
}

// Writes one trace line per attempt, with what added directly after the name; the callers
// therefore start it with a space or pass an empty string.
static void command_trace(u32 id, const char* what)
{
    // The message table is searched with the command's own id, so a command shows up in the trace
    // under its text key. Both the entry and its key can be null; the number is written then, for
    // example "command 0x20144 refused" if that id had no key.
    const MessageEntry* t = msgtab_entry(id);
    if (t && t->key) app_trace("command %S%s", t->key, what);
    else app_trace("command 0x%X%s", id, what);
}

// The one path by which a command runs, whether it comes in through command_invoke or command_run.
// The order is: range check, end of a path plot, handler check, state check, handler, ran hook.
// The table is a parameter, so another one can be used, but it must have COMMAND_COUNT slots in
// the same id order, since the slot is computed from the id and the bounds check uses that count.
// Nothing is returned: a caller cannot tell a refused command from one that ran, only the trace
// can.
void command_invoke_in(const CommandEntry* table, u32 id, void* argument)
{
    u32 slot = id - COMMAND_FIRST;
    // Ids outside the range leave without a trace line and without ending a plot, since they are
    // no commands at all.
    if (slot >= COMMAND_COUNT) return;
    // Undo and redo while plotting take back or bring again the plot's own
    // points (the curve tools' right button undoes the last one): the plot
    // goes on from what is left.
    const bool plot_history = id == k_cmd_undo || id == k_cmd_redo;
    // Done before the handler and the state are looked at, so a command that turns out to be empty
    // or refused has ended the plot as well. It has to come before command_enable_state: the state
    // tested below then describes the canvas as the handler will find it, with the plot already
    // finished. Without a current canvas there is nothing to pass to the hook and it is not
    // called.
    if (!plot_history && command_hooks.end_path_plot && app_current_canvas)
        command_hooks.end_path_plot(app_current_canvas);
    const CommandEntry* e = &table[slot];
    // Tested before the state so that the trace tells the two cases apart. FltColor_Levels has a
    // mask and a flag but no handler: it is logged as "(no handler)" even when no canvas is open,
    // not as refused.
    if (!e->handler) {
        command_trace(id, " (no handler)");
        return;
    }
    // Both values are taken once, and the handler receives the same ones the decision was made
    // with, so it need not ask again, for instance for the clipboard. The struct lives on this
    // stack frame: a handler may read it during the call but must not keep the pointer for work it
    // starts and finishes later. It also describes the time before the handler ran, not the result
    // of what it does.
    CommandState tested = {(u16)command_enable_state(), (u16)command_modal_state()};
    // The menus grey such commands, but a key can still ask for them, and the state may have
    // changed since the menu was drawn. This test is therefore the one that counts; the greying
    // alone would not keep a handler from running without the canvas it needs.
    if (!command_allowed(e, tested.state, tested.modal)) {
        command_trace(id, " refused");
        return;
    }
    // Written before the call, so the trace already names the command when its handler stays open
    // for long, runs further commands or does not come back. Commands started from inside the
    // handler appear after this line.
    command_trace(id, "");
    // Several ids share one handler, as all zoom and scroll commands share cmd_view, so the id is
    // passed on to tell them apart. The int the handler returns is ignored here.
    e->handler(id, &tested, argument);
    // Reached only when a handler was really called, not for empty or refused commands, and
    // regardless of what the handler returned. The hook gets the id alone; whatever it needs to
    // know about the canvas it has to look up again, since the command may have closed or replaced
    // the current one.
    if (command_hooks.ran) command_hooks.ran(id);
}

// Runs the command from the main table. The argument goes to the handler unchanged and its meaning
// is a matter between the caller and that handler; nothing on the way checks it.
void command_invoke(u32 id, void* argument) { command_invoke_in(command_table, id, argument); }

// For callers with nothing to add, so the handler is called with a null argument. A handler that
// needs one has to cope with null if its command can also arrive this way.
void command_run(u32 id) { command_invoke(id, nullptr); }

// Greys or enables one item by the same rules command_invoke_in applies. extra is a further
// condition of the caller that can only take away: false greys the item in any case, while true
// does not enable a command without a handler or one whose state is missing. Each call asks for
// the state anew, clipboard included; for a run of neighbouring ids menu_enable_command_range asks
// only once.
void menu_enable_command(HMENU menu, u32 id, bool extra)
{
    const CommandEntry* e = command_entry(id);
    // An id outside the table is no command, so its item is left as it is rather than greyed.
    if (!e) return;
    bool on = extra && e->handler && command_allowed(e, command_enable_state(), command_modal_state());
    // The items are addressed by the low 16 bits, because WM_COMMAND has room for no more: 0x200D8
    // becomes 0x00D8. The ids of the table run from 0x200AE to 0x20220 and stay distinct after the
    // cut. MF_BYCOMMAND also finds items in submenus, so the top menu is enough.
    EnableMenuItem(menu, id & 0xFFFF, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

// Sets every item strictly between two ids; before and after themselves are not touched. The empty
// slots around each group can serve as such limits: 0x200D7 and 0x200E0 cover Edit_Undo, 0x200D8,
// to Edit_SelectAll, 0x200DF. There is no extra condition here, so an item that needs one has to
// be set with menu_enable_command after this call, or the walk would overwrite it.
void menu_enable_command_range(HMENU menu, u32 before, u32 after)
{
    // The first test keeps the unsigned difference from wrapping when the limits are swapped; the
    // second leaves when they are neighbours, with no id between them. Past this line after is at
    // least 2, so after - 1 below cannot wrap either.
    if (after <= before || after - before < 2) return;
    // Only the ids of the table can be commands: clamp the walk to them.
    u32 first = before + 1 > COMMAND_FIRST ? before + 1 : COMMAND_FIRST;
    // A range wholly outside the table ends up with first above last, and the loop does not run:
    // limits of 0x20220 and 0x20230 give first 0x20221 and last 0x20220.
    u32 last = after - 1 < COMMAND_LAST ? after - 1 : COMMAND_LAST;
    // Taken once for the whole walk. All items are judged by the same state, and the clipboard is
    // asked one time instead of once per item.
    u32 state = command_enable_state(), modal = command_modal_state();
    for (u32 id = first; id <= last; id++) {
        // Not tested for null, because the clamping above leaves only ids that have a slot. If the
        // limits were ever loosened, the next use of e would need the test that
        // menu_enable_command has.
        const CommandEntry* e = command_entry(id);
        // A command with nothing behind it is never offered as if it worked.
        bool on = e->handler && command_allowed(e, state, modal);
        // The ids between the limits need not all have an item in this menu. For one that is
        // missing EnableMenuItem changes nothing and returns -1, which is ignored, so empty slots
        // can be walked over like the rest.
        EnableMenuItem(menu, id & 0xFFFF, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    }
}

// Asks the main window to close instead of ending the program here. The table refuses it during a
// modal operation, but that covers only this command: a WM_CLOSE that reaches the window in
// another way does not pass through the check.
int cmd_file_quit(u32, const CommandState*, void*)
{
    // Posted, not sent: the message waits in the queue until the message loop takes it, so this
    // handler and the ran hook in command_invoke_in are finished before the window starts to
    // close. With SendMessageW the window could be torn down while the command is still on the
    // stack. Without a main window there is nothing to close and the command does nothing.
    if (app_main_window) PostMessageW(app_main_window, WM_CLOSE, 0, 0);
    return 0;
}
