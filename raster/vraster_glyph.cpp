// Rasteriser glyph outlines: one element of a quadratic (TrueType-style) or
// cubic (CFF-style) outline, each contour placed through two affine stages,
// optionally emboldened, flattened, clipped and inserted.
//
// Emboldening moves each point P (y negated) with neighbours A and B along
// the bisector of its two edge directions D1 = unit(P - A), D2 = unit(B - P):
//   v = (t, 1) with t = -cross(D1, D2) / (1 + D1.D2), limited to length sqrt 2
//   o = w * rotate(D1, v)   (negated for quadratic outlines, whose contours
//                             run the other way)
//   P' = (P + o) / 1.03 + (w, -w)
#include "raster/vraster.h"

#include <cmath>

#include "raster/glyphoutline.h"

namespace {

const ErrorCode ERROR_INVALID_DATA = 13;

// A point of the contour being built, from the edge store.
struct GlyphPoint {
    GlyphPoint* next;
    GlyphPoint* prev;
    Vec2 p;
    u8 flags;
};

struct Placement {
    Vec2 o1, o2;
    double m1[4], m2[4];
    Vec2 place(const Vec2& u) const // u in font units with y already negated
    {
        const Vec2 p1 = {o1.x + m1[0] * u.x + m1[1] * u.y, o1.y + m1[2] * u.x + m1[3] * u.y};
        return {o2.x + m2[0] * p1.x + m2[1] * p1.y, o2.y + m2[2] * p1.x + m2[3] * p1.y};
    }
};

Vec2 raw_point(const GlyphOutline* g, int k, u8* flags)
{
    if (g->cubic) {
        const GlyphPointCubic* p = static_cast<const GlyphPointCubic*>(g->points) + k;
        *flags = p->flags;
        return {(double)p->x, -(double)p->y};
    }
    const GlyphPointQuad* p = static_cast<const GlyphPointQuad*>(g->points) + k;
    *flags = p->flags;
    return {(double)p->x, -(double)p->y};
}

Vec2 unit(double x, double y)
{
    Vec2 out;
    vec2_normalize_xy(&out, x, y);
    return out;
}

// The placed (and emboldened) points of contour [first, last] as a ring-less
// list in order; null on exhaustion.
GlyphPoint* load_contour(VectorRasteriser* r, const GlyphOutline* g, int first, int last, double w, const Placement& pl,
                         bool* failed)
{
    GlyphPoint* head = nullptr;
    GlyphPoint* tail = nullptr;
    const int n = last - first + 1;
    for (int k = 0; k < n; k++) {
        GlyphPoint* q = (GlyphPoint*)vraster_store_alloc(r, sizeof(GlyphPoint));
        if (!q) {
            *failed = true;
            return nullptr;
        }
        u8 flags;
        Vec2 P = raw_point(g, first + k, &flags);
        if (w != 0) {
            u8 f;
            const Vec2 A = raw_point(g, first + (k + n - 1) % n, &f), B = raw_point(g, first + (k + 1) % n, &f);
            const Vec2 d1 = unit(P.x - A.x, P.y - A.y), d2 = unit(B.x - P.x, B.y - P.y);
            const double d = 1 + d1.x * d2.x + d1.y * d2.y;
            Vec2 v;
            if (d == 0) {
                v = {M_SQRT2, 0};
            } else {
                v = {-(d1.x * d2.y - d1.y * d2.x) / d, 1};
                const double len = vec2_length(&v);
                if (len > M_SQRT2) v = {v.x / len * M_SQRT2, v.y / len * M_SQRT2};
            }
            const double k2 = g->cubic ? w : -w;
            const Vec2 o = {(d1.x * v.x - d1.y * v.y) * k2, (d1.y * v.x + d1.x * v.y) * k2};
            const double s = 0.970873786407767;
            P = {(P.x + o.x) * s + w, (P.y + o.y) * s - w};
        }
        q->p = pl.place(P);
        q->flags = flags;
        q->next = nullptr;
        q->prev = tail;
        if (tail)
            tail->next = q;
        else
            head = q;
        tail = q;
    }
    return head;
}

// The coarse passes of the outline's curves, from depth 16.
int vraster_quad_coarse(VectorRasteriser* r, const Vec2 q[3], EdgeList* list)
{
    return vraster_curve_coarse(r, q, 2, VR_DEPTH_CURVE, list);
}

int vraster_cubic_coarse(VectorRasteriser* r, const Vec2 q[4], EdgeList* list)
{
    return vraster_curve_coarse(r, q, 3, VR_DEPTH_CURVE, list);
}

// The fine passes: a clipped curve piece, split on from the depth its
// coarse pass left it at, into chords.
int vraster_quad_fine(VectorRasteriser* r, const Vec2 q[3], int depth) { return vraster_curve_fine(r, q, 2, depth); }

int vraster_cubic_fine(VectorRasteriser* r, const Vec2 q[4], int depth) { return vraster_curve_fine(r, q, 3, depth); }

// The clipped contour into the edge store: curve pieces through their fine
// pass, lines and the clip's side pieces as chords. A glyph has no arcs.
int glyph_contour_insert(VectorRasteriser* r, EdgeList* list)
{
    for (RasterEdge* e = list->first; e; e = e->next) {
        int rc;
        if (e->depth > 0 && e->degree == 2) {
            rc = vraster_quad_fine(r, e->geom, e->depth);
        } else if (e->depth > 0 && e->degree == 3) {
            rc = vraster_cubic_fine(r, e->geom, e->depth);
        } else {
            const Vec2 chord[2] = {e->start, e->end};
            rc = vraster_curve_fine(r, chord, 1, 0);
        }
        if (rc != 0) return -1;
    }
    return 0;
}

int quadratic_build(VectorRasteriser* r, GlyphPoint* head, EdgeList* list)
{
    GlyphPoint* tail = head;
    while (tail->next) tail = tail->next;
    for (GlyphPoint* k = head; k; k = k->next) {
        const GlyphPoint* prev = k->prev ? k->prev : tail;
        const GlyphPoint* next = k->next ? k->next : head;
        const Vec2 p = k->p;
        if (k->flags) {
            const Vec2 s = prev->flags ? Vec2{(prev->p.x + p.x) / 2, (prev->p.y + p.y) / 2} : prev->p;
            const Vec2 e = next->flags ? Vec2{(p.x + next->p.x) / 2, (p.y + next->p.y) / 2} : next->p;
            const Vec2 q[3] = {s, p, e};
            if (vraster_quad_coarse(r, q, list) != 0) return -1;
        } else if (!next->flags) {
            if (vraster_edge_append(r, list, &p, &next->p) < 0) return -1;
        }
    }
    return 0;
}

int cubic_build(VectorRasteriser* r, GlyphPoint* head, EdgeList* list)
{
    Vec2 current = head->p;
    for (GlyphPoint* k = head->next; k;) {
        if (k->flags & 1) {
            if (!k->next || !k->next->next) break; // the curve runs past the contour's end
            const Vec2 q[4] = {current, k->p, k->next->p, k->next->next->p};
            if (vraster_cubic_coarse(r, q, list) != 0) return -1;
            current = q[3];
            k = k->next->next->next;
        } else {
            if (vraster_edge_append(r, list, &current, &k->p) < 0) return -1;
            current = k->p;
            k = k->next;
        }
    }
    if ((current.x != head->p.x || current.y != head->p.y) && vraster_edge_append(r, list, &current, &head->p) < 0)
        return -1;
    return 0;
}

// One contour [first, last] of the outline into the list: the points are
// placed (the emboldened forms move each one first), then the contour is
// built from them. -1 on exhaustion of the edge store.
int glyph_contour(VectorRasteriser* r, const GlyphOutline* g, int first, int last, double w, const Placement& pl,
                  EdgeList* list, int (*build)(VectorRasteriser*, GlyphPoint*, EdgeList*))
{
    bool failed = false;
    GlyphPoint* head = load_contour(r, g, first, last, w, pl, &failed);
    return failed ? -1 : build(r, head, list);
}

int vraster_glyph_quadratic(VectorRasteriser* r, const GlyphOutline* g, int first, int last, const Placement& pl,
                            EdgeList* list)
{
    return glyph_contour(r, g, first, last, 0, pl, list, quadratic_build);
}

int vraster_glyph_quadratic_bold(VectorRasteriser* r, const GlyphOutline* g, int first, int last, double w,
                                 const Placement& pl, EdgeList* list)
{
    return glyph_contour(r, g, first, last, w, pl, list, quadratic_build);
}

int vraster_glyph_cubic(VectorRasteriser* r, const GlyphOutline* g, int first, int last, const Placement& pl,
                        EdgeList* list)
{
    return glyph_contour(r, g, first, last, 0, pl, list, cubic_build);
}

int vraster_glyph_cubic_bold(VectorRasteriser* r, const GlyphOutline* g, int first, int last, double w,
                             const Placement& pl, EdgeList* list)
{
    return glyph_contour(r, g, first, last, w, pl, list, cubic_build);
}

} // namespace

