// Shapes, paths, control points and pressure points: construction, freeing,
// segment lengths and the symmetry copies of a path.
#include "document/vecmodel.h"

#include "foundation/err.h"
#include "raster/angle.h"
#include "raster/bezier.h"

#include <cmath>
#include <cstring>

u32 vector_id_take(u32* last, u32 count, VectorIdKind kind)
{
    if (count && *last < VECTOR_ID_LIMIT && count <= VECTOR_ID_LIMIT - *last) {
        const u32 first = *last + 1;
        *last += count;
        return first;
    }
    static const wchar_t* const k_exhausted[] = {L"Shape ID is exhausted.", L"Path ID is exhausted.",
                                                 L"Control point ID is exhausted.", L"Pressure point ID is exhausted."};
    if (count) err_app(ERRCAT_INCOHERENT, L"%s", k_exhausted[kind <= VECTOR_ID_PRSPT ? kind : VECTOR_ID_SHAPE]);
    return 0;
}

u32 path_new_ctlpt_id(Path* path) { return vector_id_take(&path->last_ctlpt_id, 1, VECTOR_ID_CTLPT); }

u32 ctlpt_new_prspt_id(ControlPoint* cp) { return vector_id_take(&cp->last_prspt_id, 1, VECTOR_ID_PRSPT); }

Shape* shape_alloc() { return static_cast<Shape*>(mem_alloc_zero(sizeof(Shape))); }

Shape* shape_new(u32 id, const ShapeProperties* props)
{
    Shape* s = shape_alloc();
    if (!s) return nullptr;
    s->id = id;
    if (props) s->props = *props;
    return s;
}

void shape_free(Shape* shape)
{
    if (!shape) return;
    while (shape->paths.first) {
        Path* p = static_cast<Path*>(shape->paths.first);
        ShapePathOps::remove(&shape->paths, p);
        if (p->floating_ctlpt && p->floating_ctlpt != p->ctlpts.last) ctlpt_free(p->floating_ctlpt);
        path_free(p);
    }
    mem_free(shape);
}

Path* path_new_empty(u8 curve_type)
{
    Path* p = static_cast<Path*>(mem_alloc_zero(sizeof(Path)));
    if (!p) return nullptr;
    p->header.curve_type = curve_type;
    p->header.smooth_v2 = curve_type == PathType_Normal ? 1 : 0;
    return p;
}

void shape_add_path(Shape* shape, Path* path)
{
    path->shape = shape;
    ShapePathOps::append(&shape->paths, path);
}

namespace {

void ctlpt_list_free(ListHead* list)
{
    while (list->first) ctlpt_free(static_cast<ControlPoint*>(CtlptOps::remove(list, list->first)));
}

void path_copies_free(Path* path)
{
    while (path->copies.first) {
        Path* c = static_cast<Path*>(ShapePathOps::remove(&path->copies, path->copies.first));
        ctlpt_list_free(&c->ctlpts);
        mem_free(c);
    }
}

} // namespace

void path_free(Path* path)
{
    if (!path) return;
    path_copies_free(path);
    ctlpt_list_free(&path->ctlpts);
    mem_free_opt(path->line_props);
    mem_free(path);
}

ControlPoint* ctlpt_new(u32 id, const ControlPointBody* body)
{
    auto* cp = static_cast<ControlPoint*>(mem_alloc_zero(sizeof(ControlPoint)));
    if (!cp) return nullptr;
    cp->id = id;
    cp->body = *body;
    cp->width_handle_in = cp->width_handle_out = body->width;
    return cp;
}

ControlPoint* path_add_ctlpt_at(Path* path, ControlPoint* before, const Vec2* position, double width, double density)
{
    ControlPointBody b = {};
    b.pos = b.handle_in = b.handle_out = *position;
    b.width = (float)width;
    b.density = (float)density;
    const u32 id = path_new_ctlpt_id(path);
    ControlPoint* cp = id ? ctlpt_new(id, &b) : nullptr;
    if (!cp) return nullptr;
    CtlptOps::insert_before(&path->ctlpts, before, cp);
    return cp;
}

