// Canvas resampling: every kernel against a double-precision model of the
// same taps and weights on small layers of the three pixel formats, the
// hand-computed cases (edge pixels read twice, plain 2 x 2 means, nearest
// picking, the rounding of each format, transparent centres), edges that
// neither darken nor fade, content beyond the canvas, empty tiles, the same
// pixels with any worker count, and a recorded resample that undoes and
// redoes to identical tiles.
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/opsfix.h"

#include "document/layertiles.h"
#include "document/tests/support/sparsegrids.h"
#include "document/tilegrid.h"
#include "history/history_api.h"
#include "history/undo.h"
#include "transform/canvas_resample.h"
#include "transform/resample.h"
#include "transform/resample_run.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"

#include <cmath>
#include <random>
#include <sstream>

namespace {

struct Resample : OpsFixture {};

// The layers of the three pixel formats: 0 four channels (colour canvas),
// 1 two channels (grey canvas), 2 one channel (the selection).
struct Subject {
    HistCanvas hc;
    u32 format;
    Subject(i32 w, i32 h, u32 fmt) : hc(w, h, fmt == PF_FORMAT_DUAL16X2 ? 1 : 0), format(fmt) {}
    Layer* layer() const { return format == PF_FORMAT_MONO16 ? hc.c->selection_layer : hc.layer; }
};

// A valid premultiplied pixel of the format from a random source: opaque,
// transparent or partly covered, colour never above alpha.
u64 random_pixel(std::mt19937_64& rng, u32 fmt)
{
    const u32 kind = (u32)(rng() % 4);
    const u32 alpha = kind == 0 ? 0 : kind == 1 ? 0x4000 : (u32)(rng() % 0x4001);
    auto below = [&](u32 a) { return a ? (u32)(rng() % (a + 1)) : 0u; };
    switch (fmt) {
    case PF_FORMAT_COLOR16X4:
        return (u64)below(alpha) | (u64)below(alpha) << 16 | (u64)below(alpha) << 32 | (u64)alpha << 48;
    case PF_FORMAT_DUAL16X2: return (u64)below(alpha) | (u64)alpha << 16;
    default: return alpha;
    }
}

// Random pixels over the rectangle, with a solid tile-sized block so that
// solid kept tiles are read too.
void paint_random(Layer* l, u64 seed, u32 fmt, i32 w, i32 h)
{
    std::mt19937_64 rng(seed);
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) ASSERT_EQ(layer_fill_rect(l, x, y, x + 1, y + 1, random_pixel(rng, fmt)), 0);
}

std::vector<u64> pixels(const Layer* l, const Rect& r) { return ops_pixels(l->levels[0], r.left, r.top, r.right, r.bottom); }

// Every level's tile states and pixels over the rectangle (level k over
// the rectangle scaled by 1/2^k): equal for identical tiles whatever the
// grids' bounds.
std::vector<u64> levels_content(const Layer* l, const Rect& r)
{
    std::vector<u64> out;
    for (u32 k = 0; k < TILEGRID_LEVELS; k++) {
        const TileGrid* g = l->levels[k];
        const Rect q = {r.left >> k, r.top >> k, r.right >> k, r.bottom >> k};
        for (i32 y = q.top; y < q.bottom; y++)
            for (i32 x = q.left; x < q.right; x++) {
                const i32 c = x >> 5, row = y >> 5;
                const bool inside = c >= g->left && c < g->right && row >= g->top && row < g->bottom &&
                                    tilegrid_row_present(g, row);
                out.push_back((inside ? g->flag_plane[row][c] & TILE_STATE_MASK : 0) << 28 ^ tilegrid_read_pixel(g, x, y));
            }
    }
    return out;
}

// Resizes the canvas to w x h and resamples it in one recorded step.
void resize(Canvas* c, i32 w, i32 h, u32 mode)
{
    const CanvasFormat old = c->format;
    CanvasFormat f = old;
    f.width = w;
    f.height = h;
    history_begin_session(c, 7, 0);
    ASSERT_EQ(canvas_apply_format(c, &f, false), 0);
    canvas_resample(c, &old, mode);
    history_end_session(c);
}

// The canvas's resample geometry for a change to w x h, for a look at what
// the run would decide; released again.
void on_geometry_of(Canvas* c, i32 w, i32 h, const std::function<void(Canvas*)>& look)
{
    CanvasFormat to = c->format;
    to.width = w;
    to.height = h;
    resample_collect_layers(c);
    Rect d, s;
    i64 total = 0;
    resample_prepare(c, &to, &c->format, &c->resample_geometry, &total, &d, &s);
    look(c);
    resample_release(c);
}

// The double-precision model: the same positions, taps, table and weights,
// every product and sum in double, the 2-D weight as the product of the
// axis weights.
struct Model {
    const std::vector<u64>* src;
    i32 sw, sh; // source rectangle (0, 0, sw, sh)
    u32 fmt, mode;
    double sx, sy;
    float table[256];
    i32 support = 0;
    i32 ox = 0, oy = 0; // the source rectangle's top left corner

