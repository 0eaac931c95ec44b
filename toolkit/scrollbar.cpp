// Skinned scroll bars.
#include "toolkit/scrollbar.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "foundation/mem.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"

// Gives a window its own pair of scroll bars, from numbers to pixels to scroll messages. The
// setters store range, page and position in a bar's element, then rerun the geometry, which turns
// them into arrow, track and thumb offsets. Hit testing and drawing read those offsets, so they
// hold only after a measure at the bar's current length. A thumb drag runs the same geometry
// backwards, from pixels to a track position, and reports it by WM_HSCROLL or WM_VSCROLL; the
// owner window must set the new position itself.
static float scroll_scale(const WININFO* info)
{
    return info && info->ui_context && info->ui_context->dpi_factor > 0 ? info->ui_context->dpi_factor : 1.0f;
}

// The last position that still shows a full page: range 0 to 99 with page 10 gives 90. The sum is
// done in 64 bits because maximum and page can each be near the i32 limits.
static inline i32 scroll_highest(const ScrollBarElement* e)
{
    return e->page > 0 ? (i32)((i64)e->maximum - e->page + 1) : e->maximum;
}

// clamp(scale x p, minimum, highest): raised to the minimum first, then
// lowered to the highest (which wins when the page passes the range).
static double scroll_clamped(const ScrollBarElement* e)
{
    double v = (double)scroll_scale(e->owner) * e->position;
    v = std::max(v, (double)e->minimum);
    return std::min(v, (double)scroll_highest(e));
}

i32 scroll_bar_pos(const ScrollBarElement* e) { return (i32)std::rint(scroll_clamped(e)); }

static double scroll_hold_i32(double v) { return std::min(std::max(v, (double)INT_MIN), (double)INT_MAX); }

// Only the i32 limits are applied here, not the range; clamping waits until the position is read.
// A position of 500 stored under maximum 100 reads as 100, and as 500 again once the maximum grows
// to 1000 (scale 1).
static void scroll_store_pos(ScrollBarElement* e, i32 position)
{
    e->position = scroll_hold_i32((double)position / (double)scroll_scale(e->owner));
}

// ---- geometry ----

void scroll_bar_measure(ScrollBarElement* e, i32 length)
{
    const SkinPart* part = e->head.part;
    const i32 A = skin_part_value(part, SCROLL_VALUE_ARROW), Amin = skin_part_value(part, SCROLL_VALUE_ARROW_MIN);
    const i32 T0 = skin_part_value(part, SCROLL_VALUE_THUMB_NO_PAGE), Tmin = skin_part_value(part, SCROLL_VALUE_THUMB_MIN);
    const i32 L = std::max(length, 0);
    i32 a = A;
    // A bar too short for two full arrows splits its length between them, or drops them when half
    // is below the minimum. With A 17 and Amin 8, length 30 gives arrows of 15, while length 14
    // gives 7, which becomes 0.
    if (L < 2 * A) a = L / 2 < Amin ? 0 : L / 2;
    e->arrow1_start = 0;
    e->arrow1_end = a;
    e->arrow2_start = L - a;
    e->arrow2_end = L;
    e->track_start = a;
    e->track_end = L - a;
    // Ranges below zero map in two linear pieces that meet at the zero
    // point, so that 0 keeps its place whatever the two spans are.
    const i64 q = e->page > 0 ? (i64)e->page - 1 : 0;
    // Same limit as scroll_highest, kept in 64 bits for the differences below. A page of 1 gives q
    // = 0 and so behaves here like no page.
    const i64 hi = (i64)e->maximum - q;
    // Distance from the minimum to position 0, or 0 when the scrollable range does not cross zero;
    // the mapping is then a single line.
    const i64 zero = e->minimum < 0 && hi > 0 ? -(i64)e->minimum : 0;
    // Without arrows there is no thumb either. This return and the next two leave track_position
    // as it was, even during a drag.
    if (a == 0) {
        e->thumb_start = e->thumb_end = 0;
        return;
    }
    const i32 t = L - 2 * a;
    const i64 range = (i64)e->maximum - e->minimum;
    i32 T = T0;
    // The thumb takes the page's share of the track, but no less than Tmin: t = 200, range 0 to
    // 100 and page 51 give q = 50 and a thumb of 100.
    if (q > 0) T = std::max((i32)((double)t * (double)q / (double)std::max<i64>(range, 1) + 0.5), Tmin);
    if (t < T) {
        e->thumb_start = e->thumb_end = a;
        return;
    }
    const i32 f = t - T;
    const i64 span = hi - e->minimum;
    // Everything fits in one page, so the thumb rests at the start; returning here also keeps span
    // from being a zero divisor below.
    if (span <= 0) {
        e->thumb_start = a;
        e->thumb_end = a + T;
        return;
    }
    // g is the thumb offset that stands for position 0. With minimum -100, highest 300 and f =
    // 200, zero is 100, span 400 and g 50: the first 50 pixels cover 100 units, the other 150
    // cover 300.
    const i32 g = (i32)((double)f * (double)zero / (double)span + 0.5);
    const i32 f2 = f - g;
    const i64 l = span - zero;
    double r;
    // During a drag the thumb follows the pointer's pixels and ignores the stored position, so it
    // moves even if the owner does not answer the tracking messages. In the example above, d = 100
    // gives r = 50 * 300 / 150 + 100 = 200, thus track position 100.
    if (e->dragging) {
        const i32 d = std::min(std::max(e->drag_position, 0), f);
        if (d < g) r = (double)d * (double)zero / g;
        else r = f2 > 0 ? (double)(d - g) * (double)l / f2 + (double)zero : (double)zero;
        e->track_position = (i32)std::rint((double)e->minimum + r);
    } else {
        // Uses the unrounded scaled position. track_position is left alone here, so the last drag
        // value survives the layout that runs on release.
        r = std::min(std::max((double)scroll_scale(e->owner) * e->position, (double)e->minimum), (double)hi) -
            (double)e->minimum;
    }
    r = std::min(std::max(r, 0.0), (double)span);
    i32 o;
    if ((double)zero > r) o = (i32)std::rint((double)g * r / (double)zero);
    else o = g + (l > 0 ? (i32)std::rint((r - (double)zero) * f2 / (double)l) : 0);
    e->thumb_start = a + o;
    e->thumb_end = a + o + T;
}

