// The current colours and the redraws after a change.
#include "ui/colour.h"

#include <cmath>
#include <cstring>

#include "brush/params.h"
#include "brush/preview.h"
#include "raster/colour_model.h"
#include "ui/colourpanel.h"
#include "ui/colourslider.h"
#include "ui/panels.h"
#include "ui/toolpanel.h"
#include "view/dropper.h"
#include "view/viewinput.h"
#include "view/viewwin.h"

namespace {

// Gives 0xAARRGGBB with red above blue, the reverse byte order of bytes_word below. Opaque pure
// red is 0xFFFF0000 here but 0xFF0000FF there, so the two kinds of word must not be compared or
// mixed.
u32 word(const u8 rgb[3], u8 alpha) { return (u32)alpha << 24 | (u32)rgb[0] << 16 | (u32)rgb[1] << 8 | rgb[2]; }

void refresh_tool()
{
    if (view_active) view_tool_refresh(view_active);
}

// Red sits in the lowest byte, so word_byte index 0 is red, 1 green, 2 blue and 3 alpha.
u32 bytes_word(u8 r, u8 g, u8 b, u8 a) { return (u32)a << 24 | (u32)b << 16 | (u32)g << 8 | r; }
u8 word_byte(u32 w, int i) { return (u8)(w >> (8 * i)); }

// Other setters (the colour pick, the panel) change brush_colours alone:
// a record whose bytes no longer match is taken from it first.
void records_follow_brush()
{
    ColourRecords& r = colour_records;
    const BrushColours& b = brush_colours;
    const u8 fg_alpha = b.main_transparent ? 0 : 255;
    // The alpha is part of the comparison, so a switch to or from transparency is noticed even
    // when the three colour bytes stay the same.
    if (r.fg_word != bytes_word(b.main[0], b.main[1], b.main[2], fg_alpha)) {
        for (int i = 0; i < 3; i++) r.fg.c[i] = b.main[i] / 255.0f;
        r.fg.opacity = fg_alpha ? 1.0f : 0.0f;
        r.fg_word = bytes_word(b.main[0], b.main[1], b.main[2], fg_alpha);
    }
    // The background has no transparent state in brush_colours, so its alpha byte is masked out
    // and just the colour bytes decide.
    if ((r.bg_word & 0xFFFFFF) != bytes_word(b.sub[0], b.sub[1], b.sub[2], 0)) {
        for (int i = 0; i < 3; i++) r.bg.c[i] = b.sub[i] / 255.0f;
        r.bg.opacity = 1.0f;
        r.bg_word = bytes_word(b.sub[0], b.sub[1], b.sub[2], 255);
    }
}

// The brush takes the records' bytes.
void brush_follow_records()
{
    // Writes both colours, not just the one that changed. A caller that edits one record must run
    // records_follow_brush first, or a stale other record would overwrite a colour set directly in
    // the brush.
    const ColourRecords& r = colour_records;
    for (int i = 0; i < 3; i++) {
        brush_colours.main[i] = word_byte(r.fg_word, i);
        brush_colours.sub[i] = word_byte(r.bg_word, i);
    }
    brush_colours.main_transparent = word_byte(r.fg_word, 3) == 0 ? 1 : 0;
}

// ---- model values ----

// The module's own floats stand in until the shell binds the settings'.
float own_floats[2][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}};
// The four floats lie in the order value, saturation, hue, alpha; the defaults of own_floats are
// therefore opaque black for main and opaque white for sub.
constexpr ColourModelStore own_store(int which)
{
    return {&own_floats[which][0], &own_floats[which][1], &own_floats[which][2], &own_floats[which][3]};
}
ColourModelStore stores[2] = {own_store(0), own_store(1)};
// The bytes the model values were last taken from or turned into: bytes
// that differ were set elsewhere (the colour pick, the colour dialog), and
// the model values follow them before they are shown.
u8 model_bytes[2][3] = {{0, 0, 0}, {255, 255, 255}};

FloatColour stored(int which)
{
    const ColourModelStore& s = stores[which];
    FloatColour c;
    c.c[fcol_value] = *s.value;
    c.c[fcol_saturation] = *s.saturation;
    c.c[fcol_hue] = *s.hue;
    c.c[fcol_alpha] = *s.alpha;
    return c;
}

