// The ".nev2" writer. The directory's size is known before the first chunk:
// the writer plans the entries and the progress, writes zeros where header
// and directory go, streams every chunk straight into the file while it
// records the chunk's position, and overwrites the zeros at the end.
#include "fileio/nev2.h"
#include "fileio/exportcomp.h"

#include <cstring>

#include "document/display.h"
#include "document/layertag.h"
#include "document/tilegrid.h"
#include "fileio/filejob.h"
#include "fileio/imgchunk.h"
#include "fileio/jpeg.h"
#include "fileio/jpegenc.h"
#include "fileio/pixchunk.h"
#include "foundation/blob.h"
#include "foundation/file.h"
#include "foundation/memstream.h"
#include "foundation/progress.h"
#include "history/layerprops.h"

// The composite comes from the export composite unless a caller swaps it.
Nev2Services nev2_services = {export_composite_prepare, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

constexpr u32 kTagIccp = make_tag("iccp"), kTagHist = make_tag("hist"), kTagThum = make_tag("thum"),
              kTagIntg = make_tag("intg"), kTagLayr = make_tag("layr"), kTagMask = make_tag("mask"),
              kTagRsel = make_tag("rsel"), kTagLpix = make_tag("lpix"), kTagFpix = make_tag("fpix"),
              kTagMpix = make_tag("mpix"), kTagPatt = make_tag("patt"), kTagStrk = make_tag("strk"),
              kTagJssf = make_tag("jssf");

Stream* out(FileJob* job) { return file_stream(job->file); }

ErrorCode put(FileJob* job, const void* data, u32 n) { return file_write(job->file, data, n); }
ErrorCode put32(FileJob* job, u32 v) { return put(job, &v, 4); }
ErrorCode put_tag(FileJob* job, u32 tag)
{
    u8 b[4];
    tag_to_bytes(tag, b);
    return put(job, b, 4);
}
ErrorCode pad4(FileJob* job)
{
    i32 n = 0;
    return file_write_zeros(job->file, 4, &n);
}

// The worker areas of the calling thread's pool.
FileJobWorkerArea* areas() { return file_job_worker_area(0); }

// A layer that has a float_owner counts as a pixel owner whatever its type is. pixel_chunk_plan
// uses this test to choose between measuring the tiles and storing an empty rect.
bool is_pixel_owner(const Layer* l)
{
    return l->type == LAYER_TYPE_NORM || l->type == LAYER_TYPE_LMSK || l->type == LAYER_TYPE_MASK ||
           l->float_owner != nullptr;
}

// These are the bounds pixel_chunk_plan left in the layer, so the plan must have run before a
// record or pixel chunk is written. The record and the chunk then name the same tiles.
Rect tiles_of(const Layer* l) { return l->stored_bounds; }

// A sub-chunk of the layer record straight to the file.
ErrorCode sub(FileJob* job, u32 tag, const void* data, u32 size)
{
    // The size is written as given and nothing is padded here, so callers pass multiples of four
    // to keep the next tag aligned.
    ErrorCode e = put_tag(job, tag);
    if (!e) e = put32(job, size);
    if (!e && size) e = put(job, data, size);
    return e;
}

// A name sub-chunk: u16 n (below 256), n UTF-16 units, zeros to 4 bytes.
ErrorCode name_sub(FileJob* job, u32 tag, const u8* head, u32 head_size, const wchar_t* text)
{
    // Longer names are cut to 255 units. With the largest head in use, 6 bytes, that makes 6 + 2 +
    // 510 = 518 bytes, rounded to 520, which still fits buf.
    u32 n = (u32)wcslen(text);
    if (n > 255) n = 255;
    u8 buf[8 + 2 + 512 + 4] = {};
    if (head_size) memcpy(buf, head, head_size);
    const u16 len = (u16)n;
    memcpy(buf + head_size, &len, 2);
    memcpy(buf + head_size + 2, text, 2 * n);
    // Rounds up to four bytes; the extra bytes are zeros because buf starts cleared. A 6-byte head
    // and a name of 3 units give 6 + 2 + 6 = 14, stored as 16.
    const u32 size = (head_size + 2 + 2 * n + 3) & ~3u;
    return sub(job, tag, buf, size);
}

// Writes the layer's id, then left, top, width and height of its tiles, 20 bytes in all. The tail
// may add at most 4 bytes, the room left in b; only the mask's flags use it.
ErrorCode rect_sub(FileJob* job, u32 tag, const Layer* l, const u8* tail, u32 tail_size)
{
    const Rect t = tiles_of(l);
    u8 b[24] = {};
    const i32 v[5] = {(i32)l->id, t.left, t.top, t.right - t.left, t.bottom - t.top};
    memcpy(b, v, 20);
    if (tail_size) memcpy(b + 20, tail, tail_size);
    return sub(job, tag, b, 20 + tail_size);
}

ErrorCode origin_sub(FileJob* job, u32 tag, const Layer* l)
{
    const i32 o[2] = {l->offset_x, l->offset_y};
    return sub(job, tag, o, 8);
}

// Copies the chunk stream to the file, pads and destroys the stream.
ErrorCode chunk_stream_flush(FileJob* job)
{
    // An error the stream collected while it was being filled stops the copy before any of its
    // bytes reach the file. The stream is destroyed on failure too.
    ErrorCode e = memstream_get_error(job->chunk_stream);
    if (!e) e = file_write_from_memstream(job->file, job->chunk_stream);
    if (!e) e = pad4(job);
    memstream_destroy(&job->chunk_stream);
    return e;
}

// The job holds one chunk stream at a time: making a new one throws away whatever the old one
// held, so flush or copy it first.
ErrorCode chunk_stream_make(FileJob* job, u32 sector)
{
    memstream_destroy(&job->chunk_stream);
    job->chunk_stream = memstream_create(sector, true);
    return job->chunk_stream ? 0 : Error_Memory;
}

ErrorCode text_chunk_write_file(FileJob* job, Layer* layer)
{
    const LayerOpTextServices* s = layerop_text_services;
    if (!s || !layer->text) return STREAM_ERR_BADARG;
    ErrorCode e = chunk_stream_make(job, 256);
    // A non-zero result from the service means failure. The stream's own error is reported if it
    // has one, since it tells more than the general STREAM_ERR_BADARG.
    if (!e && s->text_chunk_write(job->chunk_stream, layer)) {
        e = memstream_get_error(job->chunk_stream);
        if (!e) e = STREAM_ERR_BADARG;
    }
    if (!e) e = chunk_stream_flush(job);
    // Needed for the paths on which the service failed and chunk_stream_flush, which destroys the
    // stream itself, was not reached.
    memstream_destroy(&job->chunk_stream);
    return e;
}

ErrorCode ruler_chunk_write_file(FileJob* job, Layer* layer)
{
    const LayerOpRulerServices* s = layerop_ruler_services;
    if (!s || !layer->ruler) return STREAM_ERR_BADARG;
    ErrorCode e = chunk_stream_make(job, 256);
    if (!e && s->chunk_write(job->chunk_stream, layer->ruler, layer->type)) e = STREAM_ERR_BADARG;
    if (!e) e = chunk_stream_flush(job);
    memstream_destroy(&job->chunk_stream);
    return e;
}

// The preview's pixels from a composite level, edges repeated past the image.
struct ThumbSource {
    Image32* image;
    i32 width, height;
};

// Supplies the encoder with pixels by position. Positions past the right or bottom edge take the
// last column or row, so partly filled blocks at the edge get no hard border.
void thumb_pixels(void* user, i32 x, i32 y, i32 w, i32 h, u32* pixels, i32 stride)
{
    const ThumbSource* t = static_cast<const ThumbSource*>(user);
    for (i32 r = 0; r < h; r++) {
        const i32 sy = y + r < t->height ? y + r : t->height - 1;
        for (i32 c = 0; c < w; c++) {
            const i32 sx = x + c < t->width ? x + c : t->width - 1;
            // The block is looked up with image coordinates and then indexed with their low 8
            // bits: pixel (300, 10) is entry 10 * 256 + 44 of its block. The top byte is masked
            // off, and a block that does not exist reads as 0.
            const u32* b = display_services.image_block(t->image, sx, sy);
            pixels[r * stride + c] = b ? b[(sy & 255) * 256 + (sx & 255)] & 0xFFFFFF : 0;
        }
    }
}

// The first layer in list order with selection_source set wins; 0 means that there is none.
u32 reference_layer_id(const Canvas* c)
{
    for (const Layer* l = c->layers.first; l; l = l->next)
        if (l->selection_source) return l->id;
    return 0;
}

u32 current_id(const Canvas* c, u32 slot) { return c->current_rulers[slot] ? c->current_rulers[slot]->id : 0; }

// A non-empty folder name is the only sign of a history. The entry count and write_body both ask
// here, so the name must not change between the two.
bool history_kept(const FileJob* job) { return job->history_folder[0] != 0; }

} // namespace

