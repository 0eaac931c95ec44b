// The stack protector's guard and its failure call for every program that
// links test code (which is compiled with -fstack-protector-strong in both
// configurations). Defined here, they keep the compiler's support library
// out of the link: its guard set-up asks for a cryptographic provider at
// start, which under Wine loads rsaenh and crypt32 and cost some 30 ms of
// CPU per test process, a tenth of a two-core test run. The guard only has
// to catch a frame overwritten by mistake; a random value from the system
// (RtlGenRandom, a call within advapi32, which every test program loads
// anyway) serves as well.
#include <windows.h>

#include <cstdint>

extern "C" {

BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length); // RtlGenRandom

// A fixed value until the set-up below replaces it with a random one.
uintptr_t __stack_chk_guard = (uintptr_t)0x5f3a9c1e7d24b86bull;

// A frame was overwritten: said on the error output without the C library
// (whose state may be what was overwritten), then a hardware fault, which
// the crash handler records with the frames that led here.
[[noreturn]] __attribute__((no_stack_protector)) void __stack_chk_fail(void)
{
    static const char text[] = "*** stack smashing detected ***\r\n";
    DWORD put = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &put, nullptr);
    __builtin_trap();
}

} // extern "C"

namespace {

// Runs among the first static initialisers. No frame is instrumented across
// the change of value: the start-up code that calls the initialisers is not
// compiled with the protector, every initialiser before this one has
// returned, and this function carries no check of its own.
__attribute__((constructor(101), no_stack_protector)) void stack_guard_seed()
{
    uintptr_t seed = 0;
    if (SystemFunction036(&seed, sizeof seed) && seed) __stack_chk_guard = seed;
}

} // namespace
