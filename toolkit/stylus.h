// RealTimeStylus pen input: a document view window may get a RealTimeStylus
// object with one asynchronous plug-in that turns every stylus notification
// into a PenSample (screen pixels) and hands it to the window core's pen
// path, where WinTab samples arrive too. Only before Windows 8; later
// versions use the pointer messages. The COM interfaces are declared here
// from the methods this module uses (the platform headers at hand have none).
// User-interface thread.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "foundation/pensample.h"

struct StylusPlugin;
struct IStylusAsyncPluginVtbl;

// The notification record of a stylus.
struct StylusInfo {
    u32 tablet_context;
    u32 stylus_id;
    BOOL inverted; // the eraser end
};

struct IRealTimeStylusApi;

// The stylus of one window: the RealTimeStylus object and the plug-in, both
// owned references.
struct StylusRecord {
    IRealTimeStylusApi* stylus;
    StylusPlugin* plugin;
};

// The interface table of the plug-in (IStylusAsyncPlugin order).
struct IStylusAsyncPluginVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(StylusPlugin* self, REFIID iid, void** out);
    ULONG(STDMETHODCALLTYPE* AddRef)(StylusPlugin* self);
    ULONG(STDMETHODCALLTYPE* Release)(StylusPlugin* self);
    HRESULT(STDMETHODCALLTYPE* RealTimeStylusEnabled)(StylusPlugin* self, IRealTimeStylusApi* rts, ULONG count, const u32* contexts);
    HRESULT(STDMETHODCALLTYPE* RealTimeStylusDisabled)(StylusPlugin* self, IRealTimeStylusApi* rts, ULONG count, const u32* contexts);
    HRESULT(STDMETHODCALLTYPE* StylusInRange)(StylusPlugin* self, IRealTimeStylusApi* rts, u32 context, u32 stylus);
    HRESULT(STDMETHODCALLTYPE* StylusOutOfRange)(StylusPlugin* self, IRealTimeStylusApi* rts, u32 context, u32 stylus);
    HRESULT(STDMETHODCALLTYPE* StylusDown)(StylusPlugin* self, IRealTimeStylusApi* rts, const StylusInfo* info, ULONG count,
                                           LONG* packet, LONG** in_out);
    HRESULT(STDMETHODCALLTYPE* StylusUp)(StylusPlugin* self, IRealTimeStylusApi* rts, const StylusInfo* info, ULONG count,
                                         LONG* packet, LONG** in_out);
    HRESULT(STDMETHODCALLTYPE* StylusButtonDown)(StylusPlugin* self, IRealTimeStylusApi* rts, u32 stylus, const GUID* button,
                                                 POINT* position);
    HRESULT(STDMETHODCALLTYPE* StylusButtonUp)(StylusPlugin* self, IRealTimeStylusApi* rts, u32 stylus, const GUID* button,
                                               POINT* position);
    HRESULT(STDMETHODCALLTYPE* InAirPackets)(StylusPlugin* self, IRealTimeStylusApi* rts, const StylusInfo* info,
                                             ULONG packets, ULONG length, LONG* buffer, ULONG* out_count, LONG** out);
    HRESULT(STDMETHODCALLTYPE* Packets)(StylusPlugin* self, IRealTimeStylusApi* rts, const StylusInfo* info, ULONG packets,
                                        ULONG length, LONG* buffer, ULONG* out_count, LONG** out);
    HRESULT(STDMETHODCALLTYPE* CustomStylusDataAdded)(StylusPlugin* self, IRealTimeStylusApi* rts, const GUID* id, ULONG size,
                                                      const BYTE* data);
    HRESULT(STDMETHODCALLTYPE* SystemEvent)(StylusPlugin* self, IRealTimeStylusApi* rts, u32 context, u32 stylus, USHORT event,
                                            const void* data);
    HRESULT(STDMETHODCALLTYPE* TabletAdded)(StylusPlugin* self, IRealTimeStylusApi* rts, void* tablet);
    HRESULT(STDMETHODCALLTYPE* TabletRemoved)(StylusPlugin* self, IRealTimeStylusApi* rts, LONG index);
    HRESULT(STDMETHODCALLTYPE* Error)(StylusPlugin* self, IRealTimeStylusApi* rts, void* plugin, u32 interest,
                                      HRESULT code, LONG_PTR* key);
    HRESULT(STDMETHODCALLTYPE* UpdateMapping)(StylusPlugin* self, IRealTimeStylusApi* rts);
    HRESULT(STDMETHODCALLTYPE* DataInterest)(StylusPlugin* self, u32* interest);
};

// The plug-in object.
struct StylusPlugin {
    const IStylusAsyncPluginVtbl* vtbl;
    i32 refs; // not atomic: every call arrives on the window's thread
    HWND window;
    double x_scale, y_scale; // client pixels per 0.01 mm
    double pressure_scale;
    double azimuth_scale;
    double altitude_scale;
    double default_pressure; // for packets without pressure
};

// Data interest of the plug-in: in range, in-air packets, out of range,
// down, packets, up, button up and down, system events, mapping updates.
#define STYLUS_DATA_INTEREST 0x11FF0u

// True when the RealTimeStylus class is registered.
bool stylus_available();
// The window's stylus (stored in its stylus slot), or null: always null from
// Windows 8 on, and when a step fails (reported).
StylusRecord* stylus_create(HWND window);
void stylus_enable(HWND window);
void stylus_destroy(HWND window);
// A new plug-in for the window (count 1), or null.
StylusPlugin* stylus_plugin_create(HWND window);

// What the module reaches of the system; tests replace them.
struct StylusSystem {
    u32 (*windows_version)(); // (major << 8) | minor
    HRESULT (*create_instance)(REFCLSID clsid, REFIID iid, void** out);
    void (*dispatch)(const PenSample* sample); // pen_dispatch_sample
    void (*leave_proximity)(HWND window);
    void (*cursor_changed)(u32 kind);
    void (*right_button)(bool down); // a synthetic right button press or release
};
extern StylusSystem stylus_system;
