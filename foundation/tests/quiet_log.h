// Tests that make many reports on purpose (every refused call is reported, and
// every log entry is flushed to disk) include this: the log goes to a folder
// that does not exist, so the reports are made but cost nothing.
#pragma once

#include <cwchar>

#include "foundation/procenv.h"

namespace {

const bool k_log_off = [] {
    wcscpy(proc_env.error_log_folder, L"C:\\nev-test-no-log\\none");
    return true;
}();

} // namespace
