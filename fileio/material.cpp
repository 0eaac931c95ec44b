// Material loaders: grey textures (papers, brush textures, blot maps), the
// hair points of bristles and the multi-level stamp images of brush shapes
// and scattering shapes, each read from the bitmaps beside its asset item.
#include "fileio/material.h"

#include "brush/asset.h"
#include "foundation/blob.h"
#include "foundation/fs.h"
#include "foundation/mem.h"
#include "pixel/bitmask.h"
#include "raster/imgbuf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

void (*material_error_report)(u32 description, u32 code, const wchar_t* path) = nullptr;

namespace {

// Pixel layouts of a bitmap.
enum : u32 {
    LAYOUT_PAL8 = 2,   // 8-bit with a colour palette (the stored bytes are used)
    LAYOUT_GREY8 = 5,  // 8-bit with a grey palette
    LAYOUT_BGR24 = 8,
    LAYOUT_BGRX32 = 9, // 32-bit without alpha
    LAYOUT_BGRA32 = 10,
};

u32 rd16(const u8* p) { return (u32)p[0] | (u32)p[1] << 8; }
u32 rd32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

// A bitmap file held in memory, checked: width x height pixels of the layout,
// rows of stride bytes, stored bottom-up unless top_down.
struct Bitmap {
    Blob* file = nullptr;
    const u8* pixels = nullptr;
    i32 width = 0, height = 0;
    u32 layout = 0;
    u32 stride = 0;
    bool top_down = false;
    ~Bitmap() { blob_release(&file); }
    // Row y counted from the top.
    const u8* row(i32 y) const { return pixels + (size_t)stride * (u32)(top_down ? y : height - 1 - y); }
};

// Reads and checks an uncompressed bitmap of 8, 24 or 32 bits per pixel.
// Every size and offset is checked against the file before it is used.
u32 bitmap_read(Bitmap* bm, const wchar_t* path)
{
    if (u32 e = blob_read_file(&bm->file, path)) return e;
    const u8* d = bm->file->data;
    const u64 n = bm->file->size;
    if (n < 14 + 40 || d[0] != 'B' || d[1] != 'M') return n < 2 || d[0] != 'B' || d[1] != 'M' ? Error_BmpSignature
                                                                                           : Error_BmpHdrSize;
    const u8* info = d + 14;
    const u64 avail = n - 14;
    const u32 hsize = rd32(info);
    if (hsize < 40 || hsize > 65536 || hsize > avail) return Error_BmpHdrSize;
    const i32 w = (i32)rd32(info + 4), h = (i32)rd32(info + 8);
    if (rd16(info + 12) != 1) return Error_BmpPlanes;
    const u32 bits = rd16(info + 14), compression = rd32(info + 16);
    if (w <= 0 || h == 0 || h == INT32_MIN || w > 16777216 || std::abs(h) > 16777216) return Error_BmpImageSize;
    if (bits > 32) return Error_BmpCompression;
    // Colour masks follow a 40-byte header with bit fields, or are part of a
    // longer header.
    u32 alpha_mask = 0;
    if (compression == 3) {
        const u64 masks_end = hsize >= 52 ? hsize : 52;
        if (masks_end > avail) return Error_BmpHdrSize;
        if (hsize >= 56) alpha_mask = rd32(info + 52);
        if (bits != 32 || rd32(info + 40) != 0x00FF0000u || rd32(info + 44) != 0x0000FF00u ||
            rd32(info + 48) != 0x000000FFu)
            return Error_BmpCompression;
    } else if (compression != 0) {
        return Error_BmpCompression;
    } else if (hsize >= 56) {
        alpha_mask = rd32(info + 52);
    }
    switch (bits) {
    case 8: {
        // Grey when every used palette entry is its own index in all three colours.
        u32 colours = rd32(info + 32);
        if (colours == 0 || colours > 256) colours = 256;
        const u64 pal = 14 + (u64)hsize;
        bool grey = true;
        if (pal + 4ull * colours > n) {
            grey = false;
        } else {
            for (u32 i = 0; i < colours && grey; i++) {
                const u8* e = d + pal + 4 * i;
                grey = e[0] == i && e[1] == i && e[2] == i;
            }
        }
        bm->layout = grey ? LAYOUT_GREY8 : LAYOUT_PAL8;
        break;
    }
    case 24: bm->layout = LAYOUT_BGR24; break;
    case 32: bm->layout = alpha_mask == 0xFF000000u ? LAYOUT_BGRA32 : LAYOUT_BGRX32; break;
    default: return Error_BmpCompression;
    }
    const u64 stride = (((u64)w * bits + 31) / 32) * 4;
    const u64 offset = rd32(d + 10);
    const u64 rows = (u64)std::abs((i64)h);
    if (offset < 14 + (u64)hsize || offset > n || (n - offset) / stride < rows) return Error_BmpTruncated;
    bm->pixels = d + offset;
    bm->width = w;
    bm->height = (i32)rows;
    bm->stride = (u32)stride;
    bm->top_down = h < 0;
    return 0;
}

void report(u32 description, u32 code, const wchar_t* path)
{
    if (material_error_report) material_error_report(description, code, path);
}

// The image file beside the asset: "<path>.bmp", or "<path>~<variant>.bmp"
// for the further variants of a scatter shape.
constexpr size_t MATERIAL_PATH_MAX = ASSET_PATH_MAX + 16;
void image_path(wchar_t (&out)[MATERIAL_PATH_MAX], const AssetItem* item, u32 variant)
{
    if (variant == 0) swprintf(out, MATERIAL_PATH_MAX, L"%ls.bmp", item->path);
    else swprintf(out, MATERIAL_PATH_MAX, L"%ls~%u.bmp", item->path, variant);
}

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
    if (bm.width > MATERIAL_IMAGE_MAX || bm.height > MATERIAL_IMAGE_MAX) return Error_TextureSize;
    if (bm.layout != LAYOUT_PAL8 && bm.layout != LAYOUT_GREY8) return Error_TextureColor;
    ImageBuffer* img = imgbuf_create(bm.width, bm.height, 1);
    if (!img) return ERROR_MATERIAL_NOMEM;
    u8 lo = 255, hi = 0;
    for (i32 y = 0; y < bm.height; y++) {
        const u8* src = bm.row(y);
        memcpy(imgbuf_row(img, y), src, (size_t)bm.width);
        for (i32 x = 0; x < bm.width; x++) lo = std::min(lo, src[x]), hi = std::max(hi, src[x]);
    }
    imgbuf_fill_margins(img, IMGBUF_MARGIN_WRAP);
    md->texture = img;
    md->texture_min = lo;
    md->texture_max = hi;
    return 0;
}

