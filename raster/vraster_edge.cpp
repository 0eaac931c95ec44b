// Rasteriser edges: line setup, edge records, insertion into the row
// buckets, Sutherland-Hodgman clipping of closed contours against the clip
// rectangle, the two flattening passes of curves and arcs, and path fill.
//
// Flattening: a coarse pass before clipping keeps curve pieces that lie
// wholly inside the clip whole and turns pieces wholly outside a side into
// single chords (whose winding stays exact once clipping projects them onto
// the side); a fine pass after clipping cuts the kept pieces into chords.
// A piece is halved while its depth is above 14 (at least two levels) or its
// measure is at least 2 pixels; depth counts down from 16.
#include "raster/vraster.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "raster/bezier.h"

namespace {

inline double clampd(double v, double lo, double hi) { return v > lo ? (v < hi ? v : hi) : lo; } // NaN -> lo

bool same(const Vec2& a, const Vec2& b) { return a.x == b.x && a.y == b.y; }

// Both links are overwritten, so a caller that moves a record out of another list has to read its
// next pointer beforehand, as vraster_clip_side does.
void list_append(EdgeList* list, RasterEdge* e)
{
    e->next = nullptr;
    e->prev = list->last;
    if (list->last)
        list->last->next = e;
    else
        list->first = e;
    list->last = e;
}

// Appends a chord p0 -> p1 (nothing for a degenerate one).
int chord(VectorRasteriser* r, EdgeList* list, const Vec2& p0, const Vec2& p1)
{
    // The append gives 1 for a stored edge and 0 for a dropped zero-length one; both become 0 here
    // because callers take a nonzero result as failure.
    return vraster_edge_append(r, list, &p0, &p1) < 0 ? -1 : 0;
}

// Inserts the chord p0 -> p1 as a bucket edge.
int insert_chord(VectorRasteriser* r, const Vec2& p0, const Vec2& p1)
{
    RasterLine line;
    if (vraster_line_setup(&line, &p0, &p1) != 0) return 0;
    RasterEdge* e = vraster_edge_new(r, &p0, &p1, &line);
    if (!e) return -1;
    return vraster_edge_insert(r, e);
}

// A point exactly on the side counts as inside whichever way the side faces, so an end that a cut
// has placed on the side passes the same test again.
bool inside(const RasterEdge* side, const Vec2& p)
{
    const double v = (side->axis & VR_AXIS_VERTICAL_SIDE) ? p.x : p.y;
    const double s = (side->axis & VR_AXIS_VERTICAL_SIDE) ? side->start.x : side->start.y;
    return (side->axis & VR_AXIS_INSIDE_ABOVE) ? s <= v : s >= v;
}

// Where the piece's line meets the side.
Vec2 crossing(const RasterEdge* side, const RasterEdge* e)
{
    // The side's own coordinate is copied rather than computed, so the cut lies exactly on the
    // side. The other one comes from the line's origin and slope: from (0,0) to (20,40) the slope
    // dydx is 2, and the side x = 10 is met at y = 20.
    if (side->axis & VR_AXIS_VERTICAL_SIDE) {
        const double x = side->start.x;
        return {x, (x - e->origin.x) * e->dydx + e->origin.y};
    }
    const double y = side->start.y;
    return {(y - e->origin.y) * e->dxdy + e->origin.x, y};
}

// Arc geometry of an arc segment or piece.
void arc_piece(RasterEdge* e, const RasterEdge* arc, double theta, double sweep, int depth)
{
    // The geometry replaces the end points that vraster_edge_new put into geom: centre, cosine and
    // sine of the rotation, radii, then start angle and sweep. The ends now live in start and end
    // alone, and degree 1 makes the clipper judge the piece by them.
    e->arc = 1;
    e->degree = 1;
    e->depth = (u8)depth;
    e->geom[0] = arc->geom[0];
    e->geom[1] = arc->geom[1];
    e->geom[2] = arc->geom[2];
    e->geom[3] = {theta, sweep};
}

} // namespace

