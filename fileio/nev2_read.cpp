// The ".nev2" reader. Files come from anywhere: the directory is checked
// against the file's size before it is read, every chunk is read only inside
// the bounds its entry gives, and every sub-chunk, record and list inside a
// chunk is checked against the chunk's end before its bytes are used.
#include "fileio/nev2.h"

#include <cstring>

#include "document/canvasupdate.h"
#include "document/layername.h"
#include "document/layertag.h"
#include "document/render.h"
#include "document/tilegrid.h"
#include "fileio/filejob.h"
#include "fileio/pixchunk.h"
#include "foundation/blob.h"
#include "foundation/file.h"
#include "foundation/memstream.h"
#include "foundation/progress.h"
#include "history/layerprops.h"

namespace {

constexpr u32 kTagIccp = make_tag("iccp"), kTagHist = make_tag("hist"), kTagThum = make_tag("thum"),
              kTagIntg = make_tag("intg"), kTagLayr = make_tag("layr"), kTagMask = make_tag("mask"),
              kTagRsel = make_tag("rsel"), kTagLpix = make_tag("lpix"), kTagFpix = make_tag("fpix"),
              kTagMpix = make_tag("mpix"), kTagPatt = make_tag("patt"), kTagLiwk = make_tag("liwk"),
              kTagShap = make_tag("shap"), kTagText = make_tag("text"), kTagNgrd = make_tag("ngrd"),
              kTagPers = make_tag("pers"), kTagGrid = make_tag("grid"), kTagSymm = make_tag("symm"),
              kTagStrk = make_tag("strk");

// Largest chunk a memory stream takes whole (text, rulers, profile).
constexpr u64 kMemoryChunkMax = 0x7FFFFFFEull;

ErrorCode get(FileJob* job, void* p, u32 n) { return file_read(job->file, p, n); }
ErrorCode get32(FileJob* job, u32* v) { return get(job, v, 4); }
ErrorCode tell(FileJob* job, u64* at) { return file_tell(job->file, at); }
ErrorCode seek(FileJob* job, u64 at) { return file_seek(job->file, (i64)at, STREAM_ORIGIN_SET); }
ErrorCode skip4(FileJob* job)
{
    i32 n = 0;
    return file_skip(job->file, 4, &n);
}

u32 rd_u32(const u8* p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}
i32 rd_i32(const u8* p)
{
    i32 v;
    memcpy(&v, p, 4);
    return v;
}
u16 rd_u16(const u8* p)
{
    u16 v;
    memcpy(&v, p, 2);
    return v;
}

i32 clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// One directory entry with its bounds.
struct Entry {
    u32 tag;
    u32 id;
    u64 start, end;
};

// The file's directory as read into the job's directory stream.
struct Directory {
    u32 count;
    u64 file_size;
};

ErrorCode entry_at(FileJob* job, const Directory& d, u32 i, Entry* out)
{
    Nev2DirEntry e;
    ErrorCode err = memstream_seek(job->directory_stream, (i64)i * NEV2_DIR_ENTRY_SIZE, STREAM_ORIGIN_SET);
    if (!err) err = memstream_read(job->directory_stream, &e, sizeof(e));
    if (err) return err;
    out->tag = tag_from_bytes(e.tag);
    out->id = e.layer_id;
    out->start = e.offset;
    out->end = d.file_size;
    if (i + 1 < d.count) {
        Nev2DirEntry n;
        if ((err = memstream_read(job->directory_stream, &n, sizeof(n)))) return err;
        out->end = n.offset;
    }
    if (out->start > d.file_size || out->end > d.file_size || out->end < out->start) return Error_FioBroken;
    return 0;
}

// A tile rectangle of a record: in pixels and joined with the canvas it must
// lie in the canvas's working area.
ErrorCode tile_rect_check(const Canvas* c, i32 left, i32 top, u32 width, u32 height, Rect* tiles)
{
    *tiles = {0, 0, 0, 0};
    if (!width || !height) return 0;
    const i64 l = (i64)left * 32, t = (i64)top * 32, r = l + (i64)width * 32, b = t + (i64)height * 32;
    const Rect& w = c->work_area;
    const i64 jl = l < c->rect.left ? l : c->rect.left, jt = t < c->rect.top ? t : c->rect.top;
    const i64 jr = r > c->rect.right ? r : c->rect.right, jb = b > c->rect.bottom ? b : c->rect.bottom;
    if (jl < w.left || jt < w.top || jr > w.right || jb > w.bottom) return Error_LayerPlace;
    *tiles = {left, top, (i32)((i64)left + width), (i32)((i64)top + height)};
    return 0;
}

// A layer of the given type, id and stored tile rectangle.
ErrorCode make_layer(Canvas* c, u32 type, u32 id, i32 left, i32 top, u32 width, u32 height, u64 option, Layer** out,
                     u32 flags = 0)
{
    *out = nullptr;
    Rect tiles;
    if (ErrorCode e = tile_rect_check(c, left, top, width, height, &tiles)) return e;
    // Id 0 would take the next free id, and a taken one would shadow a layer.
    if (!id || id >= 0xFFFF0000u || canvas_find_layer(c, id)) return Error_FioBroken;
    // The grid covers the canvas for now: it grows only to the tiles a pixel
    // chunk's rows really set, so neither a record nor empty rows make a
    // large grid.
    LayerCreateParams p = {};
    p.id = id;
    p.type = type;
    p.option = option;
    Layer* l = layer_create(c, &p, flags);
    if (!l) return Error_Memory;
    l->stored_bounds = tiles;
    *out = l;
    return 0;
}

// A layer name sub-chunk: u16 n (below 256), then n UTF-16 units, which the
// data's size must hold. False when the data does not carry one.
bool name_from(const u8* data, u32 size, u32 head, wchar_t name[256])
{
    if (size < head + 2) return false;
    const u32 n = rd_u16(data + head);
    if (n > 255 || head + 2 + 2 * n > size) return false;
    memcpy(name, data + head + 2, 2 * n);
    name[n] = 0;
    return true;
}

// The record of a float or layer mask: u32 id, i32 left, i32 top, u32
// width, u32 height (tiles).
ErrorCode part_create(Canvas* c, const u8* d, u32 type, u64 option, Layer** out)
{
    return make_layer(c, type, rd_u32(d), rd_i32(d + 4), rd_i32(d + 8), rd_u32(d + 12), rd_u32(d + 16), option, out);
}

void set_origin(Layer* l, const u8* d)
{
    if (!l) return;
    l->offset_x = rd_i32(d);
    l->offset_y = rd_i32(d + 4);
}

// One sub-chunk of a layer record.
ErrorCode layer_sub(FileJob* job, Canvas* c, Layer* l, u32 tag, const u8* d, u32 size)
{
    i32* a = l->attrs;
    wchar_t name[256];
    if (tag == make_tag("name")) {
        if (size <= 519 && name_from(d, size, 0, name) && layer_set_name(l, name, l->name_number) < 0) return Error_Memory;
    } else if (tag == make_tag("ptex")) {
        // Names of up to 255 characters (what the writer emits) are kept.
        if (size >= 10 && size <= 528 && name_from(d, size, 6, name)) {
            a[LAYER_ATTR_PVAL] = rd_u16(d) > 99 ? 100 : rd_u16(d);
            a[LAYER_ATTR_PSCL] = clamp(rd_u16(d + 2), 10, 500);
            a[LAYER_ATTR_ITEX] = rd_u16(d + 4) ? 1 : 0;
            if (layer_set_paper_name(l, name) < 0) return Error_Memory;
            a[LAYER_ATTR_PSEL] = nev2_services.paper_id_by_name ? (i32)nev2_services.paper_id_by_name(name) : 0;
            l->texture_id_built = 0xFFFFFFFFu;
        }
    } else if (tag == make_tag("frng") && size >= 8) {
        const u32 mode = tag_from_bytes(d);
        a[LAYER_ATTR_FRWD] = clamp(rd_u16(d + 4), 1, 15);
        a[LAYER_ATTR_FRIN] = rd_u16(d + 6) > 99 ? 100 : rd_u16(d + 6);
        if (mode == make_tag("watr") || mode == make_tag("vivd")) a[LAYER_ATTR_ESEL] = LAYER_EFFECT_FRINGE;
    } else if (tag == make_tag("ceff") && size >= 12) {
        a[LAYER_ATTR_CBTH] = rd_u32(d + 4) > 100 ? 100 : (i32)rd_u32(d + 4);
        if (tag_from_bytes(d) == make_tag("cbin")) a[LAYER_ATTR_ESEL] = LAYER_EFFECT_BINARY;
    } else if (tag == make_tag("bton") && size >= 16) {
        const u32 lpi = rd_u32(d + 8);
        a[LAYER_ATTR_BHSH] = (i32)tag_to_halftone_shape(tag_from_bytes(d + 4));
        a[LAYER_ATTR_BHLP] = lpi < 2 ? 1 : lpi > 200 ? 200 : (i32)lpi;
        a[LAYER_ATTR_BHAG] = clamp(rd_i32(d + 12), -180, 180);
        a[LAYER_ATTR_ESEL] = LAYER_EFFECT_HALFTONE;
    } else if ((tag == make_tag("lflo") || tag == make_tag("mflo")) && size >= 20) {
        // Only raster layers and layer masks float their pixels.
        Layer* owner = tag == make_tag("lflo") ? l : l->layer_mask;
        if (!owner || owner->float_layer || (owner == l && l->type != LAYER_TYPE_NORM)) return Error_FioBroken;
        Layer* f = nullptr;
        if (ErrorCode e = part_create(c, d, owner->type, 0, &f)) return e;
        if (owner == l) f->selected = l->selected;
        canvas_attach_float(c, owner, f);
        layer_setup_render(c, owner);
    } else if (tag == make_tag("lmsk") && size >= 24) {
        if (l->layer_mask) return Error_FioBroken;
        Layer* m = nullptr;
        if (ErrorCode e = part_create(c, d, LAYER_TYPE_LMSK, d[20] ? 0x81 : 0, &m)) return e;
        m->attrs[LAYER_ATTR_IVLM] = d[20] ? 0x81 : 0;
        m->attrs[LAYER_ATTR_USLM] = d[21];
        m->attrs[LAYER_ATTR_MVLM] = d[22];
        canvas_attach_layer_mask(c, l, m);
    } else if (tag == make_tag("lfor") && size >= 8) {
        set_origin(l->float_layer, d);
    } else if (tag == make_tag("lmor") && size >= 8) {
        set_origin(l->layer_mask, d);
    } else if (tag == make_tag("mfor") && size >= 8) {
        set_origin(l->layer_mask ? l->layer_mask->float_layer : nullptr, d);
    }
    (void)job;
    return 0;
}

// A sub-chunk list up to the chunk's end: each entry's data (at most 528
// bytes are looked at) goes to f; then the 4-byte boundary.
template <class F> ErrorCode sub_list_read(FileJob* job, u64 end, F f)
{
    for (;;) {
        u64 at = 0;
        ErrorCode e = tell(job, &at);
        if (e) return e;
        if (at + 4 > end) return Error_FioBroken;
        u32 tag = 0;
        u8 head[8];
        if ((e = get(job, head, 4))) return e;
        tag = tag_from_bytes(head);
        if (!tag) break;
        if (at + 8 > end) return Error_FioBroken;
        u32 size = 0;
        if ((e = get32(job, &size))) return e;
        if (size > end - at - 8) return Error_FioBroken;
        progress_add(&job->progress, 8 + (i64)size);
        u8 data[528];
        const u32 n = size < sizeof(data) ? size : (u32)sizeof(data);
        if (n && (e = get(job, data, n))) return e;
        if ((e = f(tag, data, size))) return e;
        if ((e = seek(job, at + 8 + size))) return e;
    }
    return skip4(job);
}

} // namespace

