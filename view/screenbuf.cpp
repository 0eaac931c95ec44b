// The two screen buffers shared by all views, and direct mode: the active
// view's blocks live in the front buffer, which follows the view's origin in
// whole blocks by a parallel block copy into the back buffer.
//
// The buffers are sized from the virtual screen, and grown past it when a
// view's block range needs more: a client area larger than the virtual
// screen plus the margins must still keep every block inside the buffer.
#include <windows.h>

#include <cstring>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "toolkit/surface.h"
#include "view/viewjob.h"
#include "view/viewrender.h"
#include "view/viewsample.h"

namespace {

i32 g_virtual_w, g_virtual_h; // test override of the virtual screen

i32 max_i(i32 a, i32 b) { return a > b ? a : b; }

// Copies a block's pixels and selection bits between a block-sized buffer
// layout (rows of `sstride` pixels, tile rows of `ssel` bytes) and another.
void copy_block(u32* dst, i32 dstride, u8* dsel, i32 dsel_row, const u32* src, i32 sstride, const u8* ssel,
                i32 ssel_row)
{
    for (i32 y = 0; y < VIEW_BLOCK; y++)
        std::memcpy(dst + (ptrdiff_t)y * dstride, src + (ptrdiff_t)y * sstride, VIEW_BLOCK * 4);
    for (i32 j = 0; j < VIEW_BLOCK_TILES; j++)
        std::memcpy(dsel + (ptrdiff_t)j * dsel_row, ssel + (ptrdiff_t)j * ssel_row, VIEW_BLOCK_TILES * 32);
}

u8* screen_block_sel(const ScreenBuffer* s, const DisplayBlock* b)
{
    return s->sel_centre + ((ptrdiff_t)(b->sy / VIEW_TILE) * s->tiles_per_row + b->sx / VIEW_TILE) * 32;
}

void place_block(const ScreenBuffer* s, DisplayBlock* b)
{
    b->sx = (b->bx - s->origin_bx) * VIEW_BLOCK;
    b->sy = (b->by - s->origin_by) * VIEW_BLOCK;
}

// Render blocks are counted from render pixel 0; the origin block rounds
// toward zero.
i32 origin_block(i32 origin) { return origin / VIEW_BLOCK; }

// The origin block the front buffer will have once it followed the origin.
void next_origin_block(const ViewRender* r, i32* ox, i32* oy)
{
    const ScreenBuffer* f = view_module.front;
    if (r->direct_active && f) {
        *ox = f->origin_bx + (r->xform.origin_x - f->origin_bx * VIEW_BLOCK) / VIEW_BLOCK;
        *oy = f->origin_by + (r->xform.origin_y - f->origin_by * VIEW_BLOCK) / VIEW_BLOCK;
    } else {
        *ox = origin_block(r->xform.origin_x);
        *oy = origin_block(r->xform.origin_y);
    }
}

struct ShiftJob {
    DisplayTileMap* map;
    ScreenBuffer* from;
    ScreenBuffer* to;
};

void screen_shift_worker(i32 count, i32 index, void* data, void*)
{
    const ShiftJob& job = *static_cast<ShiftJob*>(data);
    DisplayTileMap* m = job.map;
    for (i32 by = m->blocks.top; by < m->blocks.bottom; by++) {
        if (job_stripe_owner(count, by) != index) continue;
        for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) {
            DisplayBlock* b = *tilemap_block_at(m, bx, by);
            if (b <= VIEW_BLOCK_OUTSIDE) continue;
            const u32* src = screen_block_pixels(job.from, b);
            const u8* ssel = screen_block_sel(job.from, b);
            place_block(job.to, b);
            copy_block(screen_block_pixels(job.to, b), job.to->stride, screen_block_sel(job.to, b),
                       job.to->tiles_per_row * 32, src, job.from->stride, ssel, job.from->tiles_per_row * 32);
        }
    }
}

} // namespace

// ---- jobs ----

void view_job_run(JobFunction fn, void* data)
{
    job_run(fn, data, nullptr);
    if (job_pool()) job_wait();
}

bool view_job_owns_row(i32 count, i32 index, i32 y) { return view_tile_owner(y) % count == index; }

