// WinTab pen input: what the rest of the program needs before the tablet
// module proper is loaded.
#pragma once

#include "foundation/base.h"

#include <windows.h>

// WinTab's packet notification (WT_DEFBASE) and the framework's copy of it
// for the thread-mode reader.
#define WT_PACKET 0x7FF0
#define WMX_V1WTCTRL_PACKET 1069

// WTPacket of wintab32.dll: (context, serial, packet buffer) -> found.
typedef BOOL(WINAPI* TabletPacketFn)(HANDLE context, UINT serial, void* packet);

// Entry points of the loaded WinTab library; null while WinTab is not loaded.
struct TabletApi {
    TabletPacketFn packet;
};
extern TabletApi tablet_api;

// Takes the packet of a WT_PACKET message out of the WinTab queue and drops
// it. Nothing while WinTab is not loaded.
void tablet_flush_packet(UINT serial, HANDLE context);
