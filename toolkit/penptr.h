// Pen pointer messages (WM_POINTER* of a pen): their pen records turned into
// pen samples, the pen history of one message read oldest first, and the
// mouse messages the toolkit makes of them while a pen touches the screen.
// The pointer functions are reached through a table so that systems without
// them, and tests, can stand in.
#pragma once

#include "foundation/base.h"
#include "foundation/pensample.h"

#include <windows.h>

// One pen pointer record: what this system reads of the platform's pen
// information record.
struct PenPointerRecord {
    u32 pointer_flags; // POINTER_FLAG_ bits; the five pen buttons are 0x10 << 0..4
    u32 button_change; // the pointer's button change type (1 first down, 2 first up, ...)
    u32 time;          // pointer time, milliseconds
    HANDLE device;     // the source device
    POINT himetric;    // position on the device
    u32 pen_flags;     // PEN_FLAG_INVERTED 4: the eraser end
    u32 pen_mask;      // PEN_MASK_TILT_X 4, PEN_MASK_TILT_Y 8
    u32 pressure;      // 0 .. 1024
    i32 tilt_x, tilt_y; // degrees
};

// The pointer functions; a null entry is a system without it.
struct PenPointerFns {
    bool (*pen_info)(u32 pointer, PenPointerRecord* out);
    // With out null, count receives the number of history records; else
    // *count records are read, the newest first.
    bool (*pen_info_history)(u32 pointer, u32* count, PenPointerRecord* out);
    // The device rectangle (HIMETRIC) and the display rectangle (pixels).
    bool (*device_rects)(HANDLE device, RECT* device_rect, RECT* display_rect);
};
extern PenPointerFns pen_pointer_fns;

#define PEN_POINTER_BUTTONS 0x1F0u // the five pen button flags
#define PEN_HISTORY_MAX 100

// Azimuth and altitude from the tilt angles (degrees) of a record whose mask
// marks them; without either, azimuth 0 and altitude pi/2.
void pen_tilt_angles(u32 pen_mask, i32 tilt_x, i32 tilt_y, double* azimuth, double* altitude);
// The sample of one record in screen pixels, the minimum pressure applied.
// -1 when the device's rectangles cannot be read.
int pen_pointer_to_sample(const PenPointerRecord* record, PenSample* out);
// The samples of one pointer message, oldest first: with_history (the client
// window under the pen accepts pen input) reads up to PEN_HISTORY_MAX history
// records, else only the current one. Records that cannot be read are
// skipped. Returns the count written to out.
u32 pen_pointer_samples(u32 pointer, bool with_history, PenSample out[PEN_HISTORY_MAX]);

// The mouse messages made from pen pointer messages.
enum { PEN_POINTER_UPDATE, PEN_POINTER_DOWN, PEN_POINTER_UP };
// Pen contact (kept by the class procedure): none, in contact, just lifted.
enum : u8 { PEN_CONTACT_NONE = 0, PEN_CONTACT_DOWN = 1, PEN_CONTACT_LIFTED = 2 };

struct PenPointerEvent {
    u32 kind;          // PEN_POINTER_*
    u32 pointer_flags; // of the current pen record
    u32 button_change;
    u32 pressure;
    u32 time;          // pointer time, milliseconds
    u32 hit;           // down: the target's hit-test answer at the point
    POINT screen;      // the message's point
    POINT client;      // the same in the target's client coordinates
    u32 keyboard;      // MK_SHIFT | MK_CONTROL held now
};

// The key state, point and time of the last mouse message made.
struct PenSyntheticMove {
    u32 key_state;
    POINT point;
    u32 time;
    u8 valid;
};

// First step of a pen pointer message: updates the contact state and picks
// the base message (WM_MOUSEMOVE or WM_NCMOUSEMOVE). False when the message
// ends here (a second down, an up with a button still pressed, a down outside
// the client area, menu bar and scroll bars).
bool pen_pointer_contact(const PenPointerEvent* e, u8* contact, UINT* base);
// After the history is dispatched: the mouse message for the target's
// filter, or false for none. Updates are dropped when nothing changed or less
// than 8 ms of pointer time passed since the last message made; a made
// message is remembered in last.
bool pen_pointer_mouse(const PenPointerEvent* e, u8 contact, UINT base, PenSyntheticMove* last, MSG* out);

// The class procedure's handler of a pen's pointer message (WM_POINTER* and
// WM_NCPOINTER*, update, down and up). The target is the capturing window,
// else the framework window at the point (for a caption frame, its visible
// child there). It keeps the contact state, dispatches the pen samples of
// the message (the history when the client hover window accepts pen input),
// lets the system see the message, and while the pen touches the screen
// hands the target's filter the mouse message made of it. Without a target
// record, or without the pointer functions, the system's default alone.
void pen_pointer_message(HWND window, UINT message, WPARAM wp, LPARAM lp);
