// Pen pointer records to pen samples and pen pointer messages to mouse
// messages.
// The pointer functions and their records exist from Windows 8 on; they are
// looked up at run time, so this file alone sees their declarations.
#undef _WIN32_WINNT
// Feeds pen pointer messages into two outputs: pen samples for the view under the pen, and
// ordinary mouse messages for the target window. pen_pointer_message runs both. It reads the
// current record, finds the target, updates the contact state, dispatches the samples, lets the
// system handle the message and then builds the mouse message. The contact state lives outside in
// win_pen_contact, and the last mouse message made is kept in pen_last_move. Records are read
// through pen_pointer_fns, whose default entries wrap the system's functions.
#define _WIN32_WINNT 0x0602
#include "toolkit/penptr.h"

#include "toolkit/pen.h"
#include "toolkit/tablet.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"

#include <cmath>

// --- the system's pointer functions -----------------------------------------

typedef BOOL(WINAPI* GetPointerPenInfoFn)(UINT32, POINTER_PEN_INFO*);
typedef BOOL(WINAPI* GetPointerPenInfoHistoryFn)(UINT32, UINT32*, POINTER_PEN_INFO*);
typedef BOOL(WINAPI* GetPointerDeviceRectsFn)(HANDLE, RECT*, RECT*);

static struct {
    bool looked_up;
    GetPointerPenInfoFn pen_info;
    GetPointerPenInfoHistoryFn pen_info_history;
    GetPointerDeviceRectsFn device_rects;
} pen_system;

static void pen_system_lookup()
{
    if (pen_system.looked_up) return;
    // Set before the lookup, so a system without these functions is asked once and the entries
    // stay null; the wrappers below then answer false.
    pen_system.looked_up = true;
    HMODULE user = GetModuleHandleW(L"user32.dll");
    if (!user) return;
    pen_system.pen_info = (GetPointerPenInfoFn)(void*)GetProcAddress(user, "GetPointerPenInfo");
    pen_system.pen_info_history = (GetPointerPenInfoHistoryFn)(void*)GetProcAddress(user, "GetPointerPenInfoHistory");
    pen_system.device_rects = (GetPointerDeviceRectsFn)(void*)GetProcAddress(user, "GetPointerDeviceRects");
}

static void pen_record_from_system(const POINTER_PEN_INFO* info, PenPointerRecord* out)
{
    out->pointer_flags = info->pointerInfo.pointerFlags;
    out->button_change = (u32)info->pointerInfo.ButtonChangeType;
    out->time = info->pointerInfo.dwTime;
    out->device = info->pointerInfo.sourceDevice;
    out->himetric = info->pointerInfo.ptHimetricLocation;
    out->pen_flags = info->penFlags;
    out->pen_mask = info->penMask;
    out->pressure = info->pressure;
    out->tilt_x = info->tiltX;
    out->tilt_y = info->tiltY;
}

// False when the function is absent or refuses the pointer; out is left untouched then.
static bool pen_system_info(u32 pointer, PenPointerRecord* out)
{
    pen_system_lookup();
    POINTER_PEN_INFO info;
    if (!pen_system.pen_info || !pen_system.pen_info(pointer, &info)) return false;
    pen_record_from_system(&info, out);
    return true;
}

// Works in two steps that the caller chooses by out: null asks for the count, otherwise up to
// *count records are read and *count becomes the number written.
static bool pen_system_history(u32 pointer, u32* count, PenPointerRecord* out)
{
    pen_system_lookup();
    if (!pen_system.pen_info_history) return false;
    if (!out) {
        // The current record tells how many history records it carries.
        POINTER_PEN_INFO info;
        if (!pen_system.pen_info || !pen_system.pen_info(pointer, &info)) return false;
        *count = info.pointerInfo.historyCount;
        return true;
    }
    POINTER_PEN_INFO info[PEN_HISTORY_MAX];
    // The request is cut to the size of the local array before the system writes into it.
    UINT32 n = *count < PEN_HISTORY_MAX ? *count : PEN_HISTORY_MAX;
    if (!pen_system.pen_info_history(pointer, &n, info)) return false;
    // The system may answer with more than was requested; the cut keeps the copy loop within the
    // caller's count.
    n = n < *count ? n : *count;
    for (u32 i = 0; i < n; i++) pen_record_from_system(&info[i], &out[i]);
    *count = n;
    return true;
}

