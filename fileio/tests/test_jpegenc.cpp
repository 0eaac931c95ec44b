// The JPEG encoder: quality tables, the forward kernels against their scalar
// references, the bit writer, the file's structure, the preview against a
// decode of the file, bands on any worker count, the preview rectangle,
// progress and cancel, and a fixture checked by the command-line decoder.
#include "jpegenc_support.h"

#include "fileio/jpeg_simd.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>

namespace {

// ---- quality tables ----

TEST(JpegEncTables, QualityAnchors)
{
    struct Case {
        int q;
        i16 luma_row0[8];
        i16 chroma_row0[8];
        float offset0, offset63;
    } cases[] = {
        {80, {2, 2, 2, 3, 4, 4, 6, 6}, {6, 6, 6, 8, 9, 12, 16, 19}, 0.5f, 0.3f},
        {50, {6, 4, 4, 6, 8, 10, 13, 16}, {15, 13, 13, 19, 25, 33, 42, 51}, 0.5f, 0.0f},
        {100, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, 0.5f, 0.5f},
        {150, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, 0.5f, 0.5f},
        {0, {30, 35, 40, 45, 50, 70, 90, 110}, {30, 40, 50, 60, 80, 100, 120, 140}, 0.5f, 0.0f},
        {-5, {30, 35, 40, 45, 50, 70, 90, 110}, {30, 40, 50, 60, 80, 100, 120, 140}, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        i16 luma[64], chroma[64];
        float recip[2][64], offset[64];
        jpegenc_quant_tables(c.q, luma, chroma, recip, offset);
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(luma[i], c.luma_row0[i]) << i;
            EXPECT_EQ(chroma[i], c.chroma_row0[i]) << i;
        }
        // Values depend only on the anti-diagonal; reciprocals are 1 / Q.
        for (int i = 0; i < 64; i++) {
            int d = (i >> 3) + (i & 7);
            int j = d < 8 ? d : 7 * 8 + (d - 7);  // another coefficient of the same diagonal
            EXPECT_EQ(luma[i], luma[j]);
            EXPECT_EQ(chroma[i], chroma[j]);
            EXPECT_EQ(offset[i], offset[j]);
            EXPECT_EQ(recip[0][i], (float)(1.0 / luma[i]));
        }
        EXPECT_EQ(offset[0], c.offset0);
        EXPECT_FLOAT_EQ(offset[63], c.offset63);
    }
}

// ---- forward kernels ----

std::string block_text(const i16* b)
{
    std::string s;
    for (int i = 0; i < 64; i++) s += std::to_string(b[i]) + (i % 8 == 7 ? "\n" : " ");
    return s;
}

TEST(JpegEncKernels, VectorFormsMatchScalar)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> sample(-1024, 1023), pixel(0, 0x7FFFFFFF), coef(-32768, 32767);
    alignas(16) i16 in[64], a[64], b[64], scratch[128];
    for (int n = 0; n < 20000; n++) {
        // Smooth, noisy and extreme blocks within the samples' range.
        for (int i = 0; i < 64; i++)
            in[i] = (i16)(n % 3 == 0 ? sample(rng) : n % 3 == 1 ? (sample(rng) >> 4) + 40 * (i & 7) - 140
                                                                : (rng() & 1 ? 1023 : -1024));
        jpeg_fdct8x8_scalar(a, scratch, in);
        jpeg_fdct8x8(b, scratch, in);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "samples:\n" << block_text(in) << "scalar:\n" << block_text(a)
                                             << "vector:\n" << block_text(b);
    }
    float recip[2][64], offset[64];
    i16 luma[64], chroma[64];
    for (int q : {0, 30, 80, 100}) {
        jpegenc_quant_tables(q, luma, chroma, recip, offset);
        for (int n = 0; n < 2000; n++) {
            for (int i = 0; i < 64; i++) in[i] = (i16)coef(rng);
            jpeg_quantise_scalar(recip[n & 1], offset, in, a);
            jpeg_quantise(recip[n & 1], offset, in, b);
            ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "quality " << q << "\n" << block_text(in);
        }
    }
    u32 px[64];
    alignas(16) i16 ys[64], cbs[64], crs[64], yv[64], cbv[64], crv[64];
    for (int n = 0; n < 2000; n++) {
        for (u32& p : px) p = (u32)pixel(rng) * 2u + (u32)(rng() & 1);
        jpeg_rgb_to_ycc_scalar(px, ys, cbs, crs, 64);
        jpeg_rgb_to_ycc(px, yv, cbv, crv, 64);
        ASSERT_EQ(memcmp(ys, yv, sizeof ys), 0);
        ASSERT_EQ(memcmp(cbs, cbv, sizeof cbs), 0);
        ASSERT_EQ(memcmp(crs, crv, sizeof crs), 0);
    }
}

