// Text layers under the layer transform keep their text: the frame carries
// the corners of the laid-out box and the text is laid onto them again, so
// a move moves the same pixels, a scale draws larger glyphs inside the
// carried box whatever the layout mode anchors, and undo, redo and cancel
// give the layout and the pixels of before and after.
#include "history/tests/support/layerops_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "foundation/tests/errlog_fixture.h"
#include "history/history.h"
#include "history/layerprops.h"
#include "history/selection.h"
#include "history/undo.h"
#include "text/tests/font_support.h"
#include "text/tests/text_layer_fixture.h"
#include "text/richtext.h"
#include "text/text_history.h"
#include "text/text_object.h"
#include "text/textedit.h"
#include "text/textlayer.h"
#include "text/textlayout.h"
#include "text/ttlib.h"
#include "transform/xformsample.h"
#include "transform/xformsession.h"
#include "transform/tests/xform_steps.h"

namespace {

struct XformTextTest : TahomaTextTest {
    void TearDown() override
    {
        xform_session = {};
        TahomaTextTest::TearDown();
    }
};

// A 30-unit text at (x, y), the current layer.
Layer* text_layer(Canvas* c, const wchar_t* text, u8 layout, double x, double y)
{
    TextSpec s;
    s.text = text;
    s.layout = layout;
    s.size = 3000;
    s.origin[0] = x;
    s.origin[1] = y;
    Layer* layer = text_layer(c, s);
    if (layer) canvas_set_current_layer(c, layer);
    return layer;
}

std::vector<u32> alphas(const Layer* l, i32 w, i32 h)
{
    std::vector<u32> a((size_t)w * h);
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) a[(size_t)y * w + x] = (u32)(tilegrid_read_pixel(l->levels[0], x, y) >> 48);
    return a;
}

struct Ink {
    i32 left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN; // inclusive
    u32 pixels = 0;
};
Ink ink_of(const std::vector<u32>& a, i32 w, i32 h)
{
    Ink k;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++)
            if (a[(size_t)y * w + x]) {
                k.pixels++;
                k.left = std::min(k.left, x), k.right = std::max(k.right, x);
                k.top = std::min(k.top, y), k.bottom = std::max(k.bottom, y);
            }
    return k;
}

// How many pixels of after (w x h) differ from before moved dx right and
// dy down, with nothing where nothing moved in.
template <class T>
u32 unlike_moved(const std::vector<T>& after, const std::vector<T>& before, i32 w, i32 h, i32 dx, i32 dy)
{
    u32 wrong = 0;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            const T want = x >= dx && y >= dy ? before[(size_t)(y - dy) * w + (x - dx)] : T(0);
            wrong += after[(size_t)y * w + x] != want;
        }
    return wrong;
}

std::vector<double> layout_numbers(const Layer* l)
{
    const TextLayout& t = l->text->lay;
    return {t.origin[0], t.origin[1], t.hvec[0], t.hvec[1], t.vvec[0], t.vvec[1]};
}

} // namespace

