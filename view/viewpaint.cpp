// Painting display tiles into a view window.
#include "view/viewpaint.h"

#include <cstring>

#include "foundation/mem.h"
#include "foundation/sys.h"
#include "pixel/disp.h"
#include "toolkit/surface.h"
#include "toolkit/ui.h"

// Puts the changed tiles of a display tile map on the screen, or hands their shape to the caller
// as a region or a client rectangle. view_invalidate_rect does the whole job at once: it gathers
// the flagged area, clears the flags and draws through one of the two blit functions. Tile
// positions become render pixels when multiplied by VIEW_TILE, and subtracting the corner of the
// map's visible area turns those into client pixels. Region data is built in a buffer that belongs
// to the ViewRender, so each build overwrites the last. Flags must be read before they are
// cleared, since nothing else here remembers what changed.
ViewPaintTrace view_paint_trace;

namespace {

constexpr i32 k_margin_max = 128;
constexpr i32 k_region_small = 256; // areas up to this size are painted whole

// An amount of 10 gives 40, 50 is cut to 128 and -3 becomes 0.
i32 clamp_margin(i32 v) { return v * 4 < 0 ? 0 : v * 4 > k_margin_max ? k_margin_max : v * 4; }


// One matching bit is enough. There is no range check here, so callers loop over rectangles
// already clipped to the map.
bool flagged(const DisplayTileMap* m, i32 tx, i32 ty, u8 bits) { return (m->flags[tilemap_index(m, tx, ty)] & bits) != 0; }

// Room for `count` rectangles after the header.
bool region_reserve(ViewRender* r, i32 count)
{
    // Sizes are in bytes: three rectangles need 32 + 3 x 16 = 80. Growth leaves room for three
    // more rectangles or doubles the buffer, whichever is larger, so adding rectangles one by one
    // seldom reallocates.
    const i32 need = (i32)sizeof(ViewRegionHeader) + count * 16;
    if (need <= r->region_capacity) return true;
    const i32 grown = (i32)sizeof(ViewRegionHeader) + (count + 3) * 16;
    void* p = mem_alloc(grown > 2 * r->region_capacity ? grown : 2 * r->region_capacity);
    if (!p) return false;
    // The old contents move along because the header and earlier rectangles are already in use.
    // Pointers into the old buffer are dead after this, so callers must fetch the header again. If
    // the allocation fails, the old buffer stays as it was.
    std::memcpy(p, r->region, r->region_capacity);
    mem_free(r->region);
    r->region = p;
    r->region_capacity = grown > 2 * r->region_capacity ? grown : 2 * r->region_capacity;
    return true;
}

void set_dib_header(BITMAPINFO* bi, i32 width, i32 height)
{
    std::memset(bi, 0, sizeof *bi);
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = width;
    bi->bmiHeader.biHeight = -height; // top-down
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = 32;
    bi->bmiHeader.biCompression = BI_RGB;
}

// w x h pixels from column sx of h rows of `stride` pixels at rows to the
// DC at (x, y). The bitmap handed over starts at its first row, so it ends
// with the last row's end and never past the buffer the rows lie in.
void put_pixels(HDC dc, i32 x, i32 y, i32 w, i32 h, const u32* rows, i32 sx, i32 stride)
{
    BITMAPINFO bi;
    // The bitmap is declared a full stride wide, and sx picks the column inside it. Pixels of 32
    // bits need no row padding, so a stride counted in pixels describes the rows exactly.
    set_dib_header(&bi, stride, h);
    SetDIBitsToDevice(dc, x, y, (DWORD)w, (DWORD)h, sx, 0, 0, (UINT)h, rows, &bi, DIB_RGB_COLORS);
}

// The source holds red in bits 16 to 23 while a COLORREF holds it in the low byte: 0xFF8000
// becomes 0x0080FF.
u32 colorref_of(u32 bgr) { return RGB((bgr >> 16) & 255, (bgr >> 8) & 255, bgr & 255); }

void fill_rect(HDC dc, i32 x, i32 y, i32 w, i32 h, u32 colour)
{
    HBRUSH brush = CreateSolidBrush(colorref_of(colour));
    // FillRect leaves out the right and bottom edges, so x + w and y + h cover exactly w x h
    // pixels.
    const RECT rc = {x, y, x + w, y + h};
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
}

} // namespace

