// A headless canvas with a history for the history API and tile tests, an
// operation that writes chosen tiles through the pixel-operation pattern,
// and checks of the layer's tiles and of the holders of every shared block.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "document/canvas.h"
#include "history/history.h"

// Starts the memory system, the tile pools and the name tables; the tile
// work records are made for the worker count (1 without a pool).
void histcanvas_start(i32 workers = 1);
void histcanvas_stop();
// Runs body once for each of 1, 2, 3 and 8 workers, each time with a new pool
// and tile work records of that count; one worker's records again afterwards.
void histtest_with_workers(const std::function<void(i32 workers)>& body);

struct HistCanvas {
    Canvas* c = nullptr;
    Layer* layer = nullptr; // the first raster layer, current
    explicit HistCanvas(i32 width = 200, i32 height = 150, u8 color_mode = 0);
    ~HistCanvas(); // releases every step, then the canvas
    CanvasHistory* h() const { return c->history; }
};

// One tile write of a test operation.
struct TileWrite {
    i32 column, row;
    enum Kind { VALUE, DRAW } kind;
    u64 value; // VALUE: the new solid value (0 empties); DRAW: seed of the drawing
};

// Writes the tiles through the pixel-operation pattern (every worker its own
// rows, copy-on-write access, uniform results collapsed) and adds their
// rectangle to the action (null: no history, plain access).
void histtest_paint(Canvas* canvas, Layer* layer, HistoryAction* action, const std::vector<TileWrite>& writes);
// The writes as one step of the session type with the layer's pixel
// action, as a painting tool makes it; the step must record.
void histtest_paint_step(Canvas* canvas, u32 session_type, Layer* layer, const std::vector<TileWrite>& writes);
// Random writes over a tile range.
std::vector<TileWrite> histtest_random_writes(u64 seed, i32 c0, i32 r0, i32 c1, i32 r1, i32 count);

// Every level's bounds and tiles (state, position, pixels or value), folded
// into one hash: equal hashes mean equal levels.
u64 histtest_levels_hash(const Layer* layer);
// The layer's level-0 tiles: per tile its state and its pixels (or value).
std::vector<u64> histtest_tiles(const Layer* layer);
// Every block held by the layer's grid or by a recorded entry of the given
// steps has exactly as many holders as its count says (the plane while the
// grid holds it, else its first byte); blocks not in the grid keep their
// real first byte in every entry that holds them.
::testing::AssertionResult histtest_counts_hold(Canvas* canvas, Layer* layer);
// Free blocks of every pool set, over the workers.
u64 histtest_pooled();
// Level-0 tiles of the layer whose recorded entry is still pending.
int histtest_pending_tiles(const Layer* layer);
