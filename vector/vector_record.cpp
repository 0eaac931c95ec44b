// Vector object records.
#include "vector/vector_record.h"

#include <cstdio>
#include <cstring>

#include "document/layer.h"
#include "document/layertag.h"
#include "fileio/nev2.h"
#include "foundation/memstream.h"
#include "document/vecmodel.h"
#include "vector/vector_layer.h"

namespace {

ErrorCode put(SectorMemoryStream* ms, const void* p, u32 n) { return memstream_write(ms, p, n); }
ErrorCode put32(SectorMemoryStream* ms, u32 v) { return put(ms, &v, 4); }

ErrorCode chunk(SectorMemoryStream* ms, const char (&tag)[5], const void* data, u32 size)
{
    u8 head[8];
    tag_to_bytes(make_tag(tag), head);
    memcpy(head + 4, &size, 4);
    ErrorCode e = put(ms, head, 8);
    return e ? e : put(ms, data, size);
}

// The shape-layer switches as property text: "name=I:value" lines and a
// closing zero byte, counted in the size.
ErrorCode shape_props_text_write(SectorMemoryStream* ms, const ShapeProperties& p)
{
    char text[256];
    const int n = snprintf(text, sizeof(text), "fillcat=I:%d\nfillrule=I:%d\nlineclip=I:%d\nfillmrgf=I:%d\n",
                           p.fillcat, p.fillrule, p.lineclip, p.fillmrgf);
    return chunk(ms, "shpp", text, (u32)n + 1);
}

u32 id_of(const Shape* s) { return s ? s->id : 0; }
u32 id_of(const Path* p) { return p ? p->id : 0; }

void* first_shape(Layer* layer)
{
    const VectorLayerState* s = static_cast<const VectorLayerState*>(layer->vector_state);
    return s ? s->shapes_first : nullptr;
}
void* next_shape(void* shape) { return static_cast<Shape*>(shape)->next; }
ErrorCode write_object(SectorMemoryStream* ms, Canvas* canvas, Layer* layer, void* shape)
{
    return vector_object_write(ms, canvas, layer, static_cast<Shape*>(shape));
}

} // namespace

ErrorCode path_record_write(SectorMemoryStream* ms, const Path* path)
{
    const u32 ids[4] = {path->id, id_of(path->shape), id_of(path->layer_next), id_of(path->shape_next)};
    ErrorCode e = put(ms, ids, 16);
    return e ? e : put(ms, &path->header, sizeof(PathHeader));
}

// Committed control points (id not 0) with their bodies, then the pressure
// points of those that have any.
ErrorCode path_body_write(SectorMemoryStream* ms, const Path* path)
{
    ErrorCode e = 0;
    for (const ControlPoint* cp = static_cast<const ControlPoint*>(path->ctlpts.first); cp && !e; cp = cp->next) {
        if (!cp->id) continue;
        if (!(e = put32(ms, cp->id))) e = put(ms, &cp->body, sizeof(ControlPointBody));
    }
    if (!e) e = put32(ms, 0);
    for (const ControlPoint* cp = static_cast<const ControlPoint*>(path->ctlpts.first); cp && !e; cp = cp->next) {
        if (!cp->id || !cp->prspts.first) continue;
        e = put32(ms, cp->id);
        for (const PressurePoint* p = static_cast<const PressurePoint*>(cp->prspts.first); p && !e; p = p->next)
            if (!(e = put32(ms, p->id))) e = put(ms, &p->body, sizeof(PressurePointBody));
        if (!e) e = put32(ms, 0);
    }
    if (!e) e = put32(ms, 0);
    return e;
}

ErrorCode vector_object_write(SectorMemoryStream* ms, Canvas*, Layer* layer, Shape* shape)
{
    const ShapeProperties& p = shape->props;
    const u8* raw = reinterpret_cast<const u8*>(&p);
    const u32 ids[2] = {shape->id, id_of(shape->next)};
    ErrorCode e = put(ms, ids, 8);
    const bool shapes = layer->type == LAYER_TYPE_SHAP;
    if (shapes) {
        if (!e) e = chunk(ms, "fcol", &p.color, 8);
        if (!e) e = chunk(ms, "scol", &p.line_color, 8);
        if (!e) e = shape_props_text_write(ms, p);
    } else {
        if (!e) e = chunk(ms, "scol", &p.color, 8);
        if (!e) e = chunk(ms, "inkd", raw + 16, 24);
        u8 inko[12];
        memcpy(inko, &p.densamp, 4);
        inko[4] = p.texscr ? 1 : 0;
        inko[5] = p.v1dnprsf;
        inko[6] = p.texscr;
        inko[7] = p.pixel_snap;
        inko[8] = p.v1_tool;
        memcpy(inko + 9, p.reserved1, 3);
        if (!e) e = chunk(ms, "inko", inko, 12);
    }
    if (!e) e = chunk(ms, "symm", raw + 56, 32);
    if (!e) e = put32(ms, 0);
    for (const Path* path = static_cast<const Path*>(shape->paths.first); path && !e; path = path->shape_next) {
        if (!(e = path_record_write(ms, path))) e = path_body_write(ms, path);
    }
    if (!e) e = put32(ms, 0);
    // Shape layers: the line and bevel extensions (none are kept yet).
    if (!e && shapes) e = put32(ms, 0);
    return e ? e : memstream_get_error(ms);
}

void vector_file_services_install()
{
    nev2_services.vector_object_write = write_object;
    nev2_services.vector_first = first_shape;
    nev2_services.vector_next = next_shape;
}
