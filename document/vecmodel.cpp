// Shapes, paths, control points and pressure points: construction, freeing,
// the smoothed handles and segment lengths of a path's curve, and the
// symmetry copies of a path.
#include "document/vecmodel.h"

#include "foundation/err.h"
#include "raster/angle.h"
#include "raster/bezier.h"
#include "raster/line.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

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

namespace {

constexpr double k_near = 1e-5;

bool near_xy(Vec2 a, Vec2 b) { return std::fabs(a.x - b.x) <= k_near && std::fabs(a.y - b.y) <= k_near; }

double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }

Vec2 minus(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }

// The handles of a smooth point along the unit tangent T, balanced so that
// a side more than five times the other's length is cut back towards it
// (to sqrt(5 m L)); the shorter side keeps its length, and with one side 0
// both handles stay on the point. m = min(Lin, Lout);
//   fin = sqrt(min(5 m / Lin, 1)), fout = sqrt(min(5 m / Lout, 1)).
void handles_balanced(ControlPointBody* b, Vec2 t, double lin, double lout)
{
    const double m = lout < lin ? lout : lin;
    double fin = 0.0, fout = 0.0;
    if (m != 0.0) {
        fin = std::sqrt(std::min(5.0 * m / lin, 1.0));
        fout = std::sqrt(std::min(5.0 * m / lout, 1.0));
    }
    const double a = fin * lin, c = fout * lout;
    b->handle_in = {b->pos.x - t.x * a, b->pos.y - t.y * a};
    b->handle_out = {b->pos.x + t.x * c, b->pos.y + t.y * c};
}

// First-generation smoothing of C between P and N (their positions): the
// handles lie along N' - P', where the farther neighbour is first brought
// in to the nearer one's distance; each is a fifth of that chord.
void smooth_ver1(ControlPointBody* b, Vec2 p, Vec2 n)
{
    const Vec2 c = b->pos;
    const double f = vec2_distance(&p, &c), l = vec2_distance(&n, &c);
    if (f == 0.0) return;
    Vec2 p1 = p, n1 = n;
    if (l < f) p1 = {c.x + (p.x - c.x) * l / f, c.y + (p.y - c.y) * l / f};
    else n1 = {c.x + (n.x - c.x) * f / l, c.y + (n.y - c.y) * f / l};
    if (l == 0.0) return;
    const Vec2 v = {(n1.x - p1.x) * 0.2, (n1.y - p1.y) * 0.2};
    b->handle_in = {c.x - v.x, c.y - v.y};
    b->handle_out = {c.x + v.x, c.y + v.y};
}

// One pass of the current smoothing at C. p0, n0: the neighbours'
// positions; p1, n1: the previous pass's handles of the neighbours that
// face C (the positions themselves in pass 0).
void smooth_v2(ControlPointBody* b, Vec2 p0, Vec2 p1, Vec2 n1, Vec2 n0, int pass)
{
    const Vec2 c = b->pos;
    if (near_xy(p0, c) || near_xy(n0, c) || near_xy(p1, c) || near_xy(n1, c)) return;
    const double k = pass == 0 ? 1.0 / 3.0 : 0.5;
    const double dp = vec2_distance(&p1, &c), dn = vec2_distance(&n1, &c);
    const double e = dp / (dp + dn);
    // When the nearer neighbour's handle turns off its chord to C more than
    // the farther one's, that handle is stretched (by l, up to 30 %) for
    // the tangent's angle only, and C's handle on the far side is
    // shortened by 0.8 l.
    Vec2 pa = p1, na = n1;
    double l = 0.0;
    if (pass > 0 && !near_xy(p1, p0) && !near_xy(n1, n0)) {
        Vec2 u1, u2;
        const double w = std::fabs(cross(*vec2_direction(&u1, &p0, &p1), *vec2_direction(&u2, &p0, &c)));
        const double d = std::fabs(cross(*vec2_direction(&u1, &n0, &n1), *vec2_direction(&u2, &n0, &c)));
        const double s = (e - 0.5) * 2.0;
        if (s < 0.0 && w > d) {
            l = std::min(std::fabs(s) * (w - d) * 1.6, 0.3);
            pa = {p0.x + (1.0 + l) * (p1.x - p0.x), p0.y + (1.0 + l) * (p1.y - p0.y)};
            l = -l;
        } else if (s > 0.0 && w < d) {
            l = std::min(std::fabs(s) * (d - w) * 1.6, 0.3);
            na = {n0.x + (1.0 + l) * (n1.x - n0.x), n0.y + (1.0 + l) * (n1.y - n0.y)};
        }
    }
    // The tangent turns from the way in towards the way out by the share v
    // of the turn, v = 0.75 e + 0.25 (3 - 2e) e^2 (a half at e = 1/2), moved
    // towards a half for sharp turns.
    const double o = vec2_angle_between(&pa, &c);
    const double u = angle_diff(o, vec2_angle_between(&c, &na));
    const double v = 0.75 * e + 0.25 * (3.0 - 2.0 * e) * e * e;
    Vec2 t;
    vec2_from_angle(&t, o + u * (v + (0.5 - v) * std::fabs(u) / std::numbers::pi));
    double lout = std::fabs(dot(t, minus(n1, c))) * k, lin = std::fabs(dot(t, minus(p1, c))) * k;
    if (l < 0.0) lout = lout * (1.0 - 0.8 * std::fabs(l));
    if (l > 0.0) lin = lin * (1.0 - 0.8 * std::fabs(l));
    handles_balanced(b, t, lin, lout);
}

