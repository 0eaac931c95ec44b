// Canvas files in tests: the composite the export would leave, the file's
// directory parsed independently of the reader, and a fixture that writes
// a canvas and reads a file back with the worker areas of up to 8 workers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "brush/tests/support/plainimage.h"
#include "document/canvas.h"
#include "document/tilegrid.h"
#include "pixel/pixel_format.h"
#include "fileio/codebatch.h"
#include "fileio/filejob.h"
#include "fileio/nev2.h"
#include "fileio/thumbrec.h"
#include "foundation/afio.h"
#include "foundation/file.h"
#include "foundation/job.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/workerscratch.h"
#include "history/tests/support/histcanvas.h"

// The composite as the export composite would leave it: every level the
// writer reads, filled with one grey.
template <class F> ErrorCode nev2test_levels(FileJob* job, F f);
inline ErrorCode nev2test_composite(FileJob* job, bool)
{
    return nev2test_levels(job, [](i32, i32) { return 0xFF808080u; });
}

struct Nev2Entry {
    std::string tag;
    u32 id;
    u64 offset, size;
};

struct Nev2Parsed {
    Nev2Header h;
    std::vector<Nev2Entry> dir;
    std::vector<u8> bytes;
    const Nev2Entry* find(const char* tag, u32 id = 0xFFFFFFFF) const
    {
        for (const Nev2Entry& e : dir)
            if (e.tag == tag && (id == 0xFFFFFFFF || e.id == id)) return &e;
        return nullptr;
    }
};

inline Nev2Parsed nev2test_parse(const std::vector<u8>& b)
{
    Nev2Parsed p = {};
    p.bytes = b;
    if (b.size() < 64) return p;
    memcpy(&p.h, b.data(), 64);
    for (u32 i = 0; i < p.h.entry_count && 64 + 16 * (i + 1) <= b.size(); i++) {
        Nev2DirEntry d;
        memcpy(&d, &b[64 + 16 * i], 16);
        p.dir.push_back({std::string((const char*)d.tag, 4), d.layer_id, d.offset, 0});
    }
    for (size_t i = 0; i < p.dir.size(); i++)
        p.dir[i].size = (i + 1 < p.dir.size() ? p.dir[i + 1].offset : b.size()) - p.dir[i].offset;
    return p;
}

struct Nev2Fixture : ::testing::Test {
    ScratchDir dir;
    void SetUp() override
    {
        histcanvas_start();
        ASSERT_EQ(afio_init(), 0);
        stroke_images_install();
        nev2_services.composite_prepare = nev2test_composite;
        // Areas for up to 8 workers, made once for the whole run.
        job_set_worker_count_exact(8);
        ASSERT_EQ(worker_scratch_init(), 0);
        job_set_worker_count_exact(1);
        ASSERT_EQ(file_job_module_init(), 0);
    }
    void TearDown() override
    {
        file_job_module_exit();
        nev2_services = {};
        stroke_images_uninstall();
        histcanvas_stop();
    }
    // Writes the canvas; the error and the file parsed.
    ErrorCode write(Canvas* c, Nev2Parsed* out, const wchar_t* name = L"c.nev2")
    {
        FileJob job;
        file_job_init(&job);
        job.canvas = c;
        const std::wstring path = dir.file(name);
        ErrorCode e = nev2_write(&job, path.c_str());
        const ErrorCode closed = file_close(&job.file);
        job.canvas = nullptr;
        file_job_release(&job);
        if (!e) e = closed;
        if (out) *out = nev2test_parse(read_whole_file(path));
        return e;
    }
};

struct MixedLayers {
    Layer *raster, *fl, *mask, *mfl;
};

