// Window utilities: the message-loop read, redraw and flush, the time source.
#include "toolkit/winutil.h"

#include "foundation/sys.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"

static WinTickSource win_tick_source;

void win_set_tick_source(WinTickSource source) { win_tick_source = source; }

u32 win_tick_count() { return win_tick_source ? win_tick_source() : (u32)GetTickCount(); }

static WinReplyHook win_reply_hook;

void win_set_reply_hook(WinReplyHook hook) { win_reply_hook = hook; }

void win_run_replies()
{
    if (win_reply_hook) win_reply_hook();
}

BOOL win_get_message(MSG* msg)
{
    const BOOL got = GetMessageW(msg, nullptr, 0, 0);
    if (got > 0) win_run_replies();
    return got;
}

void win_flush()
{
    if (windows_version() < 0x600 || win_composition_enabled()) return;
    HDC screen = GetDC(nullptr);
    if (!screen) return;
    BitBlt(screen, 0, 0, 1, 1, screen, 0, 0, SRCCOPY);
    ReleaseDC(nullptr, screen);
}

void win_redraw(HWND window, u32 flags) { win_redraw_rect(window, nullptr, flags); }

void win_redraw_rect(HWND window, const RECT* rect, u32 flags)
{
    if (!window) return;
    RedrawWindow(window, rect, nullptr, RDW_INVALIDATE | flags);
    if (flags & RDW_UPDATENOW) win_flush();
}

void win_update(HWND window)
{
    UpdateWindow(window);
    win_flush();
}

void win_update_every(HWND window, i32 n)
{
    WININFO* info = win_info(window);
    if (!info) return;
    if (++info->update_count < n) return;
    info->update_count = 0;
    win_update(window);
}
