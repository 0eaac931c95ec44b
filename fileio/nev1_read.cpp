// The first-generation canvas reader. Files come from anywhere: every record
// is read with the fixed size its tag has and must be at least that long,
// names are read bounded, tables and run-length streams are checked against
// their limits, and a layer's damaged data keeps what came before it.
#include "fileio/nev1.h"

#include "document/canvas.h"
#include "document/layername.h"
#include "document/layertag.h"
#include "document/render.h"
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"
#include "fileio/nev2.h"
#include "fileio/psd.h"
#include "fileio/rowband.h"
#include "fileio/thumbrec.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/vfs.h"
#include "history/selection.h"
#include "pixel/blend.h"
#include "raster/imgbuf.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr u32 kHeaderSize = 37;

struct FcbCloser {
    Fcb* f = nullptr;
    ~FcbCloser() { vfs_file_close(&f); }
};
struct ContainerCloser {
    VfsContainer* c = nullptr;
    ~ContainerCloser() { vfs_close(&c); }
};

u32 le32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
u16 le16(const u8* p) { return (u16)(p[0] | p[1] << 8); }

ErrorCode get(Fcb* f, void* p, u32 n) { return vfs_file_read(f, p, (i32)n); }
ErrorCode get32(Fcb* f, u32* v)
{
    u8 b[4];
    ErrorCode e = get(f, b, 4);
    *v = e ? 0 : le32(b);
    return e;
}
ErrorCode skip(Fcb* f, u32 n)
{
    if (n > 0x7FFFFFFFu) return FILE_ERR_BROKEN;
    return n ? vfs_file_seek(f, (i32)n, STREAM_ORIGIN_CUR) : 0;
}

// The version check of the container's generation.
ErrorCode check_version(VfsContainer* c)
{
    u32 generation = 0, sector = 0;
    if (ErrorCode e = vfs_info(c, &generation, &sector)) return e;
    FcbCloser f;
    if (ErrorCode e = vfs_file_open(c, &f.f, OPEN_EXISTING, 0, "/canvas")) return e;
    u32 version = 0;
    if (ErrorCode e = get32(f.f, &version)) return e;
    // Versions 0 to 2 are the beta releases in every container generation;
    // a generation-1 container never holds a released canvas.
    if (version < 3) return Error_FioNev1BetaVer;
    if (generation == 1) return Error_FioNev1Signature;
    return version == NEV1_VERSION ? 0 : Error_FioNev1Signature;
}

// Width and height of "/canvas" (the file stays after them).
ErrorCode read_size(Fcb* f, u32* width, u32* height)
{
    u32 version = 0;
    ErrorCode e = get32(f, &version);
    if (!e) e = get32(f, width);
    if (!e) e = get32(f, height);
    if (e) return e;
    if (!*width) return Error_CanvasHpxZero;
    if (!*height) return Error_CanvasVpxZero;
    if (*width > IMAGE_IMPORT_SIZE_MAX) return Error_WidthLimit;
    if (*height > IMAGE_IMPORT_SIZE_MAX) return Error_HeightLimit;
    return 0;
}

void set_format(FileJob* job, u32 width, u32 height)
{
    CanvasFormat& f = job->format;
    f = {};
    f.background_mode = 1;
    f.width = (i32)width;
    f.height = (i32)height;
    f.resolution = 1857713; // 72 pixels per inch
    job->background_colour = IMAGE_BACKGROUND_COLOUR;
}

// The records of "/canvas": resolution and units into the format, the
// current and source layer ids out.
ErrorCode read_canvas_records(Fcb* f, CanvasFormat* format, u32* current, u32* source)
{
    for (;;) {
        u32 tag = 0, size = 0;
        if (ErrorCode e = get32(f, &tag)) return e;
        if (!tag) return 0;
        if (ErrorCode e = get32(f, &size)) return e;
        u8 d[8] = {};
        u32 fixed = 0;
        if (tag == make_tag("reso")) fixed = 8;
        else if (tag == make_tag("layr") || tag == make_tag("wsrc")) fixed = 4;
        if (fixed && size < fixed) return FILE_ERR_BROKEN;
        if (fixed)
            if (ErrorCode e = get(f, d, fixed)) return e;
        if (tag == make_tag("reso")) {
            const double fixed_cm = (double)le32(d) / 2.54 + 0.5;
            format->resolution = fixed_cm < 1.0 ? 1 : fixed_cm > (double)NEV2_RESOLUTION_MAX ? NEV2_RESOLUTION_MAX
                                                                                           : (u32)fixed_cm;
            const u16 size_unit = le16(d + 4), resolution_unit = le16(d + 6);
            format->size_unit = size_unit > 3 ? 0 : (u8)size_unit;
            format->resolution_unit = resolution_unit > 1 ? 0 : (u8)resolution_unit;
        } else if (tag == make_tag("layr")) {
            *current = le32(d);
        } else if (tag == make_tag("wsrc")) {
            *source = le32(d);
        }
        if (ErrorCode e = skip(f, size - fixed)) return e;
    }
}

