// History folder index, recovery sets, the step tree and the restore.
#include "history/rcvindex.h"

#include <cstring>
#include <set>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "foundation/err.h"
#include "foundation/filefind.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/bgtask.h"
#include "history/docstore.h"
#include "history/histmem.h"
#include "history/layerlife.h"
#include "history/history.h"
#include "history/rcvpoint.h"
#include "history/refresh.h"
#include "history/stepfile.h"
#include "history/store.h"
#include "history/thumbnail.h"
#include "history/undo.h"
#include "history/viewstate.h"

namespace {

// Stays null until history_set_saved_file_match installs a callback; history_saved_file_matches
// then answers true, so no saved point is orphaned for want of a check.
HistorySavedFileMatch saved_match;
// Stays null until recovery_set_file_loader is called; until then recovery_load_saved_file answers
// ERROR_FILE_NOT_FOUND.
RecoveryFileLoader file_loader;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 0x100000005.
u64 filetime_u64(const FILETIME& t) { return ((u64)t.dwHighDateTime << 32) | t.dwLowDateTime; }

// Chooses the scan list and node kind for the letter parsed from a file name. Props, contents and
// thumbnails get kind 0 as they are not nodes of the step tree. An unknown letter returns null
// with *kind untouched, and the scan passes over that file.
ListHead* scan_list_for(CanvasHistory* x, wchar_t letter, u32* kind)
{
    switch (letter) {
    case L'h': *kind = NODE_STEP; return &x->scan_steps;
    case L'a': *kind = NODE_RECOVERY_POINT; return &x->scan_recovery_points;
    case L'm': *kind = NODE_SAVED_POINT; return &x->scan_saved_points;
    case L'p': *kind = 0; return &x->scan_props;
    case L'c': *kind = 0; return &x->scan_contents;
    case L't': *kind = 0; return &x->scan_thumbnails;
    default: return nullptr;
    }
}

// Follows scan_next, so it fits the scan lists and branch_nodes but not the kept lists, which are
// linked through next. The count is a full walk each time.
u32 list_count(const ListHead* l)
{
    u32 n = 0;
    for (auto* s = (HistorySession*)l->first; s; s = s->scan_next) n++;
    return n;
}

// Frees the lookup tables but not the records they point to. It can run twice on one history, once
// in a failed scan and again in history_index_free, and also before the tables were set up, so
// step_hash_free has to accept both states.
void free_tables(CanvasHistory* x)
{
    step_hash_free(&x->by_step_id);
    step_hash_free(&x->props_by_stamp);
    step_hash_free(&x->contents_by_stamp);
}

// Every record an index reaches: its restore lists, the branch nodes and
// their members, and what its kept lists hold.
void collect_records(CanvasHistory* x, std::set<HistorySession*>& out)
{
    // A step can be on a scan list, be a branch member and be on a kept list at once. Gathering
    // into a set makes sure it is destroyed once. Placeholders are on no scan list and are reached
    // through the children of their branch.
    for (ListHead* l : {&x->scan_steps, &x->scan_recovery_points, &x->scan_saved_points, &x->scan_props,
                        &x->scan_contents, &x->scan_thumbnails, &x->branch_nodes})
        for (auto* s = (HistorySession*)l->first; s; s = s->scan_next) {
            out.insert(s);
            for (auto* c = (HistorySession*)s->children.first; c; c = c->child_next) out.insert(c);
        }
    // These lists are linked through next. After a successful restore the scan lists are empty, so
    // the kept lists are then the way to the records.
    for (ListHead* l : {&x->steps, &x->recovery_points, &x->saved_points})
        for (auto* s = (HistorySession*)l->first; s; s = s->next) out.insert(s);
}

// A placeholder counts as a step here because it stands in for a parent that has no file, so
// branches can fork from it and points can hang on it. Null gives false, which lets callers pass a
// lookup result directly.
bool is_tree_step(const HistorySession* s) { return s && (s->node_kind == NODE_STEP || s->node_kind == NODE_PLACEHOLDER); }

// Reads the header of each record on a scan list and takes one reference per record, noted in
// loaded_refs. An error ends the walk at once, and the records already visited keep their
// reference.
ErrorCode read_headers_counted(CanvasHistory* x, ListHead* list)
{
    for (auto* s = (HistorySession*)list->first; s; s = s->scan_next) {
        // The pointer itself is stored, not a copy of the record. It is written before the count
        // goes up, so a failed write leaves no reference without an entry in the stream.
        if (memstream_write(x->loaded_refs, &s, sizeof(s))) return HISTORY_ERR_NOMEM;
        s->refcount++;
        if (ErrorCode e = history_step_read_header(x, s)) return e;
        if (x->restoring) progress_add(&x->load_progress, 1);
    }
    return 0;
}

// A point's file is written before the parts it names are all complete: a
// kill in between leaves a whole point with a part missing or unfinished.
// False for such a point only: one whose own file cannot be read is left to
// the restore to report, as before.
bool point_parts_present(CanvasHistory* x, HistorySession* rp, ErrorCode* e)
{
    *e = history_step_read_header(x, rp);
    // Records come before payloads, and both are skipped once the header has failed or marked the
    // point invalid. The payload wanted is that of the create action, which lists the layers of
    // the point.
    if (!*e && !rp->invalid) *e = history_step_read_records(x, rp);
    if (!*e && !rp->invalid) *e = history_step_read_payloads(x, rp, nullptr);
    // Stays null after a read error or for an invalid point. The entry loop is then skipped and
    // present remains true, so the point stays on offer.
    HistoryAction* create = !*e && !rp->invalid ? history_find_action(rp, HAT_CVCREATE) : nullptr;
    u64 size = 0;
    // The payload has to be a whole number of entries to be checked. With a remainder the check is
    // skipped and history_read_recovery_points later marks the point invalid.
    const bool readable = create && create->payload && !memstream_get_size(create->payload, &size) &&
                          size % sizeof(RecoveryPointEntry) == 0;
    if (readable) memstream_seek(create->payload, 0, STREAM_ORIGIN_SET);
    bool present = true;
    for (u64 i = 0; readable && present && i < size; i += sizeof(RecoveryPointEntry)) {
        RecoveryPointEntry en;
        // A failed read stops the check without condemning the point, as present still holds the
        // result of the entries before it.
        if (memstream_read(create->payload, &en, sizeof(en))) break;
        // Both parts must be on disk under their stamp and this layer id. One absent part is
        // enough to end the loop with false.
        present = step_hash_find_stamp(&x->props_by_stamp, en.props_stamp, en.layer_id) &&
                  step_hash_find_stamp(&x->contents_by_stamp, en.content_stamp, en.layer_id);
    }
    // The actions were read for this check alone, so they are released again and the index does
    // not hold the payloads of each point it looked at.
    while (auto* a = (HistoryAction*)rp->actions.first) {
        list_remove(&rp->actions, a);
        history_action_free(a);
    }
    // Running out of memory says nothing about the point and has to stop the caller. Other errors
    // are cleared, which keeps an unreadable point in the list.
    if (*e != HISTORY_ERR_NOMEM) *e = 0;
    return present;
}

// Points that cannot be restored are not offered; a folder left with none
// is damaged, not empty.
ErrorCode drop_unfinished_points(CanvasHistory* x)
{
    for (auto* rp = (HistorySession*)x->scan_recovery_points.first; rp;) {
        // Taken before the point can be destroyed, because the link lives inside the record.
        auto* next = (HistorySession*)rp->scan_next;
        ErrorCode e = 0;
        const bool present = point_parts_present(x, rp, &e);
        if (e) return e;
        if (!present) {
            // The point leaves both the list and the id table before it is destroyed, otherwise a
            // later lookup of a parent id could return freed memory. The comparison with rp keeps
            // the entry when the id belongs to another record.
            StepScanList::remove(&x->scan_recovery_points, rp);
            if (step_hash_find(&x->by_step_id, rp->step_id) == rp) step_hash_remove(&x->by_step_id, rp->step_id);
            history_session_destroy(rp);
        }
        rp = next;
    }
    // folder_index has already refused a folder without points, so an empty list here means that
    // each of them was dropped just now.
    return x->scan_recovery_points.first ? 0 : HISTORY_ERR_DATA;
}

} // namespace

