// A text layer on a 2048 x 1024 canvas: a paragraph of 500 characters in
// Tahoma at 48 text units, wrapped at 1900, laid out (shaping, line
// breaking, ink boxes) and rasterised into the layer's tiles, on one worker
// and on every worker of the machine; and the layout alone. The same text
// in runs: every word in one of four sizes and four colours. And a key
// typed into the middle of a text of 10,000 characters (a line per
// sentence, 24 text units, on a 3000 x 8000 canvas), as the text tool
// types it.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <climits>
#include <cstring>
#include <string>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/history_api.h"
#include "history/history.h"
#include "pixel/tilepool.h"
#include "text/engines.h"
#include "text/text_history.h"
#include "text/richtext.h"
#include "text/text_object.h"
#include "text/textedit.h"
#include "text/textlayer.h"
#include "text/textlayout.h"
#include "text/ttint.h"

namespace {

// fonts-wine's Tahoma in a font list of the benchmark's own, so that the
// figures are of that face whatever the machine lists.
const wchar_t k_fonts_key[] = L"Software\\NEV-bench\\fonts";
void tahoma_listed()
{
    const wchar_t path[] = L"Z:\\usr\\share\\wine\\fonts\\tahoma.ttf";
    RegSetKeyValueW(HKEY_CURRENT_USER, k_fonts_key, L"Tahoma (TrueType)", REG_SZ, path, sizeof path);
    tt.registry_key = k_fonts_key;
}

struct TextBench {
    Canvas* canvas = nullptr;
    Layer* layer = nullptr;
    explicit TextBench(i32 workers, u32 length = 500, i32 size = 4800, i32 width = 2048, i32 height = 1024)
    {
        mem_init();
        job_set_worker_count_exact(workers);
        job_pool_start(nullptr, JOB_AFFINITY_NONE);
        tilepool_init();
        history_tables_init();
        tilework_create((i32)job_worker_count());
        history_install_canvas_hooks();
        tahoma_listed();
        ttlib_init();
        text_layer_services_install();
        text_history_services_install();
        CanvasCreateParams p = {};
        p.format.width = width;
        p.format.height = height;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        u8 block[TEXT_LAYOUT_SIZE] = {}, style[TEXT_LAYOUT_SIZE] = {};
        TextLayout l = {};
        l.origin[0] = l.origin[1] = 40;
        l.hvec[0] = l.vvec[1] = 1;
        l.hlen = width - 148;
        l.layout = 1;
        std::memcpy(block, &l, sizeof l);
        TextCharStyle cs = {};
        cs.size = size;
        cs.xscale = cs.yscale = 100;
        std::memcpy(style, &cs, sizeof cs);
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_TEXT;
        lp.option = (u64)(uintptr_t)block;
        lp.option2 = (u64)(uintptr_t)style;
        if (canvas) layer = layer_create(canvas, &lp, 0);
        // In the canvas's list, where the text tool finds the layer it edits.
        if (layer) canvas_layer_insert(canvas, nullptr, layer);
        std::wstring text;
        // Text is not wrapped to its frame: each sentence is a line of its own.
        const wchar_t* words = L"Sphinx of black quartz, judge my vow;\nthe quick brown fox jumps over the lazy dog.\n";
        while (text.size() < length) text += words;
        text.resize(length);
        if (layer && layer->text) text_set_content(layer->text, text.data(), (u32)text.size());
    }
    ~TextBench()
    {
        if (layer) canvas_layer_remove(layer);
        if (layer) layer_destroy(canvas, &layer);
        if (canvas) canvas_destroy(&canvas);
        layer_text_services = nullptr;
        ttlib_shutdown();
        RegDeleteTreeW(HKEY_CURRENT_USER, k_fonts_key);
        tt.registry_key = nullptr;
        tilework_destroy();
        history_tables_term();
        tilepool_term();
        job_pool_stop();
    }
    TextBench(const TextBench&) = delete;
    TextBench& operator=(const TextBench&) = delete;
};

i32 workers_of(const benchmark::State& state)
{
    if (state.range(0) > 0) return (i32)state.range(0);
    job_set_worker_count(JOB_AFFINITY_NONE, 64);
    return (i32)job_worker_count();
}

void BM_TextLayoutAndRasterise(benchmark::State& state)
{
    TextBench b(workers_of(state));
    if (!b.layer || !b.layer->text) {
        state.SkipWithError("no text layer");
        return;
    }
    for (auto _ : state) {
        text_relayout(b.layer->text);
        textlayer_rasterize(b.canvas, b.layer);
    }
    const TextLaidOut* lay = b.layer->text->laid;
    state.counters["lines"] = lay ? lay->line_count : 0;
    // Tahoma, not the fallback face: its em is 2048 units.
    state.counters["upem"] = lay ? lay->style.units_per_em : 0;
}
BENCHMARK(BM_TextLayoutAndRasterise)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every word of the text its own run of one of four sizes and colours.
bool words_in_runs(TextObject* t)
{
    TextRich r;
    if (!text_rich_get(t, &r)) return false;
    TextRich out = r;
    u32 word = 0;
    for (u32 i = 0; i < r.text.size(); i++) {
        if (r.text[i] == L' ' || r.text[i] == L'\n') word++;
        TextCharStyle s = r.styles[0];
        s.size = 3600 + 1200 * (i32)(word % 4);
        s.colour = 0x201000u * (word % 4 + 1);
        out.slots[i] = (u16)text_rich_intern(&out, s);
    }
    text_rich_compact(&out);
    return text_rich_assign(t, out) == 0;
}

void BM_TextRunsLayoutAndRasterise(benchmark::State& state)
{
    TextBench b(workers_of(state));
    if (!b.layer || !b.layer->text || !words_in_runs(b.layer->text)) {
        state.SkipWithError("no text layer");
        return;
    }
    for (auto _ : state) {
        text_relayout(b.layer->text);
        textlayer_rasterize(b.canvas, b.layer);
    }
    state.counters["styles"] = b.layer->text->style_count;
}
BENCHMARK(BM_TextRunsLayoutAndRasterise)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One character typed into the middle of the text of runs: the edit's
// splice of the styled text (without its layout).
void BM_TextRunsSplice(benchmark::State& state)
{
    TextBench b(1);
    if (!b.layer || !b.layer->text || !words_in_runs(b.layer->text)) {
        state.SkipWithError("no text layer");
        return;
    }
    TextObject* t = b.layer->text;
    for (auto _ : state) {
        TextRich r, added;
        text_rich_get(t, &r);
        added.text = {L'x'};
        added.slots = {(u16)text_rich_intern(&added, *text_style_at(t, 249))};
        text_rich_splice(&r, 250, 250, added);
        text_rich_assign(t, r);
    }
}
BENCHMARK(BM_TextRunsSplice)->Unit(benchmark::kMicrosecond);

void BM_TextLayout(benchmark::State& state)
{
    TextBench b(1);
    if (!b.layer || !b.layer->text) {
        state.SkipWithError("no text layer");
        return;
    }
    for (auto _ : state) text_relayout(b.layer->text);
}
BENCHMARK(BM_TextLayout)->Unit(benchmark::kMillisecond);

// One key typed in the middle of the text, laid out and drawn as the text
// tool's edit does it (the text grows by a character each time).
void BM_TextTypeKey(benchmark::State& state)
{
    TextBench b(workers_of(state), 10000, 2400, 3000, 8000);
    if (!b.layer || !b.layer->text) {
        state.SkipWithError("no text layer");
        return;
    }
    text_relayout(b.layer->text);
    textlayer_rasterize(b.canvas, b.layer);
    if (textlayer_edit_begin(b.canvas, b.layer, 10) != 0 || !textlayer_caret_set(b.canvas, 5000, 5000)) {
        state.SkipWithError("no edit");
        return;
    }
    for (auto _ : state) textlayer_type_unit(b.canvas, L'x');
    textlayer_edit_end(b.canvas);
    const TextLaidOut* lay = b.layer->text->laid;
    state.counters["lines"] = lay ? lay->line_count : 0;
    state.counters["chars"] = b.layer->text->content_length;
}
BENCHMARK(BM_TextTypeKey)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