void ctlpt_free(ControlPoint* cp)
{
    if (!cp) return;
    while (cp->prspts.first) mem_free(PrsptOps::remove(&cp->prspts, cp->prspts.first));
    mem_free_opt(cp->bevel);
    mem_free(cp);
}

LineProperties* path_line_props(Path* path)
{
    if (!path->line_props) {
        auto* l = static_cast<LineProperties*>(mem_alloc_zero(sizeof(LineProperties)));
        if (!l) return nullptr;
        l->linewd = 1.0f;
        l->linemit = 1000.0f;
        l->bevelrnd = 100;
        path->line_props = l;
    }
    return path->line_props;
}

BevelProperties* ctlpt_bevel(ControlPoint* cp)
{
    if (!cp->bevel) {
        auto* b = static_cast<BevelProperties*>(mem_alloc_zero(sizeof(BevelProperties)));
        if (!b) return nullptr;
        b->bevelrnd = 100;
        cp->bevel = b;
    }
    return cp->bevel;
}

PressurePoint* ctlpt_add_prspt_at(ControlPoint* cp, double t, double width, double density)
{
    const u32 id = ctlpt_new_prspt_id(cp);
    auto* p = id ? static_cast<PressurePoint*>(mem_alloc_zero(sizeof(PressurePoint))) : nullptr;
    if (!p) return nullptr;
    p->id = id;
    p->body.t = t;
    p->body.width = (float)width;
    p->body.density = (float)density;
    p->width_handle_in = p->width_handle_out = (float)width;
    PressurePoint* before = static_cast<PressurePoint*>(cp->prspts.first);
    while (before && before->body.t <= t) before = before->next;
    PrsptOps::insert_before(&cp->prspts, before, p);
    return p;
}

void path_curve_compute(Path* path)
{
    for (auto* cp = static_cast<ControlPoint*>(path->ctlpts.first); cp; cp = cp->next) {
        ControlPoint* n = path_ctlpt_next(path, cp);
        cp->segment_length = 0.0;
        if (n) {
            const CubicBezier c = {{cp->body.pos, cp->body.handle_out, n->body.handle_in, n->body.pos}};
            cp->segment_length = bezier_length(&c);
        }
        for (auto* p = static_cast<PressurePoint*>(cp->prspts.first); p; p = p->next)
            p->arc_pos = p->body.t * cp->segment_length;
    }
}

namespace {

// Copies p to out when it lies at least 2^-31 from ref in x or y.
bool point_differs(Vec2 p, Vec2 ref, Vec2* out)
{
    constexpr double k_min = 4.656612875245797e-10;
    if (std::fabs(p.x - ref.x) < k_min && std::fabs(p.y - ref.y) < k_min) return false;
    *out = p;
    return true;
}

} // namespace

double ctlpt_direction(const ControlPoint* cp)
{
    const Vec2 c = cp->body.pos;
    Vec2 before = {}, after = {};
    bool has_before = point_differs(cp->body.handle_in, c, &before);
    for (const ControlPoint* p = cp->prev; p && !has_before; p = p->prev)
        has_before = point_differs(p->body.handle_out, c, &before) || point_differs(p->body.pos, c, &before) ||
                     point_differs(p->body.handle_in, c, &before);
    bool has_after = point_differs(cp->body.handle_out, c, &after);
    for (const ControlPoint* p = cp->next; p && !has_after; p = p->next)
        has_after = point_differs(p->body.handle_in, c, &after) || point_differs(p->body.pos, c, &after) ||
                    point_differs(p->body.handle_out, c, &after);
    if (has_before) {
        const double b = vec2_angle_between(&before, &c);
        return has_after ? b + angle_diff(b, vec2_angle_between(&c, &after)) / 2 : b;
    }
    return has_after ? vec2_angle_between(&c, &after) : 0.0;
}

namespace {

// Maps a point of the source path into copy space: about the symmetry
// centre D (in path coordinates), by minus the axis angle, mirrored, by the
// copy's angle.
struct CopyMap {
    double dx, dy;
    double c1, s1; // minus the axis angle
    double c2, s2; // the copy's angle
    bool mirror;