// Returns 0 for a form that can be read, 1 for a foreign or malformed magic and 2 for the right
// family with another number. After the 11 family characters come "TYPE" and one digit or "REV"
// and two: TYPE0 and REV00 give 0, TYPE3 and REV07 give 2, REV0x gives 1.
int nev2_magic_form(const char magic[16], const char family[12])
{
    char m[17] = {};
    memcpy(m, magic, 16);
    if (memcmp(m, family, 11)) return 1;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!memcmp(m + 11, "TYPE", 4)) {
        if (!digit(m[15])) return 1;
        return m[15] == '0' ? 0 : 2;
    }
    if (!memcmp(m + 11, "REV", 3)) {
        if (!digit(m[14]) || !digit(m[15])) return 1;
        return m[14] == '0' && m[15] == '0' ? 0 : 2;
    }
    return 1;
}

ErrorCode nev2_magic_check(const char magic[16])
{
    static const ErrorCode codes[3] = {0, Error_NotNev2, Error_Nev2Revision};
    // The result of nev2_magic_form is the index into codes, so the order of the table must follow
    // its return values.
    return codes[nev2_magic_form(magic, "NEV-CANVAS-")];
}

// Bad sizes and colour modes are refused, while bad units and resolutions are repaired in place,
// so the caller's format may be changed even when 0 is returned.
ErrorCode nev2_format_check(CanvasFormat* f)
{
    if (f->width <= 0) return f->width == 0 ? Error_WidthZero : Error_WidthLimit;
    if (f->height <= 0) return f->height == 0 ? Error_HeightZero : Error_HeightLimit;
    if (f->width > NEV2_SIZE_MAX) return Error_WidthLimit;
    if (f->height > NEV2_SIZE_MAX) return Error_HeightLimit;
    // The low three bits choose the kind of background, bit 3 must be clear, and the upper bits
    // have a range that depends on the kind. So 0x40 and 0x21 pass, while 0x50, 0x31 and 0x08 are
    // refused.
    const u32 low = f->background_mode & 7, high = f->background_mode >> 4;
    if (f->color_mode > 1 || low > 1 || (low == 0 && high > 4) || (low == 1 && high > 2) || (f->background_mode & 8))
        return Error_ColorMode;
    if (f->size_unit >= 4) f->size_unit = 0;
    if (f->resolution_unit >= 2) f->resolution_unit = 0;
    // The unit is reset along with the number, so that the default resolution is not read in the
    // unit of the rejected one.
    if (f->resolution == 0 || f->resolution > NEV2_RESOLUTION_MAX) {
        f->resolution = NEV2_RESOLUTION_DEFAULT;
        f->resolution_unit = 0;
    }
    return 0;
}

