/*
 * Runs the modal dialogs that name an asset and, for the kinds made from the canvas, settle how it
 * is made. defaults fills a CreateState from the list's remembered choices, the current item and
 * the canvas, and create_template lays out the controls its type needs. create_proc then changes
 * one choice at a time and has controls_update derive the rest. asset_create_rules decides which
 * options are open; finish tests them again before it completes the MaterialRequest and ends with
 * 1. The rename and plain name dialogs share name_proc and return their text through the caller's
 * buffer.
 */
#include "app/assetdlg.h"

#include "app/app.h"
#include "app/assetops.h"
#include "app/matlists.h"
#include "app/uitext.h"
#include "brush/asset.h"
#include "document/canvas.h"
#include "fileio/material.h"
#include "foundation/err.h"
#include "foundation/filepath.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "toolkit/dlgtemplate.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Control ids: the low words of the dialog's identifiers.
enum : WORD {
    // Radio ids run without gaps inside a group, since a choice is computed as the id minus the
    // group's first id plus 1: 2002 gives 2002 - 2000 + 1, interpretation 3. The loops that set
    // the marks rely on the same order.
    ID_FORM_FIRST = 1996,   // blot map, bristle, scatter
    ID_INTERP_FIRST = 2000, // interpretations 1 .. 4
    ID_MODE_FIRST = 2005,   // New, Replace, Add as Multiple Shapes
    ID_NAME = 2009,
    ID_PREVIEW = 1994,      // what Create takes of the canvas
    ID_PREFIX = 2011,
    ID_CREATE_SELECT = 6,
};

// The caret is legal in a Windows file name but refused here too, because it marks multiple-shape
// images (see defaults).
const wchar_t k_denied[] = L"\"*/:<>?\\|^";

const wchar_t* text(const wchar_t* key, const wchar_t* english)
{
    return ui_text_find_key(key) ? ui_text(key) : english;
}

// ---- the name edit: refused characters are dropped with the message ----

