// The vector object model of linework and shape layers: shapes, paths,
// control points and pressure points, the tile fragments a shape is drawn
// into, and the walks every reader of a path needs (the next control point,
// the width cursor along a segment, the fragment trees of a tile).
//
// The brush engine renders linework shapes and sits below this folder's
// library, so the records and the few operations it calls are complete in
// this header (inline, no link to the vector library); the rest of the model
// (construction, freeing, curve computation, symmetry copies) is in
// vecmodel.cpp.
#pragma once

#include <cstddef>

#include "foundation/base.h"
#include "foundation/list_links.h"
#include "foundation/mem.h"
#include "raster/rect.h"
#include "raster/vec2.h"
#include "raster/vtree.h"

struct Shape;
struct Path;
struct ControlPoint;
struct PressurePoint;
struct TileFragment;

enum : u8 { PathType_Normal = 0, PathType_CubicBezier = 1, PathType_Ver1Compati = 2 };

// The property block at the start of every shape; its 88 bytes are stored
// whole in history payloads, so the layout is fixed.
struct ShapeProperties {
    u64 color;      // premultiplied blue, green, red, alpha from the low end, 1.0 = 0x4000
    u64 line_color; // shape layers
    float width;    // stroke width in pixels, 0.1 .. 5000
    float curdens;  // density 0 .. 1
    float mindens;  // minimum density 0 .. 1
    float texval;   // paper texture effect 0 .. 1
    float hardness; // 0 .. 1
    u32 wavno;      // edge profile 0 .. 4
    float densamp;  // density amplification 0 .. 1
    u8 texscr_legacy;
    u8 v1dnprsf;    // 0 or 1
    u8 texscr;      // 0 .. 100
    u8 pixel_snap;  // drawn by a whole-pixel tool: rendered with hard dabs
    u8 v1_tool;     // drawn by a first-generation preset
    u8 reserved1[3];
    u8 lineclip, fillmrgf, fillcat, fillrule; // shape layers
    double symm_x, symm_y; // symmetry centre
    double symm_angle;     // symmetry axis angle, radians
    i32 symm_count;        // copies including the shape itself; 0 = none
    u8 symm_mirror;
    u8 reserved2[3];
};
static_assert(sizeof(ShapeProperties) == 88, "the property block is stored whole");
static_assert(offsetof(ShapeProperties, symm_x) == 56, "fixed layout");

struct Shape {
    ShapeProperties props;
    ShapeProperties saved_props;
    double move_base_x, move_base_y;
    ListHead paths;     // Path through shape_next / shape_prev
    ListHead fragments; // TileFragment through next / prev
    Shape* next;
    Shape* prev;
    Shape* hash_next;
    Shape* change_next;
    Shape* change_prev;
    Shape* duplicate_target;
    void* history_stream;
    Rect bounds; // what the shape covers as last drawn
    u32 id;
    u32 z_order; // bottom = 1; the key of the shape's fragments
    u32 validation_flags;
    u8 history_generation;
    u8 queued_delete, queued_render;
};

#pragma pack(push, 4)
// The 20-byte head of a path as files and history store it.
struct PathHeader {
    double origin_x, origin_y;
    u8 curve_type; // PathType_*
    u8 closed;     // the last control point joins the first
    u8 reserved;
    u8 smooth_v2;
};
static_assert(sizeof(PathHeader) == 20, "stored raw");

// The 60-byte persistent part of a control point. Positions are relative to
// the path's origin.
struct ControlPointBody {
    Vec2 pos;
    Vec2 handle_in;  // towards the previous point
    Vec2 handle_out; // towards the next point
    float width;     // width factor 0 .. 5
    float density;   // density factor 0 .. 1
    u8 end_mark, corner, selected, curve_selected;
};
static_assert(sizeof(ControlPointBody) == 60, "stored raw");

struct PressurePointBody {
    double t; // along the segment of its control point, 0.01 .. 0.99
    float width, density;
    u8 selected;
    u8 reserved[3];
};
static_assert(sizeof(PressurePointBody) == 20, "stored raw");
#pragma pack(pop)

// A shape-layer path's outline: width, mitre limit, the bevel of its
// corners, and how it is drawn; the saved half keeps an edit's baseline.
struct LineProperties {
    float linewd;   // line width
    float linemit;  // mitre limit
    float bevellen; // bevel length at the corners, 0 none
    u8 linecat;     // 0 no line
    u8 linecap, linejoin;
    u8 bevelrnd; // bevel roundness 0 .. 100
    u8 saved[16];
};
static_assert(sizeof(LineProperties) == 32, "copied whole");

