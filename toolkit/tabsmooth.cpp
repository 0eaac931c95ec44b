// Stroke stabilizer over the running averages of the last 32 values.
#include "toolkit/tabsmooth.h"

#include "raster/ravg.h"

// Stage one filters every input; stage two (the "S-" levels) the means of stage one.
static RunningAverage smooth_x1, smooth_y1, smooth_p1, smooth_x2, smooth_y2, smooth_p2;
static i32 smooth_extra; // extra samples in the pressure window, lowered per step
// Levels from here up take the two-stage path. The low five bits pick the second window: 130 & 31
// is 2, which gives 3 samples.
static constexpr u32 smooth_two_stage = 128;
static constexpr i32 smooth_stage_one = 15;

// Samples in a two-stage level's second window.
static i32 smooth_stage_two(u32 level) { return (i32)(level & 31) + 1; }

// Keeps a window within what a RunningAverage holds: level 20 starts by asking for 20 + 20
// pressure samples and gets ravg_capacity.
static i32 smooth_window(i32 n) { return n < ravg_capacity ? n : ravg_capacity; }

void tablet_smooth_start(u32 level, const PenSample* sample, PenSample* out)
{
    // A pen's first touch is often heavier than the stroke: start from nothing.
    double pressure = sample->source == PEN_SOURCE_TABLET && level >= 2 ? 0 : sample->pressure;
    if (level < smooth_two_stage) {
        // At level 4 the pressure window is 8 samples on the first step, shrinks by one per step
        // and is 4 from the fifth on. Levels 0 and 1 get no extra, as their pressure is not
        // started from zero.
        smooth_extra = level >= 2 ? (i32)level : 0;
        i32 n = smooth_window((i32)level);
        ravg_fill(&smooth_x1, n, sample->x);
        ravg_fill(&smooth_y1, n, sample->y);
        ravg_fill(&smooth_p1, smooth_window((i32)level + smooth_extra), pressure);
    } else {
        i32 n = smooth_stage_two(level);
        smooth_extra = 2 * n;
        ravg_fill(&smooth_x1, smooth_stage_one, sample->x);
        ravg_fill(&smooth_y1, smooth_stage_one, sample->y);
        ravg_fill(&smooth_p1, smooth_stage_one, pressure);
        ravg_fill(&smooth_x2, n, sample->x);
        ravg_fill(&smooth_y2, n, sample->y);
        ravg_fill(&smooth_p2, smooth_window(n + smooth_extra), pressure);
    }
    *out = *sample;
    out->pressure = pressure;
}

// Needs the level given to tablet_smooth_start, which fills only the filters of that level's path
// and sets smooth_extra for it.
void tablet_smooth_sample(u32 level, const PenSample* sample, PenSample* out)
{
    // Pushed before the means are taken, so the newest sample counts in its own result.
    ravg_push(&smooth_x1, sample->x);
    ravg_push(&smooth_y1, sample->y);
    ravg_push(&smooth_p1, sample->pressure);
    double x, y, pressure;
    if (level < smooth_two_stage) {
        i32 n = smooth_window((i32)level);
        x = ravg_mean(&smooth_x1, n);
        y = ravg_mean(&smooth_y1, n);
        pressure = ravg_mean(&smooth_p1, smooth_window((i32)level + smooth_extra));
    } else {
        i32 n = smooth_stage_two(level);
        x = ravg_mean_with(&smooth_x2, n, ravg_mean(&smooth_x1, smooth_stage_one));
        y = ravg_mean_with(&smooth_y2, n, ravg_mean(&smooth_y1, smooth_stage_one));
        pressure = ravg_mean_with(&smooth_p2, smooth_window(n + smooth_extra), ravg_mean(&smooth_p1, smooth_stage_one));
        ravg_push(&smooth_x2, x);
        ravg_push(&smooth_y2, y);
        ravg_push(&smooth_p2, pressure);
    }
    // Lowered only after the windows above have used it; at zero the pressure window keeps its
    // final length.
    if (smooth_extra > 0) smooth_extra--;
    *out = *sample;
    out->x = x;
    out->y = y;
    out->pressure = pressure;
}

void tablet_smooth_reset()
{
    RunningAverage* all[] = {&smooth_x1, &smooth_y1, &smooth_p1, &smooth_x2, &smooth_y2, &smooth_p2};
    for (RunningAverage* a : all) ravg_fill(a, 0, 0);
}

// A two-stage level gives the product of both windows: 130 gives 2 * 15 + 15 = 45, which is 15 *
// 3.
u32 tablet_smooth_tail_count(u32 level)
{
    return level < smooth_two_stage ? level : (level & 31) * smooth_stage_one + smooth_stage_one;
}