LRESULT CALLBACK name_edit_proc(HWND edit, UINT message, WPARAM wp, LPARAM lp)
{
    // The edit's former procedure lies in its user data. Returning 0 for a refused WM_CHAR keeps
    // the character from reaching that procedure, so the text never changes.
    auto old = (WNDPROC)GetWindowLongPtrW(edit, GWLP_USERDATA);
    if (message == WM_CHAR && asset_name_char_denied((wchar_t)wp)) {
        err_message_box(GetParent(edit), asset_name_denied_message(), proc_env.app_title, MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    return CallWindowProcW(old, edit, message, wp, lp);
}

void name_edit_hook(HWND edit)
{
    // The former procedure is stored before the new one is installed, because name_edit_proc reads
    // it on its first message. Hook an edit once: a second call would store name_edit_proc as its
    // own predecessor and the forwarding would never end.
    SetWindowLongPtrW(edit, GWLP_USERDATA, GetWindowLongPtrW(edit, GWLP_WNDPROC));
    SetWindowLongPtrW(edit, GWLP_WNDPROC, (LONG_PTR)name_edit_proc);
}

// A paste can still bring them: they are taken out again, with the message.
void name_edit_strip(HWND dialog)
{
    // Copies the permitted characters and compares lengths: "a:b*" keeps "ab", 2 against 4, so the
    // text is written back. That write raises EN_CHANGE and enters this function again, which then
    // finds nothing to remove and returns before a second message.
    wchar_t name[256];
    GetDlgItemTextW(dialog, ID_NAME, name, 256);
    wchar_t kept[256];
    u32 n = 0;
    for (const wchar_t* c = name; *c; c++)
        if (!asset_name_char_denied(*c)) kept[n++] = *c;
    kept[n] = 0;
    if (n == wcslen(name)) return;
    SetDlgItemTextW(dialog, ID_NAME, kept);
    err_message_box(dialog, asset_name_denied_message(), proc_env.app_title, MB_OK | MB_ICONEXCLAMATION);
}

void prefix_list_fill(HWND dialog, const AssetList* list, u32 form)
{
    wchar_t name[256];
    GetDlgItemTextW(dialog, ID_NAME, name, 256);
    HWND lb = GetDlgItem(dialog, ID_PREFIX);
    // Redrawing is off while the list is refilled, since this runs on every change of the name and
    // would flicker; the list is repainted once at the end.
    SendMessageW(lb, WM_SETREDRAW, FALSE, 0);
    SendMessageW(lb, LB_RESETCONTENT, 0, 0);
    asset_names_with_prefix(list, form, name, [&](AssetItem* it) { SendMessageW(lb, LB_ADDSTRING, 0, (LPARAM)it->name); });
    SendMessageW(lb, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(lb, nullptr, TRUE);
}

// A double click on a prefix match takes it as the name, unless the chosen
// form keeps the name fixed (read-only).
void prefix_list_take(HWND dialog)
{
    HWND lb = GetDlgItem(dialog, ID_PREFIX);
    const LRESULT at = SendMessageW(lb, LB_GETCURSEL, 0, 0);
    // LB_GETCURSEL gives a negative value without a selection. The length excludes the terminator,
    // so 255 characters are the most the buffer below can take.
    if (at < 0 || SendMessageW(lb, LB_GETTEXTLEN, at, 0) >= 256) return;
    if (GetWindowLongW(GetDlgItem(dialog, ID_NAME), GWL_STYLE) & ES_READONLY) return;
    wchar_t name[256];
    SendMessageW(lb, LB_GETTEXT, at, (LPARAM)name);
    SetDlgItemTextW(dialog, ID_NAME, name);
}

// The asset of the form with exactly that name, ignoring case.
AssetItem* asset_named(const AssetList* list, u32 form, const wchar_t* name)
{
    // The full name serves as the prefix, and the whole-name comparison then drops longer matches:
    // looking for "Paper1" must not return "Paper10". Null means that the name is free.
    AssetItem* found = nullptr;
    asset_names_with_prefix(list, form, name, [&](AssetItem* it) {
        if (!found && _wcsicmp(it->name, name) == 0) found = it;
    });
    return found;
}

// ---- Create New ----

struct CreateState {
    // The list, the request and the current item belong to the caller; the state lives on the
    // stack of asset_create_dialog for as long as the modal dialog runs.
    AssetList* list;
    u32 type;
    MaterialRequest* request;
    AssetItem* current;
    u32 current_form;
    // The choices count from 1 like their radio buttons. Form is 0 for swatch sets and scratch
    // pads, and interp and mode stay 0 for types without those groups.
    u32 form, interp, mode;
    bool canvas_name; // the default name is the canvas file's base name
    bool bristle_ok;  // a 63 x 63 canvas: the bristle form can be chosen
    wchar_t canvas_base[256];
    bool typed;       // the name edit holds the artist's text
    bool setting;     // the dialog itself writes the name edit
    // Indexed by the interpretation number itself, so slot 0 matches no button.
    bool interp_on[5];
    bool replace_on, multi_on, complete;
    // The preview's pixels (0x00RRGGBB, the control's client size).
    std::vector<u32> preview;
    i32 preview_w, preview_h;
};

bool has_form_radios(u32 type) { return type == MATLIST_FORMS; }
bool has_interp(u32 type) { return type == MATLIST_FORMS || type == MATLIST_SCATTERS; }
// This test and has_select are ranges, so they depend on the order of the MATLIST_ values; a type
// inserted between the bounds would gain these controls.
bool has_modes(u32 type) { return type >= MATLIST_PAPERS && type <= MATLIST_TEXTURES; }
bool has_multi(u32 type) { return type == MATLIST_FORMS || type == MATLIST_SCATTERS; }
bool has_select(u32 type) { return type >= MATLIST_FORMS && type <= MATLIST_TEXTURES; }
// Brush forms stop at 3: the fourth interpretation, the layer's ARGB image, is offered for
// scatters alone. defaults lowers a remembered 4 to match.
u32 interp_count(u32 type) { return type == MATLIST_SCATTERS ? 4 : type == MATLIST_FORMS ? 3 : 0; }

const wchar_t* stem_of(u32 type, u32 form)
{
    switch (type) {
    case MATLIST_SWATCHES: return text(L"BasNam_Swatches", L"Swatches");
    case MATLIST_SCRATCHPADS: return text(L"BasNam_ScratchPad", L"ScratchPad");
    case MATLIST_PAPERS: return text(L"BasNam_LayerPaper", L"Paper");
    case MATLIST_FORMS:
        return form == ASSET_KIND_BRISTLE ? text(L"BasNam_Bristle", L"Bristle")
               : form == ASSET_KIND_SHAPE ? text(L"BasNam_Brshape", L"Scatter")
                                          : text(L"BasNam_Blotmap", L"Blotmap");
    case MATLIST_SCATTERS: return text(L"BasNam_Scatter", L"Scatter");
    default: return text(L"BasNam_BrushTex", L"Texture");
    }
}

void default_name(const CreateState* s, wchar_t* out, u32 size)
{
    // A canvas name is proposed even when the list already holds it; finish then asks before
    // overwriting. A generated name is chosen among those not yet taken.
    if (s->canvas_name) wsb_copy(out, size, s->canvas_base);
    else asset_name_generate(s->list, s->form, stem_of(s->type, s->form), out, size);
}

// The enabled options, what the current choices allow and whether they make
// a complete request.
void rules(CreateState* s)
{
    // Without a current item the bit depth is passed as 0, which agrees with neither 8 nor 32, so
    // nothing can be added to it.
    AssetCreateChoices c{s->type, s->form, s->interp, s->mode, s->current != nullptr, s->current_form,
                         s->current ? s->current->shape_bits : 0};
    const AssetCreateRules r = asset_create_rules(c);
    for (u32 i = 0; i < 5; i++) s->interp_on[i] = r.interp_on[i];
    s->replace_on = r.replace_on;
    s->multi_on = r.multi_on;
    s->complete = r.complete;
}

// The preview of what Create takes: a checkerboard of 4-pixel cells, and
// over it the canvas as grey at 1:1 (papers, textures, blot maps), the
// bristle's hair points on its disc (the first 64 black, later ones red),
// or a scatter shape's coverage scaled to fit darkening the checkerboard
// (interpretations 1 and 2). Drawn from the canvas in a session.
void preview_update(HWND d, CreateState* s)
{
    HWND pc = GetDlgItem(d, ID_PREVIEW);
    if (!pc) return;
    RECT r;
    GetClientRect(pc, &r);
    const i32 w = r.right, h = r.bottom;
    s->preview_w = w;
    s->preview_h = h;
    // A control without area gives an empty buffer, which ends the update here and which
    // preview_draw paints white. From here on w and h are both positive.
    s->preview.assign((size_t)(w > 0 ? w : 0) * (h > 0 ? h : 0), 0);
    if (s->preview.empty()) return;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) s->preview[(size_t)y * w + x] = ((x >> 2) + (y >> 2)) & 1 ? 0xF3F3F3u : 0xFFFFFFu;
    // Clips to the control, so the discs and lines below may run past its edge without writing
    // outside the buffer.
    auto put = [&](i32 x, i32 y, u32 c) {
        if (x >= 0 && y >= 0 && x < w && y < h) s->preview[(size_t)y * w + x] = c;
    };
    // Form numbers are the kind's own: brush textures' 2 is no bristle.
    const bool bristle = s->type == MATLIST_FORMS && s->form == ASSET_KIND_BRISTLE;
    const bool scatter = (s->type == MATLIST_FORMS && s->form == ASSET_KIND_SHAPE) || s->type == MATLIST_SCATTERS;
    if (bristle) {
        for (u32& p : s->preview) p = 0xFFFFFFu;
        // The margin is four pixels at 96 DPI.
        HDC dc = GetDC(pc);
        const i32 dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
        if (dc) ReleaseDC(pc, dc);
        // For a client area of 220 by 220 pixels at 96 DPI this is 110 - 4 = 106; at 192 DPI the
        // margin doubles and 102 remain.
        const double radius = std::min(w, h) / 2.0 - 4.0 * dpi / 96.0;
        const double cx = w / 2.0, cy = h / 2.0;
        for (i32 y = 0; y < h; y++)
            for (i32 x = 0; x < w; x++) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                if (dx * dx + dy * dy <= radius * radius) put(x, y, 0xE0E0E0u);
            }
        for (i32 i = 0; i < w; i++) put(i, (i32)cy, 0xFFFFFFu);
        for (i32 i = 0; i < h; i++) put((i32)cx, i, 0xFFFFFFu);
        // Static because 4096 pairs of 4-byte numbers take 32 KB, a lot for the stack. Each update
        // overwrites them.
        static i32 points[4096][2];
        u32 count = 0, total = 0;
        material_black_points(points, 4096, &count, &total);
        // Later points first, so that the stored ones stay on top.
        for (u32 k = count; k-- > 0;) {
            // Column and row 31 are the middle of the 63 x 63 canvas and fall on the centre of the
            // disc. Column 62 gives 31 / 32 of the radius, just inside the rim.
            const double px = cx + (points[k][0] - 31) / 32.0 * radius, py = cy + (points[k][1] - 31) / 32.0 * radius;
            // The limit is the 64 that finish asks for, so black points are the hairs Create takes
            // and red ones are left out. Change both numbers together.
            const u32 colour = k < 64 ? 0x000000u : 0xFF0000u;
            for (i32 y = (i32)std::floor(py - 3.5); y <= (i32)std::ceil(py + 3.5); y++)
                for (i32 x = (i32)std::floor(px - 3.5); x <= (i32)std::ceil(px + 3.5); x++) {
                    const double dx = x + 0.5 - px, dy = y + 0.5 - py;
                    if (dx * dx + dy * dy <= 3.5 * 3.5) put(x, y, colour);
                }
        }
    } else {
        if (scatter && (s->interp == 3 || s->interp == 4)) {
            // The current layer's own pixels: its opacity darkens the
            // checkerboard, or its colour is laid over it.
            std::vector<u8> bgra((size_t)w * h * 4), covered((size_t)w * h);
            // On a failure the checkerboard stays as it is and is still shown. Uncovered pixels
            // keep it too.
            if (material_preview_layer(bgra.data(), covered.data(), w, h) == 0)
                for (size_t i = 0; i < covered.size(); i++) {
                    if (!covered[i]) continue;
                    const u32 bg = s->preview[i] & 0xFF, a = bgra[i * 4 + 3];
                    if (s->interp == 3) {
                        // Opacity 128 over a cell of 243 gives 243 * 127 / 255 = 121; the
                        // multiplication then repeats that byte in all three channels. One byte of
                        // the background is enough, as the checkerboard is grey.
                        s->preview[i] = (bg * (255u - a) / 255u) * 0x010101u;
                        continue;
                    }
                    u32 c = 0;
                    // The layer's colour is added without being scaled by its opacity, so it is
                    // treated as premultiplied. The cap at 255 keeps a sum from carrying into the
                    // next channel. Blue comes first in the bytes and lands in the lowest byte of
                    // the pixel.
                    for (u32 k = 0; k < 3; k++)
                        c |= std::min(255u, bgra[i * 4 + k] + bg * (255u - a) / 255u) << (8 * k);
                    s->preview[i] = c;
                }
            InvalidateRect(pc, nullptr, FALSE);
            return;
        }
        std::vector<u8> grey((size_t)w * h), covered((size_t)w * h);
        // Here grey has two meanings: for papers, textures and blot maps it is the brightness to
        // show, for scatter shapes it is the coverage. The last argument asks for interpretation
        // 2's reading and is set for scatter shapes only.
        if (material_preview_grey(grey.data(), covered.data(), w, h, scatter, scatter && s->interp == 2) == 0)
            for (size_t i = 0; i < grey.size(); i++) {
                if (!covered[i]) continue;
                if (!scatter) {
                    s->preview[i] = grey[i] * 0x010101u;
                    continue;
                }
                // The coverage darkens the checkerboard.
                const u32 c = s->preview[i] & 0xFF, v = c * (255u - grey[i]) / 255u;
                // Full coverage, 255, turns the cell black; coverage 0 leaves it unchanged.
                s->preview[i] = v * 0x010101u;
            }
    }
    InvalidateRect(pc, nullptr, FALSE);
}

void preview_draw(const CreateState* s, const DRAWITEMSTRUCT* di)
{
    if (s->preview.empty()) {
        FillRect(di->hDC, &di->rcItem, (HBRUSH)GetStockObject(WHITE_BRUSH));
        return;
    }
    // The pixels are copied 1:1 from the buffer that preview_update sized to the client area, so
    // this must describe that same width and height.
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = s->preview_w;
    bi.bmiHeader.biHeight = -s->preview_h; // top-down rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(di->hDC, di->rcItem.left, di->rcItem.top, (DWORD)s->preview_w, (DWORD)s->preview_h, 0, 0, 0,
                      (UINT)s->preview_h, s->preview.data(), &bi, DIB_RGB_COLORS);
}

