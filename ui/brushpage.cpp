/*
 * Builds the brush tool's option page, loads the target tool's parameters into its controls, and
 * writes edits back into that tool's parameter block. brush_page_build lays out the sections for
 * all tool types once; brush_page_refresh then shows those the current type has and fills in the
 * values. Control notifications arrive at page_callback, which finds the target brush tool and
 * passes it to a handler by kind of event. The handlers mark the tool modified, store the value,
 * and mostly redraw the stroke preview. The k_bound table drives building, loading and storing of
 * the plain controls alike, while the file-level page and preview state ties the steps together
 * until brush_page_release clears it.
 */
#include "ui/brushpage.h"

#include <algorithm>
#include <cstddef>

#include "brush/asset.h"
#include "brush/preview.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/display.h"
#include "document/session.h"
#include "foundation/wsb.h"
#include "toolkit/control.h"
#include "toolkit/dropdown.h"
#include "toolkit/layout.h"
#include "toolkit/listctl.h"
#include "toolkit/radio.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "ui/assetpopup.h"
#include "ui/brushrules.h"
#include "ui/brushsize.h"
#include "ui/toolparam.h"
#include "ui/optpage.h"
#include "ui/prscurve.h"

namespace {

// ---- controls bound to one field ----

enum BoundKind : u8 { BOUND_SLIDER, BOUND_TRACK, BOUND_CHECK };

// A control that stores its value into one field of the brush block and
// does nothing else: the page's plain sliders, tracks and check boxes.
struct Bound {
    // Key for bound_of, which takes the first row with this id; a second row with the same id
    // would not be found by the lookup.
    i32 id;
    BoundKind kind;
    u8 byte; // the field is 8-bit (check boxes), else 32-bit
    // Byte offset of the field from the start of BrushParamBlock. It is cast to 16 bits, so the
    // field has to lie within the first 65536 bytes of the block.
    u16 offset;
    // The outer two are both the control's range at building and the clamp limits when a value is
    // loaded or stored. Sliders and check boxes do not read the middle value.
    i32 minimum, middle, maximum; // a track's default in the middle
    const wchar_t* format;        // null: "%d"; a text id in format_id
    // When nonzero this wins over the format member; see format_of.
    u32 format_id;
};

// Each macro fills two members at once, the byte flag and the offset, so it must stand third in a
// row. The choice has to match the field's type: W32 on an 8-bit field would also overwrite the
// three bytes after it, and W8 on a 32-bit field would store just one byte.
#define W32(f) 0, (u16)offsetof(BrushParamBlock, f)
#define W8(f) 1, (u16)offsetof(BrushParamBlock, f)

// A field may stand in more than one row: the texture head and the layer paper section both edit
// texval, and two tracks edit blsens. An edit through one control does not move its twin;
// brush_page_refresh brings both to the stored value.
const Bound k_bound[] = {
    {BRUSH_ID_MIN_SIZE, BOUND_SLIDER, W32(minsize), 0, 0, 100, L"%d%%", 0},
    {BRUSH_ID_MIN_DENS, BOUND_SLIDER, W32(mindens), 0, 0, 100, L"%d%%", 0},
    {BRUSH_ID_SCAT_HARDNESS, BOUND_SLIDER, W32(scathard), 0, 0, 100, L"%d%%", 0},
    {BRUSH_ID_BLOT_SCL, BOUND_TRACK, W32(blotscl), 10, 100, 500, L"%d%%", 0},
    {0x2023D, BOUND_CHECK, W8(blotinvf), 0, 0, 1, nullptr, 0},
    {0x2023E, BOUND_CHECK, W8(blotivtf), 0, 0, 1, nullptr, 0},
    {0x2023F, BOUND_CHECK, W8(blotsharpf), 0, 0, 1, nullptr, 0},
    {BRUSH_ID_BRSL_MIN, BOUND_SLIDER, W32(brslmin), 0, 0, 100, L"%d%%", 0},
    {BRUSH_ID_BRSL_RND, BOUND_SLIDER, W32(brslrnd), 0, 0, 20, L"%d%%", 0},
    {0x20243, BOUND_CHECK, W8(brslturnf), 0, 0, 1, nullptr, 0},
    {BRUSH_TEXT_SCAT_DENSITY, BOUND_SLIDER, W32(scatden), 0, 0, 100, nullptr, 0},
    {BRUSH_ID_SCAT_SPACING, BOUND_SLIDER, W32(scatspc), 1, 0, 1000, nullptr, 0},
    {BRUSH_ID_SCAT_COUNT, BOUND_SLIDER, W32(scatcnt), 1, 0, 20, nullptr, 0x20255},
    {BRUSH_ID_SCAT_COUNT_JITTER, BOUND_SLIDER, W32(scatcnj), 0, 0, 100, nullptr, 0x20256},
    {0x20257, BOUND_CHECK, W8(scataldf), 0, 0, 1, nullptr, 0},
    {0x20258, BOUND_CHECK, W8(scatgauf), 0, 0, 1, nullptr, 0},
    {0x20259, BOUND_CHECK, W8(scatabsf), 0, 0, 1, nullptr, 0},
    {0x2025A, BOUND_CHECK, W8(scatintf), 0, 0, 1, nullptr, 0},
    {0x2025B, BOUND_CHECK, W8(scathqsf), 0, 0, 1, nullptr, 0},
    {0x2025C, BOUND_CHECK, W8(scatranf), 0, 0, 1, nullptr, 0},
    {BRUSH_TEXT_TEX_VAL, BOUND_SLIDER, W32(texval), 0, 0, 100, nullptr, 0},
    {BRUSH_TEXT_TEX_SCL, BOUND_TRACK, W32(texscl), 10, 100, 500, L"%d%%", 0},
    {BRUSH_ID_TEX_SCR, BOUND_SLIDER, W32(texscr), 0, 0, 100, nullptr, 0},
    {0x20262, BOUND_CHECK, W8(texinvf), 0, 0, 1, nullptr, 0},
    {0x20263, BOUND_CHECK, W8(texivtf), 0, 0, 1, nullptr, 0},
    {BRUSH_ID_ITX_VAL, BOUND_SLIDER, W32(texval), 0, 0, 100, nullptr, 0},
    {BRUSH_ID_ITX_SCR, BOUND_SLIDER, W32(texscr), 0, 0, 100, nullptr, 0},
    {BRUSH_ID_ALLOW_BL_PRS, BOUND_CHECK, W8(blprsf), 0, 0, 1, nullptr, 0},
    {BRUSH_ID_BLEND, BOUND_SLIDER, W32(blend), 0, 0, 100, nullptr, 0},
    {BRUSH_ID_ALLOW_DL_PRS, BOUND_CHECK, W8(dlprsf), 0, 0, 1, nullptr, 0},
    {BRUSH_ID_DILUTION, BOUND_SLIDER, W32(dilution), 0, 0, 100, nullptr, 0},
    {BRUSH_ID_PERSIST, BOUND_SLIDER, W32(persist), 0, 0, 100, nullptr, 0},
    {0x2026A, BOUND_CHECK, W8(keepaf), 0, 0, 1, nullptr, 0},
    {BRUSH_ID_BLUR_THRES, BOUND_SLIDER, W32(blurthres), 0, 0, 100, nullptr, 0x2026C},
    {BRUSH_ID_BLUR_WIDTH, BOUND_SLIDER, W32(blurwd), 0, 0, 50, L"%d%%", 0},
    {BRUSH_ID_SMG_COLORING, BOUND_SLIDER, W32(coloring), 0, 0, 100, nullptr, 0},
    {BRUSH_ID_SMG_UNCOL, BOUND_SLIDER, W32(uncolthres), 0, 0, 100, nullptr, 0x20270},
    {0x20288, BOUND_CHECK, W8(mkprscpf), 0, 0, 1, nullptr, 0},
    {BRUSH_ID_FITTING, BOUND_SLIDER, W32(fitting), 1, 0, 5, L"%d px", 0},
    {0x2028A, BOUND_CHECK, W8(scladapt), 0, 0, 1, nullptr, 0},
    {BRUSH_ID_ANTIHOOK, BOUND_SLIDER, W32(antihook), 0, 0, 10, L"%d px", 0},
    {BRUSH_ID_SHARPNESS, BOUND_SLIDER, W32(hardness), 0, 0, 100, nullptr, 0},
    {BRUSH_ID_DENS_AMP, BOUND_SLIDER, W32(densamp), 0, 0, 100, nullptr, 0},
    {0x20290, BOUND_CHECK, W8(v1dnprsf), 0, 0, 1, nullptr, 0},
    {0x20291, BOUND_CHECK, W8(flattenf), 0, 0, 1, nullptr, 0},
    {BRUSH_ID_SZ_SENS, BOUND_TRACK, W32(szsens), 0, 100, 200, L"%d", 0},
    {BRUSH_ID_DN_SENS, BOUND_TRACK, W32(dnsens), 0, 100, 200, L"%d", 0},
    {BRUSH_ID_BL_SENS, BOUND_TRACK, W32(blsens), 0, 100, 200, L"%d", 0},
    {BRUSH_ID_BU_SENS, BOUND_TRACK, W32(blsens), 0, 100, 200, L"%d", 0},
};

#undef W32
#undef W8

// Finds a row by control id. A null result is how the builders and handlers tell a control that
// needs its own code from a plain one.
const Bound* bound_of(i32 id)
{
    for (const Bound& b : k_bound)
        if (b.id == id) return &b;
    return nullptr;
}

// Reads the field in its stored width; an 8-bit field is widened with zeros.
u32 bound_get(const ToolRecord* t, const Bound& b)
{
    const u8* p = (const u8*)&t->brush + b.offset;
    if (b.byte) return *p;
    u32 v;
    // Copying the bytes reads the 32-bit field through a plain offset without a cast to a u32
    // pointer.
    memcpy(&v, p, sizeof v);
    return v;
}

// Stores the value as given, cut to 8 bits for a byte field. Neither clamps nor marks the tool
// modified: on_value and on_check do that before calling.
void bound_put(ToolRecord* t, const Bound& b, u32 v)
{
    u8* p = (u8*)&t->brush + b.offset;
    if (b.byte) *p = (u8)v;
    else memcpy(p, &v, sizeof v);
}

// The value is taken as 64 bits so that a large unsigned field stays positive: 4294967295 clamped
// to 0..100 gives 100, where a 32-bit signed value would have been -1 and given 0.
i32 clamp_i(i64 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : (i32)v; }

// ---- the open checks and the section bodies they show ----

struct OpenCheck {
    // The check box that opens and closes a section; on_check looks ids up here before it tries
    // the other kinds.
    i32 id;
    u16 offset; // the open flag
    // The second body is one that hangs on the same flag under another check box; 0 when there is
    // none.
    i32 body, second_body;
};

// The two showf_tex rows mirror each other, each naming the other's body as its second. That keeps
// the texture and the layer paper sections open or closed together, whichever check is clicked.
const OpenCheck k_open[] = {
    {BRUSH_ID_SHOW_FOM, (u16)offsetof(BrushParamBlock, showf_fom), BRUSH_SEC_FORM_BODY, 0},
    {BRUSH_ID_SHOW_SCAT, (u16)offsetof(BrushParamBlock, showf_scat), BRUSH_SEC_SCATTER_BODY, 0},
    {BRUSH_ID_SHOW_TEX, (u16)offsetof(BrushParamBlock, showf_tex), BRUSH_SEC_TEXTURE_BODY, BRUSH_SEC_LAYER_PAPER_BODY},
    {BRUSH_TEXT_SHOW_INK_TEX, (u16)offsetof(BrushParamBlock, showf_tex), BRUSH_SEC_LAYER_PAPER_BODY,
     BRUSH_SEC_TEXTURE_BODY},
    {BRUSH_TEXT_SHOW_PATH, (u16)offsetof(BrushParamBlock, showf_path), BRUSH_SEC_VECTOR_BODY, 0},
    {BRUSH_TEXT_SHOW_OPT, (u16)offsetof(BrushParamBlock, showf_opt), BRUSH_SEC_MISC_BODY, 0},
};

// Null for any id that is not an open check.
const OpenCheck* open_of(i32 id)
{
    for (const OpenCheck& o : k_open)
        if (o.id == id) return &o;
    return nullptr;
}

// ---- page state ----

LayoutElement* g_page;
LayoutColumnSet* g_columns; // label and control
LayoutColumnSet* g_whole;   // one cell over both columns
// One group for each set of exclusive buttons; brush_page_build empties them before it adds the
// buttons.
RadioGroup g_binmode, g_binsyrm, g_inkerstar, g_inkersopt, g_inkersdet;
// The hardness cell drawn as marked. The list has cells 0 to 4, so -1 and 5 both mark none.
i32 g_hardness_item = -1;
// The preview surface and the size asked of it.
Surface* g_preview;
// Kept so that copying and painting can be limited to the surface's real extent, which may be
// larger or smaller than the panel at a given moment.
i32 g_preview_w, g_preview_h;

constexpr u32 k_text_fom_none = 0x20090, k_text_tex_none = 0x20091;
// Entry 0 is never looked up, because form_head_refresh uses an empty caption for category 0.
constexpr u32 k_text_fom_caption[4] = {0, 0x2083D, 0x2083E, 0x2083F}; // by fomcat
// Indexed by the pathtype value, and also the entries of the path type menu in on_drop.
constexpr u32 k_text_path_type[3] = {0x2083C, 0x202FB, 0x202FC};

HWND ctl(i32 id) { return tool_param_control(id); }

// The texts are looked up through the page element, so g_page must be set before a control is
// added whose format is a text id.
const UiContext* page_ui() { return layout_element_ui_context(g_page); }

// Gives an empty string for a missing text, so callers can hand the result on without a null test.
const wchar_t* text_of(u32 id)
{
    const wchar_t* t = ui_text(page_ui(), (StringId)id);
    return t ? t : L"";
}

// Without an installed hook the ordinary blend names are used.
bool alt_blend_names() { return brush_page_alt_blend_names && brush_page_alt_blend_names(); }

void preview()
{
    brush_preview_refresh();
}

// The size circle of the active view follows a new size.
void view_size_changed()
{
    if (tool_current_hooks.view_tool_changed) tool_current_hooks.view_tool_changed();
}

// ---- building ----

i64 page_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data);

