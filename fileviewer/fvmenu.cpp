#include "fileviewer/fvmenu.h"

#include "fileviewer/fvmodel.h"
#include "foundation/err.h"
#include "foundation/filepath.h"
#include "foundation/wsb.h"
#include "toolkit/menu.h"
#include "toolkit/menupopup.h"
#include "toolkit/wininfo.h"

#include <shlobj.h>
#include <wchar.h>

#include <algorithm>

namespace {

// The room the shell's path lists may take (the thread scratch buffer of
// 256 KB in characters).
constexpr size_t k_list_chars = 0x40000 / sizeof(wchar_t);

constexpr MenuItemEntry entry(u32 id, bool on) { return MenuItemEntry{on ? 0u : MENU_ENTRY_DISABLED, id, 0}; }
constexpr MenuItemEntry k_separator = {MENU_ENTRY_SEPARATOR, 0, 0};
constexpr MenuItemEntry k_end = {MENU_ENTRY_END, 0, 0};

// The skinned menu of the viewer's owner (a framework window); without one
// the system's.
u32 menu_run(HWND dialog, const MenuItemEntry* table)
{
    HWND owner = GetWindow(dialog, GW_OWNER);
    const WININFO* info = owner ? win_info(owner) : nullptr;
    HMENU menu = menu_create(info ? info->ui_context : nullptr, table, nullptr, true);
    if (!menu) return 0;
    POINT p;
    GetCursorPos(&p);
    u32 chosen;
    if (info) chosen = (u32)menu_track_popup(owner, menu, &p, MENU_NO_POST | MENU_RETURN_ID);
    else chosen = (u32)TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY, p.x, p.y, dialog, nullptr);
    DestroyMenu(menu);
    return chosen == FV_CMD_CANCEL ? 0 : chosen;
}

WNDPROC list_proc_old(HWND list) { return reinterpret_cast<WNDPROC>(GetPropW(list, L"nev.fv.listproc")); }

struct ListDrag {
    UINT message;
    POINT at;
    LRESULT row;
    UINT button; // 0 none, 1 left, 2 right
    bool dragged;
};

LRESULT CALLBACK list_proc(HWND list, UINT m, WPARAM wp, LPARAM lp)
{
    WNDPROC old = list_proc_old(list);
    auto* d = static_cast<ListDrag*>(GetPropW(list, L"nev.fv.listdrag"));
    if (m >= FV_DROP_BASE && m <= FV_DROP_BASE + 3) return SendMessageW(GetParent(list), m, (WPARAM)list, lp);
    switch (m) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (d) {
            d->at = {(short)LOWORD(lp), (short)HIWORD(lp)};
            d->row = fv_list_row_at(list, d->at);
            d->button = m == WM_LBUTTONDOWN ? 1 : 2;
            d->dragged = false;
        }
        if (m == WM_RBUTTONDOWN) {
            SetFocus(list);
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
        if (d && d->button && !d->dragged && d->row >= 0) {
            const bool held = d->button == 1 ? (wp & MK_LBUTTON) != 0 : (wp & MK_RBUTTON) != 0;
            const int dx = (short)LOWORD(lp) - d->at.x, dy = (short)HIWORD(lp) - d->at.y;
            if (!held) {
                d->button = 0;
            } else if (abs(dx) > GetSystemMetrics(SM_CXDRAG) || abs(dy) > GetSystemMetrics(SM_CYDRAG)) {
                d->dragged = true;
                const UINT button = d->button;
                d->button = 0;
                // The list's own tracking of the press ends here.
                if (GetCapture() == list) ReleaseCapture();
                SendMessageW(GetParent(list), d->message, button == 1 ? FV_LIST_DRAG_LEFT : FV_LIST_DRAG_RIGHT,
                             d->row);
                return 0;
            }
        }
        break;
    case WM_RBUTTONUP:
        if (d && d->button == 2 && !d->dragged) {
            d->button = 0;
            const POINT p = {(short)LOWORD(lp), (short)HIWORD(lp)};
            const LRESULT row = fv_list_row_at(list, p);
            if (row == d->row) SendMessageW(GetParent(list), d->message, FV_LIST_CONTEXT, row);
            return 0;
        }
        break;
    case WM_LBUTTONUP:
        if (d) d->button = 0;
        break;
    case WM_CAPTURECHANGED:
        if (d && d->button == 2) d->button = 0;
        break;
    case WM_NCDESTROY:
        SetWindowLongPtrW(list, GWLP_WNDPROC, (LONG_PTR)old);
        RemovePropW(list, L"nev.fv.listproc");
        RemovePropW(list, L"nev.fv.listdrag");
        delete d;
        break;
    }
    return CallWindowProcW(old, list, m, wp, lp);
}

} // namespace

