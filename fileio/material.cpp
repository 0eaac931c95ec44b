// Material loaders: grey textures (papers, brush textures, blot maps), the
// hair points of bristles and the multi-level stamp images of brush shapes
// and scattering shapes, each read from the bitmaps beside its asset item.
#include "fileio/material.h"

#include "brush/asset.h"
#include "fileio/imgcodec.h"
#include "foundation/file.h"
#include "foundation/memstream.h"
#include "foundation/fs.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "pixel/bitmask.h"
#include "raster/imgbuf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

// Optional hook, null until set. Failures reach it through load_failed, so an allocation failure
// for the item's MaterialData itself comes back as a return code with no report.
void (*material_error_report)(u32 description, u32 code, const wchar_t* path) = nullptr;

namespace {

constexpr size_t kPoolBlockMax = 2u << 20; // mem_alloc's largest block

// A bitmap read whole for a material: the stored rows (top row first) of one
// of the layouts the materials take.
struct Bitmap {
    // Owned by the struct and freed by its destructor, so a Bitmap must not be copied: both copies
    // would free the same block.
    u8* pixels = nullptr;
    i32 width = 0, height = 0;
    u32 layout = 0;
    u32 stride = 0;
    bool top_down = false; // as stored in the file
    // Picks the deallocator in the destructor, so it must agree with the allocator that gave the
    // pixels.
    bool large = false;    // from the large-block allocator (above the pools' 2 MB blocks)
    ~Bitmap()
    {
        if (large) mem_large_free(pixels);
        else mem_free_opt(pixels);
    }
    // Row y counted from the top.
    const u8* row(i32 y) const { return pixels + (size_t)stride * (u32)y; }
};

// The codec hands over pixels x0 up to but not including x1 of one row. At 24 bits, x0 = 2 and x1
// = 5 give bytes 6 to 15, so 9 bytes are copied. The end is rounded up to whole bytes and the
// start down, which changes nothing for the 8, 24 and 32 bit layouts accepted here.
ErrorCode keep_row(void* data, i32 x0, i32 x1, i32 row, void* bytes, u32 bits, ImageCodec*)
{
    Bitmap* bm = (Bitmap*)data;
    const size_t from = (size_t)x0 * bits / 8, to = ((size_t)x1 * bits + 7) / 8;
    memcpy(bm->pixels + (size_t)bm->stride * (u32)row + from, bytes, to - from);
    return 0;
}

// Reads a bitmap through the BMP codec (headers from the file, rows from a
// copy in memory). A file that ends inside its headers is refused as a bad
// header, one that ends inside its rows as lacking contents; layouts other
// than 8-bit palette or grey, 24 and 32 bits are unsupported. Images larger
// than any material leave no pixels: the callers refuse them by their size
// first.
u32 bitmap_read(Bitmap* bm, const wchar_t* path)
{
    FileObject* file = nullptr;
    ErrorCode e = file_open(&file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, path);
    if (e) return e;
    u64 size = 0;
    ImageCodec codec = {};
    SectorMemoryStream* held = nullptr;
    e = file_get_size(file, &size);
    if (!e) e = bmpcodec_read_header(&codec, file_stream(file));
    if (!e) e = bmpcodec_read_palette(&codec);
    if (e == STREAM_ERR_EOF) e = Error_BmpHdrSize;
    if (!e) {
        switch (codec.layout) {
        case IMAGE_LAYOUT_PAL8:
        case IMAGE_LAYOUT_GREY8:
        case IMAGE_LAYOUT_BGR24:
        case IMAGE_LAYOUT_BGRX32:
        case IMAGE_LAYOUT_BGRA32: break;
        default: e = Error_BmpCompression; break;
        }
    }
    // The codec starts zeroed, so these copies are defined even when the header could not be read.
    // Callers look at them only after a return of 0.
    bm->width = codec.width;
    bm->height = codec.height;
    bm->layout = codec.layout;
    bm->stride = codec.stride;
    bm->top_down = codec.top_down != 0;
    const bool small = bm->width <= MATERIAL_IMAGE_MAX && bm->height <= MATERIAL_IMAGE_MAX;
    // The sum is made in 64 bits so that large header values do not wrap before the comparison.
    // Bytes after the last row are allowed; only a file shorter than this is refused.
    const u64 rows_end = BMP_FILE_HEADER + (u64)codec.pixel_offset + (u64)codec.stride * (u64)codec.height;
    if (!e && small && rows_end > size) e = Error_BmpEof;
    // The rows are read from a copy of the file in memory.
    if (!e && small) e = file_seek(file, 0, STREAM_ORIGIN_SET);
    // The copy starts at byte 0, hence the seek after the header reads, so offsets taken from the
    // headers hold in it as well. It stops at rows_end and leaves out whatever follows the rows.
    if (!e && small) e = file_read_to_memstream(file, (i64)rows_end, MEMSTREAM_SECTOR_MAX, 0, &held);
    if (!e && small) {
        // A 5000 x 5000 image is far above the pools' largest block.
        const size_t bytes = (size_t)codec.stride * (size_t)codec.height;
        // The limit is 2097152 bytes: a 1024 x 1024 grey image takes 1048576 and comes from the
        // pools, the same size at 32 bits takes 4194304 and needs the large allocator.
        bm->large = bytes > kPoolBlockMax;
        bm->pixels = (u8*)(bm->large ? mem_large_alloc(bytes, MEM_FLAG_COMMIT) : mem_alloc(bytes));
        if (!bm->pixels) e = ERROR_MATERIAL_NOMEM;
    }
    if (!e && small) {
        // From here the codec reads the memory copy instead of the file and delivers each piece
        // through keep_row.
        codec.stream = memstream_stream(held);
        codec.row_callback = keep_row;
        codec.row_data = bm;
        e = bmpcodec_read_rows(&codec);
        if (e == STREAM_ERR_EOF || e == STREAM_ERR_BEYOND_END) e = Error_BmpEof;
    }
    // Success and failure both pass here once the file is open. The pixels are left to the
    // Bitmap's destructor.
    memstream_destroy(&held);
    file_close(&file);
    return e;
}

void report(u32 description, u32 code, const wchar_t* path)
{
    if (material_error_report) material_error_report(description, code, path);
}

// The image file beside the asset: "<path>.bmp", or "<path>~<variant>.bmp"
// for the further variants of a scatter shape.
constexpr size_t MATERIAL_PATH_MAX = ASSET_PATH_MAX + 16;
// The longest possible suffix, "~4294967295.bmp", has 15 characters, so the 16 extra places in
// MATERIAL_PATH_MAX hold it with the terminator.
void image_path(wchar_t (&out)[MATERIAL_PATH_MAX], const AssetItem* item, u32 variant)
{
    if (variant == 0) swprintf(out, MATERIAL_PATH_MAX, L"%ls.bmp", item->path);
    else swprintf(out, MATERIAL_PATH_MAX, L"%ls~%u.bmp", item->path, variant);
}

// Creates the item's data on first use. The zeroed refs already stands for the item's own hold,
// see material_data_free. *e is written only on failure, so callers set it to 0 beforehand.
MaterialData* data_of(AssetItem* item, u32* e)
{
    if (!item->data) {
        item->data = mem_alloc_zero(sizeof(MaterialData));
        if (!item->data) *e = ERROR_MATERIAL_NOMEM;
    }
    return (MaterialData*)item->data;
}

// A failed load leaves the item without data and with the code remembered.
// Only the item's hold goes: a brush runtime or stroke still holding the data
// keeps painting with it until it lets go.
u32 load_failed(AssetItem* item, u32 code, u32 description, const wchar_t* path)
{
    // The whole MaterialData is let go, not just the part that failed: a scatter shape whose third
    // variant is bad loses the first two as well.
    material_data_free((MaterialData*)item->data);
    item->data = nullptr;
    item->load_error = code;
    report(description, code, path);
    return code;
}

u32 texture_read(MaterialData* md, const wchar_t* path)
{
    Bitmap bm;
    if (u32 e = bitmap_read(&bm, path)) return e;
    // The size has to be tested before any row is touched, because an oversized image arrives with
    // null pixels and no error.
    if (bm.width > MATERIAL_IMAGE_MAX || bm.height > MATERIAL_IMAGE_MAX) return Error_TextureSize;
    if (bm.layout != IMAGE_LAYOUT_PAL8 && bm.layout != IMAGE_LAYOUT_GREY8) return Error_TextureColor;
    ImageBuffer* img = imgbuf_create(bm.width, bm.height, 1);
    if (!img) return ERROR_MATERIAL_NOMEM;
    // Inverted start values let the first pixel set both ends: 40, 200, 90 end as 40 and 200. The
    // stored bytes count as grey values; a palette is not looked up here.
    u8 lo = 255, hi = 0;
    for (i32 y = 0; y < bm.height; y++) {
        const u8* src = bm.row(y);
        memcpy(imgbuf_row(img, y), src, (size_t)bm.width);
        for (i32 x = 0; x < bm.width; x++) lo = std::min(lo, src[x]), hi = std::max(hi, src[x]);
    }
    // The wrapped margins repeat the image's own pixels, so they can be filled only after all rows
    // are in place.
    imgbuf_fill_margins(img, IMGBUF_MARGIN_WRAP);
    md->texture = img;
    md->texture_min = lo;
    md->texture_max = hi;
    return 0;
}

// Straight 8-bit blue, green, red, alpha to premultiplied 16-bit channels.
void bgra8_straight_to_color16x4(u16* dst, const u8* src, i32 n)
{
    // Stretches 0..255 onto 0..16384 so that full value is exactly 1 << 14. 255 gives 16320 + 63 +
    // 1 = 16384 and 128 gives 8192 + 32 + 0 = 8224; the last term is 1 for 255 alone.
    auto widen = [](u32 v) { return v * 64 + (v >> 2) + ((v + 1) >> 8); };
    for (i32 i = 0; i < n; i++, src += 4, dst += 4) {
        const u32 a = widen(src[3]);
        // 0x2000 is half of 1 << 14 and rounds the product to nearest. The largest product is 1 <<
        // 28, so u32 suffices. Colour 255 at alpha 128 gives 8224, equal to the alpha.
        for (int c = 0; c < 3; c++) dst[c] = (u16)((widen(src[c]) * a + 0x2000) >> 14);
        dst[3] = (u16)a;
    }
}

} // namespace

