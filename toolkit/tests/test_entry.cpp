// Runs the real process entry in a child process of this test executable: a
// static initializer takes over when the command line asks for it, before
// the test runner starts.
#include <gtest/gtest.h>

#include "foundation/afio.h"
#include "foundation/cpu.h"
#include "foundation/noop.h"
#include "foundation/shf.h"
#include "foundation/sys.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/proc.h"
#include "foundation/thread.h"
#include "foundation/wsb.h"
#include "foundation/tests/file_fixture.h"
#include "raster/vraster.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// Set by ChildTakeover from the command line before proc_main runs. trace() builds its path from
// it, so nothing may trace earlier. In the parent it stays empty.
std::wstring child_dir;     // where the child writes its trace and log
// Compared with the step names that STEP makes from its first argument, such as "gdi_init". A word
// that names no step, such as "none", lets every start step run.
std::string child_fail;     // start step the child makes fail

// Opens, appends and closes on each call, so the lines already written outlast a process that ends
// abruptly. OPEN_ALWAYS lets the first call create the file, and append access puts each later
// line at the end.
void trace(const std::string& line)
{
    HANDLE h = CreateFileW((child_dir + L"\\trace.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    std::string l = line + "\n";
    DWORD n;
    WriteFile(h, l.data(), (DWORD)l.size(), &n, nullptr);
    CloseHandle(h);
}

// Stands in for the message box, so the child never waits for a user. Newlines become '|' because
// the parent splits the trace at newlines and a box has to stay one entry. Characters from 128 up
// become '?'.
int WINAPI child_box(HWND__*, const wchar_t* text, const wchar_t*, u32)
{
    std::string t = "box:";
    for (const wchar_t* p = text; *p; p++) {
        if (*p == L'\n')
            t += "|";
        else
            t += *p < 128 ? (char)*p : '?';
    }
    trace(t);
    return IDOK;
}

// Traces before it decides to fail, so the failing step is still the last start line in the trace.
// The real function is not called in that case. F is a template argument, which leaves each
// wrapper a plain function without parameters.
template <int (*F)()> int start_step(const char* name)
{
    trace(std::string("start:") + name);
    if (child_fail == name) return -1;
    return F();
}

#define STEP(name, real)                                                                                       \
    int t_##name() { return start_step<real>(#name); }
// The stop line is written before the real exit runs, so an exit that crashes can be told from the
// trace. Stops have no failure switch.
#define STOP(name, real)                                                                                       \
    void t_##name()                                                                                            \
    {                                                                                                          \
        trace("stop:" #name);                                                                                  \
        real();                                                                                                \
    }
STEP(mem_init, mem_init)
STOP(mem_exit, mem_exit)
STEP(afio_init, afio_init)
STOP(afio_exit, afio_exit)
STEP(cpu_init, cpu_init)
STOP(cpu_exit, cpu_exit)
STEP(gdi_init, gdi_init)
STOP(gdi_exit, gdi_exit)
STEP(vraster_init, vraster_init)
STOP(vraster_exit, noop_callback)
STEP(ui_init, ui_init)
STOP(ui_exit, ui_exit)
STEP(shf_init, shf_init)
STOP(shf_exit, shf_exit)

u32 thread_fault(void*)
{
    // The address comes through a volatile so the compiler cannot see the
    // read is out of bounds and drop or flag it.
    static volatile uintptr_t bad_address = 0x20;
    // This read gives the "#0=0 #1=20" the parent looks for in the log: 0 for a read, then the
    // address in hexadecimal.
    volatile int* p = (volatile int*)bad_address;
    return *p;
}

int t_app_main(int, wchar_t**)
{
    trace("app_main");
    // Without a program ini file the language switches keep their defaults.
    std::string env = "env:";
    for (const wchar_t* p = proc_env.lang; *p; p++) env += (char)*p;
    env += " " + std::to_string(proc_env.wlcid);
    size_t n = wcslen(proc_env.program_folder);
    // The test on n keeps an empty folder from indexing n - 1. An empty folder therefore reports
    // "unstripped", as does one that ends in a backslash.
    env += n && proc_env.program_folder[n - 1] != L'\\' ? " stripped" : " unstripped";
    trace(env);
    // Title and log folder have to be set before the thread faults: the log's first line carries
    // this title, and run_child looks for the log in child_dir.
    wsb_copy(proc_env.app_title, 128, L"EntryTest");
    wsb_copy(proc_env.error_log_folder, PROC_PATH_MAX, child_dir.c_str());
    HANDLE h = sys_thread_start(thread_fault, nullptr);
    sys_thread_join(&h);
    // Reached only if the thread's fault was dealt with without ending the process.
    trace("joined");
    // The entry's own guard catches this one. Not a null pointer: the checked
    // build traps a null access before it is made (an illegal instruction,
    // not the access violation this run is about).
    int* volatile p = (int*)(uintptr_t)0x10;
    *p = 1;
    trace("not reached");
    return 0;
}

const ProcModules test_modules = {
    t_mem_init, t_mem_exit, t_afio_init, t_afio_exit, t_cpu_init,     t_cpu_exit, t_gdi_init, t_gdi_exit,
    t_vraster_init, t_vraster_exit, t_ui_init, t_ui_exit, t_shf_init, t_shf_exit, t_app_main,
    nullptr, nullptr, nullptr, nullptr, // the file-job steps live above the toolkit
};

// "--entry-child DIR FAILSTEP" runs the entry and ends the process.
struct ChildTakeover {
    // Runs during static initialization, in the order of definition within the file. The two
    // strings and test_modules are defined above and so are ready. The expected sequences further
    // down are not yet built here, so child code must not use them.
    ChildTakeover() {
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        // Four arguments are the executable, the switch, the folder and the step. With any other
        // command line the constructor falls through and the tests run as usual.
        if (argc == 4 && std::wstring(argv[1]) == L"--entry-child") {
            child_dir = argv[2];
            for (const wchar_t* p = argv[3]; *p; p++) child_fail += (char)*p;
            // Has to come before proc_main, since a failed start step already shows a box.
            err_message_box = child_box;
            int rc = proc_main(GetModuleHandleW(nullptr), &test_modules);
            trace("exit:" + std::to_string(rc));
            // Ends the process before main, so the test runner never starts in the child. The code
            // becomes ChildRun::exit_code.
            ExitProcess(rc);
        }
        LocalFree(argv);
    }
} takeover;

struct ChildRun {
    // Stays 99 if the child could not be created, a value neither test accepts.
    DWORD exit_code = 99;
    std::vector<std::string> trace;
    std::string log;
};

// Keeps empty pieces between separators but drops an empty last one: "a||b" gives three pieces,
// "a\nb\n" gives two.
std::vector<std::string> split(const std::string& s, const char* sep)
{
    std::vector<std::string> out;
    size_t p = 0, n = strlen(sep);
    for (size_t q; (q = s.find(sep, p)) != std::string::npos; p = q + n) out.push_back(s.substr(p, q - p));
    if (p < s.size()) out.push_back(s.substr(p));
    return out;
}

std::string read_all(const std::wstring& path)
{
    std::vector<u8> raw = read_whole_file(path);
    return std::string(raw.begin(), raw.end());
}

ChildRun run_child(const char* fail_step)
{
    wchar_t tmp[MAX_PATH], exe[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    static int serial;
    // Process id and counter together keep the folders of parallel test processes and of
    // successive runs apart.
    std::wstring dir = std::wstring(tmp) + L"nev_entry_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                       std::to_wstring(++serial);
    CreateDirectoryW(dir.c_str(), nullptr);
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // fail_step goes in unquoted and must be one word without spaces. Otherwise the argument count
    // is not 4 and the child would run the tests itself.
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --entry-child \"" + dir + L"\" ";
    for (const char* p = fail_step; *p; p++) cmd += (wchar_t)*p;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ChildRun r;
    // CreateProcessW may write into the command line, hence the mutable buffer.
    if (!CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return r;
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &r.exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    r.trace = split(read_all(dir + L"\\trace.txt"), "\n");
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((dir + L"\\errlog.*.txt").c_str(), &fd);
    if (f != INVALID_HANDLE_VALUE) {
        r.log = read_all(dir + L"\\" + fd.cFileName);
        DeleteFileW((dir + L"\\" + fd.cFileName).c_str());
        FindClose(f);
    }
    // The folder can only be removed once it is empty, so log and trace are deleted first.
    DeleteFileW((dir + L"\\trace.txt").c_str());
    RemoveDirectoryW(dir.c_str());
    return r;
}

// The exact reverse of start_sequence.
const std::vector<std::string> stop_sequence = {"stop:shf_exit",      "stop:ui_exit",   "stop:vraster_exit",
                                                "stop:gdi_exit",      "stop:cpu_exit",  "stop:afio_exit",
                                                "stop:mem_exit"};
const std::vector<std::string> start_sequence = {"start:mem_init", "start:afio_init",    "start:cpu_init",
                                                 "start:gdi_init", "start:vraster_init", "start:ui_init",
                                                 "start:shf_init"};

} // namespace

TEST(Entry, FaultingThreadAndShellAreLoggedAndRunEndsWithZero)
{
    ChildRun r = run_child("none");
    EXPECT_EQ(r.exit_code, 0u);
    std::vector<std::string> want = start_sequence;
    want.push_back("app_main");
    // Without a program ini the language follows what the system can show.
    want.push_back(sys_message_font_shows_japanese() ? "env:ja 1041 stripped" : "env:en 1041 stripped");
    want.push_back("joined");
    // The summary box after the shell: one category, the exception.
    ASSERT_GE(r.trace.size(), want.size() + 1);
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(r.trace[i], want[i]) << i;
    // A "not reached" line would land here and fail the box check.
    const std::string& box = r.trace[want.size()];
    EXPECT_EQ(box.rfind("box:", 0), 0u) << box;
    EXPECT_EQ(split(box, "|").size(), 3u) << box; // header, empty line, one category
    std::vector<std::string> tail(r.trace.begin() + want.size() + 1, r.trace.end());
    std::vector<std::string> want_tail = stop_sequence;
    want_tail.push_back("exit:0");
    EXPECT_EQ(tail, want_tail);

    ASSERT_GE(r.log.size(), 3u);
    EXPECT_EQ(r.log.compare(0, 3, "\xEF\xBB\xBF"), 0);
    auto lines = split(r.log.substr(3), "\r\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "App Version     = EntryTest");
    int exceptions = 0, time_lines = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        // The length test also keeps index 5 in range.
        if (lines[i].size() > 20 && lines[i][0] == '-' && lines[i][5] == '-') time_lines++;
        if (lines[i].rfind("!Exception(C0000005): Flags=0 Addr=", 0) == 0) {
            exceptions++;
            ASSERT_LT(i + 3, lines.size());
            EXPECT_EQ(lines[i + 1].rfind("$rax=", 0), 0u);
            EXPECT_EQ(lines[i + 2].rfind("@thid=", 0), 0u);
            EXPECT_EQ(lines[i + 3], ".");
        }
    }
    EXPECT_EQ(exceptions, 2) << r.log; // the thread's and the shell's own
    EXPECT_GE(time_lines, 2);
    // The shell's own fault is a write to 0x10, so it cannot supply this match.
    EXPECT_NE(r.log.find(" #0=0 #1=20"), std::string::npos) << "the thread's read of address 0x20";
}

TEST(Entry, ModuleStartFailureRefusesAndStillStopsEverything)
{
    for (const char* step : {"mem_init", "gdi_init", "ui_init", "shf_init"}) {
        ChildRun r = run_child(step);
        // A refused start also exits with 0, so only the trace tells it from a full run.
        EXPECT_EQ(r.exit_code, 0u) << step;
        std::vector<std::string> want;
        // For "gdi_init" this takes four start lines. With the box, seven stops and the exit line,
        // the whole trace is 13 lines.
        for (auto& s : start_sequence) {
            want.push_back(s);
            if (s == std::string("start:") + step) break;
        }
        want.push_back("box:Custom library initialization error.");
        // All seven stops are expected even after "mem_init" fails, so each exit function has to
        // cope with a module whose start never ran.
        want.insert(want.end(), stop_sequence.begin(), stop_sequence.end());
        want.push_back("exit:0");
        EXPECT_EQ(r.trace, want) << step;
    }
}
