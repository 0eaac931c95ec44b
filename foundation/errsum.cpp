// The error summary queue, the error window registration and the summary box.
#include "foundation/err.h"

#include "foundation/msgtab.h"
#include "foundation/wsb.h"

#include <windows.h>

// Delivers error categories to a registered window, or gathers them for one message box when there
// is none. err_queue_category posts to the window if it is set, and otherwise merges the category
// into a shared summary guarded by err_lock. err_show_summary empties that summary and displays
// it.
static ErrorSummary err_queue;
static HWND err_error_window;
static u32 err_error_message = WMX_ERROR;

int __stdcall err_system_message_box(HWND owner, const wchar_t* text, const wchar_t* caption, u32 type)
{
    return MessageBoxW(owner, text, caption, type);
}

// err_show_summary calls through this pointer, so the box can be replaced.
ErrMessageBoxFn err_message_box = err_system_message_box;

void err_set_error_window(HWND window)
{
    err_error_window = window;
}

HWND err_error_window_get()
{
    return err_error_window;
}

void err_set_error_message(u32 message)
{
    err_error_message = message;
}

static volatile LONG err_told_count;
u32 err_told() { return (u32)err_told_count; }

void err_queue_category(int category)
{
    InterlockedIncrement(&err_told_count);
    HWND window = err_error_window;
    if (window) {
        PostMessageW(window, err_error_message, (WPARAM)category, 0);
        return;
    }
    err_lock();
    u32 i = 0;
    while (i < err_queue.count && err_queue.category[i] != category) i++;
    // A repeat raises its counter: 5, 7, 5 gives two entries, with 5 counted twice. Once the
    // summary is full, a new category is dropped while known ones still count.
    if (i < err_queue.count) {
        err_queue.times[i]++;
    } else if (err_queue.count < ERR_SUMMARY_MAX) {
        err_queue.category[i] = category;
        err_queue.times[i] = 1;
        err_queue.count++;
    }
    err_unlock();
}

void err_clear_categories()
{
    err_lock();
    err_queue = ErrorSummary{};
    err_unlock();
}

void err_summary_peek(ErrorSummary* out)
{
    err_lock();
    *out = err_queue;
    err_unlock();
}

void err_summary_text(const ErrorSummary* summary, wchar_t* buffer, u32 n)
{
    WStrBuilder sb;
    wsb_init(&sb, buffer, n);
    const wchar_t* head = msgtab_text(0x3003B);
    wsb_append(&sb, head ? head : L"Errors Occurred.");
    wsb_append(&sb, L"\n\n");
    for (u32 i = 0; i < summary->count && i < 10; i++) {
        if (i) wsb_append(&sb, L"\n");
        wsb_append(&sb, L"- ");
        wsb_append_n(&sb, err_category_text(summary->category[i]), 255);
    }
}

void err_show_summary(const wchar_t* caption)
{
    ErrorSummary copy;
    // Copying and clearing under one lock loses no category in between. The box opens after the
    // unlock, so errors can be queued while it is up.
    err_lock();
    copy = err_queue;
    err_queue = ErrorSummary{};
    err_unlock();
    if (copy.count == 0) return;
    wchar_t text[4096];
    err_summary_text(&copy, text, NEV_COUNTOF(text));
    err_message_box(nullptr, text, caption, MB_ICONERROR | MB_OK);
}
