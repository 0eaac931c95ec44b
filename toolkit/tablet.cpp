// WinTab pen input: loading the library, opening contexts, packets turned
// into pen samples, the sample ring, and starting and stopping a window's input
// in direct and tablet-thread mode. The tablet thread itself is in
// tabletthread.cpp.
#include "toolkit/tablet.h"

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "foundation/sys.h"
#include "toolkit/tabletint.h"
#include "toolkit/wininfo.h"

#include <cmath>

// Finds WinTab at run time, opens pen contexts on a window and turns driver packets into pen
// samples in screen pixels. tablet_init fills the function table the rest calls through, so it
// comes before tablet_start, and tablet_stop comes before tablet_term. In direct mode
// tablet_handle_message converts a packet as its message arrives; in thread mode another thread
// converts it, stores it in a locked ring and posts its sequence number, which
// tablet_handle_message exchanges for the sample. The settings shared with that thread travel as
// single atomic words, while the minimum-pressure doubles stay with the user-interface thread.
TabletApi tablet_api;
TabletInputFns tablet_input = {SendInput, GetCursorPos, GetAsyncKeyState};
// Speed 100 %, relative mode off, no minimum pressure until the shell sets them.
TabletModule tablet_module = {.relative_word = 100u << 16, .min_factor = 1};

static constexpr double tablet_pi = 3.14159265358979323846;

// The ring entry: a sample without its source byte and reserved doubles.
struct TabletRingEntry {
    u32 sequence;
    u32 reserved;
    u8 cursor;
    u8 buttons;
    u8 reserved_bytes[6];
    double x, y, pressure, azimuth, altitude;
};
// Must stay a power of two: a slot is found with sequence & (size - 1), so sequence 4097 lands in
// slot 1. A power of two also divides 2^32, which keeps the slots in step when the 32-bit counter
// wraps.
#define TABLET_RING_SIZE 4096u

// Null means there is no ring, and then the lock does not exist either; the ring functions test
// this pointer before they enter the lock.
static TabletRingEntry* tablet_ring;
static CRITICAL_SECTION tablet_ring_lock;
// Number of the next sample; read and advanced under the lock.
static u32 tablet_ring_write;
static HMODULE tablet_library;
static bool tablet_init_done;

// The windows with WinTab input and their states (user-interface thread).
static struct {
    // Null marks a free slot, so a null window must not be searched for as if it were in use.
    HWND window;
    TabletState* state;
} tablet_states[8];

// ---------------------------------------------------------------------------
// Queries

bool tablet_query(UINT category, UINT index, void* out, u32 size)
{
    // The table is empty before tablet_init and after tablet_unload, so queries simply fail then.
    if (!tablet_api.info) return false;
    // Ask for the size first: a driver writes as much as it holds.
    UINT need = tablet_api.info(category, index, nullptr);
    // A size of 0 means the driver does not know the item. A larger answer is refused before
    // anything is written, but a shorter one is accepted and leaves the tail of out as it was, so
    // callers clear out first.
    if (need == 0 || need > size) return false;
    return tablet_api.info(category, index, out) != 0;
}

bool tablet_query_name(UINT category, UINT index, wchar_t* out, u32 count)
{
    out[0] = 0;
    if (!tablet_query(category, index, out, count * sizeof(wchar_t))) {
        // The failing call may have written part of a text, so it is cleared a second time.
        out[0] = 0;
        return false;
    }
    // A name that fills the buffer may arrive without its terminator; the last character is given
    // up for one.
    out[count - 1] = 0;
    return true;
}

// A missing key, section or file reads as "no". Just y and yes, in either case, switch the flag
// on; 1 or true do not.
static bool tablet_ini_flag(const wchar_t* key)
{
    wchar_t value[16] = {};
    GetPrivateProfileStringW(L"PenTablet", key, L"no", value, NEV_COUNTOF(value), proc_env.program_ini);
    return _wcsicmp(value, L"y") == 0 || _wcsicmp(value, L"yes") == 0;
}

// ---------------------------------------------------------------------------
// Loading

static void tablet_unload()
{
    if (tablet_library) FreeLibrary(tablet_library);
    tablet_library = nullptr;
    // The pointers lead into the library just released, so they go with it. With the table empty,
    // tablet_close_contexts still frees its records but can no longer call WTClose, so contexts
    // have to be closed before this.
    tablet_api = {};
    tablet_module.present = false;
}

