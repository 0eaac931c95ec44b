// Change Canvas Resolution and Change Canvas Size: modal over the owner,
// reading the canvas's format and the five setting bytes the caller keeps,
// writing them back on OK. Every edit is read on each change of its text,
// so what one field types is carried into the others at once; texts set by
// the dialog itself do not count as typing (the quiet flag).
#include "ui/canvasdialogs.h"

#include "foundation/err.h"
#include "toolkit/dlgtemplate.h"
#include "ui/resolution.h"

#include <cmath>
#include <cwchar>
#include <string>

namespace {

// Texts of the two dialogs.
enum : StringId {
    CvresoTxt_Width = 0x20376,
    CvresoTxt_Height = 0x20377,
    CvresoTxt_Resolution = 0x20378,
    CvresoTxt_Resample = 0x20379,
    CvresoCtl_FixWHRatio = 0x2037A,
    CvresoCtl_FixWHPixels = 0x2037B,
    CvresoTxt_SizeUnit = 0x2037C,
    CvresoTxt_ResoUnit = 0x2037D,
    CvsizeTxt_Width = 0x2037F,
    CvsizeTxt_Height = 0x20380,
    CvsizeTxt_Anchor = 0x20381,
    // The resampling names lie two ids apart: mode i is looked up at this id + 2 * i, so mode 4 is
    // 0x20373.
    SmplMode_Nearest = 0x2036B,
    Error_CanvasHpxZero = 0x20017,
    Error_CanvasVpxZero = 0x20018,
    Error_CanvasHpxMax64 = 0x20019,
    Error_CanvasVpxMax64 = 0x2001A,
};

// Both dialogs draw on this one set. The two tabs and the nine anchor cells (120 to 128) must stay
// consecutive, since CheckRadioButton takes a range and the size dialog works out an anchor's
// column and row from its distance to the first id.
enum : WORD {
    ID_WIDTH = 101,
    ID_HEIGHT,
    ID_SIZE_UNIT,
    ID_RES,
    ID_RES_UNIT,
    ID_RESAMPLE,
    ID_FIX_RATIO,
    ID_FIX_PIXELS,
    ID_SHOW_SIZE_UNIT,
    ID_SHOW_RES_UNIT,
    ID_ANCHOR_FIRST = 120, // nine cells, row by row
    // Change Canvas Size's two page tabs, the second page's fields and the
    // current and new size lines.
    ID_TAB_SIZE = 130,
    ID_TAB_EXTENSION = 131,
    ID_EXT_NOTE = 139,
    ID_TOP = 140,
    ID_LEFT = 141,
    ID_EXT_UNIT = 142,
    ID_RIGHT = 143,
    ID_BOTTOM = 144,
    ID_TOP_LABEL = 145,
    ID_LEFT_LABEL = 146,
    ID_RIGHT_LABEL = 147,
    ID_BOTTOM_LABEL = 148,
    ID_WIDTH_LABEL = 149,
    ID_HEIGHT_LABEL = 153,
    ID_ANCHOR_LABEL = 154,
    ID_CUR_SIZE = 150,
    ID_CUR_PRINT = 151,
    ID_NEW_PIXELS = 152,
    ID_NEW_PRINT = 155,
};

#define CANVAS_PIXELS_LIMIT 100000
#define SIZE_VALUE_MAX 999999.0
#define RES_VALUE_MAX 99999.0

// The unit drop-downs list percent first: entry i is size unit kSizeUnits[i].
const u32 kSizeUnits[5] = {SIZE_UNIT_PERCENT, SIZE_UNIT_PIXELS, SIZE_UNIT_INCH, SIZE_UNIT_CM, SIZE_UNIT_MM};
// Same order as kSizeUnits. The display unit list starts at the second name, so there the entry
// number is the size unit itself.
const wchar_t* const kSizeUnitNames[5] = {L"%", L"pixels", L"inches", L"cm", L"mm"};
const wchar_t* const kResUnitNames[2] = {L"pixels/inch", L"pixels/cm"};

u32 size_unit_entry(u32 unit)
{
    for (u32 i = 0; i < 5; i++)
        if (kSizeUnits[i] == unit) return i;
    return 1;
}

// A size value of `pixels` in the unit: percent of base, or a length.
double size_value(u32 unit, u32 res, double pixels, double base)
{
    // 500 pixels on a base of 2000 give 25. A base of 0 gives 0 instead of a division by zero.
    if (unit == SIZE_UNIT_PERCENT) return base > 0 ? pixels * 100.0 / base : 0;
    return pixels_to_length(unit, res, pixels);
}

// The pixels of a size value, to the nearest pixel.
double size_pixels(u32 unit, u32 res, double value, double base)
{
    if (unit == SIZE_UNIT_PERCENT) {
        // nearbyint takes halves to the even number in the default rounding mode, so 50 percent of
        // 5 pixels is 2. A huge percentage ends at SIZE_PIXELS_LIMIT.
        const double p = std::nearbyint(value * base / 100.0);
        return p > SIZE_PIXELS_LIMIT ? SIZE_PIXELS_LIMIT : p;
    }
    return std::nearbyint(size_to_pixels(unit, res, value));
}

// What a field holds: a number that is not positive (or no number) is 0.
double read_value(HWND dialog, WORD id, double limit)
{
    wchar_t s[64];
    GetDlgItemTextW(dialog, id, s, 64);
    // wcstod reads the leading number and ignores the rest: "12abc" is 12 and an empty field is 0,
    // so unfinished typing raises no error at this point.
    const double v = wcstod(s, nullptr);
    // Written as a negation so that NaN, which wcstod accepts as text, ends here too.
    if (!(v > 0)) return 0;
    return v > limit ? limit : v;
}

// Entries stay in the order given, since the lists are made without CBS_SORT, and the entry number
// is later used as an index. The starred entry gets an asterisk; -1 matches none. Setting the
// selection by message sends no CBN_SELCHANGE, so filling a list does not run the handlers.
void add_combo(HWND dialog, WORD id, const wchar_t* const* names, u32 count, u32 selected, i32 starred = -1)
{
    HWND c = GetDlgItem(dialog, id);
    for (u32 i = 0; i < count; i++) {
        std::wstring s = names[i];
        if ((i32)i == starred) s += L" *";
        SendMessageW(c, CB_ADDSTRING, 0, (LPARAM)s.c_str());
    }
    SendMessageW(c, CB_SETCURSEL, selected, 0);
}

u32 combo_selection(HWND dialog, WORD id)
{
    const LRESULT r = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    return r < 0 ? 0 : (u32)r;
}

void check_size(double w, double h, std::wstring* errors) { canvas_size_errors(w, h, L"", errors); }

void show_errors(HWND dialog, const std::wstring& errors)
{
    wchar_t title[128];
    GetWindowTextW(dialog, title, 128);
    err_message_box(dialog, errors.c_str(), title, MB_OK | MB_ICONHAND);
}

void add_buttons(DialogTemplate* t, short width, short y)
{
    t->add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, (short)(width - 116), y, 52, 14);
    t->add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, (short)(width - 60), y, 52, 14);
}

