#include <gtest/gtest.h>

#include "foundation/err.h"
#include "foundation/msgtab.h"
#include "foundation/thread.h"
#include "foundation/wsb.h"
#include "foundation/tests/errlog_fixture.h"

#include <regex>
#include <set>

static int count_prefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    for (auto& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

static const std::string* find_prefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (auto& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) return &l;
    return nullptr;
}

TEST(ErrLog, FirstEntryHasReportTimeMessageStackAndEnd)
{
    ErrLogScratch log;
    errcore(0, L"first line\nsecond %d", 42);
    std::string raw = log.bytes();
    ASSERT_GE(raw.size(), 3u);
    EXPECT_EQ(raw.compare(0, 3, "\xEF\xBB\xBF"), 0);
    // Every line feed is part of CR LF.
    for (size_t i = 0; i < raw.size(); i++)
        if (raw[i] == '\n') {
            ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
        }
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("App Version     = ", 0), 0u);
    EXPECT_EQ(count_prefix(lines, "OS Version      = 0x"), 1);
    EXPECT_EQ(count_prefix(lines, "IniTotalVirtual = "), 1);
    EXPECT_EQ(count_prefix(lines, "VMM Reserved    = "), 1);
    std::regex time_line(R"(-\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");
    std::regex module_line(R"(#\d+=[0-9A-F]{16}\+[0-9A-F]{8},.+)");
    std::regex stack_line(R"(@thid=[0-9A-F]+,cnt=[0-9A-F]+:(#-?\d+\+[0-9A-F]+)(,#-?\d+\+[0-9A-F]+)*)");
    size_t t = 0, m = 0, msg = 0, st = 0, dot = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        if (!t && std::regex_match(lines[i], time_line)) t = i;
        if (!m && std::regex_match(lines[i], module_line)) m = i;
        if (!msg && lines[i] == "!first line\\nsecond 42") msg = i;
        if (!st && std::regex_match(lines[i], stack_line)) st = i;
        if (!dot && lines[i] == ".") dot = i;
    }
    ASSERT_TRUE(t && m && msg && st && dot) << raw;
    EXPECT_LT(t, m);
    EXPECT_LT(m, msg);
    EXPECT_EQ(st, msg + 1);
    EXPECT_EQ(dot, st + 1);
    EXPECT_EQ(dot, lines.size() - 1);

    // The second entry has a time line but no second report; known modules are
    // not listed again.
    size_t before = lines.size();
    errcore(0, L"again");
    lines = log.lines();
    EXPECT_EQ(count_prefix(lines, "App Version"), 1);
    ASSERT_EQ(lines.size(), before + 4);
    EXPECT_TRUE(std::regex_match(lines[before], time_line));
    EXPECT_EQ(lines[before + 1], "!again");
    EXPECT_EQ(lines[before + 3], ".");
}

TEST(ErrLog, ALibraryLoadedBetweenEntriesIsListedInTheNext)
{
    ErrLogScratch log;
    errcore(0, L"before");
    size_t before = log.lines().size();
    // A library this test executable has not loaded yet.
    HMODULE lib = LoadLibraryW(L"msimg32.dll");
    ASSERT_NE(lib, nullptr);
    errcore(0, L"after");
    auto lines = log.lines();
    std::regex module_line(R"(#\d+=[0-9A-F]{16}\+[0-9A-F]{8},.+)");
    int listed = 0;
    for (size_t i = before; i < lines.size(); i++)
        if (std::regex_match(lines[i], module_line) && lines[i].find("msimg32") != std::string::npos) listed++;
    EXPECT_EQ(listed, 1) << log.bytes();
    // and nothing is listed again while no library comes or goes
    before = lines.size();
    errcore(0, L"once more");
    EXPECT_EQ(log.lines().size(), before + 4);
    FreeLibrary(lib);
}

// Module numbers of the stack lines that the log never lists.
static std::vector<int> unlisted_modules(const std::vector<std::string>& lines)
{
    std::set<int> listed;
    std::regex module_line(R"(#(\d+)=[0-9A-F]{16}\+[0-9A-F]{8},.+)");
    std::regex item(R"(#(-?\d+)\+)");
    std::vector<int> missing;
    for (auto& l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, module_line)) listed.insert(std::stoi(m[1]));
        if (l.rfind("@thid=", 0) != 0) continue;
        for (std::sregex_iterator it(l.begin(), l.end(), item), end; it != end; ++it) {
            int n = std::stoi((*it)[1]);
            if (n >= 0 && !listed.count(n)) missing.push_back(n);
        }
    }
    return missing;
}