TEST(JpegEncKernels, FixedPoints)
{
    alignas(16) i16 in[64], out[64], back[64], scratch[128];
    // A flat block: DC only, and the inverse gives the block back exactly.
    for (i16 level : {-512, -100, 0, 37, 508}) {
        for (i16& v : in) v = level;
        jpeg_fdct8x8(out, scratch, in);
        EXPECT_EQ(out[0], (i16)lrint(level * 2.0));  // 8 x (level / 4) / 8 x 8 / 4
        for (int i = 1; i < 64; i++) EXPECT_EQ(out[i], 0);
        jpeg_idct8x8(back, scratch, out);
        EXPECT_EQ(memcmp(back, in, sizeof in), 0) << level;
    }
    // Any block: the true DCT of the samples, rounded (within rounding).
    std::mt19937 rng(5);
    for (int n = 0; n < 200; n++) {
        for (i16& v : in) v = (i16)((int)(rng() % 1024) - 512);
        jpeg_fdct8x8(out, scratch, in);
        for (int u = 0; u < 8; u++)
            for (int v = 0; v < 8; v++) {
                double s = 0;
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                        s += in[y * 8 + x] / 4.0 * cos((2 * y + 1) * u * M_PI / 16) * cos((2 * x + 1) * v * M_PI / 16);
                s *= 0.25 * (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2);
                EXPECT_NEAR(out[u * 8 + v], s, 1.0) << u << "," << v;
            }
    }
    // Quantisation: offset 0.5 rounds half away from zero, 0 truncates.
    float recip[64], half[64], zero[64];
    for (int i = 0; i < 64; i++) {
        recip[i] = 0.5f;
        half[i] = 0.5f;
        zero[i] = 0.0f;
    }
    in[0] = 5;   // 2.5
    in[1] = -5;  // -2.5
    in[2] = 3;   // 1.5
    in[3] = 0;
    jpeg_quantise(recip, half, in, out);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], -3);
    EXPECT_EQ(out[2], 2);
    EXPECT_EQ(out[3], 0);
    for (int i = 0; i < 64; i++) recip[i] = 2.9f / 29.0f;
    in[0] = 29;
    in[1] = -29;
    jpeg_quantise(recip, zero, in, out);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], -2);
    // Decimation: even values of each row, then every other row.
    alignas(16) i16 plane[16 * 16], dst[64];
    for (int i = 0; i < 256; i++) plane[i] = (i16)i;
    jpeg_decimate_even(plane, dst, 32);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) EXPECT_EQ(dst[r * 8 + c], r * 32 + 2 * c);
    jpeg_decimate_rows(plane, dst, 16);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) EXPECT_EQ(dst[r * 8 + c], r * 16 + c);
}

// ---- bit writer ----

