// Tab control: the pages, the strip of tabs with its hit test, keys and
// hover, page selection with the focus hand-over, and the page frame.
#include "toolkit/tabctl.h"

#include <cwchar>

#include "foundation/mem.h"
#include "foundation/wmx.h"
#include "toolkit/ctlparts.h"
#include "toolkit/layout.h"
#include "toolkit/skin.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"

#include <imm.h>

namespace {

constexpr u32 style_focus_on_click = 0x4u;
constexpr u32 text_format = DT_SINGLELINE | DT_VCENTER | DT_CENTER;

struct TabPage {
    HWND page;
    void* value;
    HWND focus; // the window inside the page that last had the focus
    i32 tab_width, text_height;
    wchar_t title[TABCTL_TITLE_MAX + 1];
};

struct TabRecord {
    ControlRecord head;
    i32 page_x, page_y, page_width, page_height;
    HWND strip;
    i32 strip_style; // WS_TABSTOP of the creation style
    i32 count;
    i32 current;
    i32 pressed;
    i32 hot;
    TabPage* pages[TABCTL_MAX_PAGES];
};

i32 value(const UiContext* ui, u32 i) { return skin_part_value_by_id(ui, CTL_PART_TAB, i); }

TabRecord* tab_of(HWND w) { return (TabRecord*)control_get(w, CONTROL_KIND_TAB); }

// The title on one line in the normal font, plus a spacing unit each side.
void measure_tab(const TabPage* p, const UiContext* ui, i32* width, i32* text_height)
{
    *width = 2 * ui->spacing_unit;
    *text_height = 0;
    Surface* strip = surface_scratch_horizontal();
    if (!strip) return;
    surface_select_font(strip, ui->fonts[0]);
    Rect rc{0, 0, 0, 0};
    surface_measure_text(strip, p->title, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX, &rc);
    *width += rc.right - rc.left;
    *text_height = rc.bottom - rc.top;
}

void tab_measure(TabRecord* r, UiContext* ui, WPARAM recording, MeasureRequest* req)
{
    if (!req) return;
    UiContext* c = req->context ? req->context : ui;
    i32 width = value(c, 3) + value(c, 5);
    for (i32 i = 0; i < r->count; i++) {
        i32 w, h;
        measure_tab(r->pages[i], c, &w, &h);
        // The recording pass measures at 96 DPI; the tabs keep the sizes of
        // the window's own DPI.
        if (!recording) r->pages[i]->tab_width = w, r->pages[i]->text_height = h;
        width += w + value(c, 4);
    }
    req->width = width;
    req->height = value(c, 0) + value(c, 1);
    req->width_allowance = 0;
    req->height_allowance = 1;
}

// Tab 0 starts after the left end and each following one a gap after the
// previous. A tab covers its span widened by the inset on both sides; where
// two widened spans meet the earlier tab wins.
i32 hit_test(const TabRecord* r, const UiContext* ui, i32 x, i32 y)
{
    if (x < 0 || y < 0 || x >= r->head.client_rect.right || y >= value(ui, 1)) return -1;
    const i32 inset = value(ui, 0), gap = value(ui, 4);
    i32 left = value(ui, 3);
    for (i32 i = 0; i < r->count; i++) {
        const i32 right = left + r->pages[i]->tab_width;
        if (x >= left - inset && x < right + inset) return i;
        left = right + gap;
    }
    return -1;
}

struct StripPaint {
    TabRecord* r;
    HWND strip;
    UiContext* ui;
};

void strip_draw(Surface* s, void* arg)
{
    auto* p = (StripPaint*)arg;
    const TabRecord* r = p->r;
    const UiContext* ui = p->ui;
    const i32 width = r->head.client_rect.right, height = value(ui, 2);
    const i32 gap = value(ui, 4), right_end = value(ui, 5);
    const bool focused = GetFocus() == p->strip;
    surface_select_font(s, ui->fonts[0]);
    i32 x = value(ui, 3);
    Rect rc{0, 0, x, height};
    skin_draw(s, &rc, ui, CTL_PART_TAB, TAB_PIECE_LEFT_END, r->current == 0 ? 1 : 0);
    for (i32 i = 0; i < r->count; i++) {
        const TabPage* page = r->pages[i];
        const bool current = i == r->current;
        rc = Rect{x, 0, x + page->tab_width, height};
        skin_draw(s, &rc, ui, CTL_PART_TAB, TAB_PIECE_TAB, current ? 1 : 0);
        // The current tab's title shows the strip's focus, the others the hover.
        const u32 text_piece = current ? TAB_PIECE_CURRENT_TEXT : TAB_PIECE_TEXT;
        const u32 text_state = (current ? focused : r->hot == i) ? 1 : 0;
        skin_draw_text_by_id(s, &rc, ui, CTL_PART_TAB, text_piece, text_state, text_format, page->title);
        x = rc.right;
        rc = Rect{x, 0, x + gap, height};
        if (i == r->count - 1) skin_draw(s, &rc, ui, CTL_PART_TAB, TAB_PIECE_END_AFTER_LAST, current ? 1 : 0);
        else if (current) skin_draw(s, &rc, ui, CTL_PART_TAB, TAB_PIECE_GAP_AFTER_CURRENT, 0);
        else if (i + 1 == r->current) skin_draw(s, &rc, ui, CTL_PART_TAB, TAB_PIECE_GAP_BEFORE_CURRENT, 0);
        else skin_draw(s, &rc, ui, CTL_PART_TAB, TAB_PIECE_GAP, 0);
        x = rc.right;
    }
    if (x < width - right_end) {
        rc = Rect{x, 0, width - right_end, height};
        skin_draw(s, &rc, ui, CTL_PART_TAB, TAB_PIECE_STRIP_FILL, 0);
    }
    rc = Rect{width - right_end, 0, width, height};
    skin_draw(s, &rc, ui, CTL_PART_TAB, TAB_PIECE_RIGHT_END, 0);
}

bool inside(HWND page, HWND w) { return w && page && (w == page || IsChild(page, w)); }

// A window in the page that can take the focus once the page is shown: it
// and every window up to the page are visible by their own style (the page
// itself may still be hidden) and enabled, and the page is enabled.
bool focusable(HWND page, HWND w)
{
    if (!inside(page, w) || !IsWindowEnabled(page)) return false;
    for (HWND h = w; h && h != page; h = GetParent(h))
        if ((GetWindowLongW(h, GWL_STYLE) & (WS_VISIBLE | WS_DISABLED)) != WS_VISIBLE) return false;
    return true;
}

void select_page(TabRecord* r, i32 index, bool notify, UiContext* ui)
{
    if (index < 0 || index >= r->count || index == r->current) return;
    const HWND window = r->head.window;
    bool follow = false;
    const HWND focus = GetFocus();
    if (r->current >= 0 && inside(r->pages[r->current]->page, focus)) {
        r->pages[r->current]->focus = focus;
        follow = true;
    }
    TabPage* next = r->pages[index];
    TabPageInfo info{index, next->page, next->value};
    if (notify) {
        control_notify(&r->head, CTLN_TABCHANGING, (WPARAM)index, (LPARAM)&info, ui);
        // The owner may have closed the control or changed the pages.
        if (tab_of(window) != r || index >= r->count || r->pages[index] != next) return;
    }
    const i32 old = r->current;
    r->current = index;
    win_redraw(r->strip, RDW_UPDATENOW);
    if (follow) {
        // A remembered window that was destroyed, disabled or hidden since
        // gives way to the first tab stop.
        HWND target = focusable(next->page, next->focus) ? next->focus : nullptr;
        if (!target && next->page) target = GetNextDlgTabItem(next->page, nullptr, FALSE);
        if (!focusable(next->page, target)) target = nullptr;
        // With nothing to take it in the new page the focus goes to the
        // strip rather than stay in the page about to be hidden.
        if (target) SetFocus(target);
        // A window that passes the focus on inside the page keeps it there.
        if (!target || !inside(next->page, GetFocus())) SetFocus(r->strip);
    }
    if (next->page)
        SetWindowPos(next->page, nullptr, r->page_x, r->page_y, r->page_width, r->page_height,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    if (old >= 0 && r->pages[old]->page && r->pages[old]->page != next->page)
        SetWindowPos(r->pages[old]->page, nullptr, 0, 0, 0, 0,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW);
    if (notify) control_notify(&r->head, CTLN_TABCHANGED, (WPARAM)index, (LPARAM)&info, ui);
}

void tab_size(TabRecord* r, UiContext* ui)
{
    const i32 width = r->head.client_rect.right, height = r->head.client_rect.bottom;
    const i32 inset = value(ui, 0), top = value(ui, 1);
    r->page_x = inset;
    r->page_y = top;
    r->page_width = width - 2 * inset;
    r->page_height = height - inset - top;
    if (r->page_width < 0) r->page_width = 0;
    if (r->page_height < 0) r->page_height = 0;
    SetWindowPos(r->strip, nullptr, 0, 0, width, value(ui, 2), SWP_NOZORDER | SWP_NOACTIVATE);
    for (i32 i = 0; i < r->count; i++) {
        HWND page = r->pages[i]->page;
        if (!page) continue;
        SetWindowPos(page, nullptr, r->page_x, r->page_y, r->page_width, r->page_height,
                     SWP_NOZORDER | SWP_NOACTIVATE | (i == r->current ? 0 : SWP_HIDEWINDOW));
    }
}

// The page frame below the strip, painted in bands as high as the wide
// strip surface.
void tab_paint(HWND w, TabRecord* r, UiContext* ui)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    Surface* strip = surface_scratch_horizontal();
    if (dc && strip) {
        const i32 top = value(ui, 2), width = r->head.client_rect.right, bottom = r->head.client_rect.bottom;
        for (i32 band = top > ps.rcPaint.top ? top : ps.rcPaint.top; band < bottom && band < ps.rcPaint.bottom;
             band += strip->height) {
            const Rect frame{0, top - band, width, bottom - band};
            skin_draw(strip, &frame, ui, CTL_PART_TAB, TAB_PIECE_PAGE_FRAME, 0);
            const i32 end = band + strip->height < bottom ? band + strip->height : bottom;
            const Rect out{0, band, width, end};
            surface_blit_to_dc(dc, &out, strip, 0, 0);
        }
    }
    EndPaint(w, &ps);
}

void free_pages(TabRecord* r)
{
    for (i32 i = 0; i < r->count; i++) mem_free(r->pages[i]);
    r->count = 0;
    r->current = r->hot = -1;
}

LRESULT strip_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* r = (TabRecord*)data;
    if (!r) return win_default_proc(w, m, wp, lp);
    switch (m) {
    case WM_PAINT: {
        StripPaint p{r, w, ui};
        const Rect client{0, 0, r->head.client_rect.right, value(ui, 2)};
        control_paint_strip(w, &client, strip_draw, &p);
        return 0;
    }
    case WM_KEYDOWN:
        if (wp != VK_LEFT && wp != VK_RIGHT) break;
        if (!r->count || r->pressed) return 0;
        if (wp == VK_LEFT) select_page(r, r->current <= 0 ? r->count - 1 : r->current - 1, true, ui);
        else select_page(r, r->current < 0 || r->current >= r->count - 1 ? 0 : r->current + 1, true, ui);
        return 0;
    case WM_MOUSEMOVE: {
        if (!r->count || r->pressed) return 0;
        const i32 hot = hit_test(r, ui, (i16)LOWORD(lp), (i16)HIWORD(lp));
        if (hot != r->hot) {
            r->hot = hot;
            win_redraw(w, 0);
        }
        return 0;
    }
    case WM_LBUTTONDOWN: {
        if (!r->count) return 0;
        if (r->head.style & style_focus_on_click) SetFocus(w);
        const i32 hit = hit_test(r, ui, (i16)LOWORD(lp), (i16)HIWORD(lp));
        if (hit >= 0) {
            r->pressed = 1;
            select_page(r, hit, true, ui);
        }
        return 0;
    }
    case WM_CAPTURECHANGED:
        r->pressed = 0;
        win_redraw(w, 0);
        return 0;
    case WMX_MOUSELEAVE:
        if (!r->count || r->hot < 0) break;
        r->hot = -1;
        control_notify(&r->head, CTLN_MOUSELEAVE, wp, lp, ui);
        win_redraw(w, 0);
        return 0;
    case WM_SIZE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS: win_redraw(w, 0); break;
    }
    return win_default_proc(w, m, wp, lp);
}

