// Lasso strokes of the views.
#include "view/lasso.h"

#include "document/canvasupdate.h"
#include "foundation/mem.h"

LassoList view_lassos;

namespace {

LassoStroke* find(LassoList* list, u32 id)
{
    for (LassoStroke* s = list->first; s; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

int append(LassoList* list, u32 id, u8 kind, const Vec2* start, const Vec2* c1, const Vec2* c2, const Vec2* end)
{
    LassoStroke* s = find(list, id);
    if (!s) return -1;
    auto* seg = (LassoSegment*)mem_alloc_zero(sizeof(LassoSegment));
    if (!seg) return -1;
    seg->kind = kind;
    seg->start = *start;
    if (c1) seg->control[0] = *c1;
    if (c2) seg->control[1] = *c2;
    seg->end = *end;
    if (s->last) s->last->next = seg;
    else s->first = seg;
    s->last = seg;
    return 0;
}

const LassoSegment* view_lasso_hook(u32 id) { return lasso_stroke_segments(&view_lassos, id); }

} // namespace

u32 lasso_stroke_begin(LassoList* list)
{
    auto* s = (LassoStroke*)mem_alloc_zero(sizeof(LassoStroke));
    if (!s) return 0;
    if (++list->last_id == 0) list->last_id = 1;
    s->id = list->last_id;
    s->next = list->first;
    list->first = s;
    return s->id;
}

int lasso_stroke_line(LassoList* list, u32 id, const Vec2* start, const Vec2* end)
{
    return append(list, id, LASSO_SEGMENT_LINE, start, nullptr, nullptr, end);
}

int lasso_stroke_cubic(LassoList* list, u32 id, const Vec2* start, const Vec2* c1, const Vec2* c2, const Vec2* end)
{
    return append(list, id, LASSO_SEGMENT_CUBIC, start, c1, c2, end);
}

void lasso_stroke_free(LassoList* list, u32 id)
{
    for (LassoStroke** p = &list->first; *p; p = &(*p)->next) {
        LassoStroke* s = *p;
        if (s->id != id) continue;
        *p = s->next;
        for (LassoSegment* seg = s->first; seg;) {
            LassoSegment* next = seg->next;
            mem_free(seg);
            seg = next;
        }
        mem_free(s);
        return;
    }
}

void lasso_list_free(LassoList* list)
{
    while (list->first) lasso_stroke_free(list, list->first->id);
}

const LassoSegment* lasso_stroke_segments(LassoList* list, u32 id)
{
    LassoStroke* s = find(list, id);
    return s ? s->first : nullptr;
}

void lasso_view_install() { canvas_hooks.lasso_stroke_segments = view_lasso_hook; }
