// Tool box folders. Each box keeps its tool set file, group files, link files
// and data files side by side, and the previous version of each in "bak":
// a file that is missing or broken is read from there (and the next save
// then overwrites the broken file instead of rotating the good copy away).
#include "tools/toolfiles.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/filefind.h"
#include "foundation/fs.h"
#include "foundation/mem.h"
#include "foundation/propset.h"
#include "foundation/setfile.h"
#include "foundation/thread.h"
#include "foundation/wsb.h"
#include "tools/toolbox.h"
#include "tools/toolkinds.h"
#include "tools/toolmodel.h"
#include "tools/toolrecord.h"
#include "tools/toolschema.h"
#include "tools/tooltypes.h"

namespace {

// Loads a tool box's files into its lists of groups and slots, and writes changed ones back.
// tool_files_load scans the folder, then "bak" for items still absent, and sorts the lists.
// toolbox_place_groups next turns stored slot ids into cell pointers, and
// custom_tool_slots_collect, which needs the placed flags and cell counts that sets, gathers the
// leftover slots and builds the group order. Tool data come later, group by group, through
// group_load_data. The from_backup flags set while reading make tool_files_save write a file even
// when nothing was edited.
#define PATH_CHARS 400

// Texts of the load reports.
const StringId box_category[4] = {0, 0x2022D, 0x2022E, 0x2022F}; // Astype_ToolNrm, _ToolInk, _ToolShp
constexpr StringId LOST_GROUP_ORDER = 0x20230; // LostData_ToolGroupOrder
constexpr StringId LOST_GROUP = 0x2008D;       // LostData_Group
constexpr StringId LOST_LINK = 0x20231;        // LostData_ToolLink
constexpr StringId LOST_TOOL = 0x20233;        // LostData_ToolItem
constexpr ErrorCode ERR_UNKNOWN_PRESET = 13;   // ERROR_INVALID_DATA

// Used in both directions, by ToolSetReader when loading and toolset_save when writing, so the key
// strings are part of the file format. The group order has no row here: it follows the set as
// "position=id" lines.
const RecordSchema toolset_schema[] = {
    {SCHEMA_I32, 4, (u32)offsetof(ToolBox, curgid), "curgid"},
    {SCHEMA_I32, 4, (u32)offsetof(ToolBox, prvgid), "prvgid"},
    {SCHEMA_I32, 4, (u32)offsetof(ToolBox, tabno), "tabno"},
    {SCHEMA_I32, 4, (u32)offsetof(ToolBox, newgid), "newgid"},
    {SCHEMA_END, 0, 0, nullptr},
};

// The cells are not in this table; they follow the set as "cell=slot id" lines. Each element of
// the id arrays has a row and a key of its own.
const RecordSchema group_schema[] = {
    {SCHEMA_DOUBLE, 8, (u32)offsetof(ToolGroup, dvsbpos), "dvsbpos"},
    {SCHEMA_WSTR, 16, (u32)offsetof(ToolGroup, name), "name"},
    {SCHEMA_U8, 1, (u32)offsetof(ToolGroup, vkc), "vkc"},
    {SCHEMA_I32, 4, (u32)offsetof(ToolGroup, cur_ids[0]), "csrbid0"},
    {SCHEMA_I32, 4, (u32)offsetof(ToolGroup, cur_ids[1]), "csrbid1"},
    {SCHEMA_I32, 4, (u32)offsetof(ToolGroup, cur_ids[2]), "csrbid2"},
    {SCHEMA_I32, 4, (u32)offsetof(ToolGroup, prev_ids[0]), "prvbid0"},
    {SCHEMA_I32, 4, (u32)offsetof(ToolGroup, prev_ids[1]), "prvbid1"},
    {SCHEMA_I32, 4, (u32)offsetof(ToolGroup, prev_ids[2]), "prvbid2"},
    {SCHEMA_END, 0, 0, nullptr},
};

// The link's own id and box are not stored: they come from the file name and the folder it was
// found in.
const RecordSchema link_schema[] = {
    {SCHEMA_I32, 4, (u32)offsetof(ToolSlot, target_box), "tarcat"},
    {SCHEMA_I32, 4, (u32)offsetof(ToolSlot, target_slot_id), "tarid"},
    {SCHEMA_END, 0, 0, nullptr},
};

const wchar_t* folder_of(u32 box)
{
    const wchar_t* f = tool_model_hooks.box_folder ? tool_model_hooks.box_folder(box) : nullptr;
    return f ? f : L"";
}

void report_limit(const wchar_t* message)
{
    if (tool_model_hooks.report) tool_model_hooks.report(message);
    else err_app(6, L"%s", message);
}

// The calling thread's scratch buffer for a whole file (or one of its own).
struct Scratch {
    // Null when the allocation failed, so users test it before reading or writing. Two of these
    // alive on a thread with a scratch buffer share the same memory, so the text must be used up
    // before another one is filled.
    char* text = nullptr;
    bool owned = false;
    Scratch()
    {
        ThreadContext* tc = tls_context();
        if (tc && tc->tls_scratch) text = (char*)tc->tls_scratch;
        else {
            owned = true;
            text = (char*)mem_alloc(SETTINGS_TEXT_CAPACITY);
        }
    }
    ~Scratch()
    {
        if (owned) mem_free(text);
    }
    // A copy of an owning object would free the same buffer twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// A parser of one file's text into its owner.
struct FileReader {
    // Can run twice on the same owner, first with the file's text and then with the copy's, so an
    // implementation has to clear or overwrite whatever a failed first attempt left behind.
    virtual ErrorCode parse(const char* text, const wchar_t* path) = 0;
    // The file and its copy are both gone: the owner's broken state.
    virtual void lost() {}
    virtual ~FileReader() = default;
};

ErrorCode read_one(FileReader& reader, const wchar_t* path, char* text)
{
    u32 length = 0;
    // The first failing step decides the code that read_with_backup acts on. The zero check comes
    // before parse because parse gets the text without its length.
    if (ErrorCode e = settings_file_read(text, path, &length)) return e;
    if (ErrorCode e = settings_text_check_zeros(text, length, path)) return e;
    return reader.parse(text, path);
}

// Reads the file of the box folder, falling back to its copy in "bak".
// from_backup is set whenever the copy had to be tried. 0 when loading can
// go on, else the error that stops it (reported).
ErrorCode read_with_backup(u32 box, StringId lost_text, const wchar_t* name, FileReader& reader, u8* from_backup)
{
    DataFileErrorInfo info = {};
    // A box number above 3 uses entry 0, which keeps the index inside the table.
    info.category = box_category[box <= 3 ? box : 0];
    info.substance = lost_text;
    wsb_copy(info.folder, NEV_COUNTOF(info.folder), folder_of(box));
    wsb_copy(info.name, NEV_COUNTOF(info.name), name);
    wchar_t path[PATH_CHARS], bak[PATH_CHARS];
    wsb_format(path, PATH_CHARS, L"%s\\%s", info.folder, name);
    wsb_format(bak, PATH_CHARS, L"%s\\bak\\%s", info.folder, name);
    Scratch scratch;
    if (!scratch.text) return ERR_NOMEM;
    ErrorCode e = read_one(reader, path, scratch.text);
    if (!e) return 0;
    // Errors of this kind end the load at once: the copy is not tried and from_backup stays as it
    // was.
    if (!settings_code_is_recoverable(e)) {
        data_file_error_report(&info, e);
        return e;
    }
    // Set before the copy is read, so it also stays set when the copy fails. The save functions
    // test from_backup next to their dirty flags and so write the file anew either way.
    info.backup_tried = 1;
    *from_backup = 1;
    e = read_one(reader, bak, scratch.text);
    if (e == ERROR_PATH_NOT_FOUND) e = ERROR_FILE_NOT_FOUND; // no "bak" folder: no copy
    if (!e) {
        // Reported even though the read succeeded, with code 0 and backup_tried set, because the
        // contents come from the copy.
        data_file_error_report(&info, 0);
        return 0;
    }
    if (!settings_code_is_recoverable(e)) {
        data_file_error_report(&info, e);
        return e;
    }
    // Neither version could be read. The owner gets its placeholder state from lost() and 0 is
    // returned, so one bad file does not stop the rest of the box from loading.
    file_delete(bak);
    reader.lost();
    data_file_error_report(&info, e);
    return 0;
}

// ---- The four kinds of file -------------------------------------------------

// A property set, its "N=M" lines and the end line: the tool set and group
// files. The set is handed over only when the whole text reads.
ErrorCode read_set_and_pairs(const char* text, const wchar_t* path, PropertySet** set,
                             void (*pair)(void* user, u32 first, u32 second), void* user)
{
    u32 pos = 0, line = 0;
    PropertySet* read = nullptr;
    ErrorCode e = settings_text_read_set(text, &pos, &line, path, &read);
    if (!e) e = settings_text_read_pairs(text, &pos, &line, path, pair, user);
    if (!e) e = settings_text_check_eof(text, pos, path, line + 1);
    // Only the set is undone here. Pairs read before the error have already reached the callback,
    // which is why both callers clear their id arrays when this returns an error.
    if (e) propset_free(&read);
    else *set = read;
    return e;
}

// The order is kept as plain ids because groups may still be unread when this file turns up in the
// scan. custom_tool_slots_collect later matches the ids to groups and frees the array.
struct ToolSetReader : FileReader {
    ToolBox* box;
    explicit ToolSetReader(ToolBox* b) : box(b) {}
    static void order_pair(void* user, u32 position, u32 id)
    {
        auto* b = (ToolBox*)user;
        // 0 marks a free place, so of "2=7" and a later "2=9" the 7 stays. The count is the
        // highest position plus one: positions 0 and 4 alone give 5, with zeros at 1 to 3 that are
        // skipped when the order is built.
        if (position >= TOOLBOX_MAX_GROUPS || b->order_ids[position]) return; // first value kept
        b->order_ids[position] = id;
        if ((i32)position + 1 > b->order_id_count) b->order_id_count = (i32)position + 1;
    }
    ErrorCode parse(const char* text, const wchar_t* path) override
    {
        if (!box->order_ids) box->order_ids = (u32*)mem_alloc(TOOLBOX_MAX_GROUPS * sizeof(u32));
        if (!box->order_ids) return ERR_NOMEM;
        memset(box->order_ids, 0, TOOLBOX_MAX_GROUPS * sizeof(u32));
        box->order_id_count = 0;
        PropertySet* set = nullptr;
        if (ErrorCode e = read_set_and_pairs(text, path, &set, order_pair, box)) {
            // Drops the pairs read before the error, so that when the copy fails as well no
            // half-read order is left.
            memset(box->order_ids, 0, TOOLBOX_MAX_GROUPS * sizeof(u32));
            box->order_id_count = 0;
            return e;
        }
        // Box fields and the kept set change only once the whole text has been read; a failed
        // parse leaves both as they were.
        propset_to_struct(set, toolset_schema, box);
        propset_free(&box->set);
        box->set = set;
        return 0;
    }
};

struct GroupReader : FileReader {
    ToolGroup* group;
    explicit GroupReader(ToolGroup* g) : group(g) {}
    static void cell_pair(void* user, u32 cell, u32 slot_id)
    {
        auto* g = (ToolGroup*)user;
        // The first line for a cell wins, and cells past the end are ignored.
        if (cell >= TOOLGROUP_CELLS || g->cell_ids[cell]) return;
        // Kept as read (modulo 65536 when placed); 0 would read as a hole.
        g->cell_ids[cell] = slot_id ? slot_id : 0x10000u;
    }
    ErrorCode parse(const char* text, const wchar_t* path) override
    {
        if (!group->cell_ids) group->cell_ids = (u32*)mem_alloc(TOOLGROUP_CELLS * sizeof(u32));
        if (!group->cell_ids) return ERR_NOMEM;
        memset(group->cell_ids, 0, TOOLGROUP_CELLS * sizeof(u32));
        PropertySet* set = nullptr;
        if (ErrorCode e = read_set_and_pairs(text, path, &set, cell_pair, group)) {
            memset(group->cell_ids, 0, TOOLGROUP_CELLS * sizeof(u32));
            return e;
        }
        propset_to_struct(set, group_schema, group);
        // The field holds 16 characters, so a stored name can have 15 at most; this guarantees the
        // terminator.
        group->name[15] = 0;
        propset_free(&group->set);
        group->set = set;
        return 0;
    }
    // No cell ids are left at this point, so the group ends up empty. Its tools are then held by
    // no group, and custom_tool_slots_collect finds a place for them.
    void lost() override { wcscpy(group->name, L"Broken"); }
};

struct LinkReader : FileReader {
    ToolSlot* slot;
    explicit LinkReader(ToolSlot* s) : slot(s) {}
    ErrorCode parse(const char* text, const wchar_t* path) override
    {
        u32 pos = 0, line = 0;
        PropertySet* set = nullptr;
        ErrorCode e = settings_text_read_set(text, &pos, &line, path, &set);
        if (!e) e = settings_text_check_eof(text, pos, path, line + 1);
        if (!e) propset_to_struct(set, link_schema, slot);
        // Runs on success too: the slot keeps the two target fields but not the set, and link_save
        // builds a fresh one.
        propset_free(&set);
        return e;
    }
    void lost() override
    {
        // The target id is the value decimal_name returns for a refused name, so no slot found by
        // the scan can carry it. The broken flag also sorts this slot behind an intact one with
        // the same id and kind.
        slot->broken = 1;
        slot->target_box = slot->box;
        slot->target_slot_id = 0xFFFFFFFFu;
    }
};

struct DataReader : FileReader {
    ToolSlot* slot;  // the data slot whose file this is
    ToolRecord* tool;
    DataReader(ToolSlot* s, ToolRecord* t) : slot(s), tool(t) {}
    // "." alone stands for an absent set.
    static ErrorCode optional_set(const char* text, u32* pos, u32* line, const wchar_t* path, PropertySet** out)
    {
        // Leaves *out null for an absent set, the counterpart of TextOut::set, which writes "."
        // for a null one.
        if (settings_text_expect_set_end(text, pos, line) == 0) return 0;
        return settings_text_read_set(text, pos, line, path, out);
    }
    ErrorCode parse(const char* text, const wchar_t* path) override
    {
        // The four sets have a fixed order, common, parameters, reserved, initial, and nothing in
        // the text labels them. data_save has to write them in the same order.
        PropertySet *common = nullptr, *params = nullptr, *reserved = nullptr, *initial = nullptr;
        u32 pos = 0, line = 0;
        ErrorCode e = settings_text_read_set(text, &pos, &line, path, &common);
        if (!e) e = settings_text_read_set(text, &pos, &line, path, &params);
        if (!e) e = optional_set(text, &pos, &line, path, &reserved);
        if (!e) e = optional_set(text, &pos, &line, path, &initial);
        if (!e) e = settings_text_check_eof(text, pos, path, line + 1);
        if (!e) e = take(common, params, reserved, initial);
        // The sets still belong to this function unless take reached keep_sets, which nulls these
        // pointers. An error inside take therefore frees all that was read here.
        if (e) {
            propset_free(&common);
            propset_free(&params);
            propset_free(&reserved);
            propset_free(&initial);
        }
        return e;
    }
    ErrorCode take(PropertySet*& common, PropertySet*& params, PropertySet*& reserved, PropertySet*& initial)
    {
        ToolCommonKeys k = {};
        propset_to_struct(common, tool_data_common_schema, &k);
        k.tidstr[15] = k.xidstr[15] = 0;
        k.name[15] = k.addt[15] = 0;
        const u32 type = tool_type_by_name(k.tidstr);
        if (!type) {
            // A type this version does not know: kept as it was read, so a
            // save writes it back unchanged.
            tool_params_free(tool);
            // Type 0 is what data_save tests to skip rebuilding the sets and write the kept ones.
            tool->tool_class = tool->tool_type = 0;
            tool->left_map = tool->right_map = tool_kind_map_empty;
            tool->selection_display = 1;
            keep_sets(common, params, reserved, initial);
            tool->loaded = 1;
            if (slot) slot->broken = 1;
            return 0;
        }
        u32 preset = 0;
        // An empty preset name means no preset. An unknown one fails the parse, unlike an unknown
        // type, which is accepted and kept.
        if (k.xidstr[0]) {
            preset = tool_preset_by_name(k.xidstr);
            if (!preset) return ERR_UNKNOWN_PRESET;
        }
        tool_params_free(tool);
        if (tool_params_create(tool, type, preset, false) != 0) {
            tool_record_reset(tool);
            return ERR_NOMEM;
        }
        // A block exists only if the file had its set. Both are allocated before any value is
        // filled in, so a failure needs no more than a reset of the record.
        if (reserved) tool->reserved = (ToolParams*)mem_alloc(sizeof(ToolParams));
        if (initial) tool->initial = (ToolParams*)mem_alloc(sizeof(ToolParams));
        if ((reserved && !tool->reserved) || (initial && !tool->initial)) {
            tool_record_reset(tool);
            return SETTINGS_ERR_TOO_BIG;
        }
        tool->loaded = 1;
        tool->vkc = k.vkc;
        tool->stabilizer_level = (i32)k.tabflt;
        tool->stabilizer_mode = k.tfmode;
        tool->curve_interp = k.bzintf;
        wcscpy(tool->name[0], k.name);
        wcscpy(tool->name[1], k.addt);
        // The tool's own block has to be filled first: reserved and initial start as copies of it,
        // and their own sets are then applied on top.
        tool_params_from_set(params, type, tool);
        if (tool->reserved) {
            memcpy(tool->reserved, static_cast<ToolParams*>(tool), sizeof(ToolParams));
            tool_params_from_set(reserved, type, tool->reserved);
        }
        if (tool->initial) {
            memcpy(tool->initial, static_cast<ToolParams*>(tool), sizeof(ToolParams));
            tool_params_from_set(initial, type, tool->initial);
        }
        keep_sets(common, params, reserved, initial);
        // Runs after all the blocks are filled. data_save calls tool_params_encode as the opposite
        // step before it builds the sets.
        tool_params_decode(tool);
        return 0;
    }
    void keep_sets(PropertySet*& common, PropertySet*& params, PropertySet*& reserved, PropertySet*& initial)
    {
        propset_free(&tool->common_set);
        propset_free(&tool->param_set);
        propset_free(&tool->reserved_set);
        propset_free(&tool->initial_set);
        tool->common_set = common;
        tool->param_set = params;
        tool->reserved_set = reserved;
        tool->initial_set = initial;
        // Ownership has moved to the record. Clearing the caller's pointers keeps parse from
        // freeing the sets a second time.
        common = params = reserved = initial = nullptr;
    }
    void lost() override
    {
        // read_with_backup returns 0 after this, so tooldata_file_read marks the record loaded and
        // the lost file is not tried again on each visit to the group.
        wcscpy(tool->name[0], L"Broken");
        tool->name[1][0] = 0;
        if (slot) slot->broken = 1;
    }
};

// ---- Names of files -------------------------------------------------------

// Decimal digits only, 1..max; 0 when not (a leading zero is refused: the
// file could never be found again under the name its number gives).
u32 decimal_name(const wchar_t* s, u32 max, bool zero_allowed)
{
    // 0xFFFFFFFF stands for a refused name. 0 is returned for just the name "0", and only when
    // zero_allowed is set.
    if (!s[0]) return 0xFFFFFFFFu;
    if (s[0] == L'0') return zero_allowed && !s[1] ? 0 : 0xFFFFFFFFu;
    u32 v = 0;
    for (const wchar_t* p = s; *p; p++) {
        if (*p < L'0' || *p > L'9') return 0xFFFFFFFFu;
        v = v * 10 + (u32)(*p - L'0');
        // Tested after each digit, so v never exceeds max before the next multiplication and a
        // long name cannot wrap round to a valid id. With max 500, "5001" is refused when v goes
        // from 500 to 5001.
        if (v > max) return 0xFFFFFFFFu;
    }
    return v;
}

void toolset_load(ToolBox* box)
{
    ToolSetReader r(box);
    // A failure leaves the order empty: the groups are placed by id.
    read_with_backup(box->index, LOST_GROUP_ORDER, L"_0.nevtset", r, &box->set_from_backup);
}

ErrorCode group_file_load(ToolBox* box, ToolGroup* group)
{
    wchar_t name[32];
    wsb_format(name, NEV_COUNTOF(name), L"_%u.nevtgrp", group->id);
    GroupReader r(group);
    return read_with_backup(box->index, LOST_GROUP, name, r, &group->from_backup);
}

ErrorCode link_load(ToolSlot* slot)
{
    wchar_t name[32];
    wsb_format(name, NEV_COUNTOF(name), L"%u.nevtlnk", slot->slot_id);
    LinkReader r(slot);
    return read_with_backup(slot->box, LOST_LINK, name, r, &slot->link_from_backup);
}

// The data file of the tool of a cell: a link reads its target's file in the
// target's box folder.
ErrorCode tooldata_file_read(ToolSlot* slot)
{
    ToolRecord* tool = slot->tool;
    if (!tool || tool->loaded) return 0;
    ToolSlot* data_slot = slot;
    if (slot->link) {
        // A link without a usable target is not an error: 0 lets the other tools of the group
        // load, and the record is not marked loaded.
        if (slot->target_box < 1 || slot->target_box > 3) return 0;
        data_slot = slot_find(&toolboxes[slot->target_box], slot->target_slot_id);
        // The file name comes from the target slot, so that slot must still hold this very record;
        // otherwise another tool's data would be read into it.
        if (!data_slot || data_slot->tool != tool) return 0;
    }
    wchar_t name[32];
    wsb_format(name, NEV_COUNTOF(name), L"%u.nevtdat", data_slot->slot_id);
    DataReader r(data_slot, tool);
    const ErrorCode e = read_with_backup(data_slot->box, LOST_TOOL, name, r, &tool->from_backup);
    // Clears anything half filled. The record stays not loaded, so the next group_load_data tries
    // it again.
    if (e) tool_record_reset(tool);
    else tool->loaded = 1;
    return e;
}

ToolSlot* append_slot(ToolBox* box, u32 id, bool link)
{
    ToolSlot* s = slot_new(box, id);
    if (!s) return nullptr;
    s->link = link ? 1 : 0;
    if (!link) {
        // Only data slots get a record here. A link is given its tool by link_resolve during
        // placing, once the slots have been read.
        s->tool = tool_record_new(box->index, id);
        if (!s->tool) {
            // A data slot without a record must not stay in the list, so the slot is taken out and
            // freed.
            list_remove(&box->slots, s);
            mem_free(s);
            return nullptr;
        }
    }
    return s;
}

bool is_ext(const wchar_t* ext, const wchar_t* kind) { return _wcsicmp(ext, kind) == 0; }

} // namespace

// ---- Scanning a folder ------------------------------------------------------

static int tool_files_scan(ToolBox* box, bool in_bak)
{
    const wchar_t* folder = folder_of(box->index);
    FileFind* find = nullptr;
    ErrorCode e = file_find_first_f(&find, in_bak ? L"%s\\bak\\*" : L"%s\\*", folder);
    // A "bak" that is not there holds no copies.
    if (in_bak && (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)) return 0;
    if (e) {
        err_sys(e);
        return -1;
    }
    WIN32_FIND_DATAW fd;
    int result = 0;
    while (result == 0 && file_find_next(find, &fd) == 0) {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const wchar_t* file = fd.cFileName;
        if (_wcsicmp(file, L"_0.nevtset") == 0) {
            // toolset_load tries the folder and then the copy by itself, so this pass needs it
            // only when the folder had no such file.
            if (in_bak && box->set_found) continue;
            box->set_found = 1;
            toolset_load(box);
            continue;
        }
        const wchar_t* dot = wcsrchr(file, L'.');
        if (!dot || _wcsnicmp(dot, L".nev", 4) != 0) continue;
        // Skips ".nev": "12.nevtdat" gives kind "tdat" and, with the copy cut at the dot, base
        // "12".
        const wchar_t* kind = dot + 4;
        wchar_t base[MAX_PATH];
        wsb_copy(base, NEV_COUNTOF(base), file);
        base[dot - file] = 0;
        if (is_ext(kind, L"tdat") || is_ext(kind, L"tlnk")) {
            const u32 id = decimal_name(base, TOOLBOX_SLOT_ID_MAX, false);
            if (id == 0xFFFFFFFFu || id == 0) continue;
            // An id already present in either kind hides the copy. In the first pass a data file
            // and a link with the same id are both added, and tool_files_load sorts that out.
            if (in_bak && slot_find(box, id)) continue;
            if (box->slots.count >= TOOLBOX_MAX_SLOTS) {
                report_limit(L"Number of custom tools is reached to the limit.");
                // Reaching the limit is reported but is not a failure: result stays 0 and the box
                // works with what was read so far.
                break;
            }
            const bool link = is_ext(kind, L"tlnk");
            ToolSlot* s = append_slot(box, id, link);
            // Links are read now because placing needs their targets. Data files only get a
            // record, and tooldata_file_read fills it later.
            if (!s) result = -1;
            else if (link && link_load(s) != 0) result = -1;
        } else if (is_ext(kind, L"tgrp")) {
            if (base[0] != L'_') continue;
            const u32 id = decimal_name(base + 1, TOOLBOX_GROUP_ID_MAX, true);
            if (id == 0xFFFFFFFFu) continue;
            ToolGroup* g = group_find(box, id);
            // The default group exists before any file is read, so finding it proves nothing; its
            // set shows whether its file was read.
            if (in_bak && g && (id != 0 || g->set)) continue;
            if (id == 0) g = box->default_group;
            else if (!g) {
                // The group order also holds the default group: one more
                // custom group would leave it no place and fail the start.
                if (box->groups.count >= TOOLBOX_MAX_GROUPS - 1) {
                    report_limit(L"Number of custom tool groups is reached to the limit.");
                    break;
                }
                g = group_new(box, id);
                if (!g) {
                    result = -1;
                    break;
                }
                list_append(&box->groups, g);
            }
            if (group_file_load(box, g) != 0) result = -1;
        }
    }
    file_find_close(&find);
    return result;
}

namespace {

i32 compare_groups(const void* a, const void* b, void*)
{
    const u32 x = ((const ToolGroup*)a)->id, y = ((const ToolGroup*)b)->id;
    // Compared rather than subtracted, as the difference of two u32 ids may not fit an i32.
    return x > y ? 1 : x < y ? -1 : 0;
}

// Slot id, then data before link, then not broken before broken, then
// without a tool before with one.
i32 slot_compare(const void* a, const void* b, void*)
{
    const ToolSlot* x = (const ToolSlot*)a;
    const ToolSlot* y = (const ToolSlot*)b;
    if (x->slot_id != y->slot_id) return x->slot_id > y->slot_id ? 1 : -1;
    if (x->link != y->link) return x->link ? 1 : -1;
    if (x->broken != y->broken) return x->broken ? 1 : -1;
    if ((x->tool != nullptr) != (y->tool != nullptr)) return x->tool ? 1 : -1;
    return 0;
}

void delete_box_file(u32 box, const wchar_t* format, u32 id)
{
    wchar_t name[32], path[PATH_CHARS];
    wsb_format(name, NEV_COUNTOF(name), format, id);
    // Both versions have to go: a copy left in "bak" would be picked up by the second scan of the
    // next load and bring the item back.
    for (const wchar_t* sub : {L"", L"bak\\"}) {
        wsb_format(path, PATH_CHARS, L"%s\\%s%s", folder_of(box), sub, name);
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) continue;
        if (ErrorCode e = file_delete(path)) err_sys(e);
    }
}

} // namespace

