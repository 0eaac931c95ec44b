// The error popup: a small non-activating window at the bottom right of the
// error window that lists the latest categories and fades out.
#include "foundation/err.h"

#include "foundation/mem.h"
#include "foundation/wsb.h"

#include <windows.h>

// Shows the newest errors in one small layered window that holds at full strength and then fades
// away. err_popup_show takes over a heap record and either sends it to the living window or
// creates a window with the record as its creation parameter. Both routes end in err_popup_add,
// which appends, numbers, trims, resizes and restarts the timer. The window's state hangs off
// GWLP_USERDATA from WM_NCCREATE until WM_NCDESTROY, which frees it with the records left. When
// the fade reaches zero the window destroys itself, and the next error makes a new one.
struct ErrPopupRecord {
    ErrPopupRecord* next;
    ErrorSummary summary;
    u32 number;
};

struct ErrPopupState {
    ErrPopupRecord* first;     // oldest first
    u32 count;
    // Grows but is not reset while the window lives, so the popup keeps its width when a wide
    // record drops out.
    int widest;
    // The value 255 doubles as the sign that the hold period is still running; see WM_TIMER.
    int opacity;
};

#define ERR_POPUP_ADD (WM_USER)
#define ERR_POPUP_REPOSITION (WM_USER + 1)
#define ERR_POPUP_SHOWN_MAX 3
#define ERR_POPUP_HOLD_MS 2000
#define ERR_POPUP_FADE_MS 16

static HWND err_popup_window;
static bool err_popup_class_ready;
// Outlives the window, so numbering goes on after a popup has faded.
static u32 err_popup_sequence;
static const wchar_t err_popup_class[] = L"ozrSubErrorPopup";

// The record being handed to a window that is being made.
static ErrPopupRecord* err_popup_pending;

HWND err_popup_handle()
{
    return err_popup_window;
}

static void err_popup_reference(RECT* r)
{
    HWND owner = err_error_window_get();
    if (owner && GetClientRect(owner, r)) {
        // A RECT is passed as two POINTs, which turns client coordinates into the screen
        // coordinates that MoveWindow needs for a popup.
        MapWindowPoints(owner, nullptr, (POINT*)r, 2);
        return;
    }
    SystemParametersInfoW(SPI_GETWORKAREA, 0, r, 0);
}

static int err_popup_text_height(HDC dc, const wchar_t* text, int* widest)
{
    RECT r{0, 0, 0, 0};
    // DT_CALCRECT measures without drawing; as the rectangle starts at 0, right and bottom are the
    // width and height.
    DrawTextW(dc, text, -1, &r, DT_CALCRECT | DT_NOPREFIX);
    if (r.right > *widest) *widest = r.right;
    return r.bottom;
}

static void err_popup_layout(HWND hwnd, ErrPopupState* st)
{
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    // The spacing must match err_popup_paint: 6 pixels above and below, 4 after a heading, 10
    // between records. With 13-pixel text, two records of one category each need 12 + 30 + 40 =
    // 82; painting starts at 6 and ends at 76, leaving the lower 6.
    int height = 12;
    bool first = true;
    for (ErrPopupRecord* r = st->first; r; r = r->next) {
        wchar_t text[300];
        wsb_format(text, NEV_COUNTOF(text), L"#%d ERROR!", (int)r->number);
        height += err_popup_text_height(dc, text, &st->widest) + 4 + (first ? 0 : 10);
        first = false;
        for (u32 i = 0; i < r->summary.count; i++) {
            wsb_format(text, NEV_COUNTOF(text), L"- %s", err_category_text(r->summary.category[i]));
            height += err_popup_text_height(dc, text, &st->widest);
        }
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    RECT ref;
    err_popup_reference(&ref);
    int width = st->widest + 20;
    MoveWindow(hwnd, ref.right - width, ref.bottom - height, width, height, TRUE);
}

// Takes ownership of rec, which is freed here once newer records push it out, or else with the
// window.
static void err_popup_add(HWND hwnd, ErrPopupState* st, ErrPopupRecord* rec)
{
    // Beeps for a window's first record; those that join a popup already on screen are silent.
    if (st->count == 0) MessageBeep(MB_ICONERROR);
    rec->next = nullptr;
    ErrPopupRecord** tail = &st->first;
    while (*tail) tail = &(*tail)->next;
    *tail = rec;
    st->count++;
    // Stops at the largest int because the number is formatted with %d; later records would then
    // share that number.
    if (err_popup_sequence < 2147483647u) err_popup_sequence++;
    rec->number = err_popup_sequence;
    while (st->count > ERR_POPUP_SHOWN_MAX) {
        ErrPopupRecord* oldest = st->first;
        st->first = oldest->next;
        mem_free(oldest);
        st->count--;
    }
    // Must follow the trimming, so that the height covers just the records that are kept.
    err_popup_layout(hwnd, st);
    st->opacity = 255;
    SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
    InvalidateRect(hwnd, nullptr, TRUE);
    // Reusing timer id 1 replaces a running fade timer, so a record that arrives in mid-fade gets
    // the full hold time again.
    SetTimer(hwnd, 1, ERR_POPUP_HOLD_MS, nullptr);
}

static void err_popup_paint(HWND hwnd, ErrPopupState* st)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    // The window class has no background brush, so the background has to be filled here.
    FillRect(dc, &ps.rcPaint, GetSysColorBrush(COLOR_WINDOW));
    RECT client;
    GetClientRect(hwnd, &client);
    FrameRect(dc, &client, (HBRUSH)GetStockObject(LTGRAY_BRUSH));
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, RGB(240, 0, 96));
    SetBkMode(dc, TRANSPARENT);
    int y = 6;
    bool first = true;
    for (ErrPopupRecord* r = st->first; r; r = r->next) {
        if (!first) {
            RECT line{0, y + 4, client.right, y + 5};
            FillRect(dc, &line, (HBRUSH)GetStockObject(LTGRAY_BRUSH));
            y += 10;
        }
        first = false;
        wchar_t text[300];
        wsb_format(text, NEV_COUNTOF(text), L"#%d ERROR!", (int)r->number);
        RECT tr{10, y, client.right, client.bottom};
        int h = DrawTextW(dc, text, -1, &tr, DT_NOPREFIX | DT_SINGLELINE);
        y += h + 4;
        for (u32 i = 0; i < r->summary.count; i++) {
            wsb_format(text, NEV_COUNTOF(text), L"- %s", err_category_text(r->summary.category[i]));
            RECT cr{12, y, client.right, client.bottom};
            y += DrawTextW(dc, text, -1, &cr, DT_NOPREFIX | DT_SINGLELINE);
        }
    }
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

