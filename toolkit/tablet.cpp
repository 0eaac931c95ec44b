// Packet handling of the WinTab interface.
#include "toolkit/tablet.h"

TabletApi tablet_api;

void tablet_flush_packet(UINT serial, HANDLE context)
{
    if (!tablet_api.packet) return;
    // Large enough for any packet layout a context may ask for.
    alignas(8) u8 scratch[512];
    tablet_api.packet(context, serial, scratch);
}
