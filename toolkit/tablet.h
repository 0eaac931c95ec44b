// WinTab pen input: the WinTab library, its contexts, packets turned into pen
// samples, the tablet thread with its sample ring and mouse emulation, and the
// minimum-pressure mapping every pen source applies.
//
// Two modes, chosen once per run. Direct mode opens system contexts on the
// window itself: the driver moves the cursor and WT_PACKET reaches that
// window, which calls tablet_packet. Tablet-thread mode opens the contexts on a
// hidden window of a time-critical thread, which converts each packet, puts the
// sample into the ring, posts WMX_V1WTCTRL_PACKET to the window and moves the
// cursor and presses buttons itself with SendInput; the window reads the sample
// with tablet_read_sample.
#pragma once

#include "foundation/base.h"
#include "foundation/pensample.h"
#include "foundation/wmx.h"

#include <windows.h>

// WinTab's messages (WT_DEFBASE and on); the tablet thread posts the
// framework's copies of them (WMX_V1WTCTRL_PACKET, WMX_V1WTCTRL_PROXIMITY).
#define WT_PACKET 0x7FF0
#define WT_CTXOPEN 0x7FF1
#define WT_CTXCLOSE 0x7FF2
#define WT_CTXUPDATE 0x7FF3
#define WT_CTXOVERLAP 0x7FF4
#define WT_PROXIMITY 0x7FF5
#define WT_INFOCHANGE 0x7FF6
#define WT_CSRCHANGE 0x7FF7

// The tablet thread's hidden window class.
#define TABLET_WINDOW_CLASS L"ozrWintabCtrlWindow"

// WinTab categories and indexes used here.
#define WTI_INTERFACE 1
#define WTI_DEFCONTEXT 3
#define WTI_CURSORS 200
#define WTI_DEVICES 100
#define WTI_DDCTXS 400
#define IFC_SPECVERSION 2
#define IFC_NCURSORS 5
#define IFC_NCONTEXTS 6
#define DVC_NAME 1
#define DVC_NPRESSURE 15
#define DVC_ORIENTATION 17
#define CSR_NAME 1
#define CSR_BUTTONS 4
#define CSR_BUTTONMAP 7
#define CSR_SYSBTNMAP 8
#define CSR_CAPABILITIES 19
#define CRC_INVERT 4
#define TPS_INVERT 0x10
#define CXO_SYSTEM 1
#define CXO_MESSAGES 4
// Packet items the contexts ask for: status, cursor, buttons, x, y, normal
// pressure and orientation, in WinTabPacket's order.
#define TABLET_PACKET_ITEMS 0x15E2u

// The WinTab library's records, declared from its published layout.
struct WinTabAxis {
    i32 minimum;
    i32 maximum;
    u32 units;
    u32 resolution; // 16.16 fixed point
};
struct WinTabLogContext {
    wchar_t name[40];
    u32 options, status, locks, msg_base, device, pkt_rate;
    u32 pkt_data, pkt_mode, move_mask;
    u32 btn_dn_mask, btn_up_mask;
    i32 in_org_x, in_org_y, in_org_z, in_ext_x, in_ext_y, in_ext_z;
    i32 out_org_x, out_org_y, out_org_z, out_ext_x, out_ext_y, out_ext_z;
    u32 sens_x, sens_y, sens_z;
    i32 sys_mode;
    i32 sys_org_x, sys_org_y, sys_ext_x, sys_ext_y;
    u32 sys_sens_x, sys_sens_y;
};
static_assert(sizeof(WinTabLogContext) == 212, "LOGCONTEXTW is 212 bytes");

// The packet layout of TABLET_PACKET_ITEMS, every item absolute. 36 bytes.
struct WinTabPacket {
    u32 status; // TPS_ bits
    u32 cursor;
    u32 buttons;
    i32 x, y;   // tablet output units; y grows upwards
    u32 pressure;
    i32 azimuth, altitude, twist;
};
static_assert(sizeof(WinTabPacket) == 36, "the requested packet is 36 bytes");

typedef UINT(WINAPI* TabletInfoFn)(UINT category, UINT index, void* output);
typedef HANDLE(WINAPI* TabletOpenFn)(HWND window, WinTabLogContext* context, BOOL enable);
typedef BOOL(WINAPI* TabletCloseFn)(HANDLE context);
typedef BOOL(WINAPI* TabletGetFn)(HANDLE context, WinTabLogContext* out);
typedef BOOL(WINAPI* TabletPacketFn)(HANDLE context, UINT serial, void* packet);
typedef BOOL(WINAPI* TabletEnableFn)(HANDLE context, BOOL enable);
typedef BOOL(WINAPI* TabletOverlapFn)(HANDLE context, BOOL top);
typedef int(WINAPI* TabletQueueSizeGetFn)(HANDLE context);
typedef BOOL(WINAPI* TabletQueueSizeSetFn)(HANDLE context, int size);

// Entry points of the loaded WinTab library; null while WinTab is not loaded
// (the two queue-size calls may stay null with it loaded).
struct TabletApi {
    TabletPacketFn packet;
    TabletInfoFn info;
    TabletOpenFn open;
    TabletCloseFn close;
    TabletGetFn get;
    TabletEnableFn enable;
    TabletOverlapFn overlap;
    TabletQueueSizeGetFn queue_size_get;
    TabletQueueSizeSetFn queue_size_set;
};
extern TabletApi tablet_api;

