/*
 * Keeps slow folder work off the user-interface thread. Requests sit in groups and groups in one
 * of three queues; a single worker takes the lowest queue first, runs a request's work function
 * and appends the request to the result list. The window's thread drains that list, runs the
 * completions and frees the requests. For a waited group the worker stands still until the drain
 * acknowledges each result, which lets a completion extend the group it came from. Init comes
 * first, then the window is set; an abort empties the queues before the window goes.
 */
#include "fileviewer/fvqueue.h"

#include "fileviewer/fvloc.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/thread.h"
#include "foundation/wmx.h"
#include "foundation/wsb.h"

#include <objbase.h>
#include <wchar.h>

namespace {

// The lock guards the queues and the results. The busy count, the spared windows, the cursor flag
// and the hook are not touched by the worker and go without it; the flags and the window that both
// threads read outside the lock are atomic.
struct QueueState {
    CRITICAL_SECTION lock;
    HANDLE work_event, notify_event, ack_event;
    HANDLE thread;
    std::atomic<bool> running, started;
    TypedListHead<FvRequestGroup> queues[FV_QUEUE_COUNT];
    TypedListHead<FvRequest> results;
    std::atomic<HWND> window;
    HWND spared[2]; // the trees: they keep their input while busy
    u32 busy;
    bool busy_cursor;
    std::atomic<bool> abort;
    HHOOK input_hook;
    bool made;
    UINT (WINAPI* set_thread_error_mode)(DWORD, DWORD*);
} q;

struct Lock {
    Lock() { EnterCriticalSection(&q.lock); }
    ~Lock() { LeaveCriticalSection(&q.lock); }
};

// Releases whatever files the completion did not take over. The worker never calls this, so a
// request's references are not dropped on that thread.
void request_free(FvRequest* r)
{
    mem_free(r->path);
    fv_ext_set_release(&r->readable);
    fv_location_release(&r->location);
    fv_file_list_clear(&r->files);
    mem_free(r);
}

// Mouse moves pass, and non-client mouse messages, such as a press on the title bar, lie outside
// both ranges.
bool is_input(UINT m)
{
    return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST && m != WM_MOUSEMOVE);
}

// The window or one of its child windows (not the popups it owns).
bool inside(HWND w, HWND outer)
{
    for (; w; w = GetAncestor(w, GA_PARENT)) {
        if (w == outer) return true;
        // The comparison comes first because a dialog that is itself no child window would end the
        // climb here.
        if (!(GetWindowLongW(w, GWL_STYLE) & WS_CHILD)) return false;
    }
    return false;
}