// Halves the longer side until it is below 512, at most 8 times. A side of 511 gives 0, 512 gives
// 1 and 3000 gives 3 (1500, 750, 375). Level 0 means that no "thum" chunk is written. decode_thum
// computes the expected preview size with this same function, so changing it makes previews in
// existing files fail to match.
u32 nev2_thumbnail_level(i32 width, i32 height)
{
    const i32 d = width >= height ? width : height;
    u32 n = 0;
    while (n < 8 && (d >> n) >= 512) n++;
    return n;
}

namespace {
// The position in the table is the shape number, and the tag is what goes into files, so
// reordering the entries would change the meaning of shapes in memory.
constexpr u32 kShapeTags[7] = {make_tag("roun"), make_tag("grai"), make_tag("diam"), make_tag("elli"),
                               make_tag("line"), make_tag("squa"), make_tag("cros")};
} // namespace

// A shape number outside the table falls back to the first tag instead of reading past the end.
u32 tag_from_halftone_shape(u32 shape) { return kShapeTags[shape < 7 ? shape : 0]; }
// An unknown tag gives shape 0, so the caller can't tell it from the first shape's own tag.
u32 tag_to_halftone_shape(u32 tag)
{
    for (u32 i = 0; i < 7; i++)
        if (kShapeTags[i] == tag) return i;
    return 0;
}

// Must count exactly the nev2_dir_add calls that write_body and data_chunk_write will make,
// because the space for the directory is fixed before the first chunk. A new kind of chunk has to
// be added in both places, and nev2_has_data_chunk has to agree with the switch in
// data_chunk_write.
u32 nev2_entry_count(const Canvas* c, bool has_profile, bool kept)
{
    // The conditional terms are the profile, the history and the preview; the last 1 is the
    // flattened canvas, which is always written.
    u32 n = (has_profile ? 1 : 0) + (kept ? 1 : 0) + (nev2_thumbnail_level(c->width, c->height) ? 1 : 0) + 1;
    for (const Layer* l = c->layers.first; l; l = l->next) {
        n += 1 + (nev2_has_data_chunk(l->type) ? 1 : 0) + (l->float_layer ? 1 : 0);
        if (l->layer_mask) n += 1 + (l->layer_mask->float_layer ? 1 : 0);
    }
    // The selection layer takes two entries, its "mask" record and its "mpix" pixels.
    if (c->selection_layer) n += 2;
    // The last entry is "rsel", present even when no ruler is current.
    return n + 1;
}

