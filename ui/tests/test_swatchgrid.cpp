// The swatch grid's edits of the current set as rules: a move shifts the
// cells up to the first empty one (or leaves everything when there is
// none), registering, picking and deleting reach the main colour and mark
// the set, the size mode is the set's, and the colour history row picks
// only its twelve filled entries.
#include <gtest/gtest.h>

#include <string>

#include "brush/params.h"
#include "fileio/swatch.h"
#include "ui/colour.h"
#include "ui/panels.h"
#include "ui/swatchgrid.h"

namespace {

u32 main_rgb() { return colour_main_word() & 0xFFFFFF; }

i32 relayouts = 0;

class SwatchEdits : public ::testing::Test {
protected:
    SwatchSet* set = nullptr;
    void SetUp() override
    {
        colour_model_select(0);
        relayouts = 0;
        swatch_grid_relayout = [] { relayouts++; };
    }
    void TearDown() override
    {
        swatch_grid_relayout = nullptr;
        swatch_current = nullptr;
        swatch_set_free(&set);
    }
    // A set of the cells written as letters ('.' an empty cell); each
    // swatch is named after its letter and has it as its red channel.
    void make(const std::string& cells)
    {
        swatch_set_free(&set);
        set = swatch_set_create((i32)cells.size(), 0);
        ASSERT_NE(set, nullptr);
        for (size_t i = 0; i < cells.size(); i++) {
            if (cells[i] == '.') continue;
            SwatchSlot* s = swatch_slot_put(set, (i32)i, 0, 0, (u16)(cells[i] * 257), 0, 1);
            ASSERT_NE(s, nullptr);
            s->name[0] = (wchar_t)cells[i];
        }
        set->modified = 0;
        swatch_current = set;
    }
    std::string cells() const
    {
        std::string out;
        for (i32 i = 0; i < set->capacity; i++) {
            const SwatchSlot* s = set->slots[i];
            out += s ? (char)s->name[0] : '.';
            if (s) {
                EXPECT_EQ(s->c2, (u16)(s->name[0] * 257)) << "the colour travels with its name";
            }
        }
        return out;
    }
};

TEST_F(SwatchEdits, MoveShiftsUpToTheFirstEmptyCell)
{
    const struct {
        const char* before;
        i32 from, to;
        const char* after;
    } cases[] = {
        // Cell 2 to 5 with 5 and 6 filled, 7 empty: the old 5 and 6 shift
        // into 6 and 7.
        {"..A..BC...", 2, 5, ".....ABC.."},
        {"..A..BCDEF", 2, 5, "..A..BCDEF"}, // every cell from the target on is filled
        {"ABCDEFGHIJ", 0, 5, "ABCDEFGHIJ"},
        {"AB.CD.....", 4, 1, "ADBC......"}, // backwards: the gap at 2 takes the shift
        {"ABCD......", 3, 0, "DABC......"}, // the swatch's own cell is the empty one
        {"ABCDEFGHIJ", 9, 0, "JABCDEFGHI"},
        {"A.........", 0, 5, ".....A...."}, // to an empty cell: nothing shifts
        {".A........", 0, 3, ".A........"}, // from an empty cell
        {"AB........", 1, 1, "AB........"},
        {"AB........", 0, 10, "AB........"}, // past the last cell
        {"AB........", 0, -1, "AB........"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " " << c.from << " -> " << c.to);
        make(c.before);
        ASSERT_FALSE(HasFatalFailure());
        relayouts = 0;
        swatch_move(c.from, c.to);
        EXPECT_EQ(cells(), c.after);
        const bool changed = std::string(c.before) != c.after;
        EXPECT_EQ(set->modified, changed ? 1 : 0);
        EXPECT_EQ(relayouts, changed ? 1 : 0) << "the grid is laid out again after a change only";
    }
}

TEST_F(SwatchEdits, RegisterPickAndDelete)
{
    make("A.........");
    colour_set_main_rgb(0x102030);
    swatch_register(3, 0x8040FF);
    const SwatchSlot* s = set->slots[3];
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->c0, 0xFF * 257);
    EXPECT_EQ(s->c1, 0x40 * 257);
    EXPECT_EQ(s->c2, 0x80 * 257);
    EXPECT_EQ(s->c3, 0);
    EXPECT_EQ(s->kind, 1);
    EXPECT_STREQ(s->name, L"") << "a new swatch has no name";
    EXPECT_EQ(set->modified, 1);
    EXPECT_EQ(relayouts, 1);
    EXPECT_EQ(main_rgb(), 0x102030u) << "registering leaves the main colour";
    // Over a filled cell: the colour is replaced, the name kept.
    swatch_register(0, 0x010203);
    EXPECT_EQ(set->slots[0]->c2, 0x01 * 257);
    EXPECT_EQ(set->slots[0]->c0, 0x03 * 257);
    EXPECT_EQ(set->slots[0]->name[0], L'A');
    swatch_register(10, 0x010203); // past the cells
    swatch_register(-1, 0x010203);