// A layer table: count (at most 512) and 8-byte entries.
ErrorCode read_table(VfsContainer* c, const char* path, std::vector<u32>* ids, i64* steps, bool required)
{
    FcbCloser f;
    if (ErrorCode e = vfs_file_open(c, &f.f, OPEN_EXISTING, 0, path)) return required ? e : 0;
    u32 count = 0;
    if (ErrorCode e = get32(f.f, &count)) return e;
    if (count > NEV1_TABLE_MAX) return FILE_ERR_BROKEN;
    for (u32 i = 0; i < count; i++) {
        u8 entry[8];
        if (ErrorCode e = get(f.f, entry, 8)) return e;
        ids->push_back(le32(entry));
        *steps += le16(entry + 6);
    }
    return 0;
}

u32 map_type(u32 t) { return t == 4 ? LAYER_TYPE_MASK : t == 5 ? LAYER_TYPE_LIWK : t == 6 ? LAYER_TYPE_LMSK : t == 8 ? LAYER_TYPE_FOLD : LAYER_TYPE_NORM; }

u32 map_blend(u32 tag)
{
    static const struct {
        char tag[5];
        u8 mode;
    } kModes[] = {{"pass", BLEND_PASS},  {"norm", BLEND_NORMAL},  {"mul ", BLEND_MULTIPLY}, {"scrn", BLEND_SCREEN},
                  {"over", BLEND_OVERLAY}, {"sub ", BLEND_SHADE}, {"add ", BLEND_SHINE},   {"adsb", BLEND_SHADE_SHINE}};
    for (const auto& m : kModes)
        if (make_tag(m.tag) == tag) return m.mode;
    return BLEND_NORMAL;
}

void copy_colour(void* dst, const void* src, i32 n, i32, i32, i32, const void*) { memcpy(dst, src, (size_t)n * 8); }
void copy_mono(void* dst, const void* src, i32 n, i32, i32, i32, const void*) { memcpy(dst, src, (size_t)n * 2); }

// Stored 16-bit channel values of one tile into the canvas's range:
// colour v * 32833 >> 17 (alpha from 65407 up is full), each colour
// channel limited by the alpha; masks limited to full.
void convert_tile(u16* px, u32 channels)
{
    for (u32 i = 0; i < 1024; i++) {
        u16* p = px + (size_t)i * channels;
        if (channels == 1) {
            if (p[0] > 0x4000) p[0] = 0x4000;
            continue;
        }
        const u32 a = p[3] >= 65407 ? 0x4000u : (u32)p[3] * 32833u >> 17;
        p[3] = (u16)a;
        for (u32 c = 0; c < 3; c++) {
            const u32 v = (u32)p[c] * 32833u >> 17;
            p[c] = (u16)(v > a ? a : v);
        }
    }
}

