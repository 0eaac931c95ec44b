// The running average of a scalar over its last 32 samples, for smoothing pen
// input and stroke values. A plain value embedded in its owner; ravg_fill is
// its reset.
#pragma once

#include "foundation/base.h"

constexpr int ravg_capacity = 32;

struct RunningAverage {
    u32 write_index;  // the slot the next sample goes to
    i32 count;        // valid samples, 0..32
    double samples[ravg_capacity];
};

// Stores the sample, overwriting the oldest once full; returns the new count.
i32 ravg_push(RunningAverage* avg, double sample);
// The mean of the min(n, count) most recent samples, n clamped to 1..32.
// An empty average has no mean and gives 0.
double ravg_mean(const RunningAverage* avg, i32 n);
// The mean of value and the min(n - 1, count) most recent samples (n at most
// 32): value alone when n < 2.
double ravg_mean_with(const RunningAverage* avg, i32 n, double value);
// Empties the average and pushes value min(max(n, 0), 32) times, so a stroke's
// first means are not pulled towards zero.
void ravg_fill(RunningAverage* avg, i32 n, double value);
