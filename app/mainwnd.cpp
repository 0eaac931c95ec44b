#include "app/mainwnd.h"

#include "app/app.h"
#include "app/app_init_settings.h"
#include "app/clipowner.h"
#include "app/cmdframe.h"
#include "app/commands.h"
#include "app/editcmds.h"
#include "app/layerattr.h"
#include "app/layercmds.h"
#include "app/layerpanelcmds.h"
#include "app/layersel.h"
#include "app/dropfiles.h"
#include "app/apptrace.h"
#include "app/keys.h"
#include "app/modal.h"
#include "app/modules.h"
#include "app/pen.h"
#include "filters/filter.h"
#include "app/recent.h"
#include "app/selcmds.h"
#include "app/settings.h"
#include "app/colhis.h"
#include "app/canvasfile.h"
#include "app/standins.h"
#include "app/userassets.h"
#include "app/uitext.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "document/display.h"
#include "document/session.h"
#include "fileio/filejob.h"
#include "fileio/spad.h"
#include "fileio/swatch.h"
#include "fileio/pendingops.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/msgtab.h"
#include "foundation/wsb.h"
#include "history/bgtask.h"
#include "history/history.h"
#include "history/rcvlist.h"
#include "text/engines.h"
#include "toolkit/listctl.h"
#include "toolkit/menulabel.h"
#include "toolkit/pen.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/winframe.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"
#include "tools/toolcurrent.h"
#include "ui/brushpage.h"
#include "ui/brushsize.h"
#include "ui/colourmix.h"
#include "ui/colourpanel.h"
#include "ui/cvwin.h"
#include "ui/docwin.h"
#include "ui/fontlist.h"
#include "ui/layerpanel.h"
#include "ui/navpanel.h"
#include "ui/quickbar.h"
#include "ui/statusbar.h"
#include "ui/viewsel.h"
#include "app/toolhooks.h"
#include "rulers/ruler_edit.h"
#include "view/viewinput.h"
#include "app/cmdview.h"
#include "ui/panels.h"
#include "ui/spadpanel.h"
#include "ui/toolpanel.h"
#include "ui/textpage.h"
#include "ui/toolparam.h"
#include "ui/vectorpages.h"
#include "view/spadview.h"
#include "view/viewgeom.h"
#include "view/viewwin.h"

#include <imm.h>
#include <initializer_list>
#include <shellapi.h>

void app_font_generation_raise() { font_change_raise(); }

HANDLE app_instance_mutex;
HANDLE app_cleanup_mutex;
ShutdownReasonFn app_shutdown_reason_create;

// ---------------------------------------------------------------------------
// Menu

// The label of a text with its access letter marked: before the letter's
// first occurrence, or as "(&X)" before a closing " ..." or ":" or at the end.
// The text's own ampersands are doubled so that they show as themselves.
static void menu_label(const MessageEntry* e, wchar_t* out, u32 n)
{
    wchar_t escaped[300];
    u32 k = 0;
    for (const wchar_t* p = e->primary ? e->primary : L""; *p && k + 2 < NEV_COUNTOF(escaped); p++) {
        if (*p == L'&') escaped[k++] = L'&';
        escaped[k++] = *p;
    }
    escaped[k] = 0;
    const wchar_t* text = escaped;
    if (!e->extra) {
        wsb_copy(out, n, text);
        return;
    }
    const wchar_t m = (wchar_t)e->extra;
    const wchar_t up = m >= L'a' && m <= L'z' ? (wchar_t)(m - 32) : m;
    for (const wchar_t* p = text; *p; p++)
        if (*p == m || *p == up) {
            wsb_format(out, n, L"%.*s&%s", (int)(p - text), text, p);
            return;
        }
    size_t len = wcslen(text);
    size_t tail = len >= 4 && wcscmp(text + len - 4, L" ...") == 0 ? 4 : len >= 1 && text[len - 1] == L':' ? 1 : 0;
    wsb_format(out, n, L"%.*s(&%c)%s", (int)(len - tail), text, up, text + len - tail);
}

// The keys that run a command, after a tab, as its item shows them in the
// column after the labels: keys without modifiers first, then by modifier
// combination and key, ", " between them. Tool keys choose tools, not the
// command of the same number, and are left out.
static void menu_keys_append(wchar_t* label, u32 n, u32 id)
{
    const size_t length = wcslen(label);
    if (length + 1 >= n) return;
    WStrBuilder sb;
    wsb_init(&sb, label + length, (u32)(n - length));
    bool first = true;
    for (u32 modifiers = 0; modifiers < 8; modifiers++)
        for (u32 vk = 0; vk < 256; vk++) {
            const u32 k = key_table[modifiers * 256 + vk];
            if ((k & KEY_TOOL) || (k & KEY_COMMAND_MASK) != id) continue;
            wsb_append(&sb, first ? L"\t" : L", ");
            first = false;
            key_name_append(&sb, KEY_NAME_COMPACT, modifiers, vk);
        }
}

