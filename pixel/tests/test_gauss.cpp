// Recursive Gaussian kernels against plain scalar loops in the set's
// precision, the output steps, the coefficients, and a whole blur driven over
// a 512 x 512 image compared with a true Gaussian.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pixel/gauss.h"
#include "pixel/tests/support/pixtest.h"

namespace {

// Layout of one format and set: channels C, lanes per group L (doubles for
// the colour double set count as 4 lanes in one 32-byte group vector).
struct Layout {
    int fmt;   // 0 colour, 1 grey, 2 one-channel
    bool dbl;
    int C, L;
    int groups() const { return 32 * C / L; }
    int stride() const { return fmt == 0 && dbl ? 128 : 64; }
    int elem() const { return dbl ? 8 : 4; }
};

const Layout kLayouts[6] = {{0, false, 4, 4}, {0, true, 4, 4}, {1, false, 2, 4},
                            {1, true, 2, 2},  {2, false, 1, 4}, {2, true, 1, 2}};

struct Kernels {
    GaussKernel vc, vc_solid, va, hc, ha, ha_opaque;
};
const Kernels kKernels[6] = {
    {gauss_color16x4_vc_f, gauss_color16x4_vc_solid_f, gauss_color16x4_va_f, gauss_color16x4_hc_f, gauss_color16x4_ha_f, gauss_color16x4_ha_opaque_f},
    {gauss_color16x4_vc_d, gauss_color16x4_vc_solid_d, gauss_color16x4_va_d, gauss_color16x4_hc_d, gauss_color16x4_ha_d, gauss_color16x4_ha_opaque_d},
    {gauss_dual16x2_vc_f, gauss_dual16x2_vc_solid_f, gauss_dual16x2_va_f, gauss_dual16x2_hc_f, gauss_dual16x2_ha_f, gauss_dual16x2_ha_opaque_f},
    {gauss_dual16x2_vc_d, gauss_dual16x2_vc_solid_d, gauss_dual16x2_va_d, gauss_dual16x2_hc_d, gauss_dual16x2_ha_d, gauss_dual16x2_ha_opaque_d},
    {gauss_mono16_vc_f, gauss_mono16_vc_solid_f, gauss_mono16_va_f, gauss_mono16_hc_f, gauss_mono16_ha_f, nullptr},
    {gauss_mono16_vc_d, gauss_mono16_vc_solid_d, gauss_mono16_va_d, gauss_mono16_hc_d, gauss_mono16_ha_d, nullptr},
};

// Element e (lane) of a group vector at index i of a buffer of group vectors.
template <class T> T& at(void* buf, const Layout& lo, int g, int i, int lane)
{
    return static_cast<T*>(buf)[(g * 32 + i) * lo.L + lane];
}
template <class T> T& st_at(void* st, const Layout& lo, int g, int k, int lane)
{
    return *reinterpret_cast<T*>(static_cast<u8*>(st) + g * lo.stride() + (k * lo.L + lane) * lo.elem());
}

// The plain recursion of one lane in precision T.
template <class T> struct Lane {
    T c[4], y1, y2, y3;
    T step(T x)
    {
        T y = ((x * c[0] + y1 * c[1]) + y2 * c[2]) + y3 * c[3];
        y3 = y2, y2 = y1, y1 = y;
        return y;
    }
};

float plane_value(float y) { return std::fmin(std::fmax(y, 0.0f), 16384.0f); }
i32 out_value(float y)
{
    float a = y > 0.0f ? y : 0.0f;
    float m = 64.0f - a;
    float b = a - (m > 0.0f ? m : 0.0f);
    b = b > 0.0f ? b : 0.0f;
    return (i32)std::nearbyint(b < 16384.0f ? b : 16384.0f);
}

// Reference of one role: role 0 vc, 1 vc_solid, 2 va, 3 hc, 4 ha, 5 ha_opaque.
template <class T>
void ref_pass(const Layout& lo, int role, void* dst, const void* src, void* st, const T* coef, int s, int n)
{
    const int C = lo.C, L = lo.L;
    for (int g = 0; g < lo.groups(); g++) {
        Lane<T> ln[4];
        for (int l = 0; l < L; l++) {
            for (int k = 0; k < 4; k++) ln[l].c[k] = coef[k];
            ln[l].y1 = st_at<T>(st, lo, g, 0, l);
            ln[l].y2 = st_at<T>(st, lo, g, 1, l);
            ln[l].y3 = st_at<T>(st, lo, g, 2, l);
        }
        for (int step = 0; step < n; step++) {
            const int i = role <= 1 || role == 3 ? s + step : s - step;
            T y[4];
            for (int l = 0; l < L; l++) {
                const int px = g * (L / C) + l / C, ch = l % C; // vertical: pixel column; horizontal: row
                T x;
                if (role == 0) x = (T) static_cast<const u16*>(src)[(i * 32 + px) * C + ch];
                else if (role == 1) x = (T) static_cast<const u16*>(src)[C == 1 ? 0 : ch];
                else if (role == 3) x = (T) static_cast<const float*>(src)[(px * 32 + i) * C + ch];
                else x = at<T>(const_cast<void*>(src), lo, g, i, l);
                y[l] = ln[l].step(x);
                if (role <= 1 || role == 3) at<T>(dst, lo, g, i, l) = y[l];
            }
            if (role == 2) { // plane: clamp, cap colour at the pixel's alpha
                for (int l = 0; l < L; l++) {
                    const int px = g * (L / C) + l / C, ch = l % C;
                    float v = plane_value((float)y[l]);
                    if (C > 1) v = std::fmin(v, plane_value((float)y[(l / C) * C + C - 1]));
                    static_cast<float*>(dst)[(i * 32 + px) * C + ch] = v;
                }
            } else if (role >= 4) {
                for (int l = 0; l < L; l++) {
                    const int row = g * (L / C) + l / C, ch = l % C;
                    const float a = (float)y[(l / C) * C + C - 1];
                    const float f = (float)y[l];
                    i32 v;
                    if (role == 4) {
                        v = out_value(f);
                        if (C > 1 && ch < C - 1) v = std::min(v, out_value(a));
                    } else {
                        float fl = ch == C - 1 ? 0x1p-23f : 0.0f;
                        float yy = f > fl ? f : fl, aa = a > 0x1p-23f ? a : 0x1p-23f;
                        float q = (yy / aa) * 16384.0f;
                        v = (i32)std::nearbyint(q < 16384.0f ? q : 16384.0f);
                    }
                    static_cast<u16*>(dst)[(row * 32 + i) * C + ch] = (u16)v;
                }
            }
        }
        for (int l = 0; l < L; l++) {
            st_at<T>(st, lo, g, 0, l) = ln[l].y1;
            st_at<T>(st, lo, g, 1, l) = ln[l].y2;
            st_at<T>(st, lo, g, 2, l) = ln[l].y3;
        }
    }
}

void random_coef(PixRng& rng, double c[4])
{
    double k[4];
    gauss_recursive_coefficients(0.5 + (rng.below(4000) / 100.0), k);
    for (int i = 0; i < 4; i++) c[i] = k[i];
}

const char* kRoleNames[6] = {"vc", "vc_solid", "va", "hc", "ha", "ha_opaque"};

} // namespace