// Entries that could not be written leave nothing marked as written: the
// first entry that reaches the log carries the system report and the modules
// its stack line names.
TEST(ErrLog, AFailedFirstOpenKeepsTheReportAndModulesForTheNextEntry)
{
    ErrLogScratch log;
    std::wstring path = log.path();
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)); // the log's name is taken by a folder
    errcore(0, L"lost");
    ASSERT_TRUE(RemoveDirectoryW(path.c_str()));
    errcore(0, L"kept");
    auto lines = log.lines();
    EXPECT_EQ(count_prefix(lines, "App Version"), 1) << log.bytes();
    EXPECT_EQ(count_prefix(lines, "!kept"), 1);
    EXPECT_EQ(count_prefix(lines, "!lost"), 0);
    EXPECT_GT(count_prefix(lines, "#0="), 0);
    EXPECT_TRUE(unlisted_modules(lines).empty()) << log.bytes();
}

// Two instances started in the same second meet the same log name; the
// second writes a log of its own instead of losing its entries.
TEST(ErrLog, ASecondInstanceGetsALogOfItsOwn)
{
    ErrLogScratch log;
    std::wstring path = log.path();
    HANDLE other = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    errcore(0, L"second instance");
    std::wstring used = err_log_path();
    CloseHandle(other);
    EXPECT_EQ(log.bytes(), ""); // the other instance's log is untouched
    ASSERT_NE(used, path);
    EXPECT_EQ(used.rfind(log.folder(), 0), 0u) << "in the same folder";
    std::vector<u8> raw = read_whole_file(used);
    std::string text(raw.begin(), raw.end());
    EXPECT_NE(text.find("App Version"), std::string::npos);
    EXPECT_NE(text.find("!second instance"), std::string::npos);
}

// A log name that does not fit is not cut into another file's name: the log
// goes to the temporary folder.
TEST(ErrLog, ANameThatDoesNotFitFallsBackToTheTemporaryFolder)
{
    ErrLogScratch log;
    // A name of this process alone: the temporary folder is shared by every
    // test process, and another one may hold or write the fixture's log name.
    const std::wstring name = L"errtest" + std::to_wstring(GetCurrentProcessId());
    wsb_copy(proc_env.exe_base_name, PROC_PATH_MAX, name.c_str());
    std::wstring deep = log.folder() + L"\\";
    deep += std::wstring(240 - deep.size(), L'd');
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    std::wstring full = deep + L"\\errlog." + name + L".20261214.101010.txt";
    ASSERT_GT(full.size(), 259u);
    std::wstring cut = full.substr(0, 259); // what a cut name would be
    write_whole_file(cut, {'k', 'e', 'e', 'p'});
    wsb_copy(proc_env.error_log_folder, PROC_PATH_MAX, deep.c_str());
    errcore(0, L"long name");
    std::wstring used = err_log_path();
    std::vector<u8> kept = read_whole_file(cut);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(used.rfind(temp, 0), 0u);
    std::vector<u8> raw = read_whole_file(used);
    std::string text(raw.begin(), raw.end());
    EXPECT_NE(text.find("!long name"), std::string::npos);
    err_exit();
    if (used.rfind(temp, 0) == 0) DeleteFileW(used.c_str());
    DeleteFileW(cut.c_str());
    RemoveDirectoryW(deep.c_str());
}

// Later errors of a test process go to its own log again once a scratch log
// ends, not to the fixed name that every process of the prefix shares.
TEST(ErrLog, TheScratchLogGivesBackTheProcessNameAndStart)
{
    wchar_t name[PROC_PATH_MAX], date[16], time[16];
    wsb_copy(name, PROC_PATH_MAX, proc_env.exe_base_name);
    wsb_copy(date, 16, proc_env.start_date);
    wsb_copy(time, 16, proc_env.start_time);
    wsb_copy(proc_env.exe_base_name, PROC_PATH_MAX, L"ownname");
    wsb_copy(proc_env.start_date, 16, L"20270101");
    wsb_copy(proc_env.start_time, 16, L"235959");
    {
        ErrLogScratch log;
        EXPECT_STREQ(proc_env.exe_base_name, L"errtest");
        errcore(0, L"inside");
        EXPECT_NE(log.bytes().find("!inside"), std::string::npos);
    }
    EXPECT_STREQ(proc_env.exe_base_name, L"ownname");
    EXPECT_STREQ(proc_env.start_date, L"20270101");
    EXPECT_STREQ(proc_env.start_time, L"235959");
    EXPECT_EQ(proc_env.error_log_folder[0], 0);
    wsb_copy(proc_env.exe_base_name, PROC_PATH_MAX, name);
    wsb_copy(proc_env.start_date, 16, date);
    wsb_copy(proc_env.start_time, 16, time);
}

