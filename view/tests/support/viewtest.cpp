#include "view/tests/support/viewtest.h"

#include "toolkit/tests/xdo.h"

#include <windows.h>

#include <cstring>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "document/canvasupdate.h"
#include "document/session.h"
#include "foundation/job.h"
#include "foundation/pensample.h"
#include "foundation/wmx.h"
#include "foundation/mem.h"
#include "pixel/tilepool.h"
#include "raster/vraster.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "view/viewcore.h"

ViewTransform viewtest_transform(i32 cw, i32 ch, i32 client_w, i32 client_h, i32 ox, i32 oy)
{
    ViewTransform t = {};
    t.canvas_width = cw;
    t.canvas_height = ch;
    double c[2] = {cw / 2.0, ch / 2.0};
    view_xform_set(&t, 0x10000, 0, 0, 0, c);
    t.origin_x = ox;
    t.origin_y = oy;
    view_xform_set_client(&t, client_w / 2, client_h / 2, client_w, client_h, &t.visible);
    return t;
}

void viewtest_scroll(ViewTransform* t, i32 dx, i32 dy, i32 client_w, i32 client_h)
{
    view_xform_scroll(t, dx, dy);
    view_xform_set_client(t, client_w / 2, client_h / 2, client_w, client_h, &t->visible);
}

void viewtest_expect_blocks_inside_buffer(const ViewRender* r)
{
    ASSERT_EQ(r->direct_active, 1);
    const DisplayTileMap* m = r->map;
    const ScreenBuffer* s = view_module.front;
    for (i32 i = 0; i < m->cap_x * m->cap_y; i++) {
        const DisplayBlock* b = m->block[i];
        if (b <= VIEW_BLOCK_OUTSIDE) continue;
        EXPECT_GE(b->sx, -s->half_w);
        EXPECT_LE(b->sx + VIEW_BLOCK, s->half_w);
        EXPECT_GE(b->sy, -s->half_h);
        EXPECT_LE(b->sy + VIEW_BLOCK, s->half_h);
        EXPECT_EQ(b->sx, (b->bx - s->origin_bx) * VIEW_BLOCK);
        EXPECT_EQ(b->sy, (b->by - s->origin_by) * VIEW_BLOCK);
    }
}

std::vector<u32> viewtest_render_pixels(const ViewRender* r)
{
    const Rect& v = r->map->visible;
    std::vector<u32> out;
    for (i32 y = v.top; y < v.bottom; y++)
        for (i32 x = v.left; x < v.right; x++) {
            DisplayBlock* b = *tilemap_block_at(r->map, x >> 8, y >> 8);
            if (b <= VIEW_BLOCK_OUTSIDE) {
                out.push_back(0xDEADBEEF);
                continue;
            }
            i32 stride;
            const u32* p = view_block_pixels(r, b, &stride);
            out.push_back(p[(ptrdiff_t)(y & 255) * stride + (x & 255)]);
        }
    return out;
}