void controls_update(HWND d, CreateState* s)
{
    // The rules come first, since the enabling below reads their results. They do not move a
    // choice that has become impossible: its button stays marked but disabled, and complete turns
    // false until another is picked.
    rules(s);
    if (has_form_radios(s->type)) {
        // The bristle button follows the canvas size alone, which defaults tested once at opening.
        // The marks are set by hand because BS_RADIOBUTTON, unlike the automatic style, does not
        // change them on a click.
        EnableWindow(GetDlgItem(d, ID_FORM_FIRST + 1), s->bristle_ok);
        for (u32 i = 0; i < 3; i++) CheckDlgButton(d, ID_FORM_FIRST + i, s->form == i + 1 ? BST_CHECKED : BST_UNCHECKED);
    }
    for (u32 i = 0; i < interp_count(s->type); i++) {
        HWND r = GetDlgItem(d, ID_INTERP_FIRST + i);
        EnableWindow(r, s->interp_on[i + 1]);
        CheckDlgButton(d, ID_INTERP_FIRST + i, s->interp == i + 1 ? BST_CHECKED : BST_UNCHECKED);
    }
    if (has_modes(s->type)) {
        EnableWindow(GetDlgItem(d, ID_MODE_FIRST + 1), s->replace_on);
        if (has_multi(s->type)) EnableWindow(GetDlgItem(d, ID_MODE_FIRST + 2), s->multi_on);
        for (u32 i = 0; i < (has_multi(s->type) ? 3u : 2u); i++)
            CheckDlgButton(d, ID_MODE_FIRST + i, s->mode == i + 1 ? BST_CHECKED : BST_UNCHECKED);
    }
    HWND edit = GetDlgItem(d, ID_NAME);
    // Setting the text sends EN_CHANGE before the call returns; the flag lets create_proc tell
    // this from typing. Without it the dialog's own text would be taken for the artist's and
    // stripped with a message.
    s->setting = true;
    // Replace and Add act on the current item, so its name is shown and locked, and Create &
    // Select is disabled. In the other case a change of any choice writes the default name again,
    // replacing what was typed.
    if (s->current && s->mode != 1 && has_modes(s->type)) {
        SetWindowTextW(edit, s->current->name);
        SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
        if (has_select(s->type)) EnableWindow(GetDlgItem(d, ID_CREATE_SELECT), FALSE);
    } else {
        wchar_t name[256];
        default_name(s, name, 256);
        SetWindowTextW(edit, name);
        SendMessageW(edit, EM_SETREADONLY, FALSE, 0);
        if (has_select(s->type)) EnableWindow(GetDlgItem(d, ID_CREATE_SELECT), s->complete);
    }
    s->setting = false;
    s->typed = false;
    EnableWindow(GetDlgItem(d, IDOK), s->complete);
    // Filled here explicitly, because the EN_CHANGE that would otherwise refill it was held back
    // by the flag.
    prefix_list_fill(d, s->list, s->form);
    preview_update(d, s);
}