int vraster_line_setup(RasterLine* out, const Vec2* p0, const Vec2* p1)
{
    out->origin = *p0;
    const double dx = p1->x - p0->x, dy = p1->y - p0->y;
    out->dx = dx;
    out->dy = dy;
    // Coincident ends have no direction; the slopes are zeroed and -1 tells the caller to drop or
    // split the piece, which is not a memory failure.
    if (dx == 0 && dy == 0) {
        out->axis = VR_AXIS_DEGENERATE;
        out->dxdy = out->dydx = 0;
        return -1;
    }
    const double ax = std::fabs(dx), ay = std::fabs(dy);
    out->axis = ax >= ay ? VR_AXIS_X_MAJOR : 0;
    // The limit test also prevents a division by zero: with dy = 0 the right side is 0, so the
    // comparison holds and dx / dy is not evaluated. The next line does the same for dx = 0.
    out->dxdy = ax >= ay * VR_SLOPE_LIMIT ? (dx < 0 ? -VR_SLOPE_LIMIT : VR_SLOPE_LIMIT) : dx / dy;
    out->dydx = ay >= ax * VR_SLOPE_LIMIT ? (dy < 0 ? -VR_SLOPE_LIMIT : VR_SLOPE_LIMIT) : dy / dx;
    return 0;
}

RasterEdge* vraster_edge_new(VectorRasteriser* r, const Vec2* p0, const Vec2* p1, const RasterLine* line)
{
    RasterEdge* e = (RasterEdge*)vraster_store_alloc(r, sizeof(RasterEdge));
    if (!e) return nullptr;
    // Zeroing leaves arc and depth at 0, which vraster_contour_insert reads as a plain chord;
    // curve and arc callers fill them in afterwards. The path fields below come from the
    // rasteriser's current state, so the path must have been started before its edges are made.
    memset(e, 0, sizeof(*e));
    e->origin = line->origin;
    e->dxdy = line->dxdy;
    e->dydx = line->dydx;
    e->axis = line->axis;
    e->start = e->geom[0] = *p0;
    e->end = e->geom[1] = *p1;
    e->path_id = r->path_id;
    e->paint = r->paint;
    e->fill_mode = r->fill_mode;
    e->winding = r->winding;
    e->degree = 1;
    return e;
}

// Returns 1 when an edge was added, 0 when the ends coincide and -1 when the store is exhausted,
// so callers have to test for a negative value, not for nonzero.
int vraster_edge_append(VectorRasteriser* r, EdgeList* list, const Vec2* p0, const Vec2* p1)
{
    RasterLine line;
    if (vraster_line_setup(&line, p0, p1) != 0) return 0;
    RasterEdge* e = vraster_edge_new(r, p0, p1, &line);
    if (!e) return -1;
    list_append(list, e);
    return 1;
}

