// OpenType shaping of text layouts with Debian's fonts and crafted ones:
// DejaVu Serif's fi, ffl and ff ligatures and its AV kerning, IPA Gothic's
// vertical forms only in vertical text, the features a script class
// compiles and in which order, and crafted GSUB and GPOS tables (offsets out
// of range, lookups that call themselves, huge counts, random damage) that
// end with the glyphs the character map gives, never a crash or a hang.
// What the real fonts should give is read from them with fontTools
// (data/otl_expect.py), not through the font engine.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/tests/cpu_time.h"
#include "foundation/tests/fuzz_rounds.h"
#include "text/tests/font_facts.h"
#include <functional>
#include "text/richtext.h"
#include "text/shape.h"
#include "text/tests/font_support.h"
#include "text/text_object.h"
#include "text/textlayout.h"
#include "text/ttint.h"
#include "text/ttlayout.h"

using namespace fonttest;

namespace {

#define DEJAVU_SERIF_UNIX "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
#define DEJAVU_SANS_UNIX "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#define IPAG_UNIX "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"

struct ShapingTest : FontEngineTest {
    TestFontList fonts;
    void SetUp() override
    {
        fonts.set(L"DejaVu Serif (TrueType)", L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSerif.ttf");
        fonts.set(L"DejaVu Sans (TrueType)", L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf");
        fonts.set(L"IPAGothic (TrueType)", L"Z:\\usr\\share\\fonts\\opentype\\ipafont-gothic\\ipag.ttf");
        start(&fonts);
    }
};

// A text object of one style in the family, laid out in the mode.
struct Laid {
    TextObject* t = nullptr;
    const TextLaidOut* lay = nullptr;
    Laid(const wchar_t* family, const wchar_t* text, u8 mode)
    {
        u8 block[TEXT_LAYOUT_SIZE] = {}, style[TEXT_LAYOUT_SIZE] = {};
        TextLayout l = {};
        l.hvec[0] = 1;
        l.vvec[1] = 1;
        l.layout = mode;
        l.vertf = mode >= 5;
        std::memcpy(block, &l, sizeof l);
        TextCharStyle cs = {};
        cs.size = 4000;
        cs.xscale = cs.yscale = 100;
        wcsncpy(cs.family, family, 31);
        std::memcpy(style, &cs, sizeof cs);
        t = text_create(block, style, nullptr, nullptr, nullptr);
        if (!t) return;
        EXPECT_EQ(text_set_content(t, text, (u32)wcslen(text)), 0u);
        EXPECT_EQ(text_relayout(t), 0);
        lay = t->laid;
    }
    ~Laid() { text_destroy(&t); }
    u16 glyph(u32 i) const { return lay->glyphs[i].glyph; }
};

// The face a layout's first style is set in.
FontFace* font_of(const Laid& x)
{
    ttlib_lock();
    FontFace* face = nullptr;
    u32 bits = 0;
    ttlib_face_open(&face, &bits, text_glyph_style(x.lay, x.lay->glyphs[0]).family);
    ttlib_unlock();
    return face;
}

bool have(const char* unix_path) { return !read_file(unix_path).empty(); }


TEST_F(ShapingTest, DejaVuSerifLigaturesAndKerning)
{
    ASSERT_TRUE(have(DEJAVU_SERIF_UNIX)) << "fonts-dejavu-core is not installed";
    const auto facts = font_facts(DEJAVU_SERIF_UNIX, {"glyph:fi", "glyph:uniFB04", "glyph:uniFB00", "glyph:i",
                                                      "cmap:41", "kern:41:56", "kern:41:41"});
    ASSERT_FALSE(HasFailure());
    const u16 fi = (u16)fact(facts, "glyph:fi"), ffl = (u16)fact(facts, "glyph:uniFB04");
    Laid x(L"DejaVu Serif", L"fi ffl AV ffi", 1);
    ASSERT_NE(x.lay, nullptr);
    // "fi" -> fi, "ffl" -> uniFB04; the later characters continue the
    // ligature's cluster and draw nothing.
    EXPECT_EQ(x.glyph(0), fi);
    EXPECT_EQ(x.glyph(1), TEXT_GLYPH_NONE);
    EXPECT_TRUE(x.lay->glyphs[1].flags & TEXT_GLYPH_CONTINUES);
    EXPECT_TRUE(x.lay->glyphs[1].flags & TEXT_GLYPH_COMPONENT);
    EXPECT_TRUE(x.lay->glyphs[0].flags & TEXT_GLYPH_LIGATURE);
    EXPECT_EQ(x.lay->glyphs[0].cluster, x.lay->glyphs[1].cluster);
    EXPECT_EQ(x.glyph(3), ffl);
    EXPECT_EQ(x.glyph(4), TEXT_GLYPH_NONE);
    EXPECT_EQ(x.glyph(5), TEXT_GLYPH_NONE);
    EXPECT_EQ(x.lay->glyphs[3].cluster, x.lay->glyphs[5].cluster);
    EXPECT_NE(x.lay->glyphs[2].cluster, x.lay->glyphs[3].cluster);
    // The font's first liga lookup makes ff (uniFB00) of "ffi" before its
    // second lookup, which holds ffi, can see the three letters: the i
    // stays a glyph of its own.
    EXPECT_EQ(x.glyph(10), fact(facts, "glyph:uniFB00"));
    EXPECT_EQ(x.glyph(11), TEXT_GLYPH_NONE);
    EXPECT_EQ(x.glyph(12), fact(facts, "glyph:i"));
    // The same glyphs the font maps U+FB01 and U+FB04 to.
    {
        Laid alone(L"DejaVu Serif", L"\uFB01\uFB04", 1);
        EXPECT_EQ(alone.glyph(0), x.glyph(0));
        EXPECT_EQ(alone.glyph(1), x.glyph(3));
    }
    // A before V: its advance and the pair's kerning.
    GlyphOutline o = {};
    Laid plain(L"DejaVu Serif", L"AA", 1);
    ASSERT_EQ(plain.glyph(0), fact(facts, "cmap:41"));
    ttlib_lock();
    const ErrorCode e = ttlib_glyph_outline(font_of(plain), plain.glyph(0), 2, &o);
    ttlib_unlock();
    ASSERT_EQ(e, 0u);
    const int kern = fact(facts, "kern:41:56");
    EXPECT_LT(kern, 0) << "DejaVu Serif no longer kerns AV";
    const TextGlyph& a = x.lay->glyphs[7];
    const TextGlyph& v = x.lay->glyphs[8];
    EXPECT_EQ(a.x_advance, o.advance_width + kern);
    EXPECT_NEAR(v.x - a.x, (o.advance_width + kern) * text_glyph_style(x.lay, a).scale, 1e-3);
    // A pair the kerning does not know keeps the plain advance.
    EXPECT_EQ(fact(facts, "kern:41:41"), 0);
    EXPECT_EQ(plain.lay->glyphs[0].x_advance, o.advance_width);
}

TEST_F(ShapingTest, DejaVuSansFfiIsOneLigature)
{
    ASSERT_TRUE(have(DEJAVU_SANS_UNIX)) << "fonts-dejavu-core is not installed";
    // DejaVu Sans keeps ffi and ff in one subtable, ffi first.
    const auto facts = font_facts(DEJAVU_SANS_UNIX, {"glyph:uniFB03", "glyph:fi"});
    ASSERT_FALSE(HasFailure());
    Laid x(L"DejaVu Sans", L"ffi fi", 1);
    ASSERT_NE(x.lay, nullptr);
    EXPECT_EQ(x.glyph(0), fact(facts, "glyph:uniFB03"));
    EXPECT_EQ(x.glyph(1), TEXT_GLYPH_NONE);
    EXPECT_EQ(x.glyph(2), TEXT_GLYPH_NONE);
    EXPECT_EQ(x.glyph(4), fact(facts, "glyph:fi"));
    // The ligature takes the three characters' caret stops but the first.
    EXPECT_EQ(text_slot_at(x.lay, x.lay->glyphs[0].x + 1, 1), 0u);
}

TEST_F(ShapingTest, DejaVuSansArabicTakesItsJoiningForms)
{
    ASSERT_TRUE(have(DEJAVU_SANS_UNIX)) << "fonts-dejavu-core is not installed";
    // beh yeh teh: initial, medial, final; beh alef: initial, final (alef
    // joins only to the letter before it); a beh alone stays isolated.
    const auto facts = font_facts(DEJAVU_SANS_UNIX, {"form:init:628", "form:medi:64A", "form:fina:62A", "form:fina:627",
                                                     "cmap:628"});
    ASSERT_FALSE(HasFailure());
    Laid x(L"DejaVu Sans", L"\u0628\u064A\u062A \u0628\u0627 \u0628", 1);
    ASSERT_NE(x.lay, nullptr);
    EXPECT_EQ(x.glyph(0), fact(facts, "form:init:628"));
    EXPECT_EQ(x.glyph(1), fact(facts, "form:medi:64A"));
    EXPECT_EQ(x.glyph(2), fact(facts, "form:fina:62A"));
    EXPECT_EQ(x.glyph(4), fact(facts, "form:init:628"));
    EXPECT_EQ(x.glyph(5), fact(facts, "form:fina:627"));
    EXPECT_EQ(x.glyph(7), fact(facts, "cmap:628"));
    EXPECT_NE(x.glyph(0), x.glyph(7));
}

TEST_F(ShapingTest, DejaVuSerifMarkSitsOnItsBase)
{
    ASSERT_TRUE(have(DEJAVU_SERIF_UNIX)) << "fonts-dejavu-core is not installed";
    const auto facts = font_facts(DEJAVU_SERIF_UNIX, {"cmap:65", "cmap:301", "anchor:65:301"});
    ASSERT_FALSE(HasFailure());
    Laid x(L"DejaVu Serif", L"e\u0301", 1);
    ASSERT_NE(x.lay, nullptr);
    // The acute is drawn from the pen after the e, moved onto the e's
    // anchor.
    EXPECT_EQ(x.glyph(0), fact(facts, "cmap:65"));
    EXPECT_EQ(x.glyph(1), fact(facts, "cmap:301"));
    const int dx = fact(facts, "anchor:65:301", 0), dy = fact(facts, "anchor:65:301", 1);
    EXPECT_NE(dx, 0);
    EXPECT_EQ(x.lay->glyphs[1].x_offset, dx);
    EXPECT_EQ(x.lay->glyphs[1].y_offset, dy);
}

TEST_F(ShapingTest, IpaGothicVerticalFormsOnlyInVerticalText)
{
    ASSERT_TRUE(have(IPAG_UNIX)) << "fonts-ipafont-gothic is not installed";
    const u32 chars[] = {0x3001, 0x3002, 0x30FC, 0xFF08, 0x6F22};
    std::vector<std::string> queries;
    for (u32 c : chars) {
        char hex[8];
        snprintf(hex, sizeof hex, "%X", c);
        queries.push_back(std::string("cmap:") + hex);
        queries.push_back(std::string("vert:") + hex);
    }
    const auto facts = font_facts(IPAG_UNIX, queries);
    ASSERT_FALSE(HasFailure());
    const wchar_t text[] = {0x3001, 0x3002, 0x30FC, 0xFF08, 0x6F22, 0};
    Laid h(L"IPAGothic", text, 1);
    Laid v(L"IPAGothic", text, 5);
    ASSERT_NE(h.lay, nullptr);
    ASSERT_NE(v.lay, nullptr);
    u32 forms = 0;
    for (u32 i = 0; i < 5; i++) {
        EXPECT_EQ(h.glyph(i), fact(facts, queries[2 * i])) << i;
        EXPECT_EQ(v.glyph(i), fact(facts, queries[2 * i + 1])) << i;
        forms += h.glyph(i) != v.glyph(i);
    }
    // Four of them have vertical forms; the ideograph has none.
    EXPECT_EQ(forms, 4u);
}

// ---- Crafted tables ----

struct Otl {
    // Feature tag, lookup type, lookup flag and subtable bytes (offsets in
    // the subtable relative to its start).
    struct Lookup {
        u32 type, flag;
        std::vector<Bytes> subtables;
    };
    struct Feature {
        const char* tag;
        std::vector<u16> lookups;
    };
    std::vector<Feature> features;
    std::vector<Lookup> lookups;
    const char* script = "DFLT";

    Bytes build() const
    {
        Bytes scripts, feats, looks;
        // ScriptList: one script whose default LangSys lists every feature.
        put16(scripts, 1);
        scripts.insert(scripts.end(), script, script + 4);
        put16(scripts, 8);
        put16(scripts, 4), put16(scripts, 0); // Script: default LangSys at 4, no records
        put16(scripts, 0), put16(scripts, 0xFFFF), put16(scripts, (u32)features.size());
        for (u32 i = 0; i < features.size(); i++) put16(scripts, i);
        put16(feats, (u32)features.size());
        u32 at = 2 + 6 * (u32)features.size();
        Bytes bodies;
        for (const Feature& f : features) {
            feats.insert(feats.end(), f.tag, f.tag + 4);
            put16(feats, at + (u32)bodies.size());
            put16(bodies, 0), put16(bodies, (u32)f.lookups.size());
            for (u16 l : f.lookups) put16(bodies, l);
        }
        feats.insert(feats.end(), bodies.begin(), bodies.end());
        put16(looks, (u32)lookups.size());
        bodies.clear();
        at = 2 + 2 * (u32)lookups.size();
        for (const Lookup& l : lookups) {
            put16(looks, at + (u32)bodies.size());
            Bytes one;
            put16(one, l.type), put16(one, l.flag), put16(one, (u32)l.subtables.size());
            u32 sub = 6 + 2 * (u32)l.subtables.size();
            Bytes subs;
            for (const Bytes& s : l.subtables) {
                put16(one, sub + (u32)subs.size());
                subs.insert(subs.end(), s.begin(), s.end());
            }
            one.insert(one.end(), subs.begin(), subs.end());
            bodies.insert(bodies.end(), one.begin(), one.end());
        }
        looks.insert(looks.end(), bodies.begin(), bodies.end());
        Bytes t;
        put32(t, 0x10000);
        put16(t, 10), put16(t, 10 + (u32)scripts.size()), put16(t, 10 + (u32)(scripts.size() + feats.size()));
        t.insert(t.end(), scripts.begin(), scripts.end());
        t.insert(t.end(), feats.begin(), feats.end());
        t.insert(t.end(), looks.begin(), looks.end());
        return t;
    }
};

Bytes coverage1(std::vector<u16> glyphs)
{
    Bytes c;
    put16(c, 1), put16(c, (u32)glyphs.size());
    for (u16 g : glyphs) put16(c, g);
    return c;
}

// Ligature of first + rest into lig.
Bytes ligature_subtable(u16 first, std::vector<u16> rest, u16 lig)
{
    Bytes s;
    put16(s, 1), put16(s, 8), put16(s, 1), put16(s, 14); // coverage at 8, set at 14
    Bytes cov = coverage1({first});
    s.insert(s.end(), cov.begin(), cov.end()); // 8..13
    put16(s, 1), put16(s, 4);                   // LigatureSet: one ligature at 4
    put16(s, lig), put16(s, (u32)rest.size() + 1);
    for (u16 g : rest) put16(s, g);
    return s;
}

// A context (format 3) of one glyph whose record calls `lookup`.
Bytes self_context(u16 glyph, u16 lookup, u32 records = 1)
{
    Bytes s;
    put16(s, 3), put16(s, 1), put16(s, records);
    put16(s, 6 + 2 + 4 * records);
    for (u32 k = 0; k < records; k++) put16(s, 0), put16(s, lookup);
    Bytes cov = coverage1({glyph});
    s.insert(s.end(), cov.begin(), cov.end());
    return s;
}

// GPOS pair adjustment, format 1: first, second -> x advance.
Bytes pair_subtable(u16 first, u16 second, i16 x)
{
    Bytes s;
    put16(s, 1), put16(s, 12), put16(s, 4), put16(s, 0), put16(s, 1), put16(s, 18);
    Bytes cov = coverage1({first});
    s.insert(s.end(), cov.begin(), cov.end()); // 12..17
    put16(s, 1), put16(s, second), put16(s, (u16)x);
    return s;
}

// Glyphs 1..6 for A..F, advances 501.. as build_font gives.
Bytes crafted_font(const Bytes& gsub, const Bytes& gpos)
{
    FontSpec spec;
    for (int i = 0; i < 7; i++) spec.glyphs.push_back(simple_glyph({{{0, 0, true}, {100, 0, true}, {100, 100, true}}}));
    if (!gsub.empty()) spec.extra["GSUB"] = gsub;
    if (!gpos.empty()) spec.extra["GPOS"] = gpos;
    return build_font(spec);
}

std::vector<ShapeItem> items_of(FontFace* face, const char* text)
{
    std::vector<ShapeItem> items;
    for (const char* p = text; *p; p++) {
        ShapeItem it = {};
        it.glyph = ttlib_cmap_lookup(face, (u8)*p);
        ttlib_glyph_lookup(face, it.glyph, 2, &it.record);
        it.source = (u32)(p - text);
        items.push_back(it);
    }
    return items;
}

std::vector<u16> shaped(FontFace* face, const char* text, std::vector<i16>* advances = nullptr)
{
    std::vector<ShapeItem> items = items_of(face, text);
    text_ot_shape_run(face, 0, false, items.data(), (u32)items.size());
    std::vector<u16> out;
    for (const ShapeItem& it : items) {
        out.push_back(it.glyph);
        if (advances) advances->push_back(it.x_adv);
    }
    return out;
}

struct CraftedShaping : FontEngineTest {};

Otl sound_gsub()
{
    Otl o;
    o.features = {{"liga", {0}}, {"calt", {1}}};
    o.lookups = {{4, 0, {ligature_subtable(1, {2}, 6)}}, {5, 0, {self_context(3, 1, 2)}}};
    return o;
}

Otl sound_gpos()
{
    Otl o;
    o.features = {{"kern", {0}}};
    o.lookups = {{2, 0, {pair_subtable(1, 3, -40)}}};
    return o;
}

TEST_F(CraftedShaping, SoundTablesShapeAndAContextThatCallsItselfEnds)
{
    MemoryFace f(crafted_font(sound_gsub().build(), sound_gpos().build()));
    ASSERT_TRUE(f.ok());
    // A B -> F (the ligature), C calls itself twice per level and ends.
    const u64 started = cpu_thread_ms();
    std::vector<i16> adv;
    EXPECT_EQ(shaped(f.face, "ABCAC", &adv), (std::vector<u16>{6, 0xFFFF, 3, 1, 3}));
    EXPECT_LT(cpu_thread_ms() - started, 2000u);
    EXPECT_EQ(adv, (std::vector<i16>{0, 0, 0, -40, 0}));
    // Features outside the class's list are never applied.
    Otl smcp = sound_gsub();
    smcp.features[0].tag = "smcp";
    MemoryFace g(crafted_font(smcp.build(), {}));
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(shaped(g.face, "AB"), (std::vector<u16>{1, 2}));
}

TEST_F(CraftedShaping, DamagedTablesFallBackToTheMappedGlyphs)
{
    const std::vector<u16> unshaped = {1, 2, 3, 1, 3};
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    const Bytes good = sound_gsub().build();
    const u32 lookups = get16(good, 8);
    const u32 first_lookup = lookups + get16(good, lookups + 2);
    const u32 lig_sub = first_lookup + get16(good, first_lookup + 6);
    const Case cases[] = {
        {"header of 9 bytes", [](Bytes& t) { t.resize(9); }},
        {"lookup list past the end", [](Bytes& t) { set16(t, 8, 0xFFF0); }},
        {"huge lookup count", [&](Bytes& t) { set16(t, lookups, 0xFFFF); }},
        {"huge subtable count", [&](Bytes& t) { set16(t, first_lookup + 4, 0xFFFF); }},
        {"coverage out of range", [&](Bytes& t) { set16(t, lig_sub + 2, 0xFFFF); }},
        {"ligature set out of range", [&](Bytes& t) { set16(t, lig_sub + 6, 0xFFF0); }},
        {"huge ligature count", [&](Bytes& t) { set16(t, lig_sub + 14, 0xFFFF); }},
        {"huge component count", [&](Bytes& t) { set16(t, lig_sub + 20, 0xFFFF); }},
        {"lookup type 0", [&](Bytes& t) { set16(t, first_lookup, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes t = good;
        c.damage(t);
        MemoryFace f(crafted_font(t, {}));
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(shaped(f.face, "ABCAC"), unshaped);
    }
    // GPOS of 9 bytes: no positioning, the face works.
    Bytes gpos = sound_gpos().build();
    gpos.resize(9);
    MemoryFace f(crafted_font({}, gpos));
    ASSERT_TRUE(f.ok());
    std::vector<i16> adv;
    EXPECT_EQ(shaped(f.face, "AC", &adv), (std::vector<u16>{1, 3}));
    EXPECT_EQ(adv, (std::vector<i16>{0, 0}));
}

TEST_F(CraftedShaping, LoopsOfContextualLookupsEndWithinTheBudget)
{
    // Two contexts that call each other with many records each: without a
    // depth limit and a budget this is an exponential walk.
    Otl o;
    o.features = {{"calt", {0}}, {"liga", {2}}};
    o.lookups = {{5, 0, {self_context(1, 1, 40)}}, {5, 0, {self_context(1, 0, 40)}},
                 {4, 0, {ligature_subtable(1, {1}, 6)}}};
    MemoryFace f(crafted_font(o.build(), {}));
    ASSERT_TRUE(f.ok());
    std::string text(2000, 'A');
    const u64 started = cpu_thread_ms();
    const std::vector<u16> out = shaped(f.face, text.c_str());
    EXPECT_LT(cpu_thread_ms() - started, 5000u);
    // The run ran out of its budget and kept the mapped glyphs (the
    // ligature A A would have applied).
    EXPECT_EQ(out, std::vector<u16>(2000, 1));
}

TEST_F(CraftedShaping, MutatedTablesNeverCrashOrHang)
{
    const Bytes gsub = sound_gsub().build(), gpos = sound_gpos().build();
    std::mt19937 rng(20261221);
    const u32 rounds = fuzz_rounds(300);
    for (u32 r = 0; r < rounds; r++) {
        Bytes a = gsub, b = gpos;
        for (Bytes* t : {&a, &b}) {
            const u32 flips = 1 + rng() % 6;
            for (u32 k = 0; k < flips; k++) {
                const u32 at = rng() % t->size();
                (*t)[at] = rng() % 3 == 0 ? 0xFF : (u8)rng();
            }
            if (rng() % 8 == 0) t->resize(rng() % t->size());
        }
        MemoryFace f(crafted_font(a, b));
        if (!f.ok()) continue;
        const u64 started = cpu_thread_ms();
        for (u16 g : shaped(f.face, "ABCABCFEDA")) EXPECT_TRUE(g < 0x10000) << r;
        EXPECT_LT(cpu_thread_ms() - started, 2000u) << "round " << r;
    }
}

TEST(ShapingScripts, ClassOrdersAndScriptNumbers)
{
    EXPECT_EQ(otl_script_number(TT_TAG('z', 'a', 'n', 'b')), 186u);
    EXPECT_EQ(otl_script_number(TT_TAG('D', 'F', 'L', 'T')), 0u);
    EXPECT_EQ(otl_script_number(TT_TAG('i', 'n', 'h', 'r')), 0u);
    EXPECT_EQ(otl_script_number(TT_TAG('x', 'x', 'x', 'x')), 0u);
    EXPECT_EQ(otl_script_number(TT_TAG('a', 'r', 'a', 'b')), 5u);
    EXPECT_EQ(otl_script_number(TT_TAG('l', 'a', 't', 'n')), 81u);
    EXPECT_EQ(otl_script_number(TT_TAG('t', 'h', 'a', 'i')), 168u);
    EXPECT_EQ(otl_script_class(5), 1);
    EXPECT_EQ(otl_script_class(81), 0);
    EXPECT_EQ(otl_feature_number(TT_TAG('v', 'e', 'r', 't'), false), 36);
    EXPECT_EQ(otl_feature_number(TT_TAG('k', 'e', 'r', 'n'), true), 4);
    EXPECT_EQ(otl_feature_number(TT_TAG('s', 'm', 'c', 'p'), false), 255);
    EXPECT_EQ(text_script_of(L'a'), 81u);
    EXPECT_EQ(text_script_of(0x6F22), 57u);
    EXPECT_EQ(text_script_of(L' '), 0u);
}

TEST_F(CraftedShaping, DfltCopiesLatinAndGdefVersionsNeedTheirLength)
{
    // Scripts arab (without features) and latn (with liga): the added DFLT
    // takes latn's default LangSys, so a run of any script gets the liga.
    Otl o = sound_gsub();
    Bytes t = o.build();
    // Put a second script record, arab, before latn: rebuild the script
    // list by hand.
    Bytes scripts;
    put16(scripts, 2);
    scripts.insert(scripts.end(), {'a', 'r', 'a', 'b'});
    put16(scripts, 14);
    scripts.insert(scripts.end(), {'l', 'a', 't', 'n'});
    put16(scripts, 18);
    put16(scripts, 0), put16(scripts, 0);  // arab: no default, no records
    put16(scripts, 4), put16(scripts, 0);  // latn: default at 4
    put16(scripts, 0), put16(scripts, 0xFFFF), put16(scripts, 2), put16(scripts, 0), put16(scripts, 1);
    const u32 old_scripts = get16(t, 4), old_features = get16(t, 6);
    Bytes rest(t.begin() + old_features, t.end());
    Bytes table(t.begin(), t.begin() + old_scripts);
    table.insert(table.end(), scripts.begin(), scripts.end());
    const u32 shift = (u32)table.size() - old_features;
    table.insert(table.end(), rest.begin(), rest.end());
    set16(table, 6, old_features + shift);
    set16(table, 8, get16(t, 8) + shift);
    MemoryFace f(crafted_font(table, {}));
    ASSERT_TRUE(f.ok());
    const LayoutTables* lt = ttlib_layout_tables(f.face, false);
    ASSERT_NE(lt, nullptr);
    ASSERT_EQ(lt->scripts.size(), 3u);
    EXPECT_EQ(lt->scripts[0].tag, TT_TAG('D', 'F', 'L', 'T'));
    ASSERT_NE(lt->scripts[0].dflt, nullptr);
    EXPECT_EQ(lt->scripts[0].dflt->features.size(), 2u);
    // cyrl is not in the font: the first entry (DFLT) serves it.
    EXPECT_EQ(shaped(f.face, "AB"), (std::vector<u16>{6, 0xFFFF}));
    const FeatureStep* steps = nullptr;
    u32 n = 0;
    ttlib_gsub_langsys(f.face, otl_script_number(TT_TAG('c', 'y', 'r', 'l')), 0, &steps, &n);
    EXPECT_EQ(n, 2u);
    // arab has no LangSys at all: nothing to apply.
    ttlib_gsub_langsys(f.face, otl_script_number(TT_TAG('a', 'r', 'a', 'b')), 0, &steps, &n);
    EXPECT_EQ(n, 0u);

    // GDEF: 1.0 in 12 bytes is taken, 1.2 in 12 bytes refused.
    for (const u32 version : {0x00010000u, 0x00010002u}) {
        Bytes gdef;
        put32(gdef, version);
        for (int k = 0; k < 4; k++) put16(gdef, 0);
        FontSpec spec;
        for (int i = 0; i < 3; i++) spec.glyphs.push_back(simple_glyph({{{0, 0, true}, {10, 0, true}, {10, 10, true}}}));
        spec.extra["GDEF"] = gdef;
        MemoryFace g(build_font(spec));
        ASSERT_TRUE(g.ok());
        EXPECT_EQ(ttlib_gdef(g.face) != nullptr, version == 0x00010000u) << std::hex << version;
    }
}

TEST_F(CraftedShaping, ArabicLangSysOrderAndDfltFromLatin)
{
    // An arab script with init, fina and medi and liga in font order; the
    // compiled list is the class's order and the flag says forms exist.
    Otl o;
    o.script = "arab";
    o.features = {{"liga", {0}}, {"init", {0}}, {"medi", {0}}, {"fina", {0}}, {"ccmp", {0}}};
    o.lookups = {{1, 0, {[] {
                      Bytes s;
                      put16(s, 1), put16(s, 6), put16(s, 1);
                      Bytes c = coverage1({1});
                      s.insert(s.end(), c.begin(), c.end());
                      return s;
                  }()}}};
    MemoryFace f(crafted_font(o.build(), {}));
    ASSERT_TRUE(f.ok());
    const FeatureStep* steps = nullptr;
    u32 n = 0;
    const u32 flags = ttlib_gsub_langsys(f.face, 5, 0, &steps, &n);
    EXPECT_EQ(flags & 1, 1u);
    std::vector<u8> order;
    for (u32 k = 0; k < n; k++) order.push_back(steps[k].feature);
    EXPECT_EQ(order, (std::vector<u8>{7, 14, 22, 17, 18}));
    // Only arab exists: a DFLT entry was added first, with a copy of arab's
    // default LangSys (there is no latn to copy).
    const LayoutTables* lt = ttlib_layout_tables(f.face, false);
    ASSERT_NE(lt, nullptr);
    EXPECT_EQ(lt->scripts[0].tag, TT_TAG('D', 'F', 'L', 'T'));
    // The lookup is shared: marked once, with the bit of the first feature
    // in the walk (ccmp), and a single substitution's flag is set.
    GlyphRecord* r = nullptr;
    ASSERT_EQ(ttlib_glyph_lookup(f.face, 1, 2, &r), 0u);
    EXPECT_EQ(r->features, 1ull << 7);
    EXPECT_EQ(steps[0].single, 1);
}

} // namespace

namespace {

// A face of large GSUB and GPOS tables (DejaVu Sans: some 6000 glyphs,
// kerning of thousands of pairs) is prepared at load in a few milliseconds:
// font lists load every face they preview.
TEST_F(CraftedShaping, PreparingALargeFaceStaysCheap)
{
    const Bytes bytes = read_file(DEJAVU_SANS_UNIX);
    ASSERT_FALSE(bytes.empty()) << "fonts-dejavu-core is not installed";
    const u64 started = cpu_thread_ms();
    const int loads = 50;
    for (int k = 0; k < loads; k++) {
        MemoryFace f(bytes.data(), (u32)bytes.size());
        ASSERT_TRUE(f.ok());
        ASSERT_NE(ttlib_layout_tables(f.face, false), nullptr);
        ASSERT_NE(ttlib_layout_tables(f.face, true), nullptr);
    }
    const double each = (double)(cpu_thread_ms() - started) / loads;
    printf("DejaVu Sans load with its layout tables: %.2f ms of CPU\n", each);
    EXPECT_LT(each, 100.0);
}

} // namespace

namespace {

// A GSUB of one liga lookup (A B -> F) whose lists are made large by
// records that share their sub-tables: `scripts` ScriptRecords share one
// Script of `langs` LangSys records sharing one LangSys of `indices`
// feature indices; `lookups` LookupList entries share one Lookup of
// `lookups` subtable offsets to one ligature subtable, whose coverage
// index points `sets` times at one set of `ligatures` ligatures.
Bytes shared_gsub(u32 scripts, u32 langs, u32 indices, u32 lookups, u32 sets, u32 ligatures)
{
    Bytes sl;
    put16(sl, scripts);
    for (u32 i = 0; i < scripts; i++) sl.insert(sl.end(), {'l', 'a', 't', 'n'}), put16(sl, 2 + 6 * scripts);
    put16(sl, 4 + 6 * langs), put16(sl, langs);
    for (u32 i = 0; i < langs; i++) sl.insert(sl.end(), {'D', 'E', 'U', ' '}), put16(sl, 4 + 6 * langs);
    put16(sl, 0), put16(sl, 0xFFFF), put16(sl, indices);
    for (u32 i = 0; i < indices; i++) put16(sl, 0);
    Bytes fl;
    put16(fl, 1);
    fl.insert(fl.end(), {'l', 'i', 'g', 'a'});
    put16(fl, 8);
    put16(fl, 0), put16(fl, lookups);
    for (u32 i = 0; i < lookups; i++) put16(fl, i);
    Bytes ll;
    put16(ll, lookups);
    for (u32 i = 0; i < lookups; i++) put16(ll, 2 + 2 * lookups);
    put16(ll, 4), put16(ll, 0), put16(ll, lookups);
    for (u32 i = 0; i < lookups; i++) put16(ll, 6 + 2 * lookups);
    // The ligature subtable: coverage {A}, `sets` set offsets (one used).
    Bytes s;
    put16(s, 1), put16(s, 6 + 2 * sets), put16(s, sets);
    const u32 set_at = 6 + 2 * sets + 6;
    for (u32 i = 0; i < sets; i++) put16(s, set_at);
    Bytes cov = coverage1({1});
    s.insert(s.end(), cov.begin(), cov.end());
    put16(s, ligatures);
    for (u32 i = 0; i < ligatures; i++) put16(s, 2 + 2 * ligatures);
    put16(s, 6), put16(s, 2), put16(s, 2);
    ll.insert(ll.end(), s.begin(), s.end());
    Bytes t;
    put32(t, 0x10000);
    put16(t, 10), put16(t, 10 + (u32)sl.size()), put16(t, 10 + (u32)(sl.size() + fl.size()));
    for (const Bytes* b : {&sl, &fl, &ll}) t.insert(t.end(), b->begin(), b->end());
    return t;
}

// Records that share their sub-tables make a few kilobytes stand for
// billions of entries and subtable visits; the load stays cheap, either
// refusing the table or preparing what it holds.
TEST_F(CraftedShaping, SharedRecordsDoNotMultiplyTheLoadWork)
{
    struct Case {
        const char* what;
        Bytes gsub;
        bool kept;
    } const cases[] = {
        {"300 scripts of 300 LangSys of 1000 features", shared_gsub(300, 300, 1000, 1, 1, 1), false},
        {"3000 scripts of 3000 LangSys", shared_gsub(3000, 3000, 1, 1, 1, 1), false},
        {"8000 lookups of 8000 subtables", shared_gsub(1, 0, 1, 8000, 1, 1), true},
        {"30000 sets of 30000 ligatures", shared_gsub(1, 0, 1, 1, 30000, 30000), true},
        {"a sound table", shared_gsub(1, 1, 1, 1, 1, 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.gsub.size(), 0x10000u + 0x10000u);
        const u64 started = cpu_thread_ms();
        MemoryFace f(crafted_font(c.gsub, {}));
        EXPECT_LT(cpu_thread_ms() - started, 500u);
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(ttlib_layout_tables(f.face, false) != nullptr, c.kept);
        // A B is a ligature where the table was kept.
        if (c.kept && c.what[0] == 'a') {
            EXPECT_EQ(shaped(f.face, "AB"), (std::vector<u16>{6, 0xFFFF}));
        }
    }
}

// Rule sets and ligature sets that repeat one long entry thousands of
// times: each attempt's work counts against the run's budget, so a text
// shapes in well under a second (and keeps its mapped glyphs).
TEST_F(CraftedShaping, RepeatedRulesAndLigaturesEndWithinTheBudget)
{
    // Context format 1: coverage {A}, one rule set of `n` offsets to one
    // rule of 64 glyphs A... B that never matches a text of A.
    auto rules = [](u32 n) {
        Bytes s;
        put16(s, 1), put16(s, 8), put16(s, 1), put16(s, 14);
        Bytes cov = coverage1({1});
        s.insert(s.end(), cov.begin(), cov.end());
        put16(s, n);
        for (u32 i = 0; i < n; i++) put16(s, 2 + 2 * n);
        put16(s, 64), put16(s, 0);
        for (u32 i = 0; i < 62; i++) put16(s, 1);
        put16(s, 2);
        return s;
    };
    // Ligature set of `n` offsets to one ligature of 33 components A... B.
    auto ligatures = [](u32 n) {
        Bytes s;
        put16(s, 1), put16(s, 8), put16(s, 1), put16(s, 14);
        Bytes cov = coverage1({1});
        s.insert(s.end(), cov.begin(), cov.end());
        put16(s, n);
        for (u32 i = 0; i < n; i++) put16(s, 2 + 2 * n);
        put16(s, 6), put16(s, 33);
        for (u32 i = 0; i < 31; i++) put16(s, 1);
        put16(s, 2);
        return s;
    };
    struct Case {
        const char* what;
        const char* feature;
        u32 type;
        Bytes sub;
    } const cases[] = {
        {"30000 rules", "calt", 5, rules(30000)},
        {"30000 ligatures", "liga", 4, ligatures(30000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Otl o;
        o.features = {{c.feature, {0}}};
        o.lookups = {{c.type, 0, {c.sub}}};
        MemoryFace f(crafted_font(o.build(), {}));
        ASSERT_TRUE(f.ok());
        const std::string text(2000, 'A');
        const u64 started = cpu_thread_ms();
        EXPECT_EQ(shaped(f.face, text.c_str()), std::vector<u16>(2000, 1));
        EXPECT_LT(cpu_thread_ms() - started, 500u);
    }
}

} // namespace

namespace {

// A face of a base glyph (1: A and alef) and a mark of no advance (2:
// U+0301 and qamats U+05B8) whose GPOS "mark" puts the mark's anchor (50, 0)
// on the base's (300, 700); written to a file of the test's font list.
struct MarkFaceTest : FontEngineTest {
    TestFontList fonts;
    std::wstring path;
    void SetUp() override
    {
        FontSpec spec;
        for (int i = 0; i < 3; i++) spec.glyphs.push_back(simple_glyph({{{0, 0, true}, {100, 0, true}, {100, 100, true}}}));
        spec.cmap = cmap_table({{3, 1, format4({{'A', 'A', (i16)(1 - 'A'), 0}, {0x301, 0x301, (i16)(2 - 0x301), 0},
                                                 {0x5B8, 0x5B8, (i16)(2 - 0x5B8), 0}, {0x5D0, 0x5D0, (i16)(1 - 0x5D0), 0},
                                                 {0xFFFF, 0xFFFF, 1, 0}})}});
        Bytes hmtx;
        put16(hmtx, 500), put16(hmtx, 0), put16(hmtx, 600), put16(hmtx, 0), put16(hmtx, 0), put16(hmtx, 0);
        spec.extra["hmtx"] = hmtx;
        // MarkBasePos: mark coverage {2}, base coverage {1}, one class.
        Bytes s;
        put16(s, 1), put16(s, 12), put16(s, 18), put16(s, 1), put16(s, 24), put16(s, 36);
        Bytes mc = coverage1({2}), bc = coverage1({1});
        s.insert(s.end(), mc.begin(), mc.end()); // 12
        s.insert(s.end(), bc.begin(), bc.end()); // 18
        put16(s, 1), put16(s, 0), put16(s, 6);   // 24 MarkArray: class 0, anchor at 6
        put16(s, 1), put16(s, 50), put16(s, 0);  // 30 mark anchor
        put16(s, 1), put16(s, 4);                // 36 BaseArray: anchor at 4
        put16(s, 1), put16(s, 300), put16(s, 700);
        Otl o;
        o.features = {{"mark", {0}}};
        o.lookups = {{4, 0, {s}}};
        spec.extra["GPOS"] = o.build();
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        path = std::wstring(temp) + L"nev-markface-" + std::to_wstring(GetCurrentProcessId()) + L".ttf";
        const Bytes font = build_font(spec);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD wrote = 0;
        WriteFile(h, font.data(), (DWORD)font.size(), &wrote, nullptr);
        CloseHandle(h);
        ASSERT_EQ(wrote, font.size());
        fonts.set(L"Crafted (TrueType)", path.c_str());
        start(&fonts);
    }
    void TearDown() override
    {
        FontEngineTest::TearDown();
        DeleteFileW(path.c_str());
    }
};

// The mark's anchor lands on the base's wherever the line sets the mark:
// after its base in left-to-right text, before it (at the base's own
// origin) in right-to-left text.
TEST_F(MarkFaceTest, MarksSitOnTheirBaseInBothDirections)
{
    for (const wchar_t* text : {L"A\u0301", L"\u05D0\u05B8"}) {
        SCOPED_TRACE(text[0] == L'A' ? "left to right" : "right to left");
        Laid x(L"Crafted", text, 1);
        ASSERT_NE(x.lay, nullptr);
        ASSERT_EQ(x.glyph(0), 1);
        ASSERT_EQ(x.glyph(1), 2);
        const TextGlyph& base = x.lay->glyphs[0];
        const TextGlyph& mark = x.lay->glyphs[1];
        const double k = text_glyph_style(x.lay, base).scale;
        EXPECT_EQ(mark.y_offset, 700);
        // Where each is drawn from: its pen plus its offset.
        EXPECT_NEAR(mark.x + mark.x_offset * k + 50 * k, base.x + base.x_offset * k + 300 * k, 1e-3);
    }
}

} // namespace

namespace {

// A comma of vertical text takes its vertical form in the column and
// keeps its own glyph inside a horizontal-in-vertical group, where it is
// set across the column.
TEST_F(ShapingTest, NoVerticalFormsInsideAHorizontalInVerticalGroup)
{
    ASSERT_TRUE(have(IPAG_UNIX)) << "fonts-ipafont-gothic is not installed";
    const auto facts = font_facts(IPAG_UNIX, {"cmap:3001", "vert:3001"});
    ASSERT_FALSE(HasFailure());
    ASSERT_NE(fact(facts, "cmap:3001"), fact(facts, "vert:3001"));
    Laid v(L"IPAGothic", L"\u3001\u3001", 5);
    ASSERT_NE(v.lay, nullptr);
    TextRich r;
    ASSERT_TRUE(text_rich_get(v.t, &r));
    r.hinv = {0, 1};
    ASSERT_EQ(text_rich_assign(v.t, r), 0u);
    ASSERT_EQ(text_relayout(v.t), 0);
    const TextLaidOut* lay = v.t->laid;
    ASSERT_NE(lay, nullptr);
    ASSERT_EQ(lay->glyphs[1].hinv, 1);
    EXPECT_EQ(lay->glyphs[0].glyph, fact(facts, "vert:3001"));
    EXPECT_EQ(lay->glyphs[1].glyph, fact(facts, "cmap:3001"));
}

} // namespace

namespace {

// Letters join by their Unicode joining types: hamza joins neither side
// (a beh before or after it stays isolated), ZWJ joins both (a beh before
// it takes its initial form, after it its final form).
TEST_F(ShapingTest, DejaVuSansArabicJoinsByTheUnicodeJoiningTypes)
{
    ASSERT_TRUE(have(DEJAVU_SANS_UNIX)) << "fonts-dejavu-core is not installed";
    const auto facts = font_facts(DEJAVU_SANS_UNIX, {"cmap:628", "form:init:628", "form:fina:628"});
    ASSERT_FALSE(HasFailure());
    const int isolated = fact(facts, "cmap:628"), initial = fact(facts, "form:init:628"),
              final_ = fact(facts, "form:fina:628");
    struct Case {
        const wchar_t* text;
        int first, last;
    } const cases[] = {
        {L"\u0628\u0621\u0628", isolated, isolated},
        {L"\u0628\u200D\u0628", initial, final_},
    };
    for (const Case& c : cases) {
        Laid x(L"DejaVu Sans", c.text, 1);
        ASSERT_NE(x.lay, nullptr);
        EXPECT_EQ(x.glyph(0), c.first) << (u32)c.text[1];
        EXPECT_EQ(x.glyph(2), c.last) << (u32)c.text[1];
    }
}

} // namespace
namespace {

// Letters of a horizontal-in-vertical group are set across the column,
// apart from the text around them: DejaVu Serif's fi forms inside a group
// or outside groups, never from letters on both sides of a group's edge.
TEST_F(ShapingTest, NoLigatureAcrossTheEdgeOfAGroup)
{
    struct Case {
        std::vector<u16> groups;
        bool ligature;
    } const cases[] = {
        {{0, 0, 0}, true}, {{1, 1, 0}, true}, {{1, 0, 0}, false}, {{0, 1, 1}, false}, {{1, 2, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.groups[0] << c.groups[1] << c.groups[2]);
        Laid v(L"DejaVu Serif", L"fix", 5);
        ASSERT_NE(v.lay, nullptr);
        TextRich r;
        ASSERT_TRUE(text_rich_get(v.t, &r));
        r.hinv = c.groups;
        ASSERT_EQ(text_rich_assign(v.t, r), 0u);
        ASSERT_EQ(text_relayout(v.t), 0);
        const TextLaidOut* lay = v.t->laid;
        ASSERT_NE(lay, nullptr);
        EXPECT_EQ((lay->glyphs[0].flags & TEXT_GLYPH_LIGATURE) != 0, c.ligature);
        EXPECT_EQ(lay->glyphs[1].glyph == TEXT_GLYPH_NONE, c.ligature);
    }
}

} // namespace