void view_blit_screen(HDC dc, const Rect* client, const Rect* render)
{
    const ScreenBuffer* s = view_module.front;
    // The corner of the origin block lies at (half_w, half_h) in the surface. With blocks of 256,
    // half_w 512 and origin_bx 1, render column 300 is read from 512 + 300 - 256 = 556. Only the
    // top left corner of render is used; the size comes from client.
    const i32 sx = s->half_w + render->left - s->origin_bx * VIEW_BLOCK;
    const i32 sy = s->half_h + render->top - s->origin_by * VIEW_BLOCK;
    BitBlt(dc, client->left, client->top, client->right - client->left, client->bottom - client->top, s->surface->dc->dc,
           sx, sy, SRCCOPY);
}

bool (*view_composition_on)() = win_composition_enabled;

bool view_paint_margins(const Rect* margins, Rect* out)
{
    *out = Rect{};
    // A null query counts as composition off. The zeroed result lets callers subtract the margins
    // without testing the return value.
    const bool on = view_composition_on && view_composition_on();
    if (!margins || !on) return false;
    *out = {clamp_margin(margins->left), clamp_margin(margins->top), clamp_margin(margins->right), clamp_margin(margins->bottom)};
    return true;
}

bool tilemap_flagged_bounds(DisplayTileMap* m, const Rect* clip, const Rect* r, const Rect* margins, u8 test, u8 mark,
                            Rect* out)
{
    const Rect c = clip ? view_rect_clip(view_rect_clip(*r, *clip), m->tiles) : view_rect_clip(*r, m->tiles);
    // Starts inside out, so the first hit sets all four edges: over columns 0 to 10 it starts as
    // left 10, right 0, and a hit at 4 makes it 4 to 5.
    Rect b = {c.right, c.bottom, c.left, c.top};
    for (i32 ty = c.top; ty < c.bottom; ty++)
        for (i32 tx = c.left; tx < c.right; tx++)
            if (flagged(m, tx, ty, test)) {
                b.left = tx < b.left ? tx : b.left;
                b.top = ty < b.top ? ty : b.top;
                b.right = tx + 1 > b.right ? tx + 1 : b.right;
                b.bottom = ty + 1 > b.bottom ? ty + 1 : b.bottom;
            }
    if (b.right <= b.left || b.bottom <= b.top) return false;
    if (margins) {
        // Margins are pixels and round up to whole steps of 16: 16 widens by one tile, 20 by two.
        b.left -= (margins->left + 15) >> 4;
        b.top -= (margins->top + 15) >> 4;
        b.right += (margins->right + 15) >> 4;
        b.bottom += (margins->bottom + 15) >> 4;
    }
    // Widening may have left the clip or the map, so the box is cut again before its corners are
    // used as indexes.
    b = clip ? view_rect_clip(view_rect_clip(b, *clip), m->tiles) : view_rect_clip(b, m->tiles);
    // Marking the corners makes a region built afterwards from the same bit reach out to the
    // widened box, not just to the tiles that were flagged before.
    m->flags[tilemap_index(m, b.left, b.top)] |= mark;
    m->flags[tilemap_index(m, b.right - 1, b.top)] |= mark;
    m->flags[tilemap_index(m, b.left, b.bottom - 1)] |= mark;
    m->flags[tilemap_index(m, b.right - 1, b.bottom - 1)] |= mark;
    *out = b;
    return true;
}