// The entry takes the file's present position as the chunk's offset, so call it directly before
// the chunk's first byte. Chunks that belong to the whole canvas pass layer id 0.
ErrorCode nev2_dir_add(SectorMemoryStream* dir, FileJob* job, u32 tag, u32 layer_id)
{
    u64 pos = 0;
    ErrorCode e = file_tell(job->file, &pos);
    if (e) return e;
    Nev2DirEntry d = {};
    tag_to_bytes(tag, d.tag);
    d.layer_id = layer_id;
    d.offset = pos;
    return memstream_write(dir, &d, sizeof(d));
}

// Measures the tiles to be stored, keeps them in stored_bounds for the later writers and adds the
// expected work to the progress total. Null is accepted, so callers can pass a float or selection
// layer without testing for it.
void pixel_chunk_plan(FileJob* job, Layer* layer)
{
    if (!layer) return;
    // Layers without pixel chunks store no tiles.
    if (!is_pixel_owner(layer)) {
        // layer_record_write reads these bounds for every type of layer, so they are emptied here
        // rather than left with old values.
        layer->stored_bounds = {0, 0, 0, 0};
        return;
    }
    u64 planned = 0;
    layer->stored_bounds = pixel_chunk_bounds(layer->levels[0], layer->pixel_format, &planned);
    job->progress.total += (i64)planned;
}

ErrorCode pixel_chunk_write(FileJob* job, Layer* layer)
{
    PixelChunkJob pj = {};
    pj.grid = layer->levels[0];
    pj.pf = layer->pixel_format;
    pj.tiles = tiles_of(layer);
    pj.areas = areas();
    pj.layer_id = layer->id;
    pj.cancel = nullptr;
    pj.progress = &job->progress;
    if (!pj.grid || !pj.areas) pj.tiles = {0, 0, 0, 0};
    return pixel_chunk_write_stream(out(job), &pj);
}

ErrorCode image_chunk_write(FileJob* job, u32 codec, u32 level)
{
    Image32* image = job->levels[level];
    if (!image || !display_services.image_block) return STREAM_ERR_BADARG;
    // The same shift as in write_body, which has just written these two sizes, and in decode_thum,
    // which checks them.
    const i32 w = (i32)job->intg_width >> level, h = (i32)job->intg_height >> level;
    ErrorCode e = 0;
    if (codec == kTagJssf) {
        // After the width and height from write_body, this tag is the third word of the "thum"
        // chunk; decode_thum reads the three together and refuses the chunk if the tag differs.
        if ((e = put_tag(job, codec))) return e;
        ThumbSource src = {image, w, h};
        JpegImageInfo info = {};
        info.width = (u16)w;
        info.height = (u16)h;
        info.components = 3;
        info.quality = 80;
        info.user = &src;
        info.pixel_source = thumb_pixels;
        e = jpegenc_encode_tiles(out(job), &info);
        if (!e) e = pad4(job);
        return e;
    }
    for (u32 i = 0; i < file_job_worker_count(); i++)
        if (FileJobWorkerArea* a = file_job_worker_area((i32)i)) memset(a->zero_row, 0, 1024);
    ImageChunkJob ij = {image, w, h, job->intg_channels, areas(), nullptr, &job->progress};
    return image_chunk_write_dpcm(out(job), &ij);
}

