/*
 * Answers questions about a tool type with plain values, touching no window and keeping no state
 * between calls. Sizes are stored in tenths of a pixel; the slider functions first normalise the
 * size scale, then use it to choose tenths or whole pixels for the range and for both conversions.
 * The paint mode caption is looked up in the same menu the user picks from, so the two agree.
 * brush_page_look turns a type into bit sets of shown parts and disabled controls, which the page
 * then applies.
 */
#include "ui/brushrules.h"

#include "tools/tooltypes.h"
#include "ui/blendmenu.h"

namespace {

bool in(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi; }

// Text ids of the menus' items.
constexpr u32 k_text_scale_x0p1 = 0x20215, k_text_scale_x1 = 0x20217, k_text_scale_x5 = 0x20218,
              k_text_scale_x10 = 0x20219, k_text_scale_x50 = 0x2021B;
// PaintMode_Normal .. PaintMode_Multiply, values 0 to 3.
constexpr u32 k_text_paint_mode = 0x20838;
// BlendMode_<name> is 0x207E0 + the blend mode; BlendModeAlt_LinearBurn ..
// BlendModeAlt_VividLight follow for modes 5 to 10.
constexpr u32 k_text_blend = 0x207E0, k_text_blend_alt = 0x20802;

// The alternative base is added to the mode itself, not to mode - 5, so mode 5 gives 0x20807
// against the usual 0x207E5.
u32 blend_text(u32 mode, bool alt) { return alt && in(mode, 5, 10) ? k_text_blend_alt + mode : k_text_blend + mode; }

bool mixing_mode_type(u32 type) { return in(type, TOOL_BRUSH, TOOL_MARKER); }
bool two_mode_type(u32 type) { return type == TOOL_PENCIL || type == TOOL_AIRBRUSH; }
bool blend_mode_type(u32 type) { return type == TOOL_EFFPEN || type == TOOL_SCATTER; }

} // namespace

bool brush_pixel_tool(u32 type)
{
    return type == TOOL_DOTPEN || in(type, TOOL_BSELPEN, TOOL_BINERS) || in(type, TOOL_BINKPEN, TOOL_BINKLINE);
}

// 0 is kept apart from the clamp because it changes the slider's unit, not just its reach.
u32 brush_size_scale(u32 curszscl) { return curszscl == 0 ? 0 : curszscl > 50 ? 50 : curszscl; }

void brush_size_slider_range(u32 type, u32 curszscl, i32* minimum, i32* maximum)
{
    const u32 s = brush_size_scale(curszscl);
    if (s == 0) {
        *minimum = brush_pixel_tool(type) ? 10 : 1;
        *maximum = 100;
    } else {
        *minimum = (i32)s;
        *maximum = (i32)(100 * s);
    }
}

i32 brush_size_slider_value(u32 curszscl, u32 cursize)
{
    // The division drops tenths of a pixel: a size of 15 shows as 1 at scale 1, and converting
    // that 1 back gives 10. Writing the shown value back can therefore change the stored size.
    return brush_size_scale(curszscl) == 0 ? (i32)cursize : (i32)(cursize / 10);
}

u32 brush_size_from_slider(u32 curszscl, i32 value)
{
    // Negative values become 0 before the cast, which would otherwise wrap them to huge sizes.
    const u32 v = value > 0 ? (u32)value : 0;
    return brush_size_scale(curszscl) == 0 ? v : 10 * v;
}

u32 brush_size_bounded(u32 type, u32 cursize) { return brush_pixel_tool(type) && cursize < 10 ? 10 : cursize; }

u32 brush_size_scale_menu(u32 type, BrushMenuItem* out, u32 capacity)
{
    const BrushMenuItem all[] = {{0, k_text_scale_x0p1, false},
                                 {1, k_text_scale_x1, false},
                                 {5, k_text_scale_x5, false},
                                 {10, k_text_scale_x10, false},
                                 {50, k_text_scale_x50, false}};
    // Dropping the last entry works because x50 stands at the end of the array. The largest scale
    // left, 10, takes the slider to 1000 pixels.
    const u32 n = type == TOOL_SMUDGE ? 4 : 5;
    u32 k = 0;
    for (; k < n && k < capacity; k++) out[k] = all[k];
    return k;
}

