// The least list control.
#include "toolkit/listctl.h"

#include "foundation/mem.h"

namespace {

void relayout(ListControl* c)
{
    c->layouts++;
    if (c->window) InvalidateRect(c->window, nullptr, FALSE);
}

} // namespace

ListControl* listctl_create(HWND window)
{
    auto* c = (ListControl*)mem_alloc_zero(sizeof(ListControl));
    if (c) {
        c->window = window;
        c->row_height = 16;
    }
    return c;
}

void listctl_destroy(ListControl** var)
{
    mem_free(*var);
    *var = nullptr;
}

void* listctl_set_item_list(ListControl* c, void* items)
{
    void* old = c->items;
    c->items = items;
    relayout(c);
    return old;
}

void listctl_set_columns(ListControl* c, i32 n)
{
    c->columns = n < 0 ? 0 : n;
    relayout(c);
}

void listctl_set_margins(ListControl* c, i32 h, i32 v)
{
    c->margin_h = h;
    c->margin_v = v;
    relayout(c);
}

void listctl_set_cell_size(ListControl* c, i32 w, i32 h)
{
    c->cell_width = w;
    c->row_height = h ? h : 16;
    relayout(c);
}
