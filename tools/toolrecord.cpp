/*
 * Creates, fills, copies and frees tool records, and carries out the initialise, reserve and
 * recall commands on their settings. A record starts as an empty "Broken" one, and
 * tool_params_create gives it a type, names, defaults and kind maps. Some modes exist twice, as a
 * working number and as a tag or name; tool_params_encode refreshes the stored form before a copy,
 * and tool_params_decode rebuilds the number afterwards. The three commands change a tool through
 * tool_params_set or copy it with params_copy_settings, which keep to that order.
 */
#include "tools/toolrecord.h"

#include <string.h>
#include <wchar.h>

#include "brush/engine.h"
#include "document/layertag.h"
#include "foundation/mem.h"
#include "foundation/propset.h"
#include "tools/tooldefaults.h"
#include "tools/toolkinds.h"
#include "tools/toolschema.h"
#include "tools/tooltypes.h"

ToolRecord tool_record_empty;
ToolRecordHooks tool_record_hooks;

// The index is the operation number, while settings carry the name. The order must match the
// numbers in use, and changing a name makes stored settings with the old one unrecognised.
const char* const pathedit_operation_names[11] = {"selcp", "movcp", "delcp", "mactr", "maccp", "movsp",
                                                  "dupsp", "delsp", "consp", "acusp", "movsh"};

namespace {

const wchar_t* broken_name() { return L"Broken"; }

void set_broken_name(ToolRecord* tool)
{
    wcscpy(tool->name[0], broken_name());
    tool->name[1][0] = 0;
}

ToolParams* params_new()
{
    auto* p = (ToolParams*)mem_alloc(sizeof(ToolParams));
    if (p) memset(p, 0, sizeof(ToolParams));
    return p;
}

// A copy of the tool's settings: the tags are brought up to date first, so
// that the copy decodes to what the pages show.
void params_copy_settings(ToolRecord* tool, ToolParams* to)
{
    // This writes the tags into the tool itself, not only into the copy.
    tool_params_encode(tool);
    tool_params_copy_data(tool->tool_type, tool, to);
}

void params_release(ToolParams** var)
{
    mem_free(*var);
    *var = nullptr;
}

// Decides which tools have initialise, reserve and recall at all; for others those commands do
// nothing.
bool settings_class(const ToolRecord* tool)
{
    return tool->tool_class == TOOL_CLASS_BRUSH || tool->tool_class == TOOL_CLASS_TEXT;
}

u32 recall_button(const ToolRecord* tool)
{
    return tool->tool_class == TOOL_CLASS_TEXT ? TOOL_RECALL_BUTTON_TEXT : TOOL_RECALL_BUTTON_BRUSH;
}

void repaint(u32 control)
{
    if (tool_record_hooks.control_repaint) tool_record_hooks.control_repaint(control);
}

} // namespace

void tool_record_empty_init()
{
    memset(&tool_record_empty, 0, sizeof tool_record_empty);
    tool_record_empty.left_map = tool_record_empty.right_map = tool_kind_map_empty;
    tool_record_empty.selection_display = 1;
    set_broken_name(&tool_record_empty);
}

ToolRecord* tool_record_new(u32 box, u32 slot_id)
{
    auto* tool = (ToolRecord*)mem_alloc(sizeof(ToolRecord));
    if (!tool) return nullptr;
    memset(tool, 0, sizeof *tool);
    tool->tool_box = box;
    tool->slot_id = slot_id;
    // The maps point at a shared constant table, so they are never null and never freed with the
    // record.
    tool->left_map = tool->right_map = tool_kind_map_empty;
    set_broken_name(tool);
    return tool;
}

void tool_display_from_text(ToolRecord* tool, const wchar_t* text)
{
    // No text keeps the names the record already has.
    if (!text) return;
    wchar_t a[16], b[16];
    tool_display_split(text, a, b);
    wcscpy(tool->name[0], a);
    wcscpy(tool->name[1], b);
}

