// Overlay lists: what a view draws over the canvas image (brush cursors,
// selection and transform frames, guides, grid lines, handles, the lasso
// outline) as items in fifteen lists per set. Each render record owns two
// sets: A, which the renderer draws, and B, where tools stage new lists
// until the redraw moves them into A. Geometry is usually in canvas
// coordinates so a list stays valid while the view scrolls, zooms and turns.
// Sets are changed under the render lock (set B also by the user-interface
// thread before the redraw merges it).
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"
#include "raster/rect.h"
#include "raster/vec2.h"

struct ViewRender;
struct DisplayTileMap;
struct ViewTransform;
struct VectorRasteriser;

#define OVERLAY_LISTS 15
#define OVERLAY_PENDING_MAX 128

enum OverlayKind : u32 {
    OVERLAY_GROUP = 0,
    OVERLAY_LINE = 1,
    OVERLAY_BAND = 2,
    OVERLAY_RECT = 4,
    OVERLAY_DOT = 5,
    OVERLAY_SQUARE = 6,
    OVERLAY_DIAMOND = 7,
    OVERLAY_TRIANGLE = 8,
    OVERLAY_CROSS = 9,
    OVERLAY_BOX = 10,
    OVERLAY_QUAD = 11,
    OVERLAY_QUAD_FRAME = 12,
    OVERLAY_ELLIPSE = 13,
    OVERLAY_QUAD_ELLIPSE = 14,
    OVERLAY_POLYLINE = 16,
    OVERLAY_IMAGE = 17,
};

enum OverlayFlags : u32 {
    OVERLAY_P0_VIEW = 0x1,          // point 0 (area kinds: every point) relative to the view centre
    OVERLAY_P1_VIEW = 0x2,
    OVERLAY_P0_TOOL = 0x4,          // the view's tool point
    OVERLAY_P1_TOOL = 0x8,
    OVERLAY_P0_SNAPPED = 0x10,      // the snapped tool point
    OVERLAY_P1_SNAPPED = 0x20,
    OVERLAY_P1_RELATIVE = 0x40,     // point 1 is a canvas vector from point 0
    OVERLAY_DIR_CANVAS = 0x80,      // point 4 turns with the view
    OVERLAY_SIZE_A_CANVAS = 0x100,  // size A scales with the zoom
    OVERLAY_SIZE_B_CANVAS = 0x200,
    OVERLAY_OPEN_START = 0x400,     // lines and bands run on beyond point 0
    OVERLAY_OPEN_END = 0x800,       // ... and beyond point 1
    OVERLAY_ELLIPSE_BIT = 0x1000,   // handed to the ellipse operations
    OVERLAY_SNAP = 0x2000,          // whole-pixel placement
    OVERLAY_SCROLL_REDRAW = 0x4000, // the list is redrawn when the view scrolls
    OVERLAY_VIEW_DEPENDENT = 0x403F,
};

// One item, the same block for every kind (160 bytes, zero-filled).
struct OverlayItem {
    OverlayItem* next;
    OverlayItem* prev;
    u32 kind;
    u32 flags;
    u32 colour; // ARGB
    u32 reserved0;
    // Groups: point 0 is the head of the child list, point 1 the minimum and
    // point 2 the maximum of the bounds, point 3 the widest half-band (x in
    // screen pixels, y in canvas units), x of point 5 the minimum zoom scale.
    // Images: x of point 2 holds the image; point 1 receives the placement
    // rectangle (four 32-bit values) when drawn.
    Vec2 point[6];
    i32 count; // polyline segments, 1..5
    float size_a;
    float size_b;
    u8 reserved1[20];
};
static_assert(sizeof(OverlayItem) == 160, "an overlay item is one 160-byte block");

inline ListHead* overlay_children(OverlayItem* group) { return reinterpret_cast<ListHead*>(&group->point[0]); }
inline const void* overlay_image_of(const OverlayItem* item)
{
    const void* p;
    static_assert(sizeof(p) <= sizeof(double), "the image pointer fits the x of a point");
    __builtin_memcpy(&p, &item->point[2].x, sizeof(p));
    return p;
}

struct OverlayExtent {
    i32 left, top, right, bottom;
    u8 unbounded;      // covers the whole view; the renderer's non-empty mark
    u8 view_dependent; // items follow the view or the pointer
};

struct OverlayPending {
    Rect tiles;
    VectorRasteriser* rasteriser;
    i32 list;
};

