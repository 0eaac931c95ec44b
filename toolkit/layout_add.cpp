// The adders that make a window: labels, push and toggle buttons,
// separators, the size grip and framework child windows. Controls are
// children of the layout's window at 0, 0 with no size until the first move
// pass; their callback data is the element.
#include "toolkit/layout.h"

#include "toolkit/button.h"
#include "toolkit/ctlparts.h"
#include "toolkit/edit.h"
#include "toolkit/numbox.h"
#include "toolkit/radio.h"
#include "toolkit/valuectl.h"
#include "toolkit/layout_int.h"
#include "toolkit/smallctl.h"

namespace {

// Builds an element of the layout tree together with the control that shows it, and hands the
// element back to the caller. The public adders are mostly thin: they pick a kind, option bits and
// a default callback slot, then pass through a shared helper. The element comes first, because it
// supplies the context (parent window, default callbacks, default metrics) and is itself the
// control's callback data. Size specs are filled in next, then the control is created and attached
// to the element. A null result means that the element could not be made or that attaching the
// window failed, so callers must test it before use.
constexpr u32 control_style = 0x44000000u; // WS_CHILD | WS_CLIPSIBLINGS
// Keeps a control from sending WM_PARENTNOTIFY to its parent when it is created or destroyed.
constexpr u32 control_ex_style = WS_EX_NOPARENTNOTIFY;
constexpr u32 tabstop_style = 0x10004u;    // WS_TABSTOP, focus on click

// Adds both tab stop bits or neither: base 0x44000000 becomes 0x44010004 when flags holds
// LAYOUT_TABSTOP. Bits are added and none removed, so a tab stop already in the caller's style
// stays even without the flag.
u32 style_of(u32 base, u32 flags) { return base | ((flags & LAYOUT_TABSTOP) ? tabstop_style : 0); }

// The last step of an adder. layout_element_attach_window reports failure with a non-zero result,
// hence the inverted look of the test. The window is not checked here: a create call that returned
// null is passed on to the attach call as it is.
LayoutElement* attached(LayoutElement* e, HWND window) { return layout_element_attach_window(e, window) ? nullptr : e; }

// Takes the caller's callback first and the context's slot second. The slot is read once, when the
// control is made, so a later change to the context's table does not alter the callback already
// handed to that control.
ControlCallback callback_or_slot(const LayoutElement* e, ControlCallback callback, int slot)
{
    return callback ? callback : e->context->callbacks.slots[slot];
}

// Buttons default to a square of the button metric.
void button_specs(LayoutElement* e, i32 width, i32 height)
{
    // The metric is used as a finished spec, while a caller's size goes through layout_spec first.
    // Zero means default for each side separately: width 0 and height 24 give the metric as width
    // and layout_spec(24) as height.
    const i32 metric = (i32)e->context->default_metrics[0];
    e->width_spec = width ? layout_spec(width) : metric;
    e->height_spec = height ? layout_spec(height) : metric;
}

// Common path of the push buttons. image_form selects which arguments count: when true, part and
// variant are used and image is ignored; when false, image is used and part and variant are
// ignored.
LayoutElement* add_button(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback, u32 style,
                          u32 options, i32 width, i32 height, u32 command, const void* image, u32 part, u32 variant,
                          bool image_form)
{
    LayoutElement* e = layout_add_leaf(parent, column, LAYOUT_BUTTON, id, flags);
    if (!e) return nullptr;
    button_specs(e, width, height);
    // BUTTON_TOOL_LOOK changes the default callback as well as the option bits the control
    // receives. BUTTON_ALT_LOOK has no slot of its own and stays with LAYOUT_CB_BUTTON. A callback
    // from the caller overrides either slot.
    ControlCallback cb = callback_or_slot(e, callback, (options & BUTTON_TOOL_LOOK) ? LAYOUT_CB_BUTTON_TOOL : LAYOUT_CB_BUTTON);
    const u32 s = style_of(control_style | style, flags);
    // Position and size are four zeros and the text is null; the id and the command are separate
    // values, and both reach the control.
    HWND w = image_form ? button_image_create(e->context->window, cb, e, s, control_ex_style, options, 0, 0, 0, 0, id,
                                              nullptr, command, part, variant)
                        : button_create(e->context->window, cb, e, s, control_ex_style, options, 0, 0, 0, 0, id,
                                        nullptr, command, image);
    return attached(e, w);
}

// Unlike the push buttons, one create call takes both the part pair and the image, so the wrappers
// pass zeros or null for the form they do not use.
LayoutElement* add_toggle(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback, u32 style,
                          u32 options, i32 width, i32 height, const void* image, u32 part, u32 variant)
{
    LayoutElement* e = layout_add_leaf(parent, column, LAYOUT_TOGGLE, id, flags);
    if (!e) return nullptr;
    button_specs(e, width, height);
    HWND w = toggle_create(e->context->window, callback_or_slot(e, callback, LAYOUT_CB_TOGGLE), e,
                           style_of(control_style | style, flags), control_ex_style, options, 0, 0, 0, 0, id, nullptr,
                           part, variant, image);
    return attached(e, w);
}

// Labels get a null callback and no default slot is consulted. No size spec is set either, so the
// element keeps whatever layout_add_leaf gave it.
LayoutElement* add_label(LayoutElement* parent, u32 column, u16 kind, u32 flags, i32 id, u32 options,
                         const wchar_t* text, u32 format)
{
    LayoutElement* e = layout_add_leaf(parent, column, kind, id, flags);
    if (!e) return nullptr;
    HWND w = label_create(e->context->window, nullptr, e, style_of(control_style, flags), control_ex_style, options, 0,
                          0, 0, 0, id, text, format);
    return attached(e, w);
}

// The text alignment of a label that fills its cell follows the element's.
u32 label_format_gain(u32 flags)
{
    // The gain applies only to a label as wide as its cell. For example, LAYOUT_FILL_WIDTH with
    // LAYOUT_ALIGN_RIGHT gives DT_RIGHT, while LAYOUT_ALIGN_RIGHT alone gives 0.
    if (!(flags & LAYOUT_FILL_WIDTH)) return 0;
    // The horizontal alignment is a field of several bits, so it is masked and compared whole
    // instead of being tested bit by bit.
    if ((flags & LAYOUT_ALIGN_MASK_H) == LAYOUT_ALIGN_CENTER) return DT_CENTER;
    if ((flags & LAYOUT_ALIGN_MASK_H) == LAYOUT_ALIGN_RIGHT) return DT_RIGHT;
    // Zero is DT_LEFT, so a filling label with neither of the two alignments above is drawn from
    // the left.
    return 0;
}

// Shared by the separators and the size grip, whose create functions have the same signature and
// can be passed as a pointer. There is no column argument: the element is made directly under
// parent with layout_element_new, not with layout_add_leaf.
LayoutElement* add_line(LayoutElement* parent, u16 kind, i32 id, u32 flags,
                        HWND (*create)(HWND, ControlCallback, void*, u32, u32, u32, i32, i32, i32, i32, i32),
                        u32 options)
{
    // The null test must come first, since parent->context is read on the next line. A parent that
    // fails the check for column 0 is refused before anything has been created.
    if (!parent || !layout_check_column(parent, 0)) return nullptr;
    LayoutElement* e = layout_element_new(parent->context, parent, kind, id, flags);
    if (!e) return nullptr;
    // The plain control_style is used without style_of, so LAYOUT_TABSTOP in flags would add no
    // tab stop to a line or grip.
    return attached(e, create(e->context->window, nullptr, e, control_style, control_ex_style, options, 0, 0, 0, 0, id));
}

// The value controls and the edit: the height defaults to the context's
// metric for the kind, the width stays as given (0: as wide as the frame
// and insets unless the element stretches).
LayoutElement* add_value_leaf(LayoutElement* parent, u32 column, u16 kind, u32 flags, i32 id, u32 inset_part,
                              i32 width, i32 height, int metric)
{
    // Returns an element that has no window yet. The caller must still create the control and pass
    // it through attached, so each adder using this helper does both right after its null test.
    LayoutElement* e = layout_add_leaf(parent, column, kind, id, flags);
    if (!e) return nullptr;
    e->inset_part = inset_part;
    e->width_spec = layout_spec(width);
    // Metric indexes in use here are 2 for the edit, 3 for the slider and the number box, 4 for
    // the track and 5 for the value bar. As with buttons, the metric is stored without
    // layout_spec.
    e->height_spec = height ? layout_spec(height) : (i32)e->context->default_metrics[metric];
    return e;
}

// Sliders and number boxes: a read-only one (option 0x10) gets the static
// edge instead of the client edge.
u32 framed_style(u32 options) { return (options & SLIDER_READ_ONLY) ? 0x44000200u : 0x44000400u; }

} // namespace