// A whole-pixel move carries the same pixels; undo and redo give the
// layout and pixels of before and after, and a cancelled transform leaves
// the text as it was with no step.
TEST_F(XformTextTest, MoveUndoRedoAndCancel)
{
    const i32 w = 320, h = 200;
    HistCanvas hc(w, h);
    Layer* l = text_layer(hc.c, L"Dawn", 1, 20, 30);
    ASSERT_NE(l, nullptr);
    const std::vector<u32> before = alphas(l, w, h);
    const std::vector<double> layout_before = layout_numbers(l);
    ASSERT_GT(ink_of(before, w, h).pixels, 50u) << "the text drew nothing to carry";
    const u32 steps = lo_step_count(hc.c);

    ASSERT_TRUE(xform_begin(hc.c));
    ASSERT_EQ(xform_session.target_count, 1);
    EXPECT_TRUE(xform_session.targets[0].text);
    const double moved[6] = {1, 0, 40, 0, 1, 25};
    xform_end_with(hc.c, moved, true);
    EXPECT_EQ(lo_step_count(hc.c), steps + 1);
    EXPECT_EQ(history_open_session(hc.c), nullptr);
    EXPECT_DOUBLE_EQ(l->text->lay.origin[0], 60);
    EXPECT_DOUBLE_EQ(l->text->lay.origin[1], 55);
    EXPECT_DOUBLE_EQ(l->text->lay.hvec[0], 1);
    EXPECT_DOUBLE_EQ(l->text->lay.vvec[1], 1);
    const std::vector<u32> after = alphas(l, w, h);
    EXPECT_EQ(unlike_moved(after, before, w, h, 40, 25), 0u) << "the moved text is not the same pixels 40 right and 25 down";

    history_undo_step(hc.c);
    EXPECT_EQ(layout_numbers(l), layout_before);
    EXPECT_TRUE(alphas(l, w, h) == before);
    history_redo_step(hc.c);
    EXPECT_DOUBLE_EQ(l->text->lay.origin[0], 60);
    EXPECT_TRUE(alphas(l, w, h) == after);

    // Cancelled after a preview had laid the text elsewhere.
    ASSERT_TRUE(xform_begin(hc.c));
    const double elsewhere[6] = {1, 0, -30, 0, 1, 60};
    xform_frame_reset(&xform_session.rendered, &xform_session.source_rect);
    std::memcpy(xform_session.rendered.m, elsewhere, sizeof elsewhere);
    xform_preview_render(hc.c, &xform_session, &xform_session.rendered, XFORM_SAMPLE_NEAREST);
    EXPECT_DOUBLE_EQ(l->text->lay.origin[0], 30);
    xform_end_with(hc.c, elsewhere, false);
    EXPECT_EQ(lo_step_count(hc.c), steps + 1);
    EXPECT_DOUBLE_EQ(l->text->lay.origin[0], 60);
    EXPECT_DOUBLE_EQ(l->text->lay.origin[1], 55);
    EXPECT_TRUE(alphas(l, w, h) == after);
}

// Scaled twice about the box's top-left corner, the text of every layout
// mode draws about twice as wide and tall and stays inside the carried
// box: an origin put at the wrong anchor would push the glyphs out of it.
// A quarter turn lays the text down the page.
TEST_F(XformTextTest, ScaleKeepsTheTextInItsBoxForEveryAnchorAndATurnTurnsIt)
{
    const i32 w = 480, h = 480;
    for (const u8 mode : {1, 2, 3, 5, 6, 7}) {
        SCOPED_TRACE(mode);
        HistCanvas hc(w, h);
        Layer* l = text_layer(hc.c, mode >= 5 ? L"Dw\nkn" : L"Dawn\nkey", mode, 150, 100);
        ASSERT_NE(l, nullptr);
        const Ink a = ink_of(alphas(l, w, h), w, h);
        ASSERT_GT(a.pixels, 50u);
        ASSERT_TRUE(xform_begin(hc.c));
        const Rect src = xform_session.source_rect;
        const double m[6] = {2, 0, -(double)src.left, 0, 2, -(double)src.top};
        xform_end_with(hc.c, m, true);
        const Ink b = ink_of(alphas(l, w, h), w, h);
        const double sw = (a.right - a.left + 1) * 2.0, sh = (a.bottom - a.top + 1) * 2.0;
        EXPECT_NEAR(b.right - b.left + 1, sw, 4.0);
        EXPECT_NEAR(b.bottom - b.top + 1, sh, 4.0);
        // The carried box: the source rectangle scaled about its corner.
        const i32 bw = src.right - src.left, bh = src.bottom - src.top;
        EXPECT_GE(b.left, src.left - 2);
        EXPECT_GE(b.top, src.top - 2);
        EXPECT_LE(b.right, src.left + 2 * bw + 2);
        EXPECT_LE(b.bottom, src.top + 2 * bh + 2);
        EXPECT_NEAR(std::hypot(l->text->lay.hvec[0], l->text->lay.hvec[1]), 2.0, 1e-9);
        EXPECT_NEAR(std::hypot(l->text->lay.vvec[0], l->text->lay.vvec[1]), 2.0, 1e-9);
    }

    HistCanvas hc(w, h);
    Layer* l = text_layer(hc.c, L"Dawn", 1, 150, 100);
    ASSERT_NE(l, nullptr);
    const Ink a = ink_of(alphas(l, w, h), w, h);
    ASSERT_TRUE(xform_begin(hc.c));
    // A quarter turn clockwise about (200, 200).
    const double turn[6] = {0, -1, 400, 1, 0, 0};
    xform_end_with(hc.c, turn, true);
    EXPECT_NEAR(l->text->lay.hvec[0], 0, 1e-12);
    EXPECT_NEAR(l->text->lay.hvec[1], 1, 1e-12);
    EXPECT_NEAR(l->text->lay.vvec[0], -1, 1e-12);
    const Ink b = ink_of(alphas(l, w, h), w, h);
    EXPECT_NEAR(b.right - b.left, a.bottom - a.top, 3.0) << "the turned text is not as wide as it was tall";
    EXPECT_NEAR(b.bottom - b.top, a.right - a.left, 3.0);
}