void tool_file_delete(u32 box, const wchar_t* format, u32 id) { delete_box_file(box, format, id); }

int tool_files_load(ToolBox* box)
{
    // The order of the scans matters: the pass over "bak" skips whatever the first one found.
    if (tool_files_scan(box, false) != 0 || tool_files_scan(box, true) != 0) return -1;
    list_merge_sort(list_head_of(&box->groups), compare_groups, nullptr);
    // Puts equal ids next to each other with the one to keep in front. If id 5 exists as data and
    // as link, the data slot stays and 5.nevtlnk is deleted from the folder and from "bak".
    list_merge_sort(list_head_of(&box->slots), slot_compare, nullptr);
    // Of slots sharing an id the first (a data slot if any) stays; the files
    // of the others go.
    for (ToolSlot* s = box->slots.first; s;) {
        ToolSlot* next = s->next;
        if (s->prev && s->prev->slot_id == s->slot_id) {
            delete_box_file(box->index, s->link ? L"%u.nevtlnk" : L"%u.nevtdat", s->slot_id);
            slot_free(box, s);
        }
        s = next;
    }
    return 0;
}

int group_load_data(ToolGroup* group)
{
    if (group->data_loaded) return 0;
    for (i32 i = 0; i < group->cell_count && i < TOOLGROUP_CELLS; i++) {
        ToolSlot* s = group->cells[i];
        if (!s) continue;
        // Tools read before the failure are marked loaded, so a later call skips them and goes on
        // with the rest.
        if (tooldata_file_read(s) != 0) return -1; // reported; tried again next time
    }
    group->data_loaded = 1;
    return 0;
}