    struct Axis {
        std::vector<i32> index;
        std::vector<double> weight;
        std::vector<u8> central;
    };
    // Each output column's and row's axis, made at its first use: every
    // field above is set before the first at(), and the axes of a column
    // or row are the same for every pixel of it.
    mutable std::vector<Axis> columns, rows;
    mutable std::vector<u8> column_made, row_made;
    mutable Axis column_left, row_above; // a position before the first, not kept
    const Axis& axis_of(bool column, i32 o) const
    {
        if (o < 0) {
            Axis& a = column ? column_left : row_above;
            a = column ? axis(o, sx, sw, ox) : axis(o, sy, sh, oy);
            return a;
        }
        std::vector<Axis>& axes = column ? columns : rows;
        std::vector<u8>& made = column ? column_made : row_made;
        if ((size_t)o >= axes.size()) {
            axes.resize((size_t)o + 1);
            made.resize((size_t)o + 1);
        }
        if (!made[(size_t)o]) {
            axes[(size_t)o] = column ? axis(o, sx, sw, ox) : axis(o, sy, sh, oy);
            made[(size_t)o] = 1;
        }
        return axes[(size_t)o];
    }
    Axis axis(i32 o, double s, i32 size, i32 low = 0) const
    {
        const double is = 1 / s;
        const double a = s < 1 ? s : 1;
        const i32 pos = (i32)std::nearbyint((o + 0.5) * is * 4096.0) - 2048;
        Axis out;
        i32 h, first, end;
        if (mode == RESAMPLE_BILINEAR) {
            h = (i32)std::ceil(((is > 1 ? is : 1) - 1) * 0.5 * 4096);
            first = (i32)std::floor((pos - h - 4096) / 4096.0) + 1;
            end = (i32)std::floor((pos + h + 8191) / 4096.0);
        } else {
            h = (i32)std::ceil(support * (is > 1 ? is : 1) * 4096);
            first = (i32)std::floor((double)(pos - h) / 4096.0) + 1;
            end = (i32)std::floor((pos + h + 4095) / 4096.0);
        }
        for (i32 k = first; k < end; k++) {
            const double d = (double)k * 4096 - pos;
            double w;
            bool c = false;
            if (mode == RESAMPLE_BILINEAR) {
                w = 1 - std::min(1.0, std::max(0.0, (std::fabs(d) - h) / 4096));
            } else {
                const i64 l = (i64)std::fabs(d * a);
                const i64 i = l >> 6;
                w = i >= 255 ? 0 : table[i] + ((double)table[i + 1] - table[i]) * (double)(l & 63) / 64;
                c = l < 4096;
            }
            out.index.push_back(std::min(std::max(k, low), low + size - 1) - low);
            out.weight.push_back(w);
            out.central.push_back(c);
        }
        return out;
    }
    u64 at(i32 x, i32 y) const
    {
        if (mode == RESAMPLE_NEAREST) {
            const i32 ix = std::min(std::max((i32)std::floor((x + 0.5) / sx), ox), ox + sw - 1) - ox;
            const i32 iy = std::min(std::max((i32)std::floor((y + 0.5) / sy), oy), oy + sh - 1) - oy;
            return (*src)[(size_t)iy * sw + ix];
        }
        const Axis& ax = axis_of(true, x);
        const Axis& ay = axis_of(false, y);
        const int C = fmt == PF_FORMAT_COLOR16X4 ? 4 : fmt == PF_FORMAT_DUAL16X2 ? 2 : 1;
        const int A = C - 1;
        double U[4] = {}, N = 0, central = 0;
        for (size_t j = 0; j < ax.index.size(); j++)
            for (size_t k = 0; k < ay.index.size(); k++) {
                const u64 p = (*src)[(size_t)ay.index[k] * sw + ax.index[j]];
                const double w = ax.weight[j] * ay.weight[k];
                for (int c = 0; c < C; c++) U[c] += w * (double)(p >> (16 * c) & 0xFFFF);
                N += w;
                if (ax.central[j] && ay.central[k]) central += C == 1 ? w * (double)p : (double)(p >> (16 * A) & 0xFFFF);
            }
        const bool filtered = mode != RESAMPLE_BILINEAR;
        if (ax.index.empty() || ay.index.empty() || N == 0) return 0;
        if (C == 1) {
            if (filtered && central < 0) return 0;
            const double v = U[0] / N;
            return v < 1 ? 0 : v > 0x4000 ? 0x4000 : (u64)v;
        }
        if (filtered && central <= 0) return 0;
        u64 q[4];
        for (int c = 0; c < C; c++) {
            const double v = std::nearbyint(U[c] / N);
            q[c] = v < 0 ? 0 : v > 32767 ? 32767 : (u64)v;
        }
        const u64 alpha = std::min<u64>(q[A], 0x4000);
        u64 out = alpha << (16 * A);
        for (int c = 0; c < A; c++) out |= std::min(q[c], alpha) << (16 * c);
        return out;
    }
};

// Channels of two pixels differ by at most one.
bool within_one(u64 a, u64 b)
{
    for (int c = 0; c < 4; c++) {
        const i32 d = (i32)(a >> (16 * c) & 0xFFFF) - (i32)(b >> (16 * c) & 0xFFFF);
        if (d > 1 || d < -1) return false;
    }
    return true;
}

const char* const kModeNames[] = {"nearest", "bilinear", "bicubic", "lanczos2", "lanczos3"};

// The workers' column buffers set to at most n for a scope.
struct ColumnBlocksMax {
    const i32 saved = resample_column_blocks_max;
    explicit ColumnBlocksMax(i32 n) { resample_column_blocks_max = n; }
    ~ColumnBlocksMax() { resample_column_blocks_max = saved; }
};

} // namespace