// Raster data: the tile map, then the marked tiles of each tile row.
ErrorCode read_raster(FileJob* job, Layer* l, const Rect& rect, Fcb* f, bool* broken)
{
    const u32 width = (u32)(rect.right - rect.left), height = (u32)(rect.bottom - rect.top);
    const u32 columns = width >> 5, rows = height >> 5;
    if (!columns || !rows) return 0;
    const u32 channels = l->type == LAYER_TYPE_NORM ? 4 : 1;
    const u32 bpp = channels * 2;
    // The tile map must fit in what is left of the layer's file.
    if ((u64)columns * rows > (u64)(f->size - (f->position < f->size ? f->position : f->size))) return FILE_ERR_BROKEN;
    std::vector<u8> map((size_t)columns * rows);
    for (u32 r = 0; r < rows; r++)
        if (ErrorCode e = get(f, &map[(size_t)r * columns], columns)) return e;
    std::vector<u8> band((size_t)columns * 32 * 32 * bpp);
    std::vector<u8> tile(1024 * bpp), stream(NEV1_STREAM_MAX);
    const u32 p = channels == 4 ? 1 : 0;
    const Rect area = {rect.left, rect.top, rect.left + (i32)columns * 32, rect.top + (i32)rows * 32};
    ErrorCode e = row_sink_begin(job, l, &area, 1, channels == 4 ? copy_colour : copy_mono);
    for (u32 r = 0; r < rows && !e; r++) {
        memset(band.data(), 0, band.size());
        for (u32 col = 0; col < columns && !e; col++) {
            if (!map[(size_t)r * columns + col]) continue;
            memset(tile.data(), 0, tile.size());
            for (u32 s = 0; s < 2 * channels && !e; s++) {
                u8 b[2];
                if ((e = get(f, b, 2))) break;
                const u32 size = le16(b);
                if (size > NEV1_STREAM_MAX) {
                    e = FILE_ERR_BROKEN;
                    break;
                }
                if ((e = get(f, stream.data(), size))) break;
                const u32 channel = s % channels, half = s / channels;
                const u32 offset = 2 * channel + (half ? 1 - p : p);
                if (!nev1_unpack(stream.data(), size, tile.data() + offset, 1024, bpp)) *broken = true;
            }
            if (e) break;
            convert_tile((u16*)tile.data(), channels);
            for (u32 y = 0; y < 32; y++)
                memcpy(&band[((size_t)y * columns * 32 + (size_t)col * 32) * bpp], &tile[(size_t)y * 32 * bpp],
                       (size_t)32 * bpp);
            progress_add(&job->progress, 1);
        }
        // The rows written so far stay, also when a stream ended the data.
        for (u32 y = 0; y < 32; y++) {
            const ErrorCode w = row_sink_write(job, area.left, area.right, area.top + (i32)(r * 32 + y),
                                               &band[(size_t)y * columns * 32 * bpp], bpp * 8, nullptr);
            if (w) {
                e = w;
                break;
            }
        }
        progress_update(&job->progress);
    }
    row_sink_end(job);
    if (e) return e;
    return *broken ? FILE_ERR_BROKEN : 0;
}

// Fixed sizes of the layer records read.
u32 record_size(u32 tag)
{
    switch (tag) {
    case make_tag("name"): return 256;
    case make_tag("pfid"):
    case make_tag("plid"):
    case make_tag("lmfl"): return 4;
    case make_tag("lorg"): return 8;
    case make_tag("fopn"):
    case make_tag("vmrk"): return 1;
    case make_tag("texn"): return 64;
    case make_tag("texp"):
    case make_tag("peff"): return 3;
    default: return 0;
    }
}

struct LayerRecords {
    u32 parent = 0, owner = 0;
};

ErrorCode read_records(Fcb* f, Layer* l, LayerRecords* out)
{
    i32* a = l->attrs;
    for (;;) {
        u32 tag = 0, size = 0;
        if (ErrorCode e = get32(f, &tag)) return e;
        if (!tag) return 0;
        if (ErrorCode e = get32(f, &size)) return e;
        const u32 fixed = record_size(tag);
        if (size < fixed) return FILE_ERR_BROKEN;
        u8 d[257] = {};
        if (fixed)
            if (ErrorCode e = get(f, d, fixed)) return e;
        switch (tag) {
        case make_tag("name"): {
            // The text may fill all 256 bytes without a terminator.
            wchar_t text[257];
            const int n = MultiByteToWideChar(CP_ACP, 0, (const char*)d, (int)strnlen((const char*)d, 256), text, 256);
            text[n > 0 ? n : 0] = 0;
            wchar_t base[LAYER_NAME_MAX];
            u32 number = 0;
            layer_parse_name(text, l->type, base, &number);
            if (layer_set_name(l, base, number) < 0) return ERR_NOMEM;
            break;
        }
        case make_tag("pfid"): out->parent = le32(d); break;
        case make_tag("plid"): out->owner = le32(d); break;
        case make_tag("lmfl"):
            if (l->type == LAYER_TYPE_LMSK) {
                a[LAYER_ATTR_USLM] = d[0] >> 1 & 1;
                a[LAYER_ATTR_MVLM] = d[0] & 1;
            }
            break;
        case make_tag("lorg"):
            // Stored 8 further; taken back without a signed overflow.
            l->offset_x = (i32)(le32(d) - 8u);
            l->offset_y = (i32)(le32(d + 4) - 8u);
            break;
        case make_tag("fopn"): l->open = d[0] ? 1 : 0; break;
        case make_tag("vmrk"): l->folder_marked = d[0]; break;
        case make_tag("texn"): {
            wchar_t name[65];
            const int n = MultiByteToWideChar(CP_ACP, 0, (const char*)d, (int)strnlen((const char*)d, 64), name, 64);
            name[n > 0 ? n : 0] = 0;
            // 0 would read as no paper at all: a name without its paper is missing.
            const u32 id = nev2_services.paper_id_by_name ? nev2_services.paper_id_by_name(name) : 0;
            a[LAYER_ATTR_PSEL] = id ? (i32)id : -1;
            break;
        }
        case make_tag("texp"):
            a[LAYER_ATTR_PSCL] = le16(d);
            a[LAYER_ATTR_PVAL] = d[2];
            break;
        case make_tag("peff"):
            a[LAYER_ATTR_ESEL] = d[0] == 1 ? 1 : 0;
            a[LAYER_ATTR_FRIN] = d[1];
            a[LAYER_ATTR_FRWD] = d[2];
            break;
        default: break;
        }
        if (ErrorCode e = skip(f, size - fixed)) return e;
    }
}