// ---------------------------------------------------------------------------
// Scanning.

ErrorCode history_folder_scan(CanvasHistory* x, const wchar_t* folder)
{
    wcsncpy(x->folder, folder, 31);
    // wcsncpy adds no terminator when the source fills the 31 characters, so the last place is set
    // by hand. A longer name is cut to 31 characters.
    x->folder[31] = 0;
    FileFind* find = nullptr;
    ErrorCode e = file_find_first_f(&find, L"%s\\%s\\*.dat", history_store_root(), x->folder);
    // An absent folder and a folder without .dat files both count as having no steps. Other errors
    // are passed on as they are.
    if (e) return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? HISTORY_ERR_NO_STEPS : e;
    WIN32_FIND_DATAW d;
    while (!e && !file_find_next(find, &d)) {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        u64 sid, pid;
        i64 seq;
        wchar_t letter;
        // The ids, the sequence and the kind come from the file name alone; no file is opened
        // during the scan. Names that do not parse are ignored.
        if (!history_parse_step_name(d.cFileName, &sid, &pid, &seq, &letter)) continue;
        u32 kind = 0;
        ListHead* list = scan_list_for(x, letter, &kind);
        if (!list) continue;
        // Zeroed memory gives the record no references, no branch and no links. The branch builder
        // relies on a null branch to tell which steps are still to be placed.
        auto* s = (HistorySession*)mem_alloc_moderated_zero(sizeof(HistorySession));
        if (!s) {
            e = HISTORY_ERR_NOMEM;
            break;
        }
        s->history = x;
        s->step_id = sid;
        s->parent_id = pid;
        s->sequence = seq;
        s->session_type = (u32)history_step_kind_type(letter);
        s->file_time = (i64)filetime_u64(d.ftLastWriteTime);
        s->node_kind = kind;
        StepScanList::append(list, s);
    }
    file_find_close(&find);
    if (!e) {
        // The order matters to later code: folder_index starts at the last step as the newest, and
        // restore_by_mode takes the last recovery point as the newest. The order in which the
        // directory lists its files promises neither.
        history_scan_sort(&x->scan_steps);
        history_scan_sort(&x->scan_saved_points);
        history_scan_sort(&x->scan_recovery_points);
        // Bounds the size asked of step_hash_init: 300 records ask for 300, 10000 ask for 8192.
        auto cap = [](u32 n) { return n < 8192 ? n : 8192u; };
        // Steps, saved points and recovery points share one id table, so its size is the sum of
        // the three lists. Callers of step_hash_find must therefore check the node kind of what
        // they get.
        u32 n = list_count(&x->scan_steps) + list_count(&x->scan_saved_points) + list_count(&x->scan_recovery_points);
        // The first failure skips the remaining tables, and the cleanup below then frees tables
        // that were never set up.
        if (step_hash_init(&x->by_step_id, cap(n)) || step_hash_init(&x->props_by_stamp, cap(list_count(&x->scan_props))) ||
            step_hash_init(&x->contents_by_stamp, cap(list_count(&x->scan_contents))))
            e = HISTORY_ERR_NOMEM;
        // An insert that fails is reported as bad data and stops the loops after it through their
        // test of e.
        for (ListHead* l : {&x->scan_steps, &x->scan_saved_points, &x->scan_recovery_points})
            for (auto* s = (HistorySession*)l->first; !e && s; s = s->scan_next)
                if (step_hash_insert(&x->by_step_id, s)) e = HISTORY_ERR_DATA;
        // Parts are found by stamp and layer id rather than by step id, so props and contents each
        // have their own table.
        for (auto* s = (HistorySession*)x->scan_props.first; !e && s; s = s->scan_next)
            if (step_hash_insert_stamp(&x->props_by_stamp, s)) e = HISTORY_ERR_DATA;
        for (auto* s = (HistorySession*)x->scan_contents.first; !e && s; s = s->scan_next)
            if (step_hash_insert_stamp(&x->contents_by_stamp, s)) e = HISTORY_ERR_DATA;
    }
    // The tables go first because they point at the records. The lists are emptied as the records
    // are freed, so a later history_index_free finds none of them again.
    if (e) {
        free_tables(x);
        for (ListHead* l : {&x->scan_steps, &x->scan_recovery_points, &x->scan_saved_points, &x->scan_props,
                            &x->scan_contents, &x->scan_thumbnails})
            while (auto* s = (HistorySession*)l->first) {
                StepScanList::remove(l, s);
                mem_free(s);
            }
    }
    return e;
}

// Destroys the history with each record it reaches, whatever their reference counts say. The
// caller's pointer is cleared, and a null history is accepted.
void history_index_free(CanvasHistory** var)
{
    CanvasHistory* x = *var;
    if (!x) return;
    *var = nullptr;
    std::set<HistorySession*> all;
    // Gathering comes before the first release because the lists are threaded through the records
    // themselves: freeing during a walk would lose the way to the rest.
    collect_records(x, all);
    free_tables(x);
    history_info_release(x);
    memstream_destroy(&x->loaded_refs);
    for (HistorySession* s : all) {
        if (s->thumb) step_thumbnail_free(s->thumb);
        history_session_destroy(s);
    }
    // The canvas lets go only if it still points at this history; it may have been given another
    // one.
    if (x->canvas && x->canvas->history == x) x->canvas->history = nullptr;
    x->canvas = nullptr;
    history_free(x);
}

// Returns the id of the step the canvas stood at, or 0 when no step counts as done. With steps 1,
// 2, 3 at sequences 1, 2, 3 and a counter of 3, step 3 is not below the counter and the result is
// 2. Without the info block the highest id of the folder is taken.
u64 history_folder_current_step(const CanvasHistory* x)
{
    // Ids only grow, and a step made after an undo drops the undone branch:
    // of the steps before the counter, the newest is the current one.
    const bool counted = x->info != nullptr;
    i64 sequence = 0;
    // Copied bytewise, as the field sits at an offset in a raw block and need not be aligned for
    // an i64.
    if (counted) std::memcpy(&sequence, x->info + INFO_SEQUENCE, sizeof sequence);
    u64 current = 0;
    for (auto* s = (HistorySession*)x->scan_steps.first; s; s = s->scan_next)
        if ((!counted || s->sequence < sequence) && s->step_id > current) current = s->step_id;
    return current;
}

// With steps 2, 3 and 4 in a line and current 2, step 3 names 2 as its parent and becomes the tip,
// then step 4 reaches 2 through 3 and replaces it. A step 5 made on step 1 goes from 5 to 1, falls
// below 2 and is passed over. Without descendants the result is current itself.
u64 history_folder_redo_tip(const CanvasHistory* x, u64 current)
{
    // A step made after an undo drops the undone ones, and ids only grow: of
    // the steps descending from the current one, the newest ends the branch
    // Redo still had. Ancestors have smaller ids, so a walk from a step ends
    // once it falls below the current one.
    u64 tip = current;
    for (auto* s = (HistorySession*)x->scan_steps.first; s; s = s->scan_next) {
        // A step no newer than the tip found so far cannot improve it, so its walk is saved.
        if (s->step_id <= tip) continue;
        // Current 0 means that nothing is done yet, so each step lies ahead and no walk is needed.
        bool descends = current == 0;
        for (const HistorySession* a = s; a && !descends && a->step_id > current;) {
            // A parent must have a smaller id than its child. Stopping at a name that breaks this
            // keeps the ids falling on each round, so damaged names cannot make the walk endless.
            if (a->parent_id >= a->step_id) break;
            descends = a->parent_id == current;
            a = step_hash_find(&x->by_step_id, a->parent_id);
        }
        if (descends) tip = s->step_id;
    }
    return tip;
}

u32 history_index_branch_count(const CanvasHistory* x) { return list_count(&x->branch_nodes); }