// The filter tables at the points where their values are known.
TEST_F(Resample, FilterTablesHoldTheirKernels)
{
    float t[256];
    i32 support = -1;
    resample_filter_table(RESAMPLE_BICUBIC, &support, t);
    EXPECT_EQ(support, 2);
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_FLOAT_EQ(t[32], 0.6f);
    EXPECT_EQ(t[64], 0.0f);
    EXPECT_FLOAT_EQ(t[96], -0.1f);
    for (int i = 128; i < 256; i++) ASSERT_EQ(t[i], 0.0f) << i;
    resample_filter_table(RESAMPLE_LANCZOS2, &support, t);
    EXPECT_EQ(support, 2);
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_NEAR(t[64], 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(t[32], (float)(std::sin(M_PI / 2) / (M_PI / 2) * std::sin(M_PI / 4) / (M_PI / 4)));
    for (int i = 128; i < 256; i++) ASSERT_EQ(t[i], 0.0f) << i;
    resample_filter_table(RESAMPLE_LANCZOS3, &support, t);
    EXPECT_EQ(support, 3);
    EXPECT_GT(t[160], 0.0f) << "the third lobe is positive";
    for (int i = 192; i < 256; i++) ASSERT_EQ(t[i], 0.0f) << i;
    // Other modes touch neither.
    t[5] = 42.0f;
    for (u32 mode : {RESAMPLE_NEAREST, RESAMPLE_BILINEAR, 5u}) {
        resample_filter_table(mode, &support, t);
        EXPECT_EQ(support, 0);
        EXPECT_EQ(t[5], 42.0f);
    }
}

// Every mode and pixel format over enlargements, reductions (the tables
// variants up to 8, the direct ones beyond) and mixed scales: within one
// unit per channel of the double-precision model, never a colour above its
// alpha or an alpha above 1.0.
TEST_F(Resample, KernelsFollowTheDoublePrecisionModel)
{
    struct Case {
        i32 w, h, nw, nh;
    };
    const Case cases[] = {
        {13, 9, 31, 22},  // enlargement 7/3
        {40, 35, 15, 13}, // reduction about 2.7
        {30, 20, 47, 9},  // wider and lower
        {90, 70, 9, 7},   // reduction 10: direct variants
        {90, 11, 9, 30},  // reduced 10 across, enlarged down: tables
        {700, 5, 7, 12},  // reduced 100 across through the tables: wide footprints
    };
    for (u32 fmt : {PF_FORMAT_COLOR16X4, PF_FORMAT_DUAL16X2, PF_FORMAT_MONO16})
        for (u32 mode = RESAMPLE_NEAREST; mode < RESAMPLE_MODES; mode++)
            for (const Case& k : cases) {
                SCOPED_TRACE(::testing::Message() << "format " << fmt << ", " << kModeNames[mode] << ", " << k.w << " x "
                                                  << k.h << " to " << k.nw << " x " << k.nh);
                Subject s(k.w, k.h, fmt);
                Layer* l = s.layer();
                paint_random(l, 17 + mode * 7 + (u64)k.w, fmt, k.w, k.h);
                const std::vector<u64> before = pixels(l, {0, 0, k.w, k.h});
                resize(s.hc.c, k.nw, k.nh, mode);
                Model m{&before, k.w, k.h, fmt, mode, (double)k.nw / k.w, (double)k.nh / k.h};
                resample_filter_table(mode, &m.support, m.table);
                u32 wrong = 0, unsound = 0;
                std::ostringstream first;
                for (i32 y = 0; y < k.nh; y++)
                    for (i32 x = 0; x < k.nw; x++) {
                        const u64 got = tilegrid_read_pixel(l->levels[0], x, y);
                        const u64 want = m.at(x, y);
                        if (mode == RESAMPLE_NEAREST ? got != want : !within_one(got, want)) {
                            if (!wrong++) first << "(" << x << ", " << y << "): " << std::hex << got << " want " << want;
                        }
                        if (fmt != PF_FORMAT_MONO16) {
                            const int A = fmt == PF_FORMAT_COLOR16X4 ? 3 : 1;
                            const u64 a = got >> (16 * A) & 0xFFFF;
                            for (int c = 0; c <= A; c++) unsound += (got >> (16 * c) & 0xFFFF) > a || a > 0x4000;
                        } else {
                            unsound += got > 0x4000;
                        }
                    }
                EXPECT_EQ(wrong, 0u) << first.str();
                EXPECT_EQ(unsound, 0u);
                EXPECT_EQ(tilegrid_read_pixel(l->levels[0], k.nw + 1, 0), 0u) << "nothing beyond the new canvas";
            }
}

// A reduction of 10000 across while enlarging down would need weight
// tables of megabytes: the run filters with the direct formulas instead,
// and the pixels still follow the model.
TEST_F(Resample, ExtremeReductionFiltersDirectly)
{
    for (u32 mode : {RESAMPLE_BILINEAR, RESAMPLE_LANCZOS3}) {
        SCOPED_TRACE(kModeNames[mode]);
        Subject s(40000, 5, PF_FORMAT_COLOR16X4);
        Layer* l = s.layer();
        std::mt19937_64 rng(mode);
        for (i32 x = 0; x < 40000; x += 700)
            for (i32 y = 0; y < 5; y++) ASSERT_EQ(layer_fill_rect(l, x, y, x + 700, y + 1, random_pixel(rng, 0)), 0);
        const std::vector<u64> before = pixels(l, {0, 0, 40000, 5});
        on_geometry_of(s.hc.c, 4, 12, [&](Canvas* c) { EXPECT_EQ(resample_tables_fit(c, mode, 1), 0); });
        resize(s.hc.c, 4, 12, mode);
        Model m{&before, 40000, 5, PF_FORMAT_COLOR16X4, mode, 4 / 40000.0, 12 / 5.0};
        resample_filter_table(mode, &m.support, m.table);
        for (i32 y = 0; y < 12; y++)
            for (i32 x = 0; x < 4; x++)
                EXPECT_TRUE(within_one(tilegrid_read_pixel(l->levels[0], x, y), m.at(x, y))) << x << ", " << y;
    }
}

// The cases worked out by hand.
TEST_F(Resample, HandComputedCases)
{
    // A 2 x 1 one-channel layer 0, 1.0 enlarged to 4 x 2: edge outputs read
    // the edge pixel twice.
    {
        Subject s(2, 1, PF_FORMAT_MONO16);
        Layer* l = s.layer();
        ASSERT_EQ(layer_fill_rect(l, 1, 0, 2, 1, 0x4000), 0);
        resize(s.hc.c, 4, 2, RESAMPLE_BILINEAR);
        const std::vector<u64> want = {0, 0x1000, 0x3000, 0x4000, 0, 0x1000, 0x3000, 0x4000};
        EXPECT_EQ(pixels(l, {0, 0, 4, 2}), want);
    }
    // Halved with Bilinear: the plain mean of each 2 x 2 block, rounded half
    // to even; Nearest takes the second pixel of each pair.
    for (u32 mode : {RESAMPLE_BILINEAR, RESAMPLE_NEAREST}) {
        Subject s(8, 6, PF_FORMAT_COLOR16X4);
        Layer* l = s.layer();
        paint_random(l, 5, PF_FORMAT_COLOR16X4, 8, 6);
        const std::vector<u64> src = pixels(l, {0, 0, 8, 6});
        resize(s.hc.c, 4, 3, mode);
        for (i32 y = 0; y < 3; y++)
            for (i32 x = 0; x < 4; x++) {
                u64 want = 0;
                if (mode == RESAMPLE_NEAREST) {
                    want = src[(size_t)(2 * y + 1) * 8 + 2 * x + 1];
                } else {
                    for (int c = 0; c < 4; c++) {
                        u32 sum = 0;
                        for (int k = 0; k < 4; k++) sum += src[(size_t)(2 * y + k / 2) * 8 + 2 * x + k % 2] >> (16 * c) & 0xFFFF;
                        want |= (u64)std::nearbyint(sum / 4.0) << (16 * c);
                    }
                }
                EXPECT_EQ(tilegrid_read_pixel(l->levels[0], x, y), want) << kModeNames[mode] << " " << x << ", " << y;
            }
    }
    // Rounding: doubled across, output 1 is 0.75 p0 + 0.25 p1. One channel
    // truncates 8191.5 to 8191; colour rounds 8191.5 to 8192 and 8192.5 to
    // 8192 (half to even).
    {
        Subject s(2, 1, PF_FORMAT_MONO16);
        ASSERT_EQ(layer_fill_rect(s.layer(), 0, 0, 1, 1, 8190), 0);
        ASSERT_EQ(layer_fill_rect(s.layer(), 1, 0, 2, 1, 8196), 0);
        resize(s.hc.c, 4, 1, RESAMPLE_BILINEAR);
        EXPECT_EQ(tilegrid_read_pixel(s.layer()->levels[0], 1, 0), 8191u);
    }
    for (const auto& [second, want] : {std::pair<u64, u64>{8196, 8192}, {8200, 8192}}) {
        Subject s(2, 1, PF_FORMAT_COLOR16X4);
        ASSERT_EQ(layer_fill_rect(s.layer(), 0, 0, 1, 1, 0x4000ull << 48 | 8190), 0);
        ASSERT_EQ(layer_fill_rect(s.layer(), 1, 0, 2, 1, 0x4000ull << 48 | second), 0);
        resize(s.hc.c, 4, 1, RESAMPLE_BILINEAR);
        EXPECT_EQ(tilegrid_read_pixel(s.layer()->levels[0], 1, 0), 0x4000ull << 48 | want) << second;
    }
}

// Lanczos 3 doubled across: output 5 lies at source 2.25, its central taps
// (1, 2 and 3 within one pixel) are transparent, while the positive third
// lobe reaches the opaque pixel 0: the output is transparent all the same.
TEST_F(Resample, TransparentCentreGivesTransparentPixel)
{
    Subject s(8, 1, PF_FORMAT_COLOR16X4);
    Layer* l = s.layer();
    const u64 opaque = 0x4000ull << 48 | 0x4000ull << 32 | 0x2000;
    ASSERT_EQ(layer_fill_rect(l, 0, 0, 1, 1, opaque), 0);
    const std::vector<u64> before = pixels(l, {0, 0, 8, 1});
    resize(s.hc.c, 16, 1, RESAMPLE_LANCZOS3);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 5, 0), 0u);
    // Without the central rule the model gives colour there: the rule is
    // what made it transparent.
    Model m{&before, 8, 1, PF_FORMAT_COLOR16X4, RESAMPLE_LANCZOS3, 2.0, 1.0};
    resample_filter_table(RESAMPLE_LANCZOS3, &m.support, m.table);
    const Model::Axis ax = m.axis(5, 2.0, 8);
    double alpha = 0;
    for (size_t j = 0; j < ax.index.size(); j++)
        if (ax.index[j] == 0) alpha += ax.weight[j] * 0x4000;
    EXPECT_GT(alpha, 0.5) << "the outer lobe reaches the opaque pixel";
    EXPECT_NE(tilegrid_read_pixel(l->levels[0], 0, 0), 0u);
}

