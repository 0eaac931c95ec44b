// tahoma.ttf damaged in the ways font files are found damaged (bits flipped,
// cut short, table lengths and offsets changed, loca out of order,
// composites that name themselves), read from a buffer that ends at an
// inaccessible page, every glyph's record and outline asked for: the engine
// must never crash, hang or read outside the data.
#include <gtest/gtest.h>

#include "foundation/tests/fuzz_rounds.h"
#include "foundation/tests/guarded_bytes.h"
#include "foundation/tests/quiet_log.h"
#include "foundation/tests/rng.h"
#include "text/tests/font_support.h"

using namespace fonttest;

namespace {

struct FontFuzz : FontEngineTest {
    Bytes tahoma;
    void SetUp() override
    {
        FontEngineTest::SetUp();
        tahoma = read_file(TAHOMA_UNIX);
        ASSERT_GT(tahoma.size(), 100000u) << "fonts-wine's tahoma.ttf is missing";
    }
};

struct Table {
    u32 entry, offset, length;
};

std::map<std::string, Table> directory(const Bytes& b)
{
    std::map<std::string, Table> t;
    for (u32 i = 0; i < get16(b, 4); i++) {
        const u32 e = 12 + 16 * i;
        t[std::string((const char*)&b[e], 4)] = {e, get32(b, e + 8), get32(b, e + 12)};
    }
    return t;
}

// Loads the face from a guarded copy and asks for everything; the counts of
// what answered go to `loaded` and `outlines`.
void exercise(const Bytes& b, u32& loaded, u32& outlines)
{
    GuardedBytes g(b.size());
    ASSERT_NE(g.p, nullptr);
    memcpy(g.p, b.data(), b.size());
    MemoryFace m(g.p, (u32)b.size());
    if (!m.ok()) return;
    loaded++;
    const u32 n = m.face->d.glyph_count;
    GlyphOutline o;
    GlyphRecord* r;
    for (u32 c : {0x41u, 0xE9u, 0x20ACu, 0xFFFFu, 0x10FFFFu}) ttlib_cmap_lookup(m.face, c);
    for (u32 k = 0; k < n + 3 && k < 0x10000; k++) {
        const ErrorCode e = ttlib_glyph_outline(m.face, k, GLYPH_PART_HMETRICS | GLYPH_PART_VMETRICS, &o);
        if (!e) {
            outlines++;
            ASSERT_LE(o.point_count, GLYF_MAX_POINTS);
            ASSERT_LE(o.contour_count, GLYF_MAX_CONTOURS);
            for (i32 i = 0; i < o.contour_count; i++) ASSERT_LT(o.contour_ends[i], o.point_count);
        } else {
            ASSERT_EQ(o.point_count, 0);
        }
        ttlib_glyph_lookup(m.face, k, GLYPH_PART_HMETRICS, &r);
    }
}

TEST_F(FontFuzz, DamagedTahomaNeverCrashes)
{
    TestRng rng{0x7A40};
    const auto tables = directory(tahoma);
    const Table glyf = tables.at("glyf"), loca = tables.at("loca"), cmap = tables.at("cmap"), head = tables.at("head");
    const u32 glyphs = get16(tahoma, tables.at("maxp").offset + 4);
    u32 loaded = 0, outlines = 0;
    // The undamaged file first: every kind of damage below starts from it.
    exercise(tahoma, loaded, outlines);
    ASSERT_EQ(loaded, 1u);
    const u32 clean_outlines = outlines;
    EXPECT_GT(clean_outlines, 900u);
    const u32 rounds = fuzz_rounds(120, 3000);
    for (u32 round = 0; round < rounds; round++) {
        Bytes b = tahoma;
        const u32 kind = round % 6;
        switch (kind) {
        case 0: { // bits flipped, mostly in the tables the engine reads
            const u32 flips = 1 + rng.below(40);
            for (u32 i = 0; i < flips; i++) {
                const Table& t = rng.below(4) == 0 ? cmap : rng.below(3) ? glyf : loca;
                const u32 at = rng.below(3) == 0 ? rng.below((u32)b.size()) : t.offset + rng.below(t.length);
                b[at] ^= (u8)(1u << rng.below(8));
            }
            break;
        }
        case 1: // cut short
            b.resize(rng.below((u32)b.size()));
            break;
        case 2: { // a table's length or offset changed
            auto it = tables.begin();
            std::advance(it, rng.below((u32)tables.size()));
            const u32 field = it->second.entry + (rng.below(2) ? 8 : 12);
            const u32 v = rng.below(3) == 0 ? (u32)rng.next() : get32(b, field) + rng.below(4096) - 2048;
            set32(b, field, v);
            break;
        }
        case 3: { // loca out of order
            const bool long_loca = get16(b, head.offset + 50) != 0;
            const u32 w = long_loca ? 4 : 2;
            for (u32 i = 0, n = 1 + rng.below(20); i < n; i++) {
                const u32 g1 = rng.below(glyphs + 1), g2 = rng.below(glyphs + 1);
                for (u32 k = 0; k < w; k++) std::swap(b[loca.offset + w * g1 + k], b[loca.offset + w * g2 + k]);
            }
            break;
        }
        case 4: { // composites that name themselves or each other
            const bool long_loca = get16(b, head.offset + 50) != 0;
            auto at = [&](u32 g) {
                return long_loca ? get32(b, loca.offset + 4 * g) : get16(b, loca.offset + 2 * g) * 2u;
            };
            for (u32 tries = 0, done = 0; tries < 400 && done < 1 + rng.below(6); tries++) {
                const u32 g = rng.below(glyphs);
                if (at(g + 1) <= at(g)) continue;
                const u32 p = glyf.offset + at(g);
                if ((i16)get16(b, p) >= 0) continue;
                set16(b, p + 12, rng.below(2) ? g : rng.below(glyphs)); // the first component's glyph
                done++;
            }
            break;
        }
        default: { // composite entries with every flag and argument damaged
            for (u32 i = 0; i < 30; i++) {
                const u32 at = glyf.offset + rng.below(glyf.length - 2);
                set16(b, at, (u32)rng.next() & 0xFFFF);
            }
            break;
        }
        }
        exercise(b, loaded, outlines);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "round " << round << " kind " << kind;
            return;
        }
    }
    // The damage left most files readable: the outlines were really asked for.
    EXPECT_GT(loaded, rounds / 3);
    EXPECT_GT(outlines, clean_outlines * (rounds / 6));
}

