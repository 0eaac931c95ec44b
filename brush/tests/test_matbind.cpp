#include <gtest/gtest.h>

#include "brush/matbind.h"
#include "brush/preview.h"
#include "brush/tests/support/strokerun.h"
#include "document/scaledtexture.h"
#include "brush/asset.h"
#include "fileio/material.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/mem.h"
#include "document/session.h"
#include "brush/params.h"
#include "foundation/tests/file_fixture.h"
#include "brush/toolrec.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/tests/fuzz_rounds.h"

namespace {

// ---------------------------------------------------------------------------
// Bitmap files

void put16(std::vector<u8>& v, size_t at, u32 x) { v[at] = (u8)x, v[at + 1] = (u8)(x >> 8); }
void put32(std::vector<u8>& v, size_t at, u32 x)
{
    for (int i = 0; i < 4; i++) v[at + i] = (u8)(x >> (8 * i));
}

// A bitmap of 8 (grey palette, or a colour one), 24 or 32 bits per pixel;
// 32-bit files carry a 108-byte header with an alpha mask when alpha is set.
// pixel(x, y) gives the stored bytes (blue first) of the pixel at row y from
// the top.
std::vector<u8> bmp(i32 w, i32 h, u32 bits, const std::function<u32(i32, i32)>& pixel, bool alpha = false,
                    bool colour_palette = false)
{
    const u32 header = bits == 32 && alpha ? 108 : 40;
    const u32 palette = bits == 8 ? 1024 : 0;
    const u32 stride = (u32)(((w * bits + 31) / 32) * 4);
    const u32 offset = 14 + header + palette;
    std::vector<u8> v(offset + (size_t)stride * h);
    v[0] = 'B', v[1] = 'M';
    put32(v, 2, (u32)v.size());
    put32(v, 10, offset);
    put32(v, 14, header);
    put32(v, 18, (u32)w);
    put32(v, 22, (u32)h);
    put16(v, 26, 1);
    put16(v, 28, bits);
    // Alpha comes with bit fields: compression 3 and the four masks.
    if (header >= 56) {
        put32(v, 30, 3);
        put32(v, 14 + 40, 0x00FF0000u);
        put32(v, 14 + 44, 0x0000FF00u);
        put32(v, 14 + 48, 0x000000FFu);
        put32(v, 14 + 52, 0xFF000000u);
    }
    for (u32 i = 0; i < palette / 4; i++) {
        const u8 g = (u8)i;
        v[14 + header + 4 * i] = g;
        v[14 + header + 4 * i + 1] = colour_palette ? (u8)(255 - g) : g;
        v[14 + header + 4 * i + 2] = g;
    }
    for (i32 y = 0; y < h; y++) {
        u8* row = &v[offset + (size_t)stride * (h - 1 - y)]; // bottom-up
        for (i32 x = 0; x < w; x++) {
            const u32 p = pixel(x, y);
            for (u32 b = 0; b < bits / 8; b++) row[x * (bits / 8) + b] = (u8)(p >> (8 * b));
        }
    }
    return v;
}

// A grey pattern with structure at every scale.
u32 pattern(i32 x, i32 y) { return (u32)((x * 37 + y * 11 + ((x ^ y) & 8) * 16) & 255); }
// A soft disc in an 8-bit image of side n.
u32 disc(i32 x, i32 y, i32 n)
{
    const double u = (x + 0.5) / n * 2 - 1, v = (y + 0.5) / n * 2 - 1, r = u * u + v * v;
    return r < 1.0 ? (u32)((1.0 - r) * 255) : 0;
}

// ---------------------------------------------------------------------------
// The store: three lists over a scratch folder, the file layer's loaders
// wrapped to count their calls.

int g_loads[5];
u32 count_blot(AssetItem* i, u8 f) { return g_loads[0]++, material_loaders.blot(i, f); }
u32 count_texture(AssetItem* i, u8 f) { return g_loads[1]++, material_loaders.texture(i, f); }
u32 count_bristle(AssetItem* i, u8 f) { return g_loads[2]++, material_loaders.bristle(i, f); }
u32 count_shape(AssetItem* i, u8 f) { return g_loads[3]++, material_loaders.shape(i, f); }
u32 count_scatter(AssetItem* i, u8 f) { return g_loads[4]++, material_loaders.scatter(i, f); }
const MaterialLoaders counting = {count_blot, count_texture, count_bristle, count_shape, count_scatter};

std::vector<u32> g_reports;
void on_report(u32, u32 code, const wchar_t*) { g_reports.push_back(code); }

struct Store {
    ScratchDir dir;
    AssetList* forms = asset_list_create(4, material_free, dir.path().c_str());
    AssetList* scatters = asset_list_create(5, material_free, dir.path().c_str());
    AssetList* textures = asset_list_create(6, material_free, dir.path().c_str());
    Store()
    {
        asset_builtin_item_add(forms, 0, 0, 0);
        asset_builtin_item_add(scatters, 0, 0, 0);
        asset_builtin_item_add(textures, 0, 0, 0);
        asset_builtin_item_add(textures, 1, 1, 0);
        brush_material_store = {forms, scatters, textures, asset_find_by_id, &counting};
        memset(g_loads, 0, sizeof g_loads);
        g_reports.clear();
        material_error_report = on_report;
    }
    ~Store()
    {
        brush_material_store = {};
        material_error_report = nullptr;
        asset_list_destroy(&forms);
        asset_list_destroy(&scatters);
        asset_list_destroy(&textures);
    }
    void write(const std::wstring& name, const std::vector<u8>& bytes)
    {
        ASSERT_EQ(file_write_all(bytes.data(), (u32)bytes.size(), 0, CREATE_ALWAYS, 0, dir.file(name.c_str()).c_str()),
                  0u);
    }
    AssetItem* add(AssetList* list, u32 kind, const wchar_t* name, const std::vector<u8>& bytes)
    {
        write(std::wstring(name) + L".bmp", bytes);
        return asset_item_create(list, nullptr, kind, dir.path().c_str(), name, L".bmp");
    }
    int loads() const { return g_loads[0] + g_loads[1] + g_loads[2] + g_loads[3] + g_loads[4]; }
};

BrushStroke form_params(u32 category, u32 id, u32 scale = 100)
{
    BrushStroke p{};
    p.form_category = category;
    p.form_id = id;
    p.blot_scale = scale;
    return p;
}

BrushStroke texture_params(u32 category, u32 id, u32 scale = 100)
{
    BrushStroke p{};
    p.texture_category = category;
    p.texture_id = id;
    p.texture_scale = scale;
    return p;
}

// A runtime that lets its images go at the end of the test.
struct Runtime {
    BrushToolRuntime rt{};
    ~Runtime() { stroke_materials_unbind(&rt); }
};

std::vector<u8> bristle_file(u32 hairs, i32 side = 63)
{
    return bmp(side, side, 24, [hairs, side](i32 x, i32 y) {
        return (u32)(y * side + x) < hairs * 7 && (y * side + x) % 7 == 0 ? 0u : 0xFFFFFFu;
    });
}

} // namespace

