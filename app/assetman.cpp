#include "app/assetman.h"

#include "app/assetdlg.h"
#include "app/assetops.h"
#include "app/matlists.h"
#include "app/notice.h"
#include "app/uitext.h"
#include "app/settings.h"
#include "app/userassets.h"
#include "brush/asset.h"
#include "foundation/err.h"
#include "foundation/filepath.h"
#include "foundation/msgtab.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "toolkit/dlgtemplate.h"
#include "ui/assetpopup.h"
#include "fileviewer/assetthumb.h"
#include "fileviewer/thumbsvc.h"
#include "foundation/mem.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/tooledit.h"
#include "tools/toolfiles.h"
#include "tools/toolrecord.h"

#include <cwchar>
#include <vector>

namespace {

// The kind shown last, for the rest of the run.
u32 g_kind_shown;

const wchar_t* text(const wchar_t* key, const wchar_t* english)
{
    return ui_text_find_key(key) ? ui_text(key) : english;
}

// What differs between the kinds: how an item is renamed and how the marked
// items of a group are deleted (with what follows for the tools and panels).
struct KindOps {
    ErrorCode (*rename)(RenameRequest* r);
    void (*delete_marked)(AssetGroup* group);
};

ErrorCode rename_swatch(RenameRequest* r) { return swatch_item_rename(r, nullptr); }
ErrorCode rename_pad(RenameRequest* r) { return scratchpad_item_rename(r, nullptr); }
template <void (*F)(RenameRequest*)> ErrorCode rename_material(RenameRequest* r)
{
    F(r);
    return r->result;
}

const KindOps k_ops[7] = {
    {nullptr, nullptr},
    {rename_swatch, swatch_group_delete_marked},
    {rename_pad, scratchpad_group_delete_marked},
    {rename_material<paper_rename>, paper_delete_marked},
    {rename_material<brushform_rename>, brushform_delete_marked},
    {rename_material<scatter_rename>, scatter_delete_marked},
    {rename_material<brushtex_rename>, brushtex_delete_marked},
};

// The item rows: a thumbnail box (asked of the thumbnail service when the
// group is shown, kept while it is) and the name.
constexpr i32 k_thumb = 48, k_row = 54;

// The render callback of a kind's pictures.
ThumbRenderFn thumb_job(u32 kind)
{
    switch (kind) {
    case MATLIST_SWATCHES: return swatch_thumb_job;
    case MATLIST_SCRATCHPADS: return spad_thumb_job;
    case MATLIST_PAPERS:
    case MATLIST_TEXTURES: return asset_paper_thumb_job;
    case MATLIST_FORMS:
    case MATLIST_SCATTERS: return asset_shape_thumb_job;
    default: return nullptr;
    }
}

struct Manager {
    std::vector<AssetCell> cells; // one a row of the item list
    ThumbOwner* thumbs;
    HWND dialog;
    u32 asked;   // the caller's kind, 0 none
    u32 kind;    // shown
    AssetList* list;
    AssetGroup* group; // current
    WORD focus_list;   // the list the buttons act on: groups or items
    // Kinds 7 to 9: the tool box shown (list null then), its current group
    // and the group's tools, one a row.
    ToolBox* box;
    ToolGroup* tool_group;
    std::vector<ToolRecord*> tools;
};

// Kinds 7 to 9 are the custom tools of the three tool boxes; the kind list
// has a separator row between them and the asset kinds.
constexpr u32 k_tool_kind_first = 7, k_kind_last = 9, k_separator_row = 6;
bool tool_kind(u32 kind) { return kind >= k_tool_kind_first && kind <= k_kind_last; }
i32 kind_row(u32 kind) { return tool_kind(kind) ? (i32)kind : (i32)kind - 1; }
u32 row_kind(i32 row) { return row < (i32)k_separator_row ? (u32)row + 1 : row > (i32)k_separator_row ? (u32)row : 0; }

const wchar_t* tool_group_title(const ToolGroup* g)
{
    const wchar_t* t = g->title ? msgtab_text(g->title) : nullptr;
    return t && *t ? t : g->name;
}

void tool_panel_redraw()
{
    if (tool_current_hooks.tool_panel_repaint) tool_current_hooks.tool_panel_repaint();
}

HWND item(const Manager* m, WORD id) { return GetDlgItem(m->dialog, id); }

const wchar_t* group_title(const AssetGroup* g)
{
    if (g->group_kind == ASSET_GROUP_NUMBERED) return g->name;
    const wchar_t* t = g->name_id ? msgtab_text(g->name_id) : nullptr;
    return t && *t ? t : L"[ Unorganized ]";
}

// The arrangement is written at once: a change of the files (a rename, a
// deletion) is already on the disk.
void list_save(const Manager* m)
{
    if (!m->list) return;
    const wchar_t* folder = m->kind <= MATLIST_SCRATCHPADS ? nullptr : m->list->folder;
    asset_list_save(m->list, folder, material_tags_of(m->kind));
}

void clear_marks(AssetList* list)
{
    if (!list) return;
    for (u32 i = 0; i < list->order_count; i++) {
        list->order[i]->marked = 0;
        for (AssetItem* it = list->order[i]->first; it; it = it->next) it->marked = 0;
    }
}

i32 selected_count(HWND lb) { return (i32)SendMessageW(lb, LB_GETSELCOUNT, 0, 0); }

void buttons_update(Manager* m)
{
    HWND groups = item(m, ASMAN_ID_GROUPS), items = item(m, ASMAN_ID_ITEMS);
    if (m->box) {
        // Tool groups are made, renamed and reordered here.
        const bool has = m->tool_group != nullptr;
        EnableWindow(item(m, ASMAN_ID_NEW_GROUP), has);
        EnableWindow(item(m, ASMAN_ID_RENAME), m->focus_list == ASMAN_ID_GROUPS && has && m->tool_group->id != 0);
        // Delete: with the focus in the group list a group other than the
        // default one (or several selected); in the tool list a selected tool.
        const bool remove = m->focus_list == ASMAN_ID_GROUPS
                                ? (has && m->tool_group->id != 0) || selected_count(groups) > 1
                                : has && selected_count(items) > 0;
        EnableWindow(item(m, ASMAN_ID_DELETE), remove);
        return;
    }
    const bool has_group = m->group != nullptr;
    bool rename = false, remove = false;
    if (m->focus_list == ASMAN_ID_GROUPS) {
        rename = has_group && m->group->id != 0;
        remove = has_group ? rename || selected_count(groups) > 1 : selected_count(groups) > 0;
    } else {
        rename = selected_count(items) == 1;
        remove = has_group && selected_count(items) > 0;
    }
    EnableWindow(item(m, ASMAN_ID_NEW_GROUP), has_group);
    EnableWindow(item(m, ASMAN_ID_RENAME), rename);
    EnableWindow(item(m, ASMAN_ID_DELETE), remove);
}

void cells_free(Manager* m)
{
    for (AssetCell& c : m->cells) mem_free_opt(c.thumb);
    m->cells.clear();
}

void thumb_arrived(ThumbOwner* owner, ThumbItem* item)
{
    if (!item) return;
    auto* m = owner ? (Manager*)owner->owner : nullptr;
    const i32 i = item->index;
    if (m && i >= 0 && (size_t)i < m->cells.size() && asset_cell_take_thumb(&m->cells[(size_t)i], item)) {
        RECT r;
        HWND lb = GetDlgItem(m->dialog, ASMAN_ID_ITEMS);
        if (SendMessageW(lb, LB_GETITEMRECT, (WPARAM)i, (LPARAM)&r) != LB_ERR) InvalidateRect(lb, &r, FALSE);
    }
    asset_thumb_item_done(item);
}

void items_fill(Manager* m)
{
    HWND lb = item(m, ASMAN_ID_ITEMS);
    SendMessageW(lb, WM_SETREDRAW, FALSE, 0);
    SendMessageW(lb, LB_RESETCONTENT, 0, 0);
    cells_free(m);
    m->tools.clear();
    if (m->box) {
        // The group's tools, read first when the group was never shown.
        if (ToolGroup* g = m->tool_group) {
            group_load_data(g);
            for (i32 i = 0; i < g->cell_count; i++)
                if (g->cells[i] && g->cells[i]->tool) m->tools.push_back(g->cells[i]->tool);
        }
        for (ToolRecord* t : m->tools) {
            wchar_t name[32];
            tool_display_name(t, name);
            const LRESULT at = SendMessageW(lb, LB_ADDSTRING, 0, (LPARAM)name);
            SendMessageW(lb, LB_SETITEMDATA, at, (LPARAM)t);
        }
        SendMessageW(lb, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(lb, nullptr, TRUE);
        return;
    }
    if (m->group)
        for (AssetItem* it = m->group->first; it; it = it->next) {
            if (it->flags & ASSET_ITEM_SEPARATOR) continue;
            AssetCell c{};
            c.asset = it;
            m->cells.push_back(c);
        }
    // The rows are added once the cells stand: the list keeps no pointer
    // into a growing array.
    for (size_t i = 0; i < m->cells.size(); i++) {
        AssetItem* it = m->cells[i].asset;
        const LRESULT at = SendMessageW(lb, LB_ADDSTRING, 0, (LPARAM)(it->name ? it->name : L""));
        SendMessageW(lb, LB_SETITEMDATA, at, (LPARAM)it);
    }
    SendMessageW(lb, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(lb, nullptr, TRUE);
    if (!m->thumbs) m->thumbs = thumb_owner_create(m);
    // Swatch sets and scratch pads held in memory are drawn from what they hold now.
    asset_cells_request_thumbs(m->thumbs, thumb_job(m->kind), thumb_arrived, m->cells.data(), (u32)m->cells.size(),
                               k_thumb, m->kind == MATLIST_SWATCHES || m->kind == MATLIST_SCRATCHPADS);
}

// The group list from the order; the current group selected (by position
// when given, else by the list's group to show, else the first).
void groups_fill(Manager* m, i32 position = -1)
{
    HWND lb = item(m, ASMAN_ID_GROUPS);
    SendMessageW(lb, WM_SETREDRAW, FALSE, 0);
    SendMessageW(lb, LB_RESETCONTENT, 0, 0);
    i32 select = 0;
    if (ToolBox* box = m->box) {
        for (i32 i = 0; box->order && i < box->group_count; i++) {
            ToolGroup* g = box->order[i];
            if (!g) continue;
            const LRESULT at = SendMessageW(lb, LB_ADDSTRING, 0, (LPARAM)tool_group_title(g));
            SendMessageW(lb, LB_SETITEMDATA, at, (LPARAM)g);
            if (position < 0 && g == box->current_group) select = (i32)at;
        }
        if (position >= 0) select = position;
        const i32 n = (i32)SendMessageW(lb, LB_GETCOUNT, 0, 0);
        m->tool_group = nullptr;
        if (n > 0) {
            if (select >= n) select = 0;
            SendMessageW(lb, LB_SETSEL, TRUE, select);
            SendMessageW(lb, LB_SETCARETINDEX, select, FALSE);
            m->tool_group = (ToolGroup*)SendMessageW(lb, LB_GETITEMDATA, select, 0);
        }
        SendMessageW(lb, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(lb, nullptr, TRUE);
        items_fill(m);
        return;
    }
    for (u32 i = 0; m->list && i < m->list->order_count; i++) {
        AssetGroup* g = m->list->order[i];
        const LRESULT at = SendMessageW(lb, LB_ADDSTRING, 0, (LPARAM)group_title(g));
        SendMessageW(lb, LB_SETITEMDATA, at, (LPARAM)g);
        if (position < 0 && g->id == m->list->group_to_show) select = (i32)i;
    }
    if (position >= 0) select = position;
    m->group = nullptr;
    if (m->list && m->list->order_count) {
        if ((u32)select >= m->list->order_count) select = 0;
        SendMessageW(lb, LB_SETSEL, TRUE, select);
        SendMessageW(lb, LB_SETCARETINDEX, select, FALSE);
        m->group = m->list->order[select];
        m->list->group_to_show = m->group->id;
    }
    SendMessageW(lb, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(lb, nullptr, TRUE);
    items_fill(m);
}

void kind_choose(Manager* m, u32 kind)
{
    clear_marks(m->list);
    m->box = nullptr;
    m->tool_group = nullptr;
    if (tool_kind(kind) && toolboxes[kind - 6].order) {
        m->kind = kind;
        m->list = nullptr;
        m->group = nullptr;
        m->box = &toolboxes[kind - 6];
    } else {
        if (kind < MATLIST_SWATCHES || kind > MATLIST_TEXTURES || !material_list_of(kind)) kind = MATLIST_SWATCHES;
        m->kind = kind;
        m->list = material_list_of(kind);
    }
    if (!m->asked) g_kind_shown = kind;
    SendDlgItemMessageW(m->dialog, ASMAN_ID_KINDS, LB_SETCURSEL, kind_row(kind), 0);
    groups_fill(m);
    buttons_update(m);
}

// The caret row of the group list became the current group.
void group_choose(Manager* m)
{
    HWND lb = item(m, ASMAN_ID_GROUPS);
    const LRESULT caret = SendMessageW(lb, LB_GETCARETINDEX, 0, 0);
    if (m->box) {
        if (caret < 0 || SendMessageW(lb, LB_GETSEL, caret, 0) <= 0) return;
        auto* g = (ToolGroup*)SendMessageW(lb, LB_GETITEMDATA, caret, 0);
        if (g && g != m->tool_group) {
            m->tool_group = g;
            items_fill(m);
        }
        return;
    }
    if (caret < 0 || !m->list || (u32)caret >= m->list->order_count) return;
    if (SendMessageW(lb, LB_GETSEL, caret, 0) <= 0) return;
    AssetGroup* g = m->list->order[caret];
    if (g != m->group) {
        m->group = g;
        m->list->group_to_show = g->id;
        items_fill(m);
    }
}

std::vector<AssetItem*> selected_items(const Manager* m)
{
    std::vector<AssetItem*> out;
    HWND lb = item(m, ASMAN_ID_ITEMS);
    const i32 n = (i32)SendMessageW(lb, LB_GETCOUNT, 0, 0);
    for (i32 i = 0; i < n; i++)
        if (SendMessageW(lb, LB_GETSEL, i, 0) > 0) out.push_back((AssetItem*)SendMessageW(lb, LB_GETITEMDATA, i, 0));
    return out;
}

// The position of the current tool group in the box's order, -1 none.
i32 tool_group_position(const Manager* m)
{
    for (i32 i = 0; m->box && i < m->box->group_count; i++)
        if (m->box->order[i] == m->tool_group) return i;
    return -1;
}

void new_group(Manager* m)
{
    if (m->box) {
        if (!m->tool_group) return;
        wchar_t name[16];
        wsb_format(name, NEV_COUNTOF(name), L"%s%d", text(L"Word_ToolGroup", L"Grp."), m->box->group_count + 1);
        if (asset_name_dialog(m->dialog, text(L"Rename_TitleNewGroup", L"New Group"), name, 15) != 1) return;
        const i32 at = toolbox_insert_group(m->box, tool_group_position(m), name);
        if (at < 0) return;
        groups_fill(m, at + 1); // the current group, now one row lower
        return;
    }
    if (!m->list || !m->group) return;
    wchar_t name[ASSET_GROUP_NAME_MAX];
    wsb_format(name, NEV_COUNTOF(name), L"%s%u", text(L"Word_Group", L"Group"), m->list->order_count + 1);
    if (asset_name_dialog(m->dialog, text(L"Rename_TitleNewGroup", L"New Group"), name, ASSET_GROUP_NAME_MAX - 1) != 1)
        return;
    i32 position = -1;
    for (u32 i = 0; i < m->list->order_count; i++)
        if (m->list->order[i] == m->group) position = (i32)i;
    const i32 at = asset_group_create(m->list, position, name);
    if (at < 0) return;
    list_save(m);
    groups_fill(m, at + 1); // the current group, now one row lower
}

// A name the list's folder can hold, that no other asset of the form has (in
// any case); false after telling the artist why not.
bool new_name_usable(const Manager* m, const AssetItem* it, const wchar_t* name)
{
    if (!filepath_is_plain_name(name)) {
        err_message_box(m->dialog, asset_name_denied_message(), proc_env.app_title, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    bool taken = false;
    asset_names_with_prefix(m->list, it->kind, name, [&](AssetItem* other) {
        taken = taken || (other != it && _wcsicmp(other->name, name) == 0);
    });
    if (taken)
        err_message_box(m->dialog, text(L"AsregMsg_NameInUse", L"The asset of specified name is already existing."),
                        proc_env.app_title, MB_OK | MB_ICONEXCLAMATION);
    return !taken;
}

void rename(Manager* m)
{
    if (m->box) {
        ToolGroup* g = m->tool_group;
        if (m->focus_list != ASMAN_ID_GROUPS || !g || g->id == 0) return;
        wchar_t name[16];
        wsb_copy(name, NEV_COUNTOF(name), g->name);
        if (asset_name_dialog(m->dialog, text(L"Rename_TitleRenGroup", L"Rename Group"), name, 15) != 1) return;
        wcsncpy(g->name, name, 15);
        g->name[15] = 0;
        g->dirty = 1;
        tool_panel_redraw();
        groups_fill(m, tool_group_position(m));
        return;
    }
    if (!m->list) return;
    if (m->focus_list == ASMAN_ID_GROUPS) {
        AssetGroup* g = m->group;
        if (!g || g->id == 0) return;
        wchar_t name[ASSET_GROUP_NAME_MAX];
        wsb_copy(name, NEV_COUNTOF(name), g->name);
        if (asset_name_dialog(m->dialog, text(L"Rename_TitleRenGroup", L"Rename Group"), name,
                              ASSET_GROUP_NAME_MAX - 1) != 1)
            return;
        wsb_copy(g->name, NEV_COUNTOF(g->name), name);
        g->modified = 1;
        list_save(m);
        i32 position = 0;
        for (u32 i = 0; i < m->list->order_count; i++)
            if (m->list->order[i] == g) position = (i32)i;
        groups_fill(m, position);
        return;
    }
    const std::vector<AssetItem*> sel = selected_items(m);
    if (sel.size() != 1) return;
    AssetItem* it = sel[0];
    RenameRequest r{};
    r.group = m->group;
    r.item = it;
    wsb_copy(r.name, NEV_COUNTOF(r.name), it->name);
    if (asset_rename_dialog(m->dialog, m->list, it->kind, r.name, NEV_COUNTOF(r.name)) != 1) return;
    if (wcscmp(r.name, it->name) == 0 || !new_name_usable(m, it, r.name)) return;
    const ErrorCode e = k_ops[m->kind].rename(&r);
    if (e) {
        // The store refused or the move failed: the item keeps its name and
        // its file.
        error_box_show_text(m->dialog, text(L"Asren_Title", L"Rename"), e, r.name);
        return;
    }
    list_save(m);
    items_fill(m);
    HWND lb = item(m, ASMAN_ID_ITEMS);
    const i32 n = (i32)SendMessageW(lb, LB_GETCOUNT, 0, 0);
    for (i32 i = 0; i < n; i++)
        if ((AssetItem*)SendMessageW(lb, LB_GETITEMDATA, i, 0) == it) SendMessageW(lb, LB_SETSEL, TRUE, i);
}

// Items dragged onto a group's row go to the end of that group (their own
// group's too), in their order.
void items_move(Manager* m, AssetGroup* to)
{
    const std::vector<AssetItem*> sel = selected_items(m);
    if (!m->list || !to || sel.empty()) return;
    for (AssetItem* it : sel) {
        if (it->group) it->group->modified = 1;
        asset_item_unlink(it);
        asset_group_append_item(to, it);
    }
    to->modified = 1;
    list_save(m);
    items_fill(m);
    buttons_update(m);
}

// A press DragDetect saw end without a drag: DragDetect took the release,
// so the list gets its press and then that release; given the press alone
// it waited for a release with the pointer captured and took the next click
// anywhere in the dialog (a click on a tool after one on the selected group
// was lost).
LRESULT press_without_drag(HWND lb, WNDPROC old, WPARAM wp, LPARAM lp)
{
    const LRESULT r = CallWindowProcW(old, lb, WM_LBUTTONDOWN, wp, lp);
    if (!(GetKeyState(VK_LBUTTON) & 0x8000)) CallWindowProcW(old, lb, WM_LBUTTONUP, wp & ~(WPARAM)MK_LBUTTON, lp);
    return r;
}

// The item list's drag: a press on a selected row that the system sees as
// the start of a drag carries the selection until the button is let go; a
// release over a row of the group list drops it there. Other presses are
// the list's own.
LRESULT CALLBACK items_proc(HWND lb, UINT message, WPARAM wp, LPARAM lp)
{
    auto old = (WNDPROC)GetWindowLongPtrW(lb, GWLP_USERDATA);
    HWND dialog = GetParent(lb);
    auto* m = (Manager*)GetWindowLongPtrW(dialog, DWLP_USER);
    static bool dragging;
    switch (message) {
    case WM_LBUTTONDOWN: {
        if (!m || (wp & (MK_SHIFT | MK_CONTROL))) break;
        const LRESULT hit = SendMessageW(lb, LB_ITEMFROMPOINT, 0, lp);
        if (HIWORD(hit) || SendMessageW(lb, LB_GETSEL, LOWORD(hit), 0) <= 0) break;
        POINT p{(short)LOWORD(lp), (short)HIWORD(lp)};
        ClientToScreen(lb, &p);
        SetFocus(lb);
        if (!DragDetect(lb, p)) return press_without_drag(lb, old, wp, lp);
        dragging = true;
        SetCapture(lb);
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return 0;
    }
    case WM_LBUTTONUP:
        if (!dragging) break;
        dragging = false;
        ReleaseCapture();
        if (m) {
            POINT p;
            GetCursorPos(&p);
            HWND groups = GetDlgItem(dialog, ASMAN_ID_GROUPS);
            if (WindowFromPoint(p) == groups) {
                ScreenToClient(groups, &p);
                const LRESULT hit = SendMessageW(groups, LB_ITEMFROMPOINT, 0, MAKELPARAM(p.x, p.y));
                if (!HIWORD(hit) && m->list && LOWORD(hit) < m->list->order_count)
                    items_move(m, m->list->order[LOWORD(hit)]);
            }
        }
        return 0;
    case WM_CAPTURECHANGED: dragging = false; break;
    case WM_MOUSEMOVE:
        if (dragging) return 0;
        break;
    }
    return CallWindowProcW(old, lb, message, wp, lp);
}

// Where a drop at the pointer (client y) would insert in a list: before the
// row under it, or after it from the row's lower half on; the count below
// the last row.
u32 insertion_at(HWND lb, i32 y)
{
    const i32 n = (i32)SendMessageW(lb, LB_GETCOUNT, 0, 0);
    const i32 top = (i32)SendMessageW(lb, LB_GETTOPINDEX, 0, 0);
    for (i32 i = top; i < n; i++) {
        RECT r;
        if (SendMessageW(lb, LB_GETITEMRECT, (WPARAM)i, (LPARAM)&r) == LB_ERR) break;
        if (y < r.top) return (u32)i;
        if (y < r.bottom) return (u32)(y < (r.top + r.bottom) / 2 ? i : i + 1);
    }
    return (u32)n;
}

// The insertion bar of a drag in the drawing colour, over the list's rows.
void insertion_bar(HWND lb, u32 at)
{
    RedrawWindow(lb, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const i32 n = (i32)SendMessageW(lb, LB_GETCOUNT, 0, 0);
    if (n <= 0) return;
    RECT r;
    const bool below = (i32)at >= n;
    if (SendMessageW(lb, LB_GETITEMRECT, (WPARAM)(below ? n - 1 : (i32)at), (LPARAM)&r) == LB_ERR) return;
    const i32 y = below ? r.bottom : r.top;
    HDC dc = GetDC(lb);
    HBRUSH b = CreateSolidBrush(RGB(0xFF, 0x00, 0x80));
    RECT bar{r.left, y - 1, r.right, y + 1};
    FillRect(dc, &bar, b);
    DeleteObject(b);
    ReleaseDC(lb, dc);
}

// The group list's drag: a press on a selected numbered group that the
// system sees as the start of a drag moves the selected groups to where the
// button is let go, shown by the insertion bar meanwhile. The built-in group
// stays last.
LRESULT CALLBACK groups_proc(HWND lb, UINT message, WPARAM wp, LPARAM lp)
{
    auto old = (WNDPROC)GetWindowLongPtrW(lb, GWLP_USERDATA);
    HWND dialog = GetParent(lb);
    auto* m = (Manager*)GetWindowLongPtrW(dialog, DWLP_USER);
    static bool dragging;
    switch (message) {
    case WM_LBUTTONDOWN: {
        if (!m || (!m->list && !m->box) || (wp & (MK_SHIFT | MK_CONTROL))) break;
        const LRESULT hit = SendMessageW(lb, LB_ITEMFROMPOINT, 0, lp);
        if (HIWORD(hit) || SendMessageW(lb, LB_GETSEL, LOWORD(hit), 0) <= 0) break;
        if (m->box) {
            // The default group stays where it is.
            auto* g = (ToolGroup*)SendMessageW(lb, LB_GETITEMDATA, LOWORD(hit), 0);
            if (!g || g->id == 0) break;
        } else if (LOWORD(hit) >= m->list->order_count ||
                   m->list->order[LOWORD(hit)]->group_kind != ASSET_GROUP_NUMBERED)
            break;
        POINT p{(short)LOWORD(lp), (short)HIWORD(lp)};
        ClientToScreen(lb, &p);
        SetFocus(lb);
        if (!DragDetect(lb, p)) return press_without_drag(lb, old, wp, lp);
        dragging = true;
        SetCapture(lb);
        SetCursor(LoadCursorW(nullptr, IDC_SIZENS));
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!dragging) break;
        insertion_bar(lb, insertion_at(lb, (short)HIWORD(lp)));
        return 0;
    case WM_LBUTTONUP: {
        if (!dragging) break;
        dragging = false;
        ReleaseCapture();
        InvalidateRect(lb, nullptr, TRUE);
        if (!m || (!m->list && !m->box)) return 0;
        POINT p{(short)LOWORD(lp), (short)HIWORD(lp)};
        ClientToScreen(lb, &p);
        if (WindowFromPoint(p) != lb) return 0;
        const u32 at = insertion_at(lb, (short)HIWORD(lp));
        if (m->box) {
            // The selected rows' groups move, found in the box's order by
            // the rows' own groups; the insertion point is the order's place
            // of the group of the row it stands before.
            ToolBox* box = m->box;
            bool marked[TOOLBOX_MAX_GROUPS] = {};
            const i32 rows = (i32)SendMessageW(lb, LB_GETCOUNT, 0, 0);
            auto place_of = [box](const ToolGroup* g) {
                for (i32 i = 0; box->order && i < box->group_count; i++)
                    if (box->order[i] == g) return i;
                return -1;
            };
            for (i32 r = 0; r < rows; r++)
                if (SendMessageW(lb, LB_GETSEL, r, 0) > 0) {
                    const i32 i = place_of((const ToolGroup*)SendMessageW(lb, LB_GETITEMDATA, r, 0));
                    if (i >= 0) marked[i] = true;
                }
            const i32 before = (i32)at < rows ? place_of((const ToolGroup*)SendMessageW(lb, LB_GETITEMDATA, at, 0))
                                              : box->group_count;
            if (before < 0 || !toolbox_move_groups(box, marked, before)) return 0;
            groups_fill(m, tool_group_position(m));
            buttons_update(m);
            return 0;
        }
        AssetList* list = m->list;
        for (u32 i = 0; i < list->order_count; i++) list->order[i]->marked = SendMessageW(lb, LB_GETSEL, i, 0) > 0;
        AssetGroup* current = m->group;
        const bool moved = asset_groups_move_marked(list, at);
        clear_marks(list);
        if (!moved) return 0;
        list_save(m);
        i32 position = -1;
        for (u32 i = 0; i < list->order_count; i++)
            if (list->order[i] == current) position = (i32)i;
        groups_fill(m, position);
        buttons_update(m);
        return 0;
    }
    case WM_CAPTURECHANGED:
        if (dragging) InvalidateRect(lb, nullptr, TRUE);
        dragging = false;
        break;
    }
    return CallWindowProcW(old, lb, message, wp, lp);
}

// The controls laid out over the client area: the kinds on the left, the
// buttons above the group and item lists on the right, Done at the bottom.
void layout(Manager* m)
{
    RECT c;
    GetClientRect(m->dialog, &c);
    RECT u{4, 14, 64, 8};
    MapDialogRect(m->dialog, &u);
    const i32 gap = u.left * 2, row = u.top, button = u.right;
    const i32 w = c.right, h = c.bottom;
    auto move = [&](WORD id, i32 x, i32 y, i32 cw, i32 ch) {
        MoveWindow(item(m, id), x, y, cw > 1 ? cw : 1, ch > 1 ? ch : 1, TRUE);
    };
    const i32 kinds_w = button * 13 / 8;
    const i32 bottom = h - gap - row;
    move(ASMAN_ID_KINDS, gap, gap, kinds_w, bottom - 2 * gap);
    const i32 x = gap * 2 + kinds_w;
    move(ASMAN_ID_NEW_GROUP, x, gap, button, row);
    move(ASMAN_ID_RENAME, x + button + gap / 2, gap, button, row);
    move(ASMAN_ID_DELETE, x + 2 * (button + gap / 2), gap, button, row);
    const i32 lists_top = gap * 2 + row, right_w = w - x - gap;
    const i32 groups_w = right_w * 2 / 5;
    move(ASMAN_ID_GROUPS, x, lists_top, groups_w, bottom - gap - lists_top);
    move(ASMAN_ID_ITEMS, x + groups_w + gap / 2, lists_top, right_w - groups_w - gap / 2, bottom - gap - lists_top);
    move(ASMAN_ID_DONE, w - gap - button * 5 / 4, bottom, button * 5 / 4, row);
}

void placement_keep(HWND dialog)
{
    WINDOWPLACEMENT& p = app_placements[PLACE_ASMAN];
    p.length = sizeof p;
    if (!GetWindowPlacement(dialog, &p)) p.length = 0;
}

bool confirmed(const Manager* m, const wchar_t* key, const wchar_t* english)
{
    return err_message_box(m->dialog, text(key, english), proc_env.app_title, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Delete in a tool box: the selected groups (their tools go to the default
// group, as the question says) or the selected tools of the current group.
void remove_tools(Manager* m)
{
    ToolBox* box = m->box;
    if (m->focus_list == ASMAN_ID_GROUPS) {
        HWND lb = item(m, ASMAN_ID_GROUPS);
        const i32 rows = (i32)SendMessageW(lb, LB_GETCOUNT, 0, 0);
        bool any = false;
        for (i32 r = 0; r < rows; r++) {
            auto* g = (ToolGroup*)SendMessageW(lb, LB_GETITEMDATA, r, 0);
            if (!g) continue;
            g->selected = SendMessageW(lb, LB_GETSEL, r, 0) > 0 && g->id != 0;
            any = any || g->selected;
        }
        if (!any || !confirmed(m, L"AsmanCfm_DelGroup",
                               L"Do you delete the selected groups?\nThe included items are moved into [ Unorganized ] "
                               L"group.")) {
            for (i32 r = 0; r < rows; r++)
                if (auto* g = (ToolGroup*)SendMessageW(lb, LB_GETITEMDATA, r, 0)) g->selected = 0;
            return;
        }
        groups_delete_selected(box);
        // No group is selected afterwards but the box's current one.
        groups_fill(m);
        buttons_update(m);
        return;
    }
    ToolGroup* g = m->tool_group;
    HWND lb = item(m, ASMAN_ID_ITEMS);
    if (!g || selected_count(lb) <= 0) return;
    if (!confirmed(m, L"AsmanCfm_DelItem", L"Do you delete the selected items?")) return;
    // The rows are the group's cells that hold a tool, in order.
    i32 row = 0;
    for (i32 c = 0; c < g->cell_count && c < TOOLGROUP_CELLS; c++) {
        ToolSlot* slot = g->cells[c];
        if (!slot || !slot->tool) continue;
        slot->selected = SendMessageW(lb, LB_GETSEL, row, 0) > 0;
        row++;
    }
    tools_delete_selected(box, g);
    items_fill(m);
    buttons_update(m);
}

void remove(Manager* m)
{
    if (m->box) {
        remove_tools(m);
        return;
    }
    if (!m->list) return;
    if (m->focus_list == ASMAN_ID_GROUPS) {
        HWND lb = item(m, ASMAN_ID_GROUPS);
        if (!confirmed(m, L"AsmanCfm_DelGroup",
                       L"Do you delete the selected groups?\nThe included items are moved into [ Unorganized ] group."))
            return;
        const i32 n = (i32)SendMessageW(lb, LB_GETCOUNT, 0, 0);
        for (i32 i = 0; i < n && (u32)i < m->list->order_count; i++)
            m->list->order[i]->marked = SendMessageW(lb, LB_GETSEL, i, 0) > 0 && m->list->order[i]->id != 0;
        // The deleted groups' items go to the unorganized group: a current
        // swatch set or pad among them stays current.
        const i32 at = asset_groups_delete_marked(m->list, m->group);
        clear_marks(m->list);
        m->list->unorganized.modified = 1;
        list_save(m);
        groups_fill(m, at);
    } else {
        const std::vector<AssetItem*> sel = selected_items(m);
        if (sel.empty() || !m->group) return;
        if (!confirmed(m, L"AsmanCfm_DelItem", L"Do you delete the selected items?")) return;
        for (AssetItem* it : sel) it->marked = 1;
        k_ops[m->kind].delete_marked(m->group);
        clear_marks(m->list);
        list_save(m);
        items_fill(m);
    }
    buttons_update(m);
}

void item_draw(Manager* m, const DRAWITEMSTRUCT* di)
{
    if (m->box) {
        // A tool's row: its name.
        if (di->itemID == (UINT)-1 || di->itemID >= m->tools.size()) return;
        const bool selected = (di->itemState & ODS_SELECTED) != 0;
        FillRect(di->hDC, &di->rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        wchar_t name[32];
        tool_display_name(m->tools[di->itemID], name);
        RECT t = di->rcItem;
        t.left += 6;
        SetBkMode(di->hDC, TRANSPARENT);
        SetTextColor(di->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        DrawTextW(di->hDC, name, -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        if (di->itemState & ODS_FOCUS) DrawFocusRect(di->hDC, &di->rcItem);
        return;
    }
    if (di->itemID == (UINT)-1 || di->itemID >= m->cells.size()) return;
    AssetCell& c = m->cells[di->itemID];
    HDC dc = di->hDC;
    const RECT& r = di->rcItem;
    const bool selected = (di->itemState & ODS_SELECTED) != 0;
    FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const RECT box{r.left + 3, r.top + (r.bottom - r.top - k_thumb) / 2, r.left + 3 + k_thumb,
                   r.top + (r.bottom - r.top - k_thumb) / 2 + k_thumb};
    FillRect(dc, &box, (HBRUSH)GetStockObject(WHITE_BRUSH));
    if (c.thumb && c.thumb_w > 0 && c.thumb_h > 0) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = c.thumb_w;
        bi.bmiHeader.biHeight = -c.thumb_h; // top-down rows
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, box.left + (k_thumb - c.thumb_w) / 2, box.top + (k_thumb - c.thumb_h) / 2,
                          (DWORD)c.thumb_w, (DWORD)c.thumb_h, 0, 0, 0, (UINT)c.thumb_h, c.thumb, &bi,
                          DIB_RGB_COLORS);
    }
    FrameRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT t{box.right + 6, r.top, r.right - 2, r.bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const wchar_t* name = c.asset && c.asset->name ? c.asset->name : L"";
    DrawTextW(dc, name, -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    if (di->itemState & ODS_FOCUS) DrawFocusRect(dc, &r);
}

INT_PTR CALLBACK manager_proc(HWND d, UINT message, WPARAM wp, LPARAM lp)
{
    auto* m = (Manager*)GetWindowLongPtrW(d, DWLP_USER);
    switch (message) {
    case WM_MEASUREITEM: {
        auto* mi = (MEASUREITEMSTRUCT*)lp;
        if (mi->CtlID != ASMAN_ID_ITEMS) break;
        mi->itemHeight = k_row;
        return TRUE;
    }
    case WM_DRAWITEM: {
        auto* di = (DRAWITEMSTRUCT*)lp;
        if (!m || di->CtlID != ASMAN_ID_ITEMS) break;
        item_draw(m, di);
        return TRUE;
    }
    case WM_SIZE:
        if (m) layout(m);
        return TRUE;
    case WM_GETMINMAXINFO: {
        RECT u{0, 0, 300, 160};
        MapDialogRect(d, &u);
        auto* mm = (MINMAXINFO*)lp;
        mm->ptMinTrackSize.x = u.right;
        mm->ptMinTrackSize.y = u.bottom;
        return TRUE;
    }
    case WM_INITDIALOG: {
        SetWindowLongPtrW(d, DWLP_USER, lp);
        m = (Manager*)lp;
        m->dialog = d;
        for (u32 k = MATLIST_SWATCHES; k <= MATLIST_TEXTURES; k++)
            SendDlgItemMessageW(d, ASMAN_ID_KINDS, LB_ADDSTRING, 0, (LPARAM)asset_kind_text(k));
        SendDlgItemMessageW(d, ASMAN_ID_KINDS, LB_ADDSTRING, 0, (LPARAM)L"--------");
        SendDlgItemMessageW(d, ASMAN_ID_KINDS, LB_ADDSTRING, 0, (LPARAM)text(L"Astype_ToolNrm", L"Custom Tools for Normal Layer"));
        SendDlgItemMessageW(d, ASMAN_ID_KINDS, LB_ADDSTRING, 0, (LPARAM)text(L"Astype_ToolInk", L"Custom Tools for Linework Layer"));
        SendDlgItemMessageW(d, ASMAN_ID_KINDS, LB_ADDSTRING, 0, (LPARAM)text(L"Astype_ToolShp", L"Custom Tools for Shape Layer"));
        m->focus_list = ASMAN_ID_GROUPS;
        {
            HWND items = item(m, ASMAN_ID_ITEMS);
            SetWindowLongPtrW(items, GWLP_USERDATA, GetWindowLongPtrW(items, GWLP_WNDPROC));
            SetWindowLongPtrW(items, GWLP_WNDPROC, (LONG_PTR)items_proc);
            HWND groups = item(m, ASMAN_ID_GROUPS);
            SetWindowLongPtrW(groups, GWLP_USERDATA, GetWindowLongPtrW(groups, GWLP_WNDPROC));
            SetWindowLongPtrW(groups, GWLP_WNDPROC, (LONG_PTR)groups_proc);
        }
        // Resizable, where the artist last left it.
        SetWindowLongW(d, GWL_STYLE, GetWindowLongW(d, GWL_STYLE) | WS_THICKFRAME);
        SetWindowPos(d, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        const WINDOWPLACEMENT& p = app_placements[PLACE_ASMAN];
        if (p.length == sizeof p && p.rcNormalPosition.right > p.rcNormalPosition.left) {
            WINDOWPLACEMENT q = p;
            q.showCmd = SW_SHOWNORMAL;
            SetWindowPlacement(d, &q);
            dlgtemplate_keep_position(d);
        }
        layout(m);
        kind_choose(m, m->asked ? m->asked : g_kind_shown);
        SetFocus(item(m, ASMAN_ID_GROUPS));
        return FALSE;
    }
    case WM_COMMAND: {
        const WORD id = LOWORD(wp), code = HIWORD(wp);
        switch (id) {
        case ASMAN_ID_KINDS:
            if (code == LBN_SELCHANGE) {
                const LRESULT at = SendDlgItemMessageW(d, ASMAN_ID_KINDS, LB_GETCURSEL, 0, 0);
                const u32 kind = at >= 0 ? row_kind((i32)at) : 0;
                // The separator cannot be chosen: the kind shown stays.
                if (!kind) SendDlgItemMessageW(d, ASMAN_ID_KINDS, LB_SETCURSEL, kind_row(m->kind), 0);
                else if (kind != m->kind) {
                    m->asked = 0;
                    kind_choose(m, kind);
                }
            }
            return TRUE;
        case ASMAN_ID_GROUPS:
        case ASMAN_ID_ITEMS:
            if (code == LBN_SETFOCUS) m->focus_list = id;
            if (code == LBN_SELCHANGE && id == ASMAN_ID_GROUPS) group_choose(m);
            if (code == LBN_SELCHANGE || code == LBN_SETFOCUS) buttons_update(m);
            return TRUE;
        case ASMAN_ID_NEW_GROUP: new_group(m); return TRUE;
        case ASMAN_ID_RENAME: rename(m); return TRUE;
        case ASMAN_ID_DELETE: remove(m); return TRUE;
        case ASMAN_ID_DONE:
        case IDOK:
        case IDCANCEL:
            placement_keep(d);
            EndDialog(d, 1);
            return TRUE;
        }
        break;
    }
    }
    return FALSE;
}

} // namespace

void asset_manager_open(HWND owner, u32 kind)
{
    Manager m{};
    m.asked = kind <= k_kind_last ? kind : 0;
    DialogTemplate t(text(L"Asman_Title", L"Asset Manager"), 424, 246);
    t.add(L"LISTBOX", L"", ASMAN_ID_KINDS, WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 8, 8,
          104, 204);
    t.add(L"BUTTON", text(L"Rename_TitleNewGroup", L"New Group"), ASMAN_ID_NEW_GROUP, BS_PUSHBUTTON | WS_TABSTOP, 120,
          8, 64, 14);
    t.add(L"BUTTON", text(L"Asren_Title", L"Rename"), ASMAN_ID_RENAME, BS_PUSHBUTTON | WS_TABSTOP, 188, 8, 64, 14);
    t.add(L"BUTTON", L"Delete", ASMAN_ID_DELETE, BS_PUSHBUTTON | WS_TABSTOP, 256, 8, 64, 14);
    t.add(L"LISTBOX", L"", ASMAN_ID_GROUPS,
          WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_EXTENDEDSEL | LBS_NOINTEGRALHEIGHT, 120, 26, 120, 186);
    t.add(L"LISTBOX", L"", ASMAN_ID_ITEMS,
          WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_EXTENDEDSEL | LBS_NOINTEGRALHEIGHT |
              LBS_OWNERDRAWFIXED | LBS_HASSTRINGS,
          244, 26, 172, 186);
    t.add(L"BUTTON", text(L"AsmanCtl_Done", L"Done"), ASMAN_ID_DONE, BS_DEFPUSHBUTTON | WS_TABSTOP, 336, 224, 80, 14);
    dlgtemplate_run(owner, t, manager_proc, (LPARAM)&m);
    // Pictures that come after the window went are dropped.
    thumb_owner_close(&m.thumbs);
    cells_free(&m);
    clear_marks(m.list);
}
