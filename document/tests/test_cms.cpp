// Working profiles and display tables, checked against Little CMS itself and
// through the display kernels that read the tables.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/cms.h"
#include "foundation/blob.h"
#include "foundation/mem.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/tests/file_fixture.h"

namespace {

class Cms : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
    ErrLogScratch log_;
    ScratchDir dir_;

    bool logged(const std::string& text) const
    {
        for (const std::string& l : log_.lines())
            if (l == "!AppError: " + text) return true;
        return false;
    }
    std::wstring write_file(const wchar_t* name, const void* data, size_t n) const
    {
        std::wstring path = dir_.path() + L"\\" + name;
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD done = 0;
        WriteFile(h, data, (DWORD)n, &done, nullptr);
        CloseHandle(h);
        return path;
    }
};

Blob* save_profile(cmsHPROFILE p)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    Blob* b = blob_create(size, nullptr);
    cmsSaveProfileToMem(p, b->data, &size);
    cmsCloseProfile(p);
    return b;
}

// An RGB monitor profile of the given primaries and gamma, D65 white.
Blob* rgb_profile(const cmsCIExyYTRIPLE& primaries, double gamma)
{
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(curve);
    return save_profile(p);
}

const cmsCIExyYTRIPLE k_wide_gamut = {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
const cmsCIExyYTRIPLE k_srgb_primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};

u16 unit(double v) { return (u16)std::lround(v * 0x4000); }

std::wstring describe(const Blob* b)
{
    wchar_t text[64];
    EXPECT_EQ(cms_profile_description(b, text, 64), 0u);
    return text;
}

// The direct float transform of one BGR colour to a monitor profile.
struct Direct {
    cmsHTRANSFORM t;
    Direct(u32 mode, const Blob* src, const Blob* dst) : t(colour_transform_to_display(mode, src, dst)) {}
    ~Direct() { cmsDeleteTransform(t); }
};

} // namespace

TEST_F(Cms, WorkingProfilesAreSrgbAndGreyWithTheSrgbCurve)
{
    Blob* colour = cms_working_profile_create(0);
    Blob* grey = cms_working_profile_create(1);
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(describe(colour), L"sRGB");
    EXPECT_EQ(describe(grey), L"sGray");
    cmsHPROFILE c = cmsOpenProfileFromMem(colour->data, colour->size);
    cmsHPROFILE g = cmsOpenProfileFromMem(grey->data, grey->size);
    ASSERT_TRUE(c && g);
    EXPECT_EQ(cmsGetColorSpace(c), cmsSigRgbData);
    EXPECT_EQ(cmsGetColorSpace(g), cmsSigGrayData);
    const cmsToneCurve* red = (const cmsToneCurve*)cmsReadTag(c, cmsSigRedTRCTag);
    const cmsToneCurve* grey_trc = (const cmsToneCurve*)cmsReadTag(g, cmsSigGrayTRCTag);
    ASSERT_TRUE(red && grey_trc);
    for (float v : {0.0f, 0.02f, 0.2f, 0.5f, 0.9f, 1.0f})
        EXPECT_NEAR(cmsEvalToneCurveFloat(grey_trc, v), cmsEvalToneCurveFloat(red, v), 1e-5) << v;
    const cmsCIEXYZ* white = (const cmsCIEXYZ*)cmsReadTag(g, cmsSigMediaWhitePointTag);
    ASSERT_NE(white, nullptr);
    cmsCIExyY xyy;
    cmsXYZ2xyY(&xyy, white);
    EXPECT_NEAR(xyy.x, 0.345702, 1e-3);
    EXPECT_NEAR(xyy.y, 0.358537, 1e-3);
    cmsCloseProfile(c);
    cmsCloseProfile(g);
    blob_release(&colour);
    blob_release(&grey);
}