// ---------------------------------------------------------------------------
// Change Canvas Resolution.

struct ResolutionDialog {
    // The format the canvas has now: read only, and the base that percentages and the fixed ratio
    // are measured against.
    const CanvasFormat* in;
    u8* settings; // resampling, size unit, resolution unit, fix ratio, fix pixels
    CanvasFormat* out;
    double w, h; // the new size in pixels
    // Fixed point, 16.16 pixels per centimetre, whichever unit the field shows.
    u32 res;     // the new resolution
    double wv, hv, rv; // the values in the edits, in their units
    // Typed resolutions scale the pixels from these values and not from the last result, so the
    // digits typed on the way to a number leave no rounding behind.
    double w1, h1;     // the committed size and resolution
    u32 res1;
    // su and ru are the units the edits use. shown_su and shown_ru are the ones the canvas is to
    // be displayed in and go into its format on OK. mode is the resampling entry.
    u32 su, ru, shown_su, shown_ru, mode;
    bool fix_ratio, fix_pixels;
    bool quiet;
    HWND dialog;
};

// Percentages are written in the format for pixels. SetDlgItemTextW sends EN_CHANGE before it
// returns, so the quiet flag needs to be up only around that call.
void reso_set_edit(ResolutionDialog* d, WORD id, double value, bool resolution)
{
    wchar_t s[32];
    if (resolution) res_value_format(d->ru, value, s, 32);
    else length_value_format(d->su == SIZE_UNIT_PERCENT ? SIZE_UNIT_PIXELS : d->su, value, s, 32);
    d->quiet = true;
    SetDlgItemTextW(d->dialog, id, s);
    d->quiet = false;
}

// The new size in the display units chosen, at the new resolution.
void reso_new_size_text(ResolutionDialog* d)
{
    CanvasFormat f = *d->in;
    f.resolution = d->res;
    f.size_unit = (u8)d->shown_su;
    f.resolution_unit = (u8)d->shown_ru;
    canvas_size_lines(d->dialog, ID_NEW_PIXELS, ID_NEW_PRINT, &f, d->w, d->h);
}

void reso_enable(ResolutionDialog* d)
{
    // With the pixels fixed, a size in pixels has nothing left to change, but a size in percent or
    // as a length still sets the print size.
    const bool sizes = !d->fix_pixels || d->su != SIZE_UNIT_PIXELS;
    EnableWindow(GetDlgItem(d->dialog, ID_WIDTH), sizes);
    EnableWindow(GetDlgItem(d->dialog, ID_HEIGHT), sizes);
    EnableWindow(GetDlgItem(d->dialog, ID_FIX_RATIO), !d->fix_pixels);
    EnableWindow(GetDlgItem(d->dialog, ID_RESAMPLE), !d->fix_pixels);
}

void reso_show_sizes(ResolutionDialog* d)
{
    reso_set_edit(d, ID_WIDTH, d->wv, false);
    reso_set_edit(d, ID_HEIGHT, d->hv, false);
}

// At opening and after either check box: the canvas's own values again.
void reso_reset(ResolutionDialog* d)
{
    d->w = d->in->width;
    d->h = d->in->height;
    d->res = d->in->resolution;
    d->wv = size_value(d->su, d->res, d->w, d->in->width);
    d->hv = size_value(d->su, d->res, d->h, d->in->height);
    d->rv = res_from_fixed(d->ru, d->res);
    d->w1 = d->w;
    d->h1 = d->h;
    d->res1 = d->res;
    reso_show_sizes(d);
    reso_set_edit(d, ID_RES, d->rv, true);
    reso_enable(d);
    reso_new_size_text(d);
}

// A typed width (or, with `height`, a height): the other side follows
// with the ratio fixed; with the pixels fixed only the print size, and so
// the resolution, changes.
void reso_typed_side(ResolutionDialog* d, bool height, double v)
{
    // The side typed in is "own" and the opposite one "other", so a single path serves both
    // fields. The references write straight into the dialog's state.
    const double own0 = height ? d->in->height : d->in->width;
    const double other0 = height ? d->in->width : d->in->height;
    double& own_v = height ? d->hv : d->wv;
    double& other_v = height ? d->wv : d->hv;
    double& own_px = height ? d->h : d->w;
    double& other_px = height ? d->w : d->h;
    own_v = v;
    // A percentage is the same number for both sides. Otherwise the canvas's proportions are kept:
    // on 2000 x 1000 pixels a typed width of 10 gives a height of 5.
    const double other_value = d->su == SIZE_UNIT_PERCENT ? v : own0 > 0 ? v * other0 / own0 : 0;
    if (d->fix_pixels) {
        if (d->su == SIZE_UNIT_PIXELS) return;
        other_v = other_value;
        // The pixels stay as they are, and the resolution is worked out from the canvas's own
        // pixel count and the typed print size: 1000 pixels over 10 cm come to 100 pixels/cm.
        d->res = res_fixed_for_print_size(d->su, own0, d->in->resolution, v);
        d->rv = res_from_fixed(d->ru, d->res);
        // Only the other fields are rewritten. Setting the text of the field being typed in would
        // move its caret and could reformat a half-typed number.
        reso_set_edit(d, height ? ID_WIDTH : ID_HEIGHT, other_v, false);
        reso_set_edit(d, ID_RES, d->rv, true);
        return;
    }
    own_px = size_pixels(d->su, d->res, v, own0);
    if (d->fix_ratio) {
        other_v = other_value;
        // Taken from the unrounded value rather than from the rounded own side, so each side is
        // rounded once: on 3000 x 1000 pixels a width of 100 gives 33.33, hence 33.
        other_px = size_pixels(d->su, d->res, other_v, other0);
        reso_set_edit(d, height ? ID_WIDTH : ID_HEIGHT, other_v, false);
    }
    // This size and resolution become the new base for scaling by a typed resolution.
    d->w1 = d->w;
    d->h1 = d->h;
    d->res1 = d->res;
}

