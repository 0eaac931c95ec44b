// The Shortcut Key Assignments dialog. The left list holds the 99 keys that
// can carry a function, with the modifiers of the check boxes above; the
// right list the functions by category. Picking a key (a click, or pressing
// the key combination itself while the key list has the focus) opens the
// category of its function; clicking a function assigns it to the key, and
// clicking the function the key already runs removes it. Everything works on
// a copy of the key table: Cancel leaves the program's keys alone.
#include "app/keycfgdlg.h"

#include "app/app.h"
#include "app/keys.h"
#include "app/mainwnd.h"
#include "app/notice.h"
#include "app/settings.h"
#include "app/uitext.h"
#include "foundation/msgtab.h"
#include "foundation/wsb.h"
#include "toolkit/dlgtemplate.h"
#include "toolkit/menubar.h"
#include "toolkit/menulabel.h"
#include "toolkit/msgbox.h"
#include "toolkit/wininfo.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Control ids: the numbers of the controls' family, cut to the 16 bits a
// dialog template holds.
enum : WORD {
    ID_SHIFT = 133180 & 0xFFFF,
    ID_CTRL = 133181 & 0xFFFF,
    ID_ALT = 133182 & 0xFFFF,
    ID_CLOSE_UNASSIGNED = 133183 & 0xFFFF,
    ID_REMARK = 133184 & 0xFFFF,
    ID_KEYS = 133185 & 0xFFFF,
    ID_FUNCTIONS = 133186 & 0xFFFF,
    ID_RESET = 131247 & 0xFFFF,
};

// Commands that a key may run: the function texts' range.
constexpr u32 FUNCTION_FIRST = 131246, FUNCTION_END = 131617;

// ---------------------------------------------------------------------------
// The function table

enum : u8 { FT_FUNCTION, FT_CATEGORY, FT_SUBCATEGORY, FT_END, FT_LINE };

struct FunctionEntry {
    u8 kind;
    const wchar_t* key;
};

#define CAT(k) {FT_CATEGORY, L##k}
#define SUBC(k) {FT_SUBCATEGORY, L##k}
#define END_ {FT_END, nullptr}
#define LINE {FT_LINE, nullptr}
#define F(k) {FT_FUNCTION, L##k}

