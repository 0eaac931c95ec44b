// Import and export of a 6000 x 4000 canvas as BMP, TGA, PNG and JPEG,
// through the file jobs (export composite, codec, file, row sink), reported
// in Mpixels per second. The files go to NEV_IMGFILE_BENCH_DIR (else the
// temporary folder); imgfile_side_by_side.sh times ImageMagick on them.
#include <benchmark/benchmark.h>


#include "document/canvas.h"
#include "fileio/bench/bench_world.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "document/levels.h"
#include "document/tests/support/plainimage.h"
#include "document/tilework.h"
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"
#include "fileio/jpeg.h"
#include "fileio/jpegenc.h"
#include "fileio/rowband.h"
#include "foundation/afio.h"
#include "foundation/file.h"
#include "foundation/job.h"
#include "foundation/memstream.h"
#include "foundation/workerscratch.h"
#include "history/history.h"
#include "history/history_api.h"
#include "pixel/tilepool.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Times image export and import against one shared World, which main builds before the benchmarks
// run. World fills its canvas from picture() through a row sink and names one file per format.
// export_once writes that canvas to disk, with JPEG pixels going through the encoder first, and
// BM_Import reads the same files back, exporting one first when it is missing. Two further
// benchmarks time the BMP codec without a canvas and canvas creation without a file, which helps
// split up the import figure.
const i32 k_width = 6000, k_height = 4000;

// A photograph-like picture: smooth gradients with a little texture.
u32 picture(i32 x, i32 y)
{
    // Blue grows to the right and green downwards, each from 0 to 254, while red stays within 96
    // to 159. At x 3000 blue is 3000 * 255 / 6000 = 127; at x 5, y 3 red is (5 ^ 3) + 96 = 102.
    const u32 b = (u32)(x * 255 / k_width), g = (u32)(y * 255 / k_height);
    const u32 r = (u32)(((x ^ y) & 63) + 96);
    return b | g << 8 | r << 16 | 0xFF000000u;
}

struct World {
    Canvas* canvas = nullptr;
    std::wstring dir;
    World()
    {
        // Has to come before canvas_create, which needs the memory, tile pools and hooks set up
        // here.
        bench_world_start();
        dir = bench_file_dir();
        CanvasCreateParams p = {};
        p.format.width = k_width;
        p.format.height = k_height;
        p.format.background_mode = 1;
        p.format.resolution = 1857713;
        p.background_color = 0xFFFFFF;
        canvas = canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY | CANVAS_CREATE_SELECTION |
                                       CANVAS_CREATE_LAYER);
        FileJob job;
        file_job_init(&job);
        // The job serves only as the row sink's state here: rows go straight into the current
        // layer, top to bottom, with no file involved.
        row_sink_begin(&job, canvas->current_layer, &canvas->rect, 1, row_sink_bgra8_to_color);
        std::vector<u32> row(k_width);
        for (i32 y = 0; y < k_height; y++) {
            for (i32 x = 0; x < k_width; x++) row[x] = picture(x, y);
            row_sink_write(&job, 0, k_width, y, row.data(), 32, nullptr);
        }
        row_sink_end(&job);
        file_job_release(&job);
        // The sink has written layer pixels only, so the composition and the smaller levels are
        // brought up to date here, outside the timed loops.
        layer_refresh_rect(canvas, canvas->current_layer, nullptr);
        canvas_rebuild_composition(canvas);
        canvas_update_mip_levels(canvas, &canvas->rect);
    }
    std::wstring file(const wchar_t* ext) const
    {
        // One fixed name per extension: each export replaces the last one, and the imports find
        // the file by the same name.
        return dir + L"imgfile_bench." + ext;
    }
};

// Built on the first call and then shared, so the benchmarks must leave its canvas intact.
World& world()
{
    static World w;
    return w;
}

// Indexed by the benchmark argument, 0 to 3. Each entry must have three letters, because the
// labels copy exactly three characters.
const wchar_t* const k_ext[] = {L"bmp", L"tga", L"png", L"jpg"};

// The JPEG export: the encoder (what the export dialog runs) and the file.
ErrorCode encode_jpeg(FileJob* job)
{
    JpegImageInfo info = {};
    info.width = (u16)k_width;
    info.height = (u16)k_height;
    info.components = 3;
    JpegEncoder* enc = nullptr;
    // The encoder is created from the size and component count; the settings below go into the
    // same info, which jpegenc_encode is given afterwards.
    if (ErrorCode e = jpegenc_create(&enc, &info)) return e;
    info.quality = 90;
    info.chroma_halve_h = info.chroma_halve_v = 1;
    info.band_height = 32;
    // Computes the pixels again with picture() instead of reading the canvas. Coordinates past the
    // right or bottom edge repeat the last column or row, so x 6003 reads x 5999. The mask drops
    // the alpha byte.
    info.pixel_source = [](void*, i32 x, i32 y, i32 w, i32 h, u32* px, i32 stride) {
        for (i32 r = 0; r < h; r++)
            for (i32 i = 0; i < w; i++)
                px[(size_t)r * stride + i] = picture(x + i < k_width ? x + i : k_width - 1,
                                                     y + r < k_height ? y + r : k_height - 1) & 0xFFFFFF;
    };
    ErrorCode e = jpegenc_encode(enc, &info, nullptr);
    jpegenc_destroy(&enc);
    // The job's former stream is destroyed before its pointer is overwritten; the encoded bytes
    // then reach image_file_write through the job.
    memstream_destroy(&job->chunk_stream);
    job->chunk_stream = info.output;
    return e;
}