// What gives way to a new resolution depends on the state: with fixed pixels the print size
// changes, with a size in inches, cm or mm the pixels follow, and a size in pixels or percent is
// scaled from the committed one.
void reso_typed_resolution(ResolutionDialog* d, double v)
{
    d->rv = v;
    d->res = res_to_fixed(d->ru, v);
    const bool length = d->su != SIZE_UNIT_PIXELS && d->su != SIZE_UNIT_PERCENT;
    if (d->fix_pixels) {
        if (d->su == SIZE_UNIT_PIXELS) return;
        if (d->su == SIZE_UNIT_PERCENT) {
            // The print size shrinks as the resolution grows: from 100 to 200 pixels/cm both
            // fields go to 50.
            d->wv = d->hv = 100.0 * d->in->resolution / d->res;
        } else {
            d->wv = pixels_to_length(d->su, d->res, d->w);
            d->hv = pixels_to_length(d->su, d->res, d->h);
        }
    } else if (length) {
        // The print size stays: the pixels follow the resolution.
        d->w = size_pixels(d->su, d->res, d->wv, d->in->width);
        d->h = size_pixels(d->su, d->res, d->hv, d->in->height);
        // The size fields already show the print size that was kept.
        return;
    } else {
        // With 2000 pixels committed at 300, typing 150 passes through 1 and 15 and still ends at
        // 1000, as each step starts again from the committed size.
        d->w = std::nearbyint(d->w1 * d->res / d->res1);
        d->h = std::nearbyint(d->h1 * d->res / d->res1);
        d->wv = size_value(d->su, d->res, d->w, d->in->width);
        d->hv = size_value(d->su, d->res, d->h, d->in->height);
    }
    reso_show_sizes(d);
}

bool reso_ok(ResolutionDialog* d)
{
    std::wstring errors;
    // Checked as doubles, so that a value past the limits is reported here and does not reach the
    // casts to i32 below.
    check_size(d->w, d->h, &errors);
    canvas_resolution_errors(d->res, d->ru, d->rv, L"", &errors);
    if (!errors.empty()) {
        show_errors(d->dialog, errors);
        return false;
    }
    // The order has to match the one canvas_resolution_dialog reads at opening. Nothing is stored
    // before the checks pass, so a rejected OK leaves the caller's data as it was.
    const u8 bytes[5] = {(u8)d->mode, (u8)d->su, (u8)d->ru, (u8)d->fix_ratio, (u8)d->fix_pixels};
    memcpy(d->settings, bytes, 5);
    *d->out = *d->in;
    d->out->width = (i32)d->w;
    d->out->height = (i32)d->h;
    d->out->resolution = d->res;
    // The canvas takes the display units; the units of the edits are kept in the settings alone.
    d->out->size_unit = (u8)d->shown_su;
    d->out->resolution_unit = (u8)d->shown_ru;
    return true;
}