// Every kernel equals the plain loop in its precision bit for bit: buffers
// written, states left, on random inputs, states and ranges.
TEST(Gauss, KernelsMatchPlainLoops)
{
    PixRng rng(0x6A055);
    for (int li = 0; li < 6; li++) {
        const Layout& lo = kLayouts[li];
        for (int role = 0; role < 6; role++) {
            GaussKernel k = (&kKernels[li].vc)[role];
            if (!k) continue;
            for (int round = 0; round < 12; round++) {
                PixBuf tile(8192), buf(32768), plane(16384), dst(32768), want(32768), st(4096), st_want(4096);
                pixtest_random_pixels(tile.p, 1024, rng, lo.fmt);
                double cd[4];
                random_coef(rng, cd);
                alignas(16) float cf[4][4];
                alignas(16) double cdd[4][2];
                for (int i = 0; i < 4; i++) {
                    for (int j = 0; j < 4; j++) cf[i][j] = (float)cd[i];
                    cdd[i][0] = cdd[i][1] = cd[i];
                }
                const void* coef = lo.dbl ? (const void*)cdd : (const void*)cf;
                // Inputs of the buffer-reading roles: values around the pixel range,
                // with some negatives and some above 16384.
                for (int i = 0; i < 32768 / lo.elem(); i++) {
                    double v = (double)rng.below(20000) - 1500.0 + rng.below(1000) / 1000.0;
                    if (lo.dbl) buf.as<double>()[i] = v; else buf.as<float>()[i] = (float)v;
                }
                for (int i = 0; i < 4096; i++) plane.as<float>()[i] = (float)rng.below(16385) + (rng.below(8) ? 0.25f : 0.0f);
                for (int i = 0; i < 4096 / lo.elem(); i++) {
                    double v = (double)rng.below(16384);
                    if (lo.dbl) st.as<double>()[i] = v; else st.as<float>()[i] = (float)v;
                }
                memcpy(st_want.p, st.p, 4096);
                const bool down = role == 2 || role >= 4;
                const int n = 1 + (int)rng.below(32);
                const int s = down ? n - 1 + (int)rng.below(33 - n) : (int)rng.below(33 - n);
                const void* src = role == 0 ? tile.p : role == 1 ? tile.p : role == 3 ? plane.p : buf.p;
                memset(dst.p, 0xCD, 32768);
                memset(want.p, 0xCD, 32768);
                k(dst.p, src, st.p, coef, s, n);
                const float cfk[4] = {(float)cd[0], (float)cd[1], (float)cd[2], (float)cd[3]};
                if (lo.dbl) ref_pass<double>(lo, role, want.p, src, st_want.p, cd, s, n);
                else ref_pass<float>(lo, role, want.p, src, st_want.p, cfk, s, n);
                std::string what = "layout " + std::to_string(li) + " " + kRoleNames[role] + " s " + std::to_string(s) +
                                   " n " + std::to_string(n);
                ASSERT_EQ(memcmp(st.p, st_want.p, 4096), 0) << what << ": state";
                ASSERT_EQ(memcmp(dst.p, want.p, 32768), 0) << what << ": output";
            }
        }
    }
}

