// Drawing every glyph of a URW OpenType font (Nimbus Sans, about 850
// glyphs, subroutines throughout) through the CFF reader, and opening its
// table. Items are glyphs: items per second is glyphs drawn per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/mem.h"
#include "text/cff.h"
#include "text/tests/cff_fixture.h"

namespace {

// Times opening a CFF table and drawing the outlines of all its glyphs. The table is read from the
// font file once and kept in a static, so file reading stays outside both timed loops. Both
// benchmarks fetch it before their first cff_open, which also gets mem_init run in time.
const cfftest::Bytes& table()
{
    static cfftest::Bytes cff;
    if (cff.empty()) {
        mem_init();
        cff = cfftest::sfnt_table_bytes(cfftest::read_file(cfftest::urw_path("NimbusSans-Regular.otf")), "CFF ");
    }
    return cff;
}

void BM_CffOutlineEveryGlyph(benchmark::State& state)
{
    const cfftest::Bytes& t = table();
    CffFont* font = nullptr;
    if (t.empty() || cff_open(t.data(), (u32)t.size(), false, &font) != 0) {
        state.SkipWithError("NimbusSans-Regular.otf (fonts-urw-base35) not readable");
        return;
    }
    // One scratch buffer serves every glyph, so its allocation is not timed.
    std::vector<u8> scratch(CFF_OUTLINE_SCRATCH);
    const u32 n = cff_glyph_count(font);
    u64 points = 0;
    for (auto _ : state) {
        for (u32 g = 0; g < n; g++) {
            GlyphOutline out = {};
            CffBounds b;
            cff_glyph_outline(font, g, &out, scratch.data(), (u32)scratch.size(), &b);
            points += (u64)out.point_count;
            benchmark::DoNotOptimize(b);
        }
    }
    // Ten iterations over 850 glyphs count as 8500 items; the points counter divides by the same
    // product, giving an average per glyph.
    state.SetItemsProcessed((i64)state.iterations() * n);
    state.counters["points/glyph"] = (double)points / ((double)state.iterations() * n);
    cff_close(&font);
}
BENCHMARK(BM_CffOutlineEveryGlyph)->Unit(benchmark::kMicrosecond);

void BM_CffOpen(benchmark::State& state)
{
    const cfftest::Bytes& t = table();
    // Closing is timed together with opening, and each iteration releases its own font.
    for (auto _ : state) {
        CffFont* font = nullptr;
        if (cff_open(t.data(), (u32)t.size(), false, &font) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        cff_close(&font);
    }
}
BENCHMARK(BM_CffOpen)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
