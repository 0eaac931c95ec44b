// Vector object records.
#include "vector/vector_record.h"

#include "vector/vector_compose.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "document/layer.h"
#include "document/layertag.h"
#include "fileio/nev2.h"
#include "foundation/memstream.h"
#include "document/vecmodel.h"
#include "vector/v1stroke.h"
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

// Property texts: one "name=I:value" line per integer field and one
// "name=F:bits" line per float field (its bits as an unsigned decimal), then
// a zero byte that the chunk's size counts.
struct TextKey {
    const char* name;
    char kind; // 'I' an 8-bit field, 'F' a float
    size_t offset;
};
constexpr TextKey k_shape_keys[] = {{"fillcat", 'I', offsetof(ShapeProperties, fillcat)},
                                    {"fillrule", 'I', offsetof(ShapeProperties, fillrule)},
                                    {"lineclip", 'I', offsetof(ShapeProperties, lineclip)},
                                    {"fillmrgf", 'I', offsetof(ShapeProperties, fillmrgf)}};
constexpr TextKey k_line_keys[] = {{"linecat", 'I', offsetof(LineProperties, linecat)},
                                   {"linecap", 'I', offsetof(LineProperties, linecap)},
                                   {"linejoin", 'I', offsetof(LineProperties, linejoin)},
                                   {"linewd", 'F', offsetof(LineProperties, linewd)},
                                   {"linemit", 'F', offsetof(LineProperties, linemit)},
                                   {"bevellen", 'F', offsetof(LineProperties, bevellen)},
                                   {"bevelrnd", 'I', offsetof(LineProperties, bevelrnd)}};
constexpr TextKey k_bevel_keys[] = {{"bevellen", 'F', offsetof(BevelProperties, bevellen)},
                                    {"bevelrnd", 'I', offsetof(BevelProperties, bevelrnd)}};
constexpr u32 k_text_max = 4096;

// The chunk: the id words, then the block's text.
template <size_t N>
ErrorCode text_chunk(SectorMemoryStream* ms, const char (&tag)[5], const u32* ids, u32 id_count, const TextKey (&keys)[N],
                     const void* block)
{
    char text[k_text_max];
    u32 n = id_count * 4;
    if (n) memcpy(text, ids, n);
    const u8* raw = static_cast<const u8*>(block);
    for (const TextKey& k : keys) {
        int w;
        if (k.kind == 'F') {
            u32 bits;
            memcpy(&bits, raw + k.offset, 4);
            w = snprintf(text + n, k_text_max - n, "%s=F:%u\n", k.name, bits);
        } else {
            w = snprintf(text + n, k_text_max - n, "%s=I:%d\n", k.name, (int)raw[k.offset]);
        }
        if (w < 0 || (u32)w >= k_text_max - n) return 0; // cannot happen with these tables; write nothing
        n += (u32)w;
    }
    text[n++] = 0;
    return chunk(ms, tag, text, n);
}

// The fields of the keys found in the text; an unknown line, a value of
// the wrong kind and a float that is not finite leave the block as it is.
template <size_t N> void text_parse(const char* text, u32 size, const TextKey (&keys)[N], void* block)
{
    u8* raw = static_cast<u8*>(block);
    const std::string t(text, strnlen(text, size < k_text_max - 1 ? size : k_text_max - 1));
    for (size_t at = 0; at < t.size();) {
        size_t end = t.find('\n', at);
        if (end == std::string::npos) end = t.size();
        const std::string line = t.substr(at, end - at);
        at = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq + 3 > line.size() || line[eq + 2] != ':') continue;
        const char* value = line.c_str() + eq + 3;
        for (const TextKey& k : keys) {
            if (line.compare(0, eq, k.name) != 0 || strlen(k.name) != eq || line[eq + 1] != k.kind) continue;
            if (k.kind == 'I') {
                raw[k.offset] = (u8)strtoll(value, nullptr, 10);
            } else {
                const u32 bits = (u32)strtoul(value, nullptr, 10);
                float f;
                memcpy(&f, &bits, 4);
                if (std::isfinite(f)) memcpy(raw + k.offset, &f, 4);
            }
        }
    }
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
        if (!e) e = text_chunk(ms, "shpp", nullptr, 0, k_shape_keys, &p);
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
    // Shape layers: each path's outline, then its points' own bevels.
    for (const Path* path = static_cast<const Path*>(shape->paths.first); shapes && path && !e; path = path->shape_next) {
        if (path->line_props) e = text_chunk(ms, "xspd", &path->id, 1, k_line_keys, path->line_props);
        for (const ControlPoint* cp = static_cast<const ControlPoint*>(path->ctlpts.first); cp && !e; cp = cp->next) {
            if (!cp->id || !cp->bevel) continue;
            const u32 ids[2] = {path->id, cp->id};
            e = text_chunk(ms, "xcpd", ids, 2, k_bevel_keys, cp->bevel);
        }
    }
    if (!e && shapes) e = put32(ms, 0);
    return e ? e : memstream_get_error(ms);
}

