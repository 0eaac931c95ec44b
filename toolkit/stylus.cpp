// RealTimeStylus input of a window: the stylus object bound to the window and
// the asynchronous plug-in that turns its notifications into pen samples.
#include "toolkit/stylus.h"

#include <msinkaut.h>
#include <objbase.h>

#include <cmath>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "toolkit/pen.h"
#include "toolkit/tablet.h"
#include "toolkit/wininfo.h"

namespace {

constexpr double k_pi = 3.14159265358979323846;
// Digitizer x and y arrive in 0.01 mm, so pixels = raw * dpi / 2540. At 96 dpi a raw 1270 (half an
// inch) becomes 48 pixels.
constexpr double k_himetric_dpi = 2540.0; // 0.01 mm per inch
constexpr double k_default_scale = 96.0 / k_himetric_dpi;

const CLSID k_clsid_rts = {0xE26B366D, 0xF998, 0x43CE, {0x83, 0x6F, 0xCB, 0x6D, 0x90, 0x44, 0x32, 0xB0}};
const IID k_iid_rts = {0xA8BB5D22, 0x3144, 0x4A7B, {0x93, 0xCD, 0xF3, 0x4A, 0x16, 0xBE, 0x51, 0x3A}};
const IID k_iid_rts3 = {0xD70230A3, 0x6986, 0x4051, {0xB5, 0x7A, 0x1C, 0xF6, 0x9F, 0x4D, 0x9D, 0xB5}};
const IID k_iid_unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID k_iid_async_plugin = {0xA7CCA85A, 0x31BC, 0x4CD2, {0xAA, 0xDC, 0x32, 0x89, 0xA3, 0xAF, 0x11, 0xC8}};

// Packet properties in the order the stylus delivers them.
const GUID k_packet_properties[5] = {
    {0x598A6A8F, 0x52C0, 0x4BA0, {0x93, 0xAF, 0xAF, 0x35, 0x74, 0x11, 0xA5, 0x61}}, // X
    {0xB53F9F75, 0x04E0, 0x4498, {0xA7, 0xEE, 0xC3, 0x0D, 0xBB, 0x5A, 0x90, 0x11}}, // Y
    {0x7307502D, 0xF9F4, 0x4E18, {0xB3, 0xF2, 0x2C, 0xE1, 0xB1, 0xA3, 0x61, 0x0C}}, // normal pressure
    {0x029123B4, 0x8828, 0x410B, {0xB2, 0x50, 0xA0, 0x53, 0x65, 0x95, 0xE5, 0xDC}}, // azimuth orientation
    {0x82DEC5C7, 0xF6BA, 0x4906, {0x89, 0x4F, 0x66, 0xD6, 0x8D, 0xFC, 0x45, 0x6C}}, // altitude orientation
};
// The same property GUIDs as in k_packet_properties, written as text because GetPropertyMetrics
// takes the property name as a string. Each must stay equal to its binary twin, or the scale would
// be read for another property.
const wchar_t k_pressure_name[] = L"{7307502D-F9F4-4E18-B3F2-2CE1B1A3610C}";
const wchar_t k_azimuth_name[] = L"{029123B4-8828-410B-B250-A0536595E5DC}";
const wchar_t k_altitude_name[] = L"{82DEC5C7-F6BA-4906-894F-66D68DFC456C}";

} // namespace