// The main menu: titles, their items and submenus, in order. A title or a
// submenu is followed by its entries up to its MENU_END; the bar ends with
// one of its own. Items are named by their text keys, which are also the
// commands they run.
namespace {

enum : u8 { MENU_ITEM, MENU_SUB, MENU_SEP, MENU_END };

struct MainMenuEntry {
    u8 kind;
    const wchar_t* key;
};

#define I(key) {MENU_ITEM, L##key}
#define SUB(key) {MENU_SUB, L##key}
#define SEP {MENU_SEP, nullptr}
#define END {MENU_END, nullptr}

const MainMenuEntry main_menu_table[] = {
    SUB("FuncCat_File"), I("File_New"), I("File_Open"), I("File_OpenCB"),
        SUB("File_Recent"), SEP, I("Recent_Clear"), END,
        SEP, I("File_Save"), I("File_SaveAs"),
        SEP, SUB("File_Export"), I("Export_Nev2"), I("Export_Psd"), I("Export_Psb"), I("Export_Bmp"), I("Export_Jpg"),
            I("Export_Png"), I("Export_Tga"), END,
        SEP, I("File_OpenByFV"), I("File_SaveByFV"), I("File_Floview"), I("File_UseFV"),
        SEP, I("File_Recover"), SEP, I("File_Close"), SEP, I("File_Quit"), END,
    SUB("FuncCat_Edit"), I("Edit_Undo"), I("Edit_Redo"), SEP, I("Edit_Cut"), I("Edit_Copy"), I("Edit_Paste"), SEP,
        I("Edit_CopySelBnds"), I("Edit_PasteNoDesel"), SEP, I("Edit_SelectAll"), END,
    SUB("FuncCat_Canvas"), I("Canvas_ChangeReso"), I("Canvas_ChangeSize"), SEP, I("Canvas_Trim"), SEP,
        I("Canvas_Hrev"), I("Canvas_Vrev"), I("Canvas_Rot90CCW"), I("Canvas_Rot90CW"),
        SEP, SUB("Canvas_Colmode"), I("Cvcom_Rgb"), I("Cvcom_Gray"), END,
        SUB("Canvas_Bgmode"), I("Bgmode_White"), I("Bgmode_Black"), I("Bgmode_Color"), I("Bgmode_TrBritChecker"),
            I("Bgmode_TrDarkChecker"), I("Bgmode_TrWhite"), I("Bgmode_TrBlack"), I("Bgmode_TrColor"), SEP,
            I("Bgcol_Specify"), END,
        SUB("Canvas_EffColor"), I("EffColor_Normal"), I("EffColor_Vivid"), I("EffColor_Deep"), I("EffColor_Multiply"),
            I("EffColor_Ver1"), END,
        END,
    SUB("FuncCat_Layer"), I("Layer_NewNrm"), I("Layer_NewInk"), I("Layer_NewShp"), I("Layer_NewFol"), I("Layer_Copy"),
        SEP, I("Layer_Delete"), I("Layer_Erase"),
        SEP, I("Layer_Transfer"), I("Layer_Merge"), I("Layer_MergeVisible"), I("Layer_MergeAll"),
        SEP, I("Layer_Fill"), I("Layer_Outline"), I("Layer_Lum2Opa"), I("Layer_Rasterize"), I("Layer_Materialize"),
        SEP, I("Layer_Transform"),
        SEP, I("Layer_Hrev"), I("Layer_Vrev"), I("Layer_Rot90CCW"), I("Layer_Rot90CW"),
        SEP, I("Layer_Prop"), SEP, I("LayMask_New"), I("LayMask_Apply"),
        SEP, I("Layer_NewNgrid"), I("Layer_NewVanis1"), I("Layer_NewVanis2"), I("Layer_NewVanis3"), I("Layer_NewPgrid2"),
        I("Layer_NewPgrid3"), I("Layer_NewSymmt"),
        SEP, I("Layer_NudgeUp"), I("Layer_NudgeDown"), I("Layer_NudgeLeft"), I("Layer_NudgeRight"),
        SEP, I("Layer_CutNudgeUp"), I("Layer_CutNudgeDown"), I("Layer_CutNudgeLeft"), I("Layer_CutNudgeRight"), END,
    SUB("FuncCat_Selection"), I("Edit_SelectAll"), I("Selection_Erase"), I("Selection_Invert"), SEP,
        I("Selection_Show"), SEP, I("Selection_Dilate"), I("Selection_Erode"), I("Selection_Dilate1px"),
        I("Selection_Erode1px"), SEP, I("Selection_CPs"), I("Selection_Strokes"), SEP, I("Selection_DeselAllCPs"), SEP,
        I("Layer_Pxo2SelSet"), I("Layer_Pxo2SelAdd"), I("Layer_Pxo2SelDelete"), I("Layer_Pxo2SelCull"), END,
    SUB("FuncCat_Ruler"), I("Ruler_Show"), SEP, I("Ruler_Straight"), I("Ruler_Ellipse"), I("Ruler_Parallel"),
        I("Ruler_ConcentEllipse"), I("Ruler_VanisPoint"), SEP, I("Ruler_Reset"), END,
    SUB("FuncCat_Filter"),
        SUB("Filter_Color"), I("FltColor_HueSat"), I("FltColor_LumCon"), I("FltColor_Levels"), I("FltColor_Curves"), END,
        SUB("Filter_Blur"), I("FltBlur_Gaussian"), I("FltBlur_Lens"), END,
        SUB("Filter_Sharpen"), I("FltSharpen_Sharpen"), I("FltSharpen_UnsharpMask"), END,
        SUB("Filter_Noise"), I("FltNoise_AddNoise"), I("FltNoise_Median"), END,
        END,
    SUB("FuncCat_View"), I("View_New"), I("View_NewFloating"), SEP, I("View_Close"), I("View_CloseAll"), SEP,
        I("View_NrmZoomIn"), I("View_NrmZoomOut"), I("View_ZoomIN"), I("View_ZoomOut"), I("View_RotCCW"),
        I("View_RotCW"), I("View_HRev"), SEP, I("View_Scale100"), I("View_ScaleFit"), I("View_Home"),
        I("View_ResetAngle"), SEP, I("View_Prev"), I("View_Next"), SEP, I("View_ScrollUp"), I("View_ScrollDown"),
        // The open views are listed after the last separator.
        I("View_ScrollLeft"), I("View_ScrollRight"), SEP, END,
    SUB("FuncCat_Window"),
        SUB("Window_Show"), I("Window_ShowNavigator"), I("Window_ShowLayer"), I("Window_ShowColor"),
            I("Window_ShowTool"), SEP, I("Window_ShowQuickBar"), I("Window_ShowViewBar"), I("Window_ShowStatusBar"),
            I("Window_ShowViewSB"), SEP, I("Window_ShowColorCircle"), I("Window_ShowRgbSlider"),
            I("Window_ShowHsvSlider"), I("Window_ShowColorMixer"), I("Window_ShowSwatch"), I("Window_ShowScratchPad"),
            SEP, I("Window_ShowBrushPreview"), END,
        SUB("Window_Separate"), I("Window_SepPanNavi"), I("Window_SepPanLayer"), I("Window_SepPanColor"),
            I("Window_SepPanTool"), I("Window_SepToolList"), I("Window_SepBrszList"), END,
        SEP, I("Window_ShowBszCursor"), I("Window_UseDotCursor"), I("Window_BrszListMini"), I("Window_BrszListUpper"),
        SEP, I("Window_ShowPanels"), I("Window_FullScreen"), SEP, I("Window_ShowNaviLayR"), I("Window_ShowColToolR"),
        SEP, SUB("Window_UIScale"), I("UIScale_Auto"), SEP, I("UIScale_100"), I("UIScale_125"), I("UIScale_150"),
            I("UIScale_200"), I("UIScale_250"), I("UIScale_300"), I("UIScale_350"), I("UIScale_400"), END,
        SUB("Window_Color"), I("WinColor_VHSV"), I("WinColor_HSL"), END,
        SUB("Window_HsvMode"), I("HsvMode_VHSV"), I("HsvMode_HSL"), I("HsvMode_HSV"), END,
        SUB("Window_SwatchSize"), I("SwatchMode_Large"), I("SwatchMode_Middle"), I("SwatchMode_Small"), END,
        END,
    SUB("FuncCat_Other"), I("Other_Asset"), SEP, I("Other_KeyConfig"), I("Other_Option"), END,
    END,
};

#undef I
#undef SUB
#undef SEP
#undef END

// The submenu's id is kept in its menu data (WM_INITMENUPOPUP reads it).
HMENU menu_popup_new(u32 id)
{
    HMENU popup = CreatePopupMenu();
    if (!popup) return nullptr;
    MENUINFO mi = {};
    mi.cbSize = sizeof mi;
    mi.fMask = MIM_MENUDATA;
    mi.dwMenuData = id;
    SetMenuInfo(popup, &mi);
    return popup;
}

// The index after the submenu whose entries start at i (past its MENU_END).
int menu_skip(int i)
{
    for (int depth = 0;; i++) {
        const u8 kind = main_menu_table[i].kind;
        if (kind == MENU_SUB) depth++;
        if (kind == MENU_END && depth-- == 0) return i + 1;
    }
}

// Fills the menu from entry i to its level's end; returns the index after
// it. Items are addressed by the low half of their command id (WM_COMMAND
// puts the high half back). An item or a submenu without its text (a text
// table without it) or whose menu cannot be made is left out, as before the
// menus had submenus of their own: a missing menu never stops the start.
int menu_fill(HMENU menu, int i)
{
    wchar_t label[300];
    for (;; i++) {
        const MainMenuEntry& m = main_menu_table[i];
        if (m.kind == MENU_END) return i + 1;
        if (m.kind == MENU_SEP) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        MessageEntry* e = ui_text_find_key(m.key);
        if (m.kind == MENU_ITEM) {
            if (e && e->primary) {
                menu_label(e, label, NEV_COUNTOF(label));
                menu_keys_append(label, NEV_COUNTOF(label), e->id);
                AppendMenuW(menu, MF_STRING, e->id & 0xFFFF, label);
            }
            continue;
        }
        HMENU sub = e ? menu_popup_new(e->id) : nullptr;
        if (!sub) {
            i = menu_skip(i + 1) - 1;
            continue;
        }
        const int next = menu_fill(sub, i + 1);
        menu_label(e, label, NEV_COUNTOF(label));
        if (!AppendMenuW(menu, MF_POPUP | MF_STRING, (UINT_PTR)sub, label)) DestroyMenu(sub);
        i = next - 1;
    }
}

void menu_check(HMENU menu, u32 id, bool on)
{
    CheckMenuItem(menu, id & 0xFFFF, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

// One of a row of choices ticked: the command of the current value.
void menu_check_one(HMENU menu, const wchar_t* const* keys, u32 n, i32 current)
{
    for (u32 i = 0; i < n; i++) menu_check(menu, ui_text_id(keys[i]), (i32)i == current);
}

void menu_check_key(HMENU menu, const wchar_t* key, bool on) { menu_check(menu, ui_text_id(key), on); }

// Every command item of the menu by the command table's rule.
void menu_enable_all(HMENU menu) { menu_enable_command_range(menu, COMMAND_FIRST - 1, COMMAND_LAST + 1); }

void menu_enable_key(HMENU menu, const wchar_t* key, bool extra) { menu_enable_command(menu, ui_text_id(key), extra); }

const Layer* current_layer_of(const Canvas* c) { return c ? c->current_layer : nullptr; }

void edit_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    Canvas* c = app_current_canvas;
    bool undo = false, redo = false;
    if (c && (app_state.modal_op_active || modal_state.number)) {
        // A running operation keeps its own steps.
        const ModalOperation* op = modal_state.operation;
        if (op && op->undo_state) op->undo_state(&undo, &redo);
    } else if (c && canvas_ui_flags.canvas == c) {
        undo = canvas_ui_flags.can_undo != 0;
        redo = canvas_ui_flags.can_redo != 0;
    }
    const bool layer = current_layer_of(c) != nullptr;
    const bool paste = (command_enable_state() & CMDSTATE_IMAGE) != 0;
    menu_enable_key(menu, L"Edit_Undo", undo);
    menu_enable_key(menu, L"Edit_Redo", redo);
    menu_enable_key(menu, L"Edit_Cut", layer);
    menu_enable_key(menu, L"Edit_Copy", layer);
    menu_enable_key(menu, L"Edit_CopySelBnds", layer);
    menu_enable_key(menu, L"Edit_Paste", c && paste);
    menu_enable_key(menu, L"Edit_PasteNoDesel", c && paste);
}

void layer_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    // What works on the current layer needs one.
    const bool layer = current_layer_of(app_current_canvas) != nullptr;
    static const wchar_t* const on_layer[] = {L"Layer_Delete",  L"Layer_Erase",   L"Layer_Transfer",
                                              L"Layer_Merge",   L"Layer_Fill",    L"Layer_Outline",
                                              L"Layer_Lum2Opa", L"Layer_Rasterize", L"Layer_Materialize"};
    for (const wchar_t* key : on_layer) menu_enable_key(menu, key, layer);
    // The turns also steer a running layer transformation, and nothing else.
    const bool turns = modal_state.number == 0 || modal_state.number == MODAL_OP_TRANSFORM;
    static const wchar_t* const turn_keys[] = {L"Layer_Hrev", L"Layer_Vrev", L"Layer_Rot90CCW", L"Layer_Rot90CW"};
    for (const wchar_t* key : turn_keys) menu_enable_key(menu, key, layer && turns);
}

void ruler_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    const Canvas* c = app_current_canvas;
    const RulerRecord* r = c ? c->canvas_rulers[CANVAS_RULER_SLOT_OWN] : nullptr;
    const bool shown = r && r->visible;
    menu_check_key(menu, L"Ruler_Show", shown);
    static const wchar_t* const kinds[] = {L"Ruler_Straight", L"Ruler_Ellipse", L"Ruler_Parallel",
                                           L"Ruler_ConcentEllipse", L"Ruler_VanisPoint"};
    menu_check_one(menu, kinds, NEV_COUNTOF(kinds), r ? (i32)r->kind - (i32)CANVAS_RULER_STRAIGHT : -1);
    menu_enable_key(menu, L"Ruler_Reset", shown);
}