// ---------------------------------------------------------------------------

TEST(FormBind, BlotMapLoadsOnceRescalesWithoutLoadingAndReloadsWhenAsked)
{
    StrokeWorld w(0);
    Store st;
    AssetItem* blot = st.add(st.forms, ASSET_KIND_BLOT, L"blot", bmp(64, 48, 8, pattern));
    Runtime r;
    BrushStroke p = form_params(FORM_BLOT, blot->id, 100);
    stroke_form_bind(&p, &r.rt, 0);
    ASSERT_EQ(r.rt.form_category, (u32)FORM_BLOT);
    EXPECT_EQ(r.rt.form_id, blot->id);
    EXPECT_EQ(r.rt.form_data, blot->data);
    ASSERT_NE(r.rt.form_image, nullptr);
    EXPECT_EQ(r.rt.form_width, 64);
    EXPECT_EQ(r.rt.form_height, 48);
    EXPECT_EQ(g_loads[0], 1);
    // Held here, so that a rebuilt image cannot take its address.
    ScaledTexture* first = r.rt.form_image;
    __atomic_add_fetch(&first->refs, 1, __ATOMIC_ACQ_REL);

    // The same form again: no work at all, the same image.
    stroke_form_bind(&p, &r.rt, 0);
    EXPECT_EQ(g_loads[0], 1);
    EXPECT_EQ(r.rt.form_image, first);
    scaled_texture_put(&first);

    // Only the scale changes: a new image of the new size, no load.
    p.blot_scale = 50;
    stroke_form_bind(&p, &r.rt, 0);
    EXPECT_EQ(g_loads[0], 1);
    EXPECT_EQ(r.rt.form_scale, 50u);
    ASSERT_NE(r.rt.form_image, nullptr);
    EXPECT_EQ(r.rt.form_width, 32);
    EXPECT_EQ(r.rt.form_height, 24);

    // Reload forces the asset to be read again.
    stroke_form_bind(&p, &r.rt, 1);
    EXPECT_EQ(g_loads[0], 2);
    EXPECT_EQ(r.rt.form_category, (u32)FORM_BLOT);
}