constexpr u32 k_fill = LAYOUT_STRETCH_H | LAYOUT_FILL_WIDTH;

// A vertical list with an id, which lets optpage_show hide or show the whole section with one
// call.
LayoutElement* section(LayoutElement* parent, i32 id) { return layout_add_vlist(parent, 0, k_fill, id); }

// Rows made here share one column set, so the labels and controls of different sections line up.
LayoutElement* row(LayoutElement* parent) { return layout_add_column_row(parent, g_columns, k_fill, 0); }
LayoutElement* whole_row(LayoutElement* parent) { return layout_add_column_row(parent, g_whole, k_fill, 0); }

void label(LayoutElement* r, i32 text_id) { layout_add_label(r, 1, 0, text_id); }

// The text id has priority. With neither member set the result is null, which stands for a plain
// number.
const wchar_t* format_of(const Bound& b)
{
    if (b.format_id) return text_of(b.format_id);
    return b.format;
}

// Adds the control a k_bound row describes, with the range from the row, so that the control and
// the later clamping agree. Returns null and adds nothing for an id outside the table. The initial
// value is not set here; brush_page_refresh does that.
LayoutElement* bound_control(LayoutElement* r, u32 column, i32 id, u32 flags = k_fill)
{
    const Bound* b = bound_of(id);
    if (!b) return nullptr;
    switch (b->kind) {
    case BOUND_SLIDER:
        return layout_add_slider(r, column, flags, id, page_callback, 0, 0, 0, 0, format_of(*b), b->minimum, b->maximum);
    case BOUND_TRACK:
        return layout_add_track(r, column, flags, id, page_callback, 0, 0, 0, 0, format_of(*b), b->minimum, b->middle,
                                b->maximum);
    // A check box does not take the fill-width flag even when the caller passes the default flags.
    case BOUND_CHECK: return layout_add_check(r, column, flags & ~LAYOUT_FILL_WIDTH, id, page_callback, 0, 0);
    }
    return nullptr;
}

// A row of a label and a bound slider.
void labelled(LayoutElement* parent, i32 text_id, i32 id)
{
    LayoutElement* r = row(parent);
    label(r, text_id);
    bound_control(r, 2, id);
}

// A label, a pressure check and a slider: the minimum and the watercolour rows.
void pressure_row(LayoutElement* parent, i32 text_id, i32 check_id, i32 slider_id, bool check_bound)
{
    LayoutElement* r = row(parent);
    label(r, text_id);
    LayoutElement* h = layout_add_hlist(r, 2, k_fill, 0);
    // The size and density pressure checks are not in k_bound, because on_check must also enable
    // or disable the slider beside them. The watercolour checks have no such side effect and are
    // bound.
    if (check_bound) bound_control(h, 0, check_id);
    else layout_add_check(h, 0, 0, check_id, page_callback, 0, 0);
    if (bound_of(slider_id)) bound_control(h, 0, slider_id);
    else layout_add_slider(h, 0, k_fill, slider_id, page_callback, 0, 0, 0, 0, L"%d%%", 0, 100);
}

void check_row(LayoutElement* parent, i32 id)
{
    LayoutElement* r = whole_row(parent);
    // The open checks have no k_bound row and take the second branch; on_check recognises them
    // through k_open.
    if (bound_of(id)) bound_control(r, 1, id);
    else layout_add_check(r, 1, 0, id, page_callback, 0, 0);
}

// A radio button of a group, indented under its label.
void radio(LayoutElement* parent, i32 id, RadioGroup* group, i32 value)
{
    // The value is the number stored in the tool's field for this button, so it has to agree with
    // the choice of button ids in brush_page_refresh.
    layout_add_radio(row(parent), 2, 0, id, page_callback, 0, 0, group, value);
}