static LRESULT CALLBACK err_popup_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    auto* st = (ErrPopupState*)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    switch (msg) {
    case WM_NCCREATE:
        st = (ErrPopupState*)mem_alloc_zero(sizeof(ErrPopupState));
        if (!st) return FALSE;
        st->opacity = 255;
        // WM_NCCREATE comes before WM_CREATE, so the state is in place when the first record is
        // added.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, (LONG_PTR)st);
        err_popup_window = hwnd;
        break;
    case WM_CREATE:
        SendMessageW(hwnd, ERR_POPUP_ADD, 0, (LPARAM)((CREATESTRUCTW*)lp)->lpCreateParams);
        return 0;
    case ERR_POPUP_ADD:
        // Clearing the pending pointer tells err_popup_show that the window now owns the record;
        // otherwise it would be freed twice.
        if (lp && (ErrPopupRecord*)lp == err_popup_pending) err_popup_pending = nullptr;
        if (st && lp) err_popup_add(hwnd, st, (ErrPopupRecord*)lp);
        return 0;
    case ERR_POPUP_REPOSITION: {
        RECT w, ref;
        GetWindowRect(hwnd, &w);
        err_popup_reference(&ref);
        MoveWindow(hwnd, ref.right - (w.right - w.left), ref.bottom - (w.bottom - w.top), w.right - w.left,
                   w.bottom - w.top, TRUE);
        return 0;
    }
    case WM_TIMER:
        if (wp == 1 && st) {
            // The first tick ends the hold and switches to the short fade interval. Steps of 4
            // take 255 to 3 after 63 ticks, and the 64th gives 0.
            if (st->opacity == 255) SetTimer(hwnd, 1, ERR_POPUP_FADE_MS, nullptr);
            st->opacity = st->opacity > 4 ? st->opacity - 4 : 0;
            SetLayeredWindowAttributes(hwnd, 0, (BYTE)st->opacity, LWA_ALPHA);
            if (st->opacity == 0) {
                KillTimer(hwnd, 1);
                // This runs WM_NCDESTROY before it returns and so frees st, which must not be
                // touched afterwards.
                DestroyWindow(hwnd);
            }
            return 0;
        }
        break;
    case WM_PAINT:
        if (st) {
            err_popup_paint(hwnd, st);
            return 0;
        }
        break;
    case WM_NCDESTROY:
        if (err_popup_window == hwnd) err_popup_window = nullptr;
        if (st) {
            while (ErrPopupRecord* r = st->first) {
                st->first = r->next;
                mem_free(r);
            }
            mem_free(st);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        }
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Owns the record from here on: it is passed to a window, or freed when registration or creation
// fails.
void err_popup_show(ErrPopupRecord* record)
{
    if (err_popup_window) {
        SendMessageW(err_popup_window, ERR_POPUP_ADD, 0, (LPARAM)record);
        return;
    }
    if (!err_popup_class_ready) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = err_popup_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = err_popup_class;
        if (!RegisterClassExW(&wc)) {
            mem_free(record);
            return;
        }
        err_popup_class_ready = true;
    }
    err_popup_pending = record;
    // Created with no size; the add sent from WM_CREATE sizes it and sets its opacity before it is
    // shown.
    HWND hwnd = CreateWindowExW(WS_EX_LAYERED, err_popup_class, nullptr, WS_POPUP, 0, 0, 0, 0,
                                err_error_window_get(), nullptr, GetModuleHandleW(nullptr), record);
    if (err_popup_pending) mem_free(err_popup_pending); // the window never took it
    err_popup_pending = nullptr;
    if (!hwnd) return;
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    UpdateWindow(hwnd);
}

void err_popup_category(int category)
{
    if (category == 0) return;
    auto* r = (ErrPopupRecord*)mem_alloc_zero(sizeof(ErrPopupRecord));
    if (!r) return;
    r->summary.count = 1;
    r->summary.category[0] = category;
    r->summary.times[0] = 1;
    err_popup_show(r);
}

void err_popup_reposition()
{
    // Posted, not sent, so the caller does not wait for the move.
    if (err_popup_window) PostMessageW(err_popup_window, ERR_POPUP_REPOSITION, 0, 0);
}

// Test view of the shown records.
u32 err_popup_numbers(u32* out, u32 n)
{
    if (!err_popup_window) return 0;
    auto* st = (ErrPopupState*)GetWindowLongPtrW(err_popup_window, GWLP_USERDATA);
    u32 k = 0;
    for (ErrPopupRecord* r = st->first; r && k < n; r = r->next) out[k++] = r->number;
    return k;
}