// 0, or -1 when a required entry point is missing; WinTab stays absent
// without the library or when its device is the system's own pen service.
static int tablet_load_wintab()
{
    HMODULE lib = LoadLibraryW(L"wintab32.dll");
    if (!lib) return 0;
    // Stored at once so that tablet_unload can release the library on the early returns below.
    tablet_library = lib;
    // Collected locally and published in one go after the check, so a library lacking a required
    // call never shows up in tablet_api.
    TabletApi api = {};
    api.info = (TabletInfoFn)(void*)GetProcAddress(lib, "WTInfoW");
    api.open = (TabletOpenFn)(void*)GetProcAddress(lib, "WTOpenW");
    api.close = (TabletCloseFn)(void*)GetProcAddress(lib, "WTClose");
    api.get = (TabletGetFn)(void*)GetProcAddress(lib, "WTGetW");
    api.packet = (TabletPacketFn)(void*)GetProcAddress(lib, "WTPacket");
    api.enable = (TabletEnableFn)(void*)GetProcAddress(lib, "WTEnable");
    api.overlap = (TabletOverlapFn)(void*)GetProcAddress(lib, "WTOverlap");
    if (!api.info || !api.open || !api.close || !api.get || !api.packet || !api.enable || !api.overlap) {
        err_sys(0);
        tablet_unload();
        return -1;
    }
    // Optional calls: tablet_open_context leaves the driver's queue size alone when the setter is
    // null.
    api.queue_size_get = (TabletQueueSizeGetFn)(void*)GetProcAddress(lib, "WTQueueSizeGet");
    api.queue_size_set = (TabletQueueSizeSetFn)(void*)GetProcAddress(lib, "WTQueueSizeSet");
    // Has to happen before the queries below, because tablet_query calls through tablet_api.
    tablet_api = api;
    wchar_t name[256];
    // A library that names no device has no tablet behind it (a driver left
    // installed without its tablet, or a system's stand-in library): WinTab
    // is absent, as without the library, and nothing is reported.
    const bool named = api.info(WTI_DEVICES, DVC_NAME, nullptr) != 0;
    // A name longer than the buffer leaves the text empty, yet the device still counts, because
    // named asked just for the size.
    tablet_query_name(WTI_DEVICES, DVC_NAME, name, NEV_COUNTOF(name));
    if (!named || _wcsicmp(name, L"microsoft device") == 0) {
        tablet_unload();
        return 0;
    }
    tablet_module.present = true;
    u32 version = 0;
    // With the version left at 0, tablet_open_contexts goes straight to the default context. The
    // high byte is the major and the low byte the minor number, so 0x101 is 1.1.
    if (!tablet_query(WTI_INTERFACE, IFC_SPECVERSION, &version, sizeof version)) version = 0;
    tablet_module.spec_version = version;
    sys_info.wintab_version = version;
    return 0;
}

int tablet_init(bool thread_mode)
{
    if (tablet_init_done) return 0;
    // Set before loading, so a failed load is not tried again: later calls answer 0 and ignore
    // their argument until tablet_term.
    tablet_init_done = true;
    tablet_module.thread_mode = thread_mode;
    tablet_module.always_default_context = tablet_ini_flag(L"AlwaysUseDefaultContext");
    tablet_module.avoid_wacom_bug = tablet_ini_flag(L"AvoidWacomBug");
    return tablet_load_wintab();
}

// Windows with pen input must be stopped first. Once present is false tablet_stop does nothing,
// and a tablet thread would still be calling into the released library.
void tablet_term()
{
    tablet_unload();
    tablet_module.spec_version = 0;
    tablet_init_done = false;
}

bool tablet_present() { return tablet_module.present; }

// ---------------------------------------------------------------------------
// Settings

void tablet_set_relative_mode(u32 mode, i32 speed)
{
    // Speed and flag share one word so that the tablet thread cannot see a new speed with an old
    // flag. Load and store are separate steps, so the setters belong on one thread. Speed 150 with
    // mode 1 is stored as 0x960001.
    u32 word = __atomic_load_n(&tablet_module.relative_word, __ATOMIC_RELAXED);
    u32 percent = word >> 16;
    if (speed != -1) {
        percent = (u32)speed; // unsigned: a negative speed is limited to the top
        percent = percent < 20 ? 20 : percent > 200 ? 200 : percent;
    }
    __atomic_store_n(&tablet_module.relative_word, percent << 16 | (mode & 0xFF), __ATOMIC_RELAXED);
}

