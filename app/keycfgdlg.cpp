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
#include "tools/toolbox.h"
#include "tools/toolfiles.h"
#include "tools/toolkeys.h"
#include "tools/toolrecord.h"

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

enum : u8 {
    NODE_LINE,
    NODE_CATEGORY,
    NODE_SUBCATEGORY,
    NODE_TOOLBOX,     // "Common Tools" and one per tool box
    NODE_GROUP_CAT,   // the tools of one tool group
    NODE_FUNCTION,
    NODE_GROUP_ROW,   // a row of tool group cells
    NODE_TOOL_ROW,    // a row of tool cells
};

constexpr u32 ROW_CELLS_MAX = 5;

struct Node {
    u8 kind;
    u8 depth;
    bool open;
    i32 parent; // -1 at the top
    u32 id;     // text id; the command of a function
    u32 sub_id; // a function's sub-category text, or 0
    // Rows of cells: indices into KeyDialog::tool_keys (-1 an empty cell).
    u8 cell_count = 0;
    i32 cells[ROW_CELLS_MAX] = {-1, -1, -1, -1, -1};
    std::wstring label = {}; // a tool group category's name (id 0)
};

// A tool group or a tool with the plain key it is given in the dialog; the
// live key stays on the group or tool until OK.
struct ToolKey {
    ToolGroup* group; // null for a tool
    ToolRecord* tool;
    u8 box;           // 0 the common tools, 1 to 3 the tool boxes
    u8 key;           // the working key, 0 none
    i32 category;     // the node to open for it: a tool's group (or Common Tools), a group's tool box
};