INT_PTR CALLBACK resolution_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    // Null until WM_INITDIALOG stores the pointer, and a dialog gets other messages before that
    // one.
    auto* d = reinterpret_cast<ResolutionDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        d = reinterpret_cast<ResolutionDialog*>(lp);
        d->dialog = dialog;
        add_combo(dialog, ID_SIZE_UNIT, kSizeUnitNames, 5, size_unit_entry(d->su));
        add_combo(dialog, ID_RES_UNIT, kResUnitNames, 2, d->ru);
        const wchar_t* modes[5];
        static const wchar_t* const english[5] = {L"Nearest Neighbor", L"Bilinear", L"Bicubic", L"Lanczos 2",
                                                  L"Lanczos 3"};
        for (u32 i = 0; i < 5; i++) modes[i] = text_or(SmplMode_Nearest + 2 * i, english[i]);
        add_combo(dialog, ID_RESAMPLE, modes, 5, d->mode);
        // Percent is left out of this list, so its entry numbers are the size units themselves.
        // The asterisk marks the unit the canvas has now.
        add_combo(dialog, ID_SHOW_SIZE_UNIT, kSizeUnitNames + 1, 4, d->shown_su, d->in->size_unit);
        add_combo(dialog, ID_SHOW_RES_UNIT, kResUnitNames, 2, d->shown_ru, d->in->resolution_unit);
        CheckDlgButton(dialog, ID_FIX_RATIO, d->fix_ratio ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, ID_FIX_PIXELS, d->fix_pixels ? BST_CHECKED : BST_UNCHECKED);
        canvas_size_lines(dialog, ID_CUR_SIZE, ID_CUR_PRINT, d->in, d->in->width, d->in->height);
        reso_reset(d);
        return TRUE; // the focus goes to the width edit, the first stop
    }
    if (message != WM_COMMAND || !d) return FALSE;
    const WORD id = LOWORD(wp), code = HIWORD(wp);
    switch (id) {
    case IDOK:
        if (reso_ok(d)) EndDialog(dialog, 1);
        return TRUE;
    case IDCANCEL: EndDialog(dialog, 2); return TRUE;
    case ID_WIDTH:
    case ID_HEIGHT:
    case ID_RES:
        // Without the quiet test, writing the second side would come back here as typing and be
        // carried over to the first, overwriting what the user is entering.
        if (code != EN_CHANGE || d->quiet) return FALSE;
        if (id == ID_RES) reso_typed_resolution(d, read_value(dialog, id, RES_VALUE_MAX));
        else reso_typed_side(d, id == ID_HEIGHT, read_value(dialog, id, SIZE_VALUE_MAX));
        reso_new_size_text(d);
        return TRUE;
    case ID_FIX_RATIO:
    case ID_FIX_PIXELS:
        if (code != BN_CLICKED) return FALSE;
        // Both boxes are read whichever was clicked. The reset then drops typed sizes and
        // resolutions, so the new rule starts from the canvas's own values.
        d->fix_ratio = IsDlgButtonChecked(dialog, ID_FIX_RATIO) == BST_CHECKED;
        d->fix_pixels = IsDlgButtonChecked(dialog, ID_FIX_PIXELS) == BST_CHECKED;
        reso_reset(d);
        return TRUE;
    case ID_SIZE_UNIT:
    case ID_RES_UNIT:
    case ID_RESAMPLE:
    case ID_SHOW_SIZE_UNIT:
    case ID_SHOW_RES_UNIT: {
        if (code != CBN_SELCHANGE) return FALSE;
        const u32 sel = combo_selection(dialog, id);
        if (id == ID_SIZE_UNIT) {
            d->su = kSizeUnits[sel < 5 ? sel : 1];
            // The pixels are kept and only the numbers in the fields change with the unit. With
            // the pixels fixed the new unit may lock or free the fields, hence reso_enable.
            d->wv = size_value(d->su, d->res, d->w, d->in->width);
            d->hv = size_value(d->su, d->res, d->h, d->in->height);
            reso_show_sizes(d);
            reso_enable(d);
        } else if (id == ID_RES_UNIT) {
            // The resolution itself stays and is shown in the other unit: 300 pixels/inch reads
            // about 118.11 pixels/cm.
            d->ru = sel ? RES_UNIT_CM : RES_UNIT_INCH;
            d->rv = res_from_fixed(d->ru, d->res);
            reso_set_edit(d, ID_RES, d->rv, true);
            reso_enable(d);
        } else if (id == ID_RESAMPLE) {
            d->mode = sel;
        } else if (id == ID_SHOW_SIZE_UNIT) {
            d->shown_su = sel;
        } else {
            d->shown_ru = sel;
        }
        return TRUE;
    }
    }
    return FALSE;
}

// ---------------------------------------------------------------------------
// Change Canvas Size.

struct SizeDialog {
    const CanvasFormat* in;
    u8* settings; // tab, size unit, second unit, anchor column, anchor row
    // The offsets say where the old picture's top-left corner lands in the new canvas; a negative
    // one cuts.
    i32* result;  // x offset, y offset, width, height
    double w, h, wv, hv;
    // The second page: the side values in its unit and their pixels.
    double side_v[4]; // top, left, right, bottom
    // Kept beside the typed values, so that a change of unit starts from the whole pixels the
    // canvas would get.
    double side_px[4];
    u32 su, eu, column, row, tab;
    bool quiet;
    HWND dialog;
};

const WORD k_side_ids[4] = {ID_TOP, ID_LEFT, ID_RIGHT, ID_BOTTOM};

// A side's value: any number, negative cutting, within -999999..999999.
double read_signed_value(HWND dialog, WORD id)
{
    wchar_t s[64];
    GetDlgItemTextW(dialog, id, s, 64);
    const double v = wcstod(s, nullptr);
    // Only NaN differs from itself; it is read as 0. Infinity is caught by the limits below.
    if (!(v == v)) return 0;
    return v > SIZE_VALUE_MAX ? SIZE_VALUE_MAX : v < -SIZE_VALUE_MAX ? -SIZE_VALUE_MAX : v;
}

// Pixels of a signed side value in the unit; percent of the side's base.
double side_pixels(u32 unit, u32 res, double value, double base)
{
    // -10 percent of 800 pixels is -80. Unlike size_pixels, the percent case sets no upper limit;
    // the resulting size is checked on OK.
    if (unit == SIZE_UNIT_PERCENT) return std::nearbyint(value * base / 100.0);
    return std::nearbyint(size_to_pixels(unit, res, value));
}

// The new size of the page shown.
void size_new_lines(SizeDialog* d)
{
    // Extensions add to the canvas's size: 800 pixels with 20 on the left and -50 on the right
    // become 770. The first page's size is not mixed in.
    double w = d->w, h = d->h;
    if (d->tab == 1) {
        w = d->in->width + d->side_px[1] + d->side_px[2];
        h = d->in->height + d->side_px[0] + d->side_px[3];
    }
    // A page unit of inches, cm or mm is used for the print size too; with pixels or percent
    // canvas_size_lines goes by the canvas's format.
    canvas_size_lines(d->dialog, ID_NEW_PIXELS, ID_NEW_PRINT, d->in, w, h, d->tab == 1 ? d->eu : d->su);
}

void sides_show(SizeDialog* d)
{
    wchar_t s[32];
    d->quiet = true;
    for (int i = 0; i < 4; i++) {
        length_value_format(d->eu == SIZE_UNIT_PERCENT ? SIZE_UNIT_PIXELS : d->eu, d->side_v[i], s, 32);
        SetDlgItemTextW(d->dialog, k_side_ids[i], s);
    }
    d->quiet = false;
}