// ---- screen buffers ----

void screen_buffer_set_virtual_screen(i32 width, i32 height)
{
    g_virtual_w = width;
    g_virtual_h = height;
}

void screen_buffer_metrics(i32* half_w, i32* half_h)
{
    const i32 w = g_virtual_w ? g_virtual_w : GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const i32 h = g_virtual_h ? g_virtual_h : GetSystemMetrics(SM_CYVIRTUALSCREEN);
    *half_w = (((w + 1) / 2 + 15) & ~255) + 512;
    *half_h = (((h + 1) / 2 + 15) & ~255) + 512;
}

ScreenBuffer* screen_buffer_new(i32 min_half_w, i32 min_half_h)
{
    i32 hw, hh;
    screen_buffer_metrics(&hw, &hh);
    hw = max_i(hw, (min_half_w + 255) & ~255);
    hh = max_i(hh, (min_half_h + 255) & ~255);
    // A screen of no size gives no buffer (the surfaces would make one pixel).
    if (hw <= 0 || hh <= 0) return nullptr;
    auto* s = static_cast<ScreenBuffer*>(mem_alloc_zero(sizeof(ScreenBuffer)));
    if (!s) return nullptr;
    s->half_w = hw;
    s->half_h = hh;
    s->blocks_x = 2 * hw / VIEW_BLOCK;
    s->blocks_y = 2 * hh / VIEW_BLOCK;
    s->surface = surface_create(SURFACE_DIB, 32, 2 * hw, 2 * hh);
    s->tiles_per_row = 2 * hw / VIEW_TILE;
    s->sel_bytes = (size_t)s->tiles_per_row * (2 * hh / VIEW_TILE) * 32;
    s->sel = static_cast<u8*>(view_alloc_zero(s->sel_bytes));
    if (!s->surface || !s->sel) {
        screen_buffer_free(&s);
        return nullptr;
    }
    s->bits = reinterpret_cast<u32*>(s->surface->pixels);
    s->stride_bytes = s->surface->stride;
    s->stride = s->stride_bytes / 4;
    s->centre = s->bits + (size_t)hh * s->stride + hw;
    s->sel_centre = s->sel + ((size_t)(hh / VIEW_TILE) * s->tiles_per_row + hw / VIEW_TILE) * 32;
    return s;
}

void screen_buffer_free(ScreenBuffer** var)
{
    ScreenBuffer* s = *var;
    if (!s) return;
    *var = nullptr;
    surface_destroy(&s->surface);
    view_free(s->sel, s->sel_bytes);
    mem_free(s);
}

// ---- direct mode ----

void view_direct_enter(ViewRender* r, DisplayTileMap* m)
{
    if (r->direct_active) return;
    r->direct_active = 1;
    r->screen_valid = 1;
    ScreenBuffer* f = view_module.front;
    f->origin_bx = origin_block(r->xform.origin_x);
    f->origin_by = origin_block(r->xform.origin_y);
    const u32 surround = view_render_surround(r);
    for (i32 by = m->blocks.top; by < m->blocks.bottom; by++)
        for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) {
            DisplayBlock** e = tilemap_block_at(m, bx, by);
            if (!*e) continue;
            if (*e == VIEW_BLOCK_OUTSIDE) {
                DisplayBlock* b = display_block_acquire(r, bx, by);
                if (b <= VIEW_BLOCK_OUTSIDE) continue; // out of memory: stays the surround entry
                for (size_t i = 0; i < (size_t)VIEW_BLOCK * VIEW_BLOCK; i++) b->pixels[i] = surround;
                *e = b;
            }
            DisplayBlock* b = *e;
            place_block(f, b);
            copy_block(screen_block_pixels(f, b), f->stride, screen_block_sel(f, b), f->tiles_per_row * 32, b->pixels,
                       VIEW_BLOCK, b->sel, VIEW_BLOCK_TILES * 32);
            view_block_bind_tiles(r, m, b, bx, by);
        }
    // The sampler now writes into the screen buffer, with its stride.
    view_sampler_setup(r);
}

