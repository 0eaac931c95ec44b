// Ruler guide records: fixed heads with named fields, sub-chunk lists after.
#include "rulers/ruler_record.h"

#include <cmath>
#include <cstring>

#include "document/canvas.h"
#include "document/layertag.h"
#include "document/subchunk.h"
#include "foundation/memstream.h"
#include "rulers/perspective_grid.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"

namespace {

// pers, grid, symm and ngrd open a layer's record and the remaining tags name entries after a
// head. rmin does both: it opens a canvas ruler's record and is also an entry inside the grids'
// records.
constexpr u32 kTagPers = make_tag("pers");
constexpr u32 kTagGrid = make_tag("grid");
constexpr u32 kTagSymm = make_tag("symm");
constexpr u32 kTagNgrd = make_tag("ngrd");
constexpr u32 kTagRmin = make_tag("rmin");
constexpr u32 kTagSrmp = make_tag("srmp");
constexpr u32 kTagErmp = make_tag("ermp");
constexpr u32 kTagTrmp = make_tag("trmp");
constexpr u32 kTagVpen = make_tag("vpen");
constexpr u32 kTagSnap = make_tag("snap");
constexpr u32 kTagAngl = make_tag("angl");
// The fitted ellipse of a canvas ruler, kept with its history record until
// the fit can be made again from the quadrilateral when it is read.
constexpr u32 kTagElps = make_tag("elps");

#pragma pack(push, 1)
// The detection bytes are not in this head; they follow in a vpen entry.
struct PersHead {
    u8 tag[4];
    u32 vanishing_points;
    double angle;
    double x, y;
    Vec2 points[5]; // P9 to P13: the ground quadrilateral's corners and the height handles
    u8 locks[3];
    u8 zero;
};
// The angle is not in this head but in an angl entry after it. Of the three locks only the third
// is kept, and the second face (P16 to P19) is not stored: reading fills it from quad.
struct GridHead {
    u8 tag[4];
    u32 vanishing_points;
    u32 face_index;
    i32 divisions[3];
    double height_distance, height_fraction;
    double x, y;
    Vec2 p; // P20: the anchor of the red axis
    Vec2 q; // P2: the red vanishing point
    Vec2 quad[4]; // P12 to P15: the first face
    u8 red_finite; // point flag of P2
    u8 lock;       // the grid's lock (third lock byte)
    u8 zero[2];
};
struct SymmHead {
    u8 tag[4];
    double x, y;
    double angle;
    u32 divisions;
    u8 line_symmetry;
    u8 pixel_boundary;
    u8 zero[2];
};
// The 4-byte tag puts margins at offset 4, so the doubles here are misaligned and should be copied
// or read bytewise, not through a double pointer.
struct NgrdHead {
    u8 tag[4];
    double margins[4];
    double cells[2];
    i32 bold_every[2];
    i32 extra_bold_every[2];
    u8 margin_unit, grid_unit;
    u8 zero[2];
};
// After the tag come the same four bytes as the payload of an rmin entry: kind, visibility and two
// zeros. take_kind serves both forms.
struct CanvasRulerHead {
    u8 tag[4];
    u8 kind, visible;
    u8 zero[2];
};
#pragma pack(pop)
// The heads are written and read as raw memory, so their sizes are part of the stored format.
// PersHead, for example, is 4 + 4 + 8 + 16 + 80 + 3 + 1 = 116 bytes. New data belongs in a new
// entry, which readers that don't know it skip.
static_assert(sizeof(PersHead) == 116, "stored layout");
static_assert(sizeof(GridHead) == 156, "stored layout");
static_assert(sizeof(SymmHead) == 36, "stored layout");
static_assert(sizeof(NgrdHead) == 72, "stored layout");
static_assert(sizeof(CanvasRulerHead) == 8, "stored layout");

// Points of the perspective ruler and the grid kept in the heads.
constexpr int kPersFirstPoint = 9;
constexpr int kGridAnchor = 20, kGridRed = 2, kGridFace = 12, kGridSecondFace = 16;

// Stored flags can hold any byte; this brings them to 0 or 1, so 0x80 becomes 1.
inline u8 flag(u8 v) { return v ? 1 : 0; }

// Rewinds to the start of the stream, reads the head and checks its tag. On success the stream
// stands at the first entry, where entries_read must begin. The readers return on an error here
// before they touch the ruler record, so a wrong tag leaves it as it was.
ErrorCode start(SectorMemoryStream* ms, void* head, u32 size, u32 tag)
{
    ErrorCode e = memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    if (!e) e = memstream_read(ms, head, size);
    if (e) return e;
    return tag_from_bytes(static_cast<const u8*>(head)) == tag ? 0 : RULER_RECORD_ERR_TAG;
}

// The entries a grid ruler carries: its hosted canvas ruler's kind and
// visibility and the two kind blocks.
ErrorCode canvas_ruler_entries_write(SectorMemoryStream* ms, const RulerRecord* r)
{
    const u8 rmin[4] = {(u8)r->kind, r->visible, 0, 0};
    ErrorCode e = subchunk_write(ms, kTagRmin, rmin, 4);
    if (!e) e = ruler_block_write(ms, kTagSrmp, &r->blocks[RULER_BLOCK_LINES]);
    if (!e) e = ruler_block_write(ms, kTagErmp, &r->blocks[RULER_BLOCK_QUAD]);
    return e;
}

// Both the current and the saved snap mode are kept, in the byte order shared_entry reads them.
// The perspective grid and the paper grid both use this entry.
ErrorCode snap_entry_write(SectorMemoryStream* ms, const RulerRecord* r)
{
    const u8 snap[4] = {r->snap_mode, r->saved_snap_mode, 0, 0};
    return subchunk_write(ms, kTagSnap, snap, 4);
}

// A kind above CANVAS_RULER_VANISHING is dropped and the record keeps the kind it has; the
// visibility is taken either way.
void take_kind(RulerRecord* r, u8 kind, u8 visible)
{
    if (kind <= CANVAS_RULER_VANISHING) r->kind = kind;
    r->visible = flag(visible);
}

// One entry of the shared ones; false when the tag is not one of them.
bool shared_entry(SectorMemoryStream* ms, RulerRecord* r, u32 tag, u32 size, bool apply, ErrorCode* e)
{
    u8 b[4];
    switch (tag) {
    case kTagRmin:
        // False must come before any byte is read: entries_read then skips the full size, which
        // only lands on the next entry if the payload is still whole.
        if (size < 4) return false;
        if (!(*e = subchunk_take(ms, b, 4, size))) take_kind(r, b[0], b[1]);
        return true;
    case kTagSnap:
        // Without apply the entry is refused and so skipped, and the record keeps its present snap
        // modes. The rmin entry and the blocks are taken whatever apply says.
        if (size < 4 || !apply) return false;
        if (!(*e = subchunk_take(ms, b, 4, size))) {
            // Each mode is checked by itself, so one value above SnapMode_Knot falls back to no
            // snapping without affecting the other.
            r->snap_mode = b[0] <= SnapMode_Knot ? b[0] : (u8)SnapMode_None;
            r->saved_snap_mode = b[1] <= SnapMode_Knot ? b[1] : (u8)SnapMode_None;
        }
        return true;
    // The entry counts as taken even when its size is wrong, because ruler_block_read does the
    // skipping itself.
    case kTagSrmp: *e = ruler_block_read(ms, &r->blocks[RULER_BLOCK_LINES], size); return true;
    case kTagErmp: *e = ruler_block_read(ms, &r->blocks[RULER_BLOCK_QUAD], size); return true;
    case kTagTrmp: *e = ruler_block_read(ms, &r->blocks[RULER_BLOCK_TRANSFORM], size); return true;
    default: return false;
    }
}

// Walks the sub-chunk list; `own` handles the record's own entries (true
// when it took the entry).
template <class F> ErrorCode entries_read(SectorMemoryStream* ms, RulerRecord* r, bool apply, F own)
{
    // Runs until subchunk_next gives tag 0, the end of the list, or an error. Each entry must be
    // consumed exactly once, by own, by shared_entry or by the skip, or the next head would be
    // read from the wrong place.
    for (;;) {
        u32 tag, size;
        ErrorCode e = subchunk_next(ms, &tag, &size);
        if (e || !tag) return e;
        // own is asked first, so a record can claim a tag before the shared handling. A handler
        // that returns false must have left the stream alone; one that returns true reports its
        // result through e. Unknown tags are skipped, not treated as errors.
        if (!own(tag, size, &e) && !shared_entry(ms, r, tag, size, apply, &e)) e = subchunk_skip(ms, size);
        if (e) return e;
    }
}

void detection_take(RulerRecord* r, const u8* b)
{
    // One bit for each of the three vanishing points, bit j for point j. The saved byte keeps bit
    // 7 as well: 0xFF is read as 0x07 here and as 0x87 there.
    r->detection = b[0] & 7;
    r->saved_detection = b[1] & 0x87;
}

// An ellipse whose numbers could not come from a fit (not finite, radii not
// positive) is stored as no ellipse: strokes must never follow it.
void ellipse_sanitise(RulerEllipse* e)
{
    // All the doubles of the ellipse go through one finiteness test; a single NaN or infinity
    // rejects the whole fit.
    const double v[] = {e->frame.ox, e->frame.oy, e->frame.cos, e->frame.sin, e->cx,    e->cy,
                        e->ax,       e->ay,       e->ruler_angle, e->major,    e->minor, e->angle};
    bool ok = true;
    for (double x : v) ok = ok && std::isfinite(x);
    // The frame becomes the identity (cosine 1, sine 0) and the angle 0, so no bad number stays in
    // them. An ellipse that is finite but has a radius of 0 or less skips this step and is only
    // marked unfitted below.
    if (!ok) {
        e->frame = {0.0, 0.0, 1.0, 0.0};
        e->ruler_angle = 0.0;
    }
    if (!ok || !(e->major > 0.0) || !(e->minor > 0.0)) {
        ruler_ellipse_unfitted(e);
        return;
    }
    // The structure came in as raw bytes, so the flag is brought to 0 or 1 before use.
    e->valid = e->valid != 0;
}

} // namespace