i32 tilemap_build_region(DisplayTileMap* m, const Rect* r, ViewRender* render)
{
    const Rect c = view_rect_clip(*r, m->visible_tiles);
    // Makes sure the header fits even when no tile is flagged; that case returns 0 with a count of
    // 0 and an empty bound.
    if (!region_reserve(render, 0)) return -1;
    auto* h = static_cast<ViewRegionHeader*>(render->region);
    *h = {32, 1, 0, 0, {0, 0, 0, 0}};
    Rect bound = {0, 0, 0, 0};
    for (i32 top = c.top; top < c.bottom;) {
        // a band: the following rows with the same bits over the columns
        i32 end = top + 1;
        // Each row is compared with the band's first row. Columns 3 to 5 flagged in rows 2 to 4
        // thus give one rectangle instead of three.
        for (; end < c.bottom; end++) {
            bool same = true;
            for (i32 tx = c.left; tx < c.right && same; tx++)
                same = flagged(m, tx, end, DTILE_CHANGED) == flagged(m, tx, top, DTILE_CHANGED);
            if (!same) break;
        }
        for (i32 tx = c.left; tx < c.right;) {
            if (!flagged(m, tx, top, DTILE_CHANGED)) {
                tx++;
                continue;
            }
            i32 run = tx + 1;
            while (run < c.right && flagged(m, run, top, DTILE_CHANGED)) run++;
            const i32 n = (i32)static_cast<ViewRegionHeader*>(render->region)->count;
            if (!region_reserve(render, n + 1)) return -1;
            // The reserve may have moved the buffer, so the header pointer is taken anew before
            // anything is written through it.
            h = static_cast<ViewRegionHeader*>(render->region);
            const Rect px = {tx * VIEW_TILE, top * VIEW_TILE, run * VIEW_TILE, end * VIEW_TILE};
            std::memcpy(static_cast<u8*>(render->region) + sizeof(ViewRegionHeader) + (size_t)n * 16, &px, 16);
            h->count = (u32)n + 1;
            h->bytes = h->count * 16;
            // The first rectangle is copied, which keeps the zero rectangle out of the union.
            if (n == 0) bound = px;
            else rect_union(&bound, &bound, &px);
            tx = run;
        }
        top = end;
    }
    h->bound = bound;
    return 0;
}

void view_take_paint_region(ViewRender* r, const Rect* tiles, HRGN* region)
{
    DisplayTileMap* m = r->map;
    // Null tiles stand for all render tiles. The flags of the area are cleared even when no region
    // is asked for or the build fails, in which case the region stays null.
    const Rect area = tiles ? *tiles : m->render_tiles;
    if (region) {
        *region = nullptr;
        if (tilemap_build_region(m, &area, r) == 0)
            *region = sys_rgn_from_data(static_cast<const RGNDATA*>(r->region), -m->visible.left, -m->visible.top);
    }
    tilemap_clear_flags(m, nullptr, &area, DTILE_CHANGED);
}

void view_tiles_to_client(ViewRender* r, const Rect* tiles, const Rect* margins, Rect* out)
{
    DisplayTileMap* m = r->map;
    // The flags go now, so the caller has to repaint the returned rectangle. It is not clipped and
    // may reach outside the client area.
    tilemap_clear_flags(m, nullptr, tiles, DTILE_CHANGED);
    Rect g;
    view_paint_margins(margins, &g);
    *out = {tiles->left * VIEW_TILE - g.left - m->visible.left, tiles->top * VIEW_TILE - g.top - m->visible.top,
            tiles->right * VIEW_TILE + g.right - m->visible.left, tiles->bottom * VIEW_TILE + g.bottom - m->visible.top};
}

void view_blit_blocks(ViewRender* r, HDC dc, const Rect* client, const Rect* render)
{
    DisplayTileMap* m = r->map;
    const u32* checker = view_checker_pixels();
    const u32 surround = r->sampler && r->level_image ? r->sampler->fill_colour : view_render_surround(r);
    for (i32 y = render->top; y < render->bottom;) {
        // Stops at the next block edge or the end of the area: from 300 the piece runs to 512. The
        // shift rounds down, so -10 lies in block -1 at offset 246.
        const i32 y1 = ((y >> 8) + 1) << 8 < render->bottom ? ((y >> 8) + 1) << 8 : render->bottom;
        for (i32 x = render->left; x < render->right;) {
            const i32 x1 = ((x >> 8) + 1) << 8 < render->right ? ((x >> 8) + 1) << 8 : render->right;
            const i32 bx = x >> 8, by = y >> 8, ox = x & 255, oy = y & 255, w = x1 - x, h = y1 - y;
            const i32 cx = client->left + (x - render->left), cy = client->top + (y - render->top);
            DisplayBlock* b = VIEW_BLOCK_NONE;
            // Without a map, or beyond its blocks, b stays VIEW_BLOCK_NONE and the checker is
            // drawn.
            if (m && bx >= m->blocks.left && bx < m->blocks.right && by >= m->blocks.top && by < m->blocks.bottom)
                b = *tilemap_block_at(m, bx, by);
            if (b == VIEW_BLOCK_NONE) {
                if (checker) put_pixels(dc, cx, cy, w, h, checker + oy * VIEW_BLOCK, ox, VIEW_BLOCK);
            } else if (b == VIEW_BLOCK_OUTSIDE) {
                fill_rect(dc, cx, cy, w, h, surround);
            } else {
                i32 stride;
                const u32* p = view_block_pixels(r, b, &stride);
                put_pixels(dc, cx, cy, w, h, p + (ptrdiff_t)oy * stride, ox, stride);
            }
            x = x1;
        }
        y = y1;
    }
}

