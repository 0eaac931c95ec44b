// Overlay lists: items, adders, groups and clearing.
#include "view/overlay.h"

#include "foundation/mem.h"
#include "view/viewrender.h"

#include <cmath>
#include <cstring>

namespace {

// Zero, a negative size and a NaN all fail the comparison and become 0, so -2.5 is stored as 0 and
// 2.5 as 2.5.
float non_negative(double v) { return v > 0 ? (float)v : 0.0f; }

// Callers test this before they index the set's arrays or shift by the list number; 0 to 14 pass.
bool valid(const OverlaySet* s, i32 list) { return s && list >= 0 && list < OVERLAY_LISTS; }

// Grows a group's bounds to take in one more band. Points 1 and 2 start inverted, so the first
// band sets all four sides and later ones can only push them outwards.
void group_widen(OverlayItem* g, const Vec2& p0, const Vec2& p1, double side1, double side2, u32 flags)
{
    // The small margin gives a level or upright band some area: from (2,5) to (10,5) the y range
    // is 4.9375 to 5.0625, not empty.
    const double lo_x = std::fmin(p0.x, p1.x) - 0.0625, lo_y = std::fmin(p0.y, p1.y) - 0.0625;
    const double hi_x = std::fmax(p0.x, p1.x) + 0.0625, hi_y = std::fmax(p0.y, p1.y) + 0.0625;
    if (lo_x < g->point[1].x) g->point[1].x = lo_x;
    if (lo_y < g->point[1].y) g->point[1].y = lo_y;
    if (hi_x > g->point[2].x) g->point[2].x = hi_x;
    if (hi_y > g->point[2].y) g->point[2].y = hi_y;
    // The sides are signed offsets, so the larger magnitude counts: -3 and 2 give 3 * 1.415 =
    // 4.245.
    const double half = std::fmax(std::fabs(side1), std::fabs(side2)) * 1.415;
    // Screen pixels and canvas units cannot be compared without the zoom, so each unit keeps its
    // own maximum. The reference makes the test and the store use the same one.
    double& slot = (flags & OVERLAY_SIZE_A_CANVAS) ? g->point[3].y : g->point[3].x;
    if (half > slot) slot = half;
}

// Shared body of the dot and the directed markers. The full size is halved into size_a while the
// outline width stays whole in size_b: a diameter of 9 with outline 2 is stored as 4.5 and 2.
u32 marker(OverlaySet* s, i32 list, u32 kind, const Vec2& centre, const Vec2& dir, double size, double outline,
           u32 flags, u32 colour)
{
    OverlayItem* it = overlay_item_new(s, list, nullptr, kind, flags, colour);
    if (!it) return 0;
    it->point[0] = centre;
    it->point[4] = dir;
    it->size_a = non_negative(size * 0.5);
    it->size_b = non_negative(outline);
    return 1u << list;
}

} // namespace

OverlaySet* overlay_set_new() { return static_cast<OverlaySet*>(mem_alloc_zero(sizeof(OverlaySet))); }

// The items are separate allocations, so the lists are emptied before the block that holds their
// heads goes. The caller's pointer is nulled, which makes a second call return at once.
void overlay_set_free(OverlaySet** var)
{
    OverlaySet* s = *var;
    if (!s) return;
    for (i32 n = 0; n < OVERLAY_LISTS; n++) overlay_clear(s, n);
    mem_free(s);
    *var = nullptr;
}

// The adders all create their items here. With a parent the item joins that child list, yet the
// list bit and the view-dependent mark still go to the set's list, so list must be the one that
// holds the group.
OverlayItem* overlay_item_new(OverlaySet* s, i32 list, ListHead* parent, u32 kind, u32 flags, u32 colour)
{
    if (!valid(s, list)) return nullptr;
    auto* it = static_cast<OverlayItem*>(mem_alloc_zero(sizeof(OverlayItem)));
    if (!it) return nullptr;
    it->kind = kind;
    it->flags = flags;
    it->colour = colour;
    dlist_append(parent ? parent : &s->lists[list], it);
    s->list_bits |= 1u << list;
    // One item with such a flag marks the whole list, and adding plain items later does not take
    // the mark back; overlay_clear does.
    if (flags & OVERLAY_VIEW_DEPENDENT) s->extent[list].view_dependent = 1;
    return it;
}