ErrorCode vraster_glyph(VectorRasteriser* r, const Vec2* origin2, const double m2[4], const Vec2* origin1,
                        const double m1[4], float embolden, i32 paint, const GlyphOutline* g, int element)
{
    if (!g || !g->elements || !g->contour_ends || !g->points || element < 0 || element >= g->element_count)
        return ERROR_INVALID_DATA;
    const GlyphElement& el = g->elements[element];
    if (el.last_contour < el.first_contour) return 0;
    // Every index is checked before anything is inserted.
    if (el.last_contour >= g->contour_count) return ERROR_INVALID_DATA;
    int start = el.first_point;
    for (int c = el.first_contour; c <= el.last_contour; c++) {
        if (g->contour_ends[c] < start || g->contour_ends[c] >= g->point_count) return ERROR_INVALID_DATA;
        start = g->contour_ends[c] + 1;
    }
    const double mats[8] = {m1[0], m1[1], m1[2], m1[3], m2[0], m2[1], m2[2], m2[3]};
    for (double m : mats)
        if (!std::isfinite(m)) return ERROR_INVALID_DATA;
    if (!std::isfinite(origin1->x) || !std::isfinite(origin1->y) || !std::isfinite(origin2->x) ||
        !std::isfinite(origin2->y))
        return ERROR_INVALID_DATA;
    if (g->cubic)
        for (int k = el.first_point; k < start; k++) {
            u8 f;
            const Vec2 p = raw_point(g, k, &f);
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return ERROR_INVALID_DATA;
        }
    const double w = std::isfinite(embolden) ? embolden : 0;
    Placement pl = {*origin1, *origin2, {m1[0], m1[1], m1[2], m1[3]}, {m2[0], m2[1], m2[2], m2[3]}};
    vraster_start_path(r, VR_NON_ZERO, 0, paint);
    start = el.first_point;
    for (int c = el.first_contour; c <= el.last_contour; c++) {
        const int last = g->contour_ends[c];
        EdgeList list = {nullptr, nullptr};
        int rc;
        if (g->cubic)
            rc = w != 0 ? vraster_glyph_cubic_bold(r, g, start, last, w, pl, &list)
                        : vraster_glyph_cubic(r, g, start, last, pl, &list);
        else
            rc = w != 0 ? vraster_glyph_quadratic_bold(r, g, start, last, w, pl, &list)
                        : vraster_glyph_quadratic(r, g, start, last, pl, &list);
        start = last + 1;
        if (rc != 0 || vraster_clip_contour(r, &list) != 0 || glyph_contour_insert(r, &list) != 0)
            return VR_ERROR_MEMORY;
    }
    return 0;
}