// A float, a layer mask with its own float, a folder, a pattern layer and
// selection tiles, tiles at negative tile positions.
inline void build_mixed_canvas(Canvas* c, MixedLayers* out)
{
    auto put_tiles = [](Layer* l, i32 c0, i32 r0, i32 c1, i32 r1, u64 seed) {
        const PixelFormat* pf = l->pixel_format;
        TileGrid* g = l->levels[0];
        ASSERT_NE(g, nullptr);
        for (i32 r = r0; r < r1; r++)
            for (i32 col = c0; col < c1; col++) {
                if (col < g->left || col >= g->right || r < g->top || r >= g->bottom) continue;
                const u64 k = (seed + (u64)(r * 7 + col * 3)) % 4;
                if (k == 0) continue;
                tilegrid_row_need(g, r);
                if (k == 1) {
                    g->slot_plane[r][col] = pf->bytes_per_pixel == 8 ? 0x4000100008000400ull : 0x2000;
                    g->flag_plane[r][col] = TILE_SOLID;
                    continue;
                }
                void* blk = pf->tile_alloc(0);
                ASSERT_NE(blk, nullptr);
                for (i32 i = 0; i < 1024; i++) {
                    // Pixels are valid values (0..0x3FFF) at negative tile positions too.
                    const u64 a = (u64)(((i * 5 + r * 11 + col + (i32)seed) % 0x4000 + 0x4000) % 0x4000);
                    pf->set_pixel(blk, i, pf->bytes_per_pixel == 8 ? a << 48 | (a / 2) << 32 | (a / 3) << 16 | a / 4 : a);
                }
                g->slot_plane[r][col] = (u64)(uintptr_t)blk;
                g->flag_plane[r][col] = TILE_BLOCK;
            }
    };
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    p.has_rect = 1;
    p.rect = {-200, -100, 500, 260};
    Layer*& raster = out->raster;
    raster = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
    ASSERT_NE(raster, nullptr);
    canvas_layer_insert(c, c->layers.first, raster);
    put_tiles(raster, -7, -4, 3, 2, 1);
    Layer*& fl = out->fl;
    fl = layer_create(c, &p, 0);
    ASSERT_NE(fl, nullptr);
    canvas_attach_float(c, raster, fl);
    put_tiles(fl, -2, -1, 1, 1, 2);
    p.type = LAYER_TYPE_LMSK;
    Layer*& mask = out->mask;
    mask = layer_create(c, &p, 0);
    ASSERT_NE(mask, nullptr);
    canvas_attach_layer_mask(c, raster, mask);
    put_tiles(mask, -5, -3, 5, 3, 3);
    Layer*& mfl = out->mfl; // a float is of its owner's type
    mfl = layer_create(c, &p, 0);
    ASSERT_NE(mfl, nullptr);
    canvas_attach_float(c, mask, mfl);
    put_tiles(mfl, 0, 0, 2, 2, 4);
    LayerCreateParams pp = {};
    pp.type = LAYER_TYPE_PATT;
    Layer* patt = layer_create(c, &pp, LAYER_CREATE_DEFAULT_NAME);
    ASSERT_NE(patt, nullptr);
    canvas_layer_insert(c, c->layers.first, patt);
    pp.type = LAYER_TYPE_FOLD;
    Layer* fold = layer_create(c, &pp, LAYER_CREATE_DEFAULT_NAME);
    ASSERT_NE(fold, nullptr);
    canvas_layer_insert(c, c->layers.first, fold);
    ASSERT_NE(c->selection_layer, nullptr);
    put_tiles(c->selection_layer, 1, 1, 6, 4, 5);

}


// What a read must give back of a canvas, one line per layer part: ids,
// types, attributes, names, flags, origins and the hash of the non-empty
// level-0 tiles (their positions, states and pixels).
inline std::string nev2test_tiles(const Layer* l)
{
    const TileGrid* g = l->levels[0];
    u64 h = 1469598103934665603ull, n = 0;
    auto mix = [&](u64 v) { h = (h ^ v) * 1099511628211ull; };
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) {
            const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
            if (s != TILE_SOLID && s != TILE_BLOCK) continue;
            n++;
            mix((u64)(u32)c << 32 | (u32)r);
            mix(s);
            if (s == TILE_SOLID) mix(g->slot_plane[r][c]);
            else
                for (int i = 0; i < 1024; i++) mix(g->format->get_pixel((void*)(uintptr_t)g->slot_plane[r][c], i));
        }
    return " tiles " + std::to_string(n) + ":" + std::to_string(h);
}

inline std::string nev2test_layer(const Layer* l, const char* role)
{
    std::string s = std::string(role) + " " + std::to_string(l->id) + " type " + std::to_string(l->type) + " attrs";
    for (i32 a : l->attrs) s += " " + std::to_string(a);
    auto text = [](const wchar_t* w) { return w ? std::string(w, w + wcslen(w)) : std::string("-"); };
    s += " name '" + text(l->name_base) + "' " + std::to_string(l->name_number) + " paper '" + text(l->paper_name) + "'";
    s += " flags " + std::to_string(l->visible) + std::to_string(l->folder_marked) + std::to_string(l->open) +
         std::to_string(l->selected) + " depth " + std::to_string(l->folder_depth) + " origin " +
         std::to_string(l->offset_x) + "," + std::to_string(l->offset_y);
    if (l->type == LAYER_TYPE_NORM || l->type == LAYER_TYPE_LMSK || l->type == LAYER_TYPE_MASK || l->float_owner)
        s += nev2test_tiles(l);
    return s;
}

