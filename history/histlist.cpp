// The history list model of the Recover Work dialog.
#include "history/histlist.h"

#include <cstring>

#include "foundation/file.h"
#include "foundation/mem.h"
#include "history/history.h"
#include "history/rcvindex.h"
#include "history/stepfile.h"
#include "history/thumbnail.h"

namespace {

// Builds the grid behind the recovery list and tracks what is selected in it, and reads thumbnail
// images. history_list_build places plain steps by sequence, then the points in the rows of their
// parent steps, and after that folds, drops empty rows, numbers and draws the branch lines, in
// that order. Rows are kept oldest first and grow cells on demand, so a cell may be absent and
// pointers to cells do not survive growth. Cells hold counted references to records, which the
// model's record list links without owning. Selecting a cell walks its branch from the head back
// through the forks to find the point to restore from.
typedef ListOps<offsetof(HistoryListRow, next)> RowList;
typedef ListOps<offsetof(HistoryCellRecord, next)> RecordList;

const u32 ROW_STEP = 0x8002000Eu;
const u32 ROW_POINT = 0x8002000Fu;

// Lookup that does not grow the row: null for a negative column or one past the row's width, which
// differs from row to row.
HistoryListCell* cell_in(HistoryListRow* r, i32 column)
{
    return column >= 0 && (u32)column < r->cell_count ? &r->cells[column] : nullptr;
}

// The row's cell at the column, the row grown as needed; null on exhausted
// memory.
HistoryListCell* take_cell(HistoryListRow* r, i32 column)
{
    // A column outside 0 to 0xffff gives the same null as exhausted memory, and add_cell reports
    // both as HISTORY_ERR_NOMEM.
    if (column < 0 || column > 0xffff) return nullptr;
    if ((u32)column >= r->cell_count) {
        // The row becomes just wide enough: asking for column 4 gives five cells, the new ones
        // zeroed. The array moves, so a HistoryListCell pointer taken earlier from this row is
        // dead afterwards.
        u32 n = (u32)column + 1;
        auto* cells = (HistoryListCell*)mem_alloc_moderated_zero(n * sizeof(HistoryListCell));
        if (!cells) return nullptr;
        if (r->cells) std::memcpy(cells, r->cells, r->cell_count * sizeof(HistoryListCell));
        mem_free(r->cells);
        r->cells = cells;
        r->cell_count = n;
        r->cell_cap = (u8)(n > 255 ? 255 : n);
    }
    return &r->cells[column];
}

// add_cell passes the first row that sorts after the new one, or null when there is none and the
// row belongs at the newest end.
HistoryListRow* new_row(HistoryListModel* m, HistoryListRow* before, i64 sequence, u32 point)
{
    auto* r = (HistoryListRow*)mem_alloc_moderated_zero(sizeof(HistoryListRow));
    if (!r) return nullptr;
    r->sequence = sequence;
    r->point = point;
    r->size_spec = point ? ROW_POINT : ROW_STEP;
    r->one = 1;
    RowList::insert_before(&m->rows, before, r);
    return r;
}

// Sort order of the rows: by sequence, and within one sequence the step row (point 0) ahead of the
// point rows (point 1).
bool row_before(const HistoryListRow* r, i64 sequence, u32 point)
{
    return r->sequence < sequence || (r->sequence == sequence && r->point < point);
}

void free_row(HistoryListModel* m, HistoryListRow* r)
{
    // The records go first, while the cells that refer to them still exist.
    for (u32 c = 0; c < r->cell_count; c++)
        if (r->cells[c].record) history_cell_record_release(&r->cells[c].record);
    RowList::remove(&m->rows, r);
    mem_free(r->cells);
    mem_free(r);
}

// Finds or makes the row for the sequence, fills the cell at the column from the node and, when
// the node hangs off another branch, draws the horizontal connector to that branch's column. Steps
// of different branches with one sequence share a row. An error can leave the cell half filled, so
// the caller is expected to discard the model, as history_list_build does.
ErrorCode add_cell(HistoryListModel* m, HistorySession* node, i64 sequence, i32 column, u32 point)
{
    HistoryListRow* r = (HistoryListRow*)m->rows.first;
    while (r && row_before(r, sequence, point)) r = r->next;
    HistoryListRow* row = nullptr;
    if (point) {
        // A point row of the sequence whose cell at the column exists and is
        // empty; else a new point row above the others of the sequence, so
        // that points placed later (the branch head last) lie newer.
        HistoryListRow* t = r;
        for (; t && t->sequence == sequence && t->point == 1; t = t->next) {
            // A row is as wide as its highest column so far. One holding a point in column 2 has
            // three cells and can take a point for column 0; one holding just column 0 is too
            // narrow for column 2, and the search goes on.
            HistoryListCell* c = cell_in(t, column);
            if (c && !c->kind) {
                row = t;
                break;
            }
        }
        if (!row) r = t;
    } else if (r && r->sequence == sequence && r->point == 0) {
        row = r;
    }
    if (!row && !(row = new_row(m, r, sequence, point))) return HISTORY_ERR_NOMEM;
    HistoryListCell* c = take_cell(row, column);
    if (!c) return HISTORY_ERR_NOMEM;
    // The old record must be released before the memset, which would otherwise lose the cell's
    // reference.
    if (c->record) history_cell_record_release(&c->record);
    std::memset(c, 0, sizeof(*c));
    c->kind = (u8)node->node_kind;
    c->step_id = node->step_id;
    if (node->thumb) {
        HistoryCellRecord* rec = history_cell_record_create();
        if (!rec) return HISTORY_ERR_NOMEM;
        rec->step_id = node->thumb->step_id;
        rec->parent_id = node->thumb->parent_id;
        rec->sequence = node->thumb->sequence;
        rec->file_time = node->file_time;
        rec->row = row;
        rec->column = column;
        // The owner is what lets the last release unlink the record from the model's list. The
        // cell keeps the one reference the record is created with.
        rec->owner = &m->records;
        RecordList::append(&m->records, rec);
        c->record = rec;
    }
    if (c->kind == 3 || c->kind == 4) {
        if (node->orphan) c->flags |= CELL_ORPHAN;
        // Tool id 103 gives 3, 115 is capped to 9, and ids below 100 give 0.
        u32 t = node->tool_id >= 100 ? node->tool_id - 100 : 0;
        c->file_type = (u8)(t > 9 ? 9 : t);
    }
    if (HistorySession* up = node->tree_up) {
        const i32 d = up->branch_column;
        c->flags |= CELL_FORK;
        c->connector = 1;
        // The top bit marks that a fork exists, since column 0 is a valid origin and would look
        // like no fork.
        c->fork = (u32)d | 0x80000000u;
        // The cells strictly between the two columns carry the line: a fork from column 0 to
        // column 3 marks columns 1 and 2.
        const i32 lo = d < column ? d : column, hi = d < column ? column : d;
        for (i32 k = lo + 1; k < hi; k++) {
            HistoryListCell* x = take_cell(row, k);
            if (!x) return HISTORY_ERR_NOMEM;
            x->flags |= CELL_LINE_LEFT | CELL_LINE_RIGHT;
        }
        HistoryListCell* at = take_cell(row, d);
        // Fetched again because take_cell may have moved the row's cells when the origin column
        // lies beyond the old width.
        c = cell_in(row, column);
        if (!at) return HISTORY_ERR_NOMEM;
        at->flags |= CELL_LINE_RIGHT;
        at->connector = 1;
    }
    return 0;
}


} // namespace

