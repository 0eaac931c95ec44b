#include "fileviewer/fvwindow.h"

#include "fileviewer/fvbookmark.h"
#include "fileviewer/fvmenu.h"
#include "fileviewer/fvmodel.h"
#include "fileviewer/fvqueue.h"
#include "fileviewer/thumbrender.h"
#include "fileviewer/thumbsvc.h"
#include "foundation/err.h"
#include "foundation/filepath.h"
#include "foundation/fs.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"
#include "toolkit/dlgtemplate.h"
#include "toolkit/dragdrop.h"

#include <shellapi.h>
#include <shlobj.h>
#include <wchar.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

enum : StringId {
    Text_Path = 0x203CD,
    Text_Folders = 0x203CE,
    Text_View = 0x203CF,
    Text_ViewThumbs = 0x203D0,
    Text_ViewDetails = 0x203D1,
    Text_Sort = 0x203D2,
    Text_SortName = 0x203D3,
    Text_SortExt = 0x203D4,
    Text_SortTime = 0x203D5,
    Text_SortExtTime = 0x203D6,
    Text_TypeFilter = 0x203D7,
    Text_FileName = 0x203D8,
    Text_FileType = 0x203D9,
    Text_Open = 0x203DA,
    Text_Save = 0x203DB,
    Text_OpenFolder = 0x203DC,
    Text_DirExisting = 0x203DD,
    Text_FileExisting = 0x203DE,
    Text_FileSystem = 0x203DF,
    Text_MkDir = 0x203E5,
    Text_Delete = 0x203E6,
    Text_Rename = 0x203E7,
    Text_DenyChars = 0x203A6,
    Text_NameEmpty = 0x203A7,
    Text_NameRow = 0x203EE,
    Text_RenameFile = 0x203EF,
    Text_FilenameRow = 0x203F0,
    Text_ExtensionRow = 0x203F1,
    Text_NewFolderTitle = 0x203F2,
    Text_ParentRow = 0x203F3,
    Text_RenameFolder = 0x203F5,
    Text_Bookmarks = 0x206FB,
    Text_AddToBookmark = 0x203E8,
};

const wchar_t k_denied[] = L"\\\"*/:<>?|";

// Folder tree nodes: the "File System" root, the home folder and the drives,
// and the folders below them as they are listed.
struct TreeNode {
    TreeNode* parent;
    TreeNode* first;
    TreeNode* next;
    wchar_t path[FV_PATH_MAX + 1];
    wchar_t name[FV_PATH_MAX + 1];
    u32 kind;
    u8 expanded, listed;
    u8 has_sub; // 0 none, 1 yes, 2 not known yet
    u8 depth;
};

struct SortMode {
    u32 tag;
    StringId text;
    const wchar_t* english;
};
const SortMode k_sorts[] = {{FV_SORT_NAME, Text_SortName, L"Name"},
                            {FV_SORT_EXT, Text_SortExt, L"Filetype"},
                            {FV_SORT_TIME, Text_SortTime, L"Time"},
                            {FV_SORT_EXT_TIME, Text_SortExtTime, L"Filetype and Time"}};

struct Viewer {
    u32 mode;
    FvModeSettings* settings;
    const FvTypeEntry* types;
    u32 type_count;
    wchar_t given[FV_PATH_MAX + 1];
    bool honour_given;
    PathList* out;
    wchar_t* result_path;
    TreeNode* root;
    TreeNode* current;
    FvFilesCache cache;
    FvFiles* shown;
    FvExtSet* readable;
    FvExtSet* filter;
    FvLocation* here; // the folder shown: a listing asked for another is stale
    FvLocation* nav;  // the route being walked, or null
    wchar_t select_after[FV_PATH_MAX + 1]; // the file or folder to select at the next show
    wchar_t home[FV_PATH_MAX + 1];
    u32 listing_error;
    bool ending;
    HWND dialog;
    ThumbOwner* thumbs; // the file list's pictures
    bool bookmarks_shown, bookmarks_checked;
    FvBookmark* bookmark; // the bookmark row chosen last
    // The file list's rows whose pictures were asked for last: the visible
    // ones and the wider range around them (row indexes, ends excluded).
    i32 thumb_vis_from, thumb_vis_to, thumb_ext_from, thumb_ext_to;
    bool thumbs_due; // a drawn row lay outside that range: asked for again
    CDropTarget* drops[3]; // the folder tree, the bookmark tree, the file list
};

const wchar_t* tx(StringId id, const wchar_t* english) { return text_or(id, english); }

// A name edit drops the characters no file name may hold as they are typed
// or pasted, keeps the caret after what is left and says which they are.
void name_edit_drop_denied(HWND dialog, int id)
{
    wchar_t name[260] = {};
    GetDlgItemTextW(dialog, id, name, 260);
    if (!fv_name_has_denied(name)) return;
    wchar_t kept[260];
    u32 k = 0;
    for (const wchar_t* c = name; *c; c++)
        if (!wcschr(k_denied, *c)) kept[k++] = *c;
    kept[k] = 0;
    SetDlgItemTextW(dialog, id, kept);
    SendDlgItemMessageW(dialog, id, EM_SETSEL, k, k);
    wchar_t text[200];
    wsb_format(text, NEV_COUNTOF(text), L"%s\n%s",
               tx(Text_DenyChars, L"Next characters are unable to use for a filename."), k_denied);
    err_message_box(dialog, text, nullptr, MB_OK | MB_ICONERROR);
}

// ---------------------------------------------------------------------------
// The folder tree.

TreeNode* node_new(TreeNode* parent, const wchar_t* path, const wchar_t* name, u32 kind)
{
    auto* n = static_cast<TreeNode*>(mem_alloc_zero(sizeof(TreeNode)));
    if (!n) return nullptr;
    n->parent = parent;
    n->kind = kind;
    n->has_sub = 2;
    wsb_copy(n->path, FV_PATH_MAX + 1, path);
    wsb_copy(n->name, FV_PATH_MAX + 1, name);
    n->depth = parent ? (u8)(parent->depth + 1) : 0;
    if (parent) {
        TreeNode** link = &parent->first;
        while (*link) link = &(*link)->next;
        *link = n;
    }
    return n;
}

void node_free_children(TreeNode* n)
{
    while (TreeNode* c = n->first) {
        n->first = c->next;
        node_free_children(c);
        mem_free(c);
    }
}

bool inside(const TreeNode* n, const TreeNode* outer);

// The viewer whose tree the background checks serve (one at a time: the
// viewer is modal).
Viewer* tree_viewer;

// Each node of the path (a folder inside the home folder can be in the tree
// twice: through the home folder and through its drive), looked for down
// the folders that cover it.
template <typename Each> void tree_find_each(TreeNode* n, const wchar_t* path, Each each)
{
    for (TreeNode* c = n->first; c; c = c->next) {
        if (!_wcsicmp(c->path, path)) each(c);
        else if (c->path[0] && fv_path_covers(c->path, path)) tree_find_each(c, path, each);
    }
}

// A background check came back: the folder's mark shows whether it has
// subfolders, when it is still in the tree.
void subfolders_checked(FvRequest* r)
{
    Viewer* v = tree_viewer;
    if (!v || r->viewer != v || !v->dialog || !v->root || r->result || r->cancelled) return;
    bool changed = false;
    tree_find_each(v->root, r->path, [&](TreeNode* n) {
        if (n->has_sub != 2 || n->listed) return;
        n->has_sub = r->has_subfolders;
        changed = true;
    });
    if (changed) InvalidateRect(GetDlgItem(v->dialog, FV_ID_TREE), nullptr, FALSE);
}

// The folder shown: a new listing never frees it or the folders above it
// (one the listing leaves out, or one deleted meanwhile, stays until the
// user leaves it).
TreeNode* tree_current;

// Lists the subfolders again, keeping the records (and so the expansion) of
// those still there.
void node_merge(TreeNode* n, FvFileList* found);

void node_list(TreeNode* n)
{
    if (n->kind == FV_KIND_FILESYSTEM_ROOT) {
        n->listed = 1;
        return;
    }
    FvFileList found = {};
    if (fv_list_folder(n->path, FV_SORT_NAME, nullptr, &found) != 0) return;
    node_merge(n, &found);
}

// Takes the subfolders of a listing of the node's folder (sorted by name)
// as its children; the list is emptied.
void node_merge(TreeNode* n, FvFileList* found)
{
    // Whether each new folder has subfolders of its own is asked on the
    // worker: a folder of thousands of folders would cost as many listings here.
    FvRequestGroup* checks = fv_request_group_create(tree_viewer, FV_SORT_NAME, 0);
    TreeNode* old = n->first;
    n->first = nullptr;
    // The children are linked at a kept tail and the old ones are looked for
    // from where the last was found (both lists are in name order), so that
    // a folder of thousands of subfolders is not merged in quadratic time.
    TreeNode** tail = &n->first;
    TreeNode** from = &old;
    for (FvFileItem* i = found->first; i; i = i->next) {
        // A path the node cannot hold whole is left out: cut, it would name
        // another folder (the one whose name is the cut one), and every
        // command on the node would act on that one.
        if (i->kind != FV_KIND_FOLDER || wcslen(i->path) > FV_PATH_MAX) continue;
        TreeNode** link = from;
        while (*link && _wcsicmp((*link)->path, i->path)) link = &(*link)->next;
        if (!*link)
            for (link = &old; *link && _wcsicmp((*link)->path, i->path);) link = &(*link)->next;
        TreeNode* keep = *link;
        if (keep) {
            *link = keep->next;
            from = link;
            keep->next = nullptr;
            *tail = keep;
            tail = &keep->next;
            // A change of case alone keeps the node and takes the new spelling.
            wsb_copy(keep->path, FV_PATH_MAX + 1, i->path);
            wsb_copy(keep->name, FV_PATH_MAX + 1, i->name);
        } else if (TreeNode* c = node_new(nullptr, i->path, i->name, FV_KIND_FOLDER)) {
            c->parent = n;
            c->depth = (u8)(n->depth + 1);
            *tail = c;
            tail = &c->next;
            // Reparse points are shown but not looked into until opened.
            c->has_sub = 2;
            if (!(i->file_attrs & FILE_ATTRIBUTE_REPARSE_POINT))
                fv_request_add(checks, fv_work_check_subfolders, subfolders_checked, c->path, nullptr, FV_KIND_FOLDER,
                               nullptr, nullptr);
        }
    }
    fv_request_group_post(FV_QUEUE_BACKGROUND, checks);
    while (TreeNode* gone = old) {
        old = gone->next;
        if (inside(tree_current, gone)) {
            gone->next = nullptr;
            *tail = gone;
            tail = &gone->next;
            continue;
        }
        node_free_children(gone);
        mem_free(gone);
    }
    fv_file_list_clear(found);
    n->listed = 1;
    n->has_sub = n->first ? 1 : 0;
}

TreeNode* tree_build(const wchar_t* home)
{
    TreeNode* root = node_new(nullptr, L"", tx(Text_FileSystem, L"File System"), FV_KIND_FILESYSTEM_ROOT);
    if (!root) return nullptr;
    root->expanded = 1;
    root->has_sub = 1;
    if (home[0]) {
        const wchar_t* slash = wcsrchr(home, L'\\');
        if (TreeNode* h = node_new(root, home, slash ? slash + 1 : home, FV_KIND_FOLDER)) h->has_sub = 1;
    }
    const DWORD drives = GetLogicalDrives();
    for (int b = 0; b < 26; b++)
        if (drives & (1u << b)) {
            wchar_t d[4] = {(wchar_t)(L'A' + b), L':', 0};
            if (TreeNode* n = node_new(root, d, d, FV_KIND_FOLDER)) n->has_sub = 1;
        }
    return root;
}

void rows_add(HWND box, TreeNode* n)
{
    const LRESULT at = SendMessageW(box, LB_ADDSTRING, 0, (LPARAM)n->name);
    SendMessageW(box, LB_SETITEMDATA, at, (LPARAM)n);
    if (n->expanded)
        for (TreeNode* c = n->first; c; c = c->next) rows_add(box, c);
}

TreeNode* tree_node_at(HWND box, LRESULT row)
{
    const LRESULT d = SendMessageW(box, LB_GETITEMDATA, row, 0);
    return d == LB_ERR ? nullptr : reinterpret_cast<TreeNode*>(d);
}

