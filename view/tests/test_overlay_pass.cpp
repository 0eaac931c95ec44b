// The overlay pass of the render operations over a real level image: the
// animated selection outline of a rectangular and an elliptic selection
// (inner boundary, dash greys fixed to the canvas, one step moving the
// dashes by a half pixel), hiding overlays and the outline, overlay planes
// against an independently supersampled composition, their removal and move
// through the staged set, a canvas change under an overlay, and identical
// display pixels with 1, 2, 3 and 8 workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/dapool.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "raster/vraster.h"
#include "view/image32.h"
#include "view/overlay.h"
#include "view/tests/support/viewtest.h"
#include "view/viewsample.h"

namespace {

// A canvas smaller than the client, so the whole selection is visible.
constexpr i32 kCw = 240, kCh = 160, kW = 300, kH = 200, kOx = 300, kOy = 250;
const u8 k_dashes[16] = {160, 208, 255, 255, 255, 255, 208, 160, 96, 48, 0, 0, 0, 0, 48, 96};

using Inside = std::function<bool(double x, double y)>;

struct Levels {
    Image32* im[VIEW_LEVELS] = {};
    std::vector<u32> px;
    Levels(const Inside& selected)
    {
        u32 s = 991;
        im[0] = image32_create(kCw, kCh, nullptr, 0x00405060);
        px.resize((size_t)kCw * kCh);
        for (i32 y = 0; y < kCh; y++)
            for (i32 x = 0; x < kCw; x++) {
                s = s * 1664525u + 1013904223u;
                px[(size_t)y * kCw + x] = ((s >> 8) & 0xFFFFFF) | (selected(x + 0.5, y + 0.5) ? 0x80000000u : 0);
            }
        image32_write_block(im[0], 0, 0, kCw, kCh, px.data(), kCw);
    }
    ~Levels()
    {
        for (auto& i : im) image32_release(&i);
    }
};

const Inside k_marquee = [](double x, double y) { return x > 50 && x < 190 && y > 30 && y < 121; };
const Inside k_lasso = [](double x, double y) {
    const double u = (x - 117) / 83, v = (y - 79) / 57;
    return u * u + v * v <= 1;
};
const Inside k_none = [](double, double) { return false; };

struct Pass : ::testing::Test {
    bool started = false;
    ViewRender* r = nullptr;
    ViewTransform t = viewtest_transform(kCw, kCh, kW, kH, kOx, kOy);
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(vraster_init(), 0);
        start(2);
    }
    void start(i32 workers)
    {
        stop();
        started = true;
        viewtest_pool_start(workers);
    }
    void stop()
    {
        view_render_free(&r);
        if (started) viewtest_pool_stop();
        started = false;
    }
    void TearDown() override
    {
        stop();
        job_set_worker_count_exact(1);
    }
    // A canvas view of the levels, laid out and sampled, overlays shown.
    void make(Levels& lv, u8 outline_shown, u8 animated)
    {
        view_render_free(&r);
        r = view_render_create(VIEW_RENDER_CANVAS, lv.im, 96);
        ASSERT_NE(r, nullptr);
        view_render_set_geometry(r, 2, &t);
        view_set_selection_outline(r, outline_shown, animated, animated);
        view_compose_setup(r);
        view_set_overlays_shown(r, 1);
        view_render_all(r);
    }
    std::vector<u32> pixels() const { return viewtest_render_pixels(r); }
    i32 w() const { return r->map->visible.right - r->map->visible.left; }
    i32 h() const { return r->map->visible.bottom - r->map->visible.top; }
    i32 count_tiles(u8 flag) const
    {
        i32 n = 0;
        const Rect& v = r->map->render_tiles;
        for (i32 ty = v.top; ty < v.bottom; ty++)
            for (i32 tx = v.left; tx < v.right; tx++) n += (tilemap_flag(r->map, tx, ty) & flag) != 0;
        return n;
    }
    i32 count_records() const
    {
        i32 n = 0;
        const Rect& v = r->map->tiles;
        for (i32 ty = v.top; ty < v.bottom; ty++)
            for (i32 tx = v.left; tx < v.right; tx++) n += r->map->tile[tilemap_index(r->map, tx, ty)] != nullptr;
        return n;
    }
};

// Selected pixels with an unselected 4-neighbour, from the fourth bytes.
std::vector<u8> inner_boundary(const std::vector<u32>& base, i32 w, i32 h)
{
    std::vector<u8> o(base.size());
    auto sel = [&](i32 x, i32 y) { return x >= 0 && y >= 0 && x < w && y < h && (base[(size_t)y * w + x] >> 31); };
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++)
            o[(size_t)y * w + x] = sel(x, y) && !(sel(x - 1, y) && sel(x + 1, y) && sel(x, y - 1) && sel(x, y + 1));
    return o;
}