// Path data of a linework layer: paths, each a non-zero word, the point
// record size and count, a 26-byte header, extension records (each moving
// the read to an absolute position), then the point records; a 0 word ends.
ErrorCode read_linework(FileJob* job, Canvas* c, Layer* l, Fcb* f)
{
    const Nev2Services& v = nev2_services;
    ErrorCode e = 0;
    if (!v.v1_stroke_new || !v.v1_stroke_add_point || !v.v1_stroke_finish || !v.v1_stroke_drop) e = 87;
    while (!e) {
        u32 more = 0;
        if ((e = get32(f, &more)) || !more) break;
        u8 h[8 + 26];
        if ((e = get(f, h, sizeof h))) break;
        const u32 record_size = le32(h), count = le32(h + 4);
        const u8* ph = h + 8;
        // A point record is at least the 15 bytes read from it (a shorter
        // one would leave fields unread and let a small file claim
        // billions of points).
        if (record_size < 15) {
            e = FILE_ERR_BROKEN;
            break;
        }
        for (;;) {
            u32 ext[2];
            if ((e = get32(f, &ext[0])) || !ext[0]) break;
            if ((e = get32(f, &ext[1]))) break;
            // Only forward: a record pointing back would read itself again.
            if ((i64)ext[1] < f->position || ext[1] > 0x7FFFFFFFu) {
                e = FILE_ERR_BROKEN;
                break;
            }
            if ((e = vfs_file_seek(f, (i32)ext[1], STREAM_ORIGIN_SET))) break;
        }
        if (e) break;
        // The points must fit in what is left of the layer's file.
        if ((u64)count * record_size > (u64)(f->size - (f->position < f->size ? f->position : f->size))) {
            e = FILE_ERR_BROKEN;
            break;
        }
        const u16 colour[3] = {le16(ph + 18), le16(ph + 20), le16(ph + 22)};
        const bool pressure = ph[17] != 0;
        void* shape = v.v1_stroke_new(c, l, (i32)le32(ph + 4), (i32)le32(ph + 8), le32(ph), ph[24] ? colour : nullptr);
        if (!shape) {
            e = ERR_NOMEM;
            break;
        }
        for (u32 i = 0; i < count && !e; i++) {
            u8 pt[15];
            if ((e = get(f, pt, 15)) || (e = skip(f, record_size - 15))) break;
            i32 width = 0xFFFF;
            if (pressure) {
                const i32 p = (i32)le32(pt + 8);
                width = p < 0 ? 0 : p > 0x1FFFF ? 0x1FFFF : p;
            }
            if (v.v1_stroke_add_point(c, l, shape, (i32)le32(pt), (i32)le32(pt + 4), width, pt[14], le16(pt + 12) == 0 ? 1 : 0))
                e = ERR_NOMEM;
        }
        // A stroke without points draws nothing and cannot be picked: only
        // damaged data holds one.
        if (e || !count) v.v1_stroke_drop(c, l, shape);
        else v.v1_stroke_finish(c, l, shape);
    }
    if (v.vector_layer_rebuild && v.vector_layer_rebuild(c, l)) job->vector_data_corrected = 1;
    progress_add(&job->progress, 1);
    return e;
}

