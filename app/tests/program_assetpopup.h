// Asset popups in the program as a test meets them: the popup window the
// user-interface thread shows, and the screen rectangle of a grid cell or
// group row by its name, found by hit tests over the list.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "app/app.h"
#include "brush/asset.h"
#include "toolkit/listctl.h"
#include "ui/assetpopup.h"

struct PopupFound {
    HWND popup, grid;
};

inline BOOL CALLBACK find_popup(HWND w, LPARAM lp)
{
    auto* f = (PopupFound*)lp;
    if (w == app_main_window || !IsWindowVisible(w)) return TRUE;
    if (HWND grid = GetDlgItem(w, ASSET_POPUP_ID_GRID)) {
        f->popup = w;
        f->grid = grid;
        return FALSE;
    }
    return TRUE;
}

inline PopupFound popup_shown()
{
    PopupFound f{};
    EnumThreadWindows(GetCurrentThreadId(), find_popup, (LPARAM)&f);
    return f;
}

// The screen rectangle of the list's item of that name (empty when none
// shows it), found by hit tests over the list: a grid cell's asset, or a
// group list row's group.
inline const wchar_t* item_label(HWND list, ListItem* it)
{
    if (GetDlgCtrlID(list) == ASSET_POPUP_ID_GROUPS) {
        const AssetGroup* g = ((AssetGroupRow*)it)->group;
        return g ? g->name : nullptr;
    }
    const AssetItem* a = ((AssetCell*)it)->asset;
    return a ? a->name : nullptr;
}

inline RECT cell_of(HWND list, const wchar_t* name)
{
    RECT c;
    GetClientRect(list, &c);
    RECT found{c.right, c.bottom, -1, -1};
    for (i32 y = 0; y < c.bottom; y += 2)
        for (i32 x = 0; x < c.right; x += 2) {
            ListItem* it = nullptr;
            if (listctl_hit_test(list, x, y, &it) < 0 || !it) continue;
            const wchar_t* label = item_label(list, it);
            if (!label || wcscmp(label, name) != 0) continue;
            found.left = std::min<LONG>(found.left, x), found.top = std::min<LONG>(found.top, y);
            found.right = std::max<LONG>(found.right, x + 1), found.bottom = std::max<LONG>(found.bottom, y + 1);
        }
    if (found.right < 0) return RECT{};
    MapWindowPoints(list, nullptr, (POINT*)&found, 2);
    return found;
}