void tree_flatten(HWND dialog, Viewer* v)
{
    HWND box = GetDlgItem(dialog, FV_ID_TREE);
    const LRESULT top = SendMessageW(box, LB_GETTOPINDEX, 0, 0);
    SendMessageW(box, WM_SETREDRAW, FALSE, 0);
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    rows_add(box, v->root);
    const LRESULT n = SendMessageW(box, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++)
        if (tree_node_at(box, i) == v->current) SendMessageW(box, LB_SETCURSEL, i, 0);
    SendMessageW(box, LB_SETTOPINDEX, top, 0);
    SendMessageW(box, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(box, nullptr, TRUE);
}

void tree_flatten(HWND dialog, Viewer* v);
FvLocation* location_of(TreeNode* n);
TreeNode* node_on_route(Viewer* v, FvLocation* route, const wchar_t* path);

// An expanded folder's subfolders came back from the worker: they become
// its children, and it opens, while it is still in the tree.
void node_expanded(FvRequest* r)
{
    Viewer* v = tree_viewer;
    if (!v || r->viewer != v || !v->dialog || !v->root || r->result || r->cancelled) return;
    TreeNode* n = node_on_route(v, r->location, r->path);
    if (!n) return;
    node_merge(n, &r->files);
    n->expanded = n->first ? 1 : 0;
    tree_flatten(v->dialog, v);
}

// Opening a folder lists it again on the worker; the children it had show
// meanwhile.
void tree_expand(TreeNode* n, int how)
{
    const bool want = how < 0 ? !n->expanded : how > 0;
    if (want && n->kind != FV_KIND_FILESYSTEM_ROOT) {
        // The route names the node: the same folder may be in the tree twice.
        FvLocation* route = location_of(n);
        FvRequestGroup* g = route ? fv_request_group_create(tree_viewer, FV_SORT_NAME, 0) : nullptr;
        if (fv_request_add(g, fv_work_list_files, node_expanded, n->path, nullptr, n->kind, route, nullptr))
            fv_request_group_post(FV_QUEUE_USER, g);
        else {
            fv_request_group_free(g);
            node_list(n);
        }
        fv_location_release(&route);
    }
    n->expanded = want && n->first ? 1 : 0;
}

bool inside(const TreeNode* n, const TreeNode* outer)
{
    for (; n; n = n->parent)
        if (n == outer) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The file list.

void status_set(HWND dialog, const wchar_t* text) { SetDlgItemTextW(dialog, FV_ID_STATUS, text); }

void row_text(const FvFileItem* i, wchar_t* out, u32 n)
{
    FILETIME utc = {(DWORD)i->time, (DWORD)(i->time >> 32)}, local;
    SYSTEMTIME st = {};
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &st);
    if (i->kind == FV_KIND_FILE)
        wsb_format(out, n, L"%s\t%llu\t%04d-%02d-%02d %02d:%02d:%02d", i->name, (unsigned long long)i->size, st.wYear,
                   st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    else
        wsb_format(out, n, L"%s\t\t%04d-%02d-%02d %02d:%02d:%02d", i->name, st.wYear, st.wMonth, st.wDay, st.wHour,
                   st.wMinute, st.wSecond);
}

FvFileItem* file_at(Viewer* v, LRESULT row)
{
    return v->shown && row >= 0 && (u32)row < v->shown->row_count ? v->shown->rows[row] : nullptr;
}

// ---------------------------------------------------------------------------
// Pictures of the file list, from the thumbnail service.

const u32 k_thumb_row = 72, k_detail_row = 20;

i32 thumb_box(const Viewer* v) { return (i32)((u32)v->settings->viewmode == FV_VIEW_DETAILS ? k_detail_row : k_thumb_row) - 4; }

// The render callback: the file's ThumbnailReader slots by the item's stage,
// then the decoded preview scaled into the item's picture.
ErrorCode fv_thumb_render(FileJob* job, bool phase, i32 worker)
{
    ThumbItem* it = job->thumb_item;
    ErrorCode e = file_thumb_render(job, false, worker);
    if (e || it->stage != THUMB_STAGE_DONE || it->thumb_image) return e;
    e = thumb_render_from_imgbuf(job, job->thumb_group, it);
    return e ? thumb_item_fail(it, e) : 0;
}

void row_redraw(Viewer* v, const FvFileItem* f)
{
    if (!v->dialog || !v->shown || f->display_index < 0 || (u32)f->display_index >= v->shown->row_count ||
        v->shown->rows[f->display_index] != f)
        return;
    HWND box = GetDlgItem(v->dialog, FV_ID_FILES);
    RECT r;
    if (SendMessageW(box, LB_GETITEMRECT, (WPARAM)f->display_index, (LPARAM)&r) != LB_ERR) InvalidateRect(box, &r, FALSE);
}

// A picture arrived (or failed): kept by its entry while it is of the size
// the list shows now. Each item holds a reference to its entry.
void fv_thumb_arrived(ThumbOwner* owner, ThumbItem* item)
{
    if (!item) return;
    auto* f = static_cast<FvFileItem*>(item->asset_item);
    item->asset_item = nullptr;
    if (!f) return;
    auto* v = owner ? static_cast<Viewer*>(owner->owner) : nullptr;
    if (v) {
        ThumbImage* im = item->thumb_image;
        const i32 box = thumb_box(v);
        if (item->stage == THUMB_STAGE_DONE && im && im->box_width == box && im->box_height == box) {
            thumb_image_release(&f->thumb);
            f->thumb = thumb_image_retain(im);
            f->thumb_error = 0;
            row_redraw(v, f);
        } else if (item->stage == THUMB_STAGE_FAILED || item->stage == THUMB_STAGE_CACHE_FAILED) {
            f->thumb_error = item->error ? item->error : 1;
            row_redraw(v, f);
        }
    }
    fv_file_item_release(&f);
}

constexpr UINT WM_FV_THUMBS_DUE = WM_APP + 103; // rows outside those asked for were drawn

// Asks for the pictures the rows around the visible ones lack: a check makes
// a missing or outdated one, a load brings a stored one. The visible rows
// come first, then alternately the next one below and the next one above
// them, up to 64 rows above and 80 below (in steps of 16, so that a small
// scroll asks for nothing new). A folder of thousands of files costs no
// more than a small one, and a row scrolled to later is asked for then.
void thumbs_request(HWND dialog, Viewer* v, bool cancel = true)
{
    if (!v->thumbs) return;
    if (cancel) thumb_request_cancel(v->thumbs);
    v->thumbs_due = false;
    v->thumb_vis_from = v->thumb_vis_to = v->thumb_ext_from = v->thumb_ext_to = 0;
    FvFiles* f = v->shown;
    if (!f || !f->row_count) return;
    HWND list = GetDlgItem(dialog, FV_ID_FILES);
    RECT rc;
    GetClientRect(list, &rc);
    const i32 n = (i32)f->row_count;
    const i32 height = (i32)SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
    const i32 first = (i32)SendMessageW(list, LB_GETTOPINDEX, 0, 0);
    const i32 last = first + (height > 0 ? (rc.bottom + height - 1) / height : 1);
    const i32 vis_from = first < n ? (first > 0 ? first : 0) : n, vis_to = last < n ? last : n;
    const i32 ext_from = first - 64 > 0 ? (first - 64) / 16 * 16 : 0;
    const i32 ext_to = (last + 79) / 16 * 16 < n ? (last + 79) / 16 * 16 : n;
    v->thumb_vis_from = vis_from;
    v->thumb_vis_to = vis_to;
    v->thumb_ext_from = ext_from;
    v->thumb_ext_to = ext_to;
    const i32 box = thumb_box(v);
    ThumbRequest* r =
        thumb_request_create(THUMB_KIND_NEW, v->thumbs, 0, fv_thumb_render, fv_thumb_arrived, box, box, nullptr);
    if (!r) return;
    u32 added = 0;
    const auto add = [&](i32 row) {
        FvFileItem* i = f->rows[row];
        if (i->kind != FV_KIND_FILE || !i->ext_supported || i->thumb_error) return;
        if (i->thumb && i->thumb->box_width == box && i->thumb->box_height == box) return;
        if (ThumbItem* it = thumb_request_add(r, row, i->time, i->path, 0)) it->asset_item = fv_file_item_retain(i);
        if (ThumbItem* it = thumb_request_add_load(r, row, i->time, i->path, 0)) it->asset_item = fv_file_item_retain(i);
        added++;
    };
    for (i32 row = vis_from; row < vis_to; row++) add(row);
    for (i32 below = vis_to, above = vis_from - 1; below < ext_to || above >= ext_from;) {
        if (below < ext_to) add(below++);
        if (above >= ext_from) add(above--);
    }
    if (!added) {
        thumb_request_discard(&r);
        return;
    }
    thumb_request_submit(r, vis_from, vis_to);
}

void files_show(HWND dialog, Viewer* v, FvFiles* files)
{
    HWND box = GetDlgItem(dialog, FV_ID_FILES);
    v->shown = files;
    SendMessageW(box, WM_SETREDRAW, FALSE, 0);
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    if (files && fv_files_filter(files, v->filter)) {
        // The list holds no rows of its own, only their count: each row is
        // drawn from the listing by its index, so that a folder of thousands
        // of files is shown (and later let go) at once, not a message a row.
        SendMessageW(box, LB_SETCOUNT, files->row_count, 0);
        SendMessageW(box, LB_SETTOPINDEX, files->top_row, 0);
        if (v->select_after[0])
            if (FvFileItem* i = fv_files_find(files, v->select_after))
                if (i->display_index >= 0) {
                    SendMessageW(box, LB_SETSEL, TRUE, i->display_index);
                    SendMessageW(box, LB_SETCARETINDEX, i->display_index, FALSE);
                    v->select_after[0] = 0;
                }
    }
    SendMessageW(box, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(box, nullptr, TRUE);
    thumbs_request(dialog, v);
}

void command_state(HWND dialog, Viewer* v);

void files_listed(FvRequest* r);

// The route the user took to the node: one step per tree level below the root.
FvLocation* location_of(TreeNode* n)
{
    u32 depth = 0;
    for (TreeNode* a = n; a && a->parent; a = a->parent) depth++;
    if (!depth || depth > NEV_COUNTOF(FvLocation::steps)) return nullptr;
    FvLocation* loc = fv_location_create(FV_KIND_FILESYSTEM_ROOT);
    if (!loc) return nullptr;
    wsb_copy(loc->path, FV_PATH_MAX + 1, n->path);
    loc->step_count = loc->cursor = depth;
    for (TreeNode* a = n; a && a->parent; a = a->parent) {
        FvLocationStep& step = loc->steps[--depth];
        step.kind = FV_KIND_FOLDER;
        wsb_copy(step.text, FV_PATH_MAX + 1, a->path);
    }
    return loc;
}

// A path inside the home folder is reached next time through the branch
// the user took to the folder shown: the home folder, or its drive (then
// 'user' when the folder lies in the system's profiles folder).
void precedfol_update(Viewer* v)
{
    TreeNode* top = v->current;
    if (!top || !top->parent) return;
    while (top->parent->parent) top = top->parent;
    if (v->home[0] && !_wcsicmp(top->path, v->home)) {
        v->settings->precedfol = (i32)FV_PRECED_HOME;
        return;
    }
    typedef BOOL(WINAPI * ProfilesFolder)(wchar_t*, DWORD*);
    static ProfilesFolder profiles_folder = [] {
        HMODULE m = LoadLibraryW(L"userenv.dll");
        return m ? (ProfilesFolder)(void*)GetProcAddress(m, "GetProfilesDirectoryW") : nullptr;
    }();
    wchar_t profiles[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const bool in_profiles =
        profiles_folder && profiles_folder(profiles, &size) && fv_path_covers(profiles, v->current->path);
    v->settings->precedfol = in_profiles ? (i32)FV_PRECED_USER : 0;
}

// The home folder for routes of paths inside it, or null.
const wchar_t* route_home(const Viewer* v)
{
    return (u32)v->settings->precedfol == FV_PRECED_HOME ? v->home : nullptr;
}

// Lists the current folder again on the viewer's worker; the listing is
// merged into the folder's cached one when it comes back, so that records
// (and their pictures) of unchanged files stay. A cached listing shows
// meanwhile.
void files_load(HWND dialog, Viewer* v)
{
    TreeNode* n = v->current;
    v->listing_error = 0;
    // A listing still running for the folder left stops at its next entry,
    // and a walk to another folder ends.
    fv_queue_cancel(FV_QUEUE_USER);
    if (v->nav) fv_queue_cancel(FV_QUEUE_NAVIGATE);
    fv_location_release(&v->nav);
    fv_location_release(&v->here);
    // The listing shown keeps its scroll position; the list lets go of it
    // before the cache may drop it.
    HWND box = GetDlgItem(dialog, FV_ID_FILES);
    if (v->shown) v->shown->top_row = (i32)SendMessageW(box, LB_GETTOPINDEX, 0, 0);
    v->shown = nullptr;
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    if (!n || n->kind == FV_KIND_FILESYSTEM_ROOT) {
        files_show(dialog, v, nullptr);
        status_set(dialog, L"");
        command_state(dialog, v);
        return;
    }
    v->here = location_of(n);
    precedfol_update(v);
    if (FvFiles* cached = fv_files_cache_find(&v->cache, n->path)) files_show(dialog, v, cached);
    FvRequestGroup* g = v->here ? fv_request_group_create(v, (u32)v->settings->sortmode, 0) : nullptr;
    if (!fv_request_add(g, fv_work_list_files, files_listed, n->path, n, n->kind, v->here, v->readable)) {
        fv_request_group_free(g);
        v->shown = nullptr;
        files_show(dialog, v, nullptr);
        wchar_t text[512];
        if (!err_code_text(ERROR_ACCESS_DENIED, nullptr, text, NEV_COUNTOF(text))) wsb_copy(text, NEV_COUNTOF(text), L"Error 5");
        v->listing_error = ERROR_ACCESS_DENIED;
        status_set(dialog, text);
        command_state(dialog, v);
        return;
    }
    fv_request_group_post(FV_QUEUE_USER, g);
}

// The listing came back: merged and shown unless the user has moved on (a
// later listing replaced the location) or it was stopped.
void files_listed(FvRequest* r)
{
    auto* v = static_cast<Viewer*>(r->viewer);
    const HWND dialog = v ? v->dialog : nullptr;
    if (!dialog || r->result == ERR_CANCELLED || r->cancelled || !r->location || r->location != v->here) return;
    if (const ErrorCode e = r->result) {
        v->shown = nullptr;
        fv_files_drop(&v->cache, fv_files_cache_find(&v->cache, r->path));
        files_show(dialog, v, nullptr);
        wchar_t text[512];
        if (!err_code_text(e, nullptr, text, NEV_COUNTOF(text))) wsb_format(text, NEV_COUNTOF(text), L"Error %u", e);
        v->listing_error = e;
        status_set(dialog, text);
        command_state(dialog, v);
        return;
    }
    // The list lets go of the cached listing the merge may replace.
    HWND box = GetDlgItem(dialog, FV_ID_FILES);
    if (v->shown) v->shown->top_row = (i32)SendMessageW(box, LB_GETTOPINDEX, 0, 0);
    v->shown = nullptr;
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    FvFiles* f = fv_files_merge(&v->cache, r->path, &r->files);
    files_show(dialog, v, f);
    status_set(dialog, r->path);
    command_state(dialog, v);
}

void path_box_update(HWND dialog, Viewer* v)
{
    SetDlgItemTextW(dialog, FV_ID_PATH, v->current ? (v->current->path[0] ? v->current->path : v->current->name) : L"");
}

void tree_select(HWND dialog, Viewer* v, TreeNode* n)
{
    if (!n) return;
    v->current = tree_current = n;
    tree_flatten(dialog, v);
    path_box_update(dialog, v);
    files_load(dialog, v);
}

// How a location walks the folder tree as far as it is listed: a folder
// not listed yet ends the walk, and the worker lists it (below).
const FvTreeOps k_tree_ops = {
    [](void* n) -> void* {
        auto* t = static_cast<TreeNode*>(n);
        return t->listed || t->kind == FV_KIND_FILESYSTEM_ROOT ? t->first : nullptr;
    },
    [](void* n) -> void* { return static_cast<TreeNode*>(n)->next; },
    [](void* n) -> const wchar_t* { return static_cast<TreeNode*>(n)->path; },
    [](void* n) { static_cast<TreeNode*>(n)->expanded = 1; },
    // A folder the listing leaves out (hidden, or one the system does not
    // list) is still reached when it exists.
    [](void* parent, const FvLocationStep* step) -> void* {
        auto* at = static_cast<TreeNode*>(parent);
        if (at->kind == FV_KIND_FILESYSTEM_ROOT || !at->listed) return nullptr;
        const DWORD a = GetFileAttributesW(step->text);
        if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
        const wchar_t* slash = wcsrchr(step->text, L'\\');
        return node_new(at, step->text, slash ? slash + 1 : step->text, FV_KIND_FOLDER);
    },
};

// The same walk that only finds: a result that comes back looks for its
// folder without opening the folders above it, which the user may have
// closed meanwhile.
const FvTreeOps k_tree_find_ops = {k_tree_ops.first_child, k_tree_ops.next, k_tree_ops.path, [](void*) {},
                                   k_tree_ops.adopt};

// The node at the end of the route when it is still there with that path.
TreeNode* node_on_route(Viewer* v, FvLocation* route, const wchar_t* path)
{
    if (!route) return nullptr;
    auto* n = static_cast<TreeNode*>(fv_location_follow(&k_tree_find_ops, v->root, v->root->kind, route));
    return n != v->root && !_wcsicmp(n->path, path) ? n : nullptr;
}

void navigation_step(FvRequest* r);

// Walks the location as far as the tree is listed; the next level is
// listed on the worker (the navigation queue, one level a request) and the
// walk goes on when it comes back. At the end the deepest folder found
// becomes current. Takes over the reference.
void navigate_on(HWND dialog, Viewer* v, FvLocation* loc, FvRequestGroup* running)
{
    auto* at = static_cast<TreeNode*>(fv_location_follow(&k_tree_ops, v->root, v->root->kind, loc));
    if (loc->cursor < loc->step_count && at != v->root && !at->listed) {
        // A walk left for a new one stops at the next entry of the folder
        // it lists, instead of holding the new walk until it is listed.
        if (!running) fv_queue_cancel(FV_QUEUE_NAVIGATE);
        FvRequestGroup* g = running ? running : fv_request_group_create(v, FV_SORT_NAME, 0);
        if (fv_request_add(g, fv_work_list_files, navigation_step, at->path, nullptr, at->kind, loc, nullptr)) {
            if (!running) fv_request_group_post(FV_QUEUE_NAVIGATE, g);
            fv_location_release(&v->nav);
            v->nav = loc;
            return;
        }
        if (!running) fv_request_group_free(g);
    }
    fv_location_release(&loc);
    if (v->nav) fv_location_release(&v->nav);
    if (at != v->root) tree_select(dialog, v, at);
}

// A level of a navigation came back: its subfolders join the tree and the
// walk goes on, unless the user went elsewhere meanwhile.
void navigation_step(FvRequest* r)
{
    auto* v = static_cast<Viewer*>(r->viewer);
    if (!v || !v->dialog || !r->location || r->location != v->nav || r->result == ERR_CANCELLED) return;
    // The walk stopped at the folder listed (the first not listed on the route).
    if (TreeNode* n = node_on_route(v, r->location, r->path)) {
        if (n->listed) {
            // Listed meanwhile by another way: this listing is not needed.
        } else if (r->result) {
            n->listed = 1; // a folder that cannot be listed ends the walk there
        } else {
            node_merge(n, &r->files);
        }
    }
    // The viewer's reference goes on with the walk; the request keeps its own.
    v->nav = nullptr;
    navigate_on(v->dialog, v, r->location, r->group);
}

// Goes to the folder of the path along its plain route. False when not
// even its first level (a drive, the home folder) is in the tree.
bool tree_go(HWND dialog, Viewer* v, const wchar_t* path)
{
    FvLocation* loc = fv_location_new_plain(path, route_home(v));
    if (!loc) return false;
    if (fv_location_follow(&k_tree_ops, v->root, v->root->kind, loc) == v->root) {
        fv_location_release(&loc);
        return false;
    }
    navigate_on(dialog, v, loc, nullptr);
    return true;
}

std::vector<FvFileItem*> selected(HWND dialog, Viewer* v)
{
    std::vector<FvFileItem*> out;
    HWND box = GetDlgItem(dialog, FV_ID_FILES);
    // The list names its selected rows at once: a question per row cost a
    // second for every selection change in a folder of thousands of files.
    const LRESULT n = SendMessageW(box, LB_GETSELCOUNT, 0, 0);
    if (n <= 0) return out;
    std::vector<int> rows((size_t)n);
    const LRESULT got = SendMessageW(box, LB_GETSELITEMS, (WPARAM)n, (LPARAM)rows.data());
    for (LRESULT k = 0; k < got && k < n; k++)
        if (FvFileItem* f = file_at(v, rows[(size_t)k])) out.push_back(f);
    return out;
}

void command_state(HWND dialog, Viewer* v)
{
    const std::vector<FvFileItem*> sel = selected(dialog, v);
    u32 files = 0, folders = 0;
    for (FvFileItem* i : sel) (fv_item_is_folder(i) ? folders : files)++;
    const bool list_focus = GetFocus() == GetDlgItem(dialog, FV_ID_FILES);
    const bool open_folder = list_focus && folders == 1 && files == 0;
    bool ok = false;
    if (v->mode == FV_MODE_OPEN) {
        ok = files > 0 && folders == 0;
    } else {
        wchar_t name[260];
        GetDlgItemTextW(dialog, FV_ID_NAME, name, 260);
        bool blank = true;
        for (const wchar_t* c = name; *c; c++)
            if (*c != L' ') blank = false;
        ok = v->current && v->current->kind != FV_KIND_FILESYSTEM_ROOT && !blank;
    }
    HWND button = GetDlgItem(dialog, IDOK);
    const wchar_t* label = open_folder ? tx(Text_OpenFolder, L"Open Folder")
                           : v->mode == FV_MODE_OPEN ? tx(Text_Open, L"Open")
                                                     : tx(Text_Save, L"Save");
    wchar_t now[64] = {};
    GetWindowTextW(button, now, 64);
    if (wcscmp(now, label)) SetWindowTextW(button, label);
    EnableWindow(button, ok || open_folder);
    const bool in_folder = v->current && v->current->kind != FV_KIND_FILESYSTEM_ROOT;
    EnableWindow(GetDlgItem(dialog, FV_ID_PARENT), v->current && v->current->parent);
    EnableWindow(GetDlgItem(dialog, FV_ID_NEW_FOLDER), in_folder);
    // Bookmarks and their folders may always be renamed and deleted.
    const bool bookmark = v->bookmarks_shown && v->bookmark && v->bookmark->kind != FV_KIND_BOOKMARK_ROOT;
    const bool act = list_focus ? !sel.empty()
                                : bookmark || (v->current && v->current->parent && v->current->parent->parent);
    EnableWindow(GetDlgItem(dialog, FV_ID_RENAME), act);
    EnableWindow(GetDlgItem(dialog, FV_ID_DELETE), act);
    EnableWindow(GetDlgItem(dialog, FV_ID_ADD_BOOKMARK), v->current && v->current->kind == FV_KIND_FOLDER);
}

// ---------------------------------------------------------------------------
// Accepting.

bool accept_open(HWND dialog, Viewer* v)
{
    const std::vector<FvFileItem*> sel = selected(dialog, v);
    u32 added = 0;
    for (FvFileItem* i : sel) {
        if (i->kind != FV_KIND_FILE) continue;
        if (!recent_insert(v->out, nullptr, i->path)) {
            recent_list_clear(v->out);
            return false;
        }
        added++;
    }
    return added > 0;
}

// The checks of a save path; each failure keeps the viewer open.
void error_box(HWND dialog, ErrorCode e, const wchar_t* path);

bool accept_save(HWND dialog, Viewer* v)
{
    if (!v->current || v->current->kind == FV_KIND_FILESYSTEM_ROOT) {
        err_app(6, L"curti is null.");
        return false;
    }
    if (!v->shown) {
        err_app(6, L"curfiles is null.");
        return false;
    }
    if (_wcsicmp(v->current->path, v->shown->path)) {
        err_app(6, L"The path is different. (curti=%s curfiles=%s)", v->current->path, v->shown->path);
        return false;
    }
    wchar_t name[260] = {};
    GetDlgItemTextW(dialog, FV_ID_NAME, name, 260);
    bool blank = true;
    for (const wchar_t* c = name; *c; c++)
        if (*c != L' ') blank = false;
    if (blank) {
        err_app(6, L"The file name is null.");
        return false;
    }
    const LRESULT row = SendDlgItemMessageW(dialog, FV_ID_TYPE, CB_GETCURSEL, 0, 0);
    if (row < 0 || (u32)row >= fv_file_type_count) {
        err_app(6, L"The file extension is null.");
        return false;
    }
    const wchar_t* ext = fv_file_types[row].ext;
    wchar_t path[FV_PATH_MAX * 2];
    wsb_format(path, NEV_COUNTOF(path), L"%s\\%s%s", v->current->path, name, ext);
    // Refused with a word: a Save that does nothing leaves the user guessing.
    if (wcslen(v->current->path) + 1 + wcslen(name) + wcslen(ext) >= 259) {
        error_box(dialog, ERROR_FILENAME_EXCED_RANGE, path);
        return false;
    }
    // A device name (NUL, CON, COM1 ...) opens the device whatever extension
    // follows: the picture would go nowhere and the save would look done.
    wchar_t file[FV_PATH_MAX];
    wsb_format(file, NEV_COUNTOF(file), L"%s%s", name, ext);
    if (!filepath_is_plain_name(file)) {
        error_box(dialog, ERROR_INVALID_NAME, path);
        return false;
    }
    const DWORD a = GetFileAttributesW(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND) {
            wchar_t text[600], why[400];
            if (!err_code_text(e, nullptr, why, NEV_COUNTOF(why))) wsb_format(why, NEV_COUNTOF(why), L"Error %u", e);
            wsb_format(text, NEV_COUNTOF(text), L"%s\n%s", why, path);
            err_message_box(dialog, text, nullptr, MB_OK | MB_ICONERROR);
            return false;
        }
    } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
        err_message_box(dialog,
                        tx(Text_DirExisting, L"Cannot save as a file because the specified filename is already "
                                             L"existing as a folder."),
                        nullptr, MB_OK | MB_ICONERROR);
        return false;
    } else if (err_message_box(dialog,
                               tx(Text_FileExisting,
                                  L"The specified file is already existing. Do you overwrite this file?"),
                               nullptr, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
        return false;
    }
    wsb_copy(v->result_path, FV_PATH_MAX, path);
    v->settings->ftypesel = (i32)fv_file_types[row].tag;
    return true;
}

// The name of a file given or clicked goes to the Filename box, its
// extension chooses the File Type row (the first when none matches).
void name_from_path(HWND dialog, const wchar_t* path)
{
    const wchar_t* slash = wcsrchr(path, L'\\');
    wchar_t name[260];
    wsb_copy(name, 260, slash ? slash + 1 : path);
    wchar_t* dot = wcsrchr(name, L'.');
    u32 row = 0;
    if (dot && dot != name) {
        for (u32 i = 0; i < fv_file_type_count; i++)
            if (!_wcsicmp(fv_file_types[i].ext, dot)) {
                row = i;
                *dot = 0;
                break;
            }
    }
    SetDlgItemTextW(dialog, FV_ID_NAME, name);
    if (dot && row == 0 && _wcsicmp(dot, L".nev2") == 0) *dot = 0;
    SendDlgItemMessageW(dialog, FV_ID_TYPE, CB_SETCURSEL, row, 0);
}

// ---------------------------------------------------------------------------
// File operations.

void error_box(HWND dialog, ErrorCode e, const wchar_t* path)
{
    wchar_t text[700], why[400];
    if (!err_code_text(e, nullptr, why, NEV_COUNTOF(why))) wsb_format(why, NEV_COUNTOF(why), L"Error %u", e);
    wsb_format(text, NEV_COUNTOF(text), L"%s\n- %s", why, path);
    err_message_box(dialog, text, nullptr, MB_OK | MB_ICONERROR);
}

void folder_new(HWND dialog, Viewer* v, TreeNode* at = nullptr)
{
    if (!at) at = v->current;
    if (!at || at->kind == FV_KIND_FILESYSTEM_ROOT) return;
    wchar_t name[257] = {};
    if (fv_name_dialog(dialog, tx(Text_NewFolderTitle, L"Create New Folder"), tx(Text_ParentRow, L"Parent :"),
                       at->path, tx(Text_NameEmpty, L"Filename is not inputted."), name) != 1)
        return;
    wchar_t path[FV_PATH_MAX * 2];
    wsb_format(path, NEV_COUNTOF(path), L"%s\\%s", at->path, name);
    // A device name makes no folder (the shell says it did for NUL) and ".."
    // names one that is there.
    if (!filepath_is_plain_name(name)) {
        error_box(dialog, ERROR_INVALID_NAME, path);
        return;
    }
    const int r = SHCreateDirectoryExW(dialog, path, nullptr);
    if (r != ERROR_SUCCESS) {
        error_box(dialog, (ErrorCode)r, path);
        return;
    }
    node_list(at);
    at->expanded = at->first ? 1 : 0;
    tree_flatten(dialog, v);
    files_load(dialog, v);
}

// Moves a file or folder to a new name in its folder: never over another
// file (the move without replacing fails instead); a change of case alone
// takes on the disk too. 0 or the error.
ErrorCode rename_to(const wchar_t* from, const wchar_t* new_name, wchar_t* to)
{
    const wchar_t* slash = wcsrchr(from, L'\\');
    // ".." or a device name would move the file out of its folder or nowhere.
    if (!slash || !filepath_is_plain_name(new_name)) return ERROR_INVALID_NAME;
    wsb_format(to, FV_PATH_MAX * 2, L"%.*s\\%s", (int)(slash - from), from, new_name);
    if (wcslen(to) >= FV_PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
    if (!_wcsicmp(from, to) && !wcscmp(from, to)) return 0;
    return file_move(from, to, MOVEFILE_WRITE_THROUGH);
}

void bookmarks_flatten(HWND dialog, Viewer* v);

void rename_files(HWND dialog, Viewer* v)
{
    const std::vector<FvFileItem*> sel = selected(dialog, v);
    bool changed = false;
    for (FvFileItem* i : sel) {
        wchar_t name[257] = {};
        int r;
        const bool with_ext = i->kind == FV_KIND_FILE && i->has_ext;
        if (with_ext) {
            wsb_format(name, 257, L"%.*s", (int)(wcslen(i->name) - wcslen(i->ext)), i->name);
            r = fv_file_rename_dialog(dialog, i->ext, name);
            // A name with no room left for the extension is refused, never
            // made without it.
            if (r == 1 && wcslen(name) + wcslen(i->ext) >= 257) {
                error_box(dialog, ERROR_FILENAME_EXCED_RANGE, i->path);
                continue;
            }
            if (r == 1) wcscat(name, i->ext);
        } else {
            wsb_copy(name, 257, i->name);
            r = fv_name_dialog(dialog, tx(Text_RenameFolder, L"Rename Folder"), nullptr, nullptr,
                               tx(Text_NameEmpty, L"Filename is not inputted."), name);
        }
        if (r != 1) break;
        wchar_t to[FV_PATH_MAX * 2];
        const ErrorCode e = rename_to(i->path, name, to);
        if (e) error_box(dialog, e, i->path);
        else {
            changed = true;
            wsb_copy(v->select_after, FV_PATH_MAX + 1, to);
            // Bookmarks into a renamed folder follow it (a change of case
            // alone leaves them).
            if (_wcsicmp(i->path, to)) fv_bookmarks_rewrite(fv_bookmark_root, i->path, to);
        }
    }
    if (changed) {
        node_list(v->current);
        tree_flatten(dialog, v);
        if (v->bookmarks_shown) bookmarks_flatten(dialog, v);
    }
    files_load(dialog, v);
}

// Deletes after the user agreed: to the recycle bin, for good with Shift.
bool delete_paths(HWND dialog, const std::vector<const wchar_t*>& paths)
{
    if (paths.empty()) return false;
    std::vector<wchar_t> list;
    std::wstring question = L"Do you delete these items?\n";
    for (const wchar_t* p : paths) {
        list.insert(list.end(), p, p + wcslen(p) + 1);
        question += L"\n- ";
        question += p;
    }
    list.push_back(0);
    if (err_message_box(dialog, question.c_str(), tx(Text_Delete, L"Delete"), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    SHFILEOPSTRUCTW op = {};
    op.hwnd = dialog;
    op.wFunc = FO_DELETE;
    op.pFrom = list.data();
    // The question above was the confirmation; the shell reports its errors.
    op.fFlags = FOF_NOCONFIRMATION | ((GetKeyState(VK_SHIFT) < 0) ? 0 : FOF_ALLOWUNDO);
    EnableWindow(dialog, FALSE);
    SHFileOperationW(&op);
    EnableWindow(dialog, TRUE);
    SetActiveWindow(dialog);
    return true;
}

void delete_node(HWND dialog, Viewer* v, TreeNode* n);

void delete_selected(HWND dialog, Viewer* v)
{
    const bool list_focus = GetFocus() == GetDlgItem(dialog, FV_ID_FILES);
    if (list_focus) {
        std::vector<const wchar_t*> paths;
        for (FvFileItem* i : selected(dialog, v)) paths.push_back(i->path);
        if (!delete_paths(dialog, paths)) return;
        node_list(v->current);
        tree_flatten(dialog, v);
        files_load(dialog, v);
        return;
    }
    delete_node(dialog, v, v->current);
}

void delete_node(HWND dialog, Viewer* v, TreeNode* n)
{
    if (!n || !n->parent || !n->parent->parent) return; // not the roots, drives or home
    if (!delete_paths(dialog, {n->path})) return;
    TreeNode* parent = n->parent;
    // The folder shown goes with it when it was inside; else it stays shown.
    const bool shown_inside = inside(v->current, n);
    if (shown_inside) v->current = tree_current = parent;
    node_list(parent);
    parent->expanded = parent->first ? 1 : 0;
    if (shown_inside) tree_select(dialog, v, parent);
    else {
        tree_flatten(dialog, v);
        files_load(dialog, v);
    }
}

void refresh(HWND dialog, Viewer* v);

// ---------------------------------------------------------------------------
// The bookmark tree, the popup menus, renaming in the folder tree, and files
// dragged out of and dropped onto the lists.

constexpr UINT WM_FV_LIST = WM_APP + 102;   // from the lists' drag detection
constexpr UINT WM_FV_DROP = FV_DROP_BASE;   // .. + 3: the lists' drop targets

void bookmarks_flatten(HWND dialog, Viewer* v)
{
    fv_bookmark_rows_fill(GetDlgItem(dialog, FV_ID_BOOKMARKS), fv_bookmark_root, v->bookmark);
}

void tab_show(HWND dialog, Viewer* v, bool bookmarks)
{
    v->bookmarks_shown = bookmarks;
    if (bookmarks && !v->bookmarks_checked) {
        fv_bookmarks_check(fv_bookmark_root);
        v->bookmarks_checked = true;
    }
    if (bookmarks) bookmarks_flatten(dialog, v);
    ShowWindow(GetDlgItem(dialog, FV_ID_TREE), bookmarks ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(dialog, FV_ID_BOOKMARKS), bookmarks ? SW_SHOW : SW_HIDE);
    CheckDlgButton(dialog, FV_ID_TREE_LABEL, bookmarks ? BST_UNCHECKED : BST_CHECKED);
    CheckDlgButton(dialog, FV_ID_BOOKMARKS_TAB, bookmarks ? BST_CHECKED : BST_UNCHECKED);
}

// A bookmark chosen: its folder is shown (reached as far as it still exists).
void bookmark_open(HWND dialog, Viewer* v, FvBookmark* b)
{
    v->bookmark = b;
    command_state(dialog, v);
    if (!b || b->kind != FV_KIND_BOOKMARK) return;
    wchar_t path[FV_PATH_MAX + 1];
    wsb_copy(path, NEV_COUNTOF(path), b->path);
    tree_go(dialog, v, path);
}

// The folder tree's nodes a user may rename or delete: not the root, the
// drives or the home folder.
bool node_is_own(const TreeNode* n) { return n && n->parent && n->parent->parent; }

// A folder whose new path is longer than a node holds leaves the tree with
// those below it (cut, the path would name another folder); the folder
// shown, when it was among them, becomes the renamed one.
void rewrite_paths(Viewer* v, TreeNode* renamed, TreeNode* n, size_t old_length, const wchar_t* to)
{
    for (TreeNode** link = &n->first; TreeNode* c = *link;) {
        wchar_t path[FV_PATH_MAX * 2];
        wsb_format(path, NEV_COUNTOF(path), L"%s%s", to, c->path + old_length);
        if (wcslen(path) > FV_PATH_MAX) {
            *link = c->next;
            if (inside(v->current, c)) v->current = tree_current = renamed;
            node_free_children(c);
            mem_free(c);
            continue;
        }
        wsb_copy(c->path, FV_PATH_MAX + 1, path);
        rewrite_paths(v, renamed, c, old_length, to);
        link = &c->next;
    }
}

// Renames a folder of the tree on the disk; the folders below it, the
// bookmarks into it and the listings of the cache follow the new path.
void node_rename(HWND dialog, Viewer* v, TreeNode* n)
{
    if (!node_is_own(n)) return;
    wchar_t name[257];
    wsb_copy(name, NEV_COUNTOF(name), n->name);
    if (fv_name_dialog(dialog, tx(Text_RenameFolder, L"Rename Folder"), nullptr, nullptr,
                       tx(Text_NameEmpty, L"Filename is not inputted."), name) != 1)
        return;
    wchar_t from[FV_PATH_MAX + 1], to[FV_PATH_MAX * 2];
    wsb_copy(from, NEV_COUNTOF(from), n->path);
    const ErrorCode e = rename_to(from, name, to);
    if (e) {
        error_box(dialog, e, from);
        return;
    }
    wsb_copy(n->path, FV_PATH_MAX + 1, to);
    const wchar_t* slash = wcsrchr(to, L'\\');
    wsb_copy(n->name, FV_PATH_MAX + 1, slash ? slash + 1 : to);
    // Paths are compared without regard to case: a rename of case alone
    // leaves those below as they are.
    if (_wcsicmp(from, to)) {
        rewrite_paths(v, n, n, wcslen(from), to);
        fv_bookmarks_rewrite(fv_bookmark_root, from, to);
        // Listings of the old paths are dropped; the shown one is listed again.
        for (FvFiles* f = v->cache.first; f;) {
            FvFiles* next = f->next;
            if (fv_path_covers(from, f->path)) {
                if (f == v->shown) v->shown = nullptr;
                fv_files_drop(&v->cache, f);
            }
            f = next;
        }
    }
    node_list(n->parent);
    tree_flatten(dialog, v);
    path_box_update(dialog, v);
    files_load(dialog, v);
    if (v->bookmarks_shown) bookmarks_flatten(dialog, v);
}

// Refresh (the button, F5): the folders, and whether the bookmarked folders
// are still there.
void refresh_all(HWND dialog, Viewer* v)
{
    refresh(dialog, v);
    v->bookmarks_checked = false;
    if (v->bookmarks_shown) tab_show(dialog, v, true);
}

void bookmark_add(HWND dialog, Viewer* v, TreeNode* n)
{
    if (!n || n->kind != FV_KIND_FOLDER || !n->path[0]) return;
    if (!fv_bookmark_cmd_add(dialog, fv_bookmark_root, n->path, n->name)) return;
    bookmarks_flatten(dialog, v);
}

// The state bits of a folder tree node, as its menu shows them.
u32 node_state(const TreeNode* n)
{
    u32 s = 0;
    if (n && n->kind == FV_KIND_FOLDER) s |= FV_STATE_NEW_FOLDER | FV_STATE_ADD_BOOKMARK;
    if (node_is_own(n)) s |= FV_STATE_DELETE | FV_STATE_RENAME;
    return s;
}

u32 bookmark_state(const FvBookmark* b)
{
    if (!b) return 0;
    if (b->kind == FV_KIND_BOOKMARK_ROOT) return FV_STATE_NEW_FOLDER;
    if (b->kind == FV_KIND_BOOKMARK_FOLDER)
        return (fv_bookmark_folder_room(b) ? FV_STATE_NEW_FOLDER : 0u) | FV_STATE_DELETE | FV_STATE_RENAME;
    return FV_STATE_DELETE | FV_STATE_RENAME;
}

void bookmark_command(HWND dialog, Viewer* v, FvBookmark* b, u32 command)
{
    bool changed = false;
    if (command == FV_CMD_MKDIR) changed = fv_bookmark_cmd_new_folder(dialog, b);
    else if (command == FV_CMD_RENAME) changed = fv_bookmark_cmd_rename(dialog, b);
    else if (command == FV_CMD_DELETE) {
        // The chosen bookmark is let go only when it was deleted: after No
        // it stays chosen for the next command.
        const bool chosen_inside = b && fv_bookmark_inside(v->bookmark, b);
        changed = fv_bookmark_cmd_delete(dialog, b);
        if (changed && chosen_inside) v->bookmark = nullptr;
    }
    if (changed) bookmarks_flatten(dialog, v);
}

void node_command(HWND dialog, Viewer* v, TreeNode* n, u32 command)
{
    if (command == FV_CMD_MKDIR) folder_new(dialog, v, n);
    else if (command == FV_CMD_RENAME) node_rename(dialog, v, n);
    else if (command == FV_CMD_DELETE) delete_node(dialog, v, n);
    else if (command == FV_CMD_ADD_BOOKMARK) bookmark_add(dialog, v, n);
}

// "Update Thumbnail": the selected rows' pictures are made again from their
// files whatever the cache holds.
void thumbs_update_selected(HWND dialog, Viewer* v)
{
    if (!v->thumbs || !v->shown) return;
    const i32 box = thumb_box(v);
    ThumbRequest* r = thumb_request_create(THUMB_KIND_RENDER_ALWAYS, v->thumbs, 0, fv_thumb_render, fv_thumb_arrived,
                                           box, box, nullptr);
    if (!r) return;
    u32 added = 0;
    for (FvFileItem* i : selected(dialog, v)) {
        if (i->kind != FV_KIND_FILE || !i->ext_supported) continue;
        i->thumb_error = 0;
        thumb_image_release(&i->thumb);
        if (ThumbItem* it = thumb_request_add(r, i->display_index, i->time, i->path, 0)) {
            it->asset_item = fv_file_item_retain(i);
            added++;
        }
        row_redraw(v, i);
    }
    if (added) thumb_request_submit(r, 0, 0);
    else thumb_request_discard(&r);
}

// "Update All Thumbnails": the cached pictures of the listing's folder are
// deleted, then every row's picture is made again.
void thumbs_update_all(HWND dialog, Viewer* v)
{
    if (!v->thumbs || !v->shown) return;
    thumb_request_cancel(v->thumbs);
    for (u32 row = 0; row < v->shown->row_count; row++) {
        FvFileItem* i = v->shown->rows[row];
        thumb_image_release(&i->thumb);
        i->thumb_error = 0;
    }
    const i32 box = thumb_box(v);
    if (ThumbRequest* r = thumb_request_create(THUMB_KIND_DROP_FOLDERS, v->thumbs, 0, fv_thumb_render, fv_thumb_arrived,
                                               box, box, nullptr)) {
        if (thumb_request_add(r, 0, 0, v->shown->path, 0)) thumb_request_submit(r, 0, 0);
        else thumb_request_discard(&r);
    }
    InvalidateRect(GetDlgItem(dialog, FV_ID_FILES), nullptr, TRUE);
    thumbs_request(dialog, v, false);
}

void files_menu(HWND dialog, Viewer* v, LRESULT row)
{
    HWND box = GetDlgItem(dialog, FV_ID_FILES);
    FvFileItem* at = file_at(v, row);
    // A right click on a row outside the selection chooses that row alone.
    if (at && SendMessageW(box, LB_GETSEL, row, 0) <= 0) {
        SendMessageW(box, LB_SETSEL, FALSE, -1);
        SendMessageW(box, LB_SETSEL, TRUE, row);
        SendMessageW(box, LB_SETCARETINDEX, row, FALSE);
    }
    command_state(dialog, v);
    const bool any = !selected(dialog, v).empty();
    u32 state = 0;
    if (v->current && v->current->kind != FV_KIND_FILESYSTEM_ROOT) state |= FV_STATE_NEW_FOLDER;
    if (any) state |= FV_STATE_DELETE | FV_STATE_RENAME;
    const u32 c = fv_menu_files(dialog, state, at && at->kind == FV_KIND_FILE && at->ext_supported, false);
    if (c == FV_CMD_MKDIR) folder_new(dialog, v);
    else if (c == FV_CMD_DELETE) delete_selected(dialog, v);
    else if (c == FV_CMD_RENAME) rename_files(dialog, v);
    else if (c == FV_CMD_UPDATE_THUMB) thumbs_update_selected(dialog, v);
    else if (c == FV_CMD_UPDATE_ALL_THUMBS) thumbs_update_all(dialog, v);
}

// The tree shows the node pressed as the focused one while its menu is open.
void tree_menu(HWND dialog, Viewer* v, LRESULT row)
{
    HWND box = GetDlgItem(dialog, FV_ID_TREE);
    TreeNode* n = tree_node_at(box, row);
    if (!n) return;
    SendMessageW(box, LB_SETCURSEL, row, 0);
    const u32 c = fv_menu_tree(dialog, node_state(n), false);
    // The highlight goes back to the folder shown unless the command moved it.
    tree_flatten(dialog, v);
    if (c) node_command(dialog, v, n, c);
}

void bookmark_menu(HWND dialog, Viewer* v, LRESULT row)
{
    HWND box = GetDlgItem(dialog, FV_ID_BOOKMARKS);
    FvBookmark* b = row >= 0 ? fv_bookmark_at_row(box, row) : fv_bookmark_root;
    if (!b) return;
    if (row >= 0) SendMessageW(box, LB_SETCURSEL, row, 0);
    const u32 c = fv_menu_tree(dialog, bookmark_state(b), false);
    bookmarks_flatten(dialog, v);
    if (c) bookmark_command(dialog, v, b, c);
}

// Moving a bookmark within the tree: the mouse is followed until the button
// goes up (or Esc), the place it would go marked on the row under it.
struct BookmarkMark {
    FvBookmark* target;
    u32 place;
    bool end; // below the last row: the end of the root
} bookmark_mark;

void bookmark_drag(HWND dialog, Viewer* v, FvBookmark* item)
{
    if (!item || item->kind == FV_KIND_BOOKMARK_ROOT) return;
    HWND box = GetDlgItem(dialog, FV_ID_BOOKMARKS);
    SetCapture(box);
    bool drop = false;
    MSG msg;
    while (GetCapture() == box) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // The quit is for the loop outside.
            if (got == 0) PostQuitMessage((int)msg.wParam);
            break;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) break;
        if (msg.message == WM_LBUTTONUP) {
            drop = true;
            break;
        }
        if (msg.message == WM_MOUSEMOVE) {
            POINT p;
            GetCursorPos(&p);
            ScreenToClient(box, &p);
            const LRESULT row = fv_list_row_at(box, p);
            BookmarkMark now = {};
            if (row < 0) {
                now.end = true;
            } else if (FvBookmark* t = fv_bookmark_at_row(box, row)) {
                RECT r;
                SendMessageW(box, LB_GETITEMRECT, row, (LPARAM)&r);
                const u32 place = fv_bookmark_drop_place(t, p.y - r.top, r.bottom - r.top);
                if (fv_bookmark_drop_allowed(item, t, place)) now = {t, place, false};
            }
            if (now.target != bookmark_mark.target || now.place != bookmark_mark.place || now.end != bookmark_mark.end) {
                bookmark_mark = now;
                InvalidateRect(box, nullptr, FALSE);
            }
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (GetCapture() == box) ReleaseCapture();
    const BookmarkMark m = bookmark_mark;
    bookmark_mark = {};
    if (drop && (m.target || m.end)) fv_bookmark_move(fv_bookmark_root, item, m.target, m.place);
    bookmarks_flatten(dialog, v);
}

// Files dragged out of the viewer: the program's own lists and other
// programs may take them; the folders are listed again afterwards, since
// the files may have moved.
void drag_out(HWND dialog, Viewer* v, const std::vector<std::wstring>& paths)
{
    const std::vector<wchar_t> list = fv_path_list(paths);
    if (list.empty()) return;
    DWORD effect = 0;
    const HRESULT r = dragdrop_begin(list.data(), (u32)(list.size() * sizeof(wchar_t)), &effect);
    if (r == DRAGDROP_S_DROP) refresh(dialog, v);
}

void list_drag(HWND dialog, Viewer* v, HWND box, u32 button, LRESULT row)
{
    const int id = GetDlgCtrlID(box);
    if (id == FV_ID_BOOKMARKS) {
        if (button == FV_LIST_DRAG_LEFT) bookmark_drag(dialog, v, fv_bookmark_at_row(box, row));
        return;
    }
    std::vector<std::wstring> paths;
    if (id == FV_ID_TREE) {
        TreeNode* n = tree_node_at(box, row);
        if (!n || n->kind != FV_KIND_FOLDER) return;
        paths.push_back(n->path);
    } else {
        FvFileItem* at = file_at(v, row);
        if (!at) return;
        if (SendMessageW(box, LB_GETSEL, row, 0) > 0)
            for (FvFileItem* i : selected(dialog, v)) paths.push_back(i->path);
        else paths.push_back(at->path);
    }
    drag_out(dialog, v, paths);
}

// What a drop onto a list would do, found when the data enters and kept
// until it leaves or drops.
struct DropState {
    std::vector<std::wstring> paths;
    u32 attrs;
    HWND box;
    LRESULT row;  // highlighted as the target
    u32 effect;   // what survived at the last move: at the drop the buttons are up
} drop_state;

void drop_row_set(HWND box, LRESULT row)
{
    if (drop_state.box == box && drop_state.row == row) return;
    if (drop_state.box) InvalidateRect(drop_state.box, nullptr, FALSE);
    drop_state.box = box;
    drop_state.row = row;
    if (box) InvalidateRect(box, nullptr, FALSE);
}

// The folder a drop at the row would go into; empty for none.
std::wstring drop_folder_of_row(Viewer* v, HWND box, LRESULT row);
std::wstring drop_folder(Viewer* v, HWND box, LRESULT row) { return fv_drop_target(drop_folder_of_row(v, box, row)); }
std::wstring drop_folder_of_row(Viewer* v, HWND box, LRESULT row)
{
    const int id = GetDlgCtrlID(box);
    if (id == FV_ID_TREE) {
        TreeNode* n = tree_node_at(box, row);
        return n && n->kind == FV_KIND_FOLDER ? n->path : L"";
    }
    if (id == FV_ID_BOOKMARKS) {
        FvBookmark* b = row >= 0 ? fv_bookmark_at_row(box, row) : nullptr;
        return b && b->kind == FV_KIND_BOOKMARK ? b->path : L"";
    }
    FvFileItem* at = file_at(v, row);
    if (at && fv_item_is_folder(at)) return at->path;
    return v->current && v->current->kind == FV_KIND_FOLDER ? v->current->path : L"";
}

u32 drop_effect(const DropNotify* n, const std::wstring& target)
{
    if (target.empty() || drop_state.paths.empty()) return 0;
    const DWORD a = GetFileAttributesW(target.c_str());
    const u32 target_attrs =
        a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? (SFGAO_FILESYSTEM | SFGAO_DROPTARGET) : 0;
    bool covers = false, in_target = false;
    for (const std::wstring& p : drop_state.paths) {
        covers = covers || fv_path_covers(p.c_str(), target.c_str());
        in_target = in_target || !_wcsicmp(fv_parent_of(p).c_str(), target.c_str());
    }
    return fv_drop_effect(fv_drop_choice(n->keys), drop_state.attrs, target_attrs, covers, in_target);
}

// A drive's root is "C:\\" as a drop's target or a file's folder, "C:" as a
// node of the tree.
bool same_folder(const wchar_t* a, const wchar_t* b)
{
    size_t na = wcslen(a), nb = wcslen(b);
    if (na && a[na - 1] == L'\\') na--;
    if (nb && b[nb - 1] == L'\\') nb--;
    return na == nb && !_wcsnicmp(a, b, na);
}

// Folders of the tree listed before are listed again after files went into
// or out of them, wherever they are in the tree.

void relist_folder(TreeNode* n, const wchar_t* path)
{
    for (TreeNode* c = n->first; c; c = c->next) {
        if (c->listed && same_folder(c->path, path)) {
            node_list(c);
            if (!c->first) c->expanded = 0;
        }
        if (c->listed) relist_folder(c, path);
    }
}

LRESULT drop_message(HWND dialog, Viewer* v, UINT m, HWND box, const DropNotify* n)
{
    const u32 what = m - WM_FV_DROP;
    if (what == DRAGDROP_LEAVE || !n) {
        drop_row_set(nullptr, -1);
        drop_state = DropState{};
        return 0;
    }
    if (what == DRAGDROP_ENTER) {
        drop_state.paths = fv_drop_paths(n->files);
        drop_state.attrs = fv_drop_attrs(drop_state.paths);
    }
    const POINT p = {n->x, n->y};
    // Near the top or bottom edge the list scrolls.
    RECT rc;
    GetClientRect(box, &rc);
    const i32 h = (i32)SendMessageW(box, LB_GETITEMHEIGHT, 0, 0);
    const LRESULT top = SendMessageW(box, LB_GETTOPINDEX, 0, 0);
    if (p.y < 2 * h && top > 0) SendMessageW(box, LB_SETTOPINDEX, top - 1, 0);
    else if (p.y > rc.bottom - 2 * h) SendMessageW(box, LB_SETTOPINDEX, top + 1, 0);
    const LRESULT row = fv_list_row_at(box, p);
    const std::wstring target = drop_folder(v, box, row);
    if (what != DRAGDROP_DROP) {
        drop_state.effect = drop_effect(n, target);
        drop_row_set(drop_state.effect ? box : nullptr, row);
        return drop_state.effect;
    }
    const u32 effect = drop_state.effect;
    const std::vector<std::wstring> paths = drop_state.paths;
    drop_row_set(nullptr, -1);
    drop_state = DropState{};
    if (!effect) return 0;
    const u32 c = fv_menu_drop(dialog, effect);
    if (c != FV_CMD_COPY_HERE && c != FV_CMD_MOVE_HERE) return 0;
    fv_copy_move(dialog, paths, target.c_str(), c == FV_CMD_MOVE_HERE);
    relist_folder(v->root, target.c_str());
    for (const std::wstring& p : paths) relist_folder(v->root, fv_parent_of(p).c_str());
    refresh(dialog, v);
    // The files are where the shell put them: no source takes them away too.
    return 0;
}

// ---------------------------------------------------------------------------
// The dialog.

void layout(HWND dialog, Viewer* v)
{
    RECT rc;
    GetClientRect(dialog, &rc);
    const int W = rc.right, H = rc.bottom, m = 6, row = 24, tree_w = W / 3;
    auto place = [&](int id, int x, int y, int w, int h) {
        if (HWND c = GetDlgItem(dialog, id)) MoveWindow(c, x, y, w > 0 ? w : 0, h > 0 ? h : 0, FALSE);
    };
    place(FV_ID_PATH_LABEL, m, m + 4, 40, 16);
    place(FV_ID_PATH, m + 44, m, W - 2 * m - 44, 22);
    int y = m + row + 4;
    place(FV_ID_TREE_LABEL, m, y, (tree_w - m) / 2 - 1, row);
    place(FV_ID_BOOKMARKS_TAB, m + (tree_w - m) / 2, y, (tree_w - m) - (tree_w - m) / 2, row);
    const int bottom_rows = v->mode == FV_MODE_SAVE ? 3 : 2;
    const int list_bottom = H - m - bottom_rows * (row + 4);
    place(FV_ID_TREE, m, y + row, tree_w - m, list_bottom - y - row);
    place(FV_ID_BOOKMARKS, m, y + row, tree_w - m, list_bottom - y - row);
    int x = tree_w + m;
    const int bw = 78;
    const int buttons[] = {FV_ID_PARENT, FV_ID_REFRESH, FV_ID_NEW_FOLDER, FV_ID_RENAME, FV_ID_DELETE, FV_ID_ADD_BOOKMARK};
    for (int b : buttons) place(b, x, y, bw - 4, row), x += bw;
    y += row + 4;
    x = tree_w + m;
    place(FV_ID_VIEW_LABEL, x, y + 4, 34, 16);
    place(FV_ID_VIEW, x + 36, y, 100, 200);
    place(FV_ID_SORT_LABEL, x + 144, y + 4, 30, 16);
    place(FV_ID_SORT, x + 176, y, 130, 200);
    place(FV_ID_FILTER_LABEL, x + 314, y + 4, 70, 16);
    place(FV_ID_FILTER, x + 386, y, W - m - (x + 386), 300);
    y += row + 4;
    place(FV_ID_FILES, tree_w + m, y, W - tree_w - 2 * m, list_bottom - y);
    y = list_bottom + 4;
    if (v->mode == FV_MODE_SAVE) {
        place(FV_ID_NAME_LABEL, tree_w + m, y + 4, 60, 16);
        place(FV_ID_NAME, tree_w + m + 62, y, (W - tree_w) / 2 - 70, 22);
        const int tx0 = tree_w + m + (W - tree_w) / 2;
        place(FV_ID_TYPE_LABEL, tx0, y + 4, 60, 16);
        place(FV_ID_TYPE, tx0 + 62, y, W - m - tx0 - 62, 200);
        y += row + 4;
    }
    place(FV_ID_STATUS, m, y + 4, W - 2 * m, 16);
    y += row + 4;
    place(IDOK, W - m - 2 * 86, y, 80, row);
    place(IDCANCEL, W - m - 86, y, 80, row);
    InvalidateRect(dialog, nullptr, TRUE);
}

void view_apply(HWND dialog, Viewer* v)
{
    HWND box = GetDlgItem(dialog, FV_ID_FILES);
    SendMessageW(box, LB_SETITEMHEIGHT, 0,
                 (u32)v->settings->viewmode == FV_VIEW_DETAILS ? k_detail_row : k_thumb_row);
    InvalidateRect(box, nullptr, TRUE);
    // Pictures of the new size are asked for; the old ones show meanwhile.
    thumbs_request(dialog, v);
}

void filter_apply(HWND dialog, Viewer* v)
{
    LRESULT row = SendDlgItemMessageW(dialog, FV_ID_FILTER, CB_GETCURSEL, 0, 0);
    if (row < 0 || (u32)row >= v->type_count) row = 0;
    fv_ext_set_release(&v->filter);
    v->filter = fv_ext_set_create(v->types[row].exts);
    if (!v->filter) { // an unrestricted set: nothing is hidden for want of memory
        static const wchar_t* const all[] = {L"*", nullptr};
        v->filter = fv_ext_set_create(all);
    }
    v->settings->extfltsel = (i32)v->types[row].tag;
}

void draw_row(Viewer* v, const DRAWITEMSTRUCT* d)
{
    if (d->itemID == (UINT)-1) return;
    const bool target = drop_state.box == d->hwndItem && drop_state.row == (LRESULT)d->itemID;
    if (d->CtlID == FV_ID_BOOKMARKS) {
        const u32 mark = bookmark_mark.target && bookmark_mark.target == reinterpret_cast<FvBookmark*>(d->itemData)
                             ? bookmark_mark.place
                             : FV_DROP_NONE;
        fv_bookmark_row_draw(d, mark, target);
        return;
    }
    const bool sel = (d->itemState & ODS_SELECTED) != 0;
    FillRect(d->hDC, &d->rcItem, GetSysColorBrush(sel ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (target) {
        HBRUSH frame = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
        FrameRect(d->hDC, &d->rcItem, frame);
        DeleteObject(frame);
    }
    SetBkMode(d->hDC, TRANSPARENT);
    SetTextColor(d->hDC, GetSysColor(sel ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT r = d->rcItem;
    if (d->CtlID == FV_ID_TREE) {
        auto* n = reinterpret_cast<TreeNode*>(d->itemData);
        if (!n) return;
        r.left += 4 + n->depth * 14;
        const wchar_t* mark = n->has_sub == 0 ? L" " : n->expanded ? L"-" : L"+";
        RECT m = r;
        m.right = m.left + 12;
        DrawTextW(d->hDC, mark, -1, &m, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        r.left += 14;
        DrawTextW(d->hDC, n->name, -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        return;
    }
    FvFileItem* i = file_at(v, d->itemID);
    if (!i) return;
    // A row drawn outside the rows asked for was scrolled to: the pictures
    // around it are asked for once the drawing is over.
    if (!v->thumbs_due && ((i32)d->itemID < v->thumb_ext_from || (i32)d->itemID >= v->thumb_ext_to)) {
        v->thumbs_due = true;
        PostMessageW(v->dialog, WM_FV_THUMBS_DUE, 0, 0);
    }
    const bool thumbs = (u32)v->settings->viewmode != FV_VIEW_DETAILS;
    const int pic = (int)(r.bottom - r.top) - 4;
    RECT box = {r.left + 2, r.top + 2, r.left + 2 + pic, r.top + 2 + pic};
    SHFILEINFOW info = {};
    const UINT size = thumbs ? SHGFI_LARGEICON : SHGFI_SMALLICON;
    if (i->thumb && i->thumb->pixels && i->thumb->width && i->thumb->height) {
        const ThumbImage* im = i->thumb;
        std::vector<u32> px((size_t)im->width * im->height);
        for (size_t k = 0; k < px.size(); k++) {
            const u8* q = im->pixels + k * thumb_image_pixel_bytes(im);
            px[k] = im->kind == THUMB_PIXELS_GREY ? (u32)q[0] * 0x010101u : ((u32)q[2] << 16 | (u32)q[1] << 8 | q[0]);
        }
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = im->width;
        bi.bmiHeader.biHeight = -(LONG)im->height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        const int x = (box.left + box.right - im->width) / 2, y = (box.top + box.bottom - im->height) / 2;
        SetDIBitsToDevice(d->hDC, x, y, im->width, im->height, 0, 0, 0, im->height, px.data(), &bi, DIB_RGB_COLORS);
    } else if (i->thumb_error && i->ext_supported) {
        SetTextColor(d->hDC, RGB(0xFF, 0x00, 0x40));
        DrawTextW(d->hDC, L"ERROR", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SetTextColor(d->hDC, GetSysColor(sel ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    } else if (SHGetFileInfoW(i->path, i->file_attrs, &info, sizeof info, SHGFI_ICON | size | SHGFI_USEFILEATTRIBUTES)) {
        const int s = thumbs ? 32 : 16;
        DrawIconEx(d->hDC, (box.left + box.right - s) / 2, (box.top + box.bottom - s) / 2, info.hIcon, s, s, 0,
                   nullptr, DI_NORMAL);
        DestroyIcon(info.hIcon);
    }
    r.left = box.right + 6;
    if (thumbs) {
        DrawTextW(d->hDC, i->name, -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        return;
    }
    const int w = r.right - r.left;
    RECT name = {r.left, r.top, r.left + w / 2, r.bottom};
    DrawTextW(d->hDC, i->name, -1, &name, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    wchar_t text[FV_PATH_MAX + 64];
    row_text(i, text, NEV_COUNTOF(text));
    wchar_t* size_text = wcschr(text, L'\t');
    if (!size_text) return;
    *size_text++ = 0;
    wchar_t* time_text = wcschr(size_text, L'\t');
    if (time_text) *time_text++ = 0;
    RECT sr = {r.left + w / 2, r.top, r.left + w * 3 / 4 - 8, r.bottom};
    DrawTextW(d->hDC, size_text, -1, &sr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    RECT tr = {r.left + w * 3 / 4, r.top, r.right, r.bottom};
    if (time_text) DrawTextW(d->hDC, time_text, -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}

void open_folder(HWND dialog, Viewer* v, FvFileItem* i)
{
    // The tree holds no folder of a longer path (cut, it would be another).
    if (wcslen(i->path) > FV_PATH_MAX) {
        error_box(dialog, ERROR_FILENAME_EXCED_RANGE, i->path);
        return;
    }
    wchar_t path[FV_PATH_MAX + 1];
    wsb_copy(path, NEV_COUNTOF(path), i->path);
    tree_go(dialog, v, path);
}

void go_parent(HWND dialog, Viewer* v)
{
    if (!v->current || !v->current->parent) return;
    wsb_copy(v->select_after, FV_PATH_MAX + 1, v->current->path);
    tree_select(dialog, v, v->current->parent);
}

void refresh(HWND dialog, Viewer* v)
{
    for (TreeNode* n = v->current; n; n = n->parent)
        if (n->listed && n->kind != FV_KIND_FILESYSTEM_ROOT) node_list(n);
    tree_flatten(dialog, v);
    files_load(dialog, v);
}

void start(HWND dialog, Viewer* v)
{
    wchar_t folder[FV_PATH_MAX + 1] = {};
    if (v->honour_given && v->given[0]) {
        wsb_copy(folder, NEV_COUNTOF(folder), v->given);
        const DWORD a = GetFileAttributesW(folder);
        if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
            wchar_t* slash = wcsrchr(folder, L'\\');
            if (slash) {
                wsb_copy(v->select_after, FV_PATH_MAX + 1, v->given);
                *slash = 0;
            }
        }
        if (tree_go(dialog, v, folder)) return;
    }
    // The remembered route is walked as it was taken (through the home
    // folder or the drive); a folder gone since stops it at the deepest left.
    if (FvLocation* last = fv_location_clone(v->settings->last)) {
        if (fv_location_follow(&k_tree_ops, v->root, v->root->kind, last) != v->root) {
            navigate_on(dialog, v, last, nullptr);
            return;
        }
        fv_location_release(&last);
    }
    if (!tree_go(dialog, v, v->home)) tree_select(dialog, v, v->root);
}

// The Path box takes Enter for itself (the dialog's default button may be
// disabled, and then the dialog would drop it): it asks the dialog to go to
// the typed path.
constexpr UINT WM_FV_PATH_ENTER = WM_APP + 101;
const wchar_t k_path_proc[] = L"nev.fv.pathproc";

LRESULT CALLBACK path_box_proc(HWND edit, UINT message, WPARAM wp, LPARAM lp)
{
    auto old = reinterpret_cast<WNDPROC>(GetPropW(edit, k_path_proc));
    if (message == WM_GETDLGCODE && lp && reinterpret_cast<const MSG*>(lp)->message == WM_KEYDOWN &&
        reinterpret_cast<const MSG*>(lp)->wParam == VK_RETURN)
        return DLGC_WANTMESSAGE | CallWindowProcW(old, edit, message, wp, lp);
    if (message == WM_KEYDOWN && wp == VK_RETURN) {
        PostMessageW(GetParent(edit), WM_FV_PATH_ENTER, 0, 0);
        return 0;
    }
    if (message == WM_CHAR && (wp == L'\r' || wp == L'\n')) return 0;
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(edit, GWLP_WNDPROC, (LONG_PTR)old);
        RemovePropW(edit, k_path_proc);
    }
    return CallWindowProcW(old, edit, message, wp, lp);
}

// Goes to the folder typed in the Path box. A path that cannot be gone to
// (too long, malformed, missing, a file) is refused with a box that says why
// and names it; the box keeps the text for mending. The whole text is read:
// cut to the buffer, an overlong path could name another folder.
void path_go(HWND dialog, Viewer* v)
{
    HWND box = GetDlgItem(dialog, FV_ID_PATH);
    const int length = box ? GetWindowTextLengthW(box) : 0;
    if (length <= 0) return;
    std::wstring raw((size_t)length + 1, L'\0');
    raw.resize((size_t)GetWindowTextW(box, raw.data(), length + 1));
    if (raw.find_first_not_of(L' ') == std::wstring::npos) return;
    if (raw.size() >= FILEPATH_MAX) {
        error_box(dialog, ERROR_FILENAME_EXCED_RANGE, raw.c_str());
        return;
    }
    // "." and ".." parts resolved first: the tree holds each folder once,
    // under its own name, and never a ".." node standing for its parent.
    wchar_t typed[FILEPATH_MAX] = {};
    if (ErrorCode e = filepath_canonicalize(typed, raw.c_str())) {
        error_box(dialog, e, raw.c_str());
        return;
    }
    size_t n = wcslen(typed);
    // The system drops dots and spaces at the end of a name ("inner." is
    // "inner"); the tree knows the folder by its own name only.
    while (n > 3 && (typed[n - 1] == L'\\' || typed[n - 1] == L'.' || typed[n - 1] == L' ')) typed[--n] = 0;
    // A path with no drive or server would be looked up from the program's
    // current folder, which is nothing the user sees; a drive alone ("C:")
    // names its root.
    const int root = filepath_root_kind(typed);
    if (!root) {
        error_box(dialog, ERROR_BAD_PATHNAME, raw.c_str());
        return;
    }
    if (root == 1 && n == 2) typed[n++] = L'\\', typed[n] = 0;
    const DWORD a = GetFileAttributesW(typed);
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        error_box(dialog, e ? e : ERROR_PATH_NOT_FOUND, typed);
        return;
    }
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        error_box(dialog, ERROR_DIRECTORY, typed);
        return;
    }
    if (!tree_go(dialog, v, typed)) error_box(dialog, ERROR_PATH_NOT_FOUND, typed);
}

INT_PTR CALLBACK viewer_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* v = reinterpret_cast<Viewer*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        v = reinterpret_cast<Viewer*>(lp);
        v->dialog = dialog;
        tree_viewer = v;
        fv_queue_window_set(dialog, GetDlgItem(dialog, FV_ID_TREE), GetDlgItem(dialog, FV_ID_BOOKMARKS));
        v->thumbs = thumb_owner_create(v);
        if (HWND path = GetDlgItem(dialog, FV_ID_PATH)) {
            SetPropW(path, k_path_proc, (HANDLE)GetWindowLongPtrW(path, GWLP_WNDPROC));
            SetWindowLongPtrW(path, GWLP_WNDPROC, (LONG_PTR)path_box_proc);
        }
        for (const SortMode& s : k_sorts)
            SendDlgItemMessageW(dialog, FV_ID_SORT, CB_ADDSTRING, 0, (LPARAM)tx(s.text, s.english));
        u32 sort_row = 0;
        for (u32 i = 0; i < NEV_COUNTOF(k_sorts); i++)
            if (k_sorts[i].tag == (u32)v->settings->sortmode) sort_row = i;
        SendDlgItemMessageW(dialog, FV_ID_SORT, CB_SETCURSEL, sort_row, 0);
        SendDlgItemMessageW(dialog, FV_ID_VIEW, CB_ADDSTRING, 0, (LPARAM)tx(Text_ViewThumbs, L"Thumbnails"));
        SendDlgItemMessageW(dialog, FV_ID_VIEW, CB_ADDSTRING, 0, (LPARAM)tx(Text_ViewDetails, L"Details"));
        SendDlgItemMessageW(dialog, FV_ID_VIEW, CB_SETCURSEL, (u32)v->settings->viewmode == FV_VIEW_DETAILS ? 1 : 0,
                            0);
        u32 filter_row = 0;
        for (u32 i = 0; i < v->type_count; i++) {
            wchar_t text[200];
            fv_type_text(&v->types[i], text, NEV_COUNTOF(text));
            SendDlgItemMessageW(dialog, FV_ID_FILTER, CB_ADDSTRING, 0, (LPARAM)text);
            if (v->types[i].tag == (u32)v->settings->extfltsel) filter_row = i;
        }
        SendDlgItemMessageW(dialog, FV_ID_FILTER, CB_SETCURSEL, filter_row, 0);
        filter_apply(dialog, v);
        if (v->mode == FV_MODE_SAVE) {
            for (u32 i = 0; i < fv_file_type_count; i++) {
                wchar_t text[100];
                fv_save_type_text(&fv_file_types[i], text, NEV_COUNTOF(text));
                SendDlgItemMessageW(dialog, FV_ID_TYPE, CB_ADDSTRING, 0, (LPARAM)text);
            }
            u32 type_row = 0;
            for (u32 i = 0; i < fv_file_type_count; i++)
                if (fv_file_types[i].tag == (u32)v->settings->ftypesel) type_row = i;
            SendDlgItemMessageW(dialog, FV_ID_TYPE, CB_SETCURSEL, type_row, 0);
            SendDlgItemMessageW(dialog, FV_ID_NAME, EM_LIMITTEXT, 256, 0);
            if (v->given[0]) name_from_path(dialog, v->given);
        }
        view_apply(dialog, v);
        // The lists report drags and right clicks, and take dropped files.
        {
            const int lists[] = {FV_ID_TREE, FV_ID_BOOKMARKS, FV_ID_FILES};
            for (int k = 0; k < 3; k++) {
                HWND box = GetDlgItem(dialog, lists[k]);
                fv_list_drag_attach(box, WM_FV_LIST);
                v->drops[k] = dragdrop_register(box, WM_FV_DROP);
            }
        }
        tab_show(dialog, v, false);
        layout(dialog, v);
        start(dialog, v);
        SetFocus(GetDlgItem(dialog, v->mode == FV_MODE_SAVE ? FV_ID_NAME : FV_ID_FILES));
        // The proposed name selected: a name typed at once replaces it.
        if (v->mode == FV_MODE_SAVE) SendDlgItemMessageW(dialog, FV_ID_NAME, EM_SETSEL, 0, -1);
        command_state(dialog, v);
        PostMessageW(dialog, WM_APP + 100, 0, 0);
        return FALSE;
    }
    case WM_FV_PATH_ENTER:
        if (v) path_go(dialog, v);
        return TRUE;
    case WMA_FILEVIEW_RESULTS:
        fv_results_drain();
        return TRUE;
    case WM_SETCURSOR:
        if (!fv_busy_cursor_shown() || LOWORD(lp) != HTCLIENT) return FALSE;
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case WM_FV_LIST:
        if (v) {
            HWND box = GetFocus();
            const int id = box ? GetDlgCtrlID(box) : 0;
            if (wp == FV_LIST_CONTEXT) {
                if (id == FV_ID_TREE) tree_menu(dialog, v, (LRESULT)lp);
                else if (id == FV_ID_BOOKMARKS) bookmark_menu(dialog, v, (LRESULT)lp);
                else if (id == FV_ID_FILES) files_menu(dialog, v, (LRESULT)lp);
            } else if (id == FV_ID_TREE || id == FV_ID_BOOKMARKS || id == FV_ID_FILES) {
                list_drag(dialog, v, box, (u32)wp, (LRESULT)lp);
            }
        }
        return TRUE;
    case WM_FV_DROP:
    case WM_FV_DROP + 1:
    case WM_FV_DROP + 2:
    case WM_FV_DROP + 3:
        if (v) {
            const LRESULT effect = drop_message(dialog, v, message, (HWND)wp, reinterpret_cast<const DropNotify*>(lp));
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, effect);
        }
        return TRUE;
    case WM_FV_THUMBS_DUE:
        if (v && v->thumbs_due) thumbs_request(dialog, v);
        return TRUE;
    case WM_APP + 100:
        // After the template's own placement: the one the user left.
        if (file_viewer_host.placement && file_viewer_host.placement->length == sizeof(WINDOWPLACEMENT)) {
            WINDOWPLACEMENT p = *file_viewer_host.placement;
            if (p.showCmd != SW_SHOWMAXIMIZED) p.showCmd = SW_SHOWNORMAL;
            SetWindowPlacement(dialog, &p);
        }
        return TRUE;
    case WM_SIZE:
        if (v) layout(dialog, v);
        return TRUE;
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {560, 360};
        return TRUE;
    case WM_MEASUREITEM: {
        auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        m->itemHeight = m->CtlID == FV_ID_TREE || m->CtlID == FV_ID_BOOKMARKS ? 18 : k_detail_row;
        return TRUE;
    }
    case WM_DRAWITEM:
        if (v) draw_row(v, reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case WM_CHARTOITEM: {
        // The file list holds no texts, so the list box leaves a typed
        // letter to us (and would take our 0 for the first row): the next
        // row whose name begins with it, in either case, round past the end.
        HWND box = (HWND)lp;
        if (!v || !v->shown || box != GetDlgItem(dialog, FV_ID_FILES)) return -1;
        const wchar_t typed = (wchar_t)(UINT_PTR)CharUpperW((LPWSTR)(UINT_PTR)LOWORD(wp));
        const i32 n = (i32)v->shown->row_count;
        const i32 caret = (i32)SendMessageW(box, LB_GETCARETINDEX, 0, 0);
        for (i32 k = 1; k <= n; k++) {
            const i32 row = ((caret < 0 ? -1 : caret) + k) % n;
            const FvFileItem* i = file_at(v, row);
            if (!i || !i->name || !i->name[0]) continue;
            if ((wchar_t)(UINT_PTR)CharUpperW((LPWSTR)(UINT_PTR)i->name[0]) == typed) return row;
        }
        return -2;
    }
    case WM_VKEYTOITEM: {
        if (!v) return -1;
        const WORD key = LOWORD(wp);
        HWND box = (HWND)lp;
        // The caret row in full: the message holds it in 16 bits.
        const LRESULT caret = SendMessageW(box, LB_GETCARETINDEX, 0, 0);
        if (box == GetDlgItem(dialog, FV_ID_BOOKMARKS)) {
            FvBookmark* b = fv_bookmark_at_row(box, caret);
            if ((key == VK_LEFT || key == VK_RIGHT) && b && b->first) {
                b->expanded = key == VK_RIGHT;
                bookmarks_flatten(dialog, v);
                return -2;
            }
            u32 c = 0;
            if (key == VK_DELETE) c = FV_CMD_DELETE;
            else if (key == 'N') c = FV_CMD_MKDIR;
            else if (key == VK_F2 || key == 'R') c = FV_CMD_RENAME;
            if (c) {
                if (bookmark_state(b) & (c == FV_CMD_MKDIR ? FV_STATE_NEW_FOLDER : FV_STATE_RENAME))
                    bookmark_command(dialog, v, b, c);
                return -2;
            }
            if (key == VK_F5) refresh_all(dialog, v);
            return key == VK_BACK || key == VK_F5 ? -2 : -1;
        }
        if (box == GetDlgItem(dialog, FV_ID_TREE)) {
            TreeNode* n = tree_node_at(box, caret);
            if ((key == VK_LEFT || key == VK_RIGHT) && n) {
                tree_expand(n, key == VK_RIGHT ? 1 : 0);
                if (key == VK_LEFT && inside(v->current, n) && v->current != n) tree_select(dialog, v, n);
                else tree_flatten(dialog, v);
                return -2;
            }
        }
        if (key == VK_BACK) {
            go_parent(dialog, v);
            return -2;
        }
        if (key == VK_DELETE) {
            if (box == GetDlgItem(dialog, FV_ID_TREE)) delete_node(dialog, v, tree_node_at(box, caret));
            else delete_selected(dialog, v);
            return -2;
        }
        if (key == VK_F2 || key == 'R') {
            if (box == GetDlgItem(dialog, FV_ID_FILES)) rename_files(dialog, v);
            else if (box == GetDlgItem(dialog, FV_ID_TREE)) node_rename(dialog, v, tree_node_at(box, caret));
            return -2;
        }
        if (key == 'N') {
            folder_new(dialog, v, box == GetDlgItem(dialog, FV_ID_TREE) ? tree_node_at(box, caret) : nullptr);
            return -2;
        }
        if (key == VK_F5) {
            refresh_all(dialog, v);
            return -2;
        }
        return -1;
    }
    case WM_COMMAND: {
        if (!v) return FALSE;
        const WORD id = LOWORD(wp), code = HIWORD(wp);
        switch (id) {
        case IDOK: {
            HWND focus = GetFocus();
            if (focus == GetDlgItem(dialog, FV_ID_PATH)) {
                path_go(dialog, v);
                return TRUE;
            }
            if (focus == GetDlgItem(dialog, FV_ID_TREE)) {
                files_load(dialog, v);
                return TRUE;
            }
            const std::vector<FvFileItem*> sel = selected(dialog, v);
            if (focus == GetDlgItem(dialog, FV_ID_FILES) && sel.size() == 1 && fv_item_is_folder(sel[0])) {
                open_folder(dialog, v, sel[0]);
                return TRUE;
            }
            const bool ok = v->mode == FV_MODE_OPEN ? accept_open(dialog, v) : accept_save(dialog, v);
            if (ok) {
                v->ending = true;
                EndDialog(dialog, 1);
            }
            return TRUE;
        }
        case IDCANCEL:
            v->ending = true;
            EndDialog(dialog, 2);
            return TRUE;
        case FV_ID_TREE:
            if (code == LBN_SELCHANGE) {
                HWND box = GetDlgItem(dialog, FV_ID_TREE);
                TreeNode* n = tree_node_at(box, SendMessageW(box, LB_GETCURSEL, 0, 0));
                if (n && n != v->current) {
                    v->current = tree_current = n;
                    path_box_update(dialog, v);
                    files_load(dialog, v);
                }
            } else if (code == LBN_DBLCLK) {
                HWND box = GetDlgItem(dialog, FV_ID_TREE);
                if (TreeNode* n = tree_node_at(box, SendMessageW(box, LB_GETCURSEL, 0, 0))) {
                    tree_expand(n, -1);
                    tree_flatten(dialog, v);
                }
            }
            return TRUE;
        case FV_ID_TREE_LABEL:
        case FV_ID_BOOKMARKS_TAB:
            if (code == BN_CLICKED) tab_show(dialog, v, id == FV_ID_BOOKMARKS_TAB);
            return TRUE;
        case FV_ID_BOOKMARKS: {
            HWND box = GetDlgItem(dialog, FV_ID_BOOKMARKS);
            FvBookmark* b = fv_bookmark_at_row(box, SendMessageW(box, LB_GETCURSEL, 0, 0));
            if (code == LBN_SELCHANGE && b && b != v->bookmark) bookmark_open(dialog, v, b);
            else if (code == LBN_DBLCLK && b && b->first) {
                b->expanded = !b->expanded;
                bookmarks_flatten(dialog, v);
            }
            return TRUE;
        }
        case FV_ID_ADD_BOOKMARK: bookmark_add(dialog, v, v->current); return TRUE;
        case FV_ID_FILES:
            if (code == LBN_SELCHANGE) {
                HWND box = GetDlgItem(dialog, FV_ID_FILES);
                FvFileItem* i = file_at(v, SendMessageW(box, LB_GETCARETINDEX, 0, 0));
                if (i) status_set(dialog, i->path);
                if (i && v->mode == FV_MODE_SAVE && i->kind == FV_KIND_FILE &&
                    SendMessageW(box, LB_GETSEL, i->display_index, 0) > 0)
                    name_from_path(dialog, i->path);
                command_state(dialog, v);
            } else if (code == LBN_DBLCLK) {
                HWND box = GetDlgItem(dialog, FV_ID_FILES);
                FvFileItem* i = file_at(v, SendMessageW(box, LB_GETCARETINDEX, 0, 0));
                if (i && fv_item_is_folder(i)) open_folder(dialog, v, i);
                else if (i) SendMessageW(dialog, WM_COMMAND, IDOK, 0);
            } else if (code == LBN_SETFOCUS || code == LBN_KILLFOCUS) {
                command_state(dialog, v);
            }
            return TRUE;
        case FV_ID_PATH:
            // A path is typed over the one shown.
            if (code == EN_SETFOCUS) PostMessageW(GetDlgItem(dialog, FV_ID_PATH), EM_SETSEL, 0, -1);
            return TRUE;
        case FV_ID_NAME:
            if (code == EN_CHANGE) {
                name_edit_drop_denied(dialog, FV_ID_NAME);
                command_state(dialog, v);
            }
            return TRUE;
        case FV_ID_SORT:
            if (code == CBN_SELCHANGE) {
                const LRESULT row = SendDlgItemMessageW(dialog, FV_ID_SORT, CB_GETCURSEL, 0, 0);
                if (row >= 0 && row < (LRESULT)NEV_COUNTOF(k_sorts)) v->settings->sortmode = (i32)k_sorts[row].tag;
                if (v->shown) v->shown->top_row = 0;
                files_load(dialog, v);
            }
            return TRUE;
        case FV_ID_VIEW:
            if (code == CBN_SELCHANGE) {
                const LRESULT row = SendDlgItemMessageW(dialog, FV_ID_VIEW, CB_GETCURSEL, 0, 0);
                v->settings->viewmode = (i32)(row == 1 ? FV_VIEW_DETAILS : FV_VIEW_THUMBS);
                view_apply(dialog, v);
            }
            return TRUE;
        case FV_ID_FILTER:
            if (code == CBN_SELCHANGE) {
                filter_apply(dialog, v);
                files_show(dialog, v, v->shown);
                command_state(dialog, v);
            }
            return TRUE;
        case FV_ID_PARENT: go_parent(dialog, v); return TRUE;
        case FV_ID_REFRESH: refresh_all(dialog, v); return TRUE;
        case FV_ID_NEW_FOLDER:
            if (v->bookmarks_shown && GetFocus() != GetDlgItem(dialog, FV_ID_FILES))
                bookmark_command(dialog, v, v->bookmark ? v->bookmark : fv_bookmark_root, FV_CMD_MKDIR);
            else folder_new(dialog, v);
            return TRUE;
        case FV_ID_RENAME:
        case FV_ID_DELETE: {
            // The list's selection when it was the last to have the focus.
            HWND files = GetDlgItem(dialog, FV_ID_FILES);
            if (v->bookmarks_shown && GetFocus() != files && v->bookmark) {
                bookmark_command(dialog, v, v->bookmark, id == FV_ID_DELETE ? FV_CMD_DELETE : FV_CMD_RENAME);
                return TRUE;
            }
            if (!selected(dialog, v).empty()) SetFocus(files);
            if (id == FV_ID_DELETE) delete_selected(dialog, v);
            else if (GetFocus() == files) rename_files(dialog, v);
            return TRUE;
        }
        }
        return FALSE;
    }
    case WM_DESTROY:
        if (v) {
            // A listing still running stops; its result is dropped here.
            fv_queues_abort();
            fv_queue_window_set(nullptr, nullptr);
            tree_viewer = nullptr;
            // Late pictures find no viewer; the entries they hold stay theirs.
            thumb_owner_close(&v->thumbs);
            const int lists[] = {FV_ID_TREE, FV_ID_BOOKMARKS, FV_ID_FILES};
            for (int k = 0; k < 3; k++) dragdrop_revoke(GetDlgItem(dialog, lists[k]), v->drops[k]);
            drop_state = DropState{};
            fv_bookmarks_renumber(fv_bookmark_root);
            v->dialog = nullptr;
        }
        if (v && file_viewer_host.placement) {
            WINDOWPLACEMENT p = {sizeof p};
            if (GetWindowPlacement(dialog, &p)) *file_viewer_host.placement = p;
        }
        return FALSE;
    }
    return FALSE;
}

// ---------------------------------------------------------------------------
// Name dialogs.

enum : WORD { ID_NAME_EDIT = 300, ID_NAME_LABEL = 301, ID_NAME_FIXED = 302 };

struct NameState {
    wchar_t* name;
    const wchar_t* empty_error;
};

INT_PTR CALLBACK name_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* s = reinterpret_cast<NameState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        s = reinterpret_cast<NameState*>(lp);
        SendDlgItemMessageW(dialog, ID_NAME_EDIT, EM_LIMITTEXT, 256, 0);
        SetDlgItemTextW(dialog, ID_NAME_EDIT, s->name);
        SetFocus(GetDlgItem(dialog, ID_NAME_EDIT));
        SendDlgItemMessageW(dialog, ID_NAME_EDIT, EM_SETSEL, 0, -1);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case ID_NAME_EDIT:
            if (HIWORD(wp) == EN_CHANGE) {
                name_edit_drop_denied(dialog, ID_NAME_EDIT);
            }
            return TRUE;
        case IDOK: {
            wchar_t name[260] = {};
            GetDlgItemTextW(dialog, ID_NAME_EDIT, name, 260);
            bool blank = true;
            for (const wchar_t* c = name; *c; c++)
                if (*c != L' ') blank = false;
            if (blank) {
                err_message_box(dialog, s->empty_error, nullptr, MB_OK | MB_ICONERROR);
                return TRUE;
            }
            wsb_copy(s->name, 257, name);
            EndDialog(dialog, 1);
            return TRUE;
        }
        case IDCANCEL: EndDialog(dialog, 2); return TRUE;
        }
        break;
    }
    return FALSE;
}

} // namespace

void fv_name_edit_drop_denied(HWND dialog, int id) { name_edit_drop_denied(dialog, id); }

const wchar_t* fv_file_row_name(HWND viewer, u32 row)
{
    // The viewer is modal: one is open at a time.
    Viewer* v = tree_viewer;
    const FvFileItem* i = v && viewer && v->dialog == viewer ? file_at(v, (LRESULT)row) : nullptr;
    return i ? i->name : nullptr;
}

bool fv_name_has_denied(const wchar_t* text)
{
    for (; *text; text++)
        if (wcschr(k_denied, *text)) return true;
    return false;
}

int fv_name_dialog(HWND owner, const wchar_t* title, const wchar_t* label, const wchar_t* label_text,
                   const wchar_t* empty_error, wchar_t* name)
{
    NameState s = {name, empty_error};
    const short top = label ? 18 : 0;
    DialogTemplate t(title, 260, (short)(52 + top));
    if (label) {
        t.add(L"STATIC", label, ID_NAME_LABEL, SS_LEFT, 8, 9, 50, 10);
        t.add(L"EDIT", label_text ? label_text : L"", 0xFFFF, ES_READONLY | ES_AUTOHSCROLL | WS_BORDER, 60, 7, 192, 13);
    }
    t.add(L"STATIC", text_or(Text_NameRow, L"Name :"), 0xFFFF, SS_LEFT, 8, (short)(9 + top), 50, 10);
    t.add(L"EDIT", L"", ID_NAME_EDIT, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 60, (short)(7 + top), 192, 13);
    t.add(L"STATIC", L"", 0xFFFF, SS_ETCHEDHORZ, 8, (short)(26 + top), 244, 1);
    t.add(L"BUTTON", text_or(0, L"OK"), IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 146, (short)(32 + top), 50, 14);
    t.add(L"BUTTON", text_or(0, L"Cancel"), IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 202, (short)(32 + top), 50, 14);
    const INT_PTR r = dlgtemplate_run(owner, t, name_proc, (LPARAM)&s);
    return r == 1 ? 1 : 2;
}

int fv_file_rename_dialog(HWND owner, const wchar_t* extension, wchar_t* name)
{
    NameState s = {name, text_or(Text_NameEmpty, L"Filename is not inputted.")};
    DialogTemplate t(text_or(Text_RenameFile, L"Rename File"), 300, 52);
    t.add(L"STATIC", text_or(Text_FilenameRow, L"Filename :"), 0xFFFF, SS_LEFT, 8, 9, 40, 10);
    t.add(L"EDIT", L"", ID_NAME_EDIT, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 50, 7, 140, 13);
    t.add(L"STATIC", text_or(Text_ExtensionRow, L"Extension :"), 0xFFFF, SS_LEFT, 196, 9, 42, 10);
    t.add(L"EDIT", extension, ID_NAME_FIXED, ES_READONLY | WS_BORDER, 240, 7, 52, 13);
    t.add(L"STATIC", L"", 0xFFFF, SS_ETCHEDHORZ, 8, 26, 284, 1);
    t.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 186, 32, 50, 14);
    t.add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 242, 32, 50, 14);
    const INT_PTR r = dlgtemplate_run(owner, t, name_proc, (LPARAM)&s);
    return r == 1 ? 1 : 2;
}

int file_viewer_run(HWND owner, u32 mode, FvModeSettings* settings, const wchar_t* title, const wchar_t* given,
                    bool honour_given, PathList* out, wchar_t* path)
{
    fv_mode_load(settings);
    auto* v = static_cast<Viewer*>(mem_alloc_zero(sizeof(Viewer)));
    if (!v) return 2;
    v->mode = mode;
    v->settings = settings;
    v->types = mode == FV_MODE_OPEN ? fv_open_types : fv_save_types;
    v->type_count = mode == FV_MODE_OPEN ? fv_open_type_count : fv_save_type_count;
    wsb_copy(v->given, FV_PATH_MAX + 1, given ? given : L"");
    v->honour_given = honour_given;
    v->out = out;
    v->result_path = path;
    v->readable = fv_ext_set_create(fv_readable_exts);
    wchar_t home[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, home) == S_OK) wsb_copy(v->home, FV_PATH_MAX + 1, home);
    v->root = tree_build(v->home);
    int r = 2;
    if (v->readable && v->root) {
        DialogTemplate t(title, 480, 300);
        t.add_style(WS_THICKFRAME | WS_MAXIMIZEBOX);
        t.add(L"STATIC", text_or(Text_Path, L"Path"), FV_ID_PATH_LABEL, SS_LEFT, 0, 0, 1, 1);
        t.add(L"EDIT", L"", FV_ID_PATH, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 0, 1, 1);
        t.add(L"BUTTON", text_or(Text_Folders, L"Folder Tree"), FV_ID_TREE_LABEL,
              BS_AUTORADIOBUTTON | BS_PUSHLIKE | WS_GROUP | WS_TABSTOP, 0, 0, 1, 1);
        t.add(L"BUTTON", text_or(Text_Bookmarks, L"Bookmark Tree"), FV_ID_BOOKMARKS_TAB,
              BS_AUTORADIOBUTTON | BS_PUSHLIKE, 0, 0, 1, 1);
        t.add(L"LISTBOX", L"", FV_ID_TREE,
              WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT |
                  LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_WANTKEYBOARDINPUT,
              0, 0, 1, 1);
        t.add(L"LISTBOX", L"", FV_ID_BOOKMARKS,
              WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED |
                  LBS_HASSTRINGS | LBS_WANTKEYBOARDINPUT,
              0, 0, 1, 1);
        t.add(L"BUTTON", L"Up", FV_ID_PARENT, BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 1, 1);
        t.add(L"BUTTON", L"Refresh", FV_ID_REFRESH, BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 1, 1);
        t.add(L"BUTTON", text_or(Text_MkDir, L"Create New Folder"), FV_ID_NEW_FOLDER, BS_PUSHBUTTON | WS_TABSTOP, 0, 0,
              1, 1);
        t.add(L"BUTTON", text_or(Text_Rename, L"Rename"), FV_ID_RENAME, BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 1, 1);
        t.add(L"BUTTON", text_or(Text_Delete, L"Delete"), FV_ID_DELETE, BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 1, 1);
        t.add(L"BUTTON", text_or(Text_AddToBookmark, L"Add To Bookmark"), FV_ID_ADD_BOOKMARK,
              BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 1, 1);
        t.add(L"STATIC", text_or(Text_View, L"View"), FV_ID_VIEW_LABEL, SS_LEFT, 0, 0, 1, 1);
        t.add(L"COMBOBOX", L"", FV_ID_VIEW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 0, 1, 60);
        t.add(L"STATIC", text_or(Text_Sort, L"Sort"), FV_ID_SORT_LABEL, SS_LEFT, 0, 0, 1, 1);
        t.add(L"COMBOBOX", L"", FV_ID_SORT, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 0, 1, 60);
        t.add(L"STATIC", text_or(Text_TypeFilter, L"Type Filter"), FV_ID_FILTER_LABEL, SS_LEFT, 0, 0, 1, 1);
        t.add(L"COMBOBOX", L"", FV_ID_FILTER, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 0, 1, 100);
        t.add(L"LISTBOX", L"", FV_ID_FILES,
              WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED |
                  LBS_NODATA | LBS_EXTENDEDSEL | LBS_WANTKEYBOARDINPUT,
              0, 0, 1, 1);
        if (mode == FV_MODE_SAVE) {
            t.add(L"STATIC", text_or(Text_FileName, L"Filename"), FV_ID_NAME_LABEL, SS_LEFT, 0, 0, 1, 1);
            t.add(L"EDIT", L"", FV_ID_NAME, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 0, 1, 1);
            t.add(L"STATIC", text_or(Text_FileType, L"File Type"), FV_ID_TYPE_LABEL, SS_LEFT, 0, 0, 1, 1);
            t.add(L"COMBOBOX", L"", FV_ID_TYPE, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 0, 1, 100);
        }
        t.add(L"STATIC", L"", FV_ID_STATUS, SS_LEFT | SS_PATHELLIPSIS, 0, 0, 1, 1);
        t.add(L"BUTTON", mode == FV_MODE_OPEN ? text_or(Text_Open, L"Open") : text_or(Text_Save, L"Save"), IDOK,
              BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 0, 1, 1);
        t.add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 1, 1);
        r = dlgtemplate_run(owner, t, viewer_proc, (LPARAM)v) == 1 ? 1 : 2;
        // The folder shown is where the next run of the mode starts.
        if (v->here) {
            fv_location_release(&settings->last);
            settings->last = fv_location_retain(v->here);
        }
    }
    tree_current = nullptr;
    fv_files_cache_clear(&v->cache);
    fv_ext_set_release(&v->readable);
    fv_ext_set_release(&v->filter);
    if (v->root) {
        node_free_children(v->root);
        mem_free(v->root);
    }
    fv_location_release(&v->here);
    fv_location_release(&v->nav);
    mem_free(v);
    return r;
}
