// The framework window classes, window creation with its initial placement,
// and the record's birth (WM_NCCREATE) and death (WM_NCDESTROY).
#include "toolkit/wininfo.h"

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/sys.h"
#include "toolkit/menubar.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"

#include <initializer_list>

// Off until the skinned frame is painted: a skinned root is a popup without
// a caption, which the user could neither move nor close. Windows' own
// caption serves meanwhile; the skin settings file may still turn it on.
u8 win_titlebar_setting = 0;

// Reserved in each window of the four classes. The window record is not kept in these bytes but in
// the WININFO_PROPERTY window property.
#define WIN_EXTRA_BYTES 32

// ---- the no-operation class ----

static LRESULT CALLBACK win_noop_proc(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        HWND parent = GetParent(window);
        // The parent's context gives the colour, so the window blends into it. Without a parent
        // record or context the default context serves, and white when that is missing too.
        WININFO* pi = win_info(parent);
        const UiContext* c = pi && pi->ui_context ? pi->ui_context : ui_default_context();
        u32 colour = c ? c->background_colour : 0xFFFFFF;
        const Rect r = {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
        dc_fill_rect(dc, &r, colour);
        EndPaint(window, &ps);
        return 0;
    }
    // A click makes the parent the active window. The answer then keeps this window inactive and
    // discards the click, so no button message follows it.
    case WM_MOUSEACTIVATE:
        if (HWND parent = GetParent(window)) SetActiveWindow(parent);
        return MA_NOACTIVATEANDEAT;
    }
    return DefWindowProcW(window, message, wp, lp);
}

// ---- classes ----

int win_classes_register()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    struct ClassSpec {
        const wchar_t* name;
        WNDPROC proc;
        u32 style;
        bool icons;
    };
    // The drop shadow style exists from Windows XP (0x501) on and is left out on older systems.
    // The no-operation class has its own procedure, so its windows never get a record.
    const ClassSpec specs[] = {
        {UI_ROOT_CLASS, win_class_proc, 0, true},
        {UI_CHILD_CLASS, win_class_proc, 0, true},
        {UI_MENU_CLASS, win_class_proc, windows_version() >= 0x501 ? (u32)CS_DROPSHADOW : 0u, false},
        {UI_NOOP_CLASS, win_noop_proc, 0, false},
    };
    // Remembers what a failure has to undo. If the first class was found in place, the second was
    // made and the third fails, only the second is unregistered.
    bool made[NEV_COUNTOF(specs)] = {};
    for (size_t k = 0; k < NEV_COUNTOF(specs); k++) {
        const ClassSpec& c = specs[k];
        // A class of ours that is still registered (a start after a stop
        // that could not unregister it) is used as it stands.
        WNDCLASSEXW have{};
        have.cbSize = sizeof have;
        // The procedure must match as well as the name. A class of this name with another
        // procedure is not accepted here, and registration is attempted.
        if (GetClassInfoExW(instance, c.name, &have) && have.lpfnWndProc == c.proc) continue;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = c.style;
        wc.lpfnWndProc = c.proc;
        wc.cbWndExtra = WIN_EXTRA_BYTES;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        if (c.icons) {
            wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
            wc.hIconSm = LoadIconW(nullptr, IDI_APPLICATION);
        }
        wc.lpszClassName = c.name;
        if (!RegisterClassExW(&wc)) {
            err_sys(0);
            // Only what this call registered: an earlier registration keeps
            // serving its windows.
            for (size_t j = 0; j < k; j++)
                if (made[j]) UnregisterClassW(specs[j].name, instance);
            return -1;
        }
        made[k] = true;
    }
    return 0;
}

void win_classes_unregister()
{
    // Windows refuses to unregister a class that still has windows. The results are ignored, since
    // the next registration accepts a class left behind.
    HINSTANCE instance = GetModuleHandleW(nullptr);
    for (const wchar_t* name : {UI_ROOT_CLASS, UI_CHILD_CLASS, UI_MENU_CLASS, UI_NOOP_CLASS})
        UnregisterClassW(name, instance);
}

