// A modal dialog of settings pages: a list of page titles at the left and
// the chosen page's controls at the right, built from a constant table of
// items (headings, check boxes, radio buttons, numbers). The values are
// written to their targets only on OK, all at once.
#pragma once

#include "foundation/base.h"

#include <windows.h>

enum : u8 { OPTION_HEADING, OPTION_CHECK, OPTION_RADIO, OPTION_NUMBER, OPTION_TEXT };

struct OptionItem {
    u8 page;
    u8 kind;
    const wchar_t* text;
    u8* byte;       // check (0/1); radio: the group's byte (consecutive radios of one byte are a group)
    u8 radio_value; // radio: what the byte holds when this button is chosen
    i32* number;    // number: read as an integer, clamped to low..high
    i32 low, high;
    bool negative_high; // a negative entry counts as above the limit
    // Enabled only while the item at either index (a check or a radio) is
    // on; -1 for none.
    i32 needs, needs_either;
    // text: the buffer of text_size characters; read-only fields only show it.
    wchar_t* value;
    u32 text_size;
    bool read_only;
};

// Asked on OK before anything is written: false keeps the dialog open (the
// check has told the user why). The item's text as typed is given by
// option_pages_text.
typedef bool (*OptionAccept)(HWND dialog, void* data);
// The current text of a text item while the dialog is open.
void option_pages_text(HWND dialog, u32 item, wchar_t* out, u32 size);

// 1 after OK (targets written), 2 after Cancel. page: the page shown first,
// and on return the page last shown.
int option_pages_run(HWND owner, const wchar_t* title, const wchar_t* const* pages, u32 page_count,
                     const OptionItem* items, u32 count, u32* page, OptionAccept accept = nullptr,
                     void* accept_data = nullptr);
