/*
 * Loads the cursor and icon sizes and the shared font, then sets one flag that makes repeated
 * starts or stops do nothing; a failed font leaves it clear, so gdi_init can be tried again.
 */
#include "toolkit/gdi.h"

#include "toolkit/surface.h"

GdiMetrics gdi_metrics;
FontObject* gdi_terminal_font;
static bool gdi_started;

int gdi_init()
{
    if (gdi_started) return 0;
    gdi_metrics.cursor_width = GetSystemMetrics(13);
    gdi_metrics.cursor_height = GetSystemMetrics(14);
    gdi_metrics.icon_width = GetSystemMetrics(11);
    gdi_metrics.icon_height = GetSystemMetrics(12);
    gdi_terminal_font = font_create(6, -13, L"Terminal", FONT_FIXED_PITCH, 0);
    if (!gdi_terminal_font) return -1;
    gdi_started = true;
    return 0;
}

void gdi_exit()
{
    if (!gdi_started) return;
    surface_scratch_release();
    font_release(&gdi_terminal_font);
    sys_thread_dc_delete();
    gdi_started = false;
}
