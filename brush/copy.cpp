/*
 * Paints symmetric strokes by repeating one copy's dabs in the other sectors of a ruler. The
 * ruler's centre and angle are stored in the stroke, and each copy holds its own sector rotation
 * and mirror flag. The mapping functions combine the two, so both must be set before a sample or
 * dab is mapped. Dabs are made once for copy 0, then cloned into the other copies' pending lists.
 */
#include "brush/copy.h"

#include "foundation/err.h"
#include "foundation/mem.h"
#include "document/layer.h"
#include "document/ruler_guide.h"

#include <cmath>
#include <cstring>
#include <numbers>

StrokeCopy* stroke_copy_new()
{
    // Zeroed memory leaves buffer slots not yet reached null if the clean-up below runs midway.
    StrokeCopy* copy = (StrokeCopy*)mem_alloc_zero(sizeof(StrokeCopy));
    if (!copy) err_abort();
    for (void*& buffer : copy->work_buffers) {
        buffer = mem_alloc_zero(STROKE_COPY_WORK_BUFFER_SIZE);
        if (!buffer) {
            stroke_copy_free(&copy);
            err_abort();
        }
    }
    return copy;
}

// Releases both dab lists and the work buffers with the copy. The caller's pointer is cleared, so
// a second call returns early.
void stroke_copy_free(StrokeCopy** var)
{
    StrokeCopy* copy = *var;
    if (!copy) return;
    *var = nullptr;
    dab_list_clear(&copy->pending);
    dab_list_clear(&copy->spine);
    for (void* buffer : copy->work_buffers) mem_free(buffer);
    mem_free(copy);
}

u32 stroke_copy_count(i32 divisions, bool line_symmetry)
{
    u32 n = divisions < 1 ? 1u : (u32)divisions;
    // Capping before the doubling keeps a huge division count from wrapping. For example, 5
    // divisions with line symmetry ask for 10 copies, then the cap applies again.
    if (n > STROKE_COPY_MAX) n = STROKE_COPY_MAX;
    if (line_symmetry) n *= 2;
    return n > STROKE_COPY_MAX ? STROKE_COPY_MAX : n;
}

void stroke_symmetry_from_ruler(BrushStroke* stroke, const RulerRecord* ruler)
{
    // Without a symmetric ruler the stroke has one copy, and its centre and rotation fields stay
    // as they were.
    if (!ruler || ruler->layer_type != LAYER_TYPE_SYMM) {
        stroke->symmetric = 0;
        stroke->copy_count = 1;
        return;
    }
    stroke->symmetric = 1;
    stroke->sym_cx = ruler->origin_x;
    stroke->sym_cy = ruler->origin_y;
    // The negated angle turns canvas vectors into the ruler's frame, where mirroring is just a
    // sign change of one axis.
    stroke->sym_c0 = cos(-ruler->angle);
    stroke->sym_s0 = sin(-ruler->angle);
    stroke->sym_angle = ruler->angle;
    stroke->sym_divisions = ruler->divisions;
    stroke->sym_line = ruler->line_symmetry;
    stroke->copy_count = stroke_copy_count(ruler->divisions, ruler->line_symmetry);
}

void copy_transform_set(CopyTransform* t, u32 n, u32 i, double theta, bool line)
{
    if (n < 1) n = 1;
    u32 k = i, sectors = n;
    t->mirror = 0;
    if (line) {
        t->mirror = (u8)(i & 1);
        // Odd copies are mirrored, and each sector angle is shared by a mirrored and a plain copy.
        // With n = 6, copies 0 to 5 get k = 0, 1, 1, 2, 2, 0 over three sectors.
        k = ((i + 1) % n) / 2;
        sectors = n / 2 ? n / 2 : 1;
    }
    t->scale = t->mirror ? -1.0 : 1.0;
    // When theta equals the ruler angle, copy 0 undoes the turn into the ruler's frame and maps
    // every point to itself.
    const double phi = (double)k / sectors * 2 * std::numbers::pi + theta;
    const double c = cos(phi), s = sin(phi);
    t->cos = c;
    t->sin = s;
    // The pixel-grid mapping rounds towards the side the sector's x axis
    // points to, so that every sector covers the pixels its mirror covers.
    const u8 m = t->mirror;
    if (fabs(c) == fabs(s)) {
        t->round_x = (u8)((c >= 0) ^ m);
        t->round_y = (u8)((s >= 0) ^ m);
    } else if (fabs(c) > fabs(s)) {
        t->round_x = (u8)((c < 0) ^ m);
        t->round_y = (u8)(c > 0);
    } else {
        t->round_x = (u8)(s < 0);
        t->round_y = (u8)((s < 0) ^ m);
    }
}