TEST_F(Cms, SrgbMonitorGivesTheIdentityWithinOneUnit)
{
    Blob* colour = cms_working_profile_create(0);
    Blob* grey = cms_working_profile_create(1);
    Blob* srgb_file = cms_working_profile_create(0); // an explicit sRGB monitor profile
    for (const Blob* monitor : {(const Blob*)nullptr, (const Blob*)srgb_file}) {
        u16* t = cms_build_lut(0, colour, monitor);
        ASSERT_NE(t, nullptr);
        EXPECT_GE(mem_block_size(t), (size_t)DISPLAY_LUT3D_BYTES); // every kernel read stays inside
        int worst = 0;
        for (int b = 0; b < 33; b++)
            for (int g = 0; g < 33; g++)
                for (int r = 0; r < 33; r++) {
                    const u16* e = t + ((b * 33 + g) * 33 + r) * 3;
                    worst = std::max(worst, std::abs(e[0] - unit(b / 32.0)));
                    worst = std::max(worst, std::abs(e[1] - unit(g / 32.0)));
                    worst = std::max(worst, std::abs(e[2] - unit(r / 32.0)));
                }
        EXPECT_LE(worst, 1);
        mem_free(t);
        u16* line = cms_build_lut(1, grey, monitor);
        ASSERT_NE(line, nullptr);
        EXPECT_GE(mem_block_size(line), (size_t)DISPLAY_LUT1D_BYTES);
        for (int i = 0; i < 33; i++) EXPECT_NEAR(line[i], unit(i / 32.0), 1) << i;
        mem_free(line);
    }
    EXPECT_EQ(cms_build_lut(0, nullptr, nullptr), nullptr); // no source: nothing, no message
    EXPECT_TRUE(log_.lines().empty());
    blob_release(&colour);
    blob_release(&grey);
    blob_release(&srgb_file);
}

// Largest difference of a colour table from the identity, in table units.
int distance_from_identity(const u16* t)
{
    int d = 0;
    for (int b = 0; b < 33; b++)
        for (int g = 0; g < 33; g++)
            for (int r = 0; r < 33; r++) {
                const u16* e = t + ((b * 33 + g) * 33 + r) * 3;
                d = std::max({d, std::abs(e[0] - unit(b / 32.0)), std::abs(e[1] - unit(g / 32.0)),
                              std::abs(e[2] - unit(r / 32.0))});
            }
    return d;
}

// The table through the display kernel against Little CMS applied to the
// same colours. The kernel must be the trilinear interpolation of the direct
// transform's values at the 8 surrounding lattice points (within rounding);
// how far that interpolation is from the direct transform is the lattice's
// own error, bounded loosely here and printed.
TEST_F(Cms, NonSrgbMonitorAgreesWithTheDirectTransform)
{
    Blob* colour = cms_working_profile_create(0);
    struct Case {
        const char* name;
        Blob* monitor;
    } cases[] = {
        {"wide gamut, gamma 2.2", rgb_profile(k_wide_gamut, 2.2)},
        {"sRGB primaries, gamma 1.8", rgb_profile(k_srgb_primaries, 1.8)},
    };
    std::mt19937 rng(1234);
    for (Case& c : cases) {
        u16* t = cms_build_lut(0, colour, c.monitor);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_GT(distance_from_identity(t), 100) << c.name; // the monitor profile is really used
        Direct direct(0, colour, c.monitor);
        ASSERT_NE(direct.t, nullptr);
        // Direct transform, clipped to [0, 1], in table units (not rounded).
        auto exact = [&](double b, double g, double r, double out[3]) {
            float in[3] = {(float)b, (float)g, (float)r}, o[3];
            cmsDoTransform(direct.t, in, o, 1);
            for (int k = 0; k < 3; k++) out[k] = std::min(std::max((double)o[k], 0.0), 1.0) * 0x4000;
        };
        std::vector<u64> px;
        std::uniform_int_distribution<int> any(0, 0x4000);
        for (int n = 0; n < 20000; n++)
            px.push_back((u64)any(rng) | (u64)any(rng) << 16 | (u64)any(rng) << 32 | 0x4000ull << 48);
        for (int i = 0; i <= 32; i += 8) // lattice points too
            px.push_back((u64)(i * 512) | (u64)(i * 512) << 16 | (u64)(32 * 512) << 32 | 0x4000ull << 48);
        std::vector<u64> out = px;
        disp_lut3d_color16x4(out.data(), (i32)out.size(), t);
        double worst_interp = 0, worst_direct = 0;
        for (size_t n = 0; n < px.size(); n++) {
            int v[3] = {(int)(px[n] & 0xFFFF), (int)(px[n] >> 16 & 0xFFFF), (int)(px[n] >> 32 & 0xFFFF)};
            int i0[3];
            double f[3];
            for (int k = 0; k < 3; k++) {
                i0[k] = std::min(v[k] >> 9, 31);
                f[k] = (v[k] - i0[k] * 512) / 512.0;
            }
            double interp[3] = {0, 0, 0};
            for (int corner = 0; corner < 8; corner++) {
                double w = 1;
                double at[3];
                for (int k = 0; k < 3; k++) {
                    int up = corner >> k & 1;
                    w *= up ? f[k] : 1 - f[k];
                    at[k] = (i0[k] + up) / 32.0;
                }
                if (w == 0) continue;
                double e[3];
                exact(at[0], at[1], at[2], e);
                for (int k = 0; k < 3; k++) interp[k] += w * e[k];
            }
            double d[3];
            exact(v[0] / 16384.0, v[1] / 16384.0, v[2] / 16384.0, d);
            for (int k = 0; k < 3; k++) {
                double got = (double)(out[n] >> (16 * k) & 0xFFFF);
                worst_interp = std::max(worst_interp, std::fabs(got - interp[k]));
                worst_direct = std::max(worst_direct, std::fabs(got - d[k]));
            }
            ASSERT_EQ(out[n] >> 48, 0x4000u); // alpha kept
        }
        EXPECT_LE(worst_interp, 2.0) << c.name;
        EXPECT_LE(worst_direct, 0.02 * 0x4000) << c.name;
        printf("%s: table vs interpolated transform %.2f, vs direct transform %.1f (of 16384)\n", c.name,
               worst_interp, worst_direct);
        mem_free(t);
        blob_release(&c.monitor);
    }
    blob_release(&colour);
}

