// The New Canvas dialog as a plain form: one labelled edit box per value (a
// check box for a choice of two), built from a field list, read back on OK.
// Values that do not read as numbers keep what the caller gave.
#include "ui/canvasdialogs.h"

#include "foundation/err.h"
#include "foundation/wsb.h"
#include "toolkit/dlgtemplate.h"
#include "ui/resolution.h"

#include <cwchar>

CanvasDialogs canvas_dialogs;

namespace {

enum : WORD { ID_FIELD_FIRST = 200 };
enum : StringId { Errdsc_CanvasNew = 0x20066, Error_FnamIsEmpty = 0x203A7 };

struct FormField {
    const wchar_t* label;
    double* number;      // a number field, or
    wchar_t* text;       // a text field of text_size units
    u32 text_size;
    bool integer;
    bool* check; // or a check box, the label its text
};

struct Form {
    FormField* fields;
    u32 count;
    // After OK has read the fields: true to end the dialog; false keeps it
    // open (it told the user why).
    bool (*accept)(HWND dialog, void* data);
    void* data;
};

void show_number(HWND dialog, WORD id, double v, bool integer)
{
    wchar_t s[64];
    if (integer) swprintf(s, 64, L"%.0f", v);
    else swprintf(s, 64, L"%g", v);
    SetDlgItemTextW(dialog, id, s);
}

INT_PTR CALLBACK form_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* f = reinterpret_cast<Form*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        f = reinterpret_cast<Form*>(lp);
        for (u32 i = 0; i < f->count; i++) {
            const FormField& x = f->fields[i];
            if (x.check) CheckDlgButton(dialog, ID_FIELD_FIRST + i, *x.check ? BST_CHECKED : BST_UNCHECKED);
            else if (x.number) show_number(dialog, (WORD)(ID_FIELD_FIRST + i), *x.number, x.integer);
            else SetDlgItemTextW(dialog, (WORD)(ID_FIELD_FIRST + i), x.text);
        }
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
            for (u32 i = 0; i < f->count; i++) {
                const FormField& x = f->fields[i];
                if (x.check) {
                    *x.check = IsDlgButtonChecked(dialog, ID_FIELD_FIRST + i) == BST_CHECKED;
                    continue;
                }
                wchar_t s[CANVAS_PATH_MAX];
                GetDlgItemTextW(dialog, (WORD)(ID_FIELD_FIRST + i), s, CANVAS_PATH_MAX);
                if (x.text) {
                    wsb_copy(x.text, x.text_size, s);
                    continue;
                }
                wchar_t* end = nullptr;
                const double v = wcstod(s, &end);
                if (end != s && v == v) *x.number = x.integer ? (double)(i64)v : v;
            }
            if (f->accept && !f->accept(dialog, f->data)) return TRUE;
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

int form_run(HWND owner, const wchar_t* title, FormField* fields, u32 count, bool (*accept)(HWND, void*) = nullptr,
             void* data = nullptr)
{
    const short row = 18, height = (short)(16 + row * count + 24);
    DialogTemplate t(title, 200, height);
    for (u32 i = 0; i < count; i++) {
        const short y = (short)(8 + row * i);
        if (fields[i].check) {
            t.add(L"BUTTON", fields[i].label, (WORD)(ID_FIELD_FIRST + i), BS_AUTOCHECKBOX | WS_TABSTOP, 100, y, 92, 13);
            continue;
        }
        t.add(L"STATIC", fields[i].label, 0xFFFF, SS_LEFT, 8, (short)(y + 2), 90, 10);
        t.add(L"EDIT", L"", (WORD)(ID_FIELD_FIRST + i), WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 100, y, 92, 13);
    }
    const short y = (short)(height - 22);
    t.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 88, y, 50, 14);
    t.add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 142, y, 50, 14);
    Form form = {fields, count, accept, data};
    const INT_PTR r = dlgtemplate_run(owner, t, form_proc, (LPARAM)&form);
    return r == 1 ? 1 : 0;
}

i32 clamp_size(double v) { return v < 0 ? 0 : v > CANVAS_SIZE_MAX ? CANVAS_SIZE_MAX : (i32)v; }

// The values of the New Canvas form as OK read them.
struct NewCanvasValues {
    const wchar_t* name;
    const double *width, *height, *ppi;
};

// Every rule the values break, in one box under "Cannot create the new
// canvas."; the form stays open so that the user can mend them. (A width
// of 0 went on to the canvas, which failed as "Insufficient memory.")
bool new_canvas_accept(HWND dialog, void* data)
{
    const auto* v = static_cast<const NewCanvasValues*>(data);
    std::wstring errors;
    if (!v->name[0]) errors = std::wstring(L"- ") + text_or(Error_FnamIsEmpty, L"Filename is not inputted.");
    canvas_size_errors(*v->width, *v->height, L"- ", &errors);
    const double ppi = *v->ppi;
    canvas_resolution_errors(ppi >= 1 ? res_to_fixed(RES_UNIT_INCH, ppi > 1e6 ? 1e6 : ppi) : 0, RES_UNIT_INCH,
                             ppi == ppi ? ppi : 0, L"- ", &errors);
    if (errors.empty()) return true;
    const std::wstring text =
        std::wstring(text_or(Errdsc_CanvasNew, L"Cannot create the new canvas.")) + L"\n" + errors;
    wchar_t title[128] = L"";
    GetWindowTextW(dialog, title, 128);
    err_message_box(dialog, text.c_str(), title, MB_OK | MB_ICONHAND);
    return false;
}

} // namespace

int new_canvas_dialog(HWND owner, CanvasCreateParams* s)
{
    if (canvas_dialogs.new_canvas) return canvas_dialogs.new_canvas(owner, s);
    double w = s->format.width, h = s->format.height;
    double ppi = res_from_fixed(RES_UNIT_INCH, s->format.resolution);
    bool grey = s->format.color_mode != 0;
    FormField f[] = {
        {L"Name:", nullptr, s->path, CANVAS_PATH_MAX, false, nullptr},
        {L"Width (pixels):", &w, nullptr, 0, true, nullptr},
        {L"Height (pixels):", &h, nullptr, 0, true, nullptr},
        {L"Resolution (ppi):", &ppi, nullptr, 0, false, nullptr},
        {L"Grayscale", nullptr, nullptr, 0, false, &grey},
    };
    NewCanvasValues values = {s->path, &w, &h, &ppi};
    if (!form_run(owner, L"New Canvas", f, NEV_COUNTOF(f), new_canvas_accept, &values)) return 0;
    s->format.width = clamp_size(w);
    s->format.height = clamp_size(h);
    s->format.size_unit = SIZE_UNIT_PIXELS;
    s->format.resolution_unit = RES_UNIT_INCH;
    s->format.resolution = res_to_fixed(RES_UNIT_INCH, ppi);
    s->format.color_mode = grey ? 1 : 0;
    return 1;
}
