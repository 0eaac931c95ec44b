// The stroke stabilizer: moving averages over a stroke's last pen samples,
// for position and pressure, at the level a tool chooses.
//   level 0, 1        the output equals the input
//   level 2 .. 16     mean of the last `level` positions; pressure over
//                     `level` + extra samples, extra starting at `level`
//   level 128 + k     (k = 1..7, shown "S-1".."S-7"): mean of the last 15,
//                     then of the last k + 1 such means; pressure the same
//                     with k + 1 + extra, extra starting at 2 (k + 1)
// extra drops by one per step, so a pen's pressure rises from 0 gently.
// One filter set for the process, user-interface thread only.
#pragma once

#include "foundation/base.h"
#include "foundation/pensample.h"

// Starts a stroke with its first sample; out may be the sample itself.
void tablet_smooth_start(u32 level, const PenSample* sample, PenSample* out);
// One step: out is the sample with x, y and pressure smoothed.
void tablet_smooth_sample(u32 level, const PenSample* sample, PenSample* out);
// Empties all filters.
void tablet_smooth_reset();
// Steps to run with the last sample after a stroke ends, minus one: the caller
// runs n + 1 of them so the smoothed position catches up with the pen.
u32 tablet_smooth_tail_count(u32 level);