// The phase c0 for which every outline pixel is the dash grey at
// (2 (x + y) + c0) & 15 (half pixels of x + y at 100 %); -1 when none fits.
i32 dash_phase(const std::vector<u32>& got, const std::vector<u8>& outline, i32 w)
{
    for (i32 c0 = 0; c0 < 16; c0++) {
        bool all = true;
        for (size_t k = 0; k < got.size() && all; k++) {
            if (!outline[k]) continue;
            const i32 x = (i32)(k % w), y = (i32)(k / w);
            const u32 g = k_dashes[(2 * (x + y) + c0) & 15];
            all = got[k] == (g | g << 8 | g << 16);
        }
        if (all) return c0;
    }
    return -1;
}

} // namespace

TEST_F(Pass, OutlineRunsAlongTheSelectionEdgeAndMovesHalfAPixelPerStep)
{
    struct Case {
        const char* name;
        const Inside* shape;
    } cases[] = {{"marquee", &k_marquee}, {"lasso", &k_lasso}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Levels lv(*c.shape);
        // Shown but still: the selection bits are sampled, no dashes drawn.
        make(lv, 1, 0);
        const std::vector<u32> base = pixels();
        EXPECT_EQ(count_tiles(DTILE_OUTLINE), 0);
        ASSERT_TRUE(view_set_selection_outline(r, 1, 1, 1));
        view_compose_setup(r);
        view_render_all(r);
        const std::vector<u32> ants = pixels();
        const std::vector<u8> outline = inner_boundary(base, w(), h());
        i32 n = 0;
        for (size_t k = 0; k < base.size(); k++) {
            if (outline[k]) {
                n++;
                continue;
            }
            EXPECT_EQ(ants[k], base[k]) << k % w() << "," << k / w();
        }
        ASSERT_GT(n, 300);
        const i32 c0 = dash_phase(ants, outline, w());
        EXPECT_GE(c0, 0) << "outline pixels are not the dash greys fixed to the canvas";
        EXPECT_GT(count_tiles(DTILE_OUTLINE), 10);

        // One step of the timer: the dashes move by one half pixel, only
        // outline tiles are marked for the paint.
        tilemap_clear_flags(r->map, nullptr, &r->map->render_tiles, 0xF0);
        view_outline_step(r);
        const std::vector<u32> stepped = pixels();
        EXPECT_EQ(dash_phase(stepped, outline, w()), (c0 + 15) & 15);
        for (size_t k = 0; k < base.size(); k++) {
            if (!outline[k]) {
                ASSERT_EQ(stepped[k], base[k]);
            }
        }
        EXPECT_EQ(count_tiles(DTILE_CHANGED), count_tiles(DTILE_OUTLINE));

        // Overlays hidden: the saved bases come back exactly, every record goes.
        view_set_overlays_shown(r, 0);
        EXPECT_EQ(pixels(), base);
        EXPECT_EQ(count_records(), 0);
        EXPECT_EQ(count_tiles(DTILE_OUTLINE | DTILE_PLANES | DTILE_BASE_SAVED), 0);
        // Shown again: the same dashes at the same phase.
        view_set_overlays_shown(r, 1);
        EXPECT_EQ(pixels(), stepped);

        // The outline hidden: no outline tile or record is left, and the view
        // is the plain picture (no selection bits either).
        ASSERT_TRUE(view_set_selection_outline(r, 0, 0, 0));
        EXPECT_EQ(count_tiles(DTILE_OUTLINE), 0);
        EXPECT_EQ(count_records(), 0);
        view_compose_setup(r);
        view_render_all(r);
        const std::vector<u32> plain = pixels();
        for (size_t k = 0; k < base.size(); k++) ASSERT_EQ(plain[k], base[k] & 0x7FFFFFFFu);
    }
}