// Shows the page's controls and hides the other's; the focus goes to its
// first field with the text selected, ready to be typed over.
void size_tab_show(SizeDialog* d, u32 tab)
{
    // Set first, because size_new_lines at the end reads it to choose the page.
    d->tab = tab;
    // A label or field added to a page must be listed here as well, or it would stay visible on
    // both pages. The anchor cells are covered by the loop over their ids.
    static const WORD first[] = {ID_WIDTH_LABEL, ID_WIDTH, ID_SIZE_UNIT, ID_HEIGHT_LABEL, ID_HEIGHT, ID_ANCHOR_LABEL};
    static const WORD second[] = {ID_EXT_NOTE, ID_TOP_LABEL, ID_TOP, ID_LEFT_LABEL, ID_LEFT, ID_EXT_UNIT,
                                  ID_RIGHT_LABEL, ID_RIGHT, ID_BOTTOM_LABEL, ID_BOTTOM};
    for (WORD id : first) ShowWindow(GetDlgItem(d->dialog, id), tab == 0 ? SW_SHOW : SW_HIDE);
    for (WORD i = 0; i < 9; i++) ShowWindow(GetDlgItem(d->dialog, (WORD)(ID_ANCHOR_FIRST + i)), tab == 0 ? SW_SHOW : SW_HIDE);
    for (WORD id : second) ShowWindow(GetDlgItem(d->dialog, id), tab == 1 ? SW_SHOW : SW_HIDE);
    CheckRadioButton(d->dialog, ID_TAB_SIZE, ID_TAB_EXTENSION, tab == 1 ? ID_TAB_EXTENSION : ID_TAB_SIZE);
    HWND focus = GetDlgItem(d->dialog, tab == 1 ? ID_TOP : ID_WIDTH);
    // WM_NEXTDLGCTL rather than SetFocus lets the dialog manager keep the default button in step
    // with the focus. It has to follow the ShowWindow calls, so that the field is visible by then.
    SendMessageW(d->dialog, WM_NEXTDLGCTL, (WPARAM)focus, TRUE);
    SendMessageW(focus, EM_SETSEL, 0, -1);
    size_new_lines(d);
}

void size_show(SizeDialog* d)
{
    wchar_t s[32];
    d->quiet = true;
    length_value_format(d->su == SIZE_UNIT_PERCENT ? SIZE_UNIT_PIXELS : d->su, d->wv, s, 32);
    SetDlgItemTextW(d->dialog, ID_WIDTH, s);
    length_value_format(d->su == SIZE_UNIT_PERCENT ? SIZE_UNIT_PIXELS : d->su, d->hv, s, 32);
    SetDlgItemTextW(d->dialog, ID_HEIGHT, s);
    d->quiet = false;
}

void size_new_text(SizeDialog* d) { size_new_lines(d); }

// Where the old top-left corner lands: 0, half the growth (rounded down)
// or the whole growth by the anchor's column and row.
i32 anchor_offset(u32 place, i32 size, i32 old)
{
    // From 800 to 1000 pixels the three places give 0, 100 and 200.
    if (place == 0) return 0;
    // The shift rounds down for a shrinking canvas as well: from 803 to 800 the offset is -2,
    // where a division by 2 would give -1.
    if (place == 1) return (size - old) >> 1;
    return size - old;
}