TEST(FormBind, EachCategoryFromItsStoreAndAnythingElseBindsNothing)
{
    StrokeWorld w(0);
    Store st;
    AssetItem* blot = st.add(st.forms, ASSET_KIND_BLOT, L"blot", bmp(16, 16, 8, pattern));
    AssetItem* bristle = st.add(st.forms, ASSET_KIND_BRISTLE, L"hairs", bristle_file(5));
    // A brush shape of variants 0 and 2, read in the order 2, 0 (second group
    // first in the image table).
    AssetItem* shape = st.add(st.forms, ASSET_KIND_SHAPE, L"leaf", bmp(20, 20, 8, [](i32 x, i32 y) { return disc(x, y, 20); }));
    st.write(L"leaf~2.bmp", bmp(9, 9, 8, [](i32 x, i32 y) { return disc(x, y, 9); }));
    shape->image_count = 2;
    shape->image_table[0][0] = 1, shape->image_table[0][1] = 2;
    shape->image_table[1][0] = 0, shape->image_table[1][1] = 0;
    AssetItem* scatter = st.add(st.scatters, ASSET_KIND_SCATTER, L"star",
                                bmp(12, 12, 32, [](i32 x, i32 y) { return disc(x, y, 12) << 24 | 0x0000FFu; }, true));

    Runtime r;
    BrushStroke p = form_params(FORM_BRISTLE, bristle->id);
    stroke_form_bind(&p, &r.rt, 0);
    ASSERT_EQ(r.rt.form_category, (u32)FORM_BRISTLE);
    const auto* md = (const MaterialData*)r.rt.form_data;
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md->point_count, 5u);
    EXPECT_EQ(r.rt.form_scale, 100u);

    p = form_params(FORM_SHAPE, shape->id);
    stroke_form_bind(&p, &r.rt, 0);
    ASSERT_EQ(r.rt.form_category, (u32)FORM_SHAPE);
    md = (const MaterialData*)r.rt.form_data;
    ASSERT_NE(md, nullptr);
    ASSERT_NE(md->shapes[0], nullptr);
    ASSERT_NE(md->shapes[2], nullptr);
    EXPECT_EQ(md->shapes[1], nullptr);
    EXPECT_EQ(md->shapes[2]->width, 9);
    EXPECT_EQ(md->shapes[2]->levels[1]->width, 5); // 9 -> 5 -> 3 ...
    EXPECT_EQ(r.rt.stamp_total, 2u);
    EXPECT_EQ(r.rt.stamp_counts[0], 1u);
    EXPECT_EQ(r.rt.stamp_counts[1], 1u);
    EXPECT_EQ(r.rt.stamp_map[0], 1);
    EXPECT_EQ(r.rt.image_index[0], 2);
    EXPECT_EQ(r.rt.image_index[1], 0);
    EXPECT_EQ(r.rt.shape_32bit, 0);

    p = form_params(FORM_SCATTER, scatter->id);
    stroke_form_bind(&p, &r.rt, 0);
    ASSERT_EQ(r.rt.form_category, (u32)FORM_SCATTER);
    EXPECT_EQ(r.rt.shape_32bit, 1);
    EXPECT_EQ(r.rt.stamp_total, 1u);
    const int loads = st.loads();
    stroke_form_bind(&p, &r.rt, 0);
    EXPECT_EQ(st.loads(), loads);

    // Ids whose item has another category, ids of no item, and the scatter
    // id looked up in the form store: category 0, id 0, no data.
    const struct {
        u32 category, id;
    } refused[] = {
        {FORM_BLOT, bristle->id}, {FORM_BRISTLE, blot->id}, {FORM_SHAPE, bristle->id},
        {FORM_BLOT, 0},           {FORM_SHAPE, 999},        {FORM_SCATTER, 0},        {0, blot->id},
    };
    for (const auto& c : refused) {
        stroke_form_bind(&p, &r.rt, 0); // something bound first
        p = form_params(c.category, c.id);
        stroke_form_bind(&p, &r.rt, 0);
        EXPECT_EQ(r.rt.form_category, 0u) << c.category << " " << c.id;
        EXPECT_EQ(r.rt.form_id, 0u);
        EXPECT_EQ(r.rt.form_data, nullptr);
        EXPECT_EQ(r.rt.form_image, nullptr);
        EXPECT_EQ(r.rt.stamp_total, 0u);
        p = form_params(FORM_SCATTER, scatter->id);
    }
    // Without an installed store nothing binds.
    brush_material_store = {};
    p = form_params(FORM_BLOT, blot->id);
    stroke_form_bind(&p, &r.rt, 0);
    EXPECT_EQ(r.rt.form_category, 0u);
}

TEST(TextureBind, LayerTextureBrushTextureAndNone)
{
    StrokeWorld w(0);
    Store st;
    AssetItem* tex = st.add(st.textures, ASSET_KIND_BRUSH_TEXTURE, L"canvas", bmp(40, 40, 8, pattern));
    AssetItem* blot = st.add(st.forms, ASSET_KIND_BLOT, L"blot", bmp(16, 16, 8, pattern));
    Runtime r;

    BrushStroke p = texture_params(2, tex->id, 100);
    stroke_texture_bind(&p, &r.rt, 0);
    ASSERT_EQ(r.rt.texture_category, 2u);
    EXPECT_EQ(r.rt.texture_id, tex->id);
    ASSERT_NE(r.rt.texture_image, nullptr);
    EXPECT_EQ(r.rt.texture_width, 40);
    EXPECT_EQ(r.rt.texture_data, tex->data);
    // Its grey range comes along for inverting it.
    const MaterialData* md = (const MaterialData*)tex->data;
    EXPECT_EQ(r.rt.texture_grey_min, md->texture_min);
    EXPECT_EQ(r.rt.texture_grey_max, md->texture_max);
    EXPECT_LT(md->texture_min, md->texture_max);
    EXPECT_EQ(g_loads[1], 1);
    stroke_texture_bind(&p, &r.rt, 0);
    p.texture_scale = 25;
    stroke_texture_bind(&p, &r.rt, 0);
    EXPECT_EQ(g_loads[1], 1); // neither the same texture nor a new scale loads
    EXPECT_EQ(r.rt.texture_width, 10);
    EXPECT_EQ(r.rt.texture_scale, 25u);

    // The layer's own texture: the id only, no image, no data.
    p = texture_params(1, 7);
    stroke_texture_bind(&p, &r.rt, 0);
    EXPECT_EQ(r.rt.texture_category, 1u);
    EXPECT_EQ(r.rt.texture_id, 7u);
    EXPECT_EQ(r.rt.texture_image, nullptr);
    EXPECT_EQ(r.rt.texture_data, nullptr);
    EXPECT_EQ(r.rt.texture_scale, 100u);

    // No texture, an unknown category, the built-in "no texture" item and a
    // form's id: category 0.
    const BrushStroke none[] = {texture_params(0, tex->id), texture_params(3, tex->id), texture_params(2, 0),
                                texture_params(2, blot->id + 100)};
    for (const BrushStroke& q : none) {
        stroke_texture_bind(&(p = texture_params(2, tex->id)), &r.rt, 0);
        ASSERT_EQ(r.rt.texture_category, 2u);
        stroke_texture_bind(&q, &r.rt, 0);
        EXPECT_EQ(r.rt.texture_category, 0u) << q.texture_category << " " << q.texture_id;
        EXPECT_EQ(r.rt.texture_id, 0u);
        EXPECT_EQ(r.rt.texture_image, nullptr);
        EXPECT_EQ(r.rt.texture_data, nullptr);
    }
}