// A row of items each ticked by its own setting.
struct MenuTick {
    const wchar_t* key;
    bool on;
};
void menu_check_keys(HMENU menu, std::initializer_list<MenuTick> ticks)
{
    for (const MenuTick& t : ticks) menu_check_key(menu, t.key, t.on);
}

void window_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    const AppSettings& s = app_settings;
    menu_check_keys(menu, {{L"Window_ShowBszCursor", s.bszcurf != 0},
                           {L"Window_UseDotCursor", s.dotcurf != 0},
                           {L"Window_BrszListMini", s.brszlminf != 0},
                           {L"Window_BrszListUpper", s.brszluprf != 0},
                           {L"Window_ShowPanels", s.panelsv != 0},
                           {L"Window_FullScreen", app_main_window && (win_frame_state(app_main_window) & 0xF) != 0},
                           {L"Window_ShowNaviLayR", s.navilayrf != 0},
                           {L"Window_ShowColToolR", s.coltoolrf != 0}});
}

void window_show_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    const AppSettings& s = app_settings;
    menu_check_keys(menu, {{L"Window_ShowNavigator", s.navigatorv != 0},
                           {L"Window_ShowLayer", s.layerv != 0},
                           {L"Window_ShowColor", s.colorv != 0},
                           {L"Window_ShowTool", s.toolv != 0},
                           {L"Window_ShowQuickBar", s.quickbarv != 0},
                           {L"Window_ShowViewBar", s.docbarv != 0},
                           {L"Window_ShowStatusBar", s.statusbarv != 0},
                           {L"Window_ShowViewSB", s.viewsbf != 0},
                           {L"Window_ShowColorCircle", s.colsw_circle != 0},
                           {L"Window_ShowRgbSlider", s.colsw_rgb != 0},
                           {L"Window_ShowHsvSlider", s.colsw_hsv != 0},
                           {L"Window_ShowColorMixer", s.colsw_mixer != 0},
                           {L"Window_ShowSwatch", s.colsw_swatch != 0},
                           {L"Window_ShowScratchPad", s.colsw_spad != 0},
                           {L"Window_ShowBrushPreview", s.brpvv != 0}});
}