LayoutElement* layout_add_separator_h(LayoutElement* parent, i32 id)
{
    return add_line(parent, LAYOUT_SEPARATOR_H, id, LAYOUT_FILL_WIDTH, separator_create, 0);
}

LayoutElement* layout_add_separator_v(LayoutElement* parent, i32 id)
{
    return add_line(parent, LAYOUT_SEPARATOR_V, id, LAYOUT_FILL_HEIGHT, separator_create, 0);
}

LayoutElement* layout_add_size_grip(LayoutElement* parent, i32 id)
{
    return add_line(parent, LAYOUT_SIZE_GRIP, id, LAYOUT_FILL_WIDTH | LAYOUT_FILL_HEIGHT, sizegrip_create, 0x80000000u);
}

LayoutElement* layout_add_label(LayoutElement* parent, u32 column, u32 flags, i32 id)
{
    // DT_VCENTER works only together with DT_SINGLELINE, so the two flags must stay paired. A
    // filling, centred label ends up with DT_VCENTER, DT_SINGLELINE and DT_CENTER. The text starts
    // out null.
    return add_label(parent, column, LAYOUT_LABEL, flags, id, 0x80000000u, nullptr,
                     DT_VCENTER | DT_SINGLELINE | label_format_gain(flags));
}

LayoutElement* layout_add_label_wrapped(LayoutElement* parent, u32 column, u32 flags, i32 id)
{
    // Filling the width and stretching are forced on whatever the caller passes, which gives the
    // word breaking a width to work against. label_format_gain is not used, so the element's
    // alignment flags do not move the wrapped text. DT_EDITCONTROL makes DrawText leave out a last
    // line that is only partly visible.
    return add_label(parent, column, LAYOUT_LABEL_WRAPPED, flags | LAYOUT_FILL_WIDTH | LAYOUT_STRETCH_H, id, 0,
                     nullptr, DT_EDITCONTROL | DT_WORDBREAK);
}