// Places a new layer by its owner or parent folder; *discard when it has no
// place and was freed.
ErrorCode place(Canvas* c, Layer* l, const LayerRecords& r, bool* discard)
{
    *discard = false;
    if (r.owner) {
        Layer* owner = canvas_find_layer(c, r.owner);
        if (!owner) return ERR_NOMEM;
        if (owner->type == LAYER_TYPE_LMSK) {
            if (owner->float_layer) return FILE_ERR_BROKEN;
            canvas_attach_float(c, owner, l);
        } else if (owner->type == LAYER_TYPE_NORM) {
            if (l->type == LAYER_TYPE_LMSK && !owner->layer_mask) canvas_attach_layer_mask(c, owner, l);
            else if (l->type == LAYER_TYPE_NORM && !owner->float_layer) canvas_attach_float(c, owner, l);
            else *discard = true;
        } else if (l->type == LAYER_TYPE_MASK) {
            // A selection-type layer is no layer mask.
            *discard = true;
        } else {
            if (owner->layer_mask) return FILE_ERR_BROKEN;
            canvas_attach_layer_mask(c, owner, l);
        }
        if (!*discard) layer_setup_render(c, owner->owner ? owner->owner : owner);
        return 0;
    }
    // The canvas keeps its selection apart; a selection-type layer in the
    // list has nothing to draw it with (it may only be a mask's float).
    if (l->type == LAYER_TYPE_MASK) return FILE_ERR_BROKEN;
    if (r.parent) {
        Layer* folder = canvas_find_top_layer(c, r.parent);
        if (!folder || folder->type != LAYER_TYPE_FOLD) return ERR_NOMEM;
        if (folder->folder_depth >= PSD_FOLDER_DEPTH_MAX - (l->type == LAYER_TYPE_FOLD ? 1 : 0)) return Error_FolderDepth;
        l->folder_depth = (u8)(folder->folder_depth + 1);
        canvas_layer_insert(c, folder->next, l);
    } else {
        canvas_layer_insert(c, c->layers.first, l);
    }
    layer_setup_render(c, l);
    return 0;
}

ErrorCode read_layer(FileJob* job, Canvas* c, Fcb* f)
{
    u8 h[kHeaderSize];
    if (ErrorCode e = get(f, h, kHeaderSize)) return e;
    const u32 type = map_type(le32(h)), id = le32(h + 4);
    // Stored 8 pixels further right and down; a stored word just above the
    // sign has an origin below any 32-bit number, outside the limits.
    const i64 left = (i64)(i32)le32(h + 8) - 8, top = (i64)(i32)le32(h + 12) - 8;
    const u32 width = le32(h + 16), height = le32(h + 20);
    const i64 right = left + width, bottom = top + height;
    const Rect& w = c->work_area;
    if (left < w.left || top < w.top || right > w.right || bottom > w.bottom) return Error_LayerPlace;
    const Rect rect = {(i32)left, (i32)top, (i32)right, (i32)bottom};
    // Ids must be new: a taken one would shadow a layer.
    if (!id || id >= LAYER_ID_LIMIT || canvas_find_layer(c, id)) return FILE_ERR_BROKEN;
    LayerCreateParams p = {};
    p.id = id;
    p.type = type;
    p.has_rect = 1;
    rect_union(&p.rect, &rect, &c->rect);
    Layer* l = layer_create(c, &p, 0);
    if (!l) return ERR_NOMEM;
    i32* a = l->attrs;
    a[LAYER_ATTR_MGID] = (i32)le32(h + 24);
    a[LAYER_ATTR_OPAC] = h[28] > 100 ? 100 : h[28];
    l->visible = h[29] ? 1 : 0;
    a[LAYER_ATTR_LOC0] = h[30] ? 1 : 0;
    a[LAYER_ATTR_CGRP] = h[31] ? 1 : 0;
    a[LAYER_ATTR_LOC1] = a[LAYER_ATTR_LOC2] = a[LAYER_ATTR_LOC3] = 0;
    a[LAYER_ATTR_BLND] = (i32)map_blend(le32(h + 33));
    LayerRecords r;
    // A layer whose records fail is left out.
    if (ErrorCode e = read_records(f, l, &r)) {
        layer_destroy(c, &l); // leaves the thumbnail queue it joined when made
        return e;
    }
    bool discard = false;
    if (ErrorCode e = place(c, l, r, &discard)) {
        layer_destroy(c, &l); // leaves the thumbnail queue it joined when made
        return e;
    }
    if (discard) {
        layer_destroy(c, &l); // leaves the thumbnail queue it joined when made
        return 0;
    }
    bool broken = false;
    ErrorCode e = 0;
    if ((type == LAYER_TYPE_MASK || type == LAYER_TYPE_LMSK || type == LAYER_TYPE_NORM))
        e = read_raster(job, l, rect, f, &broken);
    else if (type == LAYER_TYPE_LIWK)
        e = read_linework(job, c, l, f);
    else
        progress_add(&job->progress, 1);
    if (vfs_file_corrupted(f)) {
        wchar_t name[LAYER_NAME_MAX], marked[LAYER_NAME_MAX + 16];
        layer_format_name(l, name);
        swprintf(marked, LAYER_NAME_MAX + 16, L"%s <Broken>", name);
        marked[LAYER_NAME_MAX - 1] = 0;
        layer_set_name(l, marked, 0);
    }
    return e;
}

