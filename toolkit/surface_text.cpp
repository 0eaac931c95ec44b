// Texts on surfaces through the surface's DC: fonts, drawing with vertical
// centring on the ink and the path ellipsis, measuring and fitting.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "raster/blk.h"
#include "toolkit/surface_int.h"

namespace {

// Draws and measures text through GDI on the DC that a surface carries; without a DC nothing is
// drawn and measurements return 0. The string and format variants end in surface_draw_text, which
// centres single lines by the selected font's stored ink centre, so the font has to be selected
// beforehand. Paths too wide for their rectangle are split to keep the file name readable. The ink
// centre itself comes from surface_measure_font, which draws a sample on the surface and reads the
// pixels back.
constexpr int path_separator_limit = 1000;
constexpr int file_part_limit = 256; // the separator and 255 characters
constexpr int fit_text_limit = 201;

HDC dc_of(const Surface* s) { return s && s->dc ? s->dc->dc : nullptr; }

// Reverses GDI's default: ampersands are shown literally unless the caller asks for prefixes. The
// toolkit's own flag is removed before DrawTextW sees it.
u32 prefix_rule(u32 flags)
{
    return flags & SURFACE_TEXT_PREFIX ? flags & ~SURFACE_TEXT_PREFIX : flags | DT_NOPREFIX;
}

int text_width(HDC dc, const wchar_t* text, int length)
{
    // Starts at zero so that a failed call reads as width 0.
    SIZE size = {};
    GetTextExtentPoint32W(dc, text, length, &size);
    return size.cx;
}

// Draws a folder part cut with an ellipsis and the file part whole at the
// right; the file part alone (cut) when even it does not fit. Returns false
// when the text has no separator within reach.
bool draw_path(HDC dc, RECT rc, u32 flags, wchar_t* text, int length)
{
    int sep = -1;
    // Scanning at most 1001 characters keeps sep at 1000 or less, so the folder fits its buffer
    // with room for the terminator and the characters an ellipsis may add.
    const int reach = length < path_separator_limit + 1 ? length : path_separator_limit + 1;
    for (int i = 0; i < reach; i++)
        if (text[i] == L'\\' || text[i] == L'/') sep = i;
    if (sep < 0) return false;
    wchar_t folder[path_separator_limit + 8];
    wchar_t file[file_part_limit + 8];
    // The separator goes with the file part: "C:\a\b.txt" splits at index 4 into "C:\a" and
    // "\b.txt".
    const int folder_len = sep, file_len = length - sep < file_part_limit ? length - sep : file_part_limit;
    memcpy(folder, text, (size_t)folder_len * sizeof(wchar_t));
    folder[folder_len] = 0;
    memcpy(file, text + sep, (size_t)file_len * sizeof(wchar_t));
    file[file_len] = 0;
    // DT_MODIFYSTRING is dropped here and added back per call, so GDI shortens the local copies
    // and the caller's text changes only in the join below.
    const u32 base = (flags & ~(u32)(DT_PATH_ELLIPSIS | DT_MODIFYSTRING)) | DT_END_ELLIPSIS;
    const int file_w = text_width(dc, file, file_len);
    const int width = rc.right - rc.left;
    if (file_w > width) {
        DrawTextW(dc, file, file_len, &rc, base | DT_MODIFYSTRING);
        // Emptied so that the join yields the file part alone.
        folder[0] = 0;
    } else {
        RECT left = rc;
        // Leaves 3 pixels between the parts: in a width of 100 with a 40-pixel file part, the
        // folder gets 0..57 and the file 60..100.
        left.right = rc.right - file_w - 3;
        DrawTextW(dc, folder, folder_len, &left, base | DT_MODIFYSTRING);
        RECT right = rc;
        right.left = rc.right - file_w;
        // Known to fit, so it needs no ellipsis.
        DrawTextW(dc, file, file_len, &right, (base & ~(u32)(DT_CENTER | DT_END_ELLIPSIS)) | DT_RIGHT);
    }
    if (flags & DT_MODIFYSTRING) {
        // The two drawn parts joined, within the room DT_MODIFYSTRING callers
        // give (the length and four more characters).
        int n = 0;
        // The terminator lands at index length + 3 at the latest, which is 13 for a 10-character
        // text.
        for (const wchar_t* p = folder; *p && n < length + 3; p++) text[n++] = *p;
        for (const wchar_t* p = file; *p && n < length + 3; p++) text[n++] = *p;
        text[n] = 0;
    }
    return true;
}

} // namespace

void surface_select_font(Surface* s, FontObject* font)
{
    HDC dc = dc_of(s);
    if (!dc || !font || s->dc->font == font) return;
    HGDIOBJ previous = SelectObject(dc, font->font);
    // Only the first displaced object is kept; later calls displace fonts selected here, which are
    // counted through s->dc->font instead.
    if (!s->dc->old_font) s->dc->old_font = previous;
    FontObject* old = s->dc->font;
    // The new font is retained before the old one is released, and by then the old one is out of
    // the DC, as GDI requires before a font is deleted.
    s->dc->font = font_retain(font);
    font_release(&old);
}

