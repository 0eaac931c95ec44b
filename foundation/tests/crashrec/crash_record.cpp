// Linked into every test executable: a fault, an undefined-behaviour trap or
// any other unhandled exception prints a crash record on stderr before the
// process ends: the exception, the running test and the return addresses as
// offsets into the executable. The build's wine-exec turns the offsets into
// function names and source lines.
#include <gtest/gtest.h>

#include <windows.h>
#include <cstdio>

namespace {

// What foundation/delayload.cpp raises; its one parameter is the name of
// the library or of the function.
constexpr DWORD LATE_LIBRARY_MISSING = 0xC06D007E, LATE_FUNCTION_MISSING = 0xC06D007F;

const char* crash_kind(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation (guard page, overrun or use after free)";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction (an undefined-behaviour check trapped)";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case STATUS_STACK_BUFFER_OVERRUN: return "stack buffer overrun (stack protector)";
    case LATE_LIBRARY_MISSING: return "a library loaded at its first call was not found";
    case LATE_FUNCTION_MISSING: return "a function of a library loaded at its first call was not found";
    default: return "exception";
    }
}

LPTOP_LEVEL_EXCEPTION_FILTER g_previous;

LONG WINAPI crash_record_filter(EXCEPTION_POINTERS* ep)
{
    static volatile LONG once;
    if (InterlockedExchange(&once, 1) == 0) {
        const EXCEPTION_RECORD* er = ep->ExceptionRecord;
        unsigned long long base = (unsigned long long)GetModuleHandleW(nullptr);
        const ::testing::TestInfo* ti = ::testing::UnitTest::GetInstance()->current_test_info();
        fflush(stdout);
        fprintf(stderr, "nev-crash: exception 0x%08lX, %s, at %p", (unsigned long)er->ExceptionCode,
                crash_kind(er->ExceptionCode), er->ExceptionAddress);
        if (er->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && er->NumberParameters >= 2)
            fprintf(stderr, " (%s %p)", er->ExceptionInformation[0] == 1 ? "writing" : "reading",
                    (void*)er->ExceptionInformation[1]);
        if ((er->ExceptionCode == LATE_LIBRARY_MISSING || er->ExceptionCode == LATE_FUNCTION_MISSING) &&
            er->NumberParameters >= 1)
            fprintf(stderr, " (%s)", (const char*)er->ExceptionInformation[0]);
        fprintf(stderr, "\nnev-crash: in test %s.%s\n", ti ? ti->test_suite_name() : "(none)", ti ? ti->name() : "");
        // The registers tell which of the checks that share one trap fired.
        const CONTEXT& r = *ep->ContextRecord;
        fprintf(stderr,
                "nev-crash: rax=%016llx rbx=%016llx rcx=%016llx rdx=%016llx rsi=%016llx rdi=%016llx\n"
                "nev-crash: rbp=%016llx rsp=%016llx r8=%016llx r9=%016llx r10=%016llx r11=%016llx\n"
                "nev-crash: r12=%016llx r13=%016llx r14=%016llx r15=%016llx eflags=%08lx\n",
                r.Rax, r.Rbx, r.Rcx, r.Rdx, r.Rsi, r.Rdi, r.Rbp, r.Rsp, r.R8, r.R9, r.R10, r.R11, r.R12, r.R13, r.R14,
                r.R15, (unsigned long)r.EFlags);
        // Walk the stack through the unwind tables.
        CONTEXT ctx = *ep->ContextRecord;
        for (int depth = 0; depth < 24 && ctx.Rip; depth++) {
            unsigned long long image = 0;
            if (ctx.Rip >= base && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                          (LPCWSTR)ctx.Rip, (HMODULE*)&image) &&
                image == base)
                fprintf(stderr, "nev-crash: frame %d rva=0x%llx\n", depth, (unsigned long long)(ctx.Rip - base));
            else
                fprintf(stderr, "nev-crash: frame %d %p (outside the executable)\n", depth, (void*)ctx.Rip);
            DWORD64 fbase = 0;
            RUNTIME_FUNCTION* fn = RtlLookupFunctionEntry(ctx.Rip, &fbase, nullptr);
            if (!fn) {
                // A leaf function: the return address is on top of the stack.
                ctx.Rip = *(DWORD64*)ctx.Rsp;
                ctx.Rsp += 8;
            } else {
                void* handler_data = nullptr;
                DWORD64 frame = 0;
                RtlVirtualUnwind(UNW_FLAG_NHANDLER, fbase, ctx.Rip, fn, &ctx, &handler_data, &frame, nullptr);
            }
        }
        fflush(stderr);
    }
    return g_previous ? g_previous(ep) : EXCEPTION_CONTINUE_SEARCH;
}

struct CrashRecordInstall {
    CrashRecordInstall() { g_previous = SetUnhandledExceptionFilter(crash_record_filter); }
} g_install;

} // namespace