struct OverlaySet {
    u32 list_bits;
    u8 relayout;
    i32 pending_count;
    ListHead lists[OVERLAY_LISTS];
    OverlayExtent extent[OVERLAY_LISTS];
    OverlayPending pending[OVERLAY_PENDING_MAX];
};

// Zeroed set, or null when memory ran out; overlay_set_free clears every list.
OverlaySet* overlay_set_new();
void overlay_set_free(OverlaySet** var);

// ---- adders: each returns the list bit, or 0 when memory ran out ----

// A zeroed item appended to parent (null: the set's list), with the list bit
// set and the list marked view-dependent by the flags. Null on failure.
OverlayItem* overlay_item_new(OverlaySet* s, i32 list, ListHead* parent, u32 kind, u32 flags, u32 colour);
u32 overlay_add_line(OverlaySet* s, i32 list, const Vec2& p0, const Vec2& p1, double width, u32 flags, u32 colour);
u32 overlay_add_line_ex(OverlaySet* s, i32 list, const Vec2& p0, const Vec2& p1, double offset, double width,
                        u32 flags, u32 colour);
u32 overlay_add_band(OverlaySet* s, i32 list, const Vec2& p0, const Vec2& p1, double side1, double side2, u32 flags,
                     u32 colour);
// Into the group's children (null: the set's list); widens the group.
u32 overlay_add_band_to(OverlaySet* s, i32 list, OverlayItem* group, const Vec2& p0, const Vec2& p1, double side1,
                        double side2, u32 flags, u32 colour);
u32 overlay_add_rect(OverlaySet* s, i32 list, const Vec2& a, const Vec2& b, double width, u32 flags, u32 colour);
u32 overlay_add_dot(OverlaySet* s, i32 list, const Vec2& centre, double diameter, double outline, u32 flags,
                    u32 colour);
u32 overlay_add_marker6(OverlaySet* s, i32 list, const Vec2& centre, const Vec2& dir, double size, double outline,
                        u32 flags, u32 colour);
u32 overlay_add_marker7(OverlaySet* s, i32 list, const Vec2& centre, const Vec2& dir, double size, double outline,
                        u32 flags, u32 colour);
u32 overlay_add_marker8(OverlaySet* s, i32 list, const Vec2& centre, const Vec2& dir, double size, double outline,
                        u32 flags, u32 colour);
u32 overlay_add_marker9(OverlaySet* s, i32 list, const Vec2& centre, const Vec2& dir, double size, double outline,
                        u32 flags, u32 colour);
u32 overlay_add_box(OverlaySet* s, i32 list, const Vec2& centre, const Vec2& dir, double length, double width,
                    u32 flags, u32 colour);
u32 overlay_add_quad(OverlaySet* s, i32 list, const Vec2 corners[4], double width, u32 flags, u32 colour);
u32 overlay_add_quad_frame(OverlaySet* s, i32 list, const Vec2 corners[4], const Vec2& dir01, const Vec2& dir03,
                           double margin, double width, u32 flags, u32 colour);
u32 overlay_add_ellipse(OverlaySet* s, i32 list, const Vec2& centre, const Vec2& dir, double rx, double ry,
                        double width, u32 flags, u32 colour);
u32 overlay_add_quad_ellipse(OverlaySet* s, i32 list, const Vec2 corners[4], double value, u32 flags, u32 colour);
u32 overlay_add_polyline(OverlaySet* s, i32 list, const Vec2* points, i32 segments, double width, u32 flags,
                         u32 colour);
OverlayItem* overlay_polyline_new(OverlaySet* s, i32 list, ListHead* parent, const Vec2* points, i32 segments,
                                  double width, u32 flags, u32 colour);
u32 overlay_add_image(OverlaySet* s, i32 list, const Vec2& centre, const void* image, u32 flags, u32 colour);
// A group in the set's list: bounds inverted, no margins. Null on failure.
OverlayItem* overlay_group_new(OverlaySet* s, i32 list, double min_scale);

// ---- lists ----

// Frees every item (children of groups first); the list bit when the list
// held items, else 0.
u32 overlay_clear(OverlaySet* s, i32 list);
// Frees the items of a list (and of groups' child lists), leaving it empty.
void overlay_list_free(ListHead* list);
void overlay_list_unbounded(OverlaySet* s, i32 list);
// Sets the list bit and forgets the extent, so the next overlay update
// recomputes the list's drawn area.
void overlay_touch(OverlaySet* s, i32 list);
// Set A of the render record.
bool overlay_any_view_dependent(const ViewRender* r);
OverlayItem* overlay_list_first(const ViewRender* r, i32 list);
// Takes the last item off list n of set A; the caller frees it (mem_free).
OverlayItem* overlay_list_pop(ViewRender* r, i32 list);