namespace {

// Composition of a plane pixel (premultiplied s, alpha a, 0..1) over d.
double compose(int mode, double s, double a, double d, double m)
{
    switch (mode) {
    case 1: return s + d * (1 - a);
    case 2: return (((i32)std::lround(d * 255) ^ 0x80) / 255.0) * a + d * (1 - a);
    default: {
        const double o = s + d * (1 - a);
        return std::fmax(o - std::fmax(a - m, 0), 0);
    }
    }
}

// The disc's covered fraction of each visible pixel from 16 x 16 samples.
std::vector<double> disc_coverage(const ViewTransform& t, const Rect& vis, const double centre[2], double radius)
{
    double c[2];
    view_xform_point(&t, centre, c);
    std::vector<double> out;
    for (i32 y = vis.top; y < vis.bottom; y++)
        for (i32 x = vis.left; x < vis.right; x++) {
            i32 n = 0;
            if (std::fabs(x + 0.5 - c[0]) < radius + 2 && std::fabs(y + 0.5 - c[1]) < radius + 2)
                for (i32 j = 0; j < 16; j++)
                    for (i32 i = 0; i < 16; i++)
                        n += std::hypot(x + (i + 0.5) / 16 - c[0], y + (j + 0.5) / 16 - c[1]) <= radius;
            out.push_back(n / 256.0);
        }
    return out;
}

// Expected pixels of a disc of straight ARGB colour in a list of the mode.
std::vector<u32> reference_disc(const std::vector<u32>& base, const std::vector<double>& cov, u32 argb, int mode)
{
    std::vector<u32> out(base);
    const double a0 = (argb >> 24) / 255.0;
    for (size_t k = 0; k < base.size(); k++) {
        if (cov[k] <= 0) continue;
        const double a = a0 * cov[k];
        double d[3], o[3], m = 0;
        for (int ch = 0; ch < 3; ch++) d[ch] = ((base[k] >> (8 * ch)) & 0xFF) / 255.0;
        for (int ch = 0; ch < 3; ch++) {
            const double s = ((argb >> (8 * ch)) & 0xFF) / 255.0 * a;
            o[ch] = s + d[ch] * (1 - a);
            m = std::fmax(m, std::fabs(d[ch] - o[ch]));
        }
        u32 px = base[k] & 0xFF000000u;
        for (int ch = 0; ch < 3; ch++) {
            const double s = ((argb >> (8 * ch)) & 0xFF) / 255.0 * a;
            const double v = std::fmin(std::fmax(compose(mode, s, a, d[ch], m), 0), 1);
            px |= (u32)std::lround(v * 255) << (8 * ch);
        }
        out[k] = px;
    }
    return out;
}

struct Diff {
    double mean = 0;
    i32 worst_inside = 0, worst_edge = 0, outside_changed = 0;
};

Diff compare(const std::vector<u32>& got, const std::vector<u32>& want, const std::vector<double>& cov)
{
    Diff d;
    double sum = 0;
    for (size_t k = 0; k < got.size(); k++) {
        i32 worst = (got[k] >> 24) != (want[k] >> 24) ? 255 : 0;
        for (int ch = 0; ch < 3; ch++)
            worst = std::max(worst, std::abs((i32)((got[k] >> (8 * ch)) & 0xFF) - (i32)((want[k] >> (8 * ch)) & 0xFF)));
        sum += worst;
        if (cov[k] <= 0) d.outside_changed += got[k] != want[k];
        else if (cov[k] >= 1) d.worst_inside = std::max(d.worst_inside, worst);
        else d.worst_edge = std::max(d.worst_edge, worst);
    }
    d.mean = sum / (double)got.size();
    return d;
}

// Stages a filled disc in list n of set B and merges it as the redraw does
// (its size in canvas units, so its centre is not put on a pixel centre).
void redraw_disc(ViewRender* r, i32 n, const double centre[2], double radius, u32 argb)
{
    if (radius > 0) overlay_add_dot(r->overlays_staged, n, Vec2{centre[0], centre[1]}, 2 * radius, 0, OVERLAY_SIZE_A_CANVAS, argb);
    Rect changed;
    ASSERT_EQ(view_rasterize_changes(r->overlays_staged, &r->visible_tiles, &r->xform), 0);
    view_render_overlay_changes(r, 1u << n, &changed);
}

} // namespace