// ---- placement ----

// A hidden no-operation window placed by Windows: the rectangle it got.
static bool win_probe(HWND parent, u32 style, i32 x, i32 y, i32 w, i32 h, const WINDOWPLACEMENT* placement,
                      RECT* out)
{
    // Without WS_CHILD the probe is a top-level window and the parent only its owner, so the
    // rectangle comes out in screen coordinates. Without WS_VISIBLE creating it shows nothing.
    HWND probe = CreateWindowExW(0, UI_NOOP_CLASS, L"", style & ~(u32)(WS_VISIBLE | WS_CHILD), x, y, w, h, parent,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!probe) return false;
    if (placement) {
        // SetWindowPlacement needs a correct length, and the flags are cleared. Both changes go to
        // a copy, so the caller's structure stays as it was.
        WINDOWPLACEMENT wp = *placement;
        wp.length = sizeof wp;
        wp.flags = 0;
        SetWindowPlacement(probe, &wp);
    }
    GetWindowRect(probe, out);
    DestroyWindow(probe);
    return true;
}

u32 win_place_initial(HWND parent, u32 style, i32 x, i32 y, i32 w, i32 h, const WINDOWPLACEMENT* placement,
                      RECT* out)
{
    *out = RECT{};
    // A zero length marks a placement that was never filled in and counts as none. A saved
    // placement reports 0x80 alone, without the default bits; a failed probe reports 0 and leaves
    // the rectangle empty.
    if (placement && placement->length != 0) return win_probe(parent, style, x, y, w, h, placement, out) ? 0x80 : 0;
    // Both values of a pair must be 0 to count as default: x 0 with y 10 is an explicit position.
    u32 bits = (x == 0 && y == 0 ? WINPLACE_POSITION_DEFAULT : 0) | (w == 0 && h == 0 ? WINPLACE_SIZE_DEFAULT : 0);
    const i32 dflt = CW_USEDEFAULT;
    // One CW_USEDEFAULT among the four values is enough to let Windows decide the rectangle.
    if (x == dflt || y == dflt || w == dflt || h == dflt)
        return win_probe(parent, style, x, y, w, h, nullptr, out) ? bits : 0;
    // A default position becomes the corner of the work area, clear of a taskbar: with 40 pixels
    // taken at the top of the primary monitor, y becomes 40. A null parent selects the primary
    // monitor.
    if (x == 0 && y == 0) {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(MonitorFromWindow(parent, MONITOR_DEFAULTTOPRIMARY), &mi)) {
            x = mi.rcWork.left;
            y = mi.rcWork.top;
        }
    }
    *out = RECT{x, y, x + w, y + h};
    return bits;
}

// ---- creation ----

