// Image file tests: a headless document world (canvases with history, the
// export composite in plain images, file worker areas), canvases with chosen
// pixels, import and export through the file jobs, the pixels of an imported
// layer as 8-bit values, and the independent readers' PAM and PNM files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "document/layertiles.h"
#include "document/levels.h"
#include "document/tilework.h"
#include "document/tests/support/plainimage.h"
#include "fileio/filejob.h"
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"
#include "fileio/jpeg.h"
#include "fileio/jpegenc.h"
#include "fileio/rowband.h"
#include "fileio/thumbrec.h"
#include "foundation/afio.h"
#include "foundation/file.h"
#include "foundation/job.h"
#include "foundation/memstream.h"
#include "foundation/tests/cpu_time.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/tests/fuzz_rounds.h"
#include "foundation/tests/test_dirs.h"
#include "foundation/workerscratch.h"
#include "history/tests/support/histcanvas.h"
#include "pixel/pixel_format.h"
#include "raster/imgbuf.h"

// An 8-bit image: 4 bytes a pixel in the order B, G, R, A (grey in B, G, R).
struct Pixels8 {
    i32 width = 0, height = 0;
    std::vector<u8> bgra;
    u8* at(i32 x, i32 y) { return &bgra[((size_t)y * width + x) * 4]; }
    const u8* at(i32 x, i32 y) const { return &bgra[((size_t)y * width + x) * 4]; }
};

inline std::vector<u8> imgtest_read_file(const std::wstring& path)
{
    std::vector<u8> v;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return v;
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    fclose(f);
    return v;
}

inline bool imgtest_write_file(const std::wstring& path, const void* data, size_t n)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    const bool ok = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

// PAM (P7, depth 1 to 4) or binary PNM (P5, P6) of 8-bit samples.
inline bool imgtest_parse_pnm(const std::vector<u8>& b, Pixels8* out)
{
    size_t p = 0;
    auto token = [&](std::string* t) {
        t->clear();
        while (p < b.size()) {
            if (b[p] == '#') {
                while (p < b.size() && b[p] != '\n') p++;
            } else if (isspace(b[p])) {
                p++;
            } else {
                break;
            }
        }
        while (p < b.size() && !isspace(b[p])) t->push_back((char)b[p++]);
        return !t->empty();
    };
    std::string t;
    if (!token(&t)) return false;
    i32 depth = 0, maxval = 0;
    if (t == "P7") {
        std::string k;
        while (token(&k) && k != "ENDHDR") {
            std::string v;
            token(&v);
            if (k == "WIDTH") out->width = std::stoi(v);
            if (k == "HEIGHT") out->height = std::stoi(v);
            if (k == "DEPTH") depth = std::stoi(v);
            if (k == "MAXVAL") maxval = std::stoi(v);
        }
    } else if (t == "P5" || t == "P6") {
        depth = t == "P5" ? 1 : 3;
        token(&t), out->width = std::stoi(t);
        token(&t), out->height = std::stoi(t);
        token(&t), maxval = std::stoi(t);
    } else {
        return false;
    }
    p++; // the single white space after the header
    if (maxval != 255 || depth < 1 || depth > 4) return false;
    const size_t n = (size_t)out->width * out->height;
    if (b.size() < p + n * depth) return false;
    out->bgra.assign(n * 4, 255);
    for (size_t i = 0; i < n; i++) {
        const u8* s = &b[p + i * depth];
        u8* d = &out->bgra[i * 4];
        const bool grey = depth <= 2;
        d[2] = s[0];
        d[1] = grey ? s[0] : s[1];
        d[0] = grey ? s[0] : s[2];
        if (depth == 2) d[3] = s[1];
        if (depth == 4) d[3] = s[3];
    }
    return true;
}

inline bool imgtest_load_pnm(const std::wstring& path, Pixels8* out)
{
    return imgtest_parse_pnm(imgtest_read_file(path), out);
}

