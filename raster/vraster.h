// The vector rasteriser: the anti-aliased scan converter's building half.
// A caller binds it to an integer clip rectangle, adds closed outlines
// (filled and stroked paths, ready-made shapes, glyph outlines), and every
// outline ends up as straight, clipped RasterEdge records linked into the
// bucket of each unit row (2^shift pixels square) they cross. The sweeps
// then turn one row's bucket at a time into coverage.
//
// Coordinates are pixels as doubles, y down. All per-path memory is
// bump-allocated from the edge store and released wholesale by vraster_clear.
// Building is single-threaded; scanning only reads.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"
#include "raster/vec2.h"

struct SectorMemoryStream;

// Axis flags of edges.
#define VR_AXIS_X_MAJOR 0x01
#define VR_AXIS_HORIZONTAL_SIDE 0x02 // a top or bottom clip side piece: never inserted
#define VR_AXIS_VERTICAL_SIDE 0x04   // compare x (else y)
#define VR_AXIS_INSIDE_ABOVE 0x10    // inside when the side's coordinate is at most the point's
#define VR_AXIS_DEGENERATE 0x80

// Winding masks: a pixel area is inside when (winding & mask) != 0.
#define VR_EVEN_ODD 1
#define VR_NON_ZERO 255

#define VR_SLOPE_LIMIT 2147483647.0
#define VR_DEPTH_CURVE 16

// Error_Memory, "Insufficient memory.", of the glyph outlines.
#define VR_ERROR_MEMORY 0xE0030001u

// The line setup of a segment p0 -> p1.
struct RasterLine {
    Vec2 origin;
    double dx, dy;
    double dxdy, dydx; // limited to +-2147483647
    u8 axis;
};

// One record type for path segments, contour pieces, stroke pieces and the
// edges in the buckets.
struct RasterEdge {
    RasterEdge* next;
    RasterEdge* prev;
    Vec2 origin; // of the line setup
    Vec2 start, end;
    double dxdy, dydx;
    float side_width; // stroke pieces: the offset distance
    i32 path_id, paint;
    u8 axis, arc, fill_mode, degree, depth, winding;
    float bevel;     // cut-back length of the rounded corner at the start
    float roundness; // 0 chamfer .. 1 circular fillet
    // Bezier of degree n: its n + 1 control points (a line: start, end).
    // Arc: centre, (cos phi, sin phi), (rx, ry), (theta1, sweep), and for
    // stroke arc pieces the unit tangents at the start and the end.
    Vec2 geom[6];
};

// Bit 0 of the edge pointer set: a caller's rectangle tag.
struct BucketEntry {
    BucketEntry* next;
    RasterEdge* edge;
};

struct BucketList {
    BucketEntry* first;
    BucketEntry* last;
};

// A contour or side list of pieces.
struct EdgeList {
    RasterEdge* first;
    RasterEdge* last;
};

struct RasterSubpath {
    RasterSubpath* next;
    RasterSubpath* prev;
    RasterEdge* first;
    RasterEdge* last;
    Vec2 current;
    u8 closed;
    u8 bevel_state; // bit 0 some bevel length set, bit 1 corners expanded
};

struct VectorRasteriser {
    Rect clip;
    double drawn[4]; // min x, min y, max x, max y; inverted when nothing is drawn
    BucketList* buckets; // one per unit row of the grid
    SectorMemoryStream* store;
    RasterSubpath* first_subpath;
    RasterSubpath* last_subpath;
    RasterSubpath* current_subpath;
    i32 grid_left, grid_top, grid_right, grid_bottom; // units
    i32 grid_width, grid_height;
    i32 bitmap_bytes;
    i32 shift, unit, mask;
    i32 next_path_id, path_id;
    i32 paint;
    u8 fill_mode;
    u8 failed;
    u8 winding;
    u8 fill_winding;
    RasterEdge clip_sides[4]; // top, right, bottom, left
};

// ---- lifecycle and queries ----

int vraster_module_init();
// The framework start sequence's name for vraster_module_init.
int vraster_init();

// Null when the shift is outside 0..5 or memory runs out.
VectorRasteriser* vraster_create(const Rect* clip, int shift, bool moderated);
// 0, or -1 when a larger bucket array cannot be made (nothing changed).
int vraster_reset(VectorRasteriser* r, const Rect* clip);
// The clip is intersected with the grid's pixel extent. Null r: nothing.
void vraster_set_clip(VectorRasteriser* r, const Rect* clip);
void vraster_get_clip(const VectorRasteriser* r, Rect* out);
void vraster_clear(VectorRasteriser* r);
void vraster_destroy(VectorRasteriser** var);
bool vraster_failed(const VectorRasteriser* r);
void vraster_reset_drawn_bounds(VectorRasteriser* r);
void vraster_get_drawn_bounds(const VectorRasteriser* r, Rect* out);
void vraster_get_drawn_units(const VectorRasteriser* r, Rect* out);
// n bytes from the edge store (not zeroed), or null when it is exhausted.
void* vraster_store_alloc(VectorRasteriser* r, u32 n);
// Copies next path id into the current one and counts on; sets the values
// every edge of the path carries.
void vraster_start_path(VectorRasteriser* r, u8 winding, u8 fill_mode, i32 paint);
// The next path started joins the current one: its contours combine with
// those already there under the path's winding (cut-outs of even-odd shapes).
void vraster_continue_path(VectorRasteriser* r);