u32 brush_paint_mode_menu(u32 type, bool alt_names, BrushMenuItem* out, u32 capacity)
{
    u32 k = 0;
    auto put = [&](i32 value, u32 text, bool separator) {
        // Items past the capacity are dropped silently, so the function returns the number
        // written, not the number the type has.
        if (k < capacity) out[k++] = {value, text, separator};
    };
    if (two_mode_type(type)) {
        put(0, k_text_paint_mode + 0, false);
        // The item's value is the stored mode, not its position: the second item here stores 3.
        put(3, k_text_paint_mode + 3, false);
    } else if (mixing_mode_type(type)) {
        for (u32 m = 0; m < 4; m++) put((i32)m, k_text_paint_mode + m, false);
    } else if (blend_mode_type(type)) {
        bool first = true;
        for (const auto& group : blend_menu_groups) {
            // A group holds up to four modes and ends early at a 0, so mode 0 can't be an item.
            // The separator goes before the first item of each group but the first.
            for (u32 i = 0; i < 4 && group[i]; i++) {
                put(group[i], blend_text(group[i], alt_names), i == 0 && !first);
            }
            first = false;
        }
    }
    return k;
}

u32 brush_paint_mode_text(u32 type, u32 mode, bool alt_names)
{
    // Modes the type doesn't offer get the caption of mode 0, for example a stored 2 on a pencil.
    if (two_mode_type(type)) return k_text_paint_mode + (mode == 3 ? 3 : 0);
    if (mixing_mode_type(type)) return k_text_paint_mode + (mode <= 3 ? mode : 0);
    if (blend_mode_type(type)) {
        BrushMenuItem items[40];
        const u32 n = brush_paint_mode_menu(type, alt_names, items, 40);
        for (u32 i = 0; i < n; i++)
            if (items[i].value == (i32)mode) return items[i].text_id;
        // A stored mode that isn't in the menu is captioned as blend mode 1.
        return blend_text(1, alt_names);
    }
    return 0;
}

bool brush_paint_mode_enabled(u32 type)
{
    // This lists the types that are disabled, so a new type is enabled unless added here. The menu
    // function tests types separately and needs its own entry.
    return !(type == TOOL_SELPEN || type == TOOL_SELERS || type == TOOL_ERASER || type == TOOL_DOTPEN ||
             in(type, TOOL_BLUR, TOOL_BINERS) || in(type, TOOL_INKPEN, TOOL_BINKLINE));
}

bool brush_size_pressure_locked(u32 type) { return in(type, TOOL_INKCHG, TOOL_INKLINE) || in(type, TOOL_BINKCHG, TOOL_BINKLINE); }

