// Overlay rasterisation: every item kind becomes rasteriser geometry in
// render coordinates, with the item's colour as paint value. Items are
// culled in screen space before any geometry is built.
#include "view/overlay.h"

#include <cmath>
#include <cstring>

#include "raster/quad.h"
#include "raster/vraster.h"
#include "view/viewxform.h"

namespace {

// Built once per overlay_rasterize call and passed by reference to every draw function. scale
// turns canvas lengths into render lengths. mirrored is true only when exactly one axis is
// flipped, because flipping both is a half turn and leaves left and right sides as they were.
struct Ctx {
    VectorRasteriser* r;
    const ViewTransform* t;
    double scale;
    bool mirrored;
};

Vec2 canvas_point(const ViewTransform* t, double x, double y)
{
    const double p[2] = {x, y};
    double o[2];
    view_xform_point(t, p, o);
    return Vec2{o[0], o[1]};
}

Vec2 view_point(const ViewTransform* t, const Vec2& v)
{
    const double p[2] = {v.x, v.y};
    double o[2];
    view_xform_from_origin(t, p, o);
    return Vec2{o[0], o[1]};
}

// Transforms a direction or offset rather than a position, so its result can be added to an
// already resolved point, as resolve does for a relative point 1.
Vec2 linear(const ViewTransform* t, const Vec2& v)
{
    const double p[2] = {v.x, v.y};
    double o[2];
    view_xform_vector(t, p, o);
    return Vec2{o[0], o[1]};
}

Vec2 unit(const Vec2& v)
{
    Vec2 u;
    vec2_normalize(&u, &v);
    // When normalising yields a zero vector the x axis stands in, so an item with no direction set
    // is drawn upright instead of collapsing to a point.
    if (u.x == 0 && u.y == 0) u = Vec2{1, 0};
    return u;
}

// Point 0 (which = 0) or point 1 (which = 1) of a line, band or marker.
Vec2 resolve(const Ctx& c, const OverlayItem* it, int which, const Vec2* p0)
{
    // Shifting by which lets the OVERLAY_P0_ masks test either point. This relies on each point 1
    // flag sitting one bit above its point 0 counterpart.
    const u32 f = it->flags >> which;
    const ViewTransform* t = c.t;
    // The order of tests is the precedence: tool position, snapped tool position, view space,
    // relative, then plain canvas. With either tool flag set, the item's own coordinates are
    // ignored.
    if (f & OVERLAY_P0_TOOL) return canvas_point(t, t->tool_point[0], t->tool_point[1]);
    if (f & OVERLAY_P0_SNAPPED) return canvas_point(t, t->tool_snapped[0], t->tool_snapped[1]);
    const Vec2& p = it->point[which];
    if (f & OVERLAY_P0_VIEW) return view_point(t, p);
    // p0 is read only here and must already be in render coordinates. Callers resolving point 0
    // may therefore pass null, but point 0 has to be resolved before point 1.
    if (which == 1 && (it->flags & OVERLAY_P1_RELATIVE)) {
        const Vec2 d = linear(t, p);
        return Vec2{p0->x + d.x, p0->y + d.y};
    }
    return canvas_point(t, p.x, p.y);
}

// Every point of an area kind: view space with flag 0x1, else canvas.
Vec2 area_point(const Ctx& c, const OverlayItem* it, const Vec2& p)
{
    return (it->flags & OVERLAY_P0_VIEW) ? view_point(c.t, p) : canvas_point(c.t, p.x, p.y);
}

// Halves go up for either sign, 2.5 to 3 and -2.5 to -2, so shifting the view by whole pixels
// never changes how a shape rounds.
Vec2 rounded(const Vec2& p) { return Vec2{std::floor(p.x + 0.5), std::floor(p.y + 0.5)}; }

// Touching the clip counts as outside.
bool outside(const RectD& clip, double x0, double y0, double x1, double y1)
{
    // Written as a negated conjunction so that a NaN edge fails its comparison and the item is
    // culled.
    return !(x1 > clip.x0 && x0 < clip.x1 && y1 > clip.y0 && y0 < clip.y1);
}

// Needs at least one point, since p[0] seeds the box. The test uses the bounding box, so a slanted
// shape that misses the clip may still be kept, which costs time but loses nothing.
bool outside_points(const RectD& clip, const Vec2* p, int n, double margin)
{
    double x0 = p[0].x, y0 = p[0].y, x1 = x0, y1 = y0;
    for (int k = 1; k < n; k++) {
        x0 = std::fmin(x0, p[k].x), y0 = std::fmin(y0, p[k].y);
        x1 = std::fmax(x1, p[k].x), y1 = std::fmax(y1, p[k].y);
    }
    return outside(clip, x0 - margin, y0 - margin, x1 + margin, y1 + margin);
}

// A flag test passed as canvas_units becomes true for any non-zero bit, so callers need not
// normalise it.
double size_of(const Ctx& c, float v, bool canvas_units) { return canvas_units ? v * c.scale : v; }

// Draws a line or band as the strip between signed offsets a and b from the line p0 to p1. Both
// kinds share everything after the offsets are worked out.
void draw_band(const Ctx& c, const OverlayItem* it, const RectD& clip)
{
    const u32 f = it->flags;
    Vec2 p0 = resolve(c, it, 0, nullptr);
    Vec2 p1 = resolve(c, it, 1, &p0);
    double a, b;
    if (it->kind == OVERLAY_LINE) {
        const double off = size_of(c, it->size_a, f & OVERLAY_SIZE_A_CANVAS);
        const double w = size_of(c, it->size_b, f & OVERLAY_SIZE_B_CANVAS);
        // For a line, size_a shifts the centre and size_b is the width: 3 and 2 give a strip from
        // 2 to 4. A band stores its two edges directly, and both follow the size A flag.
        a = off - w / 2, b = off + w / 2;
    } else {
        a = size_of(c, it->size_a, f & OVERLAY_SIZE_A_CANVAS);
        b = size_of(c, it->size_b, f & OVERLAY_SIZE_A_CANVAS);
    }
    // A side keeps its place on the canvas when the view is mirrored.
    if (!(f & (OVERLAY_P0_VIEW | OVERLAY_P1_VIEW)) && c.mirrored) {
        // Negating and swapping together keeps the order of the offsets: 2 to 4 becomes -4 to -2.
        // Temporaries are needed because each new value depends on the other old one.
        const double na = -b, nb = -a;
        a = na, b = nb;
    }
    // Rounding comes after both points are resolved, so a relative point 1 is measured from the
    // unrounded point 0. It can also merge two close points, which the next test catches, as no
    // direction would be left.
    if (f & OVERLAY_SNAP) p0 = rounded(p0), p1 = rounded(p1);
    if (p0.x == p1.x && p0.y == p1.y) return;
    const double extent = std::fmax(std::fabs(a), std::fabs(b));
    const bool open0 = (f & OVERLAY_OPEN_START) != 0, open1 = (f & OVERLAY_OPEN_END) != 0;
    // An open end runs on past its point, so the box around the two points says nothing about
    // visibility. Only a strip closed at both ends is culled here.
    if (!open0 && !open1) {
        const Vec2 ends[2] = {p0, p1};
        if (outside_points(clip, ends, 2, extent)) return;
    }
    RasterLine line;
    if (vraster_line_setup(&line, &p0, &p1) != 0) return;
    vraster_band(c.r, &line, open0 ? nullptr : &p0, open1 ? nullptr : &p1, a, b, (i32)it->colour);
}

// Moves the four corners outward by d along the edge directions 0-1 and 0-3.
void grow_corners(Vec2 q[4], const Vec2& u, const Vec2& v, double d)
{
    // Corner 0 moves by -u-v, corner 1 by +u-v, corner 2 by +u+v and corner 3 by -u+v. A square
    // from 0 to 10 grown by 2 spans -2 to 12, and a negative d shrinks it.
    const double su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
    for (int k = 0; k < 4; k++) q[k] = Vec2{q[k].x + d * (su[k] * u.x + sv[k] * v.x), q[k].y + d * (su[k] * u.y + sv[k] * v.y)};
}

double cross(const Vec2& a, const Vec2& b, const Vec2& c)
{
    // The sign tells which way the path a, b, c turns at b: (0,0), (1,0), (1,1) gives +1, and the
    // reverse path gives -1.
    return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

// Draws a frame reaching size_a outward and size_b inward from the rectangle's edges. The two
// points may be any opposite corners, as they are sorted first.
void draw_rect(const Ctx& c, const OverlayItem* it, const RectD& clip)
{
    const u32 f = it->flags;
    const double x0 = std::fmin(it->point[0].x, it->point[1].x), x1 = std::fmax(it->point[0].x, it->point[1].x);
    const double y0 = std::fmin(it->point[0].y, it->point[1].y), y1 = std::fmax(it->point[0].y, it->point[1].y);
    if (!(x1 > x0) || !(y1 > y0)) return;
    // Corners are laid out before the transform, so the rectangle turns with the view instead of
    // becoming an upright box around it.
    const Vec2 src[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    Vec2 q[4];
    for (int k = 0; k < 4; k++) {
        q[k] = area_point(c, it, src[k]);
        if (f & OVERLAY_SNAP) q[k] = rounded(q[k]);
    }
    const double A = size_of(c, it->size_a, f & OVERLAY_SIZE_A_CANVAS);
    const double B = size_of(c, it->size_b, f & OVERLAY_SIZE_B_CANVAS);
    Vec2 d01 = {q[1].x - q[0].x, q[1].y - q[0].y}, d03 = {q[3].x - q[0].x, q[3].y - q[0].y};
    const double l01 = vec2_length(&d01), l03 = vec2_length(&d03);
    // Snapping can pull two corners onto the same pixel, so edge lengths are checked again after
    // the transform.
    if (!(l01 > 0) || !(l03 > 0)) return;
    const Vec2 u = unit(d01), v = unit(d03);
    Vec2 outer[4] = {q[0], q[1], q[2], q[3]};
    grow_corners(outer, u, v, A);
    // No margin is needed, because the outer corners already include the outward growth.
    if (outside_points(clip, outer, 4, 0)) return;
    vraster_quad(c.r, &outer[0], &outer[1], &outer[2], &outer[3], 0, (i32)it->colour);
    // A frame thicker than the rectangle is drawn filled.
    if (!(B > 0) || !(l01 - 2 * B > 0) || !(l03 - 2 * B > 0)) return;
    Vec2 inner[4] = {q[0], q[1], q[2], q[3]};
    grow_corners(inner, u, v, -B);
    // This must come between the two quads so that the inner one joins the outer one's path and
    // cuts the hole, rather than being painted as a shape of its own.
    vraster_continue_path(c.r);
    vraster_quad(c.r, &inner[0], &inner[1], &inner[2], &inner[3], 1, (i32)it->colour);
}

void marker_shape(const Ctx& c, u32 kind, const Vec2& centre, const Vec2& d, double s, double w, i32 paint)
{
    VectorRasteriser* r = c.r;
    switch (kind) {
    case OVERLAY_DOT: {
        // A ring needs a stroke thinner than the radius; any other w gives a full disc.
        if (w > 0 && w < s) {
            const Vec2 rot = {1, 0};
            vraster_ellipse_ring(r, &centre, &rot, s, s, 0, w, 0, paint);
        } else {
            vraster_circle(r, &centre, s, 0, paint);
        }
        return;
    }
    case OVERLAY_CROSS: vraster_marker_cross(r, &centre, &d, s, w, paint); return;
    default: break;
    }
    auto shape = [&](double size, int order) {
        if (kind == OVERLAY_SQUARE) vraster_marker_square(r, &centre, &d, size, order, paint);
        else if (kind == OVERLAY_DIAMOND) vraster_marker_diamond(r, &centre, &d, size, order, paint);
        else vraster_marker_triangle(r, &centre, &d, size, order, paint);
    };
    shape(s, 0);
    // The same shape is added again, smaller and with the other order value, to hollow it out: s =
    // 6 and w = 2 give an inner size of 4. If w reaches s, the marker stays solid.
    if (w > 0 && s - w > 0) {
        vraster_continue_path(r);
        shape(s - w, 1);
    }
}

void draw_marker(const Ctx& c, const OverlayItem* it, const RectD& clip)
{
    const u32 f = it->flags;
    Vec2 centre = resolve(c, it, 0, nullptr);
    const bool canvas_size = (f & OVERLAY_SIZE_A_CANVAS) != 0;
    // Markers of fixed size are aligned to the pixel grid so they look alike wherever they land:
    // 10.7 becomes 11 with the snap flag and 10.5 without. Markers sized in canvas units keep
    // their exact centre, and the snap flag has no effect on them.
    if (!canvas_size) {
        if (f & OVERLAY_SNAP) centre = rounded(centre);
        else centre = Vec2{std::floor(centre.x) + 0.5, std::floor(centre.y) + 0.5};
    }
    const double s = size_of(c, it->size_a, canvas_size);
    const Vec2 d = unit((f & OVERLAY_DIR_CANVAS) ? linear(c.t, it->point[4]) : it->point[4]);
    // Slightly more than the square root of 2, so the box covers a square of half side s at any
    // rotation.
    const double m = 1.415 * s;
    if (outside(clip, centre.x - m, centre.y - m, centre.x + m, centre.y + m)) return;
    // size_b is passed without scaling, so the stroke width stays the same at every zoom even when
    // the marker itself scales.
    marker_shape(c, it->kind, centre, d, s, it->size_b, (i32)it->colour);
}

// The corners c -/+ a d -/+ b p (p the perpendicular of d), in turn.
void box_corners(const Vec2& c, const Vec2& d, double a, double b, Vec2 q[4])
{
    const Vec2 p = {-d.y, d.x};
    const double sa[4] = {-1, 1, 1, -1}, sb[4] = {-1, -1, 1, 1};
    // Centre (10,10), d = (1,0), a = 4 and b = 2 give (6,8), (14,8), (14,12), (6,12), a closed
    // loop as vraster_quad expects.
    for (int k = 0; k < 4; k++)
        q[k] = Vec2{c.x + sa[k] * a * d.x + sb[k] * b * p.x, c.y + sa[k] * a * d.y + sb[k] * b * p.y};
}

void draw_box(const Ctx& c, const OverlayItem* it, const RectD& clip)
{
    const u32 f = it->flags;
    const Vec2 centre = area_point(c, it, it->point[0]);
    const Vec2 d = unit((f & OVERLAY_DIR_CANVAS) ? linear(c.t, it->point[4]) : it->point[4]);
    const double A = size_of(c, it->size_a, f & OVERLAY_SIZE_A_CANVAS);
    // Both half sizes follow the size A flag, so a box cannot mix canvas and render units.
    const double B = size_of(c, it->size_b, f & OVERLAY_SIZE_A_CANVAS);
    Vec2 q[4];
    box_corners(centre, d, A, B, q);
    if (outside_points(clip, q, 4, 0)) return;
    vraster_quad(c.r, &q[0], &q[1], &q[2], &q[3], 0, (i32)it->colour);
}

// Strokes the four edges as separate strips of width B on the inner side. The frame kind first
// pushes its corners out by size_a along the directions in points 4 and 5.
void draw_quad(const Ctx& c, const OverlayItem* it, const RectD& clip)
{
    const u32 f = it->flags;
    Vec2 q[4];
    for (int k = 0; k < 4; k++) {
        q[k] = area_point(c, it, it->point[k]);
        if (f & OVERLAY_SNAP) q[k] = rounded(q[k]);
    }
    if (it->kind == OVERLAY_QUAD_FRAME) {
        const double A = size_of(c, it->size_a, f & OVERLAY_SIZE_A_CANVAS);
        grow_corners(q, unit(linear(c.t, it->point[4])), unit(linear(c.t, it->point[5])), A);
    }
    const double B = size_of(c, it->size_b, f & OVERLAY_SIZE_B_CANVAS);
    if (outside_points(clip, q, 4, 0)) return;
    // The inner side from the majority of the corner turns, so that either
    // winding gives a frame inside the corners.
    int positive = 0;
    // A convex quad turns the same way at all four corners and a concave one at three, so the
    // majority gives the winding. The corners (0,0), (10,0), (10,10), (0,10) count 4, which
    // selects offsets 0 to B.
    for (int k = 0; k < 4; k++)
        if (cross(q[k], q[(k + 1) & 3], q[(k + 2) & 3]) > 0) positive++;
    const bool right = positive >= 2;
    for (int k = 0; k < 4; k++) {
        const Vec2& a = q[k];
        const Vec2& b = q[(k + 1) & 3];
        if (right) vraster_line(c.r, &a, &b, 0, B, (i32)it->colour);
        else vraster_line(c.r, &a, &b, -B, 0, (i32)it->colour);
    }
}

void draw_ellipse(const Ctx& c, const OverlayItem* it, const RectD& clip)
{
    const u32 f = it->flags;
    // One flag decides the space of the centre, the axis direction and the radii together, so they
    // cannot be mixed.
    const bool canvas = !(f & OVERLAY_P0_VIEW);
    const Vec2 centre = area_point(c, it, it->point[0]);
    const Vec2 d = unit(canvas ? linear(c.t, it->point[4]) : it->point[4]);
    const double rx = canvas ? it->point[3].x * c.scale : it->point[3].x;
    const double ry = canvas ? it->point[3].y * c.scale : it->point[3].y;
    if (!(rx > 0) || !(ry > 0)) return;
    // Both ring offsets follow the size B flag. Either may be the larger or be negative, hence the
    // cull margin from the greater magnitude.
    const double a = size_of(c, it->size_a, f & OVERLAY_SIZE_B_CANVAS);
    const double b = size_of(c, it->size_b, f & OVERLAY_SIZE_B_CANVAS);
    Vec2 q[4];
    box_corners(centre, d, rx, ry, q);
    if (outside_points(clip, q, 4, std::fmax(std::fabs(a), std::fabs(b)))) return;
    vraster_ellipse_ring(c.r, &centre, &d, rx, ry, a, b, (f & OVERLAY_ELLIPSE_BIT) ? 1 : 0, (i32)it->colour);
}

void draw_quad_ellipse(const Ctx& c, const OverlayItem* it, const RectD& clip)
{
    Vec2 q[4];
    for (int k = 0; k < 4; k++) q[k] = area_point(c, it, it->point[k]);
    if (outside_points(clip, q, 4, 0)) return;
    // size_a goes through unscaled, unlike the sizes that pass through size_of.
    vraster_ellipse_in_quad(c.r, &q[0], &q[1], &q[2], &q[3], it->size_a, (it->flags & OVERLAY_ELLIPSE_BIT) ? 1 : 0,
                            (i32)it->colour);
}

void draw_polyline(const Ctx& c, const OverlayItem* it, const RectD& clip)
{
    // count is the number of segments, clamped to 1 to 5, so n is 2 to 6 points and fits q. A
    // count of 0 still draws one segment, and 9 draws five.
    const i32 n = (it->count < 1 ? 1 : it->count > 5 ? 5 : it->count) + 1;
    Vec2 q[6];
    for (i32 k = 0; k < n; k++) q[k] = area_point(c, it, it->point[k]);
    const double w = size_of(c, it->size_a, it->flags & OVERLAY_SIZE_B_CANVAS);
    if (outside_points(clip, q, n, w)) return;
    VectorRasteriser* r = c.r;
    // The path is state held in the rasteriser, so begin, move, lines, stroke and discard have to
    // run in this order.
    vraster_path_begin(r);
    vraster_move_to(r, &q[0]);
    for (i32 k = 1; k < n; k++) vraster_line_to(r, 0, 0, &q[k]);
    vraster_path_stroke(r, (float)w, (float)w, (i32)it->colour);
    vraster_path_discard(r);
}

i32 read32(const u8* p)
{
    i32 v;
    // Copied bytewise because the header fields read here do not sit on 4-byte boundaries.
    std::memcpy(&v, p, 4);
    return v;
}

// Builds no geometry: it reads the image size from the header, centres the image on point 0 and
// registers the rectangle with the rasteriser. The entry carries the item's address, so the item
// must stay alive for as long as that entry is used.
void draw_image(const Ctx& c, OverlayItem* it, const RectD& clip)
{
    const auto* img = static_cast<const u8*>(overlay_image_of(it));
    if (!img) return;
    i32 w, h;
    if (img[0] == 'B' && img[1] == 'M') {
        w = read32(img + 18);
        const i32 hh = read32(img + 22);
        // A BMP stores a negative height when its rows run top down; only the magnitude matters
        // for placement.
        h = hh < 0 ? -hh : hh;
    } else if ((img[0] | img[1] << 8) == 0x4450) {
        w = img[4] | img[5] << 8;
        h = img[6] | img[7] << 8;
    } else {
        return;
    }
    if (w <= 0 || h <= 0) return;
    const Vec2 p = resolve(c, it, 0, nullptr);
    const double x = std::floor(p.x), y = std::floor(p.y);
    // An odd size is centred on the pixel, an even one on the pixel's edge. With x = 10, width 5
    // covers 8 to 12 and width 4 covers 8 to 11.
    const i32 left = (i32)((w & 1) ? std::floor(x + 0.5 - w / 2.0) : x - w / 2);
    const i32 top = (i32)((h & 1) ? std::floor(y + 0.5 - h / 2.0) : y - h / 2);
    const Rect placed = {left, top, left + w, top + h};
    if (outside(clip, placed.left, placed.top, placed.right, placed.bottom)) return;
    // The placement is written over point 1 of the item, which is why this function takes a
    // non-const item. A culled image keeps whatever was stored there before.
    std::memcpy(&it->point[1], &placed, sizeof(placed));
    vraster_add_rect_entry(c.r, &placed, (uintptr_t)it);
}

// Declared ahead because draw_items and draw_group call each other, one level of recursion per
// nested group.
void draw_group(const Ctx& c, const OverlayItem* g, const RectD& clip);

void draw_items(const Ctx& c, const OverlayItem* first, const RectD& clip)
{
    // The failure check runs before each item, so once the rasteriser has failed the rest of the
    // list is skipped, including the remaining siblings in enclosing groups.
    for (const OverlayItem* it = first; it && !vraster_failed(c.r); it = it->next) {
        switch (it->kind) {
        case OVERLAY_GROUP: draw_group(c, it, clip); break;
        case OVERLAY_LINE:
        case OVERLAY_BAND: draw_band(c, it, clip); break;
        case OVERLAY_RECT: draw_rect(c, it, clip); break;
        case OVERLAY_DOT:
        case OVERLAY_SQUARE:
        case OVERLAY_DIAMOND:
        case OVERLAY_TRIANGLE:
        case OVERLAY_CROSS: draw_marker(c, it, clip); break;
        case OVERLAY_BOX: draw_box(c, it, clip); break;
        case OVERLAY_QUAD:
        case OVERLAY_QUAD_FRAME: draw_quad(c, it, clip); break;
        case OVERLAY_ELLIPSE: draw_ellipse(c, it, clip); break;
        case OVERLAY_QUAD_ELLIPSE: draw_quad_ellipse(c, it, clip); break;
        case OVERLAY_POLYLINE: draw_polyline(c, it, clip); break;
        case OVERLAY_IMAGE: draw_image(c, const_cast<OverlayItem*>(it), clip); break;
        default: break;
        }
    }
}

void draw_group(const Ctx& c, const OverlayItem* g, const RectD& clip)
{
    // Point 5 holds the smallest scale at which the group is shown: with 0.5 it disappears,
    // children included, below half size.
    if (g->point[5].x > c.scale) return;
    const Vec2 lo = g->point[1], hi = g->point[2];
    if (!(hi.x >= lo.x) || !(hi.y >= lo.y)) return; // no children were ever added
    const Vec2 q[4] = {canvas_point(c.t, lo.x, lo.y), canvas_point(c.t, hi.x, lo.y), canvas_point(c.t, hi.x, hi.y),
                       canvas_point(c.t, lo.x, hi.y)};
    // Children may reach beyond the stored bounds by a fixed amount or by one that grows with
    // zoom, and the larger counts. At scale 2, values 10 and 8 give max(10, 16) = 16.
    const double margin = std::fmax(g->point[3].x, c.scale * g->point[3].y);
    const RectD wide = {clip.x0 - margin, clip.y0 - margin, clip.x1 + margin, clip.y1 + margin};
    const Vec2 w[4] = {{wide.x0, wide.y0}, {wide.x1, wide.y0}, {wide.x1, wide.y1}, {wide.x0, wide.y1}};
    // Tests the transformed bounds as a true quad, so a rotated group can be rejected even when
    // its bounding box meets the clip. The box test after it also drops groups that merely touch
    // the widened clip.
    if (!quad_overlap(&q[0], &q[1], &q[2], &q[3], &w[0], &w[1], &w[2], &w[3])) return;
    if (outside_points(wide, q, 4, 0)) return;
    ListHead* children = overlay_children(const_cast<OverlayItem*>(g));
    // Children are culled against the original clip; the widened one serves only to decide whether
    // to descend.
    draw_items(c, static_cast<const OverlayItem*>(children->first), clip);
}

} // namespace

// Draws a whole list using the rasteriser's own clip. It also resets the drawn bounds first, which
// overlay_rasterize leaves to its caller.
void overlay_rasterize_list(VectorRasteriser* r, const ListHead* list, const ViewTransform* t)
{
    if (!r || !list || !t) return;
    Rect clip;
    vraster_get_clip(r, &clip);
    vraster_reset_drawn_bounds(r);
    const RectD c = {(double)clip.left, (double)clip.top, (double)clip.right, (double)clip.bottom};
    overlay_rasterize(r, static_cast<const OverlayItem*>(list->first), t, &c);
}

void overlay_rasterize(VectorRasteriser* r, const OverlayItem* first, const ViewTransform* t, const RectD* clip)
{
    if (!r || !t || !clip) return;
    // zoom is fixed point with 16 fraction bits, so 98304 gives a scale of 1.5. A null first is
    // allowed and simply draws nothing.
    const Ctx c = {r, t, t->zoom / 65536.0, (t->mirror_x != 0) != (t->mirror_y != 0)};
    draw_items(c, first, *clip);
}