// A control point's own bevel, in place of its path's.
struct BevelProperties {
    float bevellen;
    u8 bevelrnd;
    u8 reserved[3];
    u8 saved[8];
};
static_assert(sizeof(BevelProperties) == 16, "copied whole");

struct Path {
    PathHeader header;
    PathHeader saved_header;
    LineProperties* line_props; // shape layers; created on first use
    double move_base_x, move_base_y;
    ListHead copies; // symmetry copies (Path through shape_next / shape_prev)
    ListHead ctlpts; // ControlPoint through next / prev
    ListHead segment_nodes;
    Path* layer_next;
    Path* layer_prev;
    Path* hash_next;
    Path* shape_next;
    Path* shape_prev;
    Shape* shape;
    Path* change_next;
    Path* change_prev;
    void* history_action;
    void* deform_copy;
    void* deform_work;
    void* deform_inserted;
    ControlPoint* floating_ctlpt;
    Rect bounds; // as last drawn
    u32 id;
    u32 last_ctlpt_id; // the largest control point id issued; never below one the path holds
    u8 marks;
    u8 queued_added, queued_deleted, queued_changed;
    u8 mark_curve_sel, mark_remove_whole, scratch_mark;
};

struct ControlPoint {
    Rect segment_bounds; // as last drawn
    ListHead prspts;     // PressurePoint through next / prev, by t
    ControlPointBody body;
    ControlPointBody saved_body;
    BevelProperties* bevel; // shape layers; created on first use
    u32 id;
    u32 last_prspt_id; // the largest pressure point id issued; never below one the point holds
    double segment_length; // arc length of the cubic to the next point
    ControlPoint* next;
    ControlPoint* prev;
    void* stroke_sample;
    void* stroke_tree;
    void* deform_data;
    void* xform_map;
    float width_handle_in, width_handle_out;
    i16 chain_no;
    u8 chain_stop, mark_moved, mark_curve, mark_prs, mark_erased;
};

struct PressurePoint {
    Vec2 pos;
    Vec2 tangent;
    Vec2 saved_pos;
    PressurePointBody body;
    PressurePointBody saved_body;
    PressurePoint* next;
    PressurePoint* prev;
    double arc_pos; // t x the control point's segment length
    void* xform_map;
    u32 id;
    float width_handle_in, width_handle_out;
    u8 edit_mark;
};

// Draws a fragment onto a target: (region, flags, address of data, target,
// address of value, 0, 0). The layer pixel formats' masked paints fit it.
typedef void (*FragmentRenderFn)(const Rect* region, u32 flags, const u64* data, void* target, const void* value,
                                 u32 level);
typedef void (*FragmentReleaseFn)(u32 worker, void* block);

#define FRAGMENT_OWN_BLOCK 1u
#define FRAGMENT_SOLID 2u

// One shape's contribution to one tile; kept in the tile's tree (by key) and
// on its shape's fragments list.
struct TileFragment {
    TileFragment* left;
    TileFragment* right;
    TileFragment* next;
    TileFragment* prev;
    u64 key; // the shape's z-order
    i16 left_height, right_height;
    i32 tile_x, tile_y;
    u8 flags; // FRAGMENT_OWN_BLOCK: data is a block; FRAGMENT_SOLID: data is one value
    Shape* shape;
    FragmentRenderFn render;
    FragmentReleaseFn release;
    u64 value; // paint value in the layer's pixel depth
    u64 data;
};

// Width and density along one segment by arc length.
struct WidthCursor {
    float w0, h0, h1, w1;
    float d0, d1;
    double length;
    double start, end;
    double inv_span;
    double pos;
    ControlPoint* ctlpt;
    ControlPoint* next_ctlpt;
    PressurePoint* next_prspt;
    i32 caller; // -1 at the start, for the caller
    i32 passed; // pressure points passed: changes when a new width interval begins
    i32 cubic;  // 1 cubic width profile, 0 linear
};

using ShapePathOps = ListOps<offsetof(Path, shape_next)>;
using CtlptOps = ListOps<offsetof(ControlPoint, next)>;
using PrsptOps = ListOps<offsetof(PressurePoint, next)>;
using FragmentListOps = ListOps<offsetof(TileFragment, next)>;

// ---------------------------------------------------------------------------
// Walks the brush engine needs

