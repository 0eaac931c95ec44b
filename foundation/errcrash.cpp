// Crash records: the guard of every top level, exception capture, the x64
// stack walk and the writing of captured records into the error log.
//
// g++ has no __try/__except. A guard sets a jump buffer in the thread's
// context and calls its body inside try/catch for C++ exceptions (the abort
// among them). Hardware exceptions are not seen by C++ handlers; they reach
// the unhandled-exception filter, which captures the record and jumps back to
// the innermost guard of the thread. As with a structured-exception handler,
// the abandoned frames are not unwound.
#include "foundation/err.h"

#include "foundation/thread.h"

#include <windows.h>
#include <malloc.h>

extern u64 err_image_base, err_image_end;

struct ErrGuardFrame {
    void* jump[5];
    ErrGuardFrame* prev;
    u32 held_locks; // the thread's tracked locks when the guard was set
};

static LPTOP_LEVEL_EXCEPTION_FILTER err_previous_filter;
static volatile LONG err_filter_installed;

static void __attribute__((noinline, noreturn)) err_guard_jump(ErrGuardFrame* g)
{
    __builtin_longjmp(g->jump, 1);
}

// Calls fn(arg) with the stack pointer at stack_top, returning on the old stack.
extern "C" void err_call_on_stack(void (*fn)(void*), void* arg, void* stack_top);
asm(R"(
    .text
    .globl err_call_on_stack
    .def err_call_on_stack; .scl 2; .type 32; .endef
    .seh_proc err_call_on_stack
err_call_on_stack:
    pushq %rbp
    .seh_pushreg %rbp
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    .seh_endprologue
    movq %r8, %rsp
    subq $32, %rsp
    movq %rcx, %rax
    movq %rdx, %rcx
    call *%rax
    movq %rbp, %rsp
    popq %rbp
    ret
    .seh_endproc
)");

// After a stack overflow the filter has only a few hundred bytes left, too
// few for the capture's walk: the capture runs on this stack instead. One
// overflow at a time may use it; another one meanwhile is not recorded.
alignas(16) static u8 err_spare_stack[64 * 1024];
static volatile LONG err_spare_stack_busy;

static void err_capture_thunk(void* pointers)
{
    tls_context()->capturing = 2;
    err_capture_exception((EXCEPTION_POINTERS*)pointers);
}

static LONG WINAPI err_unhandled_filter(EXCEPTION_POINTERS* pointers)
{
    ThreadContext* tc = tls_context();
    ErrGuardFrame* g = tc->guard;
    if (!g) return err_previous_filter ? err_previous_filter(pointers) : EXCEPTION_CONTINUE_SEARCH;
    if (tc->capturing) {
        // A fault inside the capture (a stack too damaged to walk): the
        // record, counted before its walk, stays without its stack.
        if (tc->capturing == 2) InterlockedExchange(&err_spare_stack_busy, 0);
        tc->capturing = 0;
    } else if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
        err_capture_exception(pointers);
    } else if (InterlockedExchange(&err_spare_stack_busy, 1) == 0) {
        err_call_on_stack(err_capture_thunk, pointers, err_spare_stack + sizeof err_spare_stack);
        InterlockedExchange(&err_spare_stack_busy, 0);
    }
    tc->guard = g->prev;
    err_guard_jump(g);
}

static bool err_frame_chain_damaged(const CONTEXT* context);

// Taken first, before the system's search through the frames' handlers: a
// stack overflow, before that search eats what little stack is left; and a
// hardware fault whose frame chain cannot be unwound, which that search
// cannot get through (some systems fault inside it again and again).
static LONG WINAPI err_overflow_handler(EXCEPTION_POINTERS* pointers)
{
    u32 code = pointers->ExceptionRecord->ExceptionCode;
    bool hardware = (code & 0xF0000000u) == 0xC0000000u;
    if (!hardware) return EXCEPTION_CONTINUE_SEARCH;
    ThreadContext* tc = tls_context();
    if (!tc->guard) return EXCEPTION_CONTINUE_SEARCH;
    if (code != EXCEPTION_STACK_OVERFLOW && (tc->capturing || !err_frame_chain_damaged(pointers->ContextRecord)))
        return EXCEPTION_CONTINUE_SEARCH;
    return err_unhandled_filter(pointers);
}

void err_guard_install()
{
    if (InterlockedCompareExchange(&err_filter_installed, 1, 0) == 0) {
        err_previous_filter = SetUnhandledExceptionFilter(err_unhandled_filter);
        AddVectoredExceptionHandler(1, err_overflow_handler);
    }
}