u32 texture_load(AssetItem* item, u8 force, u32 description)
{
    // After a remembered failure an unforced call returns 0 without trying again. load_failed left
    // item->data null, so a return of 0 alone does not prove there is a texture.
    if (!force && item->load_error) return 0;
    u32 e = 0;
    MaterialData* md = data_of(item, &e);
    if (!md) return e;
    // Holds for forced calls too: force retries a failed load but does not read a loaded texture
    // again.
    if (md->texture) return 0;
    wchar_t path[MATERIAL_PATH_MAX];
    image_path(path, item, 0);
    e = texture_read(md, path);
    if (e) return load_failed(item, e, description, path);
    item->load_error = 0;
    return 0;
}

u32 paper_texture_load(AssetItem* item, u8 force) { return texture_load(item, force, Errdsc_LoadAssetLpap); }
u32 blotmap_load(AssetItem* item, u8 force) { return texture_load(item, force, Errdsc_LoadAssetBlot); }
u32 brush_texture_load(AssetItem* item, u8 force) { return texture_load(item, force, Errdsc_LoadAssetBtex); }

// The caller provides room for MATERIAL_BRISTLE_POINTS points. On Error_BristleHairs the array is
// already full and *count stands at that limit, so the output is meaningful only after a return of
// 0.
u32 bristle_read_points(double (*points)[2], u32* count, const wchar_t* path)
{
    *count = 0;
    Bitmap bm;
    if (u32 e = bitmap_read(&bm, path)) return e;
    if (bm.width != BRISTLE_FILE_SIDE || bm.height != BRISTLE_FILE_SIDE) return Error_BristleSize;
    if (bm.layout != IMAGE_LAYOUT_BGR24 && bm.layout != IMAGE_LAYOUT_BGRX32 && bm.layout != IMAGE_LAYOUT_BGRA32)
        return Error_BristleColor;
    const u32 px = bm.layout == IMAGE_LAYOUT_BGR24 ? 3 : 4;
    // Rows in file order: bottom-up files give their bottom row first.
    for (i32 k = 0; k < bm.height; k++) {
        const i32 y = bm.top_down ? k : bm.height - 1 - k;
        const u8* row = bm.row(y);
        for (i32 x = 0; x < bm.width; x++) {
            const u8* p = row + (size_t)x * px;
            bool black = true;
            // Every byte of the pixel must be zero, the fourth included: a 32-bit pixel 0, 0, 0,
            // 255 is not a hair.
            for (u32 b = 0; b < px; b++) black = black && p[b] == 0;
            if (!black) continue;
            if (*count >= MATERIAL_BRISTLE_POINTS) return Error_BristleHairs;
            // Pixel 31 is the origin: x = 31 gives 0 and x = 47 gives 16 * 0.03125 * 1.2 = 0.6. y
            // counts from the top for both row orders, so the file's order changes the sequence of
            // the points but not their positions.
            points[*count][0] = (x - 31) * 0.03125 * 1.2;
            points[*count][1] = (y - 31) * 0.03125 * 1.2;
            ++*count;
        }
    }
    return 0;
}