// The RealTimeStylus object's interface, as far as this module calls it.
struct IRealTimeStylusApiVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IRealTimeStylusApi* self, REFIID iid, void** out);
    ULONG(STDMETHODCALLTYPE* AddRef)(IRealTimeStylusApi* self);
    ULONG(STDMETHODCALLTYPE* Release)(IRealTimeStylusApi* self);
    HRESULT(STDMETHODCALLTYPE* get_Enabled)(IRealTimeStylusApi* self, BOOL* on);
    HRESULT(STDMETHODCALLTYPE* put_Enabled)(IRealTimeStylusApi* self, BOOL on);
    HRESULT(STDMETHODCALLTYPE* get_HWND)(IRealTimeStylusApi* self, HANDLE_PTR* window);
    HRESULT(STDMETHODCALLTYPE* put_HWND)(IRealTimeStylusApi* self, HANDLE_PTR window);
    HRESULT(STDMETHODCALLTYPE* get_WindowInputRectangle)(IRealTimeStylusApi* self, RECT* rect);
    HRESULT(STDMETHODCALLTYPE* put_WindowInputRectangle)(IRealTimeStylusApi* self, const RECT* rect);
    void* sync_plugins[5]; // add, remove, remove all, get, count of synchronous plug-ins
    HRESULT(STDMETHODCALLTYPE* AddStylusAsyncPlugin)(IRealTimeStylusApi* self, ULONG index, StylusPlugin* plugin);
    void* async_plugins[4]; // remove, remove all, get, count
    void* child[2];         // the child plug-in's get and putref
    void* queue[2];         // custom data and clearing of the queues
    HRESULT(STDMETHODCALLTYPE* SetAllTabletsMode)(IRealTimeStylusApi* self, BOOL mouse_input);
    void* single_tablet;
    void* get_tablet;
    void* context_of_tablet;
    HRESULT(STDMETHODCALLTYPE* GetTabletFromTabletContextId)(IRealTimeStylusApi* self, u32 context, IInkTablet** out);
    void* all_contexts;
    void* styluses;
    HRESULT(STDMETHODCALLTYPE* GetStylusForId)(IRealTimeStylusApi* self, u32 stylus, IInkCursor** out);
    HRESULT(STDMETHODCALLTYPE* SetDesiredPacketDescription)(IRealTimeStylusApi* self, ULONG count, const GUID* properties);
};
struct IRealTimeStylusApi {
    const IRealTimeStylusApiVtbl* vtbl;
};
struct IRealTimeStylus3Api;
// A separate interface with its own IUnknown slots, reached through QueryInterface on the stylus
// object; it does not continue the table above.
struct IRealTimeStylus3ApiVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IRealTimeStylus3Api* self, REFIID iid, void** out);
    ULONG(STDMETHODCALLTYPE* AddRef)(IRealTimeStylus3Api* self);
    ULONG(STDMETHODCALLTYPE* Release)(IRealTimeStylus3Api* self);
    HRESULT(STDMETHODCALLTYPE* get_MultiTouchEnabled)(IRealTimeStylus3Api* self, BOOL* on);
    HRESULT(STDMETHODCALLTYPE* put_MultiTouchEnabled)(IRealTimeStylus3Api* self, BOOL on);
};
struct IRealTimeStylus3Api {
    const IRealTimeStylus3ApiVtbl* vtbl;
};

namespace {

u32 system_version()
{
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    // The version the process sees; an unmanifested program sees 6.2 from
    // Windows 8 on, which already rules the stylus out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&info)) return 0;
#pragma GCC diagnostic pop
    // The major version sits above the minor byte, so plain integer comparison orders versions:
    // 6.1 gives 0x601, 6.2 gives 0x602 and 10.0 gives 0xA00.
    return (info.dwMajorVersion << 8) | (info.dwMinorVersion & 0xFF);
}

HRESULT system_create(REFCLSID clsid, REFIID iid, void** out)
{
    // COM must already be initialised on the calling thread, otherwise this fails and
    // stylus_create gives up.
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                            iid, out);
}

void system_leave(HWND window) { pen_leave_proximity(window, false); }

void system_cursor(u32 kind) { pen_notify_cursor_change(kind); }

// Without a move flag the coordinates are ignored and the button event happens at the current
// cursor position.
void system_right_button(bool down) { mouse_event(down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP, 0, 0, 0, 0); }

} // namespace

// Filled by position, in the member order of StylusSystem. The four notification entries, from
// dispatch on, may be null, as their callers test them first; a null windows_version makes
// stylus_create return null.
StylusSystem stylus_system = {system_version, system_create, pen_dispatch_sample, system_leave, system_cursor,
                              system_right_button};

