// The New Canvas dialog: the file name, a preset that fills in the values,
// width and height in a size unit, the printing resolution in its unit, the
// colour mode and the background with its colour. Each edit is read on every
// change of its text; the preset shown is the one the values match.
#include "ui/canvasdialogs.h"

#include "fileviewer/fvwindow.h"
#include "foundation/err.h"
#include "foundation/wsb.h"
#include "toolkit/dlgtemplate.h"
#include "ui/resolution.h"

#include <cmath>
#include <cwchar>
#include <string>

// Runs a modal dialog that edits a private copy of the caller's canvas parameters and writes them
// back only when OK passes the checks. new_canvas_dialog makes the copy, derives the shown numbers
// from pixels and fixed resolution, builds the template and hands the state to new_canvas_proc
// through the dialog's user data. A typed edit flows from text to state to pixels, while a picked
// unit or preset flows from state back to the controls. Both paths then search the presets, so
// that the preset box follows the values. If canvas_dialogs.new_canvas is set, it takes the place
// of the whole dialog.
CanvasDialogs canvas_dialogs;

namespace {

enum : StringId { Errdsc_CanvasNew = 0x20066, Error_FnamIsEmpty = 0x203A7 };

// The background colour of a canvas whose background is no colour kind.
constexpr u32 CANVAS_BACKGROUND_DEFAULT = 0xFF808080u;

// ---- New Canvas -------------------------------------------------------------

enum : WORD {
    NC_NAME = 200,
    NC_WIDTH = 201,
    NC_HEIGHT = 202,
    NC_RES = 203,
    NC_COLOUR_MODE = 204,
    NC_BACKGROUND = 205,
    NC_PRESET = 206,
    NC_SIZE_UNIT = 207,
    NC_RES_UNIT = 208,
    NC_SWATCH = 209,
    NC_PIXELS = 210,
    NC_PRINT = 211,
};
enum : StringId {
    Color_TitleUsrBgc = 0x2006D,
    Cvcom_Rgb = 0x200F1,
    Cvcom_Gray = 0x200F2,
    CvmetTxt_NewPixels = 0x20329,
    CvmetTxt_NewMetrics = 0x2032A,
    CvresoTxt_Width = 0x20376,
    CvresoTxt_Height = 0x20377,
    CvresoTxt_Resolution = 0x20378,
    Cvnew_Title = 0x20842,
    CvnewTxt_FileName = 0x20843,
    CvnewTxt_Preset = 0x20844,
    CvnewTxt_ColorMode = 0x20845,
    CvnewTxt_Background = 0x20846,
};

// The position is the stored value: the row picked in the unit box goes straight into
// format.size_unit, and the unit selects the row, so the order must stay. The same holds for
// k_res_units and resolution_unit.
const wchar_t* const k_size_units[4] = {L"pixels", L"inches", L"cm", L"mm"};
const wchar_t* const k_res_units[2] = {L"pixels/inch", L"pixels/cm"};
// The backgrounds as stored, in the drop-down's order, with their texts.
struct BackgroundEntry {
    // Bit 0 is set in the opaque kinds (0x01, 0x11, 0x21) and clear in the transparent ones; the
    // high four bits tell the kinds of each group apart.
    u8 mode;
    StringId text;
    const wchar_t* english;
};
const BackgroundEntry k_backgrounds[8] = {
    {0x01, 0x200F5, L"White"},
    {0x11, 0x200F6, L"Black"},
    {0x21, 0x200F7, L"Color"},
    {0x00, 0x200F8, L"Transparency(Bright Checker)"},
    {0x10, 0x200F9, L"Transparency(Dark Checker)"},
    {0x20, 0x200FA, L"Transparency(White)"},
    {0x30, 0x200FB, L"Transparency(Black)"},
    {0x40, 0x200FC, L"Transparency(Color)"},
};
// True for the two kinds that use the user's colour, one opaque and one transparent; the others
// ignore NewCanvasState::colour.
bool colour_background(u8 mode) { return mode == 0x21 || mode == 0x40; }

// The dialog's working state. The pixel size and fixed resolution in format are what the caller
// gets; width, height and res are the same values in the shown units, kept as doubles so that a
// new resolution can recompute pixels from the typed length and not from a rounded one.
struct NewCanvasState {
    CanvasCreateParams* out;
    CanvasFormat format;  // units, colour mode and background as shown; pixel size
    u32 colour;           // 0xAARRGGBB
    double width, height; // as shown, in the size unit
    double res;           // as shown, in the resolution unit
    i32 preset;           // the preset shown (index into new_canvas_presets), -1 none
    bool quiet;           // texts set by the dialog itself are no typing
    HWND dialog;
};

// Windows sends EN_CHANGE while SetDlgItemTextW is still running. Without the quiet flag the
// handler would take the formatted text for typing and replace the held value with what the text
// shows.
void nc_set_number(NewCanvasState* d, WORD id, double v, u32 unit, bool res)
{
    wchar_t s[64];
    if (res) res_value_format(unit, v, s, 64);
    else length_value_format(unit, v, s, 64);
    d->quiet = true;
    SetDlgItemTextW(d->dialog, id, s);
    d->quiet = false;
}

void nc_show_sizes(NewCanvasState* d)
{
    // A copy is passed, so nothing the call writes to the format can reach the state.
    CanvasFormat f = d->format;
    canvas_size_lines(d->dialog, NC_PIXELS, NC_PRINT, &f, f.width, f.height);
    // Repaints the swatch through WM_DRAWITEM, since the background kind or its colour may have
    // changed.
    InvalidateRect(GetDlgItem(d->dialog, NC_SWATCH), nullptr, TRUE);
}

// All values as the state holds them.
void nc_show_all(NewCanvasState* d)
{
    // Only the edits need the quiet guard: CB_SETCURSEL sends no CBN_SELCHANGE, so setting the
    // drop-downs does not come back as a user's choice.
    nc_set_number(d, NC_WIDTH, d->width, d->format.size_unit, false);
    nc_set_number(d, NC_HEIGHT, d->height, d->format.size_unit, false);
    nc_set_number(d, NC_RES, d->res, d->format.resolution_unit, true);
    SendDlgItemMessageW(d->dialog, NC_SIZE_UNIT, CB_SETCURSEL, d->format.size_unit, 0);
    SendDlgItemMessageW(d->dialog, NC_RES_UNIT, CB_SETCURSEL, d->format.resolution_unit, 0);
    SendDlgItemMessageW(d->dialog, NC_COLOUR_MODE, CB_SETCURSEL, d->format.color_mode ? 1 : 0, 0);
    // A mode missing from the table would show as row 0, White; new_canvas_dialog replaces such a
    // mode before the dialog opens.
    i32 bg = 0;
    for (i32 i = 0; i < 8; i++)
        if (k_backgrounds[i].mode == d->format.background_mode) bg = i;
    SendDlgItemMessageW(d->dialog, NC_BACKGROUND, CB_SETCURSEL, bg, 0);
    nc_show_sizes(d);
}

// Which preset the values match: the one shown while it still does, else
// the first that does; "----" (row 0) when none.
bool nc_matches(const NewCanvasState* d, const NewCanvasPreset& p)
{
    const CanvasFormat& f = p.format;
    // Sizes are compared as whole pixels and resolution in its fixed form, so the match does not
    // depend on how the shown numbers are rounded.
    if (f.size_unit != d->format.size_unit || f.resolution_unit != d->format.resolution_unit ||
        f.width != d->format.width || f.height != d->format.height || f.resolution != d->format.resolution)
        return false;
    // A preset sets the colour mode only if its 0x80 bit is on: 0x81 demands mode 1, while 0x01
    // matches either mode.
    if ((f.color_mode & 0x80) && (f.color_mode & 0x7F) != d->format.color_mode) return false;
    // Bit 0x08 likewise says that the preset has a background, and the mask 0xF1 removes it: 0x29
    // stands for mode 0x21. The colour is compared only for the kinds that use it.
    if ((f.background_mode & 0x08) &&
        ((f.background_mode & 0xF1) != d->format.background_mode ||
         (colour_background(d->format.background_mode) && p.background_color != d->colour)))
        return false;
    return true;
}

void nc_search(NewCanvasState* d)
{
    // Keeping the current preset first matters when two presets hold equal values: the one the
    // user picked stays shown instead of jumping to the earlier one.
    if (d->preset >= 0 && (u32)d->preset < new_canvas_presets.count &&
        nc_matches(d, new_canvas_presets.entries[d->preset])) {
    } else {
        d->preset = -1;
        for (u32 i = 0; i < new_canvas_presets.count && d->preset < 0; i++)
            if (nc_matches(d, new_canvas_presets.entries[i])) d->preset = (i32)i;
    }
    // Row 0 is "----", so preset i sits at row i + 1 and -1 selects row 0.
    SendDlgItemMessageW(d->dialog, NC_PRESET, CB_SETCURSEL, d->preset + 1, 0);
}

double nc_read(HWND dialog, WORD id, double limit)
{
    wchar_t s[64];
    GetDlgItemTextW(dialog, id, s, 64);
    const double v = wcstod(s, nullptr);
    // Empty text, text without a leading number, zero and negative values all give 0, and the
    // negated test catches NaN too. Zero is kept as a value here; nc_accept judges the result.
    if (!(v > 0)) return 0;
    return v > limit ? limit : v;
}

constexpr double k_length_max = 999999.0, k_res_max = 99999.0;

i32 nc_pixels(const NewCanvasState* d, double shown)
{
    // Rounds to the nearest whole pixel, then clamps to 0 .. SIZE_PIXELS_LIMIT before the cast to
    // i32: 2479.6 becomes 2480 and -3 becomes 0. The result depends on the resolution, which must
    // be up to date in the format.
    const double p = std::nearbyint(size_to_pixels(d->format.size_unit, d->format.resolution, shown));
    return p < 0 ? 0 : p > SIZE_PIXELS_LIMIT ? (i32)SIZE_PIXELS_LIMIT : (i32)p;
}

void nc_edit_changed(NewCanvasState* d, WORD id)
{
    if (id == NC_WIDTH || id == NC_HEIGHT) {
        // Only the edited side changes; there is no link between width and height.
        const double v = nc_read(d->dialog, id, k_length_max);
        (id == NC_WIDTH ? d->width : d->height) = v;
        (id == NC_WIDTH ? d->format.width : d->format.height) = nc_pixels(d, v);
    } else if (id == NC_RES) {
        d->res = nc_read(d->dialog, id, k_res_max);
        // The resolution must be stored before the two nc_pixels calls below, which read it. An
        // empty or zero box stores 0.
        d->format.resolution = d->res > 0 ? res_to_fixed(d->format.resolution_unit, d->res) : 0;
        // The shown lengths stay; their pixels follow the resolution.
        d->format.width = nc_pixels(d, d->width);
        d->format.height = nc_pixels(d, d->height);
    } else {
        return;
    }
    // Only the size lines are refreshed, not the edits: rewriting the box being typed in would
    // disturb its text and caret.
    nc_show_sizes(d);
    nc_search(d);
}

void nc_preset_picked(NewCanvasState* d, i32 row)
{
    // Row 0 carries no values, so picking it changes nothing, and the search puts back the row
    // that matches. It also stops rows past the end from indexing the presets.
    if (row <= 0 || (u32)row > new_canvas_presets.count) {
        nc_search(d);
        return;
    }
    const NewCanvasPreset& p = new_canvas_presets.entries[row - 1];
    // Set ahead of nc_search, so that the picked preset is the first one tested.
    d->preset = row - 1;
    // Units outside the known range fall back to pixels, since the unit is also used as a
    // drop-down row.
    d->format.size_unit = p.format.size_unit <= SIZE_UNIT_MM ? p.format.size_unit : SIZE_UNIT_PIXELS;
    d->format.resolution_unit = p.format.resolution_unit ? RES_UNIT_CM : RES_UNIT_INCH;
    d->format.width = p.format.width;
    d->format.height = p.format.height;
    d->format.resolution = p.format.resolution;
    // Without its 0x80 bit the preset leaves the user's colour mode alone; the background below
    // works the same way with 0x08.
    if (p.format.color_mode & 0x80) d->format.color_mode = p.format.color_mode & 1;
    if (p.format.background_mode & 0x08) {
        d->format.background_mode = p.format.background_mode & 0xF1;
        if (colour_background(d->format.background_mode)) d->colour = p.background_color;
    }
    // The shown values come last because they derive from the unit, pixels and resolution just
    // taken over.
    d->width = pixels_to_length(d->format.size_unit, d->format.resolution, d->format.width);
    d->height = pixels_to_length(d->format.size_unit, d->format.resolution, d->format.height);
    d->res = res_from_fixed(d->format.resolution_unit, d->format.resolution);
    nc_show_all(d);
    nc_search(d);
}

// Every rule the values break, in one box under "Cannot create the new
// canvas."; the dialog stays open so that the user can mend them. (A width
// of 0 went on to the canvas, which failed as "Insufficient memory.")
bool nc_accept(NewCanvasState* d)
{
    wchar_t name[CANVAS_PATH_MAX] = {};
    GetDlgItemTextW(d->dialog, NC_NAME, name, CANVAS_PATH_MAX);
    std::wstring errors;
    // All checks add to one string, so a missing name and a bad size are reported together. An
    // empty string at the end means that every check passed.
    if (!name[0]) errors = std::wstring(L"- ") + text_or(Error_FnamIsEmpty, L"Filename is not inputted.");
    canvas_size_errors(d->format.width, d->format.height, L"- ", &errors);
    canvas_resolution_errors(d->format.resolution, d->format.resolution_unit, d->res, L"- ", &errors);
    if (!errors.empty()) {
        const std::wstring text =
            std::wstring(text_or(Errdsc_CanvasNew, L"Cannot create the new canvas.")) + L"\n" + errors;
        wchar_t title[128] = L"";
        GetWindowTextW(d->dialog, title, 128);
        err_message_box(d->dialog, text.c_str(), title, MB_OK | MB_ICONHAND);
        return false;
    }
    // The caller's parameters are first written here, after the checks, so a refused OK or a
    // cancel leaves them as they were.
    CanvasCreateParams* s = d->out;
    s->format = d->format;
    s->format.background_mode &= 0xF1;
    s->format.color_mode &= 0x7F;
    // A kind without a colour of its own gets the default grey, even if the user chose a colour
    // earlier and then switched away.
    s->background_color = colour_background(s->format.background_mode) ? d->colour : CANVAS_BACKGROUND_DEFAULT;
    // 257 is the 256 characters the name box accepts plus the terminator.
    wsb_copy(s->path, 257, name);
    return true;
}

void nc_fill_combo(HWND dialog, WORD id, const wchar_t* const* texts, u32 n)
{
    for (u32 i = 0; i < n; i++) SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, (LPARAM)texts[i]);
}