// Writes the fixed record, then only those tagged sub-chunks the layer has a use for, and a zero
// word to end the list. The tile rect comes from the plan, so pixel_chunk_plan must have run for
// the layer, its mask and their floats.
ErrorCode layer_record_write(FileJob* job, Layer* l)
{
    Nev2LayerRecord r = {};
    tag_to_bytes(kTagLayr, r.tag);
    r.id = l->id;
    r.move_group = (u32)l->attrs[LAYER_ATTR_MGID];
    r.name_number = l->name_number;
    tag_to_bytes(tag_from_layer_type(l->type), r.type);
    r.origin_x = l->offset_x;
    r.origin_y = l->offset_y;
    const Rect t = tiles_of(l);
    r.tile_left = t.left;
    r.tile_top = t.top;
    r.tile_width = (u32)(t.right - t.left);
    r.tile_height = (u32)(t.bottom - t.top);
    tag_to_bytes(tag_from_blend_mode((u32)l->attrs[LAYER_ATTR_BLND]), r.blend);
    r.opacity = (u32)l->attrs[LAYER_ATTR_OPAC];
    r.folder_depth = l->folder_depth;
    // The first three locks take bits 0 to 2 but the fourth takes bit 7: LOC0 and LOC3 together
    // give 0x81.
    r.locks = (u8)((l->attrs[LAYER_ATTR_LOC0] ? 1 : 0) | (l->attrs[LAYER_ATTR_LOC1] ? 2 : 0) |
                   (l->attrs[LAYER_ATTR_LOC2] ? 4 : 0) | (l->attrs[LAYER_ATTR_LOC3] ? 0x80 : 0));
    r.shown = (u8)((l->visible ? 1 : 0) | (l->folder_marked ? 0x80 : 0));
    // An open and selected layer without CGRP gives 0x40 + 0x80 = 0xC0.
    r.state = (u8)((l->attrs[LAYER_ATTR_CGRP] ? 1 : 0) | (l->open ? 0x40 : 0) | (l->selected ? 0x80 : 0));
    ErrorCode e = put(job, &r, sizeof(r));
    // The effect sub-chunk chosen by the layer's effect kind.
    const i32 esel = l->attrs[LAYER_ATTR_ESEL];
    if (!e && esel == LAYER_EFFECT_FRINGE) {
        u8 b[8];
        tag_to_bytes(make_tag("watr"), b);
        const u16 w = (u16)l->attrs[LAYER_ATTR_FRWD], in = (u16)l->attrs[LAYER_ATTR_FRIN];
        memcpy(b + 4, &w, 2);
        memcpy(b + 6, &in, 2);
        e = sub(job, make_tag("frng"), b, 8);
    } else if (!e && esel == LAYER_EFFECT_BINARY) {
        // Cleared first because only 8 of the 12 bytes are filled below; the last word goes out as
        // zero.
        u8 b[12] = {};
        tag_to_bytes(make_tag("cbin"), b);
        const u32 th = (u32)l->attrs[LAYER_ATTR_CBTH];
        memcpy(b + 4, &th, 4);
        e = sub(job, make_tag("ceff"), b, 12);
    } else if (!e && esel == LAYER_EFFECT_HALFTONE) {
        u8 b[16];
        tag_to_bytes(make_tag("bhti"), b);
        tag_to_bytes(tag_from_halftone_shape((u32)l->attrs[LAYER_ATTR_BHSH]), b + 4);
        const i32 v[2] = {l->attrs[LAYER_ATTR_BHLP], l->attrs[LAYER_ATTR_BHAG]};
        memcpy(b + 8, v, 8);
        e = sub(job, make_tag("bton"), b, 16);
    }
    // The three paper values travel in the same sub-chunk as the paper's name, so without a name
    // they are not stored.
    if (!e && l->paper_name && l->paper_name[0]) {
        const u16 h[3] = {(u16)l->attrs[LAYER_ATTR_PVAL], (u16)l->attrs[LAYER_ATTR_PSCL], (u16)l->attrs[LAYER_ATTR_ITEX]};
        e = name_sub(job, make_tag("ptex"), reinterpret_cast<const u8*>(h), 6, l->paper_name);
    }
    if (!e && l->name_base && l->name_base[0]) e = name_sub(job, make_tag("name"), nullptr, 0, l->name_base);
    // A float layer has no "layr" entry of its own: its tiles and origin are kept in its owner's
    // record, and its pixels follow in an "fpix" chunk under the float's id.
    if (!e && l->float_layer) {
        e = rect_sub(job, make_tag("lflo"), l->float_layer, nullptr, 0);
        if (!e) e = origin_sub(job, make_tag("lfor"), l->float_layer);
    }
    // The mask is described in the same way as a float, with four bytes of flags after its rect; a
    // float on the mask gets sub-chunks of its own.
    if (!e && l->layer_mask) {
        const Layer* m = l->layer_mask;
        const u8 flags[4] = {(u8)m->attrs[LAYER_ATTR_IVLM], (u8)m->attrs[LAYER_ATTR_USLM], (u8)m->attrs[LAYER_ATTR_MVLM], 0};
        e = rect_sub(job, make_tag("lmsk"), m, flags, 4);
        if (!e) e = origin_sub(job, make_tag("lmor"), m);
        if (!e && m->float_layer) {
            e = rect_sub(job, make_tag("mflo"), m->float_layer, nullptr, 0);
            if (!e) e = origin_sub(job, make_tag("mfor"), m->float_layer);
        }
    }
    // Zero stands where the next sub-chunk's tag would be and ends the list.
    if (!e) e = put32(job, 0);
    if (!e) e = pad4(job);
    // Counts the fixed size whatever sub-chunks were written, because nev2_write planned exactly
    // that much for each layer.
    progress_add(&job->progress, NEV2_LAYER_RECORD_SIZE);
    return e;
}