namespace {

StylusPlugin* self_of(StylusPlugin* p) { return p; }

double clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// One packet of n values as a sample to the window core's pen path.
void packet_sample(StylusPlugin* p, const StylusInfo* info, const LONG* values, ULONG n, bool tip)
{
    PenSample s = {};
    s.source = PEN_SOURCE_TABLET;
    s.cursor = info && info->inverted ? PEN_CURSOR_ERASER : PEN_CURSOR_TIP;
    s.buttons = tip ? 1 : 0;
    POINT origin = {0, 0};
    // Packet positions are relative to the client area while samples are in screen pixels. The
    // origin is asked for anew with each packet, so a window that has moved needs no notification.
    if (p->window) ClientToScreen(p->window, &origin);
    s.x = (n > 0 ? values[0] : 0) * p->x_scale + origin.x;
    s.y = (n > 1 ? values[1] : 0) * p->y_scale + origin.y;
    // The default covers pens without pressure: plugin_down sets it to 1 and plugin_up and
    // plugin_out_of_range set it back to 0, so such a pen draws at full pressure while it touches.
    const double raw = n < 3 ? p->default_pressure : clamp(values[2] * p->pressure_scale, 0.0, 1.0);
    s.pressure = tablet_apply_min_pressure(raw);
    if (n >= 5) {
        // Turns the zero direction back by a quarter turn, then wraps the result to at most pi.
        // With a maximum of 3600, raw 900 gives pi/2 and ends as 0, while raw 3600 gives 2 pi,
        // then 3 pi/2, and wraps to -pi/2.
        double az = clamp(values[3] * p->azimuth_scale, 0.0, 2 * k_pi) - k_pi / 2;
        if (az > k_pi) az -= 2 * k_pi;
        s.azimuth = az;
        // Only the low 16 bits count, read as signed, so a negative altitude delivered as an
        // unsigned word keeps its sign: 65086 is taken as -450, which with a maximum of 900 gives
        // -pi/4.
        s.altitude = clamp((i16)values[4] * p->altitude_scale, -k_pi / 2, k_pi / 2);
    }
    if (stylus_system.dispatch) stylus_system.dispatch(&s);
}

// Splits a batch into single packets, sent in buffer order. length counts the values of the whole
// buffer: 10 values in 2 packets give n = 5, with packets starting at 0 and 5. The early return
// also keeps a count of 0 out of the division.
void packets(StylusPlugin* p, const StylusInfo* info, ULONG count, ULONG length, const LONG* buffer, bool tip)
{
    if (!count || !buffer) return;
    const ULONG n = length / count;
    for (ULONG i = 0; i < count; i++) packet_sample(p, info, buffer + (size_t)i * n, n, tip);
}

HRESULT STDMETHODCALLTYPE plugin_query(StylusPlugin* self, REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    // Answers only for IUnknown and the asynchronous plug-in. A successful query hands out a
    // counted reference, which the caller must release.
    if (IsEqualIID(iid, k_iid_unknown) || IsEqualIID(iid, k_iid_async_plugin)) {
        *out = self;
        self->refs++;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE plugin_add_ref(StylusPlugin* self) { return (ULONG)++self->refs; }

ULONG STDMETHODCALLTYPE plugin_release(StylusPlugin* self)
{
    const i32 n = --self->refs;
    // The object came from mem_alloc_zero in stylus_plugin_create, so it is freed here and not
    // with delete. self must not be touched after this.
    if (n == 0) mem_free(self);
    return (ULONG)(n < 0 ? 0 : n);
}

HRESULT STDMETHODCALLTYPE plugin_ok_list(StylusPlugin*, IRealTimeStylusApi*, ULONG, const u32*) { return S_OK; }

// Stores the factor that maps the tablet's maximum for a property to full. For pressure with full
// = 1.0 and a maximum of 1023, raw 512 becomes about 0.5. If the metrics can't be read or the
// maximum isn't positive, the fallback stays, which also avoids dividing by zero.
void read_metric(IInkTablet* tablet, const wchar_t* name, double full, double* scale, double fallback)
{
    *scale = fallback;
    BSTR b = SysAllocString(name);
    if (!b) return;
    LONG lo = 0, hi = 0;
    TabletPropertyMetricUnit units;
    float resolution = 0;
    if (SUCCEEDED(tablet->GetPropertyMetrics(b, &lo, &hi, &units, &resolution)) && hi > 0) *scale = full / hi;
    SysFreeString(b);
}

// Sets up the scales before packets of this pen are converted, since another tablet may have other
// ranges. The pixel scales come first because they need only the window; if the tablet can't be
// found, the method stops there and the pressure and angle scales keep their previous values.
HRESULT STDMETHODCALLTYPE plugin_in_range(StylusPlugin* self, IRealTimeStylusApi* rts, u32 context, u32 stylus)
{
    self->x_scale = self->y_scale = k_default_scale;
    if (HDC dc = GetDC(self->window)) {
        const int dx = GetDeviceCaps(dc, LOGPIXELSX), dy = GetDeviceCaps(dc, LOGPIXELSY);
        self->x_scale = (dx ? dx : 96) / k_himetric_dpi;
        self->y_scale = (dy ? dy : 96) / k_himetric_dpi;
        ReleaseDC(self->window, dc);
    }
    IInkTablet* tablet = nullptr;
    if (!rts || FAILED(rts->vtbl->GetTabletFromTabletContextId(rts, context, &tablet)) || !tablet) return S_OK;
    read_metric(tablet, k_pressure_name, 1.0, &self->pressure_scale, 1.0 / 256);
    // A fallback of 0 turns the raw value into angle 0, so a tablet that doesn't report the
    // property gives a constant direction instead of noise.
    read_metric(tablet, k_azimuth_name, 2 * k_pi, &self->azimuth_scale, 0);
    read_metric(tablet, k_altitude_name, k_pi / 2, &self->altitude_scale, 0);
    u32 inverted = 0;
    IInkCursor* cursor = nullptr;
    if (SUCCEEDED(rts->vtbl->GetStylusForId(rts, stylus, &cursor)) && cursor) {
        VARIANT_BOOL inv = VARIANT_FALSE;
        if (SUCCEEDED(cursor->get_Inverted(&inv)) && inv) inverted = 1;
        cursor->Release();
    }
    // Reported even when the cursor couldn't be read; inverted is then 0, the same as for the tip
    // end.
    if (stylus_system.cursor_changed) stylus_system.cursor_changed(inverted);
    tablet->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE plugin_out_of_range(StylusPlugin* self, IRealTimeStylusApi*, u32, u32)
{
    // Cleared here too, so a pen that leaves without an up notification doesn't hover at full
    // pressure when it returns.
    self->default_pressure = 0;
    if (stylus_system.leave_proximity) stylus_system.leave_proximity(self->window);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE plugin_down(StylusPlugin* self, IRealTimeStylusApi*, const StylusInfo* info, ULONG n, LONG* packet,
                                      LONG**)
{
    // Must precede the sample, or the first contact of a pen without pressure would go out with 0.
    self->default_pressure = 1.0;
    if (packet) packet_sample(self, info, packet, n, true);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE plugin_up(StylusPlugin* self, IRealTimeStylusApi*, const StylusInfo* info, ULONG n, LONG* packet,
                                    LONG**)
{
    // Sent before the default is cleared, so the last packet of a pen without pressure still
    // carries the pressure of the stroke.
    if (packet) packet_sample(self, info, packet, n, true);
    self->default_pressure = 0;
    return S_OK;
}

// 1 tip switch, 2 barrel switch, 0 any other button.
u32 button_kind(IRealTimeStylusApi* rts, u32 stylus, const GUID* button)
{
    if (!rts || !button) return 0;
    u32 kind = 0;
    IInkCursor* cursor = nullptr;
    if (FAILED(rts->vtbl->GetStylusForId(rts, stylus, &cursor)) || !cursor) return 0;
    IInkCursorButtons* buttons = nullptr;
    if (SUCCEEDED(cursor->get_Buttons(&buttons)) && buttons) {
        LPOLESTR text = nullptr;
        if (SUCCEEDED(StringFromIID(*button, &text)) && text) {
            VARIANT id;
            VariantInit(&id);
            id.vt = VT_BSTR;
            id.bstrVal = SysAllocString(text);
            IInkCursorButton* b = nullptr;
            if (id.bstrVal && SUCCEEDED(buttons->Item(id, &b)) && b) {
                BSTR name = nullptr;
                if (SUCCEEDED(b->get_Name(&name)) && name) {
                    if (!lstrcmpW(name, L"Tip Switch")) kind = 1;
                    else if (!lstrcmpW(name, L"Barrel Switch")) kind = 2;
                    SysFreeString(name);
                }
                b->Release();
            }
            // Frees the string allocated for the lookup; it also copes with a null string when
            // that allocation failed. The text from StringFromIID has a different allocator and
            // needs CoTaskMemFree.
            VariantClear(&id);
            CoTaskMemFree(text);
        }
        buttons->Release();
    }
    cursor->Release();
    return kind;
}

HRESULT STDMETHODCALLTYPE plugin_button_down(StylusPlugin*, IRealTimeStylusApi* rts, u32 stylus, const GUID* button, POINT*)
{
    // Only the barrel switch becomes a mouse button. The tip needs nothing here, since plugin_down
    // already sends its contact as a sample.
    if (button_kind(rts, stylus, button) == 2 && stylus_system.right_button) stylus_system.right_button(true);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE plugin_button_up(StylusPlugin*, IRealTimeStylusApi* rts, u32 stylus, const GUID* button, POINT*)
{
    if (button_kind(rts, stylus, button) == 2 && stylus_system.right_button) stylus_system.right_button(false);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE plugin_in_air(StylusPlugin* self, IRealTimeStylusApi*, const StylusInfo* info, ULONG count,
                                        ULONG length, LONG* buffer, ULONG*, LONG**)
{
    packets(self, info, count, length, buffer, false);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE plugin_packets(StylusPlugin* self, IRealTimeStylusApi*, const StylusInfo* info, ULONG count,
                                         ULONG length, LONG* buffer, ULONG*, LONG**)
{
    packets(self, info, count, length, buffer, true);
    return S_OK;
}

// These notifications need no work, but their slots are part of the interface and must hold
// callable functions that report success.
HRESULT STDMETHODCALLTYPE plugin_custom(StylusPlugin*, IRealTimeStylusApi*, const GUID*, ULONG, const BYTE*) { return S_OK; }
HRESULT STDMETHODCALLTYPE plugin_system_event(StylusPlugin*, IRealTimeStylusApi*, u32, u32, USHORT, const void*) { return S_OK; }
HRESULT STDMETHODCALLTYPE plugin_tablet_added(StylusPlugin*, IRealTimeStylusApi*, void*) { return S_OK; }
HRESULT STDMETHODCALLTYPE plugin_tablet_removed(StylusPlugin*, IRealTimeStylusApi*, LONG) { return S_OK; }
HRESULT STDMETHODCALLTYPE plugin_error(StylusPlugin*, IRealTimeStylusApi*, void*, u32, HRESULT, LONG_PTR*) { return S_OK; }
HRESULT STDMETHODCALLTYPE plugin_update_mapping(StylusPlugin*, IRealTimeStylusApi*) { return S_OK; }

HRESULT STDMETHODCALLTYPE plugin_interest(StylusPlugin*, u32* interest)
{
    if (!interest) return E_POINTER;
    *interest = STYLUS_DATA_INTEREST;
    return S_OK;
}

// The order must match IStylusAsyncPluginVtbl exactly. plugin_ok_list stands twice because the
// enabled and disabled notifications share one signature.
const IStylusAsyncPluginVtbl k_plugin_vtbl = {
    plugin_query,       plugin_add_ref,       plugin_release,      plugin_ok_list,       plugin_ok_list,
    plugin_in_range,    plugin_out_of_range,  plugin_down,         plugin_up,            plugin_button_down,
    plugin_button_up,   plugin_in_air,        plugin_packets,      plugin_custom,        plugin_system_event,
    plugin_tablet_added, plugin_tablet_removed, plugin_error,      plugin_update_mapping, plugin_interest,
};

// Reports a failing result through err_sys and tells the caller to stop. Other success codes, such
// as S_FALSE, pass as success.
bool failed(HRESULT hr)
{
    if (SUCCEEDED(hr)) return false;
    err_sys((ErrorCode)hr);
    return true;
}

} // namespace

// The caller owns the one reference. The scales set here serve until plugin_in_range reads the
// real ones; the angle scales and the default pressure start at 0 from the zeroed memory.
StylusPlugin* stylus_plugin_create(HWND window)
{
    auto* p = static_cast<StylusPlugin*>(mem_alloc_zero(sizeof(StylusPlugin)));
    if (!p) return nullptr;
    p->vtbl = &k_plugin_vtbl;
    p->refs = 1;
    p->window = window;
    p->x_scale = p->y_scale = k_default_scale;
    p->pressure_scale = 1.0 / 256;
    return self_of(p);
}

// Tests only that the class key can be opened; it creates no object, and stylus_create doesn't
// depend on it.
bool stylus_available()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{E26B366D-F998-43CE-836F-CB6D904432B0}", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Builds the stylus step by step: object, packet layout and window, multi-touch, input rectangle,
// plug-in. Each failure after the record exists goes through stylus_destroy, which copes with a
// half-filled record. The result isn't enabled yet; stylus_enable does that.
StylusRecord* stylus_create(HWND window)
{
    if (!stylus_system.windows_version || stylus_system.windows_version() >= 0x602) return nullptr;
    auto* r = static_cast<StylusRecord*>(mem_alloc_zero(sizeof(StylusRecord)));
    if (!r) return nullptr;
    // Stored before any step that can fail, because stylus_destroy finds the record through the
    // window's slot. Set later, a failure would leak the record and the object.
    win_set_stylus(window, r);
    void* object = nullptr;
    if (failed(stylus_system.create_instance(k_clsid_rts, k_iid_rts, &object)) || !object) {
        stylus_destroy(window);
        return nullptr;
    }
    r->stylus = static_cast<IRealTimeStylusApi*>(object);
    IRealTimeStylusApi* s = r->stylus;
    // FALSE takes the tablets without the mouse, so mouse movement doesn't also arrive as pen
    // packets. The packet description fixes the five values and their order for packet_sample.
    if (failed(s->vtbl->SetAllTabletsMode(s, FALSE)) || failed(s->vtbl->SetDesiredPacketDescription(s, 5, k_packet_properties)) ||
        failed(s->vtbl->put_HWND(s, (HANDLE_PTR)window))) {
        stylus_destroy(window);
        return nullptr;
    }
    IRealTimeStylus3Api* s3 = nullptr;
    if (failed(s->vtbl->QueryInterface(s, k_iid_rts3, (void**)&s3)) || !s3) {
        stylus_destroy(window);
        return nullptr;
    }
    const HRESULT touch = s3->vtbl->put_MultiTouchEnabled(s3, TRUE);
    // The extra interface is released before its result is tested, so neither outcome leaves a
    // reference behind.
    s3->vtbl->Release(s3);
    const RECT input = {-1000, -1000, 2000, 2000};
    if (failed(touch) || failed(s->vtbl->put_WindowInputRectangle(s, &input))) {
        stylus_destroy(window);
        return nullptr;
    }
    r->plugin = stylus_plugin_create(window);
    // The record keeps its own reference from the creation, apart from any the stylus object takes
    // when the plug-in is added.
    if (!r->plugin || failed(s->vtbl->AddStylusAsyncPlugin(s, 0, r->plugin))) {
        stylus_destroy(window);
        return nullptr;
    }
    return r;
}

void stylus_enable(HWND window)
{
    auto* r = static_cast<StylusRecord*>(win_stylus(window));
    if (!r || !r->stylus) return;
    // Called through failed only to have an error reported; the result changes nothing here.
    failed(r->stylus->vtbl->put_Enabled(r->stylus, TRUE));
}

// Does nothing for a window without a stylus, so a second call is harmless. Pointers from
// stylus_create are invalid afterwards.
void stylus_destroy(HWND window)
{
    auto* r = static_cast<StylusRecord*>(win_stylus(window));
    if (!r) return;
    // The stylus goes first: while it lets go of the plug-in, the record's own reference still
    // keeps that object alive. The next line then gives up that reference.
    if (r->stylus) r->stylus->vtbl->Release(r->stylus);
    if (r->plugin) r->plugin->vtbl->Release(r->plugin);
    mem_free(r);
    win_set_stylus(window, nullptr);
}
