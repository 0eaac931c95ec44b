// Text tool behaviours: kind filter, hover requests and the press.
#include "view/textbeh.h"

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"

namespace {

bool editing(ViewRecord* v) { return v && view_input_shell.text_editing && view_input_shell.text_editing(v); }

// The caret of the edited text shows (in its visible phase, not hidden).
bool caret_shown(const ViewRecord* v) { return v->caret_phase == 1 && !v->caret_hidden; }

// The two frame layouts make a frame text from a dragged rectangle.
bool frame_layout(const ToolRecord* t) { return t->text.layout == 4 || t->text.layout == 8; }

} // namespace

u32 text_kind_filter(ViewRecord* v, ToolRecord* tool, u32 position, u32 button, u32 kind)
{
    if (!tool || tool->tool_class != TOOL_CLASS_TEXT) return kind;
    if (button == BUTTON_MIDDLE) return 0;
    const bool over_frame = v && v->ptrstate.hit_source == HIT_TEXT_FRAME;
    if (button == BUTTON_RIGHT) return over_frame ? 0 : kind;
    if (button == BUTTON_LEFT && position == 0 && !over_frame)
        return frame_layout(tool) ? (u32)BK_TEXT_NEW_FRAME : (u32)BK_TEXT_NEW;
    return kind;
}

void text_prepare(ViewRecord* v, ToolRecord* tool, ToolPointerState* state, u32)
{
    if (editing(v)) state->overlay_flags |= caret_shown(v) ? 0x60u : 0x20u;
    state->hit_flags |= tool && tool->text.penetlayf ? 0x200u : 0x100u;
}

u32 text_prepare_drag(ViewRecord* v, ToolRecord*, ToolPointerState*, u32)
{
    if (!editing(v)) return 0;
    return caret_shown(v) ? 0x60u : 0x20u;
}

u32 text_press(ViewRecord* v, ToolRecord*, ToolPointerState* state, u32)
{
    if (!v || !state || state->hit_source != HIT_TEXT_FRAME) return 0;
    // The frame's layer; the one being edited is the current layer.
    const u32 id = state->hit_path_id;
    const Layer* edited = editing(v) && v->canvas ? v->canvas->current_layer : nullptr;
    if (id && !(edited && edited->id == id) && view_input_shell.command)
        view_input_shell.command(TEXT_CMD_SELECT_LAYER, (i32)id);
    return 0;
}
