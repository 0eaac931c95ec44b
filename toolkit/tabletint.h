// What the tablet files share among themselves: the module values and the
// context and query helpers the tablet thread uses too.
#pragma once

#include "toolkit/tablet.h"

struct TabletModule {
    bool thread_mode;
    bool present;
    bool always_default_context;
    bool avoid_wacom_bug;
    u32 spec_version;    // IFC_SPECVERSION
    u32 relative_word;   // speed percent << 16 | relative flag; read by the tablet thread
    u32 min_percent;     // 0..100; read by the tablet thread
    double min_threshold; // the shared mapping (user-interface thread)
    double min_factor;
};
extern TabletModule tablet_module;

// One WinTab query into out of size bytes; false when it fails or the answer
// would not fit.
bool tablet_query(UINT category, UINT index, void* out, u32 size);
// A text query; an empty text when it fails.
bool tablet_query_name(UINT category, UINT index, wchar_t* out, u32 count);
int tablet_open_contexts(TabletState* state, HWND window, u32 options);
void tablet_close_contexts(TabletState* state);
// The open context of the handle; an unknown one is reported once.
TabletContext* tablet_find_context(TabletState* state, HANDLE handle);
bool tablet_read_packet(HANDLE context, UINT serial, WinTabPacket* out);
void tablet_min_pressure_mapping(u32 percent, double* threshold, double* factor);
double tablet_min_pressure(double pressure, double threshold, double factor);
DWORD WINAPI tablet_thread_main(void* state);
