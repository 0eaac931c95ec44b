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
    SmplMode_Nearest = 0x2036B,
    Error_CanvasHpxZero = 0x20017,
    Error_CanvasVpxZero = 0x20018,
    Error_CanvasHpxMax64 = 0x20019,
    Error_CanvasVpxMax64 = 0x2001A,
};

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
    ID_NEW_SIZE,
    ID_ANCHOR_FIRST = 120, // nine cells, row by row
};

#define CANVAS_PIXELS_LIMIT 100000
#define SIZE_VALUE_MAX 999999.0
#define RES_VALUE_MAX 99999.0

// The unit drop-downs list percent first: entry i is size unit kSizeUnits[i].
const u32 kSizeUnits[5] = {SIZE_UNIT_PERCENT, SIZE_UNIT_PIXELS, SIZE_UNIT_INCH, SIZE_UNIT_CM, SIZE_UNIT_MM};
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
    if (unit == SIZE_UNIT_PERCENT) return base > 0 ? pixels * 100.0 / base : 0;
    return pixels_to_length(unit, res, pixels);
}

// The pixels of a size value, to the nearest pixel.
double size_pixels(u32 unit, u32 res, double value, double base)
{
    if (unit == SIZE_UNIT_PERCENT) {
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
    const double v = wcstod(s, nullptr);
    if (!(v > 0)) return 0;
    return v > limit ? limit : v;
}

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

// The size checks of both dialogs, collected into one text.
void check_size(double w, double h, std::wstring* errors)
{
    auto add = [&](StringId id, const wchar_t* english) {
        if (!errors->empty()) *errors += L"\n";
        *errors += text_or(id, english);
    };
    if (w < 1) add(Error_CanvasHpxZero, L"The number of horizontal pixels is not larger than 1px.");
    if (h < 1) add(Error_CanvasVpxZero, L"The number of vertical pixels is not larger than 1px.");
    if (w > CANVAS_PIXELS_LIMIT) add(Error_CanvasHpxMax64, L"The limit of canvas width is 100000px.");
    if (h > CANVAS_PIXELS_LIMIT) add(Error_CanvasVpxMax64, L"The limit of canvas height is 100000px.");
}

void show_errors(HWND dialog, const std::wstring& errors)
{
    wchar_t title[128];
    GetWindowTextW(dialog, title, 128);
    err_message_box(dialog, errors.c_str(), title, MB_OK | MB_ICONHAND);
}

// The new size in pixels under the fields.
void new_size_text(HWND dialog, double w, double h)
{
    wchar_t s[128];
    swprintf(s, 128, L"%.0fpx \u00D7 %.0fpx", w, h);
    SetDlgItemTextW(dialog, ID_NEW_SIZE, s);
}

void add_buttons(DialogTemplate* t, short width, short y)
{
    t->add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, (short)(width - 116), y, 52, 14);
    t->add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, (short)(width - 60), y, 52, 14);
}

// ---------------------------------------------------------------------------
// Change Canvas Resolution.

struct ResolutionDialog {
    const CanvasFormat* in;
    u8* settings; // resampling, size unit, resolution unit, fix ratio, fix pixels
    CanvasFormat* out;
    double w, h; // the new size in pixels
    u32 res;     // the new resolution
    double wv, hv, rv; // the values in the edits, in their units
    double w1, h1;     // the committed size and resolution
    u32 res1;
    u32 su, ru, shown_su, shown_ru, mode;
    bool fix_ratio, fix_pixels;
    bool quiet;
    HWND dialog;
};

void reso_set_edit(ResolutionDialog* d, WORD id, double value, bool resolution)
{
    wchar_t s[32];
    if (resolution) res_value_format(d->ru, value, s, 32);
    else length_value_format(d->su == SIZE_UNIT_PERCENT ? SIZE_UNIT_PIXELS : d->su, value, s, 32);
    d->quiet = true;
    SetDlgItemTextW(d->dialog, id, s);
    d->quiet = false;
}