void window_separate_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    const AppSettings& s = app_settings;
    menu_check_keys(menu, {{L"Window_SepPanNavi", s.sepnavi != 0},
                           {L"Window_SepPanLayer", s.seplayer != 0},
                           {L"Window_SepPanColor", s.sepcolor != 0},
                           {L"Window_SepPanTool", s.septool != 0},
                           {L"Window_SepToolList", s.sepparam != 0},
                           {L"Window_SepBrszList", s.sepbrszl != 0}});
}

void colour_mode_menu_update(HMENU menu)
{
    const Canvas* c = app_current_canvas;
    static const wchar_t* const modes[] = {L"Cvcom_Rgb", L"Cvcom_Gray"};
    // Nothing is ticked without a canvas.
    menu_check_one(menu, modes, 2, !c ? -1 : c->format.color_mode == 1 ? 1 : 0);
}

void background_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    const Canvas* c = app_current_canvas;
    static const wchar_t* const modes[] = {L"Bgmode_White",         L"Bgmode_Black",   L"Bgmode_Color",
                                           L"Bgmode_TrBritChecker", L"Bgmode_TrDarkChecker",
                                           L"Bgmode_TrWhite",       L"Bgmode_TrBlack", L"Bgmode_TrColor"};
    i32 pick = -1;
    if (c) {
        switch (c->format.background_mode) {
        case 17: pick = 1; break;
        case 33: pick = 2; break;
        case 0: pick = 3; break;
        case 16: pick = 4; break;
        case 32: pick = 5; break;
        case 48: pick = 6; break;
        case 64: pick = 7; break;
        default: pick = 0; break;
        }
    }
    menu_check_one(menu, modes, NEV_COUNTOF(modes), pick);
}

void effect_colour_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    const Canvas* c = app_current_canvas;
    static const wchar_t* const effects[] = {L"EffColor_Normal", L"EffColor_Vivid", L"EffColor_Deep",
                                             L"EffColor_Multiply", L"EffColor_Ver1"};
    const u32 e = c ? c->effect_color_mode : 0;
    menu_check_one(menu, effects, NEV_COUNTOF(effects), !c ? -1 : e >= 1 && e <= 4 ? (i32)e : 0);
}

void ui_scale_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    static const wchar_t* const scales[] = {L"UIScale_Auto", L"UIScale_100", L"UIScale_125",
                                            L"UIScale_150",  L"UIScale_200", L"UIScale_250",
                                            L"UIScale_300",  L"UIScale_350", L"UIScale_400"};
    static const int dpi[] = {96, 120, 144, 192, 240, 288, 336, 384};
    i32 pick = 0;
    for (u32 i = 0; i < NEV_COUNTOF(dpi); i++)
        if (app_settings.cusdpi == dpi[i]) pick = (i32)i + 1;
    menu_check_one(menu, scales, NEV_COUNTOF(scales), pick);
}

void window_colour_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    static const wchar_t* const colours[] = {L"WinColor_VHSV", L"WinColor_HSL"};
    menu_check_one(menu, colours, 2, ui_colour_scheme() == 1 ? 1 : 0);
}

void colour_model_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    static const wchar_t* const models[] = {L"HsvMode_VHSV", L"HsvMode_HSL", L"HsvMode_HSV"};
    const u32 m = app_settings.hsvmode;
    menu_check_one(menu, models, 3, m == 1 || m == 2 ? (i32)m : 0);
}

void swatch_size_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    static const wchar_t* const sizes[] = {L"SwatchMode_Large", L"SwatchMode_Middle", L"SwatchMode_Small"};
    const i32 m = swatch_grid_mode(swatch_current);
    menu_check_one(menu, sizes, 3, m == 1 || m == 2 ? m : 0);
}

void recent_menu_update(HMENU menu)
{
    recent_menu_build(menu);
    menu_enable_command_range(menu, 0x200C0, 0x200CC);
}

void view_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    view_menu_build(menu);
    // Nothing else on the screen says that the active view is mirrored.
    menu_check_key(menu, L"View_HRev", view_active && view_active->transform.mirror_x);
}