// The payload is eleven doubles (origin, angle, four points) in bytes 0 to 87, then used at 88 and
// lock at 89; the rest stays zero. ruler_block_read relies on the same order and offsets.
ErrorCode ruler_block_write(SectorMemoryStream* ms, u32 tag, const RulerKindBlock* b)
{
    u8 d[RULER_BLOCK_RECORD_SIZE] = {};
    const double words[11] = {b->x, b->y, b->angle, b->points[0].x, b->points[0].y, b->points[1].x, b->points[1].y,
                              b->points[2].x, b->points[2].y, b->points[3].x, b->points[3].y};
    memcpy(d, words, sizeof(words));
    d[88] = b->used;
    d[89] = b->lock;
    return subchunk_write(ms, tag, d, sizeof(d));
}

ErrorCode ruler_block_read(SectorMemoryStream* ms, RulerKindBlock* b, u32 size)
{
    // A payload of another size is skipped and the block keeps its contents, unlike one with a
    // non-finite number, which empties the block.
    if (size != RULER_BLOCK_RECORD_SIZE) return subchunk_skip(ms, size);
    u8 d[RULER_BLOCK_RECORD_SIZE];
    const ErrorCode e = memstream_read(ms, d, sizeof(d));
    if (e) return e;
    double words[11];
    memcpy(words, d, sizeof(words));
    *b = {};
    // A block with a number no edit could give (a damaged file) is read as
    // empty: the ruler then gets its first place when shown, where a NaN
    // origin or angle showed nothing and gave strokes no point to follow.
    for (double w : words)
        if (!std::isfinite(w)) return 0;
    b->x = words[0];
    b->y = words[1];
    b->angle = words[2];
    // Point i takes words 3 + 2i and 4 + 2i: point 0 words 3 and 4, point 3 words 9 and 10.
    for (int i = 0; i < 4; i++) b->points[i] = {words[3 + 2 * i], words[4 + 2 * i]};
    b->used = flag(d[88]);
    b->lock = flag(d[89]);
    return 0;
}