TEST(ErrLog, StopsGrowingAtOneMegabyte)
{
    ErrLogScratch log;
    errcore(0, L"first");
    // Fill with raw writes of 3000 bytes (the primitive that holds the cap).
    std::wstring chunk(2999, L'x');
    chunk += L"\n";
    size_t size = log.bytes().size();
    int writes = 0;
    while (size < ERR_LOG_CAP) {
        err_lock();
        err_log_write(chunk.c_str(), -1);
        err_unlock();
        size_t now = log.bytes().size();
        ASSERT_EQ(now, size + 3001) << "a write below the cap goes in whole";
        size = now;
        ASSERT_LT(++writes, 1000);
    }
    EXPECT_LT(size, ERR_LOG_CAP + 3001);
    errcore(0, L"dropped");
    err_log_raw(L"also dropped\n");
    EXPECT_EQ(log.bytes().size(), size);
}

TEST(ErrLog, OneWriteIsCutAt4096Bytes)
{
    ErrLogScratch log;
    err_log_raw(L"");
    size_t start = log.bytes().size();
    std::wstring text(3000, L'\x3042'); // three UTF-8 bytes each
    err_log_raw(text.c_str());
    size_t added = log.bytes().size() - start;
    // The module list may add lines first, each its own write; the text itself is cut.
    std::string raw = log.bytes();
    size_t run = raw.size() - raw.find("\xE3\x81\x82");
    EXPECT_LE(run, 4096u);
    EXPECT_GE(run, 4094u);
    EXPECT_GE(added, run);
}

struct SysCase {
    ErrorCode code;
    const char* prefix;
    int category;
};

TEST(ErrSys, ReportsByKindOfCode)
{
    lang_init(L"en");
    const SysCase cases[] = {
        {2, "!SysError(0x00000002): ", ERRCAT_WINAPI},
        {14, "!SysError(0x0000000E): ", ERRCAT_MEMORY},
        {0xE0030001u, "!AppError: Insufficient memory.", ERRCAT_MEMORY},
        {0xE0030020u, "!AppError: ", ERRCAT_FONT},
        {0xE0030002u, "!AppError: ", ERRCAT_INCOHERENT},
    };
    for (const SysCase& c : cases) {
        ErrLogScratch log;
        EXPECT_EQ(err_sys(c.code), c.code);
        auto lines = log.lines();
        const std::string* l = find_prefix(lines, c.prefix);
        ASSERT_NE(l, nullptr) << std::hex << c.code;
        if (c.code == 2) {
            EXPECT_GT(l->size(), strlen(c.prefix)) << "system text missing";
        }
        ErrorSummary q;
        err_summary_peek(&q);
        ASSERT_EQ(q.count, 1u);
        EXPECT_EQ(q.category[0], c.category) << std::hex << c.code;
    }
    {
        ErrLogScratch log;
        SetLastError(0);
        EXPECT_EQ(err_sys(0), 0u);
        EXPECT_EQ(log.bytes(), "");
        SetLastError(5);
        EXPECT_EQ(err_sys(0), 5u);
        auto lines = log.lines();
        EXPECT_NE(find_prefix(lines, "!SysError(0x00000005): "), nullptr);
    }
}

TEST(ErrSys, CategoryOfCodes)
{
    const std::pair<ErrorCode, int> table[] = {
        {2, 1}, {5, 1}, {14, 5}, {122, 5}, {0x80004005u, 1}, {0xE0030001u, 5}, {0xE0030020u, 3}, {0xE0030021u, 3},
        {0xE0030022u, 3}, {0xE0030023u, 6}, {0xE0030024u, 3}, {0xE0030025u, 3}, {0xE0020005u, 6},
    };
    for (auto& [code, cat] : table) EXPECT_EQ(err_category_of(code), cat) << std::hex << code;
}