// Edges: an opaque colour surrounded by transparency keeps its colour in
// every edge pixel (premultiplied: colour equals alpha, no dark fringe), and
// the canvas's own edge stays opaque (edge pixels repeat outwards). A 1 x 1
// layer enlarged gives its pixel everywhere in every mode; one channel in a
// filtered mode may lose one unit, as its result is truncated from sums
// whose float weights do not add up exactly.
TEST_F(Resample, EdgesNeitherDarkenNorFade)
{
    for (u32 mode = RESAMPLE_BILINEAR; mode < RESAMPLE_MODES; mode++) {
        SCOPED_TRACE(kModeNames[mode]);
        Subject s(20, 20, PF_FORMAT_COLOR16X4);
        Layer* l = s.layer();
        const u64 red = 0x4000ull << 48 | 0x4000ull << 32; // opaque red, premultiplied
        ASSERT_EQ(layer_fill_rect(l, 0, 0, 8, 20, red), 0);
        resize(s.hc.c, 53, 47, mode);
        u32 partly = 0, dark = 0, faded = 0;
        for (i32 y = 0; y < 47; y++)
            for (i32 x = 0; x < 53; x++) {
                const u64 p = tilegrid_read_pixel(l->levels[0], x, y);
                const u64 a = p >> 48, r = p >> 32 & 0xFFFF;
                if (a && a < 0x4000) partly++;
                dark += r != a || (p & 0xFFFFFFFF) != 0;
                if (x == 0) faded += a != 0x4000;
            }
        EXPECT_GT(partly, 0u) << "the edge of the red area is soft";
        EXPECT_EQ(dark, 0u);
        EXPECT_EQ(faded, 0u);
    }
    for (u32 fmt : {PF_FORMAT_COLOR16X4, PF_FORMAT_DUAL16X2, PF_FORMAT_MONO16})
        for (u32 mode = RESAMPLE_NEAREST; mode < RESAMPLE_MODES; mode++) {
            Subject s(1, 1, fmt);
            std::mt19937_64 rng(fmt * 5 + mode);
            u64 p = 0;
            while (!p) p = random_pixel(rng, fmt);
            ASSERT_EQ(layer_fill_rect(s.layer(), 0, 0, 1, 1, p), 0);
            resize(s.hc.c, 3, 2, mode);
            const bool truncated = fmt == PF_FORMAT_MONO16 && mode >= RESAMPLE_BICUBIC;
            for (u64 got : pixels(s.layer(), {0, 0, 3, 2}))
                EXPECT_TRUE(got == p || (truncated && got == p - 1))
                    << kModeNames[mode] << ", format " << fmt << ": " << got << " of " << p;
        }
}