u32 tablet_relative_mode_word() { return __atomic_load_n(&tablet_module.relative_word, __ATOMIC_RELAXED); }

// The factor stretches what is left above the threshold so that full pressure still gives 1. At 20
// percent the threshold is 0.2 and the factor 1.25, so 0.6 becomes 0.4 * 1.25 = 0.5. At 100
// percent the formula would divide by zero; factor 0 turns all pressure into 0 instead.
void tablet_min_pressure_mapping(u32 percent, double* threshold, double* factor)
{
    if (percent >= 100) {
        *threshold = 1;
        *factor = 0;
    } else {
        *threshold = percent / 100.0;
        *factor = 1 / (1 - *threshold);
    }
}

void tablet_set_min_pressure(u32 percent)
{
    percent = percent < 100 ? percent : 100;
    // The tablet thread takes just this number and derives its own doubles from it. Reading the
    // shared pair there could combine a new threshold with an old factor.
    __atomic_store_n(&tablet_module.min_percent, percent, __ATOMIC_RELAXED);
    tablet_min_pressure_mapping(percent, &tablet_module.min_threshold, &tablet_module.min_factor);
}

double tablet_min_pressure(double pressure, double threshold, double factor)
{
    double p = pressure - threshold;
    return (p > 0 ? p : 0) * factor;
}

double tablet_apply_min_pressure(double pressure)
{
    return tablet_min_pressure(pressure, tablet_module.min_threshold, tablet_module.min_factor);
}

// ---------------------------------------------------------------------------
// Contexts

static TabletContext* tablet_open_context(HWND window, UINT category, u32 options)
{
    WinTabLogContext lc = {};
    // Starts from the driver's own default record, so the fields not set below keep values the
    // driver accepts.
    if (!tablet_query(category, 0, &lc, sizeof lc)) return nullptr;
    lc.options = options;
    // This mask fixes the byte layout of a packet; tablet_read_packet copies the bytes straight
    // into WinTabPacket, so mask and struct must change together.
    lc.pkt_data = TABLET_PACKET_ITEMS;
    lc.pkt_mode = 0;
    // A change in one of the requested items is enough to produce a packet.
    lc.move_mask = TABLET_PACKET_ITEMS;
    // Report releases for the same buttons whose presses are reported, or a button would seem to
    // stay down.
    lc.btn_up_mask = lc.btn_dn_mask;
    HANDLE handle = tablet_api.open(window, &lc, TRUE);
    if (!handle) return nullptr;
    if (tablet_api.queue_size_set) {
        // Tries 4096, 2048 and so on down to 1 until the driver agrees. WinTab can leave a context
        // without a queue after a refused size, so when even 1 is refused the context is given up.
        int size = 4096;
        while (size >= 1 && !tablet_api.queue_size_set(handle, size)) size /= 2;
        if (size < 1) {
            tablet_api.close(handle);
            return nullptr;
        }
    }
    TabletContext* context = (TabletContext*)mem_alloc_zero(sizeof(TabletContext));
    if (!context) {
        // The handle has no record to be found by later, so it is closed here or not at all.
        tablet_api.close(handle);
        return nullptr;
    }
    context->handle = handle;
    return context;
}