// The PAM of an image (RGB_ALPHA, or GRAYSCALE_ALPHA for grey).
inline bool imgtest_save_pam(const std::wstring& path, const Pixels8& px, bool grey)
{
    const i32 depth = grey ? 2 : 4;
    std::string h = "P7\nWIDTH " + std::to_string(px.width) + "\nHEIGHT " + std::to_string(px.height) +
                    "\nDEPTH " + std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " +
                    (grey ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
    std::vector<u8> b(h.begin(), h.end());
    for (size_t i = 0; i < (size_t)px.width * px.height; i++) {
        const u8* s = &px.bgra[i * 4];
        if (grey) {
            b.push_back(s[0]);
            b.push_back(s[3]);
        } else {
            b.insert(b.end(), {s[2], s[1], s[0], s[3]});
        }
    }
    return imgtest_write_file(path, b.data(), b.size());
}

// Differences beyond the tolerance (colour compared only where both are
// visible), the first few described.
inline ::testing::AssertionResult imgtest_same(const Pixels8& got, const Pixels8& want, int tolerance = 0,
                                               bool compare_alpha = true)
{
    if (got.width != want.width || got.height != want.height)
        return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height << ", want " << want.width
                                             << "x" << want.height;
    int bad = 0;
    std::string text;
    for (i32 y = 0; y < got.height; y++)
        for (i32 x = 0; x < got.width; x++) {
            const u8 *g = got.at(x, y), *w = want.at(x, y);
            bool off = compare_alpha && std::abs(g[3] - w[3]) > tolerance;
            if (!compare_alpha || (g[3] && w[3]))
                for (int c = 0; c < 3; c++) off = off || std::abs(g[c] - w[c]) > tolerance;
            if (off && bad++ < 4) {
                char line[160];
                snprintf(line, sizeof line, " (%d,%d) got %u,%u,%u,%u want %u,%u,%u,%u", x, y, g[2], g[1], g[0], g[3],
                         w[2], w[1], w[0], w[3]);
                text += line;
            }
        }
    if (bad) return ::testing::AssertionFailure() << bad << " pixels differ:" << text;
    return ::testing::AssertionSuccess();
}

struct ImageWorld : ::testing::Test {
    ScratchDir dir;
    i32 workers = 1;
    void SetUp() override
    {
        histcanvas_start(1);
        ASSERT_EQ(afio_init(), 0);
        plain_images_install();
        job_set_worker_count_exact(8);
        ASSERT_EQ(worker_scratch_init(), 0);
        start(1);
        ASSERT_EQ(file_job_module_init(), 0);
    }
    void start(i32 n)
    {
        compose_term();
        canvas_core_term();
        job_pool_stop();
        tilework_destroy();
        workers = n;
        job_set_worker_count_exact(n);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(tilework_create(n), 0);
        ASSERT_EQ(compose_init(n), 0);
        ASSERT_EQ(canvas_core_init(), 0);
    }
    void TearDown() override
    {
        thumb_service_hooks = {};
        file_job_module_exit();
        compose_term();
        canvas_core_term();
        job_pool_stop();
        job_set_worker_count_exact(1);
        worker_scratch_exit();
        plain_images_uninstall();
        histcanvas_stop();
    }
    std::wstring path(const wchar_t* name) const { return dir.file(name); }

    // A canvas with one raster layer holding `image` (straight alpha), the
    // rest of the canvas as the background leaves it.
    static Canvas* make_canvas(const Pixels8& image, u8 background, u8 colour_mode, u32 resolution = 1857713)
    {
        CanvasCreateParams p = {};
        p.format.width = image.width;
        p.format.height = image.height;
        p.format.background_mode = background;
        p.format.color_mode = colour_mode;
        p.format.resolution = resolution;
        p.background_color = 0xFFFFFF;
        Canvas* k = canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY | CANVAS_CREATE_SELECTION |
                                          CANVAS_CREATE_LAYER);
        EXPECT_NE(k, nullptr);
        if (!k) return nullptr;
        FileJob job;
        file_job_init(&job);
        const RowConverter convert = colour_mode ? row_sink_bgra8_to_grey : row_sink_bgra8_to_color;
        EXPECT_EQ(row_sink_begin(&job, k->current_layer, &k->rect, 1, convert), 0u);
        // The sinks take premultiplied B, G, R, A.
        std::vector<u8> row((size_t)image.width * 4);
        for (i32 y = 0; y < image.height; y++) {
            for (i32 x = 0; x < image.width; x++) {
                const u8* s = image.at(x, y);
                for (int c = 0; c < 3; c++) row[4 * x + c] = (u8)((s[c] * s[3] + 127) / 255);
                row[4 * x + 3] = s[3];
            }
            EXPECT_EQ(row_sink_write(&job, 0, image.width, y, row.data(), 32, nullptr), 0u);
        }
        row_sink_end(&job);
        file_job_release(&job);
        layer_refresh_rect(k, k->current_layer, nullptr);
        canvas_rebuild_composition(k);
        canvas_update_mip_levels(k, &k->rect);
        return k;
    }

    // The current layer of a canvas as straight 8-bit pixels.
    static Pixels8 layer_pixels(Canvas* c)
    {
        Pixels8 px;
        px.width = c->width;
        px.height = c->height;
        px.bgra.assign((size_t)px.width * px.height * 4, 0);
        FileJob job;
        file_job_init(&job);
        const bool grey = c->format.color_mode == 1;
        EXPECT_EQ(row_reader_begin(&job, c->current_layer, &c->rect, 1,
                                   grey ? row_reader_grey_to_ga8 : row_reader_color_to_bgra8),
                  0u);
        std::vector<u8> row((size_t)px.width * 4);
        for (i32 y = 0; y < px.height; y++) {
            EXPECT_EQ(row_reader_read(&job, 0, px.width, y, row.data(), grey ? 16 : 32, nullptr), 0u);
            for (i32 x = 0; x < px.width; x++) {
                u8* d = px.at(x, y);
                if (grey) {
                    d[0] = d[1] = d[2] = row[2 * x];
                    d[3] = row[2 * x + 1];
                } else {
                    memcpy(d, &row[4 * x], 4);
                }
            }
        }
        row_reader_end(&job);
        file_job_release(&job);
        return px;
    }

    // Import through the type's reader; the canvas is the caller's.
    static ErrorCode import(const std::wstring& file, Canvas** out, FileJob* keep = nullptr)
    {
        FileJob job;
        file_job_init(&job);
        file_job_set_path(&job, file.c_str());
        ErrorCode e = image_file_read(&job, file.c_str());
        if (keep) {
            *keep = job;
            keep->canvas = nullptr;
        }
        *out = job.canvas;
        if (e && job.canvas) canvas_destroy(&job.canvas);
        if (e) *out = nullptr;
        job.canvas = nullptr;
        file_job_release(&job);
        return e;
    }

    // Export through the type's writer with the options; the exported
    // composite comes back in `composite` (straight, B, G, R, A).
    static ErrorCode export_to(Canvas* c, const std::wstring& file, u8 colour_option, u8 grey_option,
                               Pixels8* composite = nullptr, u8* resolved = nullptr)
    {
        FileJob job;
        file_job_init(&job);
        file_job_set_path(&job, file.c_str());
        job.canvas = c;
        job.file_options[2 * job.file_type] = colour_option;
        job.file_options[2 * job.file_type + 1] = grey_option;
        ErrorCode e = image_file_write(&job, file.c_str());
        const ErrorCode closed = job.file ? file_close(&job.file) : 0;
        if (!e) e = closed;
        if (resolved) *resolved = job.file_options[2 * job.file_type + (c->format.color_mode ? 1 : 0)];
        if (composite && job.levels[0]) {
            composite->width = c->width;
            composite->height = c->height;
            composite->bgra.assign((size_t)c->width * c->height * 4, 0);
            for (i32 y = 0; y < c->height; y++)
                composite_read_row(&job, 0, c->width, y, composite->at(0, y), 32);
        }
        job.canvas = nullptr;
        file_job_release(&job);
        return e;
    }
};