TEST_F(Pass, PlanesMatchASupersampledCompositionInEveryMode)
{
    Levels lv(k_marquee);
    struct Case {
        i32 list, mode;
        u32 argb;
    } cases[] = {{14, 2, 0xE0000000u}, {3, 1, 0xFF2060E0u}, {6, 1, 0x80FF8000u}, {1, 0, 0xC0FFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        make(lv, 0, 0);
        overlay_set_mode(r, c.list, c.mode);
        const std::vector<u32> base = pixels();
        const double centre[2] = {100.3, 70.6};
        redraw_disc(r, c.list, centre, 20.5, c.argb);
        const std::vector<double> cov = disc_coverage(t, r->map->visible, centre, 20.5);
        const Diff d = compare(pixels(), reference_disc(base, cov, c.argb, c.mode), cov);
        EXPECT_EQ(d.outside_changed, 0);
        EXPECT_LE(d.worst_inside, 2);
        // Edge pixels differ by what 256 samples resolve.
        EXPECT_LE(d.worst_edge, 24);
        EXPECT_LT(d.mean, 0.05);
        EXPECT_GT(count_tiles(DTILE_PLANES), 4);
    }
}

TEST_F(Pass, StagedChangesMoveAndRemoveAListWithExactBases)
{
    Levels lv(k_none);
    make(lv, 0, 0);
    overlay_set_mode(r, 14, 2);
    const std::vector<u32> base = pixels();
    const double a[2] = {60.2, 50.7}, b[2] = {170.6, 110.1};
    redraw_disc(r, 14, a, 18, 0xE0000000u);
    const std::vector<u32> at_a = pixels();
    EXPECT_NE(at_a, base);
    // Moved while the tiles still wait for their paint (0x10): the old
    // place shows its base exactly again.
    tilemap_or_flags(r->map, nullptr, &r->map->render_tiles, DTILE_CHANGED);
    redraw_disc(r, 14, b, 18, 0xE0000000u);
    const std::vector<u32> at_b = pixels();
    const std::vector<double> cov_a = disc_coverage(t, r->map->visible, a, 18);
    const std::vector<double> cov_b = disc_coverage(t, r->map->visible, b, 18);
    i32 a_restored = 0;
    for (size_t k = 0; k < base.size(); k++) {
        if (cov_b[k] > 0) continue;
        ASSERT_EQ(at_b[k], base[k]);
        a_restored += cov_a[k] > 0;
    }
    EXPECT_GT(a_restored, 900);
    // Set B without the list: the displayed list empties and its planes go.
    redraw_disc(r, 14, b, 0, 0);
    EXPECT_EQ(r->overlays->lists[14].first, nullptr);
    EXPECT_EQ(r->overlays->list_bits & (1u << 14), 0u);
    EXPECT_EQ(pixels(), base);
    EXPECT_EQ(count_records(), 0);
    EXPECT_EQ(count_tiles(DTILE_PLANES | DTILE_BASE_SAVED), 0);
}

TEST_F(Pass, CanvasChangeUnderAnOverlayKeepsTheOverlayOverTheNewPicture)
{
    Levels lv(k_none);
    make(lv, 0, 0);
    const double centre[2] = {120.4, 80.3};
    redraw_disc(r, 3, centre, 25, 0xFF0000FFu);
    // The canvas changes under the disc and its tiles are sampled again, as
    // a canvas update does; the disc's list itself is not redrawn.
    std::vector<u32> grey((size_t)kCw * kCh, 0x00808080u);
    image32_write_block(lv.im[0], 0, 0, kCw, kCh, grey.data(), kCw);
    Rect all = r->map->visible_tiles;
    tilemap_or_flags(r->map, nullptr, &all, DTILE_CHANGED);
    view_render_rect(r, 0, &all);
    const std::vector<u32> got = pixels();
    const std::vector<double> cov = disc_coverage(t, r->map->visible, centre, 25);
    // The new picture without overlays, from a view of its own.
    make(lv, 0, 0);
    const Diff d = compare(got, reference_disc(pixels(), cov, 0xFF0000FFu, 1), cov);
    EXPECT_EQ(d.outside_changed, 0);
    EXPECT_LE(d.worst_inside, 2);
    EXPECT_LE(d.worst_edge, 24);
}

TEST_F(Pass, SameDisplayPixelsWithOneTwoThreeAndEightWorkers)
{
    std::vector<u32> first;
    for (i32 workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        start(workers);
        Levels lv(k_lasso);
        make(lv, 1, 1);
        const double c1[2] = {40.5, 40.5}, c2[2] = {150.2, 100.9};
        overlay_set_mode(r, 14, 2);
        redraw_disc(r, 14, c1, 30, 0xE0000000u);
        redraw_disc(r, 3, c2, 22, 0xFF20C040u);
        view_outline_step(r);
        const std::vector<u32> got = pixels();
        EXPECT_GT(count_tiles(DTILE_OUTLINE), 10);
        EXPECT_GT(count_tiles(DTILE_PLANES), 10);
        if (first.empty()) first = got;
        else EXPECT_EQ(got, first);
    }
}

TEST_F(Pass, CoverageImagesAreTintedIntoThePlaneAndBitmapsLeaveItEmpty)
{
    Levels lv(k_none);
    constexpr i32 iw = 22, ih = 13;
    // An 8-bit coverage image: header "PD", bits, flags, width, height.
    std::vector<u8> pd(8 + iw * ih);
    pd[0] = 'P', pd[1] = 'D', pd[2] = 8, pd[4] = iw, pd[6] = ih;
    for (i32 k = 0; k < iw * ih; k++) pd[8 + k] = (u8)((k * 37) % 256);
    std::vector<u8> bm(64, 0);
    bm[0] = 'B', bm[1] = 'M', bm[18] = 10, bm[22] = 10;
    const u32 colour = 0xFF3070F0u;
    for (int which = 0; which < 2; which++) {
        SCOPED_TRACE(which ? "bitmap" : "coverage");
        make(lv, 0, 0);
        const std::vector<u32> base = pixels();
        ASSERT_NE(overlay_add_image(r->overlays_staged, 3, Vec2{101.7, 66.2}, which ? bm.data() : pd.data(), 0, colour),
                  0u);
        Rect changed;
        ASSERT_EQ(view_rasterize_changes(r->overlays_staged, &r->visible_tiles, &r->xform), 0);
        view_render_overlay_changes(r, 1u << 3, &changed);
        const OverlayItem* it = overlay_list_first(r, 3);
        ASSERT_NE(it, nullptr);
        Rect placed;
        std::memcpy(&placed, &it->point[1], sizeof placed);
        const std::vector<u32> got = pixels();
        const Rect& vis = r->map->visible;
        i32 tinted = 0;
        for (size_t k = 0; k < got.size(); k++) {
            const i32 x = vis.left + (i32)(k % w()), y = vis.top + (i32)(k / w());
            const bool in = x >= placed.left && x < placed.right && y >= placed.top && y < placed.bottom;
            if (which || !in) {
                ASSERT_EQ(got[k], base[k]) << x << "," << y;
                continue;
            }
            const double a = pd[8 + (y - placed.top) * iw + (x - placed.left)] / 255.0;
            for (int ch = 0; ch < 3; ch++) {
                const double d = ((base[k] >> (8 * ch)) & 0xFF) / 255.0, s = ((colour >> (8 * ch)) & 0xFF) / 255.0 * a;
                EXPECT_NEAR((double)((got[k] >> (8 * ch)) & 0xFF), 255 * (s + d * (1 - a)), 2.0) << x << "," << y;
            }
            tinted += got[k] != base[k];
        }
        // A bitmap leaves the tiles with an empty plane (nothing drawn).
        if (which) {
            EXPECT_GT(count_tiles(DTILE_PLANES), 0);
        } else {
            EXPECT_GT(tinted, iw * ih / 2);
        }
    }
}

TEST_F(Pass, ScrolledViewShowsWhatAFreshViewShows)
{
    Levels lv(k_lasso);
    const double c1[2] = {30.5, 130.5};
    // The scrolled view: tiles kept by the relayout, the new ones sampled,
    // their outline and the disc's planes made by the marked render.
    make(lv, 1, 1);
    redraw_disc(r, 3, c1, 26, 0xFF20C040u);
    for (const i32 d : {37, -53}) {
        viewtest_scroll(&t, d, -d / 2, kW, kH);
        view_render_set_geometry(r, 1, &t);
        view_compose_setup(r);
        view_render_marked(r, false);
    }
    const std::vector<u32> scrolled = pixels();
    EXPECT_EQ(count_tiles(0xE0), 0);
    // A view made at the scrolled place.
    make(lv, 1, 1);
    redraw_disc(r, 3, c1, 26, 0xFF20C040u);
    EXPECT_EQ(scrolled, pixels());
}

TEST_F(Pass, OutlineRectanglesMergeBandsOfEqualColumns)
{
    Levels lv(k_none);
    make(lv, 0, 0);
    DisplayTileMap* m = r->map;
    const Rect& v = m->visible_tiles;
    tilemap_clear_flags(m, nullptr, &m->tiles, 0xFF);
    auto mark = [&](i32 l, i32 t0, i32 rr, i32 b) {
        const Rect a = {v.left + l, v.top + t0, v.left + rr, v.top + b};
        tilemap_or_flags(m, nullptr, &a, DTILE_OUTLINE_NEW);
    };
    // Two columns of runs over rows 1..5 (one rectangle each), a wider run
    // in rows 6..7 below them, and a single tile.
    mark(2, 1, 5, 6);
    mark(8, 1, 10, 6);
    mark(2, 6, 10, 8);
    mark(12, 10, 13, 11);
    Rect out[8];
    const Rect job = m->render_tiles;
    ASSERT_EQ(tilemap_collect_rects(m, &job, out, 8), 4);
    auto rel = [&](const Rect& a) { return std::vector<i32>{a.left - v.left, a.top - v.top, a.right - v.left, a.bottom - v.top}; };
    EXPECT_EQ(rel(out[0]), (std::vector<i32>{2, 1, 5, 6}));
    EXPECT_EQ(rel(out[1]), (std::vector<i32>{8, 1, 10, 6}));
    EXPECT_EQ(rel(out[2]), (std::vector<i32>{2, 6, 10, 8}));
    EXPECT_EQ(rel(out[3]), (std::vector<i32>{12, 10, 13, 11}));
    // The limit stops the search.
    EXPECT_EQ(tilemap_collect_rects(m, &job, out, 2), 2);
}

namespace {

// The tile pools squeezed to `left` free blocks each, with no refill, so a
// pass runs them dry; restored on leaving.
struct SqueezedPools {
    std::vector<std::vector<void*>> stash;
    std::vector<u32> refill;
    explicit SqueezedPools(u64 left)
    {
        for (i32 i = 0; i < view_module.workers; i++) {
            Dapool* p = view_module.tile_pools[i];
            refill.push_back(p->refill);
            p->refill = 0;
            stash.emplace_back();
            while (p->count > left) stash.back().push_back(dapool_pop(p));
        }
    }
    ~SqueezedPools()
    {
        for (i32 i = 0; i < view_module.workers; i++) {
            Dapool* p = view_module.tile_pools[i];
            for (void* b : stash[i]) dapool_push(p, b);
            p->refill = refill[i];
        }
    }
};

u64 pool_free_blocks()
{
    u64 n = 0;
    for (i32 i = 0; i < view_module.workers; i++) n += view_module.tile_pools[i]->count;
    return n;
}

// Blocks the display tiles of both maps hold: record, base and planes.
u64 held_blocks(const ViewRender* r)
{
    u64 n = 0;
    for (const DisplayTileMap* m : {r->map, r->spare}) {
        if (!m) continue;
        for (i32 i = 0; i < m->cap_x * VIEW_BLOCK_TILES * m->cap_y * VIEW_BLOCK_TILES && m->tile; i++) {
            const DisplayTile* t = m->tile[i];
            if (!t) continue;
            n += 2;
            for (const u8* p : t->plane) n += p != nullptr;
        }
    }
    return n;
}

// Display tile records that hold neither a plane nor an outline.
i32 idle_records(const ViewRender* r)
{
    i32 n = 0;
    const DisplayTileMap* m = r->map;
    for (i32 i = 0; i < m->cap_x * VIEW_BLOCK_TILES * m->cap_y * VIEW_BLOCK_TILES; i++)
        if (const DisplayTile* t = m->tile[i]) n += t->planes == 0;
    return n;
}

} // namespace

// However far the tile pools run dry, every block taken goes back, no record
// is left without planes or outline, and hiding the overlays brings back the
// base picture exactly, through draws, moves, removal, outline steps, canvas
// renders, a scroll, a resize and a zoom.
TEST_F(Pass, DryTilePoolsLoseNoBlockAndKeepTheBaseExact)
{
    Levels lv(k_lasso);
    for (const u64 left : {0, 1, 2, 3, 5, 17, 64, 100000}) {
        SCOPED_TRACE(left);
        t = viewtest_transform(kCw, kCh, kW, kH, kOx, kOy);
        make(lv, 1, 1);
        overlay_set_mode(r, 14, 2);
        SqueezedPools squeeze(left);
        const u64 total = pool_free_blocks() + held_blocks(r);
        auto check = [&](const char* step) {
            SCOPED_TRACE(step);
            EXPECT_EQ(pool_free_blocks() + held_blocks(r), total);
            EXPECT_EQ(idle_records(r), 0);
        };
        check("made");
        const double a[2] = {60.2, 50.7}, b[2] = {170.6, 110.1}, c[2] = {120.5, 80.5};
        redraw_disc(r, 14, a, 30, 0xE0000000u);
        check("disc");
        redraw_disc(r, 3, c, 41, 0xFF2060E0u);
        check("second list");
        redraw_disc(r, 14, b, 22, 0xE0000000u);
        check("moved");
        view_outline_step(r);
        check("outline step");
        Rect all = r->map->visible_tiles;
        tilemap_or_flags(r->map, nullptr, &all, DTILE_CHANGED);
        view_render_rect(r, 0, &all);
        check("canvas render");
        viewtest_scroll(&t, 37, -21, kW, kH);
        view_render_set_geometry(r, 1, &t);
        view_compose_setup(r);
        view_render_marked(r, false);
        check("scrolled");
        // The client grows on one side and shrinks on the other, as a
        // resized window does.
        view_xform_set_client(&t, (kW + 70) / 2, (kH - 40) / 2, kW + 70, kH - 40, &t.visible);
        view_render_set_geometry(r, 1, &t);
        view_compose_setup(r);
        view_render_marked(r, true);
        check("resized");
        view_set_overlays_shown(r, 0);
        check("hidden");
        view_set_overlays_shown(r, 1);
        redraw_disc(r, 3, c, 41, 0xFF2060E0u);
        check("shown again");
        double centre[2] = {kCw / 2.0, kCh / 2.0};
        ASSERT_TRUE(view_xform_set(&t, 0x18000, 0, 0, 0, centre));
        view_xform_set_client(&t, kW / 2, kH / 2, kW, kH, &t.visible);
        view_render_set_geometry(r, 2, &t);
        view_compose_setup(r);
        view_render_all(r);
        redraw_disc(r, 14, b, 22, 0xE0000000u);
        check("zoomed");
        redraw_disc(r, 14, b, 0, 0);
        check("removed");
        view_set_overlays_shown(r, 0);
        const std::vector<u32> hidden = pixels();
        EXPECT_EQ(pool_free_blocks(), total);
        EXPECT_EQ(count_records(), 0);

        // The same place rendered by a view that never had overlays (the
        // outline shown, so its picture carries the same selection bits,
        // but still, so no dashes are drawn).
        ViewRender* fresh = view_render_create(VIEW_RENDER_CANVAS, lv.im, 96);
        ASSERT_NE(fresh, nullptr);
        view_render_set_geometry(fresh, 2, &t);
        view_set_selection_outline(fresh, 1, 0, 1);
        view_compose_setup(fresh);
        view_render_all(fresh);
        const std::vector<u32> plain = viewtest_render_pixels(fresh);
        ASSERT_EQ(hidden.size(), plain.size());
        i32 differ = 0;
        for (size_t k = 0; k < plain.size(); k++) differ += hidden[k] != plain[k];
        EXPECT_EQ(differ, 0) << "of " << plain.size() << " pixels";
        view_render_free(&fresh);
    }
}

namespace {

// A transform at the zoom with the client at the canvas centre.
ViewTransform zoomed(u32 zoom, i32 client_w, i32 client_h)
{
    ViewTransform z = viewtest_transform(kCw, kCh, client_w, client_h, kOx, kOy);
    double centre[2] = {kCw / 2.0, kCh / 2.0};
    view_xform_set(&z, zoom, 0, 0, 0, centre);
    view_xform_set_client(&z, client_w / 2, client_h / 2, client_w, client_h, &z.visible);
    return z;
}

} // namespace

// Wide and flat clients: more tiles than the inline limit over fewer tile
// rows than workers, so runners without rows still meet the others at the
// barrier; every worker count gives the same pixels, also after an outline
// step and a moved overlay.
TEST_F(Pass, FewerTileRowsThanWorkersGiveTheSamePixels)
{
    struct Shape {
        i32 w, h;
    } shapes[] = {{4200, 12}, {4200, 40}, {600, 300}, {20, 20}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.w);
        std::vector<u32> first;
        for (i32 workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(workers);
            start(workers);
            Levels lv(k_lasso);
            t = zoomed(20 << 16, s.w, s.h);
            make(lv, 1, 1);
            const double c1[2] = {117.3, 79.6}, c2[2] = {121.4, 81.1};
            overlay_set_mode(r, 14, 2);
            redraw_disc(r, 14, c1, 4, 0xE0000000u);
            redraw_disc(r, 3, c2, 3, 0xFF20C040u);
            view_outline_step(r);
            redraw_disc(r, 14, c2, 5, 0xE0000000u);
            std::vector<u32> got = pixels();
            EXPECT_GT(count_tiles(DTILE_PLANES), 0);
            if (first.empty()) first = got;
            else EXPECT_EQ(got, first);
            view_set_overlays_shown(r, 0);
            EXPECT_EQ(count_records(), 0);
        }
    }
}

