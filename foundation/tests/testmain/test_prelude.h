// Included ahead of every test file (the build passes it with -include).
//
// The test files of one folder are linked into one executable, and each file
// runs as its own process, selected with --nev_file (see test_main.cpp). A
// global test environment belongs to the file that registers it: it is set up
// only in the runs of that file, as it was when every file had an executable
// of its own.
#pragma once

#include <gtest/gtest.h>

namespace testing {
// Registers env for the test file `file` (the file being compiled, also when
// the registration sits in a header it includes).
Environment* nev_add_file_environment(const char* file, Environment* env);
} // namespace testing

// The file being compiled; the build redefines it before each test file when
// it compiles several together (cmake/test_unity.py).
#define NEV_TEST_FILE __BASE_FILE__
#define AddGlobalTestEnvironment(env) nev_add_file_environment(NEV_TEST_FILE, env)
