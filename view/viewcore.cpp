// The view renderer module: the render and view geometry locks, the
// per-worker pools of 1 KB display tile memory, the worker slots, the screen
// buffers, the checker pattern and the pool trim; and the canvas engine's
// seams into the views.
#include "view/viewcore.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "document/session.h"
#include "foundation/dapool.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "foundation/thread.h"
#include "raster/vraster_cover.h"
#include "toolkit/surface.h"
#include "view/image32.h"
#include "view/lasso.h"
#include "view/navigator.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewseams.h"
#include "view/viewupdate.h"

ViewModule view_module;

namespace {

MemCriticalSection* g_render_lock;
MemCriticalSection* g_geometry_lock;
CoveragePoolSet g_coverage_set;
bool (*g_session_waits)();
// Set when every step of the start succeeded; a start that failed part-way
// leaves the initialised flag for the stop and answers -1 until then.
bool g_started;

constexpr u32 k_checker_dark = 0xE0E0E0, k_checker_light = 0xF0F0F0;
constexpr i32 k_checker_size = 256, k_checker_shift = 4; // squares of 16 pixels
constexpr u32 k_tile_refill = 256;
constexpr u64 k_keep_many = 1024, k_keep_few = 128;

// The fourth byte of a canvas's display pixels carries the selection's
// outline flags (0x80 selected, 1 outside the canvas), and the surround the
// fill stands for is never selected. An opaque fill's 0xFF read as selected
// around the canvas: a selection reaching the canvas's edge had no outline
// where the samplers read the fill (on the left and top always, on the
// right and bottom where the canvas ends on a tile boundary), and the
// dashes beside it were held back as outside the canvas.
u32 surround(u32 fill) { return fill & 0x00FFFFFFu; }

Image32* create_level_image(i32 width, i32 height, u32 fill)
{
    return image32_create(width, height, nullptr, surround(fill));
}
void refill_level_image(Image32* image, u32 fill) { image32_fill(image, surround(fill)); }
u32 fill_of(const Image32* image) { return image->fill; }

bool session_waits() { return g_session_waits ? g_session_waits() : !session_idle(); }

int worker_slots_init(ViewModule& m)
{
    m.slots = static_cast<ViewWorkerSlot*>(mem_alloc_zero(sizeof(ViewWorkerSlot) * (size_t)m.workers));
    if (!m.slots) return -1;
    for (i32 i = 0; i < m.workers; i++) {
        ViewWorkerSlot& s = m.slots[i];
        s.scratch = mem_alloc(JOB_SCRATCH_SIZE);
        s.coverage = vraster_coverage_create_shared(&g_coverage_set);
        if (!s.scratch || !s.coverage) return -1;
    }
    return 0;
}

void worker_slots_free(ViewModule& m)
{
    if (!m.slots) return;
    for (i32 i = 0; i < m.workers; i++) {
        mem_free_clear(&m.slots[i].scratch);
        vraster_coverage_destroy(&m.slots[i].coverage);
    }
    mem_free_clear(&m.slots);
}

// The pool of worker i in one of the four per-worker arrays the trim walks:
// display tiles, then the coverage contexts' piece, band and cell pools.
Dapool* trim_pool(i32 array, i32 i)
{
    if (array == 0) return view_module.tile_pools[i];
    CoverageContext* c = view_module.slots[i].coverage;
    return array == 1 ? c->piece_pool : array == 2 ? c->band_pool : c->cell_pool;
}

// Rounds of at most 256 blocks shared over the workers, each under the
// render lock, until nothing is left above the keep or a session waits.
bool pool_set_trim(i32 array, u64 keep)
{
    const i32 n = view_module.workers;
    const u64 share = (u64)(256 / n);
    for (;;) {
        bool returned = false;
        view_render_lock();
        for (i32 i = 0; i < n; i++) {
            Dapool* p = trim_pool(array, i);
            if (!p || p->count <= keep) continue;
            const u64 excess = p->count - keep;
            if (dapool_trim(p, excess < share ? excess : share)) returned = true;
        }
        view_render_unlock();
        if (session_waits()) return false;
        if (!returned) return true;
    }
}

} // namespace

// Tracked per thread: a crash in session work leaves them through its
// guard instead of leaving the interface's next paint waiting for ever.
void view_render_lock()
{
    if (g_render_lock) thread_lock_enter(g_render_lock);
}

void view_render_unlock()
{
    if (g_render_lock) thread_lock_leave(g_render_lock);
}

bool view_render_lock_held() { return g_render_lock && thread_lock_held(g_render_lock); }

void view_geometry_lock()
{
    if (g_geometry_lock) thread_lock_enter(g_geometry_lock);
}

void view_geometry_unlock()
{
    if (g_geometry_lock) thread_lock_leave(g_geometry_lock);
}

void view_set_session_poll(bool (*waits)()) { g_session_waits = waits; }

bool view_pools_trim(bool keep_many)
{
    if (!view_module.initialised || !view_module.tile_pools || !view_module.slots) return true;
    const u64 keep = keep_many ? k_keep_many : k_keep_few;
    for (i32 array = 0; array < 4; array++)
        if (!pool_set_trim(array, keep)) return false;
    return true;
}

const u32* view_checker_pixels()
{
    return view_module.checker ? reinterpret_cast<const u32*>(view_module.checker->pixels) : nullptr;
}

// Past this the arrays come from the large-block allocator.
constexpr size_t k_small_array = 1u << 20;

void* view_alloc_zero(size_t n)
{
    if (n <= k_small_array) return mem_alloc_zero(n);
    void* p = mem_large_alloc(n, MEM_FLAG_COMMIT);
    if (p) std::memset(p, 0, n);
    return p;
}