// ---- rasterisation ----

// Draws the list's items into the rasteriser clipped to its clip rectangle;
// the drawn bounds are reset first.
void overlay_rasterize_list(VectorRasteriser* r, const ListHead* list, const ViewTransform* t);
void overlay_rasterize(VectorRasteriser* r, const OverlayItem* first, const ViewTransform* t, const RectD* clip);

// ---- tile composition ----

struct DisplayTile;

// The sixteen greys of the selection outline's dashes.
const u32* overlay_dash_table();
// Composes tile (tx, ty) whose 16 x 16 pixels start at pixels (rows stride
// bytes apart) by its flags: the saved base comes back unless the tile was
// sampled anew; with planes or an outline the pixels are saved as the base,
// the outline is drawn, and the planes are composited in list order with
// each list's mode. The fourth byte of every pixel is kept.
void display_tile_compose(const ViewRender* r, DisplayTile* tile, i32 tx, i32 ty, u8* pixels, i32 stride, u8 flags);

// ---- overlay update ----

// Gives every list in use in the staged set a rasteriser over the visible
// tiles and rasterises it; 0, or -1 when a rasteriser cannot be made.
int view_rasterize_changes(OverlaySet* staged, const Rect* visible_tiles, const ViewTransform* t);
// Replaces every list of a that b uses, and every list of lists that a uses,
// by b's (items and extent; a list b does not use becomes empty). a's mask
// becomes b's plus its own bits outside lists; b's becomes 0.
void overlay_set_take_changes(OverlaySet* a, OverlaySet* b, u32 lists);
// After view_rasterize_changes: records b's drawn extents, moves the lists
// into set A and gives the render area that changed (render pixels, the new
// extents and the old extents of the replaced lists), then frees b's
// rasterisers.
void view_render_overlay_changes(ViewRender* r, u32 lists, Rect* out);

// ---- overlay pass (render lock held) ----

// Empties the work lists of the visible tile rows and destroys set A's
// pending rasterisers.
void view_overlay_work_reset(ViewRender* r);
// Resets them however an operation ends.
struct OverlayWorkGuard {
    ViewRender* r;
    ~OverlayWorkGuard() { view_overlay_work_reset(r); }
};
// Schedules the overlay work of an operation over the rectangles (tiles):
// with bit 15 of lists and an animated outline, the outline of every tile (or
// only of tiles flagged 0x40); for each list bit n whose list in set A has
// items, a rasteriser per rectangle (one over the visible tiles for a
// view-dependent list); with empty_entries, an entry without rasteriser per
// rectangle for a list without items, so its old planes are removed. 0, or -1
// (work lists reset) when a rasteriser cannot be made.
int view_schedule_overlays(ViewRender* r, const Rect* rects, i32 count, u32 lists, bool outline_marked_only,
                           bool empty_entries);
// Up to limit rectangles covering the visible tiles of job flagged 0x40: runs
// of such tiles in bands of rows with equal 0x40 bits, a run extending the
// rectangle of the band above with the same columns. Returns the count (limit
// when the search stopped there).
i32 tilemap_collect_rects(DisplayTileMap* m, const Rect* job, Rect* out, i32 limit);
// The overlay pass over the job rectangle (tiles) after a sampling job:
// scheduled lists rasterised, row work run, tiles with a compose bit (or
// 0x20) composed. sampled: 1 the tiles flagged 0x10 or 0x80 were sampled, 2
// every tile was.
void view_overlay_pass(ViewRender* r, const Rect* job, u8 bits, i32 sampled);
// Overlay-only operations: the given lists (bit 15: the outline of all
// tiles) over the rectangle or the visible tiles when shown; all lists and
// the outline over the visible tiles; every display tile dropped with its
// base restored; one step of the outline's dashes (tiles with the outline
// get 0x10 for the paint).
void view_render_overlays(ViewRender* r, u32 lists, const Rect* rect);
void view_overlays_show_all(ViewRender* r);
void view_overlays_drop_all(ViewRender* r);
void view_outline_step(ViewRender* r);
// The compose job of an overlay update: set B's pending entries on the work
// lists, the tiles of the changed area (render pixels) composed.
void view_overlay_changes_compose(ViewRender* r, const Rect* pixels);
// An entry without rasteriser: the list's planes over the tiles are removed.
bool view_overlay_pending_add(OverlaySet* s, const Rect* tiles, i32 list);