// The outline where the selection meets the canvas edges and tile borders:
// canvas x 12 and y 6 lie on tile borders of this view, so the shapes below
// put selection edges, single pixels and one-pixel holes on the first and
// last rows and columns of tiles, where the kernel reads the neighbour tiles.
TEST_F(Pass, OutlineAtCanvasEdgesAndTileBorders)
{
    auto px = [](double x, double y, i32 ix, i32 iy) { return (i32)x == ix && (i32)y == iy; };
    const Inside all = [](double, double) { return true; };
    const Inside aligned = [](double x, double y) { return x >= 12 && x < 108 && y >= 6 && y < 54; };
    const Inside corner_block = [=](double x, double y) { return x >= 27 && x < 29 && y >= 37 && y < 39; };
    const Inside lone_pixels = [=](double x, double y) {
        return px(x, y, 27, 37) || px(x, y, 44, 22) || px(x, y, 59, 69) || px(x, y, 0, 0) || px(x, y, 239, 159);
    };
    const Inside holes = [=](double x, double y) {
        return !(px(x, y, 28, 38) || px(x, y, 43, 53) || px(x, y, 76, 70) || px(x, y, 91, 85));
    };
    const Inside lines = [](double x, double y) { return (i32)x == 28 || (i32)x == 43 || (i32)y == 22 || (i32)y == 37; };
    struct Case {
        const char* name;
        const Inside* shape;
    } cases[] = {{"whole canvas", &all},          {"tile-aligned", &aligned}, {"block on a tile corner", &corner_block},
                 {"lone pixels", &lone_pixels},   {"holes", &holes},          {"lines on tile borders", &lines}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Levels lv(*c.shape);
        make(lv, 1, 0);
        const std::vector<u32> base = pixels();
        ASSERT_TRUE(view_set_selection_outline(r, 1, 1, 1));
        view_compose_setup(r);
        view_render_all(r);
        const std::vector<u32> ants = pixels();
        const std::vector<u8> outline = inner_boundary(base, w(), h());
        i32 n = 0, wrong = 0;
        for (size_t k = 0; k < base.size(); k++) {
            n += outline[k];
            if (!outline[k]) wrong += ants[k] != base[k];
        }
        EXPECT_EQ(wrong, 0) << "pixels off the outline changed";
        EXPECT_GT(n, 0);
        EXPECT_GE(dash_phase(ants, outline, w()), 0) << "outline pixels are not all dash greys";
        // A step and a canvas render of everything keep the same outline.
        view_outline_step(r);
        Rect all_tiles = r->map->visible_tiles;
        tilemap_or_flags(r->map, nullptr, &all_tiles, DTILE_CHANGED);
        view_render_rect(r, 0, &all_tiles);
        const std::vector<u32> again = pixels();
        for (size_t k = 0; k < base.size(); k++)
            if (!outline[k]) wrong += again[k] != base[k];
        EXPECT_EQ(wrong, 0);
        EXPECT_GE(dash_phase(again, outline, w()), 0);
    }
}