INT_PTR CALLBACK new_canvas_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    // Null until WM_INITDIALOG stores the pointer. Windows can send messages before that, hence
    // the null tests in the cases below.
    auto* d = reinterpret_cast<NewCanvasState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        d = reinterpret_cast<NewCanvasState*>(lp);
        // Must be set before nc_show_all and nc_search, which reach the controls through it.
        d->dialog = dialog;
        SendDlgItemMessageW(dialog, NC_NAME, EM_LIMITTEXT, 256, 0);
        SetDlgItemTextW(dialog, NC_NAME, d->out->path);
        SendDlgItemMessageW(dialog, NC_PRESET, CB_ADDSTRING, 0, (LPARAM)L"----");
        for (u32 i = 0; i < new_canvas_presets.count; i++)
            SendDlgItemMessageW(dialog, NC_PRESET, CB_ADDSTRING, 0, (LPARAM)new_canvas_presets.entries[i].label);
        nc_fill_combo(dialog, NC_SIZE_UNIT, k_size_units, 4);
        nc_fill_combo(dialog, NC_RES_UNIT, k_res_units, 2);
        const wchar_t* modes[2] = {text_or(Cvcom_Rgb, L"RGB Color"), text_or(Cvcom_Gray, L"Grayscale")};
        nc_fill_combo(dialog, NC_COLOUR_MODE, modes, 2);
        for (const BackgroundEntry& b : k_backgrounds)
            SendDlgItemMessageW(dialog, NC_BACKGROUND, CB_ADDSTRING, 0, (LPARAM)text_or(b.text, b.english));
        // Comes after the lists are filled, because a row cannot be selected before it exists.
        nc_show_all(d);
        nc_search(d);
        // The width is what a new canvas is most often given.
        HWND width = GetDlgItem(dialog, NC_WIDTH);
        SetFocus(width);
        SendMessageW(width, EM_SETSEL, 0, -1);
        // FALSE tells the dialog manager that the focus is already set; TRUE would move it to the
        // first tab stop, the name box.
        return FALSE;
    }
    case WM_DRAWITEM: {
        const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        if (!d || di->CtlID != NC_SWATCH) break;
        // The swatch shows the background colour while a colour kind is
        // chosen, else it stands empty.
        FillRect(di->hDC, &di->rcItem, GetSysColorBrush(COLOR_BTNFACE));
        RECT r = di->rcItem;
        InflateRect(&r, -2, -2);
        if (colour_background(d->format.background_mode)) {
            // The colour is 0xAARRGGBB but a COLORREF holds red in the low byte, so the channels
            // are taken apart: 0xFF336699 gives RGB(0x33, 0x66, 0x99), which is 0x00996633. Alpha
            // is not shown.
            HBRUSH b = CreateSolidBrush(RGB(d->colour >> 16 & 255, d->colour >> 8 & 255, d->colour & 255));
            FillRect(di->hDC, &r, b);
            DeleteObject(b);
        }
        FrameRect(di->hDC, &r, GetSysColorBrush(COLOR_BTNSHADOW));
        // An owner-drawn button gets no focus mark from Windows, so keyboard users depend on this
        // one.
        if (di->itemState & ODS_FOCUS) DrawFocusRect(di->hDC, &di->rcItem);
        return TRUE;
    }
    case WM_COMMAND: {
        if (!d) break;
        const WORD id = LOWORD(wp), code = HIWORD(wp);
        // Tested before the general EN_CHANGE branch because the name is no number and plays no
        // part in the preset search.
        if (code == EN_CHANGE && id == NC_NAME) {
            // No character a file name cannot hold gets in.
            fv_name_edit_drop_denied(dialog, NC_NAME);
            return TRUE;
        }
        if (code == EN_CHANGE && !d->quiet) {
            nc_edit_changed(d, id);
            return TRUE;
        }
        if (code == CBN_SELCHANGE) {
            const LRESULT row = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
            // CB_GETCURSEL gives -1 when no row is selected.
            if (row < 0) return TRUE;
            switch (id) {
            case NC_SIZE_UNIT:
                // A new unit only restates the same canvas: pixels and resolution stay, and the
                // lengths are worked out again from them.
                d->format.size_unit = (u8)row;
                d->width = pixels_to_length(d->format.size_unit, d->format.resolution, d->format.width);
                d->height = pixels_to_length(d->format.size_unit, d->format.resolution, d->format.height);
                nc_show_all(d);
                nc_search(d);
                break;
            case NC_RES_UNIT:
                d->format.resolution_unit = (u8)row;
                // The fixed resolution stays as it is; only the number shown is converted to the
                // new unit.
                d->res = res_from_fixed(d->format.resolution_unit, d->format.resolution);
                nc_show_all(d);
                nc_search(d);
                break;
            case NC_COLOUR_MODE: d->format.color_mode = (u8)(row ? 1 : 0); break;
            case NC_BACKGROUND:
                d->format.background_mode = k_backgrounds[row < 8 ? row : 0].mode;
                nc_show_sizes(d);
                nc_search(d);
                break;
            case NC_PRESET: nc_preset_picked(d, (i32)row); break;
            }
            return TRUE;
        }
        if (id == NC_SWATCH && code == BN_CLICKED) {
            // The colour dialog works on a local copy, and the state takes it over only on a
            // result of 1.
            u32 c = d->colour;
            if (color_dialog_open_rgb(dialog, Color_TitleUsrBgc, 0, &c) == 1) {
                d->colour = c;
                // Picking a colour also switches to a colour kind, staying opaque or transparent
                // as before: White (0x01) becomes 0x21, the dark checker (0x10) becomes 0x40.
                d->format.background_mode = (d->format.background_mode & 1) ? 0x21 : 0x40;
                nc_show_all(d);
                nc_search(d);
            }
            return TRUE;
        }
        if (id == IDOK) {
            if (nc_accept(d)) EndDialog(dialog, 1);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    }
    }
    return FALSE;
}

} // namespace

