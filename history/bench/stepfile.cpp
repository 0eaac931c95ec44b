// Step files: Mpixels/s of the tile delta code (encode: delta residuals and
// packing; decode: unpacking and the inverse predictor) and MB/s of writing a
// step of painted tiles through the writer to disk.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <malloc.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "document/tilegrid.h"
#include "foundation/afio.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "history/bench/benchhist.h"
#include "history/history.h"
#include "history/snapshot.h"
#include "history/stepfile.h"
#include "history/store.h"
#include "history/tilecode.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

namespace {

// Indexed by the first argument of bm_code.
const PixelFormat* const kFormats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};

// A soft round stroke over a gradient: the kind of change a brush makes
// (kind 0), or noise (kind 1), as before and after tiles.
void make_tiles(const PixelFormat* pf, int kind, u16* before, u16* after, u32 seed)
{
    // The generator advances once per pixel for both kinds, but only noise reads it; stroke tiles
    // come out the same for every seed.
    u32 x = seed;
    const u32 ch = pf->channels;
    for (int py = 0; py < 32; py++)
        for (int px = 0; px < 32; px++) {
            x = x * 1664525u + 1013904223u;
            double d = std::hypot(px - 14.0, py - 17.0);
            // Full cover within 9 pixels of the centre (14, 17), falling evenly to none at 15: a
            // distance of 12 gives 0.5.
            double cover = d < 9 ? 1.0 : d < 15 ? (15 - d) / 6 : 0.0;
            u16 alpha = 0x4000;
            for (u32 c = 0; c < ch; c++) {
                // Channels are interleaved: px 2, py 1, channel 3 of four is element (32 + 2) * 4
                // + 3 = 139.
                u16* b = before + (py * 32 + px) * ch + c;
                u16* a = after + (py * 32 + px) * ch + c;
                // The last channel is alpha only where there are several; a one-channel tile holds
                // colour alone.
                bool is_alpha = c + 1 == ch && ch > 1;
                if (kind == 1) {
                    *b = (u16)((x >> (c * 3)) & 0x3fff);
                    *a = (u16)((x >> (c * 5 + 7)) & 0x3fff);
                    // Alpha is equal before and after, so its delta is zero even in noise.
                    if (is_alpha) *b = *a = alpha;
                    continue;
                }
                *b = is_alpha ? alpha : (u16)(0x800 + px * 200 + py * 37 * (c + 1));
                // The result moves from the old value towards this one by the cover. Channel 0 at
                // px 26, py 17 has 7877 before and cover 0.5, so it becomes 7877 + (12288 - 7877)
                // / 2, cut to 10082.
                u16 paint = is_alpha ? alpha : (u16)(0x3000 - c * 0x600);
                *a = (u16)(*b + (paint - *b) * cover);
            }
        }
}

void bm_code(benchmark::State& state)
{
    const PixelFormat* pf = kFormats[state.range(0)];
    const int kind = (int)state.range(1);
    const bool decode = state.range(2) != 0;
    // 8192 bytes hold 32 x 32 pixels of four u16 channels, the largest of the formats; the smaller
    // ones use only the front.
    u16* before = (u16*)_aligned_malloc(8192, 16);
    u16* after = (u16*)_aligned_malloc(8192, 16);
    u16* delta = (u16*)_aligned_malloc(8192, 16);
    u16* scratch = (u16*)_aligned_malloc(8192, 16);
    std::vector<u8> code(tile_code_max_bytes(4) + 4);
    make_tiles(pf, kind, before, after, 5);
    // Done once, before the loop, so the subtraction of the tiles is not in the encode figure.
    pf->delta_sub(delta, after, before, 0);
    // Decoding needs this code and its length n, so one encode runs first in either mode.
    u32 n = tile_delta_encode(pf, delta, scratch, code.data());
    for (auto _ : state) {
        if (decode)
            tile_delta_decode(pf, code.data(), n, scratch, delta);
        else
            n = tile_delta_encode(pf, delta, scratch, code.data());
        // Makes the compiler treat memory as read, so the stores of a pass are not optimised away.
        benchmark::ClobberMemory();
    }
    // An item is a pixel, 1024 to a tile, so items per second are pixels per second.
    state.SetItemsProcessed(state.iterations() * 1024);
    state.SetLabel(std::string(decode ? "decode " : "encode ") + (kind ? "noise " : "stroke ") +
                   std::to_string(n) + " bytes/tile");
    _aligned_free(before);
    _aligned_free(after);
    _aligned_free(delta);
    _aligned_free(scratch);
}
// Three formats, two kinds of content and two directions: 12 runs.
BENCHMARK(bm_code)->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}});