LayoutElement* layout_add_label_text(LayoutElement* parent, u32 column, u32 flags, i32 id, const wchar_t* text,
                                     u32 format)
{
    // The gain is ORed into the caller's format, so format should not already carry a different
    // horizontal alignment: DT_CENTER and DT_RIGHT together are not a valid choice. Vertical
    // placement and line breaking are left to the caller.
    return add_label(parent, column, LAYOUT_LABEL_TEXT, flags, id, 0x80000000u, text, format | label_format_gain(flags));
}

LayoutElement* layout_add_button_ex(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                    u32 style, u32 options, i32 width, i32 height, u32 command, const void* image)
{
    return add_button(parent, column, flags, id, callback, style, options, width, height, command, image, 0, 0, false);
}

LayoutElement* layout_add_button(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                 u32 style, u32 options, i32 width, i32 height, u32 command, const void* image)
{
    // Passes its arguments on unchanged, so it behaves exactly like layout_add_button_ex.
    return layout_add_button_ex(parent, column, flags, id, callback, style, options, width, height, command, image);
}

LayoutElement* layout_add_button_alt(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                     u32 style, u32 options, i32 width, i32 height, u32 command, const void* image)
{
    // The added bit also makes a null callback resolve to LAYOUT_CB_BUTTON_TOOL in add_button.
    return layout_add_button_ex(parent, column, flags, id, callback, style, options | BUTTON_TOOL_LOOK, width, height,
                                command, image);
}