void toolbox_load_all_data(ToolBox* box)
{
    // Results are ignored on purpose of the loop: a group that fails stays not loaded, and the
    // others are still read.
    for (ToolGroup* g = box->groups.first; g; g = g->next) group_load_data(g);
}

// ---- Placing --------------------------------------------------------------------

int toolbox_place_groups(ToolBox* box)
{
    auto place = [box](ToolGroup* g) {
        i32 last = -1;
        for (i32 i = 0; i < TOOLGROUP_CELLS; i++) {
            const u32 id = g->cell_ids ? g->cell_ids[i] : 0;
            g->cells[i] = nullptr;
            if (!id) continue;
            // Only the low 16 bits count: a stored 65541 finds slot 5.
            ToolSlot* s = slot_find(box, id & 0xFFFF);
            // A slot goes into one cell at most. Groups are walked in id order and the default
            // group last, so the first group to name a slot gets it.
            if (!s || s->placed) continue;
            s->placed = 1;
            if (s->link) link_resolve(s);
            g->cells[i] = s;
            slot_ref(s);
            last = i;
        }
        // Holes before the last tool are kept: tools in cells 0 and 6 give a count of 7.
        g->cell_count = last + 1;
        // The ids are used up here. Placing the same groups a second time would find none and
        // empty every cell.
        mem_free(g->cell_ids);
        g->cell_ids = nullptr;
    };
    for (ToolGroup* g = box->groups.first; g; g = g->next) place(g);
    place(box->default_group);
    return 0;
}

