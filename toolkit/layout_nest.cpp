// Layouts inside layouts: the answers of a window element's window to the
// outer passes (1284 to 1290), containers whose content is built on demand,
// scrolled views, tab controls whose pages are layouts, and the splitters
// that drag an element's preferred size. A nested layout's coordinates are
// those of its own window's client area.
#include "toolkit/layout.h"

#include "foundation/err.h"
#include "foundation/wmx.h"
#include "toolkit/layout_int.h"
#include "toolkit/scrollbar.h"
#include "toolkit/skin.h"
#include "toolkit/smallctl.h"
#include "toolkit/tabctl.h"
#include "toolkit/uictx.h"
#include "toolkit/winframe.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"

namespace {

constexpr u32 line_step_metric = 0x80030005;

// Element sizes are stored in 16 bits. Saturating keeps a large size large: 40000 becomes 32767,
// where a plain cast would turn it negative.
i16 clamp16(i32 v) { return (i16)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
i32 max32(i32 a, i32 b) { return a > b ? a : b; }

// Relies on the pass messages having consecutive values from the measure to the sum.
bool is_pass_message(UINT m) { return m >= UIM_LAYOUT_MEASURE && m <= UIM_LAYOUT_SUM; }

// The link field has several uses: a container or tab element keeps its owner's callback there, a
// splitter its target. Call this for the first kind alone.
WindowHandler owner_callback(const LayoutElement* e) { return reinterpret_cast<WindowHandler>(e->link); }

// The content of a scrolled view sits at (0, -position).
void move_content(const LayoutContext* nested, i32 position)
{
    // Scrolling moves the whole content window up by the position and leaves its size alone.
    if (nested->window)
        SetWindowPos(nested->window, nullptr, 0, -position, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

i32 visible_height(const LayoutElement* e, const UiContext* ui)
{
    return e->height - layout_element_frame_height(e, ui);
}

// A vertical splitter needs a vertical list and fills its width; a horizontal one needs a
// horizontal list and fills its height. Null is returned when the list, the target, the element or
// the window fails.
LayoutElement* add_splitter(LayoutElement* list, i32 id, LayoutElement* target, float* size_slot, bool vertical)
{
    if (!layout_check_list(list, vertical ? LAYOUT_VLIST : LAYOUT_HLIST)) return nullptr;
    if (!target) {
        err_app(ERRCAT_INVALID_DATA, L"%s", L"Resize target is invalid.");
        return nullptr;
    }
    LayoutElement* e = layout_element_new(list->context, list, vertical ? LAYOUT_SPLITTER_V : LAYOUT_SPLITTER_H, id,
                                          vertical ? LAYOUT_FILL_WIDTH : LAYOUT_FILL_HEIGHT);
    if (!e) return nullptr;
    // Target and size slot are kept as plain pointers and used during each drag, so both must stay
    // valid as long as the splitter can be dragged. The slot may be null, the target may not.
    e->link = target;
    e->slot = size_slot;
    HWND w = splitter_create(list->context->window, vertical ? layout_splitter_v_callback : layout_splitter_h_callback,
                             e, 0x44000000u, WS_EX_NOPARENTNOTIFY, vertical ? 0 : 1, 0, 0, 0, 0, id);
    return layout_element_attach_window(e, w) ? nullptr : e;
}

// The drag of a splitter in a vertical (horizontal) list: the target's
// preferred height (width) follows the pointer from its size at the press,
// between its measured minimum and its maximum limit.
i64 splitter_callback(HWND control, UINT code, LPARAM lp, UiContext* ui, LayoutElement* e, bool vertical)
{
    auto* t = static_cast<LayoutElement*>(e->link);
    if (!t) return 0;
    switch (code) {
    case CTLN_DRAGBEGIN:
        // Remembers whether the splitter lies before its target. If it does, moving the pointer
        // forward makes the target smaller: a start size of 200 and a distance of 10 give 190,
        // otherwise 210.
        e->direction = vertical ? e->y < t->y : e->x < t->x;
        // Each move starts again from this size, because the distance received counts from the
        // press and not from the previous move.
        t->drag_start_size = vertical ? t->height : t->width;
        return 0;
    case CTLN_DRAGMOVE: {
        const i32 d = (i32)lp;
        const int max_limit = vertical ? LAYOUT_LIM_MAX_H : LAYOUT_LIM_MAX_W;
        const int pref_limit = vertical ? LAYOUT_LIM_PREF_H : LAYOUT_LIM_PREF_W;
        i32 size = t->drag_start_size + (e->direction ? -d : d);
        if (t->limit_modes[max_limit]) {
            const i32 cap = layout_limit(t, max_limit, ui);
            if (size > cap) size = cap;
        }
        // The minimum last: where it lies above the maximum the layout
        // gives the target its minimum, and the slot must hold that size.
        size = max32(size, vertical ? t->min_h : t->min_w);
        const u8 mode = t->limit_modes[pref_limit];
        // A limit with the frame bit is stored without the frame, while the size so far is an
        // outer one, so the frame comes off before storing.
        if (mode & LAYOUT_LIMIT_FRAME)
            size -= vertical ? layout_element_frame_height(t, ui) : layout_element_frame_width(t, ui);
        // Without a usable factor the pixels count as 96-DPI units. At a factor of 1.5 a size of
        // 300 puts 200 in the slot; the limit gets 300 if it is exact, otherwise 200.
        const float factor = ui && ui->dpi_factor > 0 ? ui->dpi_factor : 1.0f;
        const float logical = (float)size / factor;
        // An exact limit is read as pixels, so it keeps the pixels; the
        // caller's slot always gets the 96-DPI size.
        const float limit = (mode & LAYOUT_LIMIT_EXACT) ? (float)size : logical;
        if (vertical) t->pref_h_limit = limit;
        else t->pref_w_limit = limit;
        if (e->slot) *static_cast<float*>(e->slot) = logical;
        HWND root = GetAncestor(control, GA_ROOT);
        // Negative sizes keep the present client area. The arrange reads the preferred limits
        // again while it measures the lists, so the new limit takes effect without measuring the
        // leaves.
        layout_resize(static_cast<LayoutContext*>(win_root_layout(control)), -1, -1);
        if (root) win_update(root);
        return 0;
    }
    case CTLN_DRAGEND:
        // The root window hears once, at the end of the drag, with the splitter's id and element;
        // the moves before it are not announced there.
        win_send_handler(GetAncestor(control, GA_ROOT), vertical ? UIM_SPLITTER_V_DONE : UIM_SPLITTER_H_DONE,
                         (WPARAM)(i64)e->id, (LPARAM)e);
        return 0;
    }
    return 0;
}

} // namespace

// ---- the embedded answers ----

void layout_nested_measure(LayoutElement* element, LayoutContext* nested, u32 pass, UiContext* ui)
{
    if (!element || !nested || !nested->root) return;
    // The flag bits in the second byte of the outer element are passed on to the nested root. They
    // are only added, so a bit cleared later on the element stays set on the root.
    nested->root->flags |= element->flags & 0xff00u;
    layout_measure(nested, nested->root, pass, ui);
}

// One axis of an element that holds a nested layout: its sizes plus the
// frame of its style; a window that does not fill its cell gets its minimum
// there (without this it would be placed with no size at all).
static void embed_size(LayoutElement* e, bool horizontal, i32 recorded, i32 allowance, i32 minimum, i32 preferred,
                       i32 base_minimum, u32 pass, UiContext* ui)
{
    if (!e) return;
    const i32 frame = horizontal ? layout_element_frame_width(e, ui) : layout_element_frame_height(e, ui);
    // Recorded sizes change only in a recording pass; the minimum, natural and preferred sizes
    // below are refreshed on each call.
    if (pass & LAYOUT_PASS_RECORD) {
        (horizontal ? e->allowance_w : e->allowance_h) = (i16)allowance;
        (horizontal ? e->rec_min_w : e->rec_min_h) = clamp16(recorded + frame);
    }
    (horizontal ? e->pref_w : e->pref_h) = clamp16(preferred + frame);
    // Outside creation passes a page never gets narrower than it was built.
    const bool base = base_minimum > minimum && !(pass & LAYOUT_PASS_CREATION);
    // With a frame of 4, a built minimum of 300 and a present one of 250, the element asks for 304
    // in later passes but 254 in a creation pass.
    const i16 m = clamp16(frame + (base ? base_minimum : minimum));
    (horizontal ? e->min_w : e->min_h) = m;
    (horizontal ? e->natural_w : e->natural_h) = m;
}

void layout_embed_size_h(LayoutElement* e, i32 recorded, i32 allowance, i32 minimum, i32 preferred, i32 base_minimum,
                         u32 pass, UiContext* ui)
{
    embed_size(e, true, recorded, allowance, minimum, preferred, base_minimum, pass, ui);
}

void layout_embed_size_v(LayoutElement* e, i32 recorded, i32 allowance, i32 minimum, i32 preferred, u32 pass,
                         UiContext* ui)
{
    // A base minimum of 0 switches the floor off for heights, so a page may become shorter than it
    // was built, though not narrower.
    embed_size(e, false, recorded, allowance, minimum, preferred, 0, pass, ui);
}

// Answers the outer passes for an element with a nested layout, taken from the element's slot when
// none is given. Without a layout or a root it does nothing; the sizes go into the element, so the
// result is 0 throughout.
LRESULT layout_embedded_message(LayoutElement* e, LayoutContext* nested, HWND window, UINT message, WPARAM wp,
                                LPARAM lp)
{
    (void)window;
    if (!e) return 0;
    if (!nested) nested = static_cast<LayoutContext*>(e->slot);
    if (!nested || !nested->root) return 0;
    const u32 pass = (u32)wp;
    // Valid as a context for the measure and fit messages only. The move message carries the shown
    // state in lp and the sum message a LayoutSums pointer, so those cases do not use ui.
    auto* ui = reinterpret_cast<UiContext*>(lp);
    switch (message) {
    case UIM_LAYOUT_MEASURE: layout_nested_measure(e, nested, pass, ui); break;
    case UIM_LAYOUT_MEASURE_H:
        // The nested root must be measured first, since the next call copies its fresh results
        // from the context into the element.
        layout_nested_measure_h(nested, pass, ui);
        layout_embed_size_h(e, nested->recorded_min_w, nested->allowance_w, nested->min_w, nested->pref_w,
                            nested->base_min_w, pass, ui);
        break;
    case UIM_LAYOUT_MEASURE_V:
        layout_nested_measure_v(nested, pass, ui);
        layout_embed_size_v(e, nested->recorded_min_h, nested->allowance_h, nested->min_h, nested->pref_h, pass, ui);
        break;
    // The nested layout works inside the client area, so the frame that embed_size added to the
    // sizes is taken off again here.
    case UIM_LAYOUT_FIT_WIDTH: layout_fit_width(nested, e->width - layout_element_frame_width(e, ui), pass, ui); break;
    case UIM_LAYOUT_FIT_HEIGHT:
        layout_fit_height(nested, e->height - layout_element_frame_height(e, ui), pass, ui);
        break;
    case UIM_LAYOUT_MOVE: layout_move_windows(nested, (u32)wp); break;
    case UIM_LAYOUT_SUM: layout_sum_fixed(nested->root, reinterpret_cast<LayoutSums*>(lp)); break;
    }
    return 0;
}

// ---- containers ----

LayoutElement* layout_add_container(LayoutElement* parent, u32 flags, i32 id, WindowHandler callback, u32 style)
{
    if (!parent || !layout_check_column(parent, 0)) return nullptr;
    LayoutElement* e = layout_element_new(parent->context, parent, LAYOUT_WINDOW, id, flags);
    if (!e) return nullptr;
    // Must be set before the window is created: the handler reads the callback while it processes
    // WM_CREATE inside win_create.
    e->link = reinterpret_cast<void*>(callback);
    // 0x20: the element is the window's user data from its creation on.
    HWND w = win_create(parent->context->window, layout_container_handler, e, nullptr, style | 0x46000020u,
                        WS_EX_CONTROLPARENT | WS_EX_NOPARENTNOTIFY, 0, 0, 0, 0, nullptr, 0, (u32)id, nullptr);
    return layout_element_attach_window(e, w) ? nullptr : e;
}

// Window handler of a container. With a callback the owner builds the content and answers the
// passes itself; without one the layout in the element's slot is used.
LRESULT layout_container_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* e = static_cast<LayoutElement*>(data);
    // The element is gone once layout_window_element_detach has cleared the user data; the window
    // then behaves like a plain one.
    if (!e) return win_default_proc(w, m, wp, lp);
    const WindowHandler callback = owner_callback(e);
    switch (m) {
    case WM_CREATE:
        if (callback) {
            auto* nested = reinterpret_cast<LayoutContext*>(callback(w, UIM_LAYOUT_CREATE, 0, 0, ui, e));
            // Answering -1 to WM_CREATE makes the creation of the window fail, so a container
            // whose owner supplies no content does not come into being.
            if (!nested) return -1;
            e->slot = nested;
        } else if (auto* nested = static_cast<LayoutContext*>(e->slot)) {
            // A layout already in the slot may have been built under another window; its window is
            // moved into the container.
            if (nested->window && nested->window != w) win_set_parent(nested->window, w);
        }
        return 0;
    case WM_LBUTTONDOWN: return 0;
    case WM_NCDESTROY: {
        auto* nested = static_cast<LayoutContext*>(e->slot);
        // The owner is told before the layout is destroyed, so it can still use the content during
        // this call.
        if (callback && nested) callback(w, UIM_LAYOUT_DESTROY, 0, (LPARAM)nested, ui, e);
        layout_destroy(nested);
        // A later pass message then finds no layout and is answered with 0.
        e->slot = nullptr;
        break;
    }
    default:
        if (m == WMX_HOTCHANGED || is_pass_message(m)) {
            if (callback) {
                callback(w, m, wp, lp, ui, e);
                return 0;
            }
            // Without a callback a hot change falls through to the default procedure, while the
            // pass messages are answered from the nested layout.
            if (is_pass_message(m)) return layout_embedded_message(e, nullptr, w, m, wp, lp);
        }
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

// Cuts both ways back from the window to the element: the user data of a container and the
// callback data of a control such as a splitter or tab control. A missing or already destroyed
// window needs nothing.
void layout_window_element_detach(LayoutElement* e)
{
    HWND w = e->window;
    if (!w || !IsWindow(w)) return;
    if (win_user_data(w) == e) {
        WININFO* info = win_info(w);
        // The handler identifies a container. Its content must go now, because after the user data
        // is cleared the WM_NCDESTROY branch no longer reaches the layout.
        if (info && info->handler == layout_container_handler) {
            auto* nested = static_cast<LayoutContext*>(e->slot);
            const WindowHandler callback = owner_callback(e);
            if (callback && nested)
                callback(w, UIM_LAYOUT_DESTROY, 0, (LPARAM)nested, win_ui_context(w), e);
            layout_destroy(nested);
            e->slot = nullptr;
        }
        win_set_user_data(w, nullptr);
    }
    // The control callbacks test their data for null and answer 0, so a window that lives on can
    // still send codes.
    if (ControlRecord* r = control_get(w, 0); r && r->callback_data == e) r->callback_data = nullptr;
}

// ---- scrolled views ----

LRESULT layout_container_proc(LayoutElement* e, LayoutContext* nested, HWND view, UINT m, WPARAM wp, LPARAM lp)
{
    if (!e || !nested) return 0;
    const u32 pass = (u32)wp;
    auto* pass_ui = reinterpret_cast<UiContext*>(lp);
    switch (m) {
    case WM_SIZE: {
        if (!e->window) return 0;
        const i32 visible = visible_height(e, win_ui_context(view));
        // The range is inclusive, hence height - 1, and the page is the visible part. The position
        // is read back afterwards, since a new range can change it.
        win_set_scroll_range(view, SB_VERT, 0, nested->height - 1, visible, TRUE);
        move_content(nested, win_get_scroll_pos(view, SB_VERT));
        return 0;
    }
    case WM_VSCROLL: {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        win_get_scroll_info(view, SB_VERT, &si);
        i32 position = si.nPos;
        switch (LOWORD(wp)) {
        case SB_LINEUP: position -= skin_size(win_ui_context(view), line_step_metric); break;
        case SB_LINEDOWN: position += skin_size(win_ui_context(view), line_step_metric); break;
        case SB_PAGEUP: position -= (i32)si.nPage; break;
        case SB_PAGEDOWN: position += (i32)si.nPage; break;
        case SB_THUMBPOSITION:
        // The 32-bit track position is used because the message itself carries only 16 bits, too
        // few for very tall content.
        case SB_THUMBTRACK: position = si.nTrackPos; break;
        }
        win_set_scroll_pos(view, SB_VERT, position, TRUE);
        // The computed position may lie outside the range after a line or page step. Reading it
        // back moves the content to what the scroll bar accepted.
        move_content(nested, win_get_scroll_pos(view, SB_VERT));
        if (nested->window) win_update(nested->window);
        return 0;
    }
    case UIM_LAYOUT_MEASURE:
    case UIM_LAYOUT_MEASURE_H:
    case UIM_LAYOUT_FIT_WIDTH: return layout_embedded_message(e, nested, view, m, wp, lp);
    case UIM_LAYOUT_MEASURE_V:
        // The view scrolls: it asks for no height of its own.
        if (!(pass & LAYOUT_PASS_CREATION)) layout_nested_measure_v(nested, pass, pass_ui);
        // A height of 1 lets the outer layout shrink the view freely; the real height of the
        // content stays in the nested context.
        e->allowance_h = 0;
        e->min_h = e->natural_h = 1;
        e->pref_h = 1;
        return 0;
    case UIM_LAYOUT_FIT_HEIGHT: {
        // The vertical measure skips the content in creation passes too, so there are no heights
        // to fit yet.
        if (pass & LAYOUT_PASS_CREATION) return 0;
        const i32 visible = visible_height(e, pass_ui);
        // The content reaches at least to the bottom of the view at the present position. With a
        // preferred height of 500, 200 visible and a position of 350 it gets 550.
        layout_fit_height(nested, max32(nested->pref_h, visible + win_get_scroll_pos(view, SB_VERT)), pass, pass_ui);
        if (nested->window) win_set_client_size(nested->window, nested->width, nested->height);
        return 0;
    }
    case UIM_LAYOUT_MOVE: layout_move_windows(nested, (u32)wp); return 0;
    }
    return 0;
}

// ---- tab pages ----

LayoutElement* layout_add_tabs(LayoutElement* parent, u32 flags, i32 id, WindowHandler callback, u32 style,
                               u32 options)
{
    if (!parent || !layout_check_column(parent, 0)) return nullptr;
    LayoutElement* e = layout_element_new(parent->context, parent, LAYOUT_WINDOW, id, flags);
    if (!e) return nullptr;
    e->link = reinterpret_cast<void*>(callback);
    const u32 s = style | ((flags & LAYOUT_TABSTOP) ? 0x46010004u : 0x46000000u);
    HWND w = tabctl_create(parent->context->window, tab_container_proc, e, s,
                           WS_EX_CONTROLPARENT | WS_EX_NOPARENTNOTIFY, options, 0, 0, 0, 0, id);
    return layout_element_attach_window(e, w) ? nullptr : e;
}

// The measure message fills the element's tab_sizes, and the horizontal and vertical measures only
// copy from there, so the measure has to come first. Codes that are not layout passes go to the
// owner's callback.
i64 tab_container_proc(HWND control, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    (void)id;
    auto* e = static_cast<LayoutElement*>(data);
    if (!e) return 0;
    const u32 pass = (u32)wp;
    auto* pass_ui = reinterpret_cast<UiContext*>(lp);
    i16* sizes = e->tab_sizes;
    switch (code) {
    case UIM_LAYOUT_MEASURE: {
        if (!pass_ui) return 0;
        MeasureRequest req{pass_ui, 0, 0, 1, 1};
        // The control reports the size it needs itself; the pages below can only raise it.
        win_send_handler(control, UIM_MEASURE, pass & LAYOUT_PASS_RECORD, (LPARAM)&req);
        i32 width = req.width, height = req.height;
        TabPageInfo info{};
        for (i32 i = 0; tabctl_page_info(control, i, &info); i++) {
            // Only a page whose value is the layout of its own window counts.
            auto* page = static_cast<LayoutContext*>(info.value);
            if (!page || !info.page || win_layout(info.page) != page || !page->root) continue;
            layout_measure(page, page->root, pass, pass_ui);
            layout_arrange(page, 0, 0, pass, pass_ui);
            // The built minimum is used and not the current one. layout_arrange updates it in
            // creation passes alone, so later passes see the size the page was built with.
            width = max32(width, page->base_min_w);
            height = max32(height, page->base_min_h);
        }
        const i32 inset = skin_part_value_by_id(pass_ui, CTL_PART_TAB, 0);
        const i32 top = skin_part_value_by_id(pass_ui, CTL_PART_TAB, 1);
        // The inset counts on both sides, and vertically once beside the top value: a page of 300
        // by 200 with inset 4 and top 24 gives 308 by 228.
        width = layout_raise_min(e, LAYOUT_LIM_MIN_W, width + 2 * inset, pass_ui);
        height = layout_raise_min(e, LAYOUT_LIM_MIN_H, height + inset + top, pass_ui);
        // The sizes are stored in pairs: the width at the named index, the height right after it.
        sizes[LAYOUT_TAB_MIN_W] = clamp16(width);
        sizes[LAYOUT_TAB_MIN_W + 1] = clamp16(height);
        if (pass & LAYOUT_PASS_RECORD) {
            sizes[LAYOUT_TAB_REC_W] = clamp16(width);
            sizes[LAYOUT_TAB_REC_W + 1] = clamp16(height);
            sizes[LAYOUT_TAB_ALLOWANCE_W] = (i16)req.width_allowance;
            sizes[LAYOUT_TAB_ALLOWANCE_W + 1] = (i16)req.height_allowance;
        }
        if (pass & LAYOUT_PASS_CREATION) {
            sizes[LAYOUT_TAB_BASE_W] = clamp16(width);
            sizes[LAYOUT_TAB_BASE_W + 1] = clamp16(height);
        }
        return 0;
    }
    case UIM_LAYOUT_MEASURE_H:
        // The control states no preferred size. With 0 plus the frame the minimum decides, unless
        // the element has a preferred limit, which window_measure applies afterwards.
        layout_embed_size_h(e, sizes[LAYOUT_TAB_REC_W], sizes[LAYOUT_TAB_ALLOWANCE_W], sizes[LAYOUT_TAB_MIN_W], 0,
                            sizes[LAYOUT_TAB_BASE_W], pass, pass_ui);
        return 0;
    case UIM_LAYOUT_MEASURE_V:
        layout_embed_size_v(e, sizes[LAYOUT_TAB_REC_W + 1], sizes[LAYOUT_TAB_ALLOWANCE_W + 1],
                            sizes[LAYOUT_TAB_MIN_W + 1], 0, pass, pass_ui);
        return 0;
    case UIM_LAYOUT_FIT_WIDTH:
    case UIM_LAYOUT_FIT_HEIGHT:
    case UIM_LAYOUT_MOVE:
    case UIM_LAYOUT_SUM: return 0; // the control arranges and moves its pages when it shows them
    }
    const WindowHandler callback = owner_callback(e);
    return callback ? callback(control, code, wp, lp, ui, e) : 0;
}

// ---- splitters ----

LayoutElement* layout_add_splitter_v(LayoutElement* list, i32 id, LayoutElement* target, float* size_slot)
{
    return add_splitter(list, id, target, size_slot, true);
}

LayoutElement* layout_add_splitter_h(LayoutElement* list, i32 id, LayoutElement* target, float* size_slot)
{
    return add_splitter(list, id, target, size_slot, false);
}

i64 layout_splitter_v_callback(HWND control, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    (void)id, (void)wp;
    auto* e = static_cast<LayoutElement*>(data);
    // The data is null once the element has been detached from a window that lives on.
    return e ? splitter_callback(control, code, lp, ui, e, true) : 0;
}

i64 layout_splitter_h_callback(HWND control, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    (void)id, (void)wp;
    auto* e = static_cast<LayoutElement*>(data);
    return e ? splitter_callback(control, code, lp, ui, e, false) : 0;
}