ErrorCode selection_record_write(FileJob* job, Layer* s)
{
    const Rect t = tiles_of(s);
    // The first word is the constant 1 where rect_sub puts the layer's id; the selection layer's
    // id is in the directory entry.
    const i32 v[5] = {1, t.left, t.top, t.right - t.left, t.bottom - t.top};
    ErrorCode e = put(job, v, 20);
    if (!e) e = origin_sub(job, make_tag("morg"), s);
    if (!e) e = put32(job, 0);
    return e;
}

// ids must be in the order of the tags below. Each goes out as tag, size 4 and id, 12 bytes, so
// the four and the closing zero make 4 * 12 + 4 = 52 bytes. An id of 0 is written too and says
// that the slot has no current ruler.
ErrorCode ruler_layers_write(FileJob* job, const u32 ids[4])
{
    ErrorCode e = chunk_stream_make(job, 256);
    const u32 tags[4] = {make_tag("ngid"), make_tag("vaid"), make_tag("pgid"), make_tag("syid")};
    for (int i = 0; !e && i < 4; i++) {
        u8 b[12];
        tag_to_bytes(tags[i], b);
        const u32 four = 4;
        memcpy(b + 4, &four, 4);
        memcpy(b + 8, &ids[i], 4);
        e = memstream_write(job->chunk_stream, b, 12);
    }
    const u32 zero = 0;
    if (!e) e = memstream_write(job->chunk_stream, &zero, 4);
    if (!e) e = chunk_stream_flush(job);
    memstream_destroy(&job->chunk_stream);
    return e;
}

ErrorCode vector_chunk_write(FileJob* job, Canvas* canvas, Layer* layer)
{
    const Nev2Services& v = nev2_services;
    const u32 marker = layer->type == LAYER_TYPE_LIWK ? kTagStrk : make_tag("shap");
    ErrorCode e = 0;
    if (v.vector_first && v.vector_next && v.vector_object_write) {
        for (void* shape = v.vector_first(layer); shape && !e; shape = v.vector_next(shape)) {
            // Each object is first built in memory because its size stands before its data and is
            // known only once the object is written.
            if ((e = chunk_stream_make(job, 4096))) break;
            e = v.vector_object_write(job->chunk_stream, canvas, layer, shape);
            u64 size = 0;
            if (!e) e = memstream_get_size(job->chunk_stream, &size);
            if (!e) e = put_tag(job, marker);
            if (!e) e = put32(job, (u32)size);
            if (!e) e = file_write_from_memstream(job->file, job->chunk_stream);
            memstream_destroy(&job->chunk_stream);
        }
    } else if (v.vector_first && v.vector_first(layer)) {
        // The layer has objects but the services to write them are incomplete. Failing here
        // prevents a chunk that looks complete and has lost them.
        e = STREAM_ERR_BADARG;
    }
    if (!e) e = put32(job, 0);
    if (!e) e = pad4(job);
    return e;
}

