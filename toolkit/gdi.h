// The toolkit's GDI start: system metrics and the default UI font (fixed
// pitch), which every new surface DC selects. The stop also releases the
// scratch strips and the thread's measuring DC.
#pragma once

#include "foundation/sys.h"

struct GdiMetrics {
    int cursor_width;   // system metric 13
    int cursor_height;  // 14
    int icon_width;     // 11
    int icon_height;    // 12
};

extern GdiMetrics gdi_metrics;
extern FontObject* gdi_terminal_font;

// Once per process (later calls return 0); -1 when the font cannot be made.
int gdi_init();
void gdi_exit();