// Prepares x for a restore: scans its folder, reads the headers of the steps, points and parts,
// and builds no branches. On an error the records stay on the scan lists, and the caller frees
// them with history_index_free.
ErrorCode history_folder_index_for_restore(CanvasHistory* x)
{
    ErrorCode e = history_folder_scan(x, x->folder);
    if (e) return e;
    if (!x->scan_recovery_points.first) {
        err_log_printf(L"Recovery point not existing.\n");
        return HISTORY_ERR_DATA;
    }
    progress_reset(&x->load_progress, (i64)(list_count(&x->scan_steps) + list_count(&x->scan_saved_points) +
                                            list_count(&x->scan_recovery_points)));
    // Must exist before the first call of read_headers_counted, which stores a pointer here for
    // each reference it takes.
    x->loaded_refs = memstream_create(1024, true);
    if (!x->loaded_refs) return HISTORY_ERR_NOMEM;
    for (ListHead* l : {&x->scan_steps, &x->scan_saved_points, &x->scan_recovery_points, &x->scan_props,
                        &x->scan_contents})
        if ((e = read_headers_counted(x, l))) return e;
    // Thumbnails are shown by the dialog only; a restore keeps its files.
    while (auto* t = (HistorySession*)x->scan_thumbnails.first) {
        StepScanList::remove(&x->scan_thumbnails, t);
        mem_free(t);
    }
    // Covers steps off the restored chain too, so last_step_id ends no lower than an id already
    // used by a step or point file of this folder.
    for (ListHead* l : {&x->scan_steps, &x->scan_saved_points, &x->scan_recovery_points})
        for (auto* s = (HistorySession*)l->first; s; s = s->scan_next)
            if (s->step_id > x->last_step_id) x->last_step_id = s->step_id;
    return 0;
}

// ---------------------------------------------------------------------------
// Step tree.

HistorySession* history_find_step_by_id(ListHead* list, u64 id)
{
    // Follows next, so the list must be a kept one such as x->steps or x->recovery_points. Records
    // that are only on a scan list are looked up through by_step_id instead.
    for (auto* s = (HistorySession*)list->first; s; s = s->next)
        if (s->step_id == id) return s;
    return nullptr;
}

// Returns the first kept record made directly on the given step. recovery_load_job uses it to find
// the step that Redo takes next.
HistorySession* history_find_step_by_parent(ListHead* list, u64 id)
{
    for (auto* s = (HistorySession*)list->first; s; s = s->next)
        if (s->parent_id == id) return s;
    return nullptr;
}

// Makes the head of a branch whose top member is newest; the caller appends the members. The head
// goes on branch_nodes but not into by_step_id, so id lookups do not find it. Null means out of
// memory.
HistorySession* history_branch_create(CanvasHistory* x, HistorySession* newest, i32 column)
{
    auto* b = (HistorySession*)mem_alloc_moderated_zero(sizeof(HistorySession));
    if (!b) return nullptr;
    b->history = x;
    b->session_type = HST_BRANCH_HEAD;
    b->node_kind = NODE_BRANCH_HEAD;
    b->refcount = 1;
    // A branch made of recovery points alone has no step at its top, which the id 0 records.
    // parent_id names the top record in both cases.
    b->step_id = newest->node_kind == NODE_STEP ? newest->step_id : 0;
    b->parent_id = newest->step_id;
    // Wrapping: a damaged file's sequence may stand at the top of the range.
    b->sequence = (i64)((u64)newest->sequence + 1);
    b->branch = b;
    b->branch_column = column;
    StepScanList::append(&x->branch_nodes, b);
    return b;
}

// Stands in for the parent of oldest, which has no file. It takes that parent's id in by_step_id,
// so a second branch that needs the same parent finds it and forks from it instead of making
// another, and points made at that state can hang on it.
HistorySession* history_placeholder_create(CanvasHistory* x, HistorySession* branch, HistorySession* oldest,
                                           i32 column)
{
    auto* p = (HistorySession*)mem_alloc_moderated_zero(sizeof(HistorySession));
    if (!p) return nullptr;
    p->history = x;
    p->session_type = HST_PLACEHOLDER;
    p->node_kind = NODE_PLACEHOLDER;
    p->refcount = 1;
    p->step_id = oldest->parent_id;
    // The highest u64 serves as a parent id that names no step, so walks toward older steps end
    // here.
    p->parent_id = (u64)-1;
    p->sequence = oldest->sequence - 1;
    p->branch = branch;
    p->branch_column = column;
    // The insert comes before the append: when it fails, the record is on no list yet and can
    // simply be freed.
    if (step_hash_insert(&x->by_step_id, p)) {
        mem_free(p);
        return nullptr;
    }
    StepChildList::append(&branch->children, p);
    return p;
}

// Members are kept newest first, so the oldest is the last one. A placeholder, where there is one,
// is always in that place. Null for a null or empty branch.
HistorySession* history_branch_oldest(HistorySession* branch)
{
    return branch ? (HistorySession*)branch->children.last : nullptr;
}

void history_free_placeholders(CanvasHistory* x)
{
    for (auto* b = (HistorySession*)x->branch_nodes.first; b; b = b->scan_next) {
        HistorySession* o = history_branch_oldest(b);
        if (!o || o->node_kind != NODE_PLACEHOLDER) continue;
        // The table entry has to go before the record is freed, and only if it is this record that
        // holds the id.
        if (step_hash_find(&x->by_step_id, o->step_id) == o) step_hash_remove(&x->by_step_id, o->step_id);
        StepChildList::remove(&b->children, o);
        for (auto* c = (HistorySession*)b->children.first; c; c = c->child_next)
            if (c->tree_up == o) c->tree_up = nullptr;
        mem_free(o);
    }
}

void history_branch_take_list_cell(HistorySession* branch)
{
    // Goes from the newest member down and moves the first cell found on a step to the branch. The
    // step's own pointer is cleared, so the cell keeps a single holder.
    for (auto* s = (HistorySession*)branch->children.first; s; s = s->child_next)
        if (s->node_kind == NODE_STEP && s->list_cell) {
            branch->list_cell = s->list_cell;
            s->list_cell = nullptr;
            return;
        }
}

void history_branch_drop_unrestorable(CanvasHistory* x, HistorySession* branch)
{
    // The walk: the branch's members, then on into the branch it forks from.
    std::vector<HistorySession*> walked;
    // A branch can be restored if a recovery point lies on the way from its newest member back
    // through the fork. Finding one returns before a count has been touched, so such a branch is
    // left exactly as it was.
    for (HistorySession* b = branch; b;) {
        HistorySession* last = nullptr;
        for (auto* s = (HistorySession*)b->children.first; s; s = s->child_next) {
            if (s->node_kind == NODE_RECOVERY_POINT) return;
            // Members are only noted here. Their counts change after the walk, once it is known
            // that no point was met.
            walked.push_back(s);
            last = s;
        }
        HistorySession* up = last ? last->tree_up : nullptr;
        if (!up) break;
        // Continue from the fork point toward older members of that branch.
        b = nullptr;
        for (HistorySession* s = up; s; s = s->child_next) {
            if (s->node_kind == NODE_RECOVERY_POINT) return;
            walked.push_back(s);
            if (!s->child_next && s->tree_up) {
                for (HistorySession* t = s->tree_up; t; t = t->child_next) {
                    if (t->node_kind == NODE_RECOVERY_POINT) return;
                    walked.push_back(t);
                }
            }
        }
    }
    for (HistorySession* s : walked) {
        // A step holds one reference for each branch that runs through it. If two branches share
        // step 1 with a count of 2, dropping the first leaves 1 and the step stays; dropping the
        // second takes it out.
        if (--s->refcount > 0) continue;
        if (step_hash_find(&x->by_step_id, s->step_id) == s) step_hash_remove(&x->by_step_id, s->step_id);
        if (s->branch) StepChildList::remove(&s->branch->children, s);
        s->branch = nullptr;
        // A placeholder is on no scan list, so this is the last place that can reach it. A real
        // step stays on scan_steps and is freed with the index.
        if (s->node_kind == NODE_PLACEHOLDER) mem_free(s);
    }
}

