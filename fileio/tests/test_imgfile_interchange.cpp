// Image files against independent writers and readers: files made by
// ImageMagick and cjpeg import to the pixels ImageMagick and djpeg read from
// them; our exports are left beside their exported composite for the native
// check that reads them back with ImageMagick, pngcheck and djpeg.
#include "fileio/tests/imgfile_fixture.h"

#include "document/session.h"
#include "fileio/canvasjob.h"
#include "document/cms.h"
#include "foundation/blob.h"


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
    // Four-component (CMYK) JPEGs and run-length encoded TGAs of both writers
    // are refused, the JPEGs as a colour mode the program does not open.
    {L"refuse_cmyk_im.jpg", nullptr, Error_FioColorMode, 0, 0, 0},
    {L"refuse_cmyk_pil.jpg", nullptr, Error_FioColorMode, 0, 0, 0},
    {L"refuse_rle_im.tga", nullptr, IMG_ERR_UNSUPPORTED, 0, 0, 0},
    {L"refuse_rle_pil.tga", nullptr, IMG_ERR_UNSUPPORTED, 0, 0, 0},
    {L"refuse_rle_grey_pil.tga", nullptr, IMG_ERR_UNSUPPORTED, 0, 0, 0},
};

// The canvas made from a foreign file against the pixels the independent
// reader took from it.
void expect_reference_canvas(const Case& k, Canvas* c)
{
    ASSERT_NE(c, nullptr);
    Pixels8 want;
    ASSERT_TRUE(imgtest_load_pnm(imgtest_fixture(k.reference), &want));
    // tgatoppm gives alpha apart.
    const std::wstring reference = k.reference;
    Pixels8 alpha;
    if (reference.substr(0, 3) == L"tga" &&
        imgtest_load_pnm(imgtest_fixture(reference.substr(0, reference.size() - 4) + L".alpha.pgm"), &alpha) &&
        k.background == 0 && !k.grey) {
        for (size_t i = 0; i < want.bgra.size(); i += 4) want.bgra[i + 3] = alpha.bgra[i];
    }
    EXPECT_EQ(c->format.color_mode, k.grey);
    EXPECT_EQ(c->format.background_mode & 7, k.background);
    const Pixels8 got = ImageWorld::layer_pixels(c);
    if (k.tolerance >= 0) {
        EXPECT_TRUE(imgtest_same(got, want, k.tolerance));
        return;
    }
    ASSERT_EQ(got.bgra.size(), want.bgra.size());
    double sum = 0;
    for (size_t i = 0; i < got.bgra.size(); i++) sum += std::abs(got.bgra[i] - want.bgra[i]);
    EXPECT_LE(sum / (double)got.bgra.size(), -k.tolerance / 10.0);
}

TEST_F(ImageWorld, ForeignFilesImportToTheIndependentReadersPixels)
{
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::string(k.file, k.file + wcslen(k.file)));
        Canvas* c = nullptr;
        ASSERT_EQ(import(imgtest_fixture(k.file), &c), k.result);
        if (k.result) {
            EXPECT_EQ(c, nullptr);
            continue;
        }
        expect_reference_canvas(k, c);
        canvas_destroy(&c);
    }
}