int custom_tool_slots_collect(ToolBox* box)
{
    ToolGroup* def = box->default_group;
    // Slots no group holds go to the default group, in slot order.
    i32 next = def->cell_count;
    for (ToolSlot* s = box->slots.first; s; s = s->next) {
        if (s->placed) continue;
        if (s->link) link_resolve(s);
        else if (s->tool && s->tool->link_count > 0) continue; // reachable through its links
        // Slots that no longer fit stay in the box's list but in no group.
        if (next >= TOOLGROUP_CELLS) {
            report_limit(L"Number of custom tool slots is reached to the limit.");
            break;
        }
        s->placed = 1;
        def->cells[next++] = s;
        slot_ref(s);
    }
    def->cell_count = next;
    // The order read from the tool set file, then the groups it missed.
    box->group_count = 0;
    for (i32 i = 0; i < box->order_id_count; i++) {
        const u32 id = box->order_ids ? box->order_ids[i] : 0;
        ToolGroup* g = nullptr;
        for (ToolGroup* x = box->groups.first; x && id; x = x->next)
            if (x->id == id) g = x;
        // Skips holes, ids without a group and repeats: stored ids 4, 0, 4, 2 give the order 4, 2
        // when both groups exist.
        if (!g || g->placed) continue;
        g->placed = 1;
        box->order[box->group_count++] = g;
    }
    mem_free(box->order_ids);
    box->order_ids = nullptr;
    box->order_id_count = 0;
    for (ToolGroup* g = box->groups.first; g; g = g->next) {
        if (g->placed) continue;
        if (box->group_count >= TOOLBOX_MAX_GROUPS) {
            report_limit(L"Number of custom tool groups is reached to the limit.");
            return -1;
        }
        g->placed = 1;
        box->order[box->group_count++] = g;
    }
    // One place must be left, since the default group is added after all the others.
    // toolbox_move_group and toolbox_insert_group look for it at the end.
    if (box->group_count >= TOOLBOX_MAX_GROUPS) {
        report_limit(L"Number of custom tool groups is reached to the limit.");
        return -1;
    }
    def->placed = 1;
    box->order[box->group_count++] = def;
    toolbox_update_shown(box);
    return 0;
}