// Tidies the branches in three passes: drop what has no recovery point, remove the branches this
// emptied, then join a branch to the one before it when the fork between them has vanished. The
// order matters, as the drops are what make branches empty and forks pointless.
void history_branches_merge(CanvasHistory* x)
{
    for (auto* b = (HistorySession*)x->branch_nodes.first; b; b = b->scan_next) history_branch_drop_unrestorable(x, b);
    // Empty branches go.
    for (auto* b = (HistorySession*)x->branch_nodes.first; b;) {
        auto* next = b->scan_next;
        if (!b->children.first) {
            StepScanList::remove(&x->branch_nodes, b);
            mem_free(b);
        }
        b = next;
    }
    // Goes backwards so that a branch which has just taken in its successor can itself be joined
    // to the one before it.
    for (auto* b = (HistorySession*)x->branch_nodes.last; b;) {
        auto* prev = b->scan_prev;
        HistorySession* oldest = history_branch_oldest(b);
        HistorySession* earlier = prev;
        // The fork point is now the top member of the earlier branch: its newer members were
        // dropped, so nothing splits there any more and the two form one line.
        if (earlier && oldest && oldest->tree_up && oldest->tree_up == (HistorySession*)earlier->children.first) {
            // From here on the older neighbour is reached through the member list, so the link
            // across branches has to go.
            oldest->tree_up = nullptr;
            // The members join the earlier branch on its newer side.
            while (auto* m = (HistorySession*)b->children.last) {
                // Taking the oldest first and putting each at the front keeps the order. Members
                // 7, 6, 5 joining 4, 3 give 5, 4, 3, then 6, 5, 4, 3, then 7, 6, 5, 4, 3.
                StepChildList::remove(&b->children, m);
                m->branch = earlier;
                m->branch_column = earlier->branch_column;
                StepChildList::insert_before(&earlier->children, (HistorySession*)earlier->children.first, m);
            }
            for (auto* s = (HistorySession*)earlier->children.first; s; s = s->child_next)
                if (s->node_kind == NODE_STEP) {
                    // The head still describes its former top, so it is set again from the newest
                    // step now in the branch. Recovery points in front of that step are passed
                    // over.
                    earlier->step_id = earlier->parent_id = s->step_id;
                    earlier->sequence = s->sequence + 1;
                    break;
                }
            StepScanList::remove(&x->branch_nodes, b);
            // The members have moved out, so the head alone is freed.
            mem_free(b);
        }
        b = prev;
    }
}

namespace {

// Builds the step tree of a folder in a fresh history. With restorable_only, points whose parts
// are not on disk are dropped first. *out is set on success alone; on an error the whole index is
// freed and *out stays null.
ErrorCode folder_index(CanvasHistory** out, const wchar_t* folder, bool restorable_only)
{
    *out = nullptr;
    CanvasHistory* x = history_create(false);
    if (!x) return HISTORY_ERR_NOMEM;
    ErrorCode e = history_folder_scan(x, folder);
    // Restoring starts from a recovery point, so a folder without one is treated like a folder
    // without steps.
    if (!e && !x->scan_recovery_points.first) e = HISTORY_ERR_NO_STEPS;
    // The info file first: the points' headers are checked against its id.
    if (!e) e = history_info_load(x);
    if (!e && restorable_only) e = drop_unfinished_points(x);
    i32 column = 0;
    if (!e && x->scan_steps.first) {
        // 1. Branches from the newest step down.
        for (auto* s = (HistorySession*)x->scan_steps.last; !e && s; s = s->scan_prev) {
            // Already taken in by a branch that began at a newer step.
            if (s->branch) continue;
            // Suppose steps 1, 2, 3 where both 2 and 3 were made on 1. Step 3 starts column 0 with
            // members 3 and 1, plus a placeholder if the parent of 1 has no file. Step 2 then
            // starts column 1 alone, because its parent already has a branch.
            HistorySession* head = history_branch_create(x, s, column);
            if (!head) {
                e = HISTORY_ERR_NOMEM;
                break;
            }
            HistorySession* m = s;
            HistorySession* oldest = nullptr;
            while (m && !m->branch) {
                m->refcount++;
                // Set before the parent is looked up: if damaged names lead back to this step, the
                // loop sees the branch and stops.
                m->branch = head;
                m->branch_column = column;
                StepChildList::append(&head->children, m);
                oldest = m;
                HistorySession* p = step_hash_find(&x->by_step_id, m->parent_id);
                // A step that names itself as parent ends the branch. The same lookup returns a
                // placeholder made for an earlier branch, and since that already has a branch, the
                // loop stops there too.
                m = is_tree_step(p) && p != m ? p : nullptr;
                // A parent that is no step (a damaged name) ends the branch
                // without a placeholder.
                if (!m && !p && !history_placeholder_create(x, head, oldest, column)) e = HISTORY_ERR_NOMEM;
            }
            column++;
        }
        // 2. Recovery points to the steps they were made at, forks, then the
        // points into their branches.
        for (auto* rp = (HistorySession*)x->scan_recovery_points.first; rp; rp = rp->scan_next) {
            HistorySession* at = step_hash_find(&x->by_step_id, rp->parent_id);
            // For now the points hang on the step they were made at, in scan order. A point whose
            // step is neither on disk nor covered by a placeholder stays out of the branches.
            if (is_tree_step(at) && at->branch) StepChildList::append(&at->children, rp);
        }
        for (auto* b = (HistorySession*)x->branch_nodes.first; !e && b; b = b->scan_next) {
            HistorySession* oldest = history_branch_oldest(b);
            // A branch that ends in a placeholder goes back to the start of what the folder holds
            // and so forks from nothing.
            if (!oldest || oldest->node_kind == NODE_PLACEHOLDER) continue;
            HistorySession* from = step_hash_find(&x->by_step_id, oldest->parent_id);
            if (!is_tree_step(from)) continue;
            HistorySession* last_rp = (HistorySession*)from->children.last;
            // The last point made at the fork step will stand directly in front of that step in
            // its branch. Starting there lets a walk from this branch meet the point first and the
            // step next. This reads the step's own children, so it has to happen before the points
            // are moved below.
            oldest->tree_up = last_rp ? last_rp : from;
            // Names that point at each other make a cycle: it ends the walk.
            std::set<HistorySession*> seen;
            for (HistorySession* a = from; is_tree_step(a) && seen.insert(a).second;) {
                // Each step from the fork point down gets one more reference for this branch, next
                // to the one from the branch it belongs to. history_branch_drop_unrestorable gives
                // these back.
                a->refcount++;
                a = step_hash_find(&x->by_step_id, a->parent_id);
            }
        }
        for (auto* b = (HistorySession*)x->branch_nodes.first; b; b = b->scan_next)
            for (auto* m = (HistorySession*)b->children.first; m; m = m->child_next)
                while (auto* rp = (HistorySession*)m->children.first) {
                    // The point leaves the step's list first because both lists use the same child
                    // links. Inserting each one directly before the step keeps their order, so
                    // points A and B made at step 4 end as A, B, 4.
                    StepChildList::remove(&m->children, rp);
                    // The point is shared by as many branches as its step, so the counts must
                    // agree for the later drop to balance.
                    rp->refcount = m->refcount;
                    rp->branch_column = m->branch_column;
                    rp->branch = b;
                    StepChildList::insert_before(&b->children, m, rp);
                }
    } else if (!e) {
        // 3. Recovery points alone.
        auto* newest = (HistorySession*)x->scan_recovery_points.last;
        // Without steps, one branch is made from the newest point and closed by a placeholder for
        // the state that point was made at. Points with the same parent id are then placed before
        // that placeholder.
        HistorySession* head = history_branch_create(x, newest, 0);
        HistorySession* ph = head ? history_placeholder_create(x, head, newest, 0) : nullptr;
        if (!ph) e = HISTORY_ERR_NOMEM;
        for (auto* rp = (HistorySession*)x->scan_recovery_points.first; !e && rp; rp = rp->scan_next) {
            HistorySession* at = step_hash_find(&x->by_step_id, rp->parent_id);
            // Passes over points made at another state, points that name themselves as parent, and
            // points whose parent has no branch.
            if (!at || at == rp || !at->branch) continue;
            rp->refcount++;
            rp->branch_column = at->branch_column;
            rp->branch = at->branch;
            StepChildList::insert_before(&at->branch->children, at, rp);
        }
    }
    // 4. The saved points' headers and the thumbnails.
    if (!e) e = history_steps_read_headers(x, &x->scan_saved_points);
    if (!e)
        for (auto* t = (HistorySession*)x->scan_thumbnails.first; t; t = t->scan_next) {
            if (!t->step_id) continue;
            HistorySession* s = step_hash_find(&x->by_step_id, t->step_id);
            // The id alone is not enough: the parent and the sequence must agree as well, so a
            // picture belonging to a different step is not shown. Of several that match, the first
            // is kept.
            if (!s || s->parent_id != t->parent_id || s->sequence != t->sequence || s->thumb) continue;
            // Only the identity is filled in; the picture is not read here.
            s->thumb = (StepThumbnail*)mem_alloc_moderated_zero(sizeof(StepThumbnail));
            if (!s->thumb) {
                e = HISTORY_ERR_NOMEM;
                break;
            }
            s->thumb->step_id = t->step_id;
            s->thumb->parent_id = t->parent_id;
            s->thumb->sequence = t->sequence;
            s->file_time = s->file_time ? s->file_time : t->file_time;
        }
    if (!e)
        for (auto* m = (HistorySession*)x->scan_saved_points.first; m; m = m->scan_next) {
            // Saves made with another tool are set apart by kind. Of the rest, those whose file no
            // longer matches are flagged as orphans, which history_read_saved_points leaves out.
            if (m->tool_id != HISTORY_TOOL_NEV2) m->node_kind = NODE_SAVED_OTHER;
            else if (!m->invalid && !history_saved_file_matches(x, m)) m->orphan = 1;
        }
    if (e) {
        history_index_free(&x);
        return e;
    }
    *out = x;
    return 0;
}

} // namespace