inline std::vector<std::string> nev2test_describe(const Canvas* c)
{
    std::vector<std::string> out;
    char head[160];
    snprintf(head, sizeof(head), "canvas %dx%d mode %d bg %d res %u effect %d colour %08x current %u", c->width,
             c->height, c->format.color_mode, c->format.background_mode, c->format.resolution, c->effect_color_mode,
             c->background_color, c->current_layer ? c->current_layer->id : 0);
    out.push_back(head);
    for (const Layer* l = c->layers.first; l; l = l->next) {
        out.push_back(nev2test_layer(l, "layer"));
        if (l->float_layer) out.push_back(nev2test_layer(l->float_layer, " float"));
        if (const Layer* m = l->layer_mask) {
            out.push_back(nev2test_layer(m, " mask"));
            if (m->float_layer) out.push_back(nev2test_layer(m->float_layer, "  mask float"));
        }
    }
    if (c->selection_layer) out.push_back(nev2test_layer(c->selection_layer, "selection"));
    for (int i = 0; i < 4; i++)
        out.push_back("ruler " + std::to_string(i) + " " + std::to_string(c->current_rulers[i] ? c->current_rulers[i]->id : 0));
    return out;
}

// Reads a file of the scratch folder; the canvas (or null) and the job's
// history link and warnings through the job copy.
inline ErrorCode nev2test_read(const std::wstring& path, Canvas** out, FileJob* keep = nullptr)
{
    FileJob job;
    file_job_init(&job);
    const ErrorCode e = nev2_read(&job, path.c_str());
    file_close(&job.file);
    *out = job.canvas;
    job.canvas = nullptr;
    if (keep) {
        memcpy(keep->history_folder, job.history_folder, sizeof(job.history_folder));
        memcpy(keep->history_id, job.history_id, 16);
        keep->history_step_id = job.history_step_id;
        keep->history_marker = job.history_marker;
        keep->broken_tiles_found = job.broken_tiles_found;
    }
    file_job_release(&job);
    return e;
}

// A file made again from chosen entries of a parsed one, in the given
// order, each with its original chunk bytes and the offsets recomputed.
inline std::vector<u8> nev2test_rebuild(const Nev2Parsed& p, const std::vector<Nev2Entry>& entries)
{
    std::vector<u8> b(64 + 16 * entries.size());
    Nev2Header h = p.h;
    h.entry_count = (u32)entries.size();
    memcpy(b.data(), &h, 64);
    for (size_t i = 0; i < entries.size(); i++) {
        const Nev2Entry& e = entries[i];
        Nev2DirEntry d = {};
        memcpy(d.tag, e.tag.data(), 4);
        d.layer_id = e.id;
        d.offset = b.size();
        memcpy(&b[64 + 16 * i], &d, 16);
        b.insert(b.end(), p.bytes.begin() + (ptrdiff_t)e.offset, p.bytes.begin() + (ptrdiff_t)(e.offset + e.size));
    }
    return b;
}

// A thumbnail job for a file: the request's target size, the item that
// takes the result.
inline void nev2test_thumb_job(FileJob* job, const std::wstring& path, ThumbRequest* request, ThumbItem* item,
                               i32 size)
{
    file_job_init(job);
    file_job_set_path(job, path.c_str());
    request->target_width = request->target_height = size;
    job->thumb_group = request;
    job->thumb_item = item;
    job->thumb_target_width = job->thumb_target_height = size;
    item->stage = THUMB_STAGE_NEW;
}

// Every level of the composite the writer reads, each pixel from f(x, y)
// of that level.
template <class F> ErrorCode nev2test_levels(FileJob* job, F f)
{
    const Canvas* c = job->canvas;
    for (u32 k = 0; k <= nev2_thumbnail_level(c->width, c->height); k++) {
        const i32 w = c->width >> k, h = c->height >> k;
        if (job->levels[k]) continue;
        if (!(job->levels[k] = canvas_hooks.image_create(w, h, 0))) return Error_Memory;
        for (i32 y = 0; y < h; y++)
            for (i32 x = 0; x < w; x++) plain_image_block(job->levels[k], x, y)[(y & 255) * 256 + (x & 255)] = f(x, y);
    }
    return 0;
}