// A text of runs in two sizes and colours moves with each run's own
// pixels (colour and coverage) and undo brings them back; a key typed into
// the moved text, drawn only where it changed, gives the pixels of the
// moved text rendered whole.
TEST_F(XformTextTest, RunsMoveInTheirColoursAndAnEditAfterItDrawsAsAWhole)
{
    const i32 w = 360, h = 220;
    HistCanvas hc(w, h);
    Layer* l = text_layer(hc.c, L"x", 1, 20, 30);
    ASSERT_NE(l, nullptr);
    TextRich r;
    TextCharStyle big = l->text->char_style, red = big;
    big.size = 6000;
    big.colour = 0x2040C0;
    red.colour = 0xC02010;
    const u32 a = text_rich_intern(&r, red), b = text_rich_intern(&r, big);
    const std::wstring text = L"Dawn key\nof day";
    r.text.assign(text.begin(), text.end());
    r.slots = {(u16)a, (u16)a, (u16)b, (u16)b, (u16)a, (u16)a, (u16)a, (u16)a, (u16)b, (u16)b, (u16)b, (u16)b,
               (u16)b, (u16)a, (u16)a};
    ASSERT_EQ(r.slots.size(), r.text.size());
    ASSERT_EQ(text_rich_assign(l->text, r), 0u);
    ASSERT_EQ(text_relayout(l->text), 0);
    textlayer_rasterize(hc.c, l);
    auto pixels = [&] {
        std::vector<u64> v((size_t)w * h);
        for (i32 y = 0; y < h; y++)
            for (i32 x = 0; x < w; x++) v[(size_t)y * w + x] = tilegrid_read_pixel(l->levels[0], x, y);
        return v;
    };
    const std::vector<u64> before = pixels();
    u32 reds = 0, blues = 0;
    for (const u64 px : before) {
        if (px >> 48 != 0x4000) continue;
        const u32 r16 = (u32)(px >> 32 & 0xFFFF), b16 = (u32)(px & 0xFFFF);
        reds += r16 > b16;
        blues += b16 > r16;
    }
    EXPECT_GT(reds, 20u) << "no fully covered pixel of the red run";
    EXPECT_GT(blues, 20u) << "no fully covered pixel of the blue run";

    ASSERT_TRUE(xform_begin(hc.c));
    const double moved[6] = {1, 0, 30, 0, 1, 20};
    xform_end_with(hc.c, moved, true);
    const std::vector<u64> after = pixels();
    EXPECT_EQ(unlike_moved(after, before, w, h, 30, 20), 0u) << "the moved runs are not the same pixels 30 right and 20 down";
    history_undo_step(hc.c);
    EXPECT_TRUE(pixels() == before);
    history_redo_step(hc.c);
    EXPECT_TRUE(pixels() == after);

    ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 3, 3));
    const u32 serial = l->text->laid->serial;
    ASSERT_EQ(textlayer_type_unit(hc.c, L'k'), 0u);
    EXPECT_EQ(l->text->laid->based_on, serial) << "the key laid the text out whole";
    const std::vector<u64> edited = pixels();
    textlayer_edit_end(hc.c);
    ASSERT_EQ(text_relayout(l->text), 0);
    textlayer_rasterize(hc.c, l);
    EXPECT_FALSE(edited == after) << "the key drew nothing";
    EXPECT_TRUE(edited == pixels()) << "the key's pixels differ from the moved text rendered whole";
}

