// A stroke the running program paints, recorded as its session thread
// stepped it, and the same samples replayed headless through the brush
// engine in the same steps. The session thread groups the pushed samples
// into steps as its timing gives (a step may take two, or none when a wake
// found nothing new), and the batches the dabs are painted in follow the
// dabs each step added: the same samples in other steps round differently.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brush/brushstroke.h"
#include "brush/tests/support/strokerun.h"
#include "document/layertiles.h"
#include "document/session.h"
#include "document/tests/support/sessionread.h"
#include "view/stroke.h"

namespace {

// One of the program's stroke steps: how many input items it took, and
// whether the step before it gave way to another session (and left its
// rasterising to this one).
struct ProgramStep {
    u32 items;
    bool after_yield;
};

// The samples the view pushed and the steps that took them.
std::vector<PenSample> g_program_pushed;
std::vector<ProgramStep> g_program_steps;
// Whether the program's stroke was fitted as a curve (the tool's curve
// interpolation), as its first step saw it.
bool g_program_curve_fit;

[[maybe_unused]] std::string steps_text(const std::vector<ProgramStep>& steps)
{
    std::string t;
    for (const ProgramStep& st : steps) t += " " + std::to_string(st.items) + (st.after_yield ? "y" : "");
    return t;
}

// Records the program's next stroke from here to stop(); set while no
// stroke runs, so the session thread never reads the step probe as it
// changes.
struct ProgramStrokeRecord {
    ProgramStrokeRecord()
    {
        g_program_pushed.clear();
        g_program_steps.clear();
        g_program_curve_fit = false;
        stroke_item_probe = [](const StrokeInputItem* it, u32 how, bool) {
            if (how != STROKE_PROBE_REPLACE) g_program_pushed.push_back(it->sample);
        };
        brush_stroke_step_probe = [](const Session* s) {
            u32 n = 0;
            for (auto* it = (const SessionItem*)s->work_items.first; it; it = it->next) n++;
            const auto* stroke = (const BrushStroke*)s->data;
            if (g_program_steps.empty()) g_program_curve_fit = stroke->curve_fit != 0;
            g_program_steps.push_back({n, stroke->yielded != 0});
        };
    }
    ~ProgramStrokeRecord() { stop(); }
    // Once the stroke ended: its last steps run before the session ends.
    void stop()
    {
        stroke_item_probe = nullptr;
        session_flush();
        session_drain_replies();
        brush_stroke_step_probe = nullptr;
    }
};

// Every pushed item taken by exactly one step, the pen-down item first, and
// no step that gave way to an asynchronous session (a step that gives way
// leaves its rasterising to a later step, which a replay cannot repeat).
[[maybe_unused]] void expect_replayable_steps()
{
    const std::string steps = steps_text(g_program_steps);
    ASSERT_FALSE(g_program_steps.empty());
    ASSERT_GE(g_program_steps[0].items, 1u) << "the first step takes the pen-down item";
    size_t taken = 0, yields = 0;
    for (const ProgramStep& st : g_program_steps) taken += st.items, yields += st.after_yield;
    ASSERT_EQ(taken, g_program_pushed.size()) << "every pushed item is taken by one step:" << steps;
    ASSERT_EQ(yields, 0u) << "a step gave way to an asynchronous session:" << steps;
}

// The recorded samples headless in the recorded steps, on a w x h layer
// filled with fill (0: left empty), with the program view's zoom (0: the
// stroke's own, 1 without a view), as a curve through the samples when
// curve_fit is 1, as pieces when 0 and as the program's stroke was when -1;
// the layer's pixels. The replay runs on the session thread, as all canvas work does:
// between sessions the idle pass works on the tiles of the layer just
// painted, and the tile pools of a worker index take no lock. Run from the
// interface thread, the brush engine shared worker 0's pools with it: a
// replay now and then differed from the next one in hundreds of pixels, and
// a pool's free list broke (in the replay's next tile, or at the exit).
[[maybe_unused]] std::vector<u64> replay_program_stroke(const ToolRecord& tool, i32 w, i32 h, u64 fill,
                                                        double view_zoom = 0, int curve_fit = -1)
{
    std::vector<u64> out;
    size_t gave_way = 0;
    on_session_thread(nullptr, [&](Canvas*) {
        StrokeCanvas other(w, h);
        if (fill) {
            EXPECT_EQ(layer_fill_rect(other.layer, 0, 0, w, h, fill), 0);
        }
        {
            StrokeDrive d(other.c, tool, g_program_pushed[0], false, false, false,
                          curve_fit < 0 ? g_program_curve_fit : curve_fit != 0);
            if (view_zoom) d.stroke->view_zoom = view_zoom;
            // StrokeDrive puts the pen-down item in front of the first
            // step's items.
            size_t next = 1;
            for (size_t k = 0; k < g_program_steps.size(); k++) {
                const size_t n = g_program_steps[k].items - (k == 0 ? 1 : 0);
                d.step(std::vector<PenSample>(g_program_pushed.begin() + (long)next,
                                              g_program_pushed.begin() + (long)(next + n)));
                next += n;
                gave_way += d.stroke->yielded;
            }
            d.end();
        }
        out = pixels_of(other.layer, w, h);
    });
    EXPECT_EQ(gave_way, 0u) << "a replayed step gave way to an asynchronous session";
    return out;
}

} // namespace