TEST(JpegEncBits, FlushFillsWithOnesAndStuffs)
{
    JpegBitWriter w;
    jpeg_bits_reset(&w);
    jpeg_bits_flush(&w);
    EXPECT_EQ(w.count, 0u);  // nothing pending: nothing written
    jpeg_bits_reset(&w);
    JpegHuffCode codes[256] = {};
    // Three pending bits 101: the byte 101 11111.
    JpegHuffCode dc[16] = {};
    dc[0] = {0x5, 3};
    alignas(16) i16 q[64] = {};
    q[63] = 0;  // all zero: DC code then EOB
    codes[0] = {0, 0};
    jpegenc_block_code(&w, dc, codes, w.dc_pred, q);
    jpeg_bits_flush(&w);
    ASSERT_EQ(w.count, 1u);
    EXPECT_EQ(w.buf[0], 0xBF);
    // A byte of all ones is followed by a stuffed zero.
    jpeg_bits_reset(&w);
    dc[0] = {0xFF, 8};
    jpegenc_block_code(&w, dc, codes, w.dc_pred, q);
    jpeg_bits_flush(&w);
    ASSERT_EQ(w.count, 2u);
    EXPECT_EQ(w.buf[0], 0xFF);
    EXPECT_EQ(w.buf[1], 0x00);
}

// A block whose last coefficient is set ends without an end-of-block code;
// long zero runs are coded with ZRL. Checked by decoding the bits back.
TEST(JpegEncBits, BlocksDecodeBack)
{
    ASSERT_EQ(jpeg_tables_init(nullptr), 0);
    JpegHuffCode dc[16], ac[256];
    jpegenc_huff_codes(JPEG_STD_DC_LUMA, dc);
    jpegenc_huff_codes(JPEG_STD_AC_LUMA, ac);
    alignas(16) i16 blocks[4][64] = {};
    blocks[0][0] = -1023;
    blocks[0][JPEG_ZIGZAG[63]] = 5;  // 62 zeros: three ZRLs, then (14, size)
    blocks[1][0] = 1016;             // DC difference 2039
    blocks[1][JPEG_ZIGZAG[1]] = -1023;
    blocks[1][JPEG_ZIGZAG[17]] = 1;
    for (int i = 0; i < 64; i++) blocks[2][i] = (i16)((i * 37) % 11 - 5);
    JpegBitWriter w;
    jpeg_bits_reset(&w);
    for (auto& b : blocks) jpegenc_block_code(&w, dc, ac, &w.dc_pred[0], b);
    jpeg_bits_flush(&w);
    // The last coefficient set: the bits end right after its value, no EOB.
    // Short codes of zeros, so no byte needs stuffing: DC 00, ZRL 00 x 3,
    // (14, 1) 01 and the value 1.
    JpegHuffCode tdc[16] = {}, tac[256] = {};
    tdc[0] = {0, 2};
    tac[0xF0] = {0, 2};
    tac[0xE1] = {1, 2};
    tac[0xD1] = {1, 2};
    tac[0] = {2, 2};
    JpegBitWriter lone;
    jpeg_bits_reset(&lone);
    alignas(16) i16 only63[64] = {};
    only63[JPEG_ZIGZAG[63]] = 1;
    jpegenc_block_code(&lone, tdc, tac, &lone.dc_pred[0], only63);
    EXPECT_EQ(lone.count * 8 + lone.pending, 11u);
    only63[JPEG_ZIGZAG[63]] = 0;
    only63[JPEG_ZIGZAG[62]] = 1;  // now a zero ends the block: EOB follows
    jpeg_bits_reset(&lone);
    jpegenc_block_code(&lone, tdc, tac, &lone.dc_pred[0], only63);
    EXPECT_EQ(lone.count * 8 + lone.pending, 2u + 3 * 2 + 2 + 1 + 2);

    SectorMemoryStream* ms = memstream_create(4096, false);
    memstream_write(ms, w.buf, w.count);
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    JpegBitReader r;
    ASSERT_EQ(jpeg_reader_start(&r, memstream_stream(ms), 2000, w.count), 0);
    alignas(16) i16 back[64];
    for (auto& b : blocks) {
        ASSERT_EQ(jpeg_decode_block(&r, jpeg_std_tables[0], jpeg_std_tables[4], &r.dc_pred[0], back), 0);
        EXPECT_EQ(memcmp(back, b, sizeof back), 0) << block_text(back);
    }
    memstream_destroy(&ms);
}

// ---- the file ----

