// The Layer Property form: a labelled edit per value of the layer's type.
// Lengths show in pixels (the units the grid keeps are carried through).
#include "ui/layerprop.h"

#include "document/layer.h"
#include "history/layerprops.h"
#include "toolkit/dlgtemplate.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// The edit for fields[i] has the id ID_FIELD_FIRST + i. The longest list, the paper grid's ten
// fields, takes 110 to 119, so it stays clear of the check box at 150.
enum : WORD { ID_NAME = 100, ID_FIELD_FIRST = 110, ID_LINE_SYMMETRY = 150 };

// One row of the form, bound straight to a member of the record. Exactly one of real and whole is
// set, and the code tests real first to tell which.
struct Field {
    const wchar_t* label;
    double* real;
    i32* whole;
    i32 low, high; // whole numbers: clamped (0, 0: as typed)
};

// What form_proc works on. It sits on layer_property_form's stack and is reached by pointer, so it
// has to outlive the dialog.
struct Form {
    LayerPropertyRecord* record;
    std::vector<Field> fields;
};

void show(HWND dialog, WORD id, const Field& f)
{
    wchar_t s[64];
    // %g drops trailing zeros, so 10.0 shows as 10.
    if (f.real) swprintf(s, 64, L"%g", *f.real);
    else swprintf(s, 64, L"%d", *f.whole);
    SetDlgItemTextW(dialog, id, s);
}

// Fills the controls from the record on WM_INITDIALOG and writes them back on OK. The Form pointer
// arrives in lp and is kept in DWLP_USER; messages that come before that find null there and are
// left to the dialog manager.
INT_PTR CALLBACK form_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* f = reinterpret_cast<Form*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        f = reinterpret_cast<Form*>(lp);
        // 255 characters and the terminator fill the record's 256.
        SendDlgItemMessageW(dialog, ID_NAME, EM_LIMITTEXT, 255, 0);
        SetDlgItemTextW(dialog, ID_NAME, f->record->name);
        for (size_t i = 0; i < f->fields.size(); i++) show(dialog, (WORD)(ID_FIELD_FIRST + i), f->fields[i]);
        CheckDlgButton(dialog, ID_LINE_SYMMETRY, f->record->line_symmetry ? BST_CHECKED : BST_UNCHECKED);
        return TRUE; // the name gets the focus
    }
    if (message != WM_COMMAND || !f) return FALSE;
    // Escape and the close box arrive as IDCANCEL too. Nothing has been written to the record by
    // then, so it needs no undoing.
    if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dialog, 2);
        return TRUE;
    }
    if (LOWORD(wp) != IDOK) return FALSE;
    LayerPropertyRecord& r = *f->record;
    // The fields point into the record, so the loop below overwrites the old values. This copy is
    // what the change flags are worked out against.
    const LayerPropertyRecord read = r;
    GetDlgItemTextW(dialog, ID_NAME, r.name, 256);
    // Text that is not a number reads as 0; counts are then clamped.
    for (size_t i = 0; i < f->fields.size(); i++) {
        const Field& x = f->fields[i];
        wchar_t s[64];
        GetDlgItemTextW(dialog, (WORD)(ID_FIELD_FIRST + i), s, 64);
        if (x.real) {
            *x.real = wcstod(s, nullptr);
        } else {
            long long v = wcstoll(s, nullptr, 10);
            // The clamp is done on the wide value, before it is narrowed. With 1 to 100, "150"
            // gives 100 and "abc" reads as 0 and gives 1. Equal bounds switch it off.
            if (x.low < x.high) v = v < x.low ? x.low : v > x.high ? x.high : v;
            *x.whole = (i32)v;
        }
    }
    r.line_symmetry = IsDlgButtonChecked(dialog, ID_LINE_SYMMETRY) == BST_CHECKED;
    // The flags start from nothing on each OK. An OK that changed nothing leaves 0 here and still
    // ends with 1.
    r.changes = 0;
    if (wcscmp(r.name, read.name)) r.changes |= LAYER_PROP_NAME;
    if (r.type == (i32)LAYER_TYPE_NGRD &&
        (memcmp(r.margins, read.margins, sizeof r.margins) || memcmp(r.intervals, read.intervals, sizeof r.intervals) ||
         memcmp(r.bold, read.bold, sizeof r.bold) || memcmp(r.extra_bold, read.extra_bold, sizeof r.extra_bold)))
        r.changes |= LAYER_PROP_PAPER_GRID;
    if (r.type == (i32)LAYER_TYPE_GRID && memcmp(r.divisions, read.divisions, sizeof r.divisions))
        r.changes |= LAYER_PROP_PERSPECTIVE_GRID;
    if (r.type == (i32)LAYER_TYPE_SYMM &&
        (r.symmetry_divisions != read.symmetry_divisions || r.line_symmetry != read.line_symmetry))
        r.changes |= LAYER_PROP_SYMMETRY;
    EndDialog(dialog, 1);
    return TRUE;
}

} // namespace

