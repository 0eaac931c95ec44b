// Tahoma (fonts-wine's) through the catalogue: found by name, its faces
// opened by style, its character map, metrics and outlines, each checked
// against what a small reader of the file's own bytes (this file's, not the
// engine's) finds there.
#include <gtest/gtest.h>

#include <set>

#include "text/tests/font_support.h"

using namespace fonttest;

namespace {

// The test's own reader of tahoma.ttf: table directory, cmap (3,1) format 4,
// loca, glyf simple glyphs and composite entries, hmtx.
struct TahomaBytes {
    Bytes b;
    std::map<std::string, std::pair<u32, u32>> tables;
    u16 glyphs = 0, hmetrics = 0;
    bool long_loca = false;
    bool load(const char* path)
    {
        b = read_file(path);
        if (b.size() < 12) return false;
        const u16 n = get16(b, 4);
        for (u16 i = 0; i < n; i++) {
            const size_t e = 12 + 16 * i;
            tables[std::string((const char*)&b[e], 4)] = {get32(b, e + 8), get32(b, e + 12)};
        }
        glyphs = get16(b, tables["maxp"].first + 4);
        hmetrics = get16(b, tables["hhea"].first + 34);
        long_loca = get16(b, tables["head"].first + 50) != 0;
        return true;
    }
    u32 loca(u32 g) const
    {
        const u32 at = tables.at("loca").first;
        return long_loca ? get32(b, at + 4 * g) : get16(b, at + 2 * g) * 2u;
    }
    u32 glyph_at(u32 g) const { return tables.at("glyf").first + loca(g); }
    u32 glyph_length(u32 g) const { return loca(g + 1) - loca(g); }
    u16 cmap(u32 c) const
    {
        const u32 t = tables.at("cmap").first;
        for (u32 i = 0; i < get16(b, t + 2); i++) {
            const u32 r = t + 4 + 8 * i;
            if (get16(b, r) != 3 || get16(b, r + 2) != 1) continue;
            const u32 s = t + get32(b, r + 4), seg = get16(b, s + 6) / 2;
            for (u32 k = 0; k < seg; k++) {
                const u32 end = get16(b, s + 14 + 2 * k), start = get16(b, s + 16 + 2 * seg + 2 * k);
                if (c < start || c > end) continue;
                const u16 delta = get16(b, s + 16 + 4 * seg + 2 * k);
                const u32 ro_at = s + 16 + 6 * seg + 2 * k, ro = get16(b, ro_at);
                if (!ro) return (u16)(c + delta);
                const u16 e = get16(b, ro_at + ro + 2 * (c - start));
                return e ? (u16)(e + delta) : 0;
            }
        }
        return 0;
    }
    i16 advance(u32 g) const
    {
        const u32 t = tables.at("hmtx").first;
        return (i16)get16(b, t + 4 * (g < hmetrics ? g : hmetrics - 1u));
    }
    i16 lsb(u32 g) const
    {
        const u32 t = tables.at("hmtx").first;
        return (i16)(g < hmetrics ? get16(b, t + 4 * g + 2) : get16(b, t + 4 * hmetrics + 2 * (g - hmetrics)));
    }
    // Points of a simple glyph: {x, y, off-curve}; contour ends.
    void simple(u32 g, std::vector<std::tuple<i16, i16, u8>>& pts, std::vector<u16>& ends) const
    {
        u32 p = glyph_at(g);
        const i16 n = (i16)get16(b, p);
        const u32 first = (u32)pts.size();
        for (i16 i = 0; i < n; i++) ends.push_back((u16)(get16(b, p + 10 + 2 * i) + first));
        const u32 count = get16(b, p + 10 + 2 * (n - 1)) + 1u;
        p += 10 + 2 * n;
        p += 2 + get16(b, p);
        std::vector<u8> flags;
        while (flags.size() < count) {
            const u8 f = b[p++];
            flags.push_back(f);
            if (f & 8)
                for (u8 r = b[p++]; r && flags.size() < count; r--) flags.push_back(f);
        }
        std::vector<i16> xs, ys;
        for (int axis = 0; axis < 2; axis++) {
            i16 v = 0;
            for (u8 f : flags) {
                const u8 sh = axis ? 4 : 2, same = axis ? 32 : 16;
                if (f & sh) v = (i16)((f & same) ? v + b[p++] : v - b[p++]);
                else if (!(f & same)) v = (i16)(v + (i16)get16(b, p)), p += 2;
                (axis ? ys : xs).push_back(v);
            }
        }
        for (u32 k = 0; k < count; k++) pts.push_back({xs[k], ys[k], (u8)((flags[k] & 1) ? 0 : 1)});
    }
    // Composite glyphs of offsets and components only (Tahoma's kind): the
    // flattened points with each component's own points moved by (dx, dy).
    bool flatten(u32 g, std::vector<std::tuple<i16, i16, u8>>& pts, std::vector<u16>& ends) const
    {
        u32 p = glyph_at(g);
        if ((i16)get16(b, p) >= 0) {
            simple(g, pts, ends);
            return true;
        }
        p += 10;
        for (;;) {
            const u16 flags = get16(b, p), comp = get16(b, p + 2);
            p += 4;
            i32 dx, dy;
            if (!(flags & 2) || (flags & (8 | 0x40 | 0x80))) return false; // not what this reader knows
            if (flags & 1) dx = (i16)get16(b, p), dy = (i16)get16(b, p + 2), p += 4;
            else dx = (i8)b[p], dy = (i8)b[p + 1], p += 2;
            const size_t from = pts.size();
            if (glyph_length(comp) && !flatten(comp, pts, ends)) return false;
            for (size_t k = from; k < pts.size(); k++)
                pts[k] = {(i16)(std::get<0>(pts[k]) + dx), (i16)(std::get<1>(pts[k]) + dy), std::get<2>(pts[k])};
            if (!(flags & 0x20)) return true;
        }
    }
};

// fonts-wine's Tahoma, regular and bold, installed in the test's font list.
struct TahomaFonts : FontEngineTest {
    TahomaBytes own;
    TestFontList fonts;
    void SetUp() override
    {
        ASSERT_TRUE(own.load(TAHOMA_UNIX)) << "fonts-wine's tahoma.ttf is missing";
        fonts.set(L"Tahoma (TrueType)", TAHOMA_PATH);
        fonts.set(L"Tahoma Bold (TrueType)", L"Z:\\usr\\share\\wine\\fonts\\tahomabd.ttf");
        start(&fonts);
    }
    // The regular face of the Tahoma family.
    void open_regular(FontFace** face)
    {
        FontFamily* family = nullptr;
        ASSERT_EQ(ttlib_family_find(&family, L"Tahoma", false), 0u);
        u32 style = 0;
        ttlib_face_open(face, &style, family);
    }
};

// Compares the engine's outline of glyph g with the test's reading; false
// when the test's reader does not follow the glyph (a scaled component).
bool expect_outline_matches(const TahomaBytes& own, FontFace* face, u32 g)
{
    GlyphOutline o;
    const ErrorCode rc = ttlib_glyph_outline(face, g, GLYPH_PART_HMETRICS, &o);
    EXPECT_EQ(o.advance_width, own.advance(g)) << "glyph " << g;
    EXPECT_EQ(o.lsb, own.lsb(g)) << "glyph " << g;
    if (!own.glyph_length(g)) {
        EXPECT_EQ(rc, TTERR_NULL_GLYPH) << "glyph " << g;
        EXPECT_EQ(o.point_count, 0);
        return true;
    }
    std::vector<std::tuple<i16, i16, u8>> pts;
    std::vector<u16> ends;
    if (!own.flatten(g, pts, ends)) return false;
    if (pts.empty()) {
        EXPECT_EQ(rc, TTERR_NULL_GLYPH) << "glyph " << g;
        return true;
    }
    EXPECT_EQ(rc, 0u) << "glyph " << g;
    if (rc) return true;
    const u32 at = own.glyph_at(g);
    EXPECT_EQ(o.x_min, (i16)get16(own.b, at + 2));
    EXPECT_EQ(o.y_min, (i16)get16(own.b, at + 4));
    EXPECT_EQ(o.x_max, (i16)get16(own.b, at + 6));
    EXPECT_EQ(o.y_max, (i16)get16(own.b, at + 8));
    EXPECT_EQ(o.point_count, (i32)pts.size()) << "glyph " << g;
    EXPECT_EQ(o.contour_count, (i32)ends.size()) << "glyph " << g;
    if (o.point_count != (i32)pts.size() || o.contour_count != (i32)ends.size()) return true;
    for (size_t k = 0; k < ends.size(); k++) EXPECT_EQ(o.contour_ends[k], ends[k]) << "glyph " << g;
    const GlyphPointQuad* q = quad_points(o);
    for (size_t k = 0; k < pts.size(); k++) {
        // Packed records: copied out before comparing (no references to them).
        const i16 x = q[k].x, y = q[k].y;
        const u8 off = q[k].flags;
        EXPECT_EQ(x, std::get<0>(pts[k])) << "glyph " << g << " point " << k;
        EXPECT_EQ(y, std::get<1>(pts[k])) << "glyph " << g << " point " << k;
        EXPECT_EQ(off, std::get<2>(pts[k])) << "glyph " << g << " point " << k;
    }
    return true;
}

TEST_F(TahomaFonts, FamilyAndFacesByStyle)
{
    FontFamily* family = nullptr;
    ASSERT_EQ(ttlib_family_find(&family, L"Tahoma", false), 0u);
    ASSERT_NE(family, nullptr);
    wchar_t name[32];
    ASSERT_EQ(ttlib_family_name(family, name), 0u);
    EXPECT_STREQ(name, L"Tahoma");
    struct Case {
        u32 in, left;
        bool bold_face;
    };
    // Tahoma has a regular and a bold face only.
    const Case cases[] = {{0, 0, false},
                          {TTSTYLE_BOLD, 0, true},
                          {TTSTYLE_ITALIC, TTSTYLE_ITALIC, false},
                          {TTSTYLE_BOLD | TTSTYLE_ITALIC, TTSTYLE_ITALIC, true},
                          {TTSTYLE_BOLD | 0x100, 0x100, true}};
    FontFace* faces[2] = {};
    for (const Case& c : cases) {
        u32 style = c.in;
        FontFace* face = nullptr;
        ASSERT_EQ(ttlib_face_open(&face, &style, family), 0u);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(style, c.left) << "style " << c.in;
        if (!faces[c.bold_face]) faces[c.bold_face] = face;
        EXPECT_EQ(face, faces[c.bold_face]) << "style " << c.in;
        ttlib_lock();
        EXPECT_EQ(ttlib_face_units_per_em(face), 2048u);
        ttlib_unlock();
    }
    ASSERT_NE(faces[0], faces[1]);
    ttlib_lock();
    // Bold's own advance for 'A' differs from the regular's: a real bold face.
    GlyphOutline r, b;
    EXPECT_EQ(ttlib_glyph_outline(faces[0], ttlib_cmap_lookup(faces[0], 'A'), 2, &r), 0u);
    const i16 regular_advance = r.advance_width;
    EXPECT_EQ(ttlib_glyph_outline(faces[1], ttlib_cmap_lookup(faces[1], 'A'), 2, &b), 0u);
    EXPECT_GT(b.advance_width, regular_advance);
    ttlib_unlock();
}

TEST_F(TahomaFonts, CmapMetricsAndTheOutlineOfO)
{
    FontFace* face = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_regular(&face));
    ttlib_lock();
    for (u32 c : {(u32)'A', (u32)'O', (u32)'z', 0xC5u, 0xE9u, 0x20ACu}) {
        EXPECT_EQ(ttlib_cmap_lookup(face, c), own.cmap(c)) << c;
        EXPECT_NE(ttlib_cmap_lookup(face, c), 0) << c;
    }
    for (u32 c : {0x4E00u, 0x1F600u, 0x1F0000u, 0xFFFFu}) EXPECT_EQ(ttlib_cmap_lookup(face, c), 0) << c;
    EXPECT_EQ(ttlib_face_is_symbol(face), 0);
    FaceMetrics m;
    ASSERT_EQ(ttlib_face_metrics(face, &m), 0u);
    const u32 os2 = own.tables["OS/2"].first;
    EXPECT_EQ(m.typo_ascender, (u16)abs((i16)get16(own.b, os2 + 68)));
    EXPECT_EQ(m.typo_descender, (u16)abs((i16)get16(own.b, os2 + 70)));
    EXPECT_EQ(m.typo_line_gap, (u16)abs((i16)get16(own.b, os2 + 72)));
    EXPECT_EQ(m.win_ascent, get16(own.b, os2 + 74));
    EXPECT_EQ(m.win_descent, get16(own.b, os2 + 76));
    EXPECT_EQ(m.typo_ascender, 1566);