TEST_F(Cms, GreyCanvasOnAWideGamutMonitorFollowsTheDirectTransform)
{
    Blob* grey = cms_working_profile_create(1);
    Blob* monitor = rgb_profile(k_wide_gamut, 1.8);
    u16* line = cms_build_lut(1, grey, monitor);
    ASSERT_NE(line, nullptr);
    Direct direct(1, grey, monitor);
    for (int i = 0; i < 33; i++) {
        float in = i / 32.0f, o[3];
        cmsDoTransform(direct.t, &in, o, 1);
        EXPECT_NEAR(line[i], unit(std::min(std::max((double)o[0], 0.0), 1.0)), 1) << i;
    }
    EXPECT_GT(std::abs(line[16] - unit(0.5)), 100); // gamma 1.8 against the sRGB curve
    mem_free(line);
    blob_release(&grey);
    blob_release(&monitor);
}

TEST_F(Cms, DescriptionFallsBackToAnyLanguageThenTheColourSpace)
{
    // A description only in German.
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "de", "DE", "Bildschirm");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    Blob* german = save_profile(p);
    EXPECT_EQ(describe(german), L"Bildschirm");
    // Empty in every language: the colour space signature without its blank.
    p = cmsCreate_sRGBProfile();
    mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", "");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    Blob* empty = save_profile(p);
    EXPECT_EQ(describe(empty), L"RGB");
    // Not a profile.
    Blob* junk = blob_create(200, nullptr);
    memset(junk->data, 0x5A, 200);
    wchar_t text[8] = L"x";
    EXPECT_EQ(cms_profile_description(junk, text, 8), 0xE0030002u);
    EXPECT_EQ(text[0], 0);
    blob_release(&german);
    blob_release(&empty);
    blob_release(&junk);
}

// Tables are kept from one build to the next: each build still gives the
// table of its own profiles and mode. A table built again after another
// (the first one made afresh) equals the first; a monitor profile differing
// only in its creation time gets that table, one with another curve does
// not, and neither does another mode or no monitor.
TEST_F(Cms, EachBuildGivesTheTableOfItsOwnProfiles)
{
    Blob* colour = cms_working_profile_create(0);
    Blob* grey = cms_working_profile_create(1);
    Blob* wide = rgb_profile(k_wide_gamut, 2.2);
    Blob* steeper = rgb_profile(k_wide_gamut, 1.8);
    Blob* later = blob_create(wide->size, wide->data);
    ASSERT_GE(later->size, 36u);
    later->data[35] ^= 1; // the creation time's seconds
    auto table = [](u32 mode, const Blob* src, const Blob* dst) {
        u16* t = cms_build_lut(mode, src, dst);
        EXPECT_NE(t, nullptr);
        std::vector<u16> v(t, t + (mode == 1 ? DISPLAY_LUT1D_BYTES : DISPLAY_LUT3D_BYTES) / 2);
        mem_free(t);
        return v;
    };
    const std::vector<u16> on_wide = table(0, colour, wide);
    const std::vector<u16> on_srgb = table(0, colour, nullptr);
    EXPECT_NE(on_srgb, on_wide);
    EXPECT_EQ(table(0, colour, wide), on_wide) << "made again after another";
    EXPECT_EQ(table(0, colour, wide), on_wide) << "the kept one";
    EXPECT_EQ(table(0, colour, later), on_wide) << "another creation time";
    const std::vector<u16> on_steeper = table(0, colour, steeper);
    EXPECT_NE(on_steeper, on_wide);
    EXPECT_EQ(table(0, colour, nullptr), on_srgb);
    const std::vector<u16> grey_on_wide = table(1, grey, wide);
    EXPECT_EQ(grey_on_wide.size(), (size_t)DISPLAY_LUT1D_BYTES / 2);
    EXPECT_NE(table(1, grey, steeper), grey_on_wide);
    EXPECT_EQ(table(0, colour, steeper), on_steeper);
    for (Blob* b : {colour, grey, wide, steeper, later}) blob_release(&b);
}

