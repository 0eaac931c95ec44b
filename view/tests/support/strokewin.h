// A real view window over a canvas with a raster layer and a history, the
// session thread running, the brush engine and the view renderer started,
// and a brush tool as the current tool: strokes made on the view paint the
// layer and come back to the window. What the view hands to the brush
// engine's session is recorded, so the same samples can be run headless.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "brush/tests/support/strokerun.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "foundation/pensample.h"
#include "view/stroke.h"
#include "view/viewrecord.h"

struct StrokeItemSeen {
    PenSample sample;
    u32 how;
    bool first;
    u8 provisional;
};

class StrokeWindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Pen samples in client pixels to the view as the tablet sends them.
    void pen(double x, double y, u8 buttons, double pressure);
    // The same to another view window (the step it starts is waited for).
    void pen_to(HWND window, double x, double y, u8 buttons, double pressure);
    // Waits until the canvas holds `steps` history steps and every session
    // finished (replies run); false after 10 s.
    bool wait_strokes(u32 steps);
    // The view at a zoom (0x10000 = 100 %) about the canvas centre, laid out
    // and rendered anew.
    void set_zoom(u32 zoom);
    // The same with the view's centre on a canvas point.
    void set_view(u32 zoom, double centre_x, double centre_y);
    std::vector<u32> client_pixels();
    // Renders every tile again and repaints the whole client: what the
    // window must show when every direct paint was right.
    std::vector<u32> client_pixels_rendered_anew();
    POINT screen(i32 x, i32 y) const;
    // The canvas samples the view handed to the session, in order (begin,
    // then pushes).
    std::vector<PenSample> pushed() const;
    // The layer's digest after the same samples ran headless through the
    // engine on a canvas of the same size, with the view's zoom.
    u64 headless_digest(const std::vector<PenSample>& samples, double zoom) const;

    // The worker count of the pools SetUp starts.
    i32 workers = 2;
    StrokeCanvas* sc = nullptr;
    ViewRecord* view = nullptr;
    ToolRecord tool = {};
    u32 modifiers = 0;
    i32 cw = 0, ch = 0;
};

extern std::vector<StrokeItemSeen> g_stroke_items;