ErrorCode nev2_check_header(FileJob* job, const Nev2Header* h)
{
    if (ErrorCode e = nev2_magic_check(h->magic)) return e;
    CanvasFormat f = h->format;
    if (ErrorCode e = nev2_format_check(&f)) return e;
    job->format = f;
    memcpy(&job->background_colour, h->user_background, 4);
    return 0;
}

ErrorCode layer_record_read(FileJob* job, Canvas* c, u64 end)
{
    Nev2LayerRecord r;
    u64 at = 0;
    ErrorCode e = tell(job, &at);
    if (e) return e;
    if (at + sizeof(r) > end) return Error_FioBroken;
    if ((e = get(job, &r, sizeof(r)))) return e;
    if (tag_from_bytes(r.tag) != kTagLayr) return Error_FioBroken;
    const u32 type = tag_to_layer_type(tag_from_bytes(r.type));
    // Selections and layer masks have records of their own.
    if (type == LAYER_TYPE_MASK || type == LAYER_TYPE_LMSK) return Error_FioBroken;
    if (r.folder_depth > (type == LAYER_TYPE_FOLD ? 9 : 10)) return Error_FolderDepth;
    Layer* l = nullptr;
    if ((e = make_layer(c, type, r.id, r.tile_left, r.tile_top, r.tile_width, r.tile_height, 0, &l))) return e;
    i32* a = l->attrs;
    a[LAYER_ATTR_MGID] = (i32)r.move_group;
    a[LAYER_ATTR_BLND] = (i32)tag_to_blend_mode(tag_from_bytes(r.blend));
    a[LAYER_ATTR_OPAC] = r.opacity > 100 ? 100 : (i32)r.opacity;
    a[LAYER_ATTR_LOC0] = r.locks & 1;
    a[LAYER_ATTR_LOC1] = r.locks >> 1 & 1;
    a[LAYER_ATTR_LOC2] = r.locks >> 2 & 1;
    a[LAYER_ATTR_LOC3] = r.locks >> 7 & 1;
    a[LAYER_ATTR_CGRP] = r.state & 1;
    l->name_number = r.name_number;
    l->offset_x = r.origin_x;
    l->offset_y = r.origin_y;
    // The list's walks take a layer to be at most one level deeper than the
    // one before it, and only inside a folder: deeper records are lifted.
    const Layer* prev = c->layers.last;
    const u32 most = prev ? prev->folder_depth + (prev->type == LAYER_TYPE_FOLD ? 1u : 0u) : 0u;
    l->folder_depth = r.folder_depth < most ? r.folder_depth : (u8)most;
    l->visible = r.shown & 1;
    l->folder_marked = r.shown >> 7 & 1;
    l->open = r.state >> 6 & 1;
    l->selected = r.state >> 7 & 1;
    canvas_layer_insert(c, nullptr, l);
    progress_add(&job->progress, NEV2_LAYER_RECORD_SIZE);
    e = sub_list_read(job, end, [&](u32 tag, const u8* d, u32 size) { return layer_sub(job, c, l, tag, d, size); });
    if (e) return e;
    layer_setup_render(c, l);
    return 0;
}