// The glyph readers alone, on glyphs cut and damaged and copied so that
// their last byte sits before an inaccessible page: a read past the glyph's
// data faults at once.
TEST_F(FontFuzz, GlyphReadersStayInsideTheirData)
{
    TestRng rng{0x61F};
    const auto tables = directory(tahoma);
    const Table glyf = tables.at("glyf"), loca = tables.at("loca");
    const u32 glyphs = get16(tahoma, tables.at("maxp").offset + 4);
    auto at = [&](u32 g) { return get16(tahoma, loca.offset + 2 * g) * 2u; };
    ttlib_lock();
    u32 simple_ok = 0, composite_ok = 0;
    const u32 rounds = fuzz_rounds(3000, 200000);
    for (u32 round = 0; round < rounds; round++) {
        const u32 g = rng.below(glyphs);
        if (at(g + 1) <= at(g)) continue;
        Bytes b(tahoma.begin() + glyf.offset + at(g), tahoma.begin() + glyf.offset + at(g + 1));
        if (round % 3 == 1) b.resize(rng.below((u32)b.size()) + 1);
        if (round % 3 == 2)
            for (u32 i = 0, n = 1 + rng.below(8); i < n; i++) b[rng.below((u32)b.size())] ^= (u8)(1u << rng.below(8));
        GuardedBytes guarded(b.size());
        ASSERT_NE(guarded.p, nullptr);
        memcpy(guarded.p, b.data(), b.size());
        GlyphOutline o = {};
        o.elements = (const GlyphElement*)(tt.scratch + GLYF_AREA_ELEMENTS);
        o.contour_ends = (const u16*)(tt.scratch + GLYF_AREA_CONTOUR_ENDS);
        o.points = tt.scratch + GLYF_AREA_POINTS;
        if (b.size() >= 2 && (i16)get16(b, 0) < 0) {
            CompositePart* parts = nullptr;
            if (!glyf_composite_parts(guarded.p, (u32)b.size(), &parts)) composite_ok++;
            glyf_parts_free(parts);
        } else if (!glyf_simple(guarded.p, (u32)b.size(), 0, &o)) {
            simple_ok++;
            ASSERT_LE(o.point_count, GLYF_MAX_POINTS);
            for (i32 i = 0; i < o.contour_count; i++) ASSERT_LT(o.contour_ends[i], o.point_count);
        }
    }
    ttlib_unlock();
    EXPECT_GT(simple_ok, rounds / 6);
    EXPECT_GT(composite_ok, rounds / 12);
}

} // namespace
