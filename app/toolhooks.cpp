#include "app/toolhooks.h"

#include "app/app.h"
#include "app/appinit.h"
#include "app/editcmds.h"
#include "app/keys.h"
#include "app/selcmds.h"
#include "app/settings.h"
#include "app/uitext.h"
#include "brush/matbind.h"
#include "brush/preview.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "foundation/err.h"
#include "foundation/procenv.h"
#include "rulers/ruler_edit.h"
#include "tools/toolcurrent.h"
#include "tools/tooldefaults.h"
#include "tools/toolschema.h"
#include "foundation/schema.h"
#include "brush/params.h"
#include "tools/toolkeys.h"
#include "tools/toolmodel.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "ui/brushpage.h"
#include "ui/brushsize.h"
#include "ui/docwin.h"
#include "ui/quickbar.h"
#include "app/rulercmds.h"
#include "view/behaviour.h"
#include "view/dropper.h"
#include "view/stroke.h"
#include "view/viewinput.h"
#include "view/viewwin.h"

#include <windows.h>

#include <cstring>

namespace {

const UserFolder box_folders[4] = {UF_CUSTOOL, UF_CUSTOOL_NRM, UF_CUSTOOL_INK, UF_CUSTOOL_SHP2};

const wchar_t* key_text(const wchar_t* key) { return ui_text_find_key(key) ? ui_text(key) : nullptr; }

bool confirm(const wchar_t* key, const wchar_t* english)
{
    const wchar_t* text = key_text(key);
    return err_message_box(app_main_window, text ? text : english, proc_env.app_title, MB_YESNO | MB_ICONQUESTION) ==
           IDYES;
}

bool modal_running() { return app_state.modal_op_active != 0; }

} // namespace

void tool_hooks_install()
{
    tool_key_text = key_text;
    tool_record_hooks = {};
    tool_record_hooks.confirm = confirm;
    tool_model_hooks = {};
    tool_model_hooks.archive = [] { return settings_archive; };
    tool_model_hooks.box_folder = [](u32 box) -> const wchar_t* {
        return box <= 3 ? user_folders[box_folders[box]] : nullptr;
    };
    // A folder is new while it holds its "underinit" marker or was missing.
    tool_model_hooks.folder_new = [](u32 box) { return box > 3 || user_folder_states[box_folders[box]] != 0; };
    tool_model_hooks.folder_ready = [](u32 box) {
        if (box <= 3) user_folder_finish(user_folders[box_folders[box]]);
    };
    tool_model_hooks.report = [](const wchar_t* message) { err_app(6, L"%s", message); };
    tool_model_hooks.cursor = app_cursor;
    tool_current_hooks = {};
    tool_current_hooks.modal_running = modal_running;
    tool_current_hooks.switch_allowed = [] {
        return (!app_main_window || IsWindowEnabled(app_main_window)) && !keys_state.holds[KEYS_HOLD_TOOL].held;
    };
    settings_save_hooks.toolbox_ids_save = toolbox_ids_save;
}

void tool_hooks_remove()
{
    if (settings_save_hooks.toolbox_ids_save == toolbox_ids_save) settings_save_hooks.toolbox_ids_save = nullptr;
    tool_current_hooks = {};
    tool_model_hooks = {};
    tool_record_hooks = {};
    tool_key_text = nullptr;
}

u8 tool_line_mode;

bool tool_has_min_size(const ToolRecord* tool)
{
    if (!tool || tool->tool_class != TOOL_CLASS_BRUSH) return false;
    const RecordSchema* e = tool_schema_data(tool->tool_type);
    for (; e && e->kind != SCHEMA_END; e++)
        if (e->key && strcmp(e->key, "minsize") == 0) return true;
    return false;
}

bool tool_pixel_aligned(const ToolRecord* tool)
{
    static const char* const k_pixel_types[] = {"dotpen", "bselpen", "bselers", "binpen", "biners", "binkpen", "binkers"};
    if (!tool) return false;
    for (const char* name : k_pixel_types)
        if (tool->tool_type == tool_type_by_name(name)) return true;
    return false;
}

// Straight lines and ignored rulers exclude each other: switching one
// clears the other.
void cmd_line_mode(bool on)
{
    ruler_ignore_flag = 0;
    tool_line_mode = on ? 1 : 0;
    stabilizer_level_update();
    if (view_active) view_tool_refresh(view_active);
}

int cmd_line_mode_switch(u32, const CommandState*, void*)
{
    cmd_line_mode(!tool_line_mode);
    return 0;
}

