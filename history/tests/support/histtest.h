// Shared pieces of the history file tests: the tag conversions a layer module
// would install, a store folder, and a step with one action of each kind the
// step file treats specially, its tiles drawn at random.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/tests/file_fixture.h"
#include "history/history.h"
#include "history/snapshot.h"
#include "pixel/tests/support/pixtest.h"

// Tables, the I/O thread and the tag conversions, for the whole program.
class HistoryFileEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

u32 histtest_tag(const char* four);

// A store root with one document folder.
struct HistTestStore {
    ScratchDir dir;
    std::wstring folder = L"20240131.235959.7";
    HistTestStore();
    std::wstring path_of(const wchar_t* name) const { return dir.path() + L"\\" + folder + L"\\" + name; }
    std::vector<std::wstring> files() const;
};

// One recorded tile side in a test step: the block (owned) or the value.
struct HistTestStep {
    CanvasHistory* history = nullptr;
    HistorySession* step = nullptr;
    std::vector<std::pair<void*, u32>> blocks; // block, format id
    ~HistTestStep();
    // Every writer field back to its start, as after a restart.
    void reset_writer();
};

// A "brush***" step: a four-channel brush action over w x h tiles at a
// negative origin (blocks, values and empty sides mixed, block first bytes
// displaced into their entries), a text layer's description with its second
// table, an attribute change with a payload, a canvas save with its bit
// arrays, grouped ruler-layer properties and a one-sided one-channel paint
// action.
void histtest_build_step(HistTestStep& t, const HistTestStore& store, u64 seed, i32 w, i32 h);

// A fresh step for reading the file of another: its ids and kind from the
// file name.
HistorySession* histtest_step_for(CanvasHistory* history, const HistorySession* written);

// Checks that a read-back step matches the written one: header fields, action
// fields, and that every coded tile decodes to the after side.
void histtest_expect_same(const HistorySession* written, const HistorySession* read);
