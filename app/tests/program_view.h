// Real pointer input over a view of the program running in this process,
// and the view read back from the screen once its work has settled.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "app/tests/program_run.h"
#include "document/session.h"
#include "foundation/pensample.h"
#include "foundation/wmx.h"
#include "toolkit/tests/screen_shot.h"
#include "toolkit/tests/xdo.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"
#include "view/viewxform.h"

namespace {

// Real input, then the program's loop for a while.
[[maybe_unused]] bool pointer_to(POINT at, DWORD settle_ms)
{
    if (!xdo_pointer(at)) return false;
    program_pump(settle_ms);
    return true;
}
[[maybe_unused]] bool button(const char* action)
{
    if (!xdo_run(action)) return false;
    program_pump(80);
    return true;
}

// A point on the main window away from the view for the pointer to rest
// on, so that no brush circle is in the picture.
[[maybe_unused]] POINT rest_point(const ViewRecord* v)
{
    RECT vr, mr;
    GetWindowRect(v->window, &vr);
    GetWindowRect(app_main_window, &mr);
    return {(vr.right + mr.right) / 2, (vr.bottom + mr.bottom) / 2};
}

// The pointer put to rest there, through Wine as well: an X move alone may
// leave Wine's own record of the pointer elsewhere.
[[maybe_unused]] void rest_pointer(const ViewRecord* v)
{
    const POINT rest = rest_point(v);
    SetCursorPos(rest.x, rest.y);
    ASSERT_TRUE(pointer_to(rest, 60));
}

// The view's overlays (the brush circle among them) on or off, under the
// render lock as the view's activation changes them.
[[maybe_unused]] void overlays_shown(ViewRecord* v, u8 on)
{
    view_render_lock();
    view_set_overlays_shown(v->render, on);
    view_render_unlock();
}

// Where the view shows a canvas point, in client pixels.
[[maybe_unused]] void client_of(const ViewRecord* v, double x, double y, double out[2])
{
    const double cp[2] = {x, y};
    view_xform_point(&v->transform, cp, out);
    out[0] -= v->transform.visible.left;
    out[1] -= v->transform.visible.top;
}

// One pen sample sent to the view as the tablet sends it; its step is done
// before this returns.
[[maybe_unused]] void pen_sample(ViewRecord* v, double x, double y, u8 buttons, double pressure)
{
    double at[2];
    client_of(v, x, y, at);
    PenSample s = {};
    s.source = PEN_SOURCE_TABLET;
    s.buttons = buttons;
    s.x = at[0], s.y = at[1];
    s.pressure = pressure;
    SendMessageW(v->window, WMX_TABLET_PENPOS, 0, (LPARAM)&s);
    const DWORD until = GetTickCount() + 3000;
    Session* d = current_drag_session;
    while (d && (__atomic_load_n(&d->input_items.first, __ATOMIC_ACQUIRE) ||
                 __atomic_load_n(&d->work_items.first, __ATOMIC_ACQUIRE)) &&
           (i32)(until - GetTickCount()) > 0) {
        // A step may wait for a reply of this thread.
        session_drain_replies();
        Sleep(1);
    }
}

// A wavy stroke across a 240 x 160 canvas, the pressure rising from 0 and back.
[[maybe_unused]] void pen_stroke(ViewRecord* v)
{
    pen_sample(v, 40, 80, 0, 0);
    pen_sample(v, 40, 80, 1, 0);
    for (int i = 1; i <= 30; i++) {
        const double pr = i <= 8 ? 0.1 * i : i >= 22 ? 0.1 * (30 - i) : 0.8;
        pen_sample(v, 40 + 5 * i, 80 + 25 * std::sin(i / 5.0), 1, pr);
    }
    pen_sample(v, 190, 80, 0, 0);
}

[[maybe_unused]] POINT screen_of(const ViewRecord* v, double x, double y)
{
    double c[2];
    client_of(v, x, y, c);
    POINT p = {(LONG)std::floor(c[0]), (LONG)std::floor(c[1])};
    ClientToScreen(v->window, &p);
    return p;
}

// The view's client area as the screen shows it once the hover feedback
// and the canvas work have settled: no session waits and two reads agree.
[[maybe_unused]] ScreenShot settled_view(const ViewRecord* v)
{
    RECT rc;
    GetClientRect(v->window, &rc);
    MapWindowPoints(v->window, nullptr, (POINT*)&rc, 2);
    ScreenShot last;
    const DWORD until = GetTickCount() + 4000;
    for (;;) {
        session_flush();
        program_pump(60);
        ScreenShot now = screen_shot(rc);
        if ((session_idle() && now.pixels == last.pixels) || (i32)(until - GetTickCount()) <= 0) return now;
        last = std::move(now);
    }
}

// A real drag over canvas points of the view: press at the first, moves
// through the others, release at the last.
[[maybe_unused]] void mouse_drag(const ViewRecord* v, const std::vector<std::pair<double, double>>& points)
{
    const POINT a = screen_of(v, points[0].first, points[0].second);
    ASSERT_EQ(WindowFromPoint(a), v->window);
    ASSERT_TRUE(pointer_to(a, 80));
    ASSERT_TRUE(button("mousedown 1"));
    for (size_t i = 1; i < points.size(); i++) ASSERT_TRUE(pointer_to(screen_of(v, points[i].first, points[i].second), 40));
    ASSERT_TRUE(button("mouseup 1"));
    session_flush();
    program_pump(50);
}

} // namespace
