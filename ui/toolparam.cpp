/*
 * Runs the scrolling panel that shows one option page at a time, chosen by the current tool's
 * class. tool_param_panel_create makes an outer window with the scroll bar and a content window in
 * it, builds the pages into one layout and hooks tool_param_page_show into the tool model, so a
 * change of tool swaps the visible page, refreshes it and ends in arrange. arrange is the one
 * place that sizes the content and clamps g_scroll. The layout and the page slots live as long as
 * the content window: its WM_DESTROY frees and clears them.
 */
#include "ui/toolparam.h"

#include <algorithm>

#include "toolkit/layout.h"
#include "toolkit/scrollbar.h"
#include "toolkit/win.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "ui/brushpage.h"
#include "ui/movepages.h"
#include "ui/panels.h"
#include "ui/selectpages.h"
#include "ui/textpage.h"
#include "ui/vectorpages.h"

namespace {

// The docked window with the scroll bar, and inside it the content window
// that holds the layout: a page taller than the column scrolls.
HWND g_panel, g_content;
LayoutContext* g_layout;
i32 g_scroll;
// Page elements by tool class, owned by the layout. Slot 0 and the slot of a builder that failed
// are null.
LayoutElement* g_slots[TOOL_PARAM_SLOTS];
u32 g_shown_class;
// What the tool model's option page step did before the panel took it.
void (*g_chained_show)(ToolRecord*, ToolSlot*, bool);

// The panel's width at 100 %: the tool panel's, so the column keeps its
// width when the parameters show under the tools.
constexpr i32 k_client_w = 200, k_client_h = 120;

i32 scale_of(HWND w)
{
    const UiContext* ui = win_ui_context(w);
    return ui ? ui->scale : 256;
}

LayoutElement* empty_page(LayoutElement* pages, i32 id) { return layout_add_vlist(pages, 0, LAYOUT_HIDDEN, id); }

// The order the pages go into the panel's list.
constexpr u32 k_build_order[] = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 1, 2, 3, 4, 5, 6, 7};

// The content as tall as the page needs (at least the panel's height), at
// the scroll position; the bar's range follows.
bool g_arranging;

// The layout is first put at the panel's client size, then its height is read, and the second pass
// stretches it to the height chosen. With a client height of 300 and 500 needed, the content
// becomes 500 high and g_scroll is held to 0 to 200.
void arrange()
{
    // The bar's range can change the panel's client width, which comes back
    // here as a size message.
    if (!g_panel || !g_content || !g_layout || g_arranging) return;
    g_arranging = true;
    RECT r;
    GetClientRect(g_panel, &r);
    layout_resize(g_layout, r.right, r.bottom);
    const i32 needed = g_layout->min_h + g_layout->allowance_h;
    const i32 height = std::max<i32>(needed, r.bottom);
    g_scroll = std::max(0, std::min(g_scroll, height - (i32)r.bottom));
    // A scroll bar's range includes its end, so it runs to height - 1; with the page size given,
    // the bar stops at height - r.bottom, the same limit as the clamp above.
    win_set_scroll_range(g_panel, SB_VERT, 0, height - 1, r.bottom, TRUE);
    win_set_scroll_pos(g_panel, SB_VERT, g_scroll, TRUE);
    MoveWindow(g_content, 0, -g_scroll, r.right, height, TRUE);
    // MoveWindow sends no size message when the size stays the same, as in a mere scroll; without
    // this call the layout would keep the panel height given to it above.
    layout_resize(g_layout, r.right, height);
    InvalidateRect(g_content, nullptr, TRUE);
    g_arranging = false;
}

// Callers may pass a position out of range: arrange clamps it, and the comparison uses the clamped
// value, so a step past either end forces no immediate repaint.
void scroll_to(i32 pos)
{
    const i32 before = g_scroll;
    g_scroll = pos;
    arrange();
    if (g_scroll != before) UpdateWindow(g_content);
}

void on_vscroll(WPARAM wp)
{
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    win_get_scroll_info(g_panel, SB_VERT, &si);
    const i32 line = 20 * scale_of(g_panel) / 256;
    i32 pos = g_scroll;
    switch (LOWORD(wp)) {
    case SB_LINEUP: pos -= line; break;
    case SB_LINEDOWN: pos += line; break;
    case SB_PAGEUP: pos -= (i32)si.nPage; break;
    case SB_PAGEDOWN: pos += (i32)si.nPage; break;
    // nTrackPos holds 32 bits, the message's own position only 16, so a very tall page still
    // follows the dragged thumb.
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: pos = si.nTrackPos; break;
    case SB_TOP: pos = 0; break;
    case SB_BOTTOM: pos = si.nMax; break;
    default: return;
    }
    scroll_to(pos);
}