// A thumbnail job of one file for the target size.
struct Thumb {
    ThumbRequest request = {};
    ThumbItem item = {};
    FileJob job;
    Thumb(const std::wstring& p, i32 target)
    {
        file_job_init(&job);
        file_job_set_path(&job, p.c_str());
        request.target_width = request.target_height = target;
        job.thumb_group = &request;
        job.thumb_item = &item;
        job.thumb_target_width = job.thumb_target_height = target;
    }
    ~Thumb()
    {
        imgbuf_release(&item.result);
        file_job_release(&job);
    }
    // The protocol of the file viewer: check, then memory or file.
    ErrorCode run()
    {
        const ThumbnailReader& r = thumbnail_readers[job.file_type];
        if (ErrorCode e = r.thumb_check(&job, 0)) return e;
        if (item.stage == THUMB_STAGE_COPIED) return r.thumb_read_memory(&job, 0, job.copy_stream);
        return r.thumb_read_file(&job, 0);
    }
};

// One broken input through the reader and both thumbnail paths (copy first,
// and straight from the file): a canvas, or a code and no canvas, and a
// decoded preview whenever a slot reports success, all within a limit of CPU
// time (the process's: decodes run on the job workers) that catches a reader
// crawling, not a loaded machine (guard pages of the checked build make every
// allocation cost more). A reader stuck waiting ends at CTest's time-out.
inline void imgtest_fuzz_run(const std::wstring& p)
{
    const u64 t0 = cpu_process_ms();
    Canvas* c = nullptr;
    const ErrorCode e = ImageWorld::import(p, &c);
    EXPECT_EQ(e != 0, c == nullptr) << std::hex << e;
    // A read that succeeds gives something to open: a canvas without a
    // layer is what the open turns into "Internal error.".
    if (c) {
        EXPECT_NE(c->layers.first, nullptr) << "a read without error made a canvas without layers";
        canvas_destroy(&c);
    }
    for (int direct = 0; direct < 2; direct++) {
        Thumb t(p, 64);
        const ThumbnailReader& r = thumbnail_readers[t.job.file_type];
        ErrorCode te = direct ? 0 : r.thumb_check(&t.job, 0);
        if (!te) {
            if (t.item.stage == THUMB_STAGE_COPIED) te = r.thumb_read_memory(&t.job, 0, t.job.copy_stream);
            else te = r.thumb_read_file(&t.job, 0);
        }
        if (!te) {
            EXPECT_EQ(t.item.stage, (u32)THUMB_STAGE_DECODED);
            EXPECT_NE(t.item.result, nullptr);
        }
    }
    EXPECT_LT(cpu_process_ms() - t0, getenv("NEV_MEM_GUARD") ? 120000u : 30000u);
}