HWND win_create(HWND parent, WindowHandler handler, void* data, void* menu, u32 style, u32 ex_style, i32 x, i32 y,
                i32 width, i32 height, const WINDOWPLACEMENT* placement, u32 level, u32 control_id,
                const wchar_t* title)
{
    const bool child = (style & WS_CHILD) != 0;
    u32 placed = 0;
    // Children skip the placement and keep their coordinates, which are relative to the parent.
    if (!child) {
        RECT r;
        placed = win_place_initial(parent, style, x, y, width, height, placement, &r);
        x = r.left;
        y = r.top;
        width = r.right - r.left;
        height = r.bottom - r.top;
    }
    style = win_style_framework(style);
    // The client edge wins when both edge styles are set.
    if (style & WINSTYLE_CLIENT_EDGE) ex_style |= WS_EX_CLIENTEDGE;
    else if (style & WINSTYLE_STATIC_EDGE) ex_style |= WS_EX_STATICEDGE;
    const bool menu_class = !child && (style & WINSTYLE_MENU_FRAME);
    const wchar_t* cls = child ? UI_CHILD_CLASS : menu_class ? UI_MENU_CLASS : UI_ROOT_CLASS;
    // The title bar setting affects only root windows. Menu windows and children with a caption
    // frame stay skinned whatever it says.
    bool skinned = (style & (WINSTYLE_CAPTION_FRAME | WINSTYLE_MENU_FRAME)) != 0;
    if (!child && !menu_class && !win_titlebar_setting) skinned = false;

    // The record may live on the stack because win_nccreate reads it while CreateWindowExW is
    // still running and keeps no pointer to it.
    WindowCreateRecord rec{};
    rec.handler = handler;
    rec.data = data;
    rec.menu = !child && (style & WINSTYLE_CAPTION_FRAME) ? menu : nullptr;
    rec.level = level;
    rec.control_id = child ? control_id : 0;
    rec.style = style;
    rec.ex_style = ex_style;
    rec.placement = (u8)placed;
    rec.skinned = skinned ? 1 : 0;

    const u32 win32 = win_style_win32(style, skinned);
    if (skinned) {
        // Never smaller than the frame part allows (its values 2 and 3).
        const u32 frame = style & WINSTYLE_CAPTION_FRAME ? 0x30001u : style & WINSTYLE_MENU_FRAME ? 0x30002u : 0x30000u;
        const UiContext* c = win_info(parent) ? win_ui_context(parent) : ui_default_context();
        const i32 min_w = skin_part_value_by_id(c, frame, 2), min_h = skin_part_value_by_id(c, frame, 3);
        // CW_USEDEFAULT is a large negative number as an i32 and would compare below any minimum,
        // hence the extra test. It can only reach this point for children; other windows have had
        // theirs resolved.
        if (width != CW_USEDEFAULT && width < min_w) width = min_w;
        if (height != CW_USEDEFAULT && height < min_h) height = min_h;
    }
    // For a child the menu argument carries the control id. Other windows pass null, as their menu
    // travels in the record and is shown by the framework's menu bar.
    HWND window = CreateWindowExW(win_ex_style_win32(ex_style), cls, title, win32, x, y, width, height, parent,
                                  child ? (HMENU)(uintptr_t)control_id : nullptr, GetModuleHandleW(nullptr), &rec);
    // A window procedure that refuses creation may leave no last error, in which case
    // ERROR_CANNOT_MAKE is reported.
    if (!window) err_sys(GetLastError() ? 0 : ERROR_CANNOT_MAKE);
    return window;
}

// ---- the record's life ----

static void win_record_free(WININFO* info, HWND window)
{
    // The wanted and the applied region can be the same handle, which must be deleted only once.
    if (info->wanted_region && info->wanted_region != info->applied_region) DeleteObject(info->wanted_region);
    if (info->applied_region) DeleteObject(info->applied_region);
    if (info->frame_clip_region) DeleteObject(info->frame_clip_region);
    menu_bar_free(info);
    mem_free_opt(info->hscroll);
    mem_free_opt(info->vscroll);
    // Children share their root's context, so only the window named as its owner frees it.
    if (info->ui_context && info->ui_context->owner_window == window) ui_context_free(&info->ui_context);
    RemovePropW(window, WININFO_PROPERTY);
    mem_free(info);
}

// Immersive dark mode off; square corners on Windows 11.
static void win_dwm_defaults(HWND window)
{
    if (!ui_dwm.set_window_attribute) return;
    BOOL off = FALSE;
    ui_dwm.set_window_attribute(window, 20, &off, sizeof off);
    if (windows_version() >= 0xB00) {
        DWORD square = 1;
        ui_dwm.set_window_attribute(window, 33, &square, sizeof square);
    }
}

// A handler that destroyed its own window while it was being made took the
// record with it (WM_NCDESTROY freed it): the record must not be touched
// again, and the creation fails.
static bool win_destroyed_in_creation(const WININFO* info, HWND window)
{
    // Only the pointers are compared. The record is not read, so the test works after it has been
    // freed.
    return win_info(window) != info;
}