// ---------------------------------------------------------------------------

HistoryImage* history_image_create(u32 width, u32 height)
{
    if (width > 4096 || height > 4096) return nullptr;
    auto* im = (HistoryImage*)mem_alloc_moderated_zero(sizeof(HistoryImage));
    if (!im) return nullptr;
    // The extra four bytes keep the size above zero for an image without pixels, so null here
    // means exhausted memory. At the 4096 limit the pixels take 64 MiB.
    im->pixels = (u32*)mem_alloc_moderated_zero((size_t)width * height * 4 + 4);
    if (!im->pixels) {
        mem_free(im);
        return nullptr;
    }
    im->refcount = 1;
    im->width = width;
    im->height = height;
    return im;
}

HistoryImage* history_image_retain(HistoryImage* im)
{
    if (im) im->refcount++;
    return im;
}

void history_image_release(HistoryImage** var)
{
    HistoryImage* im = *var;
    *var = nullptr;
    if (!im || --im->refcount > 0) return;
    mem_free(im->pixels);
    mem_free(im);
}

HistoryCellRecord* history_cell_record_create()
{
    auto* r = (HistoryCellRecord*)mem_alloc_moderated_zero(sizeof(HistoryCellRecord));
    if (r) r->refcount = 1;
    return r;
}

void history_cell_record_retain(HistoryCellRecord* r)
{
    if (r) r->refcount++;
}

