// A module that fails to start ends the start there: the modules after it
// never start, the main window goes, and the shutdown still runs all its
// steps in order, with the term chain inside it.
#include <gtest/gtest.h>

#include "foundation/procenv.h"
#include "foundation/tests/file_fixture.h"

#include <string>
#include <vector>

#include "app/app.h"
#include "app/apptrace.h"
#include "app/modules.h"
#include "app/tests/program_fixture.h"
#include "app/tests/shutdown_trace.h"
#include "foundation/afio.h"
#include "foundation/cpu.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/workerscratch.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"

namespace {

std::vector<std::string> lines;
void collect(const char* line) { lines.push_back(line); }
int ok() { return 0; }
int fails() { return -1; }
void stop() {}

// The framework parts the start needs, as the process entry starts them.
class ShellStartFailure : public ::testing::Test {
protected:
    ErrLogScratch log;
    ScratchDir data;
    void SetUp() override
    {
        // The installation check finds the ini file and the material folders
        // beside the program; the user data go to a scratch folder.
        program_framework_start(data.path());
        if (HasFatalFailure()) return;
        lines.clear();
    }
    // Each start begins as the first of the process.
    static void fresh_start()
    {
        app_state.modules_started = 0;
        app_state.settings_loaded = 0;
    }
    void TearDown() override { program_framework_stop(); }
};

} // namespace

TEST_F(ShellStartFailure, FailingModuleStopsTheChainAndShutsDownInOrder)
{
    static const AppModuleStep init[] = {{"first", ok}, {"second", fails}, {"third", ok}};
    static const AppModuleTermStep term[] = {{"stop one", stop}, {"stop two", stop}};
    static const AppModuleChain chain = {init, 3, term, 2};
    app_module_chain = &chain;
    fresh_start();
    app_trace_set_hook(collect);
    wchar_t* argv[] = {(wchar_t*)L"nev2.exe"};
    EXPECT_EQ(app_run(1, argv), 0);
    app_trace_set_hook(nullptr);
    app_module_chain = &app_module_chain_program;
    EXPECT_EQ(app_main_window, nullptr);
    std::vector<std::string> seen;
    for (const std::string& l : lines)
        if (l.rfind("module ", 0) == 0 || l.rfind("term ", 0) == 0 || l.rfind("shutdown ", 0) == 0 ||
            l == "start stopped")
            seen.push_back(l);
    // The term chain runs inside shutdown step 5.
    std::vector<std::string> expect = {"module first", "module second", "module second failed", "start stopped"};
    expect.insert(expect.end(), shutdown_trace_steps.begin(), shutdown_trace_steps.begin() + 4);
    expect.insert(expect.end(), {"term stop one", "term stop two"});
    expect.insert(expect.end(), shutdown_trace_steps.begin() + 4, shutdown_trace_steps.end());
    EXPECT_EQ(seen, expect);
    // The settings are written only by a start that loaded them.
    for (const std::string& l : lines) EXPECT_NE(l, "settings saved");
}

// The program's own chain failing at each of its steps: the term chain then
// stops every module, also those that never started, and the start can be
// made again in the same process.
TEST_F(ShellStartFailure, ProgramChainFailingAtEachStep)
{
    const AppModuleChain& program = app_module_chain_program;
    for (u32 failing = 0; failing <= program.init_count; failing++) {
        std::vector<AppModuleStep> init(program.init, program.init + failing);
        init.push_back({"injected", fails});
        const AppModuleChain chain = {init.data(), (u32)init.size(), program.term, program.term_count};
        app_module_chain = &chain;
        fresh_start();
        lines.clear();
        app_trace_set_hook(collect);
        wchar_t* argv[] = {(wchar_t*)L"nev2.exe"};
        EXPECT_EQ(app_run(1, argv), 0) << failing;
        app_trace_set_hook(nullptr);
        app_module_chain = &app_module_chain_program;
        EXPECT_EQ(app_main_window, nullptr) << failing;
        size_t terms = 0, shutdown = 0;
        for (const std::string& l : lines) {
            terms += l.rfind("term ", 0) == 0;
            shutdown += l.rfind("shutdown ", 0) == 0;
        }
        EXPECT_EQ(terms, (size_t)program.term_count) << failing;
        EXPECT_EQ(shutdown, shutdown_trace_steps.size()) << failing;
    }
}