LRESULT tab_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* r = (TabRecord*)data;
    switch (m) {
    case WM_CREATE: {
        auto* t = (const TabRecord*)((const CREATESTRUCTW*)lp)->lpCreateParams;
        auto* made = (TabRecord*)control_create(w, CONTROL_KIND_TAB, sizeof(TabRecord), &t->head);
        if (!made) return -1;
        ImmAssociateContext(w, nullptr);
        made->current = made->hot = -1;
        made->strip_style = (i32)(win_style(w) & WS_TABSTOP);
        const u32 strip_style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WINSTYLE_DATA_IS_USER_DATA |
                                WINSTYLE_AUTO_CAPTURE | (u32)made->strip_style;
        made->strip = win_create(w, strip_proc, made, nullptr, strip_style, WS_EX_NOPARENTNOTIFY, 0, 0, 0, 0, nullptr,
                                 0, 0, nullptr);
        if (!made->strip) return -1;
        return (LRESULT)control_notify(&made->head, CTLN_CREATE, 0, 0, ui);
    }
    case WM_DESTROY: {
        const LRESULT res = control_default_proc(w, m, wp, lp, ui, r ? &r->head : nullptr);
        if (r) free_pages(r);
        return res;
    }
    case WM_SIZE: {
        const LRESULT res = control_default_proc(w, m, wp, lp, ui, r ? &r->head : nullptr);
        if (r && r->strip) tab_size(r, ui);
        return res;
    }
    case WM_PAINT: tab_paint(w, r, ui); return 0;
    case UIM_MEASURE: tab_measure(r, ui, wp, (MeasureRequest*)lp); return 0;
    }
    return control_default_proc(w, m, wp, lp, ui, r ? &r->head : nullptr);
}

} // namespace