    swatch_pick(3);
    EXPECT_EQ(main_rgb(), 0x8040FFu);
    swatch_pick(5); // empty: nothing
    EXPECT_EQ(main_rgb(), 0x8040FFu);
    swatch_pick(0);
    EXPECT_EQ(main_rgb(), 0x010203u);

    set->modified = 0;
    relayouts = 0;
    swatch_delete(3);
    EXPECT_EQ(set->slots[3], nullptr);
    EXPECT_EQ(main_rgb(), 0x8040FFu) << "the deleted swatch becomes the main colour first";
    EXPECT_EQ(set->modified, 1);
    EXPECT_EQ(relayouts, 1);
    set->modified = 0;
    swatch_delete(3); // already empty
    EXPECT_EQ(set->modified, 0);
    EXPECT_EQ(main_rgb(), 0x8040FFu);
}

TEST_F(SwatchEdits, SizeModeIsTheSets)
{
    const struct {
        i32 set_mode;
        u32 asked, shown;
        bool modified;
        i32 columns;
    } cases[] = {{0, 1, 1, true, 14}, {1, 1, 1, false, 14}, {0, 2, 2, true, 16},
                 {2, 7, 2, false, 16}, {1, 5, 2, true, 16}, {2, 0, 0, true, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "set mode " << c.set_mode << ", asked " << c.asked);
        make("A.........");
        set->mode = c.set_mode;
        swatch_grid_set_size(c.asked);
        EXPECT_EQ(swatch_size_current(), c.shown);
        EXPECT_EQ(set->mode, (i32)c.shown);
        EXPECT_EQ(set->modified, c.modified ? 1 : 0);
        i32 columns = 0, side = 0;
        swatch_grid_geometry(swatch_size_current(), &columns, &side);
        EXPECT_EQ(columns, c.columns);
        EXPECT_GT(side, 0);
    }
    // Without a set the grid still takes the size.
    swatch_current = nullptr;
    swatch_grid_set_size(1);
    EXPECT_EQ(swatch_size_current(), 1u);
    swatch_grid_set_size(0);
}

u64 history[COLOUR_HISTORY_CELLS];

TEST(ColourHistoryRow, PicksItsFilledEntriesOnly)
{
    colour_model_select(0);
    for (u32 i = 0; i < COLOUR_HISTORY_CELLS; i++)
        history[i] = 0xFFFFull << 48 | (u64)(i * 20 * 257) << 32 | (u64)(0x11 * 257) << 16 | (u64)(0x80 * 257);
    history[5] = 0; // an empty entry
    colour_history_entries = [] { return (const u64*)history; };
    const struct {
        u32 index;
        u32 want; // the main colour afterwards
    } cases[] = {{0, 0x001180}, {11, 0xDC1180}, {12, 0xDC1180}, {5, 0xDC1180}, {4, 0x501180}, {~0u, 0x501180}};
    colour_set_main_rgb(0x000000);
    for (const auto& c : cases) {
        colour_history_pick(c.index);
        EXPECT_EQ(main_rgb(), c.want) << "index " << c.index;
    }
    // Without a history nothing is picked.
    colour_history_entries = [] { return (const u64*)nullptr; };
    colour_history_pick(0);
    EXPECT_EQ(main_rgb(), 0x501180u);
    colour_history_entries = nullptr;
    colour_history_pick(0);
    EXPECT_EQ(main_rgb(), 0x501180u);
}

} // namespace