// A text layer with nothing laid out has nothing to carry.
TEST_F(XformTextTest, EmptyTextIsNoTarget)
{
    HistCanvas hc(200, 100);
    NoticeLog notices;
    Layer* l = text_layer(hc.c, L"", 1, 20, 30);
    ASSERT_NE(l, nullptr);
    const u32 steps = lo_step_count(hc.c);
    EXPECT_FALSE(xform_begin(hc.c));
    EXPECT_EQ(history_open_session(hc.c), nullptr);
    EXPECT_EQ(lo_step_count(hc.c), steps);
    ASSERT_EQ(notices.keys.size(), 1u);
    EXPECT_EQ(notices.keys[0], L"Notice_NoTarPix");
}

// A whole-pixel move carries the same pixels for every layout mode, with
// and without a layout box: the origin moves by the move whatever the mode
// anchors and wherever the laid-out lines stand from the origin (a boxed
// centred or right-aligned line, vertical lines that start at the box's
// right edge).
TEST_F(XformTextTest, MoveCarriesTheSamePixelsForEveryModeAndBox)
{
    const i32 w = 480, h = 400;
    struct Case {
        u8 mode;
        double hlen, vlen;
    };
    const Case cases[] = {{1, 0, 0},     {2, 0, 0},     {3, 0, 0},     {5, 0, 0},     {6, 0, 0},    {7, 0, 0},
                          {1, 260, 200}, {2, 260, 200}, {3, 260, 200}, {5, 260, 200}, {6, 260, 200}, {7, 260, 200}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << (int)k.mode << " box " << k.hlen << " x " << k.vlen);
        HistCanvas hc(w, h);
        Layer* l = text_layer(hc.c, k.mode >= 5 ? L"Dw\nkn" : L"Dawn\nkey", k.mode, 180, 60);
        ASSERT_NE(l, nullptr);
        l->text->lay.hlen = k.hlen;
        l->text->lay.vlen = k.vlen;
        ASSERT_EQ(text_relayout(l->text), 0);
        textlayer_rasterize(hc.c, l);
        const std::vector<u32> before = alphas(l, w, h);
        ASSERT_GT(ink_of(before, w, h).pixels, 50u);
        const double o[2] = {l->text->lay.origin[0], l->text->lay.origin[1]};
        ASSERT_TRUE(xform_begin(hc.c));
        const double moved[6] = {1, 0, 30, 0, 1, 20};
        xform_end_with(hc.c, moved, true);
        EXPECT_NEAR(l->text->lay.origin[0], o[0] + 30, 1e-9);
        EXPECT_NEAR(l->text->lay.origin[1], o[1] + 20, 1e-9);
        const std::vector<u32> after = alphas(l, w, h);
        EXPECT_EQ(unlike_moved(after, before, w, h, 30, 20), 0u) << "the moved text is not the same pixels 30 right and 20 down";
    }
}

