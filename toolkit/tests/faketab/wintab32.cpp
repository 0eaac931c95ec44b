// A WinTab library for the tests: answers queries from a configuration and
// plays packets to the windows of its open contexts.
#include "toolkit/tests/faketab/faketab.h"

#include <cstring>
#include <vector>

// Answers WinTab calls from one stored configuration and feeds recorded packets to the windows
// that opened contexts. A play runs on its own thread: each packet goes into a shared ring under a
// new serial, then a WT_PACKET message carries that serial to the window, whose WTPacket call
// copies the packet out and moves the ring past it. The lock guards the contexts, ring and
// counters, which the player thread and the callers share. A test configures first, lets the
// program open its contexts, then plays and waits.
#define FAKETAB_EXPORT extern "C" __declspec(dllexport)
#define FAKETAB_MAX_OPEN 8
#define FAKETAB_QUEUE 8192

static FakeTabConfig config;
static FakeTabStats stats;
static CRITICAL_SECTION lock;

// One slot of the context table; a null handle marks it free.
struct OpenContext {
    HANDLE handle;
    HWND window;
    WinTabLogContext context;
    // Only the number WTQueueSizeGet reports: the ring holds FAKETAB_QUEUE packets whatever is set
    // here.
    int queue_size;
};
static OpenContext contexts[FAKETAB_MAX_OPEN];

struct QueuedPacket {
    UINT serial;
    HANDLE context;
    WinTabPacket packet;
};
// Packets posted and not yet taken, oldest first, as one ring for all contexts.
static QueuedPacket queue[FAKETAB_QUEUE];
// The oldest packet is at queue_head and the next free place at (queue_head + queue_count) %
// FAKETAB_QUEUE.
static u32 queue_head, queue_count;
static UINT next_serial = 1;

static HANDLE player;
// Sized by faketab_play before its thread starts, then filled by that thread, one entry per
// packet.
static std::vector<i64> post_times;

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&lock);
    return TRUE;
}

static bool fails(UINT category, UINT index)
{
    for (u32 i = 0; i < config.fail_count && i < FAKETAB_MAX_FAILS; i++)
        if (config.fails[i].category == category && config.fails[i].index == index) return true;
    return false;
}

// A null out asks only for the size, so a caller can query once to allocate and again to fetch.
// Otherwise out must have room for size bytes.
static UINT answer(void* out, const void* data, UINT size)
{
    if (out) memcpy(out, data, size);
    return size;
}

// A name as long as the configuration asks, written whole as a driver would.
static UINT answer_name(void* out, const wchar_t* name)
{
    // Sizes are in bytes with the terminator: "Puck" answers (4 + 1) * 2 = 10.
    if (!config.name_bytes) return answer(out, name, (UINT)(wcslen(name) + 1) * 2);
    static u8 long_name[65536];
    memset(long_name, 'A', sizeof long_name);
    // The long name is cut at the buffer's 65536 bytes and has no terminator, so a reader must end
    // the string itself.
    UINT n = config.name_bytes < sizeof long_name ? config.name_bytes : sizeof long_name;
    return answer(out, long_name, n);
}

FAKETAB_EXPORT UINT WINAPI WTInfoW(UINT category, UINT index, void* out)
{
    // Checked before anything else, so a configuration can make any single query look unsupported,
    // which WinTab reports as 0.
    if (fails(category, index)) return 0;
    if (category == WTI_INTERFACE) {
        if (index == IFC_SPECVERSION) return answer(out, &config.spec_version, sizeof(u16));
        if (index == IFC_NCURSORS) return answer(out, &config.cursor_count, sizeof(u32));
        if (index == IFC_NCONTEXTS) return answer(out, &config.context_count, sizeof(u32));
        return 0;
    }
    // The whole context is answered whatever the index. With context_count 2, WTI_DDCTXS and
    // WTI_DDCTXS + 1 answer as devices 0 and 1.
    if (category == WTI_DEFCONTEXT || (category >= WTI_DDCTXS && category < WTI_DDCTXS + config.context_count)) {
        WinTabLogContext c = config.default_context;
        c.device = category == WTI_DEFCONTEXT ? 0 : category - WTI_DDCTXS;
        return answer(out, &c, sizeof c);
    }
    if (category >= WTI_DEVICES && category < WTI_DEVICES + 32) {
        if (index == DVC_NAME) return answer_name(out, config.device_name);
        if (index == DVC_NPRESSURE) return answer(out, &config.pressure, sizeof config.pressure);
        if (index == DVC_ORIENTATION) return answer(out, config.orientation, sizeof config.orientation);
        return 0;
    }
    // Bounded by the array and not by cursor_count, so a cursor past the count still answers from
    // its own entry.
    if (category >= WTI_CURSORS && category < WTI_CURSORS + FAKETAB_MAX_CURSORS) {
        const FakeTabCursor& c = config.cursors[category - WTI_CURSORS];
        u8 map[32];
        // Identity map: physical button i is logical button i. Only the system button map varies
        // by cursor.
        for (int i = 0; i < 32; i++) map[i] = (u8)i;
        switch (index) {
        case CSR_NAME: return answer_name(out, c.name);
        case CSR_CAPABILITIES: return answer(out, &c.capabilities, sizeof(u32));
        case CSR_BUTTONS: return answer(out, &c.buttons, 1);
        case CSR_BUTTONMAP: return answer(out, map, sizeof map);
        case CSR_SYSBTNMAP: return answer(out, c.system_buttons, sizeof c.system_buttons);
        }
    }
    return 0;
}