static bool pen_system_rects(HANDLE device, RECT* device_rect, RECT* display_rect)
{
    pen_system_lookup();
    return pen_system.device_rects && pen_system.device_rects(device, device_rect, display_rect);
}

PenPointerFns pen_pointer_fns = {pen_system_info, pen_system_history, pen_system_rects};

// --- records to samples -------------------------------------------------

void pen_tilt_angles(u32 pen_mask, i32 tilt_x, i32 tilt_y, double* azimuth, double* altitude)
{
    const double pi = 3.14159265358979323846;
    // Altitude is measured from the surface, so pi/2 is an upright pen.
    if (!(pen_mask & (PEN_MASK_TILT_X | PEN_MASK_TILT_Y))) {
        *azimuth = 0;
        *altitude = pi / 2;
        return;
    }
    // An axis that the mask leaves out counts as 0 degrees. Tilt x 45 and tilt y 0 give sx and cx
    // of 0.707 and v of 0, so azimuth 0 and altitude atan2(0.707, 0.707) = pi/4.
    double tx = (pen_mask & PEN_MASK_TILT_X) ? tilt_x * pi / 180 : 0;
    double ty = (pen_mask & PEN_MASK_TILT_Y) ? tilt_y * pi / 180 : 0;
    double sx = std::sin(tx), cx = std::cos(tx), sy = std::sin(ty), cy = std::cos(ty);
    // At 90 degrees cy is almost 0 and the division sy / cy below would blow up; the sign of sy
    // alone tells which way the pen lies.
    if (std::fabs(cy) < 1e-6) {
        // Tilted a full quarter along y: the pen lies on the surface.
        *azimuth = sy < 0 ? -pi / 2 : pi / 2;
        *altitude = 0;
        return;
    }
    // The pen's direction is cos(tx) (tan tx, tan ty, 1) = (sx, v, cx).
    double v = sy / cy * cx;
    *azimuth = std::atan2(v, sx);
    *altitude = std::atan2(cx, std::sqrt(v * v + sx * sx));
}

int pen_pointer_to_sample(const PenPointerRecord* r, PenSample* out)
{
    RECT device, display;
    if (!pen_pointer_fns.device_rects || !pen_pointer_fns.device_rects(r->device, &device, &display)) return -1;
    // An empty device rectangle would make the scaling below divide by zero.
    if (device.right == device.left || device.bottom == device.top) return -1;
    *out = {};
    out->source = PEN_SOURCE_TABLET;
    out->cursor = (r->pen_flags & PEN_FLAG_INVERTED) ? PEN_CURSOR_ERASER : PEN_CURSOR_TIP;
    // Flags 0x10 to 0x100 move down to bits 0 to 4, and any pressure sets bit 0 even without its
    // flag. Flags 0x20 with pressure 300 give 2 | 1 = 3.
    out->buttons = (u8)((r->pointer_flags & PEN_POINTER_BUTTONS) >> 4 | (r->pressure ? 1 : 0));
    // HIMETRIC keeps the pen's sub-pixel position.
    out->x = ((double)r->himetric.x - device.left) / ((double)device.right - device.left) *
                 ((double)display.right - display.left) + display.left;
    // Each axis is mapped linearly from the device to the display rectangle: 5001 on a device
    // range 0 to 20000 shown on 0 to 1000 pixels becomes 250.05.
    out->y = ((double)r->himetric.y - device.top) / ((double)device.bottom - device.top) *
                 ((double)display.bottom - display.top) + display.top;
    // Pen pressure runs to 1024; a driver's larger value is full pressure.
    out->pressure = tablet_apply_min_pressure(r->pressure < 1024 ? r->pressure / 1024.0 : 1.0);
    pen_tilt_angles(r->pen_mask, r->tilt_x, r->tilt_y, &out->azimuth, &out->altitude);
    return 0;
}

// Asks for the history count, then for the records. When the count is 0 or either call fails, the
// current record is used instead. Once the history has been read there is no such fallback: if
// none of its records converts, the result is 0.
u32 pen_pointer_samples(u32 pointer, bool with_history, PenSample out[PEN_HISTORY_MAX])
{
    if (with_history && pen_pointer_fns.pen_info_history) {
        u32 n = 0;
        PenPointerRecord records[PEN_HISTORY_MAX];
        if (pen_pointer_fns.pen_info_history(pointer, &n, nullptr) && n) {
            // Kept apart from n because the second call overwrites n with its own answer.
            const u32 asked = n < PEN_HISTORY_MAX ? n : PEN_HISTORY_MAX;
            n = asked;
            if (pen_pointer_fns.pen_info_history(pointer, &n, records)) {
                // The read may answer the whole count, beyond what was asked.
                if (n > asked) n = asked;
                u32 k = 0;
                // Newest first from the system: hand them on oldest first.
                for (u32 i = n; i-- > 0;)
                    if (pen_pointer_to_sample(&records[i], &out[k]) == 0) k++;
                return k;
            }
        }
    }
    PenPointerRecord current;
    if (!pen_pointer_fns.pen_info || !pen_pointer_fns.pen_info(pointer, &current)) return 0;
    return pen_pointer_to_sample(&current, &out[0]) == 0 ? 1 : 0;
}

