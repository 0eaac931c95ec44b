// UiContext: what the toolkit and the application need to draw and measure
// at one DPI: the scale, the skin's fonts and colours for that DPI, the skin
// part tables and the four message tables through which StringId texts are
// found. Every root window owns one; its children use it. A default context
// for the system DPI serves windows that have none.
#pragma once

#include "foundation/sys.h"
#include "toolkit/skindata.h"

struct MessageEntry;
struct MessageTable;

#define UI_FONT_COUNT 5
#define UI_COLOUR_COUNT 5
// The unnamed colours by use: colour-table entries 19, 23, 26, 27 and 2.
#define UI_COLOUR_CONTROL_BACKGROUND 0
#define UI_COLOUR_SEPARATOR 1
#define UI_COLOUR_LIST_BACKGROUND 2

// Framework metrics the context caches (main value table of table 3).
#define UI_METRIC_SPACING_UNIT 0x80030001u
#define UI_METRIC_CAPTION_GAP 0x80030002u
// The framework part whose piece 1 carries the accent colour.
#define UI_PART_ACCENT 0x30016u

struct UiContext {
    i32 dpi;
    i32 scale; // dpi * 256 / 96: 256 = 100 %
    float dpi_factor;
    u8 colour_scheme; // 0 light, 1 dark
    FontObject* fonts[UI_FONT_COUNT]; // the first the text font, the fifth the caption font
    i32 caption_gap;
    i32 spacing_unit;
    u32 background_colour; // colour-table entry 18
    u32 colours[UI_COLOUR_COUNT];
    u32 accent_colour;
    HWND owner_window; // null for the default and the measuring contexts
    const u32* colour_table;
    SkinDataHeader* part_tables[4]; // slots 2 and 3 from the skin; 0 and 1 empty
    MessageEntry* message_tables[4]; // 0 the root's, 2 application, 3 framework texts
};

// dpi * 256 / 96, truncated.
inline i32 ui_scale_of(int dpi) { return dpi * 256 / 96; }

// Builds or rebuilds the context for a DPI with the current colour scheme:
// 0, or -1 (context unchanged) when the skin cannot be had for it. The
// message tables are refreshed every time; table (null keeps it) becomes slot
// 0. prepare: for root windows.
int ui_context_init(UiContext* context, int dpi, MessageEntry* table, bool prepare);
// A new context at 96 DPI carrying the window's message table, or null.
UiContext* ui_context_create_96(HWND window);
void ui_context_free(UiContext** var);
// The default context (null outside the window system's start and stop).
UiContext* ui_default_context();
// Made and freed by the window system's start and stop; 0 or -1.
int ui_default_context_init(int dpi);
void ui_default_context_exit();
// The current colour scheme.
u32 ui_colour_scheme();
void ui_set_colour_scheme_value(u32 scheme);

// The window's context, else the default one.
UiContext* win_ui_context(HWND window);
// Makes a root use another DPI (0: its monitor's): sends WMX_SETCUSTOMDPI with
// the window rectangle scaled about its top-left corner.
void win_rescale(HWND window, int dpi);
// Remembers dpi as the forced DPI and rescales every top-level window of
// the thread.
void win_rescale_all(int dpi);
// Sets the scheme, rescales everything and writes the scheme to the skin
// settings file (`Skin`, `colsel`) when one is known.
void ui_set_colour_scheme(int dpi, u32 scheme);
// The skin settings file (empty: none); the window system's start sets it.
extern wchar_t ui_skin_settings_path[MAX_PATH];

// Text lookup by StringId: the context's table slot (bits 16-17), or without
// a context the process-wide one. Null for 0, an empty slot or an index
// outside 1 .. count - 1.
MessageEntry* ui_text_entry(const UiContext* context, StringId id);
const wchar_t* ui_text(const UiContext* context, StringId id);
const wchar_t* ui_text_secondary(const UiContext* context, StringId id);
// Only for a framework root: its own table and slot 0 of its context; 0, or
// -1 for any other window.
int win_set_message_table(HWND window, const MessageTable* table);