const FunctionEntry function_table[] = {
    CAT("FuncCat_File"), F("File_New"), F("File_Open"), F("File_OpenCB"), LINE, F("File_Save"), F("File_SaveAs"), LINE,
        SUBC("File_Export"), F("Export_Nev2"), F("Export_Psd"), F("Export_Psb"), F("Export_Bmp"), F("Export_Jpg"),
            F("Export_Png"), F("Export_Tga"), END_,
        LINE, F("File_Recover"), LINE, F("File_Close"), LINE, F("File_Quit"), END_,
    CAT("FuncCat_Edit"), F("Edit_Undo"), F("Edit_Redo"), LINE, F("Edit_Cut"), F("Edit_Copy"), F("Edit_Paste"), LINE,
        F("Edit_CopySelBnds"), F("Edit_PasteNoDesel"), LINE, F("Edit_SelectAll"), END_,
    CAT("FuncCat_Canvas"), F("Canvas_ChangeReso"), F("Canvas_ChangeSize"), LINE, F("Canvas_Trim"), LINE,
        F("Canvas_Hrev"), F("Canvas_Vrev"), F("Canvas_Rot90CCW"), F("Canvas_Rot90CW"), LINE,
        SUBC("Canvas_Colmode"), F("Cvcom_Rgb"), F("Cvcom_Gray"), END_, LINE,
        SUBC("Canvas_Bgmode"), F("Bgmode_White"), F("Bgmode_Black"), F("Bgmode_Color"), F("Bgmode_TrBritChecker"),
            F("Bgmode_TrDarkChecker"), F("Bgmode_TrWhite"), F("Bgmode_TrBlack"), F("Bgmode_TrColor"), LINE,
            F("Bgcol_Specify"), END_, LINE,
        SUBC("Canvas_EffColor"), F("EffColor_Normal"), F("EffColor_Vivid"), F("EffColor_Deep"),
            F("EffColor_Multiply"), F("EffColor_Ver1"), END_, END_,
    CAT("FuncCat_Layer"), F("Layer_NewNrm"), F("Layer_NewInk"), F("Layer_NewShp"), F("Layer_NewFol"), F("Layer_Copy"),
        LINE, F("Layer_Delete"), F("Layer_Erase"), LINE, F("Layer_Transfer"), F("Layer_Merge"),
        F("Layer_MergeVisible"), F("Layer_MergeAll"), LINE, F("Layer_Fill"), F("Layer_Outline"), F("Layer_Lum2Opa"),
        F("Layer_Rasterize"), F("Layer_Materialize"), LINE, F("Layer_Transform"), LINE, F("Layer_Hrev"),
        F("Layer_Vrev"), F("Layer_Rot90CCW"), F("Layer_Rot90CW"), LINE, F("Layer_Prop"), LINE, F("LayMask_New"),
        F("LayMask_Apply"), LINE, F("Layer_NewNgrid"), F("Layer_NewVanis1"), F("Layer_NewVanis2"),
        F("Layer_NewVanis3"), F("Layer_NewPgrid2"), F("Layer_NewPgrid3"), F("Layer_NewSymmt"), LINE,
        F("Layer_NudgeUp"), F("Layer_NudgeDown"), F("Layer_NudgeLeft"), F("Layer_NudgeRight"), LINE,
        F("Layer_CutNudgeUp"), F("Layer_CutNudgeDown"), F("Layer_CutNudgeLeft"), F("Layer_CutNudgeRight"), END_,
    CAT("FuncCat_Selection"), F("Selection_Erase"), F("Selection_Invert"), LINE, F("Selection_Show"), LINE,
        F("Selection_Dilate"), F("Selection_Erode"), F("Selection_Dilate1px"), F("Selection_Erode1px"), LINE,
        F("Selection_CPs"), F("Selection_Strokes"), LINE, F("Selection_DeselAllCPs"), LINE, F("Layer_Pxo2SelSet"),
        F("Layer_Pxo2SelAdd"), F("Layer_Pxo2SelDelete"), F("Layer_Pxo2SelCull"), END_,
    CAT("FuncCat_Ruler"), F("Ruler_Show"), LINE, F("Ruler_Straight"), F("Ruler_Ellipse"), F("Ruler_Parallel"),
        F("Ruler_ConcentEllipse"), F("Ruler_VanisPoint"), LINE, F("Ruler_Reset"), END_,
    CAT("FuncCat_Filter"), F("FltColor_HueSat"), F("FltColor_LumCon"), LINE, F("FltBlur_Gaussian"), END_,
    CAT("FuncCat_View"), F("View_New"), F("View_NewFloating"), LINE, F("View_Close"), F("View_CloseAll"), LINE,
        F("View_NrmZoomIn"), F("View_NrmZoomOut"), F("View_ZoomIN"), F("View_ZoomOut"), F("View_RotCCW"),
        F("View_RotCW"), F("View_HRev"), LINE, F("View_Scale100"), F("View_ScaleFit"), F("View_Home"),
        F("View_ResetAngle"), LINE, F("View_Prev"), F("View_Next"), LINE, F("View_ScrollUp"), F("View_ScrollDown"),
        F("View_ScrollLeft"), F("View_ScrollRight"), END_,
    CAT("FuncCat_Window"),
        SUBC("Window_Show"), F("Window_ShowNavigator"), F("Window_ShowLayer"), F("Window_ShowColor"),
            F("Window_ShowTool"), LINE, F("Window_ShowQuickBar"), F("Window_ShowViewBar"), F("Window_ShowStatusBar"),
            F("Window_ShowViewSB"), LINE, F("Window_ShowColorCircle"), F("Window_ShowRgbSlider"),
            F("Window_ShowHsvSlider"), F("Window_ShowColorMixer"), F("Window_ShowSwatch"),
            F("Window_ShowScratchPad"), LINE, F("Window_ShowBrushPreview"), END_, LINE,
        SUBC("Window_Separate"), F("Window_SepPanNavi"), F("Window_SepPanLayer"), F("Window_SepPanColor"),
            F("Window_SepPanTool"), F("Window_SepToolList"), F("Window_SepBrszList"), END_, LINE,
        F("Window_ShowBszCursor"), F("Window_UseDotCursor"), F("Window_BrszListMini"), F("Window_BrszListUpper"), LINE,
        F("Window_ShowPanels"), F("Window_FullScreen"), LINE, F("Window_ShowNaviLayR"), F("Window_ShowColToolR"), END_,
    CAT("FuncCat_Other"), F("Other_Asset"), LINE, F("Other_KeyConfig"), F("Other_Option"), END_,
    CAT("FuncCat_PanelLayer"), F("Layer_LockPxo"), F("Layer_LockPix"), F("Layer_LockMov"), F("Layer_LockAll"),
        F("Layer_ClipGrp"), F("Layer_ExtSrc"), LINE, F("Layer_ChangeVis"), F("Layer_ShowAlone"), F("Layer_Marking"),
        F("Layer_ChangeVisMarked"), F("Layer_ShowAloneMarked"), LINE, F("Layer_SelectPrev"), F("Layer_SelectNext"),
        F("Layer_SelectLaymask"), F("Layer_OpenFolder"), LINE, F("Layer_SelectBody"), F("Layer_SelectMask"), LINE,
        F("Layer_MovOrdPrev"), F("Layer_MovOrdNext"), F("Layer_MovOrdToHead"), F("Layer_MovOrdToTail"), END_,
    CAT("FuncCat_PanelColor"), F("Color_ChangeFgcol"), F("Color_ChangeBgcol"), LINE, F("Color_ExchgFgBg"),
        F("Color_SwitchTrcol"), LINE, F("Color_PickNormal"), F("Color_PickMrgImg"), F("Color_PickCurLay"), END_,
    CAT("FuncCat_PanelRuler"), F("Brush_LineMode"), LINE, F("Brush_IgnoreRuler"), F("Brush_IgnoreSymmt"), LINE,
        F("Brush_DetectVG"), F("Brush_DetectVB"), F("Brush_DetectVR"), LINE, F("Brush_LimitVG"), F("Brush_LimitVB"),
        F("Brush_LimitVR"), LINE, F("Brush_SnapNone"), F("Brush_SnapLine"), F("Brush_SnapKnot"), LINE,
        F("Brush_IgnoreSnap"), LINE, F("Pers_LockVg"), F("Pers_LockVb"), F("Pers_LockVr"), F("Pers_LockVp"), LINE,
        F("Pers_FitVg"), F("Pers_FitVb"), F("Pers_FitVr"), LINE, F("Ruler_PivotVg"), F("Ruler_PivotVb"),
        F("Ruler_PivotVr"), F("Ruler_LockPivot"), LINE, F("Pers_Reset"), END_,
    CAT("FuncCat_PanelBrush"), F("Brush_PrevPat"), F("Brush_NextPat"), LINE, F("Brush_SetDens010"),
        F("Brush_SetDens020"), F("Brush_SetDens030"), F("Brush_SetDens040"), F("Brush_SetDens050"),
        F("Brush_SetDens060"), F("Brush_SetDens070"), F("Brush_SetDens080"), F("Brush_SetDens090"),
        F("Brush_SetDens100"), END_,
};

