// Image files against independent writers and readers: files made by
// ImageMagick and cjpeg import to the pixels ImageMagick and djpeg read from
// them; our exports are left beside their exported composite for the native
// check that reads them back with ImageMagick, pngcheck and djpeg.
#include "fileio/tests/imgfile_fixture.h"


#ifndef NEV_IMGFILE_DIR
#error "the fixture folder is set by the build"
#endif

namespace {


struct Case {
    const wchar_t* file;
    const wchar_t* reference;
    ErrorCode result;
    u8 grey;       // a grey canvas
    u8 background; // background code of the canvas
    int tolerance;  // per channel; below 0: the mean difference is at most -tolerance / 10
};

const Case cases[] = {
    // The Windows 2 form has a 12-byte header, below the 40 bytes the reader takes.
    {L"bmp2_pal4.bmp", L"bmp2_pal4.pam", Error_BmpHdrSize, 0, 0, 0},
    {L"bmp3_pal1.bmp", L"bmp3_pal1.pam", 0, 0, 1, 0},
    {L"bmp3_pal4.bmp", L"bmp3_pal4.pam", 0, 0, 1, 0},
    {L"bmp3_pal8.bmp", L"bmp3_pal8.pam", 0, 0, 1, 0},
    {L"bmp3_grey.bmp", L"bmp3_grey.pam", 0, 0, 1, 0},
    {L"bmp3_rgb24.bmp", L"bmp3_rgb24.pam", 0, 0, 1, 0},
    {L"bmp5_pal1.bmp", L"bmp5_pal1.pam", 0, 0, 1, 0},
    {L"bmp5_pal4.bmp", L"bmp5_pal4.pam", 0, 0, 1, 0},
    {L"bmp5_pal8.bmp", L"bmp5_pal8.pam", 0, 0, 1, 0},
    // 5- and 6-bit fields widen by bit replication; ImageMagick rounds.
    {L"bmp5_rgb555.bmp", L"bmp5_rgb555.pam", 0, 0, 1, 1},
    {L"bmp5_rgb565.bmp", L"bmp5_rgb565.pam", 0, 0, 1, 1},
    {L"bmp5_rgba32.bmp", L"bmp5_rgba32.pam", 0, 0, 0, 0},
    {L"tga2_rgb24.tga", L"tga2_rgb24.pnm", 0, 0, 1, 0},
    {L"tga2_rgba32.tga", L"tga2_rgba32.pnm", 0, 0, 0, 0},
    {L"tga3_grey.tga", L"tga3_grey.pnm", 0, 1, 0, 0},
    // 16-bit samples: libpng keeps the high byte, ImageMagick rounds.
    {L"png_rgba16.png", L"png_rgba16.pam", 0, 0, 0, 1},
    {L"png_pal_trns.png", L"png_pal_trns.pam", 0, 0, 0, 0},
    {L"png_pal.png", L"png_pal.pam", 0, 0, 1, 0},
    {L"png_grey1.png", L"png_grey1.pam", 0, 1, 1, 0},
    {L"png_grey2.png", L"png_grey2.pam", 0, 1, 1, 0},
    {L"png_grey4.png", L"png_grey4.pam", 0, 1, 1, 0},
    {L"png_plain.png", L"png_plain.pam", 0, 0, 1, 0},
    {L"png_adam7.png", L"png_plain.pam", 0, 0, 1, 0},
    {L"png_300.png", L"png_300.pam", 0, 0, 1, 0},
    // The codec rounds apart from djpeg's integer decode (see the decoder's
    // tests), and interpolates halved chroma co-sited where djpeg centres it:
    // at the sharp colour edges of these images 4:2:0 files differ by tens,
    // so they are held to the mean difference.
    {L"jpeg_base.jpg", L"jpeg_base.pnm", 0, 0, 1, -30},
    {L"jpeg_444.jpg", L"jpeg_444.pnm", 0, 0, 1, 8},
    // One pixel of this progressive file, at a corner of the white square,
    // differs by 14 (the rest within 8).
    {L"jpeg_prog.jpg", L"jpeg_prog.pnm", 0, 0, 1, 14},
    {L"jpeg_restart.jpg", L"jpeg_restart.pnm", 0, 0, 1, 8},
    {L"jpeg_grey.jpg", L"jpeg_grey.pnm", 0, 1, 1, 1},
};

TEST_F(ImageWorld, ForeignFilesImportToTheIndependentReadersPixels)
{
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::string(k.file, k.file + wcslen(k.file)));
        Pixels8 want;
        ASSERT_TRUE(imgtest_load_pnm(imgtest_fixture(k.reference), &want));
        // tgatoppm gives alpha apart.
        const std::wstring reference = k.reference;
        Pixels8 alpha;
        if (reference.substr(0, 3) == L"tga" && imgtest_load_pnm(imgtest_fixture(reference.substr(0, reference.size() - 4) +
                                                                          L".alpha.pgm"),
                                                                  &alpha) &&
            k.background == 0 && !k.grey) {
            for (size_t i = 0; i < want.bgra.size(); i += 4) want.bgra[i + 3] = alpha.bgra[i];
        }
        Canvas* c = nullptr;
        ASSERT_EQ(import(imgtest_fixture(k.file), &c), k.result);
        if (k.result) {
            EXPECT_EQ(c, nullptr);
            continue;
        }
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->format.color_mode, k.grey);
        EXPECT_EQ(c->format.background_mode & 7, k.background);
        const Pixels8 got = layer_pixels(c);
        canvas_destroy(&c);
        if (k.tolerance >= 0) {
            EXPECT_TRUE(imgtest_same(got, want, k.tolerance));
            continue;
        }
        ASSERT_EQ(got.bgra.size(), want.bgra.size());
        double sum = 0;
        for (size_t i = 0; i < got.bgra.size(); i++) sum += std::abs(got.bgra[i] - want.bgra[i]);
        EXPECT_LE(sum / (double)got.bgra.size(), -k.tolerance / 10.0);
    }
}

