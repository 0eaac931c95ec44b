// Delayed deletes and renames retried on the main window's timer 5.
#include "fileio/pendingops.h"

#include "fileio/filejob.h"
#include "foundation/fs.h"
#include "foundation/mem.h"

// Holds file operations that could not be done at once and repeats them until they succeed or are
// given up. Entries gather in a job's own list, pending_ops_submit moves them to the global list,
// and pending_ops_tick works through that from its head. A failing head holds back the entries
// behind it, so they run in the order queued. The window must be set before the first submit, or
// no timer starts.
CountedListHead file_retry_list;
static HWND pending_ops_window;

static void op_free(PendingFileOp* op)
{
    mem_free_opt(op->source);
    mem_free_opt(op->destination);
    mem_free(op);
}

static int op_append(CountedListHead* list, u32 kind, const wchar_t* source, const wchar_t* destination)
{
    auto* op = (PendingFileOp*)mem_alloc_zero(sizeof(PendingFileOp));
    if (!op) return -1;
    op->kind = kind;
    op->source = mem_wcsdup(source);
    op->destination = destination ? mem_wcsdup(destination) : nullptr;
    // A null destination counts as a failure only when one was asked for; deletes have none.
    if (!op->source || (destination && !op->destination)) {
        op_free(op);
        return -1;
    }
    list_append(list, op);
    return 0;
}

int pending_delete(CountedListHead* list, const wchar_t* path)
{
    return op_append(list, PENDING_OP_DELETE, path, nullptr);
}

int pending_rename(CountedListHead* list, const wchar_t* from, const wchar_t* to)
{
    return op_append(list, PENDING_OP_RENAME, from, to);
}

void pending_ops_free(CountedListHead* list)
{
    while (auto* op = (PendingFileOp*)list->first) {
        list_remove(list, op);
        op_free(op);
    }
}

void pending_ops_set_window(HWND window) { pending_ops_window = window; }

void pending_ops_submit(FileJob* job)
{
    if (!job->pending_ops.first) return;
    // Tested before the splice, which would make the list non-empty. A timer already running is
    // left alone, since setting it again would restart its period.
    if (!file_retry_list.first && pending_ops_window)
        SetTimer(pending_ops_window, PENDING_OPS_TIMER, PENDING_OPS_PERIOD, nullptr);
    list_splice_before(&file_retry_list, nullptr, &job->pending_ops);
}

static void drop(PendingFileOp* op)
{
    list_remove(&file_retry_list, op);
    op_free(op);
}

void pending_ops_tick()
{
    while (auto* op = (PendingFileOp*)file_retry_list.first) {
        // A source that is gone, a folder or unreadable: nothing left to do.
        if (file_is_file(op->source) != 1) {
            drop(op);
            continue;
        }
        const ErrorCode e = op->kind == PENDING_OP_RENAME ? file_move(op->source, op->destination, 0)
                                                          : file_delete(op->source);
        // Success leaves the loop's count alone and drops the entry. Failures 1 to 29 end this
        // tick; the 30th drops the entry and the loop goes on to the next one.
        if (e && ++op->attempts < PENDING_OPS_ATTEMPTS) return;
        drop(op);
    }
    if (pending_ops_window) KillTimer(pending_ops_window, PENDING_OPS_TIMER);
}