void view_invalidate_rect(ViewRender* r, HWND window, const Rect* tiles, bool region_mode, const Rect* margins)
{
    DisplayTileMap* m = r->map;
    // Cleared first, so that each early return reads as nothing drawn.
    view_paint_trace = {};
    if (!m) return;
    const Rect R = tiles ? *tiles : m->render_tiles;
    Rect g;
    const bool with_margins = view_paint_margins(margins, &g);
    HRGN clip = nullptr;
    Rect px = {};
    bool done = false;
    if (region_mode) {
        Rect area = R;
        bool any = true;
        // The box may grow by the margins, and its newly marked corners are picked up by the build
        // that follows.
        if (with_margins) any = tilemap_flagged_bounds(m, &m->render_tiles, &R, &g, DTILE_CHANGED, DTILE_CHANGED, &area);
        if (!any) return; // nothing flagged: nothing drawn, nothing changed
        const i32 built = tilemap_build_region(m, &area, r);
        tilemap_clear_flags(m, nullptr, &area, DTILE_CHANGED);
        if (built == 0) {
            const auto* h = static_cast<const ViewRegionHeader*>(r->region);
            if (h->count == 0) return;
            const Rect& b = h->bound;
            // A region is worth its cost only when the bound exceeds 256 pixels in width or
            // height. Smaller changes, and a failed build, paint the whole area as one rectangle.
            if (b.right - b.left > k_region_small || b.bottom - b.top > k_region_small) {
                clip = sys_rgn_from_data(static_cast<const RGNDATA*>(r->region), -m->visible.left, -m->visible.top);
                px = view_rect_clip(b, m->visible);
                view_paint_trace.region_rects = (i32)h->count;
                done = true;
            }
        }
        if (!done) {
            px = {area.left * VIEW_TILE - g.left, area.top * VIEW_TILE - g.top, area.right * VIEW_TILE + g.right,
                  area.bottom * VIEW_TILE + g.bottom};
            px = view_rect_clip(px, m->visible);
        }
    } else {
        tilemap_clear_flags(m, nullptr, &R, DTILE_CHANGED);
        px = {R.left * VIEW_TILE - g.left, R.top * VIEW_TILE - g.top, R.right * VIEW_TILE + g.right, R.bottom * VIEW_TILE + g.bottom};
        px = view_rect_clip(px, m->visible);
    }
    if (rect_is_empty(&px)) {
        if (clip) sys_rgn_delete(clip);
        return;
    }
    const Rect client = {px.left - m->visible.left, px.top - m->visible.top, px.right - m->visible.left,
                         px.bottom - m->visible.top};
    HDC dc = GetDC(window);
    if (!dc) {
        if (clip) sys_rgn_delete(clip);
        return;
    }
    if (clip) {
        // SelectClipRgn works on a copy, so the region can be deleted before the drawing.
        SelectClipRgn(dc, clip);
        sys_rgn_delete(clip);
    }
    if (r->direct_active && r->screen_valid) view_blit_screen(dc, &client, &px);
    else view_blit_blocks(r, dc, &client, &px);
    ReleaseDC(window, dc);
    // The region is already deleted here; its handle serves only as a sign that clipping was used.
    view_paint_trace.kind = clip ? 2 : 1;
    view_paint_trace.client = client;
}
