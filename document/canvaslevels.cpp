// The display pyramid of a canvas: level records, background tiles, tile
// marks and their propagation, and the layer thumbnail geometry.
#include "document/canvaslevels.h"

#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/effects.h"

#include <initializer_list>
#include "document/layertree.h"
#include "document/levels.h"
#include "document/session.h"
#include "document/tilework.h"
#include "foundation/dapool.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "pixel/pixel_format.h"

// Gives a canvas its pyramid of ever smaller levels and carries change marks up it.
// canvas_levels_create builds one MipLevel per level, and the canvas then borrows level 0's planes
// through its level0_ fields. canvas_mark_level_tiles sets flag bits on 32-pixel tiles, and
// canvas_update_mip_levels later ORs them into the coarser levels, four tiles into one. The
// thumbnail code picks one of the finer levels as its source and stores the resulting size in the
// canvas. canvas_core_init creates the shared resources and registers the idle pass, which
// canvas_core_term takes out again before it releases them.
u32 display_fill = 0xFF808080u;
i32 layer_thumbnail_size = 64;
void* canvas_default_background_tile;

namespace {

inline i32 max1(i32 v) { return v > 1 ? v : 1; }
// Rounds up, so a partly covered tile counts: 32 pixels give 1 tile, 33 give 2.
inline i32 tiles_of(i32 size) { return (size + 31) >> 5; }
inline i32 round_up(i32 v, i32 m) { return (v + m - 1) / m * m; }

// The worker whose pools own the blocks of a tile row.
u32 row_owner(i32 row)
{
    // Blocks are given back under this index, so it has to name the same worker for a row as when
    // the block was allocated. With no workers, index 0 stands in.
    u32 n = job_worker_count();
    return n ? (u32)job_stripe_owner((i32)n, row) : 0;
}

void free_block_plane(u64** plane, i32 columns, i32 rows, const PixelFormat* pf)
{
    // A level whose creation failed half way can have a null plane.
    if (!plane) return;
    for (i32 r = 0; r < rows; r++)
        for (i32 c = 0; c < columns; c++)
            if (u64 b = plane[r][c]) {
                pf->tile_free(row_owner(r), (void*)(uintptr_t)b);
                // The entry is zeroed so that a second walk over the plane cannot free the block
                // twice.
                plane[r][c] = 0;
            }
}

// An opaque grey or colour as a four-channel pixel (blue in the low bits).
u64 colour_pixel(u64 b, u64 g, u64 r) { return b | g << 16 | r << 32 | 0x4000ull << 48; }
u64 grey_pixel(u64 v) { return colour_pixel(v, v, v); }
// Maps 0..255 onto 0..0x4000, where 0x4000 is full intensity: 255 gives 0x4000 exactly, 128 gives
// 8224.
u64 widen_byte(u32 byte) { return (u64)(byte & 0xff) * 0x4000 / 255; }

// Per-channel mean (sum / 2, truncated) of two pixels of 16-bit channels.
u64 mean_pixel(u64 a, u64 b)
{
    u64 out = 0;
    // Channels are taken apart before adding, so a carry cannot spill into the neighbour. It also
    // works on a two-channel pixel, whose upper half is simply 0.
    for (int s = 0; s < 64; s += 16) out |= ((((a >> s) & 0xffff) + ((b >> s) & 0xffff)) >> 1) << s;
    return out;
}

} // namespace

