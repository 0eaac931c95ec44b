// Step files and history folders as another program, a crash or a full disk
// may leave them: a tile record whose colour type is not the layer's, step
// names that point at each other, spellings of a name that do not round-trip,
// and a recovery point whose parts never reached the disk. Each is refused
// cleanly: no write past a tile block, no hang, no action on the wrong file.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/tests/quiet_log.h"
#include "history/history_api.h"
#include "history/stepfile.h"
#include "history/undo.h"
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/histtest.h"
#include "foundation/tests/fuzz_rounds.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new HistoryFileEnvironment);

struct Crafted : ::testing::Test {
    void SetUp() override
    {
        mem_init();
        ASSERT_EQ(tilework_create(1), 0);
        history_install_canvas_hooks();
    }
    void TearDown() override { tilework_destroy(); }
};

bool write_to_end(HistTestStep& t)
{
    for (int i = 0; i < 100000; i++)
        if (history_write_step(t.history, t.step, false)) return true;
    return false;
}

} // namespace

// The test step's one-channel paint action read back from its file, then
// redone on a colour layer: its coded tiles are one-channel blocks, and
// decoding a colour tile into one would write far past it. The action is
// refused with the layer untouched; on a one-channel layer it applies.
TEST_F(Crafted, TileRecordOfAnotherColourTypeIsRefused)
{
    HistTestStore store;
    HistTestStep t;
    histtest_build_step(t, store, 11, 3, 2);
    // Even one-channel blocks, so that their codes fit in one-channel tile
    // blocks (random pixels would need heap buffers).
    int even = 0;
    for (auto& [block, format] : t.blocks)
        if (format == 2) {
            std::memset((u8*)block + 1, 0x11, 2047);
            even++;
        }
    ASSERT_GT(even, 0);
    ASSERT_TRUE(write_to_end(t));
    HistorySession* r = histtest_step_for(t.history, t.step);
    ASSERT_EQ(0u, history_step_read_header(t.history, r));
    ASSERT_EQ(0u, history_step_read_all(t.history, r, nullptr));
    HistoryAction* mask = nullptr;
    for (auto* a = (HistoryAction*)r->actions.first; a; a = a->next)
        if (a->type == HAT_PAINT && a->fields.pixel.coltype == 2) mask = a;
    ASSERT_NE(nullptr, mask);
    ASSERT_EQ(1, mask->coded);
    int blocks = 0;
    for (i32 ri = 0; ri < tile_snapshot_rows(mask->snap_swap); ri++)
        for (u32 k = 0; k < tile_snapshot_row_count(mask->snap_swap, ri); k++) {
            SnapshotEntry e;
            ASSERT_EQ(0u, tile_snapshot_row_read(mask->snap_swap, ri, k, &e));
            blocks += e.kind == SNAP_DELTA_BLOCK;
        }
    ASSERT_GT(blocks, 0) << "codes in one-channel tile blocks";

    HistCanvas hc(200, 150);
    ASSERT_EQ(0, hc.layer->depth);
    histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(3, 0, 0, 6, 4, 12));
    const std::vector<u64> before = histtest_tiles(hc.layer);
    {
        for (u32 direction : {1u, 0u}) {
            SCOPED_TRACE(direction);
            mask->state = 1;
            const int thrown = err_guard([&] {
                if (direction) history_apply_redo(hc.c, hc.layer, r, mask);
                else history_apply_undo(hc.c, hc.layer, r, mask);
            });
            EXPECT_NE(0, thrown);
            err_clear_categories();
            EXPECT_EQ(1, mask->coded);
            // Nothing of the action was exchanged: a repair leaves it alone.
            EXPECT_EQ(0, mask->state);
            EXPECT_EQ(before, histtest_tiles(hc.layer));
        }
    }

    Layer* sel = hc.c->selection_layer;
    ASSERT_NE(nullptr, sel);
    ASSERT_EQ(2, sel->depth);
    EXPECT_EQ(0, err_guard([&] { history_apply_redo(hc.c, sel, r, mask); }));
    EXPECT_EQ(0, mask->coded);
    history_session_destroy(r);
}

// A written step file with a few bytes changed after its header (counts,
// lengths, record texts, tile records), seeded: every read either refuses
// the file or gives actions whose pixel parts apply to a canvas (or are
// refused) without a touch outside their blocks; the checked build runs
// this with guard pages.
TEST_F(Crafted, MutatedStepFilesAreRefusedOrApplyCleanly)
{
    HistTestStore store;
    HistTestStep t;
    histtest_build_step(t, store, 12, 3, 2);
    ASSERT_TRUE(write_to_end(t));
    wchar_t name[96];
    history_step_file_name(t.step, true, name, 96);
    const std::wstring path = store.path_of(name);
    const std::vector<u8> bytes = read_whole_file(path);
    ASSERT_GT(bytes.size(), (size_t)STEP_HDR_SIZE + 64);
    u64 state = 0x61;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (u32)(state >> 33);
    };
    static const u8 edge[] = {0, 0xff, 0x7f, 0x80, 1};
    int read_ok = 0, iterations = (int)fuzz_rounds(300, 3000);
    for (int it = 0; it < iterations; it++) {
        std::vector<u8> m = bytes;
        const int changes = 1 + (int)(next() % 3);
        for (int k = 0; k < changes; k++) {
            const size_t span = m.size() - STEP_HDR_SIZE;
            const size_t pos = STEP_HDR_SIZE + (next() % 2 ? next() % (span < 600 ? span : 600) : next() % span);
            m[pos] = next() % 2 ? edge[next() % sizeof edge] : (u8)next();
        }
        write_whole_file(path, m);
        HistorySession* r = histtest_step_for(t.history, t.step);
        ErrorCode e = history_step_read_header(t.history, r);
        if (!e && !r->invalid) e = history_step_read_all(t.history, r, nullptr);
        if (!e && !r->invalid) {
            read_ok++;
            HistCanvas hc(200, 150);
            for (auto* a = (HistoryAction*)r->actions.first; a; a = a->next) {
                if (a->type < HAT_BRUSH || a->type > HAT_RESAMPLE) continue;
                Layer* l = a->fields.pixel.coltype == 2 ? hc.c->selection_layer : hc.layer;
                a->state = 1;
                err_guard([&] { history_apply_redo(hc.c, l, r, a); });
                err_guard([&] { history_apply_undo(hc.c, l, r, a); });
                err_clear_categories();
            }
        }
        history_session_destroy(r);
    }
    EXPECT_GT(read_ok, 0) << "some mutations leave the file readable";
}