int vraster_edge_insert(VectorRasteriser* r, RasterEdge* e)
{
    // A null edge counts as success with nothing inserted, just like one flagged as lying on a
    // horizontal side.
    if (!e || (e->axis & VR_AXIS_HORIZONTAL_SIDE)) return 0;
    const double L = r->clip.left, T = r->clip.top, R = r->clip.right, B = r->clip.bottom;
    // Rounding in a cut can leave an end slightly beyond the clip. Clamping keeps the row numbers
    // computed below within the clip's rows; origin and slopes are left as they were.
    e->start = {clampd(e->start.x, L, R), clampd(e->start.y, T, B)};
    e->end = {clampd(e->end.x, L, R), clampd(e->end.y, T, B)};
    const double miny = e->start.y < e->end.y ? e->start.y : e->end.y;
    const double maxy = e->start.y < e->end.y ? e->end.y : e->start.y;
    // After the clamp this drops just the edges that lie entirely on the top or bottom bound,
    // before they can widen the drawn box.
    if (std::ceil(maxy) <= T || std::floor(miny) >= B) return 0;
    for (const Vec2& p : {e->start, e->end}) {
        r->drawn[0] = p.x < r->drawn[0] ? p.x : r->drawn[0];
        r->drawn[1] = p.y < r->drawn[1] ? p.y : r->drawn[1];
        r->drawn[2] = p.x > r->drawn[2] ? p.x : r->drawn[2];
        r->drawn[3] = p.y > r->drawn[3] ? p.y : r->drawn[3];
    }
    // The first row rounds down and the end row, which is exclusive, rounds up. With shift 4 and
    // mask 15, y from 17.2 to 33.5 gives 17 >> 4 = 1 and (34 + 15) >> 4 = 3, so rows 1 and 2 get
    // an entry. The sum is 64-bit so that adding the mask cannot overflow.
    const i32 row0 = (i32)std::floor(miny) >> r->shift;
    const i32 row1 = (i32)(((i64)std::ceil(maxy) + r->mask) >> r->shift);
    for (i32 row = row0; row < row1; row++) {
        BucketEntry* b = (BucketEntry*)vraster_store_alloc(r, sizeof(BucketEntry));
        // Entries already linked into earlier rows stay there, so -1 can mean a partly inserted
        // edge.
        if (!b) return -1;
        b->next = nullptr;
        b->edge = e;
        // Buckets are indexed from the grid's top row, and appending at the tail keeps a row's
        // entries in insertion order.
        BucketList* list = &r->buckets[row - r->grid_top];
        if (list->last)
            list->last->next = b;
        else
            list->first = b;
        list->last = b;
    }
    return 0;
}

// Cuts a closed contour against one side, reusing its records. Pieces must be joined end to start,
// since the inside state of one piece's end serves as that of the next piece's start. On -1 the
// records are already partly relinked, so the list must not be used again.
int vraster_clip_side(VectorRasteriser* r, EdgeList* list, const RasterEdge* side)
{
    if (!list->first) return 0;
    EdgeList out = {nullptr, nullptr};
    RasterEdge* recycle = nullptr;
    RasterEdge* exit = nullptr;
    // A side piece from a to b, from a dropped record when there is one.
    auto side_piece = [&](const Vec2& a, const Vec2& b) -> int {
        // The record is taken off the recycle chain before the copy from the side overwrites its
        // next pointer.
        RasterEdge* e = recycle;
        if (e)
            recycle = e->next;
        else if (!(e = (RasterEdge*)vraster_store_alloc(r, sizeof(RasterEdge))))
            return -1;
        *e = *side;
        // Axis, origin and slopes stay those of the side, so a later side can cut this piece with
        // crossing(); the ends and path fields must be the contour's own.
        e->start = e->geom[0] = a;
        e->end = e->geom[1] = b;
        e->degree = 1;
        e->arc = 0;
        e->path_id = r->path_id;
        e->fill_mode = r->fill_mode;
        e->paint = r->paint;
        e->winding = r->winding;
        list_append(&out, e);
        return 0;
    };
    bool in = inside(side, list->first->start);
    for (RasterEdge* e = list->first; e;) {
        // Read now, because both list_append and the recycle chain overwrite it.
        RasterEdge* next = e->next;
        const bool in_end = inside(side, e->end);
        // Curve pieces skip the cut: the coarse pass keeps one whole only if its control box is
        // inside the clip.
        if (e->degree >= 2 || (in && in_end)) {
            list_append(&out, e);
        } else if (in) {
            const Vec2 x = crossing(side, e);
            // Just the end moves. Origin and slopes still describe the uncut line, so later sides
            // compute their cuts without building up error.
            e->end = e->geom[1] = x;
            exit = e;
            list_append(&out, e);
        } else if (!in_end) {
            e->next = recycle;
            recycle = e;
        } else {
            const Vec2 x = crossing(side, e);
            // For the side x = 0 with larger x inside, (2,0) to (-2,4) to (2,8) leaves at (0,2)
            // and returns at (0,6), and the gap is filled by a piece from (0,2) to (0,6). If the
            // contour began outside there is no exit yet, and the gap is closed after the loop.
            if (exit) {
                if (side_piece(exit->end, x) != 0) return -1;
                exit = nullptr;
            }
            e->start = e->geom[0] = x;
            list_append(&out, e);
        }
        in = in_end;
        e = next;
    }
    if (exit && out.first && side_piece(exit->end, out.first->start) != 0) return -1;
    *list = out;
    return 0;
}