#undef CAT
#undef SUBC
#undef END_
#undef LINE
#undef F

// The keys listed, in their order.
const u8 listed_keys[] = {
    VK_BACK, VK_TAB, VK_PRIOR, VK_NEXT, VK_END, VK_HOME, VK_INSERT, VK_DELETE, VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT,
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V',
    'W', 'X', 'Y', 'Z',
    VK_NUMPAD0, VK_NUMPAD1, VK_NUMPAD2, VK_NUMPAD3, VK_NUMPAD4, VK_NUMPAD5, VK_NUMPAD6, VK_NUMPAD7, VK_NUMPAD8,
    VK_NUMPAD9, VK_DECIMAL, VK_ADD, VK_SUBTRACT, VK_MULTIPLY, VK_DIVIDE,
    VK_F1, VK_F2, VK_F3, VK_F4, VK_F5, VK_F6, VK_F7, VK_F8, VK_F9, VK_F10, VK_F11, VK_F12, VK_F13, VK_F14, VK_F15,
    VK_F16, VK_F17, VK_F18, VK_F19, VK_F20, VK_F21, VK_F22, VK_F23, VK_F24,
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xE2,
};
static_assert(sizeof listed_keys == 99, "the key list has 99 rows");

i32 listed_row(u32 vk)
{
    for (u32 i = 0; i < sizeof listed_keys; i++)
        if (listed_keys[i] == vk) return (i32)i;
    return -1;
}

// ---------------------------------------------------------------------------
// State

enum : u8 { NODE_LINE, NODE_CATEGORY, NODE_SUBCATEGORY, NODE_FUNCTION = 5 };

