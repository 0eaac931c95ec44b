// The main of every test executable. The test files of one folder are linked
// together; CTest runs each file as its own process with
//   <folder>_tests --nev_file=test_name [gtest options]
// which runs only the tests defined in tests/test_name.cpp (and only those of
// them that a --gtest_filter given as well selects), and sets up only the
// global test environments that file registers. Without --nev_file every test
// of the executable runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, ::testing::Environment*>>& file_environments()
{
    static std::vector<std::pair<std::string, ::testing::Environment*>> list;
    return list;
}

// The file name without folder and extension.
std::string file_stem(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    const char* dot = std::strrchr(base, '.');
    return std::string(base, dot ? size_t(dot - base) : std::strlen(base));
}

// GoogleTest's pattern rule: '*' any text, '?' one character.
bool glob_match(const char* pat, const char* end, const char* s)
{
    if (pat == end)
        return *s == 0;
    if (*pat == '*')
        return glob_match(pat + 1, end, s) || (*s && glob_match(pat, end, s + 1));
    return *s && (*pat == '?' || *pat == *s) && glob_match(pat + 1, end, s + 1);
}

bool any_pattern(const char* pats, const char* end, const char* name)
{
    while (pats < end) {
        const char* colon = std::find(pats, end, ':');
        if (glob_match(pats, colon, name))
            return true;
        pats = colon == end ? end : colon + 1;
    }
    return false;
}

// GoogleTest's filter: positive patterns, then after '-' negative ones.
bool filter_match(const std::string& filter, const std::string& name)
{
    const char* f = filter.c_str();
    const char* end = f + filter.size();
    const char* dash = std::find(f, end, '-');
    bool positive = dash == f ? true : any_pattern(f, dash, name.c_str());
    return positive && !(dash != end && any_pattern(dash + 1, end, name.c_str()));
}

int run_tests(int argc, char** argv);

// The emulator script CTest runs the tests with gives each test program a
// scratch folder of its own in memory (NEV_TEST_TEMP, see
// scripts/wine-exec.in): the temporary folder of this process and of the
// programs it starts, where the tests keep their files.
void use_test_temp()
{
    wchar_t dir[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"NEV_TEST_TEMP", dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    SetEnvironmentVariableW(L"TMP", dir);
    SetEnvironmentVariableW(L"TEMP", dir);
}

} // namespace

namespace testing {
Environment* nev_add_file_environment(const char* file, Environment* env)
{
    file_environments().emplace_back(file_stem(file), env);
    return env;
}
} // namespace testing

int main(int argc, char** argv)
{
    use_test_temp();
    const int status = run_tests(argc, argv);
    // The last line of every run that got here. A process that ended before
    // (exit or ExitProcess from the code under test, or its output lost) may
    // still end with status 0; the emulator script CTest runs the tests with
    // fails a test program's run that lacks this line.
    std::printf("test_main: ended with status %d\n", status);
    std::fflush(stdout);
    return status;
}

namespace {

int run_tests(int argc, char** argv)
{
    std::string only_file;
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--nev_file=", 11) == 0)
            only_file = argv[i] + 11;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    ::testing::InitGoogleMock(&argc, argv);

    // An environment named after no test file of this program would never be
    // set up, and its file's tests would fail for want of it (or pass by
    // chance): a fault of the build (a stale precompiled prelude), not of the
    // code under test.
    ::testing::UnitTest* all = ::testing::UnitTest::GetInstance();
    for (const auto& entry : file_environments()) {
        bool named = false;
        for (int i = 0; i < all->total_test_suite_count() && !named; i++) {
            const ::testing::TestSuite* suite = all->GetTestSuite(i);
            for (int j = 0; j < suite->total_test_count() && !named; j++)
                named = file_stem(suite->GetTestInfo(j)->file()) == entry.first;
        }
        if (!named) {
            std::fprintf(stderr, "test_main: a global test environment is registered for '%s', which defines no test here\n",
                         entry.first.c_str());
            return 1;
        }
    }

    for (auto& [file, env] : file_environments())
        if (only_file.empty() || file == only_file)
            ::testing::AddGlobalTestEnvironment(env);

    if (!only_file.empty()) {
        const std::string user = GTEST_FLAG_GET(filter);
        std::string filter;
        int in_file = 0;
        for (int i = 0; i < all->total_test_suite_count(); i++) {
            const ::testing::TestSuite* suite = all->GetTestSuite(i);
            for (int j = 0; j < suite->total_test_count(); j++) {
                const ::testing::TestInfo* t = suite->GetTestInfo(j);
                if (file_stem(t->file()) != only_file)
                    continue;
                in_file++;
                std::string name = std::string(t->test_suite_name()) + "." + t->name();
                if (!filter_match(user, name))
                    continue;
                if (!filter.empty())
                    filter += ':';
                filter += name;
            }
        }
        // A file name that selects nothing is a fault of the build or of the
        // caller, not a pass.
        if (in_file == 0) {
            std::fprintf(stderr, "test_main: no test is defined in %s\n", only_file.c_str());
            return 1;
        }
        GTEST_FLAG_SET(filter, filter.empty() ? std::string("-*") : filter);
    }
    return RUN_ALL_TESTS();
}

} // namespace