static i32 scroll_length(const ScrollBarElement* e, const Rect* r)
{
    return e->bar == SB_HORZ ? r->right - r->left : r->bottom - r->top;
}

static void scroll_layout_cb(NcElement* element, Rect* r)
{
    auto* e = (ScrollBarElement*)element;
    scroll_bar_measure(e, scroll_length(e, r));
}

// The tests go from left to right and depend on the order of the offsets set by
// scroll_bar_measure. An empty thumb (start equal to end) can never be hit.
i32 scroll_bar_hit(const ScrollBarElement* e, i32 length, i32 x, bool shift)
{
    if (x < 0) return SCROLL_ITEM_NONE;
    if (x < e->arrow1_end) return SCROLL_ITEM_ARROW1;
    if (x < e->thumb_start) return shift ? SCROLL_ITEM_THUMB : SCROLL_ITEM_PAGE1;
    if (x < e->thumb_end) return SCROLL_ITEM_THUMB;
    if (x >= e->arrow2_start) return x < length ? SCROLL_ITEM_ARROW2 : SCROLL_ITEM_NONE;
    return shift ? SCROLL_ITEM_THUMB : SCROLL_ITEM_PAGE2;
}

static i32 scroll_hit_cb(NcElement* element, const Rect* r, POINT p)
{
    auto* e = (ScrollBarElement*)element;
    const i32 x = e->bar == SB_HORZ ? p.x - r->left : p.y - r->top;
    return scroll_bar_hit(e, scroll_length(e, r), x, GetKeyState(VK_SHIFT) < 0);
}

// ---- drawing ----

static u32 scroll_item_state(const ScrollBarElement* e, u32 v, u32 t, i32 item)
{
    // State 0 is disabled. Otherwise t is the tracking word: part code in the low byte, level in
    // the next, item in the high word.
    if (!e->enabled || !(v & VISUAL_ENABLED)) return 0;
    const u32 code = e->bar == SB_HORZ ? NC_PART_HSCROLL : NC_PART_VSCROLL;
    const bool mine = (t & 0xFF) == code;
    const u32 level = (t >> 8) & 0xFF;
    const bool this_item = mine && (i16)(t >> 16) == item;
    // In an active window the other items of the tracked bar get state 2 and the tracked item
    // level + 2, so level 1 draws state 3. In an inactive window only a tracked item with a
    // nonzero level leaves state 1.
    if (v & VISUAL_ACTIVE) {
        if (!mine) return 1;
        return this_item ? level + 2 : 2;
    }
    return this_item && level != 0 ? level + 2 : 1;
}