// Halved chroma (4:2:0, written by PIL) is interpolated, not repeated in
// 2 x 2 blocks: the chroma of every even pixel is a chroma sample, and
// between samples, across and down, it lies halfway (taken co-sited with
// the even luma samples). Chroma is recovered from the decoded RGB, so the
// check holds to rounding; across the cells' edges neighbouring samples
// differ by tens, which repeated samples would show in full.
TEST_F(ImageWorld, HalvedChromaIsInterpolatedBetweenItsSamples)
{
    Canvas* c = nullptr;
    ASSERT_EQ(import(imgtest_fixture(L"jpeg_420_cells_pil.jpg"), &c), 0u);
    const Pixels8 px = layer_pixels(c);
    canvas_destroy(&c);
    ASSERT_EQ(px.width, 61);
    ASSERT_EQ(px.height, 43);
    auto chroma = [&](i32 x, i32 y, int which) {
        const u8* p = px.at(x, y);
        const double b = p[0], g = p[1], r = p[2];
        return which ? 0.5 * r - 0.418688 * g - 0.081312 * b : -0.168736 * r - 0.331264 * g + 0.5 * b;
    };
    double worst = 0, widest = 0;
    for (int which = 0; which < 2; which++)
        for (i32 y = 0; y + 1 < px.height; y++)
            for (i32 x = 0; x + 1 < px.width; x++) {
                if (!(x & 1) && !(y & 1)) continue;
                // The chroma samples around (x, y): x0 <= x <= x0 + 2, likewise y.
                const i32 x0 = x & ~1, y0 = y & ~1, x1 = (x & 1) ? x0 + 2 : x0, y1 = (y & 1) ? y0 + 2 : y0;
                const double want =
                    (chroma(x0, y0, which) + chroma(x1, y0, which) + chroma(x0, y1, which) + chroma(x1, y1, which)) / 4;
                const double d = std::abs(chroma(x, y, which) - want);
                if (d > worst) worst = d;
                const double step = std::abs(chroma(x0, y0, which) - chroma(x1, y1, which));
                if (step > widest) widest = step;
            }
    EXPECT_LE(worst, 2.5);
    EXPECT_GE(widest, 40.0) << "the cells give chroma steps between neighbouring samples";
}

// A JPEG cut short opens as far as its data goes, the rest as the decoder
// leaves it (progressive: the scans that arrived; baseline: the rows); one
// cut before its frame header ends with the end of the file and no canvas.
TEST_F(ImageWorld, CutJpegFilesOpenAsFarAsTheirData)
{
    struct Source {
        const wchar_t* file;
        std::vector<u8> bytes;
        Pixels8 whole;
    } sources[] = {{L"jpeg_prog.jpg", {}, {}}, {L"jpeg_base.jpg", {}, {}}};
    for (Source& k : sources) {
        k.bytes = imgtest_read_file(imgtest_fixture(k.file));
        ASSERT_GT(k.bytes.size(), 1000u);
        Canvas* c = nullptr;
        ASSERT_EQ(import(imgtest_fixture(k.file), &c), 0u);
        k.whole = layer_pixels(c);
        canvas_destroy(&c);
    }
    for (const Source& k : sources)
        for (int permil : {0, 250, 500, 750, 990}) {
            SCOPED_TRACE(testing::Message() << std::string(k.file, k.file + wcslen(k.file)) << " cut at " << permil);
            // From the end of the first scan header on.
            size_t sos = 0;
            for (size_t i = 2; i + 1 < k.bytes.size() && !sos; i++)
                if (k.bytes[i] == 0xFF && k.bytes[i + 1] == 0xDA) sos = i;
            ASSERT_NE(sos, 0u);
            const size_t data = sos + 2 + ((size_t)k.bytes[sos + 2] << 8 | k.bytes[sos + 3]);
            const size_t cut = data + (k.bytes.size() - data) * (size_t)permil / 1000;
            const std::wstring p = path(L"cut.jpg");
            ASSERT_TRUE(imgtest_write_file(p, k.bytes.data(), cut));
            Canvas* c = nullptr;
            ASSERT_EQ(import(p, &c), 0u);
            const Pixels8 got = layer_pixels(c);
            canvas_destroy(&c);
            ASSERT_EQ(got.width, k.whole.width);
            ASSERT_EQ(got.height, k.whole.height);
            if (permil == 0) {
                EXPECT_NE(got.bgra, k.whole.bgra) << "a cut file is not the whole picture";
            }
        }
    const std::wstring p = path(L"cut.jpg");
    ASSERT_TRUE(imgtest_write_file(p, sources[0].bytes.data(), 100));
    Canvas* c = nullptr;
    EXPECT_EQ(import(p, &c), STREAM_ERR_EOF);
    EXPECT_EQ(c, nullptr);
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

// An exported file: what it should hold is left beside it for the native
// check (ImageMagick's reading is compared with it), and our own reader
// gives it back.
void expect_exported(const std::wstring& out, Pixels8* composite, bool grey, bool kept)
{
    // Grey canvases keep byte 0; a composite without alpha is opaque.
    for (i32 y = 0; y < composite->height; y++)
        for (i32 x = 0; x < composite->width; x++) {
            u8* w = composite->at(x, y);
            if (grey) w[1] = w[2] = w[0];
            if (!kept) w[3] = 255;
        }
    std::wstring expect = out.substr(0, out.rfind(L'.')) + L".expect.pam";
    ASSERT_TRUE(imgtest_save_pam(expect, *composite, grey));
    Canvas* back = nullptr;
    ASSERT_EQ(ImageWorld::import(out, &back), 0u);
    Pixels8 got = ImageWorld::layer_pixels(back);
    canvas_destroy(&back);
    EXPECT_TRUE(imgtest_same(got, *composite, 1));
}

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
        expect_exported(out, &composite, k.grey, k.kept);
    }
}