// Writes only the blocks that the given kind uses, chosen by the kind argument and not by r->kind.
// The result is read back by canvas_ruler_record_read, where a block that was not written stays as
// the record has it.
ErrorCode canvas_ruler_record_write(SectorMemoryStream* ms, const RulerRecord* r, u32 kind)
{
    CanvasRulerHead h = {};
    tag_to_bytes(kTagRmin, h.tag);
    h.kind = (u8)kind;
    h.visible = r->visible;
    ErrorCode e = memstream_write(ms, &h, sizeof(h));
    // No kind, or one past CANVAS_RULER_TRANSFORM, stores all three blocks. A straight ruler
    // stores only the lines block, an ellipse only the quadrilateral block and its fit.
    const bool all = kind == CANVAS_RULER_NONE || kind > CANVAS_RULER_TRANSFORM;
    if (!e && (all || kind == CANVAS_RULER_STRAIGHT || kind == CANVAS_RULER_PARALLEL))
        e = ruler_block_write(ms, kTagSrmp, &r->blocks[RULER_BLOCK_LINES]);
    if (!e && (all || kind == CANVAS_RULER_ELLIPSE || kind == CANVAS_RULER_CONCENTRIC || kind == CANVAS_RULER_VANISHING))
        e = ruler_block_write(ms, kTagErmp, &r->blocks[RULER_BLOCK_QUAD]);
    if (!e && (all || kind == CANVAS_RULER_TRANSFORM))
        e = ruler_block_write(ms, kTagTrmp, &r->blocks[RULER_BLOCK_TRANSFORM]);
    if (!e && (kind == CANVAS_RULER_ELLIPSE || kind == CANVAS_RULER_CONCENTRIC)) {
        const u8 snap = r->snap;
        // The size announced here must equal the two writes that follow, the structure and one
        // snap byte, or the reader would lose its place in the list.
        e = subchunk_head_write(ms, kTagElps, (u32)sizeof(RulerEllipse) + 1);
        if (!e) e = memstream_write(ms, &r->ellipse, sizeof(RulerEllipse));
        if (!e) e = memstream_write(ms, &snap, 1);
    }
    if (!e) e = subchunk_end(ms);
    return e;
}