ErrorCode selection_record_read(FileJob* job, Canvas* c, u64 end)
{
    u8 r[20];
    u64 at = 0;
    ErrorCode e = tell(job, &at);
    if (e) return e;
    if (at + 20 > end) return Error_FioBroken;
    if ((e = get(job, r, 20))) return e;
    i32 origin[2] = {0, 0};
    bool has_origin = false;
    e = sub_list_read(job, end, [&](u32 tag, const u8* d, u32 size) -> ErrorCode {
        if (tag == make_tag("morg") && size >= 8) {
            memcpy(origin, d, 8);
            has_origin = true;
        }
        return 0;
    });
    if (e) return e;
    if (c->selection_layer) return Error_FioBroken;
    Layer* s = nullptr;
    if ((e = make_layer(c, LAYER_TYPE_MASK, 1, rd_i32(r + 4), rd_i32(r + 8), rd_u32(r + 12), rd_u32(r + 16), 0, &s,
                        LAYER_CREATE_DEFAULT_NAME)))
        return e;
    if (has_origin) {
        s->offset_x = origin[0];
        s->offset_y = origin[1];
    }
    canvas_set_selection_layer(c, s);
    return 0;
}

ErrorCode ruler_layers_read(FileJob* job, u32 ids[4], u64 size)
{
    if (!size) return 0;
    if (size > kMemoryChunkMax) return Error_FioBroken;
    memstream_destroy(&job->chunk_stream);
    ErrorCode e = file_read_to_memstream(job->file, (i64)size, 256, 1, &job->chunk_stream);
    if (e) return e;
    static const u32 tags[4] = {make_tag("ngid"), make_tag("vaid"), make_tag("pgid"), make_tag("syid")};
    memstream_seek(job->chunk_stream, 0, STREAM_ORIGIN_SET);
    for (u64 at = 0; at + 4 <= size;) {
        u8 head[12];
        if (memstream_read(job->chunk_stream, head, 4)) break;
        const u32 tag = tag_from_bytes(head);
        if (!tag || at + 8 > size || memstream_read(job->chunk_stream, head + 4, 4)) break;
        const u32 n = rd_u32(head + 4);
        if (n > size - at - 8) break;
        for (int i = 0; i < 4; i++)
            if (tag == tags[i] && n == 4) memstream_read(job->chunk_stream, &ids[i], 4);
        at += 8 + n;
        memstream_seek(job->chunk_stream, (i64)at, STREAM_ORIGIN_SET);
    }
    memstream_destroy(&job->chunk_stream);
    return 0;
}