// Crafted and broken files: each load fails with its code, the item keeps no
// data and remembers the code, the user is told once, the binding falls to
// category 0; an unforced load after the failure does nothing.
TEST(MaterialLoad, BrokenFilesAreRefusedAndBindNothing)
{
    StrokeWorld w(0);
    auto grey = [](i32 x, i32 y) { return pattern(x, y); };
    std::vector<u8> good = bmp(8, 8, 8, grey);
    auto patched = [&](size_t at, u32 value, bool wide = true) {
        std::vector<u8> v = good;
        if (wide) put32(v, at, value);
        else put16(v, at, value);
        return v;
    };
    std::vector<u8> truncated = good;
    truncated.resize(truncated.size() - 5);
    std::vector<u8> header_only(good.begin(), good.begin() + 30);
    const struct Case {
        const char* what;
        std::vector<u8> bytes;
        u32 code;
    } blots[] = {
        {"signature", patched(0, 0x4d42ffff), Error_BmpFileType},
        {"tiny", std::vector<u8>(good.begin(), good.begin() + 10), Error_BmpHdrSize},
        {"header only", header_only, Error_BmpHdrSize},
        {"header size", patched(14, 0x7fffffff), Error_BmpHdrSize},
        {"planes", patched(26, 2, false), Error_BmpPlanes},
        {"zero width", patched(18, 0), Error_BmpImageSize},
        // A negative width counts by its size: 16 columns need more rows than the file has.
        {"negative width", patched(18, 0xfffffff0u), Error_BmpEof},
        {"huge height", patched(22, 0x7fffffff), Error_BmpImageSize},
        {"bit count", patched(28, 64, false), Error_BmpCompression},
        {"run length", patched(30, 1), Error_BmpCompression},
        {"pixels cut", truncated, Error_BmpEof},
        {"offset past end", patched(10, 0x7ffffff0), Error_BmpEof},
        {"rows past end", patched(22, 4000), Error_BmpEof},
        {"too wide", bmp(5001, 1, 8, grey), Error_TextureSize},
        {"colour", bmp(4, 4, 24, grey), Error_TextureColor},
    };
    for (const Case& c : blots) {
        Store st;
        AssetItem* item = st.add(st.forms, ASSET_KIND_BLOT, L"bad", c.bytes);
        Runtime r;
        BrushStroke p = form_params(FORM_BLOT, item->id);
        stroke_form_bind(&p, &r.rt, 0);
        EXPECT_EQ(r.rt.form_category, 0u) << c.what;
        EXPECT_EQ(item->data, nullptr) << c.what;
        EXPECT_EQ(item->load_error, c.code) << c.what;
        ASSERT_EQ(g_reports.size(), 1u) << c.what;
        EXPECT_EQ(g_reports[0], c.code) << c.what;
        // Not forced: no second attempt and no second report; forced: tried.
        EXPECT_EQ(blotmap_load(item, 0), 0u);
        EXPECT_EQ(item->data, nullptr);
        EXPECT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(blotmap_load(item, 1), c.code) << c.what;
        EXPECT_EQ(g_reports.size(), 2u);
    }

    // A colour-palette 8-bit file loads its stored bytes.
    {
        Store st;
        AssetItem* item = st.add(st.forms, ASSET_KIND_BLOT, L"pal", bmp(8, 4, 8, grey, false, true));
        ASSERT_EQ(blotmap_load(item, 0), 0u);
        const auto* md = (const MaterialData*)item->data;
        ASSERT_NE(md, nullptr);
        EXPECT_EQ(imgbuf_row(md->texture, 3)[5], (u8)pattern(5, 3));
        EXPECT_EQ(md->texture_min, 0u);
    }

    // Bristles, shapes and scatter shapes.
    const struct Other {
        const char* what;
        u32 kind;
        std::vector<std::pair<std::wstring, std::vector<u8>>> files;
        u32 code;
    } others[] = {
        {"bristle size", ASSET_KIND_BRISTLE, {{L"x.bmp", bristle_file(3, 64)}}, Error_BristleSize},
        {"bristle grey", ASSET_KIND_BRISTLE, {{L"x.bmp", bmp(63, 63, 8, grey)}}, Error_BristleColor},
        {"65 hairs", ASSET_KIND_BRISTLE, {{L"x.bmp", bristle_file(65)}}, Error_BristleHairs},
        {"bristle missing", ASSET_KIND_BRISTLE, {}, 0}, // whatever the file system says
        {"shape without alpha", ASSET_KIND_SHAPE, {{L"x.bmp", bmp(4, 4, 32, grey)}}, Error_TextureColor},
        {"shape 24-bit", ASSET_KIND_SHAPE, {{L"x~3.bmp", bmp(4, 4, 24, grey)}}, Error_TextureColor},
        {"mixed depths",
         ASSET_KIND_SHAPE,
         {{L"x.bmp", bmp(4, 4, 8, grey)}, {L"x~1.bmp", bmp(4, 4, 32, grey, true)}},
         Error_ScatterDiffBpp},
        {"no variant", ASSET_KIND_SHAPE, {}, 2},
        {"shape too large", ASSET_KIND_SHAPE, {{L"x.bmp", bmp(1, 5001, 8, grey)}}, Error_ScatterSize},
        {"shape broken", ASSET_KIND_SHAPE, {{L"x~14.bmp", header_only}}, Error_BmpHdrSize},
    };
    for (const Other& c : others) {
        Store st;
        for (const auto& f : c.files) st.write(f.first, f.second);
        AssetItem* item = asset_item_create(st.forms, nullptr, c.kind, st.dir.path().c_str(), L"x", L".bmp");
        Runtime r;
        BrushStroke p = form_params(c.kind, item->id);
        stroke_form_bind(&p, &r.rt, 0);
        EXPECT_EQ(r.rt.form_category, 0u) << c.what;
        EXPECT_EQ(item->data, nullptr) << c.what;
        if (c.code)
            EXPECT_EQ(item->load_error, c.code) << c.what;
        else
            EXPECT_NE(item->load_error, 0u) << c.what;
        EXPECT_EQ(g_reports.size(), 1u) << c.what;
    }

    // The edge cases that load: 64 hair points; a shape of variant 3 alone.
    {
        Store st;
        AssetItem* b = st.add(st.forms, ASSET_KIND_BRISTLE, L"b", bristle_file(64));
        EXPECT_EQ(bristle_load(b), 0u);
        ASSERT_NE(b->data, nullptr);
        EXPECT_EQ(((const MaterialData*)b->data)->point_count, 64u);
        st.write(L"s~3.bmp", bmp(6, 6, 8, grey));
        AssetItem* s = asset_item_create(st.forms, nullptr, ASSET_KIND_SHAPE, st.dir.path().c_str(), L"s", L".ini");
        EXPECT_EQ(brush_shape_load(s, 0), 0u);
        ASSERT_NE(s->data, nullptr);
        const auto* md = (const MaterialData*)s->data;
        for (u32 v = 0; v < MATERIAL_SHAPES; v++) EXPECT_EQ(md->shapes[v] != nullptr, v == 3) << v;
        EXPECT_EQ(s->shape_bits, 8u);
        EXPECT_TRUE(g_reports.empty());
    }
}