void reso_new_size_text(ResolutionDialog* d) { new_size_text(d->dialog, d->w, d->h); }

void reso_enable(ResolutionDialog* d)
{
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
    const double own0 = height ? d->in->height : d->in->width;
    const double other0 = height ? d->in->width : d->in->height;
    double& own_v = height ? d->hv : d->wv;
    double& other_v = height ? d->wv : d->hv;
    double& own_px = height ? d->h : d->w;
    double& other_px = height ? d->w : d->h;
    own_v = v;
    const double other_value = d->su == SIZE_UNIT_PERCENT ? v : own0 > 0 ? v * other0 / own0 : 0;
    if (d->fix_pixels) {
        if (d->su == SIZE_UNIT_PIXELS) return;
        other_v = other_value;
        d->res = res_fixed_for_print_size(d->su, own0, d->in->resolution, v);
        d->rv = res_from_fixed(d->ru, d->res);
        reso_set_edit(d, height ? ID_WIDTH : ID_HEIGHT, other_v, false);
        reso_set_edit(d, ID_RES, d->rv, true);
        return;
    }
    own_px = size_pixels(d->su, d->res, v, own0);
    if (d->fix_ratio) {
        other_v = other_value;
        other_px = size_pixels(d->su, d->res, other_v, other0);
        reso_set_edit(d, height ? ID_WIDTH : ID_HEIGHT, other_v, false);
    }
    d->w1 = d->w;
    d->h1 = d->h;
    d->res1 = d->res;
}

void reso_typed_resolution(ResolutionDialog* d, double v)
{
    d->rv = v;
    d->res = res_to_fixed(d->ru, v);
    const bool length = d->su != SIZE_UNIT_PIXELS && d->su != SIZE_UNIT_PERCENT;
    if (d->fix_pixels) {
        if (d->su == SIZE_UNIT_PIXELS) return;
        if (d->su == SIZE_UNIT_PERCENT) {
            d->wv = d->hv = 100.0 * d->in->resolution / d->res;
        } else {
            d->wv = pixels_to_length(d->su, d->res, d->w);
            d->hv = pixels_to_length(d->su, d->res, d->h);
        }
    } else if (length) {
        // The print size stays: the pixels follow the resolution.
        d->w = size_pixels(d->su, d->res, d->wv, d->in->width);
        d->h = size_pixels(d->su, d->res, d->hv, d->in->height);
        return;
    } else {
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
    check_size(d->w, d->h, &errors);
    auto add = [&](StringId id, const wchar_t* english) {
        if (!errors.empty()) errors += L"\n";
        errors += text_or(id, english);
    };
    // Below 1 pixel per inch (25801.57 in 16.16 per centimetre).
    if (d->res < 25802) add(0, L"The resolution is not larger than 1 pixels/inch.");
    if (d->ru == RES_UNIT_CM && std::nearbyint(d->rv) > 10000)
        add(0, L"The resolution is larger than limit 10000 pixels/cm.");
    if (d->ru == RES_UNIT_INCH && std::nearbyint(d->rv) > 25400)
        add(0, L"The resolution is larger than limit 25400 pixels/inch.");
    if (!errors.empty()) {
        show_errors(d->dialog, errors);
        return false;
    }
    const u8 bytes[5] = {(u8)d->mode, (u8)d->su, (u8)d->ru, (u8)d->fix_ratio, (u8)d->fix_pixels};
    memcpy(d->settings, bytes, 5);
    *d->out = *d->in;
    d->out->width = (i32)d->w;
    d->out->height = (i32)d->h;
    d->out->resolution = d->res;
    d->out->size_unit = (u8)d->shown_su;
    d->out->resolution_unit = (u8)d->shown_ru;
    return true;
}

INT_PTR CALLBACK resolution_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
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
        add_combo(dialog, ID_SHOW_SIZE_UNIT, kSizeUnitNames + 1, 4, d->shown_su, d->in->size_unit);
        add_combo(dialog, ID_SHOW_RES_UNIT, kResUnitNames, 2, d->shown_ru, d->in->resolution_unit);
        CheckDlgButton(dialog, ID_FIX_RATIO, d->fix_ratio ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, ID_FIX_PIXELS, d->fix_pixels ? BST_CHECKED : BST_UNCHECKED);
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
        if (code != EN_CHANGE || d->quiet) return FALSE;
        if (id == ID_RES) reso_typed_resolution(d, read_value(dialog, id, RES_VALUE_MAX));
        else reso_typed_side(d, id == ID_HEIGHT, read_value(dialog, id, SIZE_VALUE_MAX));
        reso_new_size_text(d);
        return TRUE;
    case ID_FIX_RATIO:
    case ID_FIX_PIXELS:
        if (code != BN_CLICKED) return FALSE;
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
            d->wv = size_value(d->su, d->res, d->w, d->in->width);
            d->hv = size_value(d->su, d->res, d->h, d->in->height);
            reso_show_sizes(d);
            reso_enable(d);
        } else if (id == ID_RES_UNIT) {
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
    i32* result;  // x offset, y offset, width, height
    double w, h, wv, hv;
    u32 su, column, row;
    bool quiet;
    HWND dialog;
};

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