// A material head: the open check, the material's drop-down and a slider.
void head(LayoutElement* parent, i32 open_id, i32 drop_id, i32 slider_id)
{
    LayoutElement* r = whole_row(parent);
    LayoutElement* h = layout_add_hlist(r, 1, k_fill, 0);
    layout_add_check(h, 0, 0, open_id, page_callback, 0, 0);
    layout_add_drop(h, 0, k_fill, drop_id, page_callback, 0, 0, 0, 0);
    // The form head's slider has no fixed field, since form_value_field picks one by form
    // category, so it is not in k_bound and gets a plain 0 to 100 range. The scatter and texture
    // sliders are bound.
    if (bound_of(slider_id)) bound_control(h, 0, slider_id);
    else layout_add_slider(h, 0, k_fill, slider_id, page_callback, 0, 0, 0, 0, L"%d", 0, 100);
}

// The hardness list's cell: a square whose edge fades over more of its
// width the softer the profile (index 0 hardest).
void draw_hardness(Surface* s, const UiContext* ui, const ListDrawItem* d)
{
    // Fixed colours stand in when there is no interface context or colour table.
    const u32 face = ui && ui->colour_table ? ui->colour_table[26] : 0xFFFFFF;
    const u32 marked = ui && ui->colour_table ? ui->colour_table[27] : 0x99C9EF;
    const bool current = d->index == g_hardness_item;
    surface_fill_ltrb(s, 0, 0, d->width, d->height, current ? marked : face);
    // Leaves at least two pixels around the square; a cell of four pixels or less gets no square
    // and no frame.
    const i32 size = std::min(d->width, d->height) - 4;
    if (size <= 0) return;
    const i32 x0 = (d->width - size) / 2, y0 = (d->height - size) / 2;
    const i32 steps = size / 2;
    // Squares are painted from the outside in, each one pixel smaller on every side. A later
    // square covers the inside of the one before, so each pass leaves a one-pixel ring of its
    // grey.
    for (i32 k = 0; k < steps; k++) {
        // 0 at the edge, 1 inside the profile's hard core.
        const i32 soft = steps * (d->index + 1) / 6;
        // In a 20 by 20 cell the square is 16 wide with 8 steps. Index 0 has one soft ring: level
        // 127, grey 160, then full level 255 with grey 64. Index 4 has six soft rings, starting at
        // level 36 and grey 228, so its edge fades in slowly.
        const i32 level = soft > 0 && k < soft ? 255 * (k + 1) / (soft + 1) : 255;
        const u32 g = (u32)(255 - level * 3 / 4);
        surface_fill_ltrb(s, x0 + k, y0 + k, x0 + size - k, y0 + size - k, g << 16 | g << 8 | g);
    }
    surface_frame_ltrb(s, 0, 0, d->width, d->height, current ? 0x0078D7 : 0xA0A0A0);
}

// The size slider's face: the size with one decimal on the right, the scale
// on the left.
void draw_size(Surface* s, LPARAM record, const UiContext* ui)
{
    // The slider is created without its own value and caption, so its text comes from here and is
    // read from the tool, not from the slider's position. Nothing is drawn when the target is not
    // a brush.
    const ToolRecord* t = tool_param_target(TOOL_CLASS_BRUSH);
    if (!t || !ui) return;
    const auto* text = (const ControlValueText*)record;
    const u32 colour = control_value_colour(record);
    wchar_t v[32], scale[32];
    // The size is stored in tenths: 125 is shown as 12.5.
    wsb_format(v, 32, L"%.1f", t->brush.cursize / 10.0);
    const u32 n = brush_size_scale(t->brush.curszscl);
    // Scale 0 stands for a tenth and is shown as x0.1; any other number is shown as it is, 5 as
    // x5.0.
    wsb_format(scale, 32, L"x%.1f", n == 0 ? 0.1 : (double)n);
    surface_select_font(s, ui->fonts[0]);
    // Both texts use the same rectangle and keep apart by alignment alone.
    surface_draw_string(s, &text->text_rect, colour, DT_RIGHT | DT_VCENTER | DT_SINGLELINE, v);
    surface_select_font(s, ui->fonts[2]);
    surface_draw_string(s, &text->text_rect, colour, DT_LEFT | DT_VCENTER | DT_SINGLELINE, scale);
}

// ---- the preview row ----

// A checkerboard of 16-pixel squares under the finished preview.
void preview_checker(Surface* s, i32 w, i32 h)
{
    // The colour follows the parity of column plus row: the square at 0,0 is white, the one at
    // 16,0 grey. Squares at the right and bottom edges are cut to the surface.
    for (i32 y = 0; y < h; y += 16)
        for (i32 x = 0; x < w; x += 16)
            surface_fill_ltrb(s, x, y, std::min(x + 16, w), std::min(y + 16, h),
                              ((x / 16 + y / 16) & 1) ? 0xF3F3F3 : 0xFFFFFF);
}

void preview_present(Canvas* canvas, i32 width, i32 height);

LRESULT preview_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*);

// Brings the shared preview state and the surface in line with the window's width. Runs on
// WM_SIZE, and leaves everything as it was when the window has no width.
void preview_fit(HWND w)
{
    RECT r;
    GetClientRect(w, &r);
    const UiContext* ui = win_ui_context(w);
    // The height does not come from the window: it is 51 units at scale 256, so a scale of 384
    // gives 76 pixels.
    const i32 width = r.right, height = ui ? 51 * ui->scale / 256 : 51;
    if (width <= 0 || height <= 0) return;
    BrushPreviewUiState& st = brush_preview_ui_state;
    // Must be worked out before the new size is stored, or the comparison would never find a
    // change.
    const bool resized = width != st.width || height != st.height;
    st.width = width;
    st.height = height;
    st.scale = ui ? ui->scale : 256;
    st.present = preview_present;
    // The surface never shrinks: a narrower panel keeps the larger one.
    if (!g_preview || g_preview_w < width || g_preview_h < height) {
        if (g_preview) surface_destroy(&g_preview);
        g_preview = surface_create(SURFACE_MEMORY, 32, width, height);
        g_preview_w = width;
        g_preview_h = height;
        // Gives the new surface something to show until preview_present copies a finished stroke
        // over it.
        if (g_preview) preview_checker(g_preview, width, height);
    }
    // A WM_SIZE that brings the same size does not cause a new stroke to be drawn.
    if (resized) preview();
}

} // namespace

// ---- preview window ----

namespace {

// Installed in the shared preview state as the receiver of a finished stroke. Copies the canvas's
// first display image into the surface and asks for a repaint; the window itself is painted later
// from the surface. Does nothing when the window, the surface or the image service is absent.
void preview_present(Canvas* canvas, i32 width, i32 height)
{
    HWND w = ctl(BRUSH_ID_PREVIEW);
    if (!g_preview || !w || !canvas || !display_services.image_block) return;
    auto* px = (u32*)g_preview->pixels;
    // The stride is in bytes and the pixels are addressed as 32-bit values, hence the division by
    // 4.
    const i32 stride = g_preview->stride / 4;
    // The finished picture and the surface may differ in size after a resize, so the copy stops at
    // the smaller of the two in each direction.
    const i32 wmax = std::min(width, g_preview_w), hmax = std::min(height, g_preview_h);
    for (i32 y = 0; y < hmax; y++)
        for (i32 x = 0; x < wmax; x++) {
            // The image is held in blocks of 256 by 256 pixels, and the lookup gives the one
            // holding this point. For x 300 and y 10 the index inside the block is 10 * 256 + 44 =
            // 2604. Where there is no block the surface keeps its earlier pixel.
            const u32* b = display_services.image_block(canvas->display_images[0], x, y);
            if (b && px) px[(size_t)y * stride + x] = b[(y & 255) * 256 + (x & 255)] | 0xFF000000u;
        }
    // No background erase is asked for, which avoids a flicker before the picture is painted over
    // it.
    InvalidateRect(w, nullptr, FALSE);
}

LRESULT preview_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (m) {
    case WM_SIZE: preview_fit(w); break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint are needed even without a surface: they clear the update region,
        // and without that Windows would go on sending WM_PAINT.
        HDC dc = BeginPaint(w, &ps);
        RECT r;
        GetClientRect(w, &r);
        // Limited to both the window and the surface, as the surface may be larger than the panel.
        if (g_preview) surface_blit_to_dc_ltrb(dc, 0, 0, std::min<i32>(r.right, g_preview_w),
                                                std::min<i32>(r.bottom, g_preview_h), g_preview, 0, 0);
        EndPaint(w, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        // A click cycles the background the preview paints on.
        ToolRecord* t = tool_param_target(TOOL_CLASS_BRUSH);
        if (!t) return 0;
        tool_mark_modified(t);
        // Steps 0, 1, 2 and back to 0. The choice belongs to the tool, and the shared preview
        // state gets a copy because that is what the next preview is given.
        t->brush.previewbg = (u8)((t->brush.previewbg + 1) % 3);
        brush_preview_ui_state.background = t->brush.previewbg;
        preview();
        return 0;
    }
    // The click still arrives, but it does not activate the window, so the active window stays as
    // it was.
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    }
    return win_default_proc(w, m, wp, lp);
}

} // namespace

