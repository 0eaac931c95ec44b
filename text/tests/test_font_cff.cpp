// An OpenType face with CFF outlines (Nimbus Sans of fonts-urw-base35)
// through the font engine: installed in a font list of the test's own,
// opened by family name, and every glyph's outline from ttlib_glyph_outline
// against the CFF reader run on the file's own table bytes, with the
// metrics from hmtx.
#include <gtest/gtest.h>

#include "text/cff.h"
#include "text/tests/cff_fixture.h"
#include "text/tests/font_support.h"
#include "text/ttlib.h"

namespace {

// Starts the engine on a list of one font and keeps the file's bytes, with a copy of its CFF
// table, for a second reading that does not pass through the engine.
struct CffFace : fonttest::FontEngineTest {
    fonttest::TestFontList fonts;
    cfftest::Bytes file, table;
    u32 table_offset = 0, table_length = 0;
    void SetUp() override
    {
        file = cfftest::read_file(cfftest::urw_path("NimbusSans-Regular.otf"));
        ASSERT_FALSE(file.empty()) << "fonts-urw-base35";
        ASSERT_TRUE(cfftest::sfnt_table(file, "CFF ", &table_offset, &table_length));
        // cff_open wants the table alone, while glyph records count from the start of the file, so
        // table_offset is kept as well.
        table.assign(file.begin() + table_offset, file.begin() + table_offset + table_length);
        fonts.set(L"Nimbus Sans Regular (OpenType)",
                  L"Z:\\usr\\share\\fonts\\opentype\\urw-base35\\NimbusSans-Regular.otf");
        start(&fonts);
    }
};

// Reads each glyph twice, through the engine and through cff_glyph_outline on the test's copy, and
// expects the same error or the same outline.
TEST_F(CffFace, EveryGlyphThroughTheEngine)
{
    FontFamily* family = nullptr;
    ASSERT_EQ(ttlib_family_find(&family, L"Nimbus Sans", false), 0u);
    u32 style = 0;
    FontFace* face = nullptr;
    ASSERT_EQ(ttlib_face_open(&face, &style, family), 0u);
    CffFont* own = nullptr;
    ASSERT_EQ(cff_open(table.data(), (u32)table.size(), false, &own), 0u);
    std::vector<u8> scratch(CFF_OUTLINE_SCRATCH);
    ttlib_lock();
    ASSERT_EQ(ttlib_face_units_per_em(face), 1000u);
    const u32 o = ttlib_cmap_lookup(face, 'O');
    ASSERT_EQ(o, cfftest::cmap_glyph(file, 'O'));
    u32 drawn = 0;
    for (u32 g = 0; g < cff_glyph_count(own); g++) {
        GlyphOutline got;
        const ErrorCode rc = ttlib_glyph_outline(face, g, GLYPH_PART_HMETRICS, &got);
        // The metrics are checked before the return codes, because they must be right even for a
        // glyph without an outline, such as the space.
        i32 advance, lsb;
        cfftest::hmtx_of(file, g, &advance, &lsb);
        EXPECT_EQ(got.advance_width, advance) << "glyph " << g;
        EXPECT_EQ(got.lsb, lsb) << "glyph " << g;
        EXPECT_EQ(got.cubic, 1) << "glyph " << g;
        GlyphOutline want = {};
        CffBounds b;
        const ErrorCode wrc = cff_glyph_outline(own, g, &want, scratch.data(), (u32)scratch.size(), &b);
        // Both readers have to agree on failures too; a glyph that fails in both must have no
        // points.
        ASSERT_EQ(rc, wrc) << "glyph " << g;
        if (rc) {
            EXPECT_EQ(got.point_count, 0);
            continue;
        }
        drawn++;
        EXPECT_EQ(got.x_min, b.x_min);
        EXPECT_EQ(got.y_min, b.y_min);
        EXPECT_EQ(got.x_max, b.x_max);
        EXPECT_EQ(got.y_max, b.y_max);
        ASSERT_EQ(got.element_count, 1);
        ASSERT_EQ(got.contour_count, want.contour_count) << "glyph " << g;
        ASSERT_EQ(got.point_count, want.point_count) << "glyph " << g;
        EXPECT_EQ(memcmp(got.contour_ends, want.contour_ends, 2 * (size_t)got.contour_count), 0) << "glyph " << g;
        EXPECT_EQ(memcmp(got.points, want.points, sizeof(GlyphPointCubic) * (size_t)got.point_count), 0)
            << "glyph " << g;
        if (g == o) {
            EXPECT_EQ(got.contour_count, 2);
        }
        // The record names the charstring in the file.
        GlyphRecord* r = nullptr;
        ASSERT_EQ(ttlib_glyph_lookup(face, g, GLYPH_PART_HMETRICS, &r), 0u);
        u32 off, len;
        u16 fd;
        ASSERT_EQ(cff_glyph_location(own, g, &off, &len, &fd), 0u);
        EXPECT_EQ(r->length, len) << "glyph " << g;
        // The charstring's place within the table plus the table's place in the file: with a table
        // at 1000, a charstring at 50 is recorded as 1050.
        EXPECT_EQ(r->offset, table_offset + off) << "glyph " << g;
    }
    // Guards against an empty success: if both readers refused nearly every glyph, the comparisons
    // above would hardly have run.
    EXPECT_GT(drawn, 800u);
    // The space has metrics and no outline; 0xFFFF is empty and fine.
    GlyphOutline space;
    const u32 sp = ttlib_cmap_lookup(face, ' ');
    // The space returns an error code and still fills in its advance, whereas 0xFFFF returns 0
    // with no points at all.
    EXPECT_EQ(ttlib_glyph_outline(face, sp, GLYPH_PART_HMETRICS, &space), TTERR_NULL_GLYPH);
    i32 advance, lsb;
    cfftest::hmtx_of(file, sp, &advance, &lsb);
    EXPECT_EQ(space.advance_width, advance);
    EXPECT_GT(space.advance_width, 0);
    GlyphOutline none;
    EXPECT_EQ(ttlib_glyph_outline(face, 0xFFFF, GLYPH_PART_HMETRICS, &none), 0u);
    EXPECT_EQ(none.point_count, 0);
    ttlib_unlock();
    cff_close(&own);
}

} // namespace
