// Plain scalar reference of the blend kernels, one pixel at a time, written
// straight from the formulas (no vector code). Channels are u16 in memory
// order; the alpha is the last channel (index 3 colour, 1 grey).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/base.h"
#include "pixel/blend.h"

namespace blendref {

// ---- integer arithmetic on 16-bit lanes ----
inline i32 s16(i32 x) { return (i16)(u16)x; }
// Multiplies two fixed-point values where 0x4000 is one, rounding down: 0x2000 * 0x2001 gives
// 0x1000. Both operands are doubled and cut to 16 unsigned bits, so they must lie in 0..0x7FFF; a
// negative difference would be read as a large positive factor.
inline i32 mul(i32 a, i32 b) { return (i32)(((u32)(u16)(a * 2) * (u32)(u16)(b * 2)) >> 16); }
inline i32 sat16(i32 x) { return x < -32768 ? -32768 : x > 32767 ? 32767 : x; }
// The operands wrap to 16 bits before the addition and only the sum saturates.
inline i32 sadd(i32 a, i32 b) { return sat16(s16(a) + s16(b)); }
inline i32 ssub(i32 a, i32 b) { return sat16(s16(a) - s16(b)); }
inline i32 smin(i32 a, i32 b) { return s16(a) < s16(b) ? s16(a) : s16(b); }
inline i32 smax(i32 a, i32 b) { return s16(a) > s16(b) ? s16(a) : s16(b); }
// The upper bound is applied last, so hi wins if lo exceeds it.
inline i32 sclamp(i32 x, i32 lo, i32 hi) { return smin(smax(x, lo), hi); }
inline i32 sabs(i32 x) { return s16(x) < 0 ? -s16(x) : s16(x); }

// L = floor(2 (S - floor(Sa/2)) * Da / 2^14), signed.
inline i32 half_distance(i32 S, i32 Sa, i32 Da)
{
    // Doubling the distance from half the source alpha spans the whole range: with Sa and Da at
    // 0x4000, S = 0 gives -0x4000, S = 0x2000 gives 0 and S = 0x4000 gives 0x4000.
    i32 t = s16(2 * s16(S - (Sa >> 1)));
    i32 p = t * Da;
    return s16(p >> 14); // arithmetic shift: floor
}

inline i32 luma16(const i32* x)
{
    // The weights add up to 65536, but each product is floored on its own, so three channels of
    // 0x4000 give 1802 + 9666 + 4915 = 0x3FFF. Summing before the shift would change results.
    return (i32)(((u32)x[0] * 7209u) >> 16) + (i32)(((u32)x[1] * 38666u) >> 16) + (i32)(((u32)x[2] * 19661u) >> 16);
}

inline bool is_float_mode(int mode)
{
    switch (mode) {
    case 8: case 9: case 10: case 12: case 16: case 19: case 21: case 24: case 28: case 29: case 30: case 31:
    case 32: case 33:
        return true;
    }
    return false;
}

// In these modes the source alpha acts as the strength of an effect on the backdrop. The result is
// clamped to the backdrop alpha and gets no separate backdrop term. Modes 8, 9, 10 and 33 are also
// float modes; the other four run in int_pixel.
inline bool is_strength_mode(int mode) { return mode == 5 || mode == 6 || mode == 7 || mode == 34 || mode == 8 || mode == 9 || mode == 10 || mode == 33; }

// Integer modes: nch channels, alpha last.
inline void int_pixel(int nch, int mode, bool over, const u16* dp, const u16* sp, u32 opacity, u16* out)
{
    const int ia = nch - 1;
    i32 d[4] = {}, S[4] = {};
    // Opacity scales the source alpha together with its colours, so the source stays
    // premultiplied. An opacity of 0x4000 leaves it unchanged.
    for (int c = 0; c < nch; c++) {
        d[c] = dp[c];
        S[c] = mul(sp[c], (i32)opacity);
    }
    const i32 Da = d[ia], Sa = S[ia];
    if (mode == BLEND_ERASE) {
        for (int c = 0; c < nch; c++)
            out[c] = (u16)mul(d[c], 0x4000 - Sa);
        return;
    }
    // Atop multiplies the source by the backdrop alpha. Both products round down separately, so
    // the alpha can drop by one: Da = 1 with Sa = 0x2000 gives 0 + 0.
    if (mode == BLEND_NORMAL || mode == BLEND_PASS) {
        for (int c = 0; c < nch; c++)
            out[c] = (u16)((over ? S[c] : mul(S[c], Da)) + mul(d[c], 0x4000 - Sa));
        return;
    }
    // Darken Color / Lighten Color pick a whole side by luma.
    i32 X[4], Y[4];
    // Each side is multiplied by the other's alpha, which brings both to the scale Da * Sa and
    // makes their lumas comparable when the alphas differ.
    for (int c = 0; c < nch; c++) {
        X[c] = mul(d[c], Sa);
        Y[c] = mul(S[c], Da);
    }
    // Equal lumas leave this false, so Darken Color then keeps the backdrop side and Lighten Color
    // takes the source side.
    bool dark_side_src = false;
    if (mode == BLEND_DARKEN_COLOR || mode == BLEND_LIGHTEN_COLOR)
        dark_side_src = s16(luma16(X)) > s16(luma16(Y));
    for (int c = 0; c < nch; c++) {
        const bool alpha = c == ia;
        const i32 dc = d[c], Sc = S[c];
        // K is the backdrop where the source does not cover it, O the source where the backdrop
        // does not; atop drops O. B, below, is the part where both overlap.
        const i32 K = mul(dc, 0x4000 - Sa);
        const i32 O = over ? mul(Sc, 0x4000 - Da) : 0;
        if (is_strength_mode(mode)) {
            i32 F;
            if (alpha)
                F = Da;
            else if (mode == BLEND_SHADE)
                F = ssub(dc, mul(Sa - Sc, Da));
            else if (mode == BLEND_SHINE)
                F = sadd(dc, mul(Sc, Da));
            else if (mode == BLEND_SHADE_SHINE)
                F = sadd(dc, half_distance(Sc, Sa, Da));
            else
                F = sabs(dc - mul(Sc, Da));
            // Clamping to Da keeps a colour from exceeding the alpha and turns a negative effect
            // into 0. For the alpha channel F is Da, so atop leaves alpha unchanged.
            out[c] = (u16)(O + sclamp(F, 0, Da));
            continue;
        }
        i32 B;
        const i32 DaSa = mul(Da, Sa);
        if (alpha) {
            B = DaSa;
        } else {
            // The differences Da - dc and Sa - Sc go into mul, which needs non-negative operands;
            // premultiplied input ensures that.
            switch (mode) {
            case BLEND_MULTIPLY: B = mul(dc, Sc); break;
            case BLEND_SCREEN: B = DaSa - mul(Da - dc, Sa - Sc); break;
            // The doubling follows the floor and must stay there: for 0x80 and 0xC0, 2 * mul gives
            // 2, while doubling an operand first gives 3. Hard Light below uses the same two
            // branches but chooses by the source.
            case BLEND_OVERLAY: B = 2 * dc > Da ? mul(Sa, Da) - 2 * mul(Da - dc, Sa - Sc) : 2 * mul(Sc, dc); break;
            case BLEND_DARKEN: B = smin(mul(dc, Sa), mul(Sc, Da)); break;
            case BLEND_TS_LINEAR_BURN: B = sclamp(ssub(mul(dc, Sa), mul(Sa - Sc, Da)), 0, DaSa); break;
            case BLEND_DARKEN_COLOR: B = dark_side_src ? Y[c] : X[c]; break;
            case BLEND_LIGHTEN: B = smax(mul(dc, Sa), mul(Sc, Da)); break;
            case BLEND_TS_LINEAR_DODGE: B = sclamp(sadd(mul(dc, Sa), mul(Sc, Da)), 0, DaSa); break;
            case BLEND_LIGHTEN_COLOR: B = dark_side_src ? X[c] : Y[c]; break;
            case BLEND_HARD_LIGHT: B = 2 * Sc > Sa ? DaSa - 2 * mul(Da - dc, Sa - Sc) : 2 * mul(dc, Sc); break;
            case BLEND_TS_LINEAR_LIGHT:
                B = sclamp(sadd(half_distance(Sc, Sa, Da), mul(dc, Sa)), 0, DaSa);
                break;
            case BLEND_PIN_LIGHT:
                B = 2 * Sc > Sa ? smax(mul(dc, Sa), 2 * mul(Da, Sc) - DaSa) : smin(mul(dc, Sa), 2 * mul(Da, Sc));
                break;
            case BLEND_TS_DIFFERENCE: B = sabs(mul(dc, Sa) - mul(Sc, Da)); break;
            case BLEND_EXCLUDE: B = mul(dc, Sa - Sc) + mul(Sc, Da - dc); break;
            case BLEND_SUBTRACT: B = smax(mul(dc, Sa) - mul(Sc, Da), 0); break;
            default: B = 0; break;
            }
        }
        out[c] = (u16)(K + O + B);
    }
}

// ---- single precision, evaluated in the written order ----
inline float fmax_(float x, float y) { return x > y ? x : y; }
// An unordered comparison is false and returns y, as in fmax_, so argument order matters; fclamp
// therefore turns a NaN into lo.
inline float fmin_(float x, float y) { return x < y ? x : y; }
inline float fclamp(float x, float lo, float hi) { return fmin_(fmax_(x, lo), hi); }
const float kEps = 1.1920928955078125e-07f;

inline float lum(const float* v) { return ((0.11f * v[0]) + (0.59f * v[1])) + (0.30f * v[2]); }
inline float max3(const float* v) { return fmax_(fmax_(v[0], v[1]), v[2]); }
inline float min3(const float* v) { return fmin_(fmin_(v[0], v[1]), v[2]); }

// Order table: index -> (smallest, middle, largest) channel.
const int kOrder[8][3] = {{2, 1, 0}, {2, 0, 1}, {2, 1, 0}, {0, 2, 1}, {1, 2, 0}, {2, 1, 0}, {1, 0, 2}, {0, 1, 2}};

inline void set_sat(float* v, float k)
{
    // Three comparisons form the table index. For v = (0.2, 0.6, 0.4) the index is 3, giving the
    // order 0, 2, 1; k = 0.8 then yields (0, 0.8, 0.4). Indexes 2 and 5 would need contradictory
    // comparisons, so their rows only fill the table.
    int idx = (v[1] >= v[0]) | ((v[2] >= v[0]) << 1) | ((v[2] >= v[1]) << 2);
    const int* o = kOrder[idx];
    float vmin = v[o[0]], vmid = v[o[1]], vmax = v[o[2]];
    float mid = ((vmid - vmin) * k) / fmax_(vmax - vmin, kEps);
    v[o[0]] = 0.0f;
    v[o[1]] = mid;
    v[o[2]] = k;
}

inline i32 to16(float r)
{
    // Rounds in the current floating-point mode, by default ties to even. The limits are tested
    // before the cast because converting an out-of-range float to an integer is undefined.
    float q = std::nearbyint(r * 16384.0f);
    return q < -32768.0f ? -32768 : q > 32767.0f ? 32767 : (i32)q;
}

// Floating-point modes: nch channels, alpha last.
inline void float_pixel(int nch, int mode, bool over, const u16* dp, const u16* sp, u32 opacity, u16* out)
{
    const int ia = nch - 1;
    const float o = (float)opacity / 16384.0f;
    float d[4] = {}, s[4] = {}, dsa[4] = {}, sda[4] = {}, X[4] = {};
    for (int c = 0; c < nch; c++) {
        d[c] = (float)dp[c] / 16384.0f;
        // The scaled source is not rounded back to 16 bits, unlike in int_pixel.
        s[c] = ((float)sp[c] / 16384.0f) * o;
    }
    const float da = d[ia], sa = s[ia], A = da * sa;
    for (int c = 0; c < nch; c++) {
        dsa[c] = d[c] * sa;
        sda[c] = s[c] * da;
    }
    // This branch reads three colour channels and so needs nch to be 4. C starts as one side's
    // colour, gets the other side's saturation for hue and saturation modes, and is then moved to
    // the wanted luminosity.
    if (mode >= BLEND_HUE && mode <= BLEND_LUMINOSITY) {
        float C[3], x[3] = {dsa[0], dsa[1], dsa[2]}, y[3] = {sda[0], sda[1], sda[2]};
        if (mode == BLEND_HUE) {
            memcpy(C, y, sizeof C);
            set_sat(C, max3(x) - min3(x));
        } else if (mode == BLEND_SATURATION) {
            memcpy(C, x, sizeof C);
            set_sat(C, max3(y) - min3(y));
        } else {
            memcpy(C, mode == BLEND_COLOR ? y : x, sizeof C);
        }
        float l = lum(mode == BLEND_LUMINOSITY ? y : x);
        // Adding one delta to all three channels shifts the luminosity and keeps their
        // differences, but can push values out of 0..A.
        float delta = l - lum(C);
        for (int c = 0; c < 3; c++)
            C[c] = C[c] + delta;
        // Pulls the channels toward L until the smallest reaches 0: with L = 0.3 and n = -0.1, 0.3
        // + (-0.4 * 0.3) / 0.4 = 0. The maximum is measured only afterwards, on the adjusted
        // values, and brought down to A in the same way.
        float L = lum(C), n = min3(C);
        if (n < 0.0f)
            for (int c = 0; c < 3; c++)
                C[c] = L + ((C[c] - L) * L) / fmax_(L - n, kEps);
        float m = max3(C);
        if (m > A)
            for (int c = 0; c < 3; c++)
                C[c] = L + ((C[c] - L) * (A - L)) / fmax_(m - L, kEps);
        X[0] = C[0], X[1] = C[1], X[2] = C[2], X[3] = A;
    } else {
        for (int c = 0; c < nch; c++) {
            const bool alpha = c == ia;
            // With 1 as the smallest divisor, the alpha channel comes out of Burn and Dodge as da;
            // colours need only protection from division by zero.
            const float g = alpha ? 1.0f : kEps;
            const float dc = d[c], sc = s[c];
            float x = 0.0f;
            switch (mode) {
            // A result outside the range is left for the final clamp: with both alphas 1, dc = 0.5
            // and sc = 0.25 give 1 - 0.5 / 0.25 = -1, which ends as 0.
            case BLEND_TS_COLOR_BURN: x = A - ((A - dsa[c]) * sa) / fmax_(sc, kEps); break;
            case BLEND_TS_COLOR_DODGE: x = (dsa[c] * sa) / fmax_(sa - sc, kEps); break;
            case BLEND_DIVIDE: x = (dsa[c] * sa) / fmax_(sc, kEps); break;
            case BLEND_SOFT_LIGHT: {
                float cb = dc / fmax_(da, g);
                float w = ((sc + sc) - sa) * da;
                // The two curves meet at cb = 0.25, where both give 0.5.
                float dcv = cb <= 0.25f ? ((((cb * 16.0f) - 12.0f) * cb) + 4.0f) * cb : std::sqrt(cb);
                float q = sc <= sa * 0.5f ? cb - (cb * cb) : dcv - cb;
                x = q * w + dsa[c];
                break;
            }
            case BLEND_TS_VIVID_LIGHT: {
                float h = sa * 0.5f;
                float gg = alpha ? 0.0f : std::fabs((sc - h) + (sc - h));
                float base = sc <= h ? A : 0.0f;
                float x0 = base - ((base - dsa[c]) * sa) / fmax_(sa - gg, kEps);
                float v = (sda[c] + sda[c]) + dsa[c];
                // Settles the ends without relying on the quotient: v at or above 2A gives A, v at
                // or below A gives 0, and only values between use x0.
                x = !(v < A + A) ? A : v > A ? x0 : 0.0f;
                break;
            }
            case BLEND_TS_HARD_MIX: {
                if (alpha) {
                    x = A;
                    break;
                }
                // A small bias of A / 512 breaks near-ties toward the backdrop's own half.
                // Dividing by kEps then makes the sum so large that the clamp yields 0 or A for
                // nearly every input.
                float t = std::copysign((da * (1.0f / 512.0f)) * sa, (dc + dc) - da);
                float nn = ((dsa[c] + sda[c]) - A) + t;
                x = (nn / kEps) * A + dsa[c];
                break;
            }
            case BLEND_BURN: x = da - (da - dc) / fmax_((1.0f - sa) + sc, g); break;
            case BLEND_DODGE: x = dc / fmax_(1.0f - sc, g); break;
            case BLEND_BURN_DODGE: {
                float h = sa * 0.5f;
                float g2 = alpha ? 0.0f : std::fabs((sc - h) + (sc - h));
                float base = sc <= h ? da : 0.0f;
                float x0 = base - (base - dc) / fmax_(1.0f - g2, g);
                if (sa != 1.0f) {
                    x = x0;
                } else {
                    float v = (sda[c] + sda[c]) + dsa[c];
                    x = !(v < A + A) ? da : v > A ? x0 : 0.0f;
                }
                break;
            }
            case BLEND_HARD_MIX: {
                if (alpha) {
                    x = da;
                    break;
                }
                float t = sa == 1.0f ? std::copysign((da * (1.0f / 512.0f)) * sa, (dc + dc) - da) : 0.0f;
                // Source alpha sets the contrast: da = 1, dc = 0.75, sa = 0.5, sc = 0.25 give 0.75
                // + 0.125 / 0.5 = 1. At sa = 1 the divisor falls to kEps and this becomes a
                // threshold, which is when the bias t is used.
                x = dc + (((dsa[c] + sda[c]) - A) + t) / fmax_(1.0f - sa, kEps);
                break;
            }
            }
            X[c] = x;
        }
    }
    for (int c = 0; c < nch; c++) {
        float r;
        if (is_strength_mode(mode)) {
            float O = over ? (1.0f - da) * s[c] : 0.0f;
            // X already contains the backdrop here, so adding (1 - sa) * d as below would count it
            // twice.
            r = O + fclamp(X[c], 0.0f, da);
        } else {
            float T = over ? ((1.0f - sa) * d[c]) + ((1.0f - da) * s[c]) : (1.0f - sa) * d[c];
            r = T + fclamp(X[c], 0.0f, A);
        }
        out[c] = (u16)to16(r);
    }
}

// The mode a bank slot computes for a format (0 colour, 1 grey): grey layers
// composite the luma and hue-family modes as normal; atop slot 35 is normal.
inline int slot_mode(int fmt, bool over, int slot)
{
    if (slot == BLEND_PASS)
        return BLEND_NORMAL;
    if (slot == BLEND_ERASE && !over)
        return BLEND_NORMAL;
    if (fmt == 1 && (slot == 14 || slot == 18 || (slot >= 29 && slot <= 32)))
        return BLEND_NORMAL;
    return slot;
}

// One pixel through a bank slot. fmt 0 colour (4 channels), 1 grey (2), 2 one-channel.
inline void pixel(int fmt, bool over, int slot, const u16* d, const u16* s, u32 opacity, u16* out)
{
    if (fmt == 2) {
        // One-channel pixels ignore slot and over, and the value serves as its own alpha: 0x2000
        // on 0x2000 gives 0x2000 + 0x1000 = 0x3000.
        i32 S = mul(s[0], (i32)opacity);
        out[0] = (u16)(S + mul(d[0], 0x4000 - S));
        return;
    }
    int mode = slot_mode(fmt, over, slot);
    int nch = fmt == 0 ? 4 : 2;
    // The test uses the resolved mode, not the slot, so a grey slot replaced by normal takes the
    // integer path.
    if (is_float_mode(mode))
        float_pixel(nch, mode, over, d, s, opacity, out);
    else
        int_pixel(nch, mode, over, d, s, opacity, out);
}

} // namespace blendref