// A mode beyond Lanczos 3 (a damaged settings byte) resamples as Bilinear.
TEST_F(Resample, UnknownModeIsBilinear)
{
    std::vector<u64> got[2];
    for (u32 k = 0; k < 2; k++) {
        Subject s(37, 29, PF_FORMAT_COLOR16X4);
        paint_random(s.layer(), 9, PF_FORMAT_COLOR16X4, 37, 29);
        resize(s.hc.c, 70, 20, k ? 7u : RESAMPLE_BILINEAR);
        got[k] = pixels(s.layer(), {0, 0, 70, 20});
    }
    EXPECT_TRUE(got[0] == got[1]);
}

// At the same size every mode gives every pixel back unchanged.
TEST_F(Resample, SameSizeKeepsEveryPixel)
{
    for (u32 fmt : {PF_FORMAT_COLOR16X4, PF_FORMAT_DUAL16X2, PF_FORMAT_MONO16})
        for (u32 mode = RESAMPLE_NEAREST; mode < RESAMPLE_MODES; mode++) {
            Subject s(45, 37, fmt);
            paint_random(s.layer(), mode, fmt, 45, 37);
            const std::vector<u64> before = pixels(s.layer(), {0, 0, 45, 37});
            resize(s.hc.c, 45, 37, mode);
            EXPECT_EQ(pixels(s.layer(), {0, 0, 45, 37}), before) << kModeNames[mode] << ", format " << fmt;
        }
}

// Content beyond the canvas is resampled with it; destination tiles whose
// footprint holds no content stay empty in every mode.
TEST_F(Resample, ContentBeyondTheCanvasAndEmptyTiles)
{
    for (u32 mode : {RESAMPLE_NEAREST, RESAMPLE_BILINEAR, RESAMPLE_LANCZOS3}) {
        SCOPED_TRACE(kModeNames[mode]);
        Subject s(100, 100, PF_FORMAT_COLOR16X4);
        Layer* l = s.layer();
        const u64 v = 0x4000ull << 48 | 0x1234;
        const Rect beyond = {-40, -40, 100, 100};
        ASSERT_EQ(layer_fit_grid(s.hc.c, l, &beyond), 0);
        ASSERT_EQ(layer_fill_rect(l, -40, -40, -30, -30, v), 0);
        ASSERT_EQ(layer_fill_rect(l, 0, 0, 10, 10, v), 0);
        resize(s.hc.c, 200, 200, mode);
        EXPECT_EQ(tilegrid_read_pixel(l->levels[0], -70, -70), v) << "outside content doubled with the canvas";
        EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 10, 10), v);
        const TileGrid* g = l->levels[0];
        Rect b;
        ASSERT_TRUE(tilegrid_content_rect(g, TILE_BLOCK | TILE_SOLID, &b));
        EXPECT_LE(b.right, 1) << "tiles right of the content stay empty";
        EXPECT_LE(b.bottom, 1);
        EXPECT_LE(b.left, -3);
    }
}

// The same pixels with 1, 2, 3 and 8 workers, for a table case and a
// direct case of every format.
TEST_F(Resample, SamePixelsWithAnyWorkerCount)
{
    ops_same_with_workers([] {
        std::vector<u64> all;
        for (u32 fmt : {PF_FORMAT_COLOR16X4, PF_FORMAT_DUAL16X2, PF_FORMAT_MONO16})
            for (const auto& [mode, nw, nh] :
                 {std::tuple<u32, i32, i32>{RESAMPLE_LANCZOS3, 301, 97}, {RESAMPLE_BILINEAR, 17, 260},
                  {RESAMPLE_BICUBIC, 15, 11}, {RESAMPLE_NEAREST, 250, 40}}) {
                Subject s(160, 120, fmt);
                paint_random(s.layer(), fmt + mode, fmt, 160, 120);
                resize(s.hc.c, nw, nh, mode);
                const std::vector<u64> px = pixels(s.layer(), {0, 0, nw, nh});
                all.insert(all.end(), px.begin(), px.end());
            }
        return all;
    });
}

// A recorded resample of a layer and the selection: undo gives the old
// tiles of every level back, redo the resampled ones.
TEST_F(Resample, UndoAndRedoGiveIdenticalTiles)
{
    for (u32 mode : {RESAMPLE_NEAREST, RESAMPLE_BICUBIC, RESAMPLE_LANCZOS2}) {
        SCOPED_TRACE(kModeNames[mode]);
        HistCanvas hc(96, 64);
        // Painted in recorded steps, which also build the reduced levels.
        for (Layer* l : {hc.layer, hc.c->selection_layer})
            ASSERT_NE(ops_step(hc.c, l,
                               [&](HistoryAction* a) {
                                   histtest_paint(hc.c, l, a, histtest_random_writes(3 + mode, 0, 0, 3, 2, 6));
                               }),
                      nullptr);
        const Rect all = {-64, -64, 224, 160};
        const std::vector<u64> layer_before = levels_content(hc.layer, all);
        const std::vector<u64> selection_before = levels_content(hc.c->selection_layer, all);
        resize(hc.c, 150, 41, mode);
        const std::vector<u64> layer_after = levels_content(hc.layer, all);
        const std::vector<u64> selection_after = levels_content(hc.c->selection_layer, all);
        EXPECT_NE(layer_after, layer_before);
        EXPECT_NE(selection_after, selection_before);
        EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
        history_undo_step(hc.c);
        EXPECT_TRUE(levels_content(hc.layer, all) == layer_before);
        EXPECT_TRUE(levels_content(hc.c->selection_layer, all) == selection_before);
        history_redo_step(hc.c);
        EXPECT_TRUE(levels_content(hc.layer, all) == layer_after);
        EXPECT_TRUE(levels_content(hc.c->selection_layer, all) == selection_after);
        EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
    }
}

