// Mutated CFF tables and random charstrings: opening and drawing end with 0
// or an error, within a bounded time, and never read outside the table (the
// reader's copy of it is exactly as long, so the guard pages of the checked
// run catch a read past its end). Every outline drawn keeps its indices
// inside its arrays.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <vector>

#include "foundation/mem.h"
#include "foundation/tests/bytes_fixture.h"
#include "foundation/tests/cpu_time.h"
#include "text/cff.h"
#include "text/tests/cff_fixture.h"

namespace {

using cfftest::Bytes;
using cfftest::Cs;

void expect_sound(const GlyphOutline& out, ErrorCode rc)
{
    if (rc != 0) {
        EXPECT_EQ(out.point_count, 0);
        EXPECT_EQ(out.contour_count, 0);
        return;
    }
    ASSERT_EQ(out.element_count, 1);
    ASSERT_GT(out.contour_count, 0);
    ASSERT_LE(out.contour_count, CFF_MAX_CONTOURS);
    ASSERT_LE(out.point_count, CFF_MAX_POINTS);
    EXPECT_EQ(out.elements[0].last_contour, out.contour_count - 1);
    i32 prev = -1;
    for (i32 c = 0; c < out.contour_count; c++) {
        ASSERT_GT((i32)out.contour_ends[c], prev);
        prev = out.contour_ends[c];
    }
    EXPECT_EQ(prev, out.point_count - 1);
}

// What the rounds reached: tables opened, glyphs drawn with an outline.
struct Reached {
    u32 opened = 0, drawn = 0;
};

// Draws every glyph (at most `limit` of them, spread over the font).
void draw_all(const Bytes& table, bool cff2, std::vector<u8>& scratch, u32 limit, Reached* reached)
{
    // An allocation of exactly the table's size, so that the copy cff_open
    // reads from is not the only guard: a read of the caller's bytes past
    // their end faults too.
    u8* bytes = (u8*)mem_alloc(table.size() ? table.size() : 1);
    ASSERT_NE(bytes, nullptr);
    if (!table.empty()) memcpy(bytes, table.data(), table.size());
    CffFont* font = nullptr;
    const ErrorCode rc = cff_open(bytes, (u32)table.size(), cff2, &font);
    mem_free(bytes);
    EXPECT_EQ(rc == 0, font != nullptr);
    if (rc) return;
    reached->opened++;
    const u32 n = cff_glyph_count(font);
    const u32 step = n > limit ? n / limit : 1;
    for (u32 g = 0; g < n; g += step) {
        GlyphOutline out = {};
        CffBounds b;
        const ErrorCode e = cff_glyph_outline(font, g, &out, scratch.data(), (u32)scratch.size(), &b);
        expect_sound(out, e);
        if (e == 0) reached->drawn++;
        u32 off, len;
        u16 fd;
        if (cff_glyph_location(font, g, &off, &len, &fd) == 0) {
            EXPECT_LE((u64)off + len, table.size());
        }
    }
    cff_close(&font);
}

class CffFuzz : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        scratch_.resize(CFF_OUTLINE_SCRATCH);
    }
    std::vector<u8> scratch_;
};

// The CFF table of a URW font, mutated: opened and drawn (a sample of its
// glyphs) within a bounded time.
TEST_F(CffFuzz, MutatedFontTables)
{
    const Bytes file = cfftest::read_file(cfftest::urw_path("NimbusSans-Regular.otf"));
    ASSERT_FALSE(file.empty()) << "fonts-urw-base35";
    const Bytes good = cfftest::sfnt_table_bytes(file, "CFF ");
    ASSERT_FALSE(good.empty());
    TestRng rng(143);
    Reached reached;
    const u32 rounds = fuzz_rounds(60, 2000);
    for (u32 i = 0; i < rounds; i++) {
        const Bytes v = fuzz_mutate(good, rng);
        const u64 t0 = cpu_thread_ms();
        draw_all(v, rng.below(8) == 0, scratch_, 48, &reached);
        EXPECT_LT(cpu_thread_ms() - t0, 2000u) << "round " << i;
        if (HasFailure()) return;
    }
    // Most mutations leave a table that opens and draws.
    EXPECT_GT(reached.opened, rounds / 4);
    EXPECT_GT(reached.drawn, reached.opened * 10);
}

// Small crafted tables (CFF and CFF2) whose charstrings and subroutines are
// random bytes, random operator sequences with numbers, or a valid glyph
// mutated; then the whole table mutated on top.
TEST_F(CffFuzz, RandomCharstrings)
{
    TestRng rng(1430);
    const Bytes valid = Cs()
                            .n(500)
                            .n(10)
                            .n(20)
                            .op(18)
                            .op(19)
                            .raw({0xFF})
                            .n(50)
                            .n(0)
                            .op(21)
                            .n(-107)
                            .op(10)
                            .n(20)
                            .n(30)
                            .n(40)
                            .n(50)
                            .op(31)
                            .n(-107)
                            .op(29)
                            .n(1)
                            .n(2)
                            .n(3)
                            .n(4)
                            .n(5)
                            .n(6)
                            .n(7)
                            .n(8)
                            .n(9)
                            .n(10)
                            .n(11)
                            .n(12)
                            .n(13)
                            .op(0x0C23)
                            .op(14)
                            .b;
    auto random_bytes = [&](u32 max) {
        Bytes b(rng.below(max));
        for (u8& x : b) x = (u8)rng.next();
        return b;
    };
    auto random_program = [&]() {
        Cs cs;
        for (u32 k = rng.below(40); k; k--) {
            for (u32 m = rng.below(8); m; m--) cs.n((i32)rng.below(400) - 200);
            const u32 op = rng.below(3) ? rng.below(32) : 0x0C00 + rng.below(40);
            if (op != 12 && op != 28) cs.op(op);
        }
        return cs.b;
    };
    Reached reached;
    const u32 rounds = fuzz_rounds(300, 20000);
    for (u32 i = 0; i < rounds; i++) {
        cfftest::CffSpec s;
        s.cff2 = rng.below(3) == 0;
        if (s.cff2 && rng.below(2)) s.vstore_regions = {(u16)rng.below(4), (u16)rng.below(3)};
        auto piece = [&]() {
            switch (rng.below(5)) {
            case 0: return random_bytes(64);
            case 1: return random_program();
            case 2: return fuzz_mutate(valid, rng);
            case 3: return valid;
            default: return Cs().n(1).n(1).op(5).op(11).b; // a line, as a subroutine
            }
        };
        for (u32 k = 1 + rng.below(4); k; k--) s.charstrings.push_back(piece());
        for (u32 k = rng.below(4); k; k--) s.lsubrs.push_back(piece());
        for (u32 k = rng.below(4); k; k--) s.gsubrs.push_back(piece());
        // Subroutines that call themselves or each other must end too.
        if (rng.below(4) == 0) s.lsubrs.push_back(Cs().n(-107).op(10).b);
        if (rng.below(4) == 0) s.gsubrs.push_back(Cs().n(-107).op(29).op(11).b);
        Bytes table = cfftest::cff_table(s);
        if (rng.below(3) == 0) table = fuzz_mutate(table, rng);
        const u64 t0 = cpu_thread_ms();
        draw_all(table, s.cff2, scratch_, 8, &reached);
        EXPECT_LT(cpu_thread_ms() - t0, 1000u) << "round " << i;
        if (HasFailure()) return;
    }
    EXPECT_GT(reached.opened, rounds / 2);
    EXPECT_GT(reached.drawn, rounds / 40); // most random programs fail, as they should
}

} // namespace