struct Segment {
    u8 marker;
    std::vector<u8> body;  // after the length
};

// Splits a file into its marker segments up to SOS; *data gets the rest.
std::vector<Segment> segments(const std::vector<u8>& f, std::vector<u8>* data)
{
    std::vector<Segment> out;
    size_t at = 2;
    while (at + 4 <= f.size() && f[at] == 0xFF) {
        u8 m = f[at + 1];
        size_t len = (size_t)f[at + 2] << 8 | f[at + 3];
        out.push_back({m, std::vector<u8>(f.begin() + at + 4, f.begin() + at + 2 + len)});
        at += 2 + len;
        if (m == 0xDA) break;
    }
    data->assign(f.begin() + at, f.end());
    return out;
}

const Segment* find(const std::vector<Segment>& s, u8 m)
{
    for (const Segment& x : s)
        if (x.marker == m) return &x;
    return nullptr;
}

TEST(JpegEncFile, GreyStructure)
{
    EncRun run;
    enc_setup(&run, 33, 17, 2);
    EncOptions o;
    o.components = 1;
    std::vector<u8> f;
    ASSERT_EQ(enc_encode(&run, o, &f), 0);
    ASSERT_GT(f.size(), 4u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    EXPECT_EQ(f[f.size() - 2], 0xFF);
    EXPECT_EQ(f[f.size() - 1], 0xD9);
    std::vector<u8> data;
    auto s = segments(f, &data);
    ASSERT_TRUE(find(s, 0xE0) && find(s, 0xFE) && find(s, 0xDB) && find(s, 0xC0) && find(s, 0xC4) && find(s, 0xDD) &&
                find(s, 0xDA));
    EXPECT_EQ(memcmp(find(s, 0xE0)->body.data(), "JFIF\0\x01\x02", 7), 0);
    EXPECT_EQ(std::string((const char*)find(s, 0xFE)->body.data()), "BRANTOVE JFIF Encoder Ver.2.1");
    EXPECT_EQ(find(s, 0xFE)->body.size(), 30u);
    EXPECT_EQ(find(s, 0xDB)->body.size() + 2, 67u);
    EXPECT_EQ(find(s, 0xC4)->body.size() + 2, 210u);
    const std::vector<u8>& sof = find(s, 0xC0)->body;
    ASSERT_EQ(sof.size(), 9u);
    EXPECT_EQ(sof[5], 1);  // one component
    EXPECT_EQ(sof[7], 0x11);
    EXPECT_EQ(find(s, 0xDA)->body.size() + 2, 8u);
    // Quality 80: the table's first row in zigzag order.
    const std::vector<u8>& dqt = find(s, 0xDB)->body;
    EXPECT_EQ(dqt[0], 0);
    EXPECT_EQ(dqt[1], 2);  // Q(0,0)
    EXPECT_EQ(dqt[1 + 5], 2);  // zigzag 5 is (0,2)
}

// 100 x 70 with 2 x 2 sampling and bands of 32 rows: two MCU rows a band,
// a restart interval of 2 x 7 = 14 and three bands joined by RST0 and RST1.
TEST(JpegEncFile, BandsJoinedByRestartMarkers)
{
    EncRun run;
    enc_setup(&run, 100, 70, 0);
    EncOptions o;
    o.halve_h = o.halve_v = 1;
    std::vector<u8> f, data;
    ASSERT_EQ(enc_encode(&run, o, &f), 0);
    auto s = segments(f, &data);
    ASSERT_TRUE(find(s, 0xDD) && find(s, 0xC0) && find(s, 0xC4) && find(s, 0xDB));
    EXPECT_EQ((find(s, 0xDD)->body[0] << 8) | find(s, 0xDD)->body[1], 14);
    EXPECT_EQ(find(s, 0xC4)->body.size() + 2, 418u);
    EXPECT_EQ(find(s, 0xDB)->body.size() + 2, 132u);
    const std::vector<u8>& sof = find(s, 0xC0)->body;
    EXPECT_EQ(std::vector<u8>(sof.begin() + 6, sof.end()), (std::vector<u8>{1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
    std::vector<u8> markers;
    for (size_t i = 0; i + 1 < data.size(); i++)
        if (data[i] == 0xFF && data[i + 1] != 0) markers.push_back(data[i + 1]);
    EXPECT_EQ(markers, (std::vector<u8>{0xD0, 0xD1, 0xD9}));
}

// The preview is what a decode of the file gives: bit for bit with this
// program's decoder, for every layout, odd sizes and several band heights.
TEST(JpegEncFile, PreviewEqualsDecode)
{
    struct Layout {
        u8 comps, h, v;
    } layouts[] = {{1, 0, 0}, {3, 0, 0}, {3, 1, 0}, {3, 0, 1}, {3, 1, 1}};
    struct Size {
        i32 w, h;
        u8 band;
    } sizes[] = {{1, 1, 32}, {17, 9, 32}, {100, 70, 32}, {203, 131, 48}, {64, 200, 255}};
    for (const Layout& l : layouts)
        for (const Size& sz : sizes)
            for (int quality : {15, 90}) {
                SCOPED_TRACE(testing::Message() << (int)l.comps << " comps " << (int)l.h << (int)l.v << " " << sz.w
                                                << "x" << sz.h << " q" << quality);
                EncRun run;
                enc_setup(&run, sz.w, sz.h, l.comps == 1 ? 2 : 0);
                run.src.expect_w = 8 << l.h;
                run.src.expect_h = 8 << l.v;
                EncOptions o;
                o.components = l.comps;
                o.halve_h = l.h;
                o.halve_v = l.v;
                o.quality = (u8)quality;
                o.band_height = sz.band;
                std::vector<u8> f;
                ASSERT_EQ(enc_encode(&run, o, &f), 0);
                EXPECT_EQ(run.src.bad_rect, 0);
                for (u32 p : run.out.pixels) ASSERT_NE(p, 0xDEADBEEFu);
                EXPECT_EQ(run.progress, (u64)sz.w * sz.h * l.comps);
                JpegPicture dec;
                JpegDecodeResult r = jpeg_decode_bytes(f, &dec);
                ASSERT_EQ(r.open, 0u);
                ASSERT_EQ(r.decode, 0u);
                EXPECT_EQ(dec.pixels, run.out.pixels);
                // And close to the picture: quality 90 within a few levels on
                // this smooth image (chroma of subsampled layouts aside).
                if (quality == 90 && l.h + l.v == 0) {
                    JpegPicture src;
                    src.width = sz.w;
                    src.height = sz.h;
                    src.pixels = run.src.pixels;
                    for (u32& p : src.pixels) p &= 0xFFFFFF;
                    EXPECT_LE(jpeg_max_channel_diff(src, dec), 12);
                }
            }
}

// Without a sink nothing is reconstructed, and the file is the same.
TEST(JpegEncFile, NoSinkWritesTheSameFile)
{
    for (u8 h : {0, 1}) {
        EncRun a, b;
        enc_setup(&a, 90, 77, 0);
        enc_setup(&b, 90, 77, 0);
        EncOptions o;
        o.halve_h = o.halve_v = h;
        std::vector<u8> fa, fb;
        ASSERT_EQ(enc_encode(&a, o, &fa), 0);
        o.sink = false;
        ASSERT_EQ(enc_encode(&b, o, &fb), 0);
        EXPECT_EQ(fa, fb);
    }
}

// Bands on 1, 2, 3 and 8 workers: the same bytes and the same preview.
TEST(JpegEncFile, WorkerCountsGiveIdenticalOutput)
{
    for (u8 h : {0, 1}) {
        std::vector<u8> first_file;
        std::vector<u32> first_preview;
        for (i32 workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "halved " << (int)h << ", " << workers << " workers");
            EncRun run;
            enc_setup(&run, 300, 333, 0);
            EncOptions o;
            o.halve_h = o.halve_v = h;
            std::vector<u8> f;
            enc_with_workers(workers, [&] { ASSERT_EQ(enc_encode(&run, o, &f), 0); });
            EXPECT_EQ(run.progress, 300u * 333u * 3u);
            if (first_file.empty()) {
                first_file = f;
                first_preview = run.out.pixels;
            } else {
                EXPECT_EQ(f, first_file);
                EXPECT_EQ(run.out.pixels, first_preview);
            }
        }
    }
}

// The preview of a rectangle writes nothing and reconstructs only the bands
// and MCU columns it touches (widened by 2 pixels where chroma is halved);
// inside the rectangle it equals the whole preview.
TEST(JpegEncFile, PreviewRectangle)
{
    for (u8 h : {0, 1}) {
        SCOPED_TRACE((int)h);
        EncOptions o;
        o.halve_h = o.halve_v = h;
        EncRun whole;
        enc_setup(&whole, 200, 150, 0);
        std::vector<u8> f;
        ASSERT_EQ(enc_encode(&whole, o, &f), 0);
        EncRun part;
        enc_setup(&part, 200, 150, 0);
        Rect rect = {70, 40, 110, 60};
        ASSERT_EQ(enc_encode(&part, o, &f, &rect), 0);
        EXPECT_TRUE(f.empty());
        i32 mw = h ? 16 : 8;
        for (i32 y = 0; y < 150; y++)
            for (i32 x = 0; x < 200; x++) {
                u32 p = part.out.pixels[(size_t)y * 200 + x];
                if (y < 32 || y >= 64) {
                    EXPECT_EQ(p, 0xDEADBEEFu) << x << "," << y;  // other bands: nothing delivered
                } else if (x >= 70 && x < 110 && y >= 40 && y < 60) {
                    EXPECT_EQ(p, whole.out.pixels[(size_t)y * 200 + x]) << x << "," << y;
                }
            }
        // Only the MCU columns of the widened rectangle were coded.
        i32 c0 = (70 - 2 * h) / mw, c1 = (110 + 2 * h + mw - 1) / mw;
        i32 rows = 32 / (8 << h);
        EXPECT_EQ(part.src.calls, (c1 - c0) * rows);
    }
}

TEST(JpegEncFile, ProgressCancels)
{
    for (i32 workers : {1, 3}) {
        SCOPED_TRACE(workers);
        for (u8 h : {0, 1}) {
            EncRun run;
            enc_setup(&run, 128, 400, 0);
            // Workers add their progress up and the encoding thread reports
            // it when it gets to it: on a busy machine the whole image may be
            // done in as few as one or two reports, so only the first report
            // is sure to come. Any refusal, even the last, cancels the file.
            run.cancel_at = 1;
            EncOptions o;
            o.halve_h = o.halve_v = h;
            std::vector<u8> f{1};
            enc_with_workers(workers, [&] { EXPECT_EQ(enc_encode(&run, o, &f), ERR_CANCELLED); });
            EXPECT_TRUE(f.empty());
        }
    }
}

TEST(JpegEncFile, RefusesBadImages)
{
    JpegImageInfo info{};
    JpegEncoder* enc = nullptr;
    info.width = 0;
    info.height = 10;
    info.components = 3;
    EXPECT_EQ(jpegenc_create(&enc, &info), JPEG_ERR_INVALID);
    EXPECT_EQ(enc, nullptr);
    info.width = 10;
    info.components = 2;
    EXPECT_EQ(jpegenc_create(&enc, &info), JPEG_ERR_INVALID);
    EXPECT_EQ(jpegenc_destroy(&enc), 0u);
}

// A file of this encoder kept in the tree and checked by the command-line
// decoder (check_encoder.sh; the .ppm files are its decodes with the integer
// transform): the encoder still writes exactly it, this program's decoder
// reads it back as the preview, and the other decoder's pixels stay close:
// within 2 for 4:4:4 (it converts colour from rounded 8-bit samples), within
// 7 for 4:2:0 (it places chroma between luma samples, this program on them).
TEST(JpegEncFile, FixtureReadByOtherDecoder)
{
    struct Fixture {
        const char* jpg;
        const char* ppm;
        i32 w, h;
        u8 hh, vv;
        int limit;
    } fixtures[] = {{"enc444.jpg", "enc444.ppm", 61, 45, 0, 0, 2}, {"enc420.jpg", "enc420.ppm", 61, 45, 1, 1, 7}};
    for (const Fixture& fx : fixtures) {
        SCOPED_TRACE(fx.jpg);
        std::vector<u8> kept = jpeg_read_file(fx.jpg);
        ASSERT_FALSE(kept.empty());
        EncRun run;
        enc_setup(&run, fx.w, fx.h, 0);
        EncOptions o;
        o.halve_h = fx.hh;
        o.halve_v = fx.vv;
        o.quality = 90;
        std::vector<u8> f;
        ASSERT_EQ(enc_encode(&run, o, &f), 0);
        EXPECT_EQ(f, kept);
        JpegPicture ours, theirs;
        JpegDecodeResult r = jpeg_decode_bytes(kept, &ours);
        ASSERT_EQ(r.decode, 0u);
        EXPECT_EQ(ours.pixels, run.out.pixels);
        ASSERT_TRUE(jpeg_read_pnm(fx.ppm, &theirs));
        ASSERT_EQ(theirs.pixels.size(), ours.pixels.size());
        EXPECT_LE(jpeg_max_channel_diff(ours, theirs), fx.limit);
    }
}

// NEV_JPEG_ENC_WRITE=folder: writes files of several sizes, layouts and
// restart settings there, for the command-line decoder (check_encoder.sh).
TEST(JpegEncFile, WriteSamples)
{
    const char* dir = getenv("NEV_JPEG_ENC_WRITE");
    if (!dir) GTEST_SKIP() << "set NEV_JPEG_ENC_WRITE to write sample files";
    struct Sample {
        i32 w, h;
        u8 comps, hh, vv, quality, band;
    } samples[] = {{1, 1, 3, 1, 1, 80, 32},     {61, 45, 3, 0, 0, 90, 32},    {61, 45, 3, 1, 1, 90, 32},
                   {61, 45, 1, 0, 0, 90, 32},   {333, 250, 3, 1, 0, 50, 32},  {333, 250, 3, 0, 1, 100, 64},
                   {640, 480, 3, 1, 1, 10, 255}, {1000, 40, 3, 1, 1, 75, 32}, {17, 1000, 1, 0, 0, 0, 128}};
    for (const Sample& s : samples) {
        EncRun run;
        enc_setup(&run, s.w, s.h, s.comps == 1 ? 2 : 0);
        EncOptions o;
        o.components = s.comps;
        o.halve_h = s.hh;
        o.halve_v = s.vv;
        o.quality = s.quality;
        o.band_height = s.band;
        std::vector<u8> f;
        ASSERT_EQ(enc_encode(&run, o, &f), 0);
        char name[256];
        snprintf(name, sizeof name, "%s/enc_%dx%d_c%d_%d%d_q%d_b%d", dir, s.w, s.h, s.comps, s.hh, s.vv, s.quality,
                 s.band);
        FILE* fp = fopen((std::string(name) + ".jpg").c_str(), "wb");
        ASSERT_TRUE(fp);
        fwrite(f.data(), 1, f.size(), fp);
        fclose(fp);
        // The preview, as P6 or P5.
        fp = fopen((std::string(name) + (s.comps == 1 ? ".pgm" : ".ppm")).c_str(), "wb");
        ASSERT_TRUE(fp);
        fprintf(fp, "P%c\n%d %d\n255\n", s.comps == 1 ? '5' : '6', s.w, s.h);
        for (u32 p : run.out.pixels) {
            if (s.comps == 1) {
                fputc((int)(p & 255), fp);
            } else {
                fputc((int)((p >> 16) & 255), fp);
                fputc((int)((p >> 8) & 255), fp);
                fputc((int)(p & 255), fp);
            }
        }
        fclose(fp);
    }
}

} // namespace
