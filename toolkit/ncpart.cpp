// Non-client part state, part drawing and the tracked part.
#include "toolkit/ncpart.h"

#include "raster/rectclip.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"

// Draws parts of a window's non-client frame in their current state and tracks one part in one
// window at a time. nc_track_set packs the part's code, level and item into a word, keeps it in
// the window's record and repaints the parts that gain or lose the tracking. Each repaint goes
// through nc_part_draw to nc_part_present, which composes off screen and copies to the shared
// window DC surface; that surface must be bound to the window first and released afterwards.
// nc_part_paint instead draws straight onto a given surface. nc_hot, the window being tracked,
// links one nc_track_set call to the next.
static HWND nc_hot;

HWND nc_hot_window() { return nc_hot; }

u32 wininfo_visual_state(const WININFO* info)
{
    if (!info) return 0;
    u32 v = 0;
    if (!(info->style & WS_DISABLED)) v |= VISUAL_ENABLED;
    bool active;
    // A window with a caption frame is active when both its root's frame and its own are. One
    // without follows the frame that owns it and is inactive when it has none.
    if (info->style & WINSTYLE_CAPTION_FRAME) active = info->root && info->root->frame_active && info->frame_active;
    else active = info->frame_owner && info->frame_owner->frame_active;
    if (active) v |= VISUAL_ACTIVE;
    if (info->has_focus) v |= VISUAL_FOCUSED;
    if (info->mouse_inside) {
        bool enabled = true;
        // A disabled ancestor, up to and including the root, stops the window from looking hot,
        // even though its own style may still give it VISUAL_ENABLED.
        for (const WININFO* w = info; w; w = w->flags & WINFLAG_ROOT ? nullptr : w->parent)
            if (w->style & WS_DISABLED) enabled = false;
        if (enabled) v |= VISUAL_HOT;
    }
    return v | info->extra_visual_state;
}

u32 win_visual_state(HWND window) { return wininfo_visual_state(win_info(window)); }

// Gives the number of the picture to draw. A disabled part ignores tracking: 1 in an active
// window, else 0. In an active window a tracked part shows level + 1 and the others 1, so code 5
// with t = 0x0205 gives 3. In an inactive window a tracked part reacts from level 1 on; otherwise
// it is 0. The item in the upper half of t plays no role.
u32 nc_part_state(u32 v, u32 code, u32 t)
{
    const bool tracked = (t & 0xFF) == code;
    const u32 level = (t >> 8) & 0xFF;
    if (!(v & VISUAL_ENABLED)) return v & VISUAL_ACTIVE ? 1 : 0;
    if (v & VISUAL_ACTIVE) return tracked ? level + 1 : 1;
    return tracked && level >= 1 ? level + 1 : 0;
}

// A piece drawn by its kind through a decoded part that holds it alone.
// The entry's rectangle is the piece already placed (at layout, in the
// window): drawn there as it is. Placed again in it, a piece anchored to the
// window's right edge lands left of its own rectangle by its distance from
// that edge, away from where it is hit.
static void nc_piece_draw(Surface* s, const Rect* target, const SkinPiece* piece, u32 state)
{
    skin_piece_draw_placed(s, target, piece, state);
}

void nc_part_paint(Surface* s, const Rect* origin, const NcHotPart* table, u32 code, u32 v, u32 t)
{
    if (code < NC_PART_FIRST || code >= NC_PART_FIRST + NC_PART_COUNT) return;
    const NcHotPart& e = table[code - NC_PART_FIRST];
    if (!e.part) return;
    // The first byte of a part is its kind, for skin pieces and custom elements alike, so it can
    // be read before choosing the type to cast to.
    const u8 kind = *(const u8*)e.part;
    if (kind > PIECE_ADAPTIVE) return; // a custom element draws itself
    Rect target = {e.rect.left - origin->left, e.rect.top - origin->top, e.rect.right - origin->left,
                   e.rect.bottom - origin->top};
    nc_piece_draw(s, &target, (const SkinPiece*)e.part, nc_part_state(v, code, t));
}

