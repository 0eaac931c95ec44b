// The colour dialog of one 0xAARRGGBB colour: the hexadecimal code, red,
// green and blue (and opacity when the colour has one), and hue,
// saturation and value (lightness in HSL) of the colour panel's model, all
// kept equal as any of them is typed, and a preview of the new colour
// beside the colour at opening.
#include "ui/canvasdialogs.h"

#include "raster/colour_model.h"
#include "toolkit/dlgtemplate.h"
#include "ui/panels.h"

#include <cmath>
#include <cwchar>

namespace {

enum : StringId { Color_Hex = 0x20351, Color_A = 0x20352, Color_R = 0x20353, Color_G = 0x20354, Color_B = 0x20355 };

enum : WORD { ID_CODE = 101, ID_PREVIEW, ID_OPACITY, ID_RED, ID_GREEN, ID_BLUE, ID_HUE, ID_SATURATION, ID_VALUE };

struct ColourDialog {
    u32 colour, at_opening;
    bool opacity;
    bool quiet;
    HWND dialog;
    // The model's view: kept apart from the bytes so that a hue typed at no
    // saturation is not lost.
    const ColourModelPair* model;
    bool fine; // hue in 1536 steps, the others in 256
    float value, saturation, hue;
};

i32 hue_steps(const ColourDialog* d) { return d->fine ? 1536 : 360; }
i32 scale_of(const ColourDialog* d) { return d->fine ? 255 : 100; }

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

void model_from_colour(ColourDialog* d)
{
    FloatColour c = {{(d->colour & 0xFF) / 255.0f, ((d->colour >> 8) & 0xFF) / 255.0f,
                      ((d->colour >> 16) & 0xFF) / 255.0f, (d->colour >> 24) / 255.0f}};
    d->model->from_rgb(&c, &c);
    d->value = c.c[fcol_value];
    d->saturation = c.c[fcol_saturation];
    d->hue = c.c[fcol_hue];
}

u32 byte_of(float x) { return (u32)std::lrint((x < 0 ? 0 : x > 1 ? 1 : x) * 255.0); }

void colour_from_model(ColourDialog* d)
{
    FloatColour c = {{d->value, d->saturation, d->hue, 1.0f}};
    d->model->to_rgb(&c, &c);
    d->colour = (d->colour & 0xFF000000u) | byte_of(c.c[fcol_red]) << 16 | byte_of(c.c[fcol_green]) << 8 |
                byte_of(c.c[fcol_blue]);
}

void show_model(ColourDialog* d)
{
    wchar_t s[16];
    const i32 steps = hue_steps(d);
    i32 hue = (i32)std::lrint(steps * d->hue / 6.0);
    if (hue >= steps) hue = 0; // a full turn is red again
    if (d->fine) swprintf(s, 16, L"%d:%03d", hue >> 8, hue & 255);
    else swprintf(s, 16, L"%d", hue);
    set_text(d, ID_HUE, s);
    swprintf(s, 16, L"%d", (int)std::lrint(scale_of(d) * d->saturation));
    set_text(d, ID_SATURATION, s);
    swprintf(s, 16, L"%d", (int)std::lrint(scale_of(d) * d->value));
    set_text(d, ID_VALUE, s);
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
    model_from_colour(d);
    show_model(d);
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
    model_from_colour(d);
    show_model(d);
}

// Hue as "%d:%d" in fine steps (the parts limited to 0..5 and 0..255), else
// a number; then limited to the steps. The others limited to the scale.
void typed_model(ColourDialog* d, WORD id)
{
    wchar_t s[32];
    GetDlgItemTextW(d->dialog, id, s, 32);
    if (id == ID_HUE) {
        const i32 steps = hue_steps(d);
        long v;
        if (d->fine) {
            wchar_t* rest = nullptr;
            long high = wcstol(s, &rest, 10), low = 0;
            if (rest && *rest == L':') low = wcstol(rest + 1, nullptr, 10);
            high = high < 0 ? 0 : high > 5 ? 5 : high;
            low = low < 0 ? 0 : low > 255 ? 255 : low;
            v = high * 256 + low;
        } else {
            v = wcstol(s, nullptr, 10);
        }
        v = v < 0 ? 0 : v > steps - 1 ? steps - 1 : v;
        d->hue = (float)(v * 6.0 / steps);
    } else {
        long v = wcstol(s, nullptr, 10);
        v = v < 0 ? 0 : v > scale_of(d) ? scale_of(d) : v;
        (id == ID_SATURATION ? d->saturation : d->value) = (float)v / (float)scale_of(d);
    }
    colour_from_model(d);
    show_channels(d);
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
        model_from_colour(d);
        show_model(d);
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
        else if (id >= ID_HUE && id <= ID_VALUE) typed_model(d, id);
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
    d.model = colour_model_pair((int)colour_model_current());
    d.fine = colour_fine_steps();

    const short width = 180, label = 8, field = 70;
    short y = 8;
    DialogTemplate t(text_or(title, L"Color"), width, d.opacity ? 212 : 194);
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
    // Value and lightness share their label.
    static const struct {
        WORD id;
        const wchar_t* english;
    } model_rows[] = {{ID_HUE, L"Hue :"}, {ID_SATURATION, L"Saturation :"}, {ID_VALUE, L"Luminance :"}};
    for (const auto& row : model_rows) {
        t.add(L"STATIC", row.english, 0xFFFF, SS_LEFT, label, (short)(y + 2), 60, 10);
        // The fine hue is typed as two numbers with a colon.
        t.add(L"EDIT", L"", row.id, WS_BORDER | WS_TABSTOP | (row.id == ID_HUE && d.fine ? 0 : ES_NUMBER), field, y,
              40, 13);
        y += 18;
    }
    y += 4;
    t.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, (short)(width - 116), y, 52, 14);
    t.add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, (short)(width - 60), y, 52, 14);
    const INT_PTR r = dlgtemplate_run(owner, t, colour_proc, (LPARAM)&d);
    if (r != 1) return 2;
    *colour = d.colour;
    return 1;
}
