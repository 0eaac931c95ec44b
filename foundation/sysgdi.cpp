// GDI regions, reference-counted font objects measured on a per-thread
// screen DC, the screen DPI and the taskbar's full-screen marking.
#include "foundation/sys.h"

#include "foundation/mem.h"
#include "foundation/thread.h"
#include "foundation/wsb.h"

#include <shobjidl.h>

// Gives a valid region with no area, usable as the destination of sys_rgn_combine, which needs an
// existing handle.
HRGN sys_rgn_empty()
{
    return CreateRectRgn(0, 0, 0, 0);
}

HRGN sys_rgn_rect(const RECT* rect)
{
    return CreateRectRgnIndirect(rect);
}

// The byte count covers the header plus the rectangle buffer behind it. An offset is applied as a
// pure translation: with dx 5 and dy 0, a rectangle from x 0 to 10 becomes 5 to 15.
HRGN sys_rgn_from_data(const RGNDATA* data, int dx, int dy)
{
    DWORD bytes = data->rdh.dwSize + data->rdh.nRgnSize;
    if (dx == 0 && dy == 0) return ExtCreateRegion(nullptr, bytes, data);
    XFORM move{1.0f, 0.0f, 0.0f, 1.0f, (float)dx, (float)dy};
    return ExtCreateRegion(&move, bytes, data);
}

int sys_rgn_combine(HRGN destination, HRGN source1, HRGN source2, int mode)
{
    return CombineRgn(destination, source1, source2, mode);
}

void sys_rgn_delete(HRGN region)
{
    if (region) DeleteObject(region);
}

// The DC is cached in the thread's context and stays owned by it, so callers must not delete it.
// After a failure the field is still null and the next call tries again.
HDC sys_thread_dc()
{
    ThreadContext* tc = tls_context();
    if (!tc->screen_dc) {
        HWND desktop = GetDesktopWindow();
        HDC window_dc = GetWindowDC(desktop);
        if (!window_dc) return nullptr;
        tc->screen_dc = CreateCompatibleDC(window_dc);
        // The window DC only serves as the model for the memory DC, so it can go back at once.
        ReleaseDC(desktop, window_dc);
    }
    return tc->screen_dc;
}

void sys_thread_dc_delete()
{
    ThreadContext* tc = tls_context();
    if (tc->screen_dc) DeleteDC(tc->screen_dc);
    tc->screen_dc = nullptr;
}

// Returns an object holding one reference, or null if the font can't be created or measured.
// Height goes to GDI unchanged: negative means character height, positive cell height. Fixed pitch
// wins over variable, and antialiased over nonantialiased, when both flags are set.
FontObject* font_create(int width, int height, const wchar_t* face, u32 flags, int vertical)
{
    auto* f = (FontObject*)mem_alloc_zero(sizeof(FontObject));
    if (!f) return nullptr;
    f->refs = 1;
    f->vertical = vertical ? 1 : 0;
    LOGFONTW& lf = f->logfont;
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfCharSet = DEFAULT_CHARSET;
    if (flags & FONT_FIXED_PITCH)
        lf.lfPitchAndFamily = FIXED_PITCH;
    else if (flags & FONT_VARIABLE_PITCH)
        lf.lfPitchAndFamily = VARIABLE_PITCH;
    if (flags & FONT_BOLD) lf.lfWeight = FW_BOLD;
    lf.lfItalic = (flags & FONT_ITALIC) ? 1 : 0;
    lf.lfUnderline = (flags & FONT_UNDERLINE) ? 1 : 0;
    lf.lfStrikeOut = (flags & FONT_STRIKEOUT) ? 1 : 0;
    if (flags & FONT_ANTIALIASED)
        lf.lfQuality = ANTIALIASED_QUALITY;
    else if (flags & FONT_NONANTIALIASED)
        lf.lfQuality = NONANTIALIASED_QUALITY;
    // A face name starting with @ selects the font's rotated glyphs for vertical text.
    if (vertical)
        wsb_format(lf.lfFaceName, LF_FACESIZE, L"@%s", face);
    else
        wsb_copy(lf.lfFaceName, LF_FACESIZE, face);
    f->font = CreateFontIndirectW(&lf);
    HDC dc = f->font ? sys_thread_dc() : nullptr;
    bool measured = false;
    if (dc) {
        HGDIOBJ old = SelectObject(dc, f->font);
        measured = old && GetTextMetricsW(dc, &f->metrics);
        // The font must leave the shared DC before anything deletes it; GDI can't delete a
        // selected font.
        if (old) SelectObject(dc, old);
    }
    if (!measured) {
        if (f->font) DeleteObject(f->font);
        mem_free(f);
        return nullptr;
    }
    return f;
}

FontObject* font_retain(FontObject* font)
{
    if (font) font->refs++;
    return font;
}

// Clears the caller's pointer even when other references remain; the GDI font goes with the last
// one.
void font_release(FontObject** font)
{
    FontObject* f = *font;
    *font = nullptr;
    if (!f || --f->refs > 0) return;
    DeleteObject(f->font);
    mem_free(f);
}

// Limits to 96..192: 72 gives 96, 120 stays, 240 gives 192.
int sys_dpi_clamp(int dpi)
{
    return dpi < 96 ? 96 : dpi > 192 ? 192 : dpi;
}

int sys_screen_dpi()
{
    HDC dc = sys_thread_dc();
    if (!dc) return 96;
    int x = GetDeviceCaps(dc, LOGPIXELSX), y = GetDeviceCaps(dc, LOGPIXELSY);
    return sys_dpi_clamp(x > y ? x : y);
}

static ITaskbarList2* sys_taskbar;

// Returns 0 even on failure, since the taskbar is optional: the pointer then stays null and
// marking does nothing. COM must be initialised on the calling thread.
int taskbar_init()
{
    if (sys_taskbar) return 0;
    ITaskbarList2* t = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList2, (void**)&t)))
        return 0;
    if (FAILED(t->HrInit())) {
        t->Release();
        return 0;
    }
    // Stored only after HrInit succeeds, which the interface requires before its other methods.
    sys_taskbar = t;
    return 0;
}

void taskbar_exit()
{
    if (sys_taskbar) sys_taskbar->Release();
    sys_taskbar = nullptr;
}

void taskbar_mark_fullscreen(HWND window, BOOL fullscreen)
{
    if (sys_taskbar) sys_taskbar->MarkFullscreenWindow(window, fullscreen);
}

bool sys_message_font_shows_japanese()
{
    NONCLIENTMETRICSW m = {};
    m.cbSize = sizeof m;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) return false;
    HFONT font = CreateFontIndirectW(&m.lfMessageFont);
    HDC dc = CreateCompatibleDC(nullptr);
    bool shows = false;
    if (font && dc) {
        HGDIOBJ old = SelectObject(dc, font);
        // "File" and "edit" in kana and kanji.
        static const wchar_t sample[] = L"\x30D5\x30A1\x30A4\x30EB\x7DE8\x96C6";
        // One slot per character without the terminator: 7 - 1 = 6.
        WORD glyphs[NEV_COUNTOF(sample) - 1];
        shows = GetGlyphIndicesW(dc, sample, (int)NEV_COUNTOF(glyphs), glyphs, GGI_MARK_NONEXISTING_GLYPHS) ==
                (DWORD)NEV_COUNTOF(glyphs);
        // GDI marks a character the font lacks with 0xFFFF, so one such index makes the answer
        // false.
        for (WORD g : glyphs) shows = shows && g != 0xFFFF;
        SelectObject(dc, old);
    }
    if (dc) DeleteDC(dc);
    if (font) DeleteObject(font);
    return shows;
}