ErrorCode read_canvas(FileJob* job, const wchar_t* path, VfsContainer* vc)
{
    FcbCloser f;
    if (ErrorCode e = vfs_file_open(vc, &f.f, OPEN_EXISTING, 0, "/canvas")) return e;
    u32 width = 0, height = 0;
    if (ErrorCode e = read_size(f.f, &width, &height)) return e;
    set_format(job, width, height);
    if (ErrorCode e = image_canvas_create(job, path, CANVAS_CREATE_SELECTION)) return e;
    Canvas* c = job->canvas;
    canvas_set_effect_color_mode(c, EFFECT_COLOR_VER1);
    u32 current = 0, source = 0;
    CanvasFormat format = c->format;
    if (ErrorCode e = read_canvas_records(f.f, &format, &current, &source)) return e;
    c->format.resolution = format.resolution;
    c->format.size_unit = format.size_unit;
    c->format.resolution_unit = format.resolution_unit;
    canvas_update_resolution_factors(c);
    std::vector<u32> layers, parts;
    i64 steps = 0;
    if (ErrorCode e = read_table(vc, "/laytbl", &layers, &steps, true)) return e;
    if (ErrorCode e = read_table(vc, "/subtbl", &parts, &steps, false)) return e;
    job->progress.total += steps;
    for (int pass = 0; pass < 2; pass++)
        for (u32 id : pass ? parts : layers) {
            char name[40];
            snprintf(name, sizeof name, pass ? "/sublayers/%08x" : "/layers/%08x", id);
            FcbCloser lf;
            if (ErrorCode e = vfs_file_open(vc, &lf.f, OPEN_EXISTING, 0, name)) return e;
            // A layer's own failure leaves it out or keeps what was read.
            read_layer(job, c, lf.f);
        }
    canvas_update_float_state(c);
    if (c->float_state) {
        Layer* floating = nullptr;
        for (Layer* l = c->layers.first; l && !floating; l = l->next) {
            if (c->float_state == 2) floating = l->float_layer;
            else if (l->layer_mask) floating = l->layer_mask->float_layer;
        }
        if (floating && nev1_float_to_mask(c, floating) != 0) return ERR_NOMEM;
    }
    Layer* cur = canvas_find_top_layer(c, current);
    if (!cur || cur == c->selection_layer) cur = c->layers.first;
    if (!cur) return Error_FioCreateCanvas;
    canvas_set_current_layer(c, cur);
    if (Layer* ref = canvas_find_top_layer(c, source)) {
        const u32 t = ref->type;
        if (t == LAYER_TYPE_FOLD || t == LAYER_TYPE_NORM || t == LAYER_TYPE_LIWK || t == LAYER_TYPE_SHAP ||
            t == LAYER_TYPE_TEXT)
            ref->selection_source = 1;
    }
    progress_update(&job->progress);
    return 0;
}

} // namespace