namespace {

// A record being read: every read inside the record's bytes, sticky error.
struct In {
    SectorMemoryStream* ms;
    ErrorCode e;
    bool get(void* p, u32 n)
    {
        if (!e) e = memstream_read(ms, p, n);
        return !e;
    }
    u32 u()
    {
        u32 v = 0;
        get(&v, 4);
        return v;
    }
};

constexpr ErrorCode kBroken = 0xE002003Du;

ErrorCode props_read(In& in, ShapeProperties* p, bool shapes)
{
    u8* raw = reinterpret_cast<u8*>(p);
    for (;;) {
        const u32 tag = in.u();
        if (in.e || !tag) break;
        const u32 size = in.u();
        u64 left = 0;
        if (!in.e && (in.e = memstream_remaining(in.ms, &left))) break;
        if (size > left) return kBroken;
        std::vector<u8> d(size + 1, 0);
        if (size && !in.get(d.data(), size)) break;
        u8 tb[4];
        memcpy(tb, &tag, 4);
        const u32 t = tag_from_bytes(tb);
        if (t == make_tag("fcol") && size >= 8) memcpy(&p->color, d.data(), 8);
        else if (t == make_tag("scol") && size >= 8) memcpy(shapes ? &p->line_color : &p->color, d.data(), 8);
        else if (t == make_tag("inkd") && size >= 24) memcpy(raw + 16, d.data(), 24);
        else if (t == make_tag("inko") && size >= 12) {
            memcpy(&p->densamp, d.data(), 4);
            p->texscr_legacy = d[4];
            p->v1dnprsf = d[5];
            p->texscr = d[6];
            p->pixel_snap = d[7];
            p->v1_tool = d[8];
            memcpy(p->reserved1, d.data() + 9, 3);
        } else if (t == make_tag("symm") && size >= 32) memcpy(raw + 56, d.data(), 32);
        else if (t == make_tag("shpp")) text_parse(reinterpret_cast<const char*>(d.data()), size, k_shape_keys, p);
    }
    return in.e;
}

ErrorCode path_read(In& in, Path* p)
{
    u32 last = 0;
    for (;;) {
        const u32 id = in.u();
        if (in.e || !id) break;
        ControlPointBody b;
        if (!in.get(&b, sizeof(b))) break;
        ControlPoint* cp = ctlpt_new(id, &b);
        if (!cp) return 14;
        CtlptOps::append(&p->ctlpts, cp);
        if (id > last) last = id;
    }
    p->last_ctlpt_id = last;
    // The pressure groups name their control points by id: an index sorted
    // by id (the first of equal ids in path order) keeps a long path from
    // being searched once per group.
    std::vector<ControlPoint*> by_id;
    for (ControlPoint* cp = static_cast<ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) by_id.push_back(cp);
    std::stable_sort(by_id.begin(), by_id.end(), [](const ControlPoint* a, const ControlPoint* b) { return a->id < b->id; });
    for (;;) {
        const u32 id = in.u();
        if (in.e || !id) break;
        auto found = std::lower_bound(by_id.begin(), by_id.end(), id,
                                      [](const ControlPoint* a, u32 want) { return a->id < want; });
        if (found == by_id.end() || (*found)->id != id) return kBroken;
        ControlPoint* cp = *found;
        for (;;) {
            const u32 pid = in.u();
            if (in.e || !pid) break;
            PressurePointBody b;
            if (!in.get(&b, sizeof(b))) break;
            auto* pp = static_cast<PressurePoint*>(mem_alloc_zero(sizeof(PressurePoint)));
            if (!pp) return 14;
            pp->id = pid;
            pp->body = b;
            // As made by an edit: the width profile's handles start at the
            // point's width (0 would pinch the stroke at every such point).
            pp->width_handle_in = pp->width_handle_out = b.width;
            PrsptOps::append(&cp->prspts, pp);
            if (pid > cp->last_prspt_id) cp->last_prspt_id = pid;
        }
    }
    return in.e;
}

// Whether a shape of the layer already has the id. Records are read one
// after another onto a layer that may hold thousands of shapes: an id above
// the layer's bound is new without a walk over them, and a walk makes the
// bound known for the records after it.
bool shape_id_taken(Layer* layer, u32 id)
{
    auto* st = static_cast<VectorLayerState*>(layer->vector_state);
    if (!st->shapes_first || (st->shape_id_bound && id > st->shape_id_bound)) return false;
    u32 largest = 0;
    bool taken = false;
    for (const Shape* s = static_cast<const Shape*>(st->shapes_first); s; s = s->next) {
        taken = taken || s->id == id;
        largest = std::max(largest, s->id);
    }
    st->shape_id_bound = largest;
    return taken;
}

ErrorCode read_object(SectorMemoryStream* ms, Canvas*, Layer* layer)
{
    if (!layer->vector_state) return 87;
    In in = {ms, 0};
    const u32 id = in.u();
    // The id names the shape in its layer (history steps find their shapes
    // by it): 0 is no id, and a second shape of an id would leave the layer
    // with two that answer to it. Either is a damaged record.
    if (!in.e && (!id || shape_id_taken(layer, id))) return kBroken;
    in.u(); // the next shape's id: the order of the records is the order
    ShapeProperties props = {};
    const bool shapes = layer->type == LAYER_TYPE_SHAP;
    if (ErrorCode e = props_read(in, &props, shapes)) return e == STREAM_ERR_EOF ? kBroken : e;
    Shape* s = shape_new(id, &props);
    if (!s) return 14;
    ErrorCode e = 0;
    for (;;) {
        const u32 pid = in.u();
        if (in.e || !pid) break;
        u32 ids[3];
        PathHeader h;
        if (!in.get(ids, 12) || !in.get(&h, sizeof(h))) break;
        Path* p = path_new_empty(h.curve_type);
        if (!p) {
            e = 14;
            break;
        }
        p->header = h;
        p->id = pid;
        shape_add_path(s, p);
        if ((e = path_read(in, p))) break;
        path_sort_prspts(p);
    }
    if (!e && shapes) {
        // The extension chunks: outlines and bevels of this shape's paths;
        // a chunk naming a path or point the shape lacks is skipped.
        for (;;) {
            const u32 tag = in.u();
            if (in.e || !tag) break;
            const u32 size = in.u();
            u64 left = 0;
            if (!in.e && (in.e = memstream_remaining(ms, &left))) break;
            if (size > left) {
                e = kBroken;
                break;
            }
            std::vector<u8> d(size + 1, 0);
            if (size && !in.get(d.data(), size)) break;
            u8 tb[4];
            memcpy(tb, &tag, 4);
            const u32 t = tag_from_bytes(tb);
            const bool line = t == make_tag("xspd") && size >= 4, bevel = t == make_tag("xcpd") && size >= 8;
            if (!line && !bevel) continue;
            u32 ids[2];
            memcpy(ids, d.data(), line ? 4 : 8);
            Path* path = static_cast<Path*>(s->paths.first);
            while (path && path->id != ids[0]) path = path->shape_next;
            if (!path) continue;
            const char* text = reinterpret_cast<const char*>(d.data()) + (line ? 4 : 8);
            const u32 n = size - (line ? 4 : 8);
            if (line) {
                if (!path_line_props(path)) e = 14;
                else text_parse(text, n, k_line_keys, path->line_props);
                if (e) break;
                continue;
            }
            ControlPoint* cp = static_cast<ControlPoint*>(path->ctlpts.first);
            while (cp && cp->id != ids[1]) cp = cp->next;
            if (!cp) continue;
            if (!ctlpt_bevel(cp)) {
                e = 14;
                break;
            }
            text_parse(text, n, k_bevel_keys, cp->bevel);
        }
    }
    if (!e) e = in.e;
    if (e) {
        shape_free(s);
        return e == STREAM_ERR_EOF ? kBroken : e;
    }
    vector_layer_append_shape(layer, s);
    return 0;
}

bool in_range(double v) { return v == v && v > -1e9 && v < 1e9; }

} // namespace