// A canvas's sRGB profile goes into the export's iCCP chunk: the working
// profile of our own canvases, and one that libpng recognises as a published
// sRGB profile (images from cameras and the web carry those) and marks the
// image sRGB for. Either way the export succeeds, the profile reads back, and
// the native check passes the file.
TEST_F(ImageWorld, ExportsKeepAnSrgbProfile)
{
    struct Profiled {
        const wchar_t* name;
        u8 alpha;
        u8 colour_option;
        bool recognised;
    } cases[] = {
        {L"ours_png_profile_working.png", 0, 1, false},
        {L"ours_png_profile_known_srgb.png", 0, 1, true},
        {L"ours_png_profile_known_srgb_alpha.png", 1, 3, true},
    };
    for (const Profiled& k : cases) {
        SCOPED_TRACE(testing::Message() << std::string(k.name, k.name + wcslen(k.name)));
        Blob* profile = nullptr;
        if (k.recognised) {
            const std::vector<u8> bytes = imgtest_read_file(imgtest_fixture(L"known_srgb.icc"));
            ASSERT_EQ(bytes.size(), 3024u);
            profile = blob_create((u32)bytes.size(), bytes.data());
        } else {
            profile = cms_working_profile_create(0);
        }
        ASSERT_NE(profile, nullptr);
        const std::vector<u8> want(profile->data, profile->data + profile->size);
        const Pixels8 image = imgtest_pattern(45, 23, k.alpha, false);
        Canvas* c = make_canvas(image, k.alpha ? 0 : 1, 0);
        ASSERT_NE(c, nullptr);
        image_canvas_set_profile(c, profile);
        Pixels8 composite;
        const std::wstring out = imgtest_fixture(k.name);
        ASSERT_EQ(export_to(c, out, k.colour_option, 0, &composite), 0u);
        canvas_destroy(&c);
        Canvas* back = nullptr;
        ASSERT_EQ(import(out, &back), 0u);
        ASSERT_NE(back->profile, nullptr);
        EXPECT_EQ(std::vector<u8>(back->profile->data, back->profile->data + back->profile->size), want);
        canvas_destroy(&back);
        expect_exported(out, &composite, false, k.alpha != 0);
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

// The load and save jobs, as the open and save sessions run them, reach the
// image formats through the same file-type dispatch as the import and export.
struct ImageJobs : ImageWorld {
    std::vector<ErrorCode> reported;
    static ImageJobs* self;
    static void record(const wchar_t*, StringId, ErrorCode code, const wchar_t*) { self->reported.push_back(code); }
    void SetUp() override
    {
        ImageWorld::SetUp();
        self = this;
        canvas_job_hooks.report = record;
        canvas_job_hooks.save_end_wait = 0;
    }
    void TearDown() override
    {
        canvas_job_hooks = {nullptr, 200, 1};
        ImageWorld::TearDown();
    }
};
ImageJobs* ImageJobs::self;

const Case* case_of(const wchar_t* file)
{
    for (const Case& k : cases)
        if (!wcscmp(k.file, file)) return &k;
    return nullptr;
}

TEST_F(ImageJobs, TheLoadJobOpensEachImageType)
{
    for (const wchar_t* file :
         {L"bmp3_pal8.bmp", L"bmp5_rgba32.bmp", L"png_pal_trns.png", L"png_grey4.png", L"tga2_rgba32.tga",
          L"tga3_grey.tga", L"jpeg_444.jpg", L"jpeg_grey.jpg"}) {
        SCOPED_TRACE(testing::Message() << std::string(file, file + wcslen(file)));
        const Case* k = case_of(file);
        ASSERT_NE(k, nullptr);
        reported.clear();
        FileJob job;
        file_job_init(&job);
        const std::wstring path = imgtest_fixture(file);
        file_job_set_path(&job, path.c_str());
        job.file_options[2 * job.file_type] = 3;
        Session s = {};
        s.data = &job;
        EXPECT_EQ(canvas_load_job(&s), 0);
        EXPECT_TRUE(reported.empty());
        Canvas* c = job.canvas;
        job.canvas = nullptr;
        file_job_release(&job);
        ASSERT_NE(c, nullptr);
        expect_reference_canvas(*k, c);
        // The job's options become the canvas's saved-file options.
        EXPECT_EQ(c->saved_file_options[2 * file_type_from_path(path.c_str())], 3);
        canvas_destroy(&c);
    }
    // A file that is not what its name says fails and is reported.
    reported.clear();
    const std::wstring bad = dir.file(L"not.png");
    FILE* f = _wfopen(bad.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fputs("this is no picture at all, only words in a file", f);
    fclose(f);
    FileJob job;
    file_job_init(&job);
    file_job_set_path(&job, bad.c_str());
    Session s = {};
    s.data = &job;
    EXPECT_EQ(canvas_load_job(&s), -1);
    EXPECT_EQ(job.canvas, nullptr);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0], 0u);
    file_job_release(&job);
}

// What the user is told of a foreign file the reader cannot open: the load
// job reports the reader's code once and leaves no canvas. A PNG cut short
// anywhere after its signature is a broken file (not an internal error),
// also where the header promises more rows than the bytes left can hold.
TEST_F(ImageJobs, TheLoadJobSaysWhyAFileDoesNotOpen)
{
    const std::vector<u8> png = imgtest_read_file(imgtest_fixture(L"png_plain.png"));
    const std::vector<u8> big = imgtest_read_file(imgtest_fixture(L"png_flat_big.png"));
    ASSERT_GT(png.size(), 200u);
    ASSERT_GT(big.size(), 4000u);
    struct Case {
        const char* what;
        const std::vector<u8>* source; // null: the fixture as it is
        const wchar_t* file;
        size_t cut;
        ErrorCode code;
    } cases[] = {
        {"CMYK JPEG by ImageMagick", nullptr, L"refuse_cmyk_im.jpg", 0, Error_FioColorMode},
        {"CMYK JPEG by PIL", nullptr, L"refuse_cmyk_pil.jpg", 0, Error_FioColorMode},
        {"RLE TGA by PIL", nullptr, L"refuse_rle_pil.tga", 0, IMG_ERR_UNSUPPORTED},
        {"PNG cut inside IHDR", &png, L"cut.png", 20, FILE_ERR_BROKEN},
        {"PNG cut after IHDR", &png, L"cut.png", 33, FILE_ERR_BROKEN},
        {"PNG cut inside a chunk head", &png, L"cut.png", 37, FILE_ERR_BROKEN},
        {"PNG cut in the image data", &png, L"cut.png", png.size() / 2, FILE_ERR_BROKEN},
        {"PNG without IEND", &png, L"cut.png", png.size() - 12, FILE_ERR_BROKEN},
        {"PNG cut one byte short", &png, L"cut.png", png.size() - 1, FILE_ERR_BROKEN},
        {"large PNG cut early", &big, L"cut.png", 2000, FILE_ERR_BROKEN},
        {"large PNG cut in its data", &big, L"cut.png", big.size() * 3 / 4, FILE_ERR_BROKEN},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::wstring path = imgtest_fixture(k.file);
        if (k.source) {
            path = dir.file(k.file);
            ASSERT_TRUE(imgtest_write_file(path, k.source->data(), k.cut));
        }
        reported.clear();
        FileJob job;
        file_job_init(&job);
        file_job_set_path(&job, path.c_str());
        Session s = {};
        s.data = &job;
        EXPECT_EQ(canvas_load_job(&s), -1);
        // A canvas begun before the failure is the session's to destroy.
        if (job.canvas) canvas_destroy(&job.canvas);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], k.code) << std::hex << reported[0];
        file_job_release(&job);
    }
}