// The point after cp; after the last one the first when the path is closed,
// else null. A null point gives null.
inline ControlPoint* path_ctlpt_next(const Path* path, const ControlPoint* cp)
{
    if (!cp) return nullptr;
    if (cp->next) return cp->next;
    return path->header.closed ? static_cast<ControlPoint*>(path->ctlpts.first) : nullptr;
}

// The point before cp; before the first one the last when the path is
// closed, else null. A null point gives null.
inline ControlPoint* path_ctlpt_prev(const Path* path, const ControlPoint* cp)
{
    if (!cp) return nullptr;
    if (cp->prev) return cp->prev;
    return path->header.closed ? static_cast<ControlPoint*>(path->ctlpts.last) : nullptr;
}

namespace vecmodel_detail {

inline double inverse_span(double span) { return span < 1.1920928955078125e-7 ? 0.0 : 1.0 / span; }

// The current piece runs to p, or to the next control point when p is null.
inline void width_cursor_piece_end(WidthCursor* c, PressurePoint* p)
{
    c->next_prspt = p;
    if (p) {
        c->h1 = p->width_handle_in;
        c->w1 = p->body.width;
        c->d1 = p->body.density;
        c->end = p->arc_pos;
        c->inv_span = inverse_span(p->arc_pos - c->start);
    } else {
        const ControlPoint* n = c->next_ctlpt;
        c->h1 = n ? n->width_handle_in : c->w0;
        c->w1 = n ? n->body.width : c->w0;
        c->d1 = n ? n->body.density : c->d0;
        c->end = 2147483647.0;
        c->inv_span = inverse_span(c->length - c->start);
    }
}

} // namespace vecmodel_detail

// Places the cursor at the start of the segment from cp to next (cubic: the
// cubic width profile of the smoothed curve types, else linear).
inline void width_cursor_begin(WidthCursor* c, ControlPoint* cp, ControlPoint* next, bool cubic)
{
    c->ctlpt = cp;
    c->next_ctlpt = next;
    c->length = cp->segment_length;
    c->pos = c->start = 0.0;
    c->caller = -1;
    c->passed = 0;
    c->cubic = cubic ? 1 : 0;
    c->w0 = cp->body.width;
    c->h0 = cp->width_handle_out;
    c->d0 = cp->body.density;
    vecmodel_detail::width_cursor_piece_end(c, static_cast<PressurePoint*>(cp->prspts.first));
}

// Moves the cursor on by distance and gives the width and density there.
inline void width_cursor_advance(WidthCursor* c, double distance, double* width, double* density)
{
    c->pos += distance;
    while (c->next_prspt && c->pos >= c->end) {
        PressurePoint* p = c->next_prspt;
        c->w0 = p->body.width;
        c->h0 = p->width_handle_out;
        c->d0 = p->body.density;
        c->start = p->arc_pos;
        c->passed++;
        vecmodel_detail::width_cursor_piece_end(c, p->next);
    }
    double u = (c->pos - c->start) * c->inv_span;
    u = u < 0.0 ? 0.0 : u > 1.0 ? 1.0 : u;
    if (c->cubic) {
        const double v = 1.0 - u;
        *width = v * v * v * c->w0 + 3.0 * v * v * u * c->h0 + 3.0 * v * u * u * c->h1 + u * u * u * c->w1;
    } else {
        *width = c->w0 + (c->w1 - c->w0) * u;
    }
    *density = c->d0 + (c->d1 - c->d0) * u;
}

// ---------------------------------------------------------------------------
// Tile fragments

namespace vecmodel_detail {
struct FragmentKey {
    u64 operator()(const TileFragment* f) const { return f->key; }
};
} // namespace vecmodel_detail

// Inserts the fragment into a tile's tree and appends it to the list; -1
// (list and tree unchanged) when the tree holds its key already.
inline int fragment_insert(TileFragment** root, ListHead* list, TileFragment* f)
{
    TileFragment* existing = nullptr;
    if (!fragment_insert_at(root, f, &existing, vecmodel_detail::FragmentKey{}, true)) return -1;
    FragmentListOps::append(list, f);
    return 0;
}

// Unlinks the fragment from its shape's list when it is on it, gives its
// own block back and frees it. The fragment is on its shape's list or on no
// list (a worker's batch must be appended to its shape first).
inline void fragment_free(u32 worker, TileFragment* f)
{
    Shape* s = f->shape;
    if (s && (f->prev || s->fragments.first == f)) FragmentListOps::remove(&s->fragments, f);
    if ((f->flags & FRAGMENT_OWN_BLOCK) && f->release) f->release(worker, (void*)(uintptr_t)f->data);
    mem_free(f);
}