// A mirrored frame lays the text mirrored, a huge scale and a tiny one end
// in time with a layout that stays finite, and undo gives the text back.
TEST_F(XformTextTest, MirrorHugeAndTinyScales)
{
    const i32 w = 400, h = 300;
    HistCanvas hc(w, h);
    Layer* l = text_layer(hc.c, L"Dawn", 1, 120, 100);
    ASSERT_NE(l, nullptr);
    const std::vector<u32> before = alphas(l, w, h);
    const Ink a = ink_of(before, w, h);
    const std::vector<double> layout_before = layout_numbers(l);
    // Mirrored about x = 200.
    ASSERT_TRUE(xform_begin(hc.c));
    const double mirror[6] = {-1, 0, 400, 0, 1, 0};
    xform_end_with(hc.c, mirror, true);
    const Ink b = ink_of(alphas(l, w, h), w, h);
    EXPECT_NEAR(b.left, 399 - a.right, 1);
    EXPECT_NEAR(b.right, 399 - a.left, 1);
    EXPECT_NEAR(b.top, a.top, 1);
    EXPECT_NEAR(b.pixels, a.pixels, a.pixels / 10);
    history_undo_step(hc.c);
    EXPECT_EQ(layout_numbers(l), layout_before);
    EXPECT_TRUE(alphas(l, w, h) == before);
    for (const double k : {20000.0, 1e-4}) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(xform_begin(hc.c));
        const Rect src = xform_session.source_rect;
        const double m[6] = {k, 0, src.left * (1 - k), 0, k, src.top * (1 - k)};
        const DWORD t0 = GetTickCount();
        xform_end_with(hc.c, m, true);
        EXPECT_LT(GetTickCount() - t0, 5000u);
        for (double x : layout_numbers(l)) EXPECT_TRUE(std::isfinite(x));
        history_undo_step(hc.c);
        EXPECT_EQ(layout_numbers(l), layout_before);
        EXPECT_TRUE(alphas(l, w, h) == before);
    }
}

// A step's layout read back from its file is taken as it stands when its
// numbers are finite: vectors that are zero, parallel or far too long, an
// origin far off the canvas, a negative or vast box and mode bytes out of
// range each lay the text out and draw it without a crash or a stall, and
// the step's own layout afterwards gives the text back exactly.
TEST_F(XformTextTest, CraftedStepLayoutsDrawWithoutFault)
{
    const i32 w = 300, h = 200;
    HistCanvas hc(w, h);
    Layer* l = text_layer(hc.c, L"Dawn\nkey", 1, 60, 50);
    ASSERT_NE(l, nullptr);
    const std::vector<u32> before = alphas(l, w, h);
    HistoryAction good{};
    layerop_store_text_layout(&good, l->text);
    struct Craft {
        const char* what;
        void (*change)(HistoryTextLayoutFields&);
    };
    const Craft crafts[] = {
        {"zero vectors", [](HistoryTextLayoutFields& f) { f.hvec[0] = f.hvec[1] = f.vvec[0] = f.vvec[1] = 0; }},
        {"parallel vectors", [](HistoryTextLayoutFields& f) { f.vvec[0] = 1, f.vvec[1] = 0; }},
        {"vast vectors", [](HistoryTextLayoutFields& f) { f.hvec[0] = 1e300, f.vvec[1] = 1e300; }},
        {"tiny vectors", [](HistoryTextLayoutFields& f) { f.hvec[0] = 1e-300, f.vvec[1] = 1e-300; }},
        {"far origin", [](HistoryTextLayoutFields& f) { f.org[0] = -1e300, f.org[1] = 1e300; }},
        {"origin past 32 bits", [](HistoryTextLayoutFields& f) { f.org[0] = 3e9, f.org[1] = -3e9; }},
        {"negative box", [](HistoryTextLayoutFields& f) { f.hlen = -50, f.vlen = -1e300; }},
        {"vast box", [](HistoryTextLayoutFields& f) { f.hlen = 1e300, f.vlen = 1e300; }},
        {"tiny box", [](HistoryTextLayoutFields& f) { f.hlen = 1e-300, f.vlen = 1e-300; }},
        {"mode bytes", [](HistoryTextLayoutFields& f) { f.layout = 200, f.vertf = 7, f.hobliq = 99, f.vobliq = 99; }},
        {"vertical box", [](HistoryTextLayoutFields& f) { f.layout = 7, f.vertf = 1, f.hlen = 1e-300, f.vlen = 3; }},
    };
    for (const Craft& k : crafts) {
        SCOPED_TRACE(k.what);
        HistoryAction a = good;
        k.change(a.fields.textlayout);
        const DWORD t0 = GetTickCount();
        layerop_apply_text_layout(hc.c, l, &a);
        EXPECT_LT(GetTickCount() - t0, 3000u);
        layerop_apply_text_layout(hc.c, l, &good);
        EXPECT_TRUE(alphas(l, w, h) == before);
    }
}