struct KeyDialog {
    std::vector<Node> nodes;
    std::vector<i32> visible; // rows of the function list: node indices
    i32 function_node[FUNCTION_END - FUNCTION_FIRST];
    u32 work[KEY_TABLE_SIZE]; // command id | KEY_HOLD, or 0
    // The default shift behaviour of the functions that have one, as edited.
    u8 hold_default[FUNCTION_END - FUNCTION_FIRST];
    std::vector<ToolKey> tool_keys; // common tools, then each box's groups and their tools
    u32 modifiers;
    i32 key_row; // -1 none
    i32 cell_cursor; // the keyboard's cell in a row of cells
    i32 key_stops[2]; // pixels: where the shift box and the slot text begin in a key row
    i32 box_width;    // pixels of a shift box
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

std::wstring group_name(const ToolGroup* g)
{
    if (g->id == 0) return app_text(L"AssetGroup_Unorganized", L"[ Unorganized ]");
    return g->name;
}

std::wstring tool_name(const ToolRecord* t)
{
    wchar_t name[32];
    tool_display_name(t, name);
    return name;
}

// The entry of the tool or group (one per record: a tool that two slots
// link to is listed twice but has one key).
i32 tool_key_add(KeyDialog& d, ToolGroup* group, ToolRecord* tool, u8 box, i32 category)
{
    for (size_t i = 0; i < d.tool_keys.size(); i++)
        if (d.tool_keys[i].group == group && d.tool_keys[i].tool == tool) return (i32)i;
    d.tool_keys.push_back({group, tool, box, group ? group->vkc : tool->vkc, category});
    return (i32)d.tool_keys.size() - 1;
}

// Rows of cells under the parent, `per_row` cells each, from the entries.
void cell_rows_add(KeyDialog& d, u8 kind, i32 parent, const std::vector<i32>& entries, u32 per_row)
{
    const u8 depth = (u8)(d.nodes[(size_t)parent].depth + 1);
    for (size_t i = 0; i < entries.size(); i += per_row) {
        Node row{kind, depth, false, parent, 0, 0};
        row.cell_count = (u8)per_row;
        for (u32 c = 0; c < per_row && i + c < entries.size(); c++) row.cells[c] = entries[i + c];
        d.nodes.push_back(row);
    }
}

// The generated categories: the common tools, then per tool box its groups
// in the panel's order, each group followed by a category of its tools
// (its slots up to the last that holds a tool, holes kept).
void tool_tree_build(KeyDialog& d)
{
    d.nodes.push_back({NODE_TOOLBOX, 0, false, -1, ui_text_id(L"ToolCat_CatCommon"), 0});
    const i32 common = (i32)d.nodes.size() - 1;
    std::vector<i32> entries;
    for (ToolSlot& s : tool_common_slots)
        entries.push_back(s.tool ? tool_key_add(d, nullptr, s.tool, 0, common) : -1);
    cell_rows_add(d, NODE_TOOL_ROW, common, entries, 5);
    static const wchar_t* const box_titles[4] = {nullptr, L"ToolCat_CatNormal", L"ToolCat_CatLinework",
                                                 L"ToolCat_CatShape"};
    for (u32 b = 1; b <= 3; b++) {
        ToolBox* box = &toolboxes[b];
        d.nodes.push_back({NODE_TOOLBOX, 0, false, -1, ui_text_id(box_titles[b]), 0});
        const i32 box_node = (i32)d.nodes.size() - 1;
        std::vector<ToolGroup*> groups;
        for (i32 i = 0; box->order && i < box->shown_count; i++)
            if (box->order[i]) groups.push_back(box->order[i]);
        entries.clear();
        for (ToolGroup* g : groups) entries.push_back(tool_key_add(d, g, nullptr, (u8)b, box_node));
        cell_rows_add(d, NODE_GROUP_ROW, box_node, entries, 5);
        for (ToolGroup* g : groups) {
            Node cat{NODE_GROUP_CAT, 1, false, box_node, 0, 0};
            cat.label = group_name(g);
            d.nodes.push_back(cat);
            const i32 cat_node = (i32)d.nodes.size() - 1;
            i32 last = -1;
            for (i32 i = 0; i < g->cell_count; i++)
                if (g->cells[i] && g->cells[i]->tool) last = i;
            entries.clear();
            for (i32 i = 0; i <= last; i++) {
                ToolSlot* s = g->cells[i];
                entries.push_back(s && s->tool ? tool_key_add(d, nullptr, s->tool, (u8)b, cat_node) : -1);
            }
            cell_rows_add(d, NODE_TOOL_ROW, cat_node, entries, 4);
        }
    }
}

bool tool_node(const Node& n) { return n.kind == NODE_TOOLBOX; }

// The working table from a key table: known functions and their hold bits.
void work_from(KeyDialog& d, const u32* table)
{
    for (u32 i = 0; i < KEY_TABLE_SIZE; i++) {
        const u32 id = table[i] & KEY_COMMAND_MASK;
        d.work[i] = function_known(id) ? id | (table[i] & KEY_HOLD) : 0;
    }
}

// The tool categories are not listed while a modifier is chosen: tools and
// groups take plain keys only.
bool node_shown(const KeyDialog& d, i32 n)
{
    i32 top = n;
    for (i32 p = d.nodes[(size_t)n].parent; p >= 0; p = d.nodes[(size_t)p].parent) {
        if (!d.nodes[(size_t)p].open) return false;
        top = p;
    }
    return !(d.modifiers && tool_node(d.nodes[(size_t)top]));
}

std::wstring cell_text(const KeyDialog& d, i32 entry);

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

std::wstring cell_text(const KeyDialog& d, i32 entry)
{
    if (entry < 0) return L"";
    const ToolKey& k = d.tool_keys[(size_t)entry];
    std::wstring s = k.group ? group_name(k.group) : tool_name(k.tool);
    if (k.key) s += L" [" + key_label(0, k.key) + L"]";
    return s;
}

// What a key row lists after its name: the tools (common tools first, then
// those of the boxes) and tool groups with the key, then its function.
std::wstring slot_text(const KeyDialog& d, u32 modifiers, u32 vk)
{
    std::wstring s;
    auto add = [&s](const std::wstring& t) {
        if (!s.empty()) s += L", ";
        s += t;
    };
    if (modifiers == 0) {
        for (const ToolKey& k : d.tool_keys)
            if (!k.group && k.key == vk) add(tool_name(k.tool));
        for (const ToolKey& k : d.tool_keys)
            if (k.group && k.key == vk) add(group_name(k.group));
    }
    const std::wstring f = function_label(d, d.work[modifiers * 256 + vk]);
    if (!f.empty()) add(f);
    return s;
}

bool hold_capable_entry(u32 entry)
{
    const u32 id = entry & KEY_COMMAND_MASK;
    return id && keys_hold_capable(id);
}

void keys_fill(KeyDialog& d)
{
    SendMessageW(d.keys, WM_SETREDRAW, FALSE, 0);
    const LRESULT top = SendMessageW(d.keys, LB_GETTOPINDEX, 0, 0);
    SendMessageW(d.keys, LB_RESETCONTENT, 0, 0);
    for (u8 vk : listed_keys) {
        const u32 entry = d.work[d.modifiers * 256 + vk];
        std::wstring row = key_label(d.modifiers, vk) + L"\t";
        // A plain key whose function can act only while the key is held has
        // a box that says whether it does.
        if (d.modifiers == 0 && hold_capable_entry(entry)) row += (entry & KEY_HOLD) ? L"[S]" : L"[ ]";
        row += L"\t" + slot_text(d, d.modifiers, vk);
        SendMessageW(d.keys, LB_ADDSTRING, 0, (LPARAM)row.c_str());
    }
    SendMessageW(d.keys, LB_SETTOPINDEX, (WPARAM)top, 0);
    SendMessageW(d.keys, LB_SETCURSEL, (WPARAM)d.key_row, 0);
    SendMessageW(d.keys, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(d.keys, nullptr, TRUE);
}

u32 selected_vk(const KeyDialog& d) { return d.key_row < 0 ? 0 : listed_keys[d.key_row]; }

u32 selected_function(const KeyDialog& d)
{
    if (d.key_row < 0) return 0;
    return d.work[d.modifiers * 256 + listed_keys[d.key_row]] & KEY_COMMAND_MASK;
}

bool hold_default(const KeyDialog& d, u32 id) { return d.hold_default[id - FUNCTION_FIRST] != 0; }

std::wstring node_text(const KeyDialog& d, const Node& n)
{
    std::wstring row(n.depth * 4u, L' ');
    switch (n.kind) {
    case NODE_LINE: row += L"----------------"; break;
    case NODE_CATEGORY:
    case NODE_SUBCATEGORY:
    case NODE_TOOLBOX:
    case NODE_GROUP_CAT:
        row += n.open ? L"[-] " : L"[+] ";
        row += n.id ? text_of(n.id) : n.label.c_str();
        break;
    case NODE_GROUP_ROW:
    case NODE_TOOL_ROW:
        // The cells, tab-separated; drawn side by side in equal widths.
        row.clear();
        for (u32 c = 0; c < n.cell_count; c++) {
            if (c) row += L"\t";
            row += cell_text(d, n.cells[c]);
        }
        break;
    default:
        row += text_of(n.id);
        if (keys_hold_capable(n.id)) row += hold_default(d, n.id) ? L"\t[S]" : L"\t[ ]";
        break;
    }
    return row;
}

// Lays the visible part of the tree out; scrolls the node into view when
// given.
void functions_fill(KeyDialog& d, i32 show_node)
{
    SendMessageW(d.functions, WM_SETREDRAW, FALSE, 0);
    const LRESULT top = SendMessageW(d.functions, LB_GETTOPINDEX, 0, 0);
    const LRESULT caret = SendMessageW(d.functions, LB_GETCARETINDEX, 0, 0);
    SendMessageW(d.functions, LB_RESETCONTENT, 0, 0);
    d.visible.clear();
    const u32 assigned = selected_function(d);
    i32 assigned_row = -1, show_row = -1;
    for (size_t i = 0; i < d.nodes.size(); i++) {
        if (!node_shown(d, (i32)i)) continue;
        const Node& n = d.nodes[i];
        if (n.kind == NODE_FUNCTION && n.id == assigned) assigned_row = (i32)d.visible.size();
        if ((i32)i == show_node) show_row = (i32)d.visible.size();
        d.visible.push_back((i32)i);
        SendMessageW(d.functions, LB_ADDSTRING, 0, (LPARAM)node_text(d, n).c_str());
    }
    SendMessageW(d.functions, LB_SETTOPINDEX, (WPARAM)top, 0);
    // The function of the selected key is the list's selection.
    SendMessageW(d.functions, LB_SETCURSEL, (WPARAM)assigned_row, 0);
    if (assigned_row < 0 && caret >= 0 && caret < (LRESULT)d.visible.size())
        SendMessageW(d.functions, LB_SETCARETINDEX, (WPARAM)caret, FALSE);
    if (show_row >= 0) {
        RECT client;
        GetClientRect(d.functions, &client);
        const LRESULT h = SendMessageW(d.functions, LB_GETITEMHEIGHT, 0, 0);
        const i32 rows = h > 0 ? (i32)((client.bottom - client.top) / h) : 1;
        const i32 first = (i32)SendMessageW(d.functions, LB_GETTOPINDEX, 0, 0);
        // A margin of about 20 pixels above and below, where the list allows.
        const i32 margin = h > 0 ? (i32)((20 + h - 1) / h) : 1;
        if (show_row < first + margin || show_row > first + rows - 1 - margin)
            SendMessageW(d.functions, LB_SETTOPINDEX, (WPARAM)(show_row > margin ? show_row - margin : 0), 0);
    }
    SendMessageW(d.functions, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(d.functions, nullptr, TRUE);
}

void refresh(KeyDialog& d, i32 show_node = -1)
{
    keys_fill(d);
    functions_fill(d, show_node);
}

void open_with_parents(KeyDialog& d, i32 node)
{
    for (i32 n = node; n >= 0; n = d.nodes[(size_t)n].parent) d.nodes[(size_t)n].open = true;
}

// A key row was picked: the categories of its function and of the tools and
// groups that use it open (the others close first when the check box asks
// for it), and the first of them is scrolled into view.
void key_select(KeyDialog& d, i32 row)
{
    d.key_row = row;
    const u32 id = selected_function(d);
    const u32 vk = selected_vk(d);
    i32 function = id ? d.function_node[id - FUNCTION_FIRST] : -1;
    i32 first_tool = -1, first_group = -1;
    if (d.modifiers == 0 && vk)
        for (const ToolKey& k : d.tool_keys) {
            if (k.key != vk) continue;
            if (k.group && first_group < 0) first_group = k.category;
            if (!k.group && first_tool < 0) first_tool = k.category;
        }
    if (function >= 0 || first_tool >= 0 || first_group >= 0) {
        if (app_settings.keycfg_closeuaf)
            for (Node& n : d.nodes) n.open = false;
        if (function >= 0) open_with_parents(d, d.nodes[(size_t)function].parent);
        if (d.modifiers == 0 && vk)
            for (const ToolKey& k : d.tool_keys)
                if (k.key == vk) open_with_parents(d, k.category);
    }
    refresh(d, first_tool >= 0 ? first_tool : first_group >= 0 ? first_group : function);
}

// The cell of a row of cells at x pixels of a list w pixels wide: equal
// cells, the remainder one pixel each to the first ones.
i32 cell_at(i32 x, i32 w, u32 cells)
{
    if (!cells || x < 0 || x >= w) return -1;
    const i32 base = w / (i32)cells, extra = w % (i32)cells;
    i32 left = 0;
    for (u32 c = 0; c < cells; c++) {
        const i32 cw = base + ((i32)c < extra ? 1 : 0);
        if (x < left + cw) return (i32)c;
        left += cw;
    }
    return -1;
}

RECT cell_rect(const RECT& row, u32 cells, i32 c)
{
    const i32 w = row.right - row.left;
    const i32 base = w / (i32)cells, extra = w % (i32)cells;
    RECT r = row;
    r.left = row.left + base * c + (c < extra ? c : extra);
    r.right = r.left + base + (c < extra ? 1 : 0);
    return r;
}

// A click (x >= 0, pixels in the list) or Space (x < 0: the cell cursor) on
// a row of the function list.
void function_act(KeyDialog& d, i32 row, i32 x)
{
    if (row < 0 || row >= (i32)d.visible.size()) return;
    Node& n = d.nodes[(size_t)d.visible[(size_t)row]];
    RECT client;
    GetClientRect(d.functions, &client);
    switch (n.kind) {
    case NODE_CATEGORY:
    case NODE_SUBCATEGORY:
    case NODE_TOOLBOX:
    case NODE_GROUP_CAT:
        n.open = !n.open;
        functions_fill(d, -1);
        return;
    case NODE_GROUP_ROW:
    case NODE_TOOL_ROW: {
        // Tools and groups take plain keys only.
        if (d.modifiers || d.key_row < 0) return;
        const i32 c = x >= 0 ? cell_at(x, client.right, n.cell_count) : d.cell_cursor;
        if (c < 0 || c >= (i32)n.cell_count) return;
        d.cell_cursor = c;
        if (n.cells[c] < 0) return;
        ToolKey& k = d.tool_keys[(size_t)n.cells[c]];
        const u32 vk = selected_vk(d);
        // Its former key's row loses it, as it is listed from the keys.
        k.key = k.key == vk ? 0 : (u8)vk;
        refresh(d);
        return;
    }
    case NODE_FUNCTION: break;
    default: return;
    }
    const bool on_box = keys_hold_capable(n.id) && x >= 0 && x >= client.right - d.box_width;
    if (on_box) {
        d.hold_default[n.id - FUNCTION_FIRST] ^= 1;
        refresh(d);
        return;
    }
    if (d.key_row < 0) return;
    const u32 index = d.modifiers * 256 + listed_keys[d.key_row];
    if ((d.work[index] & KEY_COMMAND_MASK) == n.id) {
        d.work[index] = 0; // clicked again: the key is freed
    } else {
        // A function with the shift behaviour starts with its default.
        u32 entry = n.id;
        if (d.modifiers == 0 && keys_hold_capable(n.id) && hold_default(d, n.id)) entry |= KEY_HOLD;
        d.work[index] = entry;
    }
    refresh(d);
}

// A click on a key row's shift box turns the key's shift behaviour on or
// off; true when the click was on one.
bool key_box_act(KeyDialog& d, i32 row, i32 x)
{
    if (d.modifiers || row < 0 || row >= (i32)sizeof listed_keys) return false;
    if (x < d.key_stops[0] - 2 || x >= d.key_stops[1]) return false;
    u32& entry = d.work[listed_keys[row]];
    if (!hold_capable_entry(entry)) return false;
    entry ^= KEY_HOLD;
    refresh(d);
    return true;
}

// Draws a key row: the key's name, its shift box where it has one, a line
// after the name column, then what uses the key: tools, groups (common tools,
// groups and the other tools each in their colour) and the function.
void key_draw(KeyDialog& d, const DRAWITEMSTRUCT* di)
{
    if (di->itemID >= sizeof listed_keys) return;
    HDC dc = di->hDC;
    const RECT r = di->rcItem;
    const bool selected = (di->itemState & ODS_SELECTED) != 0;
    FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    const COLORREF plain = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    SetTextColor(dc, plain);
    const u32 vk = listed_keys[di->itemID];
    const std::wstring name = key_label(d.modifiers, vk);
    RECT tr = r;
    tr.left += 3;
    tr.right = r.left + d.key_stops[0];
    DrawTextW(dc, name.c_str(), (int)name.size(), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    const u32 entry = d.work[d.modifiers * 256 + vk];
    if (d.modifiers == 0 && hold_capable_entry(entry)) {
        RECT br = {r.left + d.key_stops[0], r.top, r.left + d.key_stops[1], r.bottom};
        DrawTextW(dc, (entry & KEY_HOLD) ? L"[S]" : L"[ ]", 3, &br, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    RECT line = {r.left + d.key_stops[1], r.top, r.left + d.key_stops[1] + 1, r.bottom};
    FillRect(dc, &line, GetSysColorBrush(COLOR_GRAYTEXT));
    i32 x = r.left + d.key_stops[1] + 4;
    auto put = [&](const std::wstring& t, COLORREF colour) {
        if (x >= r.right) return;
        SetTextColor(dc, selected ? plain : colour);
        RECT pr = {x, r.top, r.right, r.bottom};
        DrawTextW(dc, t.c_str(), (int)t.size(), &pr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SIZE size = {};
        GetTextExtentPoint32W(dc, t.c_str(), (int)t.size(), &size);
        x += size.cx;
    };
    bool first = true;
    auto sep = [&] {
        if (!first) put(L", ", plain);
        first = false;
    };
    if (d.modifiers == 0) {
        for (const ToolKey& k : d.tool_keys)
            if (!k.group && k.key == vk) {
                sep();
                put(tool_name(k.tool), k.box == 0 ? RGB(0x00, 0x80, 0x40) : RGB(0x00, 0x40, 0xC0));
            }
        for (const ToolKey& k : d.tool_keys)
            if (k.group && k.key == vk) {
                sep();
                put(group_name(k.group), RGB(0xA0, 0x40, 0x00));
            }
    }
    const std::wstring f = function_label(d, entry);
    if (!f.empty()) {
        sep();
        put(f, plain);
    }
    if (di->itemState & ODS_FOCUS) {
        HBRUSH mark = CreateSolidBrush(RGB(0xFF, 0x40, 0x80));
        RECT left = {r.left, r.top, r.left + 2, r.bottom}, right = {r.right - 2, r.top, r.right, r.bottom};
        FillRect(dc, &left, mark);
        FillRect(dc, &right, mark);
        DeleteObject(mark);
    }
}

// Draws a row of the function list: text rows with their shift box at the
// right, rows of cells side by side, the selected key's cells marked, and
// the focus as bars in the drawing colour.
void function_draw(KeyDialog& d, const DRAWITEMSTRUCT* di)
{
    if (di->itemID >= d.visible.size()) return;
    const Node& n = d.nodes[(size_t)d.visible[di->itemID]];
    HDC dc = di->hDC;
    const RECT r = di->rcItem;
    const bool selected = (di->itemState & ODS_SELECTED) != 0;
    const bool focused = (di->itemState & ODS_FOCUS) != 0;
    FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    const COLORREF text = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    SetTextColor(dc, text);
    const COLORREF mark = RGB(0xFF, 0x40, 0x80);
    HBRUSH mark_brush = CreateSolidBrush(mark);
    const std::wstring s = node_text(d, n);
    if (n.kind == NODE_GROUP_ROW || n.kind == NODE_TOOL_ROW) {
        const u32 vk = d.modifiers ? 0 : selected_vk(d);
        for (u32 c = 0; c < n.cell_count; c++) {
            RECT cr = cell_rect(r, n.cell_count, (i32)c);
            if (n.cells[c] >= 0) {
                const ToolKey& k = d.tool_keys[(size_t)n.cells[c]];
                const bool hot = vk && k.key == vk;
                if (hot) FillRect(dc, &cr, GetSysColorBrush(COLOR_HIGHLIGHT));
                SetTextColor(dc, GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
                RECT tr = cr;
                InflateRect(&tr, -3, 0);
                const std::wstring name = k.group ? group_name(k.group) : tool_name(k.tool);
                if (k.key) {
                    const std::wstring key = key_label(0, k.key);
                    DrawTextW(dc, key.c_str(), (int)key.size(), &tr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
                    SIZE ks = {};
                    GetTextExtentPoint32W(dc, key.c_str(), (int)key.size(), &ks);
                    tr.right -= ks.cx + 4;
                }
                DrawTextW(dc, name.c_str(), (int)name.size(), &tr,
                          DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
            }
            // The keyboard's cell cursor of the focused row.
            if (focused && (i32)c == d.cell_cursor) {
                RECT bar = {cr.left + 1, cr.bottom - 2, cr.right - 1, cr.bottom};
                FillRect(dc, &bar, mark_brush);
            }
        }
    } else {
        if (n.kind == NODE_LINE) {
            RECT line = {r.left + 4 + n.depth * 16, (r.top + r.bottom) / 2, r.right - 4, (r.top + r.bottom) / 2 + 1};
            FillRect(dc, &line, GetSysColorBrush(COLOR_GRAYTEXT));
        } else {
            const size_t tab = s.find(L'\t');
            RECT tr = r;
            tr.left += 3;
            if (tab != std::wstring::npos) {
                RECT br = r;
                br.left = r.right - d.box_width;
                DrawTextW(dc, s.c_str() + tab + 1, -1, &br, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                tr.right = br.left;
            }
            DrawTextW(dc, s.c_str(), tab == std::wstring::npos ? -1 : (int)tab, &tr,
                      DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        }
        if (focused) {
            RECT left = {r.left, r.top, r.left + 2, r.bottom}, right = {r.right - 2, r.top, r.right, r.bottom};
            FillRect(dc, &left, mark_brush);
            FillRect(dc, &right, mark_brush);
        }
    }
    DeleteObject(mark_brush);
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
    if (m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK) {
        const LRESULT hit = SendMessageW(w, LB_ITEMFROMPOINT, 0, lp);
        if (HIWORD(hit) == 0 && key_box_act(d, (i32)LOWORD(hit), (i32)(short)LOWORD(lp))) {
            SetFocus(w);
            return 0;
        }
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
        if (HIWORD(hit) == 0) {
            // The caret follows the click, so the keys go on from there.
            SendMessageW(w, LB_SETCARETINDEX, LOWORD(hit), FALSE);
            function_act(d, (i32)LOWORD(hit), (i32)(short)LOWORD(lp));
        }
        return 0;
    }
    if (m == WM_KEYDOWN && wp == VK_SPACE) {
        function_act(d, (i32)SendMessageW(w, LB_GETCARETINDEX, 0, 0), -1);
        return 0;
    }
    if (m == WM_KEYDOWN && (wp == VK_LEFT || wp == VK_RIGHT)) {
        // Left and Right move the cell cursor of a row of cells.
        const i32 row = (i32)SendMessageW(w, LB_GETCARETINDEX, 0, 0);
        if (row >= 0 && row < (i32)d.visible.size()) {
            const Node& n = d.nodes[(size_t)d.visible[(size_t)row]];
            if (n.cell_count) {
                const i32 c = d.cell_cursor + (wp == VK_LEFT ? -1 : 1);
                d.cell_cursor = c < 0 ? 0 : c >= (i32)n.cell_count ? (i32)n.cell_count - 1 : c;
                InvalidateRect(w, nullptr, FALSE);
            }
        }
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
    SIZE box = {};
    GetTextExtentPoint32W(dc, L"[S]", 3, &box);
    SelectObject(dc, old);
    ReleaseDC(d.keys, dc);
    RECT u = {0, 0, 4, 8};
    MapDialogRect(d.dialog, &u);
    const i32 unit = u.right > 0 ? u.right : 8; // pixels of four dialog units
    d.box_width = box.cx + unit;
    d.key_stops[0] = widest + unit * 2;
    d.key_stops[1] = d.key_stops[0] + d.box_width;
}

void ok(KeyDialog& d)
{
    for (u32 id = FUNCTION_FIRST; id < FUNCTION_END; id++)
        if (keys_hold_capable(id)) keys_hold_default_set(id, hold_default(d, id));
    memcpy(key_table, d.work, sizeof key_table);
    // Changed keys of groups and tools are stored on them and written with
    // their files.
    for (const ToolKey& k : d.tool_keys) {
        if (k.group && k.group->vkc != k.key) {
            group_set_key(k.group, k.key);
            k.group->dirty = 1;
        } else if (k.tool && k.tool->vkc != k.key) {
            tool_set_key(k.tool, k.key);
            tool_mark_modified(k.tool);
        }
    }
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
            dlgtemplate_keep_position(dialog);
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
    case WM_MEASUREITEM: {
        auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        if (mi->CtlID != ID_FUNCTIONS && mi->CtlID != ID_KEYS) return FALSE;
        RECT u = {0, 0, 4, 10};
        MapDialogRect(dialog, &u);
        mi->itemHeight = (UINT)(u.bottom > 8 ? u.bottom : 16);
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    case WM_DRAWITEM: {
        auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        if ((di->CtlID != ID_FUNCTIONS && di->CtlID != ID_KEYS) || !d.dialog) return FALSE;
        if (di->CtlID == ID_KEYS) key_draw(d, di);
        else function_draw(d, di);
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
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
    // The tools of every box, not only of the groups opened so far.
    for (u32 b = 1; b <= 3; b++) {
        toolbox_load_all_data(&toolboxes[b]);
        if (toolboxes[b].default_group) group_load_data(toolboxes[b].default_group);
    }
    tree_build(*d);
    tool_tree_build(*d);
    for (u32 id = FUNCTION_FIRST; id < FUNCTION_END; id++)
        d->hold_default[id - FUNCTION_FIRST] = keys_hold_default(id) ? 1 : 0;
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
    t.add(L"LISTBOX", L"", ID_KEYS, list | LBS_NOTIFY | LBS_OWNERDRAWFIXED, 6, 22, 200, 260);
    t.add(L"LISTBOX", L"", ID_FUNCTIONS, list | LBS_OWNERDRAWFIXED, 212, 22, 248, 260);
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