// u = (c0 dx - s0 dy) scale, v = s0 dx + c0 dy; out = (u cos - v sin, v cos + u sin).
void copy_map_vector(const BrushStroke* stroke, const CopyTransform* t, Vec2* v)
{
    const double dx = v->x, dy = v->y;
    const double u = (stroke->sym_c0 * dx - stroke->sym_s0 * dy) * t->scale;
    const double w = stroke->sym_s0 * dx + stroke->sym_c0 * dy;
    v->x = u * t->cos - w * t->sin;
    v->y = w * t->cos + u * t->sin;
}

void copy_map_point(const BrushStroke* stroke, const CopyTransform* t, Vec2* p)
{
    Vec2 d = {p->x - stroke->sym_cx, p->y - stroke->sym_cy};
    copy_map_vector(stroke, t, &d);
    p->x = d.x + stroke->sym_cx;
    p->y = d.y + stroke->sym_cy;
}

void copy_map_angle(const BrushStroke* stroke, const CopyTransform* t, double* angle)
{
    // Mapping a unit vector handles rotation and mirroring alike; the result lies between -pi and
    // pi.
    Vec2 v = {cos(*angle), sin(*angle)};
    copy_map_vector(stroke, t, &v);
    *angle = atan2(v.y, v.x);
}

void sample_to_copy(BrushStroke* stroke, StrokeCopy* copy, StrokeSample* s)
{
    Vec2 p = {s->x, s->y};
    copy_map_point(stroke, &copy->shape.xform, &p);
    s->x = p.x;
    s->y = p.y;
    copy_map_angle(stroke, &copy->shape.xform, &s->azimuth);
}

void step_replicate(BrushStroke* stroke, StrokeCopy* copy)
{
    StrokeCopy* first = stroke->copies[0];
    // Skip the dabs this copy already took.
    DabNode* src = first->pending.first;
    // Both lists run in the same order, so one step per dab already held finds the first new one.
    // Copy 0 itself reaches the end and adds nothing.
    for (DabNode* own = copy->pending.first; own && src; own = own->pending_next) src = src->pending_next;
    const CopyTransform* t = &copy->shape.xform;
    for (; src; src = src->pending_next) {
        DabNode* dab = dab_node_alloc();
        memcpy(dab, src, sizeof(DabNode));
        // The copied links still point into the first copy's lists and must be cleared before
        // appending.
        dab->pending_next = dab->pending_prev = dab->batch_next = dab->secondary_next = dab->ring_next = nullptr;
        Vec2 p = {dab->centre_x, dab->centre_y};
        copy_map_point(stroke, t, &p);
        dab->centre_x = (float)p.x;
        dab->centre_y = (float)p.y;
        double a = dab->azimuth, b = dab->angle, c = dab->direction;
        copy_map_angle(stroke, t, &a);
        copy_map_angle(stroke, t, &b);
        copy_map_angle(stroke, t, &c);
        dab->azimuth = (float)a;
        dab->angle = (float)b;
        dab->direction = (float)c;
        const double r = dab->set_d.outer;
        // The copied bounds describe the source dab's place, so they are rebuilt around the mapped
        // centre.
        dab->bounds = {dab_floor(p.x - r), dab_floor(p.y - r), dab_ceil(p.x + r), dab_ceil(p.y + r)};
        dab_list_append(&copy->pending, dab);
    }
}

void copy_pixel_grid_point(Vec2* out, const BrushStroke* stroke, const CopyTransform* t, const Vec2* p, double a,
                           double b)
{
    if (!stroke->symmetric) {
        *out = {(floor(a * p->x) + b) / a, (floor(a * p->y) + b) / a};
        return;
    }
    const double gx = (p->x - stroke->sym_cx) * a, gy = (p->y - stroke->sym_cy) * a;
    out->x = stroke->sym_cx + (t->round_x ? ceil(gx) - b : floor(gx) + b) / a;
    // The grid is anchored at the symmetry centre. With a = 1 and b = 0.5, an offset of 2.3 gives
    // 2.5 either way, but exactly 2 gives 2.5 by floor and 1.5 by ceil, so the flags decide points
    // on cell edges.
    out->y = stroke->sym_cy + (t->round_y ? ceil(gy) - b : floor(gy) + b) / a;
}