int vraster_clip_contour(VectorRasteriser* r, EdgeList* list)
{
    // Each side works on the previous side's result, so pieces laid along one side are themselves
    // cut by the later ones, which forms the corners.
    for (int k = 0; k < 4; k++)
        if (vraster_clip_side(r, list, &r->clip_sides[k]) != 0) return -1;
    return 0;
}

// Returns 0 for a box within the clip, 1 for one that may cross it and 2 for one wholly beyond a
// single side. For a clip from 0 to 100, x from -5 to 0 gives 2 and -5 to 3 gives 1. A 2 found at
// a later side overrides an earlier 1.
int vraster_clip_test_box(const VectorRasteriser* r, double x0, double y0, double x1, double y1)
{
    const double L = r->clip.left, T = r->clip.top, R = r->clip.right, B = r->clip.bottom;
    int result = 0;
    if (x0 < L) {
        if (x1 <= L) return 2;
        result = 1;
    }
    if (y0 < T) {
        if (y1 <= T) return 2;
        result = 1;
    }
    if (x1 > R) {
        if (x0 >= R) return 2;
        result = 1;
    }
    if (y1 > B) {
        if (y0 >= B) return 2;
        result = 1;
    }
    return result;
}

// A Bezier curve stays within the box of its control points, so the larger box side bounds the
// curve's extent without evaluating it. The array must hold degree + 1 points; out may be null.
double bezier_hull_extent(const Vec2* p, int degree, RectD* out)
{
    RectD b = {p[0].x, p[0].y, p[0].x, p[0].y};
    for (int k = 1; k <= degree; k++) {
        b.x0 = p[k].x < b.x0 ? p[k].x : b.x0;
        b.y0 = p[k].y < b.y0 ? p[k].y : b.y0;
        b.x1 = p[k].x > b.x1 ? p[k].x : b.x1;
        b.y1 = p[k].y > b.y1 ? p[k].y : b.y1;
    }
    if (out) *out = b;
    const double w = b.x1 - b.x0, h = b.y1 - b.y0;
    return w > h ? w : h;
}

void bezier_split_n(const Vec2* p, int n, double t, Vec2* first, Vec2* second)
{
    if (n == 3) {
        CubicBezier c, a, b;
        for (int k = 0; k < 4; k++) c.p[k] = p[k];
        bezier_split(&c, t, &a, &b);
        for (int k = 0; k < 4; k++) {
            first[k] = a.p[k];
            second[k] = b.p[k];
        }
        return;
    }
    // The work array holds six points, enough for degree 5; any other degree is handled as a line.
    if (n < 1 || n > 5) n = 1;
    Vec2 w[6];
    for (int k = 0; k <= n; k++) w[k] = p[k];
    first[0] = w[0];
    second[n] = w[n];
    // De Casteljau in place: each level's first point goes to the first half and its last to the
    // second. For x = 0, 4, 8 at t = 0.5 the levels are 2, 6 and then 4, giving 0, 2, 4 and 4, 6,
    // 8. The shared 4 keeps the halves joined.
    for (int level = 1; level <= n; level++) {
        for (int k = 0; k <= n - level; k++) w[k] = {w[k].x + (w[k + 1].x - w[k].x) * t, w[k].y + (w[k + 1].y - w[k].y) * t};
        first[level] = w[0];
        second[n - level] = w[n - level];
    }
}

