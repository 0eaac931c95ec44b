// Canvas resampling with history.
#include "transform/canvas_resample.h"

#include "document/canvas.h"
#include "document/compose.h"
#include "document/effects.h"
#include "document/render.h"
#include "document/ruler_guide.h"
#include "document/canvasupdate.h"
#include "document/targets.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/progress.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/pixop.h"
#include "history/selection.h"
#include "transform/resample.h"
#include "transform/resample_run.h"

#include <cmath>
#include <vector>

namespace {

// The progress text id of the whole-canvas image operations.
constexpr StringId kProgressText = 0x204F0;

// Rounds to the nearest whole number, a tie going to the even one in the default rounding mode, so
// 2.5 gives 2. The range test runs on the double, so a value too large for i32 is clamped before
// the cast.
i32 clamp_rint(double v, i32 low, i32 high)
{
    const double r = std::nearbyint(v);
    return r < low ? low : r > high ? high : (i32)r;
}

} // namespace

ResampleLayerScalers resample_layer_scalers;

// Works in two stages: the raster layers are cleared one by one and refilled together by a single
// resample_run, then the other collected layers go through the installed scalers. An empty
// geometry skips only the first stage.
void canvas_resample(Canvas* c, const CanvasFormat* old, u32 mode)
{
    ProgressRecord progress;
    progress_init(&progress, nullptr, kProgressText);
    resample_collect_layers(c);
    ResampleWorkers* w = c->resample_workers;
    ResampleGeometry& geo = c->resample_geometry;
    Rect d, s;
    i64 total = 0;
    // The choice between weight tables and direct formulas is settled once here, and the same
    // value goes into the geometry and into each layer's kernel pick, so the two agree.
    const u8 tables = resample_tables_fit(c, mode, resample_prepare(c, &c->format, old, &geo, &total, &d, &s));
    geo.use_tables = tables;
    progress.total = total;
    if (geo.non_empty) {
        Rect u;
        // One grid holds both the kept source tiles and the new ones, so it has to reach over the
        // source and the destination rectangle.
        rect_union(&u, &s, &d);
        std::vector<HistoryAction*> actions((size_t)w->raster_count);
        for (i32 i = 0; i < w->raster_count; i++) {
            Layer* l = w->raster[i];
            if (layer_fit_grid(c, l, &u) < 0) err_abort();
            // The layer's content moves into its kept copies, which the
            // kernels read and the step records as the old tiles.
            actions[(size_t)i] = history_add_action(c, l, HAT_PAINT);
            pixop_clear_layer(c, l, actions[(size_t)i]);
            // The kernels look up source tiles through the saved flags, so these are copied after
            // the clear has marked the kept content and before resample_run writes new tiles.
            tilegrid_set_save_flags(l->levels);
            resample_layer_pick(l, mode, tables);
            progress_add(&progress, 1);
        }
        resample_run(c, &d, &s, mode, &progress, true);
        for (i32 i = 0; i < w->raster_count; i++) {
            Layer* l = w->raster[i];
            history_action_add_rect(actions[(size_t)i], c, l, &d);
            history_action_finish_pixels(actions[(size_t)i], c, l);
        }
        selection_update_content(c);
    }
    for (i32 i = 0; i < w->collected_count; i++) {
        Layer* l = w->collected[i];
        const ResampleLayerScalers& k = resample_layer_scalers;
        // A layer whose scaler is null, or whose type fits neither range, ends at the continue and
        // adds no progress step.
        if ((l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP) && k.vector) k.vector(c, l, geo.sx, geo.sy);
        else if (l->type >= LAYER_TYPE_NGRD && l->type <= LAYER_TYPE_SYMM && k.ruler) k.ruler(c, l, geo.sx, geo.sy);
        else continue;
        progress_add(&progress, 1);
    }
    canvas_rebuild_composition(c);
    resample_release(c);
    progress_finish(&progress);
}

void canvas_resample_effects(Canvas* c, const CanvasFormat* old)
{
    const double sx = (double)c->format.width / old->width, sy = (double)c->format.height / old->height;
    // From 2000 x 1000 to 3000 x 1200 the factors are 1.5 and 1.2, so m is 1.5: a LAYER_ATTR_FRWD
    // of 4 becomes 6, and one of 12 would be 18 but stops at 15.
    const double m = sx > sy ? sx : sy;
    SparseArray* a = canvas_target_array(c);
    struct Rule {
        i32 index;
        u32 first_type; // types first_type to 8
        bool (*qualifies)(const Layer*);
        i32 low, high; // the new value rint(value x m) within; equal: kept as it is
    };
    static const Rule rules[] = {
        {LAYER_ATTR_PSCL, LAYER_TYPE_FOLD, [](const Layer* l) { return l->attrs[LAYER_ATTR_PSEL] != 0; }, 10, 500},
        {LAYER_ATTR_FRWD, LAYER_TYPE_NORM, [](const Layer* l) { return l->attrs[LAYER_ATTR_ESEL] == 1; }, 1, 15},
        // The halftone ruling stays; recorded so that the screens are rebuilt
        // on undo and redo as well.
        {LAYER_ATTR_BHLP, LAYER_TYPE_NORM, [](const Layer* l) { return l->attrs[LAYER_ATTR_ESEL] == 3; }, 0, 0},
    };
    for (const Rule& r : rules) {
        sarray_reset(a);
        i32 n = 0;
        for (Layer* l = c->layers.first; l; l = l->next) {
            if (l->type < r.first_type || l->type > LAYER_TYPE_TEXT || !r.qualifies(l)) continue;
            const i32 v = l->attrs[r.index];
            l->attr_old = v;
            l->attr_new = r.low < r.high ? clamp_rint(v * m, r.low, r.high) : v;
            if (sarray_set(a, n++, l)) err_abort();
        }
        if (!n) continue;
        // The before record is taken while attrs still holds the old values, the after record once
        // all listed layers carry the new ones.
        layerop_record_attrs_before(c, r.index, a);
        for (i32 i = 0; i < n; i++) {
            Layer* l = static_cast<Layer*>(sarray_get(a, i));
            l->attrs[r.index] = l->attr_new;
            layer_setup_render(c, l);
        }
        layerop_record_attrs_after(c, r.index, a);
    }
    sarray_reset(a);
    for (Layer* l = c->layers.first; l; l = l->next) {
        if (l->type < LAYER_TYPE_FOLD || l->type > LAYER_TYPE_TEXT) continue;
        layer_update_texture(c, l);
        layer_update_effects(c, l, false, true);
    }
    canvas_rebuild_composition(c);
}