MipLevel* level_record_create(i32 width, i32 height, u32 level)
{
    // The record starts zeroed because the failure path below hands it to level_record_free with
    // some planes still null.
    auto* m = static_cast<MipLevel*>(mem_alloc_moderated_zero(sizeof(MipLevel)));
    if (!m) return nullptr;
    m->level = level;
    m->width = max1(width >> level);
    m->height = max1(height >> level);
    // Halving with round-up at each step gives ceil(size / 2^level). A width of 65 at level 1 has
    // width 32 and one tile column, but full_width 33 and two, so the last pixel column keeps a
    // tile.
    i32 fw = width, fh = height;
    for (u32 i = 0; i < level; i++) {
        fw = max1((fw + 1) >> 1);
        fh = max1((fh + 1) >> 1);
    }
    m->full_width = max1(fw);
    m->full_height = max1(fh);
    m->tiles_x = tiles_of(m->width);
    m->tiles_y = tiles_of(m->height);
    m->full_tiles_x = tiles_of(m->full_width);
    m->full_tiles_y = tiles_of(m->full_height);
    // The padding lets canvas_update_mip_levels read 16 flags at a time and rows in pairs without
    // bounds checks. Two tile columns still get 16 flag columns.
    m->flag_columns = round_up(m->full_tiles_x, 16);
    m->flag_rows = round_up(m->full_tiles_y, 8);
    // Set before the allocations, since level_record_free uses this format to give blocks back.
    m->block_format = &pf_mono16;
    m->tile_flags = (u8**)rows_alloc_moderated((u32)m->flag_columns, (u32)m->flag_rows, 1);
    m->records = (u8**)rows_alloc_moderated((u32)m->full_tiles_x * LEVEL_RECORD_BYTES, (u32)m->full_tiles_y, 1);
    m->blocks[0] = (u64**)rows_alloc_moderated((u32)m->full_tiles_x, (u32)m->full_tiles_y, 8);
    m->blocks[1] = (u64**)rows_alloc_moderated((u32)m->full_tiles_x, (u32)m->full_tiles_y, 8);
    // From the moderated pool set rather than the tile pools: a canvas can be
    // made before the pools start, and the block never moves between workers.
    m->background = mem_alloc_moderated(LEVEL_BACKGROUND_BYTES);
    if (!m->tile_flags || !m->records || !m->blocks[0] || !m->blocks[1] || !m->background) {
        level_record_free(&m);
        return nullptr;
    }
    return m;
}

void level_record_free(MipLevel** var)
{
    MipLevel* m = *var;
    if (!m) return;
    *var = nullptr;
    // Blocks go first, because the rows freed below hold the pointers to them. block_format must
    // still be the format the blocks were allocated with.
    for (u64** plane : m->blocks) free_block_plane(plane, m->full_tiles_x, m->full_tiles_y, m->block_format);
    rows_free((void**)m->tile_flags, (u32)m->flag_columns, (u32)m->flag_rows);
    rows_free((void**)m->records, (u32)m->full_tiles_x * LEVEL_RECORD_BYTES, (u32)m->full_tiles_y);
    rows_free((void**)m->blocks[0], (u32)m->full_tiles_x, (u32)m->full_tiles_y);
    rows_free((void**)m->blocks[1], (u32)m->full_tiles_x, (u32)m->full_tiles_y);
    mem_free_opt(m->background);
    mem_free(m);
}

void canvas_fill_background_tiles(Canvas* canvas)
{
    const u8 mode = canvas->format.background_mode;
    // The tiles keep their previous content in this case.
    if (mode & 7) return; // opaque: the composite starts from background_pixel
    u64 first, second;
    switch (mode) {
    case 16: first = grey_pixel(0x2000), second = grey_pixel(0x1800); break;
    case 32: first = second = grey_pixel(0x4000); break;
    case 48: first = second = grey_pixel(0); break;
    case 64: {
        u32 bgr = canvas->background_color;
        // The low byte of background_color is blue, then green, then red, matching the channel
        // order of colour_pixel.
        first = second = colour_pixel(widen_byte(bgr), widen_byte(bgr >> 8), widen_byte(bgr >> 16));
        break;
    }
    default: first = grey_pixel(0x4000), second = grey_pixel(0x3800); break;
    }
    const bool grey = canvas->format.color_mode == 1;
    // Grey canvases use 4-byte pixels, so both colours are converted once here and the loop below
    // fills only the first half of the 8192-byte block.
    if (grey) {
        u32 a = 0, b = 0;
        pf_dual16x2.from_color16x4(&a, &first, 1);
        pf_dual16x2.from_color16x4(&b, &second, 1);
        first = a, second = b;
    }
    for (u32 level = 0; level < CANVAS_LEVELS; level++) {
        MipLevel* m = canvas->levels[level];
        if (!m || !m->background) continue;
        // A square covers 16 level-0 pixels at each level: side 16 at level 0, 1 at level 4. From
        // level 5 on it is smaller than a pixel, so the mean is used: 0x4000 and 0x3800 blend to
        // 0x3C00.
        const i32 shift = level <= 4 ? 4 - (i32)level : -1; // log2 of the square side
        const u64 flat = mean_pixel(first, second);
        for (i32 y = 0; y < 32; y++)
            for (i32 x = 0; x < 32; x++) {
                u64 v = shift < 0 ? flat : (((x >> shift) ^ (y >> shift)) & 1) ? second : first;
                if (grey) static_cast<u32*>(m->background)[y * 32 + x] = (u32)v;
                else static_cast<u64*>(m->background)[y * 32 + x] = v;
            }
    }
}