    const u16 o = ttlib_cmap_lookup(face, 'O');
    GlyphOutline out;
    ASSERT_EQ(ttlib_glyph_outline(face, o, GLYPH_PART_HMETRICS, &out), 0u);
    EXPECT_EQ(out.cubic, 0);
    EXPECT_EQ(out.element_count, 1);
    EXPECT_EQ(out.contour_count, 2);
    EXPECT_EQ(out.ascender, 1566);
    EXPECT_EQ(out.descender, -423);
    int on = 0, off = 0;
    for (i32 k = 0; k < out.point_count; k++) (quad_points(out)[k].flags ? off : on)++;
    EXPECT_GT(on, 0);
    EXPECT_GT(off, 0);
    expect_outline_matches(own, face, o);
    ttlib_unlock();
}

TEST_F(TahomaFonts, EveryGlyphMatchesTheFileIncludingComposites)
{
    FontFace* face = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_regular(&face));
    ttlib_lock();
    // A-diaeresis and e-acute are composites of the letter and the accent,
    // placed by offsets (U+00C5 is a simple glyph in Tahoma).
    for (u32 c : {0xC4u, 0xE9u}) {
        const u16 g = ttlib_cmap_lookup(face, c);
        ASSERT_LT((i16)get16(own.b, own.glyph_at(g)), 0) << c << " is a composite in Tahoma";
        GlyphOutline out;
        ASSERT_EQ(ttlib_glyph_outline(face, g, 2, &out), 0u);
        ASSERT_GE(out.element_count, 2);
        for (i32 k = 0; k < out.element_count; k++) {
            const GlyphElement& e = out.elements[k];
            EXPECT_EQ(e.reserved, 1) << "components sit one level below the glyph asked for";
            EXPECT_EQ(e.first_point, e.first_contour ? out.contour_ends[e.first_contour - 1] + 1 : 0) << k;
        }
        expect_outline_matches(own, face, g);
    }
    u32 checked = 0, composites = 0;
    for (u32 g = 0; g < own.glyphs; g++) checked += expect_outline_matches(own, face, g);
    for (u32 g = 0; g < own.glyphs; g++) composites += own.glyph_length(g) && (i16)get16(own.b, own.glyph_at(g)) < 0;
    // The components that are scaled are left to the crafted tests; the rest
    // of Tahoma's 535 composites are checked point by point here.
    EXPECT_GT(composites, 500u);
    EXPECT_GT(checked, own.glyphs - composites / 4);
    ttlib_unlock();
}

