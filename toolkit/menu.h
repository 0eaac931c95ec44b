// Menus of the program: static item tables built into Win32 menus, the item
// texts with mnemonics and accelerator key names, the item records shared by
// the skinned menu bar and the popup menu windows with the drawing of popup
// items, and small menu helpers (the system menu's enabling). Windows never
// draws these menus: the skin does. User-interface thread only.
#pragma once

#include "foundation/base.h"
#include "foundation/sys.h"
#include "raster/rect.h"

#include <windows.h>

struct UiContext;
struct Surface;
struct SkinPart;

// One entry of a static item table; a level ends with an entry of flag
// MENU_ENTRY_END (which carries nothing else).
struct MenuItemEntry {
    u32 flags;
    u32 id;   // StringId of the text, also the command id
    u32 data; // the item's application data
};
static_assert(sizeof(MenuItemEntry) == 12, "MenuItemEntry is 12 bytes");

#define MENU_ENTRY_DISABLED 0x00000001u
#define MENU_ENTRY_CHECKED 0x00000008u
#define MENU_ENTRY_SUBMENU 0x00000010u // made of the following entries
#define MENU_ENTRY_END 0x00000080u
#define MENU_ENTRY_SEPARATOR 0x00000800u
#define MENU_ENTRY_CHECKBOX 0x10000000u
#define MENU_ENTRY_RADIO 0x20000000u

// Accelerator tables: 8 x 256 words indexed [modifiers][virtual key]
// (modifiers: KEY_MOD_*); the low 24 bits are the command id.
#define MENU_ACCEL_WORDS (8 * 256)
#define MENU_ACCEL_ID_MASK 0x00FFFFFFu

// The bitmap value of check-box and radio items: the skin draws a frame.
#define MENU_BITMAP_CHECKBOX 3

// Framework parts.
#define MENU_PART_BAR 0x30006u
#define MENU_PART_POPUP 0x30007u

// Popup part values and pieces.
#define MENU_POPUP_ITEM_HEIGHT 0
#define MENU_POPUP_SEPARATOR_HEIGHT 1
#define MENU_POPUP_MARK_INSET 2
#define MENU_POPUP_MARK_WIDTH 3
#define MENU_POPUP_LABEL_GAP 4
#define MENU_POPUP_ACCEL_GAP 5
#define MENU_POPUP_ARROW_WIDTH 6
#define MENU_POPUP_PIECE_BACKGROUND 0
#define MENU_POPUP_PIECE_HIGHLIGHT 2
#define MENU_POPUP_PIECE_TEXT 3
#define MENU_POPUP_PIECE_SEPARATOR 4
#define MENU_POPUP_PIECE_ARROW 5
#define MENU_POPUP_PIECE_BITMAP8 6 // 6-9 for the standard bitmaps 8-11
#define MENU_POPUP_PIECE_BOX 10
#define MENU_POPUP_PIECE_CHECK 11
#define MENU_POPUP_PIECE_RADIO_FRAME 12
#define MENU_POPUP_PIECE_RADIO_MARK 13

// Texts of 50 characters or more get a buffer of their own.
#define MENU_ITEM_INLINE 50
#define MENU_ITEM_TEXT_MAX 128

struct MenuItemRecord {
    MenuItemRecord* next;
    MenuItemRecord* prev;
    const wchar_t* label;  // up to the first tab
    const wchar_t* accel;  // after it; empty without a tab
    HMENU submenu;
    uintptr_t bitmap;      // the item's hbmpItem value
    Rect rect;             // in the bar or popup
    MenuItemRecord* sub_first; // the chevron's hidden items
    MenuItemRecord* sub_last;
    i32 code;              // position + 2; 1 for the bar's extra entries
    i32 position;          // chevron only
    u32 id, type, state;   // command id, MFT_ and MFS_ bits
    i32 label_width, accel_width;
    u32 mnemonic;
    wchar_t* allocated;
    wchar_t text[MENU_ITEM_INLINE];
};
static_assert(sizeof(MenuItemRecord) == 224, "MenuItemRecord is 224 bytes");

// A list of records (first, last).
struct MenuItemList {
    MenuItemRecord* first;
    MenuItemRecord* last;
};

// ---- building ----

// A menu bar (popup false) or a popup menu filled from the table; null (the
// menu destroyed, the Windows error reported) when building fails.
HMENU menu_create(const UiContext* context, const MenuItemEntry* table, const u32* accel, bool popup);
// Fills the menu from entry `start` to the level's end marker, recursing
// into submenus; returns the index after the end marker, or -1.
int menu_build_items(const UiContext* context, const MenuItemEntry* table, int start, const u32* accel, HMENU menu);
// A MENUITEMINFOW (80 bytes) for one entry; 0, or -1 when a submenu cannot
// be made.
int menu_item_info(u32 flags, u32 id, u32 data, wchar_t* text, MENUITEMINFOW* out);
// The item's text: its label with the mnemonic marked ("(null)" without an
// entry, empty for id 0), then a tab and every key bound to the id, ", "
// between them. Cut at 127 characters.
void menu_item_text(const UiContext* context, const u32* accel, u32 id, wchar_t buffer[MENU_ITEM_TEXT_MAX]);

// ---- item records ----

// A record of an item whose MENUITEMINFOW was read with state, id, submenu,
// check marks, bitmap, string and type (dwTypeData / cch the text), its
// texts measured in the font. Null when out of memory.
MenuItemRecord* menu_item_record(FontObject* font, const MENUITEMINFOW* item, i32 code);
// Reads the item at a position (the whole text, however long) and makes its
// record with code position + 2; null when it cannot be read or made.
MenuItemRecord* menu_item_record_at(FontObject* font, HMENU menu, int position);
// Appends a record to a list.
void menu_items_append(MenuItemList* list, MenuItemRecord* item);
// Frees every record with its sub-list and text; the list becomes empty.
void menu_items_free(MenuItemList* list);

// What drawing a popup's items needs of the popup.
struct MenuPopupLook {
    const SkinPart* part; // framework part 7 of the popup's context
    FontObject* font;
    const MenuItemRecord* hot; // the hot item, or null
    i32 label_width;           // the label column (widest label)
    i32 accel_width;           // the accelerator column (widest), 0 none
    u8 button_down;            // the left mouse button is down
};
// The label state of an item: disabled 0 (1 while hot), enabled 2 (hot: 4
// with the button down, else 3).
u32 menu_popup_item_state(const MenuPopupLook* popup, const MenuItemRecord* item);
// Draws one item in a rectangle at the surface's origin of the item's size.
void menu_popup_item_draw(Surface* s, const MenuPopupLook* popup, const MenuItemRecord* item);
// The popup's width for its columns.
i32 menu_popup_width(const MenuPopupLook* popup);

// ---- helpers ----

// The window's system menu (not reset) with its items enabled by the
// framework style bits and the record's button flags; null without a record
// or a system menu.
HMENU win_system_menu(HWND window);
uintptr_t menu_item_data(HMENU menu, bool by_position, u32 item);
void menu_check_item(HMENU menu, bool by_position, u32 item, bool checked);
void menu_enable_item(HMENU menu, bool by_position, u32 item, bool enabled);