TEST(ErrCalls, AppAndInvPrefixAndCut)
{
    ErrLogScratch log;
    err_app(ERRCAT_FILEIO, L"open %s failed", L"a.txt");
    std::wstring long_text(600, L'y');
    err_inv(L"%s", long_text.c_str());
    auto lines = log.lines();
    EXPECT_NE(find_prefix(lines, "!AppError: open a.txt failed"), nullptr);
    const std::string* inv = find_prefix(lines, "!InvError: ");
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(inv->size(), strlen("!InvError: ") + 255); // cut to 256 characters with the terminator
    ErrorSummary q;
    err_summary_peek(&q);
    ASSERT_EQ(q.count, 1u); // err_inv is log only
    EXPECT_EQ(q.category[0], ERRCAT_FILEIO);
}

TEST(ErrStack, LineKeepsFirstAndLast128)
{
    ErrLogScratch log;
    err_log_raw(L""); // module list first, so stack lines stand alone
    u64 addr[ERR_STACK_MAX];
    struct Case {
        u32 count;
        bool ellipsis;
        u64 base;
    } cases[] = {{3, false, 0x10}, {128, false, 0x10}, {200, false, 0x10}, {256, false, 0x10}, {300, true, 0x10},
                 // Long addresses outside every module: the longest line there is.
                 {256, false, 0x7FFFFFFF0000ull}, {300, true, 0x7FFFFFFF0000ull}};
    for (auto c : cases) {
        // Walk index k is stored at k (k < 128) or at 128 + k mod 128.
        for (u32 k = 0; k < c.count; k++) addr[k < 128 ? k : 128 + k % 128] = c.base + k;
        err_lock();
        size_t before = log.lines().size();
        err_log_stack(addr, c.count);
        err_unlock();
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), before + 1);
        std::string line = lines.back();
        std::vector<std::string> items;
        size_t colon = line.find(':');
        std::string rest = line.substr(colon + 1);
        for (size_t p = 0;;) {
            size_t q = rest.find(',', p);
            items.push_back(rest.substr(p, q - p));
            if (q == std::string::npos) break;
            p = q + 1;
        }
        char head[64];
        snprintf(head, sizeof head, ",cnt=%X", c.count);
        EXPECT_NE(line.find(head), std::string::npos) << line;
        std::vector<u32> expect;
        for (u32 k = 0; k < std::min(c.count, 128u); k++) expect.push_back(k);
        u32 from = c.ellipsis ? c.count - 128 : 128;
        for (u32 k = from; k < c.count; k++) expect.push_back(k);
        size_t offset = 0;
        ASSERT_EQ(items.size(), expect.size() + (c.ellipsis ? 1 : 0)) << c.count;
        for (size_t i = 0; i < items.size(); i++) {
            if (c.ellipsis && i == 128) {
                EXPECT_EQ(items[i], "...");
                offset = 1;
                continue;
            }
            char want[32];
            snprintf(want, sizeof want, "#-1+%llX", (unsigned long long)(c.base + expect[i - offset]));
            ASSERT_EQ(items[i], want) << "count " << c.count << " item " << i;
        }
    }
}

TEST(ErrStack, WalkFindsCallersInOrder)
{
    CONTEXT ctx;
    RtlCaptureContext(&ctx);
    u64 addr[ERR_STACK_MAX];
    u32 n = err_stack_walk(&ctx, addr, 0xFFFFFFFFu, 0, false);
    ASSERT_GE(n, 3u);
    // The first address lies in this test's body, which lies in our image.
    HMODULE self = GetModuleHandleW(nullptr);
    MEMORY_BASIC_INFORMATION mbi;
    ASSERT_TRUE(VirtualQuery((void*)addr[0], &mbi, sizeof mbi));
    EXPECT_EQ(mbi.AllocationBase, (void*)self);
    // A maximum and a skip count are honoured.
    u64 few[ERR_STACK_MAX];
    EXPECT_EQ(err_stack_walk(&ctx, few, 2, 0, false), 2u);
    u32 skipped = err_stack_walk(&ctx, few, 0xFFFFFFFFu, 1, false);
    EXPECT_EQ(skipped + 1, n);
    EXPECT_EQ(few[0], addr[1]);
}

// Not inlined: the compiler may inline a recursion into itself (the checked
// build's flags made it fold five levels into one frame), and the walk
// counts frames.
static int __attribute__((noinline)) deep(int n, u32* count)
{
    if (n == 0) {
        CONTEXT ctx;
        RtlCaptureContext(&ctx);
        static u64 addr[ERR_STACK_MAX];
        *count = err_stack_walk(&ctx, addr, 0xFFFFFFFFu, 0, false);
        return 1;
    }
    volatile int keep = deep(n - 1, count);
    return keep + 1;
}