void tablet_read_context_info(TabletContext* c, u32 device)
{
    WinTabLogContext lc = {};
    // The driver may have adjusted the record when it opened the context, so the mapping is built
    // from what the context reports now.
    if (tablet_api.get && tablet_api.get(c->handle, &lc)) {
        c->out_org_x = lc.out_org_x;
        c->out_org_y = lc.out_org_y;
        c->out_ext_x = lc.out_ext_x;
        c->out_ext_y = lc.out_ext_y;
        c->screen_left = GetSystemMetrics(SM_XVIRTUALSCREEN);
        c->screen_top = GetSystemMetrics(SM_YVIRTUALSCREEN);
        c->screen_width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
        c->screen_height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        // With this setting the tablet area is spread over the whole virtual screen, whatever
        // screen area the context record names.
        if (tablet_module.avoid_wacom_bug) {
            c->target_left = c->screen_left;
            c->target_top = c->screen_top;
            c->target_width = c->screen_width;
            c->target_height = c->screen_height;
        } else {
            // The factor below is screen pixels per tablet unit: a target 1920 wide and an output
            // extent of 10000 give 0.192.
            c->target_left = lc.sys_org_x;
            c->target_top = lc.sys_org_y;
            c->target_width = lc.sys_ext_x;
            c->target_height = lc.sys_ext_y;
        }
        // A zero extent would make every position infinite: keep the
        // target's origin instead.
        c->x_factor = lc.out_ext_x ? (double)c->target_width / lc.out_ext_x : 0;
        c->y_factor = lc.out_ext_y ? (double)c->target_height / lc.out_ext_y : 0;
    }
    WinTabAxis pressure = {};
    if (tablet_query(WTI_DEVICES + device, DVC_NPRESSURE, &pressure, sizeof pressure)) {
        c->pressure_min = pressure.minimum;
        c->pressure_max = pressure.maximum;
        // Maps minimum..maximum to 0..1, for example 1/1023 for an axis of 0..1023. The
        // subtraction is done in double so that extreme axis ends cannot overflow an i32.
        c->pressure_factor = 1 / ((double)pressure.maximum - pressure.minimum);
    }
    WinTabAxis orientation[3] = {};
    if (tablet_query(WTI_DEVICES + device, DVC_ORIENTATION, orientation, sizeof orientation)) {
        c->azimuth_min = orientation[0].minimum;
        c->azimuth_max = orientation[0].maximum;
        // The azimuth axis spans a full turn and the altitude axis half a turn. With an altitude
        // axis of -900..900, the value 900 becomes pi here and pi/2 after the shift in
        // tablet_packet_to_sample.
        c->azimuth_factor = 2 * tablet_pi / ((double)orientation[0].maximum - orientation[0].minimum);
        c->altitude_min = orientation[1].minimum;
        c->altitude_max = orientation[1].maximum;
        c->altitude_factor = tablet_pi / ((double)orientation[1].maximum - orientation[1].minimum);
    }
}

// Expects a state whose context slots are empty, since they are overwritten without closing what
// they hold. On -1 no context is open and the two counts are unchanged.
int tablet_open_contexts(TabletState* state, HWND window, u32 options)
{
    u32 n = 0;
    u32 count = 0;
    bool opened = false;
    // One context per device needs interface version 1.1; an older driver, the ini flag or a
    // failed count leads to the single default context below.
    if (tablet_module.spec_version >= 0x101 && !tablet_module.always_default_context &&
        tablet_query(WTI_INTERFACE, IFC_NCONTEXTS, &n, sizeof n) && n) {
        count = n < TABLET_MAX_CONTEXTS ? n : TABLET_MAX_CONTEXTS;
        for (u32 i = 0; i < count; i++) {
            state->contexts[i] = tablet_open_context(window, WTI_DDCTXS + i, options);
            // One open context is enough. The others may stay null, so code that walks the slots
            // has to test each.
            opened |= state->contexts[i] != nullptr;
        }
    }
    if (!opened) {
        count = 1;
        state->contexts[0] = tablet_open_context(window, WTI_DEFCONTEXT, options);
        if (!state->contexts[0]) {
            errcore(ERRCAT_WINTAB, L"Cannot open any pen tablet device.");
            return -1;
        }
    }
    // Keeps the number the driver gave, which may exceed the slots; loops must use context_count.
    state->context_limit = n;
    state->context_count = count;
    // The slot number doubles as the device number for the axes, so the default context in slot 0
    // gets the axes of device 0.
    for (u32 i = 0; i < count; i++)
        if (state->contexts[i]) tablet_read_context_info(state->contexts[i], i);
    return 0;
}

void tablet_close_contexts(TabletState* state)
{
    // Goes through the full array rather than context_count and clears what it closes, so a second
    // call finds nothing to do. tablet_stop_state depends on that after the tablet thread has
    // closed its own contexts.
    for (u32 i = 0; i < TABLET_MAX_CONTEXTS; i++) {
        if (!state->contexts[i]) continue;
        if (tablet_api.close) tablet_api.close(state->contexts[i]->handle);
        mem_free(state->contexts[i]);
        state->contexts[i] = nullptr;
    }
    state->context_count = 0;
}