u32 overlay_add_line(OverlaySet* s, i32 list, const Vec2& p0, const Vec2& p1, double width, u32 flags, u32 colour)
{
    return overlay_add_line_ex(s, list, p0, p1, 0, width, flags, colour);
}

u32 overlay_add_line_ex(OverlaySet* s, i32 list, const Vec2& p0, const Vec2& p1, double offset, double width,
                        u32 flags, u32 colour)
{
    OverlayItem* it = overlay_item_new(s, list, nullptr, OVERLAY_LINE, flags, colour);
    if (!it) return 0;
    it->point[0] = p0;
    it->point[1] = p1;
    // The offset keeps its sign, unlike the width, which is cut off at 0.
    it->size_a = (float)offset;
    it->size_b = non_negative(width);
    return 1u << list;
}

u32 overlay_add_band(OverlaySet* s, i32 list, const Vec2& p0, const Vec2& p1, double side1, double side2, u32 flags,
                     u32 colour)
{
    return overlay_add_band_to(s, list, nullptr, p0, p1, side1, side2, flags, colour);
}

// The group is widened only once the item exists, so a failed allocation leaves its bounds as they
// were.
u32 overlay_add_band_to(OverlaySet* s, i32 list, OverlayItem* group, const Vec2& p0, const Vec2& p1, double side1,
                        double side2, u32 flags, u32 colour)
{
    OverlayItem* it =
        overlay_item_new(s, list, group ? overlay_children(group) : nullptr, OVERLAY_BAND, flags, colour);
    if (!it) return 0;
    it->point[0] = p0;
    it->point[1] = p1;
    // Both sides stay signed here; group_widen takes their magnitudes itself.
    it->size_a = (float)side1;
    it->size_b = (float)side2;
    if (group) group_widen(group, p0, p1, side1, side2, flags);
    return 1u << list;
}

u32 overlay_add_rect(OverlaySet* s, i32 list, const Vec2& a, const Vec2& b, double width, u32 flags, u32 colour)
{
    OverlayItem* it = overlay_item_new(s, list, nullptr, OVERLAY_RECT, flags, colour);
    if (!it) return 0;
    it->point[0] = a;
    it->point[1] = b;
    it->size_b = non_negative(width);
    return 1u << list;
}

u32 overlay_add_dot(OverlaySet* s, i32 list, const Vec2& centre, double diameter, double outline, u32 flags,
                    u32 colour)
{
    // A dot has no direction argument, so the x axis fills point 4.
    return marker(s, list, OVERLAY_DOT, centre, Vec2{1, 0}, diameter, outline, flags, colour);
}

// The digit in this name and the next three is the value of the kind stored, here 6 for
// OVERLAY_SQUARE.
u32 overlay_add_marker6(OverlaySet* s, i32 list, const Vec2& centre, const Vec2& dir, double size, double outline,
                        u32 flags, u32 colour)
{
    return marker(s, list, OVERLAY_SQUARE, centre, dir, size, outline, flags, colour);
}

u32 overlay_add_marker7(OverlaySet* s, i32 list, const Vec2& centre, const Vec2& dir, double size, double outline,
                        u32 flags, u32 colour)
{
    return marker(s, list, OVERLAY_DIAMOND, centre, dir, size, outline, flags, colour);
}

u32 overlay_add_marker8(OverlaySet* s, i32 list, const Vec2& centre, const Vec2& dir, double size, double outline,
                        u32 flags, u32 colour)
{
    return marker(s, list, OVERLAY_TRIANGLE, centre, dir, size, outline, flags, colour);
}

u32 overlay_add_marker9(OverlaySet* s, i32 list, const Vec2& centre, const Vec2& dir, double size, double outline,
                        u32 flags, u32 colour)
{
    return marker(s, list, OVERLAY_CROSS, centre, dir, size, outline, flags, colour);
}

