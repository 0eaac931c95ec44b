// The lasso outline as the canvas engine reads it.
#include "view/lasso.h"

#include "document/canvasupdate.h"
#include "view/overlay.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

namespace {

// Passes the active view's lasso outline to the canvas engine, through the hook set by
// lasso_view_install. Without an active view, a render, an overlay set or a valid list index the
// callback is not called at all. Otherwise lasso_list_segments turns the list's items into
// segments; each lives in a local variable, so a callback that needs it later must copy it.
void active_view_lasso(u32 list, void (*segment)(void* user, const LassoSegment* s), void* user)
{
    const ViewRender* r = view_active ? view_active->render : nullptr;
    if (!r || !r->overlays || list >= OVERLAY_LISTS) return;
    lasso_list_segments(&r->overlays->lists[list], segment, user);
}

} // namespace

void lasso_list_segments(const ListHead* list, void (*segment)(void* user, const LassoSegment* s), void* user)
{
    for (auto* it = static_cast<const OverlayItem*>(list->first); it; it = it->next) {
        LassoSegment s = {};
        if (it->kind == OVERLAY_LINE) {
            s.kind = LASSO_SEGMENT_LINE;
            s.start = it->point[0];
            s.end = it->point[1];
            segment(user, &s);
        } else if (it->kind == OVERLAY_POLYLINE && it->count == 3) {
            s.kind = LASSO_SEGMENT_CUBIC;
            s.start = it->point[0];
            s.control[0] = it->point[1];
            s.control[1] = it->point[2];
            s.end = it->point[3];
            segment(user, &s);
        } else if (it->kind == OVERLAY_POLYLINE) {
            // A polyline of count segments has count + 1 points, so point[k + 1] stays valid up to
            // the last segment.
            for (i32 k = 0; k < it->count; k++) {
                s.kind = LASSO_SEGMENT_LINE;
                s.start = it->point[k];
                s.end = it->point[k + 1];
                segment(user, &s);
            }
        }
    }
}

void lasso_view_install() { canvas_hooks.lasso_stroke_segments = active_view_lasso; }
