// The main window as clipboard owner with delayed rendering.
#include "app/clipowner.h"

#include "document/session.h"
#include "fileio/clipboard.h"
#include "fileio/copybuf.h"
#include "foundation/err.h"
#include "vector/copyshapes.h"

AppClipboard app_clipboard;

namespace {

// "PNG" last: it is made from the CF_DIBV5 block. Programs of the X window
// system (through Wine) read images as PNG only from it.
const UINT formats[3] = {CF_DIBV5, CF_DIB, CF_BITMAP};

HANDLE* slot(UINT format)
{
    if (format && format == clipboard_png_format()) return reinterpret_cast<HANDLE*>(&app_clipboard.png);
    switch (format) {
    case CF_DIBV5: return reinterpret_cast<HANDLE*>(&app_clipboard.dibv5);
    case CF_DIB: return reinterpret_cast<HANDLE*>(&app_clipboard.dib);
    case CF_BITMAP: return reinterpret_cast<HANDLE*>(&app_clipboard.bitmap);
    default: return nullptr;
    }
}

// CF_DIB and CF_BITMAP come from the CF_DIBV5 block when one was rendered.
HANDLE render(UINT format)
{
    AppClipboard& a = app_clipboard;
    if (format == clipboard_png_format()) {
        // From the block on the clipboard, or from one made for the purpose.
        HGLOBAL v5 = a.dibv5 ? a.dibv5 : clipboard_render_dibv5_sync(a.buffer);
        HGLOBAL png = v5 ? clipboard_png_from_dibv5(v5) : nullptr;
        if (v5 && v5 != a.dibv5) GlobalFree(v5);
        return png;
    }
    switch (format) {
    case CF_DIBV5: return clipboard_render_dibv5_sync(a.buffer);
    case CF_DIB: return a.dibv5 ? clipboard_dib_from_dibv5(a.dibv5) : clipboard_render_dib_sync(a.buffer);
    default: return a.dibv5 ? clipboard_bitmap_from_dibv5(a.dibv5) : clipboard_render_bitmap_sync(a.buffer);
    }
}

void report_last_error()
{
    const DWORD e = GetLastError();
    err_sys(e ? e : ERROR_NOT_ENOUGH_MEMORY);
}

// Renders the format and hands it to the clipboard; false when either fails
// (reported, the data freed).
bool render_format(UINT format)
{
    HANDLE h = render(format);
    if (!h) {
        report_last_error();
        return false;
    }
    if (!SetClipboardData(format, h)) {
        report_last_error();
        if (format == CF_BITMAP)
            DeleteObject(h);
        else
            GlobalFree(h);
        return false;
    }
    *slot(format) = h;
    return true;
}

// The clipboard opened by the main window for the scope, closed on every
// way out.
struct OpenClipboardScope {
    bool open;
    OpenClipboardScope() : open(OpenClipboard(app_clipboard.window) != 0) {}
    ~OpenClipboardScope()
    {
        if (open) CloseClipboard();
    }
};

// can_wait: the window is going away, so a request deferred to it would
// never be served; the renders then queue behind the running sessions and
// wait for them instead.
void render_open_formats(bool keep_buffer, bool can_wait)
{
    if (!app_clipboard.buffer) return;
    if (!can_wait && session_pending()) {
        clipboard_render_later();
        return;
    }
    {
        OpenClipboardScope scope;
        if (!scope.open) {
            report_last_error();
            return;
        }
        // Another program may have taken the clipboard meanwhile.
        if (GetClipboardOwner() == app_clipboard.window) clipboard_render_all();
    }
    if (!keep_buffer) copybuf_release_global(&app_clipboard.buffer);
}

LRESULT CALLBACK clipboard_window_proc(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    switch (message) {
    case WM_RENDERFORMAT: main_on_renderformat((UINT)wp); return 0;
    case WM_RENDERALLFORMATS: main_on_renderallformats(); return 0;
    case WM_DESTROYCLIPBOARD: main_on_destroyclipboard(); return 0;
    case WMA_CLIPBOARD_RENDER: main_on_clipboard_render(); return 0;
    }
    return CallWindowProcW(app_clipboard.next_proc, window, message, wp, lp);
}

void free_work(Session* session)
{
    auto* b = static_cast<CopyBuffer*>(session->object);
    copybuf_free(&b);
}

} // namespace