// One pass of the older smoothing (paths made before smooth_v2): the turn is
// shared by the distance ratio, the handles are the feet of the neighbours'
// handles on the tangent, by the pass's factor.
void smooth_v1(ControlPointBody* b, Vec2 p, Vec2 n, int pass)
{
    static constexpr double k_factor[3] = {0.398, 0.552, 0.506};
    const Vec2 c = b->pos;
    const double pb = vec2_distance(&p, &c), pc = vec2_distance(&c, &n);
    if (pb == 0.0 || pc == 0.0) return;
    const double d = vec2_angle_between(&p, &c);
    const double u = angle_diff(d, vec2_angle_between(&c, &n));
    const double r = pb / (pb + pc);
    Vec2 t;
    vec2_from_angle(&t, d + u * (r + (0.5 - r) * std::fabs(u) / std::numbers::pi));
    const Vec2 along = {c.x + t.x, c.y + t.y};
    Vec2 fp, fn;
    line_foot_point(&fp, &c, &along, &p);
    line_foot_point(&fn, &c, &along, &n);
    const double g = k_factor[pass];
    handles_balanced(b, t, g * vec2_distance(&c, &fp), g * vec2_distance(&c, &fn));
}

// Works out the handles of every smooth point of a path of at least two
// points from its neighbours, in passes; each pass reads the neighbours'
// handles of the pass before from saved_body. The ends of an open path and
// corner points keep their handles on the point.
void path_smooth(Path* path)
{
    const u8 type = path->header.curve_type;
    const int passes = type == PathType_Ver1Compati ? 1 : path->header.smooth_v2 ? 4 : 3;
    for (int pass = 0; pass < passes; pass++) {
        for (auto* cp = static_cast<ControlPoint*>(path->ctlpts.first); cp; cp = cp->next) {
            cp->saved_body.handle_in = cp->body.handle_in;
            cp->saved_body.handle_out = cp->body.handle_out;
        }
        for (auto* cp = static_cast<ControlPoint*>(path->ctlpts.first); cp; cp = cp->next) {
            const ControlPoint* prev = path_ctlpt_prev(path, cp);
            const ControlPoint* next = path_ctlpt_next(path, cp);
            if (!next) break;
            if (!prev) continue;
            ControlPointBody* b = &cp->body;
            b->handle_in = b->handle_out = b->pos;
            if (b->corner) continue;
            if (type == PathType_Ver1Compati) smooth_ver1(b, prev->body.pos, next->body.pos);
            else if (path->header.smooth_v2)
                smooth_v2(b, prev->body.pos, prev->saved_body.handle_out, next->saved_body.handle_in, next->body.pos,
                          pass);
            else smooth_v1(b, prev->saved_body.handle_out, next->saved_body.handle_in, pass);
        }
    }
}

} // namespace

void path_curve_compute(Path* path)
{
    if (!path->ctlpts.first) return;
    // Bezier paths keep the user's handles; the others are smoothed from
    // scratch each time.
    if (path->header.curve_type != PathType_CubicBezier) {
        for (auto* cp = static_cast<ControlPoint*>(path->ctlpts.first); cp; cp = cp->next)
            cp->body.handle_in = cp->body.handle_out = cp->body.pos;
        if (path->ctlpts.first != path->ctlpts.last) path_smooth(path);
    }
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