// Ends with "Create" (select 0) or "Create & Select" (1) unless a question
// keeps the dialog open.
void finish(HWND d, CreateState* s, u8 select)
{
    // Every return before EndDialog leaves the dialog open with the choices as they stand, so the
    // user can correct the name or answer differently.
    rules(s);
    if (!s->complete) return;
    wchar_t name[256];
    GetDlgItemTextW(d, ID_NAME, name, 256);
    const wchar_t* title = proc_env.app_title;
    // The name becomes a file of the list's folder.
    if (!filepath_is_plain_name(name)) {
        err_message_box(d, asset_name_denied_message(), title, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    MaterialRequest* r = s->request;
    if (s->type == MATLIST_FORMS && s->form == ASSET_KIND_BRISTLE) {
        // The hair points are the canvas's black pixels, the first 64 of
        // them from the bottom row up.
        u32 count = 0, total = 0;
        material_black_points(r->bristle_store, 64, &count, &total);
        if (!count) {
            err_message_box(d, text(L"AsregMsg_NoBristleHairs", L"Cannot create a bristle because there is any hair point."),
                            title, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        r->bristle_points = r->bristle_store;
        r->bristle_count = count;
    }
    u32 mode = s->mode;
    // These types have a single form, so 0 is passed, the value defaults gave them.
    if (!has_modes(s->type)) {
        // Swatch sets and scratch pads are never overwritten: a name in use
        // (in any case) is refused here rather than silently not made.
        if (asset_named(s->list, 0, name)) {
            err_message_box(d, text(L"AsregMsg_NameInUse", L"The asset of specified name is already existing."),
                            title, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
    } else if (mode == 1) {
        // New with a name in use becomes Replace after a yes. The existing spelling is taken over:
        // typing "paper1" when "Paper1" exists writes to "Paper1". Only the local mode changes, so
        // the list still remembers New.
        if (AssetItem* same = asset_named(s->list, s->form, name)) {
            if (err_message_box(d, text(L"AsregMsg_Existing", L"The asset of specified name is already existing. Do you overwrite this asset?"),
                                title, MB_YESNO | MB_ICONQUESTION) != IDYES)
                return;
            mode = 2;
            wsb_copy(name, 256, same->name); // the file keeps its name
        }
    } else if (mode == 2) {
        // The name is locked to the current item in this mode; should the list no longer hold it,
        // there is nothing to replace and the dialog stays open. Mode 3 passes without a question.
        if (!asset_named(s->list, s->form, name)) return;
        if (err_message_box(d, text(L"AsregMsg_Overwrite", L"Do you overwrite the current asset?"), title,
                            MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
    }
    AssetList* l = s->list;
    if (s->type == MATLIST_FORMS) {
        // The remembered choices are slot 0 the mode, slot 1 the form, slot 2 the interpretation;
        // defaults reads them back at the next opening. For brush forms the mode is kept only when
        // the form is the current item's, and the interpretation only for scatter shapes, so a
        // passing choice of another form does not overwrite them.
        l->panel_values[1] = (i32)s->form;
        if (s->form == s->current_form) l->panel_values[0] = (i32)s->mode;
        if (s->form == ASSET_KIND_SHAPE) l->panel_values[2] = (i32)s->interp;
    } else if (s->type == MATLIST_SCATTERS) {
        l->panel_values[2] = (i32)s->interp;
        l->panel_values[0] = (i32)s->mode;
    } else if (has_modes(s->type)) {
        l->panel_values[0] = (i32)s->mode;
    }
    // The local mode goes to the request, so a confirmed New arrives as 2. Types without modes or
    // interpretations pass 0.
    r->kind = s->form;
    r->mode = has_modes(s->type) ? mode : 0;
    r->value = has_interp(s->type) ? s->interp : 0;
    r->select = select;
    wsb_copy(r->name, NEV_COUNTOF(r->name), name);
    EndDialog(d, 1);
}

INT_PTR CALLBACK create_proc(HWND d, UINT message, WPARAM wp, LPARAM lp)
{
    // Null until WM_INITDIALOG has stored the pointer; messages sent earlier find no state, hence
    // the test in WM_DRAWITEM.
    auto* s = (CreateState*)GetWindowLongPtrW(d, DWLP_USER);
    switch (message) {
    case WM_DRAWITEM: {
        auto* di = (const DRAWITEMSTRUCT*)lp;
        if (!s || di->CtlID != ID_PREVIEW) break;
        preview_draw(s, di);
        SetWindowLongPtrW(d, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    case WM_INITDIALOG:
        SetWindowLongPtrW(d, DWLP_USER, lp);
        s = (CreateState*)lp;
        name_edit_hook(GetDlgItem(d, ID_NAME));
        // 255 characters and the terminator fill the 256-element buffers used wherever this edit
        // is read.
        SendDlgItemMessageW(d, ID_NAME, EM_LIMITTEXT, 255, 0);
        controls_update(d, s);
        // The name is what is typed first: it starts selected.
        SetFocus(GetDlgItem(d, ID_NAME));
        SendDlgItemMessageW(d, ID_NAME, EM_SETSEL, 0, -1);
        // FALSE tells the dialog manager that the focus is already set; TRUE would move it to the
        // first control with a tab stop.
        return FALSE;
    case WM_COMMAND: {
        const WORD id = LOWORD(wp), code = HIWORD(wp);
        if (id >= ID_FORM_FIRST && id < ID_FORM_FIRST + 3 && code == BN_CLICKED) {
            s->form = id - ID_FORM_FIRST + 1u;
            if (s->form != ASSET_KIND_BRISTLE && s->interp == 0) s->interp = 3;
            controls_update(d, s);
            return TRUE;
        }
        if (id >= ID_INTERP_FIRST && id < ID_INTERP_FIRST + 4 && code == BN_CLICKED) {
            s->interp = id - ID_INTERP_FIRST + 1u;
            controls_update(d, s);
            return TRUE;
        }
        if (id >= ID_MODE_FIRST && id < ID_MODE_FIRST + 3 && code == BN_CLICKED) {
            s->mode = id - ID_MODE_FIRST + 1u;
            controls_update(d, s);
            return TRUE;
        }
        // Typing refreshes only the prefix list. controls_update must not run here, as it would
        // put the default name back over each typed character.
        if (id == ID_NAME && code == EN_CHANGE && !s->setting) {
            s->typed = true;
            name_edit_strip(d);
            prefix_list_fill(d, s->list, s->form);
            return TRUE;
        }
        if (id == ID_PREFIX && code == LBN_DBLCLK) {
            prefix_list_take(d);
            return TRUE;
        }
        // Both buttons share one path and differ in the select flag alone; finish decides whether
        // the dialog closes.
        if (id == IDOK || id == ID_CREATE_SELECT) {
            finish(d, s, id == ID_CREATE_SELECT ? 1 : 0);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(d, 2);
            return TRUE;
        }
        break;
    }
    }
    return FALSE;
}

// The defaults at opening, from the list's remembered choices, the current
// item and the active canvas.
void defaults(CreateState* s, const Canvas* canvas)
{
    AssetList* l = s->list;
    s->current_form = s->current ? s->current->kind : 0;
    if (canvas) {
        // A bitmap's base name, unless it holds the character that names
        // multiple-shape images.
        const wchar_t* file = canvas->file_name;
        // The last dot counts, so "a.b.bmp" gives "a.b". A file named just ".bmp" has no base and
        // is passed over, as is a base too long for canvas_base.
        const wchar_t* dot = wcsrchr(file, L'.');
        if (dot && _wcsicmp(dot, L".bmp") == 0 && dot > file) {
            std::wstring base(file, dot);
            if (base.find(L'^') == std::wstring::npos && base.size() < 256) {
                wsb_copy(s->canvas_base, 256, base.c_str());
                s->canvas_name = true;
            }
        }
    }
    if (has_modes(s->type)) {
        const i32 remembered = l->panel_values[0];
        // Without a current item there is nothing to replace or add to, so New is the one mode
        // that can be completed, whatever was remembered.
        s->mode = s->current && remembered >= 1 && remembered <= 3 ? (u32)remembered : 1;
    }
    const i32 rem_interp = l->panel_values[2];
    // A valid remembered value wins. Otherwise a canvas with a usable bitmap name starts at 1,
    // reading its black and white, and other canvases start at 3, the layer's opacity.
    const u32 interp_default = rem_interp >= 1 && rem_interp <= 4 ? (u32)rem_interp : s->canvas_name ? 1 : 3;
    switch (s->type) {
    case MATLIST_PAPERS: s->form = ASSET_KIND_BLOT; break;
    case MATLIST_TEXTURES: s->form = ASSET_KIND_BRUSH_TEXTURE; break;
    case MATLIST_SCATTERS:
        s->form = ASSET_KIND_SCATTER;
        s->interp = interp_default;
        break;
    case MATLIST_FORMS: {
        // A bristle is drawn on a 63 x 63 canvas: such a canvas opens at it.
        s->bristle_ok = canvas && canvas->width == 63 && canvas->height == 63;
        if (s->bristle_ok) {
            s->form = ASSET_KIND_BRISTLE;
            s->interp = 1;
            break;
        }
        const i32 f = l->panel_values[1];
        // A remembered bristle is not restored on a canvas of another size, where its button is
        // disabled; the scatter form takes its place.
        s->form = f == ASSET_KIND_BLOT || f == ASSET_KIND_SHAPE ? (u32)f : ASSET_KIND_SHAPE;
        s->interp = interp_default > 3 ? 3 : interp_default;
        break;
    }
    default: s->form = 0;
    }
}

DialogTemplate create_template(const CreateState* s, const wchar_t* title)
{
    // Kinds made from the canvas show its preview in a column on the left.
    const short left = has_modes(s->type) ? 228 : 0;
    const short CW = 304, W = (short)(CW + left);
    short y = 8;
    std::wstring t = title;
    // The controls are added after the height is known: a first pass counts.
    struct Add {
        const wchar_t* cls;
        const wchar_t* caption;
        WORD id;
        DWORD style;
        short x, y, w, h;
    };
    std::vector<Add> adds;
    // Both helpers advance y themselves, so the order of calls is the order on screen. Inside
    // them, text is the caption argument and hides the function of that name.
    auto label = [&](const wchar_t* text) {
        adds.push_back({L"STATIC", text, 0xFFFF, SS_LEFT, 8, y, (short)(CW - 16), 10});
        y = (short)(y + 12);
    };
    auto radio = [&](const wchar_t* text, WORD id, bool first) {
        // WS_GROUP on the first button of a set ends the previous set, which keeps the arrow keys
        // from moving between form, interpretation and mode.
        adds.push_back({L"BUTTON", text, id, (DWORD)(BS_RADIOBUTTON | WS_TABSTOP | (first ? WS_GROUP : 0)), 16, y,
                        (short)(CW - 24), 12});
        y = (short)(y + 13);
    };
    if (has_form_radios(s->type)) {
        label(text(L"AsregTxt_FomCat", L"Form :"));
        radio(text(L"AsregCtl_FomCatBlot", L"Blotmap"), ID_FORM_FIRST, true);
        radio(text(L"AsregCtl_FomCatBrsl", L"Bristle (Must be 63x63px)"), ID_FORM_FIRST + 1, false);
        radio(text(L"AsregCtl_FomCatBshp", L"Scatter"), ID_FORM_FIRST + 2, false);
        y = (short)(y + 4);
    }
    if (has_interp(s->type)) {
        // Ordered by interpretation number: row i belongs to value i + 1 and to id ID_INTERP_FIRST
        // + i.
        static const wchar_t* const K[][2] = {
            {L"AsregCtl_ImgTypeWhiteFG", L"Black as Transparent, White as Opaque"},
            {L"AsregCtl_ImgTypeBlackFG", L"White as Transparent, Black as Opaque"},
            {L"AsregCtl_ImgTypeLayPxo", L"Layer Image(Alpha channel only)"},
            {L"AsregCtl_ImgTypeLayARGB", L"Layer Image(ARGB)"}};
        label(text(L"AsregTxt_ImgType", L"Interpretation :"));
        for (u32 i = 0; i < interp_count(s->type); i++) radio(text(K[i][0], K[i][1]), (WORD)(ID_INTERP_FIRST + i), i == 0);
        y = (short)(y + 4);
    }
    if (has_modes(s->type)) {
        label(text(L"AsregTxt_Register", L"Creation :"));
        radio(text(L"AsregCtl_RegNew", L"New"), ID_MODE_FIRST, true);
        radio(text(L"AsregCtl_RegReplace", L"Replace"), ID_MODE_FIRST + 1, false);
        if (has_multi(s->type)) radio(text(L"AsregCtl_RegMultiShape", L"Add as Multiple Shapes"), ID_MODE_FIRST + 2, false);
        y = (short)(y + 4);
    }
    label(text(L"AsregTxt_Name", L"Name :"));
    adds.push_back({L"EDIT", L"", ID_NAME, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | WS_GROUP, 8, y, 192, 13});
    y = (short)(y + 17);
    label(text(L"AsregTxt_PrefixMatch", L"Prefix Match :"));
    adds.push_back({L"LISTBOX", L"", ID_PREFIX, WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                    8, y, 192, 52});
    y = (short)(y + 60);
    // The buttons are placed from the right: Cancel at 216, Create at 132, Create & Select at 8.
    short x = (short)(CW - 8 - 80);
    adds.push_back({L"BUTTON", ui_text_find_key(L"Lib_Cancel") ? ui_text(L"Lib_Cancel") : L"Cancel", IDCANCEL,
                    BS_PUSHBUTTON | WS_TABSTOP, x, y, 80, 14});
    x = (short)(x - 84);
    adds.push_back({L"BUTTON", text(L"AsregBtn_Register", L"Create"), IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, x, y, 80, 14});
    if (has_select(s->type)) {
        x = (short)(x - 124);
        adds.push_back({L"BUTTON", text(L"AsregBtn_RegAndSel", L"Create & Select"), ID_CREATE_SELECT,
                        BS_PUSHBUTTON | WS_TABSTOP, x, y, 120, 14});
    }
    if (left) {
        // The shift would also move the preview, so it is taken off beforehand: 8 - 228 = -220
        // becomes 8 again. The least height is 236, the 220 of the preview with 8 above and below;
        // the buttons already placed do not move.
        adds.push_back({L"STATIC", L"", ID_PREVIEW, SS_OWNERDRAW, (short)(8 - left), 8, 220, 220});
        if (y + 22 < 236) y = 236 - 22;
    }
    DialogTemplate d(t.c_str(), W, (short)(y + 22));
    // The texts carry no mnemonics: an "&" ("Create & Select") is shown as
    // it stands.
    for (const Add& a : adds) {
        std::wstring caption;
        for (const wchar_t* c = a.caption; *c; c++) caption += *c == L'&' ? std::wstring(L"&&") : std::wstring(1, *c);
        // Everything but the preview stands right of its column.
        d.add(a.cls, caption.c_str(), a.id, a.style, (short)(a.x + left), a.y, a.w, a.h);
    }
    return d;
}

// ---- Rename and the plain name dialog ----

struct NameState {
    // Read only when prefix is set; the plain name dialog passes null.
    const AssetList* list;
    u32 form;
    bool prefix; // with the prefix-match list
    // Holds the text shown at opening and receives the result, so it needs room for limit
    // characters and the terminator. Cancel leaves it untouched.
    wchar_t* name;
    u32 limit;
};

INT_PTR CALLBACK name_proc(HWND d, UINT message, WPARAM wp, LPARAM lp)
{
    auto* s = (NameState*)GetWindowLongPtrW(d, DWLP_USER);
    switch (message) {
    case WM_INITDIALOG:
        // The pointer must be stored before the text is set: that call raises EN_CHANGE, whose
        // handling reads the pointer and fills the prefix list for the first time.
        SetWindowLongPtrW(d, DWLP_USER, lp);
        s = (NameState*)lp;
        if (s->prefix) name_edit_hook(GetDlgItem(d, ID_NAME)); // an asset's name is a file's
        SendDlgItemMessageW(d, ID_NAME, EM_LIMITTEXT, s->limit, 0);
        SetDlgItemTextW(d, ID_NAME, s->name);
        SendDlgItemMessageW(d, ID_NAME, EM_SETSEL, 0, -1);
        SetFocus(GetDlgItem(d, ID_NAME));
        return FALSE;
    case WM_COMMAND: {
        const WORD id = LOWORD(wp), code = HIWORD(wp);
        if (id == ID_NAME && code == EN_CHANGE) {
            if (s->prefix) name_edit_strip(d);
            if (s->prefix) prefix_list_fill(d, s->list, s->form);
            return TRUE;
        }
        if (id == ID_PREFIX && code == LBN_DBLCLK) {
            prefix_list_take(d);
            return TRUE;
        }
        if (id == IDOK) {
            // The text is handed back as typed. Whether it is empty or already in use is not
            // tested here and is left to the caller.
            GetDlgItemTextW(d, ID_NAME, s->name, s->limit + 1);
            EndDialog(d, 1);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(d, 2);
            return TRUE;
        }
        break;
    }
    }
    return FALSE;
}

int name_dialog_run(HWND owner, const wchar_t* title, NameState* s)
{
    const short W = 208;
    short y = 8;
    // The heights follow from the rows: without the list the button ends at 37 + 14 = 51 of 62,
    // with it at 107 + 14 = 121 of 132, leaving 11 below in both cases.
    DialogTemplate d(title, W, s->prefix ? 132 : 62);
    d.add(L"STATIC", text(L"AsregTxt_Name", L"Name :"), 0xFFFF, SS_LEFT, 8, y, 192, 10);
    y = (short)(y + 12);
    d.add(L"EDIT", L"", ID_NAME, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 8, y, 192, 13);
    y = (short)(y + 17);
    if (s->prefix) {
        d.add(L"STATIC", text(L"AsregTxt_PrefixMatch", L"Prefix Match :"), 0xFFFF, SS_LEFT, 8, y, 192, 10);
        y = (short)(y + 12);
        d.add(L"LISTBOX", L"", ID_PREFIX, WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 8, y,
              192, 52);
        y = (short)(y + 58);
    }
    d.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 36, y, 80, 14);
    d.add(L"BUTTON", ui_text_find_key(L"Lib_Cancel") ? ui_text(L"Lib_Cancel") : L"Cancel", IDCANCEL,
          BS_PUSHBUTTON | WS_TABSTOP, 120, y, 80, 14);
    const INT_PTR r = dlgtemplate_run(owner, d, name_proc, (LPARAM)s);
    // Any result but 1 counts as cancelled, including the failure to open the dialog.
    return r == 1 ? 1 : 2;
}

} // namespace

// Works from its argument alone, without a window or a canvas. Everything starts switched off, and
// each branch opens what its type and form allow.
AssetCreateRules asset_create_rules(const AssetCreateChoices& c)
{
    AssetCreateRules r{};
    const bool same_form = c.has_current && c.current_form == c.form;
    const u32 bits = c.has_current ? c.current_bits : 0;
    r.replace_on = same_form;
    if (c.type == MATLIST_FORMS) {
        // Blot maps take interpretations 1 and 2, scatter shapes also 3, and bristles none. A blot
        // map with 3 still chosen is therefore incomplete until 1 or 2 is picked.
        if (c.form != ASSET_KIND_BRISTLE) r.interp_on[1] = r.interp_on[2] = true;
        if (c.form == ASSET_KIND_SHAPE) r.interp_on[3] = true;
        r.multi_on = c.form == ASSET_KIND_SHAPE && same_form;
    } else if (c.type == MATLIST_SCATTERS) {
        if (c.mode != 3) {
            for (u32 i = 1; i <= 4; i++) r.interp_on[i] = true;
        } else if (c.has_current) {
            // A shape added to an item must share its depth: a 32-bit item takes only the ARGB
            // image, any other depth takes 1 to 3.
            for (u32 i = 1; i <= 4; i++) r.interp_on[i] = bits == 32 ? i == 4 : i != 4;
        }
        // The same rule seen from the other side: with interpretation 4 chosen, an 8-bit item
        // cannot be added to, and after a change to 1 it can. Once mode 3 is on, the branch above
        // disables 4 in turn.
        r.multi_on = same_form && (c.interp == 4 ? bits == 32 : bits == 8);
    }
    bool ok = c.mode == 1 || (c.mode == 2 && r.replace_on) || (c.mode == 3 && r.multi_on);
    if (!has_modes(c.type)) ok = true;
    // Bristles skip this test because none of their interpretations is ever on. The range is
    // checked before the value is used as an index.
    if (has_interp(c.type) && !(c.type == MATLIST_FORMS && c.form == ASSET_KIND_BRISTLE))
        ok = ok && c.interp >= 1 && c.interp <= 4 && r.interp_on[c.interp];
    r.complete = ok;
    return r;
}

// The terminator needs its own test, since wcschr finds it at the end of any string.
bool asset_name_char_denied(wchar_t c) { return c && wcschr(k_denied, c) != nullptr; }

const wchar_t* asset_name_denied_message()
{
    // The text is built in a shared buffer, so the result stays valid after the return but must
    // not be changed or freed.
    static wchar_t message[256];
    wsb_format(message, NEV_COUNTOF(message), L"%s\" * / : < > ? \\ | ^",
               text(L"Error_AsnamDenyChars", L"Next characters are unable to use for a filename. "));
    return message;
}

void asset_name_generate(const AssetList* list, u32 form, const wchar_t* stem, wchar_t* out, u32 size)
{
    // The names are borrowed from the list's items and used only within this call. Numbers are
    // tried from 1 and the lowest free one wins, ignoring case: with "Paper1" and "paper3" taken,
    // the stem "Paper" gives "Paper2".
    std::vector<const wchar_t*> taken;
    asset_names_with_prefix(list, form, stem, [&](AssetItem* it) { taken.push_back(it->name); });
    for (u32 n = 1; n <= 10000; n++) {
        wsb_format(out, size, L"%s%u", stem, n);
        bool used = false;
        for (const wchar_t* t : taken) used = used || _wcsicmp(t, out) == 0;
        if (!used) return;
    }
}

const wchar_t* asset_kind_text(u32 type)
{
    switch (type) {
    case MATLIST_SWATCHES: return text(L"Astype_Swatches", L"Swatches");
    case MATLIST_SCRATCHPADS: return text(L"Astype_ScratchPad", L"Scratch Pads");
    case MATLIST_PAPERS: return text(L"Astype_PaperTex", L"Layer Paper Textures");
    case MATLIST_FORMS: return text(L"Astype_BrushForm", L"Brush Forms");
    case MATLIST_SCATTERS: return text(L"Astype_Scatter", L"Scattering Shapes");
    case MATLIST_TEXTURES: return text(L"Astype_BrushTexture", L"Brush Textures");
    }
    return L"";
}

int asset_create_dialog(HWND owner, AssetList* list, MaterialRequest* request)
{
    if (!list || !request) return 2;
    // A held shortcut modifier would run its command over the dialog's keys.
    if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return 2;
    CreateState s{};
    s.list = list;
    s.type = list->type;
    s.request = request;
    s.current = request->current;
    const Canvas* canvas = nullptr;
    // Swatch sets and scratch pads need no canvas; the other types are made from it and cannot
    // open without one.
    if (has_modes(s.type)) {
        canvas = app_current_canvas;
        if (!canvas) return 2;
    }
    defaults(&s, canvas);
    wchar_t title[160];
    wsb_format(title, NEV_COUNTOF(title), L"%s - %s", text(L"Asreg_Title", L"Create New"), asset_kind_text(s.type));
    const DialogTemplate t = create_template(&s, title);
    return dlgtemplate_run(owner, t, create_proc, (LPARAM)&s) == 1 ? 1 : 2;
}

int asset_rename_dialog(HWND owner, AssetList* list, u32 form, wchar_t* name, u32 size)
{
    if (!list || !name || size < 2) return 2;
    // size counts the terminator and the limit does not: a buffer of 64 allows 63 characters. The
    // cap of 255 fits the 256-element buffers of the strip and prefix functions.
    NameState s{list, form, true, name, size - 1 < 255 ? size - 1 : 255};
    wchar_t title[160];
    wsb_format(title, NEV_COUNTOF(title), L"%s - %s", text(L"Asren_Title", L"Rename"), asset_kind_text(list->type));
    return name_dialog_run(owner, title, &s);
}

int asset_name_dialog(HWND owner, const wchar_t* title, wchar_t* name, u32 limit)
{
    // Without the prefix flag the edit is not hooked, so any character may be typed. The limit
    // excludes the terminator, and name must hold limit + 1 characters.
    NameState s{nullptr, 0, false, name, limit};
    return name_dialog_run(owner, title, &s);
}