INT_PTR CALLBACK size_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* d = reinterpret_cast<SizeDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        d = reinterpret_cast<SizeDialog*>(lp);
        d->dialog = dialog;
        add_combo(dialog, ID_SIZE_UNIT, kSizeUnitNames, 5, size_unit_entry(d->su));
        CheckRadioButton(dialog, ID_ANCHOR_FIRST, ID_ANCHOR_FIRST + 8, ID_ANCHOR_FIRST + d->row * 3 + d->column);
        // The first page opens on the canvas's own size and the second with zero sides, so OK
        // without an edit asks for no change.
        d->w = d->in->width;
        d->h = d->in->height;
        d->wv = size_value(d->su, d->in->resolution, d->w, d->in->width);
        d->hv = size_value(d->su, d->in->resolution, d->h, d->in->height);
        add_combo(dialog, ID_EXT_UNIT, kSizeUnitNames, 5, size_unit_entry(d->eu));
        size_show(d);
        sides_show(d);
        canvas_size_lines(dialog, ID_CUR_SIZE, ID_CUR_PRINT, d->in, d->in->width, d->in->height);
        size_tab_show(d, d->tab);
        // TRUE would hand the focus to the dialog's first tab stop instead of the page's field.
        return FALSE; // the focus is set
    }
    if (message != WM_COMMAND || !d) return FALSE;
    const WORD id = LOWORD(wp), code = HIWORD(wp);
    if (id >= ID_ANCHOR_FIRST && id < ID_ANCHOR_FIRST + 9) {
        if (code != BN_CLICKED) return FALSE;
        // Cells are numbered row by row: id 127 is 7 from the first, so column 1 and row 2, the
        // bottom centre. The size lines need no update, as the anchor moves the offsets and not
        // the size.
        d->column = (u32)(id - ID_ANCHOR_FIRST) % 3;
        d->row = (u32)(id - ID_ANCHOR_FIRST) / 3;
        return TRUE;
    }
    switch (id) {
    case IDOK: {
        std::wstring errors;
        const double ew = d->in->width + d->side_px[1] + d->side_px[2];
        const double eh = d->in->height + d->side_px[0] + d->side_px[3];
        // Just the page shown is checked and applied; numbers left on the other one have no
        // effect.
        if (d->tab == 1) check_size(ew, eh, &errors);
        else check_size(d->w, d->h, &errors);
        if (!errors.empty()) {
            show_errors(dialog, errors);
            return TRUE;
        }
        if (d->tab == 1) {
            // The left and top extensions are the offsets as they stand: 20 pixels more on the
            // left push the old picture 20 to the right.
            d->result[0] = (i32)d->side_px[1];
            d->result[1] = (i32)d->side_px[0];
            d->result[2] = (i32)ew;
            d->result[3] = (i32)eh;
        } else {
            const i32 w = (i32)d->w, h = (i32)d->h;
            d->result[0] = anchor_offset(d->column, w, d->in->width);
            d->result[1] = anchor_offset(d->row, h, d->in->height);
            d->result[2] = w;
            d->result[3] = h;
        }
        // Same order as canvas_size_dialog reads. Both units and the anchor are stored whichever
        // page was used.
        d->settings[0] = (u8)d->tab;
        d->settings[1] = (u8)d->su;
        d->settings[2] = (u8)d->eu;
        d->settings[3] = (u8)d->column;
        d->settings[4] = (u8)d->row;
        EndDialog(dialog, 1);
        return TRUE;
    }
    case IDCANCEL:
        // Cancel still remembers which page was open. The other settings and the result stay
        // untouched.
        d->settings[0] = (u8)d->tab;
        EndDialog(dialog, 2);
        return TRUE;
    case ID_WIDTH:
    case ID_HEIGHT: {
        if (code != EN_CHANGE || d->quiet) return FALSE;
        const bool height = id == ID_HEIGHT;
        // An empty field counts as 0 here and is refused on OK, not while typing.
        const double v = read_value(dialog, id, SIZE_VALUE_MAX);
        (height ? d->hv : d->wv) = v;
        (height ? d->h : d->w) =
            size_pixels(d->su, d->in->resolution, v, height ? d->in->height : d->in->width);
        size_new_text(d);
        return TRUE;
    }
    case ID_TAB_SIZE:
    case ID_TAB_EXTENSION:
        if (code != BN_CLICKED) return FALSE;
        // Each page keeps its numbers while hidden, so switching back and forth loses nothing.
        size_tab_show(d, id == ID_TAB_EXTENSION ? 1 : 0);
        return TRUE;
    case ID_TOP:
    case ID_LEFT:
    case ID_RIGHT:
    case ID_BOTTOM: {
        if (code != EN_CHANGE || d->quiet) return FALSE;
        const int i = id == ID_TOP ? 0 : id == ID_LEFT ? 1 : id == ID_RIGHT ? 2 : 3;
        d->side_v[i] = read_signed_value(dialog, id);
        // Top and bottom are measured against the height, left and right the width.
        const double base = i == 0 || i == 3 ? d->in->height : d->in->width;
        d->side_px[i] = side_pixels(d->eu, d->in->resolution, d->side_v[i], base);
        size_new_lines(d);
        return TRUE;
    }
    case ID_EXT_UNIT:
        if (code != CBN_SELCHANGE) return FALSE;
        d->eu = kSizeUnits[combo_selection(dialog, id) % 5];
        // The pixels stay and the four values are worked out anew: 80 pixels on the left of an 800
        // pixel wide canvas read 10 in percent.
        for (int i = 0; i < 4; i++)
            d->side_v[i] = d->eu == SIZE_UNIT_PERCENT
                               ? d->side_px[i] * 100.0 / (i == 0 || i == 3 ? d->in->height : d->in->width)
                               : pixels_to_length(d->eu, d->in->resolution, d->side_px[i]);
        sides_show(d);
        return TRUE;
    case ID_SIZE_UNIT:
        if (code != CBN_SELCHANGE) return FALSE;
        d->su = kSizeUnits[combo_selection(dialog, id) % 5];
        d->wv = size_value(d->su, d->in->resolution, d->w, d->in->width);
        d->hv = size_value(d->su, d->in->resolution, d->h, d->in->height);
        size_show(d);
        return TRUE;
    }
    return FALSE;
}

} // namespace

// The size and resolution checks of the canvas dialogs: a line per failed
// rule, each after the prefix, in the order the rules are given.
static void error_line(std::wstring* errors, const wchar_t* prefix, StringId id, const wchar_t* english)
{
    // The line break goes between lines and not after the last one. The text stays empty when no
    // rule fails, which is what the OK handlers test for.
    if (!errors->empty()) *errors += L"\n";
    *errors += prefix;
    *errors += text_or(id, english);
}

// Width and height are tested apart, so one call can report both. 1 and 100000 themselves pass.
void canvas_size_errors(double w, double h, const wchar_t* prefix, std::wstring* errors)
{
    // Not (w >= 1): a value that is no number fails too.
    if (!(w >= 1)) error_line(errors, prefix, Error_CanvasHpxZero, L"The number of horizontal pixels is not larger than 1px.");
    if (!(h >= 1)) error_line(errors, prefix, Error_CanvasVpxZero, L"The number of vertical pixels is not larger than 1px.");
    // NaN compares false here, so it is reported once, by the first rule for its side.
    if (w > CANVAS_PIXELS_LIMIT) error_line(errors, prefix, Error_CanvasHpxMax64, L"The limit of canvas width is 100000px.");
    if (h > CANVAS_PIXELS_LIMIT) error_line(errors, prefix, Error_CanvasVpxMax64, L"The limit of canvas height is 100000px.");
}

void canvas_resolution_errors(u32 resolution, u32 unit, double shown, const wchar_t* prefix, std::wstring* errors)
{
    // Below 1 pixel per inch (25801.57 in 16.16 per centimetre).
    if (resolution < 25802) error_line(errors, prefix, 0, L"The resolution is not larger than 1 pixels/inch.");
    // Compared after rounding, so 10000.4 still passes.
    if (unit == RES_UNIT_CM && std::nearbyint(shown) > 10000)
        error_line(errors, prefix, 0, L"The resolution is larger than limit 10000 pixels/cm.");
    // The same limit as per centimetre: 10000 x 2.54.
    if (unit == RES_UNIT_INCH && std::nearbyint(shown) > 25400)
        error_line(errors, prefix, 0, L"The resolution is larger than limit 25400 pixels/inch.");
}