void file_menu_update(HMENU menu)
{
    menu_check_key(menu, L"File_Floview", app_settings.floviewf);
    menu_check_key(menu, L"File_UseFV", app_settings.usefvf);
    menu_enable_all(menu);
    // Save has work only when the current canvas differs from its file.
    menu_enable_key(menu, L"File_Save", canvas_has_changes(app_current_canvas));
}

void selection_menu_update(HMENU menu)
{
    menu_enable_all(menu);
    const Canvas* c = app_current_canvas;
    menu_check_key(menu, L"Selection_Show", c && c->selection_visible);
    // Control points are selected on linework and shape layers only.
    const u32 layer = c && c->current_layer ? c->current_layer->type : 0;
    const bool vector = layer == LAYER_TYPE_LIWK || layer == LAYER_TYPE_SHAP;
    menu_enable_key(menu, L"Selection_DeselAllCPs", vector);
    menu_enable_key(menu, L"Selection_CPs", vector);
    menu_enable_key(menu, L"Selection_Strokes", vector);
}

// Each submenu's state as it opens, by its text key; the others have none.
const struct {
    const wchar_t* key;
    void (*update)(HMENU menu);
} menu_updates[] = {
    {L"FuncCat_File", file_menu_update},
    {L"File_Recent", recent_menu_update},
    {L"File_Export", menu_enable_all},
    {L"FuncCat_Edit", edit_menu_update},
    {L"FuncCat_Canvas", menu_enable_all},
    {L"Canvas_Colmode", colour_mode_menu_update},
    {L"Canvas_Bgmode", background_menu_update},
    {L"Canvas_EffColor", effect_colour_menu_update},
    {L"FuncCat_Layer", layer_menu_update},
    {L"FuncCat_Selection", selection_menu_update},
    {L"FuncCat_Ruler", ruler_menu_update},
    {L"FuncCat_Filter", menu_enable_all},
    {L"Filter_Color", menu_enable_all},
    {L"Filter_Blur", menu_enable_all},
    {L"Filter_Sharpen", menu_enable_all},
    {L"Filter_Noise", menu_enable_all},
    {L"FuncCat_View", view_menu_update},
    {L"FuncCat_Window", window_menu_update},
    {L"Window_Show", window_show_menu_update},
    {L"Window_Separate", window_separate_menu_update},
    {L"Window_UIScale", ui_scale_menu_update},
    {L"Window_Color", window_colour_menu_update},
    {L"Window_HsvMode", colour_model_menu_update},
    {L"Window_SwatchSize", swatch_size_menu_update},
    {L"FuncCat_Other", menu_enable_all},
};

} // namespace

HMENU main_menu_build()
{
    HMENU bar = CreateMenu();
    if (!bar) return nullptr;
    menu_fill(bar, 0);
    return bar;
}

void menu_update_state(HMENU menu, u32 submenu)
{
    const MessageEntry* e = msgtab_entry(submenu);
    if (!e || !e->key) return;
    for (const auto& u : menu_updates)
        if (!wcscmp(e->key, u.key)) return u.update(menu);
}

static void main_on_init_menu_popup(HMENU menu)
{
    MENUINFO mi = {};
    mi.cbSize = sizeof mi;
    mi.fMask = MIM_MENUDATA;
    if (GetMenuInfo(menu, &mi) && mi.dwMenuData) menu_update_state(menu, (u32)mi.dwMenuData);
}

// ---------------------------------------------------------------------------
// Window

static LRESULT main_on_close(HWND window)
{
    if (session_pending() || keys_hold_active()) {
        app_trace("close refused: busy");
        return 0;
    }
    if (app_state.modal_op_active) {
        notice_show(window, ui_text_id(L"Notice_InFilter"));
        return 0;
    }
    if (!cvwin_close_kind(0)) return 0;
    placements_capture();
    app_trace("main window closed");
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
}

static void main_shutdown_reason(HWND window, const wchar_t* key)
{
    if (app_shutdown_reason_create) app_shutdown_reason_create(window, ui_text(key));
}

static LRESULT main_on_query_end_session(HWND window)
{
    if (session_pending() || keys_hold_active()) {
        app_trace("end session refused: busy");
        return 0;
    }
    if (app_state.modal_op_active) {
        app_trace("end session refused: modal");
        err_message_box(nullptr, ui_text(L"Notice_EndsesFilter"), proc_env.app_title, MB_ICONHAND | MB_OK);
        return 0;
    }
    if (!IsWindowEnabled(window)) {
        app_trace("end session refused: dialog");
        return 0;
    }
    main_shutdown_reason(window, L"App_Shutdown1");
    return cvwin_close_kind(0) ? 1 : 0;
}

// The end of session itself. The work that leaves the program unable to go
// on waits for it: another program may still cancel the end after this one
// agreed (WM_ENDSESSION with FALSE), and then the program runs on as before.
static LRESULT main_on_end_session(HWND window, bool ending)
{
    if (!ending) return 0;
    placements_capture();
    session_system_shutdown();
    app_trace("shutdown session_system_shutdown");
    app_settings_save();
    main_shutdown_reason(window, L"App_Shutdown2");
    history_tables_term();
    app_trace("shutdown history_shutdown");
    return 0;
}