// There is no force flag and load_error is not consulted: without points, each call reads the file
// again, even after a failure.
u32 bristle_load(AssetItem* item)
{
    u32 e = 0;
    MaterialData* md = data_of(item, &e);
    if (!md) return e;
    if (md->points) return 0;
    wchar_t path[MATERIAL_PATH_MAX];
    image_path(path, item, 0);
    // Non-null points mean "loaded" to the next call, so each failure below must go through
    // load_failed, which drops them with the rest of the data.
    md->points = (double (*)[2])mem_alloc_zero(sizeof(double) * 2 * MATERIAL_BRISTLE_POINTS);
    if (!md->points) return load_failed(item, ERROR_MATERIAL_NOMEM, Errdsc_LoadAssetBrsl, path);
    double pts[MATERIAL_BRISTLE_POINTS][2];
    u32 n = 0;
    e = bristle_read_points(pts, &n, path);
    if (e) return load_failed(item, e, Errdsc_LoadAssetBrsl, path);
    for (u32 i = 0; i < n; i++) md->points[i][0] = pts[i][0] * 1.2, md->points[i][1] = pts[i][1] * 1.2;
    md->point_count = n;
    item->load_error = 0;
    return 0;
}

// The level covers w / 2^level pixels around the image's centre, widened outwards to whole pixels.
// For w = 100, level 1 spans 25 to 75 and gives 50; level 2 spans 37.5 to 62.5, widened to 37 and
// 63, and gives 26. A positive w never yields less than 1.
i32 scatter_level_side(i32 w, u32 level)
{
    if (level == 0) return w;
    const double half = w / 2.0, part = w / std::ldexp(1.0, (int)level + 1);
    return (i32)(std::ceil(half + part) - std::floor(half - part));
}