u32 fs_item_attrs(const wchar_t* path)
{
    const DWORD a = GetFileAttributesW(path);
    if (a == INVALID_FILE_ATTRIBUTES) return 0;
    u32 s = SFGAO_FILESYSTEM | SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;
    if (a & FILE_ATTRIBUTE_DIRECTORY) s |= SFGAO_FOLDER | SFGAO_DROPTARGET;
    return s;
}

u32 fv_menu_tree(HWND dialog, u32 state, bool busy)
{
    const bool on = !busy;
    const MenuItemEntry table[] = {entry(FV_CMD_CANCEL, true),
                                   k_separator,
                                   entry(FV_CMD_MKDIR, on && (state & FV_STATE_NEW_FOLDER)),
                                   k_separator,
                                   entry(FV_CMD_DELETE, on && (state & FV_STATE_DELETE)),
                                   entry(FV_CMD_RENAME, on && (state & FV_STATE_RENAME)),
                                   k_separator,
                                   entry(FV_CMD_ADD_BOOKMARK, on && (state & FV_STATE_ADD_BOOKMARK)),
                                   k_end};
    return menu_run(dialog, table);
}

u32 fv_menu_files(HWND dialog, u32 state, bool thumb, bool busy)
{
    const bool on = !busy;
    const MenuItemEntry table[] = {entry(FV_CMD_CANCEL, true),
                                   k_separator,
                                   entry(FV_CMD_MKDIR, on && (state & FV_STATE_NEW_FOLDER)),
                                   k_separator,
                                   entry(FV_CMD_DELETE, on && (state & FV_STATE_DELETE)),
                                   entry(FV_CMD_RENAME, on && (state & FV_STATE_RENAME)),
                                   k_separator,
                                   entry(FV_CMD_UPDATE_THUMB, on && thumb),
                                   entry(FV_CMD_UPDATE_ALL_THUMBS, on),
                                   k_end};
    return menu_run(dialog, table);
}

u32 fv_menu_drop(HWND dialog, u32 effects)
{
    const MenuItemEntry table[] = {entry(FV_CMD_CANCEL, true), k_separator,
                                   entry(FV_CMD_COPY_HERE, (effects & FV_EFFECT_COPY) != 0),
                                   entry(FV_CMD_MOVE_HERE, (effects & FV_EFFECT_MOVE) != 0), k_end};
    return menu_run(dialog, table);
}

u32 fv_drop_choice(u32 keys)
{
    if (keys & MK_RBUTTON) return FV_EFFECT_COPY | FV_EFFECT_MOVE;
    if (!(keys & MK_LBUTTON)) return 0;
    if (keys & MK_CONTROL) return (keys & MK_SHIFT) ? 0u : (u32)FV_EFFECT_COPY;
    return FV_EFFECT_MOVE;
}

u32 fv_drop_effect(u32 choice, u32 data_attrs, u32 target_attrs, bool covers_target, bool in_target)
{
    if (!(data_attrs & SFGAO_FILESYSTEM) || covers_target) return 0;
    if ((target_attrs & (SFGAO_FILESYSTEM | SFGAO_DROPTARGET)) != (SFGAO_FILESYSTEM | SFGAO_DROPTARGET)) return 0;
    u32 e = choice;
    if (!(data_attrs & SFGAO_CANCOPY)) e &= ~FV_EFFECT_COPY;
    if (!(data_attrs & SFGAO_CANMOVE) || in_target) e &= ~FV_EFFECT_MOVE;
    return e;
}

std::vector<std::wstring> fv_drop_paths(HDROP drop)
{
    std::vector<std::wstring> out;
    if (!drop) return out;
    const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < n; i++) {
        const UINT len = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring p(len + 1, 0);
        DragQueryFileW(drop, i, &p[0], len + 1);
        p.resize(len);
        if (!p.empty()) out.push_back(p);
    }
    return out;
}