void view_free(void* p, size_t n)
{
    if (!p) return;
    if (n <= k_small_array) mem_free(p);
    else mem_large_free(p);
}

i32 view_tile_owner(i32 y) { return job_stripe_owner(view_module.workers, y); }

DisplayTile* display_tile_take(i32 y)
{
    const i32 w = view_tile_owner(y);
    Dapool* pool = view_module.tile_pools[w];
    auto* t = static_cast<DisplayTile*>(dapool_alloc(pool));
    if (!t) return nullptr;
    void* base = dapool_alloc(pool);
    if (!base) {
        dapool_free(pool, t);
        return nullptr;
    }
    std::memset(t, 0, offsetof(DisplayTile, plane_mask));
    t->worker = w;
    t->base = static_cast<u32*>(base);
    return t;
}

void display_tile_return(DisplayTile* t, i32 y)
{
    Dapool* pool = view_module.tile_pools[view_tile_owner(y)];
    for (u8*& p : t->plane)
        if (p) dapool_free(pool, p), p = nullptr;
    if (t->base) dapool_free(pool, t->base);
    dapool_free(pool, t);
}

void canvas_views_refresh_level(Canvas* canvas, const Rect* rect, u32 level)
{
    // A view still waiting for a size change takes it first, through a
    // reply on the user-interface thread that redraws it whole; the render
    // lock is not held across that wait, which the reply needs. Then every
    // view showing the level samples the recomposed tiles again, and the
    // composed state of the rectangle is presented.
    views_resize_at_level(canvas, level);
    const Rect lr = {rect->left >> level, rect->top >> level, (rect->right + (1 << level) - 1) >> level,
                     (rect->bottom + (1 << level) - 1) >> level};
    view_render_lock();
    for (ViewRecord* v = canvas->views.first; v; v = v->next) {
        // A resize the reply could not bring leaves the view's old picture
        // until the next refresh rather than tiles of the new canvas sampled
        // through the old transform.
        if (!v->render || v->render->xform.level != (i32)level || v->resize_pending) continue;
        // The active view also redraws the overlay lists the canvas asked
        // for meanwhile.
        u32 lists = 0;
        if (v == canvas->active_view && canvas->change_bits) {
            lists = view_refresh_hover(v);
            canvas->change_bits = 0;
        }
        view_update_level_rect(v, &lr, lists);
    }
    view_render_unlock();
    navigator_update_canvas_rect(canvas, rect, level);
    canvas_clear_level_tiles(canvas, rect, level, LEVEL_TILE_COMPOSED);
}

int view_module_init()
{
    if (view_module.initialised) return g_started ? 0 : -1;
    ViewModule& m = view_module;
    m.initialised = 1;
    m.workers = job_worker_count() ? (i32)job_worker_count() : 1;
    if (!(g_render_lock = cs_create(-1)) || !(g_geometry_lock = cs_create(-1))) return -1;
    if (!(m.tile_da = mem_da_create(VIEW_TILE_BLOCK_SIZE, 0, 0))) return -1;
    if (vraster_poolset_init(&g_coverage_set, 4, true)) return -1;
    m.coverage_set = &g_coverage_set;
    m.tile_pools = static_cast<Dapool**>(mem_alloc_zero(sizeof(Dapool*) * (size_t)m.workers));
    if (!m.tile_pools) return -1;
    for (i32 i = 0; i < m.workers; i++)
        if (!(m.tile_pools[i] = dapool_create(m.tile_da, VIEW_TILE_BLOCK_SIZE, k_tile_refill))) return -1;
    if (worker_slots_init(m)) return -1;
    if (!(m.front = screen_buffer_new(0, 0)) || !(m.back = screen_buffer_new(0, 0))) return -1;
    if (!(m.checker = surface_create(SURFACE_MEMORY, 32, k_checker_size, k_checker_size))) return -1;
    surface_fill_checker(m.checker, k_checker_shift, k_checker_dark, k_checker_light);

    canvas_hooks.render_lock = view_render_lock;
    canvas_hooks.render_unlock = view_render_unlock;
    canvas_hooks.image_create = create_level_image;
    canvas_hooks.image_release = image32_release;
    canvas_hooks.image_retain = image32_retain;
    canvas_hooks.view_pools_trim = view_pools_trim;
    display_services.image_block = image32_block;
    display_services.image_fill = fill_of;
    display_services.present_level_rect = canvas_views_refresh_level;
    display_services.image_refill = refill_level_image;
    display_services.view_update_canvas_rect = view_update_canvas_rect;
    view_seams_install();
    view_update_install();
    lasso_view_install();
    g_started = true;
    return 0;
}

void view_module_term()
{
    ViewModule& m = view_module;
    if (!m.initialised) return;
    m.initialised = 0;
    g_started = false;
    canvas_hooks.render_lock = nullptr;
    canvas_hooks.render_unlock = nullptr;
    canvas_hooks.image_create = nullptr;
    canvas_hooks.image_release = nullptr;
    canvas_hooks.image_retain = nullptr;
    canvas_hooks.view_pools_trim = nullptr;
    canvas_hooks.lasso_stroke_segments = nullptr;
    view_seams_remove();
    view_update_remove();
    display_services = {};
    worker_slots_free(m);
    if (m.tile_pools) {
        for (i32 i = 0; i < m.workers; i++) dapool_destroy(&m.tile_pools[i]);
        mem_free_clear(&m.tile_pools);
    }
    mem_da_destroy(&m.tile_da);
    if (m.coverage_set) vraster_poolset_term(&g_coverage_set);
    m.coverage_set = nullptr;
    display_block_pool_free();
    screen_buffer_free(&m.front);
    screen_buffer_free(&m.back);
    surface_destroy(&m.checker);
    cs_destroy(&g_render_lock);
    cs_destroy(&g_geometry_lock);
}