// The image starts with refs at 0, held by nobody: the creator either retains it or, when giving
// up, calls scatter_image_destroy.
ScatterImage* scatter_image_create(i32 width, i32 height, i32 bits)
{
    auto* s = (ScatterImage*)mem_alloc_zero(sizeof(ScatterImage));
    if (!s) return nullptr;
    s->width = width;
    s->height = height;
    s->bits = bits;
    s->size = std::max(width, height);
    return s;
}

ScatterImage* scatter_image_retain(ScatterImage* image)
{
    if (image) image->refs++;
    return image;
}

// Ignores refs, so it suits an unfinished image that was never retained. Levels not made yet are
// still null from the zeroed allocation.
void scatter_image_destroy(ScatterImage* image)
{
    if (!image) return;
    for (ImageBuffer*& b : image->levels) imgbuf_release(&b);
    mem_free(image);
}

void scatter_image_release(ScatterImage** var)
{
    ScatterImage* s = *var;
    if (!s) return;
    *var = nullptr;
    if (--s->refs <= 0) scatter_image_destroy(s);
}

void scatter_level_reduce(ImageBuffer* d, const ImageBuffer* s)
{
    ResampleParams p;
    // The two vectors step two source pixels for each destination pixel, across and down.
    imgbuf_resample_setup(s, IMGBUF_SAMPLE_MARGINS, Vec2{2.0, 0.0}, Vec2{0.0, 2.0}, 16384.0, 16384.0, &p);
    // Lines up the centres of both images. From 100 to 50 the start is 0; from 50 to 26 it is 25 -
    // 26 = -1, which lies outside the source, so the source's margins must be filled before this
    // is called.
    Vec2 start{s->width / 2.0 - d->width, s->height / 2.0 - d->height};
    for (i32 y = 0; y < d->height; y++, start.y += 2.0) {
        if (d->pixel_bytes == 2)
            imgbuf_scale_area_mono16(imgbuf_row(d, y), 0, d->width, 1, &p, start);
        else
            imgbuf_scale_area_color16x4(imgbuf_row(d, y), 0, d->width, 1, &p, start);
    }
    // This level is the source of the next one, which may sample beyond its edges.
    imgbuf_fill_margins(d, IMGBUF_MARGIN_CLEAR);
}