// Optional hook; null means the ordinary names.
bool (*brush_page_alt_blend_names)();
// Optional hook; null means the preview is shown.
bool (*brush_page_preview_shown)();

// ---- menus ----

namespace {

// Opens a menu of the items at the drop-down with the value checked; the
// picked item's value, or -1.
i32 menu_at(HWND drop, const BrushMenuItem* items, u32 count, i32 value)
{
    // The entries and the list live on this stack frame, which is enough because the popup has
    // delivered its pick before the function returns.
    MenuListItem entries[48] = {};
    ListItemList list{};
    u32 n = 0;
    // Each item may need two entries, a separator and itself, so the loop goes on only with room
    // for both: at n = 46 entries 46 and 47 can still be filled, at n = 47 it stops.
    for (u32 i = 0; i < count && n + 1 < NEV_COUNTOF(entries); i++) {
        if (items[i].separator_before) {
            entries[n].head.flags = LIST_ITEM_SEPARATOR;
            list_items_append(&list, &entries[n++].head);
        }
        entries[n].head.flags = LIST_ITEM_TEXTID;
        entries[n].value = items[i].value;
        entries[n].text_id = items[i].text_id;
        list_items_append(&list, &entries[n++].head);
    }
    MenuListItem* picked = dropdown_popup(drop, &list, value, 0);
    // Since -1 reports a cancelled menu, and callers take any negative result as one, the items'
    // values must not be negative.
    return picked && !(picked->head.flags & LIST_ITEM_SEPARATOR) ? picked->value : -1;
}

void caption(i32 id, const wchar_t* text)
{
    // Does nothing when the control does not exist, so captions may be set before the page is
    // built.
    if (HWND w = ctl(id)) {
        control_set_text(w, text);
        InvalidateRect(w, nullptr, FALSE);
    }
}

void paint_mode_caption(const ToolRecord* t)
{
    // A text id of 0 means the mode has no name for this tool type, and the caption is left blank.
    const u32 text = brush_paint_mode_text(t->tool_type, t->brush.modnum, alt_blend_names());
    caption(BRUSH_ID_PAINT_MODE, text ? text_of(text) : L"");
}

// A stored path type above 2 is shown as type 0, which also keeps the index inside the table.
void path_type_caption(const ToolRecord* t) { caption(BRUSH_ID_PATH_TYPE, text_of(k_text_path_type[t->brush.pathtype <= 2 ? t->brush.pathtype : 0])); }

// The material drop-downs name the tool's current form and texture.
void material_captions(const ToolRecord* t)
{
    const BrushParamBlock& b = t->brush;
    // The category is tested as well as the name, so a name left over in the record is not shown
    // once the category is 0.
    caption(BRUSH_ID_FOM_SEL, b.fomcat && b.fomnam[0] ? b.fomnam : text_of(k_text_fom_none));
    // Form and scatter shape share the name field, so both drop-downs are written from it; no
    // category test is made here.
    caption(BRUSH_ID_SCAT_SEL, b.fomnam[0] ? b.fomnam : text_of(k_text_fom_none));
    caption(BRUSH_ID_TEX_SEL, b.texcat && b.texnam[0] ? b.texnam : text_of(k_text_tex_none));
}

// The form head's slider: its field and caption follow the form category.
u32* form_value_field(ToolRecord* t)
{
    // The category decides which field the one slider edits. Category 0, and others such as the
    // scatter tools' 4, have no field, and the null result disables the slider and makes on_value
    // ignore it.
    switch (t->brush.fomcat) {
    case 1: return &t->brush.blotval;
    case 2: return &t->brush.brslsiz;
    case 3: return &t->brush.scatden;
    }
    return nullptr;
}

// Sets the caption, value and enabled state of the form slider, and shows the part of the form
// body that fits the category. It has to run after each change of fomcat.
void form_head_refresh(ToolRecord* t)
{
    HWND w = ctl(BRUSH_ID_FOM_VAL);
    if (!w) return;
    // Categories above 3 count as none here, which also keeps the caption lookup inside its four
    // entries.
    const u32 cat = t->brush.fomcat <= 3 ? t->brush.fomcat : 0;
    slider_set_text(w, cat ? text_of(k_text_fom_caption[cat]) : L"");
    const u32* f = form_value_field(t);
    // The shown value alone is clamped; the stored field stays as it is until the slider is moved.
    slider_set_value(w, f ? clamp_i(*f, 0, 100) : 0, false);
    control_enable(w, f != nullptr);
    // Blot and bristle have settings of their own; for any other category both parts are hidden.
    optpage_show(BRUSH_SEC_FORM_BLOT, cat == 1);
    optpage_show(BRUSH_SEC_FORM_BRISTLE, cat == 2);
}

// Changes just the marking in the list. The tool's wavno is written by the caller where that is
// wanted.
void hardness_select(i32 item)
{
    g_hardness_item = item;
    if (HWND w = ctl(BRUSH_ID_HARDNESS)) InvalidateRect(w, nullptr, FALSE);
}

void eraser_detect_enable(const ToolRecord* t)
{
    // The four detection buttons take effect with eraser option 1 alone, so they are disabled for
    // options 0 and 2.
    const bool on = t->brush.inkersopt == 1;
    for (i32 id = 0x20281; id <= 0x20284; id++) optpage_enable(id, on);
}

void open_sections(const ToolRecord* t)
{
    for (const OpenCheck& o : k_open) {
        const u8 flag = *((const u8*)&t->brush + o.offset);
        optpage_check(o.id, flag);
        // The first body is enough here: the texture and layer paper rows read the same flag and
        // name each other's body, so the loop reaches both.
        optpage_show(o.body, flag != 0);
    }
}

// A minimum slider needs two things: the tool type must permit that pressure, and its pressure
// check must be on. The check itself depends on the type alone.
void minimum_enables(const ToolRecord* t, const BrushPageLook& look)
{
    const bool sz_ok = !(look.disabled & BRUSH_OFF_SIZE_PRESSURE);
    const bool dn_ok = !(look.disabled & BRUSH_OFF_DENSITY_PRESSURE);
    optpage_enable(BRUSH_ID_ALLOW_SZ_PRS, sz_ok);
    optpage_enable(BRUSH_ID_MIN_SIZE, sz_ok && t->brush.szprsf);
    optpage_enable(BRUSH_ID_ALLOW_DN_PRS, dn_ok);
    optpage_enable(BRUSH_ID_MIN_DENS, dn_ok && t->brush.dnprsf);
}

} // namespace

// ---- the setters ----

void brush_size_set_range(ToolRecord* tool)
{
    // The limits follow from the tool type and the size scale, so this has to be called again when
    // either changes, before the slider's value is set.
    HWND w = ctl(BRUSH_ID_CUR_SIZE);
    if (!tool || !w) return;
    i32 lo, hi;
    brush_size_slider_range(tool->tool_type, tool->brush.curszscl, &lo, &hi);
    slider_set_range(w, lo, hi, hi);
}

// Stores a size, bounded for the tool type, and brings the slider and the size lists up to date.
// It accepts a brush that is not the page's target; then only the record changes.
void brush_size_set(ToolRecord* tool, u32 size)
{
    if (!tool || tool->tool_class != TOOL_CLASS_BRUSH) return;
    size = brush_size_bounded(tool->tool_type, size);
    // Comparing first lets brush_page_refresh pass the stored size through here without marking an
    // unchanged tool as modified.
    if (tool->brush.cursize != size) {
        tool_mark_modified(tool);
        tool->brush.cursize = size;
    }
    if (tool != tool_param_target(TOOL_CLASS_BRUSH)) return;
    if (HWND w = ctl(BRUSH_ID_CUR_SIZE)) {
        // The slider works in positions that depend on the scale, not in sizes. The repaint is
        // asked for separately because draw_size shows the tool's size and scale, which can change
        // while the position stays the same.
        slider_set_value(w, brush_size_slider_value(tool->brush.curszscl, size), false);
        InvalidateRect(w, nullptr, FALSE);
    }
    // The size lists mark the new size.
    brush_size_list_redraw();
}

// Converts a slider position into a size with the tool's current scale; bounding and storing are
// left to brush_size_set.
void brush_size_set_slider(ToolRecord* tool, i32 value)
{
    if (tool) brush_size_set(tool, brush_size_from_slider(tool->brush.curszscl, value));
}

// Takes 0 to 100 and cuts larger values to 100. Like the size setter it marks the tool only on a
// real change, and touches the slider only when the tool is the one on the page.
void brush_density_set(ToolRecord* tool, u32 value)
{
    if (!tool || tool->tool_class != TOOL_CLASS_BRUSH) return;
    value = value > 100 ? 100 : value;
    if (tool->brush.curdens != value) {
        tool_mark_modified(tool);
        tool->brush.curdens = value;
    }
    if (tool == tool_param_target(TOOL_CLASS_BRUSH))
        if (HWND w = ctl(BRUSH_ID_CUR_DENS)) slider_set_value(w, (i32)value, false);
}

