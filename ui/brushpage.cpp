#include "ui/brushpage.h"

#include "toolkit/layout.h"

LayoutElement* brush_page_build(LayoutElement* pages, i32 element_id)
{
    return layout_add_vlist(pages, 0, LAYOUT_STRETCH_H | LAYOUT_FILL_WIDTH, element_id);
}

void brush_page_refresh() {}
