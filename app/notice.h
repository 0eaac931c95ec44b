// Telling the user: the modal error box, the detailed error box of the
// start-up, the transient notice that blinks over a window and closes itself
// after two seconds (requested from any thread), and the memory and drive
// meters of the status bar.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct Canvas;

// The text of an application text key from the installed table (slot 2), or
// the English text given when the table lacks the key.
const wchar_t* app_text(const wchar_t* key, const wchar_t* english);
// The message number of a text key (0 when the table lacks it).
StringId app_text_id(const wchar_t* key);

// Error box on the user-interface thread: the message text as the first line;
// with a code or a subject, the rows "Subject" and "Error" framed by blank
// lines; without a message, the error text first. Returns the box's result.
int error_box_show(HWND owner, StringId message, ErrorCode code, const wchar_t* subject);
int error_box_show_text(HWND owner, const wchar_t* message, ErrorCode code, const wchar_t* subject);
// From any other thread: shows the box over the active dialog and returns once
// it was closed. The session record, when given, is not needed (a reply record
// of its own carries the request).
void error_box_post(void* session, StringId message, ErrorCode code, const wchar_t* subject);
// The same with the message as text (copied).
void error_box_post_text(const wchar_t* message, ErrorCode code, const wchar_t* subject);
// The start-up's box: the message, then each labelled text, then the system
// error with its code. Labels and texts may be null.
int error_box_detail(const wchar_t* message, ErrorCode code, const wchar_t* label1, const wchar_t* text1,
                     const wchar_t* label2, const wchar_t* text2);

// Notice kinds.
#define NOTICE_INFO 0
#define NOTICE_WARNING 1
#define NOTICE_ERROR 2
// Notice window timers.
#define NOTICE_TIMER_BLINK 11
#define NOTICE_TIMER_CLOSE 12
#define NOTICE_BLINK_MS 400
#define NOTICE_LIFE_MS 2000

// User-interface thread. owner null: over the main window.
void notice_show_ex(HWND owner, u32 kind, StringId label, ErrorCode code);
void notice_show(HWND owner, StringId text);
// Any thread; the owner is the window of the canvas's active view (the main
// window without a canvas). They queue a reply and return at once.
void* notice_post(Canvas* canvas, StringId text);
void* notice_post_info(Canvas* canvas, StringId text);
void* notice_post_error(Canvas* canvas, ErrorCode code);
void* notice_post_error_label(Canvas* canvas, StringId label, ErrorCode code);
// The engine's refusal notices come by text key (layer_notice_post).
void notice_post_key(Canvas* canvas, const wchar_t* key);

// The notice shown now (null when none), its kind and blink phase.
struct NoticeState {
    HWND window;
    u32 kind;
    u8 blink_on;
};
extern NoticeState notice_state;

// How a notice sounds: MessageBeep unless a test swaps it.
extern BOOL(WINAPI* notice_beep)(UINT type);
// Where the owner of a canvas's notices comes from (its active view's
// window); null until the views set it.
extern HWND (*notice_canvas_window)(Canvas* canvas);

// Memory figures (KB) of the last meter update and their ratios to the limit.
struct MemoryFigures {
    double limit_kb, mapped_kb, in_use_kb;
    double mapped_ratio, in_use_ratio;
    double drive_ratio; // 1 - free / total of the history drive
};
extern MemoryFigures memory_figures_now;
// limit, mapped and in use (mapped less the reserve and the tile pools' blocks), in KB.
void memory_figures(double* limit_kb, double* mapped_kb, double* in_use_kb);
// Takes the figures and redraws the meter; with trim gives back reserve
// chunks above the target (at most 16 a call).
void memory_meter_update(bool trim);
void drive_meter_update();
// Chunks to give back: the reserve above the target, at most 16.
u32 memory_trim_count(u64 reserve_chunks, u64 target_chunks);
// What the meters read and do, swappable for tests.
struct MemoryMeterSource {
    u64 (*reserve_chunks)();
    int (*release_chunks)(int n);
    u64 (*working_bytes)(); // the largest canvas working size of the idle pass
};
extern MemoryMeterSource memory_meter_source;
// Redraws the status bar's meter with that control id (131690 memory, 131692
// drive); set by the status bar.
#define STATUS_MEMORY_METER_ID 131690u
#define STATUS_DRIVE_METER_ID 131692u
extern void (*status_meter_redraw)(u32 control_id);