namespace {

// The data chunk of a layer by its type.
ErrorCode data_chunk_write(FileJob* job, SectorMemoryStream* dir, Layer* l)
{
    Canvas* c = job->canvas;
    ErrorCode e = 0;
    switch (l->type) {
    case LAYER_TYPE_NORM:
        if (!(e = nev2_dir_add(dir, job, kTagLpix, l->id))) e = pixel_chunk_write(job, l);
        break;
    // A pattern layer has an entry but no bytes, so the next entry starts at the same offset.
    case LAYER_TYPE_PATT: e = nev2_dir_add(dir, job, kTagPatt, l->id); break;
    case LAYER_TYPE_LIWK:
    case LAYER_TYPE_SHAP:
        if (!(e = nev2_dir_add(dir, job, tag_from_layer_type(l->type), l->id))) e = vector_chunk_write(job, c, l);
        break;
    case LAYER_TYPE_TEXT:
        if (!(e = nev2_dir_add(dir, job, make_tag("text"), l->id))) e = text_chunk_write_file(job, l);
        break;
    case LAYER_TYPE_NGRD:
    case LAYER_TYPE_PERS:
    case LAYER_TYPE_GRID:
    case LAYER_TYPE_SYMM:
        if (!(e = nev2_dir_add(dir, job, tag_from_layer_type(l->type), l->id))) e = ruler_chunk_write_file(job, l);
        break;
    // nev2_entry_count must add no data entry for the types that end up here, or the final count
    // will not match.
    default: break;
    }
    // The chunks of the float, the mask and the mask's float follow the layer's own data, each
    // under its own id.
    if (!e && l->float_layer && !(e = nev2_dir_add(dir, job, kTagFpix, l->float_layer->id)))
        e = pixel_chunk_write(job, l->float_layer);
    if (!e && l->layer_mask) {
        Layer* m = l->layer_mask;
        if (!(e = nev2_dir_add(dir, job, kTagMpix, m->id))) e = pixel_chunk_write(job, m);
        if (!e && m->float_layer && !(e = nev2_dir_add(dir, job, kTagFpix, m->float_layer->id)))
            e = pixel_chunk_write(job, m->float_layer);
    }
    return e;
}

ErrorCode write_body(FileJob* job, SectorMemoryStream* dir, u32 entries, u32 level)
{
    Canvas* c = job->canvas;
    const u32 placeholder = NEV2_HEADER_SIZE + entries * NEV2_DIR_ENTRY_SIZE;
    ErrorCode e = 0;
    {
        u8 zeros[4096] = {};
        // Written in pieces of at most 4096 bytes, since the directory grows with the number of
        // layers.
        for (u32 left = placeholder; !e && left; ) {
            const u32 n = left < sizeof(zeros) ? left : (u32)sizeof(zeros);
            e = put(job, zeros, n);
            left -= n;
        }
        progress_add(&job->progress, placeholder);
    }
    if (e) return e;
    // The header, then the entries as the chunks are written.
    Nev2Header h = {};
    memcpy(h.magic, NEV2_MAGIC, 16);
    h.format = c->format;
    // This is the planned number; it is compared with the entries really recorded before the
    // header goes to the file.
    h.entry_count = entries;
    h.current_layer = c->current_layer ? c->current_layer->id : 0;
    h.perspective_ruler = current_id(c, 1);
    h.reference_layer = reference_layer_id(c);
    h.perspective_grid = current_id(c, 2);
    h.symmetric_ruler = current_id(c, 3);
    memcpy(h.user_background, &c->background_color, 4);
    tag_to_bytes(tag_from_effect_color_mode(c->effect_color_mode), h.effect_mode);
    // The header opens the same stream that collects the entries, so one copy at the end fills the
    // whole placeholder.
    if ((e = memstream_write(dir, &h, sizeof(h)))) return e;

    if (c->profile && !(e = nev2_dir_add(dir, job, kTagIccp, 0))) {
        e = put(job, c->profile->data, c->profile->size);
        if (!e) e = pad4(job);
        progress_add(&job->progress, c->profile->size);
    }
    if (!e && history_kept(job) && !(e = nev2_dir_add(dir, job, kTagHist, 0))) {
        u8 b[88] = {};
        wchar_t name[32] = {};
        // At most 31 units are copied into the cleared array, so the name always ends with a zero.
        // Name, id and step take 64 + 16 + 8 = 88 bytes.
        wcsncpy(name, job->history_folder, 31);
        memcpy(b, name, 64);
        memcpy(b + 64, job->history_id, 16);
        memcpy(b + 80, &job->history_step_id, 8);
        e = put(job, b, 88);
    }
    // The preview goes before the flattened canvas because the thumbnail reader takes the first
    // preview entry it meets. Being early in the file also keeps the part that nev2_thumb_check
    // copies into memory short.
    if (!e && level) {
        if (!(e = nev2_dir_add(dir, job, kTagThum, 0))) e = put32(job, job->intg_width >> level);
        if (!e) e = put32(job, job->intg_height >> level);
        if (!e) e = image_chunk_write(job, kTagJssf, level);
    }
    if (!e && !(e = nev2_dir_add(dir, job, kTagIntg, 0))) e = image_chunk_write(job, PIXCHUNK_CODEC_DPCM, 0);
    // All layer records come before any layer's data; the data chunks are written by a second pass
    // over the same list.
    for (Layer* l = c->layers.first; l && !e; l = l->next)
        if (!(e = nev2_dir_add(dir, job, kTagLayr, l->id))) e = layer_record_write(job, l);
    if (!e && c->selection_layer && !(e = nev2_dir_add(dir, job, kTagMask, c->selection_layer->id)))
        e = selection_record_write(job, c->selection_layer);
    const u32 ids[4] = {current_id(c, 0), current_id(c, 1), current_id(c, 2), current_id(c, 3)};
    if (!e && !(e = nev2_dir_add(dir, job, kTagRsel, 0))) e = ruler_layers_write(job, ids);
    for (Layer* l = c->layers.first; l && !e; l = l->next) e = data_chunk_write(job, dir, l);
    if (!e && c->selection_layer && !(e = nev2_dir_add(dir, job, kTagMpix, c->selection_layer->id)))
        e = pixel_chunk_write(job, c->selection_layer);
    if (e) return e;
    // The header's count must be the entries written.
    u64 size = 0;
    memstream_get_size(dir, &size);
    // A mismatch would let the directory overrun the first chunk or leave a gap of zeros, so the
    // write fails while the header on disk is still zeros.
    if (size != NEV2_HEADER_SIZE + (u64)entries * NEV2_DIR_ENTRY_SIZE) return STREAM_ERR_BADARG;
    if ((e = memstream_get_error(dir))) return e;
    if ((e = file_seek(job->file, 0, STREAM_ORIGIN_SET))) return e;
    if ((e = file_write_from_memstream(job->file, dir))) return e;
    // Header and directory count a second time here, as they are written twice.
    progress_add(&job->progress, placeholder);
    // Puts the position back behind the last chunk after the jump to the start.
    return file_seek(job->file, 0, STREAM_ORIGIN_END);
}

} // namespace

