// The text tool's font list: one row per family of the font catalogue, in
// the catalogue's order with a separator row between groups, the tool's face
// appended as a missing-font row when it is not installed, and a preview of
// every family's name drawn in its own face by the font engine and the text
// renderer.
//
// Two lists exist: the shown one (user-interface thread) and the staging
// one (session thread). A font change raises the program-wide counter; the
// list's session (kind 103) consumes it and, when it was raised, enumerates
// the catalogue again into the staging list, which its reply moves into the
// shown list. Previews are asked of the thumbnail service: they render on the
// session thread's workers (one at a time, under its render mutex and the
// font lock) and come back to the shown list as its completions.
#pragma once

#include <vector>

#include "foundation/base.h"

struct FontFamily;
struct UiContext;

#define SESSION_KIND_FONT_LIST 103
// Posted to the list window: queue the list's session.
#define FONT_LIST_MSG_REFRESH 0x800A

// FontListEntry::flags
#define FONT_ENTRY_SEPARATOR 0x4u

// A rendered preview: the name's coverage, 8-bit grey, as a 'PD' mask image
// of width x height (header, then the rows).
struct FontPreview {
    i32 width, height;
    u8* mask;    // MaskImage header and rows
    u32 inked;   // pixels with any coverage
};

struct FontList;

struct FontListEntry {
    FontList* owner; // the list it sits in, null once taken out
    i32 index;       // row index in the owner
    i32 metric;      // row height it was last drawn at
    u8 flags;
    wchar_t name[32];
    u16 keys[2];          // the family's group keys
    FontFamily* family;   // identity only: never followed outside the font lock
    FontPreview* preview; // none yet, or an empty preview (see empty)
    FontFamily* preview_family;
    ErrorCode preview_error;
    u8 missing; // the tool's face, not installed
    u8 empty;   // the face draws no preview (symbol face, or lacks a glyph of its name)
    volatile u32 refs;
};

struct FontList {
    std::vector<FontListEntry*> rows;
};

// The program-wide count of font changes (raised at start and by every
// WM_FONTCHANGE; consumed by the list's session).
extern volatile u32 font_change_count;
void font_change_raise();

// ---- entries and lists (any one thread per list) ----

void font_entry_release(FontListEntry* e);
void font_list_clear(FontList* list);
// Appends a family, preceded by a separator row when either key differs
// from the previous entry's. 0 or 0xE0030001.
ErrorCode font_list_append_family(FontList* list, const wchar_t* name, const u16 keys[2], FontFamily* family);
// The font catalogue's families, rescanned first, into the (cleared) list.
// 0, the engine's error or 0xE0030001 (the list then holds what was read).
ErrorCode font_list_enumerate(FontList* list);
// The row of the face (names compared ignoring case); a face not listed
// gets a missing-font row at the end, after a separator unless the list is
// empty or already ends in a missing-font row. -1 for an empty face or
// when memory runs out.
i32 font_list_select_face(FontList* list, const wchar_t* face);

// ---- previews ----

// Preview size for a UI scale value and the list's row height and spacing
// unit: width the scale's low 24 bits in pixels, height the row less one
// spacing unit.
void font_preview_size(i32 scale, i32 row_height, i32 spacing, i32* width, i32* height);
// Text size of a preview h pixels high, hundredths of a pixel: h less a
// tenth above and below.
i32 font_preview_text_size(i32 height);
// Draws text (the family's own name when null) in the family, opaque black,
// ⌊height / 10⌋ pixels below the top. 0 with *out null for an empty
// preview: a family not installed, a symbol face, or a character of the
// text that maps to no glyph. Takes the font lock.
ErrorCode font_preview_render(const wchar_t* family, const wchar_t* text, i32 width, i32 height, FontPreview** out);
void font_preview_free(FontPreview** var);

// ---- the shown list (user-interface thread) ----

FontList* font_list_shown();
// Message FONT_LIST_MSG_REFRESH: queues the list's session (not waited for).
void font_list_queue(void* list_window);
// Requests the previews the shown list lacks (none, another size, another
// family) at the list window's size; each requested entry holds a
// reference until its result.
void font_list_fill(const UiContext* ui, void* list_window);
// What the page does with each reply of the list's session (rebuilt: the
// shown list was replaced): select the tool's face, request the previews.
typedef void (*FontListReplyFn)(void* list_window, bool rebuilt);
void font_list_set_reply(FontListReplyFn fn);
// Pending preview requests (tests wait for none).
u32 font_list_requests_pending();