HWND tabctl_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                   i32 y, i32 width, i32 height, i32 id)
{
    TabRecord t{};
    const u32 s = (style & ~CTL_STYLE_DROPPED) | WINSTYLE_AUTO_CAPTURE | WS_CLIPCHILDREN;
    return control_window_create(parent, tab_proc, &t.head, callback, data, s, ex_style | WS_EX_CONTROLPARENT, options,
                                 x, y, width, height, id, nullptr);
}

int tabctl_add_page(HWND tab, HWND page, void* value, const wchar_t* title)
{
    TabRecord* r = tab_of(tab);
    if (!r || r->count >= TABCTL_MAX_PAGES) return -1;
    auto* p = (TabPage*)mem_alloc_zero(sizeof(TabPage));
    if (!p) return -1;
    p->page = page;
    p->value = value;
    if (title) wcsncpy(p->title, title, TABCTL_TITLE_MAX);
    p->title[TABCTL_TITLE_MAX] = 0;
    // Sized now too, so a control that is never measured by a layout still
    // has its tabs.
    measure_tab(p, win_ui_context(tab), &p->tab_width, &p->text_height);
    r->pages[r->count++] = p;
    win_redraw(r->strip, 0);
    return 0;
}

i32 tabctl_current(HWND tab)
{
    const TabRecord* r = tab_of(tab);
    return r ? r->current : 0;
}

bool tabctl_page_info(HWND tab, i32 index, TabPageInfo* out)
{
    const TabRecord* r = tab_of(tab);
    if (!r || index < 0 || index >= r->count) return false;
    if (out) *out = TabPageInfo{index, r->pages[index]->page, r->pages[index]->value};
    return true;
}

void tabctl_set_page_focus(HWND tab, i32 index, HWND window)
{
    TabRecord* r = tab_of(tab);
    if (r && index >= 0 && index < r->count) r->pages[index]->focus = window;
}

void tabctl_select(HWND tab, i32 index, bool notify)
{
    if (TabRecord* r = tab_of(tab)) select_page(r, index, notify, win_ui_context(tab));
}

HWND tabctl_strip(HWND tab)
{
    const TabRecord* r = tab_of(tab);
    return r ? r->strip : nullptr;
}