// A negative length means null-terminated text. With DT_MODIFYSTRING the buffer must be writable
// and have room for four more characters.
void surface_draw_text(Surface* s, const Rect* r, u32 colour, u32 flags, wchar_t* text, int length)
{
    HDC dc = dc_of(s);
    if (!dc || !text) return;
    if (length < 0) length = (int)wcslen(text);
    flags = prefix_rule(flags);
    RECT rc = {r->left, r->top, r->right, r->bottom};
    if ((flags & (DT_SINGLELINE | DT_VCENTER)) == (DT_SINGLELINE | DT_VCENTER) && s->dc->font) {
        const FontObject* f = s->dc->font;
        // Puts the ink centre, not the cell centre, on the middle of r: for 0..40 and an ink
        // centre of 9 the top is 11. DT_VCENTER is then cleared so GDI does not centre again.
        rc.top = (LONG)std::floor((r->top + r->bottom) / 2.0 - f->ink_centre);
        rc.bottom = rc.top + f->metrics.tmHeight;
        flags &= ~(u32)DT_VCENTER;
    }
    // GDI colours keep red in the low byte and need a zero top byte.
    SetTextColor(dc, colour_swap_rb(colour) & 0xFFFFFF);
    // If draw_path finds no separator, the plain call below still draws the text.
    if ((flags & DT_PATH_ELLIPSIS) && text_width(dc, text, length) > rc.right - rc.left &&
        draw_path(dc, rc, flags, text, length))
        return;
    DrawTextW(dc, text, length, &rc, flags);
}

void surface_draw_string(Surface* s, const Rect* r, u32 colour, u32 flags, const wchar_t* text)
{
    if (!text) return;
    // A caller's constant text is never rewritten.
    surface_draw_text(s, r, colour, flags & ~(u32)DT_MODIFYSTRING, const_cast<wchar_t*>(text), (int)wcslen(text));
}

void surface_draw_textf(Surface* s, const Rect* r, u32 colour, u32 flags, const wchar_t* format, ...)
{
    if (!format) return;
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(buffer, NEV_COUNTOF(buffer) - 1, format, args);
    va_end(args);
    // _vsnwprintf returns a negative count and leaves no terminator when the text is too long, so
    // the end is set by hand and the length recounted, giving at most 1023 characters.
    buffer[NEV_COUNTOF(buffer) - 1] = 0;
    if (n < 0) n = (int)wcslen(buffer);
    surface_draw_text(s, r, colour, flags & ~(u32)DT_MODIFYSTRING, buffer, n);
}

int surface_calc_text(Surface* s, const wchar_t* text, int length, u32 flags, Rect* r)
{
    HDC dc = dc_of(s);
    if (!dc || !text) return 0;
    // The low four bits are the horizontal and vertical alignment flags, which have no bearing on
    // the size.
    flags = prefix_rule(flags & ~0xFu) | DT_CALCRECT;
    RECT rc = {};
    // On entry r supplies the width for word wrapping; on return it holds the measured rectangle.
    if (r) rc = {r->left, r->top, r->right, r->bottom};
    DrawTextW(dc, text, length, &rc, flags & ~(u32)DT_MODIFYSTRING);
    if (r) *r = {rc.left, rc.top, rc.right, rc.bottom};
    return rc.right - rc.left;
}

int surface_measure_text(Surface* s, const wchar_t* text, u32 flags, Rect* r)
{
    return text ? surface_calc_text(s, text, (int)wcslen(text), flags, r) : 0;
}

int surface_fit_text(Surface* s, const wchar_t* text, int max_width)
{
    HDC dc = dc_of(s);
    if (!dc || !text) return 0;
    const int length = (int)wcslen(text);
    // Texts of up to 200 characters are measured. Longer ones return 0, the same as a failure or
    // no room for even one character.
    if (length >= fit_text_limit) return 0;
    INT fit = 0;
    SIZE size;
    if (!GetTextExtentExPointW(dc, text, length, max_width, &fit, nullptr, &size)) return 0;
    return fit;
}

// The ink centre: the middle of the rows "0O" inks, drawn white on black.
void surface_measure_font(Surface* s, FontObject* font)
{
    HDC dc = dc_of(s);
    if (!dc || !font) return;
    // Must precede text_width, which measures with the DC's current font. The font stays selected
    // afterwards, and the surface's top-left corner is overwritten.
    surface_select_font(s, font);
    const int w = text_width(dc, L"0O", 2), h = font->metrics.tmHeight;
    surface_fill_xywh(s, 0, 0, w, h, 0);
    SetTextColor(dc, 0xFFFFFF);
    TextOutW(dc, 0, 0, L"0O", 2);
    // GDI may batch drawing, so the pixels are not dependable until flushed.
    GdiFlush();
    if (!surface_is_dib32(s)) return;
    const i32 rows = h < s->height ? h : s->height, cols = w < s->width ? w : s->width;
    int first = -1, last = -1;
    for (i32 y = 0; y < rows; y++) {
        const u32* row = surface_row32(s, y);
        // Any non-zero colour bit counts as ink, including faint smoothed edges; the top byte is
        // ignored.
        for (i32 x = 0; x < cols; x++)
            if (row[x] & 0xFFFFFF) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    }
    // Ink in rows 4 to 13 gives (4 + 13 + 1) / 2 = 9. With no ink found the old value stays.
    if (first >= 0) font->ink_centre = (float)((first + last + 1) / 2);
}