void path_sort_prspts(Path* path)
{
    // A stable sort by position; a position that is not a number goes first
    // (the corrections of the load clamp it later). Lists from the file may
    // be long and in any order.
    std::vector<PressurePoint*> points;
    for (ControlPoint* cp = static_cast<ControlPoint*>(path->ctlpts.first); cp; cp = cp->next) {
        points.clear();
        while (PressurePoint* p = static_cast<PressurePoint*>(cp->prspts.first)) {
            PrsptOps::remove(&cp->prspts, p);
            points.push_back(p);
        }
        auto key = [](const PressurePoint* p) { return p->body.t == p->body.t ? p->body.t : -HUGE_VAL; };
        std::stable_sort(points.begin(), points.end(),
                         [&](const PressurePoint* a, const PressurePoint* b) { return key(a) < key(b); });
        for (PressurePoint* p : points) PrsptOps::append(&cp->prspts, p);
    }
}

int vector_layer_rebuild(Canvas* canvas, Layer* layer)
{
    VectorLayerState* st = static_cast<VectorLayerState*>(layer ? layer->vector_state : nullptr);
    if (!st) return 0;
    int corrected = 0;
    for (Shape* s = static_cast<Shape*>(st->shapes_first); s; s = s->next) {
        bool bad = false;
        ShapeProperties& p = s->props;
        // Linework carries its stroke width in the record.
        if (layer->type == LAYER_TYPE_LIWK && !(p.width >= 0.1f && p.width <= 5000.0f)) {
            p.width = p.width > 5000.0f ? 5000.0f : 0.1f;
            bad = true;
        }
        for (Path* path = static_cast<Path*>(s->paths.first); path; path = path->shape_next) {
            if (!in_range(path->header.origin_x) || !in_range(path->header.origin_y)) {
                path->header.origin_x = path->header.origin_y = 0;
                bad = true;
            }
            for (ControlPoint* cp = static_cast<ControlPoint*>(path->ctlpts.first); cp; cp = cp->next) {
                ControlPointBody& b = cp->body;
                for (Vec2* v : {&b.pos, &b.handle_in, &b.handle_out})
                    if (!in_range(v->x) || !in_range(v->y)) {
                        *v = b.pos.x == b.pos.x && in_range(b.pos.x) && in_range(b.pos.y) ? b.pos : Vec2{0, 0};
                        bad = true;
                    }
                if (!(b.width >= 0.0f && b.width <= 5.0f)) {
                    b.width = b.width > 5.0f ? 5.0f : 0.0f;
                    cp->width_handle_in = cp->width_handle_out = b.width;
                    bad = true;
                }
                if (!(b.density >= 0.0f && b.density <= 1.0f)) {
                    b.density = b.density > 1.0f ? 1.0f : 0.0f;
                    bad = true;
                }
                for (PressurePoint* pp = static_cast<PressurePoint*>(cp->prspts.first); pp; pp = pp->next)
                    if (!(pp->body.t > 0.0 && pp->body.t < 1.0)) {
                        pp->body.t = 0.5;
                        bad = true;
                    }
            }
            path_sort_prspts(path);
            path_curve_compute(path);
        }
        // Errored strokes and shapes show in opaque red.
        if (bad) {
            const u64 red = 0x4000400000000000ull;
            p.color = red;
            if (layer->type == LAYER_TYPE_SHAP) p.line_color = red;
            corrected = 1;
        }
    }
    // The layer's pixels are only ever drawn from its shapes (the file keeps
    // no tiles for it): draw them now, or a loaded layer shows nothing.
    if (canvas) vector_layer_redraw(canvas, layer);
    return corrected;
}