int canvas_levels_create(Canvas* canvas, i32 width, i32 height)
{
    i32 w = width, h = height;
    for (u32 level = 0; level < CANVAS_LEVELS; level++) {
        // Without the hook the levels are still built, only without display images.
        if (canvas_hooks.image_create) {
            canvas->display_images[level] = canvas_hooks.image_create(w, h, display_fill);
            if (!canvas->display_images[level]) return -1;
        }
        canvas->levels[level] = level_record_create(width, height, level);
        if (!canvas->levels[level]) return -1;
        // Follows the same rounding as full_width and full_height, so the display image has the
        // rounded-up size of its level.
        w = max1((w + 1) >> 1);
        h = max1((h + 1) >> 1);
    }
    MipLevel* l0 = canvas->levels[0];
    canvas->width = width;
    canvas->height = height;
    canvas->rect = {0, 0, width, height};
    // Half the size -/+ 100000, rounded down to multiples of 32.
    canvas->work_area = {((width >> 1) - 100000) & ~31, ((height >> 1) - 100000) & ~31,
                         ((width >> 1) + 100000) & ~31, ((height >> 1) + 100000) & ~31};
    canvas->tiles_x = l0->full_tiles_x;
    canvas->tiles_y = l0->full_tiles_y;
    canvas->display_height = l0->full_height;
    canvas->display_fill = display_fill;
    // These are aliases into level 0's record, not separate allocations. They are valid only as
    // long as that record lives.
    canvas->level0_flags = l0->tile_flags;
    canvas->level0_records = l0->records;
    canvas->level0_blocks[0] = l0->blocks[0];
    canvas->level0_blocks[1] = l0->blocks[1];
    // Needs the levels in place, because it compares their sizes.
    canvas_choose_layer_thumbnail_level(canvas);
    const u32 tx = (u32)canvas->tiles_x, ty = (u32)canvas->tiles_y;
    canvas->tile_bytes = (u8**)rows_alloc_moderated(tx, ty, 1);
    if (!canvas->tile_bytes) return -1;
    for (u64**& plane : canvas->tile_words) {
        plane = (u64**)rows_alloc_moderated(tx, ty, 8);
        if (!plane) return -1;
    }
    return 0;
}

void canvas_levels_free(Canvas* canvas)
{
    // The row tables are freed with the counts they were allocated with, so tiles_x and tiles_y
    // must not change in between.
    const u32 tx = (u32)canvas->tiles_x, ty = (u32)canvas->tiles_y;
    rows_free_clear((void***)&canvas->tile_bytes, tx, ty);
    for (u64**& plane : canvas->tile_words) rows_free_clear((void***)&plane, tx, ty);
    for (u32 level = 0; level < CANVAS_LEVELS; level++) {
        level_record_free(&canvas->levels[level]);
        if (canvas->display_images[level] && canvas_hooks.image_release)
            canvas_hooks.image_release(&canvas->display_images[level]);
        canvas->display_images[level] = nullptr;
    }
    // The memory behind these aliases went with level 0 above.
    canvas->level0_flags = nullptr;
    canvas->level0_records = nullptr;
    canvas->level0_blocks[0] = canvas->level0_blocks[1] = nullptr;
}

namespace {

// Tile range of a level under a level-0 rectangle clipped to the canvas;
// false when nothing is left.
bool level_tile_range(const Canvas* canvas, const Rect* rect, u32 level, Rect* out)
{
    const MipLevel* m = canvas->levels[level];
    if (!m) return false;
    Rect r = *rect;
    // Clipping comes before the shifts; a negative edge would otherwise become a negative tile
    // index in the callers.
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > canvas->width) r.right = canvas->width;
    if (r.bottom > canvas->height) r.bottom = canvas->height;
    if (r.left >= r.right || r.top >= r.bottom) return false;
    // The right and bottom edges are exclusive and round up, first to level pixels, then to tiles.
    // At level 1, columns 40 to 130 give left 20 >> 5 = 0 and right (65 + 31) >> 5 = 3, so tiles 0
    // to 2.
    const i32 round = (1 << level) - 1;
    out->left = r.left >> level >> 5;
    out->top = r.top >> level >> 5;
    out->right = (((r.right + round) >> level) + 31) >> 5;
    out->bottom = (((r.bottom + round) >> level) + 31) >> 5;
    if (out->right > m->full_tiles_x) out->right = m->full_tiles_x;
    if (out->bottom > m->full_tiles_y) out->bottom = m->full_tiles_y;
    return out->left < out->right && out->top < out->bottom;
}

} // namespace