LayoutElement* layout_add_button_alt2(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                      u32 style, u32 options, i32 width, i32 height, u32 command, const void* image)
{
    // A null callback still resolves to LAYOUT_CB_BUTTON here, unless the caller's options also
    // hold BUTTON_TOOL_LOOK.
    return layout_add_button_ex(parent, column, flags, id, callback, style, options | BUTTON_ALT_LOOK, width, height,
                                command, image);
}

LayoutElement* layout_add_image_button_full(LayoutElement* parent, u32 column, u32 flags, i32 id,
                                            ControlCallback callback, u32 style, u32 options, i32 width, i32 height,
                                            u32 command, u32 image_part, u32 part_variant)
{
    // The final true selects button_image_create, and the null before the part numbers is the
    // image argument that this form ignores.
    return add_button(parent, column, flags, id, callback, style, options, width, height, command, nullptr, image_part,
                      part_variant, true);
}

LayoutElement* layout_add_image_button_ex(LayoutElement* parent, u32 column, u32 flags, i32 id,
                                          ControlCallback callback, u32 style, u32 options, i32 width, i32 height,
                                          u32 command, u32 image_part, u32 part_variant)
{
    return layout_add_image_button_full(parent, column, flags, id, callback, style, options, width, height, command,
                                        image_part, part_variant);
}

LayoutElement* layout_add_image_button(LayoutElement* parent, u32 column, u32 flags, i32 id,
                                       ControlCallback callback, u32 style, u32 options, i32 width, i32 height,
                                       u32 command)
{
    // Part and variant are both 0 here; callers that need a particular part use
    // layout_add_image_button_ex.
    return layout_add_image_button_full(parent, column, flags, id, callback, style, options, width, height, command, 0,
                                        0);
}

LayoutElement* layout_add_image_button_alt(LayoutElement* parent, u32 column, u32 flags, i32 id,
                                           ControlCallback callback, u32 style, u32 options, i32 width, i32 height,
                                           u32 command, u32 image_part, u32 part_variant)
{
    // As with the plain tool button, this bit selects the tool slot when callback is null.
    return layout_add_image_button_full(parent, column, flags, id, callback, style, options | BUTTON_TOOL_LOOK, width,
                                        height, command, image_part, part_variant);
}

LayoutElement* layout_add_image_button_alt2(LayoutElement* parent, u32 column, u32 flags, i32 id,
                                            ControlCallback callback, u32 style, u32 options, i32 width, i32 height,
                                            u32 command, u32 image_part, u32 part_variant)
{
    return layout_add_image_button_full(parent, column, flags, id, callback, style, options | BUTTON_ALT_LOOK, width,
                                        height, command, image_part, part_variant);
}

LayoutElement* layout_add_toggle(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                 u32 style, u32 options, i32 width, i32 height, const void* image)
{
    // The image form: the part pair is 0, 0 and the caller's image pointer goes to the control.
    return add_toggle(parent, column, flags, id, callback, style, options, width, height, image, 0, 0);
}

LayoutElement* layout_add_toggle_ex(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                    u32 style, u32 options, i32 width, i32 height, u32 image_part, u32 part_variant)
{
    // The part form: image is null and the caller's part and variant go to the control.
    return add_toggle(parent, column, flags, id, callback, style, options, width, height, nullptr, image_part,
                      part_variant);
}

// The choice controls size themselves (the image radio button defaults to a
// square of the button metric).
static LayoutElement* add_check(LayoutElement* parent, u32 column, u16 kind, u32 flags, i32 id, ControlCallback callback,
                         u32 style, u32 options, int slot)
{
    LayoutElement* e = layout_add_leaf(parent, column, kind, id, flags);
    if (!e) return nullptr;
    return attached(e, checkbox_create(e->context->window, callback_or_slot(e, callback, slot), e,
                                       style_of(control_style | style, flags), control_ex_style, options, 0, 0, 0, 0,
                                       id, nullptr));
}

LayoutElement* layout_add_check(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                u32 style, u32 options)
{
    return add_check(parent, column, LAYOUT_CHECK, flags, id, callback, style, options | 0x80000000u, LAYOUT_CB_CHECK);
}