namespace {

// A chunk's bytes into the job's chunk stream, positioned at 0.
ErrorCode chunk_to_memory(FileJob* job, u64 size, u32 sector)
{
    if (size > kMemoryChunkMax) return Error_FioBroken;
    memstream_destroy(&job->chunk_stream);
    ErrorCode e = file_read_to_memstream(job->file, (i64)size, sector, 1, &job->chunk_stream);
    if (!e) e = memstream_seek(job->chunk_stream, 0, STREAM_ORIGIN_SET);
    return e;
}

} // namespace

ErrorCode vector_chunk_read(FileJob* job, Canvas* c, Layer* l, u64 end)
{
    const Nev2Services& v = nev2_services;
    const u32 want = l->type == LAYER_TYPE_LIWK ? kTagStrk : kTagShap;
    ErrorCode e = 0;
    for (u32 objects = 0;; objects++) {
        u64 at = 0;
        if ((e = tell(job, &at))) return e;
        if (at + 4 > end) return Error_FioBroken;
        u8 head[8];
        if ((e = get(job, head, 4))) return e;
        const u32 tag = tag_from_bytes(head);
        if (!tag) break;
        if (tag != want || at + 8 > end) return Error_FioBroken;
        u32 size = 0;
        if ((e = get32(job, &size))) return e;
        if (size > end - at - 8) return Error_FioBroken;
        if (!v.vector_object_read) return STREAM_ERR_BADARG;
        if ((e = chunk_to_memory(job, size, 4096))) return e;
        e = v.vector_object_read(job->chunk_stream, c, l);
        memstream_destroy(&job->chunk_stream);
        if (e) return e;
        progress_add(&job->progress, 8 + (i64)size);
        if ((objects & 63) == 63) progress_update(&job->progress);
    }
    if ((e = skip4(job))) return e;
    if (v.vector_layer_rebuild && v.vector_layer_rebuild(c, l)) job->vector_data_corrected = 1;
    return 0;
}