// Frees every fragment of a tile's tree, children first, and empties it.
inline void fragment_tree_free(u32 worker, TileFragment** root)
{
    TileFragment* f = *root;
    if (!f) return;
    fragment_tree_free(worker, &f->left);
    fragment_tree_free(worker, &f->right);
    fragment_free(worker, f);
    *root = nullptr;
}

// Moves the list's fragments to the end of the shape's list.
inline void shape_fragments_append(Shape* shape, ListHead* list)
{
    FragmentListOps::splice_before(&shape->fragments, nullptr, list);
}

// ---------------------------------------------------------------------------
// The rest of the model (vecmodel.cpp)

// Ids: shapes and paths are unique in their layer, control points in their
// path, pressure points at their control point. They run from 1 to this
// value: 0 ends the id lists of an object record and marks the point that
// path plotting has not committed, so it is never issued.
#define VECTOR_ID_LIMIT 0xffff0000u

enum VectorIdKind : u32 { VECTOR_ID_SHAPE, VECTOR_ID_PATH, VECTOR_ID_CTLPT, VECTOR_ID_PRSPT };

// Issues `count` new ids after *last (the largest id of the kind that the
// owner holds or has issued): gives the first, the others follow it, and
// moves *last to the final one. Ids never wrap, so none given is 0 or in
// use. When they would pass VECTOR_ID_LIMIT (or *last is beyond it, as a
// file may hold) it reports "<Kind> ID is exhausted." and gives 0, *last
// unchanged: the caller makes nothing. Loads and undo set the counters back
// to the largest id present, so deleting the top objects frees ids again.
u32 vector_id_take(u32* last, u32 count, VectorIdKind kind);
// A new control point id of the path, a new pressure point id of the
// control point; 0 when they are used up (reported).
u32 path_new_ctlpt_id(Path* path);
u32 ctlpt_new_prspt_id(ControlPoint* cp);

Shape* shape_alloc();
Shape* shape_new(u32 id, const ShapeProperties* props);
// Frees the shape's paths (with their copies) and the shape; its fragments
// must have been removed.
void shape_free(Shape* shape);
Path* path_new_empty(u8 curve_type);
// Appends the path to the shape's paths and sets its owner.
void shape_add_path(Shape* shape, Path* path);
void path_free(Path* path);
ControlPoint* ctlpt_new(u32 id, const ControlPointBody* body);
// A new point at a position (handles on it) with the given factors, before
// `before` (appended when null); null when memory or the path's control
// point ids run out.
ControlPoint* path_add_ctlpt_at(Path* path, ControlPoint* before, const Vec2* position, double width,
                                double density);
void ctlpt_free(ControlPoint* cp);
// The path's outline block and the point's bevel, made with their defaults
// (line width 1, mitre limit 1000, no bevel, roundness 100) when missing;
// null when memory runs out.
LineProperties* path_line_props(Path* path);
BevelProperties* ctlpt_bevel(ControlPoint* cp);
// A pressure point at t with the factors, kept in t order; null when memory
// or the point's pressure point ids run out.
PressurePoint* ctlpt_add_prspt_at(ControlPoint* cp, double t, double width, double density);
// The path's curve from its control points: on paths of the smoothed
// curve types (all but PathType_CubicBezier, whose handles are the user's)
// every handle is worked out anew from the neighbouring points, with the
// ends of an open path, corner points and points that coincide with a
// neighbour keeping theirs on the point (so a two-point path is straight);
// then the segment lengths (the arc length of each segment's cubic) and the
// pressure points' distances along them. The smoothing passes use the
// points' saved_body handles as scratch.
void path_curve_compute(Path* path);
// The number of symmetric copies a shape is drawn as, itself included:
// 0 without symmetry, else the count, doubled when mirrored. A count read
// from a file may be anything: the total is kept within
// VECTOR_SYMMETRY_MAX (the count within half of it when mirrored).
#define VECTOR_SYMMETRY_MAX 64
i32 shape_symmetry_total(const ShapeProperties* props);
// Brings the path's copy list in line with its shape's symmetry (the
// total above less the path itself); -1 when memory runs out.
int path_symmetry_copies(Path* path);
// The direction of the path at the point, radians: halfway between the way
// in (from the nearest distinct handle or point before it) and the way out
// (to the nearest distinct one after it, neither wrapping); one of them
// when the other is missing; 0 when both are.
double ctlpt_direction(const ControlPoint* cp);