LRESULT main_window_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (message) {
    case WM_CREATE:
        app_main_window = window;
        DragAcceptFiles(window, TRUE);
        // Pen cursor-kind changes come to the main window.
        pen_set_cursor_change_window(window);
        return 0;
    case WM_MOVE:
        err_popup_reposition();
        return 0;
    case WM_ENDSESSION: return main_on_end_session(window, wp != 0);
    case WM_DESTROY:
    case WM_LBUTTONDOWN:
        return 0;
    case WM_SIZE:
        if (wp & 1) return 0;
        if (app_state.main_shown) main_layout_update();
        err_popup_reposition();
        return 0;
    case WM_FONTCHANGE:
        // Counted on the user-interface thread once running canvas work is done.
        session_queue_sync(nullptr, nullptr, [](Session*, u32) {
            app_font_generation_raise();
            text_page_fonts_changed();
        }, 0, nullptr, nullptr,
                           0);
        return 0;

    case WM_ACTIVATE:
        app_state.main_minimised = HIWORD(wp) != 0;
        // Keys let go while another window had the input (a system file
        // dialog or message box, whose loop takes its key-ups, or another
        // program) never came through the main loop: read the keyboard
        // anew, so a Shift or Ctrl released there is not still held here.
        if (LOWORD(wp) != WA_INACTIVE) keys_reset(true);
        return 0;
    case WM_CLOSE: return main_on_close(window);
    case WM_QUERYENDSESSION: return main_on_query_end_session(window);
    case WM_MOUSEACTIVATE: {
        u32 hit = LOWORD(lp);
        return hit == HTCLIENT || hit == HTHSCROLL || hit == HTVSCROLL ? MA_ACTIVATEANDEAT : MA_ACTIVATE;
    }
    case WM_COPYDATA: return main_on_copydata(window, (const COPYDATASTRUCT*)lp);
    case WM_DROPFILES: return main_on_drop_files(window, (HDROP)wp);
    case WM_NCDESTROY:
        app_clipboard_stop();
        // A later second start must not be sent to a window that is gone.
        if (app_shared_window) {
            u64 mine = (u64)(uintptr_t)window;
            __atomic_compare_exchange_n(app_shared_window, &mine, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        }
        app_pen_stop(window);
        edit_hooks.spad_is_undo_target = nullptr;
        app_main_window = nullptr;
        return 0;
    case WM_COMMAND:
        if (wp == IDOK || wp == IDCANCEL) {
            modal_op_command(wp);
            return 0;
        }
        command_run((u32)LOWORD(wp) | 0x20000u);
        return 0;
    case WM_INITMENUPOPUP:
        main_on_init_menu_popup((HMENU)wp);
        return 0;
    case WM_SYSCOMMAND:
        switch ((wp >> 4) & 0xFFF) {
        case SC_MINIMIZE >> 4:
        case SC_MAXIMIZE >> 4:
        case SC_CLOSE >> 4:
        case SC_MOUSEMENU >> 4:
        case SC_KEYMENU >> 4:
        case SC_RESTORE >> 4:
            if (keys_hold_active()) {
                app_trace("syscommand swallowed");
                return 0;
            }
        }
        break;
    case WM_TIMER:
        // The meters and the file retries wait while a view or panel drag
        // runs (the drag sets 2): they would stall the stroke for a disk
        // query or a trim; the timers come round again after the drag.
        if ((wp == MAIN_TIMER_MEMORY || wp == MAIN_TIMER_DRIVE || wp == PENDING_OPS_TIMER) &&
            keys_state.pointer_drag >= 2)
            return 0;
        if (wp == MAIN_TIMER_MEMORY) memory_meter_update(true);
        else if (wp == MAIN_TIMER_DRIVE) drive_meter_update();
        else if (wp == PENDING_OPS_TIMER) pending_ops_tick();
        else if (wp == KEYS_GRACE_TIMER) keys_grace_expired();
        else if (wp == MAIN_TIMER_HANDOVER) main_handover_tick(window);
        return 0;
    case WMX_AUTOCAPTURESTART:
        // A drag started while a hold key is down returns at its release.
        if (app_settings.forcetsf) keys_hold_age();
        return 0;
    case WMX_DPICHANGED:
        // A new DPI or colour scheme rebuilt the skin the display settings come from.
        if (session_system_running()) display_settings_changed();
        // The colour panel's height follows its scaled sections. A window
        // whose new size is clamped back to the old one hears no WM_SIZE, so
        // the column takes the new height here.
        colour_panel_relayout();
        tool_param_panel_rescale();
        main_layout_update();
        break;
    case WMX_EXITMODE:
        // A menu, move or dialog loop took key messages the shortcut engine
        // never saw (Alt ending the menu bar's loop, say): read the keys anew
        // so the next key is not taken without its modifiers.
        keys_reset(true);
        keys_state.pointer_drag = 0;
        return 0;
    case WMX_AUTOCAPTUREEND:
        keys_reset(true);
        return 0;
    case WMX_TABLET_CSRCHANGE:
        // The pen was turned: the tool of its other end (the shortcut
        // engine applies a switch held back by a tool key later).
        tool_switch_for_pointer((u32)wp);
        return (LRESULT)wp;
    case WMX_ACTIVATEGROUP:
        keys_state.pointer_drag = 0;
        keys_reset(wp != 0);
        return 0;
    case WMA_RELEASE_CAPTURE:
        if (GetCapture()) ReleaseCapture();
        return 0;
    case WMA_BGTASK_IDLE:
        // Tile-pool reserve and balancing, on the session thread.
        idle_request_bits(IDLE_REQ_POOLS);
        return 0;
    }
    return win_default_proc(window, message, wp, lp);
}

HWND main_window_create(HMENU menu)
{
    // A framework root: the menu shows in its skinned menu bar, whose menus
    // the toolkit runs (mouse, Alt and the letters, the window menu).
    return win_create(nullptr, main_window_proc, nullptr, menu, MAIN_WINDOW_STYLE, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, MAIN_WINDOW_LEVEL, 0, ui_text(L"App_Title"));
}

int main_window_show_command(const WINDOWPLACEMENT* stored, u32* fsmode)
{
    if (!stored || stored->length == 0) {
        *fsmode = 0;
        return SW_SHOWNORMAL;
    }
    if (*fsmode & 15) return SW_SHOWMAXIMIZED;
    return stored->showCmd == SW_SHOWNORMAL || stored->showCmd == SW_SHOWMAXIMIZED ? (int)stored->showCmd
                                                                                  : SW_SHOWNORMAL;
}

static void main_window_show(HWND window)
{
    app_state.main_shown = 1;
    WINDOWPLACEMENT* p = &app_start_settings.place_frame;
    int command = main_window_show_command(p, &app_start_settings.fsmode);
    if (p->length) {
        WINDOWPLACEMENT w = *p;
        w.length = sizeof w;
        w.showCmd = SW_HIDE;
        SetWindowPlacement(window, &w);
    }
    app_trace("show %d", command);
    ShowWindow(window, command);
    UpdateWindow(window);
}

void app_open_start_files(int argc, wchar_t** argv)
{
    if (recovery_check_at_startup()) {
        recover_work_run();
        return;
    }
    for (int i = 1; i < argc; i++)
        if (canvas_open_path(argv[i]) != 1) break;
}