ErrorCode export_once(i32 type)
{
    World& w = world();
    const std::wstring path = w.file(k_ext[type]);
    FileJob job;
    file_job_init(&job);
    file_job_set_path(&job, path.c_str());
    job.canvas = w.canvas;
    // The choice follows the type in the job, so the path must be set first. A failed encode skips
    // the write.
    ErrorCode e = job.file_type == FILE_TYPE_JPEG ? encode_jpeg(&job) : 0;
    if (!e) e = image_file_write(&job, path.c_str());
    // A failed close makes the export fail too, but does not replace an earlier error.
    if (job.file) {
        const ErrorCode closed = file_close(&job.file);
        if (!e) e = closed;
    }
    // The canvas is only borrowed from World, so it is detached before the job is released; the
    // next export uses it again.
    job.canvas = nullptr;
    file_job_release(&job);
    return e;
}

void BM_Export(benchmark::State& state)
{
    const i32 type = (i32)state.range(0);
    for (auto _ : state)
        if (ErrorCode e = export_once(type)) state.SkipWithError(("export failed " + std::to_string(e)).c_str());
    state.SetLabel(std::string(k_ext[type], k_ext[type] + 3));
    state.counters["Mpixels/s"] =
        benchmark::Counter((double)k_width * k_height * 1e-6 * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Import(benchmark::State& state)
{
    const i32 type = (i32)state.range(0);
    const std::wstring path = world().file(k_ext[type]);
    // Exports only when the file is absent, so this case can run alone under a benchmark filter. A
    // file already there is read as it is.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && export_once(type)) {
        state.SkipWithError("no file to import");
        return;
    }
    for (auto _ : state) {
        FileJob job;
        file_job_init(&job);
        file_job_set_path(&job, path.c_str());
        if (ErrorCode e = image_file_read(&job, path.c_str()))
            state.SkipWithError(("import failed " + std::to_string(e)).c_str());
        // Freeing the imported canvas is kept out of the measured time. A failed import may leave
        // no canvas, hence the test.
        state.PauseTiming();
        if (job.canvas) canvas_destroy(&job.canvas);
        file_job_release(&job);
        state.ResumeTiming();
    }
    state.SetLabel(std::string(k_ext[type], k_ext[type] + 3));
    state.counters["Mpixels/s"] =
        benchmark::Counter((double)k_width * k_height * 1e-6 * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// Both ends of the range count, giving four formats. Real time is used because the work may be
// spread over worker threads, which the main thread's CPU time would miss.
BENCHMARK(BM_Export)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Import)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The picture is made before anything is timed.
    world();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
namespace {

// The parts of an import: the codec alone (rows read and dropped) and the
// new canvas (its display levels are plain images here).
ErrorCode drop_rows(void*, i32, i32, i32, void*, u32, ImageCodec*) { return 0; }

// Reads the rows and discards them, so the gap between this and the bmp case of BM_Import is
// roughly the cost of the row sink and the canvas.
void BM_BmpCodecRowsOnly(benchmark::State& state)
{
    const std::wstring path = world().file(L"bmp");
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) export_once(0);
    for (auto _ : state) {
        ImageCodec codec;
        if (bmpcodec_open(&codec, 0, path.c_str())) state.SkipWithError("no file");
        codec.row_callback = drop_rows;
        bmpcodec_read_rows(&codec);
        imgcodec_close(&codec);
    }
    state.counters["Mpixels/s"] =
        benchmark::Counter((double)k_width * k_height * 1e-6 * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BmpCodecRowsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanvasCreate(benchmark::State& state)
{
    for (auto _ : state) {
        FileJob job;
        file_job_init(&job);
        // Copies the shared canvas's format, so the canvas created has the same size as an
        // imported one.
        job.format = world().canvas->format;
        job.background_colour = IMAGE_BACKGROUND_COLOUR;
        image_canvas_create(&job, L"C:\\bench.bmp", CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
        state.PauseTiming();
        if (job.canvas) canvas_destroy(&job.canvas);
        file_job_release(&job);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CanvasCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
