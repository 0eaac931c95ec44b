// The skinned frame: layout, painting, hit testing and outer sizes.
#include "toolkit/winframe.h"

#include <algorithm>

#include "toolkit/menubar.h"
#include "toolkit/ncpart.h"
#include "toolkit/scrollbar.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/wininfo.h"

// The caption frame wins over the menu frame, and 0 stands for neither. win_create picks its
// minimum sizes by the same order.
static u32 frame_entry_index(u32 style)
{
    return style & WINSTYLE_CAPTION_FRAME ? 1u : style & WINSTYLE_MENU_FRAME ? 2u : 0u;
}

// The index fills the low bits of the part id: 2 gives 0x30002.
static const SkinPart* frame_entry(const UiContext* c, u32 index) { return skin_part(c, 0x30000u | index); }

// An edge may be asked for by the framework style or by the Win32 extended style; either is
// enough.
static bool frame_has_edge(u32 style, u32 ex_style)
{
    return (style & (WINSTYLE_CLIENT_EDGE | WINSTYLE_STATIC_EDGE)) || (ex_style & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
}

// Right and bottom are exclusive, so adjoining rectangles never both claim a pixel and an empty
// one contains none.
static bool in_rect(const Rect& r, i32 x, i32 y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// A piece of the entry placed in the window rectangle; only skin pieces (not
// custom elements) fill hot entries.
static const SkinPiece* frame_place(const SkinPart* entry, u32 piece, const Rect* window, Rect* out)
{
    *out = Rect{};
    return skin_piece_rect(entry, piece, window, out);
}

// An entry that is not filled stays zero from the reset in win_frame_layout. The table starts at
// NC_PART_FIRST, so codes are offset by it.
static void frame_hot(WININFO* info, u32 code, const SkinPiece* piece, const Rect& r)
{
    if (piece && piece->kind != NC_ELEMENT_KIND) info->frame.hot[code - NC_PART_FIRST] = {piece, r};
}

// Caption geometry: text, icon, system button and the three buttons, the
// text ending 4 pixels left of the leftmost shown button.
static void frame_caption_layout(WININFO* info, HWND window, const SkinPart* entry)
{
    // The buttons are handled from right to left, and each one shown overwrites the right end of
    // the text. With the minimise button last and its left side at 700, the text ends at 696.
    WinFrameLayout& f = info->frame;
    const u32 style = info->style;
    const bool maximised = style & WS_MAXIMIZE, minimised = style & WS_MINIMIZE;
    frame_place(entry, FRAME_PIECE_CAPTION_TEXT, &f.window, &f.caption_text);
    if ((style & WS_SYSMENU) && !(style & WINSTYLE_NO_CAPTION_ICON)) {
        // The system button is what hit testing uses and has its own piece when maximised. The
        // drawn icon keeps the normal piece, and an own-caption handler may move it before the
        // text is fitted to its right side.
        frame_place(entry, maximised ? FRAME_PIECE_ICON_MAXIMISED : FRAME_PIECE_ICON, &f.window, &f.system_button);
        frame_place(entry, FRAME_PIECE_ICON, &f.window, &f.icon);
        if (style & WINSTYLE_OWN_CAPTION) win_call_handler(info, window, WMX_CALCICONRECT, 0, (LPARAM)&f.icon);
        f.caption_text.left = f.icon.right;
    }
    if (info->ui_context) f.caption_text.left += info->ui_context->caption_gap;
    Rect hot_rect;
    if (style & WS_SYSMENU) {
        frame_place(entry, maximised ? FRAME_PIECE_CLOSE_MAXIMISED : FRAME_PIECE_CLOSE, &f.window, &f.close);
        // The look comes from the normal close piece but the place from the one chosen above. The
        // rectangle of the normal piece is therefore thrown away in hot_rect.
        frame_hot(info, NC_PART_CLOSE, frame_place(entry, FRAME_PIECE_CLOSE, &f.window, &hot_rect), f.close);
        f.caption_text.right = f.close.left - FRAME_CAPTION_BUTTON_GAP;
    }
    if (style & WS_MAXIMIZEBOX) {
        frame_place(entry, maximised ? FRAME_PIECE_RESTORE_MAXIMISED : FRAME_PIECE_MAXIMISE, &f.window, &f.maximise);
        frame_hot(info, NC_PART_MAXIMISE,
                  frame_place(entry, maximised ? FRAME_PIECE_RESTORE : FRAME_PIECE_MAXIMISE, &f.window, &hot_rect),
                  f.maximise);
        f.caption_text.right = f.maximise.left - FRAME_CAPTION_BUTTON_GAP;
    }
    if (style & WS_MINIMIZEBOX) {
        // Minimised is tested first because a window minimised from the maximised state can carry
        // both style bits.
        const u32 piece = minimised ? FRAME_PIECE_UNMINIMISE : maximised ? FRAME_PIECE_MINIMISE_MAXIMISED
                                                                           : FRAME_PIECE_MINIMISE;
        frame_hot(info, NC_PART_MINIMISE, frame_place(entry, piece, &f.window, &f.minimise), f.minimise);
        f.caption_text.right = f.minimise.left - FRAME_CAPTION_BUTTON_GAP;
    }
}

// The frame part's rectangle: a maximised frame reaches its bottom border
// past the window.
static Rect frame_outer(const WININFO* info, const SkinPart* entry)
{
    // With a window 1080 high and a bottom border of 8, the frame ends at 1088 and its bottom
    // border falls outside the window.
    Rect r = info->frame.window;
    if (info->style & WS_MAXIMIZE) r.bottom += skin_part_value(entry, FRAME_VALUE_BOTTOM);
    return r;
}

void win_frame_layout(WININFO* info, HWND window, RECT* proposed)
{
    // The rectangle comes in as the outer window and leaves as the client area. In between, cur
    // shrinks from the outside in: frame, menu bar, inner border, edge, scroll bars. The stages
    // are stored with the window's corner as origin, and painting and hit testing read them from
    // there.
    const RECT outer = *proposed;
    // The styles are read again at each layout, so a changed style takes effect here.
    info->style = win_style(window);
    info->ex_style = win_ex_style(window);
    const u32 style = info->style;
    info->flags &= ~(u32)WINFLAG_FRAME_FOCUS;
    if ((style & WINSTYLE_THIN_BORDER) || (info->ex_style & WS_EX_CLIENTEDGE)) info->flags |= WINFLAG_FRAME_FOCUS;
    WinFrameLayout& f = info->frame;
    const Rect win = {0, 0, outer.right - outer.left, outer.bottom - outer.top};
    f = WinFrameLayout{};
    f.window = f.frame_inner = f.below_menu_bar = f.inside_inner_border = f.inside_edge = f.client = f.client2 = win;
    // A wanted region that was never applied still belongs to the record and would leak when
    // replaced. The applied one is left alone.
    if (info->wanted_region && info->wanted_region != info->applied_region) DeleteObject(info->wanted_region);
    info->wanted_region = nullptr;
    if (info->frame_clip_region) DeleteObject(info->frame_clip_region);
    info->frame_clip_region = nullptr;
    info->frame_part = frame_entry_index(style);
    const SkinPart* entry = frame_entry(info->ui_context, info->frame_part);
    Rect cur = win;
    HRGN region = nullptr;
    int region_type = 0;
    const bool maximised = style & WS_MAXIMIZE;
    const SkinPiece* frame = skin_part_piece(entry, FRAME_PIECE_FRAME);
    // A skinned window that fails one of these tests gets no frame at all, and cur stays the whole
    // window.
    if ((info->flags & WINFLAG_SKINNED) && entry && (style & WS_DLGFRAME) && info->frame_state == 0 && frame) {
        const Rect fr = frame_outer(info, entry);
        region_type = skin_frame_region(frame, &fr, &region, &cur);
        if (maximised) {
            // The clip takes off the left, top and right borders. The bottom is not reduced, as
            // frame_outer already moved that border outside. A 1000 by 800 window with borders of
            // 8 gives 8, 8, 992, 800.
            const Rect clip = {skin_part_value(entry, FRAME_VALUE_LEFT), skin_part_value(entry, FRAME_VALUE_TOP),
                               win.right - skin_part_value(entry, FRAME_VALUE_RIGHT), win.bottom};
            info->frame_clip_region = CreateRectRgn(clip.left, clip.top, clip.right, clip.bottom);
            if (region && info->frame_clip_region)
                region_type = CombineRgn(region, region, info->frame_clip_region, RGN_AND);
        }
        // The region call also supplies the inner rectangle; without a region it has to be
        // computed separately.
        if (!region) skin_frame_client_rect(frame, &fr, &cur);
        // Set only when the skin draws the frame. The painter takes null to mean that the area
        // outside frame_inner is not its own.
        f.frame_part = frame;
        if (style & WINSTYLE_CAPTION_FRAME) frame_caption_layout(info, window, entry);
    } else if (!(info->flags & WINFLAG_SKINNED)) {
        // Windows calculates its own frame in the coordinates of the proposed rectangle.
        // Subtracting the outer corner brings that to window coordinates: an outer left of 100 and
        // a result of 108 give 8.
        RECT r = outer;
        DefWindowProcW(window, WM_NCCALCSIZE, FALSE, (LPARAM)&r);
        cur = {r.left - outer.left, r.top - outer.top, r.right - outer.left, r.bottom - outer.top};
    }
    info->flags &= ~(u32)WINFLAG_MENU_BAR;
    f.frame_inner = cur;
    if (auto* bar = (MenuBarElement*)info->menu_bar) {
        // In frame state 2 the bar gets no height. It is still laid out, with an empty rectangle,
        // but the flag that painting and hit testing check stays off.
        const i32 h = info->frame_state != 2 ? menu_bar_height(info) : 0;
        Rect r = {cur.left, cur.top, cur.right, cur.top + h};
        f.hot[NC_PART_MENU_BAR - NC_PART_FIRST] = {bar, r};
        bar->head.layout(&bar->head, &r);
        if (h > 0) {
            // A bar taller than the room left must not turn the rectangle over: with the bar
            // ending at 30 and cur at 15, the top becomes 15.
            cur.top = std::min(r.bottom, cur.bottom);
            info->flags |= WINFLAG_MENU_BAR;
        }
    }
    f.below_menu_bar = cur;
    if ((style & WINSTYLE_INNER_BORDER) && skin_part_piece(entry, FRAME_PIECE_INNER_BORDER)) {
        f.inner_border_part = skin_part_piece(entry, FRAME_PIECE_INNER_BORDER);
        skin_frame_client_rect((const SkinPiece*)f.inner_border_part, &f.below_menu_bar, &cur);
    }
    f.inside_inner_border = cur;
    const bool edge = frame_has_edge(style, info->ex_style);
    if ((style & WINSTYLE_THIN_BORDER) || edge) {
        // A client or static edge replaces the thin border when both are asked for; only one of
        // them is drawn.
        if (const SkinPiece* p = skin_part_piece(entry, edge ? FRAME_PIECE_EDGE : FRAME_PIECE_THIN_BORDER)) {
            f.edge_part = p;
            // Copied so that the input does not change while the result is written to cur.
            const Rect at = cur;
            skin_frame_client_rect(p, &at, &cur);
        }
    }
    f.inside_edge = cur;
    if (style & (WS_HSCROLL | WS_VSCROLL)) {
        const Rect at = cur;
        scroll_bars_layout(info, &at, &cur);
    }
    // In a very small window the borders can overlap. The client area then becomes empty instead
    // of having a negative size.
    cur.right = std::max(cur.right, cur.left);
    cur.bottom = std::max(cur.bottom, cur.top);
    // The layout keeps window coordinates, while the caller gets the same rectangle moved back by
    // the outer corner.
    f.client = f.client2 = cur;
    *proposed = {outer.left + cur.left, outer.top + cur.top, outer.left + cur.right, outer.top + cur.bottom};
    // A plain rectangle needs no window region, except on a maximised root, where it cuts off the
    // borders. Either way the handle ends with one owner: the record takes it or it is deleted.
    const bool keep = region && (region_type == COMPLEXREGION ||
                                 (region_type == SIMPLEREGION && maximised && (info->flags & WINFLAG_ROOT)));
    if (keep) info->wanted_region = region;
    else if (region) DeleteObject(region);
}

// ---- painting ----

namespace {

// Values fetched once for each paint and shared by its tiles, so that pieces drawn on separate
// strips agree in state and title. The text holds 256 characters and the terminator.
struct FramePaint {
    WININFO* info;
    HWND window;
    const SkinPart* entry;
    u32 visual;
    u32 edge_state;
    bool clip_to_inner; // Windows drew outside the frame-inner rectangle
    wchar_t text[257];
};

// Window coordinates become tile coordinates by subtraction: a left of 120 in a tile starting at
// 100 becomes 20.
Rect shifted(const Rect& r, i32 dx, i32 dy) { return {r.left - dx, r.top - dy, r.right - dx, r.bottom - dy}; }

// Everything of the frame that lies in one tile, drawn on a strip whose
// origin is the tile's top-left in window coordinates.
void frame_paint_tile(FramePaint& p, Surface* s, const Rect& tile)
{
    const WININFO* info = p.info;
    const WinFrameLayout& f = info->frame;
    const i32 dx = tile.left, dy = tile.top;
    const UiContext* c = info->ui_context;
    // The strips are shared and hold what was drawn before, so each tile starts from a full
    // background. What follows is drawn from the outside in, and what lies beyond the strip is cut
    // off.
    surface_fill_xywh(s, 0, 0, tile.right - tile.left, tile.bottom - tile.top, c ? c->background_colour : 0xF0F0F0);
    const u32 style = info->style;
    if (f.frame_part) {
        const Rect outer = shifted(frame_outer(info, p.entry), dx, dy);
        skin_piece_draw(s, &outer, p.entry, FRAME_PIECE_FRAME, p.visual & VISUAL_ACTIVE ? 1 : 0);
        if (style & WINSTYLE_CAPTION_FRAME) {
            const Rect icon = shifted(f.icon, dx, dy), text = shifted(f.caption_text, dx, dy);
            LRESULT done = 0;
            // The handler draws in tile coordinates and is asked again for each tile, so it may
            // run several times in one paint. Bit 1 of its answer means the icon is done, bit 2
            // the text.
            if (style & WINSTYLE_OWN_CAPTION) {
                const Rect rects[2] = {icon, text};
                done = win_call_handler(p.info, p.window, WMX_DRAWCAPTION, (WPARAM)s, (LPARAM)rects);
            }
            const bool with_icon = (style & WS_SYSMENU) && !(style & WINSTYLE_NO_CAPTION_ICON);
            if (!(done & 1) && with_icon && info->small_icon && s->dc) {
                // Centres a 16 pixel icon: between 0 and 24 it starts at 4.
                const i32 x = (icon.left + icon.right - 16) / 2, y = (icon.top + icon.bottom - 16) / 2;
                DrawIconEx(s->dc->dc, x, y, info->small_icon, 16, 16, 0, nullptr, DI_NORMAL);
            }
            if (!(done & 2) && p.text[0]) {
                if (c) surface_select_font(s, c->fonts[4]);
                surface_draw_string(s, &text, 0xFFFFFF, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS, p.text);
            }
            if (style & WS_SYSMENU) {
                const Rect origin = {dx, dy, dx, dy};
                // The two tables and the part codes counted from NC_PART_MINIMISE must keep the
                // same order: minimise, maximise, close. A button whose flag is off is still
                // drawn, but with no visual state and no tracking.
                const u32 bits[3] = {WINFLAG_MINIMISE_BUTTON, WINFLAG_MAXIMISE_BUTTON, WINFLAG_CLOSE_BUTTON};
                const u32 boxes[3] = {WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_SYSMENU};
                for (u32 k = 0; k < 3; k++) {
                    if (!(style & boxes[k])) continue;
                    const bool on = info->flags & bits[k];
                    nc_part_paint(s, &origin, f.hot, NC_PART_MINIMISE + k, on ? p.visual : 0, on ? info->nc_track : 0);
                }
            }
        }
    }
    if (f.inner_border_part) {
        // Each border is drawn in the rectangle it surrounds, which is the stage before the layout
        // shrank it.
        const Rect r = shifted(f.below_menu_bar, dx, dy);
        skin_piece_draw(s, &r, p.entry, FRAME_PIECE_INNER_BORDER, p.visual & VISUAL_ACTIVE ? 1 : 0);
    }
    if (f.edge_part) {
        const Rect r = shifted(f.inside_inner_border, dx, dy);
        const bool edge = frame_has_edge(style, info->ex_style);
        skin_piece_draw(s, &r, p.entry, edge ? FRAME_PIECE_EDGE : FRAME_PIECE_THIN_BORDER, p.edge_state);
    }
}

// One band of the non-client area, in tiles the size of the strip.
void frame_paint_band(FramePaint& p, Rect band, bool vertical)
{
    if (p.clip_to_inner) {
        const Rect& in = p.info->frame.frame_inner;
        band = {std::max(band.left, in.left), std::max(band.top, in.top), std::min(band.right, in.right),
                std::min(band.bottom, in.bottom)};
    }
    if (band.right <= band.left || band.bottom <= band.top) return;
    // Top and bottom bands use the wide strip, side bands the tall one, which keeps the number of
    // tiles low. Without a strip the band is left unpainted.
    Surface* s = vertical ? surface_scratch_vertical() : surface_scratch_horizontal();
    if (!s) return;
    Surface* dc = surface_window_dc_surface();
    // The last tile of a row or column is cut to the band: a band 1000 wide on a strip of 400
    // gives tiles at 0, 400 and 800, the last one 200 wide.
    for (i32 y = band.top; y < band.bottom; y += s->height)
        for (i32 x = band.left; x < band.right; x += s->width) {
            const Rect tile = {x, y, std::min(x + s->width, band.right), std::min(y + s->height, band.bottom)};
            frame_paint_tile(p, s, tile);
            surface_blit_rect(dc, &tile, s, 0, 0);
        }
}

// The edge's state from the visual state, as small numbers: focus 4 and hot
// 1 keep their bits, the active bit becomes 2.
u32 frame_edge_state(const WININFO* info, u32 v)
{
    // With a border, an enabled, active window that has the focus and is hot gives 5, a disabled
    // one 2 and an inactive one 0. Without a border the result is 2, or 0 when hot.
    u32 bits;
    if (!(info->style & WINSTYLE_THIN_BORDER) && !frame_has_edge(info->style, info->ex_style))
        bits = v & VISUAL_HOT ? 0 : VISUAL_ACTIVE;
    else if (!(v & VISUAL_ENABLED)) bits = VISUAL_ACTIVE;
    else if (v & VISUAL_ACTIVE) bits = v & (VISUAL_FOCUSED | VISUAL_HOT);
    else bits = 0;
    return (bits & (VISUAL_FOCUSED | VISUAL_HOT)) | (bits & VISUAL_ACTIVE ? 2u : 0u);
}

} // namespace

void win_frame_paint(WININFO* info, HWND window, HRGN region)
{
    Surface* dc = surface_window_dc_surface();
    if (!dc) return;
    const bool skinned = info->flags & WINFLAG_SKINNED;
    // Windows draws its frame first and the skin's pieces go on top, inside frame_inner. The value
    // 1 is the WM_NCPAINT form of the whole window and stands in for null.
    if (!skinned) DefWindowProcW(window, WM_NCPAINT, (WPARAM)(region ? region : (HRGN)1), 0);
    HDC hdc = surface_get_window_dc(dc, window);
    if (!hdc) return;
    if (region && region != (HRGN)1) {
        RECT wr;
        GetWindowRect(window, &wr);
        // The update region is in screen coordinates, but the window DC starts at the window's
        // corner. A copy is moved, because the region belongs to the caller. Selecting it copies
        // it again, so it can be deleted right away.
        HRGN copy = CreateRectRgn(0, 0, 0, 0);
        if (copy && CombineRgn(copy, region, nullptr, RGN_COPY) != ERROR) {
            OffsetRgn(copy, -wr.left, -wr.top);
            SelectClipRgn(hdc, copy);
        }
        if (copy) DeleteObject(copy);
    }
    // Narrows the clip set above instead of replacing it, so that a maximised frame does not draw
    // in its cut-off borders.
    if (info->frame_clip_region) ExtSelectClipRgn(hdc, info->frame_clip_region, RGN_AND);
    const WinFrameLayout& f = info->frame;
    FramePaint p = {};
    p.info = info;
    p.window = window;
    p.entry = frame_entry(info->ui_context, info->frame_part);
    p.visual = wininfo_visual_state(info);
    p.edge_state = frame_edge_state(info, p.visual);
    p.clip_to_inner = !f.frame_part;
    if ((info->style & WINSTYLE_CAPTION_FRAME) && f.frame_part) GetWindowTextW(window, p.text, 257);
    // Four bands surround the client area without overlapping; the corners belong to the top and
    // bottom ones. For a 400 by 300 window with the client at 8, 30, 392, 292, the top band is 400
    // by 30 and the left one 8 by 262.
    if (f.frame_part || f.inner_border_part || f.edge_part) {
        const Rect& w = f.window;
        const Rect& c = f.client2;
        frame_paint_band(p, {w.left, w.top, w.right, c.top}, false);
        frame_paint_band(p, {w.left, c.bottom, w.right, w.bottom}, false);
        frame_paint_band(p, {w.left, c.top, c.left, c.bottom}, true);
        frame_paint_band(p, {c.right, c.top, w.right, c.bottom}, true);
    }
    // The menu bar and scroll bars lie inside the bands and must come after them, or the
    // background would cover them.
    if (info->flags & WINFLAG_MENU_BAR) nc_part_draw(info, NC_PART_MENU_BAR, -1, info->nc_track);
    if (info->style & WS_VSCROLL) nc_part_draw(info, NC_PART_VSCROLL, -1, info->nc_track);
    if (info->style & WS_HSCROLL) nc_part_draw(info, NC_PART_HSCROLL, -1, info->nc_track);
    if ((info->style & WS_HSCROLL) && (info->style & WS_VSCROLL)) nc_part_draw(info, NC_PART_SIZE_BOX, -1, 0);
    surface_release_window_dc(dc);
}

// ---- hit testing ----

LRESULT win_frame_border_hit(i32 width, i32 height, i32 b, i32 x, i32 y)
{
    // Points further inside than the border are not the border's business, and the caller goes on
    // with its other tests.
    if (!(x < b || y < b || x >= width - b || y >= height - b)) return HTNOWHERE;
    // Corners reach four border widths along each side, or a quarter of a small window but at
    // least the border. With a border of 8, a width of 400 gives 32, 100 gives 25 and 20 gives 8.
    const i32 cx = width < 16 * b ? std::max(width / 4, b) : 4 * b;
    const i32 cy = height < 16 * b ? std::max(height / 4, b) : 4 * b;
    const bool left = x < cx, right = x >= width - cx, top = y < cy, bottom = y >= height - cy;
    // Corners are tested before the sides because they reach over their ends.
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (x < b) return HTLEFT;
    if (y < b) return HTTOP;
    // Here the point is in neither the left nor the top border, so unless it is in the right one
    // it must be in the bottom one.
    if (x < width - b) return HTBOTTOM;
    return HTRIGHT;
}

LRESULT win_frame_hit_test(WININFO* info, HWND window, i32 x, i32 y)
{
    const WinFrameLayout& f = info->frame;
    const u32 style = info->style;
    if (in_rect(f.client2, x, y)) return HTCLIENT;
    // In a resizable window the box between the two scroll bars acts as the bottom right corner.
    if ((style & WS_HSCROLL) && (style & WS_VSCROLL) && (style & WS_THICKFRAME) && in_rect(f.size_box, x, y))
        return HTBOTTOMRIGHT;
    if (info->flags & WINFLAG_SKINNED) {
        const bool caption = style & WINSTYLE_CAPTION_FRAME;
        // The buttons go before the sizing border, so the part of a button that reaches into the
        // border still works as a button. One whose flag is off falls through to the tests below.
        if (caption) {
            if ((info->flags & WINFLAG_MINIMISE_BUTTON) && in_rect(f.minimise, x, y)) return HTMINBUTTON;
            if ((info->flags & WINFLAG_MAXIMISE_BUTTON) && in_rect(f.maximise, x, y)) return HTMAXBUTTON;
            if ((info->flags & WINFLAG_CLOSE_BUTTON) && in_rect(f.close, x, y)) return HTCLOSE;
        }
        // A maximised window offers no sizing border.
        if ((style & WS_DLGFRAME) && (style & WS_THICKFRAME) && !(style & WS_MAXIMIZE)) {
            const i32 b = skin_part_value(frame_entry(info->ui_context, info->frame_part), FRAME_VALUE_SIZING);
            const LRESULT hit = win_frame_border_hit(f.window.right, f.window.bottom, b, x, y);
            if (hit != HTNOWHERE) return hit;
        }
        if (caption) {
            if (in_rect(f.system_button, x, y)) return HTSYSMENU;
            // Only the height counts: what is left above the inner rectangle is caption, whatever
            // the x.
            if (y < f.frame_inner.top) return HTCAPTION;
        }
    } else if (!in_rect(f.frame_inner, x, y)) {
        // Windows drew this frame and also answers for it. It expects screen coordinates, so the
        // window's corner is added back.
        RECT wr;
        GetWindowRect(window, &wr);
        return DefWindowProcW(window, WM_NCHITTEST, 0, MAKELPARAM(x + wr.left, y + wr.top));
    }
    if ((info->flags & WINFLAG_MENU_BAR) && in_rect(f.hot[NC_PART_MENU_BAR - NC_PART_FIRST].rect, x, y)) return HTMENU;
    if (f.hot[NC_PART_HSCROLL - NC_PART_FIRST].part && in_rect(f.hot[NC_PART_HSCROLL - NC_PART_FIRST].rect, x, y))
        return HTHSCROLL;
    if (f.hot[NC_PART_VSCROLL - NC_PART_FIRST].part && in_rect(f.hot[NC_PART_VSCROLL - NC_PART_FIRST].rect, x, y))
        return HTVSCROLL;
    return HTBORDER;
}

// ---- outer sizes ----

void win_frame_rect(RECT* r, u32 style, u32 ex_style, bool menu, const UiContext* context)
{
    // Reverses win_frame_layout: the rectangle starts as the client area and grows from the inside
    // out, through scroll bars, edge, inner border, menu bar and frame. The order must mirror the
    // layout, since each piece surrounds the earlier ones.
    const UiContext* c = context ? context : ui_default_context();
    // Plain Win32 styles are accepted too: WS_BORDER with WS_DLGFRAME is a caption, and alone a
    // thin border.
    if (style & WS_BORDER) {
        style |= (style & WS_DLGFRAME) ? WINSTYLE_CAPTION_FRAME : WINSTYLE_THIN_BORDER;
        style &= ~(u32)WS_BORDER;
    }
    if (style & WINSTYLE_CLIENT_EDGE) ex_style |= WS_EX_CLIENTEDGE;
    if (style & WINSTYLE_STATIC_EDGE) ex_style |= WS_EX_STATICEDGE;
    const SkinPart* entry = frame_entry(c, frame_entry_index(style));
    const bool edge = frame_has_edge(style, ex_style);
    const bool margin = (style & WINSTYLE_SCROLL_MARGIN) || (ex_style & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
    if (style & WS_HSCROLL) {
        const SkinPart* bar = skin_part(c, SCROLL_PART_HORZ);
        r->bottom += skin_part_value(bar, SCROLL_VALUE_THICKNESS) + (margin ? skin_part_value(bar, SCROLL_VALUE_MARGIN) : 0);
    }
    if (style & WS_VSCROLL) {
        const SkinPart* bar = skin_part(c, SCROLL_PART_VERT);
        r->right += skin_part_value(bar, SCROLL_VALUE_THICKNESS) + (margin ? skin_part_value(bar, SCROLL_VALUE_MARGIN) : 0);
    }
    auto grow = [&](u32 piece) {
        // A piece the skin lacks, or one that gives no outer rectangle, leaves the size as it is.
        const SkinPiece* p = skin_part_piece(entry, piece);
        Rect in = {r->left, r->top, r->right, r->bottom}, out;
        if (p && skin_frame_outer_rect(p, &in, &out)) *r = {out.left, out.top, out.right, out.bottom};
    };
    if ((style & WINSTYLE_THIN_BORDER) || edge) grow(edge ? FRAME_PIECE_EDGE : FRAME_PIECE_THIN_BORDER);
    if (style & WINSTYLE_INNER_BORDER) grow(FRAME_PIECE_INNER_BORDER);
    // The bar grows upwards: a top of 0 and a height of 20 give -20, so the difference of top and
    // bottom includes it.
    if (menu) r->top -= skin_part_value(skin_part(c, MENU_PART_BAR), MENU_BAR_HEIGHT);
    if (!(style & WS_DLGFRAME)) return;
    // A menu frame is always measured from the skin, a caption frame only while the title bar
    // setting is on.
    const bool skinned = (style & WINSTYLE_MENU_FRAME) || ((style & WINSTYLE_CAPTION_FRAME) && win_titlebar_setting);
    if (skinned) {
        grow(FRAME_PIECE_FRAME);
        return;
    }
    // Windows measures its own frame from just the caption and sizing styles. The rest has been
    // added above and would count twice.
    const u32 win32 = (style & WINSTYLE_CAPTION_FRAME ? WS_CAPTION : 0) | (style & WS_THICKFRAME);
    RECT rr = *r;
    if (win_api.adjust_window_rect_ex_for_dpi && c)
        win_api.adjust_window_rect_ex_for_dpi(&rr, win32, FALSE, 0, (UINT)c->dpi);
    else
        AdjustWindowRectEx(&rr, win32, FALSE, 0);
    *r = rr;
}

void win_calc_window_size(SIZE* size, u32 style, u32 ex_style, bool menu, const UiContext* context)
{
    // Starting at 0, 0 lets the growth on all sides show in the differences: a client of 300 by
    // 200 that becomes -8, -31, 308, 208 gives 316 by 239.
    RECT r = {0, 0, size->cx, size->cy};
    win_frame_rect(&r, style, ex_style, menu, context);
    size->cx = r.right - r.left;
    size->cy = r.bottom - r.top;
}

void win_calc_window_size_of(SIZE* size, HWND window, const UiContext* context)
{
    WININFO* info = win_info(window);
    // Counts the menu bar only when the last layout gave it a height. A window without a record
    // has none.
    const bool menu = info && (info->flags & WINFLAG_MENU_BAR);
    win_calc_window_size(size, win_style(window), win_ex_style(window), menu,
                         context ? context : win_ui_context(window));
}

void win_set_client_size(HWND window, i32 width, i32 height)
{
    RECT c;
    GetClientRect(window, &c);
    // A negative width or height keeps the current one. The client rectangle starts at 0, so its
    // right and bottom are the size.
    SIZE size = {width >= 0 ? width : c.right, height >= 0 ? height : c.bottom};
    win_calc_window_size_of(&size, window, nullptr);
    SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