u32 overlay_add_box(OverlaySet* s, i32 list, const Vec2& centre, const Vec2& dir, double length, double width,
                    u32 flags, u32 colour)
{
    OverlayItem* it = overlay_item_new(s, list, nullptr, OVERLAY_BOX, flags, colour);
    if (!it) return 0;
    it->point[0] = centre;
    it->point[4] = dir;
    // Both sizes are halves here, whereas marker stores a whole outline in size_b: length 10 and
    // width 4 become 5 and 2.
    it->size_a = non_negative(length * 0.5);
    it->size_b = non_negative(width * 0.5);
    return 1u << list;
}

// The array parameter is a plain pointer to the compiler, so the caller must really supply four
// corners.
u32 overlay_add_quad(OverlaySet* s, i32 list, const Vec2 corners[4], double width, u32 flags, u32 colour)
{
    OverlayItem* it = overlay_item_new(s, list, nullptr, OVERLAY_QUAD, flags, colour);
    if (!it) return 0;
    for (int k = 0; k < 4; k++) it->point[k] = corners[k];
    it->size_b = non_negative(width);
    return 1u << list;
}

u32 overlay_add_quad_frame(OverlaySet* s, i32 list, const Vec2 corners[4], const Vec2& dir01, const Vec2& dir03,
                           double margin, double width, u32 flags, u32 colour)
{
    OverlayItem* it = overlay_item_new(s, list, nullptr, OVERLAY_QUAD_FRAME, flags, colour);
    if (!it) return 0;
    for (int k = 0; k < 4; k++) it->point[k] = corners[k];
    // Points 0 to 3 hold the corners, which leaves 4 and 5 for the two directions.
    it->point[4] = dir01;
    it->point[5] = dir03;
    it->size_a = non_negative(margin);
    it->size_b = non_negative(width);
    return 1u << list;
}

u32 overlay_add_ellipse(OverlaySet* s, i32 list, const Vec2& centre, const Vec2& dir, double rx, double ry,
                        double width, u32 flags, u32 colour)
{
    OverlayItem* it = overlay_item_new(s, list, nullptr, OVERLAY_ELLIPSE, flags, colour);
    if (!it) return 0;
    it->point[0] = centre;
    it->point[3] = Vec2{rx, ry};
    it->point[4] = dir;
    // The stroke is stored as two signed offsets around zero: width 3 gives -1.5 and 1.5.
    it->size_a = (float)(-width * 0.5);
    it->size_b = (float)(width * 0.5);
    return 1u << list;
}

u32 overlay_add_quad_ellipse(OverlaySet* s, i32 list, const Vec2 corners[4], double value, u32 flags, u32 colour)
{
    OverlayItem* it = overlay_item_new(s, list, nullptr, OVERLAY_QUAD_ELLIPSE, flags, colour);
    if (!it) return 0;
    for (int k = 0; k < 4; k++) it->point[k] = corners[k];
    // The value is limited to 0..1 and then halved, so 0.6 is stored as 0.3 and 1.7 as 0.5.
    const double v = value < 0 ? 0 : value > 1 ? 1 : value;
    it->size_a = (float)(v * 0.5);
    return 1u << list;
}

u32 overlay_add_polyline(OverlaySet* s, i32 list, const Vec2* points, i32 segments, double width, u32 flags,
                         u32 colour)
{
    return overlay_polyline_new(s, list, nullptr, points, segments, width, flags, colour) ? 1u << list : 0;
}

OverlayItem* overlay_polyline_new(OverlaySet* s, i32 list, ListHead* parent, const Vec2* points, i32 segments,
                                  double width, u32 flags, u32 colour)
{
    OverlayItem* it = overlay_item_new(s, list, parent, OVERLAY_POLYLINE, flags, colour);
    if (!it) return nullptr;
    // An item has six points, enough for five segments. A request for 8 keeps the first 5, and 0
    // is raised to 1, so the caller must always provide at least two points.
    it->count = segments < 1 ? 1 : segments > 5 ? 5 : segments;
    // The bound is inclusive because n segments have n + 1 ends.
    for (i32 k = 0; k <= it->count; k++) it->point[k] = points[k];
    it->size_a = non_negative(width * 0.5);
    return it;
}