TEST_F(ImageJobs, TheSaveJobExportsEachImageType)
{
    struct Save {
        const wchar_t* name;
        u8 alpha, grey;
        u8 resolved; // of the automatic option
        u8 kept;
    } saves[] = {
        {L"ours_job_bmp.bmp", 1, 0, 3, 1},
        {L"ours_job_png.png", 0, 0, 1, 0},
        {L"ours_job_png_grey.png", 1, 1, 5, 1},
        {L"ours_job_tga.tga", 1, 0, 3, 1},
    };
    for (const Save& k : saves) {
        SCOPED_TRACE(testing::Message() << std::string(k.name, k.name + wcslen(k.name)));
        reported.clear();
        Canvas* c = make_canvas(imgtest_pattern(53, 29, k.alpha, k.grey), k.alpha ? 0 : 1, k.grey);
        ASSERT_NE(c, nullptr);
        const std::wstring out = imgtest_fixture(k.name);
        // An older file at the path is replaced, not left beside.
        FILE* f = _wfopen(out.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        fputs("old", f);
        fclose(f);
        FileJob job;
        file_job_init(&job);
        file_job_set_path(&job, out.c_str());
        job.canvas = c;
        Session s = {};
        s.data = &job;
        EXPECT_EQ(canvas_save_job(&s), 0);
        EXPECT_TRUE(reported.empty());
        EXPECT_EQ(job.file, nullptr);
        Pixels8 composite;
        ASSERT_NE(job.levels[0], nullptr);
        composite.width = c->width;
        composite.height = c->height;
        composite.bgra.assign((size_t)c->width * c->height * 4, 0);
        for (i32 y = 0; y < c->height; y++) composite_read_row(&job, 0, c->width, y, composite.at(0, y), 32);
        job.canvas = nullptr;
        file_job_release(&job);
        // Saved, not exported: the canvas now names the file and keeps the
        // resolved option.
        const u32 type = file_type_from_path(out.c_str());
        EXPECT_EQ(c->saved_file_type, type);
        EXPECT_EQ(c->saved_file_options[2 * type + k.grey], k.resolved);
        EXPECT_EQ(std::wstring(c->file_name), std::wstring(k.name));
        canvas_destroy(&c);
        expect_exported(out, &composite, k.grey, k.kept);
    }
    // JPEG: the save writes the stream the save dialog encoded.
    const std::vector<u8> want = imgtest_encode_jpeg(imgtest_pattern(41, 23, false, false), 3, 85);
    ASSERT_FALSE(want.empty());
    Canvas* c = make_canvas(imgtest_pattern(41, 23, false, false), 1, 0);
    ASSERT_NE(c, nullptr);
    FileJob job;
    file_job_init(&job);
    const std::wstring out = imgtest_fixture(L"ours_job_jpeg.jpg");
    file_job_set_path(&job, out.c_str());
    job.canvas = c;
    job.export_copy = 1;
    job.chunk_stream = memstream_create(MEMSTREAM_SECTOR_MAX, false);
    ASSERT_EQ(memstream_write(job.chunk_stream, want.data(), (u32)want.size()), 0u);
    Session s = {};
    s.data = &job;
    EXPECT_EQ(canvas_save_job(&s), 0);
    job.canvas = nullptr;
    file_job_release(&job);
    EXPECT_EQ(imgtest_read_file(out), want);
    // An export copy leaves the canvas's own file as it was.
    EXPECT_EQ(c->saved_file_type, 0u);
    canvas_destroy(&c);
}

} // namespace