struct Node {
    u8 kind;
    u8 depth;
    bool open;
    i32 parent; // -1 at the top
    u32 id;     // text id; the command of a function
    u32 sub_id; // a function's sub-category text, or 0
};

struct KeyDialog {
    std::vector<Node> nodes;
    std::vector<i32> visible; // rows of the function list: node indices
    i32 function_node[FUNCTION_END - FUNCTION_FIRST];
    u32 work[KEY_TABLE_SIZE]; // command id | KEY_HOLD, or 0
    u32 modifiers;
    i32 key_row; // -1 none
    HWND dialog, keys, functions;
    WNDPROC keys_proc, functions_proc;
};

KeyDialog* dlg;

const wchar_t* text_of(u32 id)
{
    const wchar_t* t = msgtab_text(id);
    return t ? t : L"";
}

bool function_known(u32 id)
{
    return id >= FUNCTION_FIRST && id < FUNCTION_END && msgtab_text(id) && dlg->function_node[id - FUNCTION_FIRST] >= 0;
}

void tree_build(KeyDialog& d)
{
    for (i32& n : d.function_node) n = -1;
    std::vector<i32> open_levels;
    u32 sub_id = 0;
    for (const FunctionEntry& e : function_table) {
        const i32 parent = open_levels.empty() ? -1 : open_levels.back();
        const u8 depth = (u8)open_levels.size();
        switch (e.kind) {
        case FT_END:
            if (!open_levels.empty()) {
                if (d.nodes[(size_t)open_levels.back()].kind == NODE_SUBCATEGORY) sub_id = 0;
                open_levels.pop_back();
            }
            continue;
        case FT_LINE: d.nodes.push_back({NODE_LINE, depth, false, parent, 0, 0}); continue;
        case FT_CATEGORY:
        case FT_SUBCATEGORY: {
            const u32 id = ui_text_id(e.key);
            d.nodes.push_back({e.kind == FT_CATEGORY ? NODE_CATEGORY : NODE_SUBCATEGORY, depth, false, parent, id, 0});
            open_levels.push_back((i32)d.nodes.size() - 1);
            if (e.kind == FT_SUBCATEGORY) sub_id = id;
            continue;
        }
        default: break;
        }
        const u32 id = ui_text_id(e.key);
        // A function this program has no command of is left out of the list.
        if (id < FUNCTION_FIRST || id >= FUNCTION_END) continue;
        d.nodes.push_back({NODE_FUNCTION, depth, false, parent, id, sub_id});
        d.function_node[id - FUNCTION_FIRST] = (i32)d.nodes.size() - 1;
    }
}

// The working table from a key table: known functions and their hold bits.
void work_from(KeyDialog& d, const u32* table)
{
    for (u32 i = 0; i < KEY_TABLE_SIZE; i++) {
        const u32 id = table[i] & KEY_COMMAND_MASK;
        d.work[i] = function_known(id) ? id | (table[i] & KEY_HOLD) : 0;
    }
}

bool node_shown(const KeyDialog& d, i32 n)
{
    for (i32 p = d.nodes[(size_t)n].parent; p >= 0; p = d.nodes[(size_t)p].parent)
        if (!d.nodes[(size_t)p].open) return false;
    return true;
}

std::wstring function_label(const KeyDialog& d, u32 entry)
{
    const u32 id = entry & KEY_COMMAND_MASK;
    if (!id) return L"";
    const i32 n = d.function_node[id - FUNCTION_FIRST];
    const Node& node = d.nodes[(size_t)n];
    std::wstring s;
    if (node.sub_id) s = std::wstring(text_of(node.sub_id)) + L" - ";
    s += text_of(id);
    return s;
}

std::wstring key_label(u32 modifiers, u32 vk)
{
    wchar_t buf[96];
    WStrBuilder sb;
    wsb_init(&sb, buf, NEV_COUNTOF(buf));
    key_name_append(&sb, KEY_NAME_SPACED, modifiers, vk);
    return buf;
}

// ---------------------------------------------------------------------------
// The lists