u32 fv_drop_attrs(const std::vector<std::wstring>& paths)
{
    if (paths.empty()) return 0;
    u32 attrs = 0x60000177u;
    for (const std::wstring& p : paths) {
        // Shell items without a file-system path ("::{...}") are not files.
        if (p.compare(0, 2, L"::") == 0) return 0;
        SHFILEINFOW info = {};
        info.dwAttributes = 0x60000177u;
        u32 got = SHGetFileInfoW(p.c_str(), 0, &info, sizeof info, SHGFI_ATTRIBUTES | SHGFI_ATTR_SPECIFIED)
                      ? info.dwAttributes
                      : 0;
        // Wine's shell gives files of the disk no attributes (seen: 0 for
        // every path); the file system's own answer stands in for it.
        if (!(got & SFGAO_FILESYSTEM)) got = fs_item_attrs(p.c_str());
        if (!got) return 0;
        attrs &= got;
    }
    return attrs;
}

std::vector<wchar_t> fv_path_list(const std::vector<std::wstring>& paths)
{
    std::vector<wchar_t> list;
    size_t n = 1;
    for (const std::wstring& p : paths) n += p.size() + 1;
    if (paths.empty() || n > k_list_chars) return list;
    list.reserve(n);
    for (const std::wstring& p : paths) list.insert(list.end(), p.c_str(), p.c_str() + p.size() + 1);
    list.push_back(0);
    return list;
}

std::wstring fv_drop_target(const std::wstring& folder)
{
    const int root = filepath_root_kind(folder.c_str());
    if (root == 1) return folder.size() == 2 ? folder + L"\\" : folder;
    return root == 2 ? folder : L"";
}

std::wstring fv_parent_of(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos) return L"";
    // A drive's root keeps its backslash.
    return slash == 2 && path[1] == L':' ? path.substr(0, 3) : path.substr(0, slash);
}