// Records an escaping C++ exception (not an abort) as a crash record whose
// context is the catching guard's.
static void err_capture_cxx()
{
    EXCEPTION_RECORD record{};
    record.ExceptionCode = ERR_CXX_EXCEPTION_CODE;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    CONTEXT context; // 16-byte aligned by its declaration
    RtlCaptureContext(&context);
    record.ExceptionAddress = (void*)context.Rip;
    EXCEPTION_POINTERS p{&record, &context};
    err_capture_exception(&p);
}

// 0 when fn returned, 1 for a captured hardware exception, 2 for an abort,
// 3 for another C++ exception.
int __attribute__((noinline)) err_guard_try(void (*fn)(void*), void* arg)
{
    err_guard_install();
    ErrGuardFrame g;
    g.prev = tls_context()->guard;
    g.held_locks = tls_context()->held_count;
    if (__builtin_setjmp(g.jump)) {
        // The filter restored the outer guard. Nothing of the body unwound:
        // the locks it entered are left here, or the threads waiting on
        // them (the interface's next paint) would hang on a dead holder.
        thread_locks_release_to(((volatile ErrGuardFrame&)g).held_locks);
        return 1;
    }
    tls_context()->guard = &g;
    int result = 0;
    try {
        fn(arg);
    } catch (ErrAbort&) {
        result = 2;
    } catch (...) {
        err_capture_cxx();
        result = 3;
    }
    tls_context()->guard = g.prev;
    // A lock entered and left by hand is still held when an abort passed
    // between the two.
    if (result != 0) thread_locks_release_to(g.held_locks);
    return result;
}

int err_guard_call(void (*fn)(void*), void* arg)
{
    int r = err_guard_try(fn, arg);
    if (r == 0) return 0;
    exception_creanup();
    return 1;
}

static u32 err_stack_walk_in(CONTEXT& ctx, u64* addresses, u32 maximum, u32 skip, bool own_module_only,
                             bool* damaged = nullptr);

long err_capture_exception(EXCEPTION_POINTERS* pointers)
{
    ThreadContext* tc = tls_context();
    if (tc->crash_count >= ERR_CRASH_MAX) return EXCEPTION_EXECUTE_HANDLER;
    CrashRecord* r = &tc->crash[tc->crash_count];
    r->exception = *pointers->ExceptionRecord;
    r->context = *pointers->ContextRecord;
    r->stack_count = 0;
    // Counted before the walk: a fault inside the walk leaves the record
    // without its stack instead of capturing again.
    tc->crash_count++;
    if (!tc->capturing) tc->capturing = 1;
    // Kept off the stack, which may be nearly exhausted.
    tc->walk_context = *pointers->ContextRecord;
    u32 n = err_stack_walk_in(tc->walk_context, r->stack, 0xFFFFFFFFu, 0, false);
    r->stack_count = n;
    tc->capturing = 0;
    return EXCEPTION_EXECUTE_HANDLER;
}

static void err_stack_store(u64* addresses, u32 k, u64 address)
{
    addresses[k < ERR_STACK_HEAD ? k : ERR_STACK_HEAD + k % ERR_STACK_HEAD] = address;
}

// A function that addresses its frame through a frame register, past its
// prologue, is unwound from that register: it must point into the stack.
static bool err_frame_on_stack(const CONTEXT& ctx, u64 image_base, const RUNTIME_FUNCTION* entry, u64 ip, u64 low,
                               u64 high)
{
    const u8* info = (const u8*)(image_base + entry->UnwindData);
    u32 frame_register = info[3] & 15, frame_offset = info[3] >> 4;
    if (!frame_register || ip - image_base - entry->BeginAddress < info[1]) return true;
    // Rax .. R15 lie in this order in the record.
    u64 frame = (&ctx.Rax)[frame_register] - 16 * frame_offset;
    return frame >= low && frame < high;
}