// A text layer picked with a raster layer: one move carries both, the
// text's layout and the raster's pixels; undo, redo and a cancel after a
// preview give both back. A text layer current under a selection is not
// floated as pixels: the transform either carries the text or refuses,
// and the text never loses its glyphs.
TEST_F(XformTextTest, TextWithARasterLayerAndUnderASelection)
{
    const i32 w = 256, h = 160;
    HistCanvas hc(w, h);
    Layer* r = hc.layer;
    layer_fill_rect(r, 10, 10, 40, 30, 0x4000400040004000ull);
    Layer* t = text_layer(hc.c, L"Dawn", 1, 100, 60);
    ASSERT_NE(t, nullptr);
    r->selected = t->selected = 1;
    canvas_recount_selection(hc.c);
    const std::vector<u32> text_before = alphas(t, w, h), raster_before = alphas(r, w, h);
    const std::vector<double> layout_before = layout_numbers(t);
    const u32 n = lo_step_count(hc.c);
    // Cancelled after a preview first, then kept.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        ASSERT_TRUE(xform_begin(hc.c));
        ASSERT_EQ(xform_session.target_count, 2);
        const double m[6] = {1, 0, 16, 0, 1, 8};
        xform_frame_reset(&xform_session.rendered, &xform_session.source_rect);
        std::memcpy(xform_session.rendered.m, m, sizeof m);
        xform_preview_render(hc.c, &xform_session, &xform_session.rendered, XFORM_SAMPLE_NEAREST);
        xform_end_with(hc.c, m, commit);
        EXPECT_EQ(lo_step_count(hc.c), n + (commit ? 1 : 0));
    }
    EXPECT_DOUBLE_EQ(t->text->lay.origin[0], layout_before[0] + 16);
    EXPECT_DOUBLE_EQ(t->text->lay.origin[1], layout_before[1] + 8);
    const std::vector<u32> text_after = alphas(t, w, h), raster_after = alphas(r, w, h);
    EXPECT_EQ(unlike_moved(text_after, text_before, w, h, 16, 8), 0u) << "the text layer";
    EXPECT_EQ(unlike_moved(raster_after, raster_before, w, h, 16, 8), 0u) << "the raster layer";
    history_undo_step(hc.c);
    EXPECT_EQ(layout_numbers(t), layout_before);
    EXPECT_TRUE(alphas(t, w, h) == text_before);
    EXPECT_TRUE(alphas(r, w, h) == raster_before);
    history_redo_step(hc.c);
    EXPECT_TRUE(alphas(t, w, h) == text_after);
    EXPECT_TRUE(alphas(r, w, h) == raster_after);

    // Under a selection, the text layer alone picked and current.
    r->selected = 0;
    canvas_recount_selection(hc.c);
    canvas_set_current_layer(hc.c, t);
    layer_fill_rect(hc.c->selection_layer, 0, 0, w, h, 0x4000);
    selection_update_content(hc.c);
    const std::vector<u32> text_now = alphas(t, w, h);
    const u32 steps = lo_step_count(hc.c);
    if (xform_begin(hc.c)) {
        const double m[6] = {1, 0, -10, 0, 1, 0};
        xform_end_with(hc.c, m, true);
        EXPECT_EQ(lo_step_count(hc.c), steps + 1);
        history_undo_step(hc.c);
    } else {
        EXPECT_EQ(history_open_session(hc.c), nullptr);
    }
    EXPECT_EQ(t->type, (u32)LAYER_TYPE_TEXT);
    ASSERT_NE(t->text, nullptr);
    EXPECT_TRUE(alphas(t, w, h) == text_now) << "the text lost or moved its glyphs";
    EXPECT_EQ(t->float_layer, nullptr);
}