void history_cell_record_release(HistoryCellRecord** holder)
{
    HistoryCellRecord* r = *holder;
    *holder = nullptr;
    if (!r || --r->refcount > 0) return;
    // owner is null once the model is gone (history_list_free clears it), so a record held longer
    // does not touch a freed list.
    if (r->owner) RecordList::remove(r->owner, r);
    history_image_release(&r->image);
    mem_free(r);
}

HistoryListModel* history_list_create(const wchar_t* folder, u32 branch_count)
{
    auto* m = (HistoryListModel*)mem_alloc_moderated_zero(sizeof(HistoryListModel));
    if (!m) return nullptr;
    // At most 31 characters go into the zeroed 32, which leaves the terminator in place.
    if (folder) wcsncpy(m->folder, folder, 31);
    m->branch_count = branch_count;
    return m;
}

void history_list_free(HistoryListModel** holder)
{
    HistoryListModel* m = *holder;
    *holder = nullptr;
    if (!m) return;
    while (auto* r = (HistoryListRow*)m->rows.first) free_row(m, r);
    // Records still held elsewhere lose their owner.
    for (auto* rec = (HistoryCellRecord*)m->records.first; rec; rec = rec->next) rec->owner = nullptr;
    mem_free(m);
}

ErrorCode history_list_add_step(HistoryListModel* m, HistorySession* s)
{
    return add_cell(m, s, s->sequence, s->branch_column, 0);
}

ErrorCode history_list_add_points(HistoryListModel* m, CanvasHistory* x, ListHead* list)
{
    for (auto* n = (HistorySession*)list->first; n; n = n->scan_next) {
        // A point is shown at the step it was made from: the row comes from the parent's sequence
        // and the column from the parent's branch. Nodes whose parent is not in the index, is the
        // node itself or has no branch are left out.
        HistorySession* at = step_hash_find(&x->by_step_id, n->parent_id);
        if (!at || at == n || !at->branch) continue;
        if (ErrorCode e = add_cell(m, n, at->sequence, at->branch_column, 1)) return e;
    }
    return 0;
}

// Keeps the newest cell of each run of plain steps, with the run's length, and blanks the older
// ones. Five steps in a row become four blank cells and one with count 5. Cells with a connector
// end a run, because the line attached to them has to stay in place.
void history_list_fold_runs(HistoryListModel* m, i32 column)
{
    HistoryListCell* newest = nullptr;
    u32 run = 0;
    auto end_run = [&] {
        if (newest) {
            newest->kind = 1;
            newest->count = run;
        }
        newest = nullptr;
        run = 0;
    };
    for (auto* r = (HistoryListRow*)m->rows.first; r; r = r->next) {
        HistoryListCell* c = cell_in(r, column);
        // Rows where this column is blank, such as steps of other branches, do not interrupt a
        // run.
        if (!c || (!c->kind && !c->connector)) continue;
        if (c->kind == 1 && !c->connector) {
            if (newest) newest->kind = 0;
            newest = c;
            run++;
            continue;
        }
        end_run();
        // A step that carries a connector is not folded and counts as itself alone.
        if (c->kind == 1) c->count = 1;
        if (c->kind == 5) return;
    }
    end_run();
}

void history_list_drop_empty_rows(HistoryListModel* m)
{
    for (auto* r = (HistoryListRow*)m->rows.first; r;) {
        auto* next = r->next;
        bool any = false;
        for (u32 c = 0; c < r->cell_count && !any; c++) any = r->cells[c].kind != 0;
        if (!any) {
            if (next)
                for (u32 c = 0; c < r->cell_count && c < next->cell_count; c++) {
                    // The connector moves to the next newer row, so a line drawn on a vanishing
                    // row stays visible. The mask leaves out the orphan bit, which belongs to a
                    // saved point and not to a line.
                    HistoryListCell& from = r->cells[c];
                    HistoryListCell& to = next->cells[c];
                    if (from.fork) to.fork = from.fork;
                    to.connector |= from.connector;
                    to.flags |= from.flags & 0x7f;
                }
            free_row(m, r);
        }
        r = next;
    }
}