ErrorCode text_chunk_read_file(FileJob* job, Canvas* c, Layer* l, u64 size)
{
    const LayerOpTextServices* s = layerop_text_services;
    if (!s) return STREAM_ERR_BADARG;
    ErrorCode e = chunk_to_memory(job, size, 256);
    if (e) return e;
    if (s->text_chunk_read(c, job->chunk_stream, l)) e = Error_FioBroken;
    memstream_destroy(&job->chunk_stream);
    if (e) return e;
    if (l->text && s->text_relayout) s->text_relayout(l->text);
    if (s->textlayer_rasterize) s->textlayer_rasterize(c, l);
    progress_add(&job->progress, (i64)size);
    return 0;
}

ErrorCode pixel_chunk_read(FileJob* job, Layer* l, u64 size)
{
    const Rect& t = l->stored_bounds;
    // Coded rows need their size word and at least an end marker each.
    if (size > 4 && !rect_is_empty(&t)) {
        if (size < 4 + 6 * (u64)(t.bottom - t.top)) return Error_FioBroken;
        // The grid grows to the tiles the rows really set, not to the stored
        // rectangle: that costs a few bytes of the file for thousands of
        // empty columns, and the grid's planes would take memory for each.
        Rect set;
        if (ErrorCode e = pixel_chunk_scan(file_stream(job->file), size, &t, l->pixel_format, &set)) return e;
        const Rect pixels = {set.left * 32, set.top * 32, set.right * 32, set.bottom * 32};
        if (!rect_is_empty(&set) && layer_fit_grid(job->canvas, l, &pixels)) return Error_Memory;
    }
    PixelChunkJob pj = {};
    pj.grid = l->levels[0];
    pj.pf = l->pixel_format;
    pj.tiles = l->stored_bounds;
    pj.areas = file_job_worker_area(0);
    pj.layer_id = l->id;
    pj.progress = &job->progress;
    if (!pj.areas) return STREAM_ERR_BADARG;
    return pixel_chunk_read_stream(file_stream(job->file), &pj);
}