// The canvases exported: opaque and transparent, colour and grey.
struct Export {
    const wchar_t* name;
    u8 alpha, grey;
    u8 colour_option, grey_option;
    u8 resolved;
    u8 kept; // the export composite keeps alpha
    u32 resolution;
    i32 width = 75, height = 41;
};

const Export exports[] = {
    {L"ours_bmp_auto_opaque.bmp", 0, 0, 0, 0, 1, 0, 1857713},
    {L"ours_bmp_auto_alpha.bmp", 1, 0, 0, 0, 3, 1, 1857713},
    {L"ours_bmp_opt2.bmp", 1, 0, 2, 0, 2, 0, 1857713},
    {L"ours_bmp_grey.bmp", 1, 1, 3, 5, 0, 0, 1857713},
    {L"ours_tga_auto_opaque.tga", 0, 0, 0, 0, 1, 0, 1857713},
    {L"ours_tga_auto_alpha.tga", 1, 0, 0, 0, 3, 1, 1857713},
    {L"ours_tga_grey.tga", 0, 1, 0, 0, 0, 0, 1857713},
    {L"ours_png_rgb.png", 1, 0, 1, 0, 1, 0, 1857713},
    {L"ours_png_rgba.png", 1, 0, 0, 0, 3, 1, 1857713},
    {L"ours_png_grey.png", 0, 1, 0, 0, 4, 0, 1857713},
    {L"ours_png_grey_alpha.png", 1, 1, 0, 0, 5, 1, 1857713},
    {L"ours_png_300.png", 0, 0, 0, 0, 1, 0, 7740472},
    // Sizes whose rows end inside a 4-byte group, a single column and rows
    // of many pieces of the row transfers (ImageMagick's policy takes widths
    // up to 16000; netpbm reads the widest TGA).
    {L"ours_bmp_w1_grey.bmp", 0, 1, 0, 0, 0, 0, 1857713, 1, 5},
    {L"ours_bmp_w3_rgb.bmp", 0, 0, 1, 0, 1, 0, 1857713, 3, 2},
    {L"ours_bmp_wide_opt2.bmp", 1, 0, 2, 0, 2, 0, 1857713, 15001, 1},
    {L"ours_bmp_w3_alpha.bmp", 1, 0, 3, 0, 3, 1, 1857713, 3, 3},
    {L"ours_tga_w3_alpha.tga", 1, 0, 3, 0, 3, 1, 1857713, 3, 2},
    {L"ours_tga_wide_grey.tga", 0, 1, 0, 0, 0, 0, 1857713, 65535, 1},
    {L"ours_tga_w1_rgb.tga", 0, 0, 1, 0, 1, 0, 1857713, 1, 4},
    {L"ours_png_w1_grey_alpha.png", 1, 1, 0, 5, 5, 1, 1857713, 1, 3},
    {L"ours_png_w3_rgb.png", 0, 0, 1, 0, 1, 0, 1857713, 3, 1},
    {L"ours_png_wide_rgba.png", 1, 0, 3, 0, 3, 1, 1857713, 15001, 2},
};