void main_loop_message(MSG& m)
{
    // Keys typed into a filter's modeless dialog are the dialog's (its
    // fields, Tab, Enter and Esc), not shortcuts of the canvas.
    HWND filter = filter_dialog_window();
    if (filter && (m.hwnd == filter || IsChild(filter, m.hwnd)) && IsDialogMessageW(filter, &m)) {
        session_drain_replies();
        return;
    }
    bool consumed = false;
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN || m.message == WM_KEYUP || m.message == WM_SYSKEYUP)
        consumed = keys_dispatch(m.message, (u32)m.wParam) == 1;
    else if (m.message == WMX_DOREP)
        consumed = true;
    else if (m.message == WMA_KEYS_RESET && m.hwnd == app_main_window) {
        keys_reset(true);
        consumed = true;
    } else
        consumed = app_main_message(m);
    if (!consumed) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    session_drain_replies();
}

// The scratch pad panel under the navigator; its view shows the current
// scratch pad once the pads are chosen.
static int scratchpad_panel_start(HWND main)
{
    spad_view_shell = {};
    spad_view_shell.panel_width = spad_panel_width;
    spad_view_shell.buttons = spad_panel_buttons;
    spad_view_shell.modal_running = [] { return app_state.modal_op_active != 0; };
    // The pad's undo, redo and erase commands act on the pad shown.
    cmd_frame_hooks.spad_ui_changed = spad_ui_changed;
    edit_hooks.spad_canvas = [] { return spad_current_canvas; };
    // Undo and Redo act on the pad after a stroke on it, until a canvas
    // view is pressed or made current.
    edit_hooks.spad_is_undo_target = spad_is_undo_target;
    layer_cmd_spad_canvas = [] { return spad_current_canvas; };
    return spad_panel_create(main, ui_text(L"Astype_ScratchPad"), app_settings.colsw_spad != 0);
}

// The colour panel above the scratch pad; its switches are the Window
// menu's section settings.
static int colour_panel_start(HWND main)
{
    colour_panel_bind_sections(&app_settings.colsw_circle);
    // The mixer's ends are the "/colmixer" record, kept for the next start;
    // the history row shows the colours strokes recorded.
    colour_mixer_bind(app_colmixer);
    colour_history_entries = [] {
        static_assert(sizeof colour_history->entries == COLOUR_HISTORY_CELLS * sizeof(u64), "twelve 64-bit entries");
        return colour_history ? (const u64*)(const void*)colour_history->entries : nullptr;
    };
    colhis_changed_hook = colour_history_redraw;
    return colour_panel_create(main, ui_text(L"Caption_Color"), app_settings.colorv != 0);
}

// The layer panel under the navigator; it changes layers through the
// commands with the panel's layer argument and the attribute drags.
static int layer_panel_start(HWND main)
{
    layer_panel_shell = {};
    layer_panel_shell.command = [](u32 id, u32 layer_id, u32 word0, u32 word1) {
        LayerPanelArgument a = {};
        a.layer_id = layer_id;
        a.words[0] = word0;
        a.words[1] = word1;
        command_invoke(id, &a);
    };
    // Its relations are the stack's own: before, after, into as the first.
    layer_panel_shell.move_layers = [](u32 layer_id, u32 target_id, u32 relation) {
        LayerArgument a = {};
        a.layer_id = layer_id;
        a.position_id = target_id;
        a.relation = relation;
        command_invoke(LAYER_PANEL_CMD_MOVE, &a);
    };
    // The context menu's commands each take the row's layer in their own
    // argument record.
    layer_panel_shell.row_command = [](u32 id, u32 layer_id) {
        if (id == LAYER_PANEL_CMD_PROPERTY) {
            if (layer_command_hooks.property_dialog) layer_command_hooks.property_dialog(app_main_window, layer_id);
        } else if (id >= LAYER_PANEL_CMD_NEW_RULER_FIRST && id < LAYER_PANEL_CMD_NEW_RULER_FIRST + 7) {
            LayerNewArgument a = {};
            a.reference_id = layer_id;
            command_invoke(id, &a);
        } else if (id >= LAYER_PANEL_CMD_PXO_FIRST && id < LAYER_PANEL_CMD_PXO_FIRST + 4) {
            // The selection from the pixels' opacity of the row's layer.
            PxoArgument a = {};
            a.layer_id = layer_id;
            command_invoke(id, &a);
        } else if (id == LAYER_PANEL_CMD_LOCK_FIRST + 3) {
            LayerPanelArgument a = {};
            a.layer_id = layer_id;
            command_invoke(id, &a);
        } else {
            // A new folder at the row's place, a copy of the row over it,
            // the row deleted.
            LayerArgument a = {};
            if (id == LAYER_PANEL_CMD_NEW_FOLDER) {
                a.position_id = layer_id;
            } else if (id == LAYER_PANEL_CMD_COPY) {
                a.layer_id = a.position_id = layer_id;
            } else {
                a.layer_id = layer_id;
            }
            command_invoke(id, &a);
        }
    };
    // A row dropped on another canvas's cell in the view selector: the
    // layer is copied there and that canvas's view comes to the front.
    layer_panel_shell.drop_on_view = [](ViewRecord* v, Canvas* source, u32 layer_id) {
        if (!v || !v->canvas || !source || v->canvas == source) return;
        for (Canvas* c = canvas_list.first; c; c = c->next)
            if (c == source) {
                layers_transfer_run(v->canvas, source, layer_id);
                cvwin_activate(v);
                return;
            }
    };
    layer_panel_shell.attribute_drag_begin = layer_attribute_drag_begin;
    layer_panel_shell.attribute_drag_push = layer_attribute_drag_push;
    layer_panel_shell.visibility_drag_begin = layer_visibility_drag_begin;
    layer_panel_shell.visibility_drag_push = visibility_drag_push;
    layer_panel_shell.blend_mode = blend_mode_set_run;
    layer_panel_shell.modal_running = [] { return app_state.modal_op_active != 0; };
    layer_panel_shell.other_blend_names = [] { return app_settings.psblnamef != 0; };
    layer_panel_shell.ts_blend_modes = [] { return app_settings.tslblmodef != 0; };
    layer_panel_shell.no_double_click = [] { return app_settings.nodblclkf != 0; };
    // The whole panel is off while a modal operation runs.
    modal_hooks.refresh_canvas_state = [] {
        layer_panel_canvas_refreshed(app_current_canvas);
        gradation_commit_enable();
    };
    return layer_panel_create(main, ui_text(L"Caption_Layer"), app_settings.layerv != 0);
}

// Ends a start that stopped after the window was made.
static int main_window_abandon(HWND window)
{
    app_trace("start stopped");
    if (IsWindow(window)) DestroyWindow(window);
    return 0;
}