TEST(ErrStack, DeepWalkCountsEveryFrame)
{
    u32 count = 0;
    ASSERT_EQ(deep(400, &count), 401);
    EXPECT_GE(count, 400u);
}

// An access violation near address 0. Not a null pointer: the checked build
// traps a null access before it is made (an illegal instruction instead).
static void fault_null(void*)
{
    int* volatile p = (int*)(uintptr_t)0x8;
    *p = 1;
}

// The processor's own divide fault: a division in C++ is checked and
// trapped (an illegal instruction) in the checked build before it is made.
static void fault_divide(void* zero)
{
    u32 a = 7;
    const u32 b = (u32)(uintptr_t)zero;
    asm volatile("xorl %%edx, %%edx\n\tdivl %1" : "+a"(a) : "r"(b) : "edx", "cc");
}

static void throw_abort(void*)
{
    err_abort();
}

static void throw_other(void*)
{
    throw 5;
}

static void returns(void* flag)
{
    *(bool*)flag = true;
}

TEST(ErrGuard, CapturesFaultsAndWritesCrashRecords)
{
    struct Case {
        void (*fn)(void*);
        const char* exception;
    } cases[] = {
        {fault_null, "!Exception(C0000005): Flags=0 Addr="},
        {fault_divide, "!Exception(C0000094): Flags=0 Addr="},
        {throw_other, "!Exception(E06D7363): Flags=1 Addr="},
    };
    for (auto& c : cases) {
        ErrLogScratch log;
        EXPECT_EQ(err_guard_call(c.fn, nullptr), 1);
        EXPECT_EQ(tls_context()->crash_count, 0u);
        auto lines = log.lines();
        size_t i = 0;
        while (i < lines.size() && lines[i].rfind(c.exception, 0) != 0) i++;
        ASSERT_LT(i + 3, lines.size()) << c.exception;
        EXPECT_EQ(lines[i + 1].rfind("$rax=", 0), 0u);
        EXPECT_NE(lines[i + 1].find(" rip="), std::string::npos);
        EXPECT_EQ(lines[i + 2].rfind("@thid=", 0), 0u);
        EXPECT_EQ(lines[i + 3], ".");
        ErrorSummary q;
        err_summary_peek(&q);
        ASSERT_EQ(q.count, 1u);
        EXPECT_EQ(q.category[0], ERRCAT_EXCEPTION);
    }
    // The access violation names the address it tried to write.
    ErrLogScratch log;
    err_guard_call(fault_null, nullptr);
    auto lines = log.lines();
    const std::string* l = find_prefix(lines, "!Exception(C0000005)");
    ASSERT_NE(l, nullptr);
    EXPECT_NE(l->find(" #0=1 #1=8"), std::string::npos) << *l;
}

TEST(ErrGuard, AbortIsCaughtAndNotLogged)
{
    ErrLogScratch log;
    EXPECT_EQ(err_guard_call(throw_abort, nullptr), 1);
    EXPECT_EQ(log.bytes(), "");
    bool ran = false;
    EXPECT_EQ(err_guard_call(returns, &ran), 0);
    EXPECT_TRUE(ran);
    // The guard works again after a fault, and nested guards catch innermost.
    int outer = err_guard([] {
        EXPECT_EQ(err_guard_call(fault_null, nullptr), 1);
        EXPECT_EQ(err_guard_call(fault_null, nullptr), 1);
    });
    EXPECT_EQ(outer, 0);
}

// Whether another thread finds the lock free (it leaves it again at once).
static bool free_for_another_thread(CRITICAL_SECTION* lock)
{
    HANDLE h = CreateThread(nullptr, 0, [](void* p) -> DWORD {
        if (!TryEnterCriticalSection((CRITICAL_SECTION*)p)) return 0;
        LeaveCriticalSection((CRITICAL_SECTION*)p);
        return 1;
    }, lock, 0, nullptr);
    DWORD taken = 0;
    if (WaitForSingleObject(h, 10000) != WAIT_OBJECT_0 || !GetExitCodeThread(h, &taken)) taken = 0;
    CloseHandle(h);
    return taken == 1;
}

static CRITICAL_SECTION guarded_lock;
static void enter_twice_then(void* then)
{
    thread_lock_enter(&guarded_lock);
    thread_lock_enter(&guarded_lock);
    ((void (*)(void*))then)(nullptr);
}