int nev1_float_to_mask(Canvas* canvas, Layer* floating)
{
    // The first generation kept no selection of its own while content
    // floated: the float's shape was the selection.
    Layer* mask = canvas->selection_layer;
    Rect b;
    if (!mask || !tilegrid_bounds(floating->levels[0], &b)) return 0;
    if (layer_fit_grid(canvas, mask, &b) != 0) return -1;
    pixop_select_from_layer(canvas, floating, &b, SELECT_REPLACE, false);
    return 0;
}

bool nev1_unpack(const u8* source, u32 length, u8* destination, u32 count, u32 step)
{
    u32 in = 0, out = 0;
    while (out < count) {
        if (in >= length) return false;
        const i8 d = (i8)source[in++];
        if (d >= 0) {
            const u32 n = (u32)d + 1;
            if (in + n > length || out + n > count) return false;
            for (u32 i = 0; i < n; i++) destination[(size_t)(out++) * step] = source[in++];
        } else {
            const u32 n = (u32)(1 - d);
            if (in >= length || out + n > count) return false;
            const u8 v = source[in++];
            for (u32 i = 0; i < n; i++) destination[(size_t)(out++) * step] = v;
        }
    }
    return in == length;
}

ErrorCode nev1_read(FileJob* job, const wchar_t* path)
{
    if (job->canvas) return STREAM_ERR_BADARG;
    ContainerCloser vc;
    if (ErrorCode e = vfs_open(&vc.c, OPEN_EXISTING, 0, 0, 0, 0, path)) return e;
    if (ErrorCode e = check_version(vc.c)) return e;
    return read_canvas(job, path, vc.c);
}

ErrorCode nev1_read_info(FileJob* job, i32 worker)
{
    (void)worker;
    ContainerCloser vc;
    if (ErrorCode e = vfs_open(&vc.c, OPEN_EXISTING, 0, 0, 0, 0, job->path)) return e;
    if (ErrorCode e = check_version(vc.c)) return e;
    {
        FcbCloser f;
        if (ErrorCode e = vfs_file_open(vc.c, &f.f, OPEN_EXISTING, 0, "/canvas")) return e;
        u32 width = 0, height = 0;
        if (ErrorCode e = read_size(f.f, &width, &height)) return e;
        set_format(job, width, height);
        u32 current = 0, source = 0;
        if (ErrorCode e = read_canvas_records(f.f, &job->format, &current, &source)) return e;
    }
    FcbCloser t;
    if (vfs_file_open(vc.c, &t.f, OPEN_EXISTING, 0, "/thumbnail")) return Error_FioNev1NoThumb;
    u8 head[12];
    if (ErrorCode e = get(t.f, head, 12)) return e;
    const u32 width = le32(head), height = le32(head + 4);
    if (memcmp(head + 8, "BM32", 4)) return FILE_ERR_BROKEN;
    // A preview larger than any canvas is not one.
    if (!width || !height || width > IMAGE_IMPORT_SIZE_MAX || height > IMAGE_IMPORT_SIZE_MAX ||
        (u64)width * height > (1u << 26))
        return FILE_ERR_BROKEN;
    // Nor is one larger than the file that holds it: the image is made
    // only for pixels that are there.
    if ((u64)width * height * 4 > (u64)(t.f->size - (t.f->position < t.f->size ? t.f->position : t.f->size)))
        return FILE_ERR_BROKEN;
    job->progress.total += (i64)width * height;
    ImageBuffer* image = imgbuf_create((i32)width, (i32)height, 4);
    if (!image) return ERR_NOMEM;
    imgbuf_release(&job->thumb_image);
    job->thumb_image = image;
    if (job->thumb_item) {
        imgbuf_release(&job->thumb_item->result);
        job->thumb_item->result = imgbuf_retain(image);
    }
    for (u32 y = 0; y < height; y++) {
        if (ErrorCode e = get(t.f, imgbuf_row(image, (i32)y), width * 4)) return e;
        progress_add(&job->progress, width);
        if ((y & 31) == 31) progress_update(&job->progress);
    }
    img_thumb_state(job, THUMB_STAGE_DECODED);
    return 0;
}

ErrorCode nev1_thumb_read_memory(FileJob* job, i32 worker, SectorMemoryStream* copy)
{
    (void)job, (void)worker, (void)copy;
    return 0;
}

ErrorCode nev1_thumb_read_file(FileJob* job, i32 worker)
{
    (void)job, (void)worker;
    return IMG_ERR_UNSUPPORTED;
}