LRESULT win_nccreate(HWND window, WPARAM wp, LPARAM lp)
{
    // Windows' own handling comes first, as it stores the title. Every return of 0 below refuses
    // the window and makes CreateWindowExW return null.
    if (!DefWindowProcW(window, WM_NCCREATE, wp, lp)) return 0;
    const CREATESTRUCTW* cs = (const CREATESTRUCTW*)lp;
    // Only win_create makes framework windows: it passes the record.
    const WindowCreateRecord* rec = (const WindowCreateRecord*)cs->lpCreateParams;
    if (!rec) return 0;
    auto* info = (WININFO*)mem_alloc_zero(sizeof(WININFO));
    if (!info) return 0;
    if (!SetPropW(window, WININFO_PROPERTY, info)) {
        mem_free(info);
        return 0;
    }
    info->hwnd = window;
    info->filter = win_input_filter;
    info->handler = rec->handler;
    info->level = rec->level;
    info->tooltip_id = rec->control_id;
    info->style = rec->style;
    info->ex_style = rec->ex_style;
    info->placement = rec->placement;
    info->flags = (rec->skinned & 1 ? WINFLAG_SKINNED : 0) | WINFLAG_MINIMISE_BUTTON | WINFLAG_MAXIMISE_BUTTON |
                  WINFLAG_CLOSE_BUTTON;
    // The handler must see its own data in lpCreateParams instead of the framework's record, so it
    // gets an altered copy. With WINSTYLE_DATA_IS_USER_DATA the data goes to user_data.
    CREATESTRUCTW copy = *cs;
    if (rec->style & WINSTYLE_DATA_IS_USER_DATA) info->user_data = rec->data;
    else copy.lpCreateParams = rec->data;
    // Linking comes before the root test: the flags set above do not include WINFLAG_ROOT, and
    // children need info->root for their context.
    if (win_link(info, window) != 0) {
        win_record_free(info, window);
        return 0;
    }
    if (info->flags & WINFLAG_ROOT) {
        win_dwm_defaults(window);
        // Sent to roots before their context exists. A negative answer refuses the window, but
        // whether the record survived has to be checked first.
        const LRESULT pre = win_call_handler(info, window, WMX_PRECREATE, 0, 0);
        if (win_destroyed_in_creation(info, window)) return 0;
        if ((i64)pre < 0) {
            win_record_free(info, window);
            return 0;
        }
        const int dpi = win_dpi(window);
        surface_scratch_ensure(dpi);
        auto* c = (UiContext*)mem_alloc_zero(sizeof(UiContext));
        if (!c || ui_context_init(c, dpi, info->message_table, true) != 0) {
            mem_free_opt(c);
            win_record_free(info, window);
            return 0;
        }
        // Marks this root as the one that frees the context. Until here info->ui_context is null,
        // so the failure path above frees the context itself.
        c->owner_window = window;
        info->ui_context = c;
    } else {
        info->ui_context = info->root->ui_context;
    }
    info->small_icon = (HICON)GetClassLongPtrW(window, GCLP_HICONSM);
    // A caption window shows its menu in the skinned menu bar.
    if (rec->menu) menu_bar_set(info, (HMENU)rec->menu);
    if (!(info->flags & (WINFLAG_SKINNED | WINFLAG_ROOT)) && (info->style & WS_DLGFRAME))
        SetWindowRgn(window, nullptr, FALSE);
    // The handler gets WM_NCCREATE last, when the links, context, icon and menu bar are in place.
    LRESULT r = win_call_handler(info, window, WM_NCCREATE, wp, (LPARAM)&copy);
    if (win_destroyed_in_creation(info, window)) return 0;
    // A refused creation leaves no record behind, whether or not Windows
    // sends WM_NCDESTROY afterwards.
    if (!r) win_record_free(info, window);
    return r;
}

LRESULT win_ncdestroy(WININFO* info, HWND window, WPARAM wp, LPARAM lp)
{
    // The handler still finds the whole record during its last message; it is freed only
    // afterwards.
    LRESULT r = win_call_handler(info, window, WM_NCDESTROY, wp, lp);
    win_record_free(info, window);
    return r;
}