    Vec2 vector(Vec2 v) const
    {
        double x = v.x * c1 - v.y * s1, y = v.x * s1 + v.y * c1;
        if (mirror) x = -x;
        return {x * c2 - y * s2, x * s2 + y * c2};
    }
    Vec2 point(Vec2 p) const
    {
        const Vec2 v = vector({p.x - dx, p.y - dy});
        return {dx + v.x, dy + v.y};
    }
};

// Makes `copy` the image of `src` under the map; false when memory runs out.
bool copy_make(Path* copy, const Path* src, const CopyMap& m)
{
    copy->id = src->id;
    copy->header = src->header;
    copy->last_ctlpt_id = src->last_ctlpt_id;
    copy->shape = src->shape;
    ctlpt_list_free(&copy->ctlpts);
    for (auto* s = static_cast<const ControlPoint*>(src->ctlpts.first); s; s = s->next) {
        ControlPointBody b = s->body;
        b.pos = m.point(s->body.pos);
        b.handle_in = m.point(s->body.handle_in);
        b.handle_out = m.point(s->body.handle_out);
        b.selected = b.curve_selected = 0;
        ControlPoint* cp = ctlpt_new(s->id, &b);
        if (!cp) return false;
        CtlptOps::append(&copy->ctlpts, cp);
        cp->last_prspt_id = s->last_prspt_id;
        cp->segment_length = s->segment_length;
        cp->width_handle_in = s->width_handle_in;
        cp->width_handle_out = s->width_handle_out;
        for (auto* sp = static_cast<const PressurePoint*>(s->prspts.first); sp; sp = sp->next) {
            auto* p = static_cast<PressurePoint*>(mem_alloc_zero(sizeof(PressurePoint)));
            if (!p) return false;
            p->id = sp->id;
            p->body = sp->body;
            p->pos = m.point(sp->pos);
            p->tangent = m.vector(sp->tangent);
            p->arc_pos = sp->arc_pos;
            p->width_handle_in = sp->width_handle_in;
            p->width_handle_out = sp->width_handle_out;
            PrsptOps::append(&cp->prspts, p);
        }
    }
    return true;
}

} // namespace

i32 shape_symmetry_total(const ShapeProperties* props)
{
    const i32 n = props->symm_count;
    if (n <= 0) return 0;
    if (props->symm_mirror) return 2 * (n < VECTOR_SYMMETRY_MAX / 2 ? n : VECTOR_SYMMETRY_MAX / 2);
    return n < VECTOR_SYMMETRY_MAX ? n : VECTOR_SYMMETRY_MAX;
}

int path_symmetry_copies(Path* path)
{
    const Shape* s = path->shape;
    const i32 total = s ? shape_symmetry_total(&s->props) : 0;
    const i32 n = s && s->props.symm_mirror ? total / 2 : total;
    Path* cursor = static_cast<Path*>(path->copies.first);
    int result = 0;
    if (n > 0) {
        const double a = s->props.symm_angle;
        const double step = 6.283185307179586 / n;
        CopyMap m = {};
        m.dx = s->props.symm_x - path->header.origin_x;
        m.dy = s->props.symm_y - path->header.origin_y;
        m.c1 = cos(-a);
        m.s1 = sin(-a);
        auto make = [&](double angle, bool mirror) {
            if (result) return;
            Path* c = cursor;
            if (c) {
                cursor = c->shape_next;
            } else {
                c = static_cast<Path*>(mem_alloc_zero(sizeof(Path)));
                if (!c) {
                    result = -1;
                    return;
                }
                ShapePathOps::append(&path->copies, c);
            }
            m.c2 = cos(angle);
            m.s2 = sin(angle);
            m.mirror = mirror;
            if (!copy_make(c, path, m)) result = -1;
        };
        double c = a + step;
        const bool mirrored = s->props.symm_mirror != 0;
        for (i32 i = 1; i < n; i++) {
            if (mirrored) make(c, true);
            make(c, false);
            c += step;
        }
        if (mirrored) make(c, true);
    }
    // Copies beyond the ones made are stale.
    while (cursor) {
        Path* next = cursor->shape_next;
        ShapePathOps::remove(&path->copies, cursor);
        ctlpt_list_free(&cursor->ctlpts);
        mem_free(cursor);
        cursor = next;
    }
    return result;
}