TEST_F(ImageWorld, OurExportsReadBackAsTheirComposite)
{
    for (const Export& k : exports) {
        SCOPED_TRACE(testing::Message() << std::string(k.name, k.name + wcslen(k.name)));
        const Pixels8 image = imgtest_pattern(k.width, k.height, k.alpha, k.grey);
        Canvas* c = make_canvas(image, k.alpha ? 0 : 1, k.grey, k.resolution);
        ASSERT_NE(c, nullptr);
        Pixels8 composite;
        u8 resolved = 0;
        const std::wstring out = imgtest_fixture(k.name);
        ASSERT_EQ(export_to(c, out, k.colour_option, k.grey_option, &composite, &resolved), 0u);
        canvas_destroy(&c);
        if (k.resolved) {
            EXPECT_EQ(resolved, k.resolved);
        }
        // What the file holds: grey canvases keep byte 0; a composite
        // without alpha is opaque.
        for (i32 y = 0; y < composite.height; y++)
            for (i32 x = 0; x < composite.width; x++) {
                u8* w = composite.at(x, y);
                if (k.grey) w[1] = w[2] = w[0];
                if (!k.kept) w[3] = 255;
            }
        // The native check compares ImageMagick's reading with this.
        std::wstring expect = out.substr(0, out.rfind(L'.')) + L".expect.pam";
        ASSERT_TRUE(imgtest_save_pam(expect, composite, k.grey));
        // Our own reader gives the composite back.
        Canvas* back = nullptr;
        ASSERT_EQ(import(out, &back), 0u);
        Pixels8 got = layer_pixels(back);
        canvas_destroy(&back);
        EXPECT_TRUE(imgtest_same(got, composite, 1));
    }
}

TEST_F(ImageWorld, OurJpegFileIsTheEncodersStream)
{
    const std::vector<u8> want = imgtest_encode_jpeg(imgtest_pattern(61, 37, false, false), 3, 90);
    ASSERT_FALSE(want.empty());
    SectorMemoryStream* encoded = memstream_create(MEMSTREAM_SECTOR_MAX, false);
    ASSERT_EQ(memstream_write(encoded, want.data(), (u32)want.size()), 0u);

    FileJob job;
    file_job_init(&job);
    const std::wstring out = imgtest_fixture(L"ours_jpeg.jpg");
    file_job_set_path(&job, out.c_str());
    job.chunk_stream = encoded;
    ASSERT_EQ(image_file_write(&job, out.c_str()), 0u);
    EXPECT_EQ(file_close(&job.file), 0u);
    EXPECT_EQ(job.progress.total, (i64)want.size());
    file_job_release(&job); // destroys the chunk stream
    EXPECT_EQ(imgtest_read_file(out), want);
}

} // namespace
