// Keeps a Wine desktop open for as long as its server runs (scripts/lib.sh,
// nev_desktop_hold, starts one on every display the tests use).
//
// Wine closes a desktop one second after the last program on it has ended:
// the server takes its name away and tells its window process (explorer) to
// quit, and the next program opens a new desktop of that name and starts a
// new explorer. A program that opens the desktop just before that second
// runs out and joins it just after (two server calls apart, far apart on a
// loaded machine) is left on the closing desktop: its desktop window has no
// window process, no display driver loads, and every window it makes fails
// ("The explorer process failed to start"). A program that stays on the
// desktop keeps that second from ever starting.
//
// It holds with two threads. The server starts that second when the users
// left on the desktop are as many as the window process has threads, and an
// ending thread of the window process is counted out as a user before it is
// counted out of its process: while one thread of any other program is on
// the desktop, such an ending thread alone would start it.
//
// Prints "desktop-hold: ready" once the desktop has its window process, then
// waits until the server ends it; exit status 1 when the window process did
// not come up.
#include <windows.h>

#include <cstdio>

int main()
{
    // The first call on a desktop starts its window process and waits (ten
    // seconds at most) for it to be ready.
    HWND desktop = GetDesktopWindow();
    DWORD owner = 0;
    if (desktop) GetWindowThreadProcessId(desktop, &owner);
    if (!owner) {
        std::fprintf(stderr, "desktop-hold: the desktop has no window process\n");
        return 1;
    }
    // A thread made now is on the desktop from its start, as the first one.
    HANDLE second = CreateThread(nullptr, 0, [](void*) -> DWORD { Sleep(INFINITE); return 0; }, nullptr, 0, nullptr);
    if (!second) {
        std::fprintf(stderr, "desktop-hold: no second thread (error %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    std::printf("desktop-hold: ready\n");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