// --- mouse messages -----------------------------------------------------

bool pen_pointer_contact(const PenPointerEvent* e, u8* contact, UINT* base)
{
    *base = WM_MOUSEMOVE;
    // Contact goes from none to down to lifted. The lifted stage lets pen_pointer_mouse still make
    // the button-up message; the first later update without buttons and pressure sets it back to
    // none.
    switch (e->kind) {
    case PEN_POINTER_UPDATE:
        if (!(e->pointer_flags & PEN_POINTER_BUTTONS) && e->pressure == 0) *contact = PEN_CONTACT_NONE;
        return true;
    case PEN_POINTER_DOWN:
        // False makes pen_pointer_message stop at once, so this message yields neither samples nor
        // a mouse message.
        if (*contact == PEN_CONTACT_DOWN) return false;
        // A down on any other part, such as the caption, leaves the contact as it was and still
        // returns true, so its samples are dispatched.
        if (e->hit == HTCLIENT) {
            *contact = PEN_CONTACT_DOWN;
        } else if (e->hit == HTMENU || e->hit == HTHSCROLL || e->hit == HTVSCROLL) {
            *contact = PEN_CONTACT_DOWN;
            *base = WM_NCMOUSEMOVE;
        }
        return true;
    case PEN_POINTER_UP:
        // While another pen button is held the contact goes on, so the state must not become
        // lifted yet.
        if (e->pointer_flags & PEN_POINTER_BUTTONS) return false;
        if (*contact != PEN_CONTACT_NONE) *contact = PEN_CONTACT_LIFTED;
        return true;
    }
    return false;
}

bool pen_pointer_mouse(const PenPointerEvent* e, u8 contact, UINT base, PenSyntheticMove* last, MSG* out)
{
    // Without contact the pen only hovers, and no mouse message is made for it here.
    if (contact == PEN_CONTACT_NONE) return false;
    u32 key;
    POINT point;
    if (base == WM_MOUSEMOVE) {
        key = e->keyboard & (MK_SHIFT | MK_CONTROL);
        if (e->pointer_flags & POINTER_FLAG_FIRSTBUTTON) key |= MK_LBUTTON;
        if (e->pointer_flags & POINTER_FLAG_SECONDBUTTON) key |= MK_RBUTTON;
        if (e->pointer_flags & POINTER_FLAG_THIRDBUTTON) key |= MK_MBUTTON;
        point = e->client;
    } else {
        // Non-client mouse messages carry the hit-test code in wParam and screen coordinates in
        // lParam, where client ones carry the key flags and client coordinates.
        key = e->hit;
        point = e->screen;
    }
    UINT message;
    switch (e->kind) {
    case PEN_POINTER_UPDATE:
        if (last->valid && key == last->key_state && point.x == last->point.x && point.y == last->point.y) return false;
        // At most one move per 8 ms of pointer time.
        if (last->valid && e->time - last->time < 8) return false;
        message = base;
        break;
    case PEN_POINTER_DOWN:
        switch (e->button_change) {
        // The button messages lie at fixed distances from the move message: 0x200 + 1 is
        // WM_LBUTTONDOWN, + 4 WM_RBUTTONDOWN and + 7 WM_MBUTTONDOWN. The non-client set has the
        // same layout from 0xA0, so one base serves both.
        case POINTER_CHANGE_FIRSTBUTTON_DOWN: message = base + 1; break;
        case POINTER_CHANGE_SECONDBUTTON_DOWN: message = base + 4; break;
        case POINTER_CHANGE_THIRDBUTTON_DOWN: message = base + 7; break;
        // The fourth and fifth buttons have no mouse message here; last stays unchanged for them.
        default: return false;
        }
        break;
    case PEN_POINTER_UP:
        switch (e->button_change) {
        // Each up message directly follows its down message, hence 2, 5 and 8.
        case POINTER_CHANGE_FIRSTBUTTON_UP: message = base + 2; break;
        case POINTER_CHANGE_SECONDBUTTON_UP: message = base + 5; break;
        case POINTER_CHANGE_THIRDBUTTON_UP: message = base + 8; break;
        default: return false;
        }
        break;
    default: return false;
    }
    *out = {};
    out->message = message;
    out->wParam = key;
    // Each coordinate keeps its low 16 bits; -5 is stored as 0xFFFB and a receiver must read it
    // back as signed.
    out->lParam = MAKELPARAM(point.x, point.y);
    out->time = e->time;
    *last = {key, point, e->time, 1};
    return true;
}