// Overlays and the outline in the shared screen buffer give the pixels they
// give in blocks; leaving the buffer keeps them, and hiding the overlays then
// restores the plain picture exactly.
TEST_F(Pass, DirectModeOverlaysMatchBlocksAndLeaveExactBases)
{
    Levels lv(k_lasso);
    const double c1[2] = {60.2, 50.7}, c2[2] = {150.6, 100.1};
    auto draw = [&] {
        overlay_set_mode(r, 14, 2);
        redraw_disc(r, 14, c1, 30, 0xE0000000u);
        redraw_disc(r, 3, c2, 25, 0xFF2060E0u);
        view_outline_step(r);
        redraw_disc(r, 14, c2, 12, 0xE0000000u);
    };
    make(lv, 1, 1);
    draw();
    const std::vector<u32> in_blocks = pixels();

    make(lv, 1, 1);
    view_render_set_direct(r, 1);
    ASSERT_EQ(r->direct_active, 1);
    view_render_all(r);
    draw();
    EXPECT_EQ(pixels(), in_blocks);
    view_render_set_direct(r, 0);
    EXPECT_EQ(r->direct_active, 0);
    EXPECT_EQ(pixels(), in_blocks);
    view_set_overlays_shown(r, 0);
    EXPECT_EQ(count_records(), 0);
    const std::vector<u32> hidden = pixels();
    make(lv, 1, 0);
    EXPECT_EQ(hidden, pixels());
}