namespace {

// Runs one output kernel with c0 = 1 over a row buffer holding `vals` for
// pixel column 0 of the first row group; returns the stored pixel (row 0, col 0).
std::vector<u16> output_of(int li, int role, const std::vector<double>& vals)
{
    const Layout& lo = kLayouts[li];
    PixBuf buf(32768), dst(8192), st(4096);
    alignas(16) float cf[4][4] = {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    alignas(16) double cdd[4][2] = {{1, 1}, {0, 0}, {0, 0}, {0, 0}};
    for (int l = 0; l < lo.C; l++) {
        if (lo.dbl) at<double>(buf.p, lo, 0, 0, l) = vals[l];
        else at<float>(buf.p, lo, 0, 0, l) = (float)vals[l];
    }
    (&kKernels[li].vc)[role](dst.p, buf.p, st.p, lo.dbl ? (const void*)cdd : (const void*)cf, 0, 1);
    return std::vector<u16>(dst.as<u16>(), dst.as<u16>() + lo.C);
}

std::string str(const std::vector<u16>& v)
{
    std::string s;
    for (u16 x : v) s += std::to_string(x) + " ";
    return s;
}

} // namespace

// With c0 = 1 the passes copy; the output step cuts faint values and caps.
TEST(Gauss, OutputSteps)
{
    for (int li : {4, 5}) {
        EXPECT_EQ(output_of(li, 4, {31})[0], 0);
        EXPECT_EQ(output_of(li, 4, {40})[0], 16);
        EXPECT_EQ(output_of(li, 4, {64})[0], 64);
        EXPECT_EQ(output_of(li, 4, {20000})[0], 16384);
        EXPECT_EQ(output_of(li, 4, {-5})[0], 0);
    }
    for (int li : {0, 1}) {
        // green above alpha is stored as alpha
        EXPECT_EQ(str(output_of(li, 4, {100, 9000, 50, 8000})), str({100, 8000, 36, 8000}));
        EXPECT_EQ(str(output_of(li, 5, {4096, 2048, 0, 8192})), str({8192, 4096, 0, 16384}));
        EXPECT_EQ(str(output_of(li, 5, {0, 0, 0, 0})), str({0, 0, 0, 16384}));
        EXPECT_EQ(str(output_of(li, 5, {0, 3, 0, 0})), str({0, 16384, 0, 16384}));
    }
    for (int li : {2, 3}) {
        EXPECT_EQ(str(output_of(li, 4, {9000, 8000})), str({8000, 8000}));
        EXPECT_EQ(str(output_of(li, 5, {2048, 8192})), str({4096, 16384}));
    }
}

// The coefficients keep a unit gain and give the asked variance: the impulse
// response of the causal and anti-causal cascade has variance sigma^2.
TEST(Gauss, CoefficientsGiveTheVariance)
{
    for (double sigma : {1.0, 2.0, 3.0, 8.0, 12.0, 32.0}) {
        double k[4];
        gauss_recursive_coefficients(sigma, k);
        EXPECT_NEAR(k[0] + k[1] + k[2] + k[3], 1.0, 1e-12);
        const int n = (int)(sigma * 40) + 200, mid = n / 2;
        std::vector<double> x(n, 0.0), y(n), z(n);
        x[mid] = 1.0;
        double y1 = 0, y2 = 0, y3 = 0;
        for (int i = 0; i < n; i++) {
            y[i] = ((x[i] * k[0] + y1 * k[1]) + y2 * k[2]) + y3 * k[3];
            y3 = y2, y2 = y1, y1 = y[i];
        }
        y1 = y2 = y3 = 0;
        for (int i = n - 1; i >= 0; i--) {
            z[i] = ((y[i] * k[0] + y1 * k[1]) + y2 * k[2]) + y3 * k[3];
            y3 = y2, y2 = y1, y1 = z[i];
        }
        double sum = 0, mean = 0, var = 0;
        for (int i = 0; i < n; i++) sum += z[i], mean += z[i] * i;
        mean /= sum;
        for (int i = 0; i < n; i++) var += z[i] * (i - mean) * (i - mean);
        var /= sum;
        EXPECT_NEAR(sum, 1.0, 1e-9) << sigma;
        EXPECT_NEAR(std::sqrt(var), sigma, sigma * 0.01) << sigma;
    }
}

TEST(Gauss, SetupChoosesLevelsAndKernels)
{
    GaussSetup gs;
    gauss_blur_setup(&gs, 1000.0, 0, 0);
    EXPECT_EQ(gs.start_level, 5u);
    EXPECT_EQ(gs.level[0].kernels.vc, &gauss_color16x4_vc_d);
    EXPECT_EQ(gs.level[5].sigma, 1000.0 / 32);
    EXPECT_EQ(gs.level[5].margin, 94u);
    gauss_blur_setup(&gs, 1000.0, 0, 0x10);
    EXPECT_EQ(gs.start_level, 3u);
    EXPECT_EQ(gs.level[0].kernels.ha, &gauss_color16x4_ha_opaque_d);
    gauss_blur_setup(&gs, 12.0, 1, 0x01);
    EXPECT_EQ(gs.start_level, 1u); // floor(log2 12) - 2
    EXPECT_EQ(gs.level[0].kernels.vc, &gauss_dual16x2_vc_d);
    EXPECT_EQ(gs.level[0].kernels.ha, &gauss_dual16x2_ha_opaque_d);
    EXPECT_EQ(gs.level[1].kernels.vc, &gauss_dual16x2_vc_f); // sigma 6: single
    EXPECT_EQ(gs.level[1].kernels.ha, &gauss_dual16x2_ha_opaque_f);
    gauss_blur_setup(&gs, 3.0, 2, 0x11); // one channel: no opaque output
    EXPECT_EQ(gs.opaque, 0u);
    EXPECT_EQ(gs.start_level, 0u);
    EXPECT_EQ(gs.level[0].kernels.ha, &gauss_mono16_ha_f);
    EXPECT_EQ(gs.level[0].coef.f[1][2], (float)gs.level[0].coef.d[1][1]);
    gauss_blur_setup(&gs, std::nan(""), 0, 0);
    EXPECT_EQ(gs.level[0].kernels.vc, &gauss_color16x4_vc_d);
}

namespace {

// Blurs a TW x TH grid of colour tiles (zero beyond the image) through the
// four passes of one level, states carried from tile to tile.
void blur_tiles(std::vector<PixBuf*>& tiles, int TW, int TH, const GaussLevel& lv)
{
    const void* coef = lv.use_double ? (const void*)lv.coef.d : (const void*)lv.coef.f;
    const GaussKernelSet& k = lv.kernels;
    std::vector<PixBuf*> planes, bufs;
    for (int i = 0; i < TW * TH; i++) planes.push_back(new PixBuf(16384));
    for (int i = 0; i < 32; i++) bufs.push_back(new PixBuf(32768));
    PixBuf st(32 * 128);
    for (int tx = 0; tx < TW; tx++) {
        memset(st.p, 0, st.size);
        for (int ty = 0; ty < TH; ty++) k.vc(bufs[ty]->p, tiles[ty * TW + tx]->p, st.p, coef, 0, 32);
        memset(st.p, 0, st.size);
        for (int ty = TH - 1; ty >= 0; ty--) k.va(planes[ty * TW + tx]->p, bufs[ty]->p, st.p, coef, 31, 32);
    }
    for (int ty = 0; ty < TH; ty++) {
        memset(st.p, 0, st.size);
        for (int tx = 0; tx < TW; tx++) k.hc(bufs[tx]->p, planes[ty * TW + tx]->p, st.p, coef, 0, 32);
        memset(st.p, 0, st.size);
        for (int tx = TW - 1; tx >= 0; tx--) k.ha(tiles[ty * TW + tx]->p, bufs[tx]->p, st.p, coef, 31, 32);
    }
    for (PixBuf* b : planes) delete b;
    for (PixBuf* b : bufs) delete b;
}

} // namespace

// A driven blur of a 512 x 512 colour image at sigma 3 (single set) and 12
// (double set) against a separable convolution with a true Gaussian in double
// precision. Content lies well inside the image so the zero border is exact.
TEST(Gauss, DrivenBlurIsCloseToTrueGaussian)
{
    const int N = 512, T = N / 32;
    for (double sigma : {3.0, 12.0}) {
        std::vector<double> img((size_t)N * N * 4, 0.0);
        auto put = [&](int x, int y, double b, double g, double r, double a) {
            double* p = &img[((size_t)y * N + x) * 4];
            p[0] = b, p[1] = g, p[2] = r, p[3] = a;
        };
        for (int y = 160; y < 352; y++)
            for (int x = 160; x < 352; x++) {
                if (x < 256 && y < 256) put(x, y, 0, 0, 16384, 16384);            // opaque red
                else if (x >= 256 && y < 256) put(x, y, 4000, 8000, 0, 8192);     // half-transparent
                else if (x < 256) put(x, y, 16384, 16384, 16384, 16384);          // white
                else if (((x / 8) + (y / 8)) % 2) put(x, y, 0, 0, 0, 16384);     // black checks
            }
        std::vector<PixBuf*> tiles;
        for (int ty = 0; ty < T; ty++)
            for (int tx = 0; tx < T; tx++) {
                PixBuf* b = new PixBuf(8192);
                for (int y = 0; y < 32; y++)
                    for (int x = 0; x < 32; x++)
                        for (int c = 0; c < 4; c++)
                            b->as<u16>()[(y * 32 + x) * 4 + c] = (u16)img[(((size_t)ty * 32 + y) * N + tx * 32 + x) * 4 + c];
                tiles.push_back(b);
            }
        GaussSetup gs;
        gauss_blur_setup(&gs, sigma, 0, 0);
        EXPECT_EQ(gs.level[0].use_double, sigma >= 8 ? 1u : 0u);
        blur_tiles(tiles, T, T, gs.level[0]);
        // True Gaussian, separable, kernel to 6 sigma.
        const int R = (int)std::ceil(6 * sigma);
        std::vector<double> w(2 * R + 1);
        double ws = 0;
        for (int i = -R; i <= R; i++) ws += w[i + R] = std::exp(-(double)i * i / (2 * sigma * sigma));
        for (double& v : w) v /= ws;
        std::vector<double> tmp(img.size(), 0.0), ref(img.size(), 0.0);
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++)
                for (int c = 0; c < 4; c++) {
                    double acc = 0;
                    for (int i = -R; i <= R; i++)
                        if (y + i >= 0 && y + i < N) acc += w[i + R] * img[(((size_t)y + i) * N + x) * 4 + c];
                    tmp[((size_t)y * N + x) * 4 + c] = acc;
                }
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++)
                for (int c = 0; c < 4; c++) {
                    double acc = 0;
                    for (int i = -R; i <= R; i++)
                        if (x + i >= 0 && x + i < N) acc += w[i + R] * tmp[((size_t)y * N + x + i) * 4 + c];
                    ref[((size_t)y * N + x) * 4 + c] = acc;
                }
        double max_err = 0, max_err_bright = 0, sq = 0;
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++)
                for (int c = 0; c < 4; c++) {
                    int ty = y / 32, tx = x / 32;
                    double got = tiles[ty * T + tx]->as<u16>()[((y % 32) * 32 + x % 32) * 4 + c];
                    double want = ref[((size_t)y * N + x) * 4 + c];
                    double e = std::fabs(got - want);
                    max_err = std::max(max_err, e);
                    if (want >= 64) max_err_bright = std::max(max_err_bright, e);
                    sq += e * e;
                }
        double rms = std::sqrt(sq / (N * N * 4.0));
        printf("sigma %.0f: max error %.1f (values >= 64: %.1f), rms %.3f, in units of 1/16384\n", sigma, max_err,
               max_err_bright, rms);
        // The third-order recursion approximates the Gaussian to a fraction of
        // a percent (about 0.3% of a step in one dimension); below 64 the output
        // step's dead zone adds up to 32 units by design.
        EXPECT_LT(max_err, 16384 * 0.01) << sigma;
        EXPECT_LT(rms, 16384 * 0.001) << sigma;
        for (PixBuf* b : tiles) delete b;
    }
}