ErrorCode vector_object_read(SectorMemoryStream* ms, Canvas* canvas, Layer* layer)
{
    return read_object(ms, canvas, layer);
}

void vector_file_services_install()
{
    nev2_services.vector_object_read = vector_object_read;
    nev2_services.vector_layer_rebuild = vector_layer_rebuild;
    nev2_services.vector_object_write = write_object;
    nev2_services.vector_first = first_shape;
    nev2_services.vector_next = next_shape;
    nev2_services.v1_stroke_new = [](Canvas* c, Layer* l, i32 width, i32 density, u32 kind, const u16* colour) -> void* {
        return v1_stroke_new(c, l, width, density, kind, colour);
    };
    nev2_services.v1_stroke_add_point = [](Canvas* c, Layer* l, void* s, i32 x, i32 y, i32 width, u8 end_mark, u8 corner) {
        return v1_stroke_add_point(c, l, static_cast<Shape*>(s), x, y, width, end_mark, corner);
    };
    nev2_services.v1_stroke_finish = [](Canvas* c, Layer* l, void* s) { v1_stroke_finish(c, l, static_cast<Shape*>(s)); };
    nev2_services.v1_stroke_drop = [](Canvas* c, Layer* l, void* s) { v1_stroke_drop(c, l, static_cast<Shape*>(s)); };
}