// A guard leaves what its body entered and did not leave, however the body
// ended (a fault jumps past every leave, an abort past hand-written ones),
// and nothing its callers hold.
TEST(ErrGuard, LeavesTheLocksItsBodyHeld)
{
    InitializeCriticalSection(&guarded_lock);
    CRITICAL_SECTION outer;
    InitializeCriticalSection(&outer);
    struct Case {
        void (*fn)(void*);
        const char* name;
    } cases[] = {{fault_null, "fault"}, {fault_divide, "divide"}, {throw_abort, "abort"}, {throw_other, "other"}};
    for (auto& c : cases) {
        ErrLogScratch log;
        thread_lock_enter(&outer);
        const u32 depth = tls_context()->held_count;
        EXPECT_EQ(err_guard_call(enter_twice_then, (void*)c.fn), 1) << c.name;
        EXPECT_EQ(tls_context()->held_count, depth) << c.name;
        EXPECT_TRUE(free_for_another_thread(&guarded_lock)) << c.name;
        EXPECT_FALSE(free_for_another_thread(&outer)) << c.name << ": the caller's lock stays held";
        thread_lock_leave(&outer);
        EXPECT_TRUE(free_for_another_thread(&outer)) << c.name;
        err_clear_summary();
    }
    // A body that returns keeps what it holds; locks left out of order are
    // tracked by lock, not by position.
    EXPECT_EQ(err_guard([] { thread_lock_enter(&guarded_lock); }), 0);
    EXPECT_FALSE(free_for_another_thread(&guarded_lock));
    thread_lock_enter(&outer);
    thread_lock_leave(&guarded_lock);
    EXPECT_TRUE(free_for_another_thread(&guarded_lock));
    EXPECT_EQ(tls_context()->held_count, 1u);
    thread_lock_leave(&outer);
    EXPECT_EQ(tls_context()->held_count, 0u);
    DeleteCriticalSection(&outer);
    DeleteCriticalSection(&guarded_lock);
}

TEST(ErrGuard, AtMostFourRecordsPerThread)
{
    ErrLogScratch log;
    ThreadContext* tc = tls_context();
    EXCEPTION_RECORD rec{};
    CONTEXT ctx;
    RtlCaptureContext(&ctx);
    for (u32 i = 0; i < 5; i++) {
        rec.ExceptionCode = 0xC0000001u + i;
        EXCEPTION_POINTERS p{&rec, &ctx};
        EXPECT_EQ(err_capture_exception(&p), EXCEPTION_EXECUTE_HANDLER);
    }
    EXPECT_EQ(tc->crash_count, 4u);
    EXPECT_EQ(tc->crash[3].exception.ExceptionCode, 0xC0000004u);
    EXPECT_GT(tc->crash[0].stack_count, 0u);
    exception_creanup();
    EXPECT_EQ(tc->crash_count, 0u);
    auto lines = log.lines();
    EXPECT_EQ(count_prefix(lines, "!Exception("), 4);
    EXPECT_EQ(count_prefix(lines, "!Exception(C0000005)"), 0);
}

TEST(ErrSummary, ListsEachCategoryOnceAtMostTen)
{
    ErrLogScratch log;
    lang_init(L"en");
    const int reports[] = {2, 5, 2, 2, 1, 7, 3, 4, 6, 8, 9, 10, 0, 11, 12, 13, 5};
    for (int c : reports)
        if (c) err_queue_category(c);
    ErrorSummary q;
    err_summary_peek(&q);
    ASSERT_EQ(q.count, 11u);
    const int order[] = {2, 5, 1, 7, 3, 4, 6, 8, 9, 10, 11};
    for (u32 i = 0; i < 11; i++) EXPECT_EQ(q.category[i], order[i]);
    EXPECT_EQ(q.times[0], 3u);

    static std::wstring shown_text, shown_caption;
    static int shows;
    shows = 0;
    ErrMessageBoxFn saved = err_message_box;
    err_message_box = [](HWND__*, const wchar_t* text, const wchar_t* caption, u32 type) -> int {
        shows++;
        shown_text = text;
        shown_caption = caption ? caption : L"(none)";
        EXPECT_EQ(type, (u32)(MB_ICONERROR | MB_OK));
        return IDOK;
    };
    err_show_summary(L"Title");
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(shown_caption, L"Title");
    std::wstring want = L"Errors Occurred.\n\n";
    for (u32 i = 0; i < 10; i++) {
        if (i) want += L"\n";
        want += L"- ";
        want += err_category_text(order[i]);
    }
    EXPECT_EQ(shown_text, want);
    EXPECT_NE(shown_text.find(L"- A file I/O error has occurred."), std::wstring::npos);
    EXPECT_EQ(shown_text.find(L"unknown"), std::wstring::npos); // the 11th is not listed
    // The queue was emptied: a second call shows nothing.
    err_show_summary(nullptr);
    EXPECT_EQ(shows, 1);
    err_queue_category(4);
    err_clear_summary();
    err_show_summary(nullptr);
    EXPECT_EQ(shows, 1);
    err_message_box = saved;
}