LRESULT content_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (message) {
    case WM_SIZE:
        if (window == g_content && g_layout) layout_resize(g_layout, LOWORD(lp), HIWORD(lp));
        return 0;
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(window);
    case WM_DESTROY:
        if (window == g_content) {
            // The panel's destruction reaches this window as its child, so the finished layout is
            // freed here; the slots point into it and are cleared with it.
            if (g_layout) layout_destroy(g_layout);
            g_layout = nullptr;
            g_content = nullptr;
            for (LayoutElement*& s : g_slots) s = nullptr;
            g_shown_class = 0;
        }
        break;
    }
    return win_default_proc(window, message, wp, lp);
}

// Every tool of every tool box (and the common tools) points at the page of
// its class.
void tools_point_at_pages()
{
    for (ToolSlot& s : tool_common_slots)
        if (s.tool) s.tool->option_page = tool_param_page(s.tool->tool_class);
    for (ToolBox& box : toolboxes)
        for (ToolSlot* s = box.slots.first; s; s = s->next)
            if (s->tool) s->tool->option_page = tool_param_page(s->tool->tool_class);
}

} // namespace

// Classes without a page of their own yet show an empty page.
const ToolParamPage tool_param_pages[TOOL_PARAM_SLOTS] = {
    {0, nullptr, nullptr},
    {TOOL_PARAM_PAGE_BRUSH, brush_page_build, brush_page_refresh},
    {TOOL_PARAM_PAGE_GRADATION, gradation_page_build, gradation_page_refresh},
    {TOOL_PARAM_PAGE_PATHEDIT, pathedit_page_build, pathedit_page_refresh},
    {TOOL_PARAM_PAGE_SHAPECOL, shapecol_page_build, nullptr},
    {TOOL_PARAM_PAGE_INKPRS, inkprs_page_build, inkprs_page_refresh},
    {TOOL_PARAM_PAGE_SHAPEPATH, shapeprop_page_build, shapeprop_page_refresh},
    {TOOL_PARAM_PAGE_BEVEL, bevel_page_build, bevel_page_refresh},
    {TOOL_PARAM_PAGE_MARQUEE, select_page_build, select_page_refresh},
    {TOOL_PARAM_PAGE_LASSO, lasso_page_build, lasso_page_refresh},
    {TOOL_PARAM_PAGE_FILL, wand_page_build, wand_page_refresh},
    {TOOL_PARAM_PAGE_NEWSHAPE, shape_icon_page_build, nullptr},
    {TOOL_PARAM_PAGE_TEXT, text_page_build, text_page_refresh},
    {TOOL_PARAM_PAGE_MOVE, move_page_build, move_page_refresh},
    {TOOL_PARAM_PAGE_ZOOM, zoom_page_build, zoom_page_refresh},
    {TOOL_PARAM_PAGE_ROTATE, empty_row_page_build, nullptr},
    {TOOL_PARAM_PAGE_HAND, empty_row_page_build, nullptr},
    {TOOL_PARAM_PAGE_SYRINGE, dropper_page_build, dropper_page_refresh},
};

// Fills g_slots but leaves g_layout to the caller, so on a first build tool_param_element and
// tool_param_control find nothing while a builder runs; a builder has to use the elements the
// layout calls return.
LayoutContext* tool_param_panel_build(HWND window)
{
    LayoutContext* c = layout_create(window, nullptr);
    if (!c) return nullptr;
    LayoutElement* pages = layout_add_vlist(layout_root(c), 0, LAYOUT_STRETCH_H | LAYOUT_FILL_WIDTH, 0);
    if (!pages) {
        layout_destroy(c);
        return nullptr;
    }
    layout_list_set_margins(pages, 1, 1);
    for (LayoutElement*& s : g_slots) s = nullptr;
    for (u32 cls : k_build_order) {
        const ToolParamPage& p = tool_param_pages[cls];
        g_slots[cls] = p.build ? p.build(pages, p.element_id) : empty_page(pages, p.element_id);
    }
    for (LayoutElement* s : g_slots)
        if (s) {
            layout_element_set_flags(s, LAYOUT_HIDDEN, 0);
            layout_element_set_visible(s, false);
        }
    return c;
}

LRESULT tool_param_panel_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (message) {
    case WM_SIZE:
        if (window == g_panel) arrange();
        return 0;
    case WM_VSCROLL:
        if (window == g_panel) on_vscroll(wp);
        return 0;
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(window);
    case WM_DESTROY:
        if (window == g_panel) {
            g_panel = nullptr;
            g_scroll = 0;
        }
        break;
    }
    return win_default_proc(window, message, wp, lp);
}