// Updates the record in place without clearing it first. The canvas is not used, and apply is
// fixed to true for the entries.
ErrorCode canvas_ruler_record_read(RulerRecord* r, SectorMemoryStream* ms, Canvas*)
{
    CanvasRulerHead h;
    ErrorCode e = start(ms, &h, sizeof(h), kTagRmin);
    if (e) return e;
    take_kind(r, h.kind, h.visible);
    return entries_read(ms, r, true, [&](u32 tag, u32 size, ErrorCode* err) {
        // The ellipse is stored as raw memory, so only the exact size of the present structure is
        // accepted; any other is refused here and skipped by entries_read.
        if (tag != kTagElps || size != sizeof(RulerEllipse) + 1) return false;
        RulerEllipse el;
        u8 snap = 0;
        // Both reads go into locals, and the second runs only if the first succeeded. A short
        // stream therefore leaves the record's ellipse and snap flag unchanged.
        if (!(*err = memstream_read(ms, &el, sizeof(el))) && !(*err = memstream_read(ms, &snap, 1))) {
            ellipse_sanitise(&el);
            r->ellipse = el;
            r->snap = flag(snap);
        }
        return true;
    });
}

ErrorCode persp_ruler_record_write(SectorMemoryStream* ms, const RulerRecord* r)
{
    PersHead h = {};
    tag_to_bytes(kTagPers, h.tag);
    h.vanishing_points = r->vanishing_points;
    h.angle = r->angle;
    h.x = r->origin_x;
    h.y = r->origin_y;
    memcpy(h.points, &r->points[kPersFirstPoint], sizeof(h.points));
    memcpy(h.locks, r->locks, 3);
    ErrorCode e = memstream_write(ms, &h, sizeof(h));
    const u8 vpen[4] = {r->detection, r->saved_detection, 0, 0};
    if (!e) e = subchunk_write(ms, kTagVpen, vpen, 4);
    if (!e) e = subchunk_end(ms);
    return e;
}

// With apply the record is zeroed and set up anew before the stored values go over it. Without
// apply it is updated in place, and its detection bytes stay as they are.
ErrorCode persp_ruler_record_read(Layer* layer, SectorMemoryStream* ms, Canvas* canvas, bool apply)
{
    PersHead h;
    ErrorCode e = start(ms, &h, sizeof(h), kTagPers);
    if (e) return e;
    RulerRecord* r = layer->ruler;
    if (apply) {
        memset(r, 0, sizeof(*r));
        perspective_ruler_init(canvas, r, layer->id, h.vanishing_points);
    } else {
        // No init call runs on this path, so the stored count is limited here to 1 to 3: 0 becomes
        // 1 and 7 becomes 3.
        r->vanishing_points = h.vanishing_points < 1 ? 1 : h.vanishing_points > 3 ? 3 : h.vanishing_points;
    }
    r->angle = h.angle;
    r->origin_x = h.x;
    r->origin_y = h.y;
    memcpy(&r->points[kPersFirstPoint], h.points, sizeof(h.points));
    for (int i = 0; i < 3; i++) r->locks[i] = flag(h.locks[i]);
    return entries_read(ms, r, apply, [&](u32 tag, u32 size, ErrorCode* err) {
        if (tag != kTagVpen || size != 4 || !apply) return false;
        u8 b[4];
        if (!(*err = memstream_read(ms, b, 4))) detection_take(r, b);
        return true;
    });
}