inline bool vraster_entry_is_rect(const BucketEntry* e) { return ((uintptr_t)e->edge & 1) != 0; }

// ---- paths ----

void vraster_path_begin(VectorRasteriser* r);
void vraster_path_discard(VectorRasteriser* r);
RasterSubpath* vraster_subpath_new(VectorRasteriser* r);
void vraster_move_to(VectorRasteriser* r, const Vec2* p);
void vraster_line_to(VectorRasteriser* r, float bevel, float roundness, const Vec2* end);
void vraster_bezier_to(VectorRasteriser* r, float bevel, float roundness, const Vec2* c1, const Vec2* c2,
                       const Vec2* end);
// points[1..n] are the control points and the end (points[0] is not read);
// n = count limited to 1..5.
void vraster_bezier_n_to(VectorRasteriser* r, float bevel, float roundness, const Vec2* points, int count);
void vraster_arc_to(VectorRasteriser* r, double rx, double ry, double rotation, int large_arc, int sweep,
                    const Vec2* end);
void vraster_close_subpath(VectorRasteriser* r, float bevel, float roundness);
// centre + R(phi) (rx cos t, ry sin t) of an arc segment or piece.
Vec2 vraster_arc_point(const RasterEdge* arc, double theta);
// Fills the arc geometry of e from p1 to p2 (radii enlarged when too small).
void vraster_arc_center(RasterEdge* e, const Vec2* p1, const Vec2* p2, double rx, double ry, double cos_phi,
                        double sin_phi, int large_arc, int sweep);
// Turns the bevels of a subpath into corner cubics; 0 or -1 on exhaustion.
int vraster_expand_bevels(VectorRasteriser* r, RasterSubpath* s);

// ---- edges, clipping, flattening, fill ----

int vraster_line_setup(RasterLine* out, const Vec2* p0, const Vec2* p1);
RasterEdge* vraster_edge_new(VectorRasteriser* r, const Vec2* p0, const Vec2* p1, const RasterLine* line);
// 1 appended, 0 degenerate, -1 exhausted.
int vraster_edge_append(VectorRasteriser* r, EdgeList* list, const Vec2* p0, const Vec2* p1);
int vraster_edge_insert(VectorRasteriser* r, RasterEdge* e);
int vraster_clip_side(VectorRasteriser* r, EdgeList* list, const RasterEdge* side);
int vraster_clip_contour(VectorRasteriser* r, EdgeList* list);
// 0 inside, 1 crossing, 2 outside the clip.
int vraster_clip_test_box(const VectorRasteriser* r, double x0, double y0, double x1, double y1);
double bezier_hull_extent(const Vec2* points, int degree, RectD* out);
// de Casteljau at t into two curves of the same degree (1..5).
void bezier_split_n(const Vec2* points, int degree, double t, Vec2* first, Vec2* second);
int vraster_curve_coarse(VectorRasteriser* r, const Vec2* points, int degree, int depth, EdgeList* list);
int vraster_curve_fine(VectorRasteriser* r, const Vec2* points, int degree, int depth);
int vraster_path_arc_coarse(VectorRasteriser* r, const RasterEdge* arc, const Vec2* p0, const Vec2* p1,
                            double theta, double sweep, int depth, EdgeList* list);
int vraster_path_arc_fine(VectorRasteriser* r, const RasterEdge* arc, const Vec2* p0, const Vec2* p1,
                          double theta, double sweep, int depth);
// The fine pass of every piece of a clipped contour, inserting the edges.
int vraster_contour_insert(VectorRasteriser* r, EdgeList* list);
void vraster_path_fill(VectorRasteriser* r, u8 winding, u8 fill_mode, i32 paint);

// ---- shapes ----

// Maps a point of the unit circle to the target plane in place; the tangent
// is the circle's direction of travel there (an input only).
typedef void (*VrPointMap)(Vec2* p, const Vec2* tangent, void* user);

// User data of the built-in mappings.
struct EllipseMapping {
    Vec2 centre;
    Vec2 rotation; // (cos phi, sin phi)
    double sx, sy;
    double g; // normal offset of vraster_map_offset
};