int vraster_curve_coarse(VectorRasteriser* r, const Vec2* p, int n, int depth, EdgeList* list)
{
    RectD box;
    if (depth > 0 && n >= 2 && (depth > 14 || bezier_hull_extent(p, n, &box) >= 2)) {
        // Measured again because the condition above skips the call when depth is over 14, leaving
        // the box unset.
        bezier_hull_extent(p, n, &box);
        const int t = vraster_clip_test_box(r, box.x0, box.y0, box.x1, box.y1);
        if (t == 1) {
            Vec2 a[6], b[6];
            bezier_split_n(p, n, 0.5, a, b);
            if (vraster_curve_coarse(r, a, n, depth - 1, list) != 0) return -1;
            return vraster_curve_coarse(r, b, n, depth - 1, list);
        }
        if (t == 0) {
            RasterLine line;
            if (vraster_line_setup(&line, &p[0], &p[n]) != 0) {
                // A closed loop: its halves have distinct ends.
                Vec2 a[6], b[6];
                bezier_split_n(p, n, 0.5, a, b);
                if (vraster_curve_coarse(r, a, n, depth - 1, list) != 0) return -1;
                return vraster_curve_coarse(r, b, n, depth - 1, list);
            }
            RasterEdge* e = vraster_edge_new(r, &p[0], &p[n], &line);
            if (!e) return -1;
            e->degree = (u8)n;
            // The remaining depth is stored so that the fine pass continues the halving from here
            // instead of starting over.
            e->depth = (u8)depth;
            for (int k = 0; k <= n; k++) e->geom[k] = p[k];
            list_append(list, e);
            return 0;
        }
    }
    return chord(r, list, p[0], p[n]);
}

// Uses the coarse pass's size and depth test without the clip test, and puts its chords straight
// into the buckets in curve order.
int vraster_curve_fine(VectorRasteriser* r, const Vec2* p, int n, int depth)
{
    if (depth > 0 && n >= 2 && (depth > 14 || bezier_hull_extent(p, n, nullptr) >= 2)) {
        Vec2 a[6], b[6];
        bezier_split_n(p, n, 0.5, a, b);
        if (vraster_curve_fine(r, a, n, depth - 1) != 0) return -1;
        return vraster_curve_fine(r, b, n, depth - 1);
    }
    return insert_chord(r, p[0], p[n]);
}

int vraster_path_arc_coarse(VectorRasteriser* r, const RasterEdge* arc, const Vec2* p0, const Vec2* p1, double theta,
                            double sweep, int depth, EdgeList* list)
{
    if (depth < 1) return chord(r, list, *p0, *p1);
    const double half = sweep / 2, mid = theta + half;
    // Wider sweeps are halved untested, because the apex below runs off to infinity as the sweep
    // nears a half turn. Under a quarter turn, k stays below about 1.415.
    if (std::fabs(sweep) < M_PI / 2) {
        const double span = std::fmax(std::fabs(p1->x - p0->x), std::fabs(p1->y - p0->y));
        if (depth < 15 && span < 2) return chord(r, list, *p0, *p1);
        const double cs = arc->geom[1].x, sn = arc->geom[1].y, rx = arc->geom[2].x, ry = arc->geom[2].y;
        const double k = 1 / std::fabs(std::cos(half));
        const double ax = rx * std::cos(mid) * k, ay = ry * std::sin(mid) * k;
        // The tangents at both ends meet here, so the box of the ends and this point encloses the
        // arc. A 60 degree piece of a unit circle has its apex at distance 1 / cos(30) = 1.155.
        const Vec2 apex = {arc->geom[0].x + cs * ax - sn * ay, arc->geom[0].y + sn * ax + cs * ay};
        const double x0 = std::fmin(std::fmin(p0->x, p1->x), apex.x), x1 = std::fmax(std::fmax(p0->x, p1->x), apex.x);
        const double y0 = std::fmin(std::fmin(p0->y, p1->y), apex.y), y1 = std::fmax(std::fmax(p0->y, p1->y), apex.y);
        const int t = vraster_clip_test_box(r, x0, y0, x1, y1);
        if (t == 2) return chord(r, list, *p0, *p1);
        if (t == 0) {
            RasterLine line;
            if (vraster_line_setup(&line, p0, p1) != 0) return 0;
            RasterEdge* e = vraster_edge_new(r, p0, p1, &line);
            if (!e) return -1;
            arc_piece(e, arc, theta, sweep, depth);
            list_append(list, e);
            return 0;
        }
    }
    // Both halves receive this same point, so they join exactly.
    const Vec2 m = vraster_arc_point(arc, mid);
    if (vraster_path_arc_coarse(r, arc, p0, &m, theta, half, depth - 1, list) != 0) return -1;
    return vraster_path_arc_coarse(r, arc, &m, p1, mid, half, depth - 1, list);
}

