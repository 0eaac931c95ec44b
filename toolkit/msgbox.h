// The framework's message box: a skinned dialog laid out by the layout
// engine, with one text or a stream of labelled lines and rows built by the
// caller, the button sets OK, OK/Cancel, Yes/No/Cancel and Yes/No, and
// letter keys for its buttons. Answers are the Win32 command ids. User-
// interface thread only.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct LayoutContext;
struct LayoutElement;
struct SectorMemoryStream;

// flags: bits 0-3 the button set (MB_OK, MB_OKCANCEL, MB_YESNOCANCEL,
// MB_YESNO; others show OK), bits 4-7 the icon kind, heard as the beep.
#define MSGBOX_BUTTON_MASK 0xFu
#define MSGBOX_ICON_MASK 0xF0u

// The stream's tags ('mbte' entry header, 'mbts' text record).
#define MSGBOX_TAG_ENTRY 0x6D627465u
#define MSGBOX_TAG_TEXT 0x6D627473u

// Entry kinds.
#define MSGBOX_ENTRY_LINE 0
#define MSGBOX_ENTRY_PAIR 1
#define MSGBOX_ENTRY_ROW 2
#define MSGBOX_ENTRY_GAP 3
#define MSGBOX_ENTRY_GAP_SIZE 4
#define MSGBOX_ENTRY_SEPARATOR 5

// A pair's two texts are joined in this many characters (terminator
// included); a longer join is cut.
#define MSGBOX_PAIR_MAX 1024

// The button texts (framework texts); each is also its button's window id.
#define MSGBOX_TEXT_OK 0x30042u
#define MSGBOX_TEXT_CANCEL 0x30043u
#define MSGBOX_TEXT_YES 0x30044u
#define MSGBOX_TEXT_NO 0x30045u

struct MsgboxContent {
    SectorMemoryStream* stream;
};

struct MsgboxParams {
    HWND box;
    LayoutContext* layout;
    const wchar_t* text; // used when there is no content
    MsgboxContent* content;
    u32 flags;
    HWND buttons[3]; // in focus order
    u32 button_count;
};

// Centred on the owner; the caption defaults to the application's title.
int msgbox_show(HWND owner, const wchar_t* text, const wchar_t* caption, u32 flags);
// Placed against the rectangle (owner client coordinates) or the owner's
// window by the placement flags (WIN_PLACE_*).
int msgbox_show_at(HWND owner, const wchar_t* text, const wchar_t* caption, u32 flags, const RECT* rect,
                   u32 placement);
// Texts from the owner's message tables (the process-wide ones without an
// owner); id 0 is no text, and no caption means the application's title.
int msgbox_show_ids(HWND owner, StringId text, StringId caption, u32 flags);
// The same with texts of the caller's for ids the tables lack.
int msgbox_show_ids_or(HWND owner, StringId text, StringId caption, u32 flags, const wchar_t* text_default,
                       const wchar_t* caption_default);
// Shows the content and frees it. Without content nothing is shown: IDNO for
// Yes/No, else IDCANCEL.
int msgbox_show_content(HWND owner, MsgboxContent* content, const wchar_t* caption, u32 flags, const RECT* rect,
                        u32 placement);
// The error core's box (err_message_box), while it is the system's, becomes
// the framework box for this thread, and the system's again at the remove.
void msgbox_error_box_install();
void msgbox_error_box_remove();
// What err_message_box calls while installed: the framework box on the thread
// that installed it; the system's box on other threads and when the
// framework box cannot be made.
int __stdcall msgbox_error_box(HWND owner, const wchar_t* text, const wchar_t* caption, u32 type);
// The box's own loop.
int msgbox_run(HWND owner, MsgboxParams* params, const wchar_t* caption, const RECT* rect, u32 placement);

// ---- content (the add functions ignore a null content) ----

MsgboxContent* msgbox_content_create();
void msgbox_content_add_line(MsgboxContent* content, u32 value, const wchar_t* text);
void msgbox_content_add_pair(MsgboxContent* content, const wchar_t* first, u32 value, const wchar_t* second);
void msgbox_content_add_row(MsgboxContent* content, u32 label_value, const wchar_t* label, const wchar_t* middle,
                            u32 text_value, const wchar_t* text);
// A vertical gap of units spacing units.
void msgbox_content_add_value(MsgboxContent* content, u32 units);
// A vertical gap of a requested size, and a separator line.
void msgbox_content_add_gap_size(MsgboxContent* content, u32 size);
void msgbox_content_add_separator(MsgboxContent* content);
bool msgbox_content_is_empty(const MsgboxContent* content);
// Drops what was added.
void msgbox_content_clear(MsgboxContent* content);
// Clears, frees the record and nulls the variable.
void msgbox_content_destroy(MsgboxContent** var);
// Lays the content out in the vertical list, lines limited to 3/4 of the
// screen width.
void msgbox_content_layout(LayoutElement* list, MsgboxContent* content);