// --- the handler ----------------------------------------------------------

static PenSyntheticMove pen_last_move;

// Client and non-client variants fold into one kind, since the hit test of the target decides
// later which base message applies.
static bool pen_pointer_kind(UINT message, u32* kind)
{
    switch (message) {
    case WM_POINTERUPDATE:
    case WM_NCPOINTERUPDATE: *kind = PEN_POINTER_UPDATE; return true;
    case WM_POINTERDOWN:
    case WM_NCPOINTERDOWN: *kind = PEN_POINTER_DOWN; return true;
    case WM_POINTERUP:
    case WM_NCPOINTERUP: *kind = PEN_POINTER_UP; return true;
    }
    return false;
}

// The capturing window, else the framework window at the point; a caption
// frame hands it to its visible child there.
static HWND pen_pointer_target(WinPoint screen)
{
    if (HWND capture = GetCapture()) return capture;
    HWND target = win_from_point(screen);
    const WININFO* info = win_info(target);
    if (info && (info->style & WINSTYLE_CAPTION_FRAME)) {
        if (HWND child = win_child_at(target, screen)) target = child;
    }
    return target;
}

void pen_pointer_message(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    const u32 pointer = LOWORD(wp);
    PenPointerEvent e = {};
    PenPointerRecord current;
    // The pen record is read first, so a pointer it cannot be read for, such as a finger, gets the
    // system's default handling alone.
    if (!pen_pointer_kind(message, &e.kind) || !pen_pointer_fns.pen_info || !pen_pointer_fns.pen_info(pointer, &current)) {
        DefWindowProcW(window, message, wp, lp);
        return;
    }
    const WinPoint screen = win_lparam_to_point(lp);
    const HWND target = pen_pointer_target(screen);
    WININFO* info = win_info(target);
    if (!info) {
        DefWindowProcW(window, message, wp, lp);
        return;
    }
    e.pointer_flags = current.pointer_flags;
    e.button_change = current.button_change;
    e.pressure = current.pressure;
    e.time = current.time;
    e.screen = {win_point_x(screen), win_point_y(screen)};
    const WinPoint client = win_screen_to_client(target, screen);
    e.client = {win_point_x(client), win_point_y(client)};
    e.keyboard = (GetKeyState(VK_SHIFT) < 0 ? MK_SHIFT : 0u) | (GetKeyState(VK_CONTROL) < 0 ? MK_CONTROL : 0u);
    // The hit test is needed only for a down that starts a contact; during one,
    // pen_pointer_contact turns a further down away without reading hit.
    if (e.kind == PEN_POINTER_DOWN && win_pen_contact != PEN_CONTACT_DOWN) {
        e.hit = (u32)info->filter(info, target, WM_NCHITTEST, 0, lp);
        if (win_info(target) != info) return; // closed by its hit test
    }
    UINT base;
    if (!pen_pointer_contact(&e, &win_pen_contact, &base)) return;
    PenSample samples[PEN_HISTORY_MAX];
    // The samples go to the client window under the pen, which need not be the target: with a
    // capture the target is the capturing window. So its own record decides whether the history is
    // read.
    const WININFO* hover = win_info(win_client_hover());
    const u32 n = pen_pointer_samples(pointer, hover && hover->accepts_pen, samples);
    for (u32 i = 0; i < n; i++) pen_dispatch_sample(&samples[i]);
    DefWindowProcW(window, message, wp, lp);
    // The samples' handlers may have closed the target.
    if (win_info(target) != info) return;
    MSG mouse;
    // The contact is read again here, because a tablet packet handled in the meantime sets it to
    // none and so drops the mouse message.
    if (pen_pointer_mouse(&e, win_pen_contact, base, &pen_last_move, &mouse))
        info->filter(info, target, mouse.message, mouse.wParam, mouse.lParam);
}