// A resized view (its tiles kept where the client stays, the rest sampled and
// the whole view's overlays scheduled again) shows what a fresh view of that
// size shows, growing and shrinking.
TEST_F(Pass, ResizedViewShowsWhatAFreshViewShows)
{
    Levels lv(k_lasso);
    const double c1[2] = {30.5, 130.5}, c2[2] = {200.2, 40.7};
    struct Size {
        i32 w, h;
    } sizes[] = {{kW + 90, kH - 50}, {kW - 120, kH + 70}, {37, 19}, {kW, kH}};
    make(lv, 1, 1);
    overlay_set_mode(r, 14, 2);
    redraw_disc(r, 3, c1, 26, 0xFF20C040u);
    redraw_disc(r, 14, c2, 31, 0xE0000000u);
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.w);
        view_xform_set_client(&t, s.w / 2, s.h / 2, s.w, s.h, &t.visible);
        view_render_set_geometry(r, 1, &t);
        view_compose_setup(r);
        view_render_marked(r, true);
        const std::vector<u32> resized = pixels();
        EXPECT_EQ(count_tiles(0xE0), 0);
        ViewRender* kept = r;
        r = nullptr;
        make(lv, 1, 1);
        overlay_set_mode(r, 14, 2);
        redraw_disc(r, 3, c1, 26, 0xFF20C040u);
        redraw_disc(r, 14, c2, 31, 0xE0000000u);
        EXPECT_EQ(resized, pixels());
        view_render_free(&r);
        r = kept;
    }
}