void tool_view_hooks_install()
{
    tool_line_mode = 0;
    stroke_shell.line_mode = [] { return tool_line_mode != 0; };
    stroke_shell.pixel_aligned = tool_pixel_aligned;
    // A tool with curve interpolation on paints its stroke as a curve
    // through the stabilised samples, not as straight pieces between them.
    stroke_shell.stabilizer_flag = [](const ToolRecord* t) { return t && t->curve_interp != 0; };
    // The brush circle shows the size at no pressure inside the full one for
    // the tools that have a minimum size.
    stroke_shell.min_size_option = tool_has_min_size;
    // The pen cursors show whether the brush paints colour or transparency.
    stroke_shell.drawing_colour = [] { return brush_colours_drawing_flag() != 0; };
    // The views' size gesture keeps the option page's size slider in step.
    stroke_shell.size_set = brush_size_set;
    // The quick size popup stands by the pointer while the gesture runs,
    // and the size lists mark the size it leaves.
    stroke_shell.quick_popup_open = quick_size_popup_open;
    stroke_shell.quick_popup_close = quick_size_popup_close;
    stroke_shell.size_list_redraw = brush_size_list_redraw;
    // The PixArt pen's Layer ARGB dropper writes the picked opacity into
    // the pen: the page's slider shows it and the pen is saved with it.
    dropper_shell.opacity_changed = [](ToolRecord* t) {
        tool_mark_modified(t);
        brush_opacity_set(t, t->brush.opacity);
    };
    behaviour_shell.current_tool = tool_current;
    // Select All and the copies of vector layers ask which tool is current:
    // the text tool selects the text being edited, the vector tools their
    // control points, every other tool the canvas.
    edit_hooks.current_tool_type = [] {
        const ToolRecord* t = tool_current();
        return t ? (u32)t->tool_type : 0u;
    };
    brush_preview_current_tool = [] { return (const ToolRecord*)tool_current(); };
    view_input_shell.tool_switch_for_pointer = tool_switch_for_pointer;
    view_input_shell.kind_cursor = tool_kind_cursor;
    // The quick bar's stabilizer box shows the new tool's level.
    tool_current_hooks.stabilizer_level_update = [] {
        stabilizer_level_update();
        quick_bar_stabilizer_sync();
    };
    // A tool that becomes current has its brush form and texture bound in
    // a session that runs before any stroke it paints; without it the tool
    // painted as a plain round brush until a setting changed.
    tool_current_hooks.materials_bind = [](ToolRecord* t) { stroke_materials_bind_tool(t); };
    tool_current_hooks.document_active = [] { return view_active != nullptr; };
    tool_current_hooks.view_tool_changed = [] { view_tool_changed(view_active); };
    // The new tool decides whether the active view shows the selection's
    // outline.
    tool_current_hooks.selection_outline_sync = [](u8 display) { selection_outline_sync(view_active, display); };
    // So does a view that becomes current, for the tool already chosen.
    view_shell.selection_outline_sync = [](ViewRecord* v) {
        if (const ToolRecord* t = tool_current()) selection_outline_sync(v, t->selection_display);
    };
    // The tool box follows the kind of the current canvas's current layer
    // whenever a command, an undo or the layer panel changed which layer
    // that is (a new linework layer brings the linework tools).
    docwin_layer_state_taken = [](Canvas* c) {
        if (c && c == app_current_canvas) {
            tool_box_follow_canvas(c);
            // The quick bar's ruler groups follow its guides.
            ruler_quick_bar_sync();
        }
    };
}

void tool_view_hooks_remove()
{
    behaviour_shell.current_tool = nullptr;
    edit_hooks.current_tool_type = nullptr;
    stroke_shell.size_set = nullptr;
    stroke_shell.stabilizer_flag = nullptr;
    stroke_shell.min_size_option = nullptr;
    stroke_shell.drawing_colour = nullptr;
    dropper_shell.opacity_changed = nullptr;
    brush_preview_current_tool = nullptr;
    view_input_shell.tool_switch_for_pointer = nullptr;
    view_input_shell.kind_cursor = nullptr;
    tool_current_hooks.stabilizer_level_update = nullptr;
    tool_current_hooks.materials_bind = nullptr;
    tool_current_hooks.document_active = nullptr;
    tool_current_hooks.view_tool_changed = nullptr;
    tool_current_hooks.selection_outline_sync = nullptr;
    view_shell.selection_outline_sync = nullptr;
    docwin_layer_state_taken = nullptr;
}

void tool_box_follow_canvas(Canvas* canvas)
{
    if (!canvas || !tool_current()) return;
    const Layer* layer = canvas->current_layer;
    const u32 box = tool_box_for_layer_type(layer ? layer->type : 0);
    if (box != tool_selection.box) toolbox_set_current(box);
}

int cmd_tool_settings(u32 id, const CommandState*, void*)
{
    ToolRecord* tool = tool_current();
    if (!tool) return 0;
    if (id == 0x201F8) tool_settings_initialise(tool);
    else if (id == 0x201F9) tool_settings_reserve(tool);
    else if (id == 0x201FA) tool_settings_recall(tool);
    // Initialised or recalled settings may name other materials.
    brush_preview_refresh();
    return 0;
}