// The same steps as for density, but over a range of 0 to 255.
void brush_opacity_set(ToolRecord* tool, u32 value)
{
    if (!tool || tool->tool_class != TOOL_CLASS_BRUSH) return;
    value = value > 255 ? 255 : value;
    if (tool->brush.opacity != value) {
        tool_mark_modified(tool);
        tool->brush.opacity = value;
    }
    if (tool == tool_param_target(TOOL_CLASS_BRUSH))
        if (HWND w = ctl(BRUSH_ID_OPACITY)) slider_set_value(w, (i32)value, false);
}

// Sets the size sensitivity, with 200 as the upper limit and 100 as the track's middle. The curve
// and the preview are redrawn even when the value was the same already.
void brush_size_sensitivity_set(ToolRecord* tool, u32 value)
{
    if (!tool || tool->tool_class != TOOL_CLASS_BRUSH) return;
    value = value > 200 ? 200 : value;
    if (tool->brush.szsens != value) {
        tool_mark_modified(tool);
        tool->brush.szsens = value;
    }
    if (tool == tool_param_target(TOOL_CLASS_BRUSH))
        if (HWND w = ctl(BRUSH_ID_SZ_SENS)) track_set_value(w, (i32)value, false);
    prscurve_control_redraw();
    preview();
}

// ---- refresh ----

namespace {
void relayout_page() { tool_param_panel_relayout(); }
} // namespace

void brush_page_release()
{
    // The callback goes first, so that no finished stroke is handed to this page while it is being
    // taken down. One that belongs to someone else is left alone.
    BrushPreviewUiState& st = brush_preview_ui_state;
    if (st.present == preview_present) st.present = nullptr;
    st.shown = 0;
    // The preview's own resources are freed only while the session system is running.
    if (session_system_running()) brush_preview_free();
    if (g_preview) surface_destroy(&g_preview);
    // With zero sizes and no surface, the next preview_fit creates a new one.
    g_preview_w = g_preview_h = 0;
    // Makes brush_page_refresh return at once until the page has been built again.
    g_page = nullptr;
}

void brush_page_refresh()
{
    ToolRecord* t = tool_param_target(TOOL_CLASS_BRUSH);
    // Needs a target brush and a built page; with either absent nothing is touched.
    if (!t || !g_page) return;
    const u32 type = t->tool_type;
    BrushParamBlock& b = t->brush;
    // The rules for the tool type come as two sets of bits: the parts shown and the controls
    // disabled.
    const BrushPageLook look = brush_page_look(type);
    const u32 on = look.shown;
    const bool preview_on = !brush_page_preview_shown || brush_page_preview_shown();
    optpage_show(BRUSH_SEC_PREVIEW, preview_on);
    // The background, visibility and receiver are set before the preview at the end of the
    // function, which depends on them.
    brush_preview_ui_state.shown = preview_on ? 1 : 0;
    brush_preview_ui_state.background = t->brush.previewbg <= 2 ? t->brush.previewbg : 0;
    brush_preview_ui_state.present = preview_present;
    // The scatter type has a fixed profile, the softest one in the order draw_hardness uses. It is
    // written straight into the record without marking the tool modified.
    if (type == TOOL_SCATTER) b.wavno = 4;
    optpage_show(BRUSH_ID_HARDNESS, on & BRUSH_PART_HARDNESS);
    optpage_show(BRUSH_ID_SCAT_HARDNESS, on & BRUSH_PART_SCAT_HARDNESS);
    optpage_show(BRUSH_SEC_DENSITY, on & BRUSH_PART_DENSITY);
    optpage_show(BRUSH_SEC_FORM, on & BRUSH_PART_FORM);
    optpage_show(BRUSH_SEC_SCATTER, on & BRUSH_PART_SCATTER);
    optpage_show(BRUSH_SEC_TEXTURE, on & BRUSH_PART_TEXTURE);
    optpage_show(BRUSH_SEC_LAYER_PAPER, on & BRUSH_PART_LAYER_PAPER);
    optpage_show(BRUSH_SEC_WATER, on & BRUSH_PART_WATER);
    // One bit stands for three separate sections inside the watercolour part.
    const bool extra = on & BRUSH_PART_WATER_EXTRA;
    optpage_show(BRUSH_SEC_WATER_DILUTION, extra);
    optpage_show(BRUSH_SEC_WATER_KEEP, extra);
    optpage_show(BRUSH_SEC_WATER_BLUR, extra);
    optpage_show(BRUSH_SEC_BLUR, on & BRUSH_PART_BLUR);
    optpage_show(BRUSH_SEC_SMUDGE, on & BRUSH_PART_SMUDGE);
    optpage_show(BRUSH_SEC_DOT, on & BRUSH_PART_DOT);
    optpage_show(BRUSH_SEC_DOT_OPACITY, on & BRUSH_PART_DOT_OPACITY);
    optpage_show(BRUSH_SEC_DOT_ALGORITHM, on & BRUSH_PART_DOT_ALGORITHM);
    optpage_show(BRUSH_SEC_DOT_DROPPER, on & BRUSH_PART_DOT_DROPPER);
    optpage_show(BRUSH_SEC_INK_ERASER, on & BRUSH_PART_INK_ERASER);
    optpage_show(BRUSH_SEC_VECTOR, on & BRUSH_PART_VECTOR);
    optpage_show(BRUSH_SEC_VECTOR_CURVE, on & BRUSH_PART_VECTOR_CURVE);
    optpage_show(BRUSH_SEC_VECTOR_PRESSURE_CP, on & BRUSH_PART_VECTOR_PRESSURE_CP);
    // Decided by tool type directly, not by a bit of the look.
    optpage_show(BRUSH_SEC_VECTOR_ANTIHOOK, type == TOOL_INKPEN || type == TOOL_BINKPEN);
    optpage_show(BRUSH_SEC_NOTE, on & BRUSH_PART_NOTE);
    optpage_show(BRUSH_SEC_MISC_FIRST, on & BRUSH_PART_MISC_FIRST);
    optpage_show(BRUSH_SEC_FLATTEN, on & BRUSH_PART_FLATTEN);
    optpage_show(BRUSH_SEC_SZ_SENS, on & BRUSH_PART_SZ_SENS);
    optpage_show(BRUSH_SEC_DN_SENS, on & BRUSH_PART_DN_SENS);
    optpage_show(BRUSH_SEC_BL_SENS, on & BRUSH_PART_BL_SENS);
    optpage_show(BRUSH_SEC_BU_SENS, on & BRUSH_PART_BU_SENS);

    optpage_enable(BRUSH_ID_PAINT_MODE, !(look.disabled & BRUSH_OFF_PAINT_MODE));
    minimum_enables(t, look);

    // The range comes before the value, so that the size is placed within this tool's limits and
    // not those of the tool shown before.
    brush_size_set_range(t);
    // Going through the setters also corrects the record: a stored density of 150 becomes 100 and
    // marks the tool modified, while a value within bounds changes nothing.
    brush_size_set(t, b.cursize);
    brush_density_set(t, b.curdens);
    brush_opacity_set(t, b.opacity);
    // Every plain control from its field, out-of-range values clamped.
    for (const Bound& bd : k_bound) {
        // Unlike the setters above, this loop changes the control alone: a blot scale of 600 is
        // shown as 500 while the field keeps 600.
        HWND w = ctl(bd.id);
        if (!w) continue;
        const u32 v = bound_get(t, bd);
        if (bd.kind == BOUND_SLIDER) slider_set_value(w, clamp_i(v, bd.minimum, bd.maximum), false);
        else if (bd.kind == BOUND_TRACK) track_set_value(w, clamp_i(v, bd.minimum, bd.maximum), false);
        else checkbox_set(w, v ? CHECK_ON : CHECK_OFF, false);
    }
    // Where the type does not allow size pressure the box is shown off, whatever flag the record
    // holds.
    optpage_check(BRUSH_ID_ALLOW_SZ_PRS, brush_size_pressure_locked(type) ? 0 : b.szprsf);
    optpage_check(BRUSH_ID_ALLOW_DN_PRS, b.dnprsf);
    optpage_check(BRUSH_ID_SMG_ENCOL, b.encolf);
    optpage_enable(BRUSH_ID_SMG_COLORING, b.encolf);
    optpage_enable(BRUSH_ID_SMG_UNCOL, b.encolf);
    paint_mode_caption(t);
    path_type_caption(t);

    // Any stored number without a button of its own falls back to one of them: here anything but 1
    // selects the first.
    optpage_radio(b.binmode == 1 ? 0x20274 : 0x20273);
    optpage_radio(b.binsyrm == 1 ? 0x20277 : 0x20276);
    optpage_radio(b.inkersopt == 1 ? 0x2027E : b.inkersopt == 2 ? 0x2027F : 0x2027D);
    optpage_radio(b.inkerstar == 1 ? 0x2027A : b.inkerstar == 2 ? 0x2027B : 0x20279);
    // The first button of this group stands for 3, so the ids run one ahead of the values: 0, 1
    // and 2 select 0x20282 to 0x20284, and any other number selects 0x20281.
    optpage_radio(b.inkersdet == 0 ? 0x20282 : b.inkersdet == 1 ? 0x20283 : b.inkersdet == 2 ? 0x20284 : 0x20281);
    eraser_detect_enable(t);

    optpage_enable(BRUSH_ID_HARDNESS, !(look.disabled & BRUSH_OFF_HARDNESS));
    material_captions(t);
    form_head_refresh(t);
    // Index 5 lies past the last cell and so marks none; otherwise a stored profile above 4 is
    // shown as 4.
    hardness_select(look.no_hardness_item ? 5 : (i32)std::min<u32>(b.wavno, 4));
    open_sections(t);
    // The page is laid out again only when the size list reports a change of place. Its scroll
    // position is restored after that.
    if (brush_size_list_place()) relayout_page();
    brush_size_list_redraw();
    brush_size_list_scroll_restore();
    preview();
}