int canvas_resolution_dialog(HWND owner, StringId title, const CanvasFormat* format, u8* settings, CanvasFormat* out)
{
    // A handler set in canvas_dialogs answers in place of the window, and its result is passed on
    // as it is.
    if (canvas_dialogs.resolution) return canvas_dialogs.resolution(owner, title, format, settings, out);
    ResolutionDialog d = {};
    d.in = format;
    d.settings = settings;
    d.out = out;
    // Setting bytes out of range fall back to a default before they are used as list entries: a
    // mode of 7 becomes 0.
    d.mode = settings[0] < 5 ? settings[0] : 0;
    d.su = settings[1] <= SIZE_UNIT_PERCENT ? settings[1] : SIZE_UNIT_PIXELS;
    d.ru = settings[2] ? RES_UNIT_CM : RES_UNIT_INCH;
    d.fix_ratio = settings[3] != 0;
    d.fix_pixels = settings[4] != 0;
    d.shown_su = format->size_unit <= SIZE_UNIT_MM ? format->size_unit : SIZE_UNIT_PIXELS;
    d.shown_ru = format->resolution_unit ? RES_UNIT_CM : RES_UNIT_INCH;

    const short width = 292, label = 8, field = 132, unit = 196;
    DialogTemplate t(text_or(title, L"Change Canvas Resolution"), width, 210);
    t.add(L"STATIC", text_or(CvresoTxt_Width, L"Width :"), 0xFFFF, SS_LEFT, label, 10, 120, 10);
    // The order of the add calls is the tab order, so this edit is the first stop and gets the
    // opening focus.
    t.add(L"EDIT", L"", ID_WIDTH, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, field, 8, 60, 13);
    // The height of a drop-down control includes its opened list, hence 90 for a field one line
    // high.
    t.add(L"COMBOBOX", L"", ID_SIZE_UNIT, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, unit, 8, 88, 90);
    t.add(L"STATIC", text_or(CvresoTxt_Height, L"Height :"), 0xFFFF, SS_LEFT, label, 28, 120, 10);
    t.add(L"EDIT", L"", ID_HEIGHT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, field, 26, 60, 13);
    t.add(L"STATIC", text_or(CvresoTxt_Resolution, L"Printing Resolution :"), 0xFFFF, SS_LEFT, label, 46, 120, 10);
    t.add(L"EDIT", L"", ID_RES, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, field, 44, 60, 13);
    t.add(L"COMBOBOX", L"", ID_RES_UNIT, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, unit, 44, 88, 60);
    t.add(L"STATIC", text_or(CvresoTxt_Resample, L"Resampling Method :"), 0xFFFF, SS_LEFT, label, 66, 120, 10);
    t.add(L"COMBOBOX", L"", ID_RESAMPLE, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, field, 64, 152, 90);
    t.add(L"BUTTON", text_or(CvresoCtl_FixWHRatio, L"Fix Width and Height Ratio"), ID_FIX_RATIO,
          BS_AUTOCHECKBOX | WS_TABSTOP, label, 84, 276, 12);
    t.add(L"BUTTON", text_or(CvresoCtl_FixWHPixels, L"Fix Horizontal and Vertical Pixels"), ID_FIX_PIXELS,
          BS_AUTOCHECKBOX | WS_TABSTOP, label, 98, 276, 12);
    t.add(L"STATIC", text_or(CvresoTxt_SizeUnit, L"Size Unit for Display :"), 0xFFFF, SS_LEFT, label, 118, 150, 10);
    t.add(L"COMBOBOX", L"", ID_SHOW_SIZE_UNIT, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 164, 116, 120, 80);
    t.add(L"STATIC", text_or(CvresoTxt_ResoUnit, L"Printing Resolution Unit for Display :"), 0xFFFF, SS_LEFT, label,
          136, 150, 10);
    t.add(L"COMBOBOX", L"", ID_SHOW_RES_UNIT, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 164, 134, 120, 60);
    t.add(L"STATIC", L"Current Size :", 0xFFFF, SS_LEFT, label, 156, 56, 10);
    t.add(L"STATIC", L"", ID_CUR_SIZE, SS_LEFT, label + 58, 156, 80, 10);
    t.add(L"STATIC", L"", ID_CUR_PRINT, SS_LEFT, label + 140, 156, width - 148, 10);
    t.add(L"STATIC", L"New Size :", 0xFFFF, SS_LEFT, label, 170, 56, 10);
    t.add(L"STATIC", L"", ID_NEW_PIXELS, SS_LEFT, label + 58, 170, 80, 10);
    t.add(L"STATIC", L"", ID_NEW_PRINT, SS_LEFT, label + 140, 170, width - 148, 10);
    add_buttons(&t, width, 188);
    const INT_PTR r = dlgtemplate_run(owner, t, resolution_proc, (LPARAM)&d);
    // Any result but OK's 1 is reported as 2, the same as Cancel.
    return r == 1 ? 1 : 2;
}