int vraster_path_arc_fine(VectorRasteriser* r, const RasterEdge* arc, const Vec2* p0, const Vec2* p1, double theta,
                          double sweep, int depth)
{
    const double span = std::fmax(std::fabs(p1->x - p0->x), std::fabs(p1->y - p0->y));
    if (depth < 1 || (std::fabs(sweep) < M_PI / 2 && depth < 15 && span < 2)) return insert_chord(r, *p0, *p1);
    const double half = sweep / 2, mid = theta + half;
    const Vec2 m = vraster_arc_point(arc, mid);
    if (vraster_path_arc_fine(r, arc, p0, &m, theta, half, depth - 1) != 0) return -1;
    return vraster_path_arc_fine(r, arc, &m, p1, mid, half, depth - 1);
}

int vraster_contour_insert(VectorRasteriser* r, EdgeList* list)
{
    // The list's records are not inserted themselves; the chords made from them get new ones.
    for (RasterEdge* e = list->first; e; e = e->next) {
        int rc;
        // Arcs are tested first because they carry degree 1 and would otherwise become a single
        // chord. Curves are read from geom, while straight pieces use start and end as clipping
        // left them.
        if (e->arc)
            rc = vraster_path_arc_fine(r, e, &e->start, &e->end, e->geom[3].x, e->geom[3].y, e->depth);
        else if (e->depth > 0 && e->degree >= 2)
            rc = vraster_curve_fine(r, e->geom, e->degree, e->depth);
        else
            rc = insert_chord(r, e->start, e->end);
        if (rc != 0) return -1;
    }
    return 0;
}

void vraster_path_fill(VectorRasteriser* r, u8 winding, u8 fill_mode, i32 paint)
{
    if (r->failed) return;
    vraster_start_path(r, winding, fill_mode, paint);
    r->fill_winding = winding;
    for (RasterSubpath* s = r->first_subpath; s; s = s->next) {
        if (s->bevel_state != 0 && vraster_expand_bevels(r, s) != 0) return;
        EdgeList contour = {nullptr, nullptr};
        int rc = 0;
        for (RasterEdge* g = s->first; g && rc == 0; g = g->next) {
            if (g->arc)
                rc = vraster_path_arc_coarse(r, g, &g->start, &g->end, g->geom[3].x, g->geom[3].y, g->depth, &contour);
            else
                rc = vraster_curve_coarse(r, g->geom, g->degree, g->depth, &contour);
        }
        // A subpath without pieces is skipped; the others still fill.
        if (rc == 0 && contour.first && !same(contour.last->end, contour.first->start))
            rc = chord(r, &contour, contour.last->end, contour.first->start);
        if (rc == 0) rc = vraster_clip_contour(r, &contour);
        if (rc == 0) rc = vraster_contour_insert(r, &contour);
        if (rc != 0) {
            r->failed = 1;
            return;
        }
    }
}