// ---- control handling ----

namespace {

void relayout() { tool_param_panel_relayout(); }

// A check box's new state: the inverse of the stored byte.
u8 toggled(u8 stored) { return stored ? 0 : 1; }

i64 on_check(HWND w, i32 id, ToolRecord* t)
{
    BrushParamBlock& b = t->brush;
    // Open checks change what the page shows and not how a stroke looks, so this branch lays the
    // page out again and returns without a new preview.
    if (const OpenCheck* o = open_of(id)) {
        u8* flag = (u8*)&b + o->offset;
        tool_mark_modified(t);
        *flag = toggled(*flag);
        // The box is set from the stored flag, which makes the record and not the control decide
        // its state.
        checkbox_set(w, *flag, false);
        optpage_show(o->body, *flag != 0);
        // The texture's two open checks share their flag.
        if (o->second_body) {
            // Opening the texture section, for example, also opens the layer paper body and ticks
            // the layer paper's open check, because one flag serves both.
            optpage_show(o->second_body, *flag != 0);
            for (const OpenCheck& other : k_open)
                if (other.offset == o->offset && other.id != id) optpage_check(other.id, *flag);
        }
        relayout();
        return 0;
    }
    if (id == BRUSH_ID_ALLOW_SZ_PRS) {
        // The click is undone in the control and the tool is left unmodified.
        if (brush_size_pressure_locked(t->tool_type)) {
            checkbox_set(w, CHECK_OFF, false);
            return 0;
        }
        tool_mark_modified(t);
        b.szprsf = toggled(b.szprsf);
        checkbox_set(w, b.szprsf, false);
        // The minimum means something only under pressure, so its slider follows the check.
        optpage_enable(BRUSH_ID_MIN_SIZE, b.szprsf);
    } else if (id == BRUSH_ID_ALLOW_DN_PRS) {
        tool_mark_modified(t);
        b.dnprsf = toggled(b.dnprsf);
        checkbox_set(w, b.dnprsf, false);
        optpage_enable(BRUSH_ID_MIN_DENS, b.dnprsf);
    } else if (id == BRUSH_ID_SMG_ENCOL) {
        tool_mark_modified(t);
        b.encolf = toggled(b.encolf);
        checkbox_set(w, b.encolf, false);
        // Both smudge colouring sliders depend on this switch, as they do in brush_page_refresh.
        optpage_enable(BRUSH_ID_SMG_COLORING, b.encolf);
        optpage_enable(BRUSH_ID_SMG_UNCOL, b.encolf);
    } else if (const Bound* bd = bound_of(id)) {
        // An id bound to a slider or track has no business here and is ignored.
        if (bd->kind != BOUND_CHECK) return 0;
        tool_mark_modified(t);
        // Works from the stored byte, so any nonzero value, 2 for example, turns to 0.
        const u8 v = toggled((u8)bound_get(t, *bd));
        bound_put(t, *bd, v);
        checkbox_set(w, v, false);
    } else {
        return 0;
    }
    preview();
    return 0;
}

// Stores a moved slider's or track's value. The three value notifications all lead here, so a drag
// updates the tool and the preview as it goes.
i64 on_value(i32 id, LPARAM record, ToolRecord* t)
{
    const i32 v = control_value_of(record);
    if (id == BRUSH_ID_CUR_SIZE) {
        // The size takes a longer way: the slider position is converted through the scale, and the
        // view is then told to redraw its size circle.
        brush_size_set_slider(t, v);
        view_size_changed();
    } else if (id == BRUSH_ID_CUR_DENS) {
        // A negative number turned into an unsigned one would become huge and be cut to the
        // maximum; -1 would give a density of 100. Raising it to 0 first prevents that.
        brush_density_set(t, (u32)std::max(v, 0));
    } else if (id == BRUSH_ID_OPACITY) {
        brush_opacity_set(t, (u32)std::max(v, 0));
    } else if (id == BRUSH_ID_FOM_VAL) {
        u32* f = form_value_field(t);
        // The current form category has no slider value, so there is nothing to store or redraw.
        if (!f) return 0;
        tool_mark_modified(t);
        *f = (u32)clamp_i(v, 0, 100);
    } else if (const Bound* bd = bound_of(id)) {
        if (bd->kind == BOUND_CHECK) return 0;
        tool_mark_modified(t);
        // The control's range is applied again before storing, so a field such as the scatter
        // spacing never receives less than 1 from here.
        bound_put(t, *bd, (u32)clamp_i(v, bd->minimum, bd->maximum));
        // The curve window draws the size sensitivity's curve.
        if (id == BRUSH_ID_SZ_SENS) prscurve_control_redraw();
    } else {
        return 0;
    }
    preview();
    return 0;
}

// Finds the field from the button's id, then stores the button's value in it. Unknown ids leave
// both the button and the tool unchanged.
i64 on_radio(i32 id, HWND w, i32 value, ToolRecord* t)
{
    BrushParamBlock& b = t->brush;
    u32* field = nullptr;
    if (id == 0x20273 || id == 0x20274) field = &b.binmode;
    else if (id == 0x20276 || id == 0x20277) field = &b.binsyrm;
    else if (id >= 0x20279 && id <= 0x2027B) field = &b.inkerstar;
    else if (id >= 0x2027D && id <= 0x2027F) field = &b.inkersopt;
    else if (id >= 0x20281 && id <= 0x20284) field = &b.inkersdet;
    if (!field) return 0;
    radio_select(w, false);
    tool_mark_modified(t);
    *field = (u32)value;
    // The follow-up depends on the field: the eraser option enables or disables the detection
    // buttons, and only the binary mode redraws the preview.
    if (field == &b.inkersopt) eraser_detect_enable(t);
    if (field == &b.binmode) preview();
    return 0;
}

// A chosen asset becomes the tool's form, scatter shape or texture: its id
// and category, and its name as the tool files keep it (none for the "none"
// entries and the layer's paper, "*" for another built-in form). The preview
// binds it for the strokes.
void material_chosen(ToolRecord* t, i32 id, const AssetItem* it)
{
    BrushParamBlock& b = t->brush;
    // The pointers and fields below belong to the target tool; the item is read here and not kept.
    tool_mark_modified(t);
    const bool builtin = (it->flags & ASSET_ITEM_BUILTIN) != 0;
    if (id == BRUSH_ID_TEX_SEL) {
        b.texture_id = it->id;
        b.texcat = it->kind; // 0 none, 1 the layer's paper, 2 a texture file
        // Kinds 0 and 1 have no file behind them, so the name is cleared and the drop-down's
        // caption falls back to the "none" text.
        if (it->kind <= 1) b.texnam[0] = 0;
        else wsb_copy(b.texnam, 256, it->name);
    } else if (id == BRUSH_ID_FOM_SEL) {
        b.form_id = it->id;
        b.fomcat = it->kind; // 0 the simple circle, 1 blot, 2 bristle, 3 brush shape
        if (!it->kind) b.fomnam[0] = 0;
        else wsb_copy(b.fomnam, 256, builtin ? L"*" : it->name);
    } else {
        // Scatter shapes use the same three fields as the forms. The fixed category 4 keeps them
        // apart, and form_value_field has no slider field for it.
        b.form_id = it->id;
        b.fomcat = 4;
        if (!it->id || builtin) b.fomnam[0] = 0;
        else wsb_copy(b.fomnam, 256, it->name);
    }
    material_captions(t);
    form_head_refresh(t);
    // form_head_refresh may have shown or hidden the blot or bristle part, which changes the
    // page's height.
    relayout();
}

i64 on_material_drop(HWND w, i32 id, ToolRecord* t)
{
    const BrushAssetPopups& r = brush_asset_popups;
    // Any id other than texture and form means the scatter selector, so on_drop must let just
    // those three through.
    AssetItem* (*run)(HWND, ToolRecord*) = id == BRUSH_ID_TEX_SEL ? r.textures
                                           : id == BRUSH_ID_FOM_SEL ? r.forms
                                                                    : r.scatters;
    if (!run) return 0;
    AssetItem* chosen = run(w, t);
    // The popup's loop ran the program: the tool may have changed meanwhile.
    if (tool_param_target(TOOL_CLASS_BRUSH) != t) return 0;
    // A null result may mean that another action was carried out, such as a deletion, so the
    // captions are written again from the record.
    if (chosen) material_chosen(t, id, chosen);
    else material_captions(t);
    preview();
    return 0;
}

i64 on_drop(HWND w, i32 id, ToolRecord* t)
{
    BrushParamBlock& b = t->brush;
    // Holds up to 40 items; menu_at has room for 48 entries with separators included.
    BrushMenuItem items[40];
    if (id == BRUSH_ID_PAINT_MODE) {
        const u32 n = brush_paint_mode_menu(t->tool_type, alt_blend_names(), items, 40);
        // With no modes on offer for the type, no menu is opened.
        if (!n) return 0;
        const i32 v = menu_at(w, items, n, (i32)b.modnum);
        // The menu runs while messages are still handled, so the target may have changed by the
        // time it closes; a pick is then dropped and not written into the wrong tool.
        if (v < 0 || tool_param_target(TOOL_CLASS_BRUSH) != t) return 0;
        tool_mark_modified(t);
        b.modnum = (u32)v;
        paint_mode_caption(t);
    } else if (id == BRUSH_ID_SIZE_SCALE) {
        const u32 n = brush_size_scale_menu(t->tool_type, items, 40);
        // The stored scale is first mapped to one of the menu's values, so that the right entry is
        // checked.
        const i32 v = menu_at(w, items, n, (i32)brush_size_scale(b.curszscl));
        if (v < 0 || tool_param_target(TOOL_CLASS_BRUSH) != t) return 0;
        tool_mark_modified(t);
        b.curszscl = (u32)v;
        // The size itself stays; what changes is the range and the position that stands for it.
        // The range is set first, then the size is sent through the setter again to move the
        // slider and repaint its face. The stroke stays the same, so no preview follows.
        brush_size_set_range(t);
        brush_size_set(t, b.cursize);
        return 0;
    } else if (id == BRUSH_ID_PATH_TYPE) {
        // The index serves as the value, in the same order as the captions.
        for (u32 i = 0; i < 3; i++) items[i] = {(i32)i, k_text_path_type[i], false};
        const i32 v = menu_at(w, items, 3, (i32)b.pathtype);
        if (v < 0 || tool_param_target(TOOL_CLASS_BRUSH) != t) return 0;
        tool_mark_modified(t);
        b.pathtype = (u32)v;
        path_type_caption(t);
        return 0;
    } else if (id == BRUSH_ID_FOM_SEL || id == BRUSH_ID_SCAT_SEL || id == BRUSH_ID_TEX_SEL) {
        return on_material_drop(w, id, t);
    } else {
        return 0;
    }
    preview();
    return 0;
}

// The meaning of the first message parameter depends on the code: the surface to paint on when
// drawing, the clicked position on a click. Returning 1 reports the cell as drawn.
i64 on_list(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui)
{
    if (id != BRUSH_ID_HARDNESS) return 0;
    if (code == CTLN_DRAWITEM) {
        draw_hardness((Surface*)wp, ui, (const ListDrawItem*)lp);
        return 1;
    }
    if (code != CTLN_ITEMCLICK) return 0;
    const auto* p = (const ListPosition*)wp;
    ToolRecord* t = tool_param_target(TOOL_CLASS_BRUSH);
    // Clicks outside the five cells, and clicks while the list is disabled for the tool type,
    // change nothing.
    if (!t || !p || p->index < 0 || p->index > 4 || !IsWindowEnabled(w)) return 0;
    tool_mark_modified(t);
    t->brush.wavno = (u32)p->index;
    hardness_select(p->index);
    preview();
    return 0;
}

// Entry point for the notifications of the page's controls. Drawing and list codes are handled
// before the target is looked up, as drawing must work without one; the edit codes need a target
// brush.
i64 page_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void*)
{
    if (code == CTLN_DRAWITEM || code == CTLN_ITEMCLICK) return on_list(w, id, code, wp, lp, ui);
    if (code == CTLN_DRAWVALUE) {
        if (id == BRUSH_ID_CUR_SIZE) draw_size((Surface*)wp, lp, ui);
        return 0;
    }
    const bool handled = code == CTLN_CHECKED || code == CTLN_RADIOSELECTED || code == CTLN_DROPDOWN ||
                         code == CTLN_VALUECHANGING || code == CTLN_VALUEUPDATE || code == CTLN_VALUECHANGED;
    if (!handled) return 0;
    // A notification that comes while a tool of another class is current
    // (a slider let go after a key changed the tool) changes nothing.
    ToolRecord* t = tool_param_target(TOOL_CLASS_BRUSH);
    if (!t) return 0;
    switch (code) {
    case CTLN_CHECKED: return on_check(w, id, t);
    case CTLN_RADIOSELECTED: return on_radio(id, w, (i32)wp, t);
    case CTLN_DROPDOWN: return on_drop(w, id, t);
    // The codes left at this point are the three value notifications.
    default: return on_value(id, lp, t);
    }
}

} // namespace