int main_window_run(int argc, wchar_t** argv)
{
    keycfg_read();
    HMENU menu = main_menu_build();
    if (!menu) return 0;
    HWND main = main_window_create(menu);
    if (!main) {
        // A window that failed after taking the menu has freed it already.
        if (IsMenu(menu)) DestroyMenu(menu);
        return 0;
    }
    app_trace("main window");
    ImmAssociateContext(main, nullptr);
    main_window_show(main);
    if (ttlib_init() != 0) {
        err_message_box(nullptr, L"TrueType library initialization error.", proc_env.app_title, MB_ICONHAND | MB_OK);
        return main_window_abandon(main);
    }
    if (textedit_init() != 0) {
        err_message_box(nullptr, L"Text edit library initialization error.", proc_env.app_title, MB_ICONHAND | MB_OK);
        return main_window_abandon(main);
    }
    docked_panels_shown = docked_panels_from_settings;
    colour_column_scroll_store = &app_settings.dvsbpos_embcontB;
    navigator_height_store = &app_settings.freqht_navi;
    navigator_column_width_store = &app_settings.freqwd_panelA;
    tool_grid_height_store = &app_settings.freqht_custools;
    brush_size_list_height_store = &app_settings.freqht_brszlist;
    floating_panels_wanted = floating_panels_from_settings;
    brush_size_list_options = brush_size_list_from_settings;
    tool_frame_scroll_store = &app_settings.dvsbpos_flocontT;
    param_frame_scroll_store = &app_settings.dvsbpos_flocontP;
    tool_panel_key_held = [](bool group) { return keys_state.holds[group ? KEYS_HOLD_GROUP : KEYS_HOLD_TOOL].held != 0; };
    brush_page_alt_blend_names = [] { return app_settings.psblnamef != 0; };
    brush_page_preview_shown = [] { return app_settings.brpvv != 0; };
    // The view controls of the panels and the quick bar follow the active
    // view.
    view_status_shell.controls_enable = [](bool on) {
        navigator_panel_controls_enable(on);
        quick_bar_controls_enable(on);
    };
    view_status_shell.zoom = [](ViewRecord*, const wchar_t* text, double) { quick_bar_show_zoom(text); };
    view_status_shell.angle = [](ViewRecord*, const wchar_t* text) { quick_bar_show_angle(text); };
    view_status_shell.mirror = quick_bar_show_mirror;
    view_status_shell.zoom_enable = [](bool in, bool out) {
        quick_bar_zoom_enable(in, out);
        navigator_panel_zoom_enable(in, out);
    };
    main_bars_shown = main_bars_from_settings;
    // The quick bar's stabilizer box sets the global level when the tool
    // has none of its own; its toggles show the brush modifiers, which
    // commands (the bar's own, keys, menus) change.
    quick_bar_shell.global_level = [] { return app_settings.tabflt; };
    quick_bar_shell.set_global_level = [](i32 level) {
        app_settings.tabflt = level;
        view_input_shell.tabflt = level;
    };
    quick_bar_shell.modifiers = [](bool* line, bool* ruler, bool* symmetry) {
        *line = tool_line_mode != 0;
        *ruler = ruler_ignore_flag != 0;
        *symmetry = symmetry_ignore_flag != 0;
    };
    command_hooks.ran = [](u32) { quick_bar_modifiers_sync(); };
    status_meter_figures = [](StatusMeterFigures* f) {
        f->memory_in_use = memory_figures_now.in_use_ratio;
        f->memory_held = memory_figures_now.mapped_ratio;
        f->drive_used = memory_figures_now.drive_ratio;
    };
    status_meter_redraw = [](u32 id) { status_bar_meter_redraw(id == STATUS_DRIVE_METER_ID ? 1 : 0); };
    if (app_modules_init() != 0 || main_window_children_create(main) != 0 ||
        navigator_panel_create(main, ui_text(L"Caption_Navi"), app_settings.navigatorv != 0) != 0 ||
        quick_bar_create(main) != 0 || view_selector_create(main) != 0 || status_bar_create(main) != 0 ||
        layer_panel_start(main) != 0 || scratchpad_panel_start(main) != 0 || colour_panel_start(main) != 0 ||
        tool_panel_create(main, ui_text(L"Caption_Tool"), app_settings.toolv != 0) != 0 ||
        tool_param_panel_create(main, ui_text(L"Caption_Param"), app_settings.toolv != 0) != 0 ||
        swatch_current_init(app_start_settings.swatname) != 0 ||
        scratchpad_current_init(app_start_settings.spadname) != 0)
        return main_window_abandon(main);
    main_bars_register(quick_bar_window(), quick_bar_height(), status_bar_window(), status_bar_height());
    app_state.settings_loaded = 1;
    main_layout_update();
    memory_meter_update(true);
    drive_meter_update();
    if (app_pen_start(main) != 0) return main_window_abandon(main);
    app_state.wintab_in_use = 1;
    pending_ops_set_window(main);
    err_show_summary(proc_env.app_title);
    if (keys_record_broken())
        err_message_box(main,
                        L"Shortcut key settings data is broken.\n\nThe default shortcut keys are used until the "
                        L"assignments are changed; the settings data stays as it is until then.",
                        proc_env.app_title, MB_ICONERROR | MB_OK);
    err_set_error_window(main_workspace_window());
    SetTimer(main, MAIN_TIMER_MEMORY, 250, nullptr);
    SetTimer(main, MAIN_TIMER_DRIVE, 5000, nullptr);
    session_set_main_window(main);
    // The canvas engine's display fill and thumbnail size come from this window's skin.
    if (session_system_running()) display_settings_changed();
    // Clipboard images are rendered on request while the window owns the clipboard.
    if (app_clipboard_start(main) != 0) return main_window_abandon(main);
    if (app_cleanup_mutex) WaitForSingleObject(app_cleanup_mutex, INFINITE);
    // The text tool's pages read the fonts of this generation.
    app_font_generation_raise();
    app_trace("start files");
    app_open_start_files(argc, argv);
    if (app_shared_window) *app_shared_window = (u64)(uintptr_t)main;
    app_trace("published");
    SetFocus(main);
    floating_panels_raise();
    MSG m;
    // The read runs the session's replies after each message taken.
    while (win_get_message(&m) > 0) main_loop_message(m);
    app_trace("main loop ended");
    err_set_error_window(nullptr);
    pending_ops_set_window(nullptr);
    pending_ops_free(&file_retry_list);
    return 0;
}