// Sparse grids (rows get storage only where written) give the pixels of
// dense grids, undo included, and rows nothing lands in keep no storage.
TEST_F(Resample, SparseGridsGiveTheDensePixels)
{
    for (u32 mode : {RESAMPLE_NEAREST, RESAMPLE_BILINEAR, RESAMPLE_LANCZOS3}) {
        SCOPED_TRACE(kModeNames[mode]);
        auto run = [&](bool sparse, i32* absent_rows) {
            SparseFrom from(sparse ? 0 : ~0ull);
            HistCanvas hc(160, 320);
            Layer* l = hc.layer;
            // Two bands of content with empty tile rows between them.
            for (const auto& w : {histtest_random_writes(5, 0, 0, 5, 1, 5), histtest_random_writes(6, 0, 8, 5, 9, 5)})
                EXPECT_NE(ops_step(hc.c, l, [&](HistoryAction* a) { histtest_paint(hc.c, l, a, w); }), nullptr);
            const Rect all = {0, 0, 400, 800};
            const std::vector<u64> before = levels_content(l, all);
            resize(hc.c, 330, 750, mode);
            std::vector<u64> after = levels_content(l, all);
            *absent_rows = 0;
            const TileGrid* g = l->levels[0];
            for (i32 r = g->top; r < g->bottom; r++) *absent_rows += !tilegrid_row_present(g, r);
            history_undo_step(hc.c);
            EXPECT_TRUE(levels_content(l, all) == before);
            history_redo_step(hc.c);
            EXPECT_TRUE(levels_content(l, all) == after);
            return after;
        };
        i32 dense_absent = 0, sparse_absent = 0;
        const std::vector<u64> dense = run(false, &dense_absent);
        const std::vector<u64> sparse = run(true, &sparse_absent);
        EXPECT_TRUE(sparse == dense);
        EXPECT_EQ(dense_absent, 0);
        EXPECT_GT(sparse_absent, 0) << "rows with nothing resampled into them were given storage";
    }
}

// Content only left of and above the canvas (negative tile columns and
// rows, the source rectangle's corner at (-100, -70)) follows the model in
// every mode, reduced, enlarged and reduced far along one axis only.
TEST_F(Resample, ContentLeftAndAboveFollowsTheModel)
{
    struct Case {
        i32 nw, nh;
    };
    const Case cases[] = {{17, 13}, {90, 70}, {2, 40}};
    const Rect source = {-100, -70, 50, 40};
    const i32 sw = source.right - source.left, sh = source.bottom - source.top;
    for (u32 fmt : {PF_FORMAT_COLOR16X4, PF_FORMAT_MONO16})
        for (u32 mode = RESAMPLE_NEAREST; mode < RESAMPLE_MODES; mode++)
            for (const Case& k : cases) {
                SCOPED_TRACE(::testing::Message() << "format " << fmt << ", " << kModeNames[mode] << " to " << k.nw
                                                  << " x " << k.nh);
                Subject s(50, 40, fmt);
                Layer* l = s.layer();
                ASSERT_EQ(layer_fit_grid(s.hc.c, l, &source), 0);
                std::mt19937_64 rng(fmt * 31 + mode);
                for (i32 y = -70; y < -5; y++)
                    for (i32 x = -100; x < -37; x++) ASSERT_EQ(layer_fill_rect(l, x, y, x + 1, y + 1, random_pixel(rng, fmt)), 0);
                const std::vector<u64> before = pixels(l, source);
                resize(s.hc.c, k.nw, k.nh, mode);
                Model m{&before, sw, sh, fmt, mode, (double)k.nw / 50, (double)k.nh / 40};
                m.ox = source.left;
                m.oy = source.top;
                resample_filter_table(mode, &m.support, m.table);
                const i32 x0 = (i32)std::floor(source.left * m.sx), y0 = (i32)std::floor(source.top * m.sy);
                u32 wrong = 0, coloured = 0;
                std::ostringstream first;
                for (i32 y = y0; y < k.nh; y++)
                    for (i32 x = x0; x < k.nw; x++) {
                        const u64 got = tilegrid_read_pixel(l->levels[0], x, y);
                        const u64 want = m.at(x, y);
                        coloured += got != 0;
                        if (mode == RESAMPLE_NEAREST ? got != want : !within_one(got, want))
                            if (!wrong++) first << "(" << x << ", " << y << "): " << std::hex << got << " want " << want;
                    }
                EXPECT_EQ(wrong, 0u) << first.str();
                EXPECT_GT(coloured, 0u);
            }
}

