// The history list of the Recover Work dialog: a crashed document's step
// tree as a grid with one row per history position and one column per
// branch. Cells hold steps (runs of steps folded into one cell with their
// count), recovery points, saved points and branch heads, with connector
// flags where a branch forks from another. Selecting a point highlights the
// path of its branch and yields the recovery point to restore from and the
// point chosen. The model is built from a display index (history/rcvindex.h)
// and needs no window.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"

struct CanvasHistory;
struct HistorySession;

// A reference-counted 32-bit image (a recovery thumbnail once read).
struct HistoryImage {
    i32 refcount;
    u32 width, height;
    u32* pixels; // rows top to bottom
};
HistoryImage* history_image_create(u32 width, u32 height);
HistoryImage* history_image_retain(HistoryImage* image);
void history_image_release(HistoryImage** var);

// Cell connector and highlight bits.
enum : u8 {
    CELL_LINE_LEFT = 1,
    CELL_LINE_RIGHT = 2,
    CELL_LINE_UP = 4,
    CELL_LINE_DOWN = 8,
    CELL_FORK = 9,
    CELL_SELF = 0x10,
    CELL_ORPHAN = 0x80,
};

struct HistoryCellRecord;

struct HistoryListCell {
    u8 kind;      // node kind: 1 step, 2 recovery point, 3 own saved point, 4 other saved point, 5 branch head
    u8 flags;     // connector bits; bit 7 an orphan saved point
    u8 highlight; // bits of the selected path, 0x10 the cell itself
    u8 file_type; // saved points: tool id - 100, at most 9
    u32 count;    // a folded run: the number of steps
    u64 step_id;
    HistoryCellRecord* record;
    u32 fork; // fork start: the column it forks from | 0x80000000
    u8 connector;
    u8 zero[3];
};
static_assert(sizeof(HistoryListCell) == 32, "32-byte cells");

struct HistoryListRow {
    HistoryListRow* next;
    HistoryListRow* prev;
    u32 size_spec; // 0x8002000E step row, 0x8002000F point row
    u8 cell_cap;   // the cell count capped at 255
    i64 sequence;
    u32 one;
    u32 index; // 0 for the oldest row
    u32 point; // 0 step row, 1 point row
    u32 cell_count;
    HistoryListCell* cells; // cell_count cells
};

struct HistoryCellRecord {
    HistoryCellRecord* next;
    HistoryCellRecord* prev;
    ListHead* owner;
    HistoryListRow* row;
    u64 step_id, parent_id;
    i64 sequence;
    i64 file_time;
    HistoryImage* image; // once read
    i32 refcount;
    i32 column;
};

struct HistoryListModel {
    ListHead rows; // oldest first
    ListHead records;
    void* callback;
    u32 branch_count;
    i32 layout[3]; // skin values 3, 4 and 5
    u64 base_id;   // the recovery point to restore from
    u32 base_kind;
    u64 selected_id; // the point chosen
    u32 selected_kind;
    wchar_t folder[32];
};

HistoryCellRecord* history_cell_record_create();
void history_cell_record_retain(HistoryCellRecord* record);
void history_cell_record_release(HistoryCellRecord** holder);

HistoryListModel* history_list_create(const wchar_t* folder, u32 branch_count);
void history_list_free(HistoryListModel** holder);
// 0 or 14.
ErrorCode history_list_add_step(HistoryListModel* model, HistorySession* step);
ErrorCode history_list_add_points(HistoryListModel* model, CanvasHistory* index, ListHead* scan_list);
void history_list_fold_runs(HistoryListModel* model, i32 column);
void history_list_drop_empty_rows(HistoryListModel* model);
void history_list_number_rows(HistoryListModel* model);
ErrorCode history_list_mark_branch(HistoryListModel* model, i32 column);
void history_list_clear_highlight(HistoryListModel* model);
struct HistoryPathCells {
    HistoryListCell* head;
    HistoryListCell* newest_recovery;
    HistoryListCell* last_point;
};
HistoryPathCells history_list_highlight_path(HistoryListModel* model, i32 column, u8 bits);
void history_list_select(HistoryListModel* model, HistoryListRow* row, i32 column);
// The cell at a row index and column, or null.
HistoryListCell* history_list_cell_at(HistoryListModel* model, u32 row_index, i32 column);
HistoryListRow* history_list_row_at(HistoryListModel* model, u32 row_index);

// The whole model of a display index: every branch's plain steps, the
// recovery points, the saved points and the branch heads, folded, without
// empty rows, numbered and with the branch lines; then the default choice
// (the newest branch's path). 0, or 14 (the model is freed).
ErrorCode history_list_build(CanvasHistory* index, HistoryListModel** out);

// A recovery thumbnail file into a new image: 13 for a file of 113 bytes or
// less or shorter than its pixels, 0xE0020035 for a newer version.
ErrorCode history_thumbnail_read(const wchar_t* path, HistoryImage** out);