// ---- Writing -------------------------------------------------------------------

namespace {

// The text built in the scratch buffer; false once something did not fit.
struct TextOut {
    char* buffer;
    u32 pos = 0;
    bool ok = true;
    explicit TextOut(char* b) : buffer(b) {}
    void set(PropertySet* s)
    {
        if (!ok) return;
        if (!s) line(".\n");
        else ok = propset_write_text(buffer, SETTINGS_TEXT_WRITE_CAPACITY, true, &pos, s) == 0;
    }
    void line(const char* text)
    {
        const u32 n = (u32)strlen(text);
        // The extra 1 is for the terminator. It is copied with the text but not counted in pos, so
        // the next line overwrites it. Once ok is false nothing more is added.
        if (!ok || pos + n + 1 > SETTINGS_TEXT_WRITE_CAPACITY) {
            ok = false;
            return;
        }
        memcpy(buffer + pos, text, n + 1);
        pos += n;
    }
    void pair(u32 a, u32 b)
    {
        // Two u32 values of 10 digits each, "=", the newline and the terminator take 23
        // characters.
        char l[32];
        snprintf(l, sizeof l, "%u=%u\n", a, b);
        line(l);
    }
    void end()
    {
        if (ok) ok = settings_text_append_eof(buffer, SETTINGS_TEXT_WRITE_CAPACITY, &pos);
    }
};

// Writes the text under the file name; true on success.
bool write_file(u32 box, const wchar_t* name, const TextOut& out, bool keep_backup)
{
    // A text that was cut short never reaches the disk, so the file already there stays as it is.
    if (!out.ok) {
        err_app(6, L"%s\\%s: too many settings to write.", folder_of(box), name);
        return false;
    }
    wchar_t path[PATH_CHARS], bak[PATH_CHARS];
    wsb_format(path, PATH_CHARS, L"%s\\%s", folder_of(box), name);
    wsb_format(bak, PATH_CHARS, L"%s\\bak\\%s", folder_of(box), name);
    const ErrorCode e = settings_file_write(out.buffer, out.pos, path, bak, keep_backup);
    if (e) err_sys(e);
    return e == 0;
}

void toolset_save(ToolBox* box, char* buffer)
{
    if (!box->set_from_backup && !box->set_dirty) return;
    if (box->current_group) box->curgid = box->current_group->id;
    // Returning here leaves the flags set, so the next save tries again.
    if (propset_from_struct(&box->set, toolset_schema, box)) return;
    TextOut out(buffer);
    out.set(box->set);
    // The default group is left out because loading puts it last anyway. An order of groups 4 and
    // 2 followed by the default group gives "0=4" and "1=2".
    for (i32 i = 0; i < box->group_count; i++)
        if (box->order[i] && box->order[i] != box->default_group) out.pair((u32)i, box->order[i]->id);
    out.line(".\n");
    out.end();
    // Cleared only after a successful write; a failed one is repeated by the next save.
    if (write_file(box->index, L"_0.nevtset", out, box->set_from_backup)) box->set_from_backup = box->set_dirty = 0;
}

void group_save(ToolBox* box, ToolGroup* g, char* buffer)
{
    if (!g->from_backup && !g->dirty) return;
    if (propset_from_struct(&g->set, group_schema, g)) return;
    TextOut out(buffer);
    out.set(g->set);
    // The cell number is written with each slot id, so holes survive: slots 12 and 7 in cells 0
    // and 3 give "0=12" and "3=7".
    for (i32 i = 0; i < g->cell_count && i < TOOLGROUP_CELLS; i++)
        if (g->cells[i]) out.pair((u32)i, g->cells[i]->slot_id);
    out.line(".\n");
    out.end();
    wchar_t name[32];
    wsb_format(name, NEV_COUNTOF(name), L"_%u.nevtgrp", g->id);
    if (write_file(box->index, name, out, g->from_backup)) g->from_backup = g->dirty = 0;
}

void link_save(ToolBox* box, ToolSlot* s, char* buffer)
{
    if (!s->link_from_backup && !s->link_dirty) return;
    PropertySet* set = nullptr;
    if (propset_from_struct(&set, link_schema, s)) return;
    TextOut out(buffer);
    out.set(set);
    out.end();
    // The text is already in the buffer, so the set can go before the file is written.
    propset_free(&set);
    wchar_t name[32];
    wsb_format(name, NEV_COUNTOF(name), L"%u.nevtlnk", s->slot_id);
    if (write_file(box->index, name, out, s->link_from_backup)) s->link_from_backup = s->link_dirty = 0;
}

void data_save(ToolBox* box, ToolSlot* s, char* buffer)
{
    ToolRecord* tool = s->tool;
    if (!tool || (!tool->from_backup && !tool->modified)) return;
    // A tool of a type this version does not know keeps its sets as read.
    if (tool->tool_type) {
        tool_params_encode(tool);
        ToolCommonKeys k;
        tool_common_keys_get(tool, &k);
        const u32 type = tool->tool_type;
        // If any set cannot be built the function returns before touching the file, and the record
        // still counts as modified.
        if (propset_from_struct(&tool->common_set, tool_data_common_schema, &k)) return;
        if (tool_params_to_set(&tool->param_set, type, tool)) return;
        if (tool->reserved && tool_params_to_set(&tool->reserved_set, type, tool->reserved)) return;
        if (tool->initial && tool_params_to_set(&tool->initial_set, type, tool->initial)) return;
    }
    TextOut out(buffer);
    out.set(tool->common_set);
    out.set(tool->param_set);
    out.set(tool->reserved_set);
    out.set(tool->initial_set);
    out.end();
    wchar_t name[32];
    wsb_format(name, NEV_COUNTOF(name), L"%u.nevtdat", s->slot_id);
    if (write_file(box->index, name, out, tool->from_backup)) tool->from_backup = tool->modified = 0;
}

} // namespace

void tool_files_save(ToolBox* box)
{
    if (box->index < 1 || box->index > 3) return;
    // One buffer serves every file in turn: each TextOut starts again at position 0, after the
    // previous text has been written.
    Scratch scratch;
    if (!scratch.text) return;
    toolset_save(box, scratch.text);
    if (box->default_group) group_save(box, box->default_group, scratch.text);
    for (ToolGroup* g = box->groups.first; g; g = g->next) group_save(box, g, scratch.text);
    // Walks the slots rather than the cells, so a tool outside every group is saved too. For a
    // link only its link file is written; changes to the tool behind it are saved by the data
    // slot, with the box that owns it.
    for (ToolSlot* s = box->slots.first; s; s = s->next) {
        if (s->link) link_save(box, s, scratch.text);
        else data_save(box, s, scratch.text);
    }
}