TEST_F(TahomaFonts, GlyphEdgeCases)
{
    // The file read straight from its path gives the same face as GDI's data.
    FontFile* file = nullptr;
    ttlib_lock();
    ASSERT_EQ(ttfile_open(&file, 0, TAHOMA_PATH), 0u);
    ASSERT_EQ(ttfile_load_names(file), 0u);
    FontFace* face = (FontFace*)file->faces.first;
    ASSERT_EQ(ttlib_face_load(face), 0u);
    EXPECT_STREQ(face->full_name, L"Tahoma");
    GlyphRecord* r = nullptr;
    GlyphOutline out;
    EXPECT_EQ(ttlib_glyph_lookup(face, 0xFFFF, 2, &r), TTERR_NULL_GLYPH);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(ttlib_glyph_outline(face, 0xFFFF, 2, &out), 0u);
    EXPECT_EQ(out.point_count, 0);
    EXPECT_EQ(out.advance_width, 0);
    // The space: equal loca entries, metrics all the same.
    const u16 space = ttlib_cmap_lookup(face, ' ');
    ASSERT_EQ(own.glyph_length(space), 0u);
    EXPECT_EQ(ttlib_glyph_outline(face, space, 2, &out), TTERR_NULL_GLYPH);
    EXPECT_EQ(out.advance_width, own.advance(space));
    EXPECT_GT(out.advance_width, 0);
    EXPECT_EQ(out.ascender, 1566);
    // Glyphs at and beyond numberOfHMetrics take its last advance.
    ASSERT_LT(own.hmetrics, own.glyphs);
    const i16 last = own.advance(own.hmetrics - 1u);
    for (u32 g = own.hmetrics; g < own.glyphs; g++) {
        ASSERT_EQ(ttlib_glyph_lookup(face, g, 2, &r), 0u);
        EXPECT_EQ(r->advance_width, last) << g;
        EXPECT_EQ(r->lsb, own.lsb(g)) << g;
    }
    // Beyond the glyph count of a block of its own.
    EXPECT_EQ(ttlib_glyph_lookup(face, own.glyphs + 200u, 2, &r), 87u);
    for (u32 g = 0; g < own.glyphs; g += 97) expect_outline_matches(own, face, g);
    ttfile_free(file);
    ttlib_unlock();
}

} // namespace