ErrorCode nev2_entry_read(FileJob* job, u32 count, u64 file_size, u32 i, u32* tag, u32* id, u64* start, u64* end)
{
    Entry en;
    const Directory d = {count, file_size};
    const ErrorCode e = entry_at(job, d, i, &en);
    if (e) return e;
    *tag = en.tag;
    *id = en.id;
    *start = en.start;
    *end = en.end;
    return 0;
}

namespace {

ErrorCode ruler_chunk_read_file(FileJob* job, Canvas* c, Layer* l, u64 size)
{
    const LayerOpRulerServices* s = layerop_ruler_services;
    if (!s) return STREAM_ERR_BADARG;
    ErrorCode e = chunk_to_memory(job, size, 256);
    if (e) return e;
    if (s->chunk_read(job->chunk_stream, c, l, true)) e = Error_FioBroken;
    memstream_destroy(&job->chunk_stream);
    if (e) return e;
    if (l->ruler && s->update) s->update(c, l->ruler, l->type);
    progress_add(&job->progress, (i64)size);
    return 0;
}

bool counts_for_progress(u32 tag)
{
    static const u32 tags[] = {kTagIccp, kTagLayr, kTagMask, kTagLpix, kTagFpix, kTagMpix, kTagPatt,
                               kTagLiwk, kTagShap, kTagText, kTagNgrd, kTagPers, kTagGrid, kTagSymm};
    for (u32 t : tags)
        if (t == tag) return true;
    return false;
}

// The entry's chunk by its tag; the file stands at the chunk's start.
ErrorCode chunk_read(FileJob* job, const Entry& en, u32 rsel[4], bool* rsel_seen)
{
    Canvas* c = job->canvas;
    const u64 size = en.end - en.start;
    ErrorCode e = 0;
    switch (en.tag) {
    case kTagIccp: {
        if (size > kMemoryChunkMax) return Error_FioBroken;
        Blob* b = blob_create((u32)size, nullptr);
        if (!b) return Error_Memory;
        if ((e = get(job, b->data, (u32)size))) {
            blob_release(&b);
            return e;
        }
        blob_release(&c->profile);
        c->profile = b;
        progress_add(&job->progress, (i64)size);
        return 0;
    }
    case kTagHist: {
        u8 b[88];
        if (size < sizeof(b)) return Error_FioBroken;
        if ((e = get(job, b, sizeof(b)))) return e;
        memcpy(job->history_folder, b, 64);
        job->history_folder[31] = 0;
        memcpy(job->history_id, b + 64, 16);
        memcpy(&job->history_step_id, b + 80, 8);
        job->history_marker = 255;
        return 0;
    }
    case kTagLayr: return layer_record_read(job, c, en.end);
    case kTagMask: return selection_record_read(job, c, en.end);
    case kTagRsel:
        *rsel_seen = true;
        return ruler_layers_read(job, rsel, size);
    case kTagLpix:
    case kTagLiwk:
    case kTagShap:
    case kTagText:
    case kTagNgrd:
    case kTagPers:
    case kTagGrid:
    case kTagSymm:
    case kTagPatt: {
        Layer* l = canvas_find_top_layer(c, en.id);
        if (!l || l == c->selection_layer) return Error_FioBroken;
        // The data must be of the layer's own kind.
        const u32 type_tag = tag_from_layer_type(l->type);
        if (en.tag == kTagLpix ? l->type != LAYER_TYPE_NORM : en.tag != type_tag) return Error_FioBroken;
        if (en.tag == kTagLpix) return pixel_chunk_read(job, l, size);
        if (en.tag == kTagLiwk || en.tag == kTagShap) return vector_chunk_read(job, c, l, en.end);
        if (en.tag == kTagText) return text_chunk_read_file(job, c, l, size);
        if (en.tag == kTagPatt) return 0;
        return ruler_chunk_read_file(job, c, l, size);
    }
    case kTagFpix:
    case kTagMpix: {
        Layer* l = canvas_find_layer(c, en.id);
        if (!l) return Error_FioBroken;
        // "fpix" carries a float's pixels, "mpix" a layer mask's or the selection's.
        const bool ok = en.tag == kTagFpix ? l->float_owner != nullptr
                                           : (l->type == LAYER_TYPE_LMSK || l == c->selection_layer);
        if (!ok) return Error_FioBroken;
        return pixel_chunk_read(job, l, size);
    }
    default: return 0; // "thum", "intg" and tags of later versions
    }
}

} // namespace

