// The rulers' side of the layer operations' history.
#include "rulers/ruler_history.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "document/canvas.h"
#include "document/layer.h"
#include "foundation/memstream.h"
#include "history/history.h"
#include "history/layerprops.h"
#include "rulers/ruler_layer.h"

namespace {

// Head of a stored record.
struct RulerPayloadHead {
    u32 kind;
    u32 size;
};

// Records stored before the canvas-ruler fields were added end where the
// ellipse begins; the reader fills the rest as a record without an ellipse.
constexpr u32 kRecordSizeBeforeEllipse = (u32)offsetof(RulerRecord, ellipse);

// An ellipse whose numbers could not come from a fit (not finite, radii not
// positive) is stored as no ellipse: strokes must never follow it.
void ellipse_sanitise(RulerEllipse* e)
{
    const double v[] = {e->frame.ox, e->frame.oy, e->frame.cos, e->frame.sin, e->cx,    e->cy,
                        e->ax,       e->ay,       e->ruler_angle, e->major,    e->minor, e->angle};
    bool ok = true;
    for (double x : v) ok = ok && std::isfinite(x);
    if (!ok) {
        e->frame = {0.0, 0.0, 1.0, 0.0};
        e->ruler_angle = 0.0;
    }
    if (!ok || !(e->major > 0.0) || !(e->minor > 0.0)) {
        ruler_ellipse_unfitted(e);
        return;
    }
    e->valid = e->valid != 0;
}

u32 kind_of_layer_type(u32 type)
{
    switch (type) {
    case LAYER_TYPE_NGRD: return RULER_KIND_PAPER_GRID;
    case LAYER_TYPE_PERS: return RULER_KIND_PERSPECTIVE;
    case LAYER_TYPE_GRID: return RULER_KIND_PERSPECTIVE_GRID;
    case LAYER_TYPE_SYMM: return RULER_KIND_SYMMETRIC;
    default: return RULER_KIND_NONE;
    }
}

void follow_origin(RulerRecord* r)
{
    r->origin_copy_x = r->origin_x;
    r->origin_copy_y = r->origin_y;
}

u32 variant(const RulerRecord* r) { return r->vanishing_points; }
void set_owner(RulerRecord* r, u32 id) { r->owner_layer_id = id; }
void get_visibility(const RulerRecord* r, u8* type, u8* visible)
{
    *type = (u8)r->kind;
    *visible = r->visible;
}
void set_visibility(RulerRecord* r, u8 type, u8 visible)
{
    r->kind = type;
    r->visible = visible;
}

int layer_write(SectorMemoryStream* out, const RulerRecord* r, u32) { return ruler_record_write(out, r); }

// A record of a ruler layer must be of the layer's kind; the load form of
// recovery points is the same record.
int layer_read(SectorMemoryStream* in, RulerRecord* r, u32 layer_type, bool)
{
    RulerRecord tmp;
    if (ruler_record_read(in, &tmp)) return -1;
    if (tmp.kind != kind_of_layer_type(layer_type)) return -1;
    *r = tmp;
    return 0;
}

int canvas_ruler_chunk_write(SectorMemoryStream* out, const RulerRecord* r, u32) { return ruler_record_write(out, r); }
int canvas_ruler_chunk_read(SectorMemoryStream* in, RulerRecord* r) { return ruler_record_read(in, r); }

void update(Canvas* canvas, RulerRecord* r, u32 layer_type)
{
    switch (layer_type) {
    case LAYER_TYPE_NGRD: paper_grid_update(canvas, r); break;
    case LAYER_TYPE_PERS: perspective_ruler_update(canvas, r); break;
    case LAYER_TYPE_GRID: perspective_grid_update(canvas, r); break;
    case LAYER_TYPE_SYMM: symmetric_ruler_update(canvas, r); break;
    }
}

void grid_set(RulerRecord* r, const HistoryAction* a)
{
    i32 n[3];
    memcpy(n, a->fields.rulerprops.nts, sizeof(n));
    perspective_grid_set(r, n[0], n[1], n[2]);
}

void symmetry_set(RulerRecord* r, const HistoryAction* a)
{
    const auto& p = a->fields.rulerprops;
    symmetric_ruler_set(r, (i32)p.divcnt, p.linsymf != 0, p.pxbndf != 0);
}

const LayerOpRulerServices kServices = {
    variant,
    set_owner,
    get_visibility,
    set_visibility,
    layer_write,
    layer_read,
    canvas_ruler_chunk_write,
    canvas_ruler_chunk_read,
    update,
    canvas_ruler_rebuild,
    nullptr, // paper grid settings: the record has no paper grid fields yet
    grid_set,
    symmetry_set,
};

} // namespace

void paper_grid_update(Canvas*, RulerRecord* ruler) { follow_origin(ruler); }
void perspective_ruler_update(Canvas*, RulerRecord* ruler) { follow_origin(ruler); }
void perspective_grid_update(Canvas*, RulerRecord* ruler) { follow_origin(ruler); }
void symmetric_ruler_update(Canvas*, RulerRecord* ruler) { follow_origin(ruler); }

void perspective_grid_set(RulerRecord* ruler, i32 x, i32 y, i32 z)
{
    const i32 n[3] = {x, y, z};
    for (int k = 0; k < 3; k++) ruler->grid_divisions[k] = n[k] < 1 ? 1 : n[k] > 100 ? 100 : n[k];
}

int ruler_record_write(SectorMemoryStream* out, const RulerRecord* ruler)
{
    const RulerPayloadHead head = {ruler->kind, (u32)sizeof(RulerRecord)};
    if (memstream_write(out, &head, sizeof(head)) || memstream_write(out, ruler, sizeof(RulerRecord))) return -1;
    return 0;
}

int ruler_record_read(SectorMemoryStream* in, RulerRecord* ruler)
{
    RulerPayloadHead head;
    RulerRecord r;
    memset(&r, 0, sizeof(r));
    if (memstream_read(in, &head, sizeof(head)) ||
        (head.size != sizeof(RulerRecord) && head.size != kRecordSizeBeforeEllipse) ||
        memstream_read(in, &r, head.size) || r.kind != head.kind || r.kind > CANVAS_RULER_VANISHING)
        return -1;
    if (head.size == kRecordSizeBeforeEllipse) ruler_ellipse_unfitted(&r.ellipse);
    // Whatever the bytes held, the counts and flags stay in their ranges.
    ellipse_sanitise(&r.ellipse);
    r.snap = r.snap != 0;
    if (r.vanishing_points > 3) r.vanishing_points = 3;
    if (r.kind == RULER_KIND_SYMMETRIC) symmetric_ruler_set(&r, r.divisions, r.line_symmetry != 0, r.pixel_boundary != 0);
    if (r.kind == RULER_KIND_PERSPECTIVE_GRID)
        perspective_grid_set(&r, r.grid_divisions[0], r.grid_divisions[1], r.grid_divisions[2]);
    r.visible = r.visible != 0;
    *ruler = r;
    return 0;
}

// Only the canvas's own ruler applies so far: the active record, which
// strokes take their snapshot from, is a copy of it.
void canvas_ruler_rebuild(Canvas* canvas)
{
    RulerRecord* own = canvas->canvas_rulers[CANVAS_RULER_SLOT_OWN];
    RulerRecord* active = canvas->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
    if (own && active && own != active) *active = *own;
}

void ruler_history_services_install() { layerop_ruler_services = &kServices; }