// Has to follow the dropping of empty rows, or the indexes would have gaps.
void history_list_number_rows(HistoryListModel* m)
{
    u32 i = 0;
    for (auto* r = (HistoryListRow*)m->rows.first; r; r = r->next) {
        r->index = i++;
        for (u32 c = 0; c < r->cell_count; c++)
            if (r->cells[c].record) r->cells[c].record->row = r;
    }
}

// The oldest cell in use in the column is where the branch starts and gets no vertical line here.
// The newer rows get one up to and including the branch head, widened where they are too narrow. A
// column without any cell in use gives HISTORY_ERR_DATA, which history_list_build ignores.
ErrorCode history_list_mark_branch(HistoryListModel* m, i32 column)
{
    auto* r = (HistoryListRow*)m->rows.first;
    for (; r; r = r->next) {
        HistoryListCell* c = cell_in(r, column);
        if (c && (c->kind || c->connector)) break;
    }
    if (!r) return HISTORY_ERR_DATA;
    for (r = r->next; r; r = r->next) {
        HistoryListCell* c = take_cell(r, column);
        if (!c) return HISTORY_ERR_NOMEM;
        c->flags |= CELL_LINE_UP | CELL_LINE_DOWN;
        if (c->kind == 5) break;
    }
    return 0;
}

void history_list_clear_highlight(HistoryListModel* m)
{
    for (auto* r = (HistoryListRow*)m->rows.first; r; r = r->next)
        for (u32 c = 0; c < r->cell_count; c++) r->cells[c].highlight = 0;
}

// Finds the branch head from the newest row down, then follows the branch towards older rows and
// changes column at each fork. bits limits what is set: with 0xff the head gets 0x1c, a fork cell
// 0x19, the cells between 3 and the cell it forks from 6. Without a head nothing is highlighted
// and the result is empty.
HistoryPathCells history_list_highlight_path(HistoryListModel* m, i32 column, u8 bits)
{
    HistoryPathCells out = {};
    auto* r = (HistoryListRow*)m->rows.last;
    for (; r; r = r->prev) {
        HistoryListCell* c = cell_in(r, column);
        if (c && c->kind == 5) {
            out.head = c;
            c->highlight = bits & 0x1c;
            break;
        }
    }
    if (!r) return out;
    i32 col = column;
    for (r = r->prev; r; r = r->prev) {
        HistoryListCell* c = cell_in(r, col);
        if (!c) break;
        c->highlight = bits & 0x10;
        // The walk goes from new to old, so the first recovery point met is the newest.
        if (c->kind == 2 && !out.newest_recovery) out.newest_recovery = c;
        if (c->kind == 2 || c->kind == 3) out.last_point = c;
        if (c->fork & 0x80000000u) {
            const i32 d = (i32)(c->fork & 0x7fffffffu);
            c->highlight = (u8)((bits & 9) | (bits & 0x10));
            const i32 lo = d < col ? d : col, hi = d < col ? col : d;
            for (i32 k = lo + 1; k < hi; k++)
                if (HistoryListCell* x = cell_in(r, k)) x->highlight = bits & 3;
            if (HistoryListCell* at = cell_in(r, d)) at->highlight = bits & 6;
            // From the next older row on, the path runs in the column the branch came from.
            col = d;
        } else if (c->flags & CELL_LINE_DOWN) {
            c->highlight = (u8)((bits & 0xc) | (bits & 0x10));
        }
    }
    return out;
}

// A null row asks for the default choice of the column's branch. With a row, just recovery points,
// own saved points that are not orphans and branch heads can be picked; other cells leave the
// selection as it was.
void history_list_select(HistoryListModel* m, HistoryListRow* row, i32 column)
{
    HistoryListCell* c = nullptr;
    if (row) {
        c = cell_in(row, column);
        if (!c || !c->kind) return;
        if (c->kind == 3 && (c->flags & CELL_ORPHAN)) return;
        if (c->kind != 2 && c->kind != 3 && c->kind != 5) return;
        // The cell already lies on the highlighted path, so the path and the recovery point to
        // restore from stay, and just the chosen point changes.
        if (c->highlight & CELL_SELF) {
            if (c->kind == 5) return;
            m->selected_id = c->step_id;
            m->selected_kind = c->kind;
            return;
        }
    }
    history_list_clear_highlight(m);
    HistoryPathCells p = history_list_highlight_path(m, column, 0xff);
    // An id and kind of 0 mean that the path has no recovery point.
    m->base_id = p.newest_recovery ? p.newest_recovery->step_id : 0;
    m->base_kind = p.newest_recovery ? 2 : 0;
    HistoryListCell* chosen = c && c->kind != 5 ? c : p.last_point;
    m->selected_id = chosen ? chosen->step_id : 0;
    m->selected_kind = chosen ? chosen->kind : 0;
}

