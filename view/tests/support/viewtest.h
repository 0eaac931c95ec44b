// Transforms for the renderer tests.
#pragma once

#include <vector>

#include "view/viewrender.h"
#include "view/viewxform.h"

// 100 % at the canvas centre; the snapped centre sits at render (ox, oy) and
// the client of client_w x client_h has it at its middle.
ViewTransform viewtest_transform(i32 cw, i32 ch, i32 client_w, i32 client_h, i32 ox, i32 oy);
// Scrolls by (dx, dy) and recomputes the visible area of the same client.
void viewtest_scroll(ViewTransform* t, i32 dx, i32 dy, i32 client_w, i32 client_h);
// Direct mode is on and every real block of the map lies inside the front
// buffer at its place ((block - origin block) x 256).
void viewtest_expect_blocks_inside_buffer(const ViewRender* r);
// The render's pixels over its visible area as the blocks (or the screen
// buffer in direct mode) hold them, rows top first; 0xDEADBEEF where no
// block buffer exists.
std::vector<u32> viewtest_render_pixels(const ViewRender* r);
// The client pixels of a window as the screen shows them (0x00RRGGBB, rows
// top first), read back through a DIB.
struct HWND__;
struct HDC__;
struct HBITMAP__;
std::vector<u32> viewtest_read_client(HWND__* window, i32 w, i32 h);

// A 32-bit top-down DIB section of w x h selected into a memory DC (cleared).
struct ViewtestMemoryDc {
    HDC__* dc = nullptr;
    HBITMAP__* bm = nullptr;
    void* old = nullptr;
    u32* bits = nullptr;
    i32 w, h;
    ViewtestMemoryDc(i32 width, i32 height, HDC__* like = nullptr);
    ~ViewtestMemoryDc();
};
// Real input through the X server: runs xdotool with the arguments (a
// printf format) through Wine's process creation, pumping this thread's
// messages while it runs and for settle_ms after; pointer input whose last
// message is known (a press, a release, a move to a point) ends the pumping
// once this thread has taken that message and the work it set going has
// settled (viewtest_settle), within the same settle_ms. False when it could
// not run.
bool viewtest_xdo(int settle_ms, const char* format, ...);
// A tablet sample at client (x, y) sent to the window as WMX_TABLET_PENPOS.
void viewtest_pen(HWND__* window, double x, double y, u8 buttons, double pressure);
// Dispatches this thread's messages for about ms milliseconds.
void viewtest_pump(int ms);
// Dispatches this thread's messages and runs the session replies until the
// work set going so far has ended, at most about max_ms: no session queued
// or running, the canvas engine's idle pass (when watched, see below) found
// nothing left after the last of it, and no message but timer ticks (a
// periodic timer never stops) for a quiet spell. The work is waited for,
// not a fixed time: on a loaded machine it takes longer, on an idle one the
// test goes on at once. False when max_ms passed first.
bool viewtest_settle(int max_ms);
// Makes viewtest_settle wait for the canvas engine's idle pass too (the
// display composed after a change): its pass, installed by canvas_core_init
// (which must have run), is wrapped to tell when it found nothing left.
// Off again (before canvas_core_term) with false.
void viewtest_watch_idle_pass(bool on);
// When set, a message it answers true for is taken from the queue without
// being dispatched, as the program's own loop takes what its key dispatcher
// consumes (see viewtest_take_modifier_keys).
struct tagMSG;
extern bool (*viewtest_pump_filter)(const tagMSG* message);
// A pump filter that takes the Shift, Ctrl and Alt key messages, as the
// program's key dispatcher does before any window sees them. Without it,
// an Alt released after a press with Alt held reaches the window's default
// procedure, which under Wine (it does not let a click in between cancel the
// Alt tap) enters the keyboard menu loop of the window menu and waits there.
bool viewtest_take_modifier_keys(const tagMSG* message);
// A job pool of exactly n workers with the view module on it, and both
// stopped again.
void viewtest_pool_start(i32 workers);
void viewtest_pool_stop();
// The modules a view window needs (memory, tile pools, GDI, the window
// system, two workers, the view module) started, and stopped again.
void viewtest_modules_start(i32 workers = 2);
void viewtest_modules_stop();