// Entry order is the drop-down's row order, and the list is filled once at WM_INITDIALOG, so the
// entries must not change while the dialog is open.
NewCanvasPresets new_canvas_presets;

// Returns 1 with the chosen values in *s, or 0 with *s untouched when the built-in dialog is
// cancelled.
int new_canvas_dialog(HWND owner, CanvasCreateParams* s)
{
    if (canvas_dialogs.new_canvas) return canvas_dialogs.new_canvas(owner, s);
    NewCanvasState d = {};
    d.out = s;
    d.format = s->format;
    // Out-of-range units and unknown backgrounds are replaced before anything is derived, since
    // units serve as list rows and the background is looked up in k_backgrounds.
    if (d.format.size_unit > SIZE_UNIT_MM) d.format.size_unit = SIZE_UNIT_PIXELS;
    if (d.format.resolution_unit > RES_UNIT_CM) d.format.resolution_unit = RES_UNIT_INCH;
    d.format.color_mode &= 1;
    bool known = false;
    for (const BackgroundEntry& b : k_backgrounds) known = known || b.mode == d.format.background_mode;
    if (!known) d.format.background_mode = 0x01;
    // A stored colour of 0 counts as not set and starts as the default grey.
    d.colour = s->background_color ? s->background_color : CANVAS_BACKGROUND_DEFAULT;
    d.width = pixels_to_length(d.format.size_unit, d.format.resolution, d.format.width);
    d.height = pixels_to_length(d.format.size_unit, d.format.resolution, d.format.height);
    d.res = res_from_fixed(d.format.resolution_unit, d.format.resolution);
    d.preset = -1;
    // Labels on the left, edits and drop-downs on the right; the width and
    // height share their unit, the resolution has its own.
    DialogTemplate t(text_or(Cvnew_Title, L"New Canvas"), 300, 196);
    const short lx = 8, lw = 78, fx = 90, row = 18;
    short y = 8;
    // Labels sit 2 units lower than their row so that their text lines up with the text inside the
    // bordered edits. Their id 0xFFFF is never looked up.
    auto label = [&](const wchar_t* text, short at) { t.add(L"STATIC", text, 0xFFFF, SS_LEFT, lx, (short)(at + 2), lw, 10); };
    const DWORD combo = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
    // In tab order: name, preset, width, height, size unit, resolution, its
    // unit, colour mode, background, its colour.
    label(text_or(CvnewTxt_FileName, L"File Name :"), y);
    t.add(L"EDIT", L"", NC_NAME, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, fx, y, 200, 13);
    y += row;
    label(text_or(CvnewTxt_Preset, L"Preset :"), y);
    // For a drop-down list the height includes the opened list, hence 160 for a control that is
    // one row tall when closed.
    t.add(L"COMBOBOX", L"", NC_PRESET, combo, fx, y, 200, 160);
    y += row;
    const short wy = y;
    label(text_or(CvresoTxt_Width, L"Width :"), y);
    t.add(L"EDIT", L"", NC_WIDTH, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, fx, y, 80, 13);
    y += row;
    label(text_or(CvresoTxt_Height, L"Height :"), y);
    t.add(L"EDIT", L"", NC_HEIGHT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, fx, y, 80, 13);
    // Half a row below the width, the unit box stands between the two edits it serves: with the
    // width at 44 and the height at 62 it lands at 53.
    t.add(L"COMBOBOX", L"", NC_SIZE_UNIT, combo, (short)(fx + 86), (short)(wy + row / 2), 70, 80);
    y += row;
    label(text_or(CvresoTxt_Resolution, L"Printing Resolution :"), y);
    t.add(L"EDIT", L"", NC_RES, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, fx, y, 80, 13);
    t.add(L"COMBOBOX", L"", NC_RES_UNIT, combo, (short)(fx + 86), y, 70, 60);
    y += row;
    label(text_or(CvnewTxt_ColorMode, L"Color Mode :"), y);
    t.add(L"COMBOBOX", L"", NC_COLOUR_MODE, combo, fx, y, 100, 60);
    y += row;
    label(text_or(CvnewTxt_Background, L"Background :"), y);
    t.add(L"COMBOBOX", L"", NC_BACKGROUND, combo, fx, y, 130, 120);
    t.add(L"BUTTON", L"", NC_SWATCH, BS_OWNERDRAW | WS_TABSTOP, (short)(fx + 136), y, 24, 13);
    y += row + 2;
    label(text_or(CvmetTxt_NewPixels, L"Pixels :"), y);
    t.add(L"STATIC", L"", NC_PIXELS, SS_LEFT, fx, (short)(y + 2), 200, 10);
    y += 12;
    label(text_or(CvmetTxt_NewMetrics, L"Printing Metrics :"), y);
    t.add(L"STATIC", L"", NC_PRINT, SS_LEFT, fx, (short)(y + 2), 200, 10);
    t.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 184, 176, 52, 14);
    t.add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 240, 176, 52, 14);
    // The state lives on this stack frame, which holds because the call returns only after the
    // dialog has ended. Any result but 1, a failure included, is reported as a cancel.
    return dlgtemplate_run(owner, t, new_canvas_proc, (LPARAM)&d) == 1 ? 1 : 0;
}
