// Guide records of ruler layers: initialisation, moves.
#include "rulers/ruler_layer.h"

#include "document/canvas.h"

namespace {

void init(RulerRecord* r, u32 layer_id, u32 kind)
{
    r->owner_layer_id = layer_id;
    r->kind = kind;
    r->visible = 1;
}

u32 clamp_u(u32 v, u32 lo, u32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// The guide owns nothing beyond its record.
void ruler_free(RulerRecord*) {}

const LayerRulerServices kServices = {
    sizeof(RulerRecord),
    paper_grid_init,
    perspective_ruler_init,
    perspective_grid_init,
    symmetric_ruler_init,
    ruler_free,
    ruler_layer_offset_save,
    ruler_layer_offset_apply,
};

} // namespace

void paper_grid_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id)
{
    init(ruler, layer_id, RULER_KIND_PAPER_GRID);
}

void perspective_ruler_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id, u32 vanishing_points)
{
    init(ruler, layer_id, RULER_KIND_PERSPECTIVE);
    ruler->vanishing_points = clamp_u(vanishing_points, 1, 3);
}

void perspective_grid_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id, u32 vanishing_points)
{
    init(ruler, layer_id, RULER_KIND_PERSPECTIVE_GRID);
    ruler->vanishing_points = clamp_u(vanishing_points, 2, 3);
    for (i32& d : ruler->grid_divisions) d = 1;
}

void symmetric_ruler_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id)
{
    init(ruler, layer_id, RULER_KIND_SYMMETRIC);
    ruler->divisions = 1;
    // A new symmetric ruler sits in the middle of the canvas.
    if (canvas) {
        ruler->origin_x = ruler->origin_copy_x = canvas->width / 2.0;
        ruler->origin_y = ruler->origin_copy_y = canvas->height / 2.0;
    }
}

void symmetric_ruler_set(RulerRecord* ruler, i32 divisions, bool line_symmetry, bool pixel_boundary)
{
    ruler->divisions = divisions < 1 ? 1 : divisions > 20 ? 20 : divisions;
    ruler->line_symmetry = line_symmetry;
    ruler->pixel_boundary = pixel_boundary;
}

void ruler_layer_offset_save(Layer* layer)
{
    RulerRecord* r = layer->ruler;
    if (!r) return;
    r->move_dx = r->origin_x - layer->offset_x;
    r->move_dy = r->origin_y - layer->offset_y;
}

void ruler_layer_offset_apply(Layer* layer)
{
    RulerRecord* r = layer->ruler;
    if (!r) return;
    r->origin_x = r->origin_copy_x = layer->offset_x + r->move_dx;
    r->origin_y = r->origin_copy_y = layer->offset_y + r->move_dy;
}

void ruler_ellipse_unfitted(RulerEllipse* e)
{
    const RulerFrame frame = e->frame;
    const double ruler_angle = e->ruler_angle;
    *e = {};
    e->frame = frame;
    e->ruler_angle = ruler_angle;
    e->major = e->minor = 10.0;
}

void ruler_layer_services_install() { layer_ruler_services = &kServices; }