BrushPageLook brush_page_look(u32 type)
{
    BrushPageLook look{};
    // Every type starts with these two parts; the branches below add to them or clear them.
    u32 shown = BRUSH_PART_HARDNESS | BRUSH_PART_SZ_SENS;
    u32 off = 0;
    constexpr u32 pressure_tracks = BRUSH_PART_SZ_SENS | BRUSH_PART_DN_SENS | BRUSH_PART_BL_SENS | BRUSH_PART_BU_SENS;
    if (type == TOOL_DOTPEN) {
        shown |= BRUSH_PART_DOT | BRUSH_PART_DOT_OPACITY | BRUSH_PART_DOT_ALGORITHM | BRUSH_PART_DOT_DROPPER;
    } else if (type == TOOL_SCATTER) {
        shown &= ~BRUSH_PART_HARDNESS;
        shown |= BRUSH_PART_SCAT_HARDNESS | BRUSH_PART_DENSITY | BRUSH_PART_DN_SENS | BRUSH_PART_SCATTER |
                 BRUSH_PART_TEXTURE;
    } else if (type == TOOL_LIQUIFY) {
        off |= BRUSH_OFF_SIZE_PRESSURE;
    } else if (in(type, TOOL_BSELPEN, TOOL_BINERS)) {
        shown |= BRUSH_PART_DOT | BRUSH_PART_DOT_ALGORITHM;
    } else if (type == TOOL_INKPEN || in(type, TOOL_INKCHG, TOOL_INKLINE)) {
        shown |= BRUSH_PART_DENSITY | BRUSH_PART_DN_SENS | BRUSH_PART_MISC_FIRST | BRUSH_PART_LAYER_PAPER |
                 BRUSH_PART_VECTOR | BRUSH_PART_VECTOR_CURVE;
        if (type == TOOL_INKPEN) shown |= BRUSH_PART_VECTOR_PRESSURE_CP;
        else {
            // This must follow the additions above, since it also clears the density track they
            // have just set.
            shown &= ~pressure_tracks;
            off |= BRUSH_OFF_SIZE_PRESSURE;
        }
        if (type == TOOL_INKCHG) shown |= BRUSH_PART_NOTE;
    } else if (type == TOOL_INKERS) {
        shown |= BRUSH_PART_INK_ERASER | BRUSH_PART_VECTOR | BRUSH_PART_VECTOR_PRESSURE_CP;
        off |= BRUSH_OFF_DENSITY_PRESSURE;
    } else if (type == TOOL_BINKPEN || in(type, TOOL_BINKCHG, TOOL_BINKLINE)) {
        shown |= BRUSH_PART_VECTOR | BRUSH_PART_VECTOR_CURVE;
        if (type == TOOL_BINKPEN) shown |= BRUSH_PART_VECTOR_PRESSURE_CP;
        else {
            shown &= ~pressure_tracks;
            off |= BRUSH_OFF_SIZE_PRESSURE;
        }
        if (type == TOOL_BINKCHG) shown |= BRUSH_PART_NOTE;
    } else if (type == TOOL_BINKERS) {
        shown |= BRUSH_PART_INK_ERASER | BRUSH_PART_VECTOR | BRUSH_PART_VECTOR_PRESSURE_CP;
    } else {
        // Any type not matched above lands here and gets the general painting sections.
        shown |= BRUSH_PART_DENSITY | BRUSH_PART_DN_SENS | BRUSH_PART_FORM | BRUSH_PART_TEXTURE |
                 BRUSH_PART_MISC_FIRST | BRUSH_PART_FLATTEN;
        if (type == TOOL_BRUSH || type == TOOL_WATER)
            shown |= BRUSH_PART_WATER | BRUSH_PART_WATER_EXTRA | BRUSH_PART_BL_SENS;
        else if (type == TOOL_MARKER)
            shown |= BRUSH_PART_WATER | BRUSH_PART_BL_SENS;
        else if (type == TOOL_BLUR)
            shown |= BRUSH_PART_BLUR | BRUSH_PART_BU_SENS;
        else if (type == TOOL_SMUDGE)
            shown |= BRUSH_PART_SMUDGE;
    }
    if (!brush_paint_mode_enabled(type)) off |= BRUSH_OFF_PAINT_MODE;
    const bool no_hardness =
        type == TOOL_DOTPEN || in(type, TOOL_BSELPEN, TOOL_BINERS) || type == TOOL_INKERS || in(type, TOOL_BINKPEN, TOOL_BINKLINE);
    if (no_hardness) off |= BRUSH_OFF_HARDNESS;
    look.shown = shown;
    look.disabled = off;
    // Narrower than the test for disabling the list: TOOL_BINKPEN, for one, has the list disabled
    // but still selects an item in it.
    look.no_hardness_item =
        type == TOOL_DOTPEN || in(type, TOOL_BSELPEN, TOOL_BINERS) || type == TOOL_INKERS || type == TOOL_BINKERS;
    // The same counts are in brush_size_entries (ui/brushsize.cpp), so change both together. The
    // 42nd entry of the size table is 10000, or 1000 pixels.
    look.size_list_entries = type == TOOL_SMUDGE ? 42 : 50;
    return look;
}
