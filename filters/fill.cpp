// The bucket, the magic wand and the reference colour pick: the region
// around a point grown over the class bytes of the reference image by the
// flow rule, turned into coverage planes and painted into the target layer
// with history.
#include "filters/fill.h"
#include "filters/morph_plane.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "brush/params.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/sample.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "history/fill.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/selection.h"
#include "history/undo.h"
#include "view/behaviour.h"
#include "view/viewrecord.h"

namespace {

// A drag session carries a FillConfig and a queue of pointer positions; the first step settles
// target, reference and reference colour, then every queued position goes through fill_at_point.
// There pixels get a class, a flood stores class + 1 in the region, dilation may widen it, and the
// region becomes coverage laid out by tile for the pixel operation. Scratch hangs off the canvas:
// the done and outside masks last for the session, while region and blocks are dropped after each
// point. Tile words may point into the blocks, so painting has to come before reset_planes. The
// colour pick shares the configuration and sampling but only posts a colour back to the tool.
constexpr i32 k_tile = 32;
constexpr u32 k_full = 0x4000;

// The canvas's scratch of one fill: the region (class + 1 inside, 0
// outside) and the coverage blocks of the tiles the region covers in part.
struct FillUnits {
    std::vector<u16> region;
    // One run of 32 x 32 words per tile. Partly covered tiles keep raw addresses into this vector,
    // so it must not be resized or freed while the planes are in use.
    std::vector<u16> blocks;
    // Open ground already filled by this session: a later point there
    // would find the same region again.
    std::vector<u8> done;
    // The unselected pixels a confined fill may not enter (the selection
    // does not change while the session runs); empty while not confined.
    std::vector<u8> outside;
};

// Creates the scratch on first use; null means the allocation failed, which callers have to check.
FillUnits* units_of(Canvas* c)
{
    if (!c->fill_units) fill_units_create(c, nullptr);
    return static_cast<FillUnits*>(c->fill_units);
}

struct FillItem {
    // Has to stay the first member: the session's list hands out SessionItem pointers that are
    // cast straight back to FillItem.
    SessionItem links;
    i32 x, y;
};

// Relies on the wand kinds being consecutive values from BK_WAND to BK_WAND_OP2.
bool is_wand_kind(u32 kind) { return kind >= BK_WAND && kind <= BK_WAND_OP2; }

u8 byte8(u32 v)
{
    // The same scaling as ref_byte with both sides multiplied by four, so a pixel equal to the
    // reference differs by exactly 0. For example 0x4000 gives 255 and 0x2000 gives 127 in both;
    // larger values are held to 255.
    const u32 b = ((v + 32) * 1020) >> 16;
    return (u8)(b > 255 ? 255 : b);
}

u32 channel(u64 pixel, int i) { return (u32)(pixel >> (16 * i)) & 0xFFFF; }

// Channels as the reference bytes: (v x 255 + 8160) >> 14.
u8 ref_byte(u32 v)
{
    const u32 b = (v * 255 + 8160) >> 14;
    return (u8)(b > 255 ? 255 : b);
}

u8 classify_at(void* user, i32 x, i32 y)
{
    auto* f = static_cast<FillConfig*>(user);
    u64 p = 0;
    fill_sample_pixel(f, x, y, &p);
    return fill_class_of(f, p);
}

} // namespace

void fill_dilate_region(i32 w, i32 h, i32 width, u16* region)
{
    // The coverage falls as the class rises, so the region grows as a plane
    // of strengths s = 256 - region (255 for the core, 0 outside and at a
    // crest of class 255, which covers nothing), dilated by the largest
    // strength under the round element, and read back as region = 256 - s.
    const size_t n = (size_t)w * h;
    std::vector<u8> strength(n), grown(n);
    // Region values 1 to 256 map to strengths 255 to 0, so each fits a byte. Class 100 is region
    // 101, strength 155, and comes back as 101 where nothing stronger reaches it.
    for (size_t i = 0; i < n; i++) strength[i] = region[i] ? (u8)(256u - region[i]) : 0;
    morph_plane_run(strength.data(), w, h, width, false, false, grown.data());
    // Strength 0 reads back as outside, so a crest of class 255 leaves the region unless the
    // dilation brings a stronger neighbour over it.
    for (size_t i = 0; i < n; i++) region[i] = grown[i] ? (u16)(256u - grown[i]) : 0;
}