HistoryListRow* history_list_row_at(HistoryListModel* m, u32 index)
{
    for (auto* r = (HistoryListRow*)m->rows.first; r; r = r->next)
        if (r->index == index) return r;
    return nullptr;
}

HistoryListCell* history_list_cell_at(HistoryListModel* m, u32 index, i32 column)
{
    HistoryListRow* r = history_list_row_at(m, index);
    HistoryListCell* c = r ? cell_in(r, column) : nullptr;
    // A cell with no node, connector or line has nothing to draw and counts as absent.
    return c && (c->kind || c->connector || c->flags) ? c : nullptr;
}

ErrorCode history_list_build(CanvasHistory* x, HistoryListModel** out)
{
    *out = nullptr;
    HistoryListModel* m = history_list_create(x->folder, history_index_branch_count(x));
    if (!m) return HISTORY_ERR_NOMEM;
    ErrorCode e = 0;
    // Just plain steps are taken from a branch's children here; points and heads come from their
    // own lists below, as they need the steps' positions.
    for (auto* b = (HistorySession*)x->branch_nodes.first; !e && b; b = b->scan_next)
        for (auto* s = (HistorySession*)b->children.first; !e && s; s = s->child_next)
            if (s->node_kind == 1) e = history_list_add_step(m, s);
    if (!e) e = history_list_add_points(m, x, &x->scan_recovery_points);
    if (!e) e = history_list_add_points(m, x, &x->scan_saved_points);
    if (!e) e = history_list_add_points(m, x, &x->branch_nodes);
    if (!e) {
        for (auto* b = (HistorySession*)x->branch_nodes.first; b; b = b->scan_next)
            history_list_fold_runs(m, b->branch_column);
        history_list_drop_empty_rows(m);
        history_list_number_rows(m);
        for (auto* b = (HistorySession*)x->branch_nodes.first; !e && b; b = b->scan_next)
            if (history_list_mark_branch(m, b->branch_column) == HISTORY_ERR_NOMEM) e = HISTORY_ERR_NOMEM;
    }
    if (e) {
        history_list_free(&m);
        return e;
    }
    if (x->branch_nodes.first) history_list_select(m, nullptr, 0);
    *out = m;
    return 0;
}

ErrorCode history_thumbnail_read(const wchar_t* path, HistoryImage** out)
{
    *out = nullptr;
    FileObject* f = nullptr;
    // Sharing write and delete access lets others replace or remove the file while it is being
    // read.
    ErrorCode e = file_open(&f, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0, path);
    if (e) return e;
    u64 size = 0;
    file_get_size(f, &size);
    u8 head[THUMB_HEAD_SIZE];
    if (size <= 113 || size > THUMB_FILE_MAX) e = HISTORY_ERR_DATA;
    else e = file_read(f, head, THUMB_HEAD_SIZE);
    u32 w = 0, h = 0;
    if (!e) {
        u32 v = hisdata_magic_version(head);
        if (!v) e = HISTORY_ERR_DATA;
        else if (v > HISTORY_STEP_VERSION) e = HISTORY_ERR_NEWER_VERSION;
        else {
            // Width and height are 16-bit values, low byte first: bytes 0x40 0x01 mean 320.
            w = (u32)head[108] | (u32)head[109] << 8;
            h = (u32)head[110] | (u32)head[111] << 8;
            // Computed in 64 bits so that large sides cannot wrap around and pass the size check.
            if ((u64)w * h * 4 + THUMB_HEAD_SIZE > size || w > THUMB_SIDE_MAX || h > THUMB_SIDE_MAX) e = HISTORY_ERR_DATA;
        }
    }
    HistoryImage* im = nullptr;
    if (!e && !(im = history_image_create(w, h))) e = HISTORY_ERR_NOMEM;
    if (!e && w && h) e = file_read(f, im->pixels, w * h * 4);
    file_close(&f);
    if (e) {
        history_image_release(&im);
        return e;
    }
    *out = im;
    return 0;
}