ViewtestMemoryDc::ViewtestMemoryDc(i32 width, i32 height, HDC like) : w(width), h(height)
{
    dc = CreateCompatibleDC(like);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* p = nullptr;
    bm = CreateDIBSection(like ? like : dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<u32*>(p);
    old = SelectObject(dc, bm);
    if (bits) std::memset(bits, 0, (size_t)w * h * 4);
}

ViewtestMemoryDc::~ViewtestMemoryDc()
{
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
}

std::vector<u32> viewtest_read_client(HWND window, i32 w, i32 h)
{
    std::vector<u32> out((size_t)w * h);
    HDC dc = GetDC(window);
    {
        ViewtestMemoryDc mem(w, h, dc);
        BitBlt(mem.dc, 0, 0, w, h, dc, 0, 0, SRCCOPY);
        GdiFlush();
        for (size_t i = 0; i < out.size(); i++) out[i] = mem.bits[i] & 0xFFFFFF;
    }
    ReleaseDC(window, dc);
    return out;
}

void viewtest_pen(HWND window, double x, double y, u8 buttons, double pressure)
{
    PenSample s = {};
    s.source = PEN_SOURCE_TABLET;
    s.buttons = buttons;
    s.x = x;
    s.y = y;
    s.pressure = pressure;
    SendMessageW(window, WMX_TABLET_PENPOS, 0, (LPARAM)&s);
}

bool (*viewtest_pump_filter)(const tagMSG* message);

bool viewtest_take_modifier_keys(const tagMSG* m)
{
    if (m->message != WM_KEYDOWN && m->message != WM_KEYUP && m->message != WM_SYSKEYDOWN && m->message != WM_SYSKEYUP)
        return false;
    return m->wParam == VK_SHIFT || m->wParam == VK_CONTROL || m->wParam == VK_MENU;
}

void viewtest_pump(int ms)
{
    const DWORD until = GetTickCount() + (DWORD)ms;
    do {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            if (!viewtest_pump_filter || !viewtest_pump_filter(&m)) DispatchMessageW(&m);
        Sleep(5);
    } while ((i32)(until - GetTickCount()) > 0);
}

namespace {

// The idle pass's calls on the session thread: how many began, and the
// number of the latest one that found nothing left to do.
std::atomic<u32> idle_calls_begun{0};
std::atomic<u32> idle_call_done{0};
bool idle_watched;

bool watched_idle_pass()
{
    const u32 call = idle_calls_begun.fetch_add(1) + 1;
    const bool done = idle_pass_guarded();
    if (done) idle_call_done.store(call);
    return done;
}

} // namespace

void viewtest_watch_idle_pass(bool on)
{
    idle_watched = on;
    session_set_idle_pass(on ? watched_idle_pass : idle_pass_guarded);
}

bool viewtest_settle(int max_ms)
{
    // Long enough for input the X server already holds to be read and
    // queued by the next look at the queue, and for a chain of replies,
    // messages and sessions to show a next link.
    constexpr DWORD k_quiet_ms = 30;
    const DWORD start = GetTickCount();
    DWORD quiet_since = start;
    u32 mark = 0;
    bool marked = false;
    for (;;) {
        bool busy = !session_idle();
        session_drain_replies();
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            busy |= m.message != WM_TIMER;
            if (!viewtest_pump_filter || !viewtest_pump_filter(&m)) DispatchMessageW(&m);
        }
        if (idle_watched) {
            // After any work, an idle pass that began after it must end with
            // nothing left: the session thread is woken for one.
            if (busy || !marked) {
                mark = idle_calls_begun.load();
                marked = true;
                session_wake();
            }
            busy |= idle_call_done.load() <= mark;
        }
        const DWORD now = GetTickCount();
        if (busy)
            quiet_since = now;
        else if (now - quiet_since >= k_quiet_ms)
            return true;
        if ((i32)(now - start) >= max_ms) return false;
        Sleep(2);
    }
}