int tool_params_create(ToolRecord* tool, u32 type, u32 preset_id, bool no_side_object)
{
    // The upper bound also protects the tables indexed by type; type 0 is the state of a record
    // without a tool.
    if (type == 0 || type >= TOOL_TYPE_COUNT) return -1;
    const u32 cls = tool_class_table[type];
    // The parameters live in the record itself (every class side by side);
    // only a brush-like tool owns a side object.
    memset(static_cast<ToolParams*>(tool), 0, sizeof(ToolParams));
    // The runtime pointer is set without freeing an earlier one, so a record already in use must
    // go through tool_params_free first. Scratch records pass no_side_object, because only their
    // settings are copied.
    if (!no_side_object && cls == TOOL_CLASS_BRUSH) {
        tool->runtime = brush_tool_runtime_new();
        if (!tool->runtime) return -1;
    }
    tool->tool_class = cls;
    tool->tool_type = type;
    tool->preset_id = preset_id;
    tool->block_size = sizeof(ToolParams);
    tool->selection_display = 1;
    tool->companion_kind = 0;
    // The field is cleared first because strncpy adds no zero when the name fills all 15
    // characters.
    memset(tool->type_name, 0, sizeof tool->type_name);
    strncpy(tool->type_name, tool_type_table[type].name, 15);
    memset(tool->preset_name, 0, sizeof tool->preset_name);
    // An id that names no preset (outside the table, or its empty entries)
    // leaves the tool without one: a stored id always has its name.
    if (const ToolTypeEntry* e = tool_preset_entry(preset_id)) strncpy(tool->preset_name, e->name, 15);
    else tool->preset_id = 0;
    tool_display_from_text(tool, tool_text(tool_type_texts[type]));
    tool_defaults_type(tool);
    tool_kinds_install(tool);
    // The type's defaults are already in place, so a preset of these two families only has to
    // override them, and it replaces the type's display name.
    if (cls == TOOL_CLASS_BRUSH && (tool_preset_is_art(tool->preset_id) || tool_preset_is_v1(tool->preset_id))) {
        // The first preset is entry 1 of the table: TOOL_PRESET_FIRST - (TOOL_PRESET_FIRST - 1) is
        // 1.
        tool_display_from_text(tool, tool_text(tool_preset_texts[tool->preset_id - (TOOL_PRESET_FIRST - 1)]));
        tool_defaults_preset(tool);
    }
    return 0;
}

void tool_params_free(ToolRecord* tool)
{
    if (!tool) return;
    // The runtime is kept as an untyped pointer, so it is freed through a typed local and the
    // field is cleared by hand.
    if (tool->runtime) {
        auto* rt = (BrushToolRuntime*)tool->runtime;
        brush_tool_runtime_free(&rt);
        tool->runtime = nullptr;
    }
    propset_free(&tool->common_set);
    propset_free(&tool->param_set);
    propset_free(&tool->reserved_set);
    propset_free(&tool->initial_set);
    params_release(&tool->reserved);
    params_release(&tool->initial);
    params_release(&tool->recall_undo);
}

void tool_record_reset(ToolRecord* tool)
{
    tool_params_free(tool);
    // The box and slot id are left alone, so the record keeps its place and can be given a new
    // type. Unlike tool_record_free, this needs a tool that is not null.
    tool->tool_class = tool->tool_type = 0;
    tool->block_size = 0;
    tool->left_map = tool->right_map = tool_kind_map_empty;
    set_broken_name(tool);
}

void tool_record_free(ToolRecord* tool)
{
    if (!tool) return;
    tool_params_free(tool);
    mem_free(tool);
}

void tool_display_name(const ToolRecord* tool, wchar_t out[32])
{
    // Each half holds at most 15 characters when it comes from tool_display_from_text, so both and
    // the closing zero need 31 of the 32 places.
    swprintf(out, 32, L"%ls%ls", tool->name[0], tool->name[1]);
}

// ---- Tags -------------------------------------------------------------------