// Takes the first free slot and returns null when all are in use. The context is copied, so later
// changes to the caller's struct have no effect here.
FAKETAB_EXPORT HANDLE WINAPI WTOpenW(HWND window, WinTabLogContext* context, BOOL enable)
{
    EnterCriticalSection(&lock);
    HANDLE h = nullptr;
    for (u32 i = 0; i < FAKETAB_MAX_OPEN; i++) {
        if (contexts[i].handle) continue;
        // Derived from the slot and never zero, so a slot that is closed and opened again gives
        // the same handle.
        contexts[i].handle = (HANDLE)(uintptr_t)(0x7100 + i);
        contexts[i].window = window;
        contexts[i].context = *context;
        contexts[i].queue_size = 8;
        h = contexts[i].handle;
        stats.opened++;
        stats.open_contexts++;
        stats.options = context->options;
        stats.packet_items = context->pkt_data;
        break;
    }
    LeaveCriticalSection(&lock);
    return h;
}

// Call with the lock held, and use the result only while it is held: it points into the table. The
// c.handle test keeps a null h from matching a free slot.
static OpenContext* find(HANDLE h)
{
    for (auto& c : contexts)
        if (c.handle && c.handle == h) return &c;
    return nullptr;
}

FAKETAB_EXPORT BOOL WINAPI WTClose(HANDLE h)
{
    EnterCriticalSection(&lock);
    OpenContext* c = find(h);
    if (c) {
        *c = {};
        stats.open_contexts--;
    }
    LeaveCriticalSection(&lock);
    return c != nullptr;
}

FAKETAB_EXPORT BOOL WINAPI WTGetW(HANDLE h, WinTabLogContext* out)
{
    EnterCriticalSection(&lock);
    OpenContext* c = find(h);
    if (c) *out = c->context;
    LeaveCriticalSection(&lock);
    return c != nullptr;
}

// Takes the packet of the serial and drops every older one of its context.
FAKETAB_EXPORT BOOL WINAPI WTPacket(HANDLE h, UINT serial, void* out)
{
    EnterCriticalSection(&lock);
    BOOL found = FALSE;
    for (u32 i = 0; i < queue_count; i++) {
        // Indexes count from the oldest packet. With serials 5, 6, 7 queued, taking 6 finds i = 1,
        // moves the head by two and leaves only 7.
        QueuedPacket& q = queue[(queue_head + i) % FAKETAB_QUEUE];
        if (q.context != h || q.serial != serial) continue;
        memcpy(out, &q.packet, sizeof q.packet);
        found = TRUE;
        stats.fetched++;
        // Everything before it goes too (the queue is in posting order).
        queue_head = (queue_head + i + 1) % FAKETAB_QUEUE;
        queue_count -= i + 1;
        break;
    }
    LeaveCriticalSection(&lock);
    return found;
}

FAKETAB_EXPORT BOOL WINAPI WTEnable(HANDLE, BOOL) { return TRUE; }
FAKETAB_EXPORT BOOL WINAPI WTOverlap(HANDLE, BOOL) { return TRUE; }

FAKETAB_EXPORT int WINAPI WTQueueSizeGet(HANDLE h)
{
    EnterCriticalSection(&lock);
    OpenContext* c = find(h);
    int n = c ? c->queue_size : 0;
    LeaveCriticalSection(&lock);
    return n;
}

FAKETAB_EXPORT BOOL WINAPI WTQueueSizeSet(HANDLE h, int n)
{
    EnterCriticalSection(&lock);
    OpenContext* c = find(h);
    // A refused size leaves the earlier one in place, which lets a test make a caller try smaller
    // sizes.
    BOOL ok = c && n >= 1 && n <= config.largest_queue;
    if (ok) {
        c->queue_size = n;
        stats.queue_size = n;
    }
    LeaveCriticalSection(&lock);
    return ok;
}