void size_new_text(SizeDialog* d) { new_size_text(d->dialog, d->w, d->h); }

// Where the old top-left corner lands: 0, half the growth (rounded down)
// or the whole growth by the anchor's column and row.
i32 anchor_offset(u32 place, i32 size, i32 old)
{
    if (place == 0) return 0;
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
        d->w = d->in->width;
        d->h = d->in->height;
        d->wv = size_value(d->su, d->in->resolution, d->w, d->in->width);
        d->hv = size_value(d->su, d->in->resolution, d->h, d->in->height);
        size_show(d);
        size_new_text(d);
        return TRUE;
    }
    if (message != WM_COMMAND || !d) return FALSE;
    const WORD id = LOWORD(wp), code = HIWORD(wp);
    if (id >= ID_ANCHOR_FIRST && id < ID_ANCHOR_FIRST + 9) {
        if (code != BN_CLICKED) return FALSE;
        d->column = (u32)(id - ID_ANCHOR_FIRST) % 3;
        d->row = (u32)(id - ID_ANCHOR_FIRST) / 3;
        return TRUE;
    }
    switch (id) {
    case IDOK: {
        std::wstring errors;
        check_size(d->w, d->h, &errors);
        if (!errors.empty()) {
            show_errors(dialog, errors);
            return TRUE;
        }
        const i32 w = (i32)d->w, h = (i32)d->h;
        d->result[0] = anchor_offset(d->column, w, d->in->width);
        d->result[1] = anchor_offset(d->row, h, d->in->height);
        d->result[2] = w;
        d->result[3] = h;
        d->settings[0] = 0; // the width and height page
        d->settings[1] = (u8)d->su;
        d->settings[3] = (u8)d->column;
        d->settings[4] = (u8)d->row;
        EndDialog(dialog, 1);
        return TRUE;
    }
    case IDCANCEL:
        d->settings[0] = 0;
        EndDialog(dialog, 2);
        return TRUE;
    case ID_WIDTH:
    case ID_HEIGHT: {
        if (code != EN_CHANGE || d->quiet) return FALSE;
        const bool height = id == ID_HEIGHT;
        const double v = read_value(dialog, id, SIZE_VALUE_MAX);
        (height ? d->hv : d->wv) = v;
        (height ? d->h : d->w) =
            size_pixels(d->su, d->in->resolution, v, height ? d->in->height : d->in->width);
        size_new_text(d);
        return TRUE;
    }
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

int canvas_resolution_dialog(HWND owner, StringId title, const CanvasFormat* format, u8* settings, CanvasFormat* out)
{
    if (canvas_dialogs.resolution) return canvas_dialogs.resolution(owner, title, format, settings, out);
    ResolutionDialog d = {};
    d.in = format;
    d.settings = settings;
    d.out = out;
    d.mode = settings[0] < 5 ? settings[0] : 0;
    d.su = settings[1] <= SIZE_UNIT_PERCENT ? settings[1] : SIZE_UNIT_PIXELS;
    d.ru = settings[2] ? RES_UNIT_CM : RES_UNIT_INCH;
    d.fix_ratio = settings[3] != 0;
    d.fix_pixels = settings[4] != 0;
    d.shown_su = format->size_unit <= SIZE_UNIT_MM ? format->size_unit : SIZE_UNIT_PIXELS;
    d.shown_ru = format->resolution_unit ? RES_UNIT_CM : RES_UNIT_INCH;

    const short width = 292, label = 8, field = 132, unit = 196;
    DialogTemplate t(text_or(title, L"Change Canvas Resolution"), width, 196);
    t.add(L"STATIC", text_or(CvresoTxt_Width, L"Width :"), 0xFFFF, SS_LEFT, label, 10, 120, 10);
    t.add(L"EDIT", L"", ID_WIDTH, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, field, 8, 60, 13);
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
    t.add(L"STATIC", L"", ID_NEW_SIZE, SS_LEFT, label, 156, 276, 10);
    add_buttons(&t, width, 174);
    const INT_PTR r = dlgtemplate_run(owner, t, resolution_proc, (LPARAM)&d);
    return r == 1 ? 1 : 2;
}

int canvas_size_dialog(HWND owner, StringId title, const CanvasFormat* format, u8* settings, i32 result[4])
{
    if (canvas_dialogs.size) return canvas_dialogs.size(owner, title, format, settings, result);
    SizeDialog d = {};
    d.in = format;
    d.settings = settings;
    d.result = result;
    d.su = settings[1] <= SIZE_UNIT_PERCENT ? settings[1] : SIZE_UNIT_PIXELS;
    d.column = settings[3] <= 2 ? settings[3] : 1;
    d.row = settings[4] <= 2 ? settings[4] : 1;

    const short width = 240, label = 8, field = 70;
    DialogTemplate t(text_or(title, L"Change Canvas Size"), width, 150);
    t.add(L"STATIC", text_or(CvsizeTxt_Width, L"Width :"), 0xFFFF, SS_LEFT, label, 10, 60, 10);
    t.add(L"EDIT", L"", ID_WIDTH, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, field, 8, 60, 13);
    t.add(L"COMBOBOX", L"", ID_SIZE_UNIT, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 136, 8, 80, 90);
    t.add(L"STATIC", text_or(CvsizeTxt_Height, L"Height :"), 0xFFFF, SS_LEFT, label, 28, 60, 10);
    t.add(L"EDIT", L"", ID_HEIGHT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, field, 26, 60, 13);
    t.add(L"STATIC", text_or(CvsizeTxt_Anchor, L"Anchor :"), 0xFFFF, SS_LEFT, label, 48, 60, 10);
    // The anchor: a cell per place, numbered row by row; the chosen cell
    // keeps the old picture's corner, side or centre where it is.
    for (WORD i = 0; i < 9; i++)
        t.add(L"BUTTON", L"", (WORD)(ID_ANCHOR_FIRST + i),
              BS_AUTORADIOBUTTON | BS_PUSHLIKE | (i == 0 ? WS_GROUP | WS_TABSTOP : 0), (short)(field + (i % 3) * 18),
              (short)(46 + (i / 3) * 18), 16, 16);
    t.add(L"STATIC", L"", ID_NEW_SIZE, SS_LEFT, label, 108, 224, 10);
    add_buttons(&t, width, 128);
    const INT_PTR r = dlgtemplate_run(owner, t, size_proc, (LPARAM)&d);
    return r == 1 ? 1 : 2;
}