TEST(ErrSummary, PopupKeepsThreeRecordsAndCountsOn)
{
    for (int c : {1, 2, 3, 4, 5}) err_popup_category(c);
    err_popup_category(0); // ignored
    HWND popup = err_popup_handle();
    ASSERT_NE(popup, nullptr);
    u32 numbers[8];
    ASSERT_EQ(err_popup_numbers(numbers, 8), 3u);
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[0] + 2);
    u32 last = numbers[2];
    RECT r;
    GetWindowRect(popup, &r);
    EXPECT_GT(r.right - r.left, 20);
    EXPECT_GT(r.bottom - r.top, 12);
    DestroyWindow(popup);
    EXPECT_EQ(err_popup_handle(), nullptr);
    err_popup_category(6);
    ASSERT_EQ(err_popup_numbers(numbers, 8), 1u);
    EXPECT_EQ(numbers[0], last + 1);
    DestroyWindow(err_popup_handle());
}

// Frames of a page or more probe the stack before they use it, so the
// overflow strikes with the frame's own room still free. (Under Wine an
// overflow that strikes deeper inside a frame cannot even be delivered.)
// Never reached: a depth the compiler cannot see keeps the recursion a
// plain call (not a known infinite loop it may warn about or drop).
static volatile int recursion_stop = -1;

static int __attribute__((noinline)) recurse_forever(int n)
{
    volatile char pad[4096];
    pad[0] = (char)n;
    if (n == recursion_stop) return 0;
    return recurse_forever(n + 1) + pad[0];
}

static void overflow(void*)
{
    recurse_forever(0);
}

TEST(ErrGuard, StackOverflowIsCaughtTwice)
{
    // The second overflow only reaches the guard when the first one's guard
    // page was restored.
    for (int round = 0; round < 2; round++) {
        ErrLogScratch log;
        EXPECT_EQ(err_guard_call(overflow, nullptr), 1);
        auto lines = log.lines();
        EXPECT_NE(find_prefix(lines, "!Exception(C00000FD)"), nullptr) << round;
        EXPECT_EQ(find_prefix(lines, "!AppError: _resetstkoflw() failed."), nullptr);
        // The walk from deep inside the recursion keeps its first and last 128.
        const std::string* st = find_prefix(lines, "@thid=");
        ASSERT_NE(st, nullptr);
        EXPECT_NE(st->find(",...,"), std::string::npos);
    }
}