void keys_fill(KeyDialog& d)
{
    SendMessageW(d.keys, WM_SETREDRAW, FALSE, 0);
    const LRESULT top = SendMessageW(d.keys, LB_GETTOPINDEX, 0, 0);
    SendMessageW(d.keys, LB_RESETCONTENT, 0, 0);
    for (u8 vk : listed_keys) {
        const u32 entry = d.work[d.modifiers * 256 + vk];
        std::wstring row = key_label(d.modifiers, vk) + L"\t";
        // A plain key whose function acts only while the key is held says so.
        if (d.modifiers == 0 && (entry & KEY_HOLD)) row += L"[Shift] ";
        row += function_label(d, entry);
        SendMessageW(d.keys, LB_ADDSTRING, 0, (LPARAM)row.c_str());
    }
    SendMessageW(d.keys, LB_SETTOPINDEX, (WPARAM)top, 0);
    SendMessageW(d.keys, LB_SETCURSEL, (WPARAM)d.key_row, 0);
    SendMessageW(d.keys, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(d.keys, nullptr, TRUE);
}

u32 selected_function(const KeyDialog& d)
{
    if (d.key_row < 0) return 0;
    return d.work[d.modifiers * 256 + listed_keys[d.key_row]] & KEY_COMMAND_MASK;
}

// Lays the visible part of the tree out; scrolls the node into view when
// given.
void functions_fill(KeyDialog& d, i32 show_node)
{
    SendMessageW(d.functions, WM_SETREDRAW, FALSE, 0);
    const LRESULT top = SendMessageW(d.functions, LB_GETTOPINDEX, 0, 0);
    SendMessageW(d.functions, LB_RESETCONTENT, 0, 0);
    d.visible.clear();
    const u32 assigned = selected_function(d);
    i32 assigned_row = -1, show_row = -1;
    for (size_t i = 0; i < d.nodes.size(); i++) {
        if (!node_shown(d, (i32)i)) continue;
        const Node& n = d.nodes[i];
        std::wstring row(n.depth * 4u, L' ');
        switch (n.kind) {
        case NODE_LINE: row += L"----------------"; break;
        case NODE_CATEGORY:
        case NODE_SUBCATEGORY:
            row += n.open ? L"[-] " : L"[+] ";
            row += text_of(n.id);
            break;
        default:
            row += text_of(n.id);
            if (keys_hold_capable(n.id)) row += L"  [Shift]";
            break;
        }
        if (n.kind == NODE_FUNCTION && n.id == assigned) assigned_row = (i32)d.visible.size();
        if ((i32)i == show_node) show_row = (i32)d.visible.size();
        d.visible.push_back((i32)i);
        SendMessageW(d.functions, LB_ADDSTRING, 0, (LPARAM)row.c_str());
    }
    SendMessageW(d.functions, LB_SETTOPINDEX, (WPARAM)top, 0);
    // The function of the selected key is the list's selection.
    SendMessageW(d.functions, LB_SETCURSEL, (WPARAM)assigned_row, 0);
    if (show_row >= 0) {
        RECT client;
        GetClientRect(d.functions, &client);
        const LRESULT h = SendMessageW(d.functions, LB_GETITEMHEIGHT, 0, 0);
        const i32 rows = h > 0 ? (i32)((client.bottom - client.top) / h) : 1;
        const i32 first = (i32)SendMessageW(d.functions, LB_GETTOPINDEX, 0, 0);
        // A margin of a row or two above and below, where the list allows.
        if (show_row < first + 1 || show_row > first + rows - 2)
            SendMessageW(d.functions, LB_SETTOPINDEX, (WPARAM)(show_row > 1 ? show_row - 1 : 0), 0);
    }
    SendMessageW(d.functions, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(d.functions, nullptr, TRUE);
}

void refresh(KeyDialog& d, i32 show_node = -1)
{
    keys_fill(d);
    functions_fill(d, show_node);
}

// A key row was picked: its function's categories open (the others close
// first when the check box asks for it).
void key_select(KeyDialog& d, i32 row)
{
    d.key_row = row;
    const u32 id = selected_function(d);
    i32 node = -1;
    if (id) {
        node = d.function_node[id - FUNCTION_FIRST];
        if (app_settings.keycfg_closeuaf)
            for (Node& n : d.nodes) n.open = false;
        for (i32 p = d.nodes[(size_t)node].parent; p >= 0; p = d.nodes[(size_t)p].parent) d.nodes[(size_t)p].open = true;
    }
    refresh(d, node);
}

// A click or Space on a row of the function list.
void function_act(KeyDialog& d, i32 row)
{
    if (row < 0 || row >= (i32)d.visible.size()) return;
    Node& n = d.nodes[(size_t)d.visible[(size_t)row]];
    if (n.kind == NODE_CATEGORY || n.kind == NODE_SUBCATEGORY) {
        n.open = !n.open;
        functions_fill(d, -1);
        return;
    }
    if (n.kind != NODE_FUNCTION || d.key_row < 0) return;
    const u32 index = d.modifiers * 256 + listed_keys[d.key_row];
    if ((d.work[index] & KEY_COMMAND_MASK) == n.id) {
        d.work[index] = 0; // clicked again: the key is freed
    } else {
        // A function with the shift behaviour starts with its default.
        u32 entry = n.id;
        if (d.modifiers == 0 && keys_hold_capable(n.id) && keys_hold_default(n.id)) entry |= KEY_HOLD;
        d.work[index] = entry;
    }
    refresh(d);
}

// The modifiers held with a key message.
u32 modifiers_now()
{
    u32 m = 0;
    if (GetKeyState(VK_SHIFT) < 0) m |= KEYS_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0) m |= KEYS_CTRL;
    if (GetKeyState(VK_MENU) < 0) m |= KEYS_ALT;
    return m;
}

void modifiers_show(KeyDialog& d)
{
    CheckDlgButton(d.dialog, ID_SHIFT, (d.modifiers & KEYS_SHIFT) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(d.dialog, ID_CTRL, (d.modifiers & KEYS_CTRL) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(d.dialog, ID_ALT, (d.modifiers & KEYS_ALT) ? BST_CHECKED : BST_UNCHECKED);
}

// The key list takes the key combinations themselves: pressing one picks its
// row with its modifiers. Tab and Shift+Tab still move the focus, Enter and
// Esc still end the dialog, Alt+F4 and Alt+Space still reach the window.
bool key_captured(WPARAM vk, u32 modifiers)
{
    if (listed_row((u32)vk) < 0) return false;
    if (vk == VK_TAB && !(modifiers & (KEYS_CTRL | KEYS_ALT))) return false;
    if ((vk == VK_F4 || vk == VK_SPACE) && modifiers == KEYS_ALT) return false;
    return true;
}

LRESULT CALLBACK keys_subclass(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    KeyDialog& d = *dlg;
    if (m == WM_GETDLGCODE && lp) {
        const MSG* msg = reinterpret_cast<const MSG*>(lp);
        if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && key_captured(msg->wParam, modifiers_now()))
            return DLGC_WANTALLKEYS | DLGC_WANTMESSAGE;
    }
    if ((m == WM_KEYDOWN || m == WM_SYSKEYDOWN) && key_captured(wp, modifiers_now())) {
        d.modifiers = modifiers_now();
        modifiers_show(d);
        key_select(d, listed_row((u32)wp));
        return 0;
    }
    // The key's own character must not move the selection.
    if ((m == WM_CHAR || m == WM_SYSCHAR) && GetFocus() == w) return 0;
    return CallWindowProcW(d.keys_proc, w, m, wp, lp);
}

LRESULT CALLBACK functions_subclass(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    KeyDialog& d = *dlg;
    if (m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK) {
        SetFocus(w);
        const LRESULT hit = SendMessageW(w, LB_ITEMFROMPOINT, 0, lp);
        if (HIWORD(hit) == 0) function_act(d, (i32)LOWORD(hit));
        return 0;
    }
    if (m == WM_KEYDOWN && wp == VK_SPACE) {
        function_act(d, (i32)SendMessageW(w, LB_GETCARETINDEX, 0, 0));
        return 0;
    }
    return CallWindowProcW(d.functions_proc, w, m, wp, lp);
}

// ---------------------------------------------------------------------------
// The window

void layout(HWND dialog)
{
    RECT c;
    GetClientRect(dialog, &c);
    RECT u = {4, 8, 80, 14};
    MapDialogRect(dialog, &u);
    const i32 gap = u.left, row = u.bottom, button = u.right;
    const i32 w = c.right, h = c.bottom;
    const i32 lists_top = gap + row + gap, lists_bottom = h - gap * 2 - row;
    const i32 key_width = (i32)(app_settings.freqwd_keycfg > 100.0f ? app_settings.freqwd_keycfg : 400.0f);
    const i32 left_w = key_width < w - 3 * gap - 100 ? key_width : (w - 3 * gap) / 2;
    auto move = [&](WORD id, i32 x, i32 y, i32 cw, i32 ch) {
        MoveWindow(GetDlgItem(dialog, id), x, y, cw > 0 ? cw : 1, ch > 0 ? ch : 1, TRUE);
    };
    move(ID_KEYS, gap, lists_top, left_w, lists_bottom - lists_top);
    move(ID_FUNCTIONS, gap * 2 + left_w, lists_top, w - gap * 3 - left_w, lists_bottom - lists_top);
    move(ID_RESET, gap, h - gap - row, button + button / 2, row);
    move(IDOK, w - 2 * (button + gap), h - gap - row, button, row);
    move(IDCANCEL, w - (button + gap), h - gap - row, button, row);
}

void tabs_set(KeyDialog& d)
{
    // The function column starts after the widest key name with all three
    // modifiers.
    HDC dc = GetDC(d.keys);
    HGDIOBJ old = SelectObject(dc, (HGDIOBJ)SendMessageW(d.keys, WM_GETFONT, 0, 0));
    LONG widest = 0;
    for (u8 vk : listed_keys) {
        const std::wstring s = key_label(7, vk);
        SIZE size = {};
        GetTextExtentPoint32W(dc, s.c_str(), (int)s.size(), &size);
        if (size.cx > widest) widest = size.cx;
    }
    SelectObject(dc, old);
    ReleaseDC(d.keys, dc);
    RECT u = {0, 0, 4, 8};
    MapDialogRect(d.dialog, &u);
    int stop = u.right > 0 ? (int)((widest + u.right * 2) * 4 / u.right) : 120;
    SendMessageW(d.keys, LB_SETTABSTOPS, 1, (LPARAM)&stop);
}

void ok(KeyDialog& d)
{
    memcpy(key_table, d.work, sizeof key_table);
    keys_table_normalise();
    keys_assignments_changed();
    // The menus show the keys of their commands.
    if (app_main_window) {
        HMENU menu = main_menu_build();
        WININFO* info = win_info(app_main_window);
        if (menu && info) {
            menu_bar_set(info, menu);
            SetWindowPos(app_main_window, nullptr, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
            RedrawWindow(app_main_window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
        } else {
            if (menu) DestroyMenu(menu);
            msgbox_show(d.dialog, app_text(L"Error_ReplaceMainMenu", L"Update for the main menu failed."), nullptr,
                        MB_ICONERROR | MB_OK);
        }
    }
    // Stored at once: what the user set survives an end that never saves.
    keyassign_write();
}

void placement_keep(HWND dialog)
{
    WINDOWPLACEMENT& p = app_placements[PLACE_KEYCFG];
    p.length = sizeof p;
    if (!GetWindowPlacement(dialog, &p)) p.length = 0;
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT m, WPARAM wp, LPARAM lp)
{
    KeyDialog& d = *dlg;
    switch (m) {
    case WM_INITDIALOG: {
        d.dialog = dialog;
        d.keys = GetDlgItem(dialog, ID_KEYS);
        d.functions = GetDlgItem(dialog, ID_FUNCTIONS);
        SetWindowLongW(dialog, GWL_STYLE, GetWindowLongW(dialog, GWL_STYLE) | WS_THICKFRAME);
        SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        const WINDOWPLACEMENT& p = app_placements[PLACE_KEYCFG];
        if (p.length == sizeof p && p.rcNormalPosition.right > p.rcNormalPosition.left) {
            WINDOWPLACEMENT q = p;
            q.showCmd = SW_SHOWNORMAL;
            SetWindowPlacement(dialog, &q);
        }
        d.keys_proc = (WNDPROC)SetWindowLongPtrW(d.keys, GWLP_WNDPROC, (LONG_PTR)keys_subclass);
        d.functions_proc = (WNDPROC)SetWindowLongPtrW(d.functions, GWLP_WNDPROC, (LONG_PTR)functions_subclass);
        CheckDlgButton(dialog, ID_CLOSE_UNASSIGNED, app_settings.keycfg_closeuaf ? BST_CHECKED : BST_UNCHECKED);
        tabs_set(d);
        layout(dialog);
        refresh(d);
        // The second row of the key list, and the focus there.
        key_select(d, 1);
        SetFocus(d.keys);
        return FALSE;
    }
    case WM_SIZE: layout(dialog); return TRUE;
    case WM_GETMINMAXINFO: {
        // Room for both lists at their least.
        RECT u = {0, 0, 300, 200};
        MapDialogRect(dialog, &u);
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        mm->ptMinTrackSize.x = u.right;
        mm->ptMinTrackSize.y = u.bottom;
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case ID_SHIFT:
        case ID_CTRL:
        case ID_ALT:
            d.modifiers = (IsDlgButtonChecked(dialog, ID_SHIFT) == BST_CHECKED ? KEYS_SHIFT : 0) |
                          (IsDlgButtonChecked(dialog, ID_CTRL) == BST_CHECKED ? KEYS_CTRL : 0) |
                          (IsDlgButtonChecked(dialog, ID_ALT) == BST_CHECKED ? KEYS_ALT : 0);
            d.key_row = -1;
            refresh(d);
            return TRUE;
        case ID_CLOSE_UNASSIGNED:
            app_settings.keycfg_closeuaf = IsDlgButtonChecked(dialog, ID_CLOSE_UNASSIGNED) == BST_CHECKED;
            return TRUE;
        case ID_KEYS:
            if (HIWORD(wp) == LBN_SELCHANGE) key_select(d, (i32)SendMessageW(d.keys, LB_GETCURSEL, 0, 0));
            return TRUE;
        case ID_RESET: {
            const wchar_t* title = app_text(L"Keycfg_Title", L"Shortcut Key Assignments");
            if (msgbox_show(dialog, app_text(L"KeycfgCfm_Reset", L"Do you reset all shortcut key assignments?"), title,
                            MB_ICONQUESTION | MB_YESNO) != IDYES)
                return TRUE;
            static u32 defaults[KEY_TABLE_SIZE];
            keys_defaults_into(defaults);
            work_from(d, defaults);
            d.key_row = -1;
            refresh(d);
            return TRUE;
        }
        case IDOK:
            ok(d);
            placement_keep(dialog);
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL:
            placement_keep(dialog);
            EndDialog(dialog, 2);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

} // namespace

int keycfg_dialog(HWND owner)
{
    if (keys_hold_active()) return 2;
    KeyDialog* d = new (std::nothrow) KeyDialog();
    if (!d) return 2;
    dlg = d;
    d->key_row = -1;
    tree_build(*d);
    work_from(*d, key_table);
    const wchar_t* title = app_text(L"Keycfg_Title", L"Shortcut Key Assignments");
    DialogTemplate t(title, 466, 308);
    const u32 check = BS_AUTOCHECKBOX | WS_TABSTOP;
    t.add(L"BUTTON", app_text(L"KeycfgCtl_Shift", L"Shift"), ID_SHIFT, check, 6, 6, 40, 12);
    t.add(L"BUTTON", app_text(L"KeycfgCtl_Ctrl", L"Ctrl"), ID_CTRL, check, 50, 6, 40, 12);
    t.add(L"BUTTON", app_text(L"KeycfgCtl_Alt", L"Alt"), ID_ALT, check, 94, 6, 40, 12);
    t.add(L"BUTTON",
          app_text(L"KeycfgCtl_CloseUnassigned", L"Close unassigned sections when selecting a key"),
          ID_CLOSE_UNASSIGNED, check, 142, 6, 180, 12);
    t.add(L"STATIC", app_text(L"KeycfgRem_Deassign", L"* The assignment can be removed by re-clicking."), ID_REMARK,
          SS_LEFT, 326, 8, 136, 10);
    const u32 list = WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS;
    t.add(L"LISTBOX", L"", ID_KEYS, list | LBS_NOTIFY | LBS_USETABSTOPS, 6, 22, 200, 260);
    t.add(L"LISTBOX", L"", ID_FUNCTIONS, list, 212, 22, 248, 260);
    t.add(L"BUTTON", app_text(L"Func_Reset", L"Reset to Defaults"), ID_RESET, BS_PUSHBUTTON | WS_TABSTOP, 6, 288, 80,
          14);
    t.add(L"BUTTON", app_text(L"Lib_Ok", L"OK"), IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 320, 288, 66, 14);
    t.add(L"BUTTON", app_text(L"Lib_Cancel", L"Cancel"), IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 392, 288, 66, 14);
    const INT_PTR r = dlgtemplate_run(owner, t, dialog_proc, 0);
    dlg = nullptr;
    delete d;
    // Key-ups of modifiers pressed inside the dialog never reached the
    // shortcut engine.
    keys_reset(true);
    return r == 1 ? 1 : 2;
}

int cmd_key_config(u32, const CommandState*, void*)
{
    keycfg_dialog(app_main_window);
    return 0;
}
