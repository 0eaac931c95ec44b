// Tests that make many reports on purpose (every refused call is reported, and
// every log entry is flushed to disk) include this: the log goes to a folder
// that does not exist, so the reports are made but cost nothing.
//
// A test environment, not a static initialiser: the test files of a folder
// share one executable, and only the environments of the file that runs are
// set up (see foundation/tests/testmain).
#pragma once

#include <gtest/gtest.h>

#include <cwchar>

#include "foundation/procenv.h"

namespace {

struct QuietLogEnvironment : ::testing::Environment {
    void SetUp() override { wcscpy(proc_env.error_log_folder, L"C:\\nev-test-no-log\\none"); }
};

::testing::Environment* const k_log_off = ::testing::AddGlobalTestEnvironment(new QuietLogEnvironment);

} // namespace