LayoutElement* layout_add_check_alt(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                    u32 style, u32 options)
{
    // CHECK_ALT_STYLE and the separate slot go together, so the alternate look can have its own
    // default callback in the context.
    return add_check(parent, column, LAYOUT_CHECK_ALT, flags, id, callback, style,
                     options | 0x80000000u | CHECK_ALT_STYLE, LAYOUT_CB_CHECK_ALT);
}

LayoutElement* layout_add_radio(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                u32 style, u32 options, RadioGroup* group, i32 value)
{
    LayoutElement* e = layout_add_leaf(parent, column, LAYOUT_RADIO, id, flags);
    if (!e) return nullptr;
    // RADIO_OWN_SIZE is added whatever the caller's options are, which is why this adder takes no
    // width or height. The group and value are handed to the control as given; the group is not
    // created or checked here.
    return attached(e, radio_create(e->context->window, callback_or_slot(e, callback, LAYOUT_CB_RADIO), e,
                                    style_of(control_style | style, flags), control_ex_style, options | RADIO_OWN_SIZE,
                                    0, 0, 0, 0, id, nullptr, group, value));
}

LayoutElement* layout_add_radio_image(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                      u32 style, u32 options, i32 width, i32 height, u32 image_part, u32 image_piece,
                                      RadioGroup* group, i32 value)
{
    LayoutElement* e = layout_add_leaf(parent, column, LAYOUT_RADIO_IMAGE, id, flags);
    if (!e) return nullptr;
    // This kind is sized by its specs, so RADIO_OWN_SIZE is not added below. Width 0 and height 0
    // give the default square.
    button_specs(e, width, height);
    // The default callback comes from the same slot as the plain radio button's, so a callback
    // stored there has to cope with both element kinds.
    return attached(e, radio_image_create(e->context->window, callback_or_slot(e, callback, LAYOUT_CB_RADIO), e,
                                          style_of(control_style | style, flags), control_ex_style, options, 0, 0, 0,
                                          0, id, image_part, image_piece, group, value));
}

// The caller supplies the window handler itself, and there is no default slot behind it. The
// element is passed to win_create as the handler's data, as it is for the ready-made controls.
LayoutElement* layout_add_custom(LayoutElement* parent, u32 column, u32 flags, i32 id, WindowHandler handler,
                                 u32 style, i32 width, i32 height)
{
    LayoutElement* e = layout_add_leaf(parent, column, LAYOUT_CUSTOM, id, flags);
    if (!e) return nullptr;
    // Zero has no default metric here: it goes through layout_spec like any other size.
    e->width_spec = layout_spec(width);
    e->height_spec = layout_spec(height);
    // The two constants differ by exactly the tab stop bits: 0x44000028 | 0x10004 is 0x4401002c. A
    // change to one therefore has to be made in the other too.
    const u32 s = style | ((flags & LAYOUT_TABSTOP) ? 0x4401002cu : 0x44000028u);
    return attached(e, win_create(e->context->window, handler, e, nullptr, s, control_ex_style, 0, 0, 0, 0, nullptr, 0,
                                  (u32)id, nullptr));
}

// Makes a child window whose element is of kind LAYOUT_WINDOW, placed under parent without a
// column, like the lines. It takes no size, and LAYOUT_TABSTOP in flags does not affect the window
// style.
LayoutElement* layout_add_child_window(LayoutElement* parent, u32 flags, i32 id, WindowHandler handler, u32 style)
{
    if (!parent || !layout_check_column(parent, 0)) return nullptr;
    LayoutElement* e = layout_element_new(parent->context, parent, LAYOUT_WINDOW, id, flags);
    if (!e) return nullptr;
    // Besides the WS_CHILD and WS_CLIPSIBLINGS bits of the other controls, 0x46000020 contains
    // WS_CLIPCHILDREN, which keeps the window's own painting off the areas of its children.
    return attached(e, win_create(e->context->window, handler, e, nullptr, style | 0x46000020u, control_ex_style, 0, 0,
                                  0, 0, nullptr, 0, (u32)id, nullptr));
}