int tool_param_panel_create(HWND owner, const wchar_t* title, bool visible)
{
    // A second call leaves the existing panel as it is and counts as success; saving the hook
    // twice would chain tool_param_page_show to itself.
    if (g_panel || !owner) return g_panel ? 0 : -1;
    const i32 scale = scale_of(owner);
    const i32 w = k_client_w * scale / 256, h = k_client_h * scale / 256;
    // The wheel over any control of the page scrolls the panel.
    const DWORD style = WS_CHILD | WS_BORDER | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_VSCROLL | WINSTYLE_WHEEL_FROM_CHILDREN;
    RECT outer = {0, 0, w, h};
    // Only the border is added to the outer size; a vertical scroll bar takes its width from the
    // client area.
    AdjustWindowRectEx(&outer, WS_CHILD | WS_BORDER, FALSE, 0);
    g_panel = win_create(owner, tool_param_panel_proc, nullptr, nullptr, style, 0, 0, 0, outer.right - outer.left,
                         outer.bottom - outer.top, nullptr, 0, 0, title);
    if (!g_panel) return -1;
    g_content = win_create(g_panel, content_proc, nullptr, nullptr,
                           WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WINSTYLE_WHEEL_FROM_CHILDREN, 0, 0, 0, w, h, nullptr, 0,
                           0, L"");
    g_layout = g_content ? tool_param_panel_build(g_content) : nullptr;
    if (!g_layout) {
        DestroyWindow(g_panel);
        g_panel = nullptr;
        return -1;
    }
    layout_run(g_layout);
    tools_point_at_pages();
    // Initialise, Reserve and Recall replace a tool's parameters from outside.
    tool_record_hooks.page_refresh = [](ToolRecord* t) {
        // Only the current tool's page is on show; another tool's new values are read when it
        // becomes current.
        if (t && t == tool_current() && t->tool_class < TOOL_PARAM_SLOTS && tool_param_pages[t->tool_class].refresh)
            tool_param_pages[t->tool_class].refresh();
    };
    g_chained_show = tool_current_hooks.option_page_show;
    tool_current_hooks.option_page_show = tool_param_page_show;
    // The tool the start made current before the panel existed.
    tool_param_page_show(tool_current(), nullptr, true);
    docked_panel_register(DOCKED_TOOL_PARAM, g_panel, true);
    if (visible) ShowWindow(g_panel, SW_SHOWNA);
    return 0;
}

void tool_param_panel_destroy()
{
    docked_panel_register(DOCKED_TOOL_PARAM, nullptr, false);
    // Put back only while the hook is still this panel's; a step installed over it stays.
    if (tool_current_hooks.option_page_show == tool_param_page_show) tool_current_hooks.option_page_show = g_chained_show;
    tool_record_hooks.page_refresh = nullptr;
    brush_page_release();
    g_chained_show = nullptr;
    if (g_panel) DestroyWindow(g_panel);
    g_panel = nullptr;
}

HWND tool_param_panel_window() { return g_panel; }

// The earlier step runs first. No tool, or one with a class past the table, falls to slot 0, which
// has no page and no refresh, so all pages end up hidden.
void tool_param_page_show(ToolRecord* tool, ToolSlot* old_slot, bool force)
{
    if (g_chained_show) g_chained_show(tool, old_slot, force);
    if (!g_layout) return;
    const u32 cls = tool && tool->tool_class < TOOL_PARAM_SLOTS ? tool->tool_class : 0;
    if (tool && tool->tool_class < TOOL_PARAM_SLOTS) tool->option_page = g_slots[cls];
    for (LayoutElement* s : g_slots) layout_element_set_visible(s, false);
    layout_element_set_visible(g_slots[cls], true);
    g_shown_class = g_slots[cls] ? cls : 0;
    // The refresh can show or hide sections, so it has to come before arrange reads the height
    // needed.
    if (tool_param_pages[cls].refresh) tool_param_pages[cls].refresh();
    arrange();
}

void tool_param_panel_relayout() { arrange(); }

// At scale 320 a g_scroll of 50 gives 40.0; setting 40.0 computes 50.5 and cuts it back to 50.
double tool_param_panel_scroll() { return g_panel ? (double)g_scroll * 256.0 / scale_of(g_panel) : 0.0; }

void tool_param_panel_scroll_set(double logical)
{
    if (g_panel) scroll_to((i32)(logical * scale_of(g_panel) / 256.0 + 0.5));
}

void tool_param_panel_rescale()
{
    // A resize only arranges with the sizes measured before: the controls
    // would keep the rows and widths of the old scale.
    if (!g_layout) return;
    // g_scroll stays in pixels here and is only clamped, so the same offset shows another part of
    // the page after a change of scale.
    layout_rerun(g_layout);
    arrange();
}

LayoutElement* tool_param_page(u32 tool_class) { return tool_class < TOOL_PARAM_SLOTS ? g_slots[tool_class] : nullptr; }

u32 tool_param_page_shown() { return g_layout ? g_shown_class : 0; }

// Class 0 has no page, so it never yields a tool. A callback that runs a message loop has to ask
// again before it writes.
ToolRecord* tool_param_target(u32 tool_class)
{
    ToolRecord* t = tool_current();
    return t && t->tool_class == tool_class && tool_class != 0 ? t : nullptr;
}

LayoutElement* tool_param_element(i32 id) { return g_layout ? layout_find_by_id(g_layout->root, id) : nullptr; }

HWND tool_param_control(i32 id) { return layout_element_window(tool_param_element(id)); }
