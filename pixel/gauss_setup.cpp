// Set-up of the recursive Gaussian: coefficients per level and the kernel set
// by pixel format and precision.
#include <cmath>
#include <complex>

#include "pixel/gauss.h"
#include "pixel/pixel_format.h"

namespace {

typedef std::complex<double> cplx;

// Base poles of the third-order recursive Gaussian (unit scale).
const cplx kPoles[3] = {cplx(1.4165, 1.00829), cplx(1.4165, -1.00829), cplx(1.86543, 0.0)};

// Poles scaled by q: d^(1/q) through the complex logarithm.
inline cplx scaled_pole(const cplx& d, double q) { return std::exp(std::log(d) / q); }

const GaussKernelSet kSets[3][2] = {
    {{gauss_color16x4_vc_f, gauss_color16x4_vc_solid_f, gauss_color16x4_va_f, gauss_color16x4_hc_f, gauss_color16x4_ha_f},
     {gauss_color16x4_vc_d, gauss_color16x4_vc_solid_d, gauss_color16x4_va_d, gauss_color16x4_hc_d, gauss_color16x4_ha_d}},
    {{gauss_dual16x2_vc_f, gauss_dual16x2_vc_solid_f, gauss_dual16x2_va_f, gauss_dual16x2_hc_f, gauss_dual16x2_ha_f},
     {gauss_dual16x2_vc_d, gauss_dual16x2_vc_solid_d, gauss_dual16x2_va_d, gauss_dual16x2_hc_d, gauss_dual16x2_ha_d}},
    {{gauss_mono16_vc_f, gauss_mono16_vc_solid_f, gauss_mono16_va_f, gauss_mono16_hc_f, gauss_mono16_ha_f},
     {gauss_mono16_vc_d, gauss_mono16_vc_solid_d, gauss_mono16_va_d, gauss_mono16_hc_d, gauss_mono16_ha_d}},
};
const GaussKernel kOpaque[2][2] = {{gauss_color16x4_ha_opaque_f, gauss_color16x4_ha_opaque_d},
                                   {gauss_dual16x2_ha_opaque_f, gauss_dual16x2_ha_opaque_d}};
// Colour single precision in wide registers, where the processor has them:
// {set, opaque output, pixels a register}.
struct WideColourSet {
    GaussKernelSet set;
    GaussKernel ha_opaque;
    u32 pixels;
};
const WideColourSet kWide512 = {{gauss_color16x4_vc_f_avx512, gauss_color16x4_vc_solid_f_avx512, gauss_color16x4_va_f_avx512,
                                 gauss_color16x4_hc_f_avx512, gauss_color16x4_ha_f_avx512},
                                gauss_color16x4_ha_opaque_f_avx512, 4};
const WideColourSet kWide256 = {{gauss_color16x4_vc_f_avx2, gauss_color16x4_vc_solid_f_avx2, gauss_color16x4_va_f_avx2,
                                 gauss_color16x4_hc_f_avx2, gauss_color16x4_ha_f_avx2},
                                gauss_color16x4_ha_opaque_f_avx2, 2};

const WideColourSet* wide_colour_set()
{
    return gauss_wide512_usable() ? &kWide512 : gauss_wide_usable() ? &kWide256 : nullptr;
}

const PixelFormat* const kFormats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};

// Groups per tile line of the vertical and horizontal passes, [format][double].
const u32 kVGroups[3][2] = {{32, 32}, {16, 32}, {8, 16}};

} // namespace

// Newton's method on the variance of the causal and anti-causal cascade:
// V(q) = 2 sum Re(p / (p - 1)^2), V'(q) = (2 / q^2) sum Re(p (p + 1) ln d / (p - 1)^3).
void gauss_recursive_coefficients(double sigma, double out[4])
{
    const double target = sigma * sigma;
    double q = sigma / 2 > 0.5 ? sigma / 2 : 0.5;
    for (int it = 0; it < 10; it++) {
        double v = 0, dv = 0;
        for (const cplx& d : kPoles) {
            cplx p = scaled_pole(d, q);
            cplx pm1 = p - 1.0;
            v += (p / (pm1 * pm1)).real();
            dv += (p * (p + 1.0) * std::log(d) / (pm1 * pm1 * pm1)).real();
        }
        v *= 2;
        dv *= 2 / (q * q);
        q -= (v - target) / dv;
    }
    cplx p1 = scaled_pole(kPoles[0], q), p2 = scaled_pole(kPoles[1], q), p3 = scaled_pole(kPoles[2], q);
    cplx P = p1 * p2 * p3;
    double a1 = ((p1 * p2 + p1 * p3 + p2 * p3) / P).real();
    double a2 = (-(p1 + p2 + p3) / P).real();
    double a3 = (1.0 / P).real();
    out[0] = 1 - a1 - a2 - a3;
    out[1] = a1;
    out[2] = a2;
    out[3] = a3;
}

void gauss_blur_setup(GaussSetup* setup, double radius, u32 format_id, u32 options)
{
    const u32 fmt = format_id <= 2 ? format_id : 2;
    setup->opaque = fmt != 2 && (options & GAUSS_OPTION_OPAQUE) != 0;
    // Coarse levels first for large radii: floor(log2(ceil(r))) - 2.
    double c = std::ceil(radius);
    int start = c >= 1 ? (int)std::floor(std::log2(c)) - 2 : 0;
    const int cap = setup->opaque ? 3 : 5;
    setup->start_level = (u32)(start < 0 ? 0 : start > cap ? cap : start);
    for (int l = 0; l < GAUSS_LEVELS; l++) {
        GaussLevel& lv = setup->level[l];
        lv.sigma = radius / (double)(1 << l);
        lv.margin = (u32)std::ceil(3 * lv.sigma);
        lv.use_double = !(lv.sigma < 8.0); // a NaN takes the double set
        double k[4];
        gauss_recursive_coefficients(lv.sigma, k);
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) lv.coef.f[i][j] = (float)k[i];
            lv.coef.d[i][0] = lv.coef.d[i][1] = k[i];
        }
        lv.kernels = kSets[fmt][lv.use_double];
        if (setup->opaque)
            lv.kernels.ha = kOpaque[fmt][lv.use_double];
        lv.state_stride = fmt == 0 && lv.use_double ? 128 : 64;
        lv.vertical_groups = kVGroups[fmt][lv.use_double];
        lv.horizontal_groups = lv.vertical_groups;
        lv.tile_bytes = kFormats[fmt]->bytes_per_tile;
        const WideColourSet* wide = fmt == 0 && !lv.use_double ? wide_colour_set() : nullptr;
        if (wide) {
            lv.kernels = wide->set;
            if (setup->opaque) lv.kernels.ha = wide->ha_opaque;
            lv.state_stride = 3 * 16 * wide->pixels;
            lv.vertical_groups = lv.horizontal_groups = 32 / wide->pixels;
        }
    }
}