u32 overlay_add_image(OverlaySet* s, i32 list, const Vec2& centre, const void* image, u32 flags, u32 colour)
{
    OverlayItem* it = overlay_item_new(s, list, nullptr, OVERLAY_IMAGE, flags, colour);
    if (!it) return 0;
    it->point[0] = centre;
    // The bytes of the pointer itself are stored in the double, to be read back with
    // overlay_image_of and never used as a number. The image is not copied and freeing the item
    // leaves it alone, so it must outlive the item.
    std::memcpy(&it->point[2].x, &image, sizeof(image));
    return 1u << list;
}

OverlayItem* overlay_group_new(OverlaySet* s, i32 list, double min_scale)
{
    OverlayItem* g = overlay_item_new(s, list, nullptr, OVERLAY_GROUP, 0, 0);
    if (!g) return nullptr;
    // Minimum above maximum marks empty bounds, which the first group_widen replaces. Point 0
    // stays zero from the allocation and serves as an empty child list.
    g->point[1] = Vec2{2147483647.0, 2147483647.0};
    g->point[2] = Vec2{-2147483648.0, -2147483648.0};
    g->point[5].x = min_scale;
    return g;
}

void overlay_list_free(ListHead* list)
{
    auto* it = static_cast<OverlayItem*>(list->first);
    while (it) {
        // The link and the child list both live inside the item, so they are used before it is
        // freed.
        OverlayItem* next = it->next;
        if (it->kind == OVERLAY_GROUP) overlay_list_free(overlay_children(it));
        mem_free(it);
        it = next;
    }
    // The head can be appended to again, and a second call finds nothing to free.
    list->first = list->last = nullptr;
}

u32 overlay_clear(OverlaySet* s, i32 list)
{
    if (!valid(s, list)) return 0;
    const u32 bit = 1u << list;
    // Noted before the items go: a list whose bit was set by overlay_touch but which is empty
    // returns 0.
    const bool held = s->lists[list].first != nullptr;
    s->list_bits &= ~bit;
    overlay_list_free(&s->lists[list]);
    // The four sides are left as they were; only the two marks are reset.
    s->extent[list].unbounded = 0;
    s->extent[list].view_dependent = 0;
    return held ? bit : 0;
}

void overlay_list_unbounded(OverlaySet* s, i32 list)
{
    if (!valid(s, list)) return;
    OverlayExtent& e = s->extent[list];
    // The smallest i32 is written as a subtraction because 2147483648 does not fit an int. With
    // these sides right - left would overflow, so test the mark before measuring.
    e.left = e.top = (i32)-2147483647 - 1;
    e.right = e.bottom = 2147483647;
    e.unbounded = 1;
}

void overlay_touch(OverlaySet* s, i32 list)
{
    if (!valid(s, list)) return;
    s->list_bits |= 1u << list;
    // The view-dependent mark survives because it describes the items, and those stay in the list.
    s->extent[list] = OverlayExtent{0, 0, 0, 0, 0, s->extent[list].view_dependent};
}

bool overlay_any_view_dependent(const ViewRender* r)
{
    if (!r || !r->overlays) return false;
    for (const OverlayExtent& e : r->overlays->extent)
        if (e.view_dependent) return true;
    return false;
}

OverlayItem* overlay_list_first(const ViewRender* r, i32 list)
{
    if (!r || !valid(r->overlays, list)) return nullptr;
    return static_cast<OverlayItem*>(r->overlays->lists[list].first);
}

// The item is unlinked but not freed, and a group comes off with its children still attached. The
// view-dependent mark stays even when the list becomes empty.
OverlayItem* overlay_list_pop(ViewRender* r, i32 list)
{
    if (!r || !valid(r->overlays, list)) return nullptr;
    ListHead* l = &r->overlays->lists[list];
    auto* last = static_cast<OverlayItem*>(l->last);
    if (!last) return nullptr;
    dlist_remove(l, last);
    if (!l->first) r->overlays->list_bits &= ~(1u << list);
    return last;
}