int canvas_size_dialog(HWND owner, StringId title, const CanvasFormat* format, u8* settings, i32 result[4])
{
    if (canvas_dialogs.size) return canvas_dialogs.size(owner, title, format, settings, result);
    SizeDialog d = {};
    d.in = format;
    d.settings = settings;
    d.result = result;
    d.tab = settings[0] == 1 ? 1 : 0;
    d.su = settings[1] <= SIZE_UNIT_PERCENT ? settings[1] : SIZE_UNIT_PIXELS;
    d.eu = settings[2] <= SIZE_UNIT_PERCENT ? settings[2] : SIZE_UNIT_PIXELS;
    d.column = settings[3] <= 2 ? settings[3] : 1;
    d.row = settings[4] <= 2 ? settings[4] : 1;

    const short width = 300, label = 8, field = 70, top = 24;
    DialogTemplate t(text_or(title, L"Change Canvas Size"), width, 188);
    // The two pages' tabs: one of them is down, its page shown under them.
    t.add(L"BUTTON", L"Width and Height", ID_TAB_SIZE, BS_AUTORADIOBUTTON | BS_PUSHLIKE | WS_GROUP, label, 6, 90, 14);
    // No WS_GROUP, so it belongs to the group the first tab opens and the two switch each other
    // off.
    t.add(L"BUTTON", L"Extension for Each Side", ID_TAB_EXTENSION, BS_AUTORADIOBUTTON | BS_PUSHLIKE, label + 90, 6, 110,
          14);
    // The controls of both pages are created over the same area under the tabs; size_tab_show
    // hides one set.
    t.add(L"STATIC", text_or(CvsizeTxt_Width, L"Width :"), ID_WIDTH_LABEL, SS_LEFT, label, top + 10, 60, 10);
    t.add(L"EDIT", L"", ID_WIDTH, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | WS_GROUP, field, top + 8, 60, 13);
    t.add(L"COMBOBOX", L"", ID_SIZE_UNIT, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 136, top + 8, 80, 90);
    t.add(L"STATIC", text_or(CvsizeTxt_Height, L"Height :"), ID_HEIGHT_LABEL, SS_LEFT, label, top + 28, 60, 10);
    t.add(L"EDIT", L"", ID_HEIGHT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, field, top + 26, 60, 13);
    t.add(L"STATIC", text_or(CvsizeTxt_Anchor, L"Anchor :"), ID_ANCHOR_LABEL, SS_LEFT, label, top + 48, 60, 10);
    // The anchor: a cell per place, numbered row by row; the chosen cell
    // keeps the old picture's corner, side or centre where it is.
    for (WORD i = 0; i < 9; i++)
        t.add(L"BUTTON", L"", (WORD)(ID_ANCHOR_FIRST + i),
              BS_AUTORADIOBUTTON | BS_PUSHLIKE | (i == 0 ? WS_GROUP | WS_TABSTOP : 0), (short)(field + (i % 3) * 18),
              (short)(top + 46 + (i / 3) * 18), 16, 16);
    // The second page: the sides in a cross around the unit list.
    t.add(L"STATIC", L"Enter extend value for each side. A negative value cuts down a side.", ID_EXT_NOTE, SS_LEFT,
          label, top + 6, width - 16, 10);
    const short mid = 100, side = 60, edit_w = 60;
    t.add(L"STATIC", L"Top", ID_TOP_LABEL, SS_CENTER, mid, top + 20, edit_w, 10);
    // WS_GROUP ends the group of the nine anchor cells here, as it ends that of the tabs at the
    // width edit.
    t.add(L"EDIT", L"0", ID_TOP, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | WS_GROUP, mid, top + 30, edit_w, 13);
    t.add(L"STATIC", L"Left", ID_LEFT_LABEL, SS_CENTER, label + 20, top + 48, edit_w, 10);
    t.add(L"EDIT", L"0", ID_LEFT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, label + 20, top + 58, edit_w, 13);
    t.add(L"COMBOBOX", L"", ID_EXT_UNIT, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, mid, top + 58, edit_w, 90);
    t.add(L"STATIC", L"Right", ID_RIGHT_LABEL, SS_CENTER, mid + edit_w + 12, top + 48, side, 10);
    t.add(L"EDIT", L"0", ID_RIGHT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, mid + edit_w + 12, top + 58, edit_w, 13);
    t.add(L"STATIC", L"Bottom", ID_BOTTOM_LABEL, SS_CENTER, mid, top + 76, edit_w, 10);
    t.add(L"EDIT", L"0", ID_BOTTOM, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, mid, top + 86, edit_w, 13);
    // The current and new size, in pixels and in print units.
    const short grid = top + 108;
    t.add(L"STATIC", L"Current Size :", 0xFFFF, SS_LEFT, label, grid, 56, 10);
    t.add(L"STATIC", L"", ID_CUR_SIZE, SS_LEFT, label + 58, grid, 80, 10);
    t.add(L"STATIC", L"", ID_CUR_PRINT, SS_LEFT, label + 140, grid, width - 148, 10);
    t.add(L"STATIC", L"New Size :", 0xFFFF, SS_LEFT, label, grid + 14, 56, 10);
    t.add(L"STATIC", L"", ID_NEW_PIXELS, SS_LEFT, label + 58, grid + 14, 80, 10);
    t.add(L"STATIC", L"", ID_NEW_PRINT, SS_LEFT, label + 140, grid + 14, width - 148, 10);
    add_buttons(&t, width, grid + 34);
    const INT_PTR r = dlgtemplate_run(owner, t, size_proc, (LPARAM)&d);
    return r == 1 ? 1 : 2;
}

// "%dpx x %dpx" and the print size with the resolution: inches or cm when
// the canvas shows those, else mm; `length_unit` (inches, cm or mm) in place
// of the canvas's when given.
void canvas_size_lines(HWND dialog, WORD pixels_id, WORD print_id, const CanvasFormat* f, double w, double h,
                       u32 length_unit)
{
    wchar_t s[128];
    swprintf(s, 128, L"%.0fpx \u00D7 %.0fpx", w, h);
    SetDlgItemTextW(dialog, pixels_id, s);
    u32 unit = f->size_unit == SIZE_UNIT_INCH || f->size_unit == SIZE_UNIT_CM ? f->size_unit : SIZE_UNIT_MM;
    // A unit outside inch to mm, such as pixels, leaves the canvas's choice in place.
    if (length_unit >= SIZE_UNIT_INCH && length_unit <= SIZE_UNIT_MM) unit = length_unit;
    static const wchar_t* const suffix[] = {L"px", L"in", L"cm", L"mm"};
    wchar_t a[32], b[32], r[32];
    // 1000 pixels at 100 pixels/cm give 10 cm.
    length_value_format(unit, pixels_to_length(unit, f->resolution, w), a, 32);
    length_value_format(unit, pixels_to_length(unit, f->resolution, h), b, 32);
    const u32 ru = f->resolution_unit ? RES_UNIT_CM : RES_UNIT_INCH;
    res_value_format(ru, res_from_fixed(ru, f->resolution), r, 32);
    swprintf(s, 128, L"%ls%ls \u00D7 %ls%ls (%ls %ls)", a, suffix[unit], b, suffix[unit], r,
             ru ? L"pixels/cm" : L"pixels/inch");
    SetDlgItemTextW(dialog, print_id, s);
}