// Draws at origin 0,0 into the scratch surface for this direction and returns that surface, not a
// new one; a later draw in the same direction reuses it. Null means no surface was available.
static Surface* scroll_draw_cb(NcElement* element, i32, u32 v, u32 t, Rect* r)
{
    auto* e = (ScrollBarElement*)element;
    const bool horz = e->bar == SB_HORZ;
    Surface* s = horz ? surface_scratch_horizontal() : surface_scratch_vertical();
    if (!s) return nullptr;
    const i32 w = r->right - r->left, h = r->bottom - r->top;
    const Rect all = {0, 0, w, h};
    const SkinPart* part = e->head.part;
    skin_piece_draw(s, &all, part, SCROLL_PIECE_BACKGROUND, 0);
    const i32 across = horz ? h : w;
    // One range along the bar, from the margin to the far edge across it.
    auto span = [&](i32 from, i32 to) {
        return horz ? Rect{from, e->margin, to, across} : Rect{e->margin, from, across, to};
    };
    Rect piece = span(e->arrow1_start, e->arrow1_end);
    skin_piece_draw(s, &piece, part, SCROLL_PIECE_ARROW1, scroll_item_state(e, v, t, SCROLL_ITEM_ARROW1));
    piece = span(e->arrow2_start, e->arrow2_end);
    skin_piece_draw(s, &piece, part, SCROLL_PIECE_ARROW2, scroll_item_state(e, v, t, SCROLL_ITEM_ARROW2));
    piece = span(e->track_start, e->track_end);
    skin_piece_draw(s, &piece, part, SCROLL_PIECE_PAGE, e->enabled ? 1 : 0);
    // A disabled bar, or one with no room for a thumb, shows just the bare track.
    if (e->enabled && e->thumb_end > e->thumb_start) {
        piece = span(e->thumb_start, e->thumb_end);
        skin_piece_draw(s, &piece, part, SCROLL_PIECE_THUMB, scroll_item_state(e, v, t, SCROLL_ITEM_THUMB));
    }
    return s;
}

// ---- layout ----

static ScrollBarElement* scroll_make(WININFO* info, int bar)
{
    void** slot = bar == SB_HORZ ? &info->hscroll : &info->vscroll;
    if (*slot) return (ScrollBarElement*)*slot;
    auto* e = (ScrollBarElement*)mem_alloc_zero(sizeof(ScrollBarElement));
    if (!e) return nullptr;
    e->head.kind = NC_ELEMENT_KIND;
    e->head.layout = scroll_layout_cb;
    e->head.hit_test = scroll_hit_cb;
    e->head.draw = scroll_draw_cb;
    e->owner = info;
    e->bar = (u8)bar;
    e->maximum = 100;
    *slot = e;
    return e;
}