// A step of one brush action over 16 x 16 tiles of stroke changes.
void bm_write(benchmark::State& state)
{
    // Set up and taken down within the function, so each call the library makes to find its
    // iteration count starts afresh.
    afio_init();
    tilepool_init();
    history_tables_init();
    history_set_tag_ops(&bench_tag_ops);
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring root = std::wstring(tmp) + L"nevbench_hist_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(root.c_str(), nullptr);
    // The history's folder name below is "f", taken under the store root, so this directory must
    // exist before the first write.
    CreateDirectoryW((root + L"\\f").c_str(), nullptr);
    history_store_set_root(root.c_str());

    CanvasHistory* h = history_create(false);
    wcscpy(h->folder, L"f");
    HistorySession* s = history_session_create(h, HST_BRUSH);
    HistoryAction* a = history_action_create(HAT_BRUSH);
    a->modrcf = 1;
    // 16 tiles of 32 pixels a side, the area the snapshots below fill.
    a->modrc = Rect{0, 0, 512, 512};
    a->fields.pixel.laytkey = 4;
    a->snap_before = tile_snapshot_create(a, false);
    a->snap_after = tile_snapshot_create(a, false);
    // Keeps every block's address, since the blocks are freed here by hand once the session is
    // gone.
    std::vector<void*> blocks;
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
            void* b = pf_color16x4.tile_alloc(0);
            void* f = pf_color16x4.tile_alloc(0);
            make_tiles(&pf_color16x4, 0, (u16*)b, (u16*)f, (u32)(r * 16 + c));
            blocks.push_back(b);
            blocks.push_back(f);
            // Made after make_tiles because it takes the tile's first byte as well as its address.
            SnapshotEntry eb{SNAP_TILE, TILE_BLOCK, (i16)c, *(u8*)b, 0, 0, {b}};
            SnapshotEntry ea{SNAP_TILE, TILE_BLOCK, (i16)c, *(u8*)f, 0, 0, {f}};
            tile_snapshot_append(a->snap_before, r, &eb);
            tile_snapshot_append(a->snap_after, r, &ea);
        }
    history_session_add_action(s, a);
    // Sealed once all entries are in and the action belongs to the step, before the first write.
    history_step_seal_payloads(s);

    u64 bytes = 0, raw = 0;
    for (auto _ : state) {
        // Puts the step and its action back to the unwritten state, with row and byte counts at
        // zero, so that every pass writes the whole step again.
        s->write_state = 0;
        s->data_size = 0;
        a->write_state = 0;
        a->tile_row = 0;
        a->tile_bytes = a->tile_bytes_written = 0;
        // A call may write only a part; it is repeated until it reports the step finished.
        while (!history_write_step(h, s, false)) {
        }
        bytes += a->tile_bytes_written;
        raw += a->tile_bytes;
        state.PauseTiming();
        // Removes the file off the clock, so each pass creates its own and the folder is empty at
        // the end.
        history_step_file_discard(h, s);
        state.ResumeTiming();
    }
    state.SetBytesProcessed((i64)bytes);
    // The same time set against the tile bytes before packing; the main figure counts the packed
    // bytes.
    state.counters["raw_tile_bytes_per_second"] = benchmark::Counter((double)raw, benchmark::Counter::kIsRate);
    state.SetLabel("file MB/s; raw tiles " + std::to_string(a->tile_bytes / 1024) + " KB as " +
                   std::to_string(a->tile_bytes_written / 1024) + " KB");
    // The session goes before the blocks its snapshots point to, and the history after both.
    history_session_destroy(s);
    for (void* b : blocks) pf_color16x4.tile_free(0, b);
    history_free(h);
    // RemoveDirectoryW takes only empty directories, so the inner one goes first.
    RemoveDirectoryW((root + L"\\f").c_str());
    RemoveDirectoryW(root.c_str());
    history_tables_term();
    tilepool_term();
    afio_exit();
}
BENCHMARK(bm_write)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