ErrorCode nev2_read(FileJob* job, const wchar_t* path)
{
    if (job->canvas) return STREAM_ERR_BADARG;
    ErrorCode e = file_open(&job->file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, path);
    if (e) return e;
    Directory d = {};
    if ((e = file_get_size(job->file, &d.file_size))) return e;
    if (d.file_size >= (1ull << 48)) return Error_FileSize256TB;
    if ((e = file_set_buffered(job->file, 256u << 10))) return e;
    Nev2Header h;
    if ((e = get(job, &h, sizeof(h)))) return e == STREAM_ERR_EOF ? Error_NotNev2 : e;
    if ((e = nev2_check_header(job, &h))) return e;

    wcsncpy(job->document_path, path, FILE_JOB_PATH_MAX - 1);
    job->document_path[FILE_JOB_PATH_MAX - 1] = 0;
    job->canvas = canvas_create(reinterpret_cast<const CanvasCreateParams*>(job), 0);
    if (!job->canvas) return Error_CanvasBuild;
    Canvas* c = job->canvas;
    canvas_set_effect_color_mode(c, tag_to_effect_color_mode(tag_from_bytes(h.effect_mode)));

    // The directory must fit in the file before it is read.
    d.count = h.entry_count;
    if (NEV2_HEADER_SIZE + (u64)d.count * NEV2_DIR_ENTRY_SIZE > d.file_size) return Error_FioBroken;
    memstream_destroy(&job->directory_stream);
    if (d.count && (e = file_read_to_memstream(job->file, (i64)d.count * NEV2_DIR_ENTRY_SIZE, 256, 1,
                                               &job->directory_stream)))
        return e == STREAM_ERR_EOF ? Error_FioBroken : e;

    Entry en;
    for (u32 i = 0; i < d.count; i++) {
        if ((e = entry_at(job, d, i, &en))) return e;
        if (counts_for_progress(en.tag)) job->progress.total += (i64)(en.end - en.start);
    }
    file_job_clear_broken_tiles();
    memstream_destroy(&job->broken_tiles);
    u32 rsel[4] = {};
    bool rsel_seen = false;
    for (u32 i = 0; i < d.count && !e; i++) {
        if ((e = entry_at(job, d, i, &en))) break;
        if ((e = seek(job, en.start))) break;
        e = chunk_read(job, en, rsel, &rsel_seen);
    }
    if (e) return e == STREAM_ERR_EOF ? Error_FioBroken : e;
    memstream_destroy(&job->directory_stream);
    file_close(&job->file);
    progress_update(&job->progress);

    if (!c->selection_layer) {
        LayerCreateParams p = {};
        p.id = 1;
        p.type = LAYER_TYPE_MASK;
        Layer* s = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
        if (!s) return Error_Memory;
        canvas_set_selection_layer(c, s);
    }
    if ((e = broken_tiles_apply(job))) return e;

    Layer* cur = canvas_find_layer(c, h.current_layer);
    if (!cur || cur == c->selection_layer) cur = c->layers.first;
    if (!cur) return Error_CanvasBuild;
    canvas_set_current_layer(c, cur);
    if (Layer* ref = canvas_find_top_layer(c, h.reference_layer)) {
        const u32 t = ref->type;
        if (t == LAYER_TYPE_FOLD || t == LAYER_TYPE_NORM || t == LAYER_TYPE_LIWK || t == LAYER_TYPE_SHAP ||
            t == LAYER_TYPE_TEXT)
            ref->selection_source = 1;
    }
    // The paper grid comes only from "rsel"; the other three from the header
    // when the file has none.
    const u32 ids[4] = {rsel_seen ? rsel[0] : 0, rsel_seen ? rsel[1] : h.perspective_ruler,
                        rsel_seen ? rsel[2] : h.perspective_grid, rsel_seen ? rsel[3] : h.symmetric_ruler};
    static const u32 kinds[4] = {LAYER_TYPE_NGRD, LAYER_TYPE_PERS, LAYER_TYPE_GRID, LAYER_TYPE_SYMM};
    // Through the rulers' setter, which also rebuilds the canvas ruler.
    for (int i = 0; i < 4; i++) {
        Layer* l = ids[i] ? canvas_find_top_layer(c, ids[i]) : nullptr;
        canvas_set_current_ruler_layer(c, kinds[i], l && l->type == kinds[i] ? l : nullptr);
    }
    return 0;
}

bool nev2_match_history(const wchar_t* path, const wchar_t* name, const u8 identity[16], u64 step_id)
{
    FileObject* f = nullptr;
    if (file_open(&f, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, path)) return false;
    bool match = false;
    Nev2Header h;
    if (!file_set_buffered(f, 4096) && !file_read(f, &h, sizeof(h)) && !memcmp(h.magic, NEV2_MAGIC, 16)) {
        for (u32 i = 0; i < h.entry_count; i++) {
            Nev2DirEntry d;
            if (file_read(f, &d, sizeof(d))) break;
            const u32 tag = tag_from_bytes(d.tag);
            if (tag == kTagIntg) break;
            if (tag != kTagHist) continue;
            u8 b[88];
            if (file_seek(f, (i64)d.offset, STREAM_ORIGIN_SET) || file_read(f, b, sizeof(b))) break;
            wchar_t want[32] = {};
            wcsncpy(want, name, 32);
            match = !memcmp(b, want, 64) && !memcmp(b + 64, identity, 16) && !memcmp(b + 80, &step_id, 8);
            break;
        }
    }
    file_close(&f);
    return match;
}
