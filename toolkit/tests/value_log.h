// What the value-control tests share: the log of value notifications
// ("code:value " per notification, the value read from the value record)
// and client points packed as mouse messages carry them.
#pragma once

#include <string>

#include "toolkit/valuectl.h"

namespace value_test {

inline std::string events;

inline i64 log_value(HWND, i32, UINT code, WPARAM, LPARAM lp, UiContext*, void*)
{
    if (code >= CTLN_VALUECHANGING && code <= CTLN_VALUECHANGED)
        events += std::to_string(code) + ":" + std::to_string(control_value_of(lp)) + " ";
    return 0;
}

inline LPARAM at(i32 x, i32 y = 5) { return MAKELPARAM((u16)(i16)x, (u16)(i16)y); }

} // namespace value_test