// --- the test side -------------------------------------------------------

FAKETAB_EXPORT void faketab_configure(const FakeTabConfig* c)
{
    EnterCriticalSection(&lock);
    config = *c;
    stats = {};
    // Empties the ring but lets next_serial run on, so a WT_PACKET message still waiting from
    // before cannot match a packet queued later.
    queue_head = queue_count = 0;
    LeaveCriticalSection(&lock);
}

FAKETAB_EXPORT void faketab_stats(FakeTabStats* out)
{
    EnterCriticalSection(&lock);
    *out = stats;
    LeaveCriticalSection(&lock);
}

static i64 now_ticks()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

static void post_packet(u32 context, const WinTabPacket& p, u32 k)
{
    EnterCriticalSection(&lock);
    OpenContext* c = context < FAKETAB_MAX_OPEN && contexts[context].handle ? &contexts[context] : nullptr;
    // Without an open context the message goes to the first slot's window, under a handle outside
    // the range WTOpenW gives out.
    HWND window = c ? c->window : contexts[0].window;
    HANDLE handle = c ? c->handle : (HANDLE)(uintptr_t)0x7EEE;
    // A full ring gives up its oldest packet to make room, and the loss is counted.
    if (queue_count == FAKETAB_QUEUE) {
        queue_head = (queue_head + 1) % FAKETAB_QUEUE;
        queue_count--;
        stats.lost++;
    }
    UINT serial = next_serial++;
    queue[(queue_head + queue_count) % FAKETAB_QUEUE] = {serial, handle, p};
    queue_count++;
    stats.posted++;
    if (k < post_times.size()) post_times[k] = now_ticks();
    LeaveCriticalSection(&lock);
    // Sent after the packet is in the ring, so a window that reacts at once finds its serial
    // there.
    PostMessageW(window, WT_PACKET, serial, (LPARAM)handle);
}

struct Play {
    std::vector<WinTabPacket> packets;
    u32 interval_us;
    u32 context;
};

static DWORD WINAPI play_thread(void* arg)
{
    Play* play = (Play*)arg;
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    i64 start = now_ticks();
    for (u32 k = 0; k < play->packets.size(); k++) {
        // Measured from the start and not from the previous packet, so delays do not add up. At
        // 10,000,000 ticks a second and 5000 us apart, packet 3 is due 150,000 ticks (15 ms) after
        // the start. An interval of 0 makes every packet due at once.
        i64 due = start + (i64)k * play->interval_us * f.QuadPart / 1000000;
        for (i64 t = now_ticks(); t < due; t = now_ticks()) {
            // Sleep(1) may overrun, so it is used only with 2 ms or more left; the rest is spent
            // yielding to keep the timing close.
            if ((due - t) * 1000 / f.QuadPart >= 2) Sleep(1);
            else SwitchToThread();
        }
        post_packet(play->context, play->packets[k], k);
    }
    // The thread owns the Play that faketab_play allocated.
    delete play;
    return 0;
}

// Does nothing when no play was started or it was already waited for. Must not be called with the
// lock held, as the player needs it for each packet.
FAKETAB_EXPORT void faketab_wait()
{
    if (!player) return;
    WaitForSingleObject(player, INFINITE);
    CloseHandle(player);
    player = nullptr;
}

FAKETAB_EXPORT void faketab_play(const WinTabPacket* packets, u32 count, u32 interval_us, u32 context)
{
    // The previous play has to end first: its thread still writes post_times, which is resized
    // below.
    faketab_wait();
    // Copies the packets, since the caller may free its array as soon as this returns.
    Play* play = new Play{std::vector<WinTabPacket>(packets, packets + count), interval_us, context};
    post_times.assign(count, 0);
    player = CreateThread(nullptr, 0, play_thread, play, 0, nullptr);
}

// Gives 0 for an index past the last play and for a packet not yet posted.
FAKETAB_EXPORT i64 faketab_post_time(u32 k) { return k < post_times.size() ? post_times[k] : 0; }

FAKETAB_EXPORT void faketab_proximity(u32 context, u32 enter)
{
    EnterCriticalSection(&lock);
    HWND window = context < FAKETAB_MAX_OPEN ? contexts[context].window : nullptr;
    HANDLE handle = context < FAKETAB_MAX_OPEN ? contexts[context].handle : nullptr;
    LeaveCriticalSection(&lock);
    // The low word tells entering from leaving. A closed slot has no window, so nothing is sent
    // for it.
    if (window) PostMessageW(window, WT_PROXIMITY, (WPARAM)handle, MAKELPARAM(enter ? 1 : 0, 1));
}