void canvas_mark_level_tiles(Canvas* canvas, const Rect* rect, u32 level, u32 bits)
{
    Rect t;
    // The level is tested first, since level_tile_range indexes the level array with it. A
    // rectangle outside the canvas marks nothing.
    if (level >= CANVAS_LEVELS || !level_tile_range(canvas, rect, level, &t)) return;
    u8** flags = canvas->levels[level]->tile_flags;
    for (i32 y = t.top; y < t.bottom; y++)
        for (i32 x = t.left; x < t.right; x++) flags[y][x] |= (u8)bits;
}

void canvas_clear_level_tiles(Canvas* canvas, const Rect* rect, u32 level, u32 bits)
{
    Rect t;
    if (level >= CANVAS_LEVELS || !level_tile_range(canvas, rect, level, &t)) return;
    u8** flags = canvas->levels[level]->tile_flags;
    for (i32 y = t.top; y < t.bottom; y++)
        for (i32 x = t.left; x < t.right; x++) flags[y][x] &= (u8)~bits;
}

// Works from fine to coarse, so a mark set on level 1 in one round is picked up by the next and
// one call reaches the top. Level 0 is checked for null, but the coarser levels must exist as
// well.
void canvas_update_mip_levels(Canvas* canvas, const Rect* rect)
{
    Rect t;
    if (!level_tile_range(canvas, rect, 0, &t)) return;
    for (u32 level = 1; level < CANVAS_LEVELS; level++) {
        u8** child = canvas->levels[level - 1]->tile_flags;
        u8** parent = canvas->levels[level]->tile_flags;
        // Dirty and propagate bits rise as they are. The coarsest level gets no propagate bit,
        // because nothing above would ever clear it.
        const u8 keep = level == CANVAS_LEVELS - 1 ? 0x80 : 0xA0;
        // Halves the range outwards: tiles 3 to 5, held as 3..6, become 1..3, parents 1 and 2.
        t = {t.left >> 1, t.top >> 1, (t.right + 1) >> 1, (t.bottom + 1) >> 1};
        for (i32 row = t.top; row < t.bottom; row++) {
            u8* c0 = child[2 * row];
            u8* c1 = child[2 * row + 1];
            // Starts on a multiple of 8, so the 16 child flags stay inside the padded row. Marked
            // tiles beside the rectangle but in the same group are carried up too.
            for (i32 group = t.left & ~7; group < t.right; group += 8) {
                u8* a = c0 + 2 * group;
                u8* b = c1 + 2 * group;
                u8 any = 0;
                for (int i = 0; i < 16; i++) any |= a[i] | b[i];
                // Dirty bits alone do not rise; the group needs at least one propagate mark.
                if (!(any & LEVEL_TILE_PROPAGATE)) continue;
                for (int p = 0; p < 8; p++) {
                    // A parent collects its 2 x 2 children. One child at 0xE0 gives the parent
                    // 0xE0, or 0xC0 at the coarsest level, and is itself left at 0xC0.
                    u8 kids = a[2 * p] | a[2 * p + 1] | b[2 * p] | b[2 * p + 1];
                    u8 add = kids & keep;
                    if (kids & LEVEL_TILE_PROPAGATE) add |= LEVEL_TILE_DISPLAY;
                    parent[row][group + p] |= add;
                }
                // Clearing the marks makes a repeated call for the same rectangle cheap and
                // without effect.
                for (int i = 0; i < 16; i++) {
                    a[i] &= (u8)~LEVEL_TILE_PROPAGATE;
                    b[i] &= (u8)~LEVEL_TILE_PROPAGATE;
                }
            }
        }
    }
}

i64 canvas_level_tile_count(Canvas* canvas, u32 level)
{
    if (level >= CANVAS_LEVELS || !canvas->levels[level]) return 0;
    const MipLevel* m = canvas->levels[level];
    // Widened before multiplying so that the product cannot overflow 32 bits.
    return (i64)m->full_tiles_x * m->full_tiles_y;
}

