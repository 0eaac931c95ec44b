/*
 * Checks the debug timer, over-long and null debug prints, and the empty callback.
 */
#include <gtest/gtest.h>

#include "foundation/dbg.h"
#include "foundation/noop.h"

#include <windows.h>

TEST(DbgTimer, ReportsTheElapsedMilliseconds)
{
    i64 start = 0;
    dbg_timer_start(&start);
    EXPECT_NE(start, 0);
    Sleep(30);
    double ms = dbg_timer_report("sleep", &start, __FILE__, __LINE__);
    // The bounds are loose since Sleep may wake slightly early, or much later on a busy machine.
    EXPECT_GE(ms, 25.0);
    EXPECT_LT(ms, 5000.0);
    double later = dbg_timer_elapsed_ms(&start);
    EXPECT_GE(later, ms);
    // Long texts are cut to the 4096-byte buffer, not overrun.
    std::string big(10000, 'x');
    dbg_printf("%s|%s\n", big.c_str(), big.c_str());
    dbg_printf(nullptr);
    void (*slot)() = noop_callback;
    slot();
}