TEST(MaterialLoad, ShapeLevelsHalveAboutTheCentre)
{
    const i32 w100[] = {100, 50, 26, 14, 8, 4, 2, 2}, w63[] = {63, 33, 17, 9, 5, 3, 1, 1};
    for (u32 i = 0; i < 8; i++) {
        EXPECT_EQ(scatter_level_side(100, i), w100[i]) << i;
        EXPECT_EQ(scatter_level_side(63, i), w63[i]) << i;
    }
    // A uniform full-density image stays full in the middle of every level.
    StrokeWorld w(0);
    Store st;
    st.write(L"u.bmp", bmp(40, 30, 8, [](i32, i32) { return 255u; }));
    AssetItem* s = asset_item_create(st.scatters, nullptr, ASSET_KIND_SCATTER, st.dir.path().c_str(), L"u", L".ini");
    ASSERT_EQ(scatter_shape_load(s, 0), 0u);
    const ScatterImage* img = ((const MaterialData*)s->data)->shapes[0];
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->size, 40);
    for (u32 i = 0; i < 4; i++) {
        const ImageBuffer* l = img->levels[i];
        EXPECT_NEAR(imgbuf_row_as<u16>(l, l->height / 2)[l->width / 2], 16384, 1) << i;
    }
}

// ---------------------------------------------------------------------------
// Strokes paint with what was bound

namespace {

u64 paint(const ToolRecord& tool)
{
    StrokeCanvas sc(256, 192);
    StrokeDrive d(sc.c, tool, recorded_path[0]);
    d.step(std::vector<PenSample>(recorded_path.begin() + 1, recorded_path.end()));
    EXPECT_EQ(d.stroke->refused_kind, 0);
    d.end();
    return layer_digest(sc.layer);
}

} // namespace

TEST(BoundStroke, BlotShapeScatterAndTexturePaintWithTheBoundImages)
{
    StrokeWorld w(0);
    Store st;
    AssetItem* blot = st.add(st.forms, ASSET_KIND_BLOT, L"blot", bmp(48, 48, 8, pattern));
    AssetItem* shape = st.add(st.forms, ASSET_KIND_SHAPE, L"shape", bmp(24, 12, 8, [](i32 x, i32 y) { return x < 12 ? disc(x, y, 12) : 200u; }));
    AssetItem* other = st.add(st.forms, ASSET_KIND_SHAPE, L"other", bmp(24, 24, 8, [](i32 x, i32 y) { return disc(x, y, 24); }));
    AssetItem* scat = st.add(st.scatters, ASSET_KIND_SCATTER, L"scat", bmp(16, 16, 8, [](i32 x, i32 y) { return disc(x, y, 16); }));
    AssetItem* scat2 = st.add(st.scatters, ASSET_KIND_SCATTER, L"scat2", bmp(16, 16, 8, [](i32 x, i32) { return x < 8 ? 255u : 0u; }));
    AssetItem* tex = st.add(st.textures, ASSET_KIND_BRUSH_TEXTURE, L"tex", bmp(32, 32, 8, pattern));

    BrushToolRuntime* rt = brush_tool_runtime_new();
    ASSERT_NE(rt, nullptr);
    auto bound_digest = [&](ToolRecord tool) {
        tool.runtime = rt;
        BrushStroke p{};
        brush_params_from_tool(&p, brush_preview_copies, &tool, tool.brush.cursize, 0, 1);
        stroke_form_bind(&p, rt, 0);
        stroke_texture_bind(&p, rt, 0);
        return paint(tool);
    };

    // Blot map: bound against the same tool with nothing bound (neutral
    // bytes), and against another scale; the bound image paints alike on
    // any worker count.
    ToolRecord pencil = stroke_tool(KIND_PENCIL, 300);
    pencil.brush.fomcat = FORM_BLOT;
    pencil.brush.form_id = blot->id;
    pencil.brush.blotscl = 100;
    pencil.brush.blotval = 50; // the default amount: the map's grain shows
    const u64 unbound_blot = paint(pencil);
    const u64 bound_blot = bound_digest(pencil);
    EXPECT_EQ(rt->form_category, (u32)FORM_BLOT);
    EXPECT_NE(bound_blot, unbound_blot);
    pencil.brush.blotscl = 300;
    EXPECT_NE(bound_digest(pencil), bound_blot);

    // Brush shape: two shapes give two strokes; with nothing bound the shape
    // form falls back to round dabs (the tool paints, but not this).
    ToolRecord stamp = stroke_tool(KIND_PENCIL, 300);
    stamp.brush.fomcat = FORM_SHAPE;
    stamp.brush.scatden = 100;
    stamp.brush.scatspc = 30;
    stamp.brush.scat[0].scatscl = 100;
    stamp.brush.scat[0].scatfrq = 1;
    stamp.brush.form_id = shape->id;
    const u64 shape_a = bound_digest(stamp);
    EXPECT_EQ(rt->form_category, (u32)FORM_SHAPE);
    stamp.brush.form_id = other->id;
    const u64 shape_b = bound_digest(stamp);
    EXPECT_NE(shape_a, shape_b);

    // Scatter: the same with two scatter shapes.
    ToolRecord scatter = stroke_tool(KIND_SCATTER, 300);
    scatter.brush.scatden = 100;
    scatter.brush.scatspc = 100;
    scatter.brush.scatcnt = 1;
    scatter.brush.scat[0].scatscl = 100;
    scatter.brush.scat[0].scatfrq = 1;
    scatter.brush.scat[0].scatsiz = 30;
    scatter.brush.form_id = scat->id;
    const u64 scatter_unbound = paint(scatter); // procedural stamps
    const u64 scatter_a = bound_digest(scatter);
    EXPECT_NE(scatter_a, scatter_unbound);
    EXPECT_EQ(rt->form_category, (u32)FORM_SCATTER);
    scatter.brush.form_id = scat2->id;
    EXPECT_NE(bound_digest(scatter), scatter_a);

    // A brush texture changes a round stroke; unbound it reads as neutral.
    ToolRecord textured = stroke_tool(KIND_PENCIL, 300);
    textured.brush.texcat = 2;
    textured.brush.texture_id = tex->id;
    textured.brush.texval = 100;
    textured.brush.texscl = 100;
    const u64 plain = paint(textured);
    const u64 with_texture = bound_digest(textured);
    EXPECT_EQ(rt->texture_category, 2u);
    EXPECT_NE(with_texture, plain);

    // The stroke held its own references: the runtime's images outlive it
    // and go with the runtime.
    brush_tool_runtime_free(&rt);
}