u32 fill_extraction_tag(u32 mode)
{
    static const u32 tags[5] = {tool_tag("trnm"), tool_tag("trfz"), tool_tag("scrg"), tool_tag("scpx"),
                                tool_tag("untr")};
    // A mode outside 0..4 is stored as mode 0.
    return mode < 5 ? tags[mode] : tags[0];
}

u32 fill_extraction_from_tag(u32 tag)
{
    // Starts at 1 because mode 0 is also the answer for an unknown tag. The tag "scrg" gives 2.
    for (u32 m = 1; m < 5; m++)
        if (fill_extraction_tag(m) == tag) return m;
    return 0;
}

u32 fill_source_tag(u32 source)
{
    return source == 1 ? tool_tag("ssrc") : source == 2 ? tool_tag("mimg") : tool_tag("clay");
}

u32 fill_source_from_tag(u32 tag) { return tag == tool_tag("ssrc") ? 1 : tag == tool_tag("mimg") ? 2 : 0; }

u32 fill_lasso_tag(u32 mode)
{
    return mode == 1 ? tool_tag("poly") : mode == 2 ? tool_tag("frpl") : tool_tag("free");
}

u32 fill_lasso_from_tag(u32 tag) { return tag == tool_tag("poly") ? 1 : tag == tool_tag("frpl") ? 2 : 0; }

void tool_params_encode(ToolRecord* tool)
{
    BrushParamBlock& b = tool->brush;
    switch (tool->tool_type) {
    case TOOL_LASSO:
    case TOOL_WAND:
    case TOOL_LASSOFILL:
    case TOOL_BUCKET:
        tool->fill.extstr = fill_extraction_tag(tool->fill.extraction);
        tool->fill.srcstr = fill_source_tag(tool->fill.source);
        tool->fill.lassostr = fill_lasso_tag(tool->fill.lasso_mode);
        break;
    // These two types store only the multiply mode, number 3; other numbers become normal.
    case TOOL_PENCIL:
    case TOOL_AIRBRUSH: b.modstr = b.modnum == 3 ? tool_tag("mult") : tool_tag("norm"); break;
    case TOOL_BRUSH:
    case TOOL_WATER:
    case TOOL_MARKER:
        b.modstr = b.modnum == 1   ? tool_tag("vivd")
                   : b.modnum == 2 ? tool_tag("deep")
                   : b.modnum == 3 ? tool_tag("mult")
                                   : tool_tag("norm");
        break;
    case TOOL_EFFPEN:
    case TOOL_SCATTER: b.modstr = tag_from_blend_mode(b.modnum); break;
    case TOOL_PATHEDIT: {
        const u32 op = tool->pathedit.operation;
        memset(tool->pathedit.curopstr, 0, sizeof tool->pathedit.curopstr);
        // An operation of 11 or more leaves the name empty. No zero is copied, as the field has
        // just been cleared.
        if (op < 11) memcpy(tool->pathedit.curopstr, pathedit_operation_names[op],
                            strlen(pathedit_operation_names[op]));
        break;
    }
    default: break;
    }
}

void tool_params_decode(ToolRecord* tool)
{
    const u32 type = tool->tool_type;
    // Brush tools are handled entirely by brush_params_normalise and do not reach the switch.
    if (tool->tool_class == TOOL_CLASS_BRUSH) {
        brush_params_normalise(tool);
        return;
    }
    switch (type) {
    case TOOL_LASSO:
    case TOOL_WAND:
    case TOOL_LASSOFILL:
    case TOOL_BUCKET:
        tool->fill.extraction = fill_extraction_from_tag(tool->fill.extstr);
        tool->fill.source = fill_source_from_tag(tool->fill.srcstr);
        tool->fill.lasso_mode = fill_lasso_from_tag(tool->fill.lassostr);
        break;
    case TOOL_NEWTEXT:
        // A layout of 0 means none is set yet: it becomes 5 when vertf is set and 1 otherwise. A
        // layout already chosen is kept.
        if (tool->text.layout == 0) tool->text.layout = tool->text.vertf ? 5 : 1;
        break;
    case TOOL_PATHEDIT: {
        // The ninth byte stays zero, so the comparison ends even if all eight stored bytes are
        // used. An unknown name leaves the operation as it was.
        char name[9] = {};
        memcpy(name, tool->pathedit.curopstr, 8);
        for (u32 i = 0; i < 11; i++)
            if (strcmp(name, pathedit_operation_names[i]) == 0) tool->pathedit.operation = i;
        break;
    }
    default: break;
    }
}

