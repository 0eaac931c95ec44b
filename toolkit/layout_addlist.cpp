// The adders of the list, the drop-down and the key capture: the control
// is made at 0, 0 with no size until the first move pass, its callback data
// is the element, and a null callback takes the context's default slot.
#include "toolkit/dropdown.h"
#include "toolkit/layout.h"
#include "toolkit/layout_int.h"
#include "toolkit/listctl.h"

namespace {

constexpr u32 list_style = 0x44000000u;  // WS_CHILD | WS_CLIPSIBLINGS
constexpr u32 field_style = 0x44000400u; // the same with the client edge
constexpr u32 tabstop_style = 0x10004u;  // WS_TABSTOP, focus on click
constexpr u32 drop_inset_part = 0x30014u;

u32 style_of(u32 base, u32 style, u32 flags) { return base | style | ((flags & LAYOUT_TABSTOP) ? tabstop_style : 0); }

ControlCallback slot_or(const LayoutElement* e, ControlCallback callback, int slot)
{
    return callback ? callback : e->context->callbacks.slots[slot];
}

LayoutElement* attached(LayoutElement* e, HWND window)
{
    return layout_element_attach_window(e, window) ? nullptr : e;
}

} // namespace

LayoutElement* layout_add_list(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                               u32 style, u32 options, i32 width, i32 height)
{
    LayoutElement* e = layout_add_leaf(parent, column, LAYOUT_LIST, id, flags);
    if (!e) return nullptr;
    e->width_spec = layout_spec(width);
    e->height_spec = layout_spec(height);
    HWND w = listctl_create(e->context->window, slot_or(e, callback, LAYOUT_CB_LIST), e,
                            style_of(list_style, style, flags), WS_EX_NOPARENTNOTIFY, options, 0, 0, 0, 0, id);
    return attached(e, w);
}

namespace {

// The drop-down and the key capture: a field with the client edge whose
// height defaults to one of the context's metrics.
typedef HWND (*FieldCreate)(HWND, ControlCallback, void*, u32, u32, u32, i32, i32, i32, i32, i32);

HWND drop_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x, i32 y,
                 i32 width, i32 height, i32 id)
{
    return dropdown_create(parent, callback, data, style, ex_style, options, x, y, width, height, id, nullptr);
}

LayoutElement* add_field(LayoutElement* parent, u32 column, u16 kind, u32 flags, i32 id, ControlCallback callback,
                         int slot, u32 style, u32 options, i32 width, i32 height, int metric, FieldCreate create)
{
    LayoutElement* e = layout_add_leaf(parent, column, kind, id, flags);
    if (!e) return nullptr;
    e->width_spec = layout_spec(width);
    e->height_spec = height ? layout_spec(height) : (i32)e->context->default_metrics[metric];
    HWND w = create(e->context->window, slot_or(e, callback, slot), e, style_of(field_style, style, flags),
                    WS_EX_NOPARENTNOTIFY, options, 0, 0, 0, 0, id);
    return attached(e, w);
}

} // namespace

LayoutElement* layout_add_drop(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                               u32 style, u32 options, i32 width, i32 height)
{
    LayoutElement* e = add_field(parent, column, LAYOUT_DROP, flags, id, callback, LAYOUT_CB_DROP, style, options,
                                 width, height, 1, drop_create);
    if (e) e->inset_part = drop_inset_part;
    return e;
}

LayoutElement* layout_add_key_capture(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                      u32 style, u32 options, i32 width, i32 height)
{
    return add_field(parent, column, LAYOUT_KEY_CAPTURE, flags, id, callback, LAYOUT_CB_KEY_CAPTURE, style, options,
                     width, height, 2, keycap_create);
}