// ---- building ----

LayoutElement* brush_page_build(LayoutElement* pages, i32 element_id)
{
    // Builds the sections for all tool types in their order on the page. What a given tool shows
    // is decided later, by brush_page_refresh.
    LayoutElement* page = layout_add_vlist(pages, 0, k_fill, element_id);
    if (!page) return nullptr;
    // Set before any control is added, because format texts are looked up through this element.
    g_page = page;
    g_columns = layout_add_columns(page, 2, 1);
    // Column 1 holds the labels at a width of 64; column 2 takes the room that is left.
    layout_column_set_width(g_columns, 1, 64, 0);
    layout_column_set_flags(g_columns, 2, LAYOUT_STRETCH_H);
    // Derived from the two-column set, with its first cell spanning both, so full-width rows keep
    // the same outer edges as the labelled ones.
    g_whole = layout_column_set_derive(g_columns);
    layout_column_set_span(g_whole, 1, 2);
    // The groups are file-level and outlive a page, so they are emptied before buttons are added
    // again.
    g_binmode = g_binsyrm = g_inkerstar = g_inkersopt = g_inkersdet = RadioGroup{};

    // Preview.
    LayoutElement* sec = section(page, BRUSH_SEC_PREVIEW);
    // The height of 51 is the same number preview_fit scales for the surface; change both
    // together.
    layout_add_custom(whole_row(sec), 1, k_fill, BRUSH_ID_PREVIEW, preview_proc, 0, 0, 51);

    // Mode row: paint mode and the hardness list (or the scatter hardness).
    sec = section(page, BRUSH_SEC_MODE);
    LayoutElement* r = whole_row(sec);
    LayoutElement* h = layout_add_hlist(r, 1, k_fill, 0);
    layout_add_drop(h, 0, 0, BRUSH_ID_PAINT_MODE, page_callback, 0, 0, 60, 0);
    if (LayoutElement* list = layout_add_list(h, 0, k_fill, BRUSH_ID_HARDNESS, page_callback, 0, 0, 0, 20)) {
        HWND lw = layout_element_window(list);
        listctl_set_columns(lw, 5);
        listctl_set_cell_size(lw, 0, 0x40000000 | 20);
        // Five cells for the five profiles; on_list and brush_page_refresh rely on the indices 0
        // to 4.
        listctl_set_count(lw, 5);
    }
    // Sits in the same row as the hardness list; each is shown by its own bit of the look.
    bound_control(h, 0, BRUSH_ID_SCAT_HARDNESS);

    // The size list's place at the top (the settings show it here or at
    // the bottom, or neither while it floats).
    brush_size_list_add(page, true);

    // Size and minimum size.
    sec = section(page, BRUSH_SEC_SIZE);
    r = row(sec);
    label(r, 0x20239);
    h = layout_add_hlist(r, 2, k_fill, 0);
    layout_add_drop(h, 0, 0, BRUSH_ID_SIZE_SCALE, page_callback, 0, 0, 14, 0);
    // The range of 1 to 100 is provisional: brush_size_set_range replaces it on each refresh.
    // Value and caption are switched off because draw_size paints the face.
    layout_add_slider(h, 0, k_fill, BRUSH_ID_CUR_SIZE, page_callback, 0, SLIDER_NO_VALUE | SLIDER_NO_CAPTION, 0, 0,
                      nullptr, 1, 100);
    pressure_row(sec, 0x2023A, BRUSH_ID_ALLOW_SZ_PRS, BRUSH_ID_MIN_SIZE, false);

    // Density and minimum density.
    sec = section(page, BRUSH_SEC_DENSITY);
    r = row(sec);
    label(r, 0x2023B);
    layout_add_slider(r, 2, k_fill, BRUSH_ID_CUR_DENS, page_callback, 0, 0, 0, 0, nullptr, 0, 100);
    pressure_row(sec, 0x2023C, BRUSH_ID_ALLOW_DN_PRS, BRUSH_ID_MIN_DENS, false);

    // Form: head, and the blot and bristle parts of its body.
    sec = section(page, BRUSH_SEC_FORM);
    layout_add_separator_h(sec, 0);
    head(sec, BRUSH_ID_SHOW_FOM, BRUSH_ID_FOM_SEL, BRUSH_ID_FOM_VAL);
    LayoutElement* body = section(sec, BRUSH_SEC_FORM_BODY);
    LayoutElement* part = section(body, BRUSH_SEC_FORM_BLOT);
    bound_control(whole_row(part), 1, BRUSH_ID_BLOT_SCL);
    check_row(part, 0x2023D);
    check_row(part, 0x2023E);
    check_row(part, 0x2023F);
    part = section(body, BRUSH_SEC_FORM_BRISTLE);
    labelled(part, 0x20240, BRUSH_ID_BRSL_MIN);
    labelled(part, 0x20241, BRUSH_ID_BRSL_RND);
    check_row(part, 0x20243);

    // Scatter: head, and the spacing, count and switches of its body.
    sec = section(page, BRUSH_SEC_SCATTER);
    layout_add_separator_h(sec, 0);
    head(sec, BRUSH_ID_SHOW_SCAT, BRUSH_ID_SCAT_SEL, BRUSH_TEXT_SCAT_DENSITY);
    body = section(sec, BRUSH_SEC_SCATTER_BODY);
    bound_control(whole_row(body), 1, BRUSH_ID_SCAT_SPACING);
    bound_control(whole_row(body), 1, BRUSH_ID_SCAT_COUNT);
    bound_control(whole_row(body), 1, BRUSH_ID_SCAT_COUNT_JITTER);
    // Makes three rows of two switches: 0x20257 with 0x20258, 0x20259 with 0x2025A, 0x2025B with
    // 0x2025C. The ids must stay consecutive for this.
    for (i32 pair = 0x20257; pair <= 0x2025B; pair += 2) {
        r = row(body);
        bound_control(r, 1, pair, 0);
        bound_control(r, 2, pair + 1, 0);
    }

    // Texture: head and body.
    sec = section(page, BRUSH_SEC_TEXTURE);
    layout_add_separator_h(sec, 0);
    head(sec, BRUSH_ID_SHOW_TEX, BRUSH_ID_TEX_SEL, BRUSH_TEXT_TEX_VAL);
    body = section(sec, BRUSH_SEC_TEXTURE_BODY);
    bound_control(whole_row(body), 1, BRUSH_TEXT_TEX_SCL);
    labelled(body, 0x20261, BRUSH_ID_TEX_SCR);
    check_row(body, 0x20262);
    check_row(body, 0x20263);

    // Layer paper (linework tools).
    sec = section(page, BRUSH_SEC_LAYER_PAPER);
    layout_add_separator_h(sec, 0);
    // The second open check on the texture flag; on_check keeps it in step with the one in the
    // texture head.
    check_row(sec, BRUSH_TEXT_SHOW_INK_TEX);
    body = section(sec, BRUSH_SEC_LAYER_PAPER_BODY);
    // These two sliders edit the same fields as the texture section's value and screen sliders,
    // under ids of their own.
    labelled(body, 0x20265, BRUSH_ID_ITX_VAL);
    labelled(body, 0x20266, BRUSH_ID_ITX_SCR);

    // Watercolour.
    sec = section(page, BRUSH_SEC_WATER);
    layout_add_separator_h(sec, 0);
    pressure_row(sec, 0x20267, BRUSH_ID_ALLOW_BL_PRS, BRUSH_ID_BLEND, true);
    // Wrapped in a section of its own so that it can be hidden while the rest of the watercolour
    // part stays visible.
    pressure_row(section(sec, BRUSH_SEC_WATER_DILUTION), 0x20268, BRUSH_ID_ALLOW_DL_PRS, BRUSH_ID_DILUTION, true);
    labelled(sec, 0x20269, BRUSH_ID_PERSIST);
    check_row(section(sec, BRUSH_SEC_WATER_KEEP), 0x2026A);
    labelled(section(sec, BRUSH_SEC_WATER_BLUR), 0x2026B, BRUSH_ID_BLUR_THRES);

    // Blur.
    sec = section(page, BRUSH_SEC_BLUR);
    layout_add_separator_h(sec, 0);
    labelled(sec, 0x2026D, BRUSH_ID_BLUR_WIDTH);

    // Smudge.
    sec = section(page, BRUSH_SEC_SMUDGE);
    layout_add_separator_h(sec, 0);
    r = row(sec);
    label(r, 0x2026E);
    h = layout_add_hlist(r, 2, k_fill, 0);
    // Not a bound check, because a click must also enable or disable the two sliders that follow.
    layout_add_check(h, 0, 0, BRUSH_ID_SMG_ENCOL, page_callback, 0, 0);
    bound_control(h, 0, BRUSH_ID_SMG_COLORING);
    labelled(sec, 0x2026F, BRUSH_ID_SMG_UNCOL);

    // Dot and binary pens.
    sec = section(page, BRUSH_SEC_DOT);
    part = section(sec, BRUSH_SEC_DOT_OPACITY);
    r = row(part);
    label(r, 0x20271);
    // Opacity runs to 255, the limit brush_opacity_set applies, and not to 100 as density does.
    layout_add_slider(r, 2, k_fill, BRUSH_ID_OPACITY, page_callback, 0, 0, 0, 0, nullptr, 0, 255);
    part = section(sec, BRUSH_SEC_DOT_ALGORITHM);
    layout_add_separator_h(part, 0);
    layout_add_label(whole_row(part), 1, 0, 0x20272);
    radio(part, 0x20273, &g_binmode, 0);
    radio(part, 0x20274, &g_binmode, 1);
    part = section(sec, BRUSH_SEC_DOT_DROPPER);
    layout_add_separator_h(part, 0);
    layout_add_label(whole_row(part), 1, 0, 0x20275);
    radio(part, 0x20276, &g_binsyrm, 0);
    radio(part, 0x20277, &g_binsyrm, 1);

    // Vector eraser.
    sec = section(page, BRUSH_SEC_INK_ERASER);
    layout_add_separator_h(sec, 0);
    layout_add_label(whole_row(sec), 1, 0, 0x20278);
    // In this group and the next the value is the id's distance from the first button, as
    // brush_page_refresh expects.
    for (i32 i = 0; i < 3; i++) radio(sec, 0x20279 + i, &g_inkerstar, i);
    layout_add_label(whole_row(sec), 1, 0, 0x2027C);
    for (i32 i = 0; i < 3; i++) radio(sec, 0x2027D + i, &g_inkersopt, i);
    layout_add_label(whole_row(sec), 1, 0, 0x20280);
    // The first button carries 3 and the other three 0 to 2, so here the value is not the id's
    // distance from the first.
    radio(sec, 0x20281, &g_inkersdet, 3);
    for (i32 i = 0; i < 3; i++) radio(sec, 0x20282 + i, &g_inkersdet, i);

    // Vectorisation.
    sec = section(page, BRUSH_SEC_VECTOR);
    layout_add_separator_h(sec, 0);
    check_row(sec, BRUSH_TEXT_SHOW_PATH);
    body = section(sec, BRUSH_SEC_VECTOR_BODY);
    part = section(body, BRUSH_SEC_VECTOR_CURVE);
    r = row(part);
    label(r, 0x20286);
    layout_add_drop(r, 2, k_fill, BRUSH_ID_PATH_TYPE, page_callback, 0, 0, 0, 0);
    part = section(body, BRUSH_SEC_VECTOR_PRESSURE_CP);
    r = row(part);
    label(r, 0x20287);
    bound_control(r, 2, 0x20288, 0);
    r = row(body);
    label(r, 0x20289);
    h = layout_add_hlist(r, 2, k_fill, 0);
    bound_control(h, 0, BRUSH_ID_FITTING);
    bound_control(h, 0, 0x2028A, 0);
    labelled(section(body, BRUSH_SEC_VECTOR_ANTIHOOK), 0x2028B, BRUSH_ID_ANTIHOOK);

    // The note of the tools that sample a stroke's settings.
    sec = section(page, BRUSH_SEC_NOTE);
    layout_add_separator_h(sec, 0);
    layout_add_label_wrapped(whole_row(sec), 1, k_fill, 0x2028C);

    // Miscellaneous.
    sec = section(page, BRUSH_SEC_MISC);
    layout_add_separator_h(sec, 0);
    check_row(sec, BRUSH_TEXT_SHOW_OPT);
    body = section(sec, BRUSH_SEC_MISC_BODY);
    part = section(body, BRUSH_SEC_MISC_FIRST);
    labelled(part, 0x2028E, BRUSH_ID_SHARPNESS);
    labelled(part, 0x2028F, BRUSH_ID_DENS_AMP);
    check_row(part, 0x20290);
    check_row(section(part, BRUSH_SEC_FLATTEN), 0x20291);
    // Each track has its own section, so each can be shown for different tool types. The last two
    // tracks edit the same field.
    bound_control(whole_row(section(body, BRUSH_SEC_SZ_SENS)), 1, BRUSH_ID_SZ_SENS);
    bound_control(whole_row(section(body, BRUSH_SEC_DN_SENS)), 1, BRUSH_ID_DN_SENS);
    bound_control(whole_row(section(body, BRUSH_SEC_BL_SENS)), 1, BRUSH_ID_BL_SENS);
    bound_control(whole_row(section(body, BRUSH_SEC_BU_SENS)), 1, BRUSH_ID_BU_SENS);

    // The size list's place at the bottom.
    brush_size_list_add(page, false);
    // The page is returned without values or a tool's selection of sections; brush_page_refresh
    // has to run before it is of use.
    return page;
}