ErrorCode persp_grid_record_write(SectorMemoryStream* ms, const RulerRecord* r)
{
    GridHead h = {};
    tag_to_bytes(kTagGrid, h.tag);
    h.vanishing_points = r->vanishing_points;
    h.face_index = (u32)r->face_index;
    memcpy(h.divisions, r->grid_divisions, sizeof(h.divisions));
    h.height_distance = r->height_distance;
    h.height_fraction = r->height_fraction;
    h.x = r->origin_x;
    h.y = r->origin_y;
    h.p = r->points[kGridAnchor];
    h.q = r->points[kGridRed];
    memcpy(h.quad, &r->points[kGridFace], sizeof(h.quad));
    h.red_finite = r->point_flags[kGridRed];
    h.lock = r->locks[2];
    ErrorCode e = memstream_write(ms, &h, sizeof(h));
    // The angle goes in its own 8-byte entry because the head has no field for it. The order of
    // these entries is free for the reader, which goes by tag, but the end mark must come last.
    if (!e) e = subchunk_write(ms, kTagAngl, &r->angle, 8);
    const u8 vpen[4] = {r->detection, r->saved_detection, 0, 0};
    if (!e) e = subchunk_write(ms, kTagVpen, vpen, 4);
    if (!e) e = snap_entry_write(ms, r);
    if (!e) e = canvas_ruler_entries_write(ms, r);
    if (!e) e = subchunk_end(ms);
    return e;
}

// Sets up or keeps the record as the perspective ruler's reader does, but allows no fewer than 2
// vanishing points. The stored values must come after perspective_grid_init, which would otherwise
// work on top of them.
ErrorCode persp_grid_record_read(Layer* layer, SectorMemoryStream* ms, Canvas* canvas, bool apply)
{
    GridHead h;
    ErrorCode e = start(ms, &h, sizeof(h), kTagGrid);
    if (e) return e;
    RulerRecord* r = layer->ruler;
    if (apply) {
        memset(r, 0, sizeof(*r));
        perspective_grid_init(canvas, r, layer->id, h.vanishing_points);
    } else {
        r->vanishing_points = h.vanishing_points < 2 ? 2 : h.vanishing_points > 3 ? 3 : h.vanishing_points;
    }
    // The face index names one of the box's six faces (0 to 5), and the
    // face switch will index its transitions by it: any other stored value
    // names no face, and the grid takes the face a new grid has.
    r->face_index = h.face_index < GRID_BOX_FACES ? (i32)h.face_index : 0;
    perspective_grid_set(r, h.divisions[0], h.divisions[1], h.divisions[2]);
    r->height_distance = h.height_distance;
    r->height_fraction = h.height_fraction;
    r->origin_x = h.x;
    r->origin_y = h.y;
    r->points[kGridAnchor] = h.p;
    r->points[kGridRed] = h.q;
    memcpy(&r->points[kGridFace], h.quad, sizeof(h.quad));
    // The head holds only the first face, so the second starts as a copy of it, whatever points
    // the record held before.
    memcpy(&r->points[kGridSecondFace], h.quad, sizeof(h.quad));
    r->point_flags[kGridRed] = flag(h.red_finite);
    r->locks[2] = flag(h.lock);
    return entries_read(ms, r, apply, [&](u32 tag, u32 size, ErrorCode* err) {
        // The angle is taken with or without apply, the detection entry only with it. A record
        // with no angl entry leaves the angle the record already has at this point.
        if (tag == kTagAngl && size >= 8) {
            double a;
            if (!(*err = subchunk_take(ms, &a, 8, size))) r->angle = a;
            return true;
        }
        if (tag == kTagVpen && size >= 4 && apply) {
            u8 b[4];
            if (!(*err = subchunk_take(ms, b, 4, size))) detection_take(r, b);
            return true;
        }
        return false;
    });
}

ErrorCode symm_ruler_record_write(SectorMemoryStream* ms, const RulerRecord* r)
{
    SymmHead h = {};
    tag_to_bytes(kTagSymm, h.tag);
    h.x = r->origin_x;
    h.y = r->origin_y;
    h.angle = r->angle;
    h.divisions = (u32)r->divisions;
    h.line_symmetry = r->line_symmetry;
    h.pixel_boundary = r->pixel_boundary;
    ErrorCode e = memstream_write(ms, &h, sizeof(h));
    if (!e) e = subchunk_end(ms);
    return e;
}