// A test image: colour gradients, flat areas, and (with alpha) opaque,
// clear and half-clear columns.
inline Pixels8 imgtest_pattern(i32 w, i32 h, bool alpha, bool grey)
{
    Pixels8 px;
    px.width = w;
    px.height = h;
    px.bgra.assign((size_t)w * h * 4, 0);
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            u8* d = px.at(x, y);
            d[0] = (u8)(x * 255 / (w > 1 ? w - 1 : 1));
            d[1] = (u8)(y * 255 / (h > 1 ? h - 1 : 1));
            d[2] = (u8)((x * 7 + y * 13) & 255);
            if (grey) d[1] = d[2] = d[0];
            d[3] = !alpha ? 255 : x % 3 == 0 ? 255 : x % 3 == 1 ? 0 : 128;
        }
    return px;
}

// A JPEG of the image (its blue, green and red) made by the codec's encoder.
inline std::vector<u8> imgtest_encode_jpeg(const Pixels8& image, u8 components, u8 quality)
{
    JpegImageInfo info = {};
    info.width = (u16)image.width;
    info.height = (u16)image.height;
    info.components = components;
    info.user = (void*)&image;
    JpegEncoder* enc = nullptr;
    EXPECT_EQ(jpegenc_create(&enc, &info), 0u);
    if (!enc) return {};
    info.quality = quality;
    info.chroma_halve_h = info.chroma_halve_v = 1;
    info.band_height = 32;
    info.pixel_source = [](void* user, i32 x, i32 y, i32 w, i32 h, u32* px, i32 stride) {
        const Pixels8* p = (const Pixels8*)user;
        for (i32 r = 0; r < h; r++)
            for (i32 i = 0; i < w; i++) {
                const i32 sx = x + i < p->width ? x + i : p->width - 1, sy = y + r < p->height ? y + r : p->height - 1;
                u32 v;
                memcpy(&v, p->at(sx, sy), 4);
                px[(size_t)r * stride + i] = v & 0xFFFFFF;
            }
    };
    EXPECT_EQ(jpegenc_encode(enc, &info, nullptr), 0u);
    jpegenc_destroy(&enc);
    std::vector<u8> out;
    if (!info.output) return out;
    u64 size = 0;
    memstream_get_size(info.output, &size);
    out.resize((size_t)size);
    memstream_seek(info.output, 0, STREAM_ORIGIN_SET);
    memstream_read(info.output, out.data(), (u32)size);
    memstream_destroy(&info.output);
    return out;
}

// A file of the folder the native fixture step fills.
inline std::wstring imgtest_fixture(const std::wstring& name) { return test_build_wpath((L"fileio/imgfiles/" + name).c_str()); }