// Plans, then composites, then opens and writes. The file is left open in the job on success and
// on failure, so closing it is the caller's task.
ErrorCode nev2_write(FileJob* job, const wchar_t* path)
{
    Canvas* c = job->canvas;
    if (!c) return STREAM_ERR_BADARG;
    const u32 level = nev2_thumbnail_level(c->width, c->height);
    const u32 entries = nev2_entry_count(c, c->profile != nullptr, history_kept(job));
    // The plan: directory twice, the profile, the preview, the flattened
    // canvas, every layer record and pixel chunk.
    ProgressRecord& p = job->progress;
    p.total += 2 * (i64)(entries + 4) * 16;
    if (c->profile) p.total += c->profile->size;
    const bool transparent = (c->format.background_mode & 7) == 0;
    // decode_intg works out the channel count from the same background bits, so the two tests must
    // stay alike.
    job->intg_channels = transparent ? 4 : 3;
    job->intg_alpha = transparent ? 1 : 0;
    job->intg_width = (u32)c->width;
    job->intg_height = (u32)c->height;
    job->intg_block_columns = (u32)image_block_columns(c->width);
    job->intg_block_rows = (u32)image_block_rows(c->height);
    if (level) {
        JpegImageInfo info = {};
        info.width = (u16)(c->width >> level);
        info.height = (u16)(c->height >> level);
        info.components = 3;
        p.total += (i64)jpegenc_coef_size(&info);
    }
    // Pixel bytes plus four bytes per block for the table of lengths. An opaque canvas of 600 x
    // 300 has 3 x 2 blocks: 600 * 300 * 3 + 4 * 6 = 540024.
    p.total += (i64)c->width * c->height * job->intg_channels + 4 * (i64)job->intg_block_columns * job->intg_block_rows;
    for (Layer* l = c->layers.first; l; l = l->next) {
        p.total += NEV2_LAYER_RECORD_SIZE;
        pixel_chunk_plan(job, l);
        pixel_chunk_plan(job, l->float_layer);
        if (l->layer_mask) {
            pixel_chunk_plan(job, l->layer_mask);
            pixel_chunk_plan(job, l->layer_mask->float_layer);
        }
    }
    pixel_chunk_plan(job, c->selection_layer);
    ErrorCode e = 0;
    // Runs before the file is opened, so a failed composite does not truncate an existing file.
    // Without the service the caller must have filled levels[0] itself.
    if (nev2_services.composite_prepare) e = nev2_services.composite_prepare(job, true);
    else if (!job->levels[0]) e = STREAM_ERR_BADARG;
    if (e) return e;
    job->intg_image = job->levels[0];

    memstream_destroy(&job->directory_stream);
    if (!(job->directory_stream = memstream_create(4096, true))) return Error_Memory;
    // A file the job already has open is used as it is and path is ignored; otherwise
    // CREATE_ALWAYS empties any file at path.
    if (!job->file && (e = file_open(&job->file, 1, 0, CREATE_ALWAYS, 0, path))) return e;
    if ((e = file_set_buffered(job->file, 256u << 10))) return e;
    e = write_body(job, job->directory_stream, entries, level);
    memstream_destroy(&job->directory_stream);
    // Buffering is turned off after a failed body too, and the body's error takes precedence over
    // the result of this call.
    const ErrorCode flushed = file_set_buffered(job->file, 0);
    return e ? e : flushed;
}

// Gathers the job's own list and those of up to 64 workers, and applies them to the canvas in one
// call. When all are empty or absent, the canvas and broken_tiles_found stay untouched.
ErrorCode broken_tiles_apply(FileJob* job)
{
    SectorMemoryStream* lists[65] = {job->broken_tiles};
    u32 n = 1;
    for (u32 i = 0; i < file_job_worker_count() && n < 65; i++)
        if (FileJobWorkerArea* a = file_job_worker_area((i32)i)) lists[n++] = a->broken_tiles;
    bool any = false;
    for (u32 i = 0; i < n; i++) {
        u64 size = 0;
        if (lists[i]) memstream_get_size(lists[i], &size);
        any = any || size;
    }
    if (!any) return 0;
    if (broken_tiles_apply_lists(job->canvas, lists, n) < 0) return Error_Memory;
    job->broken_tiles_found |= 1;
    return 0;
}