u16 fill_region_coverage(u16 region, bool anti_alias)
{
    // Must be tested first, since region - 1 would wrap around for an outside pixel.
    if (!region) return 0;
    const u32 c = region - 1u;
    if (c <= FILL_FLOW_THRESHOLD) return k_full;
    // A rounded linear ramp: nearly full just above the flow threshold, falling to 0 at class 255.
    if (anti_alias) return (u16)((k_full * (255 - c) + (255 - FILL_FLOW_THRESHOLD) / 2) / (255 - FILL_FLOW_THRESHOLD));
    // Without anti-aliasing the edge is cut at the middle: class 127 is covered in full, class 128
    // not at all.
    return c < 128 ? k_full : 0;
}

namespace {

// Clears the tile planes and frees the per-point scratch. The session masks go only with
// session_end set, because later points of the same drag still need them.
void reset_planes(Canvas* c, bool session_end = false)
{
    if (session_end)
        if (FillUnits* u = static_cast<FillUnits*>(c->fill_units)) {
            // Swapping with an empty vector gives the memory back, and the size of 0 makes
            // fill_at_point rebuild the mask in the next session.
            std::vector<u8>().swap(u->done);
            std::vector<u8>().swap(u->outside);
        }
    if (c->tile_bytes)
        for (i32 ty = 0; ty < c->tiles_y; ty++) std::memset(c->tile_bytes[ty], 0, (size_t)c->tiles_x);
    // The canvas's first word plane is also the brush stroke's coverage plane,
    // which takes a word as the start of its tile's coverage: left holding the
    // fill's values (full, or a block of the units freed below), the next
    // stroke started its tiles from them and painted stray full columns.
    if (c->tile_words[0])
        for (i32 ty = 0; ty < c->tiles_y; ty++) std::memset(c->tile_words[0][ty], 0, sizeof(u64) * (size_t)c->tiles_x);
    if (FillUnits* u = static_cast<FillUnits*>(c->fill_units)) {
        std::vector<u16>().swap(u->region);
        std::vector<u16>().swap(u->blocks);
    }
}

// One fill at the point: the region grown, painted through the coverage
// into the target.
void fill_at_point(FillConfig* f, i32 x, i32 y)
{
    Canvas* c = f->canvas;
    // A drag may run off the canvas; such positions are skipped without ending the session.
    if (x < 0 || y < 0 || x >= c->width || y >= c->height) return;
    f->seed_x = x, f->seed_y = y;
    FillUnits* u = units_of(c);
    if (!u) return;
    const size_t n = (size_t)c->width * c->height;
    // A size other than the canvas's means this is the first point of the session, so the mask
    // starts empty.
    if (u->done.size() != n) u->done.assign(n, 0);
    if (u->done[(size_t)y * c->width + x]) return;
    // With a selection the bucket's region stops where the selection ends:
    // an area reached only through unselected ground is not filled.
    const bool confined = f->confine && !f->selection_target && c->selection_layer && c->selection_has_content;
    if (confined && u->outside.size() != n) {
        u->outside.assign(n, 0);
        for (i32 py = 0; py < c->height; py++)
            for (i32 px = 0; px < c->width; px++)
                u->outside[(size_t)py * c->width + px] = layer_read_value(c->selection_layer, px, py) == 0;
    }
    if (confined && u->outside[(size_t)y * c->width + x]) return;
    u->region.assign(n, 0);
    const u64 count = fill_grow_region(c->width, c->height, x, y, f->mode != FILL_ALL_SIMILAR, classify_at, f,
                                       confined ? u->outside.data() : nullptr, u->region.data());
    // Only classes up to the flow threshold are marked. Soft edge pixels stay unmarked so that a
    // region on their other side can still start there, and marking before the dilation keeps the
    // widened rim out of the mask.
    for (size_t i = 0; i < n; i++)
        if (u->region[i] && u->region[i] - 1u <= FILL_FLOW_THRESHOLD) u->done[i] = 1;
    if (count && f->dilation > 0) fill_dilate_region(c->width, c->height, f->dilation, u->region.data());
    struct Cover {
        FillUnits* u;
        i32 w;
        bool aa;
        static u16 at(void* p, i32 x, i32 y)
        {
            auto* k = static_cast<Cover*>(p);
            return fill_region_coverage(k->u->region[(size_t)y * k->w + x], k->aa);
        }
    } cover = {u, c->width, f->anti_alias != 0};
    // The count includes crests of class 255 that cover nothing, so it can be above 0 while the
    // planes come out empty; the second test then skips the paint.
    if (count && fill_coverage_planes(c, Cover::at, &cover)) pixop_fill_coverage(c, f->target, f->action, f->value);
    // Has to follow the paint, as it frees the blocks that the tile words point to.
    reset_planes(c);
}

SessionItem* newest_item(Session* s)
{
    SessionItem* last = nullptr;
    for (auto* it = static_cast<SessionItem*>(s->work_items.first); it; it = it->next) last = it;
    return last;
}

// The caller owns the item and frees it with mem_free if the session does not accept it.
FillItem* item_at_pointer(ViewRecord* v)
{
    auto* item = static_cast<FillItem*>(session_item_alloc_zeroed(sizeof(FillItem)));
    if (!item) return nullptr;
    // Floor rather than a plain cast: -0.5 becomes -1, outside the canvas, where a cast would give
    // pixel 0.
    item->x = (i32)std::floor(v->sample_canvas.x);
    item->y = (i32)std::floor(v->sample_canvas.y);
    return item;
}

Layer* reference_layer(FillConfig* f, bool* ok)
{
    *ok = true;
    // Null with ok still true stands for the merged image, which fill_sample_pixel reads as the
    // composite; null with ok false is a refusal.
    if (f->source == FILL_SOURCE_MERGED) return nullptr;
    if (f->source == FILL_SOURCE_SPECIFIED) {
        // No selection source layer is kept by the canvas yet.
        if (layer_notice_post) layer_notice_post(f->canvas, L"Notice_NoExtSrc");
        *ok = false;
        return nullptr;
    }
    Layer* l = f->canvas->current_layer;
    *ok = l != nullptr;
    return l;
}

// First step: target, reference, history step, reference colour, action.
bool fill_first_step(Session* s, FillConfig* f)
{
    Canvas* c = f->canvas;
    canvas_flush_dirty(c);
    f->target = f->selection_target ? c->selection_layer : c->current_layer;
    if (!f->target) return false;
    if (!f->selection_target && layer_check_paintable(c, f->target)) return false;
    bool ok;
    f->reference = reference_layer(f, &ok);
    if (!ok) return false;
    history_begin_session(c, f->history_type, 0);
    u64 seed;
    if (!fill_sample_pixel(f, f->seed_x, f->seed_y, &seed)) return false;
    // This mode fills ground that has some alpha, so a fully transparent starting pixel refuses
    // the whole session.
    if (f->mode == FILL_UNTRANSPARENT && channel(seed, 3) == 0) return false;
    // Taken once, from the first position: later points of the drag are classed against this same
    // reference, not against their own colour.
    for (int i = 0; i < 4; i++) f->ref[i] = ref_byte(channel(seed, i));
    f->ref_alpha = f->ref[3];
    // A wand fill already has its value from fill_config_from_tool.
    if (!f->selection_target) {
        const PixelFillColor colour = {f->colour, f->second};
        pixop_fill_value_for_layer(c, f->target, &colour, &f->value);
    }
    f->action = history_add_action(c, f->target, HAT_PAINT);
    // Set last, so that fill_tool_end finishes the action and closes the history step only when an
    // action was added.
    f->started = 1;
    return true;
}

void fill_tool_end(Session* s)
{
    auto* f = static_cast<FillConfig*>(s->data);
    Canvas* c = f->canvas;
    // Runs before the early return, so the masks and planes are dropped after a failed session as
    // well.
    reset_planes(c, true);
    if ((s->state & SESSION_STATE_FAILED) || !f->started) return;
    history_action_finish_pixels(f->action, c, f->target);
    // Painting the selection layer leaves the canvas's selection state out of date, so it is
    // refreshed here, through the hook if one is set.
    if (f->target == c->selection_layer) {
        if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(c);
        else selection_update_content(c);
    }
    history_close_session(c, c->current_layer ? c->current_layer->id : 0);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

void fill_tool_abort(Session* s)
{
    reset_planes(static_cast<Canvas*>(s->object), true);
    history_session_end_cleanup(s);
}

void fill_tool_reply(Session* s, u32)
{
    if (!(s->state & SESSION_STATE_FAILED) && behaviour_shell.canvas_refresh)
        behaviour_shell.canvas_refresh(static_cast<Canvas*>(s->object));
}

// The reference colour pick.
struct RefcolReply {
    // Kept first because refcol_store receives the record through a Session pointer and casts it
    // back to this type.
    SessionReplyHead head;
    u8 pad[64];
    ToolRecord* tool;
    u32 colour;
};

void refcol_store(Session* record, u32)
{
    auto* r = reinterpret_cast<RefcolReply*>(record);
    if (r->tool) r->tool->fill.refcol = r->colour;
}

// Uses just the newest position, unlike the fill step: positions passed in between do not matter
// to a colour pick.
void refcol_step(Session* s)
{
    auto* f = static_cast<FillConfig*>(s->data);
    if (s->state & SESSION_STATE_FAILED) return;
    auto* item = reinterpret_cast<FillItem*>(newest_item(s));
    if (!item) return;
    if (s->state & SESSION_STATE_FIRST_STEP) {
        canvas_flush_dirty(f->canvas);
        bool ok;
        f->reference = reference_layer(f, &ok);
        if (!ok) {
            s->state |= SESSION_STATE_FAILED;
            // Leaving here with the failed flag set makes later steps return at once.
            return;
        }
    } else if (item->x == f->seed_x && item->y == f->seed_y) {
        // The pointer is still on the same pixel, so there is no new colour to post.
        return;
    }
    f->seed_x = item->x, f->seed_y = item->y;
    u64 p;
    if (!fill_sample_pixel(f, item->x, item->y, &p)) return;
    u32 colour = 0;
    // Alpha below 64 of 0x4000 counts as transparent and gives colour 0. Otherwise alpha takes the
    // top byte and channel 0 the lowest: channels 0, 0x2000, 0x4000, 0x4000 give 0xFFFF7F00.
    if (channel(p, 3) >= 64) {
        colour = (u32)ref_byte(channel(p, 3)) << 24 | (u32)ref_byte(channel(p, 2)) << 16 |
                 (u32)ref_byte(channel(p, 1)) << 8 | ref_byte(channel(p, 0));
    }
    auto* r = static_cast<RefcolReply*>(session_reply_alloc(sizeof(RefcolReply)));
    if (!r) return;
    r->tool = f->tool;
    r->colour = colour;
    session_post_reply_wait(r, refcol_store);
}

} // namespace

// ---------------------------------------------------------------------------
// Coverage planes

bool fill_coverage_planes(Canvas* c, u16 (*coverage)(void* user, i32 x, i32 y), void* user)
{
    FillUnits* u = units_of(c);
    if (!u || !c->tile_bytes || !c->tile_words[0]) return false;
    const i32 w = c->width, h = c->height;
    // Sized once before any address is taken, so the pointers stored below stay valid. Zeroing
    // also leaves the part of an edge tile beyond the canvas uncovered.
    u->blocks.assign((size_t)c->tiles_x * c->tiles_y * k_tile * k_tile, 0);
    bool any = false;
    for (i32 ty = 0; ty < c->tiles_y; ty++)
        for (i32 tx = 0; tx < c->tiles_x; tx++) {
            // Tiles are stored row by row: with 3 tiles across, tile (1, 2) is number 7 and starts
            // at word 7168.
            u16* block = &u->blocks[((size_t)ty * c->tiles_x + tx) * k_tile * k_tile];
            u32 covered = 0, full = 0;
            for (i32 yy = 0; yy < k_tile; yy++) {
                const i32 y = ty * k_tile + yy;
                if (y >= h) break;
                for (i32 xx = 0; xx < k_tile; xx++) {
                    const i32 x = tx * k_tile + xx;
                    if (x >= w) break;
                    const u16 v = coverage(user, x, y);
                    block[yy * k_tile + xx] = v;
                    covered += v != 0;
                    full += v == k_full;
                }
            }
            if (!covered) {
                c->tile_bytes[ty][tx] = 0;
                continue;
            }
            any = true;
            // A tile whole inside the canvas and fully covered is solid.
            if (full == (u32)(k_tile * k_tile)) {
                // The byte says how to read the tile's word: 2 means the word is the coverage
                // itself, 1 that it is the address of a block, 0 that nothing is covered.
                c->tile_bytes[ty][tx] = 2;
                c->tile_words[0][ty][tx] = k_full;
            } else {
                c->tile_bytes[ty][tx] = 1;
                c->tile_words[0][ty][tx] = (u64)(uintptr_t)block;
            }
        }
    return any;
}

// Keeps the done and outside masks, as session_end stays false.
void fill_coverage_planes_reset(Canvas* c) { reset_planes(c); }

// ---------------------------------------------------------------------------
// Classes and the region

u8 fill_alpha8(u32 alpha)
{
    const u32 a = ((alpha + 32) * 1020) >> 16;
    return (u8)(a > 255 ? 255 : a);
}

// Class 0 is open ground and 255 a barrier; the two transparency modes also give classes in
// between, namely the pixel's own alpha.
u8 fill_class_of(const FillConfig* f, u64 p)
{
    const u32 a = channel(p, 3);
    switch (f->mode) {
    case FILL_TRANSPARENT:
    case FILL_TRANSPARENT_FUZZY: {
        const u8 a8 = fill_alpha8(a);
        // The fuzzy mode uses a quarter of the threshold, and the reference alpha can raise the
        // bound. Threshold 40 gives 10, a reference alpha of 30 lifts it to 30; then alpha 25 is
        // class 0 and alpha 80 is class 80.
        i32 bound = f->mode == FILL_TRANSPARENT ? f->threshold : f->threshold / 4;
        if (f->ref_alpha > bound) bound = f->ref_alpha;
        return a8 > bound ? a8 : 0;
    }
    case FILL_SIMILAR:
    case FILL_ALL_SIMILAR:
        for (int i = 0; i < 4; i++) {
            const i32 d = (i32)byte8(channel(p, i)) - (i32)f->ref[i];
            if (d > f->threshold || -d > f->threshold) return 255;
        }
        return 0;
    case FILL_UNTRANSPARENT: return a == 0 ? 255 : 0;
    }
    return 255;
}

bool fill_flows(u8 c, u8 n)
{
    // Up to the threshold an equal or higher class may be entered; above it the class must rise
    // strictly. The flood thus climbs a soft edge to its crest but never runs down the far side.
    const u32 adj = n > FILL_FLOW_THRESHOLD ? n - 1u : n;
    return adj >= c;
}

u64 fill_flood(i32 w, i32 h, size_t seed, u8 (*class_at)(void* user, size_t i), void* user, const u8* blocked,
               u16* region, std::vector<size_t>* touched)
{
    std::vector<size_t> stack;
    // The region doubles as the visited mark, which is why class + 1 is stored and why the caller
    // must pass it zeroed. The seed is not tested against blocked here; fill_grow_region does
    // that.
    region[seed] = (u16)(class_at(user, seed) + 1);
    stack.push_back(seed);
    if (touched) touched->push_back(seed);
    u64 count = 1;
    while (!stack.empty()) {
        const size_t p = stack.back();
        stack.pop_back();
        const u8 c = (u8)(region[p] - 1);
        const i32 x = (i32)(p % w), y = (i32)(p / w);
        // At the canvas border some of these indices wrap or fall outside; they are used only
        // after the matching inside test.
        const size_t next[4] = {p - 1, p + 1, p - w, p + w};
        const bool inside[4] = {x > 0, x + 1 < w, y > 0, y + 1 < h};
        for (int k = 0; k < 4; k++) {
            if (!inside[k]) continue;
            const size_t q = next[k];
            if (region[q] || (blocked && blocked[q])) continue;
            const u8 nc = class_at(user, q);
            // A refused pixel stays unmarked, so a neighbour of lower class may still let it in
            // later. The result therefore does not depend on the order of the stack.
            if (!fill_flows(c, nc)) continue;
            region[q] = (u16)(nc + 1);
            stack.push_back(q);
            if (touched) touched->push_back(q);
            count++;
        }
    }
    return count;
}

u64 fill_grow_region(i32 w, i32 h, i32 sx, i32 sy, bool connected, u8 (*classify)(void*, i32, i32), void* user,
                     const u8* blocked, u16* region)
{
    if (w <= 0 || h <= 0) return 0;
    const size_t n = (size_t)w * h;
    // Each pixel is classified once.
    struct Cache {
        // Signed 16-bit, so that -1 can mean not yet classified beside all 256 classes. The flood
        // may ask for a refused pixel again from another side.
        std::vector<i16> cls;
        i32 w;
        u8 (*classify)(void*, i32, i32);
        void* user;
        static u8 at(void* p, size_t i)
        {
            auto* k = static_cast<Cache*>(p);
            if (k->cls[i] < 0) k->cls[i] = k->classify(k->user, (i32)(i % k->w), (i32)(i / k->w));
            return (u8)k->cls[i];
        }
    } cache = {std::vector<i16>(n, -1), w, classify, user};
    u64 count = 0;
    // The seed position plays no part here, and only class 0 is taken, so this path has no soft
    // edge.
    if (!connected) {
        // Every open pixel of the canvas, wherever it lies.
        for (size_t i = 0; i < n; i++)
            if ((!blocked || !blocked[i]) && Cache::at(&cache, i) == 0) region[i] = 1, count++;
        return count;
    }
    if (sx < 0 || sy < 0 || sx >= w || sy >= h) return 0;
    const size_t seed = (size_t)sy * w + sx;
    if (blocked && blocked[seed]) return 0;
    return fill_flood(w, h, seed, Cache::at, &cache, blocked, region, nullptr);
}

// ---------------------------------------------------------------------------
// Configuration

u32 fill_colour_word(const u8 rgb[3], bool transparent)
{
    // Transparent gives 0, not opaque black; otherwise 255, 128, 0 gives 0xFFFF8000.
    return transparent ? 0u : 0xFF000000u | (u32)rgb[0] << 16 | (u32)rgb[1] << 8 | rgb[2];
}

// The caller sets selection_target beforehand, since it decides between a selection value and the
// brush colours. With a null tool just the first four fields are written.
void fill_config_from_tool(FillConfig* f, ViewRecord* v, ToolRecord* tool, u32 history_type)
{
    f->history_type = history_type;
    f->view = v;
    f->tool = tool;
    f->canvas = v ? v->canvas : nullptr;
    if (!tool) return;
    const FillBlock& b = tool->fill;
    f->mode = b.extraction <= FILL_UNTRANSPARENT ? b.extraction : FILL_TRANSPARENT;
    f->source = b.source <= FILL_SOURCE_MERGED ? b.source : FILL_SOURCE_CURRENT;
    // Each group of modes has its own threshold: tthres for the transparency modes, cthres for the
    // similar ones, and none for FILL_UNTRANSPARENT.
    f->threshold = f->mode <= FILL_TRANSPARENT_FUZZY ? (i32)b.tthres : f->mode == FILL_UNTRANSPARENT ? 0 : (i32)b.cthres;
    f->anti_alias = f->mode == FILL_UNTRANSPARENT ? 0 : b.aaf;
    f->dilation = b.dilrad > 50 ? 50 : (i32)b.dilrad;
    const u32 kind = v ? v->behaviour_kind : 0;
    if (f->selection_target) {
        // The removing variants write the empty selection value.
        f->value = kind == BK_LASSO_OP2 || kind == BK_WAND_OP2 ? 0 : k_full;
    } else {
        f->confine = b.ignrgnf ? 0 : 1;
        const BrushColours& bc = brush_colours;
        f->colour = fill_colour_word(bc.main, bc.main_transparent != 0);
        f->second = fill_colour_word(bc.sub, false);
    }
}

bool fill_sample_pixel(const FillConfig* f, i32 x, i32 y, u64* out)
{
    Canvas* c = f->canvas;
    *out = 0;
    if (!c || x < 0 || y < 0 || x >= c->width || y >= c->height) return false;
    const int r = f->reference ? canvas_sample_layer(c, f->reference, x, y, out) : canvas_sample_composite(c, x, y, out);
    return r != 0;
}

// ---------------------------------------------------------------------------
// Bucket and wand sessions

int fill_tool_begin(Session** slot, ViewRecord* v, ToolRecord* tool)
{
    if (!v || !v->canvas) return -1;
    FillConfig f = {};
    const bool wand = is_wand_kind(v->behaviour_kind);
    f.selection_target = wand ? 1 : 0;
    fill_config_from_tool(&f, v, tool, wand ? FILL_HIST_WAND : FILL_HIST_BUCKET);
    FillItem* item = item_at_pointer(v);
    if (!item) return -1;
    // The first step samples the reference colour here, before any item is filled.
    f.seed_x = item->x, f.seed_y = item->y;
    if (session_drag_begin(slot, fill_tool_step, fill_tool_end, fill_tool_abort, fill_tool_reply, 0, 0x1000u,
                           v->canvas, &f, sizeof f, item) != 0) {
        // A session that did not start has not taken the item, so it is freed here.
        mem_free(item);
        return -1;
    }
    return 0;
}

int fill_session_push(Session* s, ViewRecord* v)
{
    if (!s || !v) return -1;
    FillItem* item = item_at_pointer(v);
    if (!item) return -1;
    if (session_drag_push(s, item) != 0) {
        mem_free(item);
        return -1;
    }
    return 0;
}

void fill_tool_step(Session* s)
{
    auto* f = static_cast<FillConfig*>(s->data);
    if (s->state & SESSION_STATE_FAILED) return;
    if ((s->state & SESSION_STATE_FIRST_STEP) && !fill_first_step(s, f)) {
        // The history step may already be open by now, so the failure goes through the history as
        // well as the scratch.
        reset_planes(f->canvas, true);
        history_session_fail(s, f->canvas);
        return;
    }
    // Every position the pointer passed: a step can take a whole drag's
    // moves at once, and an area crossed in between must not be lost.
    for (auto* it = static_cast<SessionItem*>(s->work_items.first); it; it = it->next) {
        auto* item = reinterpret_cast<FillItem*>(it);
        fill_at_point(f, item->x, item->y);
    }
}

int fill_refcol_pick_begin(Session** slot, ViewRecord* v, ToolRecord* tool)
{
    if (!v || !v->canvas || !tool) return -1;
    FillConfig f = {};
    fill_config_from_tool(&f, v, tool, 0);
    // Overrides the tool's own source setting: the pick reads the current layer.
    f.source = FILL_SOURCE_CURRENT;
    FillItem* item = item_at_pointer(v);
    if (!item) return -1;
    if (session_drag_begin(slot, refcol_step, nullptr, nullptr, nullptr, 0, 0x1000u, v->canvas, &f, sizeof f, item) !=
        0) {
        mem_free(item);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Units

int fill_units_create(Canvas* c, SectorMemoryStream*)
{
    if (!c) return -1;
    // Calling it again keeps the existing scratch; a failed allocation leaves null and returns -1.
    if (!c->fill_units) c->fill_units = new (std::nothrow) FillUnits();
    return c->fill_units ? 0 : -1;
}

void fill_units_free(Canvas* c)
{
    if (!c) return;
    delete static_cast<FillUnits*>(c->fill_units);
    // Cleared so that units_of can create the scratch afresh and a second call does no harm.
    c->fill_units = nullptr;
}
