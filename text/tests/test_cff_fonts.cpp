// The CFF reader on the URW OpenType fonts (Debian's fonts-urw-base35):
// every glyph of every font drawn, its bounds against facts the font states
// elsewhere (hmtx side bearings, the head box), contour counts of known
// letters, and glyphs whose subroutines are taken away.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/mem.h"
#include "raster/tests/support/vrtest.h"
#include "raster/vraster.h"
#include "text/cff.h"
#include "text/tests/cff_fixture.h"

namespace {

using cfftest::Bytes;

struct Face {
    Bytes file, cff;
    CffFont* font = nullptr;
};

class CffFonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        scratch_.resize(CFF_OUTLINE_SCRATCH);
    }
    void open(Face* f, const char* name)
    {
        f->file = cfftest::read_file(cfftest::urw_path(name));
        ASSERT_FALSE(f->file.empty()) << name << ": the package fonts-urw-base35 provides it";
        f->cff = cfftest::sfnt_table_bytes(f->file, "CFF ");
        ASSERT_FALSE(f->cff.empty()) << name;
        ASSERT_EQ(cff_open(f->cff.data(), (u32)f->cff.size(), false, &f->font), 0u) << name;
    }
    ErrorCode draw(const CffFont* font, u32 glyph, GlyphOutline* out, CffBounds* b)
    {
        *out = {};
        return cff_glyph_outline(font, glyph, out, scratch_.data(), (u32)scratch_.size(), b);
    }
    std::vector<u8> scratch_;
};

// The extremes the outline's lines and curves reach (not its control
// points), each cubic sampled at 256 steps: least x, least y, most x, most y.
struct Reach {
    double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
    void add(double x, double y)
    {
        lo[0] = std::fmin(lo[0], x), lo[1] = std::fmin(lo[1], y);
        hi[0] = std::fmax(hi[0], x), hi[1] = std::fmax(hi[1], y);
    }
};