void scroll_bars_layout(WININFO* info, const Rect* r, Rect* inside)
{
    // Both elements are made even when the style shows neither bar; a hidden bar has thickness 0
    // but still keeps its range and position.
    ScrollBarElement* bars[2] = {scroll_make(info, SB_HORZ), scroll_make(info, SB_VERT)};
    const UiContext* c = info->ui_context;
    const bool edge = (info->style & WINSTYLE_SCROLL_MARGIN) || (info->ex_style & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
    const u32 style_bit[2] = {WS_HSCROLL, WS_VSCROLL};
    for (int k = 0; k < 2; k++) {
        ScrollBarElement* e = bars[k];
        if (!e) continue;
        e->head.part = skin_part(c, k == SB_HORZ ? SCROLL_PART_HORZ : SCROLL_PART_VERT);
        if (info->style & style_bit[k]) {
            e->thickness = skin_part_value(e->head.part, SCROLL_VALUE_THICKNESS);
            e->margin = edge ? skin_part_value(e->head.part, SCROLL_VALUE_MARGIN) : 0;
        } else {
            e->thickness = e->margin = 0;
        }
    }
    Rect in = *r;
    const i32 hb = bars[0] ? bars[0]->thickness + bars[0]->margin : 0;
    const i32 vb = bars[1] ? bars[1]->thickness + bars[1]->margin : 0;
    // Held at the top and left edges, so a rectangle smaller than the bars leaves an empty client
    // area, not an inverted one.
    in.bottom = std::max(in.bottom - hb, in.top);
    in.right = std::max(in.right - vb, in.left);
    // Each bar stops where the other begins. In a 200 by 100 rectangle with two bars of 15, the
    // horizontal one spans x 0 to 185, the vertical one y 0 to 85, and the corner is the 15 by 15
    // square left over.
    const Rect places[2] = {{r->left, in.bottom, in.right, r->bottom}, {in.right, r->top, r->right, in.bottom}};
    for (int k = 0; k < 2; k++) {
        ScrollBarElement* e = bars[k];
        if (!e) continue;
        NcHotPart& hot = info->frame.hot[(k == SB_HORZ ? NC_PART_HSCROLL : NC_PART_VSCROLL) - NC_PART_FIRST];
        hot.part = e;
        hot.rect = places[k];
        e->head.layout(&e->head, &hot.rect);
    }
    NcHotPart& corner = info->frame.hot[NC_PART_SIZE_BOX - NC_PART_FIRST];
    // Cleared first so that the corner disappears when one of the bars is hidden.
    corner.part = nullptr;
    if (bars[0] && bars[1] && bars[0]->thickness && bars[1]->thickness) {
        const Rect box = {in.right, in.bottom, r->right, r->bottom};
        const SkinPart* part = skin_part(c, SCROLL_PART_CORNER);
        const u32 piece = (info->style & WS_THICKFRAME) ? 1 : 0;
        Rect placed = box;
        if (const SkinPiece* p = skin_piece_rect(part, piece, &box, &placed)) {
            corner.part = p;
            corner.rect = placed;
        }
        // The size box reaches past the corner to the window's outer edge, so it takes in the
        // frame there too.
        if (info->style & WS_THICKFRAME)
            info->frame.size_box = {box.left, box.top, info->frame.window.right, info->frame.window.bottom};
    }
    if (inside) *inside = in;
}

ScrollBarElement* scroll_bar_get(WININFO* info, int bar)
{
    if (!info || (bar != SB_HORZ && bar != SB_VERT)) return nullptr;
    const u32 code = bar == SB_HORZ ? NC_PART_HSCROLL : NC_PART_VSCROLL;
    const void* p = info->frame.hot[code - NC_PART_FIRST].part;
    if (!p) {
        scroll_bars_layout(info, &info->frame.inside_edge, nullptr);
        p = info->frame.hot[code - NC_PART_FIRST].part;
    }
    return (ScrollBarElement*)p;
}

void scroll_bar_update(WININFO* info, int bar, bool redraw)
{
    ScrollBarElement* e = scroll_bar_get(info, bar);
    if (!e) return;
    const u32 code = bar == SB_HORZ ? NC_PART_HSCROLL : NC_PART_VSCROLL;
    NcHotPart& hot = info->frame.hot[code - NC_PART_FIRST];
    // The geometry is rerun even without a redraw, because hit testing reads the offsets. A hidden
    // bar has an empty rectangle and stops at the next test.
    e->head.layout(&e->head, &hot.rect);
    if (!redraw || !info->hwnd || hot.rect.right <= hot.rect.left || hot.rect.bottom <= hot.rect.top) return;
    Surface* dc = surface_window_dc_surface();
    if (!dc || !surface_get_window_dc(dc, info->hwnd)) return;
    nc_part_draw(info, code, -1, info->nc_track);
    surface_release_window_dc(dc);
}

// ---- the Win32-like calls ----

static ScrollBarElement* scroll_of(HWND window, int bar, WININFO** info)
{
    *info = win_info(window);
    return *info ? scroll_bar_get(*info, bar) : nullptr;
}

// A maximum below the minimum is raised to it, and the span is cut to INT_MAX so that it fits an
// i32: minimum -10 with maximum INT_MAX stores INT_MAX - 10.
static void scroll_set_range(ScrollBarElement* e, i32 minimum, i32 maximum)
{
    e->minimum = minimum;
    e->maximum = (i32)std::min(std::max((i64)maximum, (i64)minimum), (i64)minimum + INT_MAX);
}

// Held to range + 1, and to what the record can hold (the widest range
// would need 2^31).
static void scroll_set_page(ScrollBarElement* e, i64 page)
{
    if (page == 0) {
        e->page = 0;
        return;
    }
    // With range 0 to 99, a page of 500 becomes 100, and a negative page becomes 1.
    const i64 range = (i64)e->maximum - e->minimum;
    e->page = (i32)std::min<i64>(std::min(range, std::max<i64>(page - 1, 0)) + 1, INT_MAX);
}

// True when at least one step can be scrolled: range 0 to 99 with page 99 leaves 1, with page 100
// leaves 0. Without a page, any nonempty range will do.
static bool scroll_possible(const ScrollBarElement* e)
{
    return (i64)e->maximum + (e->page > 0 ? 1 : 0) - e->minimum - e->page > 0;
}

int win_set_scroll_info(HWND window, int bar, const SCROLLINFO* si, BOOL redraw)
{
    WININFO* info;
    ScrollBarElement* e = scroll_of(window, bar, &info);
    if (!info) return SetScrollInfo(window, bar, si, redraw);
    if (!e) return 0;
    // Range goes before page, since the page is limited by the range just stored.
    if (si->fMask & SIF_RANGE) scroll_set_range(e, si->nMin, si->nMax);
    if (si->fMask & SIF_PAGE) scroll_set_page(e, (i64)si->nPage); // unsigned: never a small page
    if (si->fMask & SIF_POS) scroll_store_pos(e, si->nPos);
    // Without SIF_DISABLENOSCROLL the call enables the bar, even if there is nothing to scroll.
    e->enabled = (si->fMask & SIF_DISABLENOSCROLL) ? scroll_possible(e) : 1;
    scroll_bar_update(info, bar, redraw != 0);
    return 1;
}

int win_get_scroll_info(HWND window, int bar, SCROLLINFO* si)
{
    WININFO* info;
    ScrollBarElement* e = scroll_of(window, bar, &info);
    if (!info) return GetScrollInfo(window, bar, si);
    if (!e) return 0;
    if (si->fMask & SIF_RANGE) {
        si->nMin = e->minimum;
        si->nMax = e->maximum;
    }
    if (si->fMask & SIF_PAGE) si->nPage = (UINT)e->page;
    if (si->fMask & SIF_POS) si->nPos = scroll_bar_pos(e);
    // The full 32-bit drag position, which the 16 bits in the scroll messages cannot always carry.
    if (si->fMask & SIF_TRACKPOS) si->nTrackPos = e->track_position;
    return 1;
}

int win_set_scroll_range(HWND window, int bar, i32 minimum, i32 maximum, i32 page, BOOL redraw)
{
    WININFO* info;
    ScrollBarElement* e = scroll_of(window, bar, &info);
    // SetScrollRange takes no page, so the page argument is dropped for such windows.
    if (!info) return SetScrollRange(window, bar, minimum, maximum, redraw);
    if (!e) return 0;
    scroll_set_range(e, minimum, maximum);
    scroll_set_page(e, page);
    e->enabled = scroll_possible(e);
    scroll_bar_update(info, bar, redraw != 0);
    return 1;
}

i32 win_get_scroll_pos(HWND window, int bar)
{
    WININFO* info;
    ScrollBarElement* e = scroll_of(window, bar, &info);
    if (!info) return GetScrollPos(window, bar);
    return e ? scroll_bar_pos(e) : 0;
}

i32 win_set_scroll_pos(HWND window, int bar, i32 position, BOOL redraw)
{
    WININFO* info;
    ScrollBarElement* e = scroll_of(window, bar, &info);
    if (!info) return SetScrollPos(window, bar, position, redraw);
    if (!e) return 0;
    // Read before the store, and clamped and rounded like any reported position.
    const i32 previous = scroll_bar_pos(e);
    scroll_store_pos(e, position);
    scroll_bar_update(info, bar, redraw != 0);
    return previous;
}

double win_get_scroll_pos_logical(HWND window, int bar)
{
    WININFO* info;
    ScrollBarElement* e = scroll_of(window, bar, &info);
    if (!e) return 0.0;
    // Clamped in scaled units, then divided back without rounding: at scale 1.5 with highest 100,
    // a stored 80 scales to 120, is cut to 100 and returns about 66.67. A window without a record
    // gives 0, with no Win32 fallback.
    return scroll_clamped(e) / (double)scroll_scale(info);
}

void win_set_scroll_pos_logical(HWND window, int bar, double position, BOOL redraw)
{
    WININFO* info;
    ScrollBarElement* e = scroll_of(window, bar, &info);
    if (!e) return;
    // Already in logical units, so it is stored without the scale and keeps its fraction.
    e->position = scroll_hold_i32(position);
    scroll_bar_update(info, bar, redraw != 0);
}

// ---- repeat and thumb dragging ----

void scroll_bar_repeat(WININFO* info)
{
    const u32 code = info->nc_track & 0xFF;
    if (code != NC_PART_HSCROLL && code != NC_PART_VSCROLL) return;
    WPARAM step;
    switch ((i16)(info->nc_track >> 16)) {
    // The line and page codes have the same values as SB_LINELEFT, SB_PAGELEFT and their
    // right-hand partners, so one switch serves both directions. The thumb and the empty item send
    // nothing.
    case SCROLL_ITEM_ARROW1: step = SB_LINEUP; break;
    case SCROLL_ITEM_PAGE1: step = SB_PAGEUP; break;
    case SCROLL_ITEM_PAGE2: step = SB_PAGEDOWN; break;
    case SCROLL_ITEM_ARROW2: step = SB_LINEDOWN; break;
    default: return;
    }
    SendMessageW(info->hwnd, code == NC_PART_HSCROLL ? WM_HSCROLL : WM_VSCROLL, step, 0);
}

void CALLBACK scroll_repeat_timer(HWND window, UINT, UINT_PTR id, DWORD)
{
    WININFO* info = win_info(window);
    if (!info) return;
    if (((info->nc_track >> 8) & 0xFF) == NC_LEVEL_PRESSED) scroll_bar_repeat(info);
    // After the first tick, setting a timer with the same window and id replaces the slow one with
    // the fast one; nc_repeat makes this happen once. While the level is not pressed, ticks send
    // nothing but the timer keeps running.
    if (!info->nc_repeat) {
        info->nc_repeat = 1;
        SetTimer(window, id, SCROLL_REPEAT_NEXT_MS, scroll_repeat_timer);
    }
}

void scroll_thumb_track(WININFO* info, ScrollBarElement* e, const Rect* bar_rect, UINT message, POINT point, i32 c)
{
    const i32 a = e->arrow1_end;
    const bool down = message == WM_LBUTTONDOWN || message == WM_NCLBUTTONDOWN;
    if (down) {
        e->dragging = 1;
        // Drag offsets count from the end of the first arrow, as scroll_bar_measure expects.
        // Starting at the current thumb offset keeps the thumb still until the pointer moves.
        e->drag_start = e->drag_position = e->thumb_start - a;
        // This value stands only if the layout below returns before its drag branch; otherwise it
        // is computed again from the thumb offset.
        e->track_position = scroll_bar_pos(e);
        // A press outside the thumb, as with Shift on a page area, holds it by its middle: a thumb
        // from 40 to 60 gets grab offset 10.
        e->grab_offset = c >= e->thumb_start && c < e->thumb_end ? c - e->thumb_start
                                                                : (e->thumb_end - e->thumb_start) / 2;
    } else if (message == WM_MOUSEMOVE || message == WM_NCMOUSEMOVE) {
        // Far away from the bar the thumb goes back to where the drag began.
        const i32 m = std::min(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)) / 8;
        const bool away = point.x < bar_rect->left - m || point.x >= bar_rect->right + m || point.y < bar_rect->top - m ||
                         point.y >= bar_rect->bottom + m;
        e->drag_position = away ? e->drag_start : c - e->grab_offset - a;
    } else {
        // Any other message ends the drag. The layout below then puts the thumb back at the stored
        // position until the owner sets a new one.
        e->dragging = 0;
    }
    Rect r = *bar_rect;
    e->head.layout(&e->head, &r);
    if (info->hwnd) {
        Surface* dc = surface_window_dc_surface();
        if (dc && surface_get_window_dc(dc, info->hwnd)) {
            nc_part_draw(info, e->bar == SB_HORZ ? NC_PART_HSCROLL : NC_PART_VSCROLL, -1, info->nc_track);
            surface_release_window_dc(dc);
        }
    }
    const UINT msg = e->bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL;
    if (e->dragging) {
        // Only the low 16 bits fit: position 70000 arrives as 4464. Handlers can read the whole
        // value through win_get_scroll_info with SIF_TRACKPOS while the message is being handled.
        SendMessageW(info->hwnd, msg, MAKEWPARAM(SB_THUMBTRACK, (u16)e->track_position), 0);
    } else {
        SendMessageW(info->hwnd, msg, MAKEWPARAM(SB_THUMBPOSITION, (u16)e->track_position), 0);
        SendMessageW(info->hwnd, msg, SB_ENDSCROLL, 0);
        // Cleared only after both messages, since their handlers may still ask for the track
        // position.
        e->track_position = 0;
    }
}