namespace {

// Whether two files of one size hold the same bytes.
bool same_bytes(const std::wstring& a, const std::wstring& b)
{
    const auto open = [](const std::wstring& p) {
        return CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    };
    HANDLE ha = open(a), hb = open(b);
    bool same = ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE;
    std::vector<char> x(1 << 16), y(1 << 16);
    while (same) {
        DWORD na = 0, nb = 0;
        if (!ReadFile(ha, x.data(), (DWORD)x.size(), &na, nullptr) ||
            !ReadFile(hb, y.data(), (DWORD)y.size(), &nb, nullptr) || na != nb)
            same = false;
        else if (!na) break;
        else same = !memcmp(x.data(), y.data(), na);
    }
    if (ha != INVALID_HANDLE_VALUE) CloseHandle(ha);
    if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
    return same;
}

// Whether the copy holds what the source holds: the same names (letter
// case and all: on a Linux disk "A.txt" and "a.txt" are two files, which a
// copy may have written to one), the same files (size, and the time of the
// last write the copy keeps, or else the bytes: a file written to after it
// was copied differs) and folders all the way down. Only then may a move
// remove the source. A link in the source is never taken for its target:
// removing the source would remove what it points at, outside the move.
bool same_tree(const std::wstring& from, const std::wstring& to, int depth = 0)
{
    WIN32_FILE_ATTRIBUTE_DATA a = {}, b = {};
    if (!GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &a) ||
        !GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &b))
        return false;
    if (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    const bool folder = a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (folder != ((b.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) return false;
    if (!folder)
        return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
               (!CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) || same_bytes(from, to));
    if (depth > 64) return false;
    WIN32_FIND_DATAW f;
    std::vector<std::wstring> copied;
    HANDLE h = FindFirstFileW((to + L"\\*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE) return false;
    do copied.push_back(f.cFileName);
    while (FindNextFileW(h, &f));
    FindClose(h);
    std::sort(copied.begin(), copied.end());
    h = FindFirstFileW((from + L"\\*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool same = true;
    do {
        if (!wcscmp(f.cFileName, L".") || !wcscmp(f.cFileName, L"..")) continue;
        same = std::binary_search(copied.begin(), copied.end(), std::wstring(f.cFileName)) &&
               same_tree(from + L"\\" + f.cFileName, to + L"\\" + f.cFileName, depth + 1);
    } while (same && FindNextFileW(h, &f));
    // A listing cut short by an error is no proof of a whole copy.
    if (same && GetLastError() != ERROR_NO_MORE_FILES) same = false;
    FindClose(h);
    return same;
}

} // namespace

bool fv_copy_move(HWND dialog, const std::vector<std::wstring>& paths, const wchar_t* folder, bool move)
{
    std::vector<wchar_t> from = fv_path_list(paths);
    const std::wstring place = fv_drop_target(folder ? folder : L"");
    if (from.empty() || place.empty()) return false;
    const wchar_t* target = place.c_str();
    std::vector<std::wstring> folders;
    for (const std::wstring& p : paths) {
        const std::wstring f = fv_parent_of(p);
        if (std::none_of(folders.begin(), folders.end(), [&](const std::wstring& k) { return !_wcsicmp(k.c_str(), f.c_str()); }))
            folders.push_back(f);
    }
    bool into_source = false;
    for (const std::wstring& f : folders) into_source = into_source || !_wcsicmp(f.c_str(), target);
    SHFILEOPSTRUCTW op = {};
    op.hwnd = dialog;
    op.wFunc = move ? FO_MOVE : FO_COPY;
    op.pFrom = from.data();
    op.fFlags = FOF_ALLOWUNDO;
    std::vector<wchar_t> to;
    // A copy into the files' own folder, or files of several folders that may
    // share names, gets new names instead of replacing. Wine's shell ignores
    // FOF_RENAMEONCOLLISION and offers to replace the file (with itself, in
    // its own folder), so every file is given its free name here.
    if (folders.size() > 1 || (!move && into_source)) {
        const std::vector<std::wstring> names = fv_free_names(paths, target);
        to = fv_path_list(names);
        if (to.empty()) return false;
        op.fFlags |= FOF_RENAMEONCOLLISION | FOF_MULTIDESTFILES;
    } else {
        to.assign(target, target + wcslen(target) + 1);
        to.push_back(0);
    }
    op.pTo = to.data();
    // Where each file is to end up.
    std::vector<std::wstring> dest;
    if (op.fFlags & FOF_MULTIDESTFILES) {
        for (const wchar_t* t = to.data(); *t; t += wcslen(t) + 1) dest.push_back(t);
    } else {
        std::wstring f = target;
        if (!f.empty() && f.back() == L'\\') f.pop_back();
        for (const std::wstring& p : paths) dest.push_back(f + L"\\" + p.substr(p.find_last_of(L'\\') + 1));
    }
    const auto exists = [](const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; };
    // A place taken before is the user's answer to the shell's question
    // about replacing it, not a failure.
    std::vector<bool> taken_before;
    for (const std::wstring& d : dest) taken_before.push_back(exists(d));
    // The viewer takes no input while the shell works.
    EnableWindow(dialog, FALSE);
    int r = SHFileOperationW(&op);
    const bool aborted = op.fAnyOperationsAborted != 0;
    // Wine's shell moves by renaming only: across devices each file stays
    // where it was and nothing is said. A file the move left (its source
    // still there, nothing at its place) is copied and, once its copy is
    // there, removed from its folder, which is what a move across drives is.
    std::vector<size_t> left;
    if (move && !aborted)
        for (size_t k = 0; k < paths.size() && k < dest.size(); k++)
            if (exists(paths[k]) && !exists(dest[k])) left.push_back(k);
    if (!left.empty()) {
        std::vector<std::wstring> from_left, to_left;
        for (size_t k : left) from_left.push_back(paths[k]), to_left.push_back(dest[k]);
        std::vector<wchar_t> f = fv_path_list(from_left), t = fv_path_list(to_left);
        SHFILEOPSTRUCTW copy = {};
        copy.hwnd = dialog;
        copy.wFunc = FO_COPY;
        copy.pFrom = f.data();
        copy.pTo = t.data();
        copy.fFlags = FOF_MULTIDESTFILES | FOF_NOCONFIRMMKDIR;
        r = f.empty() || t.empty() ? ERROR_BUFFER_OVERFLOW : SHFileOperationW(&copy);
        if (!r && !copy.fAnyOperationsAborted) {
            std::vector<std::wstring> copied;
            for (size_t k : left)
                if (same_tree(paths[k], dest[k])) copied.push_back(paths[k]);
            std::vector<wchar_t> d = fv_path_list(copied);
            if (!d.empty()) {
                SHFILEOPSTRUCTW del = {};
                del.hwnd = dialog;
                del.wFunc = FO_DELETE;
                del.pFrom = d.data();
                del.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
                SHFileOperationW(&del);
            }
        }
    }
    EnableWindow(dialog, TRUE);
    SetActiveWindow(dialog);
    // What is still not where it was to go is said, by name (the disk is as
    // the operation left it; the lists show it after the refresh).
    if (!aborted) {
        // A move onto a name the target had is not done either while its
        // source is still there (Wine's shell neither replaces nor merges
        // it, and says nothing).
        std::wstring missing;
        u32 count = 0;
        bool taken = false;
        for (size_t k = 0; k < paths.size() && k < dest.size(); k++)
            if ((!taken_before[k] && !exists(dest[k])) || (move && exists(paths[k]))) {
                taken = taken || taken_before[k];
                if (count++ < 10) missing += L"\n- " + paths[k];
            }
        if (count) {
            wchar_t why[400];
            const u32 code = r          ? (u32)r
                             : taken    ? (u32)ERROR_ALREADY_EXISTS
                             : move     ? (u32)ERROR_NOT_SAME_DEVICE
                                        : (u32)ERROR_CANNOT_COPY;
            if (!err_code_text(code, nullptr, why, NEV_COUNTOF(why))) wsb_format(why, NEV_COUNTOF(why), L"Error %u", code);
            const std::wstring text = std::wstring(why) + missing;
            err_message_box(dialog, text.c_str(), nullptr, MB_OK | MB_ICONERROR);
        }
    }
    return true;
}

std::vector<std::wstring> fv_free_names(const std::vector<std::wstring>& paths, const wchar_t* target)
{
    std::vector<std::wstring> out;
    const auto taken = [&](const std::wstring& p) {
        if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        for (const std::wstring& o : out)
            if (!_wcsicmp(o.c_str(), p.c_str())) return true;
        return false;
    };
    std::wstring folder = target;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    for (const std::wstring& p : paths) {
        const std::wstring name = p.substr(p.find_last_of(L'\\') + 1);
        // "name (2).ext": the number before the extension; a folder's whole
        // name is the stem.
        const DWORD a = GetFileAttributesW(p.c_str());
        const size_t dot = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? std::wstring::npos
                                                                                           : name.find_last_of(L'.');
        const std::wstring stem = dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
        const std::wstring ext = dot == std::wstring::npos || dot == 0 ? L"" : name.substr(dot);
        std::wstring to = folder + L"\\" + name;
        for (u32 n = 2; taken(to) && n < 10000; n++) to = folder + L"\\" + stem + L" (" + std::to_wstring(n) + L")" + ext;
        out.push_back(to);
    }
    return out;
}

void fv_list_drag_attach(HWND list, UINT message)
{
    if (!list || GetPropW(list, L"nev.fv.listproc")) return;
    auto* d = new (std::nothrow) ListDrag{message, {}, -1, 0, false};
    if (!d) return;
    SetPropW(list, L"nev.fv.listdrag", d);
    SetPropW(list, L"nev.fv.listproc", (HANDLE)GetWindowLongPtrW(list, GWLP_WNDPROC));
    SetWindowLongPtrW(list, GWLP_WNDPROC, (LONG_PTR)list_proc);
}

LRESULT fv_list_row_at(HWND list, POINT p)
{
    // Worked out from the top row and the row height: the list's own answer
    // (LB_ITEMFROMPOINT) holds the row in 16 bits, and a folder of more
    // files than that would give a drag or a menu the wrong file.
    RECT client;
    if (!GetClientRect(list, &client) || !PtInRect(&client, p)) return -1;
    const LRESULT top = SendMessageW(list, LB_GETTOPINDEX, 0, 0);
    const LRESULT height = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (top < 0 || height <= 0 || count <= 0) return -1;
    const LRESULT row = top + (p.y - client.top) / height;
    RECT r;
    if (row >= count || SendMessageW(list, LB_GETITEMRECT, row, (LPARAM)&r) == LB_ERR || !PtInRect(&r, p)) return -1;
    return row;
}