// ---- Replacing the settings ---------------------------------------------------

int tool_params_set(ToolRecord* tool, const ToolParams* source)
{
    ToolRecord* scratch = nullptr;
    // A null source stands for the defaults of the tool's own type and preset, built in a scratch
    // record.
    if (!source) {
        scratch = tool_record_new(0, 0);
        if (!scratch) return -1;
        if (tool_params_create(scratch, tool->tool_type, tool->preset_id, true) != 0) {
            tool_record_free(scratch);
            return -1;
        }
        // The defaults may be set as numbers only, and the decode below reads the tags; without
        // this step it would derive modes from stale tags.
        tool_params_encode(scratch);
        source = scratch;
    }
    // Only the settings: the option page's own state stays.
    tool_params_copy_data(tool->tool_type, source, tool);
    // Only after the copy, since source may point into the scratch record; it is null when the
    // caller gave a source.
    tool_record_free(scratch);
    tool->modified = 1;
    tool_params_decode(tool);
    if (tool_record_hooks.page_refresh) tool_record_hooks.page_refresh(tool);
    repaint(TOOL_STABILIZER_CONTROL);
    if (tool_record_hooks.brush_size_list_refresh) tool_record_hooks.brush_size_list_refresh();
    return 0;
}

void tool_settings_initialise(ToolRecord* tool)
{
    if (!tool || !settings_class(tool)) return;
    // Without a confirm hook the answer counts as no.
    if (!tool_record_hooks.confirm ||
        !tool_record_hooks.confirm(L"OpConfirm_IniToolSettings", L"Do you initialize the current tool settings?"))
        return;
    // Without stored initial settings this passes null, which restores the built-in defaults.
    tool_params_set(tool, tool->initial);
}

void tool_settings_reserve(ToolRecord* tool)
{
    if (!tool || !settings_class(tool)) return;
    if (!tool_record_hooks.confirm ||
        !tool_record_hooks.confirm(L"OpConfirm_RsvToolSettings", L"Do you rserve the current tool settings?"))
        return;
    // A block from an earlier reserve is used again and overwritten.
    if (!tool->reserved) tool->reserved = params_new();
    if (!tool->reserved) return;
    params_copy_settings(tool, tool->reserved);
}

void tool_settings_recall(ToolRecord* tool)
{
    if (!tool || !settings_class(tool)) return;
    // Recall works as a switch: the first call applies the reserved settings and keeps the old
    // ones, the next puts the old ones back.
    if (tool->recall_undo) {
        ToolParams* undo = tool->recall_undo;
        // Detached before use, so that a refresh hook reaching tool_mark_modified cannot free the
        // block while it is being applied.
        tool->recall_undo = nullptr;
        const int r = tool_params_set(tool, undo);
        mem_free(undo);
        if (r != 0) return;
    } else {
        ToolParams* undo = params_new();
        if (!undo) return;
        params_copy_settings(tool, undo);
        // With nothing reserved the source is null and the tool gets its defaults.
        if (tool_params_set(tool, tool->reserved) != 0) {
            mem_free(undo);
            return;
        }
        // Attached only now: during tool_params_set a call to tool_mark_modified would have
        // released it.
        tool->recall_undo = undo;
    }
    repaint(recall_button(tool));
}

void tool_mark_modified(ToolRecord* tool)
{
    if (!tool) return;
    tool->modified = 1;
    // An edit after a recall ends the chance to go back, so the kept settings are dropped and the
    // button is redrawn.
    if (settings_class(tool) && tool->recall_undo) {
        params_release(&tool->recall_undo);
        repaint(recall_button(tool));
    }
}
