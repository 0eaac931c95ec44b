#include "app/assetpopups.h"

#include "app/app.h"
#include "app/assetdlg.h"
#include "app/assetman.h"
#include "app/assetops.h"
#include "app/notice.h"
#include "app/matlists.h"
#include "app/uitext.h"
#include "app/userassets.h"
#include "brush/asset.h"
#include "brush/shapeparams.h"
#include "brush/toolrec.h"
#include "fileio/spad.h"
#include "fileio/swatch.h"
#include "fileviewer/assetthumb.h"
#include "foundation/err.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "tools/toolrecord.h"
#include "ui/assetpopup.h"
#include "ui/brushpage.h"
#include "ui/toolparam.h"
#include "view/viewwin.h"

namespace {

// Every button's operation is there.
constexpr u32 k_missing = 0;

// The group each program-state kind showed last: the popup opens on it
// again.
u32 g_swatch_group, g_pad_group, g_paper_group;

struct Kind {
    AssetList* list;
    u32 options;
    AssetCellDrawer draw;
    AssetThumbRenderer thumb;
    const wchar_t* delete_key;   // the confirmation's text key
    const wchar_t* delete_text;  // its English text
    void (*remove)(AssetItem* item);
    // New (swatch sets, scratch pads): the new item in the shown group.
    AssetItem* (*make)(AssetGroup* group, MaterialRequest* request);
    // Add (the materials): the canvas registered from the dialog's request.
    ErrorCode (*add)(MaterialRequest* request);
    // The kind of the shapes whose file keeps tool settings (Reserve,
    // Recall); 0 for none.
    u32 shape_kind;
};

bool view_is_active() { return view_active != nullptr; }

// Asks the kind's question with the asset's name under it.
bool delete_confirmed(const Kind& k, const AssetItem* item)
{
    const wchar_t* asked = ui_text_find_key(k.delete_key) ? ui_text(k.delete_key) : nullptr;
    wchar_t text[512];
    wsb_format(text, 512, L"%ls\n\n%ls", asked && *asked ? asked : k.delete_text, item->name ? item->name : L"");
    return err_message_box(app_main_window, text, proc_env.app_title, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// The popup of the kind, run; the outcome carried out. The chosen asset for
// action 1, else null.
AssetItem* run(const Kind& k, HWND owner, const RECT* anchor, AssetPopup* p)
{
    if (!k.list) return nullptr;
    p->list = k.list;
    p->options = k.options | k_missing;
    p->draw_cell = k.draw;
    p->thumb = k.thumb;
    p->view_active = view_is_active;
    if (anchor) p->owner_rect = *anchor;
    if (!asset_popup_run(owner, p) || !p->shown) return nullptr;
    switch (p->action) {
    case ASSET_ACTION_CHOOSE: return p->chosen;
    case ASSET_ACTION_DELETE:
        if (p->current && k.remove && delete_confirmed(k, p->current)) k.remove(p->current);
        return nullptr;
    case ASSET_ACTION_NEW: {
        MaterialRequest r{};
        if (k.make && asset_create_dialog(app_main_window, k.list, &r) == 1) k.make(p->shown, &r);
        return nullptr;
    }
    case ASSET_ACTION_ADD: {
        if (!k.add || !view_is_active()) return nullptr;
        MaterialRequest r{};
        r.current = p->current;
        if (asset_create_dialog(app_main_window, k.list, &r) != 1) return nullptr;
        r.group = p->shown;
        k.add(&r);
        return nullptr;
    }
    case ASSET_ACTION_CONFIG:
        k.list->group_to_show = p->group_id;
        asset_manager_open(app_main_window, k.list->type);
        return nullptr;
    }
    return nullptr;
}

// The union of the selector's and the control beside it's screen rectangles.
RECT pair_rect(HWND owner, i32 beside)
{
    RECT r{}, b{};
    GetWindowRect(owner, &r);
    if (HWND w = tool_param_control(beside)) {
        GetWindowRect(w, &b);
        UnionRect(&r, &r, &b);
    }
    return r;
}

// A tool-parameter group (and recall flag) stored where it differs, marking
// the tool modified first.
void tool_keep(ToolRecord* tool, u32* group, u32 shown, u8* recall, u8 recall_out)
{
    if (*group == shown && (!recall || *recall == recall_out)) return;
    tool_mark_modified(tool);
    *group = shown;
    if (recall) *recall = recall_out;
}

// Reserve: the tool's shape settings into the current shape's file. A write
// that fails leaves the file as it was and says so.
void reserve(const Kind& k, ToolRecord* tool, AssetItem* shape)
{
    if (!shape || !k.shape_kind || shape->kind != k.shape_kind || !asset_find_by_id(k.list, shape->id)) return;
    const ErrorCode e = k.shape_kind == ASSET_KIND_SCATTER ? scatter_params_write(&tool->brush, shape)
                                                          : brush_form_params_write(&tool->brush, shape);
    if (e) {
        wchar_t path[ASSET_PATH_MAX + 8];
        wsb_format(path, NEV_COUNTOF(path), L"%s.ini", shape->path);
        error_box_show_text(app_main_window, L"Cannot save the parameters to the shape.", e, path);
    }
}

// A brush selector's popup, dropped down over the selector and the control
// beside it on the tool's group and asset; the group shown last (and the
// Recall state, where the popup has one) stays with the tool.
AssetItem* run_for_tool(const Kind& k, HWND owner, i32 beside, ToolRecord* tool, u32* group, u32 asset_id, u8* recall)
{
    AssetPopup p{};
    p.group_id = *group;
    p.asset_id = asset_id;
    if (recall) p.recall = *recall;
    const RECT anchor = pair_rect(owner, beside);
    AssetItem* chosen = run(k, owner, &anchor, &p);
    if (p.shown) tool_keep(tool, group, p.group_id, recall, p.recall);
    if (p.shown && p.action == ASSET_ACTION_RESERVE) reserve(k, tool, p.current);
    // A shape chosen with Recall on hands the tool the settings it keeps.
    if (chosen && recall && *recall && chosen->kind == k.shape_kind) {
        if (k.shape_kind == ASSET_KIND_SCATTER) scatter_params_read(&tool->brush, chosen);
        else brush_form_params_read(&tool->brush, chosen);
        tool_mark_modified(tool);
    }
    return chosen;
}

} // namespace

AssetItem* asset_popup_swatches(HWND owner)
{
    const Kind k{swatch_list, ASSET_POPUP_NEW | ASSET_POPUP_DELETE | ASSET_POPUP_CONFIG | ASSET_POPUP_LIVE, nullptr,
                 swatch_thumb_job,
                 L"AspopCfm_DelSwatch", L"Do you delete the following set of swatches?", swatch_item_delete, swatch_item_new, nullptr};
    AssetPopup p{};
    p.group_id = g_swatch_group;
    p.asset_id = swatch_current_index >= 0 ? swatch_current_id : (u32)-1;
    AssetItem* chosen = run(k, owner, nullptr, &p);
    if (p.shown) g_swatch_group = p.group_id;
    return chosen;
}

AssetItem* asset_popup_scratchpads(HWND owner)
{
    const Kind k{scratchpad_list, ASSET_POPUP_NEW | ASSET_POPUP_DELETE | ASSET_POPUP_CONFIG | ASSET_POPUP_LIVE,
                 nullptr, spad_thumb_job,
                 L"AspopCfm_DelScratchPad", L"Do you delete the following scratch pad?", scratchpad_item_delete, scratchpad_item_new, nullptr};
    AssetPopup p{};
    p.group_id = g_pad_group ? g_pad_group : spad_current_group;
    p.asset_id = spad_current_id;
    AssetItem* chosen = run(k, owner, nullptr, &p);
    if (p.shown) g_pad_group = p.group_id;
    return chosen;
}

AssetItem* asset_popup_papers(HWND owner)
{
    const Kind k{paper_list,
                 ASSET_POPUP_ADD | ASSET_POPUP_DELETE | ASSET_POPUP_CONFIG | ASSET_POPUP_ADD_NEEDS_VIEW,
                 nullptr,
                 asset_paper_thumb_job,
                 L"AspopCfm_DelLayerPaper",
                 L"Do you delete the following layer paper?",
                 paper_delete,
                 nullptr,
                 paper_add_from_canvas};
    AssetPopup p{};
    p.group_id = g_paper_group;
    // No paper is current outside a layer: the popup opens on its group.
    p.asset_id = (u32)-1;
    AssetItem* chosen = run(k, owner, nullptr, &p);
    if (p.shown) g_paper_group = p.group_id;
    return chosen;
}

AssetItem* asset_popup_brush_textures(HWND owner, ToolRecord* tool)
{
    if (!tool) return nullptr;
    const Kind k{brushtex_list,
                 ASSET_POPUP_ADD | ASSET_POPUP_DELETE | ASSET_POPUP_CONFIG | ASSET_POPUP_ADD_NEEDS_VIEW,
                 nullptr,
                 asset_paper_thumb_job,
                 L"AspopCfm_DelBrushTexture",
                 L"Do you delete the following brush texture?",
                 brushtex_delete,
                 nullptr,
                 brushtex_add_from_canvas};
    BrushParamBlock& b = tool->brush;
    // The built-in entries are "none" (0) and the layer's paper (1).
    return run_for_tool(k, owner, BRUSH_TEXT_TEX_VAL, tool, &b.texgid, b.texcat <= 1 ? b.texcat : b.texture_id,
                        nullptr);
}

AssetItem* asset_popup_brush_forms(HWND owner, ToolRecord* tool)
{
    if (!tool) return nullptr;
    const Kind k{brushform_list,
                 ASSET_POPUP_RECALL | ASSET_POPUP_ADD | ASSET_POPUP_DELETE | ASSET_POPUP_CONFIG |
                     ASSET_POPUP_ADD_NEEDS_VIEW,
                 brushform_cell_draw,
                 asset_shape_thumb_job,
                 L"AspopCfm_DelBrushForm",
                 L"Do you delete the following brush form?",
                 brushform_delete,
                 nullptr,
                 brushform_add_from_canvas,
                 ASSET_KIND_SHAPE};
    BrushParamBlock& b = tool->brush;
    return run_for_tool(k, owner, BRUSH_ID_FOM_VAL, tool, &b.fomgid, b.fomcat ? b.form_id : 0, &b.scatrecallf);
}

AssetItem* asset_popup_scatter(HWND owner, ToolRecord* tool)
{
    if (!tool) return nullptr;
    const Kind k{scatter_list,
                 ASSET_POPUP_RECALL | ASSET_POPUP_ADD | ASSET_POPUP_DELETE | ASSET_POPUP_CONFIG |
                     ASSET_POPUP_ADD_NEEDS_VIEW,
                 nullptr,
                 asset_shape_thumb_job,
                 L"AspopCfm_DelScatter",
                 L"Do you delete the following scattering shape?",
                 scatter_delete,
                 nullptr,
                 scatter_add_from_canvas,
                 ASSET_KIND_SCATTER};
    BrushParamBlock& b = tool->brush;
    return run_for_tool(k, owner, BRUSH_TEXT_SCAT_DENSITY, tool, &b.fomgid, b.form_id, &b.scatrecallf);
}

void asset_popups_install()
{
    brush_asset_popups.forms = asset_popup_brush_forms;
    brush_asset_popups.scatters = asset_popup_scatter;
    brush_asset_popups.textures = asset_popup_brush_textures;
}

void asset_popups_remove() { brush_asset_popups = {}; }
