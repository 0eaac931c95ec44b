// Render lock, display images for the canvas engine, presenting levels.
#include "view/viewcore.h"

#include <windows.h>

#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "view/image32.h"
#include "view/lasso.h"

namespace {

CRITICAL_SECTION g_render_lock;
bool g_started;

Image32* create_level_image(i32 width, i32 height, u32 fill) { return image32_create(width, height, nullptr, fill); }
u32 fill_of(const Image32* image) { return image->fill; }

} // namespace

void view_render_lock()
{
    if (g_started) EnterCriticalSection(&g_render_lock);
}

void view_render_unlock()
{
    if (g_started) LeaveCriticalSection(&g_render_lock);
}

void canvas_views_refresh_level(Canvas* canvas, const Rect* rect, u32 level)
{
    // No view shows a level yet: presenting only ends the composed state.
    canvas_clear_level_tiles(canvas, rect, level, LEVEL_TILE_COMPOSED);
}

int view_core_init()
{
    if (!g_started) {
        InitializeCriticalSection(&g_render_lock);
        g_started = true;
    }
    canvas_hooks.render_lock = view_render_lock;
    canvas_hooks.render_unlock = view_render_unlock;
    canvas_hooks.image_create = create_level_image;
    canvas_hooks.image_release = image32_release;
    canvas_hooks.image_retain = image32_retain;
    display_services.image_block = image32_block;
    display_services.image_fill = fill_of;
    display_services.present_level_rect = canvas_views_refresh_level;
    display_services.image_refill = image32_fill;
    lasso_view_install();
    return 0;
}

void view_core_term()
{
    canvas_hooks.render_lock = nullptr;
    canvas_hooks.render_unlock = nullptr;
    canvas_hooks.image_create = nullptr;
    canvas_hooks.image_release = nullptr;
    canvas_hooks.image_retain = nullptr;
    canvas_hooks.lasso_stroke_segments = nullptr;
    display_services = {};
    if (g_started) {
        DeleteCriticalSection(&g_render_lock);
        g_started = false;
    }
}
