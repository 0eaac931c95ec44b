// The current colours and the redraws after a change.
#include "ui/colour.h"

#include <cmath>

#include "brush/params.h"
#include "brush/preview.h"
#include "ui/toolpanel.h"
#include "view/dropper.h"
#include "view/viewinput.h"
#include "view/viewwin.h"

namespace {

u32 word(const u8 rgb[3], u8 alpha) { return (u32)alpha << 24 | (u32)rgb[0] << 16 | (u32)rgb[1] << 8 | rgb[2]; }

void refresh_tool()
{
    if (view_active) view_tool_refresh(view_active);
}

u32 bytes_word(u8 r, u8 g, u8 b, u8 a) { return (u32)a << 24 | (u32)b << 16 | (u32)g << 8 | r; }
u8 word_byte(u32 w, int i) { return (u8)(w >> (8 * i)); }

// Other setters (the colour pick, the panel) change brush_colours alone:
// a record whose bytes no longer match is taken from it first.
void records_follow_brush()
{
    ColourRecords& r = colour_records;
    const BrushColours& b = brush_colours;
    const u8 fg_alpha = b.main_transparent ? 0 : 255;
    if (r.fg_word != bytes_word(b.main[0], b.main[1], b.main[2], fg_alpha)) {
        for (int i = 0; i < 3; i++) r.fg.c[i] = b.main[i] / 255.0f;
        r.fg.opacity = fg_alpha ? 1.0f : 0.0f;
        r.fg_word = bytes_word(b.main[0], b.main[1], b.main[2], fg_alpha);
    }
    if ((r.bg_word & 0xFFFFFF) != bytes_word(b.sub[0], b.sub[1], b.sub[2], 0)) {
        for (int i = 0; i < 3; i++) r.bg.c[i] = b.sub[i] / 255.0f;
        r.bg.opacity = 1.0f;
        r.bg_word = bytes_word(b.sub[0], b.sub[1], b.sub[2], 255);
    }
}

// The brush takes the records' bytes.
void brush_follow_records()
{
    const ColourRecords& r = colour_records;
    for (int i = 0; i < 3; i++) {
        brush_colours.main[i] = word_byte(r.fg_word, i);
        brush_colours.sub[i] = word_byte(r.bg_word, i);
    }
    brush_colours.main_transparent = word_byte(r.fg_word, 3) == 0 ? 1 : 0;
}

} // namespace

ColourRecords colour_records = {{{0, 0, 0}, 1.0f}, {{1, 1, 1}, 1.0f}, 0xFF000000u, 0xFFFFFFFFu};

void colour_exchange()
{
    records_follow_brush();
    ColourRecords& r = colour_records;
    const ColourValue v = r.fg;
    r.fg = r.bg;
    r.bg = v;
    const u32 w = r.fg_word;
    r.fg_word = r.bg_word;
    r.bg_word = w;
    // Transparency is the foreground's alone: after an exchange both paint.
    r.fg.opacity = r.bg.opacity = 1.0f;
    r.fg_word |= 0xFF000000u;
    r.bg_word |= 0xFF000000u;
    brush_follow_records();
    colour_panel_refresh_all();
}

void colour_switch_transparency()
{
    records_follow_brush();
    ColourRecords& r = colour_records;
    const bool transparent = word_byte(r.fg_word, 3) == 0;
    r.fg_word = (r.fg_word & 0xFFFFFF) | (transparent ? 0xFF000000u : 0);
    r.fg.opacity = r.fg.opacity == 0.0f ? 1.0f : 0.0f;
    brush_follow_records();
}

void colour_choose(bool background, u32 rgb)
{
    records_follow_brush();
    ColourRecords& r = colour_records;
    ColourValue& v = background ? r.bg : r.fg;
    const u8 b[3] = {(u8)(rgb >> 16), (u8)(rgb >> 8), (u8)rgb};
    for (int i = 0; i < 3; i++) v.c[i] = b[i] / 255.0f;
    // The dialog stores 255 as the opacity; any non-zero value is opaque.
    v.opacity = 255.0f;
    u8 out[3];
    for (int i = 0; i < 3; i++) out[i] = (u8)std::lround(v.c[i] * 255.0f);
    (background ? r.bg_word : r.fg_word) = bytes_word(out[0], out[1], out[2], 255);
    brush_follow_records();
    colour_panel_refresh_all();
}

void colour_set_main_rgb(u32 rgb)
{
    brush_colours_set_main(rgb & 0xFFFFFF);
    colour_panel_refresh_all();
}

u32 colour_main_word() { return word(brush_colours.main, brush_colours_drawing_flag()); }

u32 colour_sub_word() { return word(brush_colours.sub, 0xFF); }

// The tool panel's indicator and the active view's tool (its brush cursor
// shows the drawing colour) follow a change.
void colour_indicator_refresh()
{
    colour_indicator_redraw();
    refresh_tool();
}

void colour_panel_refresh_all() { colour_indicator_refresh(); }

void colour_changed_notify(u32)
{
    brush_preview_refresh();
    refresh_tool();
}

void colour_state_init()
{
    dropper_shell.colour_refresh = [](u32 what) {
        if (what) colour_panel_refresh_all();
        else colour_indicator_refresh();
    };
    dropper_shell.colour_changed = colour_changed_notify;
}

void colour_state_exit()
{
    dropper_shell.colour_refresh = nullptr;
    dropper_shell.colour_changed = nullptr;
}