// Writes through the bound pointers and leaves model_bytes alone. The callers bring the bytes and
// model_bytes into step themselves.
void store(int which, const FloatColour& c)
{
    const ColourModelStore& s = stores[which];
    *s.value = c.c[fcol_value];
    *s.saturation = c.c[fcol_saturation];
    *s.hue = c.c[fcol_hue];
    *s.alpha = c.c[fcol_alpha];
}

u8* brush_bytes(int which) { return which ? brush_colours.sub : brush_colours.main; }

void copy3(u8* to, const u8* from) { std::memcpy(to, from, 3); }

bool same3(const u8* a, const u8* b) { return std::memcmp(a, b, 3) == 0; }

// The model values after bytes set elsewhere: a grey keeps its hue.
void models_follow_bytes()
{
    for (int which = 0; which < 2; which++) {
        const u8* now = brush_bytes(which);
        // Unchanged bytes leave the floats alone. Converting them again would round the values to
        // what 8-bit channels can express.
        if (same3(now, model_bytes[which])) continue;
        FloatColour c;
        // The old model values go in with the bytes, since a grey has no hue of its own to
        // convert.
        colour_bytes_to_model(colour_model_current(), now, stored(which), &c);
        store(which, c);
        copy3(model_bytes[which], now);
    }
    // The alpha float is the main colour's transparency.
    const float alpha = brush_colours.main_transparent ? 0.0f : 1.0f;
    if (*stores[0].alpha != alpha) *stores[0].alpha = alpha;
}

// Here the model values lead and the bytes are derived from them. Recording those bytes in
// model_bytes stops the next models_follow_bytes from converting them back and losing the exact
// values. Setting the main colour also ends transparency.
void set_model(int which, const FloatColour* values)
{
    FloatColour c = *values;
    c.c[fcol_alpha] = 1.0f;
    store(which, c);
    u8 rgb[3];
    colour_model_to_bytes(colour_model_current(), c, rgb);
    if (which) {
        copy3(brush_colours.sub, rgb);
    } else {
        copy3(brush_colours.main, rgb);
        brush_colours.main_transparent = 0;
    }
    copy3(model_bytes[which], rgb);
    records_follow_brush();
}

} // namespace

ColourRecords colour_records = {{{0, 0, 0}, 1.0f}, {{1, 1, 1}, 1.0f}, 0xFF000000u, 0xFFFFFFFFu};

// The pointers are kept, so the bound floats must outlive the binding. Binding converts nothing;
// colour_state_load turns the newly bound values into brush bytes. A null argument returns that
// colour to the module's own floats.
void colour_model_store_bind(const ColourModelStore* main, const ColourModelStore* sub)
{
    for (int which = 0; which < 2; which++) {
        const ColourModelStore* s = which ? sub : main;
        stores[which] = s ? *s : own_store(which);
    }
}

void colour_state_load()
{
    // The stored floats win over whatever the brush holds, the opposite direction of
    // models_follow_bytes, so load before relying on the brush colours.
    for (int which = 0; which < 2; which++) {
        u8 rgb[3];
        colour_model_to_bytes(colour_model_current(), stored(which), rgb);
        copy3(brush_bytes(which), rgb);
        copy3(model_bytes[which], rgb);
    }
    brush_colours.main_transparent = *stores[0].alpha == 0.0f ? 1 : 0;
    *stores[1].alpha = 1.0f;
    records_follow_brush();
}

void colour_main_model(FloatColour* out)
{
    models_follow_bytes();
    *out = stored(0);
}

void colour_sub_model(FloatColour* out)
{
    models_follow_bytes();
    *out = stored(1);
}

void colour_set_main_model(const FloatColour* values)
{
    set_model(0, values);
    colour_panel_refresh_all();
}

void colour_set_sub_model(const FloatColour* values)
{
    set_model(1, values);
    colour_panel_refresh_all();
}

