/*
 * Keeps samples in a ring buffer and sums the newest ones afresh on each call, so no running total
 * gathers rounding error.
 */
#include "raster/ravg.h"

namespace {

// The sum of the k most recent samples, newest first.
double recent_sum(const RunningAverage* avg, i32 k)
{
    double sum = 0.0;
    u32 slot = avg->write_index;
    for (i32 i = 0; i < k; i++) {
        // Steps back before reading, because write_index is the next slot to fill, not the newest
        // sample; slot 0 wraps to 31.
        slot = (slot + ravg_capacity - 1) % ravg_capacity;
        sum += avg->samples[slot];
    }
    return sum;
}

} // namespace

i32 ravg_push(RunningAverage* avg, double sample)
{
    avg->samples[avg->write_index % ravg_capacity] = sample;
    avg->write_index = (avg->write_index + 1) % ravg_capacity;
    if (avg->count < ravg_capacity) avg->count++;
    return avg->count;
}

double ravg_mean(const RunningAverage* avg, i32 n)
{
    if (n < 1) n = 1;
    if (n > ravg_capacity) n = ravg_capacity;
    i32 k = n < avg->count ? n : avg->count;
    if (k <= 0) return 0.0;
    return recent_sum(avg, k) / k;
}

double ravg_mean_with(const RunningAverage* avg, i32 n, double value)
{
    if (n < 2) return value;
    if (n > ravg_capacity) n = ravg_capacity;
    // One place is kept for value, which is not stored: with n = 4 and two samples held, the
    // divisor is 3.
    i32 k = n - 1 < avg->count ? n - 1 : avg->count;
    if (k < 0) k = 0;
    return (value + recent_sum(avg, k)) / (k + 1);
}

void ravg_fill(RunningAverage* avg, i32 n, double value)
{
    avg->write_index = 0;
    avg->count = 0;
    if (n < 0) n = 0;
    if (n > ravg_capacity) n = ravg_capacity;
    for (i32 i = 0; i < n; i++) ravg_push(avg, value);
}