// While a waited listing runs, the viewer's controls but the tree take no
// input, so that a click cannot act on rows about to be replaced; Esc still
// reaches the dialog, which closes it. The dialog's own frame stays live.
LRESULT CALLBACK input_hook(int code, WPARAM wp, LPARAM lp)
{
    auto* m = reinterpret_cast<MSG*>(lp);
    const HWND window = q.window.load();
    if (code == HC_ACTION && wp == PM_REMOVE && q.busy && window && m->hwnd != window && is_input(m->message) &&
        inside(m->hwnd, window) && !(q.spared[0] && inside(m->hwnd, q.spared[0])) &&
        !(q.spared[1] && inside(m->hwnd, q.spared[1]))) {
        const bool escape = (m->message == WM_KEYDOWN || m->message == WM_KEYUP) && m->wParam == VK_ESCAPE;
        const bool escape_char = m->message == WM_CHAR && m->wParam == 0x1B;
        // This kind of hook can alter a message but not withhold it, so the message becomes one
        // that does nothing.
        if (!escape && !escape_char) m->message = WM_NULL;
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

void CALLBACK busy_timer_proc(HWND window, UINT, UINT_PTR id, DWORD)
{
    // A timer repeats until it is killed; one firing per busy spell is enough.
    KillTimer(window, id);
    if (!q.busy) return;
    q.busy_cursor = true;
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

void busy_up()
{
    const HWND window = q.window.load();
    // Only the step from 0 to 1 starts the 500 ms, so later requests do not put the cursor off.
    if (q.busy++ == 0 && window) SetTimer(window, 1, 500, busy_timer_proc);
}

void busy_down()
{
    // Goes on only at the step from 1 to 0; a call at 0 is ignored, so the unsigned count cannot
    // wrap.
    if (!q.busy || --q.busy) return;
    if (const HWND window = q.window.load()) KillTimer(window, 1);
    if (q.busy_cursor) {
        q.busy_cursor = false;
        POINT p;
        GetCursorPos(&p);
        SetCursorPos(p.x, p.y); // the window under the pointer sets its own cursor again
    }
}

void post_results()
{
    if (const HWND window = q.window.load()) PostMessageW(window, WMA_FILEVIEW_RESULTS, 0, 0);
}

u32 file_viewer_worker(void*)
{
    DWORD old_mode = 0;
    bool mode_set = false;
    // An empty drive raises no system error box from under the viewer.
    if (q.set_thread_error_mode) mode_set = q.set_thread_error_mode(SEM_FAILCRITICALERRORS, &old_mode) != 0;
    ThreadContext* t = tls_context();
    void* scratch = mem_alloc(256 * 1024);
    t->tls_scratch = scratch;
    const HRESULT co = scratch ? CoInitialize(nullptr) : E_OUTOFMEMORY;
    if (SUCCEEDED(co)) {
        // Set only once the scratch memory and COM are there. When either fails, the end of the
        // function sets the same event with this still false, and init fails at once instead of
        // after 10 s.
        q.started = true;
        SetEvent(q.notify_event);
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
        for (;;) {
            WaitForSingleObject(q.work_event, INFINITE);
            if (!q.running) break;
            for (;;) {
                FvRequest* r = nullptr;
                {
                    Lock l;
                    // Each request starts a new scan at queue 0: with 300 subfolder checks in one
                    // background group, a folder the user selects is listed after the check in
                    // progress, not after all 300.
                    for (u32 i = 0; i < FV_QUEUE_COUNT && !r; i++)
                        while (FvRequestGroup* g = q.queues[i].first) {
                            if ((r = g->requests.first)) break;
                            // An emptied group goes at the scan after its last request, not when
                            // that request finishes. Until then a completion can still add to it,
                            // and fv_queues_empty stays false.
                            dlist_remove(&q.queues[i], g);
                            mem_free(g);
                        }
                }
                if (!r) break;
                // Runs outside the lock. The request stays linked meanwhile, which keeps its group
                // alive and within reach of fv_queue_cancel.
                if (r->work) r->work(r);
                bool was_empty, wait;
                {
                    Lock l;
                    FvRequestGroup* g = r->group;
                    // Read here: once it is a result the window may free it at any time.
                    r->wait = g->wait;
                    wait = g->wait != 0;
                    dlist_remove(&g->requests, r);
                    // A group not waited for may be gone before its results are taken.
                    if (!g->wait) r->group = nullptr;
                    // A drain goes on until the list is empty, so only a result that finds it
                    // empty needs to wake the window.
                    was_empty = !q.results.first;
                    dlist_append(&q.results, r);
                }
                if (was_empty) {
                    post_results();
                    SetEvent(q.notify_event);
                }
                // Uses the local copy, as r may be freed by now. fv_queue_exit sets this event
                // too, hence the test of running that follows.
                if (wait) WaitForSingleObject(q.ack_event, INFINITE);
                if (!q.running) break;
            }
            post_results();
            if (!q.running) break;
        }
        CoUninitialize();
    }
    t->tls_scratch = nullptr;
    mem_free(scratch);
    if (!q.started) SetEvent(q.notify_event);
    if (mode_set) q.set_thread_error_mode(old_mode, nullptr);
    return 0;
}

bool list_stop(void* user)
{
    auto* r = static_cast<FvRequest*>(user);
    // An abort stops the listing without marking the request; a cancelled group marks it as well.
    if (q.abort) return true;
    // The group's flag is read without the lock: a stale read only delays
    // the stop by one entry.
    if (r->group && r->group->cancelled.load(std::memory_order_relaxed)) {
        r->cancelled = 1;
        return true;
    }
    return false;
}

} // namespace

int fv_queue_init()
{
    if (q.made) return 0;
    InitializeCriticalSection(&q.lock);
    q.work_event = sys_event_create(FALSE, FALSE, nullptr);
    q.notify_event = sys_event_create(FALSE, FALSE, nullptr);
    q.ack_event = sys_event_create(FALSE, FALSE, nullptr);
    if (HMODULE k = GetModuleHandleW(L"kernel32.dll"))
        q.set_thread_error_mode = (UINT(WINAPI*)(DWORD, DWORD*))(void*)GetProcAddress(k, "SetThreadErrorMode");
    q.running = true;
    q.started = false;
    // Set before the worker starts: fv_queue_exit does nothing without it, and the failure path
    // below needs it to undo a partial setup.
    q.made = true;
    if (q.work_event && q.notify_event && q.ack_event) q.thread = sys_thread_start(file_viewer_worker, nullptr);
    if (!q.thread || WaitForSingleObject(q.notify_event, 10000) != WAIT_OBJECT_0 || !q.started) {
        fv_queue_exit();
        return -1;
    }
    return 0;
}

void fv_queue_exit()
{
    if (!q.made) return;
    // The flags change before the events are set, or a woken worker could miss them and wait
    // again. Once it is joined the lists have no second user, so they are emptied without the
    // lock, and leftover results are freed without their completions.
    q.running = false;
    q.abort = true;
    if (q.work_event) SetEvent(q.work_event);
    if (q.ack_event) SetEvent(q.ack_event); // a worker waiting for a window that is gone
    sys_thread_join(&q.thread);
    for (auto& queue : q.queues)
        while (FvRequestGroup* g = queue.first) {
            dlist_remove(&queue, g);
            fv_request_group_free(g);
        }
    while (FvRequest* r = q.results.first) {
        dlist_remove(&q.results, r);
        request_free(r);
    }
    sys_handle_close(&q.work_event);
    sys_handle_close(&q.notify_event);
    sys_handle_close(&q.ack_event);
    DeleteCriticalSection(&q.lock);
    q.abort = false;
    q.busy = 0;
    q.made = false;
}

bool fv_queue_running() { return q.made && q.started; }

void fv_queue_window_set(HWND window, HWND spared, HWND spared2)
{
    if (q.input_hook) {
        UnhookWindowsHookEx(q.input_hook);
        q.input_hook = nullptr;
    }
    if (!window) {
        // busy_down stops the timer of the current window only, so the old window's goes before
        // that window is forgotten.
        if (const HWND was = q.window.load()) KillTimer(was, 1);
        q.busy_cursor = false;
    }
    q.window = window;
    q.spared[0] = spared;
    q.spared[1] = spared2;
    q.abort = false;
    // The hook covers the calling thread alone, so this must be called on the thread that pumps
    // the viewer's messages.
    if (window) q.input_hook = SetWindowsHookExW(WH_GETMESSAGE, input_hook, nullptr, GetCurrentThreadId());
}

FvRequestGroup* fv_request_group_create(void* viewer, u32 sort_tag, u32 enum_flags)
{
    auto* g = static_cast<FvRequestGroup*>(mem_alloc_zero(sizeof(FvRequestGroup)));
    if (!g) return nullptr;
    g->viewer = viewer;
    g->sort_tag = sort_tag;
    g->enum_flags = enum_flags;
    return g;
}

// A null group gives null, so a failed fv_request_group_create needs no test of its own. On
// failure the group stays with the caller.
FvRequest* fv_request_add(FvRequestGroup* group, FvWorkFunction work, FvCompletion completion, const wchar_t* path,
                          void* item, u32 item_kind, FvLocation* location, FvExtSet* readable)
{
    if (!group) return nullptr;
    auto* r = static_cast<FvRequest*>(mem_alloc_zero(sizeof(FvRequest)));
    if (!r) return nullptr;
    if (path) {
        const size_t n = wcslen(path) + 1;
        r->path = static_cast<wchar_t*>(mem_alloc(n * sizeof(wchar_t)));
        if (!r->path) {
            mem_free(r);
            return nullptr;
        }
        wmemcpy(r->path, path, n);
    }
    r->group = group;
    r->work = work;
    r->completion = completion;
    r->viewer = group->viewer;
    r->item = item;
    r->item_kind = item_kind;
    r->sort_tag = group->sort_tag;
    r->location = fv_location_retain(location);
    r->readable = fv_ext_set_retain(readable);
    // A completion may add to its own running group without the lock: the
    // worker waits for its acknowledgement meanwhile.
    if (q.made) {
        Lock l;
        dlist_append(&group->requests, r);
    } else {
        dlist_append(&group->requests, r);
    }
    // The post counts the requests it finds. One added by a completion raises the count before the
    // drain lowers it for the finished one (1, 2, 1), so a walk of several levels is one busy
    // spell.
    if (group->posted && group->wait) busy_up();
    return r;
}

// The busy count is not lowered here; fv_queue_exit, which frees posted groups this way, sets it
// to 0 itself.
void fv_request_group_free(FvRequestGroup* group)
{
    if (!group) return;
    while (FvRequest* r = group->requests.first) {
        dlist_remove(&group->requests, r);
        request_free(r);
    }
    mem_free(group);
}

void fv_request_group_post(u32 queue, FvRequestGroup* group)
{
    if (!group) return;
    if (!group->requests.first || queue >= FV_QUEUE_COUNT || !q.made) {
        fv_request_group_free(group);
        return;
    }
    group->wait = queue == FV_QUEUE_USER || queue == FV_QUEUE_NAVIGATE;
    group->posted = 1;
    // Busy until the last of them was drained: one count per request, as
    // each waited result takes one off.
    if (group->wait)
        for (FvRequest* r = group->requests.first; r; r = r->next) busy_up();
    bool was_empty;
    {
        Lock l;
        was_empty = !q.queues[queue].first;
        // From here on the worker may unlink the requests, so they had to be counted before.
        dlist_append(&q.queues[queue], group);
    }
    // A queue that still held a group needs no event: the worker stops scanning only after it
    // found all queues empty in one hold of the lock.
    if (was_empty) SetEvent(q.work_event);
}

void fv_queue_cancel(u32 queue)
{
    if (!q.made || queue >= FV_QUEUE_COUNT) return;
    Lock l;
    // The group being worked on is still in its queue and is marked too. Cancelled requests are
    // still handed back, which keeps the busy count and the acknowledgements in step.
    for (FvRequestGroup* g = q.queues[queue].first; g; g = g->next) g->cancelled = 1;
}

bool fv_queues_empty()
{
    if (!q.made) return true;
    Lock l;
    for (auto& queue : q.queues)
        if (queue.first) return false;
    return true;
}

void fv_results_drain()
{
    if (!q.made) return;
    for (;;) {
        FvRequest* r;
        {
            Lock l;
            r = q.results.first;
            // Unlinked before its completion runs, so that a nested drain cannot meet it again.
            if (r) dlist_remove(&q.results, r);
        }
        if (!r) break;
        if (r->work && r->completion) r->completion(r);
        if (r->wait) {
            // Comes after the completion: once acknowledged, the worker scans on and frees the
            // group if nothing was added to it.
            SetEvent(q.ack_event);
            busy_down();
        }
        request_free(r);
    }
}

void fv_queues_abort()
{
    if (!q.made) return;
    const HWND window = q.window.load();
    if (window) EnableWindow(window, FALSE);
    q.abort = true;
    // Every group is cancelled too: a request still waiting is not started.
    for (u32 i = 0; i < FV_QUEUE_COUNT; i++) fv_queue_cancel(i);
    bool quit = false;
    WPARAM quit_code = 0;
    while (!fv_queues_empty()) {
        fv_results_drain();
        // After a quit no message is handled any more, but the wait goes on:
        // a request left in a queue would later be completed against the
        // viewer (and its tree) freed once this returns.
        if (quit) {
            WaitForSingleObject(q.notify_event, 50);
            continue;
        }
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                quit = true;
                quit_code = m.wParam;
                break;
            }
            if (m.message == WMX_DOREP) continue; // session replies wait until the viewer is closed
            if (m.message == WMA_FILEVIEW_RESULTS && m.hwnd == window) {
                fv_results_drain();
                continue;
            }
            if (window && is_input(m.message) && inside(m.hwnd, window)) continue;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (quit) continue;
        // A group leaving its queue does not set this event, so the wait is cut at 50 ms and the
        // queues are looked at again.
        MsgWaitForMultipleObjects(1, &q.notify_event, FALSE, 50, QS_ALLINPUT);
    }
    // Groups not waited for can leave their queue with results still undrained. Those were
    // appended before the group went, so this drain finds them all.
    fv_results_drain();
    if (quit) PostQuitMessage((int)quit_code);
    q.abort = false;
    if (window) EnableWindow(window, TRUE);
}

bool fv_is_busy() { return q.busy != 0; }
bool fv_busy_cursor_shown() { return q.busy_cursor; }
bool fv_queue_aborting() { return q.abort; }

void fv_work_list_files(FvRequest* r)
{
    if (!r->path || !r->path[0]) {
        r->result = ERROR_PATH_NOT_FOUND;
        return;
    }
    r->result = fv_list_folder(r->path, r->sort_tag, r->readable, &r->files, list_stop, r);
}

void fv_work_check_subfolders(FvRequest* r)
{
    // The check below takes no stop test, so both flags are looked at before it starts.
    if (q.abort || (r->group && r->group->cancelled.load(std::memory_order_relaxed))) {
        r->cancelled = 1;
        r->result = ERR_CANCELLED;
        return;
    }
    if (!r->path || !r->path[0]) {
        r->result = ERROR_PATH_NOT_FOUND;
        return;
    }
    // Two leading backslashes, as in \\server\share, give 2, so a slow server does not hold up the
    // one worker.
    const bool remote = r->path[0] == L'\\' && r->path[1] == L'\\';
    r->has_subfolders = remote ? 2 : fv_folder_has_subfolder(r->path) ? 1 : 0;
}