// Builds the index with unfinished recovery points dropped. If that leaves none, the result is
// HISTORY_ERR_DATA.
ErrorCode history_folder_index_for_display(CanvasHistory** out, const wchar_t* folder)
{
    return folder_index(out, folder, true);
}

// Builds the same tree but keeps unfinished points, so a folder whose points all lack parts still
// gives an index instead of an error.
ErrorCode history_folder_index_for_expiry(CanvasHistory** out, const wchar_t* folder)
{
    return folder_index(out, folder, false);
}

// Fills x->steps, oldest first, with the steps leading to target, and x->recovery_points with the
// valid points made along them. Each record added gets a reference. After an error the lists may
// be partly filled, and history_index_free clears them up.
ErrorCode history_collect_chain(CanvasHistory* x, u64 target)
{
    // With no step to reach, the first valid point is enough, and x->steps stays empty.
    if (target == 0) {
        for (auto* rp = (HistorySession*)x->scan_recovery_points.first; rp; rp = rp->scan_next)
            if (!rp->invalid) {
                rp->refcount++;
                StepList::append(&x->recovery_points, rp);
                return 0;
            }
        return HISTORY_ERR_DATA;
    }
    std::set<HistorySession*> seen;
    for (HistorySession* s = step_hash_find(&x->by_step_id, target); s;
         s = step_hash_find(&x->by_step_id, s->parent_id)) {
        // Ids are shared with saved points and recovery points, so a lookup can return one of
        // those. The chain ends there.
        if (s->node_kind != NODE_STEP) break;
        // One bad step breaks the chain, since the steps after it build on it. A step met twice
        // means the parent names form a cycle.
        if (s->invalid || !seen.insert(s).second) return HISTORY_ERR_DATA;
        s->refcount++;
        // The walk goes from new to old, so adding at the front gives the order old to new. Target
        // 4 on 3 on 2 yields 2, 3, 4.
        StepList::insert_before(&x->steps, (HistorySession*)x->steps.first, s);
    }
    for (auto* rp = (HistorySession*)x->scan_recovery_points.first; rp; rp = rp->scan_next) {
        if (rp->invalid) continue;
        bool on_chain = false;
        // Comparing with the parent as well matters for the oldest step: if 2 is the first step on
        // disk and was made on 1, a point made at 1 is the base of the chain and has to be kept.
        for (auto* s = (HistorySession*)x->steps.first; s && !on_chain; s = s->next)
            on_chain = rp->parent_id == s->step_id || rp->parent_id == s->parent_id;
        if (!on_chain) continue;
        rp->refcount++;
        StepList::append(&x->recovery_points, rp);
    }
    // Steps without a recovery point have nothing to be applied to.
    return x->recovery_points.first ? 0 : HISTORY_ERR_DATA;
}

// ---------------------------------------------------------------------------
// Recovery sets.

void history_set_saved_file_match(HistorySavedFileMatch fn) { saved_match = fn; }

// Says no only if the callback does. Without a callback or a file name nothing can be compared,
// and the saved point is given the benefit of the doubt.
bool history_saved_file_matches(CanvasHistory* x, HistorySession* m)
{
    if (!saved_match || !m->name) return true;
    return saved_match(m->name, x->folder, x->uuid, m->step_id);
}

ErrorCode history_read_saved_points(CanvasHistory* x)
{
    for (auto* m = (HistorySession*)x->scan_saved_points.first; m; m = m->scan_next) {
        if (m->invalid || m->orphan) continue;
        if (ErrorCode e = history_step_read_all(x, m, &x->load_progress)) return e;
        HistoryAction* save = history_find_action(m, HAT_CVSAVE);
        if (!save) return HISTORY_ERR_DATA;
        // Only these saved points carry a list of step ids in their payload. refs receives one
        // record pointer per id, in the same order.
        if (m->tool_id == HISTORY_TOOL_NEV2) {
            m->refs = memstream_create(2048, true);
            if (!m->refs) return HISTORY_ERR_NOMEM;
            u64 size = 0;
            if (save->payload) memstream_get_size(save->payload, &size);
            if (save->payload) memstream_seek(save->payload, 0, STREAM_ORIGIN_SET);
            // Reads whole ids only: 20 bytes give two, and the last 4 are ignored.
            for (u64 i = 0; i + 8 <= size; i += 8) {
                u64 id = 0;
                if (memstream_read(save->payload, &id, 8)) return HISTORY_ERR_DATA;
                // An id without a record makes the saved point invalid, yet its null pointer is
                // still written, so refs stays in step with the payload. Readers of refs must
                // expect nulls.
                HistorySession* s = step_hash_find(&x->by_step_id, id);
                if (s) s->refcount++;
                else m->invalid = 1;
                if (memstream_write(m->refs, &s, sizeof(s))) return HISTORY_ERR_NOMEM;
            }
        }
        // Points found invalid in this loop are kept too. restore_by_mode can then answer that the
        // data is bad rather than that the saved point does not exist.
        m->refcount++;
        StepList::append(&x->saved_points, m);
    }
    return 0;
}