// With c0 = 1 and c1 = c2 = c3 = 0 the three inner passes copy their input
// (the plane clamped), for single rows and columns as well (n = 1).
TEST(Gauss, IdentityCoefficientsCopy)
{
    PixRng rng(21);
    alignas(16) float cf[4][4] = {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    alignas(16) double cdd[4][2] = {{1, 1}, {0, 0}, {0, 0}, {0, 0}};
    for (int li = 0; li < 6; li++) {
        const Layout& lo = kLayouts[li];
        const void* coef = lo.dbl ? (const void*)cdd : (const void*)cf;
        PixBuf tile(8192), col(32768), plane(16384), row(32768), st(4096);
        pixtest_random_pixels(tile.p, 1024, rng, lo.fmt);
        for (int n : {32, 1}) {
            const int s = n == 1 ? 17 : 0;
            kKernels[li].vc(col.p, tile.p, st.p, coef, s, n);
            kKernels[li].va(plane.p, col.p, st.p, coef, s + n - 1, n);
            kKernels[li].hc(row.p, plane.p, st.p, coef, s, n);
            for (int g = 0; g < lo.groups(); g++)
                for (int i = s; i < s + n; i++)
                    for (int l = 0; l < lo.L; l++) {
                        const int px = g * (lo.L / lo.C) + l / lo.C, ch = l % lo.C;
                        const u16 v = tile.as<u16>()[(i * 32 + px) * lo.C + ch];
                        const double c = lo.dbl ? at<double>(col.p, lo, g, i, l) : at<float>(col.p, lo, g, i, l);
                        ASSERT_EQ(c, (double)v) << li << " column buffer";
                        ASSERT_EQ(plane.as<float>()[(i * 32 + px) * lo.C + ch], (float)v) << li << " plane";
                    }
            // the row pass reads rows s..s+n-1 of every group's columns
            for (int g = 0; g < lo.groups(); g++)
                for (int i = s; i < s + n; i++)
                    for (int l = 0; l < lo.L; l++) {
                        const int r = g * (lo.L / lo.C) + l / lo.C, ch = l % lo.C;
                        const double c = lo.dbl ? at<double>(row.p, lo, g, i, l) : at<float>(row.p, lo, g, i, l);
                        ASSERT_EQ(c, (double)plane.as<float>()[(r * 32 + i) * lo.C + ch]) << li << " row buffer";
                    }
            // the state holds the last three outputs: y1 is the last one
            const double y1 = lo.dbl ? st_at<double>(st.p, lo, 0, 0, 0) : st_at<float>(st.p, lo, 0, 0, 0);
            ASSERT_EQ(y1, lo.dbl ? at<double>(row.p, lo, 0, s + n - 1, 0) : at<float>(row.p, lo, 0, s + n - 1, 0));
        }
    }
}

namespace {

struct WideSet {
    const char* name;
    bool (*usable)();
    GaussKernel vc, vc_solid, va, hc, ha, ha_opaque;
};
const WideSet kWideSets[2] = {
    {"avx2", gauss_wide_usable, gauss_color16x4_vc_f_avx2, gauss_color16x4_vc_solid_f_avx2, gauss_color16x4_va_f_avx2,
     gauss_color16x4_hc_f_avx2, gauss_color16x4_ha_f_avx2, gauss_color16x4_ha_opaque_f_avx2},
    {"avx512", gauss_wide512_usable, gauss_color16x4_vc_f_avx512, gauss_color16x4_vc_solid_f_avx512,
     gauss_color16x4_va_f_avx512, gauss_color16x4_hc_f_avx512, gauss_color16x4_ha_f_avx512,
     gauss_color16x4_ha_opaque_f_avx512},
};

// Random pieces [s, s + n) covering 0..31 in order.
std::vector<std::pair<int, int>> random_pieces(PixRng& rng)
{
    std::vector<std::pair<int, int>> out;
    for (int s = 0; s < 32;) {
        int n = rng.below(3) == 0 ? 32 - s : 1 + (int)rng.below(32 - s);
        out.push_back({s, n});
        s += n;
    }
    return out;
}

// The four passes over a TW x TH grid of colour tiles with one set, each tile
// line run in the given pieces (the state carried between them); tiles marked
// solid are read through the solid kernel from their first pixel. Leaves the
// planes and the output tiles.
void blur_in_pieces(const GaussKernel k[6], bool opaque, const void* coef, const std::vector<PixBuf*>& in,
                    const std::vector<bool>& solid, int TW, int TH, const std::vector<std::pair<int, int>>& pieces,
                    std::vector<PixBuf*>& planes, std::vector<PixBuf*>& out)
{
    const GaussKernel vc = k[0], vc_solid = k[1], va = k[2], hc = k[3], ha = opaque ? k[5] : k[4];
    std::vector<PixBuf*> bufs;
    for (int i = 0; i < 4; i++) bufs.push_back(new PixBuf(32768));
    PixBuf st(GAUSS_STATE_BYTES);
    for (int tx = 0; tx < TW; tx++) {
        memset(st.p, 0, st.size);
        for (int ty = 0; ty < TH; ty++)
            for (auto [s, n] : pieces) (solid[ty * TW + tx] ? vc_solid : vc)(bufs[ty]->p, in[ty * TW + tx]->p, st.p, coef, s, n);
        memset(st.p, 0, st.size);
        for (int ty = TH - 1; ty >= 0; ty--)
            for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
                va(planes[ty * TW + tx]->p, bufs[ty]->p, st.p, coef, it->first + it->second - 1, it->second);
    }
    for (int ty = 0; ty < TH; ty++) {
        memset(st.p, 0, st.size);
        for (int tx = 0; tx < TW; tx++)
            for (auto [s, n] : pieces) hc(bufs[tx]->p, planes[ty * TW + tx]->p, st.p, coef, s, n);
        memset(st.p, 0, st.size);
        for (int tx = TW - 1; tx >= 0; tx--)
            for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
                ha(out[ty * TW + tx]->p, bufs[tx]->p, st.p, coef, it->first + it->second - 1, it->second);
    }
    for (PixBuf* b : bufs) delete b;
}

} // namespace

// The wide-register sets give the planes and tiles of the 16-byte set bit for
// bit: random and solid tiles, lines run whole and in random pieces, plain and
// opaque output, with Gaussian coefficients and with ones that overshoot far
// beyond the pixel range (so every clamp, cap and dead zone is crossed).
TEST(Gauss, WideSetsMatchTheNarrowSet)
{
    const GaussKernel narrow[6] = {gauss_color16x4_vc_f, gauss_color16x4_vc_solid_f, gauss_color16x4_va_f,
                                   gauss_color16x4_hc_f, gauss_color16x4_ha_f, gauss_color16x4_ha_opaque_f};
    int ran = 0;
    for (const WideSet& w : kWideSets) {
        if (!w.usable()) continue;
        ran++;
        PixRng rng(0x3D1DE);
        const int TW = 3, TH = 2;
        for (int round = 0; round < 16; round++) {
            double cd[4];
            if (round % 4 == 3) { // rings: a gain above one and alternating feedback
                const double wild[4] = {1.9, 0.7, -0.55, 0.35};
                for (int i = 0; i < 4; i++) cd[i] = wild[i];
            } else {
                random_coef(rng, cd);
            }
            alignas(16) float cf[4][4];
            for (int i = 0; i < 4; i++)
                for (int j = 0; j < 4; j++) cf[i][j] = (float)cd[i];
            std::vector<PixBuf*> in, planes[2], out[2];
            std::vector<bool> solid;
            for (int i = 0; i < TW * TH; i++) {
                in.push_back(new PixBuf(8192));
                pixtest_random_pixels(in.back()->p, 1024, rng, 0);
                solid.push_back(rng.below(5) == 0);
                for (int v = 0; v < 2; v++) {
                    planes[v].push_back(new PixBuf(16384));
                    out[v].push_back(new PixBuf(8192));
                }
            }
            const auto pieces = round % 2 ? random_pieces(rng) : std::vector<std::pair<int, int>>{{0, 32}};
            const bool opaque = round % 3 == 1;
            blur_in_pieces(narrow, opaque, cf, in, solid, TW, TH, pieces, planes[0], out[0]);
            blur_in_pieces(&w.vc, opaque, cf, in, solid, TW, TH, pieces, planes[1], out[1]);
            for (int i = 0; i < TW * TH; i++) {
                const std::string what = std::string(w.name) + " round " + std::to_string(round) + " tile " + std::to_string(i);
                ASSERT_EQ(memcmp(planes[0][i]->p, planes[1][i]->p, 16384), 0) << what << ": plane";
                ASSERT_TRUE(pixtest_compare(out[1][i]->p, out[0][i]->p, 1024, 8)) << what << ": output";
            }
            for (auto* v : {&in, &planes[0], &planes[1], &out[0], &out[1]})
                for (PixBuf* b : *v) delete b;
        }
    }
    if (!ran) GTEST_SKIP() << "no wide registers on this processor";
}

// The blur's set-up takes the widest colour single-precision set the
// processor runs, with its opaque output.
TEST(Gauss, SetupTakesTheWidestColourSet)
{
    GaussSetup gs;
    gauss_blur_setup(&gs, 2.0, 0, GAUSS_OPTION_OPAQUE);
    const GaussKernelSet& k = gs.level[0].kernels;
    if (gauss_wide512_usable()) {
        EXPECT_EQ(k.vc, &gauss_color16x4_vc_f_avx512);
        EXPECT_EQ(k.ha, &gauss_color16x4_ha_opaque_f_avx512);
    } else if (gauss_wide_usable()) {
        EXPECT_EQ(k.vc, &gauss_color16x4_vc_f_avx2);
        EXPECT_EQ(k.ha, &gauss_color16x4_ha_opaque_f_avx2);
    } else {
        EXPECT_EQ(k.vc, &gauss_color16x4_vc_f);
        EXPECT_EQ(k.ha, &gauss_color16x4_ha_opaque_f);
    }
    EXPECT_EQ(gs.level[3].kernels.vc, gs.level[0].kernels.vc); // sigma 0.25: single still
}