u32 scatter_variant_load(MaterialData* data, u32 v, const wchar_t* path)
{
    if (v >= MATERIAL_SHAPES) return Error_ScatterSize;
    if (data->shapes[v]) return 0;
    Bitmap bm;
    if (u32 e = bitmap_read(&bm, path)) return e;
    if (bm.width > MATERIAL_IMAGE_MAX || bm.height > MATERIAL_IMAGE_MAX) return Error_ScatterSize;
    const bool grey = bm.layout == IMAGE_LAYOUT_PAL8 || bm.layout == IMAGE_LAYOUT_GREY8;
    // Colour shapes need their alpha, so 24-bit and BGRX images are refused along with the rest.
    if (!grey && bm.layout != IMAGE_LAYOUT_BGRA32) return Error_TextureColor;
    ScatterImage* s = scatter_image_create(bm.width, bm.height, grey ? 8 : 32);
    if (!s) return ERROR_MATERIAL_NOMEM;
    // Bytes per pixel: one 16-bit channel for grey, four for colour. scatter_level_reduce picks
    // its sampler by this size.
    const i32 px = grey ? 2 : 8;
    ImageBuffer* l0 = s->levels[0] = imgbuf_create(bm.width, bm.height, px);
    if (!l0) {
        scatter_image_destroy(s);
        return ERROR_MATERIAL_NOMEM;
    }
    for (i32 y = 0; y < bm.height; y++) {
        if (grey)
            pxconv_u8_to_mono16_rows(imgbuf_row_as<u16>(l0, y), bm.row(y), bm.width, 1, 0, 0);
        else
            bgra8_straight_to_color16x4(imgbuf_row_as<u16>(l0, y), bm.row(y), bm.width);
    }
    imgbuf_fill_margins(l0, IMGBUF_MARGIN_CLEAR);
    // Each level is made from the one before it, not from level 0, so they must be built in
    // ascending order.
    for (u32 i = 1; i < SCATTER_IMAGE_LEVELS; i++) {
        ImageBuffer* li = imgbuf_create(scatter_level_side(bm.width, i), scatter_level_side(bm.height, i), px);
        if (!li) {
            scatter_image_destroy(s);
            return ERROR_MATERIAL_NOMEM;
        }
        s->levels[i] = li;
        scatter_level_reduce(li, s->levels[i - 1]);
    }
    // The shape is published only when all its levels exist; until then a failure leaves
    // data->shapes[v] null. This retain is the data's hold, released in material_data_free.
    data->shapes[v] = scatter_image_retain(s);
    return 0;
}