TEST_F(Cms, CanvasMonitorProfileFallsBackToSrgbWhenMissingOrBroken)
{
    CanvasCreateParams p{};
    p.format.width = 64;
    p.format.height = 64;
    Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->profile, nullptr);
    EXPECT_EQ(describe(c->profile), L"sRGB");
    EXPECT_EQ(c->color_lut, nullptr);

    // A real non-sRGB profile file.
    Blob* wide = rgb_profile(k_wide_gamut, 2.2);
    std::wstring wide_path = write_file(L"wide.icc", wide->data, wide->size);
    canvas_load_monitor_profile(c, wide_path.c_str());
    ASSERT_NE(c->color_lut, nullptr);
    EXPECT_GT(distance_from_identity(c->color_lut), 100);

    // Missing file: reported with its error and path; sRGB instead.
    std::wstring missing = dir_.path() + L"\\none.icc";
    canvas_load_monitor_profile(c, missing.c_str());
    std::string want = "Cannot load monitor profile. (err=2 path=" + std::string(missing.begin(), missing.end()) + ")";
    EXPECT_TRUE(logged(want));
    ASSERT_NE(c->color_lut, nullptr);
    EXPECT_LE(distance_from_identity(c->color_lut), 1);

    // Broken files: cut short at many lengths, and bytes flipped in the
    // header and tag table. Each load installs a new table (sRGB, or what
    // still parses), never keeps the previous monitor's, and never crashes.
    // (A new table is made before the old one is freed: its address differs.)
    std::mt19937 rng(77);
    for (u32 cut : {0u, 4u, 127u, 128u, 131u, 200u, wide->size / 2, wide->size - 1}) {
        std::wstring path = write_file(L"cut.icc", wide->data, cut);
        const u16* before = c->color_lut;
        canvas_load_monitor_profile(c, path.c_str());
        ASSERT_NE(c->color_lut, nullptr) << cut;
        EXPECT_NE(c->color_lut, before) << cut;
    }
    EXPECT_TRUE(logged("Cannot open distination profile."));
    // A file too short for a profile header falls back to sRGB.
    std::wstring short_path = write_file(L"short.icc", wide->data, 100);
    canvas_load_monitor_profile(c, short_path.c_str());
    EXPECT_LE(distance_from_identity(c->color_lut), 1);
    std::vector<u8> bytes(wide->data, wide->data + wide->size);
    for (int n = 0; n < 12; n++) { // each load builds a whole table: kept few
        std::vector<u8> bad = bytes;
        for (int k = 0; k < 4; k++) bad[rng() % std::min<size_t>(bad.size(), 400)] ^= (u8)(1 + rng() % 255);
        std::wstring path = write_file(L"flip.icc", bad.data(), bad.size());
        const u16* before = c->color_lut;
        canvas_load_monitor_profile(c, path.c_str());
        ASSERT_NE(c->color_lut, nullptr) << n;
        EXPECT_NE(c->color_lut, before) << n;
    }

    // Switching to grey replaces the working profile and the table layout.
    cms_monitor_profile_path[0] = 0;
    ASSERT_EQ(canvas_set_color_mode(c, 1, false), 0);
    EXPECT_EQ(describe(c->profile), L"sGray");
    ASSERT_NE(c->color_lut, nullptr);
    for (int i = 0; i < 33; i++) EXPECT_NEAR(c->color_lut[i], unit(i / 32.0), 1) << i;
    canvas_destroy(&c);
    blob_release(&wide);
}