void main_on_renderformat(UINT format)
{
    if (!app_clipboard.buffer || !slot(format)) return;
    // Rendering waits until no session changes the canvas; this request
    // stays unanswered.
    if (session_pending()) {
        clipboard_render_later();
        return;
    }
    render_format(format);
}

// Sent only while the owner window is destroyed: the images must be on the
// clipboard before it is gone, or other programs find its formats empty.
void main_on_renderallformats() { render_open_formats(false, true); }

void main_on_clipboard_render() { render_open_formats(true, false); }

void main_on_destroyclipboard()
{
    copybuf_release_global(&app_clipboard.buffer);
    app_clipboard.dibv5 = nullptr;
    app_clipboard.dib = nullptr;
    app_clipboard.bitmap = nullptr;
    app_clipboard.png = nullptr;
}

void clipboard_render_all()
{
    for (UINT f : formats)
        if (!*slot(f)) render_format(f);
    if (!app_clipboard.png) render_format(clipboard_png_format());
}

void clipboard_render_later()
{
    if (!app_clipboard.buffer) return;
    session_queue_sync(nullptr, nullptr, [](Session*, u32) {
        if (app_clipboard.window) PostMessageW(app_clipboard.window, WMA_CLIPBOARD_RENDER, 0, 0);
    }, 0, nullptr, nullptr, 0);
}

void copybuf_release_global(CopyBuffer** holder)
{
    CopyBuffer* b = *holder;
    *holder = nullptr;
    if (!b) return;
    // Copy-buffer tiles belong to the session thread; once it has stopped
    // nothing else touches them.
    if (session_shutdown_state() == 2) {
        copybuf_free(&b);
        return;
    }
    // While another synchronous session is waited for (its wait dispatches
    // messages: another program may empty the clipboard then), or a waited
    // reply or a drag runs, no second one can be waited for: the freeing is
    // queued behind them, still on the session thread.
    if (!session_none_blocking() || session_in_sync_work()) {
        if (session_queue_sync(free_work, nullptr, nullptr, 0, b, nullptr, 0) != 0) copybuf_free(&b);
        return;
    }
    if (session_run_sync_modal_default(free_work, nullptr, nullptr, b, nullptr) != 0) copybuf_free(&b);
}

bool app_clipboard_take(CopyBuffer* buffer)
{
    AppClipboard& a = app_clipboard;
    OpenClipboardScope scope;
    if (!scope.open) {
        copybuf_release_global(&a.buffer);
        a.buffer = buffer;
        return false;
    }
    // Emptying tells the main window to let the old buffer go.
    EmptyClipboard();
    main_on_destroyclipboard();
    SetClipboardData(a.marker_format, nullptr);
    a.buffer = buffer;
    SetClipboardData(CF_BITMAP, nullptr);
    SetClipboardData(CF_DIB, nullptr);
    SetClipboardData(CF_DIBV5, nullptr);
    SetClipboardData(clipboard_png_format(), nullptr);
    return true;
}

void app_clipboard_drop()
{
    AppClipboard& a = app_clipboard;
    if (GetClipboardOwner() == a.window) {
        OpenClipboardScope scope;
        if (scope.open) {
            EmptyClipboard();
            main_on_destroyclipboard();
        }
    }
    copybuf_release_global(&a.buffer);
}

int app_clipboard_start(HWND main_window)
{
    AppClipboard& a = app_clipboard;
    a = {};
    a.marker_format = RegisterClipboardFormatW(L"3F08C2D7-61AB-4D29-B7E3-0C95E41A6D82");
    if (!a.marker_format) {
        err_sys(0);
        return -1;
    }
    copybuf_install();
    vector_copybuf_services_install();
    a.window = main_window;
    a.next_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(main_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(clipboard_window_proc)));
    if (!a.next_proc) {
        err_sys(0);
        a.window = nullptr;
        return -1;
    }
    return 0;
}

void app_clipboard_stop()
{
    AppClipboard& a = app_clipboard;
    if (a.window && IsWindow(a.window) &&
        GetWindowLongPtrW(a.window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(clipboard_window_proc))
        SetWindowLongPtrW(a.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(a.next_proc));
    copybuf_release_global(&a.buffer);
    a = {};
}