TEST(BoundStroke, BoundBlotMapPaintsAlikeOnAnyWorkerCount)
{
    u64 digest[4] = {};
    const i32 counts[4] = {1, 2, 3, 8};
    for (int k = 0; k < 4; k++) {
        StrokeWorld w(counts[k]);
        Store st;
        AssetItem* blot = st.add(st.forms, ASSET_KIND_BLOT, L"blot", bmp(48, 48, 8, pattern));
        Runtime r;
        ToolRecord pencil = stroke_tool(KIND_PENCIL, 400);
        pencil.brush.fomcat = FORM_BLOT;
        pencil.brush.form_id = blot->id;
        pencil.brush.blotscl = 70;
        pencil.runtime = &r.rt;
        BrushStroke p{};
        brush_params_from_tool(&p, brush_preview_copies, &pencil, 400, 0, 1);
        stroke_form_bind(&p, &r.rt, 0);
        ASSERT_EQ(r.rt.form_category, (u32)FORM_BLOT);
        digest[k] = paint(pencil);
    }
    for (int k = 1; k < 4; k++) EXPECT_EQ(digest[k], digest[0]) << counts[k];
}

// The preview session binds the tool's materials first, also when the preview
// is hidden, and honours the reload flags.
TEST(BoundStroke, PreviewWorkBindsBeforeItRenders)
{
    StrokeWorld w(0);
    Store st;
    AssetItem* blot = st.add(st.forms, ASSET_KIND_BLOT, L"blot", bmp(16, 16, 8, pattern));
    AssetItem* tex = st.add(st.textures, ASSET_KIND_BRUSH_TEXTURE, L"tex", bmp(16, 16, 8, pattern));
    BrushToolRuntime* rt = brush_tool_runtime_new();
    ToolRecord tool = stroke_tool(KIND_PENCIL, 100);
    tool.brush.fomcat = FORM_BLOT;
    tool.brush.form_id = blot->id;
    tool.brush.blotscl = 100;
    tool.brush.texcat = 2;
    tool.brush.texture_id = tex->id;
    tool.brush.texval = 50;
    tool.brush.texscl = 100;
    tool.runtime = rt;
    auto* r = (BrushPreviewRequest*)mem_alloc_zero(sizeof(BrushPreviewRequest));
    r->runtime = rt;
    r->shown = 0;
    brush_params_from_tool(&r->stroke, brush_preview_copies, &tool, 100, 0, 1);
    Session* s = session_alloc();
    s->data = r;
    brush_preview_work(s);
    EXPECT_EQ(rt->form_category, (u32)FORM_BLOT);
    EXPECT_EQ(rt->texture_category, 2u);
    EXPECT_EQ(g_loads[0], 1);
    EXPECT_EQ(g_loads[1], 1);
    brush_preview_work(s);
    EXPECT_EQ(g_loads[0] + g_loads[1], 2); // nothing changed
    r->reload_form = 1;
    brush_preview_work(s);
    EXPECT_EQ(g_loads[0], 2);
    EXPECT_EQ(g_loads[1], 1);
    r->reload_texture = 1;
    brush_preview_work(s);
    EXPECT_EQ(g_loads[1], 2);
    mem_free(r);
    mem_free(s);
    brush_tool_runtime_free(&rt);
}