TabletContext* tablet_find_context(TabletState* state, HANDLE handle)
{
    for (u32 i = 0; i < state->context_count; i++)
        if (state->contexts[i] && state->contexts[i]->handle == handle) return state->contexts[i];
    if (!state->unknown_context_reported) {
        state->unknown_context_reported = 1;
        errcore(ERRCAT_WINTAB_UNKNOWN_CONTEXT, L"WinTab driver sent a unknown context handle with WT_PACKET message.");
    }
    return nullptr;
}

void tablet_clear_packet_error(TabletState* state)
{
    if (state) state->unknown_context_reported = 0;
}

// ---------------------------------------------------------------------------
// Packets

// v limited to lo..hi; not a number gives lo.
static double tablet_limit(double v, double lo, double hi)
{
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

void tablet_packet_to_sample(const TabletState* state, const TabletContext* c, const WinTabPacket* p, PenSample* out)
{
    *out = {};
    out->source = PEN_SOURCE_TABLET;
    bool eraser = (p->status & TPS_INVERT) != 0;
    // The range check guards the index. The cursor table is filled by the tablet thread, so in
    // direct mode cursor_count is 0 and the status bit alone decides.
    if (state && p->cursor < state->cursor_count && state->cursors[p->cursor].eraser) eraser = true;
    out->cursor = eraser ? PEN_CURSOR_ERASER : PEN_CURSOR_TIP;
    // Bit 0 follows the raw pressure, before the minimum is applied: a touch at 5 percent under a
    // minimum of 20 has the bit set and a final pressure of 0. Buttons beyond the eighth are cut
    // off.
    out->buttons = (u8)(p->buttons | (p->pressure != 0 ? 1 : 0));
    // With origin 0, a factor of 0.192 and a target starting at 0, x 5000 becomes 960. The
    // fraction is kept, so a sample can lie between pixels.
    out->x = ((double)p->x - c->out_org_x) * c->x_factor + c->target_left;
    // The tablet's y axis grows upwards, the screen's downwards.
    out->y = ((double)c->out_org_y + c->out_ext_y - p->y) * c->y_factor + c->target_top;
    // An axis with equal ends has an infinite factor; the product is then infinite or not a
    // number, and the limit turns it into 0 or 1.
    out->pressure = tablet_limit(((double)p->pressure - c->pressure_min) * c->pressure_factor, 0, 1);
    // Turned a quarter back so that 0 points right and pi/2 down, in (-pi, pi].
    double a = tablet_limit(((double)p->azimuth - c->azimuth_min) * c->azimuth_factor, 0, 2 * tablet_pi);
    // Azimuth 0 becomes -pi/2, which points up on the screen. Three quarters of a turn give
    // exactly pi and stay; a full turn gives 3*pi/2 and is brought back to -pi/2 below.
    a -= tablet_pi / 2;
    if (a > tablet_pi) a -= 2 * tablet_pi;
    out->azimuth = a;
    out->altitude =
        tablet_limit(((double)p->altitude - c->altitude_min) * c->altitude_factor, 0, tablet_pi) - tablet_pi / 2;
}

bool tablet_read_packet(HANDLE context, UINT serial, WinTabPacket* out)
{
    if (!tablet_api.packet) return false;
    // Room beyond the requested layout, whatever a driver writes.
    alignas(8) u8 buffer[512];
    // WTPacket takes this packet and older ones out of the queue, so asking for a serial that a
    // later read has passed fails.
    if (!tablet_api.packet(context, serial, buffer)) return false;
    memcpy(out, buffer, sizeof *out);
    return true;
}

// The contents do not matter; reading is what removes the packet, and unread packets would fill
// the driver's queue.
void tablet_flush_packet(UINT serial, HANDLE context)
{
    WinTabPacket dropped;
    tablet_read_packet(context, serial, &dropped);
}

bool tablet_drop_message(u32 message, uintptr_t wparam, intptr_t lparam)
{
    if (message == WT_PACKET) {
        tablet_flush_packet((UINT)wparam, (HANDLE)lparam);
        return true;
    }
    // A ring sample needs no flushing: its slot is simply reused later.
    return message == WMX_V1WTCTRL_PACKET;
}

int tablet_packet(TabletState* state, HANDLE context, UINT serial, PenSample* out)
{
    WinTabPacket p;
    // The packet is read before the state is tested, so it leaves the queue even when the window
    // has no state.
    if (!tablet_read_packet(context, serial, &p) || !state) return -1;
    TabletContext* c = tablet_find_context(state, context);
    if (!c) return -1;
    tablet_packet_to_sample(state, c, &p, out);
    // Uses the shared doubles, so this path belongs on the user-interface thread; the tablet
    // thread applies its own copy.
    out->pressure = tablet_apply_min_pressure(out->pressure);
    return 0;
}

int tablet_handle_message(TabletState* state, UINT message, WPARAM wp, LPARAM lp, PenSample* out)
{
    switch (message) {
    case WT_PACKET:
        // A packet that cannot be read still counts as answered, so the caller does not treat it
        // as a foreign message.
        return tablet_packet(state, (HANDLE)lp, (UINT)wp, out) == 0 ? TABLET_MSG_SAMPLE : TABLET_MSG_DONE;
    case WMX_V1WTCTRL_PACKET:
        return tablet_read_sample((u32)wp, out) == 0 ? TABLET_MSG_SAMPLE : TABLET_MSG_DONE;
    case WT_PROXIMITY:
        // The low word is nonzero when the pen enters the context and zero when it leaves;
        // entering needs no action.
        if (LOWORD(lp)) return TABLET_MSG_DONE;
        tablet_clear_packet_error(state);
        return TABLET_MSG_LEAVE;
    case WMX_V1WTCTRL_PROXIMITY:
        // The error flag is left alone here because the tablet thread clears it before it posts
        // this message.
        return LOWORD(lp) ? TABLET_MSG_DONE : TABLET_MSG_LEAVE;
    case WT_CTXOVERLAP:
        tablet_clear_packet_error(state);
        return TABLET_MSG_DONE;
    case WT_CTXOPEN:
    case WT_CTXCLOSE:
    case WT_CTXUPDATE:
    case WT_CSRCHANGE:
        return TABLET_MSG_DONE;
    }
    return TABLET_MSG_NONE;
}

// ---------------------------------------------------------------------------
// The sample ring

int tablet_ring_init()
{
    // A later call leaves the ring and the pressure mapping alone. On failure the pointer stays
    // null, and queueing and reading then do nothing.
    if (tablet_ring) return 0;
    tablet_module.min_threshold = 0;
    tablet_module.min_factor = 1;
    if (!InitializeCriticalSectionAndSpinCount(&tablet_ring_lock, 2000)) return -1;
    tablet_ring = (TabletRingEntry*)mem_alloc_zero(TABLET_RING_SIZE * sizeof(TabletRingEntry));
    if (!tablet_ring) {
        DeleteCriticalSection(&tablet_ring_lock);
        return -1;
    }
    // A zeroed entry would answer a read of sequence 0 before anything was
    // written: mark every slot with a number that can never map to it.
    for (u32 i = 0; i < TABLET_RING_SIZE; i++) tablet_ring[i].sequence = i + 1;
    tablet_ring_write = 0;
    return 0;
}

// The pointer is tested outside the lock and the lock is deleted here, so tablet threads must have
// ended first.
void tablet_ring_term()
{
    if (!tablet_ring) return;
    mem_free(tablet_ring);
    tablet_ring = nullptr;
    DeleteCriticalSection(&tablet_ring_lock);
}

u32 tablet_ring_sequence()
{
    if (!tablet_ring) return 0;
    EnterCriticalSection(&tablet_ring_lock);
    u32 n = tablet_ring_write;
    LeaveCriticalSection(&tablet_ring_lock);
    return n;
}

void tablet_queue_sample(HWND window, const PenSample* s)
{
    if (!tablet_ring) return;
    EnterCriticalSection(&tablet_ring_lock);
    // Number and slot are taken under one lock, so two writers cannot get the same entry.
    u32 sequence = tablet_ring_write++;
    TabletRingEntry* e = &tablet_ring[sequence & (TABLET_RING_SIZE - 1)];
    e->sequence = sequence;
    e->reserved = 0;
    e->cursor = s->cursor;
    e->buttons = s->buttons;
    memcpy(e->reserved_bytes, s->reserved, sizeof s->reserved);
    e->reserved_bytes[5] = 0;
    e->x = s->x;
    e->y = s->y;
    e->pressure = s->pressure;
    e->azimuth = s->azimuth;
    e->altitude = s->altitude;
    LeaveCriticalSection(&tablet_ring_lock);
    // Posted after the entry is complete and the lock released, so the window finds the whole
    // sample. The message has no room for the sample itself, hence the number.
    PostMessageW(window, WMX_V1WTCTRL_PACKET, sequence, 0);
}

int tablet_read_sample(u32 sequence, PenSample* out)
{
    if (!tablet_ring) return -1;
    EnterCriticalSection(&tablet_ring_lock);
    const TabletRingEntry* e = &tablet_ring[sequence & (TABLET_RING_SIZE - 1)];
    // The slot may have been reused: sequence 4101 overwrites slot 5, and a late read of 5 then
    // fails and leaves out untouched.
    bool held = e->sequence == sequence;
    if (held) {
        *out = {};
        out->source = PEN_SOURCE_TABLET;
        out->cursor = e->cursor;
        out->buttons = e->buttons;
        memcpy(out->reserved, e->reserved_bytes, sizeof out->reserved);
        out->x = e->x;
        out->y = e->y;
        out->pressure = e->pressure;
        out->azimuth = e->azimuth;
        out->altitude = e->altitude;
    }
    LeaveCriticalSection(&tablet_ring_lock);
    return held ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Start and stop

TabletState* tablet_state_of(HWND window)
{
    if (!window) return nullptr;
    for (auto& s : tablet_states)
        if (s.window == window) return s.state;
    return nullptr;
}

// Takes the first free slot; null when eight windows already have input or memory runs out. It
// does not look for an existing entry, so the caller has to.
static TabletState* tablet_state_create(HWND window)
{
    for (auto& s : tablet_states) {
        if (s.window) continue;
        TabletState* state = (TabletState*)mem_alloc_zero(sizeof(TabletState));
        if (!state) return nullptr;
        s.window = window;
        s.state = state;
        state->target = window;
        // A framework window also carries it in its record.
        win_set_tablet_context(window, state);
        return state;
    }
    return nullptr;
}

static void tablet_stop_state(HWND window)
{
    for (auto& s : tablet_states) {
        // A null window would match the free slots, whose state is null.
        if (s.window != window || !window) continue;
        TabletState* state = s.state;
        if (state->thread) {
            // Posted, not sent, because the thread's message loop itself looks for WM_CLOSE.
            // Without a hidden window the thread has failed to start and ends by itself.
            if (state->tablet_window) PostMessageW(state->tablet_window, WM_CLOSE, 0, 0);
            // The thread uses the state until its end, so nothing is freed before this. No
            // messages are handled during the wait, so the tablet thread must post to this window;
            // a sent message would block both.
            WaitForSingleObject(state->thread, INFINITE);
            CloseHandle(state->thread);
        }
        if (state->ready) CloseHandle(state->ready);
        tablet_close_contexts(state); // the thread closed its own already
        mem_free(state);
        if (win_tablet_context(window) == state) win_set_tablet_context(window, nullptr);
        s.window = nullptr;
        s.state = nullptr;
    }
}

static TabletState* tablet_thread_start(HWND window)
{
    // A second start returns the running state; one tablet_stop ends it, as starts are not
    // counted.
    if (tablet_state_of(window)) return tablet_state_of(window);
    TabletState* state = tablet_state_create(window);
    if (!state) return nullptr;
    if (tablet_module.thread_mode) {
        // No real setting equals this, as the speed half is at most 200, so the first packet that
        // reaches the comparison takes over the current mode.
        state->last_relative_word = ~0u;
        // The thread derives its minimum-pressure mapping with its first packet.
        state->last_min_percent = ~0u;
        // Manual reset: once set it stays set, so it does not matter whether the thread signals
        // before or after the wait begins.
        state->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (state->ready) state->thread = CreateThread(nullptr, 0, tablet_thread_main, state, 0, nullptr);
        if (!state->thread) err_sys(0);
        else WaitForSingleObject(state->ready, INFINITE);
        // One test covers a missing event, a missing thread and a thread that could not open its
        // window or contexts. It can be read here because the thread sets it before signalling.
        if (!state->tablet_window) {
            tablet_stop_state(window);
            return nullptr;
        }
        return state;
    }
    if (tablet_open_contexts(state, window, CXO_SYSTEM | CXO_MESSAGES) != 0) {
        tablet_stop_state(window);
        return nullptr;
    }
    return state;
}

TabletState* tablet_start(HWND window)
{
    if (!tablet_module.present) return nullptr;
    return tablet_thread_start(window);
}

void tablet_stop(HWND window)
{
    if (tablet_module.present) tablet_stop_state(window);
}
