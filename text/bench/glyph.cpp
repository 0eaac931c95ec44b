// The glyph outline path of the font engine on fonts-wine's Tahoma: every
// glyph's outline (simple and composite, the record blocks already filled
// after the first pass), the first outline pass of a freshly loaded face
// (record blocks filled from loca and hmtx), and character map lookups.
// Reported per glyph or per lookup.
#include <benchmark/benchmark.h>

#include "foundation/mem.h"
#include "text/ttint.h"

namespace {

const wchar_t k_tahoma[] = L"Z:\\usr\\share\\wine\\fonts\\tahoma.ttf";

struct Tahoma {
    FontFile* file = nullptr;
    FontFace* face = nullptr;
    Tahoma()
    {
        mem_init();
        ttlib_init();
        ttlib_lock();
        if (ttfile_open(&file, 0, k_tahoma) || ttfile_load_names(file)) return;
        face = (FontFace*)file->faces.first;
        if (ttlib_face_load(face)) face = nullptr;
    }
    ~Tahoma()
    {
        ttfile_free(file);
        ttlib_unlock();
        ttlib_shutdown();
    }
};

void BM_OutlineEveryGlyph(benchmark::State& state)
{
    Tahoma t;
    if (!t.face) {
        state.SkipWithError("tahoma.ttf is missing");
        return;
    }
    const u32 n = t.face->d.glyph_count;
    GlyphOutline o;
    i64 points = 0;
    for (auto _ : state)
        for (u32 g = 0; g < n; g++) {
            ttlib_glyph_outline(t.face, g, GLYPH_PART_HMETRICS, &o);
            points += o.point_count;
        }
    benchmark::DoNotOptimize(points);
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["points/glyph"] = (double)points / (double)(state.iterations() * n);
}
BENCHMARK(BM_OutlineEveryGlyph)->Unit(benchmark::kMicrosecond);

// A face loaded anew for each pass: its record blocks start empty.
void BM_OutlineFirstPass(benchmark::State& state)
{
    mem_init();
    ttlib_init();
    ttlib_lock();
    u32 glyphs = 0;
    GlyphOutline o;
    for (auto _ : state) {
        FontFile* file = nullptr;
        if (ttfile_open(&file, 0, k_tahoma) || ttfile_load_names(file) ||
            ttlib_face_load((FontFace*)file->faces.first)) {
            ttfile_free(file);
            state.SkipWithError("tahoma.ttf is missing");
            break;
        }
        FontFace* face = (FontFace*)file->faces.first;
        for (u32 g = 0; g < face->d.glyph_count; g++) ttlib_glyph_outline(face, g, GLYPH_PART_HMETRICS, &o);
        glyphs += face->d.glyph_count;
        ttfile_free(file);
    }
    state.SetItemsProcessed(glyphs);
    ttlib_unlock();
    ttlib_shutdown();
}
BENCHMARK(BM_OutlineFirstPass)->Unit(benchmark::kMicrosecond);

void BM_CmapLookup(benchmark::State& state)
{
    Tahoma t;
    if (!t.face) {
        state.SkipWithError("tahoma.ttf is missing");
        return;
    }
    // Latin, Greek, Cyrillic and a few unmapped planes, 4096 code points.
    u32 codes[4096];
    u32 x = 12345;
    for (u32& c : codes) {
        x = x * 1103515245u + 12345u;
        const u32 r = x >> 8;
        c = (r & 3) == 3 ? 0x4E00 + (r >> 2) % 0x2000 : 0x20 + (r >> 2) % 0x480;
    }
    u32 sum = 0;
    for (auto _ : state)
        for (u32 c : codes) sum += ttlib_cmap_lookup(t.face, c);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_CmapLookup);

} // namespace

BENCHMARK_MAIN();