LayoutElement* layout_add_edit(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                               u32 style, u32 options, i32 width, i32 height)
{
    LayoutElement* e = add_value_leaf(parent, column, LAYOUT_EDIT, flags, id, CTL_PART_EDIT, width, height, 2);
    if (!e) return nullptr;
    // The base is the client edge style written out, the same value framed_style gives without the
    // read-only bit. The edit does not go through framed_style, so read-only options do not change
    // its edge here.
    return attached(e, edit_create(e->context->window, callback_or_slot(e, callback, LAYOUT_CB_EDIT), e,
                                   style_of(0x44000400u | style, flags), control_ex_style, options, 0, 0, 0, 0, id,
                                   nullptr));
}

LayoutElement* layout_add_slider(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                 u32 style, u32 options, i32 width, i32 height, const wchar_t* format, i32 minimum,
                                 i32 maximum)
{
    LayoutElement* e = add_value_leaf(parent, column, LAYOUT_SLIDER, flags, id, CTL_PART_SLIDER, width, height, 3);
    if (!e) return nullptr;
    // options is used twice: framed_style reads the read-only bit to pick the edge, and the
    // control receives the full set.
    return attached(e, slider_create(e->context->window, callback_or_slot(e, callback, LAYOUT_CB_SLIDER), e,
                                     style_of(framed_style(options) | style, flags), control_ex_style, options, 0, 0,
                                     0, 0, id, format, minimum, maximum, maximum));
}

LayoutElement* layout_add_track(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                u32 style, u32 options, i32 width, i32 height, const wchar_t* format, i32 minimum,
                                i32 default_value, i32 maximum)
{
    LayoutElement* e = add_value_leaf(parent, column, LAYOUT_TRACK, flags, id, CTL_PART_TRACK, width, height, 4);
    if (!e) return nullptr;
    // The track uses the bare control_style, so it gets neither of the edges that framed_style
    // hands out. The default value stands between the two limits in the argument order.
    return attached(e, track_create(e->context->window, callback_or_slot(e, callback, LAYOUT_CB_TRACK), e,
                                    style_of(control_style | style, flags), control_ex_style, options, 0, 0, 0, 0, id,
                                    format, minimum, default_value, maximum));
}

LayoutElement* layout_add_value_bar(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                    u32 style, u32 options, i32 width, i32 height, i32 maximum, i32 value)
{
    LayoutElement* e = add_value_leaf(parent, column, LAYOUT_VALUE_BAR, flags, id, CTL_PART_VALUEBAR, width, height, 5);
    if (!e) return nullptr;
    HWND w = valuebar_create(e->context->window, callback_or_slot(e, callback, LAYOUT_CB_VALUE_BAR), e,
                             style_of(control_style | style, flags), control_ex_style, options, 0, 0, 0, 0, id);
    // The range and value calls need a real window, so they are skipped when creation failed; the
    // null then goes on to attached.
    if (w) {
        // The range is set before the value so that the value is applied against 0 to maximum and
        // not against the control's initial range. With maximum 200 and value 50, the bar gets 0
        // to 200 first and then 50.
        valuebar_set_range(w, 0, maximum);
        valuebar_set_value(w, value, false);
    }
    return attached(e, w);
}

LayoutElement* layout_add_number(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                 u32 style, u32 options, i32 width, i32 height, const wchar_t* format, double minimum,
                                 double maximum, i32 decimals)
{
    // The number box shares metric 3 with the slider, so the two have the same default height. Its
    // inset part is 0, where the other value controls name a part of their own.
    LayoutElement* e = add_value_leaf(parent, column, LAYOUT_NUMBER, flags, id, 0, width, height, 3);
    if (!e) return nullptr;
    // framed_style tests SLIDER_READ_ONLY on number box options too, so both controls must keep
    // read-only at the same bit. The limits are doubles here, unlike the integer limits of the
    // slider and the track.
    return attached(e, numbox_create(e->context->window, callback_or_slot(e, callback, LAYOUT_CB_NUMBER), e,
                                     style_of(framed_style(options) | style, flags), control_ex_style, options, 0, 0,
                                     0, 0, id, format, minimum, maximum, decimals));
}