// Sizes at the canvas limit, reduced to a pixel or enlarged from one, along
// one axis or both: a flat layer stays flat in every pixel (one channel in
// a filtered mode may lose one unit to truncation), and nothing lands
// beyond the new canvas.
TEST_F(Resample, ExtremeSizesKeepFlatContentFlat)
{
    struct Case {
        i32 w, h, nw, nh;
        u32 mode, fmt;
    };
    const Case cases[] = {
        {CANVAS_SIZE_MAX, 1, 1, 1, RESAMPLE_LANCZOS3, PF_FORMAT_COLOR16X4},
        {CANVAS_SIZE_MAX, 1, 1, 1, RESAMPLE_LANCZOS3, PF_FORMAT_MONO16},
        {CANVAS_SIZE_MAX, 1, 1, 1, RESAMPLE_BICUBIC, PF_FORMAT_DUAL16X2},
        {1, CANVAS_SIZE_MAX, 1, 1, RESAMPLE_LANCZOS2, PF_FORMAT_COLOR16X4},
        {CANVAS_SIZE_MAX, 2, 2, 2, RESAMPLE_BILINEAR, PF_FORMAT_COLOR16X4},
        {160000, 3, 2, 3, RESAMPLE_NEAREST, PF_FORMAT_COLOR16X4},
        {1, 1, 100000, 1, RESAMPLE_LANCZOS3, PF_FORMAT_COLOR16X4},
        {1, 1, 1, 100000, RESAMPLE_BICUBIC, PF_FORMAT_DUAL16X2},
        {1, 100000, 100000, 1, RESAMPLE_LANCZOS3, PF_FORMAT_COLOR16X4},
        {1, 100000, 100000, 1, 200, PF_FORMAT_MONO16},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << k.fmt << ", mode " << k.mode << ", " << k.w << " x " << k.h
                                          << " to " << k.nw << " x " << k.nh);
        Subject s(k.w, k.h, k.fmt);
        Layer* l = s.layer();
        const u64 p = k.fmt == PF_FORMAT_COLOR16X4 ? 0x4000ull << 48 | 0x1000ull << 32 | 0x2345ull << 16 | 0x3FFF
                      : k.fmt == PF_FORMAT_DUAL16X2 ? 0x4000ull << 16 | 0x2345
                                                    : 0x2345;
        ASSERT_EQ(layer_fill_rect(l, 0, 0, k.w, k.h, p), 0);
        try {
            resize(s.hc.c, k.nw, k.nh, k.mode);
        } catch (const ErrAbort&) {
            ADD_FAILURE() << "aborted";
            history_cancel_session(s.hc.c);
            resample_release(s.hc.c);
            continue;
        }
        const bool truncated = k.fmt == PF_FORMAT_MONO16 && k.mode != RESAMPLE_NEAREST;
        // Every pixel of a small result, else its ends and a spread between.
        std::vector<i32> xs, ys;
        for (i32 i = 0; i < k.nw; i += k.nw > 64 ? 997 : 1) xs.push_back(i);
        for (i32 i = 0; i < k.nh; i += k.nh > 64 ? 997 : 1) ys.push_back(i);
        xs.push_back(k.nw - 1);
        ys.push_back(k.nh - 1);
        u32 wrong = 0;
        std::ostringstream first;
        for (i32 y : ys)
            for (i32 x : xs) {
                const u64 got = tilegrid_read_pixel(l->levels[0], x, y);
                if (got != p && !(truncated && got == p - 1))
                    if (!wrong++) first << "(" << x << ", " << y << "): " << std::hex << got;
            }
        EXPECT_EQ(wrong, 0u) << first.str();
        EXPECT_EQ(tilegrid_read_pixel(l->levels[0], k.nw, 0), 0u);
        EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 0, k.nh), 0u);
        EXPECT_EQ(s.hc.c->resample_workers, nullptr);
    }
}

// A large reduction's footprint spans source tile columns in proportion to
// the reduction: the workers keep at most resample_column_blocks_max column
// buffers however wide the source (a canvas at the size limit reduced to a
// pixel asked for 6250 of each kind per worker), and tiles whose footprint
// is wider are filtered in blocks. With room for 1, 2 or 3 columns the
// pixels are those of the unblocked run, through the weight tables and the
// direct formulas of every format, with 1, 2, 3 and 8 workers.
TEST_F(Resample, ColumnBlocksGiveTheUnblockedPixels)
{
    {
        HistCanvas hc(CANVAS_SIZE_MAX, 1);
        ASSERT_EQ(layer_fill_rect(hc.layer, 0, 0, CANVAS_SIZE_MAX, 1, 0x4000ull << 48), 0);
        CanvasFormat to = hc.c->format;
        to.width = to.height = 1;
        resample_collect_layers(hc.c);
        Rect d, src;
        i64 total = 0;
        resample_prepare(hc.c, &to, &hc.c->format, &hc.c->resample_geometry, &total, &d, &src);
        resample_workers_prepare(hc.c, &src, RESAMPLE_LANCZOS3);
        const ResampleWorkers* w = hc.c->resample_workers;
        ASSERT_GE(w->count, 1);
        for (i32 i = 0; i < w->count; i++) {
            EXPECT_EQ(w->contexts[i].block_count, resample_column_blocks_max) << i;
            EXPECT_NE(w->contexts[i].partial, nullptr) << i;
        }
        resample_release(hc.c);
    }
    struct Case {
        i32 w, h, nw, nh;
        u32 mode;
    };
    const Case cases[] = {
        {300, 20, 30, 15, RESAMPLE_LANCZOS3}, // reduction 10 through the tables
        {640, 9, 7, 20, RESAMPLE_BILINEAR},   // reduction 91 across, enlarged down
        {500, 40, 6, 4, RESAMPLE_LANCZOS2},   // reductions of 83 and 10: direct formulas
        {260, 33, 11, 3, RESAMPLE_BICUBIC},   // footprints that start inside a tile column
    };
    auto run = [&](i32 room) {
        ColumnBlocksMax max(room);
        std::vector<u64> all;
        for (u32 fmt : {PF_FORMAT_COLOR16X4, PF_FORMAT_DUAL16X2, PF_FORMAT_MONO16})
            for (const Case& k : cases) {
                Subject s(k.w, k.h, fmt);
                std::mt19937_64 rng(k.w + fmt);
                for (i32 y = 0; y < k.h; y += 2)
                    for (i32 x = 0; x < k.w; x += 3)
                        EXPECT_EQ(layer_fill_rect(s.layer(), x, y, x + 3, y + 2, random_pixel(rng, fmt)), 0);
                resize(s.hc.c, k.nw, k.nh, k.mode);
                const std::vector<u64> px = pixels(s.layer(), {0, 0, k.nw, k.nh});
                all.insert(all.end(), px.begin(), px.end());
            }
        return all;
    };
    ops_same_with_workers([&] {
        const std::vector<u64> whole = run(1 << 20);
        for (i32 room : {1, 2, 3}) EXPECT_TRUE(run(room) == whole) << room << " column buffers";
        return whole;
    });
}