// A result of 1 tells nc_track_set that the call covered less than the whole part, or nothing for
// item 0, so the item that lost the tracking needs a draw of its own. A skin piece is drawn whole
// and gives 0.
int nc_part_present(const Rect* bounds, NcHotPart* table, u32 code, i32 item, u32 v, u32 t)
{
    if (code < NC_PART_FIRST || code >= NC_PART_FIRST + NC_PART_COUNT) return 0;
    NcHotPart& e = table[code - NC_PART_FIRST];
    if (!e.part) return 0;
    Rect d = e.rect;
    Rect s = {0, 0, d.right - d.left, d.bottom - d.top};
    const u8 kind = *(const u8*)e.part;
    Surface* from = nullptr;
    int result = 0;
    if (kind == NC_ELEMENT_KIND) {
        if (item == 0) return 1;
        auto* element = (NcElement*)e.part;
        const Rect before = s;
        from = element->draw ? element->draw(element, item, v, t, &s) : nullptr;
        if (s.left != before.left || s.top != before.top || s.right != before.right || s.bottom != before.bottom) {
            // The element has narrowed s to the area of its item, and d follows by the same
            // offsets. With d from 50 to 250 across and s narrowed to 40 to 80, d becomes 90 to
            // 130.
            d = {d.left + s.left, d.top + s.top, d.left + s.right, d.top + s.bottom};
            result = 1;
        }
    } else if (kind <= PIECE_ADAPTIVE) {
        // A tall part is composed on the tall strip, anything else on the
        // wide one.
        from = d.right - d.left < d.bottom - d.top ? surface_scratch_vertical() : surface_scratch_horizontal();
        if (from) nc_piece_draw(from, &s, (const SkinPiece*)e.part, nc_part_state(v, code, t));
    } else {
        return 0;
    }
    if (!from) return result;
    Margins m;
    if (rect_clip_margins_rect(bounds, &d, &m) == 0) return result;
    // Both rectangles lose the same margins, so the pixels keep their places: a left margin of 3
    // skips 3 columns of the source as well as of the window.
    d = {d.left + m.left, d.top + m.top, d.right - m.right, d.bottom - m.bottom};
    s = {s.left + m.left, s.top + m.top, s.right - m.right, s.bottom - m.bottom};
    surface_blit_rect(surface_window_dc_surface(), &d, from, s.left, s.top);
    return result;
}

int nc_part_draw(WININFO* info, u32 code, i32 item, u32 t)
{
    if (!info || code == 0) return 0;
    // The bounds keep a part from painting over its neighbours: the menu bar stays within the
    // inner frame, the codes from horizontal scroll bar to size box within the inside edge, and
    // the rest within the window.
    const Rect* b = code == NC_PART_MENU_BAR                            ? &info->frame.frame_inner
                    : code >= NC_PART_HSCROLL && code <= NC_PART_SIZE_BOX ? &info->frame.inside_edge
                                                                          : &info->frame.window;
    return nc_part_present(b, info->frame.hot, code, item, wininfo_visual_state(info), t);
}

static inline u32 nc_code(u32 t) { return t & 0xFF; }
// The cast through i16 keeps the sign, so an item of -1, stored as 0xFFFF in the upper half, comes
// back as -1.
static inline i32 nc_item(u32 t) { return (i16)(t >> 16); }

void nc_track_set(WININFO* info, u32 code, u32 level, i32 item)
{
    const u32 now = nc_track_word(code, level, item);
    Surface* dc = surface_window_dc_surface();
    if (info && info->hwnd == nc_hot) {
        const u32 old = info->nc_track;
        surface_get_window_dc(dc, info->hwnd);
        int r = 0;
        // An unchanged word draws nothing, so repeated calls for the same part do not repaint it.
        if (now != old) {
            r = nc_part_draw(info, code, item, now);
            info->nc_track = now;
        }
        // When the tracking moves to another part, the old one is drawn with the word 0, at rest.
        // Within the same part, the old item is redrawn just when the first draw reported partial
        // cover, and with the new word, so that it shows as no longer tracked.
        if (nc_code(old) != nc_code(now)) nc_part_draw(info, nc_code(old), nc_item(old), 0);
        else if (r == 1 && nc_item(old) != item) nc_part_draw(info, code, nc_item(old), now);
        surface_release_window_dc(dc);
        return;
    }
    if (info) {
        info->nc_track = now;
        surface_get_window_dc(dc, info->hwnd);
        nc_part_draw(info, code, item, now);
        surface_release_window_dc(dc);
    }
    // The previous window's part returns to rest, when it still exists.
    if (WININFO* prev = win_info(nc_hot)) {
        const u32 old = prev->nc_track;
        surface_get_window_dc(dc, prev->hwnd);
        nc_part_draw(prev, nc_code(old), nc_item(old), 0);
        surface_release_window_dc(dc);
        prev->nc_track = 0;
    }
    // Changed last, because the block above still needs the previous window. A null info leaves no
    // window tracked.
    nc_hot = info ? info->hwnd : nullptr;
}
