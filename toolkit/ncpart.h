// Non-client parts of the skinned frame: the visual state bits of a window,
// the skin state a part is drawn in, drawing one part (caption button, menu
// bar, scroll bar, size box) and the tracked ("hot") part with its redraws.
//
// Tracking word (WININFO::nc_track): bits 0-7 the part code (NC_PART_*),
// bits 8-15 the level (0 none, 1 hot, 2 pressed inside, 3 menu open), bits
// 16-31 the item within the part (signed).
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"
#include "toolkit/wininfo.h"

struct Surface;
struct SkinPart;

// Visual state bits.
#define VISUAL_ENABLED 0x10000u
#define VISUAL_ACTIVE 0x100u
#define VISUAL_FOCUSED 0x4u
#define VISUAL_HOT 0x1u

#define NC_LEVEL_HOT 1
#define NC_LEVEL_PRESSED 2
#define NC_LEVEL_MENU_OPEN 3
#define NC_ELEMENT_KIND 15

inline u32 nc_track_word(u32 code, u32 level, i32 item)
{
    return (u32)item << 16 | (level & 0xFF) << 8 | (code & 0xFF);
}

struct NcElement;
typedef void (*NcLayoutFn)(NcElement* element, Rect* r);
typedef i32 (*NcHitTestFn)(NcElement* element, const Rect* r, POINT p);
// Draws the item (all items for -1) on a surface of its choice and returns
// it; may narrow r (relative to the element) to what it drew.
typedef Surface* (*NcDrawFn)(NcElement* element, i32 item, u32 visual, u32 track, Rect* r);

// The head of the custom non-client elements (scroll bars, the menu bar).
struct NcElement {
    u8 kind; // NC_ELEMENT_KIND; a skin piece has 0-3 in the same byte
    const SkinPart* part;
    NcLayoutFn layout;
    NcHitTestFn hit_test;
    NcDrawFn draw;
};

u32 wininfo_visual_state(const WININFO* info);
u32 win_visual_state(HWND window);
// The skin state index of part `code` under visual state v and tracking
// word t.
u32 nc_part_state(u32 v, u32 code, u32 t);

// Draws a skin-piece entry of the table into a composing surface whose
// origin lies at `origin`'s top-left in window coordinates.
void nc_part_paint(Surface* s, const Rect* origin, const NcHotPart* table, u32 code, u32 v, u32 t);
// Draws one part and copies it into the window-DC surface (which holds the
// window's DC), clipped to the bounds. Returns 1 when a custom element drew
// only a piece of itself (or was asked for item 0), else 0.
int nc_part_present(const Rect* bounds, NcHotPart* table, u32 code, i32 item, u32 v, u32 t);
// The same for one part of a window with its bounds and visual state.
int nc_part_draw(WININFO* info, u32 code, i32 item, u32 t);
// Makes the part the tracked one and redraws what changed; a null record
// only ends the previous window's tracking.
void nc_track_set(WININFO* info, u32 code, u32 level, i32 item);
// The window whose tracked part may be non-zero, or null.
HWND nc_hot_window();
