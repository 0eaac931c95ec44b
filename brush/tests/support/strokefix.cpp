/*
 * Builds a stroke by hand, with no tool record or canvas, and gives every copy the straight step
 * and spacing walk hooks. Tests feed it samples and read back the centres of the dabs still
 * pending on a copy.
 */
#include "brush/tests/support/strokefix.h"

TestStroke::TestStroke(double size, u32 copy_count)
{
    BrushStroke* s = &stroke;
    s->size = size;
    s->density = 1.0;
    s->softness = 0.0;
    s->view_zoom = 1.0;
    s->display_scale = 1.0;
    s->gate_distance = 3.0;
    s->curves = {1, 1, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0};
    // Round Pencil, edge profile 0: smoothing 16, b 1.5, edge value 1,
    // spacing 0.9 x 0.1041666666666 + 0.03125, spacing factor 0.125.
    const double a = 16.0;
    s->inv_smoothing = 1.0 / a;
    // With a = 16 the three values are 0.0625, 30 and 16/15.
    s->smoothing_span = (a - 1.0) * 2.0;
    s->smoothing_norm = 1.0 / (1.0 - 1.0 / a);
    s->shape_b = 1.5;
    s->edge_value = 1.0;
    // Comes to about 0.125, the same as the spacing factor below.
    s->spacing_min = 0.9 * 0.1041666666666 + 0.03125;
    s->spacing_factor = 0.125;
    s->tool_kind = s->effective_kind = KIND_PENCIL;
    s->dab_emit = plain_dab_emit;
    s->copy_count = copy_count;
    // Points into this object, as each copy's stroke pointer does, so a TestStroke must stay where
    // it was built.
    s->copies = copies;
    for (u32 i = 0; i < copy_count; i++) {
        StrokeCopy* c = copies[i] = stroke_copy_new();
        c->stroke = s;
        c->index = i;
        c->shape.size = size;
        c->step_hook = step_straight;
        c->walk_hook = walk_spacing;
        c->shape.xform = {1.0, 0.0, 1.0, 0, 0, 0};
    }
}

TestStroke::~TestStroke()
{
    for (StrokeCopy*& c : copies) stroke_copy_free(&c);
}

StrokeSample test_sample(double x, double y, double pressure)
{
    return {x, y, pressure, pressure, pressure, 0.0, 0.0, 0.0};
}

std::vector<Vec2> pending_centres(const StrokeCopy* copy)
{
    std::vector<Vec2> out;
    for (const DabNode* d = copy->pending.first; d; d = d->pending_next) out.push_back({d->centre_x, d->centre_y});
    return out;
}