void canvas_choose_layer_thumbnail_level(Canvas* canvas)
{
    const i32 size = layer_thumbnail_size > 0 ? layer_thumbnail_size : 1;
    u32 chosen = 0;
    // Searches from coarse to fine for the first level whose larger side still reaches the wanted
    // size, so a thumbnail is shrunk and not enlarged. A canvas smaller than that stays at level 0
    // with its own size.
    for (i32 level = 5; level >= 0; level--) {
        const MipLevel* m = canvas->levels[level];
        if (m && (m->width > m->height ? m->width : m->height) >= size) {
            chosen = (u32)level;
            break;
        }
    }
    const MipLevel* m = canvas->levels[chosen];
    if (!m) return;
    i32 w = m->width, h = m->height;
    const i32 larger = w > h ? w : h;
    // For 4000 x 3000 and size 64, level 5 is 125 x 93 and the thumbnail becomes 64 x 47. max1
    // keeps a very narrow canvas from ending with a zero side.
    if (larger > size) {
        w = max1((i32)((i64)w * size / larger));
        h = max1((i32)((i64)h * size / larger));
    }
    canvas->thumb_level = (i32)chosen;
    canvas->thumb_width = w;
    canvas->thumb_height = h;
    // Source pixels per thumbnail pixel. The axes differ slightly because the sides are truncated
    // separately: 125 / 64 against 93 / 47.
    canvas->thumb_scale_x = (double)m->width / w;
    canvas->thumb_scale_y = (double)m->height / h;
}

void canvas_set_thumbnail_size(i32 size)
{
    layer_thumbnail_size = size;
    for (Canvas* c = canvas_list.first; c; c = c->next) {
        canvas_choose_layer_thumbnail_level(c);
        // A layer's floating part, its mask and the mask's floating part have thumbnails of their
        // own; the ones that do not exist are null and skipped.
        for (Layer* l = c->layers.first; l; l = l->next)
            for (Layer* part : {l, l->float_layer, l->layer_mask, l->layer_mask ? l->layer_mask->float_layer : nullptr})
                if (part) layer_queue_thumbnail(c, part);
        // Nothing is drawn here; the flag makes the idle pass work through the queue.
        canvas_mark_dirty(c, CANVAS_UPDATE_THUMBNAILS);
    }
}

void canvas_restart_compositing(Canvas* canvas)
{
    // Can only switch the outline on; a display already on stays on without selection content.
    canvas->selection_outline_display |= canvas->selection_has_content;
    for (u32 w = 0; w < canvas->worker_count; w++) {
        WorkerProgress& p = canvas->worker_progress[w];
        p.column = 0;
        // Workers start on different rows: with four of them, rows 0, 1, 2 and 3.
        p.row = (i32)w;
        p.pending = 0xFFE;
    }
}

int canvas_core_init()
{
    if (!canvas_default_background_tile) {
        canvas_default_background_tile = mem_alloc_moderated(LEVEL_BACKGROUND_BYTES);
        if (!canvas_default_background_tile) return -1;
        u16* p = static_cast<u16*>(canvas_default_background_tile);
        // Full intensity goes into all four channels, alpha included.
        for (u32 i = 0; i < LEVEL_BACKGROUND_BYTES / 2; i++) p[i] = 0x4000;
    }
    // From here on a failure is undone by canvas_core_term, which therefore also runs on a partly
    // started module. The comma expression still returns -1.
    if (!canvas_memory_stream_get()) return canvas_core_term(), -1;
    // One tile work record per worker of the session thread's pool.
    if (tilework_create((i32)job_worker_count())) return canvas_core_term(), -1;
    // Hooks are filled in only where empty, so one installed earlier stays in force.
    if (!canvas_hooks.layer_refresh_levels)
        canvas_hooks.layer_refresh_levels = [](Canvas* c, Layer* l) { layer_refresh_rect(c, l, nullptr); };
    // The compositing contexts of the session thread's workers.
    if (compose_init(job_worker_count() ? (i32)job_worker_count() : 1) < 0) return canvas_core_term(), -1;
    effects_init();
    display_hooks_install();
    if (!canvas_hooks.layer_update_texture) canvas_hooks.layer_update_texture = layer_update_texture;
    if (!canvas_hooks.layer_update_effects)
        canvas_hooks.layer_update_effects = [](Canvas* c, Layer* l) { layer_update_effects(c, l, false, true); };
    // The poll answers true when a session is waiting, the reverse of session_idle.
    tilepool_set_session_poll([] { return !session_idle(); });
    // Registered last, when the stream, work records, contexts and hooks used by the idle steps
    // are in place.
    session_set_idle_pass(idle_pass_guarded);
    return 0;
}

void canvas_core_term()
{
    // The callbacks are taken out first, so that neither is called while the memory below is being
    // released.
    session_set_idle_pass(nullptr);
    tilepool_set_session_poll(nullptr);
    mem_free_clear(&canvas_default_background_tile);
    memstream_destroy(&canvas_memory_stream);
    tilework_destroy();
}