// One open WinTab context and its mapping to the screen.
struct TabletContext {
    HANDLE handle;
    i32 out_org_x, out_org_y, out_ext_x, out_ext_y;
    i32 target_left, target_top, target_width, target_height;
    i32 screen_left, screen_top, screen_width, screen_height; // the virtual screen
    i32 pressure_min, pressure_max;
    i32 azimuth_min, azimuth_max;
    i32 altitude_min, altitude_max;
    double x_factor, y_factor;
    double pressure_factor, azimuth_factor, altitude_factor;
};

#define TABLET_MAX_CONTEXTS 32
#define TABLET_MAX_CURSORS 32
#define TABLET_MAX_BUTTONS 32

struct TabletCursor {
    u8 eraser;
    u8 button_count;
    u8 system_buttons[TABLET_MAX_BUTTONS]; // SBN_ code of each button
};

// The WinTab input of one window.
struct TabletState {
    u32 context_limit; // contexts the interface supports (0 when not read)
    u32 context_count; // slots in use
    u32 cursor_count;
    u8 unknown_context_reported;
    TabletContext* contexts[TABLET_MAX_CONTEXTS];
    TabletCursor cursors[TABLET_MAX_CURSORS];
    HWND target;        // the window given to tablet_start
    HWND tablet_window; // the thread's hidden window
    HANDLE thread;
    HANDLE ready;
    u32 primary_down, primary_up, secondary_down, secondary_up; // SendInput flags
    double pen_anchor_x, pen_anchor_y;
    double cursor_anchor_x, cursor_anchor_y;
    double speed_factor;
    double min_threshold, min_factor; // the tablet thread's copies
    u32 last_relative_word;           // starts at ~0
    u32 last_min_percent;
    u32 reset_time;
    u8 relative;
    u8 anchored;
};

// The system calls of the tablet thread's cursor handling, replaceable so that
// tests see what would be sent.
struct TabletInputFns {
    UINT(WINAPI* send_input)(UINT count, INPUT* inputs, int size);
    BOOL(WINAPI* get_cursor_pos)(POINT* out);
    SHORT(WINAPI* get_async_key_state)(int key);
};
extern TabletInputFns tablet_input;

// Process start: the sample ring and its lock; 0, or -1 (the shell then stops
// with "Error: Initialize pen tablet input."). Later calls answer 0.
int tablet_ring_init();
void tablet_ring_term();
// Once per run: keeps the mode, reads [PenTablet] AlwaysUseDefaultContext and
// AvoidWacomBug from the program ini file and loads WinTab. -1 only when
// wintab32.dll lacks a required entry point.
int tablet_init(bool thread_mode);
void tablet_term();
// Whether WinTab was found (a library with a device other than the system's
// own pen service).
bool tablet_present();
// Starts WinTab input on the window: the state, or null when WinTab is absent
// or no context opens.
TabletState* tablet_start(HWND window);
void tablet_stop(HWND window);
// The state tablet_start made for the window, or null.
TabletState* tablet_state_of(HWND window);

// Speed in percent (20..200; -1 keeps the stored speed) and the relative flag
// (low 8 bits of mode), read by the tablet thread with its next packet.
void tablet_set_relative_mode(u32 mode, i32 speed);
// The relative-mode word: speed << 16 | flag.
u32 tablet_relative_mode_word();
// Minimum pressure in percent, at most 100.
void tablet_set_min_pressure(u32 percent);
// pressure = max(pressure - threshold, 0) * factor with the shared mapping.
double tablet_apply_min_pressure(double pressure);

// Direct mode, on WT_PACKET: 0 with the sample in screen pixels, or -1.
int tablet_packet(TabletState* state, HANDLE context, UINT serial, PenSample* out);
// Thread mode, on WMX_V1WTCTRL_PACKET: 0 with the sample, or -1 when there is
// no ring or the entry was overwritten by a sample 4096 or more later.
int tablet_read_sample(u32 sequence, PenSample* out);
// On WT_CTXOVERLAP and, in direct mode, when the pen leaves: the next packet
// for an unknown context is reported again.
void tablet_clear_packet_error(TabletState* state);
// Takes the packet of a WT_PACKET message out of the WinTab queue and drops
// it. Nothing while WinTab is not loaded.
void tablet_flush_packet(UINT serial, HANDLE context);
// A pen message that a modal wait drops: WT_PACKET (its packet flushed
// first) and WMX_V1WTCTRL_PACKET give true.
bool tablet_drop_message(u32 message, uintptr_t wparam, intptr_t lparam);

// The conversion of one packet of a context (before the minimum pressure).
void tablet_packet_to_sample(const TabletState* state, const TabletContext* context, const WinTabPacket* packet,
                             PenSample* out);
// The context's mapping from its WinTab records (device: the device index for
// its axes); each step keeps the old values when its query fails.
void tablet_read_context_info(TabletContext* context, u32 device);
// Puts the sample into the ring and posts WMX_V1WTCTRL_PACKET to the window.
void tablet_queue_sample(HWND window, const PenSample* sample);
// The write counter of the ring: the sequence number of the next sample.
u32 tablet_ring_sequence();

// The tablet messages of a window with WinTab input, as its class procedure
// answers them: TABLET_MSG_SAMPLE with a sample to dispatch (screen pixels),
// TABLET_MSG_LEAVE when the pen left, TABLET_MSG_DONE when answered with 0,
// TABLET_MSG_NONE for any other message.
enum { TABLET_MSG_NONE = -1, TABLET_MSG_DONE = 0, TABLET_MSG_SAMPLE = 1, TABLET_MSG_LEAVE = 2 };
int tablet_handle_message(TabletState* state, UINT message, WPARAM wp, LPARAM lp, PenSample* out);