// Straight 8-bit blue, green, red, alpha to premultiplied 16-bit channels.
void bgra8_straight_to_color16x4(u16* dst, const u8* src, i32 n)
{
    auto widen = [](u32 v) { return v * 64 + (v >> 2) + ((v + 1) >> 8); };
    for (i32 i = 0; i < n; i++, src += 4, dst += 4) {
        const u32 a = widen(src[3]);
        for (int c = 0; c < 3; c++) dst[c] = (u16)((widen(src[c]) * a + 0x2000) >> 14);
        dst[3] = (u16)a;
    }
}

} // namespace

u32 texture_load(AssetItem* item, u8 force, u32 description)
{
    if (!force && item->load_error) return 0;
    u32 e = 0;
    MaterialData* md = data_of(item, &e);
    if (!md) return e;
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

u32 bristle_read_points(double (*points)[2], u32* count, const wchar_t* path)
{
    *count = 0;
    Bitmap bm;
    if (u32 e = bitmap_read(&bm, path)) return e;
    if (bm.width != BRISTLE_FILE_SIDE || bm.height != BRISTLE_FILE_SIDE) return Error_BristleSize;
    if (bm.layout != LAYOUT_BGR24 && bm.layout != LAYOUT_BGRX32 && bm.layout != LAYOUT_BGRA32)
        return Error_BristleColor;
    const u32 px = bm.layout == LAYOUT_BGR24 ? 3 : 4;
    // Rows in file order: bottom-up files give their bottom row first.
    for (i32 k = 0; k < bm.height; k++) {
        const i32 y = bm.top_down ? k : bm.height - 1 - k;
        const u8* row = bm.row(y);
        for (i32 x = 0; x < bm.width; x++) {
            const u8* p = row + (size_t)x * px;
            bool black = true;
            for (u32 b = 0; b < px; b++) black = black && p[b] == 0;
            if (!black) continue;
            if (*count >= MATERIAL_BRISTLE_POINTS) return Error_BristleHairs;
            points[*count][0] = (x - 31) * 0.03125 * 1.2;
            points[*count][1] = (y - 31) * 0.03125 * 1.2;
            ++*count;
        }
    }
    return 0;
}

u32 bristle_load(AssetItem* item)
{
    u32 e = 0;
    MaterialData* md = data_of(item, &e);
    if (!md) return e;
    if (md->points) return 0;
    wchar_t path[MATERIAL_PATH_MAX];
    image_path(path, item, 0);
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

i32 scatter_level_side(i32 w, u32 level)
{
    if (level == 0) return w;
    const double half = w / 2.0, part = w / std::ldexp(1.0, (int)level + 1);
    return (i32)(std::ceil(half + part) - std::floor(half - part));
}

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
    imgbuf_resample_setup(s, IMGBUF_SAMPLE_MARGINS, Vec2{2.0, 0.0}, Vec2{0.0, 2.0}, 16384.0, 16384.0, &p);
    Vec2 start{s->width / 2.0 - d->width, s->height / 2.0 - d->height};
    for (i32 y = 0; y < d->height; y++, start.y += 2.0) {
        if (d->pixel_bytes == 2)
            imgbuf_scale_area_mono16(imgbuf_row(d, y), 0, d->width, 1, &p, start);
        else
            imgbuf_scale_area_color16x4(imgbuf_row(d, y), 0, d->width, 1, &p, start);
    }
    imgbuf_fill_margins(d, IMGBUF_MARGIN_CLEAR);
}

u32 scatter_variant_load(MaterialData* data, u32 v, const wchar_t* path)
{
    if (v >= MATERIAL_SHAPES) return Error_ScatterSize;
    if (data->shapes[v]) return 0;
    Bitmap bm;
    if (u32 e = bitmap_read(&bm, path)) return e;
    if (bm.width > MATERIAL_IMAGE_MAX || bm.height > MATERIAL_IMAGE_MAX) return Error_ScatterSize;
    const bool grey = bm.layout == LAYOUT_PAL8 || bm.layout == LAYOUT_GREY8;
    if (!grey && bm.layout != LAYOUT_BGRA32) return Error_TextureColor;
    ScatterImage* s = scatter_image_create(bm.width, bm.height, grey ? 8 : 32);
    if (!s) return ERROR_MATERIAL_NOMEM;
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
    for (u32 i = 1; i < SCATTER_IMAGE_LEVELS; i++) {
        ImageBuffer* li = imgbuf_create(scatter_level_side(bm.width, i), scatter_level_side(bm.height, i), px);
        if (!li) {
            scatter_image_destroy(s);
            return ERROR_MATERIAL_NOMEM;
        }
        s->levels[i] = li;
        scatter_level_reduce(li, s->levels[i - 1]);
    }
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
        const u32 r = file_is_directory(path);
        if (r == 0) {
            e = scatter_variant_load(md, v, path);
            if (e) return load_failed(item, e, Errdsc_LoadAssetScat, path);
            found++;
        } else if (r != 2 && r != 3) {
            return load_failed(item, r == 1 ? Error_BmpSignature : r, Errdsc_LoadAssetScat, path);
        }
    }
    swprintf(path, sizeof path / sizeof *path, L"%ls.ini", item->path);
    i32 bits = 0;
    for (ScatterImage* s : md->shapes) {
        if (!s) continue;
        if (bits && s->bits != bits) return load_failed(item, Error_ScatterDiffBpp, Errdsc_LoadAssetScat, path);
        bits = s->bits;
    }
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
u32 bristle_load_any(AssetItem* item, u8) { return bristle_load(item); }
} // namespace

const MaterialLoaders material_loaders = {blotmap_load, brush_texture_load, bristle_load_any, brush_shape_load,
                                          scatter_shape_load};
