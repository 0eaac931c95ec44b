// The test build's wintab32.dll: a tablet that answers the WinTab queries from
// a configuration and plays recorded packets to the windows of its open
// contexts, as a driver would. Loaded in place of the system's library
// (WINEDLLOVERRIDES=wintab32=n, the DLL beside the test executable).
#pragma once

#include "toolkit/tablet.h"

#define FAKETAB_MAX_CURSORS 4
#define FAKETAB_MAX_FAILS 8

struct FakeTabCursor {
    wchar_t name[32];
    u32 capabilities;
    u8 buttons;
    u8 system_buttons[32];
};

struct FakeTabConfig {
    wchar_t device_name[64];
    u16 spec_version;
    u32 context_count;  // IFC_NCONTEXTS
    u32 cursor_count;   // IFC_NCURSORS
    WinTabLogContext default_context;
    WinTabAxis pressure;
    WinTabAxis orientation[3];
    FakeTabCursor cursors[FAKETAB_MAX_CURSORS];
    int largest_queue;  // WTQueueSizeSet accepts up to this many packets
    u32 name_bytes;     // non-zero: every name query answers this many bytes of 'A'
    u32 fail_count;     // queries that answer 0
    struct {
        u32 category, index;
    } fails[FAKETAB_MAX_FAILS];
};

struct FakeTabStats {
    u32 opened;         // WTOpenW calls that gave a context
    u32 open_contexts;  // contexts not yet closed
    u32 options;        // lcOptions of the last opened context
    u32 packet_items;   // lcPktData of the last opened context
    int queue_size;     // the size WTQueueSizeSet last accepted
    u32 posted;         // WT_PACKET messages posted
    u32 fetched;        // packets taken with WTPacket
    u32 lost;           // packets pushed out of a full queue
};

extern "C" {
typedef void (*FakeTabConfigureFn)(const FakeTabConfig* config);
// Plays count packets to context i's window, interval_us apart (0: at once);
// a context index with no open context sends a handle no context has.
// Returns at once; faketab_wait ends when all were posted.
typedef void (*FakeTabPlayFn)(const WinTabPacket* packets, u32 count, u32 interval_us, u32 context);
typedef void (*FakeTabWaitFn)();
// WT_PROXIMITY to context i's window: enter non-zero when the pen comes in.
typedef void (*FakeTabProximityFn)(u32 context, u32 enter);
typedef void (*FakeTabStatsFn)(FakeTabStats* out);
// The performance-counter time at which packet k of the last play was posted.
typedef i64 (*FakeTabPostTimeFn)(u32 k);
}

// The fake's entry points, looked up in the loaded wintab32.dll.
struct FakeTab {
    FakeTabConfigureFn configure;
    FakeTabPlayFn play;
    FakeTabWaitFn wait;
    FakeTabProximityFn proximity;
    FakeTabStatsFn stats;
    FakeTabPostTimeFn post_time;
};

// Looks up the fake's entry points in the loaded wintab32.dll; false when the
// library there is another (the DLL override is missing).
inline bool faketab_bind(HMODULE library, FakeTab* out)
{
    out->configure = (FakeTabConfigureFn)(void*)GetProcAddress(library, "faketab_configure");
    out->play = (FakeTabPlayFn)(void*)GetProcAddress(library, "faketab_play");
    out->wait = (FakeTabWaitFn)(void*)GetProcAddress(library, "faketab_wait");
    out->proximity = (FakeTabProximityFn)(void*)GetProcAddress(library, "faketab_proximity");
    out->stats = (FakeTabStatsFn)(void*)GetProcAddress(library, "faketab_stats");
    out->post_time = (FakeTabPostTimeFn)(void*)GetProcAddress(library, "faketab_post_time");
    return out->configure && out->play && out->wait && out->proximity && out->stats && out->post_time;
}

// A WinTab 1.4 tablet of 10000 x 8000 units on a 1000 x 800 pixel target at
// the screen's origin; pressure 0..1023, azimuth 0..3600, altitude 0..900.
// Cursors: a stylus (tip left click, barrel 1 left double click, barrel 2
// right click), an eraser known by its name, a puck that reports inverting.
inline FakeTabConfig faketab_test_config()
{
    FakeTabConfig config = {};
    wcscpy(config.device_name, L"Test Tablet");
    config.spec_version = 0x104;
    config.context_count = 1;
    config.cursor_count = 3;
    WinTabLogContext& c = config.default_context;
    c.out_ext_x = 10000;
    c.out_ext_y = 8000;
    c.sys_ext_x = 1000;
    c.sys_ext_y = 800;
    c.btn_dn_mask = 0xFF;
    config.pressure = {0, 1023, 0, 0};
    config.orientation[0] = {0, 3600, 0, 0};
    config.orientation[1] = {0, 900, 0, 0};
    wcscpy(config.cursors[0].name, L"Pressure Stylus");
    config.cursors[0].buttons = 3;
    config.cursors[0].system_buttons[0] = 1;
    config.cursors[0].system_buttons[1] = 2;
    config.cursors[0].system_buttons[2] = 4;
    wcscpy(config.cursors[1].name, L"ERASER tip");
    wcscpy(config.cursors[2].name, L"Puck");
    config.cursors[2].capabilities = CRC_INVERT;
    config.largest_queue = 100000;
    return config;
}