// Memory for the workers' column buffers runs out once the layers' content
// has moved into their kept copies: the run aborts, and releasing it (twice,
// as the operation's end may) and cancelling the step give the old pixels
// back; aborting again and again keeps no memory.
TEST_F(Resample, AbortedRunLeavesNothingBehind)
{
    // Guard-page blocks take another path through the allocator, where the
    // limit set below does not stop the run before its column buffers.
    if (mem_guard_enabled()) GTEST_SKIP() << "needs the pools of an ordinary run";
    // Every column of a footprint in a buffer of its own, as many as the
    // reduction asks for.
    ColumnBlocksMax unbounded(1 << 20);
    HistCanvas hc(6000, 40);
    Layer* l = hc.layer;
    std::mt19937_64 rng(3);
    for (i32 x = 0; x < 6000; x += 150) ASSERT_EQ(layer_fill_rect(l, x, (x / 150) % 30, x + 90, 40, random_pixel(rng, 0)), 0);
    const Rect all = {0, 0, 6000, 40};
    const std::vector<u64> before = pixels(l, all);
    const CanvasFormat old = hc.c->format;
    CanvasFormat f = old;
    f.width = 1;
    u64 settled = 0;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        history_begin_session(hc.c, 7, 0);
        ASSERT_EQ(canvas_apply_format(hc.c, &f, false), 0);
        // About 7 MB of column buffers for one worker: no further memory
        // is mapped, and the pools give back what earlier work left free.
        mem_pools_trim();
        mem_trim_chunks(0x7FFFFFFF);
        MemStats st;
        mem_stats(&st);
        mem_limits_set(st.mapped, st.moderated_limit);
        bool aborted = false;
        try {
            canvas_resample(hc.c, &old, RESAMPLE_LANCZOS3);
        } catch (const ErrAbort&) {
            aborted = true;
        }
        mem_limits_set(st.normal_limit, st.moderated_limit);
        ASSERT_TRUE(aborted);
        EXPECT_TRUE(pixels(l, all) != before) << "the content had moved to the kept copies";
        resample_release(hc.c);
        resample_release(hc.c);
        EXPECT_EQ(hc.c->resample_workers, nullptr);
        EXPECT_EQ(l->resample_kernel, 0);
        history_cancel_session(hc.c);
        ASSERT_EQ(canvas_apply_format(hc.c, &old, false), 0);
        EXPECT_TRUE(pixels(l, all) == before);
        EXPECT_TRUE(histtest_counts_hold(hc.c, l));
        mem_pools_trim();
        mem_trim_chunks(0x7FFFFFFF);
        MemStats after;
        mem_stats(&after);
        if (round == 0) settled = after.mapped;
        else EXPECT_LE(after.mapped, settled) << "an aborted run kept memory";
    }
    // And the same change with memory goes through.
    resize(hc.c, 1, 40, RESAMPLE_LANCZOS3);
    EXPECT_NE(tilegrid_read_pixel(l->levels[0], 0, 39), 0u);
}

// Source positions beyond 4096 pixels (past 2^24 in 1/4096 pixel, where the
// engine's ceil no longer rounds up) follow the model, and content left of
// and above the canvas and a far one-axis reduction (direct formulas) give
// the same pixels with 1, 2, 3 and 8 workers.
TEST_F(Resample, FarColumnsAndNegativeTilesWithAnyWorkerCount)
{
    for (u32 mode : {RESAMPLE_BILINEAR, RESAMPLE_LANCZOS3}) {
        SCOPED_TRACE(kModeNames[mode]);
        Subject s(5000, 3, PF_FORMAT_COLOR16X4);
        Layer* l = s.layer();
        std::mt19937_64 rng(mode);
        for (i32 x = 3900; x < 5000; x++)
            for (i32 y = 0; y < 3; y++) ASSERT_EQ(layer_fill_rect(l, x, y, x + 1, y + 1, random_pixel(rng, 0)), 0);
        const std::vector<u64> before = pixels(l, {0, 0, 5000, 3});
        resize(s.hc.c, 1703, 5, mode);
        Model m{&before, 5000, 3, PF_FORMAT_COLOR16X4, mode, 1703 / 5000.0, 5 / 3.0};
        resample_filter_table(mode, &m.support, m.table);
        u32 wrong = 0;
        for (i32 y = 0; y < 5; y++)
            for (i32 x = 1300; x < 1703; x++) wrong += !within_one(tilegrid_read_pixel(l->levels[0], x, y), m.at(x, y));
        EXPECT_EQ(wrong, 0u);
    }
    ops_same_with_workers([] {
        std::vector<u64> all;
        for (const auto& [mode, nw, nh] : {std::tuple<u32, i32, i32>{RESAMPLE_LANCZOS3, 37, 23},
                                           {RESAMPLE_BILINEAR, 3, 130}, {RESAMPLE_NEAREST, 70, 9}}) {
            Subject s(200, 100, PF_FORMAT_COLOR16X4);
            Layer* l = s.layer();
            const Rect source = {-130, -90, 200, 100};
            EXPECT_EQ(layer_fit_grid(s.hc.c, l, &source), 0);
            std::mt19937_64 rng(mode);
            for (i32 y = -90; y < 100; y += 7)
                for (i32 x = -130; x < 200; x += 5)
                    EXPECT_EQ(layer_fill_rect(l, x, y, x + 4, y + 6, random_pixel(rng, 0)), 0);
            resize(s.hc.c, nw, nh, mode);
            const std::vector<u64> px = pixels(l, {-130 * nw / 200 - 2, -90 * nh / 100 - 2, nw, nh});
            all.insert(all.end(), px.begin(), px.end());
        }
        return all;
    });
}