// Bitmaps with random bytes changed in their headers and anywhere else load
// or fail cleanly: a success has data of a checked size, a failure none.
// NEV_FUZZ_ROUNDS sets the number of rounds (a longer local run).
TEST(MaterialLoad, CorruptedBitmapsNeverCrash)
{
    StrokeWorld w(0);
    const int rounds = (int)fuzz_rounds(150);
    const std::vector<u8> seeds[3] = {
        bmp(9, 7, 8, pattern),
        bmp(6, 5, 32, [](i32 x, i32 y) { return pattern(x, y) * 0x01010101u; }, true),
        bristle_file(10),
    };
    u32 state = 12345;
    auto rnd = [&state]() { return state = state * 1664525u + 1013904223u; };
    Store st;
    material_error_report = nullptr;
    for (int i = 0; i < rounds; i++) {
        const int k = i % 3;
        std::vector<u8> v = seeds[k];
        const int changes = 1 + (int)(rnd() % 4);
        for (int c = 0; c < changes; c++) {
            // Mostly the headers, where sizes and offsets live.
            const size_t at = (rnd() & 1) ? rnd() % 70 : rnd() % v.size();
            v[at] = (u8)(rnd() >> 24);
        }
        if (rnd() % 8 == 0) v.resize(rnd() % v.size());
        const std::wstring name = L"f" + std::to_wstring(i);
        st.write(name + L".bmp", v);
        AssetItem* item = asset_item_create(k == 1 ? st.scatters : st.forms, nullptr,
                                            k == 0 ? ASSET_KIND_BLOT : k == 1 ? ASSET_KIND_SCATTER : ASSET_KIND_BRISTLE,
                                            st.dir.path().c_str(), name.c_str(), L".bmp");
        ASSERT_NE(item, nullptr);
        const u32 e = k == 0 ? blotmap_load(item, 1) : k == 1 ? scatter_shape_load(item, 1) : bristle_load(item);
        const auto* md = (const MaterialData*)item->data;
        if (e) {
            EXPECT_EQ(md, nullptr) << i;
            EXPECT_EQ(item->load_error, e) << i;
            continue;
        }
        ASSERT_NE(md, nullptr) << i;
        if (k == 0) {
            ASSERT_NE(md->texture, nullptr);
            EXPECT_LE(md->texture->width, MATERIAL_IMAGE_MAX);
            EXPECT_LE(md->texture->height, MATERIAL_IMAGE_MAX);
        } else if (k == 1) {
            ASSERT_NE(md->shapes[0], nullptr);
            EXPECT_LE(md->shapes[0]->size, MATERIAL_IMAGE_MAX);
        } else {
            EXPECT_LE(md->point_count, (u32)MATERIAL_BRISTLE_POINTS);
        }
        // Dropped at once: the items of the run would otherwise hold them all.
        material_data_free((MaterialData*)item->data);
        item->data = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Bound data outlives the item's hold on it

namespace {

// A stamp tool of the form category bound to the item through its own
// runtime, as the tool's preview binds it.
struct BoundTool {
    ToolRecord tool;
    BrushToolRuntime* rt = brush_tool_runtime_new();
    BoundTool(u32 category, u32 id)
    {
        tool = stroke_tool(category == FORM_SCATTER ? KIND_SCATTER : KIND_PENCIL, 300);
        tool.brush.fomcat = category;
        tool.brush.form_id = id;
        tool.brush.scatden = 100;
        tool.brush.scatspc = category == FORM_SCATTER ? 100 : 30;
        tool.brush.scatcnt = 1;
        tool.brush.scat[0].scatscl = 100;
        tool.brush.scat[0].scatfrq = 1;
        tool.brush.scat[0].scatsiz = 30;
        tool.runtime = rt;
    }
    ~BoundTool() { brush_tool_runtime_free(&rt); }
    void bind(u8 reload)
    {
        BrushStroke p{};
        brush_params_from_tool(&p, brush_preview_copies, &tool, tool.brush.cursize, 0, 1);
        stroke_form_bind(&p, rt, reload);
    }
    // The layer after the recorded stroke; refused is set when the stroke
    // fell back to round dabs for want of its material.
    u64 paint(u8* refused = nullptr) const
    {
        StrokeCanvas sc(256, 192);
        StrokeDrive d(sc.c, tool, recorded_path[0]);
        d.step(std::vector<PenSample>(recorded_path.begin() + 1, recorded_path.end()));
        if (refused) *refused = d.stroke->refused_kind;
        d.end();
        return layer_digest(sc.layer);
    }
};

std::vector<u8> stamp_file(i32 n) { return bmp(n, n, 8, [n](i32 x, i32 y) { return disc(x, y, n); }); }

} // namespace

// Tools A and B are bound to the same shape; B forces a reload after the
// shape's files went away. The item drops its data, but A still paints with
// what it bound (in the checked build a read of freed data faults), and A's
// own reload then binds nothing, cleanly, until the files are back.
TEST(MaterialHold, FailedForcedReloadLeavesAnotherToolPainting)
{
    StrokeWorld w(0);
    for (const u32 category : {(u32)FORM_SHAPE, (u32)FORM_SCATTER}) {
        SCOPED_TRACE(category);
        Store st;
        AssetList* list = category == FORM_SCATTER ? st.scatters : st.forms;
        // Brush shapes pick among their stamps at random: one stamp keeps
        // their strokes comparable.
        const bool two = category == FORM_SCATTER;
        AssetItem* item = st.add(list, category, L"stamp", stamp_file(16));
        if (two) st.write(L"stamp~1.bmp", stamp_file(11));
        BoundTool a(category, item->id), b(category, item->id);
        a.bind(0);
        b.bind(0);
        ASSERT_EQ(a.rt->form_category, category);
        ASSERT_EQ(a.rt->form_data, item->data);
        ASSERT_EQ(b.rt->form_data, item->data);
        const u64 before = a.paint();

        ASSERT_EQ(file_delete(st.dir.file(L"stamp.bmp").c_str()), 0u);
        if (two) {
            ASSERT_EQ(file_delete(st.dir.file(L"stamp~1.bmp").c_str()), 0u);
        }
        b.bind(1);
        EXPECT_EQ(b.rt->form_category, 0u);
        EXPECT_EQ(b.rt->form_data, nullptr);
        EXPECT_EQ(item->data, nullptr);
        EXPECT_EQ(item->load_error, 2u);

        // A is untouched and paints as before, twice (the stroke's hold goes
        // with the stroke, the runtime's stays).
        EXPECT_EQ(a.rt->form_category, category);
        EXPECT_EQ(a.rt->stamp_total, two ? 2u : 1u);
        EXPECT_EQ(a.paint(), before);
        EXPECT_EQ(a.paint(), before);

        // A reloads: nothing to bind, the stroke falls back to round dabs.
        a.bind(1);
        EXPECT_EQ(a.rt->form_category, 0u);
        EXPECT_EQ(a.rt->form_data, nullptr);
        EXPECT_EQ(a.rt->stamp_total, 0u);
        u8 refused = 0;
        const u64 fallback = a.paint(&refused);
        EXPECT_EQ(refused, category == FORM_SHAPE ? 1 : 0);
        EXPECT_NE(fallback, before);

        // The files are back: a forced bind reads them anew and paints alike.
        st.write(L"stamp.bmp", stamp_file(16));
        if (two) st.write(L"stamp~1.bmp", stamp_file(11));
        a.bind(1);
        ASSERT_EQ(a.rt->form_category, category);
        EXPECT_EQ(a.rt->form_data, item->data);
        EXPECT_EQ(a.paint(), before);
    }
}

// The runtime lets go while its stroke still paints: the stroke holds the
// stamp images itself and ends as an undisturbed stroke does.
TEST(MaterialHold, StrokeKeepsItsFormThroughAFailedReload)
{
    StrokeWorld w(0);
    Store st;
    AssetItem* item = st.add(st.scatters, ASSET_KIND_SCATTER, L"dots", stamp_file(14));
    BoundTool a(FORM_SCATTER, item->id), b(FORM_SCATTER, item->id);
    a.bind(0);
    b.bind(0);
    ASSERT_EQ(a.rt->form_category, (u32)FORM_SCATTER);
    const u64 whole = a.paint();

    const size_t half = recorded_path.size() / 2;
    StrokeCanvas sc(256, 192);
    StrokeDrive d(sc.c, a.tool, recorded_path[0]);
    d.step(std::vector<PenSample>(recorded_path.begin() + 1, recorded_path.begin() + half));
    ASSERT_EQ(file_delete(st.dir.file(L"dots.bmp").c_str()), 0u);
    b.bind(1);
    a.bind(1);
    ASSERT_EQ(item->data, nullptr);
    ASSERT_EQ(a.rt->form_data, nullptr);
    d.step(std::vector<PenSample>(recorded_path.begin() + half, recorded_path.end()));
    d.end();
    EXPECT_EQ(layer_digest(sc.layer), whole);
}

// The lists go (the item's data with them) while tools still hold what they
// bound: bristle points and scatter stamps stay readable until the runtimes
// go.
TEST(MaterialHold, ListsDestroyedUnderBoundTools)
{
    StrokeWorld w(0);
    Store st;
    AssetItem* hairs = st.add(st.forms, ASSET_KIND_BRISTLE, L"hairs", bristle_file(12));
    AssetItem* dots = st.add(st.scatters, ASSET_KIND_SCATTER, L"dots", stamp_file(14));
    BoundTool bristle(FORM_BRISTLE, hairs->id), scatter(FORM_SCATTER, dots->id);
    bristle.bind(0);
    scatter.bind(0);
    ASSERT_EQ(bristle.rt->form_category, (u32)FORM_BRISTLE);
    ASSERT_EQ(scatter.rt->form_category, (u32)FORM_SCATTER);
    u8 refused = 1;
    const u64 bristle_before = bristle.paint(&refused);
    EXPECT_EQ(refused, 0);
    const u64 scatter_before = scatter.paint();

    brush_material_store = {};
    asset_list_destroy(&st.forms);
    asset_list_destroy(&st.scatters);
    EXPECT_EQ(bristle.paint(&refused), bristle_before);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(scatter.paint(), scatter_before);
    // Binding again finds no store: a clean fall to nothing bound.
    scatter.bind(1);
    EXPECT_EQ(scatter.rt->form_category, 0u);
    EXPECT_EQ(scatter.rt->form_data, nullptr);
}

// The loaders' side of a hold: a failed forced load still clears the item and
// reports, and the data lives on for whoever holds it until the last lets go.
TEST(MaterialHold, HeldDataSurvivesTheItemsFailedLoad)
{
    StrokeWorld w(0);
    Store st;
    AssetItem* item = st.add(st.scatters, ASSET_KIND_SCATTER, L"dots", stamp_file(14));
    ASSERT_EQ(scatter_shape_load(item, 0), 0u);
    MaterialData* held = material_data_retain((MaterialData*)item->data);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(file_delete(st.dir.file(L"dots.bmp").c_str()), 0u);
    EXPECT_EQ(scatter_shape_load(item, 1), 2u);
    EXPECT_EQ(item->data, nullptr);
    EXPECT_EQ(item->load_error, 2u);
    EXPECT_EQ(g_reports.size(), 1u);
    ASSERT_NE(held->shapes[0], nullptr);
    EXPECT_EQ(held->shapes[0]->width, 14);
    EXPECT_NEAR(imgbuf_row_as<u16>(held->shapes[0]->levels[0], 7)[7], 16384, 400);
    material_data_free(held);
}