ErrorCode symm_ruler_record_read(Layer* layer, SectorMemoryStream* ms, Canvas* canvas, bool apply)
{
    SymmHead h;
    ErrorCode e = start(ms, &h, sizeof(h), kTagSymm);
    if (e) return e;
    RulerRecord* r = layer->ruler;
    if (apply) {
        memset(r, 0, sizeof(*r));
        symmetric_ruler_init(canvas, r, layer->id);
    }
    r->origin_x = h.x;
    r->origin_y = h.y;
    r->angle = h.angle;
    // The stored count is unsigned and is compared before the cast, so 0xFFFFFFFF becomes 20 and
    // not -1.
    symmetric_ruler_set(r, h.divisions > 20 ? 20 : (i32)h.divisions, h.line_symmetry != 0, h.pixel_boundary != 0);
    // This record has no entries of its own; shared ones are still taken and the rest skipped.
    return entries_read(ms, r, apply, [](u32, u32, ErrorCode*) { return false; });
}

ErrorCode paper_grid_record_write(SectorMemoryStream* ms, const RulerRecord* r)
{
    NgrdHead h = {};
    tag_to_bytes(kTagNgrd, h.tag);
    memcpy(h.margins, r->margins, sizeof(h.margins));
    memcpy(h.cells, r->cell_size, sizeof(h.cells));
    memcpy(h.bold_every, r->bold_every, sizeof(h.bold_every));
    memcpy(h.extra_bold_every, r->extra_bold_every, sizeof(h.extra_bold_every));
    h.margin_unit = r->margin_unit;
    h.grid_unit = r->grid_unit;
    ErrorCode e = memstream_write(ms, &h, sizeof(h));
    if (!e) e = snap_entry_write(ms, r);
    if (!e) e = canvas_ruler_entries_write(ms, r);
    if (!e) e = subchunk_end(ms);
    return e;
}

// Unlike the other layer readers it finishes with a recomputation: paper_grid_update runs only
// once the head and all entries were read without error.
ErrorCode paper_grid_record_read(Layer* layer, SectorMemoryStream* ms, Canvas* canvas, bool apply)
{
    NgrdHead h;
    ErrorCode e = start(ms, &h, sizeof(h), kTagNgrd);
    if (e) return e;
    RulerRecord* r = layer->ruler;
    if (apply) {
        memset(r, 0, sizeof(*r));
        paper_grid_init(canvas, r, layer->id);
    }
    // The head is packed: its arrays are not aligned.
    paper_grid_set_stored(r, reinterpret_cast<const u8*>(h.margins), h.margin_unit, reinterpret_cast<const u8*>(h.cells),
                          h.grid_unit, reinterpret_cast<const u8*>(h.bold_every),
                          reinterpret_cast<const u8*>(h.extra_bold_every));
    e = entries_read(ms, r, apply, [](u32, u32, ErrorCode*) { return false; });
    // The region and its knots follow the margins, cells and canvas read.
    if (!e) paper_grid_update(canvas, r);
    return e;
}

// The type comes from the caller, since the record alone is passed here. A type that has no ruler
// record returns an error with nothing written.
ErrorCode ruler_layer_record_write(SectorMemoryStream* ms, const RulerRecord* r, u32 layer_type)
{
    switch (layer_type) {
    case LAYER_TYPE_NGRD: return paper_grid_record_write(ms, r);
    case LAYER_TYPE_PERS: return persp_ruler_record_write(ms, r);
    case LAYER_TYPE_GRID: return persp_grid_record_write(ms, r);
    case LAYER_TYPE_SYMM: return symm_ruler_record_write(ms, r);
    default: return STREAM_ERR_BADARG;
    }
}

// The layer must already have its ruler record, because the readers fill it and do not allocate
// one. The layer's own type picks the reader, and that reader's tag check rejects a stream written
// for another type.
ErrorCode ruler_layer_record_read(Layer* layer, SectorMemoryStream* ms, Canvas* canvas, bool apply)
{
    if (!layer->ruler) return STREAM_ERR_BADARG;
    switch (layer->type) {
    case LAYER_TYPE_NGRD: return paper_grid_record_read(layer, ms, canvas, apply);
    case LAYER_TYPE_PERS: return persp_ruler_record_read(layer, ms, canvas, apply);
    case LAYER_TYPE_GRID: return persp_grid_record_read(layer, ms, canvas, apply);
    case LAYER_TYPE_SYMM: return symm_ruler_record_read(layer, ms, canvas, apply);
    default: return STREAM_ERR_BADARG;
    }
}
