// Guide records of ruler layers: initialisation, moves.
#include "rulers/ruler_layer.h"

#include <cmath>
#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "history/layerprops.h"
#include "rulers/ruler_history.h"
#include "view/viewrecord.h"

namespace {

// Sets up the guide records of ruler layers and keeps them in step with their layer, the canvas
// size and the stored settings. The two init functions here fill the common fields first, then the
// defaults of their kind; a paper grid also derives its corners and knot steps through
// paper_grid_update. The setters store clamped values and recompute nothing, so a paper grid needs
// paper_grid_update after them. Layer moves work as a pair: the offset is saved before the layer
// moves and applied afterwards.
void init(RulerRecord* r, u32 layer_id, u32 layer_type, u32 kind)
{
    r->owner_layer_id = layer_id;
    r->layer_type = layer_type;
    r->kind = kind;
    r->visible = 1;
}

// The guide owns nothing beyond its record.
void ruler_free(RulerRecord*) {}

// The entries are positional and must follow the field order of LayerRulerServices. The two
// perspective inits share a signature, as do offset save and apply, so a swapped pair would still
// compile.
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
    init(ruler, layer_id, LAYER_TYPE_NGRD, CANVAS_RULER_STRAIGHT);
    ruler->detection = 3;
    ruler->snap_mode = SnapMode_Knot;
    ruler->margin_unit = ruler->grid_unit = canvas ? canvas->format.size_unit : 0;
    for (double& c : ruler->cell_size) c = 10.0;
    for (i32& b : ruler->bold_every) b = 5;
    // Counted in bold lines, not cells: with cells of 10, bold lines fall every 50 and extra-bold
    // ones every 100.
    for (i32& b : ruler->extra_bold_every) b = 2;
    // Comes last because it divides by the cell sizes: 1000 pixels between the margins with cells
    // of 10 give a knot step of 0.01. Without a canvas it resets the frame but derives no corners
    // or steps.
    paper_grid_update(canvas, ruler);
}

void symmetric_ruler_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id)
{
    init(ruler, layer_id, LAYER_TYPE_SYMM, CANVAS_RULER_NONE);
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

void paper_grid_set(RulerRecord* ruler, const double margins[4], u8 margin_unit, const double cells[2], u8 grid_unit,
                    const i32 bold_every[2], const i32 extra_bold_every[2])
{
    for (int i = 0; i < 4; i++) {
        const double m = margins[i];
        ruler->margins[i] = m > 0.0 ? (m < 100000.0 ? m : 100000.0) : 0.0; // a NaN becomes 0
    }
    for (int i = 0; i < 2; i++) {
        const double c = cells[i];
        // A NaN fails the first comparison and becomes 0.5. The floor keeps the size positive,
        // which paper_grid_update needs as a divisor and the overlay as a line spacing.
        ruler->cell_size[i] = c > 0.5 ? (c < 100000.0 ? c : 100000.0) : 0.5;
        ruler->bold_every[i] = bold_every[i] > 0 ? bold_every[i] : 0;
        ruler->extra_bold_every[i] = extra_bold_every[i] > 0 ? extra_bold_every[i] : 0;
    }
    ruler->margin_unit = margin_unit <= 3 ? margin_unit : 0;
    ruler->grid_unit = grid_unit <= 3 ? grid_unit : 0;
}

void paper_grid_set_stored(RulerRecord* ruler, const u8* margins, u8 margin_unit, const u8* cells, u8 grid_unit,
                           const u8* bold_every, const u8* extra_bold_every)
{
    // Copied bytewise because the stored fields may be unaligned for double or i32; the values
    // then pass the same clamps as direct input.
    double m[4], c[2];
    i32 bold[2], extra[2];
    memcpy(m, margins, sizeof(m));
    memcpy(c, cells, sizeof(c));
    memcpy(bold, bold_every, sizeof(bold));
    memcpy(extra, extra_bold_every, sizeof(extra));
    paper_grid_set(ruler, m, margin_unit, c, grid_unit, bold, extra);
}

namespace {

void set_current(Canvas* canvas, RulerRecord* ruler, u32 layer_type)
{
    Layer* l = ruler ? canvas_find_layer(canvas, ruler->owner_layer_id) : nullptr;
    // The layer must point back to this very record: a copy carrying the same owner id clears the
    // slot instead of selecting the layer.
    if (l && (l->type != layer_type || l->ruler != ruler)) l = nullptr;
    canvas_set_current_ruler_layer(canvas, layer_type, l);
}

} // namespace

void paper_grid_set_current(Canvas* canvas, RulerRecord* ruler) { set_current(canvas, ruler, LAYER_TYPE_NGRD); }
void perspective_ruler_set_current(Canvas* canvas, RulerRecord* ruler) { set_current(canvas, ruler, LAYER_TYPE_PERS); }
void perspective_grid_set_current(Canvas* canvas, RulerRecord* ruler) { set_current(canvas, ruler, LAYER_TYPE_GRID); }
void symmetric_ruler_set_current(Canvas* canvas, RulerRecord* ruler) { set_current(canvas, ruler, LAYER_TYPE_SYMM); }

void ruler_layer_offset_save(Layer* layer)
{
    RulerRecord* r = layer->ruler;
    if (!r) return;
    // With the origin at 130 and the layer offset at 100 this keeps 30; an offset of 150 applied
    // later puts the origin at 180.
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

void ruler_layer_view_anchor(Canvas* canvas, Vec2* centre, double* scale)
{
    const ViewRecord* v = canvas ? canvas->active_view : nullptr;
    *centre = {0.0, 0.0};
    *scale = 1.0;
    if (!v) return;
    // The canvas point at the middle of the view's client area, on a pixel
    // centre.
    *centre = {std::floor(v->transform.snapped_x) + 0.5, std::floor(v->transform.snapped_y) + 0.5};
    if (v->transform.inv_scale > 0.0) *scale = v->transform.inv_scale;
}

void ruler_ellipse_unfitted(RulerEllipse* e)
{
    // Kept aside because the reset below clears the whole block, and the placement must survive
    // it.
    const RulerFrame frame = e->frame;
    const double ruler_angle = e->ruler_angle;
    *e = {};
    e->frame = frame;
    e->ruler_angle = ruler_angle;
    e->major = e->minor = 10.0;
}

namespace {

// A paper grid's corners and knot steps come from the canvas size: every
// paper grid is refitted to the new size, and the current one asks the
// views to draw it again.
bool paper_grid_fit(Canvas* canvas, Layer* layer)
{
    if (!layer->ruler) return false;
    paper_grid_update(canvas, layer->ruler);
    return canvas->current_rulers[0] == layer;
}

} // namespace

void ruler_layer_services_install()
{
    layer_ruler_services = &kServices;
    canvas_hooks.paper_grid_fit = paper_grid_fit;
}