void colour_exchange()
{
    // Both the floats and the records must match the brush before they are swapped, or a colour
    // picked elsewhere would be lost. The floats are swapped as they are, not converted from
    // bytes, so a grey takes its remembered hue along.
    models_follow_bytes();
    const FloatColour main = stored(0), sub = stored(1);
    store(0, sub);
    store(1, main);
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
    // With a transparent red main (0x000000FF) and a white sub (0xFFFFFFFF), the swap and these
    // lines give a main of 0xFFFFFFFF and a sub of 0xFF0000FF.
    r.fg_word |= 0xFF000000u;
    r.bg_word |= 0xFF000000u;
    brush_follow_records();
    *stores[0].alpha = *stores[1].alpha = 1.0f;
    // Marks the swapped bytes as already known, so the refresh below keeps the swapped floats.
    copy3(model_bytes[0], brush_colours.main);
    copy3(model_bytes[1], brush_colours.sub);
    colour_panel_refresh_all();
}

void colour_switch_transparency()
{
    records_follow_brush();
    ColourRecords& r = colour_records;
    const bool transparent = word_byte(r.fg_word, 3) == 0;
    // Just the alpha byte flips. Opaque red 0xFF0000FF becomes 0x000000FF, and since the colour
    // bytes remain, a second switch brings the same red back.
    r.fg_word = (r.fg_word & 0xFFFFFF) | (transparent ? 0xFF000000u : 0);
    // Tested against zero rather than one because colour_choose leaves an opacity of 255.
    r.fg.opacity = r.fg.opacity == 0.0f ? 1.0f : 0.0f;
    brush_follow_records();
    *stores[0].alpha = transparent ? 1.0f : 0.0f;
}

void colour_choose(bool background, u32 rgb)
{
    // brush_follow_records below writes both colours, so the one not being chosen has to be
    // current too.
    records_follow_brush();
    ColourRecords& r = colour_records;
    ColourValue& v = background ? r.bg : r.fg;
    const u8 b[3] = {(u8)(rgb >> 16), (u8)(rgb >> 8), (u8)rgb};
    for (int i = 0; i < 3; i++) v.c[i] = b[i] / 255.0f;
    // The dialog stores 255 as the opacity; any non-zero value is opaque.
    v.opacity = 255.0f;
    u8 out[3];
    // Rounding restores the byte even where the float product falls slightly below it; a plain
    // cast would then give one less.
    for (int i = 0; i < 3; i++) out[i] = (u8)std::lround(v.c[i] * 255.0f);
    (background ? r.bg_word : r.fg_word) = bytes_word(out[0], out[1], out[2], 255);
    brush_follow_records();
    colour_panel_refresh_all();
}

void colour_set_main_rgb(u32 rgb)
{
    // Neither the records nor the model values are set here. The refresh brings the model values
    // up to date, and the records catch up at the next records_follow_brush.
    brush_colours_set_main(rgb & 0xFFFFFF);
    colour_panel_refresh_all();
}

void colour_set_main_rgb16(u64 rgb16)
{
    // Takes bits 8-15, 24-31 and 40-47. Red 0xFFFF, green 0x8000 and blue 0 give 0xFF8000.
    const u32 b = (u32)(rgb16 >> 8 & 0xFF), g = (u32)(rgb16 >> 24 & 0xFF), r = (u32)(rgb16 >> 40 & 0xFF);
    colour_set_main_rgb(r << 16 | g << 8 | b);
    colour_changed_notify(0);
}

u32 colour_main_word() { return word(brush_colours.main, brush_colours_drawing_flag()); }

u32 colour_sub_word() { return word(brush_colours.sub, 0xFF); }

// The panel's rows and the tool panel's indicator show the colours, and
// the active view's tool (its brush cursor shows the drawing colour)
// follows a change.
void colour_indicator_refresh()
{
    colour_indicator_redraw();
    colour_panel_redraw(0);
    refresh_tool();
}

void colour_panel_refresh(u32 flags)
{
    // Must come before the redraws, so that the panel shows model values that match the current
    // bytes.
    models_follow_bytes();
    colour_panel_redraw(flags);
    colour_indicator_redraw();
}

void colour_panel_refresh_all()
{
    // 3 joins flags 1 and 2, so both the RGB and the HSV/HSL rows are set.
    colour_panel_refresh(3);
    refresh_tool();
}

void (*colour_changed_hook)(u32 code);

void colour_changed_notify(u32 code)
{
    brush_preview_refresh();
    refresh_tool();
    if (colour_changed_hook) colour_changed_hook(code);
}

void colour_state_init()
{
    // A non-zero argument updates the rows and model values as well; zero leaves the model values
    // as they are and just redraws.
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