u32 scatter_image_load(AssetItem* item, u8 force)
{
    if (!force && item->load_error) return 0;
    u32 e = 0;
    MaterialData* md = data_of(item, &e);
    if (!md) return e;
    wchar_t path[MATERIAL_PATH_MAX];
    u32 found = 0;
    for (u32 v = 0; v < MATERIAL_SHAPES; v++) {
        image_path(path, item, v);
        // 0 means a plain file and 1 a directory, while 2 and 3 are the system codes for a missing
        // file or path. Missing variants are skipped, so gaps in the numbering are allowed; other
        // codes fail the load.
        const u32 r = file_is_directory(path);
        if (r == 0) {
            // A variant that is already loaded returns 0 at once and still counts as found.
            e = scatter_variant_load(md, v, path);
            if (e) return load_failed(item, e, Errdsc_LoadAssetScat, path);
            found++;
        } else if (r != 2 && r != 3) {
            return load_failed(item, r == 1 ? Error_BmpFileType : r, Errdsc_LoadAssetScat, path);
        }
    }
    // From here path serves only the error reports that concern the shape as a whole; the .ini
    // file is not opened here.
    swprintf(path, sizeof path / sizeof *path, L"%ls.ini", item->path);
    i32 bits = 0;
    for (ScatterImage* s : md->shapes) {
        if (!s) continue;
        // All variants must share one depth, as the item keeps a single shape_bits: an 8-bit shape
        // followed by a 32-bit one fails.
        if (bits && s->bits != bits) return load_failed(item, Error_ScatterDiffBpp, Errdsc_LoadAssetScat, path);
        bits = s->bits;
    }
    // 2 is the system's "file not found" code, used when no variant exists at all.
    if (!found) return load_failed(item, 2, Errdsc_LoadAssetScat, path);
    item->shape_bits = (u32)bits;
    item->load_error = 0;
    return 0;
}

u32 brush_shape_load(AssetItem* item, u8 force) { return scatter_image_load(item, force); }
u32 scatter_shape_load(AssetItem* item, u8 force) { return scatter_image_load(item, force); }

MaterialData* material_data_retain(MaterialData* data)
{
    if (data) __atomic_add_fetch(&data->refs, 1, __ATOMIC_ACQ_REL);
    return data;
}

// Drops one hold. refs counts the holders beyond the first, so the last one takes it below zero:
// with an item and one stroke it is 1, the first call makes it 0 and returns, the second makes it
// -1 and frees. ScatterImage differs, its refs being the full number of holders.
void material_data_free(MaterialData* data)
{
    if (!data) return;
    if (__atomic_sub_fetch(&data->refs, 1, __ATOMIC_ACQ_REL) >= 0) return; // still held elsewhere
    mem_free_nullable(data->points);
    imgbuf_release(&data->texture);
    for (ScatterImage*& s : data->shapes) scatter_image_release(&s);
    mem_free(data);
}

void material_free(void* data) { material_data_free((MaterialData*)data); }

namespace {
// Gives bristle_load the signature the table expects; the force flag is ignored.
u32 bristle_load_any(AssetItem* item, u8) { return bristle_load(item); }
} // namespace

// The entries are matched by position, so their order must follow the fields of MaterialLoaders.
// paper_texture_load is not among them.
const MaterialLoaders material_loaders = {blotmap_load, brush_texture_load, bristle_load_any, brush_shape_load,
                                          scatter_shape_load};