// Unwinds ctx in place; damaged (when given) tells whether the walk ended on
// a frame it could not unwind.
static u32 err_stack_walk_in(CONTEXT& ctx, u64* addresses, u32 maximum, u32 skip, bool own_module_only, bool* damaged)
{
    if (damaged) *damaged = false;
    // The system header's TEB read trips a bounds warning of the compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    NT_TIB* tib = (NT_TIB*)NtCurrentTeb();
#pragma GCC diagnostic pop
    u64 low = (u64)tib->StackLimit, high = (u64)tib->StackBase;
    u64 top = (u64)tls_context()->stack_top;
    if (!top || top > high) top = high;
    u32 count = 0;
    // Every step reads only the thread's stack and moves up it: a damaged
    // frame chain ends the walk (with a 0 entry) instead of faulting or looping.
    for (u32 j = 0; j < 0x10000; j++) {
        u64 ip = ctx.Rip;
        if (ip == 0) break;
        DWORD64 image_base = 0;
        PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(ip, &image_base, nullptr);
        if (j >= skip && (!own_module_only || (ip >= err_image_base && ip < err_image_end))) {
            err_stack_store(addresses, count, ip);
            count++;
        }
        if (count >= maximum) break;
        u64 sp = ctx.Rsp;
        bool sound = sp >= low && sp + 8 <= high && !(sp & 7) && (!entry || err_frame_on_stack(ctx, image_base, entry, ip, low, high));
        if (sound) {
            if (entry) {
                void* handler_data;
                DWORD64 establisher;
                RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, ip, entry, &ctx, &handler_data, &establisher, nullptr);
            } else {
                ctx.Rip = *(u64*)sp;
                ctx.Rsp = sp + 8;
            }
            sound = ctx.Rsp > sp;
        }
        if (!sound) {
            if (damaged) *damaged = true;
            if (j + 1 >= skip) {
                err_stack_store(addresses, count, 0);
                count++;
            }
            break;
        }
        if (ctx.Rsp >= top) break;
    }
    return count;
}

static bool err_frame_chain_damaged(const CONTEXT* context)
{
    CONTEXT ctx = *context;
    u64 addresses[ERR_STACK_MAX];
    bool damaged = false;
    err_stack_walk_in(ctx, addresses, 0xFFFFFFFFu, 0, false, &damaged);
    return damaged;
}

u32 err_stack_walk(const CONTEXT* start, u64* addresses, u32 maximum, u32 skip, bool own_module_only)
{
    CONTEXT ctx = *start;
    return err_stack_walk_in(ctx, addresses, maximum, skip, own_module_only);
}

void err_log_exception(u32 number)
{
    if (number >= ERR_CRASH_MAX) return;
    const CrashRecord* r = &tls_context()->crash[number];
    const EXCEPTION_RECORD& e = r->exception;
    err_log_printf(L"!Exception(%X): Flags=%X Addr=%I64X", e.ExceptionCode, e.ExceptionFlags,
                   (u64)e.ExceptionAddress);
    u32 n = e.NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS ? e.NumberParameters : EXCEPTION_MAXIMUM_PARAMETERS;
    for (u32 i = 0; i < n; i++) err_log_printf(L" #%d=%I64X", (int)i, (u64)e.ExceptionInformation[i]);
    err_log_write(L"\n", -1);
    const CONTEXT& c = r->context;
    err_log_printf(L"$rax=%I64X rcx=%I64X rdx=%I64X rbx=%I64X rsp=%I64X rbp=%I64X rsi=%I64X rdi=%I64X", c.Rax, c.Rcx,
                   c.Rdx, c.Rbx, c.Rsp, c.Rbp, c.Rsi, c.Rdi);
    err_log_printf(L" r08=%I64X r09=%I64X r10=%I64X r11=%I64X r12=%I64X r13=%I64X r14=%I64X r15=%I64X", c.R8, c.R9,
                   c.R10, c.R11, c.R12, c.R13, c.R14, c.R15);
    err_log_printf(L" rip=%I64X eflags=%X\n", c.Rip, (u32)c.EFlags);
}

static void err_creanup_body(void*)
{
    ThreadContext* tc = tls_context();
    for (u32 i = 0; i < tc->crash_count && i < ERR_CRASH_MAX; i++) {
        const CrashRecord* r = &tc->crash[i];
        u32 code = r->exception.ExceptionCode;
        if (code == ERR_ABORT_CODE) continue;
        err_queue_category(ERRCAT_EXCEPTION);
        err_system_report(true);
        err_log_exception(i);
        err_log_stack(r->stack, r->stack_count);
        err_log_write(L".\n", -1);
        if (code == EXCEPTION_STACK_OVERFLOW && _resetstkoflw() == 0) {
            SYSTEMTIME t;
            GetLocalTime(&t);
            err_log_printf(L"-%02d-%02d-%02d %02d:%02d:%02d.%03d\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                           t.wSecond, t.wMilliseconds);
            err_log_write(L"!AppError: _resetstkoflw() failed.\n", -1);
            err_log_write(L".\n", -1);
        }
        err_log_flush();
    }
}

void exception_creanup()
{
    err_lock();
    ThreadContext* tc = tls_context();
    u32 before = tc->crash_count;
    if (err_guard_try(err_creanup_body, nullptr) != 0) {
        err_log_write(L"!!!! exception_creanup() failed by exception !!!!\n", -1);
        if (tc->crash_count > before) err_log_exception(tc->crash_count - 1);
        err_log_write(L".\n", -1);
        err_log_flush();
    }
    tc->crash_count = 0;
    err_unlock();
}