ErrorCode history_read_recovery_points(CanvasHistory* x)
{
    for (auto* rp = (HistorySession*)x->scan_recovery_points.first; rp; rp = rp->scan_next) {
        if (rp->invalid) continue;
        // Records first, as the create action has to be known before its payload is loaded. A read
        // error ends the whole call, while a bad entry below only marks the one point invalid.
        if (ErrorCode e = history_step_read_records(x, rp)) return e;
        HistoryAction* create = history_find_action(rp, HAT_CVCREATE);
        if (!create) return HISTORY_ERR_DATA;
        if (ErrorCode e = history_step_read_payloads(x, rp, &x->load_progress)) return e;
        rp->refs = memstream_create(8192, true);
        rp->layer_table = (void**)mem_alloc_moderated_zero(RECOVERY_LAYER_BUCKETS * sizeof(void*));
        if (!rp->refs || !rp->layer_table) return HISTORY_ERR_NOMEM;
        rp->group_last = rp;
        u64 size = 0;
        if (create->payload) {
            memstream_get_size(create->payload, &size);
            memstream_seek(create->payload, 0, STREAM_ORIGIN_SET);
        }
        // A torn last entry makes the point invalid. The whole entries before it are still read.
        if (size % sizeof(RecoveryPointEntry)) rp->invalid = 1;
        for (u64 i = 0; i + sizeof(RecoveryPointEntry) <= size; i += sizeof(RecoveryPointEntry)) {
            RecoveryPointEntry en;
            if (memstream_read(create->payload, &en, sizeof(en))) return HISTORY_ERR_DATA;
            HistorySession* p = step_hash_find_stamp(&x->props_by_stamp, en.props_stamp, en.layer_id);
            HistorySession* c = step_hash_find_stamp(&x->contents_by_stamp, en.content_stamp, en.layer_id);
            // Both parts must exist and be intact. The loop goes on all the same, so the
            // references and the part table stay complete.
            if (!p || !c || p->invalid || c->invalid) rp->invalid = 1;
            // A layer twice in one point cannot be rebuilt.
            if (recovery_point_find_part(rp, en.layer_id)) rp->invalid = 1;
            // Stored even when a part is null, so entry n of the payload and part n of refs always
            // describe the same layer. recovery_restore_document checks this pairing.
            RecoveryPointPart part = {nullptr, p, c, en.layer_id, 0, 0};
            if (memstream_write(rp->refs, &part, sizeof(part))) return HISTORY_ERR_NOMEM;
            if (p) p->refcount++;
            if (c) c->refcount++;
            u32 index = (u32)(i / sizeof(RecoveryPointEntry));
            // The chain needs the address of the copy inside the stream, not of the local
            // variable. It depends on that address staying valid while more parts are written.
            RecoveryPointPart* stored = recovery_point_part_at(rp, index);
            if (!stored) return HISTORY_ERR_NOMEM;
            // New parts go to the front of their bucket's chain, which serves the lookup by layer
            // id.
            void** bucket = &rp->layer_table[en.layer_id % RECOVERY_LAYER_BUCKETS];
            stored->chain = (RecoveryPointPart*)*bucket;
            *bucket = stored;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Restore.

void recovery_set_file_loader(RecoveryFileLoader fn) { file_loader = fn; }

// Checks both canvas lists, each through its own link, for a history on the job's folder. The
// job's own history does not count. Letter case is ignored, as Windows treats folder names that
// way.
bool recovery_folder_in_use(const RecoveryJob* job)
{
    for (Canvas* c = canvas_list.first; c; c = c->next)
        if (c->history && c->history != job->history && _wcsicmp(c->history->folder, job->folder) == 0) return true;
    for (Canvas* c = canvas_history_list.first; c; c = c->history_next)
        if (c->history && c->history != job->history && _wcsicmp(c->history->folder, job->folder) == 0) return true;
    return false;
}

namespace {

// The number of steps the automatic redo takes from the redo cursor: all of
// them, or those up to its stop; none when the stop is not ahead (the canvas
// is already there, or the restore had to start past it).
u32 auto_redo_count(const CanvasHistory* x)
{
    // With steps 3, 4, 5 from the cursor on, there are 3 to redo without a stop and 2 with the
    // stop at 4. A stop at 2 is never met and gives 0.
    u32 n = 0;
    for (const HistorySession* s = x->redo_cursor; s; s = s->next) {
        n++;
        if (x->auto_redo_stops && s->step_id == x->auto_redo_stop_id) return n;
    }
    return x->auto_redo_stops ? 0 : n;
}

// Whether a recovery point on the collected chain lies at or before the step
// `stop` (0: before the first step): made at the chain's base or after a
// step from the oldest up to the stop.
bool point_not_past(const CanvasHistory* x, const HistorySession* point, u64 stop)
{
    auto* s = (const HistorySession*)x->steps.first;
    // A point at the base precedes each step of the chain, so it is fine for every stop. So is one
    // on a chain without steps.
    if (!s || point->parent_id == s->parent_id) return true;
    if (stop == 0) return false;
    for (; s; s = s->next) {
        // Tested before the stop, so a point made exactly at the stop is accepted. With steps 2,
        // 3, 4 and stop 3, a point at 3 passes and one at 4 does not.
        if (point->parent_id == s->step_id) return true;
        if (s->step_id == stop) return false;
    }
    return false;
}

} // namespace

// Sums the file sizes of the steps the automatic redo will read and adds them to the progress
// total, on top of what is already counted. Steps before the start are left out of the sum, and
// the stop step is included.
u64 history_auto_redo_total(CanvasHistory* x, HistorySession* start)
{
    u64 total = 0;
    // A stop of 0 lies before the first step, so nothing will be redone.
    bool stopped = x->auto_redo_stops && x->auto_redo_stop_id == 0;
    for (auto* s = (HistorySession*)x->steps.first; s && !stopped; s = s->next) {
        if (s->sequence >= start->sequence) total += s->data_size;
        stopped = x->auto_redo_stops && s->step_id == x->auto_redo_stop_id;
    }
    x->load_progress.total += (i64)total;
    return total;
}

namespace {

// The layer kinds a load form of a recovery part fits; true for other
// actions.
bool load_form_fits(u32 action, u32 layer_type)
{
    // recovery_apply_part asks this before it applies an action, so content never reaches a layer
    // of another type.
    switch (action) {
    case HAT_SHLOAD: return layer_type == LAYER_TYPE_LIWK || layer_type == LAYER_TYPE_SHAP;
    case 31: return layer_type == LAYER_TYPE_TEXT; // "layrtext"
    case 47: return layer_type == LAYER_TYPE_NGRD; // "laylngrd"
    case 38: return layer_type == LAYER_TYPE_PERS; // "laylvani"
    case 41: return layer_type == LAYER_TYPE_GRID; // "laylgrid"
    case 44: return layer_type == LAYER_TYPE_SYMM; // "laylsymm"
    default: return true;
    }
}

} // namespace

// Carries out the actions of one part file on the canvas. Creating actions rebuild a layer and
// attach it; the others need their layer to be there already. Each action is removed once done, so
// a finished part is empty.
ErrorCode recovery_apply_part(Canvas* c, HistorySession* part)
{
    // A point entry whose file was not found has a null part.
    if (!part) return HISTORY_ERR_DATA;
    CanvasHistory* h = c->history;
    // A part shared by several points is read once per restore.
    if (!part->actions.first)
        if (ErrorCode e = history_step_read_all(h, part, &h->load_progress)) return e;
    ErrorCode result = 0;
    // An error raised inside the block comes back through guarded. A return in the block leaves
    // only the block, so refusals are passed out through result.
    int guarded = err_guard([&] {
        while (auto* a = (HistoryAction*)part->actions.first) {
            Layer* l = nullptr;
            if (a->type == HAT_LAYNEW || a->type == HAT_MSKNEW || a->type == HAT_LMNEW) {
                // Layer ids are unique in a canvas; a second layer with the same id would make
                // later lookups ambiguous.
                if (canvas_find_layer(c, a->layid)) {
                    result = HISTORY_ERR_DATA;
                    return;
                }
                l = layerop_rebuild_layer(c, a);
                if (!l) {
                    result = HISTORY_ERR_DATA;
                    return;
                }
                // A dstid of 0 means no owner. Otherwise the owner must already have been rebuilt
                // to be found, so the order of the entries matters.
                Layer* owner = a->fields.desc.dstid ? canvas_find_layer(c, a->fields.desc.dstid) : nullptr;
                if (a->type == HAT_MSKNEW) {
                    if (c->selection_layer) {
                        // The new layer is not attached yet, so it has to be destroyed here. Once
                        // attached it belongs to the canvas and goes with it.
                        layer_destroy(c, &l);
                        result = HISTORY_ERR_DATA;
                        return;
                    }
                    canvas_set_selection_layer(c, l);
                } else if (a->type == HAT_LMNEW) {
                    // A mask needs its owner and there is room for one. Unlike a floating layer,
                    // it cannot fall back to being an ordinary layer.
                    if (!owner || owner->layer_mask) {
                        layer_destroy(c, &l);
                        result = HISTORY_ERR_DATA;
                        return;
                    }
                    canvas_attach_layer_mask(c, owner, l);
                } else if (owner && !owner->float_layer) {
                    canvas_attach_float(c, owner, l);
                } else {
                    canvas_layer_insert(c, nullptr, l);
                }
                // Keeps the next free id above each restored one: a layer with id 7 while the next
                // is 5 moves it to 8.
                if (c->next_layer_id <= l->id) c->next_layer_id = l->id + 1;
            } else {
                l = canvas_find_layer(c, a->layid);
                if (!l) {
                    result = HISTORY_ERR_DATA;
                    return;
                }
                // Content of another layer kind than the part's is refused:
                // its applier would skip the layer, and the restore would
                // report success with the layer empty.
                if ((a->type == HAT_PAINT && (!a->modrcf || l->type != a->fields.pixel.laytkey)) ||
                    !load_form_fits(a->type, l->type)) {
                    result = HISTORY_ERR_DATA;
                    return;
                }
                history_apply_redo(c, l, part, a);
            }
            // The layer takes the stamps the action recorded as its result, in place of those it
            // got while being rebuilt.
            l->props_stamp = a->props_after;
            l->content_stamp = a->content_after;
            history_action_remove(part, a);
        }
    });
    if (guarded) return HISTORY_ERR_DATA;
    return result;
}

// Builds the canvas described by the point, layer by layer. The canvas is given to the job as soon
// as it exists, so after a later error recovery_load_job finds it there and destroys it.
ErrorCode recovery_restore_document(RecoveryJob* job, CanvasHistory* x, HistorySession* point)
{
    HistoryAction* create = history_find_action(point, HAT_CVCREATE);
    if (!create) {
        err_log_printf(L"Action not found.\n");
        return HISTORY_ERR_DATA;
    }
    CanvasCreateParams p = {};
    std::memcpy(&p.format, create->fields.cvcreate.cm, 16);
    p.background_color = create->fields.cvcreate.usrbgc;
    if (job->path) wcsncpy(p.path, job->path, CANVAS_PATH_MAX - 1);
    Canvas* c = canvas_create(&p, 0);
    if (!c) return HISTORY_ERR_NOMEM;
    job->canvas = c;
    c->history = x;
    x->canvas = c;
    // 256 MiB, or 268435456 bytes.
    x->memory_budget = 256ll << 20;
    canvas_set_effect_color_mode(c, create->fields.cvcreate.effcolkey);
    u64 total = 0;
    // Progress now counts bytes of part files instead of headers, so the total is worked out first
    // and the counter started anew.
    u32 parts = recovery_point_part_count(point);
    for (u32 i = 0; i < parts; i++) {
        RecoveryPointPart* part = recovery_point_part_at(point, i);
        if (part->props) total += part->props->data_size;
        if (part->content) total += part->content->data_size;
    }
    progress_reset(&x->load_progress, (i64)total);
    u64 size = 0;
    // history_read_recovery_points has already read this payload to its end, so it must be
    // rewound.
    if (create->payload) {
        memstream_get_size(create->payload, &size);
        memstream_seek(create->payload, 0, STREAM_ORIGIN_SET);
    }
    // The loop below walks the payload and the parts side by side, so their numbers must agree and
    // no partial entry may remain.
    if (size / sizeof(RecoveryPointEntry) != parts || size % sizeof(RecoveryPointEntry)) {
        err_log_printf(L"Illegal stream pair.\n");
        return HISTORY_ERR_DATA;
    }
    for (u32 i = 0; i < parts; i++) {
        RecoveryPointEntry en;
        if (memstream_read(create->payload, &en, sizeof(en))) return HISTORY_ERR_DATA;
        RecoveryPointPart* part = recovery_point_part_at(point, i);
        if (part->layer_id != en.layer_id) return HISTORY_ERR_DATA;
        // Props come first because the content is applied to a layer that has to be on the canvas
        // by then.
        if (ErrorCode e = recovery_apply_part(c, part->props)) return e;
        if (ErrorCode e = recovery_apply_part(c, part->content)) return e;
        Layer* l = canvas_find_layer(c, en.layer_id);
        if (!l) {
            err_log_printf(L"Target layer not found.\n");
            return HISTORY_ERR_DATA;
        }
        // Visibility, mark and selection come from the point's entry and are set after both parts,
        // so the values of the point win.
        l->visible = en.visible;
        // The mark byte is the folder's mark, as the point's writer takes it
        // (the selection source is kept with the layer view states).
        l->folder_marked = en.mark;
        l->selected = en.selected;
        canvas_freetds(c);
    }
    const auto& f = create->fields.cvcreate;
    // If the recorded layer is gone, the first layer becomes current. A canvas without layers is
    // left without a current one.
    Layer* cur = canvas_find_top_layer(c, f.curpixid);
    if (!cur) cur = c->layers.first;
    if (cur) canvas_set_current_layer(c, cur);
    // An id of 0 means that no ruler of that kind was current, and the slot is left alone. The
    // same holds for an id without a layer.
    const u32 rulers[4] = {f.curngridid, f.curvanisid, f.curpgridid, f.cursymmtid};
    for (int i = 0; i < 4; i++)
        if (Layer* l = rulers[i] ? canvas_find_layer(c, rulers[i]) : nullptr) c->current_rulers[i] = l;
    canvas_prepare_loaded(c);
    return 0;
}

// Takes the pixels from the saved file instead of a recovery point. The steps must already have
// been collected by the caller; this only ties the loaded canvas to the history.
ErrorCode recovery_load_saved_file(RecoveryJob* job, CanvasHistory* x, HistorySession* mark)
{
    if (!file_loader || !mark->name) return ERROR_FILE_NOT_FOUND;
    Canvas* c = nullptr;
    ErrorCode e = file_loader(job, mark->name, &c);
    if (e) return e;
    if (!c) return HISTORY_ERR_DATA;
    job->canvas = c;
    canvas_prepare_loaded(c);
    c->history = x;
    x->canvas = c;
    x->memory_budget = 256ll << 20;
    return 0;
}

namespace {

// Earlier builds gave a save made while undone steps waited for Redo the
// newest step as its parent, though the file holds the canvas at the redo
// cursor; its sequence number, the redo cursor's, is not past that parent's
// as a save's always is. Such a mark belongs to the step just before that
// sequence number (the base when every step was undone), or the reopened
// file would take the undone steps for done.
void saved_at_redo_cursor(CanvasHistory* x, HistorySession* mark)
{
    // Say the steps have ids and sequences 1 to 5, and the mark has parent 5 but sequence 4. Step
    // 5 is not below 4, so the mark is moved to the last step that is: step 3. A mark whose parent
    // is older than itself is left alone.
    HistorySession* parent = history_find_step_by_id(&x->steps, mark->parent_id);
    if (!parent || parent->sequence < mark->sequence) return;
    auto* first = (HistorySession*)x->steps.first;
    // Starts at the base, which remains the answer when no step comes before the mark. The list
    // cannot be empty here, as the parent was found on it.
    u64 id = first->parent_id;
    for (auto* s = first; s && s->sequence < mark->sequence; s = s->next) id = s->step_id;
    mark->parent_id = id;
}

// Collects the steps and gets the canvas in the way the mode asks for. *start is the record whose
// state the canvas then holds; its parent id and sequence place the redo cursor.
ErrorCode restore_by_mode(RecoveryJob* job, CanvasHistory* x, HistorySession** start)
{
    ErrorCode e;
    switch (job->mode) {
    case RECOVERY_MODE_POINT: {
        if ((e = history_collect_chain(x, job->target_id))) return e;
        HistorySession* point = history_find_step_by_id(&x->recovery_points, job->point_id);
        // With a stop, the chain goes on past it to the steps that were
        // undone: a point made after the stop holds what the undo took back.
        if (point && job->redo_stops && !point_not_past(x, point, job->redo_stop_id)) point = nullptr;
        // The chain holds only points that can be restored: one asked for
        // that is not among them (a part never reached the disk) gives way
        // to the newest that is (and is not past the stop).
        if (!point && job->redo_stops) {
            // Goes from the newest point to the oldest, so the least has to be redone up to the
            // stop.
            for (auto* rp = (HistorySession*)x->recovery_points.last; rp && !point; rp = rp->prev)
                if (!rp->invalid && point_not_past(x, rp, job->redo_stop_id)) point = rp;
            // None before the stop: the oldest, nearest to it, rather than
            // no canvas at all.
            if (!point) point = (HistorySession*)x->recovery_points.first;
        }
        if (!point) point = (HistorySession*)x->recovery_points.last;
        if (!point || point->invalid) return HISTORY_ERR_DATA;
        *start = point;
        return recovery_restore_document(job, x, point);
    }
    case RECOVERY_MODE_SAVED: {
        // Looked up before the chain is collected, so a request for an unknown saved point fails
        // without further work.
        HistorySession* mark = history_find_step_by_id(&x->saved_points, job->point_id);
        if (!mark) return HISTORY_ERR_SAVED_MISSING;
        if (mark->invalid) return HISTORY_ERR_DATA;
        if ((e = history_collect_chain(x, job->target_id))) return e;
        *start = mark;
        return recovery_load_saved_file(job, x, mark);
    }
    case RECOVERY_MODE_RESUME: {
        HistorySession* mark = history_find_step_by_id(&x->saved_points, job->point_id);
        if (!mark) return HISTORY_ERR_SAVED_MISSING;
        if (mark->invalid || !job->canvas) return HISTORY_ERR_DATA;
        // The canvas is already open with the content of the file, so it is only joined to the
        // history and no pixels are read.
        job->canvas->history = x;
        x->canvas = job->canvas;
        x->memory_budget = 256ll << 20;
        // The chain must run to the newest step the save knew of, including undone ones, so that
        // Redo stays possible. If there is none it stays 0, and the chain is then the first valid
        // point.
        u64 newest = 0;
        // Read as many as the stream holds: a read past its end is an error
        // (logged and shown to the user), not the end of a list.
        u64 size = 0;
        if (mark->refs && memstream_get_size(mark->refs, &size) == 0) {
            memstream_seek(mark->refs, 0, STREAM_ORIGIN_SET);
            HistorySession* s = nullptr;
            for (u64 n = size / sizeof(s); n > 0 && memstream_read(mark->refs, &s, sizeof(s)) == 0; n--)
                if (s && s->session_type < HST_MANSAVE && s->step_id > newest) newest = s->step_id;
        }
        if ((e = history_collect_chain(x, newest))) return e;
        // Needs the collected steps, and must come before the next line and the placing of the
        // redo cursor, as both use the parent id it may change.
        saved_at_redo_cursor(x, mark);
        history_mark_current_saves(x, mark->parent_id);
        *start = mark;
        return 0;
    }
    default: return HISTORY_ERR_DATA;
    }
}

} // namespace

// Runs a whole restore: index the folder, read the points, get a canvas, then place the redo
// cursor. After the first error the remaining stages are skipped, the history is freed and a
// canvas made here is destroyed. On success the canvas and the history belong together, and the
// redo itself is left to recovery_auto_redo_run.
ErrorCode recovery_load_job(RecoveryJob* job)
{
    CanvasHistory* x = history_create(true);
    if (!x) return HISTORY_ERR_RESTORE_NOMEM;
    job->history = x;
    x->restoring = x->disk_history = x->keep_history = x->disk_started = 1;
    wcsncpy(x->folder, job->folder, 31);
    // When resuming, the canvas came from the caller and must survive a failure.
    Canvas* loaded = job->mode == RECOVERY_MODE_RESUME ? job->canvas : nullptr;
    x->auto_redo_stops = job->redo_stops;
    x->auto_redo_stop_id = job->redo_stop_id;
    HistorySession* start = nullptr;
    ErrorCode e = history_info_open(x);
    // Saved points and recovery points are resolved through the id and stamp tables, so the index
    // has to be complete before either is read.
    if (!e) e = history_folder_index_for_restore(x);
    if (!e) e = history_read_saved_points(x);
    if (!e) e = history_read_recovery_points(x);
    if (!e) e = restore_by_mode(job, x, &start);
    if (!e && job->auto_redo) history_auto_redo_total(x, start);
    if (!e) {
        auto* first = (HistorySession*)x->steps.first;
        if (!first) first = (HistorySession*)x->recovery_points.first;
        if (!first) e = HISTORY_ERR_DATA;
        else {
            // The base is the state before the oldest step kept, or the one the first point was
            // made at when there are no steps.
            x->base_step_id = first->parent_id;
            // The start record's parent id names the last step its canvas contains. With steps 1,
            // 2, 3 and a point made at 2, step 3 has parent 2 and becomes the cursor. A point made
            // at 3 has no such step, so the cursor is null and there is nothing to redo.
            if (HistorySession* r = history_find_step_by_parent(&x->steps, start->parent_id)) {
                x->redo_cursor = r;
                x->sequence = r->sequence;
            } else {
                x->redo_cursor = nullptr;
                x->sequence = start->sequence;
            }
        }
    }
    for (auto* s = (HistorySession*)x->steps.first; !e && s; s = s->next) {
        // One invalid step fails the restore, even a step behind the redo cursor that only undo
        // would need.
        if (s->invalid) e = HISTORY_ERR_DATA;
        else if (!s->actions.first) e = history_step_read_records(x, s);
        s->loaded = 0;
    }
    if (!e) {
        // Steps before the redo cursor are done: undo reads them back.
        for (auto* s = (HistorySession*)x->steps.first; s && s != x->redo_cursor; s = s->next) s->unqueued = 0;
        e = history_run_mark_create();
        if (e) err_sys(e);
    }
    if (e) {
        // Taking the folder up cleared its closed mark; nothing was taken up
        // after all, so a folder found closed is marked closed again (else
        // it would be listed, and asked about at the next start, as lost in
        // a crash). The folder itself stays.
        history_close_info(x);
        x->canvas = nullptr;
        // The canvas must not keep a pointer to the history freed on the next line. When resuming,
        // it lives on without one.
        if (job->canvas && job->canvas->history == x) job->canvas->history = nullptr;
        history_index_free(&x);
        job->history = nullptr;
        if (job->mode != RECOVERY_MODE_RESUME && job->canvas && job->canvas != loaded) canvas_destroy(&job->canvas);
        return e;
    }
    // The scan lists let go of their records; the history holds them now
    // (loaded_refs holds one reference to each).
    free_tables(x);
    // Only the heads are cleared. From now on the records are reached through the kept lists and
    // loaded_refs, and the scan links inside them are no longer used.
    for (ListHead* l : {&x->scan_steps, &x->scan_recovery_points, &x->scan_saved_points, &x->scan_props,
                        &x->scan_contents, &x->scan_thumbnails})
        *l = ListHead{};
    // A restore of crashed work (not the resume of an opened file, whose
    // layers are the file's) takes the layer view states of the folder: at
    // the end of the redo, which would otherwise turn layers visible again,
    // or now when there is none.
    if (job->mode == RECOVERY_MODE_POINT || job->mode == RECOVERY_MODE_SAVED) {
        if (job->auto_redo) x->view_state_restore = 1;
        else history_view_state_apply(job->canvas);
    }
    // Without the automatic redo nothing ends the restore later.
    if (!job->auto_redo) x->restoring = x->auto_redo_stops = 0;
    if (job->canvas) {
        job->canvas->saved_file_type = job->file_type;
        history_thumbnail_level_pick(job->canvas);
    }
    return 0;
}

// Ends the restoring state after the automatic redo. Null and a canvas without history are
// accepted, so the caller need not check.
void recovery_auto_redo_end(Canvas* c)
{
    if (!c || !c->history) return;
    progress_reset(&c->history->load_progress, 0);
    c->history->restoring = 0;
    c->history->auto_redo_stops = 0;
    // The flag is cleared before it is acted on, so the view states are applied once even if this
    // function is called again.
    if (c->history->view_state_restore) {
        c->history->view_state_restore = 0;
        history_view_state_apply(c);
    }
    history_update_modified_state(c);
}

// Redoes the steps up to the stop, or all of them without one, calling between after each step
// that succeeded. An error gives up the step under way and keeps those before it.
ErrorCode recovery_auto_redo_run(Canvas* c, void (*between)(void*), void* data)
{
    ErrorCode result = 0;
    // Counted once at the start, because each redo moves the cursor the count is taken from.
    for (u32 left = c && c->history ? auto_redo_count(c->history) : 0; left > 0; left--) {
        bool more = false;
        if (err_guard([&] { more = history_redo_next(c); })) {
            history_abort_redo(c);
            result = HISTORY_ERR_DATA;
            break;
        }
        if (!more) break;
        if (between) between(data);
    }
    // Reached on each way out, including no steps at all and a failed one, since otherwise the
    // history would stay in its restoring state.
    recovery_auto_redo_end(c);
    return result;
}