Reach curve_reach(const GlyphOutline& out)
{
    const GlyphPointCubic* p = static_cast<const GlyphPointCubic*>(out.points);
    Reach r;
    i32 start = 0;
    for (i32 c = 0; c < out.contour_count; c++) {
        const i32 end = out.contour_ends[c];
        double cx = p[start].x, cy = p[start].y;
        if (end > start) r.add(cx, cy); // a lone move draws nothing
        for (i32 k = start + 1; k <= end; k++) {
            if (p[k].flags == 1) {
                const double x[4] = {cx, p[k].x, p[k + 1].x, p[k + 2].x};
                const double y[4] = {cy, p[k].y, p[k + 1].y, p[k + 2].y};
                for (int i = 0; i <= 256; i++) {
                    const double t = i / 256.0, u = 1 - t;
                    const double w[4] = {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
                    r.add(w[0] * x[0] + w[1] * x[1] + w[2] * x[2] + w[3] * x[3],
                          w[0] * y[0] + w[1] * y[1] + w[2] * y[2] + w[3] * y[3]);
                }
                cx = x[3], cy = y[3];
                k += 2;
            } else {
                cx = p[k].x, cy = p[k].y;
                r.add(cx, cy);
            }
        }
        start = end + 1;
    }
    return r;
}

std::vector<std::string> urw_fonts()
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(cfftest::urw_path("*.otf"), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

// Every glyph of every font: drawn without error (or empty), curves whole
// (two controls and an end), the lines and curves inside the font's box, the
// left end of its curves the hmtx left side bearing, and its bounds (which
// take in the control points) no further right than that.
TEST_F(CffFonts, EveryGlyphOfEveryFontMatchesItsMetrics)
{
    const std::vector<std::string> names = urw_fonts();
    ASSERT_GE(names.size(), 30u) << "fonts-urw-base35";
    u32 drawn = 0;
    for (const std::string& name : names) {
        Face f;
        open(&f, name.c_str());
        if (HasFatalFailure()) return;
        i32 box[4];
        cfftest::head_bbox(f.file, box);
        const u32 n = cff_glyph_count(f.font);
        EXPECT_EQ(n, cfftest::rd16(f.file, [&] {
                      u32 o, l;
                      cfftest::sfnt_table(f.file, "maxp", &o, &l);
                      return o + 4;
                  }()))
            << name;
        u32 lsb_mismatch = 0;
        for (u32 g = 0; g < n; g++) {
            GlyphOutline out;
            CffBounds b;
            const ErrorCode rc = draw(f.font, g, &out, &b);
            if (rc == CFF_ERR_NULL_GLYPH) continue;
            ASSERT_EQ(rc, 0u) << name << " glyph " << g;
            drawn++;
            const GlyphPointCubic* p = static_cast<const GlyphPointCubic*>(out.points);
            i32 start = 0;
            for (i32 c = 0; c < out.contour_count; c++) {
                const i32 end = out.contour_ends[c];
                ASSERT_GE(end, start) << name << " glyph " << g;
                ASSERT_EQ(p[start].flags, 128) << name << " glyph " << g;
                for (i32 k = start + 1; k <= end; k++) {
                    const u8 kind = p[k].flags;
                    if (kind == 1) {
                        ASSERT_LE(k + 2, end) << name << " glyph " << g << ": a curve past its contour";
                        ASSERT_EQ(p[k + 1].flags, 1) << name << " glyph " << g;
                        ASSERT_EQ(p[k + 2].flags, 0) << name << " glyph " << g;
                        k += 2;
                    } else {
                        ASSERT_EQ(kind, 0) << name << " glyph " << g;
                    }
                }
                start = end + 1;
            }
            ASSERT_EQ(start, out.point_count) << name << " glyph " << g;
            // The font's box is the union of its curves' reach, as its maker
            // rounded it.
            const Reach reach = curve_reach(out);
            EXPECT_TRUE(reach.lo[0] >= box[0] - 1 && reach.lo[1] >= box[1] - 1 && reach.hi[0] <= box[2] + 1 &&
                        reach.hi[1] <= box[3] + 1)
                << name << " glyph " << g << " reaches " << reach.lo[0] << " " << reach.lo[1] << " " << reach.hi[0]
                << " " << reach.hi[1];
            i32 advance, lsb;
            cfftest::hmtx_of(f.file, g, &advance, &lsb);
            // The bounds hold the control points too; the curve's own left
            // end, found by sampling, is the side bearing the maker rounded.
            const double left = reach.lo[0];
            if (b.x_min > lsb || std::fabs(left - lsb) > 1.0) {
                lsb_mismatch++;
                ADD_FAILURE() << name << " glyph " << g << ": bounds from " << b.x_min << ", curve from " << left
                              << ", side bearing " << lsb;
            }
            EXPECT_LE(b.x_min, b.x_max);
            EXPECT_LE(b.y_min, b.y_max);
        }
        // The side bearing is the glyph's left bound as the font's maker
        // computed it; a wrong point anywhere moves the bound.
        EXPECT_EQ(lsb_mismatch, 0u) << name;
        cff_close(&f.font);
    }
    EXPECT_GT(drawn, 20000u);
}

// Letters of Nimbus Sans through the cmap: O has two contours, B three, l
// one, and their bounds fall inside their advances.
TEST_F(CffFonts, KnownLetters)
{
    Face f;
    open(&f, "NimbusSans-Regular.otf");
    if (HasFatalFailure()) return;
    const struct {
        u32 cp;
        i32 contours;
    } letters[] = {{'O', 2}, {'B', 3}, {'l', 1}, {'i', 2}, {'8', 3}, {'%', 5}, {'o', 2}};
    for (const auto& l : letters) {
        const u32 g = cfftest::cmap_glyph(f.file, l.cp);
        ASSERT_NE(g, 0u) << (char)l.cp;
        GlyphOutline out;
        CffBounds b;
        ASSERT_EQ(draw(f.font, g, &out, &b), 0u) << (char)l.cp;
        EXPECT_EQ(out.contour_count, l.contours) << (char)l.cp;
        i32 advance, lsb;
        cfftest::hmtx_of(f.file, g, &advance, &lsb);
        EXPECT_EQ(b.x_min, lsb) << (char)l.cp;
        EXPECT_GT(b.x_min, 0) << (char)l.cp;
        EXPECT_LT(b.x_max, advance) << (char)l.cp;
        EXPECT_GT(b.y_max, 500) << (char)l.cp; // all of them reach above the x-height's middle
    }
    // The space draws nothing.
    GlyphOutline out;
    CffBounds b;
    EXPECT_EQ(draw(f.font, cfftest::cmap_glyph(f.file, ' '), &out, &b), CFF_ERR_NULL_GLYPH);
    cff_close(&f.font);
}

// With the bytes of every subroutine made endchar, the glyphs that call
// subroutines draw differently while the others draw the same: subroutines
// are in use and their outlines above were drawn through them.
TEST_F(CffFonts, GlyphsDrawnThroughSubroutines)
{
    Face f;
    open(&f, "NimbusRoman-Regular.otf");
    if (HasFatalFailure()) return;
    u32 off, size, count;
    Bytes cut = f.cff;
    u32 subrs = 0;
    for (u32 fd = 0; fd <= cff_font_dict_count(f.font); fd++) {
        const u32 which = fd == cff_font_dict_count(f.font) ? ~0u : fd;
        ASSERT_TRUE(cff_subr_index(f.font, which, &off, &size, &count));
        subrs += count;
        for (u32 k = 0; k < size; k++) cut[off + k] = 14;
    }
    ASSERT_GT(subrs, 100u);
    CffFont* stub = nullptr;
    ASSERT_EQ(cff_open(cut.data(), (u32)cut.size(), false, &stub), 0u);
    u32 same = 0, changed = 0;
    std::vector<u8> a, c;
    for (u32 g = 0; g < cff_glyph_count(f.font); g++) {
        GlyphOutline o1, o2;
        CffBounds b1, b2;
        const ErrorCode r1 = draw(f.font, g, &o1, &b1);
        a.assign((const u8*)o1.points, (const u8*)o1.points + 9 * (size_t)o1.point_count);
        const ErrorCode r2 = draw(stub, g, &o2, &b2);
        c.assign((const u8*)o2.points, (const u8*)o2.points + 9 * (size_t)o2.point_count);
        if (r1 == r2 && a == c)
            same++;
        else
            changed++;
    }
    EXPECT_GT(changed, 50u);
    EXPECT_GT(same, 10u);
    cff_close(&stub);
    cff_close(&f.font);
}

// The signed area the outline's lines and curves enclose (curves sampled at
// 64 steps), font units.
double outline_area(const GlyphOutline& out)
{
    const GlyphPointCubic* p = static_cast<const GlyphPointCubic*>(out.points);
    double area = 0;
    i32 start = 0;
    for (i32 c = 0; c < out.contour_count; c++) {
        const i32 end = out.contour_ends[c];
        // Packed fields are read as values: a reference to one is misaligned.
        std::vector<std::pair<double, double>> poly = {{(double)p[start].x, (double)p[start].y}};
        for (i32 k = start + 1; k <= end; k++) {
            if (p[k].flags == 1) {
                const double x0 = poly.back().first, y0 = poly.back().second;
                for (int i = 1; i <= 64; i++) {
                    const double t = i / 64.0, u = 1 - t;
                    const double w[4] = {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
                    poly.push_back({w[0] * x0 + w[1] * p[k].x + w[2] * p[k + 1].x + w[3] * p[k + 2].x,
                                    w[0] * y0 + w[1] * p[k].y + w[2] * p[k + 1].y + w[3] * p[k + 2].y});
                }
                k += 2;
            } else {
                poly.push_back({(double)p[k].x, (double)p[k].y});
            }
        }
        for (size_t i = 0; i < poly.size(); i++) {
            const auto& a = poly[i];
            const auto& b = poly[(i + 1) % poly.size()];
            area += a.first * b.second - b.first * a.second;
        }
        start = end + 1;
    }
    return area / 2;
}

// Letters drawn by the vector rasteriser from the outline record as the
// reader fills it: the covered area is the area the curves enclose (holes
// left open), and the middle of O and of o is empty.
TEST_F(CffFonts, LettersRasteriseToTheAreaTheyEnclose)
{
    Face f;
    open(&f, "NimbusSans-Regular.otf");
    if (HasFatalFailure()) return;
    const double scale = 0.06;
    for (u32 cp : {(u32)'O', (u32)'o', (u32)'B', (u32)'8', (u32)'e', (u32)'g', (u32)'S', (u32)'&'}) {
        GlyphOutline out;
        CffBounds b;
        ASSERT_EQ(draw(f.font, cfftest::cmap_glyph(f.file, cp), &out, &b), 0u) << (char)cp;
        const Rect clip = {0, 0, 96, 96};
        VectorRasteriser* r = vraster_create(&clip, 4, false);
        ASSERT_NE(r, nullptr);
        const Vec2 o2 = {4, 70}, o1 = {0, 0};
        const double m1[4] = {1, 0, 0, 1}, m2[4] = {scale, 0, 0, scale};
        ASSERT_EQ(vraster_glyph(r, &o2, m2, &o1, m1, 0, 0xFF000000, &out, 0), 0u) << (char)cp;
        const double want = std::fabs(outline_area(out)) * scale * scale;
        EXPECT_GT(want, 150.0) << (char)cp;
        EXPECT_NEAR(vrtest_area(r), want, 0.01 * want + 1) << (char)cp;
        if (cp == 'O' || cp == 'o') {
            const std::vector<double> cov = vrtest_coverage(r);
            const int cx = (int)(4 + scale * (b.x_min + b.x_max) / 2), cy = (int)(70 - scale * (b.y_min + b.y_max) / 2);
            EXPECT_NEAR(vrtest_at(r, cov, cx, cy), 0.0, 1e-9) << (char)cp;
            // The left stroke, a pixel in from the left bound, is covered.
            const int lx = (int)(4 + scale * b.x_min) + 1;
            EXPECT_NEAR(std::fabs(vrtest_at(r, cov, lx, cy)), 1.0, 0.01) << (char)cp;
        }
        vraster_destroy(&r);
    }
    cff_close(&f.font);
}

} // namespace