void view_direct_leave(ViewRender* r, DisplayTileMap* m)
{
    if (!r->direct_active) return;
    const ScreenBuffer* f = view_module.front;
    for (i32 by = m->blocks.top; by < m->blocks.bottom; by++)
        for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) {
            DisplayBlock** e = tilemap_block_at(m, bx, by);
            if (*e <= VIEW_BLOCK_OUTSIDE) continue;
            DisplayBlock* b = *e;
            if (view_block_outside_canvas(r, bx, by)) {
                display_block_release(r, b);
                *e = VIEW_BLOCK_OUTSIDE;
            } else {
                copy_block(b->pixels, VIEW_BLOCK, b->sel, VIEW_BLOCK_TILES * 32, screen_block_pixels(f, b), f->stride,
                           screen_block_sel(f, b), f->tiles_per_row * 32);
                b->sx = b->sy = 0;
            }
        }
    r->direct_active = 0;
    r->screen_valid = 0;
    for (i32 by = m->blocks.top; by < m->blocks.bottom; by++)
        for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) {
            DisplayBlock* b = *tilemap_block_at(m, bx, by);
            if (b) view_block_bind_tiles(r, m, b, bx, by);
        }
    view_sampler_setup(r);
}

void view_screen_follow_origin(ViewRender* r, DisplayTileMap* m, i32 mode)
{
    if (!r->direct_active) return;
    ScreenBuffer* f = view_module.front;
    const i32 dx = (r->xform.origin_x - f->origin_bx * VIEW_BLOCK) / VIEW_BLOCK;
    const i32 dy = (r->xform.origin_y - f->origin_by * VIEW_BLOCK) / VIEW_BLOCK;
    if (!dx && !dy) return;
    if (mode == 2) {
        f->origin_bx += dx;
        f->origin_by += dy;
        for (i32 by = m->blocks.top; by < m->blocks.bottom; by++)
            for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) {
                DisplayBlock* b = *tilemap_block_at(m, bx, by);
                if (b > VIEW_BLOCK_OUTSIDE) place_block(f, b);
            }
        return;
    }
    ScreenBuffer* back = view_module.back;
    back->origin_bx = f->origin_bx + dx;
    back->origin_by = f->origin_by + dy;
    ShiftJob job = {m, f, back};
    view_job_run(screen_shift_worker, &job);
    view_module.front = back;
    view_module.back = f;
}

void view_screen_ensure(ViewRender* r, DisplayTileMap* m, u8 enter)
{
    // Only the view that uses the buffers may replace them: they may hold
    // the active view's picture while another view lays out.
    if (!r->direct_active && !enter) return;
    i32 hw, hh;
    screen_buffer_metrics(&hw, &hh);
    // Every block of the range must fit around the origin block it will have.
    i32 ox, oy;
    next_origin_block(r, &ox, &oy);
    if (!rect_is_empty(&m->blocks)) {
        hw = max_i(hw, max_i(ox - m->blocks.left, m->blocks.right - ox) * VIEW_BLOCK);
        hh = max_i(hh, max_i(oy - m->blocks.top, m->blocks.bottom - oy) * VIEW_BLOCK);
    }
    ScreenBuffer* f = view_module.front;
    if (f->half_w < hw || f->half_h < hh) {
        const u8 noted = r->direct_active;
        view_direct_leave(r, m);
        ScreenBuffer* a = screen_buffer_new(max_i(hw, f->half_w), max_i(hh, f->half_h));
        ScreenBuffer* b = a ? screen_buffer_new(a->half_w, a->half_h) : nullptr;
        if (!a || !b) {
            // The old pair stays and the view stays in block mode.
            screen_buffer_free(&a);
            screen_buffer_free(&b);
            return;
        }
        screen_buffer_free(&view_module.front);
        screen_buffer_free(&view_module.back);
        view_module.front = a;
        view_module.back = b;
        enter |= noted;
    }
    if (enter) view_direct_enter(r, m);
}

void view_render_set_direct(ViewRender* r, u8 on)
{
    on = on ? 1 : 0;
    if (!r || on == r->direct_requested) return;
    r->direct_requested = on;
    if (on) view_screen_ensure(r, r->map, 1);
    else view_direct_leave(r, r->map);
}