// centre + (sx P.x, sy P.y); the rotation is not used.
void vraster_map_scale(Vec2* p, const Vec2* tangent, void* user);
// centre + R(phi) (sx P.x, sy P.y).
void vraster_map_rotate(Vec2* p, const Vec2* tangent, void* user);
// centre + R(phi) ((sx P.x, sy P.y) + g (-n.y, n.x)), n the unit mapped
// tangent: inwards by g in direction 0, outwards in direction 1.
void vraster_map_offset(Vec2* p, const Vec2* tangent, void* user);

// The quadrilateral between the line offset by a and by b along its unit
// normal (-dy, dx)/|(dx, dy)|; a null end runs to the clip's side.
void vraster_band(VectorRasteriser* r, const RasterLine* line, const Vec2* p0, const Vec2* p1, double a, double b,
                  i32 paint);
void vraster_line(VectorRasteriser* r, const Vec2* p0, const Vec2* p1, double a, double b, i32 paint);
// Corners p0, p1, p2, p3, or p0, p3, p2, p1 with the order flag.
void vraster_quad(VectorRasteriser* r, const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3, int order,
                  i32 paint);
// Adds the offset to every point (in place), then the closed polygon.
void vraster_polygon(VectorRasteriser* r, const Vec2* offset, Vec2* points, int count, i32 paint);
void vraster_marker_square(VectorRasteriser* r, const Vec2* centre, const Vec2* dir, double size, int order,
                           i32 paint);
void vraster_marker_diamond(VectorRasteriser* r, const Vec2* centre, const Vec2* dir, double size, int order,
                            i32 paint);
void vraster_marker_triangle(VectorRasteriser* r, const Vec2* centre, const Vec2* dir, double size, int order,
                             i32 paint);
void vraster_marker_cross(VectorRasteriser* r, const Vec2* centre, const Vec2* dir, double arm, double thickness,
                          i32 paint);
void vraster_circle(VectorRasteriser* r, const Vec2* centre, double radius, int direction, i32 paint);
void vraster_ellipse_ring(VectorRasteriser* r, const Vec2* centre, const Vec2* rotation, double rx, double ry,
                          double b, double c, int direction, i32 paint);
void vraster_ellipse(VectorRasteriser* r, int direction, VrPointMap map, void* user, i32 paint);
// The ellipse inscribed in the quadrilateral p0..p3 (cyclic order): the unit
// circle scaled by scale about the square's centre, mapped through the
// quadrilateral's (perspective) map; scale 0.5 touches the four sides.
// Shapes that are not convex draw nothing.
void vraster_ellipse_in_quad(VectorRasteriser* r, const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3,
                             double scale, int direction, i32 paint);
// Adds a caller's rectangle (tag with bit 0 clear) to the buckets of the unit
// rows it covers, clipped; no path is started.
void vraster_add_rect_entry(VectorRasteriser* r, const Rect* rect, uintptr_t tag);
inline uintptr_t vraster_entry_tag(const BucketEntry* e) { return (uintptr_t)e->edge & ~(uintptr_t)1; }

// ---- strokes ----

// Strokes every subpath with butt ends and straight joins: width 1 grows the
// outline on the side to the left of the direction of travel (y down), width
// 2 on the other side. Non-zero winding.
void vraster_path_stroke(VectorRasteriser* r, float w1, float w2, i32 paint);
// The point at angle theta of the arc offset by w, and the unit tangent of
// the offset curve there (sweep gives the direction of travel).
Vec2 vraster_arc_offset_point(const RasterEdge* arc, double theta, double sweep, double w, Vec2* tangent);
// The box (widened by 2^-16) and the length of the control polygon
// P0..Pn offset by w.
double vraster_offset_polygon(const Vec2* points, int degree, double w, RectD* box);

// ---- glyph outlines ----

struct GlyphOutline;

// Inserts one element of a glyph outline as a new path (non-zero winding,
// fill mode 0). A font-unit point (x, y) is placed at
// origin2 + M2 (origin1 + M1 (x, -y)), M (x, y) = (m0 x + m1 y, m2 x + m3 y).
// A non-zero embolden amount grows every contour by about that much (mitres
// limited to sqrt 2 times it). Returns 0, VR_ERROR_MEMORY when the edge store
// is exhausted (earlier contours stay inserted; the failure flag is neither
// tested nor set), or 13 (invalid data) when the element's indices do not fit
// the outline's arrays (nothing inserted).
ErrorCode vraster_glyph(VectorRasteriser* r, const Vec2* origin2, const double m2[4], const Vec2* origin1,
                        const double m1[4], float embolden, i32 paint, const GlyphOutline* outline, int element);
