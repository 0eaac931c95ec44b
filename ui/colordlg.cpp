// The colour dialog of one 0xAARRGGBB colour: the hexadecimal code, red,
// green and blue (and opacity when the colour has one) kept equal as any
// of them is typed, and a preview of the new colour beside the colour at
// opening.
#include "ui/canvasdialogs.h"

#include "ui/dlgtemplate.h"

#include <cwchar>

namespace {

enum : StringId { Color_Hex = 0x20351, Color_A = 0x20352, Color_R = 0x20353, Color_G = 0x20354, Color_B = 0x20355 };

enum : WORD { ID_CODE = 101, ID_PREVIEW, ID_OPACITY, ID_RED, ID_GREEN, ID_BLUE };

struct ColourDialog {
    u32 colour, at_opening;
    bool opacity;
    bool quiet;
    HWND dialog;
};

// The byte of a channel edit (opacity 24, red 16, green 8, blue 0).
u32 shift_of(WORD id) { return id == ID_OPACITY ? 24 : id == ID_RED ? 16 : id == ID_GREEN ? 8 : 0; }

void set_text(ColourDialog* d, WORD id, const wchar_t* s)
{
    d->quiet = true;
    SetDlgItemTextW(d->dialog, id, s);
    d->quiet = false;
}

void show_code(ColourDialog* d)
{
    wchar_t s[16];
    if (d->opacity) swprintf(s, 16, L"%08X", d->colour);
    else swprintf(s, 16, L"%06X", d->colour & 0xFFFFFF);
    set_text(d, ID_CODE, s);
}

void show_channels(ColourDialog* d)
{
    for (WORD id = d->opacity ? ID_OPACITY : ID_RED; id <= ID_BLUE; id++) {
        wchar_t s[8];
        swprintf(s, 8, L"%u", (d->colour >> shift_of(id)) & 0xFF);
        set_text(d, id, s);
    }
}

void redraw_preview(ColourDialog* d) { InvalidateRect(GetDlgItem(d->dialog, ID_PREVIEW), nullptr, FALSE); }

// Left half the colour being edited, right half the colour at opening.
void draw_preview(const ColourDialog* d, const DRAWITEMSTRUCT* item)
{
    RECT r = item->rcItem;
    const i32 middle = (r.left + r.right) / 2;
    const u32 colours[2] = {d->colour, d->at_opening};
    for (int half = 0; half < 2; half++) {
        RECT part = r;
        if (half == 0) part.right = middle;
        else part.left = middle;
        const u32 c = colours[half];
        HBRUSH b = CreateSolidBrush(RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
        FillRect(item->hDC, &part, b);
        DeleteObject(b);
    }
}

void typed_code(ColourDialog* d)
{
    wchar_t s[32];
    GetDlgItemTextW(d->dialog, ID_CODE, s, 32);
    const u32 v = (u32)wcstoul(s, nullptr, 16);
    if (d->opacity && wcslen(s) > 6) {
        // Eight digits as shown with an opacity: the opacity comes first.
        d->colour = v;
    } else {
        // Red, green and blue: a larger number is white; the opacity stays.
        d->colour = (d->colour & 0xFF000000u) | (v >= 0xFFFFFF ? 0xFFFFFF : v);
    }
    show_channels(d);
}

void typed_channel(ColourDialog* d, WORD id)
{
    wchar_t s[16];
    GetDlgItemTextW(d->dialog, id, s, 16);
    long v = wcstol(s, nullptr, 10);
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    const u32 shift = shift_of(id);
    d->colour = (d->colour & ~(0xFFu << shift)) | (u32)v << shift;
    show_code(d);
}

INT_PTR CALLBACK colour_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* d = reinterpret_cast<ColourDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        d = reinterpret_cast<ColourDialog*>(lp);
        d->dialog = dialog;
        SendDlgItemMessageW(dialog, ID_CODE, EM_LIMITTEXT, 8, 0);
        show_code(d);
        show_channels(d);
        return TRUE; // the focus starts in the code edit
    case WM_DRAWITEM:
        if (d && wp == ID_PREVIEW) {
            draw_preview(d, reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND: {
        if (!d) return FALSE;
        const WORD id = LOWORD(wp);
        if (id == IDOK || id == IDCANCEL) {
            EndDialog(dialog, id == IDOK ? 1 : 2);
            return TRUE;
        }
        if (HIWORD(wp) != EN_CHANGE || d->quiet) return FALSE;
        if (id == ID_CODE) typed_code(d);
        else if (id >= ID_OPACITY && id <= ID_BLUE) typed_channel(d, id);
        else return FALSE;
        redraw_preview(d);
        return TRUE;
    }
    }
    return FALSE;
}

} // namespace

int color_dialog_open_rgb(HWND owner, StringId title, u32 flags, u32* colour)
{
    if (canvas_dialogs.colour) return canvas_dialogs.colour(owner, title, flags, colour);
    ColourDialog d = {};
    d.opacity = (flags & COLOR_DIALOG_OPACITY) != 0;
    d.colour = d.opacity ? *colour : *colour | 0xFF000000u;
    d.at_opening = d.colour;

    const short width = 180, label = 8, field = 70;
    short y = 8;
    DialogTemplate t(text_or(title, L"Color"), width, d.opacity ? 158 : 140);
    t.add(L"STATIC", text_or(Color_Hex, L"# :"), 0xFFFF, SS_LEFT, label, (short)(y + 2), 60, 10);
    t.add(L"EDIT", L"", ID_CODE, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_UPPERCASE, field, y, 50, 13);
    y += 18;
    t.add(L"STATIC", L"", ID_PREVIEW, SS_OWNERDRAW, label, y, (short)(width - 16), 26);
    y += 32;
    static const struct {
        WORD id;
        StringId text;
        const wchar_t* english;
    } rows[] = {{ID_OPACITY, Color_A, L"Opacity :"},
                {ID_RED, Color_R, L"Red :"},
                {ID_GREEN, Color_G, L"Green :"},
                {ID_BLUE, Color_B, L"Blue :"}};
    for (const auto& row : rows) {
        if (row.id == ID_OPACITY && !d.opacity) continue;
        t.add(L"STATIC", text_or(row.text, row.english), 0xFFFF, SS_LEFT, label, (short)(y + 2), 60, 10);
        t.add(L"EDIT", L"", row.id, WS_BORDER | WS_TABSTOP | ES_NUMBER, field, y, 40, 13);
        y += 18;
    }
    y += 4;
    t.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, (short)(width - 116), y, 52, 14);
    t.add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, (short)(width - 60), y, 52, 14);
    const INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.get(), owner, colour_proc, (LPARAM)&d);
    if (r != 1) return 2;
    *colour = d.colour;
    return 1;
}