TEST(ErrCore, FaultInsideTheReporterIsLoggedAndReleasesTheLock)
{
    ErrLogScratch log;
    errcore(0, L"bad %s", (const wchar_t*)(uintptr_t)0x30);
    auto lines = log.lines();
    const std::string* l = find_prefix(lines, "!!!! errcore() failed by exception !!!!");
    ASSERT_NE(l, nullptr);
    EXPECT_NE(find_prefix(lines, "!Exception(C0000005)"), nullptr);
    EXPECT_EQ(lines.back(), ".");
    // The lock was left: another thread can report.
    HANDLE h = CreateThread(nullptr, 0, [](void*) -> DWORD { errcore(0, L"from another thread"); return 0; },
                            nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    CloseHandle(h);
    lines = log.lines();
    EXPECT_NE(find_prefix(lines, "!from another thread"), nullptr);
    tls_context()->crash_count = 0; // the record stays until written; not needed here
}

// A fault inside the reporter shows its own record, never an older one that
// waits to be written (here the thread's four slots are already full).
TEST(ErrCore, FaultInsideTheReporterShowsNoOlderRecord)
{
    ErrLogScratch log;
    ThreadContext* tc = tls_context();
    EXCEPTION_RECORD rec{};
    CONTEXT ctx;
    RtlCaptureContext(&ctx);
    for (u32 i = 0; i < ERR_CRASH_MAX; i++) {
        rec.ExceptionCode = 0xC0000001u + i;
        EXCEPTION_POINTERS p{&rec, &ctx};
        err_capture_exception(&p);
    }
    errcore(0, L"bad %s", (const wchar_t*)(uintptr_t)0x30);
    auto lines = log.lines();
    ASSERT_NE(find_prefix(lines, "!!!! errcore() failed by exception !!!!"), nullptr);
    EXPECT_EQ(count_prefix(lines, "!Exception(C000000"), 0) << log.bytes();
    tc->crash_count = 0;
}

// A function whose frame register is set off the stack before it faults.
asm(R"(
    .text
    .def damaged_frame_fault_asm; .scl 2; .type 32; .endef
    .globl damaged_frame_fault_asm
    .seh_proc damaged_frame_fault_asm
damaged_frame_fault_asm:
    pushq %rbp
    .seh_pushreg %rbp
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    .seh_endprologue
    movq $0x1000, %rbp
    movq 0, %rax
    movq %rbp, %rsp
    popq %rbp
    ret
    .seh_endproc
)");
extern "C" void damaged_frame_fault_asm();
static void damaged_frame_fault(void*) { damaged_frame_fault_asm(); }

// The child half of the damaged-frame test below: runs only when started by it.
TEST(ErrGuardChild, DamagedFrameChain)
{
    wchar_t folder[MAX_PATH];
    if (!GetEnvironmentVariableW(L"NEV_ERR_CHILD_LOG", folder, MAX_PATH)) GTEST_SKIP() << "started by the test below";
    err_exit();
    wsb_copy(proc_env.error_log_folder, PROC_PATH_MAX, folder);
    wsb_copy(proc_env.exe_base_name, PROC_PATH_MAX, L"errchild");
    wsb_copy(proc_env.start_date, 16, L"20261214");
    wsb_copy(proc_env.start_time, 16, L"101010");
    int r = err_guard_call(damaged_frame_fault, nullptr);
    errcore(0, L"after the guard: %d", r);
    err_exit();
    ASSERT_EQ(r, 1);
}

// A crash whose frame chain is damaged (the frame register points off the
// stack) is logged and the guard returns; in a child process, since the
// failure ends the process.
TEST(ErrGuard, DamagedFrameChainIsLoggedAndTheGuardReturns)
{
    ScratchDir dir;
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=ErrGuardChild.DamagedFrameChain";
    SetEnvironmentVariableW(L"NEV_ERR_CHILD_LOG", dir.path().c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(0);
    BOOL started = CreateProcessW(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"NEV_ERR_CHILD_LOG", nullptr);
    ASSERT_TRUE(started);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::vector<u8> raw = read_whole_file(dir.path() + L"\\errlog.errchild.20261214.101010.txt");
    std::string text(raw.begin(), raw.end());
    EXPECT_EQ(code, 0u) << text;
    size_t at = text.find("!Exception(C0000005)");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("$rax=", at), std::string::npos);
    EXPECT_NE(text.find("rbp=1000 ", at), std::string::npos);
    EXPECT_NE(text.find("!after the guard: 1"), std::string::npos) << text;
}

TEST(ErrSys, CodeText)
{
    lang_init(L"en");
    wchar_t buf[256];
    EXPECT_FALSE(err_code_text(2, nullptr, buf, 0));
    SetLastError(0);
    EXPECT_FALSE(err_code_text(0, nullptr, buf, 256));
    ASSERT_TRUE(err_code_text(0xE0030001u, nullptr, buf, 256));
    EXPECT_EQ(std::wstring(buf), L"Insufficient memory.");
    ASSERT_TRUE(err_code_text(2, nullptr, buf, 256));
    EXPECT_GT(wcslen(buf), 0u);
    EXPECT_EQ(wcspbrk(buf, L"\r\n"), nullptr);
    wchar_t small[5];
    ASSERT_TRUE(err_code_text(0xE0030001u, nullptr, small, 5));
    EXPECT_EQ(std::wstring(small), L"Insu");
}

TEST(ErrSummary, PopupFadesAfterItsHold)
{
    err_popup_category(ERRCAT_FILEIO);
    HWND popup = err_popup_handle();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(IsWindowVisible(popup));
    DWORD start = GetTickCount();
    DWORD gone = 0;
    while (GetTickCount() - start < 8000) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        if (!err_popup_handle()) {
            gone = GetTickCount() - start;
            break;
        }
        Sleep(5);
    }
    ASSERT_NE(gone, 0u) << "the popup never faded out";
    EXPECT_GE(gone, 2000u); // held at full opacity first
    EXPECT_FALSE(IsWindow(popup));
}
