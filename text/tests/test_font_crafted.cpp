// Small TrueType files made here, each aimed at one rule of the readers:
// point flags and repeats, outline limits, component placement (matrix,
// point matching, metrics), the glyph record blocks, character map formats,
// names, the table directory and the streams and table reads beneath them.
#include <gtest/gtest.h>

#include "foundation/tests/quiet_log.h"
#include "text/tests/font_support.h"

using namespace fonttest;

namespace {

struct FontCrafted : FontEngineTest {};

// Four on-curve points from the lower left corner: up, right, then down. square(10, 0, 20) gives
// (10, 0), (10, 20), (30, 20), (30, 0), an order the placement tests rely on.
Bytes square(i16 x, i16 y, i16 s)
{
    return simple_glyph({{{x, y, true}, {x, (i16)(y + s), true}, {(i16)(x + s), (i16)(y + s), true}, {(i16)(x + s), y, true}}});
}

// Flattens an outline to (x, y, flag) for comparison in one step; the flag is 0 for a point on the
// curve and 1 for a control point off it.
std::vector<std::tuple<i16, i16, u8>> points_of(const GlyphOutline& o)
{
    std::vector<std::tuple<i16, i16, u8>> v;
    for (i32 k = 0; k < o.point_count; k++) {
        const i16 x = quad_points(o)[k].x, y = quad_points(o)[k].y;
        const u8 off = quad_points(o)[k].flags;
        v.push_back({x, y, off});
    }
    return v;
}

TEST_F(FontCrafted, PointFlagsRepeatsAndCoordinates)
{
    // One contour of 3 points, flags on, off, on.
    FontSpec spec;
    spec.glyphs = {square(0, 0, 10), simple_glyph({{{0, 0, true}, {50, 100, false}, {100, 0, true}}})};
    // Flags 0x09 (on, repeat) with a count of 9: only the 3 points left take it.
    Bytes g = simple_glyph({{{0, 0, true}, {10, 20, true}, {30, 40, true}}}, {0x09, 9});
    // Becomes glyph 2. Taken literally, a count of 9 would make ten points; the reader has to stop
    // at the three that the contour has.
    spec.glyphs.push_back(g);
    // Short coordinates: bits 1/4 and 2/5, and "same as before".
    Bytes s;
    // A glyph written by hand: one contour, four unused bounding box words, the last point's index
    // 2, and no instructions.
    put16(s, 1), put16(s, 0), put16(s, 0), put16(s, 0), put16(s, 0);
    put16(s, 2), put16(s, 0);
    // 0x02 and 0x04 mark one-byte x and y. With them 0x10 and 0x20 mean a positive value; without
    // them, unchanged. The points are therefore (5, 7), then (5 - 3, 7 - 2) = (2, 5), then (2, 5)
    // again.
    s.insert(s.end(), {0x01 | 0x02 | 0x10 | 0x04 | 0x20, 0x01 | 0x02 | 0x04, 0x01 | 0x10 | 0x20});
    s.insert(s.end(), {5, 3}); // x: +5, -3, same
    s.insert(s.end(), {7, 2}); // y: +7, -2, same
    spec.glyphs.push_back(s);
    MemoryFace m(build_font(spec));
    ASSERT_TRUE(m.ok()) << std::hex << m.open_error << " " << m.load_error;
    GlyphOutline o;
    ASSERT_EQ(ttlib_glyph_outline(m.face, 1, 2, &o), 0u);
    EXPECT_EQ(points_of(o), (std::vector<std::tuple<i16, i16, u8>>{{0, 0, 0}, {50, 100, 1}, {100, 0, 0}}));
    // The fonts built here give glyph g an advance of 500 + g and a left side bearing of g, so the
    // metrics tell which glyph they came from.
    EXPECT_EQ(o.advance_width, 501);
    EXPECT_EQ(o.lsb, 1);
    ASSERT_EQ(ttlib_glyph_outline(m.face, 2, 2, &o), 0u);
    EXPECT_EQ(points_of(o), (std::vector<std::tuple<i16, i16, u8>>{{0, 0, 0}, {10, 20, 0}, {30, 40, 0}}));
    ASSERT_EQ(ttlib_glyph_outline(m.face, 3, 2, &o), 0u);
    EXPECT_EQ(points_of(o), (std::vector<std::tuple<i16, i16, u8>>{{5, 7, 0}, {2, 5, 0}, {2, 5, 0}}));
    // A flag stream cut short is refused, not read past.
    spec.glyphs[2] = simple_glyph({{{0, 0, true}, {10, 20, true}, {30, 40, true}}}, {0x09});
    // Takes off 12 bytes, what three points with two 16-bit coordinates fill, so that the repeat
    // flag loses what follows it.
    spec.glyphs[2].resize(spec.glyphs[2].size() - 12);
    MemoryFace cut(build_font(spec));
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(ttlib_glyph_outline(cut.face, 2, 2, &o), TTERR_CORRUPTED);
    EXPECT_EQ(o.point_count, 0);
    EXPECT_EQ(o.advance_width, 0) << "a failed outline is cleared whole";
}

// A simple glyph of n contours of 1 point, or of 1 contour of n points.
Bytes many(u32 contours, u32 points_per_contour)
{
    Bytes g;
    put16(g, contours);
    for (int i = 0; i < 4; i++) put16(g, 0);
    // End points run on across the contours: three contours of one point end at 0, 1 and 2. One
    // contour of 32768 points ends at 32767.
    for (u32 c = 0; c < contours; c++) put16(g, (c + 1) * points_per_contour - 1);
    put16(g, 0);
    u32 total = contours * points_per_contour;
    // Every point on-curve at the same place: flag 0x31 repeated.
    while (total) {
        // One flag with its count byte covers at most 256 points, the flag itself and 255 repeats,
        // so 32768 points take 128 such pairs.
        const u32 k = total > 256 ? 256 : total;
        // 0x31 is on-curve with x and y both unchanged, so no coordinate bytes follow the flags; 8
        // is the repeat bit.
        g.push_back(0x31 | 8);
        g.push_back((u8)(k - 1));
        total -= k;
    }
    return g;
}

TEST_F(FontCrafted, OutlineLimits)
{
    struct Case {
        u32 contours, per, components;
        ErrorCode want;
    };
    // The cases come in pairs, the last size that fits and the first that does not, for contours,
    // points and components. The last pair reaches the contour limit by adding up: 2047 x 2 = 4094
    // passes, 2048 x 2 = 4096 is refused.
    const Case cases[] = {
        {4095, 1, 1, 0}, {4096, 1, 1, ERR_NOMEM}, {1, 32767, 1, 0}, {1, 32768, 1, ERR_NOMEM},
        {1, 1, 255, 0},  {1, 1, 256, ERR_NOMEM},  {2047, 1, 2, 0}, {2048, 1, 2, ERR_NOMEM},
    };
    for (const Case& c : cases) {
        FontSpec spec;
        spec.glyphs = {square(0, 0, 1), many(c.contours, c.per)};
        // Flag 2 says that the two arguments are an offset, here (0, 0), and glyph 1 is the part
        // repeated.
        std::vector<Component> parts(c.components, Component{2, 1, 0, 0, {}});
        spec.glyphs.push_back(composite_glyph(parts));
        MemoryFace m(build_font(spec));
        ASSERT_TRUE(m.ok());
        GlyphOutline o;
        // Glyph 1 is the simple glyph and glyph 2 the composite around it. With one component the
        // simple glyph is asked for directly, which also counts as one element.
        const ErrorCode rc = ttlib_glyph_outline(m.face, c.components == 1 ? 1 : 2, 2, &o);
        EXPECT_EQ(rc, c.want) << c.contours << " x " << c.per << " in " << c.components;
        if (!rc) {
            EXPECT_EQ(o.contour_count, (i32)(c.contours * c.components));
            EXPECT_EQ(o.point_count, (i32)(c.contours * c.per * c.components));
            EXPECT_EQ(o.element_count, (i32)c.components);
        } else {
            EXPECT_EQ(o.point_count, 0);
        }
    }
}

TEST_F(FontCrafted, ComponentPlacement)
{
    FontSpec spec;
    // 1: a box with its first point at (10, 0); 2: a triangle.
    spec.glyphs = {square(0, 0, 1), square(10, 0, 20), simple_glyph({{{0, 0, true}, {5, 8, true}, {10, 0, true}}})};
    // 3: the box turned a quarter by (xscale 0, scale01 1, scale10 -1, yscale 0).
    spec.glyphs.push_back(composite_glyph({{0x80 | 2, 1, 0, 0, {0, 16384, -16384, 0}}}));
    // 4: the box, then the triangle with its point 0 on the composite's point 3.
    spec.glyphs.push_back(composite_glyph({{2, 1, 0, 0, {}}, {0, 2, 3, 0, {}}}));
    // 5: offset (100, -7), scaled by 1/2; 6: the same with a scaled offset.
    spec.glyphs.push_back(composite_glyph({{8 | 2, 1, 100, -7, {8192}}}));
    spec.glyphs.push_back(composite_glyph({{8 | 2 | 0x800, 1, 100, -8, {8192}}}));
    // 7: the triangle's metrics (USE_MY_METRICS); 8: the same with a scale, ignored.
    spec.glyphs.push_back(composite_glyph({{2, 1, 0, 0, {}}, {0x200 | 2, 2, 0, 0, {}}}));
    // The scale is 16384, exactly 1, so the shape does not change; it is the presence of the scale
    // flag that keeps the composite's own metrics.
    spec.glyphs.push_back(composite_glyph({{2, 1, 0, 0, {}}, {0x200 | 8 | 2, 2, 0, 0, {16384}}}));
    // 9: a point match naming a point that does not exist.
    spec.glyphs.push_back(composite_glyph({{2, 1, 0, 0, {}}, {0, 2, 40, 0, {}}}));
    MemoryFace m(build_font(spec));
    ASSERT_TRUE(m.ok());
    typedef std::vector<std::tuple<i16, i16, u8>> P;
    GlyphOutline o;
    ASSERT_EQ(ttlib_glyph_outline(m.face, 3, 2, &o), 0u);
    // (x, y) -> (a x + c y, b x + d y) = (-y, x).
    EXPECT_EQ(points_of(o), (P{{0, 10, 0}, {-20, 10, 0}, {-20, 30, 0}, {0, 30, 0}}));
    ASSERT_EQ(ttlib_glyph_outline(m.face, 4, 2, &o), 0u);
    ASSERT_EQ(o.point_count, 7);
    EXPECT_EQ(points_of(o)[4], (std::tuple<i16, i16, u8>{30, 0, 0})) << "point 0 of the part lands on point 3";
    EXPECT_EQ(points_of(o)[5], (std::tuple<i16, i16, u8>{35, 8, 0}));
    EXPECT_EQ(o.elements[1].first_point, 4);
    EXPECT_EQ(o.elements[1].first_contour, 1);
    // The part's end points are renumbered for the whole glyph: the triangle's last point 2
    // becomes 2 + 4 = 6.
    EXPECT_EQ(o.contour_ends[1], 6);
    ASSERT_EQ(ttlib_glyph_outline(m.face, 5, 2, &o), 0u);
    EXPECT_EQ(points_of(o), (P{{105, -7, 0}, {105, 3, 0}, {115, 3, 0}, {115, -7, 0}}));
    ASSERT_EQ(ttlib_glyph_outline(m.face, 6, 2, &o), 0u);
    EXPECT_EQ(points_of(o)[0], (std::tuple<i16, i16, u8>{55, -4, 0})) << "the offset scaled by the matrix columns";
    ASSERT_EQ(ttlib_glyph_outline(m.face, 7, 2, &o), 0u);
    EXPECT_EQ(o.advance_width, 502);
    EXPECT_EQ(o.lsb, 2);
    ASSERT_EQ(ttlib_glyph_outline(m.face, 8, 2, &o), 0u);
    EXPECT_EQ(o.advance_width, 508) << "a scaled component's metrics are not taken";
    EXPECT_EQ(ttlib_glyph_outline(m.face, 9, 2, &o), TTERR_CORRUPTED);
}

TEST_F(FontCrafted, CompositesThatContainThemselves)
{
    FontSpec spec;
    spec.glyphs = {square(0, 0, 1), square(0, 0, 5)};
    spec.glyphs.push_back(composite_glyph({{2, 1, 0, 0, {}}, {2, 2, 1, 1, {}}}));  // 2 holds itself
    spec.glyphs.push_back(composite_glyph({{2, 4, 0, 0, {}}}));                    // 3 -> 4 -> 3
    spec.glyphs.push_back(composite_glyph({{2, 3, 0, 0, {}}}));
    // A component beyond the glyph count, in the filled first block: an empty record.
    spec.glyphs.push_back(composite_glyph({{2, 1, 0, 0, {}}, {2, 60, 0, 0, {}}}));
    MemoryFace m(build_font(spec));
    ASSERT_TRUE(m.ok());
    GlyphOutline o;
    for (u32 g : {2u, 3u, 4u}) {
        const ErrorCode rc = ttlib_glyph_outline(m.face, g, 2, &o);
        // Two errors are accepted, because what matters is that the descent ends with a failure
        // and leaves no points, not which check stops it.
        EXPECT_TRUE(rc == TTERR_CORRUPTED || rc == ERR_NOMEM) << g << " " << std::hex << rc;
        EXPECT_EQ(o.point_count, 0);
    }
    EXPECT_EQ(ttlib_glyph_outline(m.face, 5, 2, &o), 0u);
    EXPECT_EQ(o.point_count, 4);
}

TEST_F(FontCrafted, GlyphRecordBlocks)
{
    // 150 glyphs, 100 long metrics: glyphs 100..149 share the last advance.
    FontSpec spec;
    // Glyphs left empty take no room in glyf, so their two loca entries are equal.
    spec.glyphs.assign(150, Bytes());
    spec.glyphs[0] = square(0, 0, 1);
    spec.glyphs[140] = square(0, 0, 3);
    spec.hmetric_count = 100;
    MemoryFace m(build_font(spec));
    ASSERT_TRUE(m.ok());
    GlyphRecord* r = nullptr;
    // This request must come before the one for glyph 140. That one fills the block in which 200
    // lies as well, and after it the same request succeeds with an empty record.
    EXPECT_EQ(ttlib_glyph_lookup(m.face, 200, 2, &r), 87u) << "its block is not filled yet";
    EXPECT_EQ(r, nullptr);
    GlyphOutline o;
    EXPECT_EQ(ttlib_glyph_outline(m.face, 200, 2, &o), 87u);
    ASSERT_EQ(ttlib_glyph_lookup(m.face, 140, 2, &r), 0u);
    EXPECT_EQ(r->advance_width, 599);
    EXPECT_EQ(r->lsb, 140);
    EXPECT_GT(r->length, 0);
    ASSERT_EQ(ttlib_glyph_lookup(m.face, 200, 2, &r), 0u);
    EXPECT_EQ(r->length, 0);
    EXPECT_EQ(r->advance_width, 0);
    // The answer changes with the block filled: 200 is now a known empty glyph, no longer a bad
    // argument.
    EXPECT_EQ(ttlib_glyph_outline(m.face, 200, 2, &o), TTERR_NULL_GLYPH);
    // Empty glyphs (equal loca entries) keep their metrics.
    EXPECT_EQ(ttlib_glyph_outline(m.face, 120, 2, &o), TTERR_NULL_GLYPH);
    EXPECT_EQ(o.advance_width, 599);
    EXPECT_EQ(o.lsb, 120);
    EXPECT_EQ(o.ascender, 800);
    EXPECT_EQ(o.descender, -200);
    // The numbers lie on both sides of the last long metric, glyph 99, and of 128, and include the
    // last glyph.
    for (u32 g : {99u, 100u, 127u, 128u, 149u}) {
        ASSERT_EQ(ttlib_glyph_lookup(m.face, g, 2, &r), 0u);
        // Past the long metrics the last advance, 500 + 99 = 599, is repeated, while each glyph
        // keeps a left side bearing of its own.
        EXPECT_EQ(r->advance_width, g < 100 ? (i16)(500 + g) : 599) << g;
        EXPECT_EQ(r->lsb, (i16)g) << g;
    }
    EXPECT_EQ(ttlib_glyph_lookup(m.face, 0xFFFF, 2, &r), TTERR_NULL_GLYPH);
    // 0xFFFF gives an error when looked up but succeeds as an outline, so text that holds it can
    // be drawn without a special case.
    EXPECT_EQ(ttlib_glyph_outline(m.face, 0xFFFF, 2, &o), 0u);
}

TEST_F(FontCrafted, CharacterMaps)
{
    struct Case {
        const char* what;
        Bytes cmap;
        std::vector<std::pair<u32, u16>> expect;
        bool loads;
    };
    // In format 4 the glyph is the code plus idDelta modulo 65536: 'C' is 67 + 1 - 65 = 3, and
    // 0xFFFF + 1 wraps to 0. With an index array the delta is added to the entry, so 1 and 3
    // become 3 and 5, but an entry of 0 stays 0. A format 12 group counts up from its first glyph:
    // 0x1F601 is 2 + 1 = 3.
    const std::vector<Case> cases = {
        {"0xFFFF with idDelta 1 is glyph 0", cmap_table({{3, 1, format4({{'A', 'C', 1 - 'A', 0}, {0xFFFF, 0xFFFF, 1, 0}})}}),
         {{'A', 1}, {'C', 3}, {0xFFFF, 0}, {'D', 0}}, true},
        {"an index array entry of 0 is glyph 0 whatever idDelta",
         cmap_table({{3, 1, format4({{'a', 'c', 2, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {1, 0, 3})}}), {{'a', 3}, {'b', 0}, {'c', 5}}, true},
        {"format 12 is taken over format 4",
         cmap_table({{3, 1, format4({{'A', 'A', 1 - 'A', 0}, {0xFFFF, 0xFFFF, 1, 0}})}, {3, 10, format12({{0x1F600, 0x1F602, 2}, {'A', 'A', 5}})}}),
         {{'A', 5}, {0x1F601, 3}, {0x1F603, 0}}, true},
        {"Mac Roman alone", cmap_table({{1, 0, format0(4)}}), {{'A', 4}, {0x100, 0}}, true},
        {"a format 12 glyph id equal to the count fails the face",
         cmap_table({{3, 10, format12({{'A', 'B', 5}})}}), {}, false},
        {"a format 4 segment beyond the glyph count fails the face",
         cmap_table({{3, 1, format4({{'A', 'Z', 1 - 'A', 0}, {0xFFFF, 0xFFFF, 1, 0}})}}), {}, false},
        {"no usable record (format 2 only)", cmap_table({{3, 1, {0, 2, 0, 6, 0, 0}}}), {}, false},
        {"a plane of 32 or more", cmap_table({{3, 10, format12({{0x200000, 0x200000, 1}})}}), {}, false},
    };
    for (const Case& c : cases) {
        FontSpec spec;
        // Six glyphs, numbered 0 to 5. The failing format 12 map sends 'B' to glyph 6, one past
        // the end, and the failing format 4 map runs up to glyph 26.
        spec.glyphs.assign(6, square(0, 0, 2));
        spec.cmap = c.cmap;
        MemoryFace m(build_font(spec));
        ASSERT_EQ(m.open_error, 0u) << c.what;
        EXPECT_EQ(m.load_error == 0, c.loads) << c.what << " " << std::hex << m.load_error;
        for (const auto& [code, glyph] : c.expect) EXPECT_EQ(ttlib_cmap_lookup(m.face, code), glyph) << c.what << " " << code;
        if (!c.loads) {
            // A map that fails part way must leave no pages behind, so that no lookup can use half
            // of it.
            EXPECT_EQ(m.face->d.cmap_pages, nullptr) << c.what;
        }
    }
    // A face whose map fails to build is replaced by the fallback face.
    FontSpec spec;
    spec.glyphs.assign(6, square(0, 0, 2));
    // Taken by position: index 4 is the format 12 map whose last glyph id equals the glyph count.
    // Cases added before it would change which map is tested here.
    spec.cmap = cases[4].cmap;
    MemoryFace m(build_font(spec));
    // A family put together by hand with a single face, enough for ttlib_face_open to try it and
    // fall back. The style asked for comes back untouched.
    FontFamily family = {};
    family.faces[0] = m.face;
    u32 style = TTSTYLE_BOLD;
    FontFace* face = nullptr;
    ttlib_face_open(&face, &style, &family);
    EXPECT_EQ(face, tt.fallback_face);
    EXPECT_EQ(style, TTSTYLE_BOLD);
}

TEST_F(FontCrafted, Names)
{
    // Names are kept in at most 31 characters: one of exactly 31 arrives whole, and one of 40 is
    // cut to its first 31.
    const std::string mac31(31, 'M'), mac40(40, 'N');
    struct Case {
        Bytes name;
        const wchar_t* family;
        u16 language;
        ErrorCode error;
    };
    std::wstring w31(31, L'M'), w40(31, L'N');
    // Each entry gives platform, encoding, language, name ID and text. ID 1 is the family and ID 4
    // the full name, and a font that lacks either does not open. Mac language 0 is reported as
    // 1033, while a Windows language is kept as it is.
    const std::vector<Case> cases = {
        {name_table({{1, 0, 0, 1, Bytes(mac31.begin(), mac31.end())}, {1, 0, 0, 4, utf16be("x")}}), w31.c_str(), 1033, 0},
        {name_table({{1, 0, 0, 1, Bytes(mac40.begin(), mac40.end())}, {1, 0, 0, 4, utf16be("x")}}), w40.c_str(), 1033, 0},
        {name_table({{3, 2, 0x411, 1, utf16be("Wide")}, {3, 1, 0x409, 4, utf16be("Wide Full")}}), L"Wide", 0x411, 0},
        {name_table({{3, 1, 0x409, 4, utf16be("No Family")}}), nullptr, 0, TTERR_DATA_NOT_EXIST},
        {name_table({{3, 1, 0x409, 1, utf16be("No Full")}}), nullptr, 0, TTERR_DATA_NOT_EXIST},
    };
    for (const Case& c : cases) {
        FontSpec spec;
        spec.glyphs = {square(0, 0, 1)};
        spec.name = c.name;
        MemoryFace m(build_font(spec));
        EXPECT_EQ(m.open_error, c.error);
        if (c.error) continue;
        const FaceName* n = (const FaceName*)m.face->names.first;
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n->name, c.family);
        EXPECT_EQ(n->language, c.language);
    }
    // The full name comes from ID 4 in 1033; OS/2's bold bit styles the names.
    FontSpec spec;
    spec.glyphs = {square(0, 0, 1)};
    // Bit 0 of fsSelection is italic and bit 5 is bold, so 0x21 sets both and the style becomes 3.
    spec.fs_selection = 0x21;
    MemoryFace m(build_font(spec));
    ASSERT_TRUE(m.ok());
    EXPECT_STREQ(m.face->full_name, L"Crafted Regular");
    EXPECT_EQ(m.face->d.style, 3u);
    EXPECT_EQ(((const FaceName*)m.face->names.first)->style, 3u);
}

TEST_F(FontCrafted, VariableFontInstancesAndCffFaces)
{
    Bytes fvar;
    // The fvar header: version 1.0, axes from byte 16, one axis of 20 bytes, three instances of 8
    // bytes. An instance is a name ID, a flags word and one coordinate for the one axis.
    put16(fvar, 1), put16(fvar, 0), put16(fvar, 16), put16(fvar, 2);
    put16(fvar, 1), put16(fvar, 20), put16(fvar, 3), put16(fvar, 8);
    put32(fvar, TT_TAG('w', 'g', 'h', 't')), put32(fvar, 100 << 16), put32(fvar, 400 << 16), put32(fvar, 900 << 16);
    put16(fvar, 0), put16(fvar, 256);
    // Name 256 is the regular instance, 257 is "Bold", and 300 is absent from the name table.
    for (u16 id : {256, 257, 300}) put16(fvar, id), put16(fvar, 0), put32(fvar, 400 << 16);
    FontSpec spec;
    spec.glyphs = {square(0, 0, 1)};
    spec.extra["fvar"] = fvar;
    spec.name = name_table({{3, 1, 0x409, 1, utf16be("Vary")},
                            {3, 1, 0x409, 4, utf16be("Vary Regular")},
                            {3, 1, 0x409, 256, utf16be("REGULAR")},
                            {3, 1, 0x409, 257, utf16be("Bold")}});
    MemoryFace m(build_font(spec));
    ASSERT_TRUE(m.ok()) << std::hex << m.open_error << " " << m.load_error;
    std::vector<std::pair<std::wstring, u16>> names;
    for (const FaceName* n = (const FaceName*)m.face->names.first; n; n = n->next) names.push_back({n->name, n->instance});
    // The regular instance adds no name to the family's own. The others carry their index with the
    // top bit set, 0x8001 and 0x8002, and a missing name is replaced by its number, "Vary 300".
    EXPECT_EQ(names, (std::vector<std::pair<std::wstring, u16>>{{L"Vary", 0}, {L"Vary Bold", 0x8001}, {L"Vary 300", 0x8002}}));
    EXPECT_EQ(ttface_preferred_name(m.face, 1033)->instance, 0) << "instance names are never preferred";
    // A face whose CFF table cannot be read does not load; the fallback face stands in.
    FontSpec cff;
    cff.glyphs = {square(0, 0, 1)};
    // Bytes that are no valid CFF table. Opening the file succeeds, since the outlines are first
    // read when the face is loaded.
    cff.extra["CFF "] = Bytes(64, 1);
    MemoryFace c(build_font(cff));
    EXPECT_EQ(c.open_error, 0u);
    EXPECT_NE(c.load_error, 0u);
    EXPECT_TRUE(c.face->d.cff_outlines);
    FontFamily family = {};
    family.faces[0] = c.face;
    u32 style = 0;
    FontFace* face = nullptr;
    ttlib_face_open(&face, &style, &family);
    EXPECT_EQ(face, tt.fallback_face);
}

// A collection whose faces all name one offset table: they share its table
// records, read once.
Bytes collection(const Bytes& font, u32 faces)
{
    Bytes c;
    c.insert(c.end(), {'t', 't', 'c', 'f'});
    put16(c, 1), put16(c, 0), put32(c, faces);
    // The header is 12 bytes plus 4 for each face: 255 faces put the font at byte 1032. Each face
    // entry names that same place.
    const u32 base = 12 + 4 * faces;
    for (u32 i = 0; i < faces; i++) put32(c, base);
    Bytes f = font;
    // Table offsets move by the collection header.
    for (u32 i = 0; i < get16(f, 4); i++) set32(f, 12 + 16 * i + 8, get32(f, 12 + 16 * i + 8) + base);
    c.insert(c.end(), f.begin(), f.end());
    return c;
}

TEST_F(FontCrafted, Collections)
{
    FontSpec spec;
    spec.glyphs = {square(0, 0, 1), square(0, 0, 7)};
    const Bytes font = build_font(spec);
    {
        MemoryFace m(collection(font, 255));
        ASSERT_EQ(m.open_error, 0u);
        u32 faces = 0;
        for (FontFace* f = (FontFace*)m.file->faces.first; f; f = f->next) faces++;
        EXPECT_EQ(faces, 255u);
        // 255 faces with ten tables each would make 2550 records if the shared entries were not
        // recognised.
        EXPECT_EQ(m.file->table_count, 10u) << "one record per distinct directory entry";
        FontFace* second = m.face->next;
        EXPECT_NE(m.face->names.first, nullptr);
        EXPECT_EQ(second->names.first, nullptr) << "a shared name table names only the face that read it";
        EXPECT_TRUE(second->d.name_read);
        // The second face is loaded by a call of its own and must still end up with the same glyph
        // records as the first.
        ASSERT_EQ(ttlib_face_load(second), 0u);
        GlyphOutline o;
        ASSERT_EQ(ttlib_glyph_outline(second, 1, 2, &o), 0u);
        const i16 x = quad_points(o)[2].x;
        EXPECT_EQ(x, 7);
        EXPECT_EQ(m.face->d.glyph_pages, second->d.glyph_pages) << "the glyph records of a shared glyf too";
    }
    // The 256th face is one too many, and the whole file is refused instead of being cut down to
    // 255.
    MemoryFace refused(collection(font, 256));
    EXPECT_EQ(refused.open_error, (ErrorCode)ERROR_UNSUPPORTED_TYPE);
}

TEST_F(FontCrafted, TableDirectory)
{
    FontSpec spec;
    spec.glyphs = {square(0, 0, 1)};
    // 128 tables: the font's 10 and 118 of no use to the engine.
    for (int i = 0; i < 118; i++) spec.extra["z" + std::to_string(100 + i)] = Bytes(4, (u8)i);
    {
        MemoryFace m(build_font(spec));
        EXPECT_TRUE(m.ok()) << std::hex << m.open_error;
    }
    spec.extra["zzzz"] = Bytes(4, 0);
    {
        MemoryFace m(build_font(spec));
        EXPECT_EQ(m.open_error, TTERR_CORRUPTED) << "129 tables";
    }
    spec.extra.clear();
    // The last table ends exactly at the end of the file; one byte more is outside.
    Bytes f = build_font(spec);
    const u32 n = get16(f, 4);
    u32 last = 0;
    // The directory need not be in file order, so the table that comes last in the file is found
    // by its offset.
    for (u32 i = 1; i < n; i++)
        if (get32(f, 12 + 16 * i + 8) > get32(f, 12 + 16 * last + 8)) last = i;
    const u32 end = get32(f, 12 + 16 * last + 8) + get32(f, 12 + 16 * last + 12);
    // Cuts off whatever follows the last table, so that its end is the end of the file and one
    // byte more of length reaches outside.
    f.resize(end);
    {
        MemoryFace m(f);
        EXPECT_TRUE(m.ok()) << std::hex << m.open_error;
    }
    set32(f, 12 + 16 * last + 12, get32(f, 12 + 16 * last + 12) + 1);
    {
        MemoryFace m(f);
        EXPECT_EQ(m.open_error, TTERR_CORRUPTED);
    }
    Bytes bad = build_font(spec);
    set32(bad, 0, 0x12345678);
    {
        MemoryFace m(bad);
        EXPECT_EQ(m.open_error, (ErrorCode)ERROR_UNSUPPORTED_TYPE);
    }
}

TEST_F(FontCrafted, StreamsAndTableReads)
{
    ttlib_lock();
    const u8 data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Stream* s = nullptr;
    ASSERT_EQ(mfstream_open(&s, data, 10), 0u);
    u64 at = 0;
    // Seeks are held within the data: -5 from the start stops at 0, and 50 onward stops at 10.
    // Three back from the end is 7, so the read of 8 bytes delivers 7, 8 and 9 and then reports
    // the end.
    stream_seek(s, -5, STREAM_ORIGIN_SET);
    stream_tell(s, &at);
    EXPECT_EQ(at, 0u);
    stream_seek(s, 50, STREAM_ORIGIN_CUR);
    stream_tell(s, &at);
    EXPECT_EQ(at, 10u);
    stream_seek(s, -3, STREAM_ORIGIN_END);
    u8 out[8] = {};
    EXPECT_EQ(stream_read(s, out, 8), STREAM_ERR_EOF);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[2], 9);
    stream_tell(s, &at);
    EXPECT_EQ(at, 10u);
    EXPECT_EQ(stream_write(s, data, 1), 5u);
    // Table reads stay inside the table.
    FontTable t = {};
    // The table covers bytes 2 to 6. Five bytes from 2 fit exactly, five from 3 would end one byte
    // late, and a read at 1 starts before the table although the stream has that byte.
    t.offset = 2, t.length = 5;
    stream_seek(s, 2, STREAM_ORIGIN_SET);
    EXPECT_EQ(tttable_read(&t, s, out, 5), 0u) << "ending exactly at the table's end";
    stream_seek(s, 3, STREAM_ORIGIN_SET);
    EXPECT_EQ(tttable_read(&t, s, out, 5), TTERR_OUTSIDE_TABLE);
    stream_seek(s, 1, STREAM_ORIGIN_SET);
    EXPECT_EQ(tttable_read(&t, s, out, 1), TTERR_OUTSIDE_TABLE);
    mfstream_close(&s);
    EXPECT_EQ(s, nullptr);
    // The same rule for data in memory: 6 + 4 = 10 just fits in ten bytes, while 7 + 4 = 11 does
    // not.
    EXPECT_EQ(tttable_check(data, 10, data + 6, 4), 0);
    EXPECT_EQ(tttable_check(data, 10, data + 7, 4), -1);
    // A table of 0xFFFFF bytes is read whole; one of 0x100000 is refused.
    Bytes big(0x100010, 0x5A);
    ASSERT_EQ(mfstream_open(&s, big.data(), (u32)big.size()), 0u);
    u8* p = nullptr;
    t.offset = 8, t.length = 0xFFFFF;
    EXPECT_EQ(tttable_load(&t, s, &p), 0u);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0xFFFFE], 0x5A);
    t.length = 0x100000;
    EXPECT_EQ(tttable_load(&t, s, &p), 122u);
    mfstream_close(&s);
    // The scratch buffer has the same limit as a table load; a larger request gets a null pointer,
    // which callers must check.
    EXPECT_EQ(ttlib_scratch(0xFFFFF), tt.scratch);
    EXPECT_EQ(ttlib_scratch(0x100000), nullptr);
    ttlib_unlock();
}