namespace {

// The message that shows that the input of an xdotool command line has
// reached this thread: the line is pointer input only (moves to screen
// points, presses, releases and clicks of the three buttons), and its last
// command gives a message every time: a release or press of a button, or a
// move (to a point the pointer may already be at, which gives none). Such a
// message is seen when this thread takes it from its queue, before the
// pump filter. Lines of other commands are not recognised (count 0).
struct XdoWatch {
    UINT messages[4] = {}; // 0 ends the list
    bool move = false;     // a mouse move to `at`
    POINT at = {};
    int count = 0; // how many to see
    int seen = 0;
};
XdoWatch xdo_watch;

bool xdo_number(const std::string& w)
{
    if (w.empty() || w.size() > 6) return false;
    for (char c : w)
        if (c < '0' || c > '9') return false;
    return true;
}

XdoWatch xdo_watch_of(const char* args)
{
    const std::vector<std::string> w = xdo_words(args);
    XdoWatch last;
    for (size_t i = 0; i < w.size();) {
        const std::string& c = w[i++];
        if (c == "mousemove") {
            if (i + 2 > w.size() || !xdo_number(w[i]) || !xdo_number(w[i + 1])) return {};
            last = {};
            last.move = true;
            last.at = {atol(w[i].c_str()), atol(w[i + 1].c_str())};
            last.count = 1;
            i += 2;
        } else if (c == "click" || c == "mousedown" || c == "mouseup") {
            int repeat = 1;
            while (i < w.size() && w[i].compare(0, 2, "--") == 0) {
                if (i + 1 >= w.size() || !xdo_number(w[i + 1])) return {};
                if (w[i] == "--repeat") repeat = atoi(w[i + 1].c_str());
                else if (w[i] != "--delay") return {};
                i += 2;
            }
            if (i >= w.size() || w[i].size() != 1 || w[i][0] < '1' || w[i][0] > '3' || repeat < 1) return {};
            const int b = w[i++][0] - '1';
            static const UINT up[3][2] = {{WM_LBUTTONUP, WM_NCLBUTTONUP},
                                          {WM_MBUTTONUP, WM_NCMBUTTONUP},
                                          {WM_RBUTTONUP, WM_NCRBUTTONUP}};
            static const UINT down[3][4] = {{WM_LBUTTONDOWN, WM_NCLBUTTONDOWN, WM_LBUTTONDBLCLK, WM_NCLBUTTONDBLCLK},
                                            {WM_MBUTTONDOWN, WM_NCMBUTTONDOWN, WM_MBUTTONDBLCLK, WM_NCMBUTTONDBLCLK},
                                            {WM_RBUTTONDOWN, WM_NCRBUTTONDOWN, WM_RBUTTONDBLCLK, WM_NCRBUTTONDBLCLK}};
            last = {};
            if (c == "mousedown") {
                for (int k = 0; k < 4; k++) last.messages[k] = down[b][k];
            } else {
                last.messages[0] = up[b][0];
                last.messages[1] = up[b][1];
            }
            last.count = c == "click" ? repeat : 1;
        } else {
            return {};
        }
    }
    return last;
}

void xdo_watch_message(const MSG& m)
{
    XdoWatch& x = xdo_watch;
    if (x.seen >= x.count) return;
    bool hit = false;
    if (x.move) hit = (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) && m.pt.x == x.at.x && m.pt.y == x.at.y;
    for (int k = 0; k < 4 && x.messages[k]; k++) hit |= m.message == x.messages[k];
    x.seen += hit;
}

// Dispatches this thread's messages once, watching for the input's message.
void xdo_pump_once()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        xdo_watch_message(m);
        if (!viewtest_pump_filter || !viewtest_pump_filter(&m)) DispatchMessageW(&m);
    }
}

} // namespace

bool viewtest_xdo(int settle_ms, const char* format, ...)
{
    char args[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(args, sizeof args, format, ap);
    va_end(ap);
    xdo_watch = xdo_watch_of(args);
    // The view's messages go on while the input is sent.
    if (!xdo_run_then(args, xdo_pump_once)) return false;
    // Input the X server holds reaches the queue only when Wine reads it, so
    // a quiet queue right after xdotool proves nothing. Input whose last
    // message is known is waited for: once this thread has taken it, what
    // it set going is waited for (viewtest_settle) within the same time.
    // Other input is pumped for the whole time.
    const DWORD start = GetTickCount();
    for (;;) {
        xdo_pump_once();
        const i32 spent = (i32)(GetTickCount() - start);
        if (xdo_watch.count && xdo_watch.seen >= xdo_watch.count) {
            if (spent < settle_ms) viewtest_settle(settle_ms - spent);
            break;
        }
        if (spent >= settle_ms) break;
        Sleep(5);
    }
    xdo_watch = {};
    return true;
}

void viewtest_pool_start(i32 workers)
{
    job_set_worker_count_exact(workers);
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    ASSERT_EQ(view_module_init(), 0);
}

void viewtest_pool_stop()
{
    view_module_term();
    job_pool_stop();
}

void viewtest_modules_start(i32 workers)
{
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(tilepool_init(), 0);
    ASSERT_EQ(gdi_init(), 0);
    ASSERT_EQ(ui_init(), 0);
    ASSERT_EQ(vraster_init(), 0);
    job_set_worker_count_exact(workers);
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    ASSERT_EQ(view_module_init(), 0);
}

void viewtest_modules_stop()
{
    view_module_term();
    job_pool_stop();
    job_set_worker_count_exact(1);
    ui_exit();
    tilepool_term();
}