// Picks the fields by layer type, lays out one row for each and runs the dialog. A type with no
// branch below gets the name row alone.
int layer_property_form(HWND owner, const wchar_t* title, LayerPropertyRecord* record)
{
    Form form = {record, {}};
    LayerPropertyRecord& r = *record;
    auto real = [&](const wchar_t* label, double* v) { form.fields.push_back({label, v, nullptr, 0, 0}); };
    auto whole = [&](const wchar_t* label, i32* v, i32 low, i32 high) {
        form.fields.push_back({label, nullptr, v, low, high});
    };
    if (r.type == (i32)LAYER_TYPE_NGRD) {
        real(L"H-Intervals of Grid Lines:", &r.intervals[0]);
        real(L"V-Intervals of Grid Lines:", &r.intervals[1]);
        whole(L"H-Intervals of Bold Lines : Every (Grid Lines)", &r.bold[0], 0, 0);
        whole(L"V-Intervals of Bold Lines : Every (Grid Lines)", &r.bold[1], 0, 0);
        whole(L"H-Intervals of Extra Bold Lines : Every (Bold Lines)", &r.extra_bold[0], 0, 0);
        whole(L"V-Intervals of Extra Bold Lines : Every (Bold Lines)", &r.extra_bold[1], 0, 0);
        // The rows run top, left, right, bottom while the array holds left, top, right, bottom,
        // hence the index order 1, 0, 2, 3.
        real(L"Top Margin :", &r.margins[1]);
        real(L"Left Margin :", &r.margins[0]);
        real(L"Right Margin :", &r.margins[2]);
        real(L"Bottom Margin :", &r.margins[3]);
    } else if (r.type == (i32)LAYER_TYPE_GRID) {
        whole(L"Division for G-Axis : (Maximum 100)", &r.divisions[0], 1, 100);
        whole(L"Division for B-Axis : (Maximum 100)", &r.divisions[1], 1, 100);
        // With two vanishing points or fewer there is no third row, so divisions[2] keeps its
        // value and compares equal on OK.
        if (r.vanishing_points > 2) whole(L"Division for R-Axis : (Maximum 100)", &r.divisions[2], 1, 100);
    } else if (r.type == (i32)LAYER_TYPE_SYMM) {
        whole(L"Division : (Maximum 20)", &r.symmetry_divisions, 1, 20);
    }
    const short row = 16, width = 300;
    short y = 8;
    // The name, the fields and, for the symmetric ruler, the check box. That ruler has 3 rows, so
    // the height is 8 + 48 + 30 = 86; its buttons start at 62 and end at 76.
    const short rows = (short)(1 + form.fields.size() + (r.type == (i32)LAYER_TYPE_SYMM ? 1 : 0));
    DialogTemplate t(title, width, (short)(8 + rows * row + 30));
    t.add(L"STATIC", L"Layer Name :", 0xFFFF, SS_LEFT, 8, (short)(y + 2), 80, 10);
    // The first control with WS_TABSTOP, which is why it takes the focus when the dialog opens.
    t.add(L"EDIT", L"", ID_NAME, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 96, y, 196, 13);
    y += row;
    for (size_t i = 0; i < form.fields.size(); i++, y += row) {
        t.add(L"STATIC", form.fields[i].label, 0xFFFF, SS_LEFT, 8, (short)(y + 2), 200, 10);
        t.add(L"EDIT", L"", (WORD)(ID_FIELD_FIRST + i), WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 212, y, 80, 13);
    }
    if (r.type == (i32)LAYER_TYPE_SYMM) {
        t.add(L"BUTTON", L"Line Symmetry :", ID_LINE_SYMMETRY, BS_AUTOCHECKBOX | BS_LEFTTEXT | WS_TABSTOP, 8, y, 120,
              12);
        y += row;
    }
    y += 6;
    t.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, (short)(width - 116), y, 52, 14);
    t.add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, (short)(width - 60), y, 52, 14);
    const INT_PTR res = dlgtemplate_run(owner, t, form_proc, (LPARAM)&form);
    // Any result but OK's 1, a dialog that failed to open included, counts as Cancel.
    return res == 1 ? 1 : 2;
}
