// A small baseline JPEG writer for tests and benchmarks: standard Huffman
// tables, the standard quantisation tables scaled by a percentage, a float
// forward transform, luma sampling 1x1 to 4x4 over 1x1 chroma (chroma is the
// box average of the luma-resolution samples), grey or YCbCr. Pictures of any
// size are made in process, so large images need no checked-in files.
#pragma once

#include "fileio/jpeg.h"

#include <math.h>
#include <string.h>

#include <vector>

// (x, y) -> r, g, b in 0..255 (values outside are clamped by the writer).
typedef void (*JpegTestPixel)(int x, int y, float* r, float* g, float* b);

// Set pixel before encoding a picture, as it is called without a null check. With one component, h
// and v are ignored and 1x1 is used.
struct JpegTestImage {
    int width = 0, height = 0;
    int components = 3;  // 1 or 3
    int h = 2, v = 2;    // luma sampling factors; chroma is 1x1
    int scale = 20;      // percent of the standard tables (20: quality 90)
    JpegTestPixel pixel = nullptr;
};

namespace jpeg_testenc {

// Both tables are in row order; the zigzag order is applied only when they are written to the
// file.
const u8 k_luma_q[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const u8 k_chroma_q[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                           24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The code sits in the low len bits; len 0 marks a symbol that has no code.
struct Code {
    u16 code, len;
};

// Headers go straight into out, entropy-coded data through put. The two may only alternate while n
// is 0, or waiting bits would land after later bytes.
struct Writer {
    std::vector<u8> out;
    u32 acc = 0;
    int n = 0;
    void put(u32 bits, int len)
    {
        // The mask lets callers pass negative numbers. At most 7 bits wait from before, so 16 more
        // still fit in acc.
        acc = (acc << len) | (bits & ((1u << len) - 1));
        n += len;
        while (n >= 8) {
            u8 b = (u8)(acc >> (n - 8));
            out.push_back(b);
            // A zero follows each 0xFF in the scan, or a decoder would take it for a marker.
            if (b == 0xFF) out.push_back(0);
            n -= 8;
        }
    }
    void flush()
    {
        // Fills the last byte with one bits: with n = 3, five ones are added.
        if (n) put(0x7F, 8 - n);
    }
    void u16be(u32 v)
    {
        out.push_back((u8)(v >> 8));
        out.push_back((u8)v);
    }
};

// dht holds the class and id byte, 16 counts by code length, then the symbols. Codes count up
// within a length and double at the next: counts 0, 1, 5 give 00, then 010 to 110.
inline void build_codes(const u8* dht, Code* codes)
{
    u32 code = 0, k = 0;
    for (int len = 1; len <= 16; len++) {
        for (int i = 0; i < dht[len]; i++) codes[dht[17 + k++]] = {(u16)code++, (u16)len};
        code <<= 1;
    }
}

// Bits needed for the magnitude: 0 gives 0, -3 gives 2, 5 gives 3.
inline int bit_size(int v)
{
    v = v < 0 ? -v : v;
    int s = 0;
    while (v) {
        s++;
        v >>= 1;
    }
    return s;
}

// samples: 64 values, sample - 128.
inline void encode_block(Writer& w, const float* samples, const u8* q, const Code* dc, const Code* ac, int* pred)
{
    static float cosines[8][8];
    static bool ready;
    if (!ready) {
        for (int x = 0; x < 8; x++)
            for (int u = 0; u < 8; u++) cosines[x][u] = cosf((2 * x + 1) * u * 3.14159265f / 16);
        ready = true;
    }
    // Rows are transformed first, then columns. The factors 0.3536 and 0.5 make a flat block of
    // value c come out as a DC of 8c.
    float tmp[64], coef[64];
    for (int y = 0; y < 8; y++)
        for (int u = 0; u < 8; u++) {
            float s = 0;
            for (int x = 0; x < 8; x++) s += samples[y * 8 + x] * cosines[x][u];
            tmp[y * 8 + u] = s * (u ? 0.5f : 0.35355339f);
        }
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++) {
            float s = 0;
            for (int y = 0; y < 8; y++) s += tmp[y * 8 + u] * cosines[y][v];
            coef[v * 8 + u] = s * (v ? 0.5f : 0.35355339f);
        }
    int zz[64];
    for (int k = 0; k < 64; k++) {
        // coef and q are in row order, so both take the same zigzag-mapped index.
        int n = JPEG_ZIGZAG[k];
        zz[k] = (int)lrintf(coef[n] / q[n]);
    }
    // DC is coded as the difference from the previous block of the same component, so pred must
    // carry over between calls.
    int diff = zz[0] - *pred;
    *pred = zz[0];
    int s = bit_size(diff);
    w.put(dc[s].code, dc[s].len);
    // A negative value is sent as the low s bits of itself minus one: -3 gives 00, while 3 gives
    // 11.
    if (s) w.put(diff < 0 ? diff - 1 : diff, s);
    int run = 0;
    for (int k = 1; k < 64; k++) {
        int v = zz[k];
        if (!v) {
            run++;
            continue;
        }
        // A symbol can hold a run of 15 at most, so 0xF0 stands for 16 zeros. 35 zeros before a 5
        // become two of these, then 0x33.
        while (run > 15) {
            w.put(ac[0xF0].code, ac[0xF0].len);
            run -= 16;
        }
        s = bit_size(v);
        int rs = run << 4 | s;
        w.put(ac[rs].code, ac[rs].len);
        w.put(v < 0 ? v - 1 : v, s);
        run = 0;
    }
    // Trailing zeros collapse into one end-of-block code, which is left out when coefficient 63 is
    // nonzero.
    if (run) w.put(ac[0].code, ac[0].len);
}

inline float clamp255(float v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

} // namespace jpeg_testenc

inline std::vector<u8> jpeg_test_encode(const JpegTestImage& im)
{
    using namespace jpeg_testenc;
    u8 ql[64], qc[64];
    for (int i = 0; i < 64; i++) {
        // Rounded percentage: 16 at scale 20 gives 370 / 100 = 3. The clamp keeps entries in one
        // byte and the divisor above zero.
        int a = (k_luma_q[i] * im.scale + 50) / 100, b = (k_chroma_q[i] * im.scale + 50) / 100;
        ql[i] = (u8)(a < 1 ? 1 : a > 255 ? 255 : a);
        qc[i] = (u8)(b < 1 ? 1 : b > 255 ? 255 : b);
    }
    Code dcl[256] = {}, acl[256] = {}, dcc[256] = {}, acc[256] = {};
    build_codes(JPEG_STD_DC_LUMA, dcl);
    build_codes(JPEG_STD_AC_LUMA, acl);
    build_codes(JPEG_STD_DC_CHROMA, dcc);
    build_codes(JPEG_STD_AC_CHROMA, acc);
    bool colour = im.components == 3;
    int h = colour ? im.h : 1, v = colour ? im.v : 1;
    Writer w;
    const u8 head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    w.out.assign(head, head + sizeof head);
    for (int t = 0; t < (colour ? 2 : 1); t++) {
        w.out.insert(w.out.end(), {0xFF, 0xDB, 0, 67, (u8)t});
        for (int k = 0; k < 64; k++) w.out.push_back((t ? qc : ql)[JPEG_ZIGZAG[k]]);
    }
    w.out.insert(w.out.end(), {0xFF, 0xC0});
    w.u16be(8 + 3 * im.components);
    w.out.push_back(8);
    w.u16be((u32)im.height);
    w.u16be((u32)im.width);
    if (colour)
        w.out.insert(w.out.end(), {3, 1, (u8)(h << 4 | v), 0, 2, 0x11, 1, 3, 0x11, 1});
    else
        w.out.insert(w.out.end(), {1, 1, 0x11, 0});
    for (const u8* t : {JPEG_STD_DC_LUMA, JPEG_STD_AC_LUMA, JPEG_STD_DC_CHROMA, JPEG_STD_AC_CHROMA}) {
        // The low four bits are the table id; grey uses only id 0.
        if (!colour && (t[0] & 15)) continue;
        u32 n = 0;
        for (int i = 1; i <= 16; i++) n += t[i];
        w.out.insert(w.out.end(), {0xFF, 0xC4});
        // The length counts its own two bytes, the id byte, the 16 counts and the symbols.
        w.u16be(2 + 17 + n);
        w.out.insert(w.out.end(), t, t + 17 + n);
    }
    if (colour)
        w.out.insert(w.out.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
    else
        w.out.insert(w.out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
    int pred[3] = {};
    const int mw = 8 * h, mh = 8 * v;
    std::vector<float> y((size_t)mw * mh);
    float cb[64], cr[64], blk[64];
    // Partial units are rounded up: width 100 at h = 2 takes 7 units of 16.
    for (int my = 0; my < (im.height + mh - 1) / mh; my++)
        for (int mx = 0; mx < (im.width + mw - 1) / mw; mx++) {
            memset(cb, 0, sizeof cb);
            memset(cr, 0, sizeof cr);
            for (int j = 0; j < mh; j++)
                for (int i = 0; i < mw; i++) {
                    int px = mx * mw + i, py = my * mh + j;
                    // Past the right and bottom edges the last column and row repeat, so pixel is
                    // only asked for positions inside the picture.
                    px = px < im.width ? px : im.width - 1;
                    py = py < im.height ? py : im.height - 1;
                    float r, g, b;
                    im.pixel(px, py, &r, &g, &b);
                    r = clamp255(r);
                    g = clamp255(g);
                    b = clamp255(b);
                    y[(size_t)j * mw + i] = 0.299f * r + 0.587f * g + 0.114f * b - 128;
                    // Each chroma sample gathers h * v pixels: at 2x2, i = 5 and j = 9 add to
                    // index 34. Chroma is already centred on zero and needs no -128.
                    cb[(j / v) * 8 + i / h] += (-0.168736f * r - 0.331264f * g + 0.5f * b) / (float)(h * v);
                    cr[(j / v) * 8 + i / h] += (0.5f * r - 0.418688f * g - 0.081312f * b) / (float)(h * v);
                }
            // The interleaved scan wants a unit's luma blocks row by row, then Cb, then Cr.
            for (int by = 0; by < v; by++)
                for (int bx = 0; bx < h; bx++) {
                    for (int k = 0; k < 64; k++) blk[k] = y[(size_t)(by * 8 + k / 8) * mw + bx * 8 + k % 8];
                    encode_block(w, blk, ql, dcl, acl, &pred[0]);
                }
            if (colour) {
                encode_block(w, cb, qc, dcc, acc, &pred[1]);
                encode_block(w, cr, qc, dcc, acc, &pred[2]);
            }
        }
    w.flush();
    // Appended past put, since a marker's 0xFF must not be followed by a stuffed zero.
    w.out.insert(w.out.end(), {0xFF, 0xD9});
    return w.out;
}