TEST_F(FontCrafted, HashLists)
{
    // The key is stored in the node, and the list is told where by the offset of name.
    struct Node {
        HashNode node;
        wchar_t name[32];
    };
    HashList h;
    // A count just past a power of two takes one bit more: 16 gives 3 and 17 gives 4. Even a count
    // of 3 gets 3 bits.
    for (auto [n, bits] : {std::pair<u32, u32>{16, 3}, {17, 4}, {1000000, 17}, {3, 3}}) {
        ASSERT_EQ(hashlist_init(&h, n, HASHKEY_STORED_STRING, offsetof(Node, name)), 0);
        EXPECT_EQ(h.bits, bits) << n;
        hashlist_free(&h);
    }
    ASSERT_EQ(hashlist_init(&h, 64, HASHKEY_STORED_STRING, offsetof(Node, name)), 0);
    Node a = {{}, L"Tahoma"}, b = {{}, L"tahoma"}, c = {{}, L"Tahoma"};
    // The key length is in bytes without the terminator: six characters of two bytes are 12.
    EXPECT_TRUE(hashlist_insert(&h, &a.node, a.name, 12));
    EXPECT_TRUE(hashlist_insert(&h, &b.node, b.name, 12)) << "another case hashes apart";
    EXPECT_FALSE(hashlist_insert(&h, &c.node, c.name, 12)) << "an equal key is refused";
    EXPECT_EQ(hashlist_find(&h, L"tahoma", 12), &b.node);
    EXPECT_EQ(hashlist_remove(&h, &a.node), &a.node);
    EXPECT_EQ(hashlist_find(&h, L"Tahoma", 12), nullptr);
    // The node left the list with the first removal, so a second one finds nothing and returns
    // null.
    EXPECT_EQ(hashlist_remove(&h, &a.node), nullptr);
    // b is still in the list here. The nodes are locals of this test, so the list only links them
    // and does not own their memory.
    hashlist_free(&h);
}

} // namespace
