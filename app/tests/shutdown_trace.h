// The trace lines of the ordered shutdown's ten steps, in their order.
#pragma once

#include <string>
#include <vector>

inline const std::vector<std::string> shutdown_trace_steps = {
    "shutdown session_system_shutdown",
    "shutdown canvases_close_at_exit",
    "shutdown app_settings_save",
    "shutdown thumb_service_shutdown",
    "shutdown app_modules_term",
    "shutdown session_system_stop",
    "shutdown instance mutex closed",
    "shutdown history_shutdown",
    "shutdown tablet_term",
    "shutdown job_pool_stop",
};
